#include <gtest/gtest.h>

#include <QString>
#include <cstring>
#include <map>
#include <vector>

#include "devices/PartitionTable.h"
#include "support/TestMedia.h"

namespace {

SectorReadFn readerOf(const std::vector<std::uint8_t>& disk, int* reads = nullptr)
{
    return [&disk, reads](std::uint64_t sector, void* buf, std::size_t n) {
        if (reads) ++*reads;
        if (sector > disk.size() / 512 || n > disk.size() - sector * 512) return false;
        std::memcpy(buf, disk.data() + sector * 512, n);
        return true;
    };
}

void putEntry(std::vector<std::uint8_t>& d, std::uint64_t sector, int slot, std::uint8_t type, std::uint32_t start,
              std::uint32_t count)
{
    std::uint8_t* e = d.data() + sector * 512 + 446 + 16 * slot;
    e[4] = type;
    for (int i = 0; i < 4; ++i) e[8 + i] = std::uint8_t(start >> (8 * i)), e[12 + i] = std::uint8_t(count >> (8 * i));
    d[sector * 512 + 510] = 0x55;
    d[sector * 512 + 511] = 0xAA;
}

}  // namespace

TEST(PartitionTable, MbrWithLogicalPartitionsFromSfdisk)
{
    const auto disk = testmedia::readFile(testmedia::path("mbr.img"));
    ASSERT_FALSE(disk.empty());
    const PartitionTable t = ReadPartitionTable(readerOf(disk));
    ASSERT_EQ(t.kind, TableKind::Mbr);
    // As sfdisk laid them out (tests/media/images-devices.sh).
    struct Want {
        int number;
        std::uint8_t type;
        std::uint64_t start, count;
    } want[] = {{1, 0x0C, 2048, 16384}, {2, 0x07, 18432, 8192}, {5, 0x83, 28672, 20480}, {6, 0x06, 51200, 30000}};
    ASSERT_EQ(t.entries.size(), std::size(want));
    for (std::size_t i = 0; i < std::size(want); ++i) {
        EXPECT_EQ(t.entries[i].number, want[i].number);
        EXPECT_EQ(t.entries[i].mbrType, want[i].type);
        EXPECT_EQ(t.entries[i].start, want[i].start);
        EXPECT_EQ(t.entries[i].count, want[i].count);
    }
}

TEST(PartitionTable, GptFromSfdisk)
{
    const auto disk = testmedia::readFile(testmedia::path("gpt.img"));
    const PartitionTable t = ReadPartitionTable(readerOf(disk));
    ASSERT_EQ(t.kind, TableKind::Gpt);
    ASSERT_EQ(t.entries.size(), 3u);
    EXPECT_EQ(t.entries[0].start, 2048u);
    EXPECT_EQ(t.entries[0].count, 8192u);
    EXPECT_EQ(GuidToString(t.entries[0].typeGuid), QString::fromLatin1(kGuidLinuxData));
    EXPECT_EQ(GuidToString(t.entries[1].typeGuid), QString::fromLatin1(kGuidBasicData));
    EXPECT_EQ(t.entries[2].number, 5);  // the only entry after a gap
    EXPECT_EQ(t.entries[2].start, 40960u);
    EXPECT_EQ(t.entries[2].count, 4096u);
}

TEST(PartitionTable, FileSystemWithoutTable)
{
    for (const char* name : {"fat12.img", "fat16.img", "fat32.img"}) {
        const auto vol = testmedia::readFile(testmedia::path(name));
        ASSERT_GE(vol.size(), 512u);
        EXPECT_TRUE(IsFileSystemBootSector(vol.data())) << name;
        EXPECT_EQ(ReadPartitionTable(readerOf(vol)).kind, TableKind::None) << name;
    }
}

TEST(PartitionTable, HostileChainsEnd)
{
    // An extended chain whose second link points back to itself.
    std::vector<std::uint8_t> d(4096 * 512);
    putEntry(d, 0, 0, 0x83, 63, 100);
    putEntry(d, 0, 1, 0x05, 1000, 2000);
    putEntry(d, 1000, 0, 0x83, 10, 10);
    putEntry(d, 1000, 1, 0x05, 500, 100);
    putEntry(d, 1500, 0, 0x83, 10, 10);
    putEntry(d, 1500, 1, 0x05, 500, 100);  // links back to 1500 itself
    int reads = 0;
    PartitionTable t = ReadPartitionTable(readerOf(d, &reads));
    EXPECT_EQ(t.kind, TableKind::Mbr);
    EXPECT_EQ(t.entries.size(), 3u);
    EXPECT_LT(reads, 10);

    // A GPT header claiming millions of huge entries.
    std::vector<std::uint8_t> g(256 * 512);
    putEntry(g, 0, 0, 0xEE, 1, 255);
    std::memcpy(g.data() + 512, "EFI PART", 8);
    g[512 + 72] = 2;
    g[512 + 80] = 0xFF, g[512 + 81] = 0xFF, g[512 + 82] = 0xFF, g[512 + 83] = 0x7F;
    g[512 + 84] = 0x00, g[512 + 85] = 0x00, g[512 + 86] = 0x01;  // 65536-byte entries: refused
    t = ReadPartitionTable(readerOf(g));
    EXPECT_EQ(t.kind, TableKind::Mbr);  // falls back to the protective entry alone
    ASSERT_EQ(t.entries.size(), 1u);
    EXPECT_EQ(t.entries[0].mbrType, 0xEE);

    // Sane entry size but a count past the disk: the read fails, no crash.
    g[512 + 84] = 128, g[512 + 85] = 0, g[512 + 86] = 0;
    t = ReadPartitionTable(readerOf(g));
    EXPECT_EQ(t.entries.size(), 1u);

    // Not a table at all: a bad status byte.
    std::vector<std::uint8_t> junk(8 * 512, 0x11);
    junk[510] = 0x55, junk[511] = 0xAA;
    EXPECT_EQ(ReadPartitionTable(readerOf(junk)).kind, TableKind::None);
}
