#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <exception>
#include <optional>

class QHttpServerRequest;
class QHttpServerResponse;

namespace nerio::devserver {

// A refusal: the status and the text that the reply's "error" carries.
class HttpError : public std::exception {
public:
    HttpError(int status, QString text);

    int status() const noexcept { return m_status; }
    const QString& text() const noexcept { return m_text; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    int m_status;
    QString m_text;
    QByteArray m_utf8;
};

// The server cannot take the request now. It is answered at once with 503 and a Retry-After
// header, as the connection's last reply, so that the connection's place goes to another client.
class ServerBusy : public HttpError {
public:
    ServerBusy();

    static constexpr int retryAfterSeconds = 1;
};

// A success envelope: the result keys plus "ok": true.
QHttpServerResponse okReply(QJsonObject result = {});
// A failure envelope: {"ok": false, "error": text}.
QHttpServerResponse errorReply(int status, const QString& text);
// The answer to a request refused with ServerBusy: it closes the connection.
QHttpServerResponse busyReply(const ServerBusy& busy);

// The value of a request header, looked up without regard to letter case.
QByteArray header(const QHttpServerRequest& request, QByteArrayView name);
// The token of an "Authorization: Bearer ..." header; empty when there is none.
QString bearerToken(const QHttpServerRequest& request);
// One cookie of the request's "Cookie" header; empty when absent.
QString cookie(const QHttpServerRequest& request, QByteArrayView name);
// One cookie of a "Cookie" header's value; empty when absent.
QString cookie(const QByteArray& cookieHeader, QByteArrayView name);

// Readers of untrusted JSON values; each refuses with 400 and names the key.
qint64 integerValue(const QJsonValue& value, const QString& key);
QString textValue(const QJsonValue& value, const QString& key, qsizetype maxLength);

// A JSON object request body.
class JsonBody {
public:
    // Refuses with 400 "Invalid JSON body" unless the body is one JSON object.
    static JsonBody parse(const QByteArray& body);

    bool has(const QString& key) const { return m_object.contains(key); }
    qint64 integer(const QString& key) const;
    QString text(const QString& key, qsizetype maxLength) const;
    bool boolean(const QString& key) const;
    QJsonArray list(const QString& key) const;
    const QJsonObject& object() const { return m_object; }

private:
    explicit JsonBody(QJsonObject object)
        : m_object(std::move(object)) {}
    QJsonObject m_object;
};

// The query items of a GET request.
class Query {
public:
    explicit Query(const QHttpServerRequest& request);

    bool has(const QString& key) const;
    // A decimal integer; refuses with 400 when it is missing or malformed.
    qint64 integer(const QString& key) const;
    // As integer(), with a fallback when the key is absent.
    qint64 integer(const QString& key, qint64 fallback) const;
    QString text(const QString& key) const;

private:
    QList<std::pair<QString, QString>> m_items;
};

// Strict decimal parsing: optional sign, digits only, 64-bit range.
std::optional<qint64> parseDecimal(const QString& text);

} // namespace nerio::devserver
