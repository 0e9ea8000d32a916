#pragma once
// A scan-state file (".DAT") section by section:
//   1  ScanStateHeader, 1024 bytes (ScanStateFormat.h)
//   2  the ScanInfoRecord block, 1024 bytes
//   3  the scanner tables of the header's kind:
//        FAT    the FAT copy (FAT length x 512, unless no FAT is usable), the
//               cluster map (its length), the found-record rows (28 each)
//        exFAT  the FAT copy (the same), the cluster map padded to whole
//               512-byte units, the rows
//        NTFS   the rows, or when there are none the $MFT runs (14 each);
//               then the file nodes (47 bytes and a payload each)
//   4  the drive list: per node its 960 bytes, then its record in the disk
//      form (291 bytes; node types 0, 4, 5, 6, 8, 9) or the volume form
//      (427 bytes); a disk of type 0 or 6 adds its identification block
//      (94 bytes) and one 98-byte entry per SMART attribute; a volume with
//      folder clusters adds them (4 bytes each, as many as its count says)
//   5  the scanned drive: its 960 bytes and, for node types 1, 2, 3, 7, 10,
//      13 and 14, its 427-byte volume record
//   6  the found items up to the end: per entry one byte n, the 106-byte
//      record and n UTF-16 units of its name
// Nodes and records are written by DriveRecordIo, the identification by
// DiskInfoIo, the tables by ScannerTables, the stream by the store.
//
// Reading trusts nothing: every count and length is checked against the
// bytes left in the file and against the largest table a volume can have,
// every read must be whole, an unknown kind is refused; the first fault
// ends the read with a message, and nothing of the file is used.

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "devices/DriveList.h"
#include "devices/WrittenFile.h"
#include "scanners/ntfs/NtfsTypes.h"
#include "scanstate/ScanStateFormat.h"

class QIODevice;

// Node types whose scanned drive is followed by its volume record, the only
// ones a scan can be saved for.
bool ScannedDriveHasRecord(std::uint8_t nodeType);

// One drive-list entry of section 4 (node, record and what follows it).
// A record whose folder-cluster count disagrees with its list is written
// with the list's size as its count.
std::vector<std::uint8_t> SerializeDriveListEntry(const DriveNode& node);
// The scanned drive of section 5.
std::vector<std::uint8_t> SerializeScannedDrive(const DriveNode& node);

// What a save writes besides the header and the found items.
struct ScanStateSaveData {
    ScanStateHeader Header;
    ScanInfoRecord Info;
    // FAT
    std::vector<std::uint8_t> FatCopy;
    std::vector<std::uint8_t> ClusterMap;
    // exFAT: n bytes of the scanner's FAT-copy or cluster-map file from an
    // offset; bytes past the file's end come back as zeros; false when the
    // file cannot be read.
    std::function<bool(std::uint64_t offset, std::uint8_t* out, std::size_t n)> ReadFatCopy;
    std::function<bool(std::uint64_t offset, std::uint8_t* out, std::size_t n)> ReadClusterMap;
    // Every kind
    std::vector<ntfs::MftRecordRef> Rows;
    // NTFS
    std::vector<ntfs::DataRunEntry> Runs;
    std::vector<ntfs::NtfsFileNode> FileNodes;
    // Sections 4 and 5, already serialised (the drive list is walked under
    // its lock when the data is taken).
    std::vector<std::uint8_t> DriveListBytes;
    std::vector<std::uint8_t> ScannedDriveBytes;
};

// Writes sections 1 to 5, then calls writeItems for section 6. False with
// a message when a write fails or the data does not agree with its header.
bool WriteScanStateFile(QIODevice& out, const ScanStateSaveData& data,
                        const std::function<bool(QIODevice&)>& writeItems, QString& error);

// Where the sections of a file lie.
struct ScanStateSection {
    QString name;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

struct ScanStateContents {
    ScanStateContents();
    ~ScanStateContents();
    ScanStateContents(ScanStateContents&&) noexcept;
    ScanStateContents& operator=(ScanStateContents&&) noexcept;

    // The header and the save-info block as read (a restore takes both).
    std::array<std::uint8_t, kScanStateHeadBytes> HeadBlocks{};
    ScanStateHeader Header;
    ScanInfoRecord Info;
    // FAT
    std::vector<std::uint8_t> FatCopy;
    std::vector<std::uint8_t> ClusterMap;
    // exFAT: the FAT copy ("exFat.dat") and the cluster map
    // ("ClusterMap.dat") when the file holds them, each in a scratch file
    // that has no name (OpenScratchFile: it goes when closed, however the
    // process ends), open for reading and writing; none when reading for
    // the layout only.
    OwnedFd ExFatCopy;
    OwnedFd ExFatClusterMap;
    std::vector<ntfs::MftRecordRef> Rows;
    std::vector<ntfs::DataRunEntry> Runs;
    std::vector<ntfs::NtfsFileNode> FileNodes;
    std::vector<std::unique_ptr<DriveNode>> DriveList;
    std::unique_ptr<DriveNode> ScannedDrive;
    // Section 6: where it starts and how many whole entries it holds.
    std::uint64_t StreamOffset = 0;
    std::uint64_t StreamEntries = 0;
    std::vector<ScanStateSection> Layout;
};

enum class ScanStateReadMode {
    Load,    // everything, the exFAT tables copied into scratch files
    Layout,  // the same checks; the exFAT tables are stepped over
};

// Reads and checks a whole file from its start. False with a message (and
// contents to be thrown away) on the first fault. The exFAT tables' scratch
// files are made in tempRoot (the system's temporary folder when empty).
bool ReadScanStateFile(QIODevice& in, ScanStateContents& out, QString& error,
                       ScanStateReadMode mode = ScanStateReadMode::Load, const QString& tempRoot = QString());

// The largest FAT a FAT32 volume can have (2^28 clusters of 4 bytes) and
// the largest exFAT FAT and cluster map (2^32 clusters).
constexpr std::uint64_t kMaxFatCopyBytes = std::uint64_t(1) << 30;
constexpr std::uint64_t kMaxFatClusterMapBytes = std::uint64_t(1) << 28;
constexpr std::uint64_t kMaxExFatCopyBytes = std::uint64_t(1) << 34;
constexpr std::uint64_t kMaxExFatClusterMapBytes = std::uint64_t(1) << 32;
