#pragma once

#include "controls/screen_dependencies.h"
#include "platform/memory_keychain.h"
#include "services/app_settings.h"
#include "store/store.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_desktop.h"
#include "tests/support/fake_media.h"
#include "tests/support/fake_notifier.h"
#include "tests/support/fake_position.h"
#include "tests/support/screen_fakes.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>

namespace nerio::test {

// The settings every shell test shares with localized(): the process's own, in test mode.
inline AppSettings& testSettings() {
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("NerioTests"));
    QCoreApplication::setApplicationName(QStringLiteral("shell"));
    return AppSettings::shared();
}

// One store as the shell uses it, over an in-memory keychain, a temporary data folder, a
// clock that only moves when told (so no poll loop runs by itself) and call windows that
// record what they are asked; it talks to the server at `base`.
struct ShellHarness {
    explicit ShellHarness(const QUrl& base)
        : serverBase(base) {
        relaunch();
    }

    ~ShellHarness() {
        store.reset();
        QTest::qWait(0);
    }

    // A new run of the application: a new store over the same keychain and data folder.
    void relaunch() {
        store.reset();
        store = std::make_unique<Store>(StoreDependencies{keychain, folder.path(), clock, notifier,
                                                          activity, wake, callWindows, dialogs,
                                                          player, testSettings(), serverBase});
    }

    QUrl serverBase;
    MemoryKeychain keychain;
    QTemporaryDir folder;
    FakeClock clock;
    FakeNotifier notifier;
    FakeAppActivity activity;
    FakeWakeMonitor wake;
    RecordingCallWindows callWindows;
    FakeFileDialogs dialogs;
    FakeAudioPlayer player;
    std::unique_ptr<Store> store;

    // What the screens get beside the store.
    ScreenFakes screenFakes;
    ScreenDependencies screens() { return screenFakes.dependencies(); }
};

} // namespace nerio::test
