#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace nerio {

class Vault;

// The signed-in account's local history on disk: per conversation one sealed file with its
// history document and one with its composer draft, in a folder of the account's own.
//
// A sealed file is one AES-GCM box in combined form (nonce | ciphertext | tag) of the
// document's compact JSON text under the account's history key, with a fresh nonce per save.
// Files are created with mode 0600 and replaced atomically, so a concurrent reader sees
// either the previous or the new whole file.
//
// An immutable value: copies may be used on any thread at once.
class HistoryStore {
public:
    // Opens the history of `userId` under `dataFolder` (the application data folder; the
    // application passes QStandardPaths::GenericDataLocation). The key is the vault account
    // "history-<id>", made and stored when absent; the folder "NerioMessenger/<id>" is
    // created with mode 0700 when missing. Throws the vault's errors and PlatformError.
    HistoryStore(const Vault& vault, qint64 userId, const QString& dataFolder);

    // The account whose history this is.
    qint64 userId() const noexcept { return m_userId; }
    // The account's folder.
    const QString& directory() const noexcept { return m_directory; }
    // The key that seals every file of the folder.
    const QByteArray& key() const noexcept { return m_key; }

    // The history document of `conversation`; an empty object when there is no file or
    // when its JSON is not an object. Throws PlatformError (reading, JSON) and
    // crypto::CryptoError (a damaged file, one sealed under another key).
    QJsonObject load(qint64 conversation) const;
    // Seals and atomically replaces the history file. Throws PlatformError and
    // crypto::CryptoError; on failure the previous file stays whole.
    void save(const QJsonObject& document, qint64 conversation) const;

    // The JSON text of the history file of `conversation` as unsealed, for readers that parse
    // it their own way; empty when there is no file. Throws as load() does, but for the JSON.
    QByteArray loadText(qint64 conversation) const;

    // The same for the conversation's draft, a separate file.
    QJsonObject loadDraft(qint64 conversation) const;
    void saveDraft(const QJsonObject& document, qint64 conversation) const;

    // The index of the folder's outgoing queues (which history files hold one), sealed like
    // the rest; an empty object when there is none yet. Throws as load() and save() do.
    QJsonObject loadQueueIndex() const;
    void saveQueueIndex(const QJsonObject& index) const;

    // "<id>.encrypted", "draft-<id>.encrypted" and "outbox-index.encrypted".
    static QString fileName(qint64 conversation);
    static QString draftFileName(qint64 conversation);
    static QString queueIndexFileName();
    // The extension of every sealed file, without the dot.
    static QString extension();

private:
    QJsonObject loadFile(const QString& name) const;
    // The unsealed contents; nothing when there is no file.
    std::optional<QByteArray> unsealFile(const QString& name) const;
    void saveFile(const QJsonObject& document, const QString& name) const;

    qint64 m_userId;
    QString m_directory;
    QByteArray m_key;
};

} // namespace nerio
