/*
 * Turns RAID members and parameters given as text into the global state that the RAID code reads.
 * The member list is parsed first, which may replace the process's device map; the disk numbers it
 * yields are then sized and fed to the RAID setup. Negative numbers stand for absent members all
 * the way through and are never opened.
 */
#include "tools/bkprobe/RaidProbe.h"

#include <QFileInfo>
#include <cstdlib>

#include "devices/DriveIdMap.h"
#include "devices/GlobalApp.h"
#include "devices/RaidReader.h"
#include "devices/SectorAccess.h"
#include "raid/RaidSetup.h"
#include "tools/bkprobe/Probe.h"

namespace probe {

// Order matters, since a member's position is its place in the set. Paths are tried before
// numbers, so an existing file named 0x80 counts as a file.
std::optional<RaidMembers> parseRaidMembers(const QStringList& args, QString& error)
{
    RaidMembers out;
    QStringList mapEntries;
    bool anyId = false;
    for (const QString& a : args) {
        if (a == QLatin1String("missing")) {
            // Counts down from 0: the first absent member is -1, the second -2, so each stays
            // distinct.
            out.disks.push_back(--out.lastPlaceholder);
            continue;
        }
        if (QFileInfo::exists(a)) {
            // The comma separates the entries of the map built below, and a colon introduces
            // options there.
            if (a.contains(QLatin1Char(',')) || a.contains(QLatin1Char(':'))) {
                error = QStringLiteral("a member path may not contain a comma or colon: %1").arg(a);
                return std::nullopt;
            }
            // Numbered by files so far, not by position: "a.img missing b.img" gives 0, -1, 1.
            const int n = int(mapEntries.size());
            mapEntries << QStringLiteral("disk%1=%2").arg(n).arg(QFileInfo(a).absoluteFilePath());
            out.disks.push_back(n);
            continue;
        }
        const auto id = parseNumber(a);
        if (!id || *id < kFirstPhysicalDiskId || *id > 0xFF) {
            error = QStringLiteral("no such member: %1").arg(a);
            return std::nullopt;
        }
        anyId = true;
        out.disks.push_back(std::int32_t(*id - kFirstPhysicalDiskId));
    }
    // Both kinds number their disks from 0, so the first file and the first physical disk would be
    // the same member.
    if (anyId && !mapEntries.isEmpty()) {
        error = QStringLiteral("members are either all files or all disk ids");
        return std::nullopt;
    }
    if (out.disks.empty() || out.disks.size() > kMaxRaidMembers) {
        error = QStringLiteral("give 1 to %1 members").arg(kMaxRaidMembers);
        return std::nullopt;
    }
    // Done after every check, so a rejected list leaves the environment alone. The variable must
    // be set before the refresh that follows it.
    if (!mapEntries.isEmpty()) {
        setenv("BK_DEVICE_MAP", mapEntries.join(QLatin1Char(',')).toLocal8Bit().constData(), 1);
        RefreshDevices();
    }
    return out;
}

std::uint64_t raidDiskSectors(std::int32_t disk)
{
    std::uint64_t count = 0;
    // The upper bound keeps the id within 0xFF: 0x80 + 0x7F. Placeholders keep the count of 0.
    if (disk >= 0 && disk < 0x80) GetDiskSectorCount(DriveId(kFirstPhysicalDiskId + disk), count);
    return count;
}

bool setupKnownRaid(int level, std::uint32_t blockKib, std::uint64_t start, int parityOrder, int repeat,
                    const RaidMembers& members, QString& error)
{
    RaidBuildInput in;
    // Any level other than 0 and 5 selects index 2.
    in.TabIndex = level == 0 ? 0 : level == 5 ? 1 : 2;
    in.ParityRepeatText = QString::number(repeat);
    in.BlockSizeText = QStringLiteral("%1 KB").arg(blockKib);
    // The order counts from 1 on the command line and from 0 here.
    in.ParityOrderIndex = parityOrder - 1;
    for (std::size_t k = 0; k < members.disks.size(); ++k) {
        const std::int32_t d = members.disks[k];
        RaidMemberText row;
        row.Name = d < 0 ? RaidPlaceholderName() : RaidDiskWord() + QStringLiteral(" %1").arg(d);
        if (d >= 0) {
            const std::uint64_t size = raidDiskSectors(d);
            // A size of 0 means failure only for a real disk; a placeholder states 0 sectors on
            // purpose.
            if (size == 0) {
                error = QStringLiteral("member %1 cannot be opened").arg(k + 1);
                return false;
            }
            row.Sectors = QString::number(size);
        } else {
            row.Sectors = QStringLiteral("0");
        }
        row.Start = QString::number(start);
        in.Members.push_back(row);
    }
    if (FillRaidConfig(in, false, false) != RaidFillStatus::Ok) {
        error = QStringLiteral("these members and parameters make no RAID %1 set").arg(level);
        return false;
    }
    GlobalApp& g = App();
    // Reached only once the set was accepted, so a refused one leaves the dynamic-disk state as it
    // was.
    g.Ldm = DynamicDiskState{};
    ComputeVirtualRaidSize();
    return true;
}

std::optional<std::vector<int>> parseList(const QString& text, std::uint64_t lo, std::uint64_t hi)
{
    std::vector<int> out;
    // Empty parts are skipped, so "1,,3" gives 1 and 3, but one bad or out-of-range value rejects
    // the whole list. Order and duplicates are kept.
    for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const auto v = parseNumber(part.trimmed());
        if (!v || *v < lo || *v > hi) return std::nullopt;
        out.push_back(int(*v));
    }
    if (out.empty()) return std::nullopt;
    return out;
}

}  // namespace probe
