#pragma once

#include "platform/clock.h"
#include "platform/private_folder.h"
#include "platform/voice_recorder.h"

#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace nerio {

class PulseMicrophone;
class VoiceNoteEncoder;

// VoiceRecorder on the desktop's sound server: the default microphone into
// "nerio-voice-draft.m4a" in a private folder (mode 0700; the file 0600).
//
// A note is as long as the hold, counted on the clock's monotonic reading from start() to stop()
// (a step of the wall clock changes nothing), and holds the sound captured from the start on.
// Microphones deliver with a delay, some (virtual ones) in lumps of seconds and even ahead of
// time: sound that comes early waits until its time, and a stop() waits up to catchUpTimeout
// for the sound up to the release. start() never waits for the sound server: the microphone
// is opened on its own thread. A microphone that gives no sound at all within startTimeout (a
// server that never answers among them), or that goes away before giving any, ends the
// recording as a failed one (recordingChanged(false), and a stop() gets an empty recording).
// One that goes away after giving sound ends the note with the sound that has come, as the
// limit does: the recorder keeps it for stop(). A note whose sound is all silence is handed
// over empty.
class PulseVoiceRecorder final : public VoiceRecorder {
    Q_OBJECT

public:
    static constexpr char fileName[] = "nerio-voice-draft.m4a";
    // A sound server sends a microphone's sound in pieces of at most two seconds.
    static constexpr std::chrono::milliseconds startTimeout{5000};
    static constexpr std::chrono::milliseconds catchUpTimeout{3000};
    // How often the recorded length moves on while the sound runs ahead of the clock.
    static constexpr std::chrono::milliseconds tickPeriod{200};

    // `folder` holds the recording; it is made private when a recording starts. A recording
    // stops by itself after `limit` (maximumDuration in the application). `clock` measures
    // the hold and times the waits.
    explicit PulseVoiceRecorder(QString folder = PrivateFolder::voiceDraftLocation(),
                                std::chrono::milliseconds limit = maximumDuration,
                                Clock& clock = Clock::system(), QObject* parent = nullptr);
    ~PulseVoiceRecorder() override;

    bool start() override;
    void stop(Finished finished) override;
    void cancel() override;
    bool isRecording() const override { return m_state == State::Recording; }
    std::chrono::milliseconds elapsed() const override { return m_elapsed; }

    // Where the recording is written; empty until a recording has started.
    QString filePath() const;

private:
    enum class State { Idle, Recording, Stopping };

    void onSamples(std::span<const float> samples);
    void onMicrophoneLost();
    void onTick();
    void advance();
    void complete();
    void deliverLater();
    void finishWith(Recording recording);
    void drop();
    void removeFile();
    std::chrono::milliseconds held() const;
    void setElapsed(std::chrono::milliseconds elapsed);
    void setState(State state);

    const QString m_folderPath;
    const std::chrono::milliseconds m_limit;
    Clock& m_clock;
    std::optional<PrivateFolder> m_folder;
    std::unique_ptr<VoiceNoteEncoder> m_encoder;
    // After the encoder, so that it goes first, and with it the thread that hands sound over.
    std::unique_ptr<PulseMicrophone> m_microphone;
    std::vector<float> m_early;        // captured sound whose time has not come yet
    std::optional<qint64> m_endSample; // where the note ends, once known
    std::optional<Recording> m_note;   // the finished note, until stop() takes it
    std::unique_ptr<Clock::Timer> m_tick;
    std::unique_ptr<Clock::Timer> m_noSound; // runs until the first sound comes
    std::unique_ptr<Clock::Timer> m_catchUp; // runs while the note's end is awaited
    std::chrono::steady_clock::time_point m_startedAt;
    bool m_heardSound = false;
    quint64 m_take = 0; // tells this recording's late calls from an earlier one's
    State m_state = State::Idle;
    std::chrono::milliseconds m_elapsed{0};
    Finished m_finished;
};

} // namespace nerio
