/*
 * Runs the client and its network manager against a scripted HTTPS server to check what lies
 * beneath an answer: certificate authorities, cookies, cache headers, redirects, time limits and
 * calls that are cut off. All tests share one server, which init() resets, so a test first scripts
 * the replies and then sends. Some time-limit tests wait in real time with short limits. The
 * upload tests instead wait until a transfer has reached a known stage and then move a fake clock
 * by hand; TimedUpload holds that clock with the reply, and StageWatch tells the stage from the
 * reply's signals.
 */
#include "server/certificates.h"
#include "services/api.h"
#include "services/app_settings.h"
#include "services/loop_deadline.h"
#include "services/network.h"
#include "tests/support/fake_clock.h"
#include "tests/support/scripted_https_server.h"
#include "tests/support/task_outcome.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QElapsedTimer>
#include <QTimer>

using namespace nerio;
using namespace std::chrono_literals;
using nerio::test::outcome;
using nerio::test::ScriptedHttpsServer;
using nerio::test::ScriptedReply;
using Kind = nerio::test::Outcome<Row>::Kind;

namespace {

// Compared word for word, so the tests that expect it need the interface language to be English
// when they run.
const QString timedOut =
    QStringLiteral("The server did not answer in time. Check your connection and try again.");

// Sets an environment variable for one scope.
class ScopedEnvironment {
public:
    // The old value is read in the initialiser list, before the body changes the variable. A null
    // value unsets the variable, whereas an empty but non-null one would set it to an empty text.
    ScopedEnvironment(const char* name, const QByteArray& value)
        : m_name(name)
        , m_old(qgetenv(name)) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~ScopedEnvironment() { qputenv(m_name, m_old); }

private:
    // Only the pointer is kept, so the name must outlive this object, as a string constant does.
    const char* m_name;
    QByteArray m_old;
};

// Waits for a reply of a session manager and hands it over.
std::unique_ptr<QNetworkReply> finished(QNetworkReply* reply) {
    // A reply that has already finished does not emit its signal again, so waiting for it would
    // use up the ten seconds and end the run.
    if (!reply->isFinished()) {
        QSignalSpy done(reply, &QNetworkReply::finished);
        // The QTest check macros return without a value and so cannot be used in a function that
        // returns something; qFatal ends the whole run instead.
        if (!done.wait(10'000))
            qFatal("reply did not finish");
    }
    // The manager is the reply's parent, but the caller now owns it and deletes it first. Keep the
    // result in a variable declared after the manager's owner, so that it goes before the owner
    // does.
    return std::unique_ptr<QNetworkReply>(reply);
}

// How far an upload has come, as its reply tells.
enum class Stage {
    HandingOver, // part of the body handed to the connection
    HandedOver,  // the whole body handed to the connection, no answer yet
    Answering,   // the answer's head has arrived
};

// Which limit ends a transfer, if any.
enum class Limit { None, Idle, Whole };

// Records how far a reply has come.
class StageWatch {
public:
    // Must be created right after the reply and before the event loop runs, or early progress is
    // missed. Both connections have m_receiver as their context, so they end with this object and
    // the captured `this` is not used afterwards.
    explicit StageWatch(QNetworkReply* reply) {
        QObject::connect(reply, &QNetworkReply::uploadProgress, &m_receiver,
                         [this](qint64 sent, qint64 total) {
                             m_sent = sent;
                             // Qt gives a total of -1 when the size is unknown and 0 when there is
                             // no body; neither may count as handed over. For the small body the
                             // flag is set at 409600 of 409600 bytes.
                             m_handedOver = total > 0 && sent == total;
                         });
        // Qt emits this when the headers of the answer have been read, which can be long before
        // any of its body comes.
        QObject::connect(reply, &QNetworkReply::metaDataChanged, &m_receiver,
                         [this] { m_answering = true; });
    }

    // The first two stages pass: HandingOver no longer holds once the last byte is handed over,
    // and HandedOver ends when the head of the answer arrives. Answering stays true from then on,
    // since nothing clears its flag.
    bool reached(Stage stage) const {
        switch (stage) {
        case Stage::HandingOver:
            return m_sent > 0 && !m_handedOver;
        case Stage::HandedOver:
            return m_handedOver && !m_answering;
        case Stage::Answering:
            return m_answering;
        }
        // Reached only by a value outside the enumeration. The switch has no default, so a
        // compiler can warn when a new stage is not handled.
        return false;
    }

    // The body bytes handed over so far, as last told.
    qint64 sent() const { return m_sent; }

private:
    QObject m_receiver;
    qint64 m_sent = 0;
    bool m_handedOver = false;
    bool m_answering = false;
};

// A body the system takes in whole, as a slow link has it go out for a long while.
constexpr qsizetype slowBody = 400 * 1024;
// More than the system's buffers on both ends take in.
constexpr qsizetype largeBody = 24 * 1024 * 1024;

// An upload through a session manager whose limits count on a clock the test moves on.
class TimedUpload {
public:
    // The idle limit is 1000 ms and the whole-transfer limit 3000 ms. The tests need this
    // distance: twice the idle limit, and three idle waits that each stop one step short, must
    // both stay below the whole limit.
    static constexpr NetworkLimits limits{1000ms, 3000ms};

    // The post goes out as part of the construction and uses m_owner and m_clock, which therefore
    // have to be built before m_reply. The manager belongs to m_owner and lives as long as this
    // object.
    TimedUpload(const QUrl& base, qsizetype size)
        : m_reply(createNetworkManager(&m_owner, limits, m_clock)
                      ->post(request(base), QByteArray(size, 'b')))
        , m_watch(m_reply.get()) {}

    FakeClock& clock() { return m_clock; }
    QNetworkReply& reply() { return *m_reply; }
    const StageWatch& watch() const { return m_watch; }

    // Waits until the upload has come to `stage`; false when it ended before.
    [[nodiscard]] bool reach(Stage stage) {
        // The wait also ends when the reply finishes, so a failed upload does not cost the full 20
        // seconds; the second look at the stage then tells success from failure. The fake clock
        // stands still meanwhile, so a slow handshake cannot use up the limits.
        return QTest::qWaitFor(
                   [this, stage] { return m_watch.reached(stage) || m_reply->isFinished(); },
                   20'000) &&
               m_watch.reached(stage);
    }

private:
    static QNetworkRequest request(const QUrl& base) {
        QNetworkRequest request(base.resolved(QUrl(QStringLiteral("/up"))));
        request.setRawHeader("Content-Type", "application/octet-stream");
        return request;
    }

    // The order of these members matters. They are built from top to bottom and destroyed from
    // bottom to top, so the watch goes first, then the reply, and the manager's owner and the
    // clock are still there while the reply is deleted.
    FakeClock m_clock;
    QObject m_owner;
    std::unique_ptr<QNetworkReply> m_reply;
    StageWatch m_watch;
};

} // namespace

// The macro must stand at global scope, and before the first use of the type as a table column.
Q_DECLARE_METATYPE(Stage)
Q_DECLARE_METATYPE(Limit)

class TestApiNetwork : public QObject {
    Q_OBJECT

private slots:
    // When this check fails, QTest runs none of the tests, so a server that could not start shows
    // up as one clear failure.
    void initTestCase() { QVERIFY(m_server.isListening()); }
    void init() { m_server.reset(); }

    void extraAuthorityIsTrusted() {
        const QSslConfiguration configuration = tlsConfiguration();
        // Without peer verification the request below would succeed whatever the list of
        // authorities held, and would prove nothing about it.
        QCOMPARE(configuration.peerVerifyMode(), QSslSocket::VerifyPeer);
        QVERIFY(configuration.caCertificates().contains(m_server.authority()));
        API api(m_server.base());
        QCOMPARE(outcome(api.request(endpoints::me())).kind, Kind::Value);
    }

    void unknownAuthorityIsRefused_data() {
        QTest::addColumn<bool>("otherAuthority");
        QTest::newRow("no extra authority") << false;
        QTest::newRow("another authority") << true;
    }

    void unknownAuthorityIsRefused() {
        QFETCH(bool, otherAuthority);
        QTemporaryDir folder;
        // Stays null in the row without an authority, which makes ScopedEnvironment unset the
        // variable.
        QByteArray file;
        if (otherAuthority) {
            file = QFile::encodeName(folder.filePath(QStringLiteral("other.pem")));
            // The file is closed, and with that written out, at the end of this block. The path is
            // read only afterwards, when the TLS configuration is built.
            QFile pem(QString::fromLocal8Bit(file));
            QVERIFY(pem.open(QIODevice::WriteOnly));
            pem.write(devcert::createAuthority(QStringLiteral("Other")).certificatePem);
        }
        // Lasts to the end of the test, so it covers the building of the client as well as the
        // three calls.
        const ScopedEnvironment environment(extraAuthorityVariable, file);
        QVERIFY(!tlsConfiguration().caCertificates().contains(m_server.authority()));

        API api(m_server.base());
        const auto json = outcome(api.request(endpoints::me()));
        // The connection fails during the TLS handshake, before there is any HTTP status, so the
        // failure is a PlatformError and not an APIError.
        QCOMPARE(json.kind, Kind::PlatformError);
        QVERIFY(!json.text.isEmpty());
        QCOMPARE(outcome(api.download(QStringLiteral("/api/file.php?id=1"))).kind,
                 nerio::test::Outcome<QByteArray>::Kind::PlatformError);
        QCOMPARE(outcome(api.uploadVoice(QByteArray(900, 'v'), 1)).kind, Kind::PlatformError);
        // None of the three calls may have got as far as sending its request, which would have
        // carried its headers or the voice data with it.
        QCOMPARE(m_server.requests().size(), 0);
    }

    void unreadableAuthorityFileAddsNothing() {
        // Counts the authorities with the variable unset. The lambda is called at once, so its
        // ScopedEnvironment has ended before the next one begins. An unreadable path must give the
        // same count: nothing added, and the system's own list not lost either.
        const int systemCount = [] {
            const ScopedEnvironment none(extraAuthorityVariable, QByteArray());
            return static_cast<int>(tlsConfiguration().caCertificates().size());
        }();
        const ScopedEnvironment missing(extraAuthorityVariable, "/nonexistent/authority.pem");
        QCOMPARE(tlsConfiguration().caCertificates().size(), systemCount);
    }

    void cookiesAreNeitherKeptNorSent() {
        // The cookie's attributes fit this server and all paths on it, so a cookie jar that kept
        // it would send it back with the second and third request.
        m_server.setDefaultReply(ScriptedReply::json(200, R"({"ok":true})")
                                     .withHeader("Set-Cookie", "session=abc; Path=/; Secure"));
        API api(m_server.base());
        QVERIFY(!outcome(api.request(endpoints::me())).failed());
        QVERIFY(!outcome(api.request(endpoints::me())).failed());
        QVERIFY(!outcome(api.download(QStringLiteral("/api/file.php?id=1"))).failed());
        QCOMPARE(m_server.requests().size(), 3);
        for (const auto& request : m_server.requests())
            QVERIFY(!request.hasHeader("Cookie"));
    }

    void requestsLeaveCachingToTheProtocol() {
        // No cache header of the client's own on any kind of request.
        API api(m_server.base());
        QVERIFY(!outcome(api.request(endpoints::me())).failed());
        QVERIFY(!outcome(api.request(endpoints::logout())).failed());
        QVERIFY(!outcome(api.download(QStringLiteral("/api/file.php?id=1"))).failed());
        QCOMPARE(m_server.requests().size(), 3);
        // The second request is the logout, so the loop below covers a POST as well as a GET and a
        // download.
        QCOMPARE(m_server.requests().at(1).method, QByteArray("POST"));
        for (const auto& request : m_server.requests()) {
            QVERIFY2(!request.hasHeader("Cache-Control"), request.header("Cache-Control"));
            QVERIFY2(!request.hasHeader("Pragma"), request.header("Pragma"));
        }
    }

    void managerNeverFollowsRedirects() {
        // The target lies on the same server, so a redirect that was followed would show up as a
        // hit on /elsewhere.
        m_server.setReply("/start", ScriptedReply::json(302, "{}").withHeader(
                                        "Location", m_server.base().toEncoded() + "/elsewhere"));
        QObject owner;
        QNetworkAccessManager* manager = createNetworkManager(&owner);
        QNetworkRequest request(m_server.base().resolved(QUrl(QStringLiteral("/start"))));
        // The request itself asks for redirects to be followed, and the manager must still hand
        // back the bare 302.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::NoLessSafeRedirectPolicy);
        const auto reply = finished(manager->get(request));
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 302);
        QCOMPARE(m_server.hits("/elsewhere"), 0);
    }

    void slowTransfersTimeOut_data() {
        QTest::addColumn<ScriptedReply::Framing>("framing");
        QTest::newRow("no answer: idle limit") << ScriptedReply::Framing::Stall;
        QTest::newRow("a byte now and then: whole-transfer limit")
            << ScriptedReply::Framing::Trickle;
    }

    void slowTransfersTimeOut() {
        QFETCH(ScriptedReply::Framing, framing);
        m_server.setDefaultReply(ScriptedReply::json(200, R"({"ok":true})").with(framing));
        // These limits run in real time. A stalled reply ends after 300 ms of silence. A trickling
        // one restarts that count with its bytes and is ended by the 900 ms limit, provided that
        // its bytes come less than 300 ms apart.
        const NetworkLimits limits{300ms, 900ms};

        API api(m_server.base(), Clock::system(), limits);
        const auto json = outcome(api.request(endpoints::me()));
        QCOMPARE(json.kind, Kind::PlatformError);
        QCOMPARE(json.text, timedOut);
        const auto download = outcome(api.download(QStringLiteral("/api/file.php?id=1")));
        QCOMPARE(download.kind, nerio::test::Outcome<QByteArray>::Kind::PlatformError);
        QCOMPARE(download.text, timedOut);

        QObject owner;
        // The same limits on a bare reply, where the two helper functions can be asked directly. A
        // time-out must count as a transport failure too.
        const auto reply = finished(
            createNetworkManager(&owner, limits)
                ->get(QNetworkRequest(m_server.base().resolved(QUrl(QStringLiteral("/x"))))));
        QVERIFY(transferTimedOut(*reply));
        QVERIFY(isTransportFailure(*reply));
    }

    void uploadTimeLimits_data() {
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<bool>("held");
        QTest::addColumn<Stage>("stage");
        QTest::addColumn<Limit>("limit");
        // While the body is on its way and no answer has begun, silence is not idleness: 2000 ms
        // pass, twice the idle limit, and the upload still succeeds.
        QTest::newRow("body on its way past the idle limit: answered")
            << slowBody << true << Stage::HandedOver << Limit::None;
        // The same stage as in the row above, but the whole-transfer limit keeps counting there
        // and ends the upload at 3000 ms.
        QTest::newRow("body on its way past the whole limit: time-out")
            << slowBody << true << Stage::HandedOver << Limit::Whole;
        // The body does not fit into the buffers, so the handing over comes to a stop partway.
        // That counts as idle, unlike the wait after the last byte.
        QTest::newRow("server takes no more of the body: idle limit")
            << largeBody << true << Stage::HandingOver << Limit::Idle;
        // Once the head of the answer is there, the idle limit counts again, although the upload
        // itself is complete.
        QTest::newRow("answer begun, then silence: idle limit")
            << slowBody << false << Stage::Answering << Limit::Idle;
    }

    void uploadTimeLimits() {
        // Once the upload has come to its stage, the clock of its limits moves on; the bytes go
        // over real TLS to a server that takes the body only when let.
        QFETCH(qsizetype, size);
        QFETCH(bool, held);
        QFETCH(Stage, stage);
        QFETCH(Limit, limit);
        // Has to be set before the upload starts, or the server could take in the body at once and
        // the stage would be over before it is seen.
        if (held)
            m_server.holdBodies();
        ScriptedReply answer = ScriptedReply::json(200, R"({"ok":true})");
        if (stage == Stage::Answering) {
            // The head at once, then nothing.
            answer.framing = ScriptedReply::Framing::Trickle;
            // Far longer than the test runs, so no further byte restarts the idle count.
            answer.trickleInterval = 1h;
        }
        m_server.setDefaultReply(std::move(answer));

        TimedUpload upload(m_server.base(), size);
        QVERIFY2(upload.reach(stage), qPrintable(upload.reply().errorString()));
        if (held)
            QVERIFY(m_server.requests().isEmpty()); // the body is still on its way

        const NetworkLimits limits = TimedUpload::limits;
        if (limit == Limit::None) {
            upload.clock().advance(2 * limits.idle);
            QVERIFY(!upload.reply().isFinished());
            // From here on the fake clock stands still, so the real time that the rest of the
            // transfer takes cannot end it.
            m_server.releaseBodies();
            QTRY_VERIFY_WITH_TIMEOUT(upload.reply().isFinished(), 20'000);
            QCOMPARE(upload.reply().error(), QNetworkReply::NoError);
            QCOMPARE(m_server.requests().size(), 1);
            QCOMPARE(m_server.requests().first().body.size(), size);
            return;
        }
        // For the whole limit the clock jumps 3000 ms less one step, far beyond the idle limit.
        // The upload must survive that, so the row also shows that idleness is not counted at this
        // stage.
        const std::chrono::milliseconds length = limit == Limit::Idle ? limits.idle : limits.whole;
        // Tests the limit from both sides: one step before it the reply still runs, and at the
        // limit it has finished. No event loop runs between the advance and the check, so the
        // reply must finish within advance() itself.
        upload.clock().advance(length - LoopDeadline::step);
        QVERIFY(!upload.reply().isFinished());
        upload.clock().advance(LoopDeadline::step);
        QVERIFY(upload.reply().isFinished());
        QVERIFY(transferTimedOut(upload.reply()));
        QVERIFY(isTransportFailure(upload.reply()));
    }

    void bodyHandedOverBitByBitIsNotIdle() {
        // A body larger than the system's buffers goes out as the server takes it in: each part
        // handed over starts the idle count afresh, however long the whole body takes.
        m_server.holdBodies();
        TimedUpload upload(m_server.base(), largeBody);
        QVERIFY2(upload.reach(Stage::HandingOver), qPrintable(upload.reply().errorString()));
        // The three rounds add up to 3000 ms less three steps, just below the whole-transfer
        // limit. A fourth round would cross it and end the upload for another reason.
        for (int part = 0; part < 3; ++part) {
            // Progress is told at most ten times a second: the server reads on until it is.
            const qint64 before = upload.watch().sent();
            // The macro below calls this again and again while events are handled. Each call lets
            // the server read up to 256 KiB more, until the watch reports more bytes than at the
            // start of the round.
            const auto handedOverMore = [this, &upload, before] {
                m_server.readHeldBodies(256 * 1024);
                return upload.watch().sent() > before;
            };
            QTRY_VERIFY_WITH_TIMEOUT(handedOverMore(), 20'000);
            upload.clock().advance(TimedUpload::limits.idle - LoopDeadline::step);
            QVERIFY(!upload.reply().isFinished());
        }
        // Part of the body must still be left. Had it been handed over in full, the idle limit
        // would no longer apply and the last round would have shown nothing.
        QVERIFY(upload.watch().reached(Stage::HandingOver));
        m_server.releaseBodies();
        QTRY_VERIFY_WITH_TIMEOUT(upload.reply().isFinished(), 20'000);
        QCOMPARE(upload.reply().error(), QNetworkReply::NoError);
        QCOMPARE(m_server.requests().size(), 1);
        QCOMPARE(m_server.requests().first().body.size(), largeBody);
    }

    void timeOutIsToldInTheInterfaceLanguage() {
        m_server.setDefaultReply(ScriptedReply().with(ScriptedReply::Framing::Stall));
        // The settings object is shared by the whole process, so the language has to be put back.
        // That happens before the first comparison, because a failing QCOMPARE leaves the function
        // and would keep German for the tests that follow.
        AppSettings::shared().setLanguage(QStringLiteral("de"));
        API api(m_server.base(), Clock::system(), NetworkLimits{300ms, 900ms});
        const auto json = outcome(api.request(endpoints::me()));
        AppSettings::shared().setLanguage(QStringLiteral("en"));
        QCOMPARE(json.kind, Kind::PlatformError);
        QCOMPARE(json.text, QStringLiteral("Der Server hat nicht rechtzeitig geantwortet. Prüfen "
                                           "Sie Ihre Verbindung und versuchen Sie es erneut."));
    }

    void blockedLoopIsNotCountedAgainstTheServer_data() {
        QTest::addColumn<bool>("answers");
        QTest::newRow("answer after the block: no time-out") << true;
        QTest::newRow("no answer: still times out") << false;
    }

    void blockedLoopIsNotCountedAgainstTheServer() {
        // The thread stands still three times as long as the whole-transfer limit, as a
        // frozen window would; afterwards the server answers at once, or never.
        QFETCH(bool, answers);
        m_server.setDefaultReply(
            answers ? ScriptedReply::json(200, R"({"ok":true})").after(100ms)
                    : ScriptedReply().with(ScriptedReply::Framing::Stall));
        // Limits that leave a loaded machine its TLS handshake after the block.
        const NetworkLimits limits{600ms, 1200ms};
        API api(m_server.base(), Clock::system(), limits);
        // A QCoro task starts running when it is called, so the request has begun before the
        // thread is put to sleep.
        QCoro::Task<Row> pending = api.request(endpoints::me());
        // No events are handled during the sleep. When the loop runs again, both limits have long
        // passed on the wall clock, and only a count that leaves out the block lets the request
        // live on.
        QThread::msleep(3600);
        QElapsedTimer afterBlock;
        afterBlock.start();
        const auto json = outcome(std::move(pending));
        if (answers) {
            QCOMPARE(json.kind, Kind::Value);
        } else {
            QCOMPARE(json.kind, Kind::PlatformError);
            QCOMPARE(json.text, timedOut);
            // The time-out counted the time after the block, not the block itself.
            QVERIFY2(afterBlock.elapsed() >= 600 - LoopDeadline::step.count(),
                     qPrintable(QString::number(afterBlock.elapsed())));
        }
        // The block must not lead to a second attempt either.
        QCOMPARE(m_server.requests().size(), 1);
    }

    void abortIsNotATimeOut() {
        m_server.setDefaultReply(ScriptedReply().with(ScriptedReply::Framing::Stall));
        QObject owner;
        QNetworkReply* raw = createNetworkManager(&owner)->get(
            QNetworkRequest(m_server.base().resolved(QUrl(QStringLiteral("/x")))));
        // The abort runs from the event loop, inside the wait of finished(), so its signal is
        // caught there. With `raw` as context, the timer does nothing if the reply is gone.
        QTimer::singleShot(0, raw, &QNetworkReply::abort);
        const auto reply = finished(raw);
        // An abort is a transport failure like a time-out, but the two must stay apart, or a
        // cancelled call would be reported as a server that did not answer.
        QVERIFY(!transferTimedOut(*reply));
        QVERIFY(isTransportFailure(*reply));
        QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
    }

    void destroyingTheClientEndsItsCalls() {
        m_server.setDefaultReply(ScriptedReply().with(ScriptedReply::Framing::Stall));
        auto api = std::make_unique<API>(m_server.base());
        QCoro::Task<Row> pending = api->request(endpoints::me());
        // Waits until the request has reached the server, so that the client is destroyed in the
        // middle of a call and not before it was sent.
        QTRY_COMPARE(m_server.requests().size(), 1);
        api.reset();
        // The task outlives its client. It must still come to an end, and with an error, or
        // whoever awaits it would wait for good.
        QCOMPARE(outcome(std::move(pending)).kind, Kind::PlatformError);
    }

private:
    // The address differs from the one the request tests listen on, so both programs can run at
    // the same time.
    ScriptedHttpsServer m_server{QHostAddress(QStringLiteral("127.0.0.33"))};
};

QTEST_GUILESS_MAIN(TestApiNetwork)
#include "test_api_network.moc"
