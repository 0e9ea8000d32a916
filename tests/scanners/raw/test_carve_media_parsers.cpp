// Audio, video and MPEG stream parsers on hand-made bytes: the sizes,
// names and dates their rules give, and damaged structures that must end.
#include <gtest/gtest.h>

#include "scanners/raw/RawMatcher.h"
#include "scanners/raw/SignatureIndex.h"
#include "tests/scanners/raw/RawTestSupport.h"

using namespace rawtest;

namespace {

constexpr std::uint64_t kSector = 2048;  // start sector of the files below

// Gives the name a parse at kSector must return: the text, a hyphen and the sector, so
// named("Trip!") is "Trip!-2048". Tests that pass no sector expect names ending in "-0" instead.
QString named(const char* s) { return QString::fromLatin1(s) + QLatin1Char('-') + QString::number(kSector); }

// CBR MP3: an optional ID3v2 tag of 267 bytes, then `frames` MPEG-1 Layer
// III frames of 128 kbit/s at 44,100 Hz (417 bytes each, stereo).
std::vector<std::uint8_t> mp3(std::size_t frames, bool id3)
{
    std::vector<std::uint8_t> b;
    if (id3) {
        // The last four bytes hold the tag size, seven bits to a byte: 2 * 128 + 1 = 257, which
        // leaves out this 10-byte header, hence 267. The explicit length 10 is needed because the
        // string holds zero bytes.
        b = bytesOf(std::string("ID3\x03\x00\x00\x00\x00\x02\x01", 10));
        b.resize(267, 0);
    }
    for (std::size_t k = 0; k < frames; ++k) {
        const std::size_t at = b.size();
        // FF FB is the sync with MPEG-1 Layer III; in 0x90 the 9 selects 128 kbit/s and the 0
        // selects 44,100 Hz without padding. 144 * 128000 / 44100 is 417.96, cut to 417, so the
        // next header must stand exactly 417 bytes on.
        put(b, at, std::string("\xFF\xFB\x90\x04", 4));
        b.resize(at + 417, 0);
    }
    return b;
}

std::vector<std::uint8_t> box(std::string_view type, std::uint32_t size)
{
    // Writes the 8-byte header alone, big-endian size first. The size counts those 8 bytes plus a
    // body that the caller must add, or else the next box lands inside this one.
    std::vector<std::uint8_t> b;
    putBe32(b, 0, size);
    put(b, 4, type);
    return b;
}

// The second vector must not be the first one: inserting a vector's own range into itself is
// undefined.
void append(std::vector<std::uint8_t>& b, const std::vector<std::uint8_t>& more) { b.insert(b.end(), more.begin(), more.end()); }

}  // namespace

TEST(AudioParsers, DurationTextAndMpegHeaderRules)
{
    // Zero seconds gives empty text, so a file of unknown length gets no time in its name. 3725 is
    // 1 * 3600 + 2 * 60 + 5, and 360000 shows that the hours grow to three digits instead of
    // wrapping.
    const struct { int seconds; const char* text; } durations[] = {
        {0, ""}, {59, "00:00:59"}, {3725, "01:02:05"}, {36005, "10:00:05"}, {360000, "100:00:00"}};
    for (const auto& d : durations) EXPECT_EQ(RawFileSys::FormatDuration(d.seconds), QString::fromLatin1(d.text));

    // The bitrate is looked up apart from the validity check: a header refused for its emphasis,
    // version, sampling rate or sync still yields 128. The same index 9 means 128 in MPEG-1 Layer
    // III and 80 in MPEG-2 Layer III.
    const struct { std::uint32_t header; bool valid; std::uint32_t kbps; } headers[] = {
        {0xFFFB9004, true, 128},   // MPEG-1 Layer III
        {0xFFFDC004, true, 256},   // MPEG-1 Layer II
        {0xFFF39004, true, 80},    // MPEG-2 Layer III
        {0xFFFB9006, false, 128},  // reserved emphasis
        {0xFFFBF004, false, 0},    // bitrate index 15
        {0xFFEB9004, false, 128},  // reserved version code
        {0xFFFB9C04, false, 128},  // sampling-rate index 3
        {0x7FFB9004, false, 128},  // no sync
    };
    for (const auto& h : headers) {
        EXPECT_EQ(IsValidMpegAudioHeader(h.header), h.valid) << std::hex << h.header;
        EXPECT_EQ(RawFileSys::MpegBitrateKbps(h.header), h.kbps) << std::hex << h.header;
    }
}

TEST(AudioParsers, Mp3FrameWalkTagsAndMinimumSize)
{
    // 1,300 frames after a 267-byte ID3v2 tag: 542,367 bytes, 33 seconds.
    std::vector<std::uint8_t> b = mp3(1300, true);
    const std::size_t end = b.size();
    ASSERT_EQ(end, 267u + 1300 * 417);
    // The filler 0x11 holds no frame sync, so the walk has to stop at the last frame and not at
    // the end of the buffer.
    b.resize(end + 3000, 0x11);
    // Type 43 is used here for a file that opens with an ID3v2 tag, and type 44 further down for
    // one that opens with a frame.
    ParseOutcome o = parse(43, b, 64, kSector);
    ASSERT_EQ(o.result, 1);
    // The unary plus hands the macro a plain value instead of a reference to the record's field,
    // and makes a byte-sized field print as a number.
    EXPECT_EQ(+o.record.Size, end);
    EXPECT_EQ(o.exact, 1);
    // 1,300 frames of 1,152 samples at 44,100 Hz last 33.96 seconds; the name keeps the whole
    // seconds.
    EXPECT_EQ(o.name, named("00-00-33"));

    // An ID3v1 tag right after the last frame is part of the file and titles it.
    std::string tag("TAG" "Song", 7);
    // An ID3v1 tag has a fixed size of 128 bytes with the title right after "TAG". The zeros that
    // fill it also end the title.
    tag.resize(128, '\0');
    put(b, end, tag);
    o = parse(43, b, 64, kSector);
    EXPECT_EQ(+o.record.Size, end + 128);
    EXPECT_EQ(o.name, named("Song00-00-33"));

    // A frame whose bitrate differs ends the walk with the frames before it.
    std::vector<std::uint8_t> c = mp3(1300, false);
    c[417 * 1299 + 2] = 0xA0;
    // Byte 2 of the last frame went from 0x90 to 0xA0, which is 160 kbit/s, so 1,299 frames
    // remain. Their 541,683 bytes still pass the minimum of 524,288; the 1,000 frames below make
    // 417,000 and do not.
    EXPECT_EQ(+parse(44, c).record.Size, 417u * 1299);

    // Only files above 512 KiB are carved.
    EXPECT_EQ(parse(44, mp3(1000, false)).result, 0);
}

TEST(AudioParsers, Mp3XingByteCountSizesTheFile)
{
    std::vector<std::uint8_t> b = mp3(2, true);
    // In a stereo MPEG-1 frame the Xing block follows the 4-byte header and 32 bytes of side
    // information, hence 36 bytes after the frame start at 267.
    put(b, 267 + 36, "Xing");
    // The byte count is the fourth word of the block, after the mark, the flags and the frame
    // count. The flags stay zero here, and the count is expected to be used all the same.
    putBe32(b, 267 + 36 + 12, 3000000);
    b.resize(4096, 0);
    const ParseOutcome o = parse(43, b);
    ASSERT_EQ(o.result, 1);
    // The count covers the audio, so the tag's 267 bytes come on top. The result runs far past the
    // 4,096 bytes supplied: the size is taken from the header and not walked, which is why it is
    // not exact.
    EXPECT_EQ(+o.record.Size, 267u + 3000000);
    EXPECT_EQ(o.exact, 0);
    EXPECT_TRUE(o.name.isEmpty()) << "no duration without a frame-by-frame walk";
}

TEST(AudioParsers, MpegAudioNeedsThreeFramesAndAdtsSizes)
{
    // MPEG-1 Layer II, 256 kbit/s, 44,100 Hz: 835-byte frames.
    auto mp2 = [](int frames) {
        std::vector<std::uint8_t> b;
        for (int k = 0; k < frames; ++k) {
            // Layer II index 12 is 256 kbit/s, and 144 * 256000 / 44100 is 835.9, cut to 835. The
            // header goes in at the current end, so the resize after it must bring the buffer to a
            // whole number of frames.
            put(b, b.size(), std::string("\xFF\xFD\xC0\x04", 4));
            b.resize(std::size_t(k + 1) * 835, 0);
        }
        // Zeros after the last frame give the walk something to read that is no header, so the
        // count of frames decides and not the end of the source.
        b.resize(b.size() + 64, 0);
        return b;
    };
    EXPECT_EQ(parse(45, mp2(2)).result, 0);
    const ParseOutcome o = parse(45, mp2(3));
    ASSERT_EQ(o.result, 1);
    EXPECT_EQ(+o.record.Size, 3u * 835);
    EXPECT_EQ(o.exact, 1);

    std::vector<std::uint8_t> aac = bytesOf(std::string("\xFF\xF9\x5C\x40", 4));
    aac.resize(1000, 0);
    // The second header differs from the first in its third byte and still counts. The
    // frame-length fields of both are zero, so the expected 2028, which is 1,028 bytes past this
    // header, cannot come from them.
    put(aac, 1000, std::string("\xFF\xF9\x6C\x40", 4));
    aac.resize(6000, 0);
    EXPECT_EQ(+parse(37, aac).record.Size, 2028u);
    aac[1000] = 0;
    EXPECT_EQ(parse(37, aac).result, 0) << "no header after the first";
}

TEST(AudioParsers, WavSizeNameAndFactChunk)
{
    std::vector<std::uint8_t> b = bytesOf("RIFF");
    // A RIFF length leaves out the 8 bytes of the mark and the length itself, so the file has
    // 1764036 + 8 = 1764044 bytes.
    putLe32(b, 4, 1764036);
    put(b, 8, "WAVEfmt ");
    putLe32(b, 16, 16);
    // Offset 28 holds the bytes per second: 1764036 / 176400 gives the 10 whole seconds in the
    // expected name.
    putLe32(b, 28, 176400);
    put(b, 36, "LIST");
    putLe32(b, 40, 40);
    put(b, 44, "INFOIART");
    putLe32(b, 52, 5);
    put(b, 56, std::string("Band\0", 5));
    put(b, 62, "IPRD");  // one byte after the IART text
    putLe32(b, 66, 6);
    put(b, 70, std::string("Album\0", 6));
    b.resize(2048, 0);
    ParseOutcome o = parse(29, b, 64, kSector);
    ASSERT_EQ(o.result, 1);
    EXPECT_EQ(+o.record.Size, 1764044u);
    // Both an artist (IART) and an album (IPRD) are present; the album goes into the name and the
    // artist does not.
    EXPECT_EQ(o.name, named("Album00-00-10"));

    // Only the mark of the chunk after "fmt " changes, from "LIST" to "fact", and that alone has
    // the file refused.
    put(b, 36, "fact");
    EXPECT_EQ(parse(29, b).result, 0);

    // A RIFF length near 4 GiB is not wrapped round to a few bytes.
    std::vector<std::uint8_t> big = b;
    putLe32(big, 4, 0xFFFFFFFFu);
    // The copy still carries the "fact" mark that has a file refused, so it must be replaced
    // before the size can be tested. The size is 0xFFFFFFFF + 8 = 0x100000007.
    put(big, 36, "data");
    EXPECT_EQ(+parse(29, big).record.Size, 0x100000007ull);
}

TEST(AudioParsers, AiffAnnotationDatesTheFile)
{
    std::vector<std::uint8_t> b = bytesOf("FORM");
    // As in RIFF, the length leaves out the first 8 bytes, giving 50008, but AIFF stores it
    // big-endian.
    putBe32(b, 4, 50000);
    put(b, 8, "AIFF");
    put(b, 12, "(c) ");
    putBe32(b, 16, 10);
    put(b, 20, std::string("Acme\0", 5));
    put(b, 40, "ANNO");
    putBe32(b, 44, 40);
    // The date starts 10 bytes into the annotation's text, which begins at 48, so it has to be
    // found inside the text and not at its start.
    put(b, 58, "2009-05-12 10:20:30");
    b.resize(1024, 0);
    const ParseOutcome o = parse(30, b, 64, kSector);
    ASSERT_EQ(o.result, 1);
    EXPECT_EQ(+o.record.Size, 50008u);
    EXPECT_EQ(o.exact, 1);
    EXPECT_EQ(o.name, named("Acme2009-05-12 10-20-30"));
    EXPECT_EQ(+o.record.CreatedTime, RawFileSys::DateTextToFileTime("2009-05-12 10:20:30"));
    put(b, 8, "ABCD");
    EXPECT_EQ(parse(30, b).result, 0);
}

TEST(AudioParsers, OggCommentTitleAndEncoderDate)
{
    // Builds one page holding one packet: 26 header bytes, a segment count of 1, and the packet's
    // length as the single segment size. The packet must stay under 255 bytes, because 255 means
    // that it goes on in another segment.
    auto page = [](const std::string& packet) {
        std::vector<std::uint8_t> p = bytesOf("OggS");
        p.resize(26, 0);
        p.push_back(1);
        p.push_back(std::uint8_t(packet.size()));
        p.insert(p.end(), packet.begin(), packet.end());
        return p;
    };
    std::string id("\x01vorbis", 7);
    id.resize(30, '\0');
    // Lays out the comment packet: vendor length, vendor text, a count of one comment, then that
    // comment's length and text. The vector v is reused, each putLe32 at 0 overwriting the same
    // four bytes.
    auto comment = [](const std::string& vendor) {
        std::string c("\x03vorbis", 7);
        std::vector<std::uint8_t> v;
        putLe32(v, 0, std::uint32_t(vendor.size()));
        c.append(v.begin(), v.end());
        c += vendor;
        putLe32(v, 0, 1);
        c.append(v.begin(), v.end());
        const std::string t = "TITLE=Ballad";
        putLe32(v, 0, std::uint32_t(t.size()));
        c.append(v.begin(), v.end());
        return c + t;
    };
    // The eight digits at the end of the vendor text are the source of the date. The second vendor
    // text has none, so the name is the title alone and the creation time stays 0.
    for (const bool dated : {true, false}) {
        std::vector<std::uint8_t> b = page(id);
        const std::string vendor = dated ? "Xiph.Org libVorbis I 20020717" : "Xiph.Org libVorbis I (Reducing)";
        append(b, page(comment(vendor)));
        const std::size_t end = b.size();
        // The zeros do not start with "OggS", so the file ends with its second page.
        b.resize(end + 4096, 0);
        const ParseOutcome o = parse(35, b, 64, kSector);
        ASSERT_EQ(o.result, 1);
        EXPECT_EQ(+o.record.Size, end);
        EXPECT_EQ(o.exact, 1);
        EXPECT_EQ(o.name, named(dated ? "Ballad2002-07-17" : "Ballad"));
        EXPECT_EQ(+o.record.CreatedTime, dated ? RawFileSys::DateTextToFileTime("2002:07:17 00:00:00") : 0u);
    }
}

TEST(AudioParsers, MidiTracksRealAudioAndSunAudio)
{
    std::vector<std::uint8_t> b = bytesOf("MThd");
    putBe32(b, 4, 6);
    put(b, 14, "MTrk");
    // The track's length leaves out its 8-byte header: 14 + 8 + 300 = 322, where the "XXXX" placed
    // below is no "MTrk" and ends the walk.
    putBe32(b, 18, 300);
    put(b, 22, std::string("\x00\xFF\x03\xC8", 4));  // a track name of 200 bytes
    b.resize(26, 0);
    b.resize(26 + 200, 'n');
    b.resize(14 + 308, 0);
    put(b, 14 + 308, "XXXX");
    b.resize(1024, 0);
    ParseOutcome o = parse(32, b);
    ASSERT_EQ(o.result, 1);
    EXPECT_EQ(+o.record.Size, 322u);
    // The name in the track has 200 characters and the expected one 128, so a long name is cut and
    // the sector still follows it.
    EXPECT_EQ(o.name, QString(128, QLatin1Char('n')) + QStringLiteral("-0"));

    std::vector<std::uint8_t> ra = bytesOf(std::string(".ra\xFD", 4));
    put(ra, 8, ".ra4");
    putBe32(ra, 12, 100);
    // The mark must stand where the length at 12 leads: 16 + 100 = 116. Its own length then counts
    // from 124, giving 124 + 5000 = 5124.
    put(ra, 116, "RaTC");
    putBe32(ra, 120, 5000);
    ra.resize(1024, 0);
    EXPECT_EQ(+parse(41, ra).record.Size, 5124u);
    put(ra, 116, "XXXX");
    EXPECT_EQ(parse(41, ra).result, 0);

    std::vector<std::uint8_t> au = bytesOf(".snd");
    putBe32(au, 4, 24);
    // The audio data starts at the offset stored at 4 and has the length stored at 8: 24 + 1000 =
    // 1024.
    putBe32(au, 8, 1000);
    au.resize(1024, 0);
    EXPECT_EQ(+parse(34, au).record.Size, 1024u);
    putBe32(au, 4, 0xFFFFFFF0u);
    EXPECT_EQ(+parse(34, au).record.Size, 0xFFFFFFF0ull + 1000) << "offset and length add in 64 bits";
}

TEST(AudioParsers, NamesFromTagsAreSanitizedByTheMatcher)
{
    std::vector<std::uint8_t> b = bytesOf("MThd");
    putBe32(b, 4, 6);
    put(b, 14, "MTrk");
    putBe32(b, 18, 20);
    // The seven name bytes hold a slash, a colon and a control character. The literal is split
    // because a hex escape takes in every hex digit after it: "\x01d" would be one character. The
    // matcher turns the slash and colon into hyphens and drops the control character.
    put(b, 22, std::string("\x00\xFF\x03\x07" "a/b:c\x01" "d", 11));
    b.resize(1024, 0);
    HeaderRecord row;
    row.TypeId = 32;
    row.SignatureLength = 4;
    std::copy_n("MThd", 4, row.Signature.begin());
    // The type text lists several extensions, and the type name reported below is the first of
    // them.
    row.TypeText = "MIDI, MID";
    row.SizeKb = 1024;
    const SignatureIndex index({row});
    RawFileSys fs;
    MemorySource src(b);
    src.attach(fs);
    RawSignatureMatcher m(fs, index, kImageOrRaidDriveId, 512);
    FoundItemRecord rec;
    RawMatchResult res;
    ASSERT_EQ(m.Match(src.bytes.data(), 512, 0, rec, res), 1);
    // The name is read from the shared App() object, not from the record or the result, so it must
    // be checked before another match can replace it.
    EXPECT_EQ(App().FoundName, QStringLiteral("a-b-cd-0"));
    EXPECT_EQ(res.typeName, QStringLiteral("MIDI"));
}

TEST(VideoParsers, QuickTimeSizeTitleDurationAndCanonKind)
{
    std::vector<std::uint8_t> b = box("ftyp", 32);
    put(b, 8, "qt  ");
    b.resize(32, 0);
    // The movie atom starts with a size of 5000 and is filled from the front: movie header at 8,
    // user data at 116. The later resize must pad it to that size, or the media atom would not
    // stand where the walk looks for it.
    std::vector<std::uint8_t> moov = box("moov", 5000);
    append(moov, box("mvhd", 108));
    // Time scale and duration lie 20 and 24 bytes into the movie header: 5400 / 600 gives the 9
    // seconds of the name.
    putBe32(moov, 8 + 20, 600);
    putBe32(moov, 8 + 24, 5400);
    moov.resize(8 + 108, 0);
    append(moov, box("udta", 27));
    // The sizes nest: 8 header bytes, 4 for text length and language and 7 for "Holiday" make 19,
    // and the user data atom around it adds 8, making 27.
    append(moov, box("\xA9nam", 19));
    put(moov, moov.size(), std::string("\0\x07\0\0Holiday", 11));
    moov.resize(5000, 0);
    append(b, moov);
    append(b, box("mdat", 1000000));
    b.resize(32 + 5000 + 1000000, 0);
    // The filler reads as no known atom, so the walk ends at 32 + 5000 + 1000000 = 1005032.
    b.resize(b.size() + 512, 0x7A);
    ParseOutcome o = parse(50, b, 64, kSector);
    ASSERT_EQ(o.result, 1);
    EXPECT_EQ(+o.record.Size, 1005032u);
    EXPECT_EQ(o.exact, 1);
    EXPECT_EQ(o.name, named("Holiday-9 sec"));

    // Without a movie atom or "free" the media alone is no movie.
    std::vector<std::uint8_t> bare = box("ftyp", 32);
    put(bare, 8, "qt  ");
    bare.resize(32, 0);
    append(bare, box("mdat", 4000));
    bare.resize(4032 + 600, 0x7A);
    EXPECT_EQ(parse(50, bare).result, 0);
    std::vector<std::uint8_t> freed = bare;
    // Cuts the filler off so that the "free" atom directly follows the media at 4032; its 16 bytes
    // bring the end to 4048.
    freed.resize(4032);
    append(freed, box("free", 16));
    freed.resize(4048 + 600, 0x7A);
    EXPECT_EQ(+parse(50, freed).record.Size, 4048u);

    // A Canon movie needs no media atom: its camera is enough.
    std::vector<std::uint8_t> canon = box("moov", 400);
    append(canon, box("CNDA", 300));
    // The JPEG start follows the 8-byte "CNDA" header. Offsets inside the TIFF data count from t =
    // 28, so the model text named at offset 100 lies at 128.
    put(canon, 16, std::string("\xFF\xD8\xFF\xE1", 4));
    const std::size_t t = 12 + 16;  // the TIFF header, 16 bytes after "CNDA"
    put(canon, t, std::string("II*\0\x08\0\0\0", 8));
    putLe16(canon, t + 8, 1);
    putLe16(canon, t + 10, 0x0110);
    // One directory entry: tag 0x0110 is the camera model, type 2 is text, 15 counts "Canon EOS
    // 650D" with its closing zero, and 100 is where the text lies.
    putLe16(canon, t + 12, 2);
    putLe32(canon, t + 14, 15);
    putLe32(canon, t + 18, 100);
    put(canon, t + 100, std::string("Canon EOS 650D\0", 15));
    canon.resize(400, 0);
    canon.resize(1400, 0x7A);
    o = parse(51, canon);
    ASSERT_EQ(o.result, 1);
    EXPECT_EQ(+o.record.TrackOrVariant, 6);
    EXPECT_EQ(+o.record.DiscMode & 0x40, 0x40);
    EXPECT_EQ(+o.record.Size, 400u);
}

TEST(VideoParsers, IsoMediaBrandsDecideTheVariant)
{
    // The column variant is an index into the ids below, with -1 for a file that none of them
    // takes. A major brand "3gp4" with "isom" as first compatible brand gives 0, while "3gp5" in
    // both places gives 3, so the major brand alone does not decide.
    const struct { const char* major; const char* b1; const char* b2; int variant; } rows[] = {
        {"isom", "isom", "iso2", 0}, {"mp42", "mp42", "3gp4", 0}, {"M4A ", "M4A ", "isom", 1},
        {"M4V ", "M4VH", "isom", 2}, {"3gp5", "3gp5", "isom", 3}, {"3gp4", "isom", "3gp4", 0},
        {"qt  ", "qt  ", "isom", -1}, {"M4B ", "M4B ", "isom", -1},
        {"3g2a", "3g2a", "3g2b", -1},
    };
    for (const auto& row : rows) {
        std::vector<std::uint8_t> b = box("ftyp", 24);
        put(b, 8, row.major);
        put(b, 16, row.b1);
        put(b, 20, row.b2);
        append(b, box("mdat", 100));
        b.resize(124, 0);
        b.resize(1024, 0x7A);
        const std::uint8_t ids[4] = {49, 33, 59, 60};
        // Each file goes to all four types, so a file that two of them would carve fails here as
        // well as one that none takes.
        for (int v = 0; v < 4; ++v)
            EXPECT_EQ(parse(ids[v], b).result, v == row.variant ? 1 : 0) << row.b1 << " " << row.b2 << " variant " << v;
    }
}

TEST(VideoParsers, IsoMediaLargeSizesAreRead64Bit)
{
    std::vector<std::uint8_t> b = box("ftyp", 24);
    put(b, 8, "isom");
    put(b, 16, "isom");
    b.resize(24, 0);
    // A size field of 1 means that the real size is in the 8 bytes after the type, here at 32: the
    // high word 1 and the low word 0x10 make 0x100000010.
    append(b, box("mdat", 1));
    putBe32(b, 32, 1);
    putBe32(b, 36, 0x10);
    b.resize(4096, 0x7A);
    ParseOutcome o = parse(49, b);
    ASSERT_EQ(o.result, 1);
    EXPECT_EQ(+o.record.Size, 24u + 0x100000010ull);

    // A 64-bit size too small to hold its own header does not move the walk:
    // the walk ends there instead of standing still.
    putBe32(b, 32, 0);
    putBe32(b, 36, 0);
    o = parse(49, b);
    // A file of the "ftyp" atom alone is still accepted, with its 24 bytes as the size.
    ASSERT_EQ(o.result, 1);
    EXPECT_EQ(+o.record.Size, 24u);
    // The 64-bit size is left zero by the resize. The movie atom after it would complete the file
    // if the walk went on by the 16 header bytes, so the refusal shows that it stops instead.
    std::vector<std::uint8_t> mov = box("mdat", 1);
    mov.resize(16, 0);
    append(mov, box("moov", 8));
    mov.resize(4096, 0x7A);
    EXPECT_EQ(parse(52, mov).result, 0);
}

TEST(VideoParsers, AsfSizeAndSoundOrVideo)
{
    // The identifiers contain zero bytes, so each string needs its explicit length of 16.
    const std::string header("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16);
    const std::string data("\x36\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16);
    const std::string props("\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11\x8E\xE4\x00\xC0\x0C\x20\x53\x65", 16);
    const std::string codecs("\x40\x52\xD1\x86\x1D\x31\xD0\x11\xA3\xA4\x00\xA0\xC9\x03\x48\xF6", 16);
    auto asf = [&](std::uint32_t codecCount) {
        std::vector<std::uint8_t> b = bytesOf(header);
        putLe32(b, 16, 5000);
        put(b, 30, props);
        // Two sizes are on offer: this field says 1010000, while the header and data objects add
        // up to 5000 + 1000000 = 1005000. The tests expect 1010000, so this field decides.
        putLe32(b, 30 + 40, 1010000);
        put(b, 200, codecs);
        putLe32(b, 240, codecCount);
        put(b, 5000, data);
        putLe32(b, 5016, 1000000);
        // Objects of another file after the header are not looked at.
        put(b, 6000, props);
        putLe32(b, 6040, 7);
        put(b, 6100, codecs);
        // The second codec list carries the opposite count, so a parser that read past the header
        // object at 5000 would swap sound and video, and the 7 above would spoil the size.
        putLe32(b, 6140, codecCount == 1 ? 2 : 1);
        b.resize(8192, 0);
        return b;
    };
    // The two files differ in the codec counts alone: one codec makes it sound (type 36) and two
    // make it video (type 48). Each type must refuse the other's file.
    const std::vector<std::uint8_t> sound = asf(1), video = asf(2);
    ParseOutcome o = parse(36, sound);
    ASSERT_EQ(o.result, 1);
    EXPECT_EQ(+o.record.Size, 1010000u);
    EXPECT_EQ(parse(48, sound).result, 0);
    EXPECT_EQ(parse(36, video).result, 0);
    o = parse(48, video);
    ASSERT_EQ(o.result, 1);
    EXPECT_EQ(+o.record.Size, 1010000u);
}

TEST(VideoParsers, AviChunksRealMediaIndexAndMatroska)
{
    std::vector<std::uint8_t> avi = bytesOf("RIFF");
    put(avi, 8, "AVI ");
    put(avi, 12, "LIST");
    putLe32(avi, 16, 200);
    // These two fields give the picture size in the name, which puts the one at 68 first:
    // "480x640".
    putLe32(avi, 64, 640);
    putLe32(avi, 68, 480);
    put(avi, 220, "LIST");
    putLe32(avi, 224, 1000);
    put(avi, 1228, "idx1");
    putLe32(avi, 1232, 32);
    // The chunks lead here one after the other: 12 + 8 + 200 = 220, 220 + 8 + 1000 = 1228, 1228 +
    // 8 + 32 = 1268. The RIFF length is not filled in, so the size can come from this walk alone.
    put(avi, 1268, "XXXX");
    avi.resize(2048, 0);
    ParseOutcome o = parse(47, avi, 64, kSector);
    ASSERT_EQ(o.result, 1);
    EXPECT_EQ(+o.record.Size, 1268u);
    EXPECT_EQ(o.name, named("480x640"));
    // The text lies inside the second list, so the chunk walk itself is unchanged; its presence
    // alone has the file refused.
    put(avi, 240, "PotEncoder");
    EXPECT_EQ(parse(47, avi).result, 0);

    std::vector<std::uint8_t> rm = bytesOf(".RMF");
    putBe32(rm, 4, 18);
    put(rm, 18, "DATA");
    putBe32(rm, 22, 899982);
    rm.resize(900000, 0);
    put(rm, 900000, "INDX");
    putBe32(rm, 900004, 160);
    // Ten index entries of 14 bytes after a 20-byte chunk header make the declared 160, so the
    // file ends at 900160.
    putBe32(rm, 900010, 10);
    rm.resize(901000, 0);
    o = parse(42, rm);
    ASSERT_EQ(o.result, 1);
    EXPECT_EQ(+o.record.Size, 900160u);
    // An index chunk that names itself as the next one ends the walk.
    putBe32(rm, 900016, 900000);
    // The field at 900016 is the offset of the next index chunk. Followed blindly, an index that
    // points at itself would never let the walk finish; the size must stay the same.
    o = parse(42, rm);
    ASSERT_EQ(o.result, 1);
    EXPECT_EQ(+o.record.Size, 900160u);

    // The fifth byte 0xA3 is a one-byte length of 0x23 = 35, so the header ends at 5 + 35 = 40,
    // where the segment must start.
    std::vector<std::uint8_t> mkv = bytesOf(std::string("\x1A\x45\xDF\xA3\xA3", 5));
    mkv.resize(40, 0);
    // The segment's 4-byte identifier is followed by an 8-byte length whose first byte 0x01 is
    // only the marker. The content starts at 52 and the length counts from there.
    put(mkv, 40, std::string("\x18\x53\x80\x67\x01\x00\x00\x01\x00\x00\x10\x00", 12));
    // The information element has 8 bytes: a 2-byte identifier for the title, its length byte 0x85
    // for 5, and "Trip!".
    put(mkv, 52, std::string("\x15\x49\xA9\x66\x88\x7B\xA9\x85Trip!", 13));
    mkv.resize(2048, 0);
    o = parse(62, mkv, 64, kSector);
    ASSERT_EQ(o.result, 1);
    EXPECT_EQ(+o.record.Size, 52u + 0x100001000ull) << "the segment's whole 56-bit size";
    EXPECT_EQ(o.name, named("Trip!"));
    mkv[40] = 0;
    EXPECT_EQ(parse(62, mkv).result, 0);

    // A WebM header of 31 bytes (as ffmpeg writes it): the segment at 36,
    // found by the header's own size.
    std::vector<std::uint8_t> webm = bytesOf(std::string("\x1A\x45\xDF\xA3\x9F", 5));
    webm.resize(36, 0);
    put(webm, 36, std::string("\x18\x53\x80\x67\x01\x00\x00\x00\x00\x00\x10\x00", 12));
    webm.resize(2048, 0);
    o = parse(62, webm, 64, kSector);
    ASSERT_EQ(o.result, 1);
    EXPECT_EQ(+o.record.Size, 48u + 0x1000);
    // 0xA0 means 32 bytes, so the segment is looked for at 37 and not at 36. One byte off is
    // enough for a refusal: the parser must not search for the segment nearby.
    webm[4] = 0xA0;  // a header size that points past the segment
    EXPECT_EQ(parse(62, webm).result, 0);
}

TEST(VideoParsers, MxfDecodesEveryLengthForm)
{
    auto triplet = [](std::vector<std::uint8_t>& b, std::string_view lengthField, std::size_t valueLen) {
        const std::size_t at = b.size();
        put(b, at, std::string("\x06\x0E\x2B\x34\x01\x02\x01\x01\x0D\x01\x02\x01\x01\x01\x02\x00", 16));
        // The value's length does not depend on the length field, so a caller must pass two that
        // agree, or the next key is not where the walk looks.
        put(b, at + 16, lengthField);
        b.resize(at + 16 + lengthField.size() + valueLen, 0x33);
    };
    std::vector<std::uint8_t> b;
    triplet(b, std::string("\x83\x00\x00\x64", 4), 100);  // the partition pack
    // The helper writes the same key for each item, so the first 8 bytes are changed afterwards to
    // start the file with a partition pack: 16 + 4 + 100 = 120 bytes.
    put(b, 0, std::string("\x06\x0E\x2B\x34\x02\x05\x01\x01", 8));
    EXPECT_EQ(b.size(), 120u);
    triplet(b, std::string("\x82\x01\x00", 3), 256);  // two length bytes
    triplet(b, std::string("\x10", 1), 16);           // short form
    // A first byte with the top bit set gives the number of length bytes after it, here 7. The
    // whole chain is 120 + 275 + 33 + 32 = 460 bytes; a form read wrongly would miss the next key.
    triplet(b, std::string("\x87\x00\x00\x00\x00\x00\x00\x08", 8), 8);
    const std::size_t end = b.size();
    b.resize(end + 64, 0x44);
    const ParseOutcome o = parse(61, b);
    ASSERT_EQ(o.result, 1);
    EXPECT_EQ(+o.record.Size, end);
    EXPECT_EQ(o.exact, 1);
}

TEST(MpegParsers, ProgramStreamPacketsAndEndCode)
{
    std::vector<std::uint8_t> b = bytesOf(std::string("\x00\x00\x01\xBA", 4));
    b.resize(14, 0);
    // The packet length 0x07D0 is 2000 and counts what follows the 6-byte packet header: 14 + 6 +
    // 2000 = 2020.
    put(b, 14, std::string("\x00\x00\x01\xE0\x07\xD0", 6));
    b.resize(14 + 2006, 0);
    b.resize(4096, 0x55);
    ParseOutcome o = parse(67, b);
    ASSERT_EQ(o.result, 1);
    EXPECT_EQ(+o.record.Size, 2020u);
    EXPECT_EQ(o.exact, 1);

    // The program end code closes the stream; what follows is not read as a packet.
    put(b, 2020, std::string("\x00\x00\x01\xB9\x00\x00\x01\xC0\x40\x00", 10));
    // The end code adds its own 4 bytes, 2020 + 4, and the audio packet start right behind it must
    // not be followed.
    EXPECT_EQ(+parse(67, b).record.Size, 2024u);

    std::vector<std::uint8_t> pack = bytesOf(std::string("\x00\x00\x01\xBA", 4));
    pack.resize(14, 0x55);
    pack.resize(4096, 0x55);
    EXPECT_EQ(parse(67, pack).result, 0) << "a pack header alone";
}

TEST(MpegParsers, SystemStreamAndVideoSequence)
{
    // Pack (12), system header, one packet followed by zeros.
    std::vector<std::uint8_t> b = bytesOf(std::string("\x00\x00\x01\xBA", 4));
    b.resize(12, 0x21);
    // The system header's length 6 leads to 12 + 6 + 6 = 24, and the packet's 0x0100 from there to
    // 24 + 6 + 256 = 286, where zeros begin.
    put(b, 12, std::string("\x00\x00\x01\xBB\x00\x06", 6));
    b.resize(24, 0x80);
    put(b, 24, std::string("\x00\x00\x01\xE0\x01\x00", 6));
    b.resize(30 + 256, 0x99);
    b.resize(4096, 0);
    ParseOutcome o = parse(68, b);
    ASSERT_EQ(o.result, 1);
    EXPECT_EQ(+o.record.Size, 286u);
    EXPECT_EQ(o.exact, 1);

    std::vector<std::uint8_t> es = bytesOf(std::string("\x00\x00\x01\xB3", 4));
    es.resize(12, 0x10);
    put(es, 12, std::string("\x00\x00\x01\xB8", 4));
    es.resize(700, 0x10);
    // The end code at 700 is followed at once by a new sequence header, so the file goes on to the
    // end code at 1500 and takes in its 4 bytes.
    put(es, 700, std::string("\x00\x00\x01\xB7\x00\x00\x01\xB3", 8));
    es.resize(1500, 0x10);
    put(es, 1500, std::string("\x00\x00\x01\xB7", 4));
    es.resize(3000, 0x10);
    o = parse(69, es);
    ASSERT_EQ(o.result, 1);
    EXPECT_EQ(+o.record.Size, 1504u) << "a sequence that starts again goes on to the next end code";
    // Byte 14 belongs to the group start code at 12; without it the sequence header is not
    // followed by a group and the file is refused.
    es[14] = 0;
    EXPECT_EQ(parse(69, es).result, 0);
}

TEST(MpegParsers, TransportStreamFlvSwfAndMoi)
{
    // Each packet has 192 bytes: a 4-byte time stamp, then 188 bytes that start with the sync byte
    // 'G'. The stamps rise from 100 to 109.
    std::vector<std::uint8_t> ts(192 * 10, 0);
    for (std::size_t k = 0; k < 10; ++k) {
        putBe32(ts, 192 * k, std::uint32_t(100 + k));
        ts[192 * k + 4] = 'G';
    }
    ts[5] = 0x40;
    // Offset 215 lies in the second packet, 192 + 23. The stream is refused without this text,
    // however well its packets line up.
    put(ts, 215, "HDMV");
    ts.resize(ts.size() + 512, 0);
    ParseOutcome o = parse(63, ts);
    ASSERT_EQ(o.result, 1);
    EXPECT_EQ(+o.record.Size, 1920u);
    // Packet 6 now carries 50 after the 105 of packet 5, so six packets of 192 bytes remain: 1152.
    putBe32(ts, 192 * 6, 50);
    EXPECT_EQ(+parse(63, ts).record.Size, 1152u) << "a falling time stamp ends the stream";
    put(ts, 215, "XXXX");
    EXPECT_EQ(parse(63, ts).result, 0);

    std::vector<std::uint8_t> flv = bytesOf(std::string("FLV\x01\x05\x00\x00\x00\x09", 9));
    put(flv, 13, std::string("\x12\x00\x00\x10", 4));  // script tag of 16 bytes
    // Offset of the first back-pointer: the tag starts at 13, after the 9-byte header and a 4-byte
    // zero, and has 11 header bytes and 16 of data, ending at 40. The pointer must then say 11 +
    // 16 = 27.
    const std::size_t second = 9 + 16 + 15;
    put(flv, second + 4, std::string("\x09\x01\x86\xA0", 4));  // video tag of 100,000 bytes
    putBe32(flv, second, 27);
    const std::size_t third = second + 100015;
    flv.resize(third + 4, 0);
    // The back-pointer of the video tag is 11 + 100000, and its own 4 bytes belong to the file,
    // hence the size third + 4.
    putBe32(flv, third, 100011);
    flv.resize(third + 600, 0x77);
    o = parse(84, flv);
    ASSERT_EQ(o.result, 1);
    EXPECT_EQ(+o.record.Size, third + 4);
    // Filler after the file that looks like a tag of 8 MiB: its stream id
    // (or, failing that, the back-pointer after it) shows it is no tag, and
    // the file keeps its own end instead of vanishing or running on.
    put(flv, third + 4, std::string("\x09\x80\x00\x00\x00\x00\x00\x00\x77\x77\x77", 11));
    EXPECT_EQ(+parse(84, flv).record.Size, third + 4);
    put(flv, third + 12, std::string("\x00\x00\x00", 3));
    // The stream id is now zero, as in a real tag, so the back-pointer has to decide. The buffer
    // must be long enough to hold all 8 MiB of the supposed tag and the 4 bytes after it, which
    // are filler and do not match.
    flv.resize(third + 4 + 0x800000 + 11 + 600, 0x77);
    EXPECT_EQ(+parse(84, flv).record.Size, third + 4);
    // A wrong back-pointer ends the file before the tag it should confirm.
    putBe32(flv, second, 28);
    // With 28 in place of 27 the script tag is not confirmed, and only the 9-byte header and the
    // first 4-byte back-pointer remain.
    EXPECT_EQ(+parse(84, flv).record.Size, 13u);

    // SWF: the length field sizes the file when the header agrees with it.
    // Header of 13 bytes (an empty frame rectangle), a background-colour
    // tag of 3 bytes, the end tag: 20 bytes.
    const auto swf = [](std::uint8_t version, std::uint32_t length, std::uint16_t firstTag) {
        std::vector<std::uint8_t> b = bytesOf("FWS");
        b.push_back(version);
        putLe32(b, 4, length);
        b.resize(13, 0);
        putLe16(b, 13, firstTag);
        // Everything after the first tag's two header bytes is filler, so the outcome depends on
        // the version, the length and that one tag.
        b.resize(600, 0x5A);
        return b;
    };
    // A tag header keeps the code in its upper bits and the length in the lower six: code 9 with 3
    // bytes. The tag ends at 13 + 2 + 3 = 18, so a length of 16 is too short for it.
    const std::uint16_t background = 9 << 6 | 3;
    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::uint64_t size;
    } swfCases[] = {
        {"sound header", swf(6, 20, background), 20},
        {"header alone", swf(10, 13, 0x5A5A), 13},
        {"version 0", swf(0, 20, background), 0},
        {"version beyond the last", swf(52, 20, background), 0},
        {"length shorter than the header", swf(6, 12, background), 0},
        {"length beyond the source", swf(6, 1u << 20, background), 0},
        {"no such tag", swf(6, 20, 200 << 6 | 3), 0},
        {"first tag beyond the length", swf(6, 16, background), 0},
    };
    // A size of 0 in the table stands for a refused file, which must also leave the record's size
    // at 0.
    for (const auto& c : swfCases) {
        o = parse(82, c.bytes);
        EXPECT_EQ(o.result, c.size ? 1 : 0) << c.what;
        EXPECT_EQ(+o.record.Size, c.size) << c.what;
    }
}
