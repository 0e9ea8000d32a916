// Carving parsers of publishing and drawing documents: FreeHand, MCD,
// VectorWorks, InDesign and QuarkXPress. None of them stores its length in
// a header field; each follows its own structure to the end.
#include <algorithm>
#include <set>
#include <string>

#include "scanners/raw/CarveWindow.h"
#include "scanners/raw/ParserSupport.h"
#include "scanners/raw/RawFileSys.h"

using namespace carve;

namespace {

// One row per signature for parseFreeHand: where the search for a marker starts, how far it may go
// and how Size follows from the hit. A new row needs a four-byte marker, because the search passes
// that length as a constant.
struct FreeHandRow {
    const char* magic;
    std::size_t magicLen;
    // Added to the offset stored at byte 8 of the file to give the start of the search.
    std::uint64_t skip;
    std::uint64_t window;
    const char* marker;
    // Distance from the first byte of the marker to the end of the file: 4 takes in just the
    // marker, 12 and 16 reach 8 and 12 bytes past it.
    std::uint64_t add;
    // Size when the range was searched to its end without a hit.
    std::uint64_t fallback;
};

const FreeHandRow kFreeHand3 = {"FH31", 4, 0, 5 * kMiB, "\xFF\xFF\xFF\xFF", 4, 0};
const FreeHandRow kAgd1 = {"AGD1\xBE\xB8\xBB\xCE", 8, 1000, 5 * kMiB, "\xFF\xFF\xFF\xFF", 4, 102400};
const FreeHandRow kAgd2 = {"AGD2\xBE\xB8\xBB\xCD", 8, 14000, 5 * kMiB, "PRVW", 12, 102400};
const FreeHandRow kAgd3 = {"AGD3\xBE\xB8\xBB\xCC", 8, 14000, 10 * kMiB, "PRVW", 16, 0};
const FreeHandRow kAgd4 = {"AGD4\xBE\xB8\xBB\xCB", 8, 14000, 10 * kMiB, "PRVW", 16, 0};

}  // namespace

// Reads the big-endian offset p at byte 8, opens a window at p + skip and looks there for the
// row's marker. For AGD2, p = 200000 asks for a window at 214000, and a PRVW at 230000 gives Size
// 230012. Once the signature matches the result is 1, even if the window cannot be read; Size then
// stays as clear(r) left it.
int RawFileSys::parseFreeHand(FoundItemRecord* r, DriveId d, std::uint64_t start, int generation)
{
    clear(r);
    // Any generation outside 0 to 3 takes the AGD4 row.
    const FreeHandRow& row = generation == 0   ? kFreeHand3
                             : generation == 1 ? kAgd1
                             : generation == 2 ? kAgd2
                             : generation == 3 ? kAgd3
                                               : kAgd4;
    const std::uint64_t s = SectorSize();
    CarveView v(*this, d, start, kOpenLimit);
    if (!v.has(0, 12) || !v.equals(0, row.magic, row.magicLen)) return 0;
    const std::uint64_t p = v.be32(8);
    CarveWindow w(v);
    // With 512-byte sectors, 100 sectors are 51200 bytes, well below the megabytes in the table,
    // so the sector cap decides how much is read.
    if (!w.read(p + row.skip, std::min(row.window, 100 * s), s)) return 1;
    const std::uint64_t to = std::min(w.end(), w.base + 100 * s);
    // A cancelled search does not show that the marker is absent, so it yields the requested start
    // of the search instead of the fallback.
    if (const auto hit = v.find(row.marker, 4, w.base, to))
        r->Size = *hit + row.add;
    else
        r->Size = aborted() ? p + row.skip : row.fallback;
    return 1;
}

int RawFileSys::ParseFreeHand3(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    return parseFreeHand(r, d, StartSectorOf(lo, hi), 0);
}
int RawFileSys::ParseFreeHandAgd1(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    return parseFreeHand(r, d, StartSectorOf(lo, hi), 1);
}
int RawFileSys::ParseFreeHandAgd2(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    return parseFreeHand(r, d, StartSectorOf(lo, hi), 2);
}
int RawFileSys::ParseFreeHandAgd3(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    return parseFreeHand(r, d, StartSectorOf(lo, hi), 3);
}
int RawFileSys::ParseFreeHandAgd4(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    return parseFreeHand(r, d, StartSectorOf(lo, hi), 4);
}

// Follows a stored offset p to a length field and adds both to a fixed tail. With the signature at
// 0, p = 5000 and 20000 stored at 5103, Size is 5000 + 20000 + 116 = 25116.
int RawFileSys::ParseFreeHandNew(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    clear(r);
    const std::uint64_t start = StartSectorOf(lo, hi);
    CarveView v(*this, d, start, kOpenLimit);
    static const char kMagic[] = "\x1C\x01\x00\x00\x02\x00\x04\x1C";
    std::uint64_t p = 0, dd = 0, a = 0;
    if (v.equals(0, kMagic, 8)) {
        p = v.be32(88);
        dd = 103;
        a = 116;
    } else if (v.equals(128, kMagic, 8)) {
        // The header sits 128 bytes further in here, which moves the two field positions by 128
        // (88 to 216, 103 to 231); the tail a does not follow that shift.
        p = v.be32(216);
        dd = 231;
        a = 667;
    } else {
        return 0;
    }
    // Six bytes cover the four-byte length and the "AG" behind it, which confirms that p led to
    // the right place before the length is used.
    if (!v.has(p + dd, 6) || !v.equals(p + dd + 4, "AG", 2)) return 0;
    r->Size = p + v.be32(p + dd) + a;
    return 1;
}

// Finds the byte order from a repeat of the file's first four bytes, then walks a chain of
// length-prefixed records from that repeat until one does not fit. Size is where the last accepted
// record ends.
int RawFileSys::ParseMcd(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    clear(r);
    const std::uint64_t s = SectorSize();
    CarveView v(*this, d, StartSectorOf(lo, hi), kOpenLimit);
    CarveWindow w(v);
    if (!w.read(0, 2 * s, s) || !w.equals(0, "\0\0\x07", 3) || !(w.equals(14, "Ve") || w.equals(14, "VW"))) return 0;
    const std::string h = w.bytes(0, 4);
    const std::string reversed(h.rbegin(), h.rend());
    std::uint64_t f = 0;
    bool be = false;
    // The first bytes are 00 00 07 and one more, so their reversed form always differs from them
    // and a match settles the byte order. The search starts at 4 because offset 0 would match
    // itself, which also leaves f = 0 free to mean not found.
    for (std::uint64_t p = 4; p <= 399 && !f; ++p) {
        if (w.equals(p, h)) {
            f = p;
            be = true;
        } else if (w.equals(p, reversed)) {
            f = p;
            be = false;
        }
    }
    if (f == 0) return 0;
    // Record fields are addressed from 10 bytes before the length, so the repeat at f is itself
    // the first record's length. With f = 100 and length 1800, rec is 90, size becomes 1900 and
    // the next record's length is read at 1900.
    std::uint64_t rec = f - 10, size = 0;
    while (!aborted()) {
        if (!w.read(rec, 2 * s, s) || !w.in(rec + 10, 8)) break;
        const std::uint32_t len = w.u32(rec + 10, be);
        const std::uint32_t tag = w.u32(rec + 14, be);
        // A zero length would leave rec in place and repeat the same record forever.
        if (len == 0) break;
        // Big-endian files may also hold records of length 78 or 84 with another tag; in
        // little-endian files the tag alone decides.
        if (be ? !(len == 78 || len == 84 || tag == 0x05792CA4 || tag == 0) : !(tag == 0x05792CA4 || tag == 0)) break;
        size = rec + len + 10;
        rec += len;
    }
    r->Size = size;
    return 1;
}

// Takes Size unchanged from the big-endian field at 84, the last four of the 88 bytes required
// above it.
int RawFileSys::ParseVectorWorks(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    clear(r);
    CarveView v(*this, d, StartSectorOf(lo, hi), 1024);
    if (!v.has(0, 88) || !v.equals(0, "\x00\x00\x08\x58\x00\x00\x00\x00", 8) || !v.equals(58, "VectorWo", 8)) return 0;
    r->Size = v.be32(84);
    return 1;
}

// Finds the highest number listed in two fixed pages, looks for an XMP packet in the 50 pages
// after it, and ends the file with the page that holds the packet's end. exactSize must not be
// null; it is written only on success.
int RawFileSys::ParseInDesign(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi,
                              std::uint8_t* exactSize)
{
    clear(r);
    if (aborted()) return 0;
    const std::uint64_t s = SectorSize();
    const std::uint64_t span = 500 * s;
    CarveView v(*this, d, StartSectorOf(lo, hi), kOpenLimit, 256 * 1024);
    CarveWindow w(v);
    if (!w.read(0, span, s) || !w.equals(16, "DOCUMENT")) return 0;
    const bool be = w.u8(24) != 1;
    std::uint64_t m = 0;
    // These are the 4096-byte pages 8 and 9. Their entries are read as little-endian whatever be
    // says; be applies only to the packet length.
    for (std::uint64_t page : {32768u, 36864u}) {
        if (!w.read(page, span, s)) return 0;
        for (std::uint64_t off = 128; off <= 4088; off += 4) m = std::max<std::uint64_t>(m, w.le32(page + off));
    }
    // The packet is sought from the page after the highest one listed: m = 200 gives base 823296.
    const std::uint64_t base = (m + 1) * 4096;
    if (!w.read(base, span, s)) return 0;
    // Without a packet start, x stays just past the 50 pages and l stays 0, so the check of the
    // closing tag below decides on that place.
    std::uint64_t x = base + 36 + 4096 * 50, l = 0;
    for (std::uint64_t k = 0; k < 50; ++k) {
        const std::uint64_t at = base + 36 + 4096 * k;
        if (!w.in(at, 16)) return 0;
        if (w.equals(at, "<?xpacket begin=")) {
            x = at;
            // The packet's length is stored in the four bytes before its text.
            l = w.u32(at - 4, be);
            break;
        }
    }
    const std::uint64_t e = x + l;
    // The closing tag, <?xpacket end="w"?>, is 19 bytes long, so it must begin 19 bytes before e;
    // this confirms both the start and the length.
    if (e < 19 || !w.read(e - 19, span, s) || !w.equals(e - 19, "<?xpacket end=")) return 0;
    // The file ends with the 4096-byte page that holds the sector of the
    // packet's end (rounding the sector's start would lose that page when
    // the sector opens it).
    const std::uint64_t sectorEnd = e / s * s + s;
    // With 512-byte sectors, e = 1000000 gives sectorEnd 1000448 and Size 1003520, which is 245
    // pages.
    r->Size = (sectorEnd + 4095) / 4096 * 4096;
    *exactSize = 1;
    return 1;
}

// QuarkXPress 3 and 4 (256-byte blocks): V1 big-endian, V2 little-endian.
int RawFileSys::parseQuarkSmall(FoundItemRecord* r, DriveId d, std::uint64_t start, bool bigEndian)
{
    // Finds a first link near the end of a block, then follows the links and sets Size to the end
    // of the last one read plus a fixed margin. If no first link is found the result is still 1,
    // with Size as clear(r) left it.
    clear(r);
    constexpr std::uint64_t kWindow = 20971520;
    const std::uint64_t extent = readableExtent(*this, start, kWindow);
    CarveView v(*this, d, start, extent);
    CarveWindow w(v);
    w.len = extent;
    if (!w.equals(0, bigEndian ? std::string_view("\0\0MMXPR3", 8) : std::string_view("\0\0IIXPR3", 8))) return 0;
    bool path2 = false;
    if (bigEndian) {
        if (w.equals(8, std::string_view("\0A\0A", 4)) || w.equals(8, std::string_view("\0B\0B", 4))) {
            if (!w.equals(12, "DC")) return 0;
        } else if (w.equals(8, std::string_view("\0009\0008", 4))) {
            path2 = true;
        } else {
            return 0;
        }
    } else {
        if (!(w.equals(8, std::string_view("A\0A\0", 4)) || w.equals(8, std::string_view("B\0B\0", 4))) ||
            !w.equals(12, "DC"))
            return 0;
    }
    // The two bytes at 128 serve as the pattern that identifies a candidate block in the search
    // below.
    const std::string marker = w.bytes(128, 2);
    const std::uint64_t margin = path2 ? 20480 : 102400;
    const std::uint64_t linkTail = bigEndian ? 4 : 2;
    std::uint64_t p = 0;
    bool found = false;
    if (!path2) {
        std::uint64_t q = bigEndian ? 384 : 252;
        while (!found && !aborted() && !marker.empty()) {
            const auto hit = v.find(marker, q, extent);
            if (!hit) break;
            const std::uint64_t block = *hit / 256 * 256;
            if (bigEndian) {
                // A big-endian block counts only if FF FF occurs somewhere in it; the link is then
                // its last four bytes.
                if (v.find("\xFF\xFF", 2, block, block + 256)) {
                    p = block + 256 - linkTail;
                    found = true;
                } else {
                    q = block + 256;
                }
            } else {
                const std::string after = w.bytes(*hit + 2, 4);
                if (after == std::string("\0\0\0\0", 4) || after == std::string("\0\0\xFF\xFF", 4) ||
                    after == std::string("\xFF\xFF\0\0", 4) || after == std::string("\xFF\xFF\xFF\xFF", 4)) {
                    p = block + 256 - linkTail;
                    found = true;
                } else {
                    q = block + 256;
                }
            }
        }
    } else {
        // 510 is two bytes before the end of the second block, and each step tests the same place
        // in the next one.
        for (std::uint64_t q = 510; w.in(q, 2) && !aborted(); q += 256) {
            if (w.u8(q) == 0xFF) {
                p = q;
                found = true;
                break;
            }
        }
    }
    if (!found) return 1;
    // Links between blocks: 00 00 and the next block's number, or FF FF and
    // how many blocks to move. Every link visited once, so a chain that
    // comes back on itself ends.
    std::set<std::uint64_t> seen;
    std::uint64_t candidate = 0;
    while (!aborted() && w.in(p, linkTail + 2) && seen.insert(p).second) {
        if (w.equals(p, std::string_view("\0\0", 2))) {
            // Block numbers count from 1: n = 10 leads to p = 2556 in big-endian files and 2558 in
            // little-endian ones, both just before the block's end at 2560. Zero must stop the
            // walk first, as p would otherwise wrap below zero.
            const std::uint64_t n = bigEndian ? w.be16(p + 2) : w.le16(p - 2);
            candidate = p + linkTail;
            if (n == 0) break;
            p = n * 256 - linkTail;
        } else if (w.equals(p, "\xFF\xFF")) {
            const std::uint64_t n = bigEndian ? w.be16(p + 4) : w.le16(p + 2);
            candidate = p + linkTail + 2;
            if (n == 0) break;
            p += n * 256;
        } else {
            break;
        }
        r->Size = candidate + margin;
    }
    // Needed for a chain that ends with n = 0, since that break skips the assignment inside the
    // loop.
    if (candidate != 0) r->Size = candidate + margin;
    return 1;
}

// QuarkXPress 5 and later (1024-byte blocks): V3 big-endian, V4 little-endian.
int RawFileSys::parseQuarkLarge(FoundItemRecord* r, DriveId d, std::uint64_t start, bool bigEndian)
{
    // Locates the first link from the header, then follows links in the last four bytes of
    // 1024-byte blocks. A link of 0 or a loop ends the chain, and Size is that link's offset plus
    // margin. An unreadable link gives Size 0 with result 1, while a cancelled walk keeps the
    // offset reached.
    clear(r);
    constexpr std::uint64_t kWindow = 10485760;
    const std::uint64_t s = SectorSize();
    CarveView v(*this, d, start, kOpenLimit);
    CarveWindow w(v);
    if (!w.read(0, kWindow, s)) return 0;
    if (!w.equals(0, bigEndian ? std::string_view("\0\0MMXPR3", 8) : std::string_view("\0\0IIXPR3", 8))) return 0;
    int version = 0;  // 1 C, 2 D, 3 E
    const char* letters = "CDE";
    for (int k = 0; k < 3 && !version; ++k) {
        const char c = letters[k];
        const std::string a = bigEndian ? std::string{'\0', c, '\0', c} : std::string{c, '\0', c, '\0'};
        const std::string b = bigEndian ? std::string{' ', c, ' ', c} : std::string{c, ' ', c, ' '};
        if (w.equals(8, a) || w.equals(8, b)) version = k + 1;
    }
    if (version == 0 || !w.equals(12, "X")) return 0;
    const std::uint64_t f = w.u32(1052, bigEndian);
    std::uint64_t g = 0, n = 0;
    bool large = false;
    // Up to 983, the field at f + 1060 stays inside the second block (983 + 1060 + 4 = 2047).
    // Above that, n comes from a fixed place, the last four bytes of block 25, 32 or 35 depending
    // on version.
    if (f > 983) {
        n = w.u32(version == 1 ? 25596 : version == 2 ? 32764 : 35836, bigEndian);
        g = n * 1024 - 4;
        large = true;
    } else {
        n = w.u32(f + 1060, bigEndian);
        g = (version == 1 ? n : n + 1) * 1024 - 4;
    }
    const std::uint64_t margin = large ? 512000 : n <= 400 ? 102400 : n < 6001 ? 512000 : 1536000;
    std::set<std::uint64_t> seen;
    CarveWindow lw(v);
    while (true) {
        if (aborted()) {
            r->Size = g;
            return 1;
        }
        if (!lw.read(g, 4 * s, s) || !lw.in(g, 6)) {
            r->Size = 0;
            return 1;
        }
        // The most significant byte of the link, which is stored last in little-endian files. FF
        // there means a forward move, counted in blocks by the next two bytes.
        const std::uint8_t high = lw.u8(bigEndian ? g : g + 3);
        const std::uint32_t link = lw.u32(g, bigEndian);
        std::uint64_t next = 0;
        if (high == 0xFF) {
            next = g + std::uint64_t(lw.u16(g + 4, bigEndian)) * 1024;
        } else if (link == 0) {
            break;
        } else {
            // A larger link would point to 500 GiB or beyond, so the whole item is rejected.
            if (link > 524287999) return 0;
            next = std::uint64_t(link) * 1024 - 4;
        }
        // A chain that comes back on itself ends where it turns.
        if (!seen.insert(g).second || next == g || seen.count(next)) break;
        g = next;
    }
    r->Size = g + margin;
    return 1;
}

int RawFileSys::ParseQuarkXPressV1(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    return parseQuarkSmall(r, d, StartSectorOf(lo, hi), true);
}
int RawFileSys::ParseQuarkXPressV2(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    return parseQuarkSmall(r, d, StartSectorOf(lo, hi), false);
}
// V3 expects the same first eight bytes as V1, and V4 the same as V2. The letters at offset 8 keep
// them apart: C, D or E here, but A, B or the digits 9 and 8 for the small-block parser.
int RawFileSys::ParseQuarkXPressV3(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    return parseQuarkLarge(r, d, StartSectorOf(lo, hi), true);
}
int RawFileSys::ParseQuarkXPressV4(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    return parseQuarkLarge(r, d, StartSectorOf(lo, hi), false);
}
