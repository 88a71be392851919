#pragma once

#include "server/connection_limits.h"
#include "server/recent_rate.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <deque>
#include <optional>

namespace nerio::devserver {

class HttpLayer;

// Follows the requests of one connection through its bytes as they arrive, ahead of the HTTP
// layer: where the request being received stands, which requests have passed whole, and
// whether one must be refused: a head that grows past its limit (431), one or a body that
// arrives too slowly (408), a body longer than its path takes or one without a declared
// length (413, 411), a request behind too many waiting for their replies (503).
class RequestStream : public QObject {
    Q_OBJECT
public:
    struct Refusal {
        int status = 0;
        QByteArray reason;
        QString text;
        // Bytes of the refused request's body still to come: read away before the close.
        qint64 bodyToDrop = 0;
        // Bytes of the refused request, up to its body, that the HTTP layer has not read.
        qint64 unreadHead = 0;
    };

    RequestStream(const ConnectionLimits& limits, const HttpLayer& layer, QObject* parent);

    // Follows the bytes that the HTTP layer has not read, all that the socket holds: their
    // front may have been followed before. Gives the refusal of a request that must be
    // refused; nothing further is followed then.
    std::optional<Refusal> follow(const QByteArray& unread);
    // No further byte is followed.
    void stop();

    bool readingHead() const { return !m_head.isEmpty(); }
    bool receivingBody() const { return m_bodyLeft > 0; }
    // Requests whose head and body have passed whole.
    quint64 passed() const { return m_passed; }
    // The rate of the body being received over its last few seconds; nothing while it is too
    // young to tell, or when no body is arriving.
    std::optional<qint64> bodyRate() const;

Q_SIGNALS:
    // The request being received took too long to arrive: it is refused with this.
    void tooSlow(const Refusal& refusal);

private:
    // Of the `unread` bytes, how many at their front were followed before: those the HTTP
    // layer left behind the requests it took.
    qint64 seenAgain(qint64 unread);
    // Consume bytes of a request head or body from the front of `bytes`.
    std::optional<Refusal> takeHead(QByteArrayView& bytes);
    std::optional<Refusal> takeBody(QByteArrayView& bytes);
    std::optional<Refusal> checkHead(const QByteArray& head);
    void requestPassed();
    void deadlinePassed();

    const ConnectionLimits& m_limits;
    const HttpLayer& m_layer;
    QTimer m_deadline;
    RecentRate m_bodyRate;
    QByteArray m_head;
    qint64 m_bodyLeft = 0;
    // Places in the client's stream of bytes: how far it has been followed, where the request
    // being followed began, where the last request the HTTP layer took ended, and where those
    // passed and not yet taken end.
    qint64 m_followed = 0;
    qint64 m_requestStart = 0;
    qint64 m_takenEnd = 0;
    std::deque<qint64> m_passedEnds;
    quint64 m_passed = 0;
    bool m_stopped = false;
};

} // namespace nerio::devserver
