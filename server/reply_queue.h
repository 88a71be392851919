#pragma once

#include "server/reply.h"

#include <QHttpServerResponder>
#include <QObject>

#include <functional>
#include <map>
#include <optional>

class QTcpSocket;

namespace nerio::devserver {

// The replies of one connection, written in the order of its requests: a reply that is ready
// early waits for those before it, and nothing follows a file until all of it is out. Lives
// as a child of the socket.
class ReplyQueue : public QObject {
    Q_OBJECT
public:
    using Responder = std::function<QHttpServerResponder()>;

    // The connection's queue, made on its first request; `responder` writes to the socket.
    static ReplyQueue* of(QTcpSocket* socket, const Responder& responder);
    // The connection's queue, or null before its first request.
    static ReplyQueue* find(QTcpSocket* socket);

    // The place of the reply to the connection's next request.
    quint64 reserve() { return m_reserved++; }
    // How many requests have had a place.
    quint64 reserved() const { return m_reserved; }
    // How many replies have been written.
    quint64 answered() const { return m_next; }
    // True while the next reply due is still being made: the connection waits for the server,
    // not for its client.
    bool owesReply() const { return !m_sendingFile && m_next < m_reserved; }
    // Fills a place with an answer or a file; writes what is due.
    void put(quint64 place, Reply reply);
    // The connection's last words: once the replies of every place reserved so far are out,
    // writes `bytes` as they are and runs `written`. Nothing is reserved after it.
    void finish(QByteArray bytes, std::function<void()> written);

private:
    ReplyQueue(QTcpSocket* socket, Responder responder);
    void flush();

    Responder m_responder;
    std::map<quint64, Reply> m_ready;
    std::optional<std::pair<QByteArray, std::function<void()>>> m_last;
    quint64 m_reserved = 0;
    quint64 m_next = 0;
    bool m_sendingFile = false;
};

} // namespace nerio::devserver
