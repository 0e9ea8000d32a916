#pragma once
// The one open source of a lost-volume search, and how the search reads it.
//
// A disk or a RAID set is read through ReadWriteSectors with the source's
// DriveId (a disk through the handle opened once per run; RAID mode sends
// the reads to the RAID reader). An image is read through the sector
// layer's table of open files, at its own path, bounded to its data part
// (ImageDataBytes), so the record and footer behind the sectors are never
// read as sectors.
//
// Every read either fills the buffer with the source's bytes or leaves
// zeros where a sector could not be read: nothing a search examines is left
// over from an earlier read. A chunk that fails is read again sector by
// sector so that one bad sector costs only itself.

#include <QString>
#include <cstdint>
#include <memory>

#include "devices/BlockSource.h"
#include "devices/Types.h"

// What a search reads.
struct SearchSource {
    enum class Kind : std::uint8_t { None, Disk, Image, Raid };
    Kind kind = Kind::None;
    DriveId drive = 0;          // Disk and Raid: the DriveId reads go to
    QString imagePath;          // Image: the image file
    std::uint64_t sectors = 0;  // Disk and Raid: sectors of the source (0: ask the device)

    // The disk DriveId a found volume's record names: the drive, or 255
    // for an image.
    DriveId RecordDrive() const { return kind == Kind::Image ? kImageOrRaidDriveId : drive; }
};

class SearchReader {
public:
    // Opens the source for one run; false when it cannot be opened (a
    // disk or image that is gone). Sectors() then tells its size.
    bool Open(const SearchSource& source);
    void Close();
    std::uint64_t Sectors() const { return sectors_; }

    // Reads count sectors from first into buffer. Sectors that cannot be
    // read are zeros; those among the first `counted` are added to
    // UnreadableSectors() (the rest are read again by the next chunk).
    // Sectors past the end of the source read as zeros.
    void ReadChunk(std::uint64_t first, std::uint32_t count, std::uint8_t* buffer, std::uint32_t counted);
    // Reads count sectors for a test: true only when all of them were read
    // (on false the buffer holds zeros where reads failed).
    bool ReadSectors(std::uint64_t first, std::uint32_t count, std::uint8_t* buffer);

    // The first sector at or after sector that may hold data: holes of a
    // sparse image hold nothing and are passed over.
    std::uint64_t NextDataSector(std::uint64_t sector);

    std::uint64_t UnreadableSectors() const { return unreadable_; }

private:
    int readRaw(std::uint64_t sector, std::uint8_t* buffer, std::uint32_t count);

    SearchSource source_;
    std::shared_ptr<BlockSource> handle_;
    std::uint64_t sectors_ = 0;
    std::uint64_t unreadable_ = 0;
};
