/*
 * Decodes the entries of NTFS directory index nodes. ParseIndexRoot and ParseIndxBlock each turn
 * the two offsets in a node header, which are relative to that header, into offsets in the whole
 * value or block and pass the range to ParseIndexEntries. Entries are appended to the caller's
 * vector, which is not cleared, and those read before a damaged one stay in it. ParseIndxBlock
 * must apply the fixup before it reads, so the caller's buffer is changed.
 */
#include "scanners/ntfs/NtfsIndex.h"

namespace ntfs {

IndexListEnd ParseIndexEntries(const ByteReader& area, std::size_t first, std::size_t end,
                               std::vector<IndexEntry>& out)
{
    if (end > area.size()) end = area.size();
    std::size_t o = first;
    while (true) {
        // Testing o > end first keeps the unsigned subtraction from wrapping.
        if (o > end || end - o < 16) return IndexListEnd::Damaged;
        const std::uint16_t length = area.le16or(o + 8);
        const std::uint16_t keyLength = area.le16or(o + 10);
        const std::uint16_t flags = area.le16or(o + 12);
        // Tested before the lengths, because an end entry carries no key and would fail the 0x42
        // minimum.
        if (flags & 0x02) return IndexListEnd::EndEntry;
        if (length < 16 || length > end - o || std::size_t(keyLength) + 16 > length || keyLength < 0x42)
            return IndexListEnd::Damaged;
        const ByteReader e = area.sub(o, length);
        IndexEntry entry;
        entry.record = e.le32or(0);
        const std::uint8_t nameLength = e.u8or(0x50);
        // Two bytes per character: a name of 5 needs a key of at least 0x42 + 10 = 76 bytes.
        if (0x42 + 2 * std::size_t(nameLength) > keyLength) return IndexListEnd::Damaged;
        entry.parent = e.le32or(0x10);
        entry.created = e.le64or(0x18);
        entry.modified = e.le64or(0x20);
        entry.size = std::int64_t(e.le64or(0x40));
        entry.fileFlags = e.le32or(0x48);
        entry.nameSpace = e.u8or(0x51);
        entry.name.resize(nameLength);
        for (std::size_t i = 0; i < nameLength; ++i) entry.name[i] = char16_t(e.le16or(0x52 + 2 * i));
        if (entry.record == 0) {
            if (entry.name.size() >= 2 && entry.name[0] == u'$' && entry.name[1] == u'M')
                entry.record = RecordMftMirr;
            else
                return IndexListEnd::EndEntry;
        }
        out.push_back(std::move(entry));
        o += length;
    }
}

IndexListEnd ParseIndexRoot(const AttrInfo& root, std::vector<IndexEntry>& out, std::uint32_t& blockBytes)
{
    blockBytes = 0;
    const ByteReader v = root.Value();
    if (v.size() < 0x20) return IndexListEnd::Damaged;
    // Set before the entries are parsed, so the caller has the block size even when the list is
    // damaged.
    blockBytes = v.le32or(0x08);
    const std::size_t first = 0x10 + std::size_t(v.le32or(0x10));
    const std::size_t end = 0x10 + std::size_t(v.le32or(0x14));
    return ParseIndexEntries(v, first, end, out);
}

IndxStatus ParseIndxBlock(std::uint8_t* block, std::size_t size, std::vector<IndexEntry>& out)
{
    switch (ApplyFixup(block, size, "INDX")) {
    case FixupStatus::Ok:
        break;
    case FixupStatus::BadSignature:
        return IndxStatus::NotIndx;
    case FixupStatus::Torn:
        return IndxStatus::Torn;
    case FixupStatus::BadArray:
        return IndxStatus::Damaged;
    }
    const ByteReader b(block, size);
    const std::size_t first = 0x18 + std::size_t(b.le32or(0x18));
    const std::size_t end = 0x18 + std::size_t(b.le32or(0x1C));
    if (ParseIndexEntries(b, first, end, out) == IndexListEnd::Damaged) return IndxStatus::Damaged;
    return IndxStatus::Ok;
}

}  // namespace ntfs
