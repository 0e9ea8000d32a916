// A camera movie whose media atom is larger than 4 GiB (its 64-bit size):
// the rebuilt movie has the full length, and bytes past 4 GiB come from the
// right sectors. The card is made up sector by sector, nothing is held.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "saving/thread/CameraMovie.h"
#include "scanners/common/ScannerBase.h"

namespace {

constexpr std::uint64_t kHeadSector = 10'000'000;
constexpr std::uint64_t kBlocksBack = 1'000'000;
constexpr std::uint64_t kMediaSector = kHeadSector - kBlocksBack * 8;
constexpr std::uint64_t kMediaBytes = (std::uint64_t(9) << 29) + 16;  // 4.5 GiB and its 16-byte header
constexpr std::uint64_t kSkipBytes = 16;
constexpr std::uint64_t kCardSectors = 24'000'000;
constexpr std::uint32_t kMovieAtom = 8000;
constexpr std::uint64_t kHeadBytes = 24 + kMovieAtom;

void putBe32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (24 - 8 * i));
}

// The card's sector: the header atoms at kHeadSector, the media atom's
// header at kMediaSector and a "skip" atom right after the media; every
// other sector carries its own number.
std::array<std::uint8_t, 512> cardSector(std::uint64_t sector)
{
    std::array<std::uint8_t, 512> s{};
    if (sector >= kHeadSector && sector < kHeadSector + (kHeadBytes + 511) / 512) {
        const std::uint64_t at = (sector - kHeadSector) * 512;
        for (std::uint64_t i = 0; i < 512; ++i) s[i] = std::uint8_t((at + i) * 13 + 1);
        if (at == 0) {
            putBe32(s.data(), 24);
            std::memcpy(s.data() + 4, "ftypqt  ", 8);
            putBe32(s.data() + 24, kMovieAtom);
            std::memcpy(s.data() + 28, "moov", 4);
        }
        // Kind 1's field (1,886 bytes in, little-endian): the media's start
        // in blocks, counted with the header's own block.
        const std::uint64_t field = 1886;
        if (field >= at && field < at + 512) {
            const std::uint32_t v = std::uint32_t((kBlocksBack + kMovieAtom / 4096) * 4096 + 100);
            for (int i = 0; i < 4; ++i) s[field - at + i] = std::uint8_t(v >> (8 * i));
        }
        return s;
    }
    for (int i = 0; i < 8; ++i) s[i] = std::uint8_t(sector >> (8 * i));
    if (sector == kMediaSector) {
        putBe32(s.data(), 1);
        std::memcpy(s.data() + 4, "mdat", 4);
        for (int i = 0; i < 8; ++i) s[8 + i] = std::uint8_t(kMediaBytes >> (56 - 8 * i));
    }
    const std::uint64_t skipAt = kMediaSector * 512 + kMediaBytes;
    if (sector == skipAt / 512) {
        std::uint8_t* p = s.data() + skipAt % 512;
        putBe32(p, kSkipBytes);
        std::memcpy(p + 4, "skip", 4);
    }
    return s;
}

class SparseCard : public ScannerBase {
public:
    SparseCard() : ScannerBase(KindFat) {}
    void FreeScanLists() override {}
    void ResetScanState() override {}
    void SetupFromSelectedDrive(std::uint8_t) override {}
    bool ReadItemStream(const FoundItemRecord&, ItemStream&, QString* error) override
    {
        if (error) *error = QStringLiteral("not read as it lies here");
        return false;
    }
    bool CarvedItemLayout(const FoundItemRecord&, ContiguousLayout& layout) override
    {
        layout.first = kHeadSector;
        layout.areaStart = 0;
        layout.areaEnd = kCardSectors;
        layout.read = [](std::uint64_t sector, std::uint32_t count, std::uint8_t* buffer) {
            if (sector + count > kCardSectors) return false;
            for (std::uint32_t i = 0; i < count; ++i) {
                ++sectorsRead;
                const auto s = cardSector(sector + i);
                std::memcpy(buffer + std::size_t(i) * 512, s.data(), 512);
            }
            return true;
        };
        return true;
    }
    static inline std::uint64_t sectorsRead = 0;
};

// The bytes of the rebuilt movie in [offset, offset + length): the header,
// then the media atom (and the skip atom) as they lie from kMediaSector.
std::string expectedBytes(std::uint64_t offset, std::uint64_t length)
{
    std::string out;
    const std::uint64_t total = kHeadBytes + kMediaBytes + kSkipBytes;
    for (std::uint64_t o = offset; o < std::min(total, offset + length); ++o) {
        const std::uint64_t at = o < kHeadBytes ? kHeadSector * 512 + o : kMediaSector * 512 + (o - kHeadBytes);
        out += char(cardSector(at / 512)[at % 512]);
    }
    return out;
}

}  // namespace

TEST(CameraMovie, MediaAtomOver4GiB)
{
    SparseCard card;
    FoundItemRecord item;
    item.Id = 7;
    item.Flags = kFlagContiguous;
    item.TrackOrVariant = 1;
    item.DiscMode = 0x40;
    item.Size = kHeadBytes;
    ASSERT_TRUE(IsCameraMovieItem(item, true));
    const std::uint64_t total = kHeadBytes + kMediaBytes + kSkipBytes;
    // Windows: the header and the media atom's start, a stretch past 4 GiB
    // (not sector-aligned), and the end with the skip atom.
    const struct {
        std::uint64_t offset, length;
    } windows[] = {{0, kHeadBytes + 600}, {kHeadBytes + (std::uint64_t(1) << 32) + 1000, 70000}, {total - 300, 5000}};
    for (const auto& w : windows) {
        SCOPED_TRACE(w.offset);
        SparseCard::sectorsRead = 0;
        std::string got;
        ItemReadRequest request;
        request.offset = w.offset;
        request.length = w.length;
        QString error;
        bool rebuilt = false;
        const int result = ReadCameraMovie(
            card, item,
            [&](const std::uint8_t* data, std::size_t n) {
                got.append(reinterpret_cast<const char*>(data), n);
                return true;
            },
            &error, &request, &rebuilt);
        EXPECT_EQ(result, kItemReadComplete) << error.toStdString();
        EXPECT_TRUE(rebuilt);
        EXPECT_EQ(got.size(), std::min(w.length, total - w.offset));
        EXPECT_TRUE(got == expectedBytes(w.offset, w.length));
        // The window is read, not the 4.5 GiB before it.
        EXPECT_LT(SparseCard::sectorsRead, 20000u);
    }
}
