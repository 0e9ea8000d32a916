/*
 * Decides whether writing an output would touch the data being recovered. Source and destination
 * are each reduced to sector ranges on block devices and identities (device and inode) of files,
 * which are then compared. The walk from a partition to its disk, or from a stacked device to
 * those below it, follows a DeviceTree read from sysfs. Callers read the tree once and use it for
 * both sides, so that both are resolved against the same state of the system.
 */
#include "devices/SourceFootprint.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <algorithm>
#include <sys/sysmacros.h>

#include "devices/DriveIdMap.h"
#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "devices/WrittenFile.h"

namespace {

// Bounds the recursion in expand(), should devices lead back to one another. Depths 0 to 16 are
// followed; anything deeper adds nothing.
constexpr int kMaxDepth = 16;

QString tr(const char* text)
{
    return QCoreApplication::translate("SourceFootprint", text);
}

// stat() follows symbolic links, so a link to a device or image is judged by its target.
bool systemStat(const QString& path, struct stat& st)
{
    return ::stat(QFile::encodeName(path).constData(), &st) == 0;
}

// What holds the sectors of dev. A loop device is its backing file; for
// a destination (writes into the loop land on the file system that holds
// the file) also that file system, counted whole, but not for a source
// (whose file is all of it that other writes could reach).
void expand(const DeviceTree& tree, dev_t dev, std::uint64_t start, std::uint64_t count, SourceFootprint& out,
            int depth, bool destination)
{
    // Device 0 stands for "none" throughout, as the helpers below return it on failure.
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
        // A count of 0 means up to the end. For a partition of 1000 sectors at disk sector 2048,
        // start 100 with count 0 becomes 900 sectors at disk sector 2148; with count 50 it becomes
        // 50 sectors there.
        if (count != 0) length = std::min(length, count);
        expand(tree, d.disk, d.start + start, length, out, depth + 1, destination);
        return;
    }
    out.ranges.push_back({dev, start, count});
    // A stacked device may place its sectors anywhere on its slaves, so each slave counts whole,
    // whatever range was asked for.
    for (dev_t slave : d.slaves) expand(tree, slave, 0, 0, out, depth + 1, destination);
    if (d.loop) {
        out.files.push_back({d.backingFileDev, d.backingFileIno});
        // The file lies somewhere on its own file system's device.
        if (destination) expand(tree, d.backingFileDev, 0, 0, out, depth + 1, destination);
    }
}

bool overlaps(const SourceFootprint::Range& a, const SourceFootprint::Range& b)
{
    if (a.disk != b.disk) return false;
    // Ranges are half-open: one of 1000 sectors at 2048 ends at 3048 and does not overlap one that
    // starts there. A count of 0 reaches to the end of the device.
    const std::uint64_t aEnd = a.count ? a.start + a.count : UINT64_MAX;
    const std::uint64_t bEnd = b.count ? b.start + b.count : UINT64_MAX;
    return a.start < bEnd && b.start < aEnd;
}

QString readText(const QString& path)
{
    QFile f(path);
    // A missing attribute reads as empty text, which later becomes the number 0 or device 0.
    if (!f.open(QIODevice::ReadOnly)) return QString();
    return QString::fromLocal8Bit(f.readAll()).trimmed();
}

// Turns the "major:minor" form of sysfs, such as "8:1", into a device number; other text gives 0.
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
    if (!systemStat(path, st)) return {0, 0};
    return {st.st_dev, st.st_ino};
}

dev_t blockDeviceOf(const QString& path)
{
    struct stat st;
    if (!systemStat(path, st) || !S_ISBLK(st.st_mode)) return 0;
    // st_rdev is the device the node stands for; st_dev would be the file system that holds the
    // node.
    return st.st_rdev;
}

}  // namespace

void SourceFootprint::Add(const SourceFootprint& other)
{
    // Duplicates may stay, since the checks only ask whether some pair matches.
    ranges.insert(ranges.end(), other.ranges.begin(), other.ranges.end());
    files.insert(files.end(), other.files.begin(), other.files.end());
}

void AddDeviceToFootprint(SourceFootprint& footprint, const DeviceTree& tree, dev_t dev, std::uint64_t start,
                          std::uint64_t count)
{
    expand(tree, dev, start, count, footprint, 0, false);
}

bool DestinationOnSource(dev_t destDev, const DeviceTree& tree, const SourceFootprint& source)
{
    if (destDev == 0) return false;
    SourceFootprint dest;
    // Where the file system will place new blocks is unknown, so the destination counts whole. A
    // source covering a whole disk thus clashes with every partition of it, while a source limited
    // to one partition leaves its neighbours usable.
    expand(tree, destDev, 0, 0, dest, 0, true);
    for (const auto& d : dest.ranges)
        for (const auto& s : source.ranges)
            if (overlaps(d, s)) return true;
    // Catches a destination on a loop device whose backing file is itself the source.
    for (const auto& f : dest.files)
        if (std::find(source.files.begin(), source.files.end(), f) != source.files.end()) return true;
    return false;
}

DeviceTree ReadDeviceTree(const QString& sysRoot)
{
    DeviceTree tree;
    const QDir devBlock(sysRoot + QStringLiteral("/dev/block"));
    // Every device's folder first: a partition's disk is the device whose
    // folder holds the partition's.
    QHash<QString, dev_t> byFolder;
    for (const QString& entry : devBlock.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
        const dev_t dev = parseDev(entry);
        // The entries are links named by device number. Resolving them gives the real folder,
        // which is what makes the parent lookup below possible; a link that does not resolve is
        // left out.
        const QString dir = QDir(devBlock.filePath(entry)).canonicalPath();
        if (dev != 0 && !dir.isEmpty()) byFolder.insert(dir, dev);
    }
    for (auto it = byFolder.constBegin(); it != byFolder.constEnd(); ++it) {
        const QString& dir = it.key();
        BlockDeviceInfo info;
        info.dev = it.value();
        info.name = QDir(dir).dirName();
        // The kernel gives size and start in 512-byte units whatever the block size of the device,
        // so they need no conversion.
        info.sectors = readText(dir + QStringLiteral("/size")).toULongLong();
        if (QFile::exists(dir + QStringLiteral("/partition"))) {
            info.start = readText(dir + QStringLiteral("/start")).toULongLong();
            QDir parent(dir);
            parent.cdUp();
            // The folder above .../sda/sda1 is .../sda, normally already in the map; otherwise its
            // own "dev" file is read. If both fail, disk stays 0 and expand() treats the partition
            // as a separate device.
            info.disk = byFolder.value(parent.path(), parseDev(readText(parent.filePath(QStringLiteral("dev")))));
        }
        const QDir slaves(dir + QStringLiteral("/slaves"));
        for (const QFileInfo& s : slaves.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
            const dev_t sd =
                byFolder.value(s.canonicalFilePath(), parseDev(readText(s.filePath() + QStringLiteral("/dev"))));
            if (sd) info.slaves.push_back(sd);
        }
        // This attribute exists only for a loop device with a file attached, so other devices read
        // as empty here and are not marked as loops.
        const QString backing = readText(dir + QStringLiteral("/loop/backing_file"));
        if (!backing.isEmpty()) {
            const auto id = fileIdentity(backing);
            info.loop = true;
            info.backingFileDev = id.first;
            info.backingFileIno = id.second;
        }
        tree.insert(info.dev, info);
    }
    return tree;
}

dev_t FileSystemDevice(dev_t fsDev, const DeviceTree& tree)
{
    if (tree.contains(fsDev)) return fsDev;
    // A file system with an anonymous device: the source its mount names.
    QFile mounts(QStringLiteral("/proc/self/mountinfo"));
    if (!mounts.open(QIODevice::ReadOnly)) return 0;
    const QString wanted = QStringLiteral("%1:%2").arg(major(fsDev)).arg(minor(fsDev));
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
    // With 0 for "no block device found", DestinationOnSource() answers false, so tmpfs, for
    // example, is not taken for the source.
    return 0;
}

dev_t DestinationDevice(const QString& path, const DeviceTree& tree)
{
    struct stat st;
    // The path must exist: for a file not yet created the result is 0, so its folder has to be
    // asked about instead.
    if (!systemStat(path, st)) return 0;
    return FileSystemDevice(st.st_dev, tree);
}

SourceFootprint FootprintOfPath(const QString& path, const DeviceTree& tree, const FileStat& given)
{
    // An empty function falls back to the system call. The conditional yields a temporary, which
    // the const reference keeps alive until the function returns.
    const FileStat& stat = given ? given : FileStat(systemStat);
    SourceFootprint fp;
    struct stat st {};
    if (path.isEmpty() || !stat(path, st)) return fp;
    // A block device contributes its sectors, a file only its identity, so writing another file
    // next to a source image remains possible.
    if (S_ISBLK(st.st_mode)) AddDeviceToFootprint(fp, tree, st.st_rdev);
    else fp.files.push_back({st.st_dev, st.st_ino});
    return fp;
}

// The caller must keep the node alive during the call. A node without a record or a known disk can
// yield an empty footprint, which clashes with no destination.
SourceFootprint FootprintOfNode(const DriveNode& node, const DeviceTree& tree)
{
    SourceFootprint fp;
    const auto devices = CurrentDevices();
    // A path of a disk or volume: a block device, or an image file (the
    // device map), in part or whole.
    const auto addPath = [&](const QString& path, std::uint64_t start, std::uint64_t count) {
        struct stat st {};
        if (path.isEmpty() || !systemStat(path, st)) return;
        if (S_ISBLK(st.st_mode)) AddDeviceToFootprint(fp, tree, st.st_rdev, start, count);
        else if (st.st_dev) fp.files.push_back({st.st_dev, st.st_ino});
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
            // Its device whole, or the image file it lies in (a file counts whole).
            addPath(v->path, 0, 0);
        } else if (IsPhysicalDiskId(rec->HostDriveId)) {
            // Without an entry in the device map, the volume is narrowed to its sectors on the
            // host disk: start 2048 with 4096 sectors covers 2048 to 6143, and the rest of the
            // disk stays available for output.
            if (const PhysicalDisk* d = devices->disk(rec->HostDriveId)) addPath(d->path, rec->StartSector, rec->SectorCount);
        }
        break;
    case NodeRaidDisk: case NodeRaidVolume: case NodeRaidLostQuick: case NodeRaidLostDeep: {
        // A RAID set is its member disks, each whole: where a member's data
        // begins is the guess of a search.
        const RaidConfig& raid = App().Raid.Config;
        // The count is clamped to the member array, so a wrong MemberCount cannot index past it.
        // Members whose disk number lies outside 0..0x7E are passed over.
        const int members = std::clamp(raid.MemberCount, 0, int(raid.Members.size()));
        for (int i = 0; i < members; ++i)
            if (raid.Members[std::size_t(i)].Disk >= 0 && raid.Members[std::size_t(i)].Disk < 0x7F)
                addDisk(DriveId(kFirstPhysicalDiskId + raid.Members[std::size_t(i)].Disk));
        break;
    }
    default:
        break;
    }
    return fp;
}

SourceFootprint FootprintOfCurrentSource(const DeviceTree& tree)
{
    // Held until the footprint is complete, because a reload may replace the list and the node
    // CurrentDrive points to. The result is a copy and needs no lock afterwards.
    QMutexLocker lock(&DriveListLock());
    const DriveNode* node = App().CurrentDrive;
    return node ? FootprintOfNode(*node, tree) : SourceFootprint{};
}

OutputRefusal RefuseOutput(const QString& path, const SourceFootprint& sources, const DeviceTree& tree,
                           const FileStat& given)
{
    const FileStat& stat = given ? given : FileStat(systemStat);
    if (path.isEmpty()) return OutputRefusal::None;
    QString folder;
    struct stat st {};
    if (stat(path, st)) {
        if (S_ISDIR(st.st_mode)) {
            folder = path;
        } else {
            const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
            // Device and inode identify the file itself, so the source is recognised under another
            // spelling, a symbolic link or a hard link. This comes before the folder test to give
            // the more exact answer.
            if (S_ISREG(st.st_mode) && std::find(sources.files.begin(), sources.files.end(), id) != sources.files.end())
                return OutputRefusal::IsSource;
            // Writing to a device node goes straight to that device's sectors, so the node's own
            // device is compared, not the file system it lies in.
            if (S_ISBLK(st.st_mode) && DestinationOnSource(st.st_rdev, tree, sources)) return OutputRefusal::IsSource;
        }
    }
    // A file takes its space from the file system of its folder, and the file itself need not
    // exist yet. With the whole disk as source, a folder on one of its partitions gives OnSource.
    if (folder.isEmpty()) folder = QFileInfo(WrittenPath(path)).absolutePath();
    struct stat f {};
    // A folder that cannot be looked up gives no ground for refusal; the write itself has to
    // report the problem.
    if (!stat(folder, f)) return OutputRefusal::None;
    return DestinationOnSource(FileSystemDevice(f.st_dev, tree), tree, sources) ? OutputRefusal::OnSource
                                                                                : OutputRefusal::None;
}

OutputRefusal RefuseOutputForCurrentSource(const QString& path)
{
    // The tree is read anew for each question, so devices attached since the last one are
    // included.
    const DeviceTree tree = ReadDeviceTree();
    return RefuseOutput(path, FootprintOfCurrentSource(tree), tree);
}

QString OutputRefusalText(OutputRefusal refusal)
{
    // Having no default case lets the compiler warn about a new enumerator without a text; the
    // return after the switch covers values outside the enumeration.
    switch (refusal) {
    case OutputRefusal::None: return QString();
    case OutputRefusal::IsSource:
        return tr("The file to be written is the source being recovered. Please choose another file.");
    case OutputRefusal::OnSource:
        return tr("Source and destination volume are same. Please select another location as destination.");
    }
    return QString();
}
