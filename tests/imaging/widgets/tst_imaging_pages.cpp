// The create-image page, the sector-range dialog and the imaging-progress
// page on a machine made of test images: the source tree and its
// selection, the range dialog's units and checks, a whole run from Start
// Imaging to the listed image, the result rows and what Scan does with
// them, and the drive-selection page's way in.

#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include "devices/GlobalApp.h"
#include "imaging/ImageCopy.h"
#include "imaging/ImageHistory.h"
#include "imaging/ImageSource.h"
#include "imaging/widgets/CreateImage.h"
#include "imaging/widgets/CreatingImageWindow.h"
#include "imaging/widgets/ImagingParts.h"
#include "imaging/widgets/SectorSpinBox.h"
#include "imaging/widgets/SelectRegionWidget.h"
#include "tests/ui/pages/PagesTestSupport.h"
#include "ui/kit/HoverButtons.h"
#include "ui/kit/RoundGauges.h"
#include "ui/pages/DriveListWindow.h"

namespace {

// Drives the pages through their buttons and slots, then checks the process-wide App() state, the
// drive nodes and the texts on show. Around each test, init() installs a four-disk machine,
// empties the static hooks and builds a filled create-image page, and cleanup() deletes the pages
// and clears the settings. File choice, the replace question and the range notice go through hooks
// that a test can swap for lambdas. Runs started from the page finish later, so those tests wait
// for the result panel, while MakeImage() calls the engine directly. Code that reads drive nodes
// holds DriveListLock(). The two fake windows record what a scan start hands over.
const QString kNotAvailable = QStringLiteral("This feature is not available yet.");

// Matches the exact text of column 0 at any depth and takes the first hit, so a name must be
// unique in the tree for the result to be certain. Gives nullptr when nothing matches.
QTreeWidgetItem* RowNamed(QTreeWidget* tree, const QString& name)
{
    const auto items = tree->findItems(name, Qt::MatchExactly | Qt::MatchRecursive, 0);
    return items.isEmpty() ? nullptr : items.first();
}

QStringList TopLevelTexts(QTreeWidget* tree)
{
    QStringList texts;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) texts << tree->topLevelItem(i)->text(0);
    return texts;
}

// A null item yields an empty list, so a failed row lookup shows up as a mismatch in the
// comparison and not as a crash.
QStringList ChildTexts(QTreeWidgetItem* item, int column = 0)
{
    QStringList texts;
    for (int i = 0; item && i < item->childCount(); ++i) texts << item->child(i)->text(column);
    return texts;
}

// Writes into the spin box's inner line edit, because a numeric setter could not carry entries
// such as "", "+5" or "5x" to the dialog's check. The box must have a QLineEdit child.
void SetEntry(SectorSpinBox* box, const QString& text)
{
    box->findChild<QLineEdit*>()->setText(text);
}

}  // namespace

// The results window as a scan start sees it.
class FakeResults : public PageWindowFrame, public ScanResultsService {
    Q_OBJECT
public:
    FakeResults() : PageWindowFrame(FramePage::Results)
    {
        CreateWidgetsLayout();
        ConnectFrameSignals();
    }
    // Copies the global state at the moment of the call, since the test looks at it after the scan
    // start has returned and the selection may have changed by then.
    void StartScan() override
    {
        ++scans;
        // CurrentDrive points into the shared drive list, so the lock is held while the node is
        // read.
        QMutexLocker lock(&DriveListLock());
        // 0xFF records a scan started with no drive selected; the initial -1 means that no scan
        // was started at all.
        scannedKind = App().CurrentDrive ? App().CurrentDrive->NodeType : 0xFF;
        scannedImageMode = App().ImageMode;
    }
    void StartDeepScan() override {}
    void SetupScanningPage() override {}
    void TearDownPage() override {}
    int scans = 0;
    int scannedKind = -1;
    int scannedImageMode = -1;

signals:
    void OnGoBack();
};

// Keeps the calls as texts in one list, so a single comparison checks their order, their number
// and the flag: "reset", then "refresh 1".
class FakeLostPartition : public PageWindowFrame, public LostPartitionService {
    Q_OBJECT
public:
    FakeLostPartition() : PageWindowFrame(FramePage::LostPartition)
    {
        CreateWidgetsLayout();
        ConnectFrameSignals();
    }
    void ResetSearchPage() override { calls << QStringLiteral("reset"); }
    void RefreshDiskLists(int flag) override { calls << QStringLiteral("refresh %1").arg(flag); }
    QStringList calls;

signals:
    void OnGoBack();
};

// QtTest runs the private slots as tests in the order declared, with init() and cleanup() around
// each one and around each data row. The helpers sit under plain "private" so that they are not
// run as tests.
class TestImagingPages : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void treeRowsNameTheSources();
    void selectionKeepsOrResetsTheRange();
    void deviceChangeClearsTheSelection();
    void rangeDialog_data();
    void rangeDialog();
    void rangeDialogRefusesInvalidEntries_data();
    void rangeDialogRefusesInvalidEntries();
    void gaugeFollowsTheSteps();
    void startImagingRunsToTheListedImage();
    void existingFileIsReplacedOnlyWhenConfirmed();
    void unreadableSectorsAreShown();
    void resultRowsAndWhatScanDoes();
    void drivePageOpensTheCreateImagePage();

private:
    void MakePage();
    QString MakeImage(const QString& name, DriveId id, bool volume);

    ScratchSettings* settings_ = nullptr;
    // Owned by the test: made in MakePage(), deleted in cleanup(). App().CreateImagePage holds the
    // same pointer without owning it.
    CreateImage* page_ = nullptr;
    pagetest::MessageCatcher* messages_ = nullptr;
    // Lives as long as the test object, so files of one test are still there in the next. This is
    // why tests remove a target file before they image to it.
    QTemporaryDir out_;
};

void TestImagingPages::initTestCase()
{
    settings_ = new ScratchSettings;
    QVERIFY(out_.isValid());
}

void TestImagingPages::cleanupTestCase()
{
    pagetest::ForgetMachine();
    delete settings_;
}

// The order matters at the two ends: the machine must be in place before MakePage() fills the tree
// from it, and the hooks and flags are reset before a page can use them.
void TestImagingPages::init()
{
    // Disk 0 gets a model and a serial, which make up its row name "ST1000DM003 (Z1D2)". Disk 1
    // has neither and is listed as "(Untitled Disk)". Disks 2 and 3 are removable and fall into a
    // group of their own.
    pagetest::UseMachine(QStringLiteral("disk0=%1:model=ST1000DM003:serial=Z1D2,disk1=%2,disk2=%3:removable,"
                                        "disk3=%4:removable")
                             .arg(pagetest::Media("im-disk.img"), pagetest::Media("dl-gpt.img"),
                                  pagetest::Media("dl-stick.img"), pagetest::Media("dl-whole.img")));
    Services() = ServiceMakers{};
    messages_ = new pagetest::MessageCatcher;
    App().SectorRange = {};
    App().ImageMode = 0;
    App().SetWorkerEnded();
    // The hooks are static and outlive a test, while the lambdas set by tests capture locals by
    // reference. Emptying them here keeps a later test from calling into variables that are gone.
    CreateImage::SetFileChooser({});
    CreateImage::SetQuestion({});
    SelectRegionWidget::SetInvalidRangeNotice({});
    MakePage();
}

// Runs after a failed check too, so deletions belong here and not at the end of a test. Deleting a
// null pointer does nothing, and setting the globals to null lets the next test start without
// these windows.
void TestImagingPages::cleanup()
{
    delete page_;
    page_ = nullptr;
    delete App().ResultsWindow;
    App().ResultsWindow = nullptr;
    delete App().LostPartitionPage;
    App().LostPartitionPage = nullptr;
    Services() = ServiceMakers{};
    delete messages_;
    messages_ = nullptr;
    // Forgets the images remembered by finished runs; startImagingRunsToTheListedImage() expects
    // its own image to be the sole entry.
    settings_->Clear();
}

void TestImagingPages::MakePage()
{
    page_ = new CreateImage;
    App().CreateImagePage = page_;
    page_->show();
    page_->FillDiskTree();
}

// An image of a disk or volume made by the engine, as the page's run makes it.
QString TestImagingPages::MakeImage(const QString& name, DriveId id, bool volume)
{
    ImagingRequest request;
    {
        // The lock covers the walk over the nodes and is released at the end of this block, before
        // the long imaging run starts.
        QMutexLocker lock(&DriveListLock());
        // With "volume" set, id is compared with the volume letter, otherwise with the drive id,
        // where 0x80 is disk 0. The loop has no break, so with several matches the last one would
        // fill the request.
        for (const DriveNode* n = App().DriveList; n; n = n->NextNode) {
            const bool match = volume ? n->NodeType == NodeVolume && n->NodeRecord->VolumeLetter == id
                                      : n->NodeType == NodeFixedDisk && n->NodeRecord->DiskDriveId == id;
            if (!match) continue;
            DescribeImagingSource(*n, request.Source, nullptr);
            ImagingSectorBounds(*n, request.Start, request.End);
        }
    }
    request.Path = out_.filePath(name);
    QFile::remove(request.Path);
    const ImagingOutcome outcome = RunImaging(request);
    // Any status other than Completed gives an empty string, so callers must check the path before
    // using it.
    return outcome.Result == ImagingOutcome::Status::Completed ? request.Path : QString();
}

void TestImagingPages::treeRowsNameTheSources()
{
    QTreeWidget* tree = page_->DiskTree;
    QCOMPARE(TopLevelTexts(tree), (QStringList{"Removable Disk", "Local Disk", "Physical Disk"}));
    QCOMPARE(ChildTexts(tree->topLevelItem(0)), (QStringList{"Drive 0", "Drive 1"}));
    QCOMPARE(ChildTexts(tree->topLevelItem(2)), (QStringList{"ST1000DM003 (Z1D2)", "(Untitled Disk)"}));
    QTreeWidgetItem* fat = RowNamed(tree, QStringLiteral("IMFAT32 (disk0p1)"));
    // On failure the message lists the local disks that were found, which tells a missing volume
    // from a renamed one.
    QVERIFY2(fat, qPrintable(ChildTexts(tree->topLevelItem(1)).join(", ")));
    QCOMPARE(fat->text(3), QStringLiteral("FAT32"));
    QCOMPARE(fat->text(2), QStringLiteral("Local Disk"));
    QVERIFY(!fat->text(4).isEmpty());
    // A physical disk has no file system of its own, so that column shows a dash pair.
    QCOMPARE(tree->topLevelItem(2)->child(0)->text(3), QStringLiteral("--"));
    // The names go into the nodes, for footers and file names.
    QMutexLocker lock(&DriveListLock());
    QCOMPARE(App().DriveList->NodeName, QStringLiteral("ST1000DM003 (Z1D2)"));
}

void TestImagingPages::selectionKeepsOrResetsTheRange()
{
    QTreeWidget* tree = page_->DiskTree;
    QTreeWidgetItem* disk = RowNamed(tree, QStringLiteral("ST1000DM003 (Z1D2)"));
    QTreeWidgetItem* volume = RowNamed(tree, QStringLiteral("IMFAT32 (disk0p1)"));
    QVERIFY(disk && volume);
    QVERIFY(!page_->StartImagingButton->isEnabled());

    page_->GetDiskForCreateImage(disk, 0);
    // Elements 0 and 1 are the extent of the source, 2 and 3 the range chosen in it. A new
    // selection sets both pairs alike, here to the disk's 131072 sectors.
    QCOMPARE(App().SectorRange, (std::array<std::uint64_t, 4>{0, 131072, 0, 131072}));
    // A fresh selection raises this flag; storing a range in the dialog drops it to 0, as checked
    // further down.
    QCOMPARE(int(App().RangeNeedsLoad), 1);
    QVERIFY(page_->StartImagingButton->isEnabled() && page_->AdvancedSettingsButton->isEnabled());

    // A range chosen in the dialog survives a second click on the same row.
    page_->OnSelectRegionSettings();
    SetEntry(page_->RegionDialog->StartingSectorSpinBox, QStringLiteral("100"));
    SetEntry(page_->RegionDialog->EndingSectorSpinBox, QStringLiteral("5000"));
    page_->RegionDialog->CloseButton->click();
    QVERIFY(!page_->RegionDialog->isVisible());
    QCOMPARE(App().SectorRange[2], 100u);
    QCOMPARE(App().SectorRange[3], 5000u);
    QCOMPARE(int(App().RangeNeedsLoad), 0);
    page_->GetDiskForCreateImage(disk, 0);
    QCOMPARE(App().SectorRange[2], 100u);
    QCOMPARE(App().SectorRange[3], 5000u);
    page_->OnSelectRegionSettings();  // the last entry shows again
    QCOMPARE(page_->RegionDialog->StartingSectorSpinBox->value(), 100u);
    page_->RegionDialog->CloseButton->click();

    // Another source: its whole extent.
    page_->GetDiskForCreateImage(volume, 0);
    // The end is exclusive: 83968 - 2048 gives the volume's 81920 sectors, and the disk's second
    // volume begins at 83968.
    QCOMPARE(App().SectorRange, (std::array<std::uint64_t, 4>{2048, 83968, 2048, 83968}));
    page_->OnSelectRegionSettings();
    QCOMPARE(page_->RegionDialog->StartingSectorSpinBox->value(), 2048u);
    QCOMPARE(page_->RegionDialog->EndingSectorSpinBox->value(), 83968u);
    page_->RegionDialog->close();

    // A group row clears the selection.
    page_->GetDiskForCreateImage(tree->topLevelItem(1), 0);
    // -1 stands for no selected source, and both buttons are disabled along with it.
    QCOMPARE(App().ImagingSelectedId, -1);
    QVERIFY(!App().CurrentDrive);
    QVERIFY(!page_->StartImagingButton->isEnabled() && !page_->AdvancedSettingsButton->isEnabled());
}

void TestImagingPages::deviceChangeClearsTheSelection()
{
    page_->GetDiskForCreateImage(RowNamed(page_->DiskTree, QStringLiteral("ST1000DM003 (Z1D2)")), 0);
    QVERIFY(page_->StartImagingButton->isEnabled());
    // The spy must exist before the refresh starts the reload, or a quick thread could emit its
    // signal unseen.
    QSignalSpy loaded(&page_->DriveReloadThread, &QThreadLoad::OnLoading);
    page_->OnDriveRefresh();
    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 30000);
    QTRY_VERIFY(!page_->DriveReloadThread.isRunning());
    // The thread may have ended with signals still queued for the page. Delivering them now lets
    // the page finish its update before it is checked.
    QCoreApplication::processEvents();
    QCOMPARE(App().ImagingSelectedId, -1);
    QVERIFY(!App().CurrentDrive);
    QVERIFY(!page_->StartImagingButton->isEnabled());
    // The reload fills the tree again, so the row is looked up anew; item pointers from before the
    // refresh must not be kept.
    QVERIFY(RowNamed(page_->DiskTree, QStringLiteral("ST1000DM003 (Z1D2)")));
}

// "low" and "high" are the source's sectors, "start" and "end" the typed entries in the dialog's
// units, and the chosen values the sectors that must be stored.
void TestImagingPages::rangeDialog_data()
{
    QTest::addColumn<quint64>("low");
    QTest::addColumn<quint64>("high");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    QTest::addColumn<int>("units");
    QTest::addColumn<quint64>("unitMin");
    QTest::addColumn<quint64>("unitMax");
    QTest::addColumn<quint64>("chosenStart");
    QTest::addColumn<quint64>("chosenEnd");
    QTest::newRow("at the threshold: sectors") << 0ull << 1953525168ull << "10" << "1953525168" << 0 << 0ull
                                                << 1953525168ull << 10ull << 1953525168ull;
    // 1953525169 / 8 is 244190646 with remainder 1. The remainder is added back on storing,
    // 244190646 * 8 + 1 = 1953525169, so the last sector is not lost.
    QTest::newRow("one more: units of 8") << 0ull << 1953525169ull << "0" << "244190646" << 1 << 0ull
                                          << 244190646ull << 0ull << 1953525169ull;
    // 63 / 8 is 7 with remainder 7, and the end leaves 7 as well. Entry 100 therefore stores 100 *
    // 8 + 7 = 807, and 200 stores 1607.
    QTest::newRow("volume 63 to 3,907,029,167") << 63ull << 3907029167ull << "100" << "200" << 1 << 7ull
                                                << 488378645ull << 807ull << 1607ull;
    // The entries exceed a signed 32-bit integer and the upper bound of 5000000000 exceeds an
    // unsigned one, so a narrower type anywhere on the way would show here. 3000000000 * 8 gives
    // 24000000000.
    QTest::newRow("past 2^31 units") << 0ull << 40000000000ull << "3000000000" << "4000000000" << 1 << 0ull
                                     << 5000000000ull << 24000000000ull << 32000000000ull;
}

void TestImagingPages::rangeDialog()
{
    QFETCH(quint64, low);
    QFETCH(quint64, high);
    QFETCH(QString, start);
    QFETCH(QString, end);
    QFETCH(int, units);
    QFETCH(quint64, unitMin);
    QFETCH(quint64, unitMax);
    QFETCH(quint64, chosenStart);
    QFETCH(quint64, chosenEnd);
    SelectRegionWidget* dialog = page_->RegionDialog;
    App().SectorRange = {low, high, low, high};
    dialog->show();
    // Derives the units, bounds and remainders from SectorRange, so the range has to be set before
    // this call and the entries typed after it.
    dialog->PrepareRange();
    QCOMPARE(int(App().EightSectorUnits), units);
    QCOMPARE(App().SectorRangeUnitMin, unitMin);
    QCOMPARE(App().SectorRangeUnitMax, unitMax);
    QCOMPARE(dialog->StartingSectorSpinBox->value(), unitMin);
    QCOMPARE(dialog->EndingSectorSpinBox->value(), unitMax);
    QCOMPARE(dialog->Label3->text(), QStringLiteral("Starting Sector"));
    if (units) {
        QCOMPARE(App().SectorRangeStartRemainder, low % 8);
        QCOMPARE(App().SectorRangeEndRemainder, high % 8);
    }
    SetEntry(dialog->StartingSectorSpinBox, start);
    SetEntry(dialog->EndingSectorSpinBox, end);
    dialog->close();  // the window's close stores like Close
    QCOMPARE(App().SectorRange[2], chosenStart);
    QCOMPARE(App().SectorRange[3], chosenEnd);
    // Storing a choice must leave the source's extent as it was, since later entries are measured
    // against it.
    QCOMPARE(App().SectorRange[0], low);
    QCOMPARE(App().SectorRange[1], high);
}

void TestImagingPages::rangeDialogRefusesInvalidEntries_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    // With an exclusive end, equal entries would select no sectors.
    QTest::newRow("start equals end") << "500" << "500";
    QTest::newRow("start after end") << "600" << "500";
    QTest::newRow("empty") << "" << "500";
    QTest::newRow("a sign") << "+5" << "500";
    QTest::newRow("a letter") << "5x" << "500";
    QTest::newRow("below the source") << "6" << "500";  // units of 8: 7 is the lowest
    // 3907029167 / 8 is 488378645 rounded down, so this entry is one unit too high.
    QTest::newRow("past the source") << "10" << "488378646";
}

void TestImagingPages::rangeDialogRefusesInvalidEntries()
{
    QFETCH(QString, start);
    QFETCH(QString, end);
    int notices = 0;
    // Counts the notices in place of showing them. The lambda refers to a local, and init()
    // removes it before the next data row.
    SelectRegionWidget::SetInvalidRangeNotice([&] { ++notices; });
    SelectRegionWidget* dialog = page_->RegionDialog;
    App().SectorRange = {63, 3907029167ull, 63, 3907029167ull};
    dialog->show();
    dialog->PrepareRange();
    SetEntry(dialog->StartingSectorSpinBox, start);
    SetEntry(dialog->EndingSectorSpinBox, end);
    dialog->CloseButton->click();
    // Exactly one: a close that ran the check twice would count two.
    QCOMPARE(notices, 1);
    // The whole source, exactly.
    QCOMPARE(App().SectorRange[2], 63ull);
    // The range comes back in sectors, not from the unit entries: 488378645 * 8 alone would give
    // 3907029160 and drop the last 7 sectors.
    QCOMPARE(App().SectorRange[3], 3907029167ull);
    QCOMPARE(dialog->StartingSectorSpinBox->text(), QStringLiteral("7"));
}

// Values above the maximum of 695 are capped, a lower value moves the gauge back, and setting the
// maximum again also returns it to 0.
void TestImagingPages::gaugeFollowsTheSteps()
{
    CreatingImageWindow window;
    window.CreateImageMaxProgressForDisk();
    QCOMPARE(window.Gauge->maximum(), 695.0);
    QCOMPARE(window.Gauge->value(), 0.0);
    window.CreateImageProgValForDisk(700);
    QCOMPARE(window.Gauge->value(), 695.0);
    window.CreateImageProgValForDisk(12);
    QCOMPARE(window.Gauge->value(), 12.0);
    window.CreateImageMaxProgressForDisk();
    QCOMPARE(window.Gauge->value(), 0.0);
}

void TestImagingPages::startImagingRunsToTheListedImage()
{
    const QString path = out_.filePath(QStringLiteral("run"));
    QFile::remove(path + ".img");
    QString offered;
    // Takes the place of the file dialog: it keeps the suggested path for the checks below and
    // answers with a name that lacks the extension.
    CreateImage::SetFileChooser([&](QWidget*, const QString&, const QString& defaultPath) {
        offered = defaultPath;
        return path;  // ".img" is appended
    });
    page_->GetDiskForCreateImage(RowNamed(page_->DiskTree, QStringLiteral("ST1000DM003 (Z1D2)")), 0);
    page_->StartImagingButton->click();
    QVERIFY(offered.contains(QStringLiteral("ST1000DM003 (Z1D2) ,")));
    // A colon is not allowed in Windows file names. The check looks at the file name alone,
    // because a directory path there can hold a drive's colon.
    QVERIFY(!QFileInfo(offered).fileName().contains(QLatin1Char(':')));
    auto* progress = qobject_cast<CreatingImageWindow*>(page_->ProgressPage.data());
    QVERIFY(progress);
    QVERIFY(!page_->isVisible());
    // Waits with the event loop running, so the run's progress and end can reach the page. The
    // result panel appearing marks the end.
    QTRY_VERIFY_WITH_TIMEOUT(progress->ResultPanel->isVisible(), 30000);
    QCOMPARE(progress->ResultLabel->text(), QStringLiteral("Image Created Successfully"));
    QCOMPARE(progress->runPath, path + ".img");
    // 131072 sectors of 512 bytes are 67108864 bytes; the other 897 bytes are what the image file
    // holds besides the sectors.
    QCOMPARE(QFileInfo(path + ".img").size(), 67109761);
    QCOMPARE(progress->Value1->text(), path + ".img");  // the first row is shown
    QCOMPARE(progress->Caption3->text(), QStringLiteral("Image Type:"));
    QCOMPARE(progress->Value3->text(), QStringLiteral("Physical Disk Image "));
    QVERIFY(progress->ScanButton->isEnabled());
    QVERIFY(progress->BackButton->isEnabled());
    QCOMPARE(RememberedImages(*OpenInfoSettings()), QStringList{path + ".img"});
    // The whole run must pass without a message box.
    QVERIFY(messages_->Texts().isEmpty());

    // Back walks to the create-image page, out of image mode.
    progress->OnBack();
    QVERIFY(page_->isVisible());
    QCOMPARE(int(App().ImageMode), 0);
    QVERIFY(!page_->StartImagingButton->isEnabled());
}

void TestImagingPages::existingFileIsReplacedOnlyWhenConfirmed()
{
    const QString path = out_.filePath(QStringLiteral("old.img"));
    {
        // The inner block closes the file, so its 12 bytes are on disk before the page looks at
        // it.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("old contents");
    }
    bool answer = false;
    int asked = 0;
    // "answer" is captured by reference, so setting it to true later turns the same hook from
    // refusing to agreeing.
    CreateImage::SetQuestion([&](QWidget*, const QString&, const QString&) {
        ++asked;
        return answer;
    });
    CreateImage::SetFileChooser([&](QWidget*, const QString&, const QString&) { return path; });
    page_->GetDiskForCreateImage(RowNamed(page_->DiskTree, QStringLiteral("IMFAT32 (disk0p1)")), 0);
    page_->StartImagingButton->click();
    QCOMPARE(asked, 1);
    // A refusal stops before anything begins: no progress page, the create-image page still
    // showing, and the 12 old bytes untouched.
    QVERIFY(!page_->ProgressPage);
    QVERIFY(page_->isVisible());
    QCOMPARE(QFileInfo(path).size(), 12);

    // A name without ".img" settles to the existing "old.img" first.
    CreateImage::SetFileChooser([&](QWidget*, const QString&, const QString&) { return out_.filePath("old"); });
    answer = true;
    page_->StartImagingButton->click();
    // The second question proves that the extension is added before the check for an existing
    // file; "old" by itself does not exist and would raise none.
    QCOMPARE(asked, 2);
    auto* progress = qobject_cast<CreatingImageWindow*>(page_->ProgressPage.data());
    QVERIFY(progress);
    QTRY_VERIFY_WITH_TIMEOUT(progress->ResultPanel->isVisible(), 30000);
    QCOMPARE(progress->ResultLabel->text(), QStringLiteral("Image Created Successfully"));
    // The 81920 sectors of the volume plus 427 and 512 further bytes. An exact size also shows
    // that the old contents were replaced and not appended to.
    QCOMPARE(QFileInfo(path).size(), qint64(81920) * 512 + 427 + 512);
}

void TestImagingPages::unreadableSectorsAreShown()
{
    // Replaces the machine after init() has built the page, so the tree must be filled again. Disk
    // 0 has no model or serial this time, hence the "(Untitled Disk)" row.
    pagetest::UseMachine(QStringLiteral("disk0=%1:bad=1000-1015").arg(pagetest::Media("im-disk.img")));
    page_->FillDiskTree();
    const QString path = out_.filePath(QStringLiteral("bad.img"));
    QFile::remove(path);
    CreateImage::SetFileChooser([&](QWidget*, const QString&, const QString&) { return path; });
    page_->GetDiskForCreateImage(RowNamed(page_->DiskTree, QStringLiteral("(Untitled Disk)")), 0);
    page_->StartImagingButton->click();
    auto* progress = qobject_cast<CreatingImageWindow*>(page_->ProgressPage.data());
    QVERIFY(progress);
    QTRY_VERIFY_WITH_TIMEOUT(progress->ResultPanel->isVisible(), 30000);
    QCOMPARE(progress->ResultLabel->text(), QStringLiteral("Image Created Successfully"));
    // Both ends of the bad range count: 1000 to 1015 are 16 sectors. Such sectors do not fail the
    // run; they are reported beside the success text.
    QCOMPARE(progress->UnreadableLabel->text(), QStringLiteral("Unreadable sectors: 16"));
    QVERIFY(progress->ResultDetails->text().contains(QStringLiteral("16 unreadable sector(s)")));
    QVERIFY(progress->ResultDetails->text().contains(path + ".map"));
    QCOMPARE(App().ReadErrorCount.load(), 16u);
}

void TestImagingPages::resultRowsAndWhatScanDoes()
{
    // Both images are made while the machine's drives are listed, because MakeImage() finds its
    // source there and the list is emptied below.
    const QString disk = MakeImage(QStringLiteral("rows-disk.img"), 0x80, false);
    const QString volume = MakeImage(QStringLiteral("rows-vol.img"), 1, true);
    QVERIFY(!disk.isEmpty() && !volume.isEmpty());

    CreatingImageWindow window;
    InstallDriveList(nullptr, kFirstVolumeNodeId);
    window.VerifyCreatedImage(disk);
    window.VerifyCreatedImage(volume);
    window.FillImageList();
    QTreeWidget* tree = window.ImageTree;
    QCOMPARE(TopLevelTexts(tree), (QStringList{"rows-disk.img", "rows-vol.img"}));
    QTreeWidgetItem* diskRow = tree->topLevelItem(0);
    // Column 3 carries the row's kind as a number: 6 for a disk image, 5 for a volume image and 7
    // for a volume inside a disk image. Column 5 holds a volume's first sector.
    QCOMPARE(diskRow->text(3), QStringLiteral("6"));
    QCOMPARE(tree->topLevelItem(1)->text(3), QStringLiteral("5"));
    QCOMPARE(ChildTexts(diskRow), (QStringList{"IMG_Volume 1", "IMG_Volume 2"}));
    QCOMPARE(ChildTexts(diskRow, 3), (QStringList{"7", "7"}));
    QCOMPARE(ChildTexts(diskRow, 5), (QStringList{"2048", "83968"}));
    QCOMPARE(tree->topLevelItem(1)->childCount(), 0);

    // A disk-image row: its node is the only one, in image mode.
    window.OnImageClicked(diskRow, 0);
    {
        QMutexLocker lock(&DriveListLock());
        // Picking an image replaces the whole drive list by one node. It takes id 257, and the
        // next free id moves on to 258.
        QVERIFY(App().DriveList && !App().DriveList->NextNode);
        QCOMPARE(App().DriveList->NodeId, 257);
        QCOMPARE(App().NextDriveId, 258);
        QCOMPARE(App().CurrentDrive, App().DriveList);
    }
    QCOMPARE(int(App().ImageMode), 1);
    QCOMPARE(App().ImagePath, disk);
    QCOMPARE(App().SectorRange, (std::array<std::uint64_t, 4>{0, 131072, 0, 131072}));
    QVERIFY(window.ScanButton->isEnabled());

    // Scan on a disk image: the lost-partition search, or the notice.
    tree->setCurrentItem(diskRow);
    window.OnScan();
    // No lost-partition page is registered at this point, so the notice is the one result. The
    // messages are then cleared so that this text does not count later.
    QCOMPARE(messages_->Texts(), QStringList{kNotAvailable});
    messages_->Clear();
    auto* search = new FakeLostPartition;
    // From here cleanup() owns the page through this pointer.
    App().LostPartitionPage = search;
    window.show();
    window.OnScan();
    QCOMPARE(search->calls, (QStringList{"reset", "refresh 1"}));
    QVERIFY(search->isVisible() && !window.isVisible());

    // A volume row: its kind-10 node, in image mode, and Scan scans it.
    QTreeWidgetItem* ntfsRow = diskRow->child(1);
    window.OnImageClicked(ntfsRow, 0);
    {
        QMutexLocker lock(&DriveListLock());
        QVERIFY(App().CurrentDrive);
        QCOMPARE(int(App().CurrentDrive->NodeType), int(NodeImagePartition));
        QCOMPARE(App().CurrentDrive->NodeRecord->StartSector, 83968u);
    }
    // The range follows the volume inside the image, 83968 being the second volume's first sector,
    // and no longer the whole disk.
    QCOMPARE(App().SectorRange[0], 83968u);
    QCOMPARE(window.Caption2->text(), QStringLiteral("File System:"));
    QCOMPARE(window.Value2->text(), QStringLiteral("NTFS"));
    // Supplies the window that OnScan() needs while App().ResultsWindow is still null.
    Services().ResultsWindow = [] { return new FakeResults; };
    tree->setCurrentItem(ntfsRow);
    window.show();
    window.OnScan();
    auto* results = dynamic_cast<FakeResults*>(App().ResultsWindow);
    QVERIFY(results);
    QCOMPARE(results->scans, 1);
    QCOMPARE(results->scannedKind, int(NodeImagePartition));
    QCOMPARE(results->scannedImageMode, 1);
    QVERIFY(results->isVisible() && !window.isVisible());

    // A volume image row scans the image's own node.
    window.show();
    tree->setCurrentItem(tree->topLevelItem(1));
    window.OnImageClicked(tree->topLevelItem(1), 0);
    window.OnScan();
    // The pointer is read again and not reused, so the check holds whether or not this scan start
    // made a new window.
    results = dynamic_cast<FakeResults*>(App().ResultsWindow);
    QCOMPARE(results->scannedKind, int(NodeImageVolume));
}

void TestImagingPages::drivePageOpensTheCreateImagePage()
{
    auto* drivePage = new DriveListWindow;
    App().DriveListPage = drivePage;
    drivePage->show();
    drivePage->RecoverFromDiskImagesButton->click();
    // The option button just selects the way in; the page's Scan button is what carries it out.
    drivePage->ScanButton->click();
    QVERIFY(page_->isVisible());
    QVERIFY(!drivePage->isVisible());
    QVERIFY(page_->DiskTree->topLevelItemCount() > 0);
    page_->OnBack();
    QVERIFY(drivePage->isVisible());
    // Made in this test and unknown to cleanup(), so it is deleted here, and the global pointer is
    // set to null to keep later tests from reaching a deleted page.
    delete drivePage;
    App().DriveListPage = nullptr;
}

// Supplies main() with an application object. The moc output is included after it because the
// Q_OBJECT classes are declared in a .cpp file; without it their signals and slots would have no
// definitions.
QTEST_MAIN(TestImagingPages)
#include "tst_imaging_pages.moc"
