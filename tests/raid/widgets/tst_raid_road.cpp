// The RAID road as a user takes it, with the program's own windows: a FAT16
// volume written over a whole RAID 5 disk (tests/media/make-raid.py splits
// it into md's left-symmetric members, data 2048 sectors in) whose members
// are the machine's disks. Drive-selection page, RAID Recovery, Scan; the
// build dialog's RAID 5 tab with the three members and the start sector and
// parity order to be searched; Build; the best reconstruction's Show Volume
// List; the RAID recovery page's volume, Scan; and the results window, which
// lists the files mtools lists. Save Scan of the RAID volume is refused
// before any file dialog and the saved-scan history stays as it was.
#include <QDir>
#include <QMutexLocker>
#include <QPointer>
#include <QProcess>
#include <QtTest>

#include "raid/widgets/RAIDBuildDialog.h"
#include "raid/widgets/RAIDProcessDialog.h"
#include "raid/widgets/RAIDRecovery.h"
#include "raid/widgets/RaidPages.h"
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

}  // namespace

class TestRaidRoad : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void raid5WholeDiskFromTheDrivePageToTheResults();

private:
    QTemporaryDir scratch_;
    QString image_;
    ScratchSettings* settings_ = nullptr;
};

void TestRaidRoad::initTestCase()
{
    QVERIFY(scratch_.isValid());
    image_ = pagetest::Media("raid-whole-fat16.img");
    QProcess split;
    split.start(QStringLiteral("python3"),
                {qEnvironmentVariable("BK_TEST_SOURCE_DIR") + QStringLiteral("/media/make-raid.py"), image_,
                 scratch_.path(), QStringLiteral("64"), QStringLiteral("--offset"), QStringLiteral("2048"),
                 QStringLiteral("--set"), QStringLiteral("r5,5,3,0,1")});
    QVERIFY(split.waitForFinished(120000));
    QCOMPARE(split.exitCode(), 0);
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
    Services() = ServiceMakers{};
    RegisterResultsServices();
    RegisterRaidPages();
    pagetest::MessageCatcher messages;
    pagetest::UseMachine(QStringLiteral("disk0=%1/r5-m0.img,disk1=%1/r5-m1.img,disk2=%1/r5-m2.img").arg(scratch_.path()));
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
    g.DriveListPage = &page;
    page.show();
    page.OnDriveRefreshingEnd();

    // RAID Recovery, Scan: the build dialog. RAID 5 with the three disks;
    // the start sector and the parity order are not known.
    bool built = false;
    QTimer::singleShot(0, [&] {
        auto* d = TopLevel<RAIDBuildDialog>();
        if (!d) return;
        d->RaidTabWidget->setCurrentIndex(1);
        for (const char* name : {"Disk 0", "Disk 1", "Disk 2"}) {
            QTreeWidgetItem* row = RowNamed(d->SourceDiskTreeWidget, QLatin1String(name));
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
    QVERIFY(built);

    // The search: the true reconstruction first, 100 %, alone.
    QPointer<RAIDProcessDialog> process = TopLevel<RAIDProcessDialog>();
    QVERIFY(process);
    QTRY_VERIFY_WITH_TIMEOUT(!process->RunActive(), 60000);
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
    QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<ScanResults*>(g.ResultsWindow), 20000);
    auto* w = qobject_cast<ScanResults*>(g.ResultsWindow);
    QTRY_VERIFY_WITH_TIMEOUT(!w->ScanRunning() && w->BackButton->isEnabled(), 60000);
    QCoreApplication::processEvents();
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
    w->TearDownPage();
    delete w;
    g.ResultsWindow = nullptr;
    delete raidPage;
    delete process.data();
    g.RaidMode = 0;
    g.Raid = RaidState{};
    g.DriveListPage = nullptr;
    Services() = ServiceMakers{};
}

QTEST_MAIN(TestRaidRoad)
#include "tst_raid_road.moc"
