#pragma once
// The single road by which sectors of a disk, volume, image file or RAID
// set are read. Nothing here writes: every source is opened read-only.
//
// Sector addresses are 512-byte sectors (position = sector * 512) whatever
// the device reports. A read returns 1 when all requested bytes were read
// and 0 otherwise; on 0 the part of the buffer that was not read is
// zero-filled, never left with old bytes.

#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "devices/BlockSource.h"
#include "devices/Types.h"

// Reads byteCount bytes at sector * 512 of the source named by the
// application context's switches and id:
//   1. RaidMode: the virtual RAID disk (a negative sector or 0 bytes gives 0);
//   2. ImageMode: the image file at ImagePath;
//   3. id >= 0x80: the physical disk;
//   4. a handle was passed: that handle;
//   5. otherwise the volume with that id.
int ReadWriteSectors(DriveId id, std::uint64_t sector, void* buffer, std::uint32_t byteCount,
                     BlockSource* handle = nullptr);

// Where the byteCount bytes ReadWriteSectors would read at sector lie
// unchanged in a regular file, by the same choice of source; false for a
// RAID set, a device, failing sectors or bytes past the end (those are
// read through ReadWriteSectors).
bool LocateSectorRun(DriveId id, std::uint64_t sector, std::uint64_t byteCount, SourceFileRun& run,
                     BlockSource* handle = nullptr);

// How many bytes ReadWriteSectors can read for id, by the same choice of
// source (the RAID set, the image file, the disk or the volume); nullopt
// when that is not known (a RAID set, a source that cannot be opened).
std::optional<std::uint64_t> SourceSizeBytes(DriveId id);

// The readers behind it.
int ReadWriteByDrive(DriveId id, std::uint64_t sector, void* buffer, std::uint32_t byteCount);
int ReadWriteByHandle(std::uint64_t sector, void* buffer, std::uint32_t byteCount, BlockSource& handle);
int ReadWritePhysical(DriveId id, std::uint64_t sector, void* buffer, std::uint32_t byteCount,
                      BlockSource* handle);
int ReadImageFile(std::uint64_t sector, void* buffer, std::uint32_t byteCount);

// Opens the disk (0x80 + n) or volume (0..25) read-only; null when absent.
// A volume handle reads from the volume's first sector.
std::shared_ptr<BlockSource> OpenDriveDevice(DriveId id);

// Size in 512-byte sectors; 0 when the device cannot be opened.
void QueryDiskSectorCount(DriveId id, std::uint64_t& count);
void GetDiskSectorCount(DriveId id, std::uint64_t& count);

// Which physical disks exist, by number: 1 where the disk is of that kind.
extern std::array<std::uint8_t, 128> FixedDiskFlags;
extern std::array<std::uint8_t, 128> RemovableDiskFlags;
// Attempts ReadWritePhysical makes.
constexpr std::uint8_t RetryCount = 1;

// Fills the two flag arrays and counts; 1 when at least one fixed disk exists.
int EnumeratePhysicalDisks(std::uint8_t& fixedCount, std::uint8_t& removableCount);

// In RAID mode reads go to ReadRaidRange (RaidReader.h); a range reader set
// here (tests) is used in its place until it is cleared with {}.
using RaidRangeReader = std::function<int(std::uint64_t sector, void* buffer, std::uint32_t byteCount)>;
void SetRaidRangeReader(RaidRangeReader reader);
