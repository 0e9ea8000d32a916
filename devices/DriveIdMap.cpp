/*
 * Finds the disks and volumes of the machine and publishes them as one read-only snapshot. The
 * disks come from BK_DEVICE_MAP when that variable is set and from /sys/block otherwise; the
 * volumes of each disk are then added in disk order. Volume ids are handed out in the order of
 * adding, so sorting decides which id a device gets. CurrentDevices builds the snapshot on first
 * use and RefreshDevices replaces it, while callers that hold an older one keep it alive through
 * their shared pointer.
 */
#include "devices/DriveIdMap.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QRegularExpression>
#include <algorithm>
#include <cstring>

#include "devices/BlockSource.h"
#include "devices/PartitionTable.h"

// The returned pointer leads into this snapshot's list, so the caller must hold the snapshot for
// as long as it uses the pointer. Null means no such id.
const PhysicalDisk* DeviceSnapshot::disk(DriveId id) const
{
    for (const PhysicalDisk& d : disks)
        if (d.id == id) return &d;
    return nullptr;
}

const VolumeLocation* DeviceSnapshot::volume(DriveId id) const
{
    for (const VolumeLocation& v : volumes)
        if (v.id == id) return &v;
    return nullptr;
}

namespace {

// Splits a name into runs of letters and digits.
QStringList runs(const QString& s)
{
    QStringList out;
    for (QChar c : s) {
        const bool digit = c.isDigit();
        // A change between digit and non-digit opens a new run, so "0n1p2" becomes 0, n, 1, p, 2.
        // A run is created with its first character, which makes at(0) valid.
        if (out.isEmpty() || out.last().at(0).isDigit() != digit) out.append(QString(c));
        else out.last().append(c);
    }
    return out;
}

// An unreadable file gives an empty string, which callers see as number 0 or as not removable.
// Trimming removes the newline that ends sysfs values.
QString readSysText(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromLatin1(f.readAll()).trimmed();
}

std::vector<PhysicalDisk> enumerateRealDisks()
{
    // Anchored at both ends, so loop, RAM and optical devices stay out. Device-mapper and md
    // devices are not disks here; addSpannedVolumes lists them as volumes.
    static const QRegularExpression wanted(
        QStringLiteral("^(sd[a-z]+|nvme\\d+n\\d+|vd[a-z]+|mmcblk\\d+|xvd[a-z]+)$"));
    QStringList names;
    for (const QString& n : QDir(QStringLiteral("/sys/block")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (wanted.match(n).hasMatch()) names.append(n);
    // Ids follow the position in this list, so the order must not depend on the directory listing.
    // Plain alphabetical order would put sdaa before sdb.
    std::sort(names.begin(), names.end(), KernelNameLess);
    std::vector<PhysicalDisk> disks;
    for (const QString& n : names) {
        if (disks.size() >= 127) break;  // 0x80 + 127 = 255 is kept for images and RAID sets
        PhysicalDisk d;
        d.number = int(disks.size());
        d.id = DriveId(kFirstPhysicalDiskId + d.number);
        d.name = n;
        d.path = QStringLiteral("/dev/") + n;
        d.removable = readSysText(QStringLiteral("/sys/block/%1/removable").arg(n)) == QLatin1String("1");
        disks.push_back(d);
    }
    return disks;
}

struct PartitionInfo {
    int number;
    QString name;
    std::uint64_t start, count;
};

std::vector<PartitionInfo> realPartitions(const QString& disk)
{
    std::vector<PartitionInfo> parts;
    const QString base = QStringLiteral("/sys/block/") + disk;
    for (const QString& n : QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // The disk's directory also holds entries such as queue; a partition is recognised by the
        // disk's name as prefix and by its own "partition" file.
        if (!n.startsWith(disk) || !QFile::exists(base + QLatin1Char('/') + n + QStringLiteral("/partition")))
            continue;
        PartitionInfo p;
        p.number = readSysText(base + QLatin1Char('/') + n + QStringLiteral("/partition")).toInt();
        p.name = n;
        // The kernel gives start and size in 512-byte units whatever the sector size of the disk,
        // which is why callers multiply by 512.
        p.start = readSysText(base + QLatin1Char('/') + n + QStringLiteral("/start")).toULongLong();
        p.count = readSysText(base + QLatin1Char('/') + n + QStringLiteral("/size")).toULongLong();
        parts.push_back(p);
    }
    // Listed by name, sda10 would come before sda2; volume ids are meant to follow the partition
    // number.
    std::sort(parts.begin(), parts.end(), [](const PartitionInfo& a, const PartitionInfo& b) { return a.number < b.number; });
    return parts;
}

// A file system that fills the source from sector 0: its boot sector
// names it, or, when that sector cannot be read, a backup of it (FAT32 at
// sector 6, exFAT at sector 12, NTFS in the last sector), so that one
// failing sector does not hide the volume.
bool holdsFileSystem(BlockSource& src)
{
    std::uint8_t s[512];
    // A readable sector 0 decides alone; the backups count only when it cannot be read.
    if (src.ReadExact(0, s, 512)) return IsFileSystemBootSector(s);
    const std::uint64_t sectors = src.SizeBytes() / 512;
    // For a source under 512 bytes sectors - 1 wraps around, so the loop tests sectors == 0 before
    // it uses the position.
    for (const std::uint64_t backup : {std::uint64_t(6), std::uint64_t(12), sectors - 1}) {
        if (sectors == 0 || backup >= sectors || !src.ReadExact(backup * 512, s, 512) || !IsFileSystemBootSector(s))
            continue;
        const bool ntfs = std::memcmp(s + 3, "NTFS    ", 8) == 0, exfat = std::memcmp(s + 3, "EXFAT   ", 8) == 0;
        // Each position counts only for the file system that keeps its backup there. An NTFS boot
        // sector found at sector 12, for example, is not accepted.
        if (backup == 6 ? !ntfs && !exfat : backup == 12 ? exfat : ntfs) return true;
    }
    return false;
}

// The id equals the position in the list. Once kMaxVolumeIds volumes exist, further ones are
// dropped silently.
void addVolume(DeviceSnapshot& snap, VolumeLocation v)
{
    if (snap.volumes.size() >= std::size_t(kMaxVolumeIds)) return;
    v.id = DriveId(snap.volumes.size());
    snap.volumes.push_back(std::move(v));
}

void addImageVolumes(DeviceSnapshot& snap, const PhysicalDisk& d)
{
    auto src = SourceTable::Get(d.path);
    if (!src) return;
    const PartitionTable table = ReadPartitionTable([&](std::uint64_t sector, void* buf, std::size_t n) {
        // The test keeps sector * 512 from overflowing: a huge sector number counts as a failed
        // read instead of wrapping to a position near the start of the image.
        return sector <= UINT64_MAX / 512 && src->ReadExact(sector * 512, buf, n);
    });
    const std::uint64_t diskSectors = src->SizeBytes() / 512;
    // Without a partition table the image is either one volume from its first byte on or, with no
    // file system recognised, no volume at all.
    if (table.kind == TableKind::None) {
        if (!holdsFileSystem(*src)) return;
        VolumeLocation v;
        v.name = d.name;
        v.path = d.path;
        v.lengthBytes = src->SizeBytes();
        v.hostDisk = d.id;
        v.sectorCount = diskSectors;
        addVolume(snap, v);
        return;
    }
    for (const TableEntry& e : table.entries) {
        if (e.start >= diskSectors) continue;  // lies outside the image
        VolumeLocation v;
        v.name = d.name + QStringLiteral("p%1").arg(e.number);
        // The volume keeps the image's path and is found through offsetBytes, unlike a real
        // partition, which has a device node of its own.
        v.path = d.path;
        v.offsetBytes = e.start * 512;
        // Cuts a partition that runs past the end of the image: with 1000 sectors, start 800 and
        // count 500 leave 200. The check above keeps the subtraction from going below zero.
        v.sectorCount = std::min(e.count, diskSectors - e.start);
        v.lengthBytes = v.sectorCount * 512;
        v.hostDisk = d.id;
        v.startSector = e.start;
        v.partitionNumber = e.number;
        v.mbrType = e.mbrType;
        addVolume(snap, v);
    }
}

void addRealVolumes(DeviceSnapshot& snap, const PhysicalDisk& d)
{
    const std::vector<PartitionInfo> parts = realPartitions(d.name);
    // The disk itself is opened only when the kernel lists no partitions; otherwise the sysfs
    // values suffice.
    if (parts.empty()) {
        auto src = SourceTable::Get(d.path);
        if (!src || !holdsFileSystem(*src)) return;
        VolumeLocation v;
        v.name = d.name;
        v.path = d.path;
        v.lengthBytes = src->SizeBytes();
        v.hostDisk = d.id;
        v.sectorCount = src->SizeBytes() / 512;
        addVolume(snap, v);
        return;
    }
    for (const PartitionInfo& p : parts) {
        VolumeLocation v;
        v.name = p.name;
        v.path = QStringLiteral("/dev/") + p.name;
        v.lengthBytes = p.count * 512;
        v.hostDisk = d.id;
        v.startSector = p.start;
        v.sectorCount = p.count;
        v.partitionNumber = p.number;
        addVolume(snap, v);
    }
}

// Device-mapper and md devices: volumes of their own that lie on one or
// more disks (they are marked spanned by the drive list).
void addSpannedVolumes(DeviceSnapshot& snap)
{
    static const QRegularExpression spanned(QStringLiteral("^(dm-\\d+|md\\d+)$"));
    QStringList names;
    for (const QString& n : QDir(QStringLiteral("/sys/block")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (spanned.match(n).hasMatch()) names.append(n);
    std::sort(names.begin(), names.end(), KernelNameLess);
    for (const QString& n : names) {
        VolumeLocation v;
        v.name = n;
        v.path = QStringLiteral("/dev/") + n;
        v.sectorCount = readSysText(QStringLiteral("/sys/block/%1/size").arg(n)).toULongLong();
        v.lengthBytes = v.sectorCount * 512;
        // A size of 0, which also results from an unreadable size file, means there is nothing to
        // read, so the device uses up no id.
        if (v.sectorCount) addVolume(snap, v);
    }
}

std::shared_ptr<const DeviceSnapshot> enumerate()
{
    auto snap = std::make_shared<DeviceSnapshot>();
    const QByteArray map = qgetenv("BK_DEVICE_MAP");
    // Tests for null, not for empty: a variable that is set but empty still selects the map, and
    // the snapshot then has no disks instead of the real ones.
    if (!map.isNull()) {
        snap->fromDeviceMap = true;
        QString error;
        // A bad entry leads to a warning, not to an empty result: the disks parsed before it are
        // still in the list and are used.
        if (!ParseDeviceMap(QString::fromLocal8Bit(map), snap->disks, &error))
            qWarning("BK_DEVICE_MAP: %s", qPrintable(error));
        for (const PhysicalDisk& d : snap->disks) {
            // Set before addImageVolumes opens the image, so that the search for partitions and
            // file systems already runs with these ranges in place.
            SourceTable::SetBadSectors(d.path, d.badSectors);
            addImageVolumes(*snap, d);
        }
    } else {
        snap->disks = enumerateRealDisks();
        for (const PhysicalDisk& d : snap->disks) addRealVolumes(*snap, d);
        // Added last, so that these devices do not shift the ids of volumes on ordinary disks.
        addSpannedVolumes(*snap);
    }
    return snap;
}

QMutex& snapshotMutex()
{
    static QMutex m;
    return m;
}
// Returns the shared slot itself, so it may be touched only while snapshotMutex is held.
std::shared_ptr<const DeviceSnapshot>& snapshotSlot()
{
    static std::shared_ptr<const DeviceSnapshot> s;
    return s;
}

}  // namespace

bool KernelNameLess(const QString& a, const QString& b)
{
    // The family prefix first (dm-, md, mmcblk, nvme, sd, vd, xvd), then the rest run
    // by run: digits by value, letters by length then alphabet (sdz < sdaa).
    static const QStringList families{QStringLiteral("dm-"), QStringLiteral("md"), QStringLiteral("mmcblk"), QStringLiteral("nvme"), QStringLiteral("sd"),
                                      QStringLiteral("vd"), QStringLiteral("xvd")};
    const auto familyOf = [](const QString& s) {
        for (const QString& f : families)
            if (s.startsWith(f)) return f;
        return QString();
    };
    const QString fa = familyOf(a), fb = familyOf(b);
    // Families compare alphabetically, and a name of no known family has an empty prefix and sorts
    // first.
    if (fa != fb) return fa < fb;
    const QStringList ra = runs(a.mid(fa.size())), rb = runs(b.mid(fb.size()));
    for (int i = 0; i < std::min(ra.size(), rb.size()); ++i) {
        const QString& x = ra[i];
        const QString& y = rb[i];
        if (x == y) continue;
        const bool dx = x.at(0).isDigit(), dy = y.at(0).isDigit();
        // Where one name has a digit and the other a letter, the digit sorts first.
        if (dx != dy) return dx;
        if (dx) {
            const qulonglong nx = x.toULongLong(), ny = y.toULongLong();
            if (nx != ny) return nx < ny;
        }
        // For numbers this is reached when the values are equal but the spelling differs, as in 1
        // and 01; the shorter comes first, so distinct names never tie.
        if (x.size() != y.size()) return x.size() < y.size();
        return x < y;
    }
    // All shared runs are equal, so the name that ends first is the smaller: nvme0n1 sorts before
    // nvme0n1p1.
    return ra.size() < rb.size();
}

bool ParseDeviceMap(const QString& value, std::vector<PhysicalDisk>& disks, QString* error)
{
    disks.clear();
    static const QRegularExpression key(QStringLiteral("^disk(\\d{1,3})$"));
    // Commas separate the entries, so a path or model name cannot contain one. Empty entries, such
    // as one left by a trailing comma, are skipped.
    for (const QString& item : value.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        // The first equals sign ends the key; later ones belong to the path or to its options.
        const int eq = item.indexOf(QLatin1Char('='));
        const auto m = key.match(eq > 0 ? item.left(eq).trimmed() : QString());
        if (eq <= 0 || !m.hasMatch()) {
            if (error) *error = QStringLiteral("expected diskN=PATH, got \"%1\"").arg(item);
            return false;
        }
        // The limit keeps the highest id at 0x80 + 126 = 254, the same as for real disks.
        const int n = m.captured(1).toInt();
        if (n > 126) {
            if (error) *error = QStringLiteral("disk number %1 is above 126").arg(n);
            return false;
        }
        PhysicalDisk d;
        d.number = n;
        d.id = DriveId(kFirstPhysicalDiskId + n);
        d.name = QStringLiteral("disk%1").arg(n);
        d.path = item.mid(eq + 1);
        // Options are taken off the end one by one; what is left is the path.
        for (;;) {
            // Working from the end lets a path contain colons: "/a:b.img:removable" loses
            // ":removable", then "b.img" is no known option and "/a:b.img" remains. An option
            // value, however, cannot contain a colon. If model or serial is given twice, the
            // leftmost wins because it is read last.
            const int colon = d.path.lastIndexOf(QLatin1Char(':'));
            if (colon < 0) break;
            const QString option = d.path.mid(colon + 1);
            if (option == QLatin1String("removable")) {
                d.removable = true;
            } else if (option.startsWith(QLatin1String("bad="))) {
                SectorRange range;
                // A malformed bad= option fails the whole map instead of being taken as part of
                // the path.
                if (!ParseBadSectorOption(option, range, error)) return false;
                d.badSectors.push_back(range);
            } else if (option.startsWith(QLatin1String("model="))) {
                d.model = option.mid(6);
            } else if (option.startsWith(QLatin1String("serial="))) {
                d.serial = option.mid(7);
            } else {
                break;
            }
            d.path.truncate(colon);
        }
        if (d.path.isEmpty()) {
            if (error) *error = QStringLiteral("disk%1 has no path").arg(n);
            return false;
        }
        for (const PhysicalDisk& other : disks) {
            // Numbers are compared, not spellings, so disk1 and disk01 clash; both would receive
            // the same id.
            if (other.number == n) {
                if (error) *error = QStringLiteral("disk%1 is listed twice").arg(n);
                return false;
            }
        }
        disks.push_back(d);
    }
    // Puts the disks in number order however the variable lists them, and with them the volume
    // ids.
    std::sort(disks.begin(), disks.end(), [](const PhysicalDisk& a, const PhysicalDisk& b) { return a.number < b.number; });
    return true;
}

bool ParseBadSectorOption(const QString& option, SectorRange& range, QString* error)
{
    // At most 19 digits are allowed, and 9999999999999999999 still fits into 64 bits, so the
    // conversion cannot overflow.
    static const QRegularExpression badRange(QStringLiteral("^bad=(\\d{1,19})-(\\d{1,19})$"));
    const auto r = badRange.match(option);
    bool okFirst = false, okLast = false;
    const qulonglong first = r.hasMatch() ? r.captured(1).toULongLong(&okFirst) : 0;
    const qulonglong last = r.hasMatch() ? r.captured(2).toULongLong(&okLast) : 0;
    // A text that does not match leaves both flags false and ends here as well. Equal ends are
    // valid, as in bad=5-5, and range is written only on success.
    if (!okFirst || !okLast || last < first) {
        if (error) *error = QStringLiteral("expected bad=FIRST-LAST, got \"%1\"").arg(option);
        return false;
    }
    range = {first, last};
    return true;
}

bool IsFloppyDrive(DriveId id)
{
    // Higher ids are answered without asking for the snapshot, so they never set off an
    // enumeration.
    if (id > 1) return false;
    const std::shared_ptr<const DeviceSnapshot> devices = CurrentDevices();
    const VolumeLocation* v = devices ? devices->volume(id) : nullptr;
    return v && v->name.startsWith(QLatin1String("fd"));
}

std::shared_ptr<const DeviceSnapshot> CurrentDevices()
{
    QMutexLocker lock(&snapshotMutex());
    // The first enumeration runs under the lock, so threads arriving together wait and share one
    // snapshot. Code called from enumerate must not call CurrentDevices, since this mutex is not
    // recursive and would deadlock.
    if (!snapshotSlot()) snapshotSlot() = enumerate();
    return snapshotSlot();
}

std::shared_ptr<const DeviceSnapshot> RefreshDevices()
{
    // Enumerates before taking the lock, so other threads go on using an existing snapshot during
    // slow device access. Of two simultaneous refreshes, the one that takes the lock last stays in
    // place, though each caller gets its own result.
    auto fresh = enumerate();
    QMutexLocker lock(&snapshotMutex());
    snapshotSlot() = fresh;
    return fresh;
}
