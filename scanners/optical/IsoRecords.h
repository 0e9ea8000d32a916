#pragma once
// Decoding of ISO 9660 structures read from a disc: directory records,
// names (ISO 9660, Joliet, Rock Ridge), System Use entries with their
// continuation areas, path tables and recording times. Pure functions over
// ByteReader: nothing here reads a disc, and every offset and length taken
// from the medium is checked before it is used.

#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "devices/ByteReader.h"

// Name kinds of disc items.
constexpr std::uint8_t kNameBoot = 0;
constexpr std::uint8_t kNameIso = 1;
constexpr std::uint8_t kNameJoliet = 2;
constexpr std::uint8_t kNameUdf = 3;
constexpr std::uint8_t kNameRockRidgeRoot = 4;
constexpr std::uint8_t kNameJolietLostRoot = 5;

constexpr std::size_t kDirRecordMin = 34;
constexpr std::uint8_t kIsoFlagDirectory = 0x02;
constexpr std::uint8_t kIsoFlagMultiExtent = 0x80;

struct IsoDirRecord {
    std::uint8_t Length = 0;
    std::uint32_t Extent = 0;
    std::uint32_t DataLength = 0;
    std::array<std::uint8_t, 7> Time{};
    std::uint8_t Flags = 0;
    std::uint8_t NameLength = 0;
    ByteReader Name;
    ByteReader SystemUse;  // after the name and its padding byte
};

// The first sector of a record: its little-endian copy, or the big-endian
// one when that is below 16. The data length: little-endian, or big-endian
// when that is 0.
std::uint32_t RecordExtent(const ByteReader& record);
std::uint32_t RecordDataLength(const ByteReader& record);

// The record at offset of data. Nothing when it is shorter than 34 bytes,
// runs past data, or its name runs past its own length.
std::optional<IsoDirRecord> DecodeDirRecord(const ByteReader& data, std::size_t offset);

// Name kind a record name looks like: Joliet (2) when every byte at an
// even position is 0, else ISO 9660 (1).
std::uint8_t GuessNameKind(const ByteReader& name);

// An ISO 9660 (8-bit, as UTF-8 when it is valid UTF-8, else Latin-1) or
// Joliet (UCS-2 big-endian) record name, with its version suffix (";1")
// cut.
QString DecodeIsoName(const ByteReader& name, std::uint8_t kind);
// The 8-bit text of a name (no suffix cut).
QString EightBitText(const ByteReader& bytes);

// The volume identifier of a descriptor (32 bytes at 40), trailing blanks
// cut; UCS-2 big-endian for a Joliet descriptor.
QString VolumeIdentifier(const ByteReader& descriptor, bool joliet);

// Reads the continuation area of a CE entry: sector, offset in it and
// length. False when it cannot be read; area receives the bytes.
using ContinuationReader = std::function<bool(std::uint32_t sector, std::uint32_t offset, std::uint32_t length,
                                              std::vector<std::uint8_t>& area)>;

// What the Rock Ridge entries of one record say.
struct RockRidgeFacts {
    bool HasName = false;
    QString Name;
    bool Relocated = false;   // RE: the directory is shown at its CL placeholder
    bool HasChildLink = false;
    std::uint32_t ChildLink = 0;  // CL: the directory that stands here
    bool HasPosix = false;        // PX
    bool HasRrip = false;         // RR, or ER naming the Rock Ridge extension
};

// Walks the System Use entries of a record by signature (in any order),
// following CE continuation areas (at most a few, each inside its sector).
// skip: the bytes the SP entry of the root says to skip.
RockRidgeFacts ParseRockRidge(const ByteReader& systemUse, std::uint8_t skip, const ContinuationReader& readArea);

// SP of the root's "." record: the SUSP is in use and skip bytes go
// before each record's entries. Nothing when there is no valid SP.
std::optional<std::uint8_t> SuspSkipLength(const ByteReader& systemUse);

// The first record of a directory sector: does it point at sector, with
// agreeing copies, and does ".." follow it? out: "."'s data length and
// the name kind the third record looks like.
struct DirCheck {
    std::uint32_t DataLength = 0;
    std::uint8_t NameKind = kNameIso;
};
// The root directory: "." and ".." both point at sector.
std::optional<DirCheck> CheckRootDirSector(const ByteReader& data, std::uint32_t sector);
// Any directory: "." points at sector.
std::optional<DirCheck> CheckDirSector(const ByteReader& data, std::uint32_t sector);

// The recording time of a record as the disc time fields keep it: the
// decimal HHMMSS in the low half and DDMMYYYY in the high half, in local
// time. 0 when it holds no valid time.
std::uint64_t DiscRecordTime(const std::array<std::uint8_t, 7>& t);

struct PathTableEntry {
    std::uint8_t NameLength = 0;
    std::uint32_t Extent = 0;
    std::uint16_t Parent = 0;
    std::uint16_t Number = 0;  // from 1 in table order
    QString Name;
};
// The records of a path table (type L little-endian, type M big-endian)
// up to its end record or the end of the bytes.
std::vector<PathTableEntry> ParsePathTable(const ByteReader& table, bool bigEndian, std::uint8_t kind);

// The boot image size of an El Torito initial entry: the catalog's
// sector count × 512 for no emulation (at least one 2048-byte sector when
// it says 0), else the size of the emulated diskette.
std::uint64_t BootImageSize(std::uint8_t mediaType, std::uint16_t sectorCount);
