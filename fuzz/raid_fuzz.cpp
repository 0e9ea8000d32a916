// The RAID candidate test on a virtual disk made of the input: sector s of
// the disk is 512-byte piece s mod (pieces) of the input, so the partition
// walks, the boot sectors and every structure the points and the evidence
// look at (MFT records, FATs, directories, GPT entries) are read from
// fuzzed bytes wherever they point. Both walks, the score and the evidence
// run on it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "raid/RaidVolumeCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    constexpr std::size_t kSector = 512;
    constexpr std::uint64_t kDiskSectors = 1ull << 32;
    if (size == 0) return 0;
    const std::size_t pieces = (size + kSector - 1) / kSector;
    std::vector<std::uint8_t> input(pieces * kSector, 0);
    std::memcpy(input.data(), data, size);
    RaidSectorReader read = [&](std::uint64_t sector, void* buffer, std::size_t bytes) {
        if (sector >= kDiskSectors || bytes > (kDiskSectors - sector) * kSector) return false;
        auto* out = static_cast<std::uint8_t*>(buffer);
        for (std::size_t done = 0; done < bytes; done += kSector, ++sector)
            std::memcpy(out + done, input.data() + (sector % pieces) * kSector, std::min(kSector, bytes - done));
        return true;
    };
    std::array<std::uint8_t, kSector> sector0{};
    std::memcpy(sector0.data(), input.data(), kSector);
    RaidVolumeCheck check(read);
    std::vector<FoundVolume> volumes;
    check.Test(sector0.data(), volumes, 1 << 20);
    check.WalkApplying(sector0.data(), kDiskSectors, volumes);
    return 0;
}
