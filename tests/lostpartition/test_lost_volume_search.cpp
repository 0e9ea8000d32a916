#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lostpartition/ThreadForSearchVolume.h"
#include "tests/lostpartition/LostVolumeTestSupport.h"

using lvtest::Disk;
using lvtest::Finds;

namespace {

// The signals of a run, in order, from whichever thread sends them.
struct Recorder {
    std::mutex m;
    std::vector<std::string> events;
    std::vector<quint16> ids;

    explicit Recorder(ThreadForSearchVolume& t)
    {
        const auto on = [&](auto signal, const char* name) {
            QObject::connect(&t, signal, &t, [this, name] { add(name); }, Qt::DirectConnection);
        };
        on(&ThreadForSearchVolume::InitQuickSearchLostVolume, "init-quick");
        on(&ThreadForSearchVolume::FinishQuickSearchLostVolume, "finish-quick");
        on(&ThreadForSearchVolume::InitDeepSearchLostVolume, "init-deep");
        on(&ThreadForSearchVolume::FinishDeepSearchLostVolume, "finish-deep");
        QObject::connect(&t, &ThreadForSearchVolume::AddSearchDrive, &t,
                         [this](quint16 id, const QString&, quint16, quint8) {
                             std::lock_guard l(m);
                             ids.push_back(id);
                         },
                         Qt::DirectConnection);
    }
    void add(const char* e)
    {
        std::lock_guard l(m);
        events.push_back(e);
    }
    std::vector<std::string> Events()
    {
        std::lock_guard l(m);
        return events;
    }
};

SearchSource imageSource(const QString& path)
{
    SearchSource s;
    s.kind = SearchSource::Kind::Image;
    s.imagePath = path;
    return s;
}

class LostVolumeSearch : public lvtest::DriveListTest {};

}  // namespace

// The disk whose table is gone: every volume once, by its boot sector; a
// second search of the same source adds nothing.
TEST_F(LostVolumeSearch, QuickFindsEachVolumeOnceAndThenNothingNew)
{
    const QString image = testmedia::path("lostvol-mbr-gone.img");
    ThreadForSearchVolume search;
    Recorder rec(search);
    search.RunSearch(imageSource(image), false);
    const auto finds = Finds();
    ASSERT_EQ(finds.size(), 4u);
    struct Want {
        std::uint64_t start, count;
        std::uint8_t subtype;
    } const want[] = {{2048, 100351, FsSubNtfs}, {102400, 83968, FsSubFat32}, {186368, 43008, FsSubExFat},
                      {229376, 290816, FsSubFat16}};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(finds[i].start, want[i].start);
        EXPECT_EQ(finds[i].count, want[i].count);
        EXPECT_EQ(finds[i].subtype, want[i].subtype);
        EXPECT_EQ(finds[i].kind, NodeImageLostQuick);
        EXPECT_EQ(finds[i].disk, kImageOrRaidDriveId);
        EXPECT_EQ(finds[i].path, image);
        EXPECT_EQ(finds[i].name, QStringLiteral("Std Vol %1").arg(i + 1));
    }
    EXPECT_EQ(rec.ids.size(), 4u);
    EXPECT_EQ((std::vector<std::string>{"init-quick", "finish-quick"}), rec.Events());

    search.RunSearch(imageSource(image), false);
    EXPECT_EQ(search.LastReport().volumesFound, 0u);
    EXPECT_EQ(Finds().size(), 4u);
}

// The same volumes at the same starts on two disks and in two images: each
// source reports its own.
TEST_F(LostVolumeSearch, SameStartsOnOtherSourcesAreNotDuplicates)
{
    const QString mbr = testmedia::path("lostvol-mbr-gone.img");
    const QString gpt = testmedia::path("lostvol-gpt-gone.img");
    mapDisks(QStringLiteral("disk0=%1,disk1=%2").arg(mbr, gpt));
    SearchSource disk0{SearchSource::Kind::Disk, 0x80, {}, 0};
    SearchSource disk1{SearchSource::Kind::Disk, 0x81, {}, 0};
    ThreadForSearchVolume search;
    std::size_t total = 0;
    for (const SearchSource& s : {disk0, disk1, imageSource(mbr), imageSource(gpt)}) {
        search.RunSearch(s, false);
        EXPECT_EQ(search.LastReport().volumesFound, 4u) << s.imagePath.toStdString() << int(s.drive);
        total += 4;
        EXPECT_EQ(Finds().size(), total);
    }
    const auto finds = Finds();
    EXPECT_EQ(finds[4].disk, 0x81);
    EXPECT_EQ(finds[4].kind, NodeLostQuick);
}

// A source of no sectors sends the Init and Finish signals of its mode, and nothing else.
TEST_F(LostVolumeSearch, EmptySourceSendsInitAndFinishOnly)
{
    const QString empty = testmedia::writeTempFile("empty.img", {});
    for (const bool deep : {false, true}) {
        ThreadForSearchVolume search;
        Recorder rec(search);
        int other = 0;
        QObject::connect(&search, &ThreadForSearchVolume::ProcessInfo, &search, [&] { ++other; }, Qt::DirectConnection);
        QObject::connect(&search, &ThreadForSearchVolume::SetMaxProgressValue, &search, [&] { ++other; },
                         Qt::DirectConnection);
        ASSERT_TRUE(search.StartSearch(imageSource(empty), deep));
        ASSERT_TRUE(search.wait(10000));
        const std::vector<std::string> want = deep ? std::vector<std::string>{"init-deep", "finish-deep"}
                                                   : std::vector<std::string>{"init-quick", "finish-quick"};
        EXPECT_EQ(rec.Events(), want);
        EXPECT_EQ(other, 0);
        EXPECT_FALSE(App().WorkerBusy());
    }
}

// Stopping a run (by Stop, by AbortFlag) ends it with its Finish signal;
// a start while it runs is refused at once; destroying the object while it
// runs stops it and waits.
TEST_F(LostVolumeSearch, StopRefuseAndDestroyWhileRunning)
{
    std::atomic<int> reads{0};
    SetRaidRangeReader([&](std::uint64_t, void* buffer, std::uint32_t bytes) {
        std::memset(buffer, 0, bytes);
        ++reads;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return 1;
    });
    App().RaidMode = 1;
    // 512 GiB of zeros read through the RAID road: far more than the test waits for.
    const SearchSource raid{SearchSource::Kind::Raid, 0x80, {}, std::uint64_t(1) << 30};
    const auto waitForReads = [&] {
        for (int i = 0; i < 5000 && reads < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    for (const int way : {0, 1}) {
        for (const bool deep : {false, true}) {
            SCOPED_TRACE(way * 2 + deep);
            reads = 0;
            ThreadForSearchVolume search;
            Recorder rec(search);
            ASSERT_TRUE(search.StartSearch(raid, deep));
            waitForReads();
            QElapsedTimer clock;
            clock.start();
            EXPECT_FALSE(search.StartSearch(raid, deep));
            EXPECT_LT(clock.elapsed(), 1000);
            if (way == 0) search.Stop();
            else App().SetStopRequested();
            ASSERT_TRUE(search.wait(30000));
            EXPECT_TRUE(search.LastReport().stopped);
            const auto events = rec.Events();
            ASSERT_EQ(events.size(), 2u);
            EXPECT_EQ(events.back(), deep ? "finish-deep" : "finish-quick");
            EXPECT_FALSE(App().AbortFlag());
            EXPECT_FALSE(App().WorkerBusy());
        }
    }
    {
        reads = 0;
        auto search = std::make_unique<ThreadForSearchVolume>();
        ASSERT_TRUE(search->StartSearch(raid, true));
        waitForReads();
        search.reset();
        const int after = reads;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(reads, after);
    }
    EXPECT_TRUE(Finds().empty());
}

// A FAT boot sector whose FAT is in place is reported only when its own
// total is above 4096 sectors; its size is that total.
TEST_F(LostVolumeSearch, FatVolumeSizeIsTheBootSectorsTotal)
{
    for (const std::uint32_t total : {4000u, 4097u, 70000u}) {
        SCOPED_TRACE(total);
        lvtest::DriveListTest::reset();
        Disk d(80000);
        const std::uint64_t at = 100;
        std::uint8_t* b = d.sector(at);
        const std::uint8_t head[] = {0xEB, 0x3C, 0x90, 'M', 'S', 'D', 'O', 'S', '5', '.', '0'};
        std::memcpy(b, head, sizeof head);
        d.le16(at, 11, 512);
        b[13] = 4;           // sectors per cluster
        d.le16(at, 14, 4);   // reserved
        b[16] = 2;           // FATs
        d.le16(at, 17, 512); // root entries
        if (total < 65536) d.le16(at, 19, std::uint16_t(total));
        else d.le32(at, 32, total);
        b[21] = 0xF8;
        d.le16(at, 22, 40);  // sectors per FAT
        b[510] = 0x55;
        b[511] = 0xAA;
        d.fatMark(at + 4);
        ThreadForSearchVolume search;
        search.RunSearch(imageSource(d.save("fat16.img")), false);
        const auto finds = Finds();
        if (total <= 4096) {
            EXPECT_TRUE(finds.empty());
            continue;
        }
        ASSERT_EQ(finds.size(), 1u);
        EXPECT_EQ(finds[0].start, at);
        EXPECT_EQ(finds[0].count, total);
        EXPECT_EQ(finds[0].subtype, FsSubFat16);
    }
}

namespace {

// NTFS FILE records as a volume holds them: 1024 bytes, update sequence at
// 0x30, every sector's last two bytes moved into the array.
struct RecordBuilder {
    std::vector<std::uint8_t> r = std::vector<std::uint8_t>(1024, 0);
    std::size_t at = 0x38;

    explicit RecordBuilder(std::uint32_t number)
    {
        std::memcpy(r.data(), "FILE", 4);
        le16(4, 0x30);
        le16(6, 3);
        le16(0x14, 0x38);
        le16(0x16, 1);
        le32(0x1C, 1024);
        le32(0x2C, number);
    }
    void le16(std::size_t o, std::uint16_t v) { for (int i = 0; i < 2; ++i) r[o + i] = std::uint8_t(v >> (8 * i)); }
    void le32(std::size_t o, std::uint32_t v) { for (int i = 0; i < 4; ++i) r[o + i] = std::uint8_t(v >> (8 * i)); }
    void le64(std::size_t o, std::uint64_t v) { for (int i = 0; i < 8; ++i) r[o + i] = std::uint8_t(v >> (8 * i)); }
    std::size_t begin(std::uint32_t type, std::uint32_t length, bool nonResident)
    {
        const std::size_t a = at;
        le32(a, type);
        le32(a + 4, length);
        r[a + 8] = nonResident;
        at += length;
        return a;
    }
    void name(const std::u16string& n)
    {
        const std::size_t a = begin(0x30, 0x18 + 0x42 + 2 * std::uint32_t(n.size()) + 6, false);
        le32(a + 0x10, 0x42 + 2 * std::uint32_t(n.size()));
        le16(a + 0x14, 0x18);
        r[a + 0x18 + 0x40] = std::uint8_t(n.size());
        r[a + 0x18 + 0x41] = 3;
        for (std::size_t i = 0; i < n.size(); ++i) le16(a + 0x18 + 0x42 + 2 * i, n[i]);
    }
    // Unnamed $DATA with one run of `clusters` at lcn (as the list's first run).
    void data(std::uint64_t lowVcn, std::uint64_t clusters, std::uint32_t lcn, std::uint64_t allocated)
    {
        const std::size_t a = begin(0x80, 0x48, true);
        le64(a + 0x10, lowVcn);
        le64(a + 0x18, lowVcn + clusters - 1);
        le16(a + 0x20, 0x40);
        le64(a + 0x28, allocated);
        le64(a + 0x30, allocated);
        le64(a + 0x38, allocated);
        r[a + 0x40] = 0x42;  // 2 bytes of length, 4 of cluster
        le16(a + 0x41, std::uint16_t(clusters));
        le32(a + 0x43, lcn);
    }
    void residentData()
    {
        const std::size_t a = begin(0x80, 0x20, false);
        le32(a + 0x10, 4);
        le16(a + 0x14, 0x18);
    }
    // $ATTRIBUTE_LIST naming $DATA in record 0 (VCN 0) and in `extension` (from VCN extensionVcn).
    void attributeList(std::uint32_t extension, std::uint64_t extensionVcn)
    {
        const std::size_t a = begin(0x20, 0x18 + 64, false);
        le32(a + 0x10, 64);
        le16(a + 0x14, 0x18);
        for (int e = 0; e < 2; ++e) {
            const std::size_t o = a + 0x18 + 32 * std::size_t(e);
            le32(o, 0x80);
            le16(o + 4, 32);
            r[o + 7] = 0x1A;
            le64(o + 8, e ? extensionVcn : 0);
            le64(o + 0x10, e ? extension : 0);
        }
    }
    std::vector<std::uint8_t> finish()
    {
        le32(at, 0xFFFFFFFF);
        le32(0x18, std::uint32_t(at + 8));
        le16(0x30, 1);  // update sequence number
        for (int k = 0; k < 2; ++k) {
            r[0x32 + 2 * k] = r[512 * (k + 1) - 2];
            r[0x33 + 2 * k] = r[512 * (k + 1) - 1];
            r[512 * (k + 1) - 2] = 1;
            r[512 * (k + 1) - 1] = 0;
        }
        return r;
    }
};

}  // namespace

// NTFS volumes with neither boot sector, rebuilt from their $MFT: through
// an attribute list whose extension record continues the runs; not from a
// resident $DATA; not when the volume would begin before sector 63.
TEST_F(LostVolumeSearch, NtfsFromMftRecordsWithAndWithoutAttributeList)
{
    struct Case {
        const char* what;
        std::uint64_t start;
        bool attributeList;
        bool resident;
        bool found;
    } const cases[] = {
        {"attribute list", 4096, true, false, true},
        {"one run", 4096, false, false, true},
        {"resident $DATA", 4096, false, true, false},
        {"closer to the start than 63 sectors", 40, false, false, false},
    };
    const std::uint32_t spc = 8, mftLcn = 3, extLcn = 200;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        lvtest::DriveListTest::reset();
        Disk d(c.start + 8192);
        const std::uint64_t mft = c.start + std::uint64_t(mftLcn) * spc;
        RecordBuilder r0(0);
        r0.name(u"$MFT");
        if (c.attributeList) r0.attributeList(5, 20);
        if (c.resident) r0.residentData();
        else if (c.attributeList) r0.data(0, 20, mftLcn, 30 * 4096);
        else r0.data(0, 20, mftLcn, 20 * 4096);
        d.put(mft, 0, r0.finish().data(), 1024);
        for (std::uint32_t n = 1; n < 16; ++n) {
            RecordBuilder rn(n);
            if (n == 5 && c.attributeList) rn.data(20, 10, extLcn, 0);
            rn.name(u"other");
            d.put(mft + 2 * n, 0, rn.finish().data(), 1024);
        }
        ThreadForSearchVolume search;
        search.RunSearch(imageSource(d.save("ntfs-mft.img")), true);
        const auto finds = Finds();
        if (!c.found) {
            EXPECT_TRUE(finds.empty());
            continue;
        }
        ASSERT_EQ(finds.size(), 1u);
        EXPECT_EQ(finds[0].start, c.start);
        EXPECT_EQ(finds[0].kind, NodeImageLostDeep);
        EXPECT_EQ(finds[0].name, QStringLiteral("Adv Vol 1"));
        QMutexLocker lock(&DriveListLock());
        const DriveRecord& rec = *App().DriveList->NodeRecord;
        EXPECT_EQ(rec.NtfsClusterSectors, spc);
        EXPECT_EQ(rec.MftSector, std::uint64_t(mftLcn) * spc);
        // Without $Bitmap the volume runs to the end of the source.
        EXPECT_EQ(rec.StartSector + rec.SectorCount, c.start + 8192);
    }
}

// Folders alone: four of one FAT32 volume whose FATs are found backwards
// make a volume; three make none; folders that would put the volume before
// the start of the source make none.
TEST_F(LostVolumeSearch, FatFromFolders)
{
    struct Case {
        const char* what;
        int folders;
        std::uint64_t dataStart;
        bool found;
    } const cases[] = {
        {"four folders", 4, 2000, true},
        {"three folders", 3, 2000, false},
        {"data start too near the start", 4, 20, false},
    };
    const std::uint32_t fatSize = 300, reserved = 32;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        lvtest::DriveListTest::reset();
        Disk d(6000);
        for (int k = 0; k < c.folders; ++k) d.folder(c.dataStart + 8 * (3 + 5 * k), 3 + 5 * k);
        if (c.dataStart > 2 * fatSize) {
            d.fatMark(c.dataStart - 2 * fatSize);
            d.fatMark(c.dataStart - fatSize);
        } else {
            d.fatMark(c.dataStart / 2);
        }
        ThreadForSearchVolume search;
        search.RunSearch(imageSource(d.save("fat-folders.img")), true);
        const auto finds = Finds();
        if (!c.found) {
            EXPECT_TRUE(finds.empty());
            continue;
        }
        ASSERT_EQ(finds.size(), 1u);
        EXPECT_EQ(finds[0].start, c.dataStart - 2 * fatSize - reserved);
        EXPECT_EQ(finds[0].subtype, FsSubFat32);
        QMutexLocker lock(&DriveListLock());
        const DriveRecord& rec = *App().DriveList->NodeRecord;
        EXPECT_EQ(rec.FatSize, fatSize);
        EXPECT_EQ(rec.FatStart, reserved);
        EXPECT_EQ(rec.ClusterSectors, 8);
        EXPECT_EQ(rec.FolderClusters, (std::vector<std::uint32_t>{3, 8, 13, 18}));
    }
}
