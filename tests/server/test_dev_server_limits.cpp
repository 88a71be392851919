// The development server against clients that misbehave: oversized, endless, pipelined or
// trickled requests, idle connections, downloads read slowly or never, too many connections,
// many slow sign-ins at once, and a server out of descriptors.
#include "tests/server/raw_connection.h"
#include "tests/server/server_client.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QSslSocket>
#include <QTest>

#include <memory>

#include <sched.h>

using namespace nerio::test;

namespace {

constexpr int idleMilliseconds = 2500;

QByteArray signIn(const QByteArray& password = "correct horse") {
    const QByteArray body = "{\"username\":\"ann\",\"password\":\"" + password + "\"}";
    return "POST /api/login.php HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
           "Content-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// The processor time the process has had, user and system, in clock ticks.
qint64 processorTicks(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    // The fields after the command name, which is in parentheses.
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return fields.value(11).toLongLong() + fields.value(12).toLongLong();
}

// A client that keeps four sign-ins in flight on one connection, sending one for each answer
// and starting again on a new connection when the server closes it.
class SignInFlood : public QObject {
public:
    SignInFlood(const DevServer& server, QByteArray request)
        : m_server(server)
        , m_request(std::move(request)) {
        m_socket.setSslConfiguration(server.sslConfiguration());
        connect(&m_socket, &QSslSocket::encrypted, this,
                [this] { m_socket.write(m_request.repeated(4)); });
        connect(&m_socket, &QSslSocket::readyRead, this, [this] {
            m_replies += m_socket.readAll();
            for (const QByteArray& status : statuses(m_replies)) {
                if (status == "401") {
                    ++refused;
                    m_socket.write(m_request);
                } else if (status == "503")
                    ++busy;
                else
                    ++others;
            }
            // Keeps a reply cut in two for the next read.
            m_replies =
                m_replies.mid(std::max<qsizetype>(0, m_replies.lastIndexOf("HTTP/1.1 ")) + 1);
        });
        connect(&m_socket, &QSslSocket::disconnected, this, &SignInFlood::start,
                Qt::QueuedConnection);
        start();
    }

    int refused = 0;
    int busy = 0;
    int others = 0;

private:
    void start() {
        m_replies.clear();
        m_socket.connectToHostEncrypted(m_server.baseUrl().host(), 443);
    }

    const DevServer& m_server;
    QByteArray m_request;
    QSslSocket m_socket;
    QByteArray m_replies;
};

// Lets the process run on its first allowed processor only.
void pinToOneProcessor(qint64 pid) {
    cpu_set_t processors;
    QCOMPARE(::sched_getaffinity(static_cast<pid_t>(pid), sizeof processors, &processors), 0);
    int first = 0;
    while (!CPU_ISSET(first, &processors))
        ++first;
    CPU_ZERO(&processors);
    CPU_SET(first, &processors);
    QCOMPARE(::sched_setaffinity(static_cast<pid_t>(pid), sizeof processors, &processors), 0);
}

} // namespace

class TestDevServerLimits : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        DevServer::reuseFreedMemoryAtOnce();
        QVERIFY2(
            m_server.start({QStringLiteral("--idle-timeout"), QString::number(idleMilliseconds)}),
            qPrintable(m_server.errorString()));
        m_account = registerAccount(m_client, QStringLiteral("ann"));
        QVERIFY2(m_tight.start({QStringLiteral("--idle-timeout"), QString::number(tightIdle),
                                QStringLiteral("--head-timeout"), QString::number(tightHead)}),
                 qPrintable(m_tight.errorString()));
        m_tightAccount = registerAccount(m_tightClient, QStringLiteral("ann"));
        m_tightConversation = conversationWithNewcomer(m_tightClient);
        QVERIFY(m_tightConversation > 0);
        QVERIFY2(
            m_capped.start({QStringLiteral("--max-connections"), QString::number(connectionLimit),
                            QStringLiteral("--idle-timeout"), QString::number(cappedIdle)}),
            qPrintable(m_capped.errorString()));
    }

    void refusedRequestsAreAnsweredBeforeTheirBody_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("status");
        const QByteArray pad(100 * 1024, 'a');
        QTest::newRow("endless header")
            << "GET /api/me.php HTTP/1.1\r\nHost: x\r\nX-Pad: " + pad << QByteArray("431");
        QTest::newRow("endless request line") << "GET /" + pad << QByteArray("431");
        QTest::newRow("body over the limit")
            << QByteArray("POST /api/login.php HTTP/1.1\r\nHost: x\r\nContent-Type: "
                          "application/json\r\nContent-Length: 100000000\r\n\r\n{")
            << QByteArray("413");
        QTest::newRow("upload over the limit")
            << QByteArray("POST /api/files_upload.php HTTP/1.1\r\nHost: x\r\nContent-Length: "
                          "30000000\r\n\r\n")
            << QByteArray("413");
        QTest::newRow("body of unknown length")
            << QByteArray("POST /api/login.php HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: "
                          "chunked\r\n\r\n5\r\nhello")
            << QByteArray("411");
        QTest::newRow("two lengths")
            << QByteArray("POST /api/login.php HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n"
                          "Content-Length: 3\r\n\r\n{}")
            << QByteArray("400");
    }

    void refusedRequestsAreAnsweredBeforeTheirBody() {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, status);
        RawConnection connection(m_server);
        QVERIFY(connection.encrypted());
        connection.write(request);
        // The server answers and closes without waiting for the rest of the request.
        QTRY_VERIFY_WITH_TIMEOUT(connection.socket().bytesAvailable() > 0, 10'000);
        const QByteArray reply = connection.untilClosed();
        QVERIFY2(reply.startsWith(QByteArray("HTTP/1.1 " + status + ' ')), reply.left(200));
        QVERIFY(reply.contains("\"ok\":false"));
        QVERIFY(m_client.get(QStringLiteral("me")).ok());
    }

    void refusalsFollowTheRepliesBeforeThem_data() {
        QTest::addColumn<QByteArray>("requests");
        QTest::addColumn<QList<QByteArray>>("expected");
        const QByteArray me = "GET /api/me.php HTTP/1.1\r\nHost: x\r\n\r\n";
        const QByteArray endlessHead =
            "GET /api/me.php HTTP/1.1\r\nHost: x\r\nX-Pad: " + QByteArray(100 * 1024, 'a');
        QTest::newRow("endless header after a quick reply")
            << me + endlessHead << QList<QByteArray>{"401", "431"};
        QTest::newRow("endless header after a sign-in")
            << signIn() + endlessHead << QList<QByteArray>{"200", "431"};
        QTest::newRow("body over the limit after a sign-in and a quick reply")
            << signIn() + me +
                   "POST /api/login.php HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n{"
            << QList<QByteArray>{"200", "401", "413"};
        QTest::newRow("body of unknown length after two quick replies")
            << me + me +
                   "POST /api/login.php HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
            << QList<QByteArray>{"401", "401", "411"};
        // As many requests as may wait for their replies at once are served, and the
        // connection stays open for more; one more is refused.
        QTest::newRow("four requests waiting at once")
            << me.repeated(4) << QList<QByteArray>(4, "401");
        QTest::newRow("a fifth request waiting at once")
            << signIn().repeated(4) + me << QList<QByteArray>{"200", "200", "200", "200", "503"};
        // Without "Connection: Upgrade" no WebSocket handshake happens: the request is an
        // ordinary one, and the connection stays guarded.
        QTest::newRow("endless header after an upgrade header alone")
            << "GET /api/me.php HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\n\r\n" + endlessHead
            << QList<QByteArray>{"401", "431"};
        QTest::newRow("endless header after an upgrade header alone to the call signals")
            << "GET /web/call-signal?call_id=1 HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\n"
               "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n" +
                   endlessHead
            << QList<QByteArray>{"404", "431"};
    }

    void refusalsFollowTheRepliesBeforeThem() {
        // Requests sent one after another without waiting: the refusal of a later one is the
        // last reply, after the answers to those before it.
        QFETCH(QByteArray, requests);
        QFETCH(QList<QByteArray>, expected);
        RawConnection connection(m_server);
        QVERIFY(connection.encrypted());
        connection.write(requests);
        const QByteArray replies = connection.untilClosed();
        QCOMPARE(statuses(replies), expected);
        // A client told the server is busy is told when to come back.
        if (expected.contains("503"))
            QVERIFY(
                replies.sliced(replies.indexOf("HTTP/1.1 503")).contains("\r\nRetry-After: 1\r\n"));
    }

    void aBodyWithinTheLimitPasses() {
        // Within the limit, the guard lets every byte through to the handler.
        RawConnection connection(m_server);
        QVERIFY(connection.encrypted());
        const QByteArray body = "{\"username\":\"ann\",\"password\":\"correct horse\"}";
        connection.write("POST /api/login.php HTTP/1.1\r\nHost: x\r\nContent-Type: "
                         "application/json\r\nContent-Length: " +
                         QByteArray::number(body.size()) + "\r\n\r\n" + body.left(10));
        connection.write(body.mid(10) + "GET /api/me.php HTTP/1.1\r\nHost: x\r\n\r\n");
        QTRY_VERIFY_WITH_TIMEOUT(connection.socket().peek(1 << 20).count("HTTP/1.1 ") == 2, 10'000);
        const QByteArray replies = connection.socket().readAll();
        QVERIFY2(replies.startsWith("HTTP/1.1 200"), replies.left(200));
        QVERIFY(replies.contains("\"token\""));
        QVERIFY(replies.contains("HTTP/1.1 401"));
    }

    void idleConnectionsAreClosed() {
        RawConnection afterHandshake(m_server);
        QVERIFY(afterHandshake.encrypted());
        QTcpSocket noHandshake;
        noHandshake.connectToHost(m_server.baseUrl().host(), 443);
        QVERIFY(noHandshake.waitForConnected(10'000));
        QTRY_COMPARE_WITH_TIMEOUT(afterHandshake.socket().state(),
                                  QAbstractSocket::UnconnectedState, 4 * idleMilliseconds);
        QTRY_COMPARE_WITH_TIMEOUT(noHandshake.state(), QAbstractSocket::UnconnectedState,
                                  4 * idleMilliseconds);
    }

    void aHalfSentRequestTimesOut() {
        RawConnection connection(m_server);
        QVERIFY(connection.encrypted());
        connection.write("POST /api/login.php HTTP/1.1\r\nHost: x\r\nContent-Length: 50\r\n\r\n{");
        QTRY_COMPARE_WITH_TIMEOUT(connection.socket().state(), QAbstractSocket::UnconnectedState,
                                  4 * idleMilliseconds);
    }

    void slowRequestsAreCutAtTheirDeadline_data() {
        QTest::addColumn<QByteArray>("start");
        QTest::addColumn<QByteArray>("rest");
        QTest::addColumn<int>("piece");
        QTest::addColumn<int>("interval");
        QTest::addColumn<QByteArray>("status");
        // A piece every tenth of a second keeps the connection from ever being idle.
        const QByteArray head = "GET /api/me.php HTTP/1.1\r\nHost: x\r\n";
        const QByteArray slowHeader("X-Slow: 1\r\n");
        QTest::newRow("head within the deadline")
            << head << QByteArray(slowHeader.repeated(tightHead / 100 / 2) + "\r\n")
            << int(slowHeader.size()) << 100 << QByteArray("401");
        QTest::newRow("never ending head")
            << head << QByteArray(slowHeader.repeated(tightHead / 100 * 4) + "\r\n")
            << int(slowHeader.size()) << 100 << QByteArray("408");
        // Bodies: after its grace a body must keep to a minimum rate, whatever its length.
        const QByteArray body = "{\"username\":\"ann\",\"password\":\"";
        const auto signIn = [&](qsizetype length) -> QByteArray {
            return "POST /api/login.php HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                   "Content-Length: " +
                   QByteArray::number(length) + "\r\n\r\n" + body;
        };
        QTest::newRow("body within the grace")
            << signIn(body.size() + 9) << QByteArray("xxxxxxx\"}") << 1 << 100 << QByteArray("401");
        QTest::newRow("a byte a second") << signIn(body.size() + 10) << QByteArray("xxxxxxxx\"}")
                                         << 1 << 1000 << QByteArray("408");
        // Fast at first, then a byte a second: its rate counts the last few seconds alone.
        QTest::newRow("a fast start, then a byte a second")
            << QByteArray(signIn(body.size() + 16 * 1024 + 12) + QByteArray(16 * 1024, 'x'))
            << QByteArray("xxxxxxxxxx\"}") << 1 << 1000 << QByteArray("408");
        // An honest upload over a slow line: 4 KiB a second, far longer than the grace.
        const auto [contentType, upload] = uploadBody(sealed(14 * 1024), m_tightConversation);
        QTest::newRow("an upload at 4 KiB/s")
            << QByteArray("POST /api/files_upload.php HTTP/1.1\r\nHost: x\r\nAuthorization: "
                          "Bearer " +
                          m_tightAccount.token.toUtf8() + "\r\nContent-Type: " + contentType +
                          "\r\nContent-Length: " + QByteArray::number(upload.size()) + "\r\n\r\n")
            << upload << 410 << 100 << QByteArray("200");
        // A head trickled over most of its deadline, then its body at 300 B/s: the body's
        // grace and rate count from the body's own start.
        const QByteArray password(900, 'x');
        const QByteArray trickledBody = "{\"username\":\"ann\",\"password\":\"" + password + "\"}";
        QTest::newRow("a trickled head, then a body at 300 B/s")
            << QByteArray("POST")
            << " /api/login.php HTTP/1.1\r\nHost: x\r\nX-Pad: " + QByteArray(300, 'p') +
                   "\r\nContent-Type: application/json\r\nContent-Length: " +
                   QByteArray::number(trickledBody.size()) + "\r\n\r\n" + trickledBody
            << 30 << 100 << QByteArray("401");
    }

    void slowRequestsAreCutAtTheirDeadline() {
        QFETCH(QByteArray, start);
        QFETCH(QByteArray, rest);
        QFETCH(int, piece);
        QFETCH(int, interval);
        QFETCH(QByteArray, status);
        RawConnection connection(m_tight);
        QVERIFY(connection.encrypted());
        connection.write(start);
        for (qsizetype at = 0;
             at < rest.size() && connection.socket().state() == QAbstractSocket::ConnectedState;
             at += piece) {
            QTest::qWait(interval);
            connection.write(rest.mid(at, piece));
        }
        QTRY_VERIFY_WITH_TIMEOUT(connection.socket().bytesAvailable() > 0, 10'000);
        const QByteArray reply = connection.socket().readAll();
        QVERIFY2(reply.startsWith(QByteArray("HTTP/1.1 " + status + ' ')), reply.left(200));
    }

    void aSlowReaderKeepsItsDownload_data() {
        QTest::addColumn<int>("interval");
        QTest::addColumn<int>("receiveBuffer");
        // Far slower than the server sends, so that it has nothing to write for long
        // stretches. The reader's system lets the server send more only once the reader has
        // taken a good share of what it holds: at 80 KiB/s that is within the idle time, at
        // 56 KiB/s the server sees nothing taken for longer than that.
        QTest::newRow("window opening within the idle time") << 100 << 0;
        QTest::newRow("window opening after the idle time") << 143 << 0;
        // The reader's system takes the whole reply at once: the server has nothing left to
        // send and closes the idle connection long before the reader has read it all.
        QTest::newRow("window holding the whole reply") << 125 << 4 * 1024 * 1024;
    }

    void aSlowReaderKeepsItsDownload() {
        QFETCH(int, interval);
        QFETCH(int, receiveBuffer);
        const QByteArray bytes = sealed(4 * 1024 * 1024);
        const qint64 id = uploaded(m_tightClient, bytes);
        QVERIFY(id > 0);
        RawConnection reader(m_tight);
        if (receiveBuffer > 0)
            reader.socket().setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption,
                                            receiveBuffer);
        QVERIFY(reader.encrypted());
        reader.socket().setReadBufferSize(readPiece);
        reader.write("GET /api/file.php?id=" + QByteArray::number(id) +
                     " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                     m_tightAccount.token.toUtf8() + "\r\n\r\n");
        // A piece at each interval, for several idle periods.
        QByteArray received;
        for (int i = 0; i < 5 * tightIdle / interval; ++i) {
            QTest::qWait(interval);
            QVERIFY2(reader.socket().state() == QAbstractSocket::ConnectedState,
                     qPrintable(QStringLiteral("cut off after %1 bytes").arg(received.size())));
            received += reader.socket().read(readPiece);
        }
        const qsizetype headEnd = received.indexOf("\r\n\r\n") + 4;
        QVERIFY(received.startsWith("HTTP/1.1 200"));
        // Then the rest as fast as it comes. Once the server has handed every byte to the
        // system it may close the connection: what has reached the reader is still read.
        const QDeadlineTimer deadline(60'000);
        while (received.size() - headEnd < bytes.size() && !deadline.hasExpired() &&
               (reader.socket().bytesAvailable() > 0 ||
                reader.socket().state() == QAbstractSocket::ConnectedState)) {
            QTest::qWait(1);
            received += reader.socket().readAll();
        }
        QCOMPARE(received.size() - headEnd, bytes.size());
        QVERIFY(received.sliced(headEnd) == bytes);
    }

    void aNewcomerAtTheLimitTakesTheLongestReusablePlace() {
        std::vector<std::unique_ptr<RawConnection>> open;
        for (int i = 0; i < connectionLimit; ++i) {
            open.push_back(std::make_unique<RawConnection>(m_capped));
            QVERIFY(open.back()->encrypted());
        }
        // Each has just been answered, the first longest ago.
        for (const auto& connection : open)
            QVERIFY(answered(*connection));
        RawConnection newcomer(m_capped);
        QVERIFY(newcomer.encrypted());
        QVERIFY(answered(newcomer));
        QTRY_COMPARE_WITH_TIMEOUT(open.front()->socket().state(), QAbstractSocket::UnconnectedState,
                                  10'000);
        for (std::size_t i = 1; i < open.size(); ++i)
            QCOMPARE(open[i]->socket().state(), QAbstractSocket::ConnectedState);
    }

    void aReadingConnectionKeepsItsPlaceAtTheLimit() {
        // One place: a newcomer waits while its holder reads a download slowly, and has it
        // once the holder has been idle a real while.
        DevServer server(QStringLiteral("127.0.0.62"));
        QVERIFY2(server.start({QStringLiteral("--max-connections"), QStringLiteral("1"),
                               QStringLiteral("--idle-timeout"), QStringLiteral("1000")}),
                 qPrintable(server.errorString()));
        std::optional<ServerClient> client(std::in_place, server);
        const TestAccount ann = registerAccount(*client, QStringLiteral("ann"));
        const QByteArray bytes = sealed(1024 * 1024);
        const qint64 id = uploaded(*client, bytes);
        QVERIFY(id > 0);
        client.reset();

        RawConnection reader(server);
        QVERIFY(reader.encrypted());
        reader.socket().setReadBufferSize(readPiece);
        reader.write("GET /api/file.php?id=" + QByteArray::number(id) +
                     " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + ann.token.toUtf8() +
                     "\r\n\r\n");
        QTcpSocket silent;
        silent.connectToHost(server.baseUrl().host(), 443);
        QByteArray received;
        const QDeadlineTimer deadline(30'000);
        while (!received.endsWith(bytes) && !deadline.hasExpired()) {
            QTest::qWait(50);
            QVERIFY2(reader.socket().state() == QAbstractSocket::ConnectedState,
                     qPrintable(QStringLiteral("cut off after %1 bytes").arg(received.size())));
            received += reader.socket().read(readPiece);
        }
        QVERIFY(received.endsWith(bytes));
        RawConnection last(server);
        QVERIFY(last.encrypted());
        QVERIFY(answered(last));
    }

    void connectionsWaitingForTheirRepliesKeepTheirPlaces() {
        // Every place is held by a connection with four sign-ins in flight, and the server
        // hashes them on one processor: each waits for its replies far longer than a
        // connection must be idle to give up its place. As many newcomers arrive meanwhile.
        constexpr int holders = 6;
        constexpr int idle = 1000;
        DevServer server(QStringLiteral("127.0.0.64"));
        QVERIFY2(server.start({QStringLiteral("--max-connections"), QString::number(holders),
                               QStringLiteral("--idle-timeout"), QString::number(idle)}),
                 qPrintable(server.errorString()));
        {
            ServerClient client(server);
            registerAccount(client, QStringLiteral("ann"));
        }
        pinToOneProcessor(server.processId());
        std::vector<std::unique_ptr<RawConnection>> waiting;
        for (int i = 0; i < holders; ++i) {
            waiting.push_back(std::make_unique<RawConnection>(server));
            QVERIFY(waiting.back()->encrypted());
        }
        QElapsedTimer sent;
        sent.start();
        for (const auto& connection : waiting)
            connection->write(signIn("wrong horse").repeated(4));
        // The newcomers come once the sign-ins are on their way.
        for (const auto& connection : waiting)
            QTRY_VERIFY(connection->socket().encryptedBytesToWrite() == 0 &&
                        connection->socket().bytesToWrite() == 0);
        std::vector<std::unique_ptr<RawConnection>> newcomers;
        for (int i = 0; i < holders; ++i)
            newcomers.push_back(std::make_unique<RawConnection>(server));
        qint64 longestWait = 0;
        for (const auto& connection : waiting) {
            QTRY_VERIFY_WITH_TIMEOUT(statuses(connection->socket().peek(1 << 16)).size() == 4 ||
                                         connection->socket().state() !=
                                             QAbstractSocket::ConnectedState,
                                     30'000);
            longestWait = std::max(longestWait, sent.elapsed());
            QCOMPARE(statuses(connection->socket().readAll()), QList<QByteArray>(4, "401"));
        }
        // Else the server was too quick for the test to show anything.
        QVERIFY2(longestWait > idle / 2, QByteArray::number(longestWait));
        RawConnection last(server);
        QVERIFY(last.encrypted());
        QVERIFY(answered(last));
    }

    void aConnectionKeepingFourRequestsWaitingIsServed() {
        // A client that sends a sign-in for each answer has four waiting at all times: none of
        // them is refused, however the requests it has not taken yet are read again.
        const SignInFlood client(m_server, signIn("wrong horse"));
        QTRY_VERIFY_WITH_TIMEOUT(client.refused >= 16 || client.busy > 0 || client.others > 0,
                                 30'000);
        QCOMPARE(client.busy, 0);
        QCOMPARE(client.others, 0);
    }

    void pipelinedSignInsLeaveRoomForNewcomers() {
        // Every place is taken by a connection that keeps four wrong sign-ins in flight, more
        // at once than the server hashes: the sign-ins beyond that are answered at once with
        // a retry status and their connections closed, and newcomers get places.
        constexpr int attackers = 24;
        DevServer server(QStringLiteral("127.0.0.63"));
        QVERIFY2(server.start({QStringLiteral("--max-connections"), QString::number(attackers),
                               QStringLiteral("--idle-timeout"), QStringLiteral("2000")}),
                 qPrintable(server.errorString()));
        {
            ServerClient client(server);
            registerAccount(client, QStringLiteral("ann"));
        }
        std::vector<std::unique_ptr<SignInFlood>> flood;
        for (int i = 0; i < attackers; ++i)
            flood.push_back(std::make_unique<SignInFlood>(server, signIn("wrong horse")));
        QTRY_VERIFY_WITH_TIMEOUT(
            std::any_of(flood.cbegin(), flood.cend(), [](const auto& f) { return f->busy > 0; }),
            30'000);
        for (int i = 0; i < 5; ++i) {
            RawConnection newcomer(server);
            QVERIFY(newcomer.encrypted());
            QVERIFY(answered(newcomer));
        }
        QVERIFY(std::all_of(flood.cbegin(), flood.cend(),
                            [](const auto& f) { return f->others == 0; }));
    }

    void aServerOutOfDescriptorsShedsWaitsAndRecovers() {
        DevServer server(QStringLiteral("127.0.0.60"));
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        // Room for the server's own files, the descriptors it keeps free and a few
        // connections.
        const int ownFiles = openFiles(server.processId());
        server.stop();
        server.setOpenFileLimit(ownFiles + 32);
        QVERIFY2(server.start({QStringLiteral("--idle-timeout"), QStringLiteral("4000")}),
                 qPrintable(server.errorString()));
        const auto answers = [&server] {
            RawConnection connection(server);
            return connection.encrypted() && answered(connection);
        };
        QVERIFY(answers());

        std::vector<std::unique_ptr<QTcpSocket>> flood;
        for (int i = 0; i < 48; ++i) {
            flood.push_back(std::make_unique<QTcpSocket>());
            flood.back()->connectToHost(server.baseUrl().host(), 443);
        }
        QTRY_VERIFY_WITH_TIMEOUT(
            std::all_of(flood.cbegin(), flood.cend(),
                        [](const auto& socket) {
                            return socket->state() == QAbstractSocket::ConnectedState ||
                                   socket->state() == QAbstractSocket::UnconnectedState;
                        }),
            10'000);
        // A client that speaks takes the place of one that has been silent a real while.
        QTest::qWait(1100);
        QVERIFY(answers());
        // Connections the server cannot take wait; the server does not spin on them.
        const qint64 before = processorTicks(server.processId());
        QTest::qWait(1000);
        const qint64 spent = processorTicks(server.processId()) - before;
        QVERIFY2(spent < ::sysconf(_SC_CLK_TCK) / 2, QByteArray::number(spent));

        // Once descriptors are free again, it serves.
        flood.clear();
        QVERIFY(answers());
    }

    void downloadsAreStreamed() {
        const QByteArray bytes = sealed(20 * 1024 * 1024);
        const qint64 id = uploaded(m_client, bytes);
        QVERIFY(id > 0);

        // A reader that takes everything gets every byte.
        const ServerReply download = m_client.download(id);
        QCOMPARE(download.status, 200);
        QCOMPARE(download.header("Content-Length"), QByteArray::number(bytes.size()));
        QCOMPARE(download.header("Content-Type"), QByteArray("application/octet-stream"));
        QCOMPARE(download.header("Cache-Control"), QByteArray("no-store"));
        QVERIFY(download.body == bytes);

        // Readers that take nothing cost the server a few pieces each, not the file.
        const qint64 before = m_server.residentBytes();
        QVERIFY(before > 0);
        std::vector<std::unique_ptr<RawConnection>> stalled;
        for (int i = 0; i < 6; ++i) {
            auto connection = std::make_unique<RawConnection>(m_server);
            QVERIFY(connection->encrypted());
            connection->socket().setReadBufferSize(16 * 1024);
            connection->write("GET /api/file.php?id=" + QByteArray::number(id) +
                              " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                              m_account.token.toUtf8() + "\r\n\r\n");
            QTRY_VERIFY(connection->socket().bytesAvailable() > 0);
            stalled.push_back(std::move(connection));
        }
        const qint64 growth = m_server.residentBytes() - before;
        QVERIFY2(growth < 40 * 1024 * 1024, QByteArray::number(growth));
        QVERIFY(m_client.get(QStringLiteral("me")).ok());
    }

    void signInsDoNotStallOtherClients() {
        // Each sign-in costs tens of milliseconds of hashing: many at once must not hold up
        // a quick request that arrives after them.
        constexpr int signIns = 24;
        QNetworkAccessManager managers[signIns];
        const auto request = [this](const QString& endpoint) {
            QUrl url = m_server.baseUrl();
            url.setPath(QStringLiteral("/api/%1.php").arg(endpoint));
            QNetworkRequest request(url);
            request.setSslConfiguration(m_server.sslConfiguration());
            request.setRawHeader("Content-Type", "application/json");
            return request;
        };
        // Every connection is open before the sign-ins start.
        std::vector<std::unique_ptr<QNetworkReply>> replies;
        int finished = 0;
        for (QNetworkAccessManager& manager : managers) {
            replies.emplace_back(manager.get(request(QStringLiteral("me"))));
            connect(replies.back().get(), &QNetworkReply::finished, this, [&] { ++finished; });
        }
        QTRY_COMPARE_WITH_TIMEOUT(finished, signIns, 30'000);
        ServerClient quick(m_server);
        quick.token = m_account.token;
        QVERIFY(quick.get(QStringLiteral("me")).ok());

        replies.clear();
        finished = 0;
        for (QNetworkAccessManager& manager : managers) {
            replies.emplace_back(
                manager.post(request(QStringLiteral("login")),
                             QByteArray("{\"username\":\"ann\",\"password\":\"wrong horse\"}")));
            connect(replies.back().get(), &QNetworkReply::finished, this, [&] { ++finished; });
        }
        QTRY_VERIFY_WITH_TIMEOUT(finished > 0, 30'000);
        QVERIFY(quick.get(QStringLiteral("me")).ok());
        QVERIFY2(finished < signIns, "the quick request waited for every sign-in");
        QTRY_COMPARE_WITH_TIMEOUT(finished, signIns, 60'000);
        for (const auto& reply : replies)
            QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 401);
    }

    void aReaderBehindAWaitingServerIsNotIdle() {
        // Sign-ins on many connections, one after another, while the server hashes passwords
        // on a single processor: the last ones wait for their turn far longer than the idle
        // time-out.
        DevServer server(QStringLiteral("127.0.0.61"));
        QVERIFY2(server.start({QStringLiteral("--idle-timeout"), QString::number(tightIdle)}),
                 qPrintable(server.errorString()));
        // The server makes its hashing threads on the first sign-in, one for each processor it
        // may run on.
        pinToOneProcessor(server.processId());
        constexpr int signIns = 100;
        std::vector<std::unique_ptr<RawConnection>> connections;
        for (int i = 0; i < signIns; ++i) {
            connections.push_back(std::make_unique<RawConnection>(server));
            QVERIFY(connections.back()->encrypted());
            connections.back()->write(signIn("wrong horse"));
        }
        for (const auto& connection : connections) {
            QTRY_VERIFY_WITH_TIMEOUT(connection->socket().peek(64).startsWith("HTTP/1.1 ") ||
                                         connection->socket().state() !=
                                             QAbstractSocket::ConnectedState,
                                     60'000);
            // Answered: checked, or told at once to come back when more wait than are hashed.
            const QByteArray reply = connection->socket().peek(64);
            QVERIFY2(reply.startsWith("HTTP/1.1 401") || reply.startsWith("HTTP/1.1 503"),
                     qPrintable(QStringLiteral("sign-in %1 of %2 cut off")
                                    .arg(&connection - &connections.front() + 1)
                                    .arg(signIns)));
        }
    }

    void faultStatusIsCheckedWhole() {
        QVERIFY(!m_server.setFault(QStringLiteral("me"), 4294967796LL));
        QVERIFY(!m_server.setFault(QStringLiteral("me"), -4294966796LL));
        QVERIFY(m_client.get(QStringLiteral("me")).ok());
        QVERIFY(m_server.setFault(QStringLiteral("me"), 500));
        QCOMPARE(m_client.get(QStringLiteral("me")).status, 500);
        QVERIFY(m_server.clearFault(QStringLiteral("me")));
    }

private:
    static constexpr int tightIdle = 1500;
    static constexpr int readPiece = 8 * 1024;
    static constexpr int tightHead = 1500;
    static constexpr int connectionLimit = 3;
    static constexpr int cappedIdle = 2000;

    // Uploads the bytes as a client-encrypted file in a conversation of the client's account
    // with a new account; the file's id.
    static qint64 uploaded(ServerClient& client, const QByteArray& bytes) {
        const qint64 conversation = conversationWithNewcomer(client);
        const ServerReply upload = client.upload(
            QStringLiteral("files_upload"),
            {{QStringLiteral("conversation_id"), QString::number(conversation)},
             {QStringLiteral("client_encrypted"), QStringLiteral("1")}},
            QStringLiteral("file"), QStringLiteral("big.bin"), "application/octet-stream", bytes);
        if (!upload.ok())
            return 0;
        return upload.json.value(QStringLiteral("file"))
            .toObject()
            .value(QStringLiteral("id"))
            .toInteger();
    }

    // A direct conversation of the client's account with a new account; its id.
    static qint64 conversationWithNewcomer(ServerClient& client) {
        static int accounts = 0;
        ServerClient other(client.server());
        const TestAccount peer = registerAccount(other, QStringLiteral("peer%1").arg(++accounts));
        return createConversation(client, QStringLiteral("direct"), {peer.id});
    }

    static int openFiles(qint64 pid) {
        return static_cast<int>(QDir(QStringLiteral("/proc/%1/fd").arg(pid))
                                    .entryList(QDir::NoDotAndDotDot | QDir::System)
                                    .size());
    }

    DevServer m_server{QStringLiteral("127.0.0.57")};
    DevServer m_tight{QStringLiteral("127.0.0.58")};
    DevServer m_capped{QStringLiteral("127.0.0.59")};
    ServerClient m_client{m_server};
    TestAccount m_account;
    ServerClient m_tightClient{m_tight};
    TestAccount m_tightAccount;
    qint64 m_tightConversation = 0;
};

QTEST_GUILESS_MAIN(TestDevServerLimits)
#include "test_dev_server_limits.moc"
