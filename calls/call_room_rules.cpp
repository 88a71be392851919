/*
 * Judges what passes between a call window and its page from one stored host and the CallState
 * handed in with each question. The host yields the page address and the cookie, and
 * isServerPage() measures the addresses of messages, navigations and capture requests against it.
 * Message bodies are read through typeOf() and integer(), which turn malformed fields into values
 * that match nothing. The message rules do not look at the sender, so acceptsMessageFrom() has to
 * be asked first. Nothing here changes the state: the caller records what it started, adopted or
 * closed.
 */
#include "call_room_rules.h"

#include <QList>
#include <QPair>

#include <cmath>

namespace nerio {

namespace {

// The largest integer a script number holds exactly.
constexpr double largestExactInteger = 9007199254740991.0;

// QUrl gives -1 when the address names no port, which for https means the same as 443.
bool defaultHttpsPort(const QUrl& url) {
    return url.port() == -1 || url.port() == 443;
}

// RFC 6265 cookie-octet: visible ASCII except the double quote, comma, semicolon and backslash.
bool isCookieValue(const QString& value) {
    if (value.isEmpty())
        return false;
    for (const QChar c : value) {
        const char16_t u = c.unicode();
        if (u < 0x21 || u > 0x7e || u == u'"' || u == u',' || u == u';' || u == u'\\')
            return false;
    }
    return true;
}

QString typeOf(const QJsonObject& body) {
    const QJsonValue type = body.value(QStringLiteral("type"));
    return type.isString() ? type.toString() : QString();
}

// An id that is missing, fractional or sent as a string gives an empty optional, which never
// equals the filled one on the right.
bool sameConversation(const QJsonObject& body, const CallState& state) {
    return CallRoomRules::integer(body.value(QStringLiteral("conversation_id"))) ==
           std::optional<qint64>(state.conversationID);
}

} // namespace

CallRoomRules::CallRoomRules(const QUrl& serverBase)
    : m_host(serverBase.host()) {
}

QUrl CallRoomRules::origin() const {
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(m_host);
    url.setPath(QStringLiteral("/"));
    return url;
}

QString CallRoomRules::callKind(const QString& kind) {
    return kind == QLatin1String("video") ? QStringLiteral("video") : QStringLiteral("audio");
}

// A positive call id marks an incoming call: the address then carries call_id and leaves out
// conversation_id and outgoing.
QUrl CallRoomRules::pageAddress(const CallPageRequest& request) const {
    const bool incoming = request.callID > 0;
    QList<QPair<QString, QString>> items{
        {QStringLiteral("native"), QStringLiteral("1")},
        {QStringLiteral("native_start"), QStringLiteral("1")},
        {QStringLiteral("lang"),
         request.language.isEmpty() ? QStringLiteral("en") : request.language},
        {QStringLiteral("theme"), QStringLiteral("light")},
    };
    if (!incoming)
        items.append({QStringLiteral("conversation_id"), QString::number(request.conversation)});
    items.append({QStringLiteral("kind"), callKind(request.kind)});
    if (!incoming)
        items.append({QStringLiteral("outgoing"), QStringLiteral("1")});
    items.append({QStringLiteral("peer_name"), request.peerName});
    if (incoming)
        items.append({QStringLiteral("call_id"), QString::number(request.callID)});
    // The origin ends in a slash, so a longer host name that merely begins with this one does not
    // match. Any other picture address is left out.
    if (request.peerAvatar.startsWith(origin().toString()))
        items.append({QStringLiteral("peer_avatar"), request.peerAvatar});

    // Encoded by hand because QUrlQuery leaves "+" as it is, which form decoding reads as a space:
    // "a+b" becomes "a%2Bb" here.
    QByteArray query;
    for (const auto& [name, value] : items) {
        if (!query.isEmpty())
            query += '&';
        query += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }

    QUrl url = origin();
    url.setPath(QString::fromLatin1(pagePath));
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return url;
}

std::optional<QNetworkCookie> CallRoomRules::sessionCookie(const QString& token) const {
    // This check also makes toLatin1() below lossless, as only ASCII gets past it.
    if (!isCookieValue(token))
        return std::nullopt;
    // No domain: the cookie goes back to this exact host only, never to its subdomains.
    QNetworkCookie cookie(cookieName, token.toLatin1());
    cookie.setPath(QStringLiteral("/"));
    cookie.setSecure(true);
    cookie.setHttpOnly(true);
    return cookie;
}

bool CallRoomRules::isServerPage(const QUrl& url) const {
    return url.isValid() && url.scheme() == QLatin1String("https") && url.host() == m_host &&
           defaultHttpsPort(url);
}

bool CallRoomRules::acceptsMessageFrom(bool mainFrame, const QUrl& frameUrl) const {
    return mainFrame && isServerPage(frameUrl) && frameUrl.path() == QLatin1String(pagePath);
}

// The first test ignores scheme and port, so leaving the call room for a plain http page of the
// host closes the window too. It has to come first, because isServerPage() would allow another
// https page of the server. In a subframe that same page is allowed, and a foreign host is
// cancelled in either frame.
CallRoomRules::Navigation CallRoomRules::navigation(const QUrl& url, bool mainFrame) const {
    if (mainFrame && url.isValid() && url.host() == m_host && url.path() != QLatin1String(pagePath))
        return Navigation::CancelAndClose;
    return isServerPage(url) ? Navigation::Allow : Navigation::Cancel;
}

bool CallRoomRules::grants(Capture capture, const QUrl& origin, bool mainFrame,
                           const CallState& state) const {
    // A value added to Capture needs a case here: without one it would pass the switch and be
    // judged like a microphone.
    switch (capture) {
    case Capture::Microphone:
    case Capture::Camera:
    case Capture::MicrophoneAndCamera:
        break;
    case Capture::Screen:
    case Capture::ScreenWithAudio:
    case Capture::Location:
    case Capture::Notifications:
    case Capture::PointerLock:
        return false;
    }
    return !state.closed && !state.closeRequested && mainFrame && isServerPage(origin);
}

std::optional<qint64> CallRoomRules::integer(const QJsonValue& value) {
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // The range test comes before the cast, which is undefined for a double that does not fit. 3.0
    // gives 3, 3.5 gives nothing, and negative numbers pass, so callers test the sign themselves.
    if (!std::isfinite(number) || std::trunc(number) != number ||
        std::fabs(number) > largestExactInteger)
        return std::nullopt;
    return static_cast<qint64>(number);
}

// `startingCall` holds off a repeated "start" while the first request has not yet brought an id,
// and `callID` does so afterwards.
bool CallRoomRules::startsCall(const QJsonObject& body, const CallState& state) {
    return typeOf(body) == QLatin1String("start") && !state.closeRequested && !state.closed &&
           !state.startingCall && state.callID == 0 && state.conversationID > 0 &&
           sameConversation(body, state);
}

// In a window for conversation 7 without a call id, a message with conversation_id 7 and call_id
// 42 gives 42. The same message gives nothing once the window has an id, or when call_id is the
// string "42".
std::optional<qint64> CallRoomRules::adoptedCallID(const QJsonObject& body,
                                                   const CallState& state) {
    if (typeOf(body) == QLatin1String("start") || state.callID != 0)
        return std::nullopt;
    const std::optional<qint64> id = integer(body.value(QStringLiteral("call_id")));
    if (!id || *id <= 0 || !sameConversation(body, state))
        return std::nullopt;
    return id;
}

// Unlike the two rules above, this one compares no conversation id.
bool CallRoomRules::closesCall(const QJsonObject& body) {
    return typeOf(body) == QLatin1String("closed");
}

} // namespace nerio
