/*
 * Runs Vault against a keychain held in memory and a real temporary folder that plays the part of
 * the older storage, one file per account. The tests follow a secret through both places: a read
 * prefers the keychain and otherwise moves the file into it, a write stores the value and then
 * drops the file, and a remove deletes the file before the item. Failures are scripted in the
 * keychain or provoked in the folder to show which copy survives. init() gives each run an empty
 * folder and a new keychain.
 */
#include "platform/memory_keychain.h"
#include "services/errors.h"
#include "services/vault.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

using namespace nerio;

using Operation = MemoryKeychain::Operation;
using Status = Keychain::Status;

// Lets the enum travel in a QVariant, which is how QTest hands a data column to QFETCH. It has to
// stand outside any namespace.
Q_DECLARE_METATYPE(MemoryKeychain::Operation)

namespace {

// What a moved secret is expected to carry, and what the tests give to the items they insert
// themselves.
const auto accessibility = Keychain::Accessibility::AfterFirstUnlockThisDeviceOnly;

// The text of the error `action` throws, with the kind of error in front, or "no error".
QString outcome(const std::function<void()>& action) {
    // Other exceptions are let through and fail the test. The prefix tells a keychain problem from
    // a file system one without comparing the system's own wording.
    try {
        action();
    } catch (const AppError& error) {
        return QStringLiteral("AppError: ") + error.description();
    } catch (const PlatformError& error) {
        return QStringLiteral("PlatformError: ") + error.description();
    }
    return QStringLiteral("no error");
}

} // namespace

class TestVault : public QObject {
    Q_OBJECT

    QTemporaryDir m_dataFolder;
    // A pointer, so that init() can replace the keychain and with it scripted failures and
    // messages.
    std::unique_ptr<MemoryKeychain> m_keychain;

    QString olderFolder() const {
        return m_dataFolder.filePath(QStringLiteral("Nerio Messenger/vault"));
    }
    QString olderFile(const QString& account) const {
        return olderFolder() + QLatin1Char('/') + Vault::olderFileName(account);
    }
    // The bytes are written out when `file` is destroyed at the return, before the vault looks at
    // them.
    void putOlderFile(const QString& account, const QByteArray& bytes) const {
        QVERIFY(QDir().mkpath(olderFolder()));
        QFile file(olderFile(account));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
    }
    // A folder where the account's file would be: it exists but can be neither read nor
    // deleted as a file.
    void blockOlderFile(const QString& account) const {
        // The inner folder keeps the outer one from being empty, so even a removal that accepts
        // folders fails.
        QVERIFY(QDir().mkpath(olderFile(account) + QStringLiteral("/inside")));
    }
    // Asks the keychain directly. Going through Vault::read() would move an older file and change
    // the very state being checked.
    std::optional<QByteArray> stored(const QString& account) const {
        const auto item = m_keychain->item({Vault::service(), account});
        return item ? std::optional(item->data) : std::nullopt;
    }
    // A new vault over the same keychain and folder, so what one call finds of an earlier one must
    // have been stored in either of them.
    Vault vault() { return Vault(*m_keychain, m_dataFolder.path()); }

private slots:
    // QTest calls this before each test function and each data row. The folder belongs to the test
    // object and is shared by all of them, so it is deleted with its contents and made again.
    void init() {
        QVERIFY(m_dataFolder.isValid());
        QVERIFY(QDir(m_dataFolder.path()).removeRecursively());
        QVERIFY(QDir().mkpath(m_dataFolder.path()));
        m_keychain = std::make_unique<MemoryKeychain>();
    }

    void serviceIsTheApplicationId() {
        // Items are looked up by service and account together, so with another service the ones
        // already stored would not be found.
        QCOMPARE(Vault::service(), QStringLiteral("org.nerio.Messenger"));
    }

    void olderFileName_data() {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("fileName");
        QTest::newRow("padding stays")
            << QStringLiteral("session") << QStringLiteral("c2Vzc2lvbg==");
        QTest::newRow("slash becomes underscore")
            << QStringLiteral("???") << QStringLiteral("Pz8_");
        // The backslash keeps the three characters from being read as a trigraph. The "+" is left
        // alone, so this is not the URL-safe alphabet, which would put "-" there.
        QTest::newRow("plus stays") << QStringLiteral("?\?>") << QStringLiteral("Pz8+");
        QTest::newRow("utf-8") << QStringLiteral("identity-ü")
                               << QStringLiteral("aWRlbnRpdHktw7w=");
    }

    void olderFileName() {
        QFETCH(QString, account);
        QFETCH(QString, fileName);
        QCOMPARE(Vault::olderFileName(account), fileName);
    }

    void readingAnUnknownAccountCreatesNothing() {
        QCOMPARE(vault().read(QStringLiteral("session")), std::nullopt);
        QCOMPARE(m_keychain->count(), 0);
        QVERIFY(!QFileInfo::exists(olderFolder()));
    }

    void olderFileMovesIntoTheKeychain() {
        // Begins with a zero byte and is given with its length: code that treated it as a C string
        // would see nothing.
        const QByteArray secret("\x00key\x00bytes", 10);
        putOlderFile(QStringLiteral("identity-42"), secret);

        QCOMPARE(vault().read(QStringLiteral("identity-42")), std::optional(secret));
        const auto item = m_keychain->item({Vault::service(), QStringLiteral("identity-42")});
        QVERIFY(item);
        QCOMPARE(item->data, secret);
        QCOMPARE(item->accessibility, accessibility);
        // The file goes once the keychain has the secret, so the move leaves a single copy.
        QVERIFY(!QFileInfo::exists(olderFile(QStringLiteral("identity-42"))));

        // The second read finds the keychain item.
        m_keychain->setFailure(Operation::Update, Keychain::failure);
        // Updates are set to fail by now, and still the value comes back: reading an existing item
        // does not depend on one.
        QCOMPARE(vault().read(QStringLiteral("identity-42")), std::optional(secret));
    }

    void keychainValueWinsOverAnOlderFile() {
        m_keychain->insert({Vault::service(), QStringLiteral("session")}, {"new", accessibility});
        putOlderFile(QStringLiteral("session"), "old");
        QCOMPARE(vault().read(QStringLiteral("session")), std::optional(QByteArray("new")));
        // The outdated file is deleted by the read although its content was not used, so it cannot
        // come back later if the item is removed.
        QVERIFY(!QFileInfo::exists(olderFile(QStringLiteral("session"))));
        QCOMPARE(stored(QStringLiteral("session")), std::optional(QByteArray("new")));
    }

    void writeUpdatesOrAddsAndDropsTheOlderFile() {
        // There is no item yet, so this write ends in an add; the second one finds the item and
        // has to update it.
        vault().write("first", QStringLiteral("session"));
        QCOMPARE(stored(QStringLiteral("session")), std::optional(QByteArray("first")));

        putOlderFile(QStringLiteral("session"), "older");
        m_keychain->setFailure(Operation::Add, Keychain::failure); // an update must not add
        vault().write("second", QStringLiteral("session"));
        QCOMPARE(stored(QStringLiteral("session")), std::optional(QByteArray("second")));
        QCOMPARE(m_keychain->count(), 1);
        QVERIFY(!QFileInfo::exists(olderFile(QStringLiteral("session"))));
    }

    void removeDeletesFileThenItemAndToleratesMissing() {
        m_keychain->insert({Vault::service(), QStringLiteral("session")}, {"token", accessibility});
        putOlderFile(QStringLiteral("session"), "older");
        // None of these calls is wrapped in outcome(), so an exception would fail the test. The
        // second and third find neither file nor item.
        vault().remove(QStringLiteral("session"));
        QCOMPARE(m_keychain->count(), 0);
        QVERIFY(!QFileInfo::exists(olderFile(QStringLiteral("session"))));
        vault().remove(QStringLiteral("session"));
        vault().remove(QStringLiteral("session"));
    }

    // Every keychain failure becomes the same text, and leaves the older file alone.
    void keychainFailures_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<Operation>("failing");
        QTest::addColumn<Status>("status");
        QTest::addColumn<QString>("message"); // scripted system message; "-" keeps the default
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("fileStays");

        // The expected text is built from the status number and the keychain's own message for it.
        const QString locked = QStringLiteral("AppError: Keychain error (-25308): ") +
                               Keychain::statusMessage(Keychain::locked);
        QTest::newRow("read, locked")
            << "read" << Operation::Copy << Keychain::locked << "-" << locked << true;
        QTest::newRow("read, no default keyring")
            << "read" << Operation::Copy << Keychain::noDefaultKeyring << "-"
            << QStringLiteral("AppError: Keychain error (-25294): ") +
                   Keychain::statusMessage(Keychain::noDefaultKeyring)
            << true;
        // A status the system has no text for gets the fixed word "Unavailable".
        QTest::newRow("read, no system message")
            << "read" << Operation::Copy << Status(-34018) << "-"
            << "AppError: Keychain error (-34018): Unavailable" << true;
        QTest::newRow("read, positive status, scripted message")
            << "read" << Operation::Copy << Status(7) << "Seven"
            << "AppError: Keychain error (7): Seven" << true;
        // The copy finds no item, so the file is read and then cannot be added. It must stay,
        // being the only place that holds the secret.
        QTest::newRow("read, migration cannot add")
            << "read" << Operation::Add << Keychain::refused << "-"
            << QStringLiteral("AppError: Keychain error (-25293): ") +
                   Keychain::statusMessage(Keychain::refused)
            << true;
        // The keychain is empty in this row too, so an update is tried first and an add follows
        // only when there is nothing to update.
        QTest::newRow("write, update fails")
            << "write" << Operation::Update << Keychain::locked << "-" << locked << true;
        QTest::newRow("write, add fails")
            << "write" << Operation::Add << Keychain::unavailable << ""
            << "AppError: Keychain error (-25291): Unavailable" << true;
        // The file is already gone when the keychain refuses, hence the one row in which it does
        // not stay.
        QTest::newRow("remove fails after the file")
            << "remove" << Operation::Remove << Keychain::locked << "-" << locked << false;
    }

    void keychainFailures() {
        QFETCH(QString, action);
        QFETCH(Operation, failing);
        QFETCH(Status, status);
        QFETCH(QString, message);
        QFETCH(QString, expected);
        QFETCH(bool, fileStays);

        const QString account = QStringLiteral("history-7");
        putOlderFile(account, "older");
        m_keychain->setFailure(failing, status);
        if (message != QStringLiteral("-"))
            m_keychain->setMessage(status, message);

        // The local variable hides the method of the same name, so the call needs `this->`.
        const Vault vault = this->vault();
        QCOMPARE(outcome([&] {
                     if (action == QStringLiteral("read"))
                         vault.read(account);
                     else if (action == QStringLiteral("write"))
                         vault.write("new", account);
                     else
                         vault.remove(account);
                 }),
                 expected);
        QCOMPARE(QFileInfo::exists(olderFile(account)), fileStays);
        // No row starts with an item, and a failed action must not leave one behind.
        QCOMPARE(m_keychain->count(), 0);
    }

    // Success without data: nothing is returned and the older file is kept.
    void successWithoutData() {
        m_keychain->insert({Vault::service(), QStringLiteral("session")}, {"token", accessibility});
        putOlderFile(QStringLiteral("session"), "older");
        m_keychain->setCopyWithoutData(true);
        // This is not the same as a missing item, for which the read would have gone on to the
        // file and returned "older".
        QCOMPARE(outcome([&] { vault().read(QStringLiteral("session")); }),
                 QStringLiteral("AppError: Invalid Keychain data"));
        QVERIFY(QFileInfo::exists(olderFile(QStringLiteral("session"))));
    }

    // An older file that cannot be read or deleted: the file system's error, in the order
    // that keeps the secret somewhere.
    void olderFileFailures() {
        // The steps below build on each other: the item stored by the write is what the second
        // read and the remove then work with.
        const QString account = QStringLiteral("device-3");
        blockOlderFile(account);
        const Vault vault = this->vault();

        // Read, file only: nothing changes.
        QVERIFY(
            outcome([&] { vault.read(account); }).startsWith(QStringLiteral("PlatformError: ")));
        // The file could not be read, so nothing may be added, not even an empty item.
        QCOMPARE(m_keychain->count(), 0);

        // Write: the keychain holds the new value, the error is reported.
        QVERIFY(outcome([&] {
                    vault.write("new", account);
                }).startsWith(QStringLiteral("PlatformError: ")));
        // The value is stored before the file is deleted, so the error comes too late to lose it.
        QCOMPARE(stored(account), std::optional(QByteArray("new")));

        // Read with an item: the value is not returned.
        QVERIFY(
            outcome([&] { vault.read(account); }).startsWith(QStringLiteral("PlatformError: ")));

        // Remove: the item stays.
        QVERIFY(
            outcome([&] { vault.remove(account); }).startsWith(QStringLiteral("PlatformError: ")));
        // The file is tried first, and its failure stops the remove before it reaches the item.
        QCOMPARE(stored(account), std::optional(QByteArray("new")));
    }

    // Without a data folder the place of the older file is unknown. That is reported as an error
    // and not taken to mean that there is no such file.
    void noDataFolderIsAnError() {
        const Vault vault(*m_keychain, QString());
        QVERIFY(outcome([&] {
                    vault.read(QStringLiteral("session"));
                }).startsWith(QStringLiteral("PlatformError: ")));
        QVERIFY(outcome([&] {
                    vault.write("x", QStringLiteral("session"));
                }).startsWith(QStringLiteral("PlatformError: ")));
    }
};

QTEST_GUILESS_MAIN(TestVault)
#include "test_vault.moc"
