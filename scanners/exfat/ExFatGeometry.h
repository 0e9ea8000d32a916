#pragma once
// Working out where an exFAT volume's cluster heap lies, and how large its
// clusters are, when neither boot region can be used.
//
// A pass over the volume notes, sector by sector, what it finds
// (HeapClues): sectors holding directory entries, the folders those
// entries name (a folder's entry set gives its first cluster and its
// length, whole clusters), the root directory (the only one holding the
// allocation bitmap's and the up-case table's entries, and named by none)
// and sectors that begin like an up-case table. A folder found by its
// contents at sector S whose first cluster F its parent's entry names ties
// the two:
//   S = heapStart + (F - 2) * sectorsPerCluster.
// Each pair of a named folder and a sector where a directory can begin
// votes, for every cluster size the folder's length allows, for the heap
// start that follows; two folders fix both values, every further one
// checks them. A folder's first cluster never holds the entry naming it
// (folders are often made one after another, so a heap start one cluster
// off would otherwise put many of them where their parents are). The up-case table, found at the sector where its bytes give
// the checksum its entry carries, is one more such pair.
//
// A geometry is then checked against the allocation bitmap the root names:
// the root must begin a cluster, and the bitmap found where the geometry
// puts it must mark in use its own cluster, the up-case table's, the
// root's and those of the folders in use that voted. One that fails is
// out. A volume image stored as a file of the volume brings a root, a
// bitmap and folders of its own, and its geometry checks out as well: a
// geometry whose heap lies inside the heap of one the bitmap confirms,
// with another root, is the image's and takes no part in what follows
// (the volume's needs three agreeing pairs for that, or two where
// directories lie in its heap before the image's).
// The best of the rest is taken when at least three pairs agree on it
// (two for the volume's, holding an image) and no other is as well
// supported; when the bitmap could not check it, it needs four and twice
// the support of any other. A heap is not taken either when a folder tree
// lies before it (past the boot regions: a root directory, or a directory
// naming folders; an image in the volume's last clusters has a heap that
// runs to the volume's end too), nor a heap that ends before the volume's
// last cluster with directories outside it: those would be left out.
// Otherwise there is no geometry, and what the scan lists has no known
// place.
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
    ClueSetStart = 8,      // with ClueDirectory: its first entry is a primary one, as a directory's is
};
std::uint8_t ClassifySector(const ByteReader& sector);

struct NamedFolder {
    std::uint32_t firstCluster = 0;
    std::uint64_t dataLength = 0;
    bool inUse = false;
    std::uint64_t namedIn = 0;  // the sector holding the entry set
};

// A sector where a root directory begins, with what its entries name: the
// allocation bitmap (one bit per cluster of the heap) and the up-case table.
struct RootClue {
    std::uint64_t sector = 0;
    std::uint32_t bitmapCluster = 0;  // 0: no bitmap entry in the sector
    std::uint64_t bitmapBytes = 0;
    std::uint32_t upcaseCluster = 0;  // 0: no up-case entry in the sector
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
    // Those of them that begin with a primary entry: where a directory can begin.
    const std::vector<std::uint64_t>& SetStartSectors() const { return setStartSectors_; }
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
    std::vector<std::uint64_t> setStartSectors_;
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
    std::uint32_t rivalSupport = 0;     // the best other geometry's that the bitmap did not rule out
    bool checked = false;               // the allocation bitmap agrees with it
    bool spansVolume = false;           // the heap runs to the volume's last cluster
};

// `bytes` bytes of the volume from a sector, for the up-case table's
// checksum and the bitmap's check; false when they cannot be read. Not
// given: neither takes part.
using VolumeReader = std::function<bool(std::uint64_t sector, std::uint64_t bytes, std::vector<std::uint8_t>& out)>;

// The geometry the clues support (see above), or nothing. Every value lies
// inside a volume of `volumeSectors`.
std::optional<HeapGeometry> DeriveHeapGeometry(const HeapClues& clues, std::uint64_t volumeSectors,
                                               const VolumeReader& read = {});

}  // namespace exfat
