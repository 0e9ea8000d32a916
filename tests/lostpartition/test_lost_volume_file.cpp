#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <functional>
#include <memory>
#include <vector>

#include "lostpartition/LostVolumeFile.h"
#include "tests/lostpartition/LostVolumeTestSupport.h"

using lvtest::Finds;

namespace {

std::unique_ptr<DriveNode> diskNode(DriveId id, const char* model, const char* serial, std::uint64_t sectors)
{
    auto n = std::make_unique<DriveNode>();
    n->NodeId = id;
    n->NodeType = NodeFixedDisk;
    auto r = DriveRecord::MakeDisk();
    r->DiskDriveId = id;
    r->DiskSectors = sectors;
    r->DiskSizeText = QStringLiteral("256.00 MB");
    r->DiskInfo = std::make_unique<DiskInfoBlock>();
    std::strncpy(r->DiskInfo->ModelNumber.data(), model, 40);
    std::strncpy(r->DiskInfo->SerialNumber.data(), serial, 20);
    n->NodeRecord = std::move(r);
    return n;
}

std::unique_ptr<DriveNode> lostNode(std::uint8_t kind, std::uint8_t subtype, std::uint64_t start, std::uint64_t count,
                                    DriveId disk, std::vector<std::uint32_t> folders = {}, QString path = {})
{
    auto n = std::make_unique<DriveNode>();
    n->NodeType = kind;
    n->NodePath = path;
    auto r = DriveRecord::MakeVolume();
    r->VolumeRoot = QStringLiteral("Std Vol %1").arg(start);
    r->HostDriveId = disk;
    r->StartSector = start;
    r->SectorCount = count;
    r->EndSector = start + count - 1;
    r->FsSubtype = subtype;
    r->FsCode = subtype == FsSubNtfs ? FsCodeNtfs : subtype == FsSubExFat ? FsCodeExFat : FsCodeFat;
    r->FolderClusters = folders;
    r->FolderClusterCount = std::uint32_t(folders.size());
    n->NodeRecord = std::move(r);
    return n;
}

void setList(std::vector<std::unique_ptr<DriveNode>> nodes)
{
    InstallDriveList(nullptr, 0);
    AppendDriveNodes(std::move(nodes), true);
}

std::vector<std::unique_ptr<DriveNode>> one(std::unique_ptr<DriveNode> n)
{
    std::vector<std::unique_ptr<DriveNode>> v;
    v.push_back(std::move(n));
    return v;
}

// Kind, flags, start, count and disk of every node: what a refused load must leave alone.
std::vector<std::vector<std::uint64_t>> snapshot()
{
    std::vector<std::vector<std::uint64_t>> s;
    QMutexLocker lock(&DriveListLock());
    for (const DriveNode* n = App().DriveList; n; n = n->NextNode) {
        const DriveRecord& r = *n->NodeRecord;
        s.push_back({n->NodeId, n->NodeType, n->NodeFlags, r.StartSector, r.SectorCount, r.HostDriveId});
    }
    return s;
}

class LostVolumeFile : public lvtest::DriveListTest {
protected:
    // The disk 0x80 (MODEL1, SER1) with four finds on it and one in an image.
    void makeFinds()
    {
        // Disk 0x80 is an image file, not the disk the tests run on (which
        // holds the temporary folder): a save must not go onto its source.
        mapDisks(QStringLiteral("disk0=") + image);
        std::vector<std::unique_ptr<DriveNode>> v;
        v.push_back(diskNode(0x80, "MODEL1", "SER1", 524288));
        v.push_back(lostNode(NodeLostQuick, FsSubNtfs, 2048, 100351, 0x80));
        v.push_back(lostNode(NodeLostDeep, FsSubFat32, 102400, 83968, 0x80, {5, 9, 12, 40}));
        v.push_back(lostNode(NodeLostDeep, FsSubFat16, 229376, 4096, 0x80));  // kept, not listed
        v.push_back(lostNode(NodeLostDeep, FsSubNtfs, 300000, 2000, 0x80));
        v.push_back(lostNode(NodeImageLostQuick, FsSubExFat, 186368, 43008, 255, {}, image));
        setList(std::move(v));
    }
    QString image = testmedia::path("lostvol-mbr-gone.img");
    QString file = testmedia::tempDir() + QStringLiteral("/finds.lv");
};

}  // namespace

// Saved and loaded: the volumes come back flagged as loaded, with their
// fields, folder clusters and image path; a second load replaces the
// first; a file with no volumes removes the loaded ones.
TEST_F(LostVolumeFile, SaveLoadAndLoadAgain)
{
    makeFinds();
    QString error;
    ASSERT_TRUE(SaveLostVolumeScanFile(file, &error)) << error.toStdString();
    const auto saved = Finds();

    setList(one(diskNode(0x80, "MODEL1", "SER1", 524288)));
    for (int round = 0; round < 2; ++round) {
        const LostVolumeLoadResult r = LoadLostVolumeScanFile(file);
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        EXPECT_EQ(r.source.description, QStringLiteral("MODEL1 (SER1)"));
        EXPECT_EQ(r.source.sizeText, QByteArray("256.00 MB"));
        EXPECT_EQ(r.source.kind, NodeFixedDisk);
        EXPECT_EQ(r.nodeIds.size(), 5u);
        EXPECT_EQ(r.listedIds.size(), 4u);  // the deep FAT find without folders is not listed
        const auto loaded = Finds();
        ASSERT_EQ(loaded.size(), saved.size());
        for (std::size_t i = 0; i < saved.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(loaded[i].kind, saved[i].kind);
            EXPECT_EQ(loaded[i].flags, 1);
            EXPECT_EQ(loaded[i].start, saved[i].start);
            EXPECT_EQ(loaded[i].count, saved[i].count);
            EXPECT_EQ(loaded[i].subtype, saved[i].subtype);
            EXPECT_EQ(loaded[i].disk, saved[i].disk);
            EXPECT_EQ(loaded[i].name, saved[i].name);
            EXPECT_EQ(loaded[i].path, saved[i].path);
        }
        QMutexLocker lock(&DriveListLock());
        const DriveNode* fat = App().DriveList->NextNode->NextNode;
        EXPECT_EQ(fat->NodeRecord->FolderClusters, (std::vector<std::uint32_t>{5, 9, 12, 40}));
    }
    EXPECT_TRUE(App().LostVolumeListLoaded);
    EXPECT_TRUE(App().LostVolumeScanSaved);

    // No finds: the two blocks with a count of 0; loading it empties the loaded volumes.
    const QString empty = testmedia::tempDir() + QStringLiteral("/empty.lv");
    {
        InstallDriveList(nullptr, 0);
        ASSERT_TRUE(SaveLostVolumeScanFile(empty, &error));
        EXPECT_EQ(QFile(empty).size(), 2048);
        setList(one(diskNode(0x80, "MODEL1", "SER1", 524288)));
        ASSERT_TRUE(LoadLostVolumeScanFile(file).ok);
        ASSERT_TRUE(LoadLostVolumeScanFile(empty).ok);
        EXPECT_TRUE(Finds().empty());
    }
}

// A damaged or foreign file is refused with a reason and changes nothing.
TEST_F(LostVolumeFile, RefusedFilesChangeNothing)
{
    makeFinds();
    QString error;
    ASSERT_TRUE(SaveLostVolumeScanFile(file, &error));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray good = f.readAll();
    f.close();
    const std::size_t entry = 2048;             // the first volume: NTFS on the disk
    const std::size_t record = entry + 960;     // its record
    const std::size_t second = entry + 960 + 427;  // the deep FAT find
    struct Case {
        const char* what;
        std::function<void(QByteArray&)> damage;
    } const cases[] = {
        {"copyright one character off", [](QByteArray& b) { b[230 + 5] = char(b[230 + 5] ^ 1); }},
        {"banner off", [](QByteArray& b) { b[102] = 'b'; }},
        {"a scan-state file", [](QByteArray& b) { b[1024 + 584] = 11; }},
        {"count above the entries", [](QByteArray& b) { b[100] = char(b[100] + 1); }},
        {"count below the entries", [](QByteArray& b) { b[100] = char(b[100] - 1); }},
        {"cut inside an entry", [&](QByteArray& b) { b.truncate(qsizetype(second + 500)); }},
        {"kind 5", [&](QByteArray& b) { b[qsizetype(entry + 7)] = 5; }},
        {"NTFS subtype with the FAT code", [&](QByteArray& b) { b[qsizetype(record + 302)] = 2; }},
        {"start after end", [&](QByteArray& b) { b[qsizetype(record + 277 + 7)] = char(0x7F); }},
        {"folder count on a quick find", [&](QByteArray& b) { b[qsizetype(record + 326)] = 1; }},
        {"folder count past the end", [&](QByteArray& b) { b[qsizetype(second + 960 + 326 + 3)] = char(0x40); }},
        {"bytes after the last entry", [](QByteArray& b) { b.append('x'); }},
        {"end beyond the disk", [&](QByteArray& b) { b[qsizetype(record + 293 + 3)] = char(0x10); }},
        {"volumes of two disks", [&](QByteArray& b) { b[qsizetype(second + 960 + 276)] = char(0x81); }},
    };
    setList(one(diskNode(0x80, "MODEL1", "SER1", 524288)));
    ASSERT_TRUE(LoadLostVolumeScanFile(file).ok);
    const auto before = snapshot();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray bad = good;
        c.damage(bad);
        const QString path = testmedia::tempDir() + QStringLiteral("/bad.lv");
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(bad);
        out.close();
        const LostVolumeLoadResult r = LoadLostVolumeScanFile(path);
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.error.isEmpty());
        EXPECT_EQ(snapshot(), before);
    }
}

// Disks are numbered anew at each start: the disk is found by its
// description and size, under its new number; without it the file is
// refused, naming the disk.
TEST_F(LostVolumeFile, SourceDiskFoundAgainOrNamedAbsent)
{
    makeFinds();
    QString error;
    ASSERT_TRUE(SaveLostVolumeScanFile(file, &error));
    {
        std::vector<std::unique_ptr<DriveNode>> v;
        v.push_back(diskNode(0x80, "MODEL1", "OTHER", 524288));
        v.push_back(diskNode(0x81, "MODEL1", "SER1", 524288));
        setList(std::move(v));
    }
    const LostVolumeLoadResult r = LoadLostVolumeScanFile(file);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    for (const auto& find : Finds()) EXPECT_EQ(find.disk, find.kind == NodeImageLostQuick ? 255 : 0x81);

    setList(one(diskNode(0x80, "MODEL1", "OTHER", 524288)));
    const auto before = snapshot();
    const LostVolumeLoadResult absent = LoadLostVolumeScanFile(file);
    EXPECT_FALSE(absent.ok);
    EXPECT_TRUE(absent.error.contains(QStringLiteral("MODEL1 (SER1)"))) << absent.error.toStdString();
    EXPECT_EQ(snapshot(), before);
}

// A target that cannot be written fails with a reason; the finds stay.
TEST_F(LostVolumeFile, UnwritableTargetFailsAndKeepsTheFinds)
{
    makeFinds();
    const auto before = snapshot();
    const QString plain = testmedia::writeTempFile("plain", {1, 2, 3});
    QString error;
    EXPECT_FALSE(SaveLostVolumeScanFile(plain + QStringLiteral("/finds.lv"), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(testmedia::readFile(plain), (std::vector<std::uint8_t>{1, 2, 3}));
}
