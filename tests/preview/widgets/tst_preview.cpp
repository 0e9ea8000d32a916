// The file preview: the extension tables, the private folder, bounded
// picture decoding, and the results window's preview of the selected file
// on real FAT images made by mkfs.fat and mtools (pictures made by
// ImageMagick, compared with the originals decoded and scaled by Qt), the
// embedded JPEG of camera-RAW files read through the item's byte window
// (a fragmented file), and damaged pictures.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QItemSelectionModel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/stat.h>
#include <unistd.h>

#include "devices/Settings.h"
#include "preview/PreviewExtract.h"
#include "preview/PreviewFileKinds.h"
#include "preview/PreviewFolder.h"
#include "preview/widgets/PreviewPicture.h"
#include "preview/widgets/RunningPreview.h"
#include "store/FoundItemStore.h"
#include "tests/preview/widgets/PreviewTestSupport.h"
#include "tests/results/window/ScanResultsTestSupport.h"
#include "ui/kit/ResultTrees.h"
#include "ui/kit/SlidingSwitches.h"

using namespace resultstest;

class PreviewCaller : public QObject {
    Q_OBJECT
public slots:
    void OnThisPage() {}
};

namespace {

QString Original(const QString& name)
{
    return pagetest::Media("preview-fat.d") + u'/' + name;
}

// The original decoded by Qt and fitted into the box as the pane does.
QImage Expected(const QImage& original, QSize box)
{
    if (original.width() <= box.width() && original.height() <= box.height()) return original;
    return original.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// The largest difference of one colour channel between two pictures of the
// same size, and the mean difference; -1 when the sizes differ.
double MeanDifference(const QImage& a0, const QImage& b0, int* worst = nullptr)
{
    if (a0.size() != b0.size()) return -1;
    const QImage a = a0.convertToFormat(QImage::Format_RGB32), b = b0.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    int max = 0;
    for (int y = 0; y < a.height(); ++y) {
        const QRgb* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const QRgb* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const int d = std::max({std::abs(qRed(pa[x]) - qRed(pb[x])), std::abs(qGreen(pa[x]) - qGreen(pb[x])),
                                    std::abs(qBlue(pa[x]) - qBlue(pb[x]))});
            sum += d;
            max = std::max(max, d);
        }
    }
    if (worst) *worst = max;
    return sum / (double(a.width()) * a.height());
}

QStringList FolderContent(const QString& path)
{
    return QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

}  // namespace

class TestPreview : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void extensionTables_data();
    void extensionTables();
    void privateFolder();
    void fittedSizes_data();
    void fittedSizes();
    void embeddedPreviewChoiceAndRepair();

    void picturesOfAFatScan_data();
    void picturesOfAFatScan();
    void placeholdersAndGate();
    void cameraRawThroughTheByteWindow_data();
    void cameraRawThroughTheByteWindow();
    void newerSelectionCancelsTheOlder();
    void damagedPicturesStayBounded();
    void switchAfterTheScan();
    void readingPlansMatchTheFiles();
    void runningPreviewDuringTheScan();

private:
    // Scans the image on a new window and leaves it on the results page.
    ScanResults* ScanImage(const char* image);
    // Selects the file-list row of this name (in the listed folder) and
    // waits for its preview; false when there is no such row.
    bool SelectAndWait(ScanResults* w, const QString& name);

    std::unique_ptr<QTemporaryDir> privateTemp_;
    QByteArray savedTmpDir_;
    ScratchSettings* settings_ = nullptr;
    pagetest::MessageCatcher* messages_ = nullptr;
    PreviewCaller caller_;
    std::unique_ptr<RealScanners> scanners_;
};

void TestPreview::initTestCase()
{
    settings_ = new ScratchSettings;
    QImageReader::setAllocationLimit(kPreviewAllocationLimitMb);
}

void TestPreview::cleanupTestCase()
{
    pagetest::ForgetMachine();
    delete settings_;
}

void TestPreview::init()
{
    previewtest::ResetForResults();
    messages_ = new pagetest::MessageCatcher;
}

void TestPreview::cleanup()
{
    previewtest::DeleteResultsWindow();
    GlobalApp& g = App();
    if (privateTemp_) {
        if (savedTmpDir_.isNull()) qunsetenv("TMPDIR");
        else qputenv("TMPDIR", savedTmpDir_);
        privateTemp_.reset();
    }
    scanners_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    settings_->Clear();
    OpenInfoSettings()->clear();
    delete messages_;
    messages_ = nullptr;
    g.UiScale = 1.0f;
    g.FileDataBusy = 0;
    g.CheckStateBusy = 0;
    g.ListFillBusy = 0;
    Services() = ServiceMakers{};
}

ScanResults* TestPreview::ScanImage(const char* image)
{
    scanners_ = std::make_unique<RealScanners>();
    pagetest::UseMachine(QStringLiteral("disk0=%1").arg(pagetest::Media(image)));
    Choose(FirstVolume());
    auto* w = qobject_cast<ScanResults*>(RecreateResultsWindow(&caller_));
    if (!w) return nullptr;
    EndWatch watch(w);
    w->StartScan();
    if (!WaitForEnd(w, watch) || !watch.completed) return nullptr;
    return w;
}

bool TestPreview::SelectAndWait(ScanResults* w, const QString& name)
{
    return previewtest::SelectRowAndWait(w, name);
}

// ---- Engine pieces

void TestPreview::extensionTables_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("path");
    const int video = int(PreviewPath::Video), audio = int(PreviewPath::Audio), doc = int(PreviewPath::Document),
              pic = int(PreviewPath::Picture), raw = int(PreviewPath::CameraRaw), none = int(PreviewPath::None);
    const std::pair<const char*, int> rows[] = {
        {"a.wmv", video}, {"a.AVI", video}, {"a.Mpeg", video}, {"a.mpg", video}, {"a.asf", video}, {"a.MoV", video},
        {"a.mp4", video}, {"a.3gp", video}, {"a.3G2", video}, {"a.wma", audio}, {"a.WAV", audio}, {"a.mp3", audio},
        {"a.midi", audio}, {"a.Mid", audio}, {"a.txt", doc}, {"a.HtM", doc}, {"a.html", doc}, {"a.c", doc},
        {"a.CPP", doc}, {"a.h", doc}, {"a.doc", doc}, {"a.docx", doc}, {"a.xls", doc}, {"a.XLSX", doc},
        {"a.ppt", doc}, {"a.pptx", doc}, {"a.pdf", doc}, {"a.jpeg", pic}, {"a.JPG", pic}, {"a.tiff", pic},
        {"a.Tif", pic}, {"a.png", pic}, {"a.bmp", pic}, {"a.GIF", pic}, {"b.c.gif", pic}, {"x.nef", raw},
        {"x.CRW", raw}, {"x.cr2", raw}, {"x.orf", raw}, {"x.sr2", raw}, {"x.srf", raw}, {"x.k25", raw},
        {"x.kdc", raw}, {"x.DCR", raw}, {"x.raf", raw}, {"x.mrw", raw}, {"x.pef", raw}, {"x.arw", raw},
        {"x.dng", raw}, {"x.Erf", raw}, {"x.nrw", raw}, {"x.mos", raw}, {"x.raw", raw}, {"x.x3f", raw},
        {"README", none}, {"notes.rtf", none}, {"photo.jpg.bak", none}, {"trailing.", none}, {"a.jpe", none},
        {"JPG", none}};
    for (const auto& [name, path] : rows) QTest::newRow(name) << QString::fromLatin1(name) << path;
}

void TestPreview::extensionTables()
{
    QFETCH(QString, name);
    QFETCH(int, path);
    QCOMPARE(int(ClassifyPreview(name)), path);
    QCOMPARE(IsImageFile(name), path == int(PreviewPath::Picture));
    QCOMPARE(IsConvertibleImageFile(name), path == int(PreviewPath::Picture));
    QCOMPARE(IsCameraRawFile(name), path == int(PreviewPath::CameraRaw));
}

void TestPreview::privateFolder()
{
    // Names are the program's own: id, counter, "Scanned", a short safe
    // extension, whatever the found name holds.
    const std::pair<const char*, const char*> extensions[] = {
        {"Holiday.JPEG", ".jpg"}, {"a.TIFF", ".tif"}, {"a.b,c", ".bc"}, {"README", ".readme"},
        {"x./../../etc", ".etc"}, {"p.\x01\x1b/\x07", ""}, {"a.verylongextension", ".verylong"}, {"dot.", ""}};
    for (const auto& [name, ext] : extensions)
        QCOMPARE(PreviewFolder::SafeExtension(QString::fromLatin1(name)), QString::fromLatin1(ext));

    QString folderPath;
    {
        PreviewFolder folder;
        QVERIFY(!folder.Exists());
        QString path1, path2;
        const int fd1 = folder.CreateFile(4711, QStringLiteral("../../x/Holiday.JPEG"), &path1);
        const int fd2 = folder.CreateFile(4294967280u, QStringLiteral("a\x01.b/c"), &path2);
        QVERIFY(fd1 >= 0 && fd2 >= 0);
        ::close(fd1);
        ::close(fd2);
        folderPath = folder.Path();
        struct stat st {};
        QCOMPARE(::lstat(QFile::encodeName(folderPath).constData(), &st), 0);
        QVERIFY(S_ISDIR(st.st_mode));
        QCOMPARE(int(st.st_mode & 07777), 0700);
        QCOMPARE(QFileInfo(path1).absolutePath(), folderPath);
        QCOMPARE(QFileInfo(path2).absolutePath(), folderPath);
        QVERIFY(QFileInfo(path1).fileName().startsWith(QStringLiteral("4711")));
        QVERIFY(QFileInfo(path1).fileName().endsWith(QStringLiteral("Scanned.jpg")));
        QVERIFY(QFileInfo(path2).fileName().startsWith(QStringLiteral("4294967280")));
        // A name taken before (or a link planted there) is never followed.
        const std::uint32_t next = PreviewFolder::NextCounter() + 1;
        QVERIFY(QFile::link(QStringLiteral("/tmp/bk-preview-target"),
                            folderPath + QStringLiteral("/9%1Scanned.jpg").arg(next)));
        QString path3;
        QCOMPARE(folder.CreateFile(9, QStringLiteral("x.jpg"), &path3), -1);
        QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/bk-preview-target")));
        QCOMPARE(folder.Files().size(), 2);
        folder.DeleteFiles();
        QVERIFY(!QFileInfo::exists(path1) && !QFileInfo::exists(path2));
        QVERIFY(QDir(folderPath).exists());
    }
    QVERIFY(!QDir(folderPath).exists());
}

void TestPreview::fittedSizes_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<float>("scale");
    QTest::addColumn<bool>("duringScan");
    QTest::addColumn<QSize>("shown");
    QTest::newRow("2000x1500 at 1") << QSize(2000, 1500) << 1.0f << false << QSize(250, 188);
    QTest::newRow("200x100 unscaled") << QSize(200, 100) << 1.0f << false << QSize(200, 100);
    QTest::newRow("328 wide fits") << QSize(328, 100) << 1.0f << false << QSize(328, 100);
    QTest::newRow("box at 1.25") << QSize(4100, 2350) << 1.25f << false << QSize(410, 235);
    QTest::newRow("300x200 after scan") << QSize(300, 200) << 1.0f << false << QSize(282, 188);
    QTest::newRow("330x100 during scan") << QSize(330, 100) << 1.0f << true << QSize(328, 99);
    QTest::newRow("300x200 during scan") << QSize(300, 200) << 1.0f << true << QSize(237, 158);
    QTest::newRow("300x180 during scan") << QSize(300, 180) << 1.0f << true << QSize(300, 180);
}

void TestPreview::fittedSizes()
{
    QFETCH(QSize, picture);
    QFETCH(float, scale);
    QFETCH(bool, duringScan);
    QFETCH(QSize, shown);
    // The running preview tests the 188 box and fits the 158 one.
    const QSize fit = PreviewBox(scale, false);
    const QSize box = PreviewBox(scale, duringScan);
    QCOMPARE(FittedPictureSize(picture, fit, box), shown);
    QImage image(picture, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(image.save(&buffer, "PNG"));
    QCOMPARE(DecodePreviewBytes(png, fit, box, false, QStringLiteral("a.png")).size(), shown);
}

void TestPreview::embeddedPreviewChoiceAndRepair()
{
    FoundItemRecord r;
    r.Size = 100000;
    r.Preview1Offset = 100;
    r.Preview1Length = 2000;
    r.Preview2Offset = 5000;
    r.Preview2Length = 3000;
    const FoundItemRecord before = r;
    struct Case {
        const char* name;
        std::uint32_t p1Length, p2Offset;
        std::uint64_t offset;  // 0: no preview
    };
    const Case cases[] = {{"a.nef", 2000, 5000, 100}, {"a.dcr", 2000, 5000, 5000}, {"a.DCR", 2000, 0, 0},
                          {"a.nef", 0, 5000, 5000},   {"a.nef", 0, 0, 0}};
    for (const Case& c : cases) {
        r.Preview1Length = c.p1Length;
        r.Preview2Offset = c.p2Offset;
        const FoundItemRecord copy = r;
        const auto range = ChooseEmbeddedPreview(r, QString::fromLatin1(c.name));
        QCOMPARE(range ? range->offset : 0, c.offset);
        // Shown twice, the same: the record is never changed.
        QVERIFY(std::memcmp(&copy, &r, sizeof r) == 0);
        const auto again = ChooseEmbeddedPreview(r, QString::fromLatin1(c.name));
        QCOMPARE(again ? again->offset : 0, c.offset);
    }
    r = before;
    r.Preview1Length = kMaxEmbeddedPreviewBytes + 1;
    QVERIFY(!ChooseEmbeddedPreview(r, QStringLiteral("big.nef")));
    r.Preview1Length = 10;
    r.Preview1Offset = std::uint32_t(r.Size);
    QVERIFY(!ChooseEmbeddedPreview(r, QStringLiteral("past.nef")));

    const struct {
        const char* name;
        QByteArray in, out;
    } repairs[] = {
        {"a.erf", QByteArray("\xEE\xD8\xFF\xE0", 4), QByteArray("\xFF\xD8\xFF\xE0", 4)},
        {"a.ERF", QByteArray("\x00\xD8\xFF\xE0", 4), QByteArray("\x00\xD8\xFF\xE0", 4)},
        {"a.mrw", QByteArray("\x12\xD8\xFF\xE0", 4), QByteArray("\xFF\xD8\xFF\xE0", 4)},
        {"a.mrw", QByteArray("\x12\xD9\xFF\xE0", 4), QByteArray("\x12\xD9\xFF\xE0", 4)},
        {"a.nef", QByteArray("\xEE\xD8\xFF\xE0", 4), QByteArray("\xEE\xD8\xFF\xE0", 4)},
        {"a.mrw", QByteArray("\x12\xD8", 2), QByteArray("\x12\xD8", 2)},
    };
    for (const auto& rep : repairs) {
        QByteArray b = rep.in;
        RepairEmbeddedJpeg(b, QString::fromLatin1(rep.name));
        QCOMPARE(b, rep.out);
    }
}

// ---- The results window on real images

void TestPreview::picturesOfAFatScan_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("original");
    QTest::addColumn<float>("scale");
    QTest::addColumn<bool>("convert");
    QTest::addColumn<QSize>("shown");
    const struct {
        const char *folder, *name, *original;
        QSize at1;
    } pictures[] = {
        {"", "big.jpg", "big.jpg", QSize(250, 188)},   {"", "small.png", "small.png", QSize(200, 100)},
        {"", "WIDE.GIF", "wide.gif", QSize(328, 99)},  {"", "photo.bmp", "photo.bmp", QSize(250, 188)},
        {"", "scan.TIFF", "scan.tif", QSize(235, 188)}, {"Photos", "inner.jpeg", "inner.jpg", QSize(250, 188)},
    };
    for (const auto& p : pictures)
        for (bool convert : {false, true})
            QTest::addRow("%s%s", p.name, convert ? " converted" : "")
                << QString::fromLatin1(p.folder) << QString::fromLatin1(p.name) << QString::fromLatin1(p.original)
                << 1.0f << convert << p.at1;
    QTest::addRow("big.jpg at 1.25") << QString() << QStringLiteral("big.jpg") << QStringLiteral("big.jpg") << 1.25f
                                     << false << QSize(313, 235);
}

void TestPreview::picturesOfAFatScan()
{
    QFETCH(QString, folder);
    QFETCH(QString, name);
    QFETCH(QString, original);
    QFETCH(float, scale);
    QFETCH(bool, convert);
    QFETCH(QSize, shown);
    ScanResults* w = ScanImage("preview-fat.img");
    QVERIFY(w);
    App().UiScale = scale;
    OpenInfoSettings()->setValue(QStringLiteral("ConvertPreview"), convert);
    QVERIFY(OpenInfoSettings()->value(QStringLiteral("ShowPreviewDuringScanning")).toBool());
    if (!folder.isEmpty()) {
        FileListModel* model = w->FileList->Model();
        std::uint32_t id = 0;
        for (int row = 0; row < model->RowCount(); ++row)
            if (model->Row(row).NameView() == folder) id = model->Row(row).id;
        QVERIFY(id);
        w->FillFileList(id);
    }
    QVERIFY2(SelectAndWait(w, name), qPrintable(name));
    const QImage picture = previewtest::ShownPicture(w);
    QCOMPARE(picture.size(), shown);
    QImageReader::setAllocationLimit(kPreviewAllocationLimitMb);
    QImage reference(Original(original));
    QVERIFY(!reference.isNull());
    if (convert && original.endsWith(QLatin1String(".jpg"))) {
        // The re-encoding is a second JPEG generation.
        QByteArray again;
        QBuffer b(&again);
        b.open(QIODevice::WriteOnly);
        reference.save(&b, "JPEG");
        reference.loadFromData(again, "JPEG");
    }
    int worst = 0;
    const double mean = MeanDifference(picture, Expected(reference, PreviewBox(scale)), &worst);
    QVERIFY2(mean >= 0 && mean < 4.0, qPrintable(QStringLiteral("mean difference %1 (worst %2)").arg(mean).arg(worst)));
    // The copy went as soon as it was shown; the folder is private.
    const QString path = w->PreviewFiles.Path();
    QVERIFY(!path.isEmpty());
    QCOMPARE(FolderContent(path), QStringList());
    QCOMPARE(int(QFileInfo(path).permissions() & 0x7777), int(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                              QFile::ReadUser | QFile::WriteUser | QFile::ExeUser));
    QCOMPARE(int(App().FileDataBusy), 0);
    // The folder goes with the results.
    w->ResetResultsAndPreview();
    QVERIFY(!QFileInfo::exists(path));
}

void TestPreview::placeholdersAndGate()
{
    ScanResults* w = ScanImage("preview-fat.img");
    QVERIFY(w);
    const auto placeholder = [w] { return w->PreviewPlaceholder->pixmap().toImage(); };
    const QImage click96 = QImage(QStringLiteral(":/images/Resources/96-DPI/img_ClickToPreview.png"));
    const QImage none96 = QImage(QStringLiteral(":/images/Resources/96-DPI/NoPreview.png"));
    const QImage none144 = QImage(QStringLiteral(":/images/Resources/144-DPI/NoPreview.png"));
    QVERIFY(!click96.isNull() && !none96.isNull() && !none144.isNull());
    const auto same = [](const QImage& a, const QImage& b) {
        return a.convertToFormat(QImage::Format_ARGB32) == b.convertToFormat(QImage::Format_ARGB32);
    };

    QVERIFY(SelectAndWait(w, QStringLiteral("README")));
    QVERIFY(w->PreviewPlaceholder->isVisibleTo(w) && !w->PreviewPicture->isVisibleTo(w));
    QVERIFY(same(placeholder(), none96));
    QVERIFY(SelectAndWait(w, QStringLiteral("small.png")));
    QVERIFY(!previewtest::ShownPicture(w).isNull());
    QVERIFY(SelectAndWait(w, QStringLiteral("Photos")));
    QVERIFY(same(placeholder(), click96));
    QVERIFY(SelectAndWait(w, QStringLiteral("notes.rtf")));
    QVERIFY(same(placeholder(), none96));
    // A scale between the picture sets keeps the label's picture; 1.75
    // takes the 144-DPI one.
    App().UiScale = 1.1f;
    QVERIFY(SelectAndWait(w, QStringLiteral("Photos")));
    QVERIFY(same(placeholder(), none96));
    App().UiScale = 1.75f;
    QVERIFY(SelectAndWait(w, QStringLiteral("README")));
    QVERIFY(same(placeholder(), none144));
    App().UiScale = 1.0f;

    // The gate: the setting absent or false, or a busy flag, changes nothing.
    QVERIFY(SelectAndWait(w, QStringLiteral("small.png")));
    const QImage before = previewtest::ShownPicture(w);
    QVERIFY(!before.isNull());
    OpenInfoSettings()->remove(QStringLiteral("ShowPreviewDuringScanning"));
    QVERIFY(SelectAndWait(w, QStringLiteral("README")));
    QCOMPARE(previewtest::ShownPicture(w), before);
    OpenInfoSettings()->setValue(QStringLiteral("ShowPreviewDuringScanning"), false);
    QVERIFY(SelectAndWait(w, QStringLiteral("README")));
    QCOMPARE(previewtest::ShownPicture(w), before);
    OpenInfoSettings()->setValue(QStringLiteral("ShowPreviewDuringScanning"), true);
    for (AtomicFlag* flag : {&App().ListFillBusy, &App().CheckStateBusy, &App().FileDataBusy}) {
        *flag = 1;
        QVERIFY(SelectAndWait(w, QStringLiteral("README")));
        QCOMPARE(previewtest::ShownPicture(w), before);
        *flag = 0;
    }
    QVERIFY(SelectAndWait(w, QStringLiteral("notes.rtf")));
    QVERIFY(previewtest::ShownPicture(w).isNull());
    // No selection: click to preview.
    w->FileList->selectionModel()->clearSelection();
    QCoreApplication::processEvents();
    QVERIFY(same(placeholder(), click96));
}

void TestPreview::cameraRawThroughTheByteWindow_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("firstByte");  // stored first byte of the JPEG; -1 unchanged
    QTest::addColumn<bool>("shown");
    QTest::newRow("NEF") << "camera.nef" << -1 << true;
    QTest::newRow("ERF stores 0xEE") << "camera.erf" << 0xEE << true;
    QTest::newRow("MRW stores any byte") << "camera.mrw" << 0x00 << true;
    QTest::newRow("DCR with its first preview only") << "camera.dcr" << -1 << false;
}

void TestPreview::cameraRawThroughTheByteWindow()
{
    QFETCH(QString, name);
    QFETCH(int, firstByte);
    QFETCH(bool, shown);
    ScanResults* w = ScanImage("preview-fat.img");
    QVERIFY(w);
    QFile offsets(Original(QStringLiteral("raw.offset")));
    QVERIFY(offsets.open(QIODevice::ReadOnly));
    const QList<QByteArray> fields = offsets.readAll().trimmed().split(' ');
    const std::uint32_t at = fields.value(0).toUInt(), length = fields.value(1).toUInt();
    QVERIFY(at && length);

    // The file lies in two fragments and the JPEG crosses the gap: read as
    // one run from its first cluster it would hold other bytes.
    FoundItemRef* ref = nullptr;
    {
        FoundItemStore& store = App().Store();
        auto lock = store.ReadLock();
        for (std::uint32_t i = 0; i < store.EntryCount(); ++i)
            if (store.EntryAt(i)->NameText() == name) ref = const_cast<FoundItemRef*>(store.EntryAt(i));
    }
    QVERIFY(ref);
    // What the carving parsers record for a camera file: the embedded
    // picture's offset and length.
    auto& record = const_cast<FoundItemRecord&>(ref->Record());
    record.Preview1Offset = at;
    record.Preview1Length = length;
    {
        // What the medium stores (read under a name that repairs nothing).
        QByteArray jpeg;
        QVERIFY(ReadEmbeddedPreview(*PreviewSourceScanner(2), record, QStringLiteral("x.nef"), &jpeg, nullptr) !=
                kItemReadFailed);
        QCOMPARE(jpeg.size(), qsizetype(length));
        QCOMPARE(int(std::uint8_t(jpeg[0])), firstByte < 0 ? 0xFF : firstByte);
    }
    QFile original(Original(QStringLiteral("embedded.jpg")));
    QVERIFY(original.open(QIODevice::ReadOnly));
    QByteArray expectedBytes = original.readAll();
    QByteArray contiguous;
    {
        // The same range read as if the file were one run differs.
        FoundItemRecord run = record;
        run.Flags |= kFlagContiguous;
        QVERIFY(ReadEmbeddedPreview(*PreviewSourceScanner(2), run, QStringLiteral("x.nef"), &contiguous, nullptr) !=
                kItemReadFailed);
        QVERIFY(contiguous != expectedBytes);
    }
    const FoundItemRecord before = record;
    for (int time = 0; time < 2; ++time) {
        QVERIFY(SelectAndWait(w, QStringLiteral("README")));
        QVERIFY(SelectAndWait(w, name));
        const QImage picture = previewtest::ShownPicture(w);
        if (!shown) {
            QVERIFY(picture.isNull());
            QVERIFY(w->PreviewPlaceholder->isVisibleTo(w));
        } else {
            QImage reference;
            QVERIFY(reference.loadFromData(expectedBytes, "JPEG"));
            QCOMPARE(picture.size(), Expected(reference, PreviewBox(1.0f)).size());
            QVERIFY(MeanDifference(picture, Expected(reference, PreviewBox(1.0f))) < 3.0);
        }
        // The record is as it was.
        QVERIFY(std::memcmp(&before, &ref->Record(), sizeof before) == 0);
    }
}

void TestPreview::newerSelectionCancelsTheOlder()
{
    ScanResults* w = ScanImage("preview-fat.img");
    QVERIFY(w);
    FileListModel* model = w->FileList->Model();
    int big = -1, small = -1;
    for (int row = 0; row < model->RowCount(); ++row) {
        if (model->Row(row).NameView() == u"scan.TIFF") big = row;
        if (model->Row(row).NameView() == u"small.png") small = row;
    }
    QVERIFY(big >= 0 && small >= 0);
    auto* sel = w->FileList->selectionModel();
    sel->select(model->index(big, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QVERIFY(w->PreviewExtracting());
    QCOMPARE(int(App().FileDataBusy), 1);
    // The pane shows the loading animation meanwhile.
    QVERIFY(w->PreviewPlaceholder->movie());
    sel->select(model->index(small, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QTRY_VERIFY(!w->PreviewExtracting());
    QCOMPARE(previewtest::ShownPicture(w).size(), QSize(200, 100));
    QCOMPARE(int(App().FileDataBusy), 0);
    QTRY_COMPARE(FolderContent(w->PreviewFiles.Path()), QStringList());
}

void TestPreview::damagedPicturesStayBounded()
{
    // A temporary folder of this test alone, so that other programs writing
    // to the shared one are not taken for the preview's files.
    privateTemp_ = std::make_unique<QTemporaryDir>();
    QVERIFY(privateTemp_->isValid());
    savedTmpDir_ = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(privateTemp_->path()));
    ScanResults* w = ScanImage("preview-damaged.img");
    QVERIFY(w);
    const QString outside = QDir::tempPath();
    QCOMPARE(outside, privateTemp_->path());
    const QStringList tempBefore = FolderContent(outside);
    FileListModel* model = w->FileList->Model();
    QStringList names;
    for (int row = 0; row < model->RowCount(); ++row) names << model->Row(row).NameView().toString();
    // The scanner lists the picture names and the one with control
    // characters (its extension is no picture's).
    for (const char* name : {"CLAIM.PNG", "CUT.JPG", "CT\x01\x1bX.\x07NG"})
        QVERIFY2(names.contains(QString::fromLatin1(name)), qPrintable(names.join(u',')));
    for (const QString& name : names) {
        QVERIFY2(SelectAndWait(w, name), qPrintable(name));
        const QImage picture = previewtest::ShownPicture(w);
        if (name == QLatin1String("EMPTY.JPG") || name == QLatin1String("CLAIM.PNG"))
            QVERIFY2(picture.isNull(), qPrintable(name));
        if (!picture.isNull()) QVERIFY(picture.width() <= 328 && picture.height() <= 188);
        QCOMPARE(FolderContent(w->PreviewFiles.Path()), QStringList());
    }
    // The hostile names reached the pane's path but wrote nothing outside
    // the private folder.
    QStringList added;
    for (const QString& f : FolderContent(outside))
        if (!tempBefore.contains(f) && !f.startsWith(QLatin1String("bk-preview-"))) added << f;
    QVERIFY2(added.isEmpty(), qPrintable(added.join(u',')));
    // Memory: a decoded picture may not pass the allocation limit, so the
    // 60000 x 60000 claim (14 GB decoded) was refused, never allocated.
    struct rusage use {};
    getrusage(RUSAGE_SELF, &use);
    QVERIFY2(use.ru_maxrss < 1024 * 1024, qPrintable(QString::number(use.ru_maxrss)));
}

void TestPreview::switchAfterTheScan()
{
    ScanResults* w = ScanImage("preview-fat.img");
    QVERIFY(w);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    // The end of the scan leaves the switch on (at 99).
    QVERIFY(w->PreviewSwitchSlider->value() >= 50);
    QSignalSpy toggled(w->PreviewSwitchSlider, &SlidingSwitch::toggled);
    // A release when on glides down: off, stored false; the pane hides,
    // the list stays.
    QTest::mouseRelease(w->PreviewSwitchSlider, Qt::LeftButton);
    QTRY_COMPARE(toggled.count(), 1);
    QCOMPARE(w->PreviewSwitchSlider->value(), 0);
    QCOMPARE(OpenInfoSettings()->value(QStringLiteral("ShowPreviewDuringScanning")).toBool(), false);
    QVERIFY(!w->PreviewFrame->isVisible());
    QVERIFY(w->FileList->isVisible());
    QVERIFY(w->FolderTree->isVisible());
    // Selecting a picture now changes nothing.
    QVERIFY(SelectAndWait(w, QStringLiteral("small.png")));
    QVERIFY(previewtest::ShownPicture(w).isNull());
    // And back on at 0.
    QTest::mouseRelease(w->PreviewSwitchSlider, Qt::LeftButton);
    QTRY_COMPARE(toggled.count(), 2);
    QCOMPARE(w->PreviewSwitchSlider->value(), 100);
    QCOMPARE(OpenInfoSettings()->value(QStringLiteral("ShowPreviewDuringScanning")).toBool(), true);
    QVERIFY(w->PreviewFrame->isVisible());
    QVERIFY(w->FileList->isVisible());
    QVERIFY(SelectAndWait(w, QStringLiteral("photo.bmp")));
    QVERIFY(!previewtest::ShownPicture(w).isNull());
}

// The running preview reads a picture by the plan the scanner made on its
// own thread: the same bytes as the original, also for a file in two
// fragments; nothing is planned above the size limit or for a folder.
void TestPreview::readingPlansMatchTheFiles()
{
    ScanResults* w = ScanImage("preview-fat.img");
    QVERIFY(w);
    auto* scanner = PreviewSourceScanner(2);
    QVERIFY(scanner);
    struct Case {
        const char* found;
        const char* original;
        int minRuns;
    };
    for (const Case& c : {Case{"small.png", "small.png", 1}, Case{"camera.nef", "camera.nef", 2},
                          Case{"inner.jpeg", "inner.jpg", 1}}) {
        FoundItemRecord record;
        bool found = false;
        {
            FoundItemStore& store = App().Store();
            auto lock = store.ReadLock();
            for (std::uint32_t i = 0; i < store.EntryCount(); ++i)
                if (store.EntryAt(i)->NameText() == QLatin1String(c.found)) {
                    record = store.EntryAt(i)->Record();
                    found = true;
                }
        }
        QVERIFY2(found, c.found);
        ItemReadPlan plan;
        QVERIFY2(scanner->PlanItemRead(record, 2097152, plan), c.found);
        QVERIFY2(int(plan.runs.size()) >= c.minRuns, c.found);
        QByteArray bytes;
        const int result = ScannerBase::ReadPlannedItem(plan, [&](const std::uint8_t* d, std::size_t n) {
            bytes.append(reinterpret_cast<const char*>(d), qsizetype(n));
            return true;
        });
        QCOMPARE(result, kItemReadComplete);
        QFile original(Original(QString::fromLatin1(c.original)));
        QVERIFY(original.open(QIODevice::ReadOnly));
        QVERIFY2(bytes == original.readAll(), c.found);
        ItemReadPlan tooSmall;
        QVERIFY(!scanner->PlanItemRead(record, record.Size - 1, tooSmall));
    }
    FoundItemRecord folder;
    folder.Attributes = kAttrFolder;
    ItemReadPlan none;
    QVERIFY(!scanner->PlanItemRead(folder, 2097152, none));
}

// A scan with the preview on and a clock on which every picture the adders
// meet falls in a chosen second: each picture is read while the scan goes
// on, and the pane shows it during the scan, fitted into the lower box,
// with the pixels of the original.
void TestPreview::runningPreviewDuringTheScan()
{
    OpenInfoSettings()->setValue(QStringLiteral("ShowPreviewDuringScanning"), true);
    scanners_ = std::make_unique<RealScanners>();
    pagetest::UseMachine(QStringLiteral("disk0=%1").arg(pagetest::Media("preview-fat.img")));
    Choose(FirstVolume());
    auto* w = qobject_cast<ScanResults*>(RecreateResultsWindow(&caller_));
    QVERIFY(w);
    RunningPreview* worker = w->RunningPreviewWorker();
    QVERIFY(worker);

    // Ten seconds pass at every look; the scan waits (on its own thread)
    // until the picture asked for before is done, so each one is shown.
    std::atomic<std::int64_t> now{0};
    App().Store().SetClock([&now, worker] {
        QElapsedTimer t;
        t.start();
        while (worker->Busy() && t.elapsed() < 5000) QThread::msleep(1);
        return now.fetch_add(10000) + 10000;
    });

    struct Shown {
        QImage sent;
        QImage pane;
        int frameHeight;
    };
    std::vector<Shown> duringScan;
    QObject context;
    // Queued after the window's own connection: runs once the pane shows it.
    connect(worker, &RunningPreview::SetPixmap, &context, [&](const QImage& image) {
        if (App().WorkerBusy() && w->PreviewPicture->isVisibleTo(w))
            duringScan.push_back({image, w->PreviewPicture->pixmap().toImage(), w->PreviewFrame->sizeHint().height()});
    }, Qt::QueuedConnection);

    EndWatch watch(w);
    w->StartScan();
    QVERIFY(WaitForEnd(w, watch));
    QVERIFY(watch.completed);
    App().Store().SetClock({});
    QTRY_VERIFY(!worker->Busy());
    QCoreApplication::processEvents();
    disconnect(worker, nullptr, &context, nullptr);
    QVERIFY(!duringScan.empty());
    // The results page shows one thing in the pane: its click-to-preview
    // image, or a picture that was still on its way, never both.
    QVERIFY(w->PreviewPicture->isVisibleTo(w) != w->PreviewPlaceholder->isVisibleTo(w));

    // The pictures of the volume the adders may pick (2 MiB at most).
    const QSize fit = PreviewBox(1.0f), box = PreviewBox(1.0f, true);
    QStringList matched;
    QSet<int> pictureHeights;
    for (const Shown& shown : duringScan) {
        QCOMPARE(shown.pane.size(), shown.sent.size());
        // The pane keeps the box's height whatever the picture's shape.
        QCOMPARE(shown.frameHeight, box.height());
        pictureHeights.insert(shown.pane.height());
        QVERIFY(MeanDifference(shown.pane, shown.sent) < 1.0);
        QString best;
        double bestDiff = 1e9;
        for (const char* name : {"small.png", "wide.gif", "photo.bmp", "scan.tif", "inner.jpg", "big.jpg"}) {
            const QImage original(Original(QString::fromLatin1(name)));
            QVERIFY2(!original.isNull(), name);
            const QImage expected = original.width() > fit.width() || original.height() > fit.height()
                                        ? original.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                                        : original;
            const double d = MeanDifference(shown.sent, expected);
            if (d >= 0 && d < bestDiff) {
                bestDiff = d;
                best = QString::fromLatin1(name);
            }
        }
        QVERIFY2(bestDiff < 4.0, qPrintable(QStringLiteral("closest %1 differs by %2").arg(best).arg(bestDiff)));
        matched << best;
    }
    // A JPEG and a PNG among them.
    QVERIFY2(matched.contains(QStringLiteral("small.png")), qPrintable(matched.join(u' ')));
    QVERIFY2(matched.contains(QStringLiteral("inner.jpg")) || matched.contains(QStringLiteral("big.jpg")),
             qPrintable(matched.join(u' ')));
    QVERIFY2(matched.contains(QStringLiteral("wide.gif")), qPrintable(matched.join(u' ')));
    QVERIFY(pictureHeights.size() > 1);

    // Switched off: the next scan asks for nothing.
    OpenInfoSettings()->setValue(QStringLiteral("ShowPreviewDuringScanning"), false);
    auto* second = qobject_cast<ScanResults*>(RecreateResultsWindow(&caller_));
    QVERIFY(second);
    std::atomic<int> requests{0};
    QObject context2;
    connect(second->RunningPreviewWorker(), &RunningPreview::SetPixmap, &context2, [&] { ++requests; },
            Qt::QueuedConnection);
    App().Store().SetClock([&now] { return now.fetch_add(10000) + 10000; });
    EndWatch watch2(second);
    second->StartScan();
    QVERIFY(WaitForEnd(second, watch2));
    App().Store().SetClock({});
    QTRY_VERIFY(!second->RunningPreviewWorker()->Busy());
    QCoreApplication::processEvents();
    QCOMPARE(requests.load(), 0);
}

QTEST_MAIN(TestPreview)
#include "tst_preview.moc"
