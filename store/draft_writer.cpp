/*
 * Queues drafts for a background thread and keeps the newest version of each one readable until it
 * is written. save() puts a version into a map keyed by file and starts drain() when none is under
 * way; drain() moves one version at a time from `waiting` to `inFlight`, writes it and takes it
 * out again. `writing` lets one file write happen at a time, while `mutex` guards the maps and is
 * not held during a write. Where both are needed, `writing` is locked first; the reverse order
 * could deadlock.
 */
#include "draft_writer.h"

#include <QDir>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QThreadPool>

#include <optional>

namespace nerio {

namespace {

// The path includes the history's directory, so one conversation number under two directories
// gives two separate entries.
QString keyOf(const HistoryStore& history, qint64 conversation) {
    return QDir(history.directory()).filePath(HistoryStore::draftFileName(conversation));
}

} // namespace

struct DraftWriter::Shared {
    struct Version {
        HistoryStore history;
        qint64 conversation = 0;
        QJsonObject document;
    };

    // Held by the writer from taking a version until it is written, and by a save now.
    QMutex writing;
    // Guards what follows: the versions waiting and the one being written, by file.
    QMutex mutex;
    QHash<QString, Version> waiting;
    QHash<QString, QJsonObject> inFlight;
    bool draining = false;
    std::function<void(std::exception_ptr)> announceFailure;
};

DraftWriter::DraftWriter(FailureHandler onFailure)
    : DraftWriter(std::move(onFailure), std::make_unique<QThreadPool>()) {
}

DraftWriter::DraftWriter(FailureHandler onFailure, std::unique_ptr<QThreadPool> writer)
    : m_shared(std::make_shared<Shared>())
    , m_writer(std::move(writer))
    , m_context(std::make_unique<QObject>()) {
    // Holds for a pool passed in as well: one thread writes the versions in the order the drain
    // takes them.
    m_writer->setMaxThreadCount(1);
    // The writer calls this until the destructor has waited for it, while the context lives.
    QObject* context = m_context.get();
    m_shared->announceFailure = [context,
                                 onFailure = std::move(onFailure)](std::exception_ptr failure) {
        if (!onFailure)
            return;
        // Queued, so the handler runs on the thread the context belongs to; calls still queued
        // when the context is destroyed are dropped.
        QMetaObject::invokeMethod(
            context, [onFailure, failure] { onFailure(failure); }, Qt::QueuedConnection);
    };
}

DraftWriter::~DraftWriter() {
    // Must finish before the members go, since announceFailure reaches m_context through a plain
    // pointer.
    m_writer->waitForDone();
}

void DraftWriter::save(const HistoryStore& history, QJsonObject document, qint64 conversation) {
    bool start = false;
    {
        const QMutexLocker lock(&m_shared->mutex);
        m_shared->waiting.insert(keyOf(history, conversation),
                                 Shared::Version{history, conversation, std::move(document)});
        // The old value tells whether a drain is already under way: of three saves in a burst, the
        // first finds false and starts one, and the others leave their versions to it.
        start = !std::exchange(m_shared->draining, true);
    }
    if (start)
        m_writer->start([shared = m_shared] { drain(shared); });
}

void DraftWriter::saveNow(const HistoryStore& history, const QJsonObject& document,
                          qint64 conversation) {
    // Locked first, so an older version already in flight lands before this one and cannot
    // overwrite it afterwards.
    const QMutexLocker writing(&m_shared->writing);
    {
        const QMutexLocker lock(&m_shared->mutex);
        // Left in place, the waiting version would be written later, over the one saved here.
        m_shared->waiting.remove(keyOf(history, conversation));
    }
    history.saveDraft(document, conversation);
}

QJsonObject DraftWriter::load(const HistoryStore& history, qint64 conversation) const {
    const QString key = keyOf(history, conversation);
    {
        const QMutexLocker lock(&m_shared->mutex);
        // Asked before `inFlight`, because one file can be in both maps and the waiting version is
        // then the newer.
        if (const auto waiting = m_shared->waiting.constFind(key);
            waiting != m_shared->waiting.constEnd())
            return waiting->document;
        if (const auto writing = m_shared->inFlight.constFind(key);
            writing != m_shared->inFlight.constEnd())
            return *writing;
    }
    return history.loadDraft(conversation);
}

void DraftWriter::flush() {
    m_writer->waitForDone();
}

void DraftWriter::drain(const std::shared_ptr<Shared>& shared) {
    for (;;) {
        // Locked before a version is picked: until then saveNow() can still remove it from
        // `waiting`, and afterwards saveNow() has to wait for its write.
        const QMutexLocker writing(&shared->writing);
        QString key;
        std::optional<Shared::Version> version;
        {
            const QMutexLocker lock(&shared->mutex);
            if (shared->waiting.isEmpty()) {
                // Cleared under the same lock that saw the map empty, so a save is either found by
                // this drain or starts another.
                shared->draining = false;
                return;
            }
            const auto next = shared->waiting.begin();
            key = next.key();
            version.emplace(std::move(next.value()));
            shared->waiting.erase(next);
            // Done in the same locked step that empties its place in `waiting`, so load() never
            // misses the version between the two maps.
            shared->inFlight.insert(key, version->document);
        }
        std::exception_ptr failure;
        // Caught here so that one failed write does not keep the other versions from their turn.
        try {
            version->history.saveDraft(version->document, version->conversation);
        } catch (...) {
            failure = std::current_exception();
        }
        {
            const QMutexLocker lock(&shared->mutex);
            // Also after a failed write: load() then gives what the file holds, unless a newer
            // version is waiting.
            shared->inFlight.remove(key);
        }
        if (failure)
            shared->announceFailure(failure);
    }
}

} // namespace nerio
