// Carving parsers of music-production files: Pro Tools sessions, Finale
// documents, Encore scores and IFF "RPS2" files.
#include <algorithm>
#include <string>

#include "scanners/raw/CarveWindow.h"
#include "scanners/raw/ParserSupport.h"
#include "scanners/raw/RawFileSys.h"

using namespace carve;

// Finds where carved music files end by stepping from block to block using the lengths stored in
// them. The four parsers run independently: each clears the record, tests the signature at the
// start sector, then returns 1 with r->Size set, or 0 with the record left cleared.
// ParseProToolsSession, ParseFinaleMus and ParseEncore walk the data, so every step has to move
// forward or the loop would not end. ParseRpsForm needs no walk because its header states the
// length.
int RawFileSys::ParseProToolsSession(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    clear(r);
    constexpr std::uint64_t kLimit = 524288;
    const std::uint64_t s = SectorSize();
    CarveView v(*this, d, StartSectorOf(lo, hi), kOpenLimit);
    CarveWindow w(v);
    if (!w.read(0, 10 * s, s) || !w.equals(0, "\x03" "001")) return 0;
    std::uint64_t unit = 0;
    if (w.equals(17, std::string_view("\0\x01", 2)))
        unit = 256;
    else if (w.equals(17, "\x01\x01"))
        unit = 512;
    else
        return 0;
    if (!w.in(unit, 2)) return 0;
    const std::uint16_t m1 = w.be16(unit);
    // Marks count in units and double as block lengths. With a unit of 512 and m1 of 4, p is 2048,
    // so the second mark is read at 512 + 2048 = 2560.
    const std::uint64_t p = std::uint64_t(m1) * unit;
    // A first block of no length would not move the walk.
    if (p == 0 || p >= kLimit) return 0;
    if (!w.read(unit + p, 10 * s, s) || !w.in(unit + p, 2)) return 0;
    const std::uint16_t m2 = w.be16(unit + p);
    const std::uint64_t q = std::uint64_t(m2) * unit;
    // Together with the test of p, this guarantees that a jump by p or q in the loop below moves
    // pos.
    if (q == 0) return 0;
    std::uint64_t pos = unit + p + q;
    std::uint64_t size = pos;
    if (pos >= kLimit) return 0;
    if (w.in(unit + p + 2, 2)) {
        while (!aborted()) {
            if (!w.read(pos, 10 * s, s) || !w.in(pos, 2)) break;
            const std::uint16_t mark = w.be16(pos);
            if (mark == m1) {
                pos += p;
            } else if (mark == m2) {
                pos += q;
            } else {
                // Neither known mark is here, so look for the next one in steps of 16 bytes, as
                // far as the window reaches. If none turns up, the session ends at pos, not where
                // the search stopped.
                std::uint64_t k = pos + 16;
                bool found = false;
                for (; w.in(k, 2); k += 16) {
                    const std::uint16_t x = w.be16(k);
                    if (x == m1 || x == m2) {
                        found = true;
                        break;
                    }
                }
                if (!found) {
                    size = pos;
                    break;
                }
                pos = k;
            }
            size = pos;
            if (size >= kLimit) return 0;
        }
    }
    r->Size = size;
    return 1;
}

int RawFileSys::ParseFinaleMus(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    clear(r);
    constexpr std::uint64_t kWindow = 0x1400000;
    const std::uint64_t start = StartSectorOf(lo, hi);
    const std::uint64_t extent = readableExtent(*this, start, kWindow);
    CarveView v(*this, d, start, extent);
    CarveWindow w(v);
    w.len = extent;
    if (!w.equals(0, "ENIGMA B") || aborted()) return 0;
    // Byte 512 opens the first record and settles the byte order for all record lengths and for
    // the end tag.
    const bool be = w.u8(512) == 0;
    const std::string_view endA = be ? std::string_view("\0\x12", 2) : std::string_view("\x13\0", 2);
    const std::string_view endB("\0\0", 2);
    std::uint64_t offset = 512;
    while (w.in(offset, 6)) {
        if (aborted()) return 0;
        const std::uint64_t len = w.u32(offset + 2, be);
        // A record of no length would hold the walk where it is.
        if (len == 0) return 0;
        // The length counts from the record's own first byte, tag and length field included: a
        // record at 512 with length 100 puts the next tag at 612. If that is an end tag, the size
        // is 612, without the tag.
        offset += len;
        if (!w.in(offset, 2)) return 0;
        if (w.equals(offset, endA) || w.equals(offset, endB)) {
            r->Size = offset;
            return 1;
        }
    }
    return 0;
}

int RawFileSys::ParseEncore(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    clear(r);
    constexpr std::uint64_t kWindow = 0xA00000;
    const std::uint64_t start = StartSectorOf(lo, hi);
    const std::uint64_t extent = readableExtent(*this, start, kWindow);
    CarveView v(*this, d, start, extent);
    CarveWindow w(v);
    w.len = extent;
    if (!w.equals(0, "SCO5")) return 0;
    static const char* const kPlain[] = {"PREC", "LINE", "WINI", "TITL", "DRUM", "COLR", "FONT", "TEXT"};
    std::uint64_t offset = 470;
    // Counts the bytes skipped in search of "MEAS" over the whole file, not per block.
    std::uint64_t budget = 0;
    bool stepped = false;
    while (w.in(offset, 4) && !aborted()) {
        const std::uint64_t len = w.be32(offset + 4);
        bool plain = false;
        for (const char* t : kPlain) plain = plain || w.equals(offset, t, 4);
        if (plain) {
            offset += len + 8;
        } else if (w.equals(offset, "MEAS")) {
            // A "MEAS" block has 62 bytes beyond its stored length, where the plain blocks have 8:
            // at 1000 with length 200 it ends at 1262.
            offset += len + 62;
        } else if (w.equals(offset, "OMSD")) {
            offset += len + 8;
            while (budget < 1024 && w.in(offset, 4) && !w.equals(offset, "MEAS")) {
                ++offset;
                ++budget;
            }
            if (budget < 1024 && w.equals(offset, "MEAS")) offset += std::uint64_t(w.be32(offset + 4)) + 62;
        } else {
            break;
        }
        stepped = true;
        // A long search ends the walk even when it succeeded: after 600 skipped bytes the "MEAS"
        // block found is still stepped over, then the loop stops.
        if (budget > 511) break;
    }
    if (!stepped) return 0;
    r->Size = offset;
    return 1;
}

int RawFileSys::ParseRpsForm(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    clear(r);
    CarveView v(*this, d, StartSectorOf(lo, hi), SectorSize());
    if (!v.has(0, 12) || !v.equals(0, "FORM", 4) || !v.equals(8, "RPS2", 4)) return 0;
    // An IFF length leaves out the tag and the length field itself, so a stored 1000 means a file
    // of 1008 bytes.
    r->Size = std::uint64_t(v.be32(4)) + 8;
    return 1;
}
