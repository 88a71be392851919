#include "server/file_sender.h"

#include <QSslSocket>

namespace nerio::devserver {

namespace {

constexpr qint64 pieceSize = 64 * 1024;
// Bytes handed to the socket and not yet sent, above which no further piece is read.
constexpr qint64 backlogLimit = 4 * pieceSize;

} // namespace

void FileSender::send(QHttpServerResponder responder, Reply::File file,
                      std::function<void()> sent) {
    QTcpSocket* socket = responder.socket();
    responder.writeStatusLine(QHttpServerResponder::StatusCode::Ok);
    for (const auto& [name, value] : std::as_const(file.headers))
        responder.writeHeader(name, value);
    responder.writeHeader("Content-Type", file.mimeType);
    responder.writeHeader("Content-Length", QByteArray::number(file.file->size()));
    responder.writeBody(QByteArray());
    auto* sender = new FileSender(socket, std::move(file.file), std::move(sent));
    sender->pump();
}

FileSender::FileSender(QTcpSocket* socket, std::unique_ptr<QFile> file, std::function<void()> sent)
    : QObject(socket)
    , m_socket(socket)
    , m_file(std::move(file))
    , m_sent(std::move(sent)) {
    connect(socket, &QIODevice::bytesWritten, this, &FileSender::pump);
    if (auto* tls = qobject_cast<QSslSocket*>(socket))
        connect(tls, &QSslSocket::encryptedBytesWritten, this, &FileSender::pump);
    connect(socket, &QAbstractSocket::disconnected, this, &QObject::deleteLater);
}

qint64 FileSender::backlog() const {
    const auto* tls = qobject_cast<const QSslSocket*>(m_socket.data());
    return m_socket->bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0);
}

void FileSender::pump() {
    while (m_socket && backlog() < backlogLimit) {
        const QByteArray piece = m_file->read(pieceSize);
        if (piece.isEmpty()) {
            // The whole file, or as much of it as could be read: a short body tells the
            // client that the transfer broke off.
            disconnect(m_socket, nullptr, this, nullptr);
            deleteLater();
            if (!m_file->atEnd())
                m_socket->abort();
            else
                m_sent();
            return;
        }
        m_socket->write(piece);
    }
}

} // namespace nerio::devserver
