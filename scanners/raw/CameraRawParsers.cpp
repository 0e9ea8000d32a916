// Carving parsers of camera raws that are not walked as a plain TIFF file
// from its first directory: Sigma X3F, Kodak raw and Kodak TIFF images,
// Minolta MRW, Leaf MOS, Canon CRW and Fuji RAF.
#include <algorithm>
#include <cstring>
#include <string>

#include "scanners/raw/CarveWindow.h"
#include "scanners/raw/ParserSupport.h"
#include "scanners/raw/RawFileSys.h"

using namespace carve;

namespace {

// Walks count 12-byte directory entries from first, each wholly inside w,
// while the scan goes on; f(position) returns false to stop at an entry.
// Returns the position the walk stopped at.
template <class F>
std::uint64_t walkEntries(CarveWindow& w, std::uint64_t first, std::uint32_t count, F&& f)
{
    std::uint64_t at = first;
    for (std::uint32_t i = 0; i < count && !aborted(); ++i, at += 12) {
        if (!w.in(at, 12) || !f(at)) break;
    }
    // When f stopped the walk this is the position of that entry itself, not of the one behind it.
    // ParseMinoltaMrw resumes its scan from it.
    return at;
}

// The big-endian TIFF structure at t: the maker note position (t plus the
// entry's value) named in its Exif directory at t + exif; 0 for none.
std::uint64_t makerNoteAt(CarveWindow& w, std::uint64_t t, std::uint64_t exif)
{
    std::uint64_t m = 0;
    if (exif == 0) return m;
    // A directory starts with a two-byte entry count, so the entries begin at + 2. Its offsets
    // count from the TIFF header at t, which is why t is added to the value found.
    walkEntries(w, t + exif + 2, w.u16(t + exif, true), [&](std::uint64_t at) {
        if (w.u16(at, true) != 0x927C) return true;
        m = w.u32(at + 8, true) + t;
        return false;
    });
    return m;
}

// A preview named by an offset entry (relative to base) and a length entry
// among count entries from first; the length entry ends the walk.
void previewFromEntries(CarveWindow& w, std::uint64_t first, std::uint32_t count, bool be, std::uint16_t offsetTag,
                        std::uint16_t lengthTag, std::uint64_t base, std::uint32_t& offset, std::uint32_t& length)
{
    // The offset entry has to come before the length entry, as it does in a directory sorted by
    // tag. Outputs whose entry is not met keep their old values.
    walkEntries(w, first, count, [&](std::uint64_t at) {
        const std::uint16_t tag = w.u16(at, be);
        if (tag == offsetTag) offset = std::uint32_t(w.u32(at + 8, be) + base);
        if (tag != lengthTag) return true;
        length = w.u32(at + 8, be);
        return false;
    });
}

// Make, Model and DateTime of the TIFF structures inside these formats.
struct CameraText {
    // The values keep the NUL they are stored with; camera() relies on that when it drops the last
    // character of make.
    std::string make, model, date;
    bool any = false;

    // Value of the text entry at `at` found at base + value offset, when it
    // lies in w.
    void take(CarveWindow& w, std::uint64_t at, bool be, std::uint64_t base)
    {
        const std::uint16_t tag = w.u16(at, be), type = w.u16(at + 2, be);
        const std::uint32_t count = w.u32(at + 4, be), off = w.u32(at + 8, be);
        if (tag != 0x010F && tag != 0x0110 && tag != 0x0132) return;
        // The byte length is the count times the size of the type. Empty values and those reaching
        // outside the window are ignored, so an earlier value stays.
        const std::uint64_t n = std::uint64_t(count) * tiffTypeSize(type);
        if (n == 0 || n >= w.len || off >= w.len || !w.in(base + off, n)) return;
        const std::string value = w.bytes(base + off, n);
        if (tag == 0x010F) make = value;
        if (tag == 0x0110) model = value;
        if (tag == 0x0132) date = value;
        any = true;
    }
    // Make without its NUL and a space, then Model; at most 127 characters.
    std::string camera() const
    {
        // Example: a make of Canon with its NUL has six characters; the first five and a space are
        // kept and the model follows. If make and model together reach 128 characters, the model
        // is left out.
        std::string out;
        if (!make.empty() && make.size() - 1 < 128) {
            out = make.substr(0, make.size() - 1);
            out.push_back(' ');
        }
        if (make.size() + model.size() < 128) out += model;
        // Drops the NUL of the model and what may follow it.
        out = out.substr(0, out.find('\0'));
        if (out.size() > 127) out.resize(127);
        return out;
    }
    void dateInto(FoundItemRecord* r) const
    {
        if (!date.empty()) r->CreatedTime = RawFileSys::DateTextToFileTime(date);
    }
};

// Call this last: it appends to a FoundName that already holds the camera, and it reads r->Size.
// Without a preview offset the whole file serves as the preview, so its length becomes the file
// size.
void finishName(FoundItemRecord* r, std::uint64_t w, std::uint64_t h, std::uint64_t start)
{
    appendSizePicture(App().FoundName, w, h);
    RawFileSys::AppendSectorSuffix(start);
    if (r->Preview1Offset == 0) r->Preview1Length = std::uint32_t(r->Size);
}

}  // namespace

// Looks for the section directory in the first 20 MiB, takes the JPEG image section it names as
// the preview, and reads the camera, the date and a second preview from the Exif data in that
// JPEG. Once the FOVb mark matches the result is 1, even if no directory is found.
int RawFileSys::ParseSigmaX3f(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    clear(r);
    App().FoundName.clear();
    constexpr std::uint64_t kWindow = 20971520;
    const std::uint64_t start = StartSectorOf(lo, hi);
    const std::uint64_t extent = readableExtent(*this, start, kWindow);
    CarveView v(*this, d, start, extent);
    if (!v.equals(0, "FOVb", 4)) return 0;
    CarveWindow w(v);
    // The window is laid over the whole readable extent by hand, so that offsets anywhere in it
    // can be used without further reads.
    w.base = 0;
    w.len = extent;
    std::uint64_t width = 0, height = 0;
    CameraText cam;
    if (const auto dir = v.find("SECd\0\0\x02\0", 8, 0, extent)) {
        const std::uint64_t D = *dir;
        const std::uint64_t n = w.u32(D + 8, false);
        // Keeps the n entries and the word at D + 72 inside the extent. The sum is made in 64
        // bits, so a huge count cannot wrap it.
        if (D + 12 * n + 80 <= extent) {
            r->Size = std::uint64_t(w.u32(D + 72, false)) + 76;
            std::uint64_t o = 0;
            for (std::uint64_t k = 0; k < n && !aborted(); ++k) {
                const std::uint64_t e = D + 12 + 12 * k;
                o = w.u32(e, false);
                if (o + 8 > extent) break;
                // An image section has a 28-byte header; the bytes compared behind it are the
                // start of a JPEG with an Exif segment.
                if (w.equals(o, "SECi\0\0\x02\0", 8) && w.equals(o + 28, "\xFF\xD8\xFF\xE1", 4)) {
                    width = w.u32(o + 16, false);
                    height = w.u32(o + 20, false);
                    r->Preview1Offset = std::uint32_t(o + 28);
                    r->Preview1Length = w.u32(e + 4, false) - 30;
                    break;
                }
            }
            // The TIFF structure lies 12 bytes into the JPEG: start marker 2, segment marker 2,
            // segment length 2 and the Exif identifier 6. With the section header that makes 40.
            // If the loop found no JPEG, the test for the TIFF mark below decides.
            const std::uint64_t t = o + 40;
            bool dng = false;
            std::uint64_t exif = 0;
            if (w.equals(t, "MM\0*", 4)) {
                // The first directory is taken to follow the eight-byte TIFF header directly. The
                // walk ends at the Exif pointer 0x8769.
                walkEntries(w, t + 10, w.u16(t + 8, true), [&](std::uint64_t e) {
                    const std::uint16_t tag = w.u16(e, true);
                    cam.take(w, e, true, t);
                    if (tag == 0xC612) dng = true;
                    if (tag != 0x8769) return true;
                    exif = w.u32(e + 8, true);
                    return false;
                });
                // With the DNG version tag seen, the camera name and the second preview are left
                // out, but the date is still taken.
                if (!dng) {
                    App().FoundName += latin(cam.camera());
                    // The maker note has ten bytes before its entry count, so the entries start at
                    // 12.
                    const std::uint64_t m = makerNoteAt(w, t, exif);
                    if (m != 0)
                        previewFromEntries(w, m + 12, w.u16(m + 10, true), true, 0x001A, 0x001B, t, r->Preview2Offset,
                                           r->Preview2Length);
                }
                cam.dateInto(r);
            }
        }
    }
    finishName(r, width, height, start);
    return 1;
}

// Goes from the first directory to the model text, which has to fit variant, and then to the
// directories listed under tag 0x014A, where the size comes from. Until the model is accepted any
// failure gives 0. After that an unreadable directory still gives 1, while a missing tag or an
// abort gives 0.
int RawFileSys::ParseKodakDcr(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi, int variant)
{
    clear(r);
    App().FoundName.clear();
    const std::uint64_t start = StartSectorOf(lo, hi);
    const std::uint64_t s = SectorSize();
    CarveView v(*this, d, start, kOpenLimit, 64 * 1024);
    CarveWindow w(v);
    if (!w.read(0, s, s)) return 0;

    // The window of a directory: the sector holding it and as many more as
    // its entries need. The entries are searched byte-wise for a tag.
    std::uint64_t first = 0, span = 0;
    // Sets w, first and span, which search works on, so the tags of one directory have to be
    // looked up before the next one is read. Example: 50 entries with 512-byte sectors give a span
    // of 600 and a window of 1024 + 600 - 88 = 1536 bytes.
    auto readDirectory = [&](std::uint64_t at) {
        if (!w.read(at, s, s) || !w.in(at, 2)) return false;
        span = (w.u16(at, true) * 12ull) & 0xFFFF;
        if (!w.read(at, 2 * s + span - span % s, s)) return false;
        first = at + 2;
        return true;
    };
    struct Tag {
        bool found = false;
        std::uint16_t type = 0;
        std::uint32_t count = 0, value = 0;
    };
    // Compares at each byte, not at each entry, so the first occurrence of the two tag bytes
    // counts, in big-endian order. With toWindowEnd the search goes on past the entries to the end
    // of the window.
    auto search = [&](std::uint16_t tag, bool toWindowEnd) {
        Tag t;
        const std::uint8_t b[2] = {std::uint8_t(tag >> 8), std::uint8_t(tag)};
        const std::uint64_t to = toWindowEnd ? w.end() : std::min(w.end(), first + span);
        for (std::uint64_t p = first; p + 2 <= to; ++p) {
            if (aborted()) return t;
            if (!w.equals(p, b, 2)) continue;
            // An entry that is cut off by the window's end counts as not found.
            if (!w.in(p, 12)) return t;
            t.found = true;
            t.type = w.u16(p + 2, true);
            t.count = w.u32(p + 4, true);
            t.value = w.u32(p + 8, true);
            return t;
        }
        return t;
    };

    const std::uint32_t ifd0 = w.u32(4, true);
    if (!readDirectory(ifd0)) return 0;
    const Tag nst = search(0x00FE, false);
    if (!nst.found) return 0;
    // A subfile type of 1 marks a reduced image, which must then have compression, strip offset
    // and strip length entries.
    if (nst.value == 1 && (!search(0x0103, false).found || !search(0x0111, false).found ||
                           !search(0x0117, false).found))
        return 0;
    const Tag model = search(0x0110, true);
    const Tag sub = search(0x014A, false);
    if (!model.found || !sub.found || aborted()) return 0;

    // A second window for the model text leaves the directory in w as it is. Ten characters are
    // needed for the longest model compared below.
    CarveWindow q(v);
    if (!q.read(model.value, s, s) || model.value % s + 10 > q.len) return 0;
    const std::uint64_t at = model.value;
    std::string text = q.bytes(at, std::min<std::uint64_t>(q.end() - at, 64));
    bool maker = text.compare(0, 5, "KODAK") == 0 || text.compare(0, 5, "Kodak") == 0;
    // The maker's name may also stand right before the model text. The bound keeps the eight bytes
    // looked back at in the same sector.
    if (!maker && at % s >= 8)
        maker = q.equals(at - 8, "Kodak", 5) || q.equals(at - 6, "KODAK", 5) || q.equals(at - 6, "Kodak", 5);
    if (!maker) return 0;
    const bool variantOk = (variant == 1 && text.compare(0, 10, "KODAK DC25") == 0) ||
                           (variant == 2 && text.compare(0, 8, "DCS Pro ") == 0) ||
                           (variant == 3 && text.compare(0, 5, "Kodak") == 0);
    if (!variantOk) return 0;

    // With one subdirectory the entry's value is its offset. With several the value points to a
    // list of offsets, of which the second and the last are used.
    std::uint32_t look = sub.value, last = 0;
    const bool several = sub.count != 1;
    if (several) {
        if (!w.read(sub.value, 2 * s, s)) return 1;
        look = w.u32(std::uint64_t(sub.value) + 4, true);
        // For the type LONG the type code 4 equals the size of an element. Example: a count of 3
        // gives value + 4 * 3 - 4, the third offset.
        const std::uint64_t lastAt = std::uint64_t(sub.value) + std::uint64_t(sub.type) * sub.count - 4;
        CarveWindow lw(v);
        last = lw.read(lastAt, s, s) ? lw.u32(lastAt, true) : 0;
    }
    if (!readDirectory(look)) return aborted() ? 0 : 1;
    const Tag sst = search(0x00FE, false);
    if (!sst.found) return 0;
    // A subfile type of 0 is the full image, whose strip offset plus strip length gives the end of
    // the file. Variant 1 takes these values whatever the type.
    if (sst.value == 0 || variant == 1) {
        const Tag so = search(0x0111, false), sbc = search(0x0117, false);
        if (!so.found || !sbc.found) return 0;
        r->Size = std::uint64_t(so.value) + sbc.value;
        r->Preview1Offset = 0;
        r->Preview1Length = std::uint32_t(r->Size);
    }
    // The last directory overrides the size found above.
    if (several) {
        if (!readDirectory(last)) return aborted() ? 0 : 1;
        const Tag so = search(0x0111, false), sbc = search(0x0117, false);
        if (!so.found || !sbc.found) return 0;
        r->Size = std::uint64_t(so.value) + sbc.value + 1;
        r->Preview1Length = std::uint32_t(r->Size);
    }
    return aborted() ? 0 : 1;
}

// Accepts a little-endian TIFF whose model starts with KODAK and a space. The size is the end of
// the JPEG data named by tags 0x0201 and 0x0202. The directory is not read again, so entries
// outside the first ten sectors are not seen.
int RawFileSys::ParseKodakImage(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    clear(r);
    App().FoundName.clear();
    const std::uint64_t start = StartSectorOf(lo, hi);
    CarveView v(*this, d, start, kOpenLimit);
    CarveWindow w(v);
    if (!w.read(0, 10ull * SectorSize(), SectorSize()) || !w.equals(0, "II*\0", 4)) return 0;
    const std::uint64_t e = w.u32(4, false);
    if (!w.in(e, 14)) return 0;
    const std::uint32_t count = w.u16(e, false);
    bool accepted = false, unreadable = false;
    std::uint64_t sum = 0;
    walkEntries(w, e + 2, count, [&](std::uint64_t at) {
        const std::uint16_t tag = w.u16(at, false);
        const std::uint32_t value = w.u32(at + 8, false);
        if (tag == 0x0110) {
            // A model text outside the window rejects the file.
            unreadable = !w.in(value, 6);
            if (unreadable) return false;
            if (w.equals(value, "KODAK ", 6)) accepted = true;
        } else if (tag == 0x0201) {
            // The offset is assigned and the length added to it, so this relies on the ascending
            // tag order of a directory.
            sum = value;
        } else if (tag == 0x0202) {
            sum += value;
        }
        return true;
    });
    if (unreadable || !accepted) return 0;
    r->Size = sum;
    return 1;
}

// Scans the header block for the marks of its inner blocks. PRD supplies the dimensions from which
// the size is computed and is required; TTW holds a TIFF structure with make, date and the
// preview's place.
int RawFileSys::ParseMinoltaMrw(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    clear(r);
    App().FoundName.clear();
    // The MRM block holds a few small blocks and the TIFF of the camera
    // settings; a longer one is no MRW header.
    constexpr std::uint64_t kMaxHeader = 64 * kMiB;
    const std::uint64_t start = StartSectorOf(lo, hi);
    const std::uint64_t s = SectorSize();
    CarveView v(*this, d, start, kOpenLimit);
    CarveWindow w(v);
    if (!w.read(0, s, s) || !w.equals(0, "\0MRM", 4)) return 0;
    const std::uint64_t h = w.u32(4, true);
    // Rounds the header up to whole sectors, at least one. Example: 1000 bytes with 512-byte
    // sectors read 1024.
    if (h > kMaxHeader || !w.read(0, std::max<std::uint64_t>(s, (h + s - 1) / s * s), s)) return 0;

    bool accepted = false;
    std::uint64_t width = 0, height = 0;
    CameraText cam;
    std::uint64_t e = 0;
    while (w.in(e, 4) && !aborted()) {
        if (w.equals(e, "\0WBG", 4) || w.equals(e, "\0RIF", 4) || w.equals(e, "\0PAD", 4)) {
            if (w.in(e, 8)) {
                // Lands seven bytes before the end of the block, which is eight header bytes plus
                // the length. Single steps then lead to the next mark.
                e += std::uint64_t(w.u32(e + 4, true)) + 1;
                continue;
            }
        } else if (w.equals(e, "\0PRD", 4)) {
            height = w.u16(e + 16, true);
            width = w.u16(e + 18, true);
            std::uint32_t bits = w.in(e + 24, 1) ? v.u8(e + 24) : 0;
            if (bits == 0) bits = 12;
            // The pixel data follows the header block and its eight leading bytes. Example: 12
            // bits at 3000 by 2000 are 9000000 bytes, to which h + 8 is added.
            const std::uint64_t size = std::uint32_t(bits * std::uint32_t(height) * std::uint32_t(width) / 8) + h + 8;
            if (size != 0) {
                r->Size = size;
                accepted = true;
            }
        } else if (w.equals(e, "\0TTW", 4)) {
            if (!w.in(e, 12)) break;
            const std::uint64_t t = e + 8;
            std::uint64_t resume = e + 1;
            if (w.equals(t, "MM\0*", 4)) {
                std::uint64_t exif = 0;
                walkEntries(w, t + 10, w.u16(t + 8, true), [&](std::uint64_t at) {
                    const std::uint16_t tag = w.u16(at, true);
                    // The model is left out here, and the name is built from the make alone.
                    if (tag != 0x0110) cam.take(w, at, true, t);
                    if (tag != 0x8769) return true;
                    exif = w.u32(at + 8, true);
                    return false;
                });
                const std::uint64_t mn = makerNoteAt(w, t, exif);
                if (mn != 0) {
                    const std::uint64_t stop = walkEntries(w, mn + 2, w.u16(mn, true), [&](std::uint64_t at) {
                        const std::uint16_t tag = w.u16(at, true);
                        if (tag == 0x0088) r->Preview1Offset = std::uint32_t(w.u32(at + 8, true) + t);
                        if (tag != 0x0089) return true;
                        r->Preview1Length = w.u32(at + 8, true);
                        // The length entry ends the walk once an offset is known; before that the
                        // walk goes on in case the offset comes later.
                        return r->Preview1Offset == 0;
                    });
                    // Continues behind the point the maker note walk reached, so that the bytes
                    // already walked are not scanned for block marks.
                    resume = std::max(resume, stop + 1);
                }
            }
            e = resume;
            continue;
        }
        ++e;
    }
    if (!accepted) return 0;
    cam.dateInto(r);
    App().FoundName = latin(cam.make.substr(0, cam.make.find('\0')));
    finishName(r, width, height, start);
    return 1;
}

// The first directory gives the dimensions, the size and the place of the Leaf data. That data has
// to open with a camera_profile packet, and the preview is taken from the third packet of the
// chain.
int RawFileSys::ParseLeafMos(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    clear(r);
    App().FoundName.clear();
    const std::uint64_t start = StartSectorOf(lo, hi);
    const std::uint64_t s = SectorSize();
    CarveView v(*this, d, start, kOpenLimit, 64 * 1024);
    CarveWindow w(v);
    if (!w.read(0, 3 * s, s)) return 0;
    const bool be = w.equals(0, "MM\0*", 4);
    const std::uint32_t ifd0 = w.u32(4, be);
    std::uint64_t size = 0, width = 0, height = 0, leaf = 0;
    if (!w.read(ifd0, 3 * s, s)) return 0;
    const std::uint32_t count = w.u16(ifd0, be);
    walkEntries(w, std::uint64_t(ifd0) + 2, count, [&](std::uint64_t at) {
        const std::uint8_t b0 = v.u8(at), b1 = v.u8(at + 1);
        const std::uint16_t tag = w.u16(at, be);
        const std::uint32_t value = w.u32(at + 8, be);
        if (tag == 0x0100) width = value;
        if (tag == 0x0101) height = value;
        // The tags here are compared as bytes in file order, without regard to be. 01 44 and 01 45
        // are the tile offset and tile length in big-endian order, and their sum is the end of the
        // data.
        if (b0 == 0x01 && b1 == 0x44) size = value;
        if (b0 == 0x01 && b1 == 0x45) size += value;
        if (b0 == 0x06 && b1 == 0x86) {
            size = std::uint64_t(value) + w.u32(at + 4, be);
            return false;
        }
        if (b0 == 0x86 && b1 == 0x06) {
            leaf = value;
            return false;
        }
        return true;
    });
    if (!w.read(leaf, 3 * s, s)) return 0;
    // The mark also tells the byte order of the packet lengths: PKTS is big-endian and STKP
    // little-endian.
    const bool pkts = w.equals(leaf, "PKTS\0\0\0\x01" "camera_profile", 22);
    if (!pkts && !w.equals(leaf, "STKP\x01\0\0\0camera_profile", 22)) return 0;
    const bool pbe = pkts;
    // A packet has a 52-byte header with its data length at 48. Example: a packet at 1000 with 200
    // bytes of data puts the next one at 1252.
    const std::uint64_t p2 = leaf + 52 + w.u32(leaf + 48, pbe);
    if (w.read(p2, 3 * s, s) && w.equals(p2, "PKTS", 4)) {
        const std::uint64_t p3 = p2 + 52 + w.u32(p2 + 48, pbe);
        if (w.read(p3, 3 * s, s) && w.equals(p3, "PKTS", 4) &&
            (!w.in(p3 + 52, 2) || w.equals(p3 + 52, "\xFF\xD8", 2))) {
            // Set when the third packet's data starts with a JPEG mark, or when those two bytes
            // lie outside the window. Otherwise the offset stays unset and finishName uses the
            // whole file as the preview.
            r->Preview1Offset = std::uint32_t(p3 + 52);
            r->Preview1Length = w.u32(p3 + 48, pbe);
        }
    }
    r->Size = size;
    finishName(r, width, height, start);
    return 1;
}

// Finds a run of ten-byte records in the heap, collects the offsets it needs from them and stops
// at tag 0x300A, which gives the base of the texts and dimensions. When the run is not found the
// result is still 1, without a size from here.
int RawFileSys::ParseCanonCrw(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    clear(r);
    App().FoundName.clear();
    constexpr std::uint64_t kWindow = 20971520;
    const std::uint64_t start = StartSectorOf(lo, hi);
    const std::uint64_t extent = readableExtent(*this, start, kWindow);
    CarveView v(*this, d, start, extent);
    CarveWindow w(v);
    w.len = extent;
    if (!w.equals(0, "II", 2) || !w.equals(6, "HEAPCCDR", 8)) return 0;
    // The header's length, which is also where the heap starts. The record offsets count from
    // there.
    const std::uint64_t h = w.u32(2, false);
    std::uint64_t width = 0, height = 0;
    if (const auto mark = v.find("\x31\x10\x22\x00\x00\x00", 6, h, extent)) {
        std::uint64_t nameOff = 0, infoOff = 0, cameraOff = 0, props = 0;
        std::uint64_t rec = *mark + 6;
        while (w.in(rec, 10) && !aborted()) {
            // A record is a two-byte tag, a four-byte size and a four-byte offset.
            const std::uint16_t tag = w.u16(rec, false);
            const std::uint32_t size = w.u32(rec + 2, false);
            const std::uint32_t off = w.u32(rec + 6, false);
            std::uint64_t step = 10;
            if (tag == 0x0816) nameOff = off;
            if (tag == 0x1810) infoOff = off;
            if (tag == 0x2807) cameraOff = off;
            if (tag == 0x2007) {
                r->Preview1Offset = std::uint32_t(off + h);
                r->Preview1Length = size;
            }
            if (tag == 0x2008) {
                r->Preview2Offset = std::uint32_t(off + h);
                r->Preview2Length = size;
            }
            if (tag == 0x300B) step = 16;
            if (tag == 0x300A) {
                props = off;
                // The record behind this one holds the offset of the last directory. Its end is
                // the end of the file: a two-byte count, ten bytes per record and four more bytes.
                // Example: 12 records take 126 bytes.
                const std::uint64_t rr = h + w.u32(rec + 10, false);
                r->Size = rr + 10ull * w.u16(rr, false) + 6;
                break;
            }
            rec += step;
        }
        // The offsets gathered above are relative to the data of tag 0x300A, so they can be
        // resolved only after the loop.
        const std::uint64_t b = h + props;
        const std::uint64_t info = std::min<std::uint64_t>(infoOff, 128);
        // The test keeps info - 4 from wrapping when no info record was met.
        if (info > 4) App().FoundName = latin(v.text(b + nameOff, std::size_t(info - 4)));
        width = w.u32(b + info, false);
        height = w.u32(b + info + 4, false);
        App().FoundName += latin(v.text(b + cameraOff + 32, 128));
    }
    finishName(r, width, height, start);
    return 1;
}

// Takes sizes and the preview from big-endian header fields, located by the first Exif JPEG in the
// first three sectors. Camera and date come from that JPEG's first directory, the second preview
// from the next one.
int RawFileSys::ParseFujiRaf(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    clear(r);
    App().FoundName.clear();
    const std::uint64_t start = StartSectorOf(lo, hi);
    const std::uint64_t s = SectorSize();
    CarveView v(*this, d, start, kOpenLimit, 64 * 1024);
    CarveWindow w(v);
    if (!w.read(0, 3 * s, s) || !w.equals(0, "FUJIFILM", 8)) return 0;
    const auto j = v.find("\xFF\xD8\xFF\xE1", 4, 0, w.end());
    // Reads the word that lies back bytes before a position, and gives 0 when that would be before
    // the start of the file.
    auto before = [&](std::uint64_t at, std::uint64_t back) {
        return at >= back ? w.u32(at - back, true) : 0;
    };
    CameraText cam;
    if (!j) {
        // Without an Exif JPEG in reach the header's own fields at 84 to
        // 107 (preview offset and length, raw data offset and length) tell.
        r->Preview1Offset = w.u32(84, true);
        r->Preview1Length = w.u32(88, true);
        r->Size = std::uint64_t(w.u32(100, true)) + w.u32(104, true);
    } else {
        const std::uint64_t J = *j;
        const std::uint64_t t = J + 12;
        const bool be = w.equals(t, "MM\0*", 4);
        // Both branches reach the same fields when the JPEG stands at its usual place. Example: at
        // 108, going back 24, 20, 8 and 4 gives 84, 88, 100 and 104; at 148, going back 64, 60, 48
        // and 44 gives the same.
        if (be) {
            r->Size = std::uint64_t(before(J, 4)) + before(J, 8);
            r->Preview1Offset = before(J, 24);
            r->Preview1Length = before(J, 20);
        } else {
            r->Size = std::uint64_t(before(J, 44)) + before(J, 48);
            r->Preview1Length = before(J, 60);
            r->Preview1Offset = before(J, 64);
        }
        // This is the word at t + 4, the offset of the first directory, counted from t. An offset
        // of 0 skips camera, date and second preview.
        const std::uint32_t ifd = w.u32(J + 16, be);
        if (ifd != 0) {
            CarveWindow x(v);
            if (x.read(t + ifd, 3 * s, s)) {
                const std::uint32_t c = x.u16(t + ifd, be);
                walkEntries(x, t + ifd + 2, c, [&](std::uint64_t at) {
                    cam.take(x, at, be, t);
                    return true;
                });
                // The offset of the next directory follows the last entry. A value of 0 ends the
                // chain, and one equal to ifd would read the same directory again.
                const std::uint32_t next = x.u32(t + ifd + 2 + 12ull * c, be);
                if (next != 0 && next != ifd && x.read(t + next, 3 * s, s))
                    previewFromEntries(x, t + next + 2, x.u16(t + next, be), be, 0x0201, 0x0202, t, r->Preview2Offset,
                                       r->Preview2Length);
            }
        }
    }
    // Without a preview length the whole file is taken, so this has to follow the assignment of
    // Size in both branches.
    if (r->Preview1Length == 0) r->Preview1Length = std::uint32_t(r->Size);
    App().FoundName.clear();
    cam.dateInto(r);
    const std::string c = cam.camera();
    if (!c.empty()) App().FoundName += latin(c);
    AppendSectorSuffix(start);
    return 1;
}
