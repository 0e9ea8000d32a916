// Camera raw, TIFF, publishing and music parsers on hand-made bytes: the
// rules that decide acceptance, size and names, and damaged structures
// (link cycles, zero lengths) that must end.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/scanners/raw/RawTestSupport.h"

using namespace rawtest;

namespace {

struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count, value;
};

// A little-endian TIFF directory at `at` with its next-directory field.
void ifd(std::vector<std::uint8_t>& b, std::size_t at, std::vector<Entry> entries, std::uint32_t next = 0,
         bool be = false)
{
    auto p16 = [&](std::size_t o, std::uint16_t v) { be ? putBe16(b, o, v) : putLe16(b, o, v); };
    auto p32 = [&](std::size_t o, std::uint32_t v) { be ? putBe32(b, o, v) : putLe32(b, o, v); };
    p16(at, std::uint16_t(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::size_t e = at + 2 + 12 * i;
        p16(e, entries[i].tag);
        p16(e + 2, entries[i].type);
        p32(e + 4, entries[i].count);
        p32(e + 8, entries[i].value);
    }
    p32(at + 2 + 12 * entries.size(), next);
}

std::vector<std::uint8_t> tiffHeader(bool be = false)
{
    std::vector<std::uint8_t> b = bytesOf(be ? std::string("MM\0*", 4) : std::string("II*\0", 4));
    be ? putBe32(b, 4, 8) : putLe32(b, 4, 8);
    return b;
}

}  // namespace

TEST(TiffParser, RawMarksAndStripEnds)
{
    // IFD0 at 8, one strip after it: the file ends with the strip.
    std::vector<std::uint8_t> b = tiffHeader();
    ifd(b, 8, {{0x0100, 3, 1, 40}, {0x0101, 3, 1, 30}, {0x0111, 4, 1, 512}, {0x0117, 4, 1, 1000}});
    b.resize(1512, 0x5A);
    b.resize(4096, 0);
    ParseOutcome o = parse(15, b);
    ASSERT_EQ(o.result, 1);
    EXPECT_EQ(+o.record.Size, 1512u);
    EXPECT_EQ(o.name, QStringLiteral("40x30-0"));
    EXPECT_EQ(+o.record.Preview1Length, 1512u);

    // SubIFDs mark a raw file, unless an IPTC entry follows; DNGVersion always does.
    std::vector<std::uint8_t> sub = b;
    ifd(sub, 8, {{0x0111, 4, 1, 512}, {0x0117, 4, 1, 1000}, {0x014A, 4, 1, 300}});
    EXPECT_EQ(parse(15, sub).result, 0);
    ifd(sub, 8, {{0x0111, 4, 1, 512}, {0x0117, 4, 1, 1000}, {0x014A, 4, 1, 300}, {0x83BB, 7, 4, 0}});
    EXPECT_EQ(parse(15, sub).result, 1);
    ifd(sub, 8, {{0x0111, 4, 1, 512}, {0x0117, 4, 1, 1000}, {0xC612, 1, 4, 0x00000401}});
    EXPECT_EQ(parse(15, sub).result, 0);

    // Without StripByteCounts no end is found.
    ifd(sub, 8, {{0x0100, 3, 1, 40}, {0x0111, 4, 1, 512}});
    EXPECT_EQ(parse(15, sub).result, 0);
}

TEST(TiffParser, DirectoryAfterTheImageEndsWithItsValues)
{
    // The writer's layout: image data at 8, the directory after it, and
    // the directory's values after the directory, the last entry's first.
    std::vector<std::uint8_t> b = tiffHeader();
    putLe32(b, 4, 1008);
    b.resize(1008, 0x5A);
    ifd(b, 1008, {{0x0100, 3, 1, 64}, {0x0111, 4, 1, 8}, {0x0117, 4, 1, 1000}, {0x013E, 5, 2, 1100},
                  {0x013F, 5, 6, 1060}});
    b.resize(1116, 0x22);
    b.resize(4096, 0);
    const ParseOutcome o = parse(15, b);
    ASSERT_EQ(o.result, 1);
    EXPECT_EQ(+o.record.Size, 1116u) << "the white point stored after the last entry's value is kept";
}

TEST(TiffParser, DirectoryChainThatComesBackEnds)
{
    std::vector<std::uint8_t> b = tiffHeader();
    ifd(b, 8, {{0x0111, 4, 1, 512}, {0x0117, 4, 1, 1000}}, 40);
    ifd(b, 40, {{0x0111, 4, 1, 512}, {0x0117, 4, 1, 1000}}, 8);
    b.resize(4096, 0);
    const ParseOutcome o = parse(15, b);
    ASSERT_EQ(o.result, 1);
    EXPECT_EQ(+o.record.Size, 1512u);
    ifd(b, 40, {{0x0111, 4, 1, 512}, {0x0117, 4, 1, 1000}}, 40);
    EXPECT_EQ(+parse(15, b).record.Size, 1512u) << "a directory that names itself";
}

TEST(TiffParser, EmbeddedJpegScanAndStripArrays)
{
    // The last entry's value holds a JPEG: the scan finds it by its APPn start.
    std::vector<std::uint8_t> b = tiffHeader();
    ifd(b, 8, {{0x0111, 4, 1, 8}, {0x0117, 4, 1, 4}, {0x8649, 7, 300, 100}});
    put(b, 150, std::string("\xFF\xD8\xFF\xE0", 4));
    put(b, 250, std::string("\xFF\xD9", 2));
    b.resize(4096, 0);
    ParseOutcome o = parse(15, b);
    ASSERT_EQ(o.result, 1);
    EXPECT_EQ(+o.record.Size, 400u);
    EXPECT_EQ(+o.record.Preview1Offset, 150u);
    EXPECT_EQ(+o.record.Preview1Length, 102u);
    put(b, 150, std::string("\xFF\xD8\xFF\xE1", 4));
    o = parse(15, b);
    EXPECT_EQ(+o.record.Preview1Offset, 0u) << "an Exif start is not looked for";
    put(b, 120, std::string("\xFF\xD9", 2));
    put(b, 150, std::string("\xFF\xD8\xFF\xE0", 4));
    EXPECT_EQ(+parse(15, b).record.Preview1Offset, 0u) << "an end marker before any start ends the scan";

    // Several strips: the last strip offset plus the last byte count, each
    // read at the width of its array's type.
    std::vector<std::uint8_t> s = tiffHeader();
    ifd(s, 8, {{0x0111, 3, 3, 100}, {0x0117, 4, 3, 120}});
    putLe16(s, 100, 200);
    putLe16(s, 102, 300);
    putLe16(s, 104, 400);
    putLe32(s, 120, 100);
    putLe32(s, 124, 100);
    putLe32(s, 128, 150);
    s.resize(4096, 0);
    EXPECT_EQ(+parse(15, s).record.Size, 550u);
}

TEST(TiffRawParsers, CameraTextAndSizePicture)
{
    // Make of 18 bytes and Model of 9: the camera text has 26 characters.
    std::vector<std::uint8_t> b = tiffHeader();
    ifd(b, 8, {{0x010F, 2, 18, 200}, {0x0110, 2, 9, 230}, {0x0111, 4, 1, 1024}, {0x0117, 4, 1, 100},
               {0x014A, 4, 1, 300}});
    put(b, 200, std::string("SONY Imaging Inc.\0", 18));
    put(b, 230, std::string("DSLR-A99\0", 9));
    ifd(b, 300, {{0x0100, 4, 1, 4288}, {0x0101, 4, 1, 2848}, {0x0111, 4, 1, 1024}, {0x0117, 4, 1, 3000}});
    b.resize(5000, 0);
    ParseOutcome o = parse(23, b);
    ASSERT_EQ(o.result, 1);
    EXPECT_EQ(o.name, QStringLiteral("SONY Imaging Inc. DSLR-A99-4288x2848-0"));
    EXPECT_EQ(+o.record.Size, 4024u);

    // A Make of 129 bytes contributes nothing and leaves no room for Model.
    putLe32(b, 8 + 2 + 4, 129);
    o = parse(23, b);
    EXPECT_EQ(o.result, 0) << "the camera text no longer begins SONY";

    // W of 10,000 gives no size picture.
    putLe32(b, 8 + 2 + 4, 18);
    putLe32(b, 300 + 2 + 8, 10000);
    EXPECT_EQ(parse(23, b).name, QStringLiteral("SONY Imaging Inc. DSLR-A99-0"));
}

TEST(TiffRawParsers, SonyOlympusAndNikonAcceptance)
{
    // Sony SRF: DSC-F828 is accepted, SubIFDs reject.
    std::vector<std::uint8_t> srf = tiffHeader();
    ifd(srf, 8, {{0x010F, 2, 5, 200}, {0x0110, 2, 9, 210}, {0x0117, 4, 1, 4000}, {0x8769, 4, 1, 300}});
    put(srf, 200, std::string("SONY\0", 5));
    put(srf, 210, std::string("DSC-F828\0", 9));
    ifd(srf, 300, {{0x927C, 7, 500, 400}});
    srf.resize(2048, 0);
    ParseOutcome o = parse(6, srf);
    ASSERT_EQ(o.result, 1);
    EXPECT_EQ(+o.record.Size, 4000u + 400 + 500) << "the raw data follow the maker note";
    ifd(srf, 8, {{0x010F, 2, 5, 200}, {0x0110, 2, 9, 210}, {0x014A, 4, 1, 600}});
    EXPECT_EQ(parse(6, srf).result, 0);

    // Olympus: the company's capitals pass, the same word in lower case does not.
    for (const bool capitals : {true, false}) {
        std::vector<std::uint8_t> orf = bytesOf("IIRO");
        putLe32(orf, 4, 8);
        ifd(orf, 8, {{0x010F, 2, 16, 200}, {0x0111, 4, 1, 1024}, {0x0117, 4, 1, 100}});
        put(orf, 200, capitals ? std::string("OLYMPUS CORP.  \0", 16) : std::string("Olympus Corp.  \0", 16));
        orf.resize(2048, 0);
        o = parse(4, orf);
        EXPECT_EQ(o.result, capitals ? 1 : 0);
        if (capitals) {
            EXPECT_EQ(+o.record.Size, 1124u);
        }
    }

    // Nikon: the maker note's quality text decides.
    for (const char* quality : {"RAW    ", "FINE   "}) {
        std::vector<std::uint8_t> nef = tiffHeader(true);
        ifd(nef, 8, {{0x014A, 4, 1, 100}, {0x8769, 4, 1, 200}}, 0, true);
        ifd(nef, 100, {{0x0111, 4, 1, 2048}, {0x0117, 4, 1, 500}}, 0, true);
        ifd(nef, 200, {{0x927C, 7, 100, 300}}, 0, true);
        put(nef, 300, std::string("Nikon\0\x02\x10\0\0MM\0*\0\0\0\x08", 18));
        ifd(nef, 318, {{0x0004, 2, 8, 40}}, 0, true);
        put(nef, 350, quality);
        nef.resize(3000, 0);
        o = parse(0, nef);
        EXPECT_EQ(o.result, quality[0] == 'R' ? 1 : 0) << quality;
        if (o.result) {
            EXPECT_EQ(+o.record.Size, 2548u);
        }
    }
}

TEST(TiffRawParsers, CanonPentaxEpsonMamiyaPanasonic)
{
    // CR2 with DNGVersion: accepted with size 0, which the matcher drops.
    std::vector<std::uint8_t> cr2 = bytesOf(std::string("II*\0\x10\0\0\0CR\x02\0", 12));
    ifd(cr2, 16, {{0x0111, 4, 1, 1000}, {0xC612, 1, 4, 0x0401}});
    cr2.resize(2048, 0);
    ParseOutcome o = parse(3, cr2);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(+o.record.Size, 0u);
    EXPECT_TRUE(o.name.isEmpty());

    // Pentax: the preview in the third directory ends the file; two directories give no size.
    std::vector<std::uint8_t> pef = tiffHeader(true);
    ifd(pef, 8, {{0x010F, 2, 7, 200}}, 100, true);
    put(pef, 200, std::string("PENTAX\0", 7));
    ifd(pef, 100, {{0x0100, 4, 1, 160}}, 150, true);
    ifd(pef, 150, {{0x0201, 4, 1, 1000}, {0x0202, 4, 1, 700}}, 0, true);
    pef.resize(2048, 0);
    o = parse(12, pef);
    ASSERT_EQ(o.result, 1);
    EXPECT_EQ(+o.record.Size, 1700u);
    EXPECT_EQ(o.name, QStringLiteral("PENTAX -0"));
    ifd(pef, 100, {{0x0100, 4, 1, 160}}, 0, true);
    EXPECT_EQ(+parse(12, pef).record.Size, 0u);

    // Epson: the camera text comes from ImageDescription, not Make.
    std::vector<std::uint8_t> erf = tiffHeader();
    ifd(erf, 8, {{0x010E, 2, 6, 200}, {0x010F, 2, 6, 210}, {0x8769, 4, 1, 300}});
    put(erf, 200, std::string("EPSON\0", 6));
    put(erf, 210, std::string("SEIKO\0", 6));
    ifd(erf, 300, {{0x927C, 7, 100, 400}});
    ifd(erf, 408, {{0x0280, 7, 900, 1100}});
    erf.resize(2048, 0);
    o = parse(102, erf);
    ASSERT_EQ(o.result, 1);
    EXPECT_EQ(+o.record.Size, 2000u);
    EXPECT_EQ(+o.record.Preview1Offset, 1100u);
    put(erf, 200, "SEIKO");
    put(erf, 210, "EPSON");
    EXPECT_EQ(parse(102, erf).result, 0);

    // Mamiya: the SubIFDs value points at an offset array; W and H are 16-bit.
    std::vector<std::uint8_t> mef = tiffHeader(true);
    ifd(mef, 8, {{0x010F, 2, 7, 200}, {0x014A, 4, 2, 250}}, 0, true);
    put(mef, 200, std::string("Mamiya\0", 7));
    putBe32(mef, 250, 300);
    ifd(mef, 300, {{0x0100, 3, 1, 0x1F400000}, {0x0101, 3, 1, 0x0BB80000}, {0x0111, 4, 1, 1024},
                   {0x0117, 4, 1, 5000}}, 0, true);
    mef.resize(2048, 0);
    o = parse(174, mef);
    ASSERT_EQ(o.result, 1);
    EXPECT_EQ(+o.record.Size, 6024u);
    EXPECT_EQ(o.name, QStringLiteral("Mamiya -8000x3000-0"));

    // Panasonic: accepted on its header alone, sized by its strip, exact.
    std::vector<std::uint8_t> rw2 = bytesOf(std::string("IIU\0\x08\0\0\0", 8));
    ifd(rw2, 8, {{0x0002, 3, 1, 4000}, {0x0003, 3, 1, 3000}, {0x0111, 4, 1, 2048}, {0x0117, 4, 1, 8000}});
    rw2.resize(2048, 0);
    o = parse(27, rw2);
    ASSERT_EQ(o.result, 1);
    EXPECT_EQ(+o.record.Size, 10048u);
    EXPECT_EQ(o.exact, 1);
    EXPECT_EQ(o.name, QStringLiteral("4000x3000-0"));
}

TEST(TiffRawParsers, DngRules)
{
    std::vector<std::uint8_t> b = tiffHeader();
    ifd(b, 8, {{0x0111, 4, 1, 200}, {0x0117, 4, 1, 300}});
    b.resize(2048, 0);
    EXPECT_EQ(parse(24, b).result, 0) << "no DNGVersion";

    // A DNG that keeps its image in IFD0 is sized by IFD0's strip.
    ifd(b, 8, {{0x0111, 4, 1, 200}, {0x0117, 4, 1, 300}, {0xC612, 1, 4, 0x0401}});
    ParseOutcome o = parse(24, b);
    ASSERT_EQ(o.result, 1);
    EXPECT_EQ(+o.record.Size, 500u);

    // IFD0 after the raw data ends the file; an XMP packet stored after it extends it.
    for (const std::uint32_t xmp : {1100u, 300u}) {
        std::vector<std::uint8_t> d = tiffHeader();
        putLe32(d, 4, 1000);
        ifd(d, 100, {{0x0111, 4, 1, 200}, {0x0117, 4, 1, 300}});
        ifd(d, 1000, {{0x014A, 4, 1, 100}, {0x02BC, 1, 50, xmp}, {0xC612, 1, 4, 0x0401}});
        d.resize(4096, 0);
        EXPECT_EQ(+parse(24, d).record.Size, xmp == 1100 ? 1092u : 1042u) << xmp;
    }
}

TEST(OtherRawParsers, SigmaKodakMinoltaLeafCanonFuji)
{
    // X3F: a directory not found is an acceptance with size 0; found, its field decides.
    std::vector<std::uint8_t> x3f = bytesOf("FOVb");
    x3f.resize(4096, 0);
    EXPECT_EQ(+parse(13, x3f).record.Size, 0u);
    put(x3f, 1000, std::string("SECd\0\0\x02\0", 8));
    putLe32(x3f, 1008, 50);
    putLe32(x3f, 1072, 10000);
    EXPECT_EQ(+parse(13, x3f).record.Size, 10076u);

    // Kodak TIFF image: "KODAK" followed by anything but a space rejects.
    std::vector<std::uint8_t> kdc = tiffHeader();
    ifd(kdc, 8, {{0x0110, 2, 8, 200}, {0x0201, 4, 1, 1000}, {0x0202, 4, 1, 500}});
    put(kdc, 200, "KODAK Z1");
    kdc.resize(6000, 0);
    EXPECT_EQ(+parse(22, kdc).record.Size, 1500u);
    put(kdc, 200, "KODAKZ12");
    EXPECT_EQ(parse(22, kdc).result, 0);

    // MRW: no PRD block rejects; a data-size byte of 0 counts 12 bits.
    std::vector<std::uint8_t> mrw = bytesOf(std::string("\0MRM", 4));
    putBe32(mrw, 4, 100);
    mrw.resize(1024, 0);
    EXPECT_EQ(parse(11, mrw).result, 0);
    put(mrw, 8, std::string("\0PRD", 4));
    putBe16(mrw, 24, 10);
    putBe16(mrw, 26, 20);
    EXPECT_EQ(+parse(11, mrw).record.Size, 12u * 10 * 20 / 8 + 108);
    putBe32(mrw, 4, 0x7FFFFFFF);
    EXPECT_EQ(parse(11, mrw).result, 0) << "a header block of 2 GiB is no MRW header";

    // Leaf without a big-endian 0x8606 entry: only a profile packet at the very start.
    std::vector<std::uint8_t> mos = tiffHeader(true);
    ifd(mos, 8, {{0x0144, 4, 1, 1000}}, 0, true);
    mos.resize(2048, 0);
    EXPECT_EQ(parse(28, mos).result, 0);

    // CRW without its record marker: accepted with size 0.
    std::vector<std::uint8_t> crw = bytesOf(std::string("II\x1A\0\0\0HEAPCCDR", 14));
    crw.resize(4096, 0);
    EXPECT_EQ(+parse(2, crw).record.Size, 0u);

    // RAF with a big-endian Exif TIFF: size and preview from the fields before the JPEG.
    std::vector<std::uint8_t> raf = bytesOf("FUJIFILM");
    put(raf, 200, std::string("\xFF\xD8\xFF\xE1\0\0Exif\0\0MM\0*\0\0\0\0", 20));
    putBe32(raf, 196, 3000);
    putBe32(raf, 192, 4000);
    putBe32(raf, 176, 200);
    putBe32(raf, 180, 1500);
    raf.resize(2048, 0);
    const ParseOutcome o = parse(10, raf);
    ASSERT_EQ(o.result, 1);
    EXPECT_EQ(+o.record.Size, 7000u);
    EXPECT_EQ(+o.record.Preview1Offset, 200u);
    EXPECT_EQ(+o.record.Preview1Length, 1500u);
}

TEST(PublishingParsers, FreeHandFallbacksAndPrefix)
{
    const struct { std::uint8_t id; const char* magic; std::uint64_t size; } rows[] = {
        {152, "AGD1\xBE\xB8\xBB\xCE", 102400}, {153, "AGD2\xBE\xB8\xBB\xCD", 102400},
        {154, "AGD3\xBE\xB8\xBB\xCC", 0},      {151, "FH31", 0},
    };
    for (const auto& row : rows) {
        std::vector<std::uint8_t> b = bytesOf(std::string(row.magic, row.id == 151 ? 4 : 8));
        putBe32(b, 8, 100);
        b.resize(80000, 0x11);
        const ParseOutcome o = parse(row.id, b);
        EXPECT_EQ(o.result, 1) << int(row.id);
        EXPECT_EQ(+o.record.Size, row.size) << int(row.id);
    }
    std::vector<std::uint8_t> fh = std::vector<std::uint8_t>(128, 0);
    put(fh, 128, std::string("\x1C\x01\x00\x00\x02\x00\x04\x1C", 8));
    putBe32(fh, 216, 300);
    putBe32(fh, 531, 4000);
    put(fh, 535, "AG");
    fh.resize(2048, 0);
    EXPECT_EQ(+parse(156, fh).record.Size, 300u + 4000 + 667);
}

TEST(PublishingParsers, McdChainAndVectorWorks)
{
    std::vector<std::uint8_t> b = bytesOf(std::string("\0\0\x07\0", 4));
    put(b, 14, "VW");
    put(b, 40, std::string("\0\0\x07\0", 4));  // the first record's length, 0x700
    put(b, 44, std::string("\x05\x79\x2C\xA4", 4));
    putBe32(b, 30 + 0x700 + 10, 84);  // length 84: no tag needed
    put(b, 30 + 0x700 + 14, "junk");
    putBe32(b, 30 + 0x700 + 84 + 10, 0);  // a record of length 0 ends the chain
    b.resize(4096, 0x66);
    putBe32(b, 30 + 0x700 + 84 + 10, 0);
    const ParseOutcome o = parse(162, b);
    ASSERT_EQ(o.result, 1);
    EXPECT_EQ(+o.record.Size, 30u + 0x700 + 84 + 10);

    std::vector<std::uint8_t> vw = bytesOf(std::string("\0\0\x08\x58\0\0\0\0", 8));
    put(vw, 58, "VectorWorks");
    putBe32(vw, 84, 12345);
    vw.resize(1024, 0);
    EXPECT_EQ(+parse(163, vw).record.Size, 12345u);
}

TEST(PublishingParsers, QuarkLinksLimitsAndCycles)
{
    auto v3 = [](std::uint32_t link) {
        std::vector<std::uint8_t> b = bytesOf(std::string("\0\0MMXPR3\0C\0CX", 13));
        putBe32(b, 1052, 10);
        putBe32(b, 1070, 3);  // V at F + 1060
        const std::size_t g = 3 * 1024 - 4;
        putBe32(b, g, link);
        b.resize(16384, 0);
        return b;
    };
    EXPECT_EQ(parse(112, v3(524288000)).result, 0) << "a link beyond any document rejects";
    ParseOutcome o = parse(112, v3(0));
    ASSERT_EQ(o.result, 1);
    EXPECT_EQ(+o.record.Size, 3u * 1024 - 4 + 102400);
    o = parse(112, v3(3));
    ASSERT_EQ(o.result, 1) << "a block that links to itself";
    EXPECT_EQ(+o.record.Size, 3u * 1024 - 4 + 102400);
    std::vector<std::uint8_t> skip = v3(0xFF000000u);
    o = parse(112, skip);
    ASSERT_EQ(o.result, 1) << "a skip of no blocks";
    EXPECT_EQ(+o.record.Size, 3u * 1024 - 4 + 102400);
}

TEST(PublishingParsers, InDesignNeedsItsEndMarker)
{
    std::vector<std::uint8_t> b(16, 0x42);
    put(b, 16, "DOCUMENT");
    b.push_back(1);
    putLe32(b, 32768 + 200, 2);
    const std::size_t w = 3 * 4096;
    const std::string xmp = std::string("<?xpacket begin=\"\"?>") + std::string(100, ' ') + "<?xpacket end=\"w\"?>";
    putLe32(b, w + 32, std::uint32_t(xmp.size()));
    put(b, w + 36, xmp);
    b.resize(300000, 0);
    ParseOutcome o = parse(81, b);
    ASSERT_EQ(o.result, 1);
    EXPECT_EQ(+o.record.Size, 4u * 4096);
    EXPECT_EQ(o.exact, 1);
    putLe32(b, w + 32, std::uint32_t(xmp.size() + 1));
    EXPECT_EQ(parse(81, b).result, 0);
}

TEST(MusicParsers, ProToolsFinaleEncoreAndRps)
{
    std::vector<std::uint8_t> pt = bytesOf(std::string("\x03" "001", 4));
    put(pt, 17, std::string("\0\x01", 2));
    putBe16(pt, 256, 4);    // P = 1,024
    putBe16(pt, 1280, 2);   // the second block starts at 1,280; Q = 512
    pt.resize(8192, 0x55);
    putBe16(pt, 256, 4);
    putBe16(pt, 1280, 2);
    EXPECT_EQ(+parse(167, pt).record.Size, 1792u);
    putBe16(pt, 256, 0);
    EXPECT_EQ(parse(167, pt).result, 0) << "a first block of no length";

    std::vector<std::uint8_t> mus = bytesOf("ENIGMA BINARY");
    mus.resize(512, 0);
    putBe32(mus, 514, 100);
    mus.resize(4096, 0x33);
    put(mus, 612, std::string("\0\0", 2));
    EXPECT_EQ(+parse(164, mus).record.Size, 612u);
    putBe32(mus, 514, 0);
    EXPECT_EQ(parse(164, mus).result, 0) << "a record of length 0 does not hold the walk";

    std::vector<std::uint8_t> enc = bytesOf("SCO5");
    put(enc, 470, "TITL");
    putBe32(enc, 474, 30);
    put(enc, 508, "ZZZZ");
    enc.resize(1024, 0);
    EXPECT_EQ(+parse(160, enc).record.Size, 508u);

    std::vector<std::uint8_t> rps = bytesOf("FORM");
    putBe32(rps, 4, 10000);
    put(rps, 8, "RPS2");
    rps.resize(512, 0);
    EXPECT_EQ(+parse(31, rps).record.Size, 10008u);
}

TEST(PhotoshopParser, RawImageDataCountsTheBitDepth)
{
    const struct { std::uint16_t depth; std::uint64_t data; } rows[] = {{8, 300}, {16, 600}, {1, 60}, {32, 1200}};
    for (const auto& row : rows) {
        std::vector<std::uint8_t> b = bytesOf("8BPS");
        putBe16(b, 4, 1);
        putBe16(b, 12, 3);    // channels
        putBe32(b, 14, 10);   // height
        putBe32(b, 18, 10);   // width
        putBe16(b, 22, row.depth);
        putBe32(b, 26, 0);    // colour data
        putBe32(b, 30, 12);   // one empty resource
        put(b, 34, "8BIM");
        b.resize(46, 0);
        putBe32(b, 46, 0);    // no layers
        putBe16(b, 50, 0);    // raw image data
        b.resize(4096, 0);
        const ParseOutcome o = parse(76, b);
        ASSERT_EQ(o.result, 1);
        EXPECT_EQ(+o.record.Size, 50 + row.data + 2) << row.depth;
    }
}

TEST(ParserTable, EveryBuiltInTypeButTheFixedSizeOnesHasAParser)
{
    auto fixedSize = [](int id) {
        return id == 20 || id == 21 || (id >= 38 && id <= 40) || id == 70 || id == 83 || id == 85 || id == 95 ||
               id == 96 || id == 101 || id >= 175;
    };
    for (int id = 0; id <= 235; ++id) EXPECT_EQ(RawFileSys::HasParser(std::uint8_t(id)), !fixedSize(id)) << id;
}

TEST(OtherRawParsers, KodakRawVariantsAndSubIfds)
{
    std::vector<std::uint8_t> b = tiffHeader(true);
    ifd(b, 8, {{0x00FE, 4, 1, 0}, {0x0110, 2, 13, 200}, {0x014A, 4, 1, 300}}, 0, true);
    put(b, 200, std::string("Kodak DCS720\0", 13));
    ifd(b, 300, {{0x00FE, 4, 1, 0}, {0x0111, 4, 1, 1024}, {0x0117, 4, 1, 5000}}, 0, true);
    b.resize(2048, 0);
    ParseOutcome o = parse(8, b);
    ASSERT_EQ(o.result, 1);
    EXPECT_EQ(+o.record.Size, 6024u);
    EXPECT_EQ(o.record.Preview1Length, 6024u);
    EXPECT_EQ(parse(7, b).result, 0) << "the DC25 variant needs its model";
    EXPECT_EQ(parse(9, b).result, 0) << "the DCS Pro variant needs its model";

    // A single sub-IFD that is not the full-size image leaves the size 0.
    ifd(b, 300, {{0x00FE, 4, 1, 1}, {0x0111, 4, 1, 1024}, {0x0117, 4, 1, 5000}}, 0, true);
    o = parse(8, b);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(+o.record.Size, 0u);

    // Several sub-IFDs: the last one decides, one byte more.
    ifd(b, 8, {{0x00FE, 4, 1, 0}, {0x0110, 2, 13, 200}, {0x014A, 4, 2, 280}}, 0, true);
    putBe32(b, 280, 300);
    putBe32(b, 284, 400);
    ifd(b, 400, {{0x00FE, 4, 1, 0}, {0x0111, 4, 1, 1024}, {0x0117, 4, 1, 7000}}, 0, true);
    EXPECT_EQ(+parse(8, b).record.Size, 8025u);
}
