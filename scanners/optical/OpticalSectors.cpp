/*
 * Reads optical sectors from a drive or from an image file and copies out the part of each sector
 * that the caller's mode asks for. Drive requests are built as command blocks, sent through
 * sendRead and judged by CompleteTransfer; image requests go through the block source in chunks.
 * Both paths then use RawSectorUserData to find the payload of a raw sector and place to copy it
 * within the caller's buffer. A failed ReadSectors zeroes the slots it could not fill and clears
 * the first four bytes last. The end of the code builds WAVE headers and finds data embedded in
 * UDF file entries.
 */
#include "scanners/optical/OpticalSectors.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "devices/ByteReader.h"
#include "devices/OpticalImage.h"
#include "devices/UnreadableSectors.h"

namespace {

// The two SCSI sense keys that sendRead counts as the device failing on the sector itself. Other
// sense keys leave the plain read fallback open.
constexpr std::uint8_t kSenseMediumError = 0x03;
constexpr std::uint8_t kSenseHardwareError = 0x04;
// Largest piece of an image read with one positioned read.
constexpr std::size_t kImageChunkBytes = 1u << 20;

// What one sector of the mode transfers from a drive, and where its user
// data lies by default.
struct ModeTable {
    std::size_t transfer;
    std::size_t user;
    std::size_t offset;
};

// A mode outside the four known ones falls into the default and is treated as 2048 bytes at offset
// 0, like kSectorData.
ModeTable modeTable(std::uint8_t mode)
{
    switch (mode) {
    case kSectorRaw: return {kRawSectorBytes, kRawSectorBytes, 0};
    case kSectorMode2Form1: return {kRawSectorBytes, kUserSectorBytes, 24};
    case kSectorMode2Form2: return {kRawSectorBytes, kForm2SectorBytes, 24};
    default: return {kUserSectorBytes, kUserSectorBytes, 0};
    }
}

// SCSI command blocks carry numbers high byte first, so sector 0x00012345 is stored as 00 01 23
// 45.
void putBe32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}

// RIFF fields are stored low byte first, the reverse of the SCSI command blocks above.
void putLe32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}

void putLe16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}

// Copies size bytes to out at position when they fit; false when not.
bool place(std::span<std::uint8_t> out, std::size_t position, const std::uint8_t* data, std::size_t size)
{
    // The size is compared with the room left instead of adding it to position, because that sum
    // could wrap and pass the test.
    if (position > out.size() || size > out.size() - position) return false;
    if (size) std::memcpy(out.data() + position, data, size);
    return true;
}

// Unlike place, this clips to the buffer instead of refusing, so a slot that only partly fits is
// still cleared up to the end.
void zeroSlot(std::span<std::uint8_t> out, std::size_t position, std::size_t size)
{
    if (position >= out.size()) return;
    std::memset(out.data() + position, 0, std::min(size, out.size() - position));
}

// Callers run this after all copying, since it overwrites the start of the first sector even when
// that sector itself was read well. A buffer shorter than four bytes is cleared whole.
void markFailed(std::span<std::uint8_t> out)
{
    std::memset(out.data(), 0, std::min<std::size_t>(out.size(), 4));
}

}  // namespace

// The XA modes, and unknown ones, get the Form 2 size, because a sector's own header can turn a
// Form 1 request into 2324 bytes.
std::size_t MaxUserBytes(std::uint8_t mode)
{
    return mode == kSectorRaw ? kRawSectorBytes : (mode == kSectorData ? kUserSectorBytes : kForm2SectorBytes);
}

// A raw sector starts with 12 sync bytes and a 4-byte header, so Mode 1 data begins at 16; Mode 2
// adds an 8-byte subheader, hence 24. Bit 0x20 of the submode byte marks Form 2. kSectorData
// yields 2048 bytes whatever the header says, which lets callers size buffers exactly. For the XA
// modes a header byte other than 1 or 2 falls back to the mode's table entry.
UserDataSpan RawSectorUserData(std::span<const std::uint8_t, kRawSectorBytes> raw, std::uint8_t mode)
{
    if (mode == kSectorRaw) return {0, kRawSectorBytes};
    const std::uint8_t headerMode = raw[15];
    if (mode == kSectorData) return {std::size_t(headerMode == 2 ? 24 : 16), kUserSectorBytes};
    if (headerMode == 1) return {16, kUserSectorBytes};
    if (headerMode == 2) return {24, (raw[18] & 0x20) ? kForm2SectorBytes : kUserSectorBytes};
    const ModeTable t = modeTable(mode);
    return {t.offset, t.user};
}

std::array<std::uint8_t, 12> ReadCdCommand(std::uint32_t first, std::uint32_t count, std::uint8_t sectorType,
                                           std::uint8_t flags)
{
    // Zero-initialised, so the bytes not set below go out as zero. The count field has 24 bits,
    // and higher bits of count would be dropped.
    std::array<std::uint8_t, 12> c{};
    c[0] = 0xBE;
    c[1] = std::uint8_t((sectorType & 0x07) << 2);
    putBe32(c.data() + 2, first);
    c[6] = std::uint8_t(count >> 16);
    c[7] = std::uint8_t(count >> 8);
    c[8] = std::uint8_t(count);
    c[9] = flags;
    return c;
}

std::array<std::uint8_t, 10> Read10Command(std::uint32_t first, std::uint32_t count)
{
    // The transfer length has only 16 bits, so a larger count would be cut silently. ReadSectors
    // stays within it by sending at most 50 sectors.
    std::array<std::uint8_t, 10> c{};
    c[0] = 0x28;
    putBe32(c.data() + 2, first);
    c[7] = std::uint8_t(count >> 8);
    c[8] = std::uint8_t(count);
    return c;
}

std::array<std::uint8_t, 10> ReadTocCommand(std::uint16_t allocation)
{
    std::array<std::uint8_t, 10> c{};
    c[0] = 0x43;
    c[1] = 0x02;  // addresses as minute, second, frame
    // The default allocation of 804 is 0x0324 and goes out as 03 24.
    c[7] = std::uint8_t(allocation >> 8);
    c[8] = std::uint8_t(allocation);
    return c;
}

bool CompleteTransfer(const ScsiReply& reply, std::size_t expected)
{
    return reply.Ok() && reply.Transferred >= expected;
}

// ---- Drive reads

bool OpticalDriveReader::sendRead(std::uint32_t first, std::uint32_t count, std::span<std::uint8_t> transfer,
                                  bool readCd, bool& deviceError)
{
    ScsiReply r;
    if (readCd) {
        const auto cdb = ReadCdCommand(first, count);
        r = scsi_.Execute(cdb, transfer);
    } else {
        const auto cdb = Read10Command(first, count);
        r = scsi_.Execute(cdb, transfer);
    }
    // The transfer buffer's size is the number of bytes expected, so callers must size it to
    // exactly count sectors of the chosen command.
    const bool ok = CompleteTransfer(r, transfer.size());
    // A medium or hardware error, a failed transfer or a time-out is the
    // device's own verdict on the sector; a refused or malformed command is
    // not, and may still be served by a plain read.
    deviceError = !ok && ((r.Result == ScsiReply::Outcome::CheckCondition &&
                           (r.SenseKey() == kSenseMediumError || r.SenseKey() == kSenseHardwareError)) ||
                          r.Result == ScsiReply::Outcome::TransportError ||
                          r.Result == ScsiReply::Outcome::TimedOut);
    return ok;
}

bool OpticalDriveReader::plainRead(std::uint32_t first, std::uint32_t count, std::span<std::uint8_t> out)
{
    if (plainFd_ < 0) return false;
    const std::size_t bytes = std::size_t(count) * kUserSectorBytes;
    if (bytes > out.size()) return false;
    // Widened to 64 bits before multiplying, since a sector number times 2048 passes 32 bits from
    // sector 2097152 on.
    const off_t offset = off_t(std::uint64_t(first) * kUserSectorBytes);
    std::size_t done = 0;
    while (done < bytes) {
        // A positioned read leaves the descriptor's file offset alone, and a short read just
        // continues from done. Zero means the end was reached before all bytes came, which counts
        // as a failure.
        const ssize_t n = ::pread(plainFd_, out.data() + done, bytes - done, offset + off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += std::size_t(n);
    }
    return true;
}

int OpticalDriveReader::ReadSectors(std::uint32_t first, std::uint32_t count, std::span<std::uint8_t> out,
                                    std::uint8_t mode, std::uint8_t familyOverride)
{
    // Large requests go out one sector per command; ReadSectorsSingly never calls back here, so
    // there is no recursion.
    if (count > kMaxSectorsPerCommand) return ReadSectorsSingly(first, count, out, mode, familyOverride);
    if (count == 0) return 0;
    // The override matters only while the drive's family is 1: with family 2 and override 1 the
    // read still uses READ(10).
    const std::uint8_t family = mediaFamily_ == 1 ? familyOverride : mediaFamily_;
    const ModeTable table = modeTable(mode);
    // Data mode uses READ(10) even on a CD, so the drive returns bare user data and no header has
    // to be examined.
    const bool readCd = family == 1 && mode != kSectorData;
    const std::size_t unit = readCd ? kRawSectorBytes : kUserSectorBytes;
    sectorSize_ = std::uint32_t(table.user);
    std::vector<std::uint8_t> transfer(std::size_t(count) * unit, 0);

    bool deviceError = false;
    bool ok = sendRead(first, count, transfer, readCd, deviceError);
    if (ok) {
        if (!readCd) {
            // READ(10) delivers 2048 user bytes per sector whatever the mode.
            ok = place(out, 0, transfer.data(), transfer.size());
            sectorSize_ = std::uint32_t(mode == kSectorRaw || mode == kSectorData ? transfer.size() : kUserSectorBytes);
        } else if (mode == kSectorRaw) {
            ok = place(out, 0, transfer.data(), transfer.size());
            sectorSize_ = std::uint32_t(transfer.size());
        } else {
            // Every sector's own header decides where its data lies.
            for (std::uint32_t i = 0; i < count && ok; ++i) {
                const std::span<const std::uint8_t, kRawSectorBytes> raw(transfer.data() + std::size_t(i) * unit,
                                                                         kRawSectorBytes);
                const UserDataSpan u = RawSectorUserData(raw, mode);
                sectorSize_ = std::uint32_t(u.size);
                // The slot is the index times this sector's own size: at index 3, a Form 2 sector
                // lands at 3 × 2324 = 6972 and a Form 1 sector at 6144.
                ok = place(out, std::size_t(i) * u.size, raw.data() + u.offset, u.size);
            }
        }
    } else if (mode == kSectorData && !deviceError) {
        ok = plainRead(first, count, out);
        if (ok) sectorSize_ = std::uint32_t(std::size_t(count) * kUserSectorBytes);
    }
    // Without an open log a failed bulk read is not split up, and the whole request is reported as
    // failed.
    if (!ok && deviceError && ActiveUnreadableSectorLog()) {
        // During a scan the sectors that fail are found one by one (and
        // noted), and the readable ones delivered.
        if (count > 1) return ReadSectorsSingly(first, count, out, mode, familyOverride);
        NoteUnreadableSector(first);
    }
    if (!ok) {
        // The largest size for the mode is used, as a failed command does not tell how long its
        // sectors would have been.
        zeroSlot(out, 0, std::size_t(count) * MaxUserBytes(mode));
        markFailed(out);
    }
    return ok ? 1 : 0;
}

int OpticalDriveReader::ReadSectorsSingly(std::uint32_t first, std::uint32_t count, std::span<std::uint8_t> out,
                                          std::uint8_t mode, std::uint8_t familyOverride)
{
    if (count == 0) return 0;
    const std::uint8_t family = mediaFamily_ == 1 ? familyOverride : mediaFamily_;
    const ModeTable table = modeTable(mode);
    const bool readCd = family == 1 && mode != kSectorData;
    const std::size_t unit = readCd ? kRawSectorBytes : kUserSectorBytes;
    sectorSize_ = std::uint32_t(table.user);
    std::vector<std::uint8_t> transfer(unit);
    // A failed sector clears this flag but does not end the loop, so the readable sectors after it
    // are still delivered.
    bool all = true;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Stops before first + i wraps round to sector 0. With first = 0xFFFFFFFF, index 0 is read
        // and index 1 ends the loop.
        if (first > UINT32_MAX - i) {
            all = false;
            break;
        }
        std::fill(transfer.begin(), transfer.end(), 0);
        bool deviceError = false;
        bool ok = sendRead(first + i, 1, transfer, readCd, deviceError);
        // The starting size is the mode's default; it places the zeroed slot when the read fails
        // and no header is available.
        std::size_t size = readCd ? table.user : kUserSectorBytes;
        if (ok) {
            std::size_t offset = 0;
            if (readCd && mode != kSectorRaw) {
                const UserDataSpan u =
                    RawSectorUserData(std::span<const std::uint8_t, kRawSectorBytes>(transfer.data(), kRawSectorBytes), mode);
                offset = u.offset;
                size = u.size;
            }
            ok = place(out, std::size_t(i) * size, transfer.data() + offset, size);
        } else if (mode == kSectorData && !deviceError) {
            // The fallback reads into a buffer of its own, so a read that breaks off midway leaves
            // no partial sector in out.
            std::array<std::uint8_t, kUserSectorBytes> one{};
            ok = plainRead(first + i, 1, one) && place(out, std::size_t(i) * kUserSectorBytes, one.data(), one.size());
            size = kUserSectorBytes;
        }
        sectorSize_ = std::uint32_t(size);
        if (!ok) {
            all = false;
            zeroSlot(out, std::size_t(i) * size, size);
            // Refused sectors, such as those beyond the disc's end, fail the read but are not
            // logged as unreadable.
            if (deviceError) NoteUnreadableSector(std::uint64_t(first) + i);
        }
    }
    if (!all) markFailed(out);
    return all ? 1 : 0;
}

int OpticalDriveReader::ReadAudioSectors(std::uint32_t first, std::uint32_t count, std::span<std::uint8_t> out)
{
    if (count == 0) return 0;
    const std::size_t bytes = std::size_t(count) * kRawSectorBytes;
    // A buffer that is too small is refused before any command is sent, and out is left untouched.
    if (bytes > out.size()) return 0;
    bool all = true;
    // CD-DA sectors, user data only (the whole 2352 bytes of audio).
    for (std::uint32_t done = 0; done < count;) {
        // A request for 120 sectors goes out as commands of 50, 50 and 20. The drive writes
        // straight into out, so a failed command has its whole piece zeroed, and the loop goes on
        // with the next.
        const std::uint32_t n = std::min(count - done, kMaxSectorsPerCommand);
        const auto cdb = ReadCdCommand(first + done, n, 1, 0x10);
        const std::span<std::uint8_t> piece = out.subspan(std::size_t(done) * kRawSectorBytes, std::size_t(n) * kRawSectorBytes);
        if (!CompleteTransfer(scsi_.Execute(cdb, piece), piece.size())) {
            std::fill(piece.begin(), piece.end(), 0);
            all = false;
        }
        done += n;
    }
    sectorSize_ = std::uint32_t(kRawSectorBytes);
    return all ? 1 : 0;
}

bool OpticalDriveReader::ReadToc(std::array<std::uint8_t, kTocBytes>& toc)
{
    toc.fill(0);
    const auto cdb = ReadTocCommand();
    const ScsiReply r = scsi_.Execute(cdb, toc);
    // Only the 4-byte header is required, because a disc with few tracks returns far less than the
    // 804 bytes offered. CompleteTransfer with the full size would reject such a reply.
    return r.Ok() && r.Transferred >= 4;
}

// ---- Image reads

std::unique_ptr<OpticalImageReader> OpticalImageReader::Open(const QString& path, bool raw, QString* error)
{
    std::shared_ptr<BlockSource> file = SourceTable::Open(path, error);
    if (!file) return nullptr;
    return std::make_unique<OpticalImageReader>(std::move(file), raw);
}

OpticalImageReader::OpticalImageReader(std::shared_ptr<BlockSource> file, bool raw) : file_(std::move(file)), raw_(raw) {}

// Rounds up, so a cut last sector counts: 5000 bytes of a 2048-byte image give 3 here and 2 in
// CompleteSectorCount.
std::uint64_t OpticalImageReader::SectorCount() const
{
    if (!file_) return 0;
    const std::uint64_t stored = raw_ ? kRawSectorBytes : kUserSectorBytes;
    return (file_->SizeBytes() + stored - 1) / stored;
}

std::uint64_t OpticalImageReader::CompleteSectorCount() const
{
    if (!file_) return 0;
    return file_->SizeBytes() / (raw_ ? kRawSectorBytes : kUserSectorBytes);
}

bool OpticalImageReader::LocateSectors(std::uint32_t first, std::uint32_t count, SourceFileRun& run)
{
    if (raw_ || count == 0) return false;
    // Both factors are widened first, so images beyond 4 GiB are located correctly.
    return LocateFileRun(file_, std::uint64_t(first) * kUserSectorBytes, std::uint64_t(count) * kUserSectorBytes, run);
}

int OpticalImageReader::ReadSectors(std::uint32_t first, std::uint32_t count, std::span<std::uint8_t> out,
                                    std::uint8_t mode)
{
    if (!file_ || count == 0) return 0;
    const std::size_t stored = raw_ ? kRawSectorBytes : kUserSectorBytes;
    // A 2048-byte image holds the user data only, whatever the mode.
    sectorSize_ = std::uint32_t(raw_ ? MaxUserBytes(mode == kSectorMode2Form1 ? kSectorData : mode) : kUserSectorBytes);
    // Whole sectors per chunk: 512 for a 2048-byte image and 445 for a raw one, as 1048576 / 2352
    // is rounded down.
    const std::size_t perChunk = std::max<std::size_t>(1, kImageChunkBytes / stored);
    std::vector<std::uint8_t> chunk;
    bool all = true;
    // A running sum, not index times size: sectors of 2048 and then 2324 bytes put the third at
    // 4372, so mixed forms are packed without gaps.
    std::size_t position = 0;
    for (std::uint32_t done = 0; done < count;) {
        const std::uint32_t n = std::uint32_t(std::min<std::size_t>(count - done, perChunk));
        chunk.assign(std::size_t(n) * stored, 0);
        const std::uint64_t at = (std::uint64_t(first) + done) * stored;
        const std::size_t got = file_->ReadAt(at, chunk.data(), chunk.size());
        for (std::uint32_t i = 0; i < n; ++i) {
            std::uint8_t* sector = chunk.data() + std::size_t(i) * stored;
            // The bytes got are taken as an unbroken run from the chunk's start. With 5000 bytes
            // of 2048-byte sectors, indexes 0 and 1 are present and index 2 is retried.
            bool have = got >= (std::size_t(i) + 1) * stored;
            // A sector the bulk read did not bring is tried once more alone;
            // one that still fails inside the image is noted for the scan.
            if (!have) {
                const std::uint64_t offset = at + std::uint64_t(i) * stored;
                have = file_->ReadExact(offset, sector, stored);
                // The sector must lie wholly inside the file to be noted. One that is cut off or
                // past the end fails the read without an entry in the log.
                if (!have && offset + stored <= file_->SizeBytes()) NoteUnreadableSector(std::uint64_t(first) + done + i);
            }
            std::size_t offset = 0, size = kUserSectorBytes;
            if (raw_) {
                const UserDataSpan u = RawSectorUserData(std::span<const std::uint8_t, kRawSectorBytes>(sector, kRawSectorBytes), mode);
                offset = u.offset;
                size = u.size;
            }
            sectorSize_ = std::uint32_t(size);
            if (!have || !place(out, position, sector + offset, size)) {
                all = false;
                zeroSlot(out, position, size);
            }
            // Advances for a failed sector too, so the sectors after it do not slide into its
            // slot.
            position += size;
        }
        done += n;
    }
    if (!all) markFailed(out);
    return all ? 1 : 0;
}

bool ReadBytesOfSectors(std::uint64_t offset, std::span<std::uint8_t> out, const WholeUserSectorReader& read)
{
    std::fill(out.begin(), out.end(), std::uint8_t(0));
    // An empty request returns false, and the second test keeps offset + out.size() below from
    // wrapping.
    if (out.empty() || offset > UINT64_MAX - out.size()) return false;
    const std::uint64_t first = offset / kUserSectorBytes;
    // The last sector is the one holding the final byte, hence the minus one. Offset 3000 with
    // 2000 bytes spans sectors 1 to 2, and the copy below starts 952 bytes into the first.
    const std::uint64_t last = (offset + out.size() - 1) / kUserSectorBytes;
    if (last > UINT32_MAX) return false;
    std::vector<std::uint8_t> sectors(std::size_t(last - first + 1) * kUserSectorBytes, 0);
    const bool ok = read(std::uint32_t(first), std::uint32_t(last - first + 1), sectors.data());
    // Copied even when the reader failed, so that bytes from the sectors it did read still reach
    // the caller.
    std::copy_n(sectors.begin() + std::ptrdiff_t(offset - first * kUserSectorBytes), out.size(), out.begin());
    return ok;
}

bool OpticalImageReader::ReadUserBytes(std::uint64_t offset, std::span<std::uint8_t> out)
{
    std::fill(out.begin(), out.end(), std::uint8_t(0));
    if (!file_) return false;
    if (raw_)
        return ReadBytesOfSectors(offset, out, [this](std::uint32_t first, std::uint32_t count, std::uint8_t* into) {
            // kSectorData gives exactly 2048 bytes for each raw sector, which is why count × 2048
            // is enough room and why byte offsets map evenly onto sectors.
            return ReadSectors(first, count, std::span<std::uint8_t>(into, std::size_t(count) * kUserSectorBytes),
                               kSectorData) != 0;
        });
    sectorSize_ = kUserSectorBytes;
    return ReadImageBytesAround(*file_, offset, out,
                                [](std::uint64_t piece) { NoteUnreadableSector(piece * 512 / kUserSectorBytes); });
}

// ---- Audio and embedded data

void InitWaveHeader(WaveHeader& header, std::uint32_t sampleRate, std::uint16_t bitsPerSample, std::uint16_t channels,
                    std::uint32_t dataSize)
{
    std::uint8_t* h = header.bytes.data();
    std::memcpy(h, "RIFF", 4);
    // The RIFF size leaves out its own 8 bytes of id and length, so the 44-byte header adds 36 to
    // the data size.
    putLe32(h + 4, dataSize + 36);
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    // 16 is the length of the plain format chunk that follows, and the 1 after it is the format
    // code for uncompressed PCM.
    putLe32(h + 16, 16);
    putLe16(h + 20, 1);
    putLe16(h + 22, channels);
    putLe32(h + 24, sampleRate);
    // Bytes per second: 44100 × 2 × 16 / 8 = 176400. The product is formed in 64 bits so that it
    // cannot wrap before the division.
    putLe32(h + 28, std::uint32_t(std::uint64_t(sampleRate) * channels * bitsPerSample / 8));
    // Bytes of one sample across all channels, 4 for 16-bit stereo.
    putLe16(h + 32, std::uint16_t(channels * bitsPerSample / 8));
    putLe16(h + 34, bitsPerSample);
    std::memcpy(h + 36, "data", 4);
    putLe32(h + 40, dataSize);
}

WaveHeader BuildWaveHeader(std::uint32_t sampleRate, std::uint16_t bitsPerSample, std::uint16_t channels,
                           std::uint32_t dataSize)
{
    WaveHeader h;
    InitWaveHeader(h, sampleRate, bitsPerSample, channels, dataSize);
    return h;
}

WaveHeader CdAudioWaveHeader(std::uint64_t dataBytes)
{
    // Capping the length at UINT32_MAX - 36 keeps the RIFF size, which adds 36, from wrapping to a
    // small number.
    return BuildWaveHeader(44100, 16, 2, std::uint32_t(std::min<std::uint64_t>(dataBytes, UINT32_MAX - 36)));
}

std::span<const std::uint8_t> EmbeddedUdfData(std::span<const std::uint8_t> block)
{
    const ByteReader d(block);
    const std::uint16_t tag = d.le16or(0);
    // Byte 27 is the file type inside the ICB tag, which starts at byte 16 after the descriptor
    // tag; 5 is an ordinary file. A block too short for these fields must not match, which the
    // or-reads' defaults decide.
    if ((tag != 261 && tag != 266) || d.u8or(27) != 5) return {};
    // Size of the fixed part of a file entry (176) or an extended one (216). Its last 8 bytes hold
    // the two lengths read below, at 168 and 172 for tag 261.
    const std::size_t base = tag == 261 ? 176 : 216;
    const std::uint32_t extendedLength = d.le32or(base - 8);
    const std::uint32_t allocationLength = d.le32or(base - 4);
    // The extended attributes come first and the data follows them. For tag 261 with 40 bytes of
    // attributes and an allocation length of 100, the result is bytes 216 to 315.
    const std::size_t start = base + std::size_t(extendedLength);
    // Lengths that reach past the block give nothing rather than a read
    // past its end.
    if (extendedLength > block.size() || !d.has(start, allocationLength)) return {};
    return block.subspan(start, allocationLength);
}
