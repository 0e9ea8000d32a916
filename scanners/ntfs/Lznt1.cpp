/*
 * Decodes a whole compressed buffer in one pass, chunk by chunk. The input position follows the
 * size in each chunk header, while the output position moves on by a fixed 4096 bytes, so a short
 * chunk leaves a gap that is not written here. The count of bytes produced is therefore kept apart
 * from the output offset, and a chunk that fails stores that count in length before returning 0.
 */
#include "scanners/ntfs/Lznt1.h"

#include <cstring>

namespace {
constexpr std::uint32_t ChunkBytes = 4096;
}

int DecompressLznt1(std::uint8_t* output, std::uint32_t& length, const std::uint8_t* input,
                    std::uint32_t inputLength)
{
    const std::uint32_t capacity = length;
    length = 0;
    // Empty input succeeds even with null pointers, because this test comes before the pointer
    // check.
    if (inputLength == 0) return 1;
    if (!output || !input) return 0;
    std::uint32_t in = 0;
    std::uint32_t chunkStart = 0;  // output offset of the running chunk
    std::uint32_t produced = 0;
    while (in < inputLength) {
        // A single leftover byte cannot hold a header and ends the data as a success.
        if (inputLength - in < 2) break;
        const std::uint16_t header = std::uint16_t(input[in] | (input[in + 1] << 8));
        if (header == 0 || chunkStart >= capacity) break;
        const std::uint32_t chunkEndOut = chunkStart + ChunkBytes;
        const std::uint32_t dataBytes = (header & 0x0FFFu) + 1;
        const std::uint32_t inEnd = in + 2 + dataBytes;
        // Room for a full 4096 bytes is required even when the chunk would yield less: with a
        // capacity of 6000, a second chunk, ending at 8192, is refused.
        if (chunkEndOut > capacity || inEnd > inputLength) {
            length = produced;
            return 0;
        }
        std::uint32_t p = in + 2;
        if ((header & 0x8000u) == 0) {
            // A stored chunk holds exactly 4096 bytes.
            if (dataBytes != ChunkBytes) {
                length = produced;
                return 0;
            }
            std::memcpy(output + chunkStart, input + p, ChunkBytes);
            produced += ChunkBytes;
        } else {
            std::uint32_t out = chunkStart;
            while (p < inEnd) {
                const std::uint8_t flags = input[p++];
                for (int bit = 0; bit < 8 && p < inEnd; ++bit) {
                    if ((flags & (1u << bit)) == 0) {
                        if (out >= chunkEndOut) {
                            length = produced;
                            return 0;
                        }
                        output[out++] = input[p++];
                        ++produced;
                        continue;
                    }
                    if (inEnd - p < 2) {
                        length = produced;
                        return 0;
                    }
                    const std::uint16_t token = std::uint16_t(input[p] | (input[p + 1] << 8));
                    p += 2;
                    const std::uint32_t pos = out - chunkStart;
                    // A back-reference needs earlier output in the same chunk. The test also has
                    // to precede the loop below, where pos - 1 would wrap around at 0.
                    if (pos == 0) {
                        length = produced;
                        return 0;
                    }
                    // Positions 1 to 16 use 4 displacement bits, 17 to 32 use 5, and so on up to
                    // 12. At position 20, q starts at 19 and is halved once, leaving 11 length
                    // bits; token 0x1802 then gives displacement 4 and count 5.
                    unsigned dispBits = 4;
                    for (std::uint32_t q = pos - 1; q >= 16; q >>= 1) ++dispBits;
                    const unsigned lengthBits = 16 - dispBits;
                    const std::uint32_t disp = (std::uint32_t(token) >> lengthBits) + 1;
                    const std::uint32_t count = (token & ((1u << lengthBits) - 1)) + 3;
                    if (disp > pos || count > chunkEndOut - out) {
                        length = produced;
                        return 0;
                    }
                    // Overlapping copies repeat the bytes just written.
                    const std::uint8_t* src = output + out - disp;
                    // memcpy needs ranges that do not overlap, which holds only when the
                    // displacement is at least the count.
                    if (disp >= count) {
                        std::memcpy(output + out, src, count);
                    } else {
                        for (std::uint32_t i = 0; i < count; ++i) output[out + i] = src[i];
                    }
                    out += count;
                    produced += count;
                }
            }
        }
        in = inEnd;
        chunkStart = chunkEndOut;
    }
    length = produced;
    return 1;
}
