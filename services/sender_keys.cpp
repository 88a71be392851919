#include "sender_keys.h"

#include "errors.h"

namespace nerio {

namespace {

// The decoded bytes of a key text, or empty when it is not base64.
QByteArray keyBytes(QStringView text) {
    if (text.isEmpty())
        return {};
    try {
        return MessageCrypto::decode(text);
    } catch (const Error&) {
        return {};
    }
}

} // namespace

SenderKeys::SenderKeys(const QList<Row>& members, qint64 ownUserId, const P256PublicKey& ownKey)
    : m_ownUserId(ownUserId)
    , m_ownKeyText(ownKey.text())
    , m_ownKey(ownKey.x963Representation()) {
    for (const Row& member : members) {
        const qint64 id = member.id();
        if (m_members.contains(id))
            continue; // the first member with an id speaks for it
        Member entry;
        entry.memberKey = member.string(u"public_key");
        if (!entry.memberKey.isEmpty())
            entry.registered.insert(entry.memberKey);
        for (const Row& device : member.rows(u"devices")) {
            if (QString key = device.string(u"public_key"); !key.isEmpty())
                entry.registered.insert(std::move(key));
        }
        m_members.insert(id, std::move(entry));
    }
}

std::optional<QString> SenderKeys::senderKey(const Row& message) const {
    const qint64 sender = message.integer(u"sender_id");
    const auto member = m_members.constFind(sender);
    QString key = message.string(u"sender_public_key");
    if (key.isEmpty())
        return member == m_members.constEnd() ? QString() : member->memberKey;

    const bool own = sender == m_ownUserId;
    const bool known = member != m_members.constEnd();
    if ((own && key == m_ownKeyText) || (known && member->registered.contains(key)))
        return key;
    // Another spelling of the same bytes (URL-safe alphabet, no padding, white space).
    const QByteArray bytes = keyBytes(key);
    if (bytes.isEmpty())
        return std::nullopt;
    if (own && bytes == m_ownKey)
        return key;
    if (known) {
        for (const QString& registered : member->registered) {
            if (keyBytes(registered) == bytes)
                return key;
        }
    }
    return std::nullopt;
}

} // namespace nerio
