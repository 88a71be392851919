// Message sync end to end: stores of two accounts, one of them on two devices, against the
// development server over real TLS. A message sealed by one account shows, decrypted, on
// every device of the other after a poll; a deletion spreads the same way; a new run shows
// the stored history before the server answers.

#include "store_harness.h"

#include "services/api.h"
#include "services/endpoints.h"
#include "services/history_store.h"
#include "services/message_crypto.h"
#include "store/history_document.h"
#include "tests/support/dev_server.h"
#include "tests/support/task_outcome.h"

#include <QCoroTask>
#include <QStandardPaths>
#include <QTest>
#include <QUuid>

#include <chrono>

using namespace std::chrono_literals;

namespace nerio::test {

namespace {

QStringList texts(const ChatMessageList& messages) {
    QStringList result;
    for (const ChatMessage& message : messages)
        result.append(message.text);
    return result;
}

} // namespace

class StoreSyncDevServerTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void messagesReachEveryDevice();

private:
    // Signs `harness` in (registering the account first when asked).
    void signIn(StoreHarness& harness, const QString& name, bool registering);
    // Starts the next poll cycle of `harness`'s store.
    void poll(StoreHarness& harness);
    // An API client with `harness`'s session and device, as the store's send will have it.
    std::unique_ptr<API> clientOf(const StoreHarness& harness) const;
    P256PrivateKey identityOf(const StoreHarness& harness) const;
    // Seals `text` for every device of the conversation's members and posts it.
    void sendAs(const StoreHarness& harness, qint64 conversation, const QString& text);

    std::unique_ptr<DevServer> m_server;
};

void StoreSyncDevServerTest::initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    m_server = std::make_unique<DevServer>(u"127.0.0.72"_qs);
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    qputenv("NERIO_EXTRA_CA_FILE", m_server->authorityFile().toLocal8Bit());
}

void StoreSyncDevServerTest::signIn(StoreHarness& harness, const QString& name, bool registering) {
    QVERIFY(!finish(harness.store->login(name, name + u"-pass-1"_qs, registering,
                                         registering ? name : QString())));
    QVERIFY2(harness.store->user(), qPrintable(harness.store->error().value_or(QString())));
}

void StoreSyncDevServerTest::poll(StoreHarness& harness) {
    // Both loops asleep on the clock: the next move starts a cycle.
    QTRY_COMPARE(harness.clock.pendingTimers(), 2);
    harness.clock.advance(8s);
}

std::unique_ptr<API> StoreSyncDevServerTest::clientOf(const StoreHarness& harness) const {
    auto api = std::make_unique<API>(m_server->baseUrl());
    api->setToken(harness.store->sessionToken());
    const qint64 id = harness.store->user()->id();
    api->setDeviceID(QString::fromUtf8(harness.item(u"device-"_qs + QString::number(id)).value()));
    return api;
}

P256PrivateKey StoreSyncDevServerTest::identityOf(const StoreHarness& harness) const {
    const qint64 id = harness.store->user()->id();
    return P256PrivateKey::fromRawRepresentation(
        harness.item(u"identity-"_qs + QString::number(id)).value());
}

void StoreSyncDevServerTest::sendAs(const StoreHarness& harness, qint64 conversation,
                                    const QString& text) {
    const auto api = clientOf(harness);
    const auto members = outcome(api->request(endpoints::conversationMembers(conversation)));
    QVERIFY2(!members.failed(), qPrintable(members.text));
    const QJsonObject sealed =
        MessageCrypto::encrypt(text, members.value->rows(u"members"), identityOf(harness));
    const auto sent = outcome(api->request(endpoints::messagesSend(
        sealed, conversation, {}, QUuid::createUuid().toString(QUuid::WithoutBraces))));
    QVERIFY2(!sent.failed(), qPrintable(sent.text));
}

void StoreSyncDevServerTest::messagesReachEveryDevice() {
    StoreHarness alice(m_server->baseUrl());
    StoreHarness bob(m_server->baseUrl());
    StoreHarness bobElsewhere(m_server->baseUrl());
    signIn(alice, u"alice"_qs, true);
    signIn(bob, u"bob"_qs, true);
    signIn(bobElsewhere, u"bob"_qs, false);
    if (QTest::currentTestFailed())
        return;
    const qint64 aliceId = alice.store->user()->id();
    QCOMPARE(bobElsewhere.store->user()->id(), bob.store->user()->id());

    const auto created = outcome(clientOf(alice)->request(endpoints::conversationsCreate(
        endpoints::ConversationType::Direct, QString(), {bob.store->user()->id()})));
    QVERIFY2(!created.failed(), qPrintable(created.text));
    const qint64 chat = created.value->integer(u"conversation_id");
    QVERIFY(chat > 0);

    // Both of Bob's devices have the conversation open.
    for (StoreHarness* device : {&bob, &bobElsewhere}) {
        device->store->setSelected(chat);
        QVERIFY(!finish(device->store->loadMessages(chat, false)));
        QVERIFY(device->store->messages().isEmpty());
        QCOMPARE(device->store->members().size(), 2);
    }

    sendAs(alice, chat, u"Hello Bob"_qs);
    sendAs(alice, chat, u"Привет, second line 🙂"_qs);
    if (QTest::currentTestFailed())
        return;
    for (StoreHarness* device : {&bob, &bobElsewhere}) {
        poll(*device);
        QTRY_COMPARE(texts(device->store->messages()),
                     (QStringList{u"Hello Bob"_qs, u"Привет, second line 🙂"_qs}));
        QVERIFY2(!device->store->error(), qPrintable(device->store->error().value_or(QString())));
        const ChatMessageList shown = device->store->messages();
        QCOMPARE(shown.first().sender, aliceId);
        QVERIFY(!shown.first().locked && !shown.last().locked);
        // The list names the untitled chat after the other member.
        QCOMPARE(device->store->conversations().first().string(u"title"), u"alice"_qs);
    }

    // Alice deletes her second message: it goes from every device and from their history.
    const qint64 second = bob.store->messages().last().id;
    QVERIFY(!outcome(clientOf(alice)->request(endpoints::messagesDelete(second))).failed());
    for (StoreHarness* device : {&bob, &bobElsewhere}) {
        poll(*device);
        QTRY_COMPARE(texts(device->store->messages()), QStringList{u"Hello Bob"_qs});
        const Vault vault(device->keychain, device->folder.path());
        const HistoryStore history(vault, device->store->user()->id(), device->folder.path());
        const HistoryDocument stored(history.load(chat));
        QCOMPARE(stored.messageCount(), 1);
        QVERIFY(!stored.message(second));
        QVERIFY(stored.deletionCursor() > 0);
    }

    // A new run of Bob's first device, with the server gone once the session is back: the
    // stored history shows, decrypted, although the load cannot reach the server.
    bob.relaunch();
    QVERIFY(!finish(bob.store->restore()));
    QVERIFY2(bob.store->user(), qPrintable(bob.store->error().value_or(QString())));
    m_server->stop();
    bob.store->setSelected(chat);
    QVERIFY(finish(bob.store->loadMessages(chat, false)));
    QCOMPARE(texts(bob.store->messages()), QStringList{u"Hello Bob"_qs});
    QCOMPARE(bob.store->members().size(), 2);
}

} // namespace nerio::test

QTEST_GUILESS_MAIN(nerio::test::StoreSyncDevServerTest)
#include "test_store_sync_devserver.moc"
