#pragma once
// Windows dynamic disks (the Logical Disk Manager format) as the members of
// a RAID 0 or RAID 5 reconstruction: the disks' own metadata names the
// striped and RAID-5 volumes, their stripe size and every member's extent,
// so no parameter search is needed.
//
// On such a disk an MBR entry of type 0x42 (or a GPT entry of the "LDM
// metadata" type) leads to the PRIVHEAD sector, which gives the disk's GUID,
// where its data area starts and where the database lies. The database holds
// 128-byte VBLK entries (records longer than one entry continue in further
// entries of the same record id); the component, partition, disk and volume
// records together describe the volumes.
//
// Calling order, for RAID levels 0 and 5 with App().Raid.Config's members:
//   DetectDynamicDisks -> ParseLdmDatabase -> PairLdmDiskRecords ->
//   BuildLdmVolumes -> ProbeLdmVolumes; SelectLdmVolume picks one to read.
// While App().Ldm.LdmVolumeMode is set the RAID reader serves the selected
// volume: the volumes lie one after another on the virtual disk.

#include <QString>
#include <cstdint>
#include <vector>

#include "devices/ByteReader.h"

class BlockSource;
struct PartitionTable;

// A disk record's PhysicalDisk when no member carries the disk's GUID.
constexpr std::int32_t kLdmDiskAbsent = INT32_MIN;
// Limits of what the reader accepts from a disk.
constexpr std::uint64_t kMaxLdmConfigBytes = 64ull << 20;
constexpr std::uint64_t kPrivHeadScanSectors = 262145;
constexpr std::uint32_t kMaxLdmStripeSectors = 32768;
constexpr std::size_t kLdmVblkSize = 128;

struct LdmDiskInfo {
    std::int32_t DiskNumber = 0;          // physical disk number
    std::uint64_t LogicalDiskStart = 0;   // first sector of the data area
    std::uint64_t ConfigStart = 0;        // first sector of the database area
    std::uint64_t ConfigSizeBytes = 0;    // its size (bounded by kMaxLdmConfigBytes)
    std::int32_t IsGpt = 0;
    QString DiskGuid;                     // from PRIVHEAD, lower case
    std::uint64_t DiskSectors = 0;        // size of the disk
};

// Component types of a component record.
enum : std::uint8_t { LdmComponentStriped = 1, LdmComponentSpanned = 2, LdmComponentRaid = 3 };

struct LdmComponent {
    std::uint64_t ObjectId = 0;
    std::uint64_t ParentId = 0;      // the volume
    std::uint32_t StripeSize = 0;    // sectors; 0 when the record has none
    std::uint8_t ComponentType = 0;
    std::uint32_t PartCount = 0;
};

struct LdmPartition {
    std::uint64_t ObjectId = 0;
    std::uint64_t ParentId = 0;      // the component
    std::uint64_t DiskId = 0;        // the disk record
    std::uint64_t StartSector = 0;   // within the disk's data area
    std::uint64_t SectorCount = 0;
    std::uint32_t PartitionIndex = 0;
    QString Name;
};

struct LdmDiskRecord {
    std::uint64_t ObjectId = 0;
    std::int32_t NameNumber = 0;     // "Disk2" -> 2
    std::int32_t PhysicalDisk = kLdmDiskAbsent;
    std::uint64_t MemberStart = 0;
    QString Name;
    QString Guid;                    // lower case
};

struct LdmVolumeRecord {
    std::uint64_t ObjectId = 0;
    QString Name;
    QString VolumeType;              // "gen" or "raid5"
    std::uint64_t SizeSectors = 0;
};

struct LdmPartitionRef {
    std::int32_t Disk = 0;
    std::uint32_t PartitionIndex = 0;
    std::uint64_t MemberStart = 0;
};

struct LdmExtent {
    std::int32_t Disk = 0;
    std::uint64_t StartSector = 0;
    std::uint64_t SectorCount = 0;
};

struct LdmVolumeRow {
    std::vector<LdmPartitionRef> PartitionRefs;  // ascending PartitionIndex
    std::vector<LdmExtent> Extents;              // in discovery order
    std::uint64_t VolumeSizeBytes = 0;
    std::uint32_t StripeSize = 0;                // sectors
    std::int32_t VolumeNumber = 0;
    QString Name;
};

// The dynamic-disk members of the application context.
struct DynamicDiskState {
    std::vector<LdmDiskInfo> LdmDisks;
    std::vector<LdmComponent> LdmComponents;
    std::vector<LdmPartition> LdmPartitions;
    std::vector<LdmDiskRecord> LdmDiskRecords;
    std::vector<LdmVolumeRecord> LdmVolumeRecords;
    std::vector<LdmVolumeRow> LdmVolumes;
    std::uint8_t LdmVolumeMode = 0;
    std::uint64_t LdmVolumeStart = 0;    // virtual start of the selected volume
    std::int32_t CurrentLdmVolume = 0;   // the selected LdmVolumes row
    // 1 when the database was found in the area the PRIVHEAD names or by a
    // scan from the start of the disk, 0 when found near the disk's end.
    std::uint8_t LdmDatabaseFromStart = 0;

    void ClearRecords();
};

// ---- Steps, on App().Raid and App().Ldm

// 1 when any member shows a dynamic-disk partition entry; fills LdmDisks and
// sets those members' StartSector to their data area. A protective MBR
// whose GPT has no LDM entry makes the result 0 at once.
int DetectDynamicDisks();
// Reads the first LdmDisks database that yields all four record kinds.
void ParseLdmDatabase();
// Pairs every disk record with the member disk whose PRIVHEAD carries the
// same GUID (PhysicalDisk, MemberStart); records of disks that are not
// among the members keep kLdmDiskAbsent. Fills NameNumber too.
void PairLdmDiskRecords();
// Fills LdmVolumes with the volumes of App().Raid.Config.RaidLevel: striped
// volumes for RAID 0, RAID-5 volumes for RAID 5 (recognised by their
// component type), sorted by VolumeNumber.
void BuildLdmVolumes();
// Lays the volumes one after another on the virtual disk, reads each one's
// first sector and fills App().Raid.RaidVolumes. Returns the row count.
int ProbeLdmVolumes(int parityOrder);
// Points the RAID configuration at volume i (members, block size, layout,
// LdmVolumeStart from RaidVolumes[i]). False when there is no such volume
// or it cannot be read as a RAID set (no partitions, bad stripe size).
bool SelectLdmVolume(int index, int parityOrder);

// ---- Pieces, for the steps above and for tests

// 1 when the disk's GPT holds an LDM metadata or data entry, else 0.
int HasLdmGptEntry(const PartitionTable& table);
// Finds the PRIVHEAD of an open disk; 1 and fills info on success.
int FindPrivHead(BlockSource& disk, bool gpt, const PartitionTable& table, LdmDiskInfo& info);
// Byte position of the first database sector ("VBLK") of a disk.
int FindVblkDatabase(DynamicDiskState& state, std::size_t index, BlockSource& disk, std::uint64_t& position);
// Walks database bytes in VBLK entries of vblkSize bytes and appends the
// records it understands to the four lists. Entries that continue a record
// are joined first; malformed records are skipped.
void ParseVblkEntries(ByteReader area, std::size_t vblkSize, DynamicDiskState& state);

bool ComparePartitionIndex(const LdmPartitionRef& a, const LdmPartitionRef& b);
bool CompareVolumeNumber(const LdmVolumeRow& a, const LdmVolumeRow& b);
