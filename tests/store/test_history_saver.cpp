// History documents saved off the GUI thread: a read gives the newest saved version at once,
// each file ends with its last version, a failed write reaches whoever awaits it (else the
// failure handler) and its version is not kept, and flushing, clearing and destroying the cache
// wait for the writes. In the store: no send is posted before its queue entry is on disk,
// and neither a sign-out nor a quit loses what was saved. And a history read in pieces on
// several threads gives what reading it whole on one thread gives.

#include "file_size_limit.h"
#include "scripted_server.h"
#include "store_harness.h"

#include "platform/memory_keychain.h"
#include "services/crypto_box.h"
#include "services/errors.h"
#include "services/history_store.h"
#include "services/message_crypto.h"
#include "services/vault.h"
#include "store/history_document.h"
#include "store/message_rendering.h"
#include "store/outbox.h"
#include "store/store_history_cache.h"
#include "store/store_rendering.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <memory>

namespace nerio::test {

namespace {

constexpr qint64 me = 7;
constexpr qint64 chat = 5;

// A history folder of its own.
struct Folder {
    QTemporaryDir dir;
    MemoryKeychain keychain;
    Vault vault{keychain, dir.path()};
    HistoryStore history{vault, me, dir.path()};

    // What the file of `conversation` holds, read past any cache.
    HistoryDocument onDisk(qint64 conversation) const {
        return HistoryDocument(history.load(conversation));
    }
};

// Version `number` of a document of `rows` messages; its server cursor names the version.
HistoryDocument version(qint64 number, int rows) {
    QJsonArray messages;
    for (int id = 1; id <= rows; ++id)
        messages.append(QJsonObject{
            {u"id"_qs, id},
            {u"text"_qs, u"version %1, message %2"_qs.arg(number).arg(id)},
        });
    return HistoryDocument(QJsonObject{{u"messages"_qs, messages}, {u"server_cursor"_qs, number}});
}

bool same(const HistoryDocument& a, const HistoryDocument& b) {
    return a.toJson() == b.toJson();
}

} // namespace

class HistorySaverTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    // The cache.
    void readsGiveTheNewestSave_data();
    void readsGiveTheNewestSave();
    void awaitedWriteEndsOnDisk();
    void peekingKeepsTheKeptDocument();
    void failedWrite_data();
    void failedWrite();
    void waitsForPendingWrites_data();
    void waitsForPendingWrites();

    // Reading in pieces.
    void piecesReadAsTheWhole_data();
    void piecesReadAsTheWhole();

    // The store.
    void sendIsOnDiskBeforeItsPost();
    void endingTheSessionKeepsSavedHistory_data();
    void endingTheSessionKeepsSavedHistory();

private:
    void signIn(ScriptedServer& server, StoreHarness& harness);
};

void HistorySaverTest::initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    ScriptedServer::trustTestAuthority();
}

void HistorySaverTest::readsGiveTheNewestSave_data() {
    QTest::addColumn<int>("rows");
    QTest::newRow("short documents") << 3;
    QTest::newRow("long documents, mostly read before they are written") << 3000;
}

void HistorySaverTest::readsGiveTheNewestSave() {
    QFETCH(int, rows);
    Folder folder;
    HistoryDocumentCache cache;
    QSet<quint64> versions;
    for (qint64 round = 1; round <= 12; ++round) {
        // Two files in turn, the second one saved twice in a row.
        cache.save(folder.history, version(round, rows), 1);
        QVERIFY(same(cache.load(folder.history, 1), version(round, rows)));
        versions.insert(cache.version());
        cache.save(folder.history, version(100 + round, rows), 2);
        cache.save(folder.history, version(200 + round, rows), 2);
        const quint64 saved = cache.version();
        QVERIFY(same(cache.load(folder.history, 2), version(200 + round, rows)));
        QCOMPARE(cache.version(), saved);
        versions.insert(saved);
        QVERIFY(same(cache.load(folder.history, 1), version(round, rows)));
        // A file still on its way to disk is listed all the same.
        const QList<qint64> listed = cache.conversations(folder.history);
        QVERIFY(listed.contains(1) && listed.contains(2));
    }
    QCOMPARE(versions.size(), 24);

    // Each file ends with its last version.
    cache.flush();
    QVERIFY(same(folder.onDisk(1), version(12, rows)));
    QVERIFY(same(folder.onDisk(2), version(212, rows)));
    QCOMPARE(cache.conversations(folder.history).size(), 2);
}

void HistorySaverTest::awaitedWriteEndsOnDisk() {
    Folder folder;
    HistoryDocumentCache cache;
    QVERIFY(cache.saved(folder.history, chat).isFinished()); // nothing pending

    cache.save(folder.history, version(1, 2000), chat);
    cache.save(folder.history, version(2, 2000), chat);
    const QFuture<void> saved = cache.saved(folder.history, chat);
    QTRY_VERIFY(saved.isFinished());
    QVERIFY(same(folder.onDisk(chat), version(2, 2000)));
}

void HistorySaverTest::peekingKeepsTheKeptDocument() {
    Folder folder;
    folder.history.save(version(1, 5).toJson(), 1);
    folder.history.save(version(2, 5).toJson(), 2);
    HistoryDocumentCache cache;
    cache.save(folder.history, version(3, 5), 3);
    QVERIFY(same(cache.load(folder.history, 1), version(1, 5)));
    const quint64 kept = cache.version();

    // A pass over every file reads them as they are, pending writes included...
    QVERIFY(same(cache.peek(folder.history, 2), version(2, 5)));
    QVERIFY(same(cache.peek(folder.history, 3), version(3, 5)));
    QVERIFY(same(cache.peek(folder.history, 1), version(1, 5)));
    // ...and the document read before is still the one kept: no second read of its file.
    QVERIFY(same(cache.load(folder.history, 1), version(1, 5)));
    QCOMPARE(cache.version(), kept);
}

void HistorySaverTest::failedWrite_data() {
    QTest::addColumn<bool>("awaited");
    QTest::newRow("awaited: the awaiting caller is told") << true;
    QTest::newRow("not awaited: the failure handler is told") << false;
}

void HistorySaverTest::failedWrite() {
    QFETCH(bool, awaited);
    Folder folder;
    QList<QString> reported;
    HistoryDocumentCache cache([&reported](std::exception_ptr failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const Error& error) {
            reported.append(error.description());
        }
    });
    cache.save(folder.history, version(1, 10), chat);
    cache.flush();

    // The folder is gone while the next version is written.
    const QString directory = folder.history.directory();
    QVERIFY(QDir().rename(directory, directory + u"-away"_qs));
    cache.save(folder.history, version(2, 10), chat);
    if (awaited) {
        QFuture<void> saved = cache.saved(folder.history, chat);
        QTRY_VERIFY(saved.isFinished());
        QVERIFY_THROWS_EXCEPTION(PlatformError, saved.waitForFinished());
    } else {
        cache.flush();
    }
    QCoreApplication::processEvents(); // where the cache reports
    QCOMPARE(reported.size(), awaited ? 0 : 1);

    // The unwritten version is not kept: the next read goes to the file.
    QVERIFY(QDir().rename(directory + u"-away"_qs, directory));
    QVERIFY(same(cache.load(folder.history, chat), version(1, 10)));

    // Later writes go on.
    cache.save(folder.history, version(3, 10), chat);
    cache.flush();
    QVERIFY(same(folder.onDisk(chat), version(3, 10)));
    QCOMPARE(reported.size(), awaited ? 0 : 1);
}

void HistorySaverTest::waitsForPendingWrites_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("flush") << u"flush"_qs;
    QTest::newRow("clear") << u"clear"_qs;
    QTest::newRow("destruction") << u"destruction"_qs;
}

void HistorySaverTest::waitsForPendingWrites() {
    QFETCH(QString, how);
    Folder folder;
    auto cache = std::make_unique<HistoryDocumentCache>();
    for (qint64 conversation = 1; conversation <= 3; ++conversation)
        cache->save(folder.history, version(conversation, 3000), conversation);
    if (how == u"flush")
        cache->flush();
    else if (how == u"clear")
        cache->clear();
    else
        cache.reset();
    for (qint64 conversation = 1; conversation <= 3; ++conversation)
        QVERIFY(same(folder.onDisk(conversation), version(conversation, 3000)));
}

void HistorySaverTest::piecesReadAsTheWhole_data() {
    QTest::addColumn<QString>("shape"); // %1: the rows' JSON texts joined with ","
    QTest::addColumn<QList<qint64>>("ids");
    QTest::addColumn<bool>("cut"); // read in pieces at all

    QList<qint64> rising;
    for (qint64 id = 1; id <= 40; ++id)
        rising.append(id * 3);
    const QString members = u"\"members\":[{\"id\":9,\"public_key\":\"%2\"}]"_qs;
    QTest::newRow("as written") << u"{"_qs + members + u",\"messages\":[%1],\"server_cursor\":9}"_qs
                                << rising << true;
    QTest::newRow("white space, the key inside other values")
        << u" {\n \"outbox\" : {\"messages\": [1, {\"messages\": \"]\"}]},\n \"messages\" : [ %1 ] ,"_qs +
               members + u" }\n"_qs
        << rising << true;
    QTest::newRow("ids twice and out of order") << u"{"_qs + members + u",\"messages\":[%1]}"_qs
                                                << QList<qint64>{5, 3, 5, 9, 1, 9, 2, 0, 0} << true;
    QTest::newRow("one row") << u"{"_qs + members + u",\"messages\":[%1]}"_qs << QList<qint64>{4}
                             << true;
    QTest::newRow("empty list") << u"{"_qs + members + u",\"messages\":[]}"_qs << QList<qint64>{}
                                << true;
    QTest::newRow("no list") << u"{"_qs + members + u"}"_qs << QList<qint64>{} << false;
    QTest::newRow("a list element that is no object")
        << u"{"_qs + members + u",\"messages\":[%1,7]}"_qs << QList<qint64>{1, 2} << true;
    QTest::newRow("messages no list")
        << u"{"_qs + members + u",\"messages\":{\"1\":[%1]}}"_qs << QList<qint64>{1} << false;
    QTest::newRow("the key escaped")
        << u"{"_qs + members + u",\"\\u006dessages\":[%1]}"_qs << QList<qint64>{1, 2} << false;
    QTest::newRow("the key twice") << u"{"_qs + members + u",\"messages\":[%1],\"messages\":[]}"_qs
                                   << QList<qint64>{1, 2} << false;
    QTest::newRow("a list at the top") << u"[%1]"_qs << QList<qint64>{1, 2} << false;
    QTest::newRow("text after the object")
        << u"{"_qs + members + u",\"messages\":[%1]} ]"_qs << QList<qint64>{1, 2} << false;
    QTest::newRow("cut short") << u"{"_qs + members + u",\"messages\":[%1"_qs << QList<qint64>{1, 2}
                               << false;
}

void HistorySaverTest::piecesReadAsTheWhole() {
    QFETCH(QString, shape);
    QFETCH(QList<qint64>, ids);
    QFETCH(bool, cut);
    Folder folder;
    const P256PrivateKey identity = P256PrivateKey::generateCompactRepresentable();
    const P256PrivateKey sender = P256PrivateKey::generateCompactRepresentable();
    const Row recipient({{u"id"_qs, me}, {u"public_key"_qs, identity.publicKeyText()}});
    QStringList rows;
    for (const qint64 id : std::as_const(ids)) {
        const QString text = u"message %1 \"quoted\" ] } \\ , [ {"_qs.arg(id);
        QJsonObject row = MessageCrypto::encrypt(text, {recipient}, sender);
        row.insert(u"encrypted_key"_qs,
                   row.value(u"keys"_qs).toArray().first().toObject().value(u"encrypted_key"_qs));
        row.remove(u"keys"_qs);
        row.insert(u"id"_qs, id);
        row.insert(u"sender_id"_qs, 9);
        row.insert(u"created_at"_qs, u"2026-12-17 \"%1\" \\"_qs.arg(id));
        rows.append(QString::fromUtf8(QJsonDocument(row).toJson(QJsonDocument::Compact)));
    }
    const QByteArray json = QString(shape)
                                .replace(u"%2"_qs, sender.publicKeyText())
                                .replace(u"%1"_qs, rows.join(u","_qs))
                                .toUtf8();
    QCOMPARE(HistoryDocument::cut(json, 4).has_value(), cut);
    {
        QFile file(QDir(folder.history.directory()).filePath(HistoryStore::fileName(chat)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(crypto::seal(folder.history.key(), json));
    }

    QThreadPool pool;
    pool.setMaxThreadCount(3);
    MessageRenderer renderer(identity, me);
    const OpenedHistory opened = openHistory(folder.history, chat, renderer, pool);

    std::optional<HistoryDocument> whole;
    try {
        whole = HistoryDocument(folder.history.load(chat));
    } catch (const Error&) {
    }
    if (!whole) {
        // What cannot be read whole gives nothing, and no document to keep.
        QVERIFY(!opened.stamp);
        QVERIFY(opened.entries.empty());
        return;
    }
    QVERIFY(opened.stamp);
    QCOMPARE(opened.document.toJson(), whole->toJson());
    MessageRenderer single(identity, me);
    const RenderedMessages::Entries expected =
        RenderedMessages::renderAll(whole->messages(), whole->members(), single);
    QCOMPARE(opened.entries.size(), expected.size());
    for (const auto& [id, entry] : expected) {
        const auto found = opened.entries.find(id);
        QVERIFY(found != opened.entries.end());
        QCOMPARE(found->second.row.value(), entry.row.value());
        QCOMPARE(found->second.senderKey, entry.senderKey);
        QCOMPARE(found->second.message.text, entry.message.text);
        QCOMPARE(found->second.message.date, entry.message.date);
        QCOMPARE(found->second.message.locked, entry.message.locked);
    }
    // The messages open, each as its last row with that id.
    if (!expected.empty())
        QVERIFY(!expected.begin()->second.message.locked);
}

void HistorySaverTest::signIn(ScriptedServer& server, StoreHarness& harness) {
    const QJsonObject user{{u"id"_qs, me}, {u"display_name"_qs, u"Ann"_qs}};
    server.answer(u"login"_qs, ok({{u"user"_qs, user}, {u"token"_qs, u"token-7"_qs}}));
    server.answer(u"conversations_list"_qs, ok({{u"conversations"_qs, QJsonArray()}}));
    server.answer(u"calls"_qs, ok({{u"calls"_qs, QJsonArray()}}));
    QVERIFY(!finish(harness.store->login(u"ann"_qs, u"secret"_qs, false, QString())));
    QVERIFY(harness.store->user());
}

void HistorySaverTest::sendIsOnDiskBeforeItsPost() {
    ScriptedServer server(QHostAddress(u"127.0.0.118"_qs));
    StoreHarness h(server.base());
    signIn(server, h);
    if (QTest::currentTestFailed())
        return;
    const P256PrivateKey identity = P256PrivateKey::fromRawRepresentation(
        h.item(u"identity-"_qs + QString::number(me)).value());
    server.answer(u"conversation_members"_qs,
                  ok({{u"members"_qs, QJsonArray{QJsonObject{
                                          {u"id"_qs, me},
                                          {u"public_key"_qs, identity.publicKeyText()},
                                      }}}}));
    const Vault vault(h.keychain, h.folder.path());
    const HistoryStore history(vault, me, h.folder.path());
    history.save(version(1, 3000).toJson(), chat);

    // When the entry cannot be written, nothing goes out.
    Store& store = *h.store;
    store.setSelected(chat);
    store.setDraft(u"on disk first"_qs);
    std::optional<QString> failure;
    {
        const FileSizeLimit full(16 * 1024);
        failure = finish(store.send());
    }
    QVERIFY(failure);
    QVERIFY(server.requestsTo(u"messages_send"_qs).isEmpty());
    QVERIFY(!store.sending());
    QVERIFY(HistoryDocument(history.load(chat)).outbox().keys().isEmpty());

    // Written, it goes out as written.
    server.hold(u"messages_send"_qs);
    store.perform([&store] { return store.send(); });
    QTRY_COMPARE(server.waiting(u"messages_send"_qs), 1);
    const Outbox queued = HistoryDocument(history.load(chat)).outbox();
    QCOMPARE(queued.keys().size(), 1);
    QCOMPARE(queued.entry(queued.keys().first())->body(),
             server.requestsTo(u"messages_send"_qs).first().body);

    // Once confirmed, the entry gives way to the sent message, on disk when the send ends.
    server.release(u"messages_send"_qs, ok({{u"message_id"_qs, 90}}));
    QTRY_VERIFY(!store.sending());
    QVERIFY(!store.error());
    const HistoryDocument sent(history.load(chat));
    QVERIFY(sent.outbox().keys().isEmpty());
    QVERIFY(sent.message(90));
}

void HistorySaverTest::endingTheSessionKeepsSavedHistory_data() {
    QTest::addColumn<bool>("quit");
    QTest::newRow("sign-out") << false;
    QTest::newRow("quit") << true;
}

void HistorySaverTest::endingTheSessionKeepsSavedHistory() {
    QFETCH(bool, quit);
    ScriptedServer server(QHostAddress(u"127.0.0.118"_qs));
    StoreHarness h(server.base());
    signIn(server, h);
    if (QTest::currentTestFailed())
        return;
    const Vault vault(h.keychain, h.folder.path());
    const HistoryStore history(vault, me, h.folder.path());

    // A long history with a delivered send of this device, whose record the user forgets.
    const QString device = QString::fromUtf8(h.item(u"device-"_qs + QString::number(me)).value());
    const QString key = outboxKey(device, u"delivered"_qs);
    HistoryDocument document = version(1, 3000);
    Outbox outbox;
    outbox.insert(key,
                  OutboxEntry::pending({{u"client_message_id"_qs, u"C-1"_qs}}, {}).confirmed(40));
    document.setOutbox(outbox);
    history.save(document.toJson(), chat);
    const QList<Row> queue = QCoro::waitFor(h.store->outgoingQueue());
    QCOMPARE(queue.size(), 1);
    // Not waited for: at once the session ends.
    QCoro::Task<> forgetting = h.store->forgetOutgoingConfirmation(queue.first());
    if (quit)
        h.relaunch();
    else
        QVERIFY(!finish(h.store->logout()));
    finish(std::move(forgetting)); // ends with the store gone when quitting
    const HistoryDocument stored(history.load(chat));
    QVERIFY(stored.outbox().keys().isEmpty());
    QCOMPARE(stored.messageCount(), 3000);
    QTest::qWait(0); // the ended store's tasks end
}

} // namespace nerio::test

QTEST_GUILESS_MAIN(nerio::test::HistorySaverTest)
#include "test_history_saver.moc"
