// The scan session's engine half: the choice of the worker, the "Looking
// In:" texts, the time texts, and the workers themselves driven by a
// scripted scanner (order of calls and signals, the start refused while a
// run is under way, a stop before the scanner runs, connections made once,
// and the relay that thins out a flood of progress signals without losing
// the order or the last value).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <memory>

#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "results/session/ScanSource.h"
#include "results/session/ScanTimeTexts.h"
#include "results/session/ScanWorkers.h"
#include "store/FoundItemStore.h"
#include "tests/support/ScriptedScanner.h"

namespace {

// The event loop the queued deliveries need; made once, kept to the end.
void Application()
{
    // argc and argv are static because QCoreApplication keeps references to them and may read them
    // as long as it lives, which here is until the process ends.
    static int argc = 1;
    static char name[] = "engine_tests";
    static char* argv[] = {name, nullptr};
    // The static initialiser runs on the first call only. If some other code has already made an
    // application, that one is used and app stays null, since Qt allows one instance per process.
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
}

// Lets queued deliveries run until the condition holds.
bool Spin(const std::function<bool()>& done, int timeoutMs = 10000)
{
    QElapsedTimer t;
    t.start();
    // The condition is tested before the clock and before any event is run, so a condition that
    // already holds returns true at once. On a timeout the result is false and the caller decides
    // whether to go on.
    while (!done()) {
        if (t.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Builds the facts of a chosen node that has a volume record. Cases for a whole disk start from
// this too and then clear volumeRecord, so hasNode and nodeType stay set.
ScanSourceFacts Volume(std::uint8_t kind, std::uint8_t code, std::uint8_t subtype = 0)
{
    ScanSourceFacts s;
    s.hasNode = true;
    s.nodeType = kind;
    s.volumeRecord = true;
    s.fsCode = code;
    s.fsSubtype = subtype;
    return s;
}

}  // namespace

// ---- Worker choice

TEST(ScanSource, WorkerByKindFileSystemAndMode)
{
    // One source with the worker expected for a quick and for a deep start, since the same facts
    // can lead to different workers in the two modes.
    struct Case {
        const char* what;
        ScanSourceFacts source;
        ScanWorkerKind quick;
        ScanWorkerKind deep;
    };
    ScanSourceFacts optical;
    optical.optical = true;
    optical.hasDiscDrive = true;
    // Optical but with no drive record: the optical flag alone must not pick the optical worker,
    // so both modes expect None.
    ScanSourceFacts opticalNoDrive;
    opticalNoDrive.optical = true;
    ScanSourceFacts disk = Volume(NodeFixedDisk, 0);
    disk.volumeRecord = false;
    ScanSourceFacts nothing;
    // The RAW subtype outranks the file system code: an NTFS code with FsSubRaw expects the FAT
    // worker. NodeRawVolume is the one row where the modes differ, with FAT for a quick start and
    // None for a deep one.
    const Case cases[] = {
        {"optical", optical, ScanWorkerKind::Optical, ScanWorkerKind::Optical},
        {"optical without a drive record", opticalNoDrive, ScanWorkerKind::None, ScanWorkerKind::None},
        {"volume NTFS", Volume(NodeVolume, FsCodeNtfs), ScanWorkerKind::Ntfs, ScanWorkerKind::Ntfs},
        {"volume exFAT", Volume(NodeVolume, FsCodeExFat), ScanWorkerKind::ExFat, ScanWorkerKind::ExFat},
        {"volume FAT", Volume(NodeVolume, FsCodeFat), ScanWorkerKind::Fat, ScanWorkerKind::Fat},
        {"volume RAW with an NTFS code", Volume(NodeVolume, FsCodeNtfs, FsSubRaw), ScanWorkerKind::Fat,
         ScanWorkerKind::Fat},
        {"volume of another file system", Volume(NodeVolume, FsCodeNone, FsSubLinux), ScanWorkerKind::None,
         ScanWorkerKind::None},
        {"image of a volume, NTFS", Volume(NodeImageVolume, FsCodeNtfs), ScanWorkerKind::Ntfs, ScanWorkerKind::Ntfs},
        {"lost volume in a RAID set, exFAT", Volume(NodeRaidLostDeep, FsCodeExFat), ScanWorkerKind::ExFat,
         ScanWorkerKind::ExFat},
        {"RAW volume kind 15", Volume(NodeRawVolume, FsCodeNone, FsSubRaw), ScanWorkerKind::Fat, ScanWorkerKind::None},
        {"Linux volume", Volume(NodeLinuxVolume, FsCodeNone, FsSubLinux), ScanWorkerKind::None, ScanWorkerKind::None},
        {"fixed disk", disk, ScanWorkerKind::None, ScanWorkerKind::None},
        {"nothing chosen", nothing, ScanWorkerKind::None, ScanWorkerKind::None},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChooseScanWorker(c.source, false), c.quick) << c.what;
        EXPECT_EQ(ChooseScanWorker(c.source, true), c.deep) << c.what;
    }
}

// Checks which fact wins when several could name the source. Most sources are copies of another
// with one or two fields changed, so a change to data or cd also reaches the rows derived from
// them.
TEST(ScanSource, LookingInTextsByRule)
{
    Application();
    // Test mode changes what QStandardPaths answers for some locations, so it is switched on
    // before the expected paths are read. The calls under test then run in the same mode.
    QStandardPaths::setTestModeEnabled(true);
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // An empty desktop path would leave the Desktop row comparing against an empty text and
    // proving nothing, so the test stops here.
    ASSERT_FALSE(desktop.isEmpty());

    // Label "Data" and root "E:\" give "Data (E:)": the trailing backslash is dropped. With the
    // label cleared the text is " (E:)", and the leading space stays.
    ScanSourceFacts data = Volume(NodeVolume, FsCodeNtfs);
    data.volumeLabel = QStringLiteral("Data");
    data.volumeRoot = QStringLiteral("E:\\");
    ScanSourceFacts unlabelled = data;
    unlabelled.volumeLabel.clear();
    ScanSourceFacts image = Volume(NodeImageVolume, FsCodeFat);
    image.nodePath = QStringLiteral("/images/stick.img");
    ScanSourceFacts partition = Volume(NodeImagePartition, FsCodeFat);
    partition.nodeName = QStringLiteral("disk.img partition 2");
    // locationKind 2 stands for the Desktop, 1 for the documents folder and 3 for the folder in
    // locationPath. Each replaces the volume's own text on a quick start; the deep row with
    // onDesktop expects "Data (E:)" again.
    ScanSourceFacts onDesktop = data;
    onDesktop.locationKind = 2;
    ScanSourceFacts inDocuments = data;
    inDocuments.locationKind = 1;
    ScanSourceFacts inFolder = data;
    inFolder.locationKind = 3;
    inFolder.locationPath = QStringLiteral("/home/user/Pictures");
    ScanSourceFacts disk = Volume(NodeFixedDisk, 0);
    disk.volumeRecord = false;

    ScanSourceFacts dvdBlank;
    dvdBlank.optical = true;
    dvdBlank.hasDiscDrive = true;
    dvdBlank.deviceType = QStringLiteral("DVD");
    // Status 0 is the blank disc here. The label is filled in on purpose, to show that it does not
    // reach the text "DVD Drive-Blank Media".
    dvdBlank.discStatus = 0;
    dvdBlank.discLabel = QStringLiteral("IGNORED");
    ScanSourceFacts cd = dvdBlank;
    cd.deviceType = QStringLiteral("CD-ROM");
    cd.discStatus = 2;
    // The spaces round the label must be trimmed, giving "CD-ROM Drive-HOLIDAY". A label of spaces
    // only counts as no label, so the hyphen goes too and "CD-ROM Drive" is left.
    cd.discLabel = QStringLiteral("  HOLIDAY ");
    ScanSourceFacts cdNoLabel = cd;
    cdNoLabel.discLabel = QStringLiteral("   ");
    ScanSourceFacts unreadable = cd;
    // No readable medium outranks both the status 2 and the label copied from cd, so the text
    // becomes "CD-ROM Drive-Blank Media".
    unreadable.noReadableMedium = true;
    ScanSourceFacts discFolder = cd;
    discFolder.locationKind = 3;
    discFolder.locationPath = QStringLiteral("/media/cdrom/photos");

    struct Case {
        const char* what;
        ScanSourceFacts source;
        bool deep;
        QString text;
    };
    const Case cases[] = {
        {"labelled volume", data, false, QStringLiteral("Data (E:)")},
        {"volume without label", unlabelled, false, QStringLiteral(" (E:)")},
        {"image of a volume", image, false, QStringLiteral("/images/stick.img")},
        {"partition inside an image", partition, false, QStringLiteral("disk.img partition 2")},
        {"Desktop", onDesktop, false, desktop},
        {"My Documents", inDocuments, false, documents},
        {"chosen folder", inFolder, false, QStringLiteral("/home/user/Pictures")},
        {"deep start ignores the location", onDesktop, true, QStringLiteral("Data (E:)")},
        {"a disk has no text", disk, false, QString()},
        {"empty DVD", dvdBlank, false, QStringLiteral("DVD Drive-Blank Media")},
        {"CD with a label", cd, false, QStringLiteral("CD-ROM Drive-HOLIDAY")},
        {"CD whose label is blank", cdNoLabel, false, QStringLiteral("CD-ROM Drive")},
        {"unreadable disc", unreadable, true, QStringLiteral("CD-ROM Drive-Blank Media")},
        {"folder on a disc", discFolder, false, QStringLiteral("/media/cdrom/photos")},
    };
    for (const Case& c : cases) {
        const QString text = LookingInText(c.source, c.deep);
        EXPECT_EQ(text, c.text) << c.what;
        // A null QString compares equal to an empty one, so the comparison above cannot tell them
        // apart. The disk row expects a null text, and this line holds it to that.
        EXPECT_EQ(text.isNull(), c.text.isNull()) << c.what;
    }
}

// ---- Time texts

TEST(ScanTimeTexts, ElapsedAndRemaining)
{
    // 3605 s is 1 hour, 0 minutes and 5 seconds: a unit that is zero is left out rather than shown
    // as 0. The unit names stay plural even for 1, and zero seconds in total give an empty text.
    EXPECT_EQ(ElapsedTimeText(3605), QStringLiteral("1 hours 5 seconds elapsed"));
    EXPECT_EQ(ElapsedTimeText(59), QStringLiteral("59 seconds elapsed"));
    EXPECT_EQ(ElapsedTimeText(60), QStringLiteral("1 minutes elapsed"));
    EXPECT_EQ(ElapsedTimeText(3600), QStringLiteral("1 hours elapsed"));
    EXPECT_EQ(ElapsedTimeText(3661), QStringLiteral("1 hours 1 minutes 1 seconds elapsed"));
    EXPECT_TRUE(ElapsedTimeText(0).isEmpty());
    // Past a day the hours keep counting.
    EXPECT_EQ(ElapsedTimeText(90061), QStringLiteral("25 hours 1 minutes 1 seconds elapsed"));

    // The arguments are total, done and elapsed seconds. 250 of 1000 took 30 s, so the other 750
    // take 750 * 30 / 250 = 90 s.
    EXPECT_EQ(RemainingSeconds(1000, 250, 30), 90);
    EXPECT_EQ(TimeLeftText(RemainingSeconds(1000, 250, 30)), QStringLiteral("1 minutes 30 seconds left"));
    EXPECT_EQ(RemainingSeconds(1000, 1000, 30), 0);
    // With more done than the total, any result not above zero is accepted; the exact number is
    // left open.
    EXPECT_LE(RemainingSeconds(1000, 1500, 30), 0);
    // Nothing done or no time passed gives no rate to reckon with. Both expect 0, for which
    // TimeLeftText returns an empty text.
    EXPECT_EQ(RemainingSeconds(1000, 0, 30), 0);
    EXPECT_EQ(RemainingSeconds(1000, 250, 0), 0);
    EXPECT_TRUE(TimeLeftText(0).isEmpty());
    // Counts that overflow 32 bits stay right: 4e9 left of 1 done, in 1 s.
    EXPECT_EQ(RemainingSeconds(4000000001u, 1, 1), 4000000000);
}

// ---- Workers

namespace {

// What a window on the GUI thread receives from a worker, in order.
struct Receiver : QObject {
    // One text per signal received, in order of delivery. Tests match on the prefixes, so the
    // wording set in the constructor must change together with the expectations.
    QStringList log;
    bool offThread = false;
    explicit Receiver(ScanWorker& w)
    {
        // Every slot goes through note, which also checks the thread it runs on. The connections
        // name this as their context, so signals emitted on the worker's thread are queued to the
        // receiver's thread and delivered only while events are processed there.
        auto note = [this](const QString& s) {
            if (QThread::currentThread() != thread()) offThread = true;
            log << s;
        };
        connect(&w, &ScanWorker::SetProgressMaxValueForFile, this, [=](quint32 v) { note(QStringLiteral("max %1").arg(v)); });
        connect(&w, &ScanWorker::SetProgressValueForSearching, this,
                [=](quint32 v) { note(QStringLiteral("value %1").arg(v)); });
        connect(&w, &ScanWorker::ShowProcessInfo, this, [=](const QString& t) { note(QStringLiteral("status ") + t); });
        connect(&w, &ScanWorker::OnStopProcess, this, [=](int e) { note(QStringLiteral("stop %1").arg(e)); });
        connect(&w, &ScanWorker::OnSetStatusMsg, this, [=](bool) { note(QStringLiteral("totals")); });
        connect(&w, &ScanWorker::OnResetProgress, this, [=] { note(QStringLiteral("reset")); });
        connect(&w, &ScanWorker::PhaseChanged, this,
                [=](quint32 p, const QString& c) { note(QStringLiteral("phase %1 ").arg(p) + c); });
        connect(&w, &ScanWorker::PhaseMsgStart, this, [=](uint p) { note(QStringLiteral("notice %1").arg(p)); });
        connect(&w, &ScanWorker::PhaseMsgEnd, this, [=] { note(QStringLiteral("notice end")); });
        connect(&w, &ScanWorker::SetInitialText, this, [=] { note(QStringLiteral("initial")); });
        // The three signals that close a run are logged with the prefix "end ", which Ended looks
        // for. The last of them carries a flag that tells a completed run from a stopped one.
        connect(&w, &ScanWorker::HideMacFileSysWidget, this, [=](const QString&) { note(QStringLiteral("end totals")); });
        connect(&w, &ScanWorker::SetExpandedTree, this, [=] { note(QStringLiteral("end tree")); });
        connect(&w, &ScanWorker::ShowRootChildItems, this,
                [=](bool c) { note(c ? QStringLiteral("end completed") : QStringLiteral("end stopped")); });
    }
    // True once the newest entry is "end completed" or "end stopped"; the other two "end " entries
    // are ruled out by name. It looks at the last entry only, so a signal arriving after the end
    // would make it false again.
    bool Ended() const { return !log.isEmpty() && log.last().startsWith(QStringLiteral("end ")) && log.size() >= 3 &&
                                log.last() != QStringLiteral("end totals") && log.last() != QStringLiteral("end tree"); }
    // Counts by prefix, not by whole text: "max 10" would also match "max 100000".
    int Count(const QString& prefix) const
    {
        int n = 0;
        for (const QString& s : log) n += s.startsWith(prefix);
        return n;
    }
};

// Puts one scripted scanner in place of all three global scanners for the length of a test, so its
// call list shows what whichever worker ran asked for. The scanner is a member, and TearDown puts
// the old pointers back before it is destroyed.
class ScanWorkerTest : public testing::Test {
protected:
    void SetUp() override
    {
        Application();
        GlobalApp& g = App();
        g.Store().ResetScanSession();
        // Marks any earlier run as ended, so that a start in this test is not judged by state left
        // behind by another one. TearDown does the same for the next test.
        g.SetWorkerEnded();
        g.ImageMode = 0;
        // The order NTFS, FAT, exFAT in old_ must match the one in TearDown, or the scanners would
        // come back swapped.
        old_[0] = g.NtfsScanner;
        old_[1] = g.FatScanner;
        old_[2] = g.ExFatScanner;
        g.NtfsScanner = g.FatScanner = g.ExFatScanner = &scanner;
    }
    void TearDown() override
    {
        GlobalApp& g = App();
        g.NtfsScanner = old_[0];
        g.FatScanner = old_[1];
        g.ExFatScanner = old_[2];
        g.SetWorkerEnded();
    }
    ScriptedScanner scanner;
    QObject* old_[3] = {};
};

// A FAT worker that waits at the start of its run until the test lets it go.
class HeldFatWorker : public QFileSysThread {
public:
    // Guards go and waiting, which are shared between the test's thread and the worker's thread.
    QMutex mutex;
    QWaitCondition wake;
    bool go = false;
    bool waiting = false;
    void Let()
    {
        // go is set under the lock before the wake, so the worker cannot miss it between its test
        // of go and its wait. go also stays true, so a call made before the worker gets here lets
        // it pass straight through.
        QMutexLocker l(&mutex);
        go = true;
        wake.wakeAll();
    }
    bool WaitUntilWaiting()
    {
        // Takes the lock only for each look. The worker gives the mutex up while it waits, so this
        // poll can get in and see waiting set.
        return Spin([this] {
            QMutexLocker l(&mutex);
            return waiting;
        });
    }

protected:
    void RunStarted() override
    {
        // Runs on the worker's thread and blocks there. The wait sits in a loop on go because a
        // wait condition may wake without being told to.
        QMutexLocker l(&mutex);
        waiting = true;
        while (!go) wake.wait(&mutex);
    }
};

}  // namespace

// The scanner has no scripted steps here, so the log holds only what the worker itself sends:
// "initial", "stop 1" and the three closing signals.
TEST_F(ScanWorkerTest, EachFamilyDrivesItsScannerInOrderAndEndsWithThreeSignals)
{
    struct Case {
        const char* what;
        int family;  // 0 NTFS, 1 FAT, 2 exFAT
        quint32 mode;
        QStringList calls;
    };
    // A deep run differs from a quick one in two ways: "free" comes before the reset, and the last
    // call is the deep scan with carving instead of "quick".
    const QStringList deep{QStringLiteral("free"), QStringLiteral("reset"), QStringLiteral("setup 0"),
                           QStringLiteral("deep, carving")};
    // The last row passes 0x101, whose low byte is 1, and expects the same calls as mode 1. The
    // higher bits must not turn it into another mode.
    const Case cases[] = {
        {"NTFS quick", 0, 0, {QStringLiteral("reset"), QStringLiteral("setup 0"), QStringLiteral("quick")}},
        {"FAT quick", 1, 0, {QStringLiteral("reset"), QStringLiteral("setup 0"), QStringLiteral("quick")}},
        {"exFAT quick", 2, 0, {QStringLiteral("reset"), QStringLiteral("setup 0"), QStringLiteral("quick")}},
        {"NTFS deep", 0, 1, deep},
        {"FAT deep", 1, 1, deep},
        {"exFAT deep, mode in the low byte", 2, 0x101, deep},
    };
    for (const Case& c : cases) {
        // The scanner is shared by all rows, so its call list is emptied before each one.
        // RawRecoveryEnabled is set back as well, so no row starts with the value the row before
        // left.
        scanner.ClearCalls();
        App().RawRecoveryEnabled = 0;
        QNTFSThread ntfs;
        QFileSysThread fat;
        QExFatThread exfat;
        ScanWorker* workers[3] = {&ntfs, &fat, &exfat};
        Receiver r(*workers[c.family]);
        bool started = false;
        if (c.family == 0) started = ntfs.StartScan(7, c.mode);
        if (c.family == 1) started = fat.StartScan(7, c.mode);
        if (c.family == 2) started = exfat.StartScan(7, c.mode);
        ASSERT_TRUE(started) << c.what;
        EXPECT_TRUE(App().WorkerBusy()) << c.what;
        ASSERT_TRUE(Spin([&] { return r.Ended(); })) << c.what;
        // The closing signal can be delivered just before the thread itself finishes. Waiting for
        // the thread comes before the busy and abort checks and before the worker goes out of
        // scope.
        ASSERT_TRUE(workers[c.family]->wait(5000));
        EXPECT_EQ(scanner.Calls(), c.calls) << c.what;
        EXPECT_EQ(r.log, (QStringList{QStringLiteral("initial"), QStringLiteral("stop 1"), QStringLiteral("end totals"),
                                      QStringLiteral("end tree"), QStringLiteral("end completed")}))
            << c.what;
        EXPECT_FALSE(r.offThread) << c.what;
        EXPECT_FALSE(App().WorkerBusy()) << c.what;
        EXPECT_FALSE(App().AbortFlag()) << c.what;
        EXPECT_FALSE(workers[c.family]->IsBusy()) << c.what;
    }
}

TEST_F(ScanWorkerTest, AStartWhileARunIsUnderWayIsRefusedAndStopsNothing)
{
    // The gate holds the scanner inside its quick scan, so the second start is certain to meet a
    // run under way and does not depend on timing.
    scanner.quickSteps = {[](ScriptedScanner& s) { s.Gate(); }};
    QFileSysThread fat;
    Receiver r(fat);
    ASSERT_TRUE(fat.StartScan(0, 0));
    ASSERT_TRUE(scanner.WaitForGate(1));
    EXPECT_FALSE(fat.StartScan(0, 0));
    // The refused start must leave the first run alone: no abort is raised and the worker stays
    // busy. The run then ends as completed, with "quick" called once.
    EXPECT_FALSE(App().AbortFlag());
    EXPECT_TRUE(App().WorkerBusy());
    scanner.Release();
    ASSERT_TRUE(Spin([&] { return r.Ended(); }));
    EXPECT_EQ(r.log.last(), QStringLiteral("end completed"));
    EXPECT_EQ(scanner.Calls().count(QStringLiteral("quick")), 1);

    // Once the run has ended the next start runs whole.
    scanner.quickSteps.clear();
    // The old log still ends with "end completed", so without this Ended would hold at once and
    // the wait below would prove nothing.
    r.log.clear();
    // There is no wait for the thread in between: a new start must be accepted as soon as the
    // closing signal has been delivered. The call list is not cleared, hence the count of 2 below.
    ASSERT_TRUE(fat.StartScan(0, 0));
    ASSERT_TRUE(Spin([&] { return r.Ended(); }));
    EXPECT_EQ(r.log.last(), QStringLiteral("end completed"));
    EXPECT_EQ(scanner.Calls().count(QStringLiteral("quick")), 2);
}

TEST_F(ScanWorkerTest, AStopBeforeTheScannerRunsSkipsTheScanAndStillEnds)
{
    HeldFatWorker fat;
    Receiver r(fat);
    App().FoundFileCount = 0;
    ASSERT_TRUE(fat.StartScan(0, 0));
    // The stop must fall after the start and before the first scanner call, so the test waits
    // until the worker is held in RunStarted.
    ASSERT_TRUE(fat.WaitUntilWaiting());
    App().RequestStop();
    // A stop is only a request: the worker counts as busy until its run has really ended.
    EXPECT_TRUE(App().WorkerBusy());
    fat.Let();
    ASSERT_TRUE(Spin([&] { return r.Ended(); }));
    // Not even the reset and setup calls are made. The log lacks "initial" and "stop 1" too, yet
    // the three closing signals still come, so a window waiting for the end is not left hanging.
    EXPECT_TRUE(scanner.Calls().isEmpty());
    EXPECT_EQ(r.log, (QStringList{QStringLiteral("end totals"), QStringLiteral("end tree"), QStringLiteral("end stopped")}));
    ASSERT_TRUE(fat.wait(5000));
    // The end of the run clears the abort flag, so it does not carry over to the next start.
    EXPECT_FALSE(App().AbortFlag());
    EXPECT_FALSE(App().WorkerBusy());
}

TEST_F(ScanWorkerTest, ScannerSignalsAreConnectedOncePerScanner)
{
    scanner.quickSteps = {[](ScriptedScanner& s) { s.Maximum(10); }};
    QExFatThread exfat;
    Receiver r(exfat);
    // The same worker and scanner are used for every run. If each start connected the signals
    // again, "max 10" would be logged twice in the second run and three times in the third.
    for (int run = 0; run < 3; ++run) {
        r.log.clear();
        ASSERT_TRUE(exfat.StartScan(0, 0));
        ASSERT_TRUE(Spin([&] { return r.Ended(); }));
        ASSERT_TRUE(exfat.wait(5000));
        EXPECT_EQ(r.Count(QStringLiteral("max 10")), 1) << "run " << run;
    }
    // A detached worker hears nothing more of the scanner.
    exfat.DetachScanner();
    r.log.clear();
    // Emitted directly from the test, outside any run. Events are processed before the count, so a
    // signal still queued would show up.
    emit scanner.SetMaxProgressValue(5);
    QCoreApplication::processEvents();
    EXPECT_EQ(r.Count(QStringLiteral("max")), 0);
}

TEST_F(ScanWorkerTest, AFloodOfProgressIsThinnedButKeepsOrderAndLastValues)
{
    scanner.quickSteps = {[](ScriptedScanner& s) {
        s.Phase(QStringLiteral("Phase 1 of 2"), 1);
        s.Maximum(100000);
        // Three signals a round make 300000 in all, with no pause before the next phase. The relay
        // therefore has to pass on what it holds before it lets the phase signal through.
        for (std::uint32_t v = 1; v <= 100000; ++v) {
            s.Progress(v);
            s.Totals();
            s.Status(QStringLiteral("%1 Entries Found").arg(v));
        }
        s.Phase(QStringLiteral("Phase 2 of 2"), 2);
        s.Maximum(3);
        s.Progress(1);
        s.Progress(2);
        s.Progress(3);
    }};
    QFileSysThread fat;
    Receiver r(fat);
    ASSERT_TRUE(fat.StartScan(0, 0));
    ASSERT_TRUE(Spin([&] { return r.Ended(); }, 30000));
    EXPECT_FALSE(r.offThread);

    // The index is -1 if the signal never came; the check also protects the loops below, which use
    // it as their boundary.
    const int secondPhase = int(r.log.indexOf(QStringLiteral("phase 2 Phase 2 of 2")));
    ASSERT_GT(secondPhase, 0);
    // Every signal that is not progress, totals or status comes once, in order.
    QStringList others;
    for (const QString& s : r.log)
        if (!s.startsWith(QStringLiteral("value")) && !s.startsWith(QStringLiteral("totals")) &&
            !s.startsWith(QStringLiteral("status")))
            others << s;
    EXPECT_EQ(others, (QStringList{QStringLiteral("initial"), QStringLiteral("stop 1"),
                                   QStringLiteral("phase 1 Phase 1 of 2"), QStringLiteral("reset"),
                                   QStringLiteral("max 100000"), QStringLiteral("phase 2 Phase 2 of 2"),
                                   QStringLiteral("reset"), QStringLiteral("max 3"), QStringLiteral("end totals"),
                                   QStringLiteral("end tree"), QStringLiteral("end completed")}));
    // The flood is thinned; the newest value of each kind arrives before
    // the next phase begins, and the last value arrives last.
    EXPECT_LT(r.Count(QStringLiteral("value")), 5000);
    EXPECT_LT(r.Count(QStringLiteral("status")), 5000);
    QString lastValue, lastStatus;
    bool totalsBefore = false;
    // Each match overwrites the one before, which leaves the newest entry ahead of the second
    // phase. A value delivered too late would fall behind the boundary and not be found here.
    for (int i = 0; i < secondPhase; ++i) {
        if (r.log[i].startsWith(QStringLiteral("value"))) lastValue = r.log[i];
        if (r.log[i].startsWith(QStringLiteral("status"))) lastStatus = r.log[i];
        if (r.log[i] == QStringLiteral("totals")) totalsBefore = true;
    }
    EXPECT_EQ(lastValue, QStringLiteral("value 100000"));
    EXPECT_EQ(lastStatus, QStringLiteral("status 100000 Entries Found"));
    EXPECT_TRUE(totalsBefore);
    QString finalValue;
    // Starts at the second phase, so the flood's values cannot stand in for the "value 3" that
    // must come last.
    for (int i = secondPhase; i < r.log.size(); ++i)
        if (r.log[i].startsWith(QStringLiteral("value"))) finalValue = r.log[i];
    EXPECT_EQ(finalValue, QStringLiteral("value 3"));
}

TEST_F(ScanWorkerTest, AHeldValueIsPassedOnWhileTheScannerIsSilent)
{
    scanner.quickSteps = {[](ScriptedScanner& s) {
        s.Maximum(10);
        for (std::uint32_t v = 1; v <= 10; ++v) s.Progress(v);
        // After ten quick values the scanner falls silent inside its scan, so no later signal can
        // push a held value out.
        s.Gate();
    }};
    QFileSysThread fat;
    Receiver r(fat);
    ASSERT_TRUE(fat.StartScan(0, 0));
    ASSERT_TRUE(scanner.WaitForGate(1));
    // Checked before the release, because the end of the run could deliver the value as well. A
    // failure here does not leave the test, so the scanner is still released and the worker can
    // finish.
    EXPECT_TRUE(Spin([&] { return r.log.contains(QStringLiteral("value 10")); }, 2000));
    scanner.Release();
    ASSERT_TRUE(Spin([&] { return r.Ended(); }));
}
