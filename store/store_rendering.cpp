#include "store_rendering.h"

#include "message_rendering.h"

#include <QSet>

namespace nerio {

QList<ChatMessage> RenderedMessages::render(qint64 conversation, const QList<Row>& rows,
                                            const QList<Row>& members, MessageRenderer& renderer,
                                            std::optional<quint64> source,
                                            const std::optional<Since>& since) {
    if (!holds(conversation)) {
        clear();
        m_conversation = conversation;
    }
    const auto sameMembers = [&] {
        return std::equal(members.begin(), members.end(), m_members.begin(), m_members.end(),
                          [](const Row& a, const Row& b) { return a.value() == b.value(); });
    };
    const bool membersKept = (source || since) && sameMembers();
    if (source && source == m_source && membersKept)
        return m_messages;
    // Rows outside `since`'s changes are the ones last rendered: no need to compare them.
    const bool knownBase = since && m_source == since->base && membersKept;
    QSet<qint64> changed;
    if (knownBase)
        changed = QSet<qint64>(since->changed.begin(), since->changed.end());
    const SenderKeys keys = renderer.senderKeys(members);
    Entries entries;
    QList<ChatMessage> messages;
    messages.reserve(rows.size());
    for (const Row& row : rows) {
        const qint64 id = row.id();
        const auto last = m_entries.find(id);
        if (knownBase && last != m_entries.end() && !changed.contains(id)) {
            messages.append(last->second.message);
            entries.insert_or_assign(id, std::move(last->second));
            m_entries.erase(last);
            continue;
        }
        std::optional<QString> senderKey = keys.senderKey(row);
        if (last != m_entries.end() && last->second.senderKey == senderKey &&
            last->second.row.value() == row.value()) {
            messages.append(last->second.message);
            entries.insert_or_assign(id, std::move(last->second));
            m_entries.erase(last);
            continue;
        }
        ChatMessage message = renderer.render(row, keys);
        messages.append(message);
        entries.insert_or_assign(id, Entry{row, std::move(senderKey), std::move(message)});
    }
    m_entries = std::move(entries);
    m_source = source;
    m_members = members;
    m_messages = messages;
    return messages;
}

RenderedMessages::Entries RenderedMessages::renderAll(const QList<Row>& rows,
                                                      const QList<Row>& members,
                                                      MessageRenderer& renderer) {
    const SenderKeys keys = renderer.senderKeys(members);
    Entries entries;
    for (const Row& row : rows)
        entries.insert_or_assign(row.id(),
                                 Entry{row, keys.senderKey(row), renderer.render(row, keys)});
    return entries;
}

void RenderedMessages::adopt(qint64 conversation, Entries entries) {
    clear();
    m_conversation = conversation;
    m_entries = std::move(entries);
}

void RenderedMessages::clear() {
    m_conversation.reset();
    m_entries.clear();
    m_source.reset();
    m_members.clear();
    m_messages.clear();
}

} // namespace nerio
