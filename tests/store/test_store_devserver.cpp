// The session lifecycle end to end: the store against the development server over real TLS.

#include "store_harness.h"

#include "services/api.h"
#include "services/endpoints.h"
#include "services/history_store.h"
#include "tests/support/dev_server.h"
#include "tests/support/task_outcome.h"

#include <QCoroTask>
#include <QStandardPaths>
#include <QTest>

namespace nerio::test {

using namespace std::chrono_literals;

class StoreDevServerTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void sessionLifecycle();
    void revokedElsewhereEndsSession();
    void lostServerIsShownOnce();

private:
    std::unique_ptr<DevServer> m_server;
};

void StoreDevServerTest::initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    m_server = std::make_unique<DevServer>(QStringLiteral("127.0.0.70"));
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    qputenv("NERIO_EXTRA_CA_FILE", m_server->authorityFile().toLocal8Bit());
}

void StoreDevServerTest::sessionLifecycle() {
    StoreHarness h(m_server->baseUrl());

    // Register.
    QVERIFY(!finish(h.store->login(u"carol"_qs, u"carol-pass-1"_qs, true, u" Carol "_qs)));
    QVERIFY2(!h.store->error(), qPrintable(h.store->error().value_or(QString())));
    QVERIFY(h.store->user());
    const qint64 id = h.store->user()->id();
    QVERIFY(id > 0);
    QCOMPARE(h.store->user()->string(u"display_name"), u"Carol"_qs);
    const QString firstToken = h.store->sessionToken();
    QVERIFY(!firstToken.isEmpty());
    QVERIFY(!h.item(u"pending-registration"_qs));
    const auto identity = h.item(u"identity-"_qs + QString::number(id));
    const auto device = h.item(u"device-"_qs + QString::number(id));
    const auto historyKey = h.item(u"history-"_qs + QString::number(id));
    QVERIFY(identity && device && historyKey);

    // Something in the local history of this account.
    h.store->setSelected(1);
    h.store->setDraft(u"half a thought"_qs);
    QVERIFY(!h.store->error());

    // Sign out: the session goes, the account's keys stay.
    QVERIFY(!finish(h.store->logout()));
    QVERIFY(!h.store->user());
    QCOMPARE(h.store->sessionToken(), QString());
    QVERIFY(!h.item(u"session"_qs));
    QVERIFY(h.item(u"identity-"_qs + QString::number(id)));

    // The revoked token is refused by the server now.
    {
        API old(m_server->baseUrl());
        old.setToken(firstToken);
        const auto refused = outcome(old.request(endpoints::me()));
        QCOMPARE(refused.status, 401);
    }

    // Sign in again on this device: the same identity key, device and history key.
    QVERIFY(!finish(h.store->login(u"carol"_qs, u"carol-pass-1"_qs, false, QString())));
    QVERIFY2(!h.store->error(), qPrintable(h.store->error().value_or(QString())));
    QCOMPARE(h.store->user()->id(), id);
    QVERIFY(h.store->sessionToken() != firstToken);
    QCOMPARE(h.item(u"identity-"_qs + QString::number(id)), identity);
    QCOMPARE(h.item(u"device-"_qs + QString::number(id)), device);
    QCOMPARE(h.item(u"history-"_qs + QString::number(id)), historyKey);
    const Vault vault(h.keychain, h.folder.path());
    const HistoryStore history(vault, id, h.folder.path());
    QCOMPARE(history.loadDraft(1).value(u"text").toString(), u"half a thought"_qs);

    // A new run restores the session from the stored token.
    const QString token = h.store->sessionToken();
    h.relaunch();
    QVERIFY(h.store->restoring());
    QVERIFY(!finish(h.store->restore()));
    QVERIFY(!h.store->restoring());
    QVERIFY2(!h.store->error(), qPrintable(h.store->error().value_or(QString())));
    QVERIFY(h.store->user());
    QCOMPARE(h.store->user()->id(), id);
    QCOMPARE(h.store->sessionToken(), token);
    QCOMPARE(h.item(u"device-"_qs + QString::number(id)), device);
}

void StoreDevServerTest::revokedElsewhereEndsSession() {
    StoreHarness h(m_server->baseUrl());
    QVERIFY(!finish(h.store->login(u"dave"_qs, u"dave-pass-1"_qs, true, u"Dave"_qs)));
    QVERIFY2(h.store->user(), qPrintable(h.store->error().value_or(QString())));

    // Another client holding the same token signs it out.
    API elsewhere(m_server->baseUrl());
    elsewhere.setToken(h.store->sessionToken());
    QVERIFY(!outcome(elsewhere.request(endpoints::logout())).failed());

    Store& store = *h.store;
    store.perform([&store] { return store.refreshConversations(); });
    QTRY_VERIFY(!store.user());
    QVERIFY(store.error());
    QVERIFY(!h.item(u"session"_qs));
    QCOMPARE(store.sessionToken(), QString());
    QCOMPARE(h.windows.closeAllCalls(), 1);
}

void StoreDevServerTest::lostServerIsShownOnce() {
    StoreHarness h(m_server->baseUrl());
    Store& store = *h.store;
    QVERIFY(!finish(store.login(u"erin"_qs, u"erin-pass-1"_qs, true, u"Erin"_qs)));
    QVERIFY2(store.user(), qPrintable(store.error().value_or(QString())));
    // Signed in, the presence and poll loops sleep; a cycle is over once both sleep again.
    QTRY_COMPARE(h.clock.pendingTimers(), 2);
    QList<std::optional<QString>> shown;
    connect(&store, &Store::errorChanged, this, [&] {
        if (store.error())
            shown.append(store.error());
    });
    // Runs the poll cycles of `span`; after each, the person dismisses whatever was shown.
    const auto pollFor = [&](std::chrono::seconds span) {
        for (auto passed = 0s; passed < span; passed += 8s) {
            h.clock.advance(8s);
            if (!QTest::qWaitFor([&] { return h.clock.pendingTimers() == 2; }, 10'000))
                return false;
            store.setError(std::nullopt);
        }
        return true;
    };

    // The server is down for 40 seconds: five failing cycles, one alert.
    m_server->stop();
    QVERIFY(pollFor(40s));
    QCOMPARE(shown.size(), 1);
    QVERIFY(store.user());

    // Back up: the cycles succeed and show nothing.
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    QVERIFY(pollFor(16s));
    QCOMPARE(shown.size(), 1);

    // Down again: the person hears of it again, once.
    m_server->stop();
    QVERIFY(pollFor(24s));
    QCOMPARE(shown.size(), 2);
    QCOMPARE(shown.at(1), shown.at(0));
    QVERIFY(store.user());
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
}

} // namespace nerio::test

QTEST_GUILESS_MAIN(nerio::test::StoreDevServerTest)
#include "test_store_devserver.moc"
