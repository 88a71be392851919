#include "server/call_signals.h"

#include "server/call_endpoints.h"
#include "server/http.h"
#include "server/sessions.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>
#include <QWebSocket>

#include <algorithm>

namespace nerio::devserver {

namespace {

// A description with its candidates stays well under this.
constexpr qsizetype messageLimit = 64 * 1024;

QString compact(const QJsonObject& message) {
    return QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
}

} // namespace

CallSignals::CallSignals(ServerContext context, QString origin, QObject* parent)
    : QObject(parent)
    , m_context(context)
    , m_origin(std::move(origin)) {
}

CallSignals::~CallSignals() {
    for (Seat& seat : m_seats)
        seat.socket->disconnect(this);
}

void CallSignals::adopt(std::unique_ptr<QWebSocket> socket) {
    const QUrl url = socket->requestUrl();
    const std::optional<qint64> call =
        parseDecimal(QUrlQuery(url).queryItemValue(QStringLiteral("call_id")));
    const qint64 user = url.path() == QLatin1String(path) && call && *call > 0
                            ? admit(*socket, *call)
                            : 0;
    if (user == 0) {
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
        socket.release()->deleteLater();
        return;
    }
    // A page that comes back takes its own seat again.
    const auto same = std::find_if(m_seats.begin(), m_seats.end(), [&](const Seat& seat) {
        return seat.call == *call && seat.user == user;
    });
    if (same != m_seats.end()) {
        same->socket->disconnect(this);
        same->socket->close();
        same->socket.release()->deleteLater();
        m_seats.erase(same);
    }

    QWebSocket* seated = socket.get();
    connect(seated, &QWebSocket::textMessageReceived, this,
            [this, seated](const QString& text) { relay(seated, text); });
    connect(seated, &QWebSocket::binaryMessageReceived, this, [seated] { seated->close(); });
    connect(seated, &QWebSocket::disconnected, this, [this, seated] { leave(seated); });
    seated->setMaxAllowedIncomingMessageSize(messageLimit);
    m_seats.push_back({*call, user, std::move(socket)});

    if (Seat* other = otherSeat(m_seats.back())) {
        const QString ready = compact({{QStringLiteral("type"), QStringLiteral("ready")}});
        other->socket->sendTextMessage(ready);
        seated->sendTextMessage(ready);
    }
}

qint64 CallSignals::admit(const QWebSocket& socket, qint64 call) {
    if (socket.origin() != m_origin)
        return 0;
    try {
        const Session session = m_context.sessions.fromToken(
            cookie(socket.request().rawHeader("Cookie"), "auth_token"));
        CallBook book(m_context.database);
        book.expireRinging();
        // Refuses unless the user is in the call's conversation.
        const QJsonObject row = book.call(call, session.userId);
        const QString status = row.value(QStringLiteral("status")).toString();
        if (status != QLatin1String("ringing") && status != QLatin1String("active"))
            return 0;
        // Two people to a call: the caller and the first other member to join.
        const qint64 caller = row.value(QStringLiteral("caller_id")).toInteger();
        const bool taken = std::any_of(m_seats.cbegin(), m_seats.cend(), [&](const Seat& seat) {
            return seat.call == call && seat.user != caller && seat.user != session.userId;
        });
        return taken && session.userId != caller ? 0 : session.userId;
    } catch (const std::exception&) {
        return 0;
    }
}

void CallSignals::relay(const QWebSocket* from, const QString& text) {
    Seat* seat = seatOf(from);
    if (!seat)
        return;
    const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
    static const QStringList relayed{QStringLiteral("offer"), QStringLiteral("answer"),
                                     QStringLiteral("candidate"), QStringLiteral("bye")};
    if (!relayed.contains(message.value(QStringLiteral("type")).toString()))
        return;
    if (Seat* other = otherSeat(*seat))
        other->socket->sendTextMessage(compact(message));
}

void CallSignals::leave(const QWebSocket* socket) {
    const auto gone = std::find_if(m_seats.begin(), m_seats.end(),
                                   [socket](const Seat& seat) { return seat.socket.get() == socket; });
    if (gone == m_seats.end())
        return;
    if (Seat* other = otherSeat(*gone))
        other->socket->sendTextMessage(compact({{QStringLiteral("type"), QStringLiteral("left")}}));
    gone->socket->disconnect(this);
    gone->socket.release()->deleteLater();
    m_seats.erase(gone);
}

CallSignals::Seat* CallSignals::seatOf(const QWebSocket* socket) {
    const auto found = std::find_if(m_seats.begin(), m_seats.end(),
                                    [socket](const Seat& seat) { return seat.socket.get() == socket; });
    return found == m_seats.end() ? nullptr : &*found;
}

CallSignals::Seat* CallSignals::otherSeat(const Seat& seat) {
    const auto found = std::find_if(m_seats.begin(), m_seats.end(), [&seat](const Seat& other) {
        return other.call == seat.call && other.user != seat.user;
    });
    return found == m_seats.end() ? nullptr : &*found;
}

} // namespace nerio::devserver
