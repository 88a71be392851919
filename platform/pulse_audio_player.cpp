#include "pulse_audio_player.h"

#include "platform/pulse_speaker.h"
#include "platform/voice_note_audio.h"
#include "platform/voice_note_decoder.h"
#include "services/errors.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>
#include <optional>

namespace nerio {

namespace {

QString cannotPlay() {
    return QStringLiteral("This voice message cannot be played");
}

std::optional<VoiceNoteSound> decoded(const QByteArray& audio) {
    try {
        return decodeVoiceNote(audio);
    } catch (const PlatformError&) {
        return std::nullopt;
    }
}

} // namespace

// One playback: the note decoded on the thread pool, then played by a speaker of its own.
class PulseAudioPlayer::Playback final : public QObject {
    Q_OBJECT

public:
    Playback(QByteArray audio, QObject* parent)
        : QObject(parent) {
        connect(&m_decoding, &QFutureWatcher<std::optional<VoiceNoteSound>>::finished, this,
                &Playback::onDecoded);
        m_decoding.setFuture(QtConcurrent::run(decoded, std::move(audio)));
    }

    // Silences the speaker at once; nothing is reported afterwards.
    void halt() {
        m_decoding.disconnect(this);
        m_speaker.reset();
    }

signals:
    void started();
    void played();
    void failed(const QString& message);

private:
    void onDecoded() {
        std::optional<VoiceNoteSound> sound = m_decoding.future().takeResult();
        if (!sound) {
            emit failed(cannotPlay());
            return;
        }
        // The speaker's thread hands its news over to this one; the speaker goes before this
        // object does, and this object's end discards every call still on its way.
        const auto later = [this](auto call) {
            QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
        };
        try {
            m_speaker = std::make_unique<PulseSpeaker>(
                std::move(*sound), PulseSpeaker::Events{
                                       [later, this] { later([this] { emit started(); }); },
                                       [later, this] { later([this] { emit played(); }); },
                                       [later, this](const QString& reason) {
                                           later([this, reason] { emit failed(reason); });
                                       },
                                   });
        } catch (const PlatformError& error) {
            emit failed(error.description());
        }
    }

    QFutureWatcher<std::optional<VoiceNoteSound>> m_decoding;
    std::unique_ptr<PulseSpeaker> m_speaker;
};

PulseAudioPlayer::PulseAudioPlayer(QObject* parent)
    : AudioPlayer(parent) {
}

PulseAudioPlayer::~PulseAudioPlayer() {
    delete m_current;
}

void PulseAudioPlayer::play(QByteArray audio) {
    stop();
    // Only the kind of file voice notes are recorded in reaches the decoder.
    if (!isVoiceNoteAudio(audio)) {
        emit failed(cannotPlay());
        return;
    }
    auto* playback = new Playback(std::move(audio), this);
    m_current = playback;
    connect(playback, &Playback::started, this, [this] { setPlaying(true); });
    connect(playback, &Playback::played, this, &PulseAudioPlayer::stop);
    connect(playback, &Playback::failed, this, [this](const QString& message) {
        stop();
        emit failed(message.isEmpty() ? cannotPlay() : message);
    });
}

void PulseAudioPlayer::stop() {
    if (Playback* playback = m_current) {
        m_current = nullptr;
        playback->disconnect(this);
        playback->halt();
        // Its signals may be on the call stack right now.
        playback->deleteLater();
    }
    setPlaying(false);
}

void PulseAudioPlayer::setPlaying(bool playing) {
    if (m_playing == playing)
        return;
    m_playing = playing;
    emit playingChanged(playing);
}

} // namespace nerio

#include "pulse_audio_player.moc"
