/*
 * Sorts attachments by plain text searches in their names and type; the two tests are independent,
 * so one row can pass both.
 */
#include "attachment_kinds.h"

#include <QStringView>

#include <algorithm>
#include <array>

namespace nerio {

namespace {

// Expects lower-cased text. It searches anywhere, not just at the end, because the caller joins
// two names into one string.
bool hasPictureExtension(const QString& lowered) {
    constexpr std::array<QStringView, 6> extensions{u".jpg", u".jpeg", u".png",
                                                    u".gif", u".webp", u".heic"};
    return std::any_of(extensions.cbegin(), extensions.cend(),
                       [&](QStringView extension) { return lowered.contains(extension); });
}

} // namespace

bool voiceFile(const Row& file) {
    // The space keeps the end of one name and the start of the other from forming a match.
    const QString names = (file.name() + u' ' + file.string(u"original_name")).toLower();
    return names.contains(u"nrvoice") || file.string(u"mime_type").startsWith(u"audio/");
}

bool imageFile(const Row& file) {
    if (file.string(u"mime_type").startsWith(u"image/"))
        return true;
    return hasPictureExtension((file.string(u"original_name") + u' ' + file.name()).toLower());
}

} // namespace nerio
