// Carving parsers of audio files: MP3 and other MPEG audio, AAC ADTS, WAV,
// AIFF, Ogg Vorbis and Speex, MIDI, RealAudio and Sun audio; with the MPEG
// audio header rules, the trailing APE and ID3v1 tag reader and the
// duration text they share.
#include <algorithm>
#include <cstring>
#include <string>

#include "scanners/raw/CarveWindow.h"
#include "scanners/raw/ParserSupport.h"
#include "scanners/raw/RawFileSys.h"

using namespace carve;

namespace {

// Bitrates in kbit/s by MPEG-1 or MPEG-2/2.5, layer (I, II, III) and index.
constexpr std::uint16_t kBitrates[2][3][16] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}},
};

// Sampling rates by version code (0 MPEG-2.5, 1 reserved, 2 MPEG-2, 3 MPEG-1) and index.
constexpr std::uint32_t kSampleRates[4][4] = {
    {11025, 12000, 8000, 0}, {0, 0, 0, 0}, {22050, 24000, 16000, 0}, {44100, 48000, 32000, 0}};

// Indexed by the version bits 19 and 20 and the rate bits 10 and 11. The reserved combinations
// give 0, so a header has to pass IsValidMpegAudioHeader before a caller divides by the result.
// Example: FF FB 90 64 has version code 3 and rate index 0, which gives 44100.
std::uint32_t sampleRate(std::uint32_t h) { return kSampleRates[(h >> 19) & 3][(h >> 10) & 3]; }

// Trailing tags at file offset `size` (read at a 32-bit offset): adds their
// length to size; true when a tag was found.
bool addTrailingTags(RawFileSys& fs, DriveId d, std::uint64_t start, std::uint64_t& size)
{
    // ReadTrailingTags takes a 32-bit offset, so a larger size is clamped rather than cut to its
    // low bits.
    std::uint32_t off = std::uint32_t(std::min<std::uint64_t>(size, 0xFFFFFFFF));
    const std::uint32_t before = off;
    const bool found = fs.ReadTrailingTags(d, start, off);
    // Just the growth is added, so the high part of a size above 32 bits survives. The unsigned
    // difference stays right even if the offset wrapped.
    size += off - before;
    return found;
}

}  // namespace

// Needs the eleven sync bits and refuses the reserved version, layer, rate and emphasis codes as
// well as bitrate indexes 0 and 15. A header that passes therefore has a nonzero bitrate and
// sampling rate, which ParseMpegAudio needs to divide and to move forward.
bool IsValidMpegAudioHeader(std::uint32_t h)
{
    return (h >> 21) == 0x7FF && ((h >> 19) & 3) != 1 && ((h >> 17) & 3) != 0 && ((h >> 12) & 15) != 0 &&
           ((h >> 12) & 15) != 15 && ((h >> 10) & 3) != 3 && (h & 3) != 2;
}

std::uint32_t RawFileSys::MpegBitrateKbps(std::uint32_t h)
{
    const std::uint32_t layer = (h >> 17) & 3;
    // Layer code 0 would index row 3, outside the table.
    if (layer == 0) return 0;
    return kBitrates[(h >> 19) & 1 ? 0 : 1][3 - layer][(h >> 12) & 15];
}

// Zero or negative seconds give an empty text, so callers can append the result without a test.
// Example: 3725 becomes 01:02:05. The colons have to be replaced before the text goes into a name.
QString RawFileSys::FormatDuration(int seconds)
{
    if (seconds <= 0) return {};
    const int h = seconds / 3600, m = seconds % 3600 / 60, s = seconds % 60;
    return QStringLiteral("%1:%2:%3")
        .arg(h, 2, 10, QLatin1Char('0'))
        .arg(m, 2, 10, QLatin1Char('0'))
        .arg(s, 2, 10, QLatin1Char('0'));
}

// Walks tags that stand back to back from offset inside one window of eight sectors, and moves
// offset past each one. A later tag with a text replaces the FoundName of an earlier one. If the
// window can't be read, offset and name stay as they were.
bool RawFileSys::ReadTrailingTags(DriveId d, std::uint64_t startSector, std::uint32_t& offset)
{
    const std::uint64_t s = SectorSize();
    const std::uint64_t span = 8 * s;
    CarveView v(*this, d, startSector, kOpenLimit, std::size_t(span));
    CarveWindow w(v);
    if (!w.read(offset, span, s)) return false;
    // p counts from the window's base, so base + p is the file position and p can be tested
    // against span directly.
    std::uint64_t p = offset % s;
    const std::uint64_t base = w.base;
    bool found = false;
    // Leaves room for the six letters of the longer mark.
    while (p + 6 < span && !aborted()) {
        if (w.equals(base + p, "APETAG")) {
            offset += 486;
            found = true;
            for (std::uint64_t k = 6; k < 486; ++k) {
                if (!(w.equals(base + p + k, "title") || w.equals(base + p + k, "TITLE") ||
                      w.equals(base + p + k, "Title")))
                    continue;
                // The text starts six bytes past the key, five letters and one separator, and
                // takes up to 128 bytes, hence 134. When that much does not fit in the window the
                // name is left alone, but the tag still counts towards the length.
                if (p + k + 134 < span) App().FoundName = latin(cutAtNul(w.bytes(base + p + k + 6, 128), 128));
                break;
            }
            p += 486;
        } else if (w.equals(base + p, "TAG")) {
            // An ID3v1 tag has a fixed length of 128 bytes, its three-letter mark included.
            offset += 128;
            found = true;
            if (p + 128 < span) {
                // The 125 bytes behind the mark are gathered in two steps, 3 to 126 here and 127
                // below, and then cut at the first NUL.
                std::string t = w.bytes(base + p + 3, 124);
                t.push_back(char(v.u8(base + p + 127)));
                App().FoundName = latin(t.substr(0, t.find('\0')));
            }
            p += 128;
        } else {
            // The first bytes that are neither mark end the run of tags.
            break;
        }
    }
    return found;
}

// Follows Layer III frames of one bitrate from an optional ID3v2 tag onward and tolerates short
// stretches of foreign bytes between them. A Xing header ends the walk early because it gives the
// stream's length itself. Trailing tags are added to the size and may set FoundName, which then
// receives the duration and the sector suffix.
int RawFileSys::ParseMp3(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi, std::uint8_t* exactSize)
{
    clear(r);
    App().FoundName.clear();
    constexpr std::uint64_t kWindow = 512 * 1024;
    constexpr std::uint64_t kMinSize = 524288;
    const std::uint64_t start = StartSectorOf(lo, hi);
    const std::uint64_t s = SectorSize();
    CarveView v(*this, d, start, kOpenLimit, std::size_t(kWindow));
    CarveWindow w(v);
    bool haveWindow = w.read(0, kWindow, s);

    // pos is the read position, size the length accepted so far and gap the bytes skipped since
    // the last frame. Until trailing tags are added pos equals size + gap, so bytes skipped after
    // the last frame do not enter the size.
    std::uint64_t pos = 0, size = 0, gap = 0, lastEnd = 0, bps = 0;
    // The bitrate index that the first frame sets and later ones must repeat. A header with
    // another index is passed over like foreign bytes.
    std::uint32_t expected = 0;
    bool synced = false, mpeg2 = false, frameByFrame = false, xing = false;
    int frames = 0;
    if (haveWindow && w.equals(0, "ID3")) {
        // An ID3v2 header that contradicts itself is no tag: a major version
        // of 2 to 4, a revision below FF, no flag bits the version leaves
        // undefined, a size of four 7-bit bytes, and a tag that ends inside
        // the source.
        const std::uint8_t* b = v.span(3, 7);
        if (!b || b[0] < 2 || b[0] > 4 || b[1] == 0xFF) return 0;
        const std::uint8_t undefinedFlags = b[0] == 2 ? 0x3F : b[0] == 3 ? 0x1F : 0x0F;
        if ((b[2] & undefinedFlags) || ((b[3] | b[4] | b[5] | b[6]) & 0x80)) return 0;
        // Each byte carries seven bits, and the ten bytes of the tag's own header are not included
        // in its size. Example: 00 00 02 01 is 2 * 128 + 1 = 257, so the audio is looked for at
        // 267.
        pos = size = (std::uint64_t(b[3]) << 21 | std::uint64_t(b[4]) << 14 | std::uint64_t(b[5]) << 7 | b[6]) + 10;
        // An end of 0 skips this check. The test on start comes first so that the subtraction
        // cannot wrap.
        if (const std::uint64_t end = SourceEndSector(); end && (start >= end || size > (end - start) * kSectorSize))
            return 0;
    }
    if (haveWindow && (pos == 0 || pos < kWindow)) {
        const std::uint8_t* b = v.span(pos, 3);
        if (b && b[0] == 0xFF && (b[1] == 0xFB || b[1] == 0xFA)) {
            expected = b[2] >> 4;
            synced = true;
        }
    }
    // Before the first frame the search for one is bounded by one window.
    const std::uint64_t firstSearchEnd = pos + kWindow;
    while (haveWindow && !aborted()) {
        // Reads the next window when fewer than four bytes of this one are left. A failed read
        // ends the walk but keeps the frames counted so far.
        if (pos + 4 > w.end() && !w.read(pos, kWindow, s)) break;
        // The fifth byte serves the test for a frame that starts one byte late. Near the end of
        // the data four bytes are enough.
        const std::uint8_t* b = v.span(pos, 5);
        if (!b) b = v.span(pos, 4);
        if (!b) break;
        if (!synced && b[0] == 0xFF && (b[1] == 0xFB || b[1] == 0xFA || b[1] == 0xF2)) {
            expected = b[2] >> 4;
            synced = true;
        }
        bool match = b[0] == 0xFF && (b[1] == 0xFB || b[1] == 0xFA || b[1] == 0xF2 || b[1] == 0xF3) &&
                     std::uint32_t(b[2] >> 4) == expected;
        // The frame starts one byte later than computed. The extra byte goes into gap, so it is
        // added to the size together with this frame.
        if (!match && v.has(pos, 5) && b[1] == 0xFF && (b[2] == 0xFB || b[2] == 0xFA) &&
            std::uint32_t(b[3] >> 4) == expected) {
            match = true;
            ++pos;
            ++gap;
        }
        if (!match) {
            ++pos;
            ++gap;
            // After a frame the search for the next one is limited to a sector plus the last end's
            // offset in its sector. Example: with 512-byte sectors and a frame end at 1000, the
            // limit is 512 + 488 = 1000 bytes.
            if (frames > 0 ? pos - lastEnd > s + lastEnd % s : pos >= firstSearchEnd) break;
            continue;
        }
        const std::uint32_t h = v.be32(pos);
        if ((h >> 16 & 0xFF) == 0xF2 || (h >> 16 & 0xFF) == 0xF3) mpeg2 = true;
        const std::uint8_t version = (h >> 19) & 3, layer = (h >> 17) & 3, sri = (h >> 10) & 3;
        const std::uint32_t pad = (h >> 9) & 1, bri = (h >> 12) & 15;
        const bool mono = ((h >> 6) & 3) == 3;
        expected = bri;
        // Bitrate index 0 or 15 and rate index 3 have no table value, and the frame length below
        // divides by the rate.
        if (version == 1 || bri == 0 || bri == 15 || sri == 3 || layer != 1) break;
        CurrentMpegFrame = {version, layer, sri, std::uint8_t(mono)};
        // After the first frame the count grows when SameMpegFrameFormat agrees, but a frame that
        // differs still adds its length to the size.
        if (frames == 0 || SameMpegFrameFormat()) ++frames;

        if (version == 3) {
            // In MPEG-1 Layer III the Xing mark follows the four header bytes and the side
            // information, which takes 17 bytes for mono and 32 otherwise.
            const std::uint64_t x = pos + (mono ? 21 : 36);
            if (v.equals(x, "Xing", 4)) {
                // Behind the mark, the flags and the frame count comes the byte count of the
                // stream. It replaces the frame walk, and 0 is used when the field lies outside
                // the window.
                const std::uint64_t count = w.in(x + 12, 4) ? v.be32(x + 12) : 0;
                size += gap + count;
                pos += count;
                ++frames;
                addTrailingTags(*this, d, start, size);
                *exactSize = 0;
                xing = true;
                break;
            }
        }
        const std::uint32_t kbps = kBitrates[version == 3 ? 0 : 1][2][bri];
        const std::uint32_t rate = kSampleRates[version][sri];
        // Example: 128 kbit/s at 44100 Hz gives 144 * 128000 / 44100 = 417, or 418 with the
        // padding bit set.
        std::uint64_t frameLen = 144ull * (kbps * 1000ull) / rate + pad;
        if (mpeg2) frameLen -= 1;
        bps = kbps * 1000ull;
        size += frameLen + gap;
        pos += frameLen;
        gap = 0;
        *exactSize = 1;
        frameByFrame = true;
        lastEnd = pos;
        // A tag can only follow where "APETAG" or "TAG" starts.
        if ((v.equals(size, "TAG", 3) || v.equals(size, "APETAG", 6)) && addTrailingTags(*this, d, start, size)) break;
        PreviousMpegFrame = CurrentMpegFrame;
    }
    // Tags may already have set the name, so a rejected candidate has to clear it. Half a MiB or
    // less is rejected whatever the frames looked like.
    if (frames == 0 || size <= kMinSize) {
        App().FoundName.clear();
        return 0;
    }
    r->Size = size;
    QString& name = App().FoundName;
    // Holds for the frame walk alone, where one bitrate applies throughout. Example: 4800000 bytes
    // at 128000 bit/s are 300 seconds, 00:05:00. The value is clamped before it is narrowed to
    // int.
    if (frameByFrame && !xing && bps != 0) {
        QString duration = FormatDuration(int(std::min<std::uint64_t>(size * 8 / bps, 0x7FFFFFFF)));
        replaceColons(duration);
        name += duration;
    }
    AppendSectorSuffix(start);
    return 1;
}

// Jumps from header to header without searching, so the first frame has to stand at offset 0 and
// each next one exactly where the computed length ends. The bitrate is looked up per frame and may
// change along the way.
int RawFileSys::ParseMpegAudio(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi,
                               std::uint8_t* exactSize)
{
    clear(r);
    App().FoundName.clear();
    const std::uint64_t start = StartSectorOf(lo, hi);
    CarveView v(*this, d, start, kOpenLimit);
    std::uint64_t offset = 0;
    int frames = 0;
    for (;;) {
        if (!v.has(offset, 4)) {
            // Running out of data after at least one frame ends the stream normally, while a read
            // error rejects the file.
            if (v.readFailed() || frames == 0) return 0;
            break;
        }
        const std::uint32_t h = v.be32(offset);
        // This test also keeps a zero sampling rate out of the division below.
        if (!IsValidMpegAudioHeader(h)) break;
        ++frames;
        offset += 144000ull * MpegBitrateKbps(h) / sampleRate(h) + ((h >> 9) & 1);
    }
    addTrailingTags(*this, d, start, offset);
    // Three headers in a row are required because one or two can occur by chance. The tag reader
    // has already run, so its name is cleared here.
    if (frames <= 2) {
        App().FoundName.clear();
        return 0;
    }
    r->Size = offset;
    *exactSize = 1;
    AppendSectorSuffix(start);
    return 1;
}

// Searches for the next header pattern from behind the previous one, in windows of four sectors,
// until a window holds none. Frame lengths are not read, so the end is an estimate taken from the
// last header found.
int RawFileSys::ParseAacAdts(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi,
                             std::uint8_t* exactSize)
{
    clear(r);
    const std::uint64_t start = StartSectorOf(lo, hi);
    const std::uint64_t s = SectorSize();
    CarveView v(*this, d, start, kOpenLimit);
    CarveWindow w(v);
    if (aborted() || !w.read(0, 4 * s, s)) return 0;
    // The search begins behind the first four bytes, so a header at the very start does not count
    // by itself; another one has to follow.
    std::uint64_t offset = 4;
    bool seen = false;
    for (;;) {
        // A window that can't be read rejects the file, even when headers were found before it.
        if (aborted() || !w.read(offset, 4 * s, s)) return 0;
        std::optional<std::uint64_t> hit;
        for (std::uint64_t p = offset; p + 4 <= w.end(); ++p) {
            const std::uint8_t* b = v.span(p, 4);
            if (!b) break;
            if (b[0] == 0xFF && b[1] == 0xF9 && (b[2] == 0x5C || b[2] == 0x6C) && b[3] == 0x40) {
                hit = p;
                break;
            }
        }
        if (!hit) break;
        seen = true;
        offset = *hit + 4;
    }
    if (!seen) return 0;
    // Allows 1024 bytes behind the last header. Example: a last header at 9000 gives 9000 + 4 +
    // 1024 = 10028.
    r->Size = offset + 1024;
    *exactSize = 1;
    return 1;
}

// The size comes from the RIFF header alone. The chunk walk looks for a text in a LIST INFO chunk
// to use as the name, and rejects the file if it meets a fact chunk.
int RawFileSys::ParseWav(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    clear(r);
    App().FoundName.clear();
    const std::uint64_t start = StartSectorOf(lo, hi);
    const std::uint64_t s = SectorSize();
    CarveView v(*this, d, start, kOpenLimit);
    CarveWindow w(v);
    if (!w.read(0, 2 * s, s) || !w.equals(0, "RIFF") || !w.equals(8, "WAVE") || !w.equals(12, "fmt ")) return 0;
    const std::uint64_t f = v.le32(16);
    // Keeps the header of the chunk behind the format chunk inside the first window.
    if (f + 24 >= 2 * s) return 0;
    // The format chunk's data starts at 20, so the next chunk follows f bytes later. Example: f =
    // 16 gives 36.
    std::uint64_t offset = f + 20;
    const std::uint64_t size = std::uint64_t(v.le32(4)) + 8;
    const std::uint64_t byteRate = v.le32(28);
    // A byte rate of 0 gives an empty duration instead of a division by zero. Example: 1764000
    // bytes at 176400 bytes per second give 10 seconds.
    QString duration = FormatDuration(byteRate ? int(std::min<std::uint64_t>(size / byteRate, 0x7FFFFFFF)) : 0);
    while (offset < size && !aborted()) {
        if (!w.read(offset, 2 * s, s)) break;
        const std::uint64_t len = w.in(offset + 4, 4) ? v.le32(offset + 4) : 0;
        if (w.equals(offset, "data") || w.equals(offset, "smpl")) {
            offset += len + 8;
        } else if (w.equals(offset, "fact")) {
            return 0;
        } else if (w.equals(offset, "LIST") && !w.equals(offset + 8, "INFO")) {
            offset += len + 8;
        } else if (w.equals(offset, "LIST")) {
            std::uint64_t textAt = 0, textLen = 0;
            if (w.equals(offset + 12, "IART")) {
                const std::uint64_t a = w.in(offset + 16, 4) ? v.le32(offset + 16) : 0;
                // An IPRD entry is expected one byte behind the IART text, and its text is then
                // preferred. Example: a length of 5 puts the text at offset + 20 to offset + 24
                // and IPRD at offset + 26.
                const std::uint64_t iprd = offset + 21 + a;
                if (w.equals(iprd, "IPRD")) {
                    textLen = w.in(iprd + 4, 4) ? v.le32(iprd + 4) : 0;
                    textAt = iprd + 8;
                } else {
                    textLen = a;
                    textAt = offset + 20;
                }
            } else {
                // Another first entry than IART gives its own text.
                textLen = w.in(offset + 16, 4) ? v.le32(offset + 16) : 0;
                textAt = offset + 20;
            }
            textLen = std::min<std::uint64_t>(textLen, 256);
            if (w.in(textAt, textLen)) App().FoundName = latin(cutAtNul(w.bytes(textAt, textLen), 256));
            break;
        } else {
            break;
        }
    }
    r->Size = size;
    // The duration goes behind the text, so it has to wait until the walk has set the name.
    replaceColons(duration);
    App().FoundName += duration;
    AppendSectorSuffix(start);
    return 1;
}

// Scans one window of two sectors for marks instead of following chunk lengths. A form type of
// AIFF or AIFC is what accepts the file; the other marks supply names and a date.
int RawFileSys::ParseAiff(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi, std::uint8_t* exactSize)
{
    clear(r);
    App().FoundName.clear();
    const std::uint64_t start = StartSectorOf(lo, hi);
    const std::uint64_t s = SectorSize();
    CarveView v(*this, d, start, kOpenLimit);
    CarveWindow w(v);
    if (!w.read(0, 2 * s, s) || !w.equals(0, "FORM") || aborted()) return 0;
    bool accepted = false;
    std::uint64_t size = 0;
    std::string annotation;
    bool haveAnnotation = false;
    // IFF chunks start at even offsets, so steps of two are enough.
    for (std::uint64_t off = 8; w.in(off, 4) && !aborted(); off += 2) {
        if (w.equals(off, "AIFF") || w.equals(off, "AIFC")) {
            size = std::uint64_t(v.be32(4)) + 8;
            accepted = true;
        } else if (w.equals(off, "(c) ")) {
            const std::uint32_t len = w.in(off + 4, 4) ? v.be32(off + 4) : 0;
            const std::uint64_t t = std::min<std::uint64_t>(std::uint32_t(len - 5), 24);
            if (t == 0) break;
            if (w.in(off + 8, t)) App().FoundName = latin(cutAtNul(w.bytes(off + 8, t), 23));
        } else if (w.equals(off, "ANNO")) {
            if (w.in(off, 40)) {
                annotation = cutAtNul(w.bytes(off + 18, 20), 20);
                haveAnnotation = true;
            }
        }
    }
    if (!accepted) {
        App().FoundName.clear();
        return 0;
    }
    r->Size = size;
    *exactSize = 1;
    QString& name = App().FoundName;
    if (haveAnnotation) {
        // Colons are replaced in the name only. The annotation keeps its own, since the same text
        // is then read as a date.
        name += latin(annotation);
        replaceColons(name);
        r->CreatedTime = DateTextToFileTime(annotation);
    }
    AppendSectorSuffix(start);
    return 1;
}

// The page walk and comment header of Ogg audio and Ogg video. video: the
// video rules (a short page table skips the comment check only, pages
// without the exact-size flag).
int RawFileSys::walkOgg(FoundItemRecord* r, DriveId d, std::uint64_t start, std::uint64_t window, bool video,
                        std::uint8_t* exactSize)
{
    const std::uint64_t s = SectorSize();
    CarveView v(*this, d, start, kOpenLimit);
    CarveWindow w(v);
    std::uint64_t offset = 0;
    bool titled = false;
    std::string date;
    int pages = 0;
    // Each turn starts a window at a page, so the page table and the comment header are looked up
    // relative to offset. A position without the OggS mark ends the file there.
    while (!aborted()) {
        if (!w.read(offset, window, s)) break;
        const std::uint64_t p = offset;
        if (!w.equals(p, "OggS")) break;
        const std::uint64_t n = w.in(p + 26, 1) ? v.u8(p + 26) : 0;
        std::uint64_t length = 27 + n;
        // A page is its 27-byte header, n table bytes and the sum of the values in that table.
        // Example: n = 2 with 255 and 10 gives 27 + 2 + 265 = 294.
        for (std::uint64_t k = 0; k < n && w.in(p + 27 + k, 1); ++k) length += v.u8(p + 27 + k);
        // Moved on before the comment checks, so that each continue below goes to the next page.
        offset += length;
        ++pages;
        if (exactSize) *exactSize = 1;
        const std::uint64_t q = p + 27 + n;
        const bool shortTable = !w.in(q, 8);
        if (shortTable && !video) break;
        if (shortTable || titled) continue;
        // The packet starts with a type byte, then the codec name, the vendor length at 7 and the
        // vendor text at 11.
        if (!w.equals(q + 1, "vorbis")) continue;
        const std::uint64_t vendorLen = w.in(q + 7, 4) ? v.le32(q + 7) : 0;
        const std::uint64_t vendor = q + 11;
        if (!w.equals(vendor, "Xiph")) continue;
        // Example: a vendor text ending in 20020717 gives 2002:07:17.
        if (vendorLen >= 8 && w.in(vendor + vendorLen - 8, 8)) {
            const std::string tail = w.bytes(vendor + vendorLen - 8, 8);
            // Only a vendor string that ends in its release date gives one.
            if (std::all_of(tail.begin(), tail.end(), [](char c) { return c >= '0' && c <= '9'; }))
                date = tail.substr(0, 4) + ":" + tail.substr(4, 2) + ":" + tail.substr(6, 2);
        }
        const std::uint64_t countAt = vendor + vendorLen;
        const std::uint64_t comments = w.in(countAt, 4) ? v.le32(countAt) : 0;
        std::uint64_t c = countAt + 4;
        for (std::uint64_t k = 0; k < comments && w.in(c, 4) && !aborted(); ++k) {
            const std::uint64_t len = v.le32(c);
            if (w.equals(c + 4, "title") || w.equals(c + 4, "TITLE") || w.equals(c + 4, "Title")) {
                // The text follows the length word and the six characters of the key with its
                // equals sign, hence + 10 and len - 6. A length below 6 gives an empty text.
                const std::uint64_t tl = std::min<std::uint64_t>(len >= 6 ? len - 6 : 0, 128);
                std::string t;
                for (std::uint64_t i = 0; i < tl && w.in(c + 10 + i, 1); ++i) t.push_back(char(v.u8(c + 10 + i)));
                App().FoundName = latin(t.substr(0, t.find('\0')));
                // Later pages are then walked for their length alone.
                titled = true;
                break;
            }
            c += 4 + len;
        }
    }
    if (pages == 0 || offset == 0) {
        App().FoundName.clear();
        return 0;
    }
    r->Size = offset;
    QString& name = App().FoundName;
    if (!date.empty()) {
        name += latin(date);
        replaceColons(name);
        r->CreatedTime = DateTextToFileTime(date + "000000");
    }
    AppendSectorSuffix(start);
    return 1;
}

// With one table entry the first packet starts at 28, so vorbis stands at 29 behind its type byte
// and Speex shows as peex. A Vorbis first page is 58 bytes long, which puts the codec name of the
// second page at 87; theora there means video and is refused.
int RawFileSys::ParseOggAudio(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi,
                              std::uint8_t* exactSize)
{
    clear(r);
    App().FoundName.clear();
    const std::uint64_t start = StartSectorOf(lo, hi);
    const std::uint64_t s = SectorSize();
    CarveView v(*this, d, start, 50 * s);
    if (!v.has(0, 33)) return 0;
    const bool vorbis = v.equals(29, "vorbis", 6);
    if (!vorbis && !v.equals(29, "peex", 4)) return 0;
    if (vorbis && v.equals(87, "theora", 6)) return 0;
    return walkOgg(r, d, start, 50 * s, false, exactSize);
}

// Follows the tracks by their lengths until a position without MTrk; the track count in the header
// is not consulted. Example: a header length of 6 puts the first track at 14.
int RawFileSys::ParseMidi(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi, std::uint8_t* exactSize)
{
    clear(r);
    App().FoundName.clear();
    const std::uint64_t start = StartSectorOf(lo, hi);
    const std::uint64_t s = SectorSize();
    CarveView v(*this, d, start, kOpenLimit);
    CarveWindow w(v);
    if (!w.read(0, 2 * s, s) || !w.equals(0, "MThd") || aborted()) return 0;
    std::uint64_t offset = std::uint64_t(v.be32(4)) + 8;
    int tracks = 0;
    for (;;) {
        if (!w.read(offset, 2 * s, s) || !w.equals(offset, "MTrk")) break;
        ++tracks;
        const std::uint64_t len = w.in(offset + 4, 4) ? v.be32(offset + 4) : 0;
        const std::uint64_t p = offset;
        offset += len + 8;
        // A track that opens with delta time 0 and the track name event FF 03 gives the name, its
        // length at 11 and its text at 12. The last such track wins.
        if (w.in(p + 8, 4) && v.equals(p + 8, "\x00\xFF\x03", 3)) {
            const std::uint64_t n = std::min<std::uint64_t>(v.u8(p + 11), 128);
            App().FoundName = latin(cutAtNul(w.bytes(p + 12, n), 128));
        }
        // A length of 0, also used when the field lies outside the window, ends the walk after the
        // track's eight header bytes.
        if (len == 0 || aborted()) break;
    }
    if (tracks == 0) {
        App().FoundName.clear();
        return 0;
    }
    r->Size = offset;
    *exactSize = 1;
    AppendSectorSuffix(start);
    return 1;
}

// With .ra4 at 8 the RaTC chunk is looked for behind that header, otherwise at 8. Example: a
// header word of 100 puts RaTC at 116, and a RaTC length of 5000 gives a size of 116 + 5000 + 8 =
// 5124.
int RawFileSys::ParseRealAudio(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    clear(r);
    const std::uint64_t start = StartSectorOf(lo, hi);
    const std::uint64_t s = SectorSize();
    CarveView v(*this, d, start, kOpenLimit);
    CarveWindow w(v);
    if (!w.read(0, 2 * s, s) || !w.equals(0, "\x2E\x72\x61\xFD")) return 0;
    std::uint64_t e = 0, chunk = 8;
    if (w.equals(8, ".ra4")) chunk = e = std::uint64_t(v.be32(12)) + 16;
    if (!w.read(chunk, 2 * s, s) || !w.equals(chunk, "RaTC")) return 0;
    r->Size = e + (w.in(chunk + 4, 4) ? v.be32(chunk + 4) : 0) + 8;
    return 1;
}

// The size is the data offset plus the data length, added in 64 bits so that the sum can't wrap.
// Example: 24 + 8000 = 8024.
int RawFileSys::ParseSunAudio(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    clear(r);
    if (aborted()) return 0;
    CarveView v(*this, d, StartSectorOf(lo, hi), SectorSize());
    if (!v.has(0, 12) || !v.equals(0, ".snd", 4)) return 0;
    r->Size = std::uint64_t(v.be32(4)) + v.be32(8);
    return 1;
}
