// The RAID road as a user takes it, with the program's own windows: a FAT16
// volume written over a whole RAID 5 disk (tests/media/make-raid.py splits
// it into md's left-symmetric members, data 2048 sectors in) whose members
// are the machine's disks. Drive-selection page, RAID Recovery, Scan; the
// build dialog's RAID 5 tab with the three members and the start sector and
// parity order to be searched; Build; the best reconstruction's Show Volume
// List; the RAID recovery page's volume, Scan; and the results window, which
// lists the files mtools lists. Save Scan of the RAID volume is refused
// before any file dialog and the saved-scan history stays as it was.
//
// The second road: a FAT16 of typed files split with data from member
// sector 0 (every structure in the first block, so the layouts that map it
// alike differ only in blocks of file data), the members added out of
// order. The true reconstruction ranks first and alone, and Recover writes
// every file with the bytes mtools copies out.
#include <QDir>
#include <QMutexLocker>
#include <QPointer>
#include <QProcess>
#include <QtTest>

#include "raid/widgets/RAIDBuildDialog.h"
#include "raid/widgets/RAIDProcessDialog.h"
#include "raid/widgets/RAIDRecovery.h"
#include "raid/widgets/RaidPages.h"
#include "saving/thread/QSavingFilesThread.h"
#include "saving/widgets/QSavingProgress.h"
#include "saving/widgets/SavingDialogs.h"
#include "scanstate/SavedScanHistory.h"
#include "scanstate/widgets/SaveScanDialog.h"
#include "tests/results/window/ScanResultsTestSupport.h"
#include "ui/kit/HoverButtons.h"
#include "ui/kit/ResultModels.h"
#include "ui/kit/ResultTrees.h"
#include "ui/pages/DriveListWindow.h"

namespace {

QTreeWidgetItem* RowNamed(QTreeWidget* tree, const QString& name)
{
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        if (tree->topLevelItem(i)->text(0) == name && !tree->topLevelItem(i)->isDisabled()) return tree->topLevelItem(i);
    return nullptr;
}

template <class T>
T* TopLevel()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* t = qobject_cast<T*>(w); t && t->isVisible()) return t;
    return nullptr;
}

// Splits an image into the members of one RAID set (make-raid.py).
bool Split(const QString& image, const QString& folder, const QStringList& options)
{
    QProcess split;
    split.start(QStringLiteral("python3"),
                QStringList{qEnvironmentVariable("BK_TEST_SOURCE_DIR") + QStringLiteral("/media/make-raid.py"), image,
                            folder, QStringLiteral("64")} +
                    options);
    return split.waitForFinished(120000) && split.exitStatus() == QProcess::NormalExit && split.exitCode() == 0;
}

// The drive-selection page over a machine of the three members of a set
// split into folder (make-raid.py's SET-mK.img), with the results and RAID
// pages registered.
void ShowDrivePage(DriveListWindow& page, const QString& folder, const QString& set)
{
    Services() = ServiceMakers{};
    RegisterResultsServices();
    RegisterRaidPages();
    pagetest::UseMachine(QStringLiteral("disk0=%1/%2-m0.img,disk1=%1/%2-m1.img,disk2=%1/%2-m2.img").arg(folder, set));
    App().DriveListPage = &page;
    page.show();
    page.OnDriveRefreshingEnd();
}

// Drive page, RAID Recovery, Scan; the build dialog's RAID 5 tab with the
// disks in the order given, start sector and parity order searched; Build.
// The process dialog, once its search has ended within timeoutMs.
RAIDProcessDialog* SearchRaid5(DriveListWindow& page, const QStringList& disks, int timeoutMs)
{
    bool built = false;
    QTimer::singleShot(0, [&] {
        auto* d = TopLevel<RAIDBuildDialog>();
        if (!d) return;
        d->RaidTabWidget->setCurrentIndex(1);
        for (const QString& name : disks) {
            QTreeWidgetItem* row = RowNamed(d->SourceDiskTreeWidget, name);
            if (!row) return;
            d->SourceDiskTreeWidget->clearSelection();
            row->setSelected(true);
            d->OnAddDrive();
        }
        d->DontKnowCheckBox->setChecked(true);
        for (int i = 0; i < d->SectorTreeWidget->topLevelItemCount(); ++i)
            d->SectorTreeWidget->topLevelItem(i)->setCheckState(0, Qt::Checked);
        d->ParityOrderComboBox->setCurrentIndex(4);
        d->OnComboParityorder(d->ParityOrderComboBox->currentText());
        for (int i = 0; i < 4; ++i) d->SelectParityOrderTreeWidget->topLevelItem(i)->setCheckState(0, Qt::Checked);
        built = true;
        d->BuildRaidButton->click();
    });
    page.RaidRecoveryButton->click();
    page.ScanButton->click();
    if (!built) return nullptr;
    auto* process = TopLevel<RAIDProcessDialog>();
    if (!process) return nullptr;
    QElapsedTimer clock;
    clock.start();
    while (process->RunActive() && clock.elapsed() < timeoutMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return process->RunActive() ? nullptr : process;
}

// Closes what a road opened and puts the program's state back.
void LeaveWindows(ScanResults* w, RAIDRecovery* raidPage, RAIDProcessDialog* process)
{
    GlobalApp& g = App();
    w->TearDownPage();
    delete w;
    g.ResultsWindow = nullptr;
    delete raidPage;
    delete process;
    g.RaidMode = 0;
    g.Raid = RaidState{};
    g.DriveListPage = nullptr;
    Services() = ServiceMakers{};
}

}  // namespace

class TestRaidRoad : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void raid5WholeDiskFromTheDrivePageToTheResults();
    void raid5TwinsOutOfOrderFromSectorZeroRecovered();

private:
    QTemporaryDir scratch_;
    QString image_, typed_;
    ScratchSettings* settings_ = nullptr;
};

void TestRaidRoad::initTestCase()
{
    QVERIFY(scratch_.isValid());
    image_ = pagetest::Media("raid-whole-fat16.img");
    QVERIFY(Split(image_, scratch_.path(),
                  {QStringLiteral("--offset"), QStringLiteral("2048"), QStringLiteral("--set"), QStringLiteral("r5,5,3,0,1")}));
    typed_ = pagetest::Media("raid-typed-fat16.img");
    QVERIFY(Split(typed_, scratch_.path(), {QStringLiteral("--set"), QStringLiteral("t5,5,3,0,1")}));
    settings_ = new ScratchSettings;
}

void TestRaidRoad::cleanupTestCase()
{
    SetSaveScanPathChooser({});
    pagetest::ForgetMachine();
    delete settings_;
}

void TestRaidRoad::raid5WholeDiskFromTheDrivePageToTheResults()
{
    GlobalApp& g = App();
    resultstest::RealScanners scanners;
    g.UiScale = 1.0f;
    g.RecoveryCategoryFlags = {1, 0, 0, 0, 0, 0, 0, 0};
    g.BuildSelectedExtensionList();
    pagetest::MessageCatcher messages;
    // What mtools lists: the root's folders and files, and every file.
    const resultstest::Listing listing = resultstest::MtoolsListing(image_);
    QSet<QString> wantRoot, wantFiles;
    for (auto folder = listing.begin(); folder != listing.end(); ++folder)
        for (auto item = folder->begin(); item != folder->end(); ++item) {
            if (folder.key().isEmpty()) wantRoot.insert(item.key());
            if (!item->folder) wantFiles.insert(item.key());
        }
    QCOMPARE(wantFiles.size(), 24);
    QCOMPARE(wantRoot.size(), 24);

    DriveListWindow page;
    ShowDrivePage(page, scratch_.path(), QStringLiteral("r5"));

    // RAID Recovery, Scan: the build dialog. RAID 5 with the three disks;
    // the start sector and the parity order are not known. The search: the
    // true reconstruction first, 100 %, alone.
    QPointer<RAIDProcessDialog> process =
        SearchRaid5(page, {QStringLiteral("Disk 0"), QStringLiteral("Disk 1"), QStringLiteral("Disk 2")}, 60000);
    QVERIFY(process);
    QVERIFY(process->RAIDTreeWidget->topLevelItemCount() >= 1);
    QTreeWidgetItem* best = process->RAIDTreeWidget->topLevelItem(0);
    QCOMPARE(best->text(0).section(u'\n', 1, 1), QStringLiteral("HDD Order: 0-1-2"));
    QCOMPARE(best->text(2), QStringLiteral("100%"));
    QCOMPARE(best->text(3), QStringLiteral("2048"));
    QCOMPARE(best->text(4), QStringLiteral("Left Synchronous"));
    QCOMPARE(best->text(5), QStringLiteral("64"));
    QVERIFY(g.Raid.Results.size() < 2 || !g.Raid.Results[1].Tied);
    best->setSelected(true);
    process->ShowVolumeListButton->click();

    // The RAID recovery page: the virtual disk and its one volume, as large
    // as the FAT16 volume.
    QTRY_VERIFY(g.RaidRecoveryInstance);
    auto* raidPage = qobject_cast<RAIDRecovery*>(g.RaidRecoveryInstance);
    QVERIFY(raidPage && raidPage->isVisible());
    QTreeWidgetItem* volumes = raidPage->DiskTree->topLevelItem(1);
    QVERIFY(volumes);
    QCOMPARE(volumes->childCount(), 1);
    QTreeWidgetItem* volume = volumes->child(0);
    QCOMPARE(volume->text(0), QStringLiteral("Raid-Vol 0"));
    QCOMPARE(volume->text(5), QStringLiteral("FAT"));
    QCOMPARE(g.Raid.RaidVolumes.size(), 1u);
    QCOMPARE(g.Raid.RaidVolumes[0].SectorCount, std::uint64_t(QFileInfo(image_).size() / 512));
    raidPage->GetDiskForRAIDRecovery(volume, 0);
    QVERIFY(raidPage->ScanButton->isEnabled());
    raidPage->ScanButton->click();

    // The results window lists the volume's files: every file mtools lists,
    // and the root's folders and files in the file list.
    ScanResults* w = resultstest::WaitForResultsWindow(20000, 60000);
    QVERIFY(w);
    QVERIFY(w->isVisible());
    QCOMPARE(int(g.RaidMode), 1);
    QCOMPARE(resultstest::FoundFileNames(true), wantFiles);
    QSet<QString> listed;
    FileListModel* list = w->FileList->Model();
    for (int r = 0; r < list->RowCount(); ++r) listed.insert(list->Text(r, FileListModel::NameColumn));
    QCOMPARE(listed, wantRoot);

    // Save Scan: refused before the file dialog, the history untouched.
    const QStringList history = ReadSavedScanArray(kSaveScanInformationArray);
    int asked = 0;
    SetSaveScanPathChooser([&](QWidget*, const QString&) {
        ++asked;
        return scratch_.filePath(QStringLiteral("raid.DAT"));
    });
    messages.Clear();
    w->SaveScanAction->trigger();
    QTRY_COMPARE(messages.Texts(), QStringList{QStringLiteral("The scan of a RAID volume cannot be saved.")});
    QCOMPARE(asked, 0);
    QCOMPARE(ReadSavedScanArray(kSaveScanInformationArray), history);
    QVERIFY(!QFileInfo::exists(scratch_.filePath(QStringLiteral("raid.DAT"))));
    QCOMPARE(int(g.ScanStateSaved), 0);

    // Leave the windows.
    LeaveWindows(w, raidPage, process.data());
}

void TestRaidRoad::raid5TwinsOutOfOrderFromSectorZeroRecovered()
{
    GlobalApp& g = App();
    resultstest::RealScanners scanners;
    // BK_SHOT_DIR (and BK_SHOT_SCALE): the result list is saved there as a
    // picture at that scale, for a look under a real display.
    const QString shots = qEnvironmentVariable("BK_SHOT_DIR");
    g.UiScale = qEnvironmentVariableIsSet("BK_SHOT_SCALE") ? qEnvironmentVariable("BK_SHOT_SCALE").toFloat() : 1.0f;
    g.RecoveryCategoryFlags = {1, 0, 0, 0, 0, 0, 0, 0};
    g.BuildSelectedExtensionList();
    g.SaveZipEnabled = 0;
    g.SaveRecoveryOption = 1;
    g.SaveFilterList.clear();
    // The content points compare with the shipped signature database.
    g.HeaderFilePath = QStringLiteral(QT_TESTCASE_BUILDDIR "/../HeaderFile32.cfg");
    g.LoadHeaderList();
    QVERIFY(!g.Headers().ActiveHeaderList.empty());
    pagetest::MessageCatcher messages;

    DriveListWindow page;
    ShowDrivePage(page, scratch_.path(), QStringLiteral("t5"));

    // The members added as Disk 0, Disk 2, Disk 1: the true reconstruction
    // (md's left-symmetric, 64 KiB, data from sector 0) first and alone.
    QPointer<RAIDProcessDialog> process =
        SearchRaid5(page, {QStringLiteral("Disk 0"), QStringLiteral("Disk 2"), QStringLiteral("Disk 1")}, 120000);
    QVERIFY(process);
    QVERIFY(process->RAIDTreeWidget->topLevelItemCount() >= 2);
    QTreeWidgetItem* best = process->RAIDTreeWidget->topLevelItem(0);
    QCOMPARE(best->text(0).section(u'\n', 1, 1), QStringLiteral("HDD Order: 0-1-2"));
    QCOMPARE(best->text(2), QStringLiteral("100%"));
    QCOMPARE(best->text(3), QStringLiteral("0"));
    QCOMPARE(best->text(4), QStringLiteral("Left Synchronous"));
    QCOMPARE(best->text(5), QStringLiteral("64"));
    QVERIFY(!g.Raid.Results[1].Tied);
    QVERIFY(!process->RAIDTreeWidget->topLevelItem(1)->text(0).contains(QStringLiteral("Equal to the row above")));
    // The twins list the same structures; what their files hold parts them.
    const RaidResult& first = g.Raid.Results[0];
    const RaidResult& second = g.Raid.Results[1];
    QVERIFY(first.Evidence > second.Evidence ||
            (first.Evidence == second.Evidence && first.Content > second.Content));
    best->setSelected(true);
    if (!shots.isEmpty()) {
        QTest::qWait(500);
        QVERIFY(process->grab().save(QDir(shots).filePath(QStringLiteral("raid-twins-results-%1x.png").arg(g.UiScale))));
    }
    process->ShowVolumeListButton->click();

    // Its volume, scanned.
    QTRY_VERIFY(g.RaidRecoveryInstance);
    auto* raidPage = qobject_cast<RAIDRecovery*>(g.RaidRecoveryInstance);
    QVERIFY(raidPage && raidPage->isVisible());
    QTreeWidgetItem* volumes = raidPage->DiskTree->topLevelItem(1);
    QVERIFY(volumes && volumes->childCount() == 1);
    raidPage->GetDiskForRAIDRecovery(volumes->child(0), 0);
    raidPage->ScanButton->click();
    ScanResults* w = resultstest::WaitForResultsWindow(20000, 60000);
    QVERIFY(w);

    // Recover everything: every file with the bytes mtools copies out.
    QTemporaryDir dest;
    ScanResults::SetDestinationRunner([&dest](QSavingMainWindow& d) {
        QSavingMainWindow::SetFolderChooser([&dest](QWidget*) { return dest.path(); });
        d.BrowseButton->click();
        QSavingMainWindow::SetFolderChooser({});
        d.StartRecoveryButton->setEnabled(true);
        d.StartRecoveryButton->click();
        return d.result();
    });
    w->OnRecover();
    QElapsedTimer clock;
    clock.start();
    while ((w->SavingThread->isRunning() || w->SavingProgressDialog || g.WorkerBusy()) && clock.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::processEvents();
    ScanResults::SetDestinationRunner({});
    QTemporaryDir copy;
    QProcess mcopy;
    mcopy.setProcessEnvironment([] {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("MTOOLS_SKIP_CHECK"), QStringLiteral("1"));
        return e;
    }());
    mcopy.start(QStringLiteral("mcopy"), {QStringLiteral("-s"), QStringLiteral("-m"), QStringLiteral("-i"), typed_,
                                          QStringLiteral("::*"), copy.path() + u'/'});
    QVERIFY(mcopy.waitForFinished(60000) && mcopy.exitCode() == 0);
    const QMap<QString, QByteArray> expected = resultstest::FilesUnder(copy.path());
    QCOMPARE(expected.size(), 10);
    QCOMPARE(resultstest::FilesUnder(dest.filePath(QStringLiteral("#Root"))), expected);
    if (!shots.isEmpty()) QVERIFY(w->grab().save(QDir(shots).filePath(QStringLiteral("raid-twins-recovered-%1x.png").arg(g.UiScale))));

    // Leave the windows.
    LeaveWindows(w, raidPage, process.data());
}

QTEST_MAIN(TestRaidRoad)
#include "tst_raid_road.moc"
