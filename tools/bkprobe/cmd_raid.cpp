// bkprobe raid-read: the virtual disk of a RAID set, from member images or disks.
// bkprobe ldm: the volumes that Windows dynamic-disk metadata describes.
#include <QFileInfo>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "devices/DriveIdMap.h"
#include "devices/DynamicDisk.h"
#include "devices/GlobalApp.h"
#include "devices/RaidLayout.h"
#include "devices/RaidReader.h"
#include "devices/SectorAccess.h"
#include "tools/bkprobe/Probe.h"

namespace {

// Members named on the command line: image or device paths (which become
// the disks of a device map, disk0 up, in the order given), DriveIds of
// physical disks (0x80 + n), or "missing" for a member that is gone.
struct MemberList {
    std::vector<std::int32_t> disks;  // negative: placeholders -1, -2, ...
    std::int32_t lastPlaceholder = 0;
};

std::optional<MemberList> parseMembers(const QStringList& args, QString& error)
{
    MemberList out;
    QStringList mapEntries;
    bool anyId = false;
    for (const QString& a : args) {
        if (a == QLatin1String("missing")) {
            out.disks.push_back(--out.lastPlaceholder);
            continue;
        }
        if (QFileInfo::exists(a)) {
            if (a.contains(QLatin1Char(','))) {
                error = QStringLiteral("a member path may not contain a comma: %1").arg(a);
                return std::nullopt;
            }
            const int n = int(mapEntries.size());
            mapEntries << QStringLiteral("disk%1=%2").arg(n).arg(QFileInfo(a).absoluteFilePath());
            out.disks.push_back(n);
            continue;
        }
        const auto id = probe::parseNumber(a);
        if (!id || *id < kFirstPhysicalDiskId || *id > 0xFF) {
            error = QStringLiteral("no such member: %1").arg(a);
            return std::nullopt;
        }
        anyId = true;
        out.disks.push_back(std::int32_t(*id - kFirstPhysicalDiskId));
    }
    if (anyId && !mapEntries.isEmpty()) {
        error = QStringLiteral("members are either all files or all disk ids");
        return std::nullopt;
    }
    if (out.disks.empty() || out.disks.size() > kMaxRaidMembers) {
        error = QStringLiteral("give 1 to %1 members").arg(kMaxRaidMembers);
        return std::nullopt;
    }
    if (!mapEntries.isEmpty()) {
        setenv("BK_DEVICE_MAP", mapEntries.join(QLatin1Char(',')).toLocal8Bit().constData(), 1);
        RefreshDevices();
    }
    return out;
}

std::uint64_t diskSectorsOf(std::int32_t disk)
{
    std::uint64_t count = 0;
    if (disk >= 0 && disk < 0x80) GetDiskSectorCount(DriveId(kFirstPhysicalDiskId + disk), count);
    return count;
}

// Writes sectors [first, first + count) of the virtual disk to stdout.
int writeVirtual(std::uint64_t first, std::uint64_t count)
{
    constexpr std::uint64_t chunk = 2048;  // sectors per read (1 MiB)
    std::vector<std::uint8_t> buffer(std::min(chunk, std::max<std::uint64_t>(count, 1)) * kSectorSize);
    for (std::uint64_t done = 0; done < count;) {
        const std::uint64_t n = std::min(chunk, count - done);
        if (!ReadWriteSectors(kImageOrRaidDriveId, first + done, buffer.data(), std::uint32_t(n * kSectorSize)))
            return probe::fail(QStringLiteral("read failed at sector %1").arg(first + done));
        if (std::fwrite(buffer.data(), 1, n * kSectorSize, stdout) != n * kSectorSize)
            return probe::fail(QStringLiteral("cannot write to standard output"));
        done += n;
    }
    return 0;
}

std::optional<int> optionalInt(QStringList& args, const char* name, int def, int lo, int hi, bool& bad)
{
    const auto v = probe::takeOption(args, QLatin1String(name));
    if (!v) return def;
    const auto n = probe::parseNumber(*v);
    if (!n || *n < std::uint64_t(lo) || *n > std::uint64_t(hi)) {
        bad = true;
        return std::nullopt;
    }
    return int(*n);
}

int raidReadCommand(const QStringList& input)
{
    QStringList args = input;
    bool bad = false;
    const auto levelText = probe::takeOption(args, QStringLiteral("--level"));
    const auto blockKib = probe::takeOption(args, QStringLiteral("--block-kib"));
    const auto parity = optionalInt(args, "--parity", 0, 0, 3, bad);
    const auto repeat = optionalInt(args, "--repeat", 1, 1, 32, bad);
    const auto startText = probe::takeOption(args, QStringLiteral("--start"));
    const auto sectorText = probe::takeOption(args, QStringLiteral("--sector"));
    const auto countText = probe::takeOption(args, QStringLiteral("--count"));
    if (bad || !levelText || !blockKib) return probe::usage("raid-read");
    const auto level = probe::parseNumber(*levelText);
    const auto kib = probe::parseNumber(*blockKib);
    const auto start = startText ? probe::parseNumber(*startText) : std::optional<std::uint64_t>(0);
    if (!level || (*level != 0 && *level != 5 && *level != 6) || !kib || *kib == 0 || *kib > 16384 || !start)
        return probe::usage("raid-read");

    QString error;
    const auto members = parseMembers(args, error);
    if (!members) return probe::fail(error, 2);

    GlobalApp& g = App();
    g.RaidMode = 0;
    g.Ldm = DynamicDiskState{};
    RaidConfig& c = g.Raid.Config;
    c.Clear();
    c.RaidLevel = std::uint8_t(*level);
    c.ParityRepeat = std::uint8_t(*repeat);
    c.MemberCount = int(members->disks.size());
    c.BlockSizeSectors = std::uint32_t(*kib * 2);
    c.BlockSizeBytes = *kib * 1024;
    std::uint64_t smallest = UINT64_MAX;
    for (std::size_t k = 0; k < members->disks.size(); ++k) {
        RaidMemberRow& m = c.Members[k];
        m.Disk = members->disks[k];
        m.StartSector = *start;
        if (m.Disk < 0) continue;
        const std::uint64_t size = diskSectorsOf(m.Disk);
        if (size == 0) return probe::fail(QStringLiteral("member %1 cannot be opened").arg(k + 1));
        m.SectorCount = size > *start ? size - *start : 0;
        smallest = std::min(smallest, m.SectorCount);
    }
    g.Raid.LastPlaceholderNumber = members->lastPlaceholder;
    const int n = c.MemberCount;
    int data = n;
    if (c.RaidLevel == 0) {
        BuildRaidLayout(c, g.Raid.Layout, *parity);
    } else if (c.RaidLevel == 5) {
        data = n - 1;
        c.LayoutPeriod = std::uint32_t(c.ParityRepeat) * std::uint32_t(n - 1) * std::uint32_t(n);
        BuildRaidLayout(c, g.Raid.Layout, *parity);
    } else {
        data = n - 2;
        BuildRaid6Layout(c, g.Raid.Layout, *parity, g.Raid.RaidLayoutRowCount);
    }
    if (g.Raid.Layout.IsEmpty() || data < 1) return probe::fail(QStringLiteral("too few members for RAID %1").arg(*level), 2);
    if (smallest == UINT64_MAX) return probe::fail(QStringLiteral("every member is missing"), 2);

    // The virtual disk: whole stripe rows of the smallest member.
    const std::uint64_t rows = smallest / c.BlockSizeSectors;
    const std::uint64_t virtualSectors = rows * c.BlockSizeSectors * std::uint64_t(data);
    std::uint64_t first = 0, count = virtualSectors;
    if (sectorText || countText) {
        const auto s = sectorText ? probe::parseNumber(*sectorText) : std::optional<std::uint64_t>(0);
        const auto k = countText ? probe::parseNumber(*countText) : std::nullopt;
        if (!s || !k) return probe::usage("raid-read");
        first = *s;
        count = *k;
    }
    g.RaidMode = 1;
    const int status = writeVirtual(first, count);
    g.RaidMode = 0;
    return status;
}

const char* kindOf(const DynamicDiskState& ldm, const LdmVolumeRecord& v, std::uint32_t& stripe)
{
    int spanned = 0, striped = 0, raid = 0;
    std::uint32_t parts = 0;
    for (const LdmComponent& c : ldm.LdmComponents) {
        if (c.ParentId != v.ObjectId) continue;
        spanned += c.ComponentType == LdmComponentSpanned;
        striped += c.ComponentType == LdmComponentStriped;
        raid += c.ComponentType == LdmComponentRaid;
        stripe = c.StripeSize;
        parts = c.PartCount;
    }
    if (raid) return "raid5";
    if (striped) return "striped";
    if (spanned > 1) return "mirrored";
    if (spanned == 1) return parts > 1 ? "spanned" : "simple";
    return "unknown";
}

// One line per volume of the database, then one per member partition:
//   volume <TAB> name <TAB> kind <TAB> stripe sectors <TAB> size sectors
//   member <TAB> volume <TAB> partition <TAB> disk name <TAB> disk (or -) <TAB> start <TAB> sectors
void listVolumes(const DynamicDiskState& ldm)
{
    for (const LdmVolumeRecord& v : ldm.LdmVolumeRecords) {
        std::uint32_t stripe = 0;
        const char* kind = kindOf(ldm, v, stripe);
        struct Line {
            std::uint32_t index;
            QString partition, diskName;
            std::int32_t disk;
            std::uint64_t start, count;
        };
        std::vector<Line> lines;
        std::uint64_t sum = 0, smallest = UINT64_MAX;
        for (const LdmComponent& c : ldm.LdmComponents) {
            if (c.ParentId != v.ObjectId) continue;
            for (const LdmPartition& p : ldm.LdmPartitions) {
                if (p.ParentId != c.ObjectId) continue;
                Line l{p.PartitionIndex, p.Name, QStringLiteral("?"), kLdmDiskAbsent, p.StartSector, p.SectorCount};
                for (const LdmDiskRecord& d : ldm.LdmDiskRecords) {
                    if (d.ObjectId == p.DiskId) {
                        l.diskName = d.Name;
                        l.disk = d.PhysicalDisk;
                        break;
                    }
                }
                lines.push_back(l);
                sum += p.SectorCount;
                smallest = std::min(smallest, p.SectorCount);
            }
        }
        std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.index < b.index; });
        std::uint64_t size = sum;
        const QString k = QLatin1String(kind);
        if (k == QLatin1String("striped")) size = smallest * lines.size();
        else if (k == QLatin1String("raid5")) size = lines.size() > 1 ? smallest * (lines.size() - 1) : 0;
        if (lines.empty()) size = 0;
        std::printf("volume\t%s\t%s\t%u\t%llu\n", qPrintable(v.Name), kind, stripe, (unsigned long long)size);
        for (const Line& l : lines) {
            const QString disk = l.disk == kLdmDiskAbsent ? QStringLiteral("-") : QString::number(0x80 + l.disk);
            std::printf("member\t%s\t%s\t%s\t%s\t%llu\t%llu\n", qPrintable(v.Name), qPrintable(l.partition),
                        qPrintable(l.diskName), qPrintable(disk), (unsigned long long)l.start,
                        (unsigned long long)l.count);
        }
    }
}

int ldmCommand(const QStringList& input)
{
    QStringList args = input;
    bool bad = false;
    const auto level = optionalInt(args, "--level", 0, 0, 5, bad);
    const auto parity = optionalInt(args, "--parity", 1, 0, 3, bad);
    const auto readText = probe::takeOption(args, QStringLiteral("--read"));
    if (bad || args.isEmpty() || (*level != 0 && *level != 5)) return probe::usage("ldm");
    std::optional<std::uint64_t> readIndex;
    if (readText) {
        readIndex = probe::parseNumber(*readText);
        if (!readIndex) return probe::usage("ldm");
    }
    QString error;
    const auto members = parseMembers(args, error);
    if (!members) return probe::fail(error, 2);

    GlobalApp& g = App();
    g.RaidMode = 0;
    g.Ldm = DynamicDiskState{};
    g.Raid = RaidState{};
    RaidConfig& c = g.Raid.Config;
    c.RaidLevel = std::uint8_t(*level);
    c.ParityRepeat = 1;
    c.MemberCount = int(members->disks.size());
    for (std::size_t k = 0; k < members->disks.size(); ++k) c.Members[k].Disk = members->disks[k];

    if (!DetectDynamicDisks() || g.Ldm.LdmDisks.empty())
        return probe::fail(QStringLiteral("no dynamic disk among the members"));
    ParseLdmDatabase();
    if (g.Ldm.LdmComponents.empty() || g.Ldm.LdmPartitions.empty() || g.Ldm.LdmDiskRecords.empty() ||
        g.Ldm.LdmVolumeRecords.empty())
        return probe::fail(QStringLiteral("no dynamic-disk database could be read"));
    PairLdmDiskRecords();
    g.Ldm.LdmVolumeMode = 1;
    BuildLdmVolumes();
    ProbeLdmVolumes(*parity);

    if (!readIndex) {
        for (const LdmDiskInfo& d : g.Ldm.LdmDisks)
            std::printf("disk\t%d\t%s\t%llu\t%llu\t%llu\t%s\n", 0x80 + d.DiskNumber, qPrintable(d.DiskGuid),
                        (unsigned long long)d.LogicalDiskStart, (unsigned long long)d.ConfigStart,
                        (unsigned long long)(d.ConfigSizeBytes / kSectorSize), d.IsGpt ? "gpt" : "mbr");
        listVolumes(g.Ldm);
        // The volumes of the chosen level as the virtual disk lays them out.
        for (const FoundVolume& v : g.Raid.RaidVolumes)
            std::printf("virtual\t%u\t%s\t%llu\t%llu\t%u\n", v.Index,
                        qPrintable(g.Ldm.LdmVolumes[v.Index].Name), (unsigned long long)v.StartSector,
                        (unsigned long long)v.SectorCount, v.PartitionType);
        return 0;
    }
    if (*readIndex >= g.Raid.RaidVolumes.size())
        return probe::fail(QStringLiteral("no RAID %1 volume %2").arg(*level).arg(*readIndex), 2);
    if (!SelectLdmVolume(int(*readIndex), *parity))
        return probe::fail(QStringLiteral("volume %1 cannot be read as a RAID set").arg(*readIndex));
    const FoundVolume& v = g.Raid.RaidVolumes[std::size_t(*readIndex)];
    g.RaidMode = 1;
    const int status = writeVirtual(v.StartSector, v.SectorCount);
    g.RaidMode = 0;
    return status;
}

}  // namespace

BKPROBE_COMMAND("raid-read",
                "raid-read --level 0|5|6 --block-kib KIB [--parity 0-3] [--repeat 1-32] [--start SECTOR]\n"
                "                  [--sector N --count N] MEMBER...   (MEMBER: image, 0x80+n or missing)",
                raidReadCommand);
BKPROBE_COMMAND("ldm", "ldm [--level 0|5] [--parity 0-3] [--read INDEX] DISK...", ldmCommand);
