#pragma once
// One row of the signature database "HeaderFile32.cfg".
//
// The file is a flat run of 328-byte records with no header, count or
// trailer. The lengths, the signature offset and the size in KB are stored
// big-endian; the own-row word is little-endian. Records are decoded and
// written field by field; nothing here casts a buffer to a struct.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "devices/ByteReader.h"

constexpr std::size_t kHeaderRecordSize = 328;
constexpr std::size_t kHeaderDescriptionSize = 260;
constexpr std::size_t kHeaderTypeTextSize = 16;
constexpr std::size_t kHeaderSignatureMax = 15;
// Signatures lie inside the first sector of a file.
constexpr std::size_t kHeaderSignatureSpan = 512;
// Type ids 0..235 are built-in types with a parser or a fixed size; above are user types.
constexpr std::uint8_t kLastBuiltInTypeId = 235;

// Groups of the preferences.
enum HeaderGroup : std::uint8_t {
    GroupApplication = 1,
    GroupDocument = 2,
    GroupVideo = 3,
    GroupText = 4,
    GroupAudio = 5,
    GroupPhotos = 6,
    GroupArchive = 7,
    GroupMiscellaneous = 8,
};

struct HeaderRecord {
    std::string Description;              // 8-bit text up to its first NUL
    std::uint32_t DescriptionLength = 0;
    std::string TypeText;                 // e.g. "JPEG, JPG" or "Office"
    std::uint32_t TypeTextLength = 0;
    std::uint32_t SignatureOffset = 0;    // from the start of the file's first sector
    std::uint8_t SignatureLength = 0;     // 1..15 in a usable row
    std::array<std::uint8_t, kHeaderSignatureMax> Signature{};
    std::uint8_t Selected = 0;            // ticked for carving
    std::uint8_t Reserved313 = 0;
    std::uint8_t TypeId = 0;
    std::uint32_t SizeKb = 0;
    std::uint8_t BuiltIn = 0;
    std::uint8_t Group = 0;
    std::uint32_t OwnRow = 0;             // 0: extra signature of the own row before it

    // A row the matcher can use: a signature of 1 to 15 bytes that lies
    // inside the first sector.
    bool Usable() const;
};

// p[0]<<24 | p[1]<<16 | p[2]<<8 | p[3], and p[0]<<8 | p[1].
std::uint32_t ReadBigEndian32(const std::uint8_t* p);
std::uint16_t ReadBigEndian16(const std::uint8_t* p);

// Converts the four big-endian fields of a raw 328-byte record in place
// between file order and memory order: the two 16-bit lengths become 32-bit
// little-endian values (and back), the offset and the size in KB swap their
// byte order. Applying it twice gives the file's bytes again when the two
// bytes after each length were zero.
void SwapHeaderRecord(std::uint8_t* record);

// Decodes a record from its 328 bytes in file order; false when fewer bytes are there.
bool DecodeHeaderRecord(const ByteReader& in, HeaderRecord& out);

// The record's 328 bytes in file order, link words and reserved bytes zero.
std::array<std::uint8_t, kHeaderRecordSize> EncodeHeaderRecord(const HeaderRecord& record);
