#pragma once

#include "server/server_context.h"

namespace nerio::devserver {

// messages_list, messages_send, messages_receipt and messages_delete.
//
// Paging: without a cursor a page holds the newest messages; "after_id" pages forward from a
// message id, "before_id" backward. "newest_id" is the highest id of the page (the given
// "after_id" for an empty forward page). Deletions are events with their own increasing ids:
// "deleted_messages" lists those after the client's "deletion_cursor" and "deletion_cursor"
// is the last of them.
class MessageEndpoints : public EndpointGroup {
public:
    using EndpointGroup::EndpointGroup;
    void addRoutes(Routes& routes);

    static constexpr int pageLimit = 200;
};

} // namespace nerio::devserver
