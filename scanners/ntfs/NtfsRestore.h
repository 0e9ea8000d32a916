#pragma once
// Finding the source of a saved scan again (shared by the NTFS, FAT and
// exFAT scanners' RestoreVolumeFromScanInfo).
//
// Header fields read (little-endian, offsets from the start of the
// 1024-byte scan-state header): 2 the source's DriveId (rewritten when the
// disk is found under another number), 879 model text (41 bytes), 920
// serial number (21), 941 firmware (9), 950 the disk's sector count (u32),
// 954 the scanned node's DriveNodeType, 959 the no-disk-search flag.

#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "devices/DiskInfo.h"
#include "devices/Types.h"

// How the disks of the machine are listed and identified; the default is
// the system's. Tests put in their own.
struct SavedScanDisks {
    std::function<void(std::array<std::uint8_t, 128>& fixed, std::array<std::uint8_t, 128>& removable)> enumerate;
    std::function<std::uint64_t(DriveId)> sectorCount;
    std::function<int(DriveId, DiskInfoBlock&)> identity;
    static SavedScanDisks System();
};
// An empty SavedScanDisks restores the system's.
void SetSavedScanDisks(SavedScanDisks disks);
// Receives the hint naming a missing source; may be called on a worker
// thread. Without a receiver the hint goes to the RequestDriveHint slot of
// App().ResumeRecoveryInstance, when there is one.
void SetDriveHintReceiver(std::function<void(const QString&)> receiver);

// 1 when the source named by the header can be used: an optical source
// always; an image (node types 6 to 10) when sourcePath is an existing
// file; another source when the no-disk-search flag is set or a disk
// matches (fixed disks by model, serial number, firmware and sector count,
// then removable ones by sector count; numbers 0 to 23). A miss sends one
// hint and gives 0.
int RestoreSourceFromScanInfo(std::uint8_t* header, std::size_t headerBytes, const QString& sourcePath);

// The source path at 359: UTF-16 up to its terminating zero, at most 260
// units.
QString SavedScanSourcePath(const std::uint8_t* header, std::size_t headerBytes);
