#include "tests/server/server_client.h"

#include <QJsonDocument>
#include <QTest>
#include <QWebSocket>

#include <memory>

using namespace nerio::test;

namespace {

QUrlQuery action(const QString& name) {
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("action"), name);
    return query;
}

QJsonArray calls(ServerClient& client, const QString& which) {
    return client.get(QStringLiteral("calls"), action(which))
        .json.value(QStringLiteral("calls"))
        .toArray();
}

// One end of the call-room signalling socket, as a page opens it: the session in its cookie.
class SignalEnd {
public:
    SignalEnd(const DevServer& server, const QString& token, qint64 call,
              const QString& origin = {})
        : m_socket(origin.isEmpty() ? server.baseUrl().toString() : origin) {
        m_socket.setSslConfiguration(server.sslConfiguration());
        QObject::connect(&m_socket, &QWebSocket::textMessageReceived,
                         [this](const QString& text) { messages.append(text); });
        QUrl url = server.baseUrl();
        url.setScheme(QStringLiteral("wss"));
        url.setPath(QStringLiteral("/web/call-signal"));
        url.setQuery(QStringLiteral("call_id=") + QString::number(call));
        QNetworkRequest request(url);
        if (!token.isEmpty())
            request.setRawHeader("Cookie", "auth_token=" + token.toUtf8());
        m_socket.open(request);
    }

    // Whether the server kept the socket open a moment after it was opened.
    bool seated() {
        const bool settled = QTest::qWaitFor(
            [this] { return m_socket.state() == QAbstractSocket::ConnectedState; }, 10'000);
        return settled && !QTest::qWaitFor(
                              [this] { return m_socket.state() != QAbstractSocket::ConnectedState; },
                              500);
    }
    bool closed() {
        return QTest::qWaitFor(
            [this] { return m_socket.state() == QAbstractSocket::UnconnectedState; }, 10'000);
    }
    void send(const QJsonObject& message) {
        m_socket.sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson()));
    }
    // Whether the message with this "type" arrives, as the first not yet taken.
    bool takes(const QString& type) {
        const bool arrived = QTest::qWaitFor([this] { return !messages.isEmpty(); }, 10'000);
        return arrived && QJsonDocument::fromJson(messages.takeFirst().toUtf8())
                                  .object()
                                  .value(QStringLiteral("type"))
                                  .toString() == type;
    }
    void leave() { m_socket.close(); }

    QStringList messages;

private:
    QWebSocket m_socket;
};

} // namespace

class TestDevServerCalls : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        const QString failure = m_cast.setUp();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void declinedCallLeavesTheIncomingList() {
        const qint64 call = start(QStringLiteral("video"));
        const QJsonObject ringing =
            rowWithId(calls(m_cast.bobClient, QStringLiteral("incoming")), call);
        QCOMPARE(ringing.value(QStringLiteral("conversation_id")).toInteger(), m_cast.direct);
        QCOMPARE(ringing.value(QStringLiteral("kind")).toString(), QStringLiteral("video"));
        QCOMPARE(ringing.value(QStringLiteral("caller_display_name")).toString(),
                 QStringLiteral("ANN"));
        QVERIFY(rowWithId(calls(m_cast.annClient, QStringLiteral("incoming")), call).isEmpty());
        QVERIFY(rowWithId(calls(m_cast.carolClient, QStringLiteral("incoming")), call).isEmpty());

        QCOMPARE(m_cast.annClient
                     .post(QStringLiteral("calls"),
                           {{QStringLiteral("action"), QStringLiteral("decline")},
                            {QStringLiteral("call_id"), call}})
                     .status,
                 400);
        QVERIFY(m_cast.bobClient
                    .post(QStringLiteral("calls"),
                          {{QStringLiteral("action"), QStringLiteral("decline")},
                           {QStringLiteral("call_id"), call}})
                    .ok());
        QVERIFY(rowWithId(calls(m_cast.bobClient, QStringLiteral("incoming")), call).isEmpty());

        for (ServerClient* client : {&m_cast.annClient, &m_cast.bobClient}) {
            const QJsonObject row = rowWithId(calls(*client, QStringLiteral("history")), call);
            QCOMPARE(row.value(QStringLiteral("status")).toString(), QStringLiteral("declined"));
            QCOMPARE(row.value(QStringLiteral("caller_name")).toString(), QStringLiteral("ANN"));
            QCOMPARE(row.value(QStringLiteral("callee_name")).toString(), QStringLiteral("BOB"));
            QVERIFY(!row.value(QStringLiteral("created_at")).toString().isEmpty());
        }
        QVERIFY(rowWithId(calls(m_cast.carolClient, QStringLiteral("history")), call).isEmpty());
    }

    void endStatesFollowTheCall_data() {
        QTest::addColumn<bool>("answered");
        QTest::addColumn<QString>("status");
        QTest::newRow("hung up while ringing") << false << QStringLiteral("missed");
        QTest::newRow("hung up after answering") << true << QStringLiteral("ended");
    }

    void endStatesFollowTheCall() {
        QFETCH(bool, answered);
        QFETCH(QString, status);
        const qint64 call = start(QStringLiteral("audio"));
        if (answered) {
            const ServerReply page = callRoom(
                m_cast.bob.token, QStringLiteral("native=1&native_start=1&lang=en&theme=light&"
                                                 "kind=audio&peer_name=ANN&call_id=") +
                                      QString::number(call));
            QCOMPARE(page.status, 200);
            QCOMPARE(callState(m_cast.ann.token, call), QStringLiteral("active"));
        }
        // The call window's client carries no device header.
        ServerClient window(m_cast.server);
        window.token = m_cast.ann.token;
        QVERIFY(
            window
                .post(QStringLiteral("calls"), {{QStringLiteral("action"), QStringLiteral("end")},
                                                {QStringLiteral("call_id"), call}})
                .ok());
        QCOMPARE(rowWithId(calls(m_cast.annClient, QStringLiteral("history")), call)
                     .value(QStringLiteral("status"))
                     .toString(),
                 status);
        QCOMPARE(callState(m_cast.bob.token, call), status);
    }

    void callRequestRefusals_data() {
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<int>("status");
        QTest::newRow("unknown kind")
            << QJsonObject{{QStringLiteral("action"), QStringLiteral("start")},
                           {QStringLiteral("conversation_id"), 1},
                           {QStringLiteral("kind"), QStringLiteral("screen")}}
            << 400;
        QTest::newRow("conversation as text")
            << QJsonObject{{QStringLiteral("action"), QStringLiteral("start")},
                           {QStringLiteral("conversation_id"), QStringLiteral("1")},
                           {QStringLiteral("kind"), QStringLiteral("audio")}}
            << 400;
        QTest::newRow("unknown action")
            << QJsonObject{{QStringLiteral("action"), QStringLiteral("hold")},
                           {QStringLiteral("call_id"), 1}}
            << 400;
        QTest::newRow("end of an unknown call")
            << QJsonObject{{QStringLiteral("action"), QStringLiteral("end")},
                           {QStringLiteral("call_id"), 424242}}
            << 404;
    }

    void callRequestRefusals() {
        QFETCH(QJsonObject, body);
        QFETCH(int, status);
        const ServerReply reply = m_cast.annClient.post(QStringLiteral("calls"), body);
        QCOMPARE(reply.status, status);
        QVERIFY(!reply.error().isEmpty());
        QCOMPARE(
            m_cast.annClient.get(QStringLiteral("calls"), action(QStringLiteral("all"))).status,
            400);
    }

    void outsidersCannotTouchACall() {
        const qint64 call = start(QStringLiteral("audio"));
        QCOMPARE(
            m_cast.carolClient
                .post(QStringLiteral("calls"), {{QStringLiteral("action"), QStringLiteral("start")},
                                                {QStringLiteral("conversation_id"), m_cast.direct},
                                                {QStringLiteral("kind"), QStringLiteral("audio")}})
                .status,
            404);
        for (const QString& name : {QStringLiteral("end"), QStringLiteral("decline")}) {
            QCOMPARE(m_cast.carolClient
                         .post(QStringLiteral("calls"), {{QStringLiteral("action"), name},
                                                         {QStringLiteral("call_id"), call}})
                         .status,
                     404);
        }
        QVERIFY(!rowWithId(calls(m_cast.bobClient, QStringLiteral("incoming")), call).isEmpty());
    }

    void callRoomPageSpeaksTheBridge() {
        const ServerReply renamed = m_cast.bobClient.post(
            QStringLiteral("profile_update"),
            {{QStringLiteral("display_name"), QStringLiteral("<img src=x onerror=alert(1)>")},
             {QStringLiteral("username"), QStringLiteral("bob")},
             {QStringLiteral("bio"), QString()}});
        QVERIFY(renamed.ok());
        const ServerReply page = callRoom(
            m_cast.ann.token,
            QStringLiteral(
                "native=1&native_start=1&lang=%22%3E%3Cscript%3E&theme=light&conversation_id=") +
                QString::number(m_cast.direct) +
                QStringLiteral("&kind=video&outgoing=1&peer_name=x&peer_avatar=https%3A%2F%2Fevil."
                               "example%2Fa.png"));
        QCOMPARE(page.status, 200);
        QVERIFY(page.header("Content-Type").startsWith("text/html"));
        QVERIFY(page.header("Content-Security-Policy").contains("script-src 'self'"));
        QVERIFY(page.body.contains("&lt;img src=x onerror=alert(1)&gt;"));
        QVERIFY(!page.body.contains("<img src=x"));
        QVERIFY(!page.body.contains("<script>"));
        QVERIFY(!page.body.contains("evil.example"));
        QVERIFY(page.body.contains("lang=\"en\""));
        QVERIFY(page.body.contains(
            QByteArray("data-conversation-id=\"" + QByteArray::number(m_cast.direct) + "\"")));
        QVERIFY(page.body.contains("data-outgoing=\"1\""));
        QVERIFY(page.body.contains("<script src=\"/web/call-room.js\"></script>"));

        ServerClient browser(m_cast.server);
        const ServerReply script = browser.send(QStringLiteral("/web/call-room.js"), "GET");
        QCOMPARE(script.status, 200);
        for (const QByteArray& needle :
             {QByteArray("nerioCall.postMessage(message)"), QByteArray("type: \"start\""),
              QByteArray("type: \"closed\""), QByteArray("window.NerioNativeCallStarted ="),
              QByteArray("window.NerioNativeCallFailed ="), QByteArray("window.NerioEndCall =")})
            QVERIFY2(script.body.contains(needle), needle.constData());
    }

    void callRoomPageNeedsTheSessionCookie() {
        const QString query = QStringLiteral("native=1&lang=en&conversation_id=") +
                              QString::number(m_cast.direct) +
                              QStringLiteral("&kind=audio&outgoing=1&peer_name=BOB");
        QCOMPARE(callRoom(QString(), query).status, 401);
        QCOMPARE(callRoom(QStringLiteral("forged"), query).status, 401);
        const ServerReply outsider = callRoom(m_cast.carolClient.token, query);
        QCOMPARE(outsider.status, 404);
        QVERIFY(!outsider.body.contains("BOB"));
        // The bearer header alone does not open the page.
        ServerClient bearer(m_cast.server);
        bearer.token = m_cast.ann.token;
        QCOMPARE(bearer.send(QStringLiteral("/web/call-room.php?") + query, "GET").status, 401);
    }

    void signallingSeatsOnlyTheCallsTwo_data() {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("origin");
        QTest::addColumn<bool>("endedCall");
        QTest::newRow("no session") << QString() << QString() << false;
        QTest::newRow("forged session") << QStringLiteral("forged") << QString() << false;
        QTest::newRow("not in the conversation") << QStringLiteral("carol") << QString() << false;
        QTest::newRow("another site's page")
            << QStringLiteral("bob") << QStringLiteral("https://evil.example") << false;
        QTest::newRow("call over") << QStringLiteral("bob") << QString() << true;
    }

    void signallingSeatsOnlyTheCallsTwo() {
        QFETCH(QString, who);
        QFETCH(QString, origin);
        QFETCH(bool, endedCall);
        const qint64 call = start(QStringLiteral("video"));
        SignalEnd caller(m_cast.server, m_cast.ann.token, call);
        QVERIFY(caller.seated());
        if (endedCall)
            end(call);
        const QString token = who == QLatin1String("bob")     ? m_cast.bob.token
                              : who == QLatin1String("carol") ? m_cast.carol.token
                                                              : who;
        SignalEnd stranger(m_cast.server, token, call, origin);
        QVERIFY(stranger.closed());
        QVERIFY(caller.messages.isEmpty());
        if (!endedCall)
            end(call);
    }

    void signallingRelaysBetweenTheTwo() {
        const qint64 call = start(QStringLiteral("audio"));
        SignalEnd ann(m_cast.server, m_cast.ann.token, call);
        QVERIFY(ann.seated());
        SignalEnd bob(m_cast.server, m_cast.bob.token, call);
        QVERIFY(bob.seated());
        QVERIFY(ann.takes(QStringLiteral("ready")));
        QVERIFY(bob.takes(QStringLiteral("ready")));

        // Descriptions and candidates pass as they are; other messages stay put.
        ann.send({{QStringLiteral("type"), QStringLiteral("shout")}});
        const QJsonObject offer{{QStringLiteral("type"), QStringLiteral("offer")},
                                {QStringLiteral("sdp"), QStringLiteral("v=0")}};
        ann.send(offer);
        QTRY_COMPARE_WITH_TIMEOUT(bob.messages.size(), 1, 10'000);
        QCOMPARE(QJsonDocument::fromJson(bob.messages.takeFirst().toUtf8()).object(), offer);
        bob.send({{QStringLiteral("type"), QStringLiteral("answer")},
                  {QStringLiteral("sdp"), QStringLiteral("v=0")}});
        QVERIFY(ann.takes(QStringLiteral("answer")));

        // A second device of Bob's takes his seat; Carol gets none even with both taken.
        SignalEnd carol(m_cast.server, m_cast.carol.token, call);
        QVERIFY(carol.closed());
        SignalEnd bobAgain(m_cast.server, m_cast.bob.token, call);
        QVERIFY(bobAgain.seated());
        QVERIFY(ann.takes(QStringLiteral("ready")));
        QVERIFY(bob.closed());

        // When one side goes, the other hears of it.
        bobAgain.leave();
        QVERIFY(ann.takes(QStringLiteral("left")));
        end(call);
    }

    void faultsReplaceChosenEndpoints() {
        QVERIFY2(m_cast.server.setFault(QStringLiteral("conversations_list"), 429, 7),
                 qPrintable(m_cast.server.errorString()));
        const ServerReply limited = m_cast.annClient.get(QStringLiteral("conversations_list"));
        QCOMPARE(limited.status, 429);
        QCOMPARE(limited.header("Retry-After"), QByteArray("7"));
        QVERIFY(!limited.error().isEmpty());
        QVERIFY(m_cast.annClient.get(QStringLiteral("me")).ok());

        QVERIFY(m_cast.server.setFault(QStringLiteral("file"), 503));
        QCOMPARE(m_cast.annClient.download(1).status, 503);
        QVERIFY(m_cast.server.clearFault(QStringLiteral("conversations_list")));
        QVERIFY(m_cast.annClient.get(QStringLiteral("conversations_list")).ok());
        QVERIFY(m_cast.server.clearFaults());
        QCOMPARE(m_cast.annClient.download(1).status, 404);
    }

    void controlEndpointNeedsTheSecret() {
        ServerClient client(m_cast.server);
        const QByteArray body = R"({"endpoint":"me","status":500})";
        const ServerReply wrong =
            client.send(QStringLiteral("/control/fault"), "POST", body,
                        {{"Content-Type", "application/json"}, {"X-Control-Secret", "guess"}});
        QCOMPARE(wrong.status, 403);
        const ServerReply none = client.send(QStringLiteral("/control/fault"), "POST", body);
        QCOMPARE(none.status, 403);
        QVERIFY(m_cast.annClient.get(QStringLiteral("me")).ok());
    }

    void faultsCanBeGivenAtStart() {
        DevServer faulty(QStringLiteral("127.0.0.54"));
        QVERIFY2(faulty.start({QStringLiteral("--fault"), QStringLiteral("login=503"),
                               QStringLiteral("--fault"), QStringLiteral("register=429:30")}),
                 qPrintable(faulty.errorString()));
        ServerClient client(faulty);
        const ServerReply login = client.post(QStringLiteral("login"),
                                              {{QStringLiteral("username"), QStringLiteral("x")},
                                               {QStringLiteral("password"), QStringLiteral("y")}});
        QCOMPARE(login.status, 503);
        const ServerReply registration = client.post(QStringLiteral("register"), {});
        QCOMPARE(registration.status, 429);
        QCOMPARE(registration.header("Retry-After"), QByteArray("30"));
        faulty.stop();

        DevServer refused(QStringLiteral("127.0.0.54"));
        QVERIFY(!refused.start({QStringLiteral("--fault"), QStringLiteral("login=200")}));
        QVERIFY(refused.errorString().contains(QStringLiteral("fault")));
    }

private:
    qint64 start(const QString& kind) {
        const ServerReply reply = m_cast.annClient.post(
            QStringLiteral("calls"), {{QStringLiteral("action"), QStringLiteral("start")},
                                      {QStringLiteral("conversation_id"), m_cast.direct},
                                      {QStringLiteral("kind"), kind}});
        return reply.json.value(QStringLiteral("call_id")).toInteger();
    }

    void end(qint64 call) {
        QVERIFY(m_cast.annClient
                    .post(QStringLiteral("calls"), {{QStringLiteral("action"), QStringLiteral("end")},
                                                    {QStringLiteral("call_id"), call}})
                    .ok());
    }

    // The page as the call window loads it: the session in the "auth_token" cookie only.
    ServerReply callRoom(const QString& token, const QString& query) {
        ServerClient browser(m_cast.server);
        QList<std::pair<QByteArray, QByteArray>> headers;
        if (!token.isEmpty())
            headers.append({"Cookie", "auth_token=" + token.toUtf8()});
        return browser.send(QStringLiteral("/web/call-room.php?") + query, "GET", {}, headers);
    }

    QString callState(const QString& token, qint64 call) {
        ServerClient browser(m_cast.server);
        return browser
            .send(QStringLiteral("/web/call-state.php?call_id=") + QString::number(call), "GET", {},
                  {{"Cookie", "auth_token=" + token.toUtf8()}})
            .json.value(QStringLiteral("status"))
            .toString();
    }

    ServerCast m_cast{QStringLiteral("127.0.0.53")};
};

QTEST_GUILESS_MAIN(TestDevServerCalls)
#include "test_dev_server_calls.moc"
