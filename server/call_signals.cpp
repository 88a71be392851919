#include "server/call_signals.h"

#include "server/call_endpoints.h"
#include "server/http.h"
#include "server/sessions.h"

#include <QAbstractSocket>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMetaMethod>
#include <QRandomGenerator>
#include <QSslSocket>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QWebSocket>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

namespace nerio::devserver {

namespace {

// How often the seats are checked against their calls' status.
constexpr std::chrono::seconds watchInterval{1};

QByteArray compact(const QJsonObject& message) {
    return QJsonDocument(message).toJson(QJsonDocument::Compact);
}

// Reading a connection stops and starts again while every other signal of it, its end above
// all, is still heard. A TLS socket decrypts what arrives on the readyRead of a TCP socket of
// its own, its child: with that one connection cut, nothing new reaches the WebSocket above,
// the read buffers fill up to their limit and the system's receive window closes. This is the
// one place that relies on how Qt builds its TLS socket; where that does not hold, reading
// goes on and what arrives over a seat's budget is dropped.
class Decryption {
public:
    explicit Decryption(QAbstractSocket& connection)
        : m_tls(qobject_cast<QSslSocket*>(&connection))
        , m_transport(m_tls ? m_tls->findChild<QTcpSocket*>(QString(), Qt::FindDirectChildrenOnly)
                            : nullptr) {
        if (m_transport) {
            const QMetaObject& meta = *m_tls->metaObject();
            m_slot = meta.method(meta.indexOfSlot("_q_readyReadSlot()"));
        }
    }

    void stop() {
        if (m_slot.isValid())
            QObject::disconnect(m_transport, arrived(), m_tls, m_slot);
    }

    void start() {
        if (!m_slot.isValid())
            return;
        QObject::connect(m_transport, arrived(), m_tls, m_slot,
                         Qt::ConnectionType(Qt::DirectConnection | Qt::UniqueConnection));
        // What arrived meanwhile.
        if (m_transport->state() == QAbstractSocket::ConnectedState)
            Q_EMIT m_transport->readyRead();
    }

private:
    static QMetaMethod arrived() { return QMetaMethod::fromSignal(&QIODevice::readyRead); }

    QSslSocket* m_tls;
    QTcpSocket* m_transport;
    QMetaMethod m_slot;
};

// What arrives meanwhile waits, up to `readAhead` bytes in the connection and the rest in the
// system's buffers.
void pauseReading(QAbstractSocket& connection, qint64 readAhead) {
    connection.setReadBufferSize(readAhead);
    Decryption(connection).stop();
}

void resumeReading(QAbstractSocket& connection) {
    // A limited read buffer would stop the connection for good once it holds part of a frame
    // that the WebSocket waits to have whole.
    connection.setReadBufferSize(0);
    Decryption(connection).start();
}

} // namespace

CallSignals::CallSignals(ServerContext context, QString origin, int connections, QObject* parent)
    : QObject(parent)
    , m_context(context)
    , m_origin(std::move(origin))
    , m_seatLimit(std::max(1, connections / 2)) {
    m_watch.setInterval(watchInterval);
    connect(&m_watch, &QTimer::timeout, this, &CallSignals::endCallsThatAreOver);
}

CallSignals::~CallSignals() {
    for (Seat& seat : m_seats)
        seat.socket->disconnect(this);
}

void CallSignals::expect(QTcpSocket* connection) {
    // Nothing else deletes a connection that the WebSocket layer has taken over.
    connect(connection, &QAbstractSocket::disconnected, connection, &QObject::deleteLater);
    m_arriving.append(connection);
}

QPointer<QAbstractSocket> CallSignals::takeConnection(const QWebSocket& socket) {
    m_arriving.removeIf(
        [](const QPointer<QAbstractSocket>& connection) { return connection.isNull(); });
    for (qsizetype i = 0; i < m_arriving.size(); ++i) {
        if (m_arriving[i]->peerPort() == socket.peerPort() &&
            m_arriving[i]->peerAddress() == socket.peerAddress())
            return m_arriving.takeAt(i);
    }
    return nullptr;
}

void CallSignals::adopt(std::unique_ptr<QWebSocket> socket) {
    const QPointer<QAbstractSocket> connection = takeConnection(*socket);
    const QUrl url = socket->requestUrl();
    const std::optional<qint64> call =
        parseDecimal(QUrlQuery(url).queryItemValue(QStringLiteral("call_id")));
    const qint64 user =
        url.path() == QLatin1String(path) && call && *call > 0 ? admit(*socket, *call) : 0;
    if (user == 0) {
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
        socket.release()->deleteLater();
        return;
    }
    if (!hasRoom(*call, user)) {
        socket->close(QWebSocketProtocol::CloseCode(noRoomCloseCode));
        socket.release()->deleteLater();
        return;
    }
    // A page that comes back takes its own seat again.
    const auto same = std::find_if(m_seats.begin(), m_seats.end(), [&](const Seat& seat) {
        return seat.call == *call && seat.user == user;
    });
    if (same != m_seats.end()) {
        dismiss(*same, true);
        m_seats.erase(same);
    }

    QWebSocket* seated = socket.get();
    // A frame is refused by its announced length, before its payload is buffered.
    seated->setMaxAllowedIncomingFrameSize(messageLimit);
    seated->setMaxAllowedIncomingMessageSize(messageLimit);
    // What the page sends while its seat is held back waits in its connection: the system's
    // buffers take a little, and then the page's own system holds the rest.
    if (connection)
        connection->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, readAheadLimit);
    connect(seated, &QWebSocket::textMessageReceived, this,
            [this, seated](const QString& text) { relay(seated, text); });
    connect(seated, &QWebSocket::binaryMessageReceived, this, [seated] { seated->close(); });
    connect(seated, &QWebSocket::pong, this,
            [this, seated](quint64, const QByteArray& payload) { confirm(seated, payload); });
    // Queued: a socket may go while a message is being handed to it.
    connect(
        seated, &QWebSocket::disconnected, this, [this, seated] { leave(seated); },
        Qt::QueuedConnection);
    Seat seat;
    seat.call = *call;
    seat.user = user;
    seat.socket = std::move(socket);
    seat.connection = connection;
    m_seats.push_back(std::move(seat));
    // Seats that keep coming do not put off the look at the calls of those seated.
    if (!m_watch.isActive())
        m_watch.start();

    if (Seat* other = otherSeat(m_seats.back())) {
        const QByteArray ready = compact({{QStringLiteral("type"), QStringLiteral("ready")}});
        deliver(*other, ready);
        deliver(m_seats.back(), ready);
    }
}

qint64 CallSignals::admit(const QWebSocket& socket, qint64 call) {
    if (socket.origin() != m_origin)
        return 0;
    try {
        const Session session = m_context.sessions.fromToken(
            cookie(socket.request().rawHeader("Cookie"), "auth_token"));
        return CallBook(m_context.database).maySignal(call, session.userId) ? session.userId : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

bool CallSignals::isSeated(qint64 callId) const {
    return std::any_of(m_seats.cbegin(), m_seats.cend(),
                       [callId](const Seat& seat) { return seat.call == callId; });
}

bool CallSignals::hasRoom(qint64 call, qint64 user) const {
    // A seat the user takes again on the same call replaces the one it holds.
    const auto kept = [&](const Seat& seat) {
        return seat.call != call || seat.user != user;
    };
    const auto usersOthers = [&](const Seat& seat) {
        return seat.user == user && seat.call != call;
    };
    return std::count_if(m_seats.cbegin(), m_seats.cend(), kept) < m_seatLimit &&
           std::count_if(m_seats.cbegin(), m_seats.cend(), usersOthers) < CallBook::liveCallLimit;
}

void CallSignals::relay(const QWebSocket* from, const QString& text) {
    Seat* seat = seatOf(from);
    if (!seat)
        return;
    // What came after the seat ran out of budget, from what its connection already held.
    if (seat->held)
        return;
    // The budget is spent on what the page sent, relayed or not, before any of it is parsed.
    const QByteArray sent = text.toUtf8();
    if (!seat->budget.spend(sent.size())) {
        holdBack(*seat);
        return;
    }
    const QJsonObject message = QJsonDocument::fromJson(sent).object();
    static const QStringList relayed{QStringLiteral("offer"), QStringLiteral("answer"),
                                     QStringLiteral("candidate"), QStringLiteral("bye")};
    if (!relayed.contains(message.value(QStringLiteral("type")).toString()))
        return;
    const QByteArray passed = compact(message);
    if (!CallBook(m_context.database).isLive(seat->call)) {
        endSeats(seat->call);
        return;
    }
    if (Seat* other = otherSeat(*seat))
        deliver(*other, passed);
}

void CallSignals::holdBack(Seat& seat) {
    seat.held = true;
    if (seat.connection)
        pauseReading(*seat.connection, readAheadLimit);
    const QWebSocket* socket = seat.socket.get();
    QTimer::singleShot(seat.budget.untilRoom(), socket, [this, socket] { readAgain(socket); });
}

void CallSignals::readAgain(const QWebSocket* socket) {
    Seat* seat = seatOf(socket);
    if (!seat)
        return;
    seat->held = false;
    if (seat->connection)
        resumeReading(*seat->connection);
}

void CallSignals::deliver(Seat& seat, const QByteArray& text) {
    QWebSocket& socket = *seat.socket;
    if (socket.state() != QAbstractSocket::ConnectedState)
        return;
    socket.sendTextMessage(QString::fromUtf8(text));
    // A reader that does not keep up loses its seat rather than grow the server.
    seat.unread += text.size();
    if (seat.unread > unreadLimit) {
        socket.abort();
        return;
    }
    if (seat.pingPayload.isEmpty())
        ping(seat);
}

void CallSignals::ping(Seat& seat) {
    // The pong can only come once everything before the ping has been read; its payload,
    // which nobody can guess, shows it answers this ping.
    const quint64 nonce = QRandomGenerator::system()->generate64();
    seat.pingPayload = QByteArray(reinterpret_cast<const char*>(&nonce), sizeof nonce);
    seat.unreadAtPing = seat.unread;
    seat.socket->ping(seat.pingPayload);
}

void CallSignals::confirm(const QWebSocket* socket, const QByteArray& payload) {
    Seat* seat = seatOf(socket);
    if (!seat || seat->pingPayload.isEmpty() || payload != seat->pingPayload)
        return;
    seat->unread -= seat->unreadAtPing;
    seat->pingPayload.clear();
    if (seat->unread > 0)
        ping(*seat);
}

void CallSignals::endCallsThatAreOver() {
    if (m_seats.empty()) {
        m_watch.stop();
        return;
    }
    QList<qint64> calls;
    for (const Seat& seat : m_seats) {
        if (!calls.contains(seat.call))
            calls.append(seat.call);
    }
    CallBook book(m_context.database);
    for (const qint64 call : std::as_const(calls)) {
        if (!book.isLive(call))
            endSeats(call);
    }
}

void CallSignals::endSeats(qint64 call) {
    std::vector<Seat> ending;
    for (auto seat = m_seats.begin(); seat != m_seats.end();) {
        if (seat->call != call) {
            ++seat;
            continue;
        }
        ending.push_back(std::move(*seat));
        seat = m_seats.erase(seat);
    }
    for (Seat& seat : ending)
        dismiss(seat, true);
}

void CallSignals::dismiss(Seat& seat, bool close) {
    seat.socket->disconnect(this);
    if (close)
        seat.socket->close();
    seat.socket.release()->deleteLater();
}

CallSignals::RelayBudget::RelayBudget() {
    m_since.start();
}

void CallSignals::RelayBudget::refill() {
    const qint64 now = m_since.nsecsElapsed();
    const double seconds = double(now - std::exchange(m_last, now)) / 1e9;
    m_messages = std::min<double>(burstMessages, m_messages + seconds * messagesPerSecond);
    m_bytes = std::min<double>(double(burstBytes), m_bytes + seconds * double(bytesPerSecond));
}

std::chrono::milliseconds CallSignals::RelayBudget::untilRoom() {
    refill();
    const double seconds = std::max({0.0, (1.0 - m_messages) / messagesPerSecond,
                                     (double(messageLimit) - m_bytes) / double(bytesPerSecond)});
    return std::chrono::milliseconds(qint64(std::ceil(seconds * 1000.0)));
}

bool CallSignals::RelayBudget::spend(qint64 bytes) {
    refill();
    if (m_messages < 1.0 || m_bytes < double(bytes))
        return false;
    m_messages -= 1.0;
    m_bytes -= double(bytes);
    return true;
}

void CallSignals::leave(const QWebSocket* socket) {
    const auto gone = std::find_if(m_seats.begin(), m_seats.end(), [socket](const Seat& seat) {
        return seat.socket.get() == socket;
    });
    if (gone == m_seats.end())
        return;
    if (Seat* other = otherSeat(*gone))
        deliver(*other, compact({{QStringLiteral("type"), QStringLiteral("left")}}));
    dismiss(*gone, false);
    m_seats.erase(gone);
}

CallSignals::Seat* CallSignals::seatOf(const QWebSocket* socket) {
    const auto found = std::find_if(m_seats.begin(), m_seats.end(), [socket](const Seat& seat) {
        return seat.socket.get() == socket;
    });
    return found == m_seats.end() ? nullptr : &*found;
}

CallSignals::Seat* CallSignals::otherSeat(const Seat& seat) {
    const auto found = std::find_if(m_seats.begin(), m_seats.end(), [&seat](const Seat& other) {
        return other.call == seat.call && other.user != seat.user;
    });
    return found == m_seats.end() ? nullptr : &*found;
}

} // namespace nerio::devserver
