#pragma once

#include "confusable_names.h"
#include "history_store.h"

#include <QByteArray>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QString>

#include <stop_token>

namespace nerio {

// One stored message that matches a history search.
class HistorySearchHit {
public:
    HistorySearchHit(qint64 conversation, qint64 message, QString title, QString sender,
                     QString date, QString preview);

    qint64 conversation() const noexcept { return m_conversation; }
    qint64 message() const noexcept { return m_message; }
    // The conversation's title, or "#" and the conversation id.
    const QString& title() const noexcept { return m_title; }
    // The sender's name, told apart by username where it is shared (HistorySearch::scan()),
    // or "#" and the sender id.
    const QString& sender() const noexcept { return m_sender; }
    // The message's "created_at" text as stored.
    const QString& date() const noexcept { return m_date; }
    // At most 500 characters of the matched text, or of the attachment names.
    const QString& preview() const noexcept { return m_preview; }
    // The conversation and message ids in decimal joined by "-"; unique within one result.
    QString id() const;

    friend bool operator==(const HistorySearchHit&, const HistorySearchHit&) = default;

private:
    qint64 m_conversation;
    qint64 m_message;
    QString m_title;
    QString m_sender;
    QString m_date;
    QString m_preview;
};

// The answer of one history search.
struct HistorySearchResults {
    HistorySearchResults() = default;
    explicit HistorySearchResults(QList<HistorySearchHit> hits, bool incomplete = false,
                                  bool limited = false)
        : hits(std::move(hits))
        , incomplete(incomplete)
        , limited(limited) {}

    // Highest message id first; at most maxHits.
    QList<HistorySearchHit> hits;
    // Some history file or stored message could not be read or decrypted.
    bool incomplete = false;
    // More than maxHits messages matched; the ones with the highest ids were kept.
    bool limited = false;

    friend bool operator==(const HistorySearchResults&, const HistorySearchResults&) = default;
};

// Full-text search of the encrypted local history without the server: opens every stored
// conversation of the account, decrypts every message with the device's identity key and
// matches the query against its text and attachment names.
class HistorySearch {
public:
    HistorySearch() = delete;

    // What the conversation list shows: each conversation's name by its id, and the names that
    // read alike with another conversation's, which tell their people apart by username.
    struct Names {
        QHash<qint64, QString> titles;
        LookAlikeNames shared;
    };

    static constexpr qsizetype maxHits = 200;
    static constexpr qsizetype previewLength = 500;

    // Scans `history` on the calling thread. `privateKey` is the identity key's 32-byte raw
    // form, `names` those of the conversation list, `query` non-empty after trimming. A hit's
    // sender is named as distinguishedName() names a member whose name reads alike one that
    // the list shares or that of another member of the conversation.
    // Throws crypto::CryptoError for an invalid key, PlatformError when the folder cannot be
    // listed, and Cancelled once `stop` is requested (checked before each file and each
    // message). Files and messages that cannot be read are skipped and set `incomplete`, and
    // so is a message whose sender key no member list stored for the conversation registered
    // for its sender (SenderKeys, RememberedSenderKeys).
    static HistorySearchResults scan(const HistoryStore& history, const QByteArray& privateKey,
                                     const Names& names, const QString& query,
                                     std::stop_token stop = {});

    // A scan running on the global thread pool. Dropping the job cancels the scan: nobody
    // could take its result any more.
    class Job {
    public:
        Job(Job&&) noexcept = default;
        Job& operator=(Job&& other) noexcept {
            cancel();
            m_future = std::move(other.m_future);
            m_stop = std::move(other.m_stop);
            return *this;
        }
        ~Job() { cancel(); }

        // Ends with the results or with the error the scan throws (Cancelled after cancel()).
        // The GUI thread awaits it without blocking: `co_await job.future()` (QCoro).
        QFuture<HistorySearchResults> future() const { return m_future; }
        // Asks the scan to stop at its next check; safe from any thread, repeatable.
        void cancel() noexcept { m_stop.request_stop(); }

    private:
        friend class HistorySearch;
        Job(QFuture<HistorySearchResults> future, std::stop_source stop)
            : m_future(std::move(future))
            , m_stop(std::move(stop)) {}

        QFuture<HistorySearchResults> m_future;
        std::stop_source m_stop;
    };

    // Starts scan() with copies of its arguments on QThreadPool::globalInstance().
    static Job start(HistoryStore history, QByteArray privateKey, Names names, QString query);
};

} // namespace nerio
