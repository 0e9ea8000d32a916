#pragma once
// Recognising a FAT12/16/32 boot sector and taking its geometry.

#include <cstdint>

struct FatParameters {
    std::uint8_t FatType = 0;  // 0 FAT12, 1 FAT16, 2 FAT32
    std::uint8_t SectorsPerCluster = 0;
    std::uint32_t ReservedSectors = 0;   // first FAT, relative to the volume start
    std::uint16_t RootDirSectors = 0;    // FAT12/16 root folder; 0 for FAT32
    std::uint32_t SectorsPerFat = 0;
    std::uint32_t RootCluster = 0;       // FAT32 only
    std::uint8_t MediaDescriptor = 0;
    std::uint32_t EndOfChainMark = 0;    // 0xFF8, 0xFFF8 or 0x0FFFFFF8
};

// 1 when the 512-byte sector describes a usable FAT volume, else 0. The
// type is FAT32 when the 16-bit FAT size is 0, or more than FAT16 can
// address while the FAT32 fields (no root entries, the 32-bit FAT size,
// the root cluster) agree with each other; otherwise FAT12 or FAT16 by
// the number of data clusters the boot sector gives (below 4085: FAT12),
// unless its FAT is too small for them (a total that is not the volume's):
// then by the FAT size (up to 12 sectors: FAT12).
int ParseFatBootSector(const std::uint8_t* sector512, FatParameters& out);
