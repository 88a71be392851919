// The outgoing queue in the store against a scripted server over real TLS, where it could lose
// or double a message: a malformed outbox value or an unreadable history file holds back no
// other entry, a failed save reaches the caller that asked for it, and a replay outcome that
// arrives after the queue or the session changed is not stored over the change.

#include "file_size_limit.h"
#include "scripted_server.h"
#include "store_harness.h"

#include "services/history_store.h"
#include "services/message_crypto.h"
#include "services/vault.h"
#include "store/history_document.h"
#include "store/outbox.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QStandardPaths>
#include <QTest>

namespace nerio::test {

namespace {

constexpr qint64 me = 7;
constexpr qint64 chat = 5;
constexpr qint64 damaged = 9;

const QString busy = u"Queue is busy or the session changed. Refresh and try again."_qs;

// A stored "messages_send" body with the client id `clientId`.
QJsonObject body(const QString& clientId) {
    return {{u"conversation_id"_qs, chat},
            {u"client_message_id"_qs, clientId},
            {u"ciphertext"_qs, u"Y2lwaGVy"_qs},
            {u"nonce"_qs, u"bm9uY2U="_qs},
            {u"keys"_qs, QJsonArray()},
            {u"attachments"_qs, QJsonArray()}};
}

// `rows` messages, so that saving the document writes more than a few kilobytes.
QJsonArray messages(int rows) {
    QJsonArray list;
    for (int id = 1; id <= rows; ++id)
        list.append(QJsonObject{{u"id"_qs, id}, {u"text"_qs, u"stored message %1"_qs.arg(id)}});
    return list;
}

} // namespace

class StoreOutboxTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void malformedValueHoldsBackNoEntry_data();
    void malformedValueHoldsBackNoEntry();
    void unreadableHistoryHoldsBackNoFile();
    void failedForgetGoesToItsCaller();
    void changeWhileTheQueueIsReadIsKept();
    void retryGoesAfterThePollsReplay();
    void forgetRefusesWhileBusy_data();
    void forgetRefusesWhileBusy();
    void outcomeAfterAChangeKeepsTheChange_data();
    void outcomeAfterAChangeKeepsTheChange();

private:
    void signIn();
    HistoryStore history() const;
    QString device() const;
    // Stores `outbox` (and `rows` messages) as the history of `chat`, past the store.
    void seed(const QJsonObject& outbox, int rows = 0) const;
    std::optional<OutboxEntry> stored(const QString& key) const;
    QList<QueueRow> queue() const;

    std::unique_ptr<ScriptedServer> m_server;
    std::unique_ptr<StoreHarness> m_h;
    QJsonArray m_people; // of the conversation
};

void StoreOutboxTest::initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    ScriptedServer::trustTestAuthority();
}

void StoreOutboxTest::init() {
    m_server = std::make_unique<ScriptedServer>(QHostAddress(u"127.0.0.126"_qs));
    const QJsonObject user{{u"id"_qs, me}, {u"display_name"_qs, u"Ann"_qs}};
    m_server->answer(u"login"_qs, ok({{u"user"_qs, user}, {u"token"_qs, u"token-7"_qs}}));
    m_server->answer(u"conversations_list"_qs, ok({{u"conversations"_qs, QJsonArray()}}));
    m_server->answer(u"calls"_qs, ok({{u"calls"_qs, QJsonArray()}}));
    m_server->answer(u"messages_send"_qs, ok({{u"message_id"_qs, 90}}));
    m_h = std::make_unique<StoreHarness>(m_server->base());
    signIn();
}

void StoreOutboxTest::cleanup() {
    QTest::qWait(0);
    m_h.reset();
    m_server.reset();
}

void StoreOutboxTest::signIn() {
    QVERIFY(!finish(m_h->store->login(u"ann"_qs, u"secret"_qs, false, QString())));
    QVERIFY(m_h->store->user());
    const P256PrivateKey identity = P256PrivateKey::fromRawRepresentation(
        m_h->item(u"identity-"_qs + QString::number(me)).value());
    m_people = QJsonArray{QJsonObject{{u"id"_qs, me}, {u"public_key"_qs, identity.publicKeyText()}}};
    m_server->answer(u"conversation_members"_qs, ok({{u"members"_qs, m_people}}));
    m_server->clearRequests();
}

HistoryStore StoreOutboxTest::history() const {
    const Vault vault(m_h->keychain, m_h->folder.path());
    return HistoryStore(vault, me, m_h->folder.path());
}

QString StoreOutboxTest::device() const {
    return QString::fromUtf8(m_h->item(u"device-"_qs + QString::number(me)).value());
}

void StoreOutboxTest::seed(const QJsonObject& outbox, int rows) const {
    history().save({{u"outbox"_qs, outbox}, {u"messages"_qs, messages(rows)}}, chat);
}

std::optional<OutboxEntry> StoreOutboxTest::stored(const QString& key) const {
    return HistoryDocument(history().load(chat)).outbox().entry(key);
}

QList<QueueRow> StoreOutboxTest::queue() const {
    QList<QueueRow> rows;
    for (const Row& row : QCoro::waitFor(m_h->store->outgoingQueue()))
        rows.append(QueueRow::fromRow(row));
    return rows;
}

void StoreOutboxTest::malformedValueHoldsBackNoEntry_data() {
    QTest::addColumn<bool>("sendAgain"); // else the replay delivers it
    QTest::newRow("replayed") << false;
    QTest::newRow("sent again") << true;
}

void StoreOutboxTest::malformedValueHoldsBackNoEntry() {
    QFETCH(bool, sendAgain);
    Store& store = *m_h->store;
    const QString key = outboxKey(device(), u"not lost"_qs);
    const QString malformed = device() + u"-malformed"_qs;
    seed({{key, body(u"C-A"_qs)}, {malformed, u"not an entry"_qs}});

    // The entry beside the malformed value is listed and goes out with its stored body.
    QCOMPARE(queue().size(), 1);
    QCOMPARE(queue().first().clientId, u"C-A"_qs);
    if (sendAgain) {
        store.setSelected(chat);
        store.setDraft(u"not lost"_qs);
        QVERIFY(!finish(store.send()));
    } else {
        QVERIFY(!finish(store.retryOutgoingQueue()));
    }
    const QList<ScriptedServer::Request> posts = m_server->requestsTo(u"messages_send"_qs);
    QCOMPARE(posts.size(), 1);
    QCOMPARE(posts.first().body, body(u"C-A"_qs));
    QVERIFY(!store.error());

    // Delivered (recorded by the send, confirmed by the replay); the malformed value stays.
    if (sendAgain) {
        QVERIFY(!stored(key));
        QVERIFY(HistoryDocument(history().load(chat)).message(90));
    } else {
        QCOMPARE(stored(key)->confirmedMessageId(), 90);
    }
    QCOMPARE(HistoryDocument(history().load(chat)).outbox().toJson().value(malformed),
             QJsonValue(u"not an entry"_qs));
}

void StoreOutboxTest::unreadableHistoryHoldsBackNoFile() {
    Store& store = *m_h->store;
    const QString key = outboxKey(device(), u"beside a damaged file"_qs);
    seed({{key, body(u"C-A"_qs)}});
    QFile file(QDir(history().directory()).filePath(HistoryStore::fileName(damaged)));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("not a sealed history");
    file.close();

    // The other files are listed and replayed; the damaged one is reported.
    QCOMPARE(queue().size(), 1);
    QVERIFY(!finish(store.retryOutgoingQueue()));
    QCOMPARE(m_server->requestsTo(u"messages_send"_qs).size(), 1);
    QCOMPARE(stored(key)->confirmedMessageId(), 90);
    QVERIFY(store.error());
    QVERIFY(!store.error()->isEmpty());

    // Once a session: the next runs say nothing more about it.
    store.setError(std::nullopt);
    QVERIFY(!finish(store.retryOutgoingQueue()));
    m_h->clock.advance(std::chrono::seconds(61));
    QVERIFY(!finish(store.refreshConversations()));
    QVERIFY(!store.error());
    QCOMPARE(queue().size(), 1);
}

void StoreOutboxTest::failedForgetGoesToItsCaller() {
    Store& store = *m_h->store;
    const QString key = outboxKey(device(), u"delivered"_qs);
    seed({{key, OutboxEntry(body(u"C-A"_qs)).confirmed(40).toJson()}}, 3000);
    const QList<Row> rows = QCoro::waitFor(store.outgoingQueue());
    QCOMPARE(rows.size(), 1);

    std::optional<QString> failure;
    {
        const FileSizeLimit full(16 * 1024);
        failure = finish(store.forgetOutgoingConfirmation(rows.first()));
    }
    QCoreApplication::processEvents(); // where unclaimed write failures are reported
    QVERIFY(failure);
    QVERIFY(!store.error());
    // Nothing was forgotten: the record stays, in the file and in the list.
    QCOMPARE(stored(key)->confirmedMessageId(), 40);
    QCOMPARE(queue().size(), 1);

    // With room on the disk it goes.
    QVERIFY(!finish(store.forgetOutgoingConfirmation(rows.first())));
    QVERIFY(!stored(key));
    QVERIFY(!store.error());
}

void StoreOutboxTest::changeWhileTheQueueIsReadIsKept() {
    Store& store = *m_h->store;
    const QString key = outboxKey(device(), u"delivered"_qs);
    // A long history: writing it back takes longer than the read takes to load the file.
    seed({{key, OutboxEntry(body(u"C-A"_qs)).confirmed(40).toJson()}}, 20000);
    const QList<Row> rows = QCoro::waitFor(store.outgoingQueue());
    QCOMPARE(rows.size(), 1);

    // The list is read again while the confirmation is forgotten: the read reports the queue
    // as the change left it, though it found the file as it stood before.
    QCoro::Task<QList<Row>> reading = store.outgoingQueue();
    QVERIFY(!finish(store.forgetOutgoingConfirmation(rows.first())));
    QVERIFY(!stored(key));
    QCOMPARE(QCoro::waitFor(std::move(reading)).size(), 0);
}

// The poll's refresh replays the queue while the person presses Retry: the retry waits for
// that run and then makes its own; only a second press while the first retry runs is refused.
void StoreOutboxTest::retryGoesAfterThePollsReplay() {
    Store& store = *m_h->store;
    const QString pending = outboxKey(device(), u"pending"_qs);
    const QString refused = outboxKey(device(), u"refused"_qs);
    seed({{pending, body(u"C-A"_qs)},
          {refused, OutboxEntry(body(u"C-B"_qs)).rejected(422).toJson()}});

    m_server->hold(u"messages_send"_qs);
    m_h->clock.advance(std::chrono::seconds(61));
    QCoro::Task<> poll = store.refreshConversations();
    QTRY_COMPARE(m_server->waiting(u"messages_send"_qs), 1);

    QEventLoop unused;
    bool done = false;
    std::optional<QString> failure;
    const QCoro::Task<> retry =
        detail::finishInto(store.retryOutgoingQueue(), failure, unused, done);
    QVERIFY(!done);
    QCOMPARE(finish(store.retryOutgoingQueue()), u"Queue is busy. Refresh and try again."_qs);

    m_server->release(u"messages_send"_qs, ok({{u"message_id"_qs, 90}}));
    finish(std::move(poll));
    QTRY_VERIFY(done);
    QCOMPARE(failure, std::nullopt);
    // The poll's run posted the pending entry; the retry's run the one it made pending again.
    const QList<ScriptedServer::Request> posts = m_server->requestsTo(u"messages_send"_qs);
    QCOMPARE(posts.size(), 2);
    QCOMPARE(posts.first().body, body(u"C-A"_qs));
    QCOMPARE(posts.last().body, body(u"C-B"_qs));
    QCOMPARE(stored(pending)->confirmedMessageId(), 90);
    QCOMPARE(stored(refused)->confirmedMessageId(), 90);
    QVERIFY(!store.error());

    // And the next press goes as well.
    QCOMPARE(finish(store.retryOutgoingQueue()), std::nullopt);
}

void StoreOutboxTest::forgetRefusesWhileBusy_data() {
    QTest::addColumn<bool>("sending"); // else a replay is out
    QTest::newRow("replaying") << false;
    QTest::newRow("sending") << true;
}

void StoreOutboxTest::forgetRefusesWhileBusy() {
    QFETCH(bool, sending);
    Store& store = *m_h->store;
    const QString delivered = outboxKey(device(), u"delivered"_qs);
    const QString pending = outboxKey(device(), u"pending"_qs);
    seed({{delivered, OutboxEntry(body(u"C-A"_qs)).confirmed(40).toJson()},
          {pending, body(u"C-B"_qs)}});
    const QList<QueueRow> rows = queue();
    QCOMPARE(rows.size(), 2);
    const QueueRow row = rows.first().key == delivered ? rows.first() : rows.last();

    QCoro::Task<> running = [&]() -> QCoro::Task<> {
        if (sending) {
            m_server->hold(u"conversation_members"_qs);
            store.setSelected(chat);
            store.setDraft(u"on its way"_qs);
            return store.send();
        }
        m_server->hold(u"messages_send"_qs);
        return store.retryOutgoingQueue();
    }();
    QTRY_COMPARE(m_server->waiting(sending ? u"conversation_members"_qs : u"messages_send"_qs), 1);
    QCOMPARE(finish(store.forgetOutgoingConfirmation(row.toRow())), busy);
    QCOMPARE(stored(delivered)->confirmedMessageId(), 40);

    if (sending)
        m_server->release(u"conversation_members"_qs, ok({{u"members"_qs, m_people}}));
    else
        m_server->release(u"messages_send"_qs, ok({{u"message_id"_qs, 91}}));
    finish(std::move(running));
    QVERIFY(!finish(store.forgetOutgoingConfirmation(row.toRow())));
    QVERIFY(!stored(delivered));
}

void StoreOutboxTest::outcomeAfterAChangeKeepsTheChange_data() {
    QTest::addColumn<int>("status");     // of the reply to the replayed post
    QTest::addColumn<QString>("change"); // what happens while it is out
    QTest::newRow("confirmation, another body stored meanwhile") << 200 << u"replaced"_qs;
    QTest::newRow("confirmation, entry removed meanwhile") << 200 << u"removed"_qs;
    QTest::newRow("confirmation, signed out meanwhile") << 200 << u"signed out"_qs;
    QTest::newRow("refusal, another body stored meanwhile") << 422 << u"replaced"_qs;
    QTest::newRow("refusal, confirmed meanwhile") << 422 << u"confirmed"_qs;
    QTest::newRow("refusal, signed out meanwhile") << 422 << u"signed out"_qs;
}

void StoreOutboxTest::outcomeAfterAChangeKeepsTheChange() {
    QFETCH(int, status);
    QFETCH(QString, change);
    Store& store = *m_h->store;
    const QString key = outboxKey(device(), u"changed while out"_qs);
    const OutboxEntry posted(body(u"C-A"_qs));
    seed({{key, posted.toJson()}});

    m_server->hold(u"messages_send"_qs);
    QCoro::Task<> replay = store.retryOutgoingQueue();
    QTRY_COMPARE(m_server->waiting(u"messages_send"_qs), 1);

    std::optional<OutboxEntry> changed = posted;
    if (change == u"replaced")
        changed = OutboxEntry(body(u"C-B"_qs));
    else if (change == u"removed")
        changed.reset();
    else if (change == u"confirmed")
        changed = posted.confirmed(77);
    if (change == u"signed out") {
        QVERIFY(!finish(store.logout()));
    } else {
        seed(changed ? QJsonObject{{key, changed->toJson()}} : QJsonObject());
    }

    m_server->release(u"messages_send"_qs, status == 200
                                               ? ok({{u"message_id"_qs, 90}})
                                               : refusal(status, u"Conversation is closed"_qs));
    QCOMPARE(finish(std::move(replay)), std::nullopt);

    // The change stands: nothing of the outcome is stored over it.
    const std::optional<OutboxEntry> now = stored(key);
    QCOMPARE(now.has_value(), changed.has_value());
    if (changed)
        QCOMPARE(now->toJson(), changed->toJson());
    // A refusal is shown unless the session it belongs to has ended.
    QCOMPARE(store.error().has_value(), status != 200 && change != u"signed out");
}

} // namespace nerio::test

QTEST_GUILESS_MAIN(nerio::test::StoreOutboxTest)
#include "test_store_outbox.moc"
