#pragma once

#include <QJsonObject>
#include <QSqlQuery>
#include <QString>

namespace nerio::devserver {

class Database;

// Who the users are as replies show them, and which conversations they belong to.
class People {
public:
    People(Database& database, QString publicUrl);

    // The user columns that person() reads, for "SELECT <columns> FROM users u ...".
    static QString columns();
    // A user row from a query positioned on a row that starts with columns():
    // id, username, display_name, bio, avatar_url, public_key, is_online, last_seen_at.
    QJsonObject person(const QSqlQuery& query, int first = 0) const;
    // The user row of one account; refuses with 404 when there is none.
    QJsonObject user(qint64 userId);

    // The address under which an avatar file is served; empty for no avatar.
    QString avatarUrl(const QString& avatarName) const;
    const QString& publicUrl() const { return m_publicUrl; }

    bool isMember(qint64 conversationId, qint64 userId);
    // Refuses with 404 "Conversation not found" unless the user is a member.
    void requireMember(qint64 conversationId, qint64 userId);

    // A beat within this many seconds counts as online.
    static constexpr qint64 onlineWindow = 60;

private:
    Database& m_database;
    QString m_publicUrl;
};

} // namespace nerio::devserver
