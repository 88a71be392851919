/*
 * Keeps queued sends as JSON and derives their state from the fields present, with no separate
 * state field. A send looks up its key in Outbox, lets storedSendAction choose between posting and
 * recording, and stores the outcome as a new OutboxEntry, since the state changes return copies
 * and leave the original alone. The copy returned has to be inserted again to take effect. Local
 * echoes, panel rows and the replay order are built from the same entries.
 */
#include "outbox.h"

#include "services/errors.h"

#include <QCryptographicHash>
#include <QJsonArray>

#include <algorithm>

namespace nerio {

namespace {

const QString payloadKey = QStringLiteral("payload");
const QString confirmedKey = QStringLiteral("confirmed_message_id");
const QString errorStatusKey = QStringLiteral("last_error_status");
const QString revisionKey = QStringLiteral("draft_revision");

// The wrapper form with the body and the revision, for the state changes.
QJsonObject wrapped(const OutboxEntry& entry) {
    // Taking body() first keeps an already wrapped entry from being wrapped twice. Only the body
    // and revision carry over, so confirming an entry drops its earlier error status, and
    // rejecting one drops a confirmed id.
    QJsonObject object{{payloadKey, entry.body()}};
    if (const QString revision = entry.draftRevision(); !revision.isEmpty())
        object.insert(revisionKey, revision);
    return object;
}

} // namespace

QString outboxKey(QStringView deviceId, QStringView plaintext) {
    // The digest is always 64 hexadecimal characters, so for device "d1" the key has 2 + 1 + 64 =
    // 67 characters.
    const QByteArray digest =
        QCryptographicHash::hash(plaintext.toUtf8(), QCryptographicHash::Sha256);
    return deviceId.toString() + u'-' + QString::fromLatin1(digest.toHex());
}

bool isDeviceEntry(QStringView key, QStringView deviceId) {
    // The size test comes first because it keeps the index in range. For device "ab", the key
    // "ab-1" passes and "abc-1" does not.
    return key.size() > deviceId.size() && key.startsWith(deviceId) && key[deviceId.size()] == u'-';
}

bool isRefusal(qint64 status) {
    switch (status) {
    case 400:
    case 403:
    case 404:
    case 410:
    case 422:
        return true;
    default:
        return false;
    }
}

std::optional<qint64> historyFileConversation(QStringView fileName) {
    // Only the last suffix counts: "12.encrypted" gives 12, while "12.encrypted.tmp" gives
    // nothing.
    const qsizetype dot = fileName.lastIndexOf(u'.');
    if (dot < 0 || fileName.sliced(dot + 1) != u"encrypted")
        return std::nullopt;
    return parseDecimalInteger(fileName.first(dot));
}

// --- OutboxEntry ----------------------------------------------------------------------------

OutboxEntry OutboxEntry::pending(const QJsonObject& body, const QString& draftRevision) {
    if (draftRevision.isEmpty())
        return OutboxEntry(body);
    return OutboxEntry(QJsonObject{{payloadKey, body}, {revisionKey, draftRevision}});
}

QJsonObject OutboxEntry::body() const {
    // A bare entry has no "payload" object, so the stored object is itself the body. This lets
    // callers ignore which form was stored.
    const QJsonValue payload = m_stored.value(payloadKey);
    return payload.isObject() ? payload.toObject() : m_stored;
}

QString OutboxEntry::clientId() const {
    return Row(body()).string(u"client_message_id");
}

qint64 OutboxEntry::confirmedMessageId() const {
    return Row(m_stored).integer(confirmedKey);
}

qint64 OutboxEntry::lastErrorStatus() const {
    return Row(m_stored).integer(errorStatusKey);
}

QString OutboxEntry::draftRevision() const {
    const QJsonValue revision = m_stored.value(revisionKey);
    return revision.isString() ? revision.toString() : QString();
}

OutboxEntry::State OutboxEntry::state() const {
    // Confirmation is tested first, so an entry that holds both a confirmed id and an error status
    // counts as delivered. Values below 1 count as absent.
    if (confirmedMessageId() >= 1)
        return State::Confirmed;
    if (lastErrorStatus() >= 1)
        return State::Rejected;
    return State::Pending;
}

bool OutboxEntry::hasSealedBody() const {
    const QJsonObject sealed = body();
    return sealed.value(QStringLiteral("ciphertext")).isString() &&
           sealed.value(QStringLiteral("nonce")).isString();
}

OutboxEntry OutboxEntry::confirmed(qint64 messageId) const {
    QJsonObject object = wrapped(*this);
    object.insert(confirmedKey, messageId);
    return OutboxEntry(std::move(object));
}

OutboxEntry OutboxEntry::rejected(qint64 status) const {
    QJsonObject object = wrapped(*this);
    object.insert(errorStatusKey, status);
    return OutboxEntry(std::move(object));
}

OutboxEntry OutboxEntry::retried() const {
    // This starts from the stored object and not from wrapped(), so a confirmed id survives and a
    // bare entry stays bare.
    QJsonObject object = m_stored;
    object.remove(errorStatusKey);
    return OutboxEntry(std::move(object));
}

StoredSendAction storedSendAction(const std::optional<OutboxEntry>& stored,
                                  QStringView draftRevision) {
    if (!stored)
        return StoredSendAction::PostNew;
    // Rejected entries are posted again too, with the stored body and therefore the same
    // "client_message_id".
    if (stored->state() != OutboxEntry::State::Confirmed)
        return StoredSendAction::PostStored;
    const QString revision = stored->draftRevision();
    // An entry confirmed from revision "r4" matches a send from "r4" but not one from "r5". An
    // empty revision never matches, so sends without one are not taken for repeats.
    if (!revision.isEmpty() && revision == draftRevision)
        return StoredSendAction::RecordConfirmed;
    return StoredSendAction::PostNew;
}

// --- Outbox ---------------------------------------------------------------------------------

Outbox::Outbox(const QJsonValue& stored)
    : m_stored(stored.toObject()) {
}

QStringList Outbox::keys() const {
    QStringList keys;
    for (auto value = m_stored.constBegin(); value != m_stored.constEnd(); ++value) {
        if (value->isObject())
            keys.append(value.key());
    }
    return keys;
}

QStringList Outbox::deviceKeys(QStringView deviceId) const {
    QStringList selected;
    for (const QString& key : keys()) {
        if (isDeviceEntry(key, deviceId))
            selected.append(key);
    }
    return selected;
}

std::optional<OutboxEntry> Outbox::entry(const QString& key) const {
    const auto found = m_stored.constFind(key);
    if (found == m_stored.constEnd() || !found->isObject())
        return std::nullopt;
    return OutboxEntry(found->toObject());
}

void Outbox::insert(const QString& key, const OutboxEntry& entry) {
    m_stored.insert(key, entry.toJson());
}

bool Outbox::remove(const QString& key) {
    // The value is removed whatever its type, so a malformed one that entry() reports as absent
    // can still be deleted by its key.
    const auto found = m_stored.find(key);
    if (found == m_stored.end())
        return false;
    m_stored.erase(found);
    return true;
}

// --- Local echo -----------------------------------------------------------------------------

QJsonObject localEchoRow(qint64 messageId, qint64 userId, QStringView deviceId,
                         const QJsonObject& body, const QString& senderPublicKey,
                         const QDateTime& sentAt, const QList<Row>& files) {
    const QJsonValue ciphertext = body.value(QStringLiteral("ciphertext"));
    const QJsonValue nonce = body.value(QStringLiteral("nonce"));
    // hasSealedBody tests the same two fields, so a caller can ask it first and avoid the
    // exception.
    if (!ciphertext.isString() || !nonce.isString())
        throw AppError(QStringLiteral("This queued message is damaged and cannot be recorded."));

    QString encryptedKey;
    // Both the recipient and the device must match, because a user with several devices can have
    // several entries here. The first match is used.
    for (const Row& entry : Row(body).rows(u"keys")) {
        if (entry.integer(u"recipient_id") == userId && entry.string(u"device_uid") == deviceId) {
            encryptedKey = entry.string(u"encrypted_key");
            break;
        }
    }
    QJsonArray attachments;
    for (const Row& file : files) {
        // The key is removed from a copy, so the caller's row keeps it. MessageRenderer puts it
        // back from the decrypted payload when the echo is shown.
        QJsonObject object = file.value();
        object.remove(QStringLiteral("key"));
        attachments.append(object);
    }
    // The time is converted to UTC before formatting: 14:30:05.250 at +02:00 is stored as
    // 12:30:05Z.
    return QJsonObject{
        {QStringLiteral("id"), messageId},
        {QStringLiteral("sender_id"), userId},
        {QStringLiteral("ciphertext"), ciphertext},
        {QStringLiteral("nonce"), nonce},
        {QStringLiteral("encrypted_key"), encryptedKey},
        {QStringLiteral("sender_public_key"), senderPublicKey},
        {QStringLiteral("created_at"), sentAt.toUTC().toString(Qt::ISODate)},
        {QStringLiteral("attachments"), attachments},
    };
}

// --- Queue rows -----------------------------------------------------------------------------

QueueRow QueueRow::of(qint64 account, const QString& device, qint64 conversation,
                      const QString& key, const OutboxEntry& entry) {
    // The values are matched to the fields by position, here and in fromRow. Several share a type,
    // so reordering the struct's fields would swap them without a compile error.
    return QueueRow{account,
                    device,
                    conversation,
                    key,
                    entry.clientId(),
                    entry.confirmedMessageId(),
                    entry.lastErrorStatus()};
}

Row QueueRow::toRow() const {
    return Row(QJsonObject{
        {QStringLiteral("account"), account},
        {QStringLiteral("device"), device},
        {QStringLiteral("conversation"), conversation},
        {QStringLiteral("key"), key},
        {QStringLiteral("client_id"), clientId},
        {QStringLiteral("message_id"), messageId},
        {QStringLiteral("error_status"), errorStatus},
    });
}

QueueRow QueueRow::fromRow(const Row& row) {
    return QueueRow{row.integer(u"account"),      row.string(u"device"),
                    row.integer(u"conversation"), row.string(u"key"),
                    row.string(u"client_id"),     row.integer(u"message_id"),
                    row.integer(u"error_status")};
}

// --- Replay order ---------------------------------------------------------------------------

void ReplayDeferrals::defer(const QString& key) {
    // Numbers start at 1, which leaves 0 for keys never deferred. Deferring a key again gives it a
    // higher number and moves it to the end.
    m_order.insert(key, ++m_next);
}

void ReplayDeferrals::forget(const QString& key) {
    m_order.remove(key);
}

QList<ReplayDeferrals::Candidate> ReplayDeferrals::order(QList<Candidate> candidates) const {
    // The stable sort keeps the walk order among the entries that share 0. For A, B, C with A
    // deferred and then B, the result is C, A, B; deferring A once more gives C, B, A.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [this](const Candidate& a, const Candidate& b) {
                         return m_order.value(a.key, 0) < m_order.value(b.key, 0);
                     });
    return candidates;
}

} // namespace nerio
