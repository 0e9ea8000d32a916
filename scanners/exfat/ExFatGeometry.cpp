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
// folders of the lowest clusters lie.
constexpr std::size_t kVotingFolders = 256;
constexpr std::size_t kVotingSectors = 8192;
// The largest up-case table (65536 units, uncompressed) with room to spare.
constexpr std::uint64_t kMaxUpcaseBytes = 256u << 10;
// Agreeing pairs needed: two fix the geometry, the third checks it.
constexpr std::uint32_t kMinSupport = 3;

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
    return clue;
}

void HeapClues::Note(std::uint64_t sector, std::uint8_t clue, const ByteReader& bytes)
{
    if ((clue & ClueUpcaseStart) && upcaseStarts_.size() < kMaxTables) upcaseStarts_.push_back(sector);
    if (!(clue & ClueDirectory)) return;
    if (directorySectors_.size() < kMaxSectors) directorySectors_.push_back(sector);
    if ((clue & ClueRootDirectory) && roots_.size() < kMaxTables) {
        RootClue root{sector, 0};
        // The first bitmap (of the first FAT) is the one the volume uses.
        for (std::size_t at = 0; at < kSectorBytes && !root.bitmapBytes; at += kEntryBytes)
            if (bytes.u8or(at) == TypeBitmap && (bytes.u8or(at + 1) & 1) == 0) root.bitmapBytes = bytes.le64or(at + 24);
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
            folders_.push_back({set.firstCluster, set.dataLength});
    }
}

std::optional<HeapGeometry> DeriveHeapGeometry(const HeapClues& clues, std::uint64_t volumeSectors,
                                               const TableReader& readTable)
{
    if (volumeSectors <= kMinHeapStart) return std::nullopt;

    // Each first cluster once, with every cluster size its lengths allow;
    // the lowest clusters first.
    std::vector<NamedFolder> named = clues.Folders();
    std::sort(named.begin(), named.end(),
              [](const NamedFolder& a, const NamedFolder& b) { return a.firstCluster < b.firstCluster; });
    std::vector<std::pair<std::uint32_t, std::uint32_t>> folders;  // first cluster, allowed shifts
    for (const NamedFolder& f : named) {
        const std::uint32_t shifts = shiftsOfLength(f.dataLength);
        if (shifts == 0) continue;
        if (!folders.empty() && folders.back().first == f.firstCluster)
            folders.back().second |= shifts;
        else if (folders.size() < kVotingFolders)
            folders.emplace_back(f.firstCluster, shifts);
    }
    const std::vector<std::uint64_t>& all = clues.DirectorySectors();
    const std::vector<std::uint64_t> sectors(all.begin(), all.begin() + std::ptrdiff_t(std::min(all.size(), kVotingSectors)));

    std::unordered_map<std::uint64_t, std::uint32_t> votes;
    for (const auto& [cluster, shifts] : folders) {
        for (unsigned shift = 0; shift <= kMaxSectorsPerClusterShift; ++shift) {
            if (!(shifts & (1u << shift))) continue;
            const std::uint64_t before = std::uint64_t(cluster - 2) << shift;
            // Sectors that leave room for the boot regions and a FAT before the heap.
            auto it = std::lower_bound(sectors.begin(), sectors.end(), before + kMinHeapStart);
            for (; it != sectors.end(); ++it) {
                if (*it >= volumeSectors) break;
                ++votes[voteKey(*it - before, shift)];
            }
        }
    }

    // The up-case table where its bytes give its entry's checksum.
    if (readTable) {
        std::unordered_set<std::uint64_t> anchored;
        std::vector<std::uint8_t> bytes;
        for (const UpcaseEntry& e : clues.UpcaseEntries()) {
            if (e.firstCluster < 2 || e.dataLength == 0 || e.dataLength > kMaxUpcaseBytes) continue;
            for (std::uint64_t start : clues.UpcaseStarts()) {
                if (start >= volumeSectors || e.dataLength > (volumeSectors - start) * kSectorBytes) continue;
                if (!readTable(start, e.dataLength, bytes) || bytes.size() != e.dataLength) continue;
                if (TableChecksum(ByteReader(bytes.data(), bytes.size())) != e.checksum) continue;
                for (unsigned shift = 0; shift <= kMaxSectorsPerClusterShift; ++shift) {
                    const std::uint64_t before = std::uint64_t(e.firstCluster - 2) << shift;
                    if (start >= before + kMinHeapStart) anchored.insert(voteKey(start - before, shift));
                }
            }
        }
        for (std::uint64_t key : anchored) ++votes[key];
    }

    std::uint64_t bestKey = 0;
    std::uint32_t best = 0, rival = 0;
    for (const auto& [key, count] : votes) {
        if (count > best) {
            rival = best;
            best = count;
            bestKey = key;
        } else if (count > rival) {
            rival = count;
        }
    }
    if (best < kMinSupport || rival >= best) return std::nullopt;

    HeapGeometry g;
    g.heapStart = bestKey >> 5;
    const unsigned shift = unsigned(bestKey & 31);
    g.sectorsPerCluster = 1u << shift;
    g.support = best;
    g.rivalSupport = rival;
    if (g.heapStart < kMinHeapStart || g.heapStart >= volumeSectors) return std::nullopt;
    const std::uint64_t clusters = (volumeSectors - g.heapStart) >> shift;
    if (clusters == 0) return std::nullopt;
    g.clusterCount = std::uint32_t(std::min<std::uint64_t>(clusters, kMaxClusterCount));
    // The root directory: the first one that begins a cluster of this
    // geometry. Its bitmap has a bit for every cluster of the heap (and at
    // most seven more): a heap that ends before the volume does ends there.
    for (const RootClue& root : clues.Roots()) {
        const std::uint64_t s = root.sector;
        if (s < g.heapStart || (s - g.heapStart) % g.sectorsPerCluster != 0) continue;
        const std::uint64_t c = (s - g.heapStart) / g.sectorsPerCluster + 2;
        if (c > std::uint64_t(g.clusterCount) + 1) continue;
        g.rootCluster = std::uint32_t(c);
        if (root.bitmapBytes != 0 && root.bitmapBytes * 8 >= c - 1)
            g.clusterCount = std::uint32_t(std::min<std::uint64_t>(g.clusterCount, root.bitmapBytes * 8));
        break;
    }
    return g;
}

}  // namespace exfat
