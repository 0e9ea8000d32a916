#pragma once
// The two 1024-byte blocks every scan-state file (".DAT") begins with, and
// which the lost-volume scan file shares: ScanStateHeader (what the scanner
// knew of its volume, the counts of the sections that follow, the banner,
// the source path and the scanned disk's identification) and the block of
// ScanInfoRecord (date, source description, file kind).
//
// All numbers little-endian and unsigned, no padding. Header offsets:
//     0 u8   kind: 1 FAT, 3 exFAT, 7 NTFS        1 u8  always 1
//     2 u8   DriveId the scanner reads through   3 u8  0
//     4 u32  FAT length in sectors               8 u32 root-directory cluster
//    12 u32  cluster-map length in bytes        16 u8  FAT: number of FAT copies
//    17 u8   FAT: sectors per cluster; exFAT, NTFS: sectors per cluster of
//            the FAT folders their deep scans found
//    18 u8   file-system subtype (0 FAT12, 1 FAT16, 2 FAT32, 3 exFAT, 7 NTFS)
//    19 u8   FAT choice: 0 first, 1 second, 2 none usable
//    20 u32  FAT: reserved sectors; exFAT: FAT offset
//    24 u32  FAT: root-directory sectors
//    28 u64  NTFS: $MFT sector  36 u64 $MFTMirr sector
//    44 u32  NTFS: $MFT runs    48 u32 their bytes (14 each)
//    52 u32  rows of the found-record store (28 bytes each)
//    56 u32  NTFS: record number of the store's first row
//    60 u16  FAT: sectors per cluster voted from earlier NTFS records;
//            exFAT, NTFS: sectors per cluster
//    62 u8   NTFS: 1 when the $MFT runs are held
//    63 u8   1: the scanner reads its source path itself, 0: through the sector layer
//    64 u64  first sector of the volume  72 u64 end sector  80 u64 sector count
//    88 u64  bytes of the found files    96 u32 entries found
//   100 u16  drive-list entries (section 4)
//   102      banner (128 bytes)         230 copyright line (128 bytes)
//   358 u8   sector numbers already absolute
//   359      source path, UTF-16, 255 units and a NUL (520 bytes)
//   879      model (41 bytes)  920 serial number (21)  941 firmware (9)
//   950 u32  the disk's sector count     954 u8 node type of the scanned drive
//   955 u32  exFAT: cluster count        959 u8 1: no disk to look for
//   960 u32  NTFS: file nodes in section 3
//   982 u32  exFAT: sectors per cluster voted from earlier NTFS records
//   986 u64  exFAT: first sector of the cluster heap
//   986 u32  NTFS: bytes of a FILE record   990 u32 bytes of an index block
// What this program records of a scanned disk (or of a volume read through
// its own id, as a memory card without partitions is), to find it again
// where its identification does not decide (NtfsRestore.h; other writers
// leave the bytes zero, and other readers do not look at them):
//   964 u64  the disk's (volume's) real sector count  972 u64 sectors of
//            the volume by the boot sector at the volume's first sector
//   994 u64  that volume's serial number   1002 u8 0 nothing recorded,
//            1 a boot sector, 2 none recognised  1003 u8 its kind (FAT
//            subtype 0 to 2, 3 exFAT, 7 NTFS)
// Where 1002 is 2, 972 and 994 hold instead the first sectors (counted
// from the volume's first sector) of two samples of what the scan found:
//  1004 u32  check of the first sample's bytes  1008 u32 of the second's
//  1012 u8   sectors of the first sample (0: none)  1013 u8 of the second
//  1014 u8   1: the save took samples (0 in older saves); 2: and it keeps
//            further samples in the save-info block (below)
// Every other byte is zero.
//
// The save-info block: the ScanInfoRecord (622 bytes), then zeros, but
// where the header's 1014 is 2 (offsets within the block):
//   640 u8   further samples (1 to kFurtherSampleRoom)
//   648 + 16 i: u64 first sector of sample i (from the volume's first
//            sector), u32 check of its bytes, u8 its sectors, 3 zero bytes
// (A reader that knows only the header's two samples, as earlier builds
// of this program, checks those and loads as it did.)
//
// The header is hostile input on reading: the fields are taken as they
// stand; the sizes they imply are checked by the reader of the sections.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>

constexpr std::size_t kScanStateBlockSize = 1024;
constexpr std::size_t kScanInfoRecordSize = 622;
// The header and the save-info block, which a restore reads together.
constexpr std::size_t kScanStateHeadBytes = 2 * kScanStateBlockSize;

// A sample of a scanned volume that showed no boot sector: where, how many
// sectors, and a check of their bytes.
struct ScanStateSample {
    std::uint64_t Sector = 0;  // from the volume's first sector
    std::uint32_t Check = 0;
    std::uint8_t Count = 0;  // 0: none
};
// Samples the header holds, and further ones the save-info block holds.
constexpr std::size_t kHeaderSampleRoom = 2;
constexpr std::size_t kFurtherSampleRoom = 2;
// Offsets in the save-info block of the further samples.
constexpr std::size_t kFurtherSampleCountAt = 640, kFurtherSampleAt = 648, kFurtherSampleBytes = 16;

// The header's kind byte (and the file-system kinds of a saved scan).
enum ScanStateKind : std::uint8_t { ScanKindFat = 1, ScanKindExFat = 3, ScanKindNtfs = 7 };
// The ScanInfoRecord's file kind.
enum : std::uint8_t { kScanStateFileKind = 11, kLostVolumeFileKind = 12 };

// The banner and copyright line at +102 and +230: scanstate/ScanFileBanner.h
// (shared with the lost-volume file).

// Units of the source path field, its terminating NUL not counted.
constexpr int kScanStatePathUnits = 255;

struct ScanStateHeader {
    std::uint8_t Kind = 0;
    std::uint8_t SourceDriveId = 0;
    std::uint32_t FatLength = 0;
    std::uint32_t RootCluster = 0;
    std::uint32_t ClusterMapBytes = 0;
    std::uint8_t FatCount = 0;
    std::uint8_t SectorsPerCluster8 = 0;  // offset 17
    std::uint8_t FsSubtype = 0;
    std::uint8_t FatChoice = 0;
    std::uint32_t FatOffset = 0;          // FAT: reserved sectors
    std::uint32_t RootDirSectors = 0;
    std::uint64_t MftSector = 0;
    std::uint64_t MftMirrSector = 0;
    std::uint32_t MftRunCount = 0;
    std::uint32_t MftRunBytes = 0;
    std::uint32_t RowCount = 0;
    std::uint32_t RecordRefBase = 0;
    std::uint16_t SectorsPerCluster16 = 0;  // offset 60
    std::uint8_t HasMftRuns = 0;
    std::uint8_t ReadThroughPath = 0;
    std::uint64_t VolumeStart = 0;
    std::uint64_t VolumeEnd = 0;
    std::uint64_t VolumeSectors = 0;
    std::uint64_t FoundBytes = 0;
    std::uint32_t EntriesFound = 0;
    std::uint16_t DriveCount = 0;
    std::uint8_t AbsoluteSectors = 0;
    QString SourcePath;
    QByteArray Model;     // at most 40 bytes
    QByteArray Serial;    // at most 20
    QByteArray Firmware;  // at most 8
    std::uint32_t DiskSectors = 0;
    std::uint8_t NodeType = 0;
    std::uint32_t ClusterCount = 0;
    std::uint8_t NoDisk = 0;
    std::uint32_t FileNodeCount = 0;
    std::uint16_t ExFatVote = 0;
    std::uint64_t HeapStart = 0;        // exFAT
    std::uint32_t RecordBytes = 0;      // NTFS
    std::uint32_t IndexBlockBytes = 0;  // NTFS
    std::uint64_t DiskRealSectors = 0;
    std::uint64_t VolumeMarkSectors = 0;
    std::uint64_t VolumeMarkSerial = 0;
    std::uint8_t VolumeMarkState = 0;
    std::uint8_t VolumeMarkKind = 0;
    // Where no boot sector was recognised (VolumeMarkState 2): the
    // header's samples (the save-info record holds the further ones).
    std::array<ScanStateSample, kHeaderSampleRoom> VolumeSamples{};
    std::uint8_t VolumeSampled = 0;

    std::array<std::uint8_t, kScanStateBlockSize> Serialize() const;
    // The fields of a 1024-byte block (banner and copyright not checked).
    static ScanStateHeader Parse(const std::uint8_t* block);
};

// True when the block carries the banner at 102 and the copyright line at
// 230, each NUL-terminated within its 128 bytes.
bool HasScanStateBanner(const std::uint8_t* block);

struct ScanInfoRecord {
    QString DateText;     // at most 31 units
    QString Description;  // at most 259 units
    std::uint8_t FileKind = kScanStateFileKind;
    // The further samples (written where the header's VolumeSampled is 2;
    // read as they stand: FurtherSampleCount may exceed the room).
    std::uint8_t FurtherSampleCount = 0;
    std::array<ScanStateSample, kFurtherSampleRoom> FurtherSamples{};

    // The whole second block: the record and 402 zero bytes.
    std::array<std::uint8_t, kScanStateBlockSize> Serialize() const;
    static ScanInfoRecord Parse(const std::uint8_t* block);
};

// The date text of a save: year-month-day (no leading zeros), a blank, the
// short weekday name in the user's language, a blank and hh:mm:ss.
QString ScanStateDateText(const QDateTime& when);
