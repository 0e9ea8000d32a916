#pragma once
// Finding the source of a saved scan again (shared by the NTFS, FAT and
// exFAT scanners' RestoreVolumeFromScanInfo).
//
// Header fields read (little-endian, offsets from the start of the
// 1024-byte scan-state header): 2 the source's DriveId (rewritten when the
// disk is found under another number), 879 model text (41 bytes), 920
// serial number (21), 941 firmware (9), 950 the disk's sector count (u32),
// 954 the scanned node's DriveNodeType, 959 the no-disk-search flag (set
// for a volume read through its own id; not trusted: such a volume is
// looked for like a disk); and what this program records of a scanned disk
// beside its identification (zero in files of other writers and of older
// saves of a volume read through its own id, which do not read these
// bytes): 964 the real sector count of the disk, or of the volume read
// through its own id (u64), 972 the sectors of the volume its boot sector
// at the saved start describes (u64), 994 that volume's serial number
// (u64), 1002 what was recorded there (0 nothing, 1 a boot sector, 2 no
// boot sector could be recognised; any other value is refused), 1003 the
// boot sector's kind (FAT subtype 0 to 2, 3 exFAT, 7 NTFS). Where no boot
// sector was recognised (1002 = 2), what tells the volume from another of
// the same size is samples of what the scan found: 972 and 994 the
// first sector of each (u64, counted from the volume's first sector), 1004
// and 1008 a check of their bytes (u32), 1012 and 1013 their sector counts
// (0: no such sample), 1014 1 when the save took samples (older saves did
// not, and a scan that found no file data has none: they are known by the
// disk's size alone), 2 when it also keeps further samples in the
// save-info block that follows the header (bytes 1024 to 2047): at 1664
// their number, from 1672 each in 16 bytes (u64 sector, u32 check, u8
// sector count). A sample whose check is that of one byte over and
// over (a save that found nothing else, or an older save that looked only
// at the first sectors of its files) says nothing for a disk where the
// save also took one whose bytes tell something. The same is
// recorded of an image file (its size in whole sectors at 964), where an
// older save recorded nothing and is known by its path alone.

#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "devices/DiskInfo.h"
#include "devices/Types.h"

// How the disks of the machine are listed and identified; the default is
// the system's. Tests put in their own.
struct SavedScanDisks {
    std::function<void(std::array<std::uint8_t, 128>& fixed, std::array<std::uint8_t, 128>& removable)> enumerate;
    std::function<std::uint64_t(DriveId)> sectorCount;
    std::function<int(DriveId, DiskInfoBlock&)> identity;
    // The 512 bytes of a sector of the disk (or volume); false when it
    // cannot be read.
    std::function<bool(DriveId, std::uint64_t sector, std::uint8_t* out512)> readSector;
    // count sectors in one read (optional: without it readSector reads
    // them one by one).
    std::function<bool(DriveId, std::uint64_t sector, std::uint32_t count, std::uint8_t* out)> readSectors;
    // The volume ids (0 to 25) there are after enumerate; sectorCount and
    // readSector take them as they take disks.
    std::function<std::vector<DriveId>()> volumes;
    static SavedScanDisks System();
};
// An empty SavedScanDisks restores the system's.
void SetSavedScanDisks(SavedScanDisks disks);
// Why the source of a saved scan was refused: not there (no drive of its
// size and kind, no image file at its path, or more than one that holds
// it), there but not holding the scanned volume (a drive of its size
// that may be another card, or this one formatted or written since), or
// more than one drive that could hold it.
enum class SourceRefusal : std::uint8_t { None, Missing, Changed, Ambiguous };
// A refusal, and the name of the source as the hint gives it (see
// RestoreSourceFromScanInfo): an image file's path, or a disk's model and
// serial number.
struct SourceRefusalNote {
    SourceRefusal why = SourceRefusal::None;
    QString name;
    bool image = false;
};
// Receives the hint of a source that was refused; may be called on a
// worker thread. Without a receiver the hint goes to
// App().ResumeRecoveryInstance: its RequestDriveHint slot for a missing
// source, its RequestChangedDriveHint slot (with the refusal's words) for
// one that does not hold the scanned volume or could not be told from
// another.
void SetDriveHintReceiver(std::function<void(const SourceRefusalNote&)> receiver);

// What a boot sector tells of its volume, to know it again.
struct SavedVolumeMark {
    std::uint8_t state = 0;     // 0 not known (unreadable), 1 a boot sector, 2 none recognised
    std::uint8_t kind = 0;      // FAT subtype 0 to 2, 3 exFAT, 7 NTFS
    std::uint64_t sectors = 0;  // the volume's 512-byte sectors by its boot sector
    std::uint64_t serial = 0;   // its volume serial number (FAT, exFAT 32 bits; NTFS 64)
};
SavedVolumeMark MarkOfBootSector(const std::uint8_t* sector512);

// A few sectors of the scanned volume, and a check of what they held.
struct SavedVolumeSample {
    std::uint64_t sector = 0;  // counted from the volume's first sector
    std::uint8_t count = 0;    // sectors; 0: no sample
    std::uint32_t check = 0;
};
constexpr std::uint8_t kMaxSampleSectors = 8;
// Samples a save keeps at most: two in the header, two further in the
// save-info block.
constexpr std::size_t kMaxSavedSamples = 4;
// Bytes a save reads at most looking for a sample: where the scan listed
// its files from (from the first place on), and in its files' data (from
// the first file on, and from the last back). Each place is read once.
constexpr std::uint64_t kSampleListingBytes = std::uint64_t(1) << 20;
constexpr std::uint64_t kSampleDataBytes = std::uint64_t(2) << 20;
// Places of the listing a save takes, from the front and from the back.
constexpr std::size_t kMaxListingPlaces = kSampleListingBytes / (kMaxSampleSectors * 512);
// Files a save takes places from: all of them, or as many spread evenly
// over all the files found (the first and the last among them) as a search
// of the files' data could reach with one read each, and the first and the
// last kSampleEndFiles beside them (twins that differ in the files next to
// the last one): between them, the two searches read the first place of
// nearly every one.
constexpr std::size_t kMaxSampleFiles = kSampleDataBytes / (kMaxSampleSectors * 512);
constexpr std::size_t kSampleEndFiles = 32;
// Sectors where a scan found data of its files, as its scanner reads them
// (absolute on the source).
struct SampleCandidate {
    std::uint64_t sector = 0;
    std::uint8_t count = 0;  // 1 to kMaxSampleSectors
};
// The places of each file a sample may be taken from, each file's in the
// order the save prefers them (its first sectors first).
using SampleFiles = std::vector<std::vector<SampleCandidate>>;
// The check of the bytes of a sample.
std::uint32_t SampleCheck(const std::uint8_t* bytes, std::size_t n);

// What a save records at 964 to 1014 and in the save-info block (see
// above) for a scan of the volume that starts at sector volumeStart of disk
// `disk` (or of the volume read through its own id, or of the image file at
// imagePath when that is not empty), as it is now. Where no boot sector is
// recognised there, samples are taken at three places, each the first
// there that tells something: whose bytes are not all alike (one byte over
// and over, as a fresh card's empty sectors) and, in the files' data, not
// what the files next to it (in `files`) hold at the same place either (a
// camera's container header, the same at the head of every clip, and on
// every card it writes):
//  - where the scan listed its files from (`listing`: the first sectors of
//    the folders' directory entries, or of the files' own records, in the
//    scan's order), whose sectors hold names, times and cluster numbers:
//    a blank card, another card or the card formatted again differ there;
//  - the first files' data, from the first file on (`files`, in the
//    scan's order), and
//  - the last files' data, from the last file back: two cards made alike
//    (the same names, sizes and times) differ only in their files' bytes,
//    the first or the last ones.
// A file's places run from its first sectors deeper in (SampleFiles), so
// zeros at its head cost a read for every doubling of their length. Two
// cursors take turns: one reads each file's places before the next file's
// (a file whose head is zeros; one turn in four), the other every file's
// first place, then every file's second (files all zeros before the one
// that is not); the
// search of the files' data from the back reads on up to the file the first
// search took its sample from. Each search reads at most kSampleListingBytes
// or kSampleDataBytes (the places of the neighbours a telling place is
// held against included), and no place is read twice. Where neither search
// of the files' data finds a place, the first place of the files' data
// that was read is taken all the same (one byte over and over, or what the
// files share, is still what this card holds there), and the last place of
// the listing that tells something; where nothing tells anything, the
// first two readable places; none where no place can be read. The samples
// are kept in that order (listing, first files or the data's first place,
// last files or the listing's last): the first two are the header's.
struct SavedDiskMark {
    std::uint64_t realSectors = 0;
    SavedVolumeMark volume;
    bool sampled = false;
    std::array<SavedVolumeSample, kMaxSavedSamples> samples;
    // Bytes read looking for them (the boot sector not counted).
    std::uint64_t sampleBytesRead = 0;
};
SavedDiskMark MarkSavedScanDisk(DriveId disk, std::uint64_t volumeStart, const SampleFiles& files = {},
                                const QString& imagePath = QString(),
                                const std::vector<SampleCandidate>& listing = {});

// The words of a Changed or Ambiguous refusal, naming the source.
QString ChangedSourceText(const SourceRefusalNote& refusal);
// The last refusal of RestoreSourceFromScanInfo on the calling thread (why
// None when it found its source).
SourceRefusalNote LastSourceRefusal();

// While one lives, restores on its thread send no hints (a save that checks
// the file it has just written finds its source without asking anyone).
class QuietDriveHints {
public:
    QuietDriveHints();
    ~QuietDriveHints();
    QuietDriveHints(const QuietDriveHints&) = delete;
    QuietDriveHints& operator=(const QuietDriveHints&) = delete;
};

// 1 when the source named by the header can be used: an optical source
// always; an image (node types 6 to 10, 13 and 14) when sourcePath is an
// existing file that holds what the save recorded of it (see above); a disk when it is found (numbers 0 to 23), whatever the
// no-disk-search flag says. A fixed disk whose model and serial number are
// known and equal, with the same firmware and sector count, is the disk.
// Where the identification does not decide (no serial number or model, as
// images, virtual disks and many USB bridges give, or a removable disk,
// known by its sector count only) a disk must also have the real size the
// save recorded and hold at the saved start the volume that was scanned:
// a boot sector of the same file system, size and serial number (a file
// that recorded none: of the scan's file system and geometry, within the
// disk; a file that recorded no boot sector: the samples it took, each
// one that can be read holding what it held and at least one read; its
// further samples are read from the save-info block, which must then be
// given: headerBytes 2048); and exactly one disk may pass.
// A miss says why (LastSourceRefusal): Ambiguous where more than one disk
// holds it; Changed where a disk of the saved size (or the image file) is
// there but does not hold the volume, and no disk does; Missing otherwise. A scan read through a volume's own
// id (drive byte 0 to 25) is found the same way among the volumes there
// are now, and the header's drive byte names the volume found. A miss
// sends one hint and gives 0.
int RestoreSourceFromScanInfo(std::uint8_t* header, std::size_t headerBytes, const QString& sourcePath);

// The source path at 359: UTF-16 up to its terminating zero, at most 260
// units.
QString SavedScanSourcePath(const std::uint8_t* header, std::size_t headerBytes);
