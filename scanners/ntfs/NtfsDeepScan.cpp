// The deep scan: the cluster size when no boot sector tells it, the free
// clusters from $Bitmap, and the two passes that collect FILE records,
// directories of an earlier FAT file system and carved files. The folder
// tree is built from what they collect in NtfsDeepTree.cpp.
#include <QMutexLocker>
#include <algorithm>
#include <cstring>

#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "devices/SectorAccess.h"
#include "scanners/ntfs/NTFileSys.h"
#include "scanners/ntfs/NtfsBoot.h"
#include "scanners/ntfs/NtfsRunList.h"

namespace {

// Sectors read per chunk, and the spare sectors after them: a 1024-byte
// record at the last position and a signature compared at the end of the
// last sector stay inside the buffer.
constexpr std::uint32_t ChunkSectors = 16384;
constexpr std::uint32_t SpareSectors = 3;

// Accepts 1, 2, 4 and so on up to 512 sectors, the same ten sizes DetectClusterSize can vote for.
// Zero is tested by itself because it would pass the bit test.
bool validClusterSectors(std::uint32_t n)
{
    return n != 0 && n <= 512 && (n & (n - 1)) == 0;
}

// A FAT subdirectory begins with the entries "." and "..", each 32 bytes long with its name padded
// by spaces. Comparing both names reads 40 bytes, so one sector is enough to decide.
bool isFatDotCluster(const std::uint8_t* p)
{
    static const char dot[8] = {'.', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    static const char dotdot[8] = {'.', '.', ' ', ' ', ' ', ' ', ' ', ' '};
    return std::memcmp(p, dot, 8) == 0 && std::memcmp(p + 32, dotdot, 8) == 0;
}

// A FILE record copied out of a chunk and fixed up where its update
// sequence allows; a torn or damaged array leaves the bytes as they are.
struct RecordCopy {
    std::uint8_t bytes[1024];
    // Reads 1024 bytes from p, so the sector after the record's first must be in the buffer too.
    explicit RecordCopy(const std::uint8_t* p)
    {
        std::memcpy(bytes, p, sizeof bytes);
        std::uint8_t fixed[1024];
        std::memcpy(fixed, p, sizeof fixed);
        // The fixup works on a second copy, so one that fails part of the way cannot leave a mix
        // of changed and unchanged bytes in the record.
        if (ntfs::ApplyFixup(fixed, sizeof fixed, "FILE") == ntfs::FixupStatus::Ok) std::memcpy(bytes, fixed, sizeof fixed);
    }
    ntfs::FileRecord Record() const { return ntfs::FileRecord(bytes, sizeof bytes); }
};

}  // namespace

// Takes sectors counted from the volume's start and returns nonzero on success. The scan passes
// carry on after a failed read, so the error counter is the trace it leaves. An empty request
// succeeds without touching the device.
int NTFileSys::readVolumeChunk(std::uint64_t volumeSector, std::uint8_t* buffer, std::uint32_t sectors,
                               BlockSource* handle)
{
    if (sectors == 0) return 1;
    // Without this test the sum below could wrap and name a sector near the start of the device.
    if (volumeSector > UINT64_MAX - VolumeStart) return 0;
    const std::uint64_t absolute = VolumeStart + volumeSector;
    // The path reader takes its length in sectors, the device reader in bytes: 16384 sectors
    // become 8388608 bytes.
    const int ok = ReadThroughPath ? ReadSectorsFromPath(absolute, buffer, sectors)
                                   : ReadWriteSectors(SourceDrive, absolute, buffer, sectors * 512u, handle);
    if (!ok) ++App().ReadErrorCount;
    return ok;
}

// Runs the phases in the order their data needs. The cluster size comes first because the later
// phases turn clusters into sectors with it; the free extents and the $MFT run list come next
// because the passes read both; the tree is built last from the lists the passes filled. Those
// working lists are then released.
void NTFileSys::DeepScan()
{
    GlobalApp& g = App();
    RawParser = std::make_unique<RawFileSys>();
    RawParser->SetSourceEnd(VolumeStart + VolumeSectors);
    std::uint16_t driveClusterSectors = 0;
    std::uint64_t driveMftSector = 0;
    {
        // The lock is held just long enough to copy two numbers, so the drive list is not blocked
        // during the scan.
        QMutexLocker lock(&DriveListLock());
        const DriveNode* node = g.CurrentDrive;
        if (node && node->NodeRecord) {
            driveClusterSectors = node->NodeRecord->NtfsClusterSectors;
            driveMftSector = node->NodeRecord->MftSector;
        }
    }
    SectorsPerCluster = driveClusterSectors;
    MftStartSector = driveMftSector;
    g.NextRawItemId = -16;
    DeepScanRan = 1;

    // The drive list's value is taken when it is a usable power of two. Otherwise the boot sector
    // is asked, and the vote over the volume, by far the slowest way, runs only when that fails
    // and no size is recorded at all.
    if (!validClusterSectors(SectorsPerCluster)) {
        if (!ReadBootSector() && SectorsPerCluster == 0) {
            BeginPhase(tr("Phase 1 of 4"), PhaseFirst);
            SectorsPerCluster = DetectClusterSize(32);
        }
    }
    // The cluster pass divides by this value, so it must not stay zero. With one sector per
    // cluster, each sector counts as a possible file start.
    if (SectorsPerCluster == 0) SectorsPerCluster = 1;

    BeginPhase(tr("Phase 2 of 4"), PhaseBetween3);
    // Must come before the passes: it fills FreeExtents, which decides where carving is tried, and
    // loads MftRuns, which the metadata pass walks.
    ReadFreeClusterExtents();

    BeginPhase(tr("Phase 3 of 4"), PhaseLongPass);
    ScanMetadataAndClusters();

    // What the passes collected is shown even after a stop request.
    g.SetWorkerStarted();
    BeginPhase(tr("Phase 4 of 4"), PhaseLast);
    BuildDeepScanTree();

    // Swapping with an empty vector gives the memory back, which clear() alone would not do.
    std::vector<DirRefNode>().swap(DeepDirList);
    deepDirByNumber_.clear();
    deepFilesByParent_.clear();
    deepDirsByParent_.clear();
    fatWalked_.clear();
    // Torn down from the user to the used: the matcher before the index it was built from, and the
    // source with its raw parser pointer before the parser itself.
    matcher_.reset();
    signatureIndex_.reset();
    matchSource_ = {};
    RawParser.reset();
}

// Works out the sectors per cluster from the files themselves. Each FILE record with data in runs
// tells its cluster count and its size, and the ratio of the two is a vote for one cluster size.
// Returns 0 when no record voted. margin is the number of sectors left out at both ends of the
// volume.
std::uint16_t NTFileSys::DetectClusterSize(std::uint32_t margin)
{
    GlobalApp& g = App();
    std::shared_ptr<BlockSource> device = ReadThroughPath ? nullptr : OpenDriveDevice(SourceDrive);
    std::vector<std::uint8_t> buffer(std::size_t(ChunkSectors + SpareSectors) * 512, 0);
    emit ProcessInfo(tr("Searching Critical Information"));
    emit SetMaxProgressValue(std::uint32_t(std::min<std::uint64_t>(VolumeSectors / ChunkSectors, UINT32_MAX)));
    SendProgress(1);
    // The vote reads the volume until it has enough votes (all of it when
    // it finds few), so it can be stopped like any other pass.

    std::uint32_t votes[10] = {};
    std::uint32_t total = 0;
    int lastVote = -1;
    bool over = false;
    // A volume smaller than the margin gives an end of 0, so the loop does not run; the plain
    // unsigned difference would wrap to a huge sector number.
    const std::uint64_t end = VolumeEnd > margin ? VolumeEnd - margin : 0;
    // Once a quarter of the volume has been read, a single vote is enough to stop.
    const std::uint64_t quarter = VolumeStart + VolumeSectors / 4;
    for (std::uint64_t p = VolumeStart + margin; p < end && !over && !g.AbortFlag(); p += ChunkSectors) {
        emit ProcessInfo(tr("Reading Sector") + u' ' + QString::number(p) + tr(" of ") +
                         QString::number(VolumeSectors + VolumeStart));
        AdvanceProgress();
        // The chunk stays inside the volume; the rest of the buffer is zero.
        const std::uint64_t volumeEnd = VolumeStart + VolumeSectors;
        const std::uint32_t sectors =
            std::uint32_t(std::min<std::uint64_t>(ChunkSectors, volumeEnd > p ? volumeEnd - p : 0));
        if (sectors == 0) break;
        // Clears what a longer chunk before this one left behind, so that old bytes are not taken
        // for records past the end of a short last chunk.
        std::memset(buffer.data() + std::size_t(sectors) * 512, 0, buffer.size() - std::size_t(sectors) * 512);
        // One sector more than is examined, because a 1024-byte record at the last position
        // reaches into it. At the end of the volume there is no such sector and the count stays as
        // it was.
        const std::uint32_t readable = std::uint32_t(std::min<std::uint64_t>(sectors + 1, volumeEnd - p));
        readVolumeChunk(p - VolumeStart, buffer.data(), readable, device.get());
        for (std::uint32_t i = 0; i < sectors && !over; ++i) {
            const std::uint8_t* s = buffer.data() + std::size_t(i) * 512;
            // Byte 22 holds the record's flags: 0 is a deleted file and 1 a file in use. Higher
            // values include directories, which have no file data to vote with.
            if (!ntfs::IsFileRecordStart(s) || s[22] > 1) continue;
            const RecordCopy copy(s);
            const ntfs::FileRecord rec = copy.Record();
            auto c = ntfs::ClassifyRecord(rec, false);
            // Resident data occupies no clusters. With an attribute list, part of the runs may lie
            // in other records, so the clusters counted here could fall short and give a wrong
            // vote.
            if (!c || c->resident || c->attributeListSeen) continue;
            std::uint32_t firstCluster = 0;
            const std::uint64_t clusters = ntfs::CountRunClusters(rec, *c, firstCluster);
            const std::uint64_t size = ntfs::FindDataAttribute(rec, true, 0).size;
            if (size == 0 || clusters == 0) continue;
            // 64-bit products: large files vote like small ones.
            for (int k = 0; k < 10; ++k) {
                // Votes only when the size fills the clusters exactly. With 10 clusters and 40960
                // bytes, 10 * 512 * 8 = 40960, so k is 3 and the vote is for 8 sectors per
                // cluster. With 40000 bytes no k fits and the record has no vote.
                if (clusters * 512u * (std::uint64_t(1) << k) == size) {
                    ++votes[k];
                    ++total;
                    lastVote = k;
                    break;
                }
            }
            if (total > 128 || (total >= 1 && p >= quarter)) over = true;
        }
        // Repeated here because the continue statements above skip the test in the loop. A chunk
        // past the quarter mark that adds no vote of its own can still end the search with votes
        // from earlier chunks.
        if (total > 128 || (total >= 1 && p >= quarter)) over = true;
    }
    std::uint16_t result = 0;
    // With enough votes the most frequent size wins, and a tie goes to the smaller one, since a
    // later k must have strictly more. When the search ended before that, by a stop request for
    // example, the last vote is taken, and without one the result stays 0.
    if (over) {
        int best = 0;
        for (int k = 1; k < 10; ++k)
            if (votes[k] > votes[best]) best = k;
        result = std::uint16_t(1u << best);
    } else if (lastVote >= 0) {
        result = std::uint16_t(1u << lastVote);
    }
    emit ProcessInfo(QString());
    return result;
}

// Binary search, which relies on FreeExtents being sorted and free of overlaps, as
// ReadFreeClusterExtents builds it. It finds the first extent that ends after the cluster, then
// checks that it also starts at or before it. With extents (10, 5) and (30, 2), cluster 12 is
// free; cluster 15 leads to the second extent, which starts at 30, so it is not. The end is summed
// in 64 bits to keep it from wrapping.
bool NTFileSys::IsFreeCluster(std::uint64_t cluster) const
{
    const auto it = std::upper_bound(FreeExtents.begin(), FreeExtents.end(), cluster,
                                     [](std::uint64_t c, const auto& e) { return c < std::uint64_t(e.first) + e.second; });
    return it != FreeExtents.end() && it->second != 0 && cluster >= it->first;
}

// Reads the volume's cluster bitmap and turns its clear bits into sorted (first cluster, count)
// pairs. On the way it finds the start of the $MFT and loads its run list, which the later passes
// need. When either is not to be had, FreeExtents stays empty and IsFreeCluster answers no for
// each cluster.
void NTFileSys::ReadFreeClusterExtents()
{
    GlobalApp& g = App();
    FreeExtents.clear();
    std::uint64_t driveMft = 0;
    {
        QMutexLocker lock(&DriveListLock());
        const DriveNode* node = g.CurrentDrive;
        if (node && node->NodeRecord) driveMft = node->NodeRecord->MftSector;
    }
    if (driveMft) MftStartSector = driveMft;
    // Called on each way out, so the phase message is ended on the early returns too.
    const auto finish = [this] {
        emit StopProcess(1);
        emit PhaseMsgEnd();
    };
    if (MftStartSector == 0) {
        std::uint8_t sector[512];
        // The boot sector at the start is tried first, then the sector at VolumeEnd for the backup
        // copy. The first one with the right name and signature ends the search.
        for (std::uint64_t at : {VolumeStart, VolumeEnd}) {
            std::memset(sector, 0, sizeof sector);
            const int ok = ReadThroughPath ? ReadSectorsFromPath(at, sector, 1)
                                           : ReadWriteSectors(SourceDrive, at, sector, sizeof sector);
            if (!ok) continue;
            const ByteReader r(sector, sizeof sector);
            if (!r.equals(3, "NTFS", 4) || sector[510] != 0x55 || sector[511] != 0xAA) continue;
            // The boot sector stores a cluster number. Cluster 786432 with 8 sectors per cluster
            // becomes sector 6291456, counted from the volume's start.
            MftStartSector = ntfs::SaturatingProduct(r.le64or(0x30), SectorsPerCluster);
            MftMirrStartSector = ntfs::SaturatingProduct(r.le64or(0x38), SectorsPerCluster);
            break;
        }
    }
    // A start beyond the volume is reset to zero, the value that stands for an unknown $MFT.
    if (MftStartSector == 0 || MftStartSector >= VolumeSectors) {
        MftStartSector = 0;
        finish();
        return;
    }
    if (MftRuns.empty()) LoadMftRunList();
    if (MftRuns.empty()) {
        finish();
        return;
    }
    MftRunCount = std::uint32_t(MftRuns.size());

    std::vector<ntfs::RunExtent> runs;
    std::vector<std::uint8_t> recordBuffer;
    // Record 6 is $Bitmap, with one bit for each cluster, set when the cluster is in use.
    if (ReadMftRecord(6, recordBuffer) == RecordRead::Ok) {
        const ntfs::FileRecord rec(recordBuffer.data(), recordBuffer.size());
        const NtfsAttributeRuns bitmap = CollectAttributeRuns(6, rec, ntfs::AttrData, u"");
        if (bitmap.found && !bitmap.resident) runs = bitmap.runs;
    }

    emit ProcessInfo(tr("Searching critical information"));
    emit StopProcess(0);
    emit PhaseMsgStart(1);
    const std::uint64_t clusterCount = VolumeClusters();
    const std::uint64_t clusterBytes = ClusterBytes();
    std::vector<std::uint8_t> buffer(std::size_t(1) << 20);
    // The position and the open-extent state live outside the loops, so a free area that crosses a
    // buffer or a run boundary stays a single extent.
    std::uint64_t bit = 0;  // cluster number of the next bit
    bool inFree = false;
    for (const ntfs::RunExtent& run : runs) {
        if (bit >= clusterCount) break;
        emit SetMaxProgressValue(std::uint32_t(std::min<std::uint64_t>(run.length * SectorsPerCluster, UINT32_MAX)));
        SendProgress(1);
        const std::uint64_t runBytes = ntfs::SaturatingProduct(run.length, clusterBytes);
        for (std::uint64_t done = 0; done < runBytes && bit < clusterCount;) {
            const std::uint64_t take = std::min<std::uint64_t>(buffer.size(), runBytes - done);
            if (run.hole()) {
                // A hole in a file reads as zeros, and zeros in the bitmap mean free clusters.
                std::memset(buffer.data(), 0, take);
            } else {
                // done is a multiple of the 1 MiB buffer here, since only the last piece of a run
                // can be shorter, so dividing by 512 loses nothing.
                const std::uint64_t sector = std::uint64_t(run.lcn) * SectorsPerCluster + done / 512;
                if (sector >= VolumeSectors) break;
                const std::uint32_t sectors =
                    std::uint32_t(std::min<std::uint64_t>((take + 511) / 512, VolumeSectors - sector));
                std::memset(buffer.data(), 0xFF, take);  // unreadable bitmap: nothing counts as free
                readVolumeChunk(sector, buffer.data(), sectors, nullptr);
            }
            g.ProgressValue += std::uint32_t(take / 512);
            emit SetProgressValue(g.ProgressValue);
            for (std::uint64_t b = 0; b < take && bit < clusterCount; ++b) {
                const std::uint8_t byte = buffer[b];
                if (byte == 0xFF || byte == 0x00) {
                    // Whole bytes: eight clusters at once.
                    const std::uint64_t n = std::min<std::uint64_t>(8, clusterCount - bit);
                    if (byte == 0x00) {
                        if (!inFree) {
                            // An extent is opened with length 0 and grows as clear bits follow,
                            // here by up to eight at once.
                            FreeExtents.emplace_back(std::uint32_t(std::min<std::uint64_t>(bit, UINT32_MAX)), 0);
                            inFree = true;
                        }
                        FreeExtents.back().second += std::uint32_t(n);
                    } else {
                        inFree = false;
                    }
                    bit += n;
                    continue;
                }
                // The lowest bit is the lowest cluster. For byte 0xF1 at cluster 800, bit 0 is
                // set, bits 1 to 3 are clear and bits 4 to 7 are set, which gives the extent (801,
                // 3).
                for (int k = 0; k < 8 && bit < clusterCount; ++k, ++bit) {
                    if (byte >> k & 1) {
                        inFree = false;
                    } else {
                        if (!inFree) {
                            FreeExtents.emplace_back(std::uint32_t(std::min<std::uint64_t>(bit, UINT32_MAX)), 0);
                            inFree = true;
                        }
                        ++FreeExtents.back().second;
                    }
                }
            }
            done += take;
        }
    }
    finish();
}

// Resets what an earlier scan collected, then runs the two passes. The $MFT is read first, so for
// a directory found in both places its $MFT copy is the one kept, and the cluster pass can leave
// out the sectors already read.
void NTFileSys::ScanMetadataAndClusters()
{
    SectorsRead = 0;
    std::vector<std::uint64_t>().swap(visited_);
    RecordRefStore.clear();
    // Room for as many rows as fit into 10 MiB, so the store seldom has to move while it grows.
    RecordRefStore.reserve(std::size_t(10) * 1024 * 1024 / sizeof(ntfs::MftRecordRef));
    RecordRefBase = 0;
    DeepDirList.clear();
    deepDirByNumber_.clear();
    // Ids of found records start above the root's in every case.
    NextRecordItemId = 10;
    deepListed_.clear();
    if (!MftRuns.empty()) ScanMftMetadata();
    // The run count is taken before the call, since ScanClusters empties MftRuns at its end.
    // Without an $MFT this pass alone has to find the records.
    ScanClusters(MftRuns.size() == 1);
    // Once every record is known, extension records included.
    addDeepListedRecords();
    RecordRefStore.shrink_to_fit();
}

// Sorts one record met by either pass. The root gets no row, extension records get a row of their
// own kind, records with an attribute list wait until both passes are done, and the rest are added
// at once. sector counts from the volume's start.
void NTFileSys::classifyFoundRecord(const std::uint8_t* p, std::uint64_t sector, bool clusterPass)
{
    const RecordCopy copy(p);
    const ntfs::FileRecord rec = copy.Record();
    const std::uint32_t number = ByteReader(copy.bytes, sizeof copy.bytes).le32or(44);
    const std::uint8_t flags = rec.FlagsByte();
    // Values 2 and 3 carry the directory bit, without and with the in-use bit. Any other value is
    // treated as a file, deleted files with 0 included.
    const bool file = flags != 2 && flags != 3;
    // The base is the number of the first record met while the store is still empty. A record from
    // the cluster pass may set it only when no $MFT is known, as its number then says nothing
    // about a table start. This stands before the root test, so the root can set it too.
    if (RecordRefBase == 0 && RecordRefStore.empty() && (!clusterPass || MftRuns.empty())) RecordRefBase = number;
    if (number == ntfs::RecordRoot) return;
    if (rec.BaseReference() != 0) {
        // An extension record is no item of its own: its row (no parent,
        // placed) lets its base record's attributes be read from it.
        ntfs::MftRecordRef row;
        row.sector = sector;
        row.record = number;
        row.isFile = 1;
        row.placed = 1;
        row.itemId = NextRecordItemId++;
        RecordRefStore.push_back(row);
        return;
    }
    // The names of such a record may lie in extension records not met yet, so only its place is
    // noted here.
    if (rec.Find(ntfs::AttrAttributeList)) {
        deepListed_.push_back({sector, clusterPass});
        return;
    }
    std::vector<ntfs::FileNameAttr> names;
    ntfs::RecordFileNames(rec, names);
    addDeepRecord(sector, number, file, clusterPass, ntfs::FileLinks(names));
}

// Adds the rows for one base record. A file gets one row for each link, a directory exactly one
// row plus a node in DeepDirList, and a directory without a parent gets nothing.
void NTFileSys::addDeepRecord(std::uint64_t sector, std::uint32_t number, bool file, bool clusterPass,
                              const std::vector<ntfs::FileNameAttr>& links)
{
    const std::uint32_t parent = links.empty() ? 0 : links.front().parent;
    ntfs::MftRecordRef row;
    row.sector = sector;
    row.record = number;
    row.isFile = file ? 1 : 0;
    if (file) {
        // One row per link: a file with several names is shown under each.
        std::size_t n = 0;
        // The body runs at least once, so a file without any name still gets a row, with parent 0
        // and marked as placed. A file linked from directories 40 and 52 gets two rows with the
        // same record number and different item ids.
        do {
            const std::uint32_t linkParent = links.empty() ? 0 : links[n].parent;
            row.parentRecord = linkParent;
            row.placed = linkParent == 0 ? 1 : 0;
            row.itemId = NextRecordItemId++;
            RecordRefStore.push_back(row);
        } while (++n < links.size());
        return;
    }
    if (parent == 0) return;
    // The first copy of a directory wins. As the $MFT pass runs first, a stale copy met later
    // among the clusters does not replace it.
    if (deepDirByNumber_.contains(number)) return;
    row.parentRecord = parent;
    row.placed = clusterPass ? 1 : 0;
    row.itemId = NextRecordItemId++;
    DirRefNode node;
    node.itemId = row.itemId;
    node.parent = parent;
    node.sector = sector;
    node.number = number;
    // The size before the push is the index the node is about to get, so these two lines must keep
    // their order.
    deepDirByNumber_.insert(number, DeepDirList.size());
    DeepDirList.push_back(node);
    RecordRefStore.push_back(row);
}

// Handles the records put off by classifyFoundRecord. It has to follow both passes, because the
// names are gathered through the rows of extension records, which either pass may have added.
void NTFileSys::addDeepListedRecords()
{
    // Runs after a stop request too: what the passes met is shown. The rows
    // are added once all are read, so that the store's index by record
    // number is built once.
    struct Listed {
        std::uint64_t sector;
        std::uint32_t number;
        bool file;
        bool clusterPass;
        std::vector<ntfs::FileNameAttr> links;
    };
    std::vector<Listed> listed;
    listed.reserve(deepListed_.size());
    std::vector<std::uint8_t> buffer;
    for (const PendingDeepRecord& pending : deepListed_) {
        // Read again whole (fixed up where its update sequence allows), and
        // its names gathered over the extension records the passes found.
        if (!readStoredRecord(pending.sector, buffer)) {
            // The buffer is cleared before the plain read, so bytes of the record before cannot
            // pass for this one. If this read fails too, the record is left out.
            std::memset(buffer.data(), 0, buffer.size());
            if (!ReadSectors(pending.sector, buffer.data(), std::uint32_t(buffer.size()))) continue;
        }
        const ntfs::FileRecord rec(buffer.data(), buffer.size());
        // The sector is checked afresh, since only bytes that still start a base record may yield
        // a row.
        if (!ntfs::IsFileRecordStart(buffer.data()) || rec.BaseReference() != 0) continue;
        const std::uint32_t number = ByteReader(buffer.data(), buffer.size()).le32or(44);
        const std::uint8_t flags = rec.FlagsByte();
        listed.push_back({pending.sector, number, flags != 2 && flags != 3, pending.clusterPass, RecordLinks(rec, number)});
    }
    // The waiting list is no longer needed and its memory is freed before the rows are added.
    std::vector<PendingDeepRecord>().swap(deepListed_);
    for (const Listed& l : listed) addDeepRecord(l.sector, l.number, l.file, l.clusterPass, l.links);
}

// Walks the runs of the $MFT chunk by chunk and passes each FILE record on to classifyFoundRecord.
// A stop request ends it between records; what was found until then is kept.
void NTFileSys::ScanMftMetadata()
{
    GlobalApp& g = App();
    std::vector<std::uint8_t> buffer(std::size_t(ChunkSectors + SpareSectors) * 512, 0);
    std::shared_ptr<BlockSource> device = ReadThroughPath ? nullptr : OpenDriveDevice(SourceDrive);
    emit ProcessInfo(tr("Searching MetaData"));
    emit SetMaxProgressValue(std::uint32_t(std::min<std::uint64_t>(VolumeSectors, UINT32_MAX)));
    SendProgress(16384);
    emit StopProcess(1);
    for (const ntfs::RunExtent& run : MftRuns) {
        // A hole has no sectors on the volume to read.
        if (run.hole() || g.AbortFlag()) continue;
        const std::uint64_t first = std::uint64_t(run.lcn) * SectorsPerCluster;
        if (first >= VolumeSectors) continue;
        // A damaged run may claim more than the volume holds. The product saturates and is then
        // cut to the sectors left after the run's start.
        const std::uint64_t sectors =
            std::min<std::uint64_t>(ntfs::SaturatingProduct(run.length, SectorsPerCluster), VolumeSectors - first);
        for (std::uint64_t off = 0; off < sectors && !g.AbortFlag(); off += ChunkSectors) {
            const std::uint32_t n = std::uint32_t(std::min<std::uint64_t>(ChunkSectors, sectors - off));
            AdvanceProgress();
            emit ProcessInfo(tr("Reading Sector ") + QString::number(SectorsRead) + tr(" of ") +
                             QString::number(VolumeSectors));
            SectorsRead += n;
            // After a failed read the buffer holds zeros, so the records of the chunk before are
            // not listed a second time.
            std::memset(buffer.data(), 0, buffer.size());
            readVolumeChunk(first + off, buffer.data(), n, device.get());
            // A 1024-byte record takes two sectors. In a run that starts at sector 6291456, the
            // second record is met with i = 2, at sector 6291458.
            for (std::uint32_t i = 0; i < n; i += 2) {
                if (g.AbortFlag()) break;
                const std::uint8_t* p = buffer.data() + std::size_t(i) * 512;
                if (ntfs::IsFileRecordStart(p)) classifyFoundRecord(p, first + off + i, false);
            }
        }
    }
}

// The cheap first look at each sector, done on the pipeline's workers. It writes only its own part
// of flags and changes nothing in the scanner; the rows and nodes are made later on the scanning
// thread. A sector can get several flags, and 0 lets the scan pass over it. Signatures are tried
// only where a cluster begins and only when carving is on.
void NTFileSys::classifyDeepSectors(const BlockPipeline::Block& block, std::uint32_t begin, std::uint32_t end,
                                    bool carving, std::uint8_t* flags) const
{
    const std::uint64_t spc = SectorsPerCluster;
    for (std::uint32_t i = begin; i < end; ++i) {
        const std::uint8_t* p = block.bytes + std::size_t(i) * 512;
        std::uint8_t f = 0;
        if (ntfs::IsFileRecordStart(p)) f |= kDeepFileRecord;
        if (isFatDotCluster(p)) f |= kDeepFatDirectory;
        // The chunk's bytes from here, spare sectors included.
        if (carving && (block.first + i) % spc == 0 && matcher_->Probe(p, block.capacity - std::size_t(i) * 512))
            f |= kDeepSignature;
        flags[i] = f;
    }
}

// Searches the volume outside the $MFT for stray FILE records, FAT directories and carvable files.
// It first lists the areas to leave out, then sets up the matcher and the pipeline, and runs two
// passes: from the end of the first $MFT run to the end of the volume, then over the part before
// that run.
void NTFileSys::ScanClusters(bool singleRun)
{
    GlobalApp& g = App();
    std::shared_ptr<BlockSource> device = ReadThroughPath ? nullptr : OpenDriveDevice(SourceDrive);
    emit SetMaxProgressValue(std::uint32_t(std::min<std::uint64_t>(VolumeSectors, UINT32_MAX)));
    SendProgress(0);

    // The $MFT area, already read by the metadata pass, is left out.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> mftArea;
    // Leaves out the sectors of runs (holes have none; only the first run
    // when firstOnly).
    const auto leaveOut = [&](const std::vector<ntfs::RunExtent>& runs, bool firstOnly) {
        for (const ntfs::RunExtent& run : runs) {
            if (run.hole()) continue;
            const std::uint64_t first = std::uint64_t(run.lcn) * SectorsPerCluster;
            // Areas are half-open: a run of 4 clusters at cluster 100 with 8 sectors each covers
            // sectors 800 up to but not including 832.
            mftArea.emplace_back(first, first + ntfs::SaturatingProduct(run.length, SectorsPerCluster));
            if (firstOnly) break;
        }
    };
    leaveOut(MftRuns, singleRun);
    // So is the $MFT mirror, which repeats the first records of the $MFT:
    // each record is listed once.
    if (!MftRuns.empty()) {
        std::vector<std::uint8_t> mirror;
        if (ReadMftRecord(ntfs::RecordMftMirr, mirror) == RecordRead::Ok) {
            const ntfs::FileRecord rec(mirror.data(), mirror.size());
            const NtfsAttributeRuns runs = CollectAttributeRuns(ntfs::RecordMftMirr, rec, ntfs::AttrData, u"");
            if (runs.found && !runs.resident) leaveOut(runs.runs, false);
        }
    }
    // The search in examine, and its walk from one area to the next, need the areas in ascending
    // order.
    std::sort(mftArea.begin(), mftArea.end());
    // These values hold when the start of the $MFT is unknown: the main pass then begins at sector
    // 32 and the head pass has nothing to do.
    std::uint64_t endFirstRun = 32;
    std::uint64_t firstRunStart = 0;
    if (!MftRuns.empty() && !MftRuns.front().hole()) {
        firstRunStart = std::uint64_t(MftRuns.front().lcn) * SectorsPerCluster;
        endFirstRun = firstRunStart + ntfs::SaturatingProduct(MftRuns.front().length, SectorsPerCluster);
    }
    const std::uint64_t clusterCount = VolumeClusters();
    const std::uint64_t spc = SectorsPerCluster;
    const bool carving = g.RawRecoveryEnabled != 0 && !g.RawGateFlag;

    // The matcher, with this scan's source and free clusters.
    signatureIndex_ = std::make_unique<SignatureIndex>(BuildActiveSignatureIndex());
    matcher_ = std::make_unique<SignatureMatcher>(*signatureIndex_);
    auto freeCursor = std::make_shared<FreeExtentCursor>(FreeExtents);
    // Built anew for this scan. With the parser set here, MatchRawSignature finds the source
    // complete and does not fill it again.
    matchSource_ = {};
    matchSource_.parser = RawParser.get();
    matchSource_.drive = SourceDrive;
    matchSource_.readThroughPath = ReadThroughPath;
    matchSource_.pathReader = [this](std::uint64_t s, void* b, std::uint32_t n) { return ReadSectorsFromPath(s, b, n); };
    matchSource_.clusterGrowth = true;
    matchSource_.sectorsPerCluster = SectorsPerCluster;
    matchSource_.clusterCount = clusterCount;
    // Each lookup gets a cursor of its own, so following a carved file's clusters does not move
    // freeCursor, which keeps pace with the scan.
    matchSource_.nextFreeCluster = [this, clusterCount](std::uint64_t from) {
        FreeExtentCursor cursor(FreeExtents);
        return cursor.NextFree(from, clusterCount);
    };
    matchSource_.clusterSector = [this](std::uint64_t c) { return VolumeStart + c * SectorsPerCluster; };

    // The chunks are read, and each sector's bytes sifted, by the
    // pipeline's workers while this thread works through the chunk before.
    // A chunk holds its positions and one sector more (a FILE record at the
    // last position), then zeros to the buffer's end.
    std::uint64_t limit = VolumeSectors;
    // limit is captured by reference, so lowering it before the head pass changes what this and
    // the next two callbacks return.
    const auto positionsAt = [&](std::uint64_t p) { return std::min<std::uint64_t>(ChunkSectors, limit - p); };
    const auto sectorsAt = [&](std::uint64_t p) {
        // In the head pass with limit 20000 and p = 16416, 3584 positions are examined and 3585
        // sectors read. At the very end of the volume the extra sector does not exist and is left
        // off.
        return std::uint32_t(std::min<std::uint64_t>(positionsAt(p) + 1, VolumeSectors - p));
    };
    BlockPipeline::Config config;
    config.unitBytes = 512;
    config.maxUnits = ChunkSectors + 1;
    // Together with the extra sector this makes the same 16387 sectors the other passes give their
    // buffers.
    config.spareBytes = std::size_t(SpareSectors - 1) * 512;
    config.reach = std::max<std::size_t>(512, signatureIndex_->Reach());
    config.read = [this, &device](std::uint64_t p, std::uint32_t n, std::uint8_t* out, std::uint8_t*) {
        readVolumeChunk(p, out, n, device.get());
    };
    config.classify = [this, carving](const BlockPipeline::Block& b, std::uint32_t begin, std::uint32_t end,
                                      std::uint8_t* flags) {
        classifyDeepSectors(b, begin, end, carving, flags);
    };
    // Names the chunk to read ahead on the assumption that nothing is jumped over. It reports no
    // further chunk once the limit is reached.
    config.next = [&](std::uint64_t p, std::uint32_t, std::uint64_t& next, std::uint32_t& n) {
        next = p + positionsAt(p);
        if (next >= limit) return false;
        n = sectorsAt(next);
        return true;
    };
    BlockPipeline pipeline(std::move(config));

    // Examines sectors [p, p + positions) of the volume; the block holds
    // them and one more. Returns the next sector to examine (past p +
    // positions when a carved file reaches further).
    const auto examine = [&](const BlockPipeline::Block& block, std::uint64_t p, std::uint32_t positions) -> std::uint64_t {
        RawParser->SetReadBlock(VolumeStart + p, block.bytes, std::size_t(block.units) * 512);
        // Finds the first area that ends after p. Areas wholly before the chunk are passed over,
        // while one that began in an earlier chunk and reaches into this one is still found.
        std::size_t area = std::size_t(std::lower_bound(mftArea.begin(), mftArea.end(), std::make_pair(p, std::uint64_t(0)),
                                                        [](const auto& a, const auto& b) { return a.second <= b.first; }) -
                                       mftArea.begin());
        std::uint64_t i = 0;
        while (i < positions) {
            if (g.AbortFlag()) return p + positions;
            // Sectors whose bytes hold nothing this pass looks for.
            while (i < positions && block.flags[std::size_t(i)] == 0) ++i;
            if (i >= positions) break;
            const std::uint64_t s = p + i;
            while (area < mftArea.size() && mftArea[area].second <= s) ++area;
            // With p = 1000 and an area from 1100 to 1500, the scan goes from i = 100 straight to
            // i = 500. When the area reaches past the chunk, i stops at positions and the next
            // chunk finds the same area again.
            if (area < mftArea.size() && s >= mftArea[area].first) {
                // Jump over the area.
                i = std::min<std::uint64_t>(positions, mftArea[area].second - p);
                continue;
            }
            // One sector can carry several flags; a FILE record is taken first, then a FAT
            // directory, and a signature last.
            const std::uint8_t found = block.flags[std::size_t(i)];
            const std::uint8_t* ptr = block.bytes + i * 512;
            if (found & kDeepFileRecord) {
                classifyFoundRecord(ptr, s, true);
                // Steps over both sectors of the record. At the last position this ends one past
                // the chunk, and the next chunk starts behind the record.
                i += 2;
                continue;
            }
            if (found & kDeepFatDirectory) {
                const ByteReader r(ptr, 64);
                // FAT splits a first-cluster number into a low half at byte 26 and a high half at
                // byte 20 of an entry. 0x86A0 and 0x0001 join to 0x186A0, cluster 100000. The ".."
                // entry starts 32 bytes later, hence 58 and 52.
                const std::uint32_t self = std::uint32_t(r.le16or(26)) | std::uint32_t(r.le16or(20)) << 16;
                const std::uint32_t up = std::uint32_t(r.le16or(58)) | std::uint32_t(r.le16or(52)) << 16;
                // A directory that names clusters beyond the volume is taken for chance bytes and
                // dropped.
                if (self <= clusterCount && up <= clusterCount) {
                    DirRefNode node;
                    node.parent = up;
                    node.sector = s;
                    node.number = self;
                    node.fat = 1;
                    // Unlike addDeepRecord, this does not enter the node in deepDirByNumber_: its
                    // number is a FAT cluster and could equal the number of an unrelated FILE
                    // record.
                    DeepDirList.push_back(node);
                }
                ++i;
                continue;
            }
            if ((found & kDeepSignature) && s % spc == 0) {
                const std::uint64_t c = s / spc;
                // Carving is tried only on free clusters, as the others belong to files the volume
                // still knows. The range test comes first because ProbeRawDataFile takes a 32-bit
                // cluster number.
                if (c <= UINT32_MAX && freeCursor->IsFree(c)) {
                    std::uint8_t exact = 0;
                    std::uint64_t size = 0;
                    // The chunk's bytes from here, spare sectors included.
                    const std::size_t avail = block.capacity - std::size_t(i) * 512;
                    if (ProbeRawDataFile(std::uint32_t(c), ptr, avail, device.get(), exact, size) && exact &&
                        size > 512) {
                        // Moves on to the last sector of the carved file: 5000 bytes take 10
                        // sectors, so i grows by 9. The test for more than 512 bytes matters,
                        // since a file of one sector would give a step of 0 and the loop would
                        // stay on it forever. The result may lie beyond the chunk.
                        i += (size + 511) / 512 - 1;
                        continue;
                    }
                }
            }
            ++i;
        }
        // At least p + positions at this point, so each call moves the scan forward.
        return p + i;
    };

    // Fetches one chunk, reports progress and returns where the next one starts. Progress counts
    // the chunk's positions, including those later jumped over.
    const auto chunkAt = [&](std::uint64_t p) {
        const std::uint32_t positions = std::uint32_t(positionsAt(p));
        const BlockPipeline::Block& block = pipeline.Get(p, sectorsAt(p));
        emit ProcessInfo(tr("Reading Cluster ") + QString::number(SectorsRead) + tr(" of ") +
                         QString::number(VolumeSectors));
        SectorsRead += positions;
        g.ProgressValue += positions;
        emit SetProgressValue(g.ProgressValue);
        return examine(block, p, positions);
    };

    // Main pass: from the end of the first $MFT run to the volume's last
    // sector, the part after the last full chunk included.
    for (std::uint64_t p = endFirstRun; p < VolumeSectors && !g.AbortFlag();) p = chunkAt(p);
    // Head pass: the sectors before the first $MFT run.
    limit = firstRunStart;
    // The head pass ends where the first $MFT run begins, and sectors 0 to 31 are not part of it.
    // Further $MFT runs may lie in either pass and are skipped through mftArea.
    if (firstRunStart > 32)
        for (std::uint64_t p = 32; p < firstRunStart && !g.AbortFlag();) p = chunkAt(p);
    // The block belongs to the local pipeline, while RawParser lives on after this method, so the
    // parser must let go of it before the return.
    RawParser->ClearReadBlock();
    emit ProcessInfo(QString());

    // The $MFT layout is dropped once both passes are done. addDeepListedRecords, which runs next,
    // finds its records by the sectors noted for them.
    MftRunCount = 0;
    MftRunBytes = 0;
    std::vector<ntfs::RunExtent>().swap(MftRuns);
    MftSectors = 0;
    RecordRefStore.shrink_to_fit();
}
