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

// A root directory that begins a cluster of the geometry (heapStart,
// 2^shift sectors per cluster) up to lastCluster, and that cluster.
struct RootOnGeometry {
    const RootClue* root = nullptr;
    std::uint64_t cluster = 0;
};
// Calls visit with each such root until it returns true; whether one did.
template <typename Visit>
bool anyRootOn(const HeapClues& clues, std::uint64_t heapStart, unsigned shift, std::uint64_t lastCluster,
               const Visit& visit)
{
    for (const RootClue& r : clues.Roots()) {
        if (r.sector < heapStart || ((r.sector - heapStart) & ((std::uint64_t(1) << shift) - 1)) != 0) continue;
        const std::uint64_t cluster = ((r.sector - heapStart) >> shift) + 2;
        if (cluster <= lastCluster && visit(RootOnGeometry{&r, cluster})) return true;
    }
    return false;
}

// The clusters of the geometry (heapStart, 2^shift sectors per cluster)
// inside the volume; when its root is known, at most as many as the root's
// allocation bitmap has bits (a heap that ends before the volume does
// ends there).
std::uint64_t heapClusters(std::uint64_t heapStart, unsigned shift, std::uint64_t volumeSectors,
                           const RootOnGeometry& root)
{
    std::uint64_t clusters = std::min<std::uint64_t>((volumeSectors - heapStart) >> shift, kMaxClusterCount);
    if (root.root && root.root->bitmapBytes != 0 && root.root->bitmapBytes * 8 >= root.cluster - 1)
        clusters = std::min<std::uint64_t>(clusters, root.root->bitmapBytes * 8);
    return clusters;
}

// What the allocation bitmap says of the geometry (heapStart, 2^shift
// sectors per cluster): a root must begin one of its clusters, and the
// bitmap that root names must mark in use its own first cluster, the
// up-case table's, the root's and those of the folders in use that found
// their directory where the geometry puts it. Only bits of the bitmap's
// first cluster are read (so its chain does not matter). Where several
// roots begin clusters of it (a volume image stored in the volume has its
// own), the first one whose bitmap agrees is the geometry's.
struct BitmapVerdict {
    BitmapCheck check = BitmapCheck::Disagrees;
    RootOnGeometry root;
};
BitmapCheck checkOneRoot(const RootOnGeometry& on, std::uint64_t heapStart, unsigned shift,
                         std::uint64_t volumeSectors, std::uint64_t lastCluster,
                         const std::vector<VotingFolder>& folders, const std::vector<std::uint64_t>& sectors,
                         const VolumeReader& read)
{
    constexpr std::size_t kMaxBitmapSectors = 8;
    const RootClue* root = on.root;
    const std::uint64_t spc = std::uint64_t(1) << shift;
    const auto sectorOf = [&](std::uint64_t cluster) { return heapStart + ((cluster - 2) << shift); };
    if (!read || root->bitmapCluster < 2 || root->bitmapCluster > lastCluster || root->bitmapBytes == 0)
        return BitmapCheck::Unknown;
    // The root, its bitmap and its up-case table are three clusters: a
    // geometry that puts the root where its entries say the bitmap or the
    // table lies would read the root's own entries as the bitmap's bits.
    if (root->bitmapCluster == on.cluster || root->upcaseCluster == on.cluster) return BitmapCheck::Disagrees;
    std::vector<std::uint64_t> inUse{root->bitmapCluster, on.cluster};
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
BitmapVerdict checkWithBitmap(const HeapClues& clues, std::uint64_t heapStart, unsigned shift,
                              std::uint64_t volumeSectors, const std::vector<VotingFolder>& folders,
                              const std::vector<std::uint64_t>& sectors, const VolumeReader& read)
{
    if (clues.Roots().empty()) return {BitmapCheck::Unknown, {}};
    const std::uint64_t lastCluster = ((volumeSectors - heapStart) >> shift) + 1;
    BitmapVerdict verdict;
    anyRootOn(clues, heapStart, shift, lastCluster, [&](const RootOnGeometry& on) {
        const BitmapCheck check = checkOneRoot(on, heapStart, shift, volumeSectors, lastCluster, folders, sectors, read);
        if (check == BitmapCheck::Agrees) verdict = {check, on};
        else if (check == BitmapCheck::Unknown && verdict.check == BitmapCheck::Disagrees) verdict = {check, on};
        return check == BitmapCheck::Agrees;
    });
    return verdict;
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
    // heap starts); the geometries with two or more, the best kept. Those
    // whose heap a root's allocation bitmap runs to the volume's end are
    // kept apart: an image of another volume stored in this one can bring
    // more folders than the volume has, and many more geometries of its
    // own, which must not push the volume's out.
    struct Candidate {
        std::uint64_t key = 0;
        std::uint32_t count = 0;
    };
    const auto byCount = [](const Candidate& a, const Candidate& b) {
        return a.count != b.count ? a.count > b.count : a.key < b.key;
    };
    const auto spansWith = [&](std::uint64_t heapStart, unsigned shift, const RootOnGeometry& root) {
        const std::uint64_t end = heapStart + (heapClusters(heapStart, shift, volumeSectors, root) << shift);
        return volumeSectors - end < (std::uint64_t(1) << shift);
    };
    const auto spansByAnyRoot = [&](std::uint64_t key) {
        const std::uint64_t heapStart = key >> 5;
        const unsigned shift = unsigned(key & 31);
        if (heapStart >= volumeSectors) return false;
        // Called for every heap start voted for: nothing is allocated here.
        return anyRootOn(clues, heapStart, shift, ((volumeSectors - heapStart) >> shift) + 1,
                         [&](const RootOnGeometry& on) { return spansWith(heapStart, shift, on); });
    };
    struct Kept {
        std::vector<Candidate> candidates;
        std::uint32_t dropped = 0;  // the best support left out of them
        void Trim(std::size_t keep, const decltype(byCount)& order)
        {
            if (candidates.size() <= keep) return;
            std::partial_sort(candidates.begin(), candidates.begin() + std::ptrdiff_t(keep), candidates.end(), order);
            dropped = std::max(dropped, candidates[keep].count);
            candidates.resize(keep);
        }
    };
    Kept spanning, rest;
    std::uint32_t single = 0;  // the support of geometries of one vote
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
            if (count < 2) single = std::max(single, count);
            else (spansByAnyRoot(key) ? spanning : rest).candidates.push_back({key, count});
        }
        if (spanning.candidates.size() > 4 * kCheckedCandidates) spanning.Trim(kCheckedCandidates, byCount);
        if (rest.candidates.size() > 4 * kCheckedCandidates) rest.Trim(kCheckedCandidates, byCount);
    }
    for (Kept* k : {&spanning, &rest}) {
        k->Trim(kCheckedCandidates, byCount);
        k->dropped = std::max(k->dropped, single);
    }

    // Each candidate the bitmap does not rule out, with the root it was
    // checked by and the sectors its heap spans; the best supported first.
    struct Judged {
        Candidate candidate;
        BitmapCheck check = BitmapCheck::Unknown;
        RootOnGeometry root;
        std::uint64_t heapStart = 0;
        std::uint64_t heapEnd = 0;
        bool spans = false;       // to the volume's last cluster (by its root's bitmap, when it has one)
        bool inside = false;      // in the heap of another that the bitmap confirms
        bool holdsImage = false;  // another is inside its heap, with directories of its own before that one's
    };
    std::vector<Candidate> kept = spanning.candidates;
    kept.insert(kept.end(), rest.candidates.begin(), rest.candidates.end());
    std::sort(kept.begin(), kept.end(), byCount);
    std::vector<Judged> judged;
    for (const Candidate& c : kept) {
        const std::uint64_t heapStart = c.key >> 5;
        const unsigned shift = unsigned(c.key & 31);
        if (heapStart < kMinHeapStart || heapStart >= volumeSectors) continue;
        const BitmapVerdict verdict = checkWithBitmap(clues, heapStart, shift, volumeSectors, folders, sectors, read);
        if (verdict.check == BitmapCheck::Disagrees) continue;
        const std::uint64_t clusters = heapClusters(heapStart, shift, volumeSectors, verdict.root);
        judged.push_back({c, verdict.check, verdict.root, heapStart, heapStart + (clusters << shift),
                          spansWith(heapStart, shift, verdict.root)});
    }
    // A root directory lies in one cluster of one geometry. Where its
    // bitmap agrees with several (a volume image's root also falls on the
    // grid of a heap that starts elsewhere, and the bits read for it there
    // are whatever bytes lie at that place), it is the root of the best
    // supported of them; the others had no root agree but by chance and go
    // the way of a geometry that no root begins.
    {
        std::vector<char> chance(judged.size(), 0);
        for (std::size_t i = 0; i < judged.size(); ++i) {
            const Judged& j = judged[i];
            if (j.check != BitmapCheck::Agrees) continue;
            for (const Judged& k : judged)
                if (&k != &j && k.check == BitmapCheck::Agrees && k.root.root == j.root.root &&
                    k.candidate.count > j.candidate.count)
                    chance[i] = 1;
        }
        std::size_t out = 0;
        for (std::size_t i = 0; i < judged.size(); ++i)
            if (!chance[i]) judged[out++] = judged[i];
        judged.resize(out);
    }
    // Directories found by their contents from sector `from` (never in the
    // boot regions, whose checksum sectors can look like entries) up to `to`.
    const std::vector<std::uint64_t>& dirs = clues.DirectorySectors();
    const auto directoriesIn = [&](std::uint64_t from, std::uint64_t to) {
        const auto it = std::lower_bound(dirs.begin(), dirs.end(), std::max<std::uint64_t>(from, kMinHeapStart - 1));
        return it != dirs.end() && *it < to;
    };
    // A volume image kept as a file of the volume has a root, a bitmap and
    // folders of its own: its geometry checks out too, but its heap lies
    // inside the heap of the volume's. A heap inside that of a geometry the
    // bitmap confirms, with a root of its own, is the image's: it neither
    // wins nor rivals. The volume's needs three agreeing pairs for that, or
    // two where directories lie in its heap before the image's (its root,
    // its folders): a heap with directories before it is no volume's.
    for (Judged& a : judged) {
        for (Judged& b : judged) {
            if (b.check == BitmapCheck::Agrees && b.root.root && b.root.root != a.root.root &&
                b.heapStart < a.heapStart && a.heapEnd <= b.heapEnd &&
                (b.candidate.count >= kMinSupport ||
                 (b.candidate.count + 1 >= kMinSupport && directoriesIn(b.heapStart, a.heapStart)))) {
                a.inside = true;
                b.holdsImage = true;
                break;
            }
        }
    }
    // The best of those that qualify and the support of the next such; it
    // is taken when enough pairs agree on it and the next is far enough
    // behind.
    const auto choose = [&](bool spansOnly, std::uint32_t dropped, std::uint32_t& rival) -> const Judged* {
        const Judged* best = nullptr;
        rival = dropped;
        bool rivalFound = false;
        for (const Judged& j : judged) {
            if (j.inside || (spansOnly && !(j.spans && j.root.root))) continue;
            if (!best) {
                best = &j;
                continue;
            }
            rival = std::max(rival, j.candidate.count);
            rivalFound = true;
            break;
        }
        if (!best) return nullptr;
        const std::uint32_t support = best->candidate.count;
        if (!rivalFound) rival = std::min(rival, support);
        const std::uint32_t needed = best->holdsImage ? kMinSupport - 1 : kMinSupport;
        if (best->check == BitmapCheck::Agrees ? support < needed || rival >= support
                                               : support < kMinSupportUnchecked || rival * 2 > support)
            return nullptr;
        return best;
    };
    // A folder tree of another file system before a heap (past the boot
    // regions): a root directory, or a directory whose entries name folders.
    const auto treeBefore = [&](std::uint64_t heapStart) {
        const auto before = [&](std::uint64_t sector) { return sector >= kMinHeapStart - 1 && sector < heapStart; };
        return std::any_of(clues.Roots().begin(), clues.Roots().end(), [&](const RootClue& r) { return before(r.sector); }) ||
               std::any_of(clues.Folders().begin(), clues.Folders().end(),
                           [&](const NamedFolder& f) { return before(f.namedIn); });
    };
    // The volume's geometry is the one whose heap and allocation bitmap run
    // to its end. Failing that (the volume's root not found, or the volume
    // larger than its file system), any. But a heap is not taken when a
    // folder tree lies before it, nor a heap that ends before the volume's
    // last cluster when directories found by their contents lie outside it.
    // That is most likely the heap of a volume image stored in the volume
    // (also one in its last clusters, whose heap runs to the volume's end as
    // well), and the volume's own folders would be left out while another
    // volume's files were taken for its own.
    std::uint32_t rival = 0;
    const Judged* best = choose(true, spanning.dropped, rival);
    if (!best) best = choose(false, std::max(spanning.dropped, rest.dropped), rival);
    if (!best || treeBefore(best->heapStart) ||
        (!best->spans && (directoriesIn(0, best->heapStart) || directoriesIn(best->heapEnd, volumeSectors))))
        return std::nullopt;
    const unsigned shift = unsigned(best->candidate.key & 31);
    const std::uint64_t clusters = (best->heapEnd - best->heapStart) >> shift;
    if (clusters == 0) return std::nullopt;
    const std::uint32_t support = best->candidate.count;
    const bool spans = best->spans;

    HeapGeometry g;
    g.heapStart = best->heapStart;
    g.sectorsPerCluster = 1u << shift;
    g.support = support;
    g.rivalSupport = rival;
    g.checked = best->check == BitmapCheck::Agrees;
    g.spansVolume = spans;
    // Its bitmap has a bit for every cluster of the heap (and at most seven
    // more): a heap that ends before the volume does ends there.
    g.clusterCount = std::uint32_t(clusters);
    if (best->root.root && best->root.cluster <= clusters + 1) g.rootCluster = std::uint32_t(best->root.cluster);
    return g;
}

}  // namespace exfat
