/*
 * Serves an image file as if it were a disc in a drive. DescribeOpticalImage opens the file,
 * IdentifyOpticalImage picks the layout from its size and sync bytes, and OpenOpticalImageDrive
 * wraps it in a one-track disc whose sector callback reads the file on demand.
 * CCDInfo::GetDiscInfo then fills the description from that drive. The callbacks share ownership
 * of the image, so it stays open as long as the drive does.
 */
#include "devices/OpticalImage.h"

#include <algorithm>
#include <array>
#include <vector>

#include "devices/ByteReader.h"
#include "devices/DriveList.h"
#include "devices/UnreadableSectors.h"

namespace {

constexpr std::uint64_t kRaw = 2352, kCooked = 2048;
// The sectors of the file an image is kept in.
constexpr std::uint64_t kPiece = 512;
// Largest discs of a family, in 2048-byte sectors: a 100-minute CD and a
// dual-layer DVD.
constexpr std::uint64_t kCdMaxSectors = 450000;
constexpr std::uint64_t kDvdMaxSectors = 4173824;

const std::uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// A failed or short read of the 16 bytes counts as no sync.
bool syncAt(BlockSource& image, std::uint64_t offset)
{
    std::uint8_t head[16] = {};
    return image.ReadExact(offset, head, sizeof head) && ByteReader(head, sizeof head).equals(0, kSync, sizeof kSync);
}

}  // namespace

bool ReadImageBytesAround(BlockSource& image, std::uint64_t offset, std::span<std::uint8_t> out,
                          const std::function<void(std::uint64_t sector)>& failed)
{
    std::fill(out.begin(), out.end(), std::uint8_t(0));
    // Written as a subtraction so that the test itself cannot wrap; offset + out.size() below is
    // then exact.
    if (out.empty() || offset > UINT64_MAX - out.size()) return false;
    const std::uint64_t size = image.SizeBytes();
    std::uint64_t end = offset + out.size();
    bool all = true;
    // Size 0 is taken as unknown and not clamped. Otherwise 2048 bytes at 4096 of a 5000-byte file
    // end at 5000: 904 are read and 1144 stay zero. The max with offset keeps the loop from
    // running when the start is already past the end.
    if (size != 0 && end > size) {
        end = std::max(size, offset);
        all = false;
    }
    // A read stops at the first byte it cannot read: the 512-byte sector
    // holding it is given up (its bytes stay zero) and the read goes on
    // after it, so that every sector that can be read is in place.
    for (std::uint64_t at = offset; at < end;) {
        std::uint8_t* into = out.data() + (at - offset);
        const std::size_t got = image.ReadAt(at, into, std::size_t(end - at));
        if (got == end - at) break;
        all = false;
        const std::uint64_t sector = (at + got) / kPiece;
        const std::uint64_t next = std::min(end, (sector + 1) * kPiece);
        // Clears bytes of the failed sector that did arrive: from offset 0, a read stopping at
        // 1100 gives sector 2, and 1024 to 1535 become zero. The max keeps the index from going
        // negative when the request starts inside a sector.
        const std::uint64_t from = std::max(offset, sector * kPiece);
        std::fill(out.begin() + std::ptrdiff_t(from - offset), out.begin() + std::ptrdiff_t(next - offset), std::uint8_t(0));
        if (failed) failed(sector);
        // next lies beyond the byte that failed, so the loop advances even when nothing was read.
        at = next;
    }
    return all;
}

bool ReadCookedImageSector(BlockSource& image, std::uint32_t lba, std::span<std::uint8_t, 2048> user)
{
    std::fill(user.begin(), user.end(), std::uint8_t(0));
    // Widened before multiplying, since sector 2097152 already starts at 4 GiB.
    const std::uint64_t at = std::uint64_t(lba) * kCooked;
    const std::uint64_t size = image.SizeBytes();
    if (size != 0 && at >= size) return false;
    // A cut-off last sector is read as far as it goes.
    const std::size_t want = size != 0 ? std::size_t(std::min<std::uint64_t>(kCooked, size - at)) : kCooked;
    // What can be read of a sector that fails is there (an HFS header 1024
    // bytes into a disk image whose first sector fails).
    return ReadImageBytesAround(image, at, user.first(want), [](std::uint64_t sector) { NoteUnreadableSector(sector); });
}

OpticalImageLayout IdentifyOpticalImage(BlockSource& image)
{
    OpticalImageLayout l;
    const std::uint64_t size = image.SizeBytes();
    // Either sector 0 or sector 16 may show the sync, so a raw image with a damaged first sector
    // is still recognised.
    if (size >= kRaw && (syncAt(image, 0) || (size >= 17 * kRaw && syncAt(image, 16 * kRaw)))) {
        l.Format = OpticalImageFormat::Raw2352;
        l.Sectors = std::uint32_t(std::min<std::uint64_t>(size / kRaw, UINT32_MAX));
        l.Profile = 0x08;
        std::uint8_t head[16] = {};
        // Byte 15, after 12 sync and 3 address bytes, is the mode. A failed read or any value but
        // 2 leaves the default of 1.
        const std::uint64_t probe = l.Sectors > 16 ? 16 * kRaw : 0;
        if (image.ReadExact(probe, head, sizeof head) && head[15] == 2) l.DataMode = 2;
        return l;
    }
    if (size == 0) return l;
    // Rounds up: 5000 bytes make 3 sectors.
    const std::uint64_t sectors = (size + kCooked - 1) / kCooked;
    l.Format = OpticalImageFormat::Cooked2048;
    l.Sectors = std::uint32_t(std::min<std::uint64_t>(sectors, UINT32_MAX));
    l.Profile = sectors <= kCdMaxSectors ? 0x08 : sectors <= kDvdMaxSectors ? 0x10 : 0x40;
    return l;
}

std::unique_ptr<EmulatedCdDrive> OpenOpticalImageDrive(std::shared_ptr<BlockSource> image, OpticalImageLayout* layoutOut)
{
    if (!image) return nullptr;
    const OpticalImageLayout layout = IdentifyOpticalImage(*image);
    // Filled in before the check, so the caller gets the layout even when no drive is returned.
    if (layoutOut) *layoutOut = layout;
    if (layout.Format == OpticalImageFormat::None || layout.Sectors == 0) return nullptr;

    EmulatedDisc disc;
    disc.Profile = layout.Profile;
    disc.CapacitySectors = layout.Sectors;
    EmulatedTrack track;
    track.Start = 0;
    track.Size = layout.Sectors;
    track.DataModeNibble = layout.DataMode;
    disc.Tracks.push_back(track);
    if (layout.Format == OpticalImageFormat::Raw2352) {
        disc.RawSector = [image](std::uint32_t lba, std::span<std::uint8_t, 2352> raw) {
            return image->ReadExact(std::uint64_t(lba) * kRaw, raw.data(), raw.size());
        };
    } else {
        // The user data is framed as a raw sector; if any byte the file holds of it fails, raw is
        // left unwritten.
        disc.RawSector = [image](std::uint32_t lba, std::span<std::uint8_t, 2352> raw) {
            std::array<std::uint8_t, kCooked> user{};
            if (!ReadCookedImageSector(*image, lba, user)) return false;
            EmulatedCdDrive::MakeMode1Sector(lba, user, raw);
            return true;
        };
    }
    return std::make_unique<EmulatedCdDrive>(std::move(disc));
}

CdDrivePtr DescribeOpticalImage(const QString& path)
{
    std::shared_ptr<BlockSource> image = SourceTable::Open(path);
    OpticalImageLayout layout;
    std::unique_ptr<EmulatedCdDrive> drive = OpenOpticalImageDrive(image, &layout);
    if (!drive) return nullptr;

    CdDrivePtr info(new CdDriveInfo);
    info->DevicePath = FitField(path, 260);
    info->ImagePath = FitField(path, 260);
    info->ReadMode = layout.Format == OpticalImageFormat::Raw2352 ? 1 : 2;
    CCDInfo scratch;
    if (layout.Format == OpticalImageFormat::Cooked2048)
        scratch.ReadSectorPieces = [image](std::uint32_t lba, std::span<std::uint8_t, 2048> user) {
            ReadCookedImageSector(*image, lba, user);
        };
    scratch.GetDiscInfo(*info, *drive);
    // Set last because DiscFamily is read after GetDiscInfo has run.
    info->DriveMediaType = info->DiscFamily == 1 ? QStringLiteral("CD-ROM") : QStringLiteral("DVD");
    return info;
}
