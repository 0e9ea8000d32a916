/*
 * Checks the byte arithmetic used for RAID 6, from the power and logarithm tables through single
 * products and quotients to whole blocks. The last test checks how members are split into
 * surviving and missing coefficients. The expected values follow from powers of 2 in a field where
 * 0x80 doubled gives 0x1D.
 */
#include <gtest/gtest.h>

#include <vector>

#include "devices/GaloisField.h"
#include "devices/RaidReader.h"

TEST(RaidGalois, Tables)
{
    GfTables t;
    BuildGfTables(t);
    const std::uint8_t start[] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1D, 0x3A, 0x74, 0xE8};
    for (std::size_t i = 0; i < sizeof start; ++i) EXPECT_EQ(t.GfExp[i], start[i]) << i;
    std::vector<bool> seen(256, false);
    // The powers repeat after 255 steps, so exponents 0 to 254 must give 255 different bytes.
    for (int i = 0; i < 255; ++i) {
        EXPECT_FALSE(seen[t.GfExp[std::size_t(i)]]) << "2^" << i << " repeats";
        seen[t.GfExp[std::size_t(i)]] = true;
        EXPECT_EQ(t.GfLog[t.GfExp[std::size_t(i)]], i);
    }
    // Zero has no logarithm, and its entry equals that of 1, so products and quotients with a zero
    // operand need their own check.
    EXPECT_EQ(t.GfLog[0], 0);
    EXPECT_EQ(Gf().GfExp, t.GfExp);
}

TEST(RaidGalois, Arithmetic)
{
    EXPECT_EQ(GfMul(2, 0x8E), 1);  // logarithms 1 + 254 = 255
    EXPECT_EQ(GfMul(0, 7), 0);
    EXPECT_EQ(GfMul(7, 0), 0);
    EXPECT_EQ(GfMul(0x80, 2), 0x1D);
    EXPECT_EQ(GfDiv(0, 9), 0);
    // The difference is -1; adding 255 gives 254, and 2^254 is 0x8E.
    EXPECT_EQ(GfDiv(1, 2), 0x8E);  // log 1 - log 2 is negative before the wrap
    for (int a = 0; a < 256; ++a) {
        for (int c : {1, 2, 3, 0x1D, 0x8E, 0xFF}) {
            EXPECT_EQ(GfDiv(GfMul(std::uint8_t(a), std::uint8_t(c)), std::uint8_t(c)), a) << a << " " << c;
        }
    }
}

TEST(RaidGalois, Blocks)
{
    // Nine bytes are one more than a multiple of eight, so a loop over whole words would leave a
    // tail.
    std::vector<std::uint8_t> a{1, 2, 3, 4, 5, 6, 7, 8, 9}, b{9, 8, 7, 6, 5, 4, 3, 2, 1}, c(9, 0xF0);
    std::vector<std::uint8_t> out(9, 0xEE);
    const std::uint8_t* none[] = {nullptr};
    // No sources is a success that leaves the output as it was, not a block of zeros.
    EXPECT_EQ(XorBlocks(none, 0, out.data(), out.size()), 1);
    EXPECT_EQ(out, std::vector<std::uint8_t>(9, 0xEE));
    const std::uint8_t* one[] = {a.data()};
    XorBlocks(one, 1, out.data(), out.size());
    EXPECT_EQ(out, a);
    const std::uint8_t* three[] = {a.data(), b.data(), c.data()};
    XorBlocks(three, 3, out.data(), out.size());
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], a[i] ^ b[i] ^ c[i]);

    GfMulBlock(out.data(), 0x1D, a.data(), a.size());
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], GfMul(a[i], 0x1D));
    // Source and destination are the same buffer, so the division must work in place.
    ASSERT_TRUE(GfDivBlock(out.data(), 0x1D, out.data(), out.size()));
    EXPECT_EQ(out, a);
    EXPECT_FALSE(GfDivBlock(out.data(), 0, b.data(), b.size()));
    EXPECT_EQ(out, a);
    GfMulXorInto(out.data(), 3, b.data(), b.size());
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], a[i] ^ GfMul(b[i], 3));
}

TEST(RaidGalois, SplitCoefficients)
{
    std::vector<std::uint8_t> surviving, missing;
    // True marks a missing member, and member k has the coefficient 2^k: members 1 and 3 give 2
    // and 8.
    ASSERT_TRUE(Raid6SplitMembers({false, true, false, true}, surviving, missing));
    EXPECT_EQ(surviving, (std::vector<std::uint8_t>{1, 4}));
    EXPECT_EQ(missing, (std::vector<std::uint8_t>{2, 8}));
    // Member 255 would get 2^255 = 1, the coefficient of member 0, so 256 members are refused.
    EXPECT_FALSE(Raid6SplitMembers(std::vector<bool>(256, false), surviving, missing));
}
