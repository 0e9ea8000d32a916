#pragma once
// Reading MBR (with the extended-partition chain) and GPT partition tables
// through a sector-read function, so that disks, volumes and image files
// are walked the same way. Every offset, count and link read from the
// medium is checked; a looping or absurd chain ends the walk.

#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

// Reads count bytes at the 512-byte sector; false on a failed or short read.
using SectorReadFn = std::function<bool(std::uint64_t sector, void* buffer, std::size_t bytes)>;

struct TableEntry {
    int number = 0;            // 1-4 primary, 5 up logical (MBR); entry number from 1 (GPT)
    std::uint8_t mbrType = 0;  // MBR partition type; 0 for GPT entries
    bool gpt = false;
    std::array<std::uint8_t, 16> typeGuid{};  // GPT type GUID as stored on disk
    std::uint64_t start = 0;   // first sector
    std::uint64_t count = 0;   // number of sectors
};

enum class TableKind { None, Mbr, Gpt };

struct PartitionTable {
    TableKind kind = TableKind::None;
    std::vector<TableEntry> entries;  // extended containers themselves are not listed
};

// Limits of the walk.
constexpr int kMaxLogicalPartitions = 128;
constexpr std::uint32_t kMaxGptEntries = 1024;

// MBR entries whose sector count is 0 are left out unless keepUnsized.
PartitionTable ReadPartitionTable(const SectorReadFn& read, bool keepUnsized = false);

// True when sector 0 is the boot sector of a FAT, NTFS or exFAT volume (a
// disk formatted without a partition table).
bool IsFileSystemBootSector(const std::uint8_t* sector512);

// "0FC63DAF-8483-4772-8E79-3D69D8477DE4" style text of a GPT GUID.
QString GuidToString(const std::array<std::uint8_t, 16>& guid);

extern const char* const kGuidLinuxData;
extern const char* const kGuidBasicData;
