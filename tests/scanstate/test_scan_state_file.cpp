// Whole scan-state files: written and read back section by section for
// each kind, and every damaged file refused with a message.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <cstring>
#include <functional>
#include <unistd.h>
#include <vector>

#include "devices/DiskInfo.h"
#include "devices/DriveRecordIo.h"
#include "scanstate/ScanStateFile.h"
#include "scanstate/ScannerTables.h"
#include "store/FoundItemRecord.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Entries of the found-item stream: n, the record, the name.
Bytes streamEntry(std::uint32_t id, std::uint8_t attributes, const QString& name)
{
    FoundItemRecord r;
    r.Id = id;
    r.Attributes = attributes;
    r.Size = attributes == kAttrFile ? 1234 : 0;
    Bytes out;
    // The count is in UTF-16 units, not bytes, and has one byte to fit in, so a name passed here
    // may have at most 255 units. "root" gives a count of 4 and, after the record, 8 bytes of
    // text.
    out.push_back(std::uint8_t(name.size()));
    const auto body = SerializeFoundItemRecord(r);
    out.insert(out.end(), body.begin(), body.end());
    for (QChar c : name) {
        // Low byte first, so the result does not depend on the byte order of the machine that runs
        // the test.
        out.push_back(std::uint8_t(c.unicode()));
        out.push_back(std::uint8_t(c.unicode() >> 8));
    }
    return out;
}

// Joins four entries with no separator and no end mark, so a reader finds the next entry only
// through the count byte of the one before. The last entry has a count of 0 and is just that byte
// and its record; tests that count entries still expect it, giving 4.
Bytes sampleStream()
{
    Bytes s;
    for (const Bytes& e : {streamEntry(1, kAttrFolder, QStringLiteral("root")),
                           streamEntry(2, kAttrFolder, QStringLiteral("Folder")),
                           streamEntry(3, kAttrFile, QStringLiteral("a.txt")), streamEntry(4, kAttrFile, QString())})
        s.insert(s.end(), e.begin(), e.end());
    return s;
}

// Builds save data whose header counts, tables and drive bytes agree with each other for the given
// kind. Tests start from this consistent state and change one thing, so whoever adds a row, run,
// file node or drive here must also raise the matching count in the header.
ScanStateSaveData sampleData(std::uint8_t kind)
{
    ScanStateSaveData d;
    ScanStateHeader& h = d.Header;
    h.Kind = kind;
    // The file system as a save takes it from the scanned volume.
    h.FsSubtype = kind == ScanKindFat ? FsSubFat16 : kind == ScanKindExFat ? FsSubExFat : FsSubNtfs;
    h.NodeType = NodeImageVolume;
    h.SourcePath = QStringLiteral("/tmp/volume.img");
    d.Info.DateText = QStringLiteral("2026-1-2 Fri 03:04:05");
    d.Info.Description = QStringLiteral("DATA (sdb1)");
    ntfs::MftRecordRef row;
    row.sector = 4096;
    row.record = 40;
    d.Rows = {row, row};
    h.RowCount = 2;
    if (kind == ScanKindFat) {
        // Counted in sectors of 512 bytes: 3 gives the 1536 bytes put into FatCopy below.
        h.FatLength = 3;
        h.FatChoice = 0;
        d.FatCopy.assign(3 * 512, 0xF8);
        h.ClusterMapBytes = 700;
        d.ClusterMap.assign(700, 1);
    } else if (kind == ScanKindExFat) {
        h.FatLength = 2;
        h.FatChoice = 0;
        h.ClusterMapBytes = 600;  // 1024 bytes on file
        // The exFAT copy is pulled through a callback instead of being held in memory. Each byte
        // is its own absolute position modulo 256, so the content comes out the same however the
        // writer splits its reads, and a chunk stored at the wrong place shows up on reading back.
        d.ReadFatCopy = [](std::uint64_t at, std::uint8_t* out, std::size_t n) {
            for (std::size_t i = 0; i < n; ++i) out[i] = std::uint8_t(at + i);
            return true;
        };
        d.ReadClusterMap = [](std::uint64_t at, std::uint8_t* out, std::size_t n) {
            // Ones up to position 599 and zeros from there on, so the padding up to the sector
            // boundary can be told from the map itself.
            for (std::size_t i = 0; i < n; ++i) out[i] = at + i < 600 ? 1 : 0;
            return true;
        };
    } else {
        // An NTFS file stores its rows in place of the runs, so the rows set above have to go,
        // together with their count, or the runs below would never reach the file.
        h.RowCount = 0;
        d.Rows.clear();
        h.MftRunCount = 2;
        // Two runs of 14 bytes each. The reader compares this with the run count, as the case with
        // 29 bytes among the damaged files shows.
        h.MftRunBytes = 28;
        h.HasMftRuns = 1;
        ntfs::DataRunEntry a, b;
        a.length = 64;
        a.lcnField = 0x100;
        a.lcnSize = 2;
        a.marker = 'S';
        b.length = 16;
        b.lcnField = 0x80;
        b.lcnSize = 1;
        b.marker = 'M';
        d.Runs = {a, b};
        ntfs::NtfsFileNode node;
        node.record = 70;
        node.payload = Bytes(14, 0x33);
        // One node with a payload of 14 bytes and one with none, so the reader has to step by each
        // node's own payload length and cannot assume a fixed size.
        d.FileNodes = {node, ntfs::NtfsFileNode{}};
        h.FileNodeCount = 2;
    }
    auto disk = std::make_unique<DriveNode>();
    disk->NodeType = NodeFixedDisk;
    disk->NodeRecord = DriveRecord::MakeDisk();
    disk->NodeRecord->DiskDriveId = 0x80;
    const Bytes entry = SerializeDriveListEntry(*disk);
    d.DriveListBytes = entry;
    // The same entry twice: the second is only found if the reader works out the exact length of
    // the first.
    d.DriveListBytes.insert(d.DriveListBytes.end(), entry.begin(), entry.end());
    h.DriveCount = 2;
    auto scanned = std::make_unique<DriveNode>();
    scanned->NodeType = NodeImageVolume;
    scanned->NodePath = h.SourcePath;
    scanned->NodeRecord = DriveRecord::MakeVolume();
    scanned->NodeRecord->SectorCount = 2048;
    scanned->NodeRecord->FsSubtype = h.FsSubtype;
    // The file-system code and subtype of the scanned drive have to match the header's kind, since
    // a file whose kind and tables disagree is refused.
    scanned->NodeRecord->FsCode = kind == ScanKindFat ? FsCodeFat : kind == ScanKindExFat ? FsCodeExFat : FsCodeNtfs;
    d.ScannedDriveBytes = SerializeScannedDrive(*scanned);
    return d;
}

// Writes the save data into memory and lets the callback append the found-item stream as it
// stands, so a test can pass a stream that is empty or longer than usual. The check is EXPECT
// because ASSERT cannot be used in a function that returns a value; after a failure the caller
// still gets the bytes written so far.
QByteArray writeFile(const ScanStateSaveData& d, const Bytes& stream)
{
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    QString error;
    const bool ok = WriteScanStateFile(buffer, d, [&](QIODevice& out) {
        return out.write(reinterpret_cast<const char*>(stream.data()), qint64(stream.size())) == qint64(stream.size());
    }, error);
    EXPECT_TRUE(ok) << qPrintable(error);
    return buffer.data();
}

// Takes the bytes by value because QBuffer needs an array it may modify. The buffer is gone when
// this returns, so what the tests look at afterwards must be held by the contents object itself.
bool readBytes(QByteArray bytes, ScanStateContents& c, QString& error,
               ScanStateReadMode mode = ScanStateReadMode::Load, const QString& root = QString())
{
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    return ReadScanStateFile(buffer, c, error, mode, root);
}

// Walks the section list and expects each section to start where the one before ended, with the
// first at 0. The sum is then the end of the last section; a caller that compares it with the file
// size also proves that no bytes are left over.
std::uint64_t sectionsTotal(const ScanStateContents& c)
{
    std::uint64_t at = 0;
    for (const ScanStateSection& s : c.Layout) {
        EXPECT_EQ(s.offset, at) << qPrintable(s.name);
        at += s.size;
    }
    return at;
}

TEST(ScanStateFile, EachKindReadsBackWhatWasWritten)
{
    QTemporaryDir root;
    // The contents object is made anew in each round, so nothing read for one kind can satisfy the
    // checks for the next.
    for (std::uint8_t kind : {ScanKindFat, ScanKindExFat, ScanKindNtfs}) {
        const ScanStateSaveData d = sampleData(kind);
        const QByteArray file = writeFile(d, sampleStream());
        ScanStateContents c;
        QString error;
        ASSERT_TRUE(readBytes(file, c, error, ScanStateReadMode::Load, root.path())) << qPrintable(error);
        EXPECT_EQ(sectionsTotal(c), std::uint64_t(file.size())) << int(kind);
        // Comparing the serialized form covers every header field that reaches the file without
        // listing them.
        EXPECT_EQ(c.Header.Serialize(), d.Header.Serialize());
        EXPECT_EQ(c.Info.Description, d.Info.Description);
        EXPECT_EQ(c.DriveList.size(), 2u);
        ASSERT_TRUE(c.ScannedDrive);
        EXPECT_EQ(c.ScannedDrive->NodePath, QStringLiteral("/tmp/volume.img"));
        EXPECT_EQ(c.ScannedDrive->NodeRecord->SectorCount, 2048u);
        EXPECT_EQ(c.StreamEntries, 4u);
        EXPECT_EQ(c.Rows.size(), d.Rows.size());
        if (kind == ScanKindFat) {
            EXPECT_EQ(c.FatCopy, d.FatCopy);
            EXPECT_EQ(c.ClusterMap, d.ClusterMap);
        } else if (kind == ScanKindExFat) {
            ASSERT_TRUE(c.ExFatCopy.valid());
            ASSERT_TRUE(c.ExFatClusterMap.valid());
            const auto readAll = [](int fd) {
                // Asks for 4096 bytes, more than the 1024 expected, so the length returned is the
                // real length of the file. A failed read becomes an empty array and fails the size
                // check.
                QByteArray bytes(4096, 0);
                const ssize_t n = ::pread(fd, bytes.data(), bytes.size(), 0);
                bytes.resize(n < 0 ? 0 : int(n));
                return bytes;
            };
            const QByteArray fat = readAll(c.ExFatCopy.get());
            EXPECT_EQ(fat.size(), 1024);
            // The callback wrote position modulo 256, so byte 300 must be 44. An offset beyond 255
            // also tells a correct copy from one cut to a single byte range.
            EXPECT_EQ(std::uint8_t(fat.at(300)), 300 % 256);
            // The map of 600 bytes takes two whole sectors of 512 on file, hence 1024, but only
            // 600 of them are ones.
            const QByteArray m = readAll(c.ExFatClusterMap.get());
            EXPECT_EQ(m.size(), 1024);
            EXPECT_EQ(m.count('\1'), 600);
            // Files without a name: nothing is left in the folder, not even
            // while they are open.
            EXPECT_TRUE(QDir(root.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
        } else {
            ASSERT_EQ(c.Runs.size(), 2u);
            EXPECT_EQ(std::uint32_t(c.Runs[1].lcnField), 0x80u);  // packed: copied
            ASSERT_EQ(c.FileNodes.size(), 2u);
            EXPECT_EQ(c.FileNodes[0].payload, Bytes(14, 0x33));
            EXPECT_TRUE(c.FileNodes[1].payload.empty());
        }
    }
}

TEST(ScanStateFile, NtfsRowsTakeThePlaceOfTheRuns)
{
    // A deep scan that holds rows and runs stores the rows only; the drive
    // list after them still lines up.
    ScanStateSaveData d = sampleData(ScanKindNtfs);
    ntfs::MftRecordRef row;
    row.record = 99;
    // The two runs and their header fields from sampleData stay in place; the row alone must make
    // the writer leave the runs out and the reader not look for them.
    d.Rows = {row};
    d.Header.RowCount = 1;
    const QByteArray file = writeFile(d, sampleStream());
    ScanStateContents c;
    QString error;
    ASSERT_TRUE(readBytes(file, c, error)) << qPrintable(error);
    EXPECT_TRUE(c.Runs.empty());
    ASSERT_EQ(c.Rows.size(), 1u);
    EXPECT_EQ(std::uint32_t(c.Rows[0].record), 99u);
    EXPECT_EQ(c.DriveList.size(), 2u);
    EXPECT_EQ(c.StreamEntries, 4u);
    EXPECT_EQ(sectionsTotal(c), std::uint64_t(file.size()));
}

TEST(ScanStateFile, FatWithoutUsableFatStoresNoCopy)
{
    ScanStateSaveData d = sampleData(ScanKindFat);
    // FatLength stays at 3 and FatCopy is emptied. That the file still loads shows that the reader
    // does not expect a copy on the strength of the length alone.
    d.Header.FatChoice = 2;
    d.FatCopy.clear();
    const QByteArray with = writeFile(sampleData(ScanKindFat), {});
    const QByteArray without = writeFile(d, {});
    // Both files carry an empty stream and differ only in the copy, so the difference is exactly 3
    // sectors, 1536 bytes.
    EXPECT_EQ(with.size() - without.size(), 3 * 512);
    ScanStateContents c;
    QString error;
    ASSERT_TRUE(readBytes(without, c, error)) << qPrintable(error);
    EXPECT_TRUE(c.FatCopy.empty());
}

// Takes one good NTFS file, damages it in one way per case and expects both a refusal and a
// message that names the right part. The message matters as much as the refusal: without it, a
// case could pass because some unrelated check tripped first.
TEST(ScanStateFile, DamagedFilesAreRefused)
{
    const QByteArray good = writeFile(sampleData(ScanKindNtfs), sampleStream());
    // Overwrites bytes of a fresh copy at an absolute file offset, so cases do not affect each
    // other and the length stays the same.
    const auto patched = [&](std::size_t offset, std::initializer_list<std::uint8_t> bytes) {
        QByteArray b = good;
        std::size_t i = offset;
        for (std::uint8_t v : bytes) b[qsizetype(i++)] = char(v);
        return b;
    };
    struct Case {
        const char* what;
        QByteArray bytes;
        const char* message;  // a part of the message
    };
    // The header takes bytes 0 to 1023 and the info block 1024 to 2047, so the runs start at 2048.
    // They take 28 bytes, which puts the first file node at 2076 and its payload length, 20 bytes
    // further in, at 2096. Numbers are patched low byte first: FF FF FF 0F at 44 asks for
    // 0x0FFFFFFF runs. Changing sampleData for NTFS moves these offsets.
    const std::vector<Case> cases = {
        {"empty file", QByteArray(), "not a valid scan file"},
        {"header only", good.left(1024), "not a valid scan file"},
        {"banner changed", patched(110, {'X'}), "not a valid scan file"},
        {"copyright changed", patched(231, {'X'}), "not a valid scan file"},
        {"lost-volume file kind", patched(1024 + 584, {12}), "not a valid scan file"},
        {"unknown kind", patched(0, {5}), "kind"},
        // The kind byte must agree with the file-system byte and the scanned volume.
        {"kind exFAT over NTFS tables", patched(0, {3}), "its header names a scan of exFAT, but its tables"},
        {"kind FAT over NTFS tables", patched(0, {1}), "its header names a scan of FAT, but its tables"},
        {"file-system byte of FAT16", patched(18, {1}), "its header names a scan of NTFS, but its tables"},
        {"run count past the file", patched(44, {0xFF, 0xFF, 0xFF, 0x0F}), "$MFT runs"},
        {"run bytes disagree", patched(48, {29}), "$MFT runs"},
        {"runs without the flag", patched(62, {0}), "$MFT runs"},
        {"file nodes past the file", patched(960, {0xFF, 0xFF, 0xFF, 0x7F}), "file nodes"},
        {"payload past the file", patched(2048 + 28 + 20, {0xFF, 0xFF, 0xFF, 0x00}), "file nodes"},
        {"drive count past the file", patched(100, {0xFF, 0xFF}), "drive list"},
        {"scanned drive of a RAID volume", QByteArray(), "scanned drive"},
        {"half an entry at the end", good.left(good.size() - 3), "found items"},
        {"only the count byte of an entry", good + QByteArray(1, '\5'), "found items"},
    };
    for (const Case& c0 : cases) {
        Case c = c0;
        // This case needs a different scanned drive, not a changed byte, so its file is built here
        // and the empty array in the table is only a placeholder. The conversion to std::string
        // makes this a comparison of text; two char pointers would compare addresses.
        if (std::string(c.what) == "scanned drive of a RAID volume") {
            ScanStateSaveData d = sampleData(ScanKindNtfs);
            auto raid = std::make_unique<DriveNode>();
            raid->NodeType = NodeRaidVolume;
            raid->NodeRecord = DriveRecord::MakeVolume();
            d.ScannedDriveBytes = SerializeScannedDrive(*raid);
            // Fixes the section at 1387 bytes, the length of the volume form without folder
            // clusters, whatever the serializer returned for this node type.
            d.ScannedDriveBytes.resize(960 + 427);
            c.bytes = writeFile(d, {});
        }
        ScanStateContents contents;
        QString error;
        // EXPECT and not ASSERT, so one case that fails does not hide the ones after it.
        EXPECT_FALSE(readBytes(c.bytes, contents, error)) << c.what;
        EXPECT_TRUE(error.contains(QLatin1String(c.message))) << c.what << ": " << qPrintable(error);
    }
}

TEST(ScanStateFile, AnEntryWithoutNameIsAnEntry)
{
    // A name length of 0 does not end the stream.
    Bytes stream = sampleStream();
    // Goes behind the nameless fourth entry. A reader that took the count of 0 for an end mark
    // would stop early or reject the rest, and the total would not be 5.
    const Bytes more = streamEntry(9, kAttrFile, QStringLiteral("after"));
    stream.insert(stream.end(), more.begin(), more.end());
    ScanStateContents c;
    QString error;
    ASSERT_TRUE(readBytes(writeFile(sampleData(ScanKindFat), stream), c, error)) << qPrintable(error);
    EXPECT_EQ(c.StreamEntries, 5u);
}

TEST(ScanStateFile, AWriteThatFailsIsReported)
{
    ScanStateSaveData d = sampleData(ScanKindExFat);
    // Only the map callback fails; the one for the FAT copy still works, so the message has to
    // come from the map section.
    d.ReadClusterMap = [](std::uint64_t, std::uint8_t*, std::size_t) { return false; };
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    QString error;
    EXPECT_FALSE(WriteScanStateFile(buffer, d, {}, error));
    EXPECT_TRUE(error.contains(QLatin1String("cluster map")));

    // Counts that disagree with the data are not written at all.
    ScanStateSaveData e = sampleData(ScanKindFat);
    // sampleData holds two rows, so a count of 3 would announce 28 bytes that are not there.
    e.Header.RowCount = 3;
    QBuffer other;
    other.open(QIODevice::ReadWrite);
    EXPECT_FALSE(WriteScanStateFile(other, e, {}, error));
    // The same error string is used again, but the text left by the first write speaks of the
    // cluster map, so this passes only if the second write set its own message.
    EXPECT_TRUE(error.contains(QLatin1String("rows")));
}

}  // namespace

namespace {

// The independent parser of the shell tests reads a file with a disk of
// five SMART attributes, a lost volume with folder clusters and an image
// disk: the entry sizes it finds, and the sections adding up to the file.
TEST(ScanStateFile, TheIndependentParserWalksEveryEntry)
{
    ScanStateSaveData d = sampleData(ScanKindFat);
    auto disk = std::make_unique<DriveNode>();
    disk->NodeType = NodeFixedDisk;
    disk->NodeRecord = DriveRecord::MakeDisk();
    disk->NodeRecord->DiskInfo = std::make_unique<DiskInfoBlock>();
    // Five default attributes are enough, since only their number changes the size of the entry.
    disk->NodeRecord->DiskInfo->AttributeList.resize(5);
    auto lost = std::make_unique<DriveNode>();
    lost->NodeType = NodeLostDeep;
    lost->NodeRecord = DriveRecord::MakeVolume();
    lost->NodeRecord->FolderClusters = {10, 11};
    auto image = std::make_unique<DriveNode>();
    image->NodeType = NodeImageDisk;
    image->NodeRecord = DriveRecord::MakeDisk();
    d.DriveListBytes.clear();
    for (const DriveNode* n : {disk.get(), lost.get(), image.get()}) {
        const Bytes e = SerializeDriveListEntry(*n);
        d.DriveListBytes.insert(d.DriveListBytes.end(), e.begin(), e.end());
    }
    // Must follow the number of entries joined above; sampleData had set it to 2.
    d.Header.DriveCount = 3;
    const QByteArray bytes = writeFile(d, sampleStream());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("five.DAT"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    // Closing flushes the data to disk before the other process opens the path.
    f.close();
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral(BK_TEST_SOURCE_DIR "/tools/lib/scanstate_parse.py"), path, QStringLiteral("--json")});
    // Also false when the process could not be started, so the test fails where python3 is absent.
    // The limit is 30 seconds.
    ASSERT_TRUE(python.waitForFinished(30000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    // Output that is not JSON gives an empty object and so an empty array, which the size check
    // below turns into a failure.
    const QJsonObject out = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    const QJsonArray entries = out.value(QStringLiteral("drive_entries")).toArray();
    ASSERT_EQ(entries.size(), 3);
    // The sums are spelled out by part: 960 for the node, 291 for the disk record, 94 for the disk
    // info and 98 per attribute, 1835 in total. The lost volume has a record of 427 and 4 bytes
    // per folder cluster, giving 1395.
    EXPECT_EQ(entries[0].toObject().value(QStringLiteral("size")).toInt(), 960 + 291 + 94 + 5 * 98);
    EXPECT_EQ(entries[1].toObject().value(QStringLiteral("size")).toInt(), 960 + 427 + 2 * 4);
    EXPECT_EQ(entries[2].toObject().value(QStringLiteral("size")).toInt(), 960 + 291 + 94);
    EXPECT_EQ(out.value(QStringLiteral("items")).toArray().size(), 4);
    EXPECT_EQ(out.value(QStringLiteral("file_size")).toInt(), bytes.size());
}

}  // namespace
