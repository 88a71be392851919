#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

// Every user-visible text is an English key passed through localized(). The translations
// live in the application's resources (resources/ in the source tree):
//   Translations.json          the service layer's texts, all languages in one file;
//   ProjectsTranslations.json  the store's texts, same shape, overriding the first;
//   strings/<code>.json        one string table per language: the screens' texts.
// English needs no table: a key without a translation is shown as it is.

namespace nerio {

class Row;

// One language the user can choose: its code and its name in that language.
struct Language {
    QString code;
    QString nativeName;
};

// The translation catalog: the application's two JSON translation resources, merged once.
//
// Each resource is one JSON object from language code to an object from English key to
// translated text. Resources are merged in order, so a later one overrides an earlier one
// key by key; a resource that is missing, unreadable or not exactly of that shape is skipped
// whole.
class TranslationCatalog {
public:
    using Values = QHash<QString, QHash<QString, QString>>;

    // The languages offered to the user, in the order they are offered.
    static const QList<Language>& languages();

    // The built-in catalog ("Translations" then "ProjectsTranslations"), built on first use.
    static const Values& values();

    // The paths of the built-in resources, in merge order.
    static QStringList resourcePaths();

    // Merges the given JSON files in order, following the rules above.
    static Values merge(const QStringList& paths);
};

// The per-language string tables: one JSON object from English key to text per language,
// read from `<folder>/<code>.json`. A malformed table is skipped whole, as if the language
// had none.
class StringTables {
public:
    // Reads every table of the folder.
    static StringTables load(const QString& folder);

    // The built-in tables (":/strings"), read on first use.
    static const StringTables& builtIn();

    // The table of `language`; a language without a table of its own uses the base ("en")
    // table, and without that, nothing. Null when neither exists.
    const QHash<QString, QString>* table(const QString& language) const;

    // The table of `language` itself; empty when it has none.
    QHash<QString, QString> ownTable(const QString& language) const;

    QStringList languages() const { return m_tables.keys(); }

private:
    QHash<QString, QHash<QString, QString>> m_tables;
};

// Resolves keys for a language: its string table's entry when that differs from the key,
// else the catalog's entry for the language, else the key itself.
class Translator {
public:
    Translator(StringTables tables, TranslationCatalog::Values catalog);

    // The translator over the application's own resources.
    static const Translator& builtIn();

    QString text(const QString& language, const QString& key) const;

    // Whether the string table or the catalog of `language` itself has an entry for `key`
    // (the base table a language without a table falls back to does not count).
    bool hasEntry(const QString& language, const QString& key) const;

    const StringTables& tables() const { return m_tables; }
    const TranslationCatalog::Values& catalog() const { return m_catalog; }

private:
    StringTables m_tables;
    TranslationCatalog::Values m_catalog;
};

// The text to show for an English key, in the language of the "language" setting.
QString localized(QStringView key);

// Whether a user row says its user is online: "is_online" is JSON true or the number 1.
bool isOnline(const Row& row);

// "Online", "Offline" or the last-seen moment (medium date, short time) of a user row, in the
// language of the "language" setting and the system time zone.
QString presenceText(const Row& row);

// The same for a given language code and IANA time zone id (empty: the system zone).
QString presenceText(const Row& row, const QString& language, const QByteArray& timeZoneId);

// The first hours-and-minutes group ("12:34") of a date text, or the text unchanged.
QString clockText(const QString& text);

} // namespace nerio
