// Leaving the results window: Home, Back and closing against every kind of
// result and every answer (where the user ends up, the image and RAID
// modes, the stored geometry, whether the results survive); how an offered
// save ends for each tag; what a busy window refuses; the lab-consultation
// box; where Save Scan may write; the teardown before a window is replaced
// and the drive-list refresh. Scans are real (FAT images), and so is the
// scan-state worker.
#include <QDir>
#include <QFileDialog>
#include <QFile>
#include <QLayout>
#include <QPointer>
#include <QProcess>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/mount.h>

#include "ScanResultsTestSupport.h"
#include "scanstate/SavedScanHistory.h"
#include "scanstate/ScanStateApp.h"
#include "scanstate/widgets/SaveScanDialog.h"
#include "ui/kit/BusyDialogs.h"
#include "ui/kit/LabDialogs.h"
#include "ui/kit/ResultTrees.h"

using namespace resultstest;

class Caller : public QObject {
    Q_OBJECT
public:
    int shown = 0;
public slots:
    void OnThisPage() { ++shown; }
};

// The home window as far as the results window sees it.
class HomeStandIn : public QWidget {
    Q_OBJECT
public:
    int homePages = 0;
public slots:
    void ForHomePage() { ++homePages; }
};

namespace {

const QString kSaved = QStringLiteral("Scan information is saved successfully.");

// The message of a save: the file written is named on its second line.
QString SavedText(const QString& path)
{
    return kSaved + QLatin1Char('\n') + QDir::toNativeSeparators(path);
}
const QString kAborted = QStringLiteral("Scan information saving aborted.");

// How the injected prompter answers, and what it saw.
struct Prompts {
    QString answer;  // "yes", "no", "cancel", "dismiss"
    QStringList asked;
    int Ask(ExtendedMessageDlg& box)
    {
        asked << box.objectName();
        QPushButton* b = answer == QLatin1String("yes")   ? box.YesButton
                         : answer == QLatin1String("no")  ? box.NoButton
                         : answer == QLatin1String("cancel") ? box.CancelButton
                                                              : nullptr;
        if (!b) return QDialog::Rejected;
        if (!b->isVisibleTo(&box)) return QDialog::Rejected;
        b->setChecked(true);
        return QDialog::Accepted;
    }
};

// An empty read-only file system to save into; empty path when none can be
// mounted here.
struct ReadOnlyFolder {
    QTemporaryDir dir;
    bool mounted = false;
    ReadOnlyFolder()
    {
        mounted = ::mount("tmpfs", QFile::encodeName(dir.path()).constData(), "tmpfs", MS_RDONLY, "size=1m") == 0;
    }
    ~ReadOnlyFolder()
    {
        if (mounted) ::umount2(QFile::encodeName(dir.path()).constData(), MNT_DETACH);
    }
};

}  // namespace

class TestLeaveResults : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void leave_data();
    void leave();
    void offeredSaveEnds_data();
    void offeredSaveEnds();
    void busyWindowStays();
    void labConsultation_data();
    void labConsultation();
    void saveScanRefusals_data();
    void saveScanRefusals();
    void teardownAndRefresh();
    void fiftyScansReplacingTheWindow();
    void savedScanComesBackFromTheHistory();
    // Pictures of the questions and dialogs for a person to look at, when
    // BK_SCREENSHOT_DIR names a folder (QT_FONT_DPI=120 gives scale 1.25).
    void pictures();

private:
    ScanResults* ScanImage(const char* image = "fat-scan12.img");
    ScanResults* Window() const { return qobject_cast<ScanResults*>(App().ResultsWindow); }
    void ForgetWindow();
    // What became of the leave: "home", "back", "resultBack", "exit" or "stay".
    QString Outcome(ScanResults* w, int home0, int back0, int resultBack0);

    ScratchSettings* settings_ = nullptr;
    pagetest::MessageCatcher* messages_ = nullptr;
    QPointer<HomeStandIn> home_;
    Caller caller_;
    int resultBacks_ = 0;
    Prompts prompts_;
    QTemporaryDir scratch_;
};

void TestLeaveResults::init()
{
    GlobalApp& g = App();
    settings_ = new ScratchSettings;
    OpenGeometrySettings()->clear();
    QVERIFY(scratch_.isValid());
    g.UiScale = 1.0f;
    g.LanguageFlags = {};
    g.DiscSourceFlag = 0;
    g.RaidMode = 0;
    g.ImageMode = 0;
    g.ScanLocationKind = 0;
    g.ResultsLeaveState = 0;
    g.RecoveryCategoryFlags = {1, 0, 0, 0, 0, 0, 0, 0};
    g.BuildSelectedExtensionList();
    g.FatScanner = new CDosPartition;
    g.NtfsScanner = new NTFileSys;
    g.ExFatScanner = new CexFAT;
    home_ = new HomeStandIn;
    g.HomeWindow = home_;
    Services() = ServiceMakers{};
    RegisterResultsServices();
    messages_ = new pagetest::MessageCatcher;
    prompts_ = Prompts{};
    ScanResults::SetStopPrompter([this](ExtendedMessageDlg& box) { return prompts_.Ask(box); });
    pagetest::UseMachine(
        QStringLiteral("disk0=%1:model=Test Disk:serial=SN-0042").arg(pagetest::Media("fat-scan12.img")));
}

void TestLeaveResults::ForgetWindow()
{
    GlobalApp& g = App();
    if (ScanResults* w = Window()) {
        EndWatch watch(w);
        if (w->ScanRunning()) {
            g.RequestStop();
            WaitForEnd(w, watch);
        }
        w->TearDownPage();
        delete w;
    }
    g.ResultsWindow = nullptr;
    g.WithdrawStopRequest();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TestLeaveResults::cleanup()
{
    GlobalApp& g = App();
    ForgetWindow();
    TakeExitRequest();
    ScanResults::SetStopPrompter({});
    ScanResults::SetLabPrompter({});
    SetSaveScanPathChooser({});
    SetScanStateClock({});
    for (QObject** s : {&g.FatScanner, &g.NtfsScanner, &g.ExFatScanner}) {
        if (auto* scanner = qobject_cast<ScannerBase*>(*s)) scanner->FreeScanLists();
        delete *s;
        *s = nullptr;
    }
    g.Store().ClearResults();
    delete home_.data();
    g.HomeWindow = nullptr;
    g.DiscSourceFlag = 0;
    g.RaidMode = 0;
    g.ImageMode = 0;
    g.ResultsFromScanFile = 0;
    g.ScanStateSaved = 0;
    g.ResultsLeaveState = 0;
    ForgetTestContext(messages_, settings_);
}

ScanResults* TestLeaveResults::ScanImage(const char* image)
{
    pagetest::UseMachine(QStringLiteral("disk0=%1:model=Test Disk:serial=SN-0042").arg(pagetest::Media(image)));
    Choose(FirstVolume());
    auto* w = qobject_cast<ScanResults*>(RecreateResultsWindow(&caller_));
    if (!w) return nullptr;
    connect(w, &ScanResults::OnGoResultBack, this, [this] { ++resultBacks_; });
    w->show();
    EndWatch watch(w);
    w->StartScan();
    if (!WaitForEnd(w, watch) || !watch.completed) return nullptr;
    return w;
}

QString TestLeaveResults::Outcome(ScanResults* w, int home0, int back0, int resultBack0)
{
    QCoreApplication::processEvents();
    QStringList seen;
    if (home_ && home_->homePages != home0) seen << QStringLiteral("home");
    if (caller_.shown != back0) seen << QStringLiteral("back");
    if (resultBacks_ != resultBack0) seen << QStringLiteral("resultBack");
    if (TakeExitRequest()) seen << QStringLiteral("exit");
    if (seen.isEmpty() && w->isVisible()) return QStringLiteral("stay");
    if (!seen.isEmpty() && w->isVisible()) seen << QStringLiteral("still visible");
    return seen.join(QLatin1Char('+'));
}

// ---- The table of leaves

void TestLeaveResults::leave_data()
{
    QTest::addColumn<QString>("action");   // home, back, close
    QTest::addColumn<QString>("kind");     // disc, raid, empty, loaded, saved, offer
    QTest::addColumn<QString>("answer");   // yes, no, cancel, dismiss ("" nothing asked)
    QTest::addColumn<QString>("prompt");   // the question's object name, "" none
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<int>("imageAfter");   // every row starts in image mode
    QTest::addColumn<int>("raidAfter");
    QTest::addColumn<bool>("kept");        // the results are still there

    const QString loss = QStringLiteral("LossWarningPrompt"), offer = QStringLiteral("SaveOfferPrompt"),
                  plain = QStringLiteral("ExitQuestionPrompt");
    const auto row = [](const char* a, const char* k, const char* ans, const QString& prompt, const char* outcome,
                        int image, int raid, bool kept) {
        QTest::addRow("%s %s %s", a, k, *ans ? ans : "-")
            << QString::fromLatin1(a) << QString::fromLatin1(k) << QString::fromLatin1(ans) << prompt
            << QString::fromLatin1(outcome) << image << raid << kept;
    };
    // Disc and RAID results: the loss warning. Only Home after Yes leaves
    // RAID mode; image mode stays.
    for (const char* k : {"disc", "raid"}) {
        const int raid = QByteArray(k) == "raid" ? 1 : 0;
        row("home", k, "yes", loss, "home", 1, 0, false);
        row("back", k, "yes", loss, "back", 1, raid, false);
        row("close", k, "yes", loss, "exit", 1, raid, false);
        for (const char* a : {"home", "back", "close"}) {
            row(a, k, "no", loss, "stay", 1, raid, true);
            row(a, k, "dismiss", loss, "stay", 1, raid, true);
        }
    }
    // Nothing to offer: Home and Back leave without a question and end image
    // mode; a loaded result goes back to the saved-scan page; closing asks
    // plainly.
    for (const char* k : {"empty", "loaded", "saved"}) {
        const bool some = QByteArray(k) != "empty";
        row("home", k, "", QString(), "home", 0, 0, false);
        row("back", k, "", QString(), QByteArray(k) == "loaded" ? "resultBack" : "back", 0, 0, false);
        row("close", k, "yes", plain, "exit", 1, 0, false);
        row("close", k, "no", plain, "stay", 1, 0, some);
        row("close", k, "dismiss", plain, "stay", 1, 0, some);
    }
    // Results that can be saved: the save offer. Yes saves first (the real
    // worker) and then leaves; Back keeps image mode.
    row("home", "offer", "yes", offer, "home", 0, 0, false);
    row("home", "offer", "no", offer, "home", 0, 0, false);
    row("back", "offer", "yes", offer, "back", 1, 0, false);
    row("back", "offer", "no", offer, "back", 1, 0, false);
    row("close", "offer", "yes", offer, "exit", 1, 0, false);
    row("close", "offer", "no", offer, "exit", 1, 0, false);
    for (const char* a : {"home", "back", "close"}) {
        row(a, "offer", "cancel", offer, "stay", 1, 0, true);
        row(a, "offer", "dismiss", offer, "stay", 1, 0, true);
    }
}

void TestLeaveResults::leave()
{
    QFETCH(QString, action);
    QFETCH(QString, kind);
    QFETCH(QString, answer);
    QFETCH(QString, prompt);
    QFETCH(QString, outcome);
    QFETCH(int, imageAfter);
    QFETCH(int, raidAfter);
    QFETCH(bool, kept);
    GlobalApp& g = App();

    ScanResults* w = nullptr;
    if (kind == QLatin1String("empty")) {
        // A scan that found nothing: an empty store behind the window.
        Choose(FirstVolume());
        w = qobject_cast<ScanResults*>(RecreateResultsWindow(&caller_));
        QVERIFY(w);
        w->show();
    } else {
        w = ScanImage();
        QVERIFY(w);
    }
    const std::uint32_t entries = g.Store().EntryCount();
    QCOMPARE(entries > 0, kind != QLatin1String("empty"));
    g.ImageMode = 1;
    if (kind == QLatin1String("disc")) g.DiscSourceFlag = 1;
    if (kind == QLatin1String("raid")) g.RaidMode = 1;
    if (kind == QLatin1String("loaded")) g.ResultsFromScanFile = 1;
    if (kind == QLatin1String("saved")) g.ScanStateSaved = 1;
    const QString savePath = scratch_.filePath(QString::fromLatin1(QTest::currentDataTag()) + QStringLiteral(".DAT"));
    SetSaveScanPathChooser([&](QWidget*, const QString&) { return savePath; });
    prompts_.answer = answer;
    const int home0 = home_->homePages, back0 = caller_.shown, resultBack0 = resultBacks_;

    if (action == QLatin1String("home")) w->OnHome();
    else if (action == QLatin1String("back")) w->OnBack();
    else w->close();
    if (kind == QLatin1String("offer") && answer == QLatin1String("yes")) {
        // The leave waits for the save.
        QTRY_COMPARE_WITH_TIMEOUT(messages_->Texts(), QStringList{SavedText(savePath)}, 20000);
        QVERIFY(QFileInfo(savePath).size() > 0);
        QCOMPARE(ReadSavedScanArray(kSaveScanInformationArray), QStringList{savePath});
    } else {
        QVERIFY2(messages_->Texts().isEmpty(), qPrintable(messages_->Texts().join(QLatin1Char('|'))));
        QVERIFY(!QFileInfo::exists(savePath));
    }

    QCOMPARE(prompts_.asked, prompt.isEmpty() ? QStringList() : QStringList{prompt});
    QCOMPARE(Outcome(w, home0, back0, resultBack0), outcome);
    if (outcome != QLatin1String("exit")) {
        QCOMPARE(int(g.ImageMode), imageAfter);
        QCOMPARE(int(g.RaidMode), raidAfter);
    }
    // Home and Back store the geometry whatever the answer; closing never.
    QCOMPARE(OpenGeometrySettings()->contains(QStringLiteral("geometry")), action != QLatin1String("close"));
    QCOMPARE(g.Store().EntryCount(), kept ? entries : 0u);
    if (!kept) {
        QCOMPARE(w->FolderTree->Model()->rowCount(), 0);
        // The window keeps a folder tree in its place for the next results.
        QCOMPARE(w->FolderTree->parentWidget(), w->FolderTreeFrame);
        QVERIFY(w->FolderTreeFrame->layout()->indexOf(w->FolderTree) >= 0);
        QVERIFY(!w->RecoverButton->isEnabled());
        QVERIFY(w->PreviewFiles.Path().isEmpty() || !QFileInfo::exists(w->PreviewFiles.Path()));
    }
    if (outcome == QLatin1String("exit")) QVERIFY(!g.FatScanner);  // the session was reset
    QVERIFY(!w->BusyDialog->isVisible());
}

// ---- How an offered save ends, by tag

void TestLeaveResults::offeredSaveEnds_data()
{
    QTest::addColumn<uint>("tag");
    QTest::addColumn<bool>("completes");
    QTest::addColumn<QString>("outcome");
    for (uint tag : {0u, 1u, 2u, 3u}) {
        static const char* const leaves[] = {"exit", "back", "home", "stay"};
        QTest::addRow("tag %u completes", tag) << tag << true << QString::fromLatin1(leaves[tag]);
        QTest::addRow("tag %u fails", tag) << tag << false << QStringLiteral("stay");
    }
}

void TestLeaveResults::offeredSaveEnds()
{
    QFETCH(uint, tag);
    QFETCH(bool, completes);
    QFETCH(QString, outcome);
    ReadOnlyFolder readOnly;
    if (!completes && !readOnly.mounted) QSKIP("no read-only file system can be mounted here");
    ScanResults* w = ScanImage();
    QVERIFY(w);
    const std::uint32_t entries = App().Store().EntryCount();
    const QString path = completes ? scratch_.filePath(QString::fromLatin1(QTest::currentDataTag()) + QStringLiteral(".DAT"))
                                   : QDir(readOnly.dir.path()).filePath(QStringLiteral("ends.DAT"));
    SetSaveScanPathChooser([&](QWidget*, const QString&) { return path; });
    prompts_.answer = QStringLiteral("yes");
    const int home0 = home_->homePages, back0 = caller_.shown, resultBack0 = resultBacks_;
    switch (tag) {
    case 0: w->close(); break;
    case 1: w->OnBack(); break;
    case 2: w->OnHome(); break;
    default: w->SaveScanAction->trigger(); break;
    }
    QTRY_VERIFY_WITH_TIMEOUT(!messages_->Texts().isEmpty() && !w->SaveScanThread->isRunning(), 20000);
    QCoreApplication::processEvents();
    QCOMPARE(messages_->Texts().size(), 1);
    QVERIFY2(messages_->Last().startsWith(completes ? kSaved : kAborted), qPrintable(messages_->Last()));
    if (!completes) QVERIFY2(messages_->Last().size() > kAborted.size() + 5, "the reason follows");
    QCOMPARE(Outcome(w, home0, back0, resultBack0), outcome);
    QCOMPARE(QFileInfo::exists(path), completes);
    if (outcome == QLatin1String("stay")) {
        // The results stay with the window; Save Scan is offered again
        // unless the save succeeded; a close that waited asks again.
        QCOMPARE(App().Store().EntryCount(), entries);
        QCOMPARE(w->SaveScanAction->isEnabled(), !completes);
        QCOMPARE(App().ResultsLeaveState, 0u);
        QVERIFY(!w->BusyDialog->isVisible());
    } else {
        QCOMPARE(App().Store().EntryCount(), 0u);
    }
}

// ---- Busy

void TestLeaveResults::busyWindowStays()
{
    GlobalApp& g = App();
    ScanResults* w = ScanImage();
    QVERIFY(w);
    const std::uint32_t entries = g.Store().EntryCount();
    prompts_.answer = QStringLiteral("yes");
    const int home0 = home_->homePages, back0 = caller_.shown, resultBack0 = resultBacks_;

    // A fill of the lists: Home, Back and closing do nothing, and ask nothing.
    g.ListFillBusy = 1;
    w->OnHome();
    w->OnBack();
    w->close();
    g.ListFillBusy = 0;
    QCOMPARE(prompts_.asked, QStringList());
    QCOMPARE(Outcome(w, home0, back0, resultBack0), QStringLiteral("stay"));
    QVERIFY(!OpenGeometrySettings()->contains(QStringLiteral("geometry")));

    // A worker runs while the results could leave without a question: the
    // exit notice, and the window stays; no page may replace the window.
    g.ResultsLeaveState = 2;
    g.MarkWorkerBusy();
    w->close();
    QVERIFY(!RecreateResultsWindow(&caller_));
    g.SetWorkerEnded();
    QTRY_COMPARE(messages_->Texts().size(), 2);
    for (const QString& text : messages_->Texts()) QVERIFY(text.startsWith(QStringLiteral("Application Running.")));
    QCOMPARE(Window(), w);
    QCOMPARE(Outcome(w, home0, back0, resultBack0), QStringLiteral("stay"));
    g.ResultsLeaveState = 0;
    messages_->Clear();

    // A save of the scan runs (held where it stamps the date): Home and Back
    // wait, closing is refused with the notice.
    const QString path = scratch_.filePath(QStringLiteral("busy.DAT"));
    SetSaveScanPathChooser([&](QWidget*, const QString&) { return path; });
    QSemaphore inSave, goOn;
    SetScanStateClock([&] {
        inSave.release();
        goOn.acquire();
        return QDateTime::currentDateTime();
    });
    QVERIFY(w->ShowSaveScanDialog(3));
    QVERIFY(inSave.tryAcquire(1, 20000));
    w->OnHome();
    w->OnBack();
    w->close();
    goOn.release();
    QTRY_VERIFY2_WITH_TIMEOUT(messages_->Texts().contains(SavedText(path)),
                              qPrintable(messages_->Texts().join(QLatin1Char('|'))),
                              20000);
    QCOMPARE(messages_->Texts().size(), 2);
    QVERIFY(messages_->Texts().filter(QStringLiteral("Application Running.")).size() == 1);
    QCOMPARE(prompts_.asked, QStringList());
    QCOMPARE(Outcome(w, home0, back0, resultBack0), QStringLiteral("stay"));
    QCOMPARE(g.Store().EntryCount(), entries);
}

// ---- Lab consultation before the program ends

void TestLeaveResults::labConsultation_data()
{
    QTest::addColumn<QVariant>("setting");  // "LabConsultationForData" before
    QTest::addColumn<QString>("press");     // close, tickAndClose, dismiss
    QTest::addColumn<bool>("shown");
    QTest::addColumn<bool>("exits");
    QTest::addColumn<QVariant>("after");
    QTest::newRow("not set") << QVariant() << "close" << false << true << QVariant();
    QTest::newRow("off") << QVariant(false) << "close" << false << true << QVariant(false);
    QTest::newRow("on, Close") << QVariant(true) << "close" << true << true << QVariant(true);
    QTest::newRow("on, ticked, Close") << QVariant(true) << "tickAndClose" << true << true << QVariant(false);
    QTest::newRow("on, dismissed") << QVariant(true) << "dismiss" << true << false << QVariant(true);
}

void TestLeaveResults::labConsultation()
{
    QFETCH(QVariant, setting);
    QFETCH(QString, press);
    QFETCH(bool, shown);
    QFETCH(bool, exits);
    QFETCH(QVariant, after);
    if (setting.isValid()) OpenProgramSettings()->setValue(QStringLiteral("LabConsultationForData"), setting);
    OpenProgramSettings()->setValue(QStringLiteral("LabConsultationNo"), QStringLiteral("0800 123"));
    QString text;
    int boxes = 0;
    ScanResults::SetLabPrompter([&](LabConsultDlgForData& box) {
        ++boxes;
        text = box.textEdit->toPlainText();
        if (press == QLatin1String("dismiss")) return int(QDialog::Rejected);
        box.checkBox->setChecked(press == QLatin1String("tickAndClose"));
        box.CloseButton->setChecked(true);
        return int(QDialog::Accepted);
    });
    ScanResults* w = ScanImage();
    QVERIFY(w);
    prompts_.answer = QStringLiteral("no");  // the save offer: leave without saving
    const int home0 = home_->homePages, back0 = caller_.shown, resultBack0 = resultBacks_;
    w->close();
    QCOMPARE(boxes, shown ? 1 : 0);
    if (shown) {
        QVERIFY(text.startsWith(QStringLiteral("Not found what you are looking for?")));
        QVERIFY(text.contains(QStringLiteral("Call Us: 0800 123")));
    }
    QCOMPARE(Outcome(w, home0, back0, resultBack0), QString::fromLatin1(exits ? "exit" : "stay"));
    QCOMPARE(OpenProgramSettings()->value(QStringLiteral("LabConsultationForData")), after);
    if (!exits) {
        // The results went before the box: the next close asks nothing more
        // than the box again.
        QCOMPARE(App().Store().EntryCount(), 0u);
        prompts_.asked.clear();
        press = QStringLiteral("close");
        w->close();
        QCOMPARE(prompts_.asked, QStringList());
        QCOMPARE(boxes, 2);
        QVERIFY(TakeExitRequest());
    }
}

// ---- Where Save Scan may write

void TestLeaveResults::saveScanRefusals_data()
{
    QTest::addColumn<QString>("where");    // cancel, source, long
    QTest::addColumn<QString>("message");
    QTest::newRow("cancelled") << "cancel" << "";
    QTest::newRow("on the scanned image (loop-mounted)")
        << "source" << "Source and destination volume are same. Please select another location as destination.";
    QTest::newRow("name longer than the file system holds")
        << "long" << "The path of the scan information file is too long. Please choose a shorter name or folder.";
}

void TestLeaveResults::saveScanRefusals()
{
    QFETCH(QString, where);
    QFETCH(QString, message);
    // The scanned disk image: the FAT volume of the tests in its first
    // partition, an ext2 volume in its second (this machine mounts ext2
    // from a loop device; the save offer must not write onto another volume
    // of the image being recovered either).
    const QString image = scratch_.filePath(QString::fromLatin1(QTest::currentDataTag()) + QStringLiteral(".img"));
    const QString ext = image + QStringLiteral(".ext2");
    const auto run = [](const QString& program, const QStringList& args, const QByteArray& input = {}) {
        QProcess p;
        p.start(program, args);
        if (!input.isEmpty()) p.write(input);
        p.closeWriteChannel();
        return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    };
    {
        QFile disk(image);
        QVERIFY(disk.open(QIODevice::ReadWrite | QIODevice::Truncate));
        QVERIFY(disk.resize(qint64(10240) * 512));
    }
    QVERIFY(run(QStringLiteral("sfdisk"), {QStringLiteral("-q"), image},
                "start=2048, size=2880, type=1\nstart=6144, size=4096, type=83\n"));
    {
        QFile second(ext);
        QVERIFY(second.open(QIODevice::WriteOnly) && second.resize(qint64(4096) * 512));
    }
    QVERIFY(run(QStringLiteral("mkfs.ext2"), {QStringLiteral("-q"), QStringLiteral("-F"), ext}));
    {
        QFile disk(image), fat(pagetest::Media("fat-scan12.img")), second(ext);
        QVERIFY(disk.open(QIODevice::ReadWrite) && fat.open(QIODevice::ReadOnly) && second.open(QIODevice::ReadOnly));
        QVERIFY(disk.seek(qint64(2048) * 512) && disk.write(fat.readAll()) == qint64(2880) * 512);
        QVERIFY(disk.seek(qint64(6144) * 512) && disk.write(second.readAll()) == qint64(4096) * 512);
    }
    QTemporaryDir mountPoint;
    QString path;
    bool mounted = false;
    if (where == QLatin1String("source")) {
        mounted = run(QStringLiteral("mount"), {QStringLiteral("-o"),
                                               QStringLiteral("loop,offset=%1,sizelimit=%2").arg(6144 * 512).arg(4096 * 512),
                                               image, mountPoint.path()});
        if (!mounted) QSKIP("no loop device can be mounted here");
        path = QDir(mountPoint.path()).filePath(QStringLiteral("scan.DAT"));
    } else if (where == QLatin1String("long")) {
        path = scratch_.filePath(QString(300, QLatin1Char('n')) + QStringLiteral(".DAT"));
    }
    struct Unmount {
        QString at;
        bool on;
        ~Unmount()
        {
            if (on) QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), at});
        }
    } unmount{mountPoint.path(), mounted};

    pagetest::UseMachine(QStringLiteral("disk0=%1:model=Test Disk:serial=SN-0042").arg(image));
    Choose(FirstVolume());
    auto* w = qobject_cast<ScanResults*>(RecreateResultsWindow(&caller_));
    QVERIFY(w);
    w->show();
    EndWatch watch(w);
    w->StartScan();
    QVERIFY(WaitForEnd(w, watch) && watch.completed);
    const std::uint32_t entries = App().Store().EntryCount();
    SetSaveScanPathChooser([&](QWidget*, const QString&) { return path; });
    QVERIFY(!w->ShowSaveScanDialog(3));
    QTest::qWait(20);
    QCOMPARE(messages_->Texts(), message.isEmpty() ? QStringList() : QStringList{message});
    QVERIFY(!w->SaveScanThread->isRunning());
    QVERIFY(ReadSavedScanArray(kSaveScanInformationArray).isEmpty());
    QVERIFY(!OpenInfoSettings()->contains(QStringLiteral("SaveScanInformationCount")));
    QCOMPARE(App().Store().EntryCount(), entries);
    QVERIFY(w->SaveScanAction->isEnabled());
    ForgetWindow();
}

// ---- Teardown and refresh

void TestLeaveResults::teardownAndRefresh()
{
    GlobalApp& g = App();
    ScanResults* w = ScanImage();
    QVERIFY(w);
    // A refresh keeps the chosen source (the same volume of the new list) or
    // clears it, and makes an optical description when there was none.
    QString root;
    {
        QMutexLocker lock(&DriveListLock());
        root = g.CurrentDrive->NodeRecord->VolumeRoot;
        delete g.OpticalInfo;
        g.OpticalInfo = nullptr;
    }
    w->RefreshDriveList();
    QVERIFY(!w->BusyDialog->isVisible());
    QVERIFY(!w->RefreshingDrives());
    {
        QMutexLocker lock(&DriveListLock());
        QVERIFY(g.OpticalInfo);
        QVERIFY(g.CurrentDrive);
        bool inList = false;
        for (DriveNode* n = g.DriveList; n; n = n->NextNode) inList |= n == g.CurrentDrive;
        QVERIFY(inList);
        QCOMPARE(g.CurrentDrive->NodeRecord->VolumeRoot, root);
    }

    // A window on which no preview ran: torn down, and again.
    QPointer<ExtendedMessageDlg> stop = w->StopScanPrompt;
    QVERIFY(w->PreviewFiles.Path().isEmpty());
    w->TearDownPage();
    QVERIFY(w->TornDown());
    QVERIFY(!w->StopScanPrompt && !w->ExitPrompt);
    w->TearDownPage();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!stop);
    QCOMPARE(w->FolderTree->Model()->rowCount(), 0);
    // A torn-down window asks nothing and closes nothing.
    w->close();
    w->OnStop();
    QCOMPARE(prompts_.asked, QStringList());
    QVERIFY(!TakeExitRequest());
}

void TestLeaveResults::fiftyScansReplacingTheWindow()
{
    GlobalApp& g = App();
    OpenInfoSettings()->setValue(QStringLiteral("ShowPreviewDuringScanning"), true);
    QStringList folders;
    QPointer<ScanResults> previous;
    for (int round = 0; round < 50; ++round) {
        ScanResults* w = ScanImage("preview-fat.img");
        QVERIFY2(w, qPrintable(QString::number(round)));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!previous);  // the last window went with the replacement
        QVERIFY(g.Store().EntryCount() > 5);
        FileListModel* model = w->FileList->Model();
        int picture = -1;
        for (int row = 0; row < model->RowCount() && picture < 0; ++row)
            if (model->Row(row).NameView() == QLatin1String("small.png")) picture = row;
        QVERIFY(picture >= 0);
        w->FileList->selectionModel()->select(model->index(picture, 0),
                                              QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        QTRY_VERIFY(!w->PreviewExtracting());
        QVERIFY(!w->PreviewFiles.Path().isEmpty());
        folders << w->PreviewFiles.Path();
        if (round % 10 == 5) {
            const QString path = scratch_.filePath(QStringLiteral("round %1.DAT").arg(round));
            SetSaveScanPathChooser([path](QWidget*, const QString&) { return path; });
            QVERIFY(w->ShowSaveScanDialog(3));
            QTRY_VERIFY_WITH_TIMEOUT(messages_->Texts().contains(SavedText(path)), 20000);
            messages_->Clear();
        }
        previous = w;
    }
    ForgetWindow();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (const QString& folder : folders) QVERIFY2(!QFileInfo::exists(folder), qPrintable(folder));
    QCOMPARE(ReadSavedScanArray(kSaveScanInformationArray).size(), 5);
}

// ---- Round trip

void TestLeaveResults::savedScanComesBackFromTheHistory()
{
    GlobalApp& g = App();
    ScanResults* w = ScanImage();
    QVERIFY(w);
    const QSet<QString> names = FoundFileNames(false);
    const std::uint32_t entries = g.Store().EntryCount();
    const QString totals = w->FilesFoundValue->text();
    const QList<std::uint64_t> counts{g.EntriesFoundCount, g.FoundFileCount, g.FoundBytesTotal};
    const int folders = w->FolderItemCount();
    const QString path = scratch_.filePath(QStringLiteral("round trip.DAT"));
    SetSaveScanPathChooser([&](QWidget*, const QString&) { return path; });
    prompts_.answer = QStringLiteral("yes");
    const int home0 = home_->homePages;
    w->OnHome();
    QTRY_COMPARE_WITH_TIMEOUT(home_->homePages, home0 + 1, 20000);
    QCOMPARE(g.Store().EntryCount(), 0u);

    // Back from the home page: the newest saved scan of the history, loaded
    // into a new window.
    const QStringList history = ReadSavedScanArray(kSaveScanInformationArray);
    QCOMPARE(history, QStringList{path});
    auto* loaded = qobject_cast<ScanResults*>(RecreateResultsWindow(&caller_, ResultsWindowUse::Resume));
    QVERIFY(loaded && loaded != w);
    loaded->show();
    QVERIFY(loaded->StartLoadSavedScan(history.first()));
    QTRY_VERIFY_WITH_TIMEOUT(!loaded->ScanRunning() && loaded->BackButton->isEnabled(), 20000);
    QCoreApplication::processEvents();
    QCOMPARE(g.Store().EntryCount(), entries);
    QCOMPARE(FoundFileNames(false), names);
    QCOMPARE((QList<std::uint64_t>{g.EntriesFoundCount, g.FoundFileCount, g.FoundBytesTotal}), counts);
    QCOMPARE(loaded->FilesFoundValue->text(), totals);
    QCOMPARE(loaded->FolderItemCount(), folders);
    QVERIFY(!loaded->SaveScanAction->isEnabled());
}

void TestLeaveResults::pictures()
{
    const QString dir = qEnvironmentVariable("BK_SCREENSHOT_DIR");
    if (dir.isEmpty()) QSKIP("BK_SCREENSHOT_DIR not set");
    GlobalApp& g = App();
    const float scale = float(qEnvironmentVariableIntValue("QT_FONT_DPI") ?: 96) / 96.0f;
    g.UiScale = scale;
    const QString suffix = QStringLiteral("-%1.png").arg(double(scale));
    const auto grab = [&](QWidget& widget, const QString& name) {
        widget.show();
        widget.raise();
        QTest::qWait(100);
        QVERIFY(widget.grab().save(QDir(dir).filePath(name + suffix)));
    };
    ScanResults::SetStopPrompter([&](ExtendedMessageDlg& box) {
        grab(box, box.objectName());
        box.hide();
        return int(QDialog::Rejected);
    });
    ScanResults::SetLabPrompter([&](LabConsultDlgForData& box) {
        grab(box, QStringLiteral("LabConsultationBox"));
        box.hide();
        return int(QDialog::Rejected);
    });
    SetSaveScanPathChooser([&](QWidget* parent, const QString& start) {
        QFileDialog dialog(parent, QStringLiteral("SaveScanInformation"), start, QStringLiteral("(*.DAT)"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.selectFile(start);
        grab(dialog, QStringLiteral("SaveScanDialog"));
        return QString();
    });
    ScanResults* w = ScanImage();
    QVERIFY(w);
    w->OnHome();  // save offer
    w->SaveScanAction->trigger();  // the file dialog
    g.DiscSourceFlag = 1;
    w->OnBack();  // loss warning
    g.DiscSourceFlag = 0;
    g.ScanStateSaved = 1;
    w->close();  // plain exit question
    OpenProgramSettings()->setValue(QStringLiteral("LabConsultationForData"), true);
    OpenProgramSettings()->setValue(QStringLiteral("LabConsultationNo"), QStringLiteral("1-800-000-0000"));
    g.ResultsLeaveState = 2;
    w->close();  // the lab box
    g.ResultsLeaveState = 0;
    // The busy dialog as a save shows it.
    w->OnSaveScanMaxProgressValue(200);
    w->OnSaveScanProgressValue(80);
    grab(*w->BusyDialog, QStringLiteral("SaveScanBusyDialog"));
    w->BusyDialog->StopBusyAnimation();
    w->BusyDialog->hide();
    g.UiScale = 1.0f;
}

QTEST_MAIN(TestLeaveResults)
#include "tst_leave_results.moc"
