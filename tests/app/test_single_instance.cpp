// One running client per user: a later launch hands its links to the first one.

#include "app/single_instance.h"
#include "tests/support/task_outcome.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace nerio;
using namespace nerio::test;

class TestSingleInstance : public QObject {
    Q_OBJECT

private slots:
    void secondLaunchForwardsItsLinks();
    void socketLeftBehindIsReplaced();
    void nobodyListening();
    void launchesClaimTheirPlace();
    void anUnansweringInstanceIsNotJoined();
    void anInstanceOnItsWayOutKeepsItsPlace();
    void aLockLeftByAnEndedProcessIsTaken();
    void garbageIsRefused();

private:
    QString socketPath(const QString& name) const { return m_folder.filePath(name); }
    QTemporaryDir m_folder;
};

void TestSingleInstance::secondLaunchForwardsItsLinks() {
    const QString name = socketPath(QStringLiteral("instance"));
    SingleInstance first(name);
    QVERIFY(first.listen());
    QSignalSpy received(&first, &SingleInstance::linksReceived);

    // Only this user may reach the socket.
    QCOMPARE(QFileInfo(name).permissions() &
                 (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
             QFile::Permissions());

    SingleInstance second(name);
    QVERIFY(!second.listen());
    QVERIFY(!second.isListening());

    const QStringList links{QStringLiteral("nerio://add/alice"),
                            QStringLiteral("https://localhost/add/bob")};
    const Outcome<bool> handed = outcome(SingleInstance::forward(name, links));
    QVERIFY(!handed.failed());
    QVERIFY(*handed.value);
    QCOMPARE(received.size(), 1);
    QCOMPARE(received[0][0].toStringList(), links);

    // A plain second launch hands over no links but still reaches the first.
    QVERIFY(*outcome(SingleInstance::forward(name, {})).value);
    QCOMPARE(received.size(), 2);
    QCOMPARE(received[1][0].toStringList(), QStringList());
}

void TestSingleInstance::socketLeftBehindIsReplaced() {
    const QString name = socketPath(QStringLiteral("stale"));
    // A socket file whose process has gone: bound, never listened on, closed.
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(name);
        QVERIFY(path.size() < qsizetype(sizeof address.sun_path));
        std::copy(path.begin(), path.end(), address.sun_path);
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    QVERIFY(QFileInfo::exists(name));

    SingleInstance instance(name);
    QVERIFY(instance.listen());
    QSignalSpy received(&instance, &SingleInstance::linksReceived);
    QVERIFY(*outcome(SingleInstance::forward(name, {QStringLiteral("nerio://add/carol")})).value);
    QCOMPARE(received.size(), 1);
}

void TestSingleInstance::nobodyListening() {
    const Outcome<bool> handed =
        outcome(SingleInstance::forward(socketPath(QStringLiteral("nobody")), {}));
    QVERIFY(!handed.failed());
    QVERIFY(!*handed.value);
}

void TestSingleInstance::launchesClaimTheirPlace() {
    const QString name = socketPath(QStringLiteral("claim"));
    SingleInstance first(name);
    QVERIFY(*outcome(first.claim({})).value == SingleInstance::Launch::Run);
    QVERIFY(first.isListening());
    QSignalSpy received(&first, &SingleInstance::linksReceived);

    SingleInstance second(name);
    const QStringList links{QStringLiteral("nerio://add/erin")};
    QVERIFY(*outcome(second.claim(links)).value == SingleInstance::Launch::HandedOver);
    QVERIFY(!second.isListening());
    QCOMPARE(received.size(), 1);
    QCOMPARE(received[0][0].toStringList(), links);
}

void TestSingleInstance::anUnansweringInstanceIsNotJoined() {
    // The running instance hangs: its socket takes the connection but nothing answers.
    const QString name = socketPath(QStringLiteral("hung"));
    QLocalServer hung;
    QVERIFY(hung.listen(name));

    SingleInstance late(name);
    QVERIFY(*outcome(late.claim({QStringLiteral("nerio://add/frank")})).value ==
            SingleInstance::Launch::Unreachable);
    QVERIFY(!late.isListening());
    // The socket is still the running instance's.
    QVERIFY(hung.isListening());
    QLocalSocket probe;
    probe.connectToServer(name);
    QVERIFY(probe.waitForConnected(2000));
    QTRY_VERIFY(hung.hasPendingConnections());
}

// Quitting closes the window and the socket while the process may still run on for a moment:
// a launch meanwhile does not start a second client beside it.
void TestSingleInstance::anInstanceOnItsWayOutKeepsItsPlace() {
    const QString name = socketPath(QStringLiteral("quitting"));
    {
        SingleInstance running(name);
        QVERIFY(*outcome(running.claim({})).value == SingleInstance::Launch::Run);
    }
    QVERIFY(!QFileInfo::exists(name));

    SingleInstance relaunch(name);
    QVERIFY(*outcome(relaunch.claim({QStringLiteral("nerio://add/gina")})).value ==
            SingleInstance::Launch::Unreachable);
    QVERIFY(!relaunch.isListening());
    QVERIFY(!relaunch.listen());
}

// The system let go of the lock of a process that ended (however it ended): its file is no
// running instance.
void TestSingleInstance::aLockLeftByAnEndedProcessIsTaken() {
    const QString name = socketPath(QStringLiteral("ended"));
    QFile left(SingleInstance::lockFile(name));
    QVERIFY(left.open(QIODevice::WriteOnly));
    left.close();

    SingleInstance instance(name);
    QVERIFY(*outcome(instance.claim({})).value == SingleInstance::Launch::Run);
    QVERIFY(instance.isListening());
}

void TestSingleInstance::garbageIsRefused() {
    const QString name = socketPath(QStringLiteral("garbage"));
    SingleInstance instance(name);
    QVERIFY(instance.listen());
    QSignalSpy received(&instance, &SingleInstance::linksReceived);

    QLocalSocket socket;
    socket.connectToServer(name);
    QVERIFY(socket.waitForConnected(2000));
    socket.write(QByteArray("GET / HTTP/1.1\r\n\r\n"));
    QTRY_COMPARE(socket.state(), QLocalSocket::UnconnectedState);
    QCOMPARE(received.size(), 0);

    // The instance still serves the next launch.
    QVERIFY(*outcome(SingleInstance::forward(name, {QStringLiteral("nerio://add/dave")})).value);
    QCOMPARE(received.size(), 1);
}

QTEST_MAIN(TestSingleInstance)
#include "test_single_instance.moc"
