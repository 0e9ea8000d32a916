#include <gtest/gtest.h>

#include "devices/FatBoot.h"
#include "support/TestMedia.h"

namespace {

struct Boot {
    std::uint8_t b[512] = {};
    Boot(int spc, int reserved, int rootEntries, int fat16, std::uint32_t fat32 = 0, std::uint32_t rootCluster = 0)
    {
        b[13] = std::uint8_t(spc);
        b[14] = std::uint8_t(reserved), b[15] = std::uint8_t(reserved >> 8);
        b[17] = std::uint8_t(rootEntries), b[18] = std::uint8_t(rootEntries >> 8);
        b[21] = 0xF8;
        b[22] = std::uint8_t(fat16), b[23] = std::uint8_t(fat16 >> 8);
        for (int i = 0; i < 4; ++i) b[36 + i] = std::uint8_t(fat32 >> (8 * i));
        for (int i = 0; i < 4; ++i) b[44 + i] = std::uint8_t(rootCluster >> (8 * i));
    }
};

}  // namespace

TEST(FatBoot, Classification)
{
    struct Case {
        const char* what;
        Boot boot;
        int valid;
        int type;
        std::uint32_t eoc;
    } cases[] = {
        {"FAT32", Boot(8, 32, 0, 0, 7600, 2), 1, 2, 0x0FFFFFF8},
        {"FAT32, root cluster 0", Boot(8, 32, 0, 0, 7600, 0), 0, 2, 0x0FFFFFF8},
        {"FAT32, FAT of 266", Boot(8, 32, 0, 0, 266, 2), 0, 2, 0x0FFFFFF8},
        {"FAT32, FAT of 267", Boot(8, 32, 0, 0, 267, 2), 1, 2, 0x0FFFFFF8},
        {"FAT12", Boot(4, 1, 512, 9), 1, 0, 0xFF8},
        {"FAT16, FAT of 266", Boot(4, 1, 512, 266), 0, 1, 0xFFF8},
        {"FAT16, FAT of 256", Boot(4, 1, 512, 256), 1, 1, 0xFFF8},
        {"negative reserved count is not FAT32", Boot(4, 0x8000, 512, 9), 1, 0, 0xFF8},
    };
    for (const Case& c : cases) {
        FatParameters p;
        EXPECT_EQ(ParseFatBootSector(c.boot.b, p), c.valid) << c.what;
        EXPECT_EQ(p.FatType, c.type) << c.what;
        EXPECT_EQ(p.EndOfChainMark, c.eoc) << c.what;
    }

    FatParameters p;
    ASSERT_EQ(ParseFatBootSector(Boot(8, 32, 0, 0, 7600, 2).b, p), 1);
    EXPECT_EQ(p.SectorsPerFat, 7600u);
    EXPECT_EQ(p.RootCluster, 2u);
    EXPECT_EQ(p.RootDirSectors, 0);
    ASSERT_EQ(ParseFatBootSector(Boot(4, 1, 512, 9).b, p), 1);
    EXPECT_EQ(p.RootDirSectors, 32);
    EXPECT_EQ(p.ReservedSectors, 1u);
    EXPECT_EQ(p.MediaDescriptor, 0xF8);
}

TEST(FatBoot, BadClusterSizeStopsFirst)
{
    for (int spc : {0, 3, 5, 255}) {
        FatParameters p;
        p.SectorsPerFat = 4242;
        EXPECT_EQ(ParseFatBootSector(Boot(spc, 32, 0, 0, 7600, 2).b, p), 0) << spc;
        EXPECT_EQ(p.SectorsPerFat, 4242u) << "nothing else is looked at";
        EXPECT_EQ(p.SectorsPerCluster, spc);
    }
}
