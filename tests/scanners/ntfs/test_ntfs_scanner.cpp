// The NTFS scanner on real volumes: the quick scan's phases and counters,
// damaged records and indexes, unreadable sectors, record location, file
// data through the scanner's readers.
#include "tests/scanners/ntfs/NtfsTestSupport.h"

#include <QByteArray>
#include <QSet>
#include <algorithm>

#include "devices/SectorAccess.h"
#include "scanners/ntfs/Lznt1.h"
#include "scanners/ntfs/NtfsRunList.h"

using namespace ntfstest;

namespace {

// Fixture for tests that scan real volume images. The scanner reports through the App() object,
// which outlives a single test, so TearDown resets the modes, flags and stored results. The static
// helpers turn a path into a record number and a record number into a byte offset, so that a test
// can damage one chosen record with Patch and scan again.
class NtfsScanTest : public testing::Test {
protected:
    void TearDown() override
    {
        // The reader installed by the failed-read test captures that test's locals by reference.
        // It has to be gone before another test reads sectors, or the call would go through dead
        // references.
        SetRaidRangeReader({});
        App().RaidMode = 0;
        App().ImageMode = 0;
        App().SetWorkerEnded();
        App().SetScanRunning(false, false);
        App().FreeFileDataBuffer();
        App().RecoveryCategoryFlags = {};
        App().Store().ClearResults();
    }

    // The byte offset of a record in a volume image.
    static std::uint64_t recordOffset(NTFileSys& scanner, std::uint32_t record)
    {
        // second is non-zero only when the record's two halves lie in different runs. Callers
        // patch at offsets up to 0x3FE from the returned position, which is right only for a
        // record in one piece, so a split record fails here.
        std::uint64_t second = 0;
        const std::uint64_t sector = scanner.MftRecordToSector(record, second);
        EXPECT_NE(sector, 0u);
        EXPECT_EQ(second, 0u);
        return sector * 512;
    }

    // Where a UTF-16 name lies inside a record of an image.
    static std::size_t findName(const std::vector<std::uint8_t>& record, const std::u16string& name)
    {
        // The name is stored in UTF-16 little-endian, so each character gives its low byte first:
        // 'a' becomes 61 00.
        std::vector<std::uint8_t> pattern;
        for (char16_t c : name) {
            pattern.push_back(std::uint8_t(c));
            pattern.push_back(std::uint8_t(c >> 8));
        }
        auto it = std::search(record.begin(), record.end(), pattern.begin(), pattern.end());
        // 0 stands for "not found". No real name can start there, because a record begins with its
        // header; callers check for a minimum offset before they subtract from the result.
        return it == record.end() ? 0 : std::size_t(it - record.begin());
    }

    // A missing path fails the test but does not end it, and 0 is returned. Code that goes on with
    // the result would then be working on record 0.
    static std::uint32_t idOf(const std::vector<ScannedItem>& items, const QString& path)
    {
        const ScannedItem* i = FindPath(items, path);
        EXPECT_TRUE(i) << path.toStdString();
        return i ? i->record.Id : 0;
    }
};

}  // namespace

TEST_F(NtfsScanTest, QuickScanPhasesCountersAndStatus)
{
    ImageSource source(testmedia::path(QStringLiteral("ntfs-mixed.img")));
    NTFileSys scanner;
    std::vector<std::pair<QString, std::uint32_t>> phases;
    QStringList texts;
    int resets = 0, statusSignals = 0;
    std::uint32_t lastProgress = 0;
    // The lambda copies the caption and phase number at the moment of the signal. Reading them
    // after the scan would show only their last values.
    QObject::connect(&scanner, &ScannerBase::ResetProgress, [&] {
        ++resets;
        phases.emplace_back(App().PhaseText, App().CurrentPhase.load());
    });
    QObject::connect(&scanner, &ScannerBase::ProcessInfo, [&](const QString& t) { texts << t; });
    QObject::connect(&scanner, &ScannerBase::SetStatusMsg, [&](bool) { ++statusSignals; });
    QObject::connect(&scanner, &ScannerBase::SetProgressValue, [&](quint32 v) { lastProgress = v; });

    const auto items = QuickScan(scanner);
    ASSERT_EQ(scanner.LastQuickScanOutcome(), NTFileSys::QuickScanOutcome::Completed);
    // Phase 1 is announced with its caption; phases 2 and 3 send the signal
    // first and write their captions after it.
    ASSERT_EQ(resets, 3);
    EXPECT_EQ(phases[0], std::make_pair(QStringLiteral("Phase 1 of 3"), 1u));
    EXPECT_EQ(App().PhaseText, QStringLiteral("Phase 3 of 3"));
    EXPECT_EQ(App().CurrentPhase, 2u);
    EXPECT_TRUE(texts.contains(QStringLiteral("Searching deleted entries")));

    std::uint32_t files = 0, folders = 0;
    for (const ScannedItem& i : items) (i.record.Attributes & kAttrFolder) ? ++folders : ++files;
    // The count is one higher than the list, and the extra entry is counted with the folders:
    // FoundFileCount equals files and ScannedEntryCount equals folders + 1, which together make
    // items.size() + 1.
    EXPECT_EQ(App().EntriesFoundCount, items.size() + 1);
    EXPECT_EQ(App().FoundFileCount, files);
    EXPECT_EQ(App().ScannedEntryCount, folders + 1);
    // SetStatusMsg is sent once for each counted entry, so its total matches EntriesFoundCount and
    // not the number of listed items.
    EXPECT_EQ(statusSignals, int(items.size()) + 1);
    EXPECT_EQ(texts.last(), QString::number(items.size() + 1) + QStringLiteral(" Entries Found"));
    EXPECT_EQ(lastProgress, App().ProgressValue);

    // What the records say about some of the items.
    const ScannedItem* tiny = FindPath(items, QStringLiteral("tiny.txt"));
    ASSERT_TRUE(tiny);
    // "hello resident" and its newline make 15 bytes, small enough to lie inside the file record.
    // Start then holds the record number instead of a cluster.
    EXPECT_EQ(+tiny->record.Size, 15u);
    EXPECT_EQ(+tiny->record.Start, +tiny->record.Id);
    // Record 5 is the root folder on every NTFS volume, so a file at the top level has it as
    // parent.
    EXPECT_EQ(+tiny->record.ParentId, 5u);
    EXPECT_NE(+tiny->record.ModifiedTime, 0u);
    const ScannedItem* text = FindPath(items, QStringLiteral("Compressed/text-200k.txt"));
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->record.Flags & kFlagCompressedOrChained);
    const ScannedItem* deleted = FindPath(items, QStringLiteral("Trash/Old Project/src/main.c"));
    ASSERT_TRUE(deleted);
    EXPECT_TRUE(deleted->record.Flags & kFlagDeleted);
    const ScannedItem* lost = FindPath(items, QStringLiteral("Lost Folder(s)"));
    ASSERT_TRUE(lost);
    // The folder for lost items has no record on the volume. Its Id is a reserved number, which
    // later serves as an item whose record cannot be found.
    EXPECT_EQ(+lost->record.Id, 0xFFFFFFu);
    // The folder's index blocks that its bitmap marks free still hold names
    // of removed files: those are reported as deleted, never as live.
    int fillers = 0;
    for (const ScannedItem& i : items) {
        if (!i.path.startsWith(QStringLiteral("Fragmented/filler-"))) continue;
        ++fillers;
        EXPECT_TRUE(i.record.Flags & kFlagDeleted) << i.path.toStdString();
    }
    // Without a lower bound the loop above would also pass if no filler file had been reported at
    // all.
    EXPECT_GT(fillers, 300);
    // Every record is reported once, whichever phase reached it.
    QSet<std::uint32_t> seen;
    for (const ScannedItem& i : items) {
        EXPECT_FALSE(seen.contains(+i.record.Id)) << i.path.toStdString();
        seen.insert(+i.record.Id);
    }
}

TEST_F(NtfsScanTest, IndexNamingAnAncestorEndsInsteadOfRecursing)
{
    const QString image = CopyImage(QStringLiteral("ntfs-mixed.img"));
    ImageSource source(image);
    NTFileSys scanner;
    const auto before = QuickScan(scanner);
    const std::uint32_t documents = idOf(before, QStringLiteral("Documents"));
    const std::uint32_t year = idOf(before, QStringLiteral("Documents/Reports/2024"));
    ASSERT_TRUE(FindPath(before, QStringLiteral("Documents/Reports/2024/annual.bin")));

    // The entry of annual.bin in the resident index of 2024 now names the
    // folder Documents, as a folder.
    const std::uint64_t at = recordOffset(scanner, year);
    const std::vector<std::uint8_t> rec = ReadAt(image, at, 1024);
    const std::size_t entryName = findName(rec, u"annual.bin");
    // A name starts 0x52 bytes into its index entry: 0x10 bytes of entry header, then 0x42 bytes
    // of the file name attribute before its text. The check keeps the subtraction below from
    // wrapping.
    ASSERT_GT(entryName, 0x52u);
    const std::size_t entry = entryName - 0x52;
    // Both patches end by entry + 0x4C. Staying below 0x1FE keeps them off the last two bytes of
    // the first sector, which belong to the fixup, so the record still passes as intact.
    ASSERT_LT(entry + 0x50, 0x1FEu);
    std::vector<std::uint8_t> patch(4);
    // The entry starts with an 8-byte file reference. Only its low 4 bytes, the record number, are
    // replaced; the sequence number in the top bytes stays that of annual.bin.
    put32(patch, 0, documents);
    Patch(image, at + entry, patch);
    // The flags of the file name attribute lie at 0x38, so at 0x10 + 0x38 = 0x48 in the entry.
    // 0x10000000 marks a folder, and 0x20 is the archive bit.
    put32(patch, 0, 0x10000020);
    Patch(image, at + entry + 0x48, patch);

    // Two loops in the tree are tried on the same image: first the entry leads two levels up to
    // Documents, then the second patch overwrites it and the folder 2024 contains itself. A walk
    // that follows entries without remembering visited records would not end.
    for (std::uint32_t self : {documents, year}) {
        put32(patch, 0, self);
        Patch(image, at + entry, patch);
        const auto items = QuickScan(scanner);
        EXPECT_EQ(scanner.LastQuickScanOutcome(), NTFileSys::QuickScanOutcome::Completed);
        int documentsSeen = 0;
        // The comparison adds 1 for each item with the record number of Documents, so a second
        // report under another path would show as 2.
        for (const ScannedItem& i : items) documentsSeen += i.record.Id == documents;
        EXPECT_EQ(documentsSeen, 1) << self;
        // No index names annual.bin now; the pass over the records the walk
        // missed still places it in its folder.
        const ScannedItem* annual = FindPath(items, QStringLiteral("Documents/Reports/2024/annual.bin"));
        ASSERT_TRUE(annual) << self;
        EXPECT_FALSE(annual->record.Flags & kFlagDeleted);
        EXPECT_TRUE(FindPath(items, QStringLiteral("Documents/Reports/report-q1.bin"))) << self;
    }
}

TEST_F(NtfsScanTest, TornRecordsAreNotRead)
{
    const QString image = CopyImage(QStringLiteral("ntfs-mixed.img"));
    ImageSource source(image);
    NTFileSys scanner;
    const auto before = QuickScan(scanner);
    const std::uint32_t deleted = idOf(before, QStringLiteral("Trash/data.bin"));
    const ScannedItem* live = FindPath(before, QStringLiteral("Documents/Reports/report-q1.bin"));
    ASSERT_TRUE(live);
    const FoundItemRecord liveRecord = live->record;
    // One deleted and one live record are torn, because they are found in different ways: the live
    // file also has an entry in its folder's index, the deleted one depends on its record.
    for (std::uint32_t record : {deleted, liveRecord.Id}) {
        const std::uint64_t at = recordOffset(scanner, record);
        // 0x3FE is 512 + 510, the last two bytes of the record's second sector. Each sector of a
        // record ends with the same update number; XOR with a non-zero value makes this one
        // differ, so the fixup check must reject the record.
        std::vector<std::uint8_t> end = ReadAt(image, at + 0x3FE, 2);
        end[0] ^= 0x5A;  // the second sector did not reach the disk
        Patch(image, at + 0x3FE, end);
    }
    const auto items = QuickScan(scanner);
    EXPECT_FALSE(FindPath(items, QStringLiteral("Trash/data.bin")));
    // The live file is still listed by its folder's index, but its data
    // cannot be read through the torn record.
    ASSERT_TRUE(FindPath(items, QStringLiteral("Documents/Reports/report-q1.bin")));
    // Starting at -1 shows that the 0 checked below was written by the read and was not there
    // before.
    int result = -1;
    EXPECT_TRUE(ReadItem(scanner, liveRecord, &result).empty());
    EXPECT_EQ(result, 0);
}

TEST_F(NtfsScanTest, FailedReadNeverReportsTheRecordReadBefore)
{
    const QString image = testmedia::path(QStringLiteral("ntfs-mixed.img"));
    ImageSource source(image);
    NTFileSys scanner;
    const auto before = QuickScan(scanner);
    const std::uint32_t failing = idOf(before, QStringLiteral("Trash/data.bin"));
    std::uint64_t second = 0;
    // The sector is looked up while the image is still read normally, before the failing reader is
    // put in place.
    const std::uint64_t failingSector = scanner.MftRecordToSector(failing, second);
    ASSERT_NE(failingSector, 0u);

    // Reads go through the sector layer's range reader, which fails for the
    // record's first sector.
    auto src = FileBlockSource::Open(image);
    ASSERT_TRUE(src);
    SetRaidRangeReader([&](std::uint64_t sector, void* buffer, std::uint32_t bytes) {
        // A partly used last sector counts as read: 1024 bytes make 2 sectors, 1025 make 3. Any
        // request that touches the failing sector then fails as a whole, also when it covers many
        // records at once.
        const std::uint64_t sectors = (bytes + 511) / 512;
        if (failingSector >= sector && failingSector < sector + sectors) {
            // The buffer is cleared on failure, and the scanner has only the return value 0 to
            // tell it that these zeros are not disk contents.
            std::memset(buffer, 0, bytes);
            return 0;
        }
        return src->ReadExact(sector * 512, buffer, bytes) ? 1 : 0;
    });
    App().RaidMode = 1;
    App().ImageMode = 0;
    const auto items = QuickScan(scanner, 0);
    EXPECT_EQ(scanner.LastQuickScanOutcome(), NTFileSys::QuickScanOutcome::Completed);
    EXPECT_FALSE(FindPath(items, QStringLiteral("Trash/data.bin")));
    EXPECT_GE(App().ReadErrorCount, 1u);
    // Everything else the scan found before is found again, once.
    EXPECT_EQ(items.size() + 1, before.size());
    // The count alone could hide an error: if the record read before were reported again in place
    // of a lost one, the total would still fit. Distinct paths rule that out.
    QSet<QString> paths;
    for (const ScannedItem& i : items) paths.insert(i.path);
    EXPECT_EQ(std::size_t(paths.size()), items.size());
}

TEST_F(NtfsScanTest, RootIndexUnreadableFallsBackToTheSweep)
{
    const QString image = CopyImage(QStringLiteral("ntfs-mixed.img"));
    ImageSource source(image);
    NTFileSys scanner;
    QuickScan(scanner);
    // Breaking the end of the first sector of record 5 makes the root folder's record fail its
    // fixup check. The walk down from the root has no index to start from, so the nested paths
    // below must come from the records' own parent references.
    const std::uint64_t at = recordOffset(scanner, 5);
    std::vector<std::uint8_t> end = ReadAt(image, at + 0x1FE, 2);
    end[1] ^= 0x01;
    Patch(image, at + 0x1FE, end);
    const auto items = QuickScan(scanner);
    EXPECT_TRUE(FindPath(items, QStringLiteral("tiny.txt")));
    EXPECT_TRUE(FindPath(items, QStringLiteral("Documents/Reports/2024/annual.bin")));
    EXPECT_TRUE(FindPath(items, QStringLiteral("Trash/Old Project/src/main.c")));
}

TEST_F(NtfsScanTest, DeletedFileWithoutUsableSizeKeepsItsRunsForSaving)
{
    const QString image = CopyImage(QStringLiteral("ntfs-mixed.img"));
    ImageSource source(image);
    NTFileSys scanner;
    const auto before = QuickScan(scanner);
    const std::uint32_t record = idOf(before, QStringLiteral("Trash/data.bin"));
    const std::uint64_t at = recordOffset(scanner, record);
    std::vector<std::uint8_t> rec = ReadAt(image, at, 1024);
    // The fixup is applied to the copy in memory only, so that the attributes can be parsed. The
    // image keeps its stored sector ends, and the patches below must leave those alone.
    ASSERT_EQ(ntfs::ApplyFixup(rec.data(), rec.size(), "FILE"), ntfs::FixupStatus::Ok);
    const auto data = ntfs::FileRecord(rec.data(), rec.size()).FindNamed(ntfs::AttrData, u"");
    ASSERT_TRUE(data && data->nonResident);
    // The sizes read 0 and the run list breaks after its first run.
    std::vector<std::uint8_t> zero(8, 0);
    // Offset 0x30 of a non-resident attribute holds the 8-byte data size.
    Patch(image, at + data->offset + 0x30, zero);
    std::vector<ntfs::RunExtent> runs;
    std::size_t endPos = 0;
    ASSERT_EQ(ntfs::DecodeRunList(data->bytes, data->runsOffset, 0, runs, &endPos), ntfs::RunListStatus::Ok);
    ASSERT_EQ(runs.size(), 1u);
    ASSERT_LT(data->offset + endPos, 0x1FEu);
    // endPos lies just after the list's closing 0 byte, so this overwrites that byte. 0x90 has 0
    // in its low half, which means a run without length bytes: the decoder gives up there but
    // keeps the run it has already read.
    Patch(image, at + data->offset + endPos - 1, {0x90});

    const auto items = QuickScan(scanner);
    const ScannedItem* item = FindPath(items, QStringLiteral("Trash/data.bin"));
    ASSERT_TRUE(item);
    EXPECT_EQ(+item->record.Size, 0u);
    const auto node = std::find_if(scanner.FileNodeList.begin(), scanner.FileNodeList.end(),
                                   [&](const ntfs::NtfsFileNode& n) { return n.record == record; });
    ASSERT_NE(node, scanner.FileNodeList.end());
    // The payload holds exactly one entry, the run that was decoded before the break.
    ASSERT_EQ(node->payload.size(), sizeof(ntfs::DataRunEntry));
    ntfs::DataRunEntry entry;
    std::memcpy(&entry, node->payload.data(), sizeof entry);
    EXPECT_EQ(+entry.length, runs[0].length);
    EXPECT_EQ(+entry.lcnField, std::uint32_t(runs[0].lcn));
    EXPECT_EQ(entry.marker, 'S');
    // A deleted file with a size gets no node.
    const std::uint32_t other = idOf(items, QStringLiteral("Trash/notes.txt"));
    EXPECT_TRUE(std::none_of(scanner.FileNodeList.begin(), scanner.FileNodeList.end(),
                             [&](const ntfs::NtfsFileNode& n) { return n.record == other; }));
}

TEST_F(NtfsScanTest, StoredRecordLookupStaysInsideTheStore)
{
    ImageSource source(testmedia::path(QStringLiteral("ntfs-mixed.img")));
    NTFileSys scanner;
    const auto items = QuickScan(scanner);
    const std::uint32_t a = idOf(items, QStringLiteral("tiny.txt"));
    const std::uint32_t b = idOf(items, QStringLiteral("Documents/one-byte.txt"));
    std::uint64_t second = 0;
    // Two rows for real records. The third value is the one passed with the record number to
    // ReportOrphanRecord below, 5 and 64, and the fourth is the record number itself.
    scanner.RecordRefStore = {{scanner.MftRecordToSector(a, second), 0, 5, a, 1, 0},
                              {scanner.MftRecordToSector(b, second), 0, 64, b, 1, 0}};
    // With the base at a, row 0 belongs to a. Row 1 would be record a + 1 by index, so b is found
    // that way only if it happens to follow a; otherwise the search has to find it.
    scanner.RecordRefBase = a;
    const std::uint32_t before = App().EntriesFoundCount;
    // One past the last row: not in the store, so not reported.
    EXPECT_EQ(scanner.ReportOrphanRecord(a + 2 > b ? a + 2 : b + 1, 5), 0);
    EXPECT_EQ(App().EntriesFoundCount, before);
    // A row found by its index and one found by the search.
    EXPECT_EQ(scanner.ReportOrphanRecord(a, 5), 1);
    EXPECT_EQ(scanner.ReportOrphanRecord(b, 64), 1);
    EXPECT_EQ(App().EntriesFoundCount, before + 2);
    std::uint64_t sector = 0;
    EXPECT_EQ(scanner.FindStoredRecordSector(sector, b), 1);
    EXPECT_EQ(sector, +scanner.RecordRefStore[1].sector);
    // Record 3 is below the base, so its unsigned distance from the base wraps to a huge index.
    // The lookup must answer 0 and not read a row there.
    EXPECT_EQ(scanner.FindStoredRecordSector(sector, 3), 0);
    scanner.RecordRefStore.clear();
}

TEST_F(NtfsScanTest, RecordsSplitOverRuns)
{
    NTFileSys scanner;
    // With one sector per cluster a 1024-byte record takes two clusters, so record n starts at
    // cluster 2n of the table and runs of odd length cut records in half.
    scanner.SectorsPerCluster = 1;
    scanner.RecordBytes = 1024;
    scanner.VolumeSectors = 100000;
    const auto run = [](std::uint64_t vcn, std::uint64_t length, std::int64_t lcn) {
        ntfs::RunExtent r;
        r.vcn = vcn;
        r.length = length;
        r.lcn = lcn;
        return r;
    };
    // The six runs hold 3 + 1 + 4 + 2 + 1 + 3 = 14 clusters, which gives the 7 records expected
    // below. Record 1 covers table clusters 2 and 3, which lie at 102 and 200; record 6 starts at
    // table cluster 12, the second of the last run, at 601.
    scanner.SetMftRuns({run(0, 3, 100), run(3, 1, 200), run(4, 4, 300), run(8, 2, 400), run(10, 1, 500),
                        run(11, 3, 600)});
    EXPECT_EQ(scanner.RecordCount(), 7u);
    struct Case {
        std::uint32_t record;
        std::uint64_t first, second;
    };
    // Record 1 begins in the last sector of a run; record 5 begins on a
    // one-sector run, its second half in the run after it.
    const std::vector<Case> cases = {{0, 100, 0}, {1, 102, 200}, {2, 300, 0}, {3, 302, 0},
                                     {4, 400, 0}, {5, 500, 600}, {6, 601, 0}};
    for (const Case& c : cases) {
        // 77 is none of the expected values, so a call that leaves second unset for an unsplit
        // record is noticed.
        std::uint64_t second = 77;
        EXPECT_EQ(scanner.MftRecordToSector(c.record, second), c.first) << c.record;
        EXPECT_EQ(second, c.second) << c.record;
    }
    std::uint64_t second = 0;
    // Record 7 would start at table cluster 14, just past the last run, and 0 is the answer for a
    // record without a place.
    EXPECT_EQ(scanner.MftRecordToSector(7, second), 0u);
}

TEST_F(NtfsScanTest, FileDataThroughTheBufferAndTheStream)
{
    ImageSource source(testmedia::path(QStringLiteral("ntfs-mixed.img")));
    NTFileSys scanner;
    const auto items = QuickScan(scanner);
    GlobalApp& g = App();

    // Resident: the record's 1024-byte copy, length out the $DATA offset.
    FoundItemRecord tiny = FindPath(items, QStringLiteral("tiny.txt"))->record;
    std::uint8_t copy[1024] = {};
    std::uint64_t length = 0, clusters = 0;
    ASSERT_EQ(scanner.ReadFileData(tiny, length, clusters, copy), 1);
    ASSERT_TRUE(g.FileDataBuffer);
    EXPECT_EQ(g.FileDataBuffer->size(), 1024);
    EXPECT_TRUE(g.FileDataBuffer->startsWith("hello resident\n"));
    // The attributes follow the record's header, so an offset of $DATA must be beyond it.
    EXPECT_GT(length, 0x38u);
    std::uint32_t bytes = 0;
    EXPECT_TRUE(scanner.GetFileDataRuns(tiny, bytes, clusters, nullptr).empty());
    EXPECT_EQ(bytes, length);
    EXPECT_EQ(ReadItem(scanner, tiny), std::vector<std::uint8_t>({'h', 'e', 'l', 'l', 'o', ' ', 'r', 'e', 's', 'i',
                                                                  'd', 'e', 'n', 't', '\n'}));

    // No usable record: nothing, the buffer left alone.
    g.FreeFileDataBuffer();
    FoundItemRecord lost = FindPath(items, QStringLiteral("Lost Folder(s)"))->record;
    // The item is made to look like a file with contents, so that the refusal comes from its
    // missing record and not from its being an empty folder.
    lost.Attributes = kAttrFile;
    lost.Size = 100;
    EXPECT_EQ(scanner.ReadFileData(lost, length, clusters, copy), 0);
    EXPECT_EQ(g.FileDataBuffer, nullptr);

    // A plain file: whole clusters, the data where the stream puts it.
    FoundItemRecord annual = FindPath(items, QStringLiteral("Documents/Reports/2024/annual.bin"))->record;
    ASSERT_EQ(scanner.ReadFileData(annual, length, clusters, nullptr), 1);
    ASSERT_TRUE(g.FileDataBuffer);
    // 300000 bytes need 74 clusters of 4096, so the buffer has 303104 bytes. The last 3104 are
    // beyond the end of the file, and the comparison below stops at the streamed size.
    EXPECT_EQ(std::uint64_t(g.FileDataBuffer->size()), (300000 + 4095) / 4096 * 4096);
    const std::vector<std::uint8_t> streamed = ReadItem(scanner, annual);
    ASSERT_EQ(streamed.size(), 300000u);
    EXPECT_EQ(std::memcmp(g.FileDataBuffer->constData(), streamed.data(), streamed.size()), 0);
    const auto runs = scanner.GetFileDataRuns(annual, bytes, clusters, nullptr);
    // For a file with runs, bytes is the size of the returned run entries. For the resident file
    // above it was the $DATA offset, with nothing returned.
    EXPECT_EQ(bytes, runs.size());
    EXPECT_EQ(runs.size() % sizeof(ntfs::DataRunEntry), 0u);
    EXPECT_EQ(clusters, (300000u + 4095) / 4096);
    g.FreeFileDataBuffer();
}

TEST_F(NtfsScanTest, FilesLargerThanMemoryAreStreamedOnly)
{
    ImageSource source(testmedia::path(QStringLiteral("ntfs-sparse5g.img")));
    NTFileSys scanner;
    const auto items = QuickScan(scanner);
    const ScannedItem* huge = FindPath(items, QStringLiteral("huge-sparse.bin"));
    ASSERT_TRUE(huge);
    EXPECT_EQ(+huge->record.Size, 5ull << 30);
    FoundItemRecord r = huge->record;
    std::uint64_t length = 0, clusters = 0;
    // The whole file would have to fit in one buffer, so the call returns 0 and allocates none.
    EXPECT_EQ(scanner.ReadFileData(r, length, clusters, nullptr), 0);
    EXPECT_EQ(App().FileDataBuffer, nullptr);
    // The stream: the first chunks only (the sink stops it).
    std::uint64_t got = 0;
    std::vector<std::uint8_t> head;
    // Returning false ends the read once 8 MiB have arrived. Only the head is kept, and it may
    // grow somewhat past 200000 bytes, since the size is checked before a piece is added.
    scanner.ReadItemData(r, [&](const std::uint8_t* p, std::size_t n) {
        if (head.size() < 200000) head.insert(head.end(), p, p + std::min<std::size_t>(n, 200000));
        got += n;
        return got < (8u << 20);
    });
    ASSERT_GE(head.size(), 200000u);
    // The start must hold real data. Otherwise a reader that delivers nothing but zeros would pass
    // the next check.
    EXPECT_NE(std::count(head.begin(), head.begin() + 100000, 0), 100000);
    EXPECT_EQ(std::count(head.begin() + 100000, head.begin() + 200000, 0), 100000);  // past the initialized size
}

TEST_F(NtfsScanTest, CompressionUnitsLandAtTheirOwnOffsets)
{
    const QString image = CopyImage(QStringLiteral("ntfs-mixed.img"));
    ImageSource source(image);
    NTFileSys scanner;
    const auto items = QuickScan(scanner);
    FoundItemRecord text = FindPath(items, QStringLiteral("Compressed/text-200k.txt"))->record;
    const std::vector<std::uint8_t> original = ReadItem(scanner, text);
    ASSERT_EQ(original.size(), 204800u);

    std::uint32_t bytes = 0;
    std::uint64_t clusters = 0;
    const auto runs = scanner.GetFileDataRuns(text, bytes, clusters, nullptr);
    ASSERT_TRUE(text.Flags & kFlagCompressedOrChained);
    ASSERT_GE(runs.size(), sizeof(ntfs::CompressedRunEntry));
    ntfs::CompressedRunEntry first;
    std::memcpy(&first, runs.data(), sizeof first);
    ASSERT_EQ(first.unitFlag, 1);  // the first unit is compressed
    ASSERT_EQ(first.marker, 'S');

    // The first unit now decompresses to 100 bytes and ends.
    // Flag byte 0b10: a literal 'u', then 99 bytes from 1 back; a zero header.
    std::vector<std::uint8_t> unit = {0x03, 0xB0, 0x02, 'u', 0x60, 0x00, 0x00, 0x00};
    // The first run's cluster field counts from cluster 0, so it can be used directly as the
    // unit's place on the volume. Later entries are relative to the run before.
    Patch(image, std::uint64_t(first.lcnField) * scanner.ClusterBytes(), unit);
    std::vector<std::uint8_t> out(65536, 0);
    // produced goes in as the room in the output and comes back as the number of bytes written.
    std::uint32_t produced = 65536;
    ASSERT_EQ(DecompressLznt1(out.data(), produced, unit.data(), std::uint32_t(unit.size())), 1);
    ASSERT_EQ(produced, 100u);

    const std::vector<std::uint8_t> now = ReadItem(scanner, text);
    ASSERT_EQ(now.size(), original.size());
    EXPECT_TRUE(std::all_of(now.begin(), now.begin() + 100, [](std::uint8_t c) { return c == 'u'; }));
    // The unit covers 65536 bytes of the file however little it decompresses to. The gap after the
    // 100 bytes must read as zeros, not as remains of an earlier unit.
    EXPECT_TRUE(std::all_of(now.begin() + 100, now.begin() + 65536, [](std::uint8_t c) { return c == 0; }));
    // The second unit still begins at 65536. A reader that simply appended its output would put it
    // at 100.
    EXPECT_TRUE(std::equal(now.begin() + 65536, now.end(), original.begin() + 65536));
}

namespace {

// Stands in for the results window and only counts the requests to show and close the deep scan
// notice, so the tests run without a real window.
class NoticeWindow : public QObject, public ScanSwitchNotice {
public:
    void RequestSwitchToDeepScanMode(DeepScanReason) override { ++shown; }
    void RequestSwitchToDeepScanModeClose() override { ++closed; }
    int shown = 0;
    int closed = 0;
};

}  // namespace

TEST_F(NtfsScanTest, NoBootSectorSwitchesToTheDeepScanUnlessStopped)
{
    // The first sector is gone, and so is its backup at the end.
    const QString image = CopyImage(QStringLiteral("ntfs-noboot.img"));
    const std::uint64_t sectors = QFile(image).size() / 512;
    // NTFS keeps a copy of its boot sector in the last sector of the volume. The image already
    // lacks the first one, so after this neither can be used.
    Patch(image, (sectors - 1) * 512, std::vector<std::uint8_t>(512, 0));
    ImageSource source(image);
    NoticeWindow window;
    App().ResultsWindowInstance = &window;
    NTFileSys scanner;
    const auto items = QuickScan(scanner);
    EXPECT_EQ(scanner.LastQuickScanOutcome(), NTFileSys::QuickScanOutcome::NoBootSector);
    // The deep scan that followed found the volume's FILE records in its clusters.
    EXPECT_EQ(App().PhaseText, QStringLiteral("Phase 4 of 4"));
    EXPECT_TRUE(FindPath(items, QStringLiteral("Documents/Reports/2024/annual.bin")));
    EXPECT_EQ(window.shown, 1);
    EXPECT_EQ(window.closed, 1);
    EXPECT_TRUE(App().DeepScanRunning());
    EXPECT_EQ(App().RawRecoveryEnabled, 1);

    // Stopped by the user: no notice, no deep scan.
    window.shown = window.closed = 0;
    GlobalApp& g = App();
    g.Store().ResetScanSession();
    // The scan is started by hand here so that the stop request can be placed after the session
    // reset and before the scan begins.
    g.SetStopRequested();
    scanner.FreeScanLists();
    scanner.ResetScanState();
    scanner.SetupFromSelectedDrive(1);
    g.SetScanRunning(true, false);
    scanner.QuickScan();
    EXPECT_EQ(window.shown, 0);
    // The running mode is still the quick scan; a switch would have changed it to the deep scan.
    EXPECT_TRUE(App().QuickScanRunning());
    // The window is a local object, and TearDown does not touch these pointers, so they are
    // cleared here before it is destroyed.
    App().ResultsWindowInstance = App().ResultsWindow = nullptr;

    // With only the first sector gone, the backup serves.
    App().SetWorkerEnded();
    // Opens the unchanged test image, not the patched copy, so its last sector still holds the
    // backup.
    ImageSource backup(testmedia::path(QStringLiteral("ntfs-noboot.img")));
    EXPECT_FALSE(QuickScan(scanner).empty());
    EXPECT_EQ(scanner.LastQuickScanOutcome(), NTFileSys::QuickScanOutcome::Completed);
}

TEST_F(NtfsScanTest, StopDuringTheScanEndsItWithoutTheSwitch)
{
    ImageSource source(testmedia::path(QStringLiteral("ntfs-many.img")));
    NoticeWindow window;
    App().ResultsWindowInstance = &window;
    NTFileSys scanner;
    int reported = 0;
    QObject::connect(&scanner, &ScannerBase::SetStatusMsg, [&](bool) {
        // The comparison is with exactly 50, so the stop is requested once, in the middle of the
        // scan.
        if (++reported == 50) App().SetStopRequested();
    });
    const auto items = QuickScan(scanner);
    EXPECT_EQ(scanner.LastQuickScanOutcome(), NTFileSys::QuickScanOutcome::Stopped);
    // The scan may report a few more entries before it notices the stop, so the limit is a little
    // above 50.
    EXPECT_LT(items.size(), 60u);
    EXPECT_EQ(window.shown, 0);
    App().ResultsWindowInstance = App().ResultsWindow = nullptr;
}

// A stop asked while a file is read (a stop signal, the user's Stop) does
// not cut the read short: every piece goes on to the sink, which decides
// whether the read goes on. A plain file (pieces of 1 MiB) and a compressed
// one (a compression unit at a time).
TEST_F(NtfsScanTest, AStopAskedDuringTheReadIsTheSinksToDecide)
{
    const std::pair<const char*, const char*> cases[] = {{"ntfs-plain.img", "large.bin"},
                                                          {"ntfs-mixed.img", "Compressed/text-200k.txt"}};
    for (const auto& [image, path] : cases) {
        SCOPED_TRACE(path);
        ImageSource source(testmedia::path(QString::fromLatin1(image)));
        NTFileSys scanner;
        const auto items = QuickScan(scanner);
        const ScannedItem* file = FindPath(items, QString::fromLatin1(path));
        ASSERT_TRUE(file);
        const std::vector<std::uint8_t> whole = ReadItem(scanner, file->record);
        // The undisturbed read is the reference for the comparison below, so it must be complete
        // first.
        ASSERT_EQ(whole.size(), std::uint64_t(file->record.Size));
        std::vector<std::uint8_t> data;
        int pieces = 0;
        const int result = scanner.ReadItemData(file->record, [&](const std::uint8_t* p, std::size_t n) {
            data.insert(data.end(), p, p + n);
            ++pieces;
            // The stop is requested with the first piece and again with each later one, while the
            // sink keeps returning true.
            App().RequestStop();
            return true;
        });
        // Done inside the loop as well as in TearDown, because the next case scans again with the
        // same App().
        App().SetWorkerEnded();
        // With a single piece the stop would come only after all data had been delivered, and the
        // test would prove nothing.
        EXPECT_GT(pieces, 1);
        EXPECT_EQ(result, kItemReadComplete);
        EXPECT_TRUE(data == whole) << data.size() << " of " << whole.size() << " bytes";
    }
}
