#include "api.h"

#include "services/api_internal.h"
#include "services/build_config.h"
#include "services/errors.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <QCoroNetworkReply>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace nerio {

namespace {

constexpr double defaultRetrySeconds = 60;
constexpr double shortestRetrySeconds = 1;
constexpr double longestRetrySeconds = 3600;

// Characters a URL query allows besides the unreserved ones. "&" is left out so that it is
// always encoded; names lose "=" as well.
constexpr char queryValueAllowed[] = "!$'()*+,;=:@/?";
constexpr char queryNameAllowed[] = "!$'()*+,;:@/?";

// The failure text of a JSON call: "error" if it is a text (even empty), else "message" if
// it is a text, else one naming the status.
QString failureDetail(const std::optional<QJsonObject>& envelope, int status) {
    if (envelope) {
        const QJsonValue error = envelope->value(QStringLiteral("error"));
        if (error.isString())
            return error.toString();
        const QJsonValue message = envelope->value(QStringLiteral("message"));
        if (message.isString())
            return message.toString();
    }
    return QStringLiteral("Server returned HTTP ") + QString::number(status);
}

} // namespace

std::optional<QJsonObject> detail::parseEnvelope(const QByteArray& body) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

std::optional<int> detail::httpStatus(const QNetworkReply& reply) {
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return std::nullopt;
    return status.toInt();
}

QString encodeQuery(const endpoints::Query& query) {
    // QMap keeps its keys in ascending order of their UTF-16 units, which for the lower-case
    // ASCII names of the endpoints is byte order.
    QStringList items;
    items.reserve(query.size());
    for (auto it = query.cbegin(); it != query.cend(); ++it) {
        const QByteArray name = it.key().toUtf8().toPercentEncoding(queryNameAllowed);
        const QByteArray value = it.value().toUtf8().toPercentEncoding(queryValueAllowed);
        items.append(QString::fromLatin1(name + '=' + value));
    }
    // Never null: an empty query still ends the address in "?".
    return items.isEmpty() ? QStringLiteral("") : items.join(QLatin1Char('&'));
}

std::optional<double> parseRetryAfter(const QByteArray& header) {
    const char* first = header.constBegin();
    const char* const last = header.constEnd();
    // from_chars reads an optional "-" itself but no "+".
    if (first != last && *first == '+') {
        ++first;
        if (first == last || *first == '-')
            return std::nullopt;
    }
    double seconds = 0;
    const auto [end, error] = std::from_chars(first, last, seconds);
    if (error != std::errc() || end != last || !std::isfinite(seconds))
        return std::nullopt;
    return seconds;
}

QUrl API::base() {
    return QUrl(QString::fromUtf8(build::serverBase), QUrl::StrictMode);
}

API::API(QUrl serverBase, const Clock& clock, NetworkLimits limits, QObject* parent)
    : QObject(parent)
    , m_base(std::move(serverBase))
    , m_clock(clock)
    , m_limits(limits) {
}

API::~API() {
    // Transfers still running end as cancelled, so their callers resume with a failure.
    if (m_network != nullptr) {
        const auto replies = m_network->findChildren<QNetworkReply*>();
        for (QNetworkReply* reply : replies)
            reply->abort();
    }
}

QNetworkAccessManager& API::network() {
    if (m_network == nullptr)
        m_network = createNetworkManager(this, m_limits);
    return *m_network;
}

QUrl API::endpointUrl(const QString& path) const {
    QUrl url = m_base;
    QString basePath = url.path();
    if (!basePath.endsWith(QLatin1Char('/')))
        basePath += QLatin1Char('/');
    url.setPath(basePath + path);
    return url;
}

void API::closeGate(const QNetworkReply& reply) {
    // A missing, unreadable or non-finite value waits the default; a value below the
    // shortest wait is raised to it, and nothing waits longer than an hour.
    const std::optional<double> header = parseRetryAfter(reply.rawHeader("Retry-After"));
    const double seconds =
        std::clamp(header.value_or(defaultRetrySeconds), shortestRetrySeconds, longestRetrySeconds);
    m_retryAfter = m_clock.now().addMSecs(std::llround(seconds * 1000));
}

QCoro::Task<Row> API::request(endpoints::Call call) {
    return request(std::move(call.name), std::move(call.query), std::move(call.body));
}

QCoro::Task<Row> API::request(QString name, endpoints::Query query,
                              std::optional<QJsonObject> body) {
    if (m_retryAfter.isValid() && m_clock.now() < m_retryAfter)
        throw AppError(QStringLiteral("Server rate limit. Please try again shortly."));

    QUrl url = endpointUrl(QStringLiteral("api/") + name + QStringLiteral(".php"));
    url.setQuery(encodeQuery(query), QUrl::StrictMode);

    QNetworkRequest request(url);
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("User-Agent", "NerioMessenger-Linux/0.1");
    if (!m_token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + m_token.toUtf8());
    if (!m_deviceID.isEmpty())
        request.setRawHeader("X-NR-Device", m_deviceID.toUtf8());

    detail::ReplyPtr reply;
    if (body) {
        request.setRawHeader("Content-Type", "application/json");
        reply.reset(network().post(request, QJsonDocument(*body).toJson(QJsonDocument::Compact)));
    } else {
        reply.reset(network().get(request));
    }
    co_await reply.get();

    if (isTransportFailure(*reply))
        throw PlatformError(transportFailureText(*reply));
    const std::optional<int> httpStatus = detail::httpStatus(*reply);
    if (!httpStatus)
        throw AppError(QStringLiteral("Invalid server response"));
    const int status = *httpStatus;
    if (status == 429)
        closeGate(*reply);

    const std::optional<QJsonObject> envelope = detail::parseEnvelope(reply->readAll());
    if (status >= 200 && status <= 299 && envelope &&
        detail::okIsTrue(envelope->value(QStringLiteral("ok"))))
        co_return Row(*envelope);
    throw APIError(status, failureDetail(envelope, status));
}

} // namespace nerio
