#pragma once
// Whether a destination folder may receive recovered files (or a saved
// scan): its file system must not lie on the source being recovered, and
// it should have room for what is to be written.
//
// "On the source" is decided over device numbers, as the kernel describes
// its block devices (/sys/dev/block): the destination's file system lives
// on a block device (its st_dev, or for file systems with an anonymous
// device such as btrfs the device its mount names in
// /proc/self/mountinfo). That device is followed down to what really holds
// its sectors:
//   - a partition is a range of sectors of its disk;
//   - a device-mapper or md device is built on its "slaves" (each counted
//     whole, since their mapping is not read);
//   - a loop device is its backing file, and the file system that file
//     lies on (counted whole).
// The source is followed down the same way: a volume is its partition's
// range, a whole disk or a lost volume is the whole disk (a lost volume's
// extent is a guess), an image file (also a disk of the device map) is
// that file. The destination is refused when any of its ranges overlaps a
// range of the source on the same disk, or when it is backed by the source
// image file.
//
// The decision itself (DestinationOnSource) is a pure function over a
// DeviceTree, so it is tested on made-up trees; ReadDeviceTree and
// DestinationDevice read the real machine.

#include <QHash>
#include <QString>
#include <cstdint>
#include <sys/types.h>
#include <utility>
#include <vector>

struct DriveNode;

struct BlockDeviceInfo {
    dev_t dev = 0;
    QString name;               // "sda1", "dm-0", "loop3"
    dev_t disk = 0;             // a partition: its disk; 0 otherwise
    std::uint64_t start = 0;    // a partition: its first 512-byte sector on the disk
    std::uint64_t sectors = 0;  // size in 512-byte sectors
    std::vector<dev_t> slaves;  // dm and md devices: what they are built on
    bool loop = false;          // a loop device with a backing file:
    dev_t backingFileDev = 0;   //   the file system device of the file
    ino_t backingFileIno = 0;   //   and its inode
};
using DeviceTree = QHash<dev_t, BlockDeviceInfo>;

// What a scan's source occupies.
struct SourceFootprint {
    struct Range {
        dev_t disk = 0;
        std::uint64_t start = 0;
        std::uint64_t count = 0;  // 0: to the disk's end
    };
    std::vector<Range> ranges;
    // Image files, by file system device and inode.
    std::vector<std::pair<dev_t, ino_t>> files;
    bool Empty() const { return ranges.empty() && files.empty(); }
};

// The source as seen from a block device of the tree: `count` sectors from
// `start` of it (0: all of it).
void AddDeviceToFootprint(SourceFootprint& footprint, const DeviceTree& tree, dev_t dev, std::uint64_t start = 0,
                          std::uint64_t count = 0);

// True when a file system on destDev could write onto the source.
bool DestinationOnSource(dev_t destDev, const DeviceTree& tree, const SourceFootprint& source);

// The machine's block devices (sysRoot: "/sys", or a copy in tests).
DeviceTree ReadDeviceTree(const QString& sysRoot = QStringLiteral("/sys"));
// The block device the file system holding path lives on; 0 when none.
dev_t DestinationDevice(const QString& path, const DeviceTree& tree);
// What the drive-list node occupies (read under the drive-list lock by the caller).
SourceFootprint FootprintOfNode(const DriveNode& node, const DeviceTree& tree);

enum class DestinationVerdict { Ok, Unusable, OnSource, NotEnoughSpace };
struct DestinationCheckResult {
    DestinationVerdict verdict = DestinationVerdict::Ok;
    QString message;              // the text to show when not Ok
    std::uint64_t freeBytes = 0;  // statvfs: bytes an unprivileged writer may use
};
// The one check of a destination folder for saving and for saving a scan:
// it must be a folder, must not lie on the source (disc: the message names
// CD/DVD), and should hold bytesNeeded.
DestinationCheckResult CheckDestination(const QString& path, const SourceFootprint& source, std::uint64_t bytesNeeded,
                                        bool discSource, const DeviceTree& tree);
// The same for the application's current source (CurrentDrive).
DestinationCheckResult CheckDestinationForCurrentSource(const QString& path, std::uint64_t bytesNeeded);
