/*
 * Tells how far a connection has got by combining two sources: the read transaction on the socket
 * and the counts of the connection's ReplyQueue. The queue is looked up on each call; while there
 * is none, the counts are 0 and no reply is owed. The socket must outlive this object, while the
 * server may go first.
 */
#include "server/http_layer.h"

#include "server/reply_queue.h"

#include <QTcpSocket>

namespace nerio::devserver {

HttpLayer::HttpLayer(QTcpSocket* socket, QObject* server)
    : m_socket(socket)
    , m_server(server) {
}

bool HttpLayer::asksToUpgrade(const QTcpSocket* socket) {
    return socket->isTransactionStarted();
}

bool HttpLayer::readingRequest() const {
    return m_socket->isTransactionStarted();
}

ReplyQueue* HttpLayer::queue() const {
    return ReplyQueue::find(m_socket);
}

quint64 HttpLayer::requestsTaken() const {
    const ReplyQueue* replies = queue();
    return replies ? replies->reserved() : 0;
}

quint64 HttpLayer::repliesWritten() const {
    const ReplyQueue* replies = queue();
    return replies ? replies->answered() : 0;
}

bool HttpLayer::owesReply() const {
    const ReplyQueue* replies = queue();
    return replies && replies->owesReply();
}

// With two requests passed, one taken and its reply written, bytes left on the socket make this
// true.
bool HttpLayer::leftRequestWaiting(quint64 passed) const {
    return !owesReply() && !readingRequest() && requestsTaken() < passed &&
           m_socket->bytesAvailable() > 0 && m_server;
}

void HttpLayer::stopReading() {
    if (m_server)
        QObject::disconnect(m_socket, &QIODevice::readyRead, m_server, nullptr);
    if (m_socket->isTransactionStarted())
        m_socket->commitTransaction();
}

void HttpLayer::finish(QByteArray lastWords, std::function<void()> written) {
    if (ReplyQueue* replies = queue()) {
        replies->finish(std::move(lastWords), std::move(written));
    } else {
        // With no queue, `written` runs before finish() returns.
        m_socket->write(lastWords);
        written();
    }
}

} // namespace nerio::devserver
