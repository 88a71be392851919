// Calls end to end on the development server: one account calls another, the callee accepts
// through the incoming-call sheet, both call-room pages follow the call through the bridge,
// the two pages send each other sound (and pictures) with the engine's fake devices, hanging
// up on one side closes the other window, and closing a window or signing out ends the calls
// on the server.

#include "call_window_test_support.h"
#include "devserver_caller.h"

#include "app/incoming_call_sheet.h"
#include "app/root_view.h"
#include "calls/call_window.h"
#include "calls/call_window_list.h"
#include "controls/screen_dependencies.h"
#include "platform/memory_keychain.h"
#include "services/api.h"
#include "services/app_settings.h"
#include "services/endpoints.h"
#include "store/store.h"
#include "tests/store/store_harness.h"
#include "tests/support/dev_server.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_desktop.h"
#include "tests/support/fake_media.h"
#include "tests/support/fake_notifier.h"
#include "tests/support/fake_position.h"
#include "tests/support/screenshots.h"
#include "tests/support/task_outcome.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWebSocket>

#include <memory>

using namespace nerio;
using namespace nerio::test;

namespace {

AppSettings& settings() {
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("NerioTests"));
    QCoreApplication::setApplicationName(QStringLiteral("calls-devserver"));
    return AppSettings::shared();
}

// The account that takes the calls: a store whose call windows are the real ones.
struct Callee {
    explicit Callee(const QUrl& base)
        : windows(base, settings())
        , store(std::make_unique<Store>(StoreDependencies{keychain, folder.path(), clock, notifier,
                                                          activity, wake, windows, dialogs, player,
                                                          settings(), base})) {}

    ~Callee() {
        store.reset();
        QTest::qWait(0);
    }

    ScreenDependencies screens() { return {screenWindows, recorder, positions}; }

    MemoryKeychain keychain;
    QTemporaryDir folder;
    FakeClock clock;
    FakeNotifier notifier;
    FakeAppActivity activity;
    FakeWakeMonitor wake;
    CallWindowList windows;
    FakeFileDialogs dialogs;
    FakeAudioPlayer player;
    RecordingCallWindows screenWindows;
    FakeVoiceRecorder recorder;
    NmeaPositionSource positions;
    std::unique_ptr<Store> store;
};

// A member's own client on the call's signalling socket, without a page: it opens the call
// room as a call window would (which answers a ringing call) and takes a seat.
class SignalSeat {
public:
    SignalSeat(const DevServer& server, const QString& token, qint64 call)
        : m_server(server)
        , m_token(token.toUtf8())
        , m_call(call)
        , m_socket(server.baseUrl().toString()) {
        m_socket.setSslConfiguration(server.sslConfiguration());
        QObject::connect(&m_socket, &QWebSocket::textMessageReceived, [this](const QString& text) {
            types.append(QJsonDocument::fromJson(text.toUtf8()).object().value(u"type").toString());
        });
    }

    // The HTTP status of the call room's page for this member.
    int answer() {
        QNetworkAccessManager manager;
        QUrl url = m_server.baseUrl();
        url.setPath(QStringLiteral("/web/call-room.php"));
        url.setQuery(QStringLiteral("native=1&kind=audio&call_id=") + QString::number(m_call));
        QNetworkRequest request(url);
        request.setSslConfiguration(m_server.sslConfiguration());
        request.setRawHeader("Cookie", "auth_token=" + m_token);
        const std::unique_ptr<QNetworkReply> reply(manager.get(request));
        if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 20'000))
            return 0;
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }

    void sit() {
        QUrl url = m_server.baseUrl();
        url.setScheme(QStringLiteral("wss"));
        url.setPath(QStringLiteral("/web/call-signal"));
        url.setQuery(QStringLiteral("call_id=") + QString::number(m_call));
        QNetworkRequest request(url);
        request.setRawHeader("Cookie", "auth_token=" + m_token);
        m_socket.open(request);
    }
    bool isOpen() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    bool closed() {
        return QTest::qWaitFor(
            [this] { return m_socket.state() == QAbstractSocket::UnconnectedState; }, 10'000);
    }
    void send(const QJsonObject& message) {
        m_socket.sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson()));
    }

    // The "type" of every message that arrived, in order.
    QStringList types;

private:
    const DevServer& m_server;
    QByteArray m_token;
    qint64 m_call;
    QWebSocket m_socket;
};

QString stateText(CallWindow& window) {
    return evaluate(window, QStringLiteral("document.getElementById('state').textContent"))
        .toString();
}

// A number the page keeps in a data attribute of its body; 0 while it has none.
qint64 pageFigure(CallWindow& window, const QString& name) {
    return evaluate(window, QStringLiteral("Number(document.body.dataset.%1 || 0)").arg(name))
        .toLongLong();
}

// The bytes of one kind ("audio" or "video") that the page has had from the other side.
qint64 bytesReceived(CallWindow& window, const QString& kind) {
    return evaluate(window,
                    QStringLiteral("Number(document.body.dataset.%1Received || 0)").arg(kind))
        .toLongLong();
}

} // namespace

class TestCallWindowDevServer : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void acceptedCallRunsThroughTheCallRoom();
    void callsCarrySoundAndPicturesBothWays_data();
    void callsCarrySoundAndPicturesBothWays();
    void signOutEndsEveryCall();
    void mediaWaitsForTheAnswer();
    void earlyCandidatesStayBounded();

private:
    void signUp(Callee& callee, const QString& name);

    std::unique_ptr<DevServer> m_server;
};

void TestCallWindowDevServer::initTestCase() {
    settings().setLanguage(QStringLiteral("en"));
    m_server = std::make_unique<DevServer>(QStringLiteral("127.0.0.122"));
    QStringList seeds;
    for (const char* name : {"ann", "cid", "eve", "fay", "gus", "hal", "ivy", "jon", "kim", "lee"})
        seeds << QStringLiteral("--seed")
              << QStringLiteral("%1:%1-pass-1").arg(QLatin1String(name));
    QVERIFY2(m_server->start(seeds), qPrintable(m_server->errorString()));
    qputenv("NERIO_EXTRA_CA_FILE", m_server->authorityFile().toLocal8Bit());
}

void TestCallWindowDevServer::signUp(Callee& callee, const QString& name) {
    const std::optional<QString> failure = finish(
        callee.store->login(name, name + u"-pass-1"_qs, true, QStringLiteral("Test ") + name));
    QVERIFY2(!failure, qPrintable(failure.value_or(QString())));
    QVERIFY(callee.store->user());
}

void TestCallWindowDevServer::acceptedCallRunsThroughTheCallRoom() {
    Callee bea(m_server->baseUrl());
    signUp(bea, QStringLiteral("bea"));
    Caller ann(m_server->baseUrl(), QStringLiteral("ann"));
    const qint64 chat = ann.conversationWith(bea.store->user()->id());
    QVERIFY(chat > 0);

    // Ann's call button: the page asks the window to start the call and shows it ringing.
    CallWindowList annWindows(m_server->baseUrl(), settings());
    annWindows.open(ann.api.token(), chat, QStringLiteral("audio"), QStringLiteral("Test bea"),
                    QString(), 0);
    QCOMPARE(annWindows.windows().size(), 1);
    CallWindow* outgoing = annWindows.windows().first();
    QTRY_VERIFY_WITH_TIMEOUT(outgoing->callID() > 0, 30000);
    const qint64 call = outgoing->callID();
    QTRY_COMPARE_WITH_TIMEOUT(stateText(*outgoing), QStringLiteral("Ringing…"), 20000);
    QCOMPARE(ann.status(call), QStringLiteral("ringing"));

    // Bea's sheet shows the call; Accept opens her window for it.
    RootView view(*bea.store, bea.screens());
    view.resize(900, 700);
    view.show();
    QVERIFY(!finish(bea.store->refreshIncomingCalls()));
    QPointer<IncomingCallSheet> sheet = view.callPresenter().sheet();
    QVERIFY(sheet && sheet->isVisible());
    QCOMPARE(sheet->call().id(), call);
    const QString caller = sheet->call().string(u"caller_display_name");
    QVERIFY(!caller.isEmpty());
    QTest::mouseClick(sheet->acceptButton(), Qt::LeftButton);
    QCOMPARE(bea.windows.windows().size(), 1);
    CallWindow* incoming = bea.windows.windows().first();
    QCOMPARE(incoming->callID(), call);
    QCOMPARE(incoming->conversationID(), chat);
    QCOMPARE(incoming->window()->windowTitle(), caller);

    // Her page has the session (it answers the call) and its script cannot read the cookie.
    QTRY_COMPARE_WITH_TIMEOUT(stateText(*incoming), QStringLiteral("Connected"), 30000);
    QCOMPARE(evaluate(*incoming, QStringLiteral("document.cookie")).toString(), QString());
    QCOMPARE(ann.status(call), QStringLiteral("active"));
    QTRY_COMPARE_WITH_TIMEOUT(stateText(*outgoing), QStringLiteral("Connected"), 20000);
    QVERIFY(saveScreenshots(*incoming->window(), QStringLiteral("call-window")));

    // Ann hangs up with the close button: the call ends on the server and Bea's window closes
    // too.
    outgoing->window()->close();
    QTRY_VERIFY_WITH_TIMEOUT(annWindows.windows().isEmpty(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(ann.status(call), QStringLiteral("ended"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(bea.windows.windows().isEmpty(), 20000);
    QCOMPARE(ann.status(call), QStringLiteral("ended"));
}

void TestCallWindowDevServer::callsCarrySoundAndPicturesBothWays_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("caller");
    QTest::addColumn<QString>("callee");
    QTest::newRow("audio") << QStringLiteral("audio") << QStringLiteral("eve")
                           << QStringLiteral("fay");
    QTest::newRow("video") << QStringLiteral("video") << QStringLiteral("gus")
                           << QStringLiteral("hal");
}

void TestCallWindowDevServer::callsCarrySoundAndPicturesBothWays() {
    QFETCH(QString, kind);
    QFETCH(QString, caller);
    QFETCH(QString, callee);
    Caller from(m_server->baseUrl(), caller);
    Caller to(m_server->baseUrl(), callee);
    QVERIFY(from.id > 0 && to.id > 0);
    const qint64 chat = from.conversationWith(to.id);
    QVERIFY(chat > 0);

    CallWindowList placing(m_server->baseUrl(), settings());
    placing.open(from.api.token(), chat, kind, callee, QString(), 0);
    CallWindow* outgoing = placing.windows().first();
    QTRY_VERIFY_WITH_TIMEOUT(outgoing->callID() > 0, 30000);
    const qint64 call = outgoing->callID();
    CallWindowList answering(m_server->baseUrl(), settings());
    answering.open(to.api.token(), chat, kind, caller, QString(), call);
    CallWindow* incoming = answering.windows().first();

    // Each side hears the other, and for a video call sees it; an audio call sends no picture.
    for (CallWindow* window : {outgoing, incoming}) {
        QTRY_VERIFY_WITH_TIMEOUT(bytesReceived(*window, QStringLiteral("audio")) > 0, 30000);
        if (kind == QLatin1String("video"))
            QTRY_VERIFY_WITH_TIMEOUT(bytesReceived(*window, QStringLiteral("video")) > 0, 30000);
        else
            QCOMPARE(bytesReceived(*window, QStringLiteral("video")), 0);
    }
    // The page's text is in a sans-serif face, as the client's.
    QCOMPARE(evaluate(*incoming, QStringLiteral("getComputedStyle(document.getElementById("
                                                "'hangup')).fontFamily"))
                 .toString(),
             QStringLiteral("sans-serif"));

    // The callee hangs up on the page: both windows close and the call is over.
    evaluate(*incoming, QStringLiteral("document.getElementById('hangup').click()"));
    QTRY_VERIFY_WITH_TIMEOUT(answering.windows().isEmpty(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(placing.windows().isEmpty(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(from.status(call), QStringLiteral("ended"), 10000);
}

void TestCallWindowDevServer::signOutEndsEveryCall() {
    Callee dot(m_server->baseUrl());
    signUp(dot, QStringLiteral("dot"));
    const qint64 dotID = dot.store->user()->id();

    // Ann's call, accepted: its page answers it.
    Caller ann(m_server->baseUrl(), QStringLiteral("ann"));
    const qint64 annChat = ann.conversationWith(dotID);
    QVERIFY(annChat > 0);
    const Outcome<Row> started =
        outcome(ann.api.request(endpoints::callsStart(annChat, endpoints::CallKind::Video)));
    QVERIFY(!started.failed());
    const qint64 accepted = started.value->integer(u"call_id");
    QVERIFY(!finish(dot.store->refreshIncomingCalls()));
    QVERIFY(dot.store->incomingCall());
    dot.store->acceptIncoming(*dot.store->incomingCall());
    QCOMPARE(dot.windows.windows().size(), 1);
    // Ann has no page open: Dot's page waits for her side of the connection.
    QTRY_COMPARE_WITH_TIMEOUT(stateText(*dot.windows.windows().first()),
                              QStringLiteral("Connecting…"), 30000);

    // Dot's own call to Cid, still ringing.
    Caller cid(m_server->baseUrl(), QStringLiteral("cid"));
    const qint64 cidChat = cid.conversationWith(dotID);
    QVERIFY(cidChat > 0);
    dot.windows.open(dot.store->sessionToken(), cidChat, QStringLiteral("video"),
                     QStringLiteral("Cid"), QString(), 0);
    QCOMPARE(dot.windows.windows().size(), 2);
    CallWindow* placed = dot.windows.windows().last();
    QTRY_VERIFY_WITH_TIMEOUT(placed->callID() > 0, 30000);
    const qint64 ringing = placed->callID();
    QCOMPARE(cid.status(ringing), QStringLiteral("ringing"));

    // Sign-out: both calls are over on the server by the time it is done, then both windows go.
    QVERIFY(!finish(dot.store->logout()));
    QVERIFY(!dot.store->user());
    QCOMPARE(ann.status(accepted), QStringLiteral("ended"));
    QCOMPARE(cid.status(ringing), QStringLiteral("missed"));
    QTRY_VERIFY_WITH_TIMEOUT(dot.windows.windows().isEmpty(), 10000);
}

void TestCallWindowDevServer::mediaWaitsForTheAnswer() {
    Caller ivy(m_server->baseUrl(), QStringLiteral("ivy"));
    Caller jon(m_server->baseUrl(), QStringLiteral("jon"));
    const qint64 chat = ivy.conversationWith(jon.id);
    QVERIFY(chat > 0);
    CallWindowList placing(m_server->baseUrl(), settings());
    placing.open(ivy.api.token(), chat, QStringLiteral("video"), QStringLiteral("jon"), QString(),
                 0);
    CallWindow* outgoing = placing.windows().first();
    // Every time the page asks for the camera or the microphone.
    QSignalSpy captures(outgoing->view()->page(), &QWebEnginePage::featurePermissionRequested);
    QTRY_VERIFY_WITH_TIMEOUT(outgoing->callID() > 0, 30000);
    const qint64 call = outgoing->callID();
    QTRY_COMPARE_WITH_TIMEOUT(stateText(*outgoing), QStringLiteral("Ringing…"), 20000);

    // Jon's socket before he answers: refused, and nothing of the call reaches him.
    SignalSeat early(*m_server, jon.api.token(), call);
    early.sit();
    QVERIFY(early.closed());
    QVERIFY(early.types.isEmpty());
    // The ringing page has asked for neither camera nor microphone and received nothing.
    QVERIFY(!QTest::qWaitFor([&] { return captures.count() > 0; }, 5000));
    QCOMPARE(evaluate(*outgoing, QStringLiteral("document.getElementById('local').srcObject "
                                                "=== null"))
                 .toBool(),
             true);
    QCOMPARE(bytesReceived(*outgoing, QStringLiteral("audio")), 0);
    QCOMPARE(ivy.status(call), QStringLiteral("ringing"));

    // Jon accepts: now both sides send, and Ivy's page says so once it is connected.
    CallWindowList answering(m_server->baseUrl(), settings());
    answering.open(jon.api.token(), chat, QStringLiteral("video"), QStringLiteral("ivy"), QString(),
                   call);
    CallWindow* incoming = answering.windows().first();
    for (CallWindow* window : {outgoing, incoming}) {
        QTRY_VERIFY_WITH_TIMEOUT(bytesReceived(*window, QStringLiteral("audio")) > 0, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(bytesReceived(*window, QStringLiteral("video")) > 0, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(stateText(*window), QStringLiteral("Connected"), 20000);
    }
    QCOMPARE(evaluate(*outgoing, QStringLiteral("document.getElementById('local').srcObject "
                                                "!== null"))
                 .toBool(),
             true);
    outgoing->requestClose();
    QTRY_VERIFY_WITH_TIMEOUT(answering.windows().isEmpty(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(placing.windows().isEmpty(), 20000);
}

void TestCallWindowDevServer::earlyCandidatesStayBounded() {
    Caller kim(m_server->baseUrl(), QStringLiteral("kim"));
    Caller lee(m_server->baseUrl(), QStringLiteral("lee"));
    const qint64 chat = kim.conversationWith(lee.id);
    QVERIFY(chat > 0);
    CallWindowList placing(m_server->baseUrl(), settings());
    placing.open(kim.api.token(), chat, QStringLiteral("audio"), QStringLiteral("lee"), QString(),
                 0);
    CallWindow* outgoing = placing.windows().first();
    QTRY_VERIFY_WITH_TIMEOUT(outgoing->callID() > 0, 30000);
    const qint64 call = outgoing->callID();

    // Lee answers from a client of his own; Kim's page offers, and Lee never answers the offer
    // but sends candidate after candidate, as many as his seat may at once.
    SignalSeat seat(*m_server, lee.api.token(), call);
    QCOMPARE(seat.answer(), 200);
    seat.sit();
    QTRY_VERIFY_WITH_TIMEOUT(seat.types.contains(QStringLiteral("offer")), 30000);
    constexpr int flood = 40;
    for (int i = 0; i < flood; ++i) {
        seat.send({{QStringLiteral("type"), QStringLiteral("candidate")},
                   {QStringLiteral("candidate"),
                    QJsonObject{{QStringLiteral("candidate"), QString(1000, QLatin1Char('c'))},
                                {QStringLiteral("sdpMid"), QStringLiteral("0")}}}});
    }
    QTRY_COMPARE_WITH_TIMEOUT(pageFigure(*outgoing, QStringLiteral("candidatesArrived")), flood,
                              30000);
    QCOMPARE(pageFigure(*outgoing, QStringLiteral("waitingCandidates")), 16);
    // The call goes on, and the page does not call it connected while it is not, however
    // often it looks at the call's status (every two seconds).
    QVERIFY(seat.isOpen());
    QVERIFY(!QTest::qWaitFor([&] { return stateText(*outgoing) != QStringLiteral("Connecting…"); },
                             5000));
    QCOMPARE(placing.windows().size(), 1);
    outgoing->requestClose();
    QTRY_VERIFY_WITH_TIMEOUT(placing.windows().isEmpty(), 20000);
}

int main(int argc, char** argv) {
    TestCallWindowDevServer tests;
    return runWebTests(argc, argv, tests);
}

#include "test_call_window_devserver.moc"
