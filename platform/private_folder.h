#pragma once

#include <QString>

namespace nerio {

// A folder only the current user can enter (mode 0700) for files nobody else may read.
class PrivateFolder {
public:
    // Makes `path` such a folder: creates it (with its missing parents) or tightens the mode
    // of an existing one. Throws PlatformError when it cannot be created, or when the path is
    // a symbolic link, not a folder, or owned by another user.
    explicit PrivateFolder(QString path);

    const QString& path() const noexcept { return m_path; }

    // Creates an empty file `name` in the folder with mode 0600, replacing any file of that
    // name, and returns its path. Throws PlatformError with the system's text on failure.
    QString createFile(const QString& name) const;

    // Removes the file `name` if it is there.
    void removeFile(const QString& name) const;

    // The folder for the voice recording being made: in the per-user runtime folder (memory
    // backed on most systems), never in the shared temporary folder.
    static QString voiceDraftLocation();

private:
    QString m_path;
};

} // namespace nerio
