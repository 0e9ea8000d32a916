#include "saving/thread/CameraMovie.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "scanners/common/ScannerBase.h"

namespace {

constexpr std::uint64_t kBlockBytes = 4096;
constexpr std::uint64_t kBlockSectors = kBlockBytes / 512;
constexpr int kProbes = 5;
constexpr std::uint8_t kSpecialExtraction = 0x40;

std::uint32_t be32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

std::uint64_t be64(const std::uint8_t* p)
{
    return std::uint64_t(be32(p)) << 32 | be32(p + 4);
}

std::uint32_t le32(const std::uint8_t* p)
{
    return std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}

// The size of the atom whose header is at p (16 bytes readable): the 32-bit
// size, or with size 1 the 64-bit size after the type; 0 when it cannot
// hold its own header.
std::uint64_t atomSize(const std::uint8_t* p)
{
    const std::uint32_t small = be32(p);
    if (small == 1) {
        const std::uint64_t large = be64(p + 8);
        return large >= 16 ? large : 0;
    }
    return small >= 8 ? small : 0;
}

enum class Probe { Found, NotFound, Unreadable };

struct MediaAtom {
    std::uint64_t sector = 0;
    std::uint64_t size = 0;
};

// Looks for the media atom at `start` (in blocks before the item: a
// sector that may lie before the data area) and up to four blocks before.
Probe findMedia(const ScannerBase::ContiguousLayout& layout, std::uint64_t blocksBack, MediaAtom& out)
{
    std::array<std::uint8_t, 512> sector{};
    for (int i = 0; i < kProbes; ++i) {
        const std::uint64_t back = (blocksBack + std::uint64_t(i)) * kBlockSectors;
        if (blocksBack > UINT64_MAX / kBlockSectors - kProbes || back > layout.first) break;
        const std::uint64_t at = layout.first - back;
        if (at < layout.areaStart) break;  // further back lies before the data area too
        if (at >= layout.areaEnd) continue;
        if (!layout.read(at, 1, sector.data())) return Probe::Unreadable;
        if (std::memcmp(sector.data() + 4, "mdat", 4) != 0) continue;
        out.sector = at;
        out.size = atomSize(sector.data());
        return out.size ? Probe::Found : Probe::NotFound;
    }
    return Probe::NotFound;
}

// The size of a "skip" atom that begins `offset` bytes after `sector`, 0
// when there is none (or it cannot be read).
std::uint64_t skipAtomAt(const ScannerBase::ContiguousLayout& layout, std::uint64_t sector, std::uint64_t offset)
{
    const std::uint64_t at = sector + offset / 512;
    if (at < sector || at >= layout.areaEnd) return 0;
    const std::uint32_t count = at + 1 < layout.areaEnd ? 2 : 1;
    std::array<std::uint8_t, 1024> bytes{};
    if (!layout.read(at, count, bytes.data())) return 0;
    const std::size_t in = std::size_t(offset % 512);
    if (in + 16 > count * 512u) return 0;
    if (std::memcmp(bytes.data() + in + 4, "skip", 4) != 0) return 0;
    return atomSize(bytes.data() + in);
}

}  // namespace

bool IsCameraMovieItem(const FoundItemRecord& record, bool removableSource)
{
    return removableSource && (record.Flags & kFlagContiguous) && (record.DiscMode & kSpecialExtraction) &&
           record.TrackOrVariant >= 1 && record.TrackOrVariant <= 8 && !(record.Attributes & kAttrFolder);
}

CameraMovieField CameraMovieFieldOf(std::uint8_t kind)
{
    switch (kind) {
    case 1: return {4096, 1886};
    case 2: case 3: return {4096, 1862};
    case 4: return {4096, 3576};
    case 5: return {5120, 4542};
    case 6: case 7: case 8: return {4096, 1910};
    default: return {};
    }
}

int ReadCameraMovie(ScannerBase& scanner, const FoundItemRecord& item, const ItemDataSink& sink, QString* error,
                    const ItemReadRequest* request, bool* rebuilt)
{
    if (rebuilt) *rebuilt = false;
    const auto asItLies = [&]() { return scanner.ReadItemData(item, sink, error, request); };
    ScannerBase::ContiguousLayout layout;
    if (!scanner.CarvedItemLayout(item, layout)) return asItLies();
    const CameraMovieField field = CameraMovieFieldOf(item.TrackOrVariant);
    const std::uint64_t size = item.Size;
    std::vector<std::uint8_t> first(std::max<std::uint64_t>(kBlockBytes, field.readBytes));
    const std::uint32_t firstSectors = std::uint32_t(first.size() / 512);
    // An item too short or unreadable there: its own reader says what it can.
    if (size < first.size() || layout.areaEnd - layout.first < firstSectors ||
        !layout.read(layout.first, firstSectors, first.data()))
        return asItLies();
    // A 24-byte first atom, then the header atom of H bytes.
    const std::uint64_t headAtom = be32(first.data() + 24);
    const std::uint64_t headBytes = 24 + headAtom;
    if (headAtom < 8 || headBytes > size) return asItLies();
    const std::uint64_t recorded = field.readBytes ? le32(first.data() + field.offset) : 0;
    // A field below the header's own size would point after the item: the
    // search then starts at the item itself.
    const std::uint64_t blocksBack =
        recorded / kBlockBytes > headAtom / kBlockBytes ? recorded / kBlockBytes - headAtom / kBlockBytes : 0;
    MediaAtom media;
    switch (findMedia(layout, blocksBack, media)) {
    case Probe::NotFound: return asItLies();
    case Probe::Unreadable:
        if (error) *error = QObject::tr("the sectors before the movie's header cannot be read");
        return kItemReadFailed;
    case Probe::Found: break;
    }
    // An atom that claims more than the volume holds ends where it ends.
    const std::uint64_t room = (layout.areaEnd - media.sector) * 512;
    std::uint64_t mediaBytes = media.size;
    if (mediaBytes < room) {
        const std::uint64_t skip = skipAtomAt(layout, media.sector, mediaBytes);
        if (skip <= room - mediaBytes) mediaBytes += skip;
    }
    if (rebuilt) *rebuilt = true;
    ItemStream stream(sink, headBytes + std::min(mediaBytes, UINT64_MAX - headBytes), request);
    if (StreamSectorRange(stream, layout.first, headBytes, layout.areaEnd, layout.read))
        StreamSectorRange(stream, media.sector, stream.Remaining(), layout.areaEnd, layout.read);
    return ScannerBase::StreamResult(stream, error);
}
