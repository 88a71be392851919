/*
 * Registers the HTTP handlers that list, send, mark as read and delete the messages of a
 * conversation. Each handler first resolves the session, then checks its input and the caller's
 * membership, and only then changes the database; a refused request leaves through an HttpError
 * with its status. Message content is opaque here: sending checks the encoding and size of the
 * ciphertext and stores it with one wrapped key per recipient device, and listing hands back the
 * key that fits the asking device. Sending and deleting write several tables, so each groups its
 * writes in one transaction.
 */
#include "server/message_endpoints.h"

#include "server/database.h"
#include "server/file_storage.h"
#include "server/http.h"
#include "server/people.h"
#include "server/routes.h"
#include "server/sessions.h"

#include <QJsonArray>
#include <QSet>

#include <limits>

namespace nerio::devserver {

namespace {

using Method = QHttpServerRequest::Method;

// Limits the base64 text, not the decoded bytes: 1,048,576 characters decode to at most 786,432
// bytes.
constexpr qsizetype maxCiphertext = 1024 * 1024;
constexpr qsizetype maxClientMessageId = 100;
constexpr qsizetype maxDeviceUid = 128;
constexpr qsizetype maxWrappedKey = 512;
constexpr qsizetype maxKeys = 1000;
constexpr qsizetype maxAttachments = 20;
// The most deletions one list reply carries. A client with more to catch up on asks again with the
// returned cursor.
constexpr int deletionLimit = 1000;

// Decodes strictly: a malformed character or wrong padding gives nothing instead of being skipped.
// Empty text decodes to an empty array, so callers must check the size as well.
std::optional<QByteArray> base64(const QString& text) {
    const auto decoded =
        QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

// A page cursor: a message id from 0 up to one below the largest, so that the page
// arithmetic can step one past it either way.
qint64 cursorValue(const Query& query, const QString& key) {
    const qint64 id = query.integer(key);
    // The largest value is refused because the list handler computes afterId + 1, which would
    // overflow. Zero is allowed, and beforeId - 1 is then -1, still below any accepted cursor.
    if (id < 0 || id == std::numeric_limits<qint64>::max())
        throw HttpError(400, QStringLiteral("\"%1\" is out of range").arg(key));
    return id;
}

// One checked entry of the "keys" list, held until the whole request has passed and the message
// row has an id to attach it to.
struct KeyEntry {
    qint64 recipient;
    QString device;
    QString wrapped;
};

} // namespace

void MessageEndpoints::addRoutes(Routes& routes) {
    // The handlers capture these references and run after this method has returned, so the objects
    // in the context must outlive the registered routes.
    Database& db = m_context.database;
    Sessions& sessions = m_context.sessions;
    People& people = m_context.people;

    // Reads one page of messages plus the deletions since the client's cursor. The two are
    // independent: the deletion part is filled whichever way the messages are paged, even when the
    // page is empty.
    routes.add(QStringLiteral("/api/messages_list.php"), Method::Get, [&](const auto& request) {
        const Session session = sessions.require(request);
        const Query query(request);
        const qint64 conversation = query.integer(QStringLiteral("conversation_id"));
        const qint64 limit = query.integer(QStringLiteral("limit"), pageLimit);
        const qint64 deletionCursor = query.integer(QStringLiteral("deletion_cursor"), 0);
        const bool before = query.has(QStringLiteral("before_id"));
        const bool after = query.has(QStringLiteral("after_id"));
        if (before && after)
            throw HttpError(400, QStringLiteral("Ask for \"before_id\" or \"after_id\", not both"));
        if (limit < 1 || limit > pageLimit)
            throw HttpError(400, QStringLiteral("\"limit\" lies between 1 and %1").arg(pageLimit));
        const qint64 beforeId = before ? cursorValue(query, QStringLiteral("before_id")) : 0;
        const qint64 afterId = after ? cursorValue(query, QStringLiteral("after_id")) : 0;
        // Comes before any query on the conversation, so an outsider learns nothing about its
        // messages or deletions.
        people.requireMember(conversation, session.userId);

        QString condition = QStringLiteral("x.conversation_id = ? AND x.deleted = 0");
        // The order must match the question marks in the statement: the two key joins come before
        // the WHERE clause, so user, device and user again precede the conversation. The cursor
        // and the limit are appended after them.
        QVariantList values{session.userId, session.deviceUid, session.userId, conversation};
        // Without a cursor or with "before_id" the rows nearest the upper end are wanted, so the
        // query runs downward and LIMIT cuts off the older ones. For ids 1 to 5 and a limit of 2
        // it yields 5 and 4; ascending order would yield 1 and 2.
        QString order = QStringLiteral("DESC");
        if (before) {
            condition += QStringLiteral(" AND x.id < ?");
            values.append(beforeId);
        } else if (after) {
            // Going forward, the rows just above the cursor are wanted. With ids 1 to 5, a cursor
            // of 2 and a limit of 2, ascending order gives 3 and 4; descending order would give 5
            // and 4 and leave a gap at 3.
            condition += QStringLiteral(" AND x.id > ?");
            values.append(afterId);
            order = QStringLiteral("ASC");
        }
        values.append(limit);
        // The wrapped key for the asking device, else the account's member-level ("legacy") one.
        QSqlQuery rows = db.run(
            QStringLiteral("SELECT x.id, x.sender_id, x.created_at, x.ciphertext, x.nonce, "
                           "  COALESCE(k.encrypted_key, l.encrypted_key, ''), "
                           "  x.sender_public_key, x.sender_device_uid "
                           "FROM messages x "
                           "LEFT JOIN message_keys k ON k.message_id = x.id "
                           "  AND k.recipient_id = ? AND k.device_uid = ? AND k.device_uid <> '' "
                           "LEFT JOIN message_keys l ON l.message_id = x.id "
                           "  AND l.recipient_id = ? AND l.device_uid = 'legacy' "
                           "WHERE %1 ORDER BY x.id %2 LIMIT ?")
                .arg(condition, order),
            values);
        // Collected in a list first because the rows may still have to be reversed and the ids at
        // both ends are needed below.
        QList<QJsonObject> page;
        while (rows.next()) {
            const qint64 id = rows.value(0).toLongLong();
            QJsonArray attachments;
            // The position column restores the order in which the sender listed the attachments.
            QSqlQuery files =
                db.run(QStringLiteral("SELECT %1 FROM files f JOIN message_files mf ON mf.file_id "
                                      "= f.id WHERE mf.message_id = ? ORDER BY mf.position")
                           .arg(FileStorage::columns()),
                       {id});
            while (files.next())
                attachments.append(FileStorage::row(files));
            page.append(QJsonObject{
                {QStringLiteral("id"), id},
                {QStringLiteral("conversation_id"), conversation},
                {QStringLiteral("sender_id"), rows.value(1).toLongLong()},
                {QStringLiteral("created_at"), dateText(rows.value(2).toLongLong())},
                {QStringLiteral("ciphertext"), rows.value(3).toString()},
                {QStringLiteral("nonce"), rows.value(4).toString()},
                {QStringLiteral("encrypted_key"), rows.value(5).toString()},
                {QStringLiteral("sender_public_key"), rows.value(6).toString()},
                {QStringLiteral("sender_device_uid"), rows.value(7).toString()},
                {QStringLiteral("attachments"), attachments},
            });
        }
        // Pages leave in ascending id order in either direction. The code below relies on it when
        // it takes the first row as the lowest id and the last as the highest.
        if (order == QLatin1String("DESC"))
            std::reverse(page.begin(), page.end());

        constexpr qint64 top = std::numeric_limits<qint64>::max();
        // Bounds for an empty page, chosen so that the message at the cursor itself counts as
        // lying outside it. With "after_id" 10, lowest is 11 and highest is 10, so message 10
        // counts as earlier; with "before_id" 10, lowest is 10 and highest is 9, so message 10
        // counts as later. Without a cursor both stay at the top value.
        qint64 lowest = before ? beforeId : (after ? afterId + 1 : top);
        qint64 highest = before ? beforeId - 1 : (after ? afterId : top);
        // A page with rows replaces the bounds by its own first and last id. Rows 4 and 5 then
        // lead to the questions "is there an id below 4" and "is there an id above 5".
        if (!page.isEmpty()) {
            lowest = page.first().value(QStringLiteral("id")).toInteger();
            highest = page.last().value(QStringLiteral("id")).toInteger();
        }
        // The comparison is pasted into the SQL text, so it must be one of the fixed operators
        // below and never come from the request; the ids are bound as values.
        const auto exists = [&](const QString& comparison, qint64 id) {
            return db
                .value(QStringLiteral("SELECT 1 FROM messages WHERE conversation_id = ? AND "
                                      "deleted = 0 AND id %1 ? LIMIT 1")
                           .arg(comparison),
                       {conversation, id})
                .isValid();
        };
        const bool moreBefore = exists(QStringLiteral("<"), lowest);
        // The top value means an empty page without a cursor, where nothing can follow, so the
        // query is skipped.
        const bool moreAfter = highest != top && exists(QStringLiteral(">"), highest);
        // An empty page keeps the client's forward cursor, so it can poll again from the same
        // place. An empty page without "after_id" gives 0.
        const qint64 newest = page.isEmpty() ? afterId : highest;

        QJsonArray deleted;
        // Starts at the client's own cursor, so a reply without deletions hands the same value
        // back and the client does not lose its place.
        qint64 cursor = deletionCursor;
        QSqlQuery deletions = db.run(
            QStringLiteral("SELECT id, message_id FROM deletions WHERE conversation_id = ? AND "
                           "id > ? ORDER BY id LIMIT ?"),
            {conversation, deletionCursor, deletionLimit});
        while (deletions.next()) {
            // Two different ids are in play: the cursor follows the id of the deletion event,
            // while the client is told the id of the deleted message. Ordering by event id makes
            // the last row read the right cursor even when the limit cuts the list short.
            cursor = deletions.value(0).toLongLong();
            deleted.append(QJsonObject{{QStringLiteral("id"), deletions.value(1).toLongLong()}});
        }

        QJsonArray messages;
        for (const QJsonObject& row : std::as_const(page))
            messages.append(row);
        return okReply({
            {QStringLiteral("messages"), messages},
            {QStringLiteral("deleted_messages"), deleted},
            {QStringLiteral("deletion_cursor"), cursor},
            {QStringLiteral("newest_id"), newest},
            {QStringLiteral("has_more_before"), moreBefore},
            {QStringLiteral("has_more_after"), moreAfter},
        });
    });

    // Stores one message. All checks run before the first write, and a repeated request is
    // answered before its content is looked at.
    routes.add(QStringLiteral("/api/messages_send.php"), Method::Post, [&](const auto& request) {
        const Session session = sessions.require(request);
        // The message row records the sending device and its public key, so a session without a
        // device cannot send.
        if (session.deviceUid.isEmpty())
            throw HttpError(403, QStringLiteral("Register this device before sending messages"));
        const JsonBody body = JsonBody::parse(request.body());
        const qint64 conversation = body.integer(QStringLiteral("conversation_id"));
        const QString clientId = body.text(QStringLiteral("client_message_id"), maxClientMessageId);
        if (clientId.isEmpty())
            throw HttpError(400, QStringLiteral("\"client_message_id\" must not be empty"));
        people.requireMember(conversation, session.userId);

        // The same client message id from the same sender is the same message.
        QSqlQuery earlier = db.run(
            QStringLiteral("SELECT id, conversation_id FROM messages WHERE sender_id = ? AND "
                           "client_message_id = ?"),
            {session.userId, clientId});
        if (earlier.next()) {
            // The lookup covers all conversations of the sender, so reusing an id elsewhere is a
            // conflict, not a second message.
            if (earlier.value(1).toLongLong() != conversation)
                throw HttpError(409, QStringLiteral("This message id belongs to another "
                                                    "conversation"));
            // The rest of the body is not read, so a retry with different content leaves the
            // stored message as it was. This reply carries the id without "created_at".
            return okReply({{QStringLiteral("message_id"), earlier.value(0).toLongLong()}});
        }

        const QString ciphertext = body.text(QStringLiteral("ciphertext"), maxCiphertext);
        const QString nonce = body.text(QStringLiteral("nonce"), 64);
        // Decoded only for the checks; the rows below store the base64 text as the client sent it.
        const std::optional<QByteArray> sealed = base64(ciphertext);
        if (!sealed || sealed->size() < 16)
            throw HttpError(400, QStringLiteral("\"ciphertext\" is not a sealed message"));
        const std::optional<QByteArray> nonceBytes = base64(nonce);
        if (!nonceBytes || nonceBytes->size() != 12)
            throw HttpError(400, QStringLiteral("\"nonce\" is not a 12-byte nonce"));

        // Loaded once, so that up to 1000 keys can be checked against the members without a query
        // for each.
        QSet<qint64> members;
        QSqlQuery memberQuery =
            db.run(QStringLiteral("SELECT user_id FROM members WHERE conversation_id = ?"),
                   {conversation});
        while (memberQuery.next())
            members.insert(memberQuery.value(0).toLongLong());

        const QJsonArray keyList = body.list(QStringLiteral("keys"));
        if (keyList.isEmpty())
            throw HttpError(400, QStringLiteral("The message carries no keys"));
        if (keyList.size() > maxKeys)
            throw HttpError(400, QStringLiteral("Too many keys"));
        QList<KeyEntry> keys;
        QSet<QString> seen;
        for (const QJsonValue& value : keyList) {
            if (!value.isObject())
                throw HttpError(400, QStringLiteral("Every key is an object"));
            const QJsonObject entry = value.toObject();
            KeyEntry key{
                integerValue(entry.value(QStringLiteral("recipient_id")),
                             QStringLiteral("recipient_id")),
                textValue(entry.value(QStringLiteral("device_uid")), QStringLiteral("device_uid"),
                          maxDeviceUid),
                textValue(entry.value(QStringLiteral("encrypted_key")),
                          QStringLiteral("encrypted_key"), maxWrappedKey),
            };
            // Each key must belong to a current member, but the reverse is not checked: a member
            // for whom no key was sent is not reported.
            if (!members.contains(key.recipient))
                throw HttpError(400, QStringLiteral("A key names someone outside the "
                                                    "conversation"));
            if (key.device.isEmpty() || key.wrapped.isEmpty())
                throw HttpError(400, QStringLiteral("A key lacks its device or its value"));
            // The number holds no slash, so the first slash always ends the recipient and two
            // different pairs cannot give the same text: recipient 7 with device "a/b" becomes
            // "7/a/b". One key per device also keeps the joins in the list handler from returning
            // a message twice.
            const QString identity = QString::number(key.recipient) + QLatin1Char('/') + key.device;
            if (seen.contains(identity))
                throw HttpError(400, QStringLiteral("Two keys for the same device"));
            seen.insert(identity);
            keys.append(key);
        }

        const QJsonArray attachmentList = body.list(QStringLiteral("attachments"));
        if (attachmentList.size() > maxAttachments)
            throw HttpError(400, QStringLiteral("Too many attachments"));
        QList<qint64> attachments;
        for (const QJsonValue& value : attachmentList) {
            const qint64 id = integerValue(value, QStringLiteral("attachments"));
            // A file can be attached only by its uploader and only in the conversation it was
            // uploaded to. Foreign, missing and repeated ids get the same answer.
            const bool own = db.value(QStringLiteral("SELECT 1 FROM files WHERE id = ? AND "
                                                     "conversation_id = ? AND uploader_id = ?"),
                                      {id, conversation, session.userId})
                                 .isValid();
            if (!own || attachments.contains(id))
                throw HttpError(400, QStringLiteral("Unknown attachment"));
            attachments.append(id);
        }

        // The key comes from the device table, not from the request, and is copied into the
        // message row, so a later change to the device leaves messages already sent as they are.
        const QVariant senderKey = db.value(
            QStringLiteral("SELECT public_key FROM devices WHERE user_id = ? AND device_uid = ? "
                           "AND status = 'active'"),
            {session.userId, session.deviceUid});
        // A session can name a device that is no longer active; it is refused like a session
        // without one.
        if (!senderKey.isValid())
            throw HttpError(403, QStringLiteral("Register this device before sending messages"));

        // Taken once, so the stored time and the one in the reply are the same.
        const qint64 now = nowSeconds();
        // The message, its keys, its attachments and the read mark belong together; a message
        // visible without its keys could not be opened by its recipients.
        Database::Transaction transaction(db);
        const qint64 id = db.insert(
            QStringLiteral("INSERT INTO messages (conversation_id, sender_id, sender_device_uid, "
                           "sender_public_key, client_message_id, ciphertext, nonce, created_at) "
                           "VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
            {conversation, session.userId, session.deviceUid, senderKey, clientId, ciphertext,
             nonce, now});
        for (const KeyEntry& key : std::as_const(keys)) {
            db.run(QStringLiteral("INSERT INTO message_keys (message_id, recipient_id, "
                                  "device_uid, encrypted_key) VALUES (?, ?, ?, ?)"),
                   {id, key.recipient, key.device, key.wrapped});
        }
        // The index becomes the position by which the list handler sorts.
        for (qsizetype i = 0; i < attachments.size(); ++i) {
            db.run(QStringLiteral("INSERT INTO message_files (message_id, file_id, position) "
                                  "VALUES (?, ?, ?)"),
                   {id, attachments[i], i});
        }
        // The sender has read what they sent.
        db.run(QStringLiteral("UPDATE members SET last_read_message_id = ? WHERE "
                              "conversation_id = ? AND user_id = ?"),
               {id, conversation, session.userId});
        transaction.commit();
        return okReply(
            {{QStringLiteral("message_id"), id}, {QStringLiteral("created_at"), dateText(now)}});
    });

    // Moves the caller's read mark forward in one conversation.
    routes.add(QStringLiteral("/api/messages_receipt.php"), Method::Post, [&](const auto& request) {
        const Session session = sessions.require(request);
        const JsonBody body = JsonBody::parse(request.body());
        const qint64 conversation = body.integer(QStringLiteral("conversation_id"));
        if (body.text(QStringLiteral("kind"), 20) != QLatin1String("read"))
            throw HttpError(400, QStringLiteral("\"kind\" must be \"read\""));
        const qint64 lastRead = body.integer(QStringLiteral("last_read_message_id"));
        people.requireMember(conversation, session.userId);
        // Deleted messages count too, since their rows remain. A conversation without messages
        // gives 0.
        const qint64 newest =
            db.value(QStringLiteral("SELECT COALESCE(MAX(id), 0) FROM messages WHERE "
                                    "conversation_id = ?"),
                     {conversation})
                .toLongLong();
        // The mark can neither pass the newest message nor move back. With the mark at 40 and the
        // newest message 50, a request for 70 stores 50 and a request for 30 leaves 40, so
        // receipts arriving out of order do no harm.
        db.run(QStringLiteral("UPDATE members SET last_read_message_id = "
                              "MAX(last_read_message_id, ?) WHERE conversation_id = ? AND "
                              "user_id = ?"),
               {std::min(lastRead, newest), conversation, session.userId});
        return okReply();
    });

    // Deletes one of the caller's own messages for the whole conversation and records an event
    // that other clients pick up through their deletion cursor.
    routes.add(QStringLiteral("/api/messages_delete.php"), Method::Post, [&](const auto& request) {
        const Session session = sessions.require(request);
        const JsonBody body = JsonBody::parse(request.body());
        const qint64 id = body.integer(QStringLiteral("message_id"));
        QSqlQuery message = db.run(
            QStringLiteral("SELECT conversation_id, sender_id FROM messages WHERE id = ? AND "
                           "deleted = 0"),
            {id});
        // A missing message, one already deleted and one in a conversation the caller is not in
        // all give the same 404, so the reply does not reveal which it is. Only a member gets as
        // far as the 403 below.
        if (!message.next() || !people.isMember(message.value(0).toLongLong(), session.userId))
            throw HttpError(404, QStringLiteral("Message not found"));
        if (message.value(1).toLongLong() != session.userId)
            throw HttpError(403, QStringLiteral("You can only delete your own messages"));
        const qint64 conversation = message.value(0).toLongLong();

        // The tombstone and its event must appear together: without the event, clients holding a
        // copy of the message would not hear of the deletion.
        Database::Transaction transaction(db);
        // The row stays as a tombstone so that a repeated send of the same client message id
        // still finds it; its content and keys go.
        db.run(QStringLiteral("UPDATE messages SET deleted = 1, ciphertext = '', nonce = '' "
                              "WHERE id = ?"),
               {id});
        db.run(QStringLiteral("DELETE FROM message_keys WHERE message_id = ?"), {id});
        // Removes only the links to the message; the rows in the files table are not touched here.
        db.run(QStringLiteral("DELETE FROM message_files WHERE message_id = ?"), {id});
        // The event gets a fresh id of its own, so deleting an old message still lands after the
        // cursors clients already hold.
        db.insert(QStringLiteral("INSERT INTO deletions (conversation_id, message_id, deleted_at) "
                                 "VALUES (?, ?, ?)"),
                  {conversation, id, nowSeconds()});
        transaction.commit();
        return okReply();
    });
}

} // namespace nerio::devserver
