// Carving parsers of movie formats that are runs of packets or simple
// headers: MPEG program streams and VOB files, MPEG-1/2 system and video
// streams, BDAV transport streams, FLV, uncompressed SWF, MOI camcorder
// information files and Ogg video.
#include <algorithm>
#include <string>

#include "scanners/raw/CarveWindow.h"
#include "scanners/raw/ParserSupport.h"
#include "scanners/raw/RawFileSys.h"

using namespace carve;

namespace {

// The length 3 is passed because the literal begins with NULs. The fourth byte must be in the
// window too, so callers can read the code at at + 3 after a true result.
bool startCode(CarveWindow& w, std::uint64_t at) { return w.equals(at, "\0\0\x01", 3) && w.in(at, 4); }
bool startCode(CarveWindow& w, std::uint64_t at, std::uint8_t code)
{
    return startCode(w, at) && w.u8(at + 3) == code;
}

}  // namespace

// Hops from header to header without looking at payload, and takes the offset where the chain ends
// as the size. exactSize must not be null.
int RawFileSys::ParseMpegProgramStream(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi,
                                       std::uint8_t* exactSize)
{
    clear(r);
    const std::uint64_t start = StartSectorOf(lo, hi);
    const std::uint64_t s = SectorSize();
    CarveView v(*this, d, start, kOpenLimit);
    CarveWindow w(v);
    if (!w.read(0, 2 * s, s) || !startCode(w, 0, 0xBA) || aborted()) return 0;
    const std::uint64_t extent = readableExtent(*this, start, kOpenLimit);
    std::uint64_t offset = 14;
    bool packets = false;
    while (!aborted()) {
        // Six bytes are enough: the start code and the 16-bit length. Reaching the extent ends the
        // chain normally, while a failed read before it rejects the file.
        if (!w.in(offset, 6)) {
            if (offset >= extent) break;
            if (!w.read(offset, 2 * s, s)) return 0;
            if (!w.in(offset, 6)) break;
        }
        if (!startCode(w, offset)) break;
        const std::uint8_t code = w.u8(offset + 3);
        if (code == 0xBA) {
            offset += 14;
        } else if (code == 0xB9) {
            offset += 4;  // the program end code closes the stream
            break;
        } else {
            // The length counts what follows the six-byte packet header: at offset 14, a length of
            // 2028 leads to 14 + 2028 + 6 = 2048.
            offset += std::uint64_t(w.be16(offset + 4)) + 6;
            packets = true;
        }
    }
    // Pack headers and an end code alone are not accepted as a stream; at least one packet must
    // have been passed.
    if (!packets) return 0;
    r->Size = offset;
    *exactSize = 1;
    return 1;
}

// Handles two layouts by the first start code: a system stream (BA), walked packet by packet, and
// a bare video stream (B3), whose end code is searched for. Only the first sets exactSize.
int RawFileSys::ParseMpegVideo(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi,
                               std::uint8_t* exactSize)
{
    clear(r);
    constexpr std::uint64_t kWindow = 0x1400000;
    const std::uint64_t start = StartSectorOf(lo, hi);
    const std::uint64_t s = SectorSize();
    CarveView v(*this, d, start, kOpenLimit, 1024 * 1024);
    CarveWindow w(v);
    if (!w.read(0, kWindow, s)) return 0;

    if (startCode(w, 0, 0xBA)) {
        if (aborted()) return 0;
        std::uint64_t pos = 0;
        bool systemHeader = false, accepted = false;
        // Bytes left in the window from at on. The test gives 0 for a position past the end, where
        // the unsigned difference would wrap.
        auto room = [&](std::uint64_t at) { return at >= w.end() ? 0 : w.end() - at; };
        while (!aborted()) {
            // With 24 bytes at hand, the tests below can look for a start code both at pos and at
            // pos + 20.
            if (room(pos) < 24) {
                if (!w.read(pos, kWindow, s)) return 0;
                if (room(pos) < 24) break;
            }
            bool end = false;
            if (startCode(w, pos, 0xBA)) {
                pos += 12;
            } else if (startCode(w, pos + 20, 0xBA)) {
                pos += 32;
            } else if (startCode(w, pos, 0xBB)) {
                pos += std::uint64_t(w.be16(pos + 4)) + 6;
                systemHeader = true;
            } else if (startCode(w, pos, 0xB9)) {
                // The end code belongs to the file. If a pack header follows directly, the walk
                // goes on, so streams joined end to end are carved as one. A stream that ends here
                // is accepted even without a system header.
                pos += 4;
                if (room(pos) < 28) break;
                if (!startCode(w, pos, 0xBA) && !startCode(w, pos + 24, 0xBA)) {
                    r->Size = pos;
                    *exactSize = 1;
                    return 1;
                }
            } else if (startCode(w, pos)) {
                const std::uint64_t len = w.be16(pos + 4);
                const std::uint64_t next = pos + 6 + len;
                // The length is checked against what follows only when those 24 bytes are already
                // in the window. Otherwise it is taken as it stands, and the next round loads the
                // window from there.
                if (w.in(next, 24)) {
                    // Zeros at both places where a start code could stand are taken as filler
                    // after the file, so the stream ends with this packet.
                    if (w.be32(next) == 0 && w.be32(next + 20) == 0) {
                        end = true;
                    } else if (!startCode(w, next) && !startCode(w, next + 20)) {
                        // The length is wrong: find the next packet inside this one.
                        std::uint64_t q = pos + 6;
                        // Equals next + 4, so the search also covers start codes that begin in the
                        // last bytes of the packet or just after it.
                        const std::uint64_t qEnd = q + len + 4;
                        bool found = false;
                        // Six bytes must be in the window because the branches below read a length
                        // at q + 4.
                        while (q < qEnd && w.in(q, 6) && !aborted()) {
                            if (startCode(w, q, 0xBA)) {
                                q += 12;
                            } else if (startCode(w, q, 0xBB)) {
                                q += std::uint64_t(w.be16(q + 4)) + 6;
                                systemHeader = true;
                            } else if (startCode(w, q, 0xE0) || startCode(w, q, 0xC0)) {
                                q += std::uint64_t(w.be16(q + 4)) + 6;
                                found = true;
                                break;
                            } else {
                                ++q;
                            }
                        }
                        // On success, pos lies behind the video or audio packet that was found.
                        // Otherwise it is next, where neither position holds a start code, so the
                        // following round leaves the loop with next as the size.
                        pos = found ? q : next;
                        // The continue below skips the same test at the foot of the loop, so it is
                        // repeated here.
                        if (systemHeader) {
                            *exactSize = 1;
                            accepted = true;
                        }
                        continue;
                    }
                }
                pos = next;
            } else if (startCode(w, pos + 20)) {
                pos += std::uint64_t(w.be16(pos + 24)) + 26;
            } else {
                break;
            }
            if (systemHeader) {
                *exactSize = 1;
                accepted = true;
            }
            if (end) break;
        }
        // A walk that stopped without an end code counts only if a system header was seen on the
        // way.
        if (!accepted) return 0;
        r->Size = pos;
        return 1;
    }

    if (startCode(w, 0, 0xB3)) {
        // A sequence header takes 12 bytes without quantiser matrices and 76 with one of 64 bytes.
        // A group header or user data must follow at such a place.
        if (!startCode(w, 12, 0xB8) && !startCode(w, 12, 0xB2) && !startCode(w, 76, 0xB2)) return 0;
        std::uint64_t last = 0, from = 4;
        while (!aborted()) {
            // The search covers the loaded window only. If no further end code turns up, the size
            // stays at the last one found.
            const auto hit = v.find("\0\0\x01\xB7", 4, from, w.end());
            if (!hit) break;
            last = *hit + 4;
            // A sequence header right behind the end code starts another sequence of the same
            // file. With an end code at 5000, last is 5004 and the search resumes at 5008.
            if (!startCode(w, last, 0xB3)) break;
            from = last + 4;
        }
        if (last == 0) return 0;
        r->Size = last;
        return 1;
    }
    return 0;
}

// Counts 192-byte packets for as long as the sync byte stands in its place and the time stamps do
// not fall, so the size is a multiple of 192. exactSize must not be null.
int RawFileSys::ParseMpegTransportStream(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi,
                                         std::uint8_t* exactSize)
{
    clear(r);
    const std::uint64_t start = StartSectorOf(lo, hi);
    const std::uint64_t s = SectorSize();
    CarveView v(*this, d, start, kOpenLimit);
    CarveWindow w(v);
    if (!w.read(0, 2 * s, s) || w.len < 220 || w.u8(4) != 'G' || w.u8(5) != 0x40) return 0;
    // Offset 215 lies in the second packet, 23 bytes after its start at 192.
    if (!w.equals(215, "HDMV") && !w.equals(215, "HDPR")) return 0;
    const std::uint64_t extent = readableExtent(*this, start, kOpenLimit);
    // Packets of 192 bytes: a 4-byte arrival time stamp, then the 188-byte
    // transport packet. The file ends before the packet that breaks the run.
    std::uint64_t packet = 0;
    std::uint32_t lastStamp = 0;
    bool first = true;
    while (!aborted()) {
        const std::uint64_t sync = packet + 4;
        if (!w.in(sync, 1)) {
            if (sync >= extent) break;
            if (!w.read(packet, 2 * s, s)) return 0;
            if (!w.in(sync, 1)) break;
        }
        if (w.u8(sync) != 'G') break;
        // The stamp's four bytes come just before the sync byte, and the window was loaded from
        // this packet's start or earlier, so they are present too.
        const std::uint32_t stamp = w.be32(packet);
        // Equal stamps are allowed; only a falling one ends the run.
        if (!first && stamp < lastStamp) break;
        first = false;
        lastStamp = stamp;
        packet += 192;
    }
    if (packet == 0) return 0;
    r->Size = packet;
    *exactSize = 1;
    return 1;
}

int RawFileSys::ParseFlv(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    clear(r);
    if (aborted()) return 0;
    const std::uint64_t start = StartSectorOf(lo, hi);
    const std::uint64_t s = SectorSize();
    CarveView v(*this, d, start, kOpenLimit);
    if (!v.has(0, 9) || !v.equals(0, "FLV", 3)) return 0;
    CarveWindow w(v);
    // Each tag is preceded by the size of the tag before it (0 before the
    // first) and carries a stream id of 0; the file ends with the size of
    // its last tag. A tag is part of the file once the size after it
    // confirms it: filler after the file that looks like a tag header is
    // shown up by its stream id or by the size that should follow it.
    std::uint64_t offset = 9, previous = 0, tagSize = 0, end = 0;
    while (!aborted()) {
        const std::uint64_t bytes = previous > s ? (previous / s + 2) * s : 2 * s;
        // At the top of each round, offset is where a size field should stand and tagSize is the
        // value it must hold, 0 for the first.
        if (!w.read(offset, bytes, s) || !w.in(offset, 4) || w.be32(offset) != tagSize) break;
        // Moves only after the size field has matched, so whichever break follows, end stays
        // behind the last confirmed tag.
        end = offset + 4;
        const std::uint8_t type = w.u8(end);
        if (!w.in(end, 11) || (type != 8 && type != 9 && type != 18) || w.u8(end + 8) != 0 ||
            w.u8(end + 9) != 0 || w.u8(end + 10) != 0)
            break;
        previous = std::uint64_t(w.u8(end + 1)) << 16 | std::uint64_t(w.u8(end + 2)) << 8 | w.u8(end + 3);
        tagSize = previous + 11;
        // A tag at 13 with 1000 data bytes has tagSize 1011, so the next size field is expected at
        // 1024 and must hold 1011.
        offset = end + tagSize;
    }
    // Still 0 when the field behind the nine-byte header could not be read or was not 0.
    if (end == 0) return 0;
    r->Size = end;
    return 1;
}

int RawFileSys::ParseSwf(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    clear(r);
    if (aborted()) return 0;
    const std::uint64_t start = StartSectorOf(lo, hi);
    CarveView v(*this, d, start, SectorSize());
    if (!v.has(0, 8) || !v.equals(0, "FWS", 3)) return 0;
    // The header must agree with the length it declares: a version that
    // exists, a length that holds the header (signature, version, length,
    // the frame rectangle of 5 + 4 x n bits, frame rate and count) and that
    // stays within the source.
    const std::uint8_t version = v.u8(3);
    const std::uint32_t length = v.le32(4);
    if (version == 0 || version > kLastSwfVersion || !v.has(8, 1)) return 0;
    // The top five bits of byte 8 give n. For 0x78, n is 15: 65 bits round up to 9 bytes, and the
    // header is 8 + 9 + 4 = 21 bytes.
    const std::uint32_t rectBits = 5 + 4 * std::uint32_t(v.u8(8) >> 3);
    const std::uint32_t header = 8 + (rectBits + 7) / 8 + 4;
    if (length < header) return 0;
    // An end of 0 skips the check. Testing start first keeps the subtraction from wrapping.
    if (const std::uint64_t end = SourceEndSector()) {
        if (start >= end || length > (end - start) * kSectorSize) return 0;
    }
    // The first tag after the header: a tag code that exists, inside the length.
    if (length > header) {
        if (length < header + 2 || !v.has(header, 2)) return 0;
        // The upper ten bits are the tag code and the lower six its length, where 0x3F means that
        // a 32-bit length follows. With a 21-byte header, 0x0243 is code 9 with 3 bytes, ending at
        // 26.
        const std::uint16_t tag = v.le16(header);
        std::uint64_t tagEnd = header + 2 + (tag & 0x3F);
        if ((tag & 0x3F) == 0x3F) {
            if (!v.has(header + 2, 4)) return 0;
            // Summed in 64 bits, so a huge declared length cannot wrap and pass the test below.
            tagEnd = header + 6 + std::uint64_t(v.le32(header + 2));
        }
        if ((tag >> 6) > kLastSwfTagCode || tagEnd > length) return 0;
    }
    r->Size = length;
    return 1;
}

int RawFileSys::ParseMoi(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    clear(r);
    App().FoundName.clear();
    const std::uint64_t start = StartSectorOf(lo, hi);
    CarveView v(*this, d, start, 2ull * SectorSize());
    // The 232 bytes cover the last field compared, two bytes at 230.
    if (!v.has(0, 232) || !v.equals(0, "V6", 2) || v.be16(218) != v.be16(230)) return 0;
    r->Size = std::uint64_t(v.be32(2)) + 2;
    // Bytes 12 and 13 hold milliseconds, cut to whole seconds: 45500 gives 45.
    const QString text = QStringLiteral("%1-%2-%3%4:%5:%6")
                             .arg(v.be16(6))
                             .arg(v.u8(8), 2, 10, QLatin1Char('0'))
                             .arg(v.u8(9), 2, 10, QLatin1Char('0'))
                             .arg(v.u8(10), 2, 10, QLatin1Char('0'))
                             .arg(v.u8(11), 2, 10, QLatin1Char('0'))
                             .arg(v.be16(12) / 1000);
    QString& name = App().FoundName;
    name = text;
    // Works on the name alone; text keeps its colons for the time conversion below.
    replaceColons(name);
    r->CreatedTime = DateTextToFileTime(text.toStdString());
    AppendSectorSuffix(start);
    return 1;
}

int RawFileSys::ParseOggVideo(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    clear(r);
    App().FoundName.clear();
    const std::uint64_t start = StartSectorOf(lo, hi);
    const std::uint64_t s = SectorSize();
    CarveView v(*this, d, start, 2 * s);
    if (aborted()) return 0;
    // An Ogg page header with one segment is 28 bytes long, so the first packet starts at 28.
    // "fish" stands right there, while "theora" and "video" follow a packet type byte. One match
    // is enough to start the walk.
    if (!v.equals(29, "theora", 6) && !v.equals(29, "video", 5) && !v.equals(28, "fish", 4) &&
        !v.equals(14, "\x60\xAE\xA6\x46", 4))
        return 0;
    return walkOgg(r, d, start, 2 * s, true, nullptr);
}
