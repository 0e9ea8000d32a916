#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <atomic>
#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lostpartition/ThreadForSearchVolume.h"
#include "scanners/fat/CDosPartition.h"
#include "tests/lostpartition/LostVolumeTestSupport.h"
#include "tests/scanners/ntfs/NtfsTestSupport.h"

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
// total is above 4096 sectors; its size is that total. (Its 995 or 2221
// data clusters make it FAT12, whatever its 40-sector FAT.)
TEST_F(LostVolumeSearch, FatVolumeSizeIsTheBootSectorsTotal)
{
    for (const std::uint32_t total : {4000u, 4097u, 9000u}) {
        SCOPED_TRACE(total);
        lvtest::DriveListTest::reset();
        Disk d(10000);
        const std::uint64_t at = 100;
        std::uint8_t* b = d.sector(at);
        const std::uint8_t head[] = {0xEB, 0x3C, 0x90, 'M', 'S', 'D', 'O', 'S', '5', '.', '0'};
        std::memcpy(b, head, sizeof head);
        d.le16(at, 11, 512);
        b[13] = 4;           // sectors per cluster
        d.le16(at, 14, 4);   // reserved
        b[16] = 2;           // FATs
        d.le16(at, 17, 512); // root entries
        d.le16(at, 19, std::uint16_t(total));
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
        EXPECT_EQ(finds[0].subtype, FsSubFat12);
    }
}

namespace {

// A disk of any size that holds only the sectors written to it (zeros
// elsewhere), read through the RAID road so that every read the search
// makes is counted.
class CountedDisk {
public:
    explicit CountedDisk(std::uint64_t sectors) : total_(sectors) {}
    ~CountedDisk() { SetRaidRangeReader({}); }

    std::uint8_t* sector(std::uint64_t n) { return sectors_[n].data(); }
    void le16(std::uint64_t n, std::size_t off, std::uint16_t v) { put(n, off, v, 2); }
    void le32(std::uint64_t n, std::size_t off, std::uint32_t v) { put(n, off, v, 4); }
    void le64(std::uint64_t n, std::size_t off, std::uint64_t v) { put(n, off, v, 8); }
    void fatMark(std::uint64_t n) { std::memcpy(sector(n), "\xF8\xFF\xFF", 3); }
    void zero(std::uint64_t n) { sectors_.erase(n); }

    // A FAT32 volume of `count` sectors at first: its boot sector (and its
    // backup 6 sectors in) and the first sector of its FAT.
    void fat32(std::uint64_t first, std::uint32_t count)
    {
        for (const std::uint64_t at : {first, first + 6}) {
            std::uint8_t* b = sector(at);
            std::memcpy(b, "\xEB\x58\x90MSWIN4.1", 11);
            le16(at, 11, 512);
            b[13] = 1;          // sectors per cluster
            le16(at, 14, 32);   // reserved
            b[16] = 2;          // FATs
            b[21] = 0xF8;
            le32(at, 32, count);
            le32(at, 36, (count + 2) / 128 + 1);  // sectors per FAT
            le32(at, 44, 2);    // root cluster
            le16(at, 48, 1);
            le16(at, 50, 6);    // the backup's sector
            b[510] = 0x55;
            b[511] = 0xAA;
        }
        fatMark(first + 32);
    }
    // An exFAT volume of `count` sectors at first: its boot sector, the
    // first sector of its backup boot region (12 in) and of its FAT.
    void exfat(std::uint64_t first, std::uint64_t count)
    {
        const std::uint32_t fatOffset = 2048;
        const std::uint32_t fatLength = std::uint32_t((count / 8 + 2) / 128 + 1);
        const std::uint32_t heap = (fatOffset + fatLength + 2047) / 2048 * 2048;
        const std::uint32_t clusters = std::uint32_t((count - heap) / 8);
        for (const std::uint64_t at : {first, first + 12}) {
            std::uint8_t* b = sector(at);
            std::memcpy(b, "\xEB\x76\x90" "EXFAT   ", 11);
            le64(at, 72, count);
            le32(at, 80, fatOffset);
            le32(at, 84, fatLength);
            le32(at, 88, heap);
            le32(at, 92, clusters);
            le32(at, 96, 4);  // root cluster
            b[108] = 9;       // 512-byte sectors
            b[109] = 3;       // 8 sectors a cluster
            b[110] = 1;       // one FAT
            b[510] = 0x55;
            b[511] = 0xAA;
        }
        fatMark(first + fatOffset);
    }
    // An MBR naming the partitions (first sector, sector count, type).
    void mbr(std::initializer_list<std::array<std::uint32_t, 3>> parts)
    {
        int i = 0;
        for (const auto& p : parts) {
            const std::size_t e = 446 + 16 * std::size_t(i++);
            sector(0)[e + 4] = std::uint8_t(p[2]);
            le32(0, e + 8, p[0]);
            le32(0, e + 12, p[1]);
        }
        sector(0)[510] = 0x55;
        sector(0)[511] = 0xAA;
    }

    // Reads go to this disk from here on.
    SearchSource source()
    {
        SetRaidRangeReader([this](std::uint64_t first, void* buffer, std::uint32_t bytes) {
            ++reads;
            bytesRead += bytes;
            auto* out = static_cast<std::uint8_t*>(buffer);
            std::memset(out, 0, bytes);
            const std::uint64_t n = bytes / 512;
            for (auto it = sectors_.lower_bound(first); it != sectors_.end() && it->first < first + n; ++it)
                std::memcpy(out + (it->first - first) * 512, it->second.data(), 512);
            return 1;
        });
        App().RaidMode = 1;
        return SearchSource{SearchSource::Kind::Raid, 0x80, {}, total_};
    }

    std::uint64_t reads = 0;
    std::uint64_t bytesRead = 0;

private:
    void put(std::uint64_t n, std::size_t off, std::uint64_t v, int bytes)
    {
        for (int i = 0; i < bytes; ++i) sector(n)[off + std::size_t(i)] = std::uint8_t(v >> (8 * i));
    }
    std::uint64_t total_;
    std::map<std::uint64_t, std::array<std::uint8_t, 512>> sectors_;
};

constexpr std::uint64_t kMiB = 2048;  // sectors

std::vector<std::pair<std::uint64_t, std::uint8_t>> startsAndTypes()
{
    std::vector<std::pair<std::uint64_t, std::uint8_t>> out;
    for (const auto& f : Finds()) out.emplace_back(f.start, f.subtype);
    return out;
}

bool listed(std::uint64_t start, std::uint8_t subtype)
{
    for (const auto& [s, t] : startsAndTypes())
        if (s == start && t == subtype) return true;
    return false;
}

}  // namespace

// A volume found by its own boot sector may claim any size: a volume image
// kept as a file (the first 16 MiB of a 1 GiB one), the remnant of an
// earlier layout. Its jump passes neither the end of a volume found by its
// backup that holds it, nor a partition the source's own table names, nor
// one the table in such a volume's first sector names.
TEST_F(LostVolumeSearch, QuickJumpsStopAtHoldingVolumesAndNamedPartitions)
{
    struct Case {
        const char* what;
        bool exfatP1;       // p1 exFAT (found by its backup boot region), else FAT32
        bool table;         // the disk's MBR names p1 and p2
        bool tableInP1;     // (without the disk's) an MBR in p1's first sector names p2
        std::uint64_t bigAt;  // where a 1 GiB FAT32 boot sector and its FAT lie (an image's head, a remnant)
    } const cases[] = {
        {"an image's head in a FAT32 found by its backup, p2 named", false, true, false, 10148},
        {"an image's head in an exFAT found by its backup, p2 named", true, true, false, 10148},
        {"an image's head in a FAT32 found by its backup, no table", false, false, false, 10148},
        {"an image's head in an exFAT found by its backup, no table", true, false, false, 10148},
        {"an image's head near the end of a FAT32 found by its backup", false, false, false, 522240},
        {"a remnant in p1's first 8 MiB, p1 found by its backup, p2 named", false, true, false, 8192},
        {"a remnant in front of p1 (its boot sector whole), both named", false, true, false, 63},
        {"an image's head in a FAT32 whose first sector holds a table naming p2", false, false, true, 10148},
    };
    const std::uint64_t p1 = 2048, n = 256 * kMiB, p2 = p1 + n;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        lvtest::DriveListTest::reset();
        CountedDisk d(1024 * kMiB);
        if (c.exfatP1) d.exfat(p1, n);
        else d.fat32(p1, std::uint32_t(n));
        d.zero(p1);
        if (c.bigAt == 63) d.fat32(p1, std::uint32_t(n));  // p1 whole
        if (c.table)
            d.mbr({{{std::uint32_t(p1), std::uint32_t(n), 0x0C}}, {{std::uint32_t(p2), std::uint32_t(n), 0x0C}}});
        if (c.tableInP1) {
            // An MBR made over the old volume (its sector 0 overwritten), naming p2 relative to it.
            std::uint8_t* m = d.sector(p1);
            m[446 + 4] = 0x0C;
            d.le32(p1, 446 + 8, std::uint32_t(n));
            d.le32(p1, 446 + 12, std::uint32_t(n));
            m[510] = 0x55;
            m[511] = 0xAA;
        }
        d.fat32(c.bigAt, std::uint32_t(1024 * kMiB));
        d.fat32(p2, std::uint32_t(n));
        ThreadForSearchVolume search;
        search.RunSearch(d.source(), false);
        EXPECT_TRUE(listed(p1, c.exfatP1 ? FsSubExFat : FsSubFat32));
        EXPECT_TRUE(listed(p2, FsSubFat32));
        for (const auto& [s, t] : startsAndTypes())
            EXPECT_TRUE(s == p1 || s == p2 || s == c.bigAt) << s << " " << int(t);
    }
}

// A volume found by its backup alone is not read through: the pass reads
// its first 8 MiB (where a partition made over it would begin) and 16
// sectors at each MiB of it, then goes on at its end, or at a partition a
// table names, as it does after a volume found by its boot sector. Four
// FAT32 partitions without their boot sectors, with the disk's table and
// without; a 64 GiB card whose exFAT volume at 16 MiB lost its boot
// sector; a card whose old FAT32 volume has a new partition at 4 MiB over
// it (its table lost too), and a second one right behind that; one at
// 16 MiB and one at 24 MiB, with and without its boot sector.
TEST_F(LostVolumeSearch, QuickPassesTheInsideOfVolumesFoundByTheirBackup)
{
    // 16 sectors at each MiB of the volumes found by their backups, and the
    // single sectors the tests read.
    const auto probesAndTests = [](std::uint64_t heldMiB) { return (heldMiB * 16 + 200) * 512; };
    const std::uint64_t n = 256 * kMiB;
    for (const bool table : {true, false}) {
        SCOPED_TRACE(table ? "four partitions named" : "four partitions, no table");
        lvtest::DriveListTest::reset();
        CountedDisk d(4 * n + 2048);
        if (table)
            d.mbr({{{2048, std::uint32_t(n), 0x0C}}, {{std::uint32_t(2048 + n), std::uint32_t(n), 0x0C}},
                   {{std::uint32_t(2048 + 2 * n), std::uint32_t(n), 0x0C}},
                   {{std::uint32_t(2048 + 3 * n), std::uint32_t(n), 0x0C}}});
        for (int i = 0; i < 4; ++i) {
            d.fat32(2048 + i * n, std::uint32_t(n));
            d.zero(2048 + i * n);
        }
        ThreadForSearchVolume search;
        search.RunSearch(d.source(), false);
        for (int i = 0; i < 4; ++i) EXPECT_TRUE(listed(2048 + i * n, FsSubFat32)) << i;
        EXPECT_EQ(Finds().size(), 4u);
        // One 8 MiB chunk a volume, 1 MiB of the first one's look past the
        // first chunk, the probes and the single sectors the tests read.
        EXPECT_LE(d.bytesRead, (4 * 8 + 1) * 1024 * 1024 + probesAndTests(4 * 256));
    }
    {
        SCOPED_TRACE("64 GiB card, exFAT at 16 MiB");
        lvtest::DriveListTest::reset();
        const std::uint64_t card = 64ull * 1024 * kMiB, at = 16 * kMiB;
        CountedDisk d(card);
        d.mbr({{{std::uint32_t(at), std::uint32_t(card - at), 0x07}}});
        d.exfat(at, card - at);
        d.zero(at);
        ThreadForSearchVolume search;
        search.RunSearch(d.source(), false);
        EXPECT_TRUE(listed(at, FsSubExFat));
        EXPECT_EQ(Finds().size(), 1u);
        EXPECT_LE(d.bytesRead, 3 * 8 * 1024 * 1024 + probesAndTests(64 * 1024));
    }
    {
        SCOPED_TRACE("old FAT32 card, new partitions at 4 MiB and behind it, no table");
        lvtest::DriveListTest::reset();
        const std::uint64_t card = 1024 * kMiB, a = 8192, an = 64 * kMiB, b = a + an;
        CountedDisk d(card);
        d.fat32(0, std::uint32_t(card));
        d.zero(0);
        d.fat32(a, std::uint32_t(an));
        d.fat32(b, std::uint32_t(an));
        ThreadForSearchVolume search;
        search.RunSearch(d.source(), false);
        EXPECT_TRUE(listed(0, FsSubFat32));
        EXPECT_TRUE(listed(a, FsSubFat32));
        EXPECT_TRUE(listed(b, FsSubFat32));
        EXPECT_EQ(Finds().size(), 3u);
        EXPECT_LE(d.bytesRead, 3 * 8 * 1024 * 1024 + probesAndTests(1024));
    }
    // At 16 MiB (a power of two) and at 24 MiB (a whole MiB of the first 64).
    for (const auto& [bootless, a] : {std::pair{false, 16 * kMiB}, std::pair{true, 16 * kMiB},
                                      std::pair{false, 24 * kMiB}, std::pair{true, 24 * kMiB}}) {
        SCOPED_TRACE(testing::Message() << "old FAT32 card, a new partition at sector " << a
                                        << (bootless ? " without its boot sector" : "") << ", no table");
        lvtest::DriveListTest::reset();
        const std::uint64_t card = 4096 * kMiB;
        CountedDisk d(card);
        d.fat32(0, std::uint32_t(card));
        d.zero(0);
        d.fat32(a, std::uint32_t(card - a));
        if (bootless) d.zero(a);
        ThreadForSearchVolume search;
        search.RunSearch(d.source(), false);
        EXPECT_TRUE(listed(0, FsSubFat32));
        EXPECT_TRUE(listed(a, FsSubFat32));
        EXPECT_EQ(Finds().size(), 2u);
        // The first chunk, the new volume's first 8 MiB when it is found by
        // its backup, 16 sectors at each MiB.
        EXPECT_LE(d.bytesRead, (bootless ? 2 : 1) * 8 * 1024 * 1024 + probesAndTests(4096));
    }
}

// An old card (FAT32 or exFAT over the whole 4 GiB, no table) found by its
// backup, and the layouts made over it later, their table lost: each of
// their volumes is found at whatever MiB it begins, by its boot sector or
// by its backup (6 or 12 sectors in), and after a volume found inside the
// card the search goes on to the next one. The card is read 16 sectors a
// MiB, and 8 MiB from its start and behind each volume found in it.
TEST_F(LostVolumeSearch, QuickFindsLayoutsMadeOverAVolumeFoundByItsBackup)
{
    struct Vol {
        bool exfat;
        std::uint64_t start, count;
        bool bootless;  // its own boot sector zeroed: found by its backup
    };
    const std::uint64_t card = 4096 * kMiB;
    struct Case {
        const char* what;
        bool exfatCard;
        std::vector<Vol> vols;
    } const cases[] = {
        {"FAT32 at 100 MiB", false, {{false, 100 * kMiB, card - 100 * kMiB, false}}},
        {"exFAT at 500 MiB", false, {{true, 500 * kMiB, card - 500 * kMiB, false}}},
        {"FAT32 at 500 MiB, bootless", false, {{false, 500 * kMiB, card - 500 * kMiB, true}}},
        {"exFAT at 100 MiB, bootless", false, {{true, 100 * kMiB, card - 100 * kMiB, true}}},
        {"exFAT card, FAT32 at 100 MiB", true, {{false, 100 * kMiB, card - 100 * kMiB, false}}},
        {"exFAT card, exFAT at 500 MiB, bootless", true, {{true, 500 * kMiB, card - 500 * kMiB, true}}},
        {"FAT32 at 1 MiB, a 16 MiB gap, exFAT", false,
         {{false, kMiB, 100 * kMiB, false}, {true, 117 * kMiB, card - 117 * kMiB, false}}},
        {"FAT32 of 100 MiB in a 200 MiB partition, exFAT", false,
         {{false, kMiB, 100 * kMiB, false}, {true, 201 * kMiB, card - 201 * kMiB, false}}},
        {"two layouts: exFAT at 100 MiB, FAT32 at 500 MiB", false,
         {{true, 100 * kMiB, 300 * kMiB, false}, {false, 500 * kMiB, card - 500 * kMiB, false}}},
        {"three layouts, the middle one bootless", false,
         {{false, 100 * kMiB, 300 * kMiB, false}, {true, 500 * kMiB, 500 * kMiB, true},
          {false, 1000 * kMiB, card - 1000 * kMiB, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        lvtest::DriveListTest::reset();
        CountedDisk d(card);
        if (c.exfatCard) d.exfat(0, card);
        else d.fat32(0, std::uint32_t(card));
        d.zero(0);
        for (const Vol& v : c.vols) {
            if (v.exfat) d.exfat(v.start, v.count);
            else d.fat32(v.start, std::uint32_t(v.count));
            if (v.bootless) d.zero(v.start);
        }
        ThreadForSearchVolume search;
        search.RunSearch(d.source(), false);
        EXPECT_TRUE(listed(0, c.exfatCard ? FsSubExFat : FsSubFat32));
        for (const Vol& v : c.vols) EXPECT_TRUE(listed(v.start, v.exfat ? FsSubExFat : FsSubFat32)) << v.start;
        EXPECT_EQ(Finds().size(), c.vols.size() + 1);
        // 8 MiB at the card's start and behind each volume found (and of
        // a bootless one from its start), 16 sectors at each MiB, and the
        // single sectors the tests read: far from the card's 4 GiB.
        EXPECT_LE(d.bytesRead, (1 + 2 * c.vols.size()) * 8 * 1024 * 1024 + (4096 * 16 + 200) * 512);
    }
}

namespace {

// One run of `clusters` clusters at lcn, as a run list (2 bytes of length, 4 of cluster).
std::vector<std::uint8_t> oneRun(std::uint16_t clusters, std::uint32_t lcn)
{
    return {0x42, std::uint8_t(clusters), std::uint8_t(clusters >> 8), std::uint8_t(lcn), std::uint8_t(lcn >> 8),
            std::uint8_t(lcn >> 16), std::uint8_t(lcn >> 24)};
}

// An $ATTRIBUTE_LIST value naming $DATA in record 0 (from VCN 0) and in record `extension` (from `vcn`).
std::vector<std::uint8_t> dataListValue(std::uint32_t extension, std::uint64_t vcn)
{
    std::vector<std::uint8_t> v(64, 0);
    for (int e = 0; e < 2; ++e) {
        const std::size_t o = 32 * std::size_t(e);
        ntfstest::put32(v, o, ntfs::AttrData);
        ntfstest::put16(v, o + 4, 32);
        v[o + 7] = 0x1A;
        ntfstest::put64(v, o + 8, e ? vcn : 0);
        ntfstest::put64(v, o + 0x10, e ? extension : 0);
    }
    return v;
}

}  // namespace

// NTFS volumes with neither boot sector, rebuilt from their $MFT: through
// an attribute list whose extension record continues the runs; with the
// mirror ($MFTMirr, record 1) where it is; not twice from the mirror's
// copy of the record; not from a resident $DATA; not when the volume would
// begin before sector 63.
TEST_F(LostVolumeSearch, NtfsFromMftRecords)
{
    struct Case {
        const char* what;
        std::uint64_t start;
        bool attributeList;
        bool resident;
        bool mirrorCopy;  // the mirror's four records, then more records
        bool found;
    } const cases[] = {
        {"attribute list", 4096, true, false, false, true},
        {"one run", 4096, false, false, false, true},
        {"a mirror copy with records behind it", 4096, false, false, true, true},
        {"resident $DATA", 4096, false, true, false, false},
        {"closer to the start than 63 sectors", 40, false, false, false, false},
    };
    const std::uint32_t spc = 8, mftLcn = 3, extLcn = 200, mirrLcn = 400;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        lvtest::DriveListTest::reset();
        Disk d(c.start + 8192);
        const std::uint64_t mft = c.start + std::uint64_t(mftLcn) * spc;
        ntfstest::RecordBuilder r0;
        r0.FileName(5, u"$MFT", 3);
        if (c.attributeList) r0.Resident(ntfs::AttrAttributeList, dataListValue(5, 20));
        if (c.resident) r0.Resident(ntfs::AttrData, {1, 2, 3, 4});
        else r0.NonResident(ntfs::AttrData, oneRun(20, mftLcn), (c.attributeList ? 30 : 20) * 4096);
        d.put(mft, 0, r0.OnDisk().data(), 1024);
        if (c.mirrorCopy) d.put(c.start + mirrLcn * spc, 0, r0.OnDisk().data(), 1024);
        for (std::uint32_t n = 1; n < 16; ++n) {
            ntfstest::RecordBuilder rn;
            rn.FileName(5, n == 1 ? u"$MFTMirr" : u"other", 3);
            if (n == 1) rn.NonResident(ntfs::AttrData, oneRun(1, mirrLcn), 4096);
            if (n == 5 && c.attributeList) rn.NonResident(ntfs::AttrData, oneRun(10, extLcn), 0, u"", 0, 0, 20);
            d.put(mft + 2 * n, 0, rn.OnDisk().data(), 1024);
            if (c.mirrorCopy) d.put(c.start + mirrLcn * spc + 2 * n, 0, rn.OnDisk().data(), 1024);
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
        EXPECT_EQ(rec.MftMirrSector, std::uint64_t(mirrLcn) * spc);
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
        for (int k = 0; k < c.folders; ++k) d.folder(c.dataStart + 8 * (1 + 5 * k), 3 + 5 * k);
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

// The road on: a FAT32 volume rebuilt from its folders (on a disk, and in
// an image) is scanned from the folder clusters its record carries, and
// its files read back with their bytes.
TEST_F(LostVolumeSearch, RebuiltFatVolumeIsScannedFromItsFolders)
{
    const QString image = testmedia::path("lostvol-fat32boot.img");
    // The files the image script put in the FAT32 volume: name, text, size.
    struct File {
        const char* path;
        const char* text;
    } const files[] = {{"DOCS/DOCS.bin", "lostvol-f32-DOCS"},       {"PHOTOS/PHOTOS.bin", "lostvol-f32-PHOTOS"},
                       {"MUSIC/MUSIC.bin", "lostvol-f32-MUSIC"},    {"LETTERS/LETTERS.bin", "lostvol-f32-LETTERS"},
                       {"ARCHIVE/ARCHIVE.bin", "lostvol-f32-ARCHIVE"}, {"DOCS/OLD/copy.bin", "lostvol-f32-DOCS"}};
    for (const bool inImage : {false, true}) {
        SCOPED_TRACE(inImage ? "image" : "disk");
        lvtest::DriveListTest::reset();
        SearchSource source = imageSource(image);
        if (!inImage) {
            mapDisks(QStringLiteral("disk0=%1").arg(image));
            source = {SearchSource::Kind::Disk, 0x80, {}, 0};
        }
        ThreadForSearchVolume search;
        search.RunSearch(source, true);
        std::uint16_t id = 0;
        for (const auto& f : Finds())
            if (f.start == 102400) id = f.id;
        ASSERT_NE(id, 0);
        {
            QMutexLocker lock(&DriveListLock());
            for (DriveNode* n = App().DriveList; n; n = n->NextNode)
                if (n->NodeId == id) App().CurrentDrive = n;
        }
        GlobalApp& g = App();
        g.ImageMode = inImage ? 1 : 0;
        g.ImagePath = inImage ? image : QString();
        g.RecoveryCategoryFlags = {1, 0, 0, 0, 0, 0, 0, 0};
        g.ScanLocationKind = 0;
        g.ResultsWindow = g.ResultsWindowInstance = nullptr;
        g.Store().ResetScanSession();
        CDosPartition scanner;
        scanner.SetSwitchPauseIterations(0);
        scanner.ResetScanState();
        scanner.SetupFromSelectedDrive(g.ImageMode);
        g.SetWorkerStarted();
        scanner.QuickScan();
        g.SetWorkerEnded();

        FoundItemStore& store = g.Store();
        for (const File& want : files) {
            SCOPED_TRACE(want.path);
            const QString name = QString::fromLatin1(want.path).section(u'/', -1);
            QByteArray expected;
            while (expected.size() < 9000) expected += QByteArray(want.text) + '\n';
            expected.truncate(9000);
            bool seen = false;
            for (std::size_t i = 1; i < store.FoundItemListSize() && !seen; ++i) {
                const FoundItemRef* ref = store.FoundItemListEntry(i);
                if (ref->NameText() != name) continue;
                QByteArray got;
                scanner.ReadItemData(ref->Record(), [&](const std::uint8_t* data, std::size_t n) {
                    got.append(reinterpret_cast<const char*>(data), qsizetype(n));
                    return true;
                });
                seen = got == expected;
            }
            EXPECT_TRUE(seen);
        }
        g.Store().ClearResults();
        QMutexLocker lock(&DriveListLock());
        g.CurrentDrive = nullptr;
    }
}
