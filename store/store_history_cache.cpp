/*
 * Serves history documents from memory and writes saved ones in the background. save() puts the
 * document into its entry at once and queues a Write; drain() stores it on the pool's single
 * thread and moves it to the ended list; collect(), on the cache's own thread, then settles the
 * entry or drops it. Entries are touched on the cache's thread alone, while the queue is shared
 * under its mutex. An entry therefore is either pending, and newer than the file, or carries the
 * stamp that shows whether the file is still the same.
 */
#include "store_history_cache.h"

#include "outbox.h"

#include "services/history_store.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QPromise>
#include <QSet>
#include <QThreadPool>

#include <deque>
#include <utility>

#include <sys/stat.h>

namespace nerio {

// One version of one file on its way to disk.
struct HistoryDocumentCache::Write {
    Write(QString path, HistoryStore history, qint64 conversation)
        : path(std::move(path))
        , history(std::move(history))
        , conversation(conversation) {
        // Started at creation, so the future already counts as running while the write waits for
        // its turn.
        promise.start();
        future = promise.future();
    }

    const QString path;
    const HistoryStore history;
    const qint64 conversation;
    // Replaced by newer versions until the writer takes it (under the queue's mutex).
    std::shared_ptr<const HistoryDocument> document;
    bool started = false; // under the queue's mutex
    QPromise<void> promise;
    QFuture<void> future;
    // The outcome, set by the writer before it hands the write back.
    std::exception_ptr failure;
    std::optional<Stamp> stamp;
    // Someone awaits `future` and takes the failure (the cache's thread only).
    bool claimed = false;
};

// What the cache's thread and the writer share.
struct HistoryDocumentCache::Queue {
    QMutex mutex;
    std::deque<std::shared_ptr<Write>> waiting;
    QList<std::shared_ptr<Write>> ended;
    // Set by save() when it starts a drain and cleared by drain() when it finds nothing waiting,
    // both under the mutex. A queued write is thus either met by the running loop or starts a new
    // one.
    bool draining = false;
    std::function<void()> announceEnd; // posts the news to the cache's thread
};

HistoryDocumentCache::HistoryDocumentCache(FailureHandler onFailure)
    : m_onFailure(std::move(onFailure))
    , m_queue(std::make_shared<Queue>())
    , m_writer(std::make_unique<QThreadPool>())
    , m_context(std::make_unique<QObject>()) {
    // A single thread keeps the writes in queue order and two versions of a file from overlapping.
    m_writer->setMaxThreadCount(1);
    // The writer calls this until the destructor has waited for it, while the context lives.
    QObject* context = m_context.get();
    // The queued call runs on the context's thread. Calls not yet delivered when the context is
    // destroyed are discarded, so none of them reaches a cache that is gone.
    m_queue->announceEnd = [context, this] {
        QMetaObject::invokeMethod(
            context,
            [this] {
                collect();
                report();
            },
            Qt::QueuedConnection);
    };
}

HistoryDocumentCache::~HistoryDocumentCache() {
    m_writer->waitForDone();
}

QString HistoryDocumentCache::pathOf(const HistoryStore& history, qint64 conversation) {
    return QDir(history.directory()).filePath(HistoryStore::fileName(conversation));
}

std::optional<HistoryDocumentCache::Stamp> HistoryDocumentCache::stampOf(const QString& path) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    // Seconds and nanoseconds become one number: 2 s and 5 ns give 2,000,000,005.
    const auto nanoseconds = [](const timespec& time) {
        return qint64(time.tv_sec) * 1'000'000'000 + qint64(time.tv_nsec);
    };
    return Stamp{quint64(status.st_dev), quint64(status.st_ino), qint64(status.st_size),
                 nanoseconds(status.st_mtim), nanoseconds(status.st_ctim)};
}

std::optional<HistoryDocumentCache::Stamp>
HistoryDocumentCache::stampOf(const HistoryStore& history, qint64 conversation) {
    return stampOf(pathOf(history, conversation));
}

std::optional<quint64> HistoryDocumentCache::adopt(const HistoryStore& history, qint64 conversation,
                                                   HistoryDocument document, const Stamp& stamp) {
    collect();
    const QString path = pathOf(history, conversation);
    keepOnly(path);
    const auto found = m_entries.constFind(path);
    // A pending write is newer than anything read from the file, and a different or missing stamp
    // means the file has moved on. In both cases the document offered is out of date.
    if ((found != m_entries.constEnd() && found->write) || stampOf(path) != stamp)
        return std::nullopt;
    if (found != m_entries.constEnd() && found->stamp == stamp)
        return found->version; // read here already
    // m_version stays as it is, since nothing has been loaded yet; load() sets it when it finds
    // this entry.
    const quint64 version = ++m_versions;
    m_entries.insert(path, Entry{history.directory(), conversation,
                                 std::make_shared<const HistoryDocument>(std::move(document)),
                                 version, stamp, nullptr});
    return version;
}

HistoryDocument HistoryDocumentCache::load(const HistoryStore& history, qint64 conversation) {
    collect();
    const QString path = pathOf(history, conversation);
    keepOnly(path);
    if (const Entry* entry = current(path)) {
        m_version = entry->version;
        return *entry->document;
    }
    m_entries.remove(path);
    // Equal stamps before and after the read show that it saw a single file. With no file there is
    // no stamp, so the result is returned but not kept, and the next load() reads again under a
    // new number.
    const std::optional<Stamp> before = stampOf(path);
    HistoryDocument document(history.load(conversation));
    m_version = ++m_versions;
    // Kept only when the file was not replaced while it was read.
    if (before && stampOf(path) == before)
        m_entries.insert(path, Entry{history.directory(), conversation,
                                     std::make_shared<const HistoryDocument>(document), m_version,
                                     before, nullptr});
    return document;
}

// Neither keepOnly() nor m_version is involved, so version() goes on naming the document of the
// last load() or save().
HistoryDocument HistoryDocumentCache::peek(const HistoryStore& history, qint64 conversation) {
    collect();
    if (const Entry* entry = current(pathOf(history, conversation)))
        return *entry->document;
    return HistoryDocument(history.load(conversation));
}

const HistoryDocumentCache::Entry* HistoryDocumentCache::current(const QString& path) const {
    const auto found = m_entries.constFind(path);
    if (found == m_entries.constEnd())
        return nullptr;
    // A pending entry is current without a look at the disk, because the file is still to catch up
    // with it. The pointer returned holds only until m_entries changes.
    if (found->write || (found->stamp && stampOf(path) == found->stamp))
        return &*found;
    return nullptr;
}

void HistoryDocumentCache::save(const HistoryStore& history, HistoryDocument document,
                                qint64 conversation) {
    collect();
    const QString path = pathOf(history, conversation);
    keepOnly(path);
    auto shared = std::make_shared<const HistoryDocument>(std::move(document));
    Entry& entry = m_entries[path];
    entry.directory = history.directory();
    entry.conversation = conversation;
    entry.document = shared;
    entry.version = m_version = ++m_versions;
    // The old stamp describes contents that are being replaced; collect() puts in the new one
    // after the write.
    entry.stamp.reset();
    m_lastSaves.insert(path, Saved{entry.directory, conversation, entry.version});

    bool start = false;
    {
        const QMutexLocker lock(&m_queue->mutex);
        // If version 1 is being written when 2 and 3 are saved, 2 gets a Write of its own and 3
        // takes its place there, so the disk sees 1, then 3. Whoever awaits the future obtained
        // for 2 hears when 3 is done.
        if (entry.write && !entry.write->started) {
            // The version waiting for its turn is never written now: this one goes instead.
            entry.write->document = std::move(shared);
        } else {
            entry.write = std::make_shared<Write>(path, history, conversation);
            entry.write->document = std::move(shared);
            m_queue->waiting.push_back(entry.write);
            start = !std::exchange(m_queue->draining, true);
        }
    }
    if (start)
        m_writer->start([queue = m_queue] { drain(queue); });
}

void HistoryDocumentCache::drain(const std::shared_ptr<Queue>& queue) {
    for (;;) {
        std::shared_ptr<Write> write;
        {
            const QMutexLocker lock(&queue->mutex);
            if (queue->waiting.empty()) {
                queue->draining = false;
                return;
            }
            write = std::move(queue->waiting.front());
            queue->waiting.pop_front();
            // From here on save() leaves this document alone and queues a new Write instead, which
            // lets the slow saving below run without the mutex.
            write->started = true;
        }
        std::exception_ptr failure;
        try {
            write->history.save(write->document->toJson(), write->conversation);
        } catch (...) {
            failure = std::current_exception();
        }
        {
            const QMutexLocker lock(&queue->mutex);
            write->failure = failure;
            // If the file cannot be examined the stamp stays empty, and collect() drops the entry
            // as it does after a failure.
            if (!failure)
                write->stamp = stampOf(write->path);
            queue->ended.append(write);
        }
        // The cache hears of the end before anyone awaiting the write does.
        queue->announceEnd();
        if (failure)
            write->promise.setException(failure);
        write->promise.finish();
    }
}

QFuture<void> HistoryDocumentCache::saved(const HistoryStore& history, qint64 conversation) {
    const auto found = m_entries.constFind(pathOf(history, conversation));
    if (found == m_entries.constEnd() || !found->write)
        return QtFuture::makeReadyFuture();
    // Claiming the write keeps collect() from listing its failure for the handler as well.
    found->write->claimed = true;
    return found->write->future;
}

// Failures that nobody claimed stay listed here; the call posted by the writer reports them once
// the event loop runs.
void HistoryDocumentCache::flush() {
    m_writer->waitForDone();
    collect();
}

void HistoryDocumentCache::collect() {
    QList<std::shared_ptr<Write>> ended;
    {
        // Swapped out under the mutex, so the entries are settled without holding up the writer.
        const QMutexLocker lock(&m_queue->mutex);
        ended.swap(m_queue->ended);
    }
    for (const std::shared_ptr<Write>& write : std::as_const(ended)) {
        const auto found = m_entries.find(write->path);
        // Only the newest version of a file settles its entry; a newer one is still pending.
        if (found != m_entries.end() && found->write == write) {
            if (write->failure || !write->stamp) {
                m_entries.erase(found); // the next read goes back to the file
            } else {
                found->write.reset();
                found->stamp = write->stamp;
            }
        }
        if (write->failure && !write->claimed)
            m_unreported.append(write->failure);
    }
}

void HistoryDocumentCache::report() {
    // The list is emptied before the handler runs, so each failure is delivered once even if the
    // handler calls back into the cache.
    const QList<std::exception_ptr> failures = std::exchange(m_unreported, {});
    if (!m_onFailure)
        return;
    for (const std::exception_ptr& failure : failures)
        m_onFailure(failure);
}

// Limits how many decrypted documents stay in memory. Pending ones must remain, since reads have
// to give them until the file holds them; callers run collect() first, so writes that have ended
// no longer count as pending.
void HistoryDocumentCache::keepOnly(const QString& path) {
    m_entries.removeIf([&path](const QHash<QString, Entry>::iterator& entry) {
        return !entry->write && entry.key() != path;
    });
}

QList<qint64> HistoryDocumentCache::conversations(const HistoryStore& history) {
    collect();
    QList<qint64> conversations;
    QSet<qint64> listed;
    const QStringList names =
        QDir(history.directory()).entryList(QDir::Files | QDir::Hidden, QDir::Unsorted);
    for (const QString& name : names) {
        if (const std::optional<qint64> conversation = historyFileConversation(name)) {
            conversations.append(*conversation);
            listed.insert(*conversation);
        }
    }
    // A pending conversation whose file already exists was listed from the folder, so only those
    // without one are added.
    for (const Entry& entry : std::as_const(m_entries)) {
        if (entry.write && entry.directory == history.directory() &&
            !listed.contains(entry.conversation))
            conversations.append(entry.conversation);
    }
    return conversations;
}

QList<qint64> HistoryDocumentCache::pendingConversations(const HistoryStore& history) {
    collect();
    QList<qint64> conversations;
    for (const Entry& entry : std::as_const(m_entries)) {
        if (entry.write && entry.directory == history.directory())
            conversations.append(entry.conversation);
    }
    return conversations;
}

QList<qint64> HistoryDocumentCache::savedSince(const HistoryStore& history, quint64 mark) const {
    QList<qint64> conversations;
    // With a mark of 7, a file last saved as version 8 is listed and one saved as 7 is not. Loads
    // draw from the same counter, which leaves gaps between saves but keeps their order.
    for (const Saved& saved : m_lastSaves) {
        if (saved.version > mark && saved.directory == history.directory())
            conversations.append(saved.conversation);
    }
    return conversations;
}

// The version counter is not reset, so numbers given out before stay unique afterwards.
void HistoryDocumentCache::clear() {
    flush();
    m_entries.clear();
    m_lastSaves.clear();
}

} // namespace nerio
