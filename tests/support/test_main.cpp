#include "test_main.h"

#include "services/openssl_lifetime.h"

#include <QString>
#include <QTest>

namespace nerio::test {

namespace {

QtMessageHandler testLog = nullptr;

// Before main(): a test object is made before its tests run, and some already use OpenSSL.
void keepOpenSsl() {
    keepOpenSslUntilProcessEnd();
}
Q_CONSTRUCTOR_FUNCTION(keepOpenSsl)

bool isPlatformNotice(QtMsgType type, const QString& message) {
    return type == QtWarningMsg && message.startsWith(u"This plugin does not support");
}

void leaveOutPlatformNotices(QtMsgType type, const QMessageLogContext& context,
                             const QString& message) {
    if (!isPlatformNotice(type, message))
        testLog(type, context, message);
}

} // namespace

int runTests(QObject* tests, int argc, char** argv) {
    // The test log takes the messages over in qInit(); the filter goes in front of it.
    QTest::qInit(tests, argc, argv);
    testLog = qInstallMessageHandler(leaveOutPlatformNotices);
    const int failures = QTest::qRun();
    qInstallMessageHandler(testLog);
    QTest::qCleanup();
    return failures;
}

} // namespace nerio::test

// The test programs are linked with --wrap for QTest::qExec(QObject*, int, char**), so that
// their mains, QTEST_MAIN's among them, call this instead.
extern "C" int __wrap__ZN5QTest5qExecEP7QObjectiPPc(QObject* tests, int argc, char** argv) {
    return nerio::test::runTests(tests, argc, argv);
}
