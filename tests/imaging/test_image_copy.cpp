// The imaging run on a stand-in source and image file: steps and progress
// values, pieces, unreadable sectors, stops, failed writes and the footer.
#include <gtest/gtest.h>

#include <QMutexLocker>
#include <mutex>
#include <numeric>
#include <string>

#include "devices/GlobalApp.h"
#include "imaging/QCreateImageThread.h"
#include "tests/imaging/ImagingTestSupport.h"

using namespace imagingtest;

namespace {

// Both ends belong to the result: Range(1000, 1015) sizes the vector to 16 and iota fills it
// upwards. The size is computed unsigned, so first must not lie above last.
std::vector<std::uint64_t> Range(std::uint64_t first, std::uint64_t last)
{
    std::vector<std::uint64_t> v(last - first + 1);
    std::iota(v.begin(), v.end(), first);
    return v;
}

}  // namespace

// Compares the full sequence of progress values, in order, for a short, an empty and a long range,
// together with the file size each one leaves. The step is the range divided by 695, rounded up:
// 1000 / 695 gives 2, and 6950001 / 695 gives 10001.
TEST(ImageCopy, ProgressValuesAndStepsFollowTheRange)
{
    struct Case {
        std::uint64_t count;
        std::uint64_t step;
        std::vector<std::uint64_t> progress;
    };
    std::vector<std::uint64_t> long695 = Range(0, 695);
    // The closing value 694 comes after the last step's 695, so a completed run ends on a lower
    // number than the one before it. The vector is therefore 0 to 695 followed by 694, 697 values
    // in all.
    long695.push_back(694);
    const Case cases[] = {
        {1000, 2, {0, 695, 694}},           // shorter than one piece: one read
        {0, 0, {0, 694}},                   // nothing to copy: record and footer only
        {6950001, 10001, long695},          // 695 steps of pieces
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        FakeRun run;
        // Nothing below looks at file->data, and the longest case would hold over 3.5 GB of
        // sectors.
        run.keepBytes = 0;
        const auto node = DiskNode(c.count);
        const ImagingOutcome out = run.Go(0, c.count, *node);
        EXPECT_EQ(out.Result, ImagingOutcome::Status::Completed) << out.Error.toStdString();
        EXPECT_EQ(run.recorder.stepSectors, c.step);
        EXPECT_EQ(run.recorder.progress, c.progress);
        EXPECT_EQ(out.SectorsWritten, c.count);
        EXPECT_EQ(run.Footer().Count, c.count);
        // Behind the sectors come the 385-byte disk record and the 512-byte footer. For 1000
        // sectors that is 512000 + 897 = 512897 bytes, and for none it is 897.
        EXPECT_EQ(run.file->finalBytes, c.count * 512 + 385 + 512);
        // The room asked for must already include the record and footer; reserving the sectors
        // alone would fall 897 bytes short.
        EXPECT_EQ(run.file->reserved, run.file->finalBytes);
    }
}

// A piece is at most 4 MiB / 512 = 8192 sectors, so a longer step takes more than one read. The
// fake source logs each read as first sector and sector count, which lets the split be checked
// exactly.
TEST(ImageCopy, StepsAreReadInPiecesOfAtMostFourMebibytes)
{
    FakeRun run;
    run.keepBytes = 0;
    const auto node = DiskNode(6950001);
    run.Go(0, 6950001, *node);
    const auto& reads = run.source.reads;
    // An ASSERT, because the indexes up to 1389 below are valid just when all 695 * 2 reads were
    // logged.
    ASSERT_EQ(reads.size(), 695u * 2);
    // Every step of 10,001 sectors: 8,192 then 1,809.
    EXPECT_EQ(reads[0], (std::pair<std::uint64_t, std::uint32_t>{0, 8192}));
    EXPECT_EQ(reads[1], (std::pair<std::uint64_t, std::uint32_t>{8192, 1809}));
    EXPECT_EQ(reads[2], (std::pair<std::uint64_t, std::uint32_t>{10001, 8192}));
    // The last step covers the 9,307 sectors left and nothing beyond.
    EXPECT_EQ(reads[1388], (std::pair<std::uint64_t, std::uint32_t>{694 * 10001, 8192}));
    // The last step starts at sector 6940694 and has 9307 sectors left, so 9307 - 8192 = 1115
    // remain for its second read.
    EXPECT_EQ(reads[1389], (std::pair<std::uint64_t, std::uint32_t>{694 * 10001 + 8192, 1115}));
    EXPECT_EQ(6950001 - 694 * 10001, 9307u);
    // The progress text names the first sector of each step's last read.
    EXPECT_EQ(run.recorder.sectorTexts.front(), (std::pair<std::uint64_t, std::uint64_t>{8192, 6950001}));
}

// A failed piece is read again sector by sector, so just the sectors that really fail are lost.
// The bad run 1000-1015 is placed across the border between two steps to check that it is still
// reported as one range.
TEST(ImageCopy, UnreadableSectorsStayZeroAndAreCounted)
{
    FakeRun run;
    for (std::uint64_t s = 1000; s <= 1015; ++s) run.source.bad.insert(s);
    const auto node = DiskNode(20000);
    const ImagingOutcome out = run.Go(0, 20000, *node);
    EXPECT_EQ(out.Result, ImagingOutcome::Status::Completed);
    EXPECT_EQ(out.UnreadableCount, 16u);
    // Step 35 ends with sector 1014 and step 36 begins with 1015, yet the neighbours are joined
    // into one range with both ends included. UnreadableCount counts sectors, hence 16 there and 1
    // here.
    ASSERT_EQ(out.Unreadable.size(), 1u);
    EXPECT_EQ(out.Unreadable[0].first, 1000u);
    EXPECT_EQ(out.Unreadable[0].last, 1015u);
    EXPECT_EQ(run.recorder.badSectors, Range(1000, 1015));
    // Steps of 29 sectors: 35 and 36 hold the bad sectors and needed the
    // sector-by-sector reads; they send no step value, their neighbours do.
    const auto sent = [&](std::uint64_t v) {
        // Step value n follows sectors (n - 1) * 29 to n * 29 - 1, so 35 stands for 986-1014 and
        // 36 for 1015-1043. A value has to appear exactly once to count as sent.
        return std::count(run.recorder.progress.begin(), run.recorder.progress.end(), v) == 1;
    };
    EXPECT_TRUE(sent(34) && sent(37));
    EXPECT_FALSE(sent(35) || sent(36));

    std::uint8_t expect[512];
    // The samples are the first and last sector of the image and both sides of each edge of the
    // bad run, where an offset wrong by one sector would show.
    for (std::uint64_t s : {std::uint64_t(0), std::uint64_t(999), std::uint64_t(1000), std::uint64_t(1015),
                            std::uint64_t(1016), std::uint64_t(19999)}) {
        SCOPED_TRACE(s);
        if (s >= 1000 && s <= 1015)
            std::memset(expect, 0, sizeof expect);
        else
            FillSector(s, expect);
        // Keeps the memcmp inside the stored bytes; sector 19999 needs 20000 * 512 = 10240000 of
        // them.
        ASSERT_GE(run.file->data.size(), (s + 1) * 512);
        EXPECT_EQ(std::memcmp(run.file->data.data() + s * 512, expect, 512), 0);
    }
}

// A stopped run still closes its file with record and footer, and the footer's count has to match
// the sectors that were tried. An unreadable sector counts as tried, since its zeros take up its
// place in the image.
TEST(ImageCopy, AStopKeepsExactlyTheTriedSectors)
{
    struct Case {
        const char* name;
        std::set<std::uint64_t> bad;
        int stopAfterReads;             // the stop is seen after this many reads
        std::uint64_t expectedWritten;
    };
    // 40,000 sectors: steps of 58 sectors, one piece each, until fewer than
    // 8,192 remain.
    const Case cases[] = {
        {"between pieces", {}, 3, 3 * 58},
        // The first piece fails at once; its sectors are then read one by
        // one, and the stop comes after the 1st piece read + 10 single reads.
        {"inside the sector-by-sector reads", {5}, 11, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRun run;
        run.source.bad = c.bad;
        bool stopped = false;
        // Failed reads are logged too, so 11 reads are the failed first piece plus single reads of
        // sectors 0 to 9, with bad sector 5 among them: 10 sectors written. The >= keeps the stop
        // set once it has been reached.
        run.source.afterRead = [&] { stopped = int(run.source.reads.size()) >= c.stopAfterReads; };
        run.stop = [&] { return stopped; };
        const auto node = DiskNode(40000);
        const ImagingOutcome out = run.Go(0, 40000, *node);
        EXPECT_EQ(out.Result, ImagingOutcome::Status::Stopped);
        EXPECT_EQ(out.SectorsWritten, c.expectedWritten);
        EXPECT_EQ(run.Footer().Count, c.expectedWritten);
        // After 3 * 58 = 174 sectors the file has 174 * 512 + 897 = 89985 bytes, not the size for
        // 40,000 sectors.
        EXPECT_EQ(run.file->finalBytes, c.expectedWritten * 512 + 385 + 512);
        // No end value after a stop.
        EXPECT_TRUE(run.recorder.progress.empty() || run.recorder.progress.back() != 694);
    }
}

// Three failures at different moments: before the first read, in the middle of the copy, and on a
// node type that cannot be imaged. They differ in what is left in the file, so each block checks
// the writes as well as the result.
TEST(ImageCopy, FailuresAreReportedWithTheirReasonNeverAsSuccess)
{
    const auto node = DiskNode(40000);
    {
        SCOPED_TRACE("no room for the image");
        FakeRun run;
        run.file->failReserve = true;
        const ImagingOutcome out = run.Go(0, 40000, *node);
        EXPECT_EQ(out.Result, ImagingOutcome::Status::Failed);
        EXPECT_TRUE(out.Error.contains(QStringLiteral("No space left"))) << out.Error.toStdString();
        // Space is reserved before the first read, so a full destination costs no reading and
        // leaves no partial data; the file is given up instead of closed with a footer.
        EXPECT_TRUE(run.file->writes.empty());
        EXPECT_TRUE(run.file->abandoned);
        EXPECT_TRUE(run.source.reads.empty());
    }
    {
        SCOPED_TRACE("a write in the middle fails");
        FakeRun run;
        // Writes are numbered from 0, so numbers 0 to 3 succeed and store 4 * 58 = 232 sectors.
        run.file->failWriteNumber = 4;  // the fifth piece
        const ImagingOutcome out = run.Go(0, 40000, *node);
        EXPECT_EQ(out.Result, ImagingOutcome::Status::Failed);
        EXPECT_TRUE(out.Error.contains(QStringLiteral("No space left")));
        EXPECT_EQ(out.SectorsWritten, 4u * 58);
        // The copy ends there; the record and footer still follow the
        // sectors written.
        EXPECT_EQ(run.file->writes.size(), 6u);
        // The six writes are four good pieces, the refused fifth and one block holding both record
        // and footer. That block begins where the good data ends, at 232 * 512 = 118784, over the
        // place of the refused piece.
        EXPECT_EQ(run.file->writes.back().first, 4u * 58 * 512);
        EXPECT_EQ(run.Footer().Count, 4u * 58);
        // ImageComplete says that the file has its record and footer for the sectors it holds; it
        // can be true while Result is Failed.
        EXPECT_TRUE(out.ImageComplete);
        EXPECT_EQ(App().ImagingDiskFull.load(), 1);
    }
    {
        SCOPED_TRACE("a source that is no disk or volume");
        FakeRun run;
        auto optical = DiskNode(100);
        optical->NodeType = NodeOptical;
        const ImagingOutcome out = run.Go(0, 100, *optical);
        EXPECT_EQ(out.Result, ImagingOutcome::Status::Failed);
        EXPECT_TRUE(run.file->writes.empty());
    }
}

// The range is half open: 2048 to 12048 gives 10000 sectors, the last one being 12047. Offsets in
// the image count from the start of the range, so source sector 2048 lies at byte 0 and 12047 at
// 9999 * 512.
TEST(ImageCopy, ARangeStartsWithItsFirstSector)
{
    FakeRun run;
    const auto node = DiskNode(100000);
    const ImagingOutcome out = run.Go(2048, 12048, *node);
    EXPECT_EQ(out.Result, ImagingOutcome::Status::Completed);
    std::uint8_t expect[512];
    FillSector(2048, expect);
    EXPECT_EQ(std::memcmp(run.file->data.data(), expect, 512), 0);
    FillSector(12047, expect);
    EXPECT_EQ(std::memcmp(run.file->data.data() + 9999 * 512, expect, 512), 0);
    EXPECT_EQ(run.Footer().Count, 10000u);
    // First sector plus count of the last read must land exactly on the excluded end, so no sector
    // behind the range is touched.
    EXPECT_EQ(run.source.reads.back().first + run.source.reads.back().second, 12048u);
}

// Runs the real thread class with a fake source and output, and records its signals as strings in
// order of arrival. Each case needs the drive list, the current drive and the App flags set before
// StartImaging, and checks afterwards that the flags were put back.
TEST(ImageCopy, TheWriterThreadEndsEveryRunWithOneEndSignal)
{
    struct Case {
        const char* name;
        bool failReserve;
        bool stopBefore;
        std::vector<std::string> ends;  // the signals after the last progress report
    };
    const Case cases[] = {
        {"completed", false, false, {"success"}},
        {"destination full", true, false, {"failed: Not enough space for the image: No space left on device"}},
        {"stopped before it began", false, true, {"abort"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto node = DiskNode(20000);
        node->NodeRecord->DiskDriveId = 0x80;
        // The unique_ptr gives up the node here, because the drive list and CurrentDrive both work
        // with the raw pointer.
        DriveNode* raw = node.release();
        InstallDriveList(raw, 258);
        {
            // The inner block drops the lock before the thread is started.
            QMutexLocker lock(&DriveListLock());
            App().CurrentDrive = raw;
        }
        FakeSource source;
        source.bad = {7};
        // Shared with the FakeOutput made in the hook, so the settings and results do not depend
        // on how long the writer keeps its output object.
        auto file = std::make_shared<FakeOutput::State>();
        file->failReserve = c.failReserve;
        ImagingHooks hooks;
        hooks.Read = [&](std::uint64_t s, void* b, std::uint32_t n) { return source.Read(s, b, n); };
        hooks.OpenOutput = [&](const QString&, bool, QString*) -> std::unique_ptr<ImageOutput> {
            return std::make_unique<FakeOutput>(file, 0);
        };
        hooks.WriteMap = false;

        QCreateImageThread writer;
        writer.SetHooks(hooks);
        // A functor connected without a context object is called directly in the emitting thread,
        // so note() runs outside the test's thread and needs the lock. Once wait() has returned,
        // seen can be read without it.
        std::mutex m;
        std::vector<std::string> seen;
        auto note = [&](std::string s) {
            std::lock_guard<std::mutex> lock(m);
            seen.push_back(std::move(s));
        };
        QObject::connect(&writer, &QCreateImageThread::CreateImageProgressReset, [&] { note("reset"); });
        QObject::connect(&writer, &QCreateImageThread::MaximumCreateImageProgress, [&] { note("maximum"); });
        QObject::connect(&writer, &QCreateImageThread::CreateImageDisplayLable,
                         [&](QString name, quint64 start, quint64 end, quint64) {
                             note("label " + name.toStdString() + " " + std::to_string(start) + " " + std::to_string(end));
                         });
        QObject::connect(&writer, &QCreateImageThread::BadSectorValue, [&](quint64 n) { note("bad " + std::to_string(n)); });
        QObject::connect(&writer, &QCreateImageThread::OnCreateImageSuccess, [&] { note("success"); });
        QObject::connect(&writer, &QCreateImageThread::OnCreateImageAbort, [&] { note("abort"); });
        QObject::connect(&writer, &QCreateImageThread::OnCreateImageFailed,
                         [&](QString reason) { note("failed: " + reason.toStdString()); });
        App().SetWorkerEnded();
        // Requested last before the start, so the run finds the stop already pending.
        if (c.stopBefore) App().RequestStop();
        writer.SetSectorRange(QStringLiteral("0"), QStringLiteral("20000"));
        // The path is never opened on disk: the OpenOutput hook ignores it and hands back the fake
        // file.
        writer.StartImaging(QStringLiteral("/nonexistent/thread.img"));
        ASSERT_TRUE(writer.wait(30000));

        EXPECT_FALSE(App().WorkerBusy());
        // Must hold after the stopped case too; a request left standing would stop the next run as
        // well.
        EXPECT_FALSE(App().AbortFlag());
        std::vector<std::string> ends;
        for (const std::string& s : seen)
            if (s == "success" || s == "abort" || s.rfind("failed", 0) == 0) ends.push_back(s);
        EXPECT_EQ(ends, c.ends);
        EXPECT_EQ(seen.back(), c.ends.back());
        if (!c.stopBefore) {
            ASSERT_GE(seen.size(), 3u);
            EXPECT_EQ(seen[0], "reset");
            EXPECT_EQ(seen[1], "maximum");
            EXPECT_EQ(seen[2], "label TESTDISK (SN1) 0 20000");
        }
        const bool copied = !c.failReserve && !c.stopBefore;
        // The signal carries a number of bad sectors, not a sector's address: sector 7 is bad and
        // the value is 1.
        EXPECT_EQ(std::count(seen.begin(), seen.end(), "bad 1"), copied ? 1 : 0);
        // Sector 7 fails twice, in its piece and again alone, but counts as one error. The later
        // cases expect 0, so the count must not carry over from the completed run.
        EXPECT_EQ(App().ReadErrorCount.load(), copied ? 1u : 0u);
        EXPECT_EQ(writer.LastOutcome().SectorsWritten, copied ? 20000u : 0u);
        // Takes this case's node out of the global list before the next case installs its own.
        InstallDriveList(nullptr, 257);
    }
}
