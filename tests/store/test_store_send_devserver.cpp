// Sending end to end against the development server over real TLS: a send whose post fails
// stays queued on disk, survives a restart and is delivered exactly once by the replay;
// refused entries wait for the retry; drafts follow their conversations; deletion reaches the
// server.

#include "devserver_accounts.h"
#include "store_harness.h"

#include "services/history_store.h"
#include "services/vault.h"
#include "store/history_document.h"
#include "store/outbox.h"
#include "tests/support/dev_server.h"

#include <QCoroTask>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <utility>

using namespace std::chrono_literals;

namespace nerio::test {

namespace {

QStringList texts(const ChatMessageList& messages) {
    QStringList result;
    for (const ChatMessage& message : messages)
        result.append(message.text);
    return result;
}

QList<QueueRow> queueOf(Store& store) {
    QList<QueueRow> rows;
    try {
        for (const Row& row : QCoro::waitFor(store.outgoingQueue()))
            rows.append(QueueRow::fromRow(row));
    } catch (...) {
        rows.append(QueueRow{-1, {}, 0, {}, {}, 0, 0});
    }
    return rows;
}

// The message ids in the history file of `conversation` of `harness`'s account.
QList<qint64> storedIds(StoreHarness& harness, qint64 conversation) {
    const Vault vault(harness.keychain, harness.folder.path());
    const HistoryStore history(vault, harness.store->user()->id(), harness.folder.path());
    QList<qint64> ids;
    for (const Row& row : HistoryDocument(history.load(conversation)).messages())
        ids.append(row.id());
    return ids;
}

} // namespace

class StoreSendDevServerTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void failedSendIsDeliveredOnce_data();
    void failedSendIsDeliveredOnce();
    void sendAgainPostsTheStoredBody();
    void refusedEntryWaitsForRetry();
    void replayRunsStopAfterFiftyAttempts();
    void entryThatEndedARunGoesLast();
    void signOutDuringSendFreesNextSession();
    void draftsFollowTheirConversations();
    void draftEditedDuringSendKeepsItsText();
    void typingWhileSending_data();
    void typingWhileSending();
    void uploadedFileJoinsItsConversationsDraft();
    void deletionReachesTheServer();

private:
    // What `reader` sees of `conversation` after loading it from the server.
    QStringList seenBy(StoreHarness& reader, qint64 conversation);
    // Signs Alice and Bob in, and opens their direct conversation in Alice's store; 0 when a
    // step failed.
    qint64 openChat(StoreHarness& alice, StoreHarness& bob);
    // Signs the three in and gives Alice's direct conversations with Bob and with Carol.
    std::pair<qint64, qint64> twoChats(StoreHarness& alice, StoreHarness& bob, StoreHarness& carol);
    // Sends each of `texts` from the open composer while the server fails every post, so that
    // all of them stay queued.
    void queueWhileFailing(StoreHarness& harness, const QStringList& texts);

    std::unique_ptr<DevServer> m_server;
    int m_accounts = 0;
    QString m_alice;
    QString m_bob;
};

void StoreSendDevServerTest::initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    m_server = std::make_unique<DevServer>(u"127.0.0.73"_qs);
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    qputenv("NERIO_EXTRA_CA_FILE", m_server->authorityFile().toLocal8Bit());
}

void StoreSendDevServerTest::init() {
    // Fresh accounts for every case, so that no case sees another's messages.
    ++m_accounts;
    m_alice = u"alice"_qs + QString::number(m_accounts);
    m_bob = u"bob"_qs + QString::number(m_accounts);
    if (!m_server->isRunning())
        QVERIFY(m_server->start());
    QVERIFY(m_server->clearFaults());
}

qint64 StoreSendDevServerTest::openChat(StoreHarness& alice, StoreHarness& bob) {
    return nerio::test::openChat(alice, m_alice, bob, m_bob);
}

std::pair<qint64, qint64> StoreSendDevServerTest::twoChats(StoreHarness& alice, StoreHarness& bob,
                                                           StoreHarness& carol) {
    signIn(alice, m_alice, true);
    signIn(bob, m_bob, true);
    signIn(carol, m_bob + u"c"_qs, true);
    if (QTest::currentTestFailed())
        return {0, 0};
    return {conversationWith(alice, bob), conversationWith(alice, carol)};
}

QStringList StoreSendDevServerTest::seenBy(StoreHarness& reader, qint64 conversation) {
    reader.store->setSelected(conversation);
    const auto failure = finish(reader.store->loadMessages(conversation, false));
    if (failure)
        return {u"failed: "_qs + *failure};
    return texts(reader.store->messages());
}

void StoreSendDevServerTest::queueWhileFailing(StoreHarness& harness, const QStringList& texts) {
    QVERIFY(m_server->setFault(u"messages_send"_qs, 500));
    for (const QString& text : texts) {
        harness.store->setDraft(text);
        QVERIFY(finish(harness.store->send()));
    }
    QCOMPARE(queueOf(*harness.store).size(), texts.size());
}

void StoreSendDevServerTest::failedSendIsDeliveredOnce_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("stopped"); // the replay then meets a stopped server
    QTest::newRow("server error") << 500 << false;
    QTest::newRow("unavailable") << 503 << false;
    QTest::newRow("rate limited") << 429 << false;
    QTest::newRow("server stopped") << 503 << true;
}

void StoreSendDevServerTest::failedSendIsDeliveredOnce() {
    QFETCH(int, status);
    QFETCH(bool, stopped);
    StoreHarness alice(m_server->baseUrl());
    StoreHarness bob(m_server->baseUrl());
    const qint64 chat = openChat(alice, bob);
    QVERIFY(chat > 0);

    alice.store->setDraft(u"  Hello Bob\nsecond line  "_qs);
    QVERIFY(m_server->setFault(u"messages_send"_qs, status));
    QVERIFY(finish(alice.store->send()));
    QVERIFY(m_server->clearFaults());
    if (stopped) {
        m_server->stop();
        QVERIFY(finish(alice.store->retryOutgoingQueue()));
    }
    QVERIFY(!alice.store->sending());
    QCOMPARE(alice.store->draft(), u"  Hello Bob\nsecond line  "_qs);
    const QList<QueueRow> queued = queueOf(*alice.store);
    QCOMPARE(queued.size(), 1);
    QCOMPARE(queued.first().conversation, chat);
    QCOMPARE(queued.first().messageId, 0);
    QCOMPARE(queued.first().errorStatus, 0);
    QCOMPARE(QUuid::fromString(queued.first().clientId).isNull(), false);

    // A new run of the application, with the server back: its first refresh delivers it.
    if (stopped)
        QVERIFY(m_server->start());
    alice.relaunch();
    QVERIFY(!finish(alice.store->restore()));
    QVERIFY(alice.store->user());
    QTRY_VERIFY(!queueOf(*alice.store).isEmpty() && queueOf(*alice.store).first().messageId > 0);
    QCOMPARE(queueOf(*alice.store).first().clientId, queued.first().clientId);
    QCOMPARE(seenBy(bob, chat), QStringList{u"Hello Bob\nsecond line"_qs});

    // Sending the restored composer again records the delivered message and posts nothing.
    open(alice, chat);
    QCOMPARE(alice.store->draft(), u"  Hello Bob\nsecond line  "_qs);
    QVERIFY(!finish(alice.store->send()));
    QCOMPARE(alice.store->draft(), QString());
    QCOMPARE(texts(alice.store->messages()), QStringList{u"Hello Bob\nsecond line"_qs});
    QVERIFY(queueOf(*alice.store).isEmpty());
    QCOMPARE(seenBy(bob, chat), QStringList{u"Hello Bob\nsecond line"_qs});
}

void StoreSendDevServerTest::sendAgainPostsTheStoredBody() {
    StoreHarness alice(m_server->baseUrl());
    StoreHarness bob(m_server->baseUrl());
    const qint64 chat = openChat(alice, bob);
    QVERIFY(chat > 0);

    QVERIFY(m_server->setFault(u"messages_send"_qs, 502));
    alice.store->setDraft(u"try again"_qs);
    QVERIFY(finish(alice.store->send()));
    const QList<QueueRow> first = queueOf(*alice.store);
    QCOMPARE(first.size(), 1);

    // Pressed again: the stored entry goes out, not a second one; once sent, it leaves the
    // queue and shows as sent.
    QVERIFY(finish(alice.store->send()));
    QCOMPARE(queueOf(*alice.store), first);
    QVERIFY(m_server->clearFaults());
    QVERIFY(!finish(alice.store->send()));
    QVERIFY(!alice.store->sending());
    QVERIFY(queueOf(*alice.store).isEmpty());
    QCOMPARE(alice.store->draft(), QString());
    QCOMPARE(texts(alice.store->messages()), QStringList{u"try again"_qs});
    QCOMPARE(seenBy(bob, chat), QStringList{u"try again"_qs});

    // The same text as a new message is a new message.
    alice.store->setDraft(u"try again"_qs);
    QVERIFY(!finish(alice.store->send()));
    QCOMPARE(seenBy(bob, chat), (QStringList{u"try again"_qs, u"try again"_qs}));
}

void StoreSendDevServerTest::refusedEntryWaitsForRetry() {
    StoreHarness alice(m_server->baseUrl());
    StoreHarness bob(m_server->baseUrl());
    const qint64 chat = openChat(alice, bob);
    QVERIFY(chat > 0);

    QVERIFY(m_server->setFault(u"messages_send"_qs, 422));
    alice.store->setDraft(u"refused at first"_qs);
    QVERIFY(finish(alice.store->send()));
    QCOMPARE(queueOf(*alice.store).size(), 1);
    QCOMPARE(queueOf(*alice.store).first().errorStatus, 0);

    // The next replay, a minute on, meets the refusal and keeps the entry as refused.
    alice.clock.advance(61s);
    QTRY_COMPARE(queueOf(*alice.store).first().errorStatus, 422);
    QVERIFY(alice.store->error());

    // Later runs leave it alone, even once the server would take it.
    QVERIFY(m_server->clearFaults());
    alice.clock.advance(61s);
    QTRY_COMPARE(alice.clock.pendingTimers(), 2);
    QCOMPARE(queueOf(*alice.store).first().errorStatus, 422);
    QCOMPARE(seenBy(bob, chat), QStringList());

    // Retry turns it back into a pending entry and delivers it at once.
    QVERIFY(!finish(alice.store->retryOutgoingQueue()));
    const QList<QueueRow> delivered = queueOf(*alice.store);
    QCOMPARE(delivered.size(), 1);
    QVERIFY(delivered.first().messageId > 0);
    QCOMPARE(delivered.first().errorStatus, 0);
    QCOMPARE(seenBy(bob, chat), QStringList{u"refused at first"_qs});

    // The record of the delivery goes when forgotten, and only with a matching row.
    QueueRow stale = delivered.first();
    stale.clientId = u"another"_qs;
    QCOMPARE(finish(alice.store->forgetOutgoingConfirmation(stale.toRow())),
             u"Queue changed. Refresh it first."_qs);
    QVERIFY(!finish(alice.store->forgetOutgoingConfirmation(delivered.first().toRow())));
    QVERIFY(queueOf(*alice.store).isEmpty());
}

void StoreSendDevServerTest::replayRunsStopAfterFiftyAttempts() {
    StoreHarness alice(m_server->baseUrl());
    StoreHarness bob(m_server->baseUrl());
    const qint64 chat = openChat(alice, bob);
    QVERIFY(chat > 0);
    QStringList sent;
    for (int number = 1; number <= 51; ++number)
        sent.append(u"queued "_qs + QString::number(number));
    queueWhileFailing(alice, sent);
    QVERIFY(m_server->clearFaults());

    const auto delivered = [&alice] {
        qsizetype count = 0;
        for (const QueueRow& row : queueOf(*alice.store))
            count += row.messageId > 0 ? 1 : 0;
        return count;
    };
    // A minute on, one run delivers fifty and leaves the last for the next run.
    alice.clock.advance(61s);
    QTRY_COMPARE_WITH_TIMEOUT(delivered(), 50, 60000);
    QTRY_COMPARE(alice.clock.pendingTimers(), 2);
    QCOMPARE(delivered(), 50);
    QCOMPARE(queueOf(*alice.store).size(), 51);

    alice.clock.advance(61s);
    QTRY_COMPARE_WITH_TIMEOUT(delivered(), 51, 20000);
    QStringList seen = seenBy(bob, chat);
    QCOMPARE(seen.size(), 51);
    seen.sort();
    sent.sort();
    QCOMPARE(seen, sent);
}

void StoreSendDevServerTest::entryThatEndedARunGoesLast() {
    StoreHarness alice(m_server->baseUrl());
    StoreHarness bob(m_server->baseUrl());
    const qint64 chat = openChat(alice, bob);
    QVERIFY(chat > 0);
    queueWhileFailing(alice, {u"one"_qs, u"two"_qs, u"three"_qs});

    // A run walks the entries in key order; the first one fails with a status that is no
    // refusal, which ends the run.
    QList<QueueRow> walk = queueOf(*alice.store);
    std::sort(walk.begin(), walk.end(),
              [](const QueueRow& a, const QueueRow& b) { return a.key < b.key; });
    alice.clock.advance(61s);
    QTRY_COMPARE(alice.clock.pendingTimers(), 2);
    for (const QueueRow& row : queueOf(*alice.store))
        QCOMPARE(row.messageId, 0);

    // The next run tries the others first, so one failing entry holds nobody up.
    QVERIFY(m_server->clearFaults());
    alice.clock.advance(61s);
    QTRY_VERIFY(std::ranges::all_of(queueOf(*alice.store),
                                    [](const QueueRow& row) { return row.messageId > 0; }));
    QList<QueueRow> delivered = queueOf(*alice.store);
    std::sort(delivered.begin(), delivered.end(),
              [](const QueueRow& a, const QueueRow& b) { return a.messageId < b.messageId; });
    QCOMPARE(delivered.size(), 3);
    QCOMPARE(delivered[0].key, walk[1].key);
    QCOMPARE(delivered[1].key, walk[2].key);
    QCOMPARE(delivered[2].key, walk[0].key);
}

void StoreSendDevServerTest::signOutDuringSendFreesNextSession() {
    StoreHarness alice(m_server->baseUrl());
    StoreHarness bob(m_server->baseUrl());
    const qint64 chat = openChat(alice, bob);
    QVERIFY(chat > 0);

    alice.store->setDraft(u"interrupted"_qs);
    QCoro::Task<> sending = alice.store->send();
    QVERIFY(alice.store->sending());
    QVERIFY(!finish(alice.store->logout()));
    QVERIFY(!alice.store->sending());
    QVERIFY(finish(std::move(sending))); // ends with a cancellation
    QVERIFY(!alice.store->sending());

    signIn(alice, m_alice, false);
    open(alice, chat);
    QCOMPARE(alice.store->draft(), u"interrupted"_qs);
    QVERIFY(!finish(alice.store->send()));
    QCOMPARE(texts(alice.store->messages()), QStringList{u"interrupted"_qs});
    QCOMPARE(alice.store->draft(), QString());
    QCOMPARE(seenBy(bob, chat), QStringList{u"interrupted"_qs});
}

void StoreSendDevServerTest::draftsFollowTheirConversations() {
    StoreHarness alice(m_server->baseUrl());
    StoreHarness bob(m_server->baseUrl());
    StoreHarness carol(m_server->baseUrl());
    const auto [first, second] = twoChats(alice, bob, carol);
    QVERIFY(first > 0 && second > 0 && first != second);

    open(alice, first);
    alice.store->setDraft(u"for Bob"_qs);
    const QList<Row> files{Row(QJsonObject{{u"id"_qs, 7}, {u"key"_qs, u"a2V5"_qs}})};
    alice.store->setPendingFiles(files);
    open(alice, second);
    QCOMPARE(alice.store->draft(), QString());
    QVERIFY(alice.store->pendingFiles().isEmpty());
    alice.store->setDraft(u"for Carol"_qs);
    open(alice, first);
    QCOMPARE(alice.store->draft(), u"for Bob"_qs);
    QCOMPARE(alice.store->pendingFiles().size(), 1);
    QCOMPARE(alice.store->pendingFiles().first().value(), files.first().value());

    alice.relaunch();
    QVERIFY(!finish(alice.store->restore()));
    open(alice, second);
    QCOMPARE(alice.store->draft(), u"for Carol"_qs);
    open(alice, first);
    QCOMPARE(alice.store->draft(), u"for Bob"_qs);
}

void StoreSendDevServerTest::draftEditedDuringSendKeepsItsText() {
    StoreHarness alice(m_server->baseUrl());
    StoreHarness bob(m_server->baseUrl());
    const qint64 chat = openChat(alice, bob);
    QVERIFY(chat > 0);

    alice.store->setDraft(u"on its way"_qs);
    QCoro::Task<> sending = alice.store->send();
    alice.store->setDraft(u"typed meanwhile"_qs);
    QVERIFY(!finish(std::move(sending)));
    QCOMPARE(alice.store->draft(), u"typed meanwhile"_qs);
    QCOMPARE(texts(alice.store->messages()), QStringList{u"on its way"_qs});

    // The draft file holds it too.
    alice.relaunch();
    QVERIFY(!finish(alice.store->restore()));
    open(alice, chat);
    QCOMPARE(alice.store->draft(), u"typed meanwhile"_qs);
    QCOMPARE(texts(alice.store->messages()), QStringList{u"on its way"_qs});
}

void StoreSendDevServerTest::typingWhileSending_data() {
    QTest::addColumn<std::optional<QString>>("typed"); // the composer when the reply comes
    QTest::addColumn<bool>("attachMeanwhile");
    QTest::addColumn<QString>("kept");

    const auto typed = [](const char16_t* text) { return std::optional<QString>(QString::fromUtf16(text)); };
    QTest::newRow("unchanged draft") << std::optional<QString>() << false << u""_qs;
    QTest::newRow("sent text plus typed suffix")
        << typed(u"  on its way\nand more") << false << u"\nand more"_qs;
    QTest::newRow("text edited inside the sent part")
        << typed(u"  on its day\nand more") << false << u"  on its day\nand more"_qs;
    QTest::newRow("draft cleared during the send") << typed(u"") << false << u""_qs;
    QTest::newRow("file attached meanwhile is kept")
        << typed(u"  on its way, with this") << true << u", with this"_qs;
}

void StoreSendDevServerTest::typingWhileSending() {
    QFETCH(std::optional<QString>, typed);
    QFETCH(bool, attachMeanwhile);
    QFETCH(QString, kept);
    StoreHarness alice(m_server->baseUrl());
    StoreHarness bob(m_server->baseUrl());
    const qint64 chat = openChat(alice, bob);
    QVERIFY(chat > 0);
    const Row later(QJsonObject{{u"id"_qs, 999}, {u"key"_qs, u"a2V5"_qs}});

    alice.store->setDraft(u"  on its way"_qs);
    QCoro::Task<> sending = alice.store->send();
    if (typed)
        alice.store->setDraft(*typed);
    if (attachMeanwhile)
        alice.store->setPendingFiles({later});
    QVERIFY(!finish(std::move(sending)));
    QCOMPARE(texts(alice.store->messages()), QStringList{u"on its way"_qs});
    QCOMPARE(alice.store->draft(), kept);
    QCOMPARE(alice.store->pendingFiles().size(), attachMeanwhile ? 1 : 0);

    // The draft file holds the same.
    alice.relaunch();
    QVERIFY(!finish(alice.store->restore()));
    open(alice, chat);
    QCOMPARE(alice.store->draft(), kept);
    QCOMPARE(alice.store->pendingFiles().size(), attachMeanwhile ? 1 : 0);
}

void StoreSendDevServerTest::uploadedFileJoinsItsConversationsDraft() {
    StoreHarness alice(m_server->baseUrl());
    StoreHarness bob(m_server->baseUrl());
    StoreHarness carol(m_server->baseUrl());
    const auto [first, second] = twoChats(alice, bob, carol);
    QVERIFY(first > 0 && second > 0 && first != second);
    const auto file = [](qint64 id) {
        return Row(QJsonObject{{u"id"_qs, id}, {u"key"_qs, u"a2V5"_qs}});
    };
    const auto ids = [](const QList<Row>& files) {
        QList<qint64> result;
        for (const Row& row : files)
            result.append(row.id());
        return result;
    };

    // Into the open composer: the typed text stays, the file joins the pending ones.
    open(alice, first);
    alice.store->setDraft(u"typed"_qs);
    alice.store->setPendingFiles({file(1)});
    alice.store->retainUploadedFile(file(2), first);
    QCOMPARE(alice.store->draft(), u"typed"_qs);
    QCOMPARE(ids(alice.store->pendingFiles()), (QList<qint64>{1, 2}));

    // An upload that ends after a switch goes to the draft it was made for.
    open(alice, second);
    alice.store->setDraft(u"other"_qs);
    alice.store->retainUploadedFile(file(3), first);
    QCOMPARE(alice.store->draft(), u"other"_qs);
    QVERIFY(alice.store->pendingFiles().isEmpty());
    open(alice, first);
    QCOMPARE(alice.store->draft(), u"typed"_qs);
    QCOMPARE(ids(alice.store->pendingFiles()), (QList<qint64>{1, 2, 3}));

    // Signed out, nothing is kept.
    QVERIFY(!finish(alice.store->logout()));
    bool cancelled = false;
    try {
        alice.store->retainUploadedFile(file(4), first);
    } catch (const Cancelled&) {
        cancelled = true;
    }
    QVERIFY(cancelled);
}

void StoreSendDevServerTest::deletionReachesTheServer() {
    StoreHarness alice(m_server->baseUrl());
    StoreHarness bob(m_server->baseUrl());
    const qint64 chat = openChat(alice, bob);
    QVERIFY(chat > 0);
    for (const QString& text : {u"keep"_qs, u"delete me"_qs}) {
        alice.store->setDraft(text);
        QVERIFY(!finish(alice.store->send()));
    }
    QCOMPARE(texts(alice.store->messages()), (QStringList{u"keep"_qs, u"delete me"_qs}));
    const qint64 doomed = alice.store->messages().last().id;

    // A refusal changes nothing here.
    QVERIFY(m_server->setFault(u"messages_delete"_qs, 500));
    QVERIFY(finish(alice.store->deleteMessage(doomed)));
    QCOMPARE(alice.store->messages().size(), 2);
    QVERIFY(m_server->clearFaults());

    QVERIFY(!finish(alice.store->deleteMessage(doomed)));
    QCOMPARE(texts(alice.store->messages()), QStringList{u"keep"_qs});
    QCOMPARE(seenBy(bob, chat), QStringList{u"keep"_qs});

    // Gone from the stored history as well (read from the file itself: a new run would also
    // hear of the deletion from the server), and a new run shows the rest.
    const qint64 kept = alice.store->messages().first().id;
    QCOMPARE(storedIds(alice, chat), QList<qint64>{kept});
    alice.relaunch();
    QVERIFY(!finish(alice.store->restore()));
    open(alice, chat);
    QCOMPARE(texts(alice.store->messages()), QStringList{u"keep"_qs});
}

} // namespace nerio::test

QTEST_GUILESS_MAIN(nerio::test::StoreSendDevServerTest)
#include "test_store_send_devserver.moc"
