/*
 * Checks text lookup, presence lines and clock times against fixed expected results. The merge,
 * load and lookup cases write small JSON files into a temporary folder, build tables or a catalog
 * from them and compare, so they do not depend on the shipped translations. Other cases read the
 * built-in resources and the shared AppSettings, whose language carries over from one test
 * function to the next. initTestCase() redirects the settings and fixes the time zone before any
 * of them runs.
 */
#include "services/app_settings.h"
#include "services/localization.h"
#include "services/row.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace nerio;

namespace {

// Catalog values written compactly as JSON, for tables of cases.
TranslationCatalog::Values values(const QByteArray& json) {
    TranslationCatalog::Values result;
    const QJsonObject root = QJsonDocument::fromJson(json).object();
    for (auto language = root.begin(); language != root.end(); ++language) {
        const QJsonObject texts = language.value().toObject();
        for (auto entry = texts.begin(); entry != texts.end(); ++entry) {
            // The language key is created here, on its first text, so a language with an empty
            // object leaves no entry in the result. A value that is not text would turn into an
            // empty string, so expected tables must hold text only.
            result[language.key()].insert(entry.key(), entry.value().toString());
        }
    }
    return result;
}

// Text that does not parse yields an empty object, and so a Row without fields, rather than a
// failure.
Row row(const QByteArray& json) {
    return Row(QJsonDocument::fromJson(json).object());
}

} // namespace

// Qt Test runs the slots in the order they are declared, and calls each one once per row of its
// _data partner. The order matters: localizedFollowsTheLanguageSetting() needs a store without a
// language, so it must stay ahead of presenceUsesSettingAndSystemZone(), which sets one.
class LocalizationTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void languagesAreTheOfferedList();

    void catalogMerge_data();
    void catalogMerge();

    void stringTablesSkipMalformedFiles();

    void resolution_data();
    void resolution();

    void builtInResourcesAreWellFormed();
    void localizedFollowsTheLanguageSetting();

    void presence_data();
    void presence();
    void presenceUsesSettingAndSystemZone();

    void clock_data();
    void clock();

private:
    QString writeFile(const QString& name, const QByteArray& contents);

    QTemporaryDir m_settingsDir;
    // Shared by all test functions, so each writes below its own subfolder to keep its files
    // apart.
    QTemporaryDir m_files;
};

// The names and the path decide where a default-constructed QSettings stores its data, and
// setPath() does not move objects that already exist. All of this must therefore come before the
// first use of AppSettings::shared().
void LocalizationTest::initTestCase() {
    QVERIFY(m_settingsDir.isValid());
    QVERIFY(m_files.isValid());
    QCoreApplication::setOrganizationName(QStringLiteral("NerioTests"));
    QCoreApplication::setApplicationName(QStringLiteral("test_localization"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settingsDir.path());
    // The system time zone of the whole test, so the local time of a moment is known.
    qputenv("TZ", "America/New_York");
}

// Creates missing parent folders, so a name may contain slashes, and replaces an earlier file of
// the same name, since data rows may write the same files again. QVERIFY returns without a value
// and cannot be used in a function that returns a path, so a failed write aborts the whole run.
QString LocalizationTest::writeFile(const QString& name, const QByteArray& contents) {
    const QString path = m_files.filePath(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(contents) < 0) {
        qFatal("cannot write the test file");
    }
    return path;
}

void LocalizationTest::languagesAreTheOfferedList() {
    const QList<std::pair<QString, QString>> expected{
        {u"en"_qs, u"English"_qs},
        {u"ru"_qs, u"Русский"_qs},
        {u"uz"_qs, u"O"_qs + QChar(0x2018) + u"zbekcha"_qs},
        {u"kk"_qs, u"Қазақша"_qs},
        {u"tr"_qs, u"Türkçe"_qs},
        {u"de"_qs, u"Deutsch"_qs},
        {u"fr"_qs, u"Français"_qs},
        {u"es"_qs, u"Español"_qs},
        {u"pt"_qs, u"Português"_qs},
        {u"ar"_qs, u"العربية"_qs},
        {u"hi"_qs, u"हिन्दी"_qs},
        {u"zh"_qs, u"中文"_qs},
    };
    const QList<Language>& languages = TranslationCatalog::languages();
    // Stops the test on a different length, which keeps the index below within both lists. The
    // order of the languages is compared too.
    QCOMPARE(languages.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        QCOMPARE(languages[i].code, expected[i].first);
        QCOMPARE(languages[i].nativeName, expected[i].second);
    }
}

void LocalizationTest::catalogMerge_data() {
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray base =
        R"({"de": {"Chats": "Chats", "Calls": "Anrufe"}, "fr": {"Calls": "Appels"}})";

    // The merge works per key, not per language: "Calls" changes from "Anrufe" to "Telefonate",
    // "Search" is added, and "Chats" and the whole of "fr" survive from the first file.
    QTest::newRow("later file overrides key by key")
        << base << QByteArray(R"({"de": {"Calls": "Telefonate", "Search": "Suche"}})")
        << QByteArray(R"({"de": {"Chats": "Chats", "Calls": "Telefonate", "Search": "Suche"},
                         "fr": {"Calls": "Appels"}})");
    // "Calls" is valid here, yet the expected result is the unchanged base: a file is taken whole
    // or not at all, so a bad value also discards the good ones beside it.
    QTest::newRow("one non-text value skips the whole file")
        << base << QByteArray(R"({"de": {"Calls": "Telefonate", "Search": 7}})") << base;
    QTest::newRow("a language that is not an object skips the whole file")
        << base << QByteArray(R"({"de": {"Calls": "Telefonate"}, "fr": ["Appels"]})") << base;
    QTest::newRow("a top level that is not an object is skipped")
        << base << QByteArray(R"([{"de": {"Calls": "Telefonate"}}])") << base;
    QTest::newRow("text that is not JSON is skipped")
        << base << QByteArray(R"({"de": {"Calls": "Telefonate")") << base;
    QTest::newRow("a missing file is skipped") << base << QByteArray() << base;
    QTest::newRow("a broken first file leaves the second")
        << QByteArray("not json") << QByteArray(R"({"de": {"Calls": "Telefonate"}})")
        << QByteArray(R"({"de": {"Calls": "Telefonate"}})");
    QTest::newRow("no usable file gives an empty table")
        << QByteArray() << QByteArray("{\"de\": null}") << QByteArray("{}");
}

void LocalizationTest::catalogMerge() {
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(QByteArray, expected);

    // Gives each row its own folder, such as "a_missing_file_is_skipped", so no row can read files
    // left by another.
    const QString tag = QString::fromUtf8(QTest::currentDataTag()).replace(u' ', u'_');
    // A null array stands for a file that does not exist.
    const QString firstPath = first.isNull() ? m_files.filePath(u"absent-1.json"_qs)
                                             : writeFile(tag + u"/Translations.json"_qs, first);
    const QString secondPath = second.isNull()
                                   ? m_files.filePath(u"absent-2.json"_qs)
                                   : writeFile(tag + u"/ProjectsTranslations.json"_qs, second);

    QCOMPARE(TranslationCatalog::merge({firstPath, secondPath}), values(expected));
}

void LocalizationTest::stringTablesSkipMalformedFiles() {
    writeFile(u"tables/de.json"_qs, R"({"Chats": "Unterhaltungen"})");
    // "Chats" is valid text, but the false beside it drops the whole file, which is why the table
    // for "fr" is expected to be empty below.
    writeFile(u"tables/fr.json"_qs, R"({"Chats": "Discussions", "Calls": false})");
    writeFile(u"tables/ru.json"_qs, "{\"Chats\": ");
    writeFile(u"tables/notes.txt"_qs, R"({"Chats": "ignored"})");

    const StringTables tables = StringTables::load(m_files.filePath(u"tables"_qs));
    QCOMPARE(tables.languages(), QStringList{u"de"_qs});
    QCOMPARE(tables.ownTable(u"de"_qs).value(u"Chats"_qs), u"Unterhaltungen"_qs);
    QVERIFY(tables.ownTable(u"fr"_qs).isEmpty());
    // The folder has no en.json, the base table that serves languages without their own in
    // resolution(), so nothing is left to return for "fr".
    QVERIFY(tables.table(u"fr"_qs) == nullptr);
}

void LocalizationTest::resolution_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");

    QTest::newRow("string table first") << u"de"_qs << u"Calls"_qs << u"Anrufe"_qs;
    // The table maps "Online" to "Online", which is treated as untranslated, so the lookup goes on
    // to the catalog and finds "Im Netz".
    QTest::newRow("table entry equal to its key counts as missing")
        << u"de"_qs << u"Online"_qs << u"Im Netz"_qs;
    QTest::newRow("catalog when the table lacks the key")
        << u"de"_qs << u"Offline"_qs << u"Nicht im Netz"_qs;
    QTest::newRow("key when neither has it") << u"de"_qs << u"Unknown"_qs << u"Unknown"_qs;
    QTest::newRow("catalog entry equal to its key is still used")
        << u"fr"_qs << u"Contacts"_qs << u"Contacts"_qs;
    QTest::newRow("a language without a table uses the base table")
        << u"fr"_qs << u"Search"_qs << u"Find"_qs;
    // There is no fr.json, so the base table is asked first. Its "Calls" equals the key and counts
    // as missing, and the French catalog then supplies "Appels".
    QTest::newRow("then that language's catalog") << u"fr"_qs << u"Calls"_qs << u"Appels"_qs;
    QTest::newRow("an unknown language falls back to the key")
        << u"xx"_qs << u"Offline"_qs << u"Offline"_qs;
    QTest::newRow("the base table serves English") << u"en"_qs << u"Search"_qs << u"Find"_qs;
}

void LocalizationTest::resolution() {
    QFETCH(QString, language);
    QFETCH(QString, key);
    QFETCH(QString, expected);

    // Rewritten for every row with the same contents, so each row can also run alone. "Calls" has
    // different texts in the table and the catalog, which shows which source won.
    writeFile(u"resolution/strings/de.json"_qs, R"({"Calls": "Anrufe", "Online": "Online"})");
    writeFile(u"resolution/strings/en.json"_qs, R"({"Search": "Find", "Calls": "Calls"})");
    const QString catalog = writeFile(u"resolution/Translations.json"_qs, R"({
        "de": {"Calls": "Telefonate", "Online": "Im Netz", "Offline": "Nicht im Netz"},
        "fr": {"Calls": "Appels", "Contacts": "Contacts"}})");

    const Translator translator(StringTables::load(m_files.filePath(u"resolution/strings"_qs)),
                                TranslationCatalog::merge({catalog}));
    QCOMPARE(translator.text(language, key), expected);
}

void LocalizationTest::builtInResourcesAreWellFormed() {
    // A malformed resource would be skipped silently at run time, so check each on its own.
    for (const QString& path : TranslationCatalog::resourcePaths()) {
        QVERIFY2(QFile::exists(path), qPrintable(path));
        // Merged alone, because in a joint merge the texts of one file would hide that another was
        // skipped.
        QVERIFY2(!TranslationCatalog::merge({path}).isEmpty(), qPrintable(path));
    }
    QStringList expected;
    for (const Language& language : TranslationCatalog::languages()) {
        if (language.code != u"en") {
            expected.append(language.code);
        }
    }
    QStringList tables = StringTables::builtIn().languages();
    tables.sort();
    expected.sort();
    QCOMPARE(tables, expected);
    // languages() names just the tables that loaded. Counting the raw files as well catches an
    // extra file that was skipped: with twelve languages offered, English has no table and eleven
    // files are expected.
    QCOMPARE(QDir(u":/strings"_qs).entryList(QDir::Files).size(), expected.size());
}

void LocalizationTest::localizedFollowsTheLanguageSetting() {
    AppSettings& settings = AppSettings::shared();
    // Guards the precondition that no language has been stored yet, so the checks that follow see
    // the default.
    QVERIFY(!QSettings().contains(u"language"_qs));

    // English reads the keys themselves.
    QCOMPARE(localized(u"Incoming call"), u"Incoming call"_qs);
    QCOMPARE(localized(u"No such text"), u"No such text"_qs);

    settings.setLanguage(u"de"_qs);
    QCOMPARE(localized(u"Incoming call"), u"Eingehender Anruf"_qs); // store catalog
    QCOMPARE(localized(u"Offline"), u"Offline"_qs);                 // same word in German
    QCOMPARE(localized(u"Settings"), u"Einstellungen"_qs);          // string table
    QCOMPARE(localized(u"No such text"), u"No such text"_qs);

    settings.setLanguage(u"ru"_qs);
    QCOMPARE(localized(u"New message"), u"Новое сообщение"_qs);
    QCOMPARE(localized(u"Chats"), u"Чаты"_qs);

    // The setting itself, as another part of the program wrote it.
    QCOMPARE(QSettings().value(u"language"_qs).toString(), u"ru"_qs);

    // The setting outlives this function, so English is put back for whatever runs next.
    settings.setLanguage(u"en"_qs);
    QCOMPARE(localized(u"New message"), u"New message"_qs);
}

void LocalizationTest::presence_data() {
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("expected");

    // 2024-01-05 15:04:00 UTC, 16:04 in Berlin.
    const QByteArray seen = R"({"is_online": false, "last_seen_at": 1704467040})";

    QTest::newRow("online whatever last seen says")
        << QByteArray(R"({"is_online": true, "last_seen_at": 1704467040})") << u"en"_qs
        << u"Online"_qs;
    QTest::newRow("online translated")
        << QByteArray(R"({"is_online": true})") << u"fr"_qs << u"En ligne"_qs;
    QTest::newRow("the number 1 counts as online")
        << QByteArray(R"({"is_online": 1})") << u"tr"_qs << u"Çevrimiçi"_qs;
    QTest::newRow("the text true does not")
        << QByteArray(R"({"is_online": "true"})") << u"fr"_qs << u"Hors ligne"_qs;
    QTest::newRow("the number 2 does not")
        << QByteArray(R"({"is_online": 2})") << u"en"_qs << u"Offline"_qs;
    QTest::newRow("never seen") << QByteArray(R"({"is_online": false, "last_seen_at": 0})")
                                << u"ru"_qs << u"Не в сети"_qs;
    QTest::newRow("no fields") << QByteArray("{}") << u"en"_qs << u"Offline"_qs;
    // Has no "is_online" field either: a missing flag counts as offline, and a negative time is
    // treated like no time at all.
    QTest::newRow("negative last seen")
        << QByteArray(R"({"last_seen_at": -5})") << u"en"_qs << u"Offline"_qs;
    QTest::newRow("unreadable last seen")
        << QByteArray(R"({"last_seen_at": "soon"})") << u"es"_qs << u"Desconectado"_qs;
    // The character before "PM" is U+202F, a narrow no-break space; an ordinary space would not
    // compare equal.
    QTest::newRow("English medium date, short time")
        << seen << u"en"_qs << (u"Jan 5, 2024, 4:04"_qs + QChar(0x202F) + u"PM"_qs);
    QTest::newRow("German medium date, short time") << seen << u"de"_qs << u"05.01.2024, 16:04"_qs;
    QTest::newRow("last seen as decimal text")
        << QByteArray(R"({"last_seen_at": "1704467040"})") << u"de"_qs << u"05.01.2024, 16:04"_qs;
}

void LocalizationTest::presence() {
    QFETCH(QByteArray, user);
    QFETCH(QString, language);
    QFETCH(QString, expected);

    // Language and zone are passed in, so the result depends on neither the stored setting nor TZ.
    // The check after it derives the expected flag from the text: "En ligne" for "fr" means
    // online, while "05.01.2024, 16:04" means offline.
    QCOMPARE(presenceText(row(user), language, "Europe/Berlin"), expected);
    // The online dot reads the flag as the presence line does.
    QCOMPARE(isOnline(row(user)), expected == Translator::builtIn().text(language, u"Online"_qs));
}

void LocalizationTest::presenceUsesSettingAndSystemZone() {
    // 15:04 UTC is 10:04 in the test's system zone, New York.
    const Row user = row(R"({"last_seen_at": 1704467040})");
    // The one-argument form takes the language from the setting at each call, so the same row
    // gives a German and then a French date.
    AppSettings::shared().setLanguage(u"de"_qs);
    QCOMPARE(presenceText(user), u"05.01.2024, 10:04"_qs);
    AppSettings::shared().setLanguage(u"fr"_qs);
    QCOMPARE(presenceText(user), u"5 janv. 2024, 10:04"_qs);
    AppSettings::shared().setLanguage(u"en"_qs);
    QCOMPARE(presenceText(row(R"({"is_online": true})")), u"Online"_qs);
}

void LocalizationTest::clock_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("server date time") << u"2024-01-05 15:04:09"_qs << u"15:04"_qs;
    QTest::newRow("first group wins") << u"10:20 to 11:30"_qs << u"10:20"_qs;
    // The pattern is not tied to the edges of a number: in "123:4567" the two digits on either
    // side of the colon give "23:45".
    QTest::newRow("group inside longer digits") << u"123:4567"_qs << u"23:45"_qs;
    QTest::newRow("single-digit hour is no match") << u"Jan 5, 9:04 PM"_qs << u"Jan 5, 9:04 PM"_qs;
    QTest::newRow("no digits") << u"yesterday"_qs << u"yesterday"_qs;
    QTest::newRow("empty") << QString() << QString();
    // Arabic-Indic digits do not match, so the text comes back unchanged, as it does in every case
    // without a match.
    QTest::newRow("other decimal digits") << u"٠٥:٣٠"_qs << u"٠٥:٣٠"_qs;
}

void LocalizationTest::clock() {
    QFETCH(QString, text);
    QFETCH(QString, expected);

    QCOMPARE(clockText(text), expected);
}

QTEST_GUILESS_MAIN(LocalizationTest)
#include "test_localization.moc"
