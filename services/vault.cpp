/*
 * Keeps secrets in the keychain and takes over those still stored as files in the data folder.
 * read() asks the keychain first and, when the item is missing, passes the file's content to
 * write(), which deletes the file only after the keychain has accepted the secret. Failures
 * surface as exceptions.
 */
#include "vault.h"

#include "errors.h"
#include "platform/keychain.h"
#include "services/build_config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace nerio {
namespace {

Keychain::Query query(const QString& account) {
    return {Vault::service(), account};
}

AppError failure(const Keychain& keychain, Keychain::Status status) {
    QString message = keychain.message(status);
    // A status of -1 without a text reads "Keychain error (-1): Unavailable".
    if (message.isEmpty())
        message = QStringLiteral("Unavailable");
    return AppError(QStringLiteral("Keychain error (") + QString::number(status) +
                    QStringLiteral("): ") + message);
}

} // namespace

Vault::Vault(Keychain& keychain, QString dataFolder)
    : m_keychain(keychain)
    , m_dataFolder(std::move(dataFolder)) {
}

QString Vault::service() {
    return QString::fromUtf8(build::applicationId);
}

QString Vault::olderFileName(const QString& account) {
    return QString::fromLatin1(account.toUtf8().toBase64())
        .replace(QLatin1Char('/'), QLatin1Char('_'));
}

QString Vault::olderFilePath(const QString& account) const {
    // QDir takes an empty path as the current directory, so the lookup would silently go to the
    // wrong place.
    if (m_dataFolder.isEmpty())
        throw PlatformError(QStringLiteral("The application data folder is not available."));
    return QDir(m_dataFolder)
        .filePath(QStringLiteral("Nerio Messenger/vault/") + olderFileName(account));
}

void Vault::removeOlderFile(const QString& account) const {
    const QString path = olderFilePath(account);
    if (!QFileInfo::exists(path))
        return;
    QFile file(path);
    if (!file.remove())
        throw PlatformError(file.errorString());
}

std::optional<QByteArray> Vault::read(const QString& account) const {
    const Keychain::CopyResult result = m_keychain.copy(query(account));
    // Only a missing item leads to the file; any other failure is thrown below, so an unreadable
    // keychain is not mistaken for an absent secret.
    if (result.status == Keychain::itemNotFound) {
        const QString path = olderFilePath(account);
        if (!QFileInfo::exists(path))
            return std::nullopt;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw PlatformError(file.errorString());
        const QByteArray secret = file.readAll();
        // readAll() can return partial data on an error, and write() would store that and delete
        // the original.
        if (file.error() != QFileDevice::NoError)
            throw PlatformError(file.errorString());
        file.close();
        write(secret, account);
        return secret;
    }
    if (result.status != Keychain::success)
        throw failure(m_keychain, result.status);
    // Kept apart from the empty result, which tells the caller that no secret exists.
    if (!result.data)
        throw AppError(QStringLiteral("Invalid Keychain data"));
    // The keychain's value wins over a file still present, such as one whose deletion failed after
    // an earlier write().
    removeOlderFile(account);
    return result.data;
}

void Vault::write(const QByteArray& secret, const QString& account) const {
    Keychain::Status status = m_keychain.update(query(account), secret);
    if (status == Keychain::itemNotFound)
        status = m_keychain.add(query(account), secret,
                                Keychain::Accessibility::AfterFirstUnlockThisDeviceOnly);
    if (status != Keychain::success)
        throw failure(m_keychain, status);
    removeOlderFile(account);
}

void Vault::remove(const QString& account) const {
    // The file goes first: if it outlived the keychain item, the next read() would bring the
    // removed secret back.
    removeOlderFile(account);
    const Keychain::Status status = m_keychain.remove(query(account));
    if (status != Keychain::success && status != Keychain::itemNotFound)
        throw failure(m_keychain, status);
}

} // namespace nerio
