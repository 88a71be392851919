/*
 * Reuses rendered messages between calls by comparing each row with the stored object it was
 * rendered from. render() first empties the cache if sameContext() finds another user, identity or
 * member list, then walks the rows in order, and finally drops entries that this pass did not
 * meet.
 */
#include "rendered_messages.h"

#include <algorithm>

namespace nerio {

bool RenderedMessages::sameContext(const QList<Row>& members,
                                   const MessageRenderer& renderer) const {
    // Members are compared pairwise, so a changed order or length also counts as another context.
    return renderer.userId() == m_userId &&
           renderer.identity().publicKey().x963Representation() == m_identity &&
           std::equal(members.begin(), members.end(), m_members.begin(), m_members.end(),
                      [](const Row& a, const Row& b) { return a.value() == b.value(); });
}

QList<ChatMessage> RenderedMessages::render(const QList<Row>& rows, const QList<Row>& members,
                                            MessageRenderer& renderer) {
    if (!sameContext(members, renderer)) {
        clear();
        m_members = members;
        m_userId = renderer.userId();
        m_identity = renderer.identity().publicKey().x963Representation();
    }
    const SenderKeys keys = renderer.senderKeys(members);
    // Counting starts at 1 and clear() does not reset it, so pass 0 marks only an entry the lookup
    // below has just created.
    const quint64 pass = ++m_pass;
    QList<ChatMessage> messages;
    messages.reserve(rows.size());
    m_lastRendered = 0;
    qsizetype seen = 0;
    for (const Row& row : rows) {
        Entry& entry = m_entries[row.id()];
        if (entry.pass == 0 || entry.source != row.value()) {
            entry.source = row.value();
            entry.message = renderer.render(row, keys);
            ++m_lastRendered;
        }
        // A repeated id counts once, keeping this comparable with the number of entries: rows 7,
        // 7, 9 give 2, and a cache of 7, 8, 9 then loses 8.
        if (entry.pass != pass)
            ++seen;
        entry.pass = pass;
        messages.append(entry.message);
    }
    // Drop the rows that are gone (deleted ones).
    if (m_entries.size() > seen)
        m_entries.removeIf([pass](const auto& item) { return item.value().pass != pass; });
    return messages;
}

void RenderedMessages::clear() {
    m_entries.clear();
    m_members.clear();
    m_userId = 0;
    m_identity.clear();
    m_lastRendered = 0;
}

} // namespace nerio
