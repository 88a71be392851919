/*
 * Answers the requests that list a user's conversations, create one and show the members of one.
 * Each handler first gets the caller's session, then checks what was asked, then reads or writes
 * the database, and reports a bad request by throwing an HttpError. Creation gives every direct
 * conversation a key made from its two members, which lets a repeated request find the
 * conversation that is already there. The list relies on direct conversations having no title of
 * their own and fills in the other member's name and picture instead.
 */
#include "server/conversation_endpoints.h"

#include "server/database.h"
#include "server/http.h"
#include "server/people.h"
#include "server/routes.h"
#include "server/sessions.h"

#include <QHash>
#include <QJsonArray>

namespace nerio::devserver {

namespace {

using Method = QHttpServerRequest::Method;

constexpr qsizetype maxTitle = 100;
// Counts the ids as sent, before repeats and the caller's own id are taken out. The caller is
// added afterwards, so a group can have 101 members.
constexpr qsizetype maxMembers = 100;

// The smaller id goes first, so both people arrive at the same key whoever starts: 12 writing to 5
// and 5 writing to 12 both give "5:12". The direct_key column is UNIQUE, so a pair can't have two
// direct conversations.
QString directKey(qint64 first, qint64 second) {
    return QStringLiteral("%1:%2").arg(std::min(first, second)).arg(std::max(first, second));
}

} // namespace

void ConversationEndpoints::addRoutes(Routes& routes) {
    // The handlers keep using these objects after this method returns, so the objects must live as
    // long as the routes can be called.
    Database& db = m_context.database;
    Sessions& sessions = m_context.sessions;
    People& people = m_context.people;

    routes.add(
        QStringLiteral("/api/conversations_list.php"), Method::Get, [&](const auto& request) {
            const Session session = sessions.require(request);
            // The first bound id leaves the caller's own messages out of the unread count, the
            // second picks the caller's conversations. With last_read_message_id at 40, undeleted
            // messages 39, 41 and 42 from others count as 2 unread. The columns are read by
            // position below, so a change to their order must be made in both places.
            QSqlQuery query = db.run(
                QStringLiteral(
                    "SELECT c.id, c.type, c.title, c.avatar, c.created_at, "
                    "  (SELECT MAX(x.id) FROM messages x WHERE x.conversation_id = c.id "
                    "     AND x.deleted = 0), "
                    "  (SELECT MAX(x.created_at) FROM messages x WHERE x.conversation_id = c.id "
                    "     AND x.deleted = 0), "
                    "  (SELECT COUNT(*) FROM messages x WHERE x.conversation_id = c.id "
                    "     AND x.deleted = 0 AND x.id > m.last_read_message_id AND x.sender_id <> "
                    "?) "
                    "FROM conversations c JOIN members m ON m.conversation_id = c.id "
                    "WHERE m.user_id = ? "
                    "ORDER BY COALESCE((SELECT MAX(x.created_at) FROM messages x "
                    "  WHERE x.conversation_id = c.id AND x.deleted = 0), c.created_at) DESC, "
                    "  c.id DESC"),
                {session.userId, session.userId});
            QJsonArray conversations;
            while (query.next()) {
                const qint64 id = query.value(0).toLongLong();
                const QString type = query.value(1).toString();
                // A conversation without undeleted messages has NULL here and falls back to its
                // creation time. The ORDER BY uses the same rule, so the dates sent out agree with
                // the order of the rows.
                const qint64 lastAt = query.value(6).isNull() ? query.value(4).toLongLong()
                                                              : query.value(6).toLongLong();
                // For a conversation without undeleted messages the NULL id of the last message
                // turns into 0.
                QJsonObject row{
                    {QStringLiteral("id"), id},
                    {QStringLiteral("type"), type},
                    {QStringLiteral("title"), query.value(2).toString()},
                    {QStringLiteral("avatar_url"), people.avatarUrl(query.value(3).toString())},
                    {QStringLiteral("unread_count"), query.value(7).toLongLong()},
                    {QStringLiteral("last_message_id"), query.value(5).toLongLong()},
                    {QStringLiteral("updated_at"), dateText(lastAt)},
                    {QStringLiteral("created_at"), dateText(query.value(4).toLongLong())},
                };
                // A direct conversation is stored with an empty title, and what to show depends on
                // who asks: each of the two sees the other. This takes one more query for each
                // direct conversation in the list.
                if (type == QLatin1String("direct")) {
                    QSqlQuery peer = db.run(
                        QStringLiteral("SELECT %1 FROM users u JOIN members m ON m.user_id = u.id "
                                       "WHERE m.conversation_id = ? AND u.id <> ? LIMIT 1")
                            .arg(People::columns()),
                        {id, session.userId});
                    // When the other account has been deleted, its members row went with it by
                    // cascade. The row then keeps the stored title and avatar and has no peer
                    // fields.
                    if (peer.next()) {
                        const QJsonObject person = people.person(peer);
                        row.insert(QStringLiteral("peer_id"), person.value(QStringLiteral("id")));
                        // Inserting under a key that is already there replaces its value, so the
                        // stored title gives way to the peer's name, as the avatar does below.
                        row.insert(QStringLiteral("title"),
                                   person.value(QStringLiteral("display_name")));
                        row.insert(QStringLiteral("peer_username"),
                                   person.value(QStringLiteral("username")));
                        row.insert(QStringLiteral("avatar_url"),
                                   person.value(QStringLiteral("avatar_url")));
                        row.insert(QStringLiteral("is_online"),
                                   person.value(QStringLiteral("is_online")));
                    }
                }
                conversations.append(row);
            }
            return okReply({{QStringLiteral("conversations"), conversations}});
        });

    routes.add(
        QStringLiteral("/api/conversations_create.php"), Method::Post, [&](const auto& request) {
            const Session session = sessions.require(request);
            const JsonBody body = JsonBody::parse(request.body());
            const QString type = body.text(QStringLiteral("type"), 10);
            if (type != QLatin1String("direct") && type != QLatin1String("group"))
                throw HttpError(400, QStringLiteral("\"type\" must be \"direct\" or \"group\""));
            const QString title = body.text(QStringLiteral("title"), maxTitle).trimmed();
            const QJsonArray ids = body.list(QStringLiteral("member_ids"));
            if (ids.size() > maxMembers)
                throw HttpError(400, QStringLiteral("Too many members"));
            // Repeats and the caller's own id are dropped rather than refused: user 3 sending [7,
            // 7, 3] leaves just 7. Without this the inserts into members would break its primary
            // key of conversation and user.
            QList<qint64> others;
            for (const QJsonValue& value : ids) {
                const qint64 id = integerValue(value, QStringLiteral("member_ids"));
                if (id != session.userId && !others.contains(id))
                    others.append(id);
            }
            // Each id is checked up front so that an unknown one gets a 404; otherwise it would
            // fail only at the foreign key of members, as a database error.
            for (const qint64 id : std::as_const(others)) {
                if (!db.value(QStringLiteral("SELECT 1 FROM users WHERE id = ?"), {id}).isValid())
                    throw HttpError(404, QStringLiteral("User not found"));
            }
            if (others.isEmpty())
                throw HttpError(400, QStringLiteral("Choose someone to talk to"));
            // Counted after the clean-up above, so a direct request for [7, 7] passes and one for
            // [7, 8] does not.
            if (type == QLatin1String("direct") && others.size() != 1)
                throw HttpError(
                    400, QStringLiteral("A direct conversation has exactly one other member"));

            const qint64 now = nowSeconds();
            // The conversation and its members are stored together or not at all: an exception
            // from one of the inserts rolls back those before it.
            Database::Transaction transaction(db);
            // Stays an invalid QVariant for a group, which is bound as NULL. SQLite lets a UNIQUE
            // column hold many NULLs, so groups don't clash with each other.
            QVariant key;
            if (type == QLatin1String("direct")) {
                key = directKey(session.userId, others.first());
                const QVariant existing = db.value(
                    QStringLiteral("SELECT id FROM conversations WHERE direct_key = ?"), {key});
                // Asking again for a direct conversation returns the one there is. Leaving here
                // rolls the transaction back, which loses nothing, as nothing has been written
                // yet.
                if (existing.isValid())
                    return okReply({{QStringLiteral("conversation_id"), existing.toLongLong()}});
            }
            const qint64 id = db.insert(
                QStringLiteral("INSERT INTO conversations (type, title, direct_key, created_by, "
                               "created_at) VALUES (?, ?, ?, ?, ?)"),
                {type, type == QLatin1String("group") ? title : QString(), key, session.userId,
                 now});
            // The creator was kept out of the list for the checks above and joins as a member
            // here; without a members row the conversation would be missing from the creator's own
            // list.
            others.prepend(session.userId);
            for (const qint64 member : std::as_const(others)) {
                db.run(QStringLiteral("INSERT INTO members (conversation_id, user_id, joined_at) "
                                      "VALUES (?, ?, ?)"),
                       {id, member, now});
            }
            transaction.commit();
            return okReply({{QStringLiteral("conversation_id"), id}});
        });

    routes.add(
        QStringLiteral("/api/conversation_members.php"), Method::Get, [&](const auto& request) {
            const Session session = sessions.require(request);
            const qint64 conversation = Query(request).integer(QStringLiteral("conversation_id"));
            // Has to come before the queries below, which give out members and their device keys
            // without looking at who asks.
            people.requireMember(conversation, session.userId);

            // Devices are gathered by user in one query first, so that the loop over the members
            // needs no query of its own for each.
            QHash<qint64, QJsonArray> devices;
            QSqlQuery keys =
                db.run(QStringLiteral(
                           "SELECT d.user_id, d.device_uid, d.public_key, d.label FROM devices d "
                           "JOIN members m ON m.user_id = d.user_id "
                           "WHERE m.conversation_id = ? AND d.status = 'active' ORDER BY d.id"),
                       {conversation});
            while (keys.next()) {
                devices[keys.value(0).toLongLong()].append(
                    QJsonObject{{QStringLiteral("device_uid"), keys.value(1).toString()},
                                {QStringLiteral("public_key"), keys.value(2).toString()},
                                {QStringLiteral("label"), keys.value(3).toString()}});
            }

            QSqlQuery query =
                db.run(QStringLiteral("SELECT %1 FROM users u JOIN members m ON m.user_id = u.id "
                                      "WHERE m.conversation_id = ? ORDER BY m.joined_at, u.id")
                           .arg(People::columns()),
                       {conversation});
            QJsonArray members;
            while (query.next()) {
                QJsonObject member = people.person(query);
                const qint64 id = member.value(QStringLiteral("id")).toInteger();
                // A member without an active device is not in the hash, and value() then gives an
                // empty array, so the "devices" field is there for everyone.
                member.insert(QStringLiteral("devices"), devices.value(id));
                members.append(member);
            }
            return okReply({{QStringLiteral("members"), members}});
        });
}

} // namespace nerio::devserver
