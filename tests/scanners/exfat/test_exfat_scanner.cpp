// The exFAT scanner on small volumes built in memory and on the committed
// images: geometry, chains, the walks, damaged directories, the deep scan's
// temporary files and lost folders, the location scan.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <thread>

#include "devices/BlockSource.h"
#include "devices/GlobalApp.h"
#include "scanners/exfat/CexFAT.h"
#include "tests/scanners/exfat/ExFatTestImage.h"

using namespace exfattest;

namespace {

std::vector<std::uint8_t> Pattern(std::size_t n, std::uint8_t seed)
{
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = std::uint8_t(i * 31 + seed + i / 251);
    return v;
}

// An item's bytes and the result of reading it.
struct ItemRead {
    int result = kItemReadFailed;
    std::vector<std::uint8_t> data;
};
ItemRead ReadWithResult(CexFAT& scanner, const FoundItemRecord& record)
{
    ItemRead out;
    out.result = scanner.ReadItemData(record, [&](const std::uint8_t* p, std::size_t n) {
        out.data.insert(out.data.end(), p, p + n);
        return true;
    });
    return out;
}

std::vector<std::uint8_t> Head(const std::vector<std::uint8_t>& v, std::size_t n)
{
    return std::vector<std::uint8_t>(v.begin(), v.begin() + std::ptrdiff_t(std::min(n, v.size())));
}

}  // namespace

// mkfs.exfat's 8 MiB volume: 8 sectors per cluster (not VolumeLength /
// ClusterCount = 10) and the heap at sector 4096; with -b 4K the heap
// moves and must still be taken from the boot sector.
TEST(ExFatScanner, GeometryOfMkfsImages)
{
    struct Case {
        const char* image;
        std::uint32_t spc;
    };
    for (const Case& c : {Case{"exfat-8m.img", 8}, Case{"exfat-200m.img", 8}, Case{"exfat-1g.img", 256}}) {
        const QString path = testmedia::path(c.image);
        ASSERT_TRUE(QFileInfo::exists(path)) << c.image;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray head = file.read(512);
        ASSERT_EQ(head.size(), 512);
        const std::vector<std::uint8_t> boot(head.begin(), head.end());
        ImageSource src(path);
        CexFAT scanner;
        scanner.SetupFromSelectedDrive(1);
        ASSERT_TRUE(scanner.AcceptBootSector()) << c.image;
        EXPECT_EQ(scanner.SectorsPerCluster, c.spc) << c.image;
        EXPECT_EQ(scanner.HeapStartSector(), ByteReader(boot.data(), 512).le32or(88)) << c.image;
        EXPECT_EQ(scanner.ClusterToSector(2), scanner.HeapStartSector());
    }
}

// Sets that cross a cluster's end, in a chained directory and in a
// contiguous one, and sets beyond byte 65535 of a 128 KiB cluster.
TEST(ExFatScanner, SetsCrossingClusterEndsAndFarIntoLargeClusters)
{
    {
        Volume v(64, 3);  // 4 KiB clusters
        // Folder "Chained" in clusters 10 -> 20 (FAT chain), "Contig" in 30, 31.
        v.put(4, 32, FileSet(u"Chained", true, 10, 8192, false));
        v.put(4, 32 * 4, FileSet(u"Contig", true, 30, 8192, true));
        v.chain({10, 20});
        v.use(30);
        v.use(31);
        // The third set starts 32 bytes before the end of the first cluster.
        v.putChain({10, 20}, 4096 - 32, FileSet(u"crossing-chained.bin", false, 40, 3));
        v.putChain({30, 31}, 4096 - 64, FileSet(u"crossing-contiguous.bin", false, 41, 3));
        v.use(40);
        v.use(41);
        const QString path = v.Write("crossing.img");
        ImageSource src(path);
        CexFAT scanner;
        const auto items = Scan(scanner, false);
        EXPECT_TRUE(FindPath(items, "Chained/crossing-chained.bin"));
        EXPECT_TRUE(FindPath(items, "Contig/crossing-contiguous.bin"));
    }
    {
        Volume v(16, 8);  // 128 KiB clusters
        std::vector<Entry> sets;
        v.put(4, 70000 / 32 * 32, FileSet(u"far.txt", false, 6, 5));
        v.use(6);
        const QString path = v.Write("far.img");
        ImageSource src(path);
        CexFAT scanner;
        const auto items = Scan(scanner, false);
        EXPECT_TRUE(FindPath(items, "far.txt"));
    }
}

// Directories that lead back to themselves, FAT chains that loop, a
// secondary count of 0 and an entry set in the last entry of a cluster: the
// scans end, and every folder is walked once.
TEST(ExFatScanner, DamagedDirectoriesEndCleanly)
{
    Volume v(64, 3);
    v.put(4, 32, FileSet(u"Loop", true, 10, 4096, false));
    v.chain({10});
    // Inside Loop: a folder whose first cluster is Loop's own, and one that
    // points at the root.
    v.put(10, 0, FileSet(u"Again", true, 10, 4096, false));
    v.put(10, 32 * 4, FileSet(u"Up", true, 4, 4096, false));
    // A FAT chain that loops: 12 -> 13 -> 12.
    v.put(4, 32 * 4, FileSet(u"Cycle", true, 12, 8192, false));
    v.setFat(12, 13);
    v.setFat(13, 12);
    v.use(12);
    v.use(13);
    v.put(12, 0, FileSet(u"in-cycle.txt", false, 20, 1));
    v.use(20);
    // Secondary count 0 and a file entry alone at the root directory's end.
    v.put(4, 32 * 8, FileSet(u"count-zero.txt", false, 21, 1, true, false, 0));
    v.use(21);
    std::vector<Entry> lone(1);
    lone[0].fill(0);
    lone[0][0] = 0x85;
    lone[0][1] = 5;
    v.put(4, 4096 - 32, lone);
    const QString path = v.Write("loops.img");
    ImageSource src(path);
    CexFAT scanner;
    for (bool deep : {false, true}) {
        const auto items = Scan(scanner, deep);
        EXPECT_EQ(CountPath(items, "Loop"), 1) << deep;
        EXPECT_EQ(CountPath(items, "Cycle/in-cycle.txt"), 1) << deep;
        EXPECT_EQ(CountPath(items, "count-zero.txt"), 1) << deep;
        EXPECT_LE(items.size(), 12u) << deep;
    }
    // The looping chain gives each cluster once.
    EXPECT_EQ(scanner.ClusterChain(12), (std::vector<std::uint32_t>{12, 13}));
}

// 32 MiB clusters: the quick scan and a deep scan that reads one cluster
// per chunk end, and the file's bytes come back.
TEST(ExFatScanner, ThirtyTwoMebibyteClusters)
{
    Volume v(3, 16);
    v.put(4, 32, FileSet(u"big-cluster.bin", false, 3, 5000));
    const std::vector<std::uint8_t> data = Pattern(5000, 3);
    std::memcpy(&v.Bytes()[v.ClusterOffset(3)], data.data(), data.size());
    const QString path = v.Write("huge-clusters.img");
    ImageSource src(path);
    CexFAT scanner;
    auto items = Scan(scanner, false);
    const ScannedItem* f = FindPath(items, "big-cluster.bin");
    ASSERT_TRUE(f);
    EXPECT_EQ(ReadItem(scanner, f->record), data);
    items = Scan(scanner, true);
    EXPECT_TRUE(FindPath(items, "big-cluster.bin"));
}

// Fragmented and contiguous files read back exactly; a deleted file comes
// back from its contiguous clusters.
TEST(ExFatScanner, FileDataFollowsChainsAndRuns)
{
    Volume v(64, 3);
    const std::vector<std::uint8_t> frag = Pattern(9000, 1), contig = Pattern(5000, 2), gone = Pattern(4100, 7);
    v.put(4, 32, FileSet(u"frag.bin", false, 10, frag.size(), false));
    v.chain({10, 15, 12});
    const std::uint32_t cb = v.ClusterBytes();
    std::memcpy(&v.Bytes()[v.ClusterOffset(10)], frag.data(), cb);
    std::memcpy(&v.Bytes()[v.ClusterOffset(15)], frag.data() + cb, cb);
    std::memcpy(&v.Bytes()[v.ClusterOffset(12)], frag.data() + 2 * cb, frag.size() - 2 * cb);
    v.put(4, 32 * 4, FileSet(u"contig.bin", false, 20, contig.size(), true));
    v.use(20);
    v.use(21);
    std::memcpy(&v.Bytes()[v.ClusterOffset(20)], contig.data(), contig.size());
    v.put(4, 32 * 7, FileSet(u"gone.bin", false, 30, gone.size(), true, true));
    std::memcpy(&v.Bytes()[v.ClusterOffset(30)], gone.data(), gone.size());
    const QString path = v.Write("data.img");
    ImageSource src(path);
    CexFAT scanner;
    const auto items = Scan(scanner, false);
    const ScannedItem* a = FindPath(items, "frag.bin");
    const ScannedItem* b = FindPath(items, "contig.bin");
    const ScannedItem* c = FindPath(items, "gone.bin");
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(ReadItem(scanner, a->record), frag);
    EXPECT_EQ(ReadItem(scanner, b->record), contig);
    EXPECT_EQ(ReadItem(scanner, c->record), gone);
    EXPECT_TRUE(c->record.Flags & kFlagDeleted);
    // The FAT copy is read with positioned reads: chains read from several
    // threads at once agree.
    std::vector<std::vector<std::uint32_t>> results(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < 200; ++k) results[t] = scanner.ClusterChain(10);
        });
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r, (std::vector<std::uint32_t>{10, 15, 12}));
}

// The deep scan keeps its FAT copy and cluster map in a folder of its own,
// writes lost folders into the map and removes the folder with its lists;
// the last cluster of the heap is scanned too.
TEST(ExFatScanner, DeepScanTemporaryFilesLostFoldersAndLastCluster)
{
    Volume v(64, 3);
    // A deleted folder's cluster (free in the bitmap) at the heap's last cluster.
    v.put(65, 0, FileSet(u"in-lost-folder.txt", false, 50, 3));
    const QString path = v.Write("lost.img");
    ImageSource src(path);
    QTemporaryDir tempRoot;
    const QString previousTemp = App().TempFolderPath;
    App().TempFolderPath = tempRoot.path();
    CexFAT scanner;
    const auto items = Scan(scanner, true);
    App().TempFolderPath = previousTemp;
    EXPECT_TRUE(FindPath(items, "Lost Folder(s)"));
    const ScannedItem* lost = FindPath(items, "Folder 65/in-lost-folder.txt");
    ASSERT_TRUE(lost) << "the last cluster was not scanned";
    // The tables are scratch files without a name: the scan holds them,
    // the temporary folder shows nothing of them.
    EXPECT_TRUE(scanner.HasFatCopyFile());
    EXPECT_TRUE(scanner.HasClusterMapFile());
    EXPECT_TRUE(QDir(tempRoot.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    std::uint8_t mark = 0;
    scanner.ReadClusterMap(65, 1, &mark);
    EXPECT_EQ(mark, 1) << "the reported lost folder is marked used";
    scanner.FreeScanLists();
    EXPECT_FALSE(scanner.HasFatCopyFile());
    EXPECT_FALSE(scanner.HasClusterMapFile());
}

// The deep scan lists a folder under the entry set that names it: the root
// is walked first even when an entry of it is not one the directory test
// knows, and a lost folder's subfolder on a lower cluster is listed inside
// it rather than as a lost folder of its own.
TEST(ExFatScanner, DeepScanListsFoldersUnderTheSetsThatNameThem)
{
    Volume v(64, 3);
    std::vector<Entry> damaged(1);
    damaged[0].fill(0);
    damaged[0][0] = 0x99;
    v.put(4, 32, damaged);
    v.put(4, 64, FileSet(u"Top", true, 40, 4096));
    v.use(40);
    v.put(40, 0, FileSet(u"Child", true, 12, 4096));
    v.use(12);
    const std::vector<std::uint8_t> deep = Pattern(700, 3);
    v.put(12, 0, FileSet(u"deep.bin", false, 13, deep.size()));
    v.use(13);
    std::memcpy(&v.Bytes()[v.ClusterOffset(13)], deep.data(), deep.size());
    // A lost folder (no set names cluster 50) whose subfolder lies below it.
    v.put(50, 0, FileSet(u"Inner", true, 20, 4096, true, true));
    v.put(20, 0, FileSet(u"leaf.txt", false, 21, 5, true, true));
    const QString path = v.Write("naming.img");
    ImageSource src(path);
    CexFAT scanner;
    const auto items = Scan(scanner, true);
    const ScannedItem* file = FindPath(items, "Top/Child/deep.bin");
    ASSERT_TRUE(file) << "the root was not walked";
    EXPECT_EQ(ReadItem(scanner, file->record), deep);
    EXPECT_EQ(CountPath(items, "Folder 50/Inner/leaf.txt"), 1);
    for (const char* lost : {"Folder 4", "Folder 12", "Folder 20", "Folder 40", "Top/Child/Child"})
        EXPECT_EQ(CountPath(items, lost), 0) << lost;
}

// Directory entries in the clusters of a live file (a volume image kept as
// a file: its folders are its own bytes, their clusters numbered in the
// image) are that file's content: the file is listed and read whole, and
// the entries are no lost folders of the volume, whether the file's
// clusters are contiguous or follow its FAT chain, also for a live file
// of a lost folder. Entries in free clusters (a deleted file's, or beyond
// what the bitmap gives a live file) and in a lost folder the bitmap marks
// in use are lost folders as before.
TEST(ExFatScanner, DeepScanLeavesDirectoriesInsideALiveFileToIt)
{
    Volume v(128, 3);
    // The entries an image's folder holds, written into a cluster.
    const auto imageFolder = [&](std::uint32_t cluster, const char16_t* name) {
        v.put(cluster, 0, FileSet(name, false, 7, 3000));
        v.put(cluster, 96, FileSet(u"Sub", true, 9, 4096));
    };
    // A contiguous live file of clusters 20-35 and a chained one of 40, 41,
    // 60 and 61, each with a folder of its own in its clusters; a lost
    // folder in use at 90 holds a live file of clusters 100-103 (one more
    // folder at 101).
    std::vector<std::uint8_t> image(16 * 4096);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = std::uint8_t(i * 7 + i / 509);
    std::memcpy(&v.Bytes()[v.ClusterOffset(20)], image.data(), image.size());
    imageFolder(22, u"in-contiguous.bin");
    v.put(4, 32, FileSet(u"volume.img", false, 20, 16 * 4096));
    for (std::uint32_t c = 20; c < 36; ++c) v.use(c);
    v.chain({40, 41, 60, 61});
    imageFolder(60, u"in-chained.bin");
    v.put(4, 128, FileSet(u"chained.img", false, 40, 4 * 4096, false));
    v.put(90, 0, FileSet(u"kept.img", false, 100, 4 * 4096));
    v.use(90);
    for (std::uint32_t c = 100; c < 104; ++c) v.use(c);
    imageFolder(101, u"in-lost-folders-file.bin");
    // Free clusters: a deleted file's (70-73) with a folder at 71, and one
    // at 80.
    v.put(4, 224, FileSet(u"old.img", false, 70, 4 * 4096, true, true));
    imageFolder(71, u"in-deleted.bin");
    imageFolder(80, u"in-free.bin");
    // A live file whose entry claims clusters 108-115, which the bitmap
    // leaves free (a damaged length): the folder at 110 stays lost.
    v.put(4, 320, FileSet(u"claims.bin", false, 108, 8 * 4096));
    v.use(108);
    imageFolder(110, u"in-claimed.bin");
    const QString path = v.Write("inside-file.img");
    ImageSource src(path);
    CexFAT scanner;
    const auto items = Scan(scanner, true);
    const struct {
        const char* path;
        int listed;
    } expected[] = {
        {"volume.img", 1},
        {"chained.img", 1},
        {"Folder 90/kept.img", 1},
        {"Folder 22", 0},
        {"Folder 22/in-contiguous.bin", 0},
        {"Folder 60", 0},
        {"Folder 60/in-chained.bin", 0},
        {"Folder 101", 0},
        {"Folder 71/in-deleted.bin", 1},
        {"Folder 80/in-free.bin", 1},
        {"Folder 110/in-claimed.bin", 1},
    };
    for (const auto& e : expected) EXPECT_EQ(CountPath(items, e.path), e.listed) << e.path;
    for (const ScannedItem& i : items) EXPECT_FALSE(i.name == "in-contiguous.bin" || i.name == "in-chained.bin") << i.path.toStdString();
    const ScannedItem* file = FindPath(items, "volume.img");
    ASSERT_TRUE(file);
    std::vector<std::uint8_t> whole(v.Bytes().begin() + std::ptrdiff_t(v.ClusterOffset(20)),
                                    v.Bytes().begin() + std::ptrdiff_t(v.ClusterOffset(36)));
    EXPECT_EQ(ReadItem(scanner, file->record), whole);
}

// Both boot sectors wiped: the deep scan still runs, over one-sector
// clusters from the volume's first sector, and finds the directory.
TEST(ExFatScanner, DeepScanWithoutBootSectors)
{
    Volume v(64, 3);
    v.put(30, 0, FileSet(u"survivor.txt", false, 31, 3));
    std::memset(v.Bytes().data(), 0, 512);
    std::memset(v.Bytes().data() + 12 * 512, 0, 512);
    const QString path = v.Write("noboot.img");
    ImageSource src(path);
    CexFAT scanner;
    const auto items = Scan(scanner, false);  // switches to the deep scan
    EXPECT_EQ(scanner.LastQuickScanOutcome(), CexFAT::QuickScanOutcome::NoBootSector);
    bool found = false;
    for (const ScannedItem& i : items) found |= i.name == "survivor.txt";
    EXPECT_TRUE(found);
}

// Both boot regions gone (zeroed, or unreadable): the deep scan works out
// where the heap begins and how large its clusters are from the folders it
// finds by their contents and the entries that name them, and reads every
// file from there. With the FAT gone too, a file whose entry says it
// follows a chain has its first cluster only (partial). Where too few
// folders tell the layout, the files are still listed, and reading one
// fails: its place on the disk is unknown.
TEST(ExFatScanner, DeepScanWithoutBootRegionsPlacesTheHeap)
{
    struct Case {
        const char* name;
        bool folders;     // three folders and a subfolder (else one folder)
        bool unreadable;  // the boot regions cannot be read (else zeroed)
        bool fatGone;     // the FAT zeroed as well
        bool placed;      // the heap can be worked out
    };
    const Case cases[] = {
        {"zeroed", true, false, false, true},
        {"unreadable", true, true, false, true},
        {"zeroed with the FAT", true, false, true, true},
        {"one folder", false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Volume v(200, 2);  // 2 KiB clusters, heap at sector 26
        const std::uint32_t cb = v.ClusterBytes();
        // The up-case table (its first 128 units) and its entry in the root.
        std::vector<std::uint8_t> upcase(256);
        for (std::size_t i = 0; i < 128; ++i) put16(&upcase[2 * i], std::uint16_t(i >= 'a' && i <= 'z' ? i - 32 : i));
        std::memcpy(&v.Bytes()[v.ClusterOffset(3)], upcase.data(), upcase.size());
        Entry table{};
        table[0] = 0x82;
        put32(&table[4], exfat::TableChecksum(ByteReader(upcase.data(), upcase.size())));
        put32(&table[20], 3);
        put64(&table[24], upcase.size());
        v.put(4, 32, {table});

        struct File {
            QString path;
            std::vector<std::uint8_t> data;
            bool chained = false;
        };
        std::vector<File> files;
        std::size_t rootAt = 64;
        const auto addFile = [&](std::uint32_t dir, std::size_t& at, const std::u16string& name, const QString& path,
                                 std::vector<std::uint32_t> clusters, std::size_t size, std::uint8_t seed) {
            const std::vector<std::uint8_t> data = Pattern(size, seed);
            const bool chained = clusters.size() > 1 && clusters[1] != clusters[0] + 1;
            const auto set = FileSet(name, false, clusters[0], size, !chained);
            v.put(dir, at, set);
            at += set.size() * 32;
            if (chained) v.chain(clusters);
            for (std::size_t k = 0; k < clusters.size(); ++k) {
                v.use(clusters[k]);
                const std::size_t n = std::min<std::size_t>(cb, size - k * cb);
                std::memcpy(&v.Bytes()[v.ClusterOffset(clusters[k])], data.data() + k * cb, n);
            }
            files.push_back({path, data, chained});
        };
        const auto addFolder = [&](std::uint32_t dir, std::size_t& at, const std::u16string& name, std::uint32_t cluster) {
            const auto set = FileSet(name, true, cluster, cb);
            v.put(dir, at, set);
            at += set.size() * 32;
            v.chain({cluster});
        };
        addFile(4, rootAt, u"root.bin", "root.bin", {40, 41, 42}, 2 * cb + 100, 1);
        addFolder(4, rootAt, u"A", 10);
        std::size_t aAt = 0;
        addFile(10, aAt, u"a.bin", "A/a.bin", {50, 51}, cb + cb / 2, 2);
        if (c.folders) {
            addFolder(4, rootAt, u"B", 20);
            addFolder(4, rootAt, u"C", 30);
            addFolder(10, aAt, u"Sub", 60);
            std::size_t bAt = 0, cAt = 0, subAt = 0;
            addFile(20, bAt, u"frag.bin", "B/frag.bin", {70, 75, 72}, 2 * cb + 300, 3);
            addFile(30, cAt, u"c.txt", "C/c.txt", {80}, 700, 4);
            addFile(60, subAt, u"sub.txt", "A/Sub/sub.txt", {61}, 90, 5);
        }
        const std::uint64_t gone = c.fatGone ? v.HeapSector() : 24;
        if (!c.unreadable) std::memset(v.Bytes().data(), 0, std::size_t(gone) * 512);
        const QString path = v.Write("noboot-heap.img");
        if (c.unreadable) SourceTable::SetBadSectors(path, {{0, gone - 1}});
        ImageSource src(path);
        CexFAT scanner;
        const auto items = Scan(scanner, false);  // switches to the deep scan
        EXPECT_EQ(scanner.LastQuickScanOutcome(), CexFAT::QuickScanOutcome::NoBootSector);
        EXPECT_EQ(scanner.HeapPlaced(), c.placed);
        if (c.placed) {
            EXPECT_EQ(scanner.HeapStartSector(), v.HeapSector());
            EXPECT_EQ(scanner.SectorsPerCluster, 4u);
            EXPECT_EQ(scanner.RootDirCluster, 4u);
            EXPECT_EQ(scanner.ClusterCount, 200u);
        }
        for (const File& f : files) {
            SCOPED_TRACE(f.path.toStdString());
            // Unplaced, the folders are listed where their sectors were found.
            const ScannedItem* item = nullptr;
            for (const ScannedItem& i : items)
                if (c.placed ? i.path == f.path : i.name == f.path.section('/', -1)) item = &i;
            if (!item) {
                ADD_FAILURE() << "not listed";
                continue;
            }
            QString error;
            ItemRead read;
            read.result = scanner.ReadItemData(item->record, [&](const std::uint8_t* p, std::size_t n) {
                read.data.insert(read.data.end(), p, p + n);
                return true;
            }, &error);
            if (!c.placed) {
                EXPECT_EQ(read.result, kItemReadFailed);
                EXPECT_TRUE(error.contains("place on the disk is unknown")) << error.toStdString();
            } else if (f.chained && c.fatGone) {
                EXPECT_EQ(read.result, kItemReadPartial);
                EXPECT_EQ(read.data, Head(f.data, cb));
            } else {
                EXPECT_EQ(read.result, kItemReadComplete);
                EXPECT_EQ(read.data, f.data);
            }
        }
        SourceTable::SetBadSectors(path, {});
    }
}

// The primary boot sector zeroed: the backup gives the same tree.
TEST(ExFatScanner, BackupBootSector)
{
    Volume v(64, 3);
    v.put(4, 32, FileSet(u"kept.txt", false, 9, 3));
    const QString good = v.Write("primary.img");
    std::memset(v.Bytes().data(), 0, 512);
    const QString backup = v.Write("backup.img");
    std::vector<QString> names[2];
    int k = 0;
    for (const QString& p : {good, backup}) {
        ImageSource src(p);
        CexFAT scanner;
        for (const ScannedItem& i : Scan(scanner, false)) names[k].push_back(i.path);
        ++k;
    }
    EXPECT_EQ(names[0], names[1]);
    EXPECT_EQ(names[0], std::vector<QString>{"kept.txt"});
}

// The location scan: the folders of the path are reported first, then the
// folder's content; the folder is found by its names in the volume (the
// path's leading parts being where the volume is mounted) or by a locator
// a caller puts in.
TEST(ExFatScanner, LocationScan)
{
    Volume v(64, 3);
    v.put(4, 32, FileSet(u"Data", true, 10, 4096));
    v.use(10);
    v.put(10, 0, FileSet(u"Photos", true, 11, 4096));
    v.use(11);
    v.put(11, 0, FileSet(u"trip.jpg", false, 12, 3));
    v.put(4, 32 * 4, FileSet(u"elsewhere.txt", false, 13, 3));
    const QString path = v.Write("location.img");
    ImageSource src(path);
    App().ScanLocationKind = 3;
    App().ScanLocationPath = "/media/stick/Data/Photos";
    CexFAT scanner;
    auto items = Scan(scanner, false);
    const ScannedItem* data = FindPath(items, "Data");
    const ScannedItem* photos = FindPath(items, "Data/Photos");
    ASSERT_TRUE(data && photos);
    EXPECT_EQ(data->record.Id, 2u);
    EXPECT_EQ(data->record.ParentId, kFatRootId);  // parent 0: the store files it under the root
    EXPECT_EQ(photos->record.Id, 3u);
    EXPECT_EQ(photos->record.ParentId, 2u);
    EXPECT_TRUE(FindPath(items, "Data/Photos/trip.jpg"));
    EXPECT_FALSE(FindPath(items, "elsewhere.txt"));

    class Fixed : public ExFatFolderLocator {
    public:
        bool Locate(const QString&, std::uint32_t& c, QStringList& parts) override
        {
            c = 10;
            parts = {"Somewhere"};
            return true;
        }
    };
    scanner.SetFolderLocator(std::make_unique<Fixed>());
    items = Scan(scanner, false);
    EXPECT_TRUE(FindPath(items, "Somewhere/Photos/trip.jpg"));
    App().ScanLocationKind = 0;
    App().ScanLocationPath.clear();
}

// A FAT that cannot be read, from its first sector on: a chained file is
// read as far as its chain is known (its first cluster) and comes out
// partial, never with the clusters that follow its first one on the volume
// (which belong to other files); a file stored without a chain is whole.
TEST(ExFatScanner, UnreadableFatLeavesChainedFilesPartial)
{
    Volume v(64, 3);
    const std::uint32_t cb = v.ClusterBytes();
    const std::vector<std::uint8_t> frag = Pattern(9000, 1), contig = Pattern(5000, 2), other = Pattern(cb, 9);
    v.put(4, 32, FileSet(u"frag.bin", false, 10, frag.size(), false));
    v.chain({10, 15, 12});
    std::memcpy(&v.Bytes()[v.ClusterOffset(10)], frag.data(), cb);
    std::memcpy(&v.Bytes()[v.ClusterOffset(15)], frag.data() + cb, cb);
    std::memcpy(&v.Bytes()[v.ClusterOffset(12)], frag.data() + 2 * cb, frag.size() - 2 * cb);
    v.put(4, 32 * 4, FileSet(u"other.bin", false, 11, other.size(), true));
    v.use(11);
    std::memcpy(&v.Bytes()[v.ClusterOffset(11)], other.data(), other.size());
    v.put(4, 32 * 7, FileSet(u"contig.bin", false, 20, contig.size(), true));
    v.use(20);
    v.use(21);
    std::memcpy(&v.Bytes()[v.ClusterOffset(20)], contig.data(), contig.size());
    const QString path = v.Write("badfat.img");
    // The whole FAT (one sector at 24).
    SourceTable::SetBadSectors(path, {{24, 24}});
    ImageSource src(path);
    for (const bool deep : {false, true}) {
        CexFAT scanner;
        const auto items = Scan(scanner, deep);
        const ScannedItem* a = FindPath(items, "frag.bin");
        const ScannedItem* b = FindPath(items, "contig.bin");
        ASSERT_TRUE(a && b) << deep;
        const ItemRead fragRead = ReadWithResult(scanner, a->record);
        EXPECT_EQ(fragRead.result, kItemReadPartial) << deep;
        EXPECT_EQ(fragRead.data, Head(frag, cb)) << deep;
        const ItemRead contigRead = ReadWithResult(scanner, b->record);
        EXPECT_EQ(contigRead.result, kItemReadComplete) << deep;
        EXPECT_EQ(contigRead.data, contig) << deep;
    }
    SourceTable::SetBadSectors(path, {});
}

// A deleted file never takes a live file's clusters: one whose entry says
// chained follows its chain (kept in the FAT after the deletion) while its
// clusters are free in the bitmap; a contiguous one runs from its first
// cluster while they are free. Where a cluster is in use, or the chain was
// cleared at the deletion, the file ends, partial (the clusters after its
// first one are not taken for its own: its entry says it is not
// contiguous). The quick and the deep scan read the same.
TEST(ExFatScanner, DeletedFilesNeverTakeLiveClusters)
{
    Volume v(64, 3);
    const std::uint32_t cb = v.ClusterBytes();
    const std::uint64_t size = 3 * std::uint64_t(cb) - 100;
    std::size_t slot = 1;
    std::uint8_t seed = 10;
    // A file of `size` bytes in `clusters`; its data returned.
    const auto file = [&](const char16_t* name, const std::vector<std::uint32_t>& clusters, bool chained, bool deleted,
                          bool keepChain) {
        const std::vector<std::uint8_t> data = Pattern(std::size_t(size), seed++);
        const auto set = FileSet(name, false, clusters[0], size, !chained, deleted);
        v.put(4, 32 * slot, set);
        slot += set.size();
        for (std::size_t k = 0; k < clusters.size(); ++k) {
            const std::size_t n = std::min<std::size_t>(cb, data.size() - k * cb);
            std::memcpy(&v.Bytes()[v.ClusterOffset(clusters[k])], data.data() + k * cb, n);
            if (!deleted) v.use(clusters[k]);
        }
        if (chained && keepChain)
            for (std::size_t k = 0; k < clusters.size(); ++k)
                v.setFat(clusters[k], k + 1 < clusters.size() ? clusters[k + 1] : 0xFFFFFFFF);
        return data;
    };
    file(u"f0.bin", {10, 13, 16}, true, false, true);
    file(u"f1.bin", {11, 14, 17}, true, false, true);
    const auto interleaved = file(u"del-chained.bin", {12, 15, 18}, true, true, true);
    const auto reused = file(u"del-reused.bin", {30, 33, 36}, true, true, true);
    const auto contig = file(u"del-contig.bin", {40, 41, 42}, false, true, false);
    const auto cleared = file(u"del-cleared.bin", {50, 51, 52}, true, true, false);
    const auto taken = file(u"del-first-taken.bin", {44, 45, 46}, true, true, true);
    // Live files written later over clusters the deleted ones had.
    file(u"live-33.bin", {33, 34, 35}, false, false, false);
    file(u"live-41.bin", {41, 47, 48}, true, false, true);
    file(u"live-44.bin", {44, 45, 46}, false, false, false);
    const QString path = v.Write("deleted-chains.img");
    ImageSource src(path);
    const struct {
        const char* name;
        const std::vector<std::uint8_t>& data;
        std::size_t clusters;  // of its data that can be trusted
    } cases[] = {{"del-chained.bin", interleaved, 3},
                 {"del-reused.bin", reused, 1},
                 {"del-contig.bin", contig, 1},
                 {"del-cleared.bin", cleared, 1},
                 {"del-first-taken.bin", taken, 0}};
    for (const bool deep : {false, true}) {
        CexFAT scanner;
        const auto items = Scan(scanner, deep);
        for (const auto& c : cases) {
            const ScannedItem* item = FindPath(items, c.name);
            ASSERT_TRUE(item) << c.name << " deep " << deep;
            EXPECT_TRUE(item->record.Flags & kFlagDeleted) << c.name;
            const ItemRead r = ReadWithResult(scanner, item->record);
            const int expected = c.clusters == 3 ? kItemReadComplete : c.clusters ? kItemReadPartial : kItemReadFailed;
            EXPECT_EQ(r.result, expected) << c.name << " deep " << deep;
            EXPECT_EQ(r.data, Head(c.data, c.clusters * cb)) << c.name << " deep " << deep;
        }
    }
}

// A folder of the root whose FAT chain lost its links (it ends at a free
// entry short of the folder's size): the quick scan cannot reach its second
// cluster, and goes on as a deep scan in the words of that reason, where it
// listed the folder's first cluster only, under exit 0. Its chain whole, the
// quick scan reads both clusters and does not switch.
TEST(ExFatScanner, AQuickScanWhoseRootFolderLostItsChainGoesOnAsADeepScan)
{
    for (const bool lost : {false, true}) {
        SCOPED_TRACE(lost ? "chain freed" : "chain whole");
        Volume v(64, 3);
        v.put(4, 32, FileSet(u"Y", true, 10, 2 * v.ClusterBytes(), false));
        v.use(10);
        v.use(20);
        if (!lost) v.chain({10, 20});
        const std::vector<std::uint8_t> first = Pattern(300, 5), second = Pattern(400, 6);
        v.put(10, 0, FileSet(u"first.bin", false, 30, first.size(), true));
        v.use(30);
        std::memcpy(&v.Bytes()[v.ClusterOffset(30)], first.data(), first.size());
        v.put(20, 0, FileSet(u"second.bin", false, 31, second.size(), true));
        v.use(31);
        std::memcpy(&v.Bytes()[v.ClusterOffset(31)], second.data(), second.size());
        const QString path = v.Write(lost ? "yfreed.img" : "ywhole.img");
        ImageSource src(path);
        CexFAT scanner;
        const auto items = Scan(scanner, false);
        EXPECT_EQ(scanner.LastSwitch().has_value(), lost);
        if (lost) {
            EXPECT_EQ(*scanner.LastSwitch(), DeepScanReason::FoldersGoOnElsewhere);
            EXPECT_EQ(scanner.LastQuickScanOutcome(), CexFAT::QuickScanOutcome::SwitchedToDeep);
        } else {
            ASSERT_TRUE(FindPath(items, "Y/second.bin"));
            EXPECT_EQ(ReadItem(scanner, FindPath(items, "Y/second.bin")->record), second);
        }
        const ScannedItem* a = FindPath(items, "Y/first.bin");
        ASSERT_TRUE(a);
        EXPECT_EQ(ReadItem(scanner, a->record), first);
    }
}

// A folder whose FAT chain lost its link after its first cluster, where an
// entry set runs from the end of that cluster on into the next: the rest of
// the set is taken where the set's checksum over the joined entries holds
// (not from the cluster after the first on the volume, whose name entries
// would name the file otherwise), the file is read from its own clusters,
// and the folder's other files there are listed in it, not in a lost folder.
// Where no cluster completes the set, the entry is listed and reading it
// fails in words that say a file of the folder may be missing. A whole
// chain, and a set that ends right at the end of the first cluster, give
// no such entry.
TEST(ExFatScanner, AnEntrySetCutWhereAFolderLostItsLinkIsJoinedByItsChecksumOrSaid)
{
    enum class Rest { ChainWhole, Found, Gone, EndsAtClusterEnd };
    for (const Rest rest : {Rest::ChainWhole, Rest::Found, Rest::Gone, Rest::EndsAtClusterEnd}) {
        SCOPED_TRACE(int(rest));
        Volume v(64, 3);  // 4 KiB clusters: 128 entries
        const std::uint32_t cb = v.ClusterBytes();
        v.put(4, 32, WithChecksum(FileSet(u"D", true, 10, 2 * cb, false)));
        v.use(10);
        v.use(20);
        if (rest == Rest::ChainWhole || rest == Rest::EndsAtClusterEnd) v.chain({10, 20});
        const std::vector<std::uint8_t> first = Pattern(300, 1), cut = Pattern(5000, 2), after = Pattern(700, 3);
        v.putChain({10, 20}, 0, WithChecksum(FileSet(u"first.bin", false, 30, first.size())));
        // cut.bin's file and stream entries end cluster 10, its name entry
        // begins cluster 20 (at the end of cluster 10 when it ends there).
        const std::size_t cutAt = rest == Rest::EndsAtClusterEnd ? cb - 96 : cb - 64;
        v.putChain({10, 20}, cutAt, WithChecksum(FileSet(u"cut.bin", false, 40, cut.size(), false)));
        v.chain({40, 50});
        v.putChain({10, 20}, cb + 32, WithChecksum(FileSet(u"after.bin", false, 32, after.size())));
        v.use(30);
        v.use(32);
        std::memcpy(&v.Bytes()[v.ClusterOffset(30)], first.data(), first.size());
        std::memcpy(&v.Bytes()[v.ClusterOffset(40)], cut.data(), cb);
        std::memcpy(&v.Bytes()[v.ClusterOffset(50)], cut.data() + cb, cut.size() - cb);
        std::memcpy(&v.Bytes()[v.ClusterOffset(32)], after.data(), after.size());
        // The cluster after 10 on the volume holds name entries of another
        // name: they would complete the set by place alone.
        v.put(11, 0, {FileSet(u"wrong.bin", false, 33, 10)[2]});
        if (rest == Rest::Gone) v.fill(20, 0, cb);
        const QString path = v.Write("cutset.img");
        ImageSource src(path);
        for (const bool deep : {false, true}) {
            SCOPED_TRACE(deep ? "deep" : "quick");
            CexFAT scanner;
            const auto items = Scan(scanner, deep);
            const ScannedItem* a = FindPath(items, "D/first.bin");
            ASSERT_TRUE(a);
            EXPECT_EQ(ReadItem(scanner, a->record), first);
            QStringList inD;
            for (const ScannedItem& i : items)
                if (i.path.startsWith("D/")) inD << i.path;
            inD.sort();
            const ScannedItem* marker = FindPath(items, "D/Entries cut at cluster 10");
            if (rest == Rest::Gone) {
                EXPECT_EQ(inD, QStringList({"D/Entries cut at cluster 10", "D/first.bin"}));
                ASSERT_TRUE(marker);
                QString why;
                EXPECT_EQ(scanner.ReadItemData(
                              marker->record, [](const std::uint8_t*, std::size_t) { return true; }, &why),
                          kItemReadFailed);
                EXPECT_TRUE(why.contains("may be missing")) << why.toStdString();
                continue;
            }
            EXPECT_EQ(inD, QStringList({"D/after.bin", "D/cut.bin", "D/first.bin"}));
            EXPECT_FALSE(marker);
            const ScannedItem* c = FindPath(items, "D/cut.bin");
            ASSERT_TRUE(c);
            const ItemRead r = ReadWithResult(scanner, c->record);
            EXPECT_EQ(r.result, kItemReadComplete);
            EXPECT_EQ(r.data, cut);
            const ScannedItem* b = FindPath(items, "D/after.bin");
            ASSERT_TRUE(b) << "the folder's rest is not listed in it";
            EXPECT_EQ(ReadItem(scanner, b->record), after);
            EXPECT_EQ(CountPath(items, "Folder 20/after.bin"), 0);
        }
    }
}

// The same folder one level down (P/D): the quick scan does not go on as a
// deep scan for it, walks the first cluster and lists, in D, the entry that
// says a file of D may be missing; the deep scan joins the set.
TEST(ExFatScanner, AQuickScanSaysAFileMayBeMissingWhereASubfolderLostItsLink)
{
    Volume v(64, 3);
    const std::uint32_t cb = v.ClusterBytes();
    v.put(4, 32, WithChecksum(FileSet(u"P", true, 8, cb, false)));
    v.chain({8});
    v.put(8, 0, WithChecksum(FileSet(u"D", true, 10, 2 * cb, false)));
    v.use(10);
    v.use(20);
    const std::vector<std::uint8_t> cut = Pattern(900, 4);
    v.putChain({10, 20}, cb - 64, WithChecksum(FileSet(u"cut.bin", false, 40, cut.size())));
    v.use(40);
    std::memcpy(&v.Bytes()[v.ClusterOffset(40)], cut.data(), cut.size());
    const QString path = v.Write("cutnested.img");
    ImageSource src(path);
    for (const bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "deep" : "quick");
        CexFAT scanner;
        const auto items = Scan(scanner, deep);
        EXPECT_FALSE(scanner.LastSwitch().has_value());
        const ScannedItem* marker = FindPath(items, "P/D/Entries cut at cluster 10");
        const ScannedItem* c = FindPath(items, "P/D/cut.bin");
        if (!deep) {
            EXPECT_FALSE(c);
            ASSERT_TRUE(marker);
            QString why;
            EXPECT_EQ(scanner.ReadItemData(
                          marker->record, [](const std::uint8_t*, std::size_t) { return true; }, &why),
                      kItemReadFailed);
            EXPECT_TRUE(why.contains("may be missing")) << why.toStdString();
        } else {
            EXPECT_FALSE(marker);
            ASSERT_TRUE(c);
            EXPECT_EQ(ReadItem(scanner, c->record), cut);
        }
    }
}
