#pragma once

#include <QByteArray>
#include <QPointer>
#include <QSslServer>
#include <QTimer>

#include <chrono>
#include <functional>
#include <limits>
#include <optional>

class QTcpSocket;

namespace nerio::devserver {

// What one client connection may cost before the HTTP layer reads it.
struct ConnectionLimits {
    // A connection that neither sends nor takes a byte for this long is closed; a TLS
    // handshake gets as long.
    std::chrono::milliseconds idle{30'000};
    // The request line and headers together.
    qsizetype head = 64 * 1024;
    // The time a request head may take to arrive whole, from its first byte.
    std::chrono::milliseconds headTime{10'000};
    // Connections open at once.
    int connections = 256;
    // The largest body a request to a path may announce.
    std::function<qsizetype(const QString& path)> bodyLimit;
};

// Follows the requests of one connection ahead of the HTTP layer, from the bytes as they
// arrive: refuses a request head that grows past its limit (431) or takes too long to arrive
// (408), a body longer than its path takes or one without a declared length (413, 411),
// before any of it is kept, and closes the connection when it stays idle. A refusal is the
// connection's last reply: it follows the replies to the requests before it. A request to
// become a WebSocket hands the connection over to that layer. Lives as a child of the socket.
class ConnectionGuard : public QObject {
    Q_OBJECT
public:
    // `httpServer` is the object whose handlers read the socket; they are cut off on a refusal.
    ConnectionGuard(QTcpSocket* socket, QObject* httpServer, const ConnectionLimits& limits);

private:
    // A refusal waiting for the HTTP layer to take the requests ahead of it.
    struct Refusal {
        QByteArray reply;
        qint64 bodyToDrop = 0;
        // Bytes of the refused request, up to its body, that the HTTP layer has not read.
        qint64 headBytes = 0;
    };

    void inspect();
    // Consumes bytes of a request head from the front of `bytes`.
    void takeHead(QByteArrayView& bytes);
    void checkHead(const QByteArray& head);
    // Answers with the status, after the replies to the requests before, and closes the
    // connection then, or once `bodyToDrop` more bytes have arrived and been dropped.
    void refuse(int status, const QByteArray& reason, const QString& text, qint64 bodyToDrop = 0);
    // Once the HTTP layer holds every request before the refused one: stops it reading, drops
    // what is left and queues the refusal.
    void settleRefusal();
    void discard(qint64 bytes);
    void closeWhenDone();
    // Idle by the clock, unless the client took bytes the system was still holding for it.
    void idleExpired();
    // Bytes written and not yet taken by the client, in the process and in the system.
    qint64 unsentBytes() const;
    void active();

    QTcpSocket* m_socket;
    QPointer<QObject> m_httpServer;
    const ConnectionLimits m_limits;
    QTimer m_idle;
    QTimer m_headDeadline;
    qint64 m_unsent = 0;
    QByteArray m_head;
    qint64 m_bodyLeft = 0;
    // Requests whose head and body have passed whole.
    quint64 m_passed = 0;
    std::optional<Refusal> m_pending;
    bool m_refused = false;
    bool m_refusalWritten = false;
    bool m_handedOver = false;
    qint64 m_discardLeft = 0;
};

// Stands for one open connection as a child of its socket: `ended` runs once, when the
// connection closes or the socket goes.
class ConnectionTicket : public QObject {
    Q_OBJECT
public:
    ConnectionTicket(QAbstractSocket* socket, std::function<void()> ended);
    ~ConnectionTicket() override;

private:
    void end();

    std::function<void()> m_ended;
};

// A TLS listener whose every accepted connection gets a ConnectionGuard. Past the limit of
// open connections a new one is closed at once. When the process is nearly or wholly out of
// descriptors, a new connection is closed too and accepting pauses until a connection ends or
// a moment has passed.
class GuardedTlsServer : public QSslServer {
    Q_OBJECT
public:
    GuardedTlsServer(ConnectionLimits limits, QObject* httpServer);

    QTcpSocket* nextPendingConnection() override;

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void pauseAfter(QAbstractSocket::SocketError error);
    void connectionEnded();

    ConnectionLimits m_limits;
    QPointer<QObject> m_httpServer;
    int m_open = 0;
    qintptr m_descriptorCeiling = std::numeric_limits<qintptr>::max();
    QTimer m_resume;
};

} // namespace nerio::devserver
