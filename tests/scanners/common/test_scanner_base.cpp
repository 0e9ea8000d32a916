// The shared scanner frame: phase and progress reporting, found entries,
// the uncancellable-step bracket and the switch to a deep scan.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QObject>
#include <string>
#include <vector>

#include "devices/GlobalApp.h"
#include "scanners/common/ScannerBase.h"
#include "store/FoundItemStore.h"

namespace {

// Runs a ScannerBase subclass whose virtual hooks, together with the window's notices and the
// scanner's signals, append text to one log, so that a test can check the exact order of events
// with a single vector comparison. The hooks and the window reach the log through this pointer,
// the signal handlers through the fixture. SetUp points it at the fixture's log and TearDown
// clears it, so hooks and notices may run only between the two. Counters, run flags and the item
// store live in the process-wide App(), which outlives a test, so SetUp puts them back to a known
// state.
std::vector<std::string>* journal = nullptr;

class RecordingWindow : public QObject, public ScanSwitchNotice {
public:
    // Any reason other than NothingFound gets the second text, so a further enumerator would need
    // its own text to be told apart in the journal.
    void RequestSwitchToDeepScanMode(DeepScanReason why) override
    {
        journal->push_back(why == DeepScanReason::NothingFound ? "notice shown" : "notice shown: folders go on");
    }
    void RequestSwitchToDeepScanModeClose() override { journal->push_back("notice closed"); }
};

class TestScanner : public ScannerBase {
public:
    TestScanner() : ScannerBase(KindNtfs) {}
    void FreeScanLists() override { journal->push_back("free"); }
    void ResetScanState() override { journal->push_back("reset"); }
    void SetupFromSelectedDrive(std::uint8_t mode) override
    {
        // The switch runs the setup a second time and the tests expect the same "setup 1" again,
        // so the mode kept here has to survive the free and reset steps before it.
        readMode_ = mode;
        journal->push_back("setup " + std::to_string(mode));
    }
    void DeepScan() override
    {
        // The flag is read during the call, so the entry proves that carving was already on when
        // the deep scan began; a check after the switch could not show that.
        journal->push_back(std::string("deep, carving ") + (App().RawRecoveryEnabled ? "on" : "off"));
    }
    bool ReadItemStream(const FoundItemRecord&, ItemStream&, QString*) override { return false; }

    using ScannerBase::BeginPhase;
    using ScannerBase::EnsureRootReported;
    using ScannerBase::ReportFoundEntry;
    using ScannerBase::StopRequested;
    using ScannerBase::SwitchToDeepScan;
    using ScannerBase::UncancellableStep;
};

class ScannerBaseTest : public testing::Test {
protected:
    void SetUp() override
    {
        journal = &log;
        GlobalApp& g = App();
        g.EntriesFoundCount = g.ScannedEntryCount = g.FoundFileCount = 0;
        g.FoundBytesTotal = 0;
        g.ProgressValue = 0;
        g.RawRecoveryEnabled = 0;
        g.SetWorkerEnded();
        g.ResultsWindow = g.ResultsWindowInstance = nullptr;
        g.Store().ResetScanSession();
        // No context object is given, so Qt calls these handlers directly in the emitting thread
        // and the entries land in the order of emission.
        QObject::connect(&scanner, &ScannerBase::SetMaxProgressValue,
                         [this](quint32 v) { log.push_back("max " + std::to_string(v)); });
        QObject::connect(&scanner, &ScannerBase::SetProgressValue,
                         [this](quint32 v) { log.push_back("progress " + std::to_string(v)); });
        QObject::connect(&scanner, &ScannerBase::SetStatusMsg, [this](bool) { log.push_back("totals"); });
        QObject::connect(&scanner, &ScannerBase::ProcessInfo,
                         [this](const QString& t) { log.push_back("status " + t.toStdString()); });
        QObject::connect(&scanner, &ScannerBase::StopProcess,
                         [this](int v) { log.push_back("stop button " + std::to_string(v)); });
        QObject::connect(&scanner, &ScannerBase::PhaseMsgStart,
                         [this](uint v) { log.push_back("notice " + std::to_string(v)); });
        QObject::connect(&scanner, &ScannerBase::PhaseMsgEnd, [this] { log.push_back("notice end"); });
        // Caption and number are taken from App() inside the handler, so the entry shows the new
        // values only if BeginPhase stored them before it emitted the signal.
        QObject::connect(&scanner, &ScannerBase::ResetProgress, [this] {
            log.push_back("phase " + App().PhaseText.toStdString() + " " + std::to_string(App().CurrentPhase.load()));
        });
    }
    void TearDown() override
    {
        // A RecordingWindow is a local of the test body and already destroyed here; a pointer left
        // in App() would dangle into the next test.
        App().ResultsWindow = App().ResultsWindowInstance = nullptr;
        App().SetWorkerEnded();
        App().SetScanRunning(false, false);
        App().RawRecoveryEnabled = 0;
        journal = nullptr;
    }

    // Declared before the scanner and so destroyed after it: the handlers connected in SetUp
    // cannot outlive the vector they append to.
    std::vector<std::string> log;
    TestScanner scanner;
};

}  // namespace

TEST_F(ScannerBaseTest, AFoundEntryBringsTheRootFirst)
{
    FoundItemRecord file;
    file.Id = 70;
    file.ParentId = 5;
    file.Size = 1234;
    file.Attributes = kAttrFile;
    scanner.ReportFoundEntry(file, u"a.txt", 500);
    FoundItemRecord folder;
    folder.Id = 71;
    folder.ParentId = 5;
    folder.Attributes = kAttrFolder;
    scanner.ReportFoundEntry(folder, u"dir", 500);

    // The maximum is sent once, with the root. The root sends its progress before the totals, the
    // later entries the other way round, and the caption counts the root too, hence 2 after the
    // first file.
    const std::vector<std::string> expected = {
        "max 500", "progress 1", "totals",                             // the root
        "totals", "progress 2", "status 2 Entries Found",             // the file
        "totals", "progress 3", "status 3 Entries Found"};            // the folder
    EXPECT_EQ(log, expected);
    GlobalApp& g = App();
    EXPECT_EQ(g.EntriesFoundCount, 3u);
    EXPECT_EQ(g.FoundFileCount, 1u);
    EXPECT_EQ(g.ScannedEntryCount, 2u);  // the root counts as a folder
    EXPECT_EQ(g.FoundBytesTotal, 1234u);
    FoundItemStore& store = g.Store();
    ASSERT_EQ(store.FoundItemListSize(), 3u);
    EXPECT_EQ(store.FoundItemListElement(0).Id, kNtfsRootId);
    EXPECT_EQ(store.FoundItemListEntry(1)->NameText(), QStringLiteral("a.txt"));
    EXPECT_EQ(file.CheckTree, kChecked);
    EXPECT_FALSE(scanner.EnsureRootReported(500));  // the root exists
}

TEST_F(ScannerBaseTest, PhaseCaptionIsWrittenBeforeTheSignal)
{
    scanner.BeginPhase(QStringLiteral("Phase 2 of 4"), 3);
    // Caption and phase number are separate values: the text says 2 of 4 while the stored number
    // is 3, and the handler joins both.
    EXPECT_EQ(log, std::vector<std::string>{"phase Phase 2 of 4 3"});
    EXPECT_EQ(ScannerBase::EntriesFoundText(1234), QStringLiteral("1234 Entries Found"));
}

TEST_F(ScannerBaseTest, UncancellableStepDisablesStopAndStillSeesTheRequest)
{
    App().SetStopRequested();  // pressed just before the step
    int iterations = 0;
    {
        TestScanner::UncancellableStep step(scanner, 2);
        // The loop would reach 100 if the step hid the request; it has to end at its first check,
        // leaving 0 iterations.
        for (int i = 0; i < 100 && !scanner.StopRequested(); ++i) ++iterations;
        log.push_back("inside");
    }
    EXPECT_EQ(iterations, 0);
    const std::vector<std::string> expected = {"stop button 0", "notice 2", "inside", "stop button 1", "notice end"};
    EXPECT_EQ(log, expected);
}

TEST_F(ScannerBaseTest, NestedUncancellableStepsKeepStopDisabledUntilTheOutermostEnds)
{
    {
        TestScanner::UncancellableStep outer(scanner, 1);
        {
            // The inner step must add no entry at its start or its end; otherwise a second "notice
            // 1", or an early "stop button 1", would appear around "inner".
            TestScanner::UncancellableStep inner(scanner, 1);
            log.push_back("inner");
        }
        log.push_back("after inner");
    }
    const std::vector<std::string> expected = {"stop button 0", "notice 1", "inner", "after inner", "stop button 1",
                                               "notice end"};
    EXPECT_EQ(log, expected);
}

TEST_F(ScannerBaseTest, SwitchToDeepScanFollowsTheProtocol)
{
    RecordingWindow window;
    App().ResultsWindowInstance = &window;
    App().SetScanRunning(true, false);
    scanner.SetupFromSelectedDrive(1);
    // Drops the entry of the direct setup call, so that the expected list begins with the notice.
    log.clear();
    scanner.SetSwitchPauseIterations(3);
    scanner.SwitchToDeepScan();
    const std::vector<std::string> expected = {"notice shown", "notice closed", "free", "reset", "setup 1",
                                               "deep, carving on"};
    EXPECT_EQ(log, expected);
    EXPECT_EQ(App().ResultsWindow, &window);
    EXPECT_FALSE(App().QuickScanRunning());
    EXPECT_TRUE(App().DeepScanRunning());
    // SetUp cleared this flag, so the switch itself must have set it.
    EXPECT_EQ(App().RawRecoveryEnabled, 1);

    // The pause is bounded in time however many rounds it is given, and a
    // stop request ends it at once.
    App().ResultsWindowInstance = nullptr;
    // With the largest 32-bit count the rounds cannot run out in time, so only the time limit or a
    // stop request can end the pause.
    scanner.SetSwitchPauseIterations(0xFFFFFFFFu);
    QElapsedTimer clock;
    clock.start();
    scanner.SwitchToDeepScan();
    EXPECT_GE(clock.elapsed(), ScannerBase::SwitchPauseMaxMs - 50);
    EXPECT_LT(clock.elapsed(), ScannerBase::SwitchPauseMaxMs + 3000);
    App().SetWorkerStarted();
    App().RequestStop();
    clock.restart();
    scanner.SwitchToDeepScan();
    // The round count is still the largest one, so a return this early can come only from the stop
    // request.
    EXPECT_LT(clock.elapsed(), 500);
    App().SetWorkerEnded();
    scanner.SetSwitchPauseIterations(3);

    // Without a results window (bkprobe) the switch still runs.
    App().ResultsWindowInstance = nullptr;
    log.clear();
    scanner.SwitchToDeepScan();
    const std::vector<std::string> quiet = {"free", "reset", "setup 1", "deep, carving on"};
    EXPECT_EQ(log, quiet);
}

// A quick scan that read the volume's folders and goes on as a deep scan
// because some of them go on elsewhere tells the window so, and keeps why
// for whoever ran it; its words are its own, not "No data found".
TEST_F(ScannerBaseTest, ASwitchForFoldersThatGoOnElsewhereSaysSo)
{
    RecordingWindow window;
    App().ResultsWindowInstance = &window;
    App().SetScanRunning(true, false);
    scanner.SetupFromSelectedDrive(1);
    scanner.SetSwitchPauseIterations(3);
    EXPECT_FALSE(scanner.LastSwitch().has_value());
    log.clear();
    scanner.SwitchToDeepScan(DeepScanReason::FoldersGoOnElsewhere);
    const std::vector<std::string> expected = {"notice shown: folders go on", "notice closed", "free", "reset",
                                               "setup 1", "deep, carving on"};
    EXPECT_EQ(log, expected);
    // An ASSERT, since the next line dereferences the optional and must not run when it is empty.
    ASSERT_TRUE(scanner.LastSwitch().has_value());
    EXPECT_EQ(*scanner.LastSwitch(), DeepScanReason::FoldersGoOnElsewhere);
    const QStringList words = ScannerBase::DeepScanSwitchWords(DeepScanReason::FoldersGoOnElsewhere);
    ASSERT_EQ(words.size(), 2);
    EXPECT_FALSE(words.join(u' ').contains(QStringLiteral("No data found")));
    // value(0) gives an empty string for an empty list, so a missing text fails the comparison
    // instead of indexing out of range.
    EXPECT_EQ(ScannerBase::DeepScanSwitchWords(DeepScanReason::NothingFound).value(0),
              QStringLiteral("No data found in quick scan!"));
    App().ResultsWindowInstance = nullptr;
}
