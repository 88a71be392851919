#pragma once

#include "server/server_context.h"

namespace nerio::devserver {

// The call-room page that the client's call window shows, with its script and style:
//   /web/call-room.php   the page; the session comes from the "auth_token" cookie
//   /web/call-room.js    posts "start" and "closed" to the window's "nerioCall" handler,
//                        defines NerioNativeCallStarted, NerioNativeCallFailed, NerioEndCall,
//                        and connects the call's two pages over /web/call-signal
//   /web/call-room.css
//   /web/call-state.php  the call's status for the page, by the same cookie
// Every value placed in the page is HTML-escaped; the script reads them from data attributes.
class CallRoomPage : public EndpointGroup {
public:
    using EndpointGroup::EndpointGroup;
    void addRoutes(Routes& routes);
};

} // namespace nerio::devserver
