#include "scanners/exfat/CexFAT.h"

#include <QCoreApplication>
#include <QDir>
#include <QMutexLocker>
#include <algorithm>
#include <cstring>
#include <unistd.h>

#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "devices/SectorAccess.h"
#include "devices/UnreadableSectors.h"
#include "scanners/common/SignatureMatch.h"
#include "scanners/ntfs/NTFileSys.h"
#include "scanners/raw/RawFileSys.h"

CexFAT::CexFAT() : ScannerBase(KindExFat)
{
    setObjectName(QStringLiteral("CexFAT"));
    ntfsReader_ = std::make_unique<NTFileSys>();
    locator_ = std::make_unique<ExFatPathLocator>(*this);
    SourcePath.clear();
    ResetScanState();
}

CexFAT::~CexFAT()
{
    FreeScanLists();
}

void CexFAT::ResetScanState()
{
    // Nothing is freed here: FreeScanLists comes first.
    failure_.clear();
    fatCopyFd_ = -1;
    clusterMapFd_ = -1;
    RawParser = nullptr;
    RecordRefStore = {};
    FatDirSectorsPerCluster = 0;
    NtfsFolderRootMade = 0;
    FatFolderRootMade = 0;
    FatChoice = 0;
    SourceDriveId = 0;
    FileSystemKind = 0;
    FatLength = 0;
    ClusterCount = 0;
    RootDirCluster = 0;
    ClusterMapBytes = 0;
    SectorsPerCluster = 0;
    BitmapFirstCluster = 0;
    VolumeStartSector = 0;
    VolumeEndSector = 0;
    VolumeLength = 0;
    FatOffset = 0;
    HeapStart = 0;
    NtfsSectorsPerCluster = 0;
    AbsoluteSectors = 0;
    DeepScanMode = 0;
    std::fill(std::begin(NtfsClusterVotes), std::end(NtfsClusterVotes), 0);
    NextItemId = 2;
    rawDataRootId_ = 0;
    rawDataRootMade_ = false;
    lastBootCheck_ = exfat::BootCheck::NoName;

    GlobalApp& g = App();
    g.FoundFileCount = 0;
    g.ScannedEntryCount = 0;
    g.EntriesFoundCount = 0;
    g.FoundBytesTotal = 0;
    g.OfficeKindFlags.fill(0);
    g.FoundName.clear();
}

void CexFAT::FreeScanLists()
{
    delete RawParser;
    RawParser = nullptr;
    matcher_.reset();
    matchSource_.reset();
    signatureIndex_.reset();
    std::vector<VisitedFolderNode>().swap(visitedFolders_);
    visitedIndex_.clear();
    std::vector<QueuedSetNode>().swap(queuedSets_);
    queuedIndex_.clear();
    std::vector<RawTypeFolder>().swap(RawTypeFolderList);
    std::vector<DirRefNode>().swap(DirRefList);
    std::vector<PendingFolder>().swap(pendingFolders_);
    std::unordered_set<std::uint32_t>().swap(walkedClusters_);
    std::vector<bool>().swap(fatTargets_);
    fatTargetsBuilt_ = false;
    std::unordered_map<std::uint32_t, FolderNaming>().swap(folderNamedIn_);
    if (fatCopyFd_ >= 0) ::close(fatCopyFd_);
    if (clusterMapFd_ >= 0) ::close(clusterMapFd_);
    // Scratch files without a name: closed, they are gone.
    fatCopyFd_ = clusterMapFd_ = -1;
    std::vector<std::uint32_t>().swap(fatUnreadable_);
    forgetBitmap();
    // The NTFS reader of this scanner holds a copy of the record store, not
    // a loan: the NTFS scanner's own store is left alone.
    std::vector<ntfs::MftRecordRef>().swap(RecordRefStore);
    if (ntfsReader_) std::vector<ntfs::MftRecordRef>().swap(ntfsReader_->RecordRefStore);
    rawDataRootMade_ = false;
    rawDataRootId_ = 0;
}

void CexFAT::SetupFromSelectedDrive(std::uint8_t readMode)
{
    {
        QMutexLocker lock(&DriveListLock());
        const DriveNode* node = App().CurrentDrive;
        bool takeVolume = node && node->NodeRecord;
        if (takeVolume) {
            switch (node->NodeType) {
            case NodeFixedDisk:
            case NodeRemovableDisk:
            case NodeOptical:
            case NodeImageDisk:
            case NodeImageOptical:
            case NodeImageRemovable:
            case NodeRaidDisk:
                takeVolume = false;
                break;
            default:
                break;
            }
        }
        if (takeVolume) {
            const DriveRecord& rec = *node->NodeRecord;
            VolumeStartSector = node->NodeType == NodeImageVolume ? 0 : rec.StartSector;
            if (!node->NodePath.isEmpty()) SourcePath = node->NodePath.left(255);
            VolumeLength = rec.SectorCount;
            VolumeEndSector = rec.EndSector;
            FileSystemKind = rec.FsSubtype ? rec.FsSubtype : std::uint8_t(FsCodeExFat);
            SourceDriveId = rec.HostDriveId;
            BitmapFirstCluster = 2;
            ReadThroughPath = readMode;
            readMode_ = readMode;
        }
    }
    delete RawParser;
    RawParser = new RawFileSys;
}

// ---------------------------------------------------------------- geometry

bool CexFAT::ParseBootSector(const std::uint8_t* sector, std::size_t bytes)
{
    exfat::BootGeometry geo;
    lastBootCheck_ = exfat::ParseBootSector(ByteReader(sector, bytes), geo);
    if (lastBootCheck_ != exfat::BootCheck::Ok) return false;
    FileSystemKind = FsCodeExFat;
    VolumeLength = geo.volumeLength;
    ClusterCount = geo.clusterCount;
    FatLength = geo.fatLength;
    RootDirCluster = geo.rootCluster;
    FatOffset = geo.fatOffset;
    HeapStart = geo.heapOffset;
    SectorsPerCluster = geo.sectorsPerCluster;
    VolumeEndSector = VolumeStartSector + VolumeLength;
    NextItemId = RootDirCluster ? RootDirCluster + 1 : 5;
    return true;
}

bool CexFAT::AcceptBootSector()
{
    // The primary boot sector, then its backup at +12. Unlike the volume
    // layer's first guess, both must pass the full check of ExFatFormat.
    for (std::uint64_t at : {std::uint64_t(0), std::uint64_t(12)}) {
        std::uint8_t sector[512] = {};
        if (!ReadSectors(at, 1, sector)) {
            lastBootCheck_ = exfat::BootCheck::NoName;
            continue;
        }
        if (!ParseBootSector(sector, sizeof sector)) continue;
        // A FAT as large as a tenth of the volume belongs to no real volume;
        // the backup must not claim one-sector clusters.
        if (FatLength >= VolumeLength / 10) continue;
        if (at != 0 && SectorsPerCluster == 1) continue;
        return true;
    }
    return false;
}

std::uint64_t CexFAT::ClusterToSector(std::uint32_t cluster) const
{
    if (cluster < 2) return HeapStart;
    return HeapStart + std::uint64_t(cluster - 2) * SectorsPerCluster;
}

// ---------------------------------------------------------------- readers

int CexFAT::ReadSectorsFromPath(std::uint64_t absoluteSector, void* buffer, std::uint32_t count)
{
    const std::size_t bytes = std::size_t(count) * 512;
    auto src = SourceTable::Get(SourcePath);
    if (!src) {
        std::memset(buffer, 0, bytes);
        return 0;
    }
    return ReadSourceSectors(*src, absoluteSector, buffer, bytes) ? 1 : 0;
}

int CexFAT::ReadSectors(std::uint64_t sector, std::uint32_t count, void* buffer, BlockSource* handle)
{
    if (count == 0) return 1;
    std::uint64_t absolute = sector;
    if (!AbsoluteSectors) {
        if (sector > UINT64_MAX - VolumeStartSector) return 0;
        absolute += VolumeStartSector;
    }
    if (ReadThroughPath) return ReadSectorsFromPath(absolute, buffer, count);
    if (std::uint64_t(count) * 512 > UINT32_MAX) return 0;
    return ReadWriteSectors(SourceDriveId, absolute, buffer, count * 512u, handle) != 0 ? 1 : 0;
}

bool CexFAT::LocateSectors(std::uint64_t sector, std::uint64_t count, SourceFileRun& run)
{
    if (count == 0 || count > UINT32_MAX / 512) return false;
    std::uint64_t absolute = sector;
    if (!AbsoluteSectors) {
        if (sector > UINT64_MAX - VolumeStartSector) return false;
        absolute += VolumeStartSector;
    }
    if (absolute > UINT64_MAX / 512) return false;
    if (ReadThroughPath) return LocateFileRun(SourceTable::Get(SourcePath), absolute * 512, count * 512, run);
    return LocateSectorRun(SourceDriveId, absolute, count * 512, run);
}

int CexFAT::ReadCluster(std::uint32_t cluster, std::uint32_t sectorIndex, void* buffer, std::uint32_t count,
                        BlockSource* handle)
{
    if (!ValidCluster(cluster) && FatChoice != 2) return 0;
    return ReadSectors(ClusterToSector(cluster) + sectorIndex, count, buffer, handle);
}

bool CexFAT::FatEntry(std::uint32_t cluster, std::uint32_t& next) const
{
    if (fatCopyFd_ < 0) return false;
    const std::uint64_t at = std::uint64_t(cluster) * 4;
    if (at + 4 > FatLength * 512) return false;
    if (std::binary_search(fatUnreadable_.begin(), fatUnreadable_.end(), std::uint32_t(at / 512))) return false;
    std::uint8_t b[4];
    if (::pread(fatCopyFd_, b, 4, off_t(at)) != 4) return false;
    next = std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
    return true;
}

std::vector<std::uint32_t> CexFAT::ClusterChain(std::uint32_t firstCluster)
{
    std::vector<std::uint32_t> out;
    if (FatChoice == 2) {
        out.push_back(firstCluster);
        return out;
    }
    GlobalApp& g = App();
    std::unordered_set<std::uint32_t> seen;
    std::uint32_t c = firstCluster;
    while (ValidCluster(c) && out.size() < ClusterCount) {
        if (g.FileDataBusy) QCoreApplication::processEvents();
        if (!seen.insert(c).second) break;
        out.push_back(c);
        std::uint32_t next = 0;
        if (!FatEntry(c, next)) break;
        c = next;
    }
    return out;
}

std::vector<std::uint32_t> CexFAT::FileClusters(std::uint32_t firstCluster, std::uint64_t size, bool contiguous)
{
    if (!contiguous && FatChoice != 2) return ClusterChain(firstCluster);
    std::vector<std::uint32_t> out;
    const std::uint64_t clusterBytes = ClusterBytes();
    if (size == 0 || clusterBytes == 0) return out;
    std::uint64_t n = (size + clusterBytes - 1) / clusterBytes;
    // Never past the heap's end.
    const std::uint64_t last = std::uint64_t(ClusterCount) + 1;
    if (firstCluster < 2 || firstCluster > last) return out;
    n = std::min<std::uint64_t>(n, last - firstCluster + 1);
    out.reserve(std::size_t(n));
    GlobalApp& g = App();
    for (std::uint64_t k = 0; k < n; ++k) {
        if (g.FileDataBusy) QCoreApplication::processEvents();
        out.push_back(std::uint32_t(firstCluster + k));
    }
    return out;
}

void CexFAT::forgetBitmap()
{
    std::lock_guard<std::mutex> lock(bitmapLock_);
    bitmap_ = BitmapCache{};
}

bool CexFAT::ClusterInUse(std::uint32_t cluster)
{
    // Without a usable boot sector or a heap worked out there is no bitmap
    // to ask.
    if (!ValidCluster(cluster) || SectorsPerCluster == 0 || !HeapPlaced()) return false;
    bool located = false;
    {
        std::lock_guard<std::mutex> lock(bitmapLock_);
        located = bitmap_.located;
    }
    if (!located) {
        // Its clusters: the chain from the cluster the root directory names,
        // or contiguous clusters when the chain is shorter than the bitmap.
        // Found without the lock: a chain walk may let events run.
        const std::uint64_t bitmapSectors = ((std::uint64_t(ClusterCount) + 7) / 8 + 511) / 512;
        const std::uint64_t neededClusters = (bitmapSectors + SectorsPerCluster - 1) / SectorsPerCluster;
        const std::uint32_t first = findBitmapCluster();
        std::vector<std::uint32_t> chain = ClusterChain(first);
        if (chain.size() < neededClusters) chain = FileClusters(first, bitmapSectors * 512, true);
        std::vector<std::uint64_t> sectors;
        sectors.reserve(std::size_t(std::min<std::uint64_t>(bitmapSectors, std::uint64_t(chain.size()) * SectorsPerCluster)));
        for (std::uint32_t c : chain)
            for (std::uint32_t s = 0; s < SectorsPerCluster && sectors.size() < bitmapSectors; ++s)
                sectors.push_back(ClusterToSector(c) + s);
        std::lock_guard<std::mutex> lock(bitmapLock_);
        if (!bitmap_.located) {
            bitmap_.sectors = std::move(sectors);
            bitmap_.located = true;
        }
    }
    const std::uint64_t bit = cluster - 2;
    const std::uint64_t index = bit / 4096;
    std::lock_guard<std::mutex> lock(bitmapLock_);
    if (index >= bitmap_.sectors.size() || bitmap_.unreadable.count(index)) return false;
    auto at = bitmap_.read.find(index);
    if (at == bitmap_.read.end()) {
        std::array<std::uint8_t, 512> sector{};
        if (!ReadSectors(bitmap_.sectors[std::size_t(index)], 1, sector.data())) {
            bitmap_.unreadable.insert(index);
            return false;
        }
        // A bounded cache: 256 sectors (a million clusters) at most.
        if (bitmap_.read.size() >= 256) bitmap_.read.clear();
        at = bitmap_.read.emplace(index, sector).first;
    }
    return (at->second[std::size_t(bit % 4096 / 8)] >> (bit % 8) & 1) != 0;
}

std::vector<std::uint32_t> CexFAT::DeletedFileClusters(std::uint32_t firstCluster, std::uint64_t needed, bool chained)
{
    std::vector<std::uint32_t> out;
    if (needed == 0 || !ValidCluster(firstCluster) || ClusterInUse(firstCluster)) return out;
    out.push_back(firstCluster);
    if (needed == 1) return out;
    // Chained, without a FAT: nothing tells where its second cluster is.
    if (chained && FatChoice == 2) return out;
    GlobalApp& g = App();
    if (!chained) {
        const std::uint64_t last = std::uint64_t(ClusterCount) + 1;
        for (std::uint64_t c = std::uint64_t(firstCluster) + 1; out.size() < needed && c <= last; ++c) {
            if (g.FileDataBusy) QCoreApplication::processEvents();
            if (ClusterInUse(std::uint32_t(c))) break;
            out.push_back(std::uint32_t(c));
        }
        return out;
    }
    // The chain as the FAT still holds it. An entry that cannot be read, a
    // chain cleared at the deletion (an entry of 0) or one that ends early
    // leaves only the clusters before it: the file's other clusters are not
    // known, and the clusters that follow on the volume are not taken in
    // their place (the entry says the file is not contiguous).
    std::unordered_set<std::uint32_t> seen{firstCluster};
    std::uint32_t c = firstCluster;
    while (out.size() < needed) {
        if (g.FileDataBusy) QCoreApplication::processEvents();
        std::uint32_t next = 0;
        if (!FatEntry(c, next) || !ValidCluster(next) || !seen.insert(next).second || ClusterInUse(next)) break;
        out.push_back(next);
        c = next;
    }
    return out;
}

// ---------------------------------------------------------------- file data

std::uint64_t CexFAT::readableSectors() const
{
    if (AbsoluteSectors) return ReadableSectors(ReadThroughPath, SourcePath, SourceDriveId, 0, 0);
    return ReadableSectors(ReadThroughPath, SourcePath, SourceDriveId, VolumeStartSector, VolumeLength);
}

bool CexFAT::CarvedItemLayout(const FoundItemRecord& item, ContiguousLayout& layout)
{
    if (SectorsPerCluster == 0 || item.Origin == kOriginNtfsRecord || item.ClusterSectors != 0) return false;
    if (!(item.Flags & kFlagContiguous) || item.Start > 0xFFFFFFFFull || !ValidCluster(std::uint32_t(item.Start)))
        return false;
    layout.first = ClusterToSector(std::uint32_t(item.Start));
    layout.areaStart = HeapStart;
    layout.areaEnd = std::min(readableSectors(), HeapStart + std::uint64_t(ClusterCount) * SectorsPerCluster);
    layout.read = [this](std::uint64_t sector, std::uint32_t count, std::uint8_t* buffer) {
        return ReadSectors(sector, count, buffer) != 0;
    };
    return layout.first < layout.areaEnd;
}

bool CexFAT::ReadItemStream(const FoundItemRecord& item, ItemStream& stream, QString* error)
{
    const auto failWith = [error](const QString& text) {
        if (error) *error = text;
        return false;
    };
    if (item.Attributes & kAttrFolder) return failWith(QStringLiteral("a folder has no data"));
    if (item.Origin == kOriginNtfsRecord) {
        // A file of an earlier NTFS: the NTFS reader with this scan's
        // record store and the voted cluster size.
        NTFileSys& n = *ntfsReader_;
        n.SectorsPerCluster = NtfsSectorsPerCluster ? NtfsSectorsPerCluster : 8;
        n.SourcePath = SourcePath;
        n.ReadThroughPath = ReadThroughPath;
        n.SourceDrive = SourceDriveId;
        n.VolumeStart = VolumeStartSector;
        n.VolumeSectors = VolumeLength;
        n.VolumeEnd = VolumeEndSector;
        // Its items carry their record's sector; a non-empty store makes the
        // reader read them there. Copied once per scan (FreeScanLists drops it).
        if (n.RecordRefStore.empty()) n.RecordRefStore = RecordRefStore;
        if (n.RecordRefStore.empty()) n.RecordRefStore.resize(1);
        return n.ReadItemStream(item, stream, error);
    }
    std::vector<ItemSectorRun> runs;
    if (!dataRuns(item, stream.Request().parentDeleted, runs, error)) return false;
    const auto read = [this](std::uint64_t sector, std::uint32_t count, std::uint8_t* buffer) {
        return ReadSectors(sector, count, buffer) != 0;
    };
    const auto locate = [this](std::uint64_t sector, std::uint64_t count, SourceFileRun& run) {
        return LocateSectors(sector, count, run);
    };
    for (const ItemSectorRun& run : runs)
        if (stream.Remaining() == 0 || !StreamRun(stream, run, read, locate)) return true;
    // A chain shorter than the size: the item ends with its chain.
    stream.EndOfAllocation();
    return true;
}

bool CexFAT::dataRuns(const FoundItemRecord& item, bool parentDeleted, std::vector<ItemSectorRun>& runs,
                      QString* error)
{
    const auto failWith = [error](const QString& text) {
        if (error) *error = text;
        return false;
    };
    runs.clear();
    if (SectorsPerCluster == 0) return failWith(QStringLiteral("no volume geometry"));
    const std::uint64_t size = item.Size;  // a packed field: copied before use
    // Sectors that exist: inside the volume and inside the source.
    const std::uint64_t limit = readableSectors();
    if (item.ClusterSectors != 0) {
        // A file of an earlier FAT: contiguous from the sector of its
        // cluster, counted from the recorded sector of cluster 0.
        const std::uint64_t first = item.Origin + std::uint64_t(item.ClusterSectors) * item.Start;
        runs.push_back({first, size, limit});
        return true;
    }
    if (item.Origin == kOriginCutEntrySet)
        return failWith(tr("the folder's chain lost its link after cluster %1, and the cluster its entries go on "
                           "in was not found: a file of the folder may be missing (its name and data are unknown)")
                            .arg(item.Start));
    if (item.Start > 0xFFFFFFFFull) return failWith(QStringLiteral("start cluster out of range"));
    const std::uint32_t first = std::uint32_t(item.Start);
    if (size == 0) return true;
    // A file listed from its entry set names a cluster of a heap whose
    // place is unknown: no sector can be said to hold its data. (A carved
    // file is counted in the pass's own one-sector clusters.)
    if (!HeapPlaced() && !(item.Flags & kFlagContiguous))
        return failWith(tr("its place on the disk is unknown: no boot sector of the volume is usable, and the "
                           "layout of its clusters could not be worked out"));
    if (!ValidCluster(first)) return failWith(QStringLiteral("start cluster %1 lies outside the cluster heap").arg(first));
    const std::uint64_t clusterBytes = ClusterBytes();
    const bool deleted = (item.Flags & kFlagDeleted) || parentDeleted;
    if (deleted && !(item.Flags & kFlagContiguous)) {
        // A deleted file: only the clusters that can be trusted to hold its
        // data, never a live file's; a shorter list leaves the rest of the
        // item without data.
        const bool chained = (item.Flags & kFlagCompressedOrChained) != 0;
        const std::vector<std::uint32_t> clusters =
            DeletedFileClusters(first, (size + clusterBytes - 1) / clusterBytes, chained);
        std::uint64_t remaining = size;
        for (std::size_t i = 0; i < clusters.size() && remaining > 0;) {
            std::size_t j = i + 1;
            while (j < clusters.size() && clusters[j] == clusters[j - 1] + 1) ++j;
            const std::uint64_t runBytes = std::min<std::uint64_t>(std::uint64_t(j - i) * clusterBytes, remaining);
            runs.push_back({ClusterToSector(clusters[i]), runBytes, limit});
            remaining -= runBytes;
            i = j;
        }
        return true;
    }
    const bool contiguous = (item.Flags & kFlagContiguous) || !(item.Flags & kFlagCompressedOrChained);
    // The heap ends after its last cluster.
    const std::uint64_t heapEnd = std::min(limit, HeapStart + std::uint64_t(ClusterCount) * SectorsPerCluster);
    if (contiguous) {
        runs.push_back({ClusterToSector(first), size, heapEnd});
        return true;
    }
    if (FatChoice == 2) {
        // Its entry says the data follows a FAT chain, and there is no FAT
        // to follow: its first cluster is all that is known (the clusters
        // after it on the volume may be another file's).
        runs.push_back({ClusterToSector(first), std::min<std::uint64_t>(size, clusterBytes), heapEnd});
        return true;
    }
    const std::vector<std::uint32_t> chain = ClusterChain(first);
    if (chain.empty()) return failWith(QStringLiteral("item %1 has no cluster chain").arg(item.Id));
    std::uint64_t remaining = size;
    std::size_t i = 0;
    while (i < chain.size() && remaining > 0) {
        // Runs of consecutive clusters are read as one.
        std::size_t j = i + 1;
        while (j < chain.size() && chain[j] == chain[j - 1] + 1) ++j;
        const std::uint64_t runBytes = std::min<std::uint64_t>(std::uint64_t(j - i) * clusterBytes, remaining);
        runs.push_back({ClusterToSector(chain[i]), runBytes, limit});
        remaining -= runBytes;
        i = j;
    }
    return true;
}

bool CexFAT::PlanItemRead(const FoundItemRecord& item, std::uint64_t maxBytes, ItemReadPlan& plan)
{
    const std::uint64_t size = item.Size;
    if ((item.Attributes & kAttrFolder) || item.Origin == kOriginNtfsRecord || size > maxBytes) return false;
    if (!dataRuns(item, false, plan.runs, nullptr)) return false;
    return PlanOnSource(plan, AbsoluteSectors ? 0 : VolumeStartSector, size, ReadThroughPath != 0, SourcePath, SourceDriveId);
}

bool CexFAT::PlanListingRead(const FoundItemRecord* item, ItemReadPlan& plan)
{
    plan = ItemReadPlan{};
    if (SectorsPerCluster == 0) return false;
    if (item && !FolderWithOwnEntries(*item)) return false;
    const std::uint64_t cluster = item ? item->Start : RootDirCluster;
    if (cluster > 0xFFFFFFFFull || !ValidCluster(std::uint32_t(cluster))) return false;
    const std::uint64_t first = ClusterToSector(std::uint32_t(cluster));
    const std::uint64_t limit = readableSectors();
    if (first >= limit) return false;
    const std::uint64_t bytes = ClusterBytes();
    plan.runs.push_back({first, bytes, limit});
    return PlanOnSource(plan, AbsoluteSectors ? 0 : VolumeStartSector, bytes, ReadThroughPath != 0, SourcePath,
                        SourceDriveId);
}
