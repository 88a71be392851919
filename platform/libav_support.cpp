/*
 * Turns FFmpeg's negative results and null allocations into PlatformError exceptions, and mutes
 * its log for the whole process.
 */
#include "libav_support.h"

#include "services/errors.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace nerio::libav {

void silenceLog() {
    av_log_set_level(AV_LOG_QUIET);
}

int check(int result, const char* what) {
    if (result >= 0)
        return result;
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    // For a code it does not know, av_strerror still writes a generic text, so its own result is
    // ignored.
    av_strerror(result, text, sizeof text);
    throw PlatformError(QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromUtf8(text)));
}

void* checkAllocated(void* object) {
    if (!object)
        throw PlatformError(QStringLiteral("Out of memory for the voice note."));
    return object;
}

} // namespace nerio::libav
