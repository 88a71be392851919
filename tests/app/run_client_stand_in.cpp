// Stands in for the client when scripts/run is tested: with the store, the data folder and the
// real keyring the client would use in the session the script gives it, it either signs in or
// restores the session an earlier run stored, reports the user and quits.
//
// Environment: NERIO_RUN_ADDRESS (the server's address), NERIO_RUN_CHECK ("sign-in" or
// "restore"), NERIO_RUN_CHECK_USER, and NERIO_RUN_CHECK_PASSWORD for "sign-in".

#include "platform/secret_service_keychain.h"
#include "services/app_settings.h"
#include "store/store.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_desktop.h"
#include "tests/support/fake_media.h"
#include "tests/support/fake_notifier.h"

#include <QCoroTask>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

QString environment(const char* name) {
    return qEnvironmentVariable(name);
}

} // namespace

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    // The names the client runs under, so that its data folder is the client's.
    QCoreApplication::setOrganizationName(QStringLiteral("Nerio"));
    QCoreApplication::setApplicationName(QStringLiteral("Nerio Messenger"));
    QTextStream out(stdout);
    QTextStream err(stderr);

    const QString check = environment("NERIO_RUN_CHECK");
    const QString username = environment("NERIO_RUN_CHECK_USER");
    if ((check != u"sign-in" && check != u"restore") || username.isEmpty()) {
        err << "NERIO_RUN_CHECK must be sign-in or restore, with NERIO_RUN_CHECK_USER" << Qt::endl;
        return 2;
    }

    nerio::SecretServiceKeychain keychain;
    nerio::FakeClock clock;
    nerio::FakeNotifier notifier;
    nerio::FakeAppActivity activity;
    nerio::FakeWakeMonitor wake;
    nerio::RecordingCallWindows callWindows;
    nerio::FakeFileDialogs dialogs;
    nerio::FakeAudioPlayer player;
    auto store = std::make_unique<nerio::Store>(nerio::StoreDependencies{
        keychain, QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation), clock,
        notifier, activity, wake, callWindows, dialogs, player, nerio::AppSettings::shared(),
        QUrl(QStringLiteral("https://") + environment("NERIO_RUN_ADDRESS"))});

    QCoro::waitFor(store->restore());
    if (check == u"sign-in") {
        if (store->user()) {
            err << "A session was restored before signing in" << Qt::endl;
            return 1;
        }
        QCoro::waitFor(
            store->login(username, environment("NERIO_RUN_CHECK_PASSWORD"), false, QString()));
    }

    int status = 0;
    const QString signedIn = store->user() ? store->user()->string(u"username") : QString();
    if (signedIn != username) {
        err << "Not signed in as " << username << ": "
            << store->error().value_or(QStringLiteral("no error reported")) << Qt::endl;
        status = 1;
    } else {
        out << (check == u"sign-in" ? "signed in as " : "restored ") << signedIn << Qt::endl;
    }
    store.reset();
    QCoreApplication::processEvents();
    // Calls the store left running keep its network client, and that client's thread, until
    // their replies are in. The teardown at exit would free the TLS library from under that
    // thread (and the leak check there then waits for it for ever), so the stand-in leaves
    // without it: everything worth keeping is saved by now.
    out.flush();
    err.flush();
    std::fflush(nullptr);
    std::_Exit(status);
}
