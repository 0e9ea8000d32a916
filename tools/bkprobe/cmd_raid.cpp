// bkprobe raid-read: the virtual disk of a RAID set, from member images or disks.
// Parity orders are numbered 1 left synchronous, 2 left asynchronous, 3 right
// synchronous, 4 right asynchronous.
// bkprobe ldm: the volumes that Windows dynamic-disk metadata describes.
#include <QFileInfo>
#include <algorithm>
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
#include "tools/bkprobe/RaidProbe.h"

namespace {

// Writes sectors [first, first + count) of the virtual disk to stdout.
int writeVirtual(std::uint64_t first, std::uint64_t count)
{
    // Bounds both the memory used and the byte count of a read: 2048 sectors make 1 MiB, which
    // fits the 32-bit length that ReadWriteSectors is given.
    constexpr std::uint64_t chunk = 2048;  // sectors per read (1 MiB)
    // A count below the chunk gets a buffer of just that size, and a count of 0 still gets one
    // sector, so the vector is not empty.
    std::vector<std::uint8_t> buffer(std::min(chunk, std::max<std::uint64_t>(count, 1)) * kSectorSize);
    for (std::uint64_t done = 0; done < count;) {
        // The last read is cut to what is left: a count of 5000 is read as 2048, 2048 and 904
        // sectors.
        const std::uint64_t n = std::min(chunk, count - done);
        if (!ReadWriteSectors(kImageOrRaidDriveId, first + done, buffer.data(), std::uint32_t(n * kSectorSize)))
            return probe::fail(QStringLiteral("read failed at sector %1").arg(first + done));
        // A short write, such as to a full disk, ends the command. What was written before it
        // stays in the output, so the exit status has to tell whether the data is complete.
        if (std::fwrite(buffer.data(), 1, n * kSectorSize, stdout) != n * kSectorSize)
            return probe::fail(QStringLiteral("cannot write to standard output"));
        done += n;
    }
    return 0;
}

// Returns def when the option is absent, and nullopt with bad set when its value is not a number
// in [lo, hi]. bad is set but not cleared here, so one flag can gather the outcome of several
// calls; the caller must test it before dereferencing a result. lo and hi must not be negative,
// since they are compared as unsigned 64-bit values.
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

// Takes the options out first, so that what remains in args is the member list. setupKnownRaid
// then turns the checked values into the global RAID state, and writeVirtual reads the virtual
// disk from it.
int raidReadCommand(const QStringList& input)
{
    QStringList args = input;
    bool bad = false;
    const auto levelText = probe::takeOption(args, QStringLiteral("--level"));
    const auto blockKib = probe::takeOption(args, QStringLiteral("--block-kib"));
    const auto parity = optionalInt(args, "--parity", 1, 1, 4, bad);
    const auto repeat = optionalInt(args, "--repeat", 1, 1, 32, bad);
    const auto startText = probe::takeOption(args, QStringLiteral("--start"));
    const auto sectorText = probe::takeOption(args, QStringLiteral("--sector"));
    const auto countText = probe::takeOption(args, QStringLiteral("--count"));
    // Testing bad here is what allows parity and repeat to be dereferenced further down.
    if (bad || !levelText || !blockKib) return probe::usage("raid-read");
    const auto level = probe::parseNumber(*levelText);
    const auto kib = probe::parseNumber(*blockKib);
    const auto start = startText ? probe::parseNumber(*startText) : std::optional<std::uint64_t>(0);
    if (!level || (*level != 0 && *level != 5 && *level != 6) || !kib || *kib == 0 || *kib > 16384 || !start)
        return probe::usage("raid-read");

    QString error;
    const auto members = probe::parseRaidMembers(args, error);
    if (!members) return probe::fail(error, 2);
    const int n = int(members->disks.size());
    // RAID 5 needs one data and one parity member, RAID 6 one data and two parity members. Missing
    // members count towards n, as they keep their place in the list.
    if ((*level == 5 && n < 2) || (*level == 6 && n < 3))
        return probe::fail(QStringLiteral("too few members for RAID %1").arg(*level), 2);
    // A negative entry marks a missing member. all_of is also true for an empty list, so a RAID 0
    // request without members would end here too.
    if (std::all_of(members->disks.begin(), members->disks.end(), [](std::int32_t d) { return d < 0; }))
        return probe::fail(QStringLiteral("every member is missing"), 2);

    GlobalApp& g = App();
    g.RaidMode = 0;
    if (!probe::setupKnownRaid(int(*level), std::uint32_t(*kib), *start, *parity, *repeat, *members, error))
        return probe::fail(error, 2);

    // The virtual disk: whole stripe rows of the smallest member.
    std::uint64_t first = 0, count = g.Raid.VirtualSectors;
    // --count alone starts at sector 0, while --sector alone leaves k empty and ends in the usage
    // text.
    if (sectorText || countText) {
        const auto s = sectorText ? probe::parseNumber(*sectorText) : std::optional<std::uint64_t>(0);
        const auto k = countText ? probe::parseNumber(*countText) : std::nullopt;
        if (!s || !k) return probe::usage("raid-read");
        first = *s;
        count = *k;
    }
    // RaidMode is 1 just for the reads of the virtual disk. writeVirtual reports failure by its
    // return value, so the reset below runs on either outcome.
    g.RaidMode = 1;
    const int status = writeVirtual(first, count);
    g.RaidMode = 0;
    return status;
}

// Derives the kind from the components whose parent is the volume: a raid component outranks a
// striped one, and that a spanned one. A single spanned component with 3 parts gives "spanned",
// with 1 part "simple". stripe is set from the last matching component and left alone when none
// matches, so the caller must initialise it.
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
    // Each copy of a mirror is a spanned component of its own, so more than one under the same
    // volume means a mirror.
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
                // The disk name and number start as "?" and absent, so a partition whose disk
                // record is not found is still listed.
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
        // Orders the members by their index in the volume. Equal indexes, as in the copies of a
        // mirror, keep the order of the database.
        std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.index < b.index; });
        // The sum suits partitions laid end to end. Striping can use no more of each member than
        // the smallest one has, and raid5 gives up one member to parity: members of 1000, 1200 and
        // 1000 sectors make 3200 spanned, 3000 striped and 2000 as raid5.
        std::uint64_t size = sum;
        const QString k = QLatin1String(kind);
        if (k == QLatin1String("striped")) size = smallest * lines.size();
        else if (k == QLatin1String("raid5")) size = lines.size() > 1 ? smallest * (lines.size() - 1) : 0;
        if (lines.empty()) size = 0;
        std::printf("volume\t%s\t%s\t%u\t%llu\n", probe::Printable(v.Name).constData(), kind, stripe, (unsigned long long)size);
        for (const Line& l : lines) {
            // The DriveId is printed in decimal: disk 1 appears as 129, not 0x81.
            const QString disk = l.disk == kLdmDiskAbsent ? QStringLiteral("-") : QString::number(0x80 + l.disk);
            std::printf("member\t%s\t%s\t%s\t%s\t%llu\t%llu\n", probe::Printable(v.Name).constData(),
                        probe::Printable(l.partition).constData(), probe::Printable(l.diskName).constData(),
                        probe::Printable(disk).constData(), (unsigned long long)l.start,
                        (unsigned long long)l.count);
        }
    }
}

// Works in stages on the global state: the members go into the RAID configuration, the dynamic
// disks are detected, their database is parsed, and volumes are built from it. Without --read the
// result is listed; with it, one volume is selected and its sectors go to stdout.
int ldmCommand(const QStringList& input)
{
    QStringList args = input;
    bool bad = false;
    const auto level = optionalInt(args, "--level", 0, 0, 5, bad);
    const auto parityOrder = optionalInt(args, "--parity", 2, 1, 4, bad);
    const auto readText = probe::takeOption(args, QStringLiteral("--read"));
    // optionalInt checks a range only, so the levels 1 to 4 that it lets through are refused here.
    if (bad || args.isEmpty() || (*level != 0 && *level != 5)) return probe::usage("ldm");
    // The command line counts parity orders from 1, the LDM functions called below from 0: the
    // default 2 becomes 1.
    const int parity = *parityOrder - 1;
    std::optional<std::uint64_t> readIndex;
    if (readText) {
        readIndex = probe::parseNumber(*readText);
        if (!readIndex) return probe::usage("ldm");
    }
    QString error;
    const auto members = probe::parseRaidMembers(args, error);
    if (!members) return probe::fail(error, 2);

    GlobalApp& g = App();
    g.RaidMode = 0;
    // Both states are replaced whole, so nothing from an earlier set mixes with these members.
    g.Ldm = DynamicDiskState{};
    g.Raid = RaidState{};
    RaidConfig& c = g.Raid.Config;
    c.RaidLevel = std::uint8_t(*level);
    c.ParityRepeat = 1;
    c.MemberCount = int(members->disks.size());
    // DetectDynamicDisks takes no arguments, so the members have to be in the configuration before
    // it is called.
    for (std::size_t k = 0; k < members->disks.size(); ++k) c.Members[k].Disk = members->disks[k];

    if (!DetectDynamicDisks() || g.Ldm.LdmDisks.empty())
        return probe::fail(QStringLiteral("no dynamic disk among the members"));
    ParseLdmDatabase();
    // listVolumes joins all four tables, from volume to component to partition to disk record, so
    // one empty table is enough to give up.
    if (g.Ldm.LdmComponents.empty() || g.Ldm.LdmPartitions.empty() || g.Ldm.LdmDiskRecords.empty() ||
        g.Ldm.LdmVolumeRecords.empty())
        return probe::fail(QStringLiteral("no dynamic-disk database could be read"));
    PairLdmDiskRecords();
    g.Ldm.LdmVolumeMode = 1;
    BuildLdmVolumes();
    ProbeLdmVolumes(parity);

    if (!readIndex) {
        for (const LdmDiskInfo& d : g.Ldm.LdmDisks)
            std::printf("disk\t%d\t%s\t%llu\t%llu\t%llu\t%s\n", 0x80 + d.DiskNumber, probe::Printable(d.DiskGuid).constData(),
                        (unsigned long long)d.LogicalDiskStart, (unsigned long long)d.ConfigStart,
                        (unsigned long long)(d.ConfigSizeBytes / kSectorSize), d.IsGpt ? "gpt" : "mbr");
        listVolumes(g.Ldm);
        // The volumes of the chosen level as the virtual disk lays them out.
        for (const FoundVolume& v : g.Raid.RaidVolumes)
            std::printf("virtual\t%u\t%s\t%llu\t%llu\t%u\n", v.Index,
                        probe::Printable(g.Ldm.LdmVolumes[v.Index].Name).constData(), (unsigned long long)v.StartSector,
                        (unsigned long long)v.SectorCount, v.PartitionType);
        return 0;
    }
    // INDEX is the position in RaidVolumes, counted from 0, which is the order of the "virtual"
    // lines. It is not the first number on such a line, which indexes LdmVolumes.
    if (*readIndex >= g.Raid.RaidVolumes.size())
        return probe::fail(QStringLiteral("no RAID %1 volume %2").arg(*level).arg(*readIndex), 2);
    // The volume must be selected before RaidMode is raised and its sectors are read.
    if (!SelectLdmVolume(int(*readIndex), parity))
        return probe::fail(QStringLiteral("volume %1 cannot be read as a RAID set").arg(*readIndex));
    const FoundVolume& v = g.Raid.RaidVolumes[std::size_t(*readIndex)];
    g.RaidMode = 1;
    const int status = writeVirtual(v.StartSector, v.SectorCount);
    g.RaidMode = 0;
    return status;
}

}  // namespace

BKPROBE_COMMAND("raid-read",
                "raid-read --level 0|5|6 --block-kib KIB [--parity 1-4] [--repeat 1-32] [--start SECTOR]\n"
                "                  [--sector N --count N] MEMBER...   (MEMBER: image, 0x80+n or missing)",
                raidReadCommand);
// Without options this takes level 0 and parity order 2, whereas raid-read insists on a level and
// defaults to order 1.
BKPROBE_COMMAND("ldm", "ldm [--level 0|5] [--parity 1-4] [--read INDEX] DISK...", ldmCommand);
