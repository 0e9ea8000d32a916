/*
 * Plays an optical drive by answering SCSI commands from the disc description in disc_. Execute
 * clears the caller's buffer, refuses commands that need a medium when none is present, and then
 * branches on the operation code. The informational commands build their whole answer in a vector,
 * and reply cuts it to the caller's buffer. The read commands instead fetch 2352-byte raw sectors
 * from disc_.RawSector and copy either the whole sector or its 2048 user bytes straight into the
 * buffer.
 */
#include "devices/EmulatedCdDrive.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "devices/ByteReader.h"

namespace {

// Sense keys, the first argument of ScsiReply::Check; the group below holds the additional sense
// codes passed as the second.
constexpr std::uint8_t kNotReady = 0x02, kIllegalRequest = 0x05;
constexpr std::uint8_t kAscNoMedium = 0x3A, kAscInvalidOpcode = 0x20, kAscLbaOutOfRange = 0x21,
                       kAscInvalidField = 0x24, kAscIncompatibleMedium = 0x64;

// The put helpers write big-endian, as SCSI answers require, and do not check the size: the vector
// must already reach past the field.
void putBe16(std::vector<std::uint8_t>& v, std::size_t off, std::uint16_t x)
{
    v[off] = std::uint8_t(x >> 8);
    v[off + 1] = std::uint8_t(x);
}

void putBe32(std::vector<std::uint8_t>& v, std::size_t off, std::uint32_t x)
{
    for (int i = 0; i < 4; ++i) v[off + std::size_t(i)] = std::uint8_t(x >> (24 - 8 * i));
}

// Two decimal digits, one per nibble: 59 becomes 0x59. Hundreds are dropped.
std::uint8_t bcd(std::uint32_t v)
{
    return std::uint8_t(((v / 10) % 10) << 4 | (v % 10));
}

// Pads short text with spaces and cuts long text, since INQUIRY fields have a fixed width and no
// terminator.
void putText(std::vector<std::uint8_t>& v, std::size_t off, const QByteArray& text, std::size_t width)
{
    for (std::size_t i = 0; i < width; ++i) v[off + i] = i < std::size_t(text.size()) ? std::uint8_t(text[qsizetype(i)]) : ' ';
}

}  // namespace

// Lays out sync pattern, header and user data. Short user data is followed by zeros and long data
// is cut at 2048 bytes; everything from byte 2064 on, where error detection and correction codes
// belong, stays zero.
void EmulatedCdDrive::MakeMode1Sector(std::uint32_t lba, std::span<const std::uint8_t> user,
                                      std::span<std::uint8_t, 2352> raw)
{
    std::fill(raw.begin(), raw.end(), 0);
    // The sync pattern is a zero, ten 0xFF bytes and another zero, so bytes 0 and 11 keep the
    // value of the fill above.
    std::fill(raw.begin() + 1, raw.begin() + 11, 0xFF);
    // Disc time starts 150 frames (two seconds) before sector 0, at 75 frames a second. Sector 16
    // becomes frame 166, or 00:02:16.
    const std::uint32_t address = lba + 150;
    raw[12] = bcd(address / 4500);
    raw[13] = bcd((address / 75) % 60);
    raw[14] = bcd(address % 75);
    raw[15] = 1;
    std::copy_n(user.begin(), std::min<std::size_t>(user.size(), 2048), raw.begin() + 16);
}

// A buffer shorter than the answer is no error: the answer is cut and the reply reports the bytes
// copied. Length fields inside the answer still give the full size, so a caller can ask again with
// more room.
ScsiReply EmulatedCdDrive::reply(const std::vector<std::uint8_t>& answer, std::span<std::uint8_t> dataIn) const
{
    const std::size_t n = std::min(answer.size(), dataIn.size());
    std::copy_n(answer.begin(), n, dataIn.begin());
    return ScsiReply::Good(n);
}

// Null for a sector in no track. Comparing the difference with Size avoids an overflow in Start +
// Size.
const EmulatedTrack* EmulatedCdDrive::trackAt(std::uint32_t lba) const
{
    for (const EmulatedTrack& t : disc_.Tracks)
        if (lba >= t.Start && lba - t.Start < t.Size) return &t;
    return nullptr;
}

ScsiReply EmulatedCdDrive::Execute(std::span<const std::uint8_t> cdbSpan, std::span<std::uint8_t> dataIn, std::uint32_t)
{
    // Done before any check, so a refused command leaves zeros and not old data.
    if (!dataIn.empty()) std::memset(dataIn.data(), 0, dataIn.size());
    const ByteReader cdb(cdbSpan);
    const std::uint8_t op = cdb.u8or(0);
    // INQUIRY, MODE SENSE and GET CONFIGURATION describe the drive itself and are answered without
    // a disc.
    const bool mediaCommand = op != 0x12 && op != 0x1A && op != 0x46;
    if (mediaCommand && !disc_.Present) return ScsiReply::Check(kNotReady, kAscNoMedium);

    switch (op) {
    case 0x12: {  // INQUIRY
        std::vector<std::uint8_t> a(36, 0);
        a[0] = 0x05;
        a[1] = 0x80;
        a[2] = 0x05;
        a[3] = 0x02;
        // Bytes that follow this one: 36 - 5 = 31.
        a[4] = 31;
        putText(a, 8, disc_.Vendor, 8);
        putText(a, 16, disc_.Product, 16);
        putText(a, 32, disc_.Revision, 4);
        return reply(a, dataIn);
    }
    case 0x1A: {  // MODE SENSE(6)
        // The mask removes the two page control bits; only the capabilities page 0x2A exists here.
        if ((cdb.u8or(2) & 0x3F) != 0x2A) return ScsiReply::Check(kIllegalRequest, kAscInvalidField);
        std::vector<std::uint8_t> a(4 + 28, 0);
        // Four header bytes and a 28-byte page. This length leaves out its own byte (31), the page
        // length below leaves out the page's first two (26).
        a[0] = std::uint8_t(a.size() - 1);
        a[4] = 0x2A;
        a[5] = 26;
        a[6] = disc_.ReadCapabilityByte;
        a[7] = disc_.WriteCapabilityByte;
        return reply(a, dataIn);
    }
    case 0x46: {  // GET CONFIGURATION
        // A profile of 0 stands for a drive that does not know this command.
        if (disc_.Profile == 0) return ScsiReply::Check(kIllegalRequest, kAscInvalidOpcode);
        std::vector<std::uint16_t> profiles = disc_.Profiles;
        if (profiles.empty()) profiles.push_back(disc_.Profile);
        // Eight header bytes, four for the profile list feature and four per profile. Two profiles
        // make 20 bytes, with 16 in the length field and 8 in a[11].
        std::vector<std::uint8_t> a(12 + 4 * profiles.size(), 0);
        putBe32(a, 0, std::uint32_t(a.size() - 4));
        putBe16(a, 6, disc_.Present ? disc_.Profile : 0);
        a[10] = 0x03;
        a[11] = std::uint8_t(4 * profiles.size());
        for (std::size_t i = 0; i < profiles.size(); ++i) {
            putBe16(a, 12 + 4 * i, profiles[i]);
            a[14 + 4 * i] = profiles[i] == disc_.Profile ? 1 : 0;
        }
        return reply(a, dataIn);
    }
    case 0x25: {  // READ CAPACITY(10)
        // Also keeps the subtraction below from wrapping. The answer holds the last address, not
        // the count: 1000 sectors give 999.
        if (disc_.CapacitySectors == 0) return ScsiReply::Check(kNotReady, kAscNoMedium);
        std::vector<std::uint8_t> a(8, 0);
        putBe32(a, 0, disc_.CapacitySectors - 1);
        putBe32(a, 4, 2048);
        return reply(a, dataIn);
    }
    case 0x43: {  // READ TOC/PMA/ATIP
        if (disc_.TocFails || disc_.Tracks.empty()) return ScsiReply::Check(kIllegalRequest, kAscInvalidField);
        const bool msf = cdb.u8or(1) & 0x02;
        const auto address = [msf](std::vector<std::uint8_t>& a, std::size_t off, std::uint32_t lba) {
            if (!msf) {
                putBe32(a, off, lba);
                return;
            }
            // Minutes, seconds and frames are plain binary here, unlike the BCD header of a raw
            // sector.
            const std::uint32_t x = lba + 150;
            a[off] = 0;
            a[off + 1] = std::uint8_t(x / 4500);
            a[off + 2] = std::uint8_t((x / 75) % 60);
            a[off + 3] = std::uint8_t(x % 75);
        };
        // The high nibble is the ADR value 1; bit 0x04 marks a data track.
        const auto control = [](const EmulatedTrack& t) { return std::uint8_t(0x10 | (t.Audio ? 0x00 : 0x04)); };
        const std::uint8_t format = cdb.u8or(2) & 0x0F;
        const std::uint8_t lastTrack = std::uint8_t(std::min<std::size_t>(disc_.Tracks.size(), 99));
        // Format 1 describes only the last session, by the number and address of its first track.
        if (format == 1) {
            std::vector<std::uint8_t> a(12, 0);
            const std::uint8_t lastSession = disc_.Tracks.back().Session;
            std::size_t first = 0;
            for (std::size_t i = 0; i < disc_.Tracks.size(); ++i)
                if (disc_.Tracks[i].Session == lastSession) {
                    first = i;
                    break;
                }
            putBe16(a, 0, 10);
            a[2] = 1;
            a[3] = lastSession;
            a[5] = control(disc_.Tracks[first]);
            a[6] = std::uint8_t(first + 1);
            address(a, 8, disc_.Tracks[first].Start);
            return reply(a, dataIn);
        }
        if (format != 0) return ScsiReply::Check(kIllegalRequest, kAscInvalidField);
        // One descriptor per track and one for the lead-out: three tracks make 4 + 8 * 4 = 36
        // bytes, and the length field says 34.
        std::vector<std::uint8_t> a(4 + 8 * (std::size_t(lastTrack) + 1), 0);
        putBe16(a, 0, std::uint16_t(a.size() - 2));
        a[2] = 1;
        a[3] = lastTrack;
        for (std::size_t i = 0; i < lastTrack; ++i) {
            const std::size_t off = 4 + 8 * i;
            a[off + 1] = control(disc_.Tracks[i]);
            a[off + 2] = std::uint8_t(i + 1);
            address(a, off + 4, disc_.Tracks[i].Start);
        }
        const std::size_t off = 4 + 8 * std::size_t(lastTrack);
        a[off + 1] = 0x14;
        // 0xAA is the track number reserved for the lead-out, whose address is the end of the
        // disc.
        a[off + 2] = 0xAA;
        address(a, off + 4, disc_.CapacitySectors);
        return reply(a, dataIn);
    }
    case 0x51: {  // READ DISC INFORMATION
        std::vector<std::uint8_t> a(34, 0);
        putBe16(a, 0, 32);
        // An erasable disc with session state 3 and disc status 2 gives 0x10 | 0x0C | 0x02 = 0x1E.
        a[2] = std::uint8_t((disc_.Erasable ? 0x10 : 0) | (disc_.LastSessionState & 3) << 2 | (disc_.DiscStatus & 3));
        a[3] = 1;
        // Takes the last track's session as the highest, so Tracks must be in session order.
        const std::uint8_t sessions = disc_.Tracks.empty() ? 0 : disc_.Tracks.back().Session;
        a[4] = sessions;
        std::uint8_t firstInLast = 0, lastInLast = 0;
        for (std::size_t i = 0; i < disc_.Tracks.size(); ++i) {
            if (disc_.Tracks[i].Session != sessions) continue;
            // Track numbers start at 1, so 0 means that none has been found yet; both fields stay
            // 0 on a disc without tracks.
            if (!firstInLast) firstInLast = std::uint8_t(i + 1);
            lastInLast = std::uint8_t(i + 1);
        }
        a[5] = firstInLast;
        a[6] = lastInLast;
        return reply(a, dataIn);
    }
    case 0x52: {  // READ TRACK INFORMATION
        const std::uint8_t type = cdb.u8or(1) & 0x03;
        const std::uint32_t number = cdb.be32or(2);
        const EmulatedTrack* t = nullptr;
        std::size_t index = 0;
        for (std::size_t i = 0; i < disc_.Tracks.size() && !t; ++i) {
            const EmulatedTrack& c = disc_.Tracks[i];
            // Type 0 looks up a sector address, type 1 a track number and type 2 a session, for
            // which the first track wins. Type 3 matches nothing and is refused.
            if ((type == 1 && number == i + 1) || (type == 2 && c.Session == number) ||
                (type == 0 && number >= c.Start && number - c.Start < c.Size)) {
                t = &c;
                index = i;
            }
        }
        if (!t) return ScsiReply::Check(kIllegalRequest, kAscInvalidField);
        std::vector<std::uint8_t> a(36, 0);
        putBe16(a, 0, 34);
        a[2] = std::uint8_t(index + 1);
        a[3] = t->Session;
        a[5] = t->Audio ? 0x00 : 0x04;
        a[6] = t->DataModeNibble & 0x0F;
        // Bits 0 and 1 tell the caller whether the next writable and last recorded addresses below
        // are valid.
        a[7] = std::uint8_t((t->NextWritableValid ? 1 : 0) | (t->LastRecordedValid ? 2 : 0));
        putBe32(a, 8, t->Start);
        putBe32(a, 12, t->NextWritable);
        putBe32(a, 24, t->Size);
        putBe32(a, 28, t->LastRecorded);
        return reply(a, dataIn);
    }
    case 0xBE:    // READ CD
    case 0x28: {  // READ(10)
        const bool raw = op == 0xBE;
        const std::uint32_t lba = cdb.be32or(2);
        // READ CD has a 24-bit sector count, READ(10) a 16-bit one.
        const std::uint32_t count = raw ? (std::uint32_t(cdb.u8or(6)) << 16 | std::uint32_t(cdb.be16or(7))) : cdb.be16or(7);
        const std::size_t unit = raw ? 2352 : 2048;
        if (count == 0) return ScsiReply::Good(0);
        // The whole transfer must fit, computed in 64 bits; otherwise the copies below would run
        // past the buffer.
        if (std::uint64_t(count) * unit > dataIn.size()) return ScsiReply::Check(kIllegalRequest, kAscInvalidField);
        std::array<std::uint8_t, 2352> sector{};
        for (std::uint32_t i = 0; i < count; ++i) {
            // In 64 bits, so that a start near the top of the range cannot wrap round to sector 0.
            const std::uint64_t at = std::uint64_t(lba) + i;
            if (at >= disc_.CapacitySectors || at > UINT32_MAX) return ScsiReply::Check(kIllegalRequest, kAscLbaOutOfRange);
            const EmulatedTrack* t = trackAt(std::uint32_t(at));
            // READ(10) delivers 2048-byte data sectors, which an audio track does not have; READ
            // CD may read it.
            if (!raw && t && t->Audio) return ScsiReply::Check(kIllegalRequest, kAscIncompatibleMedium);
            // A failure part way leaves the earlier sectors in the buffer, but the reply is still
            // an error.
            if (!disc_.RawSector || !disc_.RawSector(std::uint32_t(at), sector))
                return ScsiReply::Check(0x03, 0x11);  // unrecovered read error
            std::uint8_t* out = dataIn.data() + std::size_t(i) * unit;
            if (raw) std::copy(sector.begin(), sector.end(), out);
            else std::copy_n(sector.begin() + (sector[15] == 2 ? 24 : 16), 2048, out);
        }
        return ScsiReply::Good(std::size_t(count) * unit);
    }
    default:
        return ScsiReply::Check(kIllegalRequest, kAscInvalidOpcode);
    }
}
