// An item whose record claims more than its source can hold (a size of
// 2^64 - 1 in a damaged directory entry or scan-state file) ends where its
// allocation or its volume ends, and is read as partial, whichever scanner
// reads it: a live FAT file ends with its cluster chain, a deleted one (read
// as contiguous) with the volume; an exFAT file with its FAT chain or with
// the cluster heap. Nothing is made up past those ends.
#include <gtest/gtest.h>

#include <QFile>

#include "scanners/exfat/CexFAT.h"
#include "scanners/fat/CDosPartition.h"
#include "tests/scanners/exfat/ExFatTestImage.h"
#include "tests/support/ImageVolumeSource.h"
#include "tests/support/ScannedItems.h"
#include "tests/support/TestMedia.h"

namespace {

struct Outcome {
    int result = -1;
    QString error;
    QByteArray bytes;
};

// Reads the item with its size made huge; the sink gives up beyond
// `cap` bytes so that a reader without a bound fails the test instead of
// running for ever.
Outcome ReadClaimingTooMuch(ScannerBase& scanner, FoundItemRecord record, std::uint64_t cap)
{
    record.Size = UINT64_MAX;
    Outcome o;
    o.result = scanner.ReadItemData(
        record,
        [&](const std::uint8_t* p, std::size_t n) {
            o.bytes.append(reinterpret_cast<const char*>(p), qsizetype(n));
            return std::uint64_t(o.bytes.size()) <= cap;
        },
        &o.error);
    return o;
}

}  // namespace

TEST(ItemBounds, AFatItemEndsWithItsChainOrItsVolume)
{
    const QString path = testmedia::path(QStringLiteral("fat-scan16.img"));
    const std::uint64_t volumeBytes = std::uint64_t(QFile(path).size());
    ImageVolumeSource source(path, FsCodeFat);
    CDosPartition scanner;
    const std::vector<ScannedItem> items = ScanSelectedVolume(scanner, false);
    const std::uint64_t cluster = std::uint64_t(scanner.SectorsPerCluster) * 512;
    ASSERT_GT(cluster, 0u);

    const struct {
        const char* path;
        std::uint64_t size;
        bool deleted;
    } cases[] = {
        {"Documents and Settings/A rather long file name.bin", 70000, false},
        {"Documents and Settings/Nested Folder/odd.bin", 4097, false},
        {"gone root file.bin", 5000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const ScannedItem* item = FindPath(items, QString::fromUtf8(c.path));
        ASSERT_NE(item, nullptr);
        ASSERT_EQ(std::uint64_t(item->record.Size), c.size);
        ASSERT_EQ((item->record.Flags & kFlagDeleted) != 0, c.deleted);
        const QByteArray whole = ReadBack(scanner, item->record);
        ASSERT_EQ(std::uint64_t(whole.size()), c.size);

        const Outcome o = ReadClaimingTooMuch(scanner, item->record, volumeBytes);
        EXPECT_EQ(o.result, kItemReadPartial) << qPrintable(o.error);
        EXPECT_TRUE(o.bytes.startsWith(whole));
        if (c.deleted) {
            // Read as one run from its first cluster: up to the volume's end.
            EXPECT_LE(std::uint64_t(o.bytes.size()), volumeBytes);
            EXPECT_TRUE(o.error.contains(QStringLiteral("past the end of the source"))) << qPrintable(o.error);
        } else {
            // Its chain: the clusters the file's own size needs.
            EXPECT_EQ(std::uint64_t(o.bytes.size()), (c.size + cluster - 1) / cluster * cluster);
            EXPECT_TRUE(o.error.contains(QStringLiteral("without data"))) << qPrintable(o.error);
        }
    }
}

TEST(ItemBounds, AnExFatEntryOfTwoToTheSixtyFourEndsWithItsChainOrTheHeap)
{
    using namespace exfattest;
    // 64 clusters of 1 KiB; a fragmented file on clusters 10 and 12 and a
    // contiguous one from cluster 20, both claiming 2^64 - 1 bytes.
    Volume v(64, 1);
    v.chain({10, 12});
    v.fill(10, 'a', v.ClusterBytes());
    v.fill(12, 'b', v.ClusterBytes());
    v.use(20);
    v.fill(20, 'c', v.ClusterBytes());
    std::vector<Entry> entries = FileSet(u"chained.bin", false, 10, UINT64_MAX, false);
    const std::vector<Entry> contiguous = FileSet(u"contiguous.bin", false, 20, UINT64_MAX, true);
    entries.insert(entries.end(), contiguous.begin(), contiguous.end());
    v.put(4, 32, entries);
    const QString path = v.Write(QStringLiteral("exfat-huge-entries.img"));
    const std::uint64_t heapBytes = 64ull * v.ClusterBytes();

    ImageSource source(path);
    CexFAT scanner;
    const std::vector<ScannedItem> items = ScanSelectedVolume(scanner, false);
    const struct {
        const char* name;
        std::uint64_t bytes;  // what the source holds for it
        char first;
    } cases[] = {
        {"chained.bin", 2ull * v.ClusterBytes(), 'a'},
        {"contiguous.bin", heapBytes - 18ull * v.ClusterBytes(), 'c'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ScannedItem* item = FindPath(items, QString::fromUtf8(c.name));
        ASSERT_NE(item, nullptr);
        ASSERT_EQ(std::uint64_t(item->record.Size), UINT64_MAX);
        const Outcome o = ReadClaimingTooMuch(scanner, item->record, heapBytes);
        EXPECT_EQ(o.result, kItemReadPartial) << qPrintable(o.error);
        EXPECT_EQ(std::uint64_t(o.bytes.size()), c.bytes);
        EXPECT_EQ(o.bytes.front(), c.first);
    }
}
