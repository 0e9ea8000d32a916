#pragma once
// Directory index entries, in $INDEX_ROOT values and INDX blocks.
//
// An index entry: 0x00 file reference (low 32 bits: the record number),
// 0x08 entry length, 0x0A key length, 0x0C flags (0x01 has a sub-node,
// 0x02 the last entry of the node); then the key, a $FILE_NAME value:
// 0x10 parent reference, 0x18 creation time, 0x20 modification time, 0x40
// real size, 0x48 file flags (0x10000000: a directory; the second byte
// 0x08 compressed, 0x40 encrypted), 0x50 name length, 0x51 namespace, 0x52
// the name.
//
// An INDX block: "INDX", the update-sequence array (fixed up per 512-byte
// stride), and at 0x18 the node header (0x18 offset of the first entry,
// 0x1C bytes in use, both counted from 0x18).
//
// Every entry is checked against the end of its area (the node's bytes in
// use, inside the block or the $INDEX_ROOT value) before it is read, and its
// name against its key; a damaged entry ends the list.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "devices/ByteReader.h"
#include "scanners/ntfs/NtfsRecord.h"

namespace ntfs {

struct IndexEntry {
    std::uint32_t record = 0;
    std::uint32_t parent = 0;
    std::uint64_t created = 0;
    std::uint64_t modified = 0;
    std::int64_t size = 0;
    std::uint32_t fileFlags = 0;
    std::uint8_t nameSpace = 0;
    std::u16string name;

    bool Folder() const { return (fileFlags & 0x10000000u) != 0; }
    // The second byte of the file flags: 0x08 compressed, 0x40 encrypted
    // (each only on its own).
    std::uint8_t ProtectionByte() const { return std::uint8_t(fileFlags >> 8); }
};

enum class IndexListEnd {
    EndEntry,  // the node's last entry, or an entry naming record 0
    Damaged,   // an entry did not fit its area
};

// Reads the entries from first to end (offsets in area) in order. The
// entry of $MFT (record 0, name beginning "$M") is taken as record 1 so
// that the list goes on past it.
IndexListEnd ParseIndexEntries(const ByteReader& area, std::size_t first, std::size_t end,
                               std::vector<IndexEntry>& out);

// The entries of an $INDEX_ROOT value; blockBytes receives the index block
// size it declares (0 when the value is too short).
IndexListEnd ParseIndexRoot(const AttrInfo& root, std::vector<IndexEntry>& out, std::uint32_t& blockBytes);

enum class IndxStatus { Ok, NotIndx, Torn, Damaged };

// Fixes up one INDX block in place and reads its entries.
IndxStatus ParseIndxBlock(std::uint8_t* block, std::size_t size, std::vector<IndexEntry>& out);

}  // namespace ntfs
