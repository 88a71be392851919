#pragma once

#include "server/server_context.h"

#include <QObject>
#include <QString>

#include <memory>
#include <vector>

class QWebSocket;

namespace nerio::devserver {

// The call-room pages' signalling: a WebSocket at /web/call-signal?call_id=<id>, opened by the
// page with its session cookie. Only the two people of a call that is ringing or active get a
// seat: the caller and the one other member who joins. Once both are seated each gets
// {"type":"ready"}; "offer", "answer", "candidate" and "bye" messages are handed to the other
// seat as they are, and when a seat goes the other gets {"type":"left"}.
class CallSignals : public QObject {
    Q_OBJECT
public:
    static constexpr char path[] = "/web/call-signal";

    // `origin` is the server's public https address: other pages may not open the socket.
    CallSignals(ServerContext context, QString origin, QObject* parent = nullptr);
    ~CallSignals() override;

    // Seats the socket, or closes it when its session or call does not allow one.
    void adopt(std::unique_ptr<QWebSocket> socket);

private:
    struct Seat {
        qint64 call = 0;
        qint64 user = 0;
        std::unique_ptr<QWebSocket> socket;
    };

    // The user of a seat the socket may take, or 0.
    qint64 admit(const QWebSocket& socket, qint64 call);
    void relay(const QWebSocket* from, const QString& text);
    void leave(const QWebSocket* socket);
    Seat* seatOf(const QWebSocket* socket);
    Seat* otherSeat(const Seat& seat);

    ServerContext m_context;
    QString m_origin;
    std::vector<Seat> m_seats;
};

} // namespace nerio::devserver
