/*
 * Checks the stored history of a conversation: merging pages of messages into it, moving its
 * cursors, choosing the next page to ask for, and keeping what it can't interpret. Most tests
 * build a document from a short text notation, change it, and compare the result in the same
 * notation. Saving is tested by passing toJson into a new HistoryDocument, and the last test goes
 * through an encrypted-storage stack of Vault and HistoryStore instead. In the paging tests a page
 * is first applied to the document and only then is the paging asked to advance, since its answer
 * depends on the cursor the page left behind.
 */
#include "platform/memory_keychain.h"
#include "services/history_store.h"
#include "services/vault.h"
#include "store/history_document.h"
#include "store/message_sync.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace nerio;
using namespace Qt::StringLiterals;

namespace {

// Rows written as "<id><version>" separated by spaces, e.g. "1a 2b"; "_a" has no id.
QList<Row> rows(QStringView text) {
    QList<Row> result;
    // The first group is the id, possibly negative, or an underscore; the second is the version,
    // which may be empty. "-4a" gives "-4" and "a".
    static const QRegularExpression token(QStringLiteral("^(_|-?\\d+)([a-z]*)$"));
    for (const QStringView part : text.split(u' ', Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch match = token.match(part);
        Q_ASSERT(match.hasMatch());
        QJsonObject object{{QStringLiteral("v"), match.captured(2)}};
        // An underscore leaves the key out altogether, which is not the same input as an id of 0,
        // though such a row later reads back with id 0.
        if (match.captured(1) != u"_")
            object.insert(QStringLiteral("id"), match.captured(1).toLongLong());
        result.append(Row(object));
    }
    return result;
}

// The reverse of rows, in list order, so one string comparison covers ids, versions and sorting. A
// row without an id comes out as "0b", not "_b".
QString written(const QList<Row>& list) {
    QStringList parts;
    for (const Row& row : list)
        parts.append(QString::number(row.id()) + row.string(u"v"));
    return parts.join(u' ');
}

// An empty text gives an empty list, which is how the tables say that nothing was deleted, updated
// or removed.
QList<qint64> ids(QStringView text) {
    QList<qint64> result;
    for (const QStringView part : text.split(u' ', Qt::SkipEmptyParts))
        result.append(part.toLongLong());
    return result;
}

QJsonArray objects(const QList<Row>& list) {
    QJsonArray array;
    for (const Row& row : list)
        array.append(row.value());
    return array;
}

// Builds the document from JSON, as a load would. A cursor of 0 leaves its key out, so 0 in the
// tables stands for a document that has no such cursor stored.
HistoryDocument document(QStringView messages, qint64 serverCursor = 0, qint64 deletionCursor = 0) {
    QJsonObject object{{QStringLiteral("messages"), objects(rows(messages))}};
    if (serverCursor)
        object.insert(QStringLiteral("server_cursor"), serverCursor);
    if (deletionCursor)
        object.insert(QStringLiteral("deletion_cursor"), deletionCursor);
    return HistoryDocument(object);
}

// Entries differ only in their client id, so that is what the tests look at to tell which entry
// they got.
QJsonObject outboxEntry(const QString& clientId) {
    return QJsonObject{{QStringLiteral("ciphertext"), QStringLiteral("c")},
                       {QStringLiteral("nonce"), QStringLiteral("n")},
                       {QStringLiteral("client_message_id"), clientId}};
}

} // namespace

class TestHistoryDocument : public QObject {
    Q_OBJECT

private slots:
    void merge_data();
    void merge();
    void mergeKeepsEveryOtherKey();
    void localEchoAndDeletion();
    void cursorsOnlyGrow();
    void firstPage_data();
    void firstPage();
    void pageApplication();
    void followingPages_data();
    void followingPages();
    void malformedOutboxEntrySurvivesSave();
    void memberListsAreRemembered();
    void storedFileReadsBackThroughTheHistoryStore();
};

// The first three columns go in and the last three come out. "updated" lists the ids of page rows
// that ended up stored, and "removed" only those ids that were stored before and are now gone.
void TestHistoryDocument::merge_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("deleted");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("updated");
    QTest::addColumn<QString>("removed");

    QTest::newRow("first page") << u""_s << u"3a 1a 2a"_s << u""_s << u"1a 2a 3a"_s << u"1 2 3"_s
                                << u""_s;
    QTest::newRow("server row replaces a local echo")
        << u"1a 5echo"_s << u"5server 6a"_s << u""_s << u"1a 5server 6a"_s << u"5 6"_s << u""_s;
    // Even with an empty page the stored rows are sorted and stripped of duplicates: 2a 1a 2b
    // becomes 1a 2b. Nothing is reported as updated, because no row came from the page.
    QTest::newRow("stored duplicates collapse to the later")
        << u"2a 1a 2b"_s << u""_s << u""_s << u"1a 2b"_s << u""_s << u""_s;
    // Two page rows with one id count as a single update: 2b is stored and 2 is reported once.
    QTest::newRow("later page row wins")
        << u"1a"_s << u"2a 2b"_s << u""_s << u"1a 2b"_s << u"2"_s << u""_s;
    QTest::newRow("deleted id not stored")
        << u"1a 2a"_s << u""_s << u"9"_s << u"1a 2a"_s << u""_s << u""_s;
    QTest::newRow("deleted stored id")
        << u"1a 2a 3a"_s << u"4a"_s << u"2"_s << u"1a 3a 4a"_s << u"4"_s << u"2"_s;
    // Id 3 arrives and is deleted at once. It was never stored, so it appears neither as updated
    // nor as removed.
    QTest::newRow("deleted id arriving in the same page")
        << u"1a"_s << u"2a 3a"_s << u"3"_s << u"1a 2a"_s << u"2"_s << u""_s;
    // Deletion wins over a newer row in the same page: 3b doesn't survive, and since 3a was
    // stored, 3 is reported as removed and not as updated.
    QTest::newRow("deleted id replaced in the same page")
        << u"1a 3a"_s << u"3b"_s << u"3"_s << u"1a"_s << u""_s << u"3"_s;
    // Rows without an id all share id 0, so the page's b replaces the stored a, and the change is
    // reported under 0.
    QTest::newRow("rows without id collapse to id 0")
        << u"_a 1a"_s << u"_b"_s << u""_s << u"0b 1a"_s << u"0"_s << u""_s;
    QTest::newRow("negative ids sort first")
        << u"1a"_s << u"-4a"_s << u""_s << u"-4a 1a"_s << u"-4"_s << u""_s;
}

void TestHistoryDocument::merge() {
    QFETCH(QString, stored);
    QFETCH(QString, page);
    QFETCH(QString, deleted);
    QFETCH(QString, expected);
    QFETCH(QString, updated);
    QFETCH(QString, removed);

    HistoryDocument history = document(stored);
    // The changes are compared as ordered lists, so their order counts as well as their ids.
    const MessageChanges changes = history.merge(rows(page), ids(deleted));
    QCOMPARE(written(history.messages()), expected);
    QCOMPARE(changes.updated, ids(updated));
    QCOMPARE(changes.removed, ids(removed));

    // What is saved reads back the same.
    const HistoryDocument reread(history.toJson());
    QCOMPARE(written(reread.messages()), expected);
}

void TestHistoryDocument::mergeKeepsEveryOtherKey() {
    const QJsonObject outbox{{QStringLiteral("dev-aa"), outboxEntry(QStringLiteral("A"))}};
    // The messages are out of order and the cursor is a text on purpose: a reader that tidied its
    // input before writing it back would fail the first comparison.
    const QJsonObject stored{
        {QStringLiteral("messages"), objects(rows(u"2a 1a"))},
        {QStringLiteral("members"), QJsonArray{QJsonObject{{QStringLiteral("id"), 7}}}},
        {QStringLiteral("outbox"), outbox},
        {QStringLiteral("server_cursor"), QStringLiteral("120")},
        {QStringLiteral("future_key"), QJsonArray{1, 2}},
    };

    // A writer that changes nothing writes back exactly what it read, order and text included.
    QCOMPARE(HistoryDocument(stored).toJson(), stored);

    HistoryDocument history(stored);
    history.merge(rows(u"3a"), {});
    const QJsonObject saved = history.toJson();
    QCOMPARE(saved.value(QStringLiteral("future_key")), stored.value(QStringLiteral("future_key")));
    QCOMPARE(saved.value(QStringLiteral("outbox")).toObject(), outbox);
    QCOMPARE(saved.value(QStringLiteral("members")), stored.value(QStringLiteral("members")));
    // The cursor stored as the text "120" still reads as the number 120 after a merge and a save.
    QCOMPARE(HistoryDocument(saved).serverCursor(), 120);
    // Once a merge has changed the messages they are saved sorted: the stored 2a 1a and the new 3a
    // become 1a 2a 3a.
    QCOMPARE(written(HistoryDocument(saved).messages()), QStringLiteral("1a 2a 3a"));
}

void TestHistoryDocument::localEchoAndDeletion() {
    // The poll stored the server's row first; the send's echo takes its place.
    HistoryDocument history = document(u"1a 5server 9a");
    history.putMessage(rows(u"5echo").front());
    QCOMPARE(written(history.messages()), u"1a 5echo 9a"_s);
    // An id not yet stored is put at its sorted place, here between 5 and 9, rather than appended.
    history.putMessage(rows(u"7echo").front());
    QCOMPARE(written(HistoryDocument(history.toJson()).messages()), u"1a 5echo 7echo 9a"_s);
    QCOMPARE(history.oldestMessageId(), 1);
    QCOMPARE(history.newestMessageId(), 9);

    QVERIFY(history.removeMessage(5));
    // The result tells whether a message was there to remove, so removing the same id twice gives
    // true and then false.
    QVERIFY(!history.removeMessage(5));
    QCOMPARE(written(HistoryDocument(history.toJson()).messages()), u"1a 7echo 9a"_s);

    // A document with nothing in it has no oldest or newest id instead of 0, and saving it adds no
    // default keys.
    const HistoryDocument empty;
    QVERIFY(!empty.oldestMessageId());
    QVERIFY(!empty.newestMessageId());
    QCOMPARE(empty.toJson(), QJsonObject());
}

void TestHistoryDocument::cursorsOnlyGrow() {
    // One cursor is stored as a text and the other as a number; both forms have to be read.
    HistoryDocument history(QJsonObject{{QStringLiteral("deletion_cursor"), QStringLiteral("40")},
                                        {QStringLiteral("server_cursor"), 120}});
    QCOMPARE(history.deletionCursor(), 40);
    // Both values are below the stored ones, 12 under 40 and 90 under 120, and so are ignored
    // without an error.
    history.raiseDeletionCursor(12);
    history.raiseServerCursor(90);
    QCOMPARE(history.deletionCursor(), 40);
    QCOMPARE(history.serverCursor(), 120);
    history.raiseDeletionCursor(41);
    history.raiseServerCursor(121);
    const QJsonObject saved = history.toJson();
    // A raised cursor is written as a JSON number even where it was read as a text; QJsonValue
    // would not compare equal to "41".
    QCOMPARE(saved.value(QStringLiteral("deletion_cursor")), QJsonValue(41));
    QCOMPARE(saved.value(QStringLiteral("server_cursor")), QJsonValue(121));
}

void TestHistoryDocument::firstPage_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<qint64>("serverCursor");
    QTest::addColumn<bool>("older");
    QTest::addColumn<QString>("anchor"); // "", "before:<id>" or "after:<id>"
    QTest::addColumn<bool>("setsHasOlder");

    QTest::newRow("first open") << u""_s << qint64(0) << false << u""_s << true;
    QTest::newRow("ordinary with a cursor")
        << u"5a 9a"_s << qint64(9) << false << u"after:9"_s << false;
    // A stored message is no substitute for the cursor in an ordinary load: with 5 stored but no
    // cursor, the request carries no anchor, just like a first open.
    QTest::newRow("ordinary, messages but no cursor")
        << u"5a"_s << qint64(0) << false << u""_s << true;
    // The anchor of an older load is the oldest stored id, 5, and not the cursor, 9.
    QTest::newRow("older with messages")
        << u"5a 9a"_s << qint64(9) << true << u"before:5"_s << true;
    // With no message to go back from, an older load asks for what follows the cursor, yet it
    // still decides whether there are older messages.
    QTest::newRow("older without messages uses the cursor")
        << u""_s << qint64(30) << true << u"after:30"_s << true;
    QTest::newRow("older, nothing stored") << u""_s << qint64(0) << true << u""_s << true;
}

void TestHistoryDocument::firstPage() {
    QFETCH(QString, stored);
    QFETCH(qint64, serverCursor);
    QFETCH(bool, older);
    QFETCH(QString, anchor);
    QFETCH(bool, setsHasOlder);

    // The deletion cursor of 17 must appear in the query in every row, whatever the anchor.
    const HistoryDocument history = document(stored, serverCursor, 17);
    const MessagePaging paging(
        7, older ? MessagePaging::Kind::Older : MessagePaging::Kind::Ordinary, history);
    const endpoints::Call call = paging.call();
    QCOMPARE(call.name, QStringLiteral("messages_list"));

    endpoints::Query expected{{QStringLiteral("conversation_id"), QStringLiteral("7")},
                              {QStringLiteral("limit"), QStringLiteral("200")},
                              {QStringLiteral("deletion_cursor"), QStringLiteral("17")}};
    // "before:5" turns into before_id = 5. The queries are compared whole, so a row with an empty
    // anchor also proves that neither before_id nor after_id is sent.
    if (!anchor.isEmpty()) {
        const QStringList parts = anchor.split(u':');
        expected.insert(parts[0] + QStringLiteral("_id"), parts[1]);
    }
    QCOMPARE(call.query, expected);
    QCOMPARE(paging.setsHasOlder(), setsHasOlder);
}

void TestHistoryDocument::pageApplication() {
    const QJsonObject reply{
        {QStringLiteral("messages"), objects(rows(u"11a 12a"))},
        {QStringLiteral("deleted_messages"), QJsonArray{QJsonObject{{QStringLiteral("id"), 5}}}},
        {QStringLiteral("deletion_cursor"), 3},
        {QStringLiteral("newest_id"), 12},
        {QStringLiteral("has_more_before"), QStringLiteral("true")}, // not a JSON boolean
        {QStringLiteral("has_more_after"), true},
    };
    const MessagePage page = MessagePage::fromReply(Row(reply));
    // Only a real JSON boolean counts, so the text "true" reads as false.
    QVERIFY(!page.hasMoreBefore);
    QVERIFY(page.hasMoreAfter);
    QCOMPARE(page.deleted, QList<qint64>{5});

    const QList<Row> members{Row(QJsonObject{{QStringLiteral("id"), 7}})};

    // An ordinary page raises both cursors and stores the members.
    HistoryDocument ordinary = document(u"5a 9a", 9, 4);
    // The reply deletes 5 and brings 11 and 12, so the stored 5 and 9 become 9, 11 and 12, and the
    // cursor goes from 9 to the reply's newest id.
    MessagePaging(7, MessagePaging::Kind::Ordinary, ordinary).apply(page, members, ordinary);
    QCOMPARE(written(ordinary.messages()), QStringLiteral("9a 11a 12a"));
    QCOMPARE(ordinary.deletionCursor(), 4); // the page's 3 is lower
    QCOMPARE(ordinary.serverCursor(), 12);
    QCOMPARE(ordinary.members().size(), 1);

    // An older page never moves the server cursor.
    HistoryDocument older = document(u"5a 9a", 9, 1);
    // The same reply is applied, but only the deletion cursor moves, from 1 to 3. Taking over
    // newest_id here would make the next ordinary load start after 12.
    MessagePaging(7, MessagePaging::Kind::Older, older).apply(page, members, older);
    QCOMPARE(older.serverCursor(), 9);
    QCOMPARE(older.deletionCursor(), 3);
}

void TestHistoryDocument::followingPages_data() {
    QTest::addColumn<bool>("older");
    QTest::addColumn<bool>("hasMoreAfter");
    QTest::addColumn<qint64>("newestId");
    QTest::addColumn<bool>("continues");

    QTest::newRow("more after and the cursor rose") << false << true << qint64(250) << true;
    QTest::newRow("no more after") << false << false << qint64(250) << false;
    // The stored cursor is already 40, so a newest id of 40 brings no progress, and the load ends
    // although the reply promises more.
    QTest::newRow("more after but the cursor did not rise") << false << true << qint64(40) << false;
    QTest::newRow("older loads fetch one page") << true << true << qint64(250) << false;
}

void TestHistoryDocument::followingPages() {
    QFETCH(bool, older);
    QFETCH(bool, hasMoreAfter);
    QFETCH(qint64, newestId);
    QFETCH(bool, continues);

    HistoryDocument history = document(u"30a 40a", 40, 2);
    // The paging is created before the page is applied, so it starts out from the cursor of 40.
    MessagePaging paging(7, older ? MessagePaging::Kind::Older : MessagePaging::Kind::Ordinary,
                         history);
    MessagePage page;
    page.messages = rows(u"41a");
    page.newestId = newestId;
    page.deletionCursor = 8;
    page.hasMoreAfter = hasMoreAfter;
    paging.apply(page, {}, history);

    // Asked after apply, which has by then raised the cursor to 250 in the row that continues.
    // Going on takes all three: an ordinary load, more messages after, and a risen cursor.
    QCOMPARE(paging.advance(page, history), continues);
    if (continues) {
        const endpoints::Query query = paging.call().query;
        // The next request starts from what the page left in the document: after_id 250 and
        // deletion cursor 8, no longer 40 and 2.
        QCOMPARE(query.value(QStringLiteral("after_id")), QString::number(newestId));
        QCOMPARE(query.value(QStringLiteral("deletion_cursor")), QStringLiteral("8"));
        // A following page says nothing about the start of the history, so it must not decide
        // whether older messages exist.
        QVERIFY(!paging.setsHasOlder());
        // The same page again does not raise the cursor any more: the load ends.
        paging.apply(page, {}, history);
        QVERIFY(!paging.advance(page, history));
    }
}

void TestHistoryDocument::malformedOutboxEntrySurvivesSave() {
    const QJsonObject stored{
        {QStringLiteral("outbox"),
         QJsonObject{{QStringLiteral("dev-aa"), outboxEntry(QStringLiteral("A"))},
                     {QStringLiteral("dev-bb"), QStringLiteral("not an entry")},
                     {QStringLiteral("dev-cc"), outboxEntry(QStringLiteral("C"))}}},
    };
    HistoryDocument history(stored);
    Outbox outbox = history.outbox();
    // It is skipped, and the others read as usual...
    QCOMPARE(outbox.keys(), (QStringList{QStringLiteral("dev-aa"), QStringLiteral("dev-cc")}));
    // Both readable keys begin with "dev" and are returned in the same order; the malformed dev-bb
    // is left out here too.
    QCOMPARE(outbox.deviceKeys(u"dev"), outbox.keys());
    QVERIFY(!outbox.entry(QStringLiteral("dev-bb")));
    QCOMPARE(outbox.entry(QStringLiteral("dev-aa"))->clientId(), QStringLiteral("A"));
    QCOMPARE(outbox.entry(QStringLiteral("dev-cc"))->clientId(), QStringLiteral("C"));

    // ...and a send that stores its entry and later removes it keeps everything else.
    outbox.insert(QStringLiteral("dev-dd"), OutboxEntry(outboxEntry(QStringLiteral("D"))));
    // The outbox was changed apart from the document, and setOutbox puts it back. The malformed
    // entry has to travel along inside it, or this step would drop it.
    history.setOutbox(outbox);
    HistoryDocument reread(history.toJson());
    QJsonObject saved = reread.outbox().toJson();
    QCOMPARE(saved.keys(), (QStringList{QStringLiteral("dev-aa"), QStringLiteral("dev-bb"),
                                        QStringLiteral("dev-cc"), QStringLiteral("dev-dd")}));
    QCOMPARE(saved.value(QStringLiteral("dev-bb")), QJsonValue(QStringLiteral("not an entry")));

    Outbox afterSend = reread.outbox();
    QVERIFY(afterSend.remove(QStringLiteral("dev-dd")));
    reread.setOutbox(afterSend);
    // With D inserted and removed again, the outbox equals the stored one, malformed entry
    // included.
    QCOMPARE(reread.toJson().value(QStringLiteral("outbox")).toObject(),
             stored.value(QStringLiteral("outbox")).toObject());
}

void TestHistoryDocument::memberListsAreRemembered() {
    // Builds a member as the stored list holds it, with a key of its own and one more for each
    // device.
    const auto member = [](qint64 id, const QString& key, const QStringList& devices) {
        QJsonArray phones;
        for (const QString& device : devices)
            phones.append(QJsonObject{{QStringLiteral("public_key"), device}});
        return QJsonObject{{QStringLiteral("id"), id},
                           {QStringLiteral("public_key"), key},
                           {QStringLiteral("devices"), phones}};
    };
    // A file from before remembered keys: it remembers what its member list registers, and
    // reading it changes nothing.
    const QJsonObject old{
        {QStringLiteral("members"),
         QJsonArray{member(9, QStringLiteral("K1"), {QStringLiteral("K2"), QStringLiteral("K1")}),
                    member(7, QStringLiteral("K7"), {})}},
    };
    HistoryDocument history(old);
    // K1 is both the member's own key and a device's key, but is remembered once: K1 from the
    // member, then K2 from the devices.
    QCOMPARE(history.rememberedKeys().keys(9), (QStringList{u"K1"_s, u"K2"_s}));
    QCOMPARE(history.rememberedKeys().keys(7), QStringList{u"K7"_s});
    QCOMPARE(history.toJson(), old);

    // Later member lists only add: a revoked device and a departed member stay remembered.
    history.setMembers({Row(member(9, QStringLiteral("K3"), {QStringLiteral("K3")}))});
    // The member list itself is replaced, so member 7 is gone from it, while the remembered keys
    // below still have K7.
    QCOMPARE(history.members().size(), 1);
    HistoryDocument reread(history.toJson());
    QCOMPARE(reread.rememberedKeys().keys(9), (QStringList{u"K1"_s, u"K2"_s, u"K3"_s}));
    QCOMPARE(reread.rememberedKeys().keys(7), QStringList{u"K7"_s});
    // A member who was never listed has an empty list of keys, not an error.
    QCOMPARE(reread.rememberedKeys().keys(8), QStringList());

    // A stored entry of another shape is skipped and kept.
    QJsonObject damaged = reread.toJson();
    QJsonObject remembered = damaged.value(u"sender_keys"_s).toObject();
    remembered.insert(u"7"_s, u"not a list"_s);
    damaged.insert(u"sender_keys"_s, remembered);
    HistoryDocument kept(damaged);
    // An empty member list adds no keys, but it still makes the document update its remembered
    // keys, and that is when the damaged entry could get lost.
    kept.setMembers({});
    QCOMPARE(kept.rememberedKeys().keys(7), QStringList());
    QCOMPARE(kept.rememberedKeys().keys(9), (QStringList{u"K1"_s, u"K2"_s, u"K3"_s}));
    QCOMPARE(kept.toJson().value(u"sender_keys"_s).toObject().value(u"7"_s),
             QJsonValue(u"not a list"_s));
}

void TestHistoryDocument::storedFileReadsBackThroughTheHistoryStore() {
    QTemporaryDir folder;
    // QTemporaryDir reports a failure to create its folder only through isValid; without this
    // check the saves below would fail less clearly.
    QVERIFY(folder.isValid());
    MemoryKeychain keychain;
    const Vault vault(keychain, folder.path());
    const HistoryStore store(vault, 42, folder.path());

    // A document as an earlier session saved it, with the stored key names.
    const QJsonObject earlier{
        {QStringLiteral("members"),
         QJsonArray{QJsonObject{{QStringLiteral("id"), 7},
                                {QStringLiteral("display_name"), QStringLiteral("Ada")}}}},
        {QStringLiteral("messages"), objects(rows(u"1a 2a"))},
        {QStringLiteral("deletion_cursor"), 3},
        {QStringLiteral("server_cursor"), 2},
        {QStringLiteral("outbox"),
         QJsonObject{{QStringLiteral("dev-aa"), outboxEntry(QStringLiteral("A"))}}},
    };
    // Saves the plain JSON without going through HistoryDocument, so the key names being read are
    // the ones spelled out above and not whatever toJson writes.
    store.save(earlier, 5);

    HistoryDocument history(store.load(5));
    QCOMPARE(written(history.messages()), QStringLiteral("1a 2a"));
    QCOMPARE(history.members().front().name(), QStringLiteral("Ada"));
    QCOMPARE(history.deletionCursor(), 3);
    QCOMPARE(history.serverCursor(), 2);
    QCOMPARE(history.outbox().entry(QStringLiteral("dev-aa"))->clientId(), QStringLiteral("A"));

    // Adds 3a and deletes 1 in one merge, so the second save differs from the first in both
    // directions.
    history.merge(rows(u"3a"), ids(u"1"));
    history.raiseServerCursor(3);
    store.save(history.toJson(), 5);

    const QJsonObject saved = store.load(5);
    QCOMPARE(written(HistoryDocument(saved).messages()), QStringLiteral("2a 3a"));
    QCOMPARE(saved.value(QStringLiteral("server_cursor")), QJsonValue(3));
    // The outbox and the members were not touched, so they must come back from the second save
    // exactly as they went into the first.
    QCOMPARE(saved.value(QStringLiteral("outbox")), earlier.value(QStringLiteral("outbox")));
    QCOMPARE(saved.value(QStringLiteral("members")), earlier.value(QStringLiteral("members")));
}

// The guiless main creates a QCoreApplication, so the tests run without a display. The moc file is
// included below because the Q_OBJECT class is declared in a source file, not in a header.
QTEST_GUILESS_MAIN(TestHistoryDocument)
#include "test_history_document.moc"
