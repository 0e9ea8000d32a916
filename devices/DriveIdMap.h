#pragma once
// How Linux disks and volumes are named by DriveId.
//
// Physical disks: disk n is DriveId 0x80 + n, in sorted kernel-name order
// (letters by length then alphabet, digit runs by value: sda, sdb, ... sdz,
// sdaa, then mmcblk0, nvme0n1, nvme1n1, vda, xvda; each family in that
// order). Only whole disks of the families sd, nvme, vd, mmcblk and xvd
// count; loop devices only through the device map below.
//
// Volumes: ids 0 to 25 in this order: for each physical disk in DriveId
// order, its partitions by partition number; a disk without partitions
// whose sector 0 holds a FAT, NTFS or exFAT boot sector is one whole-disk
// volume; then device-mapper (dm-N) and md devices in kernel-name order,
// which lie on no single disk (hostDisk 0). Volumes past the 26th get no id (they stay readable through their
// disk).
//
// Device map: when BK_DEVICE_MAP is set, for example
//   BK_DEVICE_MAP=disk0=/path/a.img,disk1=/path/b.img:removable
// the listed image files are the machine's physical disks (diskN is 0x80+N;
// ":removable" marks a removable disk), their partition tables give the
// volumes, and no real device is listed. Paths may not contain commas.
//
// After the path a disk may carry, in any order, options that stand in for
// what a real disk would show:
//   :removable           a removable disk
//   :bad=FIRST-LAST      sectors FIRST to LAST (512-byte, both included) fail
//                        to read like a disk answering EIO; may be repeated
//   :model=M :serial=S   the identification a real disk would give (no
//                        commas or colons): GetDriveIdentity reports them
//                        with the image's sector count, as IDENTIFY DEVICE
//                        would, so the disk can be found again under
//                        another number

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

#include "devices/BlockSource.h"
#include "devices/Types.h"

struct PhysicalDisk {
    DriveId id = 0;          // 0x80 + number
    int number = 0;
    QString name;            // kernel name ("sda") or "diskN" under the device map
    QString path;            // device or image path
    bool removable = false;
    std::vector<SectorRange> badSectors;  // device map only
    QString model;                        // device map only: stand-in identification
    QString serial;
};

struct VolumeLocation {
    DriveId id = 0;            // 0..25
    QString name;              // kernel name ("sda1") or "diskNpM" under the device map
    QString path;              // what to open: the partition device, or the disk/image
    std::uint64_t offsetBytes = 0;  // where the volume starts inside path
    std::uint64_t lengthBytes = 0;  // its size
    DriveId hostDisk = 0;      // the disk it lies on
    std::uint64_t startSector = 0;  // first sector on that disk
    std::uint64_t sectorCount = 0;
    int partitionNumber = 0;   // 0 for a whole-disk volume
    std::uint8_t mbrType = 0;  // MBR type byte where known
};

struct DeviceSnapshot {
    bool fromDeviceMap = false;
    std::vector<PhysicalDisk> disks;
    std::vector<VolumeLocation> volumes;

    const PhysicalDisk* disk(DriveId id) const;
    const VolumeLocation* volume(DriveId id) const;
};

// The devices as last enumerated (enumerated on first use).
std::shared_ptr<const DeviceSnapshot> CurrentDevices();
// Enumerates again (reads BK_DEVICE_MAP again) and returns the new snapshot.
std::shared_ptr<const DeviceSnapshot> RefreshDevices();

// Whether a volume id stands for a floppy drive, which the FAT deep scan
// reads with the 1.44 MB geometry. Volume ids here are counted from 0, so
// ids 0 and 1 are ordinary volumes (a memory card, a partition); only a
// floppy device (fd*) would be one, and those are not listed.
bool IsFloppyDrive(DriveId id);

// Parses a BK_DEVICE_MAP value; returns false with a message on a malformed one.
bool ParseDeviceMap(const QString& value, std::vector<PhysicalDisk>& disks, QString* error);

// One ":bad=FIRST-LAST" option (without its colon) as the device map reads
// it; false with a message when it is malformed.
bool ParseBadSectorOption(const QString& option, SectorRange& range, QString* error);

// Orders kernel disk names as described above.
bool KernelNameLess(const QString& a, const QString& b);
