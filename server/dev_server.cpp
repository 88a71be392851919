/*
 * Runs the HTTPS server: builds the services behind the API, opens the listening socket and
 * carries requests from their path to a reply. The constructor prepares the data folder, the
 * services and the seed accounts; start() must follow before anything is served. handleRequest()
 * gives a WebSocket upgrade to the call signals and passes other requests through respond(), which
 * picks a fault or a route, and send(), which places the reply in the connection's queue. Handlers
 * refuse by throwing, and answer() turns the exception into an error reply.
 */
#include "server/dev_server.h"

#include "server/account_endpoints.h"
#include "server/call_endpoints.h"
#include "server/call_room_page.h"
#include "server/call_signals.h"
#include "server/connection_guard.h"
#include "server/conversation_endpoints.h"
#include "server/database.h"
#include "server/faults.h"
#include "server/file_endpoints.h"
#include "server/file_storage.h"
#include "server/guarded_tls_server.h"
#include "server/http.h"
#include "server/http_layer.h"
#include "server/message_endpoints.h"
#include "server/people.h"
#include "server/reply_queue.h"
#include "server/routes.h"
#include "server/sessions.h"
#include "server/tls_setup.h"

#include <QDir>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QPointer>
#include <QSslConfiguration>
#include <QTcpSocket>
#include <QUrl>
#include <QWebSocket>

#include <stdexcept>

namespace nerio::devserver {

// Members are constructed in the order they are declared here, whatever the initializer list says,
// so a constructor may use only the members declared above its own.
struct DevServer::Parts {
    explicit Parts(const ServerOptions& options)
        : database(options.dataFolder + QStringLiteral("/nerio-devserver.sqlite"))
        , sessions(database)
        , people(database, options.publicUrl)
        , storage(options.dataFolder)
        , faults(options.faults)
        , control(faults, options.controlSecret)
        , callSignals(context(), options.publicUrl, options.maxConnections)
        , accounts(context())
        , conversations(context())
        , messages(context())
        , files(context())
        , calls(context(), callSignals)
        , callRoom(context(), callSignals) {
        // The route table is the last member, so it exists once the constructor body runs.
        // Registering from the initializer list would touch an unconstructed object.
        accounts.addRoutes(routes);
        conversations.addRoutes(routes);
        messages.addRoutes(routes);
        files.addRoutes(routes);
        calls.addRoutes(routes);
        callRoom.addRoutes(routes);
        control.addRoutes(routes);
    }

    // Runs from the initializer list while later members are still unbuilt, so it hands out just
    // the four declared first.
    ServerContext context() { return ServerContext{database, sessions, people, storage}; }

    Database database;
    Sessions sessions;
    People people;
    FileStorage storage;
    // Shared by control, which changes it, and respond(), which reads it, so a fault set over HTTP
    // applies to the requests that follow.
    Faults faults;
    FaultControl control;
    // Before the endpoints that ask which calls are seated.
    CallSignals callSignals;
    AccountEndpoints accounts;
    ConversationEndpoints conversations;
    MessageEndpoints messages;
    FileEndpoints files;
    CallEndpoints calls;
    CallRoomPage callRoom;
    // Declared last and therefore destroyed first, because its handlers keep references to the
    // members above.
    Routes routes;
};

DevServer::DevServer(ServerOptions options, QObject* parent)
    : QAbstractHttpServer(parent)
    , m_options(std::move(options)) {
    // mkpath() also succeeds when the folder exists already. The folder has to be there before
    // Parts opens the SQLite file inside it.
    if (!QDir().mkpath(m_options.dataFolder))
        throw std::runtime_error("Cannot create the data folder " +
                                 m_options.dataFolder.toStdString());
    // Asks for owner-only access before the database and the uploads are put inside.
    QFile::setPermissions(m_options.dataFolder,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    m_parts = std::make_unique<Parts>(m_options);
    // One signal may stand for several waiting connections, so the loop drains them all.
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, [this] {
        while (hasPendingWebSocketConnections())
            m_parts->callSignals.adopt(nextPendingWebSocketConnection());
    });
    // Throwing here ends construction, so a server with an unusable seed account does not reach
    // start().
    for (const SeedAccount& seed : std::as_const(m_options.seeds)) {
        if (!m_parts->accounts.createIfMissing(seed.username, seed.password))
            throw std::runtime_error("Cannot seed the account " + seed.username.toStdString() +
                                     ": a username has 3 to 50 letters, digits, '.', '_' or "
                                     "'-', and a password at least 8 characters");
    }
}

// The header only declares Parts, and unique_ptr needs the complete type to delete it, so the
// destructor is defined here.
DevServer::~DevServer() = default;

// Connections can arrive from listen() on, so the certificate, the key and the limits are set
// before it. authorityFile() stays empty until prepareTls() has succeeded here.
void DevServer::start() {
    const TlsMaterial tls =
        prepareTls(m_options.dataFolder, m_options.address, QUrl(m_options.publicUrl).host());
    m_authorityFile = tls.authorityFile;
    QSslConfiguration configuration;
    configuration.setLocalCertificate(tls.certificate);
    configuration.setPrivateKey(tls.key);
    ConnectionLimits limits;
    limits.idle = m_options.idleTimeout;
    limits.headTime = m_options.headTimeout;
    limits.connections = m_options.maxConnections;
    // Looks the limit up in the same route table that respond() uses, so a route's body size is
    // configured in one place.
    limits.bodyLimit = [this](const QString& path) {
        return m_parts->routes.bodyLimit(path);
    };
    auto* listener = new GuardedTlsServer(std::move(limits), this);
    listener->setSslConfiguration(configuration);
    if (!listener->listen(m_options.address, m_options.port)) {
        // The listener is a child of this server and would otherwise linger until the server is
        // destroyed.
        delete listener;
        throw std::runtime_error("Cannot listen on " + m_options.address.toString().toStdString() +
                                 ":" + std::to_string(m_options.port));
    }
    // QAbstractHttpServer expects a server that is already listening, so this comes after
    // listen().
    bind(listener);
}

bool DevServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    // Before it hands a connection over to its WebSocket side, the HTTP layer asks here while
    // it still holds the request's bytes for that side to read again; it has taken an ordinary
    // request, however its headers read, from the socket. A yes that writes nothing hands the
    // connection over.
    if (HttpLayer::asksToUpgrade(socket)) {
        // Returning false sends the request on to missingHandler(), so an upgrade on another path
        // gets a 404.
        if (request.url().path() != QLatin1String(CallSignals::path))
            return false;
        ConnectionGuard::handOver(socket);
        // Announced before returning, because the finished WebSocket arrives later through
        // newWebSocketConnection and is adopted there.
        m_parts->callSignals.expect(socket);
        return true;
    }
    send(respond(request), request, socket);
    return true;
}

void DevServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
    errorReply(404, QStringLiteral("Not found")).write(makeResponder(request, socket));
}

namespace {

// The reply of a handler, with a refusal it throws turned into its error reply.
template <typename Handler> Reply answer(Handler&& handler) {
    // Catch clauses are tried in order, so the general one stands last. A DatabaseError lands
    // there and becomes a 500 without its text, which keeps SQL details out of the reply.
    try {
        return handler();
    } catch (const ServerBusy& busy) {
        return busyReply(busy);
    } catch (const HttpError& error) {
        return errorReply(error.status(), error.text());
    } catch (const std::exception&) {
        return errorReply(500, QStringLiteral("Internal server error"));
    }
}

} // namespace

Reply DevServer::respond(const QHttpServerRequest& request) {
    return answer([&]() -> Reply {
        const QString path = request.url().path();
        static const QString api = QStringLiteral("/api/");
        // Faults come before the route lookup, so they also hide the endpoint's own 405, 413 and
        // session checks. The control paths lie outside /api/ and stay reachable whatever faults
        // are set.
        if (path.startsWith(api) && path.endsWith(QLatin1String(".php"))) {
            // Cuts the 5 characters of the prefix and the 4 of ".php": "/api/file.php" has 13, so
            // 13 - 5 - 4 = 4 characters remain, "file".
            const QString endpoint = path.mid(api.size(), path.size() - api.size() - 4);
            if (std::optional<QHttpServerResponse> fault = m_parts->faults.replyFor(endpoint))
                return std::move(*fault);
        }
        const Routes::Route* route = m_parts->routes.find(path);
        if (!route)
            return errorReply(404, QStringLiteral("Not found"));
        if (!(route->methods & request.method()))
            return errorReply(405, QStringLiteral("Method not allowed"));
        // A body of exactly maxBody bytes still passes.
        if (request.body().size() > route->maxBody)
            return errorReply(413, QStringLiteral("The request is too large"));
        return route->handler(request);
    });
}

void DevServer::send(Reply reply, const QHttpServerRequest& request, QTcpSocket* socket) {
    // The request object lives as long as its connection and serves each of its requests.
    ReplyQueue* queue =
        ReplyQueue::of(socket, [this, &request, socket] { return makeResponder(request, socket); });
    // The place is taken now, in request order, and filled by put() whenever the reply is ready.
    const quint64 place = queue->reserve();
    if (auto* later = std::get_if<Reply::Later>(&reply.kind())) {
        // With this as context the continuation runs in the server's thread, where the queue may
        // be used. The connection may be gone by then; the QPointer is null in that case and the
        // result is dropped.
        later->work.then(
            this, [finish = std::move(later->finish), place, guard = QPointer<ReplyQueue>(queue)] {
                if (guard)
                    guard->put(place, answer(finish));
            });
    } else {
        const auto* response = std::get_if<QHttpServerResponse>(&reply.kind());
        // Worked out before the move below, since response points into reply. A file reply has no
        // response here and so does not ask for closing.
        const bool last = response && response->hasHeader("Connection", "close");
        queue->put(place, std::move(reply));
        if (ConnectionGuard* guard = last ? ConnectionGuard::of(socket) : nullptr)
            guard->closeAfterReplies();
    }
}

} // namespace nerio::devserver
