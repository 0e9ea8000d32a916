#pragma once
// Working out where an exFAT volume's cluster heap lies, and how large its
// clusters are, when neither boot region can be used.
//
// A pass over the volume notes, sector by sector, what it finds
// (HeapClues): sectors holding directory entries, the folders those
// entries name (a folder's entry set gives its first cluster and its
// length, whole clusters), the root directory (the only one holding the
// allocation bitmap's and the up-case table's entries) and sectors that
// begin like an up-case table. A folder found by its contents at sector S
// whose first cluster F its parent's entry names ties the two:
//   S = heapStart + (F - 2) * sectorsPerCluster.
// Each pair of a named folder and a directory sector votes, for every
// cluster size the folder's length allows, for the heap start that
// follows; two folders fix both values, every further one checks them. The
// up-case table, found at the sector where its bytes give the checksum its
// entry carries, is one more such pair. The geometry most folders agree on
// is taken when at least three agree and no other is as well supported;
// otherwise there is none, and what the scan lists has no known place.
//
// Units: 512-byte sectors from the volume's first sector.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "devices/ByteReader.h"

namespace exfat {

// The heap cannot begin before the two boot regions and one FAT sector.
constexpr std::uint64_t kMinHeapStart = 25;
// Clusters of 512 bytes to 32 MiB: 2^0 .. 2^16 sectors.
constexpr unsigned kMaxSectorsPerClusterShift = 16;

// What a sector's bytes say on their own.
enum SectorClue : std::uint8_t {
    ClueDirectory = 1,     // exFAT directory entries (LooksLikeDirectoryCluster)
    ClueRootDirectory = 2, // entries that include a bitmap and an up-case table entry
    ClueUpcaseStart = 4,   // the first bytes of an up-case table (0, 1, 2, ... 15)
};
std::uint8_t ClassifySector(const ByteReader& sector);

struct NamedFolder {
    std::uint32_t firstCluster = 0;
    std::uint64_t dataLength = 0;
};

// A sector where a root directory begins, and the bytes of the allocation
// bitmap its bitmap entry names (one bit per cluster of the heap).
struct RootClue {
    std::uint64_t sector = 0;
    std::uint64_t bitmapBytes = 0;
};

// An up-case table's entry: where the table begins and what its bytes sum to.
struct UpcaseEntry {
    std::uint32_t firstCluster = 0;
    std::uint64_t dataLength = 0;
    std::uint32_t checksum = 0;
    bool operator==(const UpcaseEntry&) const = default;
};

class HeapClues {
public:
    // Notes a sector that ClassifySector flagged; `bytes` begins with it
    // and may run on (the bytes after it complete entry sets that cross its
    // end). Sectors are noted in ascending order.
    void Note(std::uint64_t sector, std::uint8_t clue, const ByteReader& bytes);

    const std::vector<std::uint64_t>& DirectorySectors() const { return directorySectors_; }
    const std::vector<NamedFolder>& Folders() const { return folders_; }
    const std::vector<RootClue>& Roots() const { return roots_; }
    const std::vector<UpcaseEntry>& UpcaseEntries() const { return upcaseEntries_; }
    const std::vector<std::uint64_t>& UpcaseStarts() const { return upcaseStarts_; }

    // Clues kept at most (the lowest sectors are the ones voted with).
    static constexpr std::size_t kMaxSectors = 1u << 20;
    static constexpr std::size_t kMaxFolders = 1u << 20;
    static constexpr std::size_t kMaxTables = 16;

private:
    std::vector<std::uint64_t> directorySectors_;
    std::vector<NamedFolder> folders_;
    std::vector<RootClue> roots_;
    std::vector<UpcaseEntry> upcaseEntries_;
    std::vector<std::uint64_t> upcaseStarts_;
};

struct HeapGeometry {
    std::uint64_t heapStart = 0;        // first sector of cluster 2
    std::uint32_t sectorsPerCluster = 0;
    std::uint32_t clusterCount = 0;     // clusters between the heap start and the volume's end (at most
                                        // as many as the root's allocation bitmap has bits)
    std::uint32_t rootCluster = 0;      // 0 when no root directory lies on a cluster of this geometry
    std::uint32_t support = 0;          // folders (and an up-case table) that agree
    std::uint32_t rivalSupport = 0;     // the best other geometry's
};

// The table's bytes at a sector, for its checksum; false when they cannot
// be read. Not given: the up-case table takes no part.
using TableReader = std::function<bool(std::uint64_t sector, std::uint64_t bytes, std::vector<std::uint8_t>& out)>;

// The geometry the clues support, or nothing when fewer than three
// folders (or the up-case table) agree on one, or another is as well
// supported. Every value lies inside a volume of `volumeSectors`.
std::optional<HeapGeometry> DeriveHeapGeometry(const HeapClues& clues, std::uint64_t volumeSectors,
                                               const TableReader& readTable = {});

}  // namespace exfat
