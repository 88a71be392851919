#include "server/connection_guard.h"

#include "server/reply_queue.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSslSocket>
#include <QUrl>

#include <dirent.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <memory>

namespace nerio::devserver {

namespace {

constexpr QByteArrayView headEnd = "\r\n\r\n";
// A refused body up to this size is read and dropped before the connection closes; a larger
// one is not waited for.
constexpr qint64 drainLimit = 64 * 1024 * 1024;
// How long accepting pauses when the process has no descriptor left for a connection.
constexpr std::chrono::milliseconds resumeDelay{500};
// How often a handed-over connection's held bytes are looked at.
constexpr std::chrono::milliseconds heldCheckInterval{250};
// Descriptors kept free of connections.
constexpr qintptr spareDescriptors = 16;
// How often a connection with bytes on their way to its client looks whether it takes them.
constexpr std::chrono::milliseconds minTakenCheck{50};
constexpr std::chrono::milliseconds maxTakenCheck{1000};
// How often newcomers that wait for a place look for one.
constexpr std::chrono::milliseconds admitCheckInterval{100};
// The share of the idle time-out a connection must have been idle to give its place to a
// newcomer.
constexpr int shedDivisor = 4;

// The value of a header line "Name: value" when its name is `name`, any letter case.
std::optional<QByteArray> headerValue(QByteArrayView line, QByteArrayView name) {
    const qsizetype colon = line.indexOf(':');
    if (colon < 0 || line.first(colon).trimmed().compare(name, Qt::CaseInsensitive) != 0)
        return std::nullopt;
    return line.sliced(colon + 1).trimmed().toByteArray();
}

// The descriptors the process has open, or nothing when they cannot be counted.
std::optional<qintptr> openDescriptors() {
    const std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir("/proc/self/fd"), ::closedir);
    if (!folder)
        return std::nullopt;
    qintptr count = 0;
    while (const dirent* entry = ::readdir(folder.get())) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    // Less the one that reads them.
    return count - 1;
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
    connect(&m_idle, &QTimer::timeout, this, &ConnectionGuard::idleExpired);
    m_takenWatch.setInterval(std::clamp(m_limits.idle / 8, minTakenCheck, maxTakenCheck));
    connect(&m_takenWatch, &QTimer::timeout, this, &ConnectionGuard::checkTaken);
    m_requestDeadline.setSingleShot(true);
    connect(&m_requestDeadline, &QTimer::timeout, this, [this] {
        refuse(408, "Request Timeout", QStringLiteral("The request took too long to arrive"));
        settleRefusal();
    });
    // Connected before the HTTP layer's own handler, so every byte is seen here first.
    connect(socket, &QIODevice::readyRead, this, &ConnectionGuard::inspect);
    // Bytes that reached the system, not bytes queued to be encrypted.
    if (auto* tls = qobject_cast<QSslSocket*>(socket))
        connect(tls, &QSslSocket::encryptedBytesWritten, this, &ConnectionGuard::written);
    else
        connect(socket, &QIODevice::bytesWritten, this, &ConnectionGuard::written);
    connect(socket, &QAbstractSocket::disconnected, this, [this] {
        m_idle.stop();
        m_takenWatch.stop();
        m_requestDeadline.stop();
    });
    m_lastActive.start();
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
    guard->m_takenWatch.stop();
    guard->m_requestDeadline.stop();
    disconnect(socket, nullptr, guard, nullptr);
    guard->m_heldWatch.callOnTimeout(guard, [guard] {
        if (guard->heldBytes() > handedOverHeldLimit)
            guard->m_socket->abort();
    });
    guard->m_heldWatch.start(heldCheckInterval);
}

std::optional<std::chrono::milliseconds> ConnectionGuard::idleFor() {
    if (m_handedOver || waitsForServer())
        return std::nullopt;
    checkTaken();
    const std::chrono::milliseconds quiet(m_lastActive.elapsed());
    if (heldBytes() + systemBytes() == 0)
        return quiet;
    return std::max(std::chrono::milliseconds::zero(), quiet - m_limits.idle);
}

bool ConnectionGuard::waitsForServer() const {
    const ReplyQueue* queue = ReplyQueue::find(m_socket);
    return queue && queue->owesReply();
}

void ConnectionGuard::end() {
    if (heldBytes() + systemBytes() == 0)
        m_socket->disconnectFromHost();
    else
        m_socket->abort();
}

void ConnectionGuard::closeAfterReplies() {
    if (m_handedOver || m_refused)
        return;
    m_pending.reset();
    m_head.clear();
    m_bodyLeft = 0;
    m_requestDeadline.stop();
    stopReading({}, 0, 0);
}

void ConnectionGuard::active() {
    m_readerGrace = false;
    m_lastActive.start();
    m_idle.start();
}

void ConnectionGuard::written(qint64 bytes) {
    m_handed += bytes;
    active();
    if (!m_takenWatch.isActive())
        m_takenWatch.start();
}

qint64 ConnectionGuard::heldBytes() const {
    qint64 held = m_socket->bytesToWrite();
    if (const auto* tls = qobject_cast<const QSslSocket*>(m_socket))
        held += tls->encryptedBytesToWrite();
    return held;
}

qint64 ConnectionGuard::systemBytes() const {
    int queued = 0;
    if (m_socket->socketDescriptor() < 0 ||
        ::ioctl(static_cast<int>(m_socket->socketDescriptor()), SIOCOUTQ, &queued) != 0)
        return 0;
    return queued;
}

void ConnectionGuard::checkTaken() {
    const qint64 inSystem = systemBytes();
    // Bytes the system queued of its own (the handshake's) make the count start below zero.
    if (m_handed - inSystem > m_taken) {
        m_taken = m_handed - inSystem;
        active();
    }
    if (inSystem == 0 && heldBytes() == 0)
        m_takenWatch.stop();
}

void ConnectionGuard::idleExpired() {
    checkTaken();
    if (m_lastActive.elapsed() < m_limits.idle.count()) {
        m_idle.start(m_limits.idle - std::chrono::milliseconds(m_lastActive.elapsed()));
        return;
    }
    // The client has nothing to do while its reply is being made.
    if (waitsForServer()) {
        m_idle.start(m_limits.idle);
        return;
    }
    // A client reading a long reply into a large receive window lets the system send more
    // only after it has read a good part of it: it takes nothing for a while in between.
    if (!m_readerGrace && heldBytes() + systemBytes() > 0) {
        m_readerGrace = true;
        m_idle.start(m_limits.idle);
        return;
    }
    end();
}

void ConnectionGuard::inspect() {
    active();
    if (m_refused) {
        discard(m_socket->readAll().size());
        return;
    }
    if (m_pending) {
        settleRefusal();
        return;
    }
    // Only what the HTTP layer has not read yet; the front of it may have been looked at here
    // already.
    const QByteArray fresh = m_socket->peek(m_socket->bytesAvailable());
    const qint64 freshStart = m_inspected - seenAgain(fresh.size());
    QByteArrayView bytes = QByteArrayView(fresh).sliced(m_inspected - freshStart);
    const auto offset = [&] {
        return freshStart + (fresh.size() - bytes.size());
    };
    while (!bytes.isEmpty() && !m_pending) {
        const quint64 passed = m_passed;
        if (m_bodyLeft > 0) {
            takeBody(bytes);
        } else {
            if (m_head.isEmpty())
                m_requestStart = offset();
            takeHead(bytes);
        }
        if (m_passed != passed)
            m_passedEnds.push_back(offset());
    }
    m_inspected = offset();
    if (m_pending) {
        // The refused request's bytes the HTTP layer has not read, less what of its body came
        // along.
        m_pending->headBytes = m_inspected - std::max(freshStart, m_requestStart);
        settleRefusal();
    }
}

qint64 ConnectionGuard::seenAgain(qint64 unread) {
    // Inside its transaction the HTTP layer has read all it was shown: the rest is new.
    if (m_socket->isTransactionStarted())
        return 0;
    // Otherwise it has read its requests whole, and leaves those behind them unread.
    const ReplyQueue* queue = ReplyQueue::find(m_socket);
    const quint64 taken = queue ? queue->reserved() : 0;
    while (!m_passedEnds.empty() && m_passed - m_passedEnds.size() < taken) {
        m_takenEnd = m_passedEnds.front();
        m_passedEnds.pop_front();
    }
    return std::clamp<qint64>(m_inspected - m_takenEnd, 0, unread);
}

void ConnectionGuard::takeHead(QByteArrayView& bytes) {
    if (m_head.isEmpty()) {
        const ReplyQueue* queue = ReplyQueue::find(m_socket);
        if (m_passed - (queue ? queue->answered() : 0) >=
            static_cast<quint64>(m_limits.waitingRequests)) {
            refuse(503, "Service Unavailable",
                   QStringLiteral("Too many requests are waiting on this connection"));
            return;
        }
        m_requestDeadline.start(m_limits.headTime);
    }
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
    if (m_pending)
        return;
    if (m_bodyLeft > 0) {
        // The body's grace: as long as the head had.
        m_bodyStarted.start();
        m_bodyTaken = 0;
        m_requestDeadline.start(m_limits.headTime);
    } else {
        requestPassed();
    }
}

void ConnectionGuard::takeBody(QByteArrayView& bytes) {
    const qsizetype taken = std::min<qint64>(m_bodyLeft, bytes.size());
    m_bodyLeft -= taken;
    m_bodyTaken += taken;
    bytes = bytes.sliced(taken);
    if (m_bodyLeft == 0) {
        requestPassed();
        return;
    }
    // Past its grace, the body has as long as its bytes so far take at the minimum rate.
    const std::chrono::milliseconds allowed =
        m_limits.headTime +
        std::chrono::milliseconds(m_bodyTaken * 1000 / std::max<qint64>(1, m_limits.minBodyRate));
    const std::chrono::milliseconds spent(m_bodyStarted.elapsed());
    m_requestDeadline.start(std::max(std::chrono::milliseconds::zero(), allowed - spent));
}

void ConnectionGuard::requestPassed() {
    m_requestDeadline.stop();
    ++m_passed;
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
    if (m_pending || m_refused || m_handedOver)
        return;
    m_head.clear();
    m_requestDeadline.stop();
    const QByteArray body =
        QJsonDocument(QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), text}})
            .toJson(QJsonDocument::Compact);
    m_pending = Refusal{"HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
                            "\r\nContent-Type: application/json\r\nContent-Length: " +
                            QByteArray::number(body.size()) +
                            "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body,
                        bodyToDrop, 0};
}

void ConnectionGuard::settleRefusal() {
    const ReplyQueue* queue = ReplyQueue::find(m_socket);
    // The HTTP layer reads one request at a time and comes back while bytes are left.
    if (!m_pending || (queue ? queue->reserved() : 0) < m_passed)
        return;
    const Refusal refusal = *std::exchange(m_pending, std::nullopt);
    stopReading(refusal.reply, refusal.headBytes, refusal.bodyToDrop);
}

void ConnectionGuard::stopReading(const QByteArray& lastWords, qint64 bytesToKeep,
                                  qint64 bodyToDrop) {
    m_refused = true;
    if (m_httpServer)
        disconnect(m_socket, &QIODevice::readyRead, m_httpServer, nullptr);
    if (m_socket->isTransactionStarted())
        m_socket->commitTransaction();
    const qint64 dropped = m_socket->readAll().size();
    m_discardLeft = bodyToDrop;
    discard(dropped - bytesToKeep);
    const auto written = [this] {
        m_refusalWritten = true;
        closeWhenDone();
    };
    if (ReplyQueue* queue = ReplyQueue::find(m_socket)) {
        queue->finish(lastWords, written);
    } else {
        m_socket->write(lastWords);
        written();
    }
}

void ConnectionGuard::discard(qint64 bytes) {
    if (m_discardLeft <= 0)
        return;
    m_discardLeft -= bytes;
    closeWhenDone();
}

void ConnectionGuard::closeWhenDone() {
    if (m_refusalWritten && m_discardLeft <= 0)
        m_socket->disconnectFromHost();
}

ConnectionTicket::ConnectionTicket(QAbstractSocket* socket, std::function<void()> ended)
    : QObject(socket)
    , m_socket(socket)
    , m_ended(std::move(ended)) {
    m_accepted.start();
    connect(socket, &QAbstractSocket::disconnected, this, &ConnectionTicket::end);
}

std::optional<std::chrono::milliseconds> ConnectionTicket::idleFor() {
    if (!m_ended)
        return std::nullopt;
    if (const auto* tcp = qobject_cast<const QTcpSocket*>(m_socket)) {
        if (ConnectionGuard* guard = ConnectionGuard::of(tcp))
            return guard->idleFor();
    }
    return std::chrono::milliseconds(m_accepted.elapsed());
}

void ConnectionTicket::shed() {
    // Its place is free at once, whenever the socket itself goes.
    end();
    auto* tcp = qobject_cast<QTcpSocket*>(m_socket);
    if (ConnectionGuard* guard = tcp ? ConnectionGuard::of(tcp) : nullptr) {
        guard->end();
    } else {
        // Still in its TLS handshake: the listener keeps such a socket until it goes.
        m_socket->abort();
        m_socket->deleteLater();
    }
}

ConnectionTicket::~ConnectionTicket() {
    end();
}

void ConnectionTicket::end() {
    if (m_ended)
        std::exchange(m_ended, nullptr)();
}

WaitingDescriptor::WaitingDescriptor(qintptr descriptor)
    : m_descriptor(descriptor) {
    m_since.start();
}

WaitingDescriptor::WaitingDescriptor(WaitingDescriptor&& other) noexcept
    : m_descriptor(other.take())
    , m_since(other.m_since) {
}

WaitingDescriptor& WaitingDescriptor::operator=(WaitingDescriptor&& other) noexcept {
    if (this != &other) {
        WaitingDescriptor old(std::move(*this));
        m_descriptor = other.take();
        m_since = other.m_since;
    }
    return *this;
}

WaitingDescriptor::~WaitingDescriptor() {
    if (m_descriptor >= 0)
        ::close(static_cast<int>(m_descriptor));
}

GuardedTlsServer::GuardedTlsServer(ConnectionLimits limits, QObject* httpServer)
    : m_limits(std::move(limits))
    , m_httpServer(httpServer) {
    setHandshakeTimeout(static_cast<int>(m_limits.idle.count()));
    // Connections in their TLS handshake count as waiting to be taken: the limit of open
    // connections, not a smaller one of the listener's, decides when to shed.
    setMaxPendingConnections(m_limits.connections);
    m_resume.setSingleShot(true);
    m_resume.setInterval(resumeDelay);
    connect(&m_resume, &QTimer::timeout, this, &QTcpServer::resumeAccepting);
    m_admit.setSingleShot(true);
    connect(&m_admit, &QTimer::timeout, this, &GuardedTlsServer::admitWaiting);
    connect(this, &QTcpServer::acceptError, this, &GuardedTlsServer::pauseAfter);
    rlimit descriptors{};
    if (::getrlimit(RLIMIT_NOFILE, &descriptors) == 0 && descriptors.rlim_cur != RLIM_INFINITY)
        m_descriptorCeiling = static_cast<qintptr>(std::min<rlim_t>(
                                  descriptors.rlim_cur, std::numeric_limits<int>::max())) -
                              spareDescriptors;
}

void GuardedTlsServer::incomingConnection(qintptr descriptor) {
    m_tickets.removeIf([](const QPointer<ConnectionTicket>& ticket) { return ticket.isNull(); });
    // The last few descriptors stay for the files the open connections ask for. They are
    // handed out lowest first, so a high one means that nearly all are in use; a low one may
    // have been freed by a connection that was shed, so they are counted.
    const bool lowOnDescriptors = descriptor >= m_descriptorCeiling ||
                                  (m_descriptorCeiling != std::numeric_limits<qintptr>::max() &&
                                   openDescriptors().value_or(0) > m_descriptorCeiling);
    if (lowOnDescriptors) {
        if (shedLongestIdle()) {
            admit(descriptor);
        } else {
            ::close(static_cast<int>(descriptor));
            pauseAccepting();
            m_resume.start();
        }
        return;
    }
    if (m_waiting.empty() && m_open < m_limits.connections) {
        admit(descriptor);
        return;
    }
    WaitingDescriptor newcomer(descriptor);
    if (m_waiting.size() < maxWaiting) {
        m_waiting.push_back(std::move(newcomer));
        admitWaiting();
    }
}

void GuardedTlsServer::admitWaiting() {
    while (!m_waiting.empty() && m_waiting.front().waited() >= m_limits.idle)
        m_waiting.pop_front();
    while (!m_waiting.empty() && (m_open < m_limits.connections || shedLongestIdle())) {
        const qintptr descriptor = m_waiting.front().take();
        m_waiting.pop_front();
        admit(descriptor);
    }
    if (m_waiting.empty())
        m_admit.stop();
    else
        m_admit.start(admitCheckInterval);
}

void GuardedTlsServer::admit(qintptr descriptor) {
    QSslServer::incomingConnection(descriptor);
    // The new connection's socket, unless it could not take the descriptor.
    const QList<QSslSocket*> sockets = findChildren<QSslSocket*>(Qt::FindDirectChildrenOnly);
    const auto socket = std::find_if(sockets.crbegin(), sockets.crend(), [descriptor](auto* s) {
        return s->socketDescriptor() == descriptor;
    });
    if (socket == sockets.crend())
        return;
    ++m_open;
    // The listener drops its own connections to a socket once the handshake is over; the
    // ticket is the socket's.
    m_tickets.append(new ConnectionTicket(*socket, [server = QPointer<GuardedTlsServer>(this)] {
        if (server)
            server->connectionEnded();
    }));
}

bool GuardedTlsServer::shedLongestIdle() {
    ConnectionTicket* longest = nullptr;
    std::chrono::milliseconds longestIdle = m_limits.idle / shedDivisor;
    for (const QPointer<ConnectionTicket>& ticket : std::as_const(m_tickets)) {
        const std::optional<std::chrono::milliseconds> idle =
            ticket ? ticket->idleFor() : std::nullopt;
        if (idle && *idle >= longestIdle) {
            longest = ticket;
            longestIdle = *idle;
        }
    }
    if (!longest)
        return false;
    longest->shed();
    return true;
}

void GuardedTlsServer::pauseAfter(QAbstractSocket::SocketError error) {
    // Out of descriptors (or memory): the waiting connection cannot be taken now, and the
    // listener would report it again at once.
    if (error != QAbstractSocket::SocketResourceError)
        return;
    pauseAccepting();
    m_resume.start();
}

void GuardedTlsServer::connectionEnded() {
    --m_open;
    if (m_resume.isActive()) {
        m_resume.stop();
        resumeAccepting();
    }
    // Not from here: the place may be the one a newcomer is being given.
    if (!m_waiting.empty())
        m_admit.start(0);
}

QTcpSocket* GuardedTlsServer::nextPendingConnection() {
    QTcpSocket* socket = QSslServer::nextPendingConnection();
    if (socket)
        new ConnectionGuard(socket, m_httpServer, m_limits);
    return socket;
}

} // namespace nerio::devserver
