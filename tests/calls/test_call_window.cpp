// The call window against a scripted server: the page request, the bridge messages and the
// start and end requests as they reach the server, the close sequence, navigation, capture
// permissions and certificate trust.

#include "call_window_test_support.h"

#include "calls/call_window.h"
#include "calls/call_window_list.h"
#include "calls/certificate_trust.h"
#include "services/app_settings.h"
#include "tests/support/fake_clock.h"
#include "tests/support/scripted_https_server.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QUrlQuery>

#include <algorithm>

using namespace nerio;
using namespace nerio::test;
using namespace std::chrono_literals;

namespace {

const QByteArray callsPath = "/api/calls.php";
const QByteArray pagePath = "/web/call-room.php";
const QString token = QStringLiteral("token-abc123");

// A call-room page whose functions report through the title and, for the end-call function,
// a beacon the server records. `script` runs once the functions are defined.
ScriptedReply page(const QByteArray& script) {
    ScriptedReply reply;
    reply.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    reply.body = "<!DOCTYPE html><html><head><title>loaded</title></head><body><script>\n"
                 "function post(m) { window.webkit.messageHandlers.nerioCall.postMessage(m); }\n"
                 "window.NerioNativeCallStarted = function (id) { document.title = 'started ' + "
                 "id; };\n"
                 "window.NerioNativeCallFailed = function () { document.title = 'failed'; };\n"
                 "window.NerioEndCall = function () { navigator.sendBeacon('/web/ended'); "
                 "document.title = 'ended'; };\n" +
                 script + "\n</script></body></html>";
    return reply;
}

// Keeps a window open through the closes it is sent until the hold ends, and then closes it if
// a close came meanwhile.
class CloseHold final : public QObject {
public:
    explicit CloseHold(QWidget& window)
        : m_window(&window) {
        window.installEventFilter(this);
    }

    ~CloseHold() override {
        if (!m_window)
            return;
        m_window->removeEventFilter(this);
        if (m_held)
            m_window->close();
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::Close)
            return false;
        event->ignore();
        m_held = true;
        return true;
    }

private:
    QPointer<QWidget> m_window;
    bool m_held = false;
};

AppSettings& settings() {
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("NerioTests"));
    QCoreApplication::setApplicationName(QStringLiteral("calls"));
    return AppSettings::shared();
}

} // namespace

class TestCallWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void pageRequestCarriesQueryAndCookieOnly();
    void tokenThatCannotBeACookieLoadsThePageWithout();
    void outgoingCallStartsOnceAndEndsOnce();
    void failedStartReachesThePageOnly();
    void closedMessageAdoptsTheCallAndEndsIt();
    void startReplyAfterAdoptionEndsItsOwnCall();
    void startReplyAfterCloseEndsTheCall();
    void incomingWindowIgnoresStart();
    void titleShowsOnlyWhatTheNameShows_data();
    void titleShowsOnlyWhatTheNameShows();
    void secondCallButtonRaisesTheOpenWindow();
    void failedCallGivesWayToANewOne_data();
    void failedCallGivesWayToANewOne();
    void pageCannotFreeTheMessageObject();
    void signOutWaitsForEndRequestsBounded();
    void endWaitCoversEveryWindow();
    void navigationOutsideTheCallRoom();
    void pageClosingItselfClosesTheWindow();
    void capturePermissions();
    void certificateTrust();

private:
    CallWindow* openWindow(qint64 conversation, const QString& kind, qint64 callID,
                           const QString& peerName = QStringLiteral("Ann"));
    QList<QJsonObject> callRequests() const;
    QList<QJsonObject> endRequests() const;

    std::unique_ptr<ScriptedHttpsServer> m_server;
    FakeClock m_clock;
    std::unique_ptr<CallWindowList> m_windows;
};

void TestCallWindow::initTestCase() {
    settings().setLanguage(QStringLiteral("en"));
    m_server = std::make_unique<ScriptedHttpsServer>(QHostAddress(QStringLiteral("127.0.0.121")));
    QVERIFY(m_server->isListening());
}

void TestCallWindow::init() {
    m_server->reset();
    m_server->setReply(callsPath, ScriptedReply::json(200, R"({"ok": true, "call_id": 55})"));
    m_server->setDefaultReply(ScriptedReply::json(404, R"({"ok": false})"));
    m_windows = std::make_unique<CallWindowList>(m_server->base(), settings(), m_clock);
}

void TestCallWindow::cleanup() {
    m_windows->closeAll();
    QTRY_VERIFY_WITH_TIMEOUT(m_windows->windows().isEmpty(), 20000);
    m_windows.reset();
}

CallWindow* TestCallWindow::openWindow(qint64 conversation, const QString& kind, qint64 callID,
                                       const QString& peerName) {
    const qsizetype before = m_windows->windows().size();
    m_windows->open(token, conversation, kind, peerName, QString(), callID);
    return m_windows->windows().size() > before ? m_windows->windows().last() : nullptr;
}

QList<QJsonObject> TestCallWindow::callRequests() const {
    QList<QJsonObject> bodies;
    for (const RecordedRequest& request : m_server->requests()) {
        if (request.path() == callsPath)
            bodies.append(QJsonDocument::fromJson(request.body).object());
    }
    return bodies;
}

QList<QJsonObject> TestCallWindow::endRequests() const {
    QList<QJsonObject> ends;
    for (const QJsonObject& body : callRequests()) {
        if (body.value(QStringLiteral("action")).toString() == QLatin1String("end"))
            ends.append(body);
    }
    return ends;
}

void TestCallWindow::pageRequestCarriesQueryAndCookieOnly() {
    m_server->setReply(pagePath, page("document.title = document.cookie === '' ? 'no cookie' : "
                                      "'cookie';"));
    CallWindow* window = openWindow(42, QStringLiteral("video"), 0, QStringLiteral("A+B & C"));
    QVERIFY(window);
    QTRY_COMPARE_WITH_TIMEOUT(pageTitle(*window), QStringLiteral("no cookie"), 30000);

    QCOMPARE(window->window()->windowTitle(), QStringLiteral("A+B & C"));
    QCOMPARE(window->window()->size(), QSize(420, 720));
    QCOMPARE(window->callKind(), QStringLiteral("video"));

    // The query as it went on the wire, in its order, "+" and "&" encoded.
    QCOMPARE(m_server->hits(pagePath), 1);
    const RecordedRequest& request = m_server->requests().first();
    QCOMPARE(request.path(), pagePath);
    QCOMPARE(request.query(),
             QByteArray("native=1&native_start=1&lang=en&theme=light&conversation_id=42"
                        "&kind=video&outgoing=1&peer_name=A%2BB%20%26%20C"));
    // The session travels as the cookie only, and the page's script cannot read it.
    QCOMPARE(request.header("Cookie"), QByteArray("auth_token=") + token.toLatin1());
    QVERIFY(!request.query().contains(token.toLatin1()));
}

void TestCallWindow::tokenThatCannotBeACookieLoadsThePageWithout() {
    m_server->setReply(pagePath, page(""));
    m_windows->open(QStringLiteral("abc; Domain=example"), 42, QStringLiteral("audio"),
                    QStringLiteral("Ann"), QString(), 0);
    CallWindow* window = m_windows->windows().first();
    QTRY_COMPARE_WITH_TIMEOUT(pageTitle(*window), QStringLiteral("loaded"), 30000);
    QCOMPARE(m_server->hits(pagePath), 1);
    QVERIFY(!m_server->requests().first().hasHeader("Cookie"));
}

void TestCallWindow::outgoingCallStartsOnceAndEndsOnce() {
    // The page asks twice; the window starts one call.
    m_server->setReply(pagePath, page("post({type: 'start', conversation_id: 42});\n"
                                      "post({type: 'start', conversation_id: 42});"));
    CallWindow* window = openWindow(42, QStringLiteral("Video"), 0);
    QVERIFY(window);
    QTRY_COMPARE_WITH_TIMEOUT(pageTitle(*window), QStringLiteral("started 55"), 30000);
    QCOMPARE(window->callID(), 55);
    QCOMPARE(callRequests(),
             (QList<QJsonObject>{{{QStringLiteral("action"), QStringLiteral("start")},
                                  {QStringLiteral("conversation_id"), 42},
                                  {QStringLiteral("kind"), QStringLiteral("audio")}}}));
    // The window's own client: the session's token, no device.
    const auto start =
        std::find_if(m_server->requests().cbegin(), m_server->requests().cend(),
                     [](const RecordedRequest& request) { return request.path() == callsPath; });
    QCOMPARE(start->header("Authorization"), QByteArray("Bearer ") + token.toLatin1());
    QVERIFY(!start->hasHeader("X-NR-Device"));

    // The close button twice: one end request, one end-call script, and the window stays for
    // its half second before it goes.
    QPointer<QWidget> frame = window->window();
    QVERIFY(frame->isVisible());
    frame->close();
    frame->close();
    QVERIFY(window->isClosing());
    QVERIFY(!window->isClosed());
    QVERIFY(frame->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(m_windows->windows().isEmpty(), 10000);
    QTRY_COMPARE(m_server->hits("/web/ended"), 1);
    QCOMPARE(endRequests(), (QList<QJsonObject>{{{QStringLiteral("action"), QStringLiteral("end")},
                                                 {QStringLiteral("call_id"), 55}}}));
}

void TestCallWindow::failedStartReachesThePageOnly() {
    m_server->setReply(callsPath, ScriptedReply::json(503, R"({"ok": false, "error": "busy"})"));
    m_server->setReply(pagePath, page("post({type: 'start', conversation_id: 42.0});"));
    CallWindow* window = openWindow(42, QStringLiteral("audio"), 0);
    QVERIFY(window);
    QTRY_COMPARE_WITH_TIMEOUT(pageTitle(*window), QStringLiteral("failed"), 30000);
    QCOMPARE(window->callID(), 0);

    // A later start is dropped, and closing has no call to end.
    m_server->setReply(callsPath, ScriptedReply::json(200, R"({"ok": true, "call_id": 56})"));
    evaluate(*window, QStringLiteral("post({type: 'start', conversation_id: 42}); 1"));
    window->requestClose();
    QTRY_VERIFY_WITH_TIMEOUT(m_windows->windows().isEmpty(), 10000);
    QCOMPARE(callRequests().size(), 1);
}

void TestCallWindow::closedMessageAdoptsTheCallAndEndsIt() {
    // The page knows its call before the window does and reports it when it closes; a message
    // with the id as text or for another conversation adopts nothing.
    m_server->setReply(pagePath, page("post({type: 'state', call_id: '8', conversation_id: 42});\n"
                                      "post({type: 'state', call_id: 8, conversation_id: 41});\n"
                                      "post({type: 'closed', call_id: 9, conversation_id: 42});"));
    CallWindow* window = openWindow(42, QStringLiteral("audio"), 0);
    QVERIFY(window);
    QTRY_VERIFY_WITH_TIMEOUT(window->isClosing(), 30000);
    QCOMPARE(window->callID(), 9);
    QTRY_VERIFY_WITH_TIMEOUT(m_windows->windows().isEmpty(), 10000);
    QCOMPARE(callRequests(), (QList<QJsonObject>{{{QStringLiteral("action"), QStringLiteral("end")},
                                                  {QStringLiteral("call_id"), 9}}}));
    QTRY_COMPARE(m_server->hits("/web/ended"), 1);
}

void TestCallWindow::startReplyAfterAdoptionEndsItsOwnCall() {
    // The page reports call 77 while the window's start request is on its way; the call that
    // request placed (55) is ended, and the window keeps 77 and ends it when it closes.
    m_server->setReply(pagePath, page("post({type: 'start', conversation_id: 42});\n"
                                      "post({type: 'state', call_id: 77, conversation_id: 42});"));
    CallWindow* window = openWindow(42, QStringLiteral("audio"), 0);
    QVERIFY(window);
    QTRY_COMPARE_WITH_TIMEOUT(endRequests().size(), 1, 30000);
    QCOMPARE(endRequests().first().value(QStringLiteral("call_id")).toInteger(), 55);
    QCOMPARE(window->callID(), 77);
    window->requestClose();
    QTRY_VERIFY_WITH_TIMEOUT(m_windows->windows().isEmpty(), 10000);
    QCOMPARE(endRequests().size(), 2);
    QCOMPARE(endRequests().last().value(QStringLiteral("call_id")).toInteger(), 77);
}

void TestCallWindow::startReplyAfterCloseEndsTheCall() {
    // The page starts and closes at once: the window closes without a call id, and the start
    // reply that follows ends the call it brings instead of telling the page.
    m_server->setReply(pagePath, page("post({type: 'start', conversation_id: 42});\n"
                                      "post({type: 'closed', conversation_id: 42});"));
    CallWindow* window = openWindow(42, QStringLiteral("audio"), 0);
    QVERIFY(window);
    QTRY_VERIFY_WITH_TIMEOUT(window->isClosing(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(m_windows->windows().isEmpty(), 10000);
    QCOMPARE(callRequests().size(), 2);
    QCOMPARE(callRequests().first().value(QStringLiteral("action")).toString(),
             QStringLiteral("start"));
    QCOMPARE(endRequests(), (QList<QJsonObject>{{{QStringLiteral("action"), QStringLiteral("end")},
                                                 {QStringLiteral("call_id"), 55}}}));
}

void TestCallWindow::titleShowsOnlyWhatTheNameShows_data() {
    QTest::addColumn<QString>("peerName");
    QTest::addColumn<QString>("title");
    QTest::newRow("override turning the title bar around")
        << QStringLiteral("\u202Eann\u202C (calling)") << QStringLiteral("ann (calling)");
    QTest::newRow("zero-width space inside")
        << QStringLiteral("a\u200Bnn") << QStringLiteral("ann");
    QTest::newRow("nothing visible")
        << QStringLiteral("\u200B\u2066\u2069") << QStringLiteral("Nerio");
}

void TestCallWindow::titleShowsOnlyWhatTheNameShows() {
    QFETCH(QString, peerName);
    QFETCH(QString, title);
    m_server->setReply(pagePath, page(""));
    CallWindow* window = openWindow(42, QStringLiteral("audio"), 7, peerName);
    QVERIFY(window);
    QCOMPARE(window->window()->windowTitle(), title);
}

void TestCallWindow::incomingWindowIgnoresStart() {
    m_server->setReply(pagePath, page("post({type: 'start', conversation_id: 42});\n"
                                      "post({type: 'state', call_id: 8, conversation_id: 42});\n"
                                      "document.title = 'posted';"));
    CallWindow* window = openWindow(42, QStringLiteral("video"), 7, QString());
    QVERIFY(window);
    QCOMPARE(window->window()->windowTitle(), QStringLiteral("Nerio"));
    QTRY_COMPARE_WITH_TIMEOUT(pageTitle(*window), QStringLiteral("posted"), 30000);
    QCOMPARE(m_server->requests().first().query(),
             QByteArray("native=1&native_start=1&lang=en&theme=light&kind=video&peer_name="
                        "&call_id=7"));
    // Let the messages through before looking: a round trip through the page.
    evaluate(*window, QStringLiteral("1"));
    QCOMPARE(window->callID(), 7);
    QVERIFY(callRequests().isEmpty());

    // Closing ends the call the window was opened for.
    window->window()->close();
    QTRY_VERIFY_WITH_TIMEOUT(m_windows->windows().isEmpty(), 10000);
    QCOMPARE(endRequests(), (QList<QJsonObject>{{{QStringLiteral("action"), QStringLiteral("end")},
                                                 {QStringLiteral("call_id"), 7}}}));
}

void TestCallWindow::secondCallButtonRaisesTheOpenWindow() {
    m_server->setReply(pagePath, page(""));
    CallWindow* first = openWindow(42, QStringLiteral("audio"), 0);
    QVERIFY(first);
    QVERIFY(!openWindow(42, QStringLiteral("video"), 0));
    QCOMPARE(m_windows->windows().size(), 1);

    // Another conversation, or an accepted call of the same one, opens a further window.
    QVERIFY(openWindow(43, QStringLiteral("audio"), 0));
    CallWindow* accepted = openWindow(42, QStringLiteral("audio"), 12);
    QVERIFY(accepted);
    QCOMPARE(m_windows->windows().size(), 3);

    // Once the conversation's windows are closing, a call button opens a new window again.
    first->requestClose();
    QVERIFY(!openWindow(42, QStringLiteral("audio"), 0));
    accepted->requestClose();
    QVERIFY(openWindow(42, QStringLiteral("audio"), 0));
    QCOMPARE(m_windows->windows().size(), 4);
}

void TestCallWindow::failedCallGivesWayToANewOne_data() {
    QTest::addColumn<bool>("pageAnswers");
    QTest::newRow("start refused") << true;
    QTest::newRow("page never answers") << false;
}

void TestCallWindow::failedCallGivesWayToANewOne() {
    QFETCH(bool, pageAnswers);
    CallWindow* failed = nullptr;
    if (pageAnswers) {
        m_server->setReply(callsPath, ScriptedReply::json(503, R"({"ok": false})"));
        m_server->setReply(pagePath, page("post({type: 'start', conversation_id: 42});"));
        failed = openWindow(42, QStringLiteral("audio"), 0);
        QVERIFY(failed);
        QTRY_COMPARE_WITH_TIMEOUT(pageTitle(*failed), QStringLiteral("failed"), 30000);
        QVERIFY(failed->hasFailed());
        QVERIFY(failed->failureText().isEmpty()); // the page tells the person itself
    } else {
        // The page request is taken and never answered: after the wait the window says so
        // instead of staying blank.
        m_server->setReply(pagePath, ScriptedReply().with(ScriptedReply::Framing::Stall));
        failed = openWindow(42, QStringLiteral("audio"), 0);
        QVERIFY(failed);
        QTRY_COMPARE_WITH_TIMEOUT(m_server->hits(pagePath), 1, 30000);
        m_clock.advance(CallWindow::pageTimeout - 1ms);
        QVERIFY(!failed->hasFailed());
        QVERIFY(failed->view()->isVisible());
        m_clock.advance(1ms);
        QVERIFY(failed->hasFailed());
        QCOMPARE(failed->failureText(),
                 QStringLiteral("The call could not be opened. Close this window and try again."));
        QVERIFY(!failed->view()->isVisible());
    }

    // The call button again: the failed window goes and a new call starts.
    m_server->setReply(pagePath, page(""));
    CallWindow* again = openWindow(42, QStringLiteral("audio"), 0);
    QVERIFY(again);
    QVERIFY(again != failed);
    QVERIFY(failed->isClosing());
    QTRY_COMPARE_WITH_TIMEOUT(m_windows->windows(), QList<CallWindow*>{again}, 10000);
    QVERIFY(!again->hasFailed());
    // A window that has not failed is raised, as before.
    QVERIFY(!openWindow(42, QStringLiteral("audio"), 0));
}

void TestCallWindow::pageCannotFreeTheMessageObject() {
    // The page reaches the published object through a channel of its own and asks it to go.
    m_server->setReply(pagePath,
                       page("new QWebChannel(qt.webChannelTransport, function (channel) {\n"
                            "    channel.objects.nerioCall.deleteLater();\n"
                            "    document.title = 'asked';\n"
                            "});"));
    CallWindow* window = openWindow(42, QStringLiteral("audio"), 31);
    QVERIFY(window);
    QTRY_COMPARE_WITH_TIMEOUT(pageTitle(*window), QStringLiteral("asked"), 30000);
    // The channel refuses; should the object go all the same (as the page may find a way),
    // the window carries on without it.
    QObject* published = nullptr;
    for (QObject* child : window->findChildren<QObject*>()) {
        if (QByteArray(child->metaObject()->className()).endsWith("CallMessageProxy"))
            published = child;
    }
    QVERIFY(published);
    delete published;
    evaluate(*window, QStringLiteral("post({type: 'state', call_id: 31}); 1"));

    // The window carries on and closes as always, ending its call once.
    window->window()->close();
    QTRY_VERIFY_WITH_TIMEOUT(m_windows->windows().isEmpty(), 10000);
    QCOMPARE(endRequests(), (QList<QJsonObject>{{{QStringLiteral("action"), QStringLiteral("end")},
                                                 {QStringLiteral("call_id"), 31}}}));
}

void TestCallWindow::signOutWaitsForEndRequestsBounded() {
    // The server takes the end request and never answers.
    m_server->setReply(callsPath, ScriptedReply().with(ScriptedReply::Framing::Stall));
    m_server->setReply(pagePath, page(""));
    CallWindow* window = openWindow(42, QStringLiteral("audio"), 31);
    QVERIFY(window);
    QTRY_COMPARE_WITH_TIMEOUT(pageTitle(*window), QStringLiteral("loaded"), 30000);

    // Sign-out sends the end request at once and waits for it, but not for ever.
    m_windows->closeAll();
    QVERIFY(window->hasRequestRunning());
    QTRY_COMPARE_WITH_TIMEOUT(m_server->hits(callsPath), 1, 10000);
    QElapsedTimer waited;
    waited.start();
    QCoro::waitFor(m_windows->callsEnded());
    QVERIFY(waited.elapsed() >= CallWindowList::endWait.count() - 50);

    // The closed window is kept while its request runs.
    QVERIFY(window->hasRequestRunning());
    QVERIFY(window->isClosed());
    QVERIFY(!window->view());
    QCOMPARE(m_windows->windows(), QList<CallWindow*>{window});

    // The list going ends what is still running.
    m_windows = std::make_unique<CallWindowList>(m_server->base(), settings(), m_clock);
}

void TestCallWindow::endWaitCoversEveryWindow() {
    m_server->setReply(pagePath, page(""));
    CallWindow* first = openWindow(42, QStringLiteral("audio"), 31);
    CallWindow* second = openWindow(43, QStringLiteral("audio"), 32);
    QVERIFY(first && second);
    QTRY_COMPARE_WITH_TIMEOUT(pageTitle(*first), QStringLiteral("loaded"), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(pageTitle(*second), QStringLiteral("loaded"), 30000);

    // The first window's end request is answered after a second, the second's well after.
    m_server->setReply(callsPath, ScriptedReply::json(200, R"({"ok": true})").after(1000ms));
    first->requestClose();
    QTRY_COMPARE_WITH_TIMEOUT(m_server->hits(callsPath), 1, 10000);
    m_server->setReply(callsPath, ScriptedReply::json(200, R"({"ok": true})").after(2500ms));
    second->requestClose();
    QTRY_COMPARE_WITH_TIMEOUT(m_server->hits(callsPath), 2, 10000);

    // The wait ends once no end request of any window is running, not at the first answer.
    QVERIFY(first->hasRequestRunning() && second->hasRequestRunning());
    QCoro::waitFor(m_windows->callsEnded());
    for (const CallWindow* window : m_windows->windows())
        QVERIFY(!window->hasRequestRunning());
    QCOMPARE(endRequests().size(), 2);
}

void TestCallWindow::navigationOutsideTheCallRoom() {
    m_server->setReply(pagePath, page(""));
    m_server->setReply("/", page(""));
    CallWindow* window = openWindow(42, QStringLiteral("audio"), 0);
    QVERIFY(window);
    QTRY_COMPARE_WITH_TIMEOUT(pageTitle(*window), QStringLiteral("loaded"), 30000);

    // A link to another host and a popup are cancelled; the window stays. A frame of the
    // server's own, asked for afterwards, shows when those decisions have been made.
    m_server->setReply("/web/frame.html", page(""));
    evaluate(*window, QStringLiteral("location.href = 'https://127.0.0.122/elsewhere';\n"
                                     "window.open('https://127.0.0.121/web/call-room.php');\n"
                                     "var frame = document.createElement('iframe');\n"
                                     "frame.src = '/web/frame.html';\n"
                                     "document.body.appendChild(frame); 1"));
    QTRY_COMPARE_WITH_TIMEOUT(m_server->hits("/web/frame.html"), 1, 20000);
    QVERIFY(!window->isClosing());
    QCOMPARE(window->view()->url().path(), QString::fromLatin1(pagePath));
    QCOMPARE(m_server->hits(pagePath), 1);

    // Leaving the call room for another page of the server ends the call and closes.
    evaluate(*window, QStringLiteral("post({type: 'state', call_id: 5, conversation_id: 42}); "
                                     "location.href = '/'; 1"));
    QTRY_VERIFY_WITH_TIMEOUT(window->isClosing(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(m_windows->windows().isEmpty(), 10000);
    QCOMPARE(m_server->hits("/"), 0);
    QCOMPARE(endRequests(), (QList<QJsonObject>{{{QStringLiteral("action"), QStringLiteral("end")},
                                                 {QStringLiteral("call_id"), 5}}}));
}

void TestCallWindow::pageClosingItselfClosesTheWindow() {
    m_server->setReply(pagePath, page(""));
    CallWindow* window = openWindow(42, QStringLiteral("audio"), 31);
    QVERIFY(window);
    QTRY_COMPARE_WITH_TIMEOUT(pageTitle(*window), QStringLiteral("loaded"), 30000);
    evaluate(*window, QStringLiteral("window.close(); 1"));
    QTRY_VERIFY_WITH_TIMEOUT(window->isClosing(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(m_windows->windows().isEmpty(), 10000);
    QCOMPARE(endRequests().size(), 1);
}

void TestCallWindow::capturePermissions() {
    // Each request reports its outcome in the title.
    m_server->setReply(pagePath, page(R"JS(
window.ask = function (what) {
    var request = what === 'screen' ? navigator.mediaDevices.getDisplayMedia({video: true})
        : navigator.mediaDevices.getUserMedia(what === 'camera' ? {video: true} : {audio: true});
    request.then(function (stream) {
        stream.getTracks().forEach(function (track) { track.stop(); });
        document.title = what + ' granted';
    }, function (error) { document.title = what + ' ' + error.name; });
};
window.notifications = function () {
    Notification.requestPermission().then(function (answer) {
        document.title = 'notifications ' + answer;
    });
};
window.locate = function () {
    navigator.geolocation.getCurrentPosition(function () { document.title = 'location granted'; },
        function (error) { document.title = 'location ' + error.code; });
};
)JS"));
    CallWindow* window = openWindow(42, QStringLiteral("video"), 0);
    QVERIFY(window);
    QTRY_COMPARE_WITH_TIMEOUT(pageTitle(*window), QStringLiteral("loaded"), 30000);

    evaluate(*window, QStringLiteral("ask('microphone'); 1"));
    QTRY_COMPARE_WITH_TIMEOUT(pageTitle(*window), QStringLiteral("microphone granted"), 20000);
    evaluate(*window, QStringLiteral("ask('camera'); 1"));
    QTRY_COMPARE_WITH_TIMEOUT(pageTitle(*window), QStringLiteral("camera granted"), 20000);
    evaluate(*window, QStringLiteral("ask('screen'); 1"));
    QTRY_VERIFY_WITH_TIMEOUT(pageTitle(*window).startsWith(QLatin1String("screen ")), 20000);
    QVERIFY(pageTitle(*window) != QLatin1String("screen granted"));
    evaluate(*window, QStringLiteral("notifications(); 1"));
    QTRY_COMPARE_WITH_TIMEOUT(pageTitle(*window), QStringLiteral("notifications denied"), 20000);
    evaluate(*window, QStringLiteral("locate(); 1"));
    QTRY_VERIFY_WITH_TIMEOUT(pageTitle(*window).startsWith(QLatin1String("location ")), 20000);
    QCOMPARE(pageTitle(*window), QStringLiteral("location 1")); // PERMISSION_DENIED

    // Once the window is closing, the microphone is refused too. The window is held in its
    // closing state until the page has its answer, which on a loaded machine can take longer
    // than the half second after which the window goes.
    CloseHold hold(*window->window());
    window->requestClose();
    window->view()->page()->runJavaScript(QStringLiteral("ask('microphone')"));
    QTRY_VERIFY_WITH_TIMEOUT(pageTitle(*window).startsWith(QLatin1String("microphone ")), 20000);
    QCOMPARE(pageTitle(*window), QStringLiteral("microphone NotAllowedError"));
    QVERIFY(window->isClosing());
}

void TestCallWindow::certificateTrust() {
    // The scripted server's certificate, as a browser receives it.
    QNetworkAccessManager network;
    QNetworkRequest request(m_server->base());
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    request.setSslConfiguration(tls);
    QNetworkReply* reply = network.get(request);
    QList<QSslCertificate> chain;
    connect(reply, &QNetworkReply::encrypted, this,
            [&chain, reply] { chain = reply->sslConfiguration().peerCertificateChain(); });
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 20000);
    reply->deleteLater();
    QVERIFY(!chain.isEmpty());

    const QString host = m_server->base().host();
    QVERIFY(chainIsTrusted(chain, host));
    QVERIFY(!chainIsTrusted(chain, QStringLiteral("127.0.0.99")));
    QVERIFY(!chainIsTrusted(chain, QStringLiteral("chat.example")));
    QVERIFY(!chainIsTrusted({}, host));

    // Without the authority file the development authority is not trusted.
    const QByteArray authority = qgetenv("NERIO_EXTRA_CA_FILE");
    qunsetenv("NERIO_EXTRA_CA_FILE");
    const bool trustedWithout = chainIsTrusted(chain, host);
    qputenv("NERIO_EXTRA_CA_FILE", authority);
    QVERIFY(!trustedWithout);

    // A window for a server whose authority is not trusted never gets its page.
    ScriptedHttpsServer stranger(QHostAddress(QStringLiteral("127.0.0.125")));
    qputenv("NERIO_EXTRA_CA_FILE", authority); // the stranger named its own
    QVERIFY(stranger.isListening());
    stranger.setDefaultReply(page("document.title = 'stranger';"));
    CallWindowList windows(stranger.base(), settings());
    windows.open(token, 42, QStringLiteral("audio"), QStringLiteral("Ann"), QString(), 0);
    CallWindow* window = windows.windows().first();
    QSignalSpy loaded(window->view()->page(), &QWebEnginePage::loadFinished);
    QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty(), 30000);
    QCOMPARE(loaded.first().first().toBool(), false);
    QVERIFY(stranger.requests().isEmpty());
    windows.closeAll();
    QTRY_VERIFY_WITH_TIMEOUT(windows.windows().isEmpty(), 10000);
}

int main(int argc, char** argv) {
    TestCallWindow tests;
    return runWebTests(argc, argv, tests);
}

#include "test_call_window.moc"
