#pragma once

#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

#include <memory>
#include <optional>

class QHttpServer;
class QHttpServerResponder;

namespace nerio::test {

// An HTTPS server on a loopback address that answers the client's JSON calls as a test
// scripts them and records every request. Its certificate is issued by a test authority
// that the client trusts through NERIO_EXTRA_CA_FILE (set by trustTestAuthority()).
class ScriptedServer final : public QObject {
    Q_OBJECT

public:
    struct Request {
        QString endpoint; // the name in api/<name>.php
        QString method;
        QUrlQuery query;
        QJsonObject body;
        QByteArray authorization;
        QByteArray device;
    };

    struct Reply {
        int status = 200;
        QJsonObject body{{QStringLiteral("ok"), true}};
    };

    // Makes the test authority and points NERIO_EXTRA_CA_FILE at it. Call once, before the
    // first client connects.
    static void trustTestAuthority();

    explicit ScriptedServer(const QHostAddress& address, QObject* parent = nullptr);
    ~ScriptedServer() override;

    // https://<address>:<port>
    QUrl base() const;

    // Every later request to `endpoint` gets `reply` (until answered otherwise). Endpoints
    // without an answer get {"ok": true}.
    void answer(const QString& endpoint, Reply reply);
    // The next request to `endpoint` gets `reply`, then the standing answer again.
    void answerOnce(const QString& endpoint, Reply reply);
    // Requests to `endpoint` wait, unanswered, until release().
    void hold(const QString& endpoint);
    // Answers the waiting requests of `endpoint` with `reply` and stops holding it. Requests
    // whose client has gone meanwhile get no answer.
    void release(const QString& endpoint, Reply reply);
    // Answers only the `index`th request waiting at `endpoint` (0: the one that came first);
    // the others wait on and the endpoint stays held.
    void releaseOne(const QString& endpoint, int index, Reply reply);
    int waiting(const QString& endpoint) const;

    const QList<Request>& requests() const { return m_requests; }
    // The endpoints requested, in order.
    QStringList endpoints() const;
    QList<Request> requestsTo(const QString& endpoint) const;
    void clearRequests() { m_requests.clear(); }

signals:
    void requested(const QString& endpoint);

private:
    void respond(QHttpServerResponder& responder, const Reply& reply) const;

    std::unique_ptr<QHttpServer> m_server;
    QHostAddress m_address;
    quint16 m_port = 0;
    QHash<QString, Reply> m_answers;
    QHash<QString, QList<Reply>> m_once;
    QSet<QString> m_held;
    // A held request, answered only while its connection is still there.
    struct Waiting {
        std::shared_ptr<QHttpServerResponder> responder;
        QPointer<QTcpSocket> connection;
    };
    QHash<QString, QList<Waiting>> m_waiting;
    QList<Request> m_requests;
};

// A reply {"ok": true, ...fields}.
ScriptedServer::Reply ok(QJsonObject fields = {});
// A refusal with the server's error text.
ScriptedServer::Reply refusal(int status, const QString& text);

} // namespace nerio::test
