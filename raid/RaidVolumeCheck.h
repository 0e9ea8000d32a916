#pragma once
// Judging a candidate RAID reconstruction by what its virtual disk shows:
// the volumes of its partition table (GPT, else MBR with its logical
// partitions, else one file system starting at sector 0) and, on the first
// three of them, file-system structures that only a right reconstruction
// puts in their places.
//
// Points per volume (at most 6):
//   NTFS   2  the record at the $MFT cluster begins "FILE"
//          2  the record after it is named "$MFTMirr"
//          2  (after that) the record where $MFTMirr's data starts is "$MFT"
//   FAT32  3  the first FAT entry is 0x0FFFFFF8, or the root cluster is 2 up
//          3  a folder of the root directory begins with "." and ".."
//   FAT12/16 3 both FAT copies agree  3 the root directory's entries are sane
//   exFAT  3  the FAT begins F8 FF FF FF
//          3  the root directory begins with the label, bitmap and up-case entries
// Volumes of an unknown kind earn nothing but count as volumes.
//
// Evidence: checks that look further than the points, at structures spread
// over the volume, so that they tell a reconstruction from its near twins
// (another member order or parity rotation that puts the first blocks in
// the same places); it ranks reconstructions of equal score. One each:
//   NTFS   the backup boot sector equals the boot sector; $MFTMirr's copy
//          equals the first four records; every record of the $MFT's runs
//          is in its place (carries its own number, or is unused); the root
//          folder's index blocks carry their own numbers
//   FAT    the two FAT copies agree; the root folder's entries are sane;
//          and one for every folder below it (breadth first, up to
//          kRaidEvidenceFolders) whose "." and ".." name the folder and its
//          parent and whose entries are sane
//   exFAT  the bitmap's entry gives one bit per cluster; the up-case table
//          has the checksum its entry gives; and one for the root and for
//          every folder below it whose entry sets all carry their checksums
// The MFT and FAT comparisons read at most kRaidEvidenceCapBytes, and at
// least the span asked for where the structure is that long.
//
// Content: with signatures given (SetContentCheck), the evidence walks also
// list the files they meet and judge a sample of them by what their data
// sectors hold (raid/RaidContentCheck.h); it ranks reconstructions of equal
// score and evidence, and is worked out only where the evidence is.
//
// Everything is read through the reader given, in 512-byte sectors of the
// virtual disk; every value taken from it is bounded, so a random or
// hostile disk ends the test cleanly.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "devices/PartitionTable.h"
#include "devices/RaidReader.h"
#include "raid/RaidContentCheck.h"
#include "scanners/ntfs/NtfsBoot.h"
#include "scanners/ntfs/NtfsTypes.h"

// Reads bytes at a 512-byte sector of the virtual disk; false on failure.
using RaidSectorReader = std::function<bool(std::uint64_t sector, void* buffer, std::size_t bytes)>;

// The clusters of a FAT or exFAT volume on the virtual disk.
struct RaidClusterArea {
    std::uint64_t firstSector = 0;      // of cluster 2
    std::uint32_t sectorsPerCluster = 0;
    std::uint32_t bound = 0;            // one past the last cluster
    // The first sector of a cluster; nothing outside 2 .. bound - 1.
    std::optional<std::uint64_t> SectorOf(std::uint32_t cluster) const;
};

// Partition type of a volume recognised by its boot sector.
enum : std::uint8_t { RaidVolumeOther = 0, RaidVolumeNtfsExFat = 7, RaidVolumeFat32 = 11, RaidVolumeFat = 14 };

// The first-sector kind of a volume: 7 NTFS or exFAT, 14 FAT12/16, 11 FAT32,
// 0 anything else.
std::uint8_t RaidVolumeTypeOf(const std::uint8_t* sector512);

struct RaidCheckOutcome {
    bool Passed = false;   // at least one volume and a score above 0
    int Score = 0;
    int Evidence = 0;
    int Content = 0;   // what the sampled files hold (0 without signatures)
};

class RaidVolumeCheck {
public:
    // stop (optional) is polled before every volume.
    explicit RaidVolumeCheck(RaidSectorReader read, const std::atomic<bool>* stop = nullptr);

    // The walk of a candidate: GPT, else MBR, else a boot sector at sector
    // 0. An MBR primary entry of a file-system type whose first sector lacks
    // 0x55 0xAA fails the candidate (false); a logical one ends the
    // logical partitions. Entries of other types are passed over.
    bool WalkChecked(const std::uint8_t* sector0, std::vector<FoundVolume>& volumes);
    // The walk of a chosen reconstruction on a virtual disk of diskSectors:
    // every entry is a volume. A volume whose entry gives no size, and a
    // file system at sector 0, take the size their boot sector gives, up to
    // the end of the disk; one that gives none is left out.
    void WalkApplying(const std::uint8_t* sector0, std::uint64_t diskSectors, std::vector<FoundVolume>& volumes);

    // Points of the first three volumes.
    int Score(const std::vector<FoundVolume>& volumes);
    // Evidence of the first three volumes; spanBytes is the least the MFT
    // and FAT comparisons cover where the structures are that long.
    int Evidence(const std::vector<FoundVolume>& volumes, std::uint64_t spanBytes);

    // The whole test on sector 0 (already read): walk, score and, when it
    // passes and evidenceSpan is not 0, the evidence.
    RaidCheckOutcome Test(const std::uint8_t* sector0, std::vector<FoundVolume>& volumes, std::uint64_t evidenceSpan);

    // Reads made so far.
    std::uint64_t Reads() const { return reads_; }

    // Judge what the files hold from now on, against these signatures (kept
    // by the caller; null: no more), with the virtual disk's data blocks of
    // blockSectors (0: no block boundaries are looked at).
    void SetContentCheck(const RaidContentSignatures* signatures, std::uint64_t blockSectors)
    {
        signatures_ = signatures && !signatures->empty() ? signatures : nullptr;
        blockSectors_ = blockSectors;
    }
    // The content points of the last Evidence call.
    int Content() const { return content_; }

private:
    bool read(std::uint64_t sector, void* buffer, std::size_t bytes);
    bool stopped() const { return stop_ && stop_->load(std::memory_order_relaxed); }
    FoundVolume volumeAt(std::uint8_t type, std::uint64_t start, std::uint64_t count, bool& signature);
    // volumes = the one file system at sector 0, when there is one.
    bool wholeDiskVolume(const std::uint8_t* sector0, std::uint64_t diskSectors, std::vector<FoundVolume>& volumes);
    // The partition table of the disk whose sector 0 is given.
    PartitionTable tableOf(const std::uint8_t* sector0, bool keepUnsized);

    int scoreNtfs(const FoundVolume& v);
    int scoreFat(const FoundVolume& v);
    int scoreExFat(const FoundVolume& v);
    int evidenceNtfs(const FoundVolume& v, std::uint64_t span);
    int evidenceFat(const FoundVolume& v, std::uint64_t span);
    int evidenceExFat(const FoundVolume& v);
    // The FAT copies agree over their first `bytes` (both read in pieces).
    bool fatCopiesAgree(std::uint64_t firstFat, std::uint64_t fatSectors, int fatCount, std::uint64_t bytes);
    // How many of `records` MFT records read from the sector on carry their
    // own numbers (firstNumber up); nothing when one carries another number
    // or is neither a record nor unwritten, or a read fails.
    std::optional<std::uint64_t> mftRecordsInPlace(std::uint64_t sector, std::size_t recordBytes,
                                                   std::uint64_t firstNumber, std::uint64_t records);
    // Whether every record of the $MFT's runs (as far as the span and the
    // cap reach) is in its place, two of them at least carrying numbers.
    bool mftRunsInPlace(std::uint64_t volumeStart, const ntfs::BootInfo& boot, const std::vector<ntfs::RunExtent>& runs,
                        std::uint64_t span);
    // Whether the root folder's index blocks (record 5, in the $MFT's
    // first run) are in their places.
    bool rootIndexInPlace(std::uint64_t volumeStart, const ntfs::BootInfo& boot, const ntfs::RunExtent& firstRun);
    // Whether the index blocks of the runs (bytes of them, up to
    // kRaidIndexBlocks) are where their numbers put them: at least one, and
    // none that is neither unwritten nor an index block of its own number.
    bool indexBlocksInPlace(std::uint64_t volumeStart, const ntfs::BootInfo& boot,
                            const std::vector<ntfs::RunExtent>& runs, std::uint64_t bytes);
    // The clusters in order, each cut to what `limit` leaves; false when one
    // cannot be read or none is given.
    bool readClusters(const RaidClusterArea& area, const std::vector<std::uint32_t>& clusters, std::size_t limit,
                      std::vector<std::uint8_t>& out);
    // read() as a reader for helpers.
    RaidSectorReader reader();
    // Whether the walks list files for the content evidence.
    bool listing() const { return signatures_ != nullptr; }
    // The points of a sample of the files (resolve fills a file's runs, as
    // far as kRaidContentReachBytes, when its block boundaries are wanted).
    int judgeFiles(std::vector<RaidListedFile>& files, const std::function<void(RaidListedFile&)>& resolve);
    // A listed NTFS file from an MFT record in place (fixed up in memory).
    void listNtfsRecord(std::uint8_t* record, std::size_t recordBytes, std::uint64_t number);

    RaidSectorReader read_;
    const std::atomic<bool>* stop_;
    std::uint64_t reads_ = 0;
    std::vector<std::uint8_t> buffer_, other_;
    // Content evidence.
    const RaidContentSignatures* signatures_ = nullptr;
    std::uint64_t blockSectors_ = 0;
    int content_ = 0;
    std::vector<RaidListedFile> listed_;
    std::uint64_t ntfsStart_ = 0, ntfsClusterUnits_ = 0;  // of the volume whose records are read
};

// Limits of what one test reads.
constexpr std::uint32_t kRaidFatWindowBytes = 1u << 20;    // of a FAT32 or exFAT table at a time
constexpr std::uint32_t kRaidRootClustersScanned = 64;     // root-directory clusters searched for a folder
constexpr std::uint64_t kRaidEvidenceCapBytes = 64ull << 20;   // what the evidence reads of a structure
constexpr std::uint64_t kRaidEvidenceSpanLimit = 256ull << 20;  // the most a span asked for may add
constexpr std::size_t kRaidEvidenceFolders = 64;           // folders looked at below the root
constexpr std::size_t kRaidFolderClusters = 16;            // clusters read of one folder
constexpr std::size_t kRaidFolderBytes = 256u << 10;       // bytes read of one folder
constexpr std::size_t kRaidUpcaseBytes = 128u << 10;       // the largest up-case table
constexpr std::size_t kRaidIndexBlocks = 64;               // NTFS root index blocks looked at
