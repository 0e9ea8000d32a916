// The read-ahead pipeline of the deep scans: blocks come back as asked,
// with the bytes of the source and the classifier's flags as if the whole
// block had been read and classified at once, whatever the number of
// workers; a block other than the one read ahead is read anew.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "scanners/common/BlockPipeline.h"

namespace {

constexpr std::size_t kUnit = 64;

// A source of 1,000 units whose bytes follow from their position; units
// 333 and 334 cannot be read.
std::uint8_t SourceByte(std::uint64_t at)
{
    return std::uint8_t((at * 2654435761u) >> 13);
}
bool Unreadable(std::uint64_t unit)
{
    return unit == 333 || unit == 334;
}

// A unit is flagged when the byte 100 bytes past its start (in the next
// unit, or in the zeros past the block) is below 40: a classifier that
// looks past its unit, and so past a slice's end.
std::uint8_t Expected(const std::vector<std::uint8_t>& bytes, std::size_t unit)
{
    const std::size_t at = unit * kUnit + 100;
    return at < bytes.size() && bytes[at] < 40 ? 1 : 0;
}

struct Source {
    std::atomic<int> reads{0};
    BlockPipeline::Config Config(unsigned workers)
    {
        BlockPipeline::Config c;
        c.unitBytes = kUnit;
        c.maxUnits = 100;
        c.spareBytes = 3 * kUnit;
        c.reach = 101;
        c.workers = workers;
        c.sliceBytes = 7 * kUnit;  // slices of 7 units: most end inside a block
        c.read = [this](std::uint64_t first, std::uint32_t n, std::uint8_t* out, std::uint8_t* readable) {
            ++reads;
            for (std::uint32_t u = 0; u < n; ++u) {
                for (std::size_t b = 0; b < kUnit; ++b) out[u * kUnit + b] = SourceByte((first + u) * kUnit + b);
                if (Unreadable(first + u)) {
                    std::memset(out + u * kUnit, 0, kUnit);
                    readable[u] = 0;
                }
            }
        };
        c.classify = [](const BlockPipeline::Block& b, std::uint32_t begin, std::uint32_t end, std::uint8_t* flags) {
            for (std::uint32_t u = begin; u < end; ++u) {
                const std::size_t at = std::size_t(u) * kUnit + 100;
                flags[u] = at < b.capacity && b.bytes[at] < 40 ? 1 : 0;
            }
        };
        c.next = [](std::uint64_t first, std::uint32_t n, std::uint64_t& next, std::uint32_t& count) {
            next = first + n;
            count = std::uint32_t(std::min<std::uint64_t>(100, 1000 - std::min<std::uint64_t>(next, 1000)));
            return next < 1000;
        };
        return c;
    }
};

// The block [first, first + units) as one read and one classification
// would give it.
void ExpectBlock(const BlockPipeline::Block& b, std::uint64_t first, std::uint32_t units)
{
    ASSERT_EQ(b.first, first);
    ASSERT_EQ(b.units, units);
    std::vector<std::uint8_t> bytes(b.capacity, 0);
    for (std::uint32_t u = 0; u < units; ++u)
        for (std::size_t k = 0; k < kUnit; ++k)
            bytes[u * kUnit + k] = Unreadable(first + u) ? 0 : SourceByte((first + u) * kUnit + k);
    ASSERT_TRUE(std::equal(bytes.begin(), bytes.end(), b.bytes)) << "block at " << first;
    for (std::uint32_t u = 0; u < units; ++u) {
        EXPECT_EQ(b.readable[u], Unreadable(first + u) ? 0 : 1) << "unit " << first + u;
        EXPECT_EQ(b.flags[u], Expected(bytes, u)) << "unit " << first + u;
    }
}

}  // namespace

TEST(BlockPipelineTest, BlocksHoldTheSourceAndTheirFlagsWhateverTheWorkers)
{
    for (const unsigned workers : {0u, 1u, 3u, 8u}) {
        SCOPED_TRACE(workers);
        Source source;
        BlockPipeline pipeline(source.Config(workers));
        EXPECT_EQ(pipeline.Workers(), workers);
        // A pass in blocks of 100, then its last block shorter than the rest
        // after a step back, as a pass over the rest of a volume would.
        for (std::uint64_t first = 0; first < 1000; first += 100) ExpectBlock(pipeline.Get(first, 100), first, 100);
        ExpectBlock(pipeline.Get(950, 50), 950, 50);
        // Every block read once (none was read ahead past the end).
        EXPECT_EQ(pipeline.BlocksRead(), 11u);
    }
}

TEST(BlockPipelineTest, ABlockOtherThanTheOneReadAheadIsReadAnew)
{
    Source source;
    BlockPipeline pipeline(source.Config(2));
    ExpectBlock(pipeline.Get(0, 100), 0, 100);
    // The pass moves on past what it read ahead ([100, 200)): that block is
    // dropped and the one asked for read, then the pass goes on from there.
    ExpectBlock(pipeline.Get(130, 100), 130, 100);
    ExpectBlock(pipeline.Get(230, 100), 230, 100);
    ExpectBlock(pipeline.Get(330, 100), 330, 100);
    // [0, 100), [100, 200) in vain, [130, 230), [230, 330), [330, 430) and
    // [430, 530) read ahead: one block read in vain per move.
    EXPECT_EQ(pipeline.BlocksRead(), 6u);
}
