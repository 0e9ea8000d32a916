// The picture preview on the other file systems and on a disc: pictures
// made by ImageMagick on an NTFS volume made by mkntfs/ntfscp (one held in
// its MFT record), in the exFAT fixture (found by their checksums in the
// image), and on an ISO made by xorriso. Each shown picture is compared
// with the original decoded and scaled by Qt. Then the embedded pictures of
// camera files carved by deep scans of FAT and NTFS volumes, compared with
// what exiftool extracts from the same files.

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QItemSelectionModel>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "devices/Settings.h"
#include "preview/PreviewExtract.h"
#include "preview/widgets/PreviewPicture.h"
#include "tests/preview/widgets/PreviewTestSupport.h"
#include "tests/results/window/ScanResultsTestSupport.h"
#include "ui/kit/ResultTrees.h"

using namespace resultstest;

class PreviewMediaCaller : public QObject {
    Q_OBJECT
public slots:
    void OnThisPage() {}
};

namespace {

// The original decoded by Qt and fitted into the box as the pane does.
QImage Expected(const QImage& original, QSize box)
{
    if (original.width() <= box.width() && original.height() <= box.height()) return original;
    return original.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// Per-channel differences of two pictures of the same size: the mean, the
// largest, and the share of pixels differing by more than `tolerance`;
// false when the sizes differ.
struct Difference {
    double mean = 0;
    double outside = 0;
    int worst = 0;
};
bool Compare(const QImage& a0, const QImage& b0, int tolerance, Difference* d)
{
    if (a0.size() != b0.size() || a0.isNull()) return false;
    const QImage a = a0.convertToFormat(QImage::Format_RGB32), b = b0.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    qint64 over = 0;
    for (int y = 0; y < a.height(); ++y) {
        const QRgb* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const QRgb* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const int v = std::max({std::abs(qRed(pa[x]) - qRed(pb[x])), std::abs(qGreen(pa[x]) - qGreen(pb[x])),
                                    std::abs(qBlue(pa[x]) - qBlue(pb[x]))});
            sum += v;
            if (v > tolerance) ++over;
            d->worst = std::max(d->worst, v);
        }
    }
    const double n = double(a.width()) * a.height();
    d->mean = sum / n;
    d->outside = double(over) / n;
    return true;
}

QStringList FolderContent(const QString& path)
{
    return QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

// The bytes of a file the exFAT fixture's manifest lists, found in the
// image by its size and checksum at a sector start (the fixture's files
// are contiguous): an original read without this program's readers.
QByteArray FindInImage(const QString& image, const QString& manifestPath, const QString& path)
{
    QFile manifest(manifestPath);
    if (!manifest.open(QIODevice::ReadOnly)) return {};
    qint64 size = -1;
    QByteArray sha;
    while (!manifest.atEnd()) {
        const QList<QByteArray> c = manifest.readLine().trimmed().split('\t');
        if (c.size() == 5 && QString::fromUtf8(c[4]) == path) {
            size = c[2].toLongLong();
            sha = c[3];
        }
    }
    QFile f(image);
    if (size <= 0 || !f.open(QIODevice::ReadOnly)) return {};
    const uchar* map = f.map(0, f.size());
    if (!map) return {};
    for (qint64 at = 0; at + size <= f.size(); at += 512) {
        const bool jpeg = map[at] == 0xFF && map[at + 1] == 0xD8;
        const bool png = std::memcmp(map + at, "\x89PNG", 4) == 0;
        if (!jpeg && !png) continue;
        const QByteArray bytes(reinterpret_cast<const char*>(map + at), size);
        if (QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex() == sha) return bytes;
    }
    return {};
}

}  // namespace

class TestPreviewMedia : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void picturesOfOtherSources_data();
    void picturesOfOtherSources();
    void cameraRawOfCarvedFiles_data();
    void cameraRawOfCarvedFiles();

private:
    ScanResults* ScanSource(const QString& image, bool disc);
    // Lists the folder of this path (names separated by "/") that holds a
    // file of the name; false when none does.
    bool OpenFolder(ScanResults* w, const QString& path, const QString& name);
    bool SelectAndWait(ScanResults* w, const QString& name);
    // Lists the entry's folder and selects the entry's row, then waits for
    // its preview.
    bool SelectEntryAndWait(ScanResults* w, const FoundItemRef* ref);

    ScratchSettings* settings_ = nullptr;
    pagetest::MessageCatcher* messages_ = nullptr;
    PreviewMediaCaller caller_;
    std::unique_ptr<RealScanners> scanners_;
};

void TestPreviewMedia::initTestCase()
{
    settings_ = new ScratchSettings;
    QImageReader::setAllocationLimit(kPreviewAllocationLimitMb);
}

void TestPreviewMedia::cleanupTestCase()
{
    pagetest::ForgetMachine();
    delete settings_;
}

void TestPreviewMedia::init()
{
    previewtest::ResetForResults();
    messages_ = new pagetest::MessageCatcher;
}

void TestPreviewMedia::cleanup()
{
    previewtest::DeleteResultsWindow();
    GlobalApp& g = App();
    if (auto* disc = qobject_cast<ScannerBase*>(g.CdScanner)) disc->FreeScanLists();
    delete g.CdScanner;
    g.CdScanner = nullptr;
    if (g.DiscSourceFlag) ForgetDiscImage();
    scanners_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    settings_->Clear();
    OpenInfoSettings()->clear();
    delete messages_;
    messages_ = nullptr;
    g.UiScale = 1.0f;
    g.FileDataBusy = 0;
    Services() = ServiceMakers{};
}

ScanResults* TestPreviewMedia::ScanSource(const QString& image, bool disc)
{
    scanners_ = std::make_unique<RealScanners>();
    const QString path = pagetest::Media(image.toLatin1().constData());
    if (disc) {
        QString error;
        if (!UseDiscImage(path, &error)) {
            qWarning("%s", qPrintable(error));
            return nullptr;
        }
    } else {
        pagetest::UseMachine(QStringLiteral("disk0=%1").arg(path));
        Choose(FirstVolume());
    }
    auto* w = qobject_cast<ScanResults*>(RecreateResultsWindow(&caller_));
    if (!w) return nullptr;
    EndWatch watch(w);
    w->StartScan();
    if (!WaitForEnd(w, watch) || !watch.completed) return nullptr;
    return w;
}

bool TestPreviewMedia::OpenFolder(ScanResults* w, const QString& path, const QString& name)
{
    // A disc lists one folder per file system of its track under one name:
    // each folder of the name is tried until one holds the file.
    FileListModel* model = w->FileList->Model();
    const auto listed = [model](const QString& n, bool folder) {
        std::vector<std::uint32_t> ids;
        for (int row = 0; row < model->RowCount(); ++row)
            if (model->Row(row).IsFolder() == folder && model->Row(row).NameView() == n) ids.push_back(model->Row(row).id);
        return ids;
    };
    const int slash = path.indexOf(u'/');
    const QString part = path.left(slash);
    if (part.isEmpty()) return !listed(name, false).empty();
    const std::uint32_t from = w->ListedFolderId;
    for (std::uint32_t id : listed(part, true)) {
        w->FillFileList(id);
        if (OpenFolder(w, slash < 0 ? QString() : path.mid(slash + 1), name)) return true;
        w->FillFileList(from);
    }
    return false;
}

bool TestPreviewMedia::SelectAndWait(ScanResults* w, const QString& name)
{
    return previewtest::SelectRowAndWait(w, name);
}

bool TestPreviewMedia::SelectEntryAndWait(ScanResults* w, const FoundItemRef* ref)
{
    w->FillFileList(ref->Record().ParentId);
    FileListModel* model = w->FileList->Model();
    for (int row = 0; row < model->RowCount(); ++row)
        if (model->Row(row).entry == ref) return SelectAndWait(w, model->Row(row).NameView().toString());
    return false;
}

void TestPreviewMedia::picturesOfOtherSources_data()
{
    QTest::addColumn<QString>("image");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("original");  // in preview-more.d, or "exfat:" and the manifest's path
    QTest::addColumn<float>("scale");
    QTest::addColumn<bool>("convert");
    const struct {
        const char *image, *folder, *name, *original;
        float scale;
        bool convert;
    } rows[] = {
        {"preview-ntfs.img", "", "big.jpg", "big.jpg", 1.0f, false},
        {"preview-ntfs.img", "", "big.jpg", "big.jpg", 1.25f, false},
        {"preview-ntfs.img", "", "small.png", "small.png", 1.0f, true},
        {"preview-ntfs.img", "", "tiny.GIF", "tiny.gif", 1.0f, false},
        {"preview-ntfs.img", "", "photo.bmp", "photo.bmp", 1.0f, false},
        {"preview-ntfs.img", "", "scan.tiff", "scan.tif", 1.0f, true},
        {"preview-ntfs.img", "", "Ferien Ü.jpeg", "inner.jpg", 1.0f, false},
        {"exfat-64m.img", "Pictures/Holiday", "beach.jpg", "exfat:Pictures/Holiday/beach.jpg", 1.0f, false},
        {"exfat-64m.img", "Pictures/Holiday", "sunset.png", "exfat:Pictures/Holiday/sunset.png", 1.25f, true},
        {"exfat-64m.img", "", "deleted-photo.jpg", "exfat:deleted-photo.jpg", 1.0f, false},
        {"disc:preview-disc.iso", "Session 1/Track 1/PICTURES (Rock Ridge)", "big.jpg", "big.jpg", 1.0f, false},
        {"disc:preview-disc.iso", "Session 1/Track 1/PICTURES (Rock Ridge)", "wide.gif", "wide.gif", 1.0f, true},
        {"disc:preview-disc.iso", "Session 1/Track 1/PICTURES (Rock Ridge)", "scan.tif", "scan.tif", 1.25f, false},
        {"disc:preview-disc.iso", "Session 1/Track 1/PICTURES (Rock Ridge)/Photos", "inner.jpeg", "inner.jpg", 1.0f, false},
    };
    for (const auto& r : rows)
        QTest::addRow("%s %s at %g%s", r.image, r.name, double(r.scale), r.convert ? " converted" : "")
            << QString::fromLatin1(r.image) << QString::fromUtf8(r.folder) << QString::fromUtf8(r.name)
            << QString::fromUtf8(r.original) << r.scale << r.convert;
}

void TestPreviewMedia::picturesOfOtherSources()
{
    QFETCH(QString, image);
    QFETCH(QString, folder);
    QFETCH(QString, name);
    QFETCH(QString, original);
    QFETCH(float, scale);
    QFETCH(bool, convert);
    const bool disc = image.startsWith(QLatin1String("disc:"));
    ScanResults* w = ScanSource(disc ? image.mid(5) : image, disc);
    QVERIFY(w);
    App().UiScale = scale;
    OpenInfoSettings()->setValue(QStringLiteral("ShowPreviewDuringScanning"), true);
    OpenInfoSettings()->setValue(QStringLiteral("ConvertPreview"), convert);
    QVERIFY2(OpenFolder(w, folder, name), qPrintable(folder));
    QStringList names;
    for (int row = 0; row < w->FileList->Model()->RowCount(); ++row)
        names << w->FileList->Model()->Row(row).NameView().toString();
    QVERIFY2(SelectAndWait(w, name), qPrintable(names.join(u',')));
    const QImage picture = previewtest::ShownPicture(w);
    QVERIFY(!picture.isNull());

    QByteArray bytes;
    if (original.startsWith(QLatin1String("exfat:"))) {
        bytes = FindInImage(pagetest::Media(image.toLatin1().constData()),
                            qEnvironmentVariable("BK_TEST_SOURCE_DIR") + QStringLiteral("/media/fixtures/exfat-64m.manifest"), original.mid(6));
    } else {
        QFile f(pagetest::Media("preview-more.d") + u'/' + original);
        if (f.open(QIODevice::ReadOnly)) bytes = f.readAll();
    }
    QVERIFY(!bytes.isEmpty());
    QImage reference;
    QVERIFY(reference.loadFromData(bytes));
    if (convert && original.endsWith(QLatin1String(".jpg"))) {
        // The re-encoding is a second JPEG generation.
        QByteArray again;
        QBuffer b(&again);
        b.open(QIODevice::WriteOnly);
        reference.save(&b, "JPEG");
        reference.loadFromData(again, "JPEG");
    }
    const QImage expected = Expected(reference, PreviewBox(scale));
    QCOMPARE(picture.size(), expected.size());
    // A JPEG decoded at a reduced size differs from a decode scaled after
    // by a few levels; no pixel further than 16.
    Difference d;
    QVERIFY(Compare(picture, expected, 16, &d));
    QVERIFY2(d.mean < 3.0 && d.outside == 0,
             qPrintable(QStringLiteral("mean %1, %2 % beyond 16, worst %3").arg(d.mean).arg(d.outside * 100).arg(d.worst)));

    // Nothing of it is left; the folder is private and goes with the results.
    const QString path = w->PreviewFiles.Path();
    QVERIFY(!path.isEmpty());
    QCOMPARE(FolderContent(path), QStringList());
    QCOMPARE(int(QFileInfo(path).permissions() & 0x7777), int(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                              QFile::ReadUser | QFile::WriteUser | QFile::ExeUser));
    QCOMPARE(int(App().FileDataBusy), 0);
    w->ResetResultsAndPreview();
    QVERIFY(!QFileInfo::exists(path));
}

void TestPreviewMedia::cameraRawOfCarvedFiles_data()
{
    QTest::addColumn<QString>("image");
    QTest::newRow("FAT deep scan") << QStringLiteral("preview-raw-fat.img");
    QTest::newRow("NTFS deep scan") << QStringLiteral("preview-raw-ntfs.img");
}

void TestPreviewMedia::cameraRawOfCarvedFiles()
{
    // The camera files of the synthetic corpus, carved by a deep scan from
    // the free clusters of a FAT and of an NTFS volume: each shows
    // the embedded JPEG that exiftool extracts from the file (the same
    // picture decoded and fitted the same way), with the first byte the
    // ERF and MRW cameras store wrong mended as exiftool mends it. Where
    // exiftool finds no preview in these minimal files, the JPEG the corpus
    // put there is the reference. A DCR's only preview is no picture: it
    // shows none, twice, and its record keeps it.
    QFETCH(QString, image);
    const QString media = pagetest::Media("");
    QFile manifest(media + QStringLiteral("/carve-synthetic.manifest"));
    QVERIFY(manifest.open(QIODevice::ReadOnly));
    struct Item {
        QString type, file;
        std::uint32_t p1o, p1l;
    };
    std::vector<Item> items;
    const QStringList camera{"NEF", "DNG", "ARW", "CR2", "PEF", "X3F", "MRW", "RAF", "MOS", "CRW", "ERF", "DCR"};
    while (!manifest.atEnd()) {
        const QList<QByteArray> c = manifest.readLine().chopped(1).split('\t');
        if (c.size() != 10 || !camera.contains(QString::fromLatin1(c[1]))) continue;
        items.push_back({QString::fromLatin1(c[1]), QString::fromLatin1(c[2]), c[4].toUInt(), c[5].toUInt()});
    }
    QCOMPARE(qsizetype(items.size()), camera.size());

    scanners_ = std::make_unique<RealScanners>();
    pagetest::UseMachine(QStringLiteral("disk0=%1").arg(media + u'/' + image));
    Choose(FirstVolume());
    auto* w = qobject_cast<ScanResults*>(RecreateResultsWindow(&caller_));
    QVERIFY(w);
    {
        EndWatch watch(w);
        w->StartDeepScan();
        QVERIFY(WaitForEnd(w, watch));
    }
    OpenInfoSettings()->setValue(QStringLiteral("ShowPreviewDuringScanning"), true);
    OpenInfoSettings()->setValue(QStringLiteral("ConvertPreview"), false);
    // exiftool writes the previews of every file (named by its type) into
    // the scratch folder, one run a tag.
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    QStringList copies;
    for (const Item& item : items) {
        QFile original(media + u'/' + item.file);
        QVERIFY(original.open(QIODevice::ReadOnly));
        copies << scratch.filePath(item.type.toLower() + u'.' + item.type.toLower());
        QFile out(copies.back());
        QVERIFY(out.open(QIODevice::WriteOnly));
        QVERIFY(out.write(original.readAll()) == original.size());
    }
    for (const char* tag : {"PreviewImage", "JpgFromRaw"}) {
        QProcess exiftool;
        exiftool.start(QStringLiteral("exiftool"), QStringList{QStringLiteral("-q"), QStringLiteral("-b"),
                                                               u'-' + QString::fromLatin1(tag), QStringLiteral("-w"),
                                                               QStringLiteral("%d%f.") + QLatin1String(tag) +
                                                                   QStringLiteral(".jpg")} +
                                                       copies);
        QVERIFY(exiftool.waitForFinished(60000));
        QCOMPARE(exiftool.exitStatus(), QProcess::NormalExit);
    }
    int byExiftool = 0;
    for (const Item& item : items) {
        // Each camera type was carved once.
        const FoundItemRef* ref = nullptr;
        int carved = 0;
        {
            FoundItemStore& store = App().Store();
            auto lock = store.ReadLock();
            for (std::uint32_t i = 0; i < store.EntryCount(); ++i) {
                const FoundItemRecord& r = store.EntryAt(i)->Record();
                if (!(r.Attributes & kAttrFolder) && store.EntryAt(i)->NameText().endsWith(u'.' + item.type)) {
                    ref = store.EntryAt(i);
                    ++carved;
                }
            }
        }
        QVERIFY2(ref && carved == 1, qPrintable(item.file));
        QFile original(media + u'/' + item.file);
        QVERIFY(original.open(QIODevice::ReadOnly));
        const QByteArray bytes = original.readAll();

        QByteArray reference;
        if (item.type != QLatin1String("DCR")) {
            for (const char* tag : {"PreviewImage", "JpgFromRaw"}) {
                QFile out(scratch.filePath(QStringLiteral("%1.%2.jpg").arg(item.type.toLower(), QLatin1String(tag))));
                if (reference.isEmpty() && out.open(QIODevice::ReadOnly)) reference = out.readAll();
            }
            if (!reference.isEmpty()) ++byExiftool;
            else reference = bytes.mid(item.p1o, item.p1l);
        }
        const FoundItemRecord before = ref->Record();
        for (int time = 0; time < 2; ++time) {
            QVERIFY2(SelectEntryAndWait(w, ref), qPrintable(item.file));
            const QImage picture = previewtest::ShownPicture(w);
            if (item.type == QLatin1String("DCR")) {
                QVERIFY(picture.isNull());
                QVERIFY(w->PreviewPlaceholder->isVisibleTo(w));
            } else {
                QImage expected;
                QVERIFY2(expected.loadFromData(reference, "JPEG"), qPrintable(item.file));
                expected = Expected(expected, PreviewBox(1.0f));
                QVERIFY2(!picture.isNull(), qPrintable(item.file));
                QCOMPARE(picture.size(), expected.size());
                Difference d;
                QVERIFY(Compare(picture, expected, 2, &d));
                QVERIFY2(d.outside == 0, qPrintable(item.file + QStringLiteral(" worst %1").arg(d.worst)));
            }
            QVERIFY(std::memcmp(&before, &ref->Record(), sizeof before) == 0);
            // The embedded picture is read into memory: no file is made.
            QVERIFY(w->PreviewFiles.Path().isEmpty() || FolderContent(w->PreviewFiles.Path()).isEmpty());
        }
        if (item.type == QLatin1String("DCR")) QVERIFY(before.Preview1Length != 0);
    }
    // exiftool read the previews of NEF, ARW, CR2, PEF, MRW, RAF and ERF.
    QVERIFY2(byExiftool >= 7, qPrintable(QString::number(byExiftool)));
}

QTEST_MAIN(TestPreviewMedia)
#include "tst_preview_media.moc"
