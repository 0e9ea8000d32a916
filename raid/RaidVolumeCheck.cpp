#include "raid/RaidVolumeCheck.h"

#include <algorithm>
#include <cstring>

#include "devices/ByteReader.h"
#include "devices/DriveList.h"
#include "devices/FatBoot.h"
#include "devices/PartitionTable.h"
#include "scanners/exfat/ExFatFormat.h"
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

}  // namespace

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
    FatParameters p;
    const std::uint8_t* s = v.FirstSector.data();
    if (!ParseFatBootSector(s, p)) return 0;
    const ByteReader b(s, kSector);
    const int fatCount = b.u8or(16);
    const std::uint64_t firstFat = v.StartSector + p.ReservedSectors;
    const std::uint64_t fatSectors = p.SectorsPerFat;
    std::uint8_t sector[kSector];

    if (p.FatType != 2) {
        // FAT12 and FAT16: the copies agree, and the root folder holds
        // entries a file system writes.
        int points = 0;
        if (fatCount >= 2 && fatSectors > 0 && fatCopiesAgree(firstFat, fatSectors, fatCount, fatSectors * kSector))
            points += 3;
        const std::uint64_t root = firstFat + std::uint64_t(fatCount) * fatSectors;
        if (p.RootDirSectors > 0 && read(root, sector, kSector)) {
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
    if (read(firstFat, sector, kSector)) {
        const std::uint32_t first = ByteReader(sector, kSector).le32or(0);
        if (first == 0x0FFFFFF8 || p.RootCluster >= 2) points += 3;
    } else if (p.RootCluster >= 2) {
        points += 3;
    }
    if (stopped()) return points;

    // A folder of the root directory that begins with "." and "..".
    const std::uint64_t spc = p.SectorsPerCluster;
    const std::uint64_t fatArea = std::uint64_t(fatCount) * fatSectors;
    const std::uint64_t total = fatTotalSectors(b);
    if (total <= p.ReservedSectors + fatArea) return points;
    const std::uint64_t clusters = (total - p.ReservedSectors - fatArea) / spc;
    const std::uint64_t dataStart = firstFat + fatArea;
    const std::uint32_t window = std::uint32_t(std::min<std::uint64_t>(fatSectors, kRaidFatWindowSectors));
    buffer_.assign(std::size_t(window) * kSector, 0);
    if (!read(firstFat, buffer_.data(), buffer_.size())) return points;
    const std::uint64_t bound = std::min<std::uint64_t>(clusters + 2, 0x0FFFFFF7);
    std::vector<std::uint32_t> chain = fat::WalkChain(buffer_, fat::Fat32, p.RootCluster, std::uint32_t(bound));
    if (chain.size() > kRaidRootClustersScanned) chain.resize(kRaidRootClustersScanned);
    other_.assign(std::size_t(spc) * kSector, 0);
    for (std::uint32_t c : chain) {
        if (stopped()) break;
        const auto at = offsetBy(dataStart, c - 2, spc);
        if (!at || !read(*at, other_.data(), other_.size())) continue;
        const ByteReader dir(other_.data(), other_.size());
        for (std::size_t off = 0; off + 32 <= other_.size(); off += 32) {
            const std::uint8_t first = dir.u8or(off);
            if (first == 0) return points;  // end of the folder
            const std::uint8_t attr = dir.u8or(off + 11);
            if (first == 0xE5 || attr == 0x0F || attr == 0x08 || attr != 0x10) continue;
            const std::uint32_t cluster = std::uint32_t(dir.le16or(off + 20)) << 16 | dir.le16or(off + 26);
            if (cluster < 2 || cluster >= bound) continue;
            const auto folder = offsetBy(dataStart, cluster - 2, spc);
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

int RaidVolumeCheck::Evidence(const std::vector<FoundVolume>& volumes, std::uint64_t spanBytes)
{
    spanBytes = std::min(spanBytes, kRaidEvidenceSpanLimit);
    int evidence = 0;
    const std::size_t checked = std::min<std::size_t>(3, volumes.size());
    for (std::size_t i = 0; i < checked; ++i) {
        if (stopped()) break;
        const FoundVolume& v = volumes[i];
        if (v.PartitionType == 0) continue;
        switch (ClassifyBootSector(v.FirstSector.data())) {
        case BootSectorKind::Ntfs: evidence += evidenceNtfs(v, spanBytes); break;
        case BootSectorKind::Fat: evidence += evidenceFat(v, spanBytes); break;
        default: break;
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

    // Records of the $MFT's first run, each carrying its own number.
    const std::uint64_t spc = boot->ClusterUnits();
    const std::size_t recordBytes = boot->recordBytes;
    const auto mft = offsetBy(v.StartSector, boot->mftCluster, spc);
    if (!mft || recordBytes < kSector) return evidence;
    buffer_.assign(recordBytes, 0);
    if (!read(*mft, buffer_.data(), recordBytes) ||
        ntfs::ApplyFixup(buffer_.data(), recordBytes, "FILE") != ntfs::FixupStatus::Ok)
        return evidence;
    const auto data = ntfs::FileRecord(buffer_.data(), recordBytes).Find(ntfs::AttrData);
    if (!data || !data->nonResident) return evidence;
    std::vector<ntfs::RunExtent> runs;
    ntfs::DecodeRunList(data->bytes, data->runsOffset, 0, runs);
    if (runs.empty() || runs.front().lcn != std::int64_t(boot->mftCluster)) return evidence;
    // The whole first run, at least the span asked for where the run is that long.
    const std::uint64_t runBytes = ntfs::SaturatingProduct(runs.front().length, spc * kSector);
    const std::uint64_t bytes = std::min(runBytes, std::max(span, kRaidEvidenceCapBytes));
    const std::uint64_t records = bytes / recordBytes;
    std::uint64_t consistent = 0;
    constexpr std::uint64_t piece = 1u << 20;
    const std::uint64_t perPiece = std::max<std::uint64_t>(1, piece / recordBytes);
    for (std::uint64_t first = 0; first < records; first += perPiece) {
        if (stopped()) return evidence;
        const std::uint64_t count = std::min(perPiece, records - first);
        other_.assign(std::size_t(count * recordBytes), 0);
        if (!read(*mft + first * recordBytes / kSector, other_.data(), other_.size())) return evidence;
        for (std::uint64_t k = 0; k < count; ++k) {
            const ByteReader r(other_.data() + k * recordBytes, recordBytes);
            // A record never written is zeros; one formatted but never
            // used keeps 0 as its number, an older one no number at all.
            // Anything else in the MFT's place is not where it belongs.
            if (!r.equals(0, "FILE", 4)) {
                if (std::any_of(r.data(), r.data() + recordBytes, [](std::uint8_t b) { return b != 0; }))
                    return evidence;
                continue;
            }
            if (r.le16or(4) < 0x30 || r.le32or(0x2C) == 0) continue;
            if (r.le32or(0x2C) != first + k) return evidence;
            ++consistent;
        }
    }
    if (consistent >= 2) ++evidence;
    return evidence;
}

int RaidVolumeCheck::evidenceFat(const FoundVolume& v, std::uint64_t span)
{
    FatParameters p;
    if (!ParseFatBootSector(v.FirstSector.data(), p) || p.FatType != 2) return 0;  // FAT12/16 copies are scored
    const int fatCount = ByteReader(v.FirstSector.data(), kSector).u8or(16);
    return fatCopiesAgree(v.StartSector + p.ReservedSectors, p.SectorsPerFat, fatCount,
                          std::max(span, kRaidEvidenceCapBytes))
               ? 1
               : 0;
}

RaidCheckOutcome RaidVolumeCheck::Test(const std::uint8_t* sector0, std::vector<FoundVolume>& volumes,
                                       std::uint64_t evidenceSpan)
{
    RaidCheckOutcome out;
    if (!WalkChecked(sector0, volumes) || volumes.empty()) return out;
    out.Score = Score(volumes);
    out.Passed = out.Score > 0 && !stopped();
    if (out.Passed && evidenceSpan) out.Evidence = Evidence(volumes, evidenceSpan);
    return out;
}
