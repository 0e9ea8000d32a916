// The carving framework: the compiled signature index, the matcher's
// naming rules, the shared helpers and the reads parsers make.
#include <gtest/gtest.h>

#include "scanners/raw/CarveView.h"
#include "scanners/raw/RawMatcher.h"
#include "scanners/raw/SignatureIndex.h"
#include "tests/scanners/raw/RawTestSupport.h"

namespace {

// Builds a selected row. The signature comes as a std::string so that it may hold zero bytes,
// given with an explicit length; it must fit the Signature array, since the copy does not check.
HeaderRecord sig(std::uint8_t id, std::string bytes, std::uint32_t off, std::string typeText = "T")
{
    HeaderRecord r;
    r.TypeId = id;
    r.SignatureOffset = off;
    r.SignatureLength = std::uint8_t(bytes.size());
    std::copy(bytes.begin(), bytes.end(), r.Signature.begin());
    r.TypeText = typeText;
    r.SizeKb = 4;
    r.Selected = 1;
    r.OwnRow = 1;
    return r;
}

}  // namespace

TEST(SignatureIndex, MatchesComeInFileOrderAcrossOffsets)
{
    // The last row would need byte 600 of a 512-byte sector. The other four keep their places, and
    // Matches reports those places, counted from 0, not the type ids.
    const SignatureIndex index({sig(1, "BB", 8), sig(2, "AA", 0), sig(3, "AAX", 0), sig(4, "AA", 0), sig(5, "Z", 600)});
    EXPECT_EQ(index.size(), 4u) << "a row reaching past the first sector is left out";
    std::vector<std::uint8_t> buf(512, 0);
    buf[0] = 'A', buf[1] = 'A', buf[8] = 'B', buf[9] = 'B';
    std::vector<std::uint16_t> m;
    index.Matches(buf.data(), buf.size(), m);
    // Row 2 drops out because byte 2 is zero, not X. Row 0 comes first although its offset is the
    // highest.
    EXPECT_EQ(m, (std::vector<std::uint16_t>{0, 1, 3}));
    EXPECT_TRUE(index.AnyMatch(buf.data(), buf.size()));
    // BB at offset 8 needs 10 bytes, so a size of 9 cuts it off.
    index.Matches(buf.data(), 9, m);
    EXPECT_EQ(m, (std::vector<std::uint16_t>{1, 3})) << "a signature past the buffer does not match";
    buf[0] = 'Q';
    // Q breaks the signatures at offset 0, and 8 bytes do not reach BB, which is still in the
    // buffer.
    EXPECT_FALSE(index.AnyMatch(buf.data(), 8));
}

TEST(SignatureIndex, AnswersAsAComparisonWithEveryRowWould)
{
    // Short and long signatures, signatures of zeros and ones that begin
    // with zeros, at several offsets: the index's shortcuts (a word compared
    // first, empty space answered at once) must agree with comparing every
    // row, whatever the bytes and however many of them there are.
    const std::vector<HeaderRecord> rows = {
        sig(1, std::string("\0\0\0\x18" "ftyp", 8), 0), sig(2, "A", 3), sig(3, "AB", 0), sig(4, "ABC", 1),
        sig(5, "ABCDE", 0), sig(6, std::string("\0\x01", 2), 0), sig(7, "Z", 100)};
    // The plain answer to check against: a row counts only if it lies wholly within size, and then
    // byte by byte.
    const auto reference = [](const std::vector<HeaderRecord>& active, const std::uint8_t* d, std::size_t size) {
        for (const HeaderRecord& r : active)
            if (r.SignatureOffset + r.SignatureLength <= size &&
                std::memcmp(d + r.SignatureOffset, r.Signature.data(), r.SignatureLength) == 0)
                return true;
        return false;
    };
    // Without and with a row of zeros (which empty space then matches).
    for (const bool zeroRow : {false, true}) {
        std::vector<HeaderRecord> active = rows;
        if (zeroRow) active.push_back(sig(8, std::string("\0\0", 2), 40));
        const SignatureIndex index(active);
        // Reach is the furthest signature end: Z at 100 ends at 101. The row of zeros ends at 42
        // and does not move it.
        EXPECT_EQ(index.Reach(), 101u);
        // Zeros, or few distinct bytes so that signatures turn up.
        static const std::uint8_t kBytes[] = {0, 0, 1, 'A', 'A', 'B', 'C', 'D', 'E', 'Z', 'f', 't', 'y', 'p', 0x18};
        std::vector<std::uint8_t> buf(256, 0);
        // A fixed seed gives the same buffers in each run, so a failing round can be repeated.
        std::uint32_t x = 12345;
        for (int round = 0; round < 4000; ++round) {
            for (std::uint8_t& b : buf) {
                x = x * 1103515245u + 12345u;
                // Every fourth round is all zeros. The others take the generator's upper bits, as
                // its low bits repeat in short cycles.
                b = round % 4 == 0 ? 0 : kBytes[(x >> 16) % sizeof kBytes];
            }
            // A Z somewhere in the first 200 bytes of an otherwise zero buffer would be rare by
            // chance; here it lands in mixed bytes and sometimes at offset 100.
            if (round % 8 == 1) buf[std::size_t(x % 200)] = 'Z';
            // Sizes lie on both sides of signature ends: A at 3 and ABC at 1 end at 4, ABCDE at 5,
            // the zeros at 42, Z at 101.
            for (const std::size_t size : {1, 4, 5, 41, 42, 100, 101, 256}) {
                const bool expected = reference(active, buf.data(), size);
                ASSERT_EQ(index.AnyMatch(buf.data(), size), expected) << "round " << round << ", size " << size;
                std::vector<std::uint16_t> m;
                index.Matches(buf.data(), size, m);
                ASSERT_EQ(!m.empty(), expected) << "round " << round << ", size " << size;
            }
        }
    }
}

TEST(RawMatcherNames, TypeFolderNames)
{
    std::array<std::uint8_t, 10> f{};
    EXPECT_EQ(RawTypeFolderName("JPEG, JPG", f), QStringLiteral("JPEG"));
    EXPECT_EQ(RawTypeFolderName("TIFF, TIF", f), QStringLiteral("TIFF"));
    EXPECT_EQ(RawTypeFolderName("PDF", f), QStringLiteral("PDF"));
    // With no flag set, Office has no folder name, not a default one.
    EXPECT_EQ(RawTypeFolderName("Office", f), QString());
    f[4] = 1, f[0] = 1, f[2] = 1;
    EXPECT_EQ(RawTypeFolderName("Office", f), QStringLiteral("XLS")) << "the last flag that applies wins";
    // Flags are cleared first, since those set above would still take part in the choice.
    f = {};
    f[5] = 1, f[1] = 1;
    EXPECT_EQ(RawTypeFolderName("Office", f), QStringLiteral("PPTX"));
}

TEST(RawMatcherNames, ContentNamesAreSafeFileNames)
{
    EXPECT_EQ(SanitizeFoundName(QStringLiteral("a/b\\c:d")), QStringLiteral("a-b-c-d"));
    EXPECT_EQ(SanitizeFoundName(QStringLiteral("Title\r\n\x01x")), QStringLiteral("Titlex"));
    EXPECT_EQ(SanitizeFoundName(QString(500, QLatin1Char('n'))).size(), 120);
    // Two dots would mean the parent folder, so nothing is left of the name.
    EXPECT_EQ(SanitizeFoundName(QStringLiteral("..")), QString());
    // An empty content name falls back to the sector number.
    EXPECT_EQ(CarvedFileName({}, QStringLiteral("JPEG"), 123456), QStringLiteral("123456.JPEG"));
    EXPECT_EQ(CarvedFileName(QStringLiteral("x-8"), QStringLiteral("PNG"), 1), QStringLiteral("x-8.PNG"));
}

TEST(RawFileSysHelpers, SharedRules)
{
    const std::uint8_t b[4] = {0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(RawFileSys::ReadUInt32(b, 1), 0x12345678u);
    EXPECT_EQ(RawFileSys::ReadUInt32(b, 0), 0x78563412u);
    EXPECT_EQ(RawFileSys::ReadUInt16(b, 1), 0x1234u);
    EXPECT_EQ(RawFileSys::ReadUInt16(b, 7), 0x3412u);
    FoundItemRecord r;
    // 4194304 KB is exactly 2^32 bytes, which a 32-bit product would turn into 0. The preview
    // length stays 0 here, while the 20 KB file below gets its whole size.
    RawFileSys::ParseFixedSizeFile(&r, 4194304);
    EXPECT_EQ(+r.Size, 4294967296ull);
    EXPECT_EQ(r.Preview1Length, 0u);
    RawFileSys::ParseFixedSizeFile(&r, 20);
    EXPECT_EQ(+r.Size, 20480u);
    EXPECT_EQ(r.Preview1Length, 20480u);
    // 2011-07-04 21:25:31 UTC as a FILETIME.
    EXPECT_EQ(RawFileSys::DateTextToFileTime("2011:07:04 18:25:31"), 129542883310000000ull);
    EXPECT_EQ(RawFileSys::DateTextToFileTime("not a date"), 0u);
    App().FoundName.clear();
    RawFileSys::AppendSectorSuffix(99);
    EXPECT_TRUE(App().FoundName.isEmpty()) << "no sector number on its own";
}

TEST(CarveViewReads, WindowsStayInsideLimitAndSourceAndFindAcrossEdges)
{
    std::vector<std::uint8_t> bytes(3 * 4096, 'x');
    // The text covers bytes 4094 to 4097, so it straddles the 4096-byte edge.
    rawtest::put(bytes, 4094, "EDGE");
    const std::uint64_t start = 5000000000ull;  // above 2^32 sectors
    rawtest::MemorySource src(bytes, start);
    RawFileSys fs;
    src.attach(fs);
    CarveView v(fs, kImageOrRaidDriveId, start, 8192, 4096);
    EXPECT_EQ(v.find("EDGE", 0, 8192), std::optional<std::uint64_t>(4094));
    // Bytes 8190 to 8193 exist in the source, so only the 8192 limit can refuse them.
    EXPECT_FALSE(v.has(8190, 4)) << "past the limit";
    // The source holds an x at 9000; getting 7 shows that the fallback is returned past the limit.
    EXPECT_EQ(v.u8(9000, 7), 7);
    // A limit of 2^40 bytes leaves the end of the source, 12800 bytes with the added sector, as
    // the bound that applies.
    CarveView wide(fs, kImageOrRaidDriveId, start, std::uint64_t(1) << 40);
    EXPECT_TRUE(wide.has(0, src.bytes.size()));
    EXPECT_FALSE(wide.has(src.bytes.size(), 1)) << "past the end of the source";
}
