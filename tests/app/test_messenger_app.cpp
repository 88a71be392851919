// The application around its window: size limits, the New conversation command, the launch
// task, the display settings applied live and the contact links that arrive.

#include "controls/appearance.h"
#include "app/desktop_session.h"
#include "app/display_settings.h"
#include "app/error_alert.h"
#include "app/first_frame.h"
#include "app/login_view.h"
#include "app/main_window.h"
#include "app/messenger_app.h"
#include "app/root_view.h"
#include "controls/screen_fit.h"
#include "tests/support/screenshots.h"
#include "services/localization.h"
#include "shell_harness.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSessionManager>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

using namespace nerio;
using namespace nerio::test;
using namespace std::chrono_literals;

namespace {

// Notes the first paint of the widget it watches as "frame".
struct PaintNote : QObject {
    QStringList* moments;
    explicit PaintNote(QStringList* list)
        : moments(list) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && !moments->contains(u"frame"_qs))
            moments->append(u"frame"_qs);
        return false;
    }
};

// A window shown while this holds stays unexposed, as a window is between its show and the
// desktop's answer (offscreen, a shown window is exposed as soon as the event loop turns,
// ahead of work queued meanwhile). expose() gives the desktop's answer.
void keepUnexposed(QWidget& window) {
    window.setAttribute(Qt::WA_DontShowOnScreen);
}

void expose(QWidget& window) {
    window.hide();
    window.setAttribute(Qt::WA_DontShowOnScreen, false);
    window.show();
}

} // namespace

class TestMessengerApp : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { testSettings(); }
    void init() {
        testSettings().setLanguage(QStringLiteral("en"));
        testSettings().setAppearance(QStringLiteral("light"));
    }

    void windowAndLaunch();
    void firstWindowFitsTheScreen_data();
    void firstWindowFitsTheScreen();
    void firstWindowOnA1280By800Screen();
    void firstFrameComesFirst();
    void afterFirstFrameWaitsForTheExposure();
    void afterFirstFrameOfHiddenOrGoneWindows();
    void newConversationShowsContacts();
    void newConversationActsInTheMainWindowOnly();
    void quittingEndsTheCallsFirst();
    void theDesktopSession_data();
    void theDesktopSession();
    void layoutDirection_data();
    void layoutDirection();
    void languageAndAppearanceApplyLive();
    void linksGoToTheStore();

private:
    // Nothing listens there: the launch finds no stored session without asking anyway.
    static QUrl nowhere() { return QUrl(QStringLiteral("https://127.0.0.82:9")); }
};

void TestMessengerApp::windowAndLaunch() {
    ShellHarness harness(nowhere());
    MessengerApp app(*harness.store, testSettings(), harness.screens());
    MainWindow& window = app.window();
    QCOMPARE(window.objectName(), QStringLiteral("main"));
    QCOMPARE(window.windowTitle(), QStringLiteral("Nerio Messenger"));
    QCOMPARE(window.rootView()->page(), RootView::Page::Blank);

    app.start();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // 1280 × 820 where the screen has room, else as much of it as the screen has.
    const QRect area = availableScreenArea(&window);
    QCOMPARE(window.size(), MainWindow::firstSize(area.size(), windowFrame(window).margins));
    QVERIFY(area.contains(window.geometry().marginsAdded(windowFrame(window).margins)));
    // The launch task restores once; without a stored session the sign-in screen follows.
    QTRY_COMPARE(window.rootView()->page(), RootView::Page::SignIn);
    QVERIFY(!harness.store->restoring());
    QVERIFY(!harness.store->error());

    // Never smaller than 360 × 480 of content.
    window.resize(100, 100);
    QTRY_VERIFY(window.rootView()->width() >= 360);
    QVERIFY(window.rootView()->height() >= 480);
    QVERIFY(saveScreenshots(window, QStringLiteral("window-smallest")));
}

void TestMessengerApp::firstWindowFitsTheScreen_data() {
    QTest::addColumn<QSize>("area");
    QTest::addColumn<QMargins>("frame");
    QTest::addColumn<QSize>("expected");
    QTest::newRow("room to spare")
        << QSize(1920, 1080) << QMargins(1, 30, 1, 1) << QSize(1280, 820);
    QTest::newRow("exactly room") << QSize(1282, 851) << QMargins(1, 30, 1, 1) << QSize(1280, 820);
    QTest::newRow("1280 x 800 with a title bar")
        << QSize(1280, 800) << QMargins(0, 37, 0, 0) << QSize(1280, 763);
    QTest::newRow("1280 x 800, frame not known yet")
        << QSize(1280, 800) << QMargins() << QSize(1280, 800);
    QTest::newRow("narrow and low") << QSize(1024, 600) << QMargins(2, 2, 2, 2) << QSize(1020, 596);
    QTest::newRow("below the least size")
        << QSize(300, 400) << QMargins(0, 30, 0, 0) << QSize(360, 480);
}

void TestMessengerApp::firstWindowFitsTheScreen() {
    QFETCH(QSize, area);
    QFETCH(QMargins, frame);
    QFETCH(QSize, expected);
    QCOMPARE(MainWindow::firstSize(area, frame), expected);
}

void TestMessengerApp::firstWindowOnA1280By800Screen() {
    // A screen of 1280 × 800 whose desktop panel takes the top 32: the whole window, frame
    // included, stands within what is left, composer and all.
    ShellHarness harness(nowhere());
    MainWindow window(*harness.store, harness.screens());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QRect area(0, 32, 1280, 768);
    window.fitInto(area);
    // The frame the desktop puts around it, or, with no desktop to frame it, the one expected.
    const QMargins frame = windowFrame(window).margins;
    const QRect framed = window.geometry().marginsAdded(frame);
    QVERIFY2(area.contains(framed), qPrintable(u"%1,%2 %3x%4"_qs.arg(framed.x())
                                                   .arg(framed.y())
                                                   .arg(framed.width())
                                                   .arg(framed.height())));
    QCOMPARE(framed.height(), 768);
    QCOMPARE(window.size(),
             QSize(1280 - frame.left() - frame.right(), 768 - frame.top() - frame.bottom()));
}

void TestMessengerApp::firstFrameComesFirst() {
    ShellHarness harness(nowhere());
    MessengerApp app(*harness.store, testSettings(), harness.screens());
    MainWindow& window = app.window();
    QStringList moments;
    connect(harness.store.get(), &Store::busyChanged, &window, [&] {
        if (harness.store->busy())
            moments.append(u"restore"_qs);
    });

    // Shown, but not exposed yet: neither the restore nor the menu bar begins, however many
    // turns the event loop takes.
    keepUnexposed(window);
    app.start();
    QVERIFY(window.isVisible());
    for (int turn = 0; turn < 5; ++turn)
        QCoreApplication::processEvents();
    QVERIFY(moments.isEmpty());
    QVERIFY(!window.menuWidget());
    QCOMPARE(window.rootView()->page(), RootView::Page::Blank);

    // Exposed: the blank page is painted before the restore begins; the menu bar comes after.
    PaintNote paints(&moments);
    window.rootView()->screen()->installEventFilter(&paints);
    expose(window);
    QTRY_COMPARE(window.rootView()->page(), RootView::Page::SignIn);
    QCOMPARE(moments, (QStringList{u"frame"_qs, u"restore"_qs}));
    auto* menus = qobject_cast<QMenuBar*>(window.menuWidget());
    QVERIFY(menus);
    QCOMPARE(menus->actions().size(), 1);
    QCOMPARE(menus->actions().first()->text(), QStringLiteral("File"));
}

void TestMessengerApp::afterFirstFrameWaitsForTheExposure() {
    // Shown but not exposed yet: the work waits for the first frame, however many turns the
    // event loop takes, and follows it.
    QWidget window;
    window.resize(200, 120);
    keepUnexposed(window);
    window.show();
    QStringList moments;
    afterFirstFrame(
        window, [&moments] { moments.append(u"work"_qs); }, std::chrono::hours(1));
    for (int turn = 0; turn < 5; ++turn)
        QCoreApplication::processEvents();
    QVERIFY(moments.isEmpty());
    PaintNote paints(&moments);
    window.installEventFilter(&paints);
    expose(window);
    QTRY_COMPARE(moments, (QStringList{u"frame"_qs, u"work"_qs}));

    // A window the desktop does not expose (started minimised) has it after the patience.
    QWidget minimised;
    keepUnexposed(minimised);
    minimised.show();
    bool ran = false;
    afterFirstFrame(
        minimised, [&ran] { ran = true; }, 1ms);
    QTRY_VERIFY(ran);
}

void TestMessengerApp::afterFirstFrameOfHiddenOrGoneWindows() {
    // A hidden window has no frame to wait for: the work runs on the next turn, long before
    // the window's patience would run out.
    QWidget hidden;
    hidden.show();
    QVERIFY(QTest::qWaitForWindowExposed(&hidden));
    hidden.hide();
    bool ran = false;
    afterFirstFrame(
        hidden, [&ran] { ran = true; }, std::chrono::hours(1));
    QVERIFY(!ran);
    QTRY_VERIFY(ran);

    // Nothing runs for a window that is gone by then.
    bool ranForGone = false;
    {
        QWidget gone;
        afterFirstFrame(gone, [&ranForGone] { ranForGone = true; });
    }
    QCoreApplication::processEvents();
    QVERIFY(!ranForGone);
}

void TestMessengerApp::newConversationShowsContacts() {
    ShellHarness harness(nowhere());
    MessengerApp app(*harness.store, testSettings(), harness.screens());
    app.start();
    QTRY_COMPARE(app.window().rootView()->page(), RootView::Page::SignIn);
    harness.store->setSelected(7);

    QAction* command = app.window().newConversationAction();
    QCOMPARE(command->text(), QStringLiteral("New conversation"));
    QCOMPARE(command->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_N));
    QVERIFY(command->isEnabled());
    QVERIFY(app.window().menuBar()->actions().first()->menu()->actions().contains(command));

    QTest::keyClick(&app.window(), Qt::Key_N, Qt::ControlModifier);
    QCOMPARE(harness.store->section(), QStringLiteral("Contacts"));
    // Nothing else changes: the selection stays, the sign-in screen stays.
    QCOMPARE(harness.store->selected(), std::optional<qint64>(7));
    QCOMPARE(app.window().rootView()->page(), RootView::Page::SignIn);
}

void TestMessengerApp::newConversationActsInTheMainWindowOnly() {
    ShellHarness harness(nowhere());
    MessengerApp app(*harness.store, testSettings(), harness.screens());
    app.start();
    QTRY_COMPARE(app.window().rootView()->page(), RootView::Page::SignIn);
    harness.store->setSection(QStringLiteral("Chats"));

    // Another window of the application (a call window) has the keyboard.
    QWidget callWindow;
    callWindow.show();
    QApplication::setActiveWindow(&callWindow);
    QTRY_COMPARE(QApplication::activeWindow(), &callWindow);
    QTest::keyClick(&callWindow, Qt::Key_N, Qt::ControlModifier);
    QCOMPARE(harness.store->section(), QStringLiteral("Chats"));

    QApplication::setActiveWindow(&app.window());
    QTRY_COMPARE(QApplication::activeWindow(), &app.window());
    QTest::keyClick(&app.window(), Qt::Key_N, Qt::ControlModifier);
    QCOMPARE(harness.store->section(), QStringLiteral("Contacts"));
}

void TestMessengerApp::quittingEndsTheCallsFirst() {
    ShellHarness harness(nowhere());
    RecordingCallWindows& calls = harness.screenFakes.callWindows;
    calls.setEndRequestTime(300ms);
    MessengerApp app(*harness.store, testSettings(), harness.screens());
    app.start();
    QVERIFY(QTest::qWaitForWindowExposed(&app.window()));
    QApplication::setActiveWindow(&app.window());
    QTRY_COMPARE(QApplication::activeWindow(), &app.window());
    QSignalSpy ready(&app, &MessengerApp::readyToQuit);

    // Ctrl+Q: every call is asked to end, and the application waits for the end requests.
    QCOMPARE(app.window().quitAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    QTest::keyClick(&app.window(), Qt::Key_Q, Qt::ControlModifier);
    QTRY_COMPARE(calls.closeAllCalls(), 1);
    QVERIFY(app.isQuitting());
    QVERIFY(!app.window().isVisible());
    QTest::qWait(100);
    QCOMPARE(ready.count(), 0);
    QVERIFY(ready.wait(5000));

    // A second request (the last window closing on its way out) changes nothing.
    app.quit();
    QTest::qWait(400);
    QCOMPARE(calls.closeAllCalls(), 1);
    QCOMPARE(ready.count(), 1);
}

namespace {

// Counts the Quit events that reach the application past the filters installed after it, and
// keeps them from the application itself.
class QuitsPassed final : public QObject {
public:
    QuitsPassed() { qApp->installEventFilter(this); }
    ~QuitsPassed() override { qApp->removeEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != qApp || event->type() != QEvent::Quit)
            return false;
        ++count;
        return true;
    }
};

} // namespace

// A request to save data comes also for a checkpoint or a log-out that is then cancelled, and
// the program stays; the session's end quits, the calls first.
void TestMessengerApp::theDesktopSession_data() {
    QTest::addColumn<bool>("ends"); // else the session manager asks the program to save its data
    QTest::newRow("checkpoint") << false;
    QTest::newRow("session ends") << true;
}

void TestMessengerApp::theDesktopSession() {
    QFETCH(bool, ends);
    ShellHarness harness(nowhere());
    MessengerApp app(*harness.store, testSettings(), harness.screens());
    app.start();
    QVERIFY(QTest::qWaitForWindowExposed(&app.window()));
    QuitsPassed passed;
    DesktopSession session(*qApp, app);
    QSignalSpy ready(&app, &MessengerApp::readyToQuit);

    if (ends) {
        QEvent quit(QEvent::Quit);
        QCoreApplication::sendEvent(qApp, &quit);
    } else {
        auto* manager = qApp->findChild<QSessionManager*>();
        QVERIFY(manager);
        emit qApp->commitDataRequest(*manager);
    }
    QCOMPARE(app.isQuitting(), ends);
    QCOMPARE(app.window().isVisible(), !ends);
    // The session's Quit waits for the calls to end; the application's own Quit then goes on.
    QCOMPARE(passed.count, 0);
    if (!ends)
        return;
    QVERIFY(ready.wait(5000));
    QEvent quit(QEvent::Quit);
    QCoreApplication::sendEvent(qApp, &quit);
    QCOMPARE(passed.count, 1);
}

void TestMessengerApp::layoutDirection_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<Qt::LayoutDirection>("direction");
    QTest::newRow("ar") << u"ar"_qs << Qt::RightToLeft;
    QTest::newRow("upper-case AR") << u"AR"_qs << Qt::LeftToRight;
    QTest::newRow("regional ar-EG") << u"ar-EG"_qs << Qt::LeftToRight;
    QTest::newRow("de") << u"de"_qs << Qt::LeftToRight;
    QTest::newRow("en") << u"en"_qs << Qt::LeftToRight;
}

void TestMessengerApp::layoutDirection() {
    QFETCH(QString, language);
    QFETCH(Qt::LayoutDirection, direction);
    QCOMPARE(DisplaySettings::layoutDirection(language), direction);
}

void TestMessengerApp::languageAndAppearanceApplyLive() {
    ShellHarness harness(nowhere());
    MessengerApp app(*harness.store, testSettings(), harness.screens());
    app.start();
    QTRY_COMPARE(app.window().rootView()->page(), RootView::Page::SignIn);
    auto* login = qobject_cast<LoginView*>(app.window().rootView()->screen());
    QVERIFY(login);
    login->usernameField()->setText(QStringLiteral("kept"));
    QCOMPARE(login->headingLabel()->text(), QStringLiteral("Welcome back"));

    // Arabic: right to left and translated, in the same window with the same screen.
    testSettings().setLanguage(QStringLiteral("ar"));
    QCOMPARE(QApplication::layoutDirection(), Qt::RightToLeft);
    QTRY_VERIFY(login->isRightToLeft());
    QCOMPARE(app.window().rootView()->screen(), login);
    QCOMPARE(login->usernameField()->text(), QStringLiteral("kept"));
    QCOMPARE(login->headingLabel()->text(), localized(u"Welcome back"));
    QVERIFY(login->headingLabel()->text() != QStringLiteral("Welcome back"));
    QCOMPARE(app.window().newConversationAction()->text(), localized(u"New conversation"));
    QCOMPARE(QLocale().name(), QStringLiteral("ar_EG"));
    QVERIFY(saveScreenshots(app.window(), QStringLiteral("window-arabic")));

    // An open alert and its button follow too.
    harness.store->setError(QStringLiteral("Failure"));
    QMessageBox* alert = app.window().rootView()->errorAlert().box();
    QVERIFY(alert);
    QCOMPARE(alert->text(), localized(u"Unable to complete request"));
    testSettings().setLanguage(QStringLiteral("fr"));
    QCOMPARE(alert->text(), localized(u"Unable to complete request"));
    QVERIFY(alert->text() != QStringLiteral("Unable to complete request"));
    QCOMPARE(alert->button(QMessageBox::Ok)->text(), localized(u"OK"));
    QCOMPARE(alert->informativeText(), QStringLiteral("Failure"));
    harness.store->setError(std::nullopt);

    // A regional code keeps the text left to right.
    testSettings().setLanguage(QStringLiteral("ar-EG"));
    QCOMPARE(QApplication::layoutDirection(), Qt::LeftToRight);
    QTRY_VERIFY(!login->isRightToLeft());

    testSettings().setLanguage(QStringLiteral("de"));
    QCOMPARE(login->headingLabel()->text(), localized(u"Welcome back"));
    QCOMPARE(login->passwordField()->placeholderText(), localized(u"Password"));
    QVERIFY(login->passwordField()->placeholderText() != QStringLiteral("Password"));

    // Appearance: dark, then a capitalised "Dark", which counts as light.
    testSettings().setAppearance(QStringLiteral("dark"));
    QCOMPARE(app.displaySettings().appearance().scheme(), ColorScheme::Dark);
    QTRY_COMPARE(colorSchemeOf(app.window().palette()), ColorScheme::Dark);
    QTRY_COMPARE(colorSchemeOf(login->palette()), ColorScheme::Dark);
    QVERIFY(saveScreenshots(app.window(), QStringLiteral("window-german")));
    testSettings().setAppearance(QStringLiteral("dark"));
    testSettings().setAppearance(QStringLiteral("Dark"));
    QCOMPARE(app.displaySettings().appearance().scheme(), ColorScheme::Light);
    QTRY_COMPARE(colorSchemeOf(login->palette()), ColorScheme::Light);
    QCOMPARE(app.window().rootView()->screen(), login);
}

void TestMessengerApp::linksGoToTheStore() {
    ShellHarness harness(nowhere());
    MessengerApp app(*harness.store, testSettings(), harness.screens());
    // Signed out, a contact link waits in the store for the next session; other text and
    // other links leave it alone.
    app.openLinks({QStringLiteral("nerio://add/alice"), QStringLiteral("not a link at all")});
    QCOMPARE(harness.store->pendingContact(), std::optional<QString>(QStringLiteral("alice")));
    app.openLink(QUrl(QStringLiteral("https://elsewhere.example/add/bob")));
    QCOMPARE(harness.store->pendingContact(), std::optional<QString>(QStringLiteral("alice")));
    app.openLinks({QStringLiteral("nerio://add/bob")});
    QCOMPARE(harness.store->pendingContact(), std::optional<QString>(QStringLiteral("bob")));
    QVERIFY(!harness.store->error());
}

QTEST_MAIN(TestMessengerApp)
#include "test_messenger_app.moc"
