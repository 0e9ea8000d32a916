// The quick search and the boot-sector tests that both searches share.
#include <QString>
#include <algorithm>
#include <cstring>
#include <vector>

#include "devices/ByteReader.h"
#include "devices/FatBoot.h"
#include "devices/PartitionTable.h"
#include "devices/SizeText.h"
#include "lostpartition/ThreadForSearchVolume.h"
#include "scanners/exfat/ExFatFormat.h"
#include "scanners/ntfs/NtfsBoot.h"
#include "scanners/ntfs/NtfsRecord.h"

namespace {

// The first sector of a FAT: the media byte 0xF8 or 0xF0, then 0xFF 0xFF.
bool fatMark(const std::uint8_t* s)
{
    return (s[0] == 0xF8 || s[0] == 0xF0) && s[1] == 0xFF && s[2] == 0xFF;
}

bool bootMark(const std::uint8_t* s)
{
    return s[510] == 0x55 && s[511] == 0xAA;
}

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b)
{
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

std::uint64_t saturatingMul(std::uint64_t a, std::uint64_t b)
{
    if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
    return a * b;
}

}  // namespace

// Where the quick pass may jump, and which sectors it passes unread.
//
// Stops: the first and the last sector of every partition a table names
// (the source's own, in its first sector; and the one in the first sector
// of a volume found by its backup, a table made over an old volume); the
// last one may hold an NTFS backup boot sector, and the chunk read there
// holds what follows the partition. No jump passes a stop: a volume image
// kept as a file, or the remnant of an earlier layout, may give any size.
//
// Held volumes: those found only by a backup boot sector. Their first
// sector is gone, so what lies inside them is not known to be theirs: a
// partition made over an old volume, or the images and remnants a volume
// holds. No jump from inside one passes its end. The pass reads a held
// volume only where a newer layout would begin: its first
// kHeldLookSectors, as many after each place a jump lands in it (the next
// volume of a layout made over it, right behind the one found), and
// kProbeSectors at each MiB of the source (tools begin a layout's
// partitions at whole MiBs: the first at 1 MiB mostly, on cards at 4 or
// 16 MiB or more, the next ones at the first whole MiB behind the one
// before, or further on). The rest of it is passed unread, up to the next
// stop or its end, as a volume found by its own boot sector is jumped
// over. A partition that begins off a MiB, or an NTFS whose first sector
// is gone (its backup lies at its end), inside a held volume is left to
// the deep search.
class ThreadForSearchVolume::PassPlan {
public:
    void AddStops(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& partitions)
    {
        for (const auto& [first, count] : partitions) {
            stops_.push_back(first);
            if (count != 0) stops_.push_back(saturatingAdd(first, count - 1));
        }
        std::sort(stops_.begin(), stops_.end());
        stops_.erase(std::unique(stops_.begin(), stops_.end()), stops_.end());
    }

    void Hold(std::uint64_t first, std::uint64_t last)
    {
        if (last < first) return;
        held_.push_back(Held{first, last, saturatingAdd(first, kHeldLookSectors)});
    }

    // The furthest a jump from the volume found at here may go.
    std::uint64_t Limit(std::uint64_t here) const
    {
        std::uint64_t limit = UINT64_MAX;
        const auto stop = std::upper_bound(stops_.begin(), stops_.end(), here);
        if (stop != stops_.end()) limit = *stop;
        for (const Held& h : held_)
            if (h.first <= here && here <= h.last) limit = std::min(limit, saturatingAdd(h.last, 1));
        return limit;
    }

    // A jump landed at sector: the held volumes it is inside are read from there on for a while.
    void Landed(std::uint64_t sector)
    {
        for (Held& h : held_)
            if (h.first < sector && sector <= h.last)
                h.lookEnd = std::max(h.lookEnd, saturatingAdd(sector, kHeldLookSectors));
    }

    // The first sector at or after sector that the pass reads: the unread
    // part of a held volume is passed up to its end, the next stop or the
    // next probe.
    std::uint64_t NextRead(std::uint64_t sector)
    {
        for (;;) {
            const Held* in = innermost(sector);
            if (!in || sector < in->lookEnd) return sector;
            const auto stop = std::lower_bound(stops_.begin(), stops_.end(), sector);
            if (stop != stops_.end() && *stop == sector) return sector;
            const std::uint64_t probe = probeAtOrAfter(sector);
            if (sector >= probeBefore(sector) && sector < saturatingAdd(probeBefore(sector), kProbeSectors))
                return sector;
            const std::uint64_t nextStop = stop != stops_.end() ? *stop : UINT64_MAX;
            std::uint64_t to = std::min(nextStop, probe);
            for (const Held& h : held_)
                if (h.first < sector && sector <= h.last) to = std::min(to, saturatingAdd(h.last, 1));
            if (to <= sector) return sector;
            // At a stop or past a held volume's end the pass reads on for
            // a while; at a probe alone, its few sectors.
            if (to != probe || to == nextStop) Landed(to);
            sector = to;
        }
    }

    // How many of count sectors from sector to read at once: a held
    // volume's look or probe ends where it ends.
    std::uint32_t ReadCount(std::uint64_t sector, std::uint32_t count) const
    {
        const Held* in = innermost(sector);
        if (!in) return count;
        std::uint64_t end = UINT64_MAX;
        if (sector < in->lookEnd) end = in->lookEnd;
        else if (sector < saturatingAdd(probeBefore(sector), kProbeSectors))
            end = saturatingAdd(probeBefore(sector), kProbeSectors);
        return std::uint32_t(std::min<std::uint64_t>(count, end - std::min(end, sector)));
    }

private:
    // Probes lie at every MiB of the source.
    static constexpr std::uint64_t kProbeEvery = 2048;
    // The last probe sector at or before sector (sector 0 the first).
    static std::uint64_t probeBefore(std::uint64_t sector) { return sector / kProbeEvery * kProbeEvery; }
    // The first probe sector at or after sector.
    static std::uint64_t probeAtOrAfter(std::uint64_t sector)
    {
        const std::uint64_t p = probeBefore(sector);
        if (p == sector) return p;
        return p > UINT64_MAX - kProbeEvery ? UINT64_MAX : p + kProbeEvery;
    }

    struct Held {
        std::uint64_t first = 0, last = 0;
        std::uint64_t lookEnd = 0;  // read up to here
    };
    // The held volume around sector that begins last (its own first sector is read, never passed).
    const Held* innermost(std::uint64_t sector) const
    {
        const Held* best = nullptr;
        for (const Held& h : held_)
            if (h.first < sector && sector <= h.last && (!best || h.first > best->first)) best = &h;
        return best;
    }

    std::vector<std::uint64_t> stops_;  // ascending
    std::vector<Held> held_;
};

void ThreadForSearchVolume::QuickSearch()
{
    ScanBootSectors();
}

void ThreadForSearchVolume::ScanBootSectors()
{
    std::vector<std::uint8_t> buffer(std::size_t(std::min<std::uint64_t>(kSearchChunkSectors, totalSectors_)) * kSectorSize);
    const std::uint8_t kind = quickKind_;
    const QString reading = tr("Reading Sector") + u' ';
    const QString of = tr(" of ") + QString::number(totalSectors_);
    emit SetMaxProgressValue(100);

    PassPlan plan;
    plan.AddStops(TablePartitions(0));
    std::uint64_t start = 0;
    // The place is told once a chunk's length: a held volume is read in
    // probes of a few sectors at each MiB.
    std::uint64_t told = UINT64_MAX;
    while (start < totalSectors_) {
        if (told == UINT64_MAX || start / kSearchChunkSectors != told / kSearchChunkSectors) {
            told = start;
            emit ProcessInfo(reading + QString::number(start) + of);
            emit SetProgressValue(ulong(start * 100 / totalSectors_));
        }
        if (stopRequested()) break;
        const std::uint64_t read = plan.NextRead(start);
        if (read != start) {
            start = read;
            continue;
        }
        const std::uint64_t data = reader_.NextDataSector(start);
        if (data > start) {  // a hole: zeros hold no boot sector
            start = data;
            continue;
        }
        const std::uint32_t count =
            plan.ReadCount(start, std::uint32_t(std::min<std::uint64_t>(kSearchChunkSectors, totalSectors_ - start)));
        reader_.ReadChunk(start, count, buffer.data(), count);

        // A jump that lands inside this chunk goes on in it, as if the
        // chunk had been read from there.
        std::uint64_t base = start;
        std::uint64_t next = start + count;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint8_t* s = buffer.data() + std::size_t(i) * kSectorSize;
            if (!bootMark(s)) continue;
            Found f;
            if (!CheckBootSector(s, start + i, kind, &f)) continue;
            // Jump by the test's skip from where the chunk was read, but
            // always past the boot sector just found and never past the
            // volume, a stop or the end of a held volume it lies in.
            const std::uint64_t here = start + i;
            std::uint64_t to = saturatingAdd(base, f.skip);
            to = std::min(to, std::max(saturatingAdd(f.end, 1), here + 1));
            to = std::max(std::min(to, plan.Limit(here)), here + 1);
            if (f.byBackup) {
                plan.AddStops(TablePartitions(f.start));
                plan.Hold(f.start, f.end);
            }
            if (to > here + 1) plan.Landed(to);
            if (to >= start + count || plan.NextRead(to) != to) {
                next = to;
                break;
            }
            base = to;
            i = std::uint32_t(to - start) - 1;
        }
        start = next;
    }
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> ThreadForSearchVolume::TablePartitions(std::uint64_t sector)
{
    std::vector<std::pair<std::uint64_t, std::uint64_t>> parts;
    const PartitionTable table = ReadPartitionTable([&](std::uint64_t s, void* buffer, std::size_t bytes) {
        if (bytes == 0 || bytes % kSectorSize != 0 || bytes / kSectorSize > UINT32_MAX) return false;
        if (s > UINT64_MAX - sector) return false;
        return reader_.ReadSectors(sector + s, std::uint32_t(bytes / kSectorSize), static_cast<std::uint8_t*>(buffer));
    });
    for (const TableEntry& e : table.entries)
        if (e.start != 0 && e.start <= UINT64_MAX - sector) parts.emplace_back(sector + e.start, e.count);
    return parts;
}

bool ThreadForSearchVolume::CheckBootSector(const std::uint8_t* s, std::uint64_t sector, std::uint8_t kind, Found* found)
{
    switch (ClassifyBootSector(s)) {
    case BootSectorKind::Ntfs: return CheckNtfsBootSector(s, sector, kind, found);
    case BootSectorKind::ExFat: return CheckExFatBootSector(s, sector, kind, found);
    case BootSectorKind::Fat: return CheckFatBootSector(s, sector, kind, found);
    case BootSectorKind::None: break;
    }
    return false;
}

bool ThreadForSearchVolume::IsMftRecordAt(std::uint64_t sector)
{
    std::uint8_t record[1024];
    if (!reader_.ReadSectors(sector, 2, record)) return false;
    if (std::memcmp(record, "FILE", 4) != 0 || (record[4] != '*' && record[4] != '0')) return false;
    if (ntfs::ApplyFixup(record, sizeof record, "FILE") != ntfs::FixupStatus::Ok) return false;
    return ntfs::RecordFileName(ntfs::FileRecord(record, sizeof record)) == u"$MFT";
}

bool ThreadForSearchVolume::CheckNtfsBootSector(const std::uint8_t* boot, std::uint64_t sector, std::uint8_t kind,
                                                Found* found)
{
    const auto info = ntfs::ParseBootSector(ByteReader(boot, kSectorSize));
    if (!info) return false;
    // In 512-byte sectors, whatever the volume's own sector size.
    const std::uint64_t unit = info->bytesPerSector / kSectorSize;
    const std::uint64_t total = saturatingMul(info->totalSectors, unit);
    const std::uint32_t spc = info->ClusterUnits();
    const std::uint64_t mftPos = saturatingMul(info->mftCluster, spc);
    const std::uint64_t mirrPos = saturatingMul(info->mftMirrCluster, spc);

    const auto accept = [&](std::uint64_t start, std::uint64_t skip) {
        const std::uint64_t count = ClampCount(start, total);
        auto rec = NewVolumeRecord(start, count, start + count);
        rec->FsSubtype = FsSubNtfs;
        rec->FsCode = FsCodeNtfs;
        rec->FileSystemName = QStringLiteral("NTFS");
        rec->NtfsClusterSectors = std::uint16_t(spc);
        rec->MftSector = mftPos;
        rec->MftMirrSector = mirrPos;
        if (found) *found = Found{kind, start, skip, start + count};
        AddVolume(kind, std::move(rec), NextName(QT_TR_NOOP("Std Vol ")));
        return true;
    };

    // 1. The backup boot sector at the end equals this one.
    if (total != 0 && sector <= UINT64_MAX - total) {
        std::uint8_t backup[kSectorSize];
        if (reader_.ReadSectors(sector + total, 1, backup) && std::memcmp(backup, boot, kSectorSize) == 0 &&
            !IsVolumeKnown(FsSubNtfs, sector))
            return accept(sector, total);
    }
    // 2, 3. Its $MFT or $MFTMirr holds the first record of the MFT.
    for (const std::uint64_t pos : {mftPos, mirrPos}) {
        if (pos == UINT64_MAX || sector > UINT64_MAX - pos) continue;
        if (IsMftRecordAt(sector + pos)) {
            if (IsVolumeKnown(FsSubNtfs, sector)) return false;
            return accept(sector, total);
        }
    }
    // 4. This is the backup at the end of a volume whose start is gone.
    if (total != 0 && sector >= total) {
        const std::uint64_t start = sector - total;
        for (const std::uint64_t pos : {mftPos, mirrPos}) {
            if (pos == UINT64_MAX || start > UINT64_MAX - pos) continue;
            if (IsMftRecordAt(start + pos)) {
                if (IsVolumeKnown(FsSubNtfs, start)) return false;
                const bool ok = accept(start, 1);
                if (found) found->byBackup = true;
                return ok;
            }
        }
    }
    return false;
}

bool ThreadForSearchVolume::CheckFatBootSector(const std::uint8_t* boot, std::uint64_t sector, std::uint8_t kind,
                                               Found* found)
{
    FatParameters p;
    if (!ParseFatBootSector(boot, p)) return false;
    const ByteReader r(boot, kSectorSize);
    std::uint8_t fat[kSectorSize];
    std::uint64_t start = sector;
    bool byBackup = false;
    if (!reader_.ReadSectors(sector + p.ReservedSectors, 1, fat) || !fatMark(fat)) {
        // A FAT32 backup boot sector: its FAT lies behind the start of the
        // volume, the backup's own sector number (at 50) before it.
        const std::uint16_t backup = r.le16or(50);
        if (p.FatType != FsSubFat32 || backup == 0 || backup >= p.ReservedSectors || sector < backup) return false;
        start = sector - backup;
        if (!reader_.ReadSectors(start + p.ReservedSectors, 1, fat) || !fatMark(fat)) return false;
        byBackup = true;
    }
    // The volume's size is the boot sector's own total (16-bit at 19, else
    // 32-bit at 32), not what its FAT could describe.
    const std::uint64_t total = r.le16or(19) ? r.le16or(19) : r.le32or(32);
    if (total <= 4096) return false;
    if (IsVolumeKnown(p.FatType, start)) return false;

    const std::uint64_t count = ClampCount(start, total);
    auto rec = NewVolumeRecord(start, count, start + count - 1);
    rec->FsSubtype = p.FatType;
    rec->FsCode = FsCodeFat;
    rec->FileSystemName = p.RootCluster ? QStringLiteral("FAT32") : QStringLiteral("FAT");
    rec->ClusterSectors = p.SectorsPerCluster;
    rec->FatSize = p.SectorsPerFat;
    rec->FatStart = p.ReservedSectors;
    rec->RootDirSize = p.RootDirSectors;
    rec->RootDirCluster = p.RootCluster;
    // A volume found only by its backup may be an old one that a newer
    // partition now overlays: the search goes on right behind the backup.
    if (found) *found = Found{kind, start, byBackup ? 1 : total, start + count - 1, byBackup};
    AddVolume(kind, std::move(rec), NextName(QT_TR_NOOP("Std Vol ")));
    return true;
}

bool ThreadForSearchVolume::CheckExFatBootSector(const std::uint8_t* boot, std::uint64_t sector, std::uint8_t kind,
                                                 Found* found)
{
    exfat::BootGeometry geo;
    if (exfat::ParseBootSector(ByteReader(boot, kSectorSize), geo) != exfat::BootCheck::Ok) return false;
    std::uint8_t fat[kSectorSize];
    std::uint64_t start = sector;
    bool byBackup = false;
    if (!reader_.ReadSectors(sector + geo.fatOffset, 1, fat) || !fatMark(fat)) {
        // The first sector of the backup boot region, 12 sectors in.
        if (sector < 12 || !reader_.ReadSectors(sector - 12 + geo.fatOffset, 1, fat) || !fatMark(fat)) return false;
        start = sector - 12;
        byBackup = true;
    }
    const std::uint64_t size = std::uint64_t(geo.clusterCount) * geo.sectorsPerCluster;
    if (size <= 4096) return false;
    if (IsVolumeKnown(FsSubExFat, start)) return false;

    const std::uint64_t count = ClampCount(start, geo.volumeLength);
    auto rec = NewVolumeRecord(start, count, start + count - 1);
    rec->FsSubtype = FsSubExFat;
    rec->FsCode = FsCodeExFat;
    rec->FileSystemName = QStringLiteral("exFAT");
    // The byte holds clusters of up to 128 sectors; larger ones read 0.
    rec->ClusterSectors = geo.sectorsPerCluster <= 128 ? std::uint8_t(geo.sectorsPerCluster) : 0;
    rec->FatSize = std::uint32_t(geo.fatLength);
    rec->FatStart = std::uint32_t(geo.fatOffset);
    rec->RootDirCluster = geo.rootCluster;
    // The size shown is the volume's own (its sectors, as for NTFS and FAT),
    // not its cluster heap, which leaves out the boot region and the FAT.
    // Found by its backup boot region alone: the search goes on behind it.
    if (found) *found = Found{kind, start, byBackup ? 1 : geo.volumeLength - 1, start + count - 1, byBackup};
    AddVolume(kind, std::move(rec), NextName(QT_TR_NOOP("Std Vol ")));
    return true;
}
