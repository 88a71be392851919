/*
 * Builds the JSON description of a user from a database row and answers whether a user belongs to
 * a conversation. The column list and the row reader form a pair that other queries can share by
 * selecting the list from the users table under the alias u.
 */
#include "server/people.h"

#include "server/database.h"
#include "server/http.h"
#include "server/server_context.h"

namespace nerio::devserver {

People::People(Database& database, QString publicUrl)
    : m_database(database)
    , m_publicUrl(std::move(publicUrl)) {
}

QString People::columns() {
    // The order is fixed by person(), which reads by position; change both together.
    return QStringLiteral(
        "u.id, u.username, u.display_name, u.bio, u.avatar, u.public_key, u.last_seen_at");
}

QJsonObject People::person(const QSqlQuery& query, int first) const {
    // The offset lets a query put its own columns first: with first at 2, the id is read from
    // column 2 and the last visit from column 8.
    const qint64 lastSeen = query.value(first + 6).toLongLong();
    return {
        {QStringLiteral("id"), query.value(first).toLongLong()},
        {QStringLiteral("username"), query.value(first + 1).toString()},
        {QStringLiteral("display_name"), query.value(first + 2).toString()},
        {QStringLiteral("bio"), query.value(first + 3).toString()},
        {QStringLiteral("avatar_url"), avatarUrl(query.value(first + 4).toString())},
        {QStringLiteral("public_key"), query.value(first + 5).toString()},
        {QStringLiteral("is_online"), lastSeen > 0 && nowSeconds() - lastSeen <= onlineWindow},
        {QStringLiteral("last_seen_at"), lastSeen},
    };
}

QJsonObject People::user(qint64 userId) {
    QSqlQuery query = m_database.run(
        QStringLiteral("SELECT %1 FROM users u WHERE u.id = ?").arg(columns()), {userId});
    if (!query.next())
        throw HttpError(404, QStringLiteral("User not found"));
    return person(query);
}

QString People::avatarUrl(const QString& avatarName) const {
    if (avatarName.isEmpty())
        return {};
    return m_publicUrl + QStringLiteral("/avatars/") + avatarName;
}

bool People::isMember(qint64 conversationId, qint64 userId) {
    return m_database
        .value(QStringLiteral("SELECT 1 FROM members WHERE conversation_id = ? AND user_id = ?"),
               {conversationId, userId})
        .isValid();
}

void People::requireMember(qint64 conversationId, qint64 userId) {
    // Gives the same 404 for a conversation that does not exist and for one the user is not in.
    if (!isMember(conversationId, userId))
        throw HttpError(404, QStringLiteral("Conversation not found"));
}

} // namespace nerio::devserver
