/*
 * Sends a message by way of an outbox kept in the conversation's stored history. The sealed body
 * is saved to disk, then posted, and once a message id is known the outbox entry is replaced by a
 * local copy of the message. A repeated send of the same content finds the stored entry and uses
 * its body instead of queueing a second one. Afterwards the draft is updated, and the open
 * conversation too if it is still selected. m_sending admits one send at a time, and a changed
 * m_generation makes a send stop after its next wait.
 */
#include "store.h"

#include "draft_document.h"
#include "draft_writer.h"
#include "history_document.h"
#include "outbox.h"
#include "payloads.h"
#include "store_history_cache.h"

#include "platform/clock.h"
#include "services/api.h"
#include "services/endpoints.h"
#include "services/errors.h"
#include "services/history_store.h"
#include "services/tasks.h"

#include <QCoroFuture>
#include <QFuture>
#include <QPointer>

namespace nerio {

namespace {

QList<qint64> fileIds(const QList<Row>& files) {
    QList<qint64> ids;
    ids.reserve(files.size());
    for (const Row& file : files)
        ids.append(file.id());
    return ids;
}

} // namespace

// Loads, changes and saves the document without a wait in between, so no other coroutine on this
// thread can slip in a change that would be lost. `change` returns false to leave the stored
// document as it is.
void Store::updateHistory(qint64 conversation,
                          const std::function<bool(HistoryDocument&)>& change) {
    HistoryDocument document = m_historyCache->load(*m_history, conversation);
    if (change(document))
        m_historyCache->save(*m_history, std::move(document), conversation);
}

QCoro::Task<> Store::historySaved(qint64 conversation) {
    // Asked for before the first wait, so that the failure comes here and not to the report.
    const QFuture<void> saved =
        m_history ? m_historyCache->saved(*m_history, conversation) : QtFuture::makeReadyFuture();
    co_await saved;
}

QCoro::Task<> Store::send(std::optional<double> latitude, std::optional<double> longitude,
                          std::optional<qint64> targetConversation,
                          std::optional<QList<Row>> attachedFiles, bool preserveDraft) {
    const std::optional<qint64> target = targetConversation ? targetConversation : m_selected;
    if (m_sending || m_uploading || !target || !m_identity || !m_user || !m_history)
        co_return;
    const qint64 conversation = *target;
    // Copied before the first wait, because clearSession resets the identity and the user while
    // this coroutine may be suspended.
    const P256PrivateKey identity = *m_identity;
    const qint64 userId = m_user->id();
    const QString deviceId = m_api->deviceID();
    // The composer text as it stood, so that text typed after it while the message is on its
    // way can stay when the sent part goes.
    const std::optional<QString> takenDraft =
        preserveDraft ? std::nullopt : std::optional<QString>(m_draft);
    const QString text = takenDraft ? takenDraft->trimmed() : QString();
    const QUuid epoch = m_generation;
    const QUuid revision = m_draftRevision;
    const QString revisionText = DraftDocument::revisionString(revision);

    saveComposer();
    // A list that is given but empty means no files; the pending files of the composer are used
    // when no list is given.
    const QList<Row> files = attachedFiles ? *attachedFiles : m_pendingFiles;
    if (text.isEmpty() && files.isEmpty() && !latitude)
        co_return;

    setSending(true);
    const QPointer<Store> self(this);
    try {
        const Row members =
            co_await guarded(this, call(endpoints::conversationMembers(conversation)));
        if (m_generation != epoch)
            throw Cancelled();
        const QList<Row> people = members.rows(u"members");

        const QString plaintext = messagePlaintext(text, files, latitude, longitude);
        const QJsonObject sealed = MessageCrypto::encrypt(plaintext, people, identity);
        // Made from the plaintext and not from the sealed body, so a second try with the same
        // content looks up the entry the first one left.
        const QString key = outboxKey(deviceId, plaintext);

        // The body that goes out: the stored one when this text is still queued, so that the
        // server meets the same client message id again.
        std::optional<OutboxEntry> stored =
            m_historyCache->load(*m_history, conversation).outbox().entry(key);
        // PostNew makes and queues a body, RecordConfirmed takes the id already stored and skips
        // the post, and what remains posts the stored body again.
        const StoredSendAction action = storedSendAction(stored, revisionText);
        QJsonObject body;
        qint64 messageId = 0;
        if (action != StoredSendAction::PostNew) {
            if (!stored->hasSealedBody())
                throw AppError(
                    QStringLiteral("This queued message is damaged and cannot be recorded."));
            body = stored->body();
        }
        if (action == StoredSendAction::RecordConfirmed) {
            messageId = stored->confirmedMessageId();
        } else {
            if (action == StoredSendAction::PostNew) {
                const QString clientId =
                    QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
                body =
                    *endpoints::messagesSend(sealed, conversation, fileIds(files), clientId).body;
                updateHistory(conversation, [&](HistoryDocument& document) {
                    Outbox outbox = document.outbox();
                    outbox.insert(key, OutboxEntry::pending(body, revisionText));
                    document.setOutbox(outbox);
                    return true;
                });
            }
            // On disk before any byte leaves.
            co_await guarded(this, historySaved(conversation));
            if (m_generation != epoch)
                throw Cancelled();
            // New and stored bodies go out through the same call, since by now both are complete
            // and carry their client message id.
            const Row reply = co_await guarded(this, call(endpoints::messagesResend(body)));
            if (m_generation != epoch)
                throw Cancelled();
            messageId = reply.integer(u"message_id");
            // The entry is still in the outbox when this throws, as it is removed further down, so
            // the body and its client id are not lost.
            if (messageId < 1)
                throw AppError(QStringLiteral(
                    "Message accepted but response ID is missing. Refresh before sending again."));
        }
        if (m_generation != epoch)
            throw Cancelled();

        // The queue entry gives way to this device's copy of the message.
        const QJsonObject echo = localEchoRow(messageId, userId, deviceId, body,
                                              identity.publicKeyText(), m_deps.clock.now(), files);
        // Both changes go into one save, so the stored history does not show the message twice,
        // queued and sent, or not at all.
        updateHistory(conversation, [&](HistoryDocument& document) {
            Outbox outbox = document.outbox();
            outbox.remove(key);
            document.setOutbox(outbox);
            document.putMessage(Row(echo));
            return true;
        });
        co_await guarded(this, historySaved(conversation));
        if (m_generation != epoch)
            throw Cancelled();
        const HistoryDocument recorded = m_historyCache->load(*m_history, conversation);
        // Read right after the load with no wait between, so that the number names exactly the
        // contents of `recorded`; render relies on that to reuse messages.
        const quint64 source = m_historyCache->version();

        // The draft loses what was sent; text typed meanwhile stays.
        const QList<qint64> sentIds = fileIds(files);
        DraftDocument draft(m_drafts->load(*m_history, conversation));
        draft.markSent(revision, takenDraft, sentIds, QUuid::createUuid());
        m_drafts->saveNow(*m_history, draft.toJson(), conversation);

        // Another conversation may have been opened during the waits, and its composer and
        // messages must stay untouched.
        if (isSelected(conversation)) {
            if (takenDraft) {
                // An unchanged revision means nothing was typed since, so the composer is emptied.
                // Otherwise textAfterSend works out what stays from the present text and the text
                // taken at the start.
                const QString kept = m_draftRevision == revision
                                          ? QString()
                                          : DraftDocument::textAfterSend(m_draft, *takenDraft);
                if (kept != m_draft)
                    setDraft(kept);
            }
            QList<Row> remaining;
            // Filtered by id because files can be added meanwhile: with 4 and 5 sent and 6 added
            // later, 6 stays pending.
            for (const Row& file : std::as_const(m_pendingFiles)) {
                if (!sentIds.contains(file.id()))
                    remaining.append(file);
            }
            setPendingFiles(std::move(remaining));
            setMessages(render(conversation, recorded.rows(), people,
                               recorded.rememberedKeys(), source));
        }
    } catch (...) {
        // `self` is tested first, as the store may have been destroyed during a wait. In a newer
        // session the flag is not this send's to clear.
        if (self && m_generation == epoch)
            setSending(false);
        throw;
    }
    if (m_generation == epoch)
        setSending(false);
}

} // namespace nerio
