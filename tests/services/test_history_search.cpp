/*
 * Runs searches over encrypted conversation files that the tests write themselves, and checks the
 * hits, the flags and the errors. FixtureHistory owns three key pairs, a keychain, a vault and a
 * store in a temporary folder, so each test works on its own files. Rows go from message() through
 * save() into the store, and a scan reads them back with the account's private key. Some tests
 * call the scan directly; others start a background job and hand its future to awaitOnEventLoop(),
 * which runs an event loop until there is either a result or an exception.
 */
#include "platform/memory_keychain.h"
#include "services/crypto_box.h"
#include "services/errors.h"
#include "services/history_search.h"
#include "services/message_crypto.h"
#include "services/tasks.h"
#include "services/vault.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace nerio;

namespace {

QString text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// One account's history with a few conversations, written the way the store writes it.
class FixtureHistory {
public:
    FixtureHistory()
        : m_identity(P256PrivateKey::generateCompactRepresentable())
        , m_ada(P256PrivateKey::generateCompactRepresentable())
        , m_bob(P256PrivateKey::generateCompactRepresentable())
        , m_vault(m_keychain, m_folder.path())
        , m_store(m_vault, 1, m_folder.path()) {}

    const HistoryStore& store() const { return m_store; }
    // The key a scan needs to open the rows that message() sealed for this account.
    QByteArray privateKey() const { return m_identity.rawRepresentation(); }
    const P256PrivateKey& ada() const { return m_ada; }
    const P256PrivateKey& bob() const { return m_bob; }

    // Ada has a display name and Bob only a username, so a hit from member 8 has to fall back to
    // "bob". Account 1 is left out, which is why its own row is reported as sent by "#1".
    QJsonArray members() const {
        return {
            QJsonObject{{QStringLiteral("id"), 7},
                        {QStringLiteral("display_name"), QStringLiteral("Ada")},
                        {QStringLiteral("public_key"), m_ada.publicKeyText()}},
            QJsonObject{{QStringLiteral("id"), 8},
                        {QStringLiteral("username"), QStringLiteral("bob")},
                        {QStringLiteral("public_key"), m_bob.publicKeyText()}},
        };
    }

    // A stored message row sealed for this device by `sender`.
    QJsonObject message(qint64 id, qint64 senderId, const P256PrivateKey& sender,
                        const QString& plain, QJsonArray attachments = {}) const {
        // The account is the sole recipient, so the wrapped key it needs is the first entry of the
        // sealed result's key list.
        const QList<Row> recipients{
            Row(QJsonObject{{QStringLiteral("id"), 1},
                            {QStringLiteral("public_key"), m_identity.publicKeyText()}})};
        const QJsonObject sealed = MessageCrypto::encrypt(plain, recipients, sender);
        // The minute is the id modulo 60, padded to two digits: 102 % 60 = 42 gives "2024-05-01
        // 10:42:00", the time hitFields() expects. No sender_public_key is written here; the cases
        // that need one insert it afterwards.
        return QJsonObject{
            {QStringLiteral("id"), id},
            {QStringLiteral("sender_id"), senderId},
            {QStringLiteral("created_at"),
             QStringLiteral("2024-05-01 10:%1:00").arg(id % 60, 2, 10, QLatin1Char('0'))},
            {QStringLiteral("ciphertext"), sealed.value(QStringLiteral("ciphertext"))},
            {QStringLiteral("nonce"), sealed.value(QStringLiteral("nonce"))},
            {QStringLiteral("encrypted_key"), sealed.value(QStringLiteral("keys"))
                                                  .toArray()
                                                  .first()
                                                  .toObject()
                                                  .value(QStringLiteral("encrypted_key"))},
            {QStringLiteral("attachments"), attachments},
        };
    }

    // Stores the member list beside the rows, because a scan is handed no other source for the
    // senders' names and registered keys.
    void save(qint64 conversation, const QJsonArray& messages) const {
        m_store.save(QJsonObject{{QStringLiteral("members"), members()},
                                 {QStringLiteral("messages"), messages}},
                     conversation);
    }

    QString path(const QString& name) const { return QDir(m_store.directory()).filePath(name); }

    // Puts bytes into the store's folder without going through the store, for names and contents
    // the store would not produce. The check macros return from the function they stand in, so
    // this has to be a void method.
    void write(const QString& name, const QByteArray& bytes) const {
        QFile file(path(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
    }

    // Conversation 12 ("Harbour project"), the one most cases look at.
    void saveProject() const {
        QJsonObject toSomeoneElse =
            message(106, 7, m_ada, QStringLiteral("harbour, but not for us"));
        // The row is sealed correctly first and only then loses its wrapped key. Its text contains
        // "harbour" but can't be recovered, so it must raise the incomplete flag instead of giving
        // a hit.
        toSomeoneElse.insert(QStringLiteral("encrypted_key"), QStringLiteral("legacy-key"));
        // Words put in Bob's mouth: sealed with Ada's key, which is not registered for him.
        QJsonObject forged = message(105, 8, m_ada, QStringLiteral("Harbour fees"));
        // The row names the key that really sealed it, so the decryption itself could succeed.
        // What has to keep it out of the hits is that this key differs from the one the member
        // list holds for sender 8.
        forged.insert(QStringLiteral("sender_public_key"), m_ada.publicKeyText());
        // This account's own row, sealed with this device's key; the member list lacks it.
        QJsonObject own = message(108, 1, m_identity, QStringLiteral("Harbour dues paid"));
        // With no member entry for sender 1, the row itself has to name the key. It is this
        // device's own public key, and hitFields() expects the row to be found.
        own.insert(QStringLiteral("sender_public_key"), m_identity.publicKeyText());
        // The rows are saved in ascending id order while the expected hits run from high to low,
        // so the order of the results has to come from the search.
        save(
            12,
            QJsonArray{
                message(101, 7, m_ada, QStringLiteral("Meeting at the HARBOUR tomorrow")),
                message(102, 8, m_bob,
                        QStringLiteral(
                            R"(nrmedia1:{"text":"","files":[{"name":"Plan-B.pdf"},{"name":""}]})"),
                        QJsonArray{QJsonObject{
                            {QStringLiteral("original_name"), QStringLiteral("photo.jpg")}}}),
                message(
                    103, 8, m_bob,
                    QStringLiteral(
                        R"(nrloc1:{"latitude":51.5072,"longitude":-0.1276,"text":"Harbour gate"})")),
                message(104, 7, m_ada, QStringLiteral("nrmedia1:not json, harbour anyway")),
                forged,
                toSomeoneElse,
                message(107, 7, m_ada, QStringLiteral("see attached"),
                        QJsonArray{QJsonObject{{QStringLiteral("id"), 5}}}),
                own,
            });
    }

private:
    // Members are built in this order and destroyed in reverse. The vault needs the keychain and
    // the folder path, and the store needs the vault, so moving a line can hand a constructor
    // something not built yet. The folder is removed last, after its users are gone.
    QTemporaryDir m_folder;
    MemoryKeychain m_keychain;
    P256PrivateKey m_identity;
    P256PrivateKey m_ada;
    P256PrivateKey m_bob;
    Vault m_vault;
    HistoryStore m_store;
};

// Names conversation 12 only, so a hit elsewhere shows a fallback title, such as "#30" for
// conversation 30.
const HistorySearch::Names titles{{{12, QStringLiteral("Harbour project")}}, {}};

// What a coroutine on the GUI thread sees when it awaits the worker: the results or the
// error. The event loop runs meanwhile.
struct Outcome {
    // Both members are empty until the await ends; after that exactly one of them is set.
    std::optional<HistorySearchResults> results;
    std::exception_ptr error;
};

// Awaits the future and passes on what comes out through the caller's variables. The future is
// taken by value, so the coroutine keeps its own copy while suspended; the other three are
// references and must outlive the coroutine.
QCoro::Task<void> awaitInto(QFuture<HistorySearchResults> future, Outcome& outcome, bool& done,
                            QEventLoop& loop) {
    try {
        outcome.results = co_await future;
    } catch (...) {
        // Stored instead of passed on, so that the lines below also run after a failure and the
        // caller's loop ends.
        outcome.error = std::current_exception();
    }
    // Needed besides quit(), which has no effect on a loop that is not running yet.
    done = true;
    loop.quit();
}

Outcome awaitOnEventLoop(const QFuture<HistorySearchResults>& future) {
    Outcome outcome;
    bool done = false;
    QEventLoop loop;
    // Kept in a local variable until the loop has returned, like the variables the coroutine
    // refers to.
    QCoro::Task<void> task = awaitInto(future, outcome, done, loop);
    // The coroutine starts at the call and runs up to its first suspension. If the future is
    // already finished, it can reach its end before this line, and exec() would then wait for a
    // quit() that has already gone by.
    if (!done)
        loop.exec();
    return outcome;
}

QStringList names(std::initializer_list<const char*> texts) {
    QStringList list;
    for (const char* text : texts)
        list.append(QString::fromUtf8(text));
    return list;
}

// Turns hits into "conversation-message" ids such as "12-108" and keeps their order, so comparing
// two lists checks the sorting too.
QStringList idsOf(const HistorySearchResults& results) {
    QStringList ids;
    for (const HistorySearchHit& hit : results.hits)
        ids.append(hit.id());
    return ids;
}

} // namespace

// Each private slot is one test. A slot whose name ends in _data fills a table, and the slot of
// the same name without the ending runs once per row of it.
class TestHistorySearch : public QObject {
    Q_OBJECT

private slots:
    void nothingToSearch_data() {
        QTest::addColumn<bool>("withDraft");
        QTest::newRow("empty folder") << false;
        QTest::newRow("only a draft") << true;
    }

    void nothingToSearch() {
        QFETCH(bool, withDraft);
        const FixtureHistory history;
        // The draft lies in the folder being searched and contains the query word, yet the scan
        // must return the same default result as for an empty folder.
        if (withDraft)
            history.store().saveDraft(
                QJsonObject{{QStringLiteral("text"), QStringLiteral("harbour")}}, 12);
        QCOMPARE(HistorySearch::scan(history.store(), history.privateKey(), titles,
                                     QStringLiteral("harbour")),
                 HistorySearchResults());
    }

    void matches_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("ids");
        // Rows 102 and 107 are absent although their conversation is titled "Harbour project", so
        // the title is not part of the searched text. Rows 105 and 106 contain the word as well
        // but are left out, the first as forged and the second as unreadable.
        QTest::newRow("text, any case, newest first")
            << "harbour" << names({"12-108", "12-104", "12-103", "12-101"});
        QTest::newRow("attachment row name") << "PHOTO" << names({"12-102"});
        QTest::newRow("file name inside a media payload") << "plan-b" << names({"12-102"});
        QTest::newRow("location note") << "gate" << names({"12-103"});
        // The raw payload of row 103 contains "51.50" as part of 51.5072, so a search over the
        // undecoded text would wrongly find it.
        QTest::newRow("location coordinates are not searched") << "51.50" << QStringList();
        // What follows the marker in row 104 is not JSON, so the whole text, marker included,
        // counts as an ordinary message.
        QTest::newRow("payload marker of a broken payload") << "nrmedia1:not" << names({"12-104"});
        // The attachment of row 107 has the id 5 and no name, so a name made from the id is
        // searched instead.
        QTest::newRow("fallback name of an unnamed attachment")
            << "Conversation #5" << names({"12-107"});
        QTest::newRow("no match") << "lighthouse" << QStringList();
    }

    void matches() {
        QFETCH(QString, query);
        QFETCH(QStringList, ids);
        const FixtureHistory history;
        history.saveProject();
        const HistorySearchResults results =
            HistorySearch::scan(history.store(), history.privateKey(), titles, query);
        QCOMPARE(idsOf(results), ids);
        // Expected for every query in the table, even those without a match: an unreadable row is
        // reported whatever was searched for.
        QVERIFY(results.incomplete); // message 106 was not sealed for this device
        QVERIFY(!results.limited);
    }

    void hitFields() {
        const FixtureHistory history;
        history.saveProject();
        // 11 + 488 = 499 characters stand before the emoji. The emoji is one character but two
        // UTF-16 units, so the first 500 characters take 501 units, the length given to left()
        // below.
        const QString longText =
            QStringLiteral("lighthouse ") + QString(488, u'x') + text("🙂") + QString(100, u'y');
        history.save(30, QJsonArray{history.message(300, 8, history.bob(), longText)});

        const HistorySearchResults found = HistorySearch::scan(
            history.store(), history.privateKey(), titles, QStringLiteral("plan"));
        // A failed size check leaves the test here, before first() is called on an empty list.
        QCOMPARE(found.hits.size(), 1);
        const HistorySearchHit media = found.hits.first();
        // The preview puts the attachment row's name before the names from the payload and drops
        // the payload's empty name.
        QCOMPARE(media,
                 HistorySearchHit(12, 102, QStringLiteral("Harbour project"), QStringLiteral("bob"),
                                  QStringLiteral("2024-05-01 10:42:00"),
                                  QStringLiteral("photo.jpg, Plan-B.pdf")));

        // Only the forged row 105 contains "fees", so an empty result shows that this very row was
        // held back.
        const HistorySearchResults forged = HistorySearch::scan(
            history.store(), history.privateKey(), titles, QStringLiteral("fees"));
        QVERIFY(forged.hits.isEmpty());
        QVERIFY(forged.incomplete);

        const HistorySearchResults own = HistorySearch::scan(
            history.store(), history.privateKey(), titles, QStringLiteral("dues"));
        QCOMPARE(own.hits.size(), 1);
        QCOMPARE(own.hits.first().sender(), QStringLiteral("#1"));

        const HistorySearchResults untitled = HistorySearch::scan(
            history.store(), history.privateKey(), titles, QStringLiteral("lighthouse"));
        QCOMPARE(untitled.hits.size(), 1);
        const HistorySearchHit hit = untitled.hits.first();
        QCOMPARE(hit.title(), QStringLiteral("#30"));
        QCOMPARE(hit.sender(), QStringLiteral("bob"));
        QCOMPARE(hit.id(), QStringLiteral("30-300"));
        // 500 characters: the emoji is the 500th and stays whole.
        QCOMPARE(hit.preview(), longText.left(501));
        QVERIFY(hit.preview().endsWith(text("🙂")));
    }

    // Only "<id>.encrypted" files with the id as the store writes it are histories; other
    // names neither count as failures nor give the same conversation twice.
    void onlyCanonicalHistoryFiles() {
        const FixtureHistory history;
        history.save(12,
                     QJsonArray{history.message(101, 7, history.ada(), QStringLiteral("harbour"))});
        // The bytes of the real file are reused, so each misnamed copy would open with the store's
        // key. Reading one would therefore show up as a second hit for message 101, not just as a
        // failure.
        const QByteArray sealed = [&] {
            QFile file(history.path(QStringLiteral("12.encrypted")));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        for (const char* name :
             {"012.encrypted", "+12.encrypted", "0.encrypted", "-12.encrypted", "notes.encrypted",
              "12.encrypted.bak", "12", "draft-12.encrypted", ".12.encrypted"})
            history.write(QString::fromLatin1(name), sealed);
        // A folder with the right ending has to be passed over too, without raising the incomplete
        // flag.
        QVERIFY(QDir().mkpath(history.path(QStringLiteral("sub.encrypted"))));

        const HistorySearchResults results = HistorySearch::scan(
            history.store(), history.privateKey(), titles, QStringLiteral("harbour"));
        QCOMPARE(idsOf(results), QStringList{QStringLiteral("12-101")});
        QVERIFY(!results.incomplete);
    }

    void damagedFileIsSkipped_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("garbage") << QByteArray(64, 'g');
        QTest::newRow("too short") << QByteArray(5, 'g');
        // A well-formed box, so it fails only because its key is not the store's.
        QTest::newRow("other key") << crypto::seal(crypto::randomBytes(32), "{}");
    }

    void damagedFileIsSkipped() {
        QFETCH(QByteArray, bytes);
        const FixtureHistory history;
        history.save(12,
                     QJsonArray{history.message(101, 7, history.ada(), QStringLiteral("harbour"))});
        // Stored as a separate conversation, so the intact file 12 still has to be searched in
        // spite of its damaged neighbour.
        history.write(QStringLiteral("31.encrypted"), bytes);
        const HistorySearchResults results = HistorySearch::scan(
            history.store(), history.privateKey(), titles, QStringLiteral("harbour"));
        QCOMPARE(idsOf(results), QStringList{QStringLiteral("12-101")});
        QVERIFY(results.incomplete);
    }

    // More than 200 matches keep the 200 highest ids across conversations, newest first.
    void limit() {
        const FixtureHistory history;
        QJsonArray first, second;
        // Odd ids go to conversation 1 and even ids to conversation 2. The newest 200 are thus
        // spread over both files, and the hits have to be merged by message id.
        for (int id = 1; id <= 250; ++id)
            (id % 2 ? first : second)
                .append(history.message(id, 7, history.ada(), QStringLiteral("match %1").arg(id)));
        history.save(1, first);
        history.save(2, second);

        const HistorySearchResults results = HistorySearch::scan(
            history.store(), history.privateKey(), titles, QStringLiteral("MATCH"));
        QVERIFY(results.limited);
        // Leaving out hits beyond the limit is not a reading failure, so the two flags stay
        // independent.
        QVERIFY(!results.incomplete);
        QCOMPARE(results.hits.size(), HistorySearch::maxHits);
        for (int index = 0; index < results.hits.size(); ++index) {
            const HistorySearchHit& hit = results.hits.at(index);
            // Index 0 is message 250 and index 199 is message 51, so ids 1 to 50 are the ones
            // dropped.
            QCOMPARE(hit.message(), 250 - index);
            QCOMPARE(hit.conversation(), hit.message() % 2 ? 1 : 2);
        }
    }

    void failures() {
        const FixtureHistory history;
        history.saveProject();
        QVERIFY_THROWS_EXCEPTION(crypto::CryptoError,
                                 HistorySearch::scan(history.store(), QByteArray(32, '\0'), titles,
                                                     QStringLiteral("harbour")));
        // A key of the wrong length has to end the search with an error instead of counting every
        // row as unreadable.
        QVERIFY_THROWS_EXCEPTION(crypto::CryptoError,
                                 HistorySearch::scan(history.store(), QByteArray(31, '\1'), titles,
                                                     QStringLiteral("harbour")));
        // This comes last because the scans above need the folder. A missing folder is an error,
        // whereas an empty one gives an empty result.
        QVERIFY(QDir(history.store().directory()).removeRecursively());
        QVERIFY_THROWS_EXCEPTION(PlatformError,
                                 HistorySearch::scan(history.store(), history.privateKey(), titles,
                                                     QStringLiteral("harbour")));
    }

    // The worker is awaited from the GUI thread without blocking it, and its errors arrive
    // as thrown.
    void awaitedFromTheEventLoop() {
        const FixtureHistory history;
        history.saveProject();
        HistorySearch::Job job = HistorySearch::start(history.store(), history.privateKey(), titles,
                                                      QStringLiteral("gate"));
        const Outcome found = awaitOnEventLoop(job.future());
        QVERIFY(!found.error);
        QVERIFY(found.results);
        QCOMPARE(idsOf(*found.results), QStringList{QStringLiteral("12-103")});

        // start() returns normally even with a three-byte key; the error travels through the
        // future and is thrown at the co_await.
        HistorySearch::Job failing = HistorySearch::start(history.store(), QByteArray(3, 'k'),
                                                          titles, QStringLiteral("gate"));
        const Outcome failed = awaitOnEventLoop(failing.future());
        QVERIFY(!failed.results);
        QVERIFY_THROWS_EXCEPTION(crypto::CryptoError, std::rethrow_exception(failed.error));
    }

    void cancelledBeforeStart() {
        const FixtureHistory history;
        history.saveProject();
        std::stop_source stop;
        // Requested before the call, so a search that would otherwise find hits must end in
        // Cancelled.
        stop.request_stop();
        QVERIFY_THROWS_EXCEPTION(Cancelled,
                                 HistorySearch::scan(history.store(), history.privateKey(), titles,
                                                     QStringLiteral("harbour"), stop.get_token()));
    }

    // Cancelled while the worker is inside a file: the history file is a pipe that the
    // worker blocks on until the test has cancelled, so only the check between messages can
    // stop it. No partial result arrives. Dropping the job cancels it as well.
    void cancelledBetweenMessages_data() {
        QTest::addColumn<bool>("dropJob");
        QTest::newRow("cancel") << false;
        QTest::newRow("drop the job") << true;
    }

    void cancelledBetweenMessages() {
        QFETCH(bool, dropJob);
        const FixtureHistory history;
        // Two rows, so that the worker has a step from one message to the next at which it can
        // notice the stop.
        history.save(12,
                     QJsonArray{history.message(1, 7, history.ada(), QStringLiteral("harbour")),
                                history.message(2, 7, history.ada(), QStringLiteral("harbour"))});
        const QString path = history.path(QStringLiteral("12.encrypted"));
        QByteArray sealed;
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            sealed = file.readAll();
        }
        // The pipe needs the file's name, so the file has to go first. Its bytes were read above
        // and are later fed through the pipe, which gives the worker valid content.
        QVERIFY(QFile::remove(path));
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);

        // Held in an optional so that reset() can destroy the job while its worker is still
        // running.
        auto job = std::make_optional(HistorySearch::start(history.store(), history.privateKey(),
                                                           titles, QStringLiteral("harbour")));
        // Fetched now because the job may no longer exist when the outcome is awaited.
        const QFuture<HistorySearchResults> future = job->future();
        {
            // Opening the writing end returns once the worker has opened the file to load it.
            const int pipe = ::open(QFile::encodeName(path).constData(), O_WRONLY);
            QVERIFY(pipe >= 0);
            // Closed on every way out: the worker reads up to the end of the pipe.
            const std::unique_ptr<const int, void (*)(const int*)> closer(
                &pipe, [](const int* descriptor) { ::close(*descriptor); });
            // Cancelling comes before the write. The worker can't have the rows yet, so the stop
            // is already requested when it gets to them.
            if (dropJob)
                job.reset();
            else
                job->cancel();
            QCOMPARE(::write(pipe, sealed.constData(), size_t(sealed.size())),
                     ssize_t(sealed.size()));
        }
        // The pipe is closed by this point. If it were still open, the worker would keep waiting
        // for its end and this await would not return.
        const Outcome cancelled = awaitOnEventLoop(future);
        QVERIFY(!cancelled.results);
        QVERIFY_THROWS_EXCEPTION(Cancelled, std::rethrow_exception(cancelled.error));
    }
};

// The event loops need an application object but no window system, so the variant without a GUI is
// enough.
QTEST_GUILESS_MAIN(TestHistorySearch)
#include "test_history_search.moc"
