#include "server/guarded_tls_server.h"

#include "server/connection_guard.h"
#include "server/connection_place.h"

#include <QSslSocket>

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace nerio::devserver {

namespace {

// How long accepting pauses when the process has no descriptor left for a connection.
constexpr std::chrono::milliseconds resumeDelay{500};
// Descriptors kept free of connections.
constexpr qintptr spareDescriptors = 16;
// How often newcomers that wait for a place look for one.
constexpr std::chrono::milliseconds admitCheckInterval{100};
// How often the places of connections that ended unheard are looked for.
constexpr std::chrono::milliseconds sweepInterval{1000};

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
    m_sweep.setInterval(sweepInterval);
    connect(&m_sweep, &QTimer::timeout, this, &GuardedTlsServer::sweep);
    connect(this, &QTcpServer::acceptError, this, &GuardedTlsServer::pauseAfter);
    rlimit descriptors{};
    if (::getrlimit(RLIMIT_NOFILE, &descriptors) == 0 && descriptors.rlim_cur != RLIM_INFINITY)
        m_descriptorCeiling = static_cast<qintptr>(std::min<rlim_t>(
                                  descriptors.rlim_cur, std::numeric_limits<int>::max())) -
                              spareDescriptors;
}

void GuardedTlsServer::incomingConnection(qintptr descriptor) {
    // The last few descriptors stay for the files the open connections ask for. They are
    // handed out lowest first, so a high one means that nearly all are in use; a low one may
    // have been freed by a connection that was shed, so they are counted.
    const bool lowOnDescriptors = descriptor >= m_descriptorCeiling ||
                                  (m_descriptorCeiling != std::numeric_limits<qintptr>::max() &&
                                   openDescriptors().value_or(0) > m_descriptorCeiling);
    if (lowOnDescriptors) {
        if (makeRoom()) {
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
    while (!m_waiting.empty() && (m_open < m_limits.connections || makeRoom())) {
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
    // place is the socket's.
    m_places.append(new ConnectionPlace(*socket, m_limits.placeBodyRate,
                                        [server = QPointer<GuardedTlsServer>(this)] {
                                            if (server)
                                                server->placeGivenBack();
                                        }));
    m_sweep.start();
}

bool GuardedTlsServer::makeRoom() {
    ConnectionPlace* first = nullptr;
    std::optional<GiveWay> firstWay;
    for (const QPointer<ConnectionPlace>& place : std::as_const(m_places)) {
        const std::optional<GiveWay> way = place ? place->giveWay() : std::nullopt;
        if (way && (!firstWay || way->before(*firstWay))) {
            first = place;
            firstWay = way;
        }
    }
    if (!first)
        return false;
    first->shed();
    return true;
}

void GuardedTlsServer::sweep() {
    m_places.removeIf([](const QPointer<ConnectionPlace>& place) {
        return place.isNull() || place->giveBackIfOver();
    });
    if (m_places.isEmpty())
        m_sweep.stop();
}

void GuardedTlsServer::pauseAfter(QAbstractSocket::SocketError error) {
    // Out of descriptors (or memory): the waiting connection cannot be taken now, and the
    // listener would report it again at once.
    if (error != QAbstractSocket::SocketResourceError)
        return;
    pauseAccepting();
    m_resume.start();
}

void GuardedTlsServer::placeGivenBack() {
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
