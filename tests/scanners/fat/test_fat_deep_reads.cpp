// The FAT32 deep scan reads its volume about once: the sectors the search
// for the volume's geometry went through are not read a second time by the
// cluster pass, which still finds what it found before (the live files of
// the intact volume with their bytes; on a volume whose FAT and root folder
// are wiped, the pictures carved from the clusters the search went through).
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <map>
#include <string>

#include "devices/ByteReader.h"
#include "support/ImageVolumeSource.h"
#include "scanners/fat/CDosPartition.h"
#include "scanners/raw/HeaderList.h"
#include "tests/scanners/ntfs/NtfsTestSupport.h"
#include "tests/support/ProcessIo.h"
#include "tests/support/TestMedia.h"

using namespace ntfstest;

namespace {

std::vector<ScannedItem> Scan(CDosPartition& scanner, bool deep, std::uint64_t* bytesRead = nullptr)
{
    GlobalApp& g = App();
    PrepareSelectedVolumeScan(scanner);
    g.RawRecoveryEnabled = 1;
    g.ReadErrorCount = 0;
    g.SetScanRunning(false, true);
    const std::uint64_t before = BytesReadSoFar();
    if (deep) scanner.DeepScan();
    else scanner.QuickScan();
    if (bytesRead) *bytesRead = BytesReadSoFar() - before;
    return CollectScannedItems();
}

bool IsFile(const ScannedItem& item)
{
    return !(item.record.Attributes & kAttrFolder);
}

bool IsLive(const ScannedItem& item)
{
    return IsFile(item) && !(item.record.Flags & kFlagDeleted);
}

// Every FAT entry from cluster 3 on cleared in both copies, and the root
// folder's cluster zeroed: the files are left to carving.
bool WipeTree(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite)) return false;
    const QByteArray boot = f.read(512);
    if (boot.size() != 512) return false;
    const ByteReader b(reinterpret_cast<const std::uint8_t*>(boot.data()), 512);
    const std::uint64_t reserved = b.le16or(14), fats = b.u8or(16), fatSectors = b.le32or(36);
    const std::uint64_t spc = b.u8or(13), root = b.le32or(44);
    if (fats == 0 || fatSectors == 0 || spc == 0 || root < 2) return false;
    for (std::uint64_t k = 0; k < fats; ++k) {
        const qint64 at = qint64((reserved + k * fatSectors) * 512 + 12);
        if (!f.seek(at) || f.write(QByteArray(qsizetype(fatSectors * 512 - 12), 0)) != qint64(fatSectors * 512 - 12))
            return false;
    }
    const qint64 rootAt = qint64((reserved + fats * fatSectors + (root - 2) * spc) * 512);
    return f.seek(rootAt) && f.write(QByteArray(qsizetype(spc * 512), 0)) == qint64(spc * 512);
}

class FatDeepReadsTest : public testing::Test {
protected:
    void SetUp() override
    {
        App().HeaderFilePath =
            QFileInfo(QStringLiteral(BK_TEST_MEDIA_DIR)).dir().absoluteFilePath(QStringLiteral("HeaderFile32.cfg"));
        App().LoadHeaderList();
    }
    void TearDown() override
    {
        App().ImageMode = 0;
        App().SetWorkerEnded();
        App().SetScanRunning(false, false);
        App().Store().ClearResults();
    }
};

}  // namespace

TEST_F(FatDeepReadsTest, DeepScanReadsTheVolumeOnceAndFindsWhatItFoundBefore)
{
    ASSERT_GT(App().Headers().ActiveHeaderList.size(), 0u);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // image, wipe the FAT and the root folder (the files are then carved).
    const struct {
        const char* image;
        bool wipe;
    } cases[] = {{"fat-scan32.img", false}, {"fat-carve.img", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        const QString intact = testmedia::path(QString::fromUtf8(c.image));
        ASSERT_TRUE(QFile::exists(intact));
        // What the intact volume holds: its live files and their bytes.
        std::map<QString, QByteArray> live;
        {
            ImageSource source(intact);
            CDosPartition scanner;
            for (const ScannedItem& item : Scan(scanner, false))
                if (IsLive(item)) live[item.path] = ReadBack(scanner, item.record);
            App().Store().ClearResults();
        }
        ASSERT_GE(live.size(), 3u);

        QString image = intact;
        if (c.wipe) {
            image = dir.filePath(QStringLiteral("wiped.img"));
            QFile::remove(image);
            ASSERT_TRUE(QFile::copy(intact, image));
            ASSERT_TRUE(WipeTree(image));
        }
        const std::uint64_t volume = std::uint64_t(QFile(image).size());
        ImageSource source(image);
        CDosPartition scanner;
        std::uint64_t read = 0;
        const auto items = Scan(scanner, true, &read);
        EXPECT_EQ(App().ReadErrorCount.load(), 0u);
        // The search reads at least a quarter of the volume before the
        // cluster pass reads every cluster.
        EXPECT_LE(double(read), 1.1 * double(volume)) << read << " bytes read of " << volume;
        if (!c.wipe) {
            for (const auto& [path, bytes] : live) {
                const ScannedItem* item = FindPath(items, path);
                ASSERT_TRUE(item) << path.toStdString();
                EXPECT_EQ(ReadBack(scanner, item->record), bytes) << path.toStdString();
            }
        } else {
            std::vector<QByteArray> carved;
            for (const ScannedItem& item : items)
                if (IsFile(item) && item.path.startsWith(QStringLiteral("Raw Data/")))
                    carved.push_back(ReadBack(scanner, item.record));
            for (const auto& [path, bytes] : live) {
                if (!path.endsWith(QStringLiteral(".jpg"))) continue;
                EXPECT_NE(std::find(carved.begin(), carved.end(), bytes), carved.end())
                    << path.toStdString() << " not carved with its bytes";
            }
        }
        App().Store().ClearResults();
    }
}

namespace {

// An empty FAT32 volume of 1.5 GiB with 4 KiB clusters (sparse), as
// mkfs.fat makes it: 1.5 MiB FAT copies. With `differ`, an entry of the
// second copy (in its tenth sector) names a cluster past the volume, so the
// copies are compared, counted and the first is loaded.
QString EmptyFat32(const QString& dir, bool differ, std::uint32_t& fatSectors)
{
    const QString path = dir + (differ ? QStringLiteral("/differ.img") : QStringLiteral("/same.img"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || !f.resize(qint64(1536) << 20)) return {};
    f.close();
    if (testmedia::run(QStringLiteral("mkfs.fat"), {QStringLiteral("-F"), QStringLiteral("32"), QStringLiteral("-s"),
                                                    QStringLiteral("8"), QStringLiteral("-i"), QStringLiteral("5EED0049"),
                                                    path}) != 0)
        return {};
    if (!f.open(QIODevice::ReadWrite)) return {};
    const QByteArray boot = f.read(512);
    const ByteReader b(reinterpret_cast<const std::uint8_t*>(boot.data()), std::size_t(boot.size()));
    fatSectors = b.le32or(36);
    if (differ) {
        const qint64 at = (qint64(b.le16or(14)) + fatSectors + 10) * 512 + 8;
        const char entry[4] = {char(0xF0), char(0xFF), char(0xFF), char(0x0F)};
        if (!f.seek(at) || f.write(entry, 4) != 4) return {};
    }
    return path;
}

// What was read while the Stop button was disabled: bytes and read calls,
// and the progress texts shown meanwhile.
struct DisabledStop {
    std::uint64_t bytes = 0, calls = 0, spans = 0;
    bool disabled = false;
    std::uint64_t bytesAt = 0, callsAt = 0;
    QStringList texts;

    void Watch(CDosPartition& scanner)
    {
        QObject::connect(&scanner, &ScannerBase::StopProcess, [this](int enable) {
            if (enable == 0 && !disabled) {
                disabled = true;
                ++spans;
                bytesAt = ProcessIo("rchar");
                callsAt = ProcessIo("syscr");
            } else if (enable != 0 && disabled) {
                disabled = false;
                bytes += ProcessIo("rchar") - bytesAt;
                calls += ProcessIo("syscr") - callsAt;
            }
        });
        QObject::connect(&scanner, &ScannerBase::ProcessInfo, [this](const QString& text) {
            if (disabled) texts << text;
        });
    }
};

}  // namespace

TEST_F(FatDeepReadsTest, WhatCannotBeStoppedReadsTheFatCopiesOnceInLargeReads)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const bool differ : {false, true}) {
        SCOPED_TRACE(differ ? "copies differ" : "copies equal");
        std::uint32_t fatSectors = 0;
        const QString image = EmptyFat32(dir.path(), differ, fatSectors);
        ASSERT_FALSE(image.isEmpty());
        ASSERT_GT(fatSectors, 2048u);  // more than one large read per copy
        ImageVolumeSource source(image, FsCodeFat);
        CDosPartition scanner;
        DisabledStop stop;
        stop.Watch(scanner);
        // The quick scan finds nothing and goes on as a deep scan, whose
        // geometry search reads the whole (empty) volume.
        std::uint64_t read = 0;
        Scan(scanner, false, &read);
        EXPECT_FALSE(stop.disabled);
        EXPECT_GE(read, std::uint64_t(1536) << 20);
        // Stop was disabled for the FAT steps of the quick and of the deep
        // scan: each reads both copies, whole, once.
        const std::uint64_t copies = 2ull * fatSectors * 512;
        EXPECT_LE(stop.bytes, 2 * copies + 64 * 512) << stop.texts.join(QStringLiteral(" | ")).toStdString();
        EXPECT_GE(stop.bytes, 2 * copies);
        const std::uint64_t largeReads = 2 * 2 * ((fatSectors + 2047) / 2048);
        EXPECT_LE(stop.calls, largeReads + 16) << stop.calls << " read calls";
        // The geometry search read the volume with Stop enabled.
        EXPECT_EQ(stop.texts.filter(QRegularExpression(QStringLiteral("^Reading sector"))).size(), 0);
        EXPECT_EQ(scanner.FatChoice, 0);
        App().Store().ClearResults();
    }
}

TEST_F(FatDeepReadsTest, AStopDuringTheGeometrySearchEndsTheScanWithoutLoadingTheFat)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::uint32_t fatSectors = 0;
    const QString image = EmptyFat32(dir.path(), false, fatSectors);
    ASSERT_FALSE(image.isEmpty());
    ImageVolumeSource source(image, FsCodeFat);
    CDosPartition scanner;
    int searchReads = 0;
    bool stopDisabledAfter = false;
    QObject::connect(&scanner, &ScannerBase::ProcessInfo, [&](const QString& text) {
        // The user presses Stop while the search reads its third chunk.
        if (text.startsWith(QStringLiteral("Reading sector")) && ++searchReads == 3) App().SetStopRequested();
    });
    QObject::connect(&scanner, &ScannerBase::StopProcess, [&](int enable) {
        if (enable == 0 && searchReads > 0) stopDisabledAfter = true;
    });
    std::uint64_t read = 0;
    const auto items = Scan(scanner, true, &read);
    EXPECT_EQ(searchReads, 3);
    EXPECT_FALSE(stopDisabledAfter);
    EXPECT_TRUE(scanner.FatBuffer.empty());
    // Three chunks and what was read ahead of them, not the volume.
    EXPECT_LT(read, std::uint64_t(64) << 20) << read << " bytes read";
    EXPECT_TRUE(items.empty());
}
