/*
 * Keeps uploaded bytes as files in two folders, one per Kind, and turns database rows about them
 * into JSON. store() makes up a name and returns it; the caller has to keep that name, since
 * open() and remove() find the bytes by it alone. Both check its shape first, because path() joins
 * whatever it is given.
 */
#include "server/file_storage.h"

#include "server/server_context.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUuid>

#include <stdexcept>

namespace nerio::devserver {

FileStorage::FileStorage(const QString& dataFolder)
    : m_files(dataFolder + QStringLiteral("/files"))
    , m_avatars(dataFolder + QStringLiteral("/avatars")) {
    if (!QDir().mkpath(m_files) || !QDir().mkpath(m_avatars))
        throw std::runtime_error("Cannot create the storage folders");
}

QString FileStorage::store(Kind kind, const QByteArray& bytes, const QString& extension) {
    QString name = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The extension comes without its dot and must be two to four lower-case letters: "jpg" can be
    // opened again, while a name ending in "JPG" would be stored and then refused by
    // isStoredName().
    if (!extension.isEmpty())
        name += QLatin1Char('.') + extension;
    QSaveFile file(path(kind, name));
    // The bytes go to a temporary file that commit() renames, so a failure here leaves no partial
    // file under the name.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw std::runtime_error("Cannot store the file");
    return name;
}

std::unique_ptr<QFile> FileStorage::open(Kind kind, const QString& name) const {
    if (!isStoredName(name))
        return nullptr;
    auto file = std::make_unique<QFile>(path(kind, name));
    if (!file->open(QIODevice::ReadOnly))
        return nullptr;
    return file;
}

void FileStorage::remove(Kind kind, const QString& name) {
    if (isStoredName(name))
        QFile::remove(path(kind, name));
}

bool FileStorage::isStoredName(const QString& name) {
    static const QRegularExpression pattern(QStringLiteral(
        "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}(\\.[a-z]{2,4})?$"));
    return pattern.match(name).hasMatch();
}

QString FileStorage::path(Kind kind, const QString& name) const {
    return (kind == Kind::File ? m_files : m_avatars) + QLatin1Char('/') + name;
}

QString FileStorage::columns() {
    // row() reads these by position, so this order and its offsets must change together.
    return QStringLiteral(
        "f.id, f.conversation_id, f.original_name, f.mime_type, f.size, f.created_at, "
        "f.uploader_id, f.voice");
}

// `first` is the index of f.id in the query: with two columns selected ahead of it, pass 2 and
// voice is read from 9.
QJsonObject FileStorage::row(const QSqlQuery& query, int first) {
    return {
        {QStringLiteral("id"), query.value(first).toLongLong()},
        {QStringLiteral("conversation_id"), query.value(first + 1).toLongLong()},
        {QStringLiteral("original_name"), query.value(first + 2).toString()},
        {QStringLiteral("mime_type"), query.value(first + 3).toString()},
        {QStringLiteral("size"), query.value(first + 4).toLongLong()},
        {QStringLiteral("created_at"), dateText(query.value(first + 5).toLongLong())},
        {QStringLiteral("uploader_id"), query.value(first + 6).toLongLong()},
        {QStringLiteral("voice"), query.value(first + 7).toBool()},
    };
}

} // namespace nerio::devserver
