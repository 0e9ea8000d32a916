// A found file's data: its runs, and its bytes for saving, preview and
// extraction. Plain and sparse files are read a run piece at a time (holes
// and the bytes past the initialized size come out as zeros); compressed
// files one compression unit at a time, each unit placed at its own offset
// whatever its compressed data decompressed to; resident files from their
// record. Memory stays bounded by one chunk or one unit, whatever the
// file's size.
#include <QByteArray>
#include <algorithm>
#include <cstring>

#include "devices/GlobalApp.h"
#include "scanners/ntfs/Lznt1.h"
#include "scanners/ntfs/NTFileSys.h"
#include "scanners/ntfs/NtfsRunList.h"

namespace {

constexpr std::size_t ChunkBytes = 1024 * 1024;
// The largest compression unit read (16 clusters of 64 KiB).
constexpr std::uint64_t MaxUnitBytes = 1024 * 1024;

bool compressedAttribute(const NtfsAttributeRuns& d)
{
    return !d.resident && d.compressionUnit != 0 && (d.flags & 0x00FF) != 0;
}

}  // namespace

NTFileSys::RecordRead NTFileSys::readItemRecord(const FoundItemRecord& item, std::vector<std::uint8_t>& buffer)
{
    // Items of a deep scan carry their record's sector; those of a quick
    // scan their record number.
    if (!RecordRefStore.empty()) return ReadRecordAtSector(item.Start, buffer);
    return ReadMftRecord(item.Id, buffer);
}

std::vector<std::uint8_t> NTFileSys::GetFileDataRuns(FoundItemRecord& item, std::uint32_t& bytesOut,
                                                     std::uint64_t& clustersOut, std::uint8_t* residentCopy)
{
    bytesOut = 0;
    clustersOut = 0;
    std::vector<std::uint8_t> buffer;
    if (readItemRecord(item, buffer) != RecordRead::Ok) return {};
    const ntfs::FileRecord record(buffer.data(), buffer.size());
    const bool folder = record.IsDirectory();
    const auto c = ntfs::ClassifyRecord(record, folder);
    if (!c) return {};
    if (c->resident) {
        bytesOut = c->offset;
        if (residentCopy && c->kind == ntfs::KindData) {
            const auto attr = record.AttributeAt(c->offset);
            if (attr) {
                const ByteReader v = attr->Value();
                std::memcpy(residentCopy, v.data(), std::min<std::size_t>(v.size(), 1024));
            }
        }
        return {};
    }
    item.Flags &= std::uint8_t(~kFlagCompressedOrChained);
    if (c->protection == ntfs::ProtectionCompressed) item.Flags |= kFlagCompressedOrChained;
    if (c->protection == ntfs::ProtectionEncrypted) item.Flags |= kFlagEncrypted;

    const std::uint32_t recordNumber = RecordRefStore.empty() ? item.Id : record.OwnNumber().value_or(+item.Id);
    const NtfsAttributeRuns runs = folder ? CollectAttributeRuns(recordNumber, record, ntfs::AttrIndexAllocation, u"$I30")
                                          : CollectAttributeRuns(recordNumber, record, ntfs::AttrData, u"");
    if (runs.runs.empty()) return {};
    std::vector<std::uint8_t> out;
    if (item.Flags & kFlagCompressedOrChained) {
        std::vector<ntfs::CompressedRunEntry> entries;
        std::uint64_t sectors = 0;
        if (!ntfs::ToCompressedRunEntries(runs.runs, SectorsPerCluster, entries, sectors)) return {};
        out.assign(reinterpret_cast<const std::uint8_t*>(entries.data()),
                   reinterpret_cast<const std::uint8_t*>(entries.data() + entries.size()));
    } else {
        std::vector<ntfs::DataRunEntry> entries;
        if (!ntfs::ToDataRunEntries(runs.runs, entries)) return {};
        out.assign(reinterpret_cast<const std::uint8_t*>(entries.data()),
                   reinterpret_cast<const std::uint8_t*>(entries.data() + entries.size()));
    }
    bytesOut = std::uint32_t(out.size());
    clustersOut = ntfs::RunClusters(runs.runs);
    return out;
}

std::uint64_t NTFileSys::readableSectors() const
{
    return ReadableSectors(ReadThroughPath, SourcePath, SourceDrive, VolumeStart, VolumeSectors);
}

std::uint64_t NTFileSys::firstOffsetPastSource(const std::vector<ntfs::RunExtent>& runs, std::uint64_t offset,
                                               std::uint64_t n, std::uint64_t limit) const
{
    const std::uint64_t clusterBytes = ClusterBytes();
    if (clusterBytes == 0 || n == 0) return offset + n;
    // A cluster lies wholly below the limit when its number is below this.
    const std::uint64_t inside = limit / SectorsPerCluster;
    std::uint64_t vcn = offset / clusterBytes;
    const std::uint64_t lastVcn = (offset + n - 1) / clusterBytes;
    while (vcn <= lastVcn) {
        const ntfs::RunExtent* run = ntfs::FindRun(runs, vcn);
        if (!run) {
            // Unmapped: up to the next run.
            auto next = std::upper_bound(runs.begin(), runs.end(), vcn,
                                         [](std::uint64_t v, const ntfs::RunExtent& r) { return v < r.vcn; });
            if (next == runs.end()) break;
            vcn = next->vcn;
            continue;
        }
        const std::uint64_t end = std::min(run->vcn + run->length - 1, lastVcn);
        if (!run->hole()) {
            const std::uint64_t firstCluster = std::uint64_t(run->lcn) + (vcn - run->vcn);
            const std::uint64_t lastCluster = std::uint64_t(run->lcn) + (end - run->vcn);
            if (lastCluster >= inside || lastCluster < firstCluster) {
                const std::uint64_t bad = std::max(firstCluster, inside);
                return std::max(offset, (vcn + (bad - firstCluster)) * clusterBytes);
            }
        }
        vcn = end + 1;
    }
    return offset + n;
}

bool NTFileSys::streamData(const NtfsAttributeRuns& data, std::uint64_t length, ItemStream& stream)
{
    length = std::min(length, stream.Remaining());
    if (data.resident) {
        const std::size_t have = std::size_t(std::min<std::uint64_t>(length, data.residentValue.size()));
        if (have && !stream.Put(data.residentValue.data(), have)) return true;
        // A value shorter than the size the record states.
        if (length > have) stream.PutMissing(length - have);
        return true;
    }
    const std::uint64_t clusterBytes = ClusterBytes();
    if (clusterBytes == 0) return false;
    const std::uint64_t initialized = std::min(data.initializedSize, length);
    const std::uint64_t limit = readableSectors();
    const std::uint64_t base = stream.Position();  // the attribute's offset 0 in the stream

    // A piece of the attribute; unreadable clusters come out as zeros and
    // are reported. False when the item was abandoned.
    std::vector<std::uint8_t> cluster;
    const auto readPiece = [&](std::uint64_t offset, std::uint8_t* out, std::size_t n, bool& failed) {
        if (readRunBytes(data.runs, offset, out, n, true)) return true;
        cluster.resize(clusterBytes);
        for (std::size_t done = 0; done < n;) {
            const std::size_t take = std::size_t(std::min<std::uint64_t>(clusterBytes - (offset + done) % clusterBytes, n - done));
            if (!readRunBytes(data.runs, offset + done, out + done, take, true)) {
                std::memset(out + done, 0, take);
                ++App().ReadErrorCount;
                failed = true;
                if (!stream.Unreadable(base + offset + done, take)) return false;
            }
            done += take;
        }
        return true;
    };
    // Bytes past the initialized size read as zeros.
    const auto putPiece = [&](std::uint64_t offset, std::uint8_t* bytes, std::size_t n) {
        if (offset + n > initialized) {
            const std::uint64_t from = offset >= initialized ? 0 : initialized - offset;
            std::memset(bytes + from, 0, std::size_t(n - from));
        }
        return stream.Put(bytes, n);
    };

    // The stretch from pos (at most n bytes, below the initialized size)
    // that one allocated run holds, offered as a run of the source file;
    // the bytes the sink took.
    bool offering = bool(stream.Request().runs);
    const auto offerRun = [&](std::uint64_t pos, std::uint64_t n, bool& go) -> std::uint64_t {
        go = true;
        if (pos % 512 != 0 || pos >= initialized) return 0;
        const std::uint64_t vcn = pos / clusterBytes;
        const ntfs::RunExtent* run = ntfs::FindRun(data.runs, vcn);
        if (!run || run->hole()) return 0;
        const std::uint64_t inCluster = pos % clusterBytes;
        const std::uint64_t avail = ntfs::SaturatingProduct(run->vcn + run->length - vcn, clusterBytes) - inCluster;
        std::uint64_t take = std::min({avail, n, initialized - pos});
        if (!stream.TakesRun(take)) take -= take % 512;
        if (take == 0 || !stream.TakesRun(take)) return 0;
        const std::uint64_t cluster = std::uint64_t(run->lcn) + (vcn - run->vcn);
        const std::uint64_t volumeClusters = VolumeClusters();
        if (volumeClusters != 0 && cluster >= volumeClusters) return 0;
        if (cluster > (UINT64_MAX - inCluster / 512) / SectorsPerCluster) return 0;
        SourceFileRun file;
        if (!LocateSectors(cluster * SectorsPerCluster + inCluster / 512, (take + 511) / 512, file)) return 0;
        file.length = take;
        std::uint64_t taken = 0;
        go = stream.PutRun(file, taken);
        // A run not taken whole: its rest, and what follows, is read.
        if (taken != take) offering = false;
        return taken;
    };

    if (!compressedAttribute(data)) {
        const std::size_t chunkBytes = std::size_t(std::min<std::uint64_t>(ChunkBytes, std::max<std::uint64_t>(length, 1)));
        // Allocated when a piece is first read.
        std::vector<std::uint8_t> chunk;
        for (std::uint64_t pos = 0; pos < length;) {
            if (stream.Done()) return true;
            std::size_t n = std::size_t(std::min<std::uint64_t>(chunkBytes, length - pos));
            if (stream.SkippableBytes() >= n) {
                stream.Skip(n);
                pos += n;
                continue;
            }
            if (pos >= initialized) {
                if (!stream.PutZeros(n)) return true;
                pos += n;
                continue;
            }
            // Clusters past the end of the source end the item there.
            const std::uint64_t end = firstOffsetPastSource(data.runs, pos, n, limit);
            const bool ends = end < pos + n;
            n = std::size_t(end - pos);
            if (offering && !ends && n) {
                bool go = true;
                const std::uint64_t taken = offerRun(pos, n, go);
                if (!go) return true;
                if (taken) {
                    pos += taken;
                    continue;
                }
            }
            if (chunk.empty()) chunk.resize(chunkBytes);
            bool failed = false;
            if (n && (!readPiece(pos, chunk.data(), n, failed) || !putPiece(pos, chunk.data(), n))) return true;
            pos += n;
            if (ends) {
                stream.EndOfSource();
                return true;
            }
        }
        return true;
    }

    if (data.compressionUnit > 16) return false;
    const std::uint64_t unitClusters = std::uint64_t(1) << data.compressionUnit;
    const std::uint64_t unitBytes = unitClusters * clusterBytes;
    if (unitBytes > MaxUnitBytes) return false;
    std::vector<std::uint8_t> unit(static_cast<std::size_t>(unitBytes));
    std::vector<std::uint8_t> packed(static_cast<std::size_t>(unitBytes));
    for (std::uint64_t u = 0, pos = 0; pos < length; ++u, pos += unitBytes) {
        if (stream.Done()) return true;
        const std::size_t n = std::size_t(std::min<std::uint64_t>(unitBytes, length - pos));
        if (stream.SkippableBytes() >= n) {
            stream.Skip(n);
            continue;
        }
        // A unit with a cluster past the end of the source cannot be decoded.
        if (firstOffsetPastSource(data.runs, pos, unitBytes, limit) < pos + unitBytes) {
            stream.EndOfSource();
            return true;
        }
        const std::uint64_t firstVcn = u * unitClusters;
        // Which clusters of the unit hold data: all (stored as they are),
        // none (zeros) or some (LZNT1 data followed by a hole).
        std::uint64_t dataClusters = 0;
        for (std::uint64_t vcn = firstVcn; vcn < firstVcn + unitClusters;) {
            const ntfs::RunExtent* run = ntfs::FindRun(data.runs, vcn);
            if (!run) {
                ++vcn;
                continue;
            }
            const std::uint64_t end = std::min(run->vcn + run->length, firstVcn + unitClusters);
            if (!run->hole()) dataClusters += end - vcn;
            vcn = end;
        }
        std::fill(unit.begin(), unit.end(), 0);
        bool failed = false;
        if (dataClusters == unitClusters) {
            if (!readPiece(pos, unit.data(), unit.size(), failed)) return true;
        } else if (dataClusters != 0) {
            std::size_t at = 0;
            bool packedFailed = false;
            for (std::uint64_t vcn = firstVcn; vcn < firstVcn + unitClusters; ++vcn) {
                const ntfs::RunExtent* run = ntfs::FindRun(data.runs, vcn);
                if (!run || run->hole()) continue;
                // A packed cluster's failure spoils the whole unit: reported below.
                if (!readRunBytes(data.runs, vcn * clusterBytes, packed.data() + at, std::size_t(clusterBytes), true)) {
                    std::memset(packed.data() + at, 0, std::size_t(clusterBytes));
                    ++App().ReadErrorCount;
                    packedFailed = true;
                }
                at += std::size_t(clusterBytes);
            }
            std::uint32_t produced = std::uint32_t(unitBytes);
            const bool decoded = DecompressLznt1(unit.data(), produced, packed.data(), std::uint32_t(at)) != 0;
            if ((packedFailed || !decoded) && !stream.Unreadable(base + pos, n)) return true;
        }
        if (!putPiece(pos, unit.data(), n)) return true;
    }
    return true;
}

bool NTFileSys::CarvedItemLayout(const FoundItemRecord& item, ContiguousLayout& layout)
{
    // A carved file as it lies from its start cluster (a camera card's
    // files are written in one run).
    if (SectorsPerCluster == 0 || VolumeSectors == 0 || item.Origin == kOriginNtfsRecord || item.ClusterSectors != 0)
        return false;
    if (!(item.Flags & kFlagContiguous) || item.Start >= VolumeSectors / SectorsPerCluster) return false;
    layout.first = ClusterToSector(item.Start);
    layout.areaStart = 0;
    layout.areaEnd = std::min(VolumeSectors, ReadableSectors(ReadThroughPath, SourcePath, SourceDrive, VolumeStart,
                                                              VolumeSectors));
    layout.read = [this](std::uint64_t sector, std::uint32_t count, std::uint8_t* buffer) {
        return ReadSectors(sector, buffer, count * 512u) != 0;
    };
    return layout.first < layout.areaEnd;
}

bool NTFileSys::ReadItemStream(const FoundItemRecord& item, ItemStream& stream, QString* error)
{
    const auto failWith = [error](const QString& text) {
        if (error) *error = text;
        return false;
    };
    if (item.Attributes & kAttrFolder) return failWith(QStringLiteral("a folder has no data"));
    if ((item.Flags & kFlagContiguous) && item.Origin != kOriginNtfsRecord) {
        if (item.ClusterSectors != 0) {
            streamFatAreaItem(item, stream);
            return true;
        }
        streamCarvedItem(item, stream);
        return true;
    }
    std::vector<std::uint8_t> buffer;
    if (readItemRecord(item, buffer) != RecordRead::Ok)
        return failWith(QStringLiteral("the FILE record of item %1 cannot be read").arg(item.Id));
    const ntfs::FileRecord record(buffer.data(), buffer.size());
    const std::uint32_t recordNumber = RecordRefStore.empty() ? item.Id : record.OwnNumber().value_or(+item.Id);
    const NtfsAttributeRuns data = CollectAttributeRuns(recordNumber, record, ntfs::AttrData, u"");
    if (!data.found) {
        if (item.Size == 0) return true;
        return failWith(QStringLiteral("record %1 has no data attribute").arg(recordNumber));
    }
    if (!data.resident && data.realSize > 0 && data.runs.empty())
        return failWith(QStringLiteral("record %1 has no usable run list").arg(recordNumber));
    // The record's own size of the data. Its runs map what exists: a size
    // beyond them (a damaged record) ends where they end, like a cluster
    // past the end of the source.
    stream.SetLength(data.realSize);
    std::uint64_t length = data.realSize;
    bool cut = false;
    // Runs kept in extension records that could not all be read (a record
    // or the attribute list unreadable, or reused): the data is known up to
    // the first cluster no run maps, and has no known place past it; the
    // item ends there, partial, rather than reading unmapped clusters as a
    // hole of zeros.
    const bool incomplete = data.damaged || record.Find(ntfs::AttrAttributeList).has_value();
    if (!data.resident && !data.runs.empty()) {
        std::uint64_t mapped = data.runs.back().vcn + data.runs.back().length;
        if (incomplete) {
            std::uint64_t vcn = 0;
            for (const ntfs::RunExtent& run : data.runs) {
                if (run.vcn != vcn) break;
                vcn = run.vcn + run.length;
            }
            mapped = vcn;
        }
        const std::uint64_t coverage = ntfs::SaturatingProduct(mapped, ClusterBytes());
        if (length > coverage) {
            length = coverage;
            cut = true;
        }
    }
    if (!streamData(data, length, stream))
        return failWith(QStringLiteral("record %1 has an unusable compression unit size").arg(recordNumber));
    if (cut && !stream.Done()) {
        if (incomplete) stream.EndOfAllocation();
        else stream.EndOfSource();
    }
    return true;
}

int NTFileSys::ReadFileData(FoundItemRecord& item, std::uint64_t& lengthOut, std::uint64_t& clustersOut,
                            std::uint8_t* residentCopy)
{
    lengthOut = 0;
    clustersOut = 0;
    std::vector<std::uint8_t> buffer;
    if (readItemRecord(item, buffer) != RecordRead::Ok) return 0;
    const ntfs::FileRecord record(buffer.data(), buffer.size());
    const bool folder = (item.Attributes & kAttrFolder) != 0;
    const auto c = ntfs::ClassifyRecord(record, record.IsDirectory());
    if (!c) return 0;
    GlobalApp& g = App();
    if (c->resident) {
        if (!residentCopy) return 0;
        if (c->kind == ntfs::KindData) {
            const auto attr = record.AttributeAt(c->offset);
            if (attr) {
                const ByteReader v = attr->Value();
                std::memcpy(residentCopy, v.data(), std::min<std::size_t>(v.size(), 1024));
            }
        }
        lengthOut = c->offset;
        g.FreeFileDataBuffer();
        g.FileDataBuffer = new QByteArray(reinterpret_cast<const char*>(residentCopy), 1024);
        return 1;
    }
    const std::uint32_t recordNumber = RecordRefStore.empty() ? item.Id : record.OwnNumber().value_or(+item.Id);
    const NtfsAttributeRuns data = folder ? CollectAttributeRuns(recordNumber, record, ntfs::AttrIndexAllocation, u"$I30")
                                          : CollectAttributeRuns(recordNumber, record, ntfs::AttrData, u"");
    const std::uint64_t clusterBytes = ClusterBytes();
    if (data.runs.empty() || clusterBytes == 0) return 0;
    clustersOut = ntfs::RunClusters(data.runs);
    if (!folder && item.Size == 0) return 0;
    std::uint64_t clusters = clustersOut;
    if (!folder) clusters = std::max(clusters, item.Size / clusterBytes + (item.Size % clusterBytes != 0));
    if (clusters > MaxFileDataBufferBytes / clusterBytes) return 0;
    const std::uint64_t bytes = clusters * clusterBytes;
    auto* out = new QByteArray(qsizetype(bytes), '\0');
    std::uint64_t placed = 0;
    const std::uint64_t length = std::min(bytes, folder ? bytes : std::max<std::uint64_t>(data.realSize, +item.Size));
    const ItemDataSink sink = [&](const std::uint8_t* p, std::size_t n) {
        std::memcpy(out->data() + placed, p, n);
        placed += n;
        return true;
    };
    ItemStream stream(sink, length, nullptr);
    streamData(data, length, stream);
    if (compressedAttribute(data)) lengthOut = placed;
    g.FreeFileDataBuffer();
    g.FileDataBuffer = out;
    return 1;
}

std::vector<std::uint32_t> NTFileSys::BuildClusterListForCarvedFile(std::uint32_t firstCluster, std::uint64_t size) const
{
    std::vector<std::uint32_t> list;
    const std::uint64_t clusterBytes = ClusterBytes();
    if (clusterBytes == 0 || size == 0) return list;
    const std::uint64_t capacity = (size + clusterBytes - 1) / clusterBytes;
    const std::uint64_t volumeClusters = VolumeClusters();
    if (!DeepScanRan) {
        for (std::uint64_t c = firstCluster; list.size() < capacity; ++c) {
            if (c > UINT32_MAX || (volumeClusters && c >= volumeClusters)) break;
            list.push_back(std::uint32_t(c));
        }
        return list;
    }
    // The free clusters from the first one on, up to the volume's end.
    // The first extent that ends after the first cluster, found by a binary
    // search; the walk then only moves forward.
    auto extent = std::upper_bound(FreeExtents.begin(), FreeExtents.end(), std::uint64_t(firstCluster),
                                   [](std::uint64_t c, const auto& e) { return c < std::uint64_t(e.first) + e.second; });
    for (std::uint64_t c = firstCluster; c < volumeClusters && c <= UINT32_MAX && list.size() < capacity; ++c) {
        while (extent != FreeExtents.end() && std::uint64_t(extent->first) + extent->second <= c) ++extent;
        if (extent == FreeExtents.end()) break;
        if (c < extent->first) {
            c = extent->first - 1;
            continue;
        }
        list.push_back(std::uint32_t(c));
    }
    return list;
}

void NTFileSys::streamCarvedItem(const FoundItemRecord& item, ItemStream& stream)
{
    // The carved file's clusters as runs: contiguous clusters join.
    if (item.Start > UINT32_MAX) {
        stream.EndOfSource();
        return;
    }
    const std::vector<std::uint32_t> clusters = BuildClusterListForCarvedFile(std::uint32_t(item.Start), item.Size);
    NtfsAttributeRuns data;
    data.found = true;
    std::uint64_t vcn = 0;
    for (std::uint32_t c : clusters) {
        if (!data.runs.empty() && std::uint64_t(data.runs.back().lcn) + data.runs.back().length == c) {
            ++data.runs.back().length;
        } else {
            ntfs::RunExtent run;
            run.vcn = vcn;
            run.length = 1;
            run.lcn = c;
            data.runs.push_back(run);
        }
        ++vcn;
    }
    // The free clusters end at the volume's end: the file is there as far
    // as they go.
    const std::uint64_t length = std::min<std::uint64_t>(+item.Size, vcn * ClusterBytes());
    data.realSize = data.initializedSize = data.allocatedSize = length;
    if (length) streamData(data, length, stream);
    if (!stream.Done() && stream.Remaining() > 0) stream.EndOfSource();
}

void NTFileSys::streamFatAreaItem(const FoundItemRecord& item, ItemStream& stream)
{
    // A file of an earlier FAT file system, read as contiguous from its
    // first cluster (its allocation table is gone).
    const std::uint64_t first = item.Origin + item.Start * item.ClusterSectors;
    StreamSectorRange(stream, first, +item.Size, readableSectors(),
                      [this](std::uint64_t sector, std::uint32_t count, std::uint8_t* out) {
                          return ReadSectors(sector, out, count * 512u) != 0;
                      });
}

bool NTFileSys::PlanListingRead(const FoundItemRecord* item, ItemReadPlan& plan)
{
    plan = ItemReadPlan{};
    // An item listed from its own FILE record: a deep scan's carries the
    // record's sector, a quick scan's its record number.
    if (!item || item->Origin != kOriginNtfsRecord || RecordBytes < 512 || RecordBytes % 512 != 0) return false;
    std::uint64_t sector = 0, second = 0;
    if (!RecordRefStore.empty()) sector = item->Start;
    else if ((sector = MftRecordToSector(item->Id, second)) == 0) return false;
    const std::uint64_t readable = readableSectors();
    if (sector >= readable) return false;
    // The record's first piece (a record split over two runs goes on
    // elsewhere).
    const std::uint64_t bytes = second != 0 ? 512 : RecordBytes;
    plan.runs.push_back({sector, bytes, readable});
    return PlanOnSource(plan, VolumeStart, bytes, ReadThroughPath != 0, SourcePath, SourceDrive);
}

bool NTFileSys::IsVolumeOwnFile(const FoundItemRecord& item)
{
    // A carved file has no record.
    if ((item.Flags & kFlagContiguous) && item.Origin != kOriginNtfsRecord) return false;
    std::vector<std::uint8_t> buffer;
    if (readItemRecord(item, buffer) != RecordRead::Ok) return false;
    const ntfs::FileRecord record(buffer.data(), buffer.size());
    const std::optional<std::uint32_t> number =
        RecordRefStore.empty() ? std::optional<std::uint32_t>(item.Id) : record.OwnNumber();
    return number && *number < 16;
}

bool NTFileSys::PlanItemRead(const FoundItemRecord& item, std::uint64_t maxBytes, ItemReadPlan& plan)
{
    plan = ItemReadPlan{};
    const std::uint64_t clusterBytes = ClusterBytes();
    if ((item.Attributes & kAttrFolder) || clusterBytes == 0 || +item.Size > maxBytes) return false;
    plan.throughPath = ReadThroughPath != 0;
    plan.path = SourcePath;
    plan.drive = SourceDrive;
    // Volume sectors become sectors of the source; the volume ends where
    // its readable sectors end.
    const std::uint64_t readable = readableSectors();
    const std::uint64_t limit = readable > UINT64_MAX - VolumeStart ? UINT64_MAX : VolumeStart + readable;
    const auto addSectors = [&](std::uint64_t sector, std::uint64_t bytes) {
        if (sector > UINT64_MAX - VolumeStart) return false;
        plan.runs.push_back({VolumeStart + sector, bytes, limit, false});
        return true;
    };

    if ((item.Flags & kFlagContiguous) && item.Origin != kOriginNtfsRecord) {
        plan.size = item.Size;
        if (item.ClusterSectors != 0) {
            // A file of an earlier FAT: contiguous from its first cluster.
            const std::uint64_t start = item.Start, origin = item.Origin, per = item.ClusterSectors;
            if (start > (UINT64_MAX - origin) / per) return false;
            return addSectors(origin + start * per, plan.size);
        }
        // A carved file: the clusters it is taken to occupy now.
        if (item.Start > UINT32_MAX) return false;
        const std::vector<std::uint32_t> clusters = BuildClusterListForCarvedFile(std::uint32_t(item.Start), plan.size);
        std::uint64_t remaining = plan.size;
        for (std::size_t i = 0; i < clusters.size() && remaining > 0;) {
            std::size_t j = i + 1;
            while (j < clusters.size() && clusters[j] == clusters[j - 1] + 1) ++j;
            const std::uint64_t bytes = std::min<std::uint64_t>((j - i) * clusterBytes, remaining);
            if (!addSectors(ClusterToSector(clusters[i]), bytes)) return false;
            remaining -= bytes;
            i = j;
        }
        return true;
    }

    std::vector<std::uint8_t> buffer;
    if (readItemRecord(item, buffer) != RecordRead::Ok) return false;
    const ntfs::FileRecord record(buffer.data(), buffer.size());
    if (record.Find(ntfs::AttrAttributeList)) return false;
    const auto data = record.FindNamed(ntfs::AttrData, u"");
    if (!data) return false;
    if (!data->nonResident) {
        const ByteReader v = data->Value();
        if (v.size() > maxBytes) return false;
        plan.size = v.size();
        plan.held.assign(v.data(), v.data() + v.size());
        return true;
    }
    const bool compressed = data->compressionUnit != 0 && (data->flags & 0x00FF) != 0;
    if (compressed || (data->flags & 0x4000) || data->lowestVcn != 0 || data->realSize > maxBytes) return false;
    std::vector<ntfs::RunExtent> runs;
    if (ntfs::DecodeRunList(data->bytes, data->runsOffset, 0, runs) != ntfs::RunListStatus::Ok) return false;
    // The record's own size; bytes past the initialized size are zeros,
    // so are holes and ranges no run maps.
    plan.size = data->realSize;
    const std::uint64_t initialized = std::min(data->initializedSize, plan.size);
    std::uint64_t pos = 0;
    const auto addZeros = [&](std::uint64_t bytes) {
        if (bytes) plan.runs.push_back({0, bytes, 0, true});
        pos += bytes;
    };
    for (const ntfs::RunExtent& run : runs) {
        if (pos >= plan.size) break;
        if (run.vcn > plan.size / clusterBytes) break;
        const std::uint64_t start = run.vcn * clusterBytes;
        if (start < pos) return false;  // runs out of order: damage
        addZeros(std::min(start, plan.size) - pos);
        const std::uint64_t bytes = std::min(ntfs::SaturatingProduct(run.length, clusterBytes), plan.size - pos);
        if (run.hole() || pos >= initialized) {
            addZeros(bytes);
            continue;
        }
        const std::uint64_t lcn = std::uint64_t(run.lcn);
        if (lcn > UINT64_MAX / SectorsPerCluster) return false;
        const std::uint64_t stored = std::min(bytes, initialized - pos);
        if (!addSectors(ClusterToSector(lcn), stored)) return false;
        pos += stored;
        addZeros(bytes - stored);
    }
    // What no run covers is not there (the rest of the size has no data).
    return true;
}
