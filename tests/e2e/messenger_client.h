#pragma once

#include "workspace/chat_workspace.h"
#include "app/main_window.h"
#include "app/messenger_app.h"
#include "app/root_view.h"
#include "workspace/workspace_view.h"
#include "calls/call_window_list.h"
#include "platform/memory_keychain.h"
#include "services/app_settings.h"
#include "store/store.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_desktop.h"
#include "tests/support/fake_media.h"
#include "tests/support/fake_notifier.h"
#include "tests/support/fake_position.h"

#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <chrono>
#include <memory>

namespace nerio::test {

// One whole client as the entry builds it: a store over its own data folder and keychain, the
// application with its main window, and real call windows. The keychain is held in memory: the
// desktop keyring keeps one session item per login session, which two clients on one session
// bus would share. The clock moves only when told, so the store's poll loop runs when the test
// polls. The microphone, the position, the file dialogs and the audio output are fakes the
// test answers.
//
// Every client of the process shares the process's settings (and with them the language and
// the palette): the screens read the one shared settings object.
class MessengerClient {
    QString m_name;
    QUrl m_serverBase;
    AppSettings& m_settings;

public:
    MessengerClient(QString name, QUrl serverBase, AppSettings& settings)
        : m_name(std::move(name))
        , m_serverBase(std::move(serverBase))
        , m_settings(settings)
        , callWindows(m_serverBase, settings) {}

    ~MessengerClient() { quit(); }

    MessengerClient(const MessengerClient&) = delete;
    MessengerClient& operator=(const MessengerClient&) = delete;

    const QString& name() const { return m_name; }

    // A new run of the program over the same keychain and data folder: the window opens and
    // the launch task restores a stored session.
    void launch() {
        quit();
        store = std::make_unique<Store>(StoreDependencies{keychain, folder.path(), clock, notifier,
                                                          activity, wake, callWindows, dialogs,
                                                          player, m_settings, m_serverBase});
        app = std::make_unique<MessengerApp>(*store, m_settings,
                                             ScreenDependencies{callWindows, recorder, positions});
        app->window().setWindowTitle(m_name);
        app->start();
        // The journey's pictures at the window's own size, whatever the test screen's.
        app->window().resize(MainWindow::defaultSize);
    }

    void quit() {
        app.reset();
        store.reset();
        QTest::qWait(0);
    }

    MainWindow& window() const { return app->window(); }
    RootView& root() const { return *window().rootView(); }
    WorkspaceView* workspace() const { return qobject_cast<WorkspaceView*>(root().screen()); }
    ChatWorkspace* chats() const {
        WorkspaceView* view = workspace();
        return view ? view->chatWorkspace() : nullptr;
    }
    ChatView* chat() const {
        ChatWorkspace* panel = chats();
        return panel ? panel->conversationView() : nullptr;
    }

    // Moves this client's time on by one poll interval: the poll loop, when it waits, runs
    // once more (and the presence beat when it is due).
    void poll() { clock.advance(std::chrono::seconds(8)); }

    MemoryKeychain keychain;
    QTemporaryDir folder;
    FakeClock clock;
    FakeNotifier notifier;
    FakeAppActivity activity;
    FakeWakeMonitor wake;
    CallWindowList callWindows;
    FakeFileDialogs dialogs;
    FakeAudioPlayer player;
    FakeVoiceRecorder recorder;
    NmeaPositionSource positions;
    std::unique_ptr<Store> store;
    std::unique_ptr<MessengerApp> app;
};

} // namespace nerio::test
