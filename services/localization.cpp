/*
 * Turns text keys, presence data and time texts into what the user reads in a given language.
 * Texts come from two JSON sources: string tables with one file per language, and catalogs that
 * hold several languages in one file. The built-in Translator takes both on first use and keeps
 * them; a lookup asks the tables, then the catalog, and ends with the key itself. presenceText()
 * takes its fixed words from there and formats the last-seen time with ICU, or with Qt when ICU
 * gives nothing.
 */
#include "services/localization.h"

#include "services/app_settings.h"
#include "services/row.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>

#include <unicode/udat.h>
#include <unicode/utypes.h>

#include <memory>
#include <optional>

namespace nerio {

namespace {

const QString baseLanguage = QStringLiteral("en");

// A file that cannot be opened, broken JSON and a top level that is no object all give nothing, so
// callers can only skip the file, not tell why.
std::optional<QJsonObject> readJsonObject(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    return document.object();
}

// An object whose every value is a text, as a table; nothing when any value is not.
std::optional<QHash<QString, QString>> textTable(const QJsonObject& object) {
    QHash<QString, QString> table;
    table.reserve(object.size());
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString()) {
            return std::nullopt;
        }
        table.insert(it.key(), it.value().toString());
    }
    return table;
}

// A catalog file: language code to (key to text); nothing unless every part has that shape.
std::optional<TranslationCatalog::Values> catalogFile(const QString& path) {
    const std::optional<QJsonObject> root = readJsonObject(path);
    if (!root) {
        return std::nullopt;
    }
    TranslationCatalog::Values values;
    for (auto it = root->begin(); it != root->end(); ++it) {
        if (!it.value().isObject()) {
            return std::nullopt;
        }
        std::optional<QHash<QString, QString>> table = textTable(it.value().toObject());
        if (!table) {
            return std::nullopt;
        }
        values.insert(it.key(), std::move(*table));
    }
    return values;
}

struct DateFormatCloser {
    void operator()(UDateFormat* format) const { udat_close(format); }
};
using DateFormat = std::unique_ptr<UDateFormat, DateFormatCloser>;

// Lends QString's own buffer to ICU without a copy, as both hold UTF-16. The pointer is valid only
// while `text` lives unchanged.
const UChar* utf16(const QString& text) {
    static_assert(sizeof(UChar) == sizeof(char16_t));
    return reinterpret_cast<const UChar*>(text.utf16());
}

// `seconds` after the epoch with the medium date and short time style of `locale`, in
// `zone`; empty when the formatter cannot be made.
QString mediumDateShortTime(qint64 seconds, const QByteArray& locale, const QByteArray& zone) {
    const QString zoneId = QString::fromLatin1(zone);
    UErrorCode status = U_ZERO_ERROR;
    // udat_open() takes the time style before the date style.
    const DateFormat format(udat_open(UDAT_SHORT, UDAT_MEDIUM, locale.constData(), utf16(zoneId),
                                      int32_t(zoneId.size()), nullptr, 0, &status));
    if (U_FAILURE(status) || !format) {
        return {};
    }
    // UDate counts milliseconds, so 90 seconds become 90000.0.
    const UDate moment = UDate(seconds) * 1000.0;
    QString text(64, Qt::Uninitialized);
    status = U_ZERO_ERROR;
    int32_t length = udat_format(format.get(), moment, reinterpret_cast<UChar*>(text.data()),
                                 int32_t(text.size()), nullptr, &status);
    // On overflow ICU returns the length it needs, so one retry is enough: a text of 80 units
    // fails with 64 and fits after the resize. The status must be reset first, because ICU
    // functions do nothing when handed a failed one.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        text.resize(length);
        status = U_ZERO_ERROR;
        length = udat_format(format.get(), moment, reinterpret_cast<UChar*>(text.data()),
                             int32_t(text.size()), nullptr, &status);
    }
    // A text that fills the buffer exactly leaves no room for a terminator. ICU reports that as a
    // warning, which U_FAILURE lets pass, and QString needs no terminator from it.
    if (U_FAILURE(status)) {
        return {};
    }
    // Cuts off the rest of the buffer, which was never initialized.
    text.truncate(length);
    return text;
}

} // namespace

const QList<Language>& TranslationCatalog::languages() {
    static const QList<Language> list{
        {QStringLiteral("en"), QStringLiteral("English")},
        {QStringLiteral("ru"), QStringLiteral("Русский")},
        {QStringLiteral("uz"), QStringLiteral("O‘zbekcha")},
        {QStringLiteral("kk"), QStringLiteral("Қазақша")},
        {QStringLiteral("tr"), QStringLiteral("Türkçe")},
        {QStringLiteral("de"), QStringLiteral("Deutsch")},
        {QStringLiteral("fr"), QStringLiteral("Français")},
        {QStringLiteral("es"), QStringLiteral("Español")},
        {QStringLiteral("pt"), QStringLiteral("Português")},
        {QStringLiteral("ar"), QStringLiteral("العربية")},
        {QStringLiteral("hi"), QStringLiteral("हिन्दी")},
        {QStringLiteral("zh"), QStringLiteral("中文")},
    };
    return list;
}

QStringList TranslationCatalog::resourcePaths() {
    // The order matters: where both files have a text for the same language and key, merge() keeps
    // the one from the later file.
    return {QStringLiteral(":/Translations.json"), QStringLiteral(":/ProjectsTranslations.json")};
}

const TranslationCatalog::Values& TranslationCatalog::values() {
    static const Values built = merge(resourcePaths());
    return built;
}

// Merges key by key, not language by language: "en" with a=1, b=2 followed by "en" with b=3 gives
// a=1, b=3. A file that cannot be read or has the wrong shape is left out whole, and the others
// still count.
TranslationCatalog::Values TranslationCatalog::merge(const QStringList& paths) {
    Values merged;
    for (const QString& path : paths) {
        const std::optional<Values> file = catalogFile(path);
        if (!file) {
            continue;
        }
        for (auto language = file->begin(); language != file->end(); ++language) {
            // operator[] adds an empty table for a language not met before.
            QHash<QString, QString>& target = merged[language.key()];
            for (auto entry = language->begin(); entry != language->end(); ++entry) {
                target.insert(entry.key(), entry.value());
            }
        }
    }
    return merged;
}

// The file name without ".json" becomes the language code, so "pt.json" serves "pt". A single
// value that is not a text drops the whole file, and its language then falls back in table().
StringTables StringTables::load(const QString& folder) {
    StringTables tables;
    const QFileInfoList files =
        QDir(folder).entryInfoList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    for (const QFileInfo& file : files) {
        const std::optional<QJsonObject> object = readJsonObject(file.filePath());
        if (!object) {
            continue;
        }
        std::optional<QHash<QString, QString>> table = textTable(*object);
        if (table) {
            tables.m_tables.insert(file.completeBaseName(), std::move(*table));
        }
    }
    return tables;
}

const StringTables& StringTables::builtIn() {
    static const StringTables tables = load(QStringLiteral(":/strings"));
    return tables;
}

// Falls back to the English table, and to null when that is absent too. The pointer leads into
// m_tables, so it must not outlive this object.
const QHash<QString, QString>* StringTables::table(const QString& language) const {
    auto found = m_tables.constFind(language);
    if (found == m_tables.cend()) {
        found = m_tables.constFind(baseLanguage);
    }
    return found == m_tables.cend() ? nullptr : &found.value();
}

// Unlike table(), this has no English fallback: a language without a file gives an empty table.
QHash<QString, QString> StringTables::ownTable(const QString& language) const {
    return m_tables.value(language);
}

Translator::Translator(StringTables tables, TranslationCatalog::Values catalog)
    : m_tables(std::move(tables))
    , m_catalog(std::move(catalog)) {
}

const Translator& Translator::builtIn() {
    static const Translator translator(StringTables::builtIn(), TranslationCatalog::values());
    return translator;
}

// The English fallback of table() works for whole languages, not single keys: a key missing from
// an existing table goes on to the catalog of the same language, never to the English table.
QString Translator::text(const QString& language, const QString& key) const {
    if (const QHash<QString, QString>* table = m_tables.table(language)) {
        const auto entry = table->constFind(key);
        // A text equal to its key counts as untranslated, so the catalog still gets its chance; if
        // it has none, the key is returned at the end anyway.
        if (entry != table->cend() && entry.value() != key) {
            return entry.value();
        }
    }
    const auto catalog = m_catalog.constFind(language);
    if (catalog != m_catalog.cend()) {
        const auto entry = catalog->constFind(key);
        if (entry != catalog->cend()) {
            return entry.value();
        }
    }
    return key;
}

// Looks only at the language's own entries, so an English text does not count. An entry equal to
// its key does count here, though text() passes over it in the tables.
bool Translator::hasEntry(const QString& language, const QString& key) const {
    return m_tables.ownTable(language).contains(key) || m_catalog.value(language).contains(key);
}

QString localized(QStringView key) {
    return Translator::builtIn().text(AppSettings::shared().language(), key.toString());
}

bool isOnline(const Row& row) {
    const QJsonValue online = row.value().value(QLatin1String("is_online"));
    // The flag may arrive as a boolean or as a number. toBool() is false for numbers, hence the
    // second test: true and 1 mean online, while 0, the text "1" and a missing field do not.
    return online.toBool() || (online.isDouble() && online.toDouble() == 1.0);
}

QString presenceText(const Row& row) {
    return presenceText(row, AppSettings::shared().language(), {});
}

QString presenceText(const Row& row, const QString& language, const QByteArray& timeZoneId) {
    const Translator& translator = Translator::builtIn();
    if (isOnline(row))
        return translator.text(language, QStringLiteral("Online"));
    const qint64 seconds = row.integer(u"last_seen_at");
    // Zero or a negative time means no known visit; formatting it would show a date around 1970.
    if (seconds < 1) {
        return translator.text(language, QStringLiteral("Offline"));
    }
    // An empty id stands for the system's time zone, which the shorter overload relies on.
    const QByteArray zone = timeZoneId.isEmpty() ? QTimeZone::systemTimeZoneId() : timeZoneId;
    QString text = mediumDateShortTime(seconds, language.toUtf8(), zone);
    if (text.isEmpty()) {
        // Without a usable formatter, Qt's own short form of the same moment.
        text = QLocale(language).toString(QDateTime::fromSecsSinceEpoch(seconds, QTimeZone(zone)),
                                          QLocale::ShortFormat);
    }
    return text;
}

QString clockText(const QString& text) {
    // \d stands for any Unicode decimal digit here, not only the ASCII ones.
    static const QRegularExpression clock(QStringLiteral("\\d{2}:\\d{2}"),
                                          QRegularExpression::UseUnicodePropertiesOption);
    // Takes the first match anywhere in the text: "2024-05-01T09:41:07" gives "09:41". A text
    // without one comes back unchanged.
    const QRegularExpressionMatch match = clock.match(text);
    return match.hasMatch() ? match.captured() : text;
}

} // namespace nerio
