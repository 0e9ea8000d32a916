// The NTFS deep scan: a volume formatted again over an earlier one, both
// boot sectors gone, FAT folders under a later NTFS, folders rebuilt from
// FILE records alone, and the carved files compared with photorec's.
#include "tests/scanners/ntfs/NtfsTestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include "scanners/raw/HeaderList.h"

using namespace ntfstest;

namespace {

// Hashes the bytes in place: QByteArrayView copies nothing, and the vector outlives the call.
// Comparing digests keeps a failure message short when whole files differ.
QByteArray Sha(const std::vector<std::uint8_t>& d)
{
    return QCryptographicHash::hash(QByteArrayView(reinterpret_cast<const char*>(d.data()), qsizetype(d.size())),
                                    QCryptographicHash::Sha256);
}

// A file that cannot be opened gives an empty array. Sha returns 32 bytes even for empty data, so
// a missing sample makes the comparison fail instead of matching by accident.
QByteArray FileSha(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// pattern_file of tests/media/lib.sh.
std::vector<std::uint8_t> Pattern(std::size_t size, const QByteArray& seed)
{
    std::vector<std::uint8_t> out;
    // Each round hashes the seed followed by the round number as eight bytes, low byte first, and
    // appends the 32-byte digest. For 70000 bytes that takes 2188 rounds, giving 70016 bytes, and
    // the resize below cuts off the last 16. The bytes depend on seed and size alone, so a test
    // can recompute a file without storing it.
    for (std::uint64_t i = 0; out.size() < size; ++i) {
        QByteArray block = seed;
        for (int k = 0; k < 8; ++k) block.append(char(i >> (8 * k)));
        const QByteArray h = QCryptographicHash::hash(block, QCryptographicHash::Sha256);
        out.insert(out.end(), h.begin(), h.end());
    }
    out.resize(size);
    return out;
}

void LoadSignatures()
{
    // QFileInfo::dir() gives the directory that holds the named entry, so the signature list is
    // looked for beside the media directory, provided that path has no trailing slash.
    App().HeaderFilePath =
        QFileInfo(QStringLiteral(BK_TEST_MEDIA_DIR)).dir().absoluteFilePath(QStringLiteral("HeaderFile32.cfg"));
    App().LoadHeaderList();
}

// Runs a deep scan the way the scan thread does.
std::vector<ScannedItem> DeepScan(NTFileSys& scanner)
{
    return ScanSelectedVolume(scanner, true);
}

// The scanners work through the shared App() object, so each test loads the signatures first and
// puts the scan state and result store back afterwards. gtest runs TearDown even when an ASSERT
// has left the test body early, so a failed test does not hand its results to the next one.
class NtfsDeepTest : public testing::Test {
protected:
    void SetUp() override { LoadSignatures(); }
    void TearDown() override
    {
        App().ImageMode = 0;
        App().SetWorkerEnded();
        App().SetScanRunning(false, false);
        App().RawRecoveryEnabled = 0;
        App().Store().ClearResults();
    }
};

}  // namespace

TEST_F(NtfsDeepTest, ReformattedVolumeGivesBackItsEarlierFilesFoldersAndCarvedFiles)
{
    const QString image = testmedia::path(QStringLiteral("ntfs-deep-reformat.img"));
    ASSERT_TRUE(QFileInfo::exists(image));
    // Declared before the scanner and so destroyed after it: the image stays selected for the scan
    // and for the ReadItem calls that follow.
    ImageSource source(image);
    NTFileSys scanner;
    QStringList phases;
    // Connected before the scan so that no phase is missed. Each ResetProgress signal records the
    // text shown at that moment, which makes the list the exact order of phases, repeats included.
    QObject::connect(&scanner, &ScannerBase::ResetProgress, [&] { phases << App().PhaseText; });
    const auto items = DeepScan(scanner);

    // The boot sector is good: no cluster-size vote.
    EXPECT_EQ(phases, (QStringList{QStringLiteral("Phase 2 of 4"), QStringLiteral("Phase 3 of 4"),
                                   QStringLiteral("Phase 4 of 4")}));
    EXPECT_EQ(scanner.SectorsPerCluster, 8);

    // The earlier volume's folders, rebuilt from its FILE records, with
    // their files' bytes.
    const struct {
        const char* path;
        std::size_t size;
        const char* seed;
    } earlier[] = {
        {"Documents/Reports/2024/annual.bin", 300000, "annual"},
        {"Documents/Reports/report-q1.bin", 70000, "q1"},
        {"Pictures/Holiday/beach.jpg", 123457, "beach"},
    };
    for (const auto& e : earlier) {
        const ScannedItem* item = FindPath(items, QString::fromUtf8(e.path));
        ASSERT_TRUE(item) << e.path;
        // The unary plus makes a temporary from the field. EXPECT_EQ takes its arguments by
        // reference and would otherwise bind to the record's member itself.
        EXPECT_EQ(+item->record.Size, e.size) << e.path;
        EXPECT_EQ(+item->record.Origin, kOriginNtfsRecord);
        EXPECT_EQ(ReadItem(scanner, item->record), Pattern(e.size, e.seed)) << e.path;
    }
    EXPECT_TRUE(FindPath(items, QStringLiteral("Documents/café 日本.txt")));

    // The samples copied in before the new format: by name and as carved files.
    const QString samples = testmedia::path(QStringLiteral("carve-samples"));
    const ScannedItem* jpeg = FindPath(items, QStringLiteral("old-a.jpg"));
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(Sha(ReadItem(scanner, jpeg->record)), FileSha(samples + QStringLiteral("/a.jpg")));
    // Collects only folders below Raw Data, so that a folder of the old volume that happens to be
    // called ZIP or DOC cannot satisfy the check on carved types.
    QStringList rawFolders;
    for (const ScannedItem& i : items)
        if ((i.record.Attributes & kAttrFolder) && i.path.startsWith(QStringLiteral("Raw Data/")))
            rawFolders << i.name;
    for (const char* type : {"JPEG", "BMP", "DOC", "XLS", "ZIP", "WAV", "AVI", "PSD"})
        EXPECT_TRUE(rawFolders.contains(QString::fromLatin1(type))) << type;

    // The JPEG written into the volume's last megabyte after the format.
    QFile tailFile(testmedia::path(QStringLiteral("ntfs-deep-reformat.tail")));
    ASSERT_TRUE(tailFile.open(QIODevice::ReadOnly));
    // The .tail file holds a byte offset as decimal text. With 8 sectors of 512 bytes per cluster,
    // dividing by 4096 gives the cluster, for example 1048576 becomes 256. That is the unit of
    // Start in a carved item.
    const std::uint64_t tailCluster = tailFile.readAll().trimmed().toULongLong() / 4096;
    const ScannedItem* tail = nullptr;
    for (const ScannedItem& i : items)
        if (i.path.startsWith(QStringLiteral("Raw Data/JPEG/")) && i.record.Start == tailCluster) tail = &i;
    ASSERT_TRUE(tail) << "no carved JPEG at cluster " << tailCluster;
    EXPECT_EQ(Sha(ReadItem(scanner, tail->record)), FileSha(samples + QStringLiteral("/a.jpg")));
    // Multiplying by 8 turns the cluster back into a sector. The check asks only that it lies in
    // the last 32768 sectors, which is 16 MiB.
    EXPECT_GE(tailCluster * 8, scanner.VolumeSectors - 32768);
}

TEST_F(NtfsDeepTest, ClusterSizeIsVotedWhenBothBootSectorsAreGone)
{
    ImageSource source(testmedia::path(QStringLiteral("ntfs-deep-noboot.img")));
    NTFileSys scanner;
    // The first part takes the steps one at a time: state is cleared, the drive is set up, the
    // boot sector read must report failure, and only then is the vote called directly. The full
    // scan further down must reach the same 8 sectors per cluster by itself.
    scanner.ResetScanState();
    scanner.SetupFromSelectedDrive(1);
    EXPECT_EQ(scanner.ReadBootSector(), 0);
    EXPECT_EQ(scanner.DetectClusterSize(32), 8);

    QStringList phases;
    QObject::connect(&scanner, &ScannerBase::ResetProgress, [&] { phases << App().PhaseText; });
    // The vote reads the volume chunk by chunk with Stop enabled.
    bool stopDisabled = false;
    // Reads are counted through their progress text, and each is checked against the last
    // StopProcess signal. Until one arrives, Stop counts as enabled. Both handlers run inside the
    // emitting call, so the flag is up to date at each read.
    int votingReads = 0, readsWithoutStop = 0;
    QObject::connect(&scanner, &ScannerBase::StopProcess, [&](int enable) { stopDisabled = enable == 0; });
    QObject::connect(&scanner, &ScannerBase::ProcessInfo, [&](const QString& text) {
        if (!text.startsWith(QStringLiteral("Reading Sector "))) return;
        ++votingReads;
        if (stopDisabled) ++readsWithoutStop;
    });
    const auto items = DeepScan(scanner);
    // front() on an empty list is undefined, so an empty list has to end the test here.
    ASSERT_FALSE(phases.isEmpty());
    EXPECT_EQ(phases.front(), QStringLiteral("Phase 1 of 4"));
    // Without this check the next one would also pass if no read had been reported at all.
    EXPECT_GT(votingReads, 0);
    EXPECT_EQ(readsWithoutStop, 0);
    EXPECT_EQ(scanner.SectorsPerCluster, 8);
    // Without a boot sector there is no $MFT run list and no free-space
    // map: the FILE records are still found in the clusters.
    const ScannedItem* annual = FindPath(items, QStringLiteral("Documents/Reports/2024/annual.bin"));
    ASSERT_TRUE(annual);
    EXPECT_EQ(ReadItem(scanner, annual->record), Pattern(300000, "annual"));
}

TEST_F(NtfsDeepTest, FoldersOfAnEarlierFatVolumeGoUnderFatFolders)
{
    ImageSource source(testmedia::path(QStringLiteral("ntfs-deep-overfat.img")));
    NTFileSys scanner;
    const auto items = DeepScan(scanner);
    EXPECT_EQ(scanner.FatDirSectorsPerCluster, 1);
    const ScannedItem* root = FindPath(items, QStringLiteral("FATFolder(s)"));
    ASSERT_TRUE(root);
    EXPECT_EQ(+root->record.Id, 16777214u);
    const ScannedItem* letter = nullptr;
    const ScannedItem* notes = nullptr;
    for (const ScannedItem& i : items) {
        // letter-to-bank has 14 characters before the dot, more than the 8 a short entry can hold,
        // so finding this name shows that the long-name entries were read. notes.txt fits a short
        // entry, where letters are stored in upper case, so its case is ignored.
        if (i.name == QStringLiteral("letter-to-bank.txt")) letter = &i;
        if (i.name.compare(QStringLiteral("notes.txt"), Qt::CaseInsensitive) == 0) notes = &i;
    }
    ASSERT_TRUE(letter);
    ASSERT_TRUE(notes);
    EXPECT_TRUE(letter->path.startsWith(QStringLiteral("FATFolder(s)/"))) << letter->path.toStdString();
    EXPECT_TRUE(letter->path.contains(QStringLiteral("/LETTERS/"))) << letter->path.toStdString();
    EXPECT_EQ(+letter->record.Size, 5000u);
    EXPECT_EQ(ReadItem(scanner, letter->record), Pattern(5000, "fat-letter"));
    EXPECT_EQ(ReadItem(scanner, notes->record), Pattern(12000, "fat-notes"));
}

namespace {

// A volume without boot sectors holding only the FILE records given, at
// chosen sectors; everything else is zero.
QString SyntheticVolume(const std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>>& records,
                        std::uint64_t sectors = 8192)
{
    // The path is fixed, so a second call in the same temporary directory overwrites the earlier
    // image. The file is closed when the function returns, which flushes it before the caller
    // opens it.
    const QString path = testmedia::tempDir() + QStringLiteral("/synthetic-deep.img");
    QFile f(path);
    // EXPECT is used because ASSERT returns without a value, which does not compile in a function
    // that returns a QString.
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Growing the file fills it with zeros. The default 8192 sectors make 4 MiB, and the records
    // must lie below that limit, since a write past it would enlarge the volume.
    f.resize(qint64(sectors * 512));
    for (const auto& [sector, bytes] : records) {
        f.seek(qint64(sector * 512));
        f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
    }
    return path;
}

std::vector<std::uint8_t> FileRecordOf(std::uint32_t number, std::uint32_t parent, const std::u16string& name,
                                       bool folder, bool deleted = false)
{
    // Bit 0 marks a record in use and bit 1 a folder: a live folder gets 3, a live file 1, a
    // deleted file 0.
    RecordBuilder b(std::uint16_t((folder ? 2 : 0) | (deleted ? 0 : 1)));
    b.StandardInformation().FileName(parent, name, ntfs::NamespaceWin32);
    // A folder gets an empty index, so nothing in it names its children and the tree can come only
    // from each record's parent number. A file gets 40 bytes stored inside the record, so it can
    // be read back without any data run.
    if (folder)
        b.IndexRoot({});
    else
        b.Resident(ntfs::AttrData, std::vector<std::uint8_t>(40, 'x'));
    std::vector<std::uint8_t> r = b.OnDisk();
    // The record's own number is written at offset 44. The sector a record lies in says nothing
    // about it here, as with record 41 at sector 100, so this field is what lets children find
    // their parent.
    put32(r, 44, number);
    return r;
}

}  // namespace

// Parent 5 is the root directory of an NTFS volume. The sectors are chosen so that B is met before
// its parent A, and one record lies at sector 8000 of 8192 to show that the search goes on almost
// to the end.
TEST_F(NtfsDeepTest, FoldersAreRebuiltFromRecordsAloneWithLostFoldersForMissingParents)
{
    // 40 folder A under the root, 41 folder B under A (met before A),
    // 42 file under B, 43 and 44 files whose parent 77 was never found,
    // 50 and 51 folders that name each other as parents, 52 a file in 51.
    const QString path = SyntheticVolume({
        {100, FileRecordOf(41, 40, u"B", true)},
        {200, FileRecordOf(40, 5, u"A", true)},
        {300, FileRecordOf(42, 41, u"deep.txt", false)},
        {400, FileRecordOf(43, 77, u"lost1.txt", false, true)},
        {500, FileRecordOf(44, 77, u"lost2.txt", false)},
        {600, FileRecordOf(50, 51, u"Loop50", true)},
        {700, FileRecordOf(51, 50, u"Loop51", true)},
        {800, FileRecordOf(52, 51, u"inloop.txt", false)},
        {8000, FileRecordOf(53, 5, u"near-the-end.txt", false)},
    });
    ImageSource source(path);
    NTFileSys scanner;
    const auto items = DeepScan(scanner);
    QStringList paths;
    for (const ScannedItem& i : items) paths << i.path;
    for (const char* expected : {"A", "A/B", "A/B/deep.txt", "Lost Folder(s)", "Lost Folder(s)/Folder 77/lost1.txt",
                                 "Lost Folder(s)/Folder 77/lost2.txt", "near-the-end.txt"})
        EXPECT_TRUE(paths.contains(QString::fromUtf8(expected))) << expected << "\n" << paths.join(u'\n').toStdString();
    // One placeholder per missing parent.
    EXPECT_EQ(paths.count(QStringLiteral("Lost Folder(s)/Folder 77")), 1);
    // Folders whose parents form a cycle are still shown, once each.
    int loops = 0, inLoop = 0;
    // Counted by name and not by path, because in a cycle either folder could be placed above the
    // other. What matters is that none is dropped or listed twice.
    for (const ScannedItem& i : items) {
        if (i.name.startsWith(QStringLiteral("Loop"))) ++loops;
        if (i.name == QStringLiteral("inloop.txt")) ++inLoop;
    }
    EXPECT_EQ(loops, 2);
    EXPECT_EQ(inLoop, 1);
    const ScannedItem* lost1 = FindPath(items, QStringLiteral("Lost Folder(s)/Folder 77/lost1.txt"));
    ASSERT_TRUE(lost1);
    EXPECT_TRUE(lost1->record.Flags & kFlagDeleted);
    EXPECT_EQ(+lost1->record.Start, 400u);  // the record's sector
    EXPECT_EQ(ReadItem(scanner, lost1->record), std::vector<std::uint8_t>(40, 'x'));
    // The vote found no non-resident record: one sector per cluster.
    EXPECT_EQ(scanner.SectorsPerCluster, 1);
}

// The entries are parsed straight from memory, so no image is opened and the geometry is set by
// hand. With one sector per cluster and 100000 sectors, cluster 200000 lies outside the volume,
// and a size of 0xF0000000 bytes would need 7864320 sectors.
TEST_F(NtfsDeepTest, FatDirectoryEntries)
{
    NTFileSys scanner;
    scanner.ResetScanState();
    scanner.SectorsPerCluster = 1;
    scanner.VolumeSectors = 100000;
    scanner.FatDirSectorsPerCluster = 1;
    // Builds a 32-byte short entry. The name must have at least 11 characters, eight for the base
    // and three for the extension, padded with spaces, because exactly 11 are copied. The cluster
    // is split in two: 200000 is 0x30D40, so 3 goes to offset 20 and 0x0D40 to offset 26.
    const auto shortEntry = [](const char* name11, std::uint8_t attr, std::uint32_t cluster, std::uint32_t size) {
        std::vector<std::uint8_t> e(32, 0);
        std::memcpy(e.data(), name11, 11);
        e[11] = attr;
        put16(e, 20, std::uint16_t(cluster >> 16));
        put16(e, 26, std::uint16_t(cluster));
        put32(e, 28, size);
        return e;
    };
    // Builds one long-name entry, which holds 13 UTF-16 units in three separate groups. A shorter
    // name is followed by one zero unit and then by 0xFFFF: dropped.txt has 11 units, so unit 11
    // is zero and unit 12 is 0xFFFF.
    const auto lfn = [](const std::u16string& part, std::uint8_t seq) {
        std::vector<std::uint8_t> e(32, 0xFF);
        e[0] = seq;
        e[11] = 0x0F;
        e[12] = 0;
        e[13] = 0;
        e[26] = e[27] = 0;
        static const int units[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        for (std::size_t i = 0; i < 13; ++i) {
            const char16_t c = i < part.size() ? part[i] : (i == part.size() ? 0 : 0xFFFF);
            e[units[i]] = std::uint8_t(c);
            e[units[i] + 1] = std::uint8_t(c >> 8);
        }
        return e;
    };
    // The two long-name cases differ in where the long entry lies: at offset 32 it supplies the
    // name, at offset 0 the short name is used. The expected names also show a slash turned into a
    // dash and the 0xE5 of a deleted entry into X. That literal is written in two pieces because a
    // hex escape would swallow the E, A and D after it as further digits.
    struct Case {
        const char* what;
        std::vector<std::vector<std::uint8_t>> entries;  // the last one is parsed
        int result;
        std::u16string name;
        bool deleted;
    } cases[] = {
        {"short name", {shortEntry("README  TXT", 0x20, 10, 100)}, 1, u"README.TXT", false},
        {"no extension", {shortEntry("MAKEFILE   ", 0x20, 10, 100)}, 1, u"MAKEFILE", false},
        {"deleted short name", {shortEntry("\xE5" "EADME  TXT", 0x20, 10, 100)}, 1, u"XEADME.TXT", true},
        {"long name before it", {shortEntry("X       TXT", 0x20, 10, 1), lfn(u"a/b long.txt", 0x41),
                                 shortEntry("ALONG~1 TXT", 0x20, 10, 100)}, 1, u"a-b long.txt", false},
        {"long name from the buffer's start: short name",
         {lfn(u"dropped.txt", 0x41), shortEntry("DROPPE~1TXT", 0x20, 10, 100)}, 1, u"DROPPE~1.TXT", false},
        {"cluster 1", {shortEntry("BAD     TXT", 0x20, 1, 100)}, 0, u"", false},
        {"cluster past the volume", {shortEntry("BAD     TXT", 0x20, 200000, 100)}, 0, u"", false},
        {"size past the volume", {shortEntry("BAD     TXT", 0x20, 10, 0xF0000000u)}, 0, u"", false},
        {"volume label", {shortEntry("LABEL      ", 0x08, 10, 0)}, 0, u"", false},
        {"dot entry", {shortEntry(".          ", 0x10, 10, 0)}, 0, u"", false},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> buffer;
        for (const auto& e : c.entries) buffer.insert(buffer.end(), e.begin(), e.end());
        FoundItemRecord record;
        std::u16string name;
        // The entry to parse is the last in the buffer, so whatever stands before it is what the
        // parser can look back on.
        const std::uint32_t offset = std::uint32_t(buffer.size() - 32);
        EXPECT_EQ(scanner.ParseFatDirEntry(buffer.data(), std::uint32_t(buffer.size()), offset, record, name, 0, 0),
                  c.result)
            << c.what;
        // A rejected entry has no name or record worth comparing.
        if (c.result != 1) continue;
        EXPECT_EQ(name, c.name) << c.what;
        EXPECT_EQ((record.Flags & kFlagDeleted) != 0, c.deleted) << c.what;
        EXPECT_EQ(+record.Start, 10u) << c.what;
        EXPECT_TRUE(record.Flags & kFlagContiguous) << c.what;
    }
}

TEST_F(NtfsDeepTest, CarvedClusterListsFollowFreeClustersAndStopAtTheVolumeEnd)
{
    NTFileSys scanner;
    scanner.ResetScanState();
    scanner.SectorsPerCluster = 8;
    scanner.VolumeSectors = 8 * 100;
    scanner.DeepScanRan = 1;
    // Each pair is a first cluster and a count: 10 to 11, 20 to 22 and 95 to 99, in a volume of
    // 100 clusters. A file of four clusters from 10 takes 10 and 11, then jumps the gap to 20 and
    // 21. Three from 21 take 21, 22 and 95.
    scanner.FreeExtents = {{10, 2}, {20, 3}, {95, 5}};
    using L = std::vector<std::uint32_t>;
    EXPECT_EQ(scanner.BuildClusterListForCarvedFile(10, 4 * 4096), (L{10, 11, 20, 21}));
    EXPECT_EQ(scanner.BuildClusterListForCarvedFile(21, 3 * 4096), (L{21, 22, 95}));
    // Never past the last cluster, never back to the volume's start.
    EXPECT_EQ(scanner.BuildClusterListForCarvedFile(97, 10 * 4096), (L{97, 98, 99}));
    EXPECT_TRUE(scanner.BuildClusterListForCarvedFile(99, 0).empty());
    // 5 GiB does not fit in 32 bits, hence the cast before the shift. From cluster 99 only that
    // one cluster is left, however large the size.
    EXPECT_EQ(scanner.BuildClusterListForCarvedFile(99, (std::uint64_t(5) << 30)).size(), 1u);
}

TEST_F(NtfsDeepTest, EveryFilePhotorecRecoversExactlyIsRecoveredExactly)
{
    const QString photorec = QStandardPaths::findExecutable(QStringLiteral("photorec"));
    // The comparison needs the external program, so the test is skipped where it is absent.
    if (photorec.isEmpty()) GTEST_SKIP() << "photorec is not installed";
    const QString image = testmedia::path(QStringLiteral("ntfs-deep-reformat.img"));
    const QString out = testmedia::tempDir() + QStringLiteral("/photorec");
    QDir().mkpath(out);
    QProcess p;
    p.setWorkingDirectory(out);
    p.start(photorec, {QStringLiteral("/d"), out + QStringLiteral("/rec"), QStringLiteral("/cmd"), image,
                       QStringLiteral("partition_none,fileopt,everything,enable,wholespace,search")});
    ASSERT_TRUE(p.waitForFinished(300000));

    // photorec's files that are byte-exact copies of what was written.
    QSet<QByteArray> originals;
    for (const QFileInfo& s : QDir(testmedia::path(QStringLiteral("carve-samples"))).entryInfoList(QDir::Files))
        originals.insert(FileSha(s.absoluteFilePath()));
    std::map<std::uint64_t, QByteArray> exact;  // start sector -> hash
    static const QRegularExpression name(QStringLiteral("^f(\\d+)"));
    for (const QFileInfo& f : QDir(out + QStringLiteral("/rec.1")).entryInfoList(QDir::Files)) {
        const auto m = name.match(f.fileName());
        const QByteArray h = FileSha(f.absoluteFilePath());
        // The digits in photorec's file names give the start sector. A file counts only if its
        // hash equals that of a sample, so one recovered with extra or missing bytes sets no
        // demand on our scan.
        if (m.hasMatch() && originals.contains(h)) exact[m.captured(1).toULongLong()] = h;
    }
    ASSERT_GE(exact.size(), 5u);

    ImageSource source(image);
    NTFileSys scanner;
    const auto items = DeepScan(scanner);
    // Our files by start sector: carved files by their cluster, files of
    // FILE records by their first run.
    std::map<std::uint64_t, std::vector<QByteArray>> ours;
    for (const ScannedItem& i : items) {
        if (i.record.Attributes & kAttrFolder) continue;
        std::uint64_t start = 0;
        // Start means different things by origin: for a FILE record it is where the record lies,
        // so the data's place has to come from the first run. Files stored inside their record
        // have no run and are passed over. The entry is copied out with memcpy because the byte
        // buffer promises no alignment.
        if (i.record.Origin == kOriginNtfsRecord) {
            FoundItemRecord r = i.record;
            std::uint32_t bytes = 0;
            std::uint64_t clusters = 0;
            const auto runs = scanner.GetFileDataRuns(r, bytes, clusters, nullptr);
            if (runs.size() < sizeof(ntfs::DataRunEntry)) continue;
            ntfs::DataRunEntry first;
            std::memcpy(&first, runs.data(), sizeof first);
            start = std::uint64_t(first.lcnField) * 8;
        } else {
            start = i.record.Start * 8;
        }
        // Only items starting where photorec had an exact file are read and hashed. Several items
        // can share a start, for example a carved file and a named one, so all their hashes are
        // kept and one match is enough.
        if (exact.count(start)) ours[start].push_back(Sha(ReadItem(scanner, i.record)));
    }
    std::size_t matched = 0;
    for (const auto& [sector, hash] : exact) {
        const auto it = ours.find(sector);
        const bool found = it != ours.end() && std::find(it->second.begin(), it->second.end(), hash) != it->second.end();
        // EXPECT lets the loop go on, so one run lists each sector that was missed.
        EXPECT_TRUE(found) << "photorec's exact file at sector " << sector;
        matched += found;
    }
    std::printf("photorec byte-exact files: %zu, also recovered byte-exact here: %zu\n", exact.size(), matched);
}

namespace {

// The bytes make-ntfs-extrec-fixture.sh writes: every cluster one line
// naming the file and the block, repeated.
std::vector<std::uint8_t> ExtrecBlocks(const QByteArray& tag, std::size_t count, std::size_t cluster = 4096)
{
    std::vector<std::uint8_t> out;
    out.reserve(count * cluster);
    for (std::size_t i = 0; i < count; ++i) {
        // For big.bin the line is 21 bytes, such as "big.bin block 000003 ", and 4096 bytes hold
        // 195 of them plus one byte. The text starts afresh in each cluster, so a cluster read
        // from the wrong file or position shows up in the comparison.
        const QByteArray line =
            tag + QByteArrayLiteral(" block ") + QByteArray::number(qulonglong(i)).rightJustified(6, '0') + ' ';
        for (std::size_t k = 0; k < cluster; ++k) out.push_back(std::uint8_t(line[qsizetype(k % line.size())]));
    }
    return out;
}

// repeated applies to the second literal only, which gives a name of 30 + 6 * 18 = 138 characters.
const QString ExtrecFolder =
    QStringLiteral("Renamed Folder With Many Files") + QStringLiteral(" and a longer name").repeated(6);

// What both scans must show of ntfs-extrec.img: the live big.bin and the
// deleted del_big.bin whose names and runs lie in extension records (the
// deleted one's name behind the end marker of its emptied record), the
// folder whose only name lies in one with its 1000 files, and the file
// with three names under each of them.
void ExpectExtensionRecordsFollowed(NTFileSys& scanner, const std::vector<ScannedItem>& items, const char* scan)
{
    SCOPED_TRACE(scan);
    const std::vector<std::uint8_t> big = ExtrecBlocks("big.bin", 400);
    const std::vector<std::uint8_t> delBig = ExtrecBlocks("del_big.bin", 400);
    const ScannedItem* b = FindPath(items, QStringLiteral("big.bin"));
    ASSERT_TRUE(b);
    EXPECT_FALSE(b->record.Flags & kFlagDeleted);
    int result = 0;
    EXPECT_TRUE(ReadItem(scanner, b->record, &result) == big);
    EXPECT_EQ(result, kItemReadComplete);
    const ScannedItem* d = FindPath(items, QStringLiteral("del_big.bin"));
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->record.Flags & kFlagDeleted);
    // The extension record of its last extent was emptied when it was
    // freed: the data its base record maps is read (as Sleuth Kit's icat
    // reads it), and the read says the rest is missing.
    const std::vector<std::uint8_t> got = ReadItem(scanner, d->record, &result);
    EXPECT_EQ(result, kItemReadPartial);
    // Counts the leading bytes that agree. This form of mismatch stops at the shorter range, so a
    // short read is handled too. The expected text contains no zero byte, so the following checks
    // mean: at least 200 of the 400 clusters are right, and after the first difference there are
    // only zeros.
    const std::size_t same =
        std::size_t(std::mismatch(got.begin(), got.end(), delBig.begin(), delBig.end()).first - got.begin());
    EXPECT_GE(same, std::size_t(200) * 4096);
    EXPECT_TRUE(std::all_of(got.begin() + std::ptrdiff_t(same), got.end(), [](std::uint8_t v) { return v == 0; }));
    const ScannedItem* folder = FindPath(items, ExtrecFolder);
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->record.Attributes & kAttrFolder);
    std::size_t inFolder = 0, lost = 0;
    for (const ScannedItem& i : items) {
        // The slash in the prefix leaves out the folder itself, so exactly its 1000 files are
        // counted.
        if (i.path.startsWith(ExtrecFolder + u'/')) ++inFolder;
        if (i.path.startsWith(QStringLiteral("Lost Folder(s)/")) && i.path.contains(QStringLiteral("a long file name")))
            ++lost;
    }
    EXPECT_EQ(inFolder, 1000u);
    EXPECT_EQ(lost, 0u);
    const std::vector<std::uint8_t> linked = ExtrecBlocks("linked", 1, 20000);
    for (const char* path : {"links/orig.bin", "links/second.bin", "third.bin"}) {
        const ScannedItem* l = FindPath(items, QString::fromLatin1(path));
        EXPECT_TRUE(l) << path;
        // A missing name is reported without ending the loop, so the other links are still
        // checked.
        if (l) {
            EXPECT_TRUE(ReadItem(scanner, l->record) == linked) << path;
        }
    }
}

}  // namespace

TEST_F(NtfsDeepTest, NamesAndRunsInExtensionRecordsAreFollowedByBothScans)
{
    ImageSource source(testmedia::path(QStringLiteral("ntfs-extrec.img")));
    {
        NTFileSys scanner;
        const auto items = QuickScan(scanner);
        ExpectExtensionRecordsFollowed(scanner, items, "quick scan");
    }
    // The first scanner is already destroyed here, and emptying the store makes the deep scan find
    // the files by itself. An ASSERT failing in the helper returns only from the helper, so the
    // deep scan runs even after a failed quick scan.
    App().Store().ClearResults();
    NTFileSys scanner;
    const auto items = DeepScan(scanner);
    ExpectExtensionRecordsFollowed(scanner, items, "deep scan");
}

// Finds the extension record in the untouched image first, then damages one header field at a time
// in a fresh copy. Each time both scans must still list big.bin, read it up to the damaged record
// and report the read as partial.
TEST_F(NtfsDeepTest, ExtensionRecordThatDoesNotBelongEndsTheFileThere)
{
    // The extension record holding big.bin's second $DATA extent.
    const QString pristine = testmedia::path(QStringLiteral("ntfs-extrec.img"));
    std::uint64_t extOffset = 0, extentVcn = 0;
    {
        ImageSource source(pristine);
        NTFileSys scanner;
        const auto items = QuickScan(scanner);
        const ScannedItem* b = FindPath(items, QStringLiteral("big.bin"));
        ASSERT_TRUE(b);
        const std::uint32_t base = b->record.Id;
        std::vector<std::uint8_t> buffer;
        for (std::uint32_t n = ntfs::FirstUserRecord; n < scanner.RecordCount(); ++n) {
            if (scanner.ReadMftRecord(n, buffer) != NTFileSys::RecordRead::Ok) continue;
            const ntfs::FileRecord rec(buffer.data(), buffer.size());
            if (rec.BaseReference() != base) continue;
            rec.Walk([&](const ntfs::AttrInfo& a) {
                // An extent that does not start at cluster 0 continues an earlier one, and the
                // lowest such start belongs to the second extent. Zero can stand for nothing found
                // yet because extents starting at 0 are excluded.
                if (a.type == ntfs::AttrData && a.nonResident && a.lowestVcn != 0 &&
                    (extentVcn == 0 || a.lowestVcn < extentVcn)) {
                    extentVcn = a.lowestVcn;
                    std::uint64_t second = 0;
                    extOffset = scanner.MftRecordToSector(n, second) * 512;
                }
                return true;
            });
        }
        App().Store().ClearResults();
    }
    // If no such record was found, the patches below would land at the start of the image and
    // prove nothing.
    ASSERT_NE(extentVcn, 0u);
    ASSERT_NE(extOffset, 0u);
    const std::vector<std::uint8_t> big = ExtrecBlocks("big.bin", 400);
    // Extents before the damaged record cover the clusters below extentVcn, so this many bytes
    // must still be right.
    const std::size_t good = std::size_t(extentVcn) * 4096;

    struct Case {
        const char* what;
        std::uint64_t offset;
        std::vector<std::uint8_t> bytes;
    };
    const std::vector<std::uint8_t> header = ReadAt(pristine, extOffset, 0x30);
    // Adds one to the lowest byte of a little-endian field taken from the real header. At 0xFF it
    // wraps to 0 without a carry, which still differs from the stored value.
    const auto plus1 = [&](std::size_t at, std::size_t width) {
        std::vector<std::uint8_t> v(header.begin() + at, header.begin() + at + width);
        ++v[0];
        return v;
    };
    // Each case changes one field and leaves the others valid, so a scan that skips that one check
    // would read on and fail the test. The patches stay within the first 0x30 bytes, away from the
    // last two bytes of each sector, where NTFS keeps its update sequence number.
    const std::vector<Case> cases = {
        {"its sequence number differs from the list's reference", 0x10, plus1(0x10, 2)},
        {"it names another base record", 0x20, plus1(0x20, 6)},
        {"it names another sequence number of the base", 0x26, plus1(0x26, 2)},
        {"it is not in use while the file is", 0x16, {std::uint8_t(header[0x16] & ~1u)}},
        {"it gives another record number as its own", 0x2C, plus1(0x2C, 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString copy = CopyImage(QStringLiteral("ntfs-extrec.img"));
        Patch(copy, extOffset + c.offset, c.bytes);
        ImageSource source(copy);
        for (const bool deep : {false, true}) {
            SCOPED_TRACE(deep ? "deep scan" : "quick scan");
            NTFileSys scanner;
            const auto items = deep ? DeepScan(scanner) : QuickScan(scanner);
            const ScannedItem* b = FindPath(items, QStringLiteral("big.bin"));
            ASSERT_TRUE(b);
            int result = 0;
            const std::vector<std::uint8_t> data = ReadItem(scanner, b->record, &result);
            // The extents before it are read; nothing after them is taken
            // from a record of another file, and the read says so.
            EXPECT_EQ(result, kItemReadPartial);
            ASSERT_GE(data.size(), good);
            EXPECT_TRUE(std::equal(big.begin(), big.begin() + std::ptrdiff_t(good), data.begin()));
            EXPECT_TRUE(std::all_of(data.begin() + std::ptrdiff_t(good), data.end(), [](std::uint8_t v) { return v == 0; }));
            App().Store().ClearResults();
        }
        QFile::remove(copy);
    }
}
