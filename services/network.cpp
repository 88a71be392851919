#include "network.h"

#include "localization.h"
#include "loop_deadline.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>

namespace nerio {

namespace {

constexpr char timedOutProperty[] = "nerioTransferTimedOut";

// Neither keeps nor hands out any cookie.
class NoCookieJar final : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;

    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

// Aborts its parent reply when it goes quiet for too long or runs too long in all, and marks
// the reply so the abort reads as a time-out rather than a cancellation. Only time in which
// the thread's event loop ran counts: while the loop is blocked no reply can be read either.
void watchTransfer(QNetworkReply* reply, NetworkLimits limits) {
    auto* idle = new LoopDeadline(limits.idle, reply);
    auto* whole = new LoopDeadline(limits.whole, reply);
    const auto expire = [reply, idle, whole] {
        idle->stop();
        whole->stop();
        reply->setProperty(timedOutProperty, true);
        reply->abort();
    };
    QObject::connect(idle, &LoopDeadline::expired, reply, expire);
    QObject::connect(whole, &LoopDeadline::expired, reply, expire);
    const auto active = [idle] {
        if (idle->isActive())
            idle->start();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, idle, active);
    QObject::connect(reply, &QNetworkReply::downloadProgress, idle, active);
    QObject::connect(reply, &QNetworkReply::uploadProgress, idle, active);
    QObject::connect(reply, &QNetworkReply::finished, whole, [idle, whole] {
        idle->stop();
        whole->stop();
    });
    idle->start();
    whole->start();
}

class SessionManager final : public QNetworkAccessManager {
public:
    SessionManager(NetworkLimits limits, QObject* parent)
        : QNetworkAccessManager(parent)
        , m_limits(limits)
        , m_tls(tlsConfiguration()) {
        setCookieJar(new NoCookieJar(this));
        setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    }

protected:
    QNetworkReply* createRequest(Operation operation, const QNetworkRequest& original,
                                 QIODevice* outgoing) override {
        QNetworkRequest request(original);
        request.setSslConfiguration(m_tls);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        QNetworkReply* reply = QNetworkAccessManager::createRequest(operation, request, outgoing);
        watchTransfer(reply, m_limits);
        return reply;
    }

private:
    NetworkLimits m_limits;
    QSslConfiguration m_tls;
};

} // namespace

QSslConfiguration tlsConfiguration() {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    const QString path = qEnvironmentVariable(extraAuthorityVariable);
    if (!path.isEmpty()) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            configuration.addCaCertificates(QSslCertificate::fromData(file.readAll(), QSsl::Pem));
    }
    return configuration;
}

QNetworkAccessManager* createNetworkManager(QObject* parent, NetworkLimits limits) {
    return new SessionManager(limits, parent);
}

bool transferTimedOut(const QNetworkReply& reply) {
    return reply.property(timedOutProperty).toBool();
}

bool isTransportFailure(const QNetworkReply& reply) {
    const QNetworkReply::NetworkError error = reply.error();
    if (error == QNetworkReply::NoError)
        return false;
    if (transferTimedOut(reply))
        return true;
    // Network-layer and proxy errors, and a reply that broke off, are failures of the
    // transfer even when a status line had already arrived.
    if (error < QNetworkReply::ContentAccessDenied || error == QNetworkReply::ProtocolFailure)
        return true;
    return !reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

QString transportFailureText(const QNetworkReply& reply) {
    if (transferTimedOut(reply))
        return localized(u"The server did not answer in time. Check your connection and try "
                         u"again.");
    return reply.errorString();
}

} // namespace nerio
