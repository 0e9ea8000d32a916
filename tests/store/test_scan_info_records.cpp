/*
 * Tests how a FoundItemStore writes its found items as a section of entries and reads them back.
 * An entry is a name length byte, a 106-byte record and the name in two-byte units. BuildScan
 * fills the fixture's store and writeAll turns it into bytes, which go to readAll for decoding or
 * into a second store through LoadScanInfoRecords. Writing can also go step by step, with a cursor
 * that starts at -1 and is back at -1 when the list is done.
 */
#include <QBuffer>
#include <QFile>

#include "tests/store/StoreTestSupport.h"

namespace {

// Decodes until the reader reports something other than Entry; that last status tells a section
// that ended between entries from one cut inside an entry. The bytes come by value because QBuffer
// needs a modifiable array.
std::vector<ScanInfoEntry> readAll(QByteArray bytes, bool* truncated = nullptr)
{
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    std::vector<ScanInfoEntry> out;
    ScanInfoEntry e;
    ScanInfoRead r;
    while ((r = FoundItemStore::ReadScanInfoEntry(buffer, e)) == ScanInfoRead::Entry) out.push_back(e);
    if (truncated) *truncated = r == ScanInfoRead::Truncated;
    return out;
}

QByteArray writeAll(FoundItemStore& store)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(store.WriteAllScanInfoRecords(buffer));
    return bytes;
}

}  // namespace

class ScanInfoTest : public StoreTest {
protected:
    // A FAT scan: root, a placeholder made for the first entry's parent, a
    // renamed folder, typed and untyped files, and an entry that is neither
    // file nor folder.
    void BuildScan()
    {
        App().EntriesFoundCount = 1;
        store.AddRootEntry(1, QStringLiteral("Data (E:)"));
        FoundItemRecord first = FileRecord(100, 4823, 10, 900);
        store.AddFoundEntry(first, u"lost.doc", 1);
        App().EntriesFoundCount = 2;
        FoundItemRecord dir = FolderRecord(101, 0, 500);
        dir.ModifiedTime = 0x1111;
        dir.CreatedTime = 0x2222;
        dir.Flags = kFlagDeleted;
        store.AddFoundEntry(dir, u"DIR~1", 1);
        FoundItemRecord notes = FileRecord(102, 101, 20, 501);
        store.AddFoundEntry(notes, u"notes.txt", 1);
        FoundItemRecord readme = FileRecord(103, 101, 30, 502);
        store.AddFoundEntry(readme, u"README", 1);
        FoundItemRecord system = FileRecord(104, 101, 40, 503);
        system.Attributes = 0x04;
        store.AddFoundEntry(system, u"odd.sys", 1);
        // The rename finds DIR~1 by the shared third argument, 500, not by id, which is 0 here.
        // The name changes, but the list element must keep the times 0x1111 and 0x2222.
        FoundItemRecord rename = FolderRecord(0, 0, 500);
        rename.ModifiedTime = 0x3333;
        rename.CreatedTime = 0x4444;
        store.UpdateEntryName(&rename, u"Documents");
    }
};

TEST_F(ScanInfoTest, SectionHoldsFilesAndUntypedFoldersInListOrder)
{
    BuildScan();
    const QByteArray bytes = writeAll(store);
    const std::vector<ScanInfoEntry> entries = readAll(bytes);

    struct Expect {
        std::uint32_t id;
        const char* name;
    };
    // 104 (attributes 0x04 only) is not written.
    const Expect expected[] = {{1, "Data (E:)"}, {4823, "Folder 4823"}, {100, "lost.doc"},
                               {101, "Documents"}, {102, "notes.txt"}, {103, "README"}};
    ASSERT_EQ(entries.size(), std::size(expected));
    qsizetype size = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(entries[i].record.Id, expected[i].id);
        EXPECT_EQ(entries[i].name, QString::fromLatin1(expected[i].name));
        // The six names have 52 units together, so the section is 6 * 107 + 104 = 746 bytes, with
        // nothing before, between or after the entries.
        size += 1 + 106 + 2 * entries[i].name.size();
    }
    EXPECT_EQ(bytes.size(), size);

    // Each entry carries the list element byte for byte: the renamed folder
    // its old times with its new name, the typed file its file type.
    EXPECT_EQ(std::uint64_t(entries[3].record.ModifiedTime), 0x1111u);
    EXPECT_EQ(std::uint64_t(entries[3].record.CreatedTime), 0x2222u);
    EXPECT_EQ(entries[4].record.FileType, 2147481064);
    EXPECT_EQ(entries[4].record.Kind, kKindTyped);
    // Skips the three entries before the folder, whose names have 9, 11 and 8 units: 125 + 129 +
    // 123 = 377. The 107 bytes taken from there are the length byte and the record, without the
    // name.
    const QByteArray folderEntry = bytes.mid(1 + 106 + 2 * 9 + 1 + 106 + 2 * 11 + 1 + 106 + 2 * 8, 107);
    const auto element = SerializeFoundItemRecord(store.FoundItemListElement(3));
    EXPECT_EQ(folderEntry.at(0), 9);
    EXPECT_EQ(folderEntry.mid(1), QByteArray(reinterpret_cast<const char*>(element.data()), 106));
}

TEST_F(ScanInfoTest, ReadBackReproducesTheStore)
{
    BuildScan();
    const QByteArray bytes = writeAll(store);

    FoundItemStore loaded;
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    // Starts as true so that the check below passes only if the loader itself clears it.
    bool truncated = true;
    EXPECT_EQ(loaded.LoadScanInfoRecords(buffer, 1, &truncated), 6u);
    EXPECT_FALSE(truncated);

    ASSERT_EQ(loaded.FoundItemListSize(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const FoundItemRecord a = loaded.FoundItemListElement(i);
        const FoundItemRef* ref = loaded.FoundItemListEntry(i);
        const FoundItemRef* original = store.EntriesById().value(a.Id);
        ASSERT_NE(original, nullptr);
        EXPECT_EQ(ref->Record().ParentId, original->Record().ParentId);
        EXPECT_EQ(ref->Record().FileType, original->Record().FileType);
        EXPECT_EQ(std::uint64_t(ref->Record().Size), std::uint64_t(original->Record().Size));
        if (i) {
            EXPECT_EQ(ref->NameText(), original->NameText());
        }
    }
    EXPECT_EQ(loaded.FoundItemListEntry(0)->NameText(), QStringLiteral("Root"));  // no current source here
    // The last key is the file type of notes.txt, looked up in the same map as the parent ids, so
    // the grouping by type must survive loading too.
    for (std::uint32_t key : {1u, 4823u, 2147481064u})
        EXPECT_EQ(Ids(loaded.ChildrenByParentId().values(key)), Ids(store.ChildrenByParentId().values(key))) << key;
    // Only the entry that was neither file nor folder (and so not saved) is missing.
    EXPECT_EQ(Ids(store.ChildrenByParentId().values(101)), (std::vector<std::uint32_t>{104, 103, 102}));
    EXPECT_EQ(Ids(loaded.ChildrenByParentId().values(101)), (std::vector<std::uint32_t>{103, 102}));
    EXPECT_EQ(loaded.TypeIdList(), (QList<FileTypeId>{2147481053, 2147481064}));
    // No second placeholder was made while loading, and the folders found their parents.
    EXPECT_EQ(loaded.EntriesById().values(4823).size(), 1);
    EXPECT_NE(loaded.EntriesById().value(101)->TreeNode(), kNoTreeNode);
}

TEST_F(ScanInfoTest, OnlyFilesAndUntypedFoldersAreWritten)
{
    // A loaded folder with a file type, which no adder makes, is kept but not saved again.
    StartFatScan();
    FoundItemRecord typedFolder = FolderRecord(50, 1);
    typedFolder.FileType = 5;
    store.AddFoundEntry(typedFolder, u"odd", 1);
    FoundItemRecord file = FileRecord(51, 1);
    store.AddFoundEntry(file, u"a.bin", 1);
    const std::vector<ScanInfoEntry> entries = readAll(writeAll(store));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].record.Id, 51u);
}

TEST_F(ScanInfoTest, TwoHandlesUnderOneIdGiveTwoEntriesNewerFirst)
{
    StartFatScan();
    FoundItemRecord a = FileRecord(20, 1, 1);
    store.AddFoundEntry(a, u"first.bin", 1);
    FoundItemRecord b = FileRecord(20, 1, 2);
    store.AddFoundEntry(b, u"second.bin", 1);
    FoundItemRecord folder = FolderRecord(20, 1);  // shares no attribute bit with the files
    store.AddFoundEntry(folder, u"dir", 1);

    // -1 starts a new pass. Each call below handles one list element and moves the cursor on, so
    // the four elements need four calls.
    store.SetScanRecordCursor(-1);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(store.WriteScanInfoRecords(buffer));  // the root
    EXPECT_EQ(store.ScanRecordCursor(), 1);
    const qsizetype afterRoot = bytes.size();
    ASSERT_TRUE(store.WriteScanInfoRecords(buffer));  // the first list element with id 20
    const std::vector<ScanInfoEntry> e = readAll(bytes.mid(afterRoot));
    // One list element gives an entry for each of the two files under id 20; the folder with that
    // id is passed over. Names come from the handles, the record from the element being written.
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].name, QStringLiteral("second.bin"));
    EXPECT_EQ(e[1].name, QStringLiteral("first.bin"));
    EXPECT_EQ(std::uint64_t(e[0].record.Size), 1u);  // both carry the element being written
    EXPECT_EQ(std::uint64_t(e[1].record.Size), 1u);
    ASSERT_TRUE(store.WriteScanInfoRecords(buffer));
    ASSERT_TRUE(store.WriteScanInfoRecords(buffer));  // the folder: itself only
    EXPECT_EQ(store.ScanRecordCursor(), -1);
    const std::vector<ScanInfoEntry> all = readAll(bytes);
    // One for the root, two for each of the two files and one for the folder: files sharing an id
    // are written twice over.
    ASSERT_EQ(all.size(), 6u);
    EXPECT_EQ(all[5].name, QStringLiteral("dir"));
}

TEST_F(ScanInfoTest, NamesAreCutTo255Units)
{
    App().EntriesFoundCount = 1;
    // The length is stored in one byte, so 255 units is the longest name an entry can hold: the
    // root's 300 are cut, while the folder's exact 255 must come back whole.
    store.AddRootEntry(1, QString(300, u'r'));
    App().EntriesFoundCount = 2;
    FoundItemRecord dir = FolderRecord(30, 1, 77);
    store.AddFoundEntry(dir, u"short", 1);
    const std::u16string long255(255, u'L');
    FoundItemRecord rename = FolderRecord(0, 0, 77);
    store.UpdateEntryName(&rename, long255.c_str());
    const std::vector<ScanInfoEntry> entries = readAll(writeAll(store));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, QString(255, u'r'));
    EXPECT_EQ(entries[1].name, QString::fromStdU16String(long255));
}

TEST_F(ScanInfoTest, AFailedWriteIsReported)
{
    BuildScan();
    // /dev/full opens normally but fails writes with a no-space error. Without a buffer, writing
    // the first element already fails.
    QFile unbuffered(QStringLiteral("/dev/full"));
    ASSERT_TRUE(unbuffered.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    store.SetScanRecordCursor(-1);
    EXPECT_FALSE(store.WriteScanInfoRecords(unbuffered));
    unbuffered.close();

    // The 746 bytes fit in QFile's own write buffer, so the separate writes seem to succeed and
    // the error appears only on a flush. WriteAllScanInfoRecords must flush before it reports
    // success.
    QFile buffered(QStringLiteral("/dev/full"));
    ASSERT_TRUE(buffered.open(QIODevice::WriteOnly));
    EXPECT_FALSE(store.WriteAllScanInfoRecords(buffered));
}

TEST_F(ScanInfoTest, DamagedSectionsEndCleanly)
{
    BuildScan();
    const QByteArray bytes = writeAll(store);
    struct Case {
        const char* what;
        QByteArray data;
        std::size_t entries;
        bool truncated;
    };
    // An empty section is a proper end, not a truncated one. Dropping the last byte spoils
    // README's name, which leaves five entries. A length of 0xff calls for 106 + 510 = 616 more
    // bytes; 200 are too few, but the six whole entries before it still count.
    const Case cases[] = {
        {"empty", QByteArray(), 0, false},
        {"last byte missing", bytes.chopped(1), 5, true},
        {"only a length byte", QByteArray(1, '\xff'), 0, true},
        {"length longer than the rest", bytes + QByteArray(1, '\xff') + QByteArray(200, 'x'), 6, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool truncated = false;
        EXPECT_EQ(readAll(c.data, &truncated).size(), c.entries);
        EXPECT_EQ(truncated, c.truncated);

        FoundItemStore loaded;
        QByteArray copy = c.data;
        QBuffer buffer(&copy);
        buffer.open(QIODevice::ReadOnly);
        bool loadTruncated = false;
        EXPECT_EQ(loaded.LoadScanInfoRecords(buffer, 1, &loadTruncated), c.entries);
        EXPECT_EQ(loadTruncated, c.truncated);
        EXPECT_EQ(loaded.FoundItemListSize(), c.entries);
    }
}

TEST_F(ScanInfoTest, EmptyListWritesNothing)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    store.SetScanRecordCursor(-1);
    EXPECT_TRUE(store.WriteScanInfoRecords(buffer));
    // Nothing to write counts as a finished pass, so a caller that repeats until the cursor is -1
    // stops after one call.
    EXPECT_EQ(store.ScanRecordCursor(), -1);
    EXPECT_TRUE(bytes.isEmpty());
}
