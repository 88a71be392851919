#pragma once

#include "server/connection_state.h"

#include <QElapsedTimer>
#include <QObject>

#include <chrono>
#include <functional>
#include <optional>

class QSslSocket;

namespace nerio::devserver {

// How readily an open connection gives its place to a newcomer at the limit of connections.
struct GiveWay {
    // Lower ranks give way first: connections between requests (and those whose refusal is
    // out, or whose handshake is still not over), then request bodies too slow to keep their
    // places.
    int rank = 0;
    // Within a rank, the higher gives way first: how long it has been quiet, how slow it is.
    qint64 readiness = 0;

    // True when this one gives way before `other`.
    bool before(const GiveWay& other) const {
        return rank != other.rank ? rank < other.rank : readiness > other.readiness;
    }
};

// One open connection's place among those the listener allows, as a child of its socket.
// `givenBack` runs once: when the connection ends, is shed or is found over, or when the
// socket goes, whatever state the connection was in.
class ConnectionPlace : public QObject {
    Q_OBJECT
public:
    ConnectionPlace(QSslSocket* socket, qint64 placeBodyRate, std::function<void()> givenBack);
    ~ConnectionPlace() override;

    // A new connection keeps its place this long for its handshake, and again for its first
    // request: it may be a newcomer that took the place of another a moment ago.
    static constexpr std::chrono::milliseconds firstRequestGrace{1000};

    ConnectionState state() const;
    // Whether the connection gives its place to a newcomer, and how readily; nothing when it
    // keeps it: a request being answered, a body at an honest rate, a reply being read, a
    // new connection within its first grace, and a connection the WebSocket layer has.
    std::optional<GiveWay> giveWay() const;
    // Ends the connection to make room for another; its place is free at once.
    void shed();
    // Gives the place back when the connection is over though nobody has heard it end: its
    // end not read by whatever has it. Closes what is left of it then. True when the place has been given back, now or before.
    bool giveBackIfOver();

private:
    void giveBack();

    QSslSocket* m_socket;
    const qint64 m_placeBodyRate;
    QElapsedTimer m_accepted;
    std::function<void()> m_givenBack;
};

} // namespace nerio::devserver
