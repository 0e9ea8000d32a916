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

int NTFileSys::streamData(const NtfsAttributeRuns& data, std::uint64_t length, const ItemDataSink& sink)
{
    if (data.resident) {
        const std::size_t have = std::size_t(std::min<std::uint64_t>(length, data.residentValue.size()));
        if (have && !sink(data.residentValue.data(), have)) return 0;
        if (length > have) {
            const std::vector<std::uint8_t> zeros(std::size_t(length - have), 0);
            if (!sink(zeros.data(), zeros.size())) return 0;
        }
        return 1;
    }
    const std::uint64_t clusterBytes = ClusterBytes();
    if (clusterBytes == 0) return 0;
    const std::uint64_t initialized = std::min(data.initializedSize, length);

    // A piece of the attribute; unreadable clusters come out as zeros.
    std::vector<std::uint8_t> cluster;
    const auto readPiece = [&](std::uint64_t offset, std::uint8_t* out, std::size_t n) {
        if (readRunBytes(data.runs, offset, out, n, true)) return;
        cluster.resize(clusterBytes);
        for (std::size_t done = 0; done < n;) {
            const std::size_t take = std::size_t(std::min<std::uint64_t>(clusterBytes - (offset + done) % clusterBytes, n - done));
            if (!readRunBytes(data.runs, offset + done, out + done, take, true)) {
                std::memset(out + done, 0, take);
                ++App().ReadErrorCount;
            }
            done += take;
        }
    };
    const auto emitPiece = [&](std::uint64_t offset, std::uint8_t* bytes, std::size_t n) {
        // Bytes past the initialized size read as zeros.
        if (offset + n > initialized) {
            const std::uint64_t from = offset >= initialized ? 0 : initialized - offset;
            std::memset(bytes + from, 0, std::size_t(n - from));
        }
        return sink(bytes, n);
    };

    if (!compressedAttribute(data)) {
        std::vector<std::uint8_t> chunk(std::size_t(std::min<std::uint64_t>(ChunkBytes, std::max<std::uint64_t>(length, 1))));
        for (std::uint64_t pos = 0; pos < length;) {
            if (StopRequested()) return 0;
            const std::size_t n = std::size_t(std::min<std::uint64_t>(chunk.size(), length - pos));
            if (pos < initialized)
                readPiece(pos, chunk.data(), n);
            else
                std::memset(chunk.data(), 0, n);
            if (!emitPiece(pos, chunk.data(), n)) return 0;
            pos += n;
        }
        return 1;
    }

    if (data.compressionUnit > 16) return 0;
    const std::uint64_t unitClusters = std::uint64_t(1) << data.compressionUnit;
    const std::uint64_t unitBytes = unitClusters * clusterBytes;
    if (unitBytes > MaxUnitBytes) return 0;
    std::vector<std::uint8_t> unit(static_cast<std::size_t>(unitBytes));
    std::vector<std::uint8_t> packed(static_cast<std::size_t>(unitBytes));
    for (std::uint64_t u = 0, pos = 0; pos < length; ++u, pos += unitBytes) {
        if (StopRequested()) return 0;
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
        if (dataClusters == unitClusters) {
            readPiece(pos, unit.data(), unit.size());
        } else if (dataClusters != 0) {
            std::size_t at = 0;
            for (std::uint64_t vcn = firstVcn; vcn < firstVcn + unitClusters; ++vcn) {
                const ntfs::RunExtent* run = ntfs::FindRun(data.runs, vcn);
                if (!run || run->hole()) continue;
                readPiece(vcn * clusterBytes, packed.data() + at, std::size_t(clusterBytes));
                at += std::size_t(clusterBytes);
            }
            std::uint32_t produced = std::uint32_t(unitBytes);
            DecompressLznt1(unit.data(), produced, packed.data(), std::uint32_t(at));
        }
        const std::size_t n = std::size_t(std::min<std::uint64_t>(unitBytes, length - pos));
        if (!emitPiece(pos, unit.data(), n)) return 0;
    }
    return 1;
}

int NTFileSys::ReadItemData(const FoundItemRecord& item, const ItemDataSink& sink, QString* error)
{
    const auto failWith = [error](const QString& text) {
        if (error) *error = text;
        return 0;
    };
    if (item.Attributes & kAttrFolder) return failWith(QStringLiteral("a folder has no data"));
    if ((item.Flags & kFlagContiguous) && item.Origin != kOriginNtfsRecord) {
        if (item.ClusterSectors != 0) return streamFatAreaItem(item, sink) ? 1 : failWith(QStringLiteral("reading stopped"));
        return streamCarvedItem(item, sink) ? 1 : failWith(QStringLiteral("the clusters of carved item %1 cannot be read").arg(item.Id));
    }
    std::vector<std::uint8_t> buffer;
    if (readItemRecord(item, buffer) != RecordRead::Ok)
        return failWith(QStringLiteral("the FILE record of item %1 cannot be read").arg(item.Id));
    const ntfs::FileRecord record(buffer.data(), buffer.size());
    const std::uint32_t recordNumber = RecordRefStore.empty() ? item.Id : record.OwnNumber().value_or(+item.Id);
    const NtfsAttributeRuns data = CollectAttributeRuns(recordNumber, record, ntfs::AttrData, u"");
    if (!data.found) {
        if (item.Size == 0) return 1;
        return failWith(QStringLiteral("record %1 has no data attribute").arg(recordNumber));
    }
    if (!data.resident && data.realSize > 0 && data.runs.empty())
        return failWith(QStringLiteral("record %1 has no usable run list").arg(recordNumber));
    // No file the scan reports is larger than its volume.
    std::uint64_t length = data.realSize;
    if (VolumeSectors) length = std::min(length, ntfs::SaturatingProduct(VolumeSectors, 512));
    return streamData(data, length, sink) ? 1 : failWith(QStringLiteral("reading stopped"));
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
    streamData(data, length, [&](const std::uint8_t* p, std::size_t n) {
        std::memcpy(out->data() + placed, p, n);
        placed += n;
        return true;
    });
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

bool NTFileSys::streamCarvedItem(const FoundItemRecord& item, const ItemDataSink& sink)
{
    // The carved file's clusters as runs: contiguous clusters join.
    if (item.Start > UINT32_MAX) return false;
    const std::vector<std::uint32_t> clusters = BuildClusterListForCarvedFile(std::uint32_t(item.Start), item.Size);
    if (clusters.empty()) return item.Size == 0;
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
    // A file that runs into the volume's end keeps the bytes the volume holds.
    const std::uint64_t length = std::min<std::uint64_t>(+item.Size, vcn * ClusterBytes());
    data.realSize = data.initializedSize = data.allocatedSize = length;
    return streamData(data, length, sink) != 0;
}

bool NTFileSys::streamFatAreaItem(const FoundItemRecord& item, const ItemDataSink& sink)
{
    // A file of an earlier FAT file system, read as contiguous from its
    // first cluster (its allocation table is gone).
    const std::uint64_t first = item.Origin + item.Start * item.ClusterSectors;
    if (first >= VolumeSectors) return false;
    const std::uint64_t length = std::min<std::uint64_t>(+item.Size, (VolumeSectors - first) * 512);
    std::vector<std::uint8_t> chunk(ChunkBytes);
    for (std::uint64_t pos = 0; pos < length;) {
        const std::size_t take = std::size_t(std::min<std::uint64_t>(chunk.size(), length - pos));
        const std::uint32_t sectors = std::uint32_t((take + 511) / 512);
        std::memset(chunk.data(), 0, chunk.size());
        if (!ReadSectors(first + pos / 512, chunk.data(), sectors * 512)) ++App().ReadErrorCount;
        if (!sink(chunk.data(), take)) return false;
        pos += take;
    }
    return true;
}
