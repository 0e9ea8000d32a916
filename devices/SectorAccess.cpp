/*
 * Picks the source behind a sector read and reads from it. ReadWriteSectors makes the choice from
 * the switches in App(); LocateSectorRun and SourceSizeBytes repeat that choice without reading,
 * so a change to the order must be made in all three. Devices and image files come from
 * SourceTable, which keeps them open between calls, while RAID reads go through a replaceable
 * function guarded by a mutex.
 */
#include "devices/SectorAccess.h"

#include <QMutex>
#include <cstring>

#include "devices/DriveIdMap.h"
#include "devices/GlobalApp.h"
#include "devices/RaidReader.h"
#include "devices/UnreadableSectors.h"

std::array<std::uint8_t, 128> FixedDiskFlags{};
std::array<std::uint8_t, 128> RemovableDiskFlags{};

namespace {

// The mutex and the reader are built on first use, so they are ready even for a call made during
// static initialisation.
QMutex& raidMutex()
{
    static QMutex m;
    return m;
}
RaidRangeReader& raidReader()
{
    static RaidRangeReader r;
    return r;
}

// Refuses a sector whose byte position would not fit in 64 bits. With 512-byte sectors the last
// one accepted is 2^55 - 1; pos is left untouched on failure.
bool bytePosition(std::uint64_t sector, std::uint64_t& pos)
{
    if (sector > UINT64_MAX / kSectorSize) return false;
    pos = sector * kSectorSize;
    return true;
}

// One read through a source; a failed read drops the cached descriptor so
// a device that went away and came back is opened anew next time.
int readFrom(const std::shared_ptr<BlockSource>& src, std::uint64_t sector, void* buffer,
             std::uint32_t byteCount, bool dropOnFailure)
{
    // A source that could not be opened still has to leave a zeroed buffer, as a failed read does.
    if (!src) {
        std::memset(buffer, 0, byteCount);
        return 0;
    }
    if (ReadSourceSectors(*src, sector, buffer, byteCount)) return 1;
    if (dropOnFailure) SourceTable::Drop(src->Path());
    return 0;
}

}  // namespace

void SetRaidRangeReader(RaidRangeReader reader)
{
    QMutexLocker lock(&raidMutex());
    raidReader() = std::move(reader);
}

std::shared_ptr<BlockSource> OpenDriveDevice(DriveId id)
{
    const auto devices = CurrentDevices();
    if (IsPhysicalDiskId(id)) {
        const PhysicalDisk* d = devices->disk(id);
        return d ? SourceTable::Get(d->path) : nullptr;
    }
    const VolumeLocation* v = devices->volume(id);
    if (!v) return nullptr;
    auto base = SourceTable::Get(v->path);
    if (!base) return nullptr;
    // A volume that fills its whole device needs no window, so the shared source itself is
    // returned. Otherwise the window makes sector 0 the volume's first sector.
    if (v->offsetBytes == 0 && v->lengthBytes == base->SizeBytes()) return base;
    return std::make_shared<WindowBlockSource>(base, v->offsetBytes, v->lengthBytes);
}

int ReadWriteByDrive(DriveId id, std::uint64_t sector, void* buffer, std::uint32_t byteCount)
{
    return readFrom(OpenDriveDevice(id), sector, buffer, byteCount, true);
}

int ReadWriteByHandle(std::uint64_t sector, void* buffer, std::uint32_t byteCount, BlockSource& handle)
{
    // The handle belongs to the caller, so a failure drops nothing from SourceTable, unlike a read
    // by drive id.
    return ReadSourceSectors(handle, sector, buffer, byteCount) ? 1 : 0;
}

int ReadWritePhysical(DriveId id, std::uint64_t sector, void* buffer, std::uint32_t byteCount,
                      BlockSource* handle)
{
    int result = 0;
    // RetryCount is 1, so there is a single attempt. With a higher count, each retry without a
    // handle would open the device anew, because the failed read has dropped the cached
    // descriptor.
    for (int attempt = 0; attempt < RetryCount; ++attempt) {
        result = handle ? ReadWriteByHandle(sector, buffer, byteCount, *handle)
                        : ReadWriteByDrive(id, sector, buffer, byteCount);
        if (result) break;
    }
    return result;
}

int ReadImageFile(std::uint64_t sector, void* buffer, std::uint32_t byteCount)
{
    return readFrom(SourceTable::Get(App().ImagePath), sector, buffer, byteCount, true);
}

int ReadWriteSectors(DriveId id, std::uint64_t sector, void* buffer, std::uint32_t byteCount,
                     BlockSource* handle)
{
    GlobalApp& g = App();
    if (g.RaidMode) {
        if (std::int64_t(sector) < 0 || byteCount == 0) return 0;
        // The reader is copied under the lock and called outside it. A slow read therefore does
        // not block SetRaidRangeReader, and replacing the reader meanwhile does not destroy the
        // one in use.
        RaidRangeReader reader;
        {
            QMutexLocker lock(&raidMutex());
            reader = raidReader();
        }
        const auto read = [&reader](std::uint64_t at, std::uint32_t count, std::uint8_t* out) {
            const std::uint32_t bytes = count * std::uint32_t(kSectorSize);
            return (reader ? reader(at, out, bytes) : ReadRaidRange(at, out, bytes)) != 0;
        };
        // The follow-up counts in whole sectors (4096 bytes are 8), so only such requests get one.
        // The call reports 0 even after the follow-up, because the read as a whole has failed.
        if (byteCount % kSectorSize == 0) {
            if (read(sector, byteCount / kSectorSize, static_cast<std::uint8_t*>(buffer))) return 1;
            FollowUpFailedRead(sector, byteCount / kSectorSize, static_cast<std::uint8_t*>(buffer), read);
            return 0;
        }
        return reader ? reader(sector, buffer, byteCount) : ReadRaidRange(sector, buffer, byteCount);
    }
    if (g.ImageMode) return ReadImageFile(sector, buffer, byteCount);
    if (IsPhysicalDiskId(id)) return ReadWritePhysical(id, sector, buffer, byteCount, handle);
    if (handle) return ReadWriteByHandle(sector, buffer, byteCount, *handle);
    return ReadWriteByDrive(id, sector, buffer, byteCount);
}

bool LocateSectorRun(DriveId id, std::uint64_t sector, std::uint64_t byteCount, SourceFileRun& run, BlockSource* handle)
{
    GlobalApp& g = App();
    std::uint64_t pos = 0;
    if (g.RaidMode || !bytePosition(sector, pos)) return false;
    std::shared_ptr<BlockSource> src;
    if (g.ImageMode) src = SourceTable::Get(g.ImagePath);
    else if (!handle) src = OpenDriveDevice(id);
    // A borrowed handle has no owner to keep it open; it is read instead.
    return src && LocateFileRun(src, pos, byteCount, run);
}

std::optional<std::uint64_t> SourceSizeBytes(DriveId id)
{
    GlobalApp& g = App();
    if (g.RaidMode) return std::nullopt;
    std::shared_ptr<BlockSource> src = g.ImageMode ? SourceTable::Get(g.ImagePath) : OpenDriveDevice(id);
    if (!src) return std::nullopt;
    return src->SizeBytes();
}

void QueryDiskSectorCount(DriveId id, std::uint64_t& count)
{
    count = 0;
    // The division drops a trailing partial sector: 1,000,000 bytes count as 1953 sectors.
    if (auto src = OpenDriveDevice(id)) count = src->SizeBytes() / kSectorSize;
}

void GetDiskSectorCount(DriveId id, std::uint64_t& count)
{
    count = 0;
    QueryDiskSectorCount(id, count);
}

int EnumeratePhysicalDisks(std::uint8_t& fixedCount, std::uint8_t& removableCount)
{
    FixedDiskFlags.fill(0);
    RemovableDiskFlags.fill(0);
    fixedCount = 0;
    removableCount = 0;
    const auto devices = RefreshDevices();
    for (const PhysicalDisk& d : devices->disks) {
        // The flag arrays have 128 slots, so a disk with a number outside 0..127 is neither
        // flagged nor counted.
        if (d.number < 0 || d.number >= 128) continue;
        if (!SourceTable::Get(d.path)) continue;  // cannot be opened: skipped
        if (d.removable) {
            RemovableDiskFlags[std::size_t(d.number)] = 1;
            ++removableCount;
        } else {
            FixedDiskFlags[std::size_t(d.number)] = 1;
            ++fixedCount;
        }
    }
    // Only fixed disks decide the result: with nothing but removable disks it is 0, although
    // removableCount is positive.
    return fixedCount > 0 ? 1 : 0;
}
