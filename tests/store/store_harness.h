#pragma once

#include "platform/memory_keychain.h"
#include "services/app_settings.h"
#include "services/vault.h"
#include "store/store.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_desktop.h"
#include "tests/support/fake_media.h"
#include "tests/support/fake_notifier.h"

#include <QCoroTask>
#include <QEventLoop>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>

namespace nerio::test {

namespace detail {

inline QCoro::Task<> finishInto(QCoro::Task<> task, std::optional<QString>& failure,
                                QEventLoop& loop, bool& done) {
    try {
        co_await std::move(task);
    } catch (const Error& error) {
        failure = error.description();
    } catch (...) {
        failure = QStringLiteral("unknown failure");
    }
    done = true;
    loop.quit();
}

} // namespace detail

// Runs `task` to its end in a local event loop; the description of its failure, or nothing.
// (QCoro::waitFor never returns from a task that throws.)
inline std::optional<QString> finish(QCoro::Task<> task) {
    std::optional<QString> failure;
    QEventLoop loop;
    bool done = false;
    const QCoro::Task<> runner = detail::finishInto(std::move(task), failure, loop, done);
    if (!done)
        loop.exec();
    return failure;
}

// One store over fakes of the desktop, an in-memory keychain and a temporary data folder,
// talking to the server at `base`.
struct StoreHarness {
    explicit StoreHarness(const QUrl& base)
        : serverBase(base)
        , settings(std::make_unique<QSettings>(folder.filePath(QStringLiteral("settings.ini")),
                                               QSettings::IniFormat))
        , store(std::make_unique<Store>(StoreDependencies{keychain, folder.path(), clock, notifier,
                                                          activity, wake, windows, dialogs, player,
                                                          settings, base})) {}

    ~StoreHarness() {
        // The store's tasks end on the event loop's next turn, before the clock and the fakes
        // they may still hold go.
        store.reset();
        QTest::qWait(0);
    }

    // A new run of the application: a new store over the same keychain and data folder.
    void relaunch() {
        const QUrl base = serverBase;
        store.reset();
        store = std::make_unique<Store>(StoreDependencies{keychain, folder.path(), clock, notifier,
                                                          activity, wake, windows, dialogs, player,
                                                          settings, base});
    }

    // The keychain item of `account`, as the vault stores it.
    std::optional<QByteArray> item(const QString& account) const {
        const auto stored = keychain.item({Vault::service(), account});
        if (!stored)
            return std::nullopt;
        return stored->data;
    }

    void setItem(const QString& account, const QByteArray& data) {
        keychain.insert({Vault::service(), account}, {data});
    }

    QUrl serverBase;
    MemoryKeychain keychain;
    QTemporaryDir folder;
    FakeClock clock;
    FakeNotifier notifier;
    FakeAppActivity activity;
    FakeWakeMonitor wake;
    RecordingCallWindows windows;
    FakeFileDialogs dialogs;
    FakeAudioPlayer player;
    AppSettings settings;
    std::unique_ptr<Store> store;
};

} // namespace nerio::test
