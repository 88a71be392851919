#include "server/connection_guard.h"

#include "server/http.h"
#include "server/tcp_facts.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

namespace nerio::devserver {

namespace {

// How often a handed-over connection's held bytes are looked at.
constexpr std::chrono::milliseconds heldCheckInterval{250};
// What a refused connection reads at a time: the rest of what its client sends waits in the
// system until then.
constexpr qint64 drainPiece = 64 * 1024;

// The raw reply of a refusal, which closes the connection.
QByteArray refusalReply(const RequestStream::Refusal& refusal) {
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("ok"), false},
                                                      {QStringLiteral("error"), refusal.text}})
                                .toJson(QJsonDocument::Compact);
    QByteArray reply =
        "HTTP/1.1 " + QByteArray::number(refusal.status) + ' ' + refusal.reason +
        "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
        "\r\nCache-Control: no-store\r\n";
    if (refusal.status == 503)
        reply += "Retry-After: " + QByteArray::number(ServerBusy::retryAfterSeconds) + "\r\n";
    return reply + "Connection: close\r\n\r\n" + body;
}

} // namespace

ConnectionGuard::ConnectionGuard(QTcpSocket* socket, QObject* httpServer,
                                 const ConnectionLimits& limits)
    : QObject(socket)
    , m_socket(socket)
    , m_limits(limits)
    , m_layer(socket, httpServer)
    , m_activity(new ClientActivity(socket, m_limits.idle, this))
    , m_stream(new RequestStream(m_limits, m_layer, this)) {
    m_idle.setSingleShot(true);
    m_idle.setInterval(m_limits.idle);
    connect(&m_idle, &QTimer::timeout, this, &ConnectionGuard::idleExpired);
    connect(m_activity, &ClientActivity::active, this, &ConnectionGuard::clientActive);
    connect(m_stream, &RequestStream::tooSlow, this, &ConnectionGuard::refuse);
    // Connected before the HTTP layer's own handler, so every byte is seen here first.
    connect(socket, &QIODevice::readyRead, this, &ConnectionGuard::arrived);
    connect(socket, &QAbstractSocket::disconnected, this, [this] {
        m_idle.stop();
        m_activity->stop();
        m_stream->stop();
    });
    m_idle.start();
}

ConnectionGuard* ConnectionGuard::of(const QTcpSocket* socket) {
    return socket->findChild<ConnectionGuard*>(QString(), Qt::FindDirectChildrenOnly);
}

void ConnectionGuard::handOver(QTcpSocket* socket) {
    ConnectionGuard* guard = of(socket);
    if (!guard)
        return;
    guard->m_handedOver = true;
    guard->m_pending.reset();
    guard->m_idle.stop();
    guard->m_activity->stop();
    guard->m_stream->stop();
    disconnect(socket, nullptr, guard, nullptr);
    guard->m_heldWatch.callOnTimeout(guard, [guard] {
        if (guard->m_activity->held() > handedOverHeldLimit)
            guard->m_socket->abort();
    });
    guard->m_heldWatch.start(heldCheckInterval);
}

ConnectionState ConnectionGuard::state() {
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        return ConnectionState::Ended;
    if (m_handedOver)
        return ConnectionState::Upgraded;
    if (m_layer.owesReply())
        return ConnectionState::AwaitingReply;
    if (m_activity->untaken() > 0)
        return ConnectionState::Sending;
    if (m_refused)
        return ConnectionState::Refused;
    if (m_stream->receivingBody())
        return ConnectionState::ReceivingBody;
    // Bytes that arrived and wait to be read are the start of a request, or requests the
    // HTTP layer has not taken yet.
    if (m_stream->readingHead() || m_socket->bytesAvailable() > 0 ||
        tcp::unreadBytes(m_socket->socketDescriptor()) > 0)
        return ConnectionState::ReadingHead;
    return ConnectionState::Reusable;
}

void ConnectionGuard::end() {
    if (m_activity->untaken() == 0)
        m_socket->disconnectFromHost();
    else
        m_socket->abort();
}

void ConnectionGuard::closeAfterReplies() {
    if (m_handedOver || m_refused)
        return;
    m_pending.reset();
    stopReading({}, 0, 0);
}

void ConnectionGuard::clientActive() {
    m_readerGrace = false;
    m_idle.start();
    if (!m_refused && m_layer.leftRequestWaiting(m_stream->passed()))
        QMetaObject::invokeMethod(m_socket, &QIODevice::readyRead, Qt::QueuedConnection);
}

void ConnectionGuard::idleExpired() {
    const std::chrono::milliseconds quiet = m_activity->quiet();
    if (quiet < m_limits.idle) {
        m_idle.start(m_limits.idle - quiet);
        return;
    }
    switch (state()) {
    case ConnectionState::AwaitingReply:
        // The client has nothing to do while its reply is being made.
        m_idle.start(m_limits.idle);
        return;
    case ConnectionState::Sending:
        // A client reading a long reply into a large receive window lets the system send more
        // only after it has read a good part of it: it takes nothing for a while in between.
        if (!m_readerGrace) {
            m_readerGrace = true;
            m_idle.start(m_limits.idle);
            return;
        }
        break;
    default:
        break;
    }
    end();
}

void ConnectionGuard::arrived() {
    if (m_refused) {
        dropped(drain());
        return;
    }
    if (m_pending) {
        settleRefusal();
        return;
    }
    // Only what the HTTP layer has not read yet.
    if (std::optional<RequestStream::Refusal> refusal =
            m_stream->follow(m_socket->peek(m_socket->bytesAvailable())))
        refuse(*refusal);
}

void ConnectionGuard::refuse(const RequestStream::Refusal& refusal) {
    if (m_pending || m_refused || m_handedOver)
        return;
    m_pending = refusal;
    // What the client sends from here on is not kept: the socket takes no more than a piece
    // of it from the system at a time, and that is read away.
    m_socket->setReadBufferSize(drainPiece);
    settleRefusal();
}

void ConnectionGuard::settleRefusal() {
    // The HTTP layer reads one request at a time and comes back while bytes are left.
    if (!m_pending || m_layer.requestsTaken() < m_stream->passed())
        return;
    const RequestStream::Refusal refusal = *std::exchange(m_pending, std::nullopt);
    stopReading(refusalReply(refusal), refusal.unreadHead, refusal.bodyToDrop);
}

void ConnectionGuard::stopReading(const QByteArray& lastWords, qint64 unreadHead,
                                  qint64 bodyToDrop) {
    m_refused = true;
    m_stream->stop();
    m_layer.stopReading();
    m_socket->setReadBufferSize(drainPiece);
    const qint64 read = drain();
    m_dropLeft = bodyToDrop;
    dropped(read - unreadHead);
    if (bodyToDrop > 0) {
        // A body read away may take no longer than a connection may be idle.
        QTimer::singleShot(m_limits.idle, this, &ConnectionGuard::end);
    }
    m_layer.finish(lastWords, [this] {
        m_refusalWritten = true;
        closeWhenDone();
    });
}

qint64 ConnectionGuard::drain() {
    qint64 total = 0;
    char piece[16 * 1024];
    // A read for more than the socket holds also has it take more from the system.
    for (qint64 read = 0; (read = m_socket->read(piece, sizeof piece)) > 0;)
        total += read;
    return total;
}

void ConnectionGuard::dropped(qint64 bytes) {
    if (m_dropLeft <= 0)
        return;
    m_dropLeft -= bytes;
    closeWhenDone();
}

void ConnectionGuard::closeWhenDone() {
    if (m_refusalWritten && m_dropLeft <= 0)
        m_socket->disconnectFromHost();
}

} // namespace nerio::devserver
