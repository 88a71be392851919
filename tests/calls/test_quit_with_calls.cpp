// Quitting with calls open, as a person meets it: a client process with two call windows on
// the development server is told to quit, and it is gone within the wait for the calls' end
// requests, having ended both calls on the server.

#include "devserver_caller.h"

#include "calls/call_window_list.h"
#include "tests/support/dev_server.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

#include <memory>

using namespace nerio;
using namespace nerio::test;
using namespace std::chrono_literals;

class TestQuitWithCalls : public QObject {
    Q_OBJECT

private slots:
    void quitEndsTheProcessAndTheCalls();
};

void TestQuitWithCalls::quitEndsTheProcessAndTheCalls() {
    DevServer server(QStringLiteral("127.0.0.123"));
    QStringList seeds;
    for (const char* name : {"ann", "cid", "bea"})
        seeds << QStringLiteral("--seed")
              << QStringLiteral("%1:%1-pass-1").arg(QLatin1String(name));
    QVERIFY2(server.start(seeds), qPrintable(server.errorString()));
    qputenv("NERIO_EXTRA_CA_FILE", server.authorityFile().toLocal8Bit());

    Caller bea(server.baseUrl(), QStringLiteral("bea"));
    Caller ann(server.baseUrl(), QStringLiteral("ann"));
    Caller cid(server.baseUrl(), QStringLiteral("cid"));
    QVERIFY(bea.id > 0);
    const qint64 fromAnn = ann.call(ann.conversationWith(bea.id));
    const qint64 fromCid = cid.call(cid.conversationWith(bea.id));
    QVERIFY(fromAnn > 0 && fromCid > 0);

    // Bea's client accepts both calls, then quits with both windows open.
    QProcess client;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("NERIO_QUIT_SERVER"), server.baseUrl().toString());
    environment.insert(QStringLiteral("NERIO_QUIT_USER"), QStringLiteral("bea"));
    environment.insert(QStringLiteral("NERIO_QUIT_PASSWORD"), QStringLiteral("bea-pass-1"));
    environment.insert(QStringLiteral("NERIO_QUIT_CALLS"), QStringLiteral("2"));
    // The client ends as the program does, leaving the store's waiting loops to the end of
    // the process; their frames are not what this test looks at.
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       environment.value(QStringLiteral("ASAN_OPTIONS")) +
                           QStringLiteral(":detect_leaks=0"));
    client.setProcessEnvironment(environment);
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    client.start(QStringLiteral(NERIO_QUIT_CLIENT_PROGRAM));
    QVERIFY(client.waitForStarted());
    QVERIFY2(QTest::qWaitFor(
                 [&] { return client.canReadLine() || client.state() == QProcess::NotRunning; },
                 120'000),
             "the client never got its call windows up");
    QCOMPARE(client.readLine().trimmed(), QByteArray("quitting"));
    QCOMPARE(ann.status(fromAnn), QStringLiteral("active"));
    QCOMPARE(cid.status(fromCid), QStringLiteral("active"));

    // Gone within the wait for the end requests (and the window's own half second), with
    // both calls over on the server.
    const bool exited = QTest::qWaitFor([&] { return client.state() == QProcess::NotRunning; },
                                        int((CallWindowList::endWait + 3s).count()));
    if (!exited) {
        client.kill();
        client.waitForFinished();
    }
    QVERIFY2(exited, "the client was still running");
    QCOMPARE(client.exitStatus(), QProcess::NormalExit);
    QCOMPARE(client.exitCode(), 0);
    QCOMPARE(ann.status(fromAnn), QStringLiteral("ended"));
    QCOMPARE(cid.status(fromCid), QStringLiteral("ended"));
}

QTEST_GUILESS_MAIN(TestQuitWithCalls)
#include "test_quit_with_calls.moc"
