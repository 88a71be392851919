#include "store.h"

#include "draft_document.h"
#include "draft_writer.h"

#include "platform/audio_player.h"
#include "platform/clock.h"
#include "services/api.h"
#include "services/errors.h"
#include "services/history_store.h"
#include "services/localization.h"
#include "services/message_crypto.h"
#include "services/tasks.h"

#include <QPointer>
#include <QScopeGuard>

#include <chrono>

using namespace std::chrono_literals;

namespace nerio {

namespace {

// A voice note waits this long after the previous one finished uploading.
constexpr std::chrono::milliseconds voiceSpacing = 8s;

QCoro::Task<> cancelled() {
    throw Cancelled();
    co_return;
}

} // namespace

Store::VoiceSender Store::captureVoiceSender() {
    const QPointer<Store> self(this);
    const std::optional<qint64> conversation = m_selected;
    const QUuid epoch = m_generation;
    // Not a coroutine itself: the task it hands back needs nothing of the sender, so the
    // sender may go as soon as it has been called.
    return [self, conversation, epoch](QByteArray recording) -> QCoro::Task<> {
        if (!self || self->m_generation != epoch || !conversation)
            return cancelled();
        return self->sendVoice(std::move(recording), *conversation);
    };
}

QCoro::Task<> Store::sendVoice(QByteArray recording, qint64 conversation) {
    // The gates and the flag that closes them come in one stretch, so two recordings ending
    // at once cannot both pass.
    const QString wait = QStringLiteral("Wait a moment before another voice message");
    if (m_sending || m_uploading)
        throw AppError(wait);
    if (!m_history)
        throw Cancelled();
    saveComposer();
    if (!DraftDocument(m_drafts->load(*m_history, conversation)).files().isEmpty())
        throw AppError(
            QStringLiteral("Send or clear attached files before sending a voice message"));
    if (m_lastVoiceSent.isValid() &&
        m_lastVoiceSent.msecsTo(m_deps.clock.now()) < qint64(voiceSpacing.count()))
        throw AppError(wait);

    const QUuid epoch = m_generation;
    setUploading(true);
    // However it ends, the flag goes down again unless the session went meanwhile (its end
    // cleared it already).
    const auto settle = qScopeGuard([this, self = QPointer<Store>(this), epoch] {
        if (self && m_generation == epoch)
            setUploading(false);
    });
    const MessageCrypto::EncryptedFile sealed = MessageCrypto::encryptFile(recording);
    const std::shared_ptr<API> api = m_api;
    Row file = co_await guarded(this, api->uploadVoice(sealed.bytes, conversation));
    if (m_generation != epoch)
        throw Cancelled();
    file.value().insert(u"key", sealed.key);
    file.value().insert(u"original_name", QStringLiteral("nrvoice-note.m4a"));
    file.value().insert(u"mime_type", QStringLiteral("audio/mp4"));
    m_lastVoiceSent = m_deps.clock.now();
    // Kept in the draft first: a voice note whose send fails stays there to be sent.
    retainUploadedFile(file, conversation);
    // Down before the send, which does nothing while an upload runs.
    setUploading(false);
    co_await guarded(this, send(std::nullopt, std::nullopt, conversation, QList<Row>(1, file),
                                /*preserveDraft=*/true));
}

void Store::playVoice(const Row& file) {
    const QUuid epoch = m_generation;
    const QString key = file.string(u"key");
    if (key.isEmpty()) {
        setError(localized(u"This device does not have the attachment encryption key."));
        return;
    }
    startTask(
        this,
        [this, file, key, epoch] {
            return useAttachment(file, key, epoch, [this, epoch](const QByteArray& audio) {
                // The player's own failures arrive later, for the session recorded here.
                m_playbackEpoch = epoch;
                m_deps.audioPlayer.play(audio);
            });
        },
        ignoreErrors);
}

void Store::voicePlaybackFailed(const QString& message) {
    if (m_playbackEpoch == m_generation)
        setError(message);
}

} // namespace nerio
