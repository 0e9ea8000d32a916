// Carving parsers of pictures: JPEG, PNG, GIF, BMP, Photoshop, PICT, Paint
// Shop Pro and iPhoto thumbnail caches.
#include <algorithm>
#include <cstring>

#include "scanners/raw/ParserSupport.h"
#include "scanners/raw/RawFileSys.h"

using namespace carve;

namespace {

// Preview pictures inside [from, to): the first FF D8 FF and the FF D9 after
// it give the first preview; every later start and end pair the second.
void findEmbeddedPictures(CarveView& v, std::uint64_t from, std::uint64_t to, FoundItemRecord* r)
{
    if (to <= from) return;
    // The range is searched as one piece of memory; if it can't be had, the record's preview
    // fields stay as they were.
    const std::uint8_t* w = v.span(from, std::size_t(to - from));
    if (!w) return;
    const std::size_t n = std::size_t(to - from);
    bool firstDone = false, firstOpen = false, secondOpen = false;
    // The bound leaves room for a two-byte end marker; the three-byte start marker needs its own
    // check of i + 3.
    for (std::size_t i = 0; i + 2 <= n; ++i) {
        if (w[i] != 0xFF) continue;
        if (w[i + 1] == 0xD8 && i + 3 <= n && w[i + 2] == 0xFF) {
            // While the first picture is open, further start markers are ignored, and the next FF
            // D9 closes it.
            if (!firstDone && !firstOpen) {
                r->Preview1Offset = std::uint32_t(from + i);
                firstOpen = true;
            } else if (firstDone) {
                r->Preview2Offset = std::uint32_t(from + i);
                secondOpen = true;
            }
        } else if (w[i + 1] == 0xD9) {
            if (firstOpen) {
                // Offsets count from the start of the view, not of the range, and the length
                // includes the end marker. With from 12, a start at i = 100 and an end at i = 600
                // give offset 112 and length 502.
                r->Preview1Length = std::uint32_t(from + i - r->Preview1Offset + 2);
                firstOpen = false;
                firstDone = true;
            } else if (secondOpen) {
                r->Preview2Length = std::uint32_t(from + i - r->Preview2Offset + 2);
                secondOpen = false;
            }
        }
    }
}

}  // namespace

// Reads the Exif block first for previews, name text and date, then walks the markers for the
// picture size and the end of the file. Once the signature has matched, the result is 1 even if
// the walk breaks off early; the size is then the position reached.
int RawFileSys::ParseJpeg(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi, std::uint8_t* exactSize)
{
    clear(r);
    constexpr std::uint64_t kSearch = 31457280;
    // The two early returns of 0 below leave this search limit in the record as its size.
    r->Size = kSearch;
    const std::uint64_t start = StartSectorOf(lo, hi);
    const std::uint64_t first = 2ull * SectorSize();
    CarveView v(*this, d, start, kOpenLimit);
    if (!v.has(0, 4)) return 0;
    static const std::uint8_t kApp[] = {0xE0, 0xE1, 0xE2, 0xEC, 0xED, 0xEE, 0xFE};
    if (!v.equals(0, "\xFF\xD8\xFF", 3) || !std::count(std::begin(kApp), std::end(kApp), v.u8(3))) return 0;

    // End of the first segment. Its length field at 4 counts itself but not the marker before it:
    // a JFIF segment of length 16 ends at 20.
    const std::uint64_t s = std::uint64_t(v.be16(4)) + 4;
    std::uint64_t pos = s;
    std::string nameText;
    std::string dateText;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    bool ended = false;
    std::uint64_t size = 0;

    const bool sInFirst = s + 4 <= first;
    const bool exifAtS = sInFirst && v.equals(s, "\xFF\xE1", 2);
    const bool jpegExifAtS = sInFirst && v.equals(s, "\xFF\xD8\xFF\xE1", 4);
    if (v.u8(3) == 0xE1 || exifAtS || jpegExifAtS) {
        // p is the position of the Exif segment's length field: 4 when that segment comes first,
        // otherwise just after the marker found at s. With s = 20 and FF E1 there, p is 22.
        const std::uint64_t p = exifAtS ? s + 2 : jpegExifAtS ? s + 4 : 4;
        const std::uint64_t len = p + 2 <= first ? v.be16(p) : v.be16(4);
        const std::uint64_t e = p + len;
        // The marker walk resumes after this block, so the segments up to here are not visited
        // again.
        pos = e;
        if (!v.has(0, std::size_t(e))) {
            size = e;
            ended = true;
        } else {
            // The block's bytes are [0, e): nothing after it is looked at here.
            findEmbeddedPictures(v, p + 2, e, r);
            // The TIFF header follows the two length bytes and the six bytes "Exif\0\0"; for p = 4
            // it starts at 12.
            const std::uint64_t t = p + 8;
            if (t + 8 <= e) {
                // The big-endian test includes the directory offset of 8, which is why the entry
                // count is read at t + 8 and the 12-byte entries start at t + 10. Any other header
                // is read as little-endian.
                const bool be = v.equals(t, "MM\0*\0\0\0\x08", 8);
                const std::uint64_t n = t + 10 <= e ? v.u16(t + 8, be) : 0;
                std::uint64_t total = 0;
                std::uint64_t length = 0;
                for (std::uint64_t k = 0; k < n; ++k) {
                    const std::uint64_t ent = t + 10 + 12 * k;
                    if (ent + 12 > e) break;
                    const std::uint16_t type = v.u16(ent + 2, be);
                    const std::uint32_t count = v.u32(ent + 4, be);
                    const std::uint32_t valueOffset = v.u32(ent + 8, be);
                    if (const std::uint64_t ts = tiffTypeSize(type)) length = std::uint64_t(count) * ts;
                    if (!(valueOffset > t && valueOffset < e)) continue;
                    const std::uint64_t at = t + valueOffset;
                    // All values together may take 255 bytes. The first one over that, or reaching
                    // the end of the block, ends the directory walk instead of being skipped.
                    if (at + length >= e || total + length > 255) break;
                    total += length;
                    // Values of up to four bytes sit in the entry itself, so valueOffset is no
                    // offset for them.
                    if (length <= 4) continue;
                    std::string value(std::size_t(length), '\0');
                    if (!v.copy(at, value.data(), value.size())) break;
                    int colons = 0;
                    int nuls = 0;
                    for (char& c : value) {
                        if (c == ':') {
                            c = '-';
                            ++colons;
                        } else if (c == 0) {
                            ++nuls;
                        }
                    }
                    // A text value has one closing NUL; two or more mark the value as something
                    // other than a single text.
                    if (nuls >= 2) continue;
                    // An Exif date such as "2004:05:17 10:22:31" has exactly four colons, so it
                    // goes to the date and stays out of the name. A later date replaces an earlier
                    // one.
                    if (colons >= 4) {
                        if (value.size() < 128) dateText = value;
                        continue;
                    }
                    std::replace(value.begin(), value.end(), '\0', ' ');
                    // Texts of several entries are joined, and the total is cut at 256 characters.
                    nameText += value.substr(0, 256 - std::min<std::size_t>(256, nameText.size()));
                }
            }
        }
    }

    // Marker walk. Each step moves at least two bytes; a file of more
    // markers than any real picture holds ends the walk.
    for (int steps = 0; !ended; ++steps) {
        if (aborted() || steps > 65536) {
            size = pos;
            break;
        }
        if (!v.has(pos, 1)) {
            size = pos;
            break;
        }
        if (v.u8(pos) != 0xFF) {
            size = pos + 1;
            break;
        }
        const std::uint8_t m = v.u8(pos + 1);
        if ((m >= 0xE0 && m <= 0xE9) || m == 0xEC || m == 0xEE || m == 0xFE || m == 0xDB || m == 0xC4 ||
            m == 0xDD) {
            // The stored length counts its own two bytes but not the marker, hence the 2 added
            // here and in the other segment branches.
            pos += 2 + std::uint64_t(v.be16(pos + 2));
        } else if (m == 0xC0 || m == 0xC2 || m == 0xC3) {
            // A frame header holds the marker, length and one precision byte before the height at
            // 5 and the width at 7.
            height = v.be16(pos + 5);
            width = v.be16(pos + 7);
            pos += 2 + std::uint64_t(v.be16(pos + 2));
        } else if (m == 0xED) {
            // Both searches stop at the segment's end, so a start marker without an end marker
            // can't take the end of the main picture for its own.
            const std::uint64_t l = v.be16(pos + 2);
            const std::uint64_t seg = pos + 2;
            pos += l + 2;
            // Photoshop resources may hold a thumbnail: search the segment only.
            if (auto st = v.find("\xFF\xD8\xFF", seg, seg + l)) {
                r->Preview2Offset = std::uint32_t(*st);
                if (auto en = v.find("\xFF\xD9", *st + 3, seg + l))
                    r->Preview2Length = std::uint32_t(*en - *st + 2);
            }
        } else if (m == 0xDA) {
            pos += 2;
            // Inside scan data an FF byte is followed by a stuffed zero or a restart marker, so FF
            // D9 can't occur there by chance. Searching for it directly also passes over the
            // further scans of a progressive picture.
            if (auto en = v.find("\xFF\xD9", pos, pos + kSearch)) {
                size = *en + 2;
                break;
            }
            pos += kSearch;
        } else {
            size = pos + 1;
            break;
        }
    }

    // When no preview length was found, setSize stores the size of the whole file in its place.
    setSize(r, size);
    *exactSize = 1;
    QString& name = App().FoundName;
    // The name is shared by all parsers and would otherwise keep the last file's text. Text goes
    // in before the dimensions, because appendSizePicture puts its dash only after a name that
    // isn't empty.
    name.clear();
    if (!nameText.empty()) name = latin(nameText);
    appendSizePicture(name, width, height);
    AppendSectorSuffix(start);
    if (!dateText.empty()) r->CreatedTime = DateTextToFileTime(dateText);
    return 1;
}

// Searches for chunk types byte by byte up to the image data, jumps from IDAT to IDAT by length,
// then walks the remaining chunks to IEND. Throughout the search p points at a chunk's type, so
// its length is at p - 4 and its data at p + 4.
int RawFileSys::ParsePng(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    clear(r);
    const std::uint64_t start = StartSectorOf(lo, hi);
    CarveView v(*this, d, start, kOpenLimit);
    if (!v.equals(0, "\x89PNG", 4)) return 0;
    constexpr std::uint64_t kScan = 10485760;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string source;
    std::string date;
    std::uint64_t p = 0;
    std::uint64_t scanned = 0;
    std::uint64_t size = 0;
    while (size == 0) {
        if (aborted() || scanned > kScan) return 0;
        std::size_t avail = 0;
        const std::uint8_t* w = v.at(p, avail);
        // At least four bytes are needed for the search below to move on; with fewer, the same
        // window would be asked for again and again.
        if (!w || avail < 4) return 0;
        std::size_t i = 0;
        int tag = 0;
        for (; i + 4 <= avail && scanned + i <= kScan; ++i) {
            const std::uint8_t* b = w + i;
            if (b[0] == 'I' && b[1] == 'H' && b[2] == 'D' && b[3] == 'R') { tag = 1; break; }
            if (b[0] == 't' && b[1] == 'E' && b[2] == 'X' && b[3] == 't') { tag = 2; break; }
            if (b[0] == 'I' && b[1] == 'D' && b[2] == 'A' && b[3] == 'T') { tag = 3; break; }
        }
        scanned += i;
        p += i;
        if (!tag) {
            // The search stopped three bytes short of the window's end, and a type may straddle
            // the border. If it stopped earlier, the scan limit was reached.
            if (i + 4 > avail) continue;  // the next window starts where the tag could begin
            return 0;
        }
        if (tag == 1) {
            width = v.be32(p + 4);
            height = v.be32(p + 8);
            // One byte past the type is enough to keep it from being found again.
            ++p;
            ++scanned;
        } else if (tag == 2) {
            const std::uint64_t c = p >= 4 ? v.be32(p - 4) : 0;
            // The value follows the keyword and its NUL, so seven bytes come off the chunk length
            // for "Source" and thirteen for "CreationTime".
            if (v.equals(p + 4, "Source\0", 7) && c > 7) source = v.text(p + 11, std::size_t(std::min<std::uint64_t>(c - 7, 256)));
            if (v.equals(p + 4, "CreationTime\0", 13) && c > 13)
                date = v.text(p + 17, std::size_t(std::min<std::uint64_t>(c - 13, 32)));
            ++p;
            ++scanned;
        } else {
            const std::uint64_t c = p >= 4 ? v.be32(p - 4) : 0;
            // With the type at p, the data and the CRC end at p + c + 8, so the following chunk
            // has its length at next + 8 and its type at next + 12. For p = 41 and c = 8192 these
            // are 8241 and 8245.
            const std::uint64_t next = p + c;
            if (!v.has(next, 20)) return 0;
            // The scan limit applies to bytes searched without reaching image data, not to the
            // file as a whole.
            scanned = 0;
            if (v.equals(next + 12, "IDAT", 4)) {
                p = next + 4;  // at least past this chunk's type, even for an empty chunk
                continue;
            }
            // The image data ended: walk the chunks after it to IEND.
            size = next + 20;
            std::uint64_t q = next + 8;
            for (int k = 0; k < 4096 && !aborted(); ++k) {
                const std::uint32_t len = v.be32(q, 0xFFFFFFFF);
                const std::uint8_t* t = v.span(q + 4, 4);
                if (!t || len > 0x7FFFFFFF) break;
                bool letters = true;
                // PNG chunk types are four ASCII letters; setting bit 0x20 folds upper case to
                // lower case for the test.
                for (int j = 0; j < 4; ++j) letters = letters && ((t[j] | 0x20) >= 'a' && (t[j] | 0x20) <= 'z');
                if (!letters) break;
                const bool iend = std::memcmp(t, "IEND", 4) == 0;
                q += 12 + std::uint64_t(len);
                if (iend) {
                    size = q;
                    break;
                }
            }
        }
    }
    setSize(r, size);
    QString& name = App().FoundName;
    name = latin(source);
    appendSizePicture(name, width, height);
    AppendSectorSuffix(start);
    if (!date.empty()) r->CreatedTime = DateTextToFileTime(date);
    return 1;
}

// Steps over the colour table and then block by block to the trailer. Data that fits no known
// block ends the file at that position, and the result is still 1.
int RawFileSys::ParseGif(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    clear(r);
    const std::uint64_t start = StartSectorOf(lo, hi);
    CarveView v(*this, d, start, kOpenLimit);
    if (!v.has(0, 13)) return 0;
    if (!v.equals(0, "GIF87a", 6) && !v.equals(0, "GIF89a", 6)) return 0;
    const std::uint16_t width = v.le16(6);
    const std::uint16_t height = v.le16(8);
    const std::uint8_t flags = v.u8(10);
    std::uint64_t f = 13;
    // The low three bits give the table size as a power of two, at three bytes a colour: flags of
    // 0xF7 mean 256 colours or 768 bytes, so the blocks start at 781.
    if (flags & 0x80) f += 3ull << ((flags & 7) + 1);

    // A block starts here: extension introducers, an image descriptor next
    // to a zero byte, the trailer.
    auto blockStart = [&](std::uint64_t x) {
        const std::uint8_t a = v.u8(x), b = v.u8(x + 1);
        if (a == 0x21 && (b == 0x01 || b == 0xFF || b == 0xFE)) return true;
        if (a == 0x00 && (b == 0x3B || b == 0x3C) && v.u8(x + 2) == 0x00) return true;
        // 0x2C is also a possible sub-block length (44), so it counts as a descriptor only with a
        // zero byte before or after it.
        if (a == 0x2C && ((x > 0 && v.u8(x - 1) == 0) || b == 0)) return true;
        if (a == 0x21 && b == 0xF9 && x > 0 && v.u8(x - 1) == 0) return true;
        return false;
    };
    // Follows sub-blocks from x to the zero length byte and steps over it.
    auto chain = [&](std::uint64_t x) {
        for (std::uint64_t k = 0; k < (1u << 24) && v.has(x, 1); ++k) {
            const std::uint8_t n = v.u8(x);
            if (n == 0) return x + 1;
            x += std::uint64_t(n) + 1;
        }
        return x;
    };

    const std::uint64_t maxSteps = 3ull * SectorSize();
    for (std::uint64_t step = 0; step < maxSteps && !aborted() && v.has(f, 2); ++step) {
        const std::uint8_t a = v.u8(f), b = v.u8(f + 1);
        if (a == 0x3B) {  // trailer right after the last block
            f += 1;
            break;
        }
        if (a == 0x21 && (b == 0xFF || b == 0x01 || b == 0xFE)) {
            // Passes the introducer, the label, the size byte and the first sub-block. A looping
            // extension with sub-blocks of 11 and 3 bytes moves f by 14, then 4, then 1 for the
            // closing zero, 19 in all.
            f += 3 + std::uint64_t(v.u8(f + 2));
            if (const std::uint8_t n = v.u8(f)) f += std::uint64_t(n) + 1;
            f = chain(f);
        } else if (a == 0x21 && b == 0xF9) {
            // A graphic control extension has a fixed length: introducer, label, size byte, four
            // data bytes and a zero. That zero is what lets the image descriptor after it be
            // recognised.
            f += 8;
        } else if (a == 0x2C && ((f > 0 && v.u8(f - 1) == 0) || b == 0)) {
            const std::uint8_t local = v.u8(f + 9);
            // Ten bytes of descriptor and the LZW code size byte. The local colour table lies
            // between the two, but adding it afterwards gives the same position.
            f += 11;
            if (local & 0x80) f += 3ull << ((local & 7) + 1);
            for (std::uint64_t k = 0; k < (1u << 24) && v.has(f, 1); ++k) {
                // Tested before the byte is used as a length, so that a block start is left for
                // the outer loop and not jumped over as picture data.
                if (blockStart(f)) break;
                const std::uint8_t n = v.u8(f);
                f += std::uint64_t(n) + 1;
                if (n == 0) break;
            }
        } else if (a == 0x00 && (b == 0x3B || b == 0x3C)) {
            f += 2;  // a last zero byte and the trailer
            break;
        } else {
            break;
        }
    }
    setSize(r, f);
    QString& name = App().FoundName;
    name.clear();
    appendSizePicture(name, width, height);
    AppendSectorSuffix(start);
    return 1;
}

// Computes the size from the header alone, which is why the view covers a single sector. The
// header length at 14 decides where the dimensions are stored and how wide they are.
int RawFileSys::ParseBmp(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    clear(r);
    const std::uint64_t start = StartSectorOf(lo, hi);
    CarveView v(*this, d, start, SectorSize());
    if (!v.has(0, 54) || v.le32(6) != 0) return 0;
    const std::uint64_t h = v.le32(14), dataOff = v.le32(10), fileSize = v.le32(2), imageSize = v.le32(34);
    std::uint64_t width = 0, height = 0, size = 0;
    // Top-down pictures store a negative height.
    auto magnitude = [](std::uint32_t x) { return std::uint64_t(std::int64_t(std::int32_t(x)) < 0 ? -std::int64_t(std::int32_t(x)) : x); };
    if (h == 12) {
        width = v.le16(18);
        height = v.le16(20);
        const std::uint64_t bits = v.le16(24);
        // The larger of computed and declared size wins. The computed one counts no row padding:
        // 101 x 50 at 24 bits with data at 26 gives 15176, so a declared 15226 is used.
        size = std::max(dataOff + height * bits * width / 8, fileSize);
    } else if (imageSize != 0) {
        width = magnitude(v.le32(18));
        height = magnitude(v.le32(22));
        // A stored image size is used as it is, since for compressed pictures the dimensions don't
        // tell the data length.
        size = imageSize + dataOff;
    } else {
        width = magnitude(v.le32(18));
        std::uint64_t bits = 0;
        if (h < 40) {
            height = magnitude(v.le32(20));
            bits = v.le16(24);
        } else {
            height = magnitude(v.le32(22));
            bits = v.le16(28);
        }
        size = std::max(dataOff + bits * width * height / 8, fileSize);
    }
    // Damaged headers can yield huge products; anything above 50 MiB is refused, as is a size of
    // zero.
    if (size > 52428800 || size == 0) return 0;
    setSize(r, size);
    QString& name = App().FoundName;
    name.clear();
    appendSizePicture(name, width, height);
    AppendSectorSuffix(start);
    return 1;
}

// Passes three sections of variable length (colour data, resources, layers) to reach the merged
// image, whose length must be computed because the format doesn't store it. The resources are then
// walked a second time for a name; failing to find one doesn't change the result.
int RawFileSys::ParsePhotoshopPsd(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi,
                                  std::uint8_t* exactSize)
{
    clear(r);
    if (aborted()) return 0;
    const std::uint64_t start = StartSectorOf(lo, hi);
    CarveView v(*this, d, start, kOpenLimit);
    if (!v.has(0, 30)) return 0;
    const std::uint64_t channels = v.be16(12);
    const std::uint64_t height = v.be32(14);
    const std::uint64_t width = v.be32(18);
    const std::uint64_t cm = v.be32(26);
    // Photoshop documents hold at most 56 channels and 300,000 rows.
    if (channels == 0 || channels > 56 || height > 300000 || width > 300000) return 0;
    // The colour data starts at 30, and the four-byte resource length follows it. With cm = 0, lr
    // = 1000 and ll = 2000, the resources start at 34, the layer length is at 1034 and the image
    // data at 3038.
    const std::uint64_t rOff = cm + 34;
    if (!v.equals(rOff, "8BIM", 4)) return 0;
    const std::uint64_t lr = v.be32(cm + 30);
    if (!v.has(rOff + lr, 4)) return 0;
    const std::uint64_t ll = v.be32(rOff + lr);
    const std::uint64_t q = rOff + lr + 4 + ll;
    if (!v.has(q, 2)) return 0;
    const std::uint16_t compression = v.be16(q);
    std::uint64_t data = 0;
    if (compression == 1) {
        const std::uint64_t rows = height * channels;
        // Compressed data opens with a table of two-byte lengths, one for each row of each
        // channel. The data size is that table plus the sum of its entries.
        data = 2 * rows;
        for (std::uint64_t k = 0; k < rows; ++k) {
            // There can be millions of rows, so the abort flag is polled once every 65536.
            if ((k & 0xFFFF) == 0 && aborted()) return 0;
            const std::uint8_t* b = v.span(q + 2 + 2 * k, 2);
            if (!b) return 0;
            data += std::uint64_t(b[0] << 8 | b[1]);
        }
    } else if (compression == 0) {
        // Raw rows hold depth bits a sample (1, 8, 16 or 32), bit rows padded to whole bytes.
        const std::uint64_t depth = v.be16(22);
        data = (width * depth + 7) / 8 * height * channels;
    } else {
        return 0;
    }
    // The 2 is the compression field at q, which data doesn't include.
    setSize(r, q + data + 2);
    *exactSize = 1;

    QString& name = App().FoundName;
    name.clear();
    std::uint64_t pos = rOff;
    for (int k = 0; k < 10000 && pos < rOff + lr && !aborted(); ++k) {
        if (!v.equals(pos, "8BIM", 4)) {
            // Allows a resource to start one byte later than computed.
            if (!v.equals(pos + 1, "8BIM", 4)) break;
            ++pos;
        }
        if (v.equals(pos + 4, "\x04\x1A\0\0", 4)) {
            const std::uint64_t n = std::min<std::uint64_t>(v.be16(pos + 34), 128);
            std::string text;
            // The text has two bytes a character, high byte first. Taking the low byte of each,
            // from 37 on, keeps Latin-1 characters intact.
            for (std::uint64_t c = 0; c < n; ++c) {
                if (!v.has(pos + 37 + 2 * c, 1)) break;
                text.push_back(char(v.u8(pos + 37 + 2 * c)));
            }
            name = latin(text.substr(0, text.find('\0')));
            break;
        }
        // Resource data is padded to an even length, so 5 becomes 6 while 6 stays. The 12 header
        // bytes added below keep the walk moving even for an empty resource.
        const std::uint64_t m = (std::uint64_t(v.be32(pos + 8)) + 1) & ~std::uint64_t(1);
        pos += m + 12;
    }
    AppendSectorSuffix(start);
    return 1;
}

// Takes the size directly from the field at 260, with no walk and no check against the data that
// follows.
int RawFileSys::ParsePict(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    clear(r);
    CarveView v(*this, d, StartSectorOf(lo, hi), 2ull * SectorSize());
    if (!v.equals(139, "Vjpeg", 5) || !v.has(260, 4)) return 0;
    r->Size = v.be32(260);
    return 1;
}

int RawFileSys::ParsePaintShopPro(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    clear(r);
    constexpr std::uint64_t kWindow = 20971520;
    CarveView v(*this, d, StartSectorOf(lo, hi), kWindow);
    if (!v.equals(0, "Pain", 4) || aborted()) return 0;
    std::uint64_t pos = 36;
    int blocks = 0;
    while (pos + 4 < kWindow && v.equals(pos, "\x7E\x42\x4B\x00", 4)) {
        // The block header has 10 bytes with the data length at 6, so a block at 36 with length
        // 100 leads to 146. The first position without the block mark is the end of the file.
        pos += 10 + std::uint64_t(v.le32(pos + 6));
        ++blocks;
    }
    if (blocks == 0) return 0;
    setSize(r, pos);
    return 1;
}

// Counts picture slots at a fixed spacing of 8192 bytes until one doesn't begin with a JPEG
// header. The spacing is built on 512 whatever the sector size of the medium.
int RawFileSys::ParseIPhotoCache(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    clear(r);
    if (aborted()) return 0;
    constexpr std::uint64_t kSs = 512;
    CarveView v(*this, d, StartSectorOf(lo, hi), kOpenLimit, 32 * 1024);
    if (!v.has(0, 18)) return 0;
    std::uint64_t slot = 0;
    if (v.equals(0, "iPhotoSegmentCache", 18))
        slot = 8 * kSs;
    else if (v.equals(0, "\0\0\x20\0\0\0", 6))
        slot = 8 * kSs + 4;
    else
        return 0;
    // A slot must open with one of two exact headers, Exif or JFIF, segment length included; a
    // general JPEG start is not enough.
    auto isSlot = [&](std::uint64_t at) {
        return v.equals(at, "\xFF\xD8\xFF\xE1\x00\xC4\x45\x78\x69\x66", 10) ||
               v.equals(at, "\xFF\xD8\xFF\xE0\x00\x10\x4A\x46\x49\x46", 10);
    };
    if (slot > 12800 || !isSlot(slot)) return 0;
    std::uint64_t slotCount = 1;
    for (std::uint64_t at = slot + 16 * kSs; !aborted() && isSlot(at); at += 16 * kSs) ++slotCount;
    // A single match could be an ordinary JPEG that happens to lie there, so two slots in a row
    // are required. Two give 4096 + 2 * 8192 = 20480 bytes.
    if (slotCount < 2) return 0;
    r->Size = 8 * kSs + 16 * kSs * slotCount;
    return 1;
}
