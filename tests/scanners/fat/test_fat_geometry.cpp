#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "scanners/fat/FatGeometry.h"

namespace {

TEST(FatGeometry, TallyAndSortVotes)
{
    std::vector<fat::VoteEntry> v;
    fat::TallyVote(v, 300, 4);
    fat::TallyVote(v, 300, 4);
    fat::TallyVote(v, 300, 8);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].value, 300u);
    EXPECT_EQ(v[0].count, 2u);
    EXPECT_EQ(v[0].key, 4);
    EXPECT_EQ(v[1].count, 1u);
    EXPECT_EQ(v[1].key, 8);

    std::vector<fat::VoteEntry> s = {{10, 3, 1}, {20, 5, 2}, {30, 5, 7}};
    fat::SortVotes(s);
    EXPECT_EQ(s[0].value, 30u);
    EXPECT_EQ(s[1].value, 20u);
    EXPECT_EQ(s[2].value, 10u);
}

// Directory clusters of a volume with the given data start and cluster size.
std::vector<fat::DirClusterRecord> clustersOf(std::uint32_t dataStart, std::uint32_t spc,
                                              std::vector<std::uint32_t> clusters)
{
    std::vector<fat::DirClusterRecord> r;
    for (std::uint32_t c : clusters) r.push_back({dataStart + (c - 2) * spc, c, 0});
    return r;
}

TEST(FatGeometry, Fat32VoteFindsTheFatByItsMediaMark)
{
    // 4,000,000 sectors, 8 per cluster, 32 reserved, two 4,000-sector FATs.
    auto records = clustersOf(8032, 8, {3, 7, 20, 100, 2000});
    const auto probe = [](std::uint64_t sector, std::uint8_t* out) {
        std::memset(out, 0, 512);
        if (sector == 32) out[0] = 0xF8, out[1] = 0xFF, out[2] = 0xFF;
        return true;
    };
    const fat::VotedGeometry g = fat::VoteClusterGeometry(records, 4000000, probe);
    EXPECT_TRUE(g.accepted);
    EXPECT_EQ(g.sectorsPerCluster, 8);
    EXPECT_EQ(g.fatType, 2);
    EXPECT_EQ(g.reservedSectors, 32u);
    EXPECT_EQ(g.fatSectors, 4000u);
}

// FAT32 volumes whose FATs take fewer than 1024 sectors (mkfs.fat: 64 MiB
// of 512-byte clusters, 300 MiB of 4 KiB ones) are voted for when a FAT32
// FAT (F8 FF FF 0F) is found before their data area, the first copy or,
// that one unreadable, the second; without one, or with a FAT16 table
// there, the candidate is not taken.
TEST(FatGeometry, SmallFat32VolumesAreVotedWhenTheirFatIsFound)
{
    const struct {
        const char* layout;
        std::uint32_t spc, fatSectors, volumeSectors;
        int marks;  // 0 none, 1 the first copy's, 2 the second's only
        std::uint8_t fourthByte;
        bool accepted;
    } cases[] = {
        {"64 MiB, 512-byte clusters", 1, 1009, 131072, 1, 0x0F, true},
        {"300 MiB, 4 KiB clusters", 8, 600, 614400, 1, 0x0F, true},
        {"300 MiB, the first FAT unreadable", 8, 600, 614400, 2, 0x0F, true},
        {"300 MiB without a FAT", 8, 600, 614400, 0, 0x0F, false},
        {"300 MiB with a FAT16 table", 8, 600, 614400, 1, 0xFF, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout);
        const std::uint32_t dataStart = 32 + 2 * c.fatSectors;
        auto records = clustersOf(dataStart, c.spc, {3, 4, 5, 6, 7});
        const auto probe = [&](std::uint64_t sector, std::uint8_t* out) {
            std::memset(out, 0, 512);
            const bool first = sector == 32, second = sector == 32 + c.fatSectors;
            if (first && c.marks == 2) return false;
            if ((first && c.marks == 1) || (second && c.marks != 0))
                out[0] = 0xF8, out[1] = 0xFF, out[2] = 0xFF, out[3] = c.fourthByte;
            return true;
        };
        const fat::VotedGeometry g = fat::VoteClusterGeometry(records, c.volumeSectors, probe);
        EXPECT_EQ(g.accepted, c.accepted);
        if (!c.accepted) continue;
        EXPECT_EQ(g.fatType, 2);
        EXPECT_EQ(g.sectorsPerCluster, c.spc);
        EXPECT_EQ(g.reservedSectors, 32u);
        EXPECT_EQ(g.fatSectors, c.fatSectors);
        EXPECT_EQ(g.rootDirSectors, 0u);
        EXPECT_EQ(g.dataStart, dataStart);
    }
}

TEST(FatGeometry, Fat32WithOneSectorClustersIsVotedWhenNothingElseIs)
{
    // 524,288 sectors, 1 per cluster, 32 reserved, two 4,033-sector FATs:
    // data at 8,098, beyond the usual limit for small clusters.
    auto records = clustersOf(8098, 1, {3, 5, 9, 40, 41, 300});
    const auto probe = [](std::uint64_t sector, std::uint8_t* out) {
        std::memset(out, 0, 512);
        if (sector == 32 || sector == 32 + 4033) out[0] = 0xF8, out[1] = 0xFF, out[2] = 0xFF;
        return true;
    };
    const fat::VotedGeometry g = fat::VoteClusterGeometry(records, 524288, probe);
    EXPECT_TRUE(g.accepted);
    EXPECT_EQ(g.sectorsPerCluster, 1);
    EXPECT_EQ(g.fatType, 2);
    EXPECT_EQ(g.reservedSectors, 32u);
    EXPECT_EQ(g.fatSectors, 4033u);
}

TEST(FatGeometry, SmallClustersFarOutLoseToAnOrdinaryVote)
{
    // Two stray records suggest small clusters with data far out; the
    // real FAT16 directory clusters (4 sectors, data at 292) still win.
    auto records = clustersOf(292, 4, {3, 5, 9, 40});
    auto stray = clustersOf(8000, 1, {5000, 5001});
    records.insert(records.end(), stray.begin(), stray.end());
    const fat::VotedGeometry g = fat::VoteClusterGeometry(records, 65536, [](std::uint64_t s, std::uint8_t* out) {
        std::memset(out, 0, 512);
        if (s == 4) out[0] = 0xF8, out[1] = 0xFF, out[2] = 0xFF;
        return true;
    });
    EXPECT_TRUE(g.accepted);
    EXPECT_EQ(g.sectorsPerCluster, 4);
    EXPECT_EQ(g.fatType, 1);
    EXPECT_EQ(g.reservedSectors, 4u);
    EXPECT_EQ(g.fatSectors, 128u);
}

TEST(FatGeometry, Fat16VoteWithADamagedFirstFatSector)
{
    // Reserved 13, FATs of 128 sectors, 32 root sectors: data at 301. No
    // sector shows the FAT's media mark, so the reserved sectors stay 13.
    auto records = clustersOf(301, 4, {3, 5, 9, 40});
    const auto unreadable = [](std::uint64_t, std::uint8_t* out) {
        std::memset(out, 0, 512);
        return false;
    };
    const fat::VotedGeometry g = fat::VoteClusterGeometry(records, 65536, unreadable);
    EXPECT_TRUE(g.accepted);
    EXPECT_EQ(g.fatType, 1);
    EXPECT_EQ(g.reservedSectors, 13u);
    EXPECT_EQ(g.fatSectors, 128u);
}

TEST(FatGeometry, Fat12VoteFindsBothFatCopies)
{
    // FAT12 layouts as mkfs.fat makes them: the first FAT gives the reserved
    // sectors, its copy the FAT size and with it the root area. With the
    // copy unreadable, the usual 32 root sectors are assumed.
    const struct {
        const char* layout;
        std::uint32_t reserved, fatSectors, rootSectors, spc, volumeSectors;
        bool secondReadable;
        std::uint32_t wantRoot;
    } cases[] = {
        {"8 MiB", 4, 12, 32, 4, 16384, true, 32},
        {"8 MiB, copy unreadable", 4, 12, 32, 4, 16384, false, 32},
        {"1.44 MB floppy", 1, 9, 14, 1, 2880, true, 14},
        {"720 KiB floppy", 1, 3, 7, 2, 1440, true, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout);
        const std::uint32_t dataStart = c.reserved + 2 * c.fatSectors + c.rootSectors;
        auto records = clustersOf(dataStart, c.spc, {3, 5, 9, 40, 90});
        const auto probe = [&](std::uint64_t sector, std::uint8_t* out) {
            std::memset(out, 0, 512);
            const bool second = sector == c.reserved + c.fatSectors;
            if (second && !c.secondReadable) return false;
            if (sector == c.reserved || second) {
                out[0] = 0xF8, out[1] = 0xFF, out[2] = 0xFF, out[3] = 0x03, out[4] = 0x40;
            }
            return true;
        };
        const fat::VotedGeometry g = fat::VoteClusterGeometry(records, c.volumeSectors, probe);
        EXPECT_TRUE(g.accepted);
        EXPECT_EQ(g.fatType, 0);
        EXPECT_EQ(g.sectorsPerCluster, c.spc);
        EXPECT_EQ(g.reservedSectors, c.reserved);
        EXPECT_EQ(g.fatSectors, c.fatSectors);
        EXPECT_EQ(g.rootDirSectors, c.wantRoot);
        EXPECT_EQ(g.dataStart, dataStart);
    }
}

// The type by the clusters between the data area and the volume's end,
// not by the FAT size: mkfs.fat gives a 16 MiB FAT12 of 8 KiB clusters 16
// reserved sectors and FATs of 16 sectors (4084 clusters would need 12); a
// 64 MiB FAT16 of 16 KiB clusters has 4092 clusters and FATs of 32 sectors.
TEST(FatGeometry, FatTypeByTheClustersTheVolumeHolds)
{
    const struct {
        const char* layout;
        std::uint32_t reserved, fatSectors, spc, volumeSectors;
        std::uint8_t type;
    } cases[] = {
        {"16 MiB FAT12", 16, 16, 16, 32768, 0},
        {"126 MiB FAT12", 64, 16, 64, 258048, 0},
        {"64 MiB FAT16", 32, 32, 32, 131072, 1},
        {"16 MiB FAT16", 4, 32, 4, 32768, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout);
        const std::uint32_t dataStart = c.reserved + 2 * c.fatSectors + 32;
        auto records = clustersOf(dataStart, c.spc, {3, 5, 9, 40, 90});
        const auto probe = [&](std::uint64_t sector, std::uint8_t* out) {
            std::memset(out, 0, 512);
            if (sector == c.reserved || sector == c.reserved + c.fatSectors) out[0] = 0xF8, out[1] = 0xFF, out[2] = 0xFF;
            return true;
        };
        const fat::VotedGeometry g = fat::VoteClusterGeometry(records, c.volumeSectors, probe);
        EXPECT_TRUE(g.accepted);
        EXPECT_EQ(g.dataStart, dataStart);
        EXPECT_EQ(g.fatType, c.type);
    }
}

// FAT16 of 16 and 32 KiB clusters as mkfs.fat lays them out: a reserved
// area of 32 or 128 sectors and FATs of 256, so that the FAT size the vote
// guesses from the data start is a small FAT32's. The two FAT16 copies
// found before the root folder give the layout; a FAT32 table there, or
// a first copy without its second, gives none. So do FAT12 copies after a
// large reserved area (1.44 MB of 255 reserved sectors, 4 MiB of 64 with
// 2 KiB clusters), whose FATs hold the clusters as FAT12 entries only.
TEST(FatGeometry, FatWithALargeReservedAreaIsVotedByItsFatCopies)
{
    const struct {
        const char* layout;
        std::uint32_t reserved, fat, root, spc, volumeSectors;
        std::uint8_t fourthByte;
        bool copy, accepted;
        std::uint8_t type;
    } cases[] = {
        {"1 GiB", 32, 256, 32, 32, 2097152, 0xFF, true, true, 1},
        {"2 GiB", 128, 256, 32, 64, 4194304, 0xFF, true, true, 1},
        {"1 GiB, a FAT32 table", 32, 256, 32, 32, 2097152, 0x0F, true, false, 1},
        {"1 GiB, no second copy", 32, 256, 32, 32, 2097152, 0xFF, false, false, 1},
        {"1.44 MB FAT12, 255 reserved", 255, 8, 14, 1, 2880, 0xFF, true, true, 0},
        {"4 MiB FAT12, 64 reserved", 64, 6, 32, 4, 8192, 0xFF, true, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout);
        const std::uint32_t dataStart = c.reserved + 2 * c.fat + c.root;
        auto records = clustersOf(dataStart, c.spc, {3, 5, 9});
        const auto probe = [&](std::uint64_t sector, std::uint8_t* out) {
            std::memset(out, 0, 512);
            if (sector == c.reserved || (c.copy && sector == c.reserved + c.fat))
                out[0] = 0xF8, out[1] = 0xFF, out[2] = 0xFF, out[3] = c.fourthByte;
            return true;
        };
        const fat::VotedGeometry g = fat::VoteClusterGeometry(records, c.volumeSectors, probe);
        EXPECT_EQ(g.accepted, c.accepted);
        if (!c.accepted) continue;
        EXPECT_EQ(g.fatType, c.type);
        EXPECT_EQ(g.sectorsPerCluster, c.spc);
        EXPECT_EQ(g.reservedSectors, c.reserved);
        EXPECT_EQ(g.fatSectors, c.fat);
        EXPECT_EQ(g.rootDirSectors, c.root);
        EXPECT_EQ(g.dataStart, dataStart);
    }
}

// How the second copy's first sector differs from the first's.
enum class CopyDiffers { No, InALink, InMostBytes };

// The FAT's first sector in a probe: the media mark, a link, and where the
// copy differs in most bytes, other chains.
void fatFirstSector(std::uint8_t* out, bool copy, CopyDiffers differs)
{
    out[0] = 0xF8, out[1] = 0xFF, out[2] = 0xFF, out[3] = 0xFF, out[4] = 0x07;
    if (!copy || differs == CopyDiffers::No) return;
    out[4] = 0x09;  // one copy lost or changed a link
    if (differs == CopyDiffers::InMostBytes)
        for (std::size_t i = 6; i < 512; ++i) out[i] = std::uint8_t(i * 7 + 1);
}

// The two FAT copies before a data area, wherever the reserved area ends:
// the first media mark whose copy (equal, else differing in a few links)
// fills the rest before the root area. A mark without its copy, or with a
// sector there that differs in most bytes, places nothing; nor does a
// probe that cannot read.
TEST(FatGeometry, FatCopiesBeforeTheDataArea)
{
    const struct {
        const char* layout;
        std::uint32_t reserved, fatSectors, rootSectors;
        bool copy;
        CopyDiffers differs;
        bool readable;
        bool found;
    } cases[] = {
        {"FAT16, 16 reserved (mkfs.fat -s 16)", 16, 32, 32, true, CopyDiffers::No, true, true},
        {"FAT32, 38 reserved", 38, 1000, 0, true, CopyDiffers::No, true, true},
        {"FAT16 with one copy", 16, 32, 32, false, CopyDiffers::No, true, false},
        {"FAT16 with copies that differ in a link", 16, 32, 32, true, CopyDiffers::InALink, true, true},
        {"FAT16 with copies that differ in most bytes", 16, 32, 32, true, CopyDiffers::InMostBytes, true, false},
        {"unreadable", 16, 32, 32, true, CopyDiffers::No, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout);
        const std::uint32_t dataStart = c.reserved + 2 * c.fatSectors + c.rootSectors;
        const auto probe = [&](std::uint64_t sector, std::uint8_t* out) {
            std::memset(out, 0, 512);
            if (!c.readable) return false;
            const bool first = sector == c.reserved, second = sector == c.reserved + c.fatSectors;
            if (first || (second && c.copy)) fatFirstSector(out, second, c.differs);
            return true;
        };
        const auto place = fat::FindFatCopies(dataStart, c.rootSectors, probe);
        ASSERT_EQ(place.has_value(), c.found);
        if (!place) continue;
        EXPECT_EQ(place->reservedSectors, c.reserved);
        EXPECT_EQ(place->fatSectors, c.fatSectors);
    }
}

// The two FAT copies and a FAT12/16 root folder of any size before a data
// area: the copies by the first media mark whose copy (equal, else differing
// in a few links) follows within the FAT sizes allowed, the root in what
// they leave. Without the copy, with a sector there that differs in most
// bytes, or with more than 4096 sectors left for the root, nothing is placed.
TEST(FatGeometry, FatCopiesAndRootOfAnySizeBeforeTheDataArea)
{
    const struct {
        const char* layout;
        std::uint32_t reserved, fatSectors, rootSectors;
        bool copy;
        CopyDiffers differs;
        bool found;
    } cases[] = {
        {"FAT16, root of 1024 entries (mkfs.fat -s 64 -r 1024)", 64, 128, 64, true, CopyDiffers::No, true},
        {"FAT16, root of 256 entries, 16 reserved", 16, 191, 16, true, CopyDiffers::No, true},
        {"FAT16, root of 512 entries", 4, 96, 32, true, CopyDiffers::No, true},
        {"FAT12, root of 16 entries", 1, 3, 1, true, CopyDiffers::No, true},
        {"FAT16 with one copy", 64, 128, 64, false, CopyDiffers::No, false},
        {"FAT16 with copies that differ in a link", 4, 48, 32, true, CopyDiffers::InALink, true},
        {"FAT16 with copies that differ in most bytes", 64, 128, 64, true, CopyDiffers::InMostBytes, false},
        {"root of more than 65535 entries", 8, 100, 5000, true, CopyDiffers::No, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout);
        const std::uint32_t dataStart = c.reserved + 2 * c.fatSectors + c.rootSectors;
        const auto probe = [&](std::uint64_t sector, std::uint8_t* out) {
            std::memset(out, 0, 512);
            const bool first = sector == c.reserved, second = sector == c.reserved + c.fatSectors;
            if (first || (second && c.copy)) fatFirstSector(out, second, c.differs);
            // The FAT's other sectors hold chains; the root's first entry is a file.
            if (sector > c.reserved && sector < c.reserved + 2 * c.fatSectors && !second) out[6] = std::uint8_t(sector);
            if (sector == c.reserved + 2 * c.fatSectors) std::memcpy(out, "FILE    BIN", 11);
            return true;
        };
        const auto place = fat::FindFatCopiesAndRoot(dataStart, 256, probe);
        ASSERT_EQ(place.has_value(), c.found);
        if (!place) continue;
        EXPECT_EQ(place->reservedSectors, c.reserved);
        EXPECT_EQ(place->fatSectors, c.fatSectors);
        EXPECT_EQ(place->rootDirSectors, c.rootSectors);
    }
    // A probe that cannot read places nothing.
    EXPECT_FALSE(fat::FindFatCopiesAndRoot(320, 256, [](std::uint64_t, std::uint8_t*) { return false; }));
}

TEST(FatGeometry, SmallDataStartsDoNotUnderflow)
{
    // A data start smaller than the assumed reserved and root sectors, and a
    // FAT32-sized guess whose second-FAT probe would start below sector 0.
    for (std::uint32_t start : {3u, 20u, 40u}) {
        auto records = clustersOf(start, 1, {2, 3, 5, 8});
        const fat::VotedGeometry g = fat::VoteClusterGeometry(
            records, 100000, [](std::uint64_t, std::uint8_t* out) { std::memset(out, 0xF8, 512); return true; });
        EXPECT_LT(g.fatSectors, 100000u) << start;
        EXPECT_FALSE(g.accepted) << start;
    }
}

TEST(FatGeometry, OneRecordGivesNoEstimate)
{
    auto records = clustersOf(500, 4, {3});
    EXPECT_EQ(fat::EstimateSectorsPerCluster(records), 0);
    EXPECT_FALSE(fat::VoteClusterGeometry(records, 100000, nullptr).accepted);
}

// A FAT32 volume (32 reserved sectors, two FATs of 1024 sectors, data from
// sector 2080) that keeps a FAT image whose data area begins at sector
// 20000, with more folders than the volume: the image's data start leads
// the vote, but the volume's FATs are not where it puts them. The
// volume's folders give its layout, whose FATs are; with only one of them
// there is no layout (the image's would leave the volume's folder out).
TEST(FatGeometry, AFatImageInsideTheVolumeIsNotTheVolume)
{
    const auto probe = [](std::uint64_t sector, std::uint8_t* out) {
        std::memset(out, 0, 512);
        if (sector == 32 || sector == 32 + 1024) out[0] = 0xF8, out[1] = 0xFF, out[2] = 0xFF, out[3] = 0x0F;
        return true;
    };
    struct Case {
        const char* name;
        std::vector<std::uint32_t> volumeFolders;
        bool accepted;
    };
    const Case cases[] = {
        {"two folders of the volume", {3, 4}, true},
        {"one folder of the volume", {3}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto records = clustersOf(2080, 8, c.volumeFolders);
        const auto image = clustersOf(20000, 8, {3, 5, 9, 14, 20, 27, 35, 44, 54, 65});
        records.insert(records.end(), image.begin(), image.end());
        const fat::VotedGeometry g = fat::VoteClusterGeometry(records, 1048576, probe);
        ASSERT_EQ(g.accepted, c.accepted);
        if (!g.accepted) continue;
        EXPECT_EQ(g.dataStart, 2080u);
        EXPECT_EQ(g.sectorsPerCluster, 8);
        EXPECT_EQ(g.fatType, 2);
        EXPECT_EQ(g.reservedSectors, 32u);
        EXPECT_EQ(g.fatSectors, 1024u);
    }
}

// A FAT whose first sector was zeroed in both copies lost its media mark;
// a later sector that begins with two end marks (FF FF FF FF: one-cluster
// files at its first two entries) then begins as a FAT does. The runs of
// its chains (each cluster leading to the next) say which sector of the
// table it is: the copies and the root are placed from the table's true
// start, by the copies' marks and by the vote alike. A healthy table, with
// or without runs in its first sector, stays where its mark is.
TEST(FatGeometry, AFatWhoseFirstSectorsAreZeroedIsPlacedWhereItBegins)
{
    // FAT16: 24576 sectors of 2 per cluster, 2 reserved, two FATs of 48, a
    // root of 32 sectors: the data area at 130.
    constexpr std::uint32_t kReserved = 2, kFat = 48, kRoot = 32, kDataStart = kReserved + 2 * kFat + kRoot;
    const struct {
        const char* table;
        std::uint32_t zeroed;  // the table's first sectors zeroed in both copies
        bool runs;             // the first sector's clusters chained in runs (else one-cluster files)
    } cases[] = {
        {"healthy", 0, true},
        {"healthy, no runs in the first sector", 0, false},
        {"first sector zeroed", 1, true},
        {"first two sectors zeroed", 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        std::vector<std::uint8_t> fat(kFat * 512, 0);
        const auto link = [&](std::uint32_t n, std::uint16_t v) {
            fat[2 * n] = std::uint8_t(v);
            fat[2 * n + 1] = std::uint8_t(v >> 8);
        };
        link(0, 0xFFF8);
        link(1, 0xFFFF);
        // Files of four clusters (or one) from 2 on; every later sector of
        // the table begins with two one-cluster files and a run after them.
        for (std::uint32_t n = 2; n < 200; ++n) link(n, c.runs && (n - 2) % 4 != 3 ? std::uint16_t(n + 1) : 0xFFFF);
        for (std::uint32_t s = 1; s < 3; ++s) {
            link(256 * s, 0xFFFF);
            link(256 * s + 1, 0xFFFF);
            for (std::uint32_t n = 256 * s + 2; n < 256 * s + 40; ++n)
                link(n, (n % 5) != 4 ? std::uint16_t(n + 1) : 0xFFFF);
        }
        std::fill(fat.begin(), fat.begin() + std::ptrdiff_t(c.zeroed) * 512, 0);
        const auto probe = [&](std::uint64_t sector, std::uint8_t* out) {
            std::memset(out, 0, 512);
            for (std::uint32_t copy = 0; copy < 2; ++copy) {
                const std::uint64_t first = kReserved + copy * kFat;
                if (sector >= first && sector < first + kFat)
                    std::memcpy(out, fat.data() + (sector - first) * 512, 512);
            }
            return true;
        };
        // The sector the marks lead to first, and which one of the table it is.
        const std::uint32_t marked = kReserved + c.zeroed;
        std::uint8_t sector[512];
        probe(marked, sector);
        ASSERT_TRUE(fat::FatMediaMark(sector));
        EXPECT_EQ(fat::MarkedSectorIndex(sector, marked - 1, false), c.zeroed);

        const auto copies = fat::FindFatCopies(kDataStart, kRoot, probe);
        ASSERT_TRUE(copies.has_value());
        EXPECT_EQ(copies->reservedSectors, kReserved);
        EXPECT_EQ(copies->fatSectors, kFat);

        const auto withRoot = fat::FindFatCopiesAndRoot(kDataStart, 256, probe);
        ASSERT_TRUE(withRoot.has_value());
        EXPECT_EQ(withRoot->reservedSectors, kReserved);
        EXPECT_EQ(withRoot->fatSectors, kFat);
        EXPECT_EQ(withRoot->rootDirSectors, kRoot);

        auto records = clustersOf(kDataStart, 2, {3, 9, 40, 77, 300});
        const fat::VotedGeometry g = fat::VoteClusterGeometry(records, 24576, probe);
        EXPECT_TRUE(g.accepted);
        EXPECT_EQ(g.fatType, 1);
        EXPECT_EQ(g.reservedSectors, kReserved);
        EXPECT_EQ(g.fatSectors, kFat);
        EXPECT_EQ(g.rootDirSectors, kRoot);
    }
}

// Read at its own index, a sector's runs lead each cluster to the next;
// read at another, next to none do. FAT12 entries lie across sector edges:
// its fourth sector (entries 1024 on) begins on an entry's edge.
TEST(FatGeometry, MarkedSectorIndexOfFat12AndFat32Tables)
{
    std::uint8_t fat12[512] = {};
    // Entries 1024 and 1025 end chains (FF FF FF), 1026-1100 in runs of 5.
    const auto link12 = [&](std::uint32_t n, std::uint32_t v) {
        const std::size_t at = std::size_t(n - 1024) * 3 / 2;
        if (n & 1) {
            fat12[at] = std::uint8_t((fat12[at] & 0x0F) | (v << 4));
            fat12[at + 1] = std::uint8_t(v >> 4);
        } else {
            fat12[at] = std::uint8_t(v);
            fat12[at + 1] = std::uint8_t((fat12[at + 1] & 0xF0) | ((v >> 8) & 0x0F));
        }
    };
    link12(1024, 0xFFF);
    link12(1025, 0xFFF);
    for (std::uint32_t n = 1026; n < 1100; ++n) link12(n, n % 5 != 4 ? n + 1 : 0xFFF);
    ASSERT_TRUE(fat::FatMediaMark(fat12));
    EXPECT_EQ(fat::MarkedSectorIndex(fat12, 8, false), 3u);
    // Without the reach to its own index it is taken as it stands.
    EXPECT_EQ(fat::MarkedSectorIndex(fat12, 2, false), 0u);

    // FAT32: entry 128 ends a chain (FF FF FF 0F), 129-160 in runs.
    std::uint8_t fat32[512] = {};
    const auto link32 = [&](std::uint32_t n, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) fat32[(n - 128) * 4 + std::size_t(i)] = std::uint8_t(v >> (8 * i));
    };
    link32(128, 0x0FFFFFFF);
    for (std::uint32_t n = 129; n < 160; ++n) link32(n, n % 4 != 3 ? n + 1 : 0x0FFFFFFF);
    ASSERT_TRUE(fat::FatMediaMark(fat32));
    EXPECT_EQ(fat::MarkedSectorIndex(fat32, 8, true), 1u);
}

}  // namespace
