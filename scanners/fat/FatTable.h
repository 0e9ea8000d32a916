#pragma once
// The file allocation table in memory: entry decoding and chain walking.
//
// Entry n of a FAT12 table is the 12-bit value at byte 3n/2 (the high
// nibble half when n is odd), FAT16 the 16-bit value at 2n, FAT32 the low
// 28 bits of the 32-bit value at 4n. An entry whose bytes do not all lie in
// the table ends any chain that asks for it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace fat {

enum FatKind : std::uint8_t { Fat12 = 0, Fat16 = 1, Fat32 = 2 };

// Chains stop at or above this value.
std::uint32_t EndMark(std::uint8_t kind);
std::uint32_t BadClusterMark(std::uint8_t kind);
// Whole entries per 512-byte FAT sector: 341, 256, 128.
std::uint32_t EntriesPerSector(std::uint8_t kind);

// Entry n, or nothing when it lies (even partly) outside the table.
std::optional<std::uint32_t> ReadFatEntry(std::span<const std::uint8_t> table, std::uint8_t kind, std::uint32_t n);

// The clusters of the chain from start, in order: the walk stops at a
// cluster below 2, at or above the bad-cluster mark, at or above `bound` (one past
// the last cluster the volume and the table hold), at an entry outside the
// table, and at a cluster already in the chain. Each cluster is tested
// against a bit set, so the walk is linear in the chain's length. A stop
// callback, polled every 64 Ki steps, may end the walk early.
std::vector<std::uint32_t> WalkChain(std::span<const std::uint8_t> table, std::uint8_t kind, std::uint32_t start,
                                     std::uint32_t bound, bool (*stop)() = nullptr);

}  // namespace fat
