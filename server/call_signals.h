#pragma once

#include "server/call_endpoints.h"
#include "server/server_context.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <memory>
#include <vector>

class QAbstractSocket;
class QTcpSocket;
class QWebSocket;

namespace nerio::devserver {

// The call-room pages' signalling: a WebSocket at /web/call-signal?call_id=<id>, opened by the
// page with its session cookie. Only the two people of a call get a seat: the caller while the
// call rings or runs, and the member who answered it (CallBook::answer) once it runs. Once both
// are seated each gets {"type":"ready"}; "offer", "answer", "candidate" and "bye" messages are
// handed to the other seat as they are, and when a seat goes the other gets {"type":"left"}.
// The seats of a call end with it: declined, missed or ended.
//
// Whatever a page sends, a seat costs bounded memory and time: frames and messages of at most
// 64 KiB, a seat relays only so many messages and bytes a second (the rest are dropped unread),
// a seat over that budget is not read until it has room again, so that what it sends waits in
// its own connection, and a socket whose reader leaves more than that unread is closed (a ping
// after what was sent shows what has been read: its pong comes after it). An account holds at
// most one seat per live call of its own (CallBook::liveCallLimit), and seats together hold at
// most half of the server's connections, so that the other half serve everyone's requests.
class CallSignals : public QObject, public CallSeats {
    Q_OBJECT
public:
    static constexpr char path[] = "/web/call-signal";
    // The largest frame and the largest message a page may send.
    static constexpr qsizetype messageLimit = 64 * 1024;
    // A seat relays this many messages and bytes at once, and this many more each second.
    static constexpr int burstMessages = 64;
    static constexpr int messagesPerSecond = 20;
    static constexpr qint64 burstBytes = 4 * messageLimit;
    static constexpr qint64 bytesPerSecond = messageLimit;
    // What a socket's reader may leave unread before the server gives up on it: more than
    // the other seat may send at once.
    static constexpr qint64 unreadLimit = 2 * burstBytes;
    // What a seat's connection holds of what its page sent and the server has not read: a
    // whole frame fits.
    static constexpr qint64 readAheadLimit = 2 * messageLimit;
    // The close code of a socket refused for want of room, one of those that the protocol
    // leaves to applications ("try again later", 1013, is refused by some clients).
    static constexpr quint16 noRoomCloseCode = 4013;

    // `origin` is the server's public https address: other pages may not open the socket.
    // `connections` is the number of connections the server keeps open at once.
    CallSignals(ServerContext context, QString origin, int connections, QObject* parent = nullptr);
    ~CallSignals() override;

    // The connection is being handed over to the WebSocket layer, whose socket for it comes
    // to adopt(): it is held back through it, and deleted once it ends.
    void expect(QTcpSocket* connection);
    // Seats the socket, or closes it when its session or call does not allow one, or when
    // there is no room for it.
    void adopt(std::unique_ptr<QWebSocket> socket);

    bool isSeated(qint64 callId) const override;

private:
    // How many messages and bytes a seat may still relay now.
    class RelayBudget {
    public:
        RelayBudget();
        // Takes one message of `bytes` from the budget, if it has room for it.
        bool spend(qint64 bytes);
        // How long until the budget has room for a message of the largest size.
        std::chrono::milliseconds untilRoom();

    private:
        void refill();

        double m_messages = burstMessages;
        double m_bytes = burstBytes;
        QElapsedTimer m_since;
        qint64 m_last = 0; // nanoseconds of m_since at the last message
    };

    struct Seat {
        qint64 call = 0;
        qint64 user = 0;
        std::unique_ptr<QWebSocket> socket;
        QPointer<QAbstractSocket> connection; // the TLS connection under the socket
        RelayBudget budget;
        bool held = false;       // not read until its budget has room again
        qint64 unread = 0;       // bytes sent that the reader has not yet shown it read
        qint64 unreadAtPing = 0; // of those, the ones sent before the ping in flight
        QByteArray pingPayload;  // of the ping in flight; empty while none is
    };

    // The user of a seat the socket may take, or 0.
    qint64 admit(const QWebSocket& socket, qint64 call);
    // Whether a further seat of the user fits, besides one it holds on the call.
    bool hasRoom(qint64 call, qint64 user) const;
    void relay(const QWebSocket* from, const QString& text);
    // Stops reading the seat until its budget has room again.
    void holdBack(Seat& seat);
    void readAgain(const QWebSocket* socket);
    void deliver(Seat& seat, const QByteArray& text);
    void ping(Seat& seat);
    void confirm(const QWebSocket* socket, const QByteArray& payload);
    void leave(const QWebSocket* socket);
    void endCallsThatAreOver();
    void endSeats(qint64 call);
    // Lets the seat's socket go, closing it first when `close`.
    void dismiss(Seat& seat, bool close);
    QPointer<QAbstractSocket> takeConnection(const QWebSocket& socket);
    Seat* seatOf(const QWebSocket* socket);
    Seat* otherSeat(const Seat& seat);

    ServerContext m_context;
    QString m_origin;
    qsizetype m_seatLimit;
    std::vector<Seat> m_seats;
    QList<QPointer<QAbstractSocket>> m_arriving; // connections expected at adopt()
    QTimer m_watch;                              // looks for calls that ended while seated
};

} // namespace nerio::devserver
