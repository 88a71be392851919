#pragma once

#include "server/server_context.h"

namespace nerio::devserver {

class Routes;

// The call-room page that the client's call window shows, with its script and style:
//   /web/call-room.php   the page; the session comes from the "auth_token" cookie
//   /web/call-room.js    posts "start" and "closed" to the window's "nerioCall" handler and
//                        defines NerioNativeCallStarted, NerioNativeCallFailed, NerioEndCall
//   /web/call-room.css
//   /web/call-state.php  the call's status for the page, by the same cookie
// Every value placed in the page is HTML-escaped; the script reads them from data attributes.
class CallRoomPage {
public:
    explicit CallRoomPage(ServerContext context)
        : m_context(context) {}
    void addRoutes(Routes& routes);

private:
    ServerContext m_context;
};

} // namespace nerio::devserver
