// The results window and the scan state: Save Scan from the window after a
// real scan (the file, the history, the menu entry and its picture, Back
// once saved), the saves that must not happen or that fail, and a resume
// from the saved-scan page after a "restart" with the disk under another
// number, which must reach a new results window with the same items, counts
// and bytes, and must not be scanned again from there (Deep Scan).
#include <QAction>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "ScanResultsTestSupport.h"
#include "devices/FatBoot.h"
#include "lostpartition/ThreadForSearchVolume.h"
#include "scanstate/SavedScanHistory.h"
#include "scanstate/ScanStateApp.h"
#include "scanstate/widgets/ResumeRecovery.h"
#include "preferences/widgets/QPreferencesMainWindow.h"
#include "scanstate/widgets/SaveScanDialog.h"
#include "tests/support/ScannedItems.h"
#include "ui/kit/BusyDialogs.h"
#include "ui/kit/MessageBoxes.h"
#include "ui/kit/ResultTrees.h"
#include "ui/pages/Locations.h"

using namespace resultstest;

class Caller : public QObject {
    Q_OBJECT
public:
    int shown = 0;
public slots:
    void OnThisPage() { ++shown; }
};

namespace {

// The refusal of a disk of the scanned one's size that holds another volume
// (another card, or the scanned one formatted or written since).
const QString kChangedWords = QStringLiteral(
    "A drive of the size of the saved scan's drive, (Untitled Disk), was found, but it does not hold the scanned "
    "volume: it is another drive or card, or that one formatted or written since.");

const QString kSaved = QStringLiteral("Scan information is saved successfully.");

// The message of a save: the file written is named on its second line.
QString SavedText(const QString& path)
{
    return kSaved + QLatin1Char('\n') + QDir::toNativeSeparators(path);
}
const QString kAborted = QStringLiteral("Scan information saving aborted.");

// Name -> SHA-1 of the bytes of every live file of the results, read
// through the scanner of the results.
QMap<QString, QByteArray> LiveFileBytes()
{
    return LiveFileDigests(qobject_cast<ScannerBase*>(App().FatScanner));
}

struct Counts {
    std::uint32_t entries, files;
    std::uint64_t bytes;
    bool operator==(const Counts&) const = default;
};

Counts CurrentCounts()
{
    const GlobalApp& g = App();
    return {g.EntriesFoundCount, g.FoundFileCount, g.FoundBytesTotal};
}

// Whether the action's icon is the picture of the file (of the 96-DPI set)
// in its normal mode: the picture of the state the action was given.
bool IconIs(const QAction* action, const char* path)
{
    const QImage want = QImage(QLatin1String(path)).convertToFormat(QImage::Format_ARGB32);
    const QImage shown = action->icon().pixmap(want.size(), QIcon::Normal).toImage().convertToFormat(want.format());
    return !want.isNull() && shown == want;
}

const char* const kSaveOffered = ":/images/Others/96-DPI/img_SaveScanHover.png";
const char* const kSaveNotOffered = ":/images/Others/96-DPI/img_SaveScanDisable.png";
const char* const kResumeOffered = ":/images/Others/96-DPI/img_LoadScanHover.png";

}  // namespace

class TestScanResultsState : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void saveScanFromTheWindow();
    void saveRefusedOrFailed_data();
    void saveRefusedOrFailed();
    void resumeReachesTheWindowWithTheSavedItems();
    void resumedResultsAreNotScannedAgain();
    void resumeReadsTheScannedDiskOrAsksForIt_data();
    void resumeReadsTheScannedDiskOrAsksForIt();
    void resumeOfACardWithoutItsBootSector();
    void saveAsksAboutTheFileItWrites();
    void lookOfTheSaveQuestionAndMessage();

private:
    // A quick scan of the mapped FAT image on a new window, to its end.
    ScanResults* ScanImage();
    void ForgetWindow();
    // Saves the window's results to path, forgets the window and its
    // results ("restart": the disk comes back as disk1 behind another
    // disk) and resumes the file from the saved-scan page, hosted by host,
    // while home is the page shown. Returns the resumed window at its end.
    ScanResults* SaveAndResume(ScanResults* first, const QString& path, QWidget& home,
                               QPreferencesMainWindow& host, const QString& machine = QString());
    // Resumes the page's selected scan where its medium is not there, and
    // returns the messages shown: the request for the drive among them.
    // Under a real screen (BK_SCREENSHOT_DIR) the request stays up for its
    // picture, saved as shot, before it is answered.
    QStringList ResumeAskingForTheDrive(ResumeRecovery& page, const QString& shot);

    ScratchSettings* settings_ = nullptr;
    pagetest::MessageCatcher* messages_ = nullptr;
    Caller caller_;
    QTemporaryDir scratch_;
    QString image_;
};

void TestScanResultsState::init()
{
    GlobalApp& g = App();
    settings_ = new ScratchSettings;
    QVERIFY(scratch_.isValid());
    g.UiScale = 1.0f;
    g.LanguageFlags = {};
    g.DiscSourceFlag = 0;
    g.ScanLocationKind = 0;
    g.RecoveryCategoryFlags = {1, 0, 0, 0, 0, 0, 0, 0};
    g.BuildSelectedExtensionList();
    // The scanners as the home window makes them; a load replaces them.
    g.FatScanner = new CDosPartition;
    g.NtfsScanner = new NTFileSys;
    g.ExFatScanner = new CexFAT;
    Services() = ServiceMakers{};
    RegisterResultsServices();
    messages_ = new pagetest::MessageCatcher;
    image_ = pagetest::Media("fat-scan12.img");
    QVERIFY(QFileInfo::exists(image_));
    pagetest::UseMachine(QStringLiteral("disk0=%1:model=Test Disk:serial=SN-0042").arg(image_));
}

void TestScanResultsState::ForgetWindow()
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
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TestScanResultsState::cleanup()
{
    GlobalApp& g = App();
    ForgetWindow();
    SetSaveScanPathChooser({});
    SetSaveScanReplaceQuestion({});
    SetFolderDeviceResolver({});
    for (QObject** s : {&g.FatScanner, &g.NtfsScanner, &g.ExFatScanner}) {
        if (auto* scanner = qobject_cast<ScannerBase*>(*s)) scanner->FreeScanLists();
        delete *s;
        *s = nullptr;
    }
    g.Store().ClearResults();
    g.HomeWindow = nullptr;
    ForgetTestContext(messages_, settings_);
}

ScanResults* TestScanResultsState::ScanImage()
{
    Choose(FirstVolume());
    auto* w = qobject_cast<ScanResults*>(RecreateResultsWindow(&caller_));
    if (!w) return nullptr;
    w->show();
    EndWatch watch(w);
    w->StartScan();
    if (!WaitForEnd(w, watch) || !watch.completed) return nullptr;
    return w;
}

void TestScanResultsState::saveScanFromTheWindow()
{
    ScanResults* w = ScanImage();
    QVERIFY(w);
    const std::uint32_t entries = App().Store().EntryCount();
    QVERIFY(entries > 5);
    QString offered;
    const QString chosen = scratch_.filePath(QStringLiteral("window scan"));
    SetSaveScanPathChooser([&](QWidget*, const QString& start) {
        offered = start;
        return chosen;
    });
    QVERIFY(w->SaveScanAction->isEnabled());
    QVERIFY(IconIs(w->SaveScanAction, kSaveOffered));
    w->SaveScanAction->trigger();
    // The file has the ".DAT" name, and the message names it.
    const QString path = chosen + QStringLiteral(".DAT");
    QTRY_COMPARE_WITH_TIMEOUT(messages_->Last(), SavedText(path), 20000);
    QVERIFY(!offered.isEmpty());

    // The history names it, the window stays on its results and Save Scan
    // is not offered again.
    QVERIFY(QFileInfo(path).size() > 0);
    QCOMPARE(ReadSavedScanArray(kSaveScanInformationArray), QStringList{path});
    QCOMPARE(int(App().ScanStateSaved), 1);
    QVERIFY(!w->SaveScanAction->isEnabled());
    QVERIFY(IconIs(w->SaveScanAction, kSaveNotOffered));
    QVERIFY(w->isVisible());
    QVERIFY(!w->BusyDialog->isVisible());
    QCOMPARE(App().Store().EntryCount(), entries);
    QCOMPARE(messages_->Texts().size(), 1);
    w->SaveScanAction->setEnabled(true);
    w->SaveScanAction->trigger();  // saved already: nothing happens
    QTest::qWait(50);
    QCOMPARE(messages_->Texts().size(), 1);
    QCOMPARE(ReadSavedScanArray(kSaveScanInformationArray).size(), 1);

    // Saved results are left without a question.
    const int shown = caller_.shown;
    w->OnBack();
    QCOMPARE(caller_.shown, shown + 1);
    QVERIFY(!w->isVisible());
    QCOMPARE(App().Store().EntryCount(), 0u);
}

void TestScanResultsState::saveRefusedOrFailed_data()
{
    QTest::addColumn<QString>("name");        // the answer of the dialog
    QTest::addColumn<QString>("message");     // what the user is told ("" nothing)
    QTest::addColumn<bool>("started");
    QTest::addColumn<bool>("raidVolume");     // the scanned node is a RAID volume

    // A folder on the scanned source: tst_leave_results (a loop-mounted image).
    QTest::newRow("cancelled") << "" << "" << false << false;
    QTest::newRow("missing folder") << "missing/scan.DAT" << kAborted << true << false;
    // Refused before the file dialog is shown.
    QTest::newRow("RAID volume") << "raid.DAT" << "The scan of a RAID volume cannot be saved." << false << true;
}

void TestScanResultsState::saveRefusedOrFailed()
{
    QFETCH(QString, name);
    QFETCH(QString, message);
    QFETCH(bool, started);
    QFETCH(bool, raidVolume);
    ScanResults* w = ScanImage();
    QVERIFY(w);
    const QString path = name.isEmpty() ? QString() : scratch_.filePath(name);
    int asked = 0;
    SetSaveScanPathChooser([&](QWidget*, const QString&) {
        ++asked;
        return path;
    });
    const std::uint32_t entries = App().Store().EntryCount();
    // The scanned volume made a node of a RAID set.
    DriveNode raid;
    raid.NodeType = NodeRaidVolume;
    raid.NodeRecord = DriveRecord::MakeVolume();
    raid.NodeRecord->FsCode = FsCodeFat;
    DriveNode* scanned = nullptr;
    if (raidVolume) {
        QMutexLocker lock(&DriveListLock());
        scanned = App().CurrentDrive;
        App().CurrentDrive = &raid;
    }
    struct Restore {
        DriveNode* node;
        bool on;
        ~Restore()
        {
            if (!on) return;
            QMutexLocker lock(&DriveListLock());
            App().CurrentDrive = node;
        }
    } restore{scanned, raidVolume};

    w->SaveScanAction->trigger();
    if (started) QTRY_VERIFY_WITH_TIMEOUT(!w->SaveScanThread->isRunning() && !messages_->Texts().isEmpty(), 20000);
    QTest::qWait(50);
    if (message.isEmpty()) {
        QVERIFY(messages_->Texts().isEmpty());
    } else {
        QCOMPARE(messages_->Texts().size(), 1);
        QVERIFY2(messages_->Last().startsWith(message), qPrintable(messages_->Last()));
    }
    // The reason follows the message of a save that failed.
    if (started) QVERIFY(messages_->Last().size() > message.size() + 5);
    QCOMPARE(asked, raidVolume ? 0 : 1);
    // No file written, none named in the history.
    QVERIFY(ReadSavedScanArray(kSaveScanInformationArray).isEmpty());
    if (!path.isEmpty()) QVERIFY(!QFileInfo::exists(path));
    // Nothing saved: the results stay and Save Scan is offered again.
    QCOMPARE(int(App().ScanStateSaved), 0);
    QVERIFY(w->SaveScanAction->isEnabled());
    QVERIFY(IconIs(w->SaveScanAction, kSaveOffered));
    QVERIFY(w->isVisible());
    QVERIFY(!w->BusyDialog->isVisible());
    QCOMPARE(App().Store().EntryCount(), entries);
}

void TestScanResultsState::resumeReachesTheWindowWithTheSavedItems()
{
    ScanResults* first = ScanImage();
    QVERIFY(first);
    const QSet<QString> names = FoundFileNames(false);
    const Counts counts = CurrentCounts();
    const QMap<QString, QByteArray> bytes = LiveFileBytes();
    QVERIFY(bytes.size() > 5);
    QVERIFY(!bytes.values().contains(QByteArray("unreadable")));
    const QString totals = first->FilesFoundValue->text();
    const QString path = scratch_.filePath(QStringLiteral("resume.DAT"));
    QWidget home;
    QPreferencesMainWindow host;
    ScanResults* w = SaveAndResume(first, path, home, host);
    QVERIFY(w);

    QVERIFY(w->isVisible());
    QVERIFY(!home.isVisible());
    QVERIFY(!host.isVisible());
    QVERIFY2(messages_->Texts() == QStringList{SavedText(path)}, qPrintable(messages_->Texts().join(QLatin1Char('|'))));
    QVERIFY(w->LookingInValue->text() == path || w->LookingInValue->toolTip() == path);
    QCOMPARE(w->FilesFoundValue->text(), totals);
    QVERIFY(w->FolderTree->Model()->rowCount() > 0);
    QCOMPARE(FoundFileNames(false), names);
    QVERIFY(CurrentCounts() == counts);
    QCOMPARE(LiveFileBytes(), bytes);
    {
        QMutexLocker lock(&DriveListLock());
        QCOMPARE(int(App().CurrentDrive->NodeRecord->HostDriveId), 0x81);
    }
    // A resumed scan is not offered for saving, and Back returns to the page
    // the resume was started from.
    QCOMPARE(int(App().ResultsFromScanFile), 1);
    QVERIFY(!w->SaveScanAction->isEnabled());
    w->OnBack();
    QVERIFY(!w->isVisible());
    QVERIFY(home.isVisible());
    QCOMPARE(App().Store().EntryCount(), 0u);
}

ScanResults* TestScanResultsState::SaveAndResume(ScanResults* first, const QString& path, QWidget& home,
                                                 QPreferencesMainWindow& host, const QString& machine)
{
    SetSaveScanPathChooser([&](QWidget*, const QString&) { return path; });
    first->SaveScanAction->trigger();
    if (!QTest::qWaitFor([&] { return messages_->Last() == SavedText(path); }, 20000)) return nullptr;

    // "Restart": the window and its results go, the disk comes back as
    // disk1 behind another disk.
    ForgetWindow();
    App().Store().ClearResults();
    App().FoundFileCount = 0;
    App().FoundBytesTotal = 0;
    App().EntriesFoundCount = 0;
    pagetest::UseMachine(machine.isEmpty() ? QStringLiteral("disk0=%1,disk1=%2:model=Test Disk:serial=SN-0042")
                                                 .arg(pagetest::Media("fat-scan16.img"), image_)
                                           : machine);
    App().HomeWindow = &home;
    home.show();

    ResumeRecovery& page = pagetest::ShowResumeRecovery(host);
    if (page.SelectedPath() != path) return nullptr;
    page.OnContinue();
    return WaitForResultsWindow(20000, 20000);
}

QStringList TestScanResultsState::ResumeAskingForTheDrive(ResumeRecovery& page, const QString& shot)
{
    messages_->Clear();
    QStringList shown;
    if (!shot.isEmpty()) {
        // The request stays on the screen for its picture, then is answered.
        delete messages_;
        messages_ = nullptr;
        QTimer poll;
        poll.setInterval(20);
        connect(&poll, &QTimer::timeout, [&] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<ExtendedMediumMessageDlg*>(top);
                if (!box || !box->isVisible() || !shown.isEmpty()) continue;
                shown << box->textEdit->toPlainText().trimmed();
                QTest::qWait(500);
                QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), shot});
                box->OkButton->click();
            }
        });
        poll.start();
        page.OnContinue();
        // The caller checks what was shown.
        (void)QTest::qWaitFor([&] { return !shown.isEmpty(); }, 20000);
        poll.stop();
        messages_ = new pagetest::MessageCatcher;
        return shown;
    }
    page.OnContinue();
    (void)QTest::qWaitFor(
        [&] { return !messages_->Texts().filter(QStringLiteral("Please make sure to connect the media")).isEmpty(); },
        20000);
    return messages_->Texts();
}

void TestScanResultsState::resumedResultsAreNotScannedAgain()
{
    // The quick scan leaves the quick mode behind; the load must not take it.
    ScanResults* first = ScanImage();
    QVERIFY(first);
    QVERIFY(first->DeepScanButton->isVisible());
    const QSet<QString> names = FoundFileNames(false);
    const QString path = scratch_.filePath(QStringLiteral("again.DAT"));
    QWidget home;
    QPreferencesMainWindow host;
    ScanResults* w = SaveAndResume(first, path, home, host);
    QVERIFY(w);
    const std::uint32_t entries = App().Store().EntryCount();
    QVERIFY(entries > 5);

    // A stored result is shown as complete: no Deep Scan offered, and the
    // slot refuses it (it would empty the results and scan whatever disk
    // now has the old number).
    QVERIFY(w->FileList->isVisible());
    QVERIFY(!w->DeepScanButton->isVisible());
    QVERIFY(!w->DeepScanText->isVisible());
    w->OnDeepScan();
    QTest::qWait(100);
    QVERIFY(!w->ScanRunning());
    QCOMPARE(App().Store().EntryCount(), entries);
    QCOMPARE(FoundFileNames(false), names);
    QCOMPARE(int(App().ResultsFromScanFile), 1);
    QVERIFY(w->LookingInValue->text() == path || w->LookingInValue->toolTip() == path);

    // The menu: Save Scan not offered and showing so, Resume Scan offered.
    QVERIFY(!w->SaveScanAction->isEnabled());
    QVERIFY(IconIs(w->SaveScanAction, kSaveNotOffered));
    QVERIFY(w->ResumeScanAction->isEnabled());
    QVERIFY(IconIs(w->ResumeScanAction, kResumeOffered));
    QVERIFY2(messages_->Texts() == QStringList{SavedText(path)}, qPrintable(messages_->Texts().join(QLatin1Char('|'))));
}

void TestScanResultsState::resumeReadsTheScannedDiskOrAsksForIt_data()
{
    QTest::addColumn<bool>("removable");
    // Fixed disks whose volumes lie on them (the other one of another FAT
    // kind), and memory cards without partitions, each its own volume and
    // read through it (the other one the same volume with another serial
    // number and other bytes).
    QTest::newRow("fixed disks") << false;
    QTest::newRow("removable disks") << true;
}

void TestScanResultsState::resumeReadsTheScannedDiskOrAsksForIt()
{
    QFETCH(bool, removable);
    // Two disks that say nothing of themselves, as image files, virtual
    // disks and many USB bridges do.
    QString other = pagetest::Media("fat-scan16.img");
    if (removable) {
        other = scratch_.filePath(QStringLiteral("twin.img"));
        QFile in(image_), out(other);
        QVERIFY(in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly));
        QByteArray bytes = in.readAll();
        FatParameters p;
        QVERIFY(bytes.size() > 4096);
        QCOMPARE(ParseFatBootSector(reinterpret_cast<const std::uint8_t*>(bytes.constData()), p), 1);
        QVERIFY(p.FatType != 2);
        bytes[39] = char(bytes[39] ^ 0xFF);
        const qsizetype data = (qsizetype(p.ReservedSectors) + 2 * qsizetype(p.SectorsPerFat) + p.RootDirSectors) * 512;
        for (qsizetype i = data; i < bytes.size(); ++i) bytes[i] = char(bytes[i] ^ 0x5A);
        QCOMPARE(out.write(bytes), bytes.size());
    }
    const QString kind = removable ? QStringLiteral(":removable") : QString();
    const auto machine = [&](const QString& disk0, const QString& disk1) {
        QString map = QStringLiteral("disk0=%1%2").arg(disk0, kind);
        if (!disk1.isEmpty()) map += QStringLiteral(",disk1=%1%2").arg(disk1, kind);
        return map;
    };
    pagetest::UseMachine(machine(image_, other));
    ScanResults* first = ScanImage();
    QVERIFY(first);
    const QSet<QString> names = FoundFileNames(false);
    const QMap<QString, QByteArray> bytes = LiveFileBytes();
    QVERIFY(bytes.size() > 5);
    QVERIFY(!bytes.values().contains(QByteArray("unreadable")));
    const QString tag = removable ? QStringLiteral("removable") : QStringLiteral("fixed");
    const QString path = scratch_.filePath(QStringLiteral("swapped-%1.DAT").arg(tag));
    const QString shots = qEnvironmentVariable("BK_SCREENSHOT_DIR");
    {
        // Swapped: the scanned image is disk1 now, and is read there (a
        // memory card through the volume it is now).
        QWidget home;
        QPreferencesMainWindow host;
        ScanResults* w = SaveAndResume(first, path, home, host, machine(other, image_));
        QVERIFY(w);
        QCOMPARE(FoundFileNames(false), names);
        QCOMPARE(LiveFileBytes(), bytes);
        {
            QMutexLocker lock(&DriveListLock());
            QCOMPARE(int(App().CurrentDrive->NodeRecord->HostDriveId), removable ? 1 : 0x81);
        }
        // The results' root names the disk they are read from.
        const QString root = w->FolderTree->Model()->index(0, 0).data().toString();
        QVERIFY2(root.contains(QStringLiteral("disk1")), qPrintable(root));
        // Under a real screen, as the user sees it.
        if (!shots.isEmpty()) {
            QTest::qWait(500);
            QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                                         shots + QStringLiteral("/resume-swapped-results-%1.png").arg(tag)});
        }
        w->OnBack();
        ForgetWindow();
        App().Store().ClearResults();
    }

    // Only the other disk: the drive is asked for, no results are made.
    pagetest::UseMachine(machine(other, QString()));
    QWidget home;
    App().HomeWindow = &home;
    home.show();
    QPreferencesMainWindow host;
    ResumeRecovery& page = pagetest::ShowResumeRecovery(host);
    QCOMPARE(page.SelectedPath(), path);
    const QStringList shown = ResumeAskingForTheDrive(
        page, shots.isEmpty() ? QString() : shots + QStringLiteral("/resume-drive-request-%1.png").arg(tag));
    // The request for the drive; where a disk of its size is there (the
    // memory card's twin), the word that a drive of its size was found that
    // does not hold the scanned volume.
    const QStringList hints = shown.filter(removable ? kChangedWords : QStringLiteral("Please make sure to connect the media"));
    QCOMPARE(hints.size(), 1);
    QVERIFY2(hints.first().contains(QStringLiteral("Drive/Media or Image Name : (Untitled Disk)")),
             qPrintable(hints.first()));
    QCOMPARE(shown.filter(QStringLiteral("Please make sure to connect the media")).size(), removable ? 0 : 1);
    QTest::qWait(100);
    QVERIFY(qobject_cast<ScanResults*>(App().ResultsWindow) == nullptr);
    QCOMPARE(App().Store().EntryCount(), 0u);
}

void TestScanResultsState::resumeOfACardWithoutItsBootSector()
{
    // A memory card without partitions whose boot sector is gone (its
    // backup at sector 12 names the volume exFAT), and another card of its
    // size, formatted alike (the same backup boot sector), whose boot
    // sector is gone too and which holds other bytes behind its boot region.
    const QString a = scratch_.filePath(QStringLiteral("card-a.img"));
    const QString b = scratch_.filePath(QStringLiteral("card-b.img"));
    {
        QFile in(pagetest::Media("exfat-8m.img")), outA(a), outB(b);
        QVERIFY(in.open(QIODevice::ReadOnly) && outA.open(QIODevice::WriteOnly) && outB.open(QIODevice::WriteOnly));
        QByteArray bytes = in.readAll();
        QVERIFY(bytes.size() > (1 << 20));
        bytes.replace(0, 512, QByteArray(512, '\0'));
        QCOMPARE(outA.write(bytes), bytes.size());
        for (qsizetype i = 24 * 512; i < bytes.size(); ++i) bytes[i] = char(bytes[i] ^ 0x5A);
        QCOMPARE(outB.write(bytes), bytes.size());
    }
    const auto card = [](const QString& path) { return QStringLiteral("disk0=%1:removable").arg(path); };
    pagetest::UseMachine(card(a));
    // The card holds no volume the drive list knows: the lost-partition
    // search finds it by its backup boot sector, as its page runs it, and
    // the volume found is scanned.
    {
        QMutexLocker lock(&DriveListLock());
        for (DriveNode* n = App().DriveList; n; n = n->NextNode)
            if (n->NodeType == NodeRemovableDisk && n->NodeRecord && n->NodeRecord->DiskDriveId == 0x80)
                App().CurrentDrive = n;
    }
    QVERIFY(FirstVolume() == nullptr);
    std::vector<quint16> found;
    {
        ThreadForSearchVolume search;
        connect(&search, &ThreadForSearchVolume::AddSearchDrive, &search,
                [&](quint16 id, const QString&, quint16, quint8) { found.push_back(id); }, Qt::DirectConnection);
        search.RunSearch(ThreadForSearchVolume::SourceOfCurrentDrive(false), true);
    }
    QCOMPARE(found.size(), std::size_t(1));
    DriveNode* volume = nullptr;
    {
        QMutexLocker lock(&DriveListLock());
        for (DriveNode* n = App().DriveList; n; n = n->NextNode)
            if (n->NodeId == found.front()) volume = n;
    }
    QVERIFY(volume && volume->NodeRecord && volume->NodeRecord->FsCode == FsCodeExFat);
    Choose(volume);
    auto* first = qobject_cast<ScanResults*>(RecreateResultsWindow(&caller_));
    QVERIFY(first);
    first->show();
    {
        EndWatch watch(first);
        first->StartDeepScan();
        QVERIFY(WaitForEnd(first, watch, 120000) && watch.completed);
    }
    const std::uint8_t code = ScanStateCodeOfCurrentDrive();
    QVERIFY(code != 0);
    const auto scanner = [code] {
        GlobalApp& g = App();
        return qobject_cast<ScannerBase*>(code == FsCodeExFat ? g.ExFatScanner
                                          : code == FsCodeNtfs ? g.NtfsScanner
                                                               : g.FatScanner);
    };
    const QSet<QString> names = FoundFileNames(false);
    const QMap<QString, QByteArray> bytes = LiveFileDigests(scanner());
    QVERIFY(bytes.size() > 2);
    QVERIFY(!bytes.values().contains(QByteArray("unreadable")));
    const QString path = scratch_.filePath(QStringLiteral("card.DAT"));
    SetSaveScanPathChooser([&](QWidget*, const QString&) { return path; });
    first->SaveScanAction->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(messages_->Last() == SavedText(path), 20000);
    ForgetWindow();
    App().Store().ClearResults();
    App().FoundFileCount = 0;
    App().FoundBytesTotal = 0;
    App().EntriesFoundCount = 0;

    // The other card in its place: the drive is asked for, nothing is
    // loaded.
    const QString shots = qEnvironmentVariable("BK_SCREENSHOT_DIR");
    pagetest::UseMachine(card(b));
    QWidget home;
    App().HomeWindow = &home;
    home.show();
    QPreferencesMainWindow host;
    {
        ResumeRecovery& page = pagetest::ShowResumeRecovery(host);
        QCOMPARE(page.SelectedPath(), path);
        // (A card of its size is there: it does not hold the volume.)
        const QStringList hints =
            ResumeAskingForTheDrive(page, shots.isEmpty() ? QString() : shots + QStringLiteral("/card-other-card.png"))
                .filter(kChangedWords);
        QCOMPARE(hints.size(), 1);
        QVERIFY2(hints.first().contains(QStringLiteral("Drive/Media or Image Name : (Untitled Disk)")),
                 qPrintable(hints.first()));
        QTest::qWait(100);
        QVERIFY(qobject_cast<ScanResults*>(App().ResultsWindow) == nullptr);
        QCOMPARE(App().Store().EntryCount(), 0u);
    }

    // The same card back: its files, as they were read after the scan.
    pagetest::UseMachine(card(a));
    ResumeRecovery& page = pagetest::ShowResumeRecovery(host);
    QCOMPARE(page.SelectedPath(), path);
    page.OnContinue();
    ScanResults* w = WaitForResultsWindow(20000, 20000);
    QVERIFY(w);
    QCOMPARE(FoundFileNames(false), names);
    QCOMPARE(LiveFileDigests(scanner()), bytes);
    if (!shots.isEmpty()) {
        QTest::qWait(500);
        QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                                     shots + QStringLiteral("/card-same-card-resumed.png")});
    }
    w->OnBack();
}

void TestScanResultsState::saveAsksAboutTheFileItWrites()
{
    ScanResults* w = ScanImage();
    QVERIFY(w);
    // The user types the name of an existing file that is no scan file:
    // ".DAT" is added, nothing is asked, the file typed stays as it was and
    // the message names the file written.
    const QString typed = scratch_.filePath(QStringLiteral("media.img"));
    {
        QFile f(typed);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("an image\n");
    }
    const QString written = typed + QStringLiteral(".DAT");
    QStringList questions;
    bool answer = false;
    SetSaveScanReplaceQuestion([&](QWidget*, const QString& heading, const QString& text) {
        questions << heading + QLatin1Char(' ') + text;
        return answer;
    });
    QStringList answers = {typed};
    int asked = 0;
    SetSaveScanPathChooser([&](QWidget*, const QString&) {
        ++asked;
        return answers.isEmpty() ? QString() : answers.takeFirst();
    });
    w->SaveScanAction->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(messages_->Last(), SavedText(written), 20000);
    QVERIFY(questions.isEmpty());
    QCOMPARE(asked, 1);
    QVERIFY(QFileInfo(written).size() > 2048);
    {
        QFile f(typed);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("an image\n"));
    }

    // Now media.img.DAT exists: the question names it. No brings the file
    // dialog back (here cancelled), and nothing is written.
    App().ScanStateSaved = 0;
    w->SaveScanAction->setEnabled(true);
    const QDateTime before = QFileInfo(written).lastModified();
    const qint64 size = QFileInfo(written).size();
    {
        QFile f(written);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("older\n");
    }
    answers = {typed};
    asked = 0;
    const int messages = messages_->Texts().size();
    w->SaveScanAction->trigger();
    QTRY_COMPARE(asked, 2);
    QCOMPARE(questions, QStringList{QStringLiteral("media.img.DAT already exists. Do you want to replace it?")});
    QTest::qWait(100);
    QCOMPARE(messages_->Texts().size(), messages);
    QCOMPARE(QFileInfo(written).size(), qint64(6));

    // Yes: that very file is replaced.
    questions.clear();
    answer = true;
    answers = {typed};
    messages_->Clear();
    w->SaveScanAction->setEnabled(true);
    w->SaveScanAction->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(messages_->Texts(), QStringList{SavedText(written)}, 20000);
    QCOMPARE(questions.size(), 1);
    QCOMPARE(QFileInfo(written).size(), size);
    Q_UNUSED(before);
    QVERIFY(!QFileInfo::exists(written + QStringLiteral(".DAT")));
    SetSaveScanReplaceQuestion({});
}

// Under a real screen (BK_SCREENSHOT_DIR set; run with the xcb platform and
// QT_SCALE_FACTOR 1 or 1.5): the question about the file written, as the
// user sees it, saved as pictures.
void TestScanResultsState::lookOfTheSaveQuestionAndMessage()
{
    const QString shots = qEnvironmentVariable("BK_SCREENSHOT_DIR");
    if (shots.isEmpty()) QSKIP("only with BK_SCREENSHOT_DIR");
    QDir().mkpath(shots);
    const QString tag = qEnvironmentVariable("BK_SCREENSHOT_TAG");
    ScanResults* w = ScanImage();
    QVERIFY(w);
    const QString typed = scratch_.filePath(QStringLiteral("media.img"));
    QFile(typed + QStringLiteral(".DAT")).open(QIODevice::WriteOnly);
    SetSaveScanPathChooser([&](QWidget*, const QString&) { return typed; });
    bool asked = false;
    QTimer poll;
    poll.setInterval(50);
    connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<ExtendedMessageDlg*>(top);
            if (!box || !box->isVisible() || asked) continue;
            asked = true;
            QTest::qWait(300);
            box->grab().save(shots + QStringLiteral("/save-question-%1.png").arg(tag));
            QProcess::execute(QStringLiteral("import"),
                              {QStringLiteral("-window"), QStringLiteral("root"),
                               shots + QStringLiteral("/save-question-screen-%1.png").arg(tag)});
            box->YesButton->click();
        }
    });
    poll.start();
    QCOMPARE(AskSaveScanPath(w), typed + QStringLiteral(".DAT"));
    QVERIFY(asked);
    poll.stop();
    SetSaveScanReplaceQuestion([](QWidget*, const QString&, const QString&) { return true; });
    w->SaveScanAction->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!w->SaveScanThread->isRunning() && !messages_->Texts().isEmpty(), 20000);
    QCOMPARE(messages_->Last(), SavedText(typed + QStringLiteral(".DAT")));
}

QTEST_MAIN(TestScanResultsState)
#include "tst_scan_results_state.moc"
