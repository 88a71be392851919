#include "server/reply_queue.h"

#include "server/file_sender.h"

#include <QPointer>
#include <QTcpSocket>

namespace nerio::devserver {

ReplyQueue* ReplyQueue::of(QTcpSocket* socket, const Responder& responder) {
    if (auto* queue = socket->findChild<ReplyQueue*>(QString(), Qt::FindDirectChildrenOnly))
        return queue;
    return new ReplyQueue(socket, responder);
}

ReplyQueue::ReplyQueue(QTcpSocket* socket, Responder responder)
    : QObject(socket)
    , m_responder(std::move(responder)) {
}

void ReplyQueue::put(quint64 place, Reply reply) {
    m_ready.emplace(place, std::move(reply));
    flush();
}

void ReplyQueue::flush() {
    if (static_cast<QTcpSocket*>(parent())->state() != QAbstractSocket::ConnectedState) {
        m_ready.clear();
        return;
    }
    while (!m_sendingFile && !m_ready.empty() && m_ready.begin()->first == m_next) {
        Reply reply = std::move(m_ready.begin()->second);
        m_ready.erase(m_ready.begin());
        ++m_next;
        if (auto* response = std::get_if<QHttpServerResponse>(&reply.kind())) {
            if (!response->hasHeader("Cache-Control"))
                response->addHeader("Cache-Control", "no-store");
            response->write(m_responder());
        } else if (auto* file = std::get_if<Reply::File>(&reply.kind())) {
            file->headers.append(std::pair<QByteArray, QByteArray>("Cache-Control", "no-store"));
            m_sendingFile = true;
            FileSender::send(m_responder(), std::move(*file), [queue = QPointer<ReplyQueue>(this)] {
                if (queue) {
                    queue->m_sendingFile = false;
                    queue->flush();
                }
            });
        }
    }
}

} // namespace nerio::devserver
