// Stands in for the client program when quitting with open calls is tested: the application,
// the store and real call windows, put together and ended as the program's entry does it. It
// signs in, accepts every call that rings for it (each opens a call window on the development
// server), says "quitting" once every window shows its page, and then quits through the Quit
// command.
//
// Environment: NERIO_QUIT_SERVER (the server's base address), NERIO_QUIT_USER and
// NERIO_QUIT_PASSWORD, NERIO_QUIT_CALLS (how many calls to wait for); NERIO_EXTRA_CA_FILE as
// for the client.

#include "app/main_window.h"
#include "app/messenger_app.h"
#include "calls/call_window.h"
#include "calls/call_window_list.h"
#include "controls/screen_dependencies.h"
#include "platform/memory_keychain.h"
#include "services/app_settings.h"
#include "store/store.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_desktop.h"
#include "tests/support/fake_media.h"
#include "tests/support/fake_notifier.h"
#include "tests/support/fake_position.h"

#include <QAction>
#include <QApplication>
#include <QCoroTask>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <algorithm>

namespace {

bool everyPageShown(const nerio::CallWindowList& windows, int count) {
    return windows.windows().size() == count &&
           std::all_of(windows.windows().cbegin(), windows.windows().cend(),
                       [](const nerio::CallWindow* window) {
                           return window->view() && !window->view()->page()->title().isEmpty();
                       });
}

} // namespace

int main(int argc, char* argv[]) {
    nerio::CallWindowList::prepareApplication();
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("NerioTests"));
    QCoreApplication::setApplicationName(QStringLiteral("quit-client"));
    QTextStream out(stdout);
    QTextStream err(stderr);
    const QUrl base(qEnvironmentVariable("NERIO_QUIT_SERVER"));
    const int calls = qEnvironmentVariableIntValue("NERIO_QUIT_CALLS");

    nerio::AppSettings& settings = nerio::AppSettings::shared();
    nerio::MemoryKeychain keychain;
    QTemporaryDir folder;
    nerio::FakeClock clock;
    nerio::FakeNotifier notifier;
    nerio::FakeAppActivity activity;
    nerio::FakeWakeMonitor wake;
    nerio::CallWindowList callWindows(base, settings);
    nerio::FakeFileDialogs dialogs;
    nerio::FakeAudioPlayer player;
    nerio::Store store(nerio::StoreDependencies{keychain, folder.path(), clock, notifier, activity,
                                                wake, callWindows, dialogs, player, settings,
                                                base});
    nerio::FakeVoiceRecorder recorder;
    nerio::NmeaPositionSource positions;
    nerio::MessengerApp messenger(store, settings, {callWindows, recorder, positions});
    // As the program's entry does.
    nerio::exitWhenReadyToQuit(messenger);
    QApplication::setQuitOnLastWindowClosed(false);
    QObject::connect(&app, &QGuiApplication::lastWindowClosed, &messenger,
                     &nerio::MessengerApp::quit);
    messenger.start();

    QCoro::waitFor(store.login(qEnvironmentVariable("NERIO_QUIT_USER"),
                               qEnvironmentVariable("NERIO_QUIT_PASSWORD"), false, QString()));
    if (!store.user()) {
        err << "Not signed in: " << store.error().value_or(QString()) << Qt::endl;
        return 2;
    }
    while (callWindows.windows().size() < calls) {
        QCoro::waitFor(store.refreshIncomingCalls());
        if (!store.incomingCall()) {
            err << "No call rings" << Qt::endl;
            return 2;
        }
        store.acceptIncoming(*store.incomingCall());
    }
    if (!QTest::qWaitFor([&] { return everyPageShown(callWindows, calls); }, 60'000)) {
        err << "The call pages did not come" << Qt::endl;
        return 2;
    }

    out << "quitting" << Qt::endl;
    messenger.window().quitAction()->trigger();
    const int status = QApplication::exec();
    callWindows.closeAll();
    QCoro::waitFor(callWindows.callsEnded());
    return status;
}
