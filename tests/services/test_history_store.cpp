/*
 * Checks how a store keeps one account's conversations and drafts as sealed files, and how it
 * reacts when the keychain, the folder or a file lets it down. init() sets up a new temporary
 * folder, an in-memory keychain and a vault for each test, and open() makes stores on that shared
 * state, so opening the same account twice stands for signing in again. Free helpers bypass the
 * store to read raw bytes and file modes or to plant damaged content.
 */
#include "platform/memory_keychain.h"
#include "services/crypto_box.h"
#include "services/errors.h"
#include "services/history_store.h"
#include "services/vault.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <sys/stat.h>

using namespace nerio;

namespace {

// The text holds an accented letter, an emoji and a NUL in mid-string, which QStringLiteral keeps
// because it takes its length from the literal. A round trip that stopped at the NUL or mixed up
// the encoding would not compare equal.
QJsonObject sampleDocument() {
    return QJsonObject{
        {QStringLiteral("members"),
         QJsonArray{QJsonObject{{QStringLiteral("id"), 7},
                                {QStringLiteral("display_name"), QStringLiteral("Ada")}}}},
        {QStringLiteral("messages"),
         QJsonArray{
             QJsonObject{{QStringLiteral("id"), 1001},
                         {QStringLiteral("ciphertext"), QStringLiteral("AAAA")},
                         {QStringLiteral("created_at"), QStringLiteral("2024-05-01 10:00:00")}}}},
        {QStringLiteral("cursor"), 1001},
        {QStringLiteral("text"), QStringLiteral("naïve 🙂 \u0000 end")},
    };
}

// Gives empty bytes for a file that can't be opened, the same as for an empty file.
QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeContents(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The mask keeps the permission, set-id and sticky bits and drops the file type. A failed stat
// gives 0, which equals neither 0600 nor 0700, so the mode checks also fail for a missing path.
mode_t modeOf(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

// Sets the process's file-creation mask for the lifetime of the object.
class ScopedUmask {
public:
    // umask() returns the mask it replaces, which is the value the destructor puts back.
    explicit ScopedUmask(mode_t mask)
        : m_previous(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_previous); }
    // Not copyable, since each copy would set the mask back again when it is destroyed.
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t m_previous;
};

} // namespace

class TestHistoryStore : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dataFolder;
    std::unique_ptr<MemoryKeychain> m_keychain;
    // Built on the keychain above, and declared after it so that it is destroyed first.
    std::unique_ptr<Vault> m_vault;

    // Makes a new store on each call. Whatever two stores of one account have in common must come
    // from the keychain and the folder.
    HistoryStore open(qint64 userId) {
        return HistoryStore(*m_vault, userId, m_dataFolder->path());
    }

private slots:
    void init() {
        // QTest calls init() before every test and every data row, so no keys or files carry over
        // from one to the next.
        m_dataFolder = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dataFolder->isValid());
        m_keychain = std::make_unique<MemoryKeychain>();
        m_vault = std::make_unique<Vault>(*m_keychain, m_dataFolder->path());
    }

    void newAccountGetsKeyAndPrivateFolder() {
        // With an empty mask nothing is taken off the modes asked for, so the 0700 expected below
        // has to come from the store's own code.
        const ScopedUmask mask(0);
        const HistoryStore store = open(42);

        const auto item = m_keychain->item({Vault::service(), QStringLiteral("history-42")});
        QVERIFY(item);
        QCOMPARE(item->data.size(), 32);
        // The store must use the very key it put into the keychain; otherwise its files could not
        // be opened after the next sign-in.
        QCOMPARE(store.key(), item->data);

        QCOMPARE(store.directory(), m_dataFolder->filePath(QStringLiteral("NerioMessenger/42")));
        QCOMPARE(modeOf(store.directory()), mode_t(0700));
        QCOMPARE(modeOf(m_dataFolder->filePath(QStringLiteral("NerioMessenger"))), mode_t(0700));
        QVERIFY(QDir(store.directory()).isEmpty());
        // A conversation that was never saved loads as an empty object, not as an error.
        QCOMPARE(store.load(5), QJsonObject());
        QCOMPARE(store.loadDraft(5), QJsonObject());
    }

    void signingInAgainFindsKeyAndFiles() {
        // The store that saves is gone at the end of this statement, so the later load has to find
        // both the key and the file again.
        open(42).save(sampleDocument(), 9);
        const QByteArray key = open(42).key();
        QCOMPARE(open(42).key(), key);
        QCOMPARE(open(42).load(9), sampleDocument());
        QVERIFY(open(43).key() != key);
    }

    // Saved files are owner-only from the start, whatever the creation mask or the mode of
    // the file they replace, and every save seals with a new nonce.
    void saveRoundTripsWithFreshNonceAndOwnerOnlyFile() {
        const ScopedUmask mask(0);
        const HistoryStore store = open(42);
        const QString path = QDir(store.directory()).filePath(QStringLiteral("9.encrypted"));

        store.save(sampleDocument(), 9);
        QCOMPARE(store.load(9), sampleDocument());
        QCOMPARE(modeOf(path), mode_t(0600));
        const QByteArray first = contents(path);
        QCOMPARE(first.size() >= crypto::boxOverhead, true);

        // Sets mode 0644. A save that wrote into the existing file or copied its mode would fail
        // the 0600 check below.
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner |
                                                QFile::ReadGroup | QFile::ReadOther));
        store.save(sampleDocument(), 9);
        const QByteArray second = contents(path);
        QVERIFY(second != first);
        // The nonce is at the front of the file. Comparing just that part shows that the nonce
        // itself changed, where the check above would accept any difference.
        QCOMPARE(first.left(crypto::nonceSize) == second.left(crypto::nonceSize), false);
        QCOMPARE(modeOf(path), mode_t(0600));
        QCOMPARE(store.load(9), sampleDocument());
        // Nothing is left behind beside the file.
        QCOMPARE(QDir(store.directory()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("9.encrypted")});
    }

    void draftAndHistoryAreSeparateFiles() {
        const HistoryStore store = open(42);
        const QJsonObject draft{{QStringLiteral("text"), QStringLiteral("unsent")},
                                {QStringLiteral("revision"), QStringLiteral("r1")}};
        store.save(sampleDocument(), 9);
        const QString historyPath = QDir(store.directory()).filePath(QStringLiteral("9.encrypted"));
        const QByteArray history = contents(historyPath);

        store.saveDraft(draft, 9);
        // Each save takes a new nonce, so identical sealed bytes mean the history file was not
        // rewritten at all.
        QCOMPARE(contents(historyPath), history);
        QVERIFY(QFileInfo::exists(
            QDir(store.directory()).filePath(QStringLiteral("draft-9.encrypted"))));
        QCOMPARE(modeOf(QDir(store.directory()).filePath(QStringLiteral("draft-9.encrypted"))),
                 mode_t(0600));
        QCOMPARE(store.loadDraft(9), draft);
        QCOMPARE(store.load(9), sampleDocument());
        // A draft for one conversation must not turn up under another.
        QCOMPARE(store.loadDraft(10), QJsonObject());
    }

    // A damaged file is an error, never an empty history, and stays as it was.
    void unreadableFiles_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected");

        // "flip", "other" and "not json" are tags that the test replaces with real content,
        // because that content depends on the store's key or on a saved file. The remaining rows
        // are written as they stand.
        QTest::newRow("changed byte") << QByteArray("flip") << "AuthenticationFailure";
        QTest::newRow("shorter than a box") << QByteArray(27, 'x') << "IncorrectParameterSize";
        QTest::newRow("empty file") << QByteArray() << "IncorrectParameterSize";
        QTest::newRow("another account's key") << QByteArray("other") << "AuthenticationFailure";
        QTest::newRow("not JSON") << QByteArray("not json") << "PlatformError";
    }

    void unreadableFiles() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        const HistoryStore store = open(42);
        const QString path = QDir(store.directory()).filePath(QStringLiteral("9.encrypted"));
        store.save(sampleDocument(), 9);

        if (bytes == "flip") {
            bytes = contents(path);
            // Flipping a single bit in the middle leaves the length alone, so only authentication
            // can notice the change.
            bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x20);
        } else if (bytes == "other") {
            // Same conversation number, different account: the box is intact but sealed with the
            // key of account 43.
            const HistoryStore other = open(43);
            other.save(sampleDocument(), 9);
            bytes = contents(QDir(other.directory()).filePath(QStringLiteral("9.encrypted")));
        } else if (bytes == "not json") {
            // Sealed with the right key, so it decrypts and fails only when the cut-off JSON is
            // parsed.
            bytes = crypto::seal(store.key(), "{\"members\": [");
        }
        writeContents(path, bytes);

        // Stays in place if load() returns normally, so a silently accepted file fails the
        // comparison with a readable text.
        QString outcome = QStringLiteral("no error");
        try {
            store.load(9);
        } catch (const crypto::CryptoError& error) {
            switch (error.kind()) {
            case crypto::CryptoError::Kind::AuthenticationFailure:
                outcome = QStringLiteral("AuthenticationFailure");
                break;
            case crypto::CryptoError::Kind::IncorrectParameterSize:
                outcome = QStringLiteral("IncorrectParameterSize");
                break;
            default:
                outcome = QStringLiteral("other CryptoError");
            }
        } catch (const PlatformError& error) {
            outcome = QStringLiteral("PlatformError");
            QVERIFY(!error.description().isEmpty());
        }
        QCOMPARE(outcome, expected);
        // The failed load must neither delete nor rewrite the file.
        QCOMPARE(contents(path), bytes);
    }

    void nonObjectTopLevelLoadsEmpty_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("list") << QByteArray("[{\"id\": 1}, 2]");
        QTest::newRow("empty list") << QByteArray("[]");
    }

    // The content is valid JSON under the right key but not an object. Unlike broken JSON, this
    // loads as an empty object, for histories and drafts alike.
    void nonObjectTopLevelLoadsEmpty() {
        QFETCH(QByteArray, json);
        const HistoryStore store = open(42);
        writeContents(QDir(store.directory()).filePath(QStringLiteral("9.encrypted")),
                      crypto::seal(store.key(), json));
        writeContents(QDir(store.directory()).filePath(QStringLiteral("draft-9.encrypted")),
                      crypto::seal(store.key(), json));
        QCOMPARE(store.load(9), QJsonObject());
        QCOMPARE(store.loadDraft(9), QJsonObject());
    }

    // Nothing is created when the key cannot be read or stored: a locked keyring must not
    // turn into a new, empty history.
    void keychainFailureOpensNothing_data() {
        QTest::addColumn<MemoryKeychain::Operation>("failing");
        QTest::newRow("read") << MemoryKeychain::Operation::Copy;
        QTest::newRow("store") << MemoryKeychain::Operation::Add;
    }

    void keychainFailureOpensNothing() {
        QFETCH(MemoryKeychain::Operation, failing);
        // Copy fails while looking for an existing key, Add while storing a new one. In both cases
        // the folder must still be absent afterwards, so the key has to be settled before anything
        // is created on disk.
        m_keychain->setFailure(failing, Keychain::locked);
        QVERIFY_THROWS_EXCEPTION(AppError, open(42));
        QVERIFY(!QFileInfo::exists(m_dataFolder->filePath(QStringLiteral("NerioMessenger"))));
        QCOMPARE(m_keychain->count(), 0);
    }

    void folderThatCannotBeMadeIsAnError() {
        // A regular file takes the name the store needs for its folder, so creating the folder
        // fails.
        writeContents(m_dataFolder->filePath(QStringLiteral("NerioMessenger")), "a file");
        QVERIFY_THROWS_EXCEPTION(PlatformError, open(42));
        QVERIFY_THROWS_EXCEPTION(PlatformError, HistoryStore(*m_vault, 42, QString()));
    }
};

QTEST_GUILESS_MAIN(TestHistoryStore)
#include "test_history_store.moc"
