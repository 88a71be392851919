#pragma once

#include "platform/memory_keychain.h"
#include "services/app_settings.h"
#include "services/vault.h"
#include "store/store.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_desktop.h"
#include "tests/support/fake_notifier.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

namespace nerio::test {

// One store over fakes of the desktop, an in-memory keychain and a temporary data folder,
// talking to the server at `base`.
struct StoreHarness {
    explicit StoreHarness(const QUrl& base)
        : settings(std::make_unique<QSettings>(folder.filePath(QStringLiteral("settings.ini")),
                                               QSettings::IniFormat))
        , store(std::make_unique<Store>(StoreDependencies{
              keychain, folder.path(), clock, notifier, activity, wake, windows, settings, base})) {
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

    MemoryKeychain keychain;
    QTemporaryDir folder;
    FakeClock clock;
    FakeNotifier notifier;
    FakeAppActivity activity;
    FakeWakeMonitor wake;
    RecordingCallWindows windows;
    AppSettings settings;
    std::unique_ptr<Store> store;
};

} // namespace nerio::test
