/*
 * Keeps one account's history, drafts and queue index as sealed JSON files in a folder of its own.
 * The constructor obtains the key and creates the folder, and the later calls rely on both. The
 * public load and save methods pick a file name and hand over to loadFile() and saveFile().
 * Reading unseals and then parses; writing makes compact JSON, seals it and replaces the file in
 * one step. A file that does not exist reads as empty, while one that exists but cannot be read or
 * parsed throws.
 */
#include "history_store.h"

#include "crypto_box.h"
#include "errors.h"
#include "vault.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSaveFile>

#include <cerrno>
#include <sys/stat.h>

namespace nerio {
namespace {

constexpr qsizetype keySize = 32;
constexpr QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;

// Creates `path` and any missing parent with mode 0700; an existing folder stays as it is.
void makeFolder(const QString& path) {
    if (QFileInfo(path).isDir())
        return;
    // mkdir() makes a single level, so parents come first: for /a/b/c with only /a present, the
    // recursion returns at /a, then /a/b and /a/b/c are made. A path that is its own parent, such
    // as the root, ends it too.
    const QString parent = QFileInfo(path).path();
    if (parent != path)
        makeFolder(parent);
    const QByteArray native = QFile::encodeName(path);
    // EEXIST passes because another thread or process may have made the folder since the check
    // above.
    if (::mkdir(native.constData(), S_IRWXU) != 0 && errno != EEXIST)
        throw PlatformError(qt_error_string(errno));
    // A plain file of that name also gives EEXIST, and this check turns that case into an error.
    if (!QFileInfo(path).isDir())
        throw PlatformError(qt_error_string(ENOTDIR));
}

} // namespace

HistoryStore::HistoryStore(const Vault& vault, qint64 userId, const QString& dataFolder)
    : m_userId(userId) {
    const QString account = QStringLiteral("history-") + QString::number(userId);
    if (const std::optional<QByteArray> stored = vault.read(account)) {
        m_key = *stored;
    } else {
        QByteArray key = crypto::randomBytes(keySize);
        // Stored before it is used: if write() throws, construction fails and no file is ever
        // sealed under a key that would be lost.
        vault.write(key, account);
        m_key = std::move(key);
    }
    // An empty path would make QDir resolve against the working directory and put the history
    // there.
    if (dataFolder.isEmpty())
        throw PlatformError(QStringLiteral("The application data folder is not available."));
    m_directory =
        QDir(dataFolder)
            .absoluteFilePath(QStringLiteral("NerioMessenger/") + QString::number(userId));
    makeFolder(m_directory);
}

QString HistoryStore::extension() {
    return QStringLiteral("encrypted");
}

QString HistoryStore::fileName(qint64 conversation) {
    return QString::number(conversation) + QLatin1Char('.') + extension();
}

QString HistoryStore::draftFileName(qint64 conversation) {
    return QStringLiteral("draft-") + fileName(conversation);
}

QJsonObject HistoryStore::load(qint64 conversation) const {
    return loadFile(fileName(conversation));
}

void HistoryStore::save(const QJsonObject& document, qint64 conversation) const {
    saveFile(document, fileName(conversation));
}

QJsonObject HistoryStore::loadDraft(qint64 conversation) const {
    return loadFile(draftFileName(conversation));
}

void HistoryStore::saveDraft(const QJsonObject& document, qint64 conversation) const {
    saveFile(document, draftFileName(conversation));
}

QString HistoryStore::queueIndexFileName() {
    return QStringLiteral("outbox-index.") + extension();
}

QJsonObject HistoryStore::loadQueueIndex() const {
    return loadFile(queueIndexFileName());
}

void HistoryStore::saveQueueIndex(const QJsonObject& index) const {
    saveFile(index, queueIndexFileName());
}

QByteArray HistoryStore::loadText(qint64 conversation) const {
    return unsealFile(fileName(conversation)).value_or(QByteArray());
}

std::optional<QByteArray> HistoryStore::unsealFile(const QString& name) const {
    QFile file(QDir(m_directory).filePath(name));
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        throw PlatformError(file.errorString());
    const QByteArray sealed = file.readAll();
    // readAll() returns whatever it got even after a failure, so without this check a partly read
    // file would look like a damaged one.
    if (file.error() != QFileDevice::NoError)
        throw PlatformError(file.errorString());
    return crypto::open(m_key, sealed);
}

QJsonObject HistoryStore::loadFile(const QString& name) const {
    const std::optional<QByteArray> json = unsealFile(name);
    if (!json)
        return {};
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(*json, &error);
    if (error.error != QJsonParseError::NoError)
        throw PlatformError(error.errorString());
    // Valid JSON with another top level, such as an array, counts as an empty document and not as
    // an error.
    return document.isObject() ? document.object() : QJsonObject();
}

void HistoryStore::saveFile(const QJsonObject& document, const QString& name) const {
    const QByteArray sealed =
        crypto::seal(m_key, QJsonDocument(document).toJson(QJsonDocument::Compact));

    // QSaveFile writes to a temporary file that replaces the target only in commit(). A throw
    // before that destroys the object, which drops the temporary file and leaves the old one
    // whole.
    QSaveFile file(QDir(m_directory).filePath(name));
    if (!file.open(QIODevice::WriteOnly))
        throw PlatformError(file.errorString());
    // The temporary file is owner-only before it holds a byte, and the rename keeps that.
    if (!file.setPermissions(ownerOnly))
        throw PlatformError(file.errorString());
    if (file.write(sealed) != sealed.size())
        throw PlatformError(file.errorString());
    if (!file.commit())
        throw PlatformError(file.errorString());
}

} // namespace nerio
