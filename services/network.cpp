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
//
// Quiet is when nothing moves that the client can see: no answer bytes arrive and no body bytes
// are handed to the connection. Once the whole body is handed over, though, the system may
// still hold most of it (it takes in megabytes at once) and does not tell how much is left,
// which on a slow link can take longer than the idle limit to go out. So until the answer
// begins, a request whose whole body is handed over is on its way, not quiet, and only the
// whole-transfer limit bounds it.
class TransferWatch final : public QObject {
public:
    TransferWatch(QNetworkReply* reply, NetworkLimits limits, Clock& clock)
        : QObject(reply)
        , m_reply(reply)
        , m_idle(limits.idle, nullptr, clock)
        , m_whole(limits.whole, nullptr, clock) {
        connect(&m_idle, &LoopDeadline::expired, this, &TransferWatch::expire);
        connect(&m_whole, &LoopDeadline::expired, this, &TransferWatch::expire);
        connect(reply, &QNetworkReply::metaDataChanged, this, &TransferWatch::answerMoved);
        connect(reply, &QNetworkReply::downloadProgress, this, &TransferWatch::answerMoved);
        connect(reply, &QNetworkReply::uploadProgress, this, &TransferWatch::bodyMoved);
        connect(reply, &QNetworkReply::finished, this, &TransferWatch::stop);
        m_idle.start();
        m_whole.start();
    }

private:
    bool watching() const { return m_whole.isActive(); }

    void answerMoved() {
        m_answering = true;
        if (watching())
            m_idle.start();
    }

    void bodyMoved(qint64 sent, qint64 total) {
        if (!watching())
            return;
        if (total > 0 && sent == total && !m_answering)
            m_idle.stop();
        else
            m_idle.start();
    }

    void stop() {
        m_idle.stop();
        m_whole.stop();
    }

    void expire() {
        stop();
        m_reply->setProperty(timedOutProperty, true);
        m_reply->abort();
    }

    QNetworkReply* const m_reply;
    LoopDeadline m_idle;
    LoopDeadline m_whole;
    bool m_answering = false;
};

class SessionManager final : public QNetworkAccessManager {
public:
    SessionManager(NetworkLimits limits, Clock& clock, QObject* parent)
        : QNetworkAccessManager(parent)
        , m_limits(limits)
        , m_clock(clock)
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
        new TransferWatch(reply, m_limits, m_clock);
        return reply;
    }

private:
    NetworkLimits m_limits;
    Clock& m_clock;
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

QNetworkAccessManager* createNetworkManager(QObject* parent, NetworkLimits limits, Clock& clock) {
    return new SessionManager(limits, clock, parent);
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
