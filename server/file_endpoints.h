#pragma once

#include "server/server_context.h"

namespace nerio::devserver {

// Uploads and downloads: api/files_upload.php (sealed attachments and voice notes),
// api/file.php (download, members of the file's conversation only), my_media,
// api/avatar_upload.php, api/conversation_avatar_upload.php and the avatar pictures
// under /avatars/.
class FileEndpoints : public EndpointGroup {
public:
    using EndpointGroup::EndpointGroup;
    void addRoutes(Routes& routes);

    static constexpr qsizetype sealedOverhead = 34; // magic, nonce and tag
    static constexpr qsizetype attachmentLimit = 26214400 + sealedOverhead;
    static constexpr qsizetype voiceMinimum = 800;
    static constexpr qsizetype voiceLimit = 2097152;
    static constexpr qsizetype avatarLimit = 8388608;
};

} // namespace nerio::devserver
