// Carving parsers of movie containers built from typed, length-prefixed
// units: QuickTime atoms, ISO media boxes, ASF objects, RIFF AVI chunks,
// RealMedia chunks, Matroska elements and MXF key-length-value triplets.
#include <QDateTime>
#include <QLocale>
#include <algorithm>
#include <cstring>
#include <string>

#include "devices/TimeConvert.h"
#include "scanners/raw/CarveWindow.h"
#include "scanners/raw/ParserSupport.h"
#include "scanners/raw/RawFileSys.h"

using namespace carve;

namespace {

// Canon movies that need their special extraction, by EXIF model.
const char* const kCanonMovieModels[] = {
    "Canon EOS 60D",        "Canon EOS REBEL T3i", "Canon EOS 1100D", "Canon PowerShot A2200",
    "Canon PowerShot A810", "Canon EOS 650D",      "Canon EOS 70D",
};

// An atom or box size: the 32-bit size, or with size 1 the 64-bit size
// after the type. 0 when it cannot be read or is too small to move on.
std::uint64_t boxSize(CarveView& v, std::uint64_t p)
{
    // A 32-bit size goes back as it is, so a size field of 0 yields 0, which makes the atom walks
    // of both callers stop at that box.
    const std::uint64_t s = v.be32(p);
    if (s != 1) return s;
    const std::uint8_t* b = v.span(p + 8, 8);
    if (!b) return 0;
    std::uint64_t x = 0;
    for (int i = 0; i < 8; ++i) x = x << 8 | b[i];
    // The 64-bit size counts its own 16 header bytes (size, type, long size), so a smaller value
    // cannot be real. Bytes 00 00 00 01 00 00 00 00 give 0x100000000, a box of 4 GiB.
    return x < 16 ? 0 : x;
}

// BER length of an MXF triplet whose length byte is at p: the bytes of
// key, length field and value; 0 for the indefinite form or one that
// cannot be read.
std::uint64_t berTriplet(CarveWindow& w, std::uint64_t p)
{
    if (!w.in(p + 16, 1)) return 0;
    const std::uint8_t b = w.u8(p + 16);
    // Short form: the byte is the value length itself. 0x10 gives 17 + 16 = 33 bytes: a 16-byte
    // key, one length byte and 16 bytes of value.
    if (b < 0x80) return 17 + std::uint64_t(b);
    // Long form: the low seven bits count the length bytes that follow. 83 00 01 00 means three
    // bytes holding 256, so the triplet takes 17 + 3 + 256 = 276 bytes. A count of 0 is the
    // indefinite form.
    const unsigned n = b & 0x7F;
    if (n == 0 || n > 8 || !w.in(p + 17, n)) return 0;
    std::uint64_t len = 0;
    for (unsigned i = 0; i < n; ++i) len = len << 8 | w.u8(p + 17 + i);
    // The cap at 2^56 keeps the sum below, and the caller's addition to its offset, far from
    // 64-bit overflow.
    if (len > (std::uint64_t(1) << 56)) return 0;
    return 17 + n + len;
}

}  // namespace

// Walks the top-level atoms from the start sector, adding up their sizes until one is unknown or
// unreadable; that position becomes the file size. Each moov atom is scanned on the way for
// duration, Canon EXIF data and title. The item is accepted if the walk met both a movie and a
// media part, or if a listed Canon model was found.
int RawFileSys::ParseQuickTimeMov(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi,
                                  std::uint8_t* exactSize)
{
    clear(r);
    App().FoundName.clear();
    const std::uint64_t start = StartSectorOf(lo, hi);
    const std::uint64_t s = SectorSize();
    CarveView v(*this, d, start, kOpenLimit);
    CarveWindow w(v);
    if (!w.read(0, 2 * s, s)) return 0;
    std::uint64_t offset = 0;
    // A leading ftyp is optional here. When there is one, "qt  " must be the major brand (offset
    // 8) or the first compatible brand (offset 16), and the walk starts behind the atom; otherwise
    // it starts at 0.
    if (w.equals(4, "ftyp")) {
        if (!w.equals(8, "qt  ") && !w.equals(16, "qt  ")) return 0;
        offset = w.be32(0);
    }
    bool movie = false, media = false;
    // One-based index into kCanonMovieModels; 0 means that no listed model was found.
    std::uint8_t kind = 0;
    std::string dateText;
    // Stays -1 until an mvhd with a nonzero time scale is read, so that a real duration of 0
    // seconds can still be told from a missing one.
    std::int64_t seconds = -1;
    QString title;

    // 0: the movie atom is too large (reject), 1: scanned, 2: unreadable (the walk ends).
    auto movieScan = [&](std::uint64_t at, std::uint64_t size) {
        const std::uint64_t base = at / s * s;
        const std::uint64_t n = (size + s - 1) / s * s;
        // A movie atom of 1 GiB or more is taken as a false hit. The 0 returned here makes the
        // caller reject the whole item instead of just ending the walk.
        if (n >= 0x40000000) return 0;
        CarveWindow m(v);
        if (!m.read(base, n, s)) return 2;
        // Tests q >= base first because the unsigned subtraction would wrap otherwise. The range
        // has to lie both in the rounded atom area and in what the window really loaded.
        auto inN = [&](std::uint64_t q, std::uint64_t k) { return q >= base && q - base + k <= n && m.in(q, k); };
        // Each round searches for both markers and handles the nearer one, then moves q past it,
        // so the loop always advances. With several mvhd hits the last one with a nonzero time
        // scale sets the duration.
        for (std::uint64_t q = base; q + 4 < base + n && !aborted();) {
            const auto mv = v.find("mvhd", q, base + n);
            const auto cn = v.find("CNDA", q, base + n);
            if (!mv && !cn) break;
            if (mv && (!cn || *mv < *cn)) {
                // The hit is on the type name; version and flags, creation time and modification
                // time fill the 12 bytes after it, which puts the time scale at +16 and the
                // duration at +20. A scale of 600 with a duration of 5999 gives 9 seconds, as the
                // fraction is dropped.
                const std::uint32_t ts = inN(*mv + 16, 4) ? v.be32(*mv + 16) : 0;
                const std::uint32_t du = inN(*mv + 20, 4) ? v.be32(*mv + 20) : 0;
                if (ts != 0) seconds = du / ts;
                q = *mv + 1;
                continue;
            }
            const std::uint64_t c = *cn;
            // Set before the checks below, so that the continue for a CNDA without a JPEG in it
            // still moves the search forward.
            q = c + 1;
            if (!inN(c + 4, 4) || !v.equals(c + 4, "\xFF\xD8\xFF\xE1", 4)) continue;
            // The JPEG starts at c + 4: two bytes each for the start marker, the APP1 marker and
            // the segment length, then six for the Exif signature. This puts the TIFF header at c
            // + 16, and value offsets in the directory count from there.
            const std::uint64_t t = c + 16;
            bool be = false;
            if (v.equals(t, "II", 2))
                be = false;
            else if (v.equals(t, "MM", 2))
                be = true;
            // The directory is taken to follow the 8-byte TIFF header directly: a 2-byte entry
            // count at t + 8, then entries of 12 bytes from t + 10. Entry 2 is thus at t + 34.
            const std::uint32_t count = inN(t + 8, 2) ? v.u16(t + 8, be) : 0;
            for (std::uint32_t i = 0; i < count && !aborted(); ++i) {
                const std::uint64_t e = t + 10 + 12ull * i;
                if (!inN(e, 12)) break;
                const std::uint8_t b0 = v.u8(e), b1 = v.u8(e + 1);
                const std::uint64_t len = std::uint64_t(v.u32(e + 4, be)) * tiffTypeSize(v.u16(e + 2, be));
                const std::uint64_t at2 = t + v.u32(e + 8, be);
                // Besides keeping the value inside the atom, this bounds len before it is used to
                // allocate the string below. A bad entry is skipped and the next ones are still
                // tried.
                if (!(at2 + len < base + n && len < n) || !inN(at2, len)) continue;
                // The tag bytes are compared as stored: 32 01 is tag 0x0132 (date and time) in
                // little-endian order, and 10 01 is tag 0x0110 (camera model).
                if (b0 == 0x32 && b1 == 0x01) {
                    std::string text(std::size_t(len), '\0');
                    v.copy(at2, text.data(), text.size());
                    text = text.substr(0, text.find('\0'));
                    // EXIF writes YYYY:MM:DD hh:mm:ss; with the colons replaced,
                    // DateTextToFileTime gets YYYY-MM-DD hh-mm-ss.
                    std::replace(text.begin(), text.end(), ':', '-');
                    dateText = text;
                } else if (b0 == 0x10 && b1 == 0x01 && at2 + 22 < base + n) {
                    for (std::size_t k = 0; k < std::size(kCanonMovieModels); ++k) {
                        // The terminating zero is part of the comparison, so a longer model name
                        // that merely begins with a listed one does not match.
                        const std::size_t ml = std::strlen(kCanonMovieModels[k]) + 1;
                        if (inN(at2, ml) && v.equals(at2, kCanonMovieModels[k], ml)) kind = std::uint8_t(k + 1);
                    }
                }
            }
            q = c + 25;
        }
        return 1;
    };
    auto titleScan = [&](std::uint64_t at, std::uint64_t size) {
        const std::uint64_t base = at / s * s;
        // Counts the bytes between the sector boundary and the atom as well, so that the rounded
        // read covers the atom to its end.
        const std::uint64_t need = size + (at - base) + 4;
        const std::uint64_t n = (need / s + 1) * s;
        CarveWindow m(v);
        if (n >= 0x40000000 || !m.read(base, n, s)) return;
        // Children of the movie atom begin after its 8-byte header. Known siblings are stepped
        // over by size until udta turns up; an unknown type or a zero size ends the search without
        // a title.
        std::uint64_t c = at + 8;
        for (int k = 0; k < 4096 && m.in(c, 8) && !aborted(); ++k) {
            const std::uint64_t cs = m.be32(c);
            if (m.equals(c + 4, "udta") && cs > 12) {
                const std::uint64_t child = c + 8;
                if (m.equals(child + 4, "\xA9nam", 4) || m.equals(child + 4, "\xA9snk", 4)) {
                    // The text follows 12 bytes of size, type, text length and language, so a
                    // child of 20 bytes holds 8 characters. For sizes below 12 the subtraction
                    // wraps, which is harmless because the condition on the next line discards
                    // them. Only the first child of udta is looked at.
                    const std::uint64_t len = std::min<std::uint64_t>(std::uint32_t(m.be32(child) - 12), 128);
                    if (m.be32(child) >= 12 && m.in(child + 12, len)) title = latin(cutAtNul(m.bytes(child + 12, len), 128));
                }
                return;
            }
            static const char* const kStep[] = {"prfl", "clip", "trak", "ctab", "cmov", "rmra", "mvhd"};
            bool known = false;
            for (const char* t : kStep) known = known || m.equals(c + 4, t, 4);
            if (!known || cs == 0) return;
            c += cs;
        }
    };

    if (!aborted()) {
        for (;;) {
            // Failing to read ends the walk without rejecting: offset still points behind the last
            // complete step, and the checks after the loop decide.
            if (aborted() || !w.read(offset, 2 * s, s) || !w.in(offset, 8)) break;
            const std::uint64_t size = boxSize(v, offset);
            if (size == 0) break;
            if (w.equals(offset + 4, "moov")) {
                const int scanned = movieScan(offset, size);
                if (scanned == 0) return 0;
                if (scanned == 2) break;
                titleScan(offset, size);
                movie = true;
            } else if (w.equals(offset + 4, "mdat")) {
                media = true;
            } else if (w.equals(offset + 4, "free")) {
                // A free atom counts as the movie part too, so free together with mdat is enough
                // for acceptance even without a moov.
                movie = true;
            } else {
                static const char* const kSkip[] = {"ftyp", "wide", "skip", "pict", "junk", "pnot", "uuid", "PICT"};
                bool known = false;
                for (const char* t : kSkip) known = known || w.equals(offset + 4, t, 4);
                if (!known) break;
            }
            offset += size;
        }
    }
    // A recognized Canon model is sufficient by itself, even when no mdat was met.
    if (!(movie && media) && kind == 0) return 0;
    r->Size = offset;
    *exactSize = 1;
    if (kind != 0) {
        r->TrackOrVariant = kind;
        r->DiscMode |= 0x40;
    }
    if (!dateText.empty()) r->CreatedTime = DateTextToFileTime(dateText);
    QString& name = App().FoundName;
    name = title;
    // The parts are joined by a dash: title "Trip" and 95 seconds give "Trip-95 sec", and without
    // a title just "95 sec".
    if (seconds >= 0) {
        if (!name.isEmpty()) name += QLatin1Char('-');
        name += QString::number(seconds) + QStringLiteral(" sec");
    }
    AppendSectorSuffix(start);
    return 1;
}

// Sorts the file into one of four groups by its compatible brands and succeeds only if that group
// equals variant, so the same header can be tried once per variant. The size then comes from
// walking the boxes. Unlike the QuickTime parser, it leaves FoundName untouched.
int RawFileSys::ParseIsoMediaMp4(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi, int variant)
{
    clear(r);
    const std::uint64_t start = StartSectorOf(lo, hi);
    const std::uint64_t s = SectorSize();
    CarveView v(*this, d, start, kOpenLimit);
    CarveWindow w(v);
    if (!w.read(0, 2 * s, s) || !w.equals(4, "ftyp") || w.equals(8, "qt")) return 0;
    // These are the first two compatible brands. The major brand at offset 8 serves just to turn
    // away QuickTime files. The tests run in order, so "mp42" followed by "3gp4" is group 0, not
    // 3.
    const std::string b1 = w.bytes(16, 4), b2 = w.bytes(20, 4);
    int decided = -1;
    if (b1 == "mp41" || b1 == "mp42" || b1 == "MSNV" || b1 == "isom" || b1 == "avc1")
        decided = 0;
    else if (b1 == "M4A ")
        decided = 1;
    else if (b1.compare(0, 3, "M4V") == 0)
        decided = 2;
    else if (b1.compare(0, 3, "3gp") == 0 || b2.compare(0, 3, "3gp") == 0)
        decided = 3;
    // An unknown brand leaves decided at -1, which matches none of the four groups.
    if (decided != variant) return 0;

    std::uint64_t offset = w.be32(0);
    // ftyp is left out on purpose of the walk: a second one marks the start of another file stored
    // right behind, and the walk ends there.
    static const char* const kBoxes[] = {"moov", "uuid", "free", "moof", "mfra", "lgee", "junk", "skip", "wide", "lgtn",
                                         "mdat"};
    while (!aborted()) {
        if (!w.read(offset, 2 * s, s) || !w.in(offset, 8)) break;
        bool known = false;
        for (const char* t : kBoxes) known = known || w.equals(offset + 4, t, 4);
        if (!known) break;
        const std::uint64_t size = boxSize(v, offset);
        if (size == 0) break;
        offset += size;
    }
    // Reached with 0 when the ftyp size field is 0: the walk then finds ftyp itself at offset 0,
    // which is not in the list, and stops at once.
    if (offset == 0) return 0;
    r->Size = offset;
    return 1;
}

// Finds the header object's children by scanning for their GUIDs instead of stepping from object
// to object. File properties give the size, the codec list separates sound (variant 1) from video,
// and the content description gives the name.
int RawFileSys::ParseAsf(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi, int variant)
{
    clear(r);
    App().FoundName.clear();
    static const std::uint8_t kHeader[8] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11};
    static const std::uint8_t kData[8] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11};
    static const std::uint8_t kFileProperties[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                                      0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
    static const std::uint8_t kCodecList[16] = {0x40, 0x52, 0xD1, 0x86, 0x1D, 0x31, 0xD0, 0x11,
                                                 0xA3, 0xA4, 0x00, 0xA0, 0xC9, 0x03, 0x48, 0xF6};
    static const std::uint8_t kContentDescription[16] = {0x33, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                                          0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    const std::uint64_t start = StartSectorOf(lo, hi);
    const std::uint64_t s = SectorSize();
    const std::uint64_t span = 512 * s;
    CarveView v(*this, d, start, kOpenLimit);
    CarveWindow w(v);
    if (!w.read(0, span, s) || !w.equals(0, kHeader, 8)) return 0;
    const std::uint64_t headerEnd = v.le64(16);
    // h becomes the header size plus the data object size if a data object follows directly: 5000
    // and 1000000 give 1005000. It is the least size the file may get below.
    std::uint64_t h = headerEnd;
    {
        CarveWindow dw(v);
        if (dw.read(h, span, s) && dw.equals(h, kData, 8) && dw.in(h + 16, 8)) h += v.le64(h + 16);
    }
    if (aborted() || !w.read(0, span, s)) return 0;
    bool accepted = false;
    bool codecsSeen = false;
    QString& name = App().FoundName;
    // The objects looked for are children of the header object: the scan
    // stays inside it, never reaching the data or a file stored after it.
    for (std::uint64_t p = 8; w.in(p, 16) && p + 16 <= headerEnd && !aborted();) {
        if (w.equals(p, kFileProperties, 16)) {
            if (!w.in(p + 40, 8)) break;
            // The file size field comes after the GUID, the object size and the 16-byte file ID,
            // hence +40. The larger value wins, so a field that is 0 or too small cannot cut off
            // the data object.
            r->Size = std::max(h, v.le64(p + 40));
            accepted = true;
            p += 40;
        } else if (w.equals(p, kCodecList, 16)) {
            if (!w.in(p + 40, 4)) break;
            const std::uint32_t count = v.le32(p + 40);
            // One codec means sound only. A count of 2 with variant 1 compares false with true and
            // refuses the file, while any other variant takes it.
            accepted = (count == 1) == (variant == 1);
            codecsSeen = true;
            p += 40;
        } else if (w.equals(p, kContentDescription, 16)) {
            p += 24;
            // Five 16-bit lengths, the title's and the author's first, precede the texts, which is
            // why the text begins at p + 10. If the title length is 0, the author's text is the
            // one stored there, so the same position serves both.
            const std::uint64_t titleLen = w.le16(p), authorLen = w.le16(p + 2);
            const std::uint64_t len = titleLen ? titleLen : authorLen;
            if (len == 0) break;
            const std::uint64_t text = p + 10;
            if (w.in(text, len)) {
                std::string t;
                // The text is UTF-16 little-endian; taking every second byte keeps the low half of
                // each character, up to 128 characters.
                for (std::uint64_t k = 0; k < len && t.size() < 128; k += 2) t.push_back(char(v.u8(text + k)));
                name = latin(t.substr(0, t.find('\0')));
                AppendSectorSuffix(start);
            }
            // The codec list decides between sound and video: the walk
            // goes on to it when it has not been met yet.
            if (accepted && codecsSeen) break;
            p = text;
        } else {
            ++p;
        }
    }
    if (!accepted) {
        // The content description may have set a name before the codec list refused the file, so
        // it must not be left behind for the next item.
        name.clear();
        return 0;
    }
    return 1;
}

int RawFileSys::ParseAvi(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi, std::uint8_t* exactSize)
{
    (void)exactSize;
    clear(r);
    App().FoundName.clear();
    const std::uint64_t start = StartSectorOf(lo, hi);
    const std::uint64_t s = SectorSize();
    CarveView v(*this, d, start, kOpenLimit);
    CarveWindow w(v);
    if (!w.read(0, 2 * s, s) || !w.equals(0, "RIFF") || !w.equals(8, "AVI ")) return 0;
    // Fixed positions in the main AVI header: 12 bytes of RIFF header, 12 of the list header and 8
    // of the avih chunk header put its fields at 32, and width and height follow 32 and 36 bytes
    // later.
    const std::uint64_t width = w.le32(64), height = w.le32(68);
    std::uint64_t offset = 12;
    int chunks = 0;
    static const char* const kStep[] = {"idx1", "DISP", "_PMX", "ULSC", "PrmA", "JUNQ"};
    while (!aborted()) {
        // An unreadable position rejects the item here, whereas an unknown chunk type merely ends
        // the walk and fixes the size.
        if (!w.read(offset, 2 * s, s)) return 0;
        const std::uint64_t size = w.le32(offset + 4);
        if (w.equals(offset, "LIST") || w.equals(offset, "JUNK")) {
            if (w.equals(offset + 20, "PotEncoder")) return 0;
        } else {
            bool known = false;
            for (const char* t : kStep) known = known || w.equals(offset, t, 4);
            if (!known) break;
        }
        offset += size + 8;
        ++chunks;
    }
    if (chunks == 0) return 0;
    r->Size = offset;
    QString& name = App().FoundName;
    // Zero or implausibly large dimensions are left out of the name. The height is written first:
    // 640 wide and 480 high gives "480x640".
    if (width != 0 && height != 0 && width < 10000 && height < 10000) {
        if (!name.isEmpty()) name += QLatin1Char('-');
        name += QString::number(height) + QLatin1Char('x') + QString::number(width);
    }
    AppendSectorSuffix(start);
    return 1;
}

int RawFileSys::ParseDivxAvi(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    clear(r);
    constexpr std::uint64_t kWindow = 0x1000000;
    const std::uint64_t start = StartSectorOf(lo, hi);
    CarveView v(*this, d, start, kOpenLimit, 1024 * 1024);
    CarveWindow w(v);
    if (!w.read(0, kWindow, SectorSize()) || !w.equals(0, "RIFF")) return 0;
    // Offset 112 is the codec handler in the first stream header, given the usual layout with a
    // 56-byte avih chunk. Only these three spellings are taken.
    if (!w.equals(112, "DIVX") && !w.equals(112, "divx") && !w.equals(112, "xvid")) return 0;
    std::uint64_t offset = 12;
    int chunks = 0;
    while (!aborted()) {
        // The 16 MiB window is reloaded only when the next chunk header lies outside it, so small
        // chunks are walked without further reads.
        if (!w.in(offset, 8) && !w.read(offset, kWindow, SectorSize())) return 0;
        if (!w.in(offset, 8)) break;
        const std::uint64_t size = w.le32(offset + 4);
        if (w.equals(offset, "idx1")) {
            offset += size + 8;
            ++chunks;
            // The index is taken as the last chunk, so it is included in the size and whatever
            // follows is ignored.
            break;
        }
        if (!w.equals(offset, "LIST") && !w.equals(offset, "JUNK") && !w.equals(offset, "MTDA")) break;
        offset += size + 8;
        ++chunks;
    }
    if (chunks == 0) return 0;
    r->Size = offset;
    return 1;
}

// Steps through the chunks by their big-endian lengths, collecting the duration from PROP and a
// date from MDPR. Reaching an index chunk (INDX or RMMD) is what makes the item acceptable;
// without one it is rejected.
int RawFileSys::ParseRealMedia(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    clear(r);
    App().FoundName.clear();
    const std::uint64_t start = StartSectorOf(lo, hi);
    const std::uint64_t s = SectorSize();
    CarveView v(*this, d, start, kOpenLimit);
    CarveWindow w(v);
    std::uint64_t offset = 0, size = 0;
    bool accepted = false;
    QString duration;
    std::string dateText;
    bool haveDate = false;
    for (;;) {
        if (aborted() || !w.read(offset, 2 * s, s)) {
            size = offset;
            break;
        }
        const std::uint64_t p = offset;
        const std::uint64_t len = w.be32(p + 4);
        if (w.equals(p, "INDX") || w.equals(p, "RMMD")) {
            accepted = true;
            // Position of the next index chunk, counted from the file start. It is followed only
            // if it lies further on, so a chain of indexes cannot loop. The last chunk is 20
            // header bytes plus 14 per entry: 100 entries take 1420 bytes.
            const std::uint64_t n = w.be32(p + 16);
            if (n != 0 && n > offset) {
                offset = n;
                continue;
            }
            if (n != 0 && n < offset) {
                size = offset + n;
            } else {
                // The last index chunk (also one that names itself as the next).
                size = offset + 20 + 14ull * w.be32(p + 10);
            }
            break;
        }
        if (len == 0) {
            size = offset;
            break;
        }
        if (w.equals(p, "PROP")) {
            duration = FormatDuration(int(w.be32(p + 30) / 1000));
        } else if (w.equals(p, "MDPR")) {
            // The search covers just the part of the chunk that the window holds, since the chunk
            // itself may claim any length.
            const std::uint64_t to = std::min(p + len, w.end());
            for (std::uint64_t q = p + 4; q < to && !haveDate && !aborted(); ++q) {
                std::uint64_t nameLen = 0;
                if (w.equals(q, "Creation Date"))
                    nameLen = 13;
                else if (w.equals(q, "Modification Date"))
                    nameLen = 17;
                if (!nameLen) continue;
                // After the property name come 4 bytes of type and 2 of value length, then the
                // value itself. If the value is not in the window, haveDate stays false and a
                // later MDPR chunk gets its turn.
                const std::uint64_t l = std::min<std::uint64_t>(w.be16(q + nameLen + 4), 128);
                if (w.in(q + nameLen + 6, l)) {
                    dateText = cutAtNul(w.bytes(q + nameLen + 6, l), 128);
                    haveDate = true;
                }
                break;
            }
        } else if (!w.equals(p, ".RMF") && !w.equals(p, "CONT") && !w.equals(p, "DATA")) {
            size = offset;
            break;
        }
        offset += len;
    }
    if (!accepted) return 0;
    r->Size = size;
    QString& name = App().FoundName;
    replaceColons(duration);
    name = duration;
    if (haveDate) {
        r->CreatedTime = DateTextToFileTime(dateText);
        std::string digits;
        for (char c : dateText.substr(0, 32))
            if (c != ':' && c != ' ' && c != '-') digits.push_back(c);
        SystemTime t;
        DigitStringToSystemTime(t, digits);
        const QDateTime dt(QDate(t.wYear, t.wMonth, t.wDay), QTime(t.wHour, t.wMinute, t.wSecond));
        // A date that does not parse is left out of the name, which then consists of the duration
        // and the sector suffix.
        if (dt.isValid()) {
            if (!name.isEmpty()) name += QLatin1Char('-');
            name += QLocale::c().toString(dt, QStringLiteral("MMM dd, yyyy hh:mm AP"));
            replaceColons(name);
        }
    }
    AppendSectorSuffix(start);
    return 1;
}

int RawFileSys::ParseMatroska(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    clear(r);
    App().FoundName.clear();
    const std::uint64_t start = StartSectorOf(lo, hi);
    const std::uint64_t s = SectorSize();
    CarveView v(*this, d, start, kOpenLimit);
    CarveWindow w(v);
    if (!w.read(0, 2 * s, s) || w.len <= 53 || !w.equals(0, "\x1A\x45\xDF\xA3", 4)) return 0;
    // The Segment element follows the EBML header, whose length its own
    // size field gives (Matroska writers make it 24 or 40 bytes, WebM
    // writers 31 or others).
    std::uint64_t seg = 0;
    {
        // The position of the highest set bit gives the number of bytes, and the remaining bits
        // begin the value. 0xA3 is one byte with value 35, so the segment starts at 4 + 1 + 35 =
        // 40; 0x01 announces eight bytes; 0x00 is invalid and leaves n at 9.
        const std::uint8_t first = w.u8(4);
        unsigned n = 1;
        while (n <= 8 && !(first & (0x80 >> (n - 1)))) ++n;
        if (n > 8) return 0;
        std::uint64_t size = first & (0xFF >> n);
        for (unsigned i = 1; i < n; ++i) size = size << 8 | w.u8(4 + i);
        if (size > 2 * s) return 0;
        seg = 4 + n + size;
    }
    if (!w.equals(seg, "\x18\x53\x80\x67", 4)) return 0;
    // The segment's size field: an EBML number of 1 to 8 bytes (writers
    // use 8); its full value counts.
    const std::uint8_t first = w.u8(seg + 4);
    unsigned n = 1;
    while (n <= 8 && !(first & (0x80 >> (n - 1)))) ++n;
    if (n > 8) return 0;
    std::uint64_t value = first & (0xFF >> n);
    for (unsigned i = 1; i < n; ++i) value = value << 8 | w.u8(seg + 4 + i);
    // Header part, segment ID, size field and content add up: a segment at 40 with an 8-byte size
    // field holding 1000000 gives 1000052.
    r->Size = seg + 4 + n + value;

    // The name: the Title element of the Info element near the segment's start.
    auto vint = [&](std::uint64_t at, unsigned& len, bool keepMarker) -> std::uint64_t {
        const std::uint8_t b = v.u8(at);
        len = 1;
        while (len <= 8 && !(b & (0x80 >> (len - 1)))) ++len;
        if (len > 8 || !v.has(at, len)) {
            len = 0;
            return 0;
        }
        // Element IDs are compared with their length marker left in, sizes need it removed: 7B A9
        // reads as 0x7BA9 when kept and as 0x3BA9 when not. A len of 0 tells the caller that the
        // number could not be read.
        std::uint64_t x = keepMarker ? b : (b & (0xFF >> len));
        for (unsigned i = 1; i < len; ++i) x = x << 8 | v.u8(at + i);
        return x;
    };
    // The segment's first elements (seek head, void, info) are stepped over
    // by their sizes until the info element.
    std::uint64_t e = seg + 4 + n;
    for (int k = 0; k < 16 && !aborted(); ++k) {
        unsigned il = 0, sl = 0;
        const std::uint64_t id = vint(e, il, true);
        if (!il) break;
        const std::uint64_t infoSize = vint(e + il, sl, false);
        if (!sl) break;
        if (id != 0x1549A966) {
            // Large elements are not stepped over in search of the title; the file stays accepted
            // without one.
            if (infoSize > 65536) break;
            e += il + sl + infoSize;
            continue;
        }
        {
            std::uint64_t c = e + il + sl;
            // Only the first 4096 bytes of the info element are searched, whatever size it claims.
            const std::uint64_t end = std::min(c + infoSize, c + 4096);
            for (int k = 0; k < 64 && c < end && !aborted(); ++k) {
                unsigned il = 0, sl = 0;
                const std::uint64_t id = vint(c, il, true);
                if (!il) break;
                const std::uint64_t sz = vint(c + il, sl, false);
                if (!sl) break;
                if (id == 0x7BA9) {
                    App().FoundName = latin(cutAtNul(v.text(c + il + sl, std::size_t(std::min<std::uint64_t>(sz, 128))), 128));
                    break;
                }
                c += il + sl + sz;
            }
        }
        break;
    }
    AppendSectorSuffix(start);
    return 1;
}

int RawFileSys::ParseMxf(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi, std::uint8_t* exactSize)
{
    clear(r);
    const std::uint64_t start = StartSectorOf(lo, hi);
    const std::uint64_t s = SectorSize();
    CarveView v(*this, d, start, kOpenLimit);
    CarveWindow w(v);
    if (!w.read(0, 2 * s, s) || !w.equals(0, "\x06\x0E\x2B\x34\x02\x05\x01\x01", 8)) return 0;
    // The first triplet is measured here and not counted below. If its length cannot be read,
    // offset is 0, the loop is skipped and the item is rejected.
    std::uint64_t offset = berTriplet(w, 0);
    if (aborted()) return 0;
    const std::uint64_t extent = readableExtent(*this, start, kOpenLimit);
    int triplets = 0;
    while (offset != 0 && !aborted() && offset < extent) {
        // A failed read inside the readable extent rejects the item, while an unknown key or an
        // unreadable length just ends the walk at that position.
        if (!w.read(offset, 4 * s, s)) return 0;
        if (!w.equals(offset, "\x06\x0E\x2B\x34", 4) && !w.equals(offset, "\x80\x53\x08\x00", 4) &&
            !w.equals(offset, "\x96\x13\xB3\x8A", 4))
            break;
        const std::uint64_t step = berTriplet(w, offset);
        if (step == 0) break;
        offset += step;
        ++triplets;
    }
    // At least one more triplet must follow the opening one, so a lone matching key is not enough.
    if (triplets == 0 || offset == 0) return 0;
    r->Size = offset;
    *exactSize = 1;
    return 1;
}
