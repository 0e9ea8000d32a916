/*
 * Turns the start of a disk, volume or image into a list of partitions, reading through the
 * caller's function. Sector 0 decides the path: a file-system boot sector or an implausible table
 * yields TableKind::None, a type 0xEE slot leads to the GPT, and otherwise the four MBR slots are
 * used. If the GPT can't be read, the walk falls back to those slots. Logical partitions are
 * collected from the extended chain separately and appended after the primaries.
 */
#include "devices/PartitionTable.h"

#include <QSet>
#include <cstring>

#include "devices/ByteReader.h"
#include "devices/FatBoot.h"

const char* const kGuidLinuxData = "0FC63DAF-8483-4772-8E79-3D69D8477DE4";
const char* const kGuidBasicData = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";

namespace {

bool isExtendedType(std::uint8_t t) { return t == 0x05 || t == 0x0F || t == 0x85; }

bool hasBootSignature(const std::uint8_t* s) { return s[510] == 0x55 && s[511] == 0xAA; }

struct MbrSlot {
    std::uint8_t status, type;
    std::uint32_t start, count;
};

// False when a status byte is neither 0x00 nor 0x80, which a partition table would not hold; out
// may then be only partly filled.
bool readSlots(const std::uint8_t* sector, MbrSlot out[4])
{
    ByteReader r(sector, 512);
    for (int i = 0; i < 4; ++i) {
        const std::size_t e = 446 + 16 * std::size_t(i);
        out[i] = {r.u8or(e), r.u8or(e + 4), r.le32or(e + 8), r.le32or(e + 12)};
        if (out[i].status != 0x00 && out[i].status != 0x80) return false;
    }
    return true;
}

// Follows the linked boot records from extBase. A failed read, a missing signature or a bad slot
// ends the walk but keeps the partitions found so far.
void walkExtended(const SectorReadFn& read, std::uint64_t extBase, bool keepUnsized, std::vector<TableEntry>& out)
{
    QSet<std::uint64_t> visited;
    std::uint64_t ebr = extBase;
    std::uint8_t sector[512];
    int number = 5;
    while (number < 5 + kMaxLogicalPartitions) {
        if (visited.contains(ebr)) break;  // a chain that loops back
        visited.insert(ebr);
        if (!read(ebr, sector, 512) || !hasBootSignature(sector)) break;
        MbrSlot entriesOf[4];
        if (!readSlots(sector, entriesOf)) break;
        // A first slot that is passed over uses up no number, and the link in the second slot is
        // still followed.
        if (entriesOf[0].type != 0 && (entriesOf[0].count != 0 || keepUnsized) && !isExtendedType(entriesOf[0].type)) {
            TableEntry e;
            e.number = number++;
            e.mbrType = entriesOf[0].type;
            // The partition start is relative to its own record, the link below to extBase. With
            // extBase 1000 and a link of 500 the next record is at 1500, and a start of 63 there
            // gives 1563.
            e.start = ebr + entriesOf[0].start;
            e.count = entriesOf[0].count;
            out.push_back(e);
        }
        if (!isExtendedType(entriesOf[1].type) || entriesOf[1].start == 0) break;
        ebr = extBase + entriesOf[1].start;
    }
}

bool readGpt(const SectorReadFn& read, std::vector<TableEntry>& out)
{
    std::uint8_t header[512];
    if (!read(1, header, 512)) return false;
    ByteReader h(header, 512);
    if (!h.equals(0, "EFI PART", 8)) return false;
    const std::uint64_t entryLba = h.le64or(72);
    const std::uint32_t entryCount = h.le32or(80);
    const std::uint32_t entrySize = h.le32or(84);
    if (entryLba < 2 || entrySize < 128 || entrySize > 4096 || entrySize % 8 != 0) return false;
    // The cap bounds the table at 1024 * 4096 bytes whatever the header claims; 128 entries of 128
    // bytes take 32 sectors.
    const std::uint32_t count = std::min(entryCount, kMaxGptEntries);
    const std::size_t bytes = std::size_t(count) * entrySize;
    const std::size_t sectors = (bytes + 511) / 512;
    std::vector<std::uint8_t> table(sectors * 512);
    if (sectors && !read(entryLba, table.data(), table.size())) return false;
    ByteReader t(table.data(), table.size());
    static const std::uint8_t zeroGuid[16] = {};
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t off = std::size_t(i) * entrySize;
        if (!t.has(off, 128) || t.equals(off, zeroGuid, 16)) continue;  // unused entry
        const std::uint64_t first = t.le64or(off + 32);
        const std::uint64_t last = t.le64or(off + 40);
        if (last < first) continue;
        TableEntry e;
        // Numbered by position in the table, so skipped entries leave gaps.
        e.number = int(i) + 1;
        e.gpt = true;
        t.copy(off, e.typeGuid.data(), 16);
        e.start = first;
        // The last sector is inclusive: 2048 to 4095 is 2048 sectors.
        e.count = last - first + 1;
        out.push_back(e);
    }
    return true;
}

}  // namespace

bool IsFileSystemBootSector(const std::uint8_t* s)
{
    if (!hasBootSignature(s)) return false;
    if (std::memcmp(s + 3, "NTFS    ", 8) == 0 || std::memcmp(s + 3, "EXFAT   ", 8) == 0) return true;
    // The signature alone can't tell FAT from an MBR, which ends in the same two bytes, so a jump
    // opcode and valid FAT parameters are required too.
    if (s[0] != 0xEB && s[0] != 0xE9) return false;
    FatParameters p;
    return ParseFatBootSector(s, p) && ByteReader(s, 512).le16or(11) == 512;
}

PartitionTable ReadPartitionTable(const SectorReadFn& read, bool keepUnsized)
{
    PartitionTable result;
    std::uint8_t mbr[512];
    if (!read(0, mbr, 512) || !hasBootSignature(mbr) || IsFileSystemBootSector(mbr)) return result;
    MbrSlot entriesOf[4];
    if (!readSlots(mbr, entriesOf)) return result;

    for (const MbrSlot& s : entriesOf) {
        if (s.type == 0xEE) {
            std::vector<TableEntry> gpt;
            if (readGpt(read, gpt)) {
                result.kind = TableKind::Gpt;
                result.entries = std::move(gpt);
                return result;
            }
        }
    }

    result.kind = TableKind::Mbr;
    std::vector<TableEntry> logical;
    bool extendedSeen = false;
    for (int i = 0; i < 4; ++i) {
        const MbrSlot& s = entriesOf[i];
        if (s.type == 0) continue;
        if (isExtendedType(s.type)) {
            if (s.count == 0) continue;
            // Only the first extended container with a nonzero count is walked, so the numbering
            // from 5 happens once.
            if (!extendedSeen) walkExtended(read, s.start, keepUnsized, logical);
            extendedSeen = true;
            continue;
        }
        if (s.count == 0 && !keepUnsized) continue;
        TableEntry e;
        e.number = i + 1;
        e.mbrType = s.type;
        e.start = s.start;
        e.count = s.count;
        result.entries.push_back(e);
    }
    result.entries.insert(result.entries.end(), logical.begin(), logical.end());
    return result;
}

// The first three fields are stored little-endian, the last eight bytes in reading order: bytes AF
// 3D C6 0F come out as 0FC63DAF.
QString GuidToString(const std::array<std::uint8_t, 16>& g)
{
    ByteReader r(g.data(), g.size());
    QString s = QStringLiteral("%1-%2-%3-")
                    .arg(r.le32or(0), 8, 16, QLatin1Char('0'))
                    .arg(r.le16or(4), 4, 16, QLatin1Char('0'))
                    .arg(r.le16or(6), 4, 16, QLatin1Char('0'));
    for (int i = 8; i < 16; ++i) {
        if (i == 10) s += QLatin1Char('-');
        s += QStringLiteral("%1").arg(g[std::size_t(i)], 2, 16, QLatin1Char('0'));
    }
    return s.toUpper();
}
