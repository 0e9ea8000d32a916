#pragma once
// Where a UDF volume begins: the anchor volume descriptor pointer at
// logical block 256, in the volume's own block size. Discs use 2048-byte
// blocks; a volume written to a hard disk or a stick 512 (or 1024, 4096).
// The disc description and the UDF reader take the block size by this one
// rule.

#include <cstdint>

#include "devices/ByteReader.h"

// The block sizes a volume may use, in the order they are tried: the
// disc's own first.
inline constexpr std::uint32_t kUdfBlockSizes[] = {2048, 512, 1024, 4096};
inline constexpr std::uint32_t kUdfDiscBlockSize = 2048;
inline constexpr std::uint32_t kUdfAnchorBlock = 256;
inline constexpr std::uint16_t kUdfTagPrimary = 1, kUdfTagAnchor = 2, kUdfTagTerminator = 8;

// Whether the block d, read at logical block `block`, is an anchor. Strict
// asks for both its tag identifier and its tag location (the block it
// names as its own); otherwise either is enough. A block size other than
// the disc's is always taken strictly, so that the data of a 2048-byte
// volume is not taken for an anchor of smaller blocks.
inline bool IsUdfAnchor(const ByteReader& d, std::uint32_t block, std::uint32_t blockSize, bool strict)
{
    const bool tagged = d.le16or(0) == kUdfTagAnchor, named = d.le32or(12) == block;
    return (strict || blockSize != kUdfDiscBlockSize) ? (tagged && named) : (tagged || named);
}
