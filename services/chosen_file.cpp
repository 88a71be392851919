/*
 * Loads a user-picked file into memory within a size limit. Each public reader sets the message
 * for an oversized file; the size the file system reports is checked first, then readBounded()
 * counts the bytes that really arrive.
 */
#include "chosen_file.h"

#include "services/errors.h"

#include <QFile>
#include <QFileInfo>

namespace nerio {

namespace {

// Reads at most limit + 1 bytes; more than `limit` throws `tooLarge`.
QByteArray readBounded(const QString& path, qint64 limit, const AppError& tooLarge) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw PlatformError(file.errorString());
    QByteArray bytes;
    bytes.reserve(qBound<qint64>(0, file.size(), limit) + 1);
    char chunk[64 * 1024];
    for (;;) {
        const qint64 got = file.read(chunk, sizeof chunk);
        if (got < 0)
            throw PlatformError(file.errorString());
        if (got == 0)
            break;
        bytes.append(chunk, got);
        // Tested after each append, so `bytes` can pass the limit by at most one 64 KiB chunk
        // before the throw.
        if (bytes.size() > limit)
            throw tooLarge;
    }
    return bytes;
}

QByteArray readPicture(const QString& path, const AppError& tooLarge) {
    const QFileInfo info(path);
    // A missing path passes this test and has size 0, so it is open() in readBounded() that fails,
    // with the system's text; readAttachment() reports a missing path as too large.
    if (info.exists() && !info.isFile())
        throw AppError(QStringLiteral("The chosen item is not a file"));
    if (info.size() > ChosenFile::avatarLimit)
        throw tooLarge;
    return readBounded(path, ChosenFile::avatarLimit, tooLarge);
}

} // namespace

QByteArray ChosenFile::readAttachment(const QString& path) {
    const AppError tooLarge(QStringLiteral("File exceeds the 25 MB preview limit"));
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > attachmentLimit)
        throw tooLarge;
    return readBounded(path, attachmentLimit, tooLarge);
}

QByteArray ChosenFile::readAvatar(const QString& path) {
    return readPicture(path, AppError(QStringLiteral("Profile picture exceeds the 8 MB limit")));
}

QByteArray ChosenFile::readGroupAvatar(const QString& path) {
    return readPicture(path, AppError(QStringLiteral("Group avatar exceeds the 8 MB limit")));
}

} // namespace nerio
