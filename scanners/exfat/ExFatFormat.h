#pragma once
// exFAT on-disk structures, decoded from bytes in memory only.
//
// Nothing here reads a device: the scanner hands in the sectors and
// directory bytes it read. Every value taken from the medium is bounded
// before it is used, so a damaged boot sector or entry set gives a clear
// "no" instead of a wrong geometry or a read outside the buffer.
//
// Units: the scanner works in 512-byte sectors whatever the volume's own
// sector size is; BootGeometry converts the boot sector's fields to them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "devices/ByteReader.h"

namespace exfat {

constexpr std::size_t kEntryBytes = 32;
// Units of the name buffer of one entry set (NameLength is at most 255).
constexpr std::size_t kNameUnits = 260;
// The largest cluster the format allows: 32 MiB.
constexpr std::uint32_t kMaxClusterShift = 25;
// Cluster numbers at or above this are end-of-chain or bad-cluster marks.
constexpr std::uint32_t kMaxClusterCount = 0xFFFFFFF5u;

enum EntryType : std::uint8_t {
    TypeEndOfDirectory = 0x00,
    TypeBitmap = 0x81,
    TypeUpcase = 0x82,
    TypeVolumeLabel = 0x83,
    TypeFile = 0x85,
    TypeFileDeleted = 0x05,
    TypeVolumeGuid = 0xA0,
    TypeStream = 0xC0,
    TypeStreamDeleted = 0x40,
    TypeName = 0xC1,
    TypeNameDeleted = 0x41,
};

inline bool IsFileEntry(std::uint8_t t) { return t == TypeFile || t == TypeFileDeleted; }
inline bool IsStreamEntry(std::uint8_t t) { return t == TypeStream || t == TypeStreamDeleted; }
inline bool IsNameEntry(std::uint8_t t) { return t == TypeName || t == TypeNameDeleted; }
// Every entry type the format defines, in use or not: the critical
// primaries (bitmap, up-case table, volume label, file; an unlabelled
// volume keeps its label entry as 0x03), the benign primaries (volume GUID,
// TexFAT padding, access control table), the stream and name entries and
// the benign secondaries (vendor extension and allocation).
inline bool IsDefinedEntryType(std::uint8_t t)
{
    switch (t & 0x7F) {
    case 0x01: case 0x02: case 0x03: case 0x05:
    case 0x20: case 0x21: case 0x22:
    case 0x40: case 0x41:
    case 0x60: case 0x61: return true;
    default: return false;
    }
}

// The geometry of one boot sector, in 512-byte sectors.
struct BootGeometry {
    std::uint64_t volumeLength = 0;     // sectors of the volume
    std::uint64_t fatOffset = 0;        // first FAT, from the volume start
    std::uint64_t fatLength = 0;        // sectors of one FAT
    std::uint64_t heapOffset = 0;       // first sector of cluster 2
    std::uint32_t clusterCount = 0;     // clusters of the heap (2 .. clusterCount + 1)
    std::uint32_t rootCluster = 0;      // first cluster of the root directory (not checked)
    std::uint32_t sectorsPerCluster = 0;
    std::uint8_t bytesPerSectorShift = 0;
    std::uint8_t sectorsPerClusterShift = 0;
    std::uint8_t numberOfFats = 0;
    std::uint16_t volumeFlags = 0;
    std::uint32_t ClusterBytes() const { return sectorsPerCluster * 512u; }
    // Highest valid cluster number.
    std::uint32_t LastCluster() const { return clusterCount + 1; }
};

enum class BootCheck {
    Ok,
    NoName,          // "EXFAT   " missing at offset 3
    BadSectorSize,   // bytes-per-sector shift outside 9..12
    BadClusterSize,  // cluster above 32 MiB
    BadFatCount,     // number of FATs neither 1 nor 2
    BadVolumeLength, // zero, or too small for what it claims to hold
    BadFatPlace,     // FAT offset or length zero, or the FAT overlaps the heap
    BadClusterCount, // zero, too many, or the heap or the FAT cannot hold them
};

// Decodes a 512-byte (or larger) boot sector. `out` is filled only on Ok.
BootCheck ParseBootSector(const ByteReader& sector, BootGeometry& out);
const char* BootCheckText(BootCheck check);

// One entry set: a file entry (0x85 in use, 0x05 deleted) and the stream
// and name entries after it.
struct EntrySet {
    std::size_t offset = 0;         // of the file entry
    std::size_t entries = 0;        // 32-byte entries taken, the file entry included
    std::uint8_t type = 0;          // of the file entry
    std::uint8_t secondaryCount = 0;
    std::uint16_t attributes = 0;
    std::uint32_t created = 0;      // packed timestamps as stored
    std::uint32_t modified = 0;
    bool haveStream = false;
    std::uint8_t streamFlags = 0;   // bit 0 allocation possible, bit 1 no FAT chain
    std::uint8_t nameLength = 0;
    std::uint64_t validLength = 0;
    std::uint64_t dataLength = 0;
    std::uint32_t firstCluster = 0;
    // The stream entry had a name length of 0 (the set ends there).
    bool emptyNameLength = false;
    std::size_t streamOffset = 0;   // of the stream entry, when haveStream
    char16_t name[kNameUnits] = {};
    std::size_t nameUnits = 0;      // units filled (at most nameLength)

    bool Deleted() const { return type == TypeFileDeleted; }
    bool Folder() const { return (attributes & 0x10) != 0; }
    // The data is not described by a FAT chain: contiguous clusters.
    bool Contiguous() const { return (streamFlags & 0x03) == 0x03; }
    bool HasName() const { return name[0] != 0 || name[1] != 0; }
};

// Reads the set whose file entry is at `offset` of `dir`. The secondary
// count says how many entries follow (0 is read as "up to 256"); the set
// ends early at an entry that is neither a stream nor a name entry, and at
// the end of `dir` (a set is never read past the bytes given). The name
// takes 15 units per name entry while the stream's name length lasts and is
// cut at that length. False when the entry at offset is no file entry.
bool ParseEntrySet(const ByteReader& dir, std::size_t offset, EntrySet& out);

// The checksum an in-use file entry carries at byte 2 over its set: the
// `entries` 32-byte entries from `offset` (file, stream and name entries),
// bytes 2 and 3 of the file entry left out. Nothing when the set does not
// lie wholly inside dir.
std::optional<std::uint16_t> EntrySetChecksum(const ByteReader& dir, std::size_t offset, std::size_t entries);

// The checksum the up-case table's directory entry carries (byte 4) over
// the table's bytes.
std::uint32_t TableChecksum(const ByteReader& table);

// Whether a cluster's bytes look like exFAT directory entries: only end
// marks (0x00) and defined entry types (IsDefinedEntryType), not all zero,
// with at least one stream or name entry.
bool LooksLikeDirectoryCluster(const ByteReader& cluster);

}  // namespace exfat
