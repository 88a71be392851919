#pragma once

#include "server/server_context.h"

namespace nerio::devserver {

class Routes;

// conversations_list, conversations_create and conversation_members.
class ConversationEndpoints {
public:
    explicit ConversationEndpoints(ServerContext context)
        : m_context(context) {}
    void addRoutes(Routes& routes);

private:
    ServerContext m_context;
};

} // namespace nerio::devserver
