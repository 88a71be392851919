/*
 * Fetches the user's media files and devices from the server, and builds the map from file id to
 * file key out of the stored messages. Each media load ends with a pass over the stored
 * conversations, which decrypts their messages and collects the keys found in the payloads.
 * Replies are dropped when m_generation has changed during the request, so one session's data does
 * not land in the next.
 */
#include "store.h"

#include "history_document.h"
#include "message_rendering.h"
#include "payloads.h"
#include "store_history_cache.h"
#include "wrapping_key_cache.h"

#include "services/api.h"
#include "services/endpoints.h"
#include "services/history_store.h"
#include "services/tasks.h"

namespace nerio {

QCoro::Task<> Store::loadMedia() {
    const QUuid epoch = m_generation;
    const Row reply = co_await guarded(this, call(endpoints::myMedia()));
    if (m_generation != epoch)
        co_return;
    setMedia(reply.rows(u"files"));
    indexMediaKeys();
}

void Store::indexMediaKeys() {
    if (!m_history || !m_identity || !m_user)
        return;
    const qint64 userId = m_user->id();
    // One key agreement per sender key instead of one per message; dropped after this pass.
    WrappingKeyCache opener(*m_identity);
    // The pass works on a copy of the known keys and only adds or replaces, so a file whose
    // message is no longer stored keeps its key.
    QHash<qint64, QString> keys = m_mediaKeys;
    bool changed = false;

    for (const qint64 conversation : m_historyCache->conversations(*m_history)) {
        HistoryDocument document;
        try {
            document = m_historyCache->peek(*m_history, conversation);
        } catch (const std::exception&) {
            // One unreadable history costs only its own keys; the other conversations are still
            // indexed.
            continue;
        }
        // A row's sender key counts only when a member list stored for the conversation
        // registered it for its sender, as for the messages shown; rows without one are not
        // looked at.
        const SenderKeys senders(document.members(), userId, m_identity->publicKey(),
                                 document.rememberedKeys());
        for (const Row& message : document.messages()) {
            if (message.string(u"sender_public_key").isEmpty())
                continue;
            const std::optional<QString> senderKey = senders.senderKey(message);
            if (!senderKey)
                continue;
            std::optional<MediaPayload> payload;
            try {
                payload = MediaPayload::read(opener.decrypt(message, *senderKey));
            } catch (const std::exception&) {
                continue;
            }
            if (!payload)
                continue;
            for (const MediaFile& file : std::as_const(payload->files)) {
                if (file.key.isEmpty())
                    continue;
                // A file id met in several messages ends up with the key read last.
                keys.insert(file.id, file.key);
                changed = true;
            }
        }
    }
    if (changed)
        setMediaKeys(std::move(keys));
}

QCoro::Task<> Store::loadDevices() {
    const QUuid epoch = m_generation;
    const Row reply = co_await guarded(this, call(endpoints::devicesList()));
    if (m_generation == epoch)
        setDevices(reply.rows(u"devices"));
}

QCoro::Task<> Store::revokeDevice(Row device) {
    co_await guarded(this, call(endpoints::devicesRevoke(device.string(u"device_uid"))));
    // Reached only when the server accepted the revocation; a failed call throws and leaves the
    // shown list alone.
    co_await guarded(this, loadDevices());
}

} // namespace nerio
