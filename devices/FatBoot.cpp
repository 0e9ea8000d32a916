#include "devices/FatBoot.h"

#include "devices/ByteReader.h"

namespace {

// FAT12 and FAT16 are told apart by the number of data clusters, as the
// file system defines them: fewer than 4085 is FAT12, fewer than 65525 FAT16.
constexpr std::uint64_t kFat12Clusters = 4085;

// The data clusters the boot sector gives: its total sectors less the
// reserved sectors, the FAT copies and the root folder, in clusters. 0 when
// the fields leave no data area (a damaged boot sector).
std::uint64_t dataClusters(const ByteReader& r, std::uint32_t fatSectors16)
{
    std::uint32_t bytesPerSector = r.le16or(11);
    if (bytesPerSector != 1024 && bytesPerSector != 2048 && bytesPerSector != 4096) bytesPerSector = 512;
    const std::uint64_t total = r.le16or(19) != 0 ? r.le16or(19) : r.le32or(32);
    const std::uint64_t rootSectors = (std::uint64_t(r.le16or(17)) * 32 + bytesPerSector - 1) / bytesPerSector;
    const std::uint64_t meta = std::uint64_t(r.le16or(14)) + std::uint64_t(r.u8or(16)) * fatSectors16 + rootSectors;
    const std::uint8_t spc = r.u8or(13);
    if (r.u8or(16) == 0 || spc == 0 || total <= meta) return 0;
    return (total - meta) / spc;
}

// Whether the fields FAT32 has and FAT12/16 do not tell FAT32 together: no
// root entries, a 32-bit FAT size that leaves a data area and whose FAT
// holds its clusters, and a root cluster among them. A 16-bit FAT size
// that disagrees with all of them is one wrong field, no other layout.
bool fat32FieldsAgree(const ByteReader& r)
{
    if (r.le16or(17) != 0) return false;
    const std::uint32_t fatSectors = r.le32or(36);
    const std::uint32_t rootCluster = r.le32or(44);
    if (fatSectors <= 266 || rootCluster < 2) return false;
    std::uint32_t bytesPerSector = r.le16or(11);
    if (bytesPerSector != 1024 && bytesPerSector != 2048 && bytesPerSector != 4096) bytesPerSector = 512;
    const std::uint64_t clusters = dataClusters(r, fatSectors);
    return clusters != 0 && std::uint64_t(fatSectors) * (bytesPerSector / 4) >= clusters + 2 &&
           rootCluster < clusters + 2;
}

// Whether a FAT12/16 FAT of the 16-bit FAT size holds the data clusters
// the fields leave with it (12-bit entries below 4085 clusters, else 16).
bool sixteenBitFatHoldsItsClusters(const ByteReader& r)
{
    const std::uint32_t fatSectors = r.le16or(22);
    const std::uint64_t clusters = dataClusters(r, fatSectors);
    if (clusters == 0) return false;
    const std::uint64_t entryNibbles = clusters < kFat12Clusters ? 3 : 4;
    return std::uint64_t(fatSectors) * 1024 >= (clusters + 2) * entryNibbles;
}

}  // namespace

int ParseFatBootSector(const std::uint8_t* sector512, FatParameters& p)
{
    ByteReader r(sector512, 512);
    p.FatType = 1;
    p.SectorsPerCluster = r.u8or(13);
    switch (p.SectorsPerCluster) {
    case 1: case 2: case 4: case 8: case 16: case 32: case 64: case 128: break;
    default: return 0;
    }
    // The 16-bit counts are signed on disk in the old layout and widened as such.
    const auto signed16 = [&](std::size_t off) { return std::int32_t(std::int16_t(r.le16or(off))); };
    p.SectorsPerFat = std::uint32_t(signed16(22));
    p.ReservedSectors = std::uint32_t(signed16(14));
    p.MediaDescriptor = r.u8or(21);
    p.RootDirSectors = std::uint16_t(signed16(17) >> 4);
    p.RootCluster = 0;
    p.EndOfChainMark = 0xFFF8;

    // FAT32 keeps its FAT size in the 32-bit field; the 16-bit one is 0.
    // One that no FAT12/16 of these fields can have is taken for a wrong
    // field where the FAT32 fields agree with each other: 266 sectors or
    // more, more than FAT16 can address, or too few for the clusters it
    // leaves.
    if (r.le16or(22) == 0 || ((r.le16or(22) >= 266 || !sixteenBitFatHoldsItsClusters(r)) && fat32FieldsAgree(r))) {
        p.FatType = 2;
        p.RootDirSectors = 0;
        p.SectorsPerFat = r.le32or(36);
        p.RootCluster = r.le32or(44);
        p.EndOfChainMark = 0x0FFFFFF8;
        return p.SectorsPerFat > 266 && p.RootCluster >= 2 ? 1 : 0;
    }
    // A 16-bit FAT of 266 sectors or more is more than FAT16 can address.
    if (p.SectorsPerFat >= 266) return 0;
    // Where the fields give no data area, or a FAT too small for the
    // clusters they give (a total that is not the volume's), the FAT size
    // alone tells: a FAT of 12 sectors or fewer cannot hold the 4085
    // entries of a FAT16.
    std::uint64_t clusters = dataClusters(r, p.SectorsPerFat);
    if (clusters != 0) {
        const std::uint64_t entryNibbles = clusters < kFat12Clusters ? 3 : 4;
        if (std::uint64_t(p.SectorsPerFat) * 1024 < (clusters + 2) * entryNibbles) clusters = 0;
    }
    if (clusters != 0 ? clusters < kFat12Clusters : p.SectorsPerFat <= 12) {
        p.FatType = 0;
        p.EndOfChainMark = 0xFF8;
    }
    return 1;
}
