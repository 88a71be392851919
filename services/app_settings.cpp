/*
 * Keeps user settings in a QSettings store and signals when a value really changes. Getters and
 * setters go through stored() and store(), which apply a setting's default while its key is
 * absent. The language is also cached in a member behind a read-write lock, while the other values
 * are read from the store on each call. Archived conversations share one comma-separated string,
 * which is parsed, edited and joined again for each change.
 */
#include "services/app_settings.h"

#include <QReadLocker>
#include <QSettings>
#include <QWriteLocker>

#include <algorithm>

namespace nerio {

namespace {

const QString languageKey = QStringLiteral("language");
const QString appearanceKey = QStringLiteral("appearance");
const QString archivedChatsKey = QStringLiteral("archivedChats");

const QString defaultLanguage = QStringLiteral("en");
const QString defaultAppearance = QStringLiteral("system");

} // namespace

AppSettings::AppSettings(QObject* parent)
    : AppSettings(std::make_unique<QSettings>(), parent) {
}

// m_language is filled through stored(), which reads m_storage, so m_storage must stay declared
// before it in the class.
AppSettings::AppSettings(std::unique_ptr<QSettings> storage, QObject* parent)
    : QObject(parent)
    , m_storage(std::move(storage))
    , m_language(stored(languageKey, defaultLanguage)) {
}

AppSettings::~AppSettings() = default;

AppSettings& AppSettings::shared() {
    static AppSettings settings;
    return settings;
}

QString AppSettings::language() const {
    const QReadLocker locker(&m_languageLock);
    return m_language;
}

void AppSettings::setLanguage(const QString& code) {
    {
        // The lock covers the store and the cached copy together and ends before the signal: a
        // directly connected slot that calls language() would otherwise wait on a lock its own
        // thread holds.
        const QWriteLocker locker(&m_languageLock);
        if (!store(languageKey, code, defaultLanguage)) {
            return;
        }
        m_language = code;
    }
    emit languageChanged(code);
}

QString AppSettings::appearance() const {
    return stored(appearanceKey, defaultAppearance);
}

void AppSettings::setAppearance(const QString& appearance) {
    if (store(appearanceKey, appearance, defaultAppearance)) {
        emit appearanceChanged(appearance);
    }
}

QString AppSettings::archivedChats() const {
    return stored(archivedChatsKey, QString());
}

void AppSettings::setArchivedChats(const QString& value) {
    if (store(archivedChatsKey, value, QString())) {
        emit archivedChatsChanged(value);
    }
}

bool AppSettings::isArchived(qint64 user, qint64 conversation) const {
    return parseArchiveKeys(archivedChats()).contains(archiveKey(user, conversation));
}

void AppSettings::setArchived(qint64 user, qint64 conversation, bool archived) {
    const QString key = archiveKey(user, conversation);
    QStringList keys = parseArchiveKeys(archivedChats());
    keys.removeAll(key);
    if (archived) {
        keys.append(key);
    }
    // The order is that of text, so "10:1" comes before "2:1". If the result equals the stored
    // string, no signal follows.
    setArchivedChats(joinArchiveKeys(normalizedArchiveKeys(std::move(keys))));
}

void AppSettings::removeArchiveKey(const QString& key) {
    QStringList keys = parseArchiveKeys(archivedChats());
    keys.removeAll(key);
    setArchivedChats(joinArchiveKeys(keys));
}

QString AppSettings::stored(const QString& key, const QString& fallback) const {
    const QVariant value = m_storage->value(key);
    return value.isValid() ? value.toString() : fallback;
}

// Returns whether the value that readers see has changed, not whether something was written: with
// the key absent and the default "en", storing "en" writes the key yet returns false.
bool AppSettings::store(const QString& key, const QString& value, const QString& fallback) {
    const bool present = m_storage->contains(key);
    const QString before = stored(key, fallback);
    if (present && before == value) {
        return false;
    }
    m_storage->setValue(key, value);
    m_storage->sync();
    return before != value;
}

QString archiveKey(qint64 user, qint64 conversation) {
    return QString::number(user) + u':' + QString::number(conversation);
}

QStringList parseArchiveKeys(QStringView text) {
    QStringList keys;
    for (const QStringView piece : text.split(u',', Qt::SkipEmptyParts)) {
        keys.append(piece.toString());
    }
    return keys;
}

QStringList normalizedArchiveKeys(QStringList keys) {
    // std::unique drops only adjacent duplicates, so the sort must come first.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

QString joinArchiveKeys(const QStringList& keys) {
    return keys.join(u',');
}

} // namespace nerio
