#include "imaging/ImageDestination.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStorageInfo>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "devices/DriveIdMap.h"
#include "devices/Types.h"
#include "imaging/ImageFile.h"

namespace {

// Devices are followed through at most this many sysfs links.
constexpr int kMaxDeviceWalk = 64;

bool systemStat(const QString& path, struct stat& st)
{
    return ::stat(QFile::encodeName(path).constData(), &st) == 0;
}

std::optional<std::uint64_t> systemFreeBytes(const QString& folder)
{
    QStorageInfo info(folder);
    if (!info.isValid() || !info.isReady()) return std::nullopt;
    const qint64 free = info.bytesAvailable();
    if (free < 0) return std::nullopt;
    return std::uint64_t(free);
}

// The sysfs folder of a block device number; empty when there is none.
QString deviceFolder(const QString& sysRoot, dev_t dev)
{
    const QString link = QStringLiteral("%1/dev/block/%2:%3").arg(sysRoot).arg(major(dev)).arg(minor(dev));
    const QFileInfo info(link);
    if (!info.exists()) return {};
    return info.canonicalFilePath();
}

bool isPartition(const QString& folder)
{
    return QFileInfo::exists(folder + QStringLiteral("/partition"));
}

// The whole disk a device folder belongs to (itself when it is a disk).
QString diskOf(const QString& folder)
{
    return isPartition(folder) ? QFileInfo(folder).path() : folder;
}

// The source device, the disk it belongs to and every partition of that disk.
QSet<QString> sourceFamily(const QString& sourceFolder)
{
    QSet<QString> family{sourceFolder};
    const QString disk = diskOf(sourceFolder);
    family.insert(disk);
    const QDir dir(disk);
    for (const QFileInfo& sub : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString path = sub.canonicalFilePath();
        if (!path.isEmpty() && isPartition(path)) family.insert(path);
    }
    return family;
}

// The device a file system lies on, with the disk it belongs to and, for
// devices built on others (device-mapper, md), the same for each of those.
QSet<QString> deviceAncestry(const QString& folder)
{
    QSet<QString> seen;
    QStringList queue{folder};
    while (!queue.isEmpty() && seen.size() < kMaxDeviceWalk) {
        const QString at = queue.takeFirst();
        if (at.isEmpty() || seen.contains(at)) continue;
        seen.insert(at);
        queue << diskOf(at);
        const QDir slaves(at + QStringLiteral("/slaves"));
        for (const QFileInfo& s : slaves.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) queue << s.canonicalFilePath();
    }
    return seen;
}

}  // namespace

QString SettleImagePath(const QString& chosen)
{
    QString path = chosen.trimmed();
    if (path.isEmpty() || QFileInfo(path).fileName().isEmpty()) return {};
    if (!HasImageSuffix(path)) path += QLatin1String(kImageSuffix);
    return path;
}

DestinationCheck CheckImageDestination(const QString& path, const QString& sourcePath, std::uint64_t neededBytes,
                                       const DestinationProbe& given)
{
    DestinationProbe probe = given;
    if (!probe.Stat) probe.Stat = systemStat;
    if (!probe.FreeBytes) probe.FreeBytes = systemFreeBytes;

    DestinationCheck result;
    result.NeededBytes = neededBytes;
    if (path.size() > kMaxImagePathLength) {
        result.Problem = DestinationProblem::PathTooLong;
        return result;
    }
    const QString folder = QFileInfo(path).absolutePath();
    struct stat folderStat {};
    if (!probe.Stat(folder, folderStat) || !S_ISDIR(folderStat.st_mode)) {
        result.Problem = DestinationProblem::NoFolder;
        return result;
    }
    if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) != 0) {
        result.Problem = DestinationProblem::NotWritable;
        return result;
    }

    struct stat existing {};
    result.Exists = probe.Stat(path, existing);
    struct stat source {};
    if (!sourcePath.isEmpty() && probe.Stat(sourcePath, source)) {
        if (S_ISREG(source.st_mode) && result.Exists && existing.st_dev == source.st_dev &&
            existing.st_ino == source.st_ino) {
            result.Problem = DestinationProblem::SameAsSource;
            return result;
        }
        if (S_ISBLK(source.st_mode)) {
            bool onSource = folderStat.st_dev == source.st_rdev;
            const QString sourceFolder = deviceFolder(probe.SysRoot, source.st_rdev);
            const QString destFolder = deviceFolder(probe.SysRoot, folderStat.st_dev);
            if (!onSource && !sourceFolder.isEmpty() && !destFolder.isEmpty())
                onSource = deviceAncestry(destFolder).intersects(sourceFamily(sourceFolder));
            if (onSource) {
                result.Problem = DestinationProblem::OnSource;
                return result;
            }
        }
    }

    const std::optional<std::uint64_t> free = probe.FreeBytes(folder);
    if (!free) {
        result.Problem = DestinationProblem::SpaceUnknown;
        return result;
    }
    result.FreeBytes = *free;
    if (result.Exists && S_ISREG(existing.st_mode)) {
        const std::uint64_t reusable = std::uint64_t(existing.st_blocks) * 512;
        result.FreeBytes = result.FreeBytes > UINT64_MAX - reusable ? UINT64_MAX : result.FreeBytes + reusable;
    }
    if (result.FreeBytes < neededBytes) result.Problem = DestinationProblem::NotEnoughSpace;
    return result;
}

QString SourceDevicePath(std::uint8_t driveId)
{
    const auto devices = CurrentDevices();
    if (IsPhysicalDiskId(driveId)) {
        const PhysicalDisk* d = devices->disk(driveId);
        return d ? d->path : QString();
    }
    const VolumeLocation* v = devices->volume(driveId);
    return v ? v->path : QString();
}
