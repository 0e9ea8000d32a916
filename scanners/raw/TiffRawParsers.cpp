// Carving parsers of files laid out as a TIFF structure: plain TIFF
// pictures, DNG, and the camera raws of Nikon, Sony, Olympus, Canon (CR2),
// Pentax, Epson, Mamiya and Panasonic.
//
// Every member reads the file in windows of a few sectors, one per
// directory; an entry or value that does not lie inside the window it is
// taken from counts as absent. Directory chains are followed only forward
// and only to directories not seen before, so a damaged chain ends.
#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "scanners/raw/ParserSupport.h"
#include "scanners/raw/RawFileSys.h"

using namespace carve;

namespace {

// TIFF and Exif tags.
enum : std::uint16_t {
    // The numeric order matters to the walks below. TIFF sorts a directory by ascending tag, so a
    // walk that stops at one tag has already passed the lower ones: StripOffsets (0x0111) comes
    // before StripByteCounts (0x0117), and SubIFDs (0x014A) before DNGVersion (0xC612).
    kImageWidth = 0x0100,
    kImageLength = 0x0101,
    kDocumentName = 0x010D,
    kImageDescription = 0x010E,
    kMake = 0x010F,
    kModel = 0x0110,
    kStripOffsets = 0x0111,
    kStripByteCounts = 0x0117,
    kXResolution = 0x011A,
    kDateTime = 0x0132,
    kTileByteCounts = 0x0145,
    kSubIfds = 0x014A,
    kJpegOffset = 0x0201,
    kJpegLength = 0x0202,
    kXmp = 0x02BC,
    kIptc = 0x83BB,
    kExifIfd = 0x8769,
    kMakerNote = 0x927C,
    kDateTimeOriginal = 0x9003,
    kPixelXDimension = 0xA002,
    kPixelYDimension = 0xA003,
    kDngVersion = 0xC612,
    kLinearizationTable = 0xC618,
    kBlackLevel = 0xC61A,
    kDefaultCropSize = 0xC620,
    kBaselineExposure = 0xC62A,
    kDngPrivateData = 0xC634,
};

// One 12-byte directory entry: tag, type, count and the 32-bit value field. Fields that reach past
// the window read as 0, so an entry cut by the window edge can have a valid tag and a zero value.
struct Entry {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    // For data longer than four bytes this is its file position, or a position relative to a maker
    // note; shorter data sits in the field itself. A SHORT fills the first two bytes, so 4000 in a
    // big-endian file shows here as 0x0FA00000; code that needs the number reads 16 bits at the
    // entry's position plus 8.
    std::uint32_t value = 0;  // the last 32-bit field, whatever the type
    std::uint64_t at = 0;     // file position of the entry
    // The product is taken in 64 bits, so a damaged count near 2^32 gives a huge size that the
    // range checks reject, not a small wrapped one.
    std::uint64_t size() const { return std::uint64_t(count) * tiffTypeSize(type); }
};

// One call's state: the view of the file, the byte order, the current
// window, the camera text, the date text and the picture size.
class Tiff {
public:
    // The window size is fixed for the whole parse. With 3 sectors of 512 bytes it is 1536 bytes;
    // a directory starting 500 bytes into its sector then has 1036 bytes left, room for its count
    // and 86 whole entries.
    Tiff(RawFileSys& fs, DriveId d, std::uint64_t start, std::uint32_t windowSectors)
        : v(fs, d, start, kOpenLimit, 64 * 1024), start_(start), s_(fs.SectorSize()),
          windowBytes_(std::uint64_t(windowSectors) * fs.SectorSize())
    {
    }
    // Starts a parse of the file at the start sector's halves: the record
    // and the found name are cleared first.
    Tiff(RawFileSys& fs, DriveId d, std::uint32_t lo, std::uint32_t hi, std::uint32_t windowSectors, FoundItemRecord* r)
        : Tiff(fs, d, StartSectorOf(lo, hi), windowSectors)
    {
        // The record and the global name are cleared before the signature test, so a parser that
        // returns 0 leaves them cleared too.
        clear(r);
        App().FoundName.clear();
    }

    // Positions passed to the view are relative to the start of the carved file: the header is
    // read at 0. Reads made directly through it are not limited by the current window.
    CarveView v;
    // Byte order used by r16, r32 and the array helpers. It has to be set before the first offset
    // is read; parsers that enter an embedded TIFF with its own order save it and put it back.
    bool be = false;
    // There is one window at a time. A call to window() replaces it, so whatever is needed from
    // the old directory, such as its next-directory field, must be taken first. After a failed
    // call wLen is 0 and r16 and r32 return 0.
    std::uint64_t wBase = 0, wLen = 0;  // the current window

    std::uint64_t sectorSize() const { return s_; }
    std::uint64_t start() const { return start_; }

    // Reads `bytes` (whole sectors) at the sector holding pos into
    // [base, base + len). A window reaching past the end of the source is
    // cut there; false when not even its first sector can be read.
    bool readAt(std::uint64_t pos, std::uint64_t bytes, std::uint64_t& base, std::uint64_t& len)
    {
        // Rounding down to a sector start can leave up to one sector less than the requested
        // length after pos; callers therefore test their range against base and len again.
        base = pos / s_ * s_;
        len = 0;
        if (v.has(base, std::size_t(bytes))) {
            len = bytes;
            return true;
        }
        // The full length has just failed, so hi is a count known to be unreadable and lo one not
        // yet disproved. For 3 sectors of which one is readable: mid 1 succeeds, mid 2 fails, the
        // loop ends with lo 1 and len becomes one sector.
        std::uint64_t lo = 0, hi = bytes / kSectorSize;  // readable sectors in [lo, hi)
        while (lo + 1 < hi) {
            const std::uint64_t mid = (lo + hi) / 2;
            if (v.has(base, std::size_t(mid * kSectorSize)))
                lo = mid;
            else
                hi = mid;
        }
        // lo is still 0 when one sector was asked for or when the probe of one sector failed; this
        // test tells an empty tail from a readable one.
        if (lo == 0 && !v.has(base, kSectorSize)) return false;
        len = std::max<std::uint64_t>(lo, 1) * kSectorSize;
        return true;
    }
    // Must not be called from inside a walk that is to go on, because the walk reads its entries
    // from this window. Values needed in mid-walk go through readAt with their own base and
    // length.
    bool window(std::uint64_t pos) { return readAt(pos, windowBytes_, wBase, wLen); }
    std::uint64_t windowBytes() const { return windowBytes_; }

    bool in(std::uint64_t off, std::uint64_t n) const
    {
        // Written with subtractions so that no sum can overflow. With wBase 1024 and wLen 1536,
        // four bytes at 2556 still fit (1532 + 4), while four bytes at 2557 do not.
        return off >= wBase && off - wBase <= wLen && n <= wLen - (off - wBase);
    }
    // Zero stands for both a stored zero and a field outside the window. For a directory count
    // both mean that there is nothing to walk.
    std::uint16_t r16(std::uint64_t off) { return in(off, 2) ? v.u16(off, be) : 0; }
    std::uint32_t r32(std::uint64_t off) { return in(off, 4) ? v.u32(off, be) : 0; }

    // Walks the directory whose count is at dir (entries from dir + 2)
    // inside the current window; f returns false to end the walk.
    template <class F>
    void walk(std::uint64_t dir, F&& f)
    {
        // The count is an unchecked 16-bit number from the file; the window test in the loop is
        // what bounds the work when it is damaged.
        const std::uint32_t count = r16(dir);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint64_t e = dir + 2 + 12ull * i;
            // Two bytes are enough to go on, so the tag is certain to be real, while the type,
            // count and value of the last visible entry may be zeros from beyond the edge.
            if (!in(e, 2)) break;
            Entry x;
            x.at = e;
            x.tag = r16(e);
            x.type = r16(e + 2);
            x.count = r32(e + 4);
            x.value = r32(e + 8);
            // The entry is handed over before the abort test, so one already read is still used
            // when the user stops the scan.
            const bool more = f(x);
            if (!more || aborted()) break;
        }
    }
    // The next directory's offset after the directory at dir; 0 when its
    // field does not lie in the current window.
    std::uint32_t nextOf(std::uint64_t dir)
    {
        std::uint32_t next = 0;
        nextDirectory(dir, next);
        return next;
    }
    // The next-directory field after the directory at dir; false when it
    // does not lie in the current window.
    bool nextDirectory(std::uint64_t dir, std::uint32_t& next)
    {
        // The field follows the last entry: a directory at 8 with 15 entries has it at 8 + 2 + 180
        // = 190. True with next 0 is a proper end of the chain; false means the link is unknown,
        // which ParseTiff treats differently.
        const std::uint64_t at = dir + 2 + 12ull * r16(dir);
        next = 0;
        if (!in(at, 4)) return false;
        next = v.u32(at, be);
        return true;
    }
    // The first entry of a tag in the directory at dir (window already read).
    bool find(std::uint64_t dir, std::uint16_t tag, Entry& out)
    {
        // out is left untouched when the tag is missing, so the result must be tested before out
        // is used.
        bool found = false;
        walk(dir, [&](const Entry& e) {
            if (e.tag != tag) return true;
            out = e;
            found = true;
            return false;
        });
        return found;
    }

    // A text value taken from the current window when it lies wholly
    // inside it (rule for Make, Model, DateTime and the like).
    bool textFromWindow(const Entry& e, std::string& out)
    {
        // The size counts the terminating zero that TIFF texts carry, and the copied string keeps
        // it; make() relies on this when it drops the last character. A size of 0 or one as large
        // as the window is refused before any allocation.
        const std::uint64_t n = e.size();
        if (n == 0 || n >= wLen) return false;
        if (!in(e.value, n)) return false;
        out.assign(std::size_t(n), '\0');
        return v.copy(e.value, out.data(), out.size());
    }
    // The same value read from an auxiliary buffer of two sectors at the
    // value's sector.
    bool textFromAux(const Entry& e, std::string& out)
    {
        const std::uint64_t n = e.size();
        if (n == 0 || n >= wLen) return false;
        // Local base and len keep the directory window in place, so this can be called during a
        // walk for a text stored far from its directory.
        std::uint64_t base = 0, len = 0;
        if (!readAt(e.value, 2 * s_, base, len)) return false;
        // The value may start late in its sector: at position 1000 with 512-byte sectors the
        // buffer starts at 512, so 536 of its 1024 bytes are left for the text.
        if (e.value - base > len || n > len - (e.value - base)) return false;
        out.assign(std::size_t(n), '\0');
        return v.copy(e.value, out.data(), out.size());
    }

    // A preview named in the directory at dir (window already read) by an
    // offset entry and a length entry: its offset (plus add) and length; the
    // length entry ends the walk. True when the length was found.
    bool preview(std::uint64_t dir, std::uint16_t offsetTag, std::uint16_t lengthTag, std::uint32_t& offset,
                 std::uint32_t& length, std::uint64_t add = 0)
    {
        // Outputs change only when their tag is met, so a preview found earlier survives a
        // directory without these tags. The offset must come before the length in the directory,
        // which ascending tag order gives for both pairs used here.
        bool found = false;
        walk(dir, [&](const Entry& e) {
            // add turns an offset counted from an embedded TIFF header into a file position, as in
            // Nikon maker notes, where it is the position of that header. The sum is stored in 32
            // bits.
            if (e.tag == offsetTag) offset = std::uint32_t(e.value + add);
            if (e.tag == lengthTag) {
                length = e.value;
                found = true;
                return false;
            }
            return true;
        });
        return found;
    }
    // The JPEG preview of the directory at dir.
    bool jpegPreview(std::uint64_t dir, std::uint32_t& offset, std::uint32_t& length, std::uint64_t add = 0)
    {
        return preview(dir, kJpegOffset, kJpegLength, offset, length, add);
    }
    // The same for the directory at dir read into the window first; false
    // for no directory or one that cannot be read.
    bool jpegPreviewAt(std::uint64_t dir, std::uint32_t& offset, std::uint32_t& length)
    {
        // The window stays on this directory afterwards, so callers finish with the previous one
        // before they ask for the preview.
        return dir != 0 && window(dir) && jpegPreview(dir, offset, length);
    }
    // The end of the image data of the directory at dir (window already
    // read): the strip offset plus the byte count, the byte count ending the
    // walk; picture: the width and height entries give the picture size.
    // end holds the offset alone when no byte count follows; true when one
    // did.
    bool stripEnd(std::uint64_t dir, std::uint64_t& end, bool picture)
    {
        // Both values are used as plain numbers, which fits a single strip: offset 1000 and byte
        // count 5000 give 6000. Directories with several strips hold array positions there and are
        // sized with lastElement or valueBefore.
        bool ended = false;
        walk(dir, [&](const Entry& e) {
            if (picture && e.tag == kImageWidth) w = e.value;
            if (picture && e.tag == kImageLength) h = e.value;
            if (e.tag == kStripOffsets) end = e.value;
            if (e.tag == kStripByteCounts) {
                end += e.value;
                ended = true;
                return false;
            }
            return true;
        });
        return ended;
    }
    // The maker note entry of the Exif directory at exif; false for no Exif
    // directory, one that cannot be read, or one without a maker note.
    bool makerNote(std::uint64_t exif, Entry& out) { return exif != 0 && window(exif) && find(exif, kMakerNote, out); }
    // "II" or "MM" at a position: a byte-order mark.
    bool orderMark(std::uint64_t at) { return v.equals(at, "II", 2) || v.equals(at, "MM", 2); }

    // The last element of an array of byte size n at a: the entry's type
    // decides its width (a SHORT array ends with a 16-bit value).
    std::uint32_t lastElement(std::uint32_t a, std::uint64_t n, std::uint16_t type)
    {
        // Types 3 and 8 are SHORT and SSHORT; other types are read as 32-bit. Ten LONGs at 2000
        // make n 40, and the last one is read at 2036. The read goes through the view, because
        // such arrays may lie outside the directory's window.
        const std::uint64_t w = type == 3 || type == 8 ? 2 : 4;
        // An array shorter than one element, as from a missing entry with count 0, gives 0 and
        // keeps the subtraction below from wrapping.
        if (n < w) return 0;
        const std::uint64_t at = std::uint64_t(a) + n - w;
        return w == 2 ? v.u16(at, be) : v.u32(at, be);
    }
    // The 32-bit value just before a position (arrays stored back to back).
    std::uint32_t valueBefore(std::uint32_t a) { return a >= 4 ? v.u32(std::uint64_t(a) - 4, be) : 0; }

    // Camera text (Make, then Model) and date text.
    void make(const std::string& text)
    {
        // The closing zero is replaced by a space so that Model follows directly: "SONY" and
        // "DSC-R1" become "SONY DSC-R1", the form the cameraBegins tests expect.
        const std::uint64_t n = text.size();
        camSeen = true;
        // At most 127 characters and the space fit into the 128-byte buffer. An empty text wraps n
        // - 1 to a huge number and is skipped as well.
        if (n - 1 < 128) {
            std::memcpy(cam_, text.data(), std::size_t(n - 1));
            cam_[n - 1] = ' ';
        }
        // The length is recorded even when the text was too long to copy. Model then finds no room
        // either and the buffer stays zero, so the camera text is empty, not a fragment.
        camLen_ = n;
    }
    void model(const std::string& text)
    {
        const std::uint64_t n = text.size();
        camSeen = true;
        // Model is appended where Make ended, or at the start when no Make came first. Its own
        // closing zero is copied along and ends the text in camera().
        if (camLen_ + n < 128) std::memcpy(cam_ + camLen_, text.data(), std::size_t(n));
        camLen_ += n;
    }
    std::string camera() const
    {
        // camLen_ can exceed the buffer, so it is cut to 128 before the scan for the first zero.
        const std::size_t n = std::size_t(std::min<std::uint64_t>(camLen_, 128));
        std::size_t k = 0;
        while (k < n && cam_[k] != 0) ++k;
        return std::string(cam_, k);
    }
    bool cameraBegins(std::string_view prefix) const
    {
        // The comparison is case-sensitive, and a shorter camera text does not match: "SONY "
        // alone is no "SONY DSC-R1".
        const std::string c = camera();
        return c.compare(0, prefix.size(), prefix) == 0 && c.size() >= prefix.size();
    }
    // Make, Model and DateTime of an entry, with the value from the window.
    bool takeText(const Entry& e)
    {
        // True means that the tag was one of the three, even if its text could not be read;
        // callers use it to skip their own handling of the entry.
        if (e.tag != kMake && e.tag != kModel && e.tag != kDateTime) return false;
        std::string t;
        if (textFromWindow(e, t)) takeTextValue(e.tag, t);
        return true;
    }
    void takeTextValue(std::uint16_t tag, const std::string& t)
    {
        if (tag == kMake)
            make(t);
        else if (tag == kModel)
            model(t);
        else if (tag == kDateTime)
            date = t;
    }

    // Set by the first Make or Model text, and in Epson files by the image description. Without it
    // close() leaves the camera out of the name.
    bool camSeen = false;
    // The raw bytes of the entry, closing zero included; they are converted once, in close().
    std::string date;
    // Zero until a parser finds the dimensions; a later directory may overwrite what an earlier
    // one gave.
    std::uint64_t w = 0, h = 0;

    // The closing steps: creation time, camera text, picture size, name
    // tail and preview default.
    void close(FoundItemRecord* r, bool emptyName, bool previewByLength, bool sizePicture = true)
    {
        // The name is built in order: what the parser put there unless emptyName, the camera, the
        // picture size, the sector suffix. Size must already be in the record, because the preview
        // default copies it.
        QString& name = App().FoundName;
        if (emptyName) name.clear();
        if (!date.empty()) r->CreatedTime = RawFileSys::DateTextToFileTime(date);
        if (camSeen) name += latin(camera());
        if (sizePicture) appendSizePicture(name, w, h);
        RawFileSys::AppendSectorSuffix(start_);
        // The file itself serves as the preview when none was found. Most callers take offset 0 as
        // the sign of that; Pentax and Epson test the length. The copy is cut to 32 bits.
        if (previewByLength ? r->Preview1Length == 0 : r->Preview1Offset == 0)
            r->Preview1Length = std::uint32_t(r->Size);
    }

private:
    std::uint64_t start_;
    std::uint64_t s_;
    std::uint64_t windowBytes_;
    char cam_[128] = {};
    // Counts the characters offered, not those stored, so it can pass 128; make() and model() use
    // it to refuse text that no longer fits.
    std::uint64_t camLen_ = 0;
};

// Header rule: the byte order from the first four bytes. orders: 1 little
// only, 2 big only, 3 either.
bool header(Tiff& t, std::uint32_t firstSectors, int orders)
{
    // A file shorter than the requested sectors is still accepted when the 8 header bytes can be
    // read.
    if (!t.v.has(0, std::size_t(firstSectors * t.sectorSize())) && !t.v.has(0, 8)) return false;
    // orders is a bit mask, so 3 lets both tests through. The length 4 is passed explicitly
    // because the signature contains a zero byte.
    if (t.v.equals(0, "II*\0", 4) && (orders & 1))
        t.be = false;
    else if (t.v.equals(0, "MM\0*", 4) && (orders & 2))
        t.be = true;
    else
        return false;
    return true;
}

// Depends on the byte order being set; read with the wrong one, offset 8 would become 0x08000000.
std::uint32_t ifd0Offset(Tiff& t) { return t.v.u32(4, t.be); }

// The header rule, then IFD0's offset and its window; false when the header
// or the window fails.
bool firstDirectory(Tiff& t, std::uint32_t firstSectors, int orders, std::uint32_t& ifd0)
{
    // The order is fixed: the header test sets the byte order, the offset is read with it, and the
    // window is then placed on IFD0, where callers start their walk at once.
    if (!header(t, firstSectors, orders)) return false;
    ifd0 = ifd0Offset(t);
    return t.window(ifd0);
}

// The end of the directory at dir and of every value of its own stored
// after it (small values: texts, rationals, short arrays).
std::uint64_t directoryEnd(Tiff& t, std::uint64_t dir)
{
    // The directory must be in the current window. The plain end is 2 bytes of count, 12 per entry
    // and 4 for the link: at 1000 with 10 entries it is 1126. A 20-byte date stored at 1130 then
    // raises it to 1150.
    const std::uint64_t count = t.r16(dir);
    std::uint64_t end = dir + 2 + 12 * count + 4;
    t.walk(dir, [&](const Entry& e) {
        const std::uint64_t n = e.size();
        // Values of up to 4 bytes are inside the entry and add nothing. The limit of 65536 bytes
        // keeps large data blocks out, and values before the directory cannot extend its end.
        if (n > 4 && n <= 65536 && e.value >= dir) end = std::max(end, std::uint64_t(e.value) + n);
        return true;
    });
    return end;
}

// Scans [from, from + n) for an embedded JPEG: its start (FF D8 FF and an
// APPn or comment marker) and the FF D9 that ends it. The first start is
// kept; a picture nested in it does not move the offset.
void embeddedJpeg(Tiff& t, std::uint64_t from, std::uint64_t n, FoundItemRecord* r)
{
    constexpr std::uint64_t kMaxScan = 64 * kMiB;
    // Lengths come from a directory entry and may be damaged; the cap limits how much of the file
    // is read for a preview.
    if (n == 0 || n > kMaxScan) return;
    std::uint64_t p = from;
    const std::uint64_t end = from + n;
    bool open = false;
    while (p + 4 <= end) {
        if (aborted()) return;
        std::size_t avail = 0;
        const std::uint8_t* b = t.v.at(p, avail);
        if (!b || avail < 4) return;
        // at() delivers the bytes available from p, which may be fewer than asked for, so the
        // range is scanned in pieces that end at stop.
        const std::uint64_t stop = std::min<std::uint64_t>(end, p + avail);
        for (; p + 4 <= stop; ++p, b++) {
            if (b[0] != 0xFF) continue;
            if (!open && b[1] == 0xD8 && b[2] == 0xFF &&
                (b[3] == 0xE0 || b[3] == 0xE2 || b[3] == 0xEC || b[3] == 0xED || b[3] == 0xEE || b[3] == 0xFE)) {
                r->Preview1Offset = std::uint32_t(p);
                open = true;
            } else if (b[1] == 0xD9) {
                if (open) r->Preview1Length = std::uint32_t(p - r->Preview1Offset + 2);
                return;
            }
        }
        if (stop >= end) return;
        // The next piece begins with the last three bytes of this one, so a four-byte marker cut
        // by the edge is seen whole. At least four bytes are available per piece, so p moves on.
        if (p + 4 > stop) p = stop - 3;  // patterns across the window edge
    }
}

}  // namespace

// The first walk turns away raws; the loop then follows the directory chain to its last readable
// link, where the file's end is worked out. Returns 0 when the file is no plain TIFF or when no
// end could be found.
int RawFileSys::ParseTiff(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    Tiff t(*this, d, lo, hi, 2, r);
    std::uint32_t ifd0 = 0;
    if (!firstDirectory(t, 2, 3, ifd0)) return 0;

    bool raw = false;
    std::uint32_t exif = 0;
    t.walk(ifd0, [&](const Entry& e) {
        // Depends on tag order: an IPTC entry (0x83BB) cancels the suspicion raised by SubIFDs
        // (0x014A), so an edited picture with both stays a TIFF, while DNGVersion (0xC612) comes
        // later and raises it again.
        if (e.tag == kSubIfds || e.tag == kDngVersion) raw = true;
        if (e.tag == kIptc) raw = false;
        if (e.tag == kExifIfd) exif = e.value;
        return true;
    });
    if (raw) return 0;

    // The first directory that has one of these tags decides its value; later pages do not replace
    // it. The flag is set even when the text cannot be read.
    bool haveW = false, haveH = false, haveDoc = false, haveDate = false, haveModel = false;
    // Unlike the fields above, these are overwritten by each directory, so after the loop they
    // describe the last one that had strips.
    std::uint32_t so = 0, soCount = 0, sbc = 0, sbcCount = 0;
    std::uint16_t soType = 0, sbcType = 0;
    std::uint64_t end = 0;
    bool stripsDecide = true;  // false when the next-directory field lies outside its window
    std::string docName;
    std::set<std::uint64_t> seen;
    std::uint64_t dir = ifd0;
    bool more = true;
    while (more && !aborted()) {
        // Recording the directory before its link is read lets a link to itself count as already
        // seen.
        seen.insert(dir);
        more = false;
        const std::uint32_t count = t.r16(dir);
        // Written out instead of using walk(), because following the link moves the window; from
        // then on entries of the old directory cannot be read and the loop must be left.
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint64_t at = dir + 2 + 12ull * i;
            if (!t.in(at, 2)) break;
            Entry e;
            e.tag = t.r16(at);
            e.type = t.r16(at + 2);
            e.count = t.r32(at + 4);
            e.value = t.r32(at + 8);
            if (e.tag == kImageWidth && !haveW) {
                haveW = true;
                // Read as 16 bits at the value field so that a SHORT comes out right in both byte
                // orders.
                t.w = t.in(at + 8, 2) ? t.v.u16(at + 8, t.be) : 0;
            } else if (e.tag == kImageLength && !haveH) {
                haveH = true;
                t.h = t.in(at + 8, 2) ? t.v.u16(at + 8, t.be) : 0;
            } else if ((e.tag == kDocumentName && !haveDoc) || (e.tag == kDateTime && !haveDate) ||
                       (e.tag == kModel && !haveModel)) {
                (e.tag == kDocumentName ? haveDoc : e.tag == kDateTime ? haveDate : haveModel) = true;
                const std::uint64_t n = e.size();
                std::uint64_t base = 0, len = 0;
                // The text is read into a separate buffer; the window has to stay on the directory
                // for the entries that follow.
                if (n != 0 && n < 2 * sectorSize_ && t.readAt(e.value, 2 * sectorSize_, base, len) &&
                    e.value - base <= len && n <= len - (e.value - base)) {
                    std::string text(std::size_t(n), '\0');
                    t.v.copy(e.value, text.data(), text.size());
                    if (e.tag == kDocumentName) {
                        const std::string s = text.substr(0, text.find('\0'));
                        // A document name is used only if it begins with "NEW"; each ".tiff" in it
                        // is removed. Otherwise the name starts empty.
                        if (s.compare(0, 3, "NEW") == 0) {
                            docName = s;
                            for (std::size_t k; (k = docName.find(".tiff")) != std::string::npos;) docName.erase(k, 5);
                        }
                    } else if (e.tag == kDateTime) {
                        t.date = text;
                    } else {
                        t.model(text);
                    }
                }
            } else if (e.tag == kStripOffsets) {
                so = e.value;
                soCount = e.count;
                soType = e.type;
            } else if (e.tag == kStripByteCounts) {
                sbc = e.value;
                sbcCount = e.count;
                sbcType = e.type;
                // The last entry's value and the next-directory field decide the end.
                const std::uint64_t last = dir + 2 + 12ull * (count - 1);
                const std::uint32_t lv = t.r32(last + 8);
                const std::uint64_t nl = std::uint64_t(t.r32(last + 4)) * tiffTypeSize(t.r16(last + 2));
                std::uint32_t next = 0;
                if (!t.nextDirectory(dir, next)) {
                    // end is still 0 here, since it is assigned only at the last link of the
                    // chain. With the strips barred as well, the parse returns 0 instead of a size
                    // taken from half a chain.
                    stripsDecide = false;
                    break;
                }
                // A link is followed when it points at or behind IFD0 and was not visited. One
                // that repeats a directory falls through to the size rules like the end of a
                // chain.
                if (next != 0 && next >= ifd0 && !seen.count(next)) {
                    if (!t.window(next)) {
                        stripsDecide = false;
                        break;
                    }
                    dir = next;
                    more = true;
                    break;
                }
                // A link back to before IFD0 is not followed; the file then ends with the last
                // entry's data or with this directory, whichever is later.
                if (next != 0 && next < ifd0) {
                    end = std::max<std::uint64_t>(std::uint64_t(lv) + nl, directoryEnd(t, dir));
                } else if (lv > sbc && lv > so && lv > ifd0) {
                    end = std::max<std::uint64_t>(std::uint64_t(lv) + nl, directoryEnd(t, dir));
                    if (exif > end) end = std::uint64_t(exif) + 4;
                    embeddedJpeg(t, lv, nl, r);
                } else if (sbc < ifd0 && so < ifd0) {
                    end = directoryEnd(t, dir);
                } else if (so == 8) {
                    end = std::max<std::uint64_t>(8 + std::uint64_t(sbc), directoryEnd(t, dir));
                } else {
                    end = std::uint64_t(so) + sbc;
                }
                break;
            }
            if (aborted()) break;
        }
    }
    // With several strips the entries point to arrays; the last strip's offset plus its length is
    // an end too. A last offset of 20000 and length of 4000 give 24000, which can raise the result
    // but not lower it.
    if (stripsDecide && soCount > 1 && sbcCount > 1) {
        const std::uint64_t n = std::uint64_t(soCount) * tiffTypeSize(soType);
        const std::uint64_t nb = std::uint64_t(sbcCount) * tiffTypeSize(sbcType);
        const std::uint64_t e = std::uint64_t(t.lastElement(so, n, soType)) + t.lastElement(sbc, nb, sbcType);
        end = std::max(end, e);
    }
    if (end == 0) return 0;
    // Set before close(), which uses it as the default preview length.
    r->Size = end;
    App().FoundName = latin(docName);
    t.close(r, false, false);
    return 1;
}

// IFD0 decides whether this is a DNG and names the raw directory; the size comes from that
// directory, is then raised for IFD0, XMP and preview, and a last step looks for a second preview
// in the private data.
int RawFileSys::ParseDng(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    Tiff t(*this, d, lo, hi, 3, r);
    std::uint32_t ifd0 = 0;
    if (!firstDirectory(t, 3, 3, ifd0)) return 0;
    // Kept now, because the window leaves IFD0 and the end of its entries is needed later.
    const std::uint64_t c0 = t.r16(ifd0);
    bool accepted = false, subSeen = false;
    std::uint32_t sc = 0, s = 0, dp = 0, xc = 0, xo = 0;
    t.walk(ifd0, [&](const Entry& e) {
        switch (e.tag) {
        case kMake: case kModel: case kDateTime: {
            std::string text;
            // Texts at or behind IFD0 are expected in its window; those stored before it are
            // fetched through the auxiliary buffer, which leaves the walk undisturbed.
            if (e.value >= ifd0 ? t.textFromWindow(e, text) : t.textFromAux(e, text)) t.takeTextValue(e.tag, text);
            break;
        }
        case kSubIfds: subSeen = true; sc = e.count; s = e.value; break;
        // Serves as the fallback position of the raw directory. SubIFDs has the lower tag and is
        // seen first, so it cannot be overwritten here.
        case kBaselineExposure: if (!subSeen) s = e.value; break;
        case kDngPrivateData: dp = e.value; break;
        case kXmp: xc = e.count; xo = e.value; break;
        case kDngVersion: accepted = true; break;
        default: break;
        }
        return true;
    });
    if (!accepted) return 0;

    std::uint64_t size = 0;
    // Adds the XMP packet when it begins at or behind the current end: size 9000000 with a
    // 4096-byte packet at 9000000 becomes 9004096. It is run after each rule that sets the size,
    // and a packet before the end adds nothing.
    auto xmp = [&] {
        if (xo >= size) size += xc;
    };
    // Starts as s so that the comparisons with the raw directory's position further down also work
    // when no raw directory was chosen.
    std::uint32_t rdir = s, r2 = 0, dc = 0;
    std::uint64_t ndc = 0, cR = 0;
    bool walked = false;
    bool ok = true;
    // The raw directory: the SubIFD (or the directory the baseline
    // exposure names); a DNG that names none keeps its image in IFD0.
    std::uint32_t rawAt = 0;
    // More than three SubIFDs, or a count of 0, leave rawAt at 0; the file is still accepted and
    // sized from positions alone.
    if (sc >= 1 && sc <= 3) {
        rawAt = s;
    } else if (!subSeen && s != 0) {
        rawAt = s;
    } else if (!subSeen) {
        rawAt = ifd0;
    }
    if (rawAt != 0) {
        ok = t.window(rawAt);
        // With one SubIFD the entry holds the directory's offset; with two or three it points to a
        // list of offsets. Both offsets are read before the window moves to the first directory.
        if (ok && rawAt == s && (sc == 2 || sc == 3)) {
            rdir = t.r32(s);
            r2 = t.r32(std::uint64_t(s) + 4);
            ok = t.window(rdir);
        } else {
            rdir = rawAt;
        }
        if (ok) {
            cR = t.r16(rdir);
            // The fallback position holds no directory. The end is then that position if it lies
            // behind IFD0, or else the end of IFD0's entries.
            if (cR == 0 && !subSeen) {
                size = s >= ifd0 ? s : ifd0 + 12 * c0;
                xmp();
            } else if (cR < 100) {
                walked = true;
                std::uint32_t so = 0, soCount = 0, tbc = 0, lt = 0, bl = 0;
                std::uint16_t soType = 0;
                bool ltSeen = false;
                t.walk(rdir, [&](const Entry& e) {
                    switch (e.tag) {
                    case kStripOffsets: so = e.value; soCount = e.count; soType = e.type; break;
                    case kTileByteCounts: tbc = e.value; break;
                    case kLinearizationTable: ltSeen = true; lt = e.value; break;
                    case kBlackLevel: if (!ltSeen) bl = e.value; break;
                    case kDefaultCropSize: dc = e.value; ndc = e.size(); break;
                    // Ends the walk for an image in strips. A tiled image has no such entry, so
                    // the walk runs on to the tile counts, the tables and the crop size.
                    case kStripByteCounts:
                        if (e.count == 1 && soCount == 1) {
                            size = std::uint64_t(so) + e.value;
                        } else if (e.count > 1 && soCount > 1) {
                            const std::uint64_t n = std::uint64_t(e.count) * tiffTypeSize(e.type);
                            const std::uint64_t ns = std::uint64_t(soCount) * tiffTypeSize(soType);
                            size = std::uint64_t(t.lastElement(so, ns, soType)) + t.lastElement(e.value, n, e.type);
                        }
                        return false;
                    default: break;
                    }
                    return true;
                });
                // Assumes tile offsets, tile byte counts and the next table stored back to back.
                // With 4 offsets at 3000, counts at 3016 and the table at 3032, the last offset is
                // read at 3012 and the last count at 3028; their sum is the end.
                if (tbc != 0) {
                    size = t.valueBefore(tbc);
                    if (ltSeen && lt != 0) {
                        size += t.valueBefore(lt);
                        xmp();
                    } else if (bl != 0 && !ltSeen) {
                        size += t.valueBefore(bl);
                        xmp();
                    }
                }
            }
        }
    }
    // When the raw directory could not be read this part is skipped, and the DNG is reported with
    // size 0.
    if (ok) {
        // IFD0 lies behind the raw directory, so the file reaches at least to its end: 2 bytes of
        // count, 12 per entry and 4 for the link.
        if (ifd0 > rdir) {
            size = std::max<std::uint64_t>(size, ifd0 + 12 * c0 + 6);
            xmp();
        }
        // No image data was found behind the raw directory; its own end is the least the file can
        // have.
        if (size < rdir) {
            size = rdir + 12 * (walked ? cR : 0) + 6;
            xmp();
        }
        if (dc != 0) {
            std::uint64_t base = 0, len = 0;
            if (t.readAt(dc, sectorSize_, base, len)) {
                const bool inside = dc - base <= len && 12 <= len - (dc - base);
                // Eight bytes are two LONGs. Sixteen are two RATIONALs, of which the numerators at
                // 0 and 8 are taken, so 12 bytes must be present: 4000/1 and 3000/1 give 4000 by
                // 3000.
                if (ndc == 8 && dc - base <= len && 8 <= len - (dc - base)) {
                    t.w = t.v.u32(dc, t.be);
                    t.h = t.v.u32(std::uint64_t(dc) + 4, t.be);
                } else if (ndc == 16 && inside) {
                    t.w = t.v.u32(dc, t.be);
                    t.h = t.v.u32(std::uint64_t(dc) + 8, t.be);
                }
            }
        }
        // The second SubIFD's strip is the preview.
        if (r2 != 0 && t.window(r2))
            t.preview(r2, kStripOffsets, kStripByteCounts, r->Preview1Offset, r->Preview1Length);
        // A preview stored behind the raw data extends the file to the preview's end.
        if (size < (std::uint64_t(1) << 32) && r->Preview1Offset >= size)
            size = std::uint64_t(r->Preview1Offset) + r->Preview1Length;
        if (dp != 0 && t.window(dp)) {
            std::uint64_t b = 0;
            const bool fileOrder = t.be;
            // The private data holds a copied maker note. Its byte-order mark is looked for at 30,
            // then at 14; the 32 bytes checked cover both places. If neither is there, b stays 0
            // and the file's order is kept.
            if (t.v.equals(dp, "Adobe\0MakN\0", 11) && t.in(dp, 32)) {
                if (t.orderMark(std::uint64_t(dp) + 30)) {
                    b = 30;
                } else if (t.orderMark(std::uint64_t(dp) + 14)) {
                    b = 14;
                }
                if (b) t.be = t.v.u8(dp + b) == 'M';
            }
            std::uint32_t startAt = 0, length = 0, pd = 0;
            // The directory follows the 8-byte TIFF header at the mark. Tags 0x0004 and 0x0003
            // give a preview counted from the block's start; 0x0011 names a preview directory
            // counted from the mark.
            t.walk(dp + b + 8, [&](const Entry& e) {
                if (e.tag == 0x0004) startAt = e.value + dp;
                if (e.tag == 0x0003) length = e.value;
                if (e.tag == 0x0011) pd = e.value;
                return true;
            });
            bool got = false;
            // The JPEG start marker is checked because these tags mean other things in other
            // makers' notes; if it is missing, the preview directory is tried.
            if (startAt != 0 && t.v.equals(startAt, "\xFF\xD8", 2)) {
                r->Preview2Offset = startAt;
                r->Preview2Length = length;
                got = true;
            }
            if (!got && pd != 0 && t.window(dp + b + pd))
                t.jpegPreview(dp + b + pd, r->Preview2Offset, r->Preview2Length, dp + b);
            t.be = fileOrder;
        }
    }
    r->Size = size;
    t.close(r, true, false);
    return 1;
}

// Acceptance rests on the maker note, not on the camera text: its quality entry must begin with
// "RAW". Once accepted, a directory that cannot be read ends the parse with what is known so far.
int RawFileSys::ParseNikonNef(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    Tiff t(*this, d, lo, hi, 3, r);
    std::uint32_t ifd0 = 0;
    if (!firstDirectory(t, 3, 3, ifd0)) return 0;
    bool dng = false;
    std::uint32_t sc = 0, s = 0, exif = 0;
    t.walk(ifd0, [&](const Entry& e) {
        if (t.takeText(e)) return true;
        if (e.tag == kDngVersion) dng = true;
        if (e.tag == kSubIfds) {
            sc = e.count;
            s = e.value;
        }
        if (e.tag == kExifIfd) exif = e.value;
        return true;
    });
    if (dng || exif == 0) return 0;

    // The maker note's quality text decides.
    bool accepted = false;
    Entry mnEntry;
    const std::uint32_t mn = t.makerNote(exif, mnEntry) ? mnEntry.value : 0;
    if (mn == 0 || !t.window(mn)) return 0;
    // The note has its own TIFF header 10 bytes in, and offsets inside the note count from there.
    // Its directory starts 8 bytes later, at mn + 18.
    const std::uint64_t base = std::uint64_t(mn) + 10;
    if (!t.v.equals(base, "II*\0", 4) && !t.v.equals(base, "MM\0*", 4)) return 0;
    std::uint32_t pd = 0;
    bool rejected = false;
    t.walk(std::uint64_t(mn) + 18, [&](const Entry& e) {
        if (e.tag == 0x0011) {
            pd = e.value;
            return false;
        }
        // The quality entry precedes 0x0011, which ends the walk. A text outside the window counts
        // as not matching and rejects the file.
        if (e.tag == 0x0004) {
            const std::uint64_t q = base + e.value;
            if (t.in(q, 3) && t.v.equals(q, "RAW", 3)) {
                accepted = true;
            } else if (!accepted) {
                rejected = true;
                return false;
            }
        }
        return true;
    });
    if (rejected || !accepted) return 0;

    auto finish = [&] {
        t.close(r, false, false);
        return 1;
    };
    if (pd != 0) {
        if (!t.window(base + pd)) return finish();
        // Passing base turns the offset stored in the note into a file position.
        t.jpegPreview(base + pd, r->Preview1Offset, r->Preview1Length, base);
    }
    // The raw SubIFD gives the picture size and the file's end.
    auto rawWalk = [&](std::uint64_t dir) {
        std::uint32_t so = 0, soCount = 0, sbc = 0, sbcCount = 0;
        bool sbcSeen = false;
        t.walk(dir, [&](const Entry& e) {
            switch (e.tag) {
            case kImageWidth: t.w = e.value; break;
            case kImageLength: t.h = e.value; break;
            case kStripOffsets: so = e.value; soCount = e.count; break;
            case kStripByteCounts:
                sbc = e.value;
                sbcCount = e.count;
                sbcSeen = true;
                // One strip: offset plus length is the end and the walk can stop. Otherwise it
                // goes on to XResolution, whose position marks the end of the byte count array.
                if (soCount == 1 && sbcCount == 1) {
                    r->Size = std::uint64_t(so) + sbc;
                    return false;
                }
                break;
            case kXResolution:
                if (!sbcSeen) break;
                // Offsets, byte counts and resolution are taken as stored in a row. With 20
                // offsets at 1000, counts at 1080 and the resolution at 1160, the last offset is
                // read at 1076 and the last count at 1156.
                r->Size = std::uint64_t(t.valueBefore(e.value)) + t.valueBefore(sbc);
                return false;
            default: break;
            }
            return true;
        });
    };
    if (s == 0) return finish();
    if (!t.window(s)) return finish();
    std::uint32_t rdir = 0, r2 = 0;
    // One SubIFD is the raw directory itself. With two, the first holds a JPEG and the second the
    // raw image; with three, the second one gives the size. Offsets in a list are read before
    // another window replaces it.
    if (sc == 1) {
        rdir = s;
    } else if (sc == 2) {
        rdir = t.r32(s);
        r2 = t.r32(std::uint64_t(s) + 4);
    } else if (sc == 3) {
        rdir = t.r32(s);
        const std::uint32_t r3 = t.r32(std::uint64_t(s) + 4);
        if (r3 != 0 && t.window(r3)) {
            std::uint32_t so = 0, soCount = 0;
            t.walk(r3, [&](const Entry& e) {
                if (e.tag == kStripOffsets) {
                    so = e.value;
                    soCount = e.count;
                }
                if (e.tag == kStripByteCounts && soCount == 1 && e.count == 1) {
                    r->Size = std::uint64_t(so) + e.value;
                    return false;
                }
                return true;
            });
        }
    }
    if (rdir != 0 && t.window(rdir)) {
        if (rdir == s) {
            rawWalk(rdir);
        } else {
            t.jpegPreview(rdir, r->Preview2Offset, r->Preview2Length);
            if (sc == 2 && r2 != 0 && t.window(r2)) rawWalk(r2);
        }
    }
    return finish();
}

// Handles the DSC-R1 files alone; ParseSonyArw turns the same camera away, so the two do not claim
// one file.
int RawFileSys::ParseSonyRaw(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    Tiff t(*this, d, lo, hi, 4, r);
    std::uint32_t ifd0 = 0;
    if (!firstDirectory(t, 1, 1, ifd0)) return 0;
    // Taken while IFD0 is still in the window; the directory is visited last, for the second
    // preview.
    const std::uint32_t ifd1 = t.nextOf(ifd0);
    bool dng = false;
    std::uint32_t s = 0;
    t.walk(ifd0, [&](const Entry& e) {
        if (t.takeText(e)) return true;
        if (e.tag == kJpegOffset) r->Preview1Offset = e.value;
        if (e.tag == kJpegLength) r->Preview1Length = e.value;
        if (e.tag == kDngVersion) dng = true;
        if (e.tag == kSubIfds) s = e.value;
        return true;
    });
    if (dng || !t.cameraBegins("SONY DSC-R1")) return 0;
    std::uint64_t end = 0;
    if (s != 0 && t.window(s) && t.stripEnd(s, end, true)) r->Size = end;
    t.jpegPreviewAt(ifd1, r->Preview2Offset, r->Preview2Length);
    t.close(r, false, false);
    return 1;
}

int RawFileSys::ParseSonySrf(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    Tiff t(*this, d, lo, hi, 4, r);
    std::uint32_t ifd0 = 0;
    if (!firstDirectory(t, 1, 1, ifd0)) return 0;
    bool dng = false, subIfds = false, previewDir = false;
    std::uint32_t sbc = 0, exif = 0, pdir = 0;
    t.walk(ifd0, [&](const Entry& e) {
        if (t.takeText(e)) return true;
        switch (e.tag) {
        case kImageWidth: t.w = e.value; break;
        case kImageLength: t.h = e.value; break;
        case kDngVersion: dng = true; break;
        case kStripByteCounts: sbc = e.value; break;
        case kExifIfd: exif = e.value; break;
        case 0x0286: previewDir = true; pdir = e.value; break;
        // A SubIFD rules this format out, so the walk can stop at once; the R1 is also accepted by
        // ParseSonyRaw, which reads its size from that SubIFD.
        case kSubIfds: subIfds = true; return false;
        default: break;
        }
        return true;
    });
    if (subIfds || dng || !(t.cameraBegins("SONY DSC-R1") || t.cameraBegins("SONY DSC-F828"))) return 0;
    Entry mn;
    // The image data is taken to follow the maker note: a note at 1000 of 30000 bytes and a strip
    // of 9000000 bytes give 9031000.
    if (t.makerNote(exif, mn)) r->Size = std::uint64_t(sbc) + mn.value + mn.count;
    // The preview directory lies where the 0x0286 entry's value points.
    if (previewDir) t.jpegPreviewAt(pdir, r->Preview1Offset, r->Preview1Length);
    t.close(r, false, false);
    return 1;
}

int RawFileSys::ParseSonyArw(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    Tiff t(*this, d, lo, hi, 3, r);
    std::uint32_t ifd0 = 0;
    if (!firstDirectory(t, 1, 1, ifd0)) return 0;
    const std::uint32_t ifd1 = t.nextOf(ifd0);
    bool dng = false, subSeen = false;
    std::uint32_t s = 0, exif = 0, dp = 0;
    t.walk(ifd0, [&](const Entry& e) {
        if (t.takeText(e)) return true;
        switch (e.tag) {
        case kDngVersion: dng = true; break;
        case kJpegOffset: r->Preview1Offset = e.value; break;
        case kJpegLength: r->Preview1Length = e.value; break;
        case kSubIfds: s = e.value; subSeen = true; break;
        case kExifIfd: exif = e.value; break;
        // The private data has a higher tag than the others handled here, DNGVersion included, so
        // nothing is lost by stopping.
        case kDngPrivateData: dp = e.value; return false;
        default: break;
        }
        return true;
    });
    // The two older cameras belong to the parsers above; a SubIFD is required because the size
    // depends on it.
    if (dng || !subSeen || !t.camSeen || !t.cameraBegins("SONY") || t.cameraBegins("SONY DSC-R1") ||
        t.cameraBegins("SONY DSC-F828"))
        return 0;

    bool sized = false;
    Entry mn, b028;
    // Each step needs the window of the one before it, so the order of the tests is part of the
    // lookup: note directory 12 bytes in, entry 0xB028, the directory it points to, and the text
    // "MLT0" in that directory's first value field.
    if (t.makerNote(exif, mn) && mn.value != 0 && t.window(std::uint64_t(mn.value) + 12) &&
        t.find(std::uint64_t(mn.value) + 12, 0xB028, b028) && b028.value != 0 && t.window(b028.value) &&
        t.v.equals(std::uint64_t(b028.value) + 10, "MLT0", 4)) {
        Entry e40;
        if (t.find(b028.value, 0x0040, e40)) {
            r->Size = std::uint64_t(e40.value) + s;
            sized = true;
        }
    }
    // The private data is a block with "MRI" and, 8 bytes on, "PRD" signatures. The two dimensions
    // inside are read as little-endian.
    if (dp != 0 && t.window(dp) && t.v.equals(dp, "\0MRI", 4) && t.v.equals(std::uint64_t(dp) + 8, "\0PRD", 4)) {
        t.w = t.v.le16(std::uint64_t(dp) + 26);
        t.h = t.v.le16(std::uint64_t(dp) + 28);
    }
    std::uint64_t end = 0;
    // Used when the maker note gave no size. The walk also takes width and height, which then
    // replace those of the private data.
    if (!sized && s != 0 && t.window(s) && t.stripEnd(s, end, true)) r->Size = end;
    t.jpegPreviewAt(ifd1, r->Preview2Offset, r->Preview2Length);
    t.close(r, false, false);
    return 1;
}

int RawFileSys::ParseOlympusOrf(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    Tiff t(*this, d, lo, hi, 3, r);
    // Only the byte-order mark is tested, since the two bytes after it are not the usual 42 in
    // these files; the camera text decides later.
    if (!t.v.has(0, 8) || !t.orderMark(0)) return 0;
    t.be = t.v.equals(0, "MM", 2);
    const std::uint32_t ifd0 = ifd0Offset(t);
    if (!t.window(ifd0)) return 0;
    const std::uint32_t ifd1 = t.nextOf(ifd0);
    bool dng = false;
    std::uint32_t so = 0, soCount = 0, sbc = 0, sbcCount = 0, exif = 0;
    std::uint16_t soType = 0, sbcType = 0;
    t.walk(ifd0, [&](const Entry& e) {
        switch (e.tag) {
        case kImageWidth: t.w = e.value; break;
        case kImageLength: t.h = e.value; break;
        case kStripOffsets: so = e.value; soCount = e.count; soType = e.type; break;
        case kStripByteCounts: sbc = e.value; sbcCount = e.count; sbcType = e.type; break;
        case kMake: case kModel: case kDateTime: {
            std::string text;
            // Texts that do not lie in the directory's window are tried again through the
            // auxiliary buffer.
            if (t.textFromWindow(e, text) || t.textFromAux(e, text)) t.takeTextValue(e.tag, text);
            break;
        }
        case kDngVersion: dng = true; break;
        case kExifIfd: exif = e.value; break;
        default: break;
        }
        return true;
    });
    if (dng || !t.cameraBegins("OLYMPUS")) return 0;

    if (soCount == 1 && sbcCount == 1) {
        r->Size = std::uint64_t(so) + sbc;
    } else {
        // A byte count array is reduced to its last element first; added to the last strip offset
        // below, it gives the end.
        if (sbcCount != 1) sbc = t.lastElement(sbc, std::uint64_t(sbcCount) * tiffTypeSize(sbcType), sbcType);
        if (soCount != 1)
            r->Size = std::uint64_t(t.lastElement(so, std::uint64_t(soCount) * tiffTypeSize(soType), soType)) + sbc;
    }
    const bool ifd1Preview = t.jpegPreviewAt(ifd1, r->Preview2Offset, r->Preview2Length);
    Entry mnEntry;
    const std::uint64_t mn = t.makerNote(exif, mnEntry) ? mnEntry.value : 0;
    if (mn != 0 && t.window(mn) && t.v.equals(mn, "OLYMP", 5)) {
        // Notes with a byte-order mark at 8 have their directory at 12, the others at 8. Offsets
        // in both are counted from the note's start.
        const bool marked = t.orderMark(mn + 8);
        std::uint64_t sub = 0;
        bool subSeen = false;
        t.walk(marked ? mn + 12 : mn + 8, [&](const Entry& e) {
            if (e.tag == 0x0100) {
                r->Preview1Length = e.count;
                r->Preview1Offset = std::uint32_t(e.value + mn);
                // Two previews are all the record holds, so with one from IFD1 the search for the
                // third directory is dropped.
                if (ifd1Preview) return false;
            }
            if (e.tag == 0x2010) {
                sub = e.value + mn;
                subSeen = true;
                return false;
            }
            return true;
        });
        if (subSeen && sub != 0 && t.window(sub)) {
            Entry e;
            if (t.find(sub, 0x1003, e)) {
                // The place looked at lies behind the data of entry 0x1003, 4 bytes further: a
                // note at 2000, value 500 and count 100 give 2604. A 16-bit 1 there is required
                // before the offset and length after it are used.
                const std::uint64_t at = mn + e.value + e.count + 4;
                if (t.window(at) && t.r16(at) == 0x0001) {
                    r->Preview2Offset = t.r32(at + 4);
                    r->Preview2Length = t.r32(at + 8);
                }
            }
        }
    }
    t.close(r, false, false);
    return 1;
}

// The header has a second signature at 8 and the raw directory's offset at 12. The size is built
// in steps: end of the raw strip, the block named in the maker note, then a trailer.
int RawFileSys::ParseCanonCr2(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    Tiff t(*this, d, lo, hi, 3, r);
    if (!t.v.has(0, 16) || !t.v.equals(0, "II*\0", 4) || !t.v.equals(8, "\x43\x52\x02\x00", 4)) return 0;
    t.be = false;
    const std::uint32_t ifd0 = t.v.le32(4);
    const std::uint32_t raw = t.v.le32(12);
    if (!t.window(0)) return 0;
    // IFD0 is expected within the first window. If it lies further on, the file is still reported,
    // without size or preview from its directories.
    if (ifd0 >= t.wLen) {
        t.close(r, false, false);
        return 1;
    }
    const std::uint32_t ifd1 = t.nextOf(ifd0);
    bool dng = false;
    std::uint32_t exif = 0;
    t.walk(ifd0, [&](const Entry& e) {
        if (t.takeText(e)) return true;
        if (e.tag == kStripOffsets) r->Preview1Offset = e.value;
        if (e.tag == kStripByteCounts) r->Preview1Length = e.value;
        if (e.tag == kDngVersion) dng = true;
        if (e.tag == kExifIfd) {
            exif = e.value;
            return false;
        }
        return true;
    });
    if (dng) {
        // A DNG made from a CR2 is not sized here: only the date is kept.
        FoundItemRecord keep{};
        keep.CreatedTime = t.date.empty() ? 0 : DateTextToFileTime(t.date);
        *r = keep;
        return 1;
    }
    auto finish = [&] {
        t.close(r, false, false);
        return 1;
    };
    std::uint32_t mn = 0, k = 0, blockAt = 0;
    if (exif != 0) {
        if (!t.window(exif)) return finish();
        t.walk(exif, [&](const Entry& e) {
            if (e.tag == kMakerNote) mn = e.value;
            if (e.tag == kPixelXDimension) t.w = e.value;
            if (e.tag == kPixelYDimension) t.h = e.value;
            return true;
        });
        if (mn != 0) {
            if (!t.window(mn)) return finish();
            t.walk(mn, [&](const Entry& e) {
                // This value is read as big-endian although the file is little-endian. It is later
                // used as the length of the block that 0x0083 points to.
                if (e.tag == 0x0015) k = t.in(e.at + 8, 4) ? t.v.be32(e.at + 8) : 0;
                if (e.tag == 0x0083 && e.value != 0) {
                    blockAt = e.value;
                    return false;
                }
                return true;
            });
        }
    }
    if (raw != 0) {
        if (!t.window(raw)) return finish();
        std::uint64_t size = 0;
        if (t.stripEnd(raw, size, false)) {
            // The block either starts at the end of the raw data or behind it; both cases end at
            // its position plus its length. Raw data up to 20000000 and a block there of 1500000
            // bytes give 21500000. A block before the end changes nothing.
            if (blockAt == size)
                size += k;
            else if (blockAt > size)
                size = std::uint64_t(k) + blockAt;
            std::uint64_t base = 0, len = 0;
            // A trailer may follow, beginning with "CANON ". It counts its variable part in a
            // big-endian number at 24, to which 92 fixed bytes are added. The separate read leaves
            // the window alone.
            if (t.readAt(size, t.windowBytes(), base, len) && size - base + 6 <= len && t.v.equals(size, "CANON ", 6)) {
                if (size - base + 28 <= len) size += t.v.be32(size + 24);
                size += 92;
            }
        }
        r->Size = size;
    }
    t.jpegPreviewAt(ifd1, r->Preview2Offset, r->Preview2Length);
    return finish();
}

int RawFileSys::ParsePentaxPef(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    Tiff t(*this, d, lo, hi, 3, r);
    std::uint32_t ifd0 = 0;
    if (!firstDirectory(t, 1, 2, ifd0)) return 0;
    const std::uint32_t ifd1 = t.nextOf(ifd0);
    bool dng = false;
    std::uint32_t exif = 0;
    t.walk(ifd0, [&](const Entry& e) {
        if (t.takeText(e)) return true;
        if (e.tag == kImageWidth) t.w = e.value;
        if (e.tag == kImageLength) t.h = e.value;
        if (e.tag == kDngVersion) dng = true;
        if (e.tag == kExifIfd) exif = e.value;
        return true;
    });
    if (dng || !t.cameraBegins("PENTAX")) return 0;
    // The chain is followed by hand through three directories, each compared with the earlier
    // ones. The JPEG of the third is taken as the last data of the file, so its end is the size.
    if (ifd1 != 0 && ifd1 != ifd0 && t.window(ifd1)) {
        const std::uint32_t ifd2 = t.nextOf(ifd1);
        if (ifd2 != ifd1 && ifd2 != ifd0 && t.jpegPreviewAt(ifd2, r->Preview1Offset, r->Preview1Length))
            r->Size = std::uint64_t(r->Preview1Offset) + r->Preview1Length;
    }
    Entry mn;
    if (t.makerNote(exif, mn) && mn.value != 0 && t.window(mn.value)) {
        // The directory starts after 6 bytes of note header. The length (0x0003) has the lower
        // tag, so stopping at the offset (0x0004) leaves both filled.
        t.walk(std::uint64_t(mn.value) + 6, [&](const Entry& e) {
            if (e.tag == 0x0003) r->Preview2Length = e.value;
            if (e.tag == 0x0004) {
                r->Preview2Offset = e.value;
                return false;
            }
            return true;
        });
    }
    t.close(r, true, true);
    return 1;
}

int RawFileSys::ParseEpsonErf(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    Tiff t(*this, d, lo, hi, 3, r);
    std::uint32_t ifd0 = 0;
    if (!firstDirectory(t, 1, 3, ifd0)) return 0;
    std::uint32_t exif = 0;
    t.walk(ifd0, [&](const Entry& e) {
        std::string text;
        // The image description stands in for Make: it goes first into the camera text, and the
        // "EPSON" test depends on it.
        if (e.tag == kImageDescription) {
            if (t.textFromWindow(e, text)) t.make(text);
        } else if (e.tag == kModel || e.tag == kDateTime) {
            if (t.textFromWindow(e, text)) t.takeTextValue(e.tag, text);
        } else if (e.tag == kExifIfd) {
            exif = e.value;
        }
        return true;
    });
    if (!t.cameraBegins("EPSON")) return 0;
    Entry mn, p;
    // The note's directory begins 8 bytes in. Entry 0x0280 gives the preview by position and
    // count, and the preview's end is taken as the end of the file.
    if (t.makerNote(exif, mn) && mn.value != 0 && t.window(mn.value) &&
        t.find(std::uint64_t(mn.value) + 8, 0x0280, p)) {
        r->Preview1Offset = p.value;
        r->Preview1Length = p.count;
        r->Size = std::uint64_t(p.value) + p.count;
    }
    t.close(r, true, true, false);
    return 1;
}

int RawFileSys::ParseMamiyaMef(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    Tiff t(*this, d, lo, hi, 3, r);
    std::uint32_t ifd0 = 0;
    if (!firstDirectory(t, 3, 2, ifd0)) return 0;
    std::uint32_t s = 0;
    t.walk(ifd0, [&](const Entry& e) {
        if (t.takeText(e)) return true;
        if (e.tag == kSubIfds) s = e.value;
        return true;
    });
    if (!t.cameraBegins("Mamiya")) return 0;
    if (s != 0 && t.window(s)) {
        // The SubIFD entry points to a list whose first offset is the raw directory; if those 4
        // bytes are cut off by the window, the position itself is tried.
        const std::uint32_t rdir = t.in(s, 4) ? t.v.u32(s, t.be) : s;
        if (t.window(rdir)) {
            t.walk(rdir, [&](const Entry& e) {
                // These files are big-endian, so a SHORT has to be read as 16 bits from the front
                // of the value field.
                if (e.tag == kImageWidth) t.w = t.in(e.at + 8, 2) ? t.v.u16(e.at + 8, t.be) : 0;
                if (e.tag == kImageLength) t.h = t.in(e.at + 8, 2) ? t.v.u16(e.at + 8, t.be) : 0;
                // The offset is assigned and the byte count added to it, which relies on the
                // offset coming first.
                if (e.tag == kStripOffsets) r->Size = e.value;
                if (e.tag == kStripByteCounts) r->Size += e.value;
                return true;
            });
        }
    }
    t.close(r, false, false);
    return 1;
}

int RawFileSys::ParsePanasonicRw2(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi,
                                  std::uint8_t* exactSize)
{
    Tiff t(*this, d, lo, hi, 3, r);
    // The third byte is "U" where TIFF has an asterisk, so header() cannot be used and the byte
    // order is set by hand.
    if (!t.v.has(0, 8) || !t.v.equals(0, "IIU\0", 4)) return 0;
    t.be = false;
    // From here on the file counts as accepted; the exits below go through this step, so exactSize
    // is set even when a directory could not be read.
    auto finish = [&] {
        t.close(r, false, false);
        *exactSize = 1;
        return 1;
    };
    const std::uint32_t ifd0 = t.v.le32(4);
    if (!t.window(ifd0)) return finish();
    std::uint32_t exif = 0;
    t.walk(ifd0, [&](const Entry& e) {
        switch (e.tag) {
        case 0x0002: t.w = e.value; break;
        case 0x0003: t.h = e.value; break;
        case kMake: case kModel: t.takeText(e); break;
        case kExifIfd: exif = e.value; break;
        case kStripOffsets: r->Size = e.value; break;
        case kStripByteCounts: r->Size += e.value; break;
        // The JPEG is stored as the entry's data, so its count is the length in bytes. It may be
        // replaced below by the smaller picture inside it.
        case 0x002E: r->Preview1Offset = e.value; r->Preview1Length = e.count; break;
        default: break;
        }
        return true;
    });
    if (exif != 0) {
        if (!t.window(exif)) return finish();
        Entry e;
        // The date comes from the Exif directory; the walk above passes on Make and Model alone.
        if (t.find(exif, kDateTimeOriginal, e)) {
            const std::uint64_t n = e.size();
            std::uint64_t base = 0, len = 0;
            if (n != 0 && t.readAt(e.value, t.windowBytes(), base, len) && e.value - base <= len &&
                n <= len - (e.value - base)) {
                t.date.assign(std::size_t(n), '\0');
                t.v.copy(e.value, t.date.data(), t.date.size());
            }
        }
    }
    const std::uint64_t p = r->Preview1Offset;
    if (p != 0 && t.window(p)) {
        // Skips the JPEG start marker (2), the APP1 marker and length (4) and "Exif" with two
        // zeros (6), to reach the TIFF header inside the preview. Offsets there are counted from
        // this point.
        const std::uint64_t b = p + 12;
        const bool fileOrder = t.be;
        t.be = t.v.equals(b, "MM\0*", 4);
        const std::uint64_t e0 = b + t.v.u32(b + 4, t.be);
        std::uint32_t next = 0;
        // The second directory describes the thumbnail. Its link must be present, non-zero and not
        // lead back to the first; if a test fails, the full JPEG remains the preview.
        if (t.window(e0) && t.nextDirectory(e0, next) && next != 0 && b + next != e0 && t.window(b + next)) {
            t.walk(b + next, [&](const Entry& e) {
                if (e.tag == kJpegOffset) r->Preview1Offset = std::uint32_t(b + e.value);
                if (e.tag == kJpegLength) r->Preview1Length = e.value;
                return true;
            });
        }
        t.be = fileOrder;
    }
    return finish();
}
