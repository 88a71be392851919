#pragma once

#include "platform/audio_player.h"
#include "platform/file_dialogs.h"
#include "platform/voice_recorder.h"

#include <QList>

namespace nerio {

// Records the dialogs asked for; the test answers them, oldest first.
class FakeFileDialogs final : public FileDialogs {
public:
    struct Request {
        enum class Kind { Open, Save };
        Kind kind;
        Filter filter = Filter::AnyFile; // for Open
        QString proposedName;            // for Save
    };

    void chooseFileToOpen(Filter filter, Answer answer) override;
    void chooseFileToSave(const QString& proposedName, Answer answer) override;

    // Every dialog asked for so far, answered or not.
    const QList<Request>& requests() const { return m_requests; }
    // How many dialogs wait for an answer.
    qsizetype pending() const { return m_pending.size(); }

    // Answers the oldest waiting dialog with `path`, or as cancelled; false when none waits.
    bool choose(const QString& path);
    bool cancel();

private:
    bool answer(std::optional<QString> path);

    QList<Request> m_requests;
    QList<Answer> m_pending;
};

// Records what it was asked to play; plays nothing.
class FakeAudioPlayer final : public AudioPlayer {
    Q_OBJECT

public:
    using AudioPlayer::AudioPlayer;

    void play(QByteArray audio) override;
    void stop() override;
    bool isPlaying() const override { return m_playing; }

    const QList<QByteArray>& played() const { return m_played; }
    int stopCalls() const { return m_stopCalls; }

    // The current playback ends by itself.
    void finish();
    // The current playback fails with `message`.
    void fail(const QString& message);

private:
    void setPlaying(bool playing);

    QList<QByteArray> m_played;
    int m_stopCalls = 0;
    bool m_playing = false;
};

// A recorder without a microphone: the test says whether it starts, how long it has run and
// what it recorded.
class FakeVoiceRecorder final : public VoiceRecorder {
    Q_OBJECT

public:
    using VoiceRecorder::VoiceRecorder;

    bool start() override;
    // Hands over the recording set with setRecording() once control returns to the event loop
    // (or at once from completeStop() when stops are held).
    void stop(Finished finished) override;
    void cancel() override;
    bool isRecording() const override { return m_recording; }
    std::chrono::milliseconds elapsed() const override { return m_elapsed; }

    // Whether start() succeeds; true unless told otherwise.
    void setCanStart(bool canStart) { m_canStart = canStart; }
    // What the next stop() hands over.
    void setRecording(Recording recording) { m_next = std::move(recording); }
    // Moves the elapsed time on, as a running recording would. Past the time limit too: the
    // screens cap what they show themselves, and a test of that cap must see the raw time.
    void setElapsed(std::chrono::milliseconds elapsed);
    // Keeps stop() waiting until completeStop().
    void holdStops(bool hold) { m_holdStops = hold; }
    bool completeStop();

    int startCalls() const { return m_startCalls; }
    int stopCalls() const { return m_stopCalls; }
    int cancelCalls() const { return m_cancelCalls; }

private:
    void setRecordingState(bool recording);

    bool m_canStart = true;
    bool m_recording = false;
    bool m_holdStops = false;
    std::chrono::milliseconds m_elapsed{0};
    Recording m_next;
    QList<Finished> m_heldStops;
    int m_startCalls = 0;
    int m_stopCalls = 0;
    int m_cancelCalls = 0;
};

} // namespace nerio
