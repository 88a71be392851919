#pragma once

#include "server/server_context.h"

namespace nerio::devserver {

// conversations_list, conversations_create and conversation_members.
class ConversationEndpoints : public EndpointGroup {
public:
    using EndpointGroup::EndpointGroup;
    void addRoutes(Routes& routes);
};

} // namespace nerio::devserver
