/*
 * Decides whether an image can be written to a chosen path, and finds the device path of a source
 * id. The destination check runs in a fixed order: path length, folder, write permission, overlap
 * with the source, then free space. The first test that fails sets Problem and returns, so
 * FreeBytes stays 0 unless the space test was reached. File status and free space are asked
 * through the probe, while write permission is asked of the system directly.
 */
#include "imaging/ImageDestination.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <sys/stat.h>
#include <unistd.h>

#include "devices/DriveIdMap.h"
#include "devices/SourceFootprint.h"
#include "devices/Types.h"
#include "imaging/ImageFile.h"

namespace {

bool systemStat(const QString& path, struct stat& st)
{
    // stat follows symbolic links, so a link is judged by the file or device it leads to.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0;
}

std::optional<std::uint64_t> systemFreeBytes(const QString& folder)
{
    QStorageInfo info(folder);
    if (!info.isValid() || !info.isReady()) return std::nullopt;
    const qint64 free = info.bytesAvailable();
    // A negative count means unknown; cast to unsigned it would pass for an enormous amount of
    // free space.
    if (free < 0) return std::nullopt;
    return std::uint64_t(free);
}

// What imaging protects of its source: an image file, or the whole disk a
// source device belongs to (a failing disk is not written to while it is
// read, whichever of its partitions is imaged).
SourceFootprint imagingFootprint(const QString& sourcePath, const DeviceTree& tree, const DestinationProbe& probe)
{
    SourceFootprint fp;
    struct stat st {};
    if (sourcePath.isEmpty() || !probe.Stat(sourcePath, st)) return fp;
    if (!S_ISBLK(st.st_mode)) return FootprintOfPath(sourcePath, tree, probe.Stat);
    // A disk number of 0 means the tree names no parent disk, and the device itself is protected
    // instead.
    const dev_t disk = tree.value(st.st_rdev).disk;
    AddDeviceToFootprint(fp, tree, disk != 0 ? disk : st.st_rdev);
    return fp;
}

}  // namespace

QString SettleImagePath(const QString& chosen)
{
    QString path = chosen.trimmed();
    // A path that ends in a slash has no file name; without this test it would become a file
    // called just ".img" in that folder.
    if (path.isEmpty() || QFileInfo(path).fileName().isEmpty()) return {};
    if (!HasImageSuffix(path)) path += QLatin1String(kImageSuffix);
    return path;
}

DestinationCheck CheckImageDestination(const QString& path, const QString& sourcePath, std::uint64_t neededBytes,
                                       const DestinationProbe& given)
{
    // Works on a copy, so a caller may replace one function and get the system default for the
    // other.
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
    // Making a file in a folder takes both write and search permission on it.
    if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) != 0) {
        result.Problem = DestinationProblem::NotWritable;
        return result;
    }

    struct stat existing {};
    result.Exists = probe.Stat(path, existing);
    const DeviceTree tree = ReadDeviceTree(probe.SysRoot);
    switch (RefuseOutput(path, imagingFootprint(sourcePath, tree, probe), tree, probe.Stat)) {
    case OutputRefusal::None: break;
    case OutputRefusal::IsSource: result.Problem = DestinationProblem::SameAsSource; return result;
    case OutputRefusal::OnSource: result.Problem = DestinationProblem::OnSource; return result;
    }

    const std::optional<std::uint64_t> free = probe.FreeBytes(folder);
    if (!free) {
        result.Problem = DestinationProblem::SpaceUnknown;
        return result;
    }
    result.FreeBytes = *free;
    if (result.Exists && S_ISREG(existing.st_mode)) {
        // st_blocks counts allocated 512-byte units, so a sparse file of 1 GiB with 8 blocks adds
        // only 4096 bytes. The sum stops at UINT64_MAX instead of wrapping to a small number.
        const std::uint64_t reusable = std::uint64_t(existing.st_blocks) * 512;
        result.FreeBytes = result.FreeBytes > UINT64_MAX - reusable ? UINT64_MAX : result.FreeBytes + reusable;
    }
    if (result.FreeBytes < neededBytes) result.Problem = DestinationProblem::NotEnoughSpace;
    return result;
}

QString SourceDevicePath(std::uint8_t driveId)
{
    // An id that is not in the device list gives an empty path.
    const auto devices = CurrentDevices();
    if (IsPhysicalDiskId(driveId)) {
        const PhysicalDisk* d = devices->disk(driveId);
        return d ? d->path : QString();
    }
    const VolumeLocation* v = devices->volume(driveId);
    return v ? v->path : QString();
}
