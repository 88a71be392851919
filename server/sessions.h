#pragma once

#include <QString>

class QHttpServerRequest;

namespace nerio::devserver {

class Database;

// A signed-in session as the request's bearer token names it.
struct Session {
    qint64 id = 0;
    qint64 userId = 0;
    QString deviceUid; // the device registered with this session; empty before that
};

// Bearer sessions: random 256-bit tokens, of which only the SHA-256 is stored.
class Sessions {
public:
    explicit Sessions(Database& database);

    // Opens a session for the user and returns its token (shown once, never stored).
    QString create(qint64 userId);

    // The session of the request's bearer token. When the session has a registered device,
    // a non-empty "X-NR-Device" header must name that device. Refuses with 401.
    Session require(const QHttpServerRequest& request);
    // The session of a token alone (the call-room page's cookie); refuses with 401.
    Session fromToken(const QString& token);

    // Ties the session to a device of its user; refuses with 403 when it already has another.
    void bindDevice(const Session& session, const QString& deviceUid);
    void revoke(qint64 sessionId);
    // Ends every session of the user that was registered with the device.
    void revokeDevice(qint64 userId, const QString& deviceUid);

private:
    Database& m_database;
};

} // namespace nerio::devserver
