#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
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

// A FAT12 entry across a sector boundary keeps half its value when one of
// the two sectors was zeroed; that half names a cluster of another chain.
TEST(FatTable, Fat12EntriesHalfInAZeroedSectorReadAsFree)
{
    std::vector<std::uint8_t> t(1536, 0);
    for (std::uint32_t n = 2; n < 1000; ++n) put12(t, n, n + 1);
    const std::vector<std::uint8_t> whole = t;
    // Entries 341 (bytes 511-512) and 682 (bytes 1023-1024) straddle.
    std::fill(t.begin() + 512, t.begin() + 1024, 0);
    EXPECT_EQ(fat::FreeFat12HalvesOfLostSectors(t, 1000), 2u);
    EXPECT_EQ(fat::ReadFatEntry(t, fat::Fat12, 341), 0u);
    EXPECT_EQ(fat::ReadFatEntry(t, fat::Fat12, 682), 0u);
    EXPECT_EQ(fat::ReadFatEntry(t, fat::Fat12, 340), 341u);
    EXPECT_EQ(fat::ReadFatEntry(t, fat::Fat12, 683), 684u);
    EXPECT_EQ(fat::ReadFatEntry(t, fat::Fat12, 681), 0u);
    // The chain from 300 ends at 341 instead of going on at 6 (341's half).
    EXPECT_EQ(fat::WalkChain(t, fat::Fat12, 300, 4000).back(), 341u);
    // Intact sectors, and a sector of zeros that no entry crosses into, are
    // read as they are.
    std::vector<std::uint8_t> same = whole;
    EXPECT_EQ(fat::FreeFat12HalvesOfLostSectors(same, 1000), 0u);
    EXPECT_EQ(same, whole);
    std::vector<std::uint8_t> free(1024, 0);
    put12(free, 340, 0xFFF);
    EXPECT_EQ(fat::FreeFat12HalvesOfLostSectors(free, 1000), 0u);
    EXPECT_EQ(fat::ReadFatEntry(free, fat::Fat12, 340), 0xFFFu);
    // FAT16 entries never straddle.
    std::vector<std::uint8_t> t16(1024, 0);
    t16[510] = 0x34;
    t16[511] = 0x12;
    EXPECT_EQ(fat::ReadFatEntry(t16, fat::Fat16, 255), 0x1234u);
}

// On a whole FAT a sector of zeros is one of free clusters: an entry that
// crosses into it keeps its value, whichever of its halves lies there. The
// same tables with the sector's clusters in use and zeroed lose the
// entry's link. Each case: a floppy's FAT (9 sectors) holding the runs
// given, one chain after the other.
TEST(FatTable, Fat12EntriesAtTheEdgeOfASectorOfFreeClustersKeepTheirValue)
{
    struct Case {
        const char* what;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> chain;  // runs of the fragmented file
        std::vector<std::pair<std::uint32_t, std::uint32_t>> others;  // whole chains of other files
        std::uint32_t crossing, value;
    };
    const Case cases[] = {
        {"341 then 5 (its high byte in a free sector)", {{300, 341}, {5, 9}}, {{2, 4}, {10, 299}}, 341, 5},
        {"682 then 100 (its high nibble in a free sector)", {{600, 682}, {100, 109}}, {{2, 99}, {110, 599}}, 682, 100},
        {"682 then 768 (its low byte in a free sector)", {{682, 682}, {768, 799}}, {{2, 340}}, 682, 768},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<std::uint8_t> t(9 * 512, 0);
        put12(t, 0, 0xFF0);
        put12(t, 1, 0xFFF);
        std::vector<std::uint32_t> file;
        for (const auto& [a, b] : k.chain)
            for (std::uint32_t c = a; c <= b; ++c) file.push_back(c);
        for (std::size_t i = 0; i < file.size(); ++i) put12(t, file[i], i + 1 < file.size() ? file[i + 1] : 0xFFF);
        for (const auto& [a, b] : k.others)
            for (std::uint32_t c = a; c <= b; ++c) put12(t, c, c < b ? c + 1 : 0xFFF);
        const std::vector<std::uint8_t> before = t;
        EXPECT_EQ(fat::FreeFat12HalvesOfLostSectors(t, 2849), 0u);
        EXPECT_EQ(t, before);
        EXPECT_EQ(fat::ReadFatEntry(t, fat::Fat12, k.crossing), k.value);
        EXPECT_EQ(fat::WalkChain(t, fat::Fat12, file[0], 2849), file);
    }
    // The sector holds clusters in use and was zeroed: the entry's half
    // names a cluster another entry leads to (341's high byte lost: 342
    // reads as 6, which 5 leads to), or a chain leads into the sector.
    std::vector<std::uint8_t> t(9 * 512, 0);
    for (std::uint32_t c = 2; c < 600; ++c) put12(t, c, c + 1 < 600 ? c + 1 : 0xFFF);
    std::fill(t.begin() + 512, t.begin() + 1024, 0);
    std::vector<std::uint8_t> ledInto = t;
    EXPECT_EQ(fat::FreeFat12HalvesOfLostSectors(t, 2849), 1u);
    EXPECT_EQ(fat::ReadFatEntry(t, fat::Fat12, 341), 0u);
    EXPECT_EQ(fat::ReadFatEntry(t, fat::Fat12, 340), 341u);
    put12(ledInto, 5, 0xFFF);  // nothing but 341's half leads to 6
    std::vector<std::uint8_t> alone = ledInto;
    EXPECT_EQ(fat::FreeFat12HalvesOfLostSectors(alone, 2849), 0u);
    put12(ledInto, 299, 400);  // entry 400 lies in the zeros
    EXPECT_EQ(fat::FreeFat12HalvesOfLostSectors(ledInto, 2849), 1u);
    EXPECT_EQ(fat::ReadFatEntry(ledInto, fat::Fat12, 341), 0u);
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

// A file read as one run from its first cluster stops before a cluster that
// holds directory entries or that another live entry begins at; its own
// first cluster stops it only when that holds directory entries or when its
// entry is deleted and a live one names the cluster. Directory entries at
// 50; live entries begin at 10 (item 2), 20 (items 3 and 4, cross-linked)
// and 30 (item 5); deleted entries are items 6 (at 20), 7 (at 12) and 8
// (at 50).
TEST(FatTable, RunsStopAtClustersKnownToBeOthers)
{
    fat::KnownClusters known;
    EXPECT_EQ(known.RunLength(10, 40, 2), 40u) << "nothing known";
    known.AddLiveStart(30, 5);
    known.AddDirectory(50);
    known.AddLiveStart(20, 4);
    known.AddLiveStart(10, 2);
    known.AddLiveStart(20, 3);
    known.AddLiveStart(20, 3);  // noted twice
    for (std::uint32_t id : {6u, 7u, 8u}) known.AddDeletedEntry(id);
    const struct {
        const char* what;
        std::uint32_t start, id;
        std::uint64_t count, want;
    } cases[] = {
        {"live, nothing in the way", 10, 2, 5, 5},
        {"live, up to the next live start", 10, 2, 15, 10},
        {"live, cross-linked first cluster", 20, 3, 5, 5},
        {"live, up to a directory cluster", 30, 5, 30, 20},
        {"deleted, its first cluster a live file's", 20, 6, 5, 0},
        {"deleted, between claims", 12, 7, 5, 5},
        {"deleted, up to a live start", 12, 7, 10, 8},
        {"deleted, its first cluster a directory's", 50, 8, 3, 0},
        {"an item not noted, its first cluster another's", 20, 99, 5, 5},
        {"an item not noted, on to the next", 20, 99, 15, 10},
        {"past every claim", 51, 9, 1000, 1000},
        {"nothing asked", 10, 2, 0, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(known.RunLength(c.start, c.count, c.id), c.want) << c.what;
    // What is noted after a look-up counts in the next one.
    known.AddDirectory(13);
    EXPECT_EQ(known.RunLength(12, 5, 7), 1u);
    known.Clear();
    EXPECT_TRUE(known.Empty());
    EXPECT_EQ(known.RunLength(20, 5, 6), 5u);
}

}  // namespace

namespace {
struct CrossCase {
    const char* what;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> links;
    std::uint32_t first, second;  // the two files' first clusters
    std::uint64_t needed;         // clusters each file's size needs
    std::size_t wantFirst, wantSecond;
};
}  // namespace

TEST(FatTable, ACrossedChainEndsWhereTheOtherFilesClustersBegin)
{
    const std::uint32_t eoc = 0xFFFF;
    const std::vector<CrossCase> cases = {
        {"run into the other chain after its first cluster, its own left behind",
         {{10, 21}, {11, 12}, {12, eoc}, {20, 21}, {21, 22}, {22, eoc}}, 10, 20, 3, 1, 3},
        {"both jump there; the first left its own clusters, the second did not",
         {{10, 30}, {11, 12}, {12, eoc}, {20, 30}, {30, 31}, {31, eoc}}, 10, 20, 3, 1, 3},
        {"both jump there and neither plainly holds it",
         {{10, 30}, {20, 30}, {30, 31}, {31, eoc}}, 10, 20, 3, 1, 1},
        {"fragmented chains that share nothing",
         {{10, 40}, {40, 41}, {41, eoc}, {11, 12}, {12, 13}, {13, eoc}}, 10, 11, 3, 3, 3},
        {"the first chain shares a cluster only past those its size needs",
         {{10, 11}, {11, 30}, {20, 30}, {30, eoc}}, 10, 20, 2, 3, 1},
        {"entries past the volume are not counted",
         {{10, 90}, {20, 90}, {30, 31}, {31, eoc}}, 30, 20, 2, 2, 1},
    };
    for (const CrossCase& c : cases) {
        std::vector<std::uint8_t> t(512, 0);
        for (auto [n, v] : c.links) {
            t[n * 2] = std::uint8_t(v);
            t[n * 2 + 1] = std::uint8_t(v >> 8);
        }
        const std::uint32_t bound = 60;
        const fat::ChainLinks links(t, fat::Fat16, bound);
        const auto first = fat::WalkChain(t, fat::Fat16, c.first, bound);
        const auto second = fat::WalkChain(t, fat::Fat16, c.second, bound);
        EXPECT_EQ(fat::OwnedClusters(t, fat::Fat16, bound, first, links, c.needed), c.wantFirst) << c.what;
        EXPECT_EQ(fat::OwnedClusters(t, fat::Fat16, bound, second, links, c.needed), c.wantSecond) << c.what;
    }
}

namespace {
void put16(std::vector<std::uint8_t>& t, std::uint32_t n, std::uint32_t v)
{
    t[std::size_t(n) * 2] = std::uint8_t(v);
    t[std::size_t(n) * 2 + 1] = std::uint8_t(v >> 8);
}
}  // namespace

TEST(FatTable, ThreeChainsIntoOneClusterLeaveItToTheFileWhoseFragmentEndsAtAListedFile)
{
    // File A: 10-11, then 30-31 (12 is file D's first cluster, so A had to
    // jump). Files B (20, its own 21-22 left behind) and C (40, its own 41
    // left behind) were run into 30 from their first cluster.
    const std::uint32_t eoc = 0xFFFF, bound = 60;
    std::vector<std::uint8_t> t(512, 0);
    for (auto [n, v] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
             {10, 11}, {11, 30}, {30, 31}, {31, eoc}, {12, 13}, {13, eoc}, {20, 30}, {21, 22}, {22, eoc},
             {40, 30}, {41, eoc}})
        put16(t, n, v);
    const fat::ChainLinks links(t, fat::Fat16, bound);
    const std::vector<std::uint32_t> firsts = {10, 12, 20, 40};
    const auto a = fat::WalkChain(t, fat::Fat16, 10, bound);
    const auto b = fat::WalkChain(t, fat::Fat16, 20, bound);
    const auto c = fat::WalkChain(t, fat::Fat16, 40, bound);
    EXPECT_EQ(fat::OwnedClusters(t, fat::Fat16, bound, a, links, 4, firsts), 4u);
    EXPECT_EQ(fat::OwnedClusters(t, fat::Fat16, bound, b, links, 3, firsts), 1u);
    EXPECT_EQ(fat::OwnedClusters(t, fat::Fat16, bound, c, links, 2, firsts), 1u);
    // Without the listed first clusters nothing tells A's jump from theirs.
    EXPECT_EQ(fat::OwnedClusters(t, fat::Fat16, bound, a, links, 4), 2u);
    // When one of the others did not plainly leave its own clusters (C's
    // 41 is free), 30 is nobody's.
    put16(t, 41, 0);
    EXPECT_EQ(fat::OwnedClusters(t, fat::Fat16, bound, a, links, 4, firsts), 2u);
}

TEST(FatTable, TheCountOfEntriesIsAskedOnlyWhereAChainJumps)
{
    const std::uint32_t eoc = 0xFFFF, bound = 60;
    std::vector<std::uint8_t> t(512, 0);
    // 10-13 in order; 20-21 then 30 (which 29 leads to as well); 40, 50.
    for (auto [n, v] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
             {10, 11}, {11, 12}, {12, 13}, {13, eoc}, {20, 21}, {21, 30}, {29, 30}, {30, eoc}, {40, 50}, {50, eoc}})
        put16(t, n, v);
    int asked = 0;
    std::optional<fat::ChainLinks> links;
    const std::function<const fat::ChainLinks&()> counted = [&]() -> const fat::ChainLinks& {
        ++asked;
        if (!links) links.emplace(t, fat::Fat16, bound);
        return *links;
    };
    EXPECT_EQ(fat::OwnedClusters(t, fat::Fat16, bound, fat::WalkChain(t, fat::Fat16, 10, bound), counted, 4), 4u);
    EXPECT_EQ(asked, 0);
    // The cluster before 30 leads there: the other chain runs into it in order.
    EXPECT_EQ(fat::OwnedClusters(t, fat::Fat16, bound, fat::WalkChain(t, fat::Fat16, 20, bound), counted, 3), 2u);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(fat::OwnedClusters(t, fat::Fat16, bound, fat::WalkChain(t, fat::Fat16, 40, bound), counted, 2), 2u);
    EXPECT_GT(asked, 0);
}

namespace {
struct SectorCase {
    const char* what;
    std::uint8_t kind;
    std::uint32_t bound;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;  // of sector 1
    bool random;  // the sector's bytes random instead
    bool plausible;
};
}  // namespace

TEST(FatTable, ASectorOfAnotherCopyIsPlausibleOnlyWithEntriesOfTheVolume)
{
    const std::vector<SectorCase> cases = {
        {"FAT16 chains and an end", fat::Fat16, 1000, {{256, 257}, {257, 300}, {300, 0xFFFF}, {301, 0xFFF7}}, false,
         true},
        {"FAT16 zeros", fat::Fat16, 1000, {}, false, true},
        {"FAT16 entry past the volume", fat::Fat16, 1000, {{256, 257}, {257, 1000}}, false, false},
        {"FAT16 entry naming cluster 1", fat::Fat16, 1000, {{260, 1}}, false, false},
        {"FAT16 entry naming itself", fat::Fat16, 1000, {{260, 260}}, false, false},
        {"FAT16 two entries leading to one cluster", fat::Fat16, 1000, {{256, 300}, {280, 300}}, false, false},
        {"FAT16 random bytes", fat::Fat16, 24521, {}, true, false},
        {"FAT12 random bytes, clusters filling the 12-bit entries", fat::Fat12, 4083, {}, true, false},
        {"FAT12 chains", fat::Fat12, 4083, {{342, 343}, {343, 344}, {344, 0xFFF}, {400, 3000}}, false, true},
        {"FAT32 random bytes", fat::Fat32, 2000000, {}, true, false},
        {"FAT32 chains", fat::Fat32, 2000000, {{128, 129}, {129, 1999999}, {130, 0x0FFFFFFF}}, false, true},
    };
    std::uint32_t seed = 75;
    for (const SectorCase& c : cases) {
        std::vector<std::uint8_t> t(1024, 0);
        if (c.random) {
            for (std::size_t i = 512; i < 1024; ++i) {
                seed = seed * 1103515245u + 12345u;
                t[i] = std::uint8_t(seed >> 16);
            }
        }
        for (auto [n, v] : c.entries) {
            if (c.kind == fat::Fat12) put12(t, n, v);
            else if (c.kind == fat::Fat16) put16(t, n, v);
            else
                for (int b = 0; b < 4; ++b) t[std::size_t(n) * 4 + b] = std::uint8_t(v >> (8 * b));
        }
        EXPECT_EQ(fat::PlausibleFatSector(t.data() + 512, c.kind, 1, c.bound), c.plausible) << c.what;
    }
}

TEST(FatTable, ASectorTakenFromAnotherCopyDisagreesWhereItsChainsLeadToFreeOrTakenClusters)
{
    const std::uint32_t eoc = 0xFFFF, bound = 1000;
    std::vector<std::uint8_t> t(2048, 0);
    // Sector 0: a file 10-12 running on to 300 (in sector 1).
    for (auto [n, v] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{10, 11}, {11, 12}, {12, 300}})
        put16(t, n, v);
    // Sector 1 (taken): 300-301, 302 leading to 600 (sector 2, in use).
    // Sector 2: 600 the end; 601 free.
    for (auto [n, v] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{300, 301}, {301, eoc}, {302, 600}, {600, eoc}})
        put16(t, n, v);
    EXPECT_TRUE(fat::DisagreeingSectors(t, fat::Fat16, bound, {1}).empty());
    // Leading to a free cluster.
    put16(t, 303, 601);
    EXPECT_EQ(fat::DisagreeingSectors(t, fat::Fat16, bound, {1}), std::vector<std::uint32_t>{1});
    put16(t, 303, 0);
    // Leading to a cluster an entry of the rest leads to as well.
    put16(t, 12, eoc);
    put16(t, 20, 301);
    EXPECT_EQ(fat::DisagreeingSectors(t, fat::Fat16, bound, {1}), std::vector<std::uint32_t>{1});
}

// A sector of the other copy whose hundred chains agree but for one cross
// link (damage the volume itself holds) reads as the table's own and is
// taken; one with eight of them does not, nor is it plausible.
TEST(FatTable, ACrossLinkAmongManyChainsLeavesASectorTheTables)
{
    const std::uint32_t eoc = 0xFFFF, bound = 1000;
    for (const std::uint32_t crossings : {1u, 8u}) {
        SCOPED_TRACE(crossings);
        std::vector<std::uint8_t> t(2048, 0);
        for (std::uint32_t c = 256; c < 356; ++c) put16(t, c, c + 1);
        put16(t, 356, eoc);
        for (std::uint32_t k = 0; k < crossings; ++k) put16(t, 400 + k, 300 + k);
        EXPECT_EQ(fat::PlausibleFatSector(t.data() + 512, fat::Fat16, 1, bound), crossings == 1);
        EXPECT_EQ(fat::DisagreeingSectors(t, fat::Fat16, bound, {1}).empty(), crossings == 1);
    }
}

// A sector of few chains (a folder of one-cluster files among them) whose
// one or two cross links are damage the volume holds agrees as well, where
// the crossing links are no more than one in eight of its links and none
// leads to a free cluster; a link to a free cluster, or crossings that are
// many of its links, still make it disagree.
TEST(FatTable, ACrossLinkOrTwoAmongAFewChainsLeavesASectorTheTables)
{
    const std::uint32_t eoc = 0xFFFF, bound = 1000;
    struct Case {
        const char* what;
        std::uint32_t links;      // two-cluster chains in sector 1: 256+2k -> 257+2k
        std::uint32_t crossings;  // of those links, sent on into cluster 20+k (led to from 19+k)
        bool toFree;              // one more link, into a free cluster
        bool agrees;
    };
    const Case cases[] = {
        {"15 links, one crossing", 15, 1, false, true},
        {"8 links, one crossing", 8, 1, false, true},
        {"16 links, two crossing", 16, 2, false, true},
        {"7 links, one crossing", 7, 1, false, false},
        {"15 links, two crossing", 15, 2, false, false},
        {"15 links, three crossing", 15, 3, false, false},
        {"15 links, one crossing, one to a free cluster", 15, 1, true, false},
        {"15 links, none crossing", 15, 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> t(2048, 0);
        // Sector 0: chains 19+k -> 20+k, each the end of a file that
        // crosses in sector 1.
        for (std::uint32_t k = 0; k < c.crossings; ++k) {
            put16(t, 19 + 2 * k, 20 + 2 * k);
            put16(t, 20 + 2 * k, eoc);
        }
        for (std::uint32_t k = 0; k < c.links; ++k) {
            const std::uint32_t n = 256 + 2 * k;
            put16(t, n, k < c.crossings ? 20 + 2 * k : n + 1);
            put16(t, n + 1, eoc);
        }
        if (c.toFree) put16(t, 300, 700);
        EXPECT_EQ(fat::DisagreeingSectors(t, fat::Fat16, bound, {1}).empty(), c.agrees);
    }
}

namespace {
std::vector<std::uint8_t> Table16(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& entries)
{
    std::vector<std::uint8_t> t(512, 0);
    for (auto [n, v] : entries) put16(t, n, v);
    return t;
}
}  // namespace

// The census of listed files' chains: which match their size, which clusters
// those hold (counted up to two), by how much the chains that end at a free
// entry fall short; a walk longer than its budget leaves it incomplete.
TEST(FatTable, TheCensusOfListedChainsTellsWhichMatchTheirSize)
{
    const std::uint32_t eoc = 0xFFFF, bound = 100;
    // 10-12 whole; 20-21 then free (needs 4); 30 -> 11 (runs into the first
    // file's chain, needs 3: matches through 11-12); 40-41 past its size
    // (needs 1); 50 -> 51 -> 50 (a loop).
    const auto t = Table16({{10, 11}, {11, 12}, {12, eoc}, {20, 21}, {21, 0}, {30, 11}, {40, 41}, {41, eoc},
                            {50, 51}, {51, 50}});
    const std::vector<fat::ListedFile> files = {{10, 3}, {20, 4}, {30, 3}, {40, 1}, {50, 5}, {10, 3}};
    const fat::ChainCensus census(t, fat::Fat16, bound, files, 1000);
    ASSERT_TRUE(census.Complete());
    EXPECT_TRUE(census.Matches({10, 3}));
    EXPECT_TRUE(census.Matches({30, 3}));
    EXPECT_FALSE(census.Matches({20, 4}));
    EXPECT_FALSE(census.Matches({40, 1}));
    EXPECT_FALSE(census.Matches({50, 5}));
    EXPECT_FALSE(census.Matches({10, 4})) << "not listed with that size";
    EXPECT_EQ(census.Matching(10), 1u);
    EXPECT_EQ(census.Matching(11), 2u);
    EXPECT_EQ(census.Matching(30), 1u);
    EXPECT_EQ(census.Matching(20), 0u);
    EXPECT_EQ(census.Matching(41), 0u);
    EXPECT_EQ(census.Matching(500), 0u);
    EXPECT_EQ(census.ShortBy(2), 1u);
    EXPECT_EQ(census.ShortBy(1), 0u);
    EXPECT_FALSE(fat::ChainCensus(t, fat::Fat16, bound, files, 8).Complete());
}

// Chains no entry leads to, by length: those that end at an end mark
// without crossing another; a chain that ends at a free entry, runs into
// another or loops is none of them.
TEST(FatTable, UnownedChainsAreThoseNoEntryLeadsTo)
{
    const std::uint32_t eoc = 0xFFFF, bound = 100;
    const auto t = Table16({{10, 11}, {11, 12}, {12, eoc},             // 10: three
                            {20, 21}, {21, eoc},                       // 20: two
                            {25, 21},                                  // 25 runs into 20's chain
                            {30, 31}, {31, 0},                         // 30 ends at a free entry
                            {40, 41}, {41, 42}, {42, 41},              // 40 loops
                            {60, 61}, {61, eoc}, {70, eoc}, {80, 0xFFF7}});
    const fat::ChainLinks links(t, fat::Fat16, bound);
    const fat::UnownedChains unowned(t, fat::Fat16, bound, links);
    EXPECT_EQ(unowned.OfLength(3), (std::vector<std::uint32_t>{10}));
    EXPECT_EQ(unowned.OfLength(2), (std::vector<std::uint32_t>{60}));
    EXPECT_EQ(unowned.OfLength(1), (std::vector<std::uint32_t>{70}));
    EXPECT_TRUE(unowned.OfLength(4).empty());
}

// With a listing: a chain ends before another live entry's first cluster;
// where chains cross, the one whose length matches its size keeps the
// cluster, also where another runs into it in order. Where another listed
// chain through it matches as well and jumps there too, each goes on
// through it as a guess.
TEST(FatTable, AListingGivesACrossedClusterToTheChainThatMatchesItsSize)
{
    const std::uint32_t eoc = 0xFFFF, bound = 100;
    struct Case {
        const char* what;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;
        std::vector<fat::ListedFile> files;  // the first one is read
        std::size_t want, without;           // with the listing, and without it
        std::size_t guessedFrom = SIZE_MAX;  // with the listing
    };
    const std::vector<Case> cases = {
        {"runs into a listed file's first cluster", {{10, 11}, {11, 30}, {30, 31}, {31, eoc}}, {{10, 4}, {30, 2}}, 2,
         4},
        {"matches, and runs into a cluster no matching chain begins at", {{10, 11}, {11, 30}, {30, eoc}},
         {{10, 3}, {30, 2}}, 3, 3},
        {"jumps to a cluster three chains share and matches",
         {{20, 90}, {90, 22}, {22, eoc}, {10, 90}, {40, 41}, {41, 90}},
         {{20, 3}, {10, 5}, {40, 6}}, 3, 1},
        {"jumps to it and does not match", {{20, 90}, {90, 22}, {22, eoc}, {10, 90}, {40, 41}, {41, 90}},
         {{10, 5}, {20, 3}, {40, 6}}, 1, 1},
        // Its own run goes on through the cluster the matching chain jumped
        // into: read on, the rest a guess.
        {"runs into it in order and does not match",
         {{20, 90}, {90, 22}, {22, eoc}, {10, 89}, {89, 90}, {40, 41}, {41, 90}},
         {{10, 5}, {20, 3}, {40, 6}}, 4, 4, 2},
        {"jumps where another runs in order, and matches", {{20, 90}, {90, 22}, {22, eoc}, {10, 89}, {89, 90}},
         {{20, 3}, {10, 5}}, 3, 1},
        {"two chains through it match (the rest a guess)", {{20, 90}, {90, 22}, {22, eoc}, {10, 90}},
         {{20, 3}, {10, 3}}, 3, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto t = Table16(c.entries);
        const fat::ChainLinks links(t, fat::Fat16, bound);
        std::vector<std::uint32_t> firsts;
        for (const auto& f : c.files) firsts.push_back(f.first);
        std::sort(firsts.begin(), firsts.end());
        const fat::ChainCensus census(t, fat::Fat16, bound, c.files, 1000);
        std::size_t guessedFrom = SIZE_MAX;
        const fat::ListingView view{firsts, [&]() -> const fat::ChainCensus* { return &census; }, &guessedFrom};
        const auto chain = fat::WalkChain(t, fat::Fat16, c.files[0].first, bound);
        EXPECT_EQ(fat::OwnedClusters(t, fat::Fat16, bound, chain, links, c.files[0].needed, {}, view), c.want);
        EXPECT_EQ(guessedFrom, c.guessedFrom);
        EXPECT_EQ(fat::OwnedClusters(t, fat::Fat16, bound, chain, links, c.files[0].needed), c.without);
    }
}
