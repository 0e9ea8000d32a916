// The RAID build dialog, its layout preview, the process dialog in its three
// modes, and the RAID recovery page, on members split from the fixture disk
// (tests/media/make-raid.py) that the device map makes the machine's disks.
#include <QApplication>
#include <QDir>
#include <QMutexLocker>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "devices/BlockSource.h"
#include "devices/DriveIdMap.h"
#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "devices/OpticalInfo.h"
#include "raid/RaidApply.h"
#include "raid/RaidSetup.h"
#include "raid/widgets/RAIDBuildDialog.h"
#include "raid/widgets/RAIDProcessDialog.h"
#include "raid/widgets/RAIDRecovery.h"
#include "raid/widgets/RaidPages.h"
#include "tests/ui/kit/KitTestSupport.h"
#include "ui/kit/KitFonts.h"
#include "ui/kit/MessageBoxes.h"
#include "ui/pages/PageServices.h"

namespace {

QString media(const char* name) { return qEnvironmentVariable("BK_TEST_MEDIA") + QLatin1Char('/') + QLatin1String(name); }

// Answers message boxes and questions as they come: small boxes with OK
// (their texts kept), questions with the answer set.
class BoxAnswerer : public QObject {
public:
    // The timer fires from whichever event loop is running, including the nested one of a modal
    // box. A test can therefore call code that waits for an answer and still get control back. The
    // object has to exist before that call.
    BoxAnswerer()
    {
        timer_.setInterval(5);
        connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
        timer_.start();
    }
    // Read at the moment a question is answered, so a test may change it between two calls.
    bool yes = true;
    QStringList texts, questions;

private:
    void Poll()
    {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            // A box that has been answered can stay in the top-level list while hidden. Without
            // this check it would be answered again on the next poll and counted twice in texts or
            // questions.
            if (!w->isVisible()) continue;
            if (auto* box = qobject_cast<ExtendedSmallMessageDlg*>(w)) {
                // The text is taken before the click, because the click may close the box.
                texts << box->textEdit->toPlainText().trimmed();
                box->OkButton->click();
            } else if (auto* ask = qobject_cast<ExtendedMessageDlg*>(w)) {
                questions << ask->textEdit->toPlainText().trimmed();
                (yes ? ask->YesButton : ask->NoButton)->click();
            }
        }
    }
    QTimer timer_;
};

// A results window that scans nothing. StartScan only notes which drive and RAID mode were current
// when it was called, which is what the recovery page is expected to have set up.
class FakeResults : public PageWindowFrame, public ScanResultsService {
    Q_OBJECT
public:
    FakeResults() : PageWindowFrame(FramePage::Results)
    {
        CreateWidgetsLayout();
        ConnectFrameSignals();
    }
    void StartScan() override
    {
        QMutexLocker lock(&DriveListLock());
        const DriveNode* n = App().CurrentDrive;
        // An empty string means that no drive, or a drive without a record, was current.
        scanned = n && n->NodeRecord ? n->NodeRecord->VolumeRoot : QString();
        raidMode = App().RaidMode;
    }
    void StartDeepScan() override {}
    void SetupScanningPage() override {}
    void TearDownPage() override {}
    // Static, because the window is made by the maker set in initTestCase and the test reads the
    // values without holding the object. They are not reset between tests.
    static inline QString scanned;
    static inline int raidMode = -1;

signals:
    void OnGoBack();
};

QStringList rowTexts(const QTreeWidget* tree, int column)
{
    QStringList out;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) out << tree->topLevelItem(i)->text(column);
    return out;
}

// Disabled rows are passed over. Of several enabled rows with the same name, such as the two
// "Missing or" rows of one tab, the first is returned. Null means that no enabled row has the
// name.
QTreeWidgetItem* rowNamed(QTreeWidget* tree, const QString& name)
{
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        if (tree->topLevelItem(i)->text(0) == name && !tree->topLevelItem(i)->isDisabled()) return tree->topLevelItem(i);
    return nullptr;
}

// Moves the available rows named to the member list, in that order.
void addMembers(RAIDBuildDialog& d, const QStringList& names)
{
    for (const QString& name : names) {
        QTreeWidgetItem* row = rowNamed(d.SourceDiskTreeWidget, name);
        // A failed check returns from this helper only. The test is marked as failed, but its
        // caller continues with the members added so far.
        QVERIFY2(row, qPrintable(name));
        // With the old selection gone, OnAddDrive finds one selected row per pass, so the member
        // order is exactly the order of names.
        d.SourceDiskTreeWidget->clearSelection();
        row->setSelected(true);
        d.OnAddDrive();
    }
}

// Gives one string per row with the cells joined by spaces, as in "1 2 P". A cell without an item
// counts as an empty string, so the cells after it keep their places.
QStringList tableRows(const QTableWidget* t)
{
    QStringList rows;
    for (int r = 0; r < t->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < t->columnCount(); ++c) cells << (t->item(r, c) ? t->item(r, c)->text() : QString());
        rows << cells.join(QLatin1Char(' '));
    }
    return rows;
}

}  // namespace

// The tests share the program's global state, so each one that needs disks begins with UseMembers,
// and cleanup, which Qt Test runs after every test, resets the RAID state and the current drive.
// The member images are split once in initTestCase and reused by all of them.
class TestRaidPages : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void buildDialogListsAndTabs();
    void startSectorList();
    void previewOfAnUnknownParityOrder();
    void escapeDoesNotClose();
    void knownParametersRun();
    void searchRunAndSavedList();
    void stopWhileSearching();
    void largeSearchesAsk();
    void recoveryPageNodesAndScan();
    void backAndHomeLeaveTheRaidSource();

private:
    void UseMembers(const QString& set, int n);
    QString dir_;
    ScratchSettings settings_;
};

void TestRaidPages::initTestCase()
{
    // The process id in the name keeps two runs at the same time from writing over each other's
    // members.
    dir_ = QDir::tempPath() + QStringLiteral("/raid-pages-%1").arg(QCoreApplication::applicationPid());
    QDir().mkpath(dir_);
    // The text before the first comma names the member files, and UseMembers asks for them by that
    // name: s3 gives s3-m0.img to s3-m2.img, s5 gives s5-m0.img to s5-m4.img.
    for (const char* set : {"s3,5,3,0,1", "s5,5,5,0,1"}) {
        QProcess split;
        split.start(QStringLiteral("python3"),
                    {qEnvironmentVariable("BK_TEST_SOURCE_DIR") + QStringLiteral("/media/make-raid.py"), media("raid-disk.img"), dir_,
                     QStringLiteral("64"), QStringLiteral("--offset"), QStringLiteral("2048"), QStringLiteral("--set"),
                     QString::fromLatin1(set)});
        // Also fails if python3 cannot be started. A failure in initTestCase makes Qt Test skip
        // the test functions, so none runs without its members.
        QVERIFY(split.waitForFinished(120000));
        QCOMPARE(split.exitCode(), 0);
    }
    RegisterRaidPages();
    Services().ResultsWindow = [] { return new FakeResults; };
}

void TestRaidPages::UseMembers(const QString& set, int n)
{
    QStringList map;
    // The first arg fills both places of %1, the second call fills %2 and %3 together. For k = 1
    // and set s3 the entry is "disk1=<dir_>/s3-m1.img".
    for (int k = 0; k < n; ++k) map << QStringLiteral("disk%1=%2/%3-m%1.img").arg(k).arg(dir_, set);
    // The map has to be in the environment before the devices are refreshed, and the drive list is
    // built last so that it describes the new machine.
    qputenv("BK_DEVICE_MAP", map.join(QLatin1Char(',')).toLocal8Bit());
    RefreshDevices();
    SourceTable::Clear();
    CCreateDiskDriveList builder;
    builder.BuildDriveList();
}

void TestRaidPages::cleanup()
{
    // Deleting one window may delete another one in the list. Its QPointer is then null, and
    // deleting null does nothing.
    QList<QPointer<QWidget>> ours;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<RAIDProcessDialog*>(w) || qobject_cast<RAIDRecovery*>(w) || qobject_cast<RAIDBuildDialog*>(w))
            ours << w;
    for (const QPointer<QWidget>& w : ours) delete w.data();
    // Reset only after the windows are gone, so that no dialog or page is left open over an
    // emptied RAID state.
    App().RaidMode = 0;
    App().Raid = RaidState{};
    {
        QMutexLocker lock(&DriveListLock());
        App().CurrentDrive = nullptr;
    }
}

void TestRaidPages::buildDialogListsAndTabs()
{
    UseMembers(QStringLiteral("s3"), 3);
    RAIDBuildDialog d;
    // RAID 5: its placeholder, then the disks.
    QCOMPARE(d.RaidTabWidget->currentIndex(), 1);
    QCOMPARE(rowTexts(d.SourceDiskTreeWidget, 0), (QStringList{"Missing or", "Disk 0", "Disk 1", "Disk 2"}));
    QCOMPARE(d.SourceDiskTreeWidget->topLevelItem(0)->text(2), QStringLiteral("Corrupt/Bad RAID Disk"));
    QCOMPARE(d.SelectBlockSizeComboBox->currentText(), QStringLiteral("64 KB"));
    QCOMPARE(d.SelectBlockSizeComboBox->count(), 14);
    // Added against the disk numbers on purpose: the member list has to keep the order of adding.
    addMembers(d, {"Disk 1", "Disk 0"});
    QCOMPARE(rowTexts(d.DiskOrderDiskTreeWidget, 0), (QStringList{"Disk 1", "Disk 0"}));
    QCOMPARE(rowTexts(d.DiskOrderDiskTreeWidget, 4), (QStringList{"0", "0"}));

    // A tab change gives every member back; each level has its placeholders.
    struct Tab {
        int index;
        QStringList available;
    } tabs[] = {{2, {"Missing or", "Missing or", "Disk 0", "Disk 1", "Disk 2"}},
                {0, {"Disk 0", "Disk 1", "Disk 2"}},
                {1, {"Missing or", "Disk 0", "Disk 1", "Disk 2"}}};
    // The dialog starts on tab 1, so the steps 2, 0, 1 are all real changes. Setting the index a
    // tab widget already has emits no signal, and nothing would be given back.
    for (const Tab& t : tabs) {
        d.RaidTabWidget->setCurrentIndex(t.index);
        QCOMPARE(d.DiskOrderDiskTreeWidget->topLevelItemCount(), 0);
        QCOMPARE(rowTexts(d.SourceDiskTreeWidget, 0), t.available);
        QCOMPARE(d.ParityOrderComboBox->isEnabled(), t.index != 0);
        // The dialog is not shown here, so isVisible would be false for every child. isVisibleTo
        // tells whether the box would appear together with the dialog.
        QCOMPARE(d.Raid6ComboBox->isVisibleTo(&d), t.index == 2);
    }

    // Too few members: the level's own minimum in the message.
    BoxAnswerer boxes;
    d.RaidTabWidget->setCurrentIndex(2);
    // Three members would be enough for RAID 5 but are one short on this tab, so the number in the
    // message must come from the chosen level.
    addMembers(d, {"Disk 0", "Disk 1", "Disk 2"});
    d.OnBuildRaid();
    QTRY_COMPARE(boxes.texts.size(), 1);
    QVERIFY2(boxes.texts[0].startsWith(QStringLiteral("Select at least 4 Hard Drives to Build RAID!!!")),
             qPrintable(boxes.texts[0]));
    // The refusal leaves the member list as it was.
    QCOMPARE(d.DiskOrderDiskTreeWidget->topLevelItemCount(), 3);
}

void TestRaidPages::startSectorList()
{
    UseMembers(QStringLiteral("s3"), 3);
    RAIDBuildDialog d;
    BoxAnswerer boxes;
    d.DontKnowCheckBox->setChecked(true);
    QCOMPARE(d.StartSectorUnknown, std::uint8_t(1));
    // The list starts with nine sectors, the last of them 2048 in row 8. Later tests tick rows by
    // these positions.
    QCOMPARE(d.SectorTreeWidget->topLevelItemCount(), 9);
    QCOMPARE(d.SectorTreeWidget->topLevelItem(8)->text(0), QStringLiteral("2048"));
    // Sectors are compared as numbers but kept as typed: "063" is added as row 9, and "63" is then
    // a duplicate that adds no row.
    d.SectorLineEdit->setText(QStringLiteral("063"));
    d.OnAddSector();
    d.SectorLineEdit->setText(QStringLiteral("63"));
    d.OnAddSector();  // already listed: nothing
    QCOMPARE(d.SectorTreeWidget->topLevelItemCount(), 10);
    QCOMPARE(d.SectorTreeWidget->topLevelItem(9)->text(0), QStringLiteral("063"));
    // Runs on the row count, from 10 up to 32. That takes 22 new sectors, 5000 to 5021, none of
    // them already listed.
    for (int k = 0; d.SectorTreeWidget->topLevelItemCount() < 32; ++k) {
        d.SectorLineEdit->setText(QString::number(5000 + k));
        d.OnAddSector();
    }
    // Neither the duplicate nor the 32nd entry raises a message. Only the next one does.
    QVERIFY(boxes.texts.isEmpty());
    d.SectorLineEdit->setText(QStringLiteral("99999"));
    d.OnAddSector();
    QTRY_COMPARE(boxes.texts.size(), 1);
    QCOMPARE(boxes.texts[0], QStringLiteral("Unable to add more sectors.\nMax entries of start sector reached."));
    QCOMPARE(d.SectorTreeWidget->topLevelItemCount(), 32);
}

void TestRaidPages::previewOfAnUnknownParityOrder()
{
    UseMembers(QStringLiteral("s3"), 3);
    RAIDBuildDialog d;
    addMembers(d, {"Disk 0", "Disk 1", "Disk 2"});
    // A given order: the left synchronous table of three members.
    QCOMPARE(tableRows(d.MapTableWidget), (QStringList{"1 2 P", "4 P 3", "P 5 6"}));
    // Red marks the parity cell, here the last column of the first row.
    QCOMPARE(d.MapTableWidget->item(0, 2)->foreground().color(), QColor(255, 0, 0));
    QCOMPARE(d.MapTableWidget->item(0, 2)->font().family(), KitFont(QStringLiteral("Segoe UI"), 9).family());
    // Entry 4 is the unknown parity order. Setting the index from code is not a user's choice, so
    // the handler is called directly with the new text.
    d.ParityOrderComboBox->setCurrentIndex(4);
    d.OnComboParityorder(d.ParityOrderComboBox->currentText());
    // The question mark moves along the diagonal, one column per row, and the data blocks 1 to 6
    // fill the remaining cells from left to right.
    QCOMPARE(tableRows(d.MapTableWidget), (QStringList{"? 1 2", "3 ? 4", "5 6 ?"}));
    // Two members are too few for RAID 5: the table empties.
    d.DiskOrderDiskTreeWidget->topLevelItem(2)->setSelected(true);
    d.OnRemoveDrive();
    QCOMPARE(d.MapTableWidget->rowCount(), 0);
    // The preview never touches the configuration in use.
    QCOMPARE(App().Raid.Config.MemberCount, 0);
}

void TestRaidPages::escapeDoesNotClose()
{
    UseMembers(QStringLiteral("s3"), 3);
    RAIDBuildDialog d;
    d.show();
    // A plain QDialog closes on Escape, and Return presses its default button. Neither may end
    // this dialog, only its Close button.
    QTest::keyClick(&d, Qt::Key_Escape);
    QTest::keyClick(&d, Qt::Key_Return);
    QVERIFY(d.isVisible());
    d.CloseButton->click();
    QVERIFY(!d.isVisible());
}

void TestRaidPages::knownParametersRun()
{
    UseMembers(QStringLiteral("s3"), 3);
    // On the heap, because WA_DeleteOnClose deletes the dialog when it closes. d is not used again
    // after OnBuildRaid.
    auto* d = new RAIDBuildDialog;
    d->setAttribute(Qt::WA_DeleteOnClose);
    addMembers(*d, {"Disk 0", "Disk 1", "Disk 2"});
    // Column 4 is the member's start sector. It begins as "0", while the data of these members
    // starts at 2048.
    for (int i = 0; i < 3; ++i) d->DiskOrderDiskTreeWidget->topLevelItem(i)->setText(4, QStringLiteral("2048"));
    d->OnBuildRaid();
    RAIDProcessDialog* process = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* p = qobject_cast<RAIDProcessDialog*>(w)) process = p;
    QVERIFY(process);
    QCOMPARE(int(process->RaidProcessMode), 0);
    // The spy is attached after the run has begun, so the test relies on RunFinished arriving from
    // the event loop that wait() turns.
    QSignalSpy finished(process, &RAIDProcessDialog::RunFinished);
    QVERIFY(finished.wait(20000));
    QCOMPARE(process->RAIDTreeWidget->topLevelItemCount(), 1);
    // Column 2 holds the percentage of a search result. With known parameters there is nothing to
    // rank, so it is hidden.
    QVERIFY(process->RAIDTreeWidget->isColumnHidden(2));
    QTreeWidgetItem* row = process->RAIDTreeWidget->topLevelItem(0);
    QCOMPARE(row->text(0), QStringLiteral("3 Volume(s) found\nHDD Order:  0- 1- 2"));
    QCOMPARE(row->text(3), QStringLiteral("2048"));
    QCOMPARE(row->text(4), QStringLiteral("Left Synchronous"));
    QCOMPARE(row->text(5), QStringLiteral("64 KB"));
    QVERIFY(process->ShowVolumeListButton->isVisible());
    QCOMPARE(int(App().RaidMode), 1);
}

void TestRaidPages::searchRunAndSavedList()
{
    UseMembers(QStringLiteral("s3"), 3);
    BoxAnswerer boxes;
    auto* d = new RAIDBuildDialog;
    d->setAttribute(Qt::WA_DeleteOnClose);
    // Added out of order, so that the 0-1-2 found below must come from the search and not from the
    // order of adding.
    addMembers(*d, {"Disk 2", "Disk 0", "Disk 1"});
    d->DontKnowCheckBox->setChecked(true);
    d->SectorTreeWidget->topLevelItem(0)->setCheckState(0, Qt::Checked);
    d->SectorTreeWidget->topLevelItem(8)->setCheckState(0, Qt::Checked);
    d->ParityOrderComboBox->setCurrentIndex(4);
    d->OnComboParityorder(d->ParityOrderComboBox->currentText());
    for (int i = 0; i < 4; ++i) d->SelectParityOrderTreeWidget->topLevelItem(i)->setCheckState(0, Qt::Checked);
    d->OnBuildRaid();
    RAIDProcessDialog* process = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* p = qobject_cast<RAIDProcessDialog*>(w)) process = p;
    QVERIFY(process);
    QCOMPARE(int(process->RaidProcessMode), 2);
    // 3! = 6 member orders x 1 block size x 2 ticked start sectors x 4 parity orders = 48.
    QVERIFY(process->SearchingLabel->text().contains(QStringLiteral("48 combinations")));
    QVERIFY(!process->CloseButton->isEnabled());
    QSignalSpy finished(process, &RAIDProcessDialog::RunFinished);
    QVERIFY(finished.wait(20000));
    QVERIFY(process->CloseButton->isEnabled());
    QVERIFY(process->RAIDTreeWidget->topLevelItemCount() >= 1);
    QTreeWidgetItem* best = process->RAIDTreeWidget->topLevelItem(0);
    // The cell has several lines, and the one at index 1 is the member order.
    QCOMPARE(best->text(0).section(QLatin1Char('\n'), 1, 1), QStringLiteral("HDD Order: 0-1-2"));
    QCOMPARE(best->text(2), QStringLiteral("100%"));
    QCOMPARE(best->text(3), QStringLiteral("2048"));
    QCOMPARE(best->text(1), QStringLiteral("0"));

    // Show Volume List needs a chosen row.
    process->OnShowVolumeList();
    // Without a selected row the button only brings a message, and the process dialog stays open.
    QTRY_COMPARE(boxes.texts.size(), 1);
    QVERIFY(process->isVisible());
    best->setSelected(true);
    process->OnShowVolumeList();
    QTRY_VERIFY(App().RaidRecoveryInstance);
    auto* page = qobject_cast<RAIDRecovery*>(App().RaidRecoveryInstance);
    QVERIFY(page && page->isVisible());
    QVERIFY(page->LoadReconstructedButton->isVisible());
    // Choosing the row has put that result's parameters into the configuration in use.
    QCOMPARE(App().Raid.Config.Members[0].StartSector, 2048u);

    // Mode 1 lists the same results again.
    RAIDProcessDialog again(1);
    // This dialog lives on the stack, so closing it must not delete it.
    again.setAttribute(Qt::WA_DeleteOnClose, false);
    again.StartRaidProcess();
    // The results are kept in App().Raid, so a new dialog can list them without another search.
    QCOMPARE(again.RAIDTreeWidget->topLevelItemCount(), int(App().Raid.Results.size()));
    QCOMPARE(again.RAIDTreeWidget->topLevelItem(0)->text(2), QStringLiteral("100%"));
    QVERIFY(!again.ShowVolumeListButton->isHidden());
    QVERIFY(again.progressBar->isHidden());
}

void TestRaidPages::stopWhileSearching()
{
    UseMembers(QStringLiteral("s5"), 5);
    BoxAnswerer boxes;
    auto* d = new RAIDBuildDialog;
    d->setAttribute(Qt::WA_DeleteOnClose);
    addMembers(*d, {"Disk 0", "Disk 1", "Disk 2", "Disk 3", "Disk 4"});
    // The last of the 14 entries opens the list of block sizes to tick, which has one row for each
    // of the other 13.
    d->SelectBlockSizeComboBox->setCurrentIndex(13);
    d->OnComboBlocksize(d->SelectBlockSizeComboBox->currentText());
    for (int i = 0; i < 13; ++i) d->SelectBlockSizeTreeWidget->topLevelItem(i)->setCheckState(0, Qt::Checked);
    d->DontKnowCheckBox->setChecked(true);
    for (int i = 0; i < 9; ++i) d->SectorTreeWidget->topLevelItem(i)->setCheckState(0, Qt::Checked);
    d->ParityOrderComboBox->setCurrentIndex(4);
    d->OnComboParityorder(d->ParityOrderComboBox->currentText());
    for (int i = 0; i < 4; ++i) d->SelectParityOrderTreeWidget->topLevelItem(i)->setCheckState(0, Qt::Checked);
    d->OnBuildRaid();  // 120 orders x 13 block sizes x 9 starts x 4 parity orders
    RAIDProcessDialog* process = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* p = qobject_cast<RAIDProcessDialog*>(w)) process = p;
    QVERIFY(process && process->RunActive());
    QSignalSpy finished(process, &RAIDProcessDialog::RunFinished);
    process->StopButton->click();
    // Compared without waiting: the click returns only after the question has been answered, here
    // with yes.
    QCOMPARE(boxes.questions.size(), 1);
    QVERIFY(boxes.questions[0].startsWith(QStringLiteral("Scanning process cannot be resumed from the current stage.")));
    QVERIFY(finished.wait(20000));
    QVERIFY(process->LastReport.Stopped);
    // The full search is 120 x 13 x 9 x 4 = 56160 combinations. A lower count shows that the run
    // was cut short and did not merely end by itself.
    QVERIFY(process->LastReport.Tested < 120u * 13 * 9 * 4);
    QVERIFY(!process->RunActive());
}

void TestRaidPages::largeSearchesAsk()
{
    BoxAnswerer boxes;
    // The limit is inclusive: 1000000 combinations go ahead without a question, 1000001 are the
    // first to ask.
    QVERIFY(ConfirmLargeRaidSearch(nullptr, 1000000));
    QVERIFY(boxes.questions.isEmpty());
    boxes.yes = false;
    QVERIFY(!ConfirmLargeRaidSearch(nullptr, 1000001));
    QCOMPARE(boxes.questions.size(), 1);
    QVERIFY2(boxes.questions[0].startsWith(QStringLiteral("The search has ")), qPrintable(boxes.questions[0]));
    boxes.yes = true;
    // The largest possible count is accepted too once the answer is yes.
    QVERIFY(ConfirmLargeRaidSearch(nullptr, UINT64_MAX));
}

void TestRaidPages::recoveryPageNodesAndScan()
{
    UseMembers(QStringLiteral("s3"), 3);
    GlobalApp& app = App();
    // Fills the configuration without the build dialog. The order matters: the configuration
    // first, then the size of the virtual disk, then the volumes and their nodes, and the page
    // last, since it lists the nodes when it is constructed.
    RaidBuildInput in;
    in.BlockSizeText = QStringLiteral("64 KB");
    for (int k = 0; k < 3; ++k) in.Members.push_back({QStringLiteral("Disk %1").arg(k), QStringLiteral("100000"), QStringLiteral("2048")});
    QCOMPARE(FillRaidConfig(in, false, false), RaidFillStatus::Ok);
    ComputeVirtualRaidSize();
    app.RaidMode = 1;
    // Two volumes: the fixture's NTFS and FAT32 volumes.
    const auto disk = FileBlockSource::Open(media("raid-disk.img"));
    QVERIFY(disk);
    for (std::uint64_t start : {2048u, 133120u}) {
        FoundVolume v;
        v.StartSector = start;
        v.SectorCount = 1000;
        // Both volumes get the same type, yet the rows below read NTFS and FAT32, so the file
        // system shown comes from the first sector and not from this value.
        v.PartitionType = 7;
        // The sector number times 512 is the byte offset in the unsplit image: 133120 x 512 =
        // 68157440.
        QVERIFY(disk->ReadExact(start * 512, v.FirstSector.data(), 512));
        app.Raid.RaidVolumes.push_back(v);
    }
    CreateRaidDeviceNodes(false);
    RAIDRecovery page;
    QCOMPARE(int(app.Raid.DiskListChanged), 0);
    QCOMPARE(page.DiskTree->topLevelItemCount(), 2);
    QTreeWidgetItem* disks = page.DiskTree->topLevelItem(0);
    QTreeWidgetItem* volumes = page.DiskTree->topLevelItem(1);
    QCOMPARE(disks->text(0), QStringLiteral("Physical Disk"));
    QCOMPARE(volumes->text(0), QStringLiteral("Volume(s)"));
    QCOMPARE(disks->child(0)->text(0), QStringLiteral("RAID 5"));
    // The virtual disk is none of the machine's disks: no disk number.
    QCOMPARE(disks->child(0)->text(6), QStringLiteral("--"));
    QCOMPARE(volumes->childCount(), 2);
    QCOMPARE(volumes->child(0)->text(0), QStringLiteral("Raid-Vol 0"));
    QCOMPARE(volumes->child(1)->text(0), QStringLiteral("Raid-Vol 1"));
    QCOMPARE(volumes->child(0)->text(5), QStringLiteral("NTFS"));
    QCOMPARE(volumes->child(1)->text(5), QStringLiteral("FAT32"));
    QVERIFY(!page.LoadReconstructedButton->isVisibleTo(&page));

    // A group row selects nothing; a volume row is scanned in a new results window.
    page.GetDiskForRAIDRecovery(volumes, 0);
    QVERIFY(!page.ScanButton->isEnabled());
    // Shown before the scan, so that the page being invisible afterwards means that Scan has
    // hidden it.
    page.show();
    page.GetDiskForRAIDRecovery(volumes->child(1), 0);
    QVERIFY(page.ScanButton->isEnabled());
    page.ScanButton->click();
    QCOMPARE(FakeResults::scanned, QStringLiteral("Raid-Vol 1"));
    QCOMPARE(FakeResults::raidMode, 1);
    QVERIFY(!page.isVisible());
    // Back on the results window returns here, nothing selected.
    auto* results = qobject_cast<FakeResults*>(app.ResultsWindow);
    QVERIFY(results);
    emit results->OnGoBack();
    QVERIFY(page.isVisible());
    // The volume chosen before the scan is forgotten, so Scan stays off until a row is picked
    // again.
    QVERIFY(!page.ScanButton->isEnabled());

    // The virtual disk goes to the lost-partition search, not here yet.
    BoxAnswerer boxes;
    page.GetDiskForRAIDRecovery(disks->child(0), 0);
    QVERIFY(page.ScanButton->isEnabled());
    page.ScanButton->click();
    QTRY_COMPARE(boxes.texts, QStringList{QStringLiteral("This feature is not available yet.")});
    QVERIFY(page.isVisible());
}

void TestRaidPages::backAndHomeLeaveTheRaidSource()
{
    UseMembers(QStringLiteral("s3"), 3);
    // Plain widgets are enough here, as the page only has to show the right one of the two.
    QWidget drivePage, home;
    App().DriveListPageInstance = &drivePage;
    App().HomeWindowInstance = &home;
    for (bool back : {true, false}) {
        App().RaidMode = 1;
        App().Raid.VirtualSectors = 1000;
        // With true, only the virtual disk is added, so the page has a single group and no
        // volumes.
        CreateRaidDeviceNodes(true);
        RAIDRecovery page;
        page.show();
        QCOMPARE(page.DiskTree->topLevelItemCount(), 1);
        if (back) page.BackButton->click();
        else page.HomeButton->click();
        QCOMPARE(int(App().RaidMode), 0);
        QVERIFY(!page.isVisible());
        QVERIFY((back ? drivePage : home).isVisible());
        // Held while the list is walked. Being declared after the page, the lock is released
        // before the page is destroyed at the end of the round.
        QMutexLocker lock(&DriveListLock());
        for (const DriveNode* n = App().DriveList; n; n = n->NextNode) QVERIFY(n->NodeType != NodeRaidDisk);
    }
    // Both widgets live on this function's stack, and cleanup does not reset these two pointers,
    // so they would dangle in whatever runs next.
    App().DriveListPageInstance = nullptr;
    App().HomeWindowInstance = nullptr;
}

QTEST_MAIN(TestRaidPages)
#include "tst_raid_pages.moc"
