// scripts/run, with programs built here in place of its own build: the session it gives the
// client, the keyring that keeps the signed-in session from one run to the next, and what it
// prints.

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>
#include <unistd.h>

namespace {

// Every run of the server in this test listens here.
const QString address = QStringLiteral("127.0.0.226");

// The session scripts/run starts in.
enum class Session {
    None,    // no session bus, as over ssh or under xvfb-run
    BareBus, // a session bus on which no keyring runs, outside a desktop environment
    Desktop, // the test session's bus and unlocked keyring
};

struct RunResult {
    int exitCode = -1;
    QString out;
    QString err;
};

} // namespace

class TestRunScript : public QObject {
    Q_OBJECT

private slots:
    void ownSessionKeepsTheSignedInSession();
    void busWithoutKeyringGetsOwnSession();
    void desktopSessionKeyringIsUsed();

private:
    // scripts/run with `arguments`, building in `build`, the stand-in client doing `check` as
    // `user`.
    static RunResult run(const QString& build, const QStringList& arguments, const QString& check,
                         const QString& user, const QString& password,
                         Session session = Session::None);
};

RunResult TestRunScript::run(const QString& build, const QStringList& arguments,
                             const QString& check, const QString& user, const QString& password,
                             Session session) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (session != Session::Desktop) {
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        environment.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
    }
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("NERIO_RUN_BUILD_DIR"), build);
    environment.insert(QStringLiteral("NERIO_RUN_ADDRESS"), address);
    environment.insert(QStringLiteral("NERIO_RUN_SERVER"), QStringLiteral(NERIO_DEVSERVER_PROGRAM));
    environment.insert(QStringLiteral("NERIO_RUN_CLIENT"), QStringLiteral(NERIO_STAND_IN_PROGRAM));
    environment.insert(QStringLiteral("NERIO_RUN_CHECK"), check);
    environment.insert(QStringLiteral("NERIO_RUN_CHECK_USER"), user);
    environment.insert(QStringLiteral("NERIO_RUN_CHECK_PASSWORD"), password);

    QStringList command{QStringLiteral("bash"), QStringLiteral(NERIO_SOURCE_DIR "/scripts/run")};
    if (session == Session::BareBus)
        command = QStringList{QStringLiteral("dbus-run-session"), QStringLiteral("--")} + command;
    QProcess process;
    process.setProcessEnvironment(environment);
    // The script leads a process group of its own with the server, the session bus, the keyring
    // and the client it starts. One that fails or does not finish takes the whole group with it:
    // a server left behind would hold the address the later runs listen on.
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
    const QString program = command.takeFirst();
    process.start(program, command + arguments);
    RunResult result;
    if (!process.waitForStarted()) {
        result.err = process.errorString();
        return result;
    }
    const auto group = static_cast<pid_t>(process.processId());
    const bool finished = process.waitForFinished(120000);
    if (!finished)
        result.err = QStringLiteral("scripts/run did not finish within 120 s\n");
    if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        ::kill(-group, SIGKILL);
        process.waitForFinished();
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.err += QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

void TestRunScript::ownSessionKeepsTheSignedInSession() {
    QTemporaryDir scratch;
    const QString build = scratch.filePath(QStringLiteral("build-run"));
    const QString home = build + u"/home";
    const QString passwordFile = build + u"/keyring-password";

    // First run: fresh data, the demo accounts get the passwords given.
    RunResult first =
        run(build, {QStringLiteral("alice-pass-1"), QStringLiteral("bob-pass-1")},
            QStringLiteral("sign-in"), QStringLiteral("alice"), QStringLiteral("alice-pass-1"));
    QVERIFY2(first.exitCode == 0, qPrintable(first.out + first.err));
    QVERIFY2(first.out.contains(u"signed in as alice"), qPrintable(first.out));
    for (const QString& place : QStringList{build + u"/devserver-data", build + u"/devserver.log",
                                            home + u"/.local/share/keyrings", passwordFile})
        QVERIFY2(first.out.contains(place), qPrintable(first.out));
    QVERIFY(!first.out.contains(u"desktop session's own"));

    // The keyring lives in the run's own home, its password only in the owner's file.
    QVERIFY(QFileInfo::exists(home + u"/.local/share/keyrings/login.keyring"));
    const QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner;
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                      QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    QCOMPARE(QFileInfo(passwordFile).permissions() & (owner | QFile::ExeOwner | others), owner);
    QFile password(passwordFile);
    QVERIFY(password.open(QIODevice::ReadOnly));
    const QString keyringPassword = QString::fromLatin1(password.readAll());
    QVERIFY(keyringPassword.size() >= 32);
    QVERIFY(!first.out.contains(keyringPassword) && !first.err.contains(keyringPassword));

    // Second run: the stored session comes back from that keyring, under the same password.
    RunResult second = run(build, {}, QStringLiteral("restore"), QStringLiteral("alice"), {});
    QVERIFY2(second.exitCode == 0, qPrintable(second.out + second.err));
    QVERIFY2(second.out.contains(u"restored alice"), qPrintable(second.out));
    QVERIFY(second.out.contains(u"keep the passwords printed"));
    QVERIFY(password.seek(0));
    QCOMPARE(QString::fromLatin1(password.readAll()), keyringPassword);

    // Without its password file the keyring cannot be opened: the script says so and keeps it.
    QVERIFY(QFile::remove(passwordFile));
    RunResult third = run(build, {}, QStringLiteral("restore"), QStringLiteral("alice"), {});
    QVERIFY(third.exitCode != 0);
    QVERIFY2(third.err.contains(passwordFile), qPrintable(third.err));
    QVERIFY(QFileInfo::exists(home + u"/.local/share/keyrings/login.keyring"));
    QVERIFY(!QFileInfo::exists(passwordFile));
}

void TestRunScript::busWithoutKeyringGetsOwnSession() {
    // Over ssh a session bus may run, with a keyring that could be started but that nothing
    // would unlock.
    QTemporaryDir scratch;
    const QString build = scratch.filePath(QStringLiteral("build-run"));
    RunResult result = run(build, {QStringLiteral("alice-pass-3"), QStringLiteral("bob-pass-3")},
                           QStringLiteral("sign-in"), QStringLiteral("alice"),
                           QStringLiteral("alice-pass-3"), Session::BareBus);
    QVERIFY2(result.exitCode == 0, qPrintable(result.out + result.err));
    QVERIFY2(result.out.contains(u"signed in as alice"), qPrintable(result.out));
    QVERIFY(result.out.contains(u"a session of its own"));
    QVERIFY(QFileInfo::exists(build + u"/home/.local/share/keyrings/login.keyring"));
}

void TestRunScript::desktopSessionKeyringIsUsed() {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        QSKIP("needs the test session's bus and keyring (scripts/test-session)");
    QTemporaryDir scratch;
    const QString build = scratch.filePath(QStringLiteral("build-run"));
    RunResult result = run(build, {QStringLiteral("alice-pass-2"), QStringLiteral("bob-pass-2")},
                           QStringLiteral("sign-in"), QStringLiteral("alice"),
                           QStringLiteral("alice-pass-2"), Session::Desktop);
    QVERIFY2(result.exitCode == 0, qPrintable(result.out + result.err));
    QVERIFY2(result.out.contains(u"signed in as alice"), qPrintable(result.out));
    QVERIFY(result.out.contains(u"Keyring: the desktop session's own."));
    QVERIFY(!QFileInfo::exists(build + u"/home"));
    QVERIFY(!QFileInfo::exists(build + u"/keyring-password"));
}

QTEST_GUILESS_MAIN(TestRunScript)
#include "test_run_script.moc"
