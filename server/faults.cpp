/*
 * Makes chosen API endpoints fail on purpose, so that clients can be tested against errors. Faults
 * holds one fault per endpoint name, and its replyFor() builds the reply that stands in for the
 * endpoint's own. FaultControl changes that same table over HTTP, and its handlers call
 * authorise() before they read or change anything.
 */
#include "server/faults.h"

#include "server/http.h"
#include "server/routes.h"

#include <QCryptographicHash>
#include <QRegularExpression>

#include <openssl/crypto.h>

namespace nerio::devserver {

// Goes through set(), so when an endpoint is listed twice the later entry wins.
Faults::Faults(const QList<Fault>& initial) {
    for (const Fault& fault : initial)
        set(fault);
}

std::optional<QHttpServerResponse> Faults::replyFor(const QString& endpoint) const {
    const auto it = m_faults.constFind(endpoint);
    if (it == m_faults.cend())
        return std::nullopt;
    const Fault& fault = it.value();
    // The text follows the status: 429 speaks of too many requests, 503 of an unavailable server,
    // and 403 keeps this general wording.
    QString text = QStringLiteral("Request refused");
    if (fault.status == 429)
        text = QStringLiteral("Too many requests. Try again shortly.");
    else if (fault.status >= 500)
        text = QStringLiteral("The server is temporarily unavailable");
    QHttpServerResponse reply = errorReply(fault.status, text);
    // A negative retryAfter means no header, while 0 is sent as "Retry-After: 0".
    if (fault.retryAfter >= 0)
        reply.addHeader("Retry-After", QByteArray::number(fault.retryAfter));
    return reply;
}

FaultControl::FaultControl(Faults& faults, QString secret)
    : m_faults(faults) {
    // An empty secret leaves the hash empty, which authorise() takes as switched off. Otherwise
    // the hash is kept instead of the secret.
    if (!secret.isEmpty())
        m_secretHash = QCryptographicHash::hash(secret.toUtf8(), QCryptographicHash::Sha256);
}

void FaultControl::authorise(const QHttpServerRequest& request) const {
    // Without a configured secret the endpoints answer as if they did not exist.
    if (m_secretHash.isEmpty())
        throw HttpError(404, QStringLiteral("Not found"));
    if (!request.remoteAddress().isLoopback())
        throw HttpError(403, QStringLiteral("The control endpoint answers loopback only"));
    // Hashing makes both sides 32 bytes long, so the comparison below has equal lengths whatever
    // the header holds. CRYPTO_memcmp() takes the same time wherever the first difference lies.
    const QByteArray given =
        QCryptographicHash::hash(header(request, "X-Control-Secret"), QCryptographicHash::Sha256);
    if (CRYPTO_memcmp(given.constData(), m_secretHash.constData(),
                      static_cast<size_t>(m_secretHash.size())) != 0)
        throw HttpError(403, QStringLiteral("Wrong control secret"));
}

void FaultControl::addRoutes(Routes& routes) {
    // The handlers capture this, so the FaultControl has to outlive the route table.
    routes.add(QStringLiteral("/control/fault"), QHttpServerRequest::Method::Post,
               [this](const QHttpServerRequest& request) {
                   authorise(request);
                   const JsonBody body = JsonBody::parse(request.body());
                   static const QRegularExpression name(QStringLiteral("^[a-z_]{1,64}$"));
                   Fault fault;
                   fault.endpoint = body.text(QStringLiteral("endpoint"), 64);
                   // Checks the form only: a well-formed name with no route behind it is accepted
                   // too.
                   if (!name.match(fault.endpoint).hasMatch())
                       throw HttpError(400, QStringLiteral("Unknown endpoint name"));
                   const qint64 status = body.integer(QStringLiteral("status"));
                   // Tested before the range check, which would refuse 0.
                   if (status == 0) {
                       m_faults.clear(fault.endpoint);
                       return okReply();
                   }
                   // Range checks run on the 64-bit value, so the narrowing to int below cannot
                   // change it.
                   if (status < 400 || status > 599)
                       throw HttpError(400, QStringLiteral("A fault status lies in 400 to 599"));
                   fault.status = static_cast<int>(status);
                   if (body.has(QStringLiteral("retry_after"))) {
                       const qint64 seconds = body.integer(QStringLiteral("retry_after"));
                       // 86400 seconds are one day; both ends are allowed.
                       if (seconds < 0 || seconds > 86400)
                           throw HttpError(400, QStringLiteral("\"retry_after\" is out of range"));
                       fault.retryAfter = static_cast<int>(seconds);
                   }
                   // Replaces an earlier fault for the same endpoint as a whole, including its
                   // retry time.
                   m_faults.set(fault);
                   return okReply();
               });
    routes.add(QStringLiteral("/control/clear"), QHttpServerRequest::Method::Post,
               [this](const QHttpServerRequest& request) {
                   authorise(request);
                   m_faults.clearAll();
                   return okReply();
               });
}

} // namespace nerio::devserver
