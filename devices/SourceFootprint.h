#pragma once
// What the program's sources occupy, and the one check every writer of the
// program makes before it writes: an image, a saved scan, a lost-volume
// file, or recovered files into a folder (RefuseOutput).
//
// "On the source" is decided over device numbers, as the kernel describes
// its block devices (/sys/dev/block): a file system lives on a block device
// (its st_dev, or for file systems with an anonymous device such as btrfs
// the device its mount names in /proc/self/mountinfo). That device is
// followed down to what really holds its sectors:
//   - a partition is a range of sectors of its disk;
//   - a device-mapper or md device is built on its "slaves" (each counted
//     whole, since their mapping is not read);
//   - a loop device is its backing file, and the file system that file
//     lies on (counted whole).
// A source is followed down the same way: a volume is its partition's
// range, a whole disk or a lost volume is the whole disk (a lost volume's
// extent is a guess), a RAID set is its member disks, an image file (also
// a disk of the device map) is that file, and a loop device is itself and
// its backing file (writes elsewhere on the file system that holds the
// file do not reach it). An output lies on the source
// when any range of its file system overlaps a range of the source on the
// same disk, or when its file system is backed by a source image file.
//
// The decision itself (DestinationOnSource) is a pure function over a
// DeviceTree, so it is tested on made-up trees; ReadDeviceTree,
// DestinationDevice and the footprints read the real machine.

#include <QHash>
#include <QString>
#include <cstdint>
#include <functional>
#include <sys/stat.h>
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
    void Add(const SourceFootprint& other);
};

// The source as seen from a block device of the tree: `count` sectors from
// `start` of it (0: all of it).
void AddDeviceToFootprint(SourceFootprint& footprint, const DeviceTree& tree, dev_t dev, std::uint64_t start = 0,
                          std::uint64_t count = 0);

// True when a file system on destDev could write onto the source.
bool DestinationOnSource(dev_t destDev, const DeviceTree& tree, const SourceFootprint& source);

// The machine's block devices (sysRoot: "/sys", or a copy in tests).
DeviceTree ReadDeviceTree(const QString& sysRoot = QStringLiteral("/sys"));
// The block device a file system of device number fsDev lives on (itself
// when the tree knows it, else the device its mount names); 0 when none.
dev_t FileSystemDevice(dev_t fsDev, const DeviceTree& tree);
// The block device the file system holding path lives on; 0 when none.
dev_t DestinationDevice(const QString& path, const DeviceTree& tree);

// stat(2) of a path, following symbolic links; false when it fails.
// Tests put in their own.
using FileStat = std::function<bool(const QString& path, struct stat& st)>;

// What a source path occupies: a block device (whole) or a file.
SourceFootprint FootprintOfPath(const QString& path, const DeviceTree& tree, const FileStat& stat = {});
// What the drive-list node occupies (read under the drive-list lock by the caller).
SourceFootprint FootprintOfNode(const DriveNode& node, const DeviceTree& tree);
// The same for the application's current source (CurrentDrive); takes the
// drive-list lock.
SourceFootprint FootprintOfCurrentSource(const DeviceTree& tree);

enum class OutputRefusal {
    None,
    IsSource,  // the output file is a source: the same file (also through
               // a symbolic or hard link) or a device of the source
    OnSource,  // the folder it goes into lies on a source device
};

// The one check of an output before anything is written to it. path is the
// file to be written, or an existing folder that files are to be written
// into. A symbolic link is judged by what it points at (as the writers
// follow it). A path whose folder does not exist is not refused here: the
// writer's own failure says why.
OutputRefusal RefuseOutput(const QString& path, const SourceFootprint& sources, const DeviceTree& tree,
                           const FileStat& stat = {});
// The same against the application's current source.
OutputRefusal RefuseOutputForCurrentSource(const QString& path);
// What to tell the user; empty for None. OnSource is the text the saving
// check gives for a destination on a volume source.
QString OutputRefusalText(OutputRefusal refusal);
