#include "saving/DestinationCheck.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <algorithm>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include "devices/DriveIdMap.h"
#include "devices/DriveList.h"
#include "devices/GlobalApp.h"

namespace {

constexpr int kMaxDepth = 16;

QString tr(const char* text)
{
    return QCoreApplication::translate("DestinationCheck", text);
}

struct Extents {
    std::vector<SourceFootprint::Range> ranges;
    std::vector<std::pair<dev_t, ino_t>> files;
};

void expand(const DeviceTree& tree, dev_t dev, std::uint64_t start, std::uint64_t count, Extents& out, int depth)
{
    if (depth > kMaxDepth || dev == 0) return;
    const auto it = tree.constFind(dev);
    if (it == tree.constEnd()) {
        // A device the tree does not know: itself, whole or in part.
        out.ranges.push_back({dev, start, count});
        return;
    }
    const BlockDeviceInfo& d = it.value();
    if (d.disk != 0 && d.disk != dev) {
        // A partition: its range of the disk.
        std::uint64_t length = d.sectors > start ? d.sectors - start : 0;
        if (count != 0) length = std::min(length, count);
        expand(tree, d.disk, d.start + start, length, out, depth + 1);
        return;
    }
    out.ranges.push_back({dev, start, count});
    for (dev_t slave : d.slaves) expand(tree, slave, 0, 0, out, depth + 1);
    if (d.loop) {
        out.files.push_back({d.backingFileDev, d.backingFileIno});
        // The file lies somewhere on its own file system's device.
        expand(tree, d.backingFileDev, 0, 0, out, depth + 1);
    }
}

bool overlaps(const SourceFootprint::Range& a, const SourceFootprint::Range& b)
{
    if (a.disk != b.disk) return false;
    const std::uint64_t aEnd = a.count ? a.start + a.count : UINT64_MAX;
    const std::uint64_t bEnd = b.count ? b.start + b.count : UINT64_MAX;
    return a.start < bEnd && b.start < aEnd;
}

QString readText(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QString();
    return QString::fromLocal8Bit(f.readAll()).trimmed();
}

dev_t parseDev(const QString& text)
{
    const QStringList parts = text.split(u':');
    if (parts.size() != 2) return 0;
    bool ok1 = false, ok2 = false;
    const unsigned major = parts[0].toUInt(&ok1), minor = parts[1].toUInt(&ok2);
    return ok1 && ok2 ? makedev(major, minor) : 0;
}

// The device number of a block device node, or of the file at path.
std::pair<dev_t, ino_t> fileIdentity(const QString& path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return {0, 0};
    return {st.st_dev, st.st_ino};
}

dev_t blockDeviceOf(const QString& path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISBLK(st.st_mode)) return 0;
    return st.st_rdev;
}

}  // namespace

void AddDeviceToFootprint(SourceFootprint& footprint, const DeviceTree& tree, dev_t dev, std::uint64_t start,
                          std::uint64_t count)
{
    Extents e;
    expand(tree, dev, start, count, e, 0);
    footprint.ranges.insert(footprint.ranges.end(), e.ranges.begin(), e.ranges.end());
    footprint.files.insert(footprint.files.end(), e.files.begin(), e.files.end());
}

bool DestinationOnSource(dev_t destDev, const DeviceTree& tree, const SourceFootprint& source)
{
    if (destDev == 0) return false;
    Extents dest;
    expand(tree, destDev, 0, 0, dest, 0);
    for (const auto& d : dest.ranges)
        for (const auto& s : source.ranges)
            if (overlaps(d, s)) return true;
    for (const auto& f : dest.files)
        if (std::find(source.files.begin(), source.files.end(), f) != source.files.end()) return true;
    return false;
}

DeviceTree ReadDeviceTree(const QString& sysRoot)
{
    DeviceTree tree;
    const QDir devBlock(sysRoot + QStringLiteral("/dev/block"));
    for (const QString& entry : devBlock.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
        const dev_t dev = parseDev(entry);
        if (dev == 0) continue;
        const QString dir = QDir(devBlock.filePath(entry)).canonicalPath();
        if (dir.isEmpty()) continue;
        BlockDeviceInfo info;
        info.dev = dev;
        info.name = QDir(dir).dirName();
        info.sectors = readText(dir + QStringLiteral("/size")).toULongLong();
        if (QFile::exists(dir + QStringLiteral("/partition"))) {
            info.start = readText(dir + QStringLiteral("/start")).toULongLong();
            QDir parent(dir);
            parent.cdUp();
            info.disk = parseDev(readText(parent.filePath(QStringLiteral("dev"))));
        }
        const QDir slaves(dir + QStringLiteral("/slaves"));
        for (const QString& s : slaves.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
            const dev_t sd = parseDev(readText(slaves.filePath(s) + QStringLiteral("/dev")));
            if (sd) info.slaves.push_back(sd);
        }
        const QString backing = readText(dir + QStringLiteral("/loop/backing_file"));
        if (!backing.isEmpty()) {
            const auto id = fileIdentity(backing);
            info.loop = true;
            info.backingFileDev = id.first;
            info.backingFileIno = id.second;
        }
        tree.insert(dev, info);
    }
    return tree;
}

dev_t DestinationDevice(const QString& path, const DeviceTree& tree)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    if (tree.contains(st.st_dev)) return st.st_dev;
    // A file system with an anonymous device: the source its mount names.
    QFile mounts(QStringLiteral("/proc/self/mountinfo"));
    if (!mounts.open(QIODevice::ReadOnly)) return 0;
    const QString wanted = QStringLiteral("%1:%2").arg(major(st.st_dev)).arg(minor(st.st_dev));
    while (!mounts.atEnd()) {
        const QString line = QString::fromLocal8Bit(mounts.readLine()).trimmed();
        const QStringList fields = line.split(u' ');
        if (fields.size() < 3 || fields[2] != wanted) continue;
        const int dash = int(fields.indexOf(QStringLiteral("-")));
        if (dash < 0 || dash + 2 >= fields.size()) continue;
        const QString source = fields[dash + 2];
        if (source.startsWith(QStringLiteral("/dev/"))) {
            if (const dev_t d = blockDeviceOf(source)) return d;
        }
    }
    return 0;
}

SourceFootprint FootprintOfNode(const DriveNode& node, const DeviceTree& tree)
{
    SourceFootprint fp;
    const auto devices = CurrentDevices();
    // A path of a disk or volume: a block device, or an image file (the
    // device map), in part or whole.
    const auto addPath = [&](const QString& path, std::uint64_t start, std::uint64_t count) {
        if (path.isEmpty()) return;
        if (const dev_t d = blockDeviceOf(path)) {
            AddDeviceToFootprint(fp, tree, d, start, count);
            return;
        }
        const auto id = fileIdentity(path);
        if (id.first) fp.files.push_back(id);
    };
    const auto addDisk = [&](DriveId id) {
        if (const PhysicalDisk* d = devices->disk(id)) addPath(d->path, 0, 0);
    };
    const DriveRecord* rec = node.NodeRecord.get();
    switch (node.NodeType) {
    case NodeImageDisk: case NodeImageVolume: case NodeImageOptical: case NodeImageRemovable: case NodeImagePartition:
    case NodeImageLostQuick: case NodeImageLostDeep:
        addPath(node.NodePath, 0, 0);
        break;
    case NodeFixedDisk: case NodeRemovableDisk:
        if (rec) addDisk(rec->DiskDriveId);
        break;
    case NodeOptical:
        addPath(node.NodePath, 0, 0);
        break;
    case NodeLostQuick: case NodeLostDeep:
        // A lost volume's extent is a guess: its whole disk.
        if (rec) addDisk(rec->HostDriveId);
        break;
    case NodeVolume: case NodeRawVolume: case NodeLinuxVolume:
        if (!rec) break;
        if (const VolumeLocation* v = devices->volume(rec->VolumeLetter)) {
            if (blockDeviceOf(v->path)) addPath(v->path, 0, 0);
            else addPath(v->path, v->offsetBytes / 512, v->lengthBytes / 512);
        } else if (IsPhysicalDiskId(rec->HostDriveId)) {
            if (const PhysicalDisk* d = devices->disk(rec->HostDriveId)) addPath(d->path, rec->StartSector, rec->SectorCount);
        }
        break;
    default:
        break;
    }
    return fp;
}

DestinationCheckResult CheckDestination(const QString& path, const SourceFootprint& source, std::uint64_t bytesNeeded,
                                        bool discSource, const DeviceTree& tree)
{
    DestinationCheckResult r;
    struct stat st;
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        r.verdict = DestinationVerdict::Unusable;
        r.message = tr("Choose a valid destination to save data.");
        return r;
    }
    if (DestinationOnSource(DestinationDevice(path, tree), tree, source)) {
        r.verdict = DestinationVerdict::OnSource;
        r.message = discSource ? tr("Source and destination CD/DVD are same. Please select another location as destination.")
                               : tr("Source and destination volume are same. Please select another location as destination.");
        return r;
    }
    struct statvfs vfs;
    if (::statvfs(QFile::encodeName(path).constData(), &vfs) == 0)
        r.freeBytes = std::uint64_t(vfs.f_bavail) * std::uint64_t(vfs.f_frsize);
    if (r.freeBytes < bytesNeeded) {
        r.verdict = DestinationVerdict::NotEnoughSpace;
        r.message = tr("Not Enough Space Available");
    }
    return r;
}

DestinationCheckResult CheckDestinationForCurrentSource(const QString& path, std::uint64_t bytesNeeded)
{
    const DeviceTree tree = ReadDeviceTree();
    SourceFootprint source;
    {
        QMutexLocker lock(&DriveListLock());
        if (const DriveNode* node = App().CurrentDrive) source = FootprintOfNode(*node, tree);
    }
    return CheckDestination(path, source, bytesNeeded, App().DiscSourceFlag != 0, tree);
}
