// The results window and its scan session: construction at every scale,
// the scanning-page set-ups, the choice of the worker on real images (what
// it finds checked against the Sleuth Kit), the "Looking In:" text, the
// live display driven by a scripted scanner on an injected clock, Stop,
// the deep-scan notice of an NTFS volume without boot sectors and of an
// empty FAT32 volume (with Stop enabled while its volume is read), why a
// refused volume gave nothing, the notices kept above the window, the
// drive page's Scan, and fifty scans in a row in new windows.

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QMovie>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QWindow>
#include <QtEndian>
#include <QtTest>
#include <functional>

#include "ScanResultsTestSupport.h"
#include "devices/BlockSource.h"
#include "tests/support/KeysTestSupport.h"
#include "tests/support/ScriptedScanner.h"
#include "ui/kit/KeysFollowWindows.h"
#include "ui/kit/KitScale.h"
#include "ui/kit/MessageBoxes.h"
#include "ui/kit/NoticeDialogs.h"
#include "ui/kit/ResultTrees.h"
#include "ui/kit/RoundGauges.h"
#include "ui/kit/SearchBox.h"
#include "ui/kit/SlidingSwitches.h"
#include "ui/pages/DriveButtons.h"
#include "ui/pages/DriveListWindow.h"

using namespace resultstest;

// The page that hands over to the results window.
class Caller : public QObject {
    Q_OBJECT
public:
    int shown = 0;
public slots:
    void OnThisPage() { ++shown; }
};

namespace {

// Calls back with true when the widget is shown and false when it is
// hidden, as the events come.
class ShowHideWatch : public QObject {
public:
    ShowHideWatch(QWidget* widget, std::function<void(bool)> seen) : seen_(std::move(seen))
    {
        widget->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Show || event->type() == QEvent::Hide) seen_(event->type() == QEvent::Show);
        return false;
    }

private:
    std::function<void(bool)> seen_;
};

const QString kAborted = QStringLiteral("cannot be aborted");

QImage Picture(const QString& path)
{
    return QImage(path).convertToFormat(QImage::Format_ARGB32);
}

QImage Shown(const QLabel* label)
{
    return label->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
}

// File names that the Sleuth Kit lists as allocated files of the image
// that hold data.
QSet<QString> SleuthKitFiles(const QString& image, const QString& type = QString())
{
    QStringList args{QStringLiteral("-r"), QStringLiteral("-p"), QStringLiteral("-u"), QStringLiteral("-F"),
                     QStringLiteral("-l")};
    if (!type.isEmpty()) args << QStringLiteral("-f") << type;
    args << image;
    QProcess fls;
    fls.start(QStringLiteral("fls"), args);
    fls.waitForFinished(60000);
    QSet<QString> names;
    const QStringList lines = QString::fromUtf8(fls.readAllStandardOutput()).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() < 7) continue;
        const QString path = fields[1];
        const QString name = path.section(QLatin1Char('/'), -1);
        // The Sleuth Kit's own entries (metadata files, virtual folders,
        // the volume label) and files without data.
        if (name.isEmpty() || name.startsWith(QLatin1Char('$')) || path.startsWith(QLatin1Char('$')) ||
            name.endsWith(QStringLiteral("(Volume Label Entry)")) || fields[6].toLongLong() == 0)
            continue;
        names.insert(name);
    }
    return names;
}

// A disk holding the volume image as its one NTFS partition (type 7 at
// sector 2048), with the volume's first and last sector (both boot
// sectors) zeroed.
QString DiskWithoutBootSectors(const QString& volume, const QString& folder)
{
    QFile in(volume);
    if (!in.open(QIODevice::ReadOnly)) return QString();
    const qint64 sectors = in.size() / 512;
    const QString path = QDir(folder).filePath(QStringLiteral("noboot-disk.img"));
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return QString();
    QByteArray mbr(512, '\0');
    uchar* e = reinterpret_cast<uchar*>(mbr.data()) + 446;
    e[4] = 0x07;
    qToLittleEndian<quint32>(2048, e + 8);
    qToLittleEndian<quint32>(quint32(sectors), e + 12);
    mbr[510] = char(0x55);
    mbr[511] = char(0xAA);
    out.write(mbr);
    out.write(QByteArray(2047 * 512, '\0'));
    QByteArray data = in.readAll();
    data.replace(0, 512, QByteArray(512, '\0'));
    data.replace(data.size() - 512, 512, QByteArray(512, '\0'));
    out.write(data);
    return out.error() == QFile::NoError ? path : QString();
}

// Ends a scripted scan however the test ends: every gate opens, a stop is
// requested and the window's workers are waited for before the scanner goes.
class ScriptGuard {
public:
    explicit ScriptGuard(ScriptedScanner& scanner) : scanner_(scanner) {}
    ~ScriptGuard()
    {
        scanner_.ReleaseAll();
        if (auto* w = qobject_cast<ScanResults*>(App().ResultsWindow)) {
            if (w->ScanRunning()) App().RequestStop();
            for (QThread* t : std::initializer_list<QThread*>{&w->NtfsScanThread, &w->FatScanThread,
                                                              &w->ExFatScanThread, &w->CdScanThread})
                t->wait();
        }
        App().SetWorkerEnded();
        QCoreApplication::processEvents();
    }

private:
    ScriptedScanner& scanner_;
};

}  // namespace

class TestScanResults : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void construction_data();
    void construction();
    void scanningPageSetup_data();
    void scanningPageSetup();
    void deepSetupReportsItsProgress();

    void workerChoiceOnRealImages_data();
    void workerChoiceOnRealImages();
    void rawVolumeAndDeepStartRules();
    void lookingInIsElidedWithTooltip();

    void timesFollowTheInjectedClock();
    void phaseColoursAndImages();
    void stopIsDisabledWhileAStepCannotBeAborted();
    void endSignalsInOrderAndFlagsCleared();
    void stopDuringARunEndsIt();
    void stopAnsweredAfterTheEndStopsNothing();

    void ntfsWithoutBootSectorsSwitchesToDeep();
    void unreadableSectorsAreCountedInTheEndOfScanMessage_data();
    void unreadableSectorsAreCountedInTheEndOfScanMessage();
    void fatFindingNothingGoesOnDeepSeenAndStoppable();
    void fatBootSectorWithAWrongFieldIsReadByItsFolders_data();
    void fatBootSectorWithAWrongFieldIsReadByItsFolders();
    void refusedVolumeSaysWhyNothingWasFound_data();
    void refusedVolumeSaysWhyNothingWasFound();
    void switchNoticeAndEndMessageStayAboveTheWindow();
    void switchForFoldersGoingOnElsewhereHasItsOwnWords();
    void drivePageScanOpensTheResultsWindow();
    void keysFollowTheRoad();
    void deepScanSummaryWaitsForTheUser();
    void fiftyScansInNewWindows();

private:
    ScanResults* NewWindow();
    // A scripted scan of the FAT image on a new window.
    ScanResults* StartScripted(ScriptedScanner& scanner, std::unique_ptr<EndWatch>& watch);

    ScratchSettings* settings_ = nullptr;
    pagetest::MessageCatcher* messages_ = nullptr;
    Caller caller_;
    qint64 clockMs_ = 0;
    QTemporaryDir scratch_;
};

void TestScanResults::initTestCase()
{
    settings_ = new ScratchSettings;
    QVERIFY(scratch_.isValid());
    ScanClock::SetTimeSource([this] { return clockMs_; });
}

void TestScanResults::cleanupTestCase()
{
    ScanClock::SetTimeSource({});
    pagetest::ForgetMachine();
    delete settings_;
}

void TestScanResults::init()
{
    GlobalApp& g = App();
    g.UiScale = 1.0f;
    g.LanguageFlags = {};
    g.DiscSourceFlag = 0;
    g.ScanLocationKind = 0;
    g.ScanLocationPath.clear();
    g.ImageMode = 0;
    // What the home page sets: all data.
    g.RecoveryCategoryFlags = {1, 0, 0, 0, 0, 0, 0, 0};
    g.BuildSelectedExtensionList();
    clockMs_ = 0;
    Services() = ServiceMakers{};
    RegisterResultsServices();
    messages_ = new pagetest::MessageCatcher;
    pagetest::UseMachine(QStringLiteral("disk0=%1").arg(pagetest::Media("fat-scan12.img")));
}

void TestScanResults::cleanup()
{
    GlobalApp& g = App();
    if (auto* w = qobject_cast<ScanResults*>(g.ResultsWindow)) {
        EndWatch watch(w);
        if (w->ScanRunning()) {
            g.RequestStop();
            WaitForEnd(w, watch);
        }
        w->TearDownPage();
        delete w;
    }
    g.ResultsWindow = nullptr;
    if (auto* disc = qobject_cast<ScannerBase*>(g.CdScanner)) disc->FreeScanLists();
    delete g.CdScanner;
    g.CdScanner = nullptr;
    ScanResults::SetStopPrompter({});
    // Windows replaced during the test go now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    settings_->Clear();
    OpenInfoSettings()->clear();
    delete messages_;
    messages_ = nullptr;
    g.UiScale = 1.0f;
    g.LanguageFlags = {};
    Services() = ServiceMakers{};
}

ScanResults* TestScanResults::NewWindow()
{
    QWidget* window = RecreateResultsWindow(&caller_);
    auto* w = qobject_cast<ScanResults*>(window);
    Q_ASSERT(w);
    return w;
}

ScanResults* TestScanResults::StartScripted(ScriptedScanner& scanner, std::unique_ptr<EndWatch>& watch)
{
    App().FatScanner = &scanner;
    Choose(FirstVolume());
    ScanResults* w = NewWindow();
    watch = std::make_unique<EndWatch>(w);
    w->StartScan();
    return w;
}

// ---- Construction and set-up

void TestScanResults::construction_data()
{
    QTest::addColumn<float>("scale");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("folder");
    QTest::newRow("1") << 1.0f << QSize(880, 620) << "96-DPI";
    QTest::newRow("1.25") << 1.25f << QSize(1100, 775) << "120-DPI";
    QTest::newRow("1.5") << 1.5f << QSize(1320, 930) << "144-DPI";
    QTest::newRow("2") << 2.0f << QSize(1760, 1240) << "144-DPI";
    // Between the sets the next larger set is drawn down to the scale.
    QTest::newRow("1.1") << 1.1f << QSize(968, 682) << "120-DPI";
}

void TestScanResults::construction()
{
    QFETCH(float, scale);
    QFETCH(QSize, size);
    QFETCH(QString, folder);
    App().UiScale = scale;
    ScanResults w;
    QCOMPARE(w.size(), size);
    QVERIFY(!w.isVisible());
    QCOMPARE(App().ResultsWindowInstance, static_cast<QObject*>(&w));
    for (QThread* t : std::initializer_list<QThread*>{&w.NtfsScanThread, &w.FatScanThread, &w.ExFatScanThread,
                                                      &w.CdScanThread, &w.TreeExpandThread})
        QVERIFY(!t->isRunning());
    QVERIFY(!w.ScanRunning());
    QVERIFY(w.StopButton->styleSheet().contains(QLatin1Char('/') + folder + QLatin1Char('/')));
    QVERIFY(w.PreviewSwitchSlider->styleSheet().contains(folder));
    const QString green96 = QStringLiteral(":/images/Resources/96-DPI/img_Green.png");
    const QImage green = Picture(QStringLiteral(":/images/Resources/%1/img_Green.png").arg(folder));
    if (ImageSetFitsScale())
        QCOMPARE(Shown(w.ScanAnimation), green);
    else
        QCOMPARE(Shown(w.ScanAnimation).size(), ScaledPictureSize(green96));
    // What shows at the end of construction.
    QVERIFY(!w.StopButton->isHidden());
    QVERIFY(w.RecoverButton->isHidden());
    QVERIFY(w.DeepScanButton->isHidden());
    QVERIFY(w.FolderTreeFrame->isHidden());
    QVERIFY(w.FileList->isHidden());
    QVERIFY(w.PreviewFrame->isHidden());
    QVERIFY(!w.ProgressFrame->isHidden());
    QVERIFY(w.ItemFillProgress->isHidden());
    QCOMPARE(w.GraphFrame->size(), QSize(210, 210));
    QCOMPARE(w.ScanGraph->maximum(), 100.0);
    QCOMPARE(w.property("RecoverAction").value<QAction*>(), w.RecoverAction);
    // The window ends the toolbar row with the item-fill strip and a narrow piece.
    QVERIFY(w.ItemFillStrip && w.RightEndPiece);
    QCOMPARE(w.RightEndPiece->size(), QSize(int(14 * scale), int(40 * scale)));
}

void TestScanResults::scanningPageSetup_data()
{
    QTest::addColumn<int>("setting");  // -1 absent, 0 false, 1 true
    QTest::addColumn<int>("language");  // -1 none, else a LanguageFlags index
    QTest::addColumn<float>("scale");
    QTest::addColumn<bool>("on");
    QTest::addColumn<QSize>("message");
    QTest::addColumn<QSize>("values");
    QTest::addColumn<int>("labelHeight");
    // French 1, Japanese 4.
    QTest::newRow("absent") << -1 << -1 << 1.0f << false << QSize(650, 40) << QSize(350, 30) << 30;
    QTest::newRow("false, French") << 0 << 1 << 1.0f << false << QSize(700, 60) << QSize(350, 30) << 30;
    QTest::newRow("false, Japanese") << 0 << 4 << 1.0f << false << QSize(650, 40) << QSize(350, 30) << 30;
    QTest::newRow("true") << 1 << -1 << 1.0f << true << QSize(550, 40) << QSize(300, 20) << 20;
    QTest::newRow("true, French, 1.25") << 1 << 1 << 1.25f << true << QSize(687, 75) << QSize(325, 25) << 25;
    QTest::newRow("true, Japanese") << 1 << 4 << 1.0f << true << QSize(550, 40) << QSize(300, 20) << 20;
    QTest::newRow("true, German, 1.1") << 1 << 0 << 1.1f << true << QSize(588, 66) << QSize(286, 22) << 22;
}

void TestScanResults::scanningPageSetup()
{
    QFETCH(int, setting);
    QFETCH(int, language);
    QFETCH(float, scale);
    QFETCH(bool, on);
    QFETCH(QSize, message);
    QFETCH(QSize, values);
    QFETCH(int, labelHeight);
    App().UiScale = scale;
    if (language >= 0) App().LanguageFlags[std::size_t(language)] = 1;
    if (setting >= 0) OpenInfoSettings()->setValue(QStringLiteral("ShowPreviewDuringScanning"), setting == 1);

    ScanResults* w = NewWindow();
    QCOMPARE(App().ResultsWindow, static_cast<QObject*>(w));
    QCOMPARE(!w->FolderTreeFrame->isHidden(), on);
    QCOMPARE(!w->FolderTree->isHidden(), on);
    QCOMPARE(!w->TreeViewButton->isHidden(), on);
    QCOMPARE(!w->PreviewFrame->isHidden(), on);
    QCOMPARE(!w->ScanningHeaderLabel->isHidden(), !on);
    QCOMPARE(!w->SmallGraphFrame->isHidden(), on);
    QCOMPARE(!w->SmallGraphLine->isHidden(), on);
    QCOMPARE(!w->GraphFrame->isHidden(), !on);
    QVERIFY(!w->ProgressFrame->isHidden() && !w->StatusPanel->isHidden() && !w->ScanProgressTitle->isHidden());
    QCOMPARE(w->SwitchBar->height(), int((on ? 50 : 20) * scale));
    QCOMPARE(w->ScanProgressTitle->font().pointSize(), on ? 10 : 13);
    QCOMPARE(w->PhaseLabel->font().pointSize(), on ? 9 : 12);
    QCOMPARE(w->StatusCaptions[2]->font().pointSize(), on ? 9 : 11);
    QVERIFY(w->StatusCaptions[2]->font().bold());
    QCOMPARE(w->TimeLeftValue->font().pointSize(), on ? 9 : 11);
    QCOMPARE(w->StatusCaptions[0]->height(), labelHeight);
    for (QLabel* v : {w->LookingInValue, w->ScanStatusValue, w->FilesFoundValue, w->TimeElapsedValue, w->TimeLeftValue})
        QCOMPARE(v->size(), values);
    QCOMPARE(w->PhaseMessageLabel->size(), message);
    QCOMPARE(w->PreviewSwitchText->text(), on ? QStringLiteral("Turn Off Preview") : QStringLiteral("Turn On Preview"));
    QCOMPARE(w->PreviewSwitchSlider->value(), on ? 100 : 0);
    QCOMPARE(int(App().ScanPreviewSwitchState), on ? 1 : 0);
    const bool images = ImageSetFor(scale) != ImageSet::None;
    QCOMPARE(w->PreviewSwitchSlider->styleSheet().isEmpty(), !images);
    QCOMPARE(w->PreviewSwitchIcon->pixmap().isNull(), !images);
    QCOMPARE(w->PreviewPlaceholder->pixmap().isNull(), !images);
    if (images)
        QCOMPARE(Shown(w->PreviewSwitchIcon),
                 SetPixmap(on ? QStringLiteral(":/images/RecoverPage/96-DPI/img_TurnoffPreview.png")
                              : QStringLiteral(":/images/RecoverPage/96-DPI/img_TurnonPreview.png"))
                     .toImage()
                     .convertToFormat(QImage::Format_ARGB32));
    // The scanning state whatever the arrangement.
    QVERIFY(!w->StopButton->isHidden() && w->StopButton->isEnabled());
    QVERIFY(w->RecoverButton->isHidden() && w->DeepScanButton->isHidden() && w->SearchBox->isHidden());
    QVERIFY(w->FileList->isHidden());
    QCOMPARE(w->ScanGraph->maximum(), 100.0);
    QCOMPARE(w->ScanGraph->value(), 0.0);
    QCOMPARE(w->ScanSmallGraph->maximum(), 100.0);
    QCOMPARE(w->PhaseLabel->text(), QStringLiteral("Phase 1 of 1"));
    QCOMPARE(w->TimeElapsedValue->text(), QStringLiteral("Calculating..."));
    QCOMPARE(w->TimeLeftValue->text(), QStringLiteral("Calculating..."));
    QCOMPARE(w->ScanStatusValue->text(), QStringLiteral("Scanning under progress, please wait..."));
    QVERIFY(w->LookingInValue->text().isEmpty());
    QCOMPARE(w->ScanAnimation->movie(), w->ScanningMovie);
    QVERIFY(!w->BackButton->isEnabled() && !w->HomeButton->isEnabled() && !w->AboutButton->isEnabled());
}

void TestScanResults::deepSetupReportsItsProgress()
{
    ScanResults* w = NewWindow();
    QSignalSpy progress(w, &ScanResults::CleanListProgress);
    clockMs_ = 70000;
    w->SetupDeepScanningPage();
    QCOMPARE(progress.count(), 2);
    QCOMPARE(progress.at(0).at(0).toUInt(), 4u);
    QCOMPARE(progress.at(1).at(0).toUInt(), 5u);
    QVERIFY(w->PhaseMessageLabel->text().contains(QStringLiteral("is looking for your recoverable files.")));
    QVERIFY(!w->PhaseMessageLabel->isHidden());
    // The scan clock starts again with the set-up.
    clockMs_ = 72000;
    QCOMPARE(App().ScanTimer.ElapsedMs(), 2000);
}

// ---- Worker choice on real images

void TestScanResults::workerChoiceOnRealImages_data()
{
    QTest::addColumn<QString>("image");
    QTest::addColumn<QString>("worker");
    QTest::addColumn<QString>("lookingIn");
    QTest::newRow("FAT12") << "fat-scan12.img" << "FAT" << "SCAN12 (disk0)";
    QTest::newRow("FAT16") << "fat-scan16.img" << "FAT" << "SCAN16 (disk0)";
    QTest::newRow("FAT32") << "fat-scan32.img" << "FAT" << "SCAN32 (disk0)";
    QTest::newRow("exFAT fixture") << "exfat-8m.img" << "exFAT" << "";
    QTest::newRow("NTFS fixture") << "ntfs-mixed.img" << "NTFS" << "";
    QTest::newRow("mkntfs and ntfscp") << "ntfs-plain.img" << "NTFS" << "PLAIN (disk0)";
    QTest::newRow("xorriso ISO") << "opt-joliet-boot.iso" << "optical" << "CD-ROM Drive-JOLIETVOL";
}

void TestScanResults::workerChoiceOnRealImages()
{
    QFETCH(QString, image);
    QFETCH(QString, worker);
    QFETCH(QString, lookingIn);
    RealScanners scanners;
    const QString path = pagetest::Media(image.toLatin1().constData());
    QVERIFY2(QFileInfo::exists(path), qPrintable(path));
    if (worker == QLatin1String("optical")) {
        QString error;
        QVERIFY2(UseDiscImage(path, &error), qPrintable(error));
    } else {
        pagetest::UseMachine(QStringLiteral("disk0=%1").arg(path));
        DriveNode* node = FirstVolume();
        QVERIFY(node);
        QCOMPARE(int(node->NodeType), int(NodeVolume));
        Choose(node);
    }

    ScanResults* w = NewWindow();
    EndWatch watch(w);
    QSignalSpy ntfs(&w->NtfsScanThread, &QThread::started), fat(&w->FatScanThread, &QThread::started),
        exfat(&w->ExFatScanThread, &QThread::started), cd(&w->CdScanThread, &QThread::started);
    w->StartScan();
    QVERIFY(WaitForEnd(w, watch));
    QVERIFY(watch.completed);
    const QMap<QString, int> started{{QStringLiteral("NTFS"), ntfs.count()},
                                     {QStringLiteral("FAT"), fat.count()},
                                     {QStringLiteral("exFAT"), exfat.count()},
                                     {QStringLiteral("optical"), cd.count()}};
    for (auto it = started.begin(); it != started.end(); ++it)
        QCOMPARE(it.value(), it.key() == worker ? 1 : 0);
    if (!lookingIn.isEmpty()) QCOMPARE(w->LookingInValue->text(), lookingIn);
    QCOMPARE(w->SourceText, w->LookingInValue->text());
    QVERIFY(!App().WorkerBusy() && !App().AbortFlag());
    // The tree grew on the GUI thread and the totals show what was found.
    QVERIFY(w->FolderTree->Model()->rowCount() > 0);
    QCOMPARE(w->FilesFoundValue->text(),
             GlobalApp::FormatTotals(App().FoundBytesTotal, App().FoundFileCount, App().ScannedEntryCount));

    // Every file the Sleuth Kit lists was found.
    const QSet<QString> found = FoundFileNames(false);
    const QSet<QString> expected =
        SleuthKitFiles(path, worker == QLatin1String("optical") ? QStringLiteral("iso9660") : QString());
    QVERIFY2(!expected.isEmpty(), "fls lists files");
    QStringList missing;
    for (const QString& name : expected)
        if (!found.contains(name)) missing << name;
    QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("not found: ") + missing.join(QStringLiteral(", "))));

    if (worker == QLatin1String("optical")) ForgetDiscImage();
}

void TestScanResults::rawVolumeAndDeepStartRules()
{
    RealScanners scanners;
    DriveNode* node = FirstVolume();
    QVERIFY(node);
    // A volume recorded as RAW runs the FAT worker in both modes, whatever
    // its file-system code.
    node->NodeRecord->FsSubtype = FsSubRaw;
    node->NodeRecord->FsCode = FsCodeNtfs;
    Choose(node);
    for (const bool deep : {false, true}) {
        ScanResults* w = NewWindow();
        EndWatch watch(w);
        QSignalSpy fat(&w->FatScanThread, &QThread::started);
        deep ? w->StartDeepScan() : w->StartScan();
        QVERIFY(WaitForEnd(w, watch));
        QCOMPARE(fat.count(), 1);
        QCOMPARE(w->FatScanThread.Mode(), std::uint8_t(deep ? 1 : 0));
        QCOMPARE(App().DeepScanRunning(), deep);
    }
    // A deep start that no worker takes still disables Deep Scan and
    // sets the deep mode; a normal start leaves the button alone.
    node->NodeRecord->FsSubtype = FsSubLinux;
    node->NodeRecord->FsCode = FsCodeNone;
    ScanResults* w = NewWindow();
    w->DeepScanButton->setEnabled(true);
    w->StartScan();
    QVERIFY(w->DeepScanButton->isEnabled());
    QVERIFY(!w->ScanRunning());
    w->StartDeepScan();
    QVERIFY(!w->DeepScanButton->isEnabled());
    QVERIFY(!w->ScanRunning());
    QVERIFY(App().DeepScanRunning() && !App().QuickScanRunning());
    QCOMPARE(w->LookingInValue->text(), QStringLiteral("SCAN12 (disk0)"));
    // No chosen source: nothing starts, nothing is shown.
    Choose(nullptr);
    ScanResults* empty = NewWindow();
    empty->StartScan();
    QVERIFY(empty->LookingInValue->text().isEmpty());
    QVERIFY(!empty->ScanRunning());
}

void TestScanResults::lookingInIsElidedWithTooltip()
{
    RealScanners scanners;
    DriveNode* node = FirstVolume();
    const QString label = QStringLiteral("A volume label far too long for the label <b>not bold</b> of the page");
    node->NodeRecord->VolumeLabel = label;
    Choose(node);
    ScanResults* w = NewWindow();
    EndWatch watch(w);
    w->StartScan();
    const QString whole = label + QStringLiteral(" (disk0)");
    QCOMPARE(w->SourceText, whole);
    QCOMPARE(w->LookingInValue->toolTip(), whole);
    QVERIFY(w->LookingInValue->text().endsWith(QChar(0x2026)));
    QVERIFY(w->LookingInValue->text().startsWith(QStringLiteral("A volume label")));
    QCOMPARE(w->LookingInValue->textFormat(), Qt::PlainText);
    QVERIFY(WaitForEnd(w, watch));

    // A text that fits shows whole (Desktop, in the test folders).
    node->NodeRecord->VolumeLabel = QStringLiteral("SHORT");
    App().ScanLocationKind = 2;
    ScanResults* second = NewWindow();
    EndWatch watch2(second);
    second->StartScan();
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    QFontMetrics metrics(second->LookingInValue->font());
    if (metrics.horizontalAdvance(desktop) <= second->LookingInValue->width()) {
        QCOMPARE(second->LookingInValue->text(), desktop);
        QVERIFY(second->LookingInValue->toolTip().isEmpty());
    } else {
        QCOMPARE(second->LookingInValue->toolTip(), desktop);
    }
    QVERIFY(WaitForEnd(second, watch2));
}

// ---- The live display, driven by a scripted scanner

void TestScanResults::timesFollowTheInjectedClock()
{
    ScriptedScanner scanner;
    ScriptGuard guard(scanner);
    scanner.quickSteps = {
        [](ScriptedScanner& s) {
            s.Phase(QStringLiteral("Phase 1 of 1"), 2);
            s.Maximum(1000);
            s.Progress(10);  // within the first second
            s.Gate();
            s.Progress(250);
            s.Gate();
            s.Progress(0);
            s.Gate();
            s.Progress(500);
            s.Gate();
            s.Progress(1000);
            s.Gate();
        },
    };
    std::unique_ptr<EndWatch> watch;
    clockMs_ = 0;
    ScanResults* w = StartScripted(scanner, watch);
    clockMs_ = 900;
    QVERIFY(scanner.WaitForGate(1));
    QTRY_COMPARE(w->ScanGraph->value(), 10.0);
    QCOMPARE(w->TimeElapsedValue->text(), QStringLiteral("Calculating..."));
    QCOMPARE(w->TimeLeftValue->text(), QStringLiteral("Calculating..."));

    clockMs_ = 30000;
    scanner.Release();
    QVERIFY(scanner.WaitForGate(2));
    QTRY_COMPARE(w->TimeLeftValue->text(), QStringLiteral("1 minutes 30 seconds left"));
    QCOMPARE(w->TimeElapsedValue->text(), QStringLiteral("30 seconds elapsed"));

    clockMs_ = 40000;
    scanner.Release();
    QVERIFY(scanner.WaitForGate(3));
    QTRY_COMPARE(w->ScanGraph->value(), 0.0);
    QCOMPARE(w->TimeElapsedValue->text(), QStringLiteral("30 seconds elapsed"));
    QCOMPARE(w->TimeLeftValue->text(), QStringLiteral("1 minutes 30 seconds left"));

    clockMs_ = 3605000;
    scanner.Release();
    QVERIFY(scanner.WaitForGate(4));
    QTRY_COMPARE(w->TimeElapsedValue->text(), QStringLiteral("1 hours 5 seconds elapsed"));
    QCOMPARE(w->TimeLeftValue->text(), QStringLiteral("1 hours 5 seconds left"));

    // At the maximum there is nothing left to say: the label keeps its text.
    clockMs_ = 3700000;
    scanner.Release();
    QVERIFY(scanner.WaitForGate(5));
    QTRY_COMPARE(w->ScanGraph->value(), 1000.0);
    QCOMPARE(w->TimeLeftValue->text(), QStringLiteral("1 hours 5 seconds left"));
    QCOMPARE(w->TimeElapsedValue->text(), QStringLiteral("1 hours 1 minutes 40 seconds elapsed"));
    scanner.Release();
    QVERIFY(WaitForEnd(w, *watch));
}

void TestScanResults::phaseColoursAndImages()
{
    struct Style {
        QColor colour;
        const char* image;
    };
    const Style styles[6] = {{QColor(255, 96, 0), "Orange"},  {QColor(35, 199, 104), "Green"},
                             {QColor(241, 95, 116), "Pink"},  {QColor(0, 255, 210), "Aqua"},
                             {QColor(247, 216, 66), "Yellow"}, {QColor(96, 138, 232), "Blue"}};
    ScriptedScanner scanner;
    ScriptGuard guard(scanner);
    scanner.quickSteps = {[](ScriptedScanner& s) {
        // Kind 0 before the first phase: only the waiting animation stops.
        s.Phase(QStringLiteral("no phase"), 0);
        s.Maximum(50);
        s.Gate();
        for (std::uint32_t k = 1; k <= 6; ++k) {
            s.Phase(QStringLiteral("Phase %1 of 6").arg(k), k);
            s.Maximum(100 * k);
            s.Gate();
        }
        s.Phase(QStringLiteral("beyond"), 7);
        s.Maximum(70);
        s.Gate();
    }};
    std::unique_ptr<EndWatch> watch;
    ScanResults* w = StartScripted(scanner, watch);
    QCOMPARE(w->ScanningMovie->state(), QMovie::Running);
    QVERIFY(scanner.WaitForGate(1));
    QTRY_COMPARE(w->ProgressMaximum, 50u);
    QCOMPARE(w->ScanningMovie->state(), QMovie::NotRunning);
    QCOMPARE(w->ScanGraph->maximum(), 100.0);
    QCOMPARE(w->PhaseLabel->text(), QStringLiteral("Phase 1 of 1"));
    QVERIFY(w->ScanAnimation->pixmap().isNull());
    for (int k = 1; k <= 6; ++k) {
        scanner.Release();
        QVERIFY(scanner.WaitForGate(k + 1));
        QTRY_COMPARE(w->ProgressMaximum, std::uint32_t(100 * k));
        QCOMPARE(w->ScanGraph->maximum(), 100.0 * k);
        QCOMPARE(w->ScanSmallGraph->maximum(), 100.0 * k);
        for (RoundGauge* g : std::initializer_list<RoundGauge*>{w->ScanGraph, w->ScanSmallGraph}) {
            QCOMPARE(g->gradientStops().size(), 3);
            for (const auto& stop : g->gradientStops()) QCOMPARE(stop.second, styles[k - 1].colour);
            QCOMPARE(g->startAngle(), -135.0);
            QCOMPARE(g->decimalPlaces(), 0);
        }
        QCOMPARE(w->PhaseLabel->text(), QStringLiteral("Phase %1 of 6").arg(k));
        QCOMPARE(Shown(w->ScanAnimation),
                 Picture(QStringLiteral(":/images/Resources/96-DPI/") +
                         QStringLiteral("img_%1.png").arg(QLatin1String(styles[k - 1].image))));
    }
    scanner.Release();
    QVERIFY(scanner.WaitForGate(8));
    QTRY_COMPARE(w->ProgressMaximum, 70u);
    // Kind 7 keeps the gauges, caption and image of phase 6.
    QCOMPARE(w->ScanGraph->maximum(), 600.0);
    QCOMPARE(w->PhaseLabel->text(), QStringLiteral("Phase 6 of 6"));
    QCOMPARE(Shown(w->ScanAnimation), Picture(QStringLiteral(":/images/Resources/96-DPI/img_Blue.png")));
    scanner.Release();
    QVERIFY(WaitForEnd(w, *watch));
}

void TestScanResults::stopIsDisabledWhileAStepCannotBeAborted()
{
    int asked = 0;
    ScanResults::SetStopPrompter([&](ExtendedMessageDlg&) {
        ++asked;
        return int(QDialog::Rejected);
    });
    ScriptedScanner scanner;
    ScriptGuard guard(scanner);
    scanner.quickSteps = {[](ScriptedScanner& s) {
        s.Uncancellable(1, [&s] { s.Gate(); });
        s.Gate();
    }};
    std::unique_ptr<EndWatch> watch;
    ScanResults* w = StartScripted(scanner, watch);
    QVERIFY(scanner.WaitForGate(1));
    QTRY_VERIFY(w->PhaseMessageLabel->text().contains(kAborted));
    QVERIFY(!w->StopButton->isEnabled());
    QVERIFY(w->PhaseMessageLabel->text().contains(QStringLiteral("is searching critical information")));
    w->OnStop();
    QCOMPARE(asked, 0);
    scanner.Release();
    QVERIFY(scanner.WaitForGate(2));
    QTRY_VERIFY(w->StopButton->isEnabled());
    QVERIFY(!w->PhaseMessageLabel->text().contains(kAborted));
    QVERIFY(w->PhaseMessageLabel->text().contains(QStringLiteral("is looking for your recoverable files.")));
    w->OnStop();
    QCOMPARE(asked, 1);
    // The question came up with Yes and No only, No marked as the default.
    QVERIFY(!w->StopScanPrompt->YesButton->isHidden() && !w->StopScanPrompt->NoButton->isHidden());
    QVERIFY(w->StopScanPrompt->CancelButton->isHidden() && w->StopScanPrompt->ProceedButton->isHidden());
    QCOMPARE(w->StopScanPrompt->NoButton->styleSheet(), MediumButtonActiveLook());
    QVERIFY(w->StopScanPrompt->textEdit->toPlainText().contains(
        QStringLiteral("Scan cannot be resumed from the current stage.")));
    QVERIFY(!App().AbortFlag());
    scanner.Release();
    QVERIFY(WaitForEnd(w, *watch));
    QVERIFY(watch->completed);
}

void TestScanResults::endSignalsInOrderAndFlagsCleared()
{
    ScriptedScanner scanner;
    ScriptGuard guard(scanner);
    scanner.quickSteps = {[](ScriptedScanner& s) {
        s.Maximum(10);
        s.Progress(10);
        s.Totals();
    }};
    for (int run = 0; run < 2; ++run) {
        std::unique_ptr<EndWatch> watch;
        ScanResults* w = nullptr;
        QStringList order;
        App().FatScanner = &scanner;
        Choose(FirstVolume());
        w = NewWindow();
        watch = std::make_unique<EndWatch>(w);
        connect(&w->FatScanThread, &ScanWorker::HideMacFileSysWidget, this, [&] { order << QStringLiteral("hide"); });
        connect(&w->FatScanThread, &ScanWorker::SetExpandedTree, this, [&] { order << QStringLiteral("expand"); });
        connect(&w->FatScanThread, &ScanWorker::ShowRootChildItems, this, [&](bool c) {
            order << (c ? QStringLiteral("root completed") : QStringLiteral("root stopped"));
        });
        w->StartScan();
        QVERIFY(WaitForEnd(w, *watch));
        QCOMPARE(order, (QStringList{QStringLiteral("hide"), QStringLiteral("expand"), QStringLiteral("root completed")}));
        QVERIFY(!App().WorkerBusy());
        QVERIFY(!App().AbortFlag());
        // The end leaves the scanning page with its totals and a usable menu.
        QVERIFY(!w->StopButton->isEnabled());
        QVERIFY(w->BackButton->isEnabled() && w->HomeButton->isEnabled());
        QCOMPARE(w->FilesFoundValue->text(), GlobalApp::FormatTotals(App().FoundBytesTotal, App().FoundFileCount,
                                                                     App().ScannedEntryCount));
        // Nothing was found ("No Data Found !"): Back leaves at once.
        QTRY_COMPARE(messages_->Last(), QStringLiteral("No Data Found !"));
        messages_->Clear();
        const int shown = caller_.shown;
        w->BackButton->click();
        QCOMPARE(caller_.shown, shown + 1);
        QVERIFY(messages_->Texts().isEmpty());
    }
}

void TestScanResults::stopDuringARunEndsIt()
{
    ScanResults::SetStopPrompter([](ExtendedMessageDlg& q) {
        q.YesButton->setChecked(true);
        return int(QDialog::Accepted);
    });
    ScriptedScanner scanner;
    ScriptGuard guard(scanner);
    scanner.quickSteps = {[](ScriptedScanner& s) {
        s.Maximum(100);
        s.Gate();
        s.UntilStopped();
    }};
    std::unique_ptr<EndWatch> watch;
    ScanResults* w = StartScripted(scanner, watch);
    QVERIFY(scanner.WaitForGate(1));
    QTRY_VERIFY(w->StopButton->isEnabled());
    scanner.Release();
    w->StopButton->click();
    QVERIFY(WaitForEnd(w, *watch, 20000));
    QVERIFY(!watch->completed);
    QVERIFY(!App().AbortFlag());
    QVERIFY(!App().WorkerBusy());

    // No withdraws a stop request that stands.
    ScanResults::SetStopPrompter([](ExtendedMessageDlg& q) {
        q.NoButton->setChecked(true);
        return int(QDialog::Accepted);
    });
    ScriptedScanner second;
    ScriptGuard secondGuard(second);
    second.quickSteps = {[](ScriptedScanner& s) {
        s.Maximum(100);
        s.Gate();
        s.Gate();
    }};
    ScanResults* w2 = StartScripted(second, watch);
    QVERIFY(second.WaitForGate(1));
    QTRY_VERIFY(w2->StopButton->isEnabled());
    App().RequestStop();
    w2->OnStop();
    QVERIFY(!App().AbortFlag());
    second.Release();
    second.Release();
    QVERIFY(WaitForEnd(w2, *watch));
    QVERIFY(watch->completed);
}

void TestScanResults::stopAnsweredAfterTheEndStopsNothing()
{
    ScriptedScanner scanner;
    ScriptGuard guard(scanner);
    scanner.quickSteps = {[](ScriptedScanner& s) {
        s.Maximum(100);
        s.Gate();
    }};
    std::unique_ptr<EndWatch> watch;
    ScanResults* w = StartScripted(scanner, watch);
    QVERIFY(scanner.WaitForGate(1));
    QTRY_VERIFY(w->StopButton->isEnabled());
    // The question is open while the scan ends; Yes comes after the end.
    ScanResults::SetStopPrompter([&](ExtendedMessageDlg& q) {
        scanner.Release();
        WaitForEnd(w, *watch);
        q.YesButton->setChecked(true);
        return int(QDialog::Accepted);
    });
    w->OnStop();
    QVERIFY(watch->ended);
    QVERIFY(watch->completed);
    QVERIFY(!App().AbortFlag());

    // The next scan runs whole.
    ScanResults::SetStopPrompter({});
    scanner.quickSteps = {[](ScriptedScanner& s) { s.Maximum(5); }};
    ScanResults* next = StartScripted(scanner, watch);
    QVERIFY(WaitForEnd(next, *watch));
    QVERIFY(watch->completed);
}

// ---- The deep-scan notice on a real volume

void TestScanResults::ntfsWithoutBootSectorsSwitchesToDeep()
{
    RealScanners scanners;
    const QString image = DiskWithoutBootSectors(pagetest::Media("ntfs-plain.img"), scratch_.path());
    QVERIFY(!image.isEmpty());
    pagetest::UseMachine(QStringLiteral("disk0=%1").arg(image));
    DriveNode* node = FirstVolume();
    QVERIFY(node);
    // Linux no longer tells the file system; the volume is known as NTFS
    // (as a search for lost partitions would find it).
    node->NodeType = NodeVolume;
    node->NodeRecord->FsCode = FsCodeNtfs;
    node->NodeRecord->FsSubtype = FsSubNtfs;
    Choose(node);

    ScanResults* w = NewWindow();
    EndWatch watch(w);
    bool shownWhileSwitching = false;
    int shown = 0, closed = 0;
    connect(w, &ScanResults::ShowSwitchToDeepScanMode, this, [&] {
        ++shown;
        shownWhileSwitching = w->SwitchToDeepScanNotice.isVisible();
    });
    connect(w, &ScanResults::ShowSwitchToDeepScanModeClose, this, [&] { ++closed; });
    QStringList phases;
    connect(&w->NtfsScanThread, &ScanWorker::PhaseChanged, this,
            [&](quint32, const QString& caption) { phases << caption; });
    w->StartScan();
    QVERIFY(WaitForEnd(w, watch, 120000));
    QCOMPARE(shown, 1);
    QCOMPARE(closed, 1);
    QVERIFY(shownWhileSwitching);
    QVERIFY(!w->SwitchToDeepScanNotice.isVisible());
    QVERIFY(App().DeepScanRunning());
    QVERIFY2(phases.contains(QStringLiteral("Phase 1 of 4")) && phases.contains(QStringLiteral("Phase 4 of 4")),
             qPrintable(phases.join(QStringLiteral(", "))));
    // The deep scan found the files that were on the volume.
    const QSet<QString> found = FoundFileNames(false);
    for (const char* name : {"small.txt", "medium.bin", "large.bin", "odd.bin"})
        QVERIFY2(found.contains(QLatin1String(name)), name);
}

void TestScanResults::fatFindingNothingGoesOnDeepSeenAndStoppable()
{
    RealScanners scanners;
    // An empty FAT32 volume of 1.5 GiB (sparse): its quick scan finds
    // nothing, and the deep scan's geometry search reads all of it.
    const QString image = QDir(scratch_.path()).filePath(QStringLiteral("empty-fat32.img"));
    {
        QFile f(image);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(f.resize(qint64(1536) << 20));
    }
    QCOMPARE(QProcess::execute(QStringLiteral("mkfs.fat"), {QStringLiteral("-F"), QStringLiteral("32"),
                                                            QStringLiteral("-s"), QStringLiteral("8"), image}),
             0);
    pagetest::UseMachine(QStringLiteral("disk0=%1").arg(image));
    Choose(FirstVolume());
    ScanResults* w = NewWindow();
    EndWatch watch(w);
    // How long the switch notice stays up (from its show and hide events),
    // and whether Stop can be pressed while the volume is read (looked at
    // every 10 ms).
    QElapsedTimer noticeUp;
    qint64 noticeMs = -1, endMs = -1;
    int readsStoppable = 0, readsNotStoppable = 0;
    connect(&w->FatScanThread, &ScanWorker::ShowRootChildItems, this, [&] {
        if (noticeUp.isValid()) endMs = noticeUp.elapsed();
    });
    ShowHideWatch noticeWatch(&w->SwitchToDeepScanNotice, [&](bool shown) {
        if (shown && !noticeUp.isValid()) noticeUp.start();
        if (!shown && noticeUp.isValid() && noticeMs < 0) noticeMs = noticeUp.elapsed();
    });
    QTimer look;
    connect(&look, &QTimer::timeout, this, [&] {
        if (w->ScanStatusValue->text().startsWith(QStringLiteral("Reading sector")))
            ++(w->StopButton->isEnabled() ? readsStoppable : readsNotStoppable);
    });
    look.start(10);
    w->StartScan();
    QVERIFY(WaitForEnd(w, watch, 120000));
    QTRY_VERIFY_WITH_TIMEOUT(!w->SwitchToDeepScanNotice.isVisible(), 10000);
    QCoreApplication::processEvents();
    look.stop();
    QVERIFY(App().DeepScanRunning());
    // Up for its time, or until the deep scan ended when that came first
    // (the scanning thread asked for its close much sooner).
    QVERIFY(endMs > 0);
    QVERIFY2(noticeMs >= std::min<qint64>(ScanResults::kSwitchNoticeMinMs, endMs) - 50,
             qPrintable(QStringLiteral("up %1 ms, scan ended after %2 ms").arg(noticeMs).arg(endMs)));
    QVERIFY(readsStoppable > 0);
    QCOMPARE(readsNotStoppable, 0);
}

void TestScanResults::fatBootSectorWithAWrongFieldIsReadByItsFolders_data()
{
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("deep");
    // Sectors per cluster 4 -> 8: the quick scan takes the size its folders
    // show. Root entries 512 -> 1024: the data area would lie past the
    // folders, so the scan goes on deep and finds the layout from them.
    QTest::newRow("cluster size") << 13 << 8 << false;
    QTest::newRow("root entries") << 17 << 1024 << true;
}

void TestScanResults::fatBootSectorWithAWrongFieldIsReadByItsFolders()
{
    QFETCH(int, offset);
    QFETCH(int, value);
    QFETCH(bool, deep);
    RealScanners scanners;
    // A 64 MiB FAT16 card of 4-sector clusters, six files in two folders.
    const QString image = QDir(scratch_.path()).filePath(QStringLiteral("fields-fat16.img"));
    QFile::remove(image);
    {
        QFile f(image);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.resize(qint64(64) << 20));
    }
    const auto run = [](const QString& program, const QStringList& args) {
        QProcess p;
        p.setProcessEnvironment([] {
            QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
            e.insert(QStringLiteral("MTOOLS_SKIP_CHECK"), QStringLiteral("1"));
            return e;
        }());
        p.start(program, args);
        return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    };
    QVERIFY(run(QStringLiteral("mkfs.fat"), {QStringLiteral("-F"), QStringLiteral("16"), QStringLiteral("-s"),
                                             QStringLiteral("4"), QStringLiteral("-R"), QStringLiteral("8"), image}));
    QVERIFY(run(QStringLiteral("mmd"), {QStringLiteral("-i"), image, QStringLiteral("::/Alpha"), QStringLiteral("::/Beta")}));
    QStringList names;
    for (int i = 1; i <= 6; ++i) {
        const QString name = QStringLiteral("file%1.bin").arg(i);
        const QString local = QDir(scratch_.path()).filePath(name);
        QFile f(local);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(3000 * i + 17, char('a' + i)));
        f.close();
        QVERIFY(run(QStringLiteral("mcopy"), {QStringLiteral("-i"), image, local,
                                              (i % 2 ? QStringLiteral("::/Alpha/") : QStringLiteral("::/Beta/")) + name}));
        names << name;
    }
    {
        QFile f(image);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.seek(offset));
        uchar field[2];
        qToLittleEndian<quint16>(quint16(value), field);
        QCOMPARE(f.write(reinterpret_cast<const char*>(field), offset == 13 ? 1 : 2), offset == 13 ? 1 : 2);
    }
    pagetest::UseMachine(QStringLiteral("disk0=%1:removable").arg(image));
    Choose(FirstVolume());
    ScanResults* w = NewWindow();
    EndWatch watch(w);
    int switched = 0;
    connect(w, &ScanResults::ShowSwitchToDeepScanMode, this, [&] { ++switched; });
    w->StartScan();
    QVERIFY(WaitForEnd(w, watch, 120000));
    QTRY_VERIFY_WITH_TIMEOUT(!w->SwitchToDeepScanNotice.isVisible(), 10000);
    QCOMPARE(switched, deep ? 1 : 0);
    QCOMPARE(App().DeepScanRunning(), deep);
    const QSet<QString> found = FoundFileNames(true);
    for (const QString& name : names) QVERIFY2(found.contains(name), qPrintable(name));
}

void TestScanResults::refusedVolumeSaysWhyNothingWasFound_data()
{
    QTest::addColumn<int>("fatCopies");
    QTest::addColumn<QString>("reason");
    // A scanner that refuses its volume (any file system's), then the FAT
    // scanner on a card whose boot sector names three FATs.
    QTest::newRow("scripted refusal") << 0 << "The volume cannot be read for this test";
    QTest::newRow("three FAT copies") << 3 << "The volume names 3 FAT copies; only one or two can be read";
}

void TestScanResults::refusedVolumeSaysWhyNothingWasFound()
{
    QFETCH(int, fatCopies);
    QFETCH(QString, reason);
    ScriptedScanner scripted;
    ScriptGuard guard(scripted);
    std::unique_ptr<RealScanners> real;
    if (fatCopies == 0) {
        scripted.refusal = reason;
        App().FatScanner = &scripted;
    } else {
        real = std::make_unique<RealScanners>();
        // A 32 MiB FAT16 card with one file; byte 16 of its boot sector
        // then says how many FATs follow.
        const QString image = QDir(scratch_.path()).filePath(QStringLiteral("fat-copies.img"));
        QFile::remove(image);
        {
            QFile f(image);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.resize(qint64(32) << 20));
        }
        QCOMPARE(QProcess::execute(QStringLiteral("mkfs.fat"), {QStringLiteral("-F"), QStringLiteral("16"), image}), 0);
        const QString local = QDir(scratch_.path()).filePath(QStringLiteral("kept.txt"));
        {
            QFile f(local);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(5000, 'k'));
        }
        qputenv("MTOOLS_SKIP_CHECK", "1");
        QCOMPARE(QProcess::execute(QStringLiteral("mcopy"), {QStringLiteral("-i"), image, local, QStringLiteral("::/")}), 0);
        QFile f(image);
        QVERIFY(f.open(QIODevice::ReadWrite) && f.seek(16));
        QCOMPARE(f.write(QByteArray(1, char(fatCopies))), 1);
        f.close();
        pagetest::UseMachine(QStringLiteral("disk0=%1:removable").arg(image));
    }
    Choose(FirstVolume());
    ScanResults* w = NewWindow();
    EndWatch watch(w);
    w->StartScan();
    QVERIFY(WaitForEnd(w, watch, 120000));
    QVERIFY(watch.completed);
    QTRY_COMPARE(messages_->Last(), QStringLiteral("No Data Found !\n") + reason);
}

void TestScanResults::switchNoticeAndEndMessageStayAboveTheWindow()
{
    // A quick scan that finds nothing goes on deep, which finds nothing.
    ScriptedScanner scanner;
    ScriptGuard guard(scanner);
    scanner.quickSteps = {[](ScriptedScanner& s) { s.SwitchToDeep(); }};
    pagetest::MessageParents boxes;
    App().FatScanner = &scanner;
    Choose(FirstVolume());
    ScanResults* w = NewWindow();
    EndWatch watch(w);
    QWidget* noticeParent = nullptr;
    QWindow* noticeAbove = nullptr;
    bool shown = false;
    connect(w, &ScanResults::ShowSwitchToDeepScanMode, this, [&] {
        shown = w->SwitchToDeepScanNotice.isVisible();
        noticeParent = w->SwitchToDeepScanNotice.parentWidget();
        if (QWindow* h = w->SwitchToDeepScanNotice.windowHandle()) noticeAbove = h->transientParent();
    });
    w->StartScan();
    QVERIFY(WaitForEnd(w, watch));
    // The notice is a window of its own that the window manager keeps
    // above the results window, not one beside it.
    QVERIFY(shown);
    QVERIFY(w->SwitchToDeepScanNotice.isWindow());
    QCOMPARE(noticeParent, static_cast<QWidget*>(w));
    // A dialog's window is the kind an X window manager is told the owner
    // of (WM_TRANSIENT_FOR); a plain window is not.
    QCOMPARE(w->SwitchToDeepScanNotice.windowType(), Qt::Dialog);
    QVERIFY(noticeAbove != nullptr);
    QCOMPARE(noticeAbove, w->windowHandle());
    // So is the message that nothing was found.
    QTRY_COMPARE(messages_->Last(), QStringLiteral("No Data Found !"));
    QCOMPARE(boxes.parents, QList<QWidget*>{w});
}

// A quick scan that read the root and its folders and goes on as a deep
// scan because some folders go on elsewhere does not say it found nothing;
// the next window's notice for a scan that found nothing says that again.
void TestScanResults::switchForFoldersGoingOnElsewhereHasItsOwnWords()
{
    for (const DeepScanReason why : {DeepScanReason::FoldersGoOnElsewhere, DeepScanReason::NothingFound}) {
        ScriptedScanner scanner;
        ScriptGuard guard(scanner);
        scanner.quickSteps = {[why](ScriptedScanner& s) { s.SwitchToDeep(why); }};
        App().FatScanner = &scanner;
        Choose(FirstVolume());
        ScanResults* w = NewWindow();
        EndWatch watch(w);
        QString text;
        connect(w, &ScanResults::ShowSwitchToDeepScanMode, this,
                [&] { text = w->SwitchToDeepScanNotice.DetailsLabel->text(); });
        w->StartScan();
        QVERIFY(WaitForEnd(w, watch));
        if (why == DeepScanReason::FoldersGoOnElsewhere) {
            QVERIFY2(!text.contains(QLatin1String("No data found")), qPrintable(text));
            for (const QString& words : ScannerBase::DeepScanSwitchWords(why))
                QVERIFY2(text.contains(words.toHtmlEscaped()), qPrintable(text));
        } else {
            QVERIFY2(text.contains(QLatin1String("No data found in quick scan!")), qPrintable(text));
        }
    }
}

// ---- The drive-selection page's Scan

void TestScanResults::unreadableSectorsAreCountedInTheEndOfScanMessage_data()
{
    QTest::addColumn<QString>("image");
    QTest::addColumn<bool>("disc");
    QTest::addColumn<QString>("said");
    // Sectors 3 to 9 of the floppy's first FAT.
    QTest::newRow("FAT12 floppy") << "fat-scan12.img" << false << "7 sectors could not be read.";
    // The sector of a disc's ISO 9660 root folder (a disc counts its own
    // 2048-byte sectors).
    QTest::newRow("xorriso ISO") << "opt-joliet-boot.iso" << true << "1 sector could not be read.";
}

void TestScanResults::unreadableSectorsAreCountedInTheEndOfScanMessage()
{
    QFETCH(QString, image);
    QFETCH(bool, disc);
    QFETCH(QString, said);
    RealScanners scanners;
    // The sectors fail first; then the same source is read cleanly.
    const QString path = pagetest::Media(image.toLatin1().constData());
    std::vector<SectorRange> badSectors{{3, 9}};
    if (disc) {
        // The root record of the primary volume descriptor names the root's sector.
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly) && f.seek(16 * 2048 + 156 + 2));
        const QByteArray extent = f.read(4);
        QCOMPARE(extent.size(), 4);
        const std::uint64_t root = qFromLittleEndian<quint32>(extent.constData());
        QVERIFY(root > 16);
        badSectors = {{root * 4, root * 4 + 3}};
    }
    // The disc reads cleanly again for the tests after this one, whatever happens here.
    const auto readsCleanly = qScopeGuard([&] {
        if (!disc) return;
        SourceTable::SetBadSectors(path, {});
        ForgetDiscImage();
    });
    for (const bool bad : {true, false}) {
        if (disc) {
            SourceTable::SetBadSectors(path, bad ? badSectors : std::vector<SectorRange>{});
            QString error;
            QVERIFY2(UseDiscImage(path, &error), qPrintable(error));
        } else {
            pagetest::UseMachine(QStringLiteral("disk0=%1%2").arg(path, bad ? QStringLiteral(":bad=3-9") : QString()));
            Choose(FirstVolume());
        }
        ScanResults* w = NewWindow();
        EndWatch watch(w);
        w->StartScan();
        QVERIFY(WaitForEnd(w, watch));
        QVERIFY(watch.completed);
        MsgInfoDlg* summary = nullptr;
        QTRY_VERIFY((summary = w->SummaryDialog.data()) != nullptr);
        // The summary belongs to the window, which it shows above.
        QCOMPARE(summary->parentWidget(), static_cast<QWidget*>(w));
        const QStringList lines = summary->DataFoundLabel->text().split(u'\n');
        QCOMPARE(lines.first(), w->FoundTotalsText(false));
        if (bad)
            QCOMPARE(lines.mid(1), QStringList{said});
        else
            QCOMPARE(lines.size(), 1);
        if (const QString dir = qEnvironmentVariable("BK_SCREENSHOT_DIR"); !dir.isEmpty() && bad)
            summary->grab().save(dir + QStringLiteral("/scan-summary-unreadable%1.png").arg(disc ? "-disc" : ""));
        summary->close();
    }
}

void TestScanResults::drivePageScanOpensTheResultsWindow()
{
    RealScanners scanners;
    auto* page = new DriveListWindow;
    App().DriveListPage = page;
    page->show();
    page->OnDriveRefreshingEnd();
    QList<CustomDriveButton*> buttons = page->DriveButtons();
    QCOMPARE(buttons.size(), 1);
    buttons.first()->click();
    page->ScanButton->click();
    auto* w = qobject_cast<ScanResults*>(App().ResultsWindow);
    QVERIFY(w);
    QVERIFY(w->isVisible());
    QVERIFY(!page->isVisible());
    EndWatch watch(w);
    QVERIFY(WaitForEnd(w, watch));
    QVERIFY(watch.completed);
    QCOMPARE(w->LookingInValue->text(), QStringLiteral("SCAN12 (disk0)"));
    QVERIFY(FoundFileNames(true).contains(QStringLiteral("readme.txt")));
    QVERIFY(messages_->Texts().isEmpty());
    w->hide();
    delete page;
    App().DriveListPage = nullptr;
}

namespace {

// The drive-selection page on screen with the keys, its drive list loaded,
// as the program's page until the end of the test.
class ShownDrivePage {
public:
    ShownDrivePage()
    {
        App().DriveListPage = page_;
        page_->show();
        active_ = QTest::qWaitForWindowActive(page_);
        page_->OnDriveRefreshingEnd();
    }
    ~ShownDrivePage()
    {
        delete page_;
        App().DriveListPage = nullptr;
    }
    DriveListWindow* operator->() const { return page_; }
    DriveListWindow* Window() const { return page_; }
    bool Active() const { return active_; }

private:
    DriveListWindow* page_ = new DriveListWindow;
    bool active_ = false;
};

// Scans the drive of PAGE (choosing it first) and closes the summary at
// the end of the scan; W is the results window.
void ScanAndCloseSummary(DriveListWindow* page, ScanResults*& w)
{
    const QList<CustomDriveButton*> buttons = page->DriveButtons();
    QCOMPARE(buttons.size(), 1);
    if (!buttons.first()->isChecked()) buttons.first()->click();  // the disk stays chosen on return
    page->ScanButton->click();
    w = qobject_cast<ScanResults*>(App().ResultsWindow);
    QVERIFY(w && w->isVisible());
    EndWatch watch(w);
    QVERIFY(WaitForEnd(w, watch));
    QVERIFY(watch.completed);
    MsgInfoDlg* summary = nullptr;
    QTRY_VERIFY((summary = w->SummaryDialog.data()) != nullptr && summary->isVisible());
    QTest::mouseClick(summary->CloseButton, Qt::LeftButton);
    QVERIFY(!summary->isVisible());
}

}  // namespace

// The road of a long session: scans from the drive page, each summary
// closed and each window left by Back answering "No" in the real question
// box, then one more scan. After every step the window on screen holds the
// keys, and what is typed reaches the results window's Find box and tree.
void TestScanResults::keysFollowTheRoad()
{
    InstalledFollower keys;
    RealScanners scanners;
    ScanResults::SetStopPrompter([](ExtendedMessageDlg& box) {
        QTimer::singleShot(0, &box, [&box] { QTest::mouseClick(box.NoButton, Qt::LeftButton); });
        return box.exec();
    });
    // What the window system types goes to Qt's focus window.
    const auto type = [](int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QVERIFY2(QGuiApplication::focusWindow(), "no window holds the keys");
        QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key(key), modifiers);
    };
    ShownDrivePage page;
    QVERIFY(page.Active());

    ScanResults* w = nullptr;
    for (int round = 1; round <= 3; ++round) {
        ScanAndCloseSummary(page.Window(), w);
        if (QTest::currentTestFailed()) return;
        QTRY_COMPARE(QGuiApplication::focusWindow(), w->windowHandle());
        QCOMPARE(QApplication::activeWindow(), w);
        if (round == 3) break;
        w->OnBack();
        QVERIFY(!w->isVisible());
        QVERIFY(page->isVisible());
        QTRY_COMPARE(QGuiApplication::focusWindow(), page->windowHandle());
        QCOMPARE(QApplication::activeWindow(), page.Window());
    }
    QVERIFY(messages_->Texts().isEmpty());

    // A click in the Find box, then typed letters show there.
    CustomSearchWidget* box = w->SearchBox;
    QVERIFY(box->isVisible());
    QTest::mouseClick(box->EditLine, Qt::LeftButton);
    for (const int key : {Qt::Key_A, Qt::Key_B, Qt::Key_C}) type(key);
    QCOMPARE(box->EditLine->text(), QStringLiteral("abc"));
    // Down moves in the folder tree.
    box->OnCustomLineEditClear();
    MyLeftTreeWidget* tree = w->FolderTree;
    const QModelIndex first = tree->model()->index(0, 0);
    QVERIFY(first.isValid());
    tree->expand(first);  // the volume, with its folders under it
    // (The row is wider than the view: its name is at the left.)
    const QRect row = tree->visualRect(first);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, QPoint(row.left() + 30, row.center().y()));
    QCOMPARE(tree->currentIndex(), first);
    QVERIFY(tree->hasFocus());
    QTRY_VERIFY(!ResultListsBusy());  // the folder's files are listed
    type(Qt::Key_Down);
    QVERIFY(tree->currentIndex() != first);
    // Ctrl+F takes the keys back to the Find box.
    QVERIFY(!box->EditLine->hasFocus());
    type(Qt::Key_F, Qt::ControlModifier);
    QVERIFY(box->EditLine->hasFocus());
    type(Qt::Key_X);
    QCOMPARE(box->EditLine->text(), QStringLiteral("x"));
    w->hide();
}

// The user starts a deep scan and goes to another program. The summary at
// its end does not take the keys: it is shown without focus and, as long as
// it is open, the results window under it gets none of the user's clicks.
// Back in the program through the results window, the user has the keys in
// the summary; once it is closed, in the results window again.
void TestScanResults::deepScanSummaryWaitsForTheUser()
{
    InstalledFollower keys;
    RealScanners scanners;
    ShownDrivePage page;
    QVERIFY(page.Active());
    ScanResults* w = nullptr;
    ScanAndCloseSummary(page.Window(), w);
    if (QTest::currentTestFailed()) return;
    QTRY_COMPARE(QApplication::activeWindow(), w);

    // The deep scan starts and the user goes to another program.
    OtherProgram other;
    QVERIFY(other.WaitForKeys());
    EndWatch watch(w);
    w->DeepScanButton->click();
    QVERIFY(WaitForEnd(w, watch));
    QVERIFY(watch.completed);
    MsgInfoDlg* summary = nullptr;
    QTRY_VERIFY((summary = w->SummaryDialog.data()) != nullptr && summary->isVisible());
    QVERIFY(summary->DeepScanInfoLabel->text().startsWith(QStringLiteral("Deep Scan results")));
    for (int round = 0; round < 3; ++round) QCoreApplication::processEvents();
    QVERIFY(other.HoldsKeys());
    QVERIFY(ShownWithoutActivation(summary));
    QCOMPARE(QGuiApplication::modalWindow(), nullptr);

    // Back through the results window: the click does not reach its tree,
    // and the summary takes the keys.
    PressCounter treePressed(w->FolderTree->viewport());
    ClickThroughWindow(w->FolderTree->viewport());
    w->windowHandle()->requestActivate();
    QTRY_COMPARE(QApplication::activeWindow(), summary);
    QCOMPARE(treePressed.presses, 0);
    ClickThroughWindow(summary->CloseButton);
    QVERIFY(!summary->isVisible());
    QTRY_COMPARE(QApplication::activeWindow(), w);
    ClickThroughWindow(w->FolderTree->viewport());
    QCOMPARE(treePressed.presses, 1);
    QVERIFY(messages_->Texts().isEmpty());
    w->hide();
}

// ---- Fifty scans, each in a new window

void TestScanResults::fiftyScansInNewWindows()
{
    RealScanners scanners;
    Choose(FirstVolume());
    // Earlier cases may have left a page (a stop with nothing found).
    const int shownBefore = caller_.shown;
    QThread* gui = QThread::currentThread();
    int offThread = 0;
    int insertions = 0;
    std::uint32_t entries = 0;
    for (int i = 0; i < 50; ++i) {
        ScanResults* w = NewWindow();
        for (QAbstractItemModel* model :
             std::initializer_list<QAbstractItemModel*>{w->FolderTree->Model(), w->FileList->Model()}) {
            auto check = [&, gui] {
                if (QThread::currentThread() != gui) ++offThread;
            };
            connect(model, &QAbstractItemModel::rowsAboutToBeInserted, this, [&, check] {
                check();
                ++insertions;
            }, Qt::DirectConnection);
            connect(model, &QAbstractItemModel::dataChanged, this, check, Qt::DirectConnection);
            connect(model, &QAbstractItemModel::modelReset, this, check, Qt::DirectConnection);
            connect(model, &QAbstractItemModel::layoutChanged, this, check, Qt::DirectConnection);
        }
        EndWatch watch(w);
        w->StartScan();
        QVERIFY(WaitForEnd(w, watch));
        QVERIFY(watch.completed);
        const std::uint32_t found = App().EntriesFoundCount;
        if (i == 0) entries = found;
        QCOMPARE(found, entries);
        QVERIFY(!App().WorkerBusy() && !App().AbortFlag());
        // The event loop runs between two scans: the replaced window goes.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QVERIFY(entries > 10);
    QVERIFY(insertions >= 50);
    QCOMPARE(offThread, 0);
    QCOMPARE(caller_.shown, shownBefore);
}

QTEST_MAIN(TestScanResults)
#include "tst_scan_results.moc"
