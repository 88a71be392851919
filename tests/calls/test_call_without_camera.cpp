// A video call on machines whose camera cannot be opened: the engine's fake microphone works,
// its camera does not. The call goes on with sound both ways, and both pages say that the
// camera could not be opened.

#include "call_window_test_support.h"
#include "devserver_caller.h"

#include "services/app_settings.h"
#include "tests/support/dev_server.h"

#include <QStandardPaths>

#include <memory>

using namespace nerio;
using namespace nerio::test;

// The slots need an application object, and main() hands this class to runWebTests() without
// creating one first, so setup stays in the slot and not in a constructor.
class TestCallWithoutCamera : public QObject {
    Q_OBJECT

private slots:
    void videoCallCarriesSound();
};

void TestCallWithoutCamera::videoCallCarriesSound() {
    // Test mode and both names are set before the first use of AppSettings::shared(), because
    // standard paths depend on them; this order keeps the test away from the user's own files.
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("NerioTests"));
    QCoreApplication::setApplicationName(QStringLiteral("calls-without-camera"));
    AppSettings& settings = AppSettings::shared();
    // The checks below compare page text with English literals.
    settings.setLanguage(QStringLiteral("en"));
    DevServer server(QStringLiteral("127.0.0.124"));
    QVERIFY2(server.start({QStringLiteral("--seed"), QStringLiteral("mia:mia-pass-1"),
                           QStringLiteral("--seed"), QStringLiteral("ned:ned-pass-1")}),
             qPrintable(server.errorString()));
    // The authority file is asked for once the server has started, and the variable is set before
    // any client or window is built.
    qputenv("NERIO_EXTRA_CA_FILE", server.authorityFile().toLocal8Bit());
    Caller mia(server.baseUrl(), QStringLiteral("mia"));
    Caller ned(server.baseUrl(), QStringLiteral("ned"));
    const qint64 chat = mia.conversationWith(ned.id);
    QVERIFY(chat > 0);

    // Each side has its own list, so its open windows can be counted separately. The caller passes
    // 0 as the call id, since there is no call yet.
    CallWindowList placing(server.baseUrl(), settings);
    placing.open(mia.api.token(), chat, QStringLiteral("video"), QStringLiteral("ned"), QString(),
                 0);
    CallWindow* outgoing = placing.windows().first();
    QTRY_VERIFY_WITH_TIMEOUT(outgoing->callID() > 0, 30000);
    // The answering side passes the id the first window has just received, which puts both windows
    // in one call.
    CallWindowList answering(server.baseUrl(), settings);
    answering.open(ned.api.token(), chat, QStringLiteral("video"), QStringLiteral("mia"), QString(),
                   outgoing->callID());
    CallWindow* incoming = answering.windows().first();

    for (CallWindow* window : {outgoing, incoming}) {
        // The page's counter is missing until something sets it; "|| 0" turns that into 0 instead
        // of NaN.
        QTRY_VERIFY_WITH_TIMEOUT(
            evaluate(*window, QStringLiteral("Number(document.body.dataset.audioReceived || 0)"))
                    .toLongLong() > 0,
            30000);
        QTRY_COMPARE_WITH_TIMEOUT(
            evaluate(*window, QStringLiteral("document.getElementById('state').textContent"))
                .toString(),
            QStringLiteral("Connected"), 20000);
        // A hidden notice reads as empty, so leftover text in an element nobody sees cannot pass.
        QCOMPARE(evaluate(*window, QStringLiteral("document.getElementById('notice').hidden ? '' "
                                                  ": document.getElementById('notice')"
                                                  ".textContent"))
                     .toString(),
                 QStringLiteral("The camera could not be opened."));
        // Read once, after sound has arrived and the state is Connected: neither side gets a
        // picture.
        QCOMPARE(evaluate(*window, QStringLiteral("Number(document.body.dataset.videoReceived || "
                                                  "0)"))
                     .toLongLong(),
                 0);
    }
    // Only the caller closes. The other window has to go by itself when the call ends, and it is
    // waited for first.
    outgoing->requestClose();
    QTRY_VERIFY_WITH_TIMEOUT(answering.windows().isEmpty(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(placing.windows().isEmpty(), 20000);
}

int main(int argc, char** argv) {
    TestCallWithoutCamera tests;
    return runWebTests(argc, argv, tests);
}

#include "test_call_without_camera.moc"
