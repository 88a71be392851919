/*
 * Decides which public key a stored message row may be opened with, from the keys registered for
 * its sender. RememberedSenderKeys gathers the key texts of successive member lists in a JSON
 * object, and SenderKeys merges those with the current list into one set per member id, which
 * senderKey() then consults. The merge happens once, in the constructor, so keys remembered later
 * do not reach a SenderKeys that already exists.
 */
#include "sender_keys.h"

#include "errors.h"

#include <QJsonArray>

namespace nerio {

namespace {

// The decoded bytes of a key text, or empty when it is not base64.
QByteArray keyBytes(QStringView text) {
    if (text.isEmpty())
        return {};
    try {
        return MessageCrypto::decode(text);
    } catch (const Error&) {
        // Empty stands for "no usable bytes", so callers must not take two empty results for equal
        // keys.
        return {};
    }
}

// Every key `member` registers: its own "public_key", then its devices'.
QStringList registeredKeys(const Row& member) {
    QStringList keys;
    if (QString key = member.string(u"public_key"); !key.isEmpty())
        keys.append(std::move(key));
    for (const Row& device : member.rows(u"devices")) {
        // Duplicates are dropped by text only; two base64 spellings of one key both stay in the
        // list.
        if (QString key = device.string(u"public_key"); !key.isEmpty() && !keys.contains(key))
            keys.append(std::move(key));
    }
    return keys;
}

} // namespace

// --- RememberedSenderKeys -------------------------------------------------------------------

RememberedSenderKeys::RememberedSenderKeys(const QJsonValue& stored)
    : m_stored(stored.toObject()) {
}

QString RememberedSenderKeys::documentKey() {
    return QStringLiteral("sender_keys");
}

RememberedSenderKeys RememberedSenderKeys::ofDocument(const QJsonObject& document) {
    RememberedSenderKeys remembered(document.value(documentKey()));
    remembered.remember(Row(document).rows(u"members"));
    return remembered;
}

// With "7" holding ["A"], a member 7 who registers A and B leaves ["A","B"] and the result is
// true; the same call again gives false. Unlike in the SenderKeys constructor, members that share
// an id all contribute.
bool RememberedSenderKeys::remember(const QList<Row>& members) {
    bool added = false;
    for (const Row& member : members) {
        const QStringList registered = registeredKeys(member);
        // Skipped before the insert below, so a member without keys gets no empty entry.
        if (registered.isEmpty())
            continue;
        const QString id = QString::number(member.id());
        const QJsonValue stored = m_stored.value(id);
        if (!stored.isUndefined() && !stored.isArray())
            continue; // not ours to replace
        QJsonArray keys = stored.toArray();
        for (const QString& key : registered) {
            if (!keys.contains(key)) {
                keys.append(key);
                added = true;
            }
        }
        m_stored.insert(id, keys);
    }
    return added;
}

QList<qint64> RememberedSenderKeys::members() const {
    QList<qint64> ids;
    for (auto entry = m_stored.constBegin(); entry != m_stored.constEnd(); ++entry) {
        if (const std::optional<qint64> id = parseDecimalInteger(entry.key());
            id && entry->isArray())
            ids.append(*id);
    }
    return ids;
}

QStringList RememberedSenderKeys::keys(qint64 member) const {
    QStringList keys;
    for (const QJsonValue& key : m_stored.value(QString::number(member)).toArray()) {
        if (key.isString() && !key.toString().isEmpty())
            keys.append(key.toString());
    }
    return keys;
}

// --- SenderKeys -----------------------------------------------------------------------------

SenderKeys::SenderKeys(const QList<Row>& members, qint64 ownUserId, const P256PublicKey& ownKey,
                       const RememberedSenderKeys& remembered)
    : m_ownUserId(ownUserId)
    , m_ownKeyText(ownKey.text())
    , m_ownKey(ownKey.x963Representation()) {
    for (const Row& member : members) {
        const qint64 id = member.id();
        if (m_members.contains(id))
            continue; // the first member with an id speaks for it
        Member entry;
        entry.memberKey = member.string(u"public_key");
        for (const QString& key : registeredKeys(member))
            entry.registered.insert(key);
        m_members.insert(id, std::move(entry));
    }
    // Keys registered before count too; a member no longer listed has no member-level key.
    for (const qint64 id : remembered.members()) {
        // The subscript creates an entry for a departed member, with an empty memberKey and only
        // the remembered keys.
        Member& entry = m_members[id];
        for (const QString& key : remembered.keys(id))
            entry.registered.insert(key);
    }
}

std::optional<QString> SenderKeys::senderKey(const Row& message) const {
    const qint64 sender = message.integer(u"sender_id");
    const auto member = m_members.constFind(sender);
    QString key = message.string(u"sender_public_key");
    // An empty text here is still a value, distinct from the std::nullopt that refuses a row. It
    // also results when the member is known but has no member-level key.
    if (key.isEmpty())
        return member == m_members.constEnd() ? QString() : member->memberKey;

    const bool own = sender == m_ownUserId;
    const bool known = member != m_members.constEnd();
    // Comparing texts first spares the decoding below for rows that spell the key as it was
    // registered.
    if ((own && key == m_ownKeyText) || (known && member->registered.contains(key)))
        return key;
    // Another spelling of the same bytes (URL-safe alphabet, no padding, white space).
    const QByteArray bytes = keyBytes(key);
    // Needed before the comparisons: a registered key that does not decode also yields empty
    // bytes, and would otherwise match any undecodable sender key.
    if (bytes.isEmpty())
        return std::nullopt;
    if (own && bytes == m_ownKey)
        return key;
    if (known) {
        for (const QString& registered : member->registered) {
            // The match returns the row's own spelling, not the registered one.
            if (keyBytes(registered) == bytes)
                return key;
        }
    }
    return std::nullopt;
}

} // namespace nerio
