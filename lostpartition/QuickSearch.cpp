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

    // Starts of partitions named by the table in the first sector of a
    // volume found by a backup (a partition made over an old volume): no
    // jump passes one of them untried. Ascending.
    std::vector<std::uint64_t> named;
    std::uint64_t start = 0;
    while (start < totalSectors_) {
        emit ProcessInfo(reading + QString::number(start) + of);
        emit SetProgressValue(ulong(start * 100 / totalSectors_));
        if (stopRequested()) break;
        named.erase(named.begin(), std::lower_bound(named.begin(), named.end(), start));
        const std::uint64_t data = reader_.NextDataSector(start);
        if (data > start) {  // a hole: zeros hold no boot sector
            start = data;
            continue;
        }
        const std::uint32_t count = std::uint32_t(std::min<std::uint64_t>(kSearchChunkSectors, totalSectors_ - start));
        reader_.ReadChunk(start, count, buffer.data(), count);

        std::uint64_t next = start + count;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint8_t* s = buffer.data() + std::size_t(i) * kSectorSize;
            if (!bootMark(s)) continue;
            Found f;
            if (!CheckBootSector(s, start + i, kind, &f)) continue;
            // Jump by the test's skip from this chunk's start, but always
            // past the boot sector just found and never past the volume.
            const std::uint64_t here = start + i;
            std::uint64_t to = saturatingAdd(start, f.skip);
            to = std::min(to, std::max(saturatingAdd(f.end, 1), here + 1));
            next = std::max(to, here + 1);
            if (f.byBackup) {
                for (const std::uint64_t p : TablePartitionStarts(f.start))
                    if (p > here && p < totalSectors_) named.push_back(p);
                std::sort(named.begin(), named.end());
                named.erase(std::unique(named.begin(), named.end()), named.end());
            }
            const auto untried = std::upper_bound(named.begin(), named.end(), here);
            if (untried != named.end()) next = std::min(next, *untried);
            break;
        }
        start = next;
    }
}

std::vector<std::uint64_t> ThreadForSearchVolume::TablePartitionStarts(std::uint64_t sector)
{
    std::vector<std::uint64_t> starts;
    const PartitionTable table = ReadPartitionTable([&](std::uint64_t s, void* buffer, std::size_t bytes) {
        if (bytes == 0 || bytes % kSectorSize != 0 || bytes / kSectorSize > UINT32_MAX) return false;
        if (s > UINT64_MAX - sector) return false;
        return reader_.ReadSectors(sector + s, std::uint32_t(bytes / kSectorSize), static_cast<std::uint8_t*>(buffer));
    });
    for (const TableEntry& e : table.entries)
        if (e.start != 0 && e.start <= UINT64_MAX - sector) starts.push_back(sector + e.start);
    return starts;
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
