#pragma once

#include <QObject>
#include <QReadWriteLock>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <memory>

class QSettings;

namespace nerio {

// The user settings that the store and the views share, kept in QSettings. Every write goes
// through this object, which announces each change; a write of the value already held
// announces nothing. Reading a setting whose key is absent gives its default; the default is
// never written back.
class AppSettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY languageChanged)
    Q_PROPERTY(QString appearance READ appearance WRITE setAppearance NOTIFY appearanceChanged)
    Q_PROPERTY(
        QString archivedChats READ archivedChats WRITE setArchivedChats NOTIFY archivedChatsChanged)

public:
    // Over the application's default QSettings (organisation and application names must be
    // set before).
    explicit AppSettings(QObject* parent = nullptr);
    // Over the given storage.
    explicit AppSettings(std::unique_ptr<QSettings> storage, QObject* parent = nullptr);
    ~AppSettings() override;

    // The one instance of the process, over the default QSettings, made on first use (on the
    // GUI thread, after the application's names are set). `localized` and `presenceText` read
    // its language.
    static AppSettings& shared();

    // The interface language code: "language", "en" when absent. Cheap and safe from any
    // thread.
    QString language() const;
    void setLanguage(const QString& code);

    // The colour scheme choice: "appearance", "system" when absent; "light" and "dark" are
    // the others.
    QString appearance() const;
    void setAppearance(const QString& appearance);

    // The archive list as stored: "archivedChats", "" when absent.
    QString archivedChats() const;
    void setArchivedChats(const QString& value);

    // Whether the conversation is archived for the user (0: nobody signed in).
    bool isArchived(qint64 user, qint64 conversation) const;
    // Adds or removes the conversation's key and writes the list back in normal form.
    void setArchived(qint64 user, qint64 conversation, bool archived);
    // Removes every piece equal to `key`, keeping the others in their order.
    void removeArchiveKey(const QString& key);

signals:
    void languageChanged(const QString& language);
    void appearanceChanged(const QString& appearance);
    void archivedChatsChanged(const QString& archivedChats);

private:
    QString stored(const QString& key, const QString& fallback) const;
    bool store(const QString& key, const QString& value, const QString& fallback);

    std::unique_ptr<QSettings> m_storage;
    mutable QReadWriteLock m_languageLock;
    QString m_language;
};

// The archive key of a conversation: the user id, ":", the conversation id, in decimal.
QString archiveKey(qint64 user, qint64 conversation);

// The pieces of an archive list: split at ",", empty pieces dropped, nothing trimmed.
QStringList parseArchiveKeys(QStringView text);

// The distinct keys, sorted ascending by plain string comparison.
QStringList normalizedArchiveKeys(QStringList keys);

// The stored form of a list of keys: joined by ",".
QString joinArchiveKeys(const QStringList& keys);

} // namespace nerio
