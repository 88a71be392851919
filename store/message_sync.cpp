/*
 * Drives a message load page by page: the constructor picks the anchor from the stored document,
 * call builds the request, apply merges the reply, and advance decides whether another request
 * follows. The order matters, because advance compares the cursor saved by apply with the one the
 * current page was asked with.
 */
#include "message_sync.h"

namespace nerio {

MessagePage MessagePage::fromReply(const Row& reply) {
    MessagePage page;
    page.messages = reply.rows(u"messages");
    for (const Row& deleted : reply.rows(u"deleted_messages"))
        page.deleted.append(deleted.id());
    page.deletionCursor = reply.integer(u"deletion_cursor");
    page.newestId = reply.integer(u"newest_id");
    const QJsonValue before = reply.value().value(QStringLiteral("has_more_before"));
    page.hasMoreBefore = before.isBool() && before.toBool();
    const QJsonValue after = reply.value().value(QStringLiteral("has_more_after"));
    page.hasMoreAfter = after.isBool() && after.toBool();
    return page;
}

MessagePaging::MessagePaging(qint64 conversation, Kind kind, const HistoryDocument& document)
    : m_conversation(conversation)
    , m_kind(kind)
    , m_deletionCursor(document.deletionCursor())
    , m_pageCursor(document.serverCursor()) {
    const std::optional<qint64> oldest = document.oldestMessageId();
    // With oldest id 40 and cursor 90, an older load asks before 40 and an ordinary one after 90.
    // An older load with nothing stored falls through to the cursor, and a cursor below 1 leaves
    // the default anchor.
    if (kind == Kind::Older && oldest)
        m_anchor = endpoints::MessagesAnchor::before(*oldest);
    else if (m_pageCursor >= 1)
        m_anchor = endpoints::MessagesAnchor::after(m_pageCursor);
}

endpoints::Call MessagePaging::call() const {
    return endpoints::messagesList(m_conversation, m_deletionCursor, m_anchor);
}

MessageChanges MessagePaging::apply(const MessagePage& page, const QList<Row>& members,
                                    HistoryDocument& document) const {
    MessageChanges changes = document.merge(page.messages, page.deleted);
    document.setMembers(members);
    document.raiseDeletionCursor(page.deletionCursor);
    // An older page must not move this cursor, since the next ordinary load starts after it and
    // could skip messages.
    if (m_kind == Kind::Ordinary)
        document.raiseServerCursor(page.newestId);
    return changes;
}

bool MessagePaging::setsHasOlder() const {
    return m_kind == Kind::Older ||
           m_anchor.direction != endpoints::MessagesAnchor::Direction::After;
}

bool MessagePaging::advance(const MessagePage& page, const HistoryDocument& saved) {
    // Asked after 90 and saved at 120, the next page starts after 120. Still at 90, the same
    // request would repeat.
    if (m_kind != Kind::Ordinary || !page.hasMoreAfter || saved.serverCursor() <= m_pageCursor)
        return false;
    m_pageCursor = saved.serverCursor();
    m_deletionCursor = saved.deletionCursor();
    m_anchor = endpoints::MessagesAnchor::after(m_pageCursor);
    return true;
}

} // namespace nerio
