#pragma once

#include <QByteArray>
#include <QObject>

#include <chrono>
#include <functional>

namespace nerio {

// Records voice notes from the microphone into a private temporary file: MPEG-4 audio (AAC,
// mono, 22,050 Hz, 32 kbit/s) in an .m4a file, at most one minute long.
class VoiceRecorder : public QObject {
    Q_OBJECT

public:
    // A recording stops by itself when it reaches this length.
    static constexpr std::chrono::milliseconds maximumDuration{60'000};
    // Shorter notes, and files of fewer bytes, are not worth sending.
    static constexpr std::chrono::milliseconds minimumDuration{700};
    static constexpr qsizetype minimumBytes = 800;

    struct Recording {
        QByteArray audio;                     // the whole .m4a file; empty when nothing was kept
        std::chrono::milliseconds duration{}; // the length recorded
        friend bool operator==(const Recording&, const Recording&) = default;
    };
    using Finished = std::function<void(Recording)>;

    // Whether a recording can be sent as a voice note: at least minimumDuration long and at
    // least minimumBytes large.
    static bool isWorthSending(const Recording& recording);
    // Whether the microphone failed it: it gave no usable sound at all, or the file could not
    // be made. Such a recording is no short note.
    static bool isFailed(const Recording& recording);

    // Starts a new recording, removing any earlier file. Returns false, having recorded
    // nothing, when a recording is running or still being handed over, or when none can start
    // (no microphone, no encoder, the private folder cannot be made). A microphone found to
    // fail only later ends the recording as a failed one: recordingChanged(false). One lost
    // after it gave sound ends the note with that sound, kept for stop(). Never waits on
    // another process.
    virtual bool start() = 0;

    // Ends the recording and hands it over: `finished` runs once, on this thread, after this
    // call has returned, with the file's bytes and length; the file is deleted once it has
    // been read. With no recording, or when it cannot be read, `finished` gets an empty
    // recording. It never runs when the recorder is destroyed first.
    virtual void stop(Finished finished) = 0;

    // Ends the recording, if any, and deletes its file unread.
    virtual void cancel() = 0;

    // A recording is running: from a successful start() to stop() or cancel(), including
    // the time after it stopped by itself at the maximum length or with its microphone gone.
    virtual bool isRecording() const = 0;

    // How much has been recorded so far, at most maximumDuration.
    virtual std::chrono::milliseconds elapsed() const = 0;

signals:
    void recordingChanged(bool recording);
    void elapsedChanged(qint64 milliseconds);

protected:
    using QObject::QObject;
};

} // namespace nerio
