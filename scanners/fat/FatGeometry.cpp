#include "scanners/fat/FatGeometry.h"

#include "scanners/fat/FatTable.h"

#include <algorithm>
#include <array>

namespace fat {

namespace {
// How many sectors before a marked one a FAT that lost its first sectors
// is looked for (the mark of one whose first sectors were all zeroed).
constexpr std::uint32_t kMarkedIndexReach = 8;
}  // namespace

void TallyVote(std::vector<VoteEntry>& votes, std::uint32_t value, std::int32_t key)
{
    for (VoteEntry& v : votes) {
        if (v.value == value && v.key == key) {
            ++v.count;
            return;
        }
    }
    votes.push_back({value, 1, key});
}

void SortVotes(std::vector<VoteEntry>& votes)
{
    std::stable_sort(votes.begin(), votes.end(), [](const VoteEntry& a, const VoteEntry& b) {
        if (a.count != b.count) return a.count > b.count;
        return a.key > b.key;
    });
}

std::uint8_t EstimateSectorsPerCluster(std::vector<DirClusterRecord>& records)
{
    const std::size_t n = records.size();
    std::array<std::uint32_t, 8> global{};
    // Per record: how often each power of two explains its distance to another.
    std::vector<std::array<std::uint32_t, 8>> own(n);
    for (std::size_t a = 0; a < n; ++a) {
        for (std::size_t b = a + 1; b < n; ++b) {
            const DirClusterRecord& ra = records[a];
            const DirClusterRecord& rb = records[b];
            if (!(rb.cluster > ra.cluster && rb.sector > ra.sector)) continue;
            const std::uint32_t ratio = (rb.sector - ra.sector) / (rb.cluster - ra.cluster);
            for (int k = 0; k < 8; ++k) {
                if (ratio == (1u << k)) {
                    ++global[std::size_t(k)];
                    ++own[a][std::size_t(k)];
                    ++own[b][std::size_t(k)];
                }
            }
        }
    }
    const auto winner = [](const std::array<std::uint32_t, 8>& counts) -> std::uint8_t {
        int best = -1;
        std::uint32_t bestCount = 0;
        for (int k = 0; k < 8; ++k)
            if (counts[std::size_t(k)] > bestCount) {
                bestCount = counts[std::size_t(k)];
                best = k;
            }
        return best < 0 ? 0 : std::uint8_t(1u << best);
    };
    for (std::size_t i = 0; i < n; ++i) records[i].sectorsPerCluster = winner(own[i]);
    return winner(global);
}

bool FatMediaMark(const std::uint8_t* s)
{
    return (s[0] == 0xF0 || s[0] >= 0xF8) && s[1] == 0xFF && s[2] == 0xFF;
}

std::uint32_t MarkedSectorIndex(const std::uint8_t* sector, std::uint32_t maxIndex, bool fat32)
{
    const auto links = [&](std::uint32_t index) {
        if (fat32) return RunLinksIn(sector, Fat32, index);
        return std::max(RunLinksIn(sector, Fat12, index), RunLinksIn(sector, Fat16, index));
    };
    // Two links at least, and more than twice those read as the first
    // sector: a run that jumps to just the right cluster is no reason.
    const std::size_t asFirst = links(0);
    std::uint32_t best = 0;
    std::size_t bestLinks = std::max<std::size_t>(1, 2 * asFirst);
    for (std::uint32_t k = 1; k <= maxIndex; ++k) {
        const std::size_t n = links(k);
        if (n > bestLinks) {
            best = k;
            bestLinks = n;
        }
    }
    return best;
}

bool FatCopiesAt(std::uint32_t reserved, std::uint32_t fatSectors, const SectorProbe& probe)
{
    std::uint8_t first[512], second[512];
    return probe && fatSectors != 0 && probe(reserved, first) && FatMediaMark(first) &&
           probe(std::uint64_t(reserved) + fatSectors, second) && std::equal(first, first + 512, second);
}

namespace {

// The first FAT32 entry: the media byte in 28 bits (0x0FFFFFF8); a FAT16
// table begins F8 FF FF FF.
bool fat32Start(const std::uint8_t* s)
{
    return FatMediaMark(s) && s[3] == 0x0F;
}

}  // namespace

namespace {

// The vote among the records, the leading candidates tried.
VotedGeometry voteLeading(std::vector<DirClusterRecord>& records, std::uint64_t volumeSectors,
                          const SectorProbe& probe)
{
    VotedGeometry g;
    g.volumeSectors = volumeSectors;
    const std::uint8_t estimate = EstimateSectorsPerCluster(records);
    g.sectorsPerCluster = estimate;

    std::vector<VoteEntry> votes;
    votes.reserve(records.size() + 1);
    // A data start beyond 555 sectors with clusters of fewer than 8 sectors
    // is left out at first (small clusters far out are usually a stray
    // match); FAT32 volumes formatted with 512-byte to 2 KiB clusters have
    // exactly that shape, so when nothing else voted the tally is taken
    // again with them.
    const auto tally = [&](bool smallClustersFarOut) {
        for (const DirClusterRecord& r : records) {
            const std::uint32_t spc = r.sectorsPerCluster;
            if (spc == 0 || r.cluster < 2) continue;
            const std::int64_t v = std::int64_t(r.sector) - (std::int64_t(r.cluster) - 2) * spc;
            if (v > 0 && v < 100000 && (smallClustersFarOut || v <= 555 || spc >= 8))
                TallyVote(votes, std::uint32_t(v), std::int32_t(spc));
        }
    };
    tally(false);
    if (votes.empty()) tally(true);
    SortVotes(votes);
    if (!votes.empty()) g.leadingStart = votes[0].value;

    std::uint8_t sector[512];
    const auto probeAt = [&](std::uint64_t s) { return probe && probe(s, sector) && FatMediaMark(sector); };
    // Where the FAT whose marked sector is at s begins: s, or before it
    // where that is a later sector of a FAT that lost its first (never
    // before sector 1, the boot sector's).
    const auto tableStart = [&](std::uint64_t s, bool fat32) {
        const std::uint64_t reach = std::min<std::uint64_t>(s > 0 ? s - 1 : 0, kMarkedIndexReach);
        return s - MarkedSectorIndex(sector, std::uint32_t(reach), fat32);
    };
    g.dataStart = 0;
    // The copies' marks found the FATs: they give the reserved area, the FAT
    // size and the root between them and the data area.
    const auto takePlace = [&g](const FatPlace& place) {
        g.reservedSectors = place.reservedSectors;
        g.fatSectors = place.fatSectors;
        g.rootDirSectors = place.rootDirSectors;
    };

    for (std::size_t i = 0; i < votes.size() && votes[i].count == votes[0].count; ++i) {
        const std::uint32_t v = votes[i].value;
        const std::uint32_t spc = std::uint32_t(votes[i].key);
        bool fat12Probed = false, fat12Copies = false, copiesFound = false;
        // A data start closer to the volume start than the assumed reserved
        // and root sectors can only be a small FAT12 volume (a 720 KiB
        // floppy has its data at sector 14).
        const bool tiny = std::uint64_t(g.reservedSectors) + g.rootDirSectors > v;
        g.fatSectors = tiny ? 0 : (v - g.reservedSectors - g.rootDirSectors) / 2;
        // FATs of more sectors than FAT16's largest and fewer than 1024 are
        // a small FAT32 volume's (up to a few hundred MiB of 512-byte to
        // 4 KiB clusters), or no FAT: such a candidate is taken only when
        // a FAT32 FAT is found before its data area.
        const bool smallFat32 = g.fatSectors > 266 && g.fatSectors < 1024;
        if (g.fatSectors >= 1024 || smallFat32) {
            const VotedGeometry before = g;
            g.fatType = 2;
            g.reservedSectors = 32;
            bool found = false, fat32Mark = false;
            for (std::uint64_t m = 0; m <= 62 && m < v; ++m) {
                if (!probeAt(m)) continue;
                const std::uint64_t d = tableStart(m, true);
                if (d >= 32) {
                    g.reservedSectors = std::uint32_t(d);
                    found = true;
                    fat32Mark = fat32Start(sector);
                    break;
                }
            }
            if (!found) {
                // The second FAT starts half-way between the reserved area and the data.
                const std::uint64_t from = (v > 63 ? (std::uint64_t(v) - 63) / 2 : 0) + 32;
                for (std::uint64_t m = from; m < v; ++m) {
                    if (!probeAt(m)) continue;
                    const std::uint64_t d = tableStart(m, true);
                    const std::int64_t reserved = 2 * std::int64_t(d) - std::int64_t(v);
                    if (reserved >= 32) {
                        g.reservedSectors = std::uint32_t(reserved);
                        fat32Mark = fat32Start(sector);
                        break;
                    }
                }
            }
            if (smallFat32 && !fat32Mark) {
                g = before;
                // A FAT16 volume with a larger reserved area (FATs of up to
                // 256 sectors after 32 reserved ones and more) guesses FATs
                // of this size too: its copies' marks place them and the root
                // (a FAT32 table's mark is not a FAT16's).
                const auto place = FindFatCopiesAndRoot(v, 256, probe);
                std::uint8_t first[512];
                if (!place || place->fatSectors > 266 || !probe(place->reservedSectors, first) || fat32Start(first))
                    continue;
                g.fatType = 1;
                takePlace(*place);
                copiesFound = true;
            } else {
                g.rootDirSectors = 0;
                g.fatSectors = g.reservedSectors <= v ? (v - g.reservedSectors) / 2 : 0;
            }
        } else if (g.fatSectors >= 19) {
            g.fatType = 1;
            g.reservedSectors = 13;
            for (std::uint64_t m = 0; m <= 19; ++m) {
                if (!probeAt(m)) continue;
                const std::uint64_t d = tableStart(m, false);
                if (d <= 13) {
                    g.reservedSectors = std::uint32_t(d);
                    break;
                }
            }
            g.rootDirSectors = 32;
            g.fatSectors = std::uint64_t(g.reservedSectors) + 32 <= v ? (v - g.reservedSectors - 32) / 2 : 0;
            // Where the two copies are not where a root of 512 entries puts
            // them (a larger reserved area, a root of another size), their
            // marks give the reserved area and the FAT size, and the root
            // fills what they leave before the data area.
            if (!FatCopiesAt(g.reservedSectors, g.fatSectors, probe)) {
                if (const auto place = FindFatCopiesAndRoot(v, 256, probe)) {
                    takePlace(*place);
                    copiesFound = true;
                }
            }
        } else {
            // FAT12: the first FAT lies within the first sectors; the second,
            // a copy of it, fixes the FAT size and with it the root area
            // (14 sectors on a floppy, 32 as mkfs.fat lays out larger volumes).
            g.fatType = 0;
            for (std::uint64_t m = 0; m <= 19 && m < v; ++m) {
                if (!probeAt(m)) continue;
                std::uint8_t first[512];
                std::copy(sector, sector + 512, first);
                const std::uint64_t d = tableStart(m, false);
                g.reservedSectors = std::uint32_t(d);
                fat12Probed = true;
                // The copy of the marked sector, a FAT size further on.
                for (std::uint64_t e = m + 1; e < v && e - m <= 19; ++e) {
                    if (!probeAt(e) || !std::equal(first, first + 512, sector)) continue;
                    const std::uint64_t fat = e - m;
                    if (d + 2 * fat < v) {
                        g.fatSectors = std::uint32_t(fat);
                        g.rootDirSectors = std::uint32_t(v - d - 2 * fat);
                        fat12Copies = true;
                    }
                    break;
                }
                if (!fat12Copies && std::uint64_t(g.reservedSectors) + g.rootDirSectors <= v)
                    g.fatSectors = (v - g.reservedSectors - g.rootDirSectors) / 2;
                break;
            }
        }
        // Fewer than 4085 clusters from the data area to the volume's end
        // make FAT12 (below), whose FAT holds more entries a sector than a
        // FAT16's: the copies' marks place FATs of that size (a FAT12 of a
        // large reserved area).
        const bool fat12Clusters =
            g.fatType == 1 && volumeSectors > v && (volumeSectors - v) / spc < 4085;
        const std::uint64_t capacity =
            std::uint64_t(g.fatSectors) * (g.fatType == 2 ? 128 : g.fatType == 1 && !fat12Clusters ? 256 : 341);
        if (g.volumeSectors == 0) g.volumeSectors = std::uint64_t(spc) * capacity;
        const std::int64_t clusters = (std::int64_t(g.volumeSectors) - std::int64_t(v)) / std::int64_t(spc);
        const bool fits = clusters < 0 || std::uint64_t(clusters) < capacity;
        bool typeFits = false;
        if (g.fatType == 2) typeFits = g.reservedSectors >= 32 && g.fatSectors > 266;
        else if (g.fatType == 1) typeFits = (g.reservedSectors <= 20 || copiesFound) && g.fatSectors <= 266;
        else typeFits = (fat12Probed ? g.reservedSectors <= 19 : g.reservedSectors == 1) && g.fatSectors <= 19;
        const bool accepted = fits && typeFits && g.fatSectors != 0;
        if (!fat12Copies && !copiesFound && std::uint64_t(g.reservedSectors) + g.rootDirSectors <= v &&
            ((v - g.reservedSectors - g.rootDirSectors) & 1))
            ++g.reservedSectors;
        if (accepted) {
            g.dataStart = v;
            g.sectorsPerCluster = std::uint8_t(spc);
            g.accepted = true;
            // Fewer than 4085 clusters from the data area to the volume's
            // end make FAT12, whatever the FAT size (mkfs.fat gives FAT12
            // of large clusters FATs of 16 sectors and more). More may
            // still be FAT12 on a volume smaller than what holds it.
            if (fat12Clusters) g.fatType = 0;
            break;
        }
    }
    return g;
}

// The first sector of the layout's first FAT begins with a media mark, and
// its second FAT, a FAT size further on, begins with the same sector.
bool copiesWhereLaidOut(const VotedGeometry& g, const SectorProbe& probe)
{
    return FatCopiesAt(g.reservedSectors, g.fatSectors, probe);
}

}  // namespace

VotedGeometry VoteClusterGeometry(std::vector<DirClusterRecord>& records, std::uint64_t volumeSectors,
                                  const SectorProbe& probe)
{
    VotedGeometry g = voteLeading(records, volumeSectors, probe);
    if (g.accepted && copiesWhereLaidOut(g, probe)) return g;
    // The leading layout failed, or its FAT copies are not where it puts
    // them. A FAT image kept as a file of the volume can bring more folders
    // than the volume has: its data area then leads the vote, with the
    // volume's FAT in front of it. The volume's own folders vote for a data
    // area that begins before it, and the volume's FATs lie where that one
    // puts them.
    std::vector<DirClusterRecord> others = records;
    std::uint32_t leading = g.leadingStart;
    const std::uint64_t before = g.accepted ? g.dataStart : UINT64_MAX;
    for (int round = 0; round < 4 && leading != 0; ++round) {
        others.erase(std::remove_if(others.begin(), others.end(),
                                    [&](const DirClusterRecord& r) {
                                        return r.sectorsPerCluster != 0 && r.cluster >= 2 &&
                                               std::int64_t(r.sector) - (std::int64_t(r.cluster) - 2) * r.sectorsPerCluster ==
                                                   std::int64_t(leading);
                                    }),
                     others.end());
        if (others.size() < 2) break;
        std::vector<DirClusterRecord> trial = others;
        const VotedGeometry b = voteLeading(trial, volumeSectors, probe);
        if (b.accepted && b.dataStart < before && copiesWhereLaidOut(b, probe)) return b;
        others = std::move(trial);
        leading = b.leadingStart;
    }
    // None: a layout whose FATs are not where it puts them, with folders
    // found before its data area, would leave those out (and take another
    // volume's files for the volume's).
    if (g.accepted)
        for (const DirClusterRecord& r : records)
            if (r.sector < g.dataStart) g.accepted = false;
    return g;
}

namespace {

// Whether a sector is the first sector of the copy of a FAT whose first
// sector is `first`: the same bytes, or (near) the same media mark with
// at least three bytes in four the same, as where one copy lost or changed
// a few links the other still has.
bool copyOfFirstSector(const std::uint8_t* first, const std::uint8_t* other, bool near)
{
    if (!near) return std::equal(first, first + 512, other);
    if (!FatMediaMark(other) || !std::equal(first, first + 4, other)) return false;
    std::size_t same = 0;
    for (std::size_t i = 0; i < 512; ++i) same += first[i] == other[i];
    return same >= 384;
}

}  // namespace

std::optional<FatPlace> FindFatCopies(std::uint32_t dataStart, std::uint32_t rootDirSectors, const SectorProbe& probe)
{
    if (!probe || dataStart <= rootDirSectors) return std::nullopt;
    const std::uint32_t before = dataStart - rootDirSectors;  // reserved sectors and the two copies
    std::uint8_t first[512], second[512];
    // Copies the same first; else copies that differ in a few links.
    for (const bool near : {false, true}) {
        // The boot sector's reserved-sector count is 16 bits wide. A marked
        // sector m may be a later sector of a FAT that begins at d < m (its
        // first sector zeroed in both copies): its copy lies as far on.
        for (std::uint32_t m = 1; m + 2 <= before && m <= 0xFFFF + kMarkedIndexReach; ++m) {
            if (!probe(m, first) || !FatMediaMark(first)) continue;
            const std::uint32_t d =
                m - MarkedSectorIndex(first, std::min<std::uint32_t>(m - 1, kMarkedIndexReach), false);
            if ((before - d) % 2 != 0 || d > 0xFFFF) continue;
            const std::uint32_t f = (before - d) / 2;
            if (m - d >= f) continue;
            if (!probe(std::uint64_t(m) + f, second) || !copyOfFirstSector(first, second, near)) continue;
            return FatPlace{d, f, rootDirSectors};
        }
    }
    return std::nullopt;
}

std::optional<FatPlace> FindFatCopiesAndRoot(std::uint32_t dataStart, std::uint32_t maxFatSectors,
                                             const SectorProbe& probe)
{
    // The root-entries field is 16 bits wide: at most 4096 sectors of entries.
    constexpr std::uint32_t kMaxRootSectors = 4096;
    if (!probe || dataStart < 4) return std::nullopt;
    std::uint8_t first[512], other[512];
    // Copies the same first; else copies that differ in a few links.
    for (const bool near : {false, true}) {
        // Marks are tried from the start: the first FAT's comes before its
        // copy's. Only a few are tried; each costs a search of up to
        // maxFatSectors sectors.
        int marksTried = 0;
        // A marked sector m may be a later sector of a FAT that begins at
        // d < m (its first sector zeroed in both copies).
        for (std::uint32_t m = 1; m + 3 <= dataStart && m <= 0xFFFF + kMarkedIndexReach && marksTried < 4; ++m) {
            if (!probe(m, first) || !FatMediaMark(first)) continue;
            ++marksTried;
            const std::uint32_t d =
                m - MarkedSectorIndex(first, std::min<std::uint32_t>(m - 1, kMarkedIndexReach), false);
            if (d > 0xFFFF) continue;
            for (std::uint32_t f = m - d + 1; f <= maxFatSectors; ++f) {
                const std::uint64_t fatsEnd = std::uint64_t(d) + 2ull * f;
                if (fatsEnd >= dataStart) break;
                if (!probe(std::uint64_t(m) + f, other) || !copyOfFirstSector(first, other, near)) continue;
                const std::uint64_t root = dataStart - fatsEnd;
                if (root > kMaxRootSectors) continue;
                return FatPlace{d, f, std::uint32_t(root)};
            }
        }
    }
    return std::nullopt;
}

}  // namespace fat
