/*
 * Issues and checks bearer sessions kept in the sessions table. A token leaves create() in clear
 * text, while the table holds its hash; fromToken() hashes what the client presents and looks for
 * that value. require() adds the device check on top of fromToken(), and bindDevice() writes the
 * device identifier that this check compares on later requests. Revoking deletes rows, so a
 * revoked token gets the same 401 as an unknown one.
 */
#include "server/sessions.h"

#include "server/database.h"
#include "server/http.h"
#include "server/server_context.h"

#include <QCryptographicHash>
#include <QHttpServerRequest>

#include <openssl/rand.h>

#include <stdexcept>

namespace nerio::devserver {

namespace {

QString tokenHash(const QString& token) {
    return QString::fromLatin1(
        QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
}

} // namespace

Sessions::Sessions(Database& database)
    : m_database(database) {
}

QString Sessions::create(qint64 userId) {
    QByteArray random(32, Qt::Uninitialized);
    // The buffer starts uninitialized, so a failed call has to stop here, before its contents
    // could become a token.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(random.data()), 32) != 1)
        throw std::runtime_error("no random bytes");
    // 32 bytes make 43 characters of URL-safe Base64 without padding, well within the 256 that
    // fromToken() accepts.
    const QString token = QString::fromLatin1(
        random.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    m_database.insert(
        QStringLiteral("INSERT INTO sessions (user_id, token_hash, created_at) VALUES (?, ?, ?)"),
        {userId, tokenHash(token), nowSeconds()});
    return token;
}

Session Sessions::fromToken(const QString& token) {
    // Refuses an empty or oversized token before any hashing or database work.
    if (token.isEmpty() || token.size() > 256)
        throw HttpError(401, QStringLiteral("Sign in to continue"));
    QSqlQuery query = m_database.run(
        QStringLiteral("SELECT id, user_id, device_uid FROM sessions WHERE token_hash = ?"),
        {tokenHash(token)});
    if (!query.next())
        throw HttpError(401, QStringLiteral("Your session has expired. Sign in again."));
    return Session{query.value(0).toLongLong(), query.value(1).toLongLong(),
                   query.value(2).toString()};
}

Session Sessions::require(const QHttpServerRequest& request) {
    Session session = fromToken(bearerToken(request));
    const QString device = QString::fromUtf8(header(request, "X-NR-Device").trimmed());
    // A request without the header passes, and so does a session not yet bound to a device.
    if (!session.deviceUid.isEmpty() && !device.isEmpty() && device != session.deviceUid)
        throw HttpError(401, QStringLiteral("This session belongs to another device"));
    // Runs after the device check, so a refused request does not refresh the device's last-seen
    // time.
    if (!session.deviceUid.isEmpty()) {
        m_database.run(QStringLiteral("UPDATE devices SET last_seen_at = ? "
                                      "WHERE user_id = ? AND device_uid = ?"),
                       {nowSeconds(), session.userId, session.deviceUid});
    }
    return session;
}

void Sessions::bindDevice(const Session& session, const QString& deviceUid) {
    // Binding the same device again passes and writes the same value.
    if (!session.deviceUid.isEmpty() && session.deviceUid != deviceUid)
        throw HttpError(403, QStringLiteral("This session belongs to another device"));
    m_database.run(QStringLiteral("UPDATE sessions SET device_uid = ? WHERE id = ?"),
                   {deviceUid, session.id});
}

void Sessions::revoke(qint64 sessionId) {
    m_database.run(QStringLiteral("DELETE FROM sessions WHERE id = ?"), {sessionId});
}

void Sessions::revokeDevice(qint64 userId, const QString& deviceUid) {
    // The user is part of the condition, so another user's sessions with the same device
    // identifier stay.
    m_database.run(QStringLiteral("DELETE FROM sessions WHERE user_id = ? AND device_uid = ?"),
                   {userId, deviceUid});
}

} // namespace nerio::devserver
