#include "store_history_cache.h"

#include "services/history_store.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace nerio {

QString HistoryDocumentCache::pathOf(const HistoryStore& history, qint64 conversation) {
    return QDir(history.directory()).filePath(HistoryStore::fileName(conversation));
}

std::optional<HistoryDocumentCache::Stamp> HistoryDocumentCache::stampOf(const QString& path) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    const auto nanoseconds = [](const timespec& time) {
        return qint64(time.tv_sec) * 1'000'000'000 + qint64(time.tv_nsec);
    };
    return Stamp{quint64(status.st_dev), quint64(status.st_ino), qint64(status.st_size),
                 nanoseconds(status.st_mtim), nanoseconds(status.st_ctim)};
}

HistoryDocument HistoryDocumentCache::load(const HistoryStore& history, qint64 conversation) {
    const QString path = pathOf(history, conversation);
    const std::optional<Stamp> before = stampOf(path);
    if (m_entry && before && m_entry->path == path && m_entry->stamp == *before) {
        m_version = m_entry->version;
        return m_entry->document;
    }
    m_entry.reset();
    HistoryDocument document(history.load(conversation));
    ++m_version;
    // Kept only when the file was not replaced while it was read.
    if (before && stampOf(path) == before)
        m_entry = Entry{path, *before, document, m_version};
    return document;
}

void HistoryDocumentCache::save(const HistoryStore& history, const HistoryDocument& document,
                                qint64 conversation) {
    m_entry.reset();
    history.save(document.toJson(), conversation);
    ++m_version;
    // The store's reads and writes run one after the other on its thread, so the file found
    // right after the save is the one just written.
    const QString path = pathOf(history, conversation);
    if (const std::optional<Stamp> stamp = stampOf(path))
        m_entry = Entry{path, *stamp, document, m_version};
}

} // namespace nerio
