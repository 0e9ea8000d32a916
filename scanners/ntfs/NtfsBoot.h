#pragma once
// The NTFS boot sector.
//
// Fields used: 0x03 "NTFS", 0x0B bytes per sector, 0x0D sectors per
// cluster, 0x28 total sectors, 0x30 first cluster of $MFT, 0x38 first
// cluster of $MFTMirr, 0x40 clusters per FILE record and 0x44 clusters per
// index block (a negative value n means 2^-n bytes), 0x1FE 0x55 0xAA. The
// backup copy lies in the volume's last sector.

#include <cstdint>
#include <optional>

#include "devices/ByteReader.h"

namespace ntfs {

struct BootInfo {
    std::uint32_t bytesPerSector = 0;
    std::uint32_t sectorsPerCluster = 0;  // in the volume's own sectors
    std::uint32_t clusterBytes = 0;
    std::uint64_t totalSectors = 0;       // in the volume's own sectors
    std::uint64_t mftCluster = 0;
    std::uint64_t mftMirrCluster = 0;
    std::uint32_t recordBytes = 0;
    std::uint32_t indexBlockBytes = 0;

    // Cluster size in 512-byte sectors, the unit of the sector layer.
    std::uint32_t ClusterUnits() const { return clusterBytes / 512; }
};

// The boot sector's geometry, or empty when it is not a usable NTFS boot
// sector: wrong signature or name, a sector size other than 512, 1024,
// 2048 or 4096, a sectors-per-cluster byte other than 1 to 128 (a power of
// two), or record and index-block sizes that are not powers of two from
// 512 to 64 KiB.
std::optional<BootInfo> ParseBootSector(const ByteReader& sector);

}  // namespace ntfs
