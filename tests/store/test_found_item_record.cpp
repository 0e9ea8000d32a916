/*
 * Pins the on-disk form of one found-item record and the reading of its time fields. One filled-in
 * record is written out and compared with a hex fixture, and the same fixture is parsed back and
 * compared with that record, so writer and parser are each held to fixed bytes and not merely to
 * each other. The last test runs a table of time values through the decoder for each kind of
 * source.
 */
#include <gtest/gtest.h>

#include <QByteArray>

#include "store/FoundItemRecord.h"

namespace {

// The byte patterns differ from field to field and mostly within a field, so two swapped fields or
// a wrong byte order change the hex text. Size, for example, is 0x0102030405060708 and has to
// appear in the fixture as 0807060504030201. The link fields are non-zero on purpose: the fixture
// holds zeros there, which proves that the writer drops them.
FoundItemRecord distinctRecord()
{
    FoundItemRecord r;
    r.NextLink = 0x11111111;
    r.SpareLink = 0x22222222;
    r.TreeItem = 0x33333333;
    r.Size = 0x0102030405060708;
    r.Start = 0x1112131415161718;
    r.Preview1Offset = 0x21222324;
    r.Preview1Length = 0x31323334;
    r.Preview2Offset = 0x41424344;
    r.Preview2Length = 0x51525354;
    r.ParentId = 0x61626364;
    r.Id = 0x71727374;
    for (int i = 0; i < 8; ++i) r.Reserved[i] = std::uint8_t(0x81 + i);
    r.NameSlot = 0x44444444;
    r.Attributes = 0x20;
    r.ModifiedTime = 0x9192939495969798;
    r.CreatedTime = 0xA1A2A3A4A5A6A7A8;
    r.Origin = 0xB1B2B3B4B5B6B7B8;
    r.ClusterSectors = 0xC1;
    r.Flags = 0xC2;
    r.CheckTree = 0xC3;
    r.FileType = std::int32_t(0xD1D2D3D4);
    r.CheckTypes = 0xE1;
    r.CountedIn = 0xE2;
    r.Kind = 0xE3;
    r.CheckDeleted = 0xE4;
    r.DeletedListMember = 0xE5;
    r.DataOffset = 0xF1F2;
    r.TrackOrVariant = 0xF3;
    r.OpticalSpare = 0xF4;
    r.DiscMode = 0xF5;
    return r;
}

// Every field at its offset, little-endian; the link slots (0, 4, 8, 60)
// are zero in files.
const QByteArray kFixture = QByteArray::fromHex(
    "0000000000000000000000000807060504030201181716151413121124232221"
    "3433323144434241545352516463626174737271818283848586878800000000"
    "209897969594939291a8a7a6a5a4a3a2a1b8b7b6b5b4b3b2b1c1c2c3d4d3d2d1"
    "e1e2e3e4e5f2f1f3f4f5");

}  // namespace

TEST(FoundItemRecord, SerialisedFieldByFieldAtTheirOffsets)
{
    // The field widths add up to 106 bytes with no gaps: Size starts at 12, straight after three
    // 4-byte links, and DiscMode is the single byte at 105.
    ASSERT_EQ(kFixture.size(), 106);
    const auto bytes = SerializeFoundItemRecord(distinctRecord());
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(bytes.data()), 106).toHex(), kFixture.toHex());
}

TEST(FoundItemRecord, ParsedBackWithoutLinks)
{
    FoundItemRecord r;
    ASSERT_TRUE(ParseFoundItemRecord(ByteReader(kFixture.constData(), 106), r));
    FoundItemRecord expected = distinctRecord();
    // Links have no meaning outside the running program, so the parsed record has them at zero
    // while its other fields match.
    expected.NextLink = expected.SpareLink = expected.TreeItem = expected.NameSlot = 0;
    // Comparing the whole object also covers fields that nobody listed here; a new field that the
    // parser does not fill shows up once distinctRecord sets it.
    EXPECT_EQ(std::memcmp(&r, &expected, sizeof r), 0);

    FoundItemRecord untouched;
    untouched.Id = 7;
    // One byte short of a record is refused, and the caller's record keeps what it held: Id is
    // still 7.
    EXPECT_FALSE(ParseFoundItemRecord(ByteReader(kFixture.constData(), 105), untouched));
    EXPECT_EQ(untouched.Id, 7u);
}

// The source alone does not settle the format. An origin of kOriginNtfsRecord means a file time
// even on FAT or exFAT, kFlagContiguous with another non-zero origin means a DOS pair, and
// kFlagContiguous with origin 0 means a carved file, whose creation time is shown as its
// modification time.
TEST(FoundItemRecord, TimeFieldsDecodedBySourceFlagsAndOrigin)
{
    constexpr std::uint64_t kFileTime = 0x01d5c1194ac40080;   // 2020-01-02 03:04:05
    // Date in the upper half, time in the lower. 0x46c7 splits into 35, 6 and 7, which is 1980 +
    // 35 = 2015, June 7; 0x528f splits into 10, 20 and 15, and seconds count in twos, giving
    // 10:20:30.
    constexpr std::uint64_t kDosPair = 0x000046c70000528f;    // 2015-06-07 10:20:30
    constexpr std::uint64_t kExFatStamp = 0x46c7528f00000000; // the same stamp, exFAT form
    struct Case {
        const char* what;
        EntrySource source;
        std::uint8_t flags;
        std::uint64_t origin;
        std::uint8_t discMode;
        EntryTimeField field;
        std::uint64_t modified, created;
        bool shown;
        int year, month, day, hour, minute, second;
    };
    // Two rows need arithmetic. HFS counts seconds from 1904, and 126230400 is 1461 days, four
    // years with one leap day, hence 1908-01-01. The disc form keeps decimal digits: 25122019 is
    // day, month, year and 93005 is 9:30:05.
    const Case cases[] = {
        {"NTFS file time", EntrySource::Ntfs, 0, 0, 0, EntryTimeField::Modified, kFileTime, 0, true, 2020, 1, 2, 3, 4, 5},
        {"MFT record of an NTFS scan", EntrySource::Ntfs, 0, kOriginNtfsRecord, 0, EntryTimeField::Modified,
         kFileTime, 0, true, 2020, 1, 2, 3, 4, 5},
        {"FAT-style folder of an NTFS deep scan", EntrySource::Ntfs, kFlagContiguous, 4096, 0,
         EntryTimeField::Created, 0, kDosPair, true, 2015, 6, 7, 10, 20, 30},
        {"FAT DOS pair", EntrySource::Fat, 0, 0, 0, EntryTimeField::Modified, kDosPair, 0, true, 2015, 6, 7, 10, 20, 30},
        {"NTFS record of a FAT deep scan", EntrySource::Fat, 0, kOriginNtfsRecord, 0, EntryTimeField::Modified,
         kFileTime, 0, true, 2020, 1, 2, 3, 4, 5},
        {"exFAT stamp", EntrySource::ExFat, 0, 0, 0, EntryTimeField::Modified, kExFatStamp, 0, true, 2015, 6, 7, 10, 20, 30},
        {"FAT-style entry of an exFAT deep scan", EntrySource::ExFat, kFlagContiguous, 2048, 0,
         EntryTimeField::Modified, kDosPair, 0, true, 2015, 6, 7, 10, 20, 30},
        {"NTFS record of an exFAT deep scan", EntrySource::ExFat, 0, kOriginNtfsRecord, 0, EntryTimeField::Created,
         0, kFileTime, true, 2020, 1, 2, 3, 4, 5},
        {"carved: creation shown as modification", EntrySource::Fat, kFlagContiguous, 0, 0,
         EntryTimeField::Modified, kDosPair, kFileTime, true, 2020, 1, 2, 3, 4, 5},
        {"carved without a time", EntrySource::Ntfs, kFlagContiguous, 0, 0, EntryTimeField::Modified, kFileTime, 0,
         false, 0, 0, 0, 0, 0, 0},
        {"HFS seconds", EntrySource::Optical, 0, 0, 5, EntryTimeField::Modified, 126230400, 0, true, 1908, 1, 1, 0, 0, 0},
        {"disc decimal numbers", EntrySource::Optical, 0, 0, 1, EntryTimeField::Modified,
         (std::uint64_t(25122019) << 32) | 93005, 0, true, 2019, 12, 25, 9, 30, 5},
        {"all-zero field", EntrySource::Ntfs, 0, 0, 0, EntryTimeField::Created, kFileTime, 0, false, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FoundItemRecord r;
        r.Flags = c.flags;
        r.Origin = c.origin;
        r.DiscMode = c.discMode;
        r.ModifiedTime = c.modified;
        r.CreatedTime = c.created;
        SystemTime t;
        ASSERT_EQ(EntryTimeToSystemTime(r, c.source, c.field, t), c.shown);
        // A field with no time to show gives false, and the contents of t are then not looked at.
        if (!c.shown) continue;
        EXPECT_EQ(t.wYear, c.year);
        EXPECT_EQ(t.wMonth, c.month);
        EXPECT_EQ(t.wDay, c.day);
        EXPECT_EQ(t.wHour, c.hour);
        EXPECT_EQ(t.wMinute, c.minute);
        EXPECT_EQ(t.wSecond, c.second);
    }
}
