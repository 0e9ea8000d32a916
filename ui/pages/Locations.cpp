/*
 * Finds the Desktop and Documents paths through Qt and turns a folder into a kernel device name
 * through stat and sysfs, unless a replacement function, kept in one static for the whole process,
 * answers instead.
 */
#include "ui/pages/Locations.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

FolderDeviceResolver& Resolver()
{
    static FolderDeviceResolver resolver;
    return resolver;
}

QString SystemBlockDeviceOfFolder(const QString& folder)
{
    if (folder.isEmpty()) return QString();
    struct stat st {};
    // stat follows symbolic links, so a linked folder reports the device of its target.
    if (::stat(QFile::encodeName(folder).constData(), &st) != 0) return QString();
    // A file system without a block device has a device number that
    // /sys/dev/block does not know.
    const QString link =
        QStringLiteral("/sys/dev/block/%1:%2").arg(::major(st.st_dev)).arg(::minor(st.st_dev));
    // For device 8:1 the link might resolve to a path ending in sda/sda1, giving "sda1"; a missing
    // link gives an empty path.
    const QString target = QFileInfo(link).canonicalFilePath();
    if (target.isEmpty()) return QString();
    return QFileInfo(target).fileName();
}

}  // namespace

QString DesktopFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
}

QString DocumentsFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QString BlockDeviceOfFolder(const QString& folder)
{
    if (Resolver()) return Resolver()(folder);
    return SystemBlockDeviceOfFolder(folder);
}

void SetFolderDeviceResolver(FolderDeviceResolver resolver)
{
    Resolver() = std::move(resolver);
}
