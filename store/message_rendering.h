#pragma once

#include "services/chat_message.h"
#include "services/message_crypto.h"
#include "services/row.h"
#include "services/sender_keys.h"
#include "wrapping_key_cache.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace nerio {

// Turns stored message rows (server rows and local echoes) into the messages the conversation
// screen shows: decrypted with this device's identity key, undecryptable rows as the locked
// notice, media payloads unpacked into the text and the attachments' keys and names.
//
// One renderer per session: with caching on (the default) it keeps each sender key's
// wrapping key for its whole life, which gives the same messages as deriving them per row.
// Not thread-safe: use it from one thread at a time (any one thread; it touches nothing else).
class MessageRenderer {
public:
    enum class KeyCaching { PerSender, None };

    static const QString lockedText;          // "This message cannot be decrypted on this device."
    static const QString unreadableMediaText; // "Unable to decode attachment metadata"

    MessageRenderer(P256PrivateKey identity, qint64 userId,
                    KeyCaching caching = KeyCaching::PerSender);

    const P256PrivateKey& identity() const noexcept { return m_cache.identity(); }
    qint64 userId() const noexcept { return m_userId; }

    // The key rule for `members` and the keys `remembered` from earlier member lists; build it
    // once per member list and render many rows with it.
    SenderKeys senderKeys(const QList<Row>& members,
                          const RememberedSenderKeys& remembered = {}) const;

    // Every key `members` register (member and device keys), each once.
    static QStringList registeredKeys(const QList<Row>& members);
    // Derives the wrapping keys of `keys` now, so that copies of this renderer made for other
    // threads do not each derive them again.
    void prepare(const QStringList& keys);
    // Takes the wrapping keys `other`, a renderer of the same identity, has derived.
    void adoptKeys(const MessageRenderer& other);

    // One row. Never throws: every failure becomes the locked notice or the media notice.
    ChatMessage render(const Row& message, const SenderKeys& keys);
    // The same with the sender key `keys.senderKey(message)` gave.
    ChatMessage render(const Row& message, const std::optional<QString>& senderKey);

    // Every row, in the order given.
    QList<ChatMessage> render(const QList<Row>& messages, const QList<Row>& members);

private:
    std::optional<QString> open(const Row& message, const QString& senderKey);

    WrappingKeyCache m_cache;
    qint64 m_userId;
    KeyCaching m_caching;
};

} // namespace nerio
