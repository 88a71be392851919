/*
 * Turns HTTP requests into checked values and results into JSON envelopes. The readers of JSON
 * bodies and query items share one way to refuse: they throw HttpError with status 400, so a
 * caller that gets a value back needs no further type check. Header, cookie and token lookups do
 * not throw; they return an empty value instead. Integers take two paths, integerValue() for JSON
 * numbers and parseDecimal() for query text.
 */
#include "server/http.h"

#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrlQuery>

#include <cmath>
#include <limits>

namespace nerio::devserver {

// what() returns a bare pointer, so the UTF-8 form is kept in the object. It is made from m_text,
// as the parameter has been moved from by then; m_text must stay declared before m_utf8.
HttpError::HttpError(int status, QString text)
    : m_status(status)
    , m_text(std::move(text))
    , m_utf8(m_text.toUtf8()) {
}

ServerBusy::ServerBusy()
    : HttpError(503, QStringLiteral("The server is busy. Try again in a moment.")) {
}

QHttpServerResponse okReply(QJsonObject result) {
    // Replaces an "ok" that the result may already hold.
    result.insert(QStringLiteral("ok"), true);
    return QHttpServerResponse(result);
}

QHttpServerResponse errorReply(int status, const QString& text) {
    const QJsonObject envelope{{QStringLiteral("ok"), false}, {QStringLiteral("error"), text}};
    return QHttpServerResponse(envelope, static_cast<QHttpServerResponse::StatusCode>(status));
}

QHttpServerResponse busyReply(const ServerBusy& busy) {
    QHttpServerResponse reply = errorReply(busy.status(), busy.text());
    reply.addHeader("Retry-After", QByteArray::number(ServerBusy::retryAfterSeconds));
    reply.addHeader("Connection", "close");
    return reply;
}

// The first match wins when a header is repeated; an absent header and an empty one look the same
// to the caller.
QByteArray header(const QHttpServerRequest& request, QByteArrayView name) {
    const auto headers = request.headers();
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

QString bearerToken(const QHttpServerRequest& request) {
    const QByteArray value = header(request, "Authorization").trimmed();
    constexpr QByteArrayView scheme = "Bearer ";
    // The scheme is matched with its letter case and its space. "Bearer  abc" gives "abc"; "Bearer
    // " with no token has lost its space to trimmed() and gives an empty text.
    if (!value.startsWith(scheme))
        return {};
    return QString::fromUtf8(value.mid(scheme.size()).trimmed());
}

QString cookie(const QHttpServerRequest& request, QByteArrayView name) {
    return cookie(header(request, "Cookie"), name);
}

QString cookie(const QByteArray& cookieHeader, QByteArrayView name) {
    const QList<QByteArray> pairs = cookieHeader.split(';');
    for (const QByteArray& pair : pairs) {
        // Only the first equals sign splits, so "a=b=c" is the cookie "a" with the value "b=c".
        const qsizetype equals = pair.indexOf('=');
        if (equals < 0)
            continue;
        if (pair.left(equals).trimmed() == name)
            return QString::fromUtf8(pair.mid(equals + 1).trimmed());
    }
    return {};
}

qint64 integerValue(const QJsonValue& value, const QString& key) {
    if (!value.isDouble())
        throw HttpError(400, QStringLiteral("\"%1\" must be an integer").arg(key));
    const double number = value.toDouble();
    // Doubles carry integers exactly up to 2^53; ids never come near that.
    constexpr double limit = 9007199254740992.0;
    // 3.0 passes and 3.5 does not. The range test has to come before the cast, which is undefined
    // for a double that qint64 cannot hold.
    if (!std::isfinite(number) || number != std::trunc(number) || std::fabs(number) > limit)
        throw HttpError(400, QStringLiteral("\"%1\" must be an integer").arg(key));
    return static_cast<qint64>(number);
}

QString textValue(const QJsonValue& value, const QString& key, qsizetype maxLength) {
    if (!value.isString())
        throw HttpError(400, QStringLiteral("\"%1\" must be a text").arg(key));
    QString text = value.toString();
    // Counts UTF-16 units, so a character outside the basic plane counts as two. A text of exactly
    // maxLength passes.
    if (text.size() > maxLength)
        throw HttpError(400, QStringLiteral("\"%1\" is too long").arg(key));
    return text;
}

JsonBody JsonBody::parse(const QByteArray& body) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // A body such as "[1]" parses without error, hence the second test.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw HttpError(400, QStringLiteral("Invalid JSON body"));
    return JsonBody(document.object());
}

// A missing key reads as an undefined value, which fails the type test, so absence is refused like
// a wrong type. The same holds for text(), boolean() and list().
qint64 JsonBody::integer(const QString& key) const {
    return integerValue(m_object.value(key), key);
}

QString JsonBody::text(const QString& key, qsizetype maxLength) const {
    return textValue(m_object.value(key), key, maxLength);
}

bool JsonBody::boolean(const QString& key) const {
    const QJsonValue value = m_object.value(key);
    if (!value.isBool())
        throw HttpError(400, QStringLiteral("\"%1\" must be true or false").arg(key));
    return value.toBool();
}

QJsonArray JsonBody::list(const QString& key) const {
    const QJsonValue value = m_object.value(key);
    if (!value.isArray())
        throw HttpError(400, QStringLiteral("\"%1\" must be a list").arg(key));
    return value.toArray();
}

Query::Query(const QHttpServerRequest& request) {
    // Percent codes are decoded here, so "a%20b" becomes "a b"; a plus sign stays a plus sign.
    const auto items = request.query().queryItems(QUrl::FullyDecoded);
    for (const auto& [key, value] : items)
        m_items.append({key, value});
}

bool Query::has(const QString& key) const {
    return std::any_of(m_items.cbegin(), m_items.cend(),
                       [&](const auto& item) { return item.first == key; });
}

// The first of repeated keys wins. Use has() to tell an absent key from an empty value.
QString Query::text(const QString& key) const {
    for (const auto& [name, value] : m_items) {
        if (name == key)
            return value;
    }
    return {};
}

qint64 Query::integer(const QString& key) const {
    const std::optional<qint64> number = parseDecimal(text(key));
    if (!number)
        throw HttpError(400, QStringLiteral("\"%1\" must be an integer").arg(key));
    return *number;
}

qint64 Query::integer(const QString& key, qint64 fallback) const {
    // The fallback stands in for an absent key only: "key=" and "key=abc" are still refused with
    // 400.
    return has(key) ? integer(key) : fallback;
}

std::optional<qint64> parseDecimal(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^[+-]?[0-9]+$"));
    if (!pattern.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    // The pattern has settled the form, so what fails here is the range: 9223372036854775808, one
    // above the largest qint64, gives nothing.
    const qint64 number = text.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return number;
}

} // namespace nerio::devserver
