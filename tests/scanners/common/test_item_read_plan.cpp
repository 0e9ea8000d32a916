// Reading plans: where a found file's bytes lie, worked out by its scanner
// so that another thread can read them while the scan goes on. The plans
// are made the way the running preview makes them (on the scanning thread,
// for the pictures the store hands out) and for every small file after the
// scan, on real images: NTFS by mkntfs and ntfs-3g (compared with Sleuth
// Kit's icat), exFAT by mkfs.exfat (compared with the fixture's manifest)
// and discs by genisoimage and xorriso (compared with xorriso's extraction).
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutexLocker>
#include <QSet>
#include <map>
#include <memory>

#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "scanners/exfat/CexFAT.h"
#include "scanners/ntfs/NTFileSys.h"
#include "scanners/optical/CDFilesys.h"
#include "scanners/optical/DiscImage.h"
#include "store/FoundItemStore.h"
#include "store/ResultsSink.h"
#include "tests/support/ImageVolumeSource.h"
#include "tests/support/ScannedItems.h"
#include "tests/support/TestMedia.h"

namespace {

// The largest picture the store hands to the running preview.
constexpr std::uint64_t kMaxBytes = 2097152;

using Bytes = std::vector<std::uint8_t>;

struct Asked {
    FoundItemRecord record;
    bool planned = false;
    ItemReadPlan plan;
};

// Stands in for the results window: plans each picture the store hands out,
// on the scanning thread, at the moment it is found.
class PlanningSink final : public ResultsSink {
public:
    explicit PlanningSink(ScannerBase& scanner) : scanner_(scanner) {}
    void TreeChanged(std::vector<TreeChange>) override {}
    void SetStatusText(const QString&) override {}
    void SetPhaseMessage(const QString&, const QString&) override {}
    void ExpandTreeTo(std::uint32_t) override {}
    void StartPreview(const FoundItemRecord* record, int) override
    {
        Asked a;
        a.record = *record;
        a.planned = scanner_.PlanItemRead(a.record, kMaxBytes, a.plan);
        asked.push_back(std::move(a));
    }
    std::vector<Asked> asked;

private:
    ScannerBase& scanner_;
};

// The preview on, every found picture in a chosen second, the sink above.
class PreviewDuringScan {
public:
    explicit PreviewDuringScan(ScannerBase& scanner) : sink(scanner)
    {
        FoundItemStore& store = App().Store();
        store.SetResultsSink(&sink);
        store.SetScanSettingsReader([] {
            ScanSettings s;
            s.showPreviewDuringScanning = true;
            s.previewCount = 1;
            return s;
        });
        store.SetClock([this] { return now_ += 10000; });
    }
    ~PreviewDuringScan()
    {
        FoundItemStore& store = App().Store();
        store.SetResultsSink(nullptr);
        store.SetScanSettingsReader({});
        store.SetClock({});
    }
    PlanningSink sink;

private:
    std::int64_t now_ = 0;
};

Bytes ReadPlan(const ItemReadPlan& plan, int* result = nullptr)
{
    Bytes out;
    const int r = ScannerBase::ReadPlannedItem(plan, [&](const std::uint8_t* p, std::size_t n) {
        out.insert(out.end(), p, p + n);
        return true;
    });
    if (result) *result = r;
    return out;
}

Bytes ReadThrough(ScannerBase& scanner, const FoundItemRecord& record)
{
    Bytes out;
    scanner.ReadItemData(record, [&](const std::uint8_t* p, std::size_t n) {
        out.insert(out.end(), p, p + n);
        return true;
    });
    return out;
}

struct Found {
    FoundItemRecord record;
    QString path;
};

// The files of the store (folders left out) with their paths.
std::vector<Found> FoundFiles()
{
    std::vector<Found> files;
    FoundItemStore& store = App().Store();
    std::map<std::uint32_t, QString> folderPath;
    for (std::size_t i = 1; i < store.FoundItemListSize(); ++i) {
        const FoundItemRef* ref = store.FoundItemListEntry(i);
        if (!ref) continue;
        const FoundItemRecord r = ref->Record();
        const auto parent = folderPath.find(r.ParentId);
        const QString path = parent != folderPath.end() ? parent->second + u'/' + ref->NameText() : ref->NameText();
        if (r.Attributes & kAttrFolder) {
            if (!folderPath.count(r.Id)) folderPath[r.Id] = path;
        } else {
            files.push_back({r, path});
        }
    }
    return files;
}

QString PathOf(const std::vector<Found>& files, const FoundItemRecord& r)
{
    for (const Found& f : files)
        if (f.record.Id == r.Id && f.record.Start == r.Start) return f.path;
    return {};
}

QString BaseName(const QString& path) { return path.section(u'/', -1); }

// Points the application at a volume image; what a scan left goes with it.
class VolumeImage : public ImageVolumeSource {
public:
    VolumeImage(const QString& path, std::uint8_t fsCode) : ImageVolumeSource(path, fsCode) {}
    ~VolumeImage()
    {
        GlobalApp& g = App();
        g.ImageMode = 0;
        g.RawRecoveryEnabled = 0;
        g.SetScanRunning(false, false);
        g.SetWorkerEnded();
        g.Store().ClearResults();
    }
};

// Sleuth Kit's view of an NTFS image: path -> the record's default data.
class Icat {
public:
    explicit Icat(const QString& image) : image_(image)
    {
        QByteArray out;
        if (testmedia::run(QStringLiteral("fls"), {QStringLiteral("-r"), QStringLiteral("-p"), image}, &out) != 0) return;
        for (const QByteArray& line : out.split('\n')) {
            const int tab = line.indexOf('\t');
            if (tab < 0 || !line.startsWith("r/r")) continue;  // live files only
            const QByteArray spec = line.left(tab).split(' ').last();
            const QString path = QString::fromUtf8(line.mid(tab + 1));
            if (path.contains(u':')) continue;  // named streams
            const QString record = QString::fromLatin1(spec.left(spec.indexOf('-')));
            byPath_[path] = record;
            baseCount_[BaseName(path)] += 1;
            byBase_[BaseName(path)] = record;
        }
    }
    bool Listed() const { return !byPath_.isEmpty(); }
    // The file's bytes by its path, or by its name when no other file has
    // it; false when Sleuth Kit does not know it.
    bool Bytes(const QString& path, ::Bytes& out) const
    {
        QString record = byPath_.value(path);
        if (record.isEmpty() && baseCount_.value(BaseName(path)) == 1) record = byBase_.value(BaseName(path));
        if (record.isEmpty()) return false;
        QByteArray data;
        if (testmedia::run(QStringLiteral("icat"), {image_, record}, &data) != 0) return false;
        out.assign(data.begin(), data.end());
        return true;
    }

private:
    QString image_;
    QHash<QString, QString> byPath_, byBase_;
    QHash<QString, int> baseCount_;
};

std::string Describe(const QString& path, const Bytes& a, const Bytes& b)
{
    std::size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    return path.toStdString() + ": " + std::to_string(a.size()) + " vs " + std::to_string(b.size()) +
           " bytes, first difference at " + std::to_string(at);
}

}  // namespace

// A quick scan of the mixed NTFS volume: each picture is planned while it
// is found, and after the scan every file up to the limit is planned or
// refused. What is planned reads as the scanner's own reader reads it, and
// a file of each kind (resident, sparse past its initialized size, empty,
// plain) as Sleuth Kit reads it.
TEST(ItemReadPlan, NtfsQuickScanPlansEqualIcat)
{
    const QString image = testmedia::path(QStringLiteral("ntfs-mixed.img"));
    ASSERT_TRUE(QFileInfo::exists(image));
    const Icat icat(image);
    ASSERT_TRUE(icat.Listed());
    VolumeImage source(image, FsCodeNtfs);
    NTFileSys scanner;
    std::vector<Asked> asked;
    {
        PreviewDuringScan preview(scanner);
        ScanSelectedVolume(scanner, false);
        asked = std::move(preview.sink.asked);
    }
    const std::vector<Found> files = FoundFiles();

    // Both pictures of the volume were planned while the scan found them.
    QStringList planned;
    for (const Asked& a : asked) {
        const QString path = PathOf(files, a.record);
        ASSERT_TRUE(a.planned) << path.toStdString();
        Bytes expected;
        ASSERT_TRUE(icat.Bytes(path, expected)) << path.toStdString();
        const Bytes got = ReadPlan(a.plan);
        EXPECT_EQ(got, expected) << Describe(path, got, expected);
        planned << path;
    }
    planned.sort();
    EXPECT_EQ(planned, (QStringList{QStringLiteral("Pictures/Holiday/beach.jpg"),
                                    QStringLiteral("Pictures/Holiday/sunset.jpg")}));

    const QStringList kinds{QStringLiteral("tiny.txt"), QStringLiteral("Sparse/tail-hole.bin"),
                            QStringLiteral("Documents/empty.txt"), QStringLiteral("Documents/Reports/2024/annual.bin"),
                            QStringLiteral("Documents/Reports/report-q1.bin")};
    QStringList refused;
    int compared = 0;
    planned.clear();
    for (const Found& f : files) {
        ItemReadPlan plan;
        if (!scanner.PlanItemRead(f.record, kMaxBytes, plan)) {
            refused << f.path;
            continue;
        }
        planned << f.path;
        int result = 0;
        const Bytes got = ReadPlan(plan, &result);
        EXPECT_EQ(result, kItemReadComplete) << f.path.toStdString();
        const Bytes own = ReadThrough(scanner, f.record);
        EXPECT_EQ(got, own) << Describe(f.path, got, own);
        // Sleuth Kit takes a while per file: the files of each kind.
        if (!kinds.contains(f.path)) continue;
        Bytes expected;
        ASSERT_TRUE(icat.Bytes(f.path, expected)) << f.path.toStdString();
        EXPECT_EQ(got, expected) << Describe(f.path, got, expected);
        ++compared;
    }
    // Resident, sparse with a tail past its initialized size, plain.
    for (const QString& path : kinds) EXPECT_TRUE(planned.contains(path)) << path.toStdString();
    EXPECT_EQ(compared, kinds.size());
    EXPECT_GE(planned.size(), 20);
    // Compressed, runs in an extension record, above the limit.
    for (const char* path : {"Compressed/text-small.txt", "Fragmented/many-runs.bin", "Sparse/holes.bin"})
        EXPECT_TRUE(refused.contains(QString::fromUtf8(path))) << path;
}

// The deep scan finds the files by their records: the pictures it reports
// are planned from the record's sector and read as Sleuth Kit reads them.
TEST(ItemReadPlan, NtfsDeepScanPlansEqualIcat)
{
    const QString image = testmedia::path(QStringLiteral("ntfs-mixed.img"));
    ASSERT_TRUE(QFileInfo::exists(image));
    App().HeaderFilePath =
        QFileInfo(QStringLiteral(BK_TEST_MEDIA_DIR)).dir().absoluteFilePath(QStringLiteral("HeaderFile32.cfg"));
    App().LoadHeaderList();
    const Icat icat(image);
    VolumeImage source(image, FsCodeNtfs);
    NTFileSys scanner;
    std::vector<Asked> asked;
    {
        PreviewDuringScan preview(scanner);
        ScanSelectedVolume(scanner, true);
        asked = std::move(preview.sink.asked);
    }
    const std::vector<Found> files = FoundFiles();
    QStringList names;
    for (const Asked& a : asked) {
        const QString path = PathOf(files, a.record);
        if (!a.planned) continue;
        Bytes expected;
        ASSERT_TRUE(icat.Bytes(path, expected)) << path.toStdString();
        const Bytes got = ReadPlan(a.plan);
        EXPECT_EQ(got, expected) << Describe(path, got, expected);
        EXPECT_EQ(got, ReadThrough(scanner, a.record)) << path.toStdString();
        names << BaseName(path);
    }
    EXPECT_TRUE(names.contains(QStringLiteral("beach.jpg"))) << names.join(u' ').toStdString();
    EXPECT_TRUE(names.contains(QStringLiteral("sunset.jpg"))) << names.join(u' ').toStdString();
}

// exFAT: contiguous and fragmented files, planned after a quick scan, hash
// as the manifest written when the fixture was made says.
TEST(ItemReadPlan, ExFatPlansMatchTheManifest)
{
    const QString image = testmedia::path(QStringLiteral("exfat-64m.img"));
    ASSERT_TRUE(QFileInfo::exists(image));
    QFile manifest(QStringLiteral(BK_TEST_SOURCE_DIR) + QStringLiteral("/media/fixtures/exfat-64m.manifest"));
    ASSERT_TRUE(manifest.open(QIODevice::ReadOnly));
    QHash<QString, QByteArray> sha;
    QHash<QString, QByteArray> layout;
    for (const QByteArray& line : manifest.readAll().split('\n')) {
        const QList<QByteArray> f = line.split('\t');
        if (f.size() < 5 || f[0] != "live") continue;
        sha[QString::fromUtf8(f[4])] = f[3];
        layout[QString::fromUtf8(f[4])] = f[1];
    }
    VolumeImage source(image, FsCodeExFat);
    CexFAT scanner;
    ScanSelectedVolume(scanner, false);
    int matched = 0, fragmented = 0;
    for (const Found& f : FoundFiles()) {
        if (!sha.contains(f.path) || +f.record.Size > kMaxBytes) continue;
        ItemReadPlan plan;
        ASSERT_TRUE(scanner.PlanItemRead(f.record, kMaxBytes, plan)) << f.path.toStdString();
        const Bytes got = ReadPlan(plan);
        const QByteArray hash = QCryptographicHash::hash(
            QByteArrayView(reinterpret_cast<const char*>(got.data()), qsizetype(got.size())), QCryptographicHash::Sha256);
        EXPECT_EQ(hash.toHex(), sha.value(f.path)) << f.path.toStdString();
        ++matched;
        if (layout.value(f.path) == "frag") {
            EXPECT_GE(plan.runs.size(), 2u) << f.path.toStdString();
            ++fragmented;
        }
    }
    EXPECT_GE(matched, 20);
    EXPECT_GE(fragmented, 2);
}

// Discs: ISO 9660 with Joliet and Rock Ridge, the UDF bridge, HFS and HFS+
// hybrids. Every file is planned and reads as xorriso extracts it; a raw
// image of 2352-byte sectors is not planned.
TEST(ItemReadPlan, DiscImagePlansEqualXorrisoExtraction)
{
    struct Case {
        const char* image;
        bool planned;
    };
    for (const Case& c : {Case{"opt-scan-xor.iso", true}, Case{"opt-udf-gen.iso", true}, Case{"opt-hfs.iso", true},
                          Case{"opt-hfsplus.iso", true}, Case{"opt-scan-mode1.bin", false}}) {
        SCOPED_TRACE(c.image);
        const QString image = testmedia::path(QString::fromLatin1(c.image));
        ASSERT_TRUE(QFileInfo::exists(image));
        // xorriso's own view: the files by name (names met twice are left out).
        QHash<QString, QString> extracted;
        QSet<QString> twice;
        if (c.planned) {
            const QString out = testmedia::tempDir() + u'/' + QString::fromLatin1(c.image) + QStringLiteral(".x");
            ASSERT_EQ(testmedia::run(QStringLiteral("xorriso"), {QStringLiteral("-osirrox"), QStringLiteral("on"),
                                                                 QStringLiteral("-indev"), image, QStringLiteral("-extract"),
                                                                 QStringLiteral("/"), out}),
                      0);
            QDirIterator it(out, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString file = it.next();
                const QString name = QFileInfo(file).fileName().toLower();
                if (extracted.contains(name)) twice.insert(name);
                extracted[name] = file;
            }
            ASSERT_GE(extracted.size(), 3);
        }
        QString error;
        CdDrivePtr drive = DescribeDiscImage(image, &error);
        ASSERT_TRUE(drive) << error.toStdString();
        GlobalApp& g = App();
        g.RecoveryCategoryFlags = {1, 0, 0, 0, 0, 0, 0, 0};
        g.ResultsWindow = g.ResultsWindowInstance = nullptr;
        g.Store().ResetScanSession();
        CDFilesys scanner;
        scanner.ResetScanState();
        scanner.SetSource(*drive, 1);
        g.SetWorkerStarted();
        scanner.ScanTracks();
        g.SetWorkerEnded();
        int planned = 0, compared = 0;
        for (const Found& f : FoundFiles()) {
            ItemReadPlan plan;
            if (!scanner.PlanItemRead(f.record, kMaxBytes, plan)) continue;
            ++planned;
            const Bytes got = ReadPlan(plan);
            const Bytes own = ReadThrough(scanner, f.record);
            EXPECT_EQ(got, own) << Describe(f.path, got, own);
            // ISO 9660 names may carry a version and be upper case.
            const QString name = BaseName(f.path).section(u';', 0, 0).toLower();
            if (!extracted.contains(name) || twice.contains(name)) continue;
            const Bytes expected = testmedia::readFile(extracted.value(name));
            EXPECT_EQ(got, expected) << Describe(f.path, got, expected);
            ++compared;
        }
        if (c.planned) {
            EXPECT_GE(planned, 3);
            EXPECT_GE(compared, 3);
        } else {
            EXPECT_EQ(planned, 0);
        }
        scanner.FreeScanLists();
        g.Store().ClearResults();
    }
}
