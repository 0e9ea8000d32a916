// The FAT deep scan on a FAT volume formatted over an earlier NTFS: the
// files of the NTFS root are listed under "NTFS Folder(s)" and read back
// with the bytes that were copied there; on an image cut short, the reads
// past its end fail, are counted and are not parsed, and what lies before
// the cut is still found.
#include <QFile>
#include <QTemporaryDir>
#include <map>

#include "scanners/fat/CDosPartition.h"
#include "tests/scanners/ntfs/NtfsTestSupport.h"
#include "tests/support/TestMedia.h"

using namespace ntfstest;

namespace {

std::vector<ScannedItem> FatDeepScan(CDosPartition& scanner)
{
    GlobalApp& g = App();
    PrepareSelectedVolumeScan(scanner);
    g.ReadErrorCount = 0;
    g.SetScanRunning(false, true);
    scanner.DeepScan();
    return CollectScannedItems();
}

QByteArray Original(const char* name)
{
    QFile f(testmedia::path(QStringLiteral("fat-over-ntfs.d/")) + QString::fromUtf8(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class FatOverNtfsTest : public testing::Test {
protected:
    void TearDown() override
    {
        App().ImageMode = 0;
        App().SetWorkerEnded();
        App().SetScanRunning(false, false);
        App().Store().ClearResults();
    }
};

const char* const kFiles[] = {"big old file.bin", "middle.bin", "small.txt"};

}  // namespace

TEST_F(FatOverNtfsTest, FilesOfTheEarlierNtfsRootAreListedAndReadBack)
{
    const QString image = testmedia::path(QStringLiteral("fat-over-ntfs.img"));
    ASSERT_TRUE(QFile::exists(image));
    ImageSource source(image);
    CDosPartition scanner;
    const auto items = FatDeepScan(scanner);
    // 4 KiB clusters of the earlier NTFS, on a FAT volume of 8 KiB clusters.
    EXPECT_EQ(scanner.NtfsSectorsPerCluster, 8);
    EXPECT_EQ(scanner.SectorsPerCluster, 16);
    const ScannedItem* root = FindPath(items, QStringLiteral("NTFS Folder(s)"));
    ASSERT_TRUE(root);
    EXPECT_EQ(+root->record.Id, 0xFFFFFEu);
    EXPECT_TRUE(root->record.Attributes & kAttrFolder);
    for (const char* name : kFiles) {
        const ScannedItem* item = FindPath(items, QStringLiteral("NTFS Folder(s)/") + QString::fromUtf8(name));
        ASSERT_TRUE(item) << name;
        const QByteArray original = Original(name);
        ASSERT_FALSE(original.isEmpty()) << name;
        EXPECT_EQ(+item->record.Size, std::uint64_t(original.size())) << name;
        EXPECT_EQ(+item->record.Origin, kOriginNtfsRecord) << name;
        EXPECT_EQ(ReadBack(scanner, item->record), original) << name;
    }
    EXPECT_EQ(App().ReadErrorCount.load(), 0u);
}

TEST_F(FatOverNtfsTest, ReadsPastTheEndOfACutImageFailAndAreNotParsed)
{
    const QString image = testmedia::path(QStringLiteral("fat-over-ntfs.img"));
    ASSERT_TRUE(QFile::exists(image));
    QFile in(image);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const qint64 fullSize = in.size();
    // The first 4 MiB hold the FAT and the NTFS FILE records; the clusters
    // of the two larger files lie past the cut.
    const QByteArray head = in.read(4 << 20);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString cut = dir.filePath(QStringLiteral("cut.img"));
    {
        QFile out(cut);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        ASSERT_EQ(out.write(head), head.size());
    }
    ImageSource source(cut);
    {
        // The volume still claims its full size: the reads past the cut fail.
        QMutexLocker lock(&DriveListLock());
        App().CurrentDrive->NodeRecord->SectorCount = std::uint64_t(fullSize) / 512;
        App().CurrentDrive->NodeRecord->EndSector = std::uint64_t(fullSize) / 512;
    }
    CDosPartition scanner;
    const auto items = FatDeepScan(scanner);
    EXPECT_GT(App().ReadErrorCount.load(), 0u);
    for (const char* name : kFiles) {
        const ScannedItem* item = FindPath(items, QStringLiteral("NTFS Folder(s)/") + QString::fromUtf8(name));
        ASSERT_TRUE(item) << name;
        EXPECT_EQ(+item->record.Size, std::uint64_t(Original(name).size())) << name;
    }
    // Resident data lies in the record itself.
    const ScannedItem* small = FindPath(items, QStringLiteral("NTFS Folder(s)/small.txt"));
    ASSERT_TRUE(small);
    EXPECT_EQ(ReadBack(scanner, small->record), Original("small.txt"));
    // Nothing was made of the zeros of the unreadable clusters.
    for (const ScannedItem& item : items)
        EXPECT_FALSE(item.name.startsWith(QStringLiteral("00000"))) << item.path.toStdString();
}
