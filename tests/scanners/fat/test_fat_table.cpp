#include <gtest/gtest.h>

#include <vector>

#include "scanners/fat/FatTable.h"

namespace {

// Sets FAT12 entry n: 12 bits at byte 3n/2, the high nibbles when n is odd.
void put12(std::vector<std::uint8_t>& t, std::uint32_t n, std::uint32_t v)
{
    const std::size_t off = n + n / 2;
    if (n & 1) {
        t[off] = std::uint8_t((t[off] & 0x0F) | ((v & 0x0F) << 4));
        t[off + 1] = std::uint8_t(v >> 4);
    } else {
        t[off] = std::uint8_t(v);
        t[off + 1] = std::uint8_t((t[off + 1] & 0xF0) | ((v >> 8) & 0x0F));
    }
}

TEST(FatTable, Fat12EntriesUseTheParityOfTheirNumber)
{
    std::vector<std::uint8_t> t(1024, 0);
    for (std::uint32_t n = 2; n < 600; ++n) put12(t, n, (n * 7 + 3) & 0xFFF);
    for (std::uint32_t n = 2; n < 600; ++n) EXPECT_EQ(fat::ReadFatEntry(t, fat::Fat12, n), (n * 7 + 3) & 0xFFF) << n;
    // Entry 341 straddles the first and second 512-byte sectors (bytes 511 and 512).
    EXPECT_EQ(341u + 341u / 2, 511u);
    EXPECT_EQ(fat::ReadFatEntry(t, fat::Fat12, 341), (341u * 7 + 3) & 0xFFF);
}

TEST(FatTable, EntriesOutsideTheTableEndChains)
{
    std::vector<std::uint8_t> t(512, 0);
    EXPECT_FALSE(fat::ReadFatEntry(t, fat::Fat16, 256).has_value());
    EXPECT_TRUE(fat::ReadFatEntry(t, fat::Fat16, 255).has_value());
    EXPECT_FALSE(fat::ReadFatEntry(t, fat::Fat32, 128).has_value());
    EXPECT_FALSE(fat::ReadFatEntry(t, fat::Fat12, 341).has_value());  // its second byte lies past the table
    EXPECT_FALSE(fat::ReadFatEntry(t, fat::Fat12, 0xFFFFFFFFu).has_value());
}

struct ChainCase {
    const char* what;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> links;
    std::uint32_t start;
    std::uint32_t bound;
    std::vector<std::uint32_t> want;
};

TEST(FatTable, ChainsStopAtLoopsEndsAndTheVolumeBound)
{
    const std::vector<ChainCase> cases = {
        {"plain", {{2, 3}, {3, 4}, {4, 0xFFFF}}, 2, 100, {2, 3, 4}},
        {"loop back to an earlier cluster", {{5, 6}, {6, 7}, {7, 5}}, 5, 100, {5, 6, 7}},
        {"self loop", {{9, 9}}, 9, 100, {9}},
        {"past the volume", {{10, 11}, {11, 90}}, 10, 50, {10, 11}},
        {"free entry", {{12, 0}}, 12, 100, {12}},
        {"start below 2", {}, 1, 100, {}},
        {"bad-cluster mark", {{13, 0xFFF7}}, 13, 0xFFF8, {13}},
    };
    for (const ChainCase& c : cases) {
        std::vector<std::uint8_t> t(512, 0);
        for (auto [n, v] : c.links) {
            t[n * 2] = std::uint8_t(v);
            t[n * 2 + 1] = std::uint8_t(v >> 8);
        }
        EXPECT_EQ(fat::WalkChain(t, fat::Fat16, c.start, c.bound), c.want) << c.what;
    }
}

TEST(FatTable, AMillionClusterChainIsWalkedWhole)
{
    const std::uint32_t n = 1000000;
    std::vector<std::uint8_t> t(std::size_t(n + 3) * 4, 0);
    for (std::uint32_t c = 2; c < n + 2; ++c) {
        const std::uint32_t next = c + 1 < n + 2 ? c + 1 : 0x0FFFFFFF;
        for (int b = 0; b < 4; ++b) t[std::size_t(c) * 4 + b] = std::uint8_t(next >> (8 * b));
    }
    const auto chain = fat::WalkChain(t, fat::Fat32, 2, n + 3);
    ASSERT_EQ(chain.size(), n);
    EXPECT_EQ(chain.back(), n + 1);
    // The same walk again: the per-thread bit set was cleared after the first.
    EXPECT_EQ(fat::WalkChain(t, fat::Fat32, 2, n + 3).size(), n);
}

}  // namespace
