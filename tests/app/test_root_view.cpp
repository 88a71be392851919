// The root switch, the error alert and the incoming-call sheet, against the development
// server over real TLS.

#include "app/error_alert.h"
#include "app/incoming_call_sheet.h"
#include "app/login_view.h"
#include "app/root_view.h"
#include "controls/avatar.h"
#include "controls/held_key.h"
#include "controls/prominent_button.h"
#include "conversation/draft_edit.h"
#include "services/api.h"
#include "services/endpoints.h"
#include "shell_harness.h"
#include "tests/support/dev_server.h"
#include "tests/support/screenshots.h"
#include "tests/support/task_outcome.h"
#include "workspace/navigation_rail.h"
#include "workspace/workspace_view.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace nerio;
using namespace nerio::test;

Q_DECLARE_METATYPE(nerio::RootView::Page)

namespace {

// The pages a root view showed, in order, starting with the one it was built with.
struct PageLog {
    explicit PageLog(RootView& view) {
        pages.append(view.page());
        QObject::connect(&view, &RootView::pageChanged,
                         [this](RootView::Page page) { pages.append(page); });
    }
    QList<RootView::Page> pages;
};

QCoro::Task<bool> completed(QCoro::Task<> task) {
    co_await std::move(task);
    co_return true;
}

// How a task without a value ended.
Outcome<bool> run(QCoro::Task<> task) {
    return outcome(completed(std::move(task)));
}

QLabel* alertMessage(QMessageBox& box) {
    return box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
}

// Keys as the desktop delivers them: to the window that has the keyboard, through Qt's
// window system path (where a window blocked by a modal one drops them).
void typeAtTheDesktop(const QString& text) {
    for (const QChar c : text) {
        QWindow* window = QGuiApplication::focusWindow();
        QVERIFY(window);
        QTest::keyClick(window, c.toLatin1());
    }
}

void keyAtTheDesktop(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWindow* window = QGuiApplication::focusWindow();
    QVERIFY(window);
    QTest::keyClick(window, key, modifiers);
}

// How much of the accent colour a button shows beyond its look without the focus.
int ringPixels(QPushButton& button, const QImage& unfocused) {
    return accentPixelsAdded(unfocused, button.grab().toImage(),
                             button.palette().color(QPalette::Active, QPalette::Highlight));
}

} // namespace

class TestRootView : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void registrationThenRestoreShowsNoSignIn();
    void noStoredSessionShowsSignIn();
    void alertIsReplacedAndCleared();
    void callSheetButtons();
    void callSheetLeavesTheKeysToTheTyping();
    void callSheetNamesTheCallerAsTheList_data();
    void callSheetNamesTheCallerAsTheList();

private:
    // Signs the store in as a new account through the sign-in screen of `view`.
    void registerThroughScreen(RootView& view, Store& store, const QString& username);
    // Rings the store's user from the seeded caller; returns the call's id.
    qint64 ring(qint64 callee);

    std::unique_ptr<DevServer> m_server;
};

void TestRootView::initTestCase() {
    testSettings().setLanguage(QStringLiteral("en"));
    m_server = std::make_unique<DevServer>(QStringLiteral("127.0.0.80"));
    QVERIFY2(m_server->start({QStringLiteral("--seed"), QStringLiteral("caller:caller-pass-1")}),
             qPrintable(m_server->errorString()));
    qputenv("NERIO_EXTRA_CA_FILE", m_server->authorityFile().toLocal8Bit());
}

void TestRootView::registerThroughScreen(RootView& view, Store& store, const QString& username) {
    QTRY_COMPARE(view.page(), RootView::Page::SignIn);
    auto* login = qobject_cast<LoginView*>(view.screen());
    QVERIFY(login);
    login->setRegistering(true);
    QTest::keyClicks(login->displayNameField(), QStringLiteral("Test ") + username);
    QTest::keyClicks(login->usernameField(), username);
    QTest::keyClicks(login->passwordField(), QStringLiteral("password-123"));
    QTest::keyClicks(login->confirmationField(), QStringLiteral("password-123"));
    QVERIFY(login->submitButton()->isEnabled());
    QTest::mouseClick(login->submitButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(store.user() || store.error(), 30000);
    QVERIFY2(!store.error(), qPrintable(store.error().value_or(QString())));
    QCOMPARE(view.page(), RootView::Page::Workspace);
}

qint64 TestRootView::ring(qint64 callee) {
    API caller(m_server->baseUrl());
    const Outcome<Row> login = outcome(caller.request(
        endpoints::login(QStringLiteral("caller"), QStringLiteral("caller-pass-1"))));
    if (login.failed())
        return 0;
    caller.setToken(login.value->string(u"token"));
    const Outcome<Row> conversation = outcome(caller.request(
        endpoints::conversationsCreate(endpoints::ConversationType::Direct, {}, {callee})));
    if (conversation.failed())
        return 0;
    const qint64 conversationId =
        Row(conversation.value->value().value(QStringLiteral("conversation")).toObject()).id();
    const Outcome<Row> call = outcome(caller.request(endpoints::callsStart(
        conversationId ? conversationId : conversation.value->integer(u"conversation_id"),
        endpoints::CallKind::Audio)));
    if (call.failed())
        return 0;
    const Row callRow(call.value->value().value(QStringLiteral("call")).toObject());
    return callRow.id() ? callRow.id() : call.value->integer(u"call_id");
}

void TestRootView::registrationThenRestoreShowsNoSignIn() {
    ShellHarness harness(m_server->baseUrl());
    {
        RootView view(*harness.store, harness.screens());
        view.resize(1280, 820);
        view.show();
        PageLog log(view);
        QCOMPARE(view.page(), RootView::Page::Blank);
        QVERIFY(saveScreenshots(view, QStringLiteral("root-blank")));
        QVERIFY(!run(harness.store->restore()).failed());
        registerThroughScreen(view, *harness.store, QStringLiteral("erin"));
        QCOMPARE(log.pages, (QList<RootView::Page>{RootView::Page::Blank, RootView::Page::SignIn,
                                                   RootView::Page::Workspace}));
        auto* workspace = qobject_cast<WorkspaceView*>(view.screen());
        QVERIFY(workspace);
        QCOMPARE(workspace->rail()->accountAvatar()->name(), QStringLiteral("Test erin"));
        QVERIFY(saveScreenshots(view, QStringLiteral("root-workspace")));
    }

    // The next launch restores the session: blank, then straight to the workspace.
    harness.relaunch();
    RootView view(*harness.store, harness.screens());
    view.show();
    PageLog log(view);
    QVERIFY(!run(harness.store->restore()).failed());
    QVERIFY2(!harness.store->error(), qPrintable(harness.store->error().value_or(QString())));
    QCOMPARE(log.pages, (QList<RootView::Page>{RootView::Page::Blank, RootView::Page::Workspace}));

    // Signing out shows a fresh sign-in screen.
    QVERIFY(qobject_cast<WorkspaceView*>(view.screen()));
    harness.store->perform([store = harness.store.get()] { return store->logout(); });
    QTRY_COMPARE_WITH_TIMEOUT(view.page(), RootView::Page::SignIn, 20000);
    auto* login = qobject_cast<LoginView*>(view.screen());
    QVERIFY(login);
    QCOMPARE(login->usernameField()->text(), QString());
    QVERIFY(!login->form().registering);
}

void TestRootView::noStoredSessionShowsSignIn() {
    ShellHarness harness(m_server->baseUrl());
    RootView view(*harness.store, harness.screens());
    PageLog log(view);
    QVERIFY(!run(harness.store->restore()).failed());
    QCOMPARE(log.pages, (QList<RootView::Page>{RootView::Page::Blank, RootView::Page::SignIn}));
}

void TestRootView::alertIsReplacedAndCleared() {
    ShellHarness harness(m_server->baseUrl());
    RootView view(*harness.store, harness.screens());
    view.resize(800, 600);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QVERIFY(!view.errorAlert().box());

    // Texts from the server are shown as they are, never as markup.
    harness.store->setError(QStringLiteral("<b>First</b> failure"));
    QMessageBox* box = view.errorAlert().box();
    QVERIFY(box);
    QVERIFY(box->isVisible());
    QCOMPARE(box->text(), QStringLiteral("Unable to complete request"));
    QCOMPARE(box->informativeText(), QStringLiteral("<b>First</b> failure"));
    QCOMPARE(alertMessage(*box)->textFormat(), Qt::PlainText);
    QCOMPARE(box->windowModality(), Qt::WindowModal);
    QVERIFY(saveScreenshots(*box, QStringLiteral("root-alert")));

    // A new error replaces the text in the same alert.
    harness.store->setError(QStringLiteral("Second failure"));
    QCOMPARE(view.errorAlert().box(), box);
    QCOMPARE(box->informativeText(), QStringLiteral("Second failure"));

    // OK clears the error, and the alert does not come back for it.
    QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    QVERIFY(!harness.store->error());
    QVERIFY(!view.errorAlert().box());
    QTest::qWait(0);
    QVERIFY(!view.errorAlert().box());

    // Escape dismisses it the same way.
    harness.store->setError(QString());
    box = view.errorAlert().box();
    QVERIFY(box && box->isVisible());
    QCOMPARE(box->informativeText(), QString());
    QTest::keyClick(box, Qt::Key_Escape);
    QVERIFY(!harness.store->error());
    QVERIFY(!view.errorAlert().box());

    // Cleared elsewhere: the alert closes without touching the store again.
    harness.store->setError(QStringLiteral("Third failure"));
    QPointer<QMessageBox> third = view.errorAlert().box();
    QVERIFY(third);
    int changes = 0;
    connect(harness.store.get(), &Store::errorChanged, this, [&changes] { ++changes; });
    harness.store->setError(std::nullopt);
    QCOMPARE(changes, 1);
    QVERIFY(!view.errorAlert().box());
    QTRY_VERIFY(!third);
}

void TestRootView::callSheetButtons() {
    ShellHarness harness(m_server->baseUrl());
    RootView view(*harness.store, harness.screens());
    view.resize(900, 700);
    view.show();
    QVERIFY(!run(harness.store->restore()).failed());
    registerThroughScreen(view, *harness.store, QStringLiteral("frank"));
    const qint64 me = harness.store->user()->id();
    const IncomingCallPresenter& calls = view.callPresenter();

    // A ringing call shows the sheet with the caller's name.
    const qint64 first = ring(me);
    QVERIFY(first > 0);
    QVERIFY(!run(harness.store->refreshIncomingCalls()).failed());
    QVERIFY(harness.store->incomingCall());
    QPointer<IncomingCallSheet> sheet = calls.sheet();
    QVERIFY(sheet && sheet->isVisible());
    QCOMPARE(sheet->call().id(), first);
    QCOMPARE(sheet->callerLabel()->textFormat(), Qt::PlainText);
    QCOMPARE(sheet->callerLabel()->text(),
             harness.store->incomingCall()->string(u"caller_display_name"));
    QVERIFY(!sheet->callerLabel()->text().isEmpty());
    QVERIFY(saveScreenshots(*sheet, QStringLiteral("root-call-sheet")));

    // Declining while the server refuses: the alert shows and the sheet stays for another try.
    QVERIFY(m_server->setFault(QStringLiteral("calls"), 503));
    QTest::mouseClick(sheet->declineButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(harness.store->error(), 20000);
    QVERIFY(view.errorAlert().box());
    QVERIFY(sheet && sheet->isVisible());
    QVERIFY(harness.store->incomingCall());
    QTest::mouseClick(view.errorAlert().box()->button(QMessageBox::Ok), Qt::LeftButton);
    QVERIFY(m_server->clearFaults());

    // Declining successfully lets the call go and closes the sheet.
    QTest::mouseClick(sheet->declineButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!harness.store->incomingCall(), 20000);
    QVERIFY(!calls.sheet());
    QTRY_VERIFY(!sheet);
    QVERIFY(!harness.store->error());

    // Dismissing the sheet otherwise clears the call locally; it is not offered again.
    const qint64 second = ring(me);
    QVERIFY(second > 0 && second != first);
    QVERIFY(!run(harness.store->refreshIncomingCalls()).failed());
    sheet = calls.sheet();
    QVERIFY(sheet);
    QCOMPARE(sheet->call().id(), second);
    QTest::keyClick(sheet, Qt::Key_Escape);
    QVERIFY(!harness.store->incomingCall());
    QVERIFY(!calls.sheet());
    QVERIFY(!run(harness.store->refreshIncomingCalls()).failed());
    QVERIFY(!harness.store->incomingCall());

    // Accepting opens the call's window with the session and the call as the server sent it.
    const qint64 third = ring(me);
    QVERIFY(third > 0);
    QVERIFY(!run(harness.store->refreshIncomingCalls()).failed());
    sheet = calls.sheet();
    QVERIFY(sheet);
    QCOMPARE(sheet->call().id(), third);
    const Row ringing = sheet->call();
    QTest::mouseClick(sheet->acceptButton(), Qt::LeftButton);
    QVERIFY(!harness.store->incomingCall());
    QVERIFY(!calls.sheet());
    QCOMPARE(
        harness.callWindows.opened(),
        (QList<RecordingCallWindows::Opened>{
            {harness.store->sessionToken(), ringing.integer(u"conversation_id"),
             ringing.string(u"kind"), ringing.string(u"caller_display_name"), QString(), third}}));
    QVERIFY(!harness.store->error());
    QVERIFY(!view.errorAlert().box());
}

void TestRootView::callSheetLeavesTheKeysToTheTyping() {
    ShellHarness harness(m_server->baseUrl());
    RootView view(*harness.store, harness.screens());
    view.resize(900, 700);
    view.show();
    QVERIFY(QTest::qWaitForWindowActive(&view));
    QVERIFY(!run(harness.store->restore()).failed());
    registerThroughScreen(view, *harness.store, QStringLiteral("grace"));
    Store& store = *harness.store;
    const qint64 me = store.user()->id();
    const IncomingCallPresenter& calls = view.callPresenter();

    // The caller's conversation open, the person types in its composer.
    const qint64 first = ring(me);
    QVERIFY(first > 0);
    QVERIFY(!run(store.refreshConversations()).failed());
    QVERIFY(!store.conversations().isEmpty());
    QVERIFY(store.choose(store.conversations().first().id()));
    DraftEdit* draft = nullptr;
    QTRY_VERIFY((draft = view.findChild<DraftEdit*>()) && draft->isVisible());
    draft->setFocus(Qt::MouseFocusReason);
    QTRY_VERIFY(draft->hasFocus());
    typeAtTheDesktop(QStringLiteral("Hel"));

    // The call comes mid-word. Offscreen Qt activates every window it shows, where an X11
    // desktop leaves the keys with the window they were in when one is shown without
    // activating: offscreen the test does what the desktop would.
    QVERIFY(!run(store.refreshIncomingCalls()).failed());
    QPointer<IncomingCallSheet> sheet = calls.sheet();
    QVERIFY(sheet && sheet->isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(sheet));
    QTest::qWait(0);
    const auto asTheDesktopShowsIt = [&] {
        if (QGuiApplication::platformName() == u"offscreen" &&
            sheet->testAttribute(Qt::WA_ShowWithoutActivating)) {
            view.activateWindow();
            QTRY_VERIFY(view.isActiveWindow());
        }
    };
    asTheDesktopShowsIt();
    QVERIFY(view.isActiveWindow());
    // What follows lands in the draft; the space that declined the call once is a space.
    typeAtTheDesktop(QStringLiteral("lo there"));
    QCOMPARE(store.draft(), QStringLiteral("Hello there"));
    QVERIFY(draft->hasFocus());
    QVERIFY(sheet && sheet->isVisible());
    QVERIFY(store.incomingCall() && store.incomingCall()->id() == first);

    // Activated without the person turning to it (a desktop that ignores the wish, or a click
    // beside the buttons), the sheet holds the keys on nothing that answers them.
    const QImage declineLook = sheet->declineButton()->grab().toImage();
    const QImage acceptLook = sheet->acceptButton()->grab().toImage();
    sheet->activateWindow();
    QTRY_VERIFY(sheet->isActiveWindow());
    QSignalSpy declined(sheet->declineButton(), &QAbstractButton::clicked);
    QSignalSpy accepted(sheet->acceptButton(), &QAbstractButton::clicked);
    for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter, Qt::Key_A})
        keyAtTheDesktop(key);
    QCOMPARE(declined.count(), 0);
    QCOMPARE(accepted.count(), 0);
    QCOMPARE(QApplication::focusWidget(), sheet.data());
    QVERIFY(sheet && sheet->isVisible());
    QVERIFY(store.incomingCall() && store.incomingCall()->id() == first);
    QVERIFY(!store.error());
    QCOMPARE(store.draft(), QStringLiteral("Hello there"));

    // Tab goes to Decline, Backtab to Accept call, each with the ring.
    keyAtTheDesktop(Qt::Key_Tab);
    QTRY_VERIFY(sheet->declineButton()->hasFocus());
    QVERIFY2(ringPixels(*sheet->declineButton(), declineLook) > 20,
             qPrintable(QString::number(ringPixels(*sheet->declineButton(), declineLook))));
    QVERIFY(saveScreenshots(*sheet, QStringLiteral("root-call-sheet-ring")));
    keyAtTheDesktop(Qt::Key_Backtab, Qt::ShiftModifier);
    QTRY_VERIFY(sheet->acceptButton()->hasFocus());
    QVERIFY(ringPixels(*sheet->acceptButton(), acceptLook) > 20);
    QCOMPARE(ringPixels(*sheet->declineButton(), declineLook), 0);
    // Return on the focused button does what a click does: Decline declines.
    keyAtTheDesktop(Qt::Key_Tab);
    QTRY_VERIFY(sheet->declineButton()->hasFocus());
    keyAtTheDesktop(Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(!store.incomingCall(), 20000);
    QTRY_VERIFY(!sheet);
    QVERIFY(!store.error());

    // From the window, F6 turns to the sheet: Accept call takes the keys with its ring, and
    // Space accepts.
    view.activateWindow();
    QTRY_VERIFY(view.isActiveWindow());
    draft->setFocus(Qt::MouseFocusReason);
    QTRY_VERIFY(draft->hasFocus());
    const qint64 second = ring(me);
    QVERIFY(second > 0);
    QVERIFY(!run(store.refreshIncomingCalls()).failed());
    sheet = calls.sheet();
    QVERIFY(sheet);
    QVERIFY(QTest::qWaitForWindowExposed(sheet));
    QTest::qWait(0);
    asTheDesktopShowsIt();
    QVERIFY(view.isActiveWindow());
    const QImage unringed = sheet->acceptButton()->grab().toImage();
    keyAtTheDesktop(Qt::Key_F6);
    QTRY_VERIFY(sheet->acceptButton()->hasFocus());
    QVERIFY(ringPixels(*sheet->acceptButton(), unringed) > 20);
    QVERIFY(store.incomingCall() && store.incomingCall()->id() == second);
    keyAtTheDesktop(Qt::Key_Space);
    // Space clicks once the key is really up: no press of it follows within the grace.
    QVERIFY(store.incomingCall());
    harness.clock.advance(HeldKey::grace);
    QTRY_VERIFY(!store.incomingCall());
    QCOMPARE(harness.callWindows.opened().size(), 1);
    QCOMPARE(harness.callWindows.opened().first().callID, second);
}

void TestRootView::callSheetNamesTheCallerAsTheList_data() {
    QTest::addColumn<QString>("callee");
    QTest::addColumn<QString>("displayName");
    QTest::addColumn<QString>("group"); // the title of a group with both, if any
    QTest::addColumn<QString>("shown");
    QTest::newRow("zero-width space") << u"gia"_qs << u"b\u200Bob"_qs << QString() << u"bob"_qs;
    QTest::newRow("right-to-left override")
        << u"hugo"_qs << u"\u202EboB"_qs << QString() << u"boB"_qs;
    QTest::newRow("name another conversation shows")
        << u"ivo"_qs << u"Cal"_qs << u"Cal"_qs << u"\u2068Cal\u2069 \u2066@caller\u2069"_qs;
    QTest::newRow("name that reads like another conversation's")
        << u"ivy"_qs << u"\u0421al"_qs << u"Cal"_qs
        << u"\u2068\u0421al\u2069 \u2066@caller\u2069"_qs;
}

void TestRootView::callSheetNamesTheCallerAsTheList() {
    QFETCH(QString, callee);
    QFETCH(QString, displayName);
    QFETCH(QString, group);
    QFETCH(QString, shown);
    ShellHarness harness(m_server->baseUrl());
    RootView view(*harness.store, harness.screens());
    view.show();
    QVERIFY(
        !run(harness.store->login(callee, QStringLiteral("password-123"), true, callee)).failed());
    QVERIFY(harness.store->user());
    const qint64 myId = harness.store->user()->id();

    API caller(m_server->baseUrl());
    const Outcome<Row> login = outcome(caller.request(
        endpoints::login(QStringLiteral("caller"), QStringLiteral("caller-pass-1"))));
    QVERIFY(!login.failed());
    caller.setToken(login.value->string(u"token"));
    QVERIFY(!outcome(caller.request(endpoints::profileUpdate(displayName, QStringLiteral("caller"),
                                                             QString())))
                 .failed());
    if (!group.isEmpty()) {
        QVERIFY(!outcome(caller.request(endpoints::conversationsCreate(
                             endpoints::ConversationType::Group, group, {myId})))
                     .failed());
    }
    const qint64 call = ring(myId);
    QVERIFY(call > 0);
    QVERIFY(!run(harness.store->refreshConversations()).failed());
    QVERIFY(!run(harness.store->refreshIncomingCalls()).failed());
    QPointer<IncomingCallSheet> sheet = view.callPresenter().sheet();
    QVERIFY(sheet);
    QCOMPARE(sheet->callerLabel()->text(), shown);
    // The ringing call itself still carries the name as the server sent it.
    QCOMPARE(sheet->call().string(u"caller_display_name"), displayName);
    // The call's window is titled as the sheet names the caller.
    QTest::mouseClick(sheet->acceptButton(), Qt::LeftButton);
    QCOMPARE(harness.callWindows.opened().size(), 1);
    QCOMPARE(harness.callWindows.opened().first().peerName, shown);
    // The caller holds only a few live calls at once.
    QVERIFY(!outcome(caller.request(endpoints::callsEnd(call))).failed());
}

QTEST_MAIN(TestRootView)
#include "test_root_view.moc"
