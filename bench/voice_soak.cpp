// Holds the record button again and again against a private sound server whose default
// microphone plays a steady tone (a virtual microphone, as a desktop without sound hardware
// has; a silent one is listed before it), through the application's own recorder, and counts
// the holds that end in a note of the held length. With "silent", the default microphone is the
// silent one, and no hold should give a note.
//
// Usage: voice_soak [HOLDS] [silent]   (default 50 holds of 2 to 5 seconds, at random)

#include "platform/pulse_voice_recorder.h"
#include "platform/voice_note_audio.h"
#include "tests/support/audio_session.h"
#include "tests/support/movie_length.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <optional>

using namespace nerio;
using namespace std::chrono;

namespace {

constexpr milliseconds tolerance{300};

struct Hold {
    milliseconds held{};
    std::optional<VoiceRecorder::Recording> recording;
    std::optional<milliseconds> fileLength;
    bool started = false;

    bool good() const {
        if (!recording || !VoiceRecorder::isWorthSending(*recording) ||
            !isVoiceNoteAudio(recording->audio) || !fileLength)
            return false;
        const auto off = [this](milliseconds length) {
            return abs((length - held).count()) <= tolerance.count();
        };
        return off(recording->duration) && off(*fileLength);
    }
    // Handed over with nothing to send.
    bool refused() const { return recording && recording->audio.isEmpty(); }
};

Hold hold(PulseVoiceRecorder& recorder, milliseconds length) {
    Hold result;
    result.held = length;
    QElapsedTimer pressed;
    pressed.start();
    result.started = recorder.start();
    if (!result.started)
        return result;
    QTest::qWait(int(length.count() - pressed.elapsed()));
    recorder.stop(
        [&result](VoiceRecorder::Recording recording) { result.recording = std::move(recording); });
    (void)QTest::qWaitFor([&result] { return result.recording.has_value(); }, 15'000);
    if (result.recording)
        result.fileLength = movieLength(result.recording->audio);
    return result;
}

} // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const bool silent = argc > 2 && QByteArray(argv[2]) == "silent";
    AudioSession audio(silent ? AudioSession::Microphone::Silent : AudioSession::Microphone::Tone);
    if (!audio.start()) {
        std::fprintf(stderr, "no sound server: %s\n", qPrintable(audio.error()));
        return 1;
    }
    QGuiApplication app(argc, argv);
    const int holds = argc > 1 ? QByteArray(argv[1]).toInt() : 50;

    QTemporaryDir folder;
    PulseVoiceRecorder recorder(folder.filePath(QStringLiteral("voice")));
    QRandomGenerator random(20261217);
    int good = 0;
    int refused = 0;
    for (int index = 1; index <= holds; ++index) {
        const milliseconds length(random.bounded(2000, 5001));
        const Hold result = hold(recorder, length);
        good += result.good() ? 1 : 0;
        refused += result.refused() ? 1 : 0;
        std::printf(
            "hold %2d: held %5lld ms, recorded %5lld ms, file %5lld ms, %6lld bytes%s\n", index,
            static_cast<long long>(length.count()),
            result.recording ? static_cast<long long>(result.recording->duration.count()) : -1LL,
            result.fileLength ? static_cast<long long>(result.fileLength->count()) : -1LL,
            result.recording ? static_cast<long long>(result.recording->audio.size()) : -1LL,
            result.good()      ? ""
            : result.refused() ? "  NO NOTE"
            : result.started   ? "  MISSED"
                               : "  NOT STARTED");
        std::fflush(stdout);
        QTest::qWait(300); // the finger moves back to the button
    }
    std::printf("%s microphone: %d of %d holds of 2 to 5 s gave a note of the held length "
                "(within %lld ms), %d gave no note\n",
                silent ? "silent" : "tone", good, holds, static_cast<long long>(tolerance.count()),
                refused);
    return (silent ? refused : good) == holds ? 0 : 2;
}
