#pragma once

#include "server/server_context.h"

namespace nerio::devserver {

class CallSeats;

// The call-room page that the client's call window shows, with its script and style:
//   /web/call-room.php   the page; the session comes from the "auth_token" cookie
//   /web/call-room.js    posts "start" and "closed" to the window's "nerioCall" handler,
//                        defines NerioNativeCallStarted, NerioNativeCallFailed, NerioEndCall,
//                        and connects the call's two pages over /web/call-signal
//   /web/call-room.css
//   /web/call-state.php  the call's status for the page, by the same cookie
// Every value placed in the page is HTML-escaped; the script reads them from data attributes.
// A member who already holds as many calls as an account may gets a page that says so, and
// no call is started or answered for it.
class CallRoomPage : public EndpointGroup {
public:
    CallRoomPage(ServerContext context, const CallSeats& seats)
        : EndpointGroup(context)
        , m_seats(seats) {}
    void addRoutes(Routes& routes);

private:
    const CallSeats& m_seats;
};

} // namespace nerio::devserver
