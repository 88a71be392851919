#pragma once

#include "server/connection_limits.h"

#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QSslServer>
#include <QTimer>

#include <chrono>
#include <deque>
#include <limits>
#include <utility>

namespace nerio::devserver {

class ConnectionPlace;

// An accepted connection that waits for a place: its descriptor, closed unless taken.
class WaitingDescriptor {
public:
    explicit WaitingDescriptor(qintptr descriptor);
    WaitingDescriptor(WaitingDescriptor&& other) noexcept;
    WaitingDescriptor& operator=(WaitingDescriptor&& other) noexcept;
    ~WaitingDescriptor();

    std::chrono::milliseconds waited() const {
        return std::chrono::milliseconds(m_since.elapsed());
    }
    qintptr take() { return std::exchange(m_descriptor, -1); }

private:
    qintptr m_descriptor;
    QElapsedTimer m_since;
};

// A TLS listener whose every accepted connection has a place and, once its handshake is over,
// a ConnectionGuard. At the limit of open connections, or when the process is nearly out of
// descriptors, a newcomer takes the place of a connection that gives way (ConnectionPlace):
// the one longest between requests, however young, else the slowest of the request bodies
// too slow to keep their places. Otherwise, at the limit, the newcomer waits for a place, in
// turn, for as long as a connection may be idle, and is closed after that or when too many
// wait; near the descriptor limit it is closed at once. When the process is wholly out of
// descriptors, or nearly and nothing gives way, accepting pauses until a connection ends or a
// moment has passed. Every place comes back when its connection ends, whatever state it ends
// in, and also when nobody hears it end.
class GuardedTlsServer : public QSslServer {
    Q_OBJECT
public:
    GuardedTlsServer(ConnectionLimits limits, QObject* httpServer);

    QTcpSocket* nextPendingConnection() override;

    // Newcomers that wait for a place at once; a further one is closed.
    static constexpr int maxWaiting = 64;

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void admit(qintptr descriptor);
    // Gives places to the newcomers that wait, in turn, while there are places or connections
    // that give way.
    void admitWaiting();
    void pauseAfter(QAbstractSocket::SocketError error);
    void placeGivenBack();
    // Sheds the connection that gives way first; false when none does.
    bool makeRoom();
    // Gives back the places of connections that are over unheard.
    void sweep();

    ConnectionLimits m_limits;
    QPointer<QObject> m_httpServer;
    QList<QPointer<ConnectionPlace>> m_places;
    std::deque<WaitingDescriptor> m_waiting;
    int m_open = 0;
    qintptr m_descriptorCeiling = std::numeric_limits<qintptr>::max();
    QTimer m_resume;
    QTimer m_admit;
    QTimer m_sweep;
};

} // namespace nerio::devserver
