#pragma once
// The program-wide drive list: every disk, volume, Linux partition, image,
// optical source, RAID set and lost volume the user can pick as a source.
//
// App().DriveList is a singly linked list of DriveNode (NextNode), each
// owning its DriveRecord. DriveNode and DriveRecord are also file formats
// (scan-state, lost-volume and image files); DriveRecordIo.h writes and
// reads them byte for byte.
//
// Locking: DriveListLock() guards App().DriveList, DriveListCursor,
// CurrentDrive, NextDriveId and OpticalInfo. Whoever walks the list or uses
// CurrentDrive takes the lock for as long as it uses the nodes, on any
// thread, and keeps node ids rather than node pointers beyond that. A
// rebuild makes the new list off to the side and swaps it in under the
// lock; CurrentDrive is then pointed at the node of the new list that
// names the same source, or cleared. Builds are serialised among
// themselves, so two pages refreshing at once take turns.

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "devices/DiskInfo.h"
#include "devices/LinuxVolumes.h"
#include "devices/PartitionTable.h"
#include "devices/Types.h"

// The kind byte of a node.
enum DriveNodeType : std::uint8_t {
    NodeFixedDisk = 0,
    NodeVolume = 1,            // a volume with a known file system
    NodeLostQuick = 2,         // lost volume on a disk, quick search
    NodeLostDeep = 3,          // lost volume on a disk, deep search
    NodeRemovableDisk = 4,
    NodeOptical = 5,
    NodeImageDisk = 6,
    NodeImageVolume = 7,
    NodeImageOptical = 8,
    NodeImageRemovable = 9,
    NodeImagePartition = 10,   // a partition inside an image file
    NodeImageLostQuick = 13,
    NodeImageLostDeep = 14,
    NodeRawVolume = 15,        // a volume whose file system is reported as RAW
    NodeRaidDisk = 16,
    NodeRaidVolume = 17,
    NodeRaidLostQuick = 18,
    NodeRaidLostDeep = 19,
    NodeLinuxVolume = 24,      // Linux partition from a disk's partition table
};

// Whether a node of this kind is read from an image file (a disk, volume,
// disc, card or partition image, or a lost volume found in one).
inline bool IsImageFileNode(std::uint8_t t)
{
    return (t >= NodeImageDisk && t <= NodeImagePartition) || t == NodeImageLostQuick || t == NodeImageLostDeep;
}

// File system to scan a volume with (FsCode).
enum : std::uint8_t { FsCodeNone = 0, FsCodeFat = 2, FsCodeExFat = 3, FsCodeNtfs = 4 };
// File-system subtype (FsSubtype).
enum : std::uint8_t {
    FsSubFat12 = 0,
    FsSubFat16 = 1,
    FsSubFat32 = 2,
    FsSubExFat = 3,
    FsSubRaw = 4,
    FsSubNtfs = 7,
    FsSubLinux = 0x83,
};

// First id handed to nodes that are not physical disks.
constexpr std::uint16_t kFirstVolumeNodeId = 257;
// Only disks 0 to 23 get a node (all 128 are probed).
constexpr int kMaxListedDisks = 24;

// Room of the text fields, in UTF-16 code units (NodeSize: in bytes). Texts
// are cut to one unit less, so every field keeps its terminating zero.
namespace FieldUnits {
constexpr int NodePath = 260, NodeName = 128, NodeDate = 64, NodeSize = 32;
constexpr int DiskSizeText = 32, DiskLetters = 105;
constexpr int VolumeRoot = 32, VolumeLabel = 33, DriveTypeText = 32, FileSystemName = 32,
              VolumeSizeText = 32;
}  // namespace FieldUnits

// Cuts text to fit a field of `units` code units with its terminator, never
// between the two halves of a surrogate pair.
QString FitField(const QString& text, int units);

enum class RecordForm : std::uint8_t { Disk, Volume };
// The record form a node kind carries: disk for 0, 4, 5, 6, 8, 9, 16.
RecordForm RecordFormOf(std::uint8_t nodeType);

// What stands behind a node. One struct carries both forms; Form says which
// fields are in use (and which layout DriveRecordIo writes).
struct DriveRecord {
    RecordForm Form = RecordForm::Volume;

    // ---- disk form (291 bytes on file)
    DriveId DiskDriveId = 0;
    std::uint64_t DiskSectors = 0;
    std::uint32_t DiskBytesPerSector = 0;
    QString DiskSizeText;
    QString DiskLetters;
    std::unique_ptr<DiskInfoBlock> DiskInfo;  // fixed disks only (DiskIdentity.h fills it)

    // ---- volume form (427 bytes on file)
    DriveId VolumeLetter = 0;
    QString VolumeRoot;
    QString VolumeLabel;
    QString DriveTypeText;
    std::uint64_t FreeBytes = 0;
    std::uint64_t TotalBytes = 0;
    QString FileSystemName;
    std::uint8_t Spanned = 0;
    DriveId HostDriveId = 0;
    std::uint64_t StartSector = 0;
    std::uint64_t SectorCount = 0;
    std::uint64_t EndSector = 0;
    std::uint8_t FsSubtype = 0;
    std::uint8_t FsCode = 0;
    std::uint32_t VolumeBytesPerSector = 0;
    std::uint32_t FatSize = 0;
    std::uint32_t FatStart = 0;
    std::uint16_t RootDirSize = 0;
    std::uint8_t ClusterSectors = 0;
    std::uint32_t RootDirCluster = 0;
    std::vector<std::uint32_t> FolderClusters;  // kinds 3 and 19; stored after the record
    std::uint32_t FolderClusterCount = 0;
    std::uint64_t MftSector = 0;
    std::uint64_t MftMirrSector = 0;
    std::uint16_t NtfsClusterSectors = 0;
    QString VolumeSizeText;

    static std::unique_ptr<DriveRecord> MakeDisk() {
        auto r = std::make_unique<DriveRecord>();
        r->Form = RecordForm::Disk;
        return r;
    }
    static std::unique_ptr<DriveRecord> MakeVolume() { return std::make_unique<DriveRecord>(); }
    std::unique_ptr<DriveRecord> Clone() const;
};

struct DriveNode {
    DriveNode* NextNode = nullptr;
    std::uint16_t NodeId = 0;
    std::uint8_t NodeFlags = 0;
    std::uint8_t NodeType = 0;
    std::unique_ptr<DriveRecord> NodeRecord;
    QString NodePath;     // image path for nodes that come from an image
    QString NodeName;     // display name (image file name for image nodes)
    QString NodeDate;     // date text stored in an image
    QByteArray NodeSize;  // size text of an image node, 8-bit
};

// An entry of the Linux-partition walk.
struct PartitionEntry {
    std::uint64_t StartSector = 0;
    std::uint64_t SectorCount = 0;
    std::uint64_t EndSector = 0;  // start + count for MBR entries, the last sector for GPT ones
    std::uint8_t PartitionType = 0x83;
    DriveId Disk = 0;
    bool operator==(const PartitionEntry&) const = default;
};

// Where the partition-table walk stands: the table being read, the first
// extended partition's start (0: none seen yet), the nesting depth and the
// tables already read (a chain that loops back is not followed again).
struct PartitionWalkState {
    std::uint64_t TableBase = 0;
    std::uint64_t ExtendedBase = 0;
    int Depth = 0;
    std::vector<std::uint64_t> Visited;
    bool GptDone = false;
    void Reset() { *this = PartitionWalkState{}; }
};

// ---- The shared list

QMutex& DriveListLock();
// Frees a detached list, node by node.
void FreeDriveList(DriveNode* head);
// Swaps a finished list in as App().DriveList (taking the lock), points
// CurrentDrive at the node naming the same source or clears it, and frees
// the old list.
void InstallDriveList(DriveNode* head, std::uint16_t nextDriveId);
// Appends nodes to the live list under the lock, taking ownership; with
// assignIds each node gets the next id from App().NextDriveId (257 up), so
// no node id repeats another's within a build. Returns the ids of the
// nodes appended, in order.
std::vector<std::uint16_t> AppendDriveNodes(std::vector<std::unique_ptr<DriveNode>> nodes, bool assignIds = false);
// True when both nodes name the same source (kind, path, disk or volume
// placement); node ids are not compared for volumes, they change per build.
bool SameDriveSource(const DriveNode& a, const DriveNode& b);

// The start-sector field (byte 8) of a 16-byte MBR partition entry.
std::uint32_t GetMbrEntryStart(const std::uint8_t* entry16);

// Recognising a boot sector by its fields.
enum class BootSectorKind { None, Ntfs, Fat, ExFat };
// FAT: jump, 0x55AA, bytes per sector, FAT count and the geometry that
// ParseFatBootSector accepts; NTFS and exFAT by their names at byte 3.
BootSectorKind ClassifyBootSector(const std::uint8_t* sector512, std::uint8_t* fatSubtype = nullptr);
// How many 512-byte sectors the volume whose boot sector this is fills:
// FAT's total sectors, exFAT's volume length, NTFS's sector count and the
// backup boot sector after it, each in the volume's own sector size. 0 for
// a sector ClassifyBootSector does not recognise, a count of 0, or a size
// past 2^64 bytes.
std::uint64_t BootSectorVolumeSectors(const std::uint8_t* sector512);

// The name an ext superblock gives a volume: its last-mounted path when that
// starts with "/" (first 16 bytes), else its volume name when it has one;
// empty when the sector is no ext superblock or names nothing.
QString ExtVolumeName(const std::uint8_t* superblock512);

// Builds the drive list (BuildDriveList) or appends the partitions of an
// image file (AddImageVolumes). A short-lived object: constructing one
// touches nothing shared; BuildDriveList installs its list when done.
class CCreateDiskDriveList {
public:
    CCreateDiskDriveList();
    virtual ~CCreateDiskDriveList();
    CCreateDiskDriveList(const CCreateDiskDriveList&) = delete;
    CCreateDiskDriveList& operator=(const CCreateDiskDriveList&) = delete;

    // Disks, volumes and Linux volumes of the machine (or of BK_DEVICE_MAP),
    // then installed as App().DriveList.
    void BuildDriveList();

    // Appends a node of kind 10 for every partition the image's tables
    // describe. Call with table sector 0; the walk state and running number
    // start again then.
    void AddImageVolumes(const QString& imagePath, std::uint32_t tableSector);
    // The same nodes without appending them (ids 0). An image without a
    // partition table whose sector 0 is an NTFS, FAT or exFAT boot sector
    // gives one node at sector 0. Volumes the program scans are named
    // "IMG_Volume n", numbered from 1 per image in table order; ext volumes
    // (no file-system code) are not counted and take their superblock's
    // name or "Volume n".
    std::vector<std::unique_ptr<DriveNode>> CollectImageVolumes(const QString& imagePath, std::uint32_t tableSector);

    // ---- The steps of BuildDriveList, on the list being built. BuildDriveList
    // takes the machine from Linux; SetMachine gives it the volumes and disk
    // counts instead, for running the steps one by one.
    void SetMachine(std::vector<LinuxVolumeInfo> volumes, std::uint8_t fixedCount, std::uint8_t removableCount);
    void AddDisks();
    void AddVolumes();
    void ResolveVolumeExtents();
    void AddLinuxVolumes();
    // Hands the list built so far to App() (InstallDriveList).
    void Install();
    const DriveNode* BuiltList() const { return head_; }

    // "Drive: " and the name of every volume whose first extent lies on disk.
    QString DriveLettersOfDisk(DriveId disk) const;
    // 1 when the volume's extents are known (Extents holds them), else 0.
    int GetVolumeExtents(DriveId letter);
    // Walks the partition table at tableSector of a disk, adding Linux
    // partitions to PartitionList; returns the table base in force at the
    // end (0 when the sector cannot be read).
    std::uint64_t CollectLinuxPartitions(DriveId disk, std::uint64_t tableSector);

    PartitionWalkState WalkState;
    std::uint16_t LinuxPartitionCount = 0;
    std::vector<PartitionEntry> PartitionList;
    std::optional<VolumeExtents> Extents;

private:
    DriveNode* append(std::unique_ptr<DriveNode> node);

    DriveNode* head_ = nullptr;
    DriveNode* tail_ = nullptr;
    std::uint16_t nextId_ = kFirstVolumeNodeId;
    int linuxNameCounter_ = 0;
    int imageVolumeCount_ = 0;  // the last "IMG_Volume n" of the image walk
    int otherVolumeCount_ = 0;
    std::vector<LinuxVolumeInfo> volumes_;
    std::uint8_t fixedCount_ = 0;
    std::uint8_t removableCount_ = 0;
};
