#pragma once

#include "history_document.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QObject;
class QThreadPool;

namespace nerio {

class HistoryStore;

// The session's history documents in memory, and their saving off the GUI thread.
//
// A save takes the document as the file's contents at once: every read of that file gives it
// from then on, and a writer thread of the cache's own seals and writes it in the background.
// Writes of one file go out in the order they were saved, and a version that a newer one
// replaces before its turn is never written. When a write fails, its document is dropped, so
// the next read goes back to the file (which the atomic replace kept whole), and the failure
// goes to whoever awaited that write with saved(), else to the failure handler.
//
// A read of a file with no write pending skips unsealing and parsing it again while it is the
// one last read or written here: its device, inode, size and change times show that no other
// writer replaced it since (every save replaces the file). So a read gives what the file
// holds, whoever wrote it, or the newer version still on its way there.
//
// Holds decrypted documents (the last one read, and those waiting to be written): one per
// session, emptied with it. Use it from one thread (the GUI thread).
class HistoryDocumentCache {
public:
    // `onFailure` is called on the cache's thread, from its event loop, with each failed write
    // that nobody awaited.
    using FailureHandler = std::function<void(std::exception_ptr)>;
    explicit HistoryDocumentCache(FailureHandler onFailure = {});
    // Waits for the writes still pending (flush()); their failures are not reported.
    ~HistoryDocumentCache();

    HistoryDocumentCache(const HistoryDocumentCache&) = delete;
    HistoryDocumentCache& operator=(const HistoryDocumentCache&) = delete;

    // The history document of `conversation`: the one saved last while its write is pending,
    // else HistoryStore::load(conversation), which throws what it throws.
    HistoryDocument load(const HistoryStore& history, qint64 conversation);
    // The same document for a reader that passes through every conversation (the outgoing
    // queue, the media key index): it is not kept, so the one kept stays.
    HistoryDocument peek(const HistoryStore& history, qint64 conversation);
    // Makes `document` the contents of `conversation`'s history file and starts writing it.
    // Never throws a write failure: see saved().
    void save(const HistoryStore& history, HistoryDocument document, qint64 conversation);
    // Finishes once the version of `conversation`'s file saved last is on disk (at once when
    // nothing is pending), or fails with the failure of its write, which then goes to no
    // failure handler: the caller that awaits it is told instead.
    QFuture<void> saved(const HistoryStore& history, qint64 conversation);
    // Blocks until every write saved so far is on disk or has failed. For readers that go to
    // the files themselves (the whole folder, on another thread).
    void flush();

    // The conversations of `history` with a history file: those in the folder, in its order,
    // then those whose first version is still on its way to disk.
    QList<qint64> conversations(const HistoryStore& history);
    // The conversations of `history` whose newest version is still on its way to disk: what a
    // reader of the files would miss.
    QList<qint64> pendingConversations(const HistoryStore& history);

    // Names the contents of the document last returned by load() or written by save(): equal
    // numbers mean equal documents. Never reused.
    quint64 version() const noexcept { return m_version; }

    // A mark for savedSince(): the saves made so far.
    quint64 saves() const noexcept { return m_versions; }
    // The conversations of `history` saved after `mark` (taken from saves()), whether or not
    // their writes have ended: what a reader of the files that began at the mark may have
    // read before the change.
    QList<qint64> savedSince(const HistoryStore& history, quint64 mark) const;

    // Waits for the pending writes, then forgets every document.
    void clear();

    // Where a history file stands on disk: any writer's replacing it changes this.
    struct Stamp {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 modified = 0; // nanoseconds
        qint64 changed = 0;  // nanoseconds
        friend bool operator==(const Stamp&, const Stamp&) = default;
    };
    // Nothing when there is no such file.
    static std::optional<Stamp> stampOf(const HistoryStore& history, qint64 conversation);

    // Takes `document`, read elsewhere from `conversation`'s file while it stood at `stamp`, as
    // if load() had read it, unless the file moved on or a newer version is pending. Gives the
    // number load() will then give for it.
    std::optional<quint64> adopt(const HistoryStore& history, qint64 conversation,
                                 HistoryDocument document, const Stamp& stamp);

private:
    struct Write;
    struct Queue;
    struct Entry {
        QString directory;
        qint64 conversation = 0;
        std::shared_ptr<const HistoryDocument> document;
        quint64 version = 0;
        std::optional<Stamp> stamp;   // on disk as read or written, while nothing is pending
        std::shared_ptr<Write> write; // the write of this version, while it is pending
    };

    static QString pathOf(const HistoryStore& history, qint64 conversation);
    static std::optional<Stamp> stampOf(const QString& path);
    static void drain(const std::shared_ptr<Queue>& queue);

    // The entry of `path` while it holds what the file holds (or will hold), else nothing.
    const Entry* current(const QString& path) const;

    // Takes in the writes that ended: their files' entries, and the failures to report.
    void collect();
    void report();
    // Forgets the documents of other files that are not waiting to be written.
    void keepOnly(const QString& path);

    struct Saved {
        QString directory;
        qint64 conversation = 0;
        quint64 version = 0;
    };

    QHash<QString, Entry> m_entries;
    QHash<QString, Saved> m_lastSaves; // by path: the version each file was last saved as
    quint64 m_version = 0;  // of the document last read or written
    quint64 m_versions = 0; // the last number given out
    FailureHandler m_onFailure;
    QList<std::exception_ptr> m_unreported;
    std::shared_ptr<Queue> m_queue;
    std::unique_ptr<QThreadPool> m_writer;
    std::unique_ptr<QObject> m_context; // receives the writer's news on this thread
};

} // namespace nerio
