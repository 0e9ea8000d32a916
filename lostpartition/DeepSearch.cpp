// The deep search's pass over the source, and NTFS volumes rebuilt from
// the first record of their $MFT.
#include <QString>
#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "devices/ByteReader.h"
#include "devices/SizeText.h"
#include "lostpartition/ThreadForSearchVolume.h"
#include "scanners/ntfs/NtfsRecord.h"
#include "scanners/ntfs/NtfsRunList.h"

namespace {

// Sectors read past a chunk's end, so the sector 8 beyond the last one
// examined is at hand.
constexpr std::uint32_t kReadAhead = 10;
constexpr std::uint32_t kRecordBytes = 1024;
constexpr std::uint32_t kMaxNtfsClusterSectors = 512;
// An attribute list read from clusters is never larger than this.
constexpr std::uint64_t kMaxAttributeListBytes = 256 * 1024;

bool isDirectoryRow(const std::uint8_t* s)
{
    return std::memcmp(s, ".       ", 8) == 0 && std::memcmp(s + 32, "..      ", 8) == 0;
}

bool isPowerOfTwo(std::uint64_t v)
{
    return v != 0 && (v & (v - 1)) == 0;
}

// The $MFT's own data runs and where the volume lies for them.
struct MftLayout {
    std::uint64_t start = 0;        // volume start (sector)
    std::uint32_t spc = 0;          // sectors per cluster
    std::vector<ntfs::RunExtent> runs;

    // The sector of sector k (0-based) of the MFT, through its runs.
    std::optional<std::uint64_t> SectorOf(std::uint64_t k) const
    {
        const std::uint64_t clusterSectors = spc;
        const std::uint64_t vcn = k / clusterSectors;
        const ntfs::RunExtent* run = ntfs::FindRun(runs, vcn);
        if (!run || run->hole()) return std::nullopt;
        const std::uint64_t lcn = std::uint64_t(run->lcn) + (vcn - run->vcn);
        if (lcn > (UINT64_MAX - start) / clusterSectors) return std::nullopt;
        return start + lcn * clusterSectors + k % clusterSectors;
    }
};

// The unnamed $DATA of a fixed-up record.
std::optional<ntfs::AttrInfo> dataAttribute(const ntfs::FileRecord& r)
{
    return r.FindNamed(ntfs::AttrData, std::u16string_view());
}

}  // namespace

void ThreadForSearchVolume::DeepSearch()
{
    const std::uint64_t chunk = std::min<std::uint64_t>(kSearchChunkSectors, totalSectors_);
    std::vector<std::uint8_t> buffer(std::size_t(chunk + kReadAhead) * kSectorSize);
    rows_.clear();
    const QString reading = tr("Reading Sector ");
    const QString of = tr(" of ") + QString::number(totalSectors_);
    emit SetMaxProgressValue(100);

    std::uint64_t start = 0;
    while (start < totalSectors_) {
        emit ProcessInfo(reading + QString::number(start) + of);
        emit SetProgressValue(ulong(start * 100 / totalSectors_));
        if (stopRequested()) break;
        const std::uint64_t data = reader_.NextDataSector(start);
        if (data > start) {  // a hole holds no record, folder or boot sector
            start = data;
            continue;
        }
        const std::uint32_t count = std::uint32_t(std::min<std::uint64_t>(kSearchChunkSectors, totalSectors_ - start));
        const std::uint32_t inBuffer = std::uint32_t(std::min<std::uint64_t>(count + kReadAhead, totalSectors_ - start));
        reader_.ReadChunk(start, inBuffer, buffer.data(), count);

        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint8_t* s = buffer.data() + std::size_t(i) * kSectorSize;
            const std::uint64_t sector = start + i;
            if (isDirectoryRow(s)) {
                if (rows_.size() < kMaxDirRows) {
                    const ByteReader r(s, kSectorSize);
                    rows_.push_back({sector, std::uint32_t(r.le16or(20)) << 16 | r.le16or(26)});
                }
                continue;
            }
            if (std::memcmp(s, "FILE", 4) == 0) {
                if (i + 8 < inBuffer && std::memcmp(s + 8 * kSectorSize, "FILE", 4) == 0) {
                    if ((s[4] == '*' || s[4] == '0') && i + 1 < inBuffer) TestMftRecord(s, sector, deepKind_);
                    continue;
                }
            }
            if (s[510] == 0x55 && s[511] == 0xAA) CheckBootSector(s, sector, quickKind_, nullptr);
        }
        start += count;
    }
    if (!rows_.empty() && !stopRequested()) FatPhase(deepKind_);
    std::vector<DirRow>().swap(rows_);
}

void ThreadForSearchVolume::TestMftRecord(const std::uint8_t* first, std::uint64_t R, std::uint8_t kind)
{
    std::uint8_t bytes[kRecordBytes];
    std::memcpy(bytes, first, kRecordBytes);
    // $MFT is record 0: records that carry their own number say so.
    if (bytes[4] == '0' && ByteReader(bytes, kRecordBytes).le32or(0x2C) != 0) return;
    if (ntfs::ApplyFixup(bytes, kRecordBytes, "FILE") != ntfs::FixupStatus::Ok) return;
    const ntfs::FileRecord record(bytes, kRecordBytes);
    if (ntfs::RecordFileName(record) != u"$MFT") return;
    const auto data = dataAttribute(record);
    // A resident $DATA describes no clusters.
    if (!data || !data->nonResident || data->lowestVcn != 0 || data->allocatedSize == 0) return;
    MftLayout mft;
    if (ntfs::DecodeRunList(data->bytes, data->runsOffset, 0, mft.runs) != ntfs::RunListStatus::Ok) return;
    const auto firstRun = std::find_if(mft.runs.begin(), mft.runs.end(), [](const ntfs::RunExtent& r) {
        return !r.hole() && r.lcn != 0;
    });
    if (firstRun == mft.runs.end()) return;
    const std::uint64_t firstLcn = std::uint64_t(firstRun->lcn);
    const std::uint64_t allocated = data->allocatedSize;

    const auto list = record.Find(ntfs::AttrAttributeList);
    if (!list) {
        // The runs cover the whole $MFT: the cluster size is what makes
        // them as long as its allocated size.
        const std::uint64_t clusters = ntfs::RunClusters(mft.runs);
        if (clusters == 0 || clusters > UINT64_MAX / kSectorSize || allocated % (clusters * kSectorSize) != 0) return;
        const std::uint64_t spc = allocated / (clusters * kSectorSize);
        if (!isPowerOfTwo(spc) || spc > kMaxNtfsClusterSectors) return;
        if (firstLcn > (UINT64_MAX - 63) / spc || R < spc * firstLcn + 63) return;
        mft.spc = std::uint32_t(spc);
        mft.start = R - spc * firstLcn;
    } else {
        // The runs go on in extension records: for each cluster size, the
        // records the attribute list names must continue them up to the
        // allocated size.
        bool accepted = false;
        for (std::uint32_t spc = 128; spc >= 1 && !accepted; spc /= 2) {
            if (firstLcn > UINT64_MAX / spc || R < spc * firstLcn) continue;
            MftLayout trial;
            trial.spc = spc;
            trial.start = R - spc * firstLcn;
            if (ntfs::DecodeRunList(data->bytes, data->runsOffset, 0, trial.runs) != ntfs::RunListStatus::Ok) continue;

            std::vector<std::uint8_t> listBytes;
            if (!list->nonResident) {
                const ByteReader v = list->Value();
                listBytes.assign(v.data(), v.data() + v.size());
            } else {
                std::vector<ntfs::RunExtent> listRuns;
                if (ntfs::DecodeRunList(list->bytes, list->runsOffset, 0, listRuns) != ntfs::RunListStatus::Ok) continue;
                const std::uint64_t want = std::min<std::uint64_t>(list->realSize, kMaxAttributeListBytes);
                bool ok = want > 0;
                for (const ntfs::RunExtent& run : listRuns) {
                    if (!ok || listBytes.size() >= want) break;
                    if (run.hole() || std::uint64_t(run.lcn) > (UINT64_MAX - trial.start) / spc) {
                        ok = false;
                        break;
                    }
                    const std::uint64_t bytesLeft = want - listBytes.size();
                    const std::uint64_t runBytes = std::min<std::uint64_t>(run.length * spc * kSectorSize, bytesLeft);
                    const std::uint32_t sectors = std::uint32_t((runBytes + kSectorSize - 1) / kSectorSize);
                    std::vector<std::uint8_t> part(std::size_t(sectors) * kSectorSize);
                    if (!reader_.ReadSectors(trial.start + std::uint64_t(run.lcn) * spc, sectors, part.data())) {
                        ok = false;
                        break;
                    }
                    listBytes.insert(listBytes.end(), part.begin(), part.begin() + std::ptrdiff_t(runBytes));
                }
                if (!ok) continue;
            }
            std::vector<ntfs::AttributeListEntry> entries;
            ntfs::ParseAttributeList(ByteReader(listBytes.data(), listBytes.size()), entries);
            std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
                return a.lowestVcn < b.lowestVcn;
            });
            bool broken = false;
            for (const ntfs::AttributeListEntry& e : entries) {
                if (e.type != ntfs::AttrData || !e.name.empty() || e.record == 0) continue;
                // The extension record's two sectors, each through the runs known so far.
                std::uint8_t ext[kRecordBytes];
                bool read = true;
                for (std::uint64_t half = 0; half < 2 && read; ++half) {
                    const auto at = trial.SectorOf(std::uint64_t(e.record) * 2 + half);
                    read = at && reader_.ReadSectors(*at, 1, ext + half * kSectorSize);
                }
                if (!read || ntfs::ApplyFixup(ext, kRecordBytes, "FILE") != ntfs::FixupStatus::Ok) {
                    broken = true;
                    break;
                }
                const auto extData = dataAttribute(ntfs::FileRecord(ext, kRecordBytes));
                if (!extData || !extData->nonResident || extData->lowestVcn != ntfs::RunClusters(trial.runs) ||
                    ntfs::DecodeRunList(extData->bytes, extData->runsOffset, extData->lowestVcn, trial.runs) !=
                        ntfs::RunListStatus::Ok) {
                    broken = true;
                    break;
                }
            }
            if (broken) continue;
            const std::uint64_t clusters = ntfs::RunClusters(trial.runs);
            if (clusters > UINT64_MAX / (std::uint64_t(spc) * kSectorSize)) continue;
            if (clusters * spc * kSectorSize != allocated) continue;
            mft = std::move(trial);
            accepted = true;
        }
        if (!accepted) return;
    }
    if (mft.start == 0 || IsVolumeKnown(FsSubNtfs, mft.start)) return;

    // Where the mirror lies ($MFTMirr, record 1) and how large the volume
    // is ($Bitmap, record 6: one bit per cluster; $BadClus, record 8, whose
    // $Bad stream spans the volume, makes it exact), when they can be read.
    // Without them the volume runs to the end of the source.
    const auto readRecord = [&](std::uint32_t number, std::uint8_t* out) {
        for (std::uint64_t half = 0; half < 2; ++half) {
            const auto at = mft.SectorOf(std::uint64_t(number) * 2 + half);
            if (!at || !reader_.ReadSectors(*at, 1, out + half * kSectorSize)) return false;
        }
        return ntfs::ApplyFixup(out, kRecordBytes, "FILE") == ntfs::FixupStatus::Ok;
    };
    std::uint64_t mirrSector = 0;
    std::uint64_t count = totalSectors_ - mft.start;
    std::uint8_t other[kRecordBytes];
    if (readRecord(1, other)) {
        const ntfs::FileRecord r(other, kRecordBytes);
        const auto d = dataAttribute(r);
        std::vector<ntfs::RunExtent> runs;
        if (ntfs::RecordFileName(r) == u"$MFTMirr" && d && d->nonResident &&
            ntfs::DecodeRunList(d->bytes, d->runsOffset, 0, runs) == ntfs::RunListStatus::Ok && !runs.empty() &&
            !runs.front().hole() && std::uint64_t(runs.front().lcn) <= UINT64_MAX / mft.spc)
            mirrSector = std::uint64_t(runs.front().lcn) * mft.spc;
    }
    // The mirror holds a copy of this record: when R is where the mirror of
    // a volume with a $MFT in its place lies, R is that copy, not the MFT.
    if (mirrSector != 0 && mirrSector <= R) {
        const std::uint64_t otherStart = R - mirrSector;
        const std::uint64_t mftAt = otherStart + (R - mft.start);
        if (otherStart != mft.start && mftAt != R && IsMftRecordAt(mftAt)) return;
    }
    if (readRecord(6, other)) {
        const ntfs::FileRecord r(other, kRecordBytes);
        const auto d = dataAttribute(r);
        if (ntfs::RecordFileName(r) == u"$Bitmap" && d && d->realSize != 0 && d->realSize <= UINT64_MAX / 8) {
            std::uint64_t clusters = d->realSize * 8;
            if (readRecord(8, other)) {
                const ntfs::FileRecord b(other, kRecordBytes);
                const auto bad = b.FindNamed(ntfs::AttrData, u"$Bad");
                const std::uint64_t clusterBytes = std::uint64_t(mft.spc) * kSectorSize;
                if (ntfs::RecordFileName(b) == u"$BadClus" && bad && bad->nonResident && bad->realSize % clusterBytes == 0) {
                    const std::uint64_t exact = bad->realSize / clusterBytes;
                    // The bitmap is kept in whole 8-byte words.
                    if (exact <= clusters && exact + 64 > clusters) clusters = exact;
                }
            }
            if (clusters <= UINT64_MAX / mft.spc) count = std::min(count, clusters * mft.spc);
        }
    }

    auto rec = NewVolumeRecord(mft.start, count, mft.start + count);
    rec->FsSubtype = FsSubNtfs;
    rec->FsCode = FsCodeNtfs;
    rec->FileSystemName = QStringLiteral("NTFS");
    rec->NtfsClusterSectors = std::uint16_t(mft.spc);
    rec->MftSector = R - mft.start;
    rec->MftMirrSector = mirrSector;
    AddVolume(kind, std::move(rec), NextName(QT_TR_NOOP("Adv Vol ")));
}
