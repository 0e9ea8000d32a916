#pragma once
// Small types shared by every layer of the engine.

#include <cstdint>

// One byte naming a source for the sector layer:
//   0..25       the volume with that index (see DriveIdMap.h for the Linux order)
//   0x80 + n    physical disk n
//   255         an image file or a RAID set, where a DriveRecord names the disk
using DriveId = std::uint8_t;

constexpr DriveId kFirstPhysicalDiskId = 0x80;
constexpr DriveId kImageOrRaidDriveId = 255;
constexpr int kMaxVolumeIds = 26;
constexpr std::uint32_t kSectorSize = 512;

inline bool IsPhysicalDiskId(DriveId id) { return id >= kFirstPhysicalDiskId; }
inline bool IsVolumeId(DriveId id) { return id < kMaxVolumeIds; }

// The number a closing page passes to GlobalApp::ResetSession.
enum PageId : int {
    PageResults = 1,
    PageLostPartition = 2,
    PageDriveSelection = 3,
    PageHome = 4,
    PageCreateImage = 5,
    PageImagingProgress = 6,
    PageRecoveryFromImage = 7,
};

// The calendar record the time converters fill: year, month (1-12), day of
// the week, day (1-31), hour, minute, second, milliseconds.
struct SystemTime {
    std::uint16_t wYear = 0;
    std::uint16_t wMonth = 0;
    std::uint16_t wDayOfWeek = 0;
    std::uint16_t wDay = 0;
    std::uint16_t wHour = 0;
    std::uint16_t wMinute = 0;
    std::uint16_t wSecond = 0;
    std::uint16_t wMilliseconds = 0;
};
