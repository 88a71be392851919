#pragma once

#include <QByteArray>
#include <QString>

namespace nerio {

// Reads a file the user chose, whole, after checking its size from the file system, so that
// a file over the limit is refused without being read. The read itself stops one byte past
// the limit, so a file that grows after the check is refused too.
class ChosenFile {
public:
    ChosenFile() = delete;

    // Largest attachment: 25 MiB; a file of exactly this size is accepted.
    static constexpr qint64 attachmentLimit = 26'214'400;
    // Largest profile or conversation picture: 8 MiB.
    static constexpr qint64 avatarLimit = 8'388'608;

    // An attachment. A file over the limit, or one whose size the file system does not report
    // (a folder, a device, a missing file), throws AppError
    // "File exceeds the 25 MB preview limit"; a read failure throws PlatformError with the
    // system's text.
    static QByteArray readAttachment(const QString& path);

    // A new profile picture. Over the limit: AppError "Profile picture exceeds the 8 MB limit";
    // a file that cannot be read: PlatformError with the system's text.
    static QByteArray readAvatar(const QString& path);

    // A new conversation picture. Over the limit: AppError
    // "Group avatar exceeds the 8 MB limit"; otherwise as readAvatar().
    static QByteArray readGroupAvatar(const QString& path);
};

} // namespace nerio
