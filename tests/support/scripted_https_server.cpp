/*
 * Runs a TLS server inside the test process that answers the first complete request on a
 * connection from a table of replies and keeps that request for later checks. The constructor
 * makes the certificates and starts listening; accept() hands new sockets to serve(), whose
 * readyRead handler gathers input with takeInput(), cuts out a request with takeRequest(), records
 * it and calls answer(), at once or after a delay. Replies and recorded requests are shared by all
 * connections, while a held body is tracked on its own socket. Sockets are served from signals, so
 * the event loop must run.
 */
#include "scripted_https_server.h"

#include "server/certificates.h"

#include <QFile>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>

#include <memory>

namespace nerio::test {

namespace {

constexpr char authorityVariable[] = "NERIO_EXTRA_CA_FILE";
// On a connection whose request body is held: how much more of the body may be read.
constexpr char allowanceProperty[] = "scriptedBodyAllowance";
// How much a connection whose body is held takes in from the system before it is read.
constexpr qint64 heldBuffer = 16 * 1024;

// What the server reads from `socket` now: all that has arrived, or, once the request's head is
// in while its body is held, no more than its allowance.
QByteArray takeInput(QSslSocket& socket, const QByteArray& received) {
    const QVariant allowance = socket.property(allowanceProperty);
    // `received` is what earlier calls took, so the read that completes the head is still
    // unlimited and may bring the start of the body with it.
    if (!allowance.isValid() || !received.contains("\r\n\r\n"))
        return socket.readAll();
    const QByteArray taken = socket.read(allowance.toLongLong());
    // Only bytes really taken are charged: with 1000 allowed and 300 arrived, 700 remain for the
    // next read.
    socket.setProperty(allowanceProperty, allowance.toLongLong() - taken.size());
    return taken;
}

// Parses one complete request at the start of `buffer`, removing it; nothing while the
// request is still incomplete.
std::optional<RecordedRequest> takeRequest(QByteArray& buffer) {
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return std::nullopt;
    RecordedRequest request;
    // The cut at `headerEnd` also drops the last line's '\r', while the lines before it keep
    // theirs; hence the test before chopping below.
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    // Stays 0 without a Content-Length, so such a request is complete as soon as its head is.
    qsizetype length = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).chopped(lines.at(i).endsWith('\r') ? 1 : 0);
        const qsizetype colon = line.indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray name = line.left(colon);
        const QByteArray value = line.mid(colon + 1).trimmed();
        request.headers.append({name, value});
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
            length = value.toLongLong();
    }
    // The 4 is the blank line's "\r\n\r\n": with `headerEnd` 50 and a length of 10, the body
    // starts at 54 and the request ends at 64. Until then the buffer is left untouched and parsed
    // afresh on the next read.
    const qsizetype total = headerEnd + 4 + length;
    if (buffer.size() < total)
        return std::nullopt;
    request.raw = buffer.left(total);
    request.body = buffer.mid(headerEnd + 4, length);
    buffer.remove(0, total);
    return request;
}

QByteArray statusLine(int status) {
    return "HTTP/1.1 " + QByteArray::number(status) + " Scripted\r\n";
}

QByteArray headerBlock(const HeaderList& headers) {
    QByteArray block;
    for (const auto& [name, value] : headers)
        block += name + ": " + value + "\r\n";
    return block;
}

} // namespace

ScriptedReply ScriptedReply::json(int status, const QByteArray& body) {
    ScriptedReply reply;
    reply.status = status;
    reply.headers.append({QByteArray("Content-Type"), QByteArray("application/json")});
    reply.body = body;
    return reply;
}

ScriptedReply ScriptedReply::bytes(int status, qsizetype size) {
    ScriptedReply reply;
    reply.status = status;
    reply.headers.append({QByteArray("Content-Type"), QByteArray("application/octet-stream")});
    reply.body = QByteArray(size, 'x');
    return reply;
}

// Callable on temporaries only, so calls chain onto json() or bytes(). The result refers to that
// same temporary: move it into a reply within the same expression, as a reference kept longer
// would dangle.
ScriptedReply&& ScriptedReply::withHeader(const QByteArray& name, const QByteArray& value) && {
    headers.append({name, value});
    return std::move(*this);
}

ScriptedReply&& ScriptedReply::with(Framing newFraming) && {
    framing = newFraming;
    return std::move(*this);
}

ScriptedReply&& ScriptedReply::after(std::chrono::milliseconds wait) && {
    delay = wait;
    return std::move(*this);
}

QByteArray RecordedRequest::path() const {
    const qsizetype mark = target.indexOf('?');
    return mark < 0 ? target : target.left(mark);
}

QByteArray RecordedRequest::query() const {
    const qsizetype mark = target.indexOf('?');
    if (mark < 0)
        return {};
    const QByteArray query = target.mid(mark + 1);
    // Keeps "no query" apart from "empty query": "/a" gives a null array, "/a?" an empty one that
    // is not null.
    return query.isNull() ? QByteArray("") : query;
}

QByteArray RecordedRequest::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        // A header sent without a value must not come back null, because hasHeader() takes null to
        // mean absent.
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value.isNull() ? QByteArray("") : value;
    }
    return {};
}

bool RecordedRequest::hasHeader(const QByteArray& name) const {
    return !header(name).isNull();
}

QList<QByteArray> RecordedRequest::headerNames() const {
    QList<QByteArray> names;
    for (const auto& header : headers)
        names.append(header.first);
    return names;
}

ScriptedHttpsServer::ScriptedHttpsServer(const QHostAddress& address, quint16 port, QObject* parent)
    : QObject(parent)
    , m_address(address)
    , m_port(port)
    , m_defaultReply(ScriptedReply::json(200, R"({"ok":true})")) {
    const devcert::KeyAndCertificate authority =
        devcert::createAuthority(QStringLiteral("Nerio Test Authority"));
    const devcert::KeyAndCertificate server =
        devcert::issueServerCertificate(authority, {QStringLiteral("localhost")}, {address});
    m_authority = QSslCertificate(authority.certificatePem, QSsl::Pem);

    QFile file(authorityFile());
    // Without this file clients could not verify the server, so the whole test program ends here.
    if (!file.open(QIODevice::WriteOnly) || file.write(authority.certificatePem) < 0)
        qFatal("cannot write the test authority");
    file.close();
    // The variable belongs to the process, not to this object: a second server overwrites it, and
    // the destructor of either one clears it.
    qputenv(authorityVariable, QFile::encodeName(authorityFile()));

    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(QSslCertificate(server.certificatePem, QSsl::Pem));
    // The key must be an elliptic-curve one; QSslKey would be null for PEM of another algorithm.
    configuration.setPrivateKey(QSslKey(server.privateKeyPem, QSsl::Ec, QSsl::Pem));
    // Clients are not asked for a certificate of their own.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);

    m_server = new QSslServer(this);
    m_server->setSslConfiguration(configuration);
    connect(m_server, &QSslServer::pendingConnectionAvailable, this, &ScriptedHttpsServer::accept);
    // A failure, such as a port already in use, is not reported here; isListening() tells.
    m_server->listen(address, port);
}

ScriptedHttpsServer::~ScriptedHttpsServer() {
    qunsetenv(authorityVariable);
}

bool ScriptedHttpsServer::isListening() const {
    return m_server->isListening();
}

QUrl ScriptedHttpsServer::base() const {
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(m_address.toString());
    if (m_port != 443)
        url.setPort(m_port);
    return url;
}

QString ScriptedHttpsServer::authorityFile() const {
    return m_folder.filePath(QStringLiteral("authority.pem"));
}

QSslCertificate ScriptedHttpsServer::authority() const {
    return m_authority;
}

void ScriptedHttpsServer::setDefaultReply(ScriptedReply reply) {
    m_defaultReply = std::move(reply);
}

void ScriptedHttpsServer::setReply(const QByteArray& path, ScriptedReply reply) {
    m_replies.insert(path, std::move(reply));
}

void ScriptedHttpsServer::reset() {
    m_defaultReply = ScriptedReply::json(200, R"({"ok":true})");
    m_replies.clear();
    m_requests.clear();
    m_holdBodies = false;
    // A connection that reads nothing does not notice its client leave.
    const auto sockets = m_server->findChildren<QSslSocket*>();
    // Pending sockets are children of the server, which is how they are found. Only held ones are
    // dropped: a stalled or trickling connection outlives a reset. abort() leads to deleteLater(),
    // not to immediate deletion, so the list stays valid during the loop.
    for (QSslSocket* socket : sockets) {
        if (socket->property(allowanceProperty).isValid())
            socket->abort();
    }
}

int ScriptedHttpsServer::hits(const QByteArray& path) const {
    // Requests are recorded once complete and before they are answered, so a stalled or delayed
    // one counts already, but one whose body is still held does not.
    return static_cast<int>(std::count_if(m_requests.cbegin(), m_requests.cend(),
                                          [&path](const auto& r) { return r.path() == path; }));
}

void ScriptedHttpsServer::accept() {
    // One signal may stand for several waiting connections, so the queue is emptied each time.
    while (m_server->hasPendingConnections()) {
        auto* socket = qobject_cast<QSslSocket*>(m_server->nextPendingConnection());
        if (socket != nullptr)
            serve(socket);
    }
}

void ScriptedHttpsServer::holdBodies() {
    m_holdBodies = true;
}

void ScriptedHttpsServer::readHeldBodies(qint64 bytes) {
    changeHeldBodies([bytes](QSslSocket& socket) {
        // Allowances add up: two calls with 1000 before anything is read let 2000 bytes through.
        socket.setProperty(allowanceProperty,
                           socket.property(allowanceProperty).toLongLong() + bytes);
    });
}

void ScriptedHttpsServer::releaseBodies() {
    m_holdBodies = false;
    changeHeldBodies([](QSslSocket& socket) {
        // An invalid QVariant removes the property, which ends the hold: takeInput() goes back to
        // reading all there is.
        socket.setProperty(allowanceProperty, QVariant());
        // Zero means no limit, so the rest of the body can flow in freely.
        socket.setReadBufferSize(0);
    });
}

void ScriptedHttpsServer::changeHeldBodies(const std::function<void(QSslSocket&)>& change) {
    const auto sockets = m_server->findChildren<QSslSocket*>();
    for (QSslSocket* socket : sockets) {
        if (!socket->property(allowanceProperty).isValid())
            continue;
        // The change comes before the queued readyRead, whose handler reads by the new allowance.
        // Qt does not signal again for bytes already buffered, so without that extra signal a body
        // that has fully arrived would never be read.
        change(*socket);
        // What has arrived meanwhile is read as though it had just come.
        QMetaObject::invokeMethod(
            socket, [socket] { emit socket->readyRead(); }, Qt::QueuedConnection);
    }
}

void ScriptedHttpsServer::serve(QSslSocket* socket) {
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    // Also reached when the client closes the connection; whatever was still queued for it is
    // discarded.
    connect(socket, &QSslSocket::errorOccurred, socket, [socket] { socket->abort(); });
    if (m_holdBodies) {
        // The socket takes no more than this from the connection while nothing reads it.
        socket->setReadBufferSize(heldBuffer);
        // Zero is not the same as unset: the property's presence marks the connection as held, its
        // value is what may be read.
        socket->setProperty(allowanceProperty, qint64(0));
    }
    // Shared by the successive runs of the handler below and freed with it when the socket is
    // deleted.
    auto buffer = std::make_shared<QByteArray>();
    auto answered = std::make_shared<bool>(false);
    connect(socket, &QSslSocket::readyRead, this, [this, socket, buffer, answered] {
        *buffer += takeInput(*socket, *buffer);
        // Later input is still drained from the socket but starts no second answer.
        if (*answered)
            return;
        if (std::optional<RecordedRequest> request = takeRequest(*buffer)) {
            *answered = true;
            m_requests.append(*request);
            const std::chrono::milliseconds delay =
                m_replies.value(request->path(), m_defaultReply).delay;
            // The socket is the timer's context, so the answer is dropped if the connection is
            // gone by then. The request is copied because the local one ends with this handler.
            if (delay.count() > 0)
                QTimer::singleShot(delay, socket,
                                   [this, socket, request = *request] { answer(socket, request); });
            else
                answer(socket, *request);
        }
    });
}

void ScriptedHttpsServer::answer(QSslSocket* socket, const RecordedRequest& request) {
    // Looked up anew, not passed in: after a delay, the script as it stands now decides the reply,
    // even if setReply() or reset() changed it meanwhile. Only the delay was fixed on arrival.
    const ScriptedReply reply = m_replies.value(request.path(), m_defaultReply);
    // Left without its closing blank line, so that each framing can add its own headers first.
    QByteArray head = statusLine(reply.status) + headerBlock(reply.headers);
    switch (reply.framing) {
    case ScriptedReply::Framing::Stall:
        return;
    case ScriptedReply::Framing::Length:
        socket->write(head + "Content-Length: " + QByteArray::number(reply.body.size()) +
                      "\r\nConnection: close\r\n\r\n" + reply.body);
        // Closes only after the queued bytes have been written, so the reply is not cut short.
        socket->disconnectFromHost();
        return;
    case ScriptedReply::Framing::Chunked: {
        QByteArray data = head + "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
        constexpr qsizetype chunkSize = 1000;
        for (qsizetype at = 0; at < reply.body.size(); at += chunkSize) {
            const QByteArray chunk = reply.body.mid(at, chunkSize);
            // Chunk sizes are in hexadecimal: a body of 2500 bytes goes out as chunks headed 3e8,
            // 3e8 and 1f4. An empty body has none, just the final zero chunk.
            data += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
        }
        socket->write(data + "0\r\n\r\n");
        socket->disconnectFromHost();
        return;
    }
    case ScriptedReply::Framing::Endless: {
        socket->write(head + "Content-Length: 1099511627776\r\nConnection: close\r\n\r\n");
        const QByteArray block(1 << 20, 'x');
        // Keeps a few blocks queued until the client hangs up.
        const auto refill = [socket, block] {
            // Counts both plain and encrypted bytes, since data leaves the first queue for the
            // second before it reaches the network. With 3.5 MiB waiting one more block is added,
            // giving 4.5 MiB, and then it stops; this bounds memory when the client reads slowly.
            for (int i = 0;
                 i < 4 && socket->state() == QAbstractSocket::ConnectedState &&
                 socket->bytesToWrite() + socket->encryptedBytesToWrite() < 4 * block.size();
                 ++i)
                socket->write(block);
        };
        connect(socket, &QSslSocket::bytesWritten, socket, refill);
        connect(socket, &QSslSocket::encryptedBytesWritten, socket, refill);
        refill();
        return;
    }
    case ScriptedReply::Framing::Trickle: {
        socket->write(head + "Content-Length: 1000000\r\nConnection: close\r\n\r\n");
        // Owned by the socket, so the trickle ends with the connection. At the default 50 ms the
        // promised million bytes would take almost 14 hours.
        auto* timer = new QTimer(socket);
        connect(timer, &QTimer::timeout, socket, [socket] { socket->write("x"); });
        timer->start(reply.trickleInterval);
        return;
    }
    }
}

} // namespace nerio::test
