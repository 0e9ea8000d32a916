#pragma once
// Block arithmetic for rebuilding missing RAID members: XOR (the P parity
// of RAID 5 and 6) and multiplication and division in GF(2^8) with the
// reduction polynomial 0x11D and generator 2 (the Q parity of RAID 6).

#include <array>
#include <cstddef>
#include <cstdint>

struct GfTables {
    std::array<std::uint8_t, 256> GfExp{};  // GfExp[i] = 2^i for i = 0..254
    std::array<std::uint8_t, 256> GfLog{};  // GfLog[GfExp[i]] = i; GfLog[0] = 0
};

// Fills both tables.
void BuildGfTables(GfTables& t);

// The tables, built once on first use (safe from any thread).
const GfTables& Gf();

// a * c and a / c in GF(2^8); a / 0 is 0 (no block arithmetic ever divides by 0).
std::uint8_t GfMul(std::uint8_t a, std::uint8_t c);
std::uint8_t GfDiv(std::uint8_t a, std::uint8_t c);

// destination := XOR of the k blocks of length bytes (k = 1 copies the one
// block, k = 0 leaves the destination unchanged). Always returns 1.
int XorBlocks(const std::uint8_t* const* blocks, std::size_t k, std::uint8_t* destination, std::size_t length);

// Every destination byte := c times the source byte.
void GfMulBlock(std::uint8_t* destination, std::uint8_t c, const std::uint8_t* source, std::size_t length);

// Every destination byte := the source byte divided by c. Returns false (and
// changes nothing) when c is 0.
bool GfDivBlock(std::uint8_t* destination, std::uint8_t c, const std::uint8_t* source, std::size_t length);

// destination ^= source, and destination ^= c times source.
void XorInto(std::uint8_t* destination, const std::uint8_t* source, std::size_t length);
void GfMulXorInto(std::uint8_t* destination, std::uint8_t c, const std::uint8_t* source, std::size_t length);
