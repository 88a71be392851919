#pragma once

#include <QByteArray>
#include <QPointer>

#include <functional>

class QTcpSocket;

namespace nerio::devserver {

class ReplyQueue;

// What the Qt 6.4 HTTP layer is doing with one connection, read from outside it. That layer
// keeps a read transaction open on the socket while it reads a request it has not had whole,
// and asks its handler whether to hand a connection over to its WebSocket side while that
// transaction is still open; it takes one request at a time and comes back while bytes are
// left. The requests it took and the replies written are counted by the connection's
// ReplyQueue. Nothing else in the server reads those internals.
class HttpLayer {
public:
    // `server` is the object whose handlers read the socket.
    HttpLayer(QTcpSocket* socket, QObject* server);

    // True when the layer asks its handler about a request that would hand the connection to
    // the WebSocket side: it has not taken the request's bytes from the socket.
    static bool asksToUpgrade(const QTcpSocket* socket);

    // True while the layer is inside a request it has not read whole: it has read everything
    // the socket held.
    bool readingRequest() const;
    // The requests the layer has taken from the socket, whole.
    quint64 requestsTaken() const;
    // The replies written to the connection.
    quint64 repliesWritten() const;
    // True while the next reply due is still being made.
    bool owesReply() const;
    // True when the layer owes no reply and is inside no request, while requests that arrived
    // whole (`passed` of them in all) wait for it: it reads on new bytes only, and takes one
    // request each time.
    bool leftRequestWaiting(quint64 passed) const;
    // Stops the layer reading the socket, and ends a transaction it has open: the bytes of a
    // request it was reading are spent.
    void stopReading();
    // Writes `lastWords` once the replies of every request taken are out, then runs `written`.
    void finish(QByteArray lastWords, std::function<void()> written);

private:
    ReplyQueue* queue() const;

    QTcpSocket* m_socket;
    QPointer<QObject> m_server;
};

} // namespace nerio::devserver
