#pragma once

#include "services/message_crypto.h"
#include "services/row.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace nerio {

// Every key the member lists of one conversation have registered for each member, kept in the
// conversation's history document as {"<member id>": ["<key>", ...]} and only ever added to.
// A member list drops revoked devices and departed members; what they sent still opens.
class RememberedSenderKeys {
public:
    RememberedSenderKeys() = default;
    // The stored value. Entries of another shape are skipped, and kept as they are.
    explicit RememberedSenderKeys(const QJsonValue& stored);
    // What a stored history document remembers: its "sender_keys" and the keys its
    // "members" register. A document without "sender_keys" gives its members' keys.
    static RememberedSenderKeys ofDocument(const QJsonObject& document);
    static QString documentKey();

    QJsonObject toJson() const { return m_stored; }

    // Adds every key `members` register (the member's "public_key" and its devices'
    // "public_key"); false when all of them were remembered already.
    bool remember(const QList<Row>& members);
    // The members with remembered keys, and their keys.
    QList<qint64> members() const;
    QStringList keys(qint64 member) const;

    friend bool operator==(const RememberedSenderKeys&, const RememberedSenderKeys&) = default;

private:
    QJsonObject m_stored;
};

// The public keys a conversation's member list registers for each sender, and the rule that
// picks the key a stored message row is opened with.
class SenderKeys {
public:
    // `members` as "conversation_members" gives them ("id", "public_key", "devices" with
    // "public_key"); `ownUserId` and `ownKey` are the signed-in account and this device;
    // `remembered` the keys earlier member lists of the conversation registered.
    SenderKeys(const QList<Row>& members, qint64 ownUserId, const P256PublicKey& ownKey,
               const RememberedSenderKeys& remembered = {});

    // The sender key text for `message`:
    // - its "sender_public_key" when that key is registered for its "sender_id" (a device key
    //   or the member-level key of the first member with that id, or a key remembered for
    //   that id), or is this device's own key on a row of the signed-in account; nothing when
    //   it is not (the row stays locked);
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
