// FAT volumes rebuilt from their folder clusters, after the deep pass.
//
// Every FAT folder but the root begins with "." (naming the folder's own
// first cluster) and "..". For a cluster size s, each such sector implies a
// data start D = sector - (cluster - 2) * s; folders of one volume agree on
// D when s is its cluster size. Groups of at least four agreeing folders
// are voted on (fat::EstimateSectorsPerCluster, fat::TallyVote and
// fat::SortVotes), then the FATs are looked for backwards from D: the last
// FAT ends where the data (or, for FAT12/16, the root folder) begins, and
// its first sector starts with the media byte and 0xFF 0xFF. When both FAT
// copies are seen the FAT size is certain; a FAT32 boot sector or its
// backup in front of the FATs then gives the rest, else the usual
// reserved-sector counts are assumed.
#include <QString>
#include <algorithm>
#include <optional>
#include <vector>

#include "devices/ByteReader.h"
#include "devices/FatBoot.h"
#include "devices/SizeText.h"
#include "lostpartition/ThreadForSearchVolume.h"
#include "scanners/fat/FatGeometry.h"

namespace {

constexpr std::uint32_t kBackwardSteps = 50000;
constexpr std::size_t kMaxGroupRows = 5000;
constexpr std::uint32_t kMinGroupRows = 4;
constexpr std::uint32_t kBackwardBlock = 256;
constexpr std::uint32_t kBootWindow = 1024;

bool fatMark(const std::uint8_t* s)
{
    return (s[0] == 0xF8 || s[0] == 0xF0) && s[1] == 0xFF && s[2] == 0xFF;
}

std::uint64_t fatEntries(std::uint8_t fatType, std::uint64_t fatSectors)
{
    switch (fatType) {
    case FsSubFat32: return fatSectors * 128;
    case FsSubFat16: return fatSectors * 256;
    default: return fatSectors * 4096 / 12;
    }
}

}  // namespace

void ThreadForSearchVolume::FatPhase(std::uint8_t kind)
{
    const std::size_t n = rows_.size();
    std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed;  // data start, row
    keyed.reserve(n);
    for (const std::uint32_t s : {8u, 64u, 16u, 32u, 128u, 4u, 1u, 2u}) {
        if (stopRequested()) return;
        keyed.clear();
        for (std::uint32_t i = 0; i < n; ++i) {
            const DirRow& r = rows_[i];
            if (r.cluster < 2) continue;
            const std::uint64_t offset = std::uint64_t(r.cluster - 2) * s;
            if (offset > r.sector) continue;  // before the source: no volume
            keyed.push_back({r.sector - offset, i});
        }
        std::sort(keyed.begin(), keyed.end());
        // Groups of equal data start, taken in the table order of their first row.
        struct Group {
            std::uint32_t firstRow;
            std::size_t begin, end;
        };
        std::vector<Group> groups;
        for (std::size_t b = 0; b < keyed.size();) {
            std::size_t e = b + 1;
            while (e < keyed.size() && keyed[e].first == keyed[b].first) ++e;
            if (e - b >= kMinGroupRows) groups.push_back({keyed[b].second, b, e});
            b = e;
        }
        std::sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) { return a.firstRow < b.firstRow; });
        for (const Group& g : groups) {
            if (stopRequested()) return;
            std::vector<std::uint32_t> members;
            members.reserve(g.end - g.begin);
            for (std::size_t k = g.begin; k < g.end; ++k) members.push_back(keyed[k].second);
            // Rows of one data start are in table order (sorted by row), which
            // is sector order; sectors are taken relative to the first.
            std::vector<fat::DirClusterRecord> records;
            std::vector<std::uint32_t> recordRows;
            const std::uint64_t base = rows_[members.front()].sector;
            for (const std::uint32_t m : members) {
                if (records.size() >= kMaxGroupRows) break;
                if (rows_[m].sector < base || rows_[m].sector - base > UINT32_MAX) continue;
                records.push_back({std::uint32_t(rows_[m].sector - base), rows_[m].cluster, 0});
                recordRows.push_back(m);
            }
            const std::uint8_t inferred = fat::EstimateSectorsPerCluster(records);
            if (inferred == 0) continue;
            std::vector<std::uint8_t> guesses;
            guesses.reserve(records.size());
            for (const fat::DirClusterRecord& r : records) guesses.push_back(r.sectorsPerCluster);
            ReconstructFatVolumes(members, recordRows, guesses, inferred, kind);
        }
    }
}

bool ThreadForSearchVolume::ReconstructFatVolumes(const std::vector<std::uint32_t>& groupRows,
                                                  const std::vector<std::uint32_t>& guessRows,
                                                  const std::vector<std::uint8_t>& guesses, std::uint8_t clusterSectors,
                                                  std::uint8_t kind)
{
    // Votes for the data start, each row by its own cluster-size estimate.
    // Values are kept relative to the lowest data start so they fit the
    // 32-bit vote entries.
    std::vector<std::uint64_t> starts(guessRows.size(), UINT64_MAX);
    std::uint64_t lowest = UINT64_MAX;
    for (std::size_t k = 0; k < guessRows.size(); ++k) {
        const DirRow& r = rows_[guessRows[k]];
        const std::uint8_t g = guesses[k];
        if (g == 0 || r.cluster < 2) continue;
        const std::uint64_t offset = std::uint64_t(r.cluster - 2) * g;
        if (offset > r.sector) continue;
        starts[k] = r.sector - offset;
        lowest = std::min(lowest, starts[k]);
    }
    std::vector<fat::VoteEntry> votes;
    for (std::size_t k = 0; k < starts.size(); ++k) {
        if (starts[k] == UINT64_MAX || starts[k] - lowest > UINT32_MAX) continue;
        fat::TallyVote(votes, std::uint32_t(starts[k] - lowest), std::int32_t(guesses[k]));
    }
    if (votes.empty()) return false;
    fat::SortVotes(votes);

    std::vector<std::uint8_t> block(std::size_t(std::max(kBackwardBlock, kBootWindow)) * kSectorSize);
    std::uint8_t one[kSectorSize];
    const auto markAt = [&](std::uint64_t sector) { return reader_.ReadSectors(sector, 1, one) && fatMark(one); };

    for (const fat::VoteEntry& vote : votes) {
        if (stopRequested()) return false;
        const std::uint64_t D = lowest + vote.value;
        ++verifyCounter_;
        emit ProcessInfo(tr("Verifying volumes") + u' ' + QString::number(verifyCounter_));
        emit SetMaxProgressValue(kBackwardSteps);
        emit SetProgressValue(1);

        // Backward search for the first sector of the last FAT.
        std::optional<std::uint64_t> j;
        std::uint32_t steps = 0;
        std::uint64_t at = D;
        while (steps < kBackwardSteps && at > 0 && !j) {
            const std::uint64_t remaining = kBackwardSteps - steps;
            const std::uint64_t lo = std::max<std::uint64_t>({1, at >= kBackwardBlock ? at - kBackwardBlock + 1 : 1,
                                                              at + 1 > remaining ? at + 1 - remaining : 1});
            const std::uint32_t count = std::uint32_t(at - lo + 1);
            reader_.ReadSectors(lo, count, block.data());
            for (std::uint64_t s = at; s >= lo; --s) {
                ++steps;
                if (fatMark(block.data() + std::size_t(s - lo) * kSectorSize)) {
                    j = s;
                    break;
                }
                if (s == lo) break;
            }
            emit SetProgressValue(steps);
            if (stopRequested()) return false;
            at = lo - 1;
        }

        bool found = false, second = false;
        std::uint64_t h = 0;
        std::uint8_t fatType = FsSubFat16;
        bool typeKnown = false;
        if (!j && at == 0) {
            // Nothing below the data start: a volume taken to begin at 63.
            if (D < 96) continue;
            h = D <= 2111 ? (D - 96) / 2 : (D - 95) / 2;
        } else if (!j) {
            h = 1;
        } else {
            h = D - *j;
            found = true;
            if (h == 1) {
                // A FAT right before the data: nothing more to learn.
            } else if (h > 266 && *j >= h && markAt(*j - h)) {
                // Two FATs of h sectors right before the data: FAT32.
                second = true;
                fatType = FsSubFat32;
                typeKnown = true;
            } else if (h > 32 && h - 32 <= 266 && *j >= h - 32 && markAt(*j - (h - 32))) {
                // Two FATs, then 32 sectors of root folder: FAT12 or FAT16.
                h -= 32;
                second = true;
                fatType = h <= 19 ? FsSubFat12 : FsSubFat16;
                typeKnown = true;
            } else if (h < 1024 && h <= 298) {
                if (h <= 32) continue;
                h -= 32;
                second = *j >= h && markAt(*j - h);
            } else if (h < 1024) {
                h = (h - 32) / 2;
                found = false;
                second = true;
            } else if (*j < h) {
                h /= 2;
                found = false;
                second = true;
            } else {
                second = markAt(*j - h);
            }
        }
        if (h == 0 || D < 2 * h) continue;

        // Geometry by the FAT size, unless the two FATs told the type.
        // startH is the FAT size the volume's start is worked out from.
        std::uint64_t startH = h;
        std::uint32_t reserved = 1, rootDir = 32;
        const std::uint64_t clusters = (totalSectors_ - std::min(totalSectors_, D - 2 * h)) / clusterSectors;
        const auto halve = [&] {
            h /= 2;
            startH = h;
            second = true;
            found = false;
        };
        if (!typeKnown) {
            if (h == 1 || h >= 1024) {
                fatType = FsSubFat32;
                if (h >= 1024 && (h - 1) * 128 > clusters) halve();
            } else if (h <= 19) {
                fatType = FsSubFat12;
                if (h * 4096 / 12 > clusters) halve();
            } else if (h <= 266) {
                fatType = FsSubFat16;
                if ((h - 1) * 256 > clusters) halve();
            } else {
                fatType = FsSubFat16;
                h /= 2;  // the start stays where the whole h put it
            }
            if (h == 0) continue;
            // The type the FAT size allows.
            const bool fits = fatType == FsSubFat32 ? (h == 1 || h > 266) : fatType == FsSubFat16 ? h <= 266 : h <= 19;
            if (!fits) continue;
        }
        if (fatType == FsSubFat32) {
            reserved = 32;
            rootDir = 0;
        }
        const std::uint64_t fatArea = 2 * startH + reserved + rootDir;
        if (D < fatArea) continue;
        std::uint64_t start = D - fatArea;
        std::uint8_t spc = clusterSectors;
        std::uint64_t count = 0;
        std::uint32_t rootCluster = fatType == FsSubFat32 ? 2 : 0;

        // A FAT32 boot sector, or its backup six sectors in, in front of the
        // FATs settles the reserved sectors, cluster size and volume size.
        if (fatType == FsSubFat32) {
            const std::uint64_t fat1 = D - 2 * startH;
            const std::uint64_t from = fat1 > kBootWindow ? fat1 - kBootWindow : 0;
            const std::uint32_t window = std::uint32_t(fat1 - from);
            if (window) {
                reader_.ReadSectors(from, window, block.data());
                for (std::uint64_t p = fat1; p-- > from;) {
                    const std::uint8_t* s = block.data() + std::size_t(p - from) * kSectorSize;
                    std::uint8_t subtype = 0;
                    if (ClassifyBootSector(s, &subtype) != BootSectorKind::Fat || subtype != FsSubFat32) continue;
                    FatParameters bp;
                    if (!ParseFatBootSector(s, bp) || bp.SectorsPerFat != h) continue;
                    std::uint64_t bootAt = 0;
                    if (p + bp.ReservedSectors == fat1) bootAt = p;
                    else if (bp.ReservedSectors > 6 && p - 6 + bp.ReservedSectors == fat1) bootAt = p - 6;
                    else continue;
                    const ByteReader r(s, kSectorSize);
                    start = bootAt;
                    reserved = bp.ReservedSectors;
                    spc = bp.SectorsPerCluster;
                    rootCluster = bp.RootCluster;
                    count = r.le16or(19) ? r.le16or(19) : r.le32or(32);
                    break;
                }
            }
        }
        if (count == 0) {
            // The data area reaches as far as the FAT can describe.
            const std::uint64_t entries = fatEntries(fatType, h);
            const std::uint64_t dataClusters = entries > 2 ? entries - 2 : 0;
            count = (D - start) + dataClusters * spc;
            if (h == 1 && fatType == FsSubFat32) count = totalSectors_ - std::min(totalSectors_, start);
        }
        count = ClampCount(start, count);
        // Volumes do not overlap: a known one further on ends this one.
        const std::uint64_t next = NextKnownStart(start);
        if (next - start < count) count = next - start;
        if (count == 0) continue;

        // The volume is known already: by its start, or by where its data begins.
        if (IsVolumeKnown(fatType, start) || IsFatDataStartKnown(D)) return true;

        std::vector<std::uint32_t> folders;
        folders.reserve(groupRows.size());
        for (const std::uint32_t m : groupRows) folders.push_back(rows_[m].cluster);

        const auto makeRecord = [&](std::uint8_t type, std::uint64_t at, std::uint64_t sectors, std::uint32_t fatSize,
                                    std::uint32_t reservedSectors, std::uint32_t rootSectors, std::uint8_t clusterSize,
                                    std::uint32_t rootClusterNumber, const QString& fsName) {
            auto rec = NewVolumeRecord(at, sectors, at + sectors - 1);
            rec->FsSubtype = type;
            rec->FsCode = FsCodeFat;
            rec->FileSystemName = fsName;
            rec->FatSize = fatSize;
            rec->FatStart = reservedSectors;
            rec->RootDirSize = std::uint16_t(rootSectors);
            rec->ClusterSectors = clusterSize;
            rec->RootDirCluster = rootClusterNumber;
            rec->FolderClusters = folders;
            rec->FolderClusterCount = std::uint32_t(folders.size());
            return rec;
        };
        const QString fsName = fatType == FsSubFat32 ? QStringLiteral("FAT32") : QStringLiteral("FAT");
        const QString name = NextName(QT_TR_NOOP("Adv Vol "));
        AddVolume(kind, makeRecord(fatType, start, count, std::uint32_t(h), reserved, rootDir, spc, rootCluster, fsName),
                  name);

        // Unless both FATs were seen, the same data start read as a volume
        // with a one-sector FAT, under the same name.
        if (h != 1 && !(found && second)) {
            const bool fat16 = D <= 513;
            const std::uint32_t altReserved = fat16 ? 1 : 32;
            const std::uint32_t altRoot = fat16 ? 32 : 0;
            const std::uint64_t altArea = 2 + altReserved + altRoot;
            const std::uint8_t altType = fat16 ? FsSubFat16 : FsSubFat32;
            if (D >= altArea) {
                const std::uint64_t altStart = D - altArea;
                std::uint64_t altCount = totalSectors_ - std::min(totalSectors_, altStart);
                if (fat16) altCount = std::min<std::uint64_t>(altCount, 4194304);
                if (altCount && !IsVolumeKnown(altType, altStart))
                    AddVolume(kind,
                              makeRecord(altType, altStart, altCount, 1, altReserved, altRoot, clusterSectors,
                                         altType == FsSubFat32 ? 2 : 0, fsName),
                              name);
            }
        }
        return true;
    }
    return false;
}
