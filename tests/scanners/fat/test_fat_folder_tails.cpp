// Folders whose chains lost their links past their first cluster. The
// later entries of such a folder are taken from the free clusters right
// after it only where no other folder can own them; where two folders can
// (both end at a free entry with entries to the end of their cluster), or
// the rest lies elsewhere, the deep scan finds those clusters as folders of
// their own, and a quick scan says it goes on as a deep scan for that
// reason. A file listed from such a cluster whose entry is live and whose
// own chain the FAT holds whole is read by its chain.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <cstring>
#include <string>
#include <vector>

#include "scanners/fat/CDosPartition.h"
#include "devices/ByteReader.h"
#include "tests/scanners/ntfs/NtfsTestSupport.h"
#include "tests/support/TestMedia.h"

using namespace ntfstest;

namespace {

// A FAT16 volume of 24 MiB with 2 KiB clusters written in memory: boot
// sector, two FAT copies, a root of 512 entries, then the data area.
class Fat16Volume {
public:
    static constexpr std::uint32_t kSectors = 49152, kReserved = 4, kFatSectors = 48, kRootSectors = 32, kSpc = 4;
    static constexpr std::uint32_t kClusterBytes = kSpc * 512;
    static constexpr std::uint32_t kDataStart = kReserved + 2 * kFatSectors + kRootSectors;

    Fat16Volume() : image_(std::size_t(kDataStart) * 512, 0), fat_(std::size_t(kFatSectors) * 512, 0)
    {
        std::uint8_t* b = image_.data();
        const std::uint8_t jump[] = {0xEB, 0x3C, 0x90};
        std::memcpy(b, jump, 3);
        std::memcpy(b + 3, "MSWIN4.1", 8);
        put16(b, 11, 512);
        b[13] = kSpc;
        put16(b, 14, kReserved);
        b[16] = 2;
        put16(b, 17, 512);
        put16(b, 19, std::uint16_t(kSectors));
        b[21] = 0xF8;
        put16(b, 22, kFatSectors);
        put16(b, 24, 32);
        put16(b, 26, 64);
        b[38] = 0x29;
        std::memcpy(b + 43, "NO NAME    FAT16   ", 19);
        b[510] = 0x55;
        b[511] = 0xAA;
        setFat(0, 0xFFF8);
        setFat(1, 0xFFFF);
    }

    void setFat(std::uint32_t cluster, std::uint16_t value)
    {
        fat_[2 * cluster] = std::uint8_t(value);
        fat_[2 * cluster + 1] = std::uint8_t(value >> 8);
    }
    // A 32-byte short entry into dir at slot.
    static void entry(std::vector<std::uint8_t>& dir, std::size_t slot, const std::string& name11, std::uint8_t attr,
                      std::uint32_t start, std::uint32_t size)
    {
        std::uint8_t* e = dir.data() + slot * 32;
        std::memcpy(e, name11.data(), 11);
        e[11] = attr;
        put16(e, 24, 0x0021);  // 1 January 1980
        put16(e, 26, std::uint16_t(start));
        put32(e, 28, size);
    }
    static std::vector<std::uint8_t> folderCluster(std::uint32_t self, std::uint32_t parent)
    {
        std::vector<std::uint8_t> c(kClusterBytes, 0);
        entry(c, 0, ".          ", 0x10, self, 0);
        entry(c, 1, "..         ", 0x10, parent, 0);
        return c;
    }
    // A folder's first cluster filled to its end with empty files.
    static std::vector<std::uint8_t> fullFolder(std::uint32_t self, std::uint32_t parent)
    {
        std::vector<std::uint8_t> c = folderCluster(self, parent);
        for (std::size_t slot = 2; slot < kClusterBytes / 32; ++slot)
            entry(c, slot, "E" + std::to_string(100 + slot) + "    TXT", 0x20, 0, 0);
        return c;
    }
    void cluster(std::uint32_t n, const std::vector<std::uint8_t>& bytes)
    {
        const std::size_t at = (std::size_t(kDataStart) + std::size_t(n - 2) * kSpc) * 512;
        if (image_.size() < at + kClusterBytes) image_.resize(at + kClusterBytes, 0);
        std::memcpy(image_.data() + at, bytes.data(), std::min<std::size_t>(bytes.size(), kClusterBytes));
    }
    void rootEntry(std::size_t slot, const std::string& name11, std::uint8_t attr, std::uint32_t start,
                   std::uint32_t size = 0)
    {
        std::vector<std::uint8_t> root(kRootSectors * 512, 0);
        const std::size_t at = std::size_t(kReserved + 2 * kFatSectors) * 512;
        std::memcpy(root.data(), image_.data() + at, root.size());
        entry(root, slot, name11, attr, start, size);
        std::memcpy(image_.data() + at, root.data(), root.size());
    }
    // Both FAT copies written as zeros (a wipe of the whole table).
    void wipeFats() { fatsWiped_ = true; }
    // The entry of cluster in one FAT copy (0 the first) written as value
    // instead of what setFat gave both.
    void setFatIn(int copy, std::uint32_t cluster, std::uint16_t value) { inOneCopy_.push_back({copy, cluster, value}); }
    QString write(const QString& path)
    {
        for (int k = 0; k < 2; ++k)
            if (!fatsWiped_)
                std::memcpy(image_.data() + std::size_t(kReserved + k * kFatSectors) * 512, fat_.data(), fat_.size());
        for (const OneCopy& o : inOneCopy_)
            if (!fatsWiped_)
                put16(image_.data() + std::size_t(kReserved + o.copy * kFatSectors) * 512, 2 * std::size_t(o.cluster),
                      o.value);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) return QString();
        f.write(reinterpret_cast<const char*>(image_.data()), qint64(image_.size()));
        f.resize(qint64(kSectors) * 512);
        return path;
    }

    // The bytes of file i of a folder's later entries, one cluster's worth or less.
    static QByteArray fileBytes(int i)
    {
        QByteArray b(1000 + i * 37, '\0');
        for (qsizetype k = 0; k < b.size(); ++k) b[k] = char((k * 31 + i * 7) & 0xFF);
        return b;
    }
    // F.TXT (empty) and B00-B19 in a cluster of entries, their data from
    // cluster firstData on (each a cluster, its chain whole); zeros after
    // them end the folder.
    std::vector<std::uint8_t> laterEntries(std::uint32_t firstData)
    {
        std::vector<std::uint8_t> c(kClusterBytes, 0);
        entry(c, 0, "F       TXT", 0x20, 0, 0);
        for (int i = 0; i < 20; ++i) {
            const QByteArray data = fileBytes(i);
            const std::uint32_t at = firstData + std::uint32_t(i);
            entry(c, std::size_t(i + 1), "B" + std::to_string(10 + i) + "     BIN", 0x20, at, std::uint32_t(data.size()));
            cluster(at, std::vector<std::uint8_t>(data.begin(), data.end()));
            setFat(at, 0xFFFF);
        }
        return c;
    }
    // A folder's first cluster at `self` (its ".." naming parent) holding
    // laterEntries(4) after its dot entries.
    void folderOfLaterFiles(std::uint32_t self, std::uint32_t parent)
    {
        std::vector<std::uint8_t> dir = folderCluster(self, parent);
        const std::vector<std::uint8_t> files = laterEntries(4);
        std::copy(files.begin(), files.begin() + 21 * 32, dir.begin() + 2 * 32);
        cluster(self, dir);
    }

private:
    static void put16(std::uint8_t* p, std::size_t at, std::uint16_t v)
    {
        p[at] = std::uint8_t(v);
        p[at + 1] = std::uint8_t(v >> 8);
    }
    static void put32(std::uint8_t* p, std::size_t at, std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i) p[at + i] = std::uint8_t(v >> (8 * i));
    }
    std::vector<std::uint8_t> image_;
    std::vector<std::uint8_t> fat_;
    bool fatsWiped_ = false;
    struct OneCopy {
        int copy;
        std::uint32_t cluster;
        std::uint16_t value;
    };
    std::vector<OneCopy> inOneCopy_;
};

class FatFolderTailsTest : public testing::Test {
protected:
    void TearDown() override
    {
        App().ImageMode = 0;
        App().SetWorkerEnded();
        App().SetScanRunning(false, false);
        App().Store().ClearResults();
    }
    // The B files of a scan: each found once, not deleted, with its bytes;
    // their folder's path.
    static void expectLaterFiles(CDosPartition& scanner, const std::vector<ScannedItem>& items,
                                 const QString& wantedFolder)
    {
        for (int i = 0; i < 20; ++i) {
            const QString name = QStringLiteral("B%1.BIN").arg(10 + i);
            SCOPED_TRACE(name.toStdString());
            std::vector<const ScannedItem*> found;
            for (const ScannedItem& item : items)
                if (item.name == name) found.push_back(&item);
            ASSERT_EQ(found.size(), 1u);
            const ScannedItem& item = *found[0];
            const QString folder = item.path.left(item.path.size() - name.size() - 1);
            if (!wantedFolder.isEmpty()) { EXPECT_EQ(folder, wantedFolder); }
            // Never given to the folder beside the one they belong to.
            EXPECT_NE(folder, QStringLiteral("X"));
            EXPECT_EQ(item.record.Flags & kFlagDeleted, 0) << item.path.toStdString();
            EXPECT_EQ(ReadBack(scanner, item.record), Fat16Volume::fileBytes(i)) << item.path.toStdString();
        }
    }
    // Writes the volume and scans it quick, then (with deepToo) deep:
    // check(scanner, items, deep) after each.
    template <class Check>
    void scanQuickAndDeep(Fat16Volume& v, const QString& imageName, Check check, bool deepToo = true)
    {
        const QString image = v.write(dir_.filePath(imageName));
        ASSERT_FALSE(image.isEmpty());
        ImageSource source(image);
        for (const bool deep : {false, true}) {
            if (deep && !deepToo) break;
            SCOPED_TRACE(deep ? "deep" : "quick");
            CDosPartition scanner;
            const auto items = ScanSelectedVolume(scanner, deep);
            check(scanner, items, deep);
            App().Store().ClearResults();
        }
    }
    // Writes the volume, quick-scans it (no switch to a deep scan) and
    // expects the B files in wantedFolder.
    void quickScanFindsLaterFiles(Fat16Volume& v, const QString& imageName, const QString& wantedFolder)
    {
        const QString image = v.write(dir_.filePath(imageName));
        ASSERT_FALSE(image.isEmpty());
        ImageSource source(image);
        CDosPartition scanner;
        const auto items = ScanSelectedVolume(scanner, false);
        EXPECT_FALSE(scanner.LastSwitch().has_value());
        expectLaterFiles(scanner, items, wantedFolder);
        App().Store().ClearResults();
    }
    QTemporaryDir dir_;
};

// Y at cluster 2 and X at 3, each full; Y's later entries at 4. With the
// FAT entries of 2, 3 and 4 freed both folders end at a free entry with
// entries to the end of their cluster: cluster 4 may be either's. The quick
// scan leaves the volume to the deep scan, in its own words; the deep scan
// lists cluster 4 as a folder of its own, its files read by their chains.
// Inside a folder P the quick scan has listed P's folders when it meets
// them: it finds the cluster itself the deep scan's way.
TEST_F(FatFolderTailsTest, ARunTwoFoldersCanOwnIsGivenToNeither)
{
    for (const bool nested : {false, true}) {
        SCOPED_TRACE(nested ? "in a folder" : "in the root");
        Fat16Volume v;
        const std::uint32_t y = nested ? 3 : 2, parent = nested ? 2 : 0;
        if (nested) {
            v.rootEntry(0, "P          ", 0x10, 2);
            std::vector<std::uint8_t> p = Fat16Volume::folderCluster(2, 0);
            Fat16Volume::entry(p, 2, "Y          ", 0x10, y, 0);
            Fat16Volume::entry(p, 3, "X          ", 0x10, y + 1, 0);
            v.cluster(2, p);
        } else {
            v.rootEntry(0, "Y          ", 0x10, y);
            v.rootEntry(1, "X          ", 0x10, y + 1);
        }
        v.cluster(y, Fat16Volume::fullFolder(y, parent));
        v.cluster(y + 1, Fat16Volume::fullFolder(y + 1, parent));
        v.cluster(y + 2, v.laterEntries(y + 3));
        scanQuickAndDeep(v, QStringLiteral("two%1.img").arg(nested), [&](CDosPartition& scanner, const auto& items,
                                                                         bool deep) {
            if (!deep) {
                EXPECT_EQ(scanner.LastSwitch().has_value(), !nested);
                if (!nested && scanner.LastSwitch()) { EXPECT_EQ(*scanner.LastSwitch(), DeepScanReason::FoldersGoOnElsewhere); }
            }
            expectLaterFiles(scanner, items, QStringLiteral("Broken%1").arg(y + 2));
        });
    }
}

// Y alone goes on in the free cluster right after it, where its entries
// end: that run is its own.
TEST_F(FatFolderTailsTest, ARunOnlyOneFolderCanOwnIsItsOwn)
{
    Fat16Volume v;
    v.rootEntry(0, "Y          ", 0x10, 2);
    v.cluster(2, Fat16Volume::fullFolder(2, 0));
    v.cluster(3, v.laterEntries(4));
    scanQuickAndDeep(v, QStringLiteral("one.img"), [&](CDosPartition& scanner, const auto& items, bool) {
        EXPECT_FALSE(scanner.LastSwitch().has_value());
        expectLaterFiles(scanner, items, QStringLiteral("Y"));
    });
}

// Y's second cluster lies after its files' data (cluster 24), X beside Y
// intact; only Y's two FAT entries freed. The files of that cluster have
// live entries and whole chains: each is read by its chain, not listed
// deleted without data. The same volume healthy (Y's chain 2 -> 24) fires
// nothing: the folders are full to the end of their clusters, their chains
// end at end marks.
TEST_F(FatFolderTailsTest, FilesOfAFolderClusterFoundAloneAreReadByTheirChains)
{
    for (const bool healthy : {false, true}) {
        SCOPED_TRACE(healthy ? "healthy" : "Y's entries freed");
        Fat16Volume v;
        v.rootEntry(0, "Y          ", 0x10, 2);
        v.rootEntry(1, "X          ", 0x10, 3);
        v.cluster(2, Fat16Volume::fullFolder(2, 0));
        v.cluster(3, Fat16Volume::fullFolder(3, 0));
        v.setFat(3, 0xFFFF);
        v.cluster(24, v.laterEntries(4));
        if (healthy) {
            v.setFat(2, 24);
            v.setFat(24, 0xFFFF);
        }
        scanQuickAndDeep(v, QStringLiteral("elsewhere%1.img").arg(healthy), [&](CDosPartition& scanner,
                                                                                const auto& items, bool deep) {
            if (!deep) { EXPECT_EQ(scanner.LastSwitch().has_value(), !healthy); }
            expectLaterFiles(scanner, items, healthy ? QStringLiteral("Y") : QStringLiteral("Broken24"));
        });
    }
}

// The B files of a scan, each found once with its bytes, live; where they
// were listed. Without a FAT (noFat) a live entry is listed in its folder
// as deleted with its live-entry mark (nothing tells whether its folder is).
std::vector<QString> laterFilesFolders(CDosPartition& scanner, const std::vector<ScannedItem>& items,
                                       bool noFat = false)
{
    std::vector<QString> folders;
    for (int i = 0; i < 20; ++i) {
        const QString name = QStringLiteral("B%1.BIN").arg(10 + i);
        SCOPED_TRACE(name.toStdString());
        std::vector<const ScannedItem*> found;
        for (const ScannedItem& item : items)
            if (item.name == name) found.push_back(&item);
        EXPECT_EQ(found.size(), 1u);
        if (found.size() != 1) continue;
        const ScannedItem& item = *found[0];
        folders.push_back(item.path.left(item.path.size() - name.size() - 1));
        EXPECT_EQ(item.record.Flags & (kFlagDeleted | kFlagLiveEntry), noFat ? kFlagDeleted | kFlagLiveEntry : 0)
            << item.path.toStdString();
        EXPECT_EQ(ReadBack(scanner, item.record), Fat16Volume::fileBytes(i)) << item.path.toStdString();
    }
    return folders;
}

// A quick scan that did not switch to a deep one: the B files found in
// `folder`, and nothing listed from the crashed write's chain at 60.
void expectQuickFoundLaterFilesIn(CDosPartition& scanner, const std::vector<ScannedItem>& items, const QString& folder)
{
    EXPECT_FALSE(scanner.LastSwitch().has_value());
    const std::vector<QString> folders = laterFilesFolders(scanner, items);
    EXPECT_EQ(folders.size(), 20u);
    for (const QString& f : folders) EXPECT_EQ(f, folder);
    for (const ScannedItem& item : items)
        EXPECT_FALSE(item.path.contains(QStringLiteral("0000060"))) << item.path.toStdString();
}

// A deleted folder Z at cluster 2 and X at 3, each full in its first
// cluster; Z's later entries (deleted) at 4, X's at 5, every one of those
// FAT entries free. The free run right after X is Z's: X's own rest lies
// after it. Neither run is given to X by its place; both scans find X's
// files in the cluster that holds them. With X's chain whole (3 -> 5) the
// volume is healthy: X's files are X's.
TEST_F(FatFolderTailsTest, ARunADeletedFolderCanOwnDoesNotHideTheFolderOwnRest)
{
    for (const bool healthy : {false, true}) {
        SCOPED_TRACE(healthy ? "healthy" : "X's entries freed");
        Fat16Volume v;
        v.rootEntry(0, "\xE5" "ED        ", 0x10, 2);
        v.rootEntry(1, "X          ", 0x10, 3);
        v.cluster(2, Fat16Volume::fullFolder(2, 0));
        v.cluster(3, Fat16Volume::fullFolder(3, 0));
        std::vector<std::uint8_t> z(Fat16Volume::kClusterBytes, 0);
        Fat16Volume::entry(z, 0, "\xE5" "       TXT", 0x20, 0, 0);
        Fat16Volume::entry(z, 1, "\xE5" "1      BIN", 0x20, 40, 3000);
        Fat16Volume::entry(z, 2, "\xE5" "2      BIN", 0x20, 41, 3000);
        v.cluster(4, z);
        v.cluster(5, v.laterEntries(6));
        if (healthy) {
            v.setFat(3, 5);
            v.setFat(5, 0xFFFF);
        }
        scanQuickAndDeep(v, QStringLiteral("deleted%1.img").arg(healthy), [&](CDosPartition& scanner,
                                                                              const auto& items, bool) {
            const std::vector<QString> folders = laterFilesFolders(scanner, items);
            ASSERT_EQ(folders.size(), 20u);
            for (const QString& folder : folders)
                EXPECT_EQ(folder, healthy ? QStringLiteral("X") : QStringLiteral("Broken5"));
        });
    }
}

// FAT16: Y at cluster 2, full; the FAT entry of 2 freed, its rest (24)
// still a chain in the FAT that no entry leads to. The quick scan goes on
// as a deep scan; the deep scan lists that chain's entries under a lost
// folder named by its cluster.
TEST_F(FatFolderTailsTest, AFolderRestTheFatStillChainsIsFound)
{
    Fat16Volume v;
    v.rootEntry(0, "Y          ", 0x10, 2);
    v.cluster(2, Fat16Volume::fullFolder(2, 0));
    v.cluster(24, v.laterEntries(4));
    v.setFat(24, 0xFFFF);
    scanQuickAndDeep(v, QStringLiteral("chained.img"), [&](CDosPartition& scanner, const auto& items, bool deep) {
        if (!deep) {
            ASSERT_TRUE(scanner.LastSwitch().has_value());
            EXPECT_EQ(*scanner.LastSwitch(), DeepScanReason::FoldersGoOnElsewhere);
        }
        const std::vector<QString> folders = laterFilesFolders(scanner, items);
        ASSERT_EQ(folders.size(), 20u);
        for (const QString& folder : folders) EXPECT_EQ(folder, QStringLiteral("Broken24"));
    });
}

// FAT16: folders whose entries are gone while the FAT still chains them.
// W at cluster 2 (its "." entry naming 2) holds F.TXT and B10-B29; no entry
// names W. The quick scan finds W's chain, which no FAT entry and no entry
// leads to, and lists W's files from it, as the deep scan does; with W's
// own chain freed as well, its subfolder S (at 30, its ".." naming 2) is
// found so, and W where S's ".." says (S then listed in W, by its name).
// Neither a named W, nor a chain no entry names that is no folder's (a
// crashed write), gives another folder.
TEST_F(FatFolderTailsTest, AFolderNoEntryNamesIsListedByTheQuickScan)
{
    struct Case {
        const char* name;
        bool named;      // W's root entry is there
        bool freed;      // W's chain is freed, its files in S
        const char* in;  // the folder the files are listed in
    };
    const Case cases[] = {
        {"named", true, false, "W"},
        {"entry gone", false, false, "000002"},
        {"entry gone, chain freed", false, true, "000002/S"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fat16Volume v;
        v.rootEntry(0, "A          ", 0x10, 3);
        v.cluster(3, Fat16Volume::folderCluster(3, 0));
        v.setFat(3, 0xFFFF);
        if (c.named) v.rootEntry(1, "W          ", 0x10, 2);
        // A crashed write: a chain of two clusters no entry names.
        v.cluster(60, std::vector<std::uint8_t>(Fat16Volume::kClusterBytes, 0x41));
        v.setFat(60, 61);
        v.setFat(61, 0xFFFF);
        const std::uint32_t holder = c.freed ? 30 : 2;
        v.folderOfLaterFiles(holder, c.freed ? 2 : 0);
        v.setFat(holder, 0xFFFF);
        if (c.freed) {
            std::vector<std::uint8_t> w = Fat16Volume::folderCluster(2, 0);
            Fat16Volume::entry(w, 2, "S          ", 0x10, 30, 0);
            v.cluster(2, w);
        }
        scanQuickAndDeep(
            v, QStringLiteral("named-nowhere.img"),
            [&](CDosPartition& scanner, const std::vector<ScannedItem>& items, bool) {
                expectQuickFoundLaterFilesIn(scanner, items, QString::fromLatin1(c.in));
            },
            false);
    }
}

// FAT16: W at cluster 2 (its "." entry naming 2) holds F.TXT and B10-B29,
// its entry wiped and its chain freed in one FAT copy only (a write that
// reached one copy). Whichever copy is read, the quick scan finds W by its
// "." entry where the other copy still gives its chain, and lists W's files
// from it as the deep scan does. A crashed write's chain freed in one copy
// (no folder at its first cluster) gives no folder; nor does the other
// copy, where the read copy is the one that chains W.
TEST_F(FatFolderTailsTest, AFolderNoEntryNamesWhoseChainOneFatCopyFreedIsFound)
{
    struct Case {
        const char* name;
        int freedIn;      // the copy (0 the first) that holds W's chain free
        bool secondRead;  // the first copy made worse, so the second is read
    };
    const Case cases[] = {
        {"freed in the first copy, the first read", 0, false},
        {"freed in the second copy, the first read", 1, false},
        {"freed in the second copy, the second read", 1, true},
        {"freed in the first copy, the second read", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fat16Volume v;
        v.rootEntry(0, "A          ", 0x10, 3);
        v.cluster(3, Fat16Volume::folderCluster(3, 0));
        v.setFat(3, 0xFFFF);
        // A crashed write: a chain of two clusters no entry names, freed in
        // the same copy as W's.
        v.cluster(60, std::vector<std::uint8_t>(Fat16Volume::kClusterBytes, 0x41));
        v.setFat(60, 61);
        v.setFat(61, 0xFFFF);
        v.setFatIn(c.freedIn, 60, 0);
        v.setFatIn(c.freedIn, 61, 0);
        v.folderOfLaterFiles(2, 0);
        v.setFat(2, 0xFFFF);
        v.setFatIn(c.freedIn, 2, 0);
        // A link out of the volume in a cluster nothing uses (in another
        // FAT sector than W's).
        if (c.secondRead) v.setFatIn(0, 400, 0xF000);
        scanQuickAndDeep(
            v, QStringLiteral("one-copy-freed.img"),
            [&](CDosPartition& scanner, const std::vector<ScannedItem>& items, bool) {
                expectQuickFoundLaterFilesIn(scanner, items, QStringLiteral("000002"));
                EXPECT_EQ(std::count_if(items.begin(), items.end(),
                                        [](const ScannedItem& item) { return item.name == QStringLiteral("000002"); }),
                          1);
            },
            false);
    }
}

// FAT16: A (cluster 3) holds W (2), full in its first cluster; W's rest at
// 50 names W's subfolder S (30, its ".." naming 2), and W's chain is freed.
// The quick scan finds W's rest by what it holds, where the folder entry of
// S is read but not walked; S is still walked as a folder found by its "."
// entry, under W: where S's chain is whole (nothing else leads to it) and
// where the FAT lost it too (freed, as when its FAT sector is zeroed).
TEST_F(FatFolderTailsTest, AFolderNamedOnlyInAFoldersRestFoundElsewhereIsWalked)
{
    for (const bool sFreed : {false, true}) {
        SCOPED_TRACE(sFreed ? "S's chain freed" : "S's chain whole");
        Fat16Volume v;
        v.rootEntry(0, "A          ", 0x10, 3);
        std::vector<std::uint8_t> a = Fat16Volume::folderCluster(3, 0);
        Fat16Volume::entry(a, 2, "W          ", 0x10, 2, 0);
        v.cluster(3, a);
        v.setFat(3, 0xFFFF);
        v.cluster(2, Fat16Volume::fullFolder(2, 3));
        std::vector<std::uint8_t> rest(Fat16Volume::kClusterBytes, 0);
        Fat16Volume::entry(rest, 0, "S          ", 0x10, 30, 0);
        Fat16Volume::entry(rest, 1, "G       TXT", 0x20, 0, 0);
        v.cluster(50, rest);
        v.folderOfLaterFiles(30, 2);
        if (!sFreed) v.setFat(30, 0xFFFF);
        quickScanFindsLaterFiles(v, QStringLiteral("rest-names-folder.img"), QStringLiteral("A/W/Folder30"));
    }
}

// FAT16: W (cluster 2) lost its entry and its chain, full in its first
// cluster; its subfolder S (30, chained) names it by its "..", so the quick
// scan finds and walks W; W's rest (50, freed too, not right after it)
// holds F.TXT and B10-B29: it is searched for as after the first walks and
// listed as the rest of a folder found by what it holds.
TEST_F(FatFolderTailsTest, TheRestOfAFreedFolderFoundByItsDotEntryIsFound)
{
    Fat16Volume v;
    v.rootEntry(0, "A          ", 0x10, 3);
    v.cluster(3, Fat16Volume::folderCluster(3, 0));
    v.setFat(3, 0xFFFF);
    std::vector<std::uint8_t> w = Fat16Volume::fullFolder(2, 0);
    Fat16Volume::entry(w, 2, "S          ", 0x10, 30, 0);
    v.cluster(2, w);
    v.cluster(30, Fat16Volume::folderCluster(30, 2));
    v.setFat(30, 0xFFFF);
    v.cluster(50, v.laterEntries(4));
    quickScanFindsLaterFiles(v, QStringLiteral("freed-found-rest.img"), QStringLiteral("Broken50"));
}

// FAT16: Y at cluster 2, full in its first cluster, its rest (F.TXT and
// B10-B29) at 24, not right after it. The rest is found by what it holds
// and listed as a lost folder, by both scans:
// - where no FAT is left (both copies wiped; every file read from its
//   first cluster, each B file a cluster);
// - where the FAT lost Y's link and a deleted file's entry in Y names 24
//   as its first cluster (the cluster given again to Y since). Where that deleted
//   file's own bytes are still at 24, nothing there is a folder.
TEST_F(FatFolderTailsTest, AFolderRestIsFoundWithoutAFatAndOverADeletedFilesCluster)
{
    enum class Damage { FatsWiped, OverDeletedFile, DeletedFileKept };
    for (const Damage damage : {Damage::FatsWiped, Damage::OverDeletedFile, Damage::DeletedFileKept}) {
        SCOPED_TRACE(damage == Damage::FatsWiped ? "FATs wiped"
                     : damage == Damage::OverDeletedFile ? "rest over a deleted file's cluster"
                                                        : "the deleted file's bytes kept");
        Fat16Volume v;
        v.rootEntry(0, "Y          ", 0x10, 2);
        std::vector<std::uint8_t> y = Fat16Volume::fullFolder(2, 0);
        if (damage == Damage::FatsWiped) v.wipeFats();
        else Fat16Volume::entry(y, 5, "\xE5" "LD     BIN", 0x20, 24, 1500);
        v.cluster(2, y);
        // The rest (its data at 4-23), or where the deleted file's bytes
        // are kept, the rest at 25 and Y's chain whole.
        const std::uint32_t rest = damage == Damage::DeletedFileKept ? 25 : 24;
        v.cluster(rest, v.laterEntries(4));
        if (damage == Damage::DeletedFileKept) {
            v.cluster(24, std::vector<std::uint8_t>(Fat16Volume::kClusterBytes, 0x41));
            v.setFat(2, 25);
            v.setFat(25, 0xFFFF);
        }
        scanQuickAndDeep(v, QStringLiteral("rest-%1.img").arg(int(damage)), [&](CDosPartition& scanner,
                                                                                const auto& items, bool) {
            const std::vector<QString> folders = laterFilesFolders(scanner, items, damage == Damage::FatsWiped);
            ASSERT_EQ(folders.size(), 20u);
            for (const QString& folder : folders)
                EXPECT_EQ(folder, damage == Damage::DeletedFileKept ? QStringLiteral("Y") : QStringLiteral("Broken24"));
            if (damage == Damage::DeletedFileKept) {
                for (const ScannedItem& item : items)
                    EXPECT_FALSE(item.path.startsWith(QStringLiteral("Broken"))) << item.path.toStdString();
            }
        });
    }
}

}  // namespace

// A FAT32 volume made by mkfs.fat, two files copied into its root by
// mcopy, then both FAT copies zeroed: nothing walks the root, but the boot
// sector still names its first cluster. The files found there are listed in
// the root (a lost part of the root is listed as Root<cluster>), their bytes
// read as runs from their first clusters, said.
TEST_F(FatFolderTailsTest, WithoutAFatTheFat32RootsOwnClusterIsListedAsTheRoot)
{
    const QString image = dir_.filePath(QStringLiteral("fat32.img"));
    {
        QFile f(image);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.resize(qint64(40) << 20));
    }
    ASSERT_EQ(testmedia::run(QStringLiteral("mkfs.fat"), {QStringLiteral("-F"), QStringLiteral("32"), QStringLiteral("-s"),
                                                         QStringLiteral("1"), QStringLiteral("-i"),
                                                         QStringLiteral("5EED0087"), image}),
              0);
    std::map<QString, QByteArray> written;
    for (int i = 0; i < 2; ++i) {
        const QString name = QStringLiteral("F%1.BIN").arg(i);
        QByteArray bytes = Fat16Volume::fileBytes(i).repeated(3 + i);
        const QString src = dir_.filePath(name);
        QFile s(src);
        ASSERT_TRUE(s.open(QIODevice::WriteOnly) && s.write(bytes) == bytes.size());
        s.close();
        ASSERT_EQ(testmedia::run(QStringLiteral("mcopy"), {QStringLiteral("-i"), image, src, QStringLiteral("::") + name},
                                 nullptr, nullptr, {QStringLiteral("MTOOLS_SKIP_CHECK=1")}),
                  0);
        written[name] = bytes;
    }
    {
        QFile f(image);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        const QByteArray boot = f.read(512);
        const ByteReader b(reinterpret_cast<const std::uint8_t*>(boot.data()), std::size_t(boot.size()));
        const qint64 fatBytes = qint64(b.le32or(36)) * 512;
        ASSERT_TRUE(f.seek(qint64(b.le16or(14)) * 512));
        ASSERT_EQ(f.write(QByteArray(int(2 * fatBytes), '\0')), 2 * fatBytes);
    }
    ImageSource source(image);
    for (const bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "deep" : "quick");
        CDosPartition scanner;
        const auto items = ScanSelectedVolume(scanner, deep);
        for (const auto& [name, bytes] : written) {
            SCOPED_TRACE(name.toStdString());
            const auto it = std::find_if(items.begin(), items.end(), [&](const ScannedItem& item) { return item.name == name; });
            ASSERT_NE(it, items.end());
            EXPECT_EQ(it->path, name);
            EXPECT_EQ(ReadBack(scanner, it->record), bytes);
        }
        App().Store().ClearResults();
    }
}
