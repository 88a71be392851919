/*
 * Takes the client from launch to exit around one store and one main window. start() shows the
 * window and leaves the restore and the menu bar until its first frame is out. quit() hides the
 * window, closes the calls and emits readyToQuit() once they have ended, which
 * exitWhenReadyToQuit() turns into the end of the event loop.
 */
#include "messenger_app.h"

#include "display_settings.h"
#include "first_frame.h"
#include "main_window.h"
#include "platform/call_windows.h"
#include "services/tasks.h"
#include "store/store.h"

#include <QCoreApplication>
#include <QPointer>

namespace nerio {

MessengerApp::MessengerApp(Store& store, AppSettings& settings, ScreenDependencies screens,
                           QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_callWindows(screens.callWindows)
    , m_display(std::make_unique<DisplaySettings>(settings))
    , m_window(std::make_unique<MainWindow>(store, screens)) {
    connect(m_window.get(), &MainWindow::quitRequested, this, &MessengerApp::quit);
}

MessengerApp::~MessengerApp() = default;

void MessengerApp::start() {
    m_window->show();
    // The first frame (the blank page of a restore) goes out before the restore's keychain
    // read and network set-up begin; the menu bar is built while the restore waits for the
    // server.
    Store* store = &m_store;
    MainWindow* window = m_window.get();
    afterFirstFrame(*window, [this, store, window] {
        startTask(
            this, [store]() -> QCoro::Task<> { return store->restore(); }, ignoreErrors);
        QMetaObject::invokeMethod(window, &MainWindow::addMenuBar, Qt::QueuedConnection);
    });
}

void MessengerApp::openLinks(const QStringList& arguments) {
    // Text that strict parsing rejects becomes an invalid QUrl and is still passed on.
    for (const QString& argument : arguments)
        openLink(QUrl(argument, QUrl::StrictMode));
}

void MessengerApp::openLink(const QUrl& url) {
    m_store.openContactLink(url);
}

void MessengerApp::quit() {
    // Sets the flag before the steps below, so a request they cause returns here.
    if (std::exchange(m_quitting, true))
        return;
    emit quitStarted();
    m_window->hide();
    m_callWindows.closeAll();
    // The object may be gone when the calls have ended; the pointer is then null and nothing is
    // emitted.
    const QPointer<MessengerApp> self(this);
    CallWindows* windows = &m_callWindows;
    startTask(
        this,
        [self, windows]() -> QCoro::Task<> {
            co_await windows->callsEnded();
            if (self)
                emit self->readyToQuit();
        },
        ignoreErrors);
}

void exitWhenReadyToQuit(MessengerApp& messenger) {
    // Queued, so that exit() runs inside the event loop; before exec() it would have no effect.
    QObject::connect(
        &messenger, &MessengerApp::readyToQuit, qApp, [] { QCoreApplication::exit(0); },
        Qt::QueuedConnection);
}

} // namespace nerio
