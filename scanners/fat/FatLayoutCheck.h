#pragma once
// Whether a FAT layout explains what the volume holds.
//
// A boot sector's fields are a claim; the folders are evidence. A folder
// that a directory names begins, at the sector the layout gives its first
// cluster, with a "." entry naming that cluster, and its chain ends; a
// file's chain, read with the layout's entry width, holds as many clusters
// as its size needs and then ends. One wrong field (the sectors per
// cluster, a total that makes FAT12 of a FAT16) fails most of these tests,
// while the layout the volume was made with passes them all but where the
// volume is damaged.
//
// Usage:
//   std::vector<fat::ListedEntry> entries;
//   fat::CollectListedEntries(ByteReader(root.data(), root.size()), 64, entries);
//   fat::LayoutFit fit = fat::FitLayout({Fat16, 4, dataStart, bound}, entries, table, probe);
//   if (fit.Explains()) ...   // else fit.Disagreements() say how much speaks against it

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "devices/ByteReader.h"
#include "scanners/fat/FatGeometry.h"

namespace fat {

// A live entry of a directory that a layout can be tested against: a
// folder, or a file with data.
struct ListedEntry {
    std::uint32_t start = 0;
    std::uint32_t size = 0;
    bool folder = false;
};

// Appends the live folders (not "." and "..") and files with data of the
// directory bytes to out, until it holds `max` entries; entries whose bytes
// no directory entry has are left out.
void CollectListedEntries(const ByteReader& dir, std::size_t max, std::vector<ListedEntry>& out);

struct LayoutTrial {
    std::uint8_t kind = 1;  // FatKind
    std::uint32_t sectorsPerCluster = 0;
    std::uint64_t dataStart = 0;     // the first data sector, from the volume start
    std::uint64_t clusterBound = 0;  // one past the last cluster the layout holds
};

struct LayoutFit {
    struct Tally {
        std::uint32_t agree = 0;
        std::uint32_t disagree = 0;
    };
    Tally places;  // folders found where the layout puts them
    Tally chains;  // chains as the entries' sizes need them
    // The first clusters of the chains tested, by whether they fit.
    std::vector<std::uint32_t> chainsHeld, chainsBroken;
    std::uint32_t Agreements() const { return places.agree + chains.agree; }
    std::uint32_t Disagreements() const { return places.disagree + chains.disagree; }
    std::int64_t Score() const { return std::int64_t(Agreements()) - std::int64_t(Disagreements()); }
    // More of the tests pass than fail, of the places and of the chains
    // alike: chains that fit do not make up for folders the layout misses.
    bool Explains() const
    {
        const auto holds = [](const Tally& t) { return t.agree + t.disagree == 0 || t.agree > t.disagree; };
        return Agreements() != 0 && holds(places) && holds(chains);
    }
};

// Tests the layout against the entries: each folder's first sector and,
// where a FAT table is given (empty: none), each chain read from it. Of the
// folders that pass, the entries of their first sectors are tested too
// (one level down), up to a bound on the entries tested. probe reads a
// 512-byte sector from the volume start.
LayoutFit FitLayout(const LayoutTrial& trial, std::span<const ListedEntry> entries,
                    std::span<const std::uint8_t> table, const SectorProbe& probe);

// Takes out of each fit the chains that none of the fits holds. A chain
// that no layout tried reads as its entry needs is broken in the FAT (a
// damaged FAT sector, a chain freed or never written), which speaks against
// none of the layouts: a boot sector is not contradicted by it.
void SetAsideChainsBrokenInEveryLayout(std::span<LayoutFit> fits);

}  // namespace fat
