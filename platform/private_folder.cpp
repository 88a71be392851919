/*
 * Sets up a folder that belongs to the current user alone and creates or removes files in it by
 * name. The constructor does all the checking and throws on failure, so the file methods rely on a
 * folder that has passed.
 */
#include "private_folder.h"

#include "services/build_config.h"
#include "services/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

namespace nerio {

namespace {

constexpr QFile::Permissions ownerOnlyFolder =
    QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
constexpr QFile::Permissions ownerOnlyFile = QFile::ReadOwner | QFile::WriteOwner;

} // namespace

// cleanPath drops a trailing slash: for "/run/a/" the parent below would otherwise come out as
// "/run/a", the folder itself.
PrivateFolder::PrivateFolder(QString path)
    : m_path(QDir::cleanPath(std::move(path))) {
    const QFileInfo parent(QFileInfo(m_path).absolutePath());
    if (!parent.exists() && !QDir().mkpath(parent.absoluteFilePath()))
        throw PlatformError(QStringLiteral("Cannot create the folder %1").arg(parent.filePath()));
    // The result is ignored because mkdir also fails when the folder exists; the checks below
    // decide.
    QDir().mkdir(m_path, ownerOnlyFolder);
    const QFileInfo info(m_path);
    // isDir() follows links, so a link to a folder needs the separate test.
    if (info.isSymLink() || !info.isDir())
        throw PlatformError(QStringLiteral("%1 is not a folder").arg(m_path));
    if (info.ownerId() != ::geteuid())
        throw PlatformError(QStringLiteral("%1 belongs to another user").arg(m_path));
    if (!QFile::setPermissions(m_path, ownerOnlyFolder))
        throw PlatformError(QStringLiteral("Cannot protect the folder %1").arg(m_path));
}

QString PrivateFolder::createFile(const QString& name) const {
    const QString path = QDir(m_path).filePath(name);
    // NewOnly refuses an existing file, so an old one has to go first.
    QFile::remove(path);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, ownerOnlyFile))
        throw PlatformError(file.errorString());
    return path;
}

void PrivateFolder::removeFile(const QString& name) const {
    QFile::remove(QDir(m_path).filePath(name));
}

QString PrivateFolder::voiceDraftLocation() {
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + u'/' +
           QLatin1String(build::applicationId) + QStringLiteral("-voice");
}

} // namespace nerio
