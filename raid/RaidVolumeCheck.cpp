#include "raid/RaidVolumeCheck.h"

#include <algorithm>
#include <cstring>

#include "devices/ByteReader.h"
#include "devices/DriveList.h"
#include "devices/FatBoot.h"
#include "devices/PartitionTable.h"
#include "scanners/exfat/ExFatFormat.h"
#include "scanners/fat/FatDirEntry.h"
#include "scanners/fat/FatTable.h"
#include "scanners/ntfs/NtfsBoot.h"
#include "scanners/ntfs/NtfsRecord.h"
#include "scanners/ntfs/NtfsRunList.h"

namespace {

constexpr std::size_t kSector = 512;

bool hasSignature(const std::uint8_t* s) { return s[510] == 0x55 && s[511] == 0xAA; }

// MBR types whose volumes the walk of a candidate looks at.
bool checkedMbrType(std::uint8_t t)
{
    switch (t) {
    case 0x04: case 0x06: case 0x07: case 0x0B: case 0x0C: case 0x0E: case 0x42: return true;
    default: return false;
    }
}

// start + count x unit, or nullopt on overflow.
std::optional<std::uint64_t> offsetBy(std::uint64_t start, std::uint64_t count, std::uint64_t unit)
{
    if (unit != 0 && count > (UINT64_MAX - start) / unit) return std::nullopt;
    return start + count * unit;
}

// Total sectors of a FAT volume from its boot sector (16-bit field, else 32-bit).
std::uint64_t fatTotalSectors(const ByteReader& b)
{
    const std::uint16_t small = b.le16or(19);
    return small ? small : b.le32or(32);
}

// A directory entry that a FAT file system could have written.
bool saneDirectoryEntry(const ByteReader& e)
{
    const std::uint8_t attr = e.u8or(11);
    if (attr & 0xC0) return false;
    if (attr == 0x0F) return true;  // a long-name piece
    static const char forbidden[] = "\"*+,/:;<=>?[\\]|";
    for (std::size_t i = 0; i < 11; ++i) {
        const std::uint8_t c = e.u8or(i);
        if (i == 0 && (c == 0xE5 || c == 0x05)) continue;
        if (c < 0x20 || (c < 0x80 && std::strchr(forbidden, c))) return false;
    }
    return true;
}

std::u16string nameOfRecord(std::vector<std::uint8_t>& record)
{
    if (ntfs::ApplyFixup(record.data(), record.size(), "FILE") != ntfs::FixupStatus::Ok) return {};
    return ntfs::RecordLongFileName(ntfs::FileRecord(record.data(), record.size()));
}

// A folder met in its parent, to be looked at.
struct FolderRef {
    std::uint32_t cluster = 0;
    std::uint32_t parent = 0;     // FAT: the parent's first cluster, 0 for the root
    bool contiguous = false;      // exFAT: no FAT chain
    std::uint64_t length = 0;     // exFAT: the folder's size
};
// Folders collected for a walk, at most.
constexpr std::size_t kPendingFolders = 4 * kRaidEvidenceFolders;

// Where a FAT volume keeps its tables, root folder and clusters.
struct FatLayout {
    FatParameters p;
    std::uint8_t kind = 0;         // fat::Fat12, Fat16 or Fat32
    int fatCount = 0;
    std::uint64_t firstFat = 0;    // sectors of the virtual disk
    std::uint64_t rootStart = 0;   // the FAT12/16 root folder
    RaidClusterArea area;          // bound 2 when the volume counts no clusters
};

bool fatLayoutOf(const FoundVolume& v, FatLayout& f)
{
    const std::uint8_t* s = v.FirstSector.data();
    if (!ParseFatBootSector(s, f.p)) return false;
    const ByteReader b(s, kSector);
    f.kind = f.p.FatType;
    f.fatCount = b.u8or(16);
    const std::uint64_t fatArea = std::uint64_t(f.fatCount) * f.p.SectorsPerFat;
    const auto firstFat = offsetBy(v.StartSector, f.p.ReservedSectors, 1);
    const auto rootStart = firstFat ? offsetBy(*firstFat, fatArea, 1) : std::nullopt;
    const auto dataStart = rootStart ? offsetBy(*rootStart, f.p.RootDirSectors, 1) : std::nullopt;
    if (!dataStart) return false;
    f.firstFat = *firstFat;
    f.rootStart = *rootStart;
    f.area.firstSector = *dataStart;
    f.area.sectorsPerCluster = f.p.SectorsPerCluster;
    const std::uint64_t meta = std::uint64_t(f.p.ReservedSectors) + fatArea + f.p.RootDirSectors;
    const std::uint64_t total = fatTotalSectors(b);
    const std::uint64_t clusters = total > meta ? (total - meta) / f.p.SectorsPerCluster : 0;
    f.area.bound = std::uint32_t(std::min<std::uint64_t>(clusters + 2, fat::BadClusterMark(f.kind)));
    return true;
}

// Entries of a FAT read on demand through the check: the whole table of
// FAT12 and FAT16 (128 KiB at most), a window of a FAT32 or exFAT table.
class FatEntries {
public:
    FatEntries(RaidSectorReader read, std::uint8_t kind, std::uint64_t firstSector, std::uint64_t sectors,
               std::uint32_t bound)
        : read_(std::move(read)), kind_(kind), firstSector_(firstSector), sectors_(sectors), bound_(bound),
          perWindow_(kind == fat::Fat32 ? std::uint32_t(kRaidFatWindowBytes / 4) : bound)
    {
    }

    // The clusters of the chain from start, at most limit: it ends below
    // cluster 2, at or above the bound (where the end and bad-cluster marks
    // lie), at an entry that cannot be read, and where it meets itself.
    std::vector<std::uint32_t> Chain(std::uint32_t start, std::size_t limit)
    {
        std::vector<std::uint32_t> chain;
        for (std::uint32_t c = start; chain.size() < limit && c >= 2 && c < bound_;) {
            if (std::find(chain.begin(), chain.end(), c) != chain.end()) break;
            chain.push_back(c);
            const auto next = entry(c);
            if (!next) break;
            c = *next;
        }
        return chain;
    }

    // The clusters of the chain from start, at most limit, ending as Chain
    // does but for a chain that meets itself: that one runs on to the limit
    // (which bounds it) instead of being searched for every cluster.
    std::vector<std::uint32_t> Follow(std::uint32_t start, std::size_t limit)
    {
        std::vector<std::uint32_t> chain;
        for (std::uint32_t c = start; chain.size() < limit && c >= 2 && c < bound_;) {
            chain.push_back(c);
            const auto next = entry(c);
            if (!next) break;
            c = *next;
        }
        return chain;
    }

private:
    std::optional<std::uint32_t> entry(std::uint32_t n)
    {
        if (!loaded_ || n < windowFirst_ || n - windowFirst_ >= perWindow_) load(n / perWindow_ * perWindow_);
        return fat::ReadFatEntry(window_, kind_, n - windowFirst_);
    }

    void load(std::uint32_t first)
    {
        loaded_ = true;
        windowFirst_ = first;
        window_.clear();
        const std::uint64_t entries = std::min<std::uint64_t>(perWindow_, bound_ - std::uint64_t(first));
        // FAT12 and FAT16 windows start at entry 0; FAT32 ones at a whole sector.
        const std::uint64_t width = kind_ == fat::Fat32 ? 4 : 2;
        const std::uint64_t startSector = std::uint64_t(first) * width / kSector;
        const std::uint64_t endSector =
            std::min(((std::uint64_t(first) + entries) * width + kSector - 1) / kSector, sectors_);
        if (endSector <= startSector) return;
        window_.resize(std::size_t(endSector - startSector) * kSector);
        if (!read_(firstSector_ + startSector, window_.data(), window_.size())) window_.clear();
    }

    RaidSectorReader read_;
    std::uint8_t kind_;
    std::uint64_t firstSector_, sectors_;
    std::uint32_t bound_, perWindow_;
    std::vector<std::uint8_t> window_;
    std::uint32_t windowFirst_ = 0;
    bool loaded_ = false;
};

// The runs of a FAT or exFAT file's clusters (virtual-disk sector, sectors)
// as far as its size and kRaidContentReachBytes go.
void resolveClusters(RaidListedFile& file, const RaidClusterArea& area, FatEntries& table)
{
    file.Runs.clear();
    const std::uint64_t clusterBytes = std::uint64_t(area.sectorsPerCluster) * kSector;
    if (clusterBytes == 0) return;
    const std::uint64_t wanted = std::min(file.Size, kRaidContentReachBytes);
    const auto clusters = std::size_t((wanted + clusterBytes - 1) / clusterBytes);
    std::vector<std::uint32_t> chain;
    if (file.Contiguous) {
        for (std::size_t k = 0; k < clusters && std::uint64_t(file.FirstCluster) + k < area.bound; ++k)
            chain.push_back(std::uint32_t(file.FirstCluster + k));
    } else {
        chain = table.Follow(file.FirstCluster, clusters);
    }
    for (std::uint32_t c : chain) {
        const auto at = area.SectorOf(c);
        if (!at) break;
        if (!file.Runs.empty() && file.Runs.back().first + file.Runs.back().second == *at) {
            file.Runs.back().second += area.sectorsPerCluster;
            continue;
        }
        if (file.Runs.size() >= kRaidContentRuns) break;
        file.Runs.emplace_back(*at, area.sectorsPerCluster);
    }
}

// A folder's entries up to its end: at least one, each one a file system
// could have written.
bool saneFolder(const ByteReader& dir)
{
    std::size_t entries = 0;
    for (std::size_t off = 0; off + fat::kEntryBytes <= dir.size(); off += fat::kEntryBytes) {
        const ByteReader e = dir.sub(off, fat::kEntryBytes);
        if (e.u8or(0) == 0) break;
        if (!saneDirectoryEntry(e)) return false;
        ++entries;
    }
    return entries > 0;
}

std::uint32_t startCluster(const fat::ShortEntry& e, std::uint8_t kind)
{
    // FAT12 and FAT16 keep other things in the high half.
    return kind == fat::Fat32 ? e.StartCluster() : e.clusterLow;
}

// Whether a folder's first cluster begins with "." naming the folder and
// ".." naming its parent (0 for the root, or the FAT32 root's cluster).
bool dotsPointBack(const ByteReader& dir, std::uint8_t kind, std::uint32_t self, std::uint32_t parent,
                   std::uint32_t rootCluster)
{
    fat::ShortEntry dot, dotdot;
    if (!fat::BeginsWithStrictDotEntries(dir) || !fat::DecodeShortEntry(dir, 0, dot) ||
        !fat::DecodeShortEntry(dir, fat::kEntryBytes, dotdot) || !dot.Folder() || !dotdot.Folder())
        return false;
    const std::uint32_t up = startCluster(dotdot, kind);
    return startCluster(dot, kind) == self && (up == parent || (parent == 0 && rootCluster != 0 && up == rootCluster));
}

// The folders a FAT folder lists, appended to pending.
void collectFatFolders(const ByteReader& dir, const FatLayout& f, std::uint32_t self, std::vector<FolderRef>& pending)
{
    for (std::size_t off = 0; off + fat::kEntryBytes <= dir.size() && pending.size() < kPendingFolders;
         off += fat::kEntryBytes) {
        fat::ShortEntry e;
        fat::DecodeShortEntry(dir, off, e);
        if (e.EndOfDirectory()) break;
        if (e.Deleted() || e.LongNamePart() || e.VolumeLabel() || e.DotEntry() || !e.Folder()) continue;
        const std::uint32_t cluster = startCluster(e, f.kind);
        if (cluster >= 2 && cluster < f.area.bound) pending.push_back({cluster, self, false, 0});
    }
}

// The files a FAT folder lists (with data), appended to files up to
// kRaidContentListed.
void listFatFiles(const ByteReader& dir, const FatLayout& f, std::vector<RaidListedFile>& files)
{
    for (std::size_t off = 0; off + fat::kEntryBytes <= dir.size() && files.size() < kRaidContentListed;
         off += fat::kEntryBytes) {
        fat::ShortEntry e;
        if (!fat::DecodeShortEntry(dir, off, e) || e.EndOfDirectory()) break;
        if (e.Deleted() || e.LongNamePart() || e.VolumeLabel() || e.DotEntry() || e.Folder() || e.size == 0) continue;
        const std::uint32_t cluster = startCluster(e, f.kind);
        const auto sector = f.area.SectorOf(cluster);
        if (!sector) continue;
        std::u16string name;
        if (fat::AssembleLongName(dir, off, ByteReader(), e, name) != fat::LongName::Found) name = fat::ShortEntryName(e);
        RaidListedFile file;
        file.Extension = RaidNameExtension(name);
        file.Size = e.size;
        file.FirstSector = *sector;
        file.FirstCluster = cluster;
        files.push_back(std::move(file));
    }
}

// Whether an exFAT folder's entry sets carry their checksums: at least one
// set in use, and every one that lies wholly in the bytes read checks out.
// The folders among the sets that check out are appended to pending, the
// files (with data) to files when it is given.
bool exFatFolderVerifies(const ByteReader& dir, std::vector<FolderRef>& pending,
                         std::vector<RaidListedFile>* files = nullptr)
{
    int sets = 0;
    bool damaged = false;
    for (std::size_t off = 0; off + exfat::kEntryBytes <= dir.size();) {
        const std::uint8_t type = dir.u8or(off);
        if (type == exfat::TypeEndOfDirectory) break;
        if (type != exfat::TypeFile) {
            off += exfat::kEntryBytes;
            continue;
        }
        const std::size_t entries = std::size_t(dir.u8or(off + 1)) + 1;
        const auto sum = exfat::EntrySetChecksum(dir, off, entries);
        if (!sum) break;  // the set goes on past what was read
        if (entries < 3 || *sum != dir.le16or(off + 2)) {
            damaged = true;
            off += exfat::kEntryBytes;
            continue;
        }
        ++sets;
        exfat::EntrySet set;
        exfat::ParseEntrySet(dir, off, set);
        if (set.Folder() && set.haveStream && set.firstCluster >= 2 && set.dataLength > 0 &&
            pending.size() < kPendingFolders)
            pending.push_back({set.firstCluster, 0, set.Contiguous(), set.dataLength});
        if (files && !set.Folder() && !set.Deleted() && set.haveStream && set.firstCluster >= 2 &&
            set.dataLength > 0 && files->size() < kRaidContentListed) {
            RaidListedFile file;
            file.Extension = RaidNameExtension(std::u16string(set.name, std::min(set.nameUnits, exfat::kNameUnits)));
            file.Size = set.dataLength;
            file.FirstCluster = set.firstCluster;
            file.Contiguous = set.Contiguous();
            files->push_back(std::move(file));
        }
        off += entries * exfat::kEntryBytes;
    }
    return sets > 0 && !damaged;
}

}  // namespace

std::optional<std::uint64_t> RaidClusterArea::SectorOf(std::uint32_t cluster) const
{
    if (cluster < 2 || cluster >= bound) return std::nullopt;
    return offsetBy(firstSector, cluster - 2, sectorsPerCluster);
}

std::uint8_t RaidVolumeTypeOf(const std::uint8_t* s)
{
    std::uint8_t fatType = 0;
    switch (ClassifyBootSector(s, &fatType)) {
    case BootSectorKind::Ntfs:
    case BootSectorKind::ExFat: return RaidVolumeNtfsExFat;
    case BootSectorKind::Fat: return fatType == 2 ? RaidVolumeFat32 : RaidVolumeFat;
    case BootSectorKind::None: break;
    }
    return RaidVolumeOther;
}

RaidVolumeCheck::RaidVolumeCheck(RaidSectorReader read, const std::atomic<bool>* stop)
    : read_(std::move(read)), stop_(stop)
{
}

bool RaidVolumeCheck::read(std::uint64_t sector, void* buffer, std::size_t bytes)
{
    ++reads_;
    return read_(sector, buffer, bytes);
}

FoundVolume RaidVolumeCheck::volumeAt(std::uint8_t type, std::uint64_t start, std::uint64_t count, bool& signature)
{
    FoundVolume v;
    v.PartitionType = type;
    v.StartSector = start;
    v.SectorCount = count;
    if (!read(start, v.FirstSector.data(), kSector)) v.FirstSector.fill(0);
    signature = hasSignature(v.FirstSector.data());
    return v;
}

bool RaidVolumeCheck::wholeDiskVolume(const std::uint8_t* sector0, std::uint64_t diskSectors,
                                      std::vector<FoundVolume>& volumes)
{
    volumes.clear();
    // A file system written over the whole disk, without a partition table:
    // as long as its boot sector says, and no longer than the disk.
    if (!IsFileSystemBootSector(sector0)) return false;
    FoundVolume v;
    v.PartitionType = RaidVolumeTypeOf(sector0);
    std::memcpy(v.FirstSector.data(), sector0, kSector);
    v.SectorCount = std::min(BootSectorVolumeSectors(sector0), diskSectors);
    volumes.push_back(v);
    return true;
}

PartitionTable RaidVolumeCheck::tableOf(const std::uint8_t* sector0, bool keepUnsized)
{
    const auto reader = [this, sector0](std::uint64_t sector, void* buffer, std::size_t bytes) {
        if (sector == 0 && bytes == kSector) {
            std::memcpy(buffer, sector0, kSector);
            return true;
        }
        return read(sector, buffer, bytes);
    };
    return ReadPartitionTable(reader, keepUnsized);
}

bool RaidVolumeCheck::WalkChecked(const std::uint8_t* sector0, std::vector<FoundVolume>& volumes)
{
    if (wholeDiskVolume(sector0, UINT64_MAX, volumes)) return true;
    if (!hasSignature(sector0)) return true;
    const PartitionTable table = tableOf(sector0, false);
    bool logicalsEnded = false;
    for (const TableEntry& e : table.entries) {
        if (e.gpt) {
            if (e.count == 0) continue;
            bool signature = false;
            FoundVolume v = volumeAt(0, e.start, e.count, signature);
            v.PartitionType = RaidVolumeTypeOf(v.FirstSector.data());
            volumes.push_back(v);
            continue;
        }
        if (!checkedMbrType(e.mbrType)) continue;  // other kinds of partitions are passed over
        const bool logical = e.number > 4;
        if (logical && logicalsEnded) continue;
        bool signature = false;
        FoundVolume v = volumeAt(e.mbrType, e.start, e.count, signature);
        if (!signature) {
            if (!logical) return false;
            logicalsEnded = true;
            continue;
        }
        volumes.push_back(v);
    }
    return true;
}

void RaidVolumeCheck::WalkApplying(const std::uint8_t* sector0, std::uint64_t diskSectors,
                                   std::vector<FoundVolume>& volumes)
{
    if (wholeDiskVolume(sector0, diskSectors, volumes)) return;
    const PartitionTable table = tableOf(sector0, true);
    for (const TableEntry& e : table.entries) {
        bool signature = false;
        FoundVolume v = volumeAt(e.mbrType, e.start, e.count, signature);
        if (e.gpt) v.PartitionType = RaidVolumeTypeOf(v.FirstSector.data());
        // An entry that gives no size: the size its boot sector gives, up
        // to the end of the disk.
        if (v.SectorCount == 0)
            v.SectorCount = e.start < diskSectors
                                ? std::min(BootSectorVolumeSectors(v.FirstSector.data()), diskSectors - e.start)
                                : 0;
        if (v.SectorCount == 0) continue;
        volumes.push_back(v);
    }
}

int RaidVolumeCheck::Score(const std::vector<FoundVolume>& volumes)
{
    int score = 0;
    const std::size_t checked = std::min<std::size_t>(3, volumes.size());
    for (std::size_t i = 0; i < checked; ++i) {
        if (stopped()) break;
        const FoundVolume& v = volumes[i];
        if (v.PartitionType == 0) continue;
        switch (ClassifyBootSector(v.FirstSector.data())) {
        case BootSectorKind::Ntfs: score += scoreNtfs(v); break;
        case BootSectorKind::Fat: score += scoreFat(v); break;
        case BootSectorKind::ExFat: score += scoreExFat(v); break;
        case BootSectorKind::None: break;
        }
    }
    return score;
}

int RaidVolumeCheck::scoreNtfs(const FoundVolume& v)
{
    const auto boot = ntfs::ParseBootSector(ByteReader(v.FirstSector.data(), kSector));
    if (!boot) return 0;
    const std::uint64_t spc = boot->ClusterUnits();
    const std::size_t recordBytes = boot->recordBytes;
    const auto mft = offsetBy(v.StartSector, boot->mftCluster, spc);
    if (!mft || spc == 0 || recordBytes < kSector) return 0;
    int points = 0;
    buffer_.assign(recordBytes, 0);
    if (read(*mft, buffer_.data(), recordBytes) && std::memcmp(buffer_.data(), "FILE", 4) == 0) points += 2;

    buffer_.assign(recordBytes, 0);
    const std::uint64_t mirrRecord = *mft + recordBytes / kSector;
    if (!read(mirrRecord, buffer_.data(), recordBytes)) return points;
    if (nameOfRecord(buffer_) != u"$MFTMirr") return points;
    points += 2;

    // Where $MFTMirr keeps its data: a copy of the first records, "$MFT" first.
    const ntfs::FileRecord mirr(buffer_.data(), buffer_.size());
    const auto data = mirr.Find(ntfs::AttrData);
    if (!data || !data->nonResident) return points;
    std::vector<ntfs::RunExtent> runs;
    ntfs::DecodeRunList(data->bytes, data->runsOffset, 0, runs);
    if (runs.empty() || runs.front().lcn < 0) return points;
    const auto copy = offsetBy(v.StartSector, std::uint64_t(runs.front().lcn), spc);
    if (!copy) return points;
    other_.assign(recordBytes, 0);
    if (!read(*copy, other_.data(), recordBytes) || std::memcmp(other_.data(), "FILE", 4) != 0) return points;
    if (nameOfRecord(other_) == u"$MFT") points += 2;
    return points;
}

int RaidVolumeCheck::scoreFat(const FoundVolume& v)
{
    FatLayout f;
    if (!fatLayoutOf(v, f)) return 0;
    std::uint8_t sector[kSector];

    if (f.kind != fat::Fat32) {
        // FAT12 and FAT16: the copies agree, and the root folder holds
        // entries a file system writes.
        int points = 0;
        if (f.fatCount >= 2 && f.p.SectorsPerFat > 0 &&
            fatCopiesAgree(f.firstFat, f.p.SectorsPerFat, f.fatCount, std::uint64_t(f.p.SectorsPerFat) * kSector))
            points += 3;
        if (f.p.RootDirSectors > 0 && read(f.rootStart, sector, kSector)) {
            const ByteReader r(sector, kSector);
            int live = 0;
            bool sane = true;
            for (std::size_t off = 0; off < kSector && sane; off += 32) {
                const ByteReader e = r.sub(off, 32);
                if (e.u8or(0) == 0) break;  // end of the folder
                sane = saneDirectoryEntry(e);
                live += sane && e.u8or(0) != 0xE5;
            }
            if (sane && live > 0) points += 3;
        }
        return points;
    }

    int points = 0;
    if (read(f.firstFat, sector, kSector)) {
        const std::uint32_t first = ByteReader(sector, kSector).le32or(0);
        if (first == 0x0FFFFFF8 || f.p.RootCluster >= 2) points += 3;
    } else if (f.p.RootCluster >= 2) {
        points += 3;
    }
    if (stopped() || f.area.bound <= 2) return points;

    // A folder of the root directory that begins with "." and "..".
    FatEntries table(reader(), f.kind, f.firstFat, f.p.SectorsPerFat, f.area.bound);
    const std::vector<std::uint32_t> chain = table.Chain(f.p.RootCluster, kRaidRootClustersScanned);
    for (std::uint32_t c : chain) {
        if (stopped()) break;
        if (!readClusters(f.area, {c}, kRaidFolderBytes, other_)) continue;
        const ByteReader dir(other_.data(), other_.size());
        for (std::size_t off = 0; off + 32 <= other_.size(); off += 32) {
            fat::ShortEntry e;
            fat::DecodeShortEntry(dir, off, e);
            if (e.EndOfDirectory()) return points;
            if (e.Deleted() || e.LongNamePart() || e.attributes != fat::AttrDirectory) continue;
            const std::uint32_t cluster = e.StartCluster();
            if (cluster < 2 || cluster >= f.area.bound) continue;
            const auto folder = f.area.SectorOf(cluster);
            if (!folder || !read(*folder, sector, kSector)) continue;
            if (sector[0] == '.' && sector[32] == '.' && sector[33] == '.') return points + 3;
        }
    }
    return points;
}

int RaidVolumeCheck::scoreExFat(const FoundVolume& v)
{
    exfat::BootGeometry g;
    if (exfat::ParseBootSector(ByteReader(v.FirstSector.data(), kSector), g) != exfat::BootCheck::Ok) return 0;
    int points = 0;
    std::uint8_t sector[kSector];
    const auto fat = offsetBy(v.StartSector, g.fatOffset, 1);
    static const std::uint8_t mediaEntry[4] = {0xF8, 0xFF, 0xFF, 0xFF};
    if (fat && read(*fat, sector, kSector) && std::memcmp(sector, mediaEntry, 4) == 0) points += 3;
    if (g.rootCluster < 2 || g.rootCluster > g.LastCluster()) return points;
    const auto heap = offsetBy(v.StartSector, g.heapOffset, 1);
    const auto root = heap ? offsetBy(*heap, g.rootCluster - 2, g.sectorsPerCluster) : std::nullopt;
    if (root && read(*root, sector, kSector) && sector[0] == 0x83 && sector[32] == 0x81 && sector[64] == 0x82)
        points += 3;
    return points;
}

bool RaidVolumeCheck::fatCopiesAgree(std::uint64_t firstFat, std::uint64_t fatSectors, int fatCount,
                                     std::uint64_t bytes)
{
    if (fatCount < 2) return false;
    bytes = std::min(bytes, fatSectors * kSector);
    constexpr std::uint64_t piece = 1u << 20;
    for (std::uint64_t done = 0; done < bytes; done += piece) {
        if (stopped()) return false;
        const std::size_t n = std::size_t(std::min(piece, bytes - done));
        const std::size_t sectors = (n + kSector - 1) / kSector;
        buffer_.assign(sectors * kSector, 0);
        other_.assign(sectors * kSector, 0);
        const std::uint64_t at = firstFat + done / kSector;
        if (!read(at, buffer_.data(), buffer_.size()) || !read(at + fatSectors, other_.data(), other_.size()))
            return false;
        if (std::memcmp(buffer_.data(), other_.data(), n) != 0) return false;
    }
    return bytes > 0;
}

bool RaidVolumeCheck::readClusters(const RaidClusterArea& area, const std::vector<std::uint32_t>& clusters,
                                   std::size_t limit, std::vector<std::uint8_t>& out)
{
    out.clear();
    const std::size_t clusterBytes = std::size_t(area.sectorsPerCluster) * kSector;
    for (std::uint32_t c : clusters) {
        const auto at = area.SectorOf(c);
        const std::size_t bytes = std::min(clusterBytes, limit - out.size());
        if (!at || bytes == 0) break;
        const std::size_t done = out.size();
        out.resize(done + (bytes + kSector - 1) / kSector * kSector);
        if (!read(*at, out.data() + done, out.size() - done)) return false;
        out.resize(done + bytes);
    }
    return !out.empty();
}

RaidSectorReader RaidVolumeCheck::reader()
{
    return [this](std::uint64_t sector, void* buffer, std::size_t bytes) { return read(sector, buffer, bytes); };
}

int RaidVolumeCheck::judgeFiles(std::vector<RaidListedFile>& files,
                                const std::function<void(RaidListedFile&)>& resolve)
{
    RaidPickSample(files, kRaidContentFiles);
    int points = 0;
    std::uint8_t first[kSector], before[kSector], after[kSector];
    for (RaidListedFile& file : files) {
        if (stopped()) break;
        // A sector that cannot be read tells nothing either way.
        if (!read(file.FirstSector, first, kSector)) continue;
        points += signatures_->FirstSector(file.Extension, first, std::size_t(std::min<std::uint64_t>(file.Size, kSector)));
        const std::uint64_t block = blockSectors_;
        if (block == 0 || file.Size <= 2 * kSector) continue;
        resolve(file);
        // The sector just after each of the first block boundaries inside
        // the file, and the file's sector before it.
        std::size_t looked = 0;
        std::uint64_t fileSector = 0;             // of the run's first sector
        std::optional<std::uint64_t> previous;    // the last sector of the run before
        const std::uint64_t fileSectors = file.Size / kSector;  // whole sectors the file fills
        for (const auto& [start, count] : file.Runs) {
            if (looked >= kRaidContentBoundaries || fileSector >= fileSectors || stopped()) break;
            if (count == 0 || count > UINT64_MAX - block || start > UINT64_MAX - block - count) break;
            for (std::uint64_t x = (start + block - 1) / block * block; x < start + count; x += block) {
                const std::uint64_t at = fileSector + (x - start);
                if (at == 0) continue;  // the file's first sector, judged above
                if (at >= fileSectors || looked >= kRaidContentBoundaries) break;
                const std::optional<std::uint64_t> prior = x > start ? std::optional<std::uint64_t>(x - 1) : previous;
                if (!prior) break;
                ++looked;
                if (!read(*prior, before, kSector) || !read(x, after, kSector)) continue;
                points += signatures_->AfterBoundary(before, after);
            }
            fileSector += count;
            previous = start + count - 1;
        }
    }
    return points;
}

void RaidVolumeCheck::listNtfsRecord(std::uint8_t* record, std::size_t recordBytes, std::uint64_t number)
{
    // The records NTFS keeps for itself (0 to 23) hold no user files.
    if (number < 24 || ntfsClusterUnits_ == 0) return;
    if (ntfs::ApplyFixup(record, recordBytes, "FILE") != ntfs::FixupStatus::Ok) return;
    const ntfs::FileRecord r(record, recordBytes);
    if ((r.Flags() & 1) == 0 || r.IsDirectory() || r.BaseReference() != 0) return;
    const auto data = r.FindNamed(ntfs::AttrData, u"");
    if (!data || !data->nonResident || data->lowestVcn != 0 || data->realSize == 0) return;
    const std::u16string name = ntfs::RecordLongFileName(r);
    if (name.empty() || name[0] == u'$') return;
    std::vector<ntfs::RunExtent> runs;
    ntfs::DecodeRunList(data->bytes, data->runsOffset, 0, runs);
    RaidListedFile file;
    file.Extension = RaidNameExtension(name);
    file.Size = data->realSize;
    std::uint64_t sectorsListed = 0;
    // The runs up to the first hole (a sparse run has no sectors to read).
    for (const ntfs::RunExtent& run : runs) {
        if (run.lcn < 0 || run.length == 0 || file.Runs.size() >= kRaidContentRuns ||
            sectorsListed >= kRaidContentReachBytes / kSector)
            break;
        const auto at = offsetBy(ntfsStart_, std::uint64_t(run.lcn), ntfsClusterUnits_);
        const std::uint64_t sectors = ntfs::SaturatingProduct(run.length, ntfsClusterUnits_);
        if (!at || sectors == 0 || *at > UINT64_MAX - sectors) break;
        file.Runs.emplace_back(*at, sectors);
        sectorsListed += std::min(sectors, kRaidContentReachBytes / kSector);
    }
    if (file.Runs.empty()) return;
    file.FirstSector = file.Runs.front().first;
    listed_.push_back(std::move(file));
}

int RaidVolumeCheck::Evidence(const std::vector<FoundVolume>& volumes, std::uint64_t spanBytes)
{
    spanBytes = std::min(spanBytes, kRaidEvidenceSpanLimit);
    int evidence = 0;
    content_ = 0;
    const std::size_t checked = std::min<std::size_t>(3, volumes.size());
    for (std::size_t i = 0; i < checked; ++i) {
        if (stopped()) break;
        const FoundVolume& v = volumes[i];
        if (v.PartitionType == 0) continue;
        switch (ClassifyBootSector(v.FirstSector.data())) {
        case BootSectorKind::Ntfs: evidence += evidenceNtfs(v, spanBytes); break;
        case BootSectorKind::Fat: evidence += evidenceFat(v, spanBytes); break;
        case BootSectorKind::ExFat: evidence += evidenceExFat(v); break;
        case BootSectorKind::None: break;
        }
    }
    return evidence;
}

int RaidVolumeCheck::evidenceNtfs(const FoundVolume& v, std::uint64_t span)
{
    const auto boot = ntfs::ParseBootSector(ByteReader(v.FirstSector.data(), kSector));
    if (!boot) return 0;
    int evidence = 0;
    // The backup boot sector lies right after the sectors the volume counts.
    const std::uint64_t unitsPerSector = boot->bytesPerSector / kSector;
    const auto backup = offsetBy(v.StartSector, boot->totalSectors, unitsPerSector);
    std::uint8_t sector[kSector];
    if (backup && read(*backup, sector, kSector) && std::memcmp(sector, v.FirstSector.data(), kSector) == 0)
        ++evidence;

    const std::uint64_t spc = boot->ClusterUnits();
    const std::size_t recordBytes = boot->recordBytes;
    const auto mft = offsetBy(v.StartSector, boot->mftCluster, spc);
    if (!mft || recordBytes < kSector || spc == 0) return evidence;

    // $MFTMirr keeps a copy of the first four records, byte for byte.
    const std::size_t mirrored = 4 * recordBytes;
    const auto mirror = offsetBy(v.StartSector, boot->mftMirrCluster, spc);
    buffer_.assign(mirrored, 0);
    other_.assign(mirrored, 0);
    const bool firstRecords = read(*mft, buffer_.data(), mirrored);
    if (firstRecords && mirror && read(*mirror, other_.data(), mirrored) &&
        std::memcmp(buffer_.data(), "FILE", 4) == 0 && buffer_ == other_)
        ++evidence;

    // Where the $MFT's records lie: the runs of record 0's data.
    buffer_.resize(recordBytes);
    if (!firstRecords && !read(*mft, buffer_.data(), recordBytes)) return evidence;
    if (ntfs::ApplyFixup(buffer_.data(), recordBytes, "FILE") != ntfs::FixupStatus::Ok) return evidence;
    const auto data = ntfs::FileRecord(buffer_.data(), recordBytes).Find(ntfs::AttrData);
    if (!data || !data->nonResident) return evidence;
    std::vector<ntfs::RunExtent> runs;
    ntfs::DecodeRunList(data->bytes, data->runsOffset, 0, runs);
    if (runs.empty() || runs.front().lcn != std::int64_t(boot->mftCluster)) return evidence;
    listed_.clear();
    ntfsStart_ = v.StartSector;
    ntfsClusterUnits_ = spc;
    if (mftRunsInPlace(v.StartSector, *boot, runs, span)) ++evidence;
    if (rootIndexInPlace(v.StartSector, *boot, runs.front())) ++evidence;
    // The records read list the files: their runs are known already.
    if (listing()) content_ += judgeFiles(listed_, [](RaidListedFile&) {});
    return evidence;
}

bool RaidVolumeCheck::mftRunsInPlace(std::uint64_t volumeStart, const ntfs::BootInfo& boot,
                                     const std::vector<ntfs::RunExtent>& runs, std::uint64_t span)
{
    // Every record carries its own number, across as many stripe blocks as
    // the runs cover (at least the span asked for).
    const std::uint64_t recordBytes = boot.recordBytes;
    const std::uint64_t cap = std::max(span, kRaidEvidenceCapBytes) / recordBytes;
    std::uint64_t number = 0, consistent = 0;
    for (const ntfs::RunExtent& run : runs) {
        if (run.lcn < 0 || number >= cap) break;  // a sparse run holds no records
        const auto at = offsetBy(volumeStart, std::uint64_t(run.lcn), boot.ClusterUnits());
        if (!at) return false;
        const std::uint64_t records = std::min(ntfs::SaturatingProduct(run.length, boot.clusterBytes) / recordBytes,
                                               cap - number);
        const auto placed = mftRecordsInPlace(*at, recordBytes, number, records);
        if (!placed) return false;
        consistent += *placed;
        number += records;
    }
    return consistent >= 2;
}

bool RaidVolumeCheck::rootIndexInPlace(std::uint64_t volumeStart, const ntfs::BootInfo& boot,
                                       const ntfs::RunExtent& firstRun)
{
    // The root folder is record 5, in the first run.
    constexpr std::uint64_t rootRecord = 5;
    const std::size_t recordBytes = boot.recordBytes;
    if (ntfs::SaturatingProduct(firstRun.length, boot.clusterBytes) < (rootRecord + 1) * recordBytes) return false;
    const auto mft = offsetBy(volumeStart, std::uint64_t(firstRun.lcn), boot.ClusterUnits());
    buffer_.assign(recordBytes, 0);
    if (!mft || !read(*mft + rootRecord * recordBytes / kSector, buffer_.data(), recordBytes) ||
        ntfs::ApplyFixup(buffer_.data(), recordBytes, "FILE") != ntfs::FixupStatus::Ok)
        return false;
    const auto index = ntfs::FileRecord(buffer_.data(), recordBytes).Find(ntfs::AttrIndexAllocation);
    if (!index || !index->nonResident) return false;
    std::vector<ntfs::RunExtent> runs;
    ntfs::DecodeRunList(index->bytes, index->runsOffset, 0, runs);
    return indexBlocksInPlace(volumeStart, boot, runs, index->realSize);
}

bool RaidVolumeCheck::indexBlocksInPlace(std::uint64_t volumeStart, const ntfs::BootInfo& boot,
                                         const std::vector<ntfs::RunExtent>& runs, std::uint64_t bytes)
{
    const std::uint64_t blockBytes = boot.indexBlockBytes;
    const std::uint64_t clusterBytes = boot.clusterBytes;
    // A block's number counts clusters, or 512-byte units when blocks are
    // smaller than clusters.
    const std::uint64_t unit = blockBytes >= clusterBytes ? clusterBytes : kSector;
    std::size_t placed = 0, looked = 0;
    other_.resize(std::size_t(blockBytes));
    for (const ntfs::RunExtent& run : runs) {
        if (run.lcn < 0) continue;
        const std::uint64_t runBytes = ntfs::SaturatingProduct(run.length, clusterBytes);
        const std::uint64_t runStart = ntfs::SaturatingProduct(run.vcn, clusterBytes);
        const auto sector = offsetBy(volumeStart, std::uint64_t(run.lcn), boot.ClusterUnits());
        for (std::uint64_t at = 0; at + blockBytes <= runBytes; at += blockBytes) {
            const std::uint64_t position = runStart + at;
            if (position >= bytes || looked >= kRaidIndexBlocks || stopped()) return placed > 0;
            ++looked;
            if (!sector || !read(*sector + at / kSector, other_.data(), other_.size())) return false;
            if (std::all_of(other_.begin(), other_.end(), [](std::uint8_t b) { return b == 0; })) continue;
            if (ntfs::ApplyFixup(other_.data(), other_.size(), "INDX") != ntfs::FixupStatus::Ok ||
                ByteReader(other_.data(), other_.size()).le64or(0x10) != position / unit)
                return false;
            ++placed;
        }
    }
    return placed > 0;
}

std::optional<std::uint64_t> RaidVolumeCheck::mftRecordsInPlace(std::uint64_t sector, std::size_t recordBytes,
                                                                std::uint64_t firstNumber, std::uint64_t records)
{
    std::uint64_t consistent = 0;
    constexpr std::uint64_t piece = 1u << 20;
    const std::uint64_t perPiece = std::max<std::uint64_t>(1, piece / recordBytes);
    for (std::uint64_t first = 0; first < records; first += perPiece) {
        if (stopped()) return std::nullopt;
        const std::uint64_t count = std::min(perPiece, records - first);
        other_.assign(std::size_t(count * recordBytes), 0);
        if (!read(sector + first * recordBytes / kSector, other_.data(), other_.size())) return std::nullopt;
        for (std::uint64_t k = 0; k < count; ++k) {
            const ByteReader r(other_.data() + k * recordBytes, recordBytes);
            // A record never written is zeros; one formatted but never
            // used keeps 0 as its number, an older one no number at all.
            // Anything else in the MFT's place is not where it belongs.
            if (!r.equals(0, "FILE", 4)) {
                if (std::any_of(r.data(), r.data() + recordBytes, [](std::uint8_t b) { return b != 0; }))
                    return std::nullopt;
                continue;
            }
            if (r.le16or(4) < 0x30 || r.le32or(0x2C) == 0) continue;
            if (r.le32or(0x2C) != firstNumber + first + k) return std::nullopt;
            ++consistent;
            if (listing() && listed_.size() < kRaidContentListed)
                listNtfsRecord(other_.data() + k * recordBytes, recordBytes, firstNumber + first + k);
        }
    }
    return consistent;
}

int RaidVolumeCheck::evidenceFat(const FoundVolume& v, std::uint64_t span)
{
    FatLayout f;
    if (!fatLayoutOf(v, f)) return 0;
    int evidence =
        fatCopiesAgree(f.firstFat, f.p.SectorsPerFat, f.fatCount, std::max(span, kRaidEvidenceCapBytes)) ? 1 : 0;
    if (f.area.bound <= 2 || stopped()) return evidence;

    // The root folder: its own region (FAT12/16) or its chain (FAT32).
    FatEntries table(reader(), f.kind, f.firstFat, f.p.SectorsPerFat, f.area.bound);
    std::vector<std::uint8_t>& dir = other_;
    bool rootRead = false;
    if (f.kind == fat::Fat32) {
        rootRead = readClusters(f.area, table.Chain(f.p.RootCluster, kRaidFolderClusters), kRaidFolderBytes, dir);
    } else {
        dir.assign(std::min<std::size_t>(std::size_t(f.p.RootDirSectors) * kSector, kRaidFolderBytes), 0);
        rootRead = !dir.empty() && read(f.rootStart, dir.data(), dir.size());
    }
    if (!rootRead || !saneFolder(ByteReader(dir.data(), dir.size()))) return evidence;
    ++evidence;
    listed_.clear();
    if (listing()) listFatFiles(ByteReader(dir.data(), dir.size()), f, listed_);

    // Folders below it, breadth first: each one's first entries name the
    // folder itself and its parent (0 for the root), and every entry it
    // holds is one a file system writes.
    std::vector<FolderRef> pending;
    const std::uint32_t root = f.kind == fat::Fat32 ? f.p.RootCluster : 0;
    collectFatFolders(ByteReader(dir.data(), dir.size()), f, 0, pending);
    std::vector<std::uint32_t> seen;
    for (std::size_t next = 0; next < pending.size() && seen.size() < kRaidEvidenceFolders && !stopped(); ++next) {
        const FolderRef folder = pending[next];
        if (std::find(seen.begin(), seen.end(), folder.cluster) != seen.end()) continue;
        seen.push_back(folder.cluster);
        if (!readClusters(f.area, table.Chain(folder.cluster, kRaidFolderClusters), kRaidFolderBytes, dir)) continue;
        const ByteReader d(dir.data(), dir.size());
        if (!dotsPointBack(d, f.kind, folder.cluster, folder.parent, root) || !saneFolder(d)) continue;
        ++evidence;
        collectFatFolders(d, f, folder.cluster, pending);
        if (listing()) listFatFiles(d, f, listed_);
    }
    if (listing() && !stopped())
        content_ += judgeFiles(listed_, [&](RaidListedFile& file) { resolveClusters(file, f.area, table); });
    return evidence;
}

int RaidVolumeCheck::evidenceExFat(const FoundVolume& v)
{
    exfat::BootGeometry g;
    if (exfat::ParseBootSector(ByteReader(v.FirstSector.data(), kSector), g) != exfat::BootCheck::Ok) return 0;
    const auto fatStart = offsetBy(v.StartSector, g.fatOffset, 1);
    const auto heap = offsetBy(v.StartSector, g.heapOffset, 1);
    if (!fatStart || !heap) return 0;
    const auto bound = std::uint32_t(std::min<std::uint64_t>(std::uint64_t(g.clusterCount) + 2, 0x0FFFFFF7));
    const RaidClusterArea area{*heap, g.sectorsPerCluster, bound};
    FatEntries table(reader(), fat::Fat32, *fatStart, g.fatLength, bound);
    std::vector<std::uint8_t>& dir = other_;
    if (!readClusters(area, table.Chain(g.rootCluster, kRaidFolderClusters), kRaidFolderBytes, dir)) return 0;
    int evidence = 0;

    // The allocation bitmap has a bit for every cluster; the up-case table
    // is where its entry says, with the checksum the entry gives.
    const ByteReader root(dir.data(), dir.size());
    std::optional<std::size_t> bitmap, upcase;
    for (std::size_t off = 0; off + exfat::kEntryBytes <= root.size(); off += exfat::kEntryBytes) {
        const std::uint8_t type = root.u8or(off);
        if (type == exfat::TypeEndOfDirectory) break;
        if (type == exfat::TypeBitmap && !bitmap) bitmap = off;
        if (type == exfat::TypeUpcase && !upcase) upcase = off;
    }
    if (bitmap && root.le64or(*bitmap + 24) == (std::uint64_t(g.clusterCount) + 7) / 8) ++evidence;
    std::vector<FolderRef> pending;
    listed_.clear();
    std::vector<RaidListedFile>* files = listing() ? &listed_ : nullptr;
    if (exFatFolderVerifies(root, pending, files)) ++evidence;
    if (upcase) {
        const std::uint32_t checksum = root.le32or(*upcase + 4);
        const std::uint32_t first = root.le32or(*upcase + 20);
        const std::uint64_t length = root.le64or(*upcase + 24);
        if (length > 0 && length <= kRaidUpcaseBytes) {
            const std::size_t clusters = std::size_t((length + g.ClusterBytes() - 1) / g.ClusterBytes());
            if (readClusters(area, table.Chain(first, clusters), kRaidUpcaseBytes, buffer_) && buffer_.size() >= length &&
                exfat::TableChecksum(ByteReader(buffer_.data(), std::size_t(length))) == checksum)
                ++evidence;
        }
    }

    // Folders below the root, breadth first: every entry set in them
    // carries its checksum.
    std::vector<std::uint32_t> seen;
    for (std::size_t next = 0; next < pending.size() && seen.size() < kRaidEvidenceFolders && !stopped(); ++next) {
        const FolderRef folder = pending[next];
        if (std::find(seen.begin(), seen.end(), folder.cluster) != seen.end()) continue;
        seen.push_back(folder.cluster);
        const std::uint64_t wanted =
            std::min<std::uint64_t>((folder.length + g.ClusterBytes() - 1) / g.ClusterBytes(), kRaidFolderClusters);
        std::vector<std::uint32_t> clusters;
        if (folder.contiguous) {
            for (std::uint64_t k = 0; k < wanted && folder.cluster + k < bound; ++k)
                clusters.push_back(std::uint32_t(folder.cluster + k));
        } else {
            clusters = table.Chain(folder.cluster, std::size_t(wanted));
        }
        if (!readClusters(area, clusters, kRaidFolderBytes, dir)) continue;
        if (exFatFolderVerifies(ByteReader(dir.data(), dir.size()), pending, files)) ++evidence;
    }
    if (listing() && !stopped()) {
        // Where each file's data starts; files whose first cluster lies
        // outside the heap are left out.
        std::erase_if(listed_, [&](RaidListedFile& file) {
            const auto at = area.SectorOf(file.FirstCluster);
            if (at) file.FirstSector = *at;
            return !at;
        });
        content_ += judgeFiles(listed_, [&](RaidListedFile& file) { resolveClusters(file, area, table); });
    }
    return evidence;
}

RaidCheckOutcome RaidVolumeCheck::Test(const std::uint8_t* sector0, std::vector<FoundVolume>& volumes,
                                       std::uint64_t evidenceSpan)
{
    RaidCheckOutcome out;
    if (!WalkChecked(sector0, volumes) || volumes.empty()) return out;
    out.Score = Score(volumes);
    out.Passed = out.Score > 0 && !stopped();
    if (out.Passed && evidenceSpan) {
        out.Evidence = Evidence(volumes, evidenceSpan);
        out.Content = content_;
    }
    return out;
}
