/*
 * Sends queued messages again, and lists, retries and clears the entries of the queue kept in the
 * conversation histories. Both a replay run and the listing start from scanOutbox, which joins a
 * worker's reading of the files with the cache's newer documents. A run then sends the pending
 * entries one at a time and stores each confirmation or refusal before going on. Since every wait
 * lets other code change the queue, entries are looked up again by key and client id before they
 * are written. m_replayingOutbox admits one run at a time, and m_replayRun lets a retry wait for
 * it.
 */
#include "store.h"

#include "history_document.h"
#include "outbox.h"
#include "outbox_scan.h"
#include "store_history_cache.h"

#include "platform/clock.h"
#include "services/api.h"
#include "services/endpoints.h"
#include "services/errors.h"
#include "services/history_store.h"
#include "services/tasks.h"

#include <QCoroFuture>
#include <QPointer>
#include <QPromise>
#include <QScopeGuard>
#include <QSet>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace nerio {

namespace {

// Runs stop after this many stored outcomes; the rest waits for the next run.
constexpr int attemptsPerRun = 50;
constexpr qint64 secondsBetweenRuns = 60;

// Adds the entries of `deviceId` in the documents of `pending` (those still on their way to
// disk, which the scan of the files left out), as the cache holds them.
void addPending(QueueScan& scan, HistoryDocumentCache& cache, const HistoryStore& history,
                const QList<qint64>& pending, const QString& deviceId) {
    for (const qint64 conversation : pending) {
        Outbox outbox;
        try {
            outbox = cache.peek(history, conversation).outbox();
        } catch (const std::exception&) {
            // An unreadable document is noted with its failure and the loop goes on, so the other
            // conversations still yield their entries.
            scan.unreadable.append({conversation, std::current_exception()});
            continue;
        }
        for (const QString& key : outbox.deviceKeys(deviceId))
            scan.entries.append({conversation, key, *outbox.entry(key)});
    }
}

QCoro::Task<QueueScan> awaitScan(QFuture<QueueScan> future) {
    co_return co_await future;
}

} // namespace

QCoro::Task<> Store::replayOutbox() {
    if (!m_history || !m_user || m_api->token().isEmpty() || m_api->deviceID().isEmpty() ||
        m_replayingOutbox)
        co_return;
    const QDateTime now = m_deps.clock.now();
    if (m_nextOutboxReplay.isValid() && now < m_nextOutboxReplay)
        co_return;

    m_replayingOutbox = true;
    // Shared with the guard below, so the promise can be finished even when the store is gone
    // before the run ends.
    const auto ended = std::make_shared<QPromise<void>>();
    ended->start();
    m_replayRun = ended->future();
    const QPointer<Store> self(this);
    // Runs on every way out, exceptions included. The flag is cleared before the promise finishes,
    // so that whoever waits in replayEnded finds it already down.
    const auto running = qScopeGuard([this, self, ended] {
        if (self)
            m_replayingOutbox = false;
        ended->finish();
    });
    // Set at the start, so a run that fails also counts: after one begun at 12:00:00, calls return
    // at once until 12:01:00.
    m_nextOutboxReplay = now.addSecs(secondsBetweenRuns);
    if (m_replayDeferralsEpoch != m_generation) {
        m_replayDeferrals = ReplayDeferrals();
        m_unreadableHistories.clear();
        m_replayDeferralsEpoch = m_generation;
    }
    const QUuid epoch = m_generation;
    const QString deviceId = m_api->deviceID();
    int attempts = 0;

    std::optional<QueueScan> found = co_await guarded(this, scanOutbox(deviceId));
    if (!found || m_generation != epoch)
        co_return;
    for (const auto& [conversation, failure] : std::as_const(found->unreadable)) {
        // An unreadable history is reported once per session, not again with each run; the set is
        // cleared above when the generation changes.
        if (!m_unreadableHistories.contains(conversation)) {
            m_unreadableHistories.insert(conversation);
            report(failure);
        }
    }
    const QList<ReplayDeferrals::Candidate> candidates =
        m_replayDeferrals.order(std::move(found->entries));
    for (const ReplayDeferrals::Candidate& candidate : candidates) {
        if (m_generation != epoch || attempts >= attemptsPerRun)
            co_return;
        // Confirmed and refused entries stay in the queue but are not sent again by a run; a
        // refused one first has to go through retryOutgoingQueue.
        if (candidate.entry.state() != OutboxEntry::State::Pending)
            continue;
        const qint64 conversation = candidate.conversation;
        const QString key = candidate.key;
        const QJsonObject body = candidate.entry.body();
        const QString clientId = candidate.entry.clientId();

        // What a send or a retry stored for it is on disk before it goes out.
        co_await guarded(this, historySaved(conversation));
        if (m_generation != epoch)
            co_return;

        std::optional<Row> reply;
        std::exception_ptr failure;
        try {
            reply = co_await guarded(this, call(endpoints::messagesResend(body)));
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            std::rethrow_exception(failure);

        if (failure) {
            // Stays 0 when the failure is not an APIError and so carries no status.
            qint64 status = 0;
            try {
                std::rethrow_exception(failure);
            } catch (const APIError& refusal) {
                status = refusal.status();
            } catch (...) {
            }
            if (!isRefusal(status)) {
                // Anything else ends the run; this entry waits behind the others next time.
                if (m_generation == epoch)
                    m_replayDeferrals.defer(key);
                std::rethrow_exception(failure);
            }
            if (m_generation != epoch)
                co_return;
            try {
                std::rethrow_exception(failure);
            } catch (const APIError& refusal) {
                setError(refusal.detail());
            }
            updateHistory(conversation, [&](HistoryDocument& document) {
                Outbox outbox = document.outbox();
                const std::optional<OutboxEntry> current = outbox.entry(key);
                // The entry may have changed while the request was out. A refusal must not
                // overwrite a confirmation, nor touch an entry that now has another client id; in
                // those cases the document is left as it is.
                if (!current || current->state() == OutboxEntry::State::Confirmed ||
                    current->clientId() != clientId)
                    return false;
                outbox.insert(key, current->rejected(status));
                document.setOutbox(outbox);
                return true;
            });
            m_replayDeferrals.forget(key);
            ++attempts;
            co_await guarded(this, historySaved(conversation));
            continue;
        }

        if (m_generation != epoch)
            co_return;
        const qint64 messageId = reply->integer(u"message_id");
        // Without a positive message id there is no proof of delivery. The entry keeps its state
        // and client id, is deferred, and the run ends with the error.
        if (messageId < 1) {
            m_replayDeferrals.defer(key);
            throw AppError(
                QStringLiteral("Queued send is unconfirmed; its original identifier is retained."));
        }
        bool confirmed = false;
        updateHistory(conversation, [&](HistoryDocument& document) {
            Outbox outbox = document.outbox();
            const std::optional<OutboxEntry> current = outbox.entry(key);
            // Unlike a refusal, a confirmation is written whatever state the entry is in, as long
            // as the client id still matches.
            if (!current || current->clientId() != clientId)
                return false;
            outbox.insert(key, current->confirmed(messageId));
            document.setOutbox(outbox);
            confirmed = true;
            return true;
        });
        m_replayDeferrals.forget(key);
        if (confirmed)
            ++attempts;
        co_await guarded(this, historySaved(conversation));
    }
}

QCoro::Task<> Store::replayEnded() {
    const QPointer<Store> self(this);
    // A new run may begin before this coroutine resumes, so the flag is tested again after each
    // wait. The future is copied first because a new run replaces m_replayRun.
    while (self && m_replayingOutbox) {
        const QFuture<void> run = m_replayRun;
        co_await run;
    }
}

QCoro::Task<std::optional<QueueScan>> Store::scanOutbox(QString deviceId) {
    const QUuid epoch = m_generation;
    // The files are read on a worker, and only those that hold a queue or changed since.
    const QList<qint64> pending = m_historyCache->pendingConversations(*m_history);
    // Taken before the worker starts, so that a save made during the scan is found by savedSince
    // afterwards.
    const quint64 mark = m_historyCache->saves();
    QFuture<QueueScan> scanned = QtConcurrent::run(
        m_workers.get(),
        [history = *m_history, deviceId, skipped = QSet<qint64>(pending.begin(), pending.end())] {
            return scanQueues(history, deviceId, skipped);
        });
    QueueScan found = co_await guarded(this, awaitScan(std::move(scanned)));
    // No value means the session changed, which differs from an empty queue: replayOutbox stops,
    // and outgoingQueue returns an empty list.
    if (m_generation != epoch || !m_history)
        co_return std::nullopt;

    // A document written while the files were read may have been read as it stood before.
    QList<qint64> fromCache = pending;
    for (const qint64 conversation : m_historyCache->savedSince(*m_history, mark)) {
        if (!fromCache.contains(conversation))
            fromCache.append(conversation);
    }
    const auto written = [&fromCache](qint64 conversation) {
        return fromCache.contains(conversation);
    };
    // With 3 pending and 9 saved during the scan, fromCache is 3 and 9. What the worker found for
    // 9 is removed here and addPending reads both from the cache; otherwise the entries of 9 could
    // appear twice or out of date.
    found.entries.removeIf([&written](const ReplayDeferrals::Candidate& entry) {
        return written(entry.conversation);
    });
    found.unreadable.removeIf([&written](const std::pair<qint64, std::exception_ptr>& file) {
        return written(file.first);
    });
    addPending(found, *m_historyCache, *m_history, fromCache, deviceId);
    co_return found;
}

QCoro::Task<QList<Row>> Store::outgoingQueue() {
    if (!m_history || !m_user)
        co_return {};
    // Each row carries the account and device it was listed for, which forgetOutgoingConfirmation
    // compares with the current ones before it removes anything.
    const qint64 account = m_user->id();
    const QString deviceId = m_api->deviceID();
    const std::optional<QueueScan> found = co_await guarded(this, scanOutbox(deviceId));
    QList<Row> rows;
    if (!found)
        co_return rows;
    for (const ReplayDeferrals::Candidate& entry : std::as_const(found->entries))
        rows.append(
            QueueRow::of(account, deviceId, entry.conversation, entry.key, entry.entry).toRow());
    co_return rows;
}

QCoro::Task<> Store::forgetOutgoingConfirmation(Row queueRow) {
    const QueueRow row = QueueRow::fromRow(queueRow);
    if (!m_history || m_sending || m_replayingOutbox || !m_user || m_user->id() != row.account ||
        row.device != m_api->deviceID())
        throw AppError(
            QStringLiteral("Queue is busy or the session changed. Refresh and try again."));
    bool removed = false;
    updateHistory(row.conversation, [&](HistoryDocument& document) {
        Outbox outbox = document.outbox();
        const std::optional<OutboxEntry> entry = outbox.entry(row.key);
        if (!entry)
            return false; // already gone
        // Only an entry confirmed under the same message id and client id as the listed row may
        // go. An unconfirmed row, with a message id below 1, is turned down, and the throw comes
        // before the document is changed.
        if (row.messageId < 1 || entry->confirmedMessageId() != row.messageId ||
            entry->clientId() != row.clientId)
            throw AppError(QStringLiteral("Queue changed. Refresh it first."));
        outbox.remove(row.key);
        document.setOutbox(outbox);
        removed = true;
        return true;
    });
    // The caller hears whether it reached the disk.
    if (removed)
        co_await guarded(this, historySaved(row.conversation));
}

QCoro::Task<> Store::retryOutgoingQueue() {
    const QString busy = QStringLiteral("Queue is busy. Refresh and try again.");
    if (m_retryingOutbox || m_sending)
        throw AppError(busy);
    if (!m_history)
        co_return;
    m_retryingOutbox = true;
    const QPointer<Store> self(this);
    const auto retrying = qScopeGuard([this, self] {
        if (self)
            m_retryingOutbox = false;
    });
    const QList<Row> queue = co_await guarded(this, outgoingQueue());
    // Tested again because a send may have started while the queue was being read.
    if (m_sending)
        throw AppError(busy);
    for (const Row& listed : queue) {
        const QueueRow row = QueueRow::fromRow(listed);
        // Rows without an error status have no refusal to clear and are left alone.
        if (row.errorStatus < 1)
            continue;
        updateHistory(row.conversation, [&](HistoryDocument& document) {
            Outbox outbox = document.outbox();
            const std::optional<OutboxEntry> entry = outbox.entry(row.key);
            if (!entry)
                return false;
            outbox.insert(row.key, entry->retried());
            document.setOutbox(outbox);
            return true;
        });
    }
    // A run the poll started (before the retry or while the queue was read) goes on: the
    // retry's own run goes after it.
    co_await guarded(this, replayEnded());
    // An invalid time lifts the wait between runs. This has to follow replayEnded: a run that
    // started in the meantime would have set the time again, and replayOutbox returns at once
    // while another run is active.
    m_nextOutboxReplay = QDateTime();
    co_await guarded(this, replayOutbox());
}

} // namespace nerio
