// Message sync in the store against a scripted server over real TLS: loads one at a time,
// the stored history first, paging into the stored history, read receipts, the session
// epoch, and the sender-key rule in what the store publishes.

#include "scripted_server.h"
#include "store_harness.h"

#include "services/history_store.h"
#include "services/message_crypto.h"
#include "services/vault.h"
#include "store/history_document.h"
#include "store/message_rendering.h"
#include "tests/support/task_outcome.h"

#include <QCoroTask>
#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTimer>
#include <QTest>

#include <chrono>

using namespace std::chrono_literals;

namespace nerio::test {

namespace {

// Checks how the store loads, stores and shows messages, with a scripted server whose replies a
// test can set, queue, hold back and release. Rows are really encrypted by sealedRow and wrapped
// by pageReply, so decryption and the sender-key checks run as they would in use. init gives each
// test a new server and harness; signIn must come next, because fromBob and membersJson need the
// identity key that signing in leaves in the keychain. Tests then compare three things: the
// messages the store publishes, the HistoryDocument on disk, and the requests the server received.
constexpr qint64 me = 7;
constexpr qint64 bob = 9;
// The one conversation in the scripted list. Tests that need a second one use id 6, which that
// list does not contain.
constexpr qint64 chat = 5;

// A server message row from `sender`, sealed for this device with `key`; with
// "sender_public_key" when `keyText` is given.
QJsonObject sealedRow(qint64 id, qint64 sender, const P256PrivateKey& key,
                      const P256PrivateKey& recipient, const QString& text,
                      std::optional<QString> keyText) {
    // There is a single recipient, this device, so the "keys" array has one entry and taking the
    // first below is enough.
    const QJsonObject sealed = MessageCrypto::encrypt(
        text, {Row({{u"id"_qs, me}, {u"public_key"_qs, recipient.publicKeyText()}})}, key);
    // The seconds are the last digit of the id: 11 gives 09:00:01, and 3 and 13 both give
    // 09:00:03. Times therefore repeat and run backwards across ids, so an expected order in these
    // tests is the order of ids, not of dates.
    QJsonObject row{
        {u"id"_qs, id},
        {u"sender_id"_qs, sender},
        {u"ciphertext"_qs, sealed.value(u"ciphertext")},
        {u"nonce"_qs, sealed.value(u"nonce")},
        {u"encrypted_key"_qs,
         sealed.value(u"keys").toArray().first().toObject().value(u"encrypted_key")},
        {u"created_at"_qs, QString(u"2026-12-17 09:00:0"_qs + QString::number(id % 10))},
    };
    // Left out altogether when not given, which is how a stored row looks that names no key for
    // its sender.
    if (keyText)
        row.insert(u"sender_public_key"_qs, *keyText);
    return row;
}

// Filled by position in the tests, so the order of the fields matters: {rows, {}, 4, 12, true,
// false} means deletion cursor 4, newest id 12, older messages exist, no newer ones. Fields left
// off at the end keep their defaults.
struct Page {
    QJsonArray messages;
    QJsonArray deleted;
    qint64 deletionCursor = 0;
    qint64 newest = 0;
    QJsonValue hasMoreBefore = false;
    bool hasMoreAfter = false;
};

ScriptedServer::Reply pageReply(const Page& page) {
    return ok({{u"messages"_qs, page.messages},
               {u"deleted_messages"_qs, page.deleted},
               {u"deletion_cursor"_qs, page.deletionCursor},
               {u"newest_id"_qs, page.newest},
               {u"has_more_before"_qs, page.hasMoreBefore},
               {u"has_more_after"_qs, page.hasMoreAfter}});
}

// Keeps the published order, so comparing the result checks the order of the messages as well as
// their text.
QStringList texts(const ChatMessageList& messages) {
    QStringList result;
    for (const ChatMessage& message : messages)
        result.append(message.text);
    return result;
}

QList<qint64> ids(const ChatMessageList& messages) {
    QList<qint64> result;
    for (const ChatMessage& message : messages)
        result.append(message.id);
    return result;
}

// Endpoint names of the requests, without the presence beats, whose timing is their own.
QStringList withoutBeats(QStringList names) {
    // The list is the function's own copy, so the server's record of requests is untouched.
    names.removeAll(u"presence"_qs);
    return names;
}

} // namespace

// A failed QVERIFY inside signIn returns from signIn alone, and the test would run on without a
// session. This macro checks for that and leaves the test too; the do-while makes it a single
// statement.
#define SIGN_IN()                                                                                  \
    do {                                                                                           \
        signIn();                                                                                  \
        if (QTest::currentTestFailed())                                                            \
            return;                                                                                \
    } while (false)

// Waits until the server has received exactly this many requests since the last clearRequests. It
// says nothing about whether the store has already handled the replies.
#define WAIT_FOR_REQUESTS(endpoint, count)                                                         \
    QTRY_COMPARE(m_server->requestsTo(endpoint).size(), count)

// Waits until both loops sleep on the clock, so that moving it on starts their next round.
#define SETTLE() QTRY_COMPARE(m_h->clock.pendingTimers(), 2)

// The server and the harness are rebuilt for each test, data rows included, while Bob's key is
// shared by the whole run. The request log is also state that tests lean on: signIn empties it at
// its end, so counts in a test start at zero.
class StoreMessagesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void syncPagesIntoStoredHistory();
    void storedHistoryShowsFirst();
    void unreadableHistoryFailsBeforeAnyRequest();
    void oneLoadAtATime();
    void pollReloadsSelected();
    void readReceipts_data();
    void readReceipts();
    void replyAfterSignOutPublishesNothing_data();
    void replyAfterSignOutPublishesNothing();
    void senderKeyRule();
    void departedSendersStayReadable_data();
    void departedSendersStayReadable();
    void changedRowsRenderAgain();
    void pollKeepsUnchangedMessagesShared();
    void deletionAfterASwitchChangesNothingHere();
    void searchAfterADeletionWaitsForItsSave();
    void otherWritersAreKept();

private:
    void signIn();
    HistoryStore history() const;
    P256PrivateKey identity() const;
    QJsonObject fromBob(qint64 id, const QString& text) const;
    QJsonArray membersJson() const;
    // Runs a load to its end; its failure text, or nothing.
    std::optional<QString> load(qint64 conversation, bool older = false);

    std::unique_ptr<ScriptedServer> m_server;
    // Declared after the server, so it is also destroyed first if cleanup has not already done so.
    std::unique_ptr<StoreHarness> m_h;
    // Empty until initTestCase has made the key; fromBob and membersJson dereference it without a
    // check.
    std::optional<P256PrivateKey> m_bob;
};

void StoreMessagesTest::initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    // Has to happen before a store makes its first TLS connection to a scripted server.
    ScriptedServer::trustTestAuthority();
    m_bob = P256PrivateKey::generateCompactRepresentable();
}

void StoreMessagesTest::init() {
    m_server = std::make_unique<ScriptedServer>(QHostAddress(u"127.0.0.71"_qs));
    const QJsonObject user{{u"id"_qs, me}, {u"display_name"_qs, u"Ann"_qs}};
    m_server->answer(u"login"_qs, ok({{u"user"_qs, user}, {u"token"_qs, u"token-7"_qs}}));
    m_server->answer(u"me"_qs, ok({{u"user"_qs, user}}));
    // The row has no title and no avatar, so whatever a test sees there was filled in from the
    // members. The unread count of 3 is what readReceipts expects to find as long as nothing has
    // been acknowledged.
    m_server->answer(u"conversations_list"_qs,
                     ok({{u"conversations"_qs, QJsonArray{QJsonObject{{u"id"_qs, chat},
                                                                      {u"type"_qs, u"direct"_qs},
                                                                      {u"unread_count"_qs, 3}}}}}));
    m_server->answer(u"calls"_qs, ok({{u"calls"_qs, QJsonArray()}}));
    // By default a page has no messages and both "has more" flags are false, so a load ends after
    // one page.
    m_server->answer(u"messages_list"_qs, pageReply({}));
    m_h = std::make_unique<StoreHarness>(m_server->base());
}

void StoreMessagesTest::cleanup() {
    // Lets events that are already queued run while the store and the server still exist.
    QTest::qWait(0);
    // The store goes before the server it talks to, so it is not left running without one.
    m_h.reset();
    m_server.reset();
}

// Brings the store to a known resting point: signed in, the first presence request sent, both
// loops asleep on the test clock. Without that wait, a late start-up request could land in the log
// after it is cleared and upset the counts of a test.
void StoreMessagesTest::signIn() {
    QVERIFY(!finish(m_h->store->login(u"ann"_qs, u"secret"_qs, false, QString())));
    QVERIFY(m_h->store->user());
    WAIT_FOR_REQUESTS(u"presence"_qs, 1);
    SETTLE();
    // Cannot be set in init: membersJson contains this device's public key, and the identity
    // behind it is in the keychain only after the login above.
    m_server->answer(u"conversation_members"_qs, ok({{u"members"_qs, membersJson()}}));
    m_server->clearRequests();
}

// Opens the same folder with the same keychain as the store under test. Tests use it to read what
// was really saved and to plant a history before a load.
HistoryStore StoreMessagesTest::history() const {
    const Vault vault(m_h->keychain, m_h->folder.path());
    return HistoryStore(vault, me, m_h->folder.path());
}

// Read from the keychain on each call. Without a sign-in there is no such item, and value()
// throws.
P256PrivateKey StoreMessagesTest::identity() const {
    return P256PrivateKey::fromRawRepresentation(
        m_h->item(u"identity-"_qs + QString::number(me)).value());
}

// A genuine message: sealed with Bob's key and labelled with the same key, which membersJson
// registers for him.
QJsonObject StoreMessagesTest::fromBob(qint64 id, const QString& text) const {
    return sealedRow(id, bob, *m_bob, identity(), text, m_bob->publicKeyText());
}

// Bob must stay at index 1, because departedSendersStayReadable changes or removes him by that
// position.
QJsonArray StoreMessagesTest::membersJson() const {
    return {
        QJsonObject{{u"id"_qs, me},
                    {u"display_name"_qs, u"Ann"_qs},
                    {u"public_key"_qs, identity().publicKeyText()}},
        QJsonObject{{u"id"_qs, bob},
                    {u"display_name"_qs, u"Bob"_qs},
                    {u"avatar_url"_qs, u"/avatars/bob.png"_qs},
                    {u"public_key"_qs, m_bob->publicKeyText()}},
    };
}

std::optional<QString> StoreMessagesTest::load(qint64 conversation, bool older) {
    return finish(m_h->store->loadMessages(conversation, older));
}

// Follows one conversation through three kinds of load: the first page, catching up with newer
// pages, and one older page. Each stage depends on the cursors and rows the previous one stored,
// so the parts cannot be reordered.
void StoreMessagesTest::syncPagesIntoStoredHistory() {
    SIGN_IN();
    Store& store = *m_h->store;
    store.setSelected(chat);

    // First open: nothing stored, the newest page, "has older" from the page.
    m_server->answer(
        u"messages_list"_qs,
        pageReply(
            {QJsonArray{fromBob(11, u"one"_qs), fromBob(12, u"two"_qs)}, {}, 4, 12, true, false}));
    QCOMPARE(load(chat), std::nullopt);
    const auto lists = m_server->requestsTo(u"messages_list"_qs);
    QCOMPARE(lists.size(), 1);
    const QUrlQuery first = lists.first().query;
    // With nothing stored, the request has a limit and a zero deletion cursor but no position,
    // which asks for the newest page.
    QCOMPARE(first.queryItemValue(u"conversation_id"_qs), u"5"_qs);
    QCOMPARE(first.queryItemValue(u"limit"_qs), u"200"_qs);
    QCOMPARE(first.queryItemValue(u"deletion_cursor"_qs), u"0"_qs);
    QVERIFY(!first.hasQueryItem(u"before_id"_qs) && !first.hasQueryItem(u"after_id"_qs));
    QCOMPARE(texts(store.messages()), (QStringList{u"one"_qs, u"two"_qs}));
    QCOMPARE(store.messages().first().sender, bob);
    QCOMPARE(store.messages().first().date, u"2026-12-17 09:00:01"_qs);
    QCOMPARE(store.members().size(), 2);
    QVERIFY(store.hasOlder());
    // The members name the untitled chat and give it its avatar; the list keeps both.
    QCOMPARE(store.conversations().first().string(u"title"), u"Bob"_qs);
    QCOMPARE(store.conversations().first().string(u"avatar_url"), u"/avatars/bob.png"_qs);
    // The scripted list reply still has neither title nor avatar, so a refresh that simply
    // replaced the rows would lose both.
    QVERIFY(!finish(store.refreshConversations()));
    QCOMPARE(store.conversations().first().string(u"title"), u"Bob"_qs);
    QCOMPARE(store.conversations().first().string(u"avatar_url"), u"/avatars/bob.png"_qs);

    HistoryDocument stored(history().load(chat));
    // The cursor is the page's newest_id and the deletion cursor its deletion_cursor, both saved
    // together with the messages.
    QCOMPARE(stored.serverCursor(), 12);
    QCOMPARE(stored.deletionCursor(), 4);
    QCOMPARE(stored.messageCount(), 2);
    QCOMPARE(stored.members().size(), 2);

    // What is new: after the stored cursor, page by page while the cursor rises; deletions
    // go; "has older" stays as it was.
    m_server->clearRequests();
    // The three replies are used up in this order. The first also deletes message 11, which the
    // store already holds.
    m_server->answerOnce(u"messages_list"_qs,
                         pageReply({QJsonArray{fromBob(13, u"three"_qs)},
                                    QJsonArray{QJsonObject{{u"id"_qs, 11}}}, 6, 13, false, true}));
    // Its deletion cursor, 5, is lower than the 6 of the page before. The store must keep the 6,
    // as the third request and the stored document show.
    m_server->answerOnce(u"messages_list"_qs,
                         pageReply({QJsonArray{fromBob(14, u"four"_qs)}, {}, 5, 14, false, true}));
    // Claims that more follows but leaves the newest id at 14. The load has to stop here, since
    // asking again after 14 would repeat for as long as the server said so.
    m_server->answerOnce(u"messages_list"_qs, pageReply({{}, {}, 6, 14, false, true}));
    QCOMPARE(load(chat), std::nullopt);
    const auto pages = m_server->requestsTo(u"messages_list"_qs);
    QCOMPARE(pages.size(), 3);
    QCOMPARE(pages[0].query.queryItemValue(u"after_id"_qs), u"12"_qs);
    QCOMPARE(pages[0].query.queryItemValue(u"deletion_cursor"_qs), u"4"_qs);
    QCOMPARE(pages[1].query.queryItemValue(u"after_id"_qs), u"13"_qs);
    QCOMPARE(pages[1].query.queryItemValue(u"deletion_cursor"_qs), u"6"_qs);
    QCOMPARE(pages[2].query.queryItemValue(u"after_id"_qs), u"14"_qs);
    QCOMPARE(texts(store.messages()), (QStringList{u"two"_qs, u"three"_qs, u"four"_qs}));
    // The catching-up pages said has_more_before = false, but that value counts only for a first
    // or an older page.
    QVERIFY(store.hasOlder());
    stored = HistoryDocument(history().load(chat));
    QCOMPARE(stored.serverCursor(), 14);
    QCOMPARE(stored.deletionCursor(), 6);

    // Older: one page before the oldest stored message; the server cursor stays.
    m_server->clearRequests();
    // newest_id 20 and has_more_after = true are bait: an older page must neither move the cursor
    // from 14 nor lead to further requests.
    m_server->answer(u"messages_list"_qs,
                     pageReply({QJsonArray{fromBob(3, u"older"_qs)}, {}, 6, 20, false, true}));
    QCOMPARE(load(chat, true), std::nullopt);
    QCOMPARE(m_server->requestsTo(u"messages_list"_qs).size(), 1);
    // The oldest stored message is 12 by now, because 11 was deleted in the stage before.
    QCOMPARE(
        m_server->requestsTo(u"messages_list"_qs).first().query.queryItemValue(u"before_id"_qs),
        u"12"_qs);
    // Message 3 comes first although its time, 09:00:03, is later than the 09:00:02 of message 12.
    QCOMPARE(ids(store.messages()), (QList<qint64>{3, 12, 13, 14}));
    QVERIFY(!store.hasOlder());
    QCOMPARE(HistoryDocument(history().load(chat)).serverCursor(), 14);
    // The log was cleared before the older load, so this says that reading back sends no receipt.
    QVERIFY(m_server->requestsTo(u"messages_receipt"_qs).isEmpty());
}

void StoreMessagesTest::storedHistoryShowsFirst() {
    SIGN_IN();
    Store& store = *m_h->store;
    // A long stored history: its first render runs off the GUI thread.
    QJsonArray rows;
    QStringList expected;
    for (qint64 id = 1; id <= 150; ++id) {
        rows.append(fromBob(id, u"stored "_qs + QString::number(id)));
        expected.append(u"stored "_qs + QString::number(id));
    }
    // No cursors are saved with the rows; the texts and members are all this test needs.
    history().save({{u"messages"_qs, rows}, {u"members"_qs, membersJson()}}, chat);

    // Holding the members reply stops the load before it can ask for messages, so the 150 messages
    // and two members seen meanwhile can come only from the stored history.
    m_server->hold(u"conversation_members"_qs);
    store.setSelected(chat);
    store.perform([&store] { return store.loadMessages(chat, false); });
    QTRY_COMPARE(m_server->waiting(u"conversation_members"_qs), 1);
    QTRY_COMPARE(store.messages().size(), 150);
    QCOMPARE(texts(store.messages()), expected);
    QCOMPARE(store.members().size(), 2);

    m_server->release(u"conversation_members"_qs, ok({{u"members"_qs, membersJson()}}));
    // The receipt is the last request of a load, so once it arrives the empty page has been
    // processed. The stored messages must still be there.
    WAIT_FOR_REQUESTS(u"messages_receipt"_qs, 1);
    QCOMPARE(texts(store.messages()), expected);
}

void StoreMessagesTest::unreadableHistoryFailsBeforeAnyRequest() {
    SIGN_IN();
    Store& store = *m_h->store;
    {
        // The braces close the file, and so flush it, before the load below reads it.
        QFile file(history().directory() + u"/"_qs + HistoryStore::fileName(chat));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a sealed document, long enough to be taken for one");
    }
    store.setSelected(chat);
    QVERIFY(load(chat));
    // The stored history is read before the server is asked. If that fails, the load ends there,
    // so a page cannot be merged into an empty document and saved over the old one.
    QVERIFY(m_server->requestsTo(u"conversation_members"_qs).isEmpty());
    QVERIFY(store.messages().isEmpty());

    // The failed load does not block the next one.
    store.setSelected(6);
    // Shows that the mark for a running load is cleared on failure as well as on success.
    QVERIFY(!load(6));
    QCOMPARE(m_server->requestsTo(u"messages_list"_qs).size(), 1);
}

void StoreMessagesTest::oneLoadAtATime() {
    SIGN_IN();
    Store& store = *m_h->store;
    store.setSelected(chat);
    m_server->hold(u"messages_list"_qs);
    store.perform([&store] { return store.loadMessages(chat, false); });
    QTRY_COMPARE(m_server->waiting(u"messages_list"_qs), 1);

    // Loads asked for meanwhile are dropped, whatever their conversation.
    QVERIFY(!load(chat));
    // A dropped load ends without a failure text, so the caller cannot tell it from one that ran;
    // the request counts below show that nothing was sent.
    QVERIFY(!load(6, true));
    QTest::qWait(20);
    QCOMPARE(m_server->requestsTo(u"conversation_members"_qs).size(), 1);
    QCOMPARE(m_server->requestsTo(u"messages_list"_qs).size(), 1);

    // Another conversation is opened while the page is out: the page is still stored for
    // the first one, but only the second one is shown, by the load that follows.
    store.setSelected(6);
    // Collects the ids at every change, so that message 21 is caught even if it were shown only
    // briefly in conversation 6.
    QList<qint64> shown;
    connect(&store, &Store::messagesChanged, this, [&] { shown += ids(store.messages()); });
    m_server->release(u"messages_list"_qs,
                      pageReply({QJsonArray{fromBob(21, u"for five"_qs)}, {}, 0, 21, false}));
    // The test does not ask for this second load. The store starts it itself, because the
    // selection changed while the first load was running.
    WAIT_FOR_REQUESTS(u"messages_list"_qs, 2);
    QCOMPARE(m_server->requestsTo(u"conversation_members"_qs)
                 .last()
                 .query.queryItemValue(u"conversation_id"_qs),
             u"6"_qs);
    QCOMPARE(m_server->requestsTo(u"messages_list"_qs)
                 .last()
                 .query.queryItemValue(u"conversation_id"_qs),
             u"6"_qs);
    // The page belongs to conversation 5 and is saved there although 6 is on screen, so it need
    // not be fetched again.
    QCOMPARE(HistoryDocument(history().load(chat)).messageCount(), 1);
    QTest::qWait(20);
    QVERIFY(!shown.contains(21));
    QVERIFY(store.messages().isEmpty());
    // One follow-up only, and no receipt for the conversation the user left.
    QCOMPARE(m_server->requestsTo(u"messages_list"_qs).size(), 2);
    QVERIFY(m_server->requestsTo(u"messages_receipt"_qs).isEmpty());
}

void StoreMessagesTest::pollReloadsSelected() {
    SIGN_IN();
    Store& store = *m_h->store;
    store.setSelected(chat);
    m_server->answer(u"messages_list"_qs,
                     pageReply({QJsonArray{fromBob(31, u"polled"_qs)}, {}, 0, 31, false}));
    m_h->clock.advance(8s);
    WAIT_FOR_REQUESTS(u"calls"_qs, 1);
    // The whole cycle in order: the list first, then the load of the selected conversation with
    // its receipt, then the calls. Since the calls come last, waiting for them means that the load
    // is over.
    QCOMPARE(withoutBeats(m_server->endpoints()),
             (QStringList{u"conversations_list"_qs, u"conversation_members"_qs, u"messages_list"_qs,
                          u"messages_receipt"_qs, u"calls"_qs}));
    QCOMPARE(texts(store.messages()), QStringList{u"polled"_qs});

    // A failing load is reported and the cycle goes on.
    m_server->clearRequests();
    m_server->answer(u"messages_list"_qs, refusal(500, u"Messages down"_qs));
    // Needed before the clock moves: a loop that is not asleep yet would set its timer after the
    // jump and miss this round.
    SETTLE();
    m_h->clock.advance(8s);
    WAIT_FOR_REQUESTS(u"calls"_qs, 1);
    // The error text is the server's own. The request for the calls, awaited above, shows that the
    // cycle did not stop at the failed load.
    QCOMPARE(store.error(), std::optional<QString>(u"Messages down"_qs));
    QCOMPARE(texts(store.messages()), QStringList{u"polled"_qs});
}

void StoreMessagesTest::readReceipts_data() {
    // The first three columns describe the situation and the last says whether a receipt is due.
    // It is due in one row: in the foreground, in the chats section, with a page that is not an
    // older one.
    QTest::addColumn<bool>("active");
    QTest::addColumn<QString>("section");
    QTest::addColumn<bool>("older");
    QTest::addColumn<bool>("sent");

    QTest::newRow("reading") << true << u"Chats"_qs << false << true;
    QTest::newRow("in the background") << false << u"Chats"_qs << false << false;
    QTest::newRow("another section") << true << u"Contacts"_qs << false << false;
    QTest::newRow("older page") << true << u"Chats"_qs << true << false;
}

void StoreMessagesTest::readReceipts() {
    QFETCH(bool, active);
    QFETCH(QString, section);
    QFETCH(bool, older);
    QFETCH(bool, sent);
    SIGN_IN();
    Store& store = *m_h->store;
    store.setSelected(chat);
    m_server->answer(
        u"messages_list"_qs,
        pageReply({QJsonArray{fromBob(41, u"a"_qs), fromBob(42, u"b"_qs)}, {}, 0, 42, false}));
    m_h->activity.setActive(active);
    store.setSection(section);
    // Receipts are counted from here to the end of the test, across this load and the two that
    // follow.
    m_server->clearRequests();
    QCOMPARE(load(chat, older), std::nullopt);
    QCOMPARE(m_server->requestsTo(u"messages_receipt"_qs).size(), sent ? 1 : 0);
    // The badge follows the receipt: 0 when one was sent, otherwise still the 3 from the scripted
    // list.
    QCOMPARE(store.conversations().first().integer(u"unread_count"), sent ? 0 : 3);

    // Back in the conversation, in the foreground: the newest message is acknowledged once.
    m_h->activity.setActive(true);
    store.setSection(u"Chats"_qs);
    m_server->answer(u"messages_list"_qs, pageReply({{}, {}, 0, 42, false}));
    QCOMPARE(load(chat), std::nullopt);
    QCOMPARE(load(chat), std::nullopt);
    const auto receipts = m_server->requestsTo(u"messages_receipt"_qs);
    // One in total for each row. In "reading" the first load sent it and the later two add none;
    // in the others the first of the later loads sends it and the second stays silent.
    QCOMPARE(receipts.size(), 1);
    QCOMPARE(receipts.first().method, u"POST"_qs);
    QCOMPARE(receipts.first().body, (QJsonObject{{u"conversation_id"_qs, chat},
                                                 {u"kind"_qs, u"read"_qs},
                                                 {u"last_read_message_id"_qs, 42}}));
    QCOMPARE(store.conversations().first().integer(u"unread_count"), 0);
}

// The three places where a load waits for the server. Signing out is tried while each of them is
// pending.
void StoreMessagesTest::replyAfterSignOutPublishesNothing_data() {
    QTest::addColumn<QString>("endpoint");
    QTest::newRow("members") << u"conversation_members"_qs;
    QTest::newRow("page") << u"messages_list"_qs;
    QTest::newRow("receipt") << u"messages_receipt"_qs;
}

// A load that belongs to an ended session must give up as soon as its reply comes in: no signals,
// no error, no further request, nothing written. The load is started with perform, so it stays
// suspended while the test signs out.
void StoreMessagesTest::replyAfterSignOutPublishesNothing() {
    QFETCH(QString, endpoint);
    SIGN_IN();
    Store& store = *m_h->store;
    store.setSelected(chat);
    m_server->answer(u"messages_list"_qs,
                     pageReply({QJsonArray{fromBob(51, u"late"_qs)}, {}, 3, 51, true}));
    m_server->hold(endpoint);
    store.perform([&store] { return store.loadMessages(chat, false); });
    QTRY_COMPARE(m_server->waiting(endpoint), 1);
    const qsizetype storedBefore = HistoryDocument(history().load(chat)).messageCount();

    store.perform([&store] { return store.logout(); });
    WAIT_FOR_REQUESTS(u"logout"_qs, 1);
    QTRY_VERIFY(!store.user());
    // The spies are attached after the sign-out, because clearing the session may itself emit
    // these signals. What they count can come only from the late reply.
    QSignalSpy messages(&store, &Store::messagesChanged);
    QSignalSpy members(&store, &Store::membersChanged);
    QSignalSpy conversations(&store, &Store::conversationsChanged);
    QSignalSpy older(&store, &Store::hasOlderChanged);
    const QJsonObject reply = endpoint == u"conversation_members"
                                  ? QJsonObject{{u"ok"_qs, true}, {u"members"_qs, membersJson()}}
                                  : QJsonObject{{u"ok"_qs, true}};
    m_server->release(endpoint,
                      endpoint == u"messages_list"
                          ? pageReply({QJsonArray{fromBob(51, u"late"_qs)}, {}, 3, 51, true})
                          : ScriptedServer::Reply{200, reply});
    QTest::qWait(50);
    QCOMPARE(messages.size(), 0);
    QCOMPARE(members.size(), 0);
    QCOMPARE(conversations.size(), 0);
    QCOMPARE(older.size(), 0);
    QVERIFY(!store.error());
    const int pagesAsked = m_server->requestsTo(u"messages_list"_qs).size();
    // With the members reply held, the load must not go on to ask for a page. In the other two
    // cases that request went out before the sign-out.
    QCOMPARE(pagesAsked, endpoint == u"conversation_members" ? 0 : 1);
    // The one receipt is the request that was being held; a late page must not cause one.
    QCOMPARE(m_server->requestsTo(u"messages_receipt"_qs).size(),
             endpoint == u"messages_receipt" ? 1 : 0);
    // A page that came back after the sign-out is not stored.
    if (endpoint != u"messages_receipt")
        QCOMPARE(HistoryDocument(history().load(chat)).messageCount(), storedBefore);

    // The next session loads at once.
    signIn();
    store.setSelected(chat);
    // The abandoned load must not leave the store marked as busy, or this one would be dropped and
    // show nothing.
    QCOMPARE(load(chat), std::nullopt);
    QCOMPARE(texts(store.messages()), QStringList{u"late"_qs});
}

// Having the right ciphertext is not enough to be shown: the key must also be registered to the
// row's sender. Three rows test this: 61 is genuine, 62 is signed off with a stranger's key under
// Bob's id, and 63 names no key and depends on the member list.
void StoreMessagesTest::senderKeyRule() {
    SIGN_IN();
    Store& store = *m_h->store;
    const P256PrivateKey stranger = P256PrivateKey::generateCompactRepresentable();
    const P256PrivateKey identity = this->identity();
    const qint64 carol = 12;
    // Stored while Carol was not yet known: her row names no key.
    const QJsonObject fromCarol = sealedRow(63, carol, stranger, identity, u"carol"_qs, {});
    // Saved with a member list that lacks Carol, so the first display has no key to try for her
    // row.
    history().save({{u"messages"_qs, QJsonArray{fromCarol}}, {u"members"_qs, membersJson()}}, chat);

    QJsonArray people = membersJson();
    people.append(QJsonObject{{u"id"_qs, carol}, {u"public_key"_qs, stranger.publicKeyText()}});
    m_server->answer(u"conversation_members"_qs, ok({{u"members"_qs, people}}));
    // Keeps the new member list away for now, so that the display from storage can be examined by
    // itself.
    m_server->hold(u"conversation_members"_qs);
    m_server->answer(u"messages_list"_qs,
                     pageReply({QJsonArray{
                                    fromBob(61, u"genuine"_qs),
                                    // Sealed and labelled with a key that Bob never registered.
                                    sealedRow(62, bob, stranger, identity, u"forged"_qs,
                                              stranger.publicKeyText()),
                                },
                                {},
                                0,
                                63,
                                false}));
    store.setSelected(chat);
    store.perform([&store] { return store.loadMessages(chat, false); });
    QTRY_COMPARE(m_server->waiting(u"conversation_members"_qs), 1);
    QTRY_COMPARE(store.messages().size(), 1);
    QVERIFY(store.messages().first().locked);
    QCOMPARE(store.messages().first().text, MessageRenderer::lockedText);

    // Once the member list registers Carol's key, her row opens.
    m_server->release(u"conversation_members"_qs, ok({{u"members"_qs, people}}));
    WAIT_FOR_REQUESTS(u"messages_receipt"_qs, 1);
    const ChatMessageList shown = store.messages();
    // Messages 61 and 62 come from the page, 63 from the stored history.
    QCOMPARE(ids(shown), (QList<qint64>{61, 62, 63}));
    QCOMPARE(shown[0].text, u"genuine"_qs);
    QVERIFY(!shown[0].locked);
    // Decryption with the key named in the row would work, as it was really sealed with it. The
    // message stays locked because the member list does not give that key to Bob.
    QVERIFY(shown[1].locked);
    QCOMPARE(shown[1].text, MessageRenderer::lockedText);
    QCOMPARE(shown[2].text, u"carol"_qs);
    QVERIFY(!shown[2].locked);
}

void StoreMessagesTest::departedSendersStayReadable_data() {
    QTest::addColumn<bool>("departed"); // else only Bob's old phone leaves the member list
    QTest::newRow("revoked device") << false;
    QTest::newRow("departed member") << true;
}

// A key once seen as registered to a sender must keep opening that sender's messages after it
// leaves the member list. Keys that were not registered to the sender must not gain from this,
// neither a stranger's (82) nor one that belongs to another member (83).
void StoreMessagesTest::departedSendersStayReadable() {
    QFETCH(bool, departed);
    SIGN_IN();
    Store& store = *m_h->store;
    const P256PrivateKey identity = this->identity();
    const P256PrivateKey oldPhone = P256PrivateKey::generateCompactRepresentable();
    const P256PrivateKey stranger = P256PrivateKey::generateCompactRepresentable();
    const P256PrivateKey carol = P256PrivateKey::generateCompactRepresentable();
    QJsonArray people = membersJson();
    QJsonObject withPhones = people[1].toObject();
    withPhones.insert(u"devices"_qs,
                      QJsonArray{QJsonObject{{u"public_key"_qs, oldPhone.publicKeyText()}},
                                 QJsonObject{{u"public_key"_qs, m_bob->publicKeyText()}}});
    // toObject returned a copy, so the changed object has to be written back into the array.
    people[1] = withPhones;
    // Carol's key is a registered one, but under id 12. Row 83 uses it under Bob's id 9, which
    // tests that keys are matched to the sender and not just to the conversation.
    people.append(QJsonObject{{u"id"_qs, 12}, {u"public_key"_qs, carol.publicKeyText()}});
    m_server->answer(u"conversation_members"_qs, ok({{u"members"_qs, people}}));
    m_server->answer(
        u"messages_list"_qs,
        pageReply({QJsonArray{
                       sealedRow(81, bob, oldPhone, identity, u"sent from the old phone"_qs,
                                 oldPhone.publicKeyText()),
                       // Keys the server never registered for Bob.
                       sealedRow(82, bob, stranger, identity, u"forged on the old phone"_qs,
                                 stranger.publicKeyText()),
                       sealedRow(83, bob, carol, identity, u"forged with Carol's phone"_qs,
                                 carol.publicKeyText()),
                   },
                   {},
                   0,
                   83,
                   false}));
    store.setSelected(chat);
    QCOMPARE(load(chat), std::nullopt);
    QCOMPARE(texts(store.messages()),
             (QStringList{u"sent from the old phone"_qs, MessageRenderer::lockedText,
                          MessageRenderer::lockedText}));

    // The old phone is revoked, or Bob leaves: the member list no longer registers its key.
    QJsonArray later = membersJson();
    // membersJson has no devices for Bob, so the old phone's key is gone in both rows of the test;
    // here Bob himself goes as well.
    if (departed)
        later.removeAt(1);
    m_server->answer(u"conversation_members"_qs, ok({{u"members"_qs, later}}));
    m_server->answer(u"messages_list"_qs, pageReply({{}, {}, 0, 83, false}));
    // A new run starts without the rendered messages of the old one, so row 81 can stay readable
    // only through something that was saved.
    m_h->relaunch();
    QVERIFY(!finish(m_h->store->restore()));
    Store& again = *m_h->store;
    again.setSelected(chat);
    QCOMPARE(load(chat), std::nullopt);
    // The saved member list has been replaced by the later one, two members or one, so the old key
    // is not being found there.
    QCOMPARE(HistoryDocument(history().load(chat)).members().size(), later.size());
    const ChatMessageList shown = again.messages();
    QCOMPARE(ids(shown), (QList<qint64>{81, 82, 83}));
    QCOMPARE(shown[0].text, u"sent from the old phone"_qs);
    QVERIFY(!shown[0].locked);
    QVERIFY(shown[1].locked);
    QVERIFY(shown[2].locked);

    // The history search follows the same rule.
    const auto found = outcome(again.searchHistory(u"phone"_qs));
    QVERIFY(!found.failed());
    // All three texts contain "phone", but the two locked ones cannot be searched: one hit, and
    // the result is marked as incomplete.
    QCOMPARE(found.value->hits.size(), 1);
    QCOMPARE(found.value->hits.first().message(), 81);
    QVERIFY(found.value->incomplete);
}

// Deletes message 31 in conversation 5 and switches to 6 before the server answers. Because 6 has
// a message 31 too, a store that applied the reply to whatever is selected would remove the wrong
// one.
void StoreMessagesTest::deletionAfterASwitchChangesNothingHere() {
    SIGN_IN();
    Store& store = *m_h->store;
    constexpr qint64 other = 6;
    // Both conversations hold a row with the id being deleted.
    for (const qint64 conversation : {chat, other})
        history().save({{u"members"_qs, membersJson()},
                        {u"messages"_qs, QJsonArray{fromBob(31, u"kept"_qs), fromBob(32, u"two"_qs)}}},
                       conversation);
    store.setSelected(chat);
    QCOMPARE(load(chat), std::nullopt);

    m_server->hold(u"messages_delete"_qs);
    store.perform([&store] { return store.deleteMessage(31); });
    QTRY_COMPARE(m_server->waiting(u"messages_delete"_qs), 1);
    store.setSelected(other);
    QCOMPARE(load(other), std::nullopt);
    // Taken after the load has finished, since a load may write the document too.
    const QJsonObject before = history().load(other);
    m_server->release(u"messages_delete"_qs, ok());
    QTRY_COMPARE(m_server->waiting(u"messages_delete"_qs), 0);
    // The reply has left the server at this point, but the store still needs time to act on it.
    QTest::qWait(50);

    // The conversation now open keeps what it shows and what it stores.
    QCOMPARE(texts(store.messages()), (QStringList{u"kept"_qs, u"two"_qs}));
    QCOMPARE(history().load(other), before);
    QVERIFY(!store.error());
}

void StoreMessagesTest::searchAfterADeletionWaitsForItsSave() {
    SIGN_IN();
    Store& store = *m_h->store;
    // A large stored history: writing it again takes a while.
    QJsonObject kept = fromBob(1, u"needle kept"_qs);
    // Four million extra characters make the save slow, which widens the gap between the deletion
    // on screen and the one on disk.
    kept.insert(u"padding"_qs, QString(4'000'000, u'x'));
    history().save({{u"members"_qs, membersJson()},
                    {u"messages"_qs, QJsonArray{kept, fromBob(2, u"needle deleted"_qs)}}},
                   chat);
    store.setSelected(chat);
    QCOMPARE(load(chat), std::nullopt);
    QCOMPARE(ids(store.messages()), (QList<qint64>{1, 2}));

    // The search starts the moment the deletion leaves the screen, its save still queued.
    m_server->answer(u"messages_delete"_qs, ok());
    // Empty until the callback below starts the search; that it has a value is also how the test
    // knows the search has begun.
    std::optional<QCoro::Task<HistorySearchResults>> search;
    bool asked = false;
    connect(&store, &Store::messagesChanged, this, [&] {
        // Passes over changes that still contain message 2, and makes sure that one search at most
        // is started.
        if (asked || ids(store.messages()).contains(2))
            return;
        asked = true;
        // Goes through the event loop, so the search does not start inside the signal while the
        // deletion is still in the middle of publishing.
        QTimer::singleShot(0, this, [&] { search.emplace(store.searchHistory(u"needle"_qs)); });
    });
    store.perform([&store] { return store.deleteMessage(2); });
    QTRY_VERIFY(search);
    // The callback captures local variables by reference and must not outlive them.
    disconnect(&store, &Store::messagesChanged, this, nullptr);

    const auto found = outcome(std::move(*search));
    QVERIFY(!found.failed());
    QList<qint64> hits;
    for (const HistorySearchHit& hit : found.value->hits)
        hits.append(hit.message());
    // A search that read the file before the save was done would also find message 2, "needle
    // deleted".
    QCOMPARE(hits, QList<qint64>{1});
}

void StoreMessagesTest::changedRowsRenderAgain() {
    SIGN_IN();
    Store& store = *m_h->store;
    store.setSelected(chat);
    m_server->answer(
        u"messages_list"_qs,
        pageReply(
            {QJsonArray{fromBob(71, u"first"_qs), fromBob(72, u"second"_qs)}, {}, 0, 72, false}));
    QCOMPARE(load(chat), std::nullopt);
    QCOMPARE(texts(store.messages()), (QStringList{u"first"_qs, u"second"_qs}));

    // The server sends a row again with other contents (as when it replaces this device's
    // own copy of a sent message): the new row is what shows.
    m_server->answer(
        u"messages_list"_qs,
        pageReply({QJsonArray{fromBob(72, u"second, as stored"_qs)}, {}, 0, 72, false}));
    // The row has the same id, 72, and the cursor does not rise, so a store that went by ids alone
    // would keep showing the old text.
    QCOMPARE(load(chat), std::nullopt);
    QCOMPARE(texts(store.messages()), (QStringList{u"first"_qs, u"second, as stored"_qs}));

    // Signing out drops the rendered messages with the session; the next session renders the
    // stored history afresh.
    QVERIFY(!finish(store.logout()));
    QVERIFY(store.messages().isEmpty());
    signIn();
    store.setSelected(chat);
    // The server now sends no rows, so both texts in the new session must come from the stored
    // history, including the replaced one.
    m_server->answer(u"messages_list"_qs, pageReply({{}, {}, 0, 72, false}));
    QCOMPARE(load(chat), std::nullopt);
    QCOMPARE(texts(store.messages()), (QStringList{u"first"_qs, u"second, as stored"_qs}));
}

// A poll that brings one message and deletes one publishes the others as the very objects it
// published before, so that the views can pass over them by identity.
void StoreMessagesTest::pollKeepsUnchangedMessagesShared() {
    SIGN_IN();
    Store& store = *m_h->store;
    // Read once here, because fromBob fetches the identity from the keychain on each call and 2000
    // rows are sealed below.
    const P256PrivateKey mine = identity();
    QJsonArray rows;
    for (qint64 id = 1; id <= 2000; ++id)
        rows.append(sealedRow(id, bob, *m_bob, mine, u"stored"_qs, m_bob->publicKeyText()));
    // With the cursor at 2000 the stored rows count as up to date, so later loads ask only for
    // what comes after them.
    history().save(
        {{u"messages"_qs, rows}, {u"members"_qs, membersJson()}, {u"server_cursor"_qs, 2000}},
        chat);
    store.setSelected(chat);
    QCOMPARE(load(chat), std::nullopt);
    // The copy keeps the earlier messages alive. Had they been freed, new ones could take their
    // addresses and the comparison below would prove nothing.
    const ChatMessageList before = store.messages();
    QCOMPARE(before.size(), 2000);

    m_server->answer(u"messages_list"_qs,
                     pageReply({QJsonArray{fromBob(2001, u"new"_qs)},
                                QJsonArray{QJsonObject{{u"id"_qs, 700}}}, 1, 2001, false}));
    QCOMPARE(load(chat), std::nullopt);
    const ChatMessageList& after = store.messages();
    // 2000 messages, one added and one deleted, make 2000 again.
    QCOMPARE(after.size(), 2000);
    QVERIFY(!after.contains(700));
    QCOMPARE(after.last().text, u"new"_qs);
    // Counts messages at the same address in both lists, not merely equal ones. Of 2000, at least
    // 2000 - 1024 = 976 must be shared; rendering the whole list again would give none.
    qsizetype shared = 0;
    for (const ChatMessage& message : after) {
        if (&message == before.find(message.id))
            ++shared;
    }
    // Copied: at most the stretches around the two changes.
    QVERIFY2(shared >= after.size() - 1024, qPrintable(QString::number(shared)));
}

// A load must start from the history as it is on disk at that moment. If it worked from what it
// remembered of the last load, saving would bring back message 82 and lose 83.
void StoreMessagesTest::otherWritersAreKept() {
    SIGN_IN();
    Store& store = *m_h->store;
    store.setSelected(chat);
    m_server->answer(
        u"messages_list"_qs,
        pageReply(
            {QJsonArray{fromBob(81, u"kept"_qs), fromBob(82, u"removed"_qs)}, {}, 0, 82, false}));
    QCOMPARE(load(chat), std::nullopt);

    // Between two loads another writer (a send, a deletion) changes the stored history.
    HistoryDocument document(history().load(chat));
    QVERIFY(document.removeMessage(82));
    document.putMessage(Row(fromBob(83, u"written elsewhere"_qs)));
    // Written straight to disk between two loads, so the store gets no signal that anything has
    // changed.
    history().save(document.toJson(), chat);

    m_server->answer(u"messages_list"_qs,
                     pageReply({QJsonArray{fromBob(84, u"new"_qs)}, {}, 0, 84, false}));
    QCOMPARE(load(chat), std::nullopt);
    // Both outside changes show on screen along with the new page: 82 is gone, and 83 stands
    // before 84.
    QCOMPARE(texts(store.messages()),
             (QStringList{u"kept"_qs, u"written elsewhere"_qs, u"new"_qs}));
    const HistoryDocument stored(history().load(chat));
    QCOMPARE(stored.messageCount(), 3);
    QVERIFY(stored.message(83) && !stored.message(82));
}

} // namespace nerio::test

// Runs with a QCoreApplication and no GUI, which still provides the event loop that the QTRY
// macros and the store's tasks need.
QTEST_GUILESS_MAIN(nerio::test::StoreMessagesTest)
#include "test_store_messages.moc"
