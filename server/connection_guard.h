#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QSslServer>
#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <utility>

class QTcpSocket;

namespace nerio::devserver {

// What one client connection may cost before the HTTP layer reads it.
struct ConnectionLimits {
    // A connection whose client neither sends a byte nor takes one for this long is closed; a
    // TLS handshake gets as long.
    std::chrono::milliseconds idle{30'000};
    // The request line and headers together.
    qsizetype head = 64 * 1024;
    // The time a request head may take to arrive whole, from its first byte. A request body
    // gets as long again before it must keep to the minimum rate.
    std::chrono::milliseconds headTime{10'000};
    // Bytes a second a request body must average once past its grace: a body too slow for it
    // is refused, however it began.
    qint64 minBodyRate = 256;
    // Requests of one connection that may wait for their replies at once; a further one is
    // refused.
    int waitingRequests = 4;
    // Connections open at once.
    int connections = 256;
    // The largest body a request to a path may announce.
    std::function<qsizetype(const QString& path)> bodyLimit;
};

// Follows the requests of one connection ahead of the HTTP layer, from the bytes as they
// arrive: refuses a request head that grows past its limit (431), one that takes too long to
// arrive or whose body falls below the minimum rate (408), a body longer than its path takes or
// one without a declared length (413, 411), before any of it is kept, and a request behind too
// many waiting for their replies (503). Closes the connection when its client stays idle.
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

    // How long the client has done nothing: sent no byte and taken none of those sent to it.
    // A client whose bytes wait in the system may be reading out of sight, as its receive
    // window opens only in large steps: the first idle time of such a client does not count.
    // Nothing while it waits for the server or after the hand-over.
    std::optional<std::chrono::milliseconds> idleFor();
    // Ends the connection: gently when the client has been given every byte written to it, so
    // that it can still read them, and at once otherwise.
    void end();
    // Takes no further request: the connection closes once the replies to those taken are out.
    void closeAfterReplies();

private:
    // A refusal waiting for the HTTP layer to take the requests ahead of it.
    struct Refusal {
        QByteArray reply;
        qint64 bodyToDrop = 0;
        // Bytes of the refused request, up to its body, that the HTTP layer has not read.
        qint64 headBytes = 0;
    };

    void inspect();
    // Of the `unread` bytes the HTTP layer has not read, how many at their front were
    // inspected before: those it left behind the requests it took.
    qint64 seenAgain(qint64 unread);
    // Consumes bytes of a request head from the front of `bytes`.
    void takeHead(QByteArrayView& bytes);
    void checkHead(const QByteArray& head);
    // Consumes bytes of a request body from the front of `bytes`, and moves its deadline.
    void takeBody(QByteArrayView& bytes);
    void requestPassed();
    bool waitsForServer() const;
    // Answers with the status, after the replies to the requests before, and closes the
    // connection then, or once `bodyToDrop` more bytes have arrived and been dropped.
    void refuse(int status, const QByteArray& reason, const QString& text, qint64 bodyToDrop = 0);
    // Once the HTTP layer holds every request before the refused one: stops it reading, drops
    // what is left and queues the refusal.
    void settleRefusal();
    // Stops the HTTP layer reading and drops what it has not read; then the connection
    // closes once `lastWords` follow the replies owed.
    void stopReading(const QByteArray& lastWords, qint64 bytesToKeep, qint64 bodyToDrop);
    void discard(qint64 bytes);
    void closeWhenDone();
    void idleExpired();
    // Bytes written and not yet handed to the system.
    qint64 heldBytes() const;
    // Bytes handed to the system and not yet taken by the client.
    qint64 systemBytes() const;
    // Looks whether the client has taken more bytes since the last look; if so, it was active.
    void checkTaken();
    void written(qint64 bytes);
    // The client did something: the idle time starts again.
    void active();

    QTcpSocket* m_socket;
    QPointer<QObject> m_httpServer;
    const ConnectionLimits m_limits;
    QTimer m_idle;
    QTimer m_takenWatch;
    QTimer m_heldWatch;
    QElapsedTimer m_lastActive;
    // The client's first idle time passed while bytes waited for it.
    bool m_readerGrace = false;
    // Bytes handed to the system, and how many of them the client had taken at the last look.
    qint64 m_handed = 0;
    qint64 m_taken = 0;
    QTimer m_requestDeadline;
    QElapsedTimer m_bodyStarted;
    qint64 m_bodyTaken = 0;
    QByteArray m_head;
    qint64 m_bodyLeft = 0;
    // Places in the client's stream of bytes: how far it has been inspected, where the request
    // being inspected began, where the last request the HTTP layer took ended, and where those
    // passed and not yet taken end.
    qint64 m_inspected = 0;
    qint64 m_requestStart = 0;
    qint64 m_takenEnd = 0;
    std::deque<qint64> m_passedEnds;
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
    std::optional<std::chrono::milliseconds> idleFor();
    // Ends the connection to make room for another.
    void shed();

private:
    void end();

    QAbstractSocket* m_socket;
    QElapsedTimer m_accepted;
    std::function<void()> m_ended;
};

// An accepted connection that waits for a place: its descriptor, closed unless taken.
class WaitingDescriptor {
public:
    explicit WaitingDescriptor(qintptr descriptor);
    WaitingDescriptor(WaitingDescriptor&& other) noexcept;
    WaitingDescriptor& operator=(WaitingDescriptor&& other) noexcept;
    ~WaitingDescriptor();

    std::chrono::milliseconds waited() const {
        return std::chrono::milliseconds(m_since.elapsed());
    }
    qintptr take() { return std::exchange(m_descriptor, -1); }

private:
    qintptr m_descriptor;
    QElapsedTimer m_since;
};

// A TLS listener whose every accepted connection gets a ConnectionGuard. At the limit of open
// connections, or when the process is nearly out of descriptors, a new connection takes the
// place of the one idle the longest, when that one has been idle a real while. Otherwise, at
// the limit, the newcomer waits for a place, in turn, for as long as a connection may be idle,
// and is closed after that or when too many wait; near the descriptor limit it is closed at
// once. A busy connection is never ended for a newcomer. When the process is wholly out of
// descriptors, or nearly and nothing could be shed, accepting pauses until a connection ends or
// a moment has passed.
class GuardedTlsServer : public QSslServer {
    Q_OBJECT
public:
    GuardedTlsServer(ConnectionLimits limits, QObject* httpServer);

    QTcpSocket* nextPendingConnection() override;

    // Newcomers that wait for a place at once; a further one is closed.
    static constexpr int maxWaiting = 64;

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void admit(qintptr descriptor);
    // Gives places to the newcomers that wait, in turn, while there are places or connections
    // idle long enough to make room.
    void admitWaiting();
    void pauseAfter(QAbstractSocket::SocketError error);
    void connectionEnded();
    // Sheds the open connection that has been idle the longest, if it has been idle a real
    // while; false when none may be shed.
    bool shedLongestIdle();

    ConnectionLimits m_limits;
    QPointer<QObject> m_httpServer;
    QList<QPointer<ConnectionTicket>> m_tickets;
    std::deque<WaitingDescriptor> m_waiting;
    int m_open = 0;
    qintptr m_descriptorCeiling = std::numeric_limits<qintptr>::max();
    QTimer m_resume;
    QTimer m_admit;
};

} // namespace nerio::devserver
