#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "scanners/fat/FatLayoutCheck.h"
#include "scanners/fat/FatTable.h"

namespace {

// A small volume in memory: two folders at the root, files of one, three
// and five clusters in them, 4 sectors per cluster, the data area at
// sector 100. Its FAT is written with the width asked for.
struct Volume {
    static constexpr std::uint32_t kDataStart = 100, kSpc = 4;
    std::map<std::uint64_t, std::vector<std::uint8_t>> sectors;
    std::vector<std::uint8_t> root = std::vector<std::uint8_t>(512, 0);
    std::vector<std::uint8_t> table = std::vector<std::uint8_t>(2048, 0);
    std::uint8_t kind;

    explicit Volume(std::uint8_t fatKind) : kind(fatKind)
    {
        setEntry(0, 0xFFFFFF8);
        setEntry(1, 0xFFFFFFF);
        std::size_t at = 0;
        // What a root holds besides folders and files: a label, a long-name
        // part, a deleted file and a file without data; none is tested.
        entry(root, at, "LABEL      ", 0x08, 0, 0);
        entry(root, at, "xLONGNAME  ", 0x0F, 0, 0);
        entry(root, at, "\xE5OLD    BIN", 0x20, 40, 9000);
        entry(root, at, "EMPTY   TXT", 0x20, 0, 0);
        entry(root, at, "ALPHA      ", 0x10, 2, 0);
        entry(root, at, "BETA       ", 0x10, 3, 0);
        folder(2, {{"ONE     BIN", 4, 5000}, {"TWO     BIN", 7, 100}});
        folder(3, {{"THREE   BIN", 8, 9000}});
        chain(2, 1);
        chain(3, 1);
        chain(4, 3);
        chain(7, 1);
        chain(8, 5);
    }

    void setEntry(std::uint32_t n, std::uint32_t v)
    {
        if (kind == fat::Fat16) {
            table[2 * n] = std::uint8_t(v);
            table[2 * n + 1] = std::uint8_t(v >> 8);
            return;
        }
        const std::size_t at = 3 * n / 2;
        v &= 0xFFF;
        if (n % 2 == 0) {
            table[at] = std::uint8_t(v);
            table[at + 1] = std::uint8_t((table[at + 1] & 0xF0) | (v >> 8));
        } else {
            table[at] = std::uint8_t((table[at] & 0x0F) | ((v & 0xF) << 4));
            table[at + 1] = std::uint8_t(v >> 4);
        }
    }
    void chain(std::uint32_t first, std::uint32_t n)
    {
        for (std::uint32_t i = 0; i < n; ++i) setEntry(first + i, i + 1 < n ? first + i + 1 : 0xFFFFFFF);
    }
    static void entry(std::vector<std::uint8_t>& dir, std::size_t& at, const char* name, std::uint8_t attr,
                      std::uint32_t start, std::uint32_t size)
    {
        std::memcpy(&dir[at], name, 11);
        dir[at + 11] = attr;
        dir[at + 24] = 0x21;  // 1 January 1980
        dir[at + 20] = std::uint8_t(start >> 16);
        dir[at + 21] = std::uint8_t(start >> 24);
        dir[at + 26] = std::uint8_t(start);
        dir[at + 27] = std::uint8_t(start >> 8);
        for (int i = 0; i < 4; ++i) dir[at + 28 + i] = std::uint8_t(size >> (8 * i));
        at += 32;
    }
    struct File {
        const char* name;
        std::uint32_t start, size;
    };
    void folder(std::uint32_t cluster, std::vector<File> files)
    {
        std::vector<std::uint8_t> s(512, 0);
        std::size_t at = 0;
        entry(s, at, ".          ", 0x10, cluster, 0);
        entry(s, at, "..         ", 0x10, 0, 0);
        for (const File& f : files) entry(s, at, f.name, 0x20, f.start, f.size);
        sectors[kDataStart + std::uint64_t(cluster - 2) * kSpc] = s;
    }
    fat::SectorProbe probe() const
    {
        return [this](std::uint64_t sector, std::uint8_t* out) {
            std::memset(out, 0, 512);
            const auto it = sectors.find(sector);
            if (it != sectors.end()) std::memcpy(out, it->second.data(), 512);
            return true;
        };
    }
    std::vector<fat::ListedEntry> rootEntries() const
    {
        std::vector<fat::ListedEntry> out;
        fat::CollectListedEntries(ByteReader(root.data(), root.size()), 64, out);
        return out;
    }
    fat::LayoutFit fit(std::uint8_t trialKind, std::uint32_t spc, bool withTable = true) const
    {
        const auto entries = rootEntries();
        return fat::FitLayout({trialKind, spc, kDataStart, 1000}, entries,
                              withTable ? std::span<const std::uint8_t>(table) : std::span<const std::uint8_t>(),
                              probe());
    }
};

TEST(FatLayoutCheck, OnlyLiveFoldersAndFilesWithDataAreTested)
{
    const Volume v(fat::Fat16);
    const auto entries = v.rootEntries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries[0].folder);
    EXPECT_EQ(entries[0].start, 2u);
    EXPECT_EQ(entries[1].start, 3u);
    // The entries after the end of the directory are not read.
    std::vector<std::uint8_t> dir(v.root);
    std::memset(&dir[4 * 32], 0, 32);
    std::vector<fat::ListedEntry> cut;
    fat::CollectListedEntries(ByteReader(dir.data(), dir.size()), 64, cut);
    EXPECT_TRUE(cut.empty());
}

// The layout the volume was made with explains every folder and chain; a
// wrong cluster size or FAT width leaves some unexplained and scores lower.
TEST(FatLayoutCheck, TheVolumesOwnLayoutScoresBestAndAloneHasNoDisagreement)
{
    for (const std::uint8_t made : {std::uint8_t(fat::Fat12), std::uint8_t(fat::Fat16)}) {
        SCOPED_TRACE(made == fat::Fat12 ? "FAT12" : "FAT16");
        const Volume v(made);
        const fat::LayoutFit own = v.fit(made, Volume::kSpc);
        // Two folders (place and chain) and three files.
        EXPECT_EQ(own.places.agree, 2u);
        EXPECT_EQ(own.chains.agree, 5u);
        EXPECT_EQ(own.Disagreements(), 0u);
        EXPECT_TRUE(own.Explains());
        const std::uint8_t other = made == fat::Fat12 ? fat::Fat16 : fat::Fat12;
        const struct {
            std::uint8_t kind;
            std::uint32_t spc;
        } wrong[] = {{made, 2}, {made, 8}, {made, 16}, {other, Volume::kSpc}, {other, 8}};
        for (const auto& w : wrong) {
            SCOPED_TRACE(testing::Message() << "kind " << int(w.kind) << ", " << w.spc << " sectors per cluster");
            const fat::LayoutFit f = v.fit(w.kind, w.spc);
            EXPECT_GT(f.Disagreements(), 0u);
            EXPECT_LT(f.Score(), own.Score());
        }
        // A data area that begins elsewhere (a root folder of another size)
        // misses the folders; that the chains fit does not make up for it.
        const auto entries = v.rootEntries();
        const fat::LayoutFit shifted =
            fat::FitLayout({made, Volume::kSpc, Volume::kDataStart + 32, 1000}, entries, v.table, v.probe());
        EXPECT_EQ(shifted.places.agree, 0u);
        EXPECT_GT(shifted.chains.agree, shifted.chains.disagree);
        EXPECT_FALSE(shifted.Explains());
    }
}

TEST(FatLayoutCheck, DamageCountsAgainstTheLayoutWithoutOutweighingIt)
{
    Volume v(fat::Fat16);
    v.setEntry(9, 0);  // THREE.BIN's chain is cut after its second cluster
    const fat::LayoutFit own = v.fit(fat::Fat16, Volume::kSpc);
    EXPECT_EQ(own.chains.disagree, 1u);
    EXPECT_TRUE(own.Explains());
    for (std::uint32_t spc = 1; spc <= 128; spc *= 2)
        for (const std::uint8_t kind : {std::uint8_t(fat::Fat12), std::uint8_t(fat::Fat16)})
            if (spc != Volume::kSpc || kind != fat::Fat16) { EXPECT_LT(v.fit(kind, spc).Score(), own.Score()) << spc; }
}

// A FAT whose sectors were zeroed, or whose chains were freed, breaks chains
// under every layout: those speak against none of them, while what tells
// the layouts apart still does.
TEST(FatLayoutCheck, ChainsBrokenUnderEveryLayoutSpeakAgainstNone)
{
    Volume v(fat::Fat16);
    v.setEntry(7, 0);                                           // TWO.BIN's chain freed
    for (std::uint32_t c = 9; c < 13; ++c) v.setEntry(c, 0);  // THREE.BIN's cut after one cluster
    std::vector<fat::LayoutFit> fits{v.fit(fat::Fat16, Volume::kSpc)};
    for (std::uint32_t spc = 1; spc <= 128; spc *= 2)
        for (const std::uint8_t kind : {std::uint8_t(fat::Fat12), std::uint8_t(fat::Fat16)})
            if (spc != Volume::kSpc || kind != fat::Fat16) fits.push_back(v.fit(kind, spc));
    ASSERT_EQ(fits[0].chains.disagree, 2u);
    std::vector<std::uint32_t> otherDisagreements;
    for (std::size_t i = 1; i < fits.size(); ++i) otherDisagreements.push_back(fits[i].Disagreements());

    fat::SetAsideChainsBrokenInEveryLayout(fits);
    EXPECT_EQ(fits[0].Disagreements(), 0u);
    EXPECT_EQ(fits[0].places.agree, 2u);
    EXPECT_EQ(fits[0].chains.agree, 3u);  // the folders' and ONE.BIN's
    EXPECT_TRUE(fits[0].Explains());
    for (std::size_t i = 1; i < fits.size(); ++i) {
        SCOPED_TRACE(i);
        // A wrong width or cluster size is still contradicted, and by no
        // more than before.
        EXPECT_GT(fits[i].Disagreements(), 0u);
        EXPECT_LE(fits[i].Disagreements(), otherDisagreements[i - 1]);
        EXPECT_LT(fits[i].Score(), fits[0].Score());
    }
}

// A folder's chain freed in a FAT16 table reads with FAT12 entries as a
// chain on through other clusters (the high byte of entry 1 starts it) to
// an end mark of the FAT16 table: a chain whose later clusters hold no
// folder entries is no folder's, and tells nothing for FAT12. A folder of
// two clusters whose second one holds its entries is held as before.
TEST(FatLayoutCheck, AFolderChainThroughClustersWithoutEntriesIsNotHeld)
{
    Volume v(fat::Fat16);
    v.setEntry(2, 0);
    v.setEntry(3, 0);
    // Read with FAT12 entries: 2 -> 0x0FF, and 0xFFFF at FAT16 entry 191
    // makes FAT12 entry 255 an end mark.
    v.setEntry(191, 0xFFFF);
    ASSERT_EQ(fat::WalkChain(v.table, fat::Fat12, 2, 1000), (std::vector<std::uint32_t>{2, 255}));
    const fat::LayoutFit twelve = v.fit(fat::Fat12, Volume::kSpc);
    EXPECT_EQ(std::count(twelve.chainsHeld.begin(), twelve.chainsHeld.end(), 2u), 0);
    EXPECT_EQ(std::count(twelve.chainsBroken.begin(), twelve.chainsBroken.end(), 2u), 1);

    // BETA goes on in cluster 12, which holds its entries.
    Volume two(fat::Fat16);
    two.setEntry(3, 12);
    two.setEntry(12, 0xFFFF);
    std::vector<std::uint8_t> later(512, 0);
    std::size_t at = 0;
    Volume::entry(later, at, "FOUR    BIN", 0x20, 8, 100);
    Volume::entry(later, at, "FIVE    BIN", 0x20, 8, 200);
    two.sectors[Volume::kDataStart + (12 - 2) * Volume::kSpc] = later;
    const fat::LayoutFit sixteen = two.fit(fat::Fat16, Volume::kSpc);
    EXPECT_EQ(std::count(sixteen.chainsHeld.begin(), sixteen.chainsHeld.end(), 3u), 1);
    EXPECT_EQ(sixteen.Disagreements(), 0u);
}

// A chain that one layout reads as its entry needs is evidence for that
// layout and stays counted against the others.
TEST(FatLayoutCheck, AChainOneLayoutHoldsStaysCountedAgainstTheOthers)
{
    std::vector<fat::LayoutFit> fits(3);
    fits[0].chains = {1, 2};
    fits[0].chainsHeld = {10};
    fits[0].chainsBroken = {20, 30};
    fits[1].chains = {1, 2};
    fits[1].chainsHeld = {20};
    fits[1].chainsBroken = {10, 30};
    fits[2].chains = {0, 3};
    fits[2].chainsBroken = {10, 20, 30};
    fat::SetAsideChainsBrokenInEveryLayout(fits);
    // 30 is broken under all three: set aside; 10 and 20 are held by one.
    EXPECT_EQ(fits[0].chains.disagree, 1u);
    EXPECT_EQ(fits[0].chainsBroken, std::vector<std::uint32_t>{20});
    EXPECT_EQ(fits[1].chains.disagree, 1u);
    EXPECT_EQ(fits[2].chains.disagree, 2u);
    EXPECT_EQ(fits[0].chains.agree, 1u);
}

// Without a FAT only the folders' places are evidence: the cluster size,
// not the width, is told.
TEST(FatLayoutCheck, WithoutATableTheFoldersPlacesTellTheClusterSize)
{
    const Volume v(fat::Fat16);
    const fat::LayoutFit own = v.fit(fat::Fat16, Volume::kSpc, false);
    EXPECT_EQ(own.Disagreements(), 0u);
    EXPECT_EQ(own.places.agree, 2u);
    EXPECT_EQ(own.chains.agree, 0u);
    EXPECT_EQ(v.fit(fat::Fat12, Volume::kSpc, false).Score(), own.Score());
    EXPECT_GT(v.fit(fat::Fat16, 8, false).places.disagree, 0u);
    // A folder beyond the layout's last cluster is not where it says.
    const auto entries = v.rootEntries();
    const fat::LayoutFit small = fat::FitLayout({fat::Fat16, Volume::kSpc, Volume::kDataStart, 3}, entries, {}, v.probe());
    EXPECT_EQ(small.places.disagree, 1u);
}

}  // namespace
