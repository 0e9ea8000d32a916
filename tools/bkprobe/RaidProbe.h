#pragma once
// RAID members and parameters named on the bkprobe command line, shared by
// raid-read, raid-layout, raid-search, ldm and scan's RAID volumes.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

namespace probe {

// Members named on the command line: image or device paths (which become
// the disks of a device map, disk0 up, in the order given), DriveIds of
// physical disks (0x80 + n), or "missing" for a member that is gone.
struct RaidMembers {
    std::vector<std::int32_t> disks;  // negative: placeholders -1, -2, ...
    std::int32_t lastPlaceholder = 0;
};
std::optional<RaidMembers> parseRaidMembers(const QStringList& args, QString& error);

// Size of a member disk in sectors (0 when it cannot be opened).
std::uint64_t raidDiskSectors(std::int32_t disk);

// Fills App().Raid through the build dialog's own road (FillRaidConfig)
// for known parameters: level 0, 5 or 6, block size, one start sector for
// every member, parity order 1-4 and repetition. False with a message.
bool setupKnownRaid(int level, std::uint32_t blockKib, std::uint64_t start, int parityOrder, int repeat,
                    const RaidMembers& members, QString& error);

// "--parity" values: 1-4, or the list "all".
std::optional<std::vector<int>> parseList(const QString& text, std::uint64_t lo, std::uint64_t hi);

}  // namespace probe
