#pragma once

#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <memory>

#include "controls/screen_dependencies.h"

namespace nerio {

class AppSettings;
class CallWindows;
class DisplaySettings;
class MainWindow;
class Store;

// The running application around its one store: the main window, the display settings
// applied to it, the launch task that restores a saved session, the contact links that reach
// the program (from its command line or from a later launch), and quitting, which ends the
// open calls first.
class MessengerApp : public QObject {
    Q_OBJECT

public:
    // `store`, `settings` and what `screens` refers to must outlive the application object.
    // Needs a QApplication.
    MessengerApp(Store& store, AppSettings& settings, ScreenDependencies screens,
                 QObject* parent = nullptr);
    ~MessengerApp() override;

    MainWindow& window() const { return *m_window; }
    const DisplaySettings& displaySettings() const { return *m_display; }

    // Shows the window and, once its first frame is out, starts the launch task, which
    // restores a saved session once, and adds the window's menu bar.
    void start();

    // Takes links as they arrive on a command line: each argument is read as a URL and passed
    // on unchanged; the store keeps contact links and ignores everything else.
    void openLinks(const QStringList& arguments);
    void openLink(const QUrl& url);

    // Quits: the Quit command, the last window closing and the desktop session ending come
    // here. Every open call window sends its end request, and readyToQuit() follows once those
    // requests have ended, or after a few seconds at most (the wait of a sign-out). Only the
    // first request counts.
    void quit();
    bool isQuitting() const { return m_quitting; }

signals:
    // Quitting has begun: what plays for the person (a voice note) ends now, not once the
    // calls have.
    void quitStarted();
    // The calls have ended: the application may exit now.
    void readyToQuit();

private:
    Store& m_store;
    CallWindows& m_callWindows;
    bool m_quitting = false;
    std::unique_ptr<DisplaySettings> m_display;
    std::unique_ptr<MainWindow> m_window;
};

// Ends the program's event loop once `messenger` is ready to quit, whatever its windows
// answer: a call window still on its way out cannot hold the program back, as it can hold back
// a quit that first asks every window to close.
void exitWhenReadyToQuit(MessengerApp& messenger);

} // namespace nerio
