#pragma once
// Reading the sectors of an optical disc: from a drive through SCSI
// commands (READ CD, READ(10), READ TOC over any ScsiTransport: SG_IO on
// /dev/srN, or a recording fake in the tests), and from an image file of
// 2048-byte sectors (.iso) or raw 2352-byte CD sectors (.bin).
//
// The mode a caller passes says what a sector holds and what it wants of
// it:
//   0  raw sector, all 2352 bytes
//   1  data sector, its 2048 user bytes
//   2  Mode 2 Form 1 (XA), 2048 user bytes at offset 24
//   60 Mode 2 Form 2 (XA), 2324 user bytes at offset 24
// For modes 1, 2 and 60 the header of a raw sector (byte 15, and the
// submode byte 18 of a Mode 2 sector) decides where its user data lies and
// how long it is, so a Mode 1 and a Mode 2 Form 1 image read alike. Every
// read writes inside the buffer it is given and nowhere else.
//
// Drive reads send at most 50 sectors per command; larger requests go one
// sector per command. A command counts as done only when its status is
// GOOD, neither the host adapter nor the driver reported an error and all
// bytes asked for arrived.
//
// During a scan (an UnreadableSectorScope open on the thread,
// devices/UnreadableSectors.h) each disc sector that cannot be read is
// noted in the scan's log by its number on the disc: a sector of an image
// that fails inside the file, a sector the drive answers with a medium or
// hardware error (a failed command of several sectors is then read again
// sector by sector). Sectors past the end of an image, or that the drive
// refuses, are no unreadable sectors.

#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "devices/BlockSource.h"
#include "devices/ScsiTransport.h"

using OpticalSectorMode = std::uint8_t;
constexpr OpticalSectorMode kSectorRaw = 0;
constexpr OpticalSectorMode kSectorData = 1;
constexpr OpticalSectorMode kSectorMode2Form1 = 2;
constexpr OpticalSectorMode kSectorMode2Form2 = 60;

constexpr std::size_t kRawSectorBytes = 2352;
constexpr std::size_t kUserSectorBytes = 2048;
constexpr std::size_t kForm2SectorBytes = 2324;
constexpr std::uint32_t kMaxSectorsPerCommand = 50;
// Bytes of the table of contents as READ TOC delivers it: a 4-byte header
// and 100 track descriptors of 8 bytes.
constexpr std::size_t kTocBytes = 804;

// Most user bytes one sector can deliver in the mode; a buffer of count
// times this always holds a read.
std::size_t MaxUserBytes(std::uint8_t mode);

// Where a raw sector's user data lies for the mode, and how long it is.
struct UserDataSpan {
    std::size_t offset = 0;
    std::size_t size = 0;
};
UserDataSpan RawSectorUserData(std::span<const std::uint8_t, kRawSectorBytes> raw, std::uint8_t mode);

// Command blocks: READ CD (12 bytes; sector type 0 any, 1 CD-DA; flags
// 0xF8 the whole sector, 0x10 user data) and READ(10) (10 bytes, a 16-bit
// transfer length).
std::array<std::uint8_t, 12> ReadCdCommand(std::uint32_t first, std::uint32_t count, std::uint8_t sectorType = 0,
                                           std::uint8_t flags = 0xF8);
std::array<std::uint8_t, 10> Read10Command(std::uint32_t first, std::uint32_t count);
// READ TOC format 0 with addresses as minute, second and frame.
std::array<std::uint8_t, 10> ReadTocCommand(std::uint16_t allocation = kTocBytes);

// True when the reply is a complete, good transfer of expected bytes.
bool CompleteTransfer(const ScsiReply& reply, std::size_t expected);

class OpticalDriveReader {
public:
    // plainFd: a descriptor of the drive's block device for the fallback
    // of a data read that the drive refused (not for a medium error); -1
    // for none.
    explicit OpticalDriveReader(ScsiTransport& scsi, int plainFd = -1) : scsi_(scsi), plainFd_(plainFd) {}

    // The drive's media family: 1 CD, 2 DVD, 3 BD. Only a CD is read with
    // READ CD; the family override of a read counts only for a CD.
    void SetMediaFamily(std::uint8_t family) { mediaFamily_ = family; }
    std::uint8_t MediaFamily() const { return mediaFamily_; }

    // count sectors from first into out, each sector's user data at its
    // index times the bytes it delivered. Nonzero when every sector was
    // read; on a failure the first four bytes of out are cleared and the
    // slots of the sectors not read are zero.
    int ReadSectors(std::uint32_t first, std::uint32_t count, std::span<std::uint8_t> out, std::uint8_t mode,
                    std::uint8_t familyOverride);
    // The same, one command per sector.
    int ReadSectorsSingly(std::uint32_t first, std::uint32_t count, std::span<std::uint8_t> out, std::uint8_t mode,
                          std::uint8_t familyOverride);
    // count raw 2352-byte audio sectors.
    int ReadAudioSectors(std::uint32_t first, std::uint32_t count, std::span<std::uint8_t> out);
    // The table of contents; false when the drive did not deliver it (toc
    // is zeroed then).
    bool ReadToc(std::array<std::uint8_t, kTocBytes>& toc);

    // User bytes per sector of the last read (for a bulk read of modes 0
    // and 1: of the whole read).
    std::uint32_t SectorSize() const { return sectorSize_; }

private:
    bool sendRead(std::uint32_t first, std::uint32_t count, std::span<std::uint8_t> transfer, bool readCd,
                  bool& deviceError);
    bool plainRead(std::uint32_t first, std::uint32_t count, std::span<std::uint8_t> out);

    ScsiTransport& scsi_;
    int plainFd_;
    std::uint8_t mediaFamily_ = 1;
    std::uint32_t sectorSize_ = 0;
};

// The user bytes from byte offset of a disc (its sectors' user data laid
// end to end) that fill out, through a reader of whole 2048-byte sectors: the
// sectors holding them are read, and the result is the reader's.
using WholeUserSectorReader = std::function<bool(std::uint32_t first, std::uint32_t count, std::uint8_t* out)>;
bool ReadBytesOfSectors(std::uint64_t offset, std::span<std::uint8_t> out, const WholeUserSectorReader& read);

// An image file, opened read-only. Raw images hold 2352-byte sectors,
// the others 2048-byte sectors; the same rule reads both for a scan and
// for saving.
class OpticalImageReader {
public:
    static std::unique_ptr<OpticalImageReader> Open(const QString& path, bool raw, QString* error = nullptr);
    explicit OpticalImageReader(std::shared_ptr<BlockSource> file, bool raw);

    // count sectors from first into out (user data of each at its index
    // times the bytes it delivered). Each sector is tried twice. Nonzero
    // when every sector was read; a failure clears the first four bytes of
    // out and leaves the slots of unread sectors zero.
    int ReadSectors(std::uint32_t first, std::uint32_t count, std::span<std::uint8_t> out, std::uint8_t mode);

    // The user bytes from byte offset of the disc (its sectors' user data
    // laid end to end) that fill out. An image of 2048-byte sectors is read
    // in the file's own 512-byte sectors, so a failing one loses only its
    // own bytes, and its disc sector is noted as unreadable; a raw image is
    // read by whole sectors, as ReadSectors reads them. True when every
    // byte was read; unread bytes are zeros.
    bool ReadUserBytes(std::uint64_t offset, std::span<std::uint8_t> out);

    // Where the user data of count sectors from first lies unchanged in the
    // file: a 2048-byte image only (a raw image interleaves headers).
    bool LocateSectors(std::uint32_t first, std::uint32_t count, SourceFileRun& run);

    bool Raw() const { return raw_; }
    std::uint64_t SectorCount() const;
    // Sectors held whole (a cut last sector does not count).
    std::uint64_t CompleteSectorCount() const;
    std::uint32_t SectorSize() const { return sectorSize_; }
    QString Path() const { return file_ ? file_->Path() : QString(); }

private:
    std::shared_ptr<BlockSource> file_;
    bool raw_;
    std::uint32_t sectorSize_ = 0;
};

// The 44-byte RIFF/WAVE header in front of an extracted audio track.
struct WaveHeader {
    std::array<std::uint8_t, 44> bytes{};
};
void InitWaveHeader(WaveHeader& header, std::uint32_t sampleRate, std::uint16_t bitsPerSample, std::uint16_t channels,
                    std::uint32_t dataSize);
WaveHeader BuildWaveHeader(std::uint32_t sampleRate, std::uint16_t bitsPerSample, std::uint16_t channels,
                           std::uint32_t dataSize);
// CD audio: 44100 Hz, 16 bits, 2 channels, sectors × 2352 data bytes.
WaveHeader CdAudioWaveHeader(std::uint64_t dataBytes);

// The data a UDF file keeps inside its (extended) file entry, when block
// holds such an entry (tag 261 or 266, ICB file type 5); nullopt-like
// empty span otherwise. The bytes stay inside block.
std::span<const std::uint8_t> EmbeddedUdfData(std::span<const std::uint8_t> block);
