/*
 * Checks how the client writes a request and how it reads the answer, against a scripted HTTPS
 * server. For the first half, tests send a call and look at the headers, target and body that the
 * server recorded. For the second, they script a status and a body and compare the outcome, which
 * is either a value or an error with its kind, status and text. The rate-limit tests give the
 * client a clock that they set by hand, so a closed gate opens without waiting. init() resets the
 * shared server before each test and each data row, so a script or a request count does not carry
 * over.
 */
#include "services/api.h"
#include "services/endpoints.h"
#include "tests/support/scripted_https_server.h"
#include "tests/support/task_outcome.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace nerio;
using nerio::test::outcome;
using nerio::test::ScriptedHttpsServer;
using nerio::test::ScriptedReply;
using Kind = nerio::test::Outcome<Row>::Kind;

namespace {

// A clock that moves only when the test moves it. The API reads the time and never waits.
class StepClock final : public Clock {
public:
    QDateTime now() const override { return m_now; }
    std::chrono::steady_clock::time_point monotonic() const override {
        // qFatal does not return, so no value is needed here. A client that began to measure time
        // this way would end the run at once.
        qFatal("unexpected monotonic reading");
    }
    std::unique_ptr<Timer> startTimer(std::chrono::milliseconds, std::function<void()>) override {
        // Nothing would ever fire a timer on this clock. Stopping the run here is better than a
        // test that hangs.
        qFatal("unexpected timer");
    }
    void set(QDateTime at) { m_now = std::move(at); }

private:
    // The time is in UTC, so adding seconds or an hour crosses no change to summer time.
    QDateTime m_now = QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC);
};

// The text the client gives when it refuses a call by itself. It differs from the texts the server
// sends, which lets the tests tell the two refusals apart.
const QString rateLimited = QStringLiteral("Server rate limit. Please try again shortly.");

} // namespace

class TestApiRequest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(m_server.isListening()); }
    void init() { m_server.reset(); }

    void headers_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("device");
        // The names are listed in the order in which the headers go out, because headers()
        // compares them as a list.
        QTest::addColumn<QList<QByteArray>>("ours");
        QTest::newRow("signed out")
            << QString() << QString() << QList<QByteArray>{"Accept", "User-Agent"};
        QTest::newRow("token only, like a call window")
            << QStringLiteral("t0k") << QString()
            << QList<QByteArray>{"Accept", "User-Agent", "Authorization"};
        QTest::newRow("device only") << QString() << QStringLiteral("D-1")
                                     << QList<QByteArray>{"Accept", "User-Agent", "X-NR-Device"};
        QTest::newRow("signed in")
            << QStringLiteral("t0k") << QStringLiteral("D-1")
            << QList<QByteArray>{"Accept", "User-Agent", "Authorization", "X-NR-Device"};
    }

    void headers() {
        QFETCH(QString, token);
        QFETCH(QString, device);
        QFETCH(QList<QByteArray>, ours);
        API api(m_server.base());
        api.setToken(token);
        api.setDeviceID(device);
        QCOMPARE(outcome(api.request(endpoints::me())).kind, Kind::Value);

        const auto& request = m_server.requests().constLast();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.header("Accept"), QByteArray("application/json"));
        QCOMPARE(request.header("User-Agent"), QByteArray("NerioMessenger-Linux/0.1"));
        // An empty token means no header at all, not a bare "Bearer ". The same holds for the
        // device below.
        QCOMPARE(request.hasHeader("Authorization"), !token.isEmpty());
        if (!token.isEmpty())
            QCOMPARE(request.header("Authorization"), "Bearer " + token.toUtf8());
        QCOMPARE(request.hasHeader("X-NR-Device"), !device.isEmpty());
        if (!device.isEmpty())
            QCOMPARE(request.header("X-NR-Device"), device.toUtf8());
        // A GET has no body, so it must not announce a type for one.
        QVERIFY(!request.hasHeader("Content-Type"));
        QVERIFY(request.body.isEmpty());

        QList<QByteArray> sent = request.headerNames();
        // Qt adds headers of its own, such as Host. They are taken out here, so that only the
        // names this row lists are compared, in their order of sending.
        sent.removeIf([&ours](const QByteArray& name) { return !ours.contains(name); });
        QCOMPARE(sent, ours);
    }

    void credentialsAreReadPerRequest() {
        API api(m_server.base());
        api.setToken(QStringLiteral("first"));
        QVERIFY(!outcome(api.request(endpoints::me())).failed());
        // The same client goes on with other credentials. The cleared token must vanish from the
        // next request and the new device must appear in it, so neither may be fixed when the
        // client is built.
        api.setToken(QString());
        api.setDeviceID(QStringLiteral("later"));
        QVERIFY(!outcome(api.request(endpoints::me())).failed());
        QCOMPARE(m_server.requests().at(0).header("Authorization"), QByteArray("Bearer first"));
        QVERIFY(!m_server.requests().at(1).hasHeader("Authorization"));
        QCOMPARE(m_server.requests().at(1).header("X-NR-Device"), QByteArray("later"));
    }

    void query_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<endpoints::Query>("query");
        QTest::addColumn<QByteArray>("target");
        const auto q = [](const char* value) {
            return endpoints::Query{{QStringLiteral("q"), QString::fromUtf8(value)}};
        };
        // The name becomes the path /api/<name>.php, and the question mark follows even when there
        // is nothing after it.
        QTest::newRow("no items still ends in ?")
            << QStringLiteral("me") << endpoints::Query() << QByteArray("/api/me.php?");
        // The items are given as limit, conversation_id, after_id and leave in alphabetical order,
        // so the target does not depend on how a caller lists them.
        QTest::newRow("sorted by name")
            << QStringLiteral("messages_list")
            << endpoints::Query{{QStringLiteral("limit"), QStringLiteral("200")},
                                {QStringLiteral("conversation_id"), QStringLiteral("7")},
                                {QStringLiteral("after_id"), QStringLiteral("12")}}
            << QByteArray("/api/messages_list.php?after_id=12&conversation_id=7&limit=200");
        QTest::newRow("ampersand in value") << QStringLiteral("users_search") << q("a&b")
                                            << QByteArray("/api/users_search.php?q=a%26b");
        QTest::newRow("plus kept") << QStringLiteral("users_search") << q("a+b")
                                   << QByteArray("/api/users_search.php?q=a+b");
        // Only the first `=` of an item separates name from value, so one inside the value can
        // stay as it is.
        QTest::newRow("equals kept in value") << QStringLiteral("users_search") << q("x=y")
                                              << QByteArray("/api/users_search.php?q=x=y");
        // In a name, `=` would end the name too early and has to be encoded, unlike in a value:
        // `a=b&c` becomes `a%3Db%26c`.
        QTest::newRow("equals and ampersand in name")
            << QStringLiteral("x")
            << endpoints::Query{{QStringLiteral("a=b&c"), QStringLiteral("v")}}
            << QByteArray("/api/x.php?a%3Db%26c=v");
        // The percent sign must be encoded itself, or it would be read as the start of an escape.
        // A bare `#` would begin the fragment and cut off the rest of the query.
        QTest::newRow("space, percent, hash") << QStringLiteral("users_search") << q("a b%#")
                                              << QByteArray("/api/users_search.php?q=a%20b%25%23");
        // Encoding works on the UTF-8 bytes and not on characters: the é is the two bytes C3 A9
        // and becomes %C3%A9.
        QTest::newRow("UTF-8") << QStringLiteral("users_search") << q("caf\xc3\xa9")
                               << QByteArray("/api/users_search.php?q=caf%C3%A9");
        QTest::newRow("query delimiters allowed")
            << QStringLiteral("users_search") << q("/?:@!$'()*,;-._~")
            << QByteArray("/api/users_search.php?q=/?:@!$'()*,;-._~");
        // With the C++ escapes resolved, the value has eleven characters, and each one turns into
        // one of the eleven escapes in the target.
        QTest::newRow("characters a query does not allow")
            << QStringLiteral("users_search") << q("[]{}|^`\\\"<>")
            << QByteArray("/api/users_search.php?q=%5B%5D%7B%7D%7C%5E%60%5C%22%3C%3E");
        // An item with an empty value is kept, together with its equals sign.
        QTest::newRow("empty value")
            << QStringLiteral("users_search") << q("") << QByteArray("/api/users_search.php?q=");
    }

    void query() {
        QFETCH(QString, name);
        QFETCH(endpoints::Query, query);
        QFETCH(QByteArray, target);
        API api(m_server.base());
        QCOMPARE(outcome(api.request(name, query)).kind, Kind::Value);
        // The server's raw target is compared, so a different but equivalent encoding would fail
        // here.
        QCOMPARE(m_server.requests().constLast().target, target);
    }

    void catalogQueryOnTheWire() {
        API api(m_server.base());
        // Sends a Call from the endpoint functions through the overload that takes one, so the
        // name, sorting and encoding are checked together.
        QVERIFY(!outcome(api.request(
                             endpoints::messagesList(7, 0, endpoints::MessagesAnchor::after(120))))
                     .failed());
        QCOMPARE(m_server.requests().constLast().target,
                 QByteArray("/api/messages_list.php?after_id=120&conversation_id=7&"
                            "deletion_cursor=0&limit=200"));
    }

    void postBody_data() {
        QTest::addColumn<QJsonObject>("body");
        // An empty object is still a body: it has to go out as a POST with the two bytes `{}`.
        QTest::newRow("empty object") << QJsonObject();
        QTest::newRow("keys of every type")
            << QJsonObject{{QStringLiteral("conversation_id"), 7},
                           {QStringLiteral("title"), QStringLiteral("Caf\u00e9 \"x\"")},
                           {QStringLiteral("member_ids"), QJsonArray{1, 2}},
                           {QStringLiteral("active"), true}};
    }

    void postBody() {
        QFETCH(QJsonObject, body);
        API api(m_server.base());
        // The third argument is what makes this a POST. The empty query still leaves the question
        // mark at the end of the target.
        QCOMPARE(outcome(api.request(QStringLiteral("logout"), {}, body)).kind, Kind::Value);
        const auto& request = m_server.requests().constLast();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.target, QByteArray("/api/logout.php?"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(request.body, QJsonDocument(body).toJson(QJsonDocument::Compact));
        // The line above compares with the output of the same JSON library; this one states the
        // bytes themselves.
        if (body.isEmpty())
            QCOMPARE(request.body, QByteArray("{}"));
    }

    void envelope_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<QString>("detail");
        // The text used when the answer offers neither an `error` nor a `message` that is a text.
        // It carries the status, so the other rows write out their own number.
        const QString http200 = QStringLiteral("Server returned HTTP 200");
        QTest::newRow("ok true") << 200 << QByteArray(R"({"ok":true})") << true << QString();
        // The number 1 counts as true, in either spelling. Other values do not: the text "true"
        // and the number 2 are both refused below.
        QTest::newRow("ok 1") << 200 << QByteArray(R"({"ok":1})") << true << QString();
        QTest::newRow("ok 1.0") << 200 << QByteArray(R"({"ok":1.0})") << true << QString();
        QTest::newRow("201 ok true") << 201 << QByteArray(R"({"ok":true})") << true << QString();
        QTest::newRow("ok as text") << 200 << QByteArray(R"({"ok":"true"})") << false << http200;
        QTest::newRow("ok false") << 200 << QByteArray(R"({"ok":false})") << false << http200;
        QTest::newRow("ok 0") << 200 << QByteArray(R"({"ok":0})") << false << http200;
        QTest::newRow("ok 2") << 200 << QByteArray(R"({"ok":2})") << false << http200;
        QTest::newRow("ok null") << 200 << QByteArray(R"({"ok":null})") << false << http200;
        QTest::newRow("ok missing") << 200 << QByteArray(R"({"user":{}})") << false << http200;
        // The HTTP status alone does not make a success. The error still reports the status 200,
        // together with the text from the body.
        QTest::newRow("2xx refusal uses error")
            << 200 << QByteArray(R"({"ok":false,"error":"Nope"})") << false
            << QStringLiteral("Nope");
        QTest::newRow("array at top level") << 200 << QByteArray("[1]") << false << http200;
        QTest::newRow("empty body")
            << 204 << QByteArray() << false << QStringLiteral("Server returned HTTP 204");
        // An `error` that is a text wins even when it is empty, so the result has no text at all,
        // although `message` has one.
        QTest::newRow("empty error beats message")
            << 403 << QByteArray(R"({"ok":false,"error":"","message":"Forbidden"})") << false
            << QString();
        // The number 5 is not a text, so `error` is passed over and `message` is used.
        QTest::newRow("message when error is not a text")
            << 403 << QByteArray(R"({"ok":false,"error":5,"message":"Forbidden"})") << false
            << QStringLiteral("Forbidden");
        QTest::newRow("error beats message")
            << 400 << QByteArray(R"({"error":"Bad","message":"M"})") << false
            << QStringLiteral("Bad");
        // An `ok` in the body does not outweigh a status that reports a failure.
        QTest::newRow("4xx even with ok true") << 404 << QByteArray(R"({"ok":true})") << false
                                               << QStringLiteral("Server returned HTTP 404");
        QTest::newRow("401 keeps the server's text")
            << 401 << QByteArray(R"({"ok":false,"error":"Session expired"})") << false
            << QStringLiteral("Session expired");
        // A body that is not JSON must not end in a parsing error: the status decides, and the
        // general text is used.
        QTest::newRow("HTML error page")
            << 500 << QByteArray("<html><body>Internal error</body></html>") << false
            << QStringLiteral("Server returned HTTP 500");
        QTest::newRow("503 message only") << 503 << QByteArray(R"({"message":"Maintenance"})")
                                          << false << QStringLiteral("Maintenance");
    }

    void envelope() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, succeeds);
        QFETCH(QString, detail);
        m_server.setDefaultReply(ScriptedReply::json(status, body));
        API api(m_server.base());
        const auto result = outcome(api.request(endpoints::me()));
        if (succeeds) {
            QCOMPARE(result.kind, Kind::Value);
            // The value is the complete object from the body, with the `ok` member still in it.
            QCOMPARE(result.value->value(), QJsonDocument::fromJson(body).object());
        } else {
            QCOMPARE(result.kind, Kind::APIError);
            QCOMPARE(result.status, status);
            QCOMPARE(result.text, detail);
            // QString treats a null and an empty text as equal, so for the row with the empty
            // `error` either of them passes.
            QVERIFY(!detail.isNull() || result.text.isEmpty());
        }
    }

    void envelopeIsReturnedWhole() {
        m_server.setDefaultReply(
            ScriptedReply::json(200, R"({"ok":true,"user":{"id":5,"username":"ann"}})"));
        API api(m_server.base());
        const auto result = outcome(api.request(endpoints::me()));
        QCOMPARE(result.kind, Kind::Value);
        QCOMPARE(result.value->value().value(QStringLiteral("ok")), QJsonValue(true));
        // The `user` object is left in its place inside the envelope; callers take it out and wrap
        // it in a Row of their own.
        QCOMPARE(Row(result.value->value().value(QStringLiteral("user")).toObject()).id(), 5);
    }

    void chunkedReply() {
        // Chunked framing gives no length in advance, so the client has to join the pieces before
        // it parses them. A cut-off body would be invalid JSON, and the length of `pad` is
        // compared as well.
        m_server.setDefaultReply(
            ScriptedReply::json(200, R"({"ok":true,"pad":")" + QByteArray(5000, 'p') + R"("})")
                .with(ScriptedReply::Framing::Chunked));
        API api(m_server.base());
        const auto result = outcome(api.request(endpoints::me()));
        QCOMPARE(result.kind, Kind::Value);
        QCOMPARE(result.value->string(u"pad").size(), 5000);
    }

    void redirectIsNotFollowed_data() {
        QTest::addColumn<int>("status");
        QTest::newRow("301") << 301;
        QTest::newRow("302") << 302;
        // A 307 asks the client to repeat the same method and body elsewhere, so this row uses a
        // POST.
        QTest::newRow("307 on a POST") << 307;
    }

    void redirectIsNotFollowed() {
        QFETCH(int, status);
        const QByteArray target = m_server.base().toEncoded() + "/elsewhere";
        // The body says `ok` true on purpose: the status alone must turn the answer into an error.
        m_server.setDefaultReply(
            ScriptedReply::json(status, R"({"ok":true})").withHeader("Location", target));
        API api(m_server.base());
        const auto result = outcome(status == 307 ? api.request(endpoints::logout())
                                                  : api.request(endpoints::me()));
        QCOMPARE(result.kind, Kind::APIError);
        QCOMPARE(result.status, status);
        QCOMPARE(result.text, QStringLiteral("Server returned HTTP ") + QString::number(status));
        QCOMPARE(m_server.hits("/elsewhere"), 0);
        // The target is on the same server, so a repeated request would be counted here even if it
        // went to another path.
        QCOMPARE(m_server.requests().size(), 1);
    }

    void rateLimitGate_data() {
        QTest::addColumn<QByteArray>("retryAfter"); // null: no header
        QTest::addColumn<int>("closedMs");
        // The header counts in seconds. Anything under one second is raised to 1000 ms, which also
        // covers the negative value below.
        QTest::newRow("0.2 s waits the shortest second") << QByteArray("0.2") << 1000;
        QTest::newRow("30 s") << QByteArray("30") << 30'000;
        QTest::newRow("fraction") << QByteArray("2.5") << 2500;
        QTest::newRow("negative") << QByteArray("-4") << 1000;
        // Only a plain number is understood. Any other form falls back to one minute, just like a
        // missing header.
        QTest::newRow("HTTP date counts as absent")
            << QByteArray("Wed, 21 Oct 2026 07:28:00 GMT") << 60'000;
        QTest::newRow("no header") << QByteArray() << 60'000;
        // The number is not picked out of the text: "30s" gives 60 seconds, not 30.
        QTest::newRow("trailing unit") << QByteArray("30s") << 60'000;
        // Qt's number parsing accepts "inf" and "nan", so the two have to be sorted out
        // separately. They count as absent and are not capped like a large finite number.
        QTest::newRow("infinity counts as absent") << QByteArray("inf") << 60'000;
        QTest::newRow("not a number counts as absent") << QByteArray("nan") << 60'000;
        // Turned into milliseconds, this number would not fit into 64 bits, so the cap has to
        // apply before the conversion to an integer.
        QTest::newRow("huge value capped at an hour") << QByteArray("1e300") << 3'600'000;
        QTest::newRow("two hours capped at an hour") << QByteArray("7200") << 3'600'000;
    }

    void rateLimitGate() {
        QFETCH(QByteArray, retryAfter);
        QFETCH(int, closedMs);
        // Declared before the client, so the clock is still there when the client is destroyed.
        StepClock clock;
        const QDateTime start = clock.now();
        API api(m_server.base(), clock);

        ScriptedReply limited = ScriptedReply::json(429, R"({"ok":false,"error":"Slow down"})");
        if (!retryAfter.isNull())
            limited = std::move(limited).withHeader("Retry-After", retryAfter);
        m_server.setDefaultReply(limited);
        const auto refused = outcome(api.request(endpoints::me()));
        QCOMPARE(refused.kind, Kind::APIError);
        QCOMPARE(refused.status, 429);
        QCOMPARE(refused.text, QStringLiteral("Slow down"));
        // The gate is kept as a point in time and not as a duration: with "2.5", a refusal at
        // 09:00:00 closes it until 09:00:02.500.
        QCOMPARE(api.retryAfter(), start.addMSecs(closedMs));

        m_server.setDefaultReply(ScriptedReply::json(200, R"({"ok":true})"));
        // One millisecond before the end the gate must still be closed. The server would now
        // accept the call, so the refusal can only come from the client: it is an AppError with
        // the client's own text, and the request count stays at 1.
        clock.set(start.addMSecs(closedMs - 1));
        const auto gated = outcome(api.request(endpoints::me()));
        QCOMPARE(gated.kind, Kind::AppError);
        QCOMPARE(gated.text, rateLimited);
        QCOMPARE(m_server.requests().size(), 1);

        // Uploads and other clients ignore this client's gate.
        API other(m_server.base(), clock);
        // The clock still shows a time at which the first client is refused, yet this one gets
        // through, so the gate belongs to a single API object.
        QCOMPARE(outcome(other.request(endpoints::me())).kind, Kind::Value);
        QCOMPARE(m_server.requests().size(), 2);

        // The end itself is already open: at exactly start plus closedMs the call goes out.
        clock.set(start.addMSecs(closedMs));
        QCOMPARE(outcome(api.request(endpoints::me())).kind, Kind::Value);
        QCOMPARE(m_server.requests().size(), 3);
    }

    void rateLimitWithoutEnvelope() {
        StepClock clock;
        m_server.setDefaultReply(ScriptedReply::json(429, "<html>busy</html>"));
        API api(m_server.base(), clock);
        const auto refused = outcome(api.request(endpoints::me()));
        QCOMPARE(refused.status, 429);
        // A 429 whose body is not JSON is still reported with its status and the general text.
        QCOMPARE(refused.text, QStringLiteral("Server returned HTTP 429"));
    }

    void laterRateLimitMovesTheGate() {
        StepClock clock;
        const QDateTime start = clock.now();
        API api(m_server.base(), clock);
        m_server.setDefaultReply(ScriptedReply::json(429, "{}").withHeader("Retry-After", "30"));
        QCOMPARE(outcome(api.request(endpoints::me())).status, 429);
        // Exactly when the first gate opens, so the second call reaches the server and is refused
        // there, not by the client.
        clock.set(start.addSecs(30));
        m_server.setDefaultReply(ScriptedReply::json(429, "{}").withHeader("Retry-After", "5"));
        QCOMPARE(outcome(api.request(endpoints::me())).status, 429);
        // The second wait counts from the moment of the second refusal: 30 + 5 gives 35 seconds
        // after the start.
        QCOMPARE(api.retryAfter(), start.addSecs(35));
    }

private:
    // The server is made once with the test object and stays for all tests; only its scripts and
    // records are reset between them.
    ScriptedHttpsServer m_server{QHostAddress(QStringLiteral("127.0.0.31"))};
};

QTEST_GUILESS_MAIN(TestApiRequest)
#include "test_api_request.moc"
