// FILE records: fix-up, attribute walk, classification, names, times, data.
#include "tests/scanners/ntfs/NtfsTestSupport.h"

using namespace ntfs;
using ntfstest::RecordBuilder;

// Builds FILE records in memory and checks how they are repaired, walked and read. RecordBuilder
// lays out attributes in the order they are added, and the tests rely on that order. OnDisk gives
// bytes that still need ApplyFixup before a FileRecord is made from them, while Fixed gives bytes
// a FileRecord can take at once. NextOffset, asked just before an attribute is added, tells where
// it will lie, which serves both to damage it and to check a reported offset.
TEST(NtfsFixup, RestoresEachStrideFromItsOwnArrayEntry)
{
    RecordBuilder b;
    b.StandardInformation();
    std::vector<std::uint8_t> disk = b.OnDisk(0x1234);
    // The array holds what the ends of the two strides held.
    disk[0x32] = 0xA1, disk[0x33] = 0xA2, disk[0x34] = 0xB1, disk[0x35] = 0xB2;
    // The stride ends still hold 0x1234, so the record is accepted. Four different saved bytes
    // show up a swap of strides or of the bytes in a word.
    ASSERT_EQ(ApplyFixup(disk.data(), disk.size(), "FILE"), FixupStatus::Ok);
    EXPECT_EQ(disk[0x1FE], 0xA1);
    EXPECT_EQ(disk[0x1FF], 0xA2);
    EXPECT_EQ(disk[0x3FE], 0xB1);
    EXPECT_EQ(disk[0x3FF], 0xB2);
}

TEST(NtfsFixup, RefusesTornAndMalformedRecords)
{
    struct Case {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> damage;
        FixupStatus expected;
    };
    // The intact record shows that each refusal comes from the damage. A 1024-byte record needs
    // three array words, the number and one per stride: 2 leaves out the second stride, and 9
    // would suit 4096 bytes. An array at 0x28 is reported as a bad signature, not as a bad array.
    const std::vector<Case> cases = {
        {"intact", [](auto&) {}, FixupStatus::Ok},
        {"second stride torn", [](auto& r) { r[0x3FE] ^= 0xFF; }, FixupStatus::Torn},
        {"first stride torn", [](auto& r) { r[0x1FF] ^= 0x01; }, FixupStatus::Torn},
        {"not FILE", [](auto& r) { r[0] = 'B'; }, FixupStatus::BadSignature},
        {"array offset 0x28", [](auto& r) { r[4] = 0x28; }, FixupStatus::BadSignature},
        {"array too short", [](auto& r) { r[6] = 2; }, FixupStatus::BadArray},
        {"array too long", [](auto& r) { r[6] = 9; }, FixupStatus::BadArray},
    };
    for (const Case& c : cases) {
        RecordBuilder b;
        b.StandardInformation();
        std::vector<std::uint8_t> disk = b.OnDisk();
        c.damage(disk);
        EXPECT_EQ(ApplyFixup(disk.data(), disk.size(), "FILE"), c.expected) << c.what;
    }
}

TEST(NtfsRecord, OwnNumberOnlyWhereTheRecordHoldsIt)
{
    // A record whose array starts at 0x2A has no own-number field: 0x2C lies
    // inside the array.
    RecordBuilder old(1, 1024, 0x2A);
    old.StandardInformation();
    const auto a = old.Fixed();
    EXPECT_FALSE(FileRecord(a.data(), a.size()).OwnNumber());

    RecordBuilder current;
    current.StandardInformation();
    auto b = current.OnDisk();
    // 0x2C lies before the array at 0x30 and is no stride end, so the fix-up leaves the number as
    // written.
    ntfstest::put32(b, 0x2C, 4711);
    ASSERT_EQ(ApplyFixup(b.data(), b.size(), "FILE"), FixupStatus::Ok);
    EXPECT_EQ(FileRecord(b.data(), b.size()).OwnNumber(), std::optional<std::uint32_t>(4711));
}

TEST(NtfsRecord, WantedAttributeMustBeAmongTheFirst29)
{
    // With 28 fillers the name is attribute 29 and is found; with 29 it is attribute 30 and is
    // not.
    for (int filler : {28, 29}) {
        RecordBuilder b(1, 4096);
        for (int i = 0; i < filler; ++i) b.Resident(0x40, {1, 2, 3, 4});
        b.FileName(5, u"late.txt", NamespaceWin32);
        const auto r = b.Fixed();
        const FileRecord rec(r.data(), r.size());
        EXPECT_EQ(RecordLongFileName(rec).empty(), filler == 29) << filler;
    }
    // $STANDARD_INFORMATION counts for the times only among the first 9.
    for (int filler : {8, 9}) {
        RecordBuilder b;
        // Eight fillers make $STANDARD_INFORMATION the ninth attribute, nine the tenth. The return
        // value is what is checked, not the times.
        for (int i = 0; i < filler; ++i) b.Resident(0x40, {1});
        b.StandardInformation();
        const auto r = b.Fixed();
        std::uint64_t created = 0, modified = 0;
        EXPECT_EQ(GetMftRecordTimes(FileRecord(r.data(), r.size()), created, modified), filler == 8) << filler;
    }
}

TEST(NtfsRecord, DamagedAttributeLengthEndsTheWalk)
{
    RecordBuilder b;
    b.StandardInformation();
    const std::size_t broken = b.NextOffset();
    b.Resident(0x40, {1, 2, 3});
    b.FileName(5, u"after.txt", NamespaceWin32);
    // The length is also the step to the next attribute: 0 would not move on, 8 is less than an
    // attribute header, and 0x10000 leaves the record. The intact name behind it must stay unread.
    for (std::uint32_t length : {0u, 8u, 0x10000u}) {
        auto r = b.Fixed();
        ntfstest::put32(r, broken + 4, length);
        EXPECT_TRUE(RecordLongFileName(FileRecord(r.data(), r.size())).empty()) << length;
    }
}

TEST(NtfsRecord, ProtectionFromStandardInformationAndData)
{
    struct Case {
        std::uint32_t fileAttributes;
        std::uint16_t dataFlags;
        std::uint16_t compressionUnit;
        std::uint8_t expected;
    };
    // In the file attributes 0x0800 is compressed, 0x0200 sparse and 0x0020 archive. The second
    // byte of 0x0820 is 0x08 and counts as compressed; 0x0A from 0x0A00 does not.
    const std::vector<Case> cases = {
        {0x0800, 0, 0, ProtectionCompressed},       // compressed only
        {0x0820, 0, 0, ProtectionCompressed},       // and archive: only the second byte counts
        {0x0A00, 0, 0, ProtectionPlain},            // compressed and sparse
        {0x0020, 0x4000, 0, ProtectionEncrypted},   // encrypted $DATA
        {0x0020, 0x0001, 4, ProtectionCompressed},  // a compression unit on $DATA
        {0x0020, 0, 0, ProtectionPlain},
    };
    for (const Case& c : cases) {
        RecordBuilder b;
        b.StandardInformation(c.fileAttributes).FileName(5, u"f", NamespaceWin32);
        // The run is four clusters from cluster 0x20: the halves of 0x11 give one byte for the
        // length and one for the start.
        b.NonResident(AttrData, {0x11, 0x04, 0x20}, 10000, u"", c.dataFlags, c.compressionUnit);
        const auto r = b.Fixed();
        const auto cls = ClassifyRecord(FileRecord(r.data(), r.size()), false);
        ASSERT_TRUE(cls);
        EXPECT_EQ(cls->protection, c.expected) << std::hex << c.fileAttributes << ' ' << c.dataFlags;
        EXPECT_EQ(cls->kind, KindData);
        EXPECT_EQ(cls->resident, 0);
    }
}

TEST(NtfsRecord, ClassifiesResidentDataAndIndexes)
{
    {
        RecordBuilder b;
        b.StandardInformation().FileName(5, u"small.txt", NamespaceWin32);
        const std::size_t data = b.NextOffset();
        // 700 bytes are more than one stride of 512, so the value runs across a stride end.
        b.Resident(AttrData, std::vector<std::uint8_t>(700, 'x'));
        const auto r = b.Fixed();
        const auto c = ClassifyRecord(FileRecord(r.data(), r.size()), false);
        ASSERT_TRUE(c);
        EXPECT_EQ(c->resident, 1);
        // For resident data the offset is that of the attribute header, not of the value.
        EXPECT_EQ(c->offset, data);
        EXPECT_EQ(c->kind, KindData);
    }
    {
        // A folder whose root holds no entry, with an allocation behind it.
        RecordBuilder b(3);
        b.StandardInformation().FileName(5, u"dir", NamespaceWin32).IndexRoot({}, 4096, true);
        const std::size_t alloc = b.NextOffset();
        b.NonResident(AttrIndexAllocation, {0x11, 0x01, 0x30}, 4096, u"$I30");
        const auto r = b.Fixed();
        const auto c = ClassifyRecord(FileRecord(r.data(), r.size()), true);
        ASSERT_TRUE(c);
        EXPECT_EQ(c->kind, KindIndex);
        EXPECT_EQ(c->resident, 0);
        EXPECT_EQ(c->rootEntry, 0);
        EXPECT_EQ(c->offset, alloc + 0x48);  // the run list behind the 4-unit name
    }
    {
        // Resident only: the first entry of the root.
        RecordBuilder b(3);
        b.StandardInformation().FileName(5, u"dir", NamespaceWin32);
        const std::size_t root = b.NextOffset();
        b.IndexRoot({ntfstest::IndexEntry(70, 66, u"a.txt", NamespaceWin32)});
        const auto r = b.Fixed();
        const auto c = ClassifyRecord(FileRecord(r.data(), r.size()), true);
        ASSERT_TRUE(c);
        EXPECT_EQ(c->resident, 1);
        EXPECT_EQ(c->offset, root + 0x20 + 0x20);  // header with name, then the root's node header
    }
    {
        // Only an attribute list: the data lies in extension records.
        RecordBuilder b;
        b.StandardInformation().Resident(AttrAttributeList, std::vector<std::uint8_t>(32, 0));
        const auto r = b.Fixed();
        const auto c = ClassifyRecord(FileRecord(r.data(), r.size()), false);
        ASSERT_TRUE(c);
        EXPECT_TRUE(c->attributeListSeen);
        EXPECT_EQ(c->kind, KindIndex);
        // The record holds nothing to point at, so the offset is 0; as the kind reads KindIndex
        // here too, it takes attributeListSeen to tell this case from a folder.
        EXPECT_EQ(c->offset, 0);
    }
    {
        RecordBuilder b;
        b.StandardInformation();
        const auto r = b.Fixed();
        // With no data, index or attribute list there is nothing to classify, so the result is
        // empty.
        EXPECT_FALSE(ClassifyRecord(FileRecord(r.data(), r.size()), false));
    }
}

TEST(NtfsRecord, NamesOfWin32DosAndPosixRecords)
{
    struct Case {
        const char* what;
        std::vector<std::pair<std::u16string, std::uint8_t>> names;
        bool dataAfter;
        std::u16string fileName;
        std::u16string longName;
    };
    // RecordFileName prefers the DOS name and RecordLongFileName the Win32 one, in whichever order
    // they lie. A single name is returned by both, whatever its namespace.
    const std::vector<Case> cases = {
        {"Win32 then DOS", {{u"Long Name.txt", NamespaceWin32}, {u"LONGNA~1.TXT", NamespaceDos}}, false,
         u"LONGNA~1.TXT", u"Long Name.txt"},
        {"DOS then Win32", {{u"LONGNA~1.TXT", NamespaceDos}, {u"Long Name.txt", NamespaceWin32}}, false,
         u"LONGNA~1.TXT", u"Long Name.txt"},
        // A lone Win32 name stands, whatever attribute follows it.
        {"lone Win32", {{u"Only.txt", NamespaceWin32}}, true, u"Only.txt", u"Only.txt"},
        {"POSIX", {{u"posix name", NamespacePosix}}, false, u"posix name", u"posix name"},
        {"Win32 and DOS in one", {{u"SHORT.TXT", NamespaceWin32AndDos}}, false, u"SHORT.TXT", u"SHORT.TXT"},
        {"DOS only", {{u"DOSONLY.TXT", NamespaceDos}}, false, u"DOSONLY.TXT", u"DOSONLY.TXT"},
    };
    for (const Case& c : cases) {
        RecordBuilder b;
        b.StandardInformation();
        for (const auto& [name, ns] : c.names) b.FileName(77, name, ns);
        // The value is longer than the 0x42 bytes in front of a name, so a reader taking it for a
        // second $FILE_NAME would come up with a wrong name instead of none.
        if (c.dataAfter) b.Resident(AttrData, std::vector<std::uint8_t>(0x60, 0x41));
        const auto r = b.Fixed();
        const FileRecord rec(r.data(), r.size());
        EXPECT_EQ(RecordFileName(rec), c.fileName) << c.what;
        EXPECT_EQ(RecordLongFileName(rec), c.longName) << c.what;
        EXPECT_EQ(ParentRecordNumber(rec), 77u) << c.what;
    }
}

TEST(NtfsRecord, NameReachingPastItsValueIsRefused)
{
    RecordBuilder b;
    b.StandardInformation();
    const std::size_t at = b.NextOffset();
    b.FileName(5, u"abcdef", NamespaceWin32);
    auto r = b.Fixed();
    // 0x18 skips the attribute header and 0x40 leads to the name length. 200 units need 0x42 + 400
    // = 466 bytes, where six need 78.
    r[at + 0x18 + 0x40] = 200;  // the length now reaches past the value
    const FileRecord rec(r.data(), r.size());
    EXPECT_TRUE(RecordFileName(rec).empty());
    EXPECT_TRUE(RecordLongFileName(rec).empty());
}

TEST(NtfsRecord, DataSizeIsTheRealSize)
{
    RecordBuilder b;
    b.StandardInformation().FileName(5, u"f", NamespaceWin32);
    const std::size_t at = b.NextOffset();
    b.NonResident(AttrData, {0x11, 0x10, 0x20}, 50000);
    auto r = b.Fixed();
    ntfstest::put64(r, at + 0x28, 65536);  // allocated
    ntfstest::put64(r, at + 0x30, 50000);  // real
    ntfstest::put64(r, at + 0x38, 40000);  // initialized
    const FileRecord rec(r.data(), r.size());
    // The second argument picks the allocated size; the third is the largest size accepted, with 0
    // for no limit. So 50000 passes under 1 << 20 and becomes 0 under 49999.
    EXPECT_EQ(FindDataAttribute(rec, false, 0).size, 50000u);
    EXPECT_EQ(FindDataAttribute(rec, true, 0).size, 65536u);
    EXPECT_EQ(FindDataAttribute(rec, false, 1 << 20).attrOffset, at);
    // Larger than the volume: implausible.
    EXPECT_EQ(FindDataAttribute(rec, false, 49999).size, 0u);

    RecordBuilder res;
    res.StandardInformation().FileName(5, u"r", NamespaceWin32).Resident(AttrData, std::vector<std::uint8_t>(321, 7));
    const auto rr = res.Fixed();
    const DataAttrSize d = FindDataAttribute(FileRecord(rr.data(), rr.size()), false, 0);
    EXPECT_TRUE(d.resident);
    EXPECT_EQ(d.size, 321u);
}

TEST(NtfsRecord, CountRunClustersRefusesHolesAndCompressedRecords)
{
    const auto classify = [](const std::vector<std::uint8_t>& runs, std::uint32_t attributes) {
        RecordBuilder b;
        b.StandardInformation(attributes).FileName(5, u"f", NamespaceWin32).NonResident(AttrData, runs, 4096);
        return b.Fixed();
    };
    {
        // Three clusters at 0x10, then 0x21 for a one-byte length and a two-byte start: two
        // clusters, 0x0100 past the previous start, so at 0x110. The sum is 5, and first keeps the
        // start of the first run.
        const auto r = classify({0x11, 0x03, 0x10, 0x21, 0x02, 0x00, 0x01}, 0x20);
        const FileRecord rec(r.data(), r.size());
        MftClassification c = *ClassifyRecord(rec, false);
        std::uint32_t first = 0;
        EXPECT_EQ(CountRunClusters(rec, c, first), 5u);
        EXPECT_EQ(first, 0x10u);
    }
    {
        // A first byte of 0x01 has no start field, so its four clusters have no place on disk. The
        // result is 0 for the whole list, not the 3 clusters before them.
        const auto r = classify({0x11, 0x03, 0x10, 0x01, 0x04}, 0x20);  // a hole
        const FileRecord rec(r.data(), r.size());
        MftClassification c = *ClassifyRecord(rec, false);
        std::uint32_t first = 0;
        EXPECT_EQ(CountRunClusters(rec, c, first), 0u);
    }
    {
        // The run itself is a plain one; it is 0x0800 that makes the record compressed and the
        // count 0.
        const auto r = classify({0x11, 0x03, 0x10}, 0x0800);
        const FileRecord rec(r.data(), r.size());
        MftClassification c = *ClassifyRecord(rec, false);
        std::uint32_t first = 0;
        EXPECT_EQ(CountRunClusters(rec, c, first), 0u);
    }
}
