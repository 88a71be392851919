/*
 * Checks a settings object kept in an INI file: its defaults, change signals, stored values, and a
 * comma-separated list of user:conversation keys. Qt Test calls init() before each test function
 * and each data row, so every row starts with a new temporary directory and no stored values.
 * Within a row, storage() opens the same path again and again: one QSettings goes to the
 * AppSettings under test, others look at what it stored. The list is tested first through the free
 * functions that parse, normalize and join it, then through the methods that change it in place.
 */
#include "services/app_settings.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace nerio;

class AppSettingsTest : public QObject {
    Q_OBJECT

private slots:
    void init();

    void absentKeysReadTheirDefaults();

    void changesAreAnnounced_data();
    void changesAreAnnounced();

    void valuesPersistInTheSettingsFile();

    void archiveKeys_data();
    void archiveKeys();

    void archiveToggle_data();
    void archiveToggle();

    void removingAKeyKeepsTheOrder();

private:
    // Each call hands the caller a new QSettings on the same path, so a second one sees what the
    // first has stored. It dereferences m_dir and therefore needs init() to have run.
    std::unique_ptr<QSettings> storage() const;
    std::unique_ptr<QTemporaryDir> m_dir;
};

std::unique_ptr<QSettings> AppSettingsTest::storage() const {
    return std::make_unique<QSettings>(m_dir->filePath(u"settings.ini"_qs), QSettings::IniFormat);
}

void AppSettingsTest::init() {
    // Assigning a new directory destroys the previous QTemporaryDir, which deletes its folder
    // along with the settings file in it.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void AppSettingsTest::absentKeysReadTheirDefaults() {
    const AppSettings settings(storage());
    QCOMPARE(settings.language(), u"en"_qs);
    QCOMPARE(settings.appearance(), u"system"_qs);
    QCOMPARE(settings.archivedChats(), QString());
    // With no stored list there are no keys to match, so any pair reads as not archived.
    QVERIFY(!settings.isArchived(5, 12));
    // Defaults are only assumed, never written back.
    QVERIFY(storage()->allKeys().isEmpty());
}

// Each row pairs a property name with the key it is stored under. The value must differ from the
// property's default, or the test would see no signal when it is written.
void AppSettingsTest::changesAreAnnounced_data() {
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");

    QTest::newRow("language") << QByteArray("language") << u"language"_qs << u"de"_qs;
    QTest::newRow("appearance") << QByteArray("appearance") << u"appearance"_qs << u"dark"_qs;
    QTest::newRow("archive list") << QByteArray("archivedChats") << u"archivedChats"_qs
                                  << u"5:12,5:9"_qs;
}

void AppSettingsTest::changesAreAnnounced() {
    QFETCH(QByteArray, property);
    QFETCH(QString, key);
    QFETCH(QString, value);

    AppSettings settings(storage());
    // Access by name lets one body serve all three properties. An unknown name gives index -1 and
    // an invalid property, so the check below must pass before the notify signal is used.
    const QMetaProperty meta =
        settings.metaObject()->property(settings.metaObject()->indexOfProperty(property));
    QVERIFY(meta.isValid() && meta.hasNotifySignal());
    QSignalSpy spy(&settings, meta.notifySignal());

    // Choosing the default explicitly stores it, but the value read does not change.
    const QString initial = meta.read(&settings).toString();
    QVERIFY(meta.write(&settings, initial));
    QCOMPARE(spy.size(), 0);
    // This catches a setter that returns early on an equal value: the read value would look right,
    // but the key would be missing from the file.
    QVERIFY(storage()->contains(key));

    QVERIFY(meta.write(&settings, value));
    QCOMPARE(spy.size(), 1);
    // The signal carries the new value as its first argument.
    QCOMPARE(spy.at(0).at(0).toString(), value);
    QCOMPARE(meta.read(&settings).toString(), value);

    // The same value again is no change.
    QVERIFY(meta.write(&settings, value));
    QCOMPARE(spy.size(), 1);

    QVERIFY(meta.write(&settings, initial));
    QCOMPARE(spy.size(), 2);
    // The spy keeps earlier emissions, so the return to the default is the second one, at index 1.
    QCOMPARE(spy.at(1).at(0).toString(), initial);
}

void AppSettingsTest::valuesPersistInTheSettingsFile() {
    {
        AppSettings settings(storage());
        settings.setLanguage(u"ar"_qs);
        settings.setAppearance(u"light"_qs);
        settings.setArchived(5, 12, true);
        // Written through at once: another reader of the file sees it while this one lives.
        const auto reader = storage();
        QCOMPARE(reader->value(u"language"_qs).toString(), u"ar"_qs);
        QCOMPARE(reader->value(u"appearance"_qs).toString(), u"light"_qs);
        QCOMPARE(reader->value(u"archivedChats"_qs).toString(), u"5:12"_qs);
    }
    // The block above has destroyed the first AppSettings, so these values reach the new object
    // through its own QSettings.
    const AppSettings reopened(storage());
    QCOMPARE(reopened.language(), u"ar"_qs);
    QCOMPARE(reopened.appearance(), u"light"_qs);
    QVERIFY(reopened.isArchived(5, 12));
}

// The parsed column keeps order and repeats and loses only empty pieces; sorting and dropping
// repeats belong to the normalized column.
void AppSettingsTest::archiveKeys_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QStringList>("parsed");
    QTest::addColumn<QString>("normalized");

    QTest::newRow("empty") << QString() << QStringList{} << QString();
    // The keys agree up to the colon, then '1' sorts before '9'. Comparing the numbers would put 9
    // before 12 and give a different text.
    QTest::newRow("sorted as text, 5:12 before 5:9")
        << u"5:9,5:12"_qs << QStringList{u"5:9"_qs, u"5:12"_qs} << u"5:12,5:9"_qs;
    QTest::newRow("empty pieces dropped")
        << u",5:9,,5:12,"_qs << QStringList{u"5:9"_qs, u"5:12"_qs} << u"5:12,5:9"_qs;
    QTest::newRow("duplicates dropped")
        << u"5:9,5:9,7:1,5:9"_qs << QStringList{u"5:9"_qs, u"5:9"_qs, u"7:1"_qs, u"5:9"_qs}
        << u"5:9,7:1"_qs;
    // The space stays part of the key, so " 5:12" is not the same key as "5:12". It sorts first
    // because a space comes before the digits.
    QTest::newRow("nothing trimmed")
        << u"5:9, 5:12"_qs << QStringList{u"5:9"_qs, u" 5:12"_qs} << u" 5:12,5:9"_qs;
    QTest::newRow("only commas") << u",,,"_qs << QStringList{} << QString();
}

void AppSettingsTest::archiveKeys() {
    QFETCH(QString, stored);
    QFETCH(QStringList, parsed);
    QFETCH(QString, normalized);

    QCOMPARE(parseArchiveKeys(stored), parsed);
    // Parsing was checked alone above, so a failure here points to normalizing or joining.
    QCOMPARE(joinArchiveKeys(normalizedArchiveKeys(parseArchiveKeys(stored))), normalized);
}

// The archive column serves twice: as the argument to setArchived() and as the state expected
// afterwards.
void AppSettingsTest::archiveToggle_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<qint64>("user");
    QTest::addColumn<qint64>("conversation");
    QTest::addColumn<bool>("wasArchived");
    QTest::addColumn<bool>("archive");
    QTest::addColumn<QString>("written");

    QTest::newRow("first archive")
        << QString() << qint64(5) << qint64(9) << false << true << u"5:9"_qs;
    QTest::newRow("second archive sorts as text")
        << u"5:9"_qs << qint64(5) << qint64(12) << false << true << u"5:12,5:9"_qs;
    QTest::newRow("unarchive") << u"5:12,5:9"_qs << qint64(5) << qint64(12) << true << false
                               << u"5:9"_qs;
    QTest::newRow("unarchive the last leaves the empty text")
        << u"5:9"_qs << qint64(5) << qint64(9) << true << false << QString();
    // The pieces 5:9, 5:9 and 5:3 plus the new 5:12 become three keys, ordered by '1', '3', '9'
    // after the colon.
    QTest::newRow("doubled commas and repeats normalised on the next toggle")
        << u"5:9,,5:9,5:3"_qs << qint64(5) << qint64(12) << false << true << u"5:12,5:3,5:9"_qs;
    // If one copy of 5:9 were left behind, the conversation would still read as archived.
    QTest::newRow("unarchive removes every repeat")
        << u"5:9,5:3,5:9"_qs << qint64(5) << qint64(9) << true << false << u"5:3"_qs;
    // " 5:9" does not count as 5:9, so the conversation starts unarchived and its key is added
    // beside the spaced one.
    QTest::newRow("a key with a space never matches")
        << u"5:3, 5:9"_qs << qint64(5) << qint64(9) << false << true << u" 5:9,5:3,5:9"_qs;
    // Both halves of a key must match: conversation 9 is listed for users 5 and 8, which says
    // nothing about user 7.
    QTest::newRow("other accounts keep their keys")
        << u"5:9,8:9"_qs << qint64(7) << qint64(9) << false << true << u"5:9,7:9,8:9"_qs;
    QTest::newRow("nobody signed in is user 0")
        << QString() << qint64(0) << qint64(4) << false << true << u"0:4"_qs;
    QTest::newRow("negative ids keep their sign")
        << QString() << qint64(-2) << qint64(-40) << false << true << u"-2:-40"_qs;
    QTest::newRow("archiving an archived one normalises only")
        << u"5:9,5:9"_qs << qint64(5) << qint64(9) << true << true << u"5:9"_qs;
}

void AppSettingsTest::archiveToggle() {
    QFETCH(QString, stored);
    QFETCH(qint64, user);
    QFETCH(qint64, conversation);
    QFETCH(bool, wasArchived);
    QFETCH(bool, archive);
    QFETCH(QString, written);

    AppSettings settings(storage());
    // The list is stored as given, so the repeats and empty pieces of a row are still there when
    // setArchived() runs.
    settings.setArchivedChats(stored);
    QCOMPARE(settings.isArchived(user, conversation), wasArchived);

    settings.setArchived(user, conversation, archive);
    QCOMPARE(settings.archivedChats(), written);
    QCOMPARE(settings.isArchived(user, conversation), archive);
    // The getter alone could answer from memory, so the stored text is compared as well.
    QCOMPARE(storage()->value(u"archivedChats"_qs).toString(), written);
}

void AppSettingsTest::removingAKeyKeepsTheOrder() {
    AppSettings settings(storage());
    // Removal drops both copies of 5:9 and the empty piece but leaves the rest as written. Sorting
    // would have given " 5:3,5:12,7:1" instead.
    settings.setArchivedChats(u"5:9,,7:1,5:12,5:9, 5:3"_qs);
    // Created after the list is set, so the count covers only the removals; dropping two copies
    // still gives one signal.
    QSignalSpy spy(&settings, &AppSettings::archivedChatsChanged);

    settings.removeArchiveKey(archiveKey(5, 9));
    QCOMPARE(settings.archivedChats(), u"7:1,5:12, 5:3"_qs);
    QCOMPARE(spy.size(), 1);

    // A key that is not there rewrites nothing.
    settings.removeArchiveKey(archiveKey(5, 9));
    QCOMPARE(spy.size(), 1);
}

// The moc include below is needed because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(AppSettingsTest)
#include "test_app_settings.moc"
