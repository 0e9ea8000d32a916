// LZNT1 decompression.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "scanners/ntfs/Lznt1.h"

namespace {

// A compressed chunk from tokens: a literal byte, or a back-reference
// (displacement, length) encoded for the output position it lands at.
struct Token {
    bool copy;
    std::uint8_t literal;
    std::uint32_t displacement, length;
};

std::vector<std::uint8_t> chunk(const std::vector<Token>& tokens)
{
    std::vector<std::uint8_t> body;
    std::uint32_t pos = 0;
    for (std::size_t i = 0; i < tokens.size(); i += 8) {
        const std::size_t flagAt = body.size();
        body.push_back(0);
        for (std::size_t k = i; k < std::min(tokens.size(), i + 8); ++k) {
            const Token& t = tokens[k];
            if (!t.copy) {
                body.push_back(t.literal);
                ++pos;
                continue;
            }
            body[flagAt] |= std::uint8_t(1u << (k - i));
            unsigned dispBits = 4;
            for (std::uint32_t q = pos - 1; q >= 16; q >>= 1) ++dispBits;
            const std::uint16_t v = std::uint16_t(((t.displacement - 1) << (16 - dispBits)) | (t.length - 3));
            body.push_back(std::uint8_t(v));
            body.push_back(std::uint8_t(v >> 8));
            pos += t.length;
        }
    }
    std::vector<std::uint8_t> out(2 + body.size());
    const std::uint16_t header = std::uint16_t(0xB000 | (body.size() - 1));
    out[0] = std::uint8_t(header);
    out[1] = std::uint8_t(header >> 8);
    std::copy(body.begin(), body.end(), out.begin() + 2);
    return out;
}

std::vector<std::uint8_t> stored(std::size_t payload, std::uint8_t fill)
{
    std::vector<std::uint8_t> out = {0, 0};
    const std::uint16_t header = std::uint16_t(0x3000 | (payload - 1));
    out[0] = std::uint8_t(header);
    out[1] = std::uint8_t(header >> 8);
    out.insert(out.end(), payload, fill);
    return out;
}

int run(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out, std::uint32_t& produced,
        std::uint32_t capacity = 65536)
{
    out.assign(capacity, 0);
    produced = capacity;
    return DecompressLznt1(out.data(), produced, in.data(), std::uint32_t(in.size()));
}

}  // namespace

TEST(Lznt1, StoredChunksHoldExactly4096Bytes)
{
    std::vector<std::uint8_t> out;
    std::uint32_t produced = 0;
    EXPECT_EQ(run(stored(4096, 0x5A), out, produced), 1);
    EXPECT_EQ(produced, 4096u);
    EXPECT_EQ(out[0], 0x5A);
    EXPECT_EQ(out[4095], 0x5A);
    EXPECT_EQ(run(stored(4095, 0x5A), out, produced), 0);
}

TEST(Lznt1, BackReferencesRepeatAndOverlap)
{
    std::vector<std::uint8_t> out;
    std::uint32_t produced = 0;
    // "ab", then 18 bytes from 2 back (overlapping), then 18 at displacement 1.
    const auto in = chunk({{false, 'a', 0, 0}, {false, 'b', 0, 0}, {true, 0, 2, 18}, {true, 0, 1, 18}});
    ASSERT_EQ(run(in, out, produced), 1);
    EXPECT_EQ(produced, 38u);
    const std::string text(out.begin(), out.begin() + 38);
    EXPECT_EQ(text, std::string("abababababababababab") + std::string(18, 'b'));
}

TEST(Lznt1, MalformedChunksFail)
{
    std::vector<std::uint8_t> out;
    std::uint32_t produced = 0;
    // A back-reference as the first token of a chunk.
    std::vector<std::uint8_t> first = {0x02, 0xB0, 0x01, 0x00, 0x00};
    EXPECT_EQ(run(first, out, produced), 0);
    // A displacement reaching before the chunk's start.
    EXPECT_EQ(run(chunk({{false, 'x', 0, 0}, {true, 0, 2, 3}}), out, produced), 0);
    EXPECT_EQ(produced, 1u);  // what came before the fault is counted
    // A chunk whose size runs past the input.
    std::vector<std::uint8_t> cut = chunk({{false, 'x', 0, 0}, {false, 'y', 0, 0}});
    cut.pop_back();
    EXPECT_EQ(run(cut, out, produced), 0);
    // A chunk that would write past the output capacity.
    EXPECT_EQ(run(stored(4096, 1), out, produced, 2048), 0);
}

TEST(Lznt1, EveryChunkStartsAtItsOwn4096ByteBoundary)
{
    std::vector<std::uint8_t> in = chunk({{false, 'p', 0, 0}, {true, 0, 1, 99}});  // 100 bytes
    const auto second = chunk({{false, 'q', 0, 0}, {false, 'r', 0, 0}});
    in.insert(in.end(), second.begin(), second.end());
    in.push_back(0);  // a zero header ends the data
    in.push_back(0);
    in.insert(in.end(), 32, 0xEE);  // never read
    std::vector<std::uint8_t> out;
    std::uint32_t produced = 0;
    ASSERT_EQ(run(in, out, produced), 1);
    EXPECT_EQ(produced, 102u);
    EXPECT_EQ(out[99], 'p');
    EXPECT_EQ(out[100], 0);
    EXPECT_EQ(out[4096], 'q');
    EXPECT_EQ(out[4097], 'r');
    EXPECT_EQ(out[4098], 0);
    // Empty input succeeds at once.
    std::uint32_t none = 10;
    EXPECT_EQ(DecompressLznt1(out.data(), none, nullptr, 0), 1);
    EXPECT_EQ(none, 0u);
}

TEST(Lznt1, DisplacementWidthGrowsWithThePosition)
{
    // At output position 300 the split is 9 displacement bits: a reference
    // 300 back reaches the chunk's first byte.
    std::vector<Token> tokens;
    for (int i = 0; i < 300; ++i) tokens.push_back({false, std::uint8_t(i * 7 + 1), 0, 0});
    tokens.push_back({true, 0, 300, 5});
    std::vector<std::uint8_t> out;
    std::uint32_t produced = 0;
    ASSERT_EQ(run(chunk(tokens), out, produced), 1);
    EXPECT_EQ(produced, 305u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(out[300 + i], out[i]) << i;
}
