/*
 * Holds one open connection's place among those the listener allows and tells how readily it can
 * be taken. The state comes from the connection's guard once there is one, and from the socket
 * itself before that. giveWay turns the state into a rank, while shed and giveBackIfOver free the
 * place. Whichever ending comes first runs the callback, and from then on the state reads as
 * ended.
 */
#include "server/connection_place.h"

#include "server/connection_guard.h"
#include "server/tcp_facts.h"

#include <QSslSocket>

namespace nerio::devserver {

ConnectionPlace::ConnectionPlace(QSslSocket* socket, qint64 placeBodyRate,
                                 std::function<void()> givenBack)
    : QObject(socket)
    , m_socket(socket)
    , m_placeBodyRate(placeBodyRate)
    , m_givenBack(std::move(givenBack)) {
    m_accepted.start();
    connect(socket, &QAbstractSocket::disconnected, this, &ConnectionPlace::giveBack);
}

ConnectionPlace::~ConnectionPlace() {
    giveBack();
}

ConnectionState ConnectionPlace::state() const {
    if (!m_givenBack)
        return ConnectionState::Ended;
    if (ConnectionGuard* guard = ConnectionGuard::of(m_socket))
        return guard->state();
    return m_socket->state() == QAbstractSocket::ConnectedState ? ConnectionState::Handshake
                                                                : ConnectionState::Ended;
}

std::optional<GiveWay> ConnectionPlace::giveWay() const {
    // Null while there is no guard yet. The cases below that use it are states only a guard
    // reports, so it is set there.
    ConnectionGuard* guard = ConnectionGuard::of(m_socket);
    switch (state()) {
    case ConnectionState::Handshake:
        if (m_accepted.elapsed() < firstRequestGrace.count())
            return std::nullopt;
        return GiveWay{0, m_accepted.elapsed()};
    case ConnectionState::Reusable: {
        const std::chrono::milliseconds quiet = guard->quiet();
        if (!guard->hadRequest() && quiet < firstRequestGrace)
            return std::nullopt;
        return GiveWay{0, quiet.count()};
    }
    case ConnectionState::Refused:
        return GiveWay{0, guard->quiet().count()};
    case ConnectionState::ReceivingBody:
        // The rate is negated so that the slowest body goes first: 200 bytes a second gives -200,
        // which beats the -900 of a faster one. A body whose rate cannot be told yet keeps its
        // place.
        if (const std::optional<qint64> rate = guard->bodyRate(); rate && *rate < m_placeBodyRate)
            return GiveWay{1, -*rate};
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

void ConnectionPlace::shed() {
    giveBack();
    if (ConnectionGuard* guard = ConnectionGuard::of(m_socket)) {
        guard->end();
    } else {
        // Still in its TLS handshake: the listener keeps such a socket until it goes.
        m_socket->abort();
        m_socket->deleteLater();
    }
}

bool ConnectionPlace::giveBackIfOver() {
    if (!m_givenBack)
        return true;
    // A socket that is closing still has bytes to write, and says when it is done.
    const QAbstractSocket::SocketState state = m_socket->state();
    // The system is asked about the peer only while the socket is connected; a socket in the
    // middle of closing is left to finish.
    if (state != QAbstractSocket::UnconnectedState &&
        (state != QAbstractSocket::ConnectedState ||
         !tcp::peerHasLeft(m_socket->socketDescriptor())))
        return false;
    giveBack();
    m_socket->abort();
    return true;
}

void ConnectionPlace::giveBack() {
    // The callback is emptied before it runs, so a call that leads back here finds nothing to run
    // a second time.
    if (m_givenBack)
        std::exchange(m_givenBack, nullptr)();
}

} // namespace nerio::devserver
