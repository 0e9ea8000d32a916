#pragma once
// What Linux tells about the volumes that carry an id (0 to 25, see
// DriveIdMap.h): label, file-system type and FAT variant (libblkid), the
// extents on the physical disks, fixed or removable, and the free space of
// a mounted volume (statvfs on its mount point in /proc/self/mountinfo).
//
// Under BK_DEVICE_MAP the volumes are the partitions of the image files;
// they are never mounted, so their free space is unknown.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "devices/DriveIdMap.h"
#include "devices/Types.h"

// FreeBytes of a volume whose free space cannot be known (not mounted).
constexpr std::uint64_t kFreeBytesUnknown = ~std::uint64_t(0);

// One extent of a volume on a physical disk.
struct VolumeExtent {
    std::uint32_t DiskNumber = 0;  // n of disk 0x80 + n
    std::uint64_t StartSector = 0;
    std::uint64_t EndSector = 0;   // exclusive
};

// Where a volume lies. A device-mapper or md volume counts as spanned: its
// sectors cannot be read as one range of one disk.
struct VolumeExtents {
    DriveId Letter = 0;
    bool Spanned = false;
    std::vector<VolumeExtent> Extents;
};

struct LinuxVolumeInfo {
    DriveId Letter = 0;     // the volume's id
    QString Name;           // kernel name ("sda1") or "diskNpM" under the device map
    bool Removable = false; // lies on a removable disk
    bool Opened = false;    // the volume could be opened for probing
    bool Probed = false;    // libblkid looked at it (an empty FsType: nothing recognised)
    QString FsType;         // libblkid TYPE: "vfat", "ntfs", "exfat", "ext4", ...
    QString FsVersion;      // libblkid VERSION, e.g. "FAT16"
    QString Label;
    std::uint64_t SizeBytes = 0;
    std::uint64_t FreeBytes = kFreeBytesUnknown;
    QString MountPoint;     // empty when not mounted
    VolumeExtents Layout;
};

// Every volume of the snapshot, in id order.
std::vector<LinuxVolumeInfo> QueryLinuxVolumes(const DeviceSnapshot& devices);

struct FsProbeResult {
    bool opened = false;
    bool probed = false;
    QString type, version, label;
};
// Runs libblkid over length bytes at offset of path (opened through the
// source table, read-only).
FsProbeResult ProbeFileSystem(const QString& path, std::uint64_t offset, std::uint64_t length);

struct MountInfoEntry {
    unsigned major = 0, minor = 0;
    QString root;        // the mounted folder of the file system ("/" for all of it)
    QString mountPoint;
};
// Parses the text of /proc/self/mountinfo (octal escapes undone); lines that
// do not parse are skipped.
std::vector<MountInfoEntry> ParseMountInfo(const QByteArray& text);
// The mount point of a device by number (a mount of its whole tree first).
std::optional<QString> MountPointOfDevice(unsigned major, unsigned minor);
// Free bytes of the file system mounted at path.
std::optional<std::uint64_t> FreeBytesAt(const QString& mountPoint);
// A device-mapper or md device, or one built on more than one device.
bool IsSpannedDevice(const QString& kernelName);
