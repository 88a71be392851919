#pragma once

#include "services/row.h"

#include <QList>
#include <QString>

#include <optional>

namespace nerio {

class Store;

// What the conversation screen derives from the store about the selected conversation. Each
// reads the store's current values; nothing is cached.

// The row of Store::conversations whose id is Store::selected; none when nothing is selected
// or the id is not in the list.
std::optional<Row> selectedConversation(const Store& store);

// The members other than the signed-in user, in the store's order (every member while no one
// is signed in).
QList<Row> otherMembers(const Store& store);

// The other side of a direct conversation: the first of otherMembers().
std::optional<Row> chatPeer(const Store& store);

// The conversation's own title when the server gave it one, else the other members' names
// joined by ", " ("" when there are none).
QString conversationTitle(const Store& store);

// Whether the selected conversation is a group; false while its row is missing.
bool isGroupChat(const Store& store);

// Whether a member other than the signed-in user is online (its "is_online" is true or 1).
bool anyOtherMemberOnline(const Store& store);

} // namespace nerio
