// Carving parsers of archives: ZIP, Office Open XML documents (ZIP
// containers with Word, Excel or PowerPoint parts), RAR, StuffIt and BinHex.
#include <string>

#include "scanners/raw/ParserSupport.h"
#include "scanners/raw/RawFileSys.h"

using namespace carve;

namespace {

// Marks the Office part a ZIP entry name belongs to.
void officeNameRule(CarveView& v, std::uint64_t nameAt, std::uint64_t nameLen, bool officeOpenXml)
{
    auto& f = App().OfficeKindFlags;
    int kind = -1;
    if (nameLen >= 4 && v.equals(nameAt, "word", 4))
        kind = 0;
    else if (nameLen >= 2 && v.equals(nameAt, "xl", 2))
        kind = 2;
    else if (nameLen >= 3 && v.equals(nameAt, "ppt", 3))
        kind = 1;
    if (kind < 0) return;
    f[std::size_t(kind)] = 1;
    f[3] = 0;
    if (officeOpenXml) {
        f[4] = 0;
        f[5] = 1;
    }
}

// The end of a ZIP whose entries carry their sizes in data descriptors: the
// first end-of-central-directory record after `from` whose central
// directory lies right before it and starts with a central header. Its
// entries' names go through the Office rule. 0 when none is found.
std::uint64_t endFromCentralDirectory(CarveView& v, std::uint64_t from, std::uint64_t limit, bool officeOpenXml)
{
    std::uint64_t at = from;
    while (auto e = v.find("PK\x05\x06", at, limit)) {
        at = *e + 1;
        if (!v.has(*e, 22)) break;
        const std::uint64_t cdSize = v.le32(*e + 12);
        const std::uint64_t cdOff = v.le32(*e + 16);
        const std::uint64_t entries = v.le16(*e + 10);
        if (cdOff + cdSize != *e || !v.equals(cdOff, "PK\x01\x02", 4)) continue;
        std::uint64_t p = cdOff;
        bool ok = true;
        for (std::uint64_t k = 0; k < entries; ++k) {
            if (!v.equals(p, "PK\x01\x02", 4) || !v.has(p, 46)) {
                ok = false;
                break;
            }
            const std::uint64_t n = v.le16(p + 28);
            officeNameRule(v, p + 46, n, officeOpenXml);
            p += 46 + n + v.le16(p + 30) + v.le16(p + 32);
        }
        if (!ok || p != *e) continue;
        return *e + 22 + v.le16(*e + 20);
    }
    return 0;
}

}  // namespace

// The record walk both ZIP parsers share. sizeKb: the row's size for the
// plain ZIP parser (0 for Office Open XML).
int RawFileSys::walkZip(FoundItemRecord* r, DriveId d, std::uint64_t start, bool officeOpenXml, std::uint64_t sizeKb)
{
    clear(r);
    if (aborted()) return 0;
    CarveView v(*this, d, start, kOpenLimit);
    if (!v.equals(0, "PK\x03\x04", 4) || !v.has(0, 30)) return 0;
    auto& f = App().OfficeKindFlags;
    const std::uint64_t fallback = sizeKb * 1024;
    const std::uint64_t searchLimit = std::max<std::uint64_t>(fallback, 64 * kMiB);

    f[0] = f[1] = f[2] = 0;
    f[3] = 1;
    std::uint64_t p = 0;
    if (!officeOpenXml) {
        if (v.le16(6) & 0x08) {
            const std::uint64_t end = endFromCentralDirectory(v, 0, searchLimit, false);
            if (f[0] || f[1] || f[2]) return 0;
            r->Size = end ? end : fallback;
            return 1;
        }
        p = 30 + std::uint64_t(v.le16(26)) + v.le16(28) + v.le32(18);
    }
    bool complete = false;
    std::uint64_t end = 0;
    for (std::uint64_t steps = 0;; ++steps) {
        if (aborted() || steps > 1000000) return 0;
        if (v.equals(p, "PK\x03\x04", 4) && v.has(p, 34)) {
            const std::uint64_t nameLen = v.le16(p + 26);
            officeNameRule(v, p + 30, nameLen, officeOpenXml);
            if (v.le16(p + 6) & 0x08) {
                // Sizes follow the data: the central directory tells where it ends.
                end = endFromCentralDirectory(v, p, searchLimit, officeOpenXml);
                if (!end) {
                    if (officeOpenXml) return 0;
                    end = fallback;
                }
                complete = true;
                break;
            }
            p += 30 + nameLen + v.le16(p + 28) + v.le32(p + 18);
        } else if (v.equals(p, "PK\x01\x02", 4) && v.has(p, 46)) {
            complete = true;
            const std::uint64_t l = 46 + std::uint64_t(v.le16(p + 28)) + v.le16(p + 30) + v.le16(p + 32);
            if (v.equals(p + l, "PK\x05\x06", 4)) {
                end = p + l + 22 + v.le16(p + l + 20);
                break;
            }
            p += l;
        } else {
            end = p;
            break;
        }
    }
    if (!complete) return 0;
    if (officeOpenXml) {
        if (f[3]) return 0;
    } else if (f[0] || f[1] || f[2]) {
        return 0;
    }
    r->Size = end;
    return 1;
}

int RawFileSys::ParseZipArchive(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi, std::uint32_t sizeKb,
                                std::uint32_t sizeKbHigh)
{
    return walkZip(r, d, StartSectorOf(lo, hi), false, std::uint64_t(sizeKbHigh) << 32 | sizeKb);
}

int RawFileSys::ParseOfficeOpenXml(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    return walkZip(r, d, StartSectorOf(lo, hi), true, 0);
}

int RawFileSys::ParseRar(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    clear(r);
    if (aborted()) return 0;
    CarveView v(*this, d, StartSectorOf(lo, hi), kOpenLimit, 64 * 1024);
    if (!v.equals(0, "Rar!", 4)) return 0;
    std::uint64_t e = 20;
    for (int k = 0; k < 1000000; ++k) {
        if (aborted()) return 0;
        if (!v.has(e, 16)) break;
        const std::uint8_t type = v.u8(e + 2);
        const std::uint64_t headerSize = v.le16(e + 5);
        // A header shorter than its own fixed part would never move the walk on.
        if (headerSize < 7) break;
        if (type == 0x74 || v.u8(e + 15) == 2) {
            e += headerSize + v.le32(e + 7);
        } else {
            if (type == 0x7B) e += headerSize;  // the end-of-archive block belongs to the file
            break;
        }
    }
    r->Size = e;
    return 1;
}

int RawFileSys::ParseStuffIt(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    clear(r);
    if (aborted()) return 0;
    CarveView v(*this, d, StartSectorOf(lo, hi), SectorSize());
    if (v.equals(0, "StuffIt (c)199", 14))
        r->Size = v.be32(84);
    else if (v.equals(0, "SIT!", 4))
        r->Size = v.be32(6);
    else
        return 0;
    return 1;
}

int RawFileSys::ParseBinHex(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    clear(r);
    if (aborted()) return 0;
    const std::uint64_t ss = SectorSize();
    CarveView v(*this, d, StartSectorOf(lo, hi), kOpenLimit, 64 * 1024);
    if (!v.equals(0, "(This file", 10) || !v.equals(34, "BinHex 4.0", 10)) return 0;
    std::string brk;
    std::uint64_t i = 45;
    for (; i < ss && v.has(i, 1) && v.u8(i) != ':'; ++i) brk.push_back(char(v.u8(i)));
    // Without a line break before the data there is no line structure to follow.
    if (brk.empty() || i >= ss || !v.has(i, 1)) return 0;
    const std::uint64_t firstColon = i;
    std::uint64_t lastBreak = brk.size();
    std::uint64_t s = firstColon + 64;
    auto closeAt = [&](std::uint64_t from, std::uint64_t to) -> std::optional<std::uint64_t> {
        for (std::uint64_t x = std::max(from, firstColon + 1); x < to; ++x)
            if (v.u8(x) == ':') return x;
        return std::nullopt;
    };
    for (std::uint64_t lines = 0; lines < (1u << 26); ++lines) {
        if (aborted()) return 0;
        const std::uint64_t f = s;
        if (!v.has(f, 1)) break;
        std::uint64_t len = 0;
        if (v.equals(f, brk.data(), brk.size()))
            len = brk.size();
        else if (v.u8(f) == std::uint8_t(brk[0]))
            len = (brk.size() > 1 && v.u8(f + 1) == std::uint8_t(brk[1])) ? 2 : 1;
        // The closing colon ends the data, on a short last line or at the
        // end of a full one.
        if (auto c = closeAt(f >= 64 ? f - 64 : 0, f)) {
            s = *c + 1 + lastBreak;
            r->Size = s;
            return 1;
        }
        if (len == 0) {
            if (auto c = closeAt(f, f + 65)) {
                r->Size = *c + 1 + lastBreak;
                return 1;
            }
            return 0;
        }
        lastBreak = len;
        s += len + 64;
    }
    return 0;
}
