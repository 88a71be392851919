#pragma once

#include "message_rows.h"
#include "outbox.h"
#include "services/row.h"
#include "services/sender_keys.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>

#include <map>
#include <optional>

namespace nerio {

// What one merge changed among the stored messages, in ascending id order.
struct MessageChanges {
    QList<qint64> updated; // ids whose row was added or replaced
    QList<qint64> removed; // ids that were stored and are gone

    bool isEmpty() const { return updated.isEmpty() && removed.isEmpty(); }
};

// The stored record of one conversation (one JSON object, sealed by HistoryStore):
//   "members"          the member rows of the last "conversation_members" reply
//   "messages"         message rows, ascending by "id", at most one per id
//   "deletion_cursor"  the highest deletion cursor the server reported
//   "server_cursor"    the highest "newest_id" of an ordinary (not older) load
//   "outbox"           outgoing-queue entries by OutboxKey
//   "sender_keys"      every key a member list of the conversation registered, per member
// Keys it does not know are kept, and a key nobody changed is written back exactly as read;
// so every writer may load the whole document, change its own part and save it whole.
// A missing or mistyped value reads as empty or 0, as Row reads it.
class HistoryDocument {
public:
    HistoryDocument() = default;
    explicit HistoryDocument(QJsonObject stored);

    // The object to save.
    QJsonObject toJson() const;

    QList<Row> members() const;
    // Replaces the member rows; the keys of the rows it replaces and of the new ones are
    // remembered.
    void setMembers(const QList<Row>& members);
    // The keys any member list stored here registered, the current one included.
    RememberedSenderKeys rememberedKeys() const;

    // The rows in ascending id order. Stored rows with the same id collapse to the later one,
    // and rows without a readable id all count as id 0. Copies of a document share its rows:
    // copying one, and asking each copy for this list, costs next to nothing.
    QList<Row> messages() const;
    qsizetype messageCount() const noexcept { return m_messages.size(); }
    // The same rows without making a list of them.
    const MessageRows& rows() const noexcept { return m_messages; }
    std::optional<Row> message(qint64 id) const;
    std::optional<qint64> oldestMessageId() const;
    std::optional<qint64> newestMessageId() const;

    // Every row of `rows` replaces or adds the row with its id (a later row of the same id
    // wins), then every id of `deleted` is removed (also one that `rows` just brought).
    MessageChanges merge(const QList<Row>& rows, const QList<qint64>& deleted);

    // Puts `row` in place of any stored row with its id (a local echo after a send).
    void putMessage(const Row& row);
    // Removes the row with `id`; false when there was none.
    bool removeMessage(qint64 id);

    // The cursors only grow: raising to a smaller value keeps the stored one. Both are written
    // as JSON integers; a decimal text also reads.
    qint64 deletionCursor() const;
    void raiseDeletionCursor(qint64 cursor);
    qint64 serverCursor() const;
    void raiseServerCursor(qint64 cursor);

    Outbox outbox() const;
    // An empty outbox is kept as an empty object.
    void setOutbox(const Outbox& outbox);

    // A stored document's JSON text cut into pieces that parse on their own, so that a long
    // history is read on several threads: the document with an empty "messages" list, and the
    // list's elements in consecutive runs, each run as a JSON array.
    struct Pieces {
        QByteArray rest;
        QList<QByteArray> messages;
    };
    // At most `count` runs of about equal length. Nothing unless the text is one JSON object
    // with exactly one "messages" key, a list, and every key of the object spelled without
    // escapes (as this program writes it); the text is then to be read whole.
    static std::optional<Pieces> cut(QByteArrayView json, qsizetype count);
    // The document `rest` with the elements of `messages` as its "messages", in order: the same
    // document as the whole text parsed at once.
    static HistoryDocument joined(QJsonObject rest, const QList<QJsonArray>& messages);
    // The same when the elements are objects in strictly ascending id order, given as `rows`
    // by id (what saving the rows writes back is then exactly the list as read).
    static HistoryDocument joined(QJsonObject rest, std::map<qint64, Row> rows);

private:
    QJsonObject m_stored;
    MessageRows m_messages;
    bool m_messagesChanged = false;
};

} // namespace nerio
