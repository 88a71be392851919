#pragma once

#include "server/reply.h"

#include <QHttpServerResponder>
#include <QObject>
#include <QPointer>

#include <functional>

class QTcpSocket;

namespace nerio::devserver {

// Sends a reply whose body is an open file, a piece at a time whenever the connection has
// taken the last ones, so that a client that reads slowly, or not at all, holds only a few
// pieces in memory. Lives as a child of the socket until the file is sent.
class FileSender : public QObject {
    Q_OBJECT
public:
    // `sent` runs once the whole file has been handed to the socket.
    static void send(QHttpServerResponder responder, Reply::File file, std::function<void()> sent);

private:
    FileSender(QTcpSocket* socket, std::unique_ptr<QFile> file, std::function<void()> sent);
    void pump();
    qint64 backlog() const;

    QPointer<QTcpSocket> m_socket;
    std::unique_ptr<QFile> m_file;
    std::function<void()> m_sent;
};

} // namespace nerio::devserver
