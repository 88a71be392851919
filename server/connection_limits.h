#pragma once

#include <QString>
#include <QtGlobal>

#include <chrono>
#include <functional>

namespace nerio::devserver {

// What one client connection may cost, and how many may be open.
struct ConnectionLimits {
    // A connection whose client neither sends a byte nor takes one for this long is closed; a
    // TLS handshake gets as long.
    std::chrono::milliseconds idle{30'000};
    // The request line and headers together.
    qsizetype head = 64 * 1024;
    // The time a request head may take to arrive whole, from its first byte. A request body
    // gets as long again, from its own first byte, before it must keep to the minimum rate.
    std::chrono::milliseconds headTime{10'000};
    // Bytes a second a request body must arrive at over its last few seconds once past its
    // grace: a body too slow for it is refused, however it began.
    qint64 minBodyRate = 256;
    // Bytes a second below which a request body gives its place to a newcomer at the limit of
    // connections; an honest upload over a slow line sends several times as much.
    qint64 placeBodyRate = 1024;
    // Requests of one connection that may wait for their replies at once; a further one is
    // refused.
    int waitingRequests = 4;
    // Connections open at once.
    int connections = 256;
    // The largest body a request to a path may announce.
    std::function<qsizetype(const QString& path)> bodyLimit;
};

} // namespace nerio::devserver
