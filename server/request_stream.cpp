#include "server/request_stream.h"

#include "server/http_layer.h"

#include <QUrl>

#include <algorithm>

namespace nerio::devserver {

namespace {

constexpr QByteArrayView headEnd = "\r\n\r\n";
// A refused body up to this size is read and dropped before the connection closes; a larger
// one is not waited for.
constexpr qint64 drainLimit = 64 * 1024 * 1024;
// How often a body past its grace has its rate looked at.
constexpr std::chrono::milliseconds rateCheckInterval{500};

// The value of a header line "Name: value" when its name is `name`, any letter case.
std::optional<QByteArray> headerValue(QByteArrayView line, QByteArrayView name) {
    const qsizetype colon = line.indexOf(':');
    if (colon < 0 || line.first(colon).trimmed().compare(name, Qt::CaseInsensitive) != 0)
        return std::nullopt;
    return line.sliced(colon + 1).trimmed().toByteArray();
}

RequestStream::Refusal refusal(int status, QByteArray reason, QString text, qint64 bodyToDrop = 0) {
    return RequestStream::Refusal{status, std::move(reason), std::move(text), bodyToDrop, 0};
}

} // namespace

RequestStream::RequestStream(const ConnectionLimits& limits, const HttpLayer& layer,
                             QObject* parent)
    : QObject(parent)
    , m_limits(limits)
    , m_layer(layer) {
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &RequestStream::deadlinePassed);
}

void RequestStream::stop() {
    m_stopped = true;
    m_deadline.stop();
    m_head.clear();
    m_bodyLeft = 0;
}

std::optional<qint64> RequestStream::bodyRate() const {
    return receivingBody() ? m_bodyRate.perSecond() : std::nullopt;
}

std::optional<RequestStream::Refusal> RequestStream::follow(const QByteArray& unread) {
    if (m_stopped)
        return std::nullopt;
    const qint64 unreadStart = m_followed - seenAgain(unread.size());
    QByteArrayView bytes = QByteArrayView(unread).sliced(m_followed - unreadStart);
    const auto offset = [&] {
        return unreadStart + (unread.size() - bytes.size());
    };
    std::optional<Refusal> refused;
    while (!bytes.isEmpty() && !refused) {
        const quint64 passed = m_passed;
        if (m_bodyLeft > 0) {
            refused = takeBody(bytes);
        } else {
            if (m_head.isEmpty())
                m_requestStart = offset();
            refused = takeHead(bytes);
        }
        if (m_passed != passed)
            m_passedEnds.push_back(offset());
    }
    m_followed = offset();
    if (refused) {
        // The refused request's bytes the HTTP layer has not read, less what of its body came
        // along.
        refused->unreadHead = m_followed - std::max(unreadStart, m_requestStart);
        stop();
    }
    return refused;
}

qint64 RequestStream::seenAgain(qint64 unread) {
    // Inside its transaction the HTTP layer has read all it was shown: the rest is new.
    if (m_layer.readingRequest())
        return 0;
    // Otherwise it has read its requests whole, and leaves those behind them unread.
    const quint64 taken = m_layer.requestsTaken();
    while (!m_passedEnds.empty() && m_passed - m_passedEnds.size() < taken) {
        m_takenEnd = m_passedEnds.front();
        m_passedEnds.pop_front();
    }
    return std::clamp<qint64>(m_followed - m_takenEnd, 0, unread);
}

std::optional<RequestStream::Refusal> RequestStream::takeHead(QByteArrayView& bytes) {
    if (m_head.isEmpty()) {
        if (m_passed - m_layer.repliesWritten() >= static_cast<quint64>(m_limits.waitingRequests))
            return refusal(503, "Service Unavailable",
                           QStringLiteral("Too many requests are waiting on this connection"));
        m_deadline.start(m_limits.headTime);
    }
    const qsizetype searchFrom = std::max<qsizetype>(0, m_head.size() - (headEnd.size() - 1));
    const qsizetype room = m_limits.head + 1 - m_head.size();
    const qsizetype taken = std::min(room, bytes.size());
    m_head.append(bytes.first(taken));
    const qsizetype end = m_head.indexOf(headEnd, searchFrom);
    if (end < 0) {
        bytes = bytes.sliced(taken);
        if (m_head.size() > m_limits.head)
            return refusal(431, "Request Header Fields Too Large",
                           QStringLiteral("The request headers are too large"));
        return std::nullopt;
    }
    const qsizetype headSize = end + headEnd.size();
    // Bytes past the head belong to the body or the next request.
    bytes = bytes.sliced(taken - (m_head.size() - headSize));
    m_head.truncate(headSize);
    if (std::optional<Refusal> refused = checkHead(std::exchange(m_head, {})))
        return refused;
    if (m_bodyLeft > 0) {
        // The body's grace, from its own start: as long as the head had.
        m_bodyRate.start();
        m_deadline.start(m_limits.headTime);
    } else {
        requestPassed();
    }
    return std::nullopt;
}

std::optional<RequestStream::Refusal> RequestStream::takeBody(QByteArrayView& bytes) {
    const qsizetype taken = std::min<qint64>(m_bodyLeft, bytes.size());
    m_bodyLeft -= taken;
    m_bodyRate.add(taken);
    bytes = bytes.sliced(taken);
    if (m_bodyLeft == 0)
        requestPassed();
    return std::nullopt;
}

void RequestStream::deadlinePassed() {
    if (m_bodyLeft > 0) {
        // Past its grace, a body must keep to the minimum rate over its last few seconds.
        const std::optional<qint64> rate = m_bodyRate.perSecond();
        if (!rate || *rate >= m_limits.minBodyRate) {
            m_deadline.start(rateCheckInterval);
            return;
        }
    }
    stop();
    Q_EMIT tooSlow(
        refusal(408, "Request Timeout", QStringLiteral("The request took too long to arrive")));
}

void RequestStream::requestPassed() {
    m_deadline.stop();
    ++m_passed;
}

std::optional<RequestStream::Refusal> RequestStream::checkHead(const QByteArray& head) {
    const QList<QByteArray> lines = head.trimmed().split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    const QString path = QUrl::fromEncoded(requestLine.value(1)).path();

    std::optional<QByteArray> length;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (headerValue(lines[i], "Transfer-Encoding"))
            return refusal(411, "Length Required",
                           QStringLiteral("A request body needs a Content-Length header"));
        if (std::optional<QByteArray> value = headerValue(lines[i], "Content-Length")) {
            if (length && *length != *value)
                return refusal(400, "Bad Request",
                               QStringLiteral("Conflicting Content-Length headers"));
            length = std::move(value);
        }
    }
    if (!length)
        return std::nullopt;
    bool ok = false;
    const qint64 size = length->toLongLong(&ok);
    if (!ok || size < 0 ||
        !std::all_of(length->cbegin(), length->cend(), [](char c) { return c >= '0' && c <= '9'; }))
        return refusal(400, "Bad Request", QStringLiteral("Invalid Content-Length header"));
    if (size > m_limits.bodyLimit(path)) {
        // The client may be sending the body still: it is read away, so that the refusal
        // reaches a client that reads only once its request is out.
        return refusal(413, "Payload Too Large", QStringLiteral("The request is too large"),
                       size <= drainLimit ? size : 0);
    }
    m_bodyLeft = size;
    return std::nullopt;
}

} // namespace nerio::devserver
