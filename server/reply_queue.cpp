/*
 * Puts replies on the socket in request order, whatever order they become ready in. put() and
 * finish() store what they are given and call flush(), which writes for as long as the next place
 * due is filled. A file halts that loop, and its end calls flush() again.
 */
#include "server/reply_queue.h"

#include "server/file_sender.h"

#include <QPointer>
#include <QTcpSocket>

namespace nerio::devserver {

ReplyQueue* ReplyQueue::of(QTcpSocket* socket, const Responder& responder) {
    if (ReplyQueue* queue = find(socket))
        return queue;
    return new ReplyQueue(socket, responder);
}

ReplyQueue* ReplyQueue::find(QTcpSocket* socket) {
    return socket->findChild<ReplyQueue*>(QString(), Qt::FindDirectChildrenOnly);
}

ReplyQueue::ReplyQueue(QTcpSocket* socket, Responder responder)
    : QObject(socket)
    , m_responder(std::move(responder)) {
}

void ReplyQueue::put(quint64 place, Reply reply) {
    m_ready.emplace(place, std::move(reply));
    flush();
}

void ReplyQueue::finish(QByteArray bytes, std::function<void()> written) {
    m_last.emplace(std::move(bytes), std::move(written));
    flush();
}

void ReplyQueue::flush() {
    auto* socket = static_cast<QTcpSocket*>(parent());
    if (socket->state() != QAbstractSocket::ConnectedState) {
        // Nothing more can reach the client, so what waits is dropped, and `written` is not run.
        m_ready.clear();
        m_last.reset();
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
            // Set before the send, so that a callback run within it would still have the last
            // word.
            m_sendingFile = true;
            // The queue dies with its socket, which may happen before the file ends; the guarded
            // pointer is null then.
            FileSender::send(m_responder(), std::move(*file), [queue = QPointer<ReplyQueue>(this)] {
                if (queue) {
                    queue->m_sendingFile = false;
                    queue->flush();
                }
            });
        }
    }
    if (m_last && !m_sendingFile && m_next == m_reserved) {
        // Taken out first, so a flush() reached from `written` would not write the bytes twice.
        auto [bytes, written] = *std::exchange(m_last, std::nullopt);
        socket->write(bytes);
        written();
    }
}

} // namespace nerio::devserver
