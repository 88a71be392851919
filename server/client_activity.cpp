#include "server/client_activity.h"

#include "server/tcp_facts.h"

#include <QSslSocket>

#include <algorithm>

namespace nerio::devserver {

namespace {

// How often a connection with bytes on their way to its client looks whether it takes them.
constexpr std::chrono::milliseconds minLookInterval{50};
constexpr std::chrono::milliseconds maxLookInterval{1000};

} // namespace

ClientActivity::ClientActivity(QTcpSocket* socket, std::chrono::milliseconds idle, QObject* parent)
    : QObject(parent)
    , m_socket(socket) {
    m_watch.setInterval(std::clamp(idle / 8, minLookInterval, maxLookInterval));
    connect(&m_watch, &QTimer::timeout, this, &ClientActivity::look);
    connect(socket, &QIODevice::readyRead, this, &ClientActivity::received);
    // Bytes that reached the system, not bytes queued to be encrypted.
    if (auto* tls = qobject_cast<QSslSocket*>(socket))
        connect(tls, &QSslSocket::encryptedBytesWritten, this, &ClientActivity::handed);
    else
        connect(socket, &QIODevice::bytesWritten, this, &ClientActivity::handed);
    m_last.start();
}

std::chrono::milliseconds ClientActivity::quiet() {
    look();
    return std::chrono::milliseconds(m_last.elapsed());
}

qint64 ClientActivity::held() const {
    qint64 bytes = m_socket->bytesToWrite();
    if (const auto* tls = qobject_cast<const QSslSocket*>(m_socket))
        bytes += tls->encryptedBytesToWrite();
    return bytes;
}

qint64 ClientActivity::untaken() const {
    return held() + tcp::unacknowledgedBytes(m_socket->socketDescriptor());
}

void ClientActivity::stop() {
    m_watch.stop();
    disconnect(m_socket, nullptr, this, nullptr);
}

void ClientActivity::received() {
    touch();
}

void ClientActivity::handed(qint64 bytes) {
    m_handed += bytes;
    touch();
    if (!m_watch.isActive())
        m_watch.start();
}

void ClientActivity::look() {
    const qint64 inSystem = tcp::unacknowledgedBytes(m_socket->socketDescriptor());
    // Bytes the system queued of its own (the handshake's) make the count start below zero.
    if (m_handed - inSystem > m_taken) {
        m_taken = m_handed - inSystem;
        touch();
    }
    if (inSystem == 0 && held() == 0)
        m_watch.stop();
}

void ClientActivity::touch() {
    m_last.start();
    Q_EMIT active();
}

} // namespace nerio::devserver
