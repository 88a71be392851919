#include "server/tcp_facts.h"

// The system's own tcp_info, which has more than the C library's.
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <optional>

namespace nerio::devserver::tcp {

namespace {

// The states of a connection whose peer has gone, as the system numbers them.
constexpr int closed = 7;
constexpr int closeWait = 8;
constexpr int lastAck = 9;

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

bool anythingReceived(qintptr descriptor) {
    const std::optional<tcp_info> info = infoOf(descriptor);
    return !info || info->tcpi_bytes_received > 0;
}

bool peerHasLeft(qintptr descriptor) {
    const std::optional<tcp_info> info = infoOf(descriptor);
    return info && (info->tcpi_state == closeWait || info->tcpi_state == closed ||
                    info->tcpi_state == lastAck);
}

} // namespace nerio::devserver::tcp
