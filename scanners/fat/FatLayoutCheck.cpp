#include "scanners/fat/FatLayoutCheck.h"

#include <algorithm>
#include <optional>
#include <set>

#include "scanners/fat/FatDirEntry.h"
#include "scanners/fat/FatTable.h"

namespace fat {

namespace {

// Entries tested in all, the folders' own included.
constexpr std::size_t kMaxTested = 256;
// Sectors of a folder's first cluster whose entries are tested.
constexpr std::uint32_t kFolderSectors = 4;
// Files whose chain would be longer are not tested by it; a folder's chain
// is followed this far.
constexpr std::uint64_t kMaxChainClusters = 65536;
constexpr std::uint32_t kMaxFolderClusters = 4096;
// Later clusters of a folder's chain whose first sector is looked at.
constexpr std::uint32_t kFolderClustersLooked = 8;

class Tester {
public:
    Tester(const LayoutTrial& t, std::span<const std::uint8_t> table, const SectorProbe& probe)
        : t_(t), table_(table), probe_(probe)
    {
    }

    void Test(const ListedEntry& e, bool descend)
    {
        if (tested_ >= kMaxTested) return;
        // An entry met twice (a folder found by the search and again in its
        // parent) is one piece of evidence.
        if (!testedStarts_.insert(e.start).second) return;
        ++tested_;
        if (!e.folder) {
            const std::uint64_t clusterBytes = std::uint64_t(t_.sectorsPerCluster) * 512;
            const std::uint64_t needed = (std::uint64_t(e.size) + clusterBytes - 1) / clusterBytes;
            if (needed <= kMaxChainClusters) countChain(e.start, chainFits(e.start, std::uint32_t(needed)));
            return;
        }
        countChain(e.start, chainFits(e.start, 0));
        std::uint8_t first[512];
        const std::optional<bool> dots = beginsAsFolder(e.start, first);
        count(fit.places, dots);
        if (!descend || !dots.value_or(false)) return;
        // The folder's own entries, as far as its first sectors hold them.
        const std::uint32_t n = std::min(t_.sectorsPerCluster, kFolderSectors);
        std::vector<std::uint8_t> dir(std::size_t(n) * 512, 0);
        std::copy(first, first + 512, dir.begin());
        std::uint32_t got = 1;
        while (got < n && probe_(sectorOf(e.start) + got, dir.data() + std::size_t(got) * 512)) ++got;
        std::vector<ListedEntry> inner;
        CollectListedEntries(ByteReader(dir.data(), std::size_t(got) * 512), kMaxTested - tested_, inner);
        for (const ListedEntry& i : inner) Test(i, false);
    }

    LayoutFit fit;

private:
    static void count(LayoutFit::Tally& t, std::optional<bool> passed)
    {
        if (!passed) return;
        if (*passed) ++t.agree;
        else ++t.disagree;
    }

    void countChain(std::uint32_t start, std::optional<bool> passed)
    {
        count(fit.chains, passed);
        if (passed) (*passed ? fit.chainsHeld : fit.chainsBroken).push_back(start);
    }

    std::uint64_t sectorOf(std::uint32_t cluster) const
    {
        return t_.dataStart + std::uint64_t(cluster - 2) * t_.sectorsPerCluster;
    }

    bool inVolume(std::uint32_t c) const { return c >= 2 && c < t_.clusterBound; }

    // Whether the folder's first cluster begins with a "." entry naming it;
    // nothing when its sector cannot be read.
    std::optional<bool> beginsAsFolder(std::uint32_t c, std::uint8_t* sector)
    {
        if (!inVolume(c)) return false;
        if (!probe_ || !probe_(sectorOf(c), sector)) return std::nullopt;
        const ByteReader r(sector, 512);
        return BeginsWithDotEntries(r) && DotEntryCluster(r) == c;
    }

    // Whether the chain from start ends after `needed` clusters (0: ends
    // at all, for a folder); nothing without a table or for a folder chain
    // too long to follow. A folder's chain read with the wrong FAT width
    // can wander to an end mark through other files' clusters: its first
    // later clusters must begin as clusters of entries do.
    std::optional<bool> chainFits(std::uint32_t start, std::uint32_t needed) const
    {
        if (table_.empty()) return std::nullopt;
        const std::uint32_t end = EndMark(t_.kind);
        const std::uint32_t limit = needed ? needed : kMaxFolderClusters;
        std::uint32_t c = start;
        for (std::uint32_t i = 1;; ++i) {
            if (!inVolume(c)) return false;
            if (needed == 0 && i > 1 && i <= 1 + kFolderClustersLooked && !beginsAsEntries(c)) return false;
            const std::optional<std::uint32_t> next = ReadFatEntry(table_, t_.kind, c);
            if (!next) return false;
            if (*next >= end) return needed == 0 || i == needed;
            if (i >= limit) return needed == 0 ? std::nullopt : std::optional<bool>(false);
            c = *next;
        }
    }

    // A later cluster of a folder holds entries: it was given to the folder
    // for one.
    bool beginsAsEntries(std::uint32_t c) const
    {
        std::uint8_t sector[512];
        if (!probe_ || !probe_(sectorOf(c), sector)) return true;  // unread: nothing against it
        return SectorMayBeginDirEntries(sector);
    }

    const LayoutTrial& t_;
    std::span<const std::uint8_t> table_;
    const SectorProbe& probe_;
    std::size_t tested_ = 0;
    std::set<std::uint32_t> testedStarts_;
};

}  // namespace

void CollectListedEntries(const ByteReader& dir, std::size_t max, std::vector<ListedEntry>& out)
{
    std::size_t taken = 0;
    ShortEntry e;
    for (std::size_t off = 0; taken < max && DecodeShortEntry(dir, off, e); off += kEntryBytes) {
        if (e.EndOfDirectory()) break;
        if (e.Deleted() || e.LongNamePart() || e.DotEntry()) continue;
        if (CheckEntryBytes(e, UINT32_MAX, UINT64_MAX) != EntryCheck::Valid) continue;
        if (!e.Folder() && e.size == 0) continue;
        out.push_back({e.StartCluster(), e.size, e.Folder()});
        ++taken;
    }
}

LayoutFit FitLayout(const LayoutTrial& trial, std::span<const ListedEntry> entries,
                    std::span<const std::uint8_t> table, const SectorProbe& probe)
{
    if (trial.sectorsPerCluster == 0) return {};
    Tester tester(trial, table, probe);
    for (const ListedEntry& e : entries) tester.Test(e, true);
    return tester.fit;
}

void SetAsideChainsBrokenInEveryLayout(std::span<LayoutFit> fits)
{
    std::vector<std::uint32_t> held;
    for (const LayoutFit& f : fits) held.insert(held.end(), f.chainsHeld.begin(), f.chainsHeld.end());
    std::sort(held.begin(), held.end());
    for (LayoutFit& f : fits) {
        const auto brokenEverywhere = [&held](std::uint32_t start) {
            return !std::binary_search(held.begin(), held.end(), start);
        };
        const auto kept = std::remove_if(f.chainsBroken.begin(), f.chainsBroken.end(), brokenEverywhere);
        f.chains.disagree -= std::uint32_t(f.chainsBroken.end() - kept);
        f.chainsBroken.erase(kept, f.chainsBroken.end());
    }
}

}  // namespace fat
