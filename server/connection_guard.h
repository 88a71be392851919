#pragma once

#include <QByteArray>
#include <QPointer>
#include <QSslServer>
#include <QTimer>

#include <chrono>
#include <functional>

class QTcpSocket;

namespace nerio::devserver {

// What one client connection may cost before the HTTP layer reads it.
struct ConnectionLimits {
    // A connection that neither sends nor takes a byte for this long is closed; a TLS
    // handshake gets as long.
    std::chrono::milliseconds idle{30'000};
    // The request line and headers together.
    qsizetype head = 64 * 1024;
    // The largest body a request to a path may announce.
    std::function<qsizetype(const QString& path)> bodyLimit;
};

// Follows the requests of one connection ahead of the HTTP layer, from the bytes as they
// arrive: refuses a request head that grows past its limit (431), a body longer than its
// path takes or one without a declared length (413, 411), before any of it is kept, and
// closes the connection when it stays idle. Lives as a child of the socket.
class ConnectionGuard : public QObject {
    Q_OBJECT
public:
    // `httpServer` is the object whose handlers read the socket; they are cut off on a refusal.
    ConnectionGuard(QTcpSocket* socket, QObject* httpServer, const ConnectionLimits& limits);

private:
    void inspect();
    // Consumes bytes of a request head from the front of `bytes`.
    void takeHead(QByteArrayView& bytes);
    void checkHead(const QByteArray& head);
    // Answers with the status and closes the connection, at once or once `bodyToDrop` more
    // bytes have arrived and been dropped.
    void refuse(int status, const QByteArray& reason, const QString& text, qint64 bodyToDrop = 0);
    void discard(qint64 bytes);

    QTcpSocket* m_socket;
    QPointer<QObject> m_httpServer;
    const ConnectionLimits m_limits;
    QTimer m_idle;
    QByteArray m_head;
    qint64 m_bodyLeft = 0;
    qint64 m_discardLeft = 0;
    bool m_refused = false;
};

// A TLS listener whose every accepted connection gets a ConnectionGuard.
class GuardedTlsServer : public QSslServer {
    Q_OBJECT
public:
    GuardedTlsServer(ConnectionLimits limits, QObject* httpServer);

    QTcpSocket* nextPendingConnection() override;

private:
    ConnectionLimits m_limits;
    QPointer<QObject> m_httpServer;
};

} // namespace nerio::devserver
