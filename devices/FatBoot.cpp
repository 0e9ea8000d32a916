#include "devices/FatBoot.h"

#include "devices/ByteReader.h"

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

    if (std::int32_t(p.ReservedSectors) >= 32) {
        p.FatType = 2;
        p.RootDirSectors = 0;
        p.SectorsPerFat = r.le32or(36);
        p.RootCluster = r.le32or(44);
        p.EndOfChainMark = 0x0FFFFFF8;
        return p.SectorsPerFat > 266 && p.RootCluster >= 2 ? 1 : 0;
    }
    if (p.SectorsPerFat <= 12) {
        p.FatType = 0;
        p.EndOfChainMark = 0xFF8;
        return 1;
    }
    return p.SectorsPerFat < 266 ? 1 : 0;
}
