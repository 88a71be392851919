#pragma once

#include "history_document.h"

#include <QString>

#include <optional>

namespace nerio {

class HistoryStore;

// Reads and writes of history documents that skip unsealing and parsing the file again while
// it is the one last read or written here: its device, inode, size and change times show
// that no writer has replaced it since (every save replaces the file with a new one). A read
// therefore always gives what the file holds, whoever wrote it.
//
// Holds one decrypted document (the last one used): one per session, emptied with it.
class HistoryDocumentCache {
public:
    // HistoryStore::load(conversation) as a document; throws what it throws.
    HistoryDocument load(const HistoryStore& history, qint64 conversation);
    // HistoryStore::save of the document; throws what it throws.
    void save(const HistoryStore& history, const HistoryDocument& document, qint64 conversation);

    // Names the contents of the document last returned by load() or written by save(): equal
    // numbers mean equal documents. Never reused.
    quint64 version() const noexcept { return m_version; }

    void clear() { m_entry.reset(); }

private:
    struct Stamp {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 modified = 0; // nanoseconds
        qint64 changed = 0;  // nanoseconds
        friend bool operator==(const Stamp&, const Stamp&) = default;
    };
    struct Entry {
        QString path;
        Stamp stamp;
        HistoryDocument document;
        quint64 version = 0;
    };

    static QString pathOf(const HistoryStore& history, qint64 conversation);
    static std::optional<Stamp> stampOf(const QString& path);

    std::optional<Entry> m_entry;
    quint64 m_version = 0;
};

} // namespace nerio
