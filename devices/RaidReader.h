#pragma once
// The virtual disk of a RAID 0, 5 or 6 set rebuilt from its member disks.
//
// While the application context's RaidMode is set, every sector read of the
// program comes here (ReadWriteSectors -> ReadRaidRange). A virtual sector
// is placed by the layout table (RaidLayout.h): block q = sector / B lies in
// data number (q mod LayoutPeriod) + 1 of the table, on the member whose
// disk the table names, at member sector StartSector + (q / d) * B, with d
// the data blocks per stripe (n for RAID 0, n - 1 for RAID 5, n - 2 for
// RAID 6). A block whose member is missing (a placeholder, negative disk
// number) or cannot be read is rebuilt from the rest of its stripe: by XOR
// for RAID 5, from P and the Reed-Solomon Q parity (GaloisField.h) for up
// to two members of RAID 6. RAID 0 has no redundancy: such a block fails.
//
// Member reads go through the sector layer's open sources (one descriptor
// per member, kept open), a run of stripe rows at a time.

#include <QString>
#include <array>
#include <cstdint>
#include <vector>

#include "devices/RaidLayout.h"

constexpr std::size_t kMaxRaidMembers = 260;
// Largest stripe block the reader accepts (16 MiB), and largest stripe row
// (all members' blocks of one stripe together).
constexpr std::uint64_t kMaxRaidBlockBytes = 16ull << 20;
constexpr std::uint64_t kMaxRaidRowBytes = 1ull << 30;

struct RaidMemberRow {
    std::int32_t Disk = 0;          // physical disk number (DriveId 0x80 + Disk); -1, -2: placeholders
    std::uint64_t StartSector = 0;  // first sector of the member's RAID data
    std::uint64_t SectorCount = 0;  // size of the member in sectors
};

struct RaidConfig {
    std::uint8_t RaidLevel = 0;      // 0, 5 or 6
    std::uint8_t ParityRepeat = 0;   // stripes per parity position, 1 to 32
    std::int32_t MemberCount = 0;    // n, placeholders included
    std::uint64_t BlockSizeBytes = 0;
    std::uint32_t BlockSizeSectors = 0;  // B, 512-byte sectors per stripe block
    std::uint32_t LayoutPeriod = 0;      // data blocks per layout cycle
    std::array<RaidMemberRow, kMaxRaidMembers> Members{};

    void Clear() { *this = RaidConfig{}; }
};

// One volume found on the virtual disk.
struct FoundVolume {
    std::uint8_t PartitionType = 0;  // 7 NTFS or exFAT, 11 FAT, 0 other
    std::uint64_t StartSector = 0;   // on the virtual disk
    std::array<std::uint8_t, 512> FirstSector{};
    std::uint64_t SectorCount = 0;
    std::uint32_t Index = 0;         // dynamic-disk volume index
};

// One reconstruction that passed the candidate test (raid/RaidSearch.h).
struct RaidResult {
    std::int32_t VolumeCount = 0;
    std::vector<std::int32_t> MemberOrder;  // disk numbers, MemberCount of them
    std::int32_t BlockSizeKib = 0;          // 0 for dynamic disks
    std::uint64_t StartSector = 0;          // 0 unless the start sector was searched
    std::int32_t ParityOrder = 0;           // 1 to 4 (0: dynamic-disk RAID 0)
    std::int32_t Score = 0;
    std::int32_t Percentage = 0;            // set by the ranking
    // Checks beyond the score that the reconstruction passed (copies of
    // boot sectors, FATs and MFT records; records, index blocks and folders
    // in their places; exFAT checksums); they rank equal percentages.
    std::int32_t Evidence = 0;
    // What a sample of the volume's files holds (raid/RaidContentCheck.h):
    // ranks results equal in percentage and evidence.
    std::int32_t Content = 0;
    std::uint64_t Sequence = 0;             // candidate number, the last tie-breaker
    bool Tied = false;                      // ranks equal with the row above it
};

// The values the parameter search crosses (raid/RaidCandidates.h makes the
// candidates from them one at a time).
struct RaidCandidateLists {
    std::vector<std::int32_t> MemberDisks;    // in the member list's order
    std::vector<std::int32_t> BlockSizesKib;
    std::vector<std::uint64_t> StartSectors;  // {0} when the start sector is known
    std::vector<std::int32_t> ParityOrders;   // 1 to 4
    bool DynamicDisks = false;                // candidates are parity orders only
    void Clear() { *this = RaidCandidateLists{}; }
};

// The RAID members of the application context.
struct RaidState {
    RaidConfig Config;
    RaidLayout Layout;
    std::int32_t RaidLayoutRowCount = 0;     // rows of a RAID 6 table
    std::int32_t LastPlaceholderNumber = 0;  // 0, or the number of the last placeholder (-1, -2)
    std::vector<FoundVolume> RaidVolumes;

    // The member rows as the build dialog lists them; the search and the
    // applying of a result take start sectors and sizes from here.
    std::array<RaidMemberRow, kMaxRaidMembers> SavedMembers{};
    QString OrderText;                        // "HDD Order" text, e.g. " 0- 1-M- 3"
    QString ParityName;                       // name of the chosen parity order
    std::int32_t ParityOrder = 0;             // 0-3, for dynamic-disk RAID 5 volumes
    std::uint64_t VirtualSectors = 0;         // size of the virtual disk
    std::uint8_t StartSectorUnknown = 0;      // the start sector is searched
    std::uint8_t DiskListChanged = 0;         // the RAID nodes of the drive list were replaced
    RaidCandidateLists Candidates;
    std::vector<RaidResult> Results;          // ranked after a search
    std::uint8_t ResultsAvailable = 0;        // a result list can be shown again
};

struct DynamicDiskState;

// Fills byteCount bytes of the virtual disk from the sector on. Returns 1
// when every block touched was read or rebuilt, 0 otherwise; the share of a
// block that failed is left zero. A configuration that cannot be followed
// (unknown level, no members, zero block size or period, a block size that
// disagrees with BlockSizeBytes, ...) fails the whole read.
int ReadRaidRange(std::uint64_t sector, void* buffer, std::uint64_t byteCount);
// The whole stripe block (BlockSizeBytes) that holds the sector: 1 on
// success, 0 when it can be neither read nor rebuilt (the block is zeroed).
int ReadRaidBlock(std::uint64_t sector, void* block);

// The same on explicit state (the two above use the application context's).
// volumeRelative: dynamic-disk sectors are already relative to the volume.
int ReadRaidRange(const RaidState& raid, const DynamicDiskState& ldm, bool volumeRelative, std::uint64_t sector,
                  void* buffer, std::uint64_t byteCount);
int ReadRaidBlock(const RaidState& raid, const DynamicDiskState& ldm, bool volumeRelative, std::uint64_t sector,
                  void* block);

// The coefficients of the data blocks of one RAID 6 stripe, 2^rank for the
// blocks in ascending data number, split by missing[rank] into those of the
// surviving and of the missing blocks (each in rank order). False when the
// stripe has more data blocks than GF(2^8) has distinct powers (255).
bool Raid6SplitMembers(const std::vector<bool>& missing, std::vector<std::uint8_t>& surviving,
                       std::vector<std::uint8_t>& missingCoefficients);
