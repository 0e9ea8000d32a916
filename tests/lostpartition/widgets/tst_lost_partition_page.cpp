// The lost-partition search page against disks whose partition tables were
// deleted (sfdisk --delete on disks made by mkntfs, mkfs.fat and
// mkfs.exfat): the source list, quick and deep searches through the real
// engine, scanning a find, saving and loading the result, and every way of
// leaving the page.
#include <QAction>
#include <QCloseEvent>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include "devices/SizeText.h"
#include "imaging/ImageFile.h"
#include "imaging/ImageSource.h"
#include "lostpartition/LostVolumeFile.h"
#include "lostpartition/widgets/SearchLostPartition.h"
#include "scanstate/SavedScanHistory.h"
#include "tests/ui/pages/PagesTestSupport.h"

namespace {

// The results window: records what it was asked to scan.
class FakeResults : public QWidget, public ScanResultsService {
    Q_OBJECT
public:
    // Runs when the page starts a scan and notes which node was current at that moment, as "type
    // start-sector file-system-code", so "2 102400 2" is a node of type 2 starting at sector
    // 102400. The lock is needed because CurrentDrive points into the shared drive list. With no
    // current node the text is "none", which cannot be mistaken for a real record.
    void StartScan() override
    {
        QMutexLocker lock(&DriveListLock());
        const DriveNode* node = App().CurrentDrive;
        scanned = node ? QStringLiteral("%1 %2 %3")
                             .arg(node->NodeType)
                             .arg(node->NodeRecord->StartSector)
                             .arg(node->NodeRecord->FsCode)
                       : QStringLiteral("none");
    }
    // Does nothing, so scanned stays empty if the page takes this route, and a comparison with an
    // expected record then fails.
    void StartDeepScan() override {}
    void SetupScanningPage() override {}
    void TearDownPage() override {}
    QString scanned;
signals:
    // Emitted by the tests themselves in place of a user pressing Back on the results; the page is
    // expected to show itself again in answer.
    void OnGoBack();
    void OnGoResultBack();
};

// A page that hands over to the search page and receives it back.
class Opener : public PageWindowFrame {
    Q_OBJECT
public:
    // The kind tells the page under test what sort of page it was opened from. The fixture makes
    // one Home page and one DriveList page, and the image tests make a RecoveryFromImage page of
    // their own.
    explicit Opener(FramePage kind = FramePage::DriveList) : PageWindowFrame(kind) { CreateWidgetsLayout(); }
    // Counts instead of setting a flag, so that a return delivered twice is noticed as well as one
    // that never came.
    int returns = 0;
signals:
    void OnGoBack();
public slots:
    void OnThisPage() { ++returns; }
};

// The real page with only its last closing step replaced, so that a test can let the page close
// and go on running afterwards.
class TestPage : public SearchLostPartition {
public:
    int closeSteps = 0;

protected:
    // Accepts the event so that the window really closes, and counts the call. A refused close has
    // to leave the count at 0, which shows that the page stopped before this step.
    void RunCloseStep(QCloseEvent* event) override
    {
        ++closeSteps;
        event->accept();
    }
};

// The leaving table stores these as int (Yes 0, No 1, Cancel 2) and uses -1 for "no answer
// prepared", so the values must stay non-negative.
enum Answer { Yes, No, Cancel };

// Plays the user in front of the page's questions. A test fills answers beforehand in the order
// the questions will come and reads asked afterwards to see what was put to the user.
struct Questions {
    QStringList asked;
    QList<Answer> answers;
    // The box is never run; its button is checked directly and the call returns at once. Accepted
    // is returned for No and Cancel too, so the page has to learn the answer from the checked
    // button and not from the return value.
    int Ask(ExtendedMessageDlg& box)
    {
        asked << box.textEdit->toPlainText().trimmed();
        // A question nobody prepared for is answered with Cancel. The test does not hang on it,
        // and the text still lands in asked, where a count or an emptiness check finds it.
        const Answer a = answers.isEmpty() ? Cancel : answers.takeFirst();
        QPushButton* b = a == Yes ? box.YesButton : a == No ? box.NoButton : box.CancelButton;
        b->setChecked(true);
        return QDialog::Accepted;
    }
};

// Gathers the first columns of a row so that a whole row is compared at once and a failure shows
// every cell. Callers drop leading cells that do not matter with mid().
QStringList RowTexts(const QTreeWidgetItem* item, int columns)
{
    QStringList out;
    for (int c = 0; c < columns; ++c) out << item->text(c);
    return out;
}

}  // namespace

// One fixture for the whole page. init() builds a fresh page with its openers before each test and
// each data row, and cleanup() takes them down, while the helpers drive the page through its
// widgets. The hooks for questions, save paths and the results window are set once in
// initTestCase() and read members that init() resets.
class TestLostPartitionPage : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ScratchSettings> settings;
    QTemporaryDir tmp;
    std::unique_ptr<TestPage> page;
    std::unique_ptr<Opener> home;
    std::unique_ptr<Opener> drivePage;
    // Owned here although it is a plain pointer: init() creates it and cleanup() deletes it, so
    // each test starts with no messages caught.
    pagetest::MessageCatcher* messages = nullptr;
    Questions questions;
    QString savePath;  // what the save dialog answers ("" = cancelled)
    QString blank;     // a disk of zeros: nothing to find
    // Counts calls of the save path chooser, including those that end as cancelled or are turned
    // down for a wrong caption.
    int dialogs = 0;

    // image: a test-media name, or a path.
    void OpenFromDrivePage(const QString& image)
    {
        // The slash decides between the two forms: "lostvol-mbr-gone.img" is looked up among the
        // test media, while the path of the blank disk is used as it is.
        const QString path = image.contains(QLatin1Char('/')) ? image : pagetest::Media(image.toLatin1());
        // The model and serial number are fixed because later checks expect the name built from
        // them, "LOSTDISK (LV0001)", in the saved file and in the history row.
        pagetest::UseMachine(QStringLiteral("disk0=%1:model=LOSTDISK:serial=LV0001").arg(path));
        page->show();
        page->ResetSearchPage();
        // The argument 0 lists the machine's disks; imagesAndDeviceChanges passes 1 to list the
        // images instead.
        page->RefreshDiskLists(0);
        page->OpenFlatMenu();
        // Some tests come here more than once with the same page. A second plain connection would
        // call OnThisPage twice for one Back, and the counts of returns would be wrong.
        connect(page.get(), &SearchLostPartition::OnGoBack, drivePage.get(), &Opener::OnThisPage, Qt::UniqueConnection);
    }

    // Does both halves of a real click: the row becomes current, then the signal is emitted. Since
    // no mouse event is involved, the page's handler is reached even while the tree is disabled,
    // which lets tests check that the page itself ignores such a click.
    void ClickSource(int row)
    {
        QTreeWidgetItem* item = page->DiskTreeWidget->topLevelItem(row);
        // A failed check returns from this helper only. The calling test runs on, but the failure
        // is already recorded against it.
        QVERIFY(item);
        page->DiskTreeWidget->setCurrentItem(item);
        emit page->DiskTreeWidget->itemClicked(item, 0);
    }

    // The same for the list of finds. Choosing a find is what gives Scan something to work on.
    void ClickFind(int row)
    {
        QTreeWidgetItem* item = page->PartitionTreeWidget->topLevelItem(row);
        QVERIFY(item);
        page->PartitionTreeWidget->setCurrentItem(item);
        emit page->PartitionTreeWidget->itemClicked(item, 0);
    }

    // Waits for the successful end of a quick or deep search while the event loop runs, so that
    // signals from the worker thread are delivered. A search that finds nothing also ends with
    // "Partitions Found", but one that could read nothing ends with "Search Failed" and would run
    // into the timeout here.
    void WaitForEnd()
    {
        // Back comes back on with the finish signal, which the page's
        // start of a search switched off.
        QTRY_VERIFY_WITH_TIMEOUT(!App().WorkerBusy() && page->StopButton->isHidden() && page->BackButton->isEnabled() &&
                                     page->SelectPartitionLabel->text() == QLatin1String("Partitions Found"),
                                 20000);
    }

    // The common start of most tests: one disk, its first row clicked, a quick search run to its
    // end. Afterwards the page shows the finds and the deep search is on offer.
    void Search(const QString& image = QStringLiteral("lostvol-mbr-gone.img"))
    {
        OpenFromDrivePage(image);
        ClickSource(0);
        page->SearchButton->click();
        WaitForEnd();
    }

    // Counts nodes in the drive list, not rows in the widget, so a test can tell whether finds
    // were really removed or only no longer shown. Finds inside images have node types of their
    // own and are not counted here.
    int LostNodes() const
    {
        return pagetest::CountNodes(NodeLostQuick) + pagetest::CountNodes(NodeLostDeep);
    }

    // Start sector and file system of every listed find, in list order.
    QStringList Finds() const
    {
        QStringList out;
        for (int i = 0; i < page->PartitionTreeWidget->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* item = page->PartitionTreeWidget->topLevelItem(i);
            // Gives texts such as "2048 NTFS". The order is left as listed because the tests also
            // check in which order finds are added.
            out << item->text(6) + QLatin1Char(' ') + item->text(5);
        }
        return out;
    }

private slots:
    void initTestCase()
    {
        settings = std::make_unique<ScratchSettings>();
        QVERIFY(tmp.isValid());
        // The tests hide and close windows all the time. By default the application would ask to
        // quit when the last one closes, which would disturb the event loops that the waits depend
        // on.
        QApplication::setQuitOnLastWindowClosed(false);
        blank = tmp.filePath(QStringLiteral("blank.img"));
        QFile zeros(blank);
        // Growing an empty file fills it with zeros; 8 << 20 bytes are 8 MiB, or 16384 sectors of
        // 512 bytes. The file must be open before it is resized, and && keeps that order.
        QVERIFY(zeros.open(QIODevice::WriteOnly) && zeros.resize(8 << 20));
        // The page gets its results window through this factory. The tests reach the window
        // afterwards as App().ResultsWindow, and cleanup() deletes it.
        Services().ResultsWindow = [] { return new FakeResults; };
        // Set once for the whole run. The lambda reads the questions member at the time of each
        // call, so the reset in init() is enough to give every test its own answers.
        SearchLostPartition::SetPrompter([this](ExtendedMessageDlg& box) { return questions.Ask(box); });
        SearchLostPartition::SetSavePathChooser([this](QWidget*, const QString& caption, const QString& proposed) {
            ++dialogs;
            // A wrong caption or proposed name is answered as if the user had cancelled. No file
            // is then written, so any test that expects a saved file fails, and no separate check
            // of the dialog texts is needed.
            if (caption != QLatin1String("Brisnel Kelvarinthos Windows Scan") ||
                !proposed.contains(QLatin1String("Lost Volumes Scan Information (")))
                return QString();
            return savePath;
        });
    }

    void init()
    {
        // Must be set before the page is built, because the page takes its size and pictures from
        // the scale when it is constructed.
        App().UiScale = 1.0f;
        page = std::make_unique<TestPage>();
        home = std::make_unique<Opener>(FramePage::Home);
        drivePage = std::make_unique<Opener>();
        // Only borrowed pointers are handed to the application; the unique_ptr members own the
        // windows, so cleanup() has to clear these two again.
        App().HomeWindow = home.get();
        App().LostPartitionPage = page.get();
        messages = new pagetest::MessageCatcher;
        // Drops answers that the previous test prepared but did not use; otherwise they would be
        // given to the first question of this one.
        questions = {};
        savePath.clear();
        dialogs = 0;
        App().RaidMode = 0;
        App().ImageMode = 0;
    }

    void cleanup()
    {
        delete messages;
        messages = nullptr;
        // The window exists only if the test started a scan; deleting a null pointer does nothing.
        // Clearing the pointer keeps the next test from finding a window that is gone.
        delete App().ResultsWindow;
        App().ResultsWindow = nullptr;
        page.reset();
        App().HomeWindow = nullptr;
        App().LostPartitionPage = nullptr;
        home.reset();
        drivePage.reset();
        pagetest::ForgetMachine();
    }

    // The make comes from the first two letters of the model, compared with case: "ST3500418AS" is
    // Seagate while "st3500418AS" falls back to "HardDrive". HD and HS lead to the same make.
    void diskMakes_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("make");
        QTest::newRow("ST") << "ST3500418AS" << "Seagate";
        QTest::newRow("st lower case") << "st3500418AS" << "HardDrive";
        // Shorter than the two-letter prefix: this row and the empty one check that short names
        // get the fallback and are not read past their end.
        QTest::newRow("one character") << "S" << "HardDrive";
        QTest::newRow("empty") << "" << "HardDrive";
        QTest::newRow("MH") << "MHV2080AH" << "Fujitsu";
        QTest::newRow("WD") << "WDC WD10EZEX" << "Western Digital";
        QTest::newRow("HT") << "HTS541010A9E680" << "Hitachi";
        QTest::newRow("HD") << "HD103SJ" << "Samsung";
        QTest::newRow("HS") << "HS12YHA" << "Samsung";
    }
    void diskMakes()
    {
        QFETCH(QString, model);
        QFETCH(QString, make);
        QCOMPARE(SearchLostPartition::VendorFromModel(model), make);
    }

    void sourcesAreListedAndNamed()
    {
        const QString img = pagetest::Media("lostvol-mbr-gone.img");
        // The same image four times, so only the options can make the rows differ: disk0 has a
        // model and serial, disk1 has neither, and disk2 and disk3 are removable.
        pagetest::UseMachine(QStringLiteral("disk0=%1:model=ST3500418AS:serial=5VM1,disk1=%1,disk2=%1:removable,"
                                            "disk3=%1:removable")
                                 .arg(img));
        page->ResetSearchPage();
        page->RefreshDiskLists(0);
        QCOMPARE(page->HeadingLabel->text(), QStringLiteral("Select Hard Drive to Search Lost Partition"));
        QCOMPARE(page->DiskTreeWidget->topLevelItemCount(), 4);
        // Name, make, kind and running number. Removable drives are numbered from 0 among
        // themselves, so the third disk is "Drive 0" while its running number is 3, and they show
        // "--" where fixed disks show a make.
        const QList<QStringList> expected = {
            {"ST3500418AS (5VM1)", "Seagate", "Physical Drive", "1"},
            {"(Untitled Disk)", "HardDrive", "Physical Drive", "2"},
            {"Drive 0", "--", "Removable Drive", "3"},
            {"Drive 1", "--", "Removable Drive", "4"},
        };
        for (int i = 0; i < 4; ++i) {
            const QTreeWidgetItem* item = page->DiskTreeWidget->topLevelItem(i);
            QCOMPARE((QStringList{item->text(0), item->text(2), item->text(3), item->text(5)}), expected[i]);
            // Only the unit is checked here, as the exact size depends on the image used.
            QVERIFY(item->text(4).contains(QLatin1String("MB")));
            // The names stay in the nodes for later pages and saved files.
            QMutexLocker lock(&DriveListLock());
            // Column 1 of a row holds the id of its node, which is how a row is traced back to the
            // drive list.
            for (const DriveNode* n = App().DriveList; n; n = n->NextNode)
                if (QString::number(n->NodeId) == item->text(1)) QCOMPARE(n->NodeName, expected[i][0]);
        }
        QVERIFY(!page->SearchButton->isEnabled());
        // Row 2 is the first removable drive. Clicking it must both enable Search and make that
        // drive's node the current one, which the block below checks by its type.
        ClickSource(2);
        QVERIFY(page->SearchButton->isEnabled());
        {
            QMutexLocker lock(&DriveListLock());
            QVERIFY(App().CurrentDrive && App().CurrentDrive->NodeType == NodeRemovableDisk);
        }

        // The virtual RAID disk: named by its level, empty for an unknown one.
        auto raid = std::make_unique<DriveNode>();
        // Built by hand because the machine described above has no RAID disk. The size text is set
        // here as well, since the row is expected to show exactly that text.
        raid->NodeType = NodeRaidDisk;
        raid->NodeRecord = DriveRecord::MakeDisk();
        raid->NodeRecord->DiskSizeText = QStringLiteral("2.00 GB");
        std::vector<std::unique_ptr<DriveNode>> nodes;
        nodes.push_back(std::move(raid));
        AppendDriveNodes(std::move(nodes), true);
        // The name is taken from the configured level when the list is filled, so the level is set
        // first: 5 gives "RAID 5" and 3 gives an empty name. The second round still expects one
        // row, so filling must replace the old list and not add to it.
        for (auto [level, name] : {std::pair{5, "RAID 5"}, std::pair{3, ""}}) {
            App().Raid.Config.RaidLevel = std::uint8_t(level);
            page->FillRaidDiskList(0);
            QCOMPARE(page->HeadingLabel->text(), QStringLiteral("Select RAID Disk to Search Lost Partition"));
            QCOMPARE(page->DiskTreeWidget->topLevelItemCount(), 1);
            const QTreeWidgetItem* item = page->DiskTreeWidget->topLevelItem(0);
            // mid(2) leaves out the name, which is checked on the next line, and the node id,
            // whose value does not matter.
            QCOMPARE(RowTexts(item, 6).mid(2), (QStringList{"Virtual Drive", "Physical Disk", "2.00 GB", "1"}));
            QCOMPARE(item->text(0), QString::fromLatin1(name));
        }
        // The level belongs to the application, and init() does not reset it, so it would stay set
        // for the following tests.
        App().Raid.Config.RaidLevel = 0;
    }

    void quickSearchListsTheEnginesFinds()
    {
        OpenFromDrivePage(QStringLiteral("lostvol-mbr-gone.img"));
        // Opened: the progress area hidden, nothing chosen.
        QVERIFY(page->SearchStatusLabel->isHidden() && page->SearchProgressBar->isHidden());
        QVERIFY(!page->SearchButton->isEnabled() && page->DeepScanButton->isHidden());
        // Without finds there is nothing to pick and nothing to save, so both stay off until a
        // search has brought something.
        QVERIFY(!page->PartitionTreeWidget->isEnabled() && !page->SaveScanAction->isEnabled());
        ClickSource(0);
        QVERIFY(page->SearchButton->isEnabled());

        page->SearchButton->click();
        WaitForEnd();

        // Exactly the volumes mmls names on the intact disk.
        QCOMPARE(Finds(), (QStringList{"2048 NTFS", "102400 FAT32", "186368 exFAT", "229376 FAT"}));
        // As many nodes as rows: each find is listed once and kept once in the drive list.
        QCOMPARE(LostNodes(), 4);
        for (int i = 0; i < 4; ++i) {
            const QTreeWidgetItem* item = page->PartitionTreeWidget->topLevelItem(i);
            QCOMPARE(item->text(0), QStringLiteral("Std Vol %1").arg(i + 1));
            QCOMPARE(item->text(2), QStringLiteral("Local Disk"));
            QCOMPARE(item->text(3), QStringLiteral("FIXED"));
            QMutexLocker lock(&DriveListLock());
            // Without this flag a row whose id matches no node would pass, because none of the
            // comparisons in the loop would run.
            bool seen = false;
            for (const DriveNode* n = App().DriveList; n; n = n->NextNode)
                if (QString::number(n->NodeId) == item->text(1)) {
                    seen = true;
                    // Compares bits 4 to 7 only: flags of 0x13 would pass and 0x23 would fail,
                    // whatever the low bits say.
                    QCOMPARE(n->NodeFlags & 0xF0, 0x10);
                    QCOMPARE(item->text(4), n->NodeRecord->VolumeSizeText);
                    // The volume's own size: for exFAT too, not its cluster heap.
                    QCOMPARE(item->text(4), FormatSectorSize(n->NodeRecord->SectorCount));
                }
            QVERIFY(seen);
        }
        // The search may end at different percentages, so only the form of the text is checked;
        // exact values are checked where the test sends the progress itself.
        QVERIFY(page->PercentLabel->text().endsWith(QLatin1String("% Completed")));
        // Ended quick search: deep offered, a new search needs a new click.
        QVERIFY(!page->SearchButton->isEnabled() && !page->ScanButton->isEnabled());
        QVERIFY(page->DeepScanButton->isVisible() && page->DeepScanButton->isEnabled());
        QVERIFY(page->DeepScanHintLabel->isVisible());
        QVERIFY(page->BackButton->isEnabled() && page->FlatMenuButton->isEnabled());
        QVERIFY(page->SaveScanAction->isEnabled());
        // A running search switches selection off in this list, so it has to be back before the
        // user can pick a find.
        QCOMPARE(page->PartitionTreeWidget->selectionMode(), QAbstractItemView::SingleSelection);

        // The slots are called directly with a known pair, 0 of 100. The text must go back to "0%
        // Completed" and not keep the percentage of the search before.
        page->OnMaxProgressValue(100);
        page->OnProgressValue(0);
        QCOMPARE(page->PercentLabel->text(), QStringLiteral("0% Completed"));
    }

    void aSourceThatCannotBeReadIsSaidSo_data()
    {
        QTest::addColumn<QString>("disk");     // the disk's options in the device map; "gone": it goes after listing
        QTest::addColumn<QString>("message");  // what the user is told at the end
        QTest::addColumn<int>("finds");
        // The range includes both ends, so 0-524287 covers all 524288 sectors, which is the whole
        // 256 MiB disk at 512 bytes each.
        QTest::newRow("no sector readable")
            << ":bad=0-524287" << "None of the 524288 sectors of the source could be read. Nothing was searched." << 0;
        // 1-1000 is 1000 sectors, all of them before the first volume at sector 2048. The user is
        // therefore warned, yet all four volumes are still found.
        QTest::newRow("1000 sectors unreadable")
            << ":bad=1-1000"
            << "1000 of the 524288 sectors of the source could not be read: a volume on them cannot be found."
            << 4;
        // "gone" is not an option of the device map but a switch that the test looks for; the disk
        // is then described without options.
        QTest::newRow("disk gone") << "gone" << "The source could not be opened for reading. Nothing was searched."
                                   << 0;
    }

    void aSourceThatCannotBeReadIsSaidSo()
    {
        QFETCH(QString, disk);
        QFETCH(QString, message);
        QFETCH(int, finds);
        const bool gone = disk == QLatin1String("gone");
        QString path = pagetest::Media("lostvol-mbr-gone.img");
        if (gone) {
            // This case deletes its disk, so it works on a copy and leaves the shared blank disk
            // in place for the other tests.
            path = tmp.filePath(QStringLiteral("gone.img"));
            // QFile::copy does not overwrite, so a copy left behind by an earlier run of this row
            // has to go first.
            QFile::remove(path);
            QVERIFY(QFile::copy(blank, path));
        }
        pagetest::UseMachine(QStringLiteral("disk0=%1%2").arg(path, gone ? QString() : disk));
        page->show();
        page->ResetSearchPage();
        page->RefreshDiskLists(0);
        ClickSource(0);
        if (gone) {
            // Removed after the disk was listed and chosen, so the page still offers it and the
            // failure comes only when the search opens it.
            QVERIFY(QFile::remove(path));
            SourceTable::Clear();  // nothing keeps it open
        }
        page->SearchButton->click();
        // WaitForEnd() cannot be used, since it waits for "Partitions Found", which two of the
        // three rows never reach.
        QTRY_VERIFY_WITH_TIMEOUT(!App().WorkerBusy() && page->StopButton->isHidden() && page->BackButton->isEnabled(),
                                 60000);
        // The message may arrive after the buttons have changed, hence another wait. The whole
        // list is compared, so a second message would fail as well.
        QTRY_COMPARE(messages->Texts(), QStringList{message});
        QCOMPARE(Finds().size(), finds);
        // A search that read nothing found no partitions and offers no
        // deeper search of the same nothing; one that read the rest did.
        const bool readSome = finds > 0;
        QCOMPARE(page->SelectPartitionLabel->text(),
                 readSome ? QStringLiteral("Partitions Found") : QStringLiteral("Search Failed"));
        QCOMPARE(page->DeepScanButton->isVisible(), readSome);
        QCOMPARE(page->DeepScanHintLabel->isVisible(), readSome);
        QVERIFY(page->BackButton->isEnabled() && !page->SearchButton->isEnabled());
        // Opened again, the page shows no outcome of a search.
        page->ResetSearchPage();
        QCOMPARE(page->SelectPartitionLabel->text(), QStringLiteral("Select Partition"));
    }

    // Found volumes belong to the drive searched: highlighting another drive,
    // by a click or by the keyboard, forgets them, so that neither the list
    // nor Scan offers one drive's volume while another is highlighted.
    void anotherDriveForgetsTheFinds_data()
    {
        QTest::addColumn<bool>("byKeyboard");
        QTest::newRow("click") << false;
        QTest::newRow("arrow key") << true;
    }
    void anotherDriveForgetsTheFinds()
    {
        QFETCH(bool, byKeyboard);
        // The second disk is all zeros, so a find that is still present after the change can only
        // belong to the first one.
        pagetest::UseMachine(QStringLiteral("disk0=%1,disk1=%2").arg(pagetest::Media("lostvol-mbr-gone.img"), blank));
        page->show();
        page->ResetSearchPage();
        page->RefreshDiskLists(0);
        page->OpenFlatMenu();
        connect(page.get(), &SearchLostPartition::OnGoBack, drivePage.get(), &Opener::OnThisPage, Qt::UniqueConnection);
        QCOMPARE(page->DiskTreeWidget->topLevelItemCount(), 2);
        ClickSource(0);
        page->SearchButton->click();
        WaitForEnd();
        QCOMPARE(Finds().size(), 4);
        // A find is chosen first, so that Scan is enabled and the current drive is no longer the
        // disk row. The change of drive then has to undo a choice as well as a list.
        ClickFind(1);
        QVERIFY(page->ScanButton->isEnabled());

        // An arrow key moves the highlight without emitting itemClicked, so this row passes only
        // if the page follows the highlight and not just clicks.
        if (byKeyboard) {
            page->DiskTreeWidget->setFocus();
            QTest::keyClick(page->DiskTreeWidget, Qt::Key_Down);
        } else {
            ClickSource(1);
        }
        QTreeWidgetItem* second = page->DiskTreeWidget->topLevelItem(1);
        QVERIFY(second->isSelected());
        QCOMPARE(page->PartitionTreeWidget->topLevelItemCount(), 0);
        // The nodes must go from the drive list too; clearing only the widget would leave the
        // first disk's volumes behind for later pages.
        QCOMPARE(LostNodes(), 0);
        QVERIFY(!page->ScanButton->isEnabled());
        QVERIFY(page->DeepScanButton->isHidden() && page->DeepScanHintLabel->isHidden());
        QVERIFY(!page->SaveScanAction->isEnabled());
        QCOMPARE(page->SelectPartitionLabel->text(), QStringLiteral("Select Partition"));
        QVERIFY(page->SearchButton->isEnabled());
        {
            QMutexLocker lock(&DriveListLock());
            QVERIFY(App().CurrentDrive);
            // The find chosen before has been removed, so the current drive must now be the second
            // disk's own node. Comparing ids proves that it is this one.
            QCOMPARE(QString::number(App().CurrentDrive->NodeId), second->text(1));
        }
        // Scan has nothing of the first drive left to scan.
        page->OnScan();
        // The slot is called directly because the disabled button would swallow a click. Even so
        // no results window may be made and the page has to stay.
        QVERIFY(!App().ResultsWindow);
        QVERIFY(page->isVisible());
        // Nothing found is left behind to save: leaving asks nothing.
        page->OnBack();
        QVERIFY(questions.asked.isEmpty());
        QCOMPARE(drivePage->returns, 1);
    }

    void deepSearchAddsAndQuickSearchStartsAfresh()
    {
        // Both NTFS boot sectors gone: only the deep search finds NTFS.
        Search(QStringLiteral("lostvol-ntfsboth.img"));
        QCOMPARE(Finds(), (QStringList{"102400 FAT32", "186368 exFAT", "229376 FAT"}));
        page->DeepScanButton->click();
        WaitForEnd();
        // The deep find is added at the end although its start sector is the lowest, so the list
        // keeps the order of finding and is not sorted by sector.
        QCOMPARE(Finds(), (QStringList{"102400 FAT32", "186368 exFAT", "229376 FAT", "2048 NTFS"}));
        // Deep finds have their own name and counter: this is the fourth row but the first "Adv
        // Vol".
        QCOMPARE(page->PartitionTreeWidget->topLevelItem(3)->text(0), QStringLiteral("Adv Vol 1"));
        // Three nodes from the quick search and one from the deep one; the deep search adds to the
        // earlier finds.
        QCOMPARE(LostNodes(), 4);
        QVERIFY(!page->DeepScanButton->isEnabled() && page->DeepScanHintLabel->isHidden());

        // Called as a slot because the Search button is off after a finished search. Everything is
        // dropped first, so the NTFS find is gone and three volumes remain, not seven.
        page->OnQuickSearchLostVolume();
        WaitForEnd();
        QCOMPARE(Finds(), (QStringList{"102400 FAT32", "186368 exFAT", "229376 FAT"}));
        QCOMPARE(LostNodes(), 3);
    }

    void runningSearchStateStopAndClose()
    {
        // Gives the page four real finds before a run is acted out, so it can be seen that they
        // outlive the run and cannot be chosen during it.
        Search();
        // A run as the engine reports it: busy, then its start signal.
        App().SetWorkerStarted();
        // No worker is started; the test sets the busy state and emits the engine's signals
        // itself. The running state therefore lasts exactly as long as the checks need it.
        emit page->SearchThread.InitDeepSearchLostVolume();
        QTRY_COMPARE(page->SelectPartitionLabel->text(), QStringLiteral("Searching Partitions"));
        QVERIFY(page->StopButton->isVisible() && page->SearchProgressBar->isVisible() &&
                page->PercentLabel->isVisible() && page->SearchStatusLabel->isVisible());
        QCOMPARE(page->PercentLabel->text(), QStringLiteral("0% Completed"));
        QVERIFY(!page->SearchButton->isEnabled() && !page->DeepScanButton->isEnabled() && !page->ScanButton->isEnabled());
        // The lists lose only their selection. The list of finds stays enabled, so the user can
        // still look through it while the search goes on.
        QCOMPARE(page->PartitionTreeWidget->selectionMode(), QAbstractItemView::NoSelection);
        QCOMPARE(page->DiskTreeWidget->selectionMode(), QAbstractItemView::NoSelection);
        QVERIFY(page->PartitionTreeWidget->isEnabled());
        emit page->SearchThread.ProcessInfo(QStringLiteral("Reading Sector 2048"));
        // The maximum comes before the value because the percentage is worked out from both: 50000
        // of 50000 is "100% Completed".
        emit page->SearchThread.SetMaxProgressValue(50000);
        emit page->SearchThread.SetProgressValue(50000);
        QTRY_COMPARE(page->PercentLabel->text(), QStringLiteral("100% Completed"));
        QCOMPARE(page->SearchStatusLabel->text(), QStringLiteral("Reading Sector 2048"));
        QCOMPARE(page->SearchProgressBar->maximum(), 50000);
        // Clicks on sources and finds, Back and closing do nothing meanwhile.
        ClickFind(0);
        // The helper emits the click signal in spite of NoSelection, so this checks that the
        // handler itself holds back during a run.
        QVERIFY(!page->ScanButton->isEnabled());
        page->OnBack();
        QVERIFY(page->isVisible());
        QCloseEvent event;
        // Sent straight to the page, with no window system involved. A close event starts out as
        // accepted, so finding it not accepted proves that the page refused it.
        QCoreApplication::sendEvent(page.get(), &event);
        QVERIFY(!event.isAccepted());
        QCOMPARE(page->closeSteps, 0);
        QVERIFY(questions.asked.isEmpty());

        // One answer for each of the two clicks on Stop: No must leave the abort flag down and Yes
        // must raise it.
        questions.answers = {No, Yes};
        page->StopButton->click();
        QVERIFY(!App().AbortFlag());
        page->StopButton->click();
        QVERIFY(App().AbortFlag());
        QCOMPARE(questions.asked.size(), 2);
        QVERIFY(questions.asked[0].startsWith(QLatin1String("Scanning process cannot be resumed from the current stage.")));
        QVERIFY(questions.asked[0].endsWith(QLatin1String("Do you wish to abort the scanning process?")));

        // The busy state ends before the finish signal, because WaitForEnd() requires an idle
        // worker as well as the page's reaction to the signal.
        App().SetWorkerEnded();
        emit page->SearchThread.FinishDeepSearchLostVolume();
        WaitForEnd();
        QCOMPARE(Finds().size(), 4);
        // The run that ended was a deep one, so no further deep search is offered, unlike after a
        // quick search.
        QVERIFY(page->DeepScanHintLabel->isHidden() && !page->DeepScanButton->isEnabled());
        QVERIFY(page->BackButton->isEnabled() && page->SaveScanAction->isEnabled());
        // Yes after the run ended leaves no stop request behind.
        questions.answers = {Yes};
        page->StopButton->click();
        // Also shows that the request made during the run is gone by now; a flag left standing
        // would meet the next search.
        QVERIFY(!App().AbortFlag());
    }

    void aFindIsScannedAndBackReturnsToTheSameList()
    {
        Search();
        // Find, source, then another find: each click has to move the current drive, so the scan
        // below must pick up the last one chosen and nothing earlier.
        ClickFind(0);
        QVERIFY(page->ScanButton->isEnabled());
        // The source row again turns the source back to the disk.
        ClickSource(0);
        {
            // The lock is held for this block only. Clicking Scan below leads to
            // FakeResults::StartScan(), which takes the same lock.
            QMutexLocker lock(&DriveListLock());
            QVERIFY(App().CurrentDrive && App().CurrentDrive->NodeType == NodeFixedDisk);
        }
        ClickFind(1);
        page->ScanButton->click();
        auto* results = qobject_cast<FakeResults*>(App().ResultsWindow);
        QVERIFY(results);
        QCOMPARE(results->scanned, QStringLiteral("2 102400 2"));  // the FAT32 find, FAT scan
        QVERIFY(page->isHidden() && results->isVisible());
        QCOMPARE(App().DiscSourceFlag, 0);
        // Coming back must leave the page and its finds as they were, so that another find can be
        // scanned without searching again.
        emit results->OnGoBack();
        QVERIFY(page->isVisible());
        QCOMPARE(Finds().size(), 4);
        ClickFind(0);
        page->ScanButton->click();
        // The window is fetched afresh and not through results, since the second scan need not use
        // the same one. The record is type 2, start sector 2048, code 4: the NTFS find.
        QCOMPARE(qobject_cast<FakeResults*>(App().ResultsWindow)->scanned, QStringLiteral("2 2048 4"));
    }

    void historyKeepsTheTenNewest()
    {
        OpenInfoSettings()->clear();
        // Ten places are filled in turn and then reused from the front: the 11th path replaces the
        // one in place 0 and the 12th the one in place 1, while the 10th stays in place 9.
        for (int i = 1; i <= 12; ++i) AddLostVolumeScanToHistory(QStringLiteral("/saved/%1").arg(i));
        const QStringList paths = ReadSavedScanArray(kLostVolumeSaveScanArray);
        QCOMPARE(paths.size(), 10);
        QCOMPARE(paths[0], QStringLiteral("/saved/11"));
        QCOMPARE(paths[1], QStringLiteral("/saved/12"));
        QCOMPARE(paths[9], QStringLiteral("/saved/10"));
        // The stored count is the number ever added, 12, and not the 10 kept, since it has to tell
        // which place comes next.
        QCOMPARE(OpenInfoSettings()->value(QStringLiteral("LostVolumeSaveScanCount")).toInt(), 12);
        // The time is written with hyphens, 17-05-09, because a colon is not allowed in file names
        // on Windows. The date part is built with the same Qt format, so the test does not depend
        // on how Qt spells it.
        QCOMPARE(SearchLostPartition::DefaultSaveName(QDateTime(QDate(2026, 12, 14), QTime(17, 5, 9))),
                 QStringLiteral("Lost Volumes Scan Information (") + QDate(2026, 12, 14).toString(Qt::TextDate) +
                     QStringLiteral(" 17-05-09)"));
    }

    void saveScanEntryKeepsTheFinds()
    {
        // Empties the history, so that after the one successful save it must hold exactly that
        // path.
        OpenInfoSettings()->clear();
        Search();
        // An unwritable place: the reason is shown, nothing changes.
        savePath = tmp.filePath(QStringLiteral("no-such-folder/result"));
        page->SaveScanAction->trigger();
        QTRY_COMPARE(messages->Texts().size(), 1);
        QVERIFY(messages->Last().startsWith(QLatin1String("Lost Volumes Scan Information could not be saved.")));
        // The fixed opening sentence has 49 characters, so more than 60 means that a reason
        // follows it.
        QVERIFY(messages->Last().size() > 60);
        QVERIFY(!App().LostVolumeScanSaved && page->SaveScanAction->isEnabled());
        QCOMPARE(LostNodes(), 4);
        // Back then asks; Yes into the same place stays on the page.
        questions.answers = {Yes};
        // The user says Yes to saving, but the save fails. Leaving now would throw away the finds,
        // so the page has to stay open with all four.
        page->BackButton->click();
        QTRY_COMPARE(messages->Texts().size(), 2);
        QVERIFY(page->isVisible());
        QCOMPARE(drivePage->returns, 0);
        QCOMPARE(LostNodes(), 4);

        savePath = tmp.filePath(QStringLiteral("entry.lvs"));
        page->SaveScanAction->trigger();
        QTRY_COMPARE(messages->Last(), QStringLiteral("Lost Volumes Scan Information is saved successfully."));
        QFile file(savePath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QString error;
        // The file is read back through the parser and not compared byte by byte, which shows that
        // it can be loaded again.
        const auto parsed = ParseLostVolumeFile(file.readAll(), &error);
        QVERIFY2(parsed, qPrintable(error));
        QCOMPARE(parsed->volumes.size(), std::size_t(4));
        QCOMPARE(parsed->source.description, QStringLiteral("LOSTDISK (LV0001)"));
        // Only the successful save is in the history; neither of the two failed attempts left its
        // path there.
        QCOMPARE(ReadSavedScanArray(kLostVolumeSaveScanArray), QStringList{savePath});
        QCOMPARE(LostNodes(), 4);
        QVERIFY(!page->SaveScanAction->isEnabled());
        QVERIFY(App().LostVolumeScanSaved);
        // A later Back asks nothing.
        const int asked = questions.asked.size();
        page->BackButton->click();
        // Saved finds need no question, so the number asked does not grow. Leaving still removes
        // them from the drive list.
        QCOMPARE(questions.asked.size(), asked);
        QCOMPARE(drivePage->returns, 1);
        QCOMPARE(LostNodes(), 0);
    }

    // Each row is one way out, whether there were finds, the answer given and where the user must
    // end up. An answer of -1 means that no question is expected. lostLeft is 4 when the page
    // stays with its finds and 0 once it is left.
    void leaving_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("found");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("dialogCancelled");
        QTest::addColumn<QString>("where");  // page, back, home, closed
        QTest::addColumn<int>("lostLeft");
        // Yes followed by a cancelled save dialog counts as staying: the finds are neither saved
        // nor dropped, just as with Cancel.
        QTest::newRow("back yes cancelled") << "back" << true << int(Yes) << true << "page" << 4;
        QTest::newRow("back yes saved") << "back" << true << int(Yes) << false << "back" << 0;
        QTest::newRow("back no") << "back" << true << int(No) << false << "back" << 0;
        QTest::newRow("back cancel") << "back" << true << int(Cancel) << false << "page" << 4;
        QTest::newRow("back nothing found") << "back" << false << -1 << false << "back" << 0;
        QTest::newRow("home yes cancelled") << "home" << true << int(Yes) << true << "page" << 4;
        QTest::newRow("home yes saved") << "home" << true << int(Yes) << false << "home" << 0;
        QTest::newRow("home no") << "home" << true << int(No) << false << "home" << 0;
        QTest::newRow("home cancel") << "home" << true << int(Cancel) << false << "page" << 4;
        QTest::newRow("home nothing found") << "home" << false << -1 << false << "home" << 0;
        QTest::newRow("close yes cancelled") << "close" << true << int(Yes) << true << "page" << 4;
        QTest::newRow("close yes saved") << "close" << true << int(Yes) << false << "closed" << 0;
        QTest::newRow("close no") << "close" << true << int(No) << false << "closed" << 0;
        QTest::newRow("close cancel") << "close" << true << int(Cancel) << false << "page" << 4;
        // Without finds, closing asks whether to close at all, so here No keeps the page open,
        // while in the rows with finds No means to leave without saving.
        QTest::newRow("close nothing found, yes") << "close" << false << int(Yes) << false << "closed" << 0;
        QTest::newRow("close nothing found, no") << "close" << false << int(No) << false << "page" << 0;
    }
    void leaving()
    {
        QFETCH(QString, how);
        QFETCH(bool, found);
        QFETCH(int, answer);
        QFETCH(bool, dialogCancelled);
        QFETCH(QString, where);
        QFETCH(int, lostLeft);
        Search(found ? QStringLiteral("lostvol-mbr-gone.img") : blank);
        QCOMPARE(LostNodes(), found ? 4 : 0);
        // Hidden first, so that a visible home page at the end can only mean that leaving showed
        // it.
        home->hide();
        savePath = dialogCancelled ? QString() : tmp.filePath(QStringLiteral("leave.lvs"));
        // The rows share one file name; a file left by an earlier row would make the check for a
        // saved file pass wrongly.
        QFile::remove(tmp.filePath(QStringLiteral("leave.lvs")));
        // With -1 no answer is queued, and a question that comes all the same is recorded and
        // fails the check below.
        if (answer >= 0) questions.answers = {Answer(answer)};
        if (how == QLatin1String("back")) page->BackButton->click();
        else if (how == QLatin1String("home")) page->HomeButton->click();
        else page->CloseButton->click();

        if (found) {
            QCOMPARE(questions.asked.size(), 1);
            QVERIFY(questions.asked[0].startsWith(QLatin1String("Save Scan Information for Lost Volumes?")));
            QVERIFY(questions.asked[0].endsWith(QLatin1String("Click Yes if you wish to resume recovery at a later stage.")));
            // The dialog appears only after Yes and counts even when it is cancelled; whether a
            // file was written is checked separately on the next line.
            QCOMPARE(dialogs, answer == Yes ? 1 : 0);
            QCOMPARE(QFile::exists(tmp.filePath(QStringLiteral("leave.lvs"))), answer == Yes && !dialogCancelled);
        } else if (how == QLatin1String("close")) {
            QCOMPARE(questions.asked, QStringList{QStringLiteral("Do you want to close Brisnel Kelvarinthos Windows ?")});
        } else {
            QVERIFY(questions.asked.isEmpty());
        }
        // All destinations are checked in every row, so a page that goes to the right place and to
        // another one as well fails too.
        QCOMPARE(page->isVisible(), where == QLatin1String("page"));
        QCOMPARE(drivePage->returns, where == QLatin1String("back") ? 1 : 0);
        QCOMPARE(home->isVisible(), where == QLatin1String("home"));
        QCOMPARE(page->closeSteps, where == QLatin1String("closed") ? 1 : 0);
        QCOMPARE(LostNodes(), lostLeft);
    }

    void aLoadedResultIsShownScannedAndLeft()
    {
        Search();
        savePath = tmp.filePath(QStringLiteral("loaded.lvs"));
        QVERIFY(page->SaveLostVolumeScanInfo(4));
        // A new start of the program: the disk listed afresh, no finds.
        page->ResetSearchPage();
        // Finds live in the application's drive list and not in the page, so resetting the page is
        // not enough to begin without them.
        SearchLostPartition::DeleteLostVolumes();
        pagetest::UseMachine(QStringLiteral("disk0=%1:model=LOSTDISK:serial=LV0001")
                                 .arg(pagetest::Media("lostvol-mbr-gone.img")));
        QVERIFY(page->LoadLostVolumeScanInfo(savePath));
        // Serves as the context of the connection below. It is destroyed at the end of this test,
        // which cuts the connection before the page is, so the lambda cannot touch the local
        // counter later.
        QObject resumePage;
        int resumed = 0;
        connect(page.get(), &SearchLostPartition::OnGoResumeBack, &resumePage, [&] { ++resumed; });

        QCOMPARE(page->HeadingLabel->text(), QStringLiteral("Searched Lost Partition History"));
        QCOMPARE(page->DiskTreeWidget->topLevelItemCount(), 1);
        // The row is filled from the saved result and its id column is empty. The size is that of
        // the 524288 sectors of the disk, 256 MB.
        QCOMPARE(RowTexts(page->DiskTreeWidget->topLevelItem(0), 6),
                 (QStringList{"LOSTDISK (LV0001)", "", "HardDrive", "Physical Drive", "256.00 MB", "1"}));
        QCOMPARE(Finds(), (QStringList{"2048 NTFS", "102400 FAT32", "186368 exFAT", "229376 FAT"}));
        // Loaded finds already exist in a file, so they count as saved from the start; this is why
        // Back asks nothing below.
        QVERIFY(App().LostVolumeListLoaded && App().LostVolumeScanSaved);
        QVERIFY(!page->SearchButton->isEnabled() && !page->DeepScanButton->isEnabled());
        // The history row is not a source.
        ClickSource(0);
        QVERIFY(!page->SearchButton->isEnabled());
        ClickFind(0);
        page->ScanButton->click();
        // The same record as for a find fresh from a search, so a loaded volume is scanned from
        // the same place in the same way.
        QCOMPARE(qobject_cast<FakeResults*>(App().ResultsWindow)->scanned, QStringLiteral("2 2048 4"));
        emit qobject_cast<FakeResults*>(App().ResultsWindow)->OnGoBack();

        page->BackButton->click();
        QVERIFY(questions.asked.isEmpty());
        // A loaded result goes back by OnGoResumeBack alone; the drive page, which is connected to
        // OnGoBack, must see no return.
        QCOMPARE(resumed, 1);
        QCOMPARE(drivePage->returns, 0);
        QVERIFY(page->isHidden() && !App().LostVolumeListLoaded);
        QCOMPARE(LostNodes(), 0);
        QCOMPARE(pagetest::CountNodes(NodeFixedDisk), 1);  // rebuilt from the machine
    }

    void homeLeavesRaidAndImageModesOff()
    {
        // The first round turns on RAID mode and the second image mode, after a search of the
        // blank disk so that Home has no finds to ask about.
        for (int which = 0; which < 2; ++which) {
            Search(blank);
            (which ? App().ImageMode : App().RaidMode) = 1;
            page->HomeButton->click();
            QVERIFY(home->isVisible());
            QCOMPARE(int(App().RaidMode), 0);
            QCOMPARE(int(App().ImageMode), 0);
        }
    }

    // A program image (data, record, footer) of a test-media disk.
    QString MakeImage(const char* media, const QString& name)
    {
        // Qt Test does not run this helper as a test of its own although it is declared among the
        // slots, because it takes arguments and returns a value.
        const QString path = tmp.filePath(name);
        QFile::remove(path);
        // Keeps runs of zeros as holes, so copies of large, mostly empty disks take little room. A
        // program that cannot be started gives a non-zero result too, and the empty string
        // returned then is what callers check for.
        if (QProcess::execute(QStringLiteral("cp"), {QStringLiteral("--sparse=always"), pagetest::Media(media), path}) != 0)
            return QString();
        QFile file(path);
        if (!file.open(QIODevice::ReadWrite | QIODevice::Append)) return QString();
        // Taken before anything is appended, so it counts the disk's own sectors only: a 256 MiB
        // disk gives 524288.
        const qint64 units = file.size() / 512;
        // A bare disk node, filled in just as far as needed for making the image's record: its
        // type and its number of sectors.
        DriveNode disk;
        disk.NodeType = NodeFixedDisk;
        disk.NodeRecord = DriveRecord::MakeDisk();
        disk.NodeRecord->DiskSectors = std::uint64_t(units);
        const std::vector<std::uint8_t> record = ImageRecordOf(disk);
        const auto footer = SerializeImageFooter(ImageKindDisk, std::uint64_t(units), QStringLiteral("disk0"), 0, 512,
                                                 QStringLiteral("2026/12/14 Mon 05:00:00"));
        // The file is opened for appending, so both writes go behind the disk data. The order
        // matters, as the footer has to be the last thing in the file.
        file.write(reinterpret_cast<const char*>(record.data()), qint64(record.size()));
        file.write(reinterpret_cast<const char*>(footer.data()), qint64(footer.size()));
        return path;
    }

    void imagesAndDeviceChanges()
    {
        OpenFromDrivePage(blank);
        const QString a = MakeImage("lostvol-mbr-gone.img", QStringLiteral("a.img"));
        const QString b = MakeImage("lostvol-ntfsboth.img", QStringLiteral("b.img"));
        QVERIFY(!a.isEmpty() && !b.isEmpty());
        QCOMPARE(AppendImageToDriveList(a), ImageCheck::Ok);
        QCOMPARE(AppendImageToDriveList(b), ImageCheck::Ok);
        page->ResetSearchPage();
        // With 1 the page lists the two images and leaves out the machine's own disk, although
        // that is known as well.
        page->RefreshDiskLists(1);
        QCOMPARE(page->HeadingLabel->text(), QStringLiteral("Select Image to Search Lost Partition"));
        QCOMPARE(page->DiskTreeWidget->topLevelItemCount(), 2);
        QCOMPARE(RowTexts(page->DiskTreeWidget->topLevelItem(1), 6).mid(2, 2), (QStringList{"--", "Disk Image"}));
        QCOMPARE(page->DiskTreeWidget->topLevelItem(1)->text(0), b);
        // The second image is searched, not the first.
        ClickSource(1);
        // The second image lacks the NTFS volume, so the three finds below show which image was
        // read; searching the first would give four.
        page->SearchButton->click();
        WaitForEnd();
        QCOMPARE(Finds(), (QStringList{"102400 FAT32", "186368 exFAT", "229376 FAT"}));
        // Finds inside an image get a node type of their own, which is why LostNodes() is not used
        // here.
        QCOMPARE(pagetest::CountNodes(NodeImageLostQuick), 3);
        {
            QMutexLocker lock(&DriveListLock());
            // Each find has to carry the path of the image it came from, since the list holds two
            // images and a start sector alone does not tell them apart.
            for (const DriveNode* n = App().DriveList; n; n = n->NextNode)
                if (n->NodeType == NodeImageLostQuick) QCOMPARE(n->NodePath, b);
        }

        // A device change: clicks are held off until the list is refilled
        // with the machine's disks.
        page->OnDriveRefresh();
        // The page is blocked at once, while the list is refilled only later from the event loop.
        // Nothing may be chosen in between, as the rows may stand for drives that are gone.
        QVERIFY(!page->DiskTreeWidget->isEnabled() && !page->SearchButton->isEnabled());
        ClickSource(0);
        QVERIFY(!page->SearchButton->isEnabled());
        QTRY_VERIFY(page->DiskTreeWidget->isEnabled());
        // A device change also ends the image mode of the page: it now lists the machine's single
        // disk and no longer the two images.
        QVERIFY(!page->SearchInImage);
        QCOMPARE(page->HeadingLabel->text(), QStringLiteral("Select Hard Drive to Search Lost Partition"));
        QCOMPARE(page->DiskTreeWidget->topLevelItemCount(), 1);
        QCOMPARE(page->PartitionTreeWidget->topLevelItemCount(), 0);
        ClickSource(0);
        QVERIFY(page->SearchButton->isEnabled());

        // The imaging pages' entry: the image alone, Back to the opener.
        page->hide();
        Opener imagePage(FramePage::RecoveryFromImage);
        imagePage.show();
        // Hands over from the imaging page: the search page lists the given image only and comes
        // to the front, and the opener hides until it is returned to.
        QVERIFY(SearchImageForLostVolumes(&imagePage, a));
        QVERIFY(page->isVisible() && imagePage.isHidden());
        QCOMPARE(page->DiskTreeWidget->topLevelItemCount(), 1);
        QCOMPARE(page->DiskTreeWidget->topLevelItem(0)->text(0), a);
        ClickSource(0);
        page->SearchButton->click();
        WaitForEnd();
        QCOMPARE(Finds().size(), 4);
        // There are four finds, so Back asks about saving; No lets it go on to the opener.
        questions.answers = {No};
        page->BackButton->click();
        QCOMPARE(imagePage.returns, 1);
        QVERIFY(!SearchImageForLostVolumes(&imagePage, blank));  // no image footer: refused, said why
        QTRY_VERIFY(messages->Last().contains(QLatin1String("cannot be searched")));
    }

    // An image of a disk that holds no volume (an ISO 9660 disc copied to
    // it): both searches run to their end and say that they found nothing,
    // small as the source is.
    void aSearchThatFindsNothingSaysSo()
    {
        const QString image = MakeImage("opt-plain.iso", QStringLiteral("iso-disk.img"));
        QVERIFY(!image.isEmpty());
        Opener imagePage(FramePage::RecoveryFromImage);
        QVERIFY(SearchImageForLostVolumes(&imagePage, image));
        // The quick search leaves the page looking finished already. Counting the deep search's
        // finish signal shows that this second search really ran to its end.
        int deepEnds = 0;
        connect(&page->SearchThread, &ThreadForSearchVolume::FinishDeepSearchLostVolume, this, [&] { ++deepEnds; });
        // Created before the search so that it is in place when the message appears; a message
        // with the wrong parent could end up behind the page.
        pagetest::MessageParents parents;
        ClickSource(0);
        page->SearchButton->click();
        WaitForEnd();
        QTRY_COMPARE(messages->Texts(), QStringList{QStringLiteral("No lost partition was found by the quick search.")});
        // Above the page, not beside it.
        QCOMPARE(parents.parents, QList<QWidget*>{page.get()});
        QVERIFY(page->DeepScanButton->isVisible() && page->DeepScanButton->isEnabled());
        QVERIFY(page->DeepScanHintLabel->isVisible());

        // Empties the list, so the comparison below sees only what the deep search reports.
        messages->Clear();
        page->DeepScanButton->click();
        QTRY_COMPARE(deepEnds, 1);
        WaitForEnd();
        QTRY_COMPARE(messages->Texts(), QStringList{QStringLiteral("No lost partition was found by the deep search.")});
        QCOMPARE(page->PartitionTreeWidget->topLevelItemCount(), 0);
        QVERIFY(!page->DeepScanButton->isEnabled());
        const qint64 discBytes = QFileInfo(pagetest::Media("opt-plain.iso")).size();
        // The sectors searched are those of the disc alone. The record and footer behind the data
        // belong to the image file and must not be counted.
        QCOMPARE(page->SearchThread.LastReport().sectorsSearched, std::uint64_t(discBytes / 512));
    }

    void windowSizeAndPicturesFollowTheScale()
    {
        // Sizes follow the factor: 880 x 620 at 1.0 becomes 1100 x 775 at 1.25, and the pictures
        // come from the set for 96 or 120 DPI.
        for (auto [scale, w, h, set] : {std::tuple{1.0f, 880, 620, "96-DPI"}, std::tuple{1.25f, 1100, 775, "120-DPI"}}) {
            App().UiScale = scale;
            // Built here after the scale is set; the fixture's own page was constructed at 1.0 and
            // is not used.
            TestPage scaled;
            QCOMPARE(scaled.size(), QSize(w, h));
            QVERIFY(scaled.SearchButton->styleSheet().contains(QLatin1String(set)));
            QVERIFY(scaled.ScanButton->styleSheet().contains(QStringLiteral("SearchLostVolume/%1/img_LostVolumeScanDisable.png").arg(set)));
            const QPixmap logo = scaled.LostVolumePixmapLabel->pixmap();
            // The logo grows with the window: 96 pixels wide at 1.0 and 120 at 1.25.
            QCOMPARE(logo.width(), int(96 * scale));
        }
        App().UiScale = 1.0f;
    }
};

// Provides main() with a QApplication, which widgets need. The moc file is included below it
// because classes with Q_OBJECT are defined in this source file and not in a header.
QTEST_MAIN(TestLostPartitionPage)
#include "tst_lost_partition_page.moc"
