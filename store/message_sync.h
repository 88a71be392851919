#pragma once

#include "history_document.h"
#include "services/endpoints.h"
#include "services/row.h"

#include <QList>

namespace nerio {

// One "messages_list" reply, read leniently.
struct MessagePage {
    QList<Row> messages;
    QList<qint64> deleted; // the ids of "deleted_messages"
    qint64 deletionCursor = 0;
    qint64 newestId = 0;
    bool hasMoreBefore = false; // true only for a JSON true
    bool hasMoreAfter = false;  // true only for a JSON true

    static MessagePage fromReply(const Row& reply);
};

// The pages of one message load of a conversation: which page to ask for, how a page goes
// into the stored document, what it says about older messages and whether to ask again.
//
// An ordinary load asks for what is new (after the stored server cursor, when there is one)
// and follows "has_more_after" while the cursor rises; an older load asks for one page before
// the oldest stored message.
class MessagePaging {
public:
    enum class Kind { Ordinary, Older };

    // The first page, from the document as stored when the load begins.
    MessagePaging(qint64 conversation, Kind kind, const HistoryDocument& document);

    Kind kind() const noexcept { return m_kind; }
    const endpoints::MessagesAnchor& anchor() const noexcept { return m_anchor; }
    // The "messages_list" call of the current page.
    endpoints::Call call() const;

    // Puts `page` into `document` (read again after the request): merges its messages and
    // deletions, stores `members`, raises the deletion cursor and, on ordinary loads, the
    // server cursor.
    MessageChanges apply(const MessagePage& page, const QList<Row>& members,
                         HistoryDocument& document) const;

    // Whether the published "has older" flag follows this page (older loads, and pages asked
    // without "after_id"); its value is then page.hasMoreBefore.
    bool setsHasOlder() const;

    // Moves to the next page after `page` was applied to `saved`; false when the load ends.
    // Only an ordinary load goes on, only while the server reports more and the saved server
    // cursor rose, so a page that does not raise it ends the load.
    bool advance(const MessagePage& page, const HistoryDocument& saved);

private:
    qint64 m_conversation;
    Kind m_kind;
    endpoints::MessagesAnchor m_anchor;
    qint64 m_deletionCursor;
    qint64 m_pageCursor;
};

} // namespace nerio
