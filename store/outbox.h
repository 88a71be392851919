#pragma once

#include "services/row.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

// The outgoing queue: sends are stored in their conversation's history document before they
// are posted, and replayed until the server confirms or refuses them.
namespace nerio {

// The key of a queued send: the device id, "-", and the lower-case hexadecimal SHA-256 of the
// UTF-8 plaintext (marker included). The same device sending the same plaintext meets the
// same key.
QString outboxKey(QStringView deviceId, QStringView plaintext);

// Whether `key` is an entry of the device `deviceId` (it starts with the id and "-").
bool isDeviceEntry(QStringView key, QStringView deviceId);

// The HTTP statuses with which the server refuses a queued send for good: 400, 403, 404, 410
// and 422. Any other failure leaves the entry pending.
bool isRefusal(qint64 status);

// The conversation of a history file name: "<decimal id>.encrypted" (an optional sign, then
// digits). Nothing for draft files and any other name.
std::optional<qint64> historyFileConversation(QStringView fileName);

// One queued send. Pending: the "messages_send" body itself, or {"payload": body, ...};
// confirmed: {"payload": body, "confirmed_message_id": id >= 1}; rejected: {"payload": body,
// "last_error_status": status >= 1} and not confirmed. The body is kept exactly as posted.
//
// A send also records the composer revision it was sent from ("draft_revision"); the state
// changes keep it, so pressing send again on the same composer state can be told from a new
// message with the same text.
class OutboxEntry {
public:
    enum class State { Pending, Confirmed, Rejected };

    // The entry a send stores before it posts `body`: {"payload": body, "draft_revision":
    // revision}, or the body itself when `draftRevision` is empty.
    static OutboxEntry pending(const QJsonObject& body, const QString& draftRevision);

    explicit OutboxEntry(QJsonObject stored)
        : m_stored(std::move(stored)) {}

    const QJsonObject& toJson() const noexcept { return m_stored; }

    // The body to post: "payload" when it is an object, else the entry itself.
    QJsonObject body() const;
    // The body's "client_message_id" ("" when absent).
    QString clientId() const;
    qint64 confirmedMessageId() const;
    qint64 lastErrorStatus() const;
    QString draftRevision() const;
    State state() const;

    // Whether the body holds what a local echo needs ("ciphertext" and "nonce" texts).
    bool hasSealedBody() const;

    // {"payload": body, "confirmed_message_id": messageId} (and the draft revision).
    OutboxEntry confirmed(qint64 messageId) const;
    // {"payload": body, "last_error_status": status} (and the draft revision).
    OutboxEntry rejected(qint64 status) const;
    // The entry without "last_error_status": pending again unless confirmed.
    OutboxEntry retried() const;

private:
    QJsonObject m_stored;
};

// What a send does with the entry already stored under its key.
enum class StoredSendAction {
    PostNew,         // no entry, or a confirmation of an earlier message: store and post anew
    PostStored,      // a pending or rejected entry: post its stored body again
    RecordConfirmed, // the same composer state was delivered by the queue: post nothing
};

// A confirmed entry counts as this send only when it was stored from the same composer
// revision (the send was pressed again after it failed and the queue delivered it); a
// confirmation from another revision is the record of an earlier message and is replaced.
StoredSendAction storedSendAction(const std::optional<OutboxEntry>& stored,
                                  QStringView draftRevision);

// The "outbox" of a history document, read value by value: a value that is not an object is
// skipped by every reader, and the others are read as usual. It keeps every stored value:
// inserting or removing one entry and saving the outbox again never drops the others, a
// malformed one included.
class Outbox {
public:
    Outbox() = default;
    explicit Outbox(const QJsonValue& stored);

    QJsonObject toJson() const { return m_stored; }

    // The keys of the entries (values that are objects) in stored order, optionally only
    // those of one device.
    QStringList keys() const;
    QStringList deviceKeys(QStringView deviceId) const;
    // The entry under `key`, or nothing (also when the value there is not an object).
    std::optional<OutboxEntry> entry(const QString& key) const;

    void insert(const QString& key, const OutboxEntry& entry);
    // False when there was no such key.
    bool remove(const QString& key);

private:
    QJsonObject m_stored;
};

// The copy of a sent message this device keeps in the history: the server's message id, the
// sender, the body's "ciphertext" and "nonce", the "encrypted_key" of this device's own key
// entry (recipient `userId`, device `deviceId`; "" when the body has none), this device's
// public key text, `sentAt` in ISO 8601 UTC with "Z" and whole seconds, and the sent file rows
// without their "key". Throws AppError when the body lacks "ciphertext" or "nonce".
QJsonObject localEchoRow(qint64 messageId, qint64 userId, QStringView deviceId,
                         const QJsonObject& body, const QString& senderPublicKey,
                         const QDateTime& sentAt, const QList<Row>& files);

// One entry of this device as the outgoing-queue panel lists it.
struct QueueRow {
    qint64 account = 0;
    QString device;
    qint64 conversation = 0;
    QString key;
    QString clientId;
    qint64 messageId = 0;   // "confirmed_message_id", 0 when not confirmed
    qint64 errorStatus = 0; // "last_error_status", 0 when not refused

    static QueueRow of(qint64 account, const QString& device, qint64 conversation,
                       const QString& key, const OutboxEntry& entry);

    // The row with exactly the keys "account", "device", "conversation", "key", "client_id",
    // "message_id" and "error_status", and back.
    Row toRow() const;
    static QueueRow fromRow(const Row& row);

    friend bool operator==(const QueueRow&, const QueueRow&) = default;
};

// Where a replay run stands with entries whose post failed with something other than a
// refusal. Such a failure ends the run; the next runs try that entry after every other one,
// so one entry the server keeps failing cannot hold back the rest of the queue. Kept in
// memory for the session.
class ReplayDeferrals {
public:
    // One entry of this device met by the walk of the history files.
    struct Candidate {
        qint64 conversation = 0;
        QString key;
        OutboxEntry entry = OutboxEntry(QJsonObject());
    };

    // `key` ended a run: it goes behind every other entry, the last deferred going last.
    void defer(const QString& key);
    // `key` was confirmed, refused or removed: back to its place.
    void forget(const QString& key);
    bool isDeferred(const QString& key) const { return m_order.contains(key); }

    // `candidates` in replay order: the entries never deferred in their walk order, then the
    // deferred ones from the longest ago deferred to the latest.
    QList<Candidate> order(QList<Candidate> candidates) const;

private:
    QHash<QString, quint64> m_order;
    quint64 m_next = 0;
};

} // namespace nerio
