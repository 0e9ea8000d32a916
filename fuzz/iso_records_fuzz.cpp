// libFuzzer target: ISO 9660 directory records, System Use (Rock Ridge)
// entries with continuation areas taken from the same input, directory
// sector checks and path tables.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "scanners/optical/IsoRecords.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const ByteReader all(data, size);
    // Continuation areas are read from the input as if it were the disc.
    const ContinuationReader area = [&](std::uint32_t sector, std::uint32_t offset, std::uint32_t length,
                                        std::vector<std::uint8_t>& out) {
        const std::uint64_t at = std::uint64_t(sector % 64) * 2048 + offset;
        if (at > size || length > size - at) return false;
        out.assign(data + at, data + at + length);
        return true;
    };
    for (std::size_t pos = 0; pos < size;) {
        const std::uint8_t length = all.u8or(pos);
        const auto rec = DecodeDirRecord(all, pos);
        if (rec) {
            (void)DecodeIsoName(rec->Name, kNameIso);
            (void)DecodeIsoName(rec->Name, kNameJoliet);
            (void)GuessNameKind(rec->Name);
            (void)DiscRecordTime(rec->Time);
            const auto skip = SuspSkipLength(rec->SystemUse);
            (void)ParseRockRidge(rec->SystemUse, skip.value_or(0), area);
        }
        pos += length ? length : 1;
    }
    for (std::uint32_t sector : {0u, 16u, 20u}) {
        (void)CheckRootDirSector(all, sector);
        (void)CheckDirSector(all, sector);
    }
    (void)ParsePathTable(all, false, kNameIso);
    (void)ParsePathTable(all, true, kNameJoliet);
    (void)VolumeIdentifier(all, true);
    (void)VolumeIdentifier(all, false);
    return 0;
}
