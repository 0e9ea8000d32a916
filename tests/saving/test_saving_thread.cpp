// The saving thread over a hand-built result whose bytes come from memory:
// the name-clash answers, the stop answers, a second start, the selection
// rules with their check codes, the single archive's names, and a
// destination that fills up or cannot be written.
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <memory>
#include <random>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include "saving/thread/CameraMovie.h"
#include "saving/writers/FileSink.h"
#include "tests/saving/SavingTestSupport.h"

using namespace savingtest;
using Choice = SavingAnswerer::ClashChoice;

namespace {

// One round of NameClashAnswers. `existing` is written below #Root before the run and `answers`
// are handed out in order. `after` has to name each file that lies there at the end, because the
// test also compares the folder's file count with its size.
struct ClashCase {
    const char* what;
    std::vector<std::pair<const char*, const char*>> existing;  // name below #Root, content
    std::vector<SavingAnswerer::ClashAnswer> answers;
    std::vector<std::pair<const char*, const char*>> after;      // name, content expected afterwards
    // Counts the questions asked, not the names that clash: "overwrite all replaces" has two
    // clashing files and expects 1, while a rename to the taken name x.txt is asked again and
    // expects 2.
    std::size_t questions;
    std::uint8_t codeOfA;  // a.txt's check code afterwards
};

}  // namespace

// Each case saves the same two files, a.txt ("new") and b.txt ("bee"), into a fresh destination
// that already holds the case's files. The result is judged from four sides: the number of
// questions, the files' contents, the number of files, and the check code of a.txt.
TEST_F(SavingTest, NameClashAnswers)
{
    // The first two cases together fix which copy number is taken: with Copy1_ and Copy2_ present
    // the new file becomes Copy3_a.txt, but with only Copy2_ present it becomes Copy1_a.txt. So it
    // is the lowest free number, not one past the highest.
    const ClashCase cases[] = {
        {"rename all skips over the copies there", {{"a.txt", "old"}, {"Copy1_a.txt", "c1"}, {"Copy2_a.txt", "c2"}},
         {{Choice::RenameAll, {}}},
         {{"a.txt", "old"}, {"Copy1_a.txt", "c1"}, {"Copy2_a.txt", "c2"}, {"Copy3_a.txt", "new"}, {"b.txt", "bee"}}, 1,
         kUnchecked},
        {"rename all takes the first free number", {{"a.txt", "old"}, {"Copy2_a.txt", "c2"}}, {{Choice::RenameAll, {}}},
         {{"a.txt", "old"}, {"Copy1_a.txt", "new"}, {"Copy2_a.txt", "c2"}, {"b.txt", "bee"}}, 1, kUnchecked},
        {"skip all still writes free names", {{"a.txt", "old"}}, {{Choice::SkipAll, {}}},
         {{"a.txt", "old"}, {"b.txt", "bee"}}, 1, kChecked},
        {"overwrite all replaces", {{"a.txt", "old"}, {"b.txt", "old b"}}, {{Choice::OverwriteAll, {}}},
         {{"a.txt", "new"}, {"b.txt", "bee"}}, 1, kUnchecked},
        {"a dismissed question skips", {{"a.txt", "old"}}, {{Choice::Dismissed, {}}}, {{"a.txt", "old"}, {"b.txt", "bee"}},
         1, kChecked},
        {"a rename to a name that exists asks again", {{"a.txt", "old"}, {"x.txt", "x"}},
         {{Choice::Rename, QStringLiteral("x.txt")}, {Choice::Rename, QStringLiteral("y.txt")}},
         {{"a.txt", "old"}, {"x.txt", "x"}, {"y.txt", "new"}, {"b.txt", "bee"}}, 2, kUnchecked},
        {"a rename to a path stays one name", {{"a.txt", "old"}}, {{Choice::Rename, QStringLiteral("../up.txt")}},
         {{"a.txt", "old"}, {".._up.txt", "new"}, {"b.txt", "bee"}}, 1, kUnchecked},
    };
    for (const ClashCase& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dest;
        const QString root = dest.path() + QStringLiteral("/#Root/");
        // Nothing else here creates #Root, so WriteFile has to make the folder as well. The run
        // then meets a destination in which #Root already exists.
        for (const auto& [name, content] : c.existing) ASSERT_TRUE(WriteFile(root + QString::fromUtf8(name), content));
        MemoryScanner scanner;
        HandStore store;
        const std::uint32_t a = store.File(scanner, kFatRootId, QStringLiteral("a.txt"), "new");
        // The second file shows how far an answer reaches: in most cases b.txt is a free name and
        // has to be written whatever was decided about a.txt, in "overwrite all replaces" it
        // clashes too and must follow the answer already given.
        store.File(scanner, kFatRootId, QStringLiteral("b.txt"), "bee");
        ScriptedAnswerer answerer;
        answerer.clashAnswers.assign(c.answers.begin(), c.answers.end());
        const SavingSummary summary = RunSave(Request(dest.path(), scanner, answerer, 2));
        EXPECT_EQ(answerer.clashQuestions.size(), c.questions);
        for (const auto& [name, content] : c.after)
            EXPECT_EQ(ReadFile(root + QString::fromUtf8(name)), QByteArray(content)) << name;
        // Hidden files are counted too, so a leftover temporary file or a copy too many fails here
        // although the expected files all have the right contents.
        EXPECT_EQ(QDir(root).entryList(QDir::Files | QDir::Hidden).size(), qsizetype(c.after.size()));
        // A skipped file was not saved and keeps its mark (kChecked), so it can be saved in a
        // later run. A file written under any name, its own or another, loses it.
        EXPECT_EQ(HandStore::TreeCode(a), c.codeOfA);
        EXPECT_EQ(summary.saved + summary.skipped, 2u);
    }
}

// Both kinds of link are laid in the way: a.txt links to a file outside and Docs links to a folder
// outside. The run has to write beside each link under a Copy1_ name, leaving the links in place
// and the outside folder as it was.
TEST_F(SavingTest, ALinkInTheDestinationIsNeitherFollowedNorReplaced)
{
    QTemporaryDir outside;
    const QString target = outside.path() + QStringLiteral("/target.txt");
    ASSERT_TRUE(WriteFile(target, "keep"));
    ASSERT_TRUE(QDir().mkpath(Root()));
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(Root() + QStringLiteral("/a.txt")).constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(outside.path()).constData(), QFile::encodeName(Root() + QStringLiteral("/Docs")).constData()), 0);
    MemoryScanner scanner;
    HandStore store;
    store.File(scanner, kFatRootId, QStringLiteral("a.txt"), "new");
    const std::uint32_t docs = store.Folder(kFatRootId, QStringLiteral("Docs"));
    store.File(scanner, docs, QStringLiteral("inside.txt"), "in");
    ScriptedAnswerer answerer;
    // The answer that goes furthest is used on purpose as the hard case: even "overwrite all" must
    // not write through the link or put a file in its place, so a.txt ends up as Copy1_a.txt.
    answerer.clashAnswers = {{Choice::OverwriteAll, {}}};
    const SavingSummary summary = RunSave(Request(dest.path(), scanner, answerer, 2));
    EXPECT_EQ(summary.saved, 2u);
    EXPECT_EQ(ReadFile(target), QByteArray("keep"));
    EXPECT_TRUE(QFileInfo(Root() + QStringLiteral("/a.txt")).isSymLink());
    EXPECT_EQ(ReadFile(Root() + QStringLiteral("/Copy1_a.txt")), QByteArray("new"));
    // The folder went beside the link, not through it.
    EXPECT_EQ(ReadFile(Root() + QStringLiteral("/Copy1_Docs/inside.txt")), QByteArray("in"));
    // Had the folder link been followed, inside.txt would lie in the outside folder. The listing
    // must hold target.txt and nothing more.
    EXPECT_EQ(QDir(outside.path()).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList{QStringLiteral("target.txt")});
}

// A stop is requested while big.bin is half written, and the scripted answer decides what becomes
// of that file and of next.bin after it. The test looks at the sizes on disk, the check codes and
// the summary, and that the worker is no longer busy once the run has returned.
TEST_F(SavingTest, StopAnswers)
{
    struct Case {
        const char* what;
        std::deque<int> answers;
        std::size_t questions;
        // For "stop now" this is 65,536 of the 196,608 bytes: the part already written stays on
        // disk, yet big.bin keeps kChecked because it is not complete.
        qint64 bigBytes;  // what stays of big.bin
        bool nextWritten;
        std::uint8_t bigCode, nextCode;
    };
    // Three blocks of 64 KiB, so that a stop raised at the second one leaves one block written and
    // more to come.
    const std::string big(3 * 64 * 1024, 'b');
    // The answers are 0 to go on, 1 to finish the current file and then stop, 2 to stop at once,
    // and -1 for a question closed without an answer. The last is no decision, so the question
    // must come again; that case therefore scripts two answers and expects two questions.
    const Case cases[] = {
        {"go on", {0}, 1, qint64(big.size()), true, kUnchecked, kUnchecked},
        {"finish the file, then stop", {1}, 1, qint64(big.size()), false, kUnchecked, kChecked},
        {"stop now", {2}, 1, 64 * 1024, false, kChecked, kChecked},
        {"closed without an answer: asked again", {-1, 0}, 2, qint64(big.size()), true, kUnchecked, kUnchecked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dest;
        MemoryScanner scanner;
        HandStore store;
        const std::uint32_t bigId = store.File(scanner, kFatRootId, QStringLiteral("big.bin"), big);
        const std::uint32_t nextId = store.File(scanner, kFatRootId, QStringLiteral("next.bin"), "next");
        // The user presses Stop while big.bin is being written.
        scanner.onBlock = [&](std::uint32_t id, std::size_t block) {
            // Block numbers start at 0, so this fires when the second block of big.bin comes up
            // and the first has been handed on. That is why "stop now" leaves exactly one block of
            // 64 KiB.
            if (id == bigId && block == 1) App().SetStopRequested();
        };
        ScriptedAnswerer answerer;
        answerer.stopAnswers = c.answers;
        const SavingSummary summary = RunSave(Request(dest.path(), scanner, answerer, 2));
        EXPECT_EQ(answerer.stopQuestions.size(), c.questions);
        EXPECT_EQ(QFileInfo(dest.path() + QStringLiteral("/#Root/big.bin")).size(), c.bigBytes);
        EXPECT_EQ(QFile::exists(dest.path() + QStringLiteral("/#Root/next.bin")), c.nextWritten);
        EXPECT_EQ(HandStore::TreeCode(bigId), c.bigCode);
        EXPECT_EQ(HandStore::TreeCode(nextId), c.nextCode);
        // In these cases next.bin is missing only when the run was stopped, so one field serves
        // for both checks. "Go on" must not be reported as stopped even though Stop was pressed.
        EXPECT_EQ(summary.stopped, !c.nextWritten);
        EXPECT_FALSE(App().WorkerBusy());
    }
}

// The first run is held inside its clash question while a second start is tried on the same thread
// object. The second must be refused with a reason and leave no trace: the abort flag stays down,
// nothing appears in the other destination, and the first run finishes with both files.
TEST_F(SavingTest, ASecondStartLeavesTheRunAlone)
{
    ASSERT_TRUE(WriteFile(Root() + QStringLiteral("/a.txt"), "old"));
    MemoryScanner scanner;
    HandStore store;
    store.File(scanner, kFatRootId, QStringLiteral("a.txt"), "new");
    store.File(scanner, kFatRootId, QStringLiteral("b.txt"), "bee");
    // `asked` tells the test that the run has reached its question, and `answer` keeps it there.
    // With both, the second start falls into the middle of the run each time and does not depend
    // on timing.
    QSemaphore asked, answer;
    ScriptedAnswerer answerer;
    answerer.clashAnswers = {{Choice::RenameAll, {}}};
    answerer.beforeClash = [&] {
        asked.release();
        answer.acquire();
    };
    // The thread is driven directly here, since RunSave returns only with the finished summary and
    // would leave no moment for a second start. The object is declared after the semaphores and
    // the answerer it uses, so it is destroyed before them.
    QSavingFilesThread thread;
    ASSERT_TRUE(thread.StartSaving(Request(dest.path(), scanner, answerer, 2)));
    asked.acquire();  // the run waits in its question
    QTemporaryDir other;
    QString why;
    // From here until the release below, the checks are EXPECT and not ASSERT: an early return
    // would leave the saving thread blocked in answer.acquire() with nobody to release it.
    EXPECT_FALSE(thread.StartSaving(Request(other.path(), scanner, answerer, 2), &why));
    EXPECT_FALSE(why.isEmpty());
    EXPECT_FALSE(App().AbortFlag());
    // Must come before wait(): the run is still parked in its question, and waiting first would
    // block both threads for good.
    answer.release();
    thread.wait();
    const SavingSummary summary = thread.Summary();
    EXPECT_TRUE(summary.Complete());
    EXPECT_EQ(summary.saved, 2u);
    EXPECT_EQ(ReadFile(Root() + QStringLiteral("/Copy1_a.txt")), QByteArray("new"));
    EXPECT_FALSE(QFile::exists(other.path() + QStringLiteral("/#Root")));
}

// Two separate rules decide what is written, and they differ in the marks they leave. A file ruled
// out by the recovery option counts as handled and loses its mark; a file ruled out by the name
// filter stays marked, and its folder then becomes partly checked. The marked totals must follow
// the same distinction.
TEST_F(SavingTest, SelectionRulesAndCheckCodes)
{
    struct Case {
        const char* what;
        // As the cases use it: 1 saves all files, 2 only deleted ones, 0 all but deleted ones.
        std::uint8_t option;
        // The pattern is given once as "*.TXT" and once as "txt", and both have to match keep.txt:
        // neither the case of the letters nor the leading "*." may matter.
        QStringList filter;
        // 0 writes only the files that match the filter, 1 writes only those that do not. With an
        // empty filter list and mode 0, as in the first three cases, the filter holds nothing
        // back.
        std::uint8_t filterMode;
        // Compared as an ordered list, so the names must stand in the order in which the loop
        // further down looks for them: keep, photo, gone.
        QStringList written;  // below #Root
        std::uint8_t codeKeep, codeJpg, codeGone, codeUnmarked, codeDocs;
    };
    const Case cases[] = {
        {"all files", 1, {}, 0, {"Docs/keep.txt", "Docs/photo.jpg", "Docs/gone.txt"}, kUnchecked, kUnchecked, kUnchecked,
         kUnchecked, kUnchecked},
        {"deleted files only: the others are handled unwritten", 2, {}, 0, {"Docs/gone.txt"}, kUnchecked, kUnchecked,
         kUnchecked, kUnchecked, kUnchecked},
        {"all but deleted files", 0, {}, 0, {"Docs/keep.txt", "Docs/photo.jpg"}, kUnchecked, kUnchecked, kUnchecked,
         kUnchecked, kUnchecked},
        {"only .txt: the picture stays marked", 1, {QStringLiteral("*.TXT")}, 0, {"Docs/keep.txt", "Docs/gone.txt"},
         kUnchecked, kChecked, kUnchecked, kUnchecked, kPartlyChecked},
        {"all but .txt", 1, {QStringLiteral("txt")}, 1, {"Docs/photo.jpg"}, kChecked, kUnchecked, kChecked, kUnchecked,
         kPartlyChecked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dest;
        MemoryScanner scanner;
        HandStore store;
        const std::uint32_t docs = store.Folder(kFatRootId, QStringLiteral("Docs"));
        const std::uint32_t keep = store.File(scanner, docs, QStringLiteral("keep.txt"), "keep");
        const std::uint32_t jpg = store.File(scanner, docs, QStringLiteral("photo.jpg"), "jpeg");
        // The `true` makes this the deleted file of the set; it is the one file that recovery
        // options 2 and 0 treat differently from its neighbours.
        const std::uint32_t gone = store.File(scanner, docs, QStringLiteral("gone.txt"), "gone", true);
        const std::uint32_t unmarked = store.File(scanner, docs, QStringLiteral("unmarked.txt"), "no");
        // This file is unmarked by hand, and the folder is set to partly checked to agree with
        // that. The file must not be written in any case and must not be counted in the totals
        // either.
        HandStore::Ref(unmarked)->SetCheckCode(1, kUnchecked);
        HandStore::Ref(docs)->SetCheckCode(1, kPartlyChecked);
        // The totals of the three marked files, each 4 bytes long: "keep", "jpeg" and "gone" give
        // 12 bytes and 3 entries. They have to be set by hand because unmarking a file above goes
        // straight to its check code.
        App().SelectedBytes = 12;
        App().SelectedEntryCount = 3;
        ScriptedAnswerer answerer;
        SavingRequest request = Request(dest.path(), scanner, answerer, 3);
        request.recoveryOption = c.option;
        request.filterList = c.filter;
        request.filterMode = c.filterMode;
        RunSave(request);
        QStringList written;
        const QString root = dest.path() + QStringLiteral("/#Root/");
        for (const QString& f : {QStringLiteral("Docs/keep.txt"), QStringLiteral("Docs/photo.jpg"),
                                 QStringLiteral("Docs/gone.txt"), QStringLiteral("Docs/unmarked.txt")})
            if (QFile::exists(root + f)) written << f;
        EXPECT_EQ(written, c.written);
        EXPECT_EQ(HandStore::TreeCode(keep), c.codeKeep);
        EXPECT_EQ(HandStore::TreeCode(jpg), c.codeJpg);
        EXPECT_EQ(HandStore::TreeCode(gone), c.codeGone);
        EXPECT_EQ(HandStore::TreeCode(unmarked), kUnchecked);
        EXPECT_EQ(HandStore::TreeCode(docs), c.codeDocs);
        // The marked totals drop by what was handled.
        std::uint64_t handledBytes = 0;
        std::uint32_t handledFiles = 0;
        // Works out from the check codes what should have gone from the totals. For "only .txt"
        // keep and gone are handled, that is 8 bytes and 2 files, which leaves 4 bytes and 1 entry
        // for the picture that stays marked.
        for (auto [id, size] : {std::pair{keep, 4}, std::pair{jpg, 4}, std::pair{gone, 4}})
            if (HandStore::TreeCode(id) == kUnchecked) {
                handledBytes += size;
                ++handledFiles;
            }
        EXPECT_EQ(App().SelectedBytes.load(), 12 - handledBytes);
        EXPECT_EQ(App().SelectedEntryCount.load(), 3 - handledFiles);
    }
}

// One archive takes the whole selection, with an older archive already lying under its name.
// Checked are the names and their order, the integrity of the entries and the date of one of them,
// all read back with the unzip tool and not with the project's own code.
TEST_F(SavingTest, SingleArchiveNamesFoldersAndRepeats)
{
    MemoryScanner scanner;
    HandStore store;
    const std::uint32_t a = store.Folder(kFatRootId, QStringLiteral("A"));
    const std::uint32_t b = store.Folder(a, QStringLiteral("B"));
    store.File(scanner, b, QStringLiteral("photo.jpg"), "one");
    // A second file of the same name in the same folder: an archive could hold both under one
    // name, but extracting it would then lose one. The second has to be entered as
    // Copy1_photo.jpg.
    store.File(scanner, b, QStringLiteral("photo.jpg"), "two");
    // The stamp holds a DOS date and time. 0x4F7D is the date: year 39 after 1980, month 11, day
    // 29. The low word 0x6000 is the time, 12 shifted left by 11 bits, so 12:00:00. The last check
    // of this test reads that date back from the archive.
    store.File(scanner, kFatRootId, QStringLiteral("top.txt"), "top", false, 0x4F7D00006000ull);
    store.File(scanner, a, QStringLiteral("Ünïcødé ✓.txt"), "u");
    ASSERT_TRUE(WriteFile(dest.path() + QStringLiteral("/Recovered Data.zip"), "an older archive"));
    ScriptedAnswerer answerer;
    answerer.clashAnswers = {{Choice::RenameAll, {}}};
    SavingRequest request = Request(dest.path(), scanner, answerer, 4);
    request.zip = true;
    request.zipMode = 1;
    const SavingSummary summary = RunSave(request);
    EXPECT_TRUE(summary.Complete()) << summary.Text().toStdString();
    EXPECT_EQ(ReadFile(dest.path() + QStringLiteral("/Recovered Data.zip")), QByteArray("an older archive"));
    const QString archive = dest.path() + QStringLiteral("/Copy1_Recovered Data.zip");
    // unzip prints names in the character set of its locale. A UTF-8 locale is forced so that the
    // non-ASCII name arrives in the form that fromUtf8 below expects, whatever the machine is set
    // to.
    QProcessEnvironment utf8 = QProcessEnvironment::systemEnvironment();
    utf8.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    QProcess list;
    list.setProcessEnvironment(utf8);
    // -Z1 prints just the entry names, one to a line and in archive order, so the output can be
    // compared as a list.
    list.start(QStringLiteral("unzip"), {QStringLiteral("-Z1"), archive});
    ASSERT_TRUE(list.waitForFinished(30000));
    const QStringList names = QString::fromUtf8(list.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    // The order is part of the check: a folder's files come before its subfolders, and a folder's
    // own entry comes before what lies in it. top.txt is therefore first, although folder A was
    // put into the store before it.
    EXPECT_EQ(names, (QStringList{QStringLiteral("top.txt"), QStringLiteral("A/"), QStringLiteral("A/Ünïcødé ✓.txt"),
                                  QStringLiteral("A/B/"), QStringLiteral("A/B/photo.jpg"), QStringLiteral("A/B/Copy1_photo.jpg")}));
    QProcess test;
    // -t extracts each entry in memory and checks its CRC, so damaged data shows as an exit code
    // other than 0.
    test.start(QStringLiteral("unzip"), {QStringLiteral("-tq"), archive});
    ASSERT_TRUE(test.waitForFinished(30000));
    EXPECT_EQ(test.exitCode(), 0) << test.readAllStandardOutput().toStdString();
    // The entry's date is the item's (2019-11-29 12:00:00, a DOS stamp).
    QProcess verbose;
    // -T prints the date as digits only, year to second, which makes the text independent of the
    // locale.
    verbose.start(QStringLiteral("unzip"), {QStringLiteral("-Z"), QStringLiteral("-T"), archive, QStringLiteral("top.txt")});
    ASSERT_TRUE(verbose.waitForFinished(30000));
    EXPECT_TRUE(verbose.readAllStandardOutput().contains("20191129.120000"));
}

// The progress names the folder being written from the destination on:
// "#Root" and the folders below it, or the single archive and the folders
// inside it.
TEST_F(SavingTest, TheProgressNamesTheFolderFromTheDestination)
{
    // `folders` is the set of names that may be reported in this mode. The test does not ask for
    // each of them to turn up, only that no other does.
    const struct {
        bool zip;
        QStringList folders;
    } modes[] = {
        {false, {QStringLiteral("#Root"), QStringLiteral("#Root/Photos")}},
        {true, {QStringLiteral("Recovered Data.zip"), QStringLiteral("Recovered Data.zip/Photos")}},
    };
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.zip);
        QTemporaryDir out;
        MemoryScanner scanner;
        HandStore store;
        const std::uint32_t photos = store.Folder(kFatRootId, QStringLiteral("Photos"));
        store.File(scanner, photos, QStringLiteral("a.jpg"), "jpeg");
        store.File(scanner, kFatRootId, QStringLiteral("top.txt"), "top");
        ScriptedAnswerer answerer;
        SavingRequest request = Request(out.path(), scanner, answerer, 2);
        request.zip = mode.zip;
        request.zipMode = 1;
        QSavingFilesThread thread;
        QMutex mutex;
        QSet<QString> reported;
        // With a direct connection the lambda runs on the thread that emits the signal. A queued
        // one would never be delivered, as this thread sits in wait() and runs no event loop. The
        // set is filled from another thread, hence the mutex.
        QObject::connect(&thread, &QSavingFilesThread::ProgressChanged, &thread,
                         [&](const SavingProgress& p) {
                             QMutexLocker lock(&mutex);
                             reported.insert(p.folder);
                         },
                         Qt::DirectConnection);
        QString why;
        ASSERT_TRUE(thread.StartSaving(request, &why)) << why.toStdString();
        thread.wait();
        EXPECT_TRUE(thread.Summary().Complete()) << thread.Summary().Text().toStdString();
        // Without this check a run that reported no progress at all would pass, because the loop
        // below would have nothing to look at.
        EXPECT_FALSE(reported.isEmpty());
        for (const QString& folder : reported) EXPECT_TRUE(mode.folders.contains(folder)) << folder.toStdString();
    }
}

// A destination that can take no more has to end the whole run, not just the current file. What
// was written before stays and counts as saved, the file that failed leaves nothing behind, and
// each file that was not saved keeps its mark for another try.
TEST_F(SavingTest, AFullOrReadOnlyDestinationEndsTheRunAndKeepsTheMarks)
{
    for (const bool readOnly : {false, true}) {
        SCOPED_TRACE(readOnly ? "read-only" : "full");
        // A small file system of its own (root may mount one).
        QTemporaryDir mountPoint;
        const QByteArray at = QFile::encodeName(mountPoint.path());
        // The file system holds 1 MiB and the run brings four files of 400 KiB. Two need 800 KiB
        // and fit; the third would need 1,200 KiB in all and fails. Mounted read-only, not even
        // the first can be written.
        if (::mount("tmpfs", at.constData(), "tmpfs", readOnly ? MS_RDONLY : 0, "size=1m") != 0)
            GTEST_SKIP() << "no tmpfs can be mounted here";
        // Unmounts on each way out of the round, a failed ASSERT included. It is declared after
        // mountPoint and so destroyed before it: the folder can be removed only once nothing is
        // mounted on it. MNT_DETACH takes the mount away even while something still uses it.
        struct Unmount {
            QByteArray path;
            ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
        } unmount{at};
        MemoryScanner scanner;
        HandStore store;
        std::vector<std::uint32_t> ids;
        for (int i = 0; i < 4; ++i)
            ids.push_back(store.File(scanner, kFatRootId, QStringLiteral("f%1.bin").arg(i), std::string(400 * 1024, char('a' + i))));
        ScriptedAnswerer answerer;
        const SavingSummary summary = RunSave(Request(mountPoint.path(), scanner, answerer, 4));
        EXPECT_FALSE(summary.Complete());
        EXPECT_FALSE(summary.runError.isEmpty());
        // ASSERT, because the next line reads element 0 of this list.
        ASSERT_FALSE(summary.failedItems.isEmpty());
        EXPECT_TRUE(summary.failedItems[0].path.startsWith(QStringLiteral("#Root"))) << summary.failedItems[0].path.toStdString();
        // Written files are whole; the failed one is gone; the rest stay marked.
        std::uint32_t unchecked = 0;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const QString path = mountPoint.path() + QStringLiteral("/#Root/f%1.bin").arg(i);
            // The check code and the disk have to agree for each file: unmarked means the whole
            // 400 KiB are there, still marked means no file of that name exists, not even a cut
            // one.
            if (HandStore::TreeCode(ids[i]) == kUnchecked) {
                ++unchecked;
                EXPECT_EQ(QFileInfo(path).size(), 400 * 1024);
            } else {
                EXPECT_FALSE(QFile::exists(path));
            }
        }
        EXPECT_EQ(unchecked, summary.saved);
        // Each of the four files must be counted exactly once: as saved, as failed, or as not
        // reached because the run ended before it.
        EXPECT_EQ(summary.saved + summary.failed + summary.notReached, 4u);
        EXPECT_EQ(summary.saved, readOnly ? 0u : 2u);
    }
}

namespace {

// A FUSE file system (ntfs-3g on an image file, in the foreground) whose
// daemon the test may kill; unmounted at the end.
class FuseDestination {
public:
    // Builds the destination in steps: an 8 MiB image file, an NTFS file system on it, then the
    // daemon that mounts it. A step that fails returns early with mounted_ still false, so callers
    // have to ask Mounted() before they use Path().
    explicit FuseDestination(const QString& folder) : mountPoint_(folder + QStringLiteral("/mnt"))
    {
        const QByteArray image = QFile::encodeName(folder + QStringLiteral("/ntfs.img"));
        const QByteArray at = QFile::encodeName(mountPoint_);
        QFile file(QFile::decodeName(image));
        // resize only sets the length, so the 8 MiB image takes hardly any space where sparse
        // files are supported. The file is closed before mkntfs opens it by name.
        if (!QDir().mkpath(mountPoint_) || !file.open(QIODevice::WriteOnly) || !file.resize(8 << 20)) return;
        file.close();
        // mkntfs needs -F to work on a plain file instead of a block device. run() waits for its
        // end, so the file system is complete before the daemon is started on it.
        if (run({"mkntfs", "-F", "-Q", "-q", image.constData()}, true) != 0) return;
        // no_detach keeps ntfs-3g in the process that was spawned. Without it the program would go
        // into the background under another process id, and Kill() would not reach the daemon that
        // serves the mount.
        daemon_ = spawn({"ntfs-3g", "-o", "no_detach", image.constData(), at.constData()});
        if (daemon_ <= 0) return;
        struct stat inside {}, outside {};
        // The daemon gives no signal when it is ready, so the mount point is polled up to 200
        // times, 50 ms apart, about 10 seconds in all. The mount is there once the mount point has
        // another device number than the folder around it.
        for (int i = 0; i < 200 && !mounted_; ++i) {
            mounted_ = ::stat(at.constData(), &inside) == 0 &&
                       ::stat(QFile::encodeName(folder).constData(), &outside) == 0 && inside.st_dev != outside.st_dev;
            if (!mounted_) ::usleep(50000);
        }
    }
    // The daemon is ended first, then its mount is detached. After a failed setup both steps do
    // nothing of note: Kill() returns at once and the failing unmount is ignored.
    ~FuseDestination()
    {
        Kill();
        ::umount2(QFile::encodeName(mountPoint_).constData(), MNT_DETACH);
    }
    // Tells whether the mount ever came up. It stays true after Kill(), when the mount is still in
    // place but no longer answers.
    bool Mounted() const { return mounted_; }
    QString Path() const { return mountPoint_; }
    // The daemon ends at once (SIGKILL): every request gets ENOTCONN.
    void Kill()
    {
        // The guard matters beyond the case of no daemon: kill() with -1 would send the signal to
        // each process the user may signal.
        if (daemon_ <= 0) return;
        ::kill(daemon_, SIGKILL);
        ::waitpid(daemon_, nullptr, 0);
        // After waitpid the process id is free for reuse. Forgetting it here makes a second
        // Kill(), as the destructor does after the test's own, harmless to whichever process has
        // the number by then.
        daemon_ = -1;
    }

private:
    // Starts a program found through PATH with its standard output sent to /dev/null, and its
    // error output too if `quiet` is set. Returns the process id, or -1 if it could not be
    // started. The caller has to wait for the process, as run() and Kill() do.
    static pid_t spawn(std::vector<const char*> argv, bool quiet = false)
    {
        // posix_spawnp needs a null pointer at the end of the list. The vector is taken by value,
        // so the caller's list is not changed by this.
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        if (quiet) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        const int e = posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv.data()), environ);
        posix_spawn_file_actions_destroy(&actions);
        return e == 0 ? pid : -1;
    }
    // Runs a program to its end and returns its exit status. -1 stands for everything else: not
    // started, not waited for, or ended by a signal. A caller therefore only has to compare with
    // 0.
    static int run(const std::vector<const char*>& argv, bool quiet)
    {
        const pid_t pid = spawn(argv, quiet);
        int status = 0;
        if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    QString mountPoint_;
    // -1 means that there is no process to end; Kill() relies on it.
    pid_t daemon_ = -1;
    bool mounted_ = false;
};

}  // namespace

// A destination that answers a name's lookup with neither "exists" nor "no
// such name" ends the file with the error's text, and the run, as the
// destination cannot be used, instead of trying "Copy<n>_" name after
// name: a folder the saving thread may not search (EACCES: its file-system
// user becomes nobody) and a FUSE destination whose daemon is killed
// (ENOTCONN). Each breaks at the first name clash, answered "rename all",
// in both the plain and the archive-per-file mode.
TEST_F(SavingTest, ADestinationThatCannotBeAskedEndsTheSearchForAFreeName)
{
    // Four rounds: each of the two ways to break the destination, in plain and in archive-per-file
    // mode. Each breaks it only when the first clash is asked about, so the run begins normally
    // and fails at the lookup of "Copy1_".
    for (const bool fuse : {false, true}) {
        for (const bool zip : {false, true}) {
            SCOPED_TRACE(std::string(fuse ? "FUSE daemon killed" : "folder not searchable") + (zip ? ", zip each" : ""));
            QTemporaryDir work;
            // Declared after `work` and so destroyed first: the FUSE mount must be gone before the
            // temporary folder that contains its mount point and image is removed.
            std::unique_ptr<FuseDestination> mount;
            QString destination = work.path();
            // The destination itself may be searched by anyone.
            ::chmod(QFile::encodeName(destination).constData(), 0755);
            if (fuse) {
                mount = std::make_unique<FuseDestination>(work.path());
                if (!mount->Mounted()) {
                    // A message and `continue` are used here because GTEST_SKIP would return from
                    // the test and drop the rounds that need no FUSE.
                    std::printf("skipped: no FUSE destination here (ntfs-3g on an image file)\n");
                    continue;
                }
                destination = mount->Path();
            }
            const QString root = destination + QStringLiteral("/#Root");
            // The file in the way has to bear the name the run will try first. In archive-per-file
            // mode that is the archive's name, a.txt.zip, and a plain a.txt would cause no clash.
            const QString clash = root + (zip ? QStringLiteral("/a.txt.zip") : QStringLiteral("/a.txt"));
            ASSERT_TRUE(WriteFile(clash, "old"));
            MemoryScanner scanner;
            HandStore store;
            const std::uint32_t a = store.File(scanner, kFatRootId, QStringLiteral("a.txt"), "new");
            const std::uint32_t b = store.File(scanner, kFatRootId, QStringLiteral("b.txt"), "bee");
            ScriptedAnswerer answerer;
            answerer.clashAnswers = {{Choice::RenameAll, {}}};
            // Runs on the saving thread, before the answer is acted on.
            answerer.beforeClash = [&]() {
                // Without a daemon the kernel answers requests on the mount with ENOTCONN. In the
                // other case, mode 0644 takes the right to search from #Root, and the thread's
                // file-system user is changed as well, because root would pass the permission
                // check all the same. Linux keeps that user per thread, so the test's own thread
                // is not affected.
                if (fuse) {
                    mount->Kill();
                } else {
                    ::chmod(QFile::encodeName(root).constData(), 0644);
                    ::syscall(SYS_setfsuid, 65534);
                }
            };
            SavingRequest request = Request(destination, scanner, answerer, 2);
            request.zip = zip;
            request.zipMode = 0;
            // The run is given a limit because the failure looked for here is a search that goes
            // on from one copy number to the next; with a plain RunSave the test might not come
            // back.
            const SavingSummary summary = RunSaveWithin(request, 60);
            const QString why = ErrnoText(fuse ? ENOTCONN : EACCES);
            EXPECT_EQ(answerer.clashQuestions.size(), 1u);
            EXPECT_EQ(summary.saved, 0u);
            // a.txt fails at its lookup and ends the run, so b.txt is counted as not reached and
            // not as a second failure. Both keep their marks, as checked below.
            EXPECT_EQ(summary.failed, 1u);
            EXPECT_EQ(summary.notReached, 1u);
            ASSERT_EQ(summary.failedItems.size(), 1);
            EXPECT_TRUE(summary.failedItems[0].path.startsWith(QStringLiteral("#Root/a.txt")))
                << summary.failedItems[0].path.toStdString();
            // The system's own error text must appear twice, in the file's reason and in the run's
            // error, so that the user sees why the destination could not be used.
            EXPECT_TRUE(summary.failedItems[0].reason.contains(why)) << summary.failedItems[0].reason.toStdString();
            EXPECT_TRUE(summary.runError.contains(why)) << summary.runError.toStdString();
            EXPECT_EQ(HandStore::TreeCode(a), kChecked);
            EXPECT_EQ(HandStore::TreeCode(b), kChecked);
            // Only the folder can be looked at afterwards, since the FUSE mount is dead. Its
            // search right is given back first; then the old file must be unchanged and alone
            // there, with neither a copy nor a temporary file beside it.
            if (!fuse) {
                ::chmod(QFile::encodeName(root).constData(), 0755);
                EXPECT_EQ(ReadFile(clash), QByteArray("old"));
                EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                          QStringList{QFileInfo(clash).fileName()});
            }
        }
    }
}

// Disc files ask at their first unreadable range; the answer decides that
// file (10 continue, 20 ignore) or every later one too (11, 21); a question
// closed without an answer keeps the answer before. Other sources ask
// nothing and keep zeros there.
TEST_F(SavingTest, ReadErrorAnswers)
{
    // Four files with the same unreadable range are saved one after the other, and `outcome` has
    // one letter for each of them. That shows how long an answer lasts: for one file, for the
    // remaining files, or, when a question is closed, as a repeat of the answer before.
    struct Case {
        const char* what;
        std::uint8_t fileSystemCode;
        std::vector<int> answers;
        std::size_t questions;
        const char* outcome;  // per file: p partial (zeros there), f abandoned
    };
    // Traced for {10, 21}: the first file is asked and continues (p), the second is asked and
    // answered "ignore all" (f), and the last two are dropped without a question, which gives
    // "pfff" with 2 questions. For {20, -1, 10, 10} the closed second question repeats the 20, so
    // the second file is dropped too.
    const Case cases[] = {
        {"continue keeps zeros", 5, {10, 10, 10, 10}, 4, "pppp"},
        {"ignore abandons the file", 5, {20, 10, 10, 10}, 4, "fppp"},
        {"ignore all abandons later files unasked", 5, {10, 21}, 2, "pfff"},
        {"continue all asks no more", 5, {11}, 1, "pppp"},
        {"a closed question keeps the answer before", 5, {20, -1, 10, 10}, 4, "ffpp"},
        {"a FAT source asks nothing", 2, {}, 0, "pppp"},
    };
    const std::string bytes(100000, 'x');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dest;
        MemoryScanner scanner;
        HandStore store;
        std::vector<std::uint32_t> ids;
        for (int i = 0; i < 4; ++i) {
            ids.push_back(store.File(scanner, kFatRootId, QStringLiteral("f%1.bin").arg(i), bytes));
            // The range starts at byte 70,000 and is 2,048 bytes long, so readable data lies on
            // both sides and a partial file must be right before and after the gap.
            scanner.unreadable[ids.back()] = {70000, 2048};
        }
        ScriptedAnswerer answerer;
        answerer.readErrorAnswers.assign(c.answers.begin(), c.answers.end());
        SavingRequest request = Request(dest.path(), scanner, answerer, 4);
        request.fileSystemCode = c.fileSystemCode;
        const SavingSummary summary = RunSave(request);
        EXPECT_EQ(answerer.readErrorQuestions.size(), c.questions);
        if (!answerer.readErrorQuestions.empty()) {
            EXPECT_TRUE(answerer.readErrorQuestions.front().contains(QStringLiteral("This file contains bad sectors.")));
        }
        std::string expected = bytes;
        // The range is replaced by as many zeros, so the expected file keeps its 100,000 bytes and
        // the data after the gap stays at its offset.
        expected.replace(70000, 2048, 2048, '\0');
        std::uint32_t partial = 0, failed = 0;
        for (int i = 0; i < 4; ++i) {
            const QString path = dest.path() + QStringLiteral("/#Root/f%1.bin").arg(i);
            if (c.outcome[i] == 'p') {
                ++partial;
                EXPECT_EQ(ReadFile(path), QByteArray::fromStdString(expected)) << i;
            } else {
                ++failed;
                EXPECT_FALSE(QFile::exists(path)) << i;
            }
            // Neither kind counts as saved: both stay checked.
            EXPECT_EQ(HandStore::TreeCode(ids[std::size_t(i)]), kChecked) << i;
        }
        EXPECT_EQ(summary.partial, partial);
        EXPECT_EQ(summary.failed, failed);
    }
}

// An audio track of a disc is "<name>.wav", a WAVE header before its
// sectors, in every output mode.
TEST_F(SavingTest, AudioTracksAreWaveFiles)
{
    // Two disc audio sectors of 2,352 bytes each, 4,704 bytes in all, with a running pattern that
    // would show a shifted or lost byte.
    const std::string pcm = [] {
        std::string s(2 * 2352, '\0');
        for (std::size_t i = 0; i < s.size(); ++i) s[i] = char(i * 7);
        return s;
    }();
    // Writes the 44-byte header out by hand, so that the test does not lean on the code it checks.
    // The RIFF size counts what follows it, data + 36, here 4,740. Then come format 1 (PCM), 2
    // channels, 44,100 samples and 176,400 bytes per second, 4 bytes per sample pair and 16 bits
    // (octal \20). The explicit length 4 keeps the zero bytes in the string literals.
    const auto header = [](std::uint32_t dataBytes) {
        const auto le32 = [](std::uint32_t v) {
            return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
        };
        return "RIFF" + le32(dataBytes + 36) + "WAVEfmt " + le32(16) + std::string("\1\0\2\0", 4) + le32(44100) +
               le32(176400) + std::string("\4\0\20\0", 4) + "data" + le32(dataBytes);
    };
    const QByteArray wave = QByteArray::fromStdString(header(std::uint32_t(pcm.size())) + pcm);
    ASSERT_EQ(wave.size(), qsizetype(44 + pcm.size()));
    // Mode 0 saves plain files, 1 one archive per file, 2 a single archive; zip and zipMode are
    // derived from it below.
    for (int mode = 0; mode < 3; ++mode) {
        SCOPED_TRACE(mode);
        QTemporaryDir dest;
        MemoryScanner scanner;
        HandStore store;
        // The attribute makes this a track. Its name has no ending, so the ".wav" in the output
        // must be added by the save. DATA.BIN beside it lacks the attribute and has to come out
        // under its own name and without a header.
        store.File(scanner, kFatRootId, QStringLiteral("Track 2"), pcm, false, 0, kAttrFile | kAttrAudioTrack);
        store.File(scanner, kFatRootId, QStringLiteral("DATA.BIN"), "data");
        ScriptedAnswerer answerer;
        SavingRequest request = Request(dest.path(), scanner, answerer, 2);
        request.fileSystemCode = 5;
        request.zip = mode != 0;
        request.zipMode = mode == 2 ? 1 : 0;
        const SavingSummary summary = RunSave(request);
        EXPECT_TRUE(summary.Complete()) << summary.Text().toStdString();
        const QString root = dest.path() + QStringLiteral("/#Root/");
        QString archive, entry = QStringLiteral("Track 2.wav");
        if (mode == 0) {
            EXPECT_EQ(ReadFile(root + QStringLiteral("Track 2.wav")), wave);
            EXPECT_EQ(ReadFile(root + QStringLiteral("DATA.BIN")), QByteArray("data"));
            continue;
        }
        // The archive's own name is built on the finished name, "Track 2.wav" plus ".zip", while
        // the entry inside is "Track 2.wav" in both archive modes.
        archive = mode == 1 ? root + QStringLiteral("Track 2.wav.zip") : dest.path() + QStringLiteral("/Recovered Data.zip");
        QProcess unzip;
        // -p writes the bare bytes of the entry to standard output, so they can be compared
        // directly with no file extracted.
        unzip.start(QStringLiteral("unzip"), {QStringLiteral("-p"), archive, entry});
        ASSERT_TRUE(unzip.waitForFinished(30000));
        EXPECT_EQ(unzip.exitCode(), 0);
        EXPECT_EQ(unzip.readAllStandardOutput(), wave);
    }
}

// Carved camera pictures get their embedded previews beside them, exactly
// the preview's bytes (ERF and MRW starts repaired), in every output mode;
// a second picture of the same name gets start-numbered preview names.
TEST_F(SavingTest, EmbeddedPreviewsBesideCarvedPictures)
{
    // 70,000 bytes: the second preview crosses the reader's 64 KiB block.
    const auto picture = [](char seed) {
        std::string s(70000, '\0');
        for (std::size_t i = 0; i < s.size(); ++i) s[i] = char(i * 13 + std::size_t(seed));
        return s;
    };
    // Each picture gets its own seed, so its bytes differ from the others' at the same offset, and
    // a preview cut from the wrong picture would be noticed.
    std::string mrw = picture(1), mrw2 = picture(2), erf = picture(3), plain = picture(4);
    // A JPEG starts with FF D8 FF. The first byte is stored wrong here, 00 in the MRW pictures and
    // EE in the ERF below, and the preview file must have FF in its place. The picture's own bytes
    // are not what is repaired.
    mrw.replace(300, 3, std::string("\0\xD8\xFF", 3));
    mrw2.replace(300, 3, std::string("\0\xD8\xFF", 3));
    erf.replace(512, 3, std::string("\xEE\xD8\xFF", 3));
    // Returns a function that fills in the fields of a found item's record. The default flag makes
    // the item a carved one; 0 is passed for the picture whose preview fields must be ignored.
    // `start` is the number that appears in the name T1-777-IMG_1.jpg.
    const auto previews = [](std::uint64_t start, std::uint32_t o1, std::uint32_t l1, std::uint32_t o2,
                             std::uint32_t l2, std::uint8_t flags = kFlagContiguous) {
        return [=](FoundItemRecord& r) {
            r.Flags = flags;
            r.Start = start;
            r.Preview1Offset = o1;
            r.Preview1Length = l1;
            r.Preview2Offset = o2;
            r.Preview2Length = l2;
        };
    };
    // Cuts a preview out of a picture and lays `head` over its first bytes. The length stays n, as
    // a repair changes bytes and adds none. For the ERF one byte is enough, because D8 FF already
    // follows it.
    const auto bytes = [](const std::string& s, std::size_t at, std::size_t n, const std::string& head = {}) {
        std::string out = s.substr(at, n);
        out.replace(0, head.size(), head);
        return QByteArray::fromStdString(out);
    };
    // name in the output (plain mode), expected bytes
    const std::vector<std::pair<QString, QByteArray>> expected = {
        {QStringLiteral("T1-IMG_1.jpg"), bytes(mrw, 300, 100, std::string("\xFF\xD8\xFF", 3))},
        {QStringLiteral("T2-IMG_1.jpg"), bytes(mrw, 65000, 3000)},
        {QStringLiteral("T1-777-IMG_1.jpg"), bytes(mrw2, 300, 100, std::string("\xFF\xD8\xFF", 3))},
        {QStringLiteral("T1-a.jpg"), bytes(erf, 512, 2000, "\xFF")},
    };
    for (int mode = 0; mode < 3; ++mode) {
        SCOPED_TRACE(mode);
        QTemporaryDir dest;
        MemoryScanner scanner;
        HandStore store;
        store.File(scanner, kFatRootId, QStringLiteral("IMG_1.MRW"), mrw, false, 0, kAttrFile,
                   previews(555, 300, 100, 65000, 3000));
        // The second preview has a length but offset 0, which must count as no preview: no T2-
        // file is expected for this picture and no failure is listed for it.
        store.File(scanner, kFatRootId, QStringLiteral("IMG_1.MRW"), mrw2, false, 0, kAttrFile,
                   previews(777, 300, 100, 0, 3000));
        // 69,000 + 1,001 is 70,001, one byte more than the picture has, so the second preview
        // cannot be complete. It must be reported and not written, while the first one still comes
        // out.
        store.File(scanner, kFatRootId, QStringLiteral("a.ERF"), erf, false, 0, kAttrFile,
                   previews(9, 512, 2000, 69000, 1001));  // the second runs past the end
        // Not carved: its preview fields are not previews.
        store.File(scanner, kFatRootId, QStringLiteral("b.MRW"), plain, false, 0, kAttrFile,
                   previews(10, 300, 100, 0, 0, 0));
        ScriptedAnswerer answerer;
        // Answers the clash of the second IMG_1.MRW. It renames the picture only: the preview
        // keeps the original name with the start number, T1-777-IMG_1.jpg.
        answerer.clashAnswers.push_back({Choice::Rename, QStringLiteral("IMG_2.MRW")});
        SavingRequest request = Request(dest.path(), scanner, answerer, 4);
        request.zip = mode != 0;
        request.zipMode = mode == 2 ? 1 : 0;
        const SavingSummary summary = RunSave(request);
        // Counts the four pictures; their previews are not counted, and the one that fails does
        // not make a.ERF a failed file.
        EXPECT_EQ(summary.saved, 4u) << summary.Text().toStdString();
        // Only the preview past the end is listed.
        ASSERT_EQ(summary.failedItems.size(), 1) << summary.Text().toStdString();
        EXPECT_TRUE(summary.failedItems[0].path.contains(QStringLiteral("T2-a.jpg")));
        const QString root = dest.path() + QStringLiteral("/#Root/");
        QStringList names;
        if (mode == 0) {
            names = QDir(root).entryList(QDir::Files, QDir::Name);
            for (const auto& [name, content] : expected) EXPECT_EQ(ReadFile(root + name), content) << name.toStdString();
        } else {
            const QString archive = mode == 2 ? dest.path() + QStringLiteral("/Recovered Data.zip") : QString();
            if (mode == 1) names = QDir(root).entryList(QDir::Files, QDir::Name);
            for (const auto& [name, content] : expected) {
                QProcess unzip;
                unzip.start(QStringLiteral("unzip"),
                            {QStringLiteral("-p"), mode == 1 ? root + name + QStringLiteral(".zip") : archive, name});
                ASSERT_TRUE(unzip.waitForFinished(30000));
                EXPECT_EQ(unzip.exitCode(), 0) << name.toStdString();
                EXPECT_EQ(unzip.readAllStandardOutput(), content) << name.toStdString();
            }
            if (mode == 2) {
                QProcess list;
                list.start(QStringLiteral("unzip"), {QStringLiteral("-Z1"), archive});
                ASSERT_TRUE(list.waitForFinished(30000));
                names = QString::fromUtf8(list.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
                names.sort();
            }
        }
        // Nothing else was written: no T1- of the picture that is not carved.
        QStringList want = {QStringLiteral("IMG_1.MRW"), QStringLiteral("a.ERF"), QStringLiteral("b.MRW")};
        for (const auto& e : expected) want << e.first;
        // Has to run before the second picture's name is added below: the answer IMG_2.MRW is used
        // as the archive's name just as given, so it gets no ".zip" here.
        if (mode == 1)
            for (QString& w : want) w += QStringLiteral(".zip");
        // The second picture: the answer's name (an archive's too), or the
        // single archive's copy name.
        want << (mode == 2 ? QStringLiteral("Copy1_IMG_1.MRW") : QStringLiteral("IMG_2.MRW"));
        // Both lists are sorted before they are compared, because the folder listing comes by name
        // but an archive lists its entries in the order they were written.
        want.sort();
        EXPECT_EQ(names, want);
    }
}

namespace {

// The four bytes of v with the highest first, as the sizes in movie atoms are stored. The braces
// build a string of four characters, so zero bytes are kept.
std::string be32s(std::uint32_t v)
{
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// A card with a camera movie written media first: the "mdat" atom at
// block `mediaBlock`, a "skip" atom right after it, the header ("ftyp" of
// 24 bytes, then a "moov" of `headAtom` bytes) at block `headBlock`, whose
// kind field says the media began `recordedBack` blocks before the header.
struct CameraCard {
    // The whole card from sector 0. One block is 4,096 bytes, or 8 sectors of 512.
    std::string card;
    std::uint64_t headBlock = 0;
    std::string header, media;  // the atoms as written
};

// Lays out the card and also returns the atoms by themselves, so a test can put together the
// expected movie as header + media. The caller must leave room for the media between mediaBlock
// and headBlock; otherwise the header, written last, would cover its end.
CameraCard MakeCameraCard(std::uint8_t kind, std::uint64_t mediaBlock, std::uint64_t headBlock,
                          std::uint64_t recordedBack, bool largeSize)
{
    CameraCard c;
    c.headBlock = headBlock;
    c.card.assign((headBlock + 4) * 4096, '\0');
    // Fills the card with a pattern instead of zeros, so that bytes taken from beside the atoms
    // would show in the comparison.
    for (std::size_t i = 0; i < c.card.size(); ++i) c.card[i] = char((i * 7) >> 3);
    const std::uint32_t payload = 3 * 4096 + 1000;
    // A size field of 1 says that the real size follows the name as 64 bits. The atom's header
    // then has 16 bytes instead of 8, and since the size includes the header it is 16 + 13,288 =
    // 13,304 against 8 + 13,288 = 13,296.
    std::string mdat = largeSize ? be32s(1) + "mdat" + be32s(0) + be32s(16 + payload) : be32s(8 + payload) + "mdat";
    for (std::uint32_t i = 0; i < payload; ++i) mdat += char(i * 31 + 5);
    // 8 bytes of header and 292 of content make up the stated 300. It follows the media atom
    // directly and belongs to the expected movie as well.
    const std::string skip = be32s(300) + "skip" + std::string(292, 's');
    c.media = mdat + skip;
    c.card.replace(mediaBlock * 4096, c.media.size(), c.media);
    // "moov" of 6,000 bytes: one whole block of the header.
    const std::uint32_t headAtom = 6000;
    std::string head = be32s(24) + "ftyp" + "qt  " + std::string(12, '\0') + be32s(headAtom) + "moov";
    head.resize(24 + headAtom, 'm');
    const CameraMovieField field = CameraMovieFieldOf(kind);
    // The field counts from the header's end of whole blocks, so the header's own block is added:
    // 10 blocks back gives (10 + 1) * 4096 + 123 = 45,179. The odd 123 bytes make sure that the
    // value is not a clean multiple of the block size.
    const std::uint32_t recorded = std::uint32_t((recordedBack + headAtom / 4096) * 4096 + 123);
    // Stored lowest byte first, unlike the atom sizes. It has to be put into `head` before the
    // header is copied to the card, or the card and the expected movie would differ.
    for (int i = 0; i < 4; ++i) head[field.offset + std::size_t(i)] = char(recorded >> (8 * i));
    c.header = head;
    c.card.replace(headBlock * 4096, head.size(), head);
    return c;
}

}  // namespace

// A camera movie is rebuilt from its header and the media atom found
// before it; when the atom lies out of reach the item is saved as it lies.
TEST_F(SavingTest, CameraMoviesAreRebuilt)
{
    // One card layout each. The media is expected at headBlock - recordedBack, and mediaBlock says
    // where it really is; the distance between the two decides whether the movie can be rebuilt.
    struct Case {
        const char* what;
        std::uint8_t kind;
        std::uint64_t mediaBlock, headBlock, recordedBack;
        bool largeSize, removable, rebuilt;
        std::uint64_t badSector = UINT64_MAX;  // a probe that cannot be read
    };
    // How far the search goes: with 20 - 15 = 5 and the media at block 1 the atom lies four blocks
    // further back and is still found. With 20 - 14 = 6 it lies five further back, out of reach,
    // and the item is saved as it lies. The bad sector of the last case is 96 - 80 = 16, the first
    // sector of block 2, where the media should begin.
    const Case cases[] = {
        {"media D blocks back", 1, 2, 12, 10, false, true, true},
        {"kind 5's field in its longer read", 5, 2, 12, 10, false, true, true},
        {"four blocks further back", 4, 1, 20, 15, false, true, true},
        {"five blocks further back", 6, 1, 20, 14, false, true, false},
        {"64-bit media size", 2, 3, 9, 6, true, true, true},
        {"not a removable source", 1, 2, 12, 10, false, false, false},
        {"an unreadable probe", 1, 2, 12, 10, false, true, false, 12 * 8 - 10 * 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CameraCard card = MakeCameraCard(c.kind, c.mediaBlock, c.headBlock, c.recordedBack, c.largeSize);
        const std::string asItLies = card.card.substr(c.headBlock * 4096, card.header.size());
        for (int mode = 0; mode < 3; ++mode) {
            SCOPED_TRACE(mode);
            QTemporaryDir dest;
            MemoryScanner scanner;
            scanner.card = card.card;
            if (c.badSector != UINT64_MAX) scanner.badCardSectors.insert(c.badSector);
            HandStore store;
            const std::uint32_t id = store.File(scanner, kFatRootId, QStringLiteral("MVI_1.MOV"), asItLies, false, 0,
                                                kAttrFile, [&](FoundItemRecord& r) {
                                                    // These three fields mark the record as a camera
                                                    // movie, and the kind chooses which field of the
                                                    // header is read. The source must be removable as
                                                    // well, which the request says further down.
                                                    r.Flags = kFlagContiguous;
                                                    r.TrackOrVariant = c.kind;
                                                    r.DiscMode = 0x40;
                                                });
            // The item's first sector on the card: block 12, for example, starts at sector 96.
            scanner.cardFirst[id] = c.headBlock * 8;
            ScriptedAnswerer answerer;
            SavingRequest request = Request(dest.path(), scanner, answerer, 1);
            request.sourceRemovable = c.removable;
            request.zip = mode != 0;
            request.zipMode = mode == 2 ? 1 : 0;
            const SavingSummary summary = RunSave(request);
            const bool unreadable = c.badSector != UINT64_MAX;
            // A probe that cannot be read is not the same as one that finds nothing. Saving the
            // bare header would hide the problem, so the item fails and no file is left, whereas
            // an atom out of reach still counts as saved.
            EXPECT_EQ(summary.saved, unreadable ? 0u : 1u) << summary.Text().toStdString();
            EXPECT_EQ(summary.failed, unreadable ? 1u : 0u) << summary.Text().toStdString();
            const QByteArray want = QByteArray::fromStdString(c.rebuilt ? card.header + card.media : asItLies);
            const QString root = dest.path() + QStringLiteral("/#Root/");
            if (mode == 0) {
                if (unreadable) EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("MVI_1.MOV")));
                else EXPECT_EQ(ReadFile(root + QStringLiteral("MVI_1.MOV")), want);
                continue;
            }
            if (unreadable) continue;
            QProcess unzip;
            unzip.start(QStringLiteral("unzip"),
                        {QStringLiteral("-p"),
                         mode == 1 ? root + QStringLiteral("MVI_1.MOV.zip") : dest.path() + QStringLiteral("/Recovered Data.zip"),
                         QStringLiteral("MVI_1.MOV")});
            ASSERT_TRUE(unzip.waitForFinished(30000));
            EXPECT_EQ(unzip.exitCode(), 0);
            EXPECT_EQ(unzip.readAllStandardOutput(), want);
        }
    }
}

namespace {

// The output modes of a save: plain files, one archive per file, the
// single archive.
struct OutputMode {
    const char* what;
    bool zip;
    std::uint8_t zipMode;
};
// The order is relied on: a later test picks its modes by index, 0 for plain files, 1 for one
// archive per file, 2 for the single archive.
const OutputMode kModes[] = {{"plain", false, 0}, {"one archive per file", true, 0}, {"single archive", true, 1}};

// Saves in `mode` what the store holds (`files` marked files).
SavingSummary RunSaveIn(const OutputMode& mode, const QString& dest, MemoryScanner& scanner, SavingAnswerer& answerer,
                        std::uint32_t files)
{
    SavingRequest request = Request(dest, scanner, answerer, files);
    request.zip = mode.zip;
    request.zipMode = mode.zipMode;
    return RunSave(request);
}

// What a save in `mode` into `dest` holds once its archives are extracted
// where they lie (path below #Root -> bytes); archives that unzip or 7-Zip
// find fault with are named in `problems`.
std::map<QString, QByteArray> SavedTree(const QString& dest, const OutputMode& mode, std::string& problems)
{
    // Brings the three modes to one form, so that a test can compare them with the same map. Plain
    // files are read where they lie; archives are checked first and then unpacked into a temporary
    // folder, whose contents are read before it is removed on return.
    if (!mode.zip) return TreeFiles(dest + QStringLiteral("/#Root"));
    QTemporaryDir out;
    if (mode.zipMode == 1) {
        const QString archive = dest + QStringLiteral("/Recovered Data.zip");
        problems += ZipToolProblems(archive) + ZipLayoutProblems(archive);
        if (!Unzip(archive, out.path())) problems += "unzip failed; ";
        return TreeFiles(out.path());
    }
    const QString root = dest + QStringLiteral("/#Root");
    QDirIterator it(root, {QStringLiteral("*.zip")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString archive = it.next();
        problems += ZipToolProblems(archive) + ZipLayoutProblems(archive);
        // Each archive is unpacked into the folder that matches its own place:
        // #Root/Docs/a.txt.zip goes to Docs below the output folder, so files of one name in
        // different folders do not meet.
        if (!Unzip(archive, out.path() + u'/' + QFileInfo(QDir(root).relativeFilePath(archive)).path()))
            problems += "unzip failed: " + archive.toStdString() + "; ";
    }
    return TreeFiles(out.path());
}

}  // namespace

// A file and a folder of one name: the folder becomes "Copy1_<name>" in
// every mode, so that the archives extract as the folder save does.
TEST_F(SavingTest, AFileAndAFolderOfOneNameInEveryMode)
{
    const std::map<QString, QByteArray> expected = {{QStringLiteral("same"), "file"},
                                                     {QStringLiteral("Copy1_same/inside.txt"), "in"},
                                                     {QStringLiteral("Copy1_same/Copy1_deeper/x.txt"), "x"},
                                                     {QStringLiteral("deeper"), "top"}};
    for (const OutputMode& mode : kModes) {
        SCOPED_TRACE(mode.what);
        QTemporaryDir dest;
        MemoryScanner scanner;
        HandStore store;
        // Both names occur as a file and as a folder, at two levels: "same" below the root and
        // "deeper" inside it. The file "deeper" at the top is no clash, as it lies in another
        // folder than the folder of that name.
        store.File(scanner, kFatRootId, QStringLiteral("same"), "file");
        store.File(scanner, kFatRootId, QStringLiteral("deeper"), "top");
        const std::uint32_t folder = store.Folder(kFatRootId, QStringLiteral("same"));
        store.File(scanner, folder, QStringLiteral("inside.txt"), "in");
        store.File(scanner, folder, QStringLiteral("deeper"), "d");
        const std::uint32_t deeper = store.Folder(folder, QStringLiteral("deeper"));
        store.File(scanner, deeper, QStringLiteral("x.txt"), "x");
        ScriptedAnswerer answerer;
        const SavingSummary summary = RunSaveIn(mode, dest.path(), scanner, answerer, 5);
        EXPECT_TRUE(summary.Complete()) << summary.Text().toStdString();
        std::string problems;
        std::map<QString, QByteArray> tree = SavedTree(dest.path(), mode, problems);
        EXPECT_EQ(problems, "");
        std::map<QString, QByteArray> want = expected;
        // The inner file keeps its name "deeper" and lies in the renamed folder; only the folder
        // beside it becomes Copy1_deeper.
        want[QStringLiteral("Copy1_same/deeper")] = "d";
        EXPECT_EQ(tree, want);
        // The folders that changed their names are listed, the files are not.
        QStringList renamed;
        for (const SavingItemNote& n : summary.renamedItems) renamed << n.path;
        // The single archive has no #Root folder, so the paths in its notes start at the archive's
        // own top.
        const QString top = mode.zip && mode.zipMode == 1 ? QString() : QStringLiteral("#Root/");
        EXPECT_EQ(renamed, (QStringList{top + QStringLiteral("Copy1_same/"), top + QStringLiteral("Copy1_same/Copy1_deeper/")}));
        // This counter is for files. It stays 0 although renamedItems holds two folders.
        EXPECT_EQ(summary.renamed, 0u);
    }
}

// A file is under its name only once it is complete: while it is written
// it has no name (an anonymous file of the folder, or a temporary name
// there), and nothing of it is left at the end but the file.
TEST_F(SavingTest, FilesGetTheirNamesOnlyWhenComplete)
{
    const std::string big(3 * 64 * 1024, 'b');
    for (const OutputMode& mode : kModes) {
        SCOPED_TRACE(mode.what);
        QTemporaryDir dest;
        MemoryScanner scanner;
        HandStore store;
        const std::uint32_t bigId = store.File(scanner, kFatRootId, QStringLiteral("big.bin"), big);
        store.File(scanner, kFatRootId, QStringLiteral("next.bin"), "next");
        // The folder in which the unfinished file is to be looked for: an archive of everything
        // lies directly in the destination, the other outputs in #Root.
        const QString folder = mode.zip && mode.zipMode == 1 ? dest.path() : dest.path() + QStringLiteral("/#Root");
        const QString final = mode.zip ? (mode.zipMode == 1 ? QStringLiteral("Recovered Data.zip") : QStringLiteral("big.bin.zip"))
                                       : QStringLiteral("big.bin");
        QStringList during;
        qsizetype writing = 0;  // files of the folder open without a name of their own
        // Looks at the folder from inside the run, when the third and last block of big.bin comes
        // up and the file, or its archive, is still open and incomplete. The results are read only
        // after the run has returned.
        scanner.onBlock = [&](std::uint32_t id, std::size_t block) {
            if (id != bigId || block != 2) return;
            during = QDir(folder).entryList(QDir::Files | QDir::Hidden);
            QSet<QString> anonymous;
            // A file opened without a name is in no folder listing, but the process's own
            // descriptors show it. Linux gives the link's target as the folder, "/#" with a
            // number, and " (deleted)". The set counts a file once even if two descriptors refer
            // to it.
            for (const QString& fd : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System)) {
                char target[4096];
                const ssize_t n = ::readlink(QFile::encodeName(QStringLiteral("/proc/self/fd/") + fd).constData(), target,
                                             sizeof target);
                const QString t = n > 0 ? QFile::decodeName(QByteArray(target, int(n))) : QString();
                if (t.startsWith(folder + QStringLiteral("/#")) && t.endsWith(QStringLiteral(" (deleted)"))) anonymous << t;
            }
            writing = anonymous.size() +
                      during.filter(QRegularExpression(QStringLiteral("^\\.bksave-\\d+-\\d+\\.part$"))).size();
        };
        ScriptedAnswerer answerer;
        const SavingSummary summary = RunSaveIn(mode, dest.path(), scanner, answerer, 2);
        EXPECT_TRUE(summary.Complete()) << summary.Text().toStdString();
        EXPECT_FALSE(during.contains(final)) << during.join(u' ').toStdString();
        // Exactly one unfinished file must be found, in one form or the other. 0 would mean that
        // the data went somewhere unexpected, 2 that a second output was opened before the first
        // was done.
        EXPECT_EQ(writing, 1) << during.join(u' ').toStdString();
        QDirIterator all(dest.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (all.hasNext()) EXPECT_FALSE(all.next().endsWith(QStringLiteral(".part")));
        std::string problems;
        const std::map<QString, QByteArray> tree = SavedTree(dest.path(), mode, problems);
        EXPECT_EQ(problems, "");
        EXPECT_EQ(tree, (std::map<QString, QByteArray>{{QStringLiteral("big.bin"), QByteArray::fromStdString(big)},
                                                        {QStringLiteral("next.bin"), "next"}}));
    }
}

// Bytes read where the volume no longer leads are written, and told apart
// from bytes that are missing: a file whose every byte was written, some
// of them guessed, is listed and counted as such, not as saved in part;
// one that misses bytes is saved in part, whatever else it has. In every
// output mode, and "1 file" is one file. Neither kind counts as saved.
TEST_F(SavingTest, GuessedBytesAreToldApartFromMissingOnes)
{
    const std::string bytes(100000, 'g');
    // The fixed part of the heading, used after "1 file" and "2 files" alike.
    const QString guessed = QStringLiteral(
        " written whole, with guessed bytes (read where the volume no longer leads; they may be another file's data):");
    struct Case {
        const char* what;
        // per file f<i>.bin: g guessed from 70000 (c: where the other FAT copy leads), u unreadable at 70000,
        // b both (guessed from 50000), s saved
        const char* files;
        std::uint32_t saved, partial, guessed;
        std::vector<QString> lines;  // the summary's text; %1 stands for where the files go, %2 for their ending
    };
    // The ranges in the text include their last byte: 2,048 bytes from 70,000 end at 72,047, and a
    // guess from 70,000 to the end of the 100,000 bytes ends at 99,999. In "gugbs" the file with
    // both faults (f3) counts as partial and not as guessed, so the counts are 1 saved, 2 partial
    // and 2 guessed.
    const Case cases[] = {
        {"one file guessed", "gs", 1, 0, 1,
         {QStringLiteral("1 file saved"), QStringLiteral("1 file") + guessed,
          QStringLiteral("  %1f0.bin%2: guessed at bytes 70000-99999")}},
        {"guessed, missing and both", "gugbs", 1, 2, 2,
         {QStringLiteral("1 file saved"), QStringLiteral("2 files saved in part:"),
          QStringLiteral("  %1f1.bin%2: unreadable at bytes 70000-72047"),
          QStringLiteral("  %1f3.bin%2: guessed at bytes 50000-99999; unreadable at bytes 70000-72047"),
          QStringLiteral("2 files") + guessed, QStringLiteral("  %1f0.bin%2: guessed at bytes 70000-99999"),
          QStringLiteral("  %1f2.bin%2: guessed at bytes 70000-99999")}},
        {"guessed where the other FAT copy leads", "cs", 1, 0, 1,
         {QStringLiteral("1 file saved"), QStringLiteral("1 file") + guessed,
          QStringLiteral("  %1f0.bin%2: guessed as the other FAT copy leads at bytes 70000-99999")}},
        {"one missing bytes", "u", 0, 1, 0,
         {QStringLiteral("0 files saved"), QStringLiteral("1 file saved in part:"),
          QStringLiteral("  %1f0.bin%2: unreadable at bytes 70000-72047")}},
    };
    for (const OutputMode& mode : kModes) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(mode.what) + ", " + c.what);
            QTemporaryDir dest;
            MemoryScanner scanner;
            HandStore store;
            std::vector<std::uint32_t> ids;
            const std::string kinds = c.files;
            for (std::size_t i = 0; i < kinds.size(); ++i) {
                ids.push_back(store.File(scanner, kFatRootId, QStringLiteral("f%1.bin").arg(i), bytes));
                // A guess runs from this offset to the end of the file. Kind c needs this entry as
                // well as the one in guessedByCopy, which changes only the wording of the note.
                if (kinds[i] == 'g' || kinds[i] == 'c') scanner.guessedFrom[ids.back()] = 70000;
                if (kinds[i] == 'c') scanner.guessedByCopy.insert(ids.back());
                if (kinds[i] == 'b') scanner.guessedFrom[ids.back()] = 50000;
                if (kinds[i] == 'u' || kinds[i] == 'b') scanner.unreadable[ids.back()] = {70000, 2048};
            }
            ScriptedAnswerer answerer;
            const SavingSummary summary = RunSaveIn(mode, dest.path(), scanner, answerer, std::uint32_t(kinds.size()));
            EXPECT_EQ(summary.saved, c.saved);
            EXPECT_EQ(summary.partial, c.partial);
            EXPECT_EQ(summary.guessed, c.guessed);
            // The two questions differ for guessed files: nothing of them is missing, yet the save
            // is not complete, because some of their bytes may be wrong. None of these cases is a
            // complete save.
            EXPECT_EQ(summary.NothingMissing(), c.partial == 0);
            EXPECT_FALSE(summary.Complete());
            const QString top = mode.zip && mode.zipMode == 1 ? QString() : QStringLiteral("#Root/");
            const QString ending = mode.zip && mode.zipMode == 0 ? QStringLiteral(".zip") : QString();
            QStringList lines;
            // Only lines with a placeholder go through arg(), which has nothing to replace in the
            // headings and counts.
            for (const QString& line : c.lines) lines << (line.contains(u'%') ? line.arg(top, ending) : line);
            EXPECT_EQ(summary.Text(), lines.join(u'\n'));
            // Every byte of a guessed file is written; the unreadable range
            // of the others holds zeros.
            std::string problems;
            const std::map<QString, QByteArray> tree = SavedTree(dest.path(), mode, problems);
            EXPECT_EQ(problems, "");
            std::string zeroed = bytes;
            zeroed.replace(70000, 2048, 2048, '\0');
            for (std::size_t i = 0; i < kinds.size(); ++i) {
                const QByteArray want = QByteArray::fromStdString(kinds[i] == 'u' || kinds[i] == 'b' ? zeroed : bytes);
                // A missing file is compared as empty bytes, so the test reports a difference;
                // at() alone would throw for a name that is not in the map.
                EXPECT_EQ(tree.count(QStringLiteral("f%1.bin").arg(i)) ? tree.at(QStringLiteral("f%1.bin").arg(i)) : "",
                          want)
                    << i;
                EXPECT_EQ(HandStore::TreeCode(ids[i]), kinds[i] == 's' ? kUnchecked : kChecked) << i;
            }
        }
    }
}

// The destination, or a folder the run wrote into, removed or moved while
// the run goes on: what was saved there is not reported as saved, the run
// fails, and the files stay marked.
TEST_F(SavingTest, WhatIsGoneWhenTheRunEndsIsNotReportedAsSaved)
{
    struct Case {
        const char* what;
        OutputMode mode;
        bool removeDestination;  // else #Root
        bool move;               // rename it away instead of removing it
    };
    // Removing and moving away are tried separately. After a move the files still exist and open
    // descriptors go on working, so writing alone gives no error; only the path they were saved
    // under is gone.
    const Case cases[] = {
        {"#Root removed", kModes[0], false, false},
        {"#Root moved away", kModes[0], false, true},
        {"#Root of the archives removed", kModes[1], false, false},
        {"the destination of the single archive removed", kModes[2], true, false},
        {"the destination of the single archive moved away", kModes[2], true, true},
    };
    const std::string bytes(2 * 64 * 1024, 'z');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The destination is a folder inside the temporary one, so it can itself be removed or
        // renamed, and the new name "elsewhere" lies on the same file system.
        QTemporaryDir parent;
        const QString dest = parent.path() + QStringLiteral("/dest");
        ASSERT_TRUE(QDir().mkpath(dest));
        MemoryScanner scanner;
        HandStore store;
        std::vector<std::uint32_t> ids;
        for (int i = 0; i < 3; ++i) ids.push_back(store.File(scanner, kFatRootId, QStringLiteral("f%1.bin").arg(i), bytes));
        // While the second file is read, after the first was saved.
        scanner.onBlock = [&](std::uint32_t id, std::size_t block) {
            // At the second block of the second file, f0.bin has been completed and f1.bin is
            // open, so both a finished and an unfinished file lose their folder.
            if (id != ids[1] || block != 1) return;
            const QString victim = c.removeDestination ? dest : dest + QStringLiteral("/#Root");
            if (c.move) ASSERT_TRUE(QDir().rename(victim, parent.path() + QStringLiteral("/elsewhere")));
            else ASSERT_TRUE(QDir(victim).removeRecursively());
        };
        ScriptedAnswerer answerer;
        const SavingSummary summary = RunSaveIn(c.mode, dest, scanner, answerer, 3);
        EXPECT_FALSE(summary.Complete());
        EXPECT_FALSE(summary.runError.isEmpty()) << summary.Text().toStdString();
        // Zero, although the first file had been written whole by then: what counts is what is
        // there at the end of the run. For the same reason all three files must still be marked.
        EXPECT_EQ(summary.saved, 0u) << summary.Text().toStdString();
        for (const std::uint32_t id : ids) EXPECT_EQ(HandStore::TreeCode(id), kChecked) << id;
        EXPECT_NE(HandStore::TreeCode(kFatRootId), kUnchecked);
    }
}

// The summary's text shows the first 20 files of its lists and names the
// file beside the saved data that holds them all; renamed files are counted.
TEST_F(SavingTest, TheSummaryShowsTwentyFilesAndWritesTheWholeList)
{
    // With the three renamed files below, the two rounds give 28 and 8 list entries. 28 is over
    // the limit of 20, so 8 are left out of the text and a report is written; 8 is within it, and
    // no report may appear.
    for (const int partialFiles : {25, 5}) {
        SCOPED_TRACE(partialFiles);
        QTemporaryDir dest;
        MemoryScanner scanner;
        HandStore store;
        for (int i = 0; i < partialFiles; ++i) {
            const std::uint32_t id =
                store.File(scanner, kFatRootId, QStringLiteral("p%1.bin").arg(i, 2, 10, QLatin1Char('0')), std::string(5000, 'p'));
            scanner.unreadable[id] = {1000, 512};
        }
        // Names that cannot be written as they are.
        store.File(scanner, kFatRootId, QStringLiteral("a/b"), "slash");
        // A name of dots only would mean the parent folder. The three names are expected as a_b,
        // _.. and ctl_.txt, and the list tells what each was called on the medium.
        store.File(scanner, kFatRootId, QStringLiteral(".."), "dots");
        store.File(scanner, kFatRootId, QString::fromUtf16(u"ctl\u0001.txt"), "ctl");
        ScriptedAnswerer answerer;
        const SavingSummary summary = RunSave(Request(dest.path(), scanner, answerer, std::uint32_t(partialFiles + 3)));
        EXPECT_EQ(summary.saved, 3u);
        EXPECT_EQ(summary.renamed, 3u);
        EXPECT_EQ(summary.partial, std::uint32_t(partialFiles));
        const QStringList lines = summary.Text().split(u'\n');
        EXPECT_EQ(lines.value(0), QStringLiteral("3 files saved (3 under another name)"));
        // The entries of the lists are indented by two spaces and the headings are not, so this
        // counts the files shown.
        const qsizetype shown = lines.filter(QRegularExpression(QStringLiteral("^  "))).size();
        // The control character is shown as the escape \x01, so the line stays readable and cannot
        // disturb the terminal or the report.
        const QString ctlLine = QStringLiteral("  #Root/ctl_.txt: named \"ctl\\x01.txt\" on the medium");
        const QString report = dest.path() + QStringLiteral("/Saving report.txt");
        if (partialFiles + 3 > SavingSummary::kShownItems) {
            EXPECT_EQ(shown, SavingSummary::kShownItems);
            EXPECT_EQ(summary.reportPath, report);
            EXPECT_TRUE(lines.contains(QStringLiteral("8 more not shown here; the whole list is in ") + report))
                << summary.Text().toStdString();
            const QString whole = QString::fromUtf8(ReadFile(report));
            for (int i = 0; i < partialFiles; ++i)
                EXPECT_TRUE(whole.contains(QStringLiteral("#Root/p%1.bin: unreadable").arg(i, 2, 10, QLatin1Char('0')))) << i;
            for (const char* renamed : {"#Root/a_b: ", "#Root/_..: "})
                EXPECT_TRUE(whole.contains(QString::fromUtf8(renamed))) << renamed;
            EXPECT_TRUE(whole.split(u'\n').contains(ctlLine)) << whole.toStdString();
        } else {
            EXPECT_EQ(shown, partialFiles + 3);
            EXPECT_TRUE(lines.contains(ctlLine)) << summary.Text().toStdString();
            EXPECT_TRUE(summary.reportPath.isEmpty());
            EXPECT_FALSE(QFile::exists(report));
        }
        // The report lies beside #Root, not among the saved files.
        EXPECT_EQ(QDir(dest.path() + QStringLiteral("/#Root")).entryList(QDir::Files).size(), partialFiles + 3);
    }
}

// The single archive's bytes depend on what is saved, not on how many
// threads deflate it.
TEST_F(SavingTest, TheSingleArchiveIsTheSameWhateverTheThreads)
{
    // A fixed seed, and the data is made once outside the loop: all three rounds save the same
    // bytes, and only the number of workers differs.
    std::mt19937_64 rng(7);
    std::string noise(3 * 1024 * 1024 + 100, '\0');
    for (char& ch : noise) ch = char(rng());
    std::string text;
    while (text.size() < 2500000) text += "the saving thread writes recovered files ";
    QByteArray first;
    // The round with one worker comes first and supplies the archive that the runs with 6 and 3
    // workers have to match byte for byte.
    for (const int workers : {1, 6, 3}) {
        SCOPED_TRACE(workers);
        QTemporaryDir dest;
        MemoryScanner scanner;
        HandStore store;
        const std::uint32_t docs = store.Folder(kFatRootId, QStringLiteral("Docs"));
        // The files get a fixed date, as an archive stores one for each entry and a date that
        // changed between rounds would alter the bytes.
        store.File(scanner, docs, QStringLiteral("noise.bin"), noise, false, 0x4F7D00006000ull);
        store.File(scanner, docs, QStringLiteral("text.txt"), text, false, 0x4F7D00006000ull);
        store.File(scanner, kFatRootId, QStringLiteral("small.txt"), "small", false, 0x4F7D00006000ull);
        // An empty file, the smallest case: it gives the workers no data at all but still needs
        // its entry in the archive.
        store.File(scanner, kFatRootId, QStringLiteral("empty"), "", false, 0x4F7D00006000ull);
        ScriptedAnswerer answerer;
        SavingRequest request = Request(dest.path(), scanner, answerer, 4);
        request.zip = true;
        request.zipMode = 1;
        request.zipWorkers = workers;
        const SavingSummary summary = RunSave(request);
        EXPECT_TRUE(summary.Complete()) << summary.Text().toStdString();
        const QString archive = dest.path() + QStringLiteral("/Recovered Data.zip");
        const QByteArray bytes = ReadFile(archive);
        // Only the first archive is examined in detail. The later ones must be equal to it, so its
        // layout, the tools' verdict and the methods (0 stored, 8 deflated) hold for them too.
        if (first.isEmpty()) {
            first = bytes;
            std::vector<ZipEntryInfo> entries;
            EXPECT_EQ(ZipLayoutProblems(archive, &entries), "");
            EXPECT_EQ(ZipToolProblems(archive), "");
            std::map<std::string, int> methods;
            for (const ZipEntryInfo& e : entries) methods[e.name] = e.method;
            EXPECT_EQ(methods["Docs/noise.bin"], 0) << "random bytes are stored";
            EXPECT_EQ(methods["Docs/text.txt"], 8);
            continue;
        }
        // Compared inside EXPECT_TRUE, so that a difference is reported without printing several
        // megabytes of archive.
        EXPECT_TRUE(bytes == first);
    }
}
