// The RAID configuration filled from the build dialog's rows and choices,
// the collected search parameters, the table builders' shared rule and the
// size of the virtual disk.
#include <gtest/gtest.h>

#include "devices/GlobalApp.h"
#include "raid/RaidSetup.h"
#include "tests/support/TestMedia.h"

namespace {

// Checks how the dialog's text rows and choices become a RaidState, and how large the resulting
// virtual disk is. member() and raid5() make a valid three- or four-row input, which a test then
// alters and hands to FillRaidConfig together with a search flag and a preview flag. Each test
// keeps its own RaidState instead of the one behind App(), so no device needs to be mapped. The
// size test skips the dialog input and writes the configuration directly.
RaidMemberText member(const QString& name, int sectors = 1000, int start = 0)
{
    return {name, QString::number(sectors), QString::number(start)};
}

RaidBuildInput raid5(std::vector<RaidMemberText> members)
{
    RaidBuildInput in;
    // Tab 1 is the level with one parity block in a row; tests set 0 for RAID 0 or 2 for the level
    // that can miss two members.
    in.TabIndex = 1;
    in.BlockSizeText = QStringLiteral("64 KB");
    in.ParityOrderIndex = 0;
    in.Members = std::move(members);
    return in;
}

}  // namespace

TEST(RaidSetup, MemberNamesOrderTextAndPlaceholders)
{
    RaidState raid;
    RaidBuildInput in = raid5({member("Disk 0"), member("Missing or", 0), member("Disk 2")});
    ASSERT_EQ(FillRaidConfig(raid, in, false, false), RaidFillStatus::Ok);
    EXPECT_EQ(raid.Config.Members[0].Disk, 0);
    // Placeholders are numbered downwards from -1, so a negative disk number means a missing
    // member and two of them stay distinct.
    EXPECT_EQ(raid.Config.Members[1].Disk, -1);
    EXPECT_EQ(raid.Config.Members[2].Disk, 2);
    EXPECT_EQ(raid.LastPlaceholderNumber, -1);
    // Disk numbers are padded to two places. A lone placeholder is plain M; with two they become
    // M1 and M2, as in the next case.
    EXPECT_EQ(raid.OrderText, QStringLiteral(" 0-M- 2"));
    // 3 members x 2 data blocks in a row = 6 blocks before the layout repeats.
    EXPECT_EQ(raid.Config.LayoutPeriod, 6u);
    // 64 KB / 512 bytes = 128 sectors.
    EXPECT_EQ(raid.Config.BlockSizeSectors, 128u);
    EXPECT_EQ(raid.ParityName, QStringLiteral("Left Synchronous"));
    EXPECT_EQ(raid.SavedMembers[2].SectorCount, 1000u);

    in = raid5({member("Missing or", 0), member("Disk 3"), member("Missing or", 0), member("Disk 5")});
    in.TabIndex = 2;
    ASSERT_EQ(FillRaidConfig(raid, in, false, false), RaidFillStatus::Ok);
    EXPECT_EQ(raid.OrderText, QStringLiteral("M1- 3-M2- 5"));
    EXPECT_EQ(raid.Config.Members[2].Disk, -2);
    EXPECT_EQ(raid.Config.LayoutPeriod, 8u);  // n x r x (n - 2)
    EXPECT_EQ(raid.RaidLayoutRowCount, 16);

    // A row that names no disk is refused rather than read as disk 0.
    for (const char* bad : {"Disk", "Disk x", "Disk 200", "Volume 1", "disk 1"}) {
        in = raid5({member("Disk 1"), member(QString::fromLatin1(bad)), member("Disk 2")});
        EXPECT_EQ(FillRaidConfig(raid, in, false, false), RaidFillStatus::BadMember) << bad;
    }
    // A third placeholder cannot be rebuilt by any level.
    in = raid5({member("Missing or"), member("Missing or"), member("Missing or"), member("Disk 1")});
    // This level can miss two members, so it is the third placeholder that gets the input refused,
    // not the first two.
    in.TabIndex = 2;
    EXPECT_EQ(FillRaidConfig(raid, in, false, false), RaidFillStatus::BadMember);
}

TEST(RaidSetup, SearchParametersAreCheckedAndCollected)
{
    // Each refused row lacks one list whose flag is set. Lists left empty under a cleared flag
    // raise no error, as the blocks in the second row show.
    struct Case {
        bool block, parity, start;
        QStringList blocks, starts;
        std::vector<int> parities;
        RaidFillStatus expected;
        const char* message;
    } cases[] = {
        {true, true, true, {}, {"0"}, {1}, RaidFillStatus::NoBlockSize, "Select at least one block size."},
        {false, true, true, {}, {"0", "63"}, {}, RaidFillStatus::NoParityOrder, "Select at least one parity order."},
        {false, false, true, {}, {}, {}, RaidFillStatus::NoStartSector, "Select at least one sector size."},
        {true, true, true, {"16 KB", "64 KB"}, {"0", "2048"}, {1, 3}, RaidFillStatus::Ok, ""},
    };
    for (const Case& c : cases) {
        RaidState raid;
        // The start of 77 differs from every ticked start, so a mix-up between a member's own
        // start and the searched ones would show.
        RaidBuildInput in = raid5({member("Disk 0"), member("Disk 1", 1000, 77), member("Disk 2")});
        in.BlockSizeUnknown = c.block;
        in.ParityOrderUnknown = c.parity;
        in.StartSectorUnknown = c.start;
        in.TickedBlockSizes = c.blocks;
        in.TickedStartSectors = c.starts;
        in.TickedParityOrders = c.parities;
        EXPECT_EQ(FillRaidConfig(raid, in, true, false), c.expected) << c.message;
        EXPECT_EQ(RaidFillMessage(c.expected), QString::fromLatin1(c.message));
        // A refused input has no collected parameters to compare.
        if (c.expected != RaidFillStatus::Ok) continue;
        EXPECT_EQ(raid.Candidates.BlockSizesKib, (std::vector<std::int32_t>{16, 64}));
        EXPECT_EQ(raid.Candidates.StartSectors, (std::vector<std::uint64_t>{0, 2048}));
        EXPECT_EQ(raid.Candidates.ParityOrders, (std::vector<std::int32_t>{1, 3}));
        EXPECT_EQ(raid.Candidates.MemberDisks, (std::vector<std::int32_t>{0, 1, 2}));
        EXPECT_EQ(raid.StartSectorUnknown, 1);
    }

    // A known start: one start, 0, whatever the list holds; the members keep
    // their own. Nothing ticked takes the combo's choice.
    RaidState raid;
    RaidBuildInput in = raid5({member("Disk 0"), member("Disk 1", 1000, 77), member("Disk 2")});
    in.ParityOrderUnknown = true;
    in.TickedParityOrders = {2};
    in.BlockSizeText = QStringLiteral("128 KB");
    in.TickedStartSectors = {"0", "63"};
    ASSERT_EQ(FillRaidConfig(raid, in, true, false), RaidFillStatus::Ok);
    EXPECT_EQ(raid.Candidates.StartSectors, (std::vector<std::uint64_t>{0}));
    // BlockSizeUnknown is not set, so the size comes from BlockSizeText and not from a ticked
    // list.
    EXPECT_EQ(raid.Candidates.BlockSizesKib, (std::vector<std::int32_t>{128}));
    EXPECT_EQ(raid.StartSectorUnknown, 0);
    EXPECT_EQ(raid.SavedMembers[1].StartSector, 77u);

    // RAID 0 has no parity to ask for: one parity value, no message.
    in.TabIndex = 0;
    in.ParityOrderUnknown = true;
    // On tab 1 an unknown order with nothing ticked is refused with NoParityOrder; here the same
    // input has to pass.
    in.TickedParityOrders.clear();
    ASSERT_EQ(FillRaidConfig(raid, in, true, false), RaidFillStatus::Ok);
    // One value and not none, because the number of candidates is a product and an empty list
    // would make it 0.
    EXPECT_EQ(raid.Candidates.ParityOrders.size(), 1u);
}

TEST(RaidSetup, PreviewLeavesAnUnknownOrderWithoutTable)
{
    RaidState raid;
    RaidBuildInput in = raid5({member("Disk 0"), member("Disk 1"), member("Disk 2")});
    in.ParityOrderIndex = 4;  // "Don't know..."
    in.ParityOrderUnknown = true;
    // Nothing is ticked here, yet the preview flag lets the input pass, so the dialog can be
    // redrawn before the choices are complete.
    EXPECT_EQ(FillRaidConfig(raid, in, true, true), RaidFillStatus::Ok);
    EXPECT_TRUE(raid.Layout.IsEmpty());
    // ParityOrderUnknown is still set, so it is the combo's index that decides whether a table is
    // built.
    in.ParityOrderIndex = 2;
    EXPECT_EQ(FillRaidConfig(raid, in, true, true), RaidFillStatus::Ok);
    // Three rows of three members make 9 cells.
    EXPECT_EQ(raid.Layout.Size(), 9);
}

TEST(RaidSetup, VirtualSizeFollowsSmallestMemberAfterItsStart)
{
    // The expected size is the smallest (size - start) among the members present, times the data
    // members. For 1000 - 200 = 800 and two data members that is 1600, and blocks of 128 sectors
    // cut it to 12 x 128 = 1536. Placeholders are passed over, as their size of 0 would otherwise
    // be the smallest; with no real member the result is 0. A block size of 0 means no rounding.
    struct Case {
        int level;
        std::vector<std::pair<std::int32_t, std::pair<std::uint64_t, std::uint64_t>>> members;  // disk, size, start
        std::uint32_t blockSectors;
        std::uint64_t expected;
    } cases[] = {
        {5, {{0, {1000, 0}}, {1, {900, 0}}, {-1, {0, 0}}}, 0, 1800},
        {5, {{0, {1000, 100}}, {1, {900, 0}}, {-1, {0, 0}}}, 0, 1800},
        {5, {{0, {1000, 200}}, {1, {900, 0}}, {2, {1000, 0}}}, 0, 1600},
        {5, {{0, {1000, 200}}, {1, {900, 0}}, {2, {1000, 0}}}, 128, 1536},
        {6, {{0, {1000, 0}}, {-1, {0, 0}}, {-2, {0, 0}}, {3, {2000, 0}}}, 0, 2000},
        {0, {{0, {1000, 10}}, {1, {5000, 0}}}, 0, 1980},
        {0, {{-1, {0, 0}}, {-2, {0, 0}}}, 0, 0},
    };
    for (const Case& c : cases) {
        RaidState raid;
        raid.Config.RaidLevel = std::uint8_t(c.level);
        raid.Config.MemberCount = int(c.members.size());
        raid.Config.BlockSizeSectors = c.blockSectors;
        // The table gives size before start while the member takes start before size, so the inner
        // pair is read in reverse.
        for (std::size_t i = 0; i < c.members.size(); ++i)
            raid.Config.Members[i] = {c.members[i].first, c.members[i].second.second, c.members[i].second.first};
        EXPECT_EQ(ComputeVirtualRaidSize(raid), c.expected);
        // The size is both returned and stored, and the two have to agree.
        EXPECT_EQ(raid.VirtualSectors, c.expected);
    }
}
