/*
 * Decodes FAT directory entries from memory, rebuilds their names and judges whether bytes can be
 * an entry at all. DecodeShortEntry fills a ShortEntry first; the naming functions and
 * CheckEntryBytes then work on that struct, while AssembleLongName also goes back to the raw bytes
 * before it. SectorMayBeginDirEntries runs the same decoding and checks over one sector. Nothing
 * is kept between calls, so results depend on the arguments alone.
 */
#include "scanners/fat/FatDirEntry.h"

#include <algorithm>
#include <vector>

namespace fat {

bool DecodeShortEntry(const ByteReader& dir, std::size_t offset, ShortEntry& out)
{
    // Tested before the first write, so out keeps its old contents when the entry is cut off by
    // the buffer's end.
    if (!dir.has(offset, kEntryBytes)) return false;
    dir.copy(offset, out.name, 11);
    out.attributes = dir.u8or(offset + 11);
    out.caseFlags = dir.u8or(offset + 12);
    out.createTime = dir.le16or(offset + 14);
    out.createDate = dir.le16or(offset + 16);
    out.clusterHigh = dir.le16or(offset + 20);
    out.writeTime = dir.le16or(offset + 22);
    out.writeDate = dir.le16or(offset + 24);
    out.clusterLow = dir.le16or(offset + 26);
    out.size = dir.le32or(offset + 28);
    return true;
}

std::uint8_t ShortNameChecksum(const std::uint8_t name[11])
{
    std::uint8_t sum = 0;
    // Rotates the sum right by one bit, then adds the byte modulo 256: a sum of 0x01 and the byte
    // 0x41 give 0x80 + 0x41 = 0xC1.
    for (int i = 0; i < 11; ++i) sum = std::uint8_t(((sum & 1) << 7) + (sum >> 1) + name[i]);
    return sum;
}

namespace {

std::u16string latinPart(const std::uint8_t* bytes, std::size_t n, bool lower = false)
{
    std::u16string s;
    for (std::size_t i = 0; i < n && bytes[i] != ' '; ++i) {
        char16_t c = bytes[i] == '/' ? u'-' : char16_t(bytes[i]);
        if (lower && c >= u'A' && c <= u'Z') c = char16_t(c + 32);
        s.push_back(c);
    }
    return s;
}

}  // namespace

std::u16string ShortEntryName(const ShortEntry& e)
{
    std::u16string name = latinPart(e.name, 8, e.caseFlags & 0x08);
    // Must come before the first character is replaced below, as name[0] needs a non-empty string.
    if (name.empty()) return name;
    if (e.Deleted())
        name[0] = u'X';
    else if (e.name[0] == 0x05)
        name[0] = char16_t(0xE5);
    const std::u16string ext = latinPart(e.name + 8, 3, e.caseFlags & 0x10);
    if (!ext.empty()) name += u'.' + ext;
    return name;
}

std::u16string ShortEntryExtension(const ShortEntry& e)
{
    return latinPart(e.name + 8, 3);
}

LongName AssembleLongName(const ByteReader& dir, std::size_t entryOffset, const ByteReader& earlier,
                          const ShortEntry& entry, std::u16string& name)
{
    name.clear();
    const std::uint8_t own = ShortNameChecksum(entry.name);
    const bool deleted = entry.Deleted();
    // -1 means not known yet: a deleted entry's own checksum is useless without its first byte, so
    // the nearest long-name part sets the value the others must match.
    int expectedSum = deleted ? -1 : own;

    // Walk backwards over the directory bytes, then over the earlier tail.
    const ByteReader* area = &dir;
    // Rounds down to an entry boundary, so offset 100 starts the walk at 96.
    std::size_t pos = entryOffset - entryOffset % kEntryBytes;
    std::vector<std::uint16_t> units;
    std::size_t parts = 0;
    bool ended = false;  // a non-long-name entry (or a checksum change) ended the collection
    while (parts < kMaxLongNameEntries) {
        if (pos < kEntryBytes) {
            if (area == &earlier) {
                ended = true;
                break;
            }
            if (earlier.size() < kEntryBytes) {
                if (parts == 0) return LongName::None;
                // The parts met hold the name's end (its zero unit): the
                // whole name, begun at the start of the buffer (a deleted
                // set keeps no sequence byte that would say so).
                if (std::find(units.begin(), units.end(), 0) != units.end()) break;
                return LongName::NeedsEarlierData;
            }
            area = &earlier;
            pos = earlier.size() - earlier.size() % kEntryBytes;
            continue;
        }
        pos -= kEntryBytes;
        const std::size_t off = pos;
        // Bytes that are no long-name part end the walk, so parts beyond another short entry are
        // never joined to this name.
        if (area->u8or(off + 11) != AttrLongName || area->u8or(off) == 0) {
            ended = true;
            break;
        }
        const std::uint8_t sum = area->u8or(off + 13);
        if (expectedSum < 0) expectedSum = sum;
        if (sum != expectedSum) {
            ended = true;
            break;
        }
        // The 13 units skip the attribute, checksum and cluster fields. Since the nearest part
        // holds the name's beginning, appending while walking backwards gives reading order.
        for (std::size_t o : {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30}) units.push_back(area->le16or(off + o));
        ++parts;
        // The last part of a live long name carries 0x40 in its sequence byte.
        if (!deleted && (area->u8or(off) & 0x40)) {
            // Deleted parts are exempt: their sequence byte 0xE5 also has bit 0x40 set, and the
            // walk would stop after 13 units.
            ended = true;
            break;
        }
    }
    (void)ended;
    if (parts == 0) return LongName::None;
    std::size_t n = 0;
    while (n < units.size() && units[n] != 0) ++n;
    // Twenty full parts give 260 units, of which the last 5 are dropped here.
    if (n > kMaxLongNameUnits) n = kMaxLongNameUnits;
    name.assign(units.begin(), units.begin() + std::ptrdiff_t(n));
    if (name.empty()) return LongName::None;
    return LongName::Found;
}

std::u16string EntryExtension(const std::u16string& longName, const ShortEntry& e)
{
    if (longName.empty()) return ShortEntryExtension(e);
    const auto dot = longName.rfind(u'.');
    return dot == std::u16string::npos ? longName : longName.substr(dot + 1);
}

bool PlausibleDosDate(std::uint16_t date)
{
    // The month is in bits 5 to 8 and the day in bits 0 to 4: 0x01A1 gives month 13, day 1 and is
    // refused. The day is not checked against the month's length.
    const unsigned month = (date >> 5) & 0x0F;
    const unsigned day = date & 0x1F;
    return date != 0 && month >= 1 && month <= 12 && day != 0;
}

EntryCheck CheckEntryBytes(const ShortEntry& e, std::uint32_t clusterLimit, std::uint64_t dataSectors)
{
    // Goes first because a long-name part holds name units where the later tests expect dates,
    // clusters and sizes.
    if (e.attributes == AttrLongName) return EntryCheck::NoData;
    if (AttributesRefused(e.attributes)) return EntryCheck::Invalid;
    if (e.StartCluster() > clusterLimit) return EntryCheck::Invalid;
    // The division rounds down: with 100 sectors, sizes up to 51711 pass and 51712 is refused.
    if (e.size / 512 > dataSectors) return EntryCheck::Invalid;
    for (std::uint8_t b : e.name)
        if (b == 0) return EntryCheck::Invalid;
    if (!PlausibleDosDate(e.writeDate)) return EntryCheck::Invalid;
    if (e.attributes & AttrArchive) {
        for (int i = 0; i < 8; ++i) {
            switch (e.name[i]) {
            case '\\': case '/': case ':': case '*': case '?': case '<': case '>': case '|': case '"':
                return EntryCheck::Invalid;
            default:
                break;
            }
        }
    }
    // Comes after the refusals, so a volume label with an impossible date is Invalid, not NoData.
    if ((e.clusterLow < 2 && e.clusterHigh == 0) || e.VolumeLabel()) return EntryCheck::NoData;
    return EntryCheck::Valid;
}

bool BeginsWithDotEntries(const ByteReader& sector)
{
    return sector.u8or(0) == '.' && sector.u8or(32) == '.' && sector.u8or(33) == '.';
}

bool BeginsWithStrictDotEntries(const ByteReader& sector)
{
    return sector.equals(0, ".       ", 8) && sector.equals(32, "..      ", 8);
}

std::uint32_t DotEntryCluster(const ByteReader& sector)
{
    return std::uint32_t(sector.le16or(20)) << 16 | sector.le16or(26);
}

bool SectorMayBeginDirEntries(const std::uint8_t* sector)
{
    const ByteReader dir(sector, 512);
    int counted = 0;
    for (std::size_t off = 0; off < 512; off += kEntryBytes) {
        if (sector[off] == 0) {
            // With just one counted entry, a single zero byte is weak evidence of the end, so four
            // are required. With none counted, as in a zeroed sector, the answer is false.
            const bool endMark = sector[off + 1] == 0 && sector[off + 2] == 0 && sector[off + 3] == 0;
            return counted >= 2 || (counted == 1 && endMark);
        }
        if (AttributesRefused(sector[off + 11])) return false;
        ShortEntry e;
        DecodeShortEntry(dir, off, e);
        // The highest limits switch off the cluster and size tests, leaving attributes, name and
        // date to decide.
        const EntryCheck r = CheckEntryBytes(e, UINT32_MAX, UINT64_MAX);
        if (r == EntryCheck::Invalid) return false;
        // Sizes 1 to 9 neither count nor refuse the sector; size 0 counts because folders carry
        // it.
        if (r == EntryCheck::Valid && (e.size == 0 || e.size >= 10) && ++counted >= 2) return true;
    }
    // Also reached with fewer than two counted, as when 16 long-name parts fill the sector.
    return true;  // the walk goes on into the next sector
}

}  // namespace fat
