// Types carved at their row's fixed size: the header fields every file of
// the type has are checked before the size is taken, so that random bytes
// holding a two- or three-byte signature are not carved as ten megabytes of
// a format they are not. Archives whose end can be read from their own
// structure (7-Zip, bzip2, tar) end there, within the row's size.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <cstdint>
#include <optional>

#include "scanners/raw/CarveView.h"
#include "scanners/raw/CarveWindow.h"
#include "scanners/raw/ParserSupport.h"
#include "scanners/raw/RawFileSys.h"

using namespace carve;

namespace {

// The zlib stream header (RFC 1950): deflate, a window of at most 32 KiB,
// no preset dictionary, and the check bits.
bool zlibHeader(std::uint8_t cmf, std::uint8_t flg)
{
    return (cmf & 0x0F) == 8 && (cmf >> 4) <= 7 && (flg & 0x20) == 0 && (std::uint32_t(cmf) << 8 | flg) % 31 == 0;
}

// A FLIC file of 8-bit frames: a 128-byte header, then the first chunk,
// a prefix chunk (F100) or a frame (F1FA), with a size that fits the file.
bool flicHeader(CarveView& v)
{
    if (!v.has(0, 128 + 6)) return false;
    const std::uint32_t fileSize = v.le32(0);
    if (fileSize < 128 + 6) return false;
    const std::uint32_t chunkSize = v.le32(128);
    const std::uint16_t chunkType = v.le16(132);
    if (chunkType != 0xF100 && chunkType != 0xF1FA) return false;
    return chunkSize >= 6 && chunkSize <= fileSize - 128;
}

// The main header of an ARJ archive: its basic-header size (at most 2600
// bytes, at least the fixed part it declares), the archive-header file
// type 2, and the CRC-32 of the basic header that follows it.
bool arjHeader(CarveView& v)
{
    const std::uint16_t size = v.le16(2);
    if (size < 30 || size > 2600 || !v.has(4, std::size_t(size) + 4)) return false;
    const std::uint8_t fixedPart = v.u8(4);
    if (fixedPart < 30 || fixedPart > size || v.u8(10) != 2) return false;
    const std::uint8_t* h = v.span(4, size);
    return h && crc32(h, size) == v.le32(4 + std::uint64_t(size));
}

// An LHA member header "-lhN-": a known method, the header level 0, 1 or
// 2, and for levels 0 and 1 the header's byte sum.
bool lhaHeader(CarveView& v)
{
    if (!v.has(0, 22)) return false;
    const std::uint8_t method = v.u8(5);
    if (!((method >= '0' && method <= '7') || method == 'd') || v.u8(6) != '-') return false;
    const std::uint8_t level = v.u8(20);
    if (level == 2) {
        const std::uint16_t total = v.le16(0);
        return total >= 26 && total <= 4096;
    }
    if (level > 1) return false;
    const std::uint8_t size = v.u8(0);
    if (size < 20 || !v.has(2, size)) return false;
    const std::uint8_t* h = v.span(2, size);
    if (!h) return false;
    std::uint8_t sum = 0;
    for (std::uint8_t i = 0; i < size; ++i) sum = std::uint8_t(sum + h[i]);
    return sum == v.u8(1);
}

// A binary netpbm header after "P5\n" or "P6\n": optional comment lines,
// then width, height and largest value in decimal, separated by white
// space, the largest value 1 to 65535 and followed by one white-space byte.
bool netpbmHeader(CarveView& v)
{
    std::uint64_t p = 3;
    const std::uint64_t limit = 4096;
    auto space = [](std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    for (int field = 0; field < 3; ++field) {
        // White space and comments before the number.
        while (p < limit && v.has(p, 1)) {
            const std::uint8_t c = v.u8(p);
            if (space(c)) {
                ++p;
            } else if (c == '#') {
                while (p < limit && v.has(p, 1) && v.u8(p) != '\n') ++p;
            } else {
                break;
            }
        }
        std::uint64_t value = 0;
        int digits = 0;
        while (p < limit && v.has(p, 1) && std::isdigit(v.u8(p)) && digits < 6) {
            value = value * 10 + (v.u8(p) - '0');
            ++digits;
            ++p;
        }
        if (digits == 0 || value == 0 || !v.has(p, 1) || !space(v.u8(p))) return false;
        if (field == 2 && value > 65535) return false;
        if (field < 2 && value > 100000) return false;
    }
    return true;
}

// The uncompressed-length-free checks of a compressed SWF: a version that
// exists, a length no smaller than the header, and a zlib stream.
bool compressedSwfHeader(CarveView& v)
{
    if (!v.has(0, 10)) return false;
    const std::uint8_t version = v.u8(3);
    return version >= 6 && version <= kLastSwfVersion && v.le32(4) >= 21 && zlibHeader(v.u8(8), v.u8(9));
}

// The end of a 7-Zip archive from its start header, when the header's
// CRC-32 holds: the 32-byte start header, the packed streams and the end
// header. 0 when the start header is damaged.
std::uint64_t sevenZipEnd(CarveView& v)
{
    if (!v.has(0, 32) || v.u8(6) != 0) return 0;
    const std::uint8_t* h = v.span(12, 20);
    if (!h || crc32(h, 20) != v.le32(8)) return 0;
    const std::uint64_t offset = v.le64(12), size = v.le64(20);
    if (offset > kOpenLimit || size > kOpenLimit || size == 0) return 0;
    return 32 + offset + size;
}

// A bzip2 stream ends with the 48-bit mark 0x177245385090 at any bit
// position, the 32-bit stream CRC and padding to a whole byte; streams
// written one after another ("BZh" again) belong to the same file. The end
// of the last stream found within limit, or 0.
std::uint64_t bzip2End(CarveView& v, std::uint64_t limit)
{
    constexpr std::uint64_t kEndMark = 0x177245385090ull;
    constexpr std::uint64_t kMask = 0xFFFFFFFFFFFFull;
    constexpr std::array<std::uint8_t, 10> kStreamStart = {'B', 'Z', 'h', 0, 0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
    std::uint64_t end = 0;
    std::uint64_t pos = 4;  // past "BZh" and the level
    std::uint64_t bits = 0;
    int held = 0;
    while (pos < limit) {
        if (aborted()) return 0;
        std::size_t avail = 0;
        const std::uint8_t* p = v.at(pos, avail);
        if (!p) break;
        avail = std::size_t(std::min<std::uint64_t>(avail, limit - pos));
        std::size_t i = 0;
        bool found = false;
        for (; i < avail; ++i) {
            bits = bits << 8 | p[i];
            if (++held < 6) continue;
            for (int s = 0; s < 8; ++s) {
                if (((bits >> s) & kMask) == kEndMark) {
                    found = true;
                    break;
                }
            }
            if (found) break;
        }
        if (!found) {
            pos += avail;
            continue;
        }
        // The mark ends in byte pos + i; the CRC's 32 bits end in the fourth
        // byte after it whatever the bit position, and the stream with it.
        end = pos + i + 5;
        if (end > limit) return 0;
        std::array<std::uint8_t, 10> next{};
        if (!v.copy(end, next.data(), next.size()) || std::memcmp(next.data(), kStreamStart.data(), 3) != 0 ||
            next[3] < '1' || next[3] > '9' || std::memcmp(next.data() + 4, kStreamStart.data() + 4, 6) != 0)
            return end;
        pos = end + 4;
        bits = 0;
        held = 0;
    }
    return 0;
}

// A tar header block: its checksum (the byte sum with the checksum field
// taken as blanks) equals the octal number stored in that field.
bool tarChecksumHolds(const std::uint8_t* h)
{
    std::uint32_t sum = 0;
    for (int i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? ' ' : h[i];
    std::uint32_t stored = 0;
    int digits = 0;
    for (int i = 148; i < 156; ++i) {
        const std::uint8_t c = h[i];
        if (c == ' ' || c == 0) {
            if (digits) break;
            continue;
        }
        if (c < '0' || c > '7') return false;
        stored = stored * 8 + (c - '0');
        ++digits;
    }
    return digits > 0 && stored == sum;
}

// The member size of a tar header: octal digits, or a big-endian binary
// number when the field's first byte has its top bit set.
std::optional<std::uint64_t> tarMemberSize(const std::uint8_t* h)
{
    const std::uint8_t* f = h + 124;
    std::uint64_t size = 0;
    if (f[0] & 0x80) {
        for (int i = 1; i < 12; ++i) {
            if (size >> 56) return std::nullopt;
            size = size << 8 | f[i];
        }
        return size;
    }
    bool any = false;
    for (int i = 0; i < 12; ++i) {
        const std::uint8_t c = f[i];
        if (c == ' ' || c == 0) {
            if (any) break;
            continue;
        }
        if (c < '0' || c > '7') return std::nullopt;
        size = size * 8 + (c - '0');
        any = true;
    }
    return size;
}

bool zeroBlock(const std::uint8_t* b)
{
    for (int i = 0; i < 512; ++i)
        if (b[i]) return false;
    return true;
}

// The end of a tar archive: member headers (each checksum holding) and
// their data, then the end-of-archive zero blocks, and the zero blocks that
// pad the archive to its 10240-byte record. 0 when a header does not hold
// or the end lies beyond limit.
std::uint64_t tarEnd(CarveView& v, std::uint64_t limit)
{
    constexpr std::uint64_t kRecord = 10240;
    std::uint64_t pos = 0;
    while (pos + 512 <= limit) {
        if (aborted()) return 0;
        const std::uint8_t* h = v.span(pos, 512);
        if (!h) return 0;
        if (zeroBlock(h)) break;
        if (!tarChecksumHolds(h)) return 0;
        const auto size = tarMemberSize(h);
        if (!size) return 0;
        // Links, devices, folders and pipes carry no data whatever their size field says.
        const std::uint8_t type = h[156];
        const bool hasData = !(type >= '1' && type <= '6');
        const std::uint64_t data = hasData ? (*size + 511) / 512 * 512 : 0;
        if (data > limit) return 0;
        pos += 512 + data;
    }
    if (pos + 512 > limit) return 0;
    // The end-of-archive mark, then the record's padding.
    std::uint64_t end = pos + 512;
    const std::uint64_t recordEnd = std::min((pos + 1024 + kRecord - 1) / kRecord * kRecord, limit);
    while (end + 512 <= recordEnd) {
        const std::uint8_t* b = v.span(end, 512);
        if (!b || !zeroBlock(b)) break;
        end += 512;
    }
    return end;
}

}  // namespace

int RawFileSys::ParseFixedSizeType(std::uint8_t id, FoundItemRecord* r, DriveId d, std::uint64_t start,
                                   std::uint32_t sizeKb, std::uint8_t* exactSize)
{
    const std::uint64_t rowSize = std::uint64_t(sizeKb) * 1024;
    CarveView v(*this, d, start, std::max<std::uint64_t>(rowSize, 64 * 1024));
    std::uint64_t measured = 0;
    switch (id) {
    case 83:  // compressed SWF
        if (!compressedSwfHeader(v)) return 0;
        break;
    case 177:  // WordPerfect documents and graphics: the "\xFFWPC" file id at 0
    case 185:
        if (!v.equals(0, "\xFFWPC", 4)) return 0;
        break;
    case 186:  // CorelDRAW: a RIFF form of type "CDR?"
        if (!v.equals(0, "RIFF", 4) || v.le32(4) < 4) return 0;
        break;
    case 192:  // PGM, PPM
    case 193:
        if (!netpbmHeader(v)) return 0;
        break;
    case 207:
        if (!flicHeader(v)) return 0;
        break;
    case 216:
        if (!arjHeader(v)) return 0;
        break;
    case 219:
        if (!lhaHeader(v)) return 0;
        break;
    case 218:
        measured = sevenZipEnd(v);
        break;
    case 96:
        measured = bzip2End(v, readableExtent(*this, start, rowSize));
        break;
    case 221:
        measured = tarEnd(v, readableExtent(*this, start, rowSize));
        break;
    default:
        break;
    }
    if (measured == 0) return ParseFixedSizeFile(r, sizeKb);
    r->Size = measured;
    r->Preview1Offset = 0;
    r->Preview1Length = std::uint32_t(std::min<std::uint64_t>(measured, UINT32_MAX));
    if (exactSize) *exactSize = 1;
    return 1;
}
