#pragma once
// LZNT1, the compression of NTFS compressed files.
//
// Compressed data is a sequence of chunks, each holding at most 4096 bytes
// of output: a 16-bit header (low 12 bits: chunk size - 3, bit 15: the
// chunk is compressed), then either 4096 stored bytes or groups of a flag
// byte and eight tokens (bit clear: a literal byte; bit set: a 16-bit
// back-reference whose split between displacement and length depends on
// the output position inside the chunk). Output chunk k starts at offset
// 4096 × k; a compressed chunk that ends early leaves the rest of its 4096
// bytes zero (those zeros are not counted as produced).

#include <cstddef>
#include <cstdint>

// Decompresses input into output (capacity bytes, which the caller has
// zeroed). length: in, the output capacity; out, the bytes produced.
// Returns 1 when the input was consumed, a zero chunk header ended it or
// the output is full; 0 on a malformed chunk (length then counts what was
// produced before it).
int DecompressLznt1(std::uint8_t* output, std::uint32_t& length, const std::uint8_t* input,
                    std::uint32_t inputLength);
