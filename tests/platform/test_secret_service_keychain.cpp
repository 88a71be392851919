/*
 * Runs SecretServiceKeychain against a real Secret Service and checks the status it returns in
 * normal use and when the keyring is locked, absent or out of reach. The normal cases run directly
 * in the session the program was started in. Each of the other three has two halves in one
 * function: with no scenario set it prepares an environment and starts this same program again
 * through runChild(), and in that child, where the scenario names the function, it does the actual
 * checks. The child's exit code and output carry the result back to the parent.
 */
#include "platform/secret_service_keychain.h"

#include <libsecret/secret.h>

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <memory>
#include <utility>

using nerio::Keychain;
using nerio::SecretServiceKeychain;

Q_DECLARE_METATYPE(Keychain::Status)

namespace {

// Some checks run in a second process with a session of its own, so that locking or
// leaving out the keyring cannot disturb other tests sharing the throw-away session.
const char scenarioVariable[] = "NERIO_KEYCHAIN_SCENARIO";

// Empty in the process started by hand or by the test runner; in a child it is the name of the one
// test function to run there.
QString scenario() {
    return qEnvironmentVariable(scenarioVariable);
}

// The random account keeps items apart when several tests use the same keyring, and makes sure
// that a query is unknown until the test adds it.
Keychain::Query uniqueQuery() {
    return {QStringLiteral("org.nerio.tests"),
            QStringLiteral("account-") + QUuid::createUuid().toString(QUuid::WithoutBraces)};
}

// Runs `function` of this program again in a child with `environment`, through `command`
// (the program name and its arguments before our own path).
void runChild(const QStringList& command, const QString& function, const QString& name,
              QProcessEnvironment environment) {
    environment.insert(QString::fromLatin1(scenarioVariable), name);
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // For {"dbus-run-session", "--"} this leaves "--", so the command becomes dbus-run-session --
    // <this program> noDefaultKeyring.
    QStringList arguments = command.mid(1);
    arguments << QCoreApplication::applicationFilePath() << function;
    child.start(command.first(), arguments);
    // The limit is two minutes. The wait also returns false when the command could not be started
    // at all.
    QVERIFY2(child.waitForFinished(120000), "the child session did not finish");
    const QByteArray output = child.readAll();
    // A crash can leave an exit code that means nothing, so the exit status is checked first. The
    // child's merged output becomes the failure message, which is how its own failed checks show
    // up in the parent.
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             output.constData());
}

// Expects the same status from all four operations on an item that was never stored. A state that
// blocks the keyring must win over itemNotFound, otherwise a caller would go on to add a new
// secret.
void verifyEveryOperationAnswers(Keychain::Status expected) {
    SecretServiceKeychain keychain;
    const Keychain::Query query = uniqueQuery();
    const Keychain::CopyResult copied = keychain.copy(query);
    QCOMPARE(copied.status, expected);
    QVERIFY(!copied.data);
    QCOMPARE(keychain.update(query, "x"), expected);
    QCOMPARE(keychain.add(query, "x", Keychain::Accessibility::AfterFirstUnlockThisDeviceOnly),
             expected);
    QCOMPARE(keychain.remove(query), expected);
    QVERIFY(!keychain.message(expected).isEmpty());
}

} // namespace

class TestSecretServiceKeychain : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before each test function, and a skip here skips that function. In a
    // child it lets through only the function the scenario names.
    void init() {
        if (!scenario().isEmpty() &&
            scenario() != QString::fromLatin1(QTest::currentTestFunction()))
            QSKIP("runs only in its own child session");
    }

    void itemLifecycle_data() {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        QTest::newRow("text") << QByteArray("token-1") << QByteArray("token-2");
        // The lengths are given because a QByteArray built from a bare C string would end at the
        // first zero byte, here before any content.
        QTest::newRow("binary with zero bytes")
            << QByteArray("\x00\x01\x00\xff\x00", 5) << QByteArray("\x00\x00\x00", 3);
        // Adding an empty secret must still count as a stored item: copy() has to return a value
        // that is empty, not the missing value that stands for no data.
        QTest::newRow("empty secret") << QByteArray() << QByteArray("after", 5);
        QByteArray key(32, '\0');
        // The char keeps the low eight bits, so index 7 gives 259 and is stored as 3. As 37 is
        // odd, all 32 bytes differ, and a lost or swapped byte shows up.
        for (int i = 0; i < key.size(); ++i)
            key[i] = char(i * 37);
        QTest::newRow("raw key") << key << QByteArray(256, '\0');
    }

    void itemLifecycle() {
        if (!scenario().isEmpty())
            QSKIP("runs in the shared session");
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        SecretServiceKeychain keychain;
        const Keychain::Query query = uniqueQuery();
        const auto accessibility = Keychain::Accessibility::AfterFirstUnlockThisDeviceOnly;

        Keychain::CopyResult copied = keychain.copy(query);
        QCOMPARE(copied.status, Keychain::itemNotFound);
        QVERIFY(!copied.data);
        // update() must not create the item, or the add() below would report a duplicate.
        QCOMPARE(keychain.update(query, first), Keychain::itemNotFound);
        QCOMPARE(keychain.remove(query), Keychain::itemNotFound);

        QCOMPARE(keychain.add(query, first, accessibility), Keychain::success);
        copied = keychain.copy(query);
        QCOMPARE(copied.status, Keychain::success);
        QCOMPARE(copied.data, std::optional(first));
        // A second add() is refused even though the secret differs; replacing a value is left to
        // update().
        QCOMPARE(keychain.add(query, second, accessibility), Keychain::duplicateItem);

        QCOMPARE(keychain.update(query, second), Keychain::success);
        QCOMPARE(keychain.copy(query).data, std::optional(second));

        // Another account of the same service is a different item.
        const Keychain::Query other{query.service, query.account + QStringLiteral("-other")};
        QCOMPARE(keychain.copy(other).status, Keychain::itemNotFound);

        QCOMPARE(keychain.remove(query), Keychain::success);
        QCOMPARE(keychain.copy(query).status, Keychain::itemNotFound);
        QCOMPARE(keychain.remove(query), Keychain::itemNotFound);
    }

    // A second instance (the next start of the client) finds what the first stored.
    void itemsOutliveTheInstance() {
        if (!scenario().isEmpty())
            QSKIP("runs in the shared session");
        const Keychain::Query query = uniqueQuery();
        // Eight bytes: a zero, the six letters and a zero. The first escape ends at "s" because
        // that is no hex digit.
        const QByteArray secret("\x00secret\x00", 8);
        {
            // The block destroys the first instance before the second one exists, so nothing kept
            // in memory by the first can answer for it.
            SecretServiceKeychain keychain;
            QCOMPARE(keychain.add(query, secret,
                                  Keychain::Accessibility::AfterFirstUnlockThisDeviceOnly),
                     Keychain::success);
        }
        SecretServiceKeychain keychain;
        QCOMPARE(keychain.copy(query).data, std::optional(secret));
        QCOMPARE(keychain.remove(query), Keychain::success);
    }

    // A locked keyring answers "locked" for an item it holds and for one it does not, and
    // refuses to add: a caller never takes it for a missing item and creates a new secret.
    void lockedKeyring() {
        if (scenario().isEmpty()) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.remove(QStringLiteral("NERIO_IN_TEST_SESSION"));
            runChild({QStringLiteral(NERIO_SOURCE_DIR "/scripts/test-session")},
                     QStringLiteral("lockedKeyring"), QStringLiteral("lockedKeyring"), environment);
            return;
        }
        SecretServiceKeychain keychain;
        const Keychain::Query stored = uniqueQuery();
        // The item has to go in while the keyring is still unlocked, since add() is refused
        // afterwards.
        QCOMPARE(
            keychain.add(stored, "kept", Keychain::Accessibility::AfterFirstUnlockThisDeviceOnly),
            Keychain::success);

        // Lock the default keyring the way a screen locker does.
        GError* raw = nullptr;
        // Hands the error over to an owner that frees it and sets `raw` back to null, which GLib
        // requires before the same variable goes into another call. Hence it is called after each
        // step that was given &raw.
        const auto takeError = [&raw] {
            return std::unique_ptr<GError, decltype(&g_error_free)>(std::exchange(raw, nullptr),
                                                                    &g_error_free);
        };
        const std::unique_ptr<SecretService, decltype(&g_object_unref)> service(
            secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw), &g_object_unref);
        const auto serviceError = takeError();
        QVERIFY2(service, serviceError ? serviceError->message : "no service");
        const std::unique_ptr<SecretCollection, decltype(&g_object_unref)> collection(
            secret_collection_for_alias_sync(service.get(), SECRET_COLLECTION_DEFAULT,
                                             SECRET_COLLECTION_NONE, nullptr, &raw),
            &g_object_unref);
        // The lookup can return null without an error when no collection has the alias, so both
        // the error and the result are checked.
        QVERIFY(!takeError());
        QVERIFY(collection);
        // g_list_free frees only the list node; the collection stays with its own owner.
        const std::unique_ptr<GList, decltype(&g_list_free)> objects(
            g_list_append(nullptr, collection.get()), &g_list_free);
        // Returns how many of the listed objects were locked, so 1 means that the only collection
        // in the list was.
        const int lockedCount =
            secret_service_lock_sync(service.get(), objects.get(), nullptr, nullptr, &raw);
        QVERIFY(!takeError());
        QCOMPARE(lockedCount, 1);

        const Keychain::CopyResult copied = keychain.copy(stored);
        QCOMPARE(copied.status, Keychain::locked);
        QVERIFY(!copied.data);
        verifyEveryOperationAnswers(Keychain::locked);
    }

    // A session bus whose Secret Service has no default keyring (nothing was ever set up).
    void noDefaultKeyring() {
        if (scenario().isEmpty()) {
            // Has to live until the child is done. runChild() blocks until then, so the folder is
            // removed only after the return below.
            const QTemporaryDir home;
            QVERIFY(home.isValid());
            QVERIFY(QDir(home.path()).mkpath(QStringLiteral(".cache")));
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            // These would lead the child back to the keyring daemon, agent or display of the outer
            // session.
            for (const QString& name :
                 {QStringLiteral("GNOME_KEYRING_CONTROL"), QStringLiteral("SSH_AUTH_SOCK"),
                  QStringLiteral("XDG_RUNTIME_DIR"), QStringLiteral("DISPLAY"),
                  QStringLiteral("WAYLAND_DISPLAY")})
                environment.remove(name);
            // With the home and XDG folders inside an empty directory, keyrings in the user's real
            // home are not found.
            environment.insert(QStringLiteral("HOME"), home.path());
            environment.insert(QStringLiteral("XDG_DATA_HOME"),
                               home.path() + QStringLiteral("/.local/share"));
            environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                               home.path() + QStringLiteral("/.config"));
            environment.insert(QStringLiteral("XDG_CACHE_HOME"),
                               home.path() + QStringLiteral("/.cache"));
            // dbus-run-session starts a fresh bus, runs what follows "--" on it and exits with
            // that program's status, which runChild() checks.
            runChild({QStringLiteral("dbus-run-session"), QStringLiteral("--")},
                     QStringLiteral("noDefaultKeyring"), QStringLiteral("noDefaultKeyring"),
                     environment);
            return;
        }
        verifyEveryOperationAnswers(Keychain::noDefaultKeyring);
    }

    // No session bus to reach at all.
    void unreachableService() {
        if (scenario().isEmpty()) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            // No socket exists at this path, so connecting to the bus fails.
            environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                               QStringLiteral("unix:path=/nonexistent/nerio-bus"));
            // runChild() needs a program to start; env just runs the rest of its arguments, here
            // this test, with the environment it was given.
            runChild({QStringLiteral("env")}, QStringLiteral("unreachableService"),
                     QStringLiteral("unreachableService"), environment);
            return;
        }
        verifyEveryOperationAnswers(Keychain::unavailable);
    }
};

// No GUI is needed, so the child also runs with the display variables removed. The application
// object it creates is what applicationFilePath() relies on.
QTEST_GUILESS_MAIN(TestSecretServiceKeychain)
#include "test_secret_service_keychain.moc"
