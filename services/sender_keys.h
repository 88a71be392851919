#pragma once

#include "services/message_crypto.h"
#include "services/row.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace nerio {

// The public keys a conversation's member list registers for each sender, and the rule that
// picks the key a stored message row is opened with.
class SenderKeys {
public:
    // `members` as "conversation_members" gives them ("id", "public_key", "devices" with
    // "public_key"); `ownUserId` and `ownKey` are the signed-in account and this device.
    SenderKeys(const QList<Row>& members, qint64 ownUserId, const P256PublicKey& ownKey);

    // The sender key text for `message`:
    // - its "sender_public_key" when that key is registered for its "sender_id" (a device key
    //   or the member-level key of the first member with that id), or is this device's own
    //   key on a row of the signed-in account; nothing when it is not (the row stays locked);
    // - for a row without one, the "public_key" of the first member with its "sender_id",
    //   or the empty text when no member has that id.
    // Keys are compared as decoded bytes, so any base64 spelling of the same key matches.
    std::optional<QString> senderKey(const Row& message) const;

private:
    struct Member {
        QString memberKey;
        // As listed; rows normally spell a key the same way, other spellings are decoded.
        QSet<QString> registered;
    };

    QHash<qint64, Member> m_members;
    qint64 m_ownUserId;
    QString m_ownKeyText;
    QByteArray m_ownKey;
};

} // namespace nerio
