#pragma once
// FAT directory entries, decoded from bytes in memory only.
//
// Shared by the FAT12/16/32 scanner and by every other scanner that meets
// the directories of a FAT file system (the exFAT deep scan looks for the
// folders of an earlier FAT). Nothing here reads a device: callers hand in
// the directory bytes they read.
//
// A directory is a run of 32-byte entries:
//   short entry   name[8] ext[3] attr(11) ... crtTime(14) crtDate(16)
//                 clusterHi(20) wrtTime(22) wrtDate(24) clusterLo(26) size(28)
//   long entry    attr 0x0F; seq(0), 5 units at 1, checksum(13),
//                 6 units at 14, 2 units at 28
// The long-name entries of a short entry lie directly before it, the one
// holding the first 13 units nearest to it.
//
// Usage:
//   fat::ShortEntry e;
//   if (!fat::DecodeShortEntry(dir, offset, e)) ...      // out of the buffer
//   std::u16string name;
//   auto ln = fat::AssembleLongName(dir, offset, previousTail, e, name);
//   if (ln != fat::LongName::Found) name = fat::ShortEntryName(e);

#include <cstddef>
#include <cstdint>
#include <string>

#include "devices/ByteReader.h"

namespace fat {

constexpr std::size_t kEntryBytes = 32;
// Units a long name may hold (the rest is cut off).
constexpr std::size_t kMaxLongNameUnits = 255;
// Long-name entries that can carry kMaxLongNameUnits units.
constexpr std::size_t kMaxLongNameEntries = 20;

enum Attribute : std::uint8_t {
    AttrReadOnly = 0x01,
    AttrHidden = 0x02,
    AttrSystem = 0x04,
    AttrVolumeLabel = 0x08,
    AttrDirectory = 0x10,
    AttrArchive = 0x20,
    AttrLongName = 0x0F,
};

constexpr std::uint8_t kDeletedMark = 0xE5;

struct ShortEntry {
    std::uint8_t name[11] = {};  // 8 name bytes, 3 extension bytes, blank padded
    std::uint8_t attributes = 0;
    std::uint8_t caseFlags = 0;  // byte 12: 0x08 name, 0x10 extension stored in lower case
    std::uint16_t createTime = 0;
    std::uint16_t createDate = 0;
    std::uint16_t clusterHigh = 0;
    std::uint16_t writeTime = 0;
    std::uint16_t writeDate = 0;
    std::uint16_t clusterLow = 0;
    std::uint32_t size = 0;

    std::uint32_t StartCluster() const { return std::uint32_t(clusterHigh) << 16 | clusterLow; }
    bool EndOfDirectory() const { return name[0] == 0; }
    bool Deleted() const { return name[0] == kDeletedMark; }
    bool LongNamePart() const { return attributes == AttrLongName; }
    // "." or ".." (a dot followed by blanks or a second dot).
    bool DotEntry() const { return name[0] == '.'; }
    bool Folder() const { return (attributes & AttrDirectory) != 0; }
    bool VolumeLabel() const { return (attributes & AttrVolumeLabel) != 0; }
};

// The entry at offset of the directory bytes; false when it does not lie
// wholly inside them.
bool DecodeShortEntry(const ByteReader& dir, std::size_t offset, ShortEntry& out);

// The checksum of an 11-byte short name that its long-name entries carry.
std::uint8_t ShortNameChecksum(const std::uint8_t name[11]);

// The short name as shown: the name bytes up to the first blank, then "."
// and the extension up to its first blank when there is one; bytes as
// Latin-1, "/" made "-". A deleted entry (first byte 0xE5) shows "X" as its
// first character; a first byte 0x05 stands for 0xE5. The lower-case
// flags of byte 12 (set by Windows NT and mtools for names such as
// "readme.txt" that need no long name) are honoured. Empty when the name
// part is empty.
std::u16string ShortEntryName(const ShortEntry& e);

// The extension of the short name (up to its first blank), or empty.
std::u16string ShortEntryExtension(const ShortEntry& e);

enum class LongName {
    None,        // no long-name entry precedes the short entry
    Found,       // name holds the long name (at most kMaxLongNameUnits units)
    NeedsEarlierData,  // the long name continues before the buffer's start and no earlier data was given
                       // (a name whose end, its zero unit, was met there is Found)
};

// Collects the long name of the short entry at entryOffset from the
// long-name entries before it, walking backwards. When the entries reach
// the start of dir, the walk goes on backwards from the end of earlier
// (the tail of the directory's previous cluster; empty when there is none).
// A long-name entry belongs to the name only when its checksum is the
// short name's (for a deleted short entry, whose first byte is lost, when it
// is the checksum of the other long-name entries met). At most
// kMaxLongNameEntries entries are taken; the name ends at its first zero
// unit and is cut to kMaxLongNameUnits units when it carries none.
LongName AssembleLongName(const ByteReader& dir, std::size_t entryOffset, const ByteReader& earlier,
                          const ShortEntry& entry, std::u16string& name);

// The extension used to pick a start-signature row for a deleted file: the
// part of the long name after its last "." (the whole long name when there
// is none), or the short name's extension when there is no long name.
std::u16string EntryExtension(const std::u16string& longName, const ShortEntry& e);

// A DOS date whose month is 1..12 and whose day is not 0 (and not all 0).
bool PlausibleDosDate(std::uint16_t date);

// What CheckDirEntry decides from the entry's bytes alone (the folder test
// that reads the folder's first cluster is the caller's).
enum class EntryCheck {
    Invalid = 0,
    Valid = 1,          // an entry with data; a folder still needs its dot entries checked
    NoData = 2,         // long-name part, volume label, or no start cluster
};
// clusterLimit: the highest acceptable start cluster; dataSectors: sectors
// of the data area (a size beyond it is implausible).
EntryCheck CheckEntryBytes(const ShortEntry& e, std::uint32_t clusterLimit, std::uint64_t dataSectors);
// The first test of CheckEntryBytes, on the attribute byte alone (entry
// offset 11): true when it makes the entry Invalid. Scans over many
// clusters turn most non-directory bytes down with it before decoding.
inline bool AttributesRefused(std::uint8_t attributes)
{
    return attributes != AttrLongName && attributes > 0x3F;
}

// Whether a 512-byte sector begins like the first cluster of a directory:
// a "." entry followed by a ".." entry (names only).
bool BeginsWithDotEntries(const ByteReader& sector);
// The same, with the eight-character names checked in full ("." and ".."
// followed by blanks), as the deep scan's search for directory clusters does.
bool BeginsWithStrictDotEntries(const ByteReader& sector);
// The first cluster the "." entry at the start of the sector names.
std::uint32_t DotEntryCluster(const ByteReader& sector);
// Whether a 512-byte sector may begin a cluster of directory entries, by its
// bytes alone (no cluster or size limit): two entries with data, or one
// followed by the end mark, before the first entry that cannot be one; a
// sector whose entries all pass goes on into the next.
bool SectorMayBeginDirEntries(const std::uint8_t* sector);

}  // namespace fat
