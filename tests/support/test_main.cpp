#include "test_main.h"

#include <QString>

namespace nerio::test {

namespace {

QtMessageHandler testLog = nullptr;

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
    // The test log takes over the messages in qInit(); this filter goes in front of it.
    QTest::qInit(tests, argc, argv);
    testLog = qInstallMessageHandler(leaveOutPlatformNotices);
    const int failures = QTest::qRun();
    qInstallMessageHandler(testLog);
    QTest::qCleanup();
    return failures;
}

} // namespace nerio::test
