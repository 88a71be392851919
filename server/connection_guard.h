#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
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
    // The rate, in bytes a second, below which a request body is too slow: a request may take
    // the head's time and its body's length at this rate to arrive whole.
    qint64 bodyRate = 16 * 1024;
    // Connections open at once.
    int connections = 256;
    // The largest body a request to a path may announce.
    std::function<qsizetype(const QString& path)> bodyLimit;
};

// Follows the requests of one connection ahead of the HTTP layer, from the bytes as they
// arrive: refuses a request head that grows past its limit (431), a request that takes too
// long to arrive whole (408), a body longer than its path takes or one without a declared
// length (413, 411), before any of it is kept, and closes the connection when it stays idle.
// Time in which the server is still making a reply is not the client's idleness. A refusal is
// the connection's last reply: it follows the replies to the requests before it. Lives as a
// child of the socket; once the WebSocket layer has taken the connection over, it marks it as
// that layer's and only keeps what the process holds for the client bounded.
class ConnectionGuard : public QObject {
    Q_OBJECT
public:
    // `httpServer` is the object whose handlers read the socket; they are cut off on a refusal.
    ConnectionGuard(QTcpSocket* socket, QObject* httpServer, const ConnectionLimits& limits);

    // The socket's guard, or null.
    static ConnectionGuard* of(const QTcpSocket* socket);
    // The WebSocket layer takes the connection over from here: the guard lets go of it, except
    // that it closes the connection once the process holds more than this for the client. That
    // layer answers pings by itself, so a client that sends them and never reads would
    // otherwise have its answers pile up without end.
    static constexpr qint64 handedOverHeldLimit = 1024 * 1024;
    static void handOver(QTcpSocket* socket);

    // How long the connection has neither sent nor taken a byte; nothing while it waits for
    // the server or after the hand-over.
    std::optional<std::chrono::milliseconds> idleFor() const;
    // Ends the connection: gently when the client has been given every byte written to it, so
    // that it can still read them, and at once otherwise.
    void end();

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
    // The request that is arriving has until the head's time and its body's time, counted from
    // its first byte.
    void allowBody(qint64 length);
    bool waitsForServer() const;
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
    // Bytes written and not yet handed to the system.
    qint64 heldBytes() const;
    // Bytes written and not yet taken by the client, in the process and in the system.
    qint64 unsentBytes() const;
    void active();

    QTcpSocket* m_socket;
    QPointer<QObject> m_httpServer;
    const ConnectionLimits m_limits;
    QTimer m_idle;
    QTimer m_heldWatch;
    QElapsedTimer m_lastActive;
    QTimer m_requestDeadline;
    QElapsedTimer m_requestStarted;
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
// connection closes, is shed or the socket goes.
class ConnectionTicket : public QObject {
    Q_OBJECT
public:
    ConnectionTicket(QAbstractSocket* socket, std::function<void()> ended);
    ~ConnectionTicket() override;

    // How long the connection has been idle, by its guard, or since it was accepted while it
    // has none yet (the TLS handshake); nothing when it may not be shed.
    std::optional<std::chrono::milliseconds> idleFor() const;
    // Ends the connection to make room for another.
    void shed();

private:
    void end();

    QAbstractSocket* m_socket;
    QElapsedTimer m_accepted;
    std::function<void()> m_ended;
};

// A TLS listener whose every accepted connection gets a ConnectionGuard. At the limit of open
// connections, or when the process is nearly out of descriptors, a new connection takes the
// place of the one idle the longest; it is closed at once only when no connection may be shed
// (all of them wait for the server or were handed over). When the process is wholly out of
// descriptors, or nearly and nothing could be shed, accepting pauses until a connection ends or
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
    // Sheds the open connection that has been idle the longest; false when none may be shed.
    bool shedLongestIdle();

    ConnectionLimits m_limits;
    QPointer<QObject> m_httpServer;
    QList<QPointer<ConnectionTicket>> m_tickets;
    int m_open = 0;
    qintptr m_descriptorCeiling = std::numeric_limits<qintptr>::max();
    QTimer m_resume;
};

} // namespace nerio::devserver
