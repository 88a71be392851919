#include "platform/gui_app_activity.h"

#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

namespace nerio {

class TestAppActivity : public QObject {
    Q_OBJECT

private slots:
    void followsTheApplicationState();
};

void TestAppActivity::followsTheApplicationState() {
    GuiAppActivity activity;
    QSignalSpy changes(&activity, &AppActivity::activeChanged);
    QVERIFY(!activity.isActive());

    // A window that takes the focus makes the application active.
    QWindow window;
    window.resize(200, 100);
    window.show();
    window.requestActivate();
    QTRY_VERIFY(activity.isActive());
    QCOMPARE(changes.count(), 1);
    QCOMPARE(changes.at(0).at(0).toBool(), true);

    // The offscreen platform never lets the application go inactive, so the later states are
    // announced by hand. Inactive, hidden and suspended all count as one "not active".
    const auto announce = [](Qt::ApplicationState state) {
        emit qGuiApp->applicationStateChanged(state);
    };
    announce(Qt::ApplicationInactive);
    QVERIFY(!activity.isActive());
    announce(Qt::ApplicationHidden);
    announce(Qt::ApplicationSuspended);
    announce(Qt::ApplicationActive);
    QVERIFY(activity.isActive());

    QCOMPARE(changes.count(), 3);
    QCOMPARE(changes.at(1).at(0).toBool(), false);
    QCOMPARE(changes.at(2).at(0).toBool(), true);
}

} // namespace nerio

QTEST_MAIN(nerio::TestAppActivity)
#include "test_app_activity.moc"
