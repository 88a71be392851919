#pragma once

#include <QByteArray>
#include <QFile>
#include <QJsonObject>
#include <QSqlQuery>
#include <QString>

#include <memory>

namespace nerio::devserver {

// The stored bytes of uploaded files and avatars, under the data folder. Stored names are
// random; nothing a client sends becomes part of a path.
class FileStorage {
public:
    enum class Kind { File, Avatar };

    explicit FileStorage(const QString& dataFolder);

    // Writes the bytes atomically and returns the new stored name.
    QString store(Kind kind, const QByteArray& bytes, const QString& extension = {});
    // The stored file, open for reading; null when the name is not one of ours or the file
    // is gone.
    std::unique_ptr<QFile> open(Kind kind, const QString& name) const;
    void remove(Kind kind, const QString& name);

    // The file columns that row() reads, for "SELECT <columns> FROM files f ...".
    static QString columns();
    // A file row (FileRow): id, conversation_id, original_name, mime_type, size, created_at,
    // uploader_id.
    static QJsonObject row(const QSqlQuery& query, int first = 0);

private:
    QString path(Kind kind, const QString& name) const;
    static bool isStoredName(const QString& name);

    QString m_files;
    QString m_avatars;
};

} // namespace nerio::devserver
