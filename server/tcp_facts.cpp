/*
 * Asks the Linux kernel about a connected TCP socket, without taking any data from it. Two helpers
 * make the system calls and turn a negative descriptor or a failed call into an empty result or
 * zero, which the public functions pass on as 0 or false.
 */
#include "server/tcp_facts.h"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <optional>

namespace nerio::devserver::tcp {

namespace {

std::optional<tcp_info> infoOf(qintptr descriptor) {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (descriptor < 0 ||
        ::getsockopt(static_cast<int>(descriptor), IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
        return std::nullopt;
    return info;
}

qint64 queued(qintptr descriptor, unsigned long request) {
    int bytes = 0;
    if (descriptor < 0 || ::ioctl(static_cast<int>(descriptor), request, &bytes) != 0)
        return 0;
    return bytes;
}

} // namespace

qint64 unacknowledgedBytes(qintptr descriptor) {
    return queued(descriptor, SIOCOUTQ);
}

qint64 unreadBytes(qintptr descriptor) {
    return queued(descriptor, SIOCINQ);
}

bool peerHasLeft(qintptr descriptor) {
    // Last-ack follows close-wait once this side has closed as well, so it too means that the
    // peer's end has arrived.
    const std::optional<tcp_info> info = infoOf(descriptor);
    // Its end arrived (close wait), or the connection was reset or is wholly over.
    return info && (info->tcpi_state == TCP_CLOSE_WAIT || info->tcpi_state == TCP_CLOSE ||
                    info->tcpi_state == TCP_LAST_ACK);
}

} // namespace nerio::devserver::tcp
