/*
 * Works out the titles, avatars and caller names shown for conversations. A row that lacks a
 * title, or a direct one without a known avatar, has its member list fetched; the other members'
 * names and the first one's avatar then go into m_conversations and the name and avatar maps.
 * Writes to rows emit conversationsChanged.
 */
#include "store.h"

#include "services/api.h"
#include "services/endpoints.h"
#include "services/tasks.h"
#include "services/visible_text.h"

#include <QStringList>

namespace nerio {

QCoro::Task<> Store::resolveName(Row conversation) {
    if (conversation.value().contains(u"peer_id"))
        co_return;
    const qint64 id = conversation.id();
    // A titled group stops here, while a titled direct conversation goes on until
    // m_conversationAvatars has an entry for it.
    if (!conversation.string(u"title").isEmpty() &&
        (conversation.string(u"type") != u"direct" || m_conversationAvatars.contains(id)))
        co_return;
    if (m_resolvingNames.contains(id))
        co_return;
    // Marked before the first suspension, so a second call for the same conversation returns
    // instead of sending another request.
    m_resolvingNames.insert(id);
    const QUuid epoch = m_generation;
    const QPointer<Store> self(this);

    try {
        const Row reply = co_await guarded(this, call(endpoints::conversationMembers(id)));
        if (m_generation == epoch) {
            const QList<Row> people = reply.rows(u"members");
            updateAvatar(id, people);

            const qint64 me = m_user ? m_user->id() : 0;
            QStringList names;
            for (const Row& member : people) {
                if (!m_user || member.id() != me)
                    names.append(member.name());
            }
            // Other members named Ann and Bo give "Ann, Bo"; with no other member the name is
            // empty and the title stays unset.
            const QString name = names.join(u", ");
            m_conversationNames.insert(id, name);
            if (!name.isEmpty())
                setConversationTitle(id, name);
        }
    } catch (...) {
        if (!self)
            co_return;
        if (!isCancellation(std::current_exception()))
            report(std::current_exception());
    }
    // Reached after success, failure and cancellation alike, so a later call can try again.
    m_resolvingNames.remove(id);
}

QString Store::callerName(const Row& call) const {
    const qint64 conversation = call.integer(u"conversation_id");
    for (const Row& row : m_conversations) {
        if (row.id() == conversation && row.string(u"type") == u"direct")
            return distinguishedName(row, sharedNames(m_conversations));
    }
    return visibleText(call.string(u"caller_display_name"));
}

void Store::setConversationTitle(qint64 conversation, const QString& title) {
    for (Row& row : m_conversations) {
        if (row.id() != conversation)
            continue;
        // Only an empty title is filled in; one already present wins over the joined names.
        if (row.string(u"title").isEmpty()) {
            row.value().insert(QStringLiteral("title"), title);
            emit conversationsChanged();
        }
        return;
    }
}

void Store::updateAvatar(qint64 conversation, const QList<Row>& people) {
    const auto row = std::find_if(m_conversations.begin(), m_conversations.end(),
                                  [conversation](const Row& r) { return r.id() == conversation; });
    if (row == m_conversations.end() || row->string(u"type") != u"direct")
        return;
    QString avatar;
    for (const Row& member : people) {
        if (!m_user || member.id() != m_user->id()) {
            avatar = member.string(u"avatar_url");
            break;
        }
    }
    // An empty avatar is stored too: the entry itself tells resolveName that the lookup was done.
    m_conversationAvatars.insert(conversation, avatar);
    row->value().insert(QStringLiteral("avatar_url"), avatar);
    emit conversationsChanged();
}

} // namespace nerio
