#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace nerio {

class Keychain;

// The client's small secrets (session token, private keys, device identifier, history key),
// one keychain item per account name. Knows the older file vault under the data folder and
// moves a secret found there into the keychain the first time it is read.
class Vault {
public:
    // `dataFolder` is the user's application data folder (the parent of
    // "Nerio Messenger/vault"). The keychain must outlive the vault.
    Vault(Keychain& keychain, QString dataFolder);

    // The service name of every item: the application identifier.
    static QString service();

    // The name of the account's file in the older vault: the standard base64 form of the
    // UTF-8 account name with every "/" replaced by "_".
    static QString olderFileName(const QString& account);

    // The secret of `account`, or nothing when neither a keychain item nor an older vault
    // file exists. Throws AppError for keychain failures, PlatformError for file failures.
    std::optional<QByteArray> read(const QString& account) const;
    // Stores the secret in the keychain (update, else add), then deletes the account's
    // older vault file if there is one.
    void write(const QByteArray& secret, const QString& account) const;
    // Deletes the account's older vault file if there is one, then the keychain item; a
    // missing item is no error.
    void remove(const QString& account) const;

private:
    QString olderFilePath(const QString& account) const;
    void removeOlderFile(const QString& account) const;

    Keychain& m_keychain;
    QString m_dataFolder;
};

} // namespace nerio
