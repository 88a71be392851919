#pragma once

#include "platform/private_folder.h"
#include "platform/voice_recorder.h"

#include <memory>
#include <optional>

namespace nerio {

// VoiceRecorder on Qt Multimedia: the default microphone into "nerio-voice-draft.m4a" in a
// private folder (mode 0700; the file 0600).
class QtVoiceRecorder final : public VoiceRecorder {
    Q_OBJECT

public:
    static constexpr char fileName[] = "nerio-voice-draft.m4a";

    // `folder` holds the recording; it is made private when a recording starts. A recording
    // stops by itself after `limit` (maximumDuration in the application).
    explicit QtVoiceRecorder(QString folder = PrivateFolder::voiceDraftLocation(),
                             std::chrono::milliseconds limit = maximumDuration,
                             QObject* parent = nullptr);
    ~QtVoiceRecorder() override;

    bool start() override;
    void stop(Finished finished) override;
    void cancel() override;
    bool isRecording() const override { return m_state == State::Recording; }
    std::chrono::milliseconds elapsed() const override { return m_elapsed; }

    // Where the recording is written; empty until a recording has started.
    QString filePath() const;

private:
    enum class State { Idle, Recording, Stopping };
    struct Pipeline;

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
    std::optional<PrivateFolder> m_folder;
    std::unique_ptr<Pipeline> m_pipeline;
    State m_state = State::Idle;
    quint64 m_pipelineId = 0;
    bool m_stoppedByItself = false;
    std::chrono::milliseconds m_elapsed{0};
    Finished m_finished;
};

} // namespace nerio
