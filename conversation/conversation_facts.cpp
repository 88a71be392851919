/*
 * Answers questions about the open conversation by scanning the store's rows anew on each call.
 * The title and the online check build on otherMembers(), the title and the group check on
 * selectedConversation(). Results are copies of rows, so they do not follow later changes of the
 * store.
 */
#include "conversation_facts.h"

#include "services/localization.h"
#include "services/visible_text.h"
#include "store/store.h"

#include <QStringList>

#include <algorithm>

namespace nerio {

std::optional<Row> selectedConversation(const Store& store) {
    const std::optional<qint64> selected = store.selected();
    if (!selected)
        return std::nullopt;
    for (const Row& row : store.conversations()) {
        if (row.id() == *selected)
            return row;
    }
    return std::nullopt;
}

QList<Row> otherMembers(const Store& store) {
    const std::optional<Row>& user = store.user();
    QList<Row> others;
    for (const Row& member : store.members()) {
        if (!user || member.id() != user->id())
            others.append(member);
    }
    return others;
}

std::optional<Row> chatPeer(const Store& store) {
    const std::optional<Row>& user = store.user();
    // The same test as in otherMembers(), but it stops at the first match instead of building the
    // list.
    for (const Row& member : store.members()) {
        if (!user || member.id() != user->id())
            return member;
    }
    return std::nullopt;
}

QString conversationTitle(const Store& store) {
    const std::optional<Row> conversation = selectedConversation(store);
    // A missing row and an empty title both fall through to the members' names.
    if (conversation && !conversation->string(u"title").isEmpty())
        return distinguishedName(*conversation, sharedNames(store.conversations()));
    QStringList names;
    for (const Row& member : otherMembers(store))
        names.append(member.name());
    return names.join(u", ");
}

bool isGroupChat(const Store& store) {
    const std::optional<Row> conversation = selectedConversation(store);
    return conversation && conversation->string(u"type") == u"group";
}

bool anyOtherMemberOnline(const Store& store) {
    // Kept in a local so that begin() and end() belong to one list; two calls would give two.
    const QList<Row> others = otherMembers(store);
    return std::any_of(others.begin(), others.end(), [](const Row& member) { return isOnline(member); });
}

} // namespace nerio
