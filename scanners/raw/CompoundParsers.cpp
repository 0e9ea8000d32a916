// Carving parsers of OLE2 compound documents: Word, Excel and PowerPoint
// documents, Flash sources, Corel Presentations and PageMaker files. Sizes
// are estimated from the header, the directory and the allocation table
// without following every chain; container sectors are taken as 512 bytes.
#include <string>

#include "scanners/raw/ParserSupport.h"
#include "scanners/raw/RawFileSys.h"

using namespace carve;

namespace {

constexpr char kOle2Magic[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
// The header fills the first 512 bytes, so container sector s starts at (s + 1) * 512: sector 0 at
// 512, sector 3 at 2048.
constexpr std::uint64_t kContainerSector = 512;

// The UTF-16LE form of an ASCII name.
std::string utf16(std::string_view s)
{
    std::string out;
    for (char c : s) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

// Compares only the first `bytes` bytes of the UTF-16LE name, so longer stored names that begin
// the same way match too. An odd count leaves out the last zero byte: "Root Entry" takes 20 bytes
// and callers pass 19.
bool nameAt(CarveView& v, std::uint64_t off, std::string_view name, std::size_t bytes)
{
    const std::string u = utf16(name);
    return v.equals(off, u.data(), std::min(bytes, u.size()));
}

// The top four values are markers in the allocation tables (free, end of chain, table sectors),
// not sector numbers.
bool special(std::uint32_t x) { return x >= 0xFFFFFFFC; }

}  // namespace

// Sets one of flags 0 to 2 for the first known stream name found after the directory's start, and
// returns 1 if there was one. The three are cleared first, so a failed call leaves no kind from an
// earlier file.
int RawFileSys::ReadOle2StreamNames(DriveId d, std::uint64_t startSector, std::uint64_t dirOffset, std::uint32_t bytes)
{
    auto& flags = App().OfficeKindFlags;
    flags[0] = flags[1] = flags[2] = 0;
    if (aborted()) return 0;
    const std::uint64_t ss = SectorSize();
    const std::uint64_t base = dirOffset / ss * ss;
    CarveView v(*this, d, startSector, base + 8 * ss);
    if (!v.has(base, std::size_t(8 * ss))) return 0;
    std::uint64_t pos = dirOffset;
    if (nameAt(v, pos, "Root Entry", 19)) {
        pos += 19;
        if (v.equals(pos, "\0R\0\0", 4)) pos += 4;
    } else if (!v.equals(pos, "\0R\0\0", 4)) {
        return 0;
    }
    const std::string word = utf16("WordDocument"), ppt = utf16("PowerPoint Doc"), pictures = utf16("Pictures"),
                      workbook = utf16("Workbook");
    const std::uint64_t end = base + 8 * ss;
    // Moves one byte at a time instead of by directory entry. The 27 is the longest comparison
    // below, and the window's end can stop the search before `bytes` does.
    for (std::uint64_t searched = 0; pos + 27 <= end && searched < bytes; ++pos, ++searched) {
        if (v.equals(pos, word.data(), 23)) {
            flags[0] = 1;
            break;
        }
        if (v.equals(pos, ppt.data(), 27) || v.equals(pos, pictures.data(), 15)) {
            flags[1] = 1;
            break;
        }
        if (v.equals(pos, workbook.data(), 15)) {
            flags[2] = 1;
            break;
        }
    }
    return (flags[0] || flags[1] || flags[2]) ? 1 : 0;
}

// Turns the last sector number in a table sector into a byte offset. On an allocation table sector
// this is the file's estimated end; on the header, whose last number names the last FAT sector, it
// is that sector's offset. Returns 0 when aborted or when two sectors cannot be read.
std::uint64_t RawFileSys::EstimateOle2End(DriveId d, std::uint64_t startSector, std::uint64_t offset)
{
    if (aborted()) return 0;
    const std::uint64_t ss = SectorSize();
    const std::uint64_t base = offset / ss * ss;
    CarveView v(*this, d, startSector, base + 2 * ss);
    if (!v.has(base, std::size_t(2 * ss))) return 0;
    std::uint64_t last = 0;
    std::uint64_t specials = 0;
    std::uint64_t tail = 0;
    for (std::uint64_t p = offset; p - base <= 508; p += 4) {
        const std::uint32_t x = v.le32(p);
        if (special(x)) {
            ++specials;
            // Counts markers that stand for used sectors after the last number; a free entry adds
            // nothing.
            if (x != 0xFFFFFFFF) ++tail;
        } else {
            last = x;
            tail = 0;
        }
    }
    // If entry 9 holds 10, entry 10 ends the chain and the rest are free, last is 10 and tail 1,
    // giving 12 * 512 = 6144, the end of sector 10. With fewer than five markers a fixed 20 MiB is
    // returned instead.
    return specials >= 5 ? (last + tail + 1) * kContainerSector : 20971520;
}

int RawFileSys::ParseOle2Document(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    clear(r);
    const std::uint64_t start = StartSectorOf(lo, hi);
    CarveView v(*this, d, start, 2ull * SectorSize());
    if (!v.has(0, 512) || !v.equals(0, kOle2Magic, 8)) return 0;
    auto& flags = App().OfficeKindFlags;
    // Set as soon as the signature matches, and left set when a later check returns 0.
    flags[4] = 1;
    flags[5] = 0;
    const std::uint64_t dir = (std::uint64_t(v.le32(48)) + 1) * kContainerSector;
    const std::uint32_t difatCount = v.le32(72);

    std::uint64_t ref = 0;   // compared with the directory's offset
    std::uint64_t lastFat = 0;
    if (difatCount == 0) {
        ref = lastFat = EstimateOle2End(d, start, 0);
    } else {
        // Follow the DIFAT chain to its last sector; its last entry names the
        // last FAT sector.
        const std::uint32_t firstDifat = v.le32(68);
        // Takes the DIFAT sectors as consecutive: first 10 and count 3 put the last one, sector
        // 12, at 13 * 512.
        ref = (std::uint64_t(firstDifat) + difatCount) * kContainerSector;
        std::uint64_t cur = firstDifat;
        CarveView chain(*this, d, start, kOpenLimit, 4096);
        for (std::uint32_t k = 1; k < difatCount && k < 100000; ++k) {
            // The last four bytes of a DIFAT sector link to the next. The fallback is a marker, so
            // an unreadable link ends the walk, and the cap of 100000 bounds it when the count is
            // damaged.
            const std::uint32_t next = chain.le32((cur + 1) * kContainerSector + 508, 0xFFFFFFFF);
            if (special(next)) break;
            cur = next;
        }
        lastFat = EstimateOle2End(d, start, (cur + 1) * kContainerSector);
    }
    // The directory cannot share a sector with the table, so equal offsets mean this is no usable
    // document.
    if (dir == ref) return 0;
    if (!ReadOle2StreamNames(d, start, dir, dir < ref ? 4096 : 5120)) return 0;
    std::uint64_t end = EstimateOle2End(d, start, lastFat);
    // Also catches an estimate of 0 from a table that could not be read.
    if (end <= dir) end = dir + 5120;
    r->Size = end;
    return 1;
}

// kind: 0 Flash source, 1 Corel Presentations, 2 PageMaker.
int RawFileSys::parseOleDirectoryFamily(FoundItemRecord* r, DriveId d, std::uint64_t start, int kind)
{
    clear(r);
    CarveView v(*this, d, start, kOpenLimit, 4096);
    if (!v.has(0, 512) || !v.equals(0, kOle2Magic, 8)) return 0;
    // One FAT sector has 128 entries and so maps 128 * 512 = 65536 bytes. Three of them give
    // 196608 plus the header, 197120, so the size is rounded up to what the table can map.
    const std::uint64_t size = std::uint64_t(v.le32(44) & 0xFFFF) * 65536 + 512;
    const std::uint64_t dir = (std::uint64_t(v.le32(48)) + 1) * kContainerSector;
    if (!v.has(dir, 512)) return 0;
    const bool root = nameAt(v, dir, "Root Entry", 19);
    bool ok = false;
    if (kind == 0) {
        ok = (root || v.equals(dir, "\0R", 2)) && nameAt(v, dir + 128, "Contents", 16);
    } else if (kind == 1) {
        // Directory entries are 128 bytes long, so offsets 128, 256 and 384 are the second to
        // fourth entries, all inside the 512 bytes checked above.
        ok = root && (nameAt(v, dir + 128, "Perfect", 14) || nameAt(v, dir + 256, "Perfect", 14) ||
                      nameAt(v, dir + 384, "Perfect", 14) || nameAt(v, dir + 128, "Main", 8) ||
                      nameAt(v, dir + 128, "SlideS", 12));
    } else {
        ok = root && nameAt(v, dir + 128, "PageMaker", 17);
    }
    if (!ok) return 0;
    r->Size = size;
    return 1;
}

int RawFileSys::ParseFlashFla(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    return parseOleDirectoryFamily(r, d, StartSectorOf(lo, hi), 0);
}

int RawFileSys::ParseCorelPresentations(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    return parseOleDirectoryFamily(r, d, StartSectorOf(lo, hi), 1);
}

int RawFileSys::ParsePageMaker(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    return parseOleDirectoryFamily(r, d, StartSectorOf(lo, hi), 2);
}
