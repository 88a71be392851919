/*
 * Plays the server side of store tests over HTTPS. One route takes the calls under /api/, records
 * each, and then parks it, answers it from a queue of one-time replies, or gives the standing
 * reply. Tests fill these tables, let the client call, and read the record afterwards. A parked
 * call keeps its responder until a release method writes to it, which lets a test choose when and
 * in what order replies arrive.
 */
#include "scripted_server.h"

#include "server/certificates.h"

#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QSslCertificate>
#include <QSslKey>
#include <QTemporaryFile>

namespace nerio::test {

namespace {

// Made on first use and kept for the whole process, so the file the client trusts and every
// server's certificate come from the same key.
devcert::KeyAndCertificate& authority() {
    static devcert::KeyAndCertificate value =
        devcert::createAuthority(QStringLiteral("Nerio store test authority"));
    return value;
}

} // namespace

void ScriptedServer::trustTestAuthority() {
    // Static because QTemporaryFile deletes its file when destroyed, and the path in the
    // environment must stay readable. An open file means an earlier call did the work.
    static QTemporaryFile file;
    if (file.isOpen())
        return;
    if (!file.open())
        qFatal("cannot write the test authority");
    file.write(authority().certificatePem);
    // The file stays open, so without the flush a client reading it by path could miss buffered
    // bytes.
    file.flush();
    qputenv("NERIO_EXTRA_CA_FILE", file.fileName().toLocal8Bit());
}

ScriptedServer::ScriptedServer(const QHostAddress& address, QObject* parent)
    : QObject(parent)
    , m_server(std::make_unique<QHttpServer>())
    , m_address(address) {
    // Issued for the same address that base() puts in the URL.
    const auto issued = devcert::issueServerCertificate(authority(), {}, {address});
    m_server->sslSetup(QSslCertificate(issued.certificatePem),
                       QSslKey(issued.privateKeyPem, QSsl::Ec));
    m_server->route(QStringLiteral("/api/<arg>"),
                    [this](const QString& file, const QHttpServerRequest& request,
                           QHttpServerResponder&& responder) {
                        QString endpoint = file;
                        // "login.php" becomes "login", the key used by answer(), hold() and the
                        // record.
                        endpoint.chop(int(qstrlen(".php")));
                        Request recorded{endpoint,
                                         request.method() == QHttpServerRequest::Method::Post
                                             ? QStringLiteral("POST")
                                             : QStringLiteral("GET"),
                                         request.query(),
                                         QJsonDocument::fromJson(request.body()).object(),
                                         request.value("Authorization"),
                                         request.value("X-NR-Device")};
                        // Recorded before the reply is chosen, so requests still waiting are
                        // listed too.
                        m_requests.append(recorded);
                        // Holding comes first: a held request does not use up a one-time reply.
                        if (m_held.contains(endpoint)) {
                            // The socket has to be fetched before the responder is moved away.
                            QPointer<QTcpSocket> connection = responder.socket();
                            m_waiting[endpoint].append(
                                {std::make_shared<QHttpServerResponder>(std::move(responder)),
                                 std::move(connection)});
                        } else if (auto& once = m_once[endpoint]; !once.isEmpty()) {
                            respond(responder, once.takeFirst());
                        } else {
                            respond(responder, m_answers.value(endpoint));
                        }
                        // Emitted last, so a slot that calls release() already finds the request
                        // waiting.
                        emit requested(endpoint);
                    });
    // Port 0 lets the system pick a free one; listen() returns 0 on failure.
    m_port = m_server->listen(address, 0);
    if (m_port == 0)
        qFatal("the scripted server cannot listen");
}

// Defined here because unique_ptr needs the complete QHttpServer, which the header only declares.
ScriptedServer::~ScriptedServer() = default;

QUrl ScriptedServer::base() const {
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(m_address.toString());
    url.setPort(m_port);
    return url;
}

void ScriptedServer::answer(const QString& endpoint, Reply reply) {
    m_answers.insert(endpoint, std::move(reply));
}

void ScriptedServer::answerOnce(const QString& endpoint, Reply reply) {
    m_once[endpoint].append(std::move(reply));
}

void ScriptedServer::hold(const QString& endpoint) {
    m_held.insert(endpoint);
}

void ScriptedServer::release(const QString& endpoint, Reply reply) {
    m_held.remove(endpoint);
    // Taking the list empties it, so no request is answered twice.
    const auto waiting = m_waiting.take(endpoint);
    for (const Waiting& held : waiting) {
        // The pointer is null once the socket is deleted; the state check covers one that is
        // closed but still exists.
        if (held.connection && held.connection->state() == QAbstractSocket::ConnectedState)
            respond(*held.responder, reply);
    }
}

void ScriptedServer::releaseOne(const QString& endpoint, int index, Reply reply) {
    auto& waiting = m_waiting[endpoint];
    if (index < 0 || index >= waiting.size())
        return;
    // Later requests move up: after index 0 is released, the former index 1 is 0.
    const Waiting held = waiting.takeAt(index);
    if (held.connection && held.connection->state() == QAbstractSocket::ConnectedState)
        respond(*held.responder, reply);
}

int ScriptedServer::waiting(const QString& endpoint) const {
    return int(m_waiting.value(endpoint).size());
}

QStringList ScriptedServer::endpoints() const {
    QStringList names;
    for (const Request& request : m_requests)
        names.append(request.endpoint);
    return names;
}

QList<ScriptedServer::Request> ScriptedServer::requestsTo(const QString& endpoint) const {
    QList<Request> found;
    for (const Request& request : m_requests) {
        if (request.endpoint == endpoint)
            found.append(request);
    }
    return found;
}

void ScriptedServer::respond(QHttpServerResponder& responder, const Reply& reply) const {
    responder.write(QJsonDocument(reply.body),
                    static_cast<QHttpServerResponder::StatusCode>(reply.status));
}

ScriptedServer::Reply ok(QJsonObject fields) {
    // Replaces any "ok" already among the fields.
    fields.insert(QStringLiteral("ok"), true);
    return {200, fields};
}

ScriptedServer::Reply refusal(int status, const QString& text) {
    return {status, QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), text}}};
}

} // namespace nerio::test
