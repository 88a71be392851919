// The development server's places at its limit of connections: floods of busy pollers, fresh
// idle connections and slow bodies leave room for newcomers while honest slow transfers keep
// theirs; a refused body is read away without being kept; an idle connection ends with the TLS
// close.
#include "tests/server/raw_connection.h"
#include "tests/server/server_client.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <functional>
#include <memory>

using namespace nerio::test;

namespace {

// A complete request without credentials or body. HTTP/1.1 keeps a connection open by default, so
// a poller can send it again and again on the same one.
constexpr QByteArrayView quickRequest = "GET /api/me.php HTTP/1.1\r\nHost: x\r\n\r\n";

// A connection the test keeps going by itself: it starts again on a new connection whenever
// the server closes it, and says what to send.
class Flooder : public QObject {
public:
    // `onEncrypted` and `every` write on the socket; `every` runs at each interval.
    Flooder(const DevServer& server, std::function<void(QSslSocket&)> onEncrypted,
            std::chrono::milliseconds interval = {}, std::function<void(QSslSocket&)> every = {})
        : m_server(server)
        , m_every(std::move(every)) {
        // The configuration must be set before start() begins the handshake at the end of this
        // constructor; that is also why every handler is connected first.
        m_socket.setSslConfiguration(server.sslConfiguration());
        connect(&m_socket, &QSslSocket::encrypted, this,
                [this, onEncrypted = std::move(onEncrypted)] { onEncrypted(m_socket); });
        // Replies are read and dropped, so a poller that runs for the whole test doesn't pile them
        // up in its socket's buffer.
        connect(&m_socket, &QSslSocket::readyRead, this, [this] { m_socket.readAll(); });
        // Queued, so that the socket has finished its own disconnect handling before it is told to
        // connect again. It also keeps start() from running on a socket that is being destroyed: a
        // call still queued for this object is dropped with it.
        connect(&m_socket, &QSslSocket::disconnected, this, &Flooder::start, Qt::QueuedConnection);
        if (m_every) {
            connect(&m_timer, &QTimer::timeout, this, [this] {
                // The timer runs on through reconnects, so ticks that fall before the handshake is
                // done are skipped and no body bytes or requests are queued ahead of
                // `onEncrypted`.
                if (m_socket.isEncrypted())
                    m_every(m_socket);
            });
            m_timer.start(interval);
        }
        start();
    }

    bool encrypted() const { return m_socket.isEncrypted(); }

private:
    void start() { m_socket.connectToHostEncrypted(m_server.baseUrl().host(), 443); }

    // Kept by reference and read again at each reconnect, so the server must outlive the flooder.
    const DevServer& m_server;
    std::function<void(QSslSocket&)> m_every;
    QSslSocket m_socket;
    QTimer m_timer;
};

// Honest slow transfers running alongside a flood: an upload at 4 KiB/s and a reader taking
// its download at 64 KiB/s.
class SlowTransfers {
public:
    SlowTransfers(const DevServer& server, const QString& token, qint64 conversation, qint64 fileId,
                  const QByteArray& fileBytes)
        : m_upload(server)
        , m_reader(server)
        , m_fileBytes(fileBytes) {
        // The file part of 14 KiB goes out at 410 bytes a tick, which takes at least 35 ticks or
        // 3.5 seconds, so the upload is still under way while newcomers are tried.
        const auto [contentType, body] = uploadBody(sealed(14 * 1024), conversation);
        m_uploadBody = body;
        m_upload.write("POST /api/files_upload.php HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                       token.toUtf8() + "\r\nContent-Type: " + contentType +
                       "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n");
        // Without this bound Qt would take the whole download off the network at once and only the
        // test would be slow. With it the socket stops reading when 8 KiB wait, TCP pushes back,
        // and the server has to hold a slow reader.
        m_reader.socket().setReadBufferSize(readPiece);
        m_reader.write("GET /api/file.php?id=" + QByteArray::number(fileId) +
                       " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token.toUtf8() +
                       "\r\n\r\n");
        // Both transfers move only while an event loop runs. Any QTest wait drives them, those for
        // newcomers included, so they go on during the flood without a thread of their own.
        QObject::connect(&m_pace, &QTimer::timeout, [this] { step(); });
        m_pace.start(std::chrono::milliseconds(100));
    }

    // Waits for both to have their connections.
    bool connected() {
        return QTest::qWaitFor(
            [this] { return m_upload.socket().isEncrypted() && m_reader.socket().isEncrypted(); },
            10'000);
    }
    // Waits for both to end: true when the upload was stored and the reader got every byte.
    bool complete(QByteArray& failure) {
        // Only a reply with "ok" ends the wait early. An upload answered with something else uses
        // up the 30 seconds and is then reported with the start of its reply and the bytes sent.
        const bool ended = QTest::qWaitFor(
            [this] { return m_uploadReply.contains("\"ok\"") && readerDone(); }, 30'000);
        if (!ended || !m_uploadReply.startsWith("HTTP/1.1 200")) {
            failure = "upload: " + m_uploadReply.left(200) + " after " +
                      QByteArray::number(m_sent) + " bytes";
            return false;
        }
        const qsizetype headEnd = m_received.indexOf("\r\n\r\n") + 4;
        // readerDone() accepts a body that is long enough; this comparison demands the exact
        // bytes, so extra or altered ones fail too.
        if (!m_received.startsWith("HTTP/1.1 200") || m_received.sliced(headEnd) != m_fileBytes) {
            failure = "download: " + QByteArray::number(m_received.size()) + " bytes, " +
                      m_received.left(60);
            return false;
        }
        return true;
    }

private:
    static constexpr int readPiece = 8 * 1024;

    bool readerDone() const {
        const qsizetype headEnd = m_received.indexOf("\r\n\r\n");
        // The 4 is the blank line that ends the head. With the head's end found at 200 and a file
        // of 262144 bytes, the download is done from 262348 received bytes on.
        return headEnd >= 0 && m_received.size() - headEnd - 4 >= m_fileBytes.size();
    }

    void step() {
        // The body waits for the handshake. mid() shortens the last piece to what is left, so
        // `m_sent` may pass the body's size by up to 409, which only ends the sending.
        if (m_upload.socket().isEncrypted() && m_sent < m_uploadBody.size()) {
            // 410 bytes each tenth of a second.
            m_upload.write(m_uploadBody.mid(m_sent, 410));
            m_sent += 410;
        }
        m_uploadReply += m_upload.socket().readAll();
        // A piece each eighth of a second: 64 KiB/s.
        if (++m_steps % 5 != 0)
            m_received += m_reader.socket().read(readPiece);
    }

    RawConnection m_upload;
    RawConnection m_reader;
    QByteArray m_fileBytes;
    QByteArray m_uploadBody;
    QByteArray m_uploadReply;
    QByteArray m_received;
    qsizetype m_sent = 0;
    int m_steps = 0;
    // Declared last and so destroyed first: the timer's handler uses the members above and can't
    // fire once they begin to go.
    QTimer m_pace;
};

// How a TLS connection ended, as a strict client reads it.
enum class TlsEnd { CloseNotify, WithoutClose, Reset, NotEnded, NoHandshake };

// Connects to the server as a strict TLS client, sends nothing and reads until the
// connection ends or `waitMs` passes.
TlsEnd strictClientEnd(const DevServer& server, int waitMs) {
    // Plain OpenSSL on a blocking socket, because the exact way the connection ended has to be
    // told apart. Nothing in this process's event loop runs meanwhile; the server is a process of
    // its own and goes on.
    const std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(
        SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    if (!context || SSL_CTX_load_verify_locations(context.get(), qPrintable(server.authorityFile()),
                                                  nullptr) != 1)
        return TlsEnd::NoHandshake;
    // With peer verification on, a certificate that doesn't chain to the server's authority file
    // fails SSL_connect and is reported as NoHandshake, not as a kind of ending.
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    // SSL_set_fd leaves the descriptor's ownership with the caller, so this holder closes it.
    // Locals go in reverse order: the TLS object is freed first, then the socket is closed, then
    // the context is freed.
    const std::unique_ptr<int, void (*)(int*)> descriptor(
        new int(::socket(AF_INET, SOCK_STREAM, 0)), [](int* fd) {
            if (*fd >= 0)
                ::close(*fd);
            delete fd;
        });
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(443);
    ::inet_pton(AF_INET, qPrintable(server.baseUrl().host()), &address.sin_addr);
    // Whole seconds and the rest in microseconds: 10000 ms gives {10, 0} and 1500 ms gives {1,
    // 500000}. The limit holds for each receive on the socket, those of the handshake included.
    const timeval timeout{waitMs / 1000, (waitMs % 1000) * 1000};
    ::setsockopt(*descriptor, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (::connect(*descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return TlsEnd::NoHandshake;
    const std::unique_ptr<SSL, decltype(&SSL_free)> tls(SSL_new(context.get()), SSL_free);
    SSL_set_fd(tls.get(), *descriptor);
    if (SSL_connect(tls.get()) != 1)
        return TlsEnd::NoHandshake;
    char byte = 0;
    const int read = SSL_read(tls.get(), &byte, 1);
    // Must directly follow the read on the same thread, since it looks at the thread's error queue
    // as well as at the return value. The queue is cleared only afterwards.
    const int error = SSL_get_error(tls.get(), read);
    ERR_clear_error();
    if (read > 0)
        return TlsEnd::NotEnded;
    // OpenSSL gives this result only when the peer's close_notify alert has arrived; a bare end of
    // the TCP stream doesn't produce it.
    if (error == SSL_ERROR_ZERO_RETURN)
        return TlsEnd::CloseNotify;
    if (error == SSL_ERROR_SYSCALL && (errno == EAGAIN || errno == EWOULDBLOCK))
        return TlsEnd::NotEnded;
    if (error == SSL_ERROR_SYSCALL && errno == ECONNRESET)
        return TlsEnd::Reset;
    // A stream that ends without close_notify comes here. OpenSSL releases differ in whether they
    // report that as a protocol error or as a system call error without an errno, and neither
    // matches a case above.
    return TlsEnd::WithoutClose;
}

} // namespace

class TestDevServerPlaces : public QObject {
    Q_OBJECT

private slots:
    // Sets up what the tests share: the capped server, an account, its conversation and a stored
    // file. The order matters, as the upload needs the conversation and the conversation needs the
    // peer's id. A failure here makes Qt Test skip the tests.
    void initTestCase() {
        DevServer::reuseFreedMemoryAtOnce();
        QVERIFY2(m_capped.start({QStringLiteral("--max-connections"), QString::number(cap),
                                 QStringLiteral("--idle-timeout"), QString::number(idle)}),
                 qPrintable(m_capped.errorString()));
        m_account = registerAccount(m_client, QStringLiteral("ann"));
        ServerClient other(m_capped);
        const TestAccount peer = registerAccount(other, QStringLiteral("peer"));
        m_conversation = createConversation(m_client, QStringLiteral("direct"), {peer.id});
        QVERIFY(m_conversation > 0);
        // At the slow reader's 64 KiB/s these 256 KiB last about four seconds, long enough to
        // overlap with the newcomers.
        m_fileBytes = sealed(256 * 1024);
        const ServerReply upload =
            m_client.upload(QStringLiteral("files_upload"),
                            {{QStringLiteral("conversation_id"), QString::number(m_conversation)},
                             {QStringLiteral("client_encrypted"), QStringLiteral("1")}},
                            QStringLiteral("file"), QStringLiteral("read-slowly.bin"),
                            "application/octet-stream", m_fileBytes);
        QVERIFY2(upload.ok(), upload.body);
        m_fileId = upload.json.value(QStringLiteral("file"))
                       .toObject()
                       .value(QStringLiteral("id"))
                       .toInteger();
    }

    void floodsLeaveRoomForNewcomers_data() {
        QTest::addColumn<QString>("flood");
        // Each sends a tiny request well within the idle time: never idle, rarely busy.
        QTest::newRow("pollers") << QStringLiteral("pollers");
        // Uploads that declare a large body and send 300 B/s.
        QTest::newRow("slow bodies") << QStringLiteral("slow bodies");
    }

    void floodsLeaveRoomForNewcomers() {
        QFETCH(QString, flood);
        std::vector<std::unique_ptr<Flooder>> flooders;
        // As many flooders as the server has places, so the honest transfers and each newcomer
        // need a place that a flooder holds.
        for (int i = 0; i < cap; ++i) {
            if (flood == QLatin1String("pollers")) {
                // One request on connecting and one each 700 ms: at least five fall into the idle
                // time of 4000 ms, so idleness alone never ends a poller.
                flooders.push_back(std::make_unique<Flooder>(
                    m_capped, [](QSslSocket& socket) { socket.write(quickRequest.toByteArray()); },
                    std::chrono::milliseconds(700),
                    [](QSslSocket& socket) { socket.write(quickRequest.toByteArray()); }));
            } else {
                flooders.push_back(std::make_unique<Flooder>(
                    m_capped,
                    [](QSslSocket& socket) {
                        // At 30 bytes a tick this body would take over 18 hours. The honest upload
                        // sends some 13 times as fast, which is the difference the server has to
                        // notice.
                        socket.write("POST /api/files_upload.php HTTP/1.1\r\nHost: x\r\n"
                                     "Content-Type: multipart/form-data; boundary=b\r\n"
                                     "Content-Length: 20000000\r\n\r\n");
                    },
                    std::chrono::milliseconds(100),
                    [](QSslSocket& socket) { socket.write(QByteArray(30, 'b')); }));
            }
        }
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(flooders.cbegin(), flooders.cend(),
                                             [](const auto& f) { return f->encrypted(); }),
                                 10'000);
        // The flood holds every place and a body's rate can be told.
        QTest::qWait(1500);
        SlowTransfers honest(m_capped, m_account.token, m_conversation, m_fileId, m_fileBytes);
        servesNewcomers(m_capped);
        // A failed QVERIFY returns only from the helper it stands in, so the test must look for
        // the failure itself before it goes on.
        if (QTest::currentTestFailed())
            return;
        QByteArray failure;
        QVERIFY2(honest.complete(failure), failure);
    }

    void freshIdleConnectionsLeaveRoomForNewcomers() {
        // The server has descriptors for a few connections only, and fresh connections that
        // never send a request fill them: some that never begin their handshake, some that
        // end it and send nothing.
        DevServer server(QStringLiteral("127.0.0.232"));
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        // The limit is set relative to what the running server already has open: with 20 entries
        // counted it becomes 52. The count needs a live process, hence the first start, and the
        // new limit is set before the second one.
        const int ownFiles =
            static_cast<int>(QDir(QStringLiteral("/proc/%1/fd").arg(server.processId()))
                                 .entryList(QDir::NoDotAndDotDot | QDir::System)
                                 .size());
        server.stop();
        server.setOpenFileLimit(ownFiles + 32);
        // Eight seconds outlast the 1.2 second wait and the deadlines of three newcomers together,
        // so room found for them can't be owed to the idle timeout.
        QVERIFY2(server.start({QStringLiteral("--idle-timeout"), QStringLiteral("8000")}),
                 qPrintable(server.errorString()));
        ServerClient client(server);
        const TestAccount ann = registerAccount(client, QStringLiteral("ann"));
        ServerClient other(server);
        const TestAccount peer = registerAccount(other, QStringLiteral("peer"));
        const qint64 conversation = createConversation(client, QStringLiteral("direct"), {peer.id});
        const ServerReply upload =
            client.upload(QStringLiteral("files_upload"),
                          {{QStringLiteral("conversation_id"), QString::number(conversation)},
                           {QStringLiteral("client_encrypted"), QStringLiteral("1")}},
                          QStringLiteral("file"), QStringLiteral("read-slowly.bin"),
                          "application/octet-stream", m_fileBytes);
        QVERIFY2(upload.ok(), upload.body);
        const qint64 fileId = upload.json.value(QStringLiteral("file"))
                                  .toObject()
                                  .value(QStringLiteral("id"))
                                  .toInteger();

        SlowTransfers honest(server, ann.token, conversation, fileId, m_fileBytes);
        // The honest transfers must have their connections before the fresh ones arrive; the point
        // here is that they keep them.
        QVERIFY(honest.connected());
        std::vector<std::unique_ptr<QTcpSocket>> silent;
        std::vector<std::unique_ptr<RawConnection>> quiet;
        // 48 connections in all against 32 spare descriptors, so they can't all be held. The plain
        // TCP sockets never start TLS; the others send no request. They connect during the wait
        // that follows.
        for (int i = 0; i < 24; ++i) {
            silent.push_back(std::make_unique<QTcpSocket>());
            silent.back()->connectToHost(server.baseUrl().host(), 443);
            quiet.push_back(std::make_unique<RawConnection>(server));
        }
        QTest::qWait(1200);
        servesNewcomers(server);
        if (QTest::currentTestFailed())
            return;
        QByteArray failure;
        QVERIFY2(honest.complete(failure), failure);
    }

    void aRefusedBodyIsReadAwayAsItArrives() {
        // Bodies far over their limit, sent as fast as the server takes them: each is answered
        // at once and read away, a piece at a time.
        constexpr int clients = 8;
        constexpr qint64 bodySize = 16 * 1024 * 1024;
        DevServer server(QStringLiteral("127.0.0.233"));
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        {
            // One served connection first, so that what the server sets up for its first handshake
            // and request counts in the baseline and not as growth.
            RawConnection warm(server);
            QVERIFY(warm.encrypted());
            QVERIFY(answered(warm));
        }
        const qint64 before = server.peakResidentBytes();
        QVERIFY(before > 0);
        std::vector<std::unique_ptr<RawConnection>> senders;
        std::vector<qint64> sent(clients, 0);
        for (int i = 0; i < clients; ++i) {
            senders.push_back(std::make_unique<RawConnection>(server));
            senders.back()->write("POST /api/login.php HTTP/1.1\r\nHost: x\r\nContent-Type: "
                                  "application/json\r\nContent-Length: " +
                                  QByteArray::number(bodySize) + "\r\n\r\n");
        }
        // 64 pieces make exactly the declared 16 MiB, so no sender goes past its Content-Length.
        const QByteArray piece(256 * 1024, '{');
        const QDeadlineTimer deadline(60'000);
        while (!deadline.hasExpired() &&
               std::any_of(sent.cbegin(), sent.cend(), [&](qint64 n) { return n < bodySize; })) {
            for (int i = 0; i < clients; ++i) {
                QSslSocket& socket = senders[i]->socket();
                // Counts plain and encrypted bytes still queued here, so each sender holds at most
                // about 1.25 MiB and sends no faster than the server reads. The short wait after
                // each round lets the sockets write.
                if (sent[i] < bodySize && socket.isEncrypted() &&
                    socket.encryptedBytesToWrite() + socket.bytesToWrite() < 1024 * 1024) {
                    socket.write(piece);
                    sent[i] += piece.size();
                }
            }
            QTest::qWait(1);
        }
        for (const auto& sender : senders) {
            const QByteArray reply = sender->untilClosed();
            QVERIFY2(reply.startsWith("HTTP/1.1 413"), reply.left(100));
        }
        // The peak never falls, so memory freed before this point still shows. 128 MiB are sent in
        // all and growth must stay under 8 MiB, a sixteenth: keeping even one body whole would
        // fail.
        const qint64 growth = server.peakResidentBytes() - before;
        QVERIFY2(growth < clients * 1024 * 1024, QByteArray::number(growth));
    }

    void anIdleConnectionEndsWithTheTlsClose() {
        // A strict client reads an end without the TLS close as a possible truncation.
        DevServer server(QStringLiteral("127.0.0.234"));
        QVERIFY2(server.start({QStringLiteral("--idle-timeout"), QStringLiteral("1000")}),
                 qPrintable(server.errorString()));
        // The client waits ten times the idle timeout, so a server that does close has ample time
        // for it.
        QCOMPARE(strictClientEnd(server, 10'000), TlsEnd::CloseNotify);
    }

private:
    // Serves both as the server's connection limit and as the number of flooders; the flood fills
    // the server only while the two are equal.
    static constexpr int cap = 8;
    static constexpr int idle = 4000;

    // Three newcomers, one after another, each served within two seconds.
    static void servesNewcomers(const DevServer& server) {
        for (int i = 0; i < 3; ++i) {
            // One clock covers handshake and answer. A handshake of 500 ms leaves 1500 ms for the
            // reply; one of 1990 ms still leaves 100, so the wait never becomes zero or negative.
            // The newcomer's connection goes at the end of each turn.
            QElapsedTimer waited;
            waited.start();
            RawConnection newcomer(server);
            QVERIFY2(QTest::qWaitFor([&] { return newcomer.socket().isEncrypted(); }, 2000),
                     qPrintable(QStringLiteral("newcomer %1 has no place").arg(i + 1)));
            QVERIFY2(answered(newcomer,
                              static_cast<int>(2000 - std::min<qint64>(1900, waited.elapsed()))),
                     qPrintable(QStringLiteral("newcomer %1 not served").arg(i + 1)));
        }
    }

    // Must stay above the client, which is constructed from it. The other tests start servers on
    // loopback addresses of their own, since clients here connect to the same port 443.
    DevServer m_capped{QStringLiteral("127.0.0.231")};
    ServerClient m_client{m_capped};
    TestAccount m_account;
    qint64 m_conversation = 0;
    qint64 m_fileId = 0;
    QByteArray m_fileBytes;
};

QTEST_GUILESS_MAIN(TestDevServerPlaces)
#include "test_dev_server_places.moc"
