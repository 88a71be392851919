#pragma once

#include "services/history_store.h"

#include <QJsonObject>

#include <exception>
#include <functional>
#include <memory>

class QObject;
class QThreadPool;

namespace nerio {

// The drafts of the session's conversations on their way to disk, written off the GUI thread.
//
// A save in the background takes the draft at once: every load gives it from then on, and a
// writer thread seals and writes it. A version that a newer one replaces before its turn is
// never written, so a burst of keystrokes costs one write, and the file ends as the newest
// version leaves it. A save now waits for a write in flight, drops the version waiting and
// writes its own on the calling thread, throwing what the write throws. A failed background
// write leaves the file as it was (the replace is atomic) and goes to the failure handler.
//
// Use it from one thread (the GUI thread).
class DraftWriter {
public:
    // `onFailure` is called on the writer's owner thread, from its event loop.
    using FailureHandler = std::function<void(std::exception_ptr)>;
    explicit DraftWriter(FailureHandler onFailure = {});
    // The background writes run on `writer`, one at a time, rather than on a pool of the
    // writer's own: while its thread is busy, they wait.
    DraftWriter(FailureHandler onFailure, std::unique_ptr<QThreadPool> writer);
    // Waits for the writes still pending; their failures are not reported.
    ~DraftWriter();

    DraftWriter(const DraftWriter&) = delete;
    DraftWriter& operator=(const DraftWriter&) = delete;

    void save(const HistoryStore& history, QJsonObject document, qint64 conversation);
    void saveNow(const HistoryStore& history, const QJsonObject& document, qint64 conversation);

    // The newest version of `conversation`'s draft: the one waiting or being written, else
    // HistoryStore::loadDraft(conversation), which throws what it throws.
    QJsonObject load(const HistoryStore& history, qint64 conversation) const;

    // Blocks until every version saved so far is on disk or has failed.
    void flush();

private:
    struct Shared;
    static void drain(const std::shared_ptr<Shared>& shared);

    std::shared_ptr<Shared> m_shared;
    std::unique_ptr<QThreadPool> m_writer;
    std::unique_ptr<QObject> m_context; // receives the writer's failures on this thread
};

} // namespace nerio
