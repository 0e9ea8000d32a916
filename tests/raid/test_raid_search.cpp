// The search over members split from the fixture disk by the independent
// splitter (tests/media/make-raid.py), its ranking and stop, the
// known-parameter run, and applying a result to the drive list.
#include <gtest/gtest.h>

#include <QDir>
#include <QMutexLocker>
#include <cstring>

#include "devices/BlockSource.h"
#include "devices/DriveIdMap.h"
#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "devices/SectorAccess.h"
#include "devices/SizeText.h"
#include "raid/RaidApply.h"
#include "raid/RaidSearch.h"
#include "raid/RaidSetup.h"
#include "tests/support/TestMedia.h"

namespace {

// Runs the RAID parameter search over three member images and checks its ranking, its stop, the
// applied result and a run with known parameters. The fixture splits the source disk once, maps
// the images as devices and resets the state behind App(), which its tests share. Data goes from
// the dialog input through FillRaidConfig into that state, then through SearchRaidCandidates and
// RankRaidResults into an ordered list. ApplyRaidResult and CreateRaidDeviceNodes turn one entry
// of the list into drive nodes, so they have to run last and in that order.
RaidResult result(int volumes, int score, int evidence, std::uint64_t sequence)
{
    RaidResult r;
    r.VolumeCount = volumes;
    r.Score = score;
    r.Evidence = evidence;
    r.Sequence = sequence;
    return r;
}

// Members of one set, made once per test program, mapped as disks 0 up.
class RaidMembers : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The path is static because gtest makes a new fixture object for each test, while the
        // split is done once for the suite.
        dir_ = new QString(testmedia::tempDir());
        const QString script = QStringLiteral(BK_TEST_SOURCE_DIR "/media/make-raid.py");
        QByteArray err;
        const int status = testmedia::run(QStringLiteral("python3"),
                                          {script, testmedia::path("raid-disk.img"), *dir_, QStringLiteral("64"),
                                           QStringLiteral("--offset"), QStringLiteral("2048"), QStringLiteral("--set"),
                                           QStringLiteral("r5,5,3,0,1")},
                                          nullptr, &err);
        ASSERT_EQ(status, 0) << err.toStdString();
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override
    {
        QStringList map;
        // Both %1 take k and the directory goes in last, so a percent sign in the path is not
        // taken for a marker. For k = 1 the entry reads disk1=<dir>/r5-m1.img.
        for (int k = 0; k < 3; ++k) map << QStringLiteral("disk%1=%2/r5-m%1.img").arg(k).arg(*dir_);
        qputenv("BK_DEVICE_MAP", map.join(QLatin1Char(',')).toLocal8Bit());
        // Comes after the variable is set, so that the refresh sees the new map; TearDown keeps
        // the same order when it removes it.
        RefreshDevices();
        SourceTable::Clear();
        // This state outlives a test, so a mode, configuration or result list left by an earlier
        // one would otherwise leak into the next.
        App().RaidMode = 0;
        App().Raid = RaidState{};
        App().Ldm = DynamicDiskState{};
    }
    void TearDown() override
    {
        App().RaidMode = 0;
        {
            QMutexLocker lock(&DriveListLock());
            // Dropped before the list is replaced, so that it cannot keep pointing at a node of
            // the old list.
            App().CurrentDrive = nullptr;
        }
        InstallDriveList(nullptr, 0);
        qunsetenv("BK_DEVICE_MAP");
        RefreshDevices();
        SourceTable::Clear();
    }
    // The build dialog's road with these members and ticked values.
    static RaidBuildInput input(bool searchAll)
    {
        RaidBuildInput in;
        in.TabIndex = 1;
        in.ParityOrderUnknown = true;
        // Index 4 is the combo's "Don't know..." entry and goes with ParityOrderUnknown; the
        // ticked orders are what the search then tries.
        in.ParityOrderIndex = 4;
        in.TickedParityOrders = {1, 2, 3, 4};
        in.BlockSizeUnknown = true;
        // The short form leaves 6 member orders x 1 block size x 2 starts x 4 parity orders = 48
        // candidates, against 144 with all three sizes.
        in.TickedBlockSizes = searchAll ? QStringList{"32 KB", "64 KB", "128 KB"} : QStringList{"64 KB"};
        in.StartSectorUnknown = true;
        in.TickedStartSectors = {"0", "2048"};
        for (int k = 0; k < 3; ++k) {
            std::uint64_t sectors = 0;
            GetDiskSectorCount(DriveId(0x80 + k), sectors);
            // The start is given as 0 although the members were split with an offset of 2048, so a
            // later 2048 can only come from the search.
            in.Members.push_back({QStringLiteral("Disk %1").arg(k), QString::number(sectors), QStringLiteral("0")});
        }
        return in;
    }
    static inline QString* dir_ = nullptr;
};

}  // namespace

TEST(RaidRanking, PercentagesTieBreakersAndTies)
{
    // The values fit score x 100 / (6 x volumes), rounded down, with no more than three volumes
    // counted: 12 points on four volumes give 12 / 18 = 66, not 12 / 24 = 50.
    EXPECT_EQ(RaidPercentage(6, 1), 100);
    EXPECT_EQ(RaidPercentage(6, 2), 50);
    EXPECT_EQ(RaidPercentage(12, 4), 66);
    EXPECT_EQ(RaidPercentage(18, 3), 100);

    // Each Sequence equals the row's position here, so the order after ranking reads as a list of
    // input positions.
    std::vector<RaidResult> results{result(2, 6, 0, 0), result(1, 6, 1, 1), result(1, 6, 2, 2), result(1, 6, 1, 3),
                                    result(3, 6, 0, 4)};
    // Besides sorting, this fills in Percentage and Tied, which result() does not set.
    RankRaidResults(results);
    std::vector<std::uint64_t> order;
    std::vector<bool> tied;
    for (const RaidResult& r : results) {
        order.push_back(r.Sequence);
        tied.push_back(r.Tied);
    }
    // 100 % with evidence 2, then the two 100 % rows with evidence 1 in
    // candidate order (the second marked tied), then 50 % and 33 %.
    EXPECT_EQ(order, (std::vector<std::uint64_t>{2, 1, 3, 0, 4}));
    // Of two equal rows only the later one is marked: sequence 1 stays false and sequence 3 is
    // true.
    EXPECT_EQ(tied, (std::vector<bool>{false, false, true, false, false}));
    EXPECT_EQ(results[3].Percentage, 50);
    EXPECT_EQ(results[4].Percentage, 33);
}

TEST_F(RaidMembers, SearchFindsTheSplitParametersFirstAndAlone)
{
    ASSERT_EQ(FillRaidConfig(input(true), true, false), RaidFillStatus::Ok);
    std::atomic<bool> stop{false};
    std::vector<RaidResult> results;
    std::uint64_t calls = 0;
    const RaidSearchReport report = SearchRaidCandidates(App().Raid, results, stop, [&](std::uint64_t) { ++calls; });
    // 3! = 6 member orders x 3 block sizes x 2 starts x 4 parity orders = 144.
    EXPECT_EQ(report.Candidates, 6u * 3 * 2 * 4);
    EXPECT_EQ(report.Tested, report.Candidates);
    EXPECT_EQ(calls, report.Tested);
    EXPECT_FALSE(report.Stopped);
    RankRaidResults(results);
    ASSERT_FALSE(results.empty());
    const RaidResult& best = results.front();
    EXPECT_EQ(best.MemberOrder, (std::vector<std::int32_t>{0, 1, 2}));
    EXPECT_EQ(best.BlockSizeKib, 64);
    EXPECT_EQ(best.StartSector, 2048u);
    EXPECT_EQ(best.ParityOrder, 1);
    EXPECT_EQ(best.Percentage, 100);
    EXPECT_EQ(best.VolumeCount, 3);
    // A tie is marked on the lower row, so a rival equal to the best result would show at index 1.
    if (results.size() > 1) {
        EXPECT_FALSE(results[1].Tied) << "the true reconstruction ranks alone";
    }

    // Stop between candidates keeps what was found so far.
    std::vector<RaidResult> some;
    const RaidSearchReport stopped = SearchRaidCandidates(App().Raid, some, stop, [&](std::uint64_t tested) {
        // The callback gets the running count, so the flag goes up after the fifth candidate and
        // the search ends before a sixth is counted.
        if (tested == 5) stop = true;
    });
    EXPECT_TRUE(stopped.Stopped);
    EXPECT_EQ(stopped.Tested, 5u);
}

TEST_F(RaidMembers, AppliedResultBecomesTheDriveListsRaidNodes)
{
    ASSERT_EQ(FillRaidConfig(input(false), true, false), RaidFillStatus::Ok);
    std::atomic<bool> stop{false};
    std::vector<RaidResult> results;
    SearchRaidCandidates(App().Raid, results, stop);
    RankRaidResults(results);
    ASSERT_FALSE(results.empty());
    // ApplyRaidResult takes an index into this list, so the ranked results have to be stored here
    // first; index 0 is then the best one.
    App().Raid.Results = results;

    // Nodes of an earlier reconstruction and lost volumes found inside it.
    {
        CCreateDiskDriveList builder;
        builder.BuildDriveList();
    }
    std::vector<std::unique_ptr<DriveNode>> old;
    // One node of each RAID kind. The exact list of kinds checked below would show any of them
    // that survived CreateRaidDeviceNodes.
    for (std::uint8_t kind : {NodeRaidDisk, NodeRaidVolume, NodeRaidLostQuick, NodeRaidLostDeep}) {
        auto node = std::make_unique<DriveNode>();
        node->NodeType = kind;
        node->NodeRecord = kind == NodeRaidDisk ? DriveRecord::MakeDisk() : DriveRecord::MakeVolume();
        old.push_back(std::move(node));
    }
    AppendDriveNodes(std::move(old), true);

    ASSERT_TRUE(ApplyRaidResult(0));
    EXPECT_EQ(int(App().RaidMode), 1);
    ASSERT_EQ(App().Raid.RaidVolumes.size(), 3u);
    // The input gave every member start 0, so this value shows that applying copies the found
    // start into the configuration.
    EXPECT_EQ(App().Raid.Config.Members[1].StartSector, 2048u);
    CreateRaidDeviceNodes(false);
    EXPECT_EQ(int(App().Raid.DiskListChanged), 1);

    std::vector<std::uint8_t> kinds;
    std::vector<int> ids;
    QStringList names, systems;
    QString sizeText;
    {
        QMutexLocker lock(&DriveListLock());
        for (const DriveNode* n = App().DriveList; n; n = n->NextNode) {
            // Relies on the RAID node kinds being numbered without a gap from NodeRaidDisk to
            // NodeRaidLostDeep.
            if (n->NodeType < NodeRaidDisk || n->NodeType > NodeRaidLostDeep) continue;
            kinds.push_back(n->NodeType);
            ids.push_back(n->NodeId);
            if (n->NodeType == NodeRaidDisk) sizeText = n->NodeRecord->DiskSizeText;
            if (n->NodeType == NodeRaidVolume) {
                names << n->NodeRecord->VolumeRoot;
                systems << n->NodeRecord->FileSystemName;
                EXPECT_EQ(n->NodeRecord->DriveTypeText, QStringLiteral("FIXED"));
                EXPECT_EQ(n->NodeRecord->HostDriveId, kImageOrRaidDriveId);
            }
        }
    }
    EXPECT_EQ(kinds, (std::vector<std::uint8_t>{NodeRaidDisk, NodeRaidVolume, NodeRaidVolume, NodeRaidVolume}));
    ASSERT_EQ(ids.size(), 4u);
    // The disk node comes first and its volumes take the ids right after it, so the third volume
    // is the disk's id + 3.
    EXPECT_EQ(ids[1], ids[0] + 1);
    EXPECT_EQ(ids[3], ids[0] + 3);
    EXPECT_EQ(names, (QStringList{"Raid-Vol 0", "Raid-Vol 1", "Raid-Vol 2"}));
    EXPECT_EQ(systems, (QStringList{"NTFS", "FAT32", "exFAT"}));
    EXPECT_EQ(sizeText, FormatSectorSize(App().Raid.VirtualSectors));

    // The virtual disk reads as the source disk.
    const auto source = FileBlockSource::Open(testmedia::path("raid-disk.img"));
    ASSERT_TRUE(source);
    // 1 MiB is 16 blocks of 64 KB. With two data blocks in a row of three members that is 8 rows,
    // enough to meet the parity on each member.
    std::vector<std::uint8_t> want(1 << 20), got(1 << 20);
    // Sectors 0 and 133120 (1040 x 128) begin a block, while 205000 lies 72 sectors into one, so a
    // read that starts inside a block is covered too.
    for (std::uint64_t at : {std::uint64_t(0), std::uint64_t(133120), std::uint64_t(205000)}) {
        // ReadExact takes a byte offset and ReadWriteSectors a sector number, hence the factor 512
        // on one side only.
        ASSERT_TRUE(source->ReadExact(at * 512, want.data(), want.size()));
        ASSERT_EQ(ReadWriteSectors(0, at, got.data(), std::uint32_t(got.size())), 1);
        EXPECT_EQ(want, got) << at;
    }
}

TEST_F(RaidMembers, KnownParametersListTheVolumes)
{
    RaidBuildInput in = input(false);
    in.ParityOrderUnknown = in.BlockSizeUnknown = in.StartSectorUnknown = false;
    // The combo counts from 0 and ParityOrder from 1, so index 0 is the order 1 that the search
    // finds for this set.
    in.ParityOrderIndex = 0;
    in.BlockSizeText = QStringLiteral("64 KB");
    for (RaidMemberText& m : in.Members) m.Start = QStringLiteral("2048");
    ASSERT_EQ(FillRaidConfig(in, false, false), RaidFillStatus::Ok);
    // Set by hand, since no ApplyRaidResult call switches the mode on in this test.
    App().RaidMode = 1;
    EXPECT_EQ(RunKnownRaidParameters(), RaidKnownOutcome::Volumes);
    EXPECT_EQ(App().Raid.RaidVolumes.size(), 3u);

    // The wrong start: nothing on the virtual disk, no volume.
    for (RaidMemberText& m : in.Members) m.Start = QStringLiteral("0");
    ASSERT_EQ(FillRaidConfig(in, false, false), RaidFillStatus::Ok);
    EXPECT_EQ(RunKnownRaidParameters(), RaidKnownOutcome::NoVolume);
}
