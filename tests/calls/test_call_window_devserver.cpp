// Calls end to end on the development server: one account calls another, the callee accepts
// through the incoming-call sheet, both call-room pages follow the call through the bridge,
// the two pages send each other sound (and pictures) with the engine's fake devices, hanging
// up on one side closes the other window, and closing a window or signing out ends the calls
// on the server.

#include "call_window_test_support.h"

#include "app/incoming_call_sheet.h"
#include "app/root_view.h"
#include "controls/screen_dependencies.h"
#include "calls/call_window.h"
#include "calls/call_window_list.h"
#include "platform/memory_keychain.h"
#include "services/api.h"
#include "services/app_settings.h"
#include "services/endpoints.h"
#include "store/store.h"
#include "tests/support/screenshots.h"
#include "tests/store/store_harness.h"
#include "tests/support/dev_server.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_desktop.h"
#include "tests/support/fake_media.h"
#include "tests/support/fake_notifier.h"
#include "tests/support/fake_position.h"
#include "tests/support/task_outcome.h"

#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>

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

// A seeded account that places calls through the API.
struct Caller {
    Caller(const QUrl& base, const QString& name)
        : api(base) {
        const Outcome<Row> login =
            outcome(api.request(endpoints::login(name, name + u"-pass-1"_qs)));
        if (!login.failed()) {
            api.setToken(login.value->string(u"token"));
            id = Row(login.value->value().value(QStringLiteral("user")).toObject()).id();
        }
    }

    // A direct conversation with `user`; 0 when refused.
    qint64 conversationWith(qint64 user) {
        const Outcome<Row> created = outcome(api.request(
            endpoints::conversationsCreate(endpoints::ConversationType::Direct, {}, {user})));
        return created.failed() ? 0 : created.value->integer(u"conversation_id");
    }

    // The call's status in this account's call history; empty when it is not listed.
    QString status(qint64 call) {
        const Outcome<Row> history = outcome(api.request(endpoints::callsHistory()));
        if (history.failed())
            return QStringLiteral("history failed");
        for (const Row& row : history.value->rows(u"calls")) {
            if (row.id() == call)
                return row.string(u"status");
        }
        return {};
    }

    API api;
    qint64 id = 0;
};

QString stateText(CallWindow& window) {
    return evaluate(window, QStringLiteral("document.getElementById('state').textContent"))
        .toString();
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

private:
    void signUp(Callee& callee, const QString& name);

    std::unique_ptr<DevServer> m_server;
};

void TestCallWindowDevServer::initTestCase() {
    settings().setLanguage(QStringLiteral("en"));
    m_server = std::make_unique<DevServer>(QStringLiteral("127.0.0.122"));
    QStringList seeds;
    for (const char* name : {"ann", "cid", "eve", "fay", "gus", "hal"})
        seeds << QStringLiteral("--seed") << QStringLiteral("%1:%1-pass-1").arg(QLatin1String(name));
    QVERIFY2(m_server->start(seeds),
             qPrintable(m_server->errorString()));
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
    QTRY_COMPARE_WITH_TIMEOUT(stateText(*dot.windows.windows().first()),
                              QStringLiteral("Connected"), 30000);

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

int main(int argc, char** argv) {
    TestCallWindowDevServer tests;
    return runWebTests(argc, argv, tests);
}

#include "test_call_window_devserver.moc"
