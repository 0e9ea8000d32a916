// Decoding of ISO 9660 records, names, System Use entries, path tables and
// recording times, on well-formed and damaged bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "scanners/optical/IsoRecords.h"
#include "tests/support/TestMedia.h"

namespace {

// Writes v in the ISO 9660 both-endian form: the low byte goes to both ends of an 8-byte field, so
// bytes at to at+3 are little-endian and at+4 to at+7 big-endian. 300 (0x12C) becomes 2C 01 00 00
// 00 00 01 2C. The vector must already hold 8 bytes from at; nothing here grows it.
void put32Both(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        b[at + i] = std::uint8_t(v >> (8 * i));
        b[at + 7 - i] = std::uint8_t(v >> (8 * i));
    }
}

// A directory record with a name and System Use bytes.
std::vector<std::uint8_t> record(std::uint32_t extent, std::uint32_t length, const std::string& name,
                                 const std::vector<std::uint8_t>& systemUse = {}, std::uint8_t flags = 0)
{
    // System Use bytes start at an even offset, so a name of even length is followed by a pad
    // byte: "README.TXT;1" has 12 characters, giving 33 + 12 + 1 = 46. The whole record is then
    // rounded up to even too. Since r[0] holds the size in one byte, names and System Use together
    // must keep it below 256.
    std::size_t size = 33 + name.size() + (name.size() % 2 == 0 ? 1 : 0) + systemUse.size();
    size += size % 2;
    std::vector<std::uint8_t> r(size, 0);
    r[0] = std::uint8_t(size);
    put32Both(r, 2, extent);
    put32Both(r, 10, length);
    r[18] = 109;  // 2009
    r[19] = 12;
    r[20] = 25;
    r[21] = 14;
    r[22] = 30;
    r[23] = 5;
    r[25] = flags;
    r[32] = std::uint8_t(name.size());
    std::copy(name.begin(), name.end(), r.begin() + 33);
    std::copy(systemUse.begin(), systemUse.end(), r.begin() + 33 + name.size() + (name.size() % 2 == 0 ? 1 : 0));
    return r;
}

// Builds one System Use entry: two signature letters, length, version 1, body. The length byte
// counts the 4 header bytes as well, so an empty body gives 4, the smallest length with which a
// walk can still move on.
std::vector<std::uint8_t> entry(const char* sig, std::vector<std::uint8_t> body)
{
    std::vector<std::uint8_t> e(4 + body.size());
    e[0] = std::uint8_t(sig[0]);
    e[1] = std::uint8_t(sig[1]);
    e[2] = std::uint8_t(e.size());
    e[3] = 1;
    std::copy(body.begin(), body.end(), e.begin() + 4);
    return e;
}

// The flags byte comes before the text; bit 0 set means that the name goes on in a later NM entry.
std::vector<std::uint8_t> nm(const std::string& text, std::uint8_t flags = 0)
{
    std::vector<std::uint8_t> body{flags};
    body.insert(body.end(), text.begin(), text.end());
    return entry("NM", body);
}

std::vector<std::uint8_t> join(std::initializer_list<std::vector<std::uint8_t>> parts)
{
    std::vector<std::uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

ByteReader reader(const std::vector<std::uint8_t>& b)
{
    return ByteReader(b.data(), b.size());
}

}  // namespace

TEST(IsoRecords, DecodesRecordsAndRefusesDamagedOnes)
{
    auto r = record(300, 5000, "README.TXT;1");
    auto rec = DecodeDirRecord(reader(r), 0);
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->Extent, 300u);
    EXPECT_EQ(rec->DataLength, 5000u);
    EXPECT_EQ(DecodeIsoName(rec->Name, kNameIso), QStringLiteral("README.TXT"));

    // Length below 34, past the bytes, a name past the record.
    auto shortRecord = r;
    shortRecord[0] = 33;
    EXPECT_FALSE(DecodeDirRecord(reader(shortRecord), 0));
    // One byte is withheld, so the record claims 46 bytes where 45 can be read.
    EXPECT_FALSE(DecodeDirRecord(ByteReader(r.data(), r.size() - 1), 0));
    auto longName = r;
    longName[32] = 200;
    EXPECT_FALSE(DecodeDirRecord(reader(longName), 0));
    // Starting right at the end of the bytes must give no record rather than a read past them.
    EXPECT_FALSE(DecodeDirRecord(reader(r), r.size()));

    // The both-endian rule: a little-endian extent below 16 takes the
    // big-endian copy; a little-endian length of 0 takes the big-endian one.
    auto swapped = r;
    // Only the little-endian halves are changed. Bytes 6 to 9 still hold 300 and bytes 14 to 17
    // still hold 5000, which is where the expected values come from.
    swapped[2] = 3;
    swapped[3] = swapped[4] = swapped[5] = 0;
    swapped[10] = swapped[11] = swapped[12] = swapped[13] = 0;
    EXPECT_EQ(RecordExtent(reader(swapped)), 300u);
    EXPECT_EQ(RecordDataLength(reader(swapped)), 5000u);
}

TEST(IsoRecords, NamesAndNameKinds)
{
    const std::vector<std::uint8_t> joliet{0, 'a', 0, '.', 0, 't', 0, 'x', 0, 't', 0, ';', 0, '1'};
    EXPECT_EQ(DecodeIsoName(reader(joliet), kNameJoliet), QStringLiteral("a.txt"));
    EXPECT_EQ(GuessNameKind(reader(joliet)), kNameJoliet);
    const std::vector<std::uint8_t> iso{'A', '.', 'T', 'X', 'T'};
    EXPECT_EQ(GuessNameKind(reader(iso)), kNameIso);
    const std::vector<std::uint8_t> utf8{0xC3, 0xBC, '.', 'x'};
    EXPECT_EQ(DecodeIsoName(reader(utf8), kNameIso), QString::fromUtf8("\xC3\xBC.x"));
    // 0xFC cannot occur in valid UTF-8, so this name must fall back to Latin-1, while the C3 BC
    // pair above is taken as UTF-8.
    const std::vector<std::uint8_t> latin1{0xFC, '.', 'x'};
    EXPECT_EQ(DecodeIsoName(reader(latin1), kNameIso), QString::fromLatin1("\xFC.x"));
    // Only a semicolon followed by a version number is cut off; here a letter follows, so the name
    // stays whole.
    const std::vector<std::uint8_t> semicolonInside{'A', ';', 'B'};
    EXPECT_EQ(DecodeIsoName(reader(semicolonInside), kNameIso), QStringLiteral("A;B"));
}

TEST(IsoRecords, RockRidgeEntriesInAnyOrderWithContinuation)
{
    const std::vector<std::uint8_t> px = entry("PX", std::vector<std::uint8_t>(32, 0));
    const std::vector<std::uint8_t> tf = entry("TF", std::vector<std::uint8_t>(8, 0));
    struct Case {
        const char* what;
        std::vector<std::uint8_t> su;
        QString name;
    };
    const Case cases[] = {
        {"NM first", join({nm("Mixed Name.txt"), px}), QStringLiteral("Mixed Name.txt")},
        {"xorriso order", join({px, tf, nm("long_file.data")}), QStringLiteral("long_file.data")},
        {"continued NM", join({nm("abc", 1), px, nm("def")}), QStringLiteral("abcdef")},
        {"NM past the area stops the walk", join({px, {'N', 'M', 200, 1, 0, 'x'}}), QString()},
        {"length below 4 stops the walk", join({{'P', 'X', 2, 1}, nm("never")}), QString()},
        {"ST ends the entries", join({entry("ST", {}), nm("after")}), QString()},
    };
    for (const Case& c : cases) {
        const RockRidgeFacts f = ParseRockRidge(reader(c.su), 0, {});
        EXPECT_EQ(f.Name, c.name) << c.what;
        EXPECT_EQ(f.HasName, !c.name.isEmpty()) << c.what;
    }

    // A CE entry sends the walk to another sector's bytes.
    std::vector<std::uint8_t> ceBody(24, 0);
    // The CE body holds three both-endian fields: sector at 0, offset within it at 8, length at
    // 16. The length is filled in once the continuation is built: 16 bytes of NM and 4 of RE make
    // 20.
    put32Both(ceBody, 0, 77);
    put32Both(ceBody, 8, 100);
    const std::vector<std::uint8_t> continuation = join({nm("from_ce.txt"), entry("RE", {})});
    put32Both(ceBody, 16, std::uint32_t(continuation.size()));
    const auto withCe = join({px, entry("CE", ceBody)});
    int calls = 0;
    const ContinuationReader area = [&](std::uint32_t s, std::uint32_t off, std::uint32_t len, std::vector<std::uint8_t>& out) {
        ++calls;
        EXPECT_EQ(s, 77u);
        EXPECT_EQ(off, 100u);
        out = continuation;
        out.resize(len);
        return true;
    };
    RockRidgeFacts f = ParseRockRidge(reader(withCe), 0, area);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(f.Name, QStringLiteral("from_ce.txt"));
    EXPECT_TRUE(f.Relocated);

    // A continuation area that would reach past its sector is not read.
    put32Both(ceBody, 16, 4000);
    calls = 0;
    f = ParseRockRidge(reader(join({px, entry("CE", ceBody)})), 0, area);
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(f.HasName);

    // A continuation that points back at itself ends after a few areas.
    put32Both(ceBody, 16, 28);
    const auto loop = entry("CE", ceBody);
    calls = 0;
    ParseRockRidge(reader(loop), 0, [&](std::uint32_t, std::uint32_t, std::uint32_t, std::vector<std::uint8_t>& out) {
        ++calls;
        out = loop;
        return true;
    });
    EXPECT_LE(calls, 16);

    std::vector<std::uint8_t> clBody(8, 0);
    put32Both(clBody, 0, 555);
    f = ParseRockRidge(reader(join({nm("l8"), entry("CL", clBody)})), 0, {});
    EXPECT_TRUE(f.HasChildLink);
    EXPECT_EQ(f.ChildLink, 555u);

    const std::vector<std::uint8_t> sp{'S', 'P', 7, 1, 0xBE, 0xEF, 3};
    EXPECT_EQ(SuspSkipLength(reader(sp)), std::optional<std::uint8_t>(3));
    EXPECT_FALSE(SuspSkipLength(reader(px)));
}

TEST(IsoRecords, DirectorySectorChecks)
{
    const auto dot = record(40, 2048, std::string(1, '\0'));
    const auto dotdot = record(40, 2048, std::string(1, '\1'));
    const std::vector<std::uint8_t> jolietName{0, 'a', 0, 'b'};
    // Built from iterators because the Joliet name starts with a zero byte, at which a C string
    // would end. This third record is what tells the name kind; the one-byte names of the first
    // two cannot.
    auto third = record(50, 10, std::string(jolietName.begin(), jolietName.end()));
    std::vector<std::uint8_t> root = join({dot, dotdot, third});
    root.resize(2048);
    auto c = CheckRootDirSector(reader(root), 40);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->DataLength, 2048u);
    EXPECT_EQ(c->NameKind, kNameJoliet);
    // The sector's own "." record says 40, so a sector looked up as 41 is refused.
    EXPECT_FALSE(CheckRootDirSector(reader(root), 41));

    // A subdirectory: ".." points elsewhere; a root check refuses it.
    std::vector<std::uint8_t> sub = join({record(60, 2048, std::string(1, '\0')), record(40, 2048, std::string(1, '\1'))});
    sub.resize(2048);
    EXPECT_FALSE(CheckRootDirSector(reader(sub), 60));
    c = CheckDirSector(reader(sub), 60);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->NameKind, kNameIso);
    // Copies that disagree.
    sub[8] ^= 1;
    EXPECT_FALSE(CheckDirSector(reader(sub), 60));
    EXPECT_FALSE(CheckDirSector(ByteReader(root.data(), 20), 40));
}

TEST(IsoRecords, RecordingTimeInLocalTime)
{
    // TZ belongs to the whole process, so it is put back at the end for later tests. A null value
    // means it was unset, which differs from set but empty.
    const QByteArray saved = qgetenv("TZ");
    struct Case {
        const char* zone;
        std::array<std::uint8_t, 7> t;
        std::uint32_t hhmmss, ddmmyyyy;
    };
    // POSIX zone strings count west as positive, so "UTC-1" is one hour east. Expected values are
    // decimal digits without leading zeros: 00:30:00 is 3000 and 01.01.2010 is 1012010.
    const Case cases[] = {
        {"UTC", {109, 12, 25, 14, 30, 5, 0}, 143005, 25122009},
        // 31 December 2009 23:30 UTC seen from UTC+1.
        {"UTC-1", {109, 12, 31, 23, 30, 0, 0}, 3000, 1012010},
        // Recorded at UTC+2 (offset 8 quarter hours): 01:00 there is 23:00 UTC the day before.
        {"UTC", {110, 3, 1, 1, 0, 0, 8}, 230000, 28022010},
    };
    for (const Case& c : cases) {
        qputenv("TZ", c.zone);
        tzset();
        const std::uint64_t v = DiscRecordTime(c.t);
        // The time is in the low 32 bits and the date in the high 32.
        EXPECT_EQ(std::uint32_t(v), c.hhmmss) << c.zone;
        EXPECT_EQ(std::uint32_t(v >> 32), c.ddmmyyyy) << c.zone;
    }
    // Month 13 and hour 25 are out of range and give 0 instead of rolling over into the next year
    // or day.
    EXPECT_EQ(DiscRecordTime({109, 13, 1, 0, 0, 0, 0}), 0u);
    EXPECT_EQ(DiscRecordTime({109, 1, 1, 25, 0, 0, 0}), 0u);
    if (saved.isNull()) qunsetenv("TZ");
    else qputenv("TZ", saved);
    tzset();
}

TEST(IsoRecords, PathTablesAndBootImageSizes)
{
    // Each entry is name length, attribute length, 4-byte extent, 2-byte parent, then the name
    // padded to even size: 10, 12 and 12 bytes here. The zero name length after them ends the
    // table.
    const std::vector<std::uint8_t> table{1, 0, 20, 0, 0, 0, 1, 0, 0, 0,
                                          4, 0, 30, 0, 0, 0, 1, 0, 'D', 'O', 'C', 'S',
                                          3, 0, 31, 0, 0, 0, 2, 0, 'S', 'U', 'B', 0,
                                          0, 0, 0, 0, 0, 0, 0, 0};
    auto entries = ParsePathTable(reader(table), false, kNameIso);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].Name, QStringLiteral("DOCS"));
    EXPECT_EQ(entries[1].Extent, 30u);
    // Numbers count from 1, so parent 2 of SUB is entries[1], DOCS.
    EXPECT_EQ(entries[2].Parent, 2);
    EXPECT_EQ(entries[2].Number, 3);
    // A name that runs past the table ends it.
    EXPECT_EQ(ParsePathTable(ByteReader(table.data(), 20), false, kNameIso).size(), 1u);

    struct Size {
        std::uint8_t type;
        std::uint16_t count;
        std::uint64_t bytes;
    };
    // Type 0 counts 512-byte sectors, so 300 gives 153600, but a count of 0 still gives 2048.
    // Types 1 to 3 are the floppy sizes, which do not follow the count.
    for (const Size s : {Size{0, 4, 2048}, Size{0, 0, 2048}, Size{0, 300, 153600}, Size{1, 4, 1228800},
                         Size{2, 4, 1474560}, Size{3, 4, 2949120}, Size{4, 4, 2048000}})
        EXPECT_EQ(BootImageSize(s.type, s.count), s.bytes) << int(s.type) << "/" << s.count;
}
