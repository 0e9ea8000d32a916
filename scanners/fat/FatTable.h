#pragma once
// The file allocation table in memory: entry decoding and chain walking.
//
// Entry n of a FAT12 table is the 12-bit value at byte 3n/2 (the high
// nibble half when n is odd), FAT16 the 16-bit value at 2n, FAT32 the low
// 28 bits of the 32-bit value at 4n. An entry whose bytes do not all lie in
// the table ends any chain that asks for it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace fat {

enum FatKind : std::uint8_t { Fat12 = 0, Fat16 = 1, Fat32 = 2 };

// Chains stop at or above this value.
std::uint32_t EndMark(std::uint8_t kind);
std::uint32_t BadClusterMark(std::uint8_t kind);
// Whole entries per 512-byte FAT sector: 341, 256, 128.
std::uint32_t EntriesPerSector(std::uint8_t kind);

// Entry n, or nothing when it lies (even partly) outside the table.
std::optional<std::uint32_t> ReadFatEntry(std::span<const std::uint8_t> table, std::uint8_t kind, std::uint32_t n);

// A FAT12 entry may lie across the edge of two 512-byte sectors. Where one
// of them is zeros, that is on a whole FAT a sector of free clusters and
// the entry keeps its value; where the sector was zeroed (and not given
// back by the other copy) the entry keeps half its value, which would send
// its chain on at a cluster of another file. A sector of zeros is taken as
// lost when the table speaks against its clusters being free: an entry
// leads to a cluster whose entry lies in it, or the entry across its edge
// names no cluster of the volume, a free cluster, or one that another entry
// leads to as well. The entries across the edges of lost sectors are set
// free in `table` (their chains end there); the count of them is returned.
// bound: one past the last cluster of the volume.
std::size_t FreeFat12HalvesOfLostSectors(std::span<std::uint8_t> table, std::uint32_t bound);

// The clusters of the chain from start, in order: the walk stops at a
// cluster below 2, at or above the bad-cluster mark, at or above `bound` (one past
// the last cluster the volume and the table hold), at an entry outside the
// table, and at a cluster already in the chain. Each cluster is tested
// against a bit set, so the walk is linear in the chain's length. A stop
// callback, polled every 64 Ki steps, may end the walk early.
std::vector<std::uint32_t> WalkChain(std::span<const std::uint8_t> table, std::uint8_t kind, std::uint32_t start,
                                     std::uint32_t bound, bool (*stop)() = nullptr);

// Whether sector `index` (512 bytes) of a table reads as a FAT sector: each
// entry that lies wholly in it (the first two entries of the table left
// aside) is free, the bad-cluster mark, an end mark, or a cluster from 2
// below `bound` other than its own, and no two of them lead to the same
// cluster but once in 64 (a cross link among many chains). Random bytes, or
// a sector of another table, fail this.
bool PlausibleFatSector(const std::uint8_t* sector, std::uint8_t kind, std::uint32_t index, std::uint32_t bound);

// How many of the entries that lie wholly in sector `index` of a table
// lead to the cluster right after their own: a chain written in one run
// gives one for each of its clusters but the last. Read at another index
// than its own, a sector's entries give next to none.
std::size_t RunLinksIn(const std::uint8_t* sector, std::uint8_t kind, std::uint32_t index);

// Of `sectors` (sector numbers of `table` whose bytes were taken from
// another copy), those whose chains do not agree with the rest of the
// table: more than one in sixteen of their entries that lead to a cluster
// lead to one the table holds free, or to one another entry leads to as
// well. A sector with a cross link or two among its chains agrees, however
// few they are, where no link leads to a free cluster and the crossing
// ones are no more than one in eight of its links. One pass over the
// table.
std::vector<std::uint32_t> DisagreeingSectors(std::span<const std::uint8_t> table, std::uint8_t kind,
                                              std::uint32_t bound, const std::vector<std::uint32_t>& sectors);

// A count per cluster below `bound`, up to two (two bits a cluster).
class ClusterCounts {
public:
    explicit ClusterCounts(std::uint32_t bound) : counts_((std::size_t(bound) + 3) / 4, 0), bound_(bound) {}
    // One more for `cluster` (nothing past the bound; two stays two).
    void Add(std::uint32_t cluster)
    {
        if (cluster >= bound_) return;
        std::uint8_t& byte = counts_[cluster / 4];
        const unsigned shift = (cluster % 4) * 2;
        if (((byte >> shift) & 3u) < 2) byte = std::uint8_t(byte + (1u << shift));
    }
    // 0, 1, or 2 for two or more; 0 past the bound.
    unsigned Count(std::uint32_t cluster) const
    {
        return cluster < bound_ ? (counts_[cluster / 4] >> ((cluster % 4) * 2)) & 3u : 0u;
    }

private:
    std::vector<std::uint8_t> counts_;
    std::uint32_t bound_ = 0;
};

// How many entries of a table name each cluster as their next, counted up
// to two: a cluster that two entries lead to is where two chains cross (a
// cross-link). Two bits per cluster below `bound`; built in one pass.
class ChainLinks {
public:
    ChainLinks(std::span<const std::uint8_t> table, std::uint8_t kind, std::uint32_t bound);
    // 0, 1, or 2 for two or more.
    unsigned Count(std::uint32_t cluster) const { return counts_.Count(cluster); }

private:
    ClusterCounts counts_;
};

// A file a scan listed from an entry (neither it nor a folder above it
// marked deleted): its first cluster and the clusters its size needs.
struct ListedFile {
    std::uint32_t first = 0;
    std::uint64_t needed = 0;
    auto operator<=>(const ListedFile&) const = default;
};

// What the chains of the files a scan listed say of one another, for
// reading a chain that lost or crossed links: which clusters the chains
// that match their file's size hold (as many clusters as the size needs,
// then an end mark), and by how much the chains that end at a free entry
// short of their size fall short. Made in one walk of those chains; where
// that walk would take more than `budget` steps in all (chains that run
// into one another, sizes no chain has) it is left incomplete, and the
// rules that ask for it keep to what the chain read shows.
class ChainCensus {
public:
    ChainCensus(std::span<const std::uint8_t> table, std::uint8_t kind, std::uint32_t bound,
                std::vector<ListedFile> files, std::uint64_t budget);
    bool Complete() const { return complete_; }
    // Whether `file` was listed and its chain matches its size.
    bool Matches(const ListedFile& file) const;
    // How many matching chains hold `cluster` among the clusters their size
    // needs: 0, 1, or 2 for two or more.
    unsigned Matching(std::uint32_t cluster) const { return counts_.Count(cluster); }
    // How many listed files' chains end at a free entry `rest` clusters
    // short of their size.
    std::size_t ShortBy(std::uint64_t rest) const;

private:
    std::vector<ListedFile> matching_;  // sorted
    std::vector<std::uint64_t> short_;  // sorted
    ClusterCounts counts_;
    bool complete_ = true;
};

// The chains of a table that no entry leads to and that end at an end mark
// without running into a cluster another entry leads to as well: a file's
// chain from its first cluster, or the rest of a chain whose link into it
// was lost. Made in one pass over the table (each cluster walked once).
class UnownedChains {
public:
    UnownedChains(std::span<const std::uint8_t> table, std::uint8_t kind, std::uint32_t bound,
                  const ChainLinks& links);
    // The first clusters of those of `length` clusters, ascending.
    std::vector<std::uint32_t> OfLength(std::uint64_t length) const;

private:
    std::vector<std::pair<std::uint64_t, std::uint32_t>> heads_;  // (length, first), sorted
};

// What a scan's listing adds to OwnedClusters.
struct ListingView {
    // The first clusters of the live entries (files and folders) a scan
    // listed, sorted: a cluster an entry names as its first is that
    // entry's, and a chain that comes to one after its own first cluster
    // ends before it.
    std::span<const std::uint32_t> liveFirsts;
    // The census of the listed files' chains, asked for only where a chain
    // meets a cluster that another entry leads to as well (null: unknown).
    std::function<const ChainCensus*()> census;
    // Out, when given: where a chain that matches its size goes on through
    // a cluster that another listed file's matching chain holds as well
    // (nothing tells whose it is): from there its clusters are a guess
    // (the count returned goes on past it). Left as it is where none is.
    std::size_t* guessedFrom = nullptr;
};

// How many clusters from the front of `chain` (the chain from a file's
// first cluster, of a file that needs `needed` clusters) the file may take
// as its own. Where the chain reaches a cluster that another entry leads to
// as well, the cluster is this file's when the chain comes to it from the
// cluster just before it. When it jumps there, the cluster is the other
// chain's if that one comes from the cluster before it; otherwise this file
// keeps it only if every other chain that leads there plainly left its own
// clusters (the cluster after the one it jumps from is in use, nothing
// leads to it, and it is no listed file's first cluster) and this one did
// not. `firstClusters` (sorted) are the first clusters of the entries a
// scan listed; the cluster after the end of a fragment of an intact file
// is often one of them. A file that gives a cluster up has no bytes it can
// vouch for from there on: the count ends before it. A chain that gives
// nothing up is the file's whole (its length is returned).
// With a listing: a chain that comes to a live entry's first cluster
// after its own ends before it. Where another entry leads to a cluster of
// the chain as well, the chain whose length through it matches its file's
// size keeps it (when no other listed file's chain through it matches its
// own): a chain that matches keeps a cluster it jumps to, one that does not
// gives up a cluster a matching chain holds, also where it runs into it in
// order. Where two matching chains jump to it, each goes on through it as a
// guess (listing.guessedFrom).
// The count of entries leading to each cluster is asked of `links` only
// where the chain jumps to a cluster that the one before it does not lead
// to, and, with a census, at each cluster of a chain that does not match
// its size: a file whose chain matches its size and runs in order needs
// none.
std::size_t OwnedClusters(std::span<const std::uint8_t> table, std::uint8_t kind, std::uint32_t bound,
                          const std::vector<std::uint32_t>& chain, const std::function<const ChainLinks&()>& links,
                          std::uint64_t needed, std::span<const std::uint32_t> firstClusters = {},
                          const ListingView& listing = {});
std::size_t OwnedClusters(std::span<const std::uint8_t> table, std::uint8_t kind, std::uint32_t bound,
                          const std::vector<std::uint32_t>& chain, const ChainLinks& links, std::uint64_t needed,
                          std::span<const std::uint32_t> firstClusters = {}, const ListingView& listing = {});

// What a scan knows of the clusters a file without a chain would take when
// it is read as one run from its first cluster (no FAT, or a deleted file
// whose chain was cleared): the clusters found to hold directory entries,
// and the first clusters that entries not marked deleted name, each with
// the id of the item listed from that entry. Such a run ends before the
// first of these clusters it would reach: its bytes there are a folder's or
// another file's. Items are noted in any order; the first look-up after a
// change sorts them, so a look-up costs log n.
class KnownClusters {
public:
    void AddDirectory(std::uint32_t cluster);
    // A first cluster named by an entry not marked deleted (file or folder).
    void AddLiveStart(std::uint32_t cluster, std::uint32_t itemId);
    // An item listed from an entry marked deleted.
    void AddDeletedEntry(std::uint32_t itemId);
    void Clear();
    // Whether `cluster` was found to hold directory entries.
    bool HoldsDirectory(std::uint32_t cluster);
    bool Empty() const { return claims_.empty(); }
    // How many of the `count` clusters from `start` on item `itemId` may
    // take as its run: all up to the first that holds directory entries or
    // that another live entry names as its first cluster. The run's own
    // first cluster ends it only when it holds directory entries, or when
    // the item's entry is marked deleted and a live entry names it (the
    // cluster was given to that entry's file since).
    std::uint64_t RunLength(std::uint32_t start, std::uint64_t count, std::uint32_t itemId);

private:
    struct Claim {
        std::uint32_t cluster;
        std::uint32_t id;  // 0: the cluster holds directory entries
        bool operator<(const Claim& o) const { return cluster != o.cluster ? cluster < o.cluster : id < o.id; }
        bool operator==(const Claim& o) const = default;
    };
    void sort();
    std::vector<Claim> claims_;
    std::vector<std::uint32_t> deletedIds_;
    bool sorted_ = true;
};

}  // namespace fat
