/*
 * Searches a run of sectors for files by signature. Run reads one block at a time and lends it to
 * a RawFileSys so that parsers can work from memory. Each cluster start it visits passes AnyMatch
 * on the index before the matcher is asked. A hit goes to the callback before the scan moves on,
 * and the stop request is polled once per block.
 */
#include "scanners/raw/RawCarveScan.h"

#include <algorithm>
#include <cstring>

#include "devices/GlobalApp.h"
#include "devices/SectorAccess.h"
#include "scanners/raw/RawFileSys.h"
#include "scanners/raw/RawMatcher.h"

// The cluster size is rounded down to whole sectors but never below one, so 1000 becomes 512.
// SetBlockBytes divides by it.
RawCarveScan::RawCarveScan(DriveId drive, std::uint64_t firstSector, std::uint64_t sectorCount,
                           std::uint32_t clusterBytes, const SignatureIndex& index)
    : drive_(drive), first_(firstSector), count_(sectorCount),
      cluster_(std::max<std::uint32_t>(kSectorSize, clusterBytes / kSectorSize * kSectorSize)), index_(index)
{
    SetBlockBytes(block_);
}

void RawCarveScan::SetBlockBytes(std::uint32_t bytes)
{
    block_ = std::max(cluster_, bytes / cluster_ * cluster_);
}

RawCarveStats RawCarveScan::Run(const std::function<void(const CarvedFile&)>& onFound)
{
    RawCarveStats stats;
    RawFileSys fs;
    fs.SetSourceEnd(first_ + count_);
    RawSignatureMatcher matcher(fs, index_, drive_, cluster_);
    const std::uint64_t clusterSectors = cluster_ / kSectorSize;
    // Sectors left after the last whole cluster are not scanned.
    const std::uint64_t totalClusters = count_ / clusterSectors;
    std::vector<std::uint8_t> block(block_);
    FoundItemRecord record;
    RawMatchResult result;

    std::uint64_t c = 0;
    while (c < totalClusters && !App().AbortFlag()) {
        const std::uint64_t blockClusters = std::min<std::uint64_t>(block_ / cluster_, totalClusters - c);
        const std::uint64_t sector = first_ + c * clusterSectors;
        const std::uint32_t bytes = std::uint32_t(blockClusters * cluster_);
        if (!ReadWriteSectors(drive_, sector, block.data(), bytes)) {
            // Read the block cluster by cluster; unreadable clusters are passed over.
            ++stats.readErrors;
        }
        fs.SetReadBlock(sector, block.data(), bytes);
        std::uint64_t k = 0;
        while (k < blockClusters) {
            const std::uint8_t* p = block.data() + k * cluster_;
            const std::size_t avail = std::size_t(bytes - k * cluster_);
            ++stats.clusters;
            if (!index_.AnyMatch(p, avail)) {
                ++k;
                continue;
            }
            const std::uint64_t start = sector + k * clusterSectors;
            if (!matcher.Match(p, avail, start, record, result)) {
                ++k;
                continue;
            }
            CarvedFile f;
            f.startSector = start;
            f.cluster = c + k;
            f.typeId = result.typeId;
            f.typeName = result.typeName;
            f.name = CarvedFileName(App().FoundName, result.typeName, f.cluster);
            f.exactSize = result.exactSize != 0;
            f.record = record;
            ++stats.files;
            onFound(f);
            // Only an exact size may skip clusters: 10000 bytes in 4096-byte clusters steps 3.
            std::uint64_t step = 1;
            if (f.exactSize && record.Size > kSectorSize)
                step = std::max<std::uint64_t>(1, (record.Size + cluster_ - 1) / cluster_);
            k += step;
            // The subtraction cancels the addition after the loop: with 256 clusters in the block
            // and k at 300, c grows by 300.
            if (k > blockClusters) {
                // The file reaches into later blocks: continue after it.
                c += k;
                k = blockClusters;
                c -= blockClusters;
            }
        }
        c += blockClusters;
        // The file system only borrows the buffer, which the next read overwrites.
        fs.ClearReadBlock();
    }
    // A long file can carry c past the end of the run, hence the cap.
    stats.bytesScanned = std::min(c, totalClusters) * cluster_;
    return stats;
}
