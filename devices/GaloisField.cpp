/*
 * Multiplies and divides bytes in GF(2^8) through logarithm tables and applies this, or plain XOR,
 * to whole blocks. Gf() has BuildGfTables fill the tables on first use, and GfMul and GfDiv add or
 * subtract logarithms in them. The block functions first work out all 256 results for their
 * constant, then need one look-up per byte.
 */
#include "devices/GaloisField.h"

#include <cstring>

void BuildGfTables(GfTables& t)
{
    unsigned x = 1;
    for (int i = 0; i < 255; ++i) {
        t.GfExp[std::size_t(i)] = std::uint8_t(x);
        t.GfLog[x] = std::uint8_t(i);
        // Doubling past 8 bits is reduced at once: 128 becomes 256, and 256 xor 0x11D is 29, so
        // GfExp[8] is 29.
        x <<= 1;
        if (x & 0x100) x ^= 0x11D;
    }
    t.GfExp[255] = t.GfExp[0];  // 2^255 = 2^0: the multiplicative group has 255 elements
    t.GfLog[0] = 0;
}

const GfTables& Gf()
{
    static const GfTables tables = [] {
        GfTables t;
        BuildGfTables(t);
        return t;
    }();
    return tables;
}

std::uint8_t GfMul(std::uint8_t a, std::uint8_t c)
{
    // Zero has no logarithm; its table entry of 0 would make it act like 1.
    if (a == 0 || c == 0) return 0;
    const GfTables& t = Gf();
    // For 2 * 128 the logarithms 1 and 7 add up to 8, giving 29.
    return t.GfExp[(unsigned(t.GfLog[a]) + t.GfLog[c]) % 255];
}

std::uint8_t GfDiv(std::uint8_t a, std::uint8_t c)
{
    if (a == 0 || c == 0) return 0;
    const GfTables& t = Gf();
    // Kept non-negative: log a - log c lies in -254..254.
    return t.GfExp[(unsigned(t.GfLog[a]) + 255 - t.GfLog[c]) % 255];
}

namespace {

// The 256 products c * x, so a block is multiplied by table look-ups only.
std::array<std::uint8_t, 256> productRow(std::uint8_t c)
{
    std::array<std::uint8_t, 256> row{};
    for (unsigned x = 0; x < 256; ++x) row[x] = GfMul(std::uint8_t(x), c);
    return row;
}

}  // namespace

void XorInto(std::uint8_t* destination, const std::uint8_t* source, std::size_t length)
{
    // Eight bytes at a time, copied through memcpy because the blocks need not be aligned; the
    // last 0 to 7 bytes follow singly.
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        std::uint64_t a, b;
        std::memcpy(&a, destination + i, 8);
        std::memcpy(&b, source + i, 8);
        a ^= b;
        std::memcpy(destination + i, &a, 8);
    }
    for (; i < length; ++i) destination[i] ^= source[i];
}

int XorBlocks(const std::uint8_t* const* blocks, std::size_t k, std::uint8_t* destination, std::size_t length)
{
    if (k == 0) return 1;
    // The destination may be the first block itself, but not a later one, which this copy would
    // overwrite before it is read.
    if (destination != blocks[0]) std::memmove(destination, blocks[0], length);
    for (std::size_t j = 1; j < k; ++j) XorInto(destination, blocks[j], length);
    return 1;
}

void GfMulBlock(std::uint8_t* destination, std::uint8_t c, const std::uint8_t* source, std::size_t length)
{
    const auto row = productRow(c);
    for (std::size_t i = 0; i < length; ++i) destination[i] = row[source[i]];
}

void GfMulXorInto(std::uint8_t* destination, std::uint8_t c, const std::uint8_t* source, std::size_t length)
{
    if (c == 1) {
        XorInto(destination, source, length);
        return;
    }
    const auto row = productRow(c);
    for (std::size_t i = 0; i < length; ++i) destination[i] ^= row[source[i]];
}

bool GfDivBlock(std::uint8_t* destination, std::uint8_t c, const std::uint8_t* source, std::size_t length)
{
    // GfDiv answers 0 for a zero divisor, so going on would fill the destination with zeros.
    if (c == 0) return false;
    std::array<std::uint8_t, 256> row{};
    for (unsigned x = 0; x < 256; ++x) row[x] = GfDiv(std::uint8_t(x), c);
    for (std::size_t i = 0; i < length; ++i) destination[i] = row[source[i]];
    return true;
}
