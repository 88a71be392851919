#pragma once

#include "platform/clock.h"
#include "platform/private_folder.h"
#include "platform/voice_recorder.h"

#include <memory>
#include <optional>

namespace nerio {

// VoiceRecorder on Qt Multimedia: the default microphone into "nerio-voice-draft.m4a" in a
// private folder (mode 0700; the file 0600).
//
// Qt 6.4's GStreamer capture now and then starts and then hangs for good: the microphone
// delivers, yet nothing reaches the encoder, the recorded length stays at zero and no error
// comes. A start whose length has not begun to advance in time is therefore started afresh
// underneath, with a new capture session and a new file, up to restartLimit times; a recording
// that never gets going ends as a failed one (recordingChanged(false), and a stop() gets an
// empty recording).
class QtVoiceRecorder final : public VoiceRecorder {
    Q_OBJECT

public:
    static constexpr char fileName[] = "nerio-voice-draft.m4a";
    // A healthy start records within two seconds, even the first of a process on a busy
    // machine. Each fresh start is given stallTimeout longer than the one before, so that a
    // machine too slow for the first wait still gets going.
    static constexpr std::chrono::milliseconds stallTimeout{3000};
    static constexpr int restartLimit = 3;
    static constexpr std::chrono::milliseconds waitForStart(int restarts) {
        return stallTimeout * (restarts + 1);
    }

    // `folder` holds the recording; it is made private when a recording starts. A recording
    // stops by itself after `limit` (maximumDuration in the application). `clock` times the
    // wait for a start to get going.
    explicit QtVoiceRecorder(QString folder = PrivateFolder::voiceDraftLocation(),
                             std::chrono::milliseconds limit = maximumDuration,
                             Clock& clock = Clock::system(), QObject* parent = nullptr);
    ~QtVoiceRecorder() override;

    bool start() override;
    void stop(Finished finished) override;
    void cancel() override;
    bool isRecording() const override { return m_state == State::Recording; }
    std::chrono::milliseconds elapsed() const override { return m_elapsed; }

    // Where the recording is written; empty until a recording has started.
    QString filePath() const;

    // How many times the running recording was started afresh because it did not get going.
    int restarts() const { return m_restarts; }

private:
    enum class State { Idle, Recording, Stopping };
    struct Pipeline;

    bool startPipeline();
    void onStalled();
    void onDuration(qint64 milliseconds);
    void onStopped();
    void onError();
    void finishWith(Recording recording);
    void dropPipeline();
    void removeFile();
    void setElapsed(std::chrono::milliseconds elapsed);
    void setState(State state);

    const QString m_folderPath;
    const std::chrono::milliseconds m_limit;
    Clock& m_clock;
    std::optional<PrivateFolder> m_folder;
    std::unique_ptr<Pipeline> m_pipeline;
    std::unique_ptr<Clock::Timer> m_watchdog; // runs until the recorded length first advances
    int m_restarts = 0;
    State m_state = State::Idle;
    quint64 m_pipelineId = 0;
    bool m_stoppedByItself = false;
    std::chrono::milliseconds m_elapsed{0};
    Finished m_finished;
};

} // namespace nerio
