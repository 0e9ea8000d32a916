/*
 * Opens a disk, RAID set or image for one search run and reads it in sectors. Both read calls try
 * the whole request first and fall back to single sectors only if that fails. Until Open succeeds
 * the sector count is 0, so every request counts as past the end and returns zeros.
 */
#include "lostpartition/SearchReader.h"

#include <algorithm>
#include <cstring>

#include "devices/SectorAccess.h"
#include "lostpartition/ImageDataLength.h"

bool SearchReader::Open(const SearchSource& source)
{
    Close();
    source_ = source;
    switch (source.kind) {
    case SearchSource::Kind::Disk:
        handle_ = OpenDriveDevice(source.drive);
        if (!handle_) return false;
        sectors_ = source.sectors ? source.sectors : handle_->SizeBytes() / kSectorSize;
        return true;
    case SearchSource::Kind::Raid:
        // No handle is opened here, so readRaw passes a null one on and NextDataSector reports no
        // holes.
        sectors_ = source.sectors;
        return true;
    case SearchSource::Kind::Image: {
        if (source.imagePath.isEmpty()) return false;
        const std::uint64_t dataBytes = ImageDataBytes(source.imagePath);
        SourceTable::SetDataLength(source.imagePath, dataBytes);
        handle_ = SourceTable::Get(source.imagePath);
        if (!handle_) return false;
        // The smaller length wins, and a trailing partial sector is dropped: 1000100 bytes give
        // 1953 sectors and leave out the last 164 bytes.
        sectors_ = std::min(dataBytes, handle_->SizeBytes()) / kSectorSize;
        return true;
    }
    case SearchSource::Kind::None:
        break;
    }
    return false;
}

void SearchReader::Close()
{
    handle_.reset();
    sectors_ = 0;
    // The count is lost here, so it has to be fetched before closing.
    unreadable_ = 0;
}

int SearchReader::readRaw(std::uint64_t sector, std::uint8_t* buffer, std::uint32_t count)
{
    const std::uint32_t bytes = count * kSectorSize;
    if (source_.kind == SearchSource::Kind::Image) {
        if (!handle_) {
            std::memset(buffer, 0, bytes);
            return 0;
        }
        return ReadWriteByHandle(sector, buffer, bytes, *handle_);
    }
    return ReadWriteSectors(source_.drive, sector, buffer, bytes, handle_.get());
}

void SearchReader::ReadChunk(std::uint64_t first, std::uint32_t count, std::uint8_t* buffer, std::uint32_t counted)
{
    // Only the part inside the source is read; the rest is zeros.
    std::uint32_t inside = 0;
    // With 1000 sectors in the source, a read of 64 from 990 takes 10 from it and zeros the other
    // 54.
    if (first < sectors_) inside = std::uint32_t(std::min<std::uint64_t>(count, sectors_ - first));
    if (inside < count) std::memset(buffer + std::size_t(inside) * kSectorSize, 0, std::size_t(count - inside) * kSectorSize);
    if (inside == 0) return;
    if (readRaw(first, buffer, inside)) return;
    for (std::uint32_t i = 0; i < inside; ++i) {
        std::uint8_t* at = buffer + std::size_t(i) * kSectorSize;
        if (readRaw(first + i, at, 1)) continue;
        std::memset(at, 0, kSectorSize);
        if (i < counted) ++unreadable_;
    }
}

bool SearchReader::ReadSectors(std::uint64_t first, std::uint32_t count, std::uint8_t* buffer)
{
    // Subtracting avoids the overflow that first + count could have. Unlike ReadChunk, a request
    // crossing the end fails whole, with nothing read.
    if (first >= sectors_ || count > sectors_ - first) {
        std::memset(buffer, 0, std::size_t(count) * kSectorSize);
        return false;
    }
    if (readRaw(first, buffer, count)) return true;
    bool all = true;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint8_t* at = buffer + std::size_t(i) * kSectorSize;
        if (readRaw(first + i, at, 1)) continue;
        std::memset(at, 0, kSectorSize);
        all = false;
    }
    return all;
}

std::uint64_t SearchReader::NextDataSector(std::uint64_t sector)
{
    if (!handle_ || sector >= sectors_ || sector > UINT64_MAX / kSectorSize) return sector;
    const std::uint64_t at = handle_->NextDataOffset(sector * kSectorSize) / kSectorSize;
    // Rounding down keeps a sector whose data begins in its middle; the maximum keeps the result
    // from falling behind the caller's position.
    return std::max(at, sector);
}
