// The first Tab in a new process shows its ring, also when it comes before anything painted:
// a program of its own, so that no earlier test has painted a control.

#include "app/login_view.h"
#include "app/main_window.h"
#include "app/root_view.h"
#include "controls/prominent_button.h"
#include "tests/app/shell_harness.h"

#include <QCoroTask>

#include <QApplication>
#include <QLineEdit>
#include <QTest>

using namespace nerio;
using namespace nerio::test;

class TestFirstTab : public QObject {
    Q_OBJECT

private slots:
    void tabBeforeTheFirstPaintShowsTheRing();
};

void TestFirstTab::tabBeforeTheFirstPaintShowsTheRing() {
    testSettings().setLanguage(u"en"_qs);
    ShellHarness harness(QUrl(u"https://127.0.0.81:9"_qs));
    // No stored session: the window opens on the sign-in screen.
    QCoro::waitFor(harness.store->restore());
    MainWindow window(*harness.store, harness.screens());
    auto* login = qobject_cast<LoginView*>(window.rootView()->screen());
    QVERIFY(login);
    login->usernameField()->setText(u"alice"_qs);
    login->passwordField()->setText(u"secret words"_qs);
    QWidget* submit = login->submitButton();
    QVERIFY(submit->isEnabled());

    // The keys come before the window has painted anything.
    window.show();
    QApplication::setActiveWindow(&window);
    login->passwordField()->setFocus(Qt::OtherFocusReason);
    for (int step = 0; step < 10 && QApplication::focusWidget() != submit; ++step)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), submit);

    // The button's ring is a lighter line inside its edge: the only difference focus makes.
    const QImage ringed = submit->grab().toImage();
    submit->clearFocus();
    QVERIFY(submit->grab().toImage() != ringed);
}

QTEST_MAIN(TestFirstTab)
#include "test_first_tab.moc"
