// Parsers on hand-made bytes: the sizes, names and dates the formats give,
// and damaged structures that must end cleanly.
#include <gtest/gtest.h>

#include <cstdio>

#include "scanners/raw/ParserSupport.h"
#include "scanners/raw/RawMatcher.h"
#include "scanners/raw/SignatureIndex.h"
#include "tests/scanners/raw/RawTestSupport.h"

using namespace rawtest;

namespace {

// Builds a JPEG whose markers follow each other without a gap: Exif segment up to 100, frame
// header up to 119, then the scan with its data, and the end marker at 200. Changing one length
// means moving what comes after it.
std::vector<std::uint8_t> exifJpeg()
{
    std::vector<std::uint8_t> b = bytesOf(std::string("\xFF\xD8\xFF\xE1", 4));
    putBe16(b, 4, 96);  // segment up to offset 100
    put(b, 6, std::string("Exif\0\0", 6));
    put(b, 12, std::string("II*\0\x08\0\0\0", 8));
    putLe16(b, 20, 3);
    // The offsets count from the TIFF header at 12, so 50, 55 and 61 mean 62, 67 and 73 in the
    // file. The tags are maker, model and date, and each count includes the closing zero.
    const struct { std::uint16_t tag; std::uint32_t count, off; } e[] = {{0x010F, 5, 50}, {0x0110, 6, 55}, {0x0132, 20, 61}};
    for (int i = 0; i < 3; ++i) {
        putLe16(b, 22 + 12 * i, e[i].tag);
        putLe16(b, 24 + 12 * i, 2);
        putLe32(b, 26 + 12 * i, e[i].count);
        putLe32(b, 30 + 12 * i, e[i].off);
    }
    // The literal is split before the year because "\0" followed by digits would be read as one
    // longer octal escape. The parts have 5 + 6 + 20 = 31 bytes.
    put(b, 62, std::string("ACME\0CAM 1\0" "2009:05:17 10:11:12\0", 31));
    b.resize(100);
    // The frame header stores height before width: 0x0A20 is 2592 and 0x0F30 is 3888. Its length
    // of 17 leads to 102 + 17 = 119.
    put(b, 100, std::string("\xFF\xC0\x00\x11\x08\x0A\x20\x0F\x30", 9));
    b.resize(119);
    put(b, 119, std::string("\xFF\xDA\x00\x08", 4));
    // The scan data holds no 0xFF, so the first marker after the scan header is the end marker,
    // and its two bytes make the size 202.
    b.resize(200, 0x55);
    put(b, 200, "\xFF\xD9");
    return b;
}

}  // namespace

TEST(PictureParsers, JpegWithExifNamesAndDatesTheFile)
{
    const ParseOutcome o = parse(14, exifJpeg(), 64, 2048);
    ASSERT_EQ(o.result, 1);
    EXPECT_EQ(+o.record.Size, 202u);
    EXPECT_EQ(o.exact, 1);
    EXPECT_EQ(o.name, QStringLiteral("ACME CAM 1 -3888x2592-2048"));
    EXPECT_EQ(+o.record.CreatedTime, RawFileSys::DateTextToFileTime("2009:05:17 10:11:12"));
    // The line above compares with the converter's own answer; this fixed number also catches a
    // change in the converter itself.
    EXPECT_EQ(+o.record.CreatedTime, 128870394720000000ull);
}

TEST(PictureParsers, JpegMarkerWalkEndsAtAByteOtherThanFF)
{
    std::vector<std::uint8_t> b = bytesOf(std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\0", 11));
    b.resize(20);
    put(b, 20, "\xFF\xFE");
    // The length counts its own two bytes: 22 + 678 = 700, so the next marker is expected at 700.
    putBe16(b, 22, 678);
    b.resize(701, 0x11);
    // The walk finds 0 where a marker should begin. The expected size is 701, so this byte still
    // counts as part of the file.
    b[700] = 0;
    const ParseOutcome o = parse(14, b);
    ASSERT_EQ(o.result, 1);
    EXPECT_EQ(+o.record.Size, 701u);
    // Four bytes with no segment after them are not enough for a picture.
    EXPECT_EQ(parse(14, bytesOf(std::string("\xFF\xD8\xFF\xDB", 4))).result, 0);
}

TEST(PictureParsers, PngEndsAfterIendAndEmptyChunksMakeProgress)
{
    // Appends length, type, data and a 4-byte checksum, so a chunk takes 12 bytes more than its
    // data. The checksum is the same filler as the data, which means the parser must accept chunks
    // whose checksum does not match.
    auto chunk = [](std::vector<std::uint8_t>& b, std::string_view type, std::size_t len) {
        const std::size_t at = b.size();
        putBe32(b, at, std::uint32_t(len));
        put(b, at + 4, type);
        b.resize(at + 8 + len + 4, 0x33);
    };
    std::vector<std::uint8_t> b = bytesOf(std::string("\x89PNG\r\n\x1A\n", 8));
    chunk(b, "IHDR", 13);
    // An empty chunk still moves the walk by its 12 bytes. A parser that advanced by the data
    // length alone would stand still here.
    chunk(b, "IDAT", 0);
    chunk(b, "IDAT", 100);
    chunk(b, "tEXt", 20);
    chunk(b, "IEND", 0);
    // 8 bytes of signature and chunks of 25, 12, 112, 32 and 12 bytes: 201 in all.
    const std::size_t end = b.size();
    b.resize(end + 64, 0x77);
    const ParseOutcome o = parse(19, b);
    ASSERT_EQ(o.result, 1);
    EXPECT_EQ(+o.record.Size, end) << "the chunks after the last image data and IEND belong to the file";
}

TEST(PictureParsers, GifGlobalColourTableAndTrailer)
{
    // Both values carry the same table size in the low bits, but only 0x87 has the top bit that
    // says a table is present. With 0x07 the parser must not skip 768 bytes.
    for (std::uint8_t flags : {std::uint8_t(0x07), std::uint8_t(0x87)}) {
        std::vector<std::uint8_t> b = bytesOf("GIF89a");
        putLe16(b, 6, 4);
        putLe16(b, 8, 3);
        b.push_back(flags);
        b.push_back(0);
        b.push_back(0);
        // The low three bits 7 mean 2 to the power of 8 colours of 3 bytes each: 768.
        if (flags & 0x80) b.resize(b.size() + 768, 0x10);
        // A 10-byte image descriptor, the code size, one data block of 2 bytes with its length,
        // the empty block that closes the data, and the trailer 0x3B, which is the last byte of
        // the file.
        const std::string image("\x2C\0\0\0\0\x04\0\x03\0\0\x02\x02\x44\x01\x00\x3B", 16);
        b.insert(b.end(), image.begin(), image.end());
        const std::size_t size = b.size();
        b.resize(size + 40, 0x99);
        const ParseOutcome o = parse(18, b);
        ASSERT_EQ(o.result, 1);
        EXPECT_EQ(+o.record.Size, size) << int(flags);
        EXPECT_EQ(o.name, QStringLiteral("4x3-0"));
    }
}

TEST(PictureParsers, BmpSizesAndLimit)
{
    std::vector<std::uint8_t> b = bytesOf("BM");
    putLe32(b, 2, 15054);
    putLe32(b, 6, 0);
    putLe32(b, 10, 54);
    putLe32(b, 14, 40);
    putLe32(b, 18, 100);
    putLe32(b, 22, 50);
    putLe16(b, 28, 24);
    // An image size of 0 is allowed for an uncompressed bitmap, so the size has to come from
    // elsewhere: 100 pixels of 3 bytes make a 300-byte row, and 54 + 50 * 300 = 15054.
    putLe32(b, 34, 0);
    b.resize(15054);
    ParseOutcome o = parse(17, b);
    ASSERT_EQ(o.result, 1);
    EXPECT_EQ(+o.record.Size, 15054u);
    EXPECT_EQ(o.name, QStringLiteral("100x50-0"));
    // A declared image of 60 MiB is refused although the rest of the header is unchanged.
    putLe32(b, 34, 60 * 1024 * 1024);
    EXPECT_EQ(parse(17, b).result, 0);
}

TEST(CompoundParsers, AllocationTableEstimateAndFlashSize)
{
    std::vector<std::uint8_t> b(1024, 0xFF);
    // 57 is the highest sector the table names; all other entries are end marks or free. As the
    // header takes up the first 512 bytes, sector 57 ends at 59 * 512 = 30208, and the expected
    // 30720 is one sector more.
    putLe32(b, 512, 57);
    putLe32(b, 516, 0xFFFFFFFE);
    putLe32(b, 520, 0xFFFFFFFE);
    RawFileSys fs;
    MemorySource src(b);
    src.attach(fs);
    EXPECT_EQ(fs.EstimateOle2End(kImageOrRaidDriveId, 0, 512), 30720u);
    std::vector<std::uint8_t> few(1024, 0);
    putLe32(few, 512, 0xFFFFFFFE);
    MemorySource src2(few);
    // Attaching the second source makes the same fs read the new table. The sources are locals
    // that stay alive until the test ends.
    src2.attach(fs);
    // This table has one end mark and otherwise zeros, so it names no sector to measure by; the
    // expected answer is a flat 20 MiB.
    EXPECT_EQ(fs.EstimateOle2End(kImageOrRaidDriveId, 0, 512), 20971520u);

    std::vector<std::uint8_t> fla(2048, 0);
    put(fla, 0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
    // The header counts 3 allocation table sectors. Each holds 128 entries for sectors of 512
    // bytes, so the file can reach 3 * 128 * 512 + 512 = 197120 bytes, the size expected below.
    putLe32(fla, 44, 3);
    // The directory starts in sector 1, which lies at (1 + 1) * 512 = 1024 because of the header.
    // Its entries are 128 bytes apart.
    putLe32(fla, 48, 1);
    // Directory names are UTF-16, so every second byte is zero and the lengths must be given.
    const std::string root("R\0o\0o\0t\0 \0E\0n\0t\0r\0y\0", 20), contents("C\0o\0n\0t\0e\0n\0t\0s\0", 16);
    put(fla, 1024, root);
    put(fla, 1024 + 128, contents);
    const ParseOutcome o = parse(75, fla);
    ASSERT_EQ(o.result, 1);
    EXPECT_EQ(+o.record.Size, 197120u);
    EXPECT_EQ(parse(166, fla).result, 0) << "no PageMaker entry";
}

TEST(ArchiveParsers, ZipDataDescriptorWithoutDirectoryAndRarBlocks)
{
    std::vector<std::uint8_t> zip = bytesOf("PK\x03\x04");
    // Bit 3 of the flags says that the sizes follow the data instead of standing in this header,
    // so the header cannot give the file's length.
    putLe16(zip, 6, 0x08);
    zip.resize(4096, 0x42);
    const ParseOutcome z = parse(92, zip, 7);
    ASSERT_EQ(z.result, 1);
    EXPECT_EQ(+z.record.Size, 7u * 1024) << "no end record found: the row's size";

    // Marker, archive header, a file block, a block of header size 0.
    std::vector<std::uint8_t> rar = bytesOf(std::string("Rar!\x1A\x07\x00", 7));
    rar.resize(400, 0);
    // The marker has 7 bytes and the archive header 13, left at zero here, so the file block
    // starts at 20: type at +2, header size at +5, data size at +7. It ends at 20 + 40 + 100 =
    // 160.
    rar[22] = 0x74;
    putLe16(rar, 25, 40);
    putLe32(rar, 27, 100);
    const ParseOutcome r0 = parse(97, rar);
    ASSERT_EQ(r0.result, 1);
    EXPECT_EQ(+r0.record.Size, 160u) << "a header of size 0 ends the walk";
    rar[162] = 0x7B;
    // The end block starts at 160 and has 7 bytes, so the size becomes 167.
    putLe16(rar, 165, 7);
    EXPECT_EQ(parse(97, rar).record.Size, 167u) << "the end-of-archive block is part of the file";
}

// Types carved at their row's size: the header fields every file of the
// type has decide, so their short signatures alone carve nothing; the
// archives whose structure gives their end are carved to it.
TEST(ArchiveParsers, FixedSizeTypesNeedTheirHeaderAndArchivesEndWhereTheySay)
{
    // Fills the buffer up to the size of the default row with pseudo-random bytes. The seed is
    // fixed, so each run sees the same bytes, and it must not be 0, from which this generator
    // never gets away.
    const auto noise = [](std::vector<std::uint8_t> b, std::size_t size = 65536) {
        std::uint32_t x = 0x2545F491;
        for (std::size_t i = b.size(); i < size; ++i) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            b.push_back(std::uint8_t(x));
        }
        return b;
    };
    const auto zeros = [](std::vector<std::uint8_t> b, std::size_t size = 65536) {
        b.resize(size, 0);
        return b;
    };
    // FLIC: file size, the magic at 4, the first frame chunk at 128.
    const auto flic = [&](std::uint16_t chunkType) {
        std::vector<std::uint8_t> b;
        putLe32(b, 0, 5000);
        // The size and magic are the same in both cases; the type of the frame chunk at 132 alone
        // decides whether the file is carved.
        putLe16(b, 4, 0xAF12);
        b.resize(128, 0);
        putLe32(b, 128, 400);
        putLe16(b, 132, chunkType);
        return zeros(b);
    };
    // ARJ main header: a 30-byte basic header of file type 2 and its CRC-32.
    const auto arj = [&](bool crcHolds) {
        std::vector<std::uint8_t> b = {0x60, 0xEA};
        putLe16(b, 2, 30);
        b.resize(34, 0);
        b[4] = 30;
        b[10] = 2;
        // The checksum covers the 30 header bytes from 4 on, so it has to be computed after they
        // are set. The wrong variant flips a single bit.
        putLe32(b, 34, carve::crc32(b.data() + 4, 30) ^ (crcHolds ? 0 : 1));
        return noise(b);
    };
    // LHA level-0 member header: its size, its byte sum, "-lh5-".
    const auto lha = [&](bool sumHolds) {
        std::vector<std::uint8_t> b(2, 0);
        // The size leaves out the first two bytes, which are the size itself and the sum, so the
        // header covers 2 to 25, the same bytes the loop adds up. The sum is kept to 8 bits.
        b[0] = 24;
        put(b, 2, "-lh5-");
        b.resize(26, 0x21);
        b[20] = 0;
        std::uint8_t sum = 0;
        for (int i = 2; i < 26; ++i) sum = std::uint8_t(sum + b[std::size_t(i)]);
        b[1] = std::uint8_t(sum + (sumHolds ? 0 : 1));
        return noise(b);
    };
    // 7-Zip start header: version 0.4, the next header 100 bytes after it, 50 bytes long.
    const auto sevenZip = [&](bool crcHolds) {
        std::vector<std::uint8_t> b = bytesOf(std::string("7z\xBC\xAF\x27\x1C\x00\x04", 8));
        b.resize(32, 0);
        b[12] = 100;
        b[20] = 50;
        // The checksum covers the 20 bytes from 12 on, which hold the position and size of the end
        // header. Counted from the end of this 32-byte header, the archive ends at 32 + 100 + 50 =
        // 182.
        putLe32(b, 8, carve::crc32(b.data() + 12, 20) ^ (crcHolds ? 0 : 1));
        return noise(b);
    };
    // A tar archive of one 10-byte member: header, data block, end block, record padding.
    const auto tar = [&](bool checksumHolds) {
        std::vector<std::uint8_t> b(512, 0);
        put(b, 0, "a.txt");
        put(b, 100, "0000644");
        // Numbers in a tar header are octal text: 12 here means 10 bytes, which take up one block
        // of 512.
        put(b, 124, "00000000012");
        put(b, 136, "00000000000");
        b[156] = '0';
        // The split keeps "\0" and the digits "00" apart; written together they would form one
        // octal escape and the string would be two bytes short.
        put(b, 257, std::string("ustar\0" "00", 8));
        std::uint32_t sum = 0;
        // The checksum is defined with its own 8 bytes counted as spaces, because it is not known
        // while the sum is taken. The field then gets six octal digits, a zero and a space.
        for (int i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? ' ' : b[std::size_t(i)];
        char field[8];
        std::snprintf(field, sizeof field, "%06o", sum + (checksumHolds ? 0 : 1));
        put(b, 148, std::string(field, 6) + std::string("\0 ", 2));
        put(b, 512, "0123456789");
        // An archive is padded to records of 20 blocks, so the size is 20 * 512 = 10240 and not
        // the 2,048 bytes that header, data and two end blocks need.
        b.resize(10240, 0);
        return noise(b);
    };
    // Two bzip2 streams written one after the other, each closed by the
    // end mark (byte-aligned here) and its CRC.
    const auto bzip2 = [&](bool closed) {
        std::vector<std::uint8_t> b;
        for (int stream = 0; stream < 2; ++stream) {
            const std::size_t at = b.size();
            put(b, at, "BZh91AY&SY");
            b.resize(at + 300, 0x33);
            // The last ten bytes are the 6-byte end mark and a 4-byte CRC, so a closed stream has
            // 310 bytes and the pair 620. Without the mark on the second stream, neither its end
            // nor the file's can be found.
            if (closed || stream == 0) put(b, b.size(), std::string("\x17\x72\x45\x38\x50\x90\xDE\xAD\xBE\xEF", 10));
        }
        return noise(b);
    };
    // A netpbm header and a compressed SWF header.
    const auto pgm = [&](const char* header) { return noise(bytesOf(header)); };
    const auto cws = [&](std::uint8_t version, std::uint8_t flg) {
        std::vector<std::uint8_t> b = bytesOf("CWS");
        b.push_back(version);
        putLe32(b, 4, 5000);
        // The two bytes of a zlib header, read as one big-endian number, must be a multiple of 31:
        // 0x78DA is 30938 = 31 * 998, and 0x78DB is not.
        b.push_back(0x78);
        b.push_back(flg);
        return noise(b);
    };
    // The loop below passes no row size, so this value must equal the default of parse, 64 KB.
    const std::uint64_t row = 64 * 1024;
    const struct {
        const char* what;
        std::uint8_t typeId;
        std::vector<std::uint8_t> bytes;
        std::uint64_t size;  // 0: not carved
        bool exact;
    } cases[] = {
        {"FLIC frame chunk", 207, flic(0xF1FA), row, false},
        {"FLIC of another chunk type", 207, flic(0x1234), 0, false},
        {"ARJ main header", 216, arj(true), row, false},
        {"ARJ header CRC wrong", 216, arj(false), 0, false},
        {"ARJ signature in noise", 216, noise({0x60, 0xEA}), 0, false},
        {"LHA level 0", 219, lha(true), row, false},
        {"LHA header sum wrong", 219, lha(false), 0, false},
        {"PGM header", 192, pgm("P5\n# made by hand\n640 480\n255\n"), row, false},
        {"PGM without its numbers", 192, pgm("P5\n\x01\x02"), 0, false},
        {"compressed SWF", 83, cws(10, 0xDA), row, false},
        {"compressed SWF of version 200", 83, cws(200, 0xDA), 0, false},
        {"compressed SWF without zlib", 83, cws(10, 0xDB), 0, false},
        {"7-Zip to its end header", 218, sevenZip(true), 182, true},
        {"7-Zip start header damaged", 218, sevenZip(false), row, false},
        {"tar to its record's end", 221, tar(true), 10240, true},
        {"tar checksum wrong", 221, tar(false), row, false},
        {"bzip2 streams to the last end mark", 96, bzip2(true), 620, true},
        {"bzip2 whose last stream runs past the row", 96, bzip2(false), row, false},
    };
    for (const auto& c : cases) {
        // A failed check has two outcomes in the table. ARJ, LHA, FLIC, PGM and SWF files are
        // refused, while 7-Zip, tar and bzip2 files are still carved, at the row's size and not as
        // exact.
        const ParseOutcome o = parse(c.typeId, c.bytes);
        EXPECT_EQ(o.result, c.size ? 1 : 0) << c.what;
        EXPECT_EQ(+o.record.Size, c.size) << c.what;
        EXPECT_EQ(o.exact, c.exact ? 1 : 0) << c.what;
    }
}

TEST(PdfParser, EndsAndNames)
{
    std::vector<std::uint8_t> plain = bytesOf("%PDF-1.4\n");
    put(plain, 20, "1 0 obj <</Length 20>>stream\n");
    put(plain, 40, "%%EOF inside a stream");
    put(plain, 80, "/Title (ab) /CreationDate (D:20080512103011)\n%%EOF\n");
    plain.resize(plain.size() + 100, 'z');
    ParseOutcome o = parse(74, plain);
    ASSERT_EQ(o.result, 1);
    const std::size_t eof = 80 + std::string("/Title (ab) /CreationDate (D:20080512103011)\n").size();
    // The 6 bytes are "%%EOF" and its line feed. The filler 'z' after them must not be taken in,
    // and the "%%EOF" at 40 must not end the file.
    EXPECT_EQ(+o.record.Size, eof + 6) << "the file ends after its %%EOF line";
    // The title "ab" is dropped, so the name is the creation date, written with the month first.
    EXPECT_EQ(o.name, QStringLiteral("05-12-2008 10-30-11-0")) << "a title under four characters is no title";

    // The line ending written after %%EOF, whichever it is, and nothing more.
    const struct { const char* ending; std::size_t length; } endings[] = {{"\r\n", 2}, {"\r", 1}, {"\n", 1}, {"", 0}};
    for (const auto& e : endings) {
        std::vector<std::uint8_t> b = bytesOf(std::string("%PDF-1.4\n1 0 obj <</Length 3>>stream\nabc\nendstream\n%%EOF") + e.ending);
        const std::size_t whole = b.size();
        // The filler is neither a carriage return nor a line feed, so each byte added after
        // "%%EOF" comes from the ending under test.
        b.resize(whole + 64, 0xA5);
        EXPECT_EQ(parse(74, b).record.Size, whole) << "ending of " << e.length << " bytes";
    }

    // Incremental updates, an object or a cross-reference section after
    // white space, are walked to their own %%EOF.
    std::vector<std::uint8_t> updated = bytesOf(
        "%PDF-1.4\n1 0 obj <</Length 5>>stream\n%%EOF\nendstream\nendobj\nxref\n0 1\ntrailer <<>>\n%%EOF\n"
        "2 0 obj <</Length 2>>stream\nxx\nendstream endobj\nxref\n0 1\ntrailer <</Prev 9>>\n%%EOF\r\n"
        " \r\nxref\n0 1\ntrailer <</Prev 99>>\nstartxref\n120\n%%EOF\n");
    // The first "%%EOF" is the five bytes of stream data that /Length 5 announces and must be
    // skipped. The second revision begins with an object, the third with white space and a
    // cross-reference section; the size must take in all three.
    const std::size_t updatedSize = updated.size();
    updated.resize(updatedSize + 200, 'q');
    EXPECT_EQ(parse(74, updated).record.Size, updatedSize);

    std::vector<std::uint8_t> lin = bytesOf("%PDF-1.5\n%\xE2\xE3\n1 0 obj <</Linearized 1/L 100000/H [ 500 120 ]/O 3/E 900/N 1/T 99000>>\n");
    // The source is longer than the declared 100000 bytes and holds no "%%EOF", so the length
    // entry of the first object is what can give the size.
    lin.resize(100000 + 200, 'z');
    o = parse(74, lin);
    ASSERT_EQ(o.result, 1);
    EXPECT_EQ(+o.record.Size, 100000u) << "the declared length, nothing appended";
    // Overwrites the filler directly after the declared end. Some filler remains behind the
    // update, so the size must again come from the update's own "%%EOF".
    put(lin, 100000, "\n7 0 obj <</Length 4>>stream\nabcd\nendstream\nendobj\nxref\n0 1\ntrailer <<>>\n%%EOF\n");
    const std::size_t withUpdate = 100000 + std::string("\n7 0 obj <</Length 4>>stream\nabcd\nendstream\nendobj\nxref\n0 1\ntrailer <<>>\n%%EOF\n").size();
    EXPECT_EQ(parse(74, lin).record.Size, withUpdate) << "an update after the declared length";

    std::vector<std::uint8_t> none = bytesOf("%PDF-1.1\n");
    none.resize(13 + 512 * 2048 + 100, ' ');
    o = parse(74, none);
    // There is no "%%EOF" at all. The expected size is 1,048,639 bytes, 50 short of the buffer's
    // end, so it is not simply the end of the source.
    EXPECT_EQ(+o.record.Size, 13u + 512 * 2048 + 50);

    std::vector<std::uint8_t> ai = bytesOf("%PDF-1.5\n1 0 obj<</Metadata 2 0 R/Length 4>>\n%%EOF\n");
    // The same bytes go to both types: 74 must refuse what 77 takes, or one file would be claimed
    // twice.
    EXPECT_EQ(parse(74, ai).result, 0) << "left to the Illustrator parser";
    EXPECT_EQ(parse(77, ai).result, 1);
}

TEST(PostScriptParsers, EofInsideAStringDoesNotEndTheFile)
{
    // The first "%%EOF" is inside a string in parentheses, so the file must run on to the one on
    // its own line.
    std::vector<std::uint8_t> ps = bytesOf("%!PS-Adobe-3.0\n(x %%EOF y) show\nshowpage\n%%EOF\n");
    const ParseOutcome o = parse(158, ps);
    ASSERT_EQ(o.result, 1);
    EXPECT_EQ(+o.record.Size, ps.size());
}

TEST(PostScriptParsers, IllustratorRowEndsAProgramWithoutStructureWithItsText)
{
    // The text has a "%%EOF" in a string, a byte above 0x7F, a tab, a form feed and a CR LF
    // ending. None of them may end it early.
    const std::string text = "%!PS\n/Helvetica findfont 24 scalefont setfont\n72 690 moveto (%%EOF in a string) show\n"
                             "(caf\xE9)\tshow\fshowpage\r\n";
    const std::string structured =
        std::string("%!PS-Adobe-2.1\n%%BeginProlog\n/x 1 def\n%%EndProlog\n\x01\x00\x02 image data\n%%EOF\n", 71);
    const struct {
        const char* what;
        std::string bytes;
        std::size_t size;
    } cases[] = {
        {"binary bytes after the text", text + std::string("\x9C\x01\x7F\xFF", 4), text.size()},
        {"text of another kind up to a binary byte", text + std::string("gar bage\x02\x00", 10), text.size()},
        {"zeros after the text", text + std::string(64, '\0'), text.size()},
        {"zeros after a last line without its line end", text + "quit" + std::string(8, '\0'), text.size() + 4},
        {"the source ends with the text", text, text.size()},
        {"binary data inside a structured file", structured + "\x03\x04", structured.size()},
    };
    // What follows an unfinished last line decides whether it counts: "quit" before zeros adds its
    // 4 bytes, while "gar bage" before a byte of 2 is left out and the file ends with the line
    // before. A file with structure keeps its binary data up to "%%EOF".
    for (const auto& c : cases) {
        const ParseOutcome o = parse(80, bytesOf(c.bytes));
        EXPECT_EQ(o.result, 1) << c.what;
        EXPECT_EQ(+o.record.Size, c.size) << c.what;
    }
}

TEST(PostScriptParsers, IllustratorRowEndsAtTheFirstSectionCommentThatStartsALine)
{
    // The first of %%BeginData, %%BeginProlog and %%EOF that starts a line
    // decides; the same texts elsewhere on a line do not. Zeros follow the
    // file, as they would on a disk.
    const std::string head = "%!PS-Adobe-2.0\n%%Creator: x\n%%Title: t\n";
    // The expected size is the head plus the column file, so what stands in rest has to be left
    // out even where it is another valid section comment.
    const struct {
        const char* what;
        std::string file;  // after the head, up to the file's end
        std::string rest;  // what follows on the disk
    } cases[] = {
        {"end comment first", "(a) show\n%%EOF\n", "%%BeginProlog\n"},
        {"end comment inside a line, then at a line start", "x %%EOF %%BeginProlog\r%%EOF\n", "%%EOF\n"},
        {"a third percent sign is not a line start", "%%%EOF\n%%EOF\n", ""},
        {"prolog, then setup, then the end",
         "%%BeginProlog\n/x 1 def\n%%EndProlog\n%%BeginSetup\n%%EndSetup\n%%EOF\n", "%%EOF\n"},
        {"data section stepped over by its byte count",
         "%%BeginData: 5 Hex Bytes\n%%EOF\n" + std::string(14, ' ') + "\n%%EOF\n", ""},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> b = bytesOf(head + c.file + c.rest);
        b.resize(b.size() + 4096, 0);
        const ParseOutcome o = parse(80, b);
        ASSERT_EQ(o.result, 1) << c.what;
        EXPECT_EQ(+o.record.Size, head.size() + c.file.size()) << c.what;
    }

    // A comment whose two percent signs lie on either side of the place
    // where the parser's read window ends is still found.
    for (const std::size_t at : {std::size_t(262143), std::size_t(262144), std::size_t(524287)}) {
        std::vector<std::uint8_t> b = bytesOf(head);
        // Spaces fill the file up to the line feed at at - 1, so the comment starts a line exactly
        // at the chosen offset. 262144 is 256 KiB: one less puts the two percent signs on either
        // side of it, the value itself separates the line feed from the comment, and 524287
        // repeats the first case at 512 KiB.
        b.resize(at - 1, ' ');
        b.push_back('\n');
        put(b, at, "%%EOF\n");
        b.resize(b.size() + 4096, 0);
        const ParseOutcome o = parse(80, b);
        ASSERT_EQ(o.result, 1) << at;
        // The size takes in the 6 bytes of "%%EOF" and its line feed and none of the zeros.
        EXPECT_EQ(+o.record.Size, at + 6) << at;
    }
}

TEST(TextParsers, HtmlMailAndDatabases)
{
    std::vector<std::uint8_t> html = bytesOf("<html><title>.Report</title><p>x</p></html>\r\n");
    // Taken before the filler is added, so it includes the CR LF after the closing tag.
    const std::size_t size = html.size();
    html.resize(size + 100, 'q');
    ParseOutcome o = parse(103, html);
    ASSERT_EQ(o.result, 1);
    EXPECT_EQ(+o.record.Size, size);
    // The dot at the start of the title becomes a hyphen; the text after it is kept.
    EXPECT_EQ(o.name, QStringLiteral("-Report-0"));

    // HTML5 and the other document type forms; the end after "</html>" and
    // the line ending actually written.
    const struct { int type; const char* text; } pages[] = {
        {104, "<!DOCTYPE html>\n<html lang=\"en\">\n<p>x</p>\n</html>\n"},
        {104, "<!doctype html>\n<html><p>x</p></html>"},
        {103, "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\">\n<HTML></HTML>\r"},
        {105, "<html>\n<body>x</body>\n</html>\r\n"},
    };
    for (const auto& page : pages) {
        std::vector<std::uint8_t> b = bytesOf(page.text);
        const std::size_t whole = b.size();
        b.resize(whole + 50, 'q');
        o = parse(page.type, b);
        ASSERT_EQ(o.result, 1) << page.text;
        EXPECT_EQ(+o.record.Size, whole) << page.text;
    }
    EXPECT_EQ(parse(104, bytesOf("<!DOCTYPE htmlx>\n</html>\n")).result, 0) << "no HTML document type";

    // The first line gives the message's length in bytes. The line itself takes 5, so the property
    // list must start at 5 + 1234 = 1239.
    std::vector<std::uint8_t> mail = bytesOf("1234\nReturn-Path: <x@y>\n");
    put(mail, 5 + 1234, "<?xml version=\"1.0\"?><plist></plist>");
    mail.resize(mail.size() + 300, ' ');
    o = parse(130, mail);
    ASSERT_EQ(o.result, 1);
    // The 9 is the closing tag of 8 characters and one byte after it; the remaining spaces do not
    // belong to the file.
    EXPECT_EQ(+o.record.Size, 5u + 1234 + std::string("<?xml version=\"1.0\"?><plist>").size() + 9);
    EXPECT_TRUE(o.name.isEmpty());

    std::vector<std::uint8_t> qb = bytesOf(std::string("\x45\x86\x00\x00\x06\x00", 6));
    putLe32(qb, 55, 1000);
    put(qb, 71, "C:\\Data\\Acme Corp.QBW");
    // The record starts right after the path, which has 21 characters and begins at 71.
    put(qb, 71 + 21, std::string("\x00\x45\x86\x04\x00\x04\x00\x01", 8));
    o = parse(99, qb);
    ASSERT_EQ(o.result, 1);
    // The name is the last part of the stored path without its extension.
    EXPECT_EQ(o.name, QStringLiteral("Acme Corp-0"));
    // 1000 is the number stored at 55. The result, 1105, is larger than the 100 bytes supplied, so
    // it is computed from the fields and not measured on the source.
    EXPECT_EQ(+o.record.Size, 1000u + 71 + 21 + 13);

    std::vector<std::uint8_t> fm = bytesOf(std::string("\x00\x01\x00\x00\x00\x02\x00\x01\x00\x05\x00\x02\x00\x02\xC0", 15));
    put(fm, 542, "Pro 5.0");
    fm.resize(10240);
    // The version text at 542 separates the two types: the same bytes are refused by one and taken
    // by the other.
    EXPECT_EQ(parse(127, fm).result, 0);
    EXPECT_EQ(parse(128, fm).result, 1);

    std::vector<std::uint8_t> cw(2048, 0);
    put(cw, 3, std::string("\x00\x42\x4F\x42\x4F", 5));
    put(cw, 20, std::string("\0\0\0\0CHNK", 8));
    o = parse(73, cw);
    EXPECT_EQ(o.result, 1) << "a chunk that does not move the walk ends it";
}

TEST(RawMatcher, SizesNeverRunPastTheSourceAndUserTypesGrow)
{
    std::vector<std::uint8_t> sit = bytesOf("SIT!");
    // The archive claims almost 4 GiB in a source of 4,096 bytes. The parser tests call the
    // parsers directly and may get such sizes; here the matcher has to cut them down.
    putBe32(sit, 6, 0xFFFFFF00u);
    sit.resize(4096);
    HeaderRecord row;
    row.TypeId = 94;
    row.SignatureLength = 4;
    std::copy_n("SIT!", 4, row.Signature.begin());
    row.TypeText = "SIT";
    row.SizeKb = 16;
    // The second row starts as a copy of the first, so each field that must differ is set again
    // below.
    HeaderRecord user = row;
    user.TypeId = 240;
    user.SignatureLength = 4;
    std::copy_n("USER", 4, user.Signature.begin());
    user.TypeText = "USR";
    user.SizeKb = 8;
    const SignatureIndex index({row, user});
    RawFileSys fs;
    MemorySource src(sit);
    src.attach(fs);
    RawSignatureMatcher m(fs, index, kImageOrRaidDriveId, 512);
    FoundItemRecord rec;
    RawMatchResult res;
    ASSERT_EQ(m.Match(src.bytes.data(), 512, 0, rec, res), 1);
    EXPECT_EQ(+rec.Size, src.bytes.size()) << "clamped to the end of the source";
    EXPECT_EQ(res.typeName, QStringLiteral("SIT"));

    std::vector<std::uint8_t> u(8192, 0);
    put(u, 0, "USER");
    // The other signature stands at the start of the fourth sector, at 1536. The row's 8 KB would
    // cover the whole buffer, so a size of 1536 shows that the search stopped at this signature.
    put(u, 3 * 512, "SIT!");
    MemorySource src2(u);
    src2.attach(fs);
    // The matcher is the one built before the source was changed. It receives just the first 512
    // bytes here, so it must reach the later sectors through fs.
    ASSERT_EQ(m.Match(src2.bytes.data(), 512, 0, rec, res), 1);
    EXPECT_EQ(+rec.Size, 3u * 512) << "a user type ends where another signature starts";
    EXPECT_EQ(res.exactSize, 1);
}
