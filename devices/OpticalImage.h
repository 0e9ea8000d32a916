#pragma once
// Disc image files: a 2048-byte-sector image (.iso) or a raw image of
// 2352-byte CD sectors (.bin), told apart by the sync pattern that opens
// every raw CD data sector. The image is described through an emulated
// drive holding it (EmulatedCdDrive.h), so it gets the same CdDriveInfo a
// drive with that disc gets: one complete session with one data track.

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "devices/BlockSource.h"
#include "devices/EmulatedCdDrive.h"
#include "devices/OpticalInfo.h"

enum class OpticalImageFormat : std::uint8_t { None, Cooked2048, Raw2352 };

struct OpticalImageLayout {
    OpticalImageFormat Format = OpticalImageFormat::None;
    std::uint32_t Sectors = 0;   // whole sectors of the image (a cut-off last 2048-byte sector counts)
    std::uint16_t Profile = 0;   // the media profile it is given: CD-ROM, DVD-ROM or BD by size
    std::uint8_t DataMode = 1;   // header mode of a raw image's data (1 or 2)
};

// What the image holds; Format None for an empty file or one too small
// for a sector.
OpticalImageLayout IdentifyOpticalImage(BlockSource& image);

// The bytes at offset of an image file, read in the file's own 512-byte
// sectors: a sector that fails loses its own bytes (zeros) and no others,
// and its number (in the file's 512-byte sectors) goes to `failed`. True
// when every byte was read; bytes past the file's end are zeros, make the
// result false and are no failed sectors.
bool ReadImageBytesAround(BlockSource& image, std::uint64_t offset, std::span<std::uint8_t> out,
                          const std::function<void(std::uint64_t sector)>& failed);

// The 2048 user bytes of sector lba of a 2048-byte-sector image. True when
// every byte the image holds of it was read (a cut-off last sector as far
// as it goes, zeros after it). False for a sector past the end, and for one
// that fails inside the image: its readable 512-byte pieces are then in
// place and the others zero, and each piece that failed is noted as an
// unreadable sector of the image (UnreadableSectors.h, when a log is
// active on the thread).
bool ReadCookedImageSector(BlockSource& image, std::uint32_t lba, std::span<std::uint8_t, 2048> user);

// A drive with the image as its disc; null when it is no optical image.
std::unique_ptr<EmulatedCdDrive> OpenOpticalImageDrive(std::shared_ptr<BlockSource> image,
                                                       OpticalImageLayout* layout = nullptr);

// The description of the disc in an image file, with DevicePath and
// ImagePath naming the file and ReadMode 1 (raw) or 2 (2048-byte
// sectors); null when the file cannot be opened or holds no sector.
CdDrivePtr DescribeOpticalImage(const QString& path);
