// The unreadable sectors a scan meets: a failed read on a thread with a log
// is followed up until each failing sector is known, the readable sectors
// of the request are delivered, every sector counts once however often it
// is read, the end of the source is no bad sector, and threads without a
// log read as before.
#include <gtest/gtest.h>

#include <QMutex>
#include <QMutexLocker>
#include <algorithm>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "devices/SectorAccess.h"
#include "devices/UnreadableSectors.h"

namespace {

constexpr std::uint64_t kSectors = 64;

std::uint8_t byteAt(std::uint64_t offset)
{
    return std::uint8_t(offset * 13 + 5);
}

// 64 sectors of known bytes.
class PatternSource final : public BlockSource {
public:
    std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t n) override
    {
        ++reads;
        auto* out = static_cast<std::uint8_t*>(buffer);
        const std::uint64_t size = SizeBytes();
        const std::size_t have = offset >= size ? 0 : std::size_t(std::min<std::uint64_t>(n, size - offset));
        for (std::size_t i = 0; i < have; ++i) out[i] = byteAt(offset + i);
        std::fill(out + have, out + n, std::uint8_t(0));
        return have;
    }
    std::uint64_t SizeBytes() const override { return kSectors * 512; }
    QString Path() const override { return QStringLiteral("pattern"); }
    int reads = 0;
};

struct Source {
    std::shared_ptr<PatternSource> pattern = std::make_shared<PatternSource>();
    FaultyBlockSource faulty;
    explicit Source(std::vector<SectorRange> bad) : faulty(pattern, std::move(bad)) {}
};

}  // namespace

TEST(UnreadableSectors, AFailedReadIsFollowedUpSectorBySector)
{
    const struct {
        const char* name;
        std::vector<SectorRange> bad;
        std::uint64_t first, count;  // the read
        std::vector<SectorRange> expected;
    } cases[] = {
        {"one bad sector", {{5, 5}}, 0, 16, {{5, 5}}},
        {"two runs", {{3, 3}, {7, 9}}, 0, 16, {{3, 3}, {7, 9}}},
        {"the first and the last sector", {{10, 10}, {25, 25}}, 10, 16, {{10, 10}, {25, 25}}},
        {"bad sectors outside the read", {{2, 2}, {40, 41}}, 4, 16, {}},
        {"a read running past the end", {{62, 62}}, 60, 8, {{62, 62}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Source src(c.bad);
        UnreadableSectorLog log;
        std::vector<std::uint8_t> buffer(c.count * 512, 0xEE);
        bool ok;
        {
            UnreadableSectorScope scope(log);
            ok = ReadSourceSectors(src.faulty, c.first, buffer.data(), buffer.size());
        }
        EXPECT_EQ(ok, c.expected.empty() && c.first + c.count <= kSectors);
        const std::vector<SectorRange> got = log.Ranges(10);
        ASSERT_EQ(got.size(), c.expected.size());
        std::uint64_t noted = 0;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].first, c.expected[i].first);
            EXPECT_EQ(got[i].last, c.expected[i].last);
            noted += got[i].last - got[i].first + 1;
        }
        EXPECT_EQ(log.Count(), noted);
        // Every readable sector of the request holds its bytes, every other
        // one zeros.
        for (std::uint64_t s = 0; s < c.count; ++s) {
            const std::uint64_t sector = c.first + s;
            const bool bad = std::any_of(c.bad.begin(), c.bad.end(),
                                         [&](const SectorRange& r) { return sector >= r.first && sector <= r.last; });
            const bool readable = !bad && sector < kSectors;
            EXPECT_EQ(buffer[s * 512 + 100], readable ? byteAt(sector * 512 + 100) : 0) << "sector " << sector;
        }
    }
}

TEST(UnreadableSectors, EachSectorCountsOnceAndOnlyOnAThreadWithALog)
{
    Source src({{20, 29}});
    UnreadableSectorLog log;
    std::vector<std::uint8_t> buffer(32 * 512);
    {
        UnreadableSectorScope scope(log);
        // The whole range, then its sectors one by one, as a scanner's
        // retry reads them: still ten sectors.
        EXPECT_FALSE(ReadSourceSectors(src.faulty, 16, buffer.data(), buffer.size()));
        for (std::uint64_t s = 16; s < 48; ++s) ReadSourceSectors(src.faulty, s, buffer.data(), 512);
        EXPECT_EQ(log.Count(), 10u);
        // Another thread reads without a log: nothing is noted, no read is
        // added to its own.
        std::thread other([&] {
            std::vector<std::uint8_t> b(32 * 512);
            const int before = src.pattern->reads;
            EXPECT_FALSE(ReadSourceSectors(src.faulty, 0, b.data(), b.size()));
            EXPECT_EQ(src.pattern->reads, before + 1);
        });
        other.join();
    }
    EXPECT_EQ(log.Count(), 10u);
    EXPECT_EQ(UnreadableRangesText(log, 5), QStringLiteral("20-29"));
    // Outside the scope this thread reads as before, too.
    const int before = src.pattern->reads;
    EXPECT_FALSE(ReadSourceSectors(src.faulty, 16, buffer.data(), 512 * 16));
    EXPECT_EQ(src.pattern->reads, before + 1);
    EXPECT_EQ(log.Count(), 10u);
    log.Add(40, 1);
    log.Add(50, 2);
    log.Add(41, 1);  // joins 40
    EXPECT_EQ(log.Count(), 14u);
    EXPECT_EQ(UnreadableRangesText(log, 2), QStringLiteral("20-29, 40-41, ..."));
}

TEST(UnreadableSectors, AReaderOfWholeRequestsIsHalvedDownToItsBadSectors)
{
    const std::set<std::uint64_t> bad{3, 4, 100, 255};
    std::vector<std::pair<std::uint64_t, std::uint32_t>> reads;
    const WholeSectorReader read = [&](std::uint64_t sector, std::uint32_t count, std::uint8_t* out) {
        reads.push_back({sector, count});
        for (std::uint32_t i = 0; i < count; ++i) {
            std::fill(out + i * 512, out + (i + 1) * 512, std::uint8_t(sector + i));
            if (bad.count(sector + i)) return false;
        }
        return true;
    };
    UnreadableSectorLog log;
    std::vector<std::uint8_t> buffer(256 * 512);
    {
        UnreadableSectorScope scope(log);
        FollowUpFailedRead(0, 256, buffer.data(), read);
    }
    EXPECT_EQ(log.Count(), 4u);
    EXPECT_EQ(UnreadableRangesText(log, 10), QStringLiteral("3-4, 100, 255"));
    // A few reads per bad sector, not one per sector.
    EXPECT_LT(reads.size(), 4u * 2 * 9);
    EXPECT_EQ(buffer[200 * 512], 200);
    EXPECT_EQ(buffer[100 * 512], 0);
}
