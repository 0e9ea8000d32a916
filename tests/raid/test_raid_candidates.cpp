// Candidates made one at a time, in the order of the exchange permutation
// with the parity order innermost, and their count.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "raid/RaidCandidates.h"

// Checks how RAID reconstruction candidates are enumerated. A sequence walks the member orders in
// place, and a generator nests block sizes, start sectors and parity orders inside each order,
// filling one caller-owned candidate per Next() until it returns false. The tests compare the
// announced count with what is really produced, then cover the sets that shrink the search:
// dynamic disks and placeholder members.
TEST(RaidCandidates, ExchangePermutationOrder)
{
    MemberOrderSequence seq({10, 11, 12});
    std::vector<std::vector<std::int32_t>> orders{seq.Current()};
    while (seq.Next()) orders.push_back(seq.Current());
    // Each position is swapped with a later one and swapped back, so this is not lexicographic
    // order: exchanging 10 and 12 gives {12, 11, 10} before {12, 10, 11}.
    const std::vector<std::vector<std::int32_t>> expected{{10, 11, 12}, {10, 12, 11}, {11, 10, 12},
                                                          {11, 12, 10}, {12, 11, 10}, {12, 10, 11}};
    EXPECT_EQ(orders, expected);

    for (int n : {1, 2, 4, 5}) {
        std::vector<std::int32_t> members;
        for (int k = 0; k < n; ++k) members.push_back(k);
        MemberOrderSequence s(members);
        std::set<std::vector<std::int32_t>> seen{s.Current()};
        int count = 1;
        while (s.Next()) {
            seen.insert(s.Current());
            ++count;
        }
        // Indexed by n itself, so entry 0 is there only to line the others up.
        const int factorial[] = {1, 1, 2, 6, 24, 120};
        EXPECT_EQ(count, factorial[n]) << n;
        EXPECT_EQ(int(seen.size()), count) << n;
        // The failing Next() has undone its last swaps, so the sequence ends where it began.
        EXPECT_EQ(s.Current(), members) << "back in the first order";
    }
}

TEST(RaidCandidates, NestingAndCount)
{
    RaidCandidateLists lists;
    lists.MemberDisks = {0, 1, 2};
    lists.BlockSizesKib = {64};
    lists.StartSectors = {0};
    lists.ParityOrders = {1, 3};
    RaidCandidateGenerator gen(lists);
    // 3! member orders times two parity orders; the single block size and start sector add no
    // factor.
    EXPECT_EQ(gen.Count(), 12u);
    std::vector<std::pair<std::vector<std::int32_t>, int>> got;
    RaidCandidate c;
    std::uint64_t sequence = 0;
    while (gen.Next(c)) {
        got.emplace_back(c.MemberOrder, c.ParityOrder);
        EXPECT_EQ(c.Sequence, sequence++);
    }
    ASSERT_EQ(got.size(), 12u);
    EXPECT_EQ(got[0], (std::pair<std::vector<std::int32_t>, int>{{0, 1, 2}, 1}));
    EXPECT_EQ(got[1], (std::pair<std::vector<std::int32_t>, int>{{0, 1, 2}, 3}));
    // Two parity orders per member order, so index 2 is the first candidate of the second order.
    EXPECT_EQ(got[2], (std::pair<std::vector<std::int32_t>, int>{{0, 2, 1}, 1}));
    EXPECT_EQ(got[11], (std::pair<std::vector<std::int32_t>, int>{{2, 0, 1}, 3}));

    // Block sizes outside start sectors outside parity orders.
    lists.BlockSizesKib = {16, 32};
    lists.StartSectors = {0, 2048};
    lists.ParityOrders = {2};
    RaidCandidateGenerator nested(lists);
    std::vector<std::pair<int, std::uint64_t>> firstOrder;
    // Next() must run first because it fills c; the loop ends on the first candidate with another
    // member order.
    while (nested.Next(c) && c.MemberOrder == std::vector<std::int32_t>{0, 1, 2})
        firstOrder.emplace_back(c.BlockSizeKib, c.StartSector);
    EXPECT_EQ(firstOrder, (std::vector<std::pair<int, std::uint64_t>>{{16, 0}, {16, 2048}, {32, 0}, {32, 2048}}));

    // Four members, every block size, nine starts, four parity orders.
    lists.MemberDisks = {0, 1, 2, 3};
    lists.BlockSizesKib = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096};
    lists.StartSectors = {0, 63, 127, 255, 511, 1023, 1088, 2047, 2048};
    lists.ParityOrders = {1, 2, 3, 4};
    // 4! * 13 * 9 * 4 = 11232.
    EXPECT_EQ(CountRaidCandidates(lists), 11232u);
    // The count of a set too large to list saturates instead of wrapping.
    lists.MemberDisks.assign(260, 0);
    // 21! already exceeds 64 bits, so 260 members are far past the limit.
    EXPECT_EQ(CountRaidCandidates(lists), UINT64_MAX);
    lists.ParityOrders.clear();
    // An empty list gives zero even while the member factor is saturated.
    EXPECT_EQ(CountRaidCandidates(lists), 0u);
    RaidCandidateGenerator none(lists);
    EXPECT_FALSE(none.Next(c));

    // Dynamic disks: the metadata pairs every extent with its disk, so only
    // the parity orders are tried.
    RaidCandidateLists ldm;
    ldm.MemberDisks = {0, 1, 2};
    ldm.ParityOrders = {1, 2, 3, 4};
    ldm.DynamicDisks = true;
    RaidCandidateGenerator dyn(ldm);
    // The members are not permuted, otherwise this would be 3! * 4 = 24.
    EXPECT_EQ(dyn.Count(), 4u);
    int n = 0;
    while (dyn.Next(c)) {
        EXPECT_EQ(c.BlockSizeKib, 0);
        EXPECT_EQ(c.StartSector, 0u);
        EXPECT_EQ(c.ParityOrder, ++n);
    }
    EXPECT_EQ(n, 4);
}

TEST(RaidCandidates, SwappedPlaceholdersAreOneReconstruction)
{
    RaidCandidateLists lists;
    lists.MemberDisks = {-1, 7, -2, 8};
    lists.BlockSizesKib = {64};
    lists.StartSectors = {0};
    lists.ParityOrders = {1};
    RaidCandidateGenerator gen(lists);
    // Half of 4! = 24, as orders differing only by exchanging -1 and -2 count once.
    EXPECT_EQ(gen.Count(), 12u);
    std::set<std::vector<std::int32_t>> seen;
    RaidCandidate c;
    while (gen.Next(c)) {
        const auto first = std::find(c.MemberOrder.begin(), c.MemberOrder.end(), -1);
        // The order kept from each pair is the one with -1 ahead of -2.
        EXPECT_LT(first, std::find(c.MemberOrder.begin(), c.MemberOrder.end(), -2));
        seen.insert(c.MemberOrder);
    }
    EXPECT_EQ(seen.size(), 12u);
    // The list may start with the second placeholder first.
    lists.MemberDisks = {-2, 7, -1};
    RaidCandidateGenerator swapped(lists);
    EXPECT_EQ(swapped.Count(), 3u);
    int n = 0;
    while (swapped.Next(c)) ++n;
    EXPECT_EQ(n, 3);
}
