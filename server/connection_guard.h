#pragma once

#include "server/client_activity.h"
#include "server/connection_limits.h"
#include "server/connection_state.h"
#include "server/http_layer.h"
#include "server/request_stream.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <optional>

class QTcpSocket;

namespace nerio::devserver {

// Guards one client connection ahead of the HTTP layer. It follows the requests as their
// bytes arrive and refuses one that must be (RequestStream): the refusal is the connection's
// last reply, after the replies to the requests before it, and what the client still sends is
// read away as it arrives. It closes the connection when its client stays idle: time in which
// the server is still making a reply is not the client's idleness. Once the WebSocket layer
// has taken the connection over, it only keeps what the process holds for the client
// bounded. It names the connection's state for the listener. Lives as a child of the socket.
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

    ConnectionState state();
    // How long the client has done nothing: sent no byte and taken none of those sent to it.
    std::chrono::milliseconds quiet() { return m_activity->quiet(); }
    // The rate of the request body arriving, over its last few seconds, once it can be told.
    std::optional<qint64> bodyRate() const { return m_stream->bodyRate(); }
    // True once a request has arrived whole.
    bool hadRequest() const { return m_stream->passed() > 0; }
    // Ends the connection: gently, with the TLS close, when the client has been given every
    // byte written to it, so that it can still read them, and at once otherwise.
    void end();
    // Takes no further request: the connection closes once the replies to those taken are out.
    void closeAfterReplies();

private:
    void arrived();
    void idleExpired();
    // The client did something: its idle time starts again, and a request it sent earlier
    // that the HTTP layer left waiting is offered to that layer.
    void clientActive();
    // Answers with the refusal after the replies to the requests before it, and closes the
    // connection then, or once its body has arrived and been read away.
    void refuse(const RequestStream::Refusal& refusal);
    // Once the HTTP layer holds every request before the refused one: stops it reading, reads
    // away what is left and queues the refusal.
    void settleRefusal();
    void stopReading(const QByteArray& lastWords, qint64 unreadHead, qint64 bodyToDrop);
    // Reads away what the socket holds; the bytes read.
    qint64 drain();
    void dropped(qint64 bytes);
    void closeWhenDone();

    QTcpSocket* m_socket;
    const ConnectionLimits m_limits;
    HttpLayer m_layer;
    ClientActivity* m_activity;
    RequestStream* m_stream;
    QTimer m_idle;
    QTimer m_heldWatch;
    // The client's first idle time passed while bytes waited for it.
    bool m_readerGrace = false;
    // A refusal waiting for the HTTP layer to take the requests ahead of it.
    std::optional<RequestStream::Refusal> m_pending;
    bool m_refused = false;
    bool m_refusalWritten = false;
    bool m_handedOver = false;
    qint64 m_dropLeft = 0;
};

} // namespace nerio::devserver
