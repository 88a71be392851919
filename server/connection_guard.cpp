#include "server/connection_guard.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSslSocket>
#include <QUrl>

namespace nerio::devserver {

namespace {

constexpr QByteArrayView headEnd = "\r\n\r\n";
// A refused body up to this size is read and dropped before the connection closes; a larger
// one is not waited for.
constexpr qint64 drainLimit = 64 * 1024 * 1024;

// The value of a header line "Name: value" when its name is `name`, any letter case.
std::optional<QByteArray> headerValue(QByteArrayView line, QByteArrayView name) {
    const qsizetype colon = line.indexOf(':');
    if (colon < 0 || line.first(colon).trimmed().compare(name, Qt::CaseInsensitive) != 0)
        return std::nullopt;
    return line.sliced(colon + 1).trimmed().toByteArray();
}

} // namespace

ConnectionGuard::ConnectionGuard(QTcpSocket* socket, QObject* httpServer,
                                 const ConnectionLimits& limits)
    : QObject(socket)
    , m_socket(socket)
    , m_httpServer(httpServer)
    , m_limits(limits) {
    m_idle.setSingleShot(true);
    m_idle.setInterval(m_limits.idle);
    connect(&m_idle, &QTimer::timeout, socket, &QAbstractSocket::abort);
    const auto active = [this] {
        m_idle.start();
    };
    // Connected before the HTTP layer's own handler, so every byte is seen here first.
    connect(socket, &QIODevice::readyRead, this, &ConnectionGuard::inspect);
    // Bytes that reached the network, not bytes queued to be encrypted.
    if (auto* tls = qobject_cast<QSslSocket*>(socket))
        connect(tls, &QSslSocket::encryptedBytesWritten, this, active);
    else
        connect(socket, &QIODevice::bytesWritten, this, active);
    connect(socket, &QAbstractSocket::disconnected, &m_idle, &QTimer::stop);
    m_idle.start();
}

void ConnectionGuard::inspect() {
    m_idle.start();
    if (m_refused) {
        discard(m_socket->readAll().size());
        return;
    }
    // Only what the HTTP layer has not read yet.
    const QByteArray fresh = m_socket->peek(m_socket->bytesAvailable());
    QByteArrayView bytes(fresh);
    while (!bytes.isEmpty() && !m_refused) {
        if (m_bodyLeft > 0) {
            const qsizetype taken = std::min<qint64>(m_bodyLeft, bytes.size());
            m_bodyLeft -= taken;
            bytes = bytes.sliced(taken);
        } else {
            takeHead(bytes);
        }
    }
    if (m_refused) {
        m_socket->readAll();
        discard(bytes.size());
    }
}

void ConnectionGuard::discard(qint64 bytes) {
    if (m_discardLeft <= 0)
        return;
    m_discardLeft -= bytes;
    if (m_discardLeft <= 0)
        m_socket->disconnectFromHost();
}

void ConnectionGuard::takeHead(QByteArrayView& bytes) {
    const qsizetype searchFrom = std::max<qsizetype>(0, m_head.size() - (headEnd.size() - 1));
    const qsizetype room = m_limits.head + 1 - m_head.size();
    const qsizetype taken = std::min(room, bytes.size());
    m_head.append(bytes.first(taken));
    const qsizetype end = m_head.indexOf(headEnd, searchFrom);
    if (end < 0) {
        bytes = bytes.sliced(taken);
        if (m_head.size() > m_limits.head) {
            refuse(431, "Request Header Fields Too Large",
                   QStringLiteral("The request headers are too large"));
        }
        return;
    }
    const qsizetype headSize = end + headEnd.size();
    // Bytes past the head belong to the body or the next request.
    bytes = bytes.sliced(taken - (m_head.size() - headSize));
    m_head.truncate(headSize);
    checkHead(std::exchange(m_head, {}));
}

void ConnectionGuard::checkHead(const QByteArray& head) {
    const QList<QByteArray> lines = head.trimmed().split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    const QString path = QUrl::fromEncoded(requestLine.value(1)).path();

    std::optional<QByteArray> length;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (headerValue(lines[i], "Transfer-Encoding")) {
            refuse(411, "Length Required",
                   QStringLiteral("A request body needs a Content-Length header"));
            return;
        }
        if (std::optional<QByteArray> value = headerValue(lines[i], "Content-Length")) {
            if (length && *length != *value) {
                refuse(400, "Bad Request", QStringLiteral("Conflicting Content-Length headers"));
                return;
            }
            length = std::move(value);
        }
    }
    if (!length)
        return;
    bool ok = false;
    const qint64 size = length->toLongLong(&ok);
    if (!ok || size < 0 || !std::all_of(length->cbegin(), length->cend(), [](char c) {
            return c >= '0' && c <= '9';
        })) {
        refuse(400, "Bad Request", QStringLiteral("Invalid Content-Length header"));
        return;
    }
    if (size > m_limits.bodyLimit(path)) {
        // The client may be sending the body still: it is read and dropped, so that the
        // refusal reaches a client that reads only once its request is out.
        refuse(413, "Payload Too Large", QStringLiteral("The request is too large"),
               size <= drainLimit ? size : 0);
        return;
    }
    m_bodyLeft = size;
}

void ConnectionGuard::refuse(int status, const QByteArray& reason, const QString& text,
                             qint64 bodyToDrop) {
    m_refused = true;
    m_head.clear();
    if (m_httpServer)
        disconnect(m_socket, &QIODevice::readyRead, m_httpServer, nullptr);
    const QByteArray body =
        QJsonDocument(QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), text}})
            .toJson(QJsonDocument::Compact);
    m_socket->write(
        "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
        "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
        "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body);
    m_discardLeft = bodyToDrop;
    if (m_discardLeft <= 0)
        m_socket->disconnectFromHost();
}

GuardedTlsServer::GuardedTlsServer(ConnectionLimits limits, QObject* httpServer)
    : m_limits(std::move(limits))
    , m_httpServer(httpServer) {
    setHandshakeTimeout(static_cast<int>(m_limits.idle.count()));
}

QTcpSocket* GuardedTlsServer::nextPendingConnection() {
    QTcpSocket* socket = QSslServer::nextPendingConnection();
    if (socket)
        new ConnectionGuard(socket, m_httpServer, m_limits);
    return socket;
}

} // namespace nerio::devserver
