// Sector reads, the boot sector, the $MFT runs and FILE-record reads.
#include <algorithm>
#include <cstring>

#include "devices/GlobalApp.h"
#include "devices/SectorAccess.h"
#include "devices/UnreadableSectors.h"
#include "scanners/ntfs/NTFileSys.h"
#include "scanners/ntfs/NtfsBoot.h"
#include "scanners/ntfs/NtfsRunList.h"

namespace {
// Records read ahead at most by a sequential pass.
constexpr std::uint64_t ReadAheadBytes = 256 * 1024;
}  // namespace

// The sector number counts from the start of the source, not of the volume, so callers add
// VolumeStart first. A source that cannot be opened gives the same 0 as a failed read.
int NTFileSys::ReadSectorsFromPath(std::uint64_t absoluteSector, void* buffer, std::uint32_t sectorCount)
{
    auto src = SourceTable::Get(SourcePath);
    if (!src) return 0;
    // A short read is a failed read: the rest of the buffer is zeros.
    return ReadSourceSectors(*src, absoluteSector, buffer, std::size_t(sectorCount) * 512) ? 1 : 0;
}

// The sector is relative to the volume. The read goes through SourcePath or SourceDrive, depending
// on ReadThroughPath. The path branch fills whole sectors, so the buffer needs room for byteCount
// rounded up to 512: a request for 1000 bytes asks for 2 sectors, 1024 bytes.
int NTFileSys::ReadSectors(std::uint64_t sector, void* buffer, std::uint32_t byteCount)
{
    const std::uint64_t sectors = (std::uint64_t(byteCount) + 511) / 512;
    // VolumeSectors of 0 turns the check off. Comparing against VolumeSectors - sector, rather
    // than adding sector and sectors, keeps a huge sector number from wrapping round and passing.
    if (VolumeSectors != 0 && (sector > VolumeSectors || sectors > VolumeSectors - sector)) return 0;
    if (sector > UINT64_MAX - VolumeStart) return 0;
    const std::uint64_t absolute = VolumeStart + sector;
    if (ReadThroughPath) return ReadSectorsFromPath(absolute, buffer, std::uint32_t(sectors));
    return ReadWriteSectors(SourceDrive, absolute, buffer, byteCount);
}

// Finds where the sectors lie in the source without reading them, with the same bounds as
// ReadSectors, so that a caller can take the range straight from the file.
bool NTFileSys::LocateSectors(std::uint64_t sector, std::uint64_t count, SourceFileRun& run)
{
    // The byte count must fit 32 bits: at most 8388607 sectors, or 4294966784 bytes.
    if (count == 0 || count > UINT32_MAX / 512) return false;
    if (VolumeSectors != 0 && (sector > VolumeSectors || count > VolumeSectors - sector)) return false;
    if (sector > UINT64_MAX - VolumeStart) return false;
    const std::uint64_t absolute = VolumeStart + sector;
    // The path branch turns the sector into a byte offset, so sectors beyond UINT64_MAX / 512
    // would wrap there.
    if (absolute > UINT64_MAX / 512) return false;
    if (ReadThroughPath) return LocateFileRun(SourceTable::Get(SourcePath), absolute * 512, count * 512, run);
    return LocateSectorRun(SourceDrive, absolute, count * 512, run);
}

// The handle serves drive reads only. Without one, or when reading through a path, the call
// becomes a plain ReadSectors.
int NTFileSys::ReadCluster(std::uint64_t cluster, std::uint16_t sectorOffset, void* buffer, std::uint16_t sectorCount,
                           BlockSource* handle)
{
    // Rearranged from cluster * SectorsPerCluster + sectorOffset <= UINT64_MAX, so the next line
    // cannot overflow. The zero test comes first because of the division.
    if (SectorsPerCluster == 0 || cluster > (UINT64_MAX - sectorOffset) / SectorsPerCluster) return 0;
    const std::uint64_t sector = cluster * SectorsPerCluster + sectorOffset;
    if (!handle || ReadThroughPath) return ReadSectors(sector, buffer, std::uint32_t(sectorCount) * 512);
    // This branch bypasses ReadSectors, so the volume bounds are checked here again.
    if (VolumeSectors != 0 && (sector > VolumeSectors || sectorCount > VolumeSectors - sector)) return 0;
    return ReadWriteSectors(SourceDrive, VolumeStart + sector, buffer, std::uint32_t(sectorCount) * 512, handle);
}

// Tries the boot sector at the volume start and then its backup places, and takes the first that
// parses and points inside the volume. The geometry members change only on success; a rejected
// candidate leaves them as they were.
int NTFileSys::ReadBootSector()
{
    // Candidates are absolute sectors, which is why they go to the sources directly and not
    // through ReadSectors, which would add VolumeStart again.
    std::uint64_t candidates[4] = {VolumeStart, 0, 0, 0};
    int n = 1;
    // Both VolumeEnd and VolumeEnd - 1 are tried, which finds a copy in the last sector whether
    // VolumeEnd names that sector or the one after it. A start of 2048 and an end of 4096 give
    // 2048, 4096, 4095 and 4088.
    if (VolumeEnd > VolumeStart) {
        candidates[n++] = VolumeEnd;
        candidates[n++] = VolumeEnd - 1;
        // The last sector of a volume of 4096-byte sectors.
        if (VolumeEnd >= VolumeStart + 8) candidates[n++] = VolumeEnd - 8;
    }
    std::uint8_t sector[512];
    for (int i = 0; i < n; ++i) {
        std::memset(sector, 0, sizeof sector);
        const int ok = ReadThroughPath ? ReadSectorsFromPath(candidates[i], sector, 1)
                                       : ReadWriteSectors(SourceDrive, candidates[i], sector, sizeof sector);
        if (!ok) {
            // An unreadable candidate is counted but does not end the search, since a backup may
            // still be readable.
            ++App().ReadErrorCount;
            continue;
        }
        const auto boot = ntfs::ParseBootSector(ByteReader(sector, sizeof sector));
        if (!boot) continue;
        const std::uint64_t units = boot->ClusterUnits();
        // Cluster numbers become volume-relative 512-byte sectors: cluster 786432 with 8 units
        // gives sector 6291456.
        const std::uint64_t mft = boot->mftCluster * units;
        const std::uint64_t mirr = boot->mftMirrCluster * units;
        // A $MFT outside the volume belongs to no usable boot sector.
        if (VolumeSectors != 0 && (mft >= VolumeSectors || mirr >= VolumeSectors)) continue;
        SectorsPerCluster = std::uint16_t(units);
        MftStartSector = mft;
        MftMirrStartSector = mirr;
        RecordBytes = boot->recordBytes;
        IndexBlockBytes = boot->indexBlockBytes;
        return 1;
    }
    return 0;
}

// Applies the fixup to the buffer in place and then checks the record header. The fixup puts back
// the original last two bytes of each sector, so it must run once on bytes fresh from the source,
// not on a record already finished.
NTFileSys::RecordRead NTFileSys::finishRecord(std::vector<std::uint8_t>& buffer) const
{
    switch (ntfs::ApplyFixup(buffer.data(), buffer.size(), "FILE")) {
    case ntfs::FixupStatus::Ok:
        return ntfs::FileRecord(buffer.data(), buffer.size()).Valid() ? RecordRead::Ok : RecordRead::NotRecord;
    case ntfs::FixupStatus::Torn:
        return RecordRead::Torn;
    default:
        return RecordRead::NotRecord;
    }
}

// Maps a record to pieces of (volume sector, sector count) through MftRuns. A hole or an unmapped
// cluster fails the whole record; pieces may then hold a part of it and must not be used.
bool NTFileSys::recordPieces(std::uint32_t record, std::vector<std::pair<std::uint64_t, std::uint32_t>>& pieces) const
{
    pieces.clear();
    const std::uint64_t clusterBytes = ClusterBytes();
    if (clusterBytes == 0 || record >= recordCount_) return false;
    // With 1024-byte records and 4096-byte clusters, record 101 starts at byte 103424: vcn 25,
    // 1024 bytes into the cluster, so two sectors past the cluster's start.
    std::uint64_t offset = std::uint64_t(record) * RecordBytes;
    std::uint64_t remain = RecordBytes;
    // A second round is needed only when a run ends inside the record. This can happen when
    // clusters are smaller than records, as with 512-byte clusters and 1024-byte records.
    while (remain) {
        const std::uint64_t vcn = offset / clusterBytes;
        const ntfs::RunExtent* run = ntfs::FindRun(MftRuns, vcn);
        if (!run || run->hole()) return false;
        const std::uint64_t inCluster = offset % clusterBytes;
        const std::uint64_t avail = (run->vcn + run->length - vcn) * clusterBytes - inCluster;
        const std::uint64_t take = std::min(remain, avail);
        const std::uint64_t cluster = std::uint64_t(run->lcn) + (vcn - run->vcn);
        pieces.emplace_back(cluster * SectorsPerCluster + inCluster / 512, std::uint32_t(take / 512));
        offset += take;
        remain -= take;
    }
    return true;
}

// Returns 0 when the record cannot be located and then leaves secondPart untouched. On success
// secondPart is 0 for a record lying in one piece.
std::uint64_t NTFileSys::MftRecordToSector(std::uint32_t record, std::uint64_t& secondPart) const
{
    std::vector<std::pair<std::uint64_t, std::uint32_t>> pieces;
    if (!recordPieces(record, pieces)) return 0;
    secondPart = pieces.size() > 1 ? pieces[1].first : 0;
    return pieces.front().first;
}

// The sector is written only when the record is found.
bool NTFileSys::locateStored(std::uint32_t record, std::uint64_t& sector) const
{
    // The row at record - RecordRefBase, when it lies inside the store and
    // holds that record; otherwise a search of the store.
    if (record >= RecordRefBase) {
        const std::uint64_t row = record - RecordRefBase;
        if (row < RecordRefStore.size() && RecordRefStore[row].record == record) {
            sector = RecordRefStore[row].sector;
            return true;
        }
    }
    std::uint64_t found = 0;
    if (!FindStoredRecordSector(found, record)) return false;
    sector = found;
    return true;
}

// When several rows hold the record, the first one listed by storedRows is used.
int NTFileSys::FindStoredRecordSector(std::uint64_t& sector, std::uint32_t record) const
{
    std::vector<std::uint32_t> rows;
    storedRows(record, rows);
    if (rows.empty()) return 0;
    sector = RecordRefStore[rows.front()].sector;
    return 1;
}

// Loads a window of consecutive records starting at this one, from a single run. Any failure
// leaves the window empty, and ReadMftRecord then reads the record alone.
bool NTFileSys::fillReadAhead(std::uint32_t record)
{
    // Emptied before anything can fail, because the byte buffer is about to be overwritten and the
    // old range would no longer describe it.
    readAhead_.count = 0;
    const std::uint64_t clusterBytes = ClusterBytes();
    if (clusterBytes == 0 || RecordBytes % 512 != 0) return false;
    const std::uint64_t offset = std::uint64_t(record) * RecordBytes;
    const std::uint64_t vcn = offset / clusterBytes;
    const ntfs::RunExtent* run = ntfs::FindRun(MftRuns, vcn);
    if (!run || run->hole()) return false;
    const std::uint64_t inCluster = offset % clusterBytes;
    const std::uint64_t contiguous = (run->vcn + run->length - vcn) * clusterBytes - inCluster;
    // With 1024-byte records the window holds at most 256 records; if only 10240 bytes remain in
    // the run, it holds 10.
    std::uint64_t count = std::min<std::uint64_t>(ReadAheadBytes, contiguous) / RecordBytes;
    // The caller has already checked record < recordCount_, so the subtraction cannot wrap.
    count = std::min<std::uint64_t>(count, recordCount_ - record);
    // A window of one record saves nothing. A count of 0 means the record crosses the end of the
    // run, which recordPieces handles.
    if (count < 2) return false;
    const std::uint64_t sector = (std::uint64_t(run->lcn) + (vcn - run->vcn)) * SectorsPerCluster + inCluster / 512;
    readAhead_.bytes.resize(count * RecordBytes);
    if (!ReadSectors(sector, readAhead_.bytes.data(), std::uint32_t(count * RecordBytes))) return false;
    readAhead_.first = record;
    readAhead_.count = count;
    return true;
}

// The buffer is resized to one record and zeroed whatever the result. With sequential set, records
// are served from the read-ahead window where possible; otherwise, or when the window cannot be
// filled, the record is read piece by piece.
NTFileSys::RecordRead NTFileSys::ReadMftRecord(std::uint32_t record, std::vector<std::uint8_t>& buffer, bool sequential)
{
    buffer.assign(RecordBytes, 0);
    if (record >= recordCount_) return RecordRead::Unlocated;
    if (sequential) {
        // The first comparison protects the unsigned subtraction in the second. An empty window
        // has a count of 0 and matches nothing.
        const bool inWindow = record >= readAhead_.first && record - readAhead_.first < readAhead_.count;
        if (inWindow || fillReadAhead(record)) {
            // The window keeps the bytes as read, and the fixup works on the copy, so the same
            // record can be served again.
            std::memcpy(buffer.data(), readAhead_.bytes.data() + (record - readAhead_.first) * RecordBytes, RecordBytes);
            return finishRecord(buffer);
        }
    }
    std::vector<std::pair<std::uint64_t, std::uint32_t>> pieces;
    if (!recordPieces(record, pieces)) return RecordRead::Unlocated;
    std::size_t at = 0;
    for (const auto& [sector, count] : pieces) {
        if (!ReadSectors(sector, buffer.data() + at, count * 512)) {
            ++App().ReadErrorCount;
            return RecordRead::ReadFailed;
        }
        at += std::size_t(count) * 512;
    }
    return finishRecord(buffer);
}

// Needs no $MFT runs, only a volume sector, so it can read the $MFT record itself before any runs
// are known. The record must lie in one piece.
NTFileSys::RecordRead NTFileSys::ReadRecordAtSector(std::uint64_t sector, std::vector<std::uint8_t>& buffer)
{
    buffer.assign(RecordBytes, 0);
    if (!ReadSectors(sector, buffer.data(), RecordBytes)) {
        ++App().ReadErrorCount;
        return RecordRead::ReadFailed;
    }
    return finishRecord(buffer);
}

// Copies a byte range of an attribute through its run list. The offset must be a multiple of 512;
// the length may be anything. Holes become zeros, or fail the read when zeroHoles is false. After
// a failure the start of the output may already be written.
bool NTFileSys::readRunBytes(const std::vector<ntfs::RunExtent>& runs, std::uint64_t offset, std::uint8_t* out,
                             std::size_t length, bool zeroHoles)
{
    const std::uint64_t clusterBytes = ClusterBytes();
    if (clusterBytes == 0 || offset % 512 != 0) return false;
    const std::uint64_t volumeClusters = VolumeClusters();
    std::vector<std::uint8_t> tail;
    while (length) {
        const std::uint64_t vcn = offset / clusterBytes;
        const ntfs::RunExtent* run = ntfs::FindRun(runs, vcn);
        const std::uint64_t inCluster = offset % clusterBytes;
        std::uint64_t avail = 0;
        if (run) {
            // A damaged run can claim an enormous length; the saturating product keeps it from
            // wrapping to a small one.
            avail = ntfs::SaturatingProduct(run->vcn + run->length - vcn, clusterBytes) - inCluster;
        } else {
            // Not mapped by any run: up to the next run, read as a hole.
            auto next = std::upper_bound(runs.begin(), runs.end(), vcn,
                                         [](std::uint64_t v, const ntfs::RunExtent& r) { return v < r.vcn; });
            avail = next == runs.end() ? length : ntfs::SaturatingProduct(next->vcn - vcn, clusterBytes) - inCluster;
        }
        const std::size_t take = std::size_t(std::min<std::uint64_t>(avail, length));
        if (!run || run->hole()) {
            if (!zeroHoles) return false;
            std::memset(out, 0, take);
        } else {
            const std::uint64_t cluster = std::uint64_t(run->lcn) + (vcn - run->vcn);
            // One cluster beyond the volume fails the whole read. A volume size of 0 clusters
            // turns the check off.
            if (volumeClusters != 0 && cluster >= volumeClusters) return false;
            const std::uint64_t sector = cluster * SectorsPerCluster + inCluster / 512;
            // The output may end inside a sector while reads fill whole ones, so the rest goes
            // through a separate sector. A take of 1300 bytes reads 1024 directly and copies 276
            // from the tail.
            const std::size_t whole = take / 512 * 512;
            if (whole && !ReadSectors(sector, out, std::uint32_t(whole))) return false;
            if (take > whole) {
                tail.assign(512, 0);
                if (!ReadSectors(sector + whole / 512, tail.data(), 512)) return false;
                std::memcpy(out + whole, tail.data(), take - whole);
            }
        }
        out += take;
        offset += take;
        length -= take;
    }
    return true;
}

// Builds the $MFT runs from one copy of its own record. Each failing path leaves MftRuns empty and
// recordCount_ at 0, so a second try with the mirror starts clean.
bool NTFileSys::loadMftRunsFrom(std::uint64_t recordSector)
{
    MftRuns.clear();
    recordCount_ = 0;
    std::vector<std::uint8_t> buffer;
    if (ReadRecordAtSector(recordSector, buffer) != RecordRead::Ok) return false;
    const ntfs::FileRecord record(buffer.data(), buffer.size());
    ntfs::MftClassification c;
    if (!ClassifyMftRecord(record, c)) return false;

    const std::uint64_t volumeClusters = VolumeClusters();
    // Extension records of $MFT are located through the runs gathered so
    // far, which CollectAttributeRuns keeps in MftRuns while loadingMft_.
    loadingMft_ = true;
    const NtfsAttributeRuns data = CollectAttributeRuns(ntfs::RecordMft, record, ntfs::AttrData, u"");
    loadingMft_ = false;
    MftRuns = data.runs;
    setRecordCount(data);
    if (!data.found || data.resident || data.runs.empty()) {
        MftRuns.clear();
        recordCount_ = 0;
        return false;
    }
    // The $MFT must be allocated throughout and lie inside the volume; one bad run rejects the
    // list. The hole test comes first, so the lcn of a hole is not used.
    for (const ntfs::RunExtent& r : MftRuns)
        if (r.hole() || (volumeClusters != 0 && std::uint64_t(r.lcn) + r.length > volumeClusters)) {
            MftRuns.clear();
            recordCount_ = 0;
            return false;
        }
    return true;
}

// Counts the records that are both mapped and within the real size. With 64 clusters of 4096 bytes
// and a real size of 200000, the limit is 200000 bytes, or 195 whole records of 1024.
void NTFileSys::setRecordCount(const NtfsAttributeRuns& data)
{
    std::uint64_t bytes = ntfs::SaturatingProduct(ntfs::RunClusters(data.runs), ClusterBytes());
    if (data.realSize != 0) bytes = std::min(bytes, data.realSize);
    recordCount_ = RecordBytes ? std::uint32_t(std::min<std::uint64_t>(bytes / RecordBytes, UINT32_MAX)) : 0;
}

// ReadBootSector must have set the geometry before this runs. The $MFT record is tried first, then
// its copy in the mirror; on failure no runs remain.
int NTFileSys::LoadMftRunList()
{
    MftRunEntries.clear();
    // Swapping with an empty vector releases the memory, which clear() would keep.
    std::vector<std::uint64_t>().swap(visited_);
    std::vector<std::uint64_t>().swap(walked_);
    readAhead_ = {};
    MftSectors = 0;
    if (SectorsPerCluster == 0 || RecordBytes == 0) return 0;
    bool loaded = loadMftRunsFrom(MftStartSector);
    if (!loaded && MftMirrStartSector != 0) loaded = loadMftRunsFrom(MftMirrStartSector);
    // The runs must start where the boot sector puts $MFT.
    if (loaded && std::uint64_t(MftRuns.front().lcn) * SectorsPerCluster != MftStartSector) loaded = false;
    if (!loaded) {
        MftRuns.clear();
        recordCount_ = 0;
        return 0;
    }
    // The byte count carries over the real-size limit found by setRecordCount; from the runs
    // alone, SetMftRuns would count all records the clusters can hold.
    SetMftRuns(std::move(MftRuns), std::uint64_t(recordCount_) * RecordBytes);
    return 1;
}

// Installs a run list and rebuilds what is derived from it: the entry list, the sector and record
// counts and the bitmaps. An mftBytes of 0 means no limit beyond the runs.
void NTFileSys::SetMftRuns(std::vector<ntfs::RunExtent> runs, std::uint64_t mftBytes)
{
    MftRuns = std::move(runs);
    // The window was read through the previous runs, so its records may lie elsewhere now.
    readAhead_ = {};
    ntfs::ToDataRunEntries(MftRuns, MftRunEntries);
    MftSectors = ntfs::SaturatingProduct(ntfs::RunClusters(MftRuns), SectorsPerCluster);
    std::uint64_t bytes = ntfs::SaturatingProduct(MftSectors, 512);
    if (mftBytes != 0) bytes = std::min(bytes, mftBytes);
    recordCount_ = RecordBytes ? std::uint32_t(std::min<std::uint64_t>(bytes / RecordBytes, UINT32_MAX)) : 0;
    // One bit per record in 64-bit words: 100 records take 2 words.
    visited_.assign((std::uint64_t(recordCount_) + 63) / 64, 0);
    walked_.assign(visited_.size(), 0);
    MarkRecordVisited(ntfs::RecordMft);
    MarkRecordVisited(ntfs::RecordMftMirr);
}
