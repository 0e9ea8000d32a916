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
    // The volume's sectors (16-bit field when they fit, else the 32-bit one)
    // and its FAT copies.
    Boot& volume(std::uint32_t sectors, int fats = 2)
    {
        b[16] = std::uint8_t(fats);
        const bool wide = sectors > 0xFFFF;
        b[19] = wide ? 0 : std::uint8_t(sectors), b[20] = wide ? 0 : std::uint8_t(sectors >> 8);
        for (int i = 0; i < 4; ++i) b[32 + i] = wide ? std::uint8_t(sectors >> (8 * i)) : 0;
        return *this;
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
        // As mkfs.fat lays them out: the data clusters decide between FAT12
        // and FAT16, whatever the reserved sectors and the FAT size.
        {"1 GiB FAT16, 32 reserved", Boot(32, 32, 512, 256).volume(2097152), 1, 1, 0xFFF8},
        {"2 GiB FAT16, 128 reserved", Boot(64, 128, 512, 128).volume(4194304), 1, 1, 0xFFF8},
        {"16 MiB FAT12, FAT of 16", Boot(16, 16, 512, 16).volume(32768), 1, 0, 0xFF8},
        {"FAT12, 32 reserved", Boot(4, 32, 512, 12).volume(16384), 1, 0, 0xFF8},
        {"FAT32, 2 reserved", Boot(1, 2, 0, 0, 1009, 2).volume(131072), 1, 2, 0x0FFFFFF8},
        // 4084 data clusters after 1 + 2 x 16 + 32 sectors are FAT12, 4085 FAT16.
        {"4084 clusters", Boot(1, 1, 512, 16).volume(4149), 1, 0, 0xFF8},
        {"4085 clusters", Boot(1, 1, 512, 16).volume(4150), 1, 1, 0xFFF8},
        {"4085 clusters with one FAT", Boot(1, 1, 512, 16).volume(4134, 1), 1, 1, 0xFFF8},
        {"4084 clusters with one FAT", Boot(1, 1, 512, 16).volume(4133, 1), 1, 0, 0xFF8},
        // Without a data area to count, or with a FAT too small for the
        // clusters counted (a total that is not the volume's), the FAT size tells.
        {"no FAT copies", Boot(1, 1, 512, 16).volume(4149, 0), 1, 1, 0xFFF8},
        {"sectors end in the root", Boot(1, 1, 512, 16).volume(60), 1, 1, 0xFFF8},
        {"2 MiB FAT12 whose total says 200000", Boot(1, 1, 512, 6).volume(200000), 1, 0, 0xFF8},
        {"FAT16 of 32 sectors whose total says 60000 clusters", Boot(16, 1, 512, 32).volume(60000 * 16), 1, 1, 0xFFF8},
        // A 16-bit FAT size no FAT16 has on a volume whose FAT32 fields
        // agree (64 MiB, as mkfs.fat -F 32 lays it out): one wrong field.
        {"FAT32, 16-bit FAT size 0x0700", Boot(1, 32, 0, 0x0700, 1009, 2).volume(131072), 1, 2, 0x0FFFFFF8},
        {"FAT32, 16-bit FAT size 266", Boot(1, 32, 0, 266, 1009, 2).volume(131072), 1, 2, 0x0FFFFFF8},
        {"FAT32, 16-bit FAT size 0xFFFF", Boot(1, 32, 0, 0xFFFF, 1009, 2).volume(131072), 1, 2, 0x0FFFFFF8},
        // One too small for the clusters it leaves is no FAT16's either.
        {"FAT32, 16-bit FAT size 1", Boot(1, 32, 0, 1, 1009, 2).volume(131072), 1, 2, 0x0FFFFFF8},
        {"FAT32, 16-bit FAT size 265", Boot(1, 32, 0, 265, 1009, 2).volume(131072), 1, 2, 0x0FFFFFF8},
        {"16-bit FAT size 1, root entries", Boot(1, 32, 512, 1, 1009, 2).volume(131072), 1, 0, 0xFF8},
        // One that holds its clusters is a FAT16's, whatever else agrees.
        {"1 GiB FAT16 without root entries", Boot(32, 32, 0, 256, 1009, 2).volume(2097152), 1, 1, 0xFFF8},
        // Where the FAT32 fields do not agree with each other, it is no
        // FAT32 and no FAT16 either.
        {"0x0700, root entries", Boot(1, 32, 512, 0x0700, 1009, 2).volume(131072), 0, 1, 0xFFF8},
        {"0x0700, root cluster past the clusters", Boot(1, 32, 0, 0x0700, 1009, 200000).volume(131072), 0, 1, 0xFFF8},
        {"0x0700, FAT32 FAT too small for the clusters", Boot(1, 32, 0, 0x0700, 300, 2).volume(131072), 0, 1, 0xFFF8},
        {"0x0700, no total", Boot(1, 32, 0, 0x0700, 1009, 2), 0, 1, 0xFFF8},
    };
    for (const Case& c : cases) {
        FatParameters p;
        EXPECT_EQ(ParseFatBootSector(c.boot.b, p), c.valid) << c.what;
        EXPECT_EQ(p.FatType, c.type) << c.what;
        EXPECT_EQ(p.EndOfChainMark, c.eoc) << c.what;
    }

    FatParameters p;
    // The FAT size is the 32-bit one, whatever the 16-bit field says.
    ASSERT_EQ(ParseFatBootSector(Boot(1, 32, 0, 0x0700, 1009, 2).volume(131072).b, p), 1);
    EXPECT_EQ(p.SectorsPerFat, 1009u);
    EXPECT_EQ(p.RootCluster, 2u);
    EXPECT_EQ(p.RootDirSectors, 0);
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
