/*
 * Turns raw exFAT bytes into checked geometry and entry sets, and computes the checksums that go
 * with them. Each function works only on the reader it is given and keeps no state between calls.
 * The boot sector path rejects bad fields first and converts units last, so its later arithmetic
 * leans on the earlier checks. Entry sets are walked in 32-byte steps from a file entry, and the
 * entry count found there is in the form the set checksum takes.
 */
#include "scanners/exfat/ExFatFormat.h"

namespace exfat {

BootCheck ParseBootSector(const ByteReader& s, BootGeometry& out)
{
    if (!s.equals(3, "EXFAT   ", 8)) return BootCheck::NoName;
    const std::uint8_t bps = s.u8or(108);
    const std::uint8_t spc = s.u8or(109);
    if (bps < 9 || bps > 12) return BootCheck::BadSectorSize;
    // This caps the sum of both shifts, so 512-byte sectors allow spc up to 16 and 4096-byte
    // sectors up to 13. It also keeps the later shifts by spc in range.
    if (std::uint32_t(bps) + spc > kMaxClusterShift) return BootCheck::BadClusterSize;
    const std::uint8_t fats = s.u8or(110);
    if (fats != 1 && fats != 2) return BootCheck::BadFatCount;

    // Fields in the volume's own sectors.
    const std::uint64_t volumeLength = s.le64or(72);
    const std::uint64_t fatOffset = s.le32or(80);
    const std::uint64_t fatLength = s.le32or(84);
    const std::uint64_t heapOffset = s.le32or(88);
    const std::uint64_t clusterCount = s.le32or(92);
    // Cannot go negative because bps is at least 9. With bps 12 it is 3, so one 4096-byte sector
    // becomes eight units.
    const unsigned toUnits = bps - 9;  // shift to 512-byte sectors

    // The volume must hold the boot regions and be addressable in 512-byte
    // sectors.
    if (volumeLength < 24 || volumeLength > (UINT64_MAX >> 12)) return BootCheck::BadVolumeLength;
    if (fatOffset < 24 || fatLength == 0) return BootCheck::BadFatPlace;
    // The 32-bit fields were widened to 64 bits, so neither the product nor the sum can wrap and
    // slip past this test.
    if (fatOffset + fatLength * fats > heapOffset) return BootCheck::BadFatPlace;
    // Must come before the cluster count test, which subtracts heapOffset from volumeLength
    // unsigned.
    if (heapOffset >= volumeLength) return BootCheck::BadVolumeLength;
    if (clusterCount == 0 || clusterCount > kMaxClusterCount) return BootCheck::BadClusterCount;
    // The heap must lie inside the volume and the FAT must have an entry for
    // every cluster.
    if (clusterCount > (volumeLength - heapOffset) >> spc) return BootCheck::BadClusterCount;
    // Cluster numbers start at 2, so the FAT needs two extra 4-byte entries. One 512-byte FAT
    // sector has 128 entries and so serves at most 126 clusters.
    if ((clusterCount + 2) * 4 > (fatLength << bps)) return BootCheck::BadClusterCount;

    out = BootGeometry{};
    // No bits are lost: the length was capped at UINT64_MAX >> 12 and the shift is at most 3.
    out.volumeLength = volumeLength << toUnits;
    out.fatOffset = fatOffset << toUnits;
    out.fatLength = fatLength << toUnits;
    out.heapOffset = heapOffset << toUnits;
    out.clusterCount = std::uint32_t(clusterCount);
    out.rootCluster = s.le32or(96);
    // With bps 12 and spc 3 the shift is 6, giving 64 units, or 32 KiB.
    out.sectorsPerCluster = std::uint32_t(1) << (spc + toUnits);
    out.bytesPerSectorShift = bps;
    out.sectorsPerClusterShift = spc;
    out.numberOfFats = fats;
    out.volumeFlags = s.le16or(106);
    return BootCheck::Ok;
}

const char* BootCheckText(BootCheck check)
{
    switch (check) {
    case BootCheck::Ok: return "usable";
    case BootCheck::NoName: return "no EXFAT name";
    case BootCheck::BadSectorSize: return "sector size outside 512..4096 bytes";
    case BootCheck::BadClusterSize: return "cluster larger than 32 MiB";
    case BootCheck::BadFatCount: return "number of FATs neither 1 nor 2";
    case BootCheck::BadVolumeLength: return "volume length does not hold the volume";
    case BootCheck::BadFatPlace: return "FAT offset or length unusable";
    case BootCheck::BadClusterCount: return "cluster count does not fit the volume or the FAT";
    }
    return "?";
}

bool ParseEntrySet(const ByteReader& dir, std::size_t offset, EntrySet& out)
{
    // Cleared before any test, so a false return leaves no values from an earlier set in out.
    out = EntrySet{};
    if (!dir.has(offset, kEntryBytes)) return false;
    const std::uint8_t type = dir.u8or(offset);
    if (!IsFileEntry(type)) return false;
    out.offset = offset;
    out.type = type;
    out.secondaryCount = dir.u8or(offset + 1);
    out.attributes = dir.le16or(offset + 4);
    out.created = dir.le32or(offset + 8);
    out.modified = dir.le32or(offset + 12);
    out.entries = 1;

    const std::size_t wanted = out.secondaryCount ? out.secondaryCount : 256;
    // Stays 0 until a stream entry sets it, so name entries ahead of the stream are counted in the
    // set but add no text.
    int remainingName = 0;
    for (std::size_t i = 0; i < wanted; ++i) {
        const std::size_t at = offset + (i + 1) * kEntryBytes;
        if (!dir.has(at, kEntryBytes)) break;
        const std::uint8_t t = dir.u8or(at);
        if (IsStreamEntry(t)) {
            // i counts secondaries from 0, so add one for this entry and one for the file entry.
            out.entries = i + 2;
            out.haveStream = true;
            out.streamOffset = at;
            out.streamFlags = dir.u8or(at + 1);
            out.nameLength = dir.u8or(at + 3);
            out.validLength = dir.le64or(at + 8);
            out.firstCluster = dir.le32or(at + 20);
            out.dataLength = dir.le64or(at + 24);
            remainingName = out.nameLength;
            if (out.nameLength == 0) {
                out.emptyNameLength = true;
                break;
            }
        } else if (IsNameEntry(t)) {
            out.entries = i + 2;
            if (remainingName > 0) {
                // A name length of 20 takes 15 units from the first name entry and 5 from the
                // second. The buffer limit is separate, since every stream entry sets
                // remainingName anew, and it keeps the last unit zero as a terminator.
                for (std::size_t u = 0; u < 15 && remainingName > 0 && out.nameUnits < kNameUnits - 1; ++u) {
                    out.name[out.nameUnits++] = char16_t(dir.le16or(at + 2 + 2 * u));
                    --remainingName;
                }
            }
        } else {
            break;
        }
    }
    // True even when the file entry stands alone, so callers need haveStream before using the
    // stream fields.
    return true;
}

std::optional<std::uint16_t> EntrySetChecksum(const ByteReader& dir, std::size_t offset, std::size_t entries)
{
    // The division test runs first so that entries * kEntryBytes cannot overflow in the range
    // check.
    if (entries == 0 || entries > dir.size() / kEntryBytes || !dir.has(offset, entries * kEntryBytes)) return std::nullopt;
    const std::uint8_t* p = dir.data() + offset;
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < entries * kEntryBytes; ++i) {
        if (i == 2 || i == 3) continue;
        // Rotates the sum right by one bit, then adds the byte modulo 65536. A sum of 0x0001 and a
        // byte of 0x85 give 0x8085.
        sum = std::uint16_t(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + p[i]);
    }
    return sum;
}

// The same rotate and add in 32 bits, with no byte skipped. An empty table gives 0.
std::uint32_t TableChecksum(const ByteReader& table)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < table.size(); ++i)
        sum = ((sum & 1) ? 0x80000000u : 0u) + (sum >> 1) + table.data()[i];
    return sum;
}

bool LooksLikeDirectoryCluster(const ByteReader& cluster)
{
    std::size_t zeros = 0, counted = 0, total = 0;
    // A tail shorter than one entry is ignored.
    for (std::size_t at = 0; cluster.has(at, kEntryBytes); at += kEntryBytes) {
        ++total;
        const std::uint8_t type = cluster.u8or(at);
        // Tested first because IsDefinedEntryType does not accept 0x00. The scan goes on past an
        // end mark, so an undefined type after it still rejects the cluster.
        if (type == TypeEndOfDirectory) {
            ++zeros;
        } else if (IsStreamEntry(type) || IsNameEntry(type)) {
            ++counted;
        } else if (!IsDefinedEntryType(type)) {
            return false;
        }
    }
    if (total == 0 || zeros == total) return false;
    return counted != 0;
}

}  // namespace exfat
