// A new user at the sign-in screen, against the development server over real TLS: where the
// caret starts, a password the client and the server measure alike, signing out and back in.

#include "app/login_view.h"
#include "controls/prominent_button.h"
#include "app/root_view.h"
#include "shell_harness.h"
#include "tests/support/dev_server.h"

#include <QApplication>
#include <QCoroTask>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace nerio;
using namespace nerio::test;

class TestLoginSession : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void newUserSignsUpSignsOutAndSignsIn();

private:
    std::unique_ptr<DevServer> m_server;
};

void TestLoginSession::initTestCase() {
    testSettings().setLanguage(QStringLiteral("en"));
    m_server = std::make_unique<DevServer>(QStringLiteral("127.0.0.227"));
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    qputenv("NERIO_EXTRA_CA_FILE", m_server->authorityFile().toLocal8Bit());
}

void TestLoginSession::newUserSignsUpSignsOutAndSignsIn() {
    // Six Cyrillic letters: twelve bytes in UTF-8, enough for the client and the server.
    const QString password = QStringLiteral("пароль");
    ShellHarness harness(m_server->baseUrl());
    Store& store = *harness.store;
    RootView root(store, harness.screens());
    root.resize(1000, 700);
    root.show();
    QVERIFY(QTest::qWaitForWindowActive(&root));

    // Launch: no stored session, so the sign-in screen, with the caret in Username.
    QCoro::waitFor(store.restore());
    QTRY_COMPARE(root.page(), RootView::Page::SignIn);
    auto* login = qobject_cast<LoginView*>(root.screen());
    QVERIFY(login);
    QTRY_COMPARE(QApplication::focusWidget(), login->usernameField());

    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("olga"));
    login->setRegistering(true);
    login->passwordField()->setText(password);
    login->confirmationField()->setText(password);
    QVERIFY(login->submitButton()->isEnabled());
    QTest::mouseClick(login->submitButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(store.user() || store.error(), 30000);
    QVERIFY2(!store.error(), qPrintable(store.error().value_or(QString())));
    QCOMPARE(root.page(), RootView::Page::Workspace);

    // Signing out brings a new sign-in screen, the caret again in Username.
    store.perform([&store] { return store.logout(); });
    QTRY_COMPARE_WITH_TIMEOUT(root.page(), RootView::Page::SignIn, 20000);
    login = qobject_cast<LoginView*>(root.screen());
    QVERIFY(login);
    QTRY_COMPARE(QApplication::focusWidget(), login->usernameField());

    // Typed straight away, the account signs in again.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("olga"));
    login->passwordField()->setText(password);
    // The first sign-in may still be settling in (the button shows it busy); then it takes.
    QTRY_VERIFY_WITH_TIMEOUT(login->submitButton()->isEnabled(), 30000);
    QTest::keyClick(login->passwordField(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(store.user() || store.error(), 30000);
    QVERIFY2(!store.error(), qPrintable(store.error().value_or(QString())));
    QCOMPARE(store.user()->string(u"username"), QStringLiteral("olga"));
    QCOMPARE(root.page(), RootView::Page::Workspace);
}

QTEST_MAIN(TestLoginSession)
#include "test_login_session.moc"
