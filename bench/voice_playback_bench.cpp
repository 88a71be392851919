// Records holds of about 2.7, 3.8 and 4.9 seconds from a private sound server whose default
// microphone plays a steady tone, plays each note twice (first play and replay) through the
// application's player, and prints how much of it the speaker's monitor heard: every note
// should be heard from its first sample to its last.
//
// Usage: voice_playback_bench

#include "platform/pulse_audio_player.h"
#include "platform/pulse_voice_recorder.h"
#include "tests/support/audio_session.h"
#include "tests/support/speaker_tap.h"

#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <optional>

using namespace nerio;
using namespace std::chrono;

namespace {

// Applies in both directions and includes its ends: a note of 2700 ms counts as whole when 2640 to
// 2760 ms of it were heard.
constexpr milliseconds tolerance{60};

// Gives nothing when the recorder does not start or hands no recording over within 15 seconds of
// the stop. A recording without audio is still returned, so the caller has to check for that as
// well.
std::optional<VoiceRecorder::Recording> hold(PulseVoiceRecorder& recorder, milliseconds length) {
    if (!recorder.start())
        return std::nullopt;
    QTest::qWait(int(length.count()));
    std::optional<VoiceRecorder::Recording> note;
    recorder.stop([&note](VoiceRecorder::Recording recording) { note = std::move(recording); });
    (void)QTest::qWaitFor([&note] { return note.has_value(); }, 15'000);
    return note;
}

// How long the speaker sounded while `player` played `audio`; none when it failed.
std::optional<milliseconds> heardLength(PulseAudioPlayer& player, const QByteArray& audio) {
    // The tap listens before the player starts, so that the first sample of the note falls inside
    // what it captures.
    SpeakerTap tap;
    if (!tap.listenFor(100ms))
        return std::nullopt;
    bool failed = false;
    const QMetaObject::Connection failure =
        QObject::connect(&player, &AudioPlayer::failed, [&failed] { failed = true; });
    player.play(audio);
    // Two waits are needed because isPlaying() is false before the start as well as after the end:
    // the second alone would return at once. The last test of `failed` catches a failure that came
    // after playback had begun.
    const bool played = QTest::qWaitFor([&] { return player.isPlaying() || failed; }, 10'000) &&
                        QTest::qWaitFor([&] { return !player.isPlaying(); }, 70'000) && !failed;
    // The lambda refers to the local `failed`, while the player lives on for the next play.
    QObject::disconnect(failure);
    // Listening on for 300 ms catches the end of the note, which can still be on its way through
    // the sound server when the player reports that it has stopped.
    if (!played || !tap.listenFor(300ms))
        return std::nullopt;
    const std::vector<float> heard = tap.samples();
    // The length is the distance between the ends of the span, so a gap inside the note does not
    // shorten it. A play that ran but was not heard gives 0 ms, apart from the empty result of a
    // failure.
    const auto span = SpeakerTap::heardSpan(heard);
    return span ? SpeakerTap::lengthOf(span->second - span->first) : 0ms;
}

} // namespace

int main(int argc, char* argv[]) {
    // Qt reads this variable while the application object is constructed, so it has to be set
    // before that.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    AudioSession audio(AudioSession::Microphone::Tone);
    if (!audio.start()) {
        std::fprintf(stderr, "no sound server: %s\n", qPrintable(audio.error()));
        return 1;
    }
    QGuiApplication app(argc, argv);
    QTemporaryDir folder;
    PulseVoiceRecorder recorder(folder.filePath(QStringLiteral("voice")));
    PulseAudioPlayer player;

    int whole = 0, plays = 0;
    // Each round makes the tone the default microphone again, since the playback half of the round
    // before left the speaker's there.
    for (const milliseconds length : {2700ms, 3800ms, 4900ms}) {
        (void)audio.setDefaultMicrophone(AudioSession::Microphone::Tone);
        const std::optional<VoiceRecorder::Recording> note = hold(recorder, length);
        if (!note || note->audio.isEmpty()) {
            std::printf("hold %5lld ms: no note\n", static_cast<long long>(length.count()));
            // Both plays of a missing note count as not whole, so the exit code becomes 2.
            plays += 2;
            continue;
        }
        (void)audio.setDefaultMicrophone(AudioSession::Microphone::Speaker);
        std::printf("hold %5lld ms: note %5lld ms;", static_cast<long long>(length.count()),
                    static_cast<long long>(note->duration.count()));
        for (const char* play : {"first play", "replay"}) {
            const std::optional<milliseconds> heard = heardLength(player, note->audio);
            ++plays;
            if (heard && abs((*heard - note->duration).count()) <= tolerance.count())
                ++whole;
            std::printf(" %s heard %5lld ms;", play,
                        heard ? static_cast<long long>(heard->count()) : -1LL);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    std::printf("%d of %d plays heard whole (within %lld ms of the note)\n", whole, plays,
                static_cast<long long>(tolerance.count()));
    return whole == plays ? 0 : 2;
}
