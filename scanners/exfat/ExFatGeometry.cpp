#include "scanners/exfat/ExFatGeometry.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "scanners/exfat/ExFatFormat.h"

namespace exfat {

namespace {

constexpr std::size_t kSectorBytes = 512;
// Folders and directory sectors a vote pairs at most: the folders of the
// lowest clusters with the lowest directory sectors, which is where the
// folders of the lowest clusters lie (votes of one cluster size: at most
// half a million heap starts).
constexpr std::size_t kVotingFolders = 128;
constexpr std::size_t kVotingSectors = 4096;
// The largest up-case table (65536 units, uncompressed) with room to spare.
constexpr std::uint64_t kMaxUpcaseBytes = 256u << 10;
// Agreeing pairs needed: two fix the geometry, the third checks it; a
// geometry the bitmap could not check needs one more (and twice the
// support of any other).
constexpr std::uint32_t kMinSupport = 3;
constexpr std::uint32_t kMinSupportUnchecked = 4;
// Geometries checked against the bitmap at most, the best supported first.
constexpr std::size_t kCheckedCandidates = 64;

// The cluster sizes (as shifts of 512 bytes) a folder of `length` bytes
// can have: its length is a whole number of clusters.
std::uint32_t shiftsOfLength(std::uint64_t length)
{
    std::uint32_t mask = 0;
    for (unsigned shift = 0; shift <= kMaxSectorsPerClusterShift; ++shift) {
        const std::uint64_t clusterBytes = std::uint64_t(kSectorBytes) << shift;
        if (length != 0 && length % clusterBytes == 0) mask |= 1u << shift;
    }
    return mask;
}

std::uint64_t voteKey(std::uint64_t heapStart, unsigned shift)
{
    return heapStart << 5 | shift;
}

}  // namespace

std::uint8_t ClassifySector(const ByteReader& s)
{
    if (!s.has(0, kSectorBytes)) return 0;
    const ByteReader sector = s.sub(0, kSectorBytes);
    std::uint8_t clue = 0;
    bool upcase = true;
    for (std::size_t i = 0; i < 16 && upcase; ++i) upcase = sector.le16or(2 * i) == i;
    if (upcase) clue |= ClueUpcaseStart;
    if (LooksLikeDirectoryCluster(sector)) clue |= ClueDirectory;
    // The root directory: defined entries only, among them the bitmap's and
    // the up-case table's (a root without files has no stream entry, which
    // the directory test wants).
    bool bitmap = false, table = false, defined = true;
    for (std::size_t at = 0; at < kSectorBytes && defined; at += kEntryBytes) {
        const std::uint8_t t = sector.u8or(at);
        if (t == TypeEndOfDirectory) continue;
        defined = IsDefinedEntryType(t);
        bitmap = bitmap || t == TypeBitmap;
        table = table || t == TypeUpcase;
    }
    if (defined && bitmap && table) clue |= ClueRootDirectory | ClueDirectory;
    // Sets begin at a directory's first byte: its first entry is a primary
    // one (bit 6 clear), in use or not, never a stream or name entry.
    const std::uint8_t first = sector.u8or(0);
    if ((clue & ClueDirectory) && first != TypeEndOfDirectory && (first & 0x40) == 0) clue |= ClueSetStart;
    return clue;
}

void HeapClues::Note(std::uint64_t sector, std::uint8_t clue, const ByteReader& bytes)
{
    if ((clue & ClueUpcaseStart) && upcaseStarts_.size() < kMaxTables) upcaseStarts_.push_back(sector);
    if (!(clue & ClueDirectory)) return;
    if (directorySectors_.size() < kMaxSectors) directorySectors_.push_back(sector);
    if ((clue & ClueSetStart) && setStartSectors_.size() < kMaxSectors) setStartSectors_.push_back(sector);
    if ((clue & ClueRootDirectory) && roots_.size() < kMaxTables) {
        RootClue root;
        root.sector = sector;
        for (std::size_t at = 0; at < kSectorBytes; at += kEntryBytes) {
            const std::uint8_t t = bytes.u8or(at);
            // The first bitmap (of the first FAT) is the one the volume uses.
            if (t == TypeBitmap && (bytes.u8or(at + 1) & 1) == 0 && root.bitmapCluster == 0) {
                root.bitmapCluster = bytes.le32or(at + 20);
                // A bitmap longer than the most clusters a volume has says nothing.
                const std::uint64_t length = bytes.le64or(at + 24);
                root.bitmapBytes = length <= kMaxClusterCount / 8 + 1 ? length : 0;
            } else if (t == TypeUpcase && root.upcaseCluster == 0) {
                root.upcaseCluster = bytes.le32or(at + 20);
            }
        }
        roots_.push_back(root);
    }
    // Sets that begin in this sector.
    for (std::size_t at = 0; at + kEntryBytes <= kSectorBytes && bytes.has(at, kEntryBytes);) {
        const std::uint8_t t = bytes.u8or(at);
        if (t == TypeUpcase) {
            const UpcaseEntry e{bytes.le32or(at + 20), bytes.le64or(at + 24), bytes.le32or(at + 4)};
            if (upcaseEntries_.size() < kMaxTables &&
                std::find(upcaseEntries_.begin(), upcaseEntries_.end(), e) == upcaseEntries_.end())
                upcaseEntries_.push_back(e);
        }
        EntrySet set;
        if (!IsFileEntry(t) || !ParseEntrySet(bytes, at, set)) {
            at += kEntryBytes;
            continue;
        }
        at += set.entries * kEntryBytes;
        if (set.haveStream && set.Folder() && !set.emptyNameLength && set.firstCluster >= 2 && set.dataLength != 0 &&
            folders_.size() < kMaxFolders)
            folders_.push_back({set.firstCluster, set.dataLength, !set.Deleted(), sector});
    }
}

namespace {

struct VotingFolder {
    std::uint32_t cluster = 0;
    std::uint32_t shifts = 0;  // the cluster sizes its lengths allow
    bool inUse = false;
    std::vector<std::uint64_t> namedIn;  // the sectors of the sets naming it
};

enum class BitmapCheck { Agrees, Disagrees, Unknown };

// The first root directory that begins a cluster of the geometry
// (heapStart, 2^shift sectors per cluster) up to lastCluster, and that
// cluster; none when no root does.
struct RootOnGeometry {
    const RootClue* root = nullptr;
    std::uint64_t cluster = 0;
};
RootOnGeometry rootOn(const HeapClues& clues, std::uint64_t heapStart, unsigned shift, std::uint64_t lastCluster)
{
    for (const RootClue& r : clues.Roots()) {
        if (r.sector < heapStart || ((r.sector - heapStart) & ((std::uint64_t(1) << shift) - 1)) != 0) continue;
        const std::uint64_t cluster = ((r.sector - heapStart) >> shift) + 2;
        if (cluster <= lastCluster) return {&r, cluster};
    }
    return {};
}

// What the allocation bitmap says of the geometry (heapStart, 2^shift
// sectors per cluster): the root must begin one of its clusters, and the
// bitmap there must mark in use its own first cluster, the up-case
// table's, the root's and those of the folders in use that found their
// directory where the geometry puts it. Only bits of the bitmap's first
// cluster are read (so its chain does not matter).
BitmapCheck checkWithBitmap(const HeapClues& clues, std::uint64_t heapStart, unsigned shift,
                            std::uint64_t volumeSectors, const std::vector<VotingFolder>& folders,
                            const std::vector<std::uint64_t>& sectors, const VolumeReader& read)
{
    constexpr std::size_t kMaxBitmapSectors = 8;
    const std::uint64_t spc = std::uint64_t(1) << shift;
    const std::uint64_t lastCluster = ((volumeSectors - heapStart) >> shift) + 1;
    const auto sectorOf = [&](std::uint64_t cluster) { return heapStart + ((cluster - 2) << shift); };
    const auto [root, rootCluster] = rootOn(clues, heapStart, shift, lastCluster);
    if (clues.Roots().empty()) return BitmapCheck::Unknown;
    if (!root) return BitmapCheck::Disagrees;
    if (!read || root->bitmapCluster < 2 || root->bitmapCluster > lastCluster || root->bitmapBytes == 0)
        return BitmapCheck::Unknown;
    std::vector<std::uint64_t> inUse{root->bitmapCluster, rootCluster};
    if (root->upcaseCluster >= 2) inUse.push_back(root->upcaseCluster);
    for (const VotingFolder& f : folders)
        if (f.inUse && (f.shifts & (1u << shift)) && std::binary_search(sectors.begin(), sectors.end(), sectorOf(f.cluster)))
            inUse.push_back(f.cluster);
    // Bits of the bitmap's first cluster: 4096 a sector.
    const std::uint64_t bits = std::min(root->bitmapBytes * 8, spc * kSectorBytes * 8);
    std::vector<std::uint8_t> bitmapSector;
    std::uint64_t loaded = UINT64_MAX;
    std::size_t reads = 0;
    std::sort(inUse.begin(), inUse.end());
    for (std::uint64_t c : inUse) {
        const std::uint64_t bit = c - 2;
        if (c < 2 || bit >= bits) continue;
        const std::uint64_t index = bit / (kSectorBytes * 8);
        if (index != loaded) {
            const std::uint64_t at = sectorOf(root->bitmapCluster) + index;
            if (++reads > kMaxBitmapSectors || at >= volumeSectors || !read(at, kSectorBytes, bitmapSector) ||
                bitmapSector.size() != kSectorBytes)
                return BitmapCheck::Unknown;
            loaded = index;
        }
        const std::uint64_t inSector = bit % (kSectorBytes * 8);
        if (!(bitmapSector[std::size_t(inSector / 8)] >> (inSector % 8) & 1)) return BitmapCheck::Disagrees;
    }
    return BitmapCheck::Agrees;
}

}  // namespace

std::optional<HeapGeometry> DeriveHeapGeometry(const HeapClues& clues, std::uint64_t volumeSectors,
                                               const VolumeReader& read)
{
    if (volumeSectors <= kMinHeapStart) return std::nullopt;

    // Each first cluster once, with every cluster size its lengths allow;
    // the lowest clusters first.
    std::vector<NamedFolder> named = clues.Folders();
    std::sort(named.begin(), named.end(),
              [](const NamedFolder& a, const NamedFolder& b) { return a.firstCluster < b.firstCluster; });
    std::vector<VotingFolder> folders;
    for (const NamedFolder& f : named) {
        const std::uint32_t shifts = shiftsOfLength(f.dataLength);
        if (shifts == 0) continue;
        if (!folders.empty() && folders.back().cluster == f.firstCluster) {
            VotingFolder& same = folders.back();
            same.shifts |= shifts;
            same.inUse = same.inUse || f.inUse;
            if (same.namedIn.size() < 4) same.namedIn.push_back(f.namedIn);
        } else if (folders.size() < kVotingFolders) {
            folders.push_back({f.firstCluster, shifts, f.inUse, {f.namedIn}});
        }
    }
    // Where a folder can begin: the lowest directory sectors that begin with
    // a primary entry, and the lowest of them that follow no other directory
    // sector (a large directory early on gives only one of those); never a
    // root directory's, which no entry names.
    const std::vector<std::uint64_t>& starts = clues.SetStartSectors();
    const std::vector<std::uint64_t>& all = clues.DirectorySectors();
    std::vector<std::uint64_t> sectors(starts.begin(),
                                       starts.begin() + std::ptrdiff_t(std::min(starts.size(), kVotingSectors / 2)));
    for (std::size_t i = 0, runs = 0; i < all.size() && runs < kVotingSectors / 2; ++i) {
        if (i > 0 && all[i - 1] + 1 == all[i]) continue;
        if (!std::binary_search(starts.begin(), starts.end(), all[i])) continue;
        sectors.push_back(all[i]);
        ++runs;
    }
    for (const RootClue& r : clues.Roots()) sectors.erase(std::remove(sectors.begin(), sectors.end(), r.sector), sectors.end());
    std::sort(sectors.begin(), sectors.end());
    sectors.erase(std::unique(sectors.begin(), sectors.end()), sectors.end());

    // The up-case table where its bytes give its entry's checksum: for each
    // cluster size, the heap start that puts its first cluster there.
    std::unordered_set<std::uint64_t> anchored;
    if (read) {
        std::vector<std::uint8_t> bytes;
        for (const UpcaseEntry& e : clues.UpcaseEntries()) {
            if (e.firstCluster < 2 || e.dataLength == 0 || e.dataLength > kMaxUpcaseBytes) continue;
            for (std::uint64_t start : clues.UpcaseStarts()) {
                if (start >= volumeSectors || e.dataLength > (volumeSectors - start) * kSectorBytes) continue;
                if (!read(start, e.dataLength, bytes) || bytes.size() != e.dataLength) continue;
                if (TableChecksum(ByteReader(bytes.data(), bytes.size())) != e.checksum) continue;
                for (unsigned shift = 0; shift <= kMaxSectorsPerClusterShift; ++shift) {
                    const std::uint64_t before = std::uint64_t(e.firstCluster - 2) << shift;
                    if (start >= before + kMinHeapStart) anchored.insert(voteKey(start - before, shift));
                }
            }
        }
    }

    // The votes of one cluster size at a time (at most folders x sectors
    // heap starts); the geometries with two or more, the best kept.
    struct Candidate {
        std::uint64_t key = 0;
        std::uint32_t count = 0;
    };
    const auto byCount = [](const Candidate& a, const Candidate& b) {
        return a.count != b.count ? a.count > b.count : a.key < b.key;
    };
    std::vector<Candidate> candidates;
    std::uint32_t dropped = 0;  // the best support left out of the candidates
    std::unordered_map<std::uint64_t, std::uint32_t> votes;
    for (unsigned shift = 0; shift <= kMaxSectorsPerClusterShift; ++shift) {
        votes.clear();
        for (const VotingFolder& f : folders) {
            if (!(f.shifts & (1u << shift))) continue;
            const std::uint64_t before = std::uint64_t(f.cluster - 2) << shift;
            // Sectors that leave room for the boot regions and a FAT before the heap.
            auto it = std::lower_bound(sectors.begin(), sectors.end(), before + kMinHeapStart);
            for (; it != sectors.end() && *it < volumeSectors; ++it) {
                const std::uint64_t s = *it;
                const bool holdsItsName = std::any_of(f.namedIn.begin(), f.namedIn.end(), [&](std::uint64_t h) {
                    return h >= s && h - s < (std::uint64_t(1) << shift);
                });
                if (!holdsItsName) ++votes[voteKey(s - before, shift)];
            }
        }
        for (std::uint64_t key : anchored)
            if ((key & 31) == shift) ++votes[key];
        for (const auto& [key, count] : votes) {
            if (count >= 2) candidates.push_back({key, count});
            else dropped = std::max(dropped, count);
        }
        if (candidates.size() > 4 * kCheckedCandidates) {
            std::partial_sort(candidates.begin(), candidates.begin() + kCheckedCandidates, candidates.end(), byCount);
            dropped = std::max(dropped, candidates[kCheckedCandidates].count);
            candidates.resize(kCheckedCandidates);
        }
    }
    std::sort(candidates.begin(), candidates.end(), byCount);
    if (candidates.size() > kCheckedCandidates) {
        dropped = std::max(dropped, candidates[kCheckedCandidates].count);
        candidates.resize(kCheckedCandidates);
    }

    // The best that the bitmap does not rule out, and the next such.
    const Candidate* best = nullptr;
    BitmapCheck bestCheck = BitmapCheck::Unknown;
    std::uint32_t rival = dropped;
    bool rivalFound = false;
    for (const Candidate& c : candidates) {
        const BitmapCheck check =
            checkWithBitmap(clues, c.key >> 5, unsigned(c.key & 31), volumeSectors, folders, sectors, read);
        if (check == BitmapCheck::Disagrees) continue;
        if (!best) {
            best = &c;
            bestCheck = check;
            continue;
        }
        rival = std::max(rival, c.count);
        rivalFound = true;
        break;
    }
    if (!best) return std::nullopt;
    if (!rivalFound) rival = std::min(rival, best->count);
    if (bestCheck == BitmapCheck::Agrees ? best->count < kMinSupport || rival >= best->count
                                         : best->count < kMinSupportUnchecked || rival * 2 > best->count)
        return std::nullopt;

    HeapGeometry g;
    g.heapStart = best->key >> 5;
    const unsigned shift = unsigned(best->key & 31);
    g.sectorsPerCluster = 1u << shift;
    g.support = best->count;
    g.rivalSupport = rival;
    g.checked = bestCheck == BitmapCheck::Agrees;
    if (g.heapStart < kMinHeapStart || g.heapStart >= volumeSectors) return std::nullopt;
    const std::uint64_t clusters = (volumeSectors - g.heapStart) >> shift;
    if (clusters == 0) return std::nullopt;
    g.clusterCount = std::uint32_t(std::min<std::uint64_t>(clusters, kMaxClusterCount));
    // The root directory: the first one that begins a cluster of this
    // geometry. Its bitmap has a bit for every cluster of the heap (and at
    // most seven more): a heap that ends before the volume does ends there.
    if (const auto [root, c] = rootOn(clues, g.heapStart, shift, std::uint64_t(g.clusterCount) + 1); root) {
        g.rootCluster = std::uint32_t(c);
        if (root->bitmapBytes != 0 && root->bitmapBytes * 8 >= c - 1)
            g.clusterCount = std::uint32_t(std::min<std::uint64_t>(g.clusterCount, root->bitmapBytes * 8));
    }
    return g;
}

}  // namespace exfat
