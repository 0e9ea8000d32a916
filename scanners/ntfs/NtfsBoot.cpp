/*
 * Turns the raw bytes of a boot sector into the volume's geometry, or into nothing as soon as one
 * check fails, so a half-filled result is not returned. The cluster size is worked out before the
 * record and index-block sizes, because those two may be counted in clusters.
 */
#include "scanners/ntfs/NtfsBoot.h"

namespace ntfs {

namespace {

bool powerOfTwo(std::uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Clusters-per-unit byte: positive counts clusters, negative is 2^-n bytes.
std::optional<std::uint32_t> unitBytes(std::uint8_t raw, std::uint32_t clusterBytes)
{
    // The byte is signed: 0xF6 reads as -10 and gives 1 << 10 = 1024 bytes, while 2 with 4096-byte
    // clusters gives 8192.
    const auto v = std::int8_t(raw);
    std::uint64_t bytes = 0;
    if (v > 0) {
        bytes = std::uint64_t(v) * clusterBytes;
    } else {
        if (v == 0 || -v > 31) return std::nullopt;
        bytes = std::uint64_t(1) << unsigned(-v);
    }
    if (!powerOfTwo(bytes) || bytes < 512 || bytes > 65536) return std::nullopt;
    return std::uint32_t(bytes);
}

}  // namespace

std::optional<BootInfo> ParseBootSector(const ByteReader& s)
{
    if (s.size() < 512 || s.u8or(510) != 0x55 || s.u8or(511) != 0xAA || !s.equals(3, "NTFS", 4))
        return std::nullopt;
    BootInfo b;
    b.bytesPerSector = s.le16or(0x0B);
    if (b.bytesPerSector != 512 && b.bytesPerSector != 1024 && b.bytesPerSector != 2048 && b.bytesPerSector != 4096)
        return std::nullopt;
    b.sectorsPerCluster = s.u8or(0x0D);
    if (b.sectorsPerCluster < 1 || b.sectorsPerCluster > 128 || !powerOfTwo(b.sectorsPerCluster))
        return std::nullopt;
    b.clusterBytes = b.bytesPerSector * b.sectorsPerCluster;
    b.totalSectors = s.le64or(0x28);
    b.mftCluster = s.le64or(0x30);
    b.mftMirrCluster = s.le64or(0x38);
    const auto record = unitBytes(s.u8or(0x40), b.clusterBytes);
    const auto index = unitBytes(s.u8or(0x44), b.clusterBytes);
    if (!record || !index) return std::nullopt;
    b.recordBytes = *record;
    b.indexBlockBytes = *index;
    const std::uint64_t units = b.ClusterUnits();
    // Dividing the limit keeps the test itself from overflowing. The divisor is at least 1, since
    // a cluster holds at least 512 bytes here.
    if (b.mftCluster > UINT64_MAX / 2 / units || b.mftMirrCluster > UINT64_MAX / 2 / units) return std::nullopt;
    return b;
}

}  // namespace ntfs
