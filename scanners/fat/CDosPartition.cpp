#include "scanners/fat/CDosPartition.h"

#include <QMutexLocker>
#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "devices/ByteReader.h"
#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "devices/SectorAccess.h"
#include "devices/UnreadableSectors.h"
#include "scanners/common/SignatureMatch.h"
#include "scanners/fat/FatTable.h"
#include "scanners/raw/RawFileSys.h"

CDosPartition::CDosPartition() : ScannerBase(KindFat)
{
    setObjectName(QStringLiteral("CDosPartition"));
    ResetScanState();
}

CDosPartition::~CDosPartition()
{
    FreeScanLists();
}

void CDosPartition::ResetScanState()
{
    deletedQueue_ = {};
    queuedIndex_ = {};
    foundDirs_ = {};
    foundDirIndex_ = {};
    pending_ = {};
    VisitedFolders = {};
    CarvedFileList = {};
    RawTypeFolderList = {};
    replaceFat();
    ClusterMap = {};
    liveFileClusters_ = {};
    LocationEntryCount = 0;
    NextEntryId = 0;
    FatSectors = RootCluster = RootDirSectors = ReservedSectors = 0;
    VolumeStart = VolumeEnd = VolumeSectors = 0;
    MaxCluster = 0;
    AbsoluteSectors = 0;
    FatChoice = 0;
    ClusterPassActive = 0;
    SourceDrive = 2;
    SectorsPerCluster = 0;
    FatType = 0;
    FatCount = 2;
    refusal_.clear();
    bootContradicted_ = false;
    searchEntries_.clear();
    lostFolderMade_ = false;
    passDigest_ = {};
    searchDigest_ = {};
    clearListing();
    {
        QMutexLocker lock(&ntfsMutex_);
        RecordRefStore = {};
    }
    DirRefList = {};
    dirRefIndex_ = {};
    NtfsVisitedFolders = {};
    std::fill(std::begin(NtfsClusterVotes), std::end(NtfsClusterVotes), 0u);

    GlobalApp& g = App();
    g.EntriesFoundCount = 0;
    g.ScannedEntryCount = 0;
    g.FoundFileCount = 0;
    g.FoundBytesTotal = 0;
    g.RawRecoveryEnabled = 0;
    g.RawGateFlag = 0;
    g.OfficeKindFlags.fill(0);
    g.FoundName.clear();
}

void CDosPartition::clearListing()
{
    rootFilesReported_.clear();
    openFolders_.clear();
    stillOpenFolders_ = 0;
    deletedOpenFolders_.clear();
    rootEndsOpen_ = false;
    folderFullAtEnd_ = false;
    takenTails_.clear();
    flushedFolders_.clear();
    longNameTails_.clear();
    QMutexLocker lock(&knownMutex_);
    knownClusters_.Clear();
    std::vector<std::uint32_t>().swap(listedFirsts_);
    std::vector<bool>().swap(listedFirstBits_);
    listedFirstBitsFrom_ = 0;
    listedFirstsSorted_.reset();
    liveFirstSizes_.clear();
    sharedFirsts_.clear();
    std::vector<NotedEntry>().swap(noted_);
    listing_.reset();
}

void CDosPartition::FreeScanLists()
{
    matcher_.reset();
    matchSource_.reset();
    signatureIndex_.reset();
    rawParser_.reset();
    std::vector<std::uint8_t>().swap(ClusterMap);
    std::vector<bool>().swap(liveFileClusters_);
    std::vector<QueuedFolder>().swap(deletedQueue_);
    queuedIndex_.clear();
    std::vector<FoundDir>().swap(foundDirs_);
    foundDirIndex_.clear();
    std::vector<CarvedFileNode>().swap(CarvedFileList);
    VisitedFolders.clear();
    VisitedFolders.squeeze();
    std::vector<RawTypeFolderNode>().swap(RawTypeFolderList);
    replaceFat();
    pending_.clear();
    clearListing();
    {
        QMutexLocker lock(&ntfsMutex_);
        std::vector<ntfs::MftRecordRef>().swap(RecordRefStore);
        ntfsReader_.reset();
    }
    std::vector<DirRefNode>().swap(DirRefList);
    dirRefIndex_.clear();
    passDigest_ = {};
    NtfsVisitedFolders.clear();
}

void CDosPartition::SetupFromSelectedDrive(std::uint8_t readMode)
{
    readMode_ = readMode;
    {
        QMutexLocker lock(&DriveListLock());
        const DriveNode* node = App().CurrentDrive;
        if (node && node->NodeRecord) {
            switch (node->NodeType) {
            case NodeFixedDisk: case NodeRemovableDisk: case NodeOptical: case NodeImageDisk:
            case NodeImageOptical: case NodeImageRemovable: case NodeRaidDisk: case 20:
                break;
            default: {
                const DriveRecord& rec = *node->NodeRecord;
                VolumeStart = node->NodeType == NodeImageVolume ? 0 : rec.StartSector;
                if (!node->NodePath.isEmpty()) SourcePath = node->NodePath;
                VolumeSectors = rec.SectorCount;
                VolumeEnd = rec.EndSector;
                FatType = rec.FsSubtype <= 2 ? rec.FsSubtype : 0;
                if (node->NodeType != NodeImagePartition) SourceDrive = rec.HostDriveId;
                NextEntryId = 2;
                ReadThroughPath = readMode;
                break;
            }
            }
        }
    }
    rawParser_ = std::make_unique<RawFileSys>();
}

// ---------------------------------------------------------------- reading

bool CDosPartition::ReadSectorsFromPath(std::uint64_t absoluteSector, void* buffer, std::uint32_t count)
{
    auto src = SourceTable::Get(SourcePath);
    if (!src) {
        std::memset(buffer, 0, std::size_t(count) * 512);
        return false;
    }
    return ReadSourceSectors(*src, absoluteSector, buffer, std::size_t(count) * 512);
}

bool CDosPartition::readAbsolute(std::uint64_t absoluteSector, std::uint32_t count, void* buffer,
                                 BlockSource* handle)
{
    if (count == 0) return true;
    if (ReadThroughPath) {
        // A short read is a failed one, and leaves zeros like any other.
        const bool ok = ReadSectorsFromPath(absoluteSector, buffer, count);
        if (!ok) std::memset(buffer, 0, std::size_t(count) * 512);
        return ok;
    }
    if (std::uint64_t(count) * 512 > UINT32_MAX) return false;
    const bool ok = ReadWriteSectors(SourceDrive, absoluteSector, buffer, count * 512u, handle) != 0;
    if (!ok) std::memset(buffer, 0, std::size_t(count) * 512);
    return ok;
}

bool CDosPartition::ReadSectors(std::uint64_t sector, std::uint32_t count, void* buffer, BlockSource* handle)
{
    if (!AbsoluteSectors) {
        // Nothing past the volume's end is read.
        if (VolumeSectors != 0 && (sector > VolumeSectors || count > VolumeSectors - sector)) {
            std::memset(buffer, 0, std::size_t(count) * 512);
            return false;
        }
        if (sector > UINT64_MAX - VolumeStart) return false;
        sector += VolumeStart;
    }
    return readAbsolute(sector, count, buffer, handle);
}

bool CDosPartition::LocateSectors(std::uint64_t sector, std::uint64_t count, SourceFileRun& run)
{
    if (count == 0 || count > UINT32_MAX / 512) return false;
    if (!AbsoluteSectors) {
        if (VolumeSectors != 0 && (sector > VolumeSectors || count > VolumeSectors - sector)) return false;
        if (sector > UINT64_MAX - VolumeStart) return false;
        sector += VolumeStart;
    }
    if (sector > UINT64_MAX / 512) return false;
    if (ReadThroughPath) return LocateFileRun(SourceTable::Get(SourcePath), sector * 512, count * 512, run);
    return LocateSectorRun(SourceDrive, sector, count * 512, run);
}

std::uint64_t CDosPartition::DataStart() const
{
    return std::uint64_t(ReservedSectors) + std::uint64_t(FatCount) * FatSectors + RootDirSectors;
}

std::uint64_t CDosPartition::ClusterToSector(std::uint64_t cluster) const
{
    return (cluster - 2) * SectorsPerCluster + DataStart();
}

std::uint64_t CDosPartition::dataSectors() const
{
    const std::uint64_t d = DataStart();
    return VolumeSectors > d ? VolumeSectors - d : 0;
}

std::uint64_t CDosPartition::ClusterBound() const
{
    if (SectorsPerCluster == 0) return 2;
    return dataSectors() / SectorsPerCluster + 2;
}

bool CDosPartition::ReadCluster(std::uint64_t cluster, std::uint16_t firstSector, void* buffer, std::uint16_t count,
                                BlockSource* handle)
{
    if (cluster < 2 || SectorsPerCluster == 0 || cluster >= ClusterBound()) {
        std::memset(buffer, 0, std::size_t(count) * 512);
        return false;
    }
    return ReadSectors(ClusterToSector(cluster) + firstSector, count, buffer, handle);
}

// ---------------------------------------------------------------- boot sector

void CDosPartition::adoptBoot(const std::uint8_t* sector)
{
    FatParameters p;
    ParseFatBootSector(sector, p);
    SectorsPerCluster = p.SectorsPerCluster;
    if (p.FatType <= 2) FatType = p.FatType;
    RootDirSectors = p.RootDirSectors;
    FatSectors = p.SectorsPerFat;
    RootCluster = p.RootCluster;
    ReservedSectors = p.ReservedSectors;
    ByteReader r(sector, 512);
    const std::uint16_t bytesPerSector = r.le16or(11);
    const std::uint8_t fats = r.u8or(16);
    bootTotalSectors_ = r.le16or(19) ? r.le16or(19) : r.le32or(32);
    refusal_.clear();
    if (bytesPerSector != 512)
        refusal_ = tr("The volume uses %1-byte sectors; only 512-byte sectors can be read").arg(bytesPerSector);
    else if (fats != 1 && fats != 2)
        refusal_ = tr("The volume names %1 FAT copies; only one or two can be read").arg(fats);
    FatCount = (fats == 1) ? 1 : 2;
}

CDosPartition::LayoutSnapshot CDosPartition::snapshotLayout() const
{
    return {SectorsPerCluster, FatType,      FatCount,    ReservedSectors,
            RootDirSectors,    FatSectors,   RootCluster, bootTotalSectors_};
}

void CDosPartition::restoreLayout(const LayoutSnapshot& s)
{
    SectorsPerCluster = s.sectorsPerCluster;
    FatType = s.fatType;
    FatCount = s.fatCount;
    ReservedSectors = s.reservedSectors;
    RootDirSectors = s.rootDirSectors;
    FatSectors = s.fatSectors;
    RootCluster = s.rootCluster;
    bootTotalSectors_ = s.bootTotalSectors;
}

bool CDosPartition::BootValuesUsable()
{
    return bootGeometryFits() && CheckFatMediaBytes() != 2;
}

bool CDosPartition::bootGeometryFits()
{
    switch (SectorsPerCluster) {
    case 1: case 2: case 4: case 8: case 16: case 32: case 64: case 128: break;
    default: return false;
    }
    if (!refusal_.isEmpty()) return false;
    if (FatType == 2 && FatSectors <= 266) return false;
    if (FatType == 2 && !rootClusterPlaced()) return false;
    if (FatType == 1 && FatSectors >= 266) return false;
    if (FatSectors == 0 || FatSectors >= VolumeSectors / 10) return false;
    return DataStart() < VolumeSectors;
}

bool CDosPartition::rootClusterPlaced() const
{
    if (RootCluster < 2 || SectorsPerCluster == 0) return false;
    if (std::uint64_t(RootCluster) >= std::uint64_t(FatSectors) * fat::EntriesPerSector(fat::Fat32)) return false;
    const std::uint64_t d = DataStart();
    const std::uint64_t total = std::max(VolumeSectors, bootTotalSectors_);
    return total > d && RootCluster < (total - d) / SectorsPerCluster + 2;
}

QString CDosPartition::bootValuesProblem()
{
    switch (SectorsPerCluster) {
    case 1: case 2: case 4: case 8: case 16: case 32: case 64: case 128: break;
    default:
        return tr("The volume's boot sector gives %1 sectors per cluster, which is no cluster size").arg(SectorsPerCluster);
    }
    if (FatSectors == 0 || (FatType == 2 && FatSectors <= 266) || (FatType == 1 && FatSectors >= 266))
        return tr("The volume's boot sector gives a FAT of %1 sectors, which does not fit its FAT type").arg(FatSectors);
    if (FatType == 2 && !rootClusterPlaced())
        return tr("The volume's boot sector names cluster %1 as the root folder, which is no data cluster").arg(RootCluster);
    if (FatSectors >= VolumeSectors / 10 || DataStart() >= VolumeSectors) {
        if (bootTotalSectors_ > VolumeSectors)
            return tr("The volume is cut short: its boot sector describes %1 sectors, but only %2 are there, "
                      "too few for its FATs and folders")
                .arg(bootTotalSectors_)
                .arg(VolumeSectors);
        return tr("The volume's boot sector gives FATs of %1 sectors and a data area from sector %2, which do not fit "
                  "the volume's %3 sectors")
            .arg(FatSectors)
            .arg(DataStart())
            .arg(VolumeSectors);
    }
    if (CheckFatMediaBytes() == 2) return tr("Neither copy of the volume's FAT begins as a FAT does: both are damaged");
    return QString();
}

bool CDosPartition::lostVolumeNode() const
{
    QMutexLocker lock(&DriveListLock());
    const DriveNode* node = App().CurrentDrive;
    return node && (node->NodeType == NodeLostDeep || node->NodeType == NodeImageLostDeep ||
                    node->NodeType == NodeRaidLostDeep);
}

bool CDosPartition::ReadBootSector()
{
    if (lostVolumeNode()) {
        QMutexLocker lock(&DriveListLock());
        const DriveRecord& rec = *App().CurrentDrive->NodeRecord;
        SectorsPerCluster = rec.ClusterSectors;
        FatSectors = rec.FatSize;
        ReservedSectors = rec.FatStart;
        RootDirSectors = rec.RootDirSize;
        if (SectorsPerCluster == 0) return false;
        ChooseFat();
    } else {
        std::uint64_t adoptedAt = 0;
        if (!adoptUsableBootSector(nullptr, &adoptedAt) || SectorsPerCluster == 0) return false;
        ChooseFat();
        if (!settleAdoptedBootSector(adoptedAt)) {
            bootContradicted_ = true;
            return false;
        }
    }
    if (FatChoice != 2) MaxCluster = FatSectors * fat::EntriesPerSector(FatType);
    return true;
}

bool CDosPartition::ReadBootGeometryWithoutFat()
{
    std::uint8_t sector[512];
    for (std::uint64_t at : {std::uint64_t(0), std::uint64_t(6)}) {
        std::memset(sector, 0, sizeof sector);
        if (!readAbsolute(VolumeStart + at, 1, sector)) continue;
        adoptBoot(sector);
        if (!bootGeometryFits()) continue;
        FatChoice = 2;
        replaceFat();
        // Without a FAT only the folders' places can tell its cluster size.
        if (!settleLayoutByFolders(evidenceEntries(), true)) {
            bootContradicted_ = true;
            continue;
        }
        MaxCluster = std::uint32_t(std::min<std::uint64_t>(VolumeSectors / SectorsPerCluster, UINT32_MAX));
        return true;
    }
    return false;
}

// ---------------------------------------------------------------- layout against the folders

namespace {
// Sectors of the root folder, and entries, that a layout is tested against.
constexpr std::uint32_t kRootSectorsTested = 32;
constexpr std::size_t kEntriesTested = 128;
}  // namespace

std::vector<fat::ListedEntry> CDosPartition::rootEntries()
{
    std::vector<fat::ListedEntry> out;
    std::uint64_t first = 0;
    std::uint32_t n = 0;
    if (FatType == 2) {
        if (SectorsPerCluster == 0 || RootCluster < 2 || RootCluster >= ClusterBound()) return out;
        first = ClusterToSector(RootCluster);
        n = std::min<std::uint32_t>(SectorsPerCluster, kRootSectorsTested);
    } else {
        first = std::uint64_t(ReservedSectors) + std::uint64_t(FatCount) * FatSectors;
        n = std::min<std::uint32_t>(RootDirSectors, kRootSectorsTested);
    }
    if (n == 0 || first + n > VolumeSectors) return out;
    std::vector<std::uint8_t> dir(std::size_t(n) * 512, 0);
    if (!readAbsolute(VolumeStart + first, n, dir.data())) return out;
    fat::CollectListedEntries(ByteReader(dir.data(), dir.size()), kEntriesTested, out);
    return out;
}

std::vector<fat::ListedEntry> CDosPartition::evidenceEntries()
{
    std::vector<fat::ListedEntry> root = rootEntries();
    return root.empty() ? searchEntries_ : root;
}

std::vector<fat::ListedEntry> CDosPartition::entriesAt(std::span<const fat::DirClusterRecord> records)
{
    // Each is a folder whose place a layout must give: where its "." entry
    // was found. Testing it reads its entries too.
    std::vector<fat::ListedEntry> out;
    for (const fat::DirClusterRecord& r : records)
        if (r.cluster >= 2 && out.size() < kEntriesTested) out.push_back({r.cluster, 0, true});
    return out;
}

fat::LayoutFit CDosPartition::fitOf(std::uint8_t fatType, std::uint32_t sectorsPerCluster,
                                    std::span<const fat::ListedEntry> entries)
{
    if (sectorsPerCluster == 0 || entries.empty()) return {};
    const std::uint64_t d = DataStart();
    std::uint64_t bound = (VolumeSectors > d ? (VolumeSectors - d) / sectorsPerCluster : 0) + 2;
    std::span<const std::uint8_t> table;
    if (FatChoice != 2 && !FatBuffer.empty()) {
        table = FatBuffer;
        bound = std::min<std::uint64_t>(bound, std::uint64_t(FatSectors) * fat::EntriesPerSector(fatType));
    }
    return fat::FitLayout({fatType, sectorsPerCluster, d, bound}, entries, table,
                          [this](std::uint64_t sector, std::uint8_t* out) {
                              std::memset(out, 0, 512);
                              return readAbsolute(VolumeStart + sector, 1, out);
                          });
}

std::uint64_t CDosPartition::dataClustersAt(std::uint32_t sectorsPerCluster) const
{
    // The volume's size as its boot sector gives it (the FAT was sized for
    // that), but no more than the volume holds: a total past the volume's
    // end may be the field that went wrong, and with it the cluster size
    // (an image cut short is held as before).
    const std::uint64_t total = bootTotalSectors_ ? std::min(bootTotalSectors_, VolumeSectors) : VolumeSectors;
    const std::uint64_t d = DataStart();
    return sectorsPerCluster == 0 || total <= d ? 0 : (total - d) / sectorsPerCluster;
}

bool CDosPartition::fatSizeFitsClusters(std::uint8_t fatType, std::uint32_t sectorsPerCluster) const
{
    const std::uint64_t clusters = dataClustersAt(sectorsPerCluster);
    if (clusters == 0 || FatSectors == 0) return false;
    const std::uint64_t needed = clusters + 2;
    const std::uint64_t held = std::uint64_t(FatSectors) * fat::EntriesPerSector(fatType);
    return held >= needed && held < needed + needed / 2 + fat::EntriesPerSector(fatType);
}

bool CDosPartition::widthNumbersClusters(std::uint8_t fatType, std::uint32_t sectorsPerCluster) const
{
    // Clusters 2 up to the bad-cluster mark less one; a total past the
    // volume's end (a wrong field that made a FAT12 volume's clusters read
    // as FAT16's) does not rule 12 bits out.
    return fatType == fat::Fat32 || dataClustersAt(sectorsPerCluster) <= fat::BadClusterMark(fatType) - 2;
}

bool CDosPartition::settleLayoutByFolders(std::span<const fat::ListedEntry> entries, bool otherClusterSizes)
{
    const fat::LayoutFit own = fitOf(FatType, SectorsPerCluster, entries);
    if (own.Disagreements() == 0) return true;
    // The layouts tried, the adopted one first.
    struct Trial {
        std::uint8_t type;
        std::uint32_t size;
    };
    std::vector<Trial> trials{{FatType, SectorsPerCluster}};
    std::vector<fat::LayoutFit> fits{own};
    // FAT32 is told by its layout; FAT12 from FAT16 by the clusters a
    // total gives, which one wrong field changes.
    const std::uint8_t twelveOrSixteen[] = {0, 1}, thirtyTwo[] = {2};
    const std::span<const std::uint8_t> widths = FatType == 2 ? std::span<const std::uint8_t>(thirtyTwo)
                                                              : std::span<const std::uint8_t>(twelveOrSixteen);
    // A FAT whose own size bears out the adopted width and cluster size
    // (it holds the clusters they give the volume, with no more than
    // rounding to spare) is not read with a width whose entries cannot
    // number the volume's clusters at the size tried (12 bits name none
    // past 4086): not even as evidence. A FAT16 read 12 bits an entry gives
    // the 0xFFFF of each one-cluster file as an end mark, so where a sector
    // the FAT lost cut chains at the true width, chains would "fit" that
    // width by chance, and every chain of the volume would then be read
    // from entries that are none.
    const bool sizeBorneOut = fatSizeFitsClusters(FatType, SectorsPerCluster);
    for (std::uint8_t type : widths) {
        for (std::uint32_t size = 1; size <= 128; size *= 2) {
            if ((!otherClusterSizes && size != SectorsPerCluster) || (type == FatType && size == SectorsPerCluster))
                continue;
            if (sizeBorneOut && !widthNumbersClusters(type, size)) continue;
            trials.push_back({type, size});
            fits.push_back(fitOf(type, size, entries));
        }
    }
    // Chains that no layout reads as their entries need are broken in the
    // FAT: they speak against none, and the adopted layout is kept where
    // nothing else does.
    fat::SetAsideChainsBrokenInEveryLayout(fits);
    if (fits[0].Disagreements() == 0) return true;
    // A cluster size that the FAT's own size bears out (the FAT holds the
    // clusters it gives the volume, with no more than rounding to spare)
    // is not given up for one the FAT's size does not fit: a few files'
    // chains that fit another size are damaged chains (crossed, cut) far
    // more likely than a boot sector whose cluster size and FAT size went
    // wrong together, and every cluster read at the other size is another.
    const auto eligible = [&](std::size_t i) {
        return i == 0 || trials[i].size == SectorsPerCluster || !sizeBorneOut ||
               fatSizeFitsClusters(trials[i].type, trials[i].size);
    };
    std::size_t best = 0;
    for (std::size_t i = 1; i < fits.size(); ++i) {
        if (!eligible(i)) continue;
        const fat::LayoutFit& f = fits[i];
        if (f.Explains() != fits[best].Explains() ? f.Explains() : f.Score() > fits[best].Score()) best = i;
    }
    if (!fits[best].Explains()) return false;
    FatType = trials[best].type;
    SectorsPerCluster = std::uint8_t(trials[best].size);
    return true;
}

bool CDosPartition::rootNamedAsFileByBackup()
{
    // The backup's root cluster, where it differs, holds the root whose
    // entry names sector 0's root cluster as a file's first: sector 0's
    // field was written over, the backup's is the volume's.
    const LayoutSnapshot first = snapshotLayout();
    std::uint8_t sector[512] = {};
    bool named = false;
    if (readAbsolute(VolumeStart + 6, 1, sector)) {
        adoptBoot(sector);
        if (FatType == 2 && RootCluster != first.rootCluster && BootValuesUsable()) {
            for (const fat::ListedEntry& e : rootEntries())
                named = named || (!e.folder && e.start == first.rootCluster);
        }
    }
    if (named) {
        // The FAT is chosen again for the backup's layout.
        ChooseFat();
        return true;
    }
    restoreLayout(first);
    refusal_.clear();
    return false;
}

bool CDosPartition::settleAdoptedBootSector(std::uint64_t adoptedAt)
{
    if (adoptedAt == 0 && FatType == 2 && rootNamedAsFileByBackup()) adoptedAt = 6;
    const std::vector<fat::ListedEntry> entries = evidenceEntries();
    const fat::LayoutFit own = fitOf(FatType, SectorsPerCluster, entries);
    if (own.Disagreements() == 0) return true;
    // FAT32 keeps a second boot sector: where the first one disagrees with
    // the folders, the backup is taken when its own layout explains them.
    if (adoptedAt == 0 && FatType == 2) {
        const LayoutSnapshot first = snapshotLayout();
        std::uint8_t sector[512] = {};
        if (readAbsolute(VolumeStart + 6, 1, sector)) {
            adoptBoot(sector);
            if (BootValuesUsable()) {
                ChooseFat();
                const fat::LayoutFit backup = fitOf(FatType, SectorsPerCluster, evidenceEntries());
                if (backup.Disagreements() == 0 && backup.Agreements() > 0) return true;
            }
        }
        restoreLayout(first);
        refusal_.clear();
        ChooseFat();
    }
    return settleLayoutByFolders(entries, true);
}

// ---------------------------------------------------------------- FAT copies

std::uint64_t CDosPartition::fatCopySector(int copy) const
{
    return VolumeStart + ReservedSectors + (copy ? std::uint64_t(FatSectors) : 0);
}

bool CDosPartition::fatCopyMarked(int copy)
{
    std::uint8_t s[512];
    if (!(copy == 0 || FatCount > copy) || !readAbsolute(fatCopySector(copy), 1, s)) return false;
    if (fat::FatMediaMark(s)) return true;
    // A first sector zeroed takes the media mark with it (both copies lose
    // it where one write went over both): the copy of a FAT12/16 volume is
    // still its FAT where the sector after it holds chains that fit the
    // volume. (FAT32 loses its root folder's chain with that sector: there
    // the folders' places tell more than the rest of the table.)
    const auto zero = [](const std::uint8_t* p) { return std::all_of(p, p + 512, [](std::uint8_t b) { return b == 0; }); };
    if (FatType == fat::Fat32 || !zero(s) || FatSectors < 2 || SectorsPerCluster == 0) return false;
    std::uint8_t next[512];
    if (!readAbsolute(fatCopySector(copy) + 1, 1, next) || zero(next)) return false;
    const std::uint32_t bound = std::uint32_t(std::min<std::uint64_t>(
        {std::uint64_t(FatSectors) * fat::EntriesPerSector(FatType), ClusterBound(), UINT32_MAX}));
    return fat::PlausibleFatSector(next, FatType, 1, bound);
}

int CDosPartition::CheckFatMediaBytes()
{
    if (fatCopyMarked(0)) return 0;
    return fatCopyMarked(1) ? 1 : 2;
}

bool CDosPartition::fatCopiesWhereLaidOut()
{
    return FatCount >= 2 && fat::FatCopiesAt(ReservedSectors, FatSectors, volumeProbe());
}

fat::SectorProbe CDosPartition::volumeProbe()
{
    return [this](std::uint64_t sector, std::uint8_t* out) {
        std::memset(out, 0, 512);
        return !StopRequested() && readAbsolute(VolumeStart + sector, 1, out);
    };
}

void CDosPartition::replaceFat(std::vector<std::uint8_t> bytes)
{
    FatBuffer = std::move(bytes);
    copiesDisagree_.clear();
    otherCopyHeads_.clear();
    if (FatType == fat::Fat12 && !FatBuffer.empty() && SectorsPerCluster != 0)
        fat::FreeFat12HalvesOfLostSectors(FatBuffer, std::uint32_t(std::min<std::uint64_t>(ClusterBound(), UINT32_MAX)));
    QMutexLocker lock(&knownMutex_);
    chainLinks_.reset();
    unowned_.reset();
    listing_.reset();  // its census follows the chains
}

namespace {
// Sectors of a FAT copy read at once (1 MiB).
constexpr std::uint32_t kFatBlockSectors = 2048;
}  // namespace

bool CDosPartition::FatCopy::Readable(std::uint32_t sector) const
{
    return !std::binary_search(unreadable.begin(), unreadable.end(), sector);
}

CDosPartition::FatCopy CDosPartition::readFatCopy(int copy, const std::function<void(std::uint32_t)>& progress)
{
    FatCopy out;
    out.bytes.assign(std::size_t(FatSectors) * 512, 0);
    for (std::uint32_t s = 0; s < FatSectors; s += kFatBlockSectors) {
        const std::uint32_t n = std::min(kFatBlockSectors, FatSectors - s);
        std::uint8_t* at = out.bytes.data() + std::size_t(s) * 512;
        if (!readAbsolute(fatCopySector(copy) + s, n, at)) {
            // Only the sectors that fail are left out (as zeros).
            for (std::uint32_t k = 0; k < n; ++k)
                if (!readAbsolute(fatCopySector(copy) + s + k, 1, at + std::size_t(k) * 512))
                    out.unreadable.push_back(s + k);
        }
        if (progress) progress(s);
    }
    return out;
}

bool CDosPartition::CompareFatCopies(std::uint32_t& firstDifference, FatCopy& one, FatCopy& two)
{
    emit ProcessInfo(tr("Comparing FAT copies"));
    const std::uint32_t blocks = FatSectors / kFatBlockSectors + 1;
    emit SetMaxProgressValue(2 * blocks);
    one = readFatCopy(0, [this](std::uint32_t s) { emit SetProgressValue(s / kFatBlockSectors); });
    two = readFatCopy(1, [this, blocks](std::uint32_t s) { emit SetProgressValue(blocks + s / kFatBlockSectors); });
    emit SetProgressValue(2 * blocks);
    firstDifference = FatSectors;
    for (std::uint32_t s = 0; s < FatSectors; ++s) {
        if (std::memcmp(one.bytes.data() + std::size_t(s) * 512, two.bytes.data() + std::size_t(s) * 512, 512) != 0) {
            firstDifference = s;
            return false;
        }
    }
    return true;
}

std::uint32_t CDosPartition::VerifyFat(std::uint32_t startSector, int copy, const FatCopy& held)
{
    UncancellableStep step(*this, 1);
    emit ProcessInfo(tr("Verifying FAT ") + QString::number(copy + 1));
    emit SetMaxProgressValue(FatSectors);
    const std::uint64_t limit = ClusterBound();
    const std::uint32_t end = fat::EndMark(FatType);
    // An unreadable sector from the first differing one on counts as one
    // bad entry (its entries are zeros).
    std::uint32_t bad = std::uint32_t(held.unreadable.end() -
                                      std::lower_bound(held.unreadable.begin(), held.unreadable.end(), startSector));
    // Only the copy from startSector on is counted: a FAT12 entry that
    // begins in the sector before reads that sector as zeros.
    std::vector<std::uint8_t> masked;
    const std::vector<std::uint8_t>* table = &held.bytes;
    if (FatType == fat::Fat12 && startSector > 0) {
        masked = held.bytes;
        std::memset(masked.data(), 0, std::min(masked.size(), std::size_t(startSector) * 512));
        table = &masked;
    }
    const std::uint32_t entries = FatSectors * fat::EntriesPerSector(FatType);
    const std::uint32_t first = std::uint32_t(std::uint64_t(startSector) * fat::EntriesPerSector(FatType));
    for (std::uint32_t n = std::max<std::uint32_t>(first, 2); n < entries; ++n) {
        const auto v = fat::ReadFatEntry(*table, FatType, n);
        if (!v) break;
        if (*v < end && *v >= limit && *v != fat::BadClusterMark(FatType)) ++bad;
    }
    emit SetProgressValue(FatSectors);
    return bad;
}

void CDosPartition::ChooseFat()
{
    const bool usable1 = fatCopyMarked(0);
    const bool usable2 = fatCopyMarked(1);
    const bool ofSeven = DeepScanMode || App().ScanLocationKind != 0;
    // Comparing, counting and loading the copies cannot be stopped; they
    // read each copy once.
    UncancellableStep step(*this, 1);
    if (usable1 && usable2 && FatSectors != 0) {
        FatCopy copies[2];
        SetPhase(ofSeven ? tr("Phase 1 of 7") : tr("Phase 1 of 5"), PhaseFirst);
        std::uint32_t diff = 0;
        if (CompareFatCopies(diff, copies[0], copies[1])) {
            replaceFat(std::move(copies[0].bytes));
            FatChoice = 0;
            return;
        }
        SetPhase(ofSeven ? tr("Phase 2 of 7") : tr("Phase 2 of 5"), PhaseBetween3);
        const std::uint32_t bad1 = VerifyFat(diff, 0, copies[0]);
        if (ofSeven) SetPhase(tr("Phase 3 of 7"), PhaseBetween4);
        else SetPhase(tr("Phase 3 of 5"), PhaseBetween6);
        const std::uint32_t bad2 = VerifyFat(diff, 1, copies[1]);
        FatChoice = bad1 > bad2 ? 1 : 0;
        LoadFat(&copies);
        return;
    }
    FatChoice = usable1 ? 0 : usable2 ? 1 : 2;
    LoadFat();
}

bool CDosPartition::LoadFat(FatCopy (*held)[2])
{
    replaceFat();
    if (FatChoice == 2 || FatSectors == 0) return false;
    const int copy = FatChoice == 1 ? 1 : 0;
    UncancellableStep step(*this, 1);
    if (DeepScanMode) SetPhase(tr("Phase 4 of 7"), PhaseBetween6);
    else SetPhase(tr("Phase 4 of 5"), PhaseLongPass);
    emit ProcessInfo(tr("Loading FAT"));
    emit SetMaxProgressValue(FatSectors);
    FatCopy read;
    FatCopy& chosen = held ? (*held)[copy] : read;
    if (!held) read = readFatCopy(copy, [this](std::uint32_t s) { emit SetProgressValue(s); });
    // A sector of the other copy is taken only where it reads as a FAT
    // sector of this volume and its chains agree with the rest of the
    // table: a free sector of the chosen copy (zeros, so one value over and
    // over) must not take the random bytes of a ruined other copy, whose
    // entries would lead into the clusters of intact files.
    const std::uint32_t bound = std::uint32_t(std::min<std::uint64_t>(
        {std::uint64_t(FatSectors) * fat::EntriesPerSector(FatType), ClusterBound(), UINT32_MAX}));
    std::uint8_t other[512];
    std::vector<std::uint32_t> taken;
    std::vector<std::uint8_t> before;  // the chosen copy's bytes of each sector taken
    for (std::uint32_t s = 0; s < FatSectors && FatCount >= 2; ++s) {
        std::uint8_t* sec = chosen.bytes.data() + std::size_t(s) * 512;
        bool replace = !chosen.Readable(s);
        if (!replace) {
            // A sector whose entries all equal its first one is suspect: its
            // bytes repeat with the entries' width (FAT12: two entries in 3).
            const std::size_t w = FatType == 2 ? 4 : FatType == 1 ? 2 : 3;
            replace = std::memcmp(sec, sec + w, 512 - w) == 0;
        }
        if (!replace) continue;
        const std::uint8_t* from = nullptr;
        if (held) {
            const FatCopy& second = (*held)[1 - copy];
            if (second.Readable(s)) from = second.bytes.data() + std::size_t(s) * 512;
        } else if (readAbsolute(fatCopySector(1 - copy) + s, 1, other)) {
            from = other;
        }
        if (!from || std::memcmp(sec, from, 512) == 0 || !fat::PlausibleFatSector(from, FatType, s, bound)) continue;
        before.insert(before.end(), sec, sec + 512);
        std::memcpy(sec, from, 512);
        taken.push_back(s);
    }
    // Sectors whose chains disagree are given back what the chosen copy
    // held (a taken sector whose chains lead into one of those then ends
    // them there, as it would without the other copy).
    const std::vector<std::uint32_t> wrong = fat::DisagreeingSectors(chosen.bytes, FatType, bound, taken);
    for (std::size_t i = 0; i < taken.size(); ++i)
        if (std::binary_search(wrong.begin(), wrong.end(), taken[i]))
            std::memcpy(chosen.bytes.data() + std::size_t(taken[i]) * 512, before.data() + i * 512, 512);
    // Where the copies give one cluster two different links, a chain
    // through it follows one of them on no better ground than the choice of
    // copy (a cross link written to one copy).
    std::vector<std::uint32_t> disagree;
    if (held) {
        const FatCopy& second = (*held)[1 - copy];
        const std::uint32_t endMark = fat::EndMark(FatType);
        const std::uint64_t bits = FatType == 2 ? 32 : FatType == 1 ? 16 : 12;
        for (std::uint32_t s = 0; s < FatSectors && disagree.size() < (1u << 20); ++s) {
            const std::uint8_t* mine = chosen.bytes.data() + std::size_t(s) * 512;
            const std::uint8_t* theirs = second.bytes.data() + std::size_t(s) * 512;
            if (std::size_t(s + 1) * 512 > second.bytes.size() || !second.Readable(s) ||
                std::memcmp(mine, theirs, 512) == 0 || !fat::PlausibleFatSector(theirs, FatType, s, bound))
                continue;
            const std::uint64_t from = std::uint64_t(s) * 4096 / bits, to = (std::uint64_t(s) + 1) * 4096 / bits + 1;
            for (std::uint64_t c = std::max<std::uint64_t>(from, 2); c < std::min<std::uint64_t>(to, bound); ++c) {
                const auto a = fat::ReadFatEntry(chosen.bytes, FatType, std::uint32_t(c));
                const auto b = fat::ReadFatEntry(second.bytes, FatType, std::uint32_t(c));
                if (!a || !b || *a == 0 || *b == 0 || *a == *b || (*a >= endMark && *b >= endMark)) continue;
                if (disagree.empty() || disagree.back() != c) disagree.push_back(std::uint32_t(c));
            }
        }
    }
    // Where the chosen copy holds free a cluster that begins one of the
    // other copy's chains (one the other copy's entries do not lead to),
    // that chain was freed in the chosen copy only: the first cluster of a
    // folder whose entry is gone as well is found there by its "." entry.
    std::vector<std::uint32_t> heads;
    if (held) {
        const FatCopy& second = (*held)[1 - copy];
        const std::uint32_t endMark = fat::EndMark(FatType);
        const std::uint32_t badMark = fat::BadClusterMark(FatType);
        const std::uint64_t bits = FatType == 2 ? 32 : FatType == 1 ? 16 : 12;
        std::optional<fat::ChainLinks> theirLinks;
        for (std::uint32_t s = 0; s < FatSectors && heads.size() < (1u << 20); ++s) {
            const std::uint8_t* mine = chosen.bytes.data() + std::size_t(s) * 512;
            const std::uint8_t* theirs = second.bytes.data() + std::size_t(s) * 512;
            if (std::size_t(s + 1) * 512 > second.bytes.size() || !second.Readable(s) ||
                std::memcmp(mine, theirs, 512) == 0 || !fat::PlausibleFatSector(theirs, FatType, s, bound))
                continue;
            if (!theirLinks) theirLinks.emplace(second.bytes, FatType, bound);
            const std::uint64_t from = std::uint64_t(s) * 4096 / bits, to = (std::uint64_t(s) + 1) * 4096 / bits + 1;
            for (std::uint64_t c = std::max<std::uint64_t>(from, 2); c < std::min<std::uint64_t>(to, bound); ++c) {
                const auto a = fat::ReadFatEntry(chosen.bytes, FatType, std::uint32_t(c));
                const auto b = fat::ReadFatEntry(second.bytes, FatType, std::uint32_t(c));
                if (!a || !b || *a != 0 || *b == 0 || *b == badMark || (*b < endMark && (*b < 2 || *b >= bound)) ||
                    theirLinks->Count(std::uint32_t(c)) != 0)
                    continue;
                if (heads.empty() || heads.back() != c) heads.push_back(std::uint32_t(c));
            }
        }
    }
    replaceFat(std::move(chosen.bytes));
    copiesDisagree_ = std::move(disagree);
    otherCopyHeads_ = std::move(heads);
    emit SetProgressValue(FatSectors);
    return true;
}

// ---------------------------------------------------------------- map and chains

std::optional<std::uint32_t> CDosPartition::FatEntry(std::uint32_t cluster) const
{
    if (FatChoice == 2) return 0u;
    return fat::ReadFatEntry(FatBuffer, FatType, cluster);
}

std::vector<std::uint8_t> CDosPartition::BuildClusterMap()
{
    std::vector<std::uint8_t> map;
    if (FatChoice == 2 || FatBuffer.empty()) return map;
    const std::uint64_t length = std::uint64_t(FatSectors) * fat::EntriesPerSector(FatType) + 1;
    map.assign(std::size_t(length), 0);
    UncancellableStep step(*this, 1);
    if (DeepScanMode) SetPhase(tr("Phase 5 of 7"), PhaseBetween6);
    else SetPhase(tr("Phase 2 of 7"), PhaseBetween3);
    emit ProcessInfo(tr("Searching critical information..."));
    emit SetMaxProgressValue(FatSectors);
    const std::uint32_t bad = fat::BadClusterMark(FatType);
    const std::uint32_t top = std::min<std::uint64_t>(MaxCluster, ClusterBound());
    for (std::uint32_t c = 2; c < top; ++c) {
        if ((c & 0xFFFFF) == 0) {
            if (StopRequested()) break;
            emit SetProgressValue(std::uint32_t(std::uint64_t(c) / fat::EntriesPerSector(FatType)));
        }
        const auto v = fat::ReadFatEntry(FatBuffer, FatType, c);
        if (!v) break;
        if (*v != 0 && *v != bad) map[c] = 1;
    }
    return map;
}

void CDosPartition::MarkCluster(std::uint32_t cluster)
{
    if (cluster >= 2 && cluster < ClusterMap.size() && cluster < std::max<std::uint32_t>(MaxCluster, 3))
        ClusterMap[cluster] = 2;
}

void CDosPartition::MarkFileClusters(std::uint32_t start, const FoundItemRecord* entry, bool firstOnly)
{
    if (ClusterMap.empty()) return;
    const bool deleted = entry && (entry->Flags & kFlagDeleted);
    if (firstOnly || deleted || FatChoice == 2) {
        const bool wasFree = start < ClusterMap.size() && ClusterMap[start] == 0;
        MarkCluster(start);
        if (deleted && !(entry->Attributes & kAttrFolder) && !firstOnly && wasFree && FatChoice != 2 &&
            ClusterMap[start] == 2)
            ClusterMap[start] = kClaimedAsDeletedFirst;
        return;
    }
    const std::vector<std::uint32_t> chain = ClusterChain(start);
    if (entry && entry->Size >= 20ull * 1024 * 1024)
        emit ProcessInfo(tr("Updating Large File") + u' ' + tr("for cluster") + u' ' + QString::number(start));
    const bool liveFile = DeepScanMode && entry && !(entry->Attributes & kAttrFolder);
    if (liveFile && liveFileClusters_.size() < ClusterMap.size()) liveFileClusters_.resize(ClusterMap.size());
    // Only the clusters its size needs are the file's bytes: a chain that
    // runs on past them (a crash while it grew, a cross-link) runs into
    // clusters that may hold a lost folder.
    const std::uint64_t clusterBytes = ClusterBytes();
    const std::uint64_t own = !liveFile || clusterBytes == 0 || entry->Size == 0
                                  ? 0
                                  : (entry->Size - 1) / clusterBytes + 1;
    for (std::size_t i = 0; i < chain.size(); ++i) {
        const std::uint32_t c = chain[i];
        MarkCluster(c);
        if (i < own && c < liveFileClusters_.size()) liveFileClusters_[c] = true;
    }
}

std::vector<std::uint32_t> CDosPartition::ClusterChain(std::uint32_t start)
{
    if (FatChoice == 2 || FatBuffer.empty()) {
        if (start < 2) return {};
        return {start};
    }
    return fat::WalkChain(FatBuffer, FatType, start, chainBound(), [] { return App().AbortFlag(); });
}

std::uint32_t CDosPartition::chainBound() const
{
    const std::uint64_t bound = std::min<std::uint64_t>(std::uint64_t(MaxCluster) + 1, ClusterBound());
    return std::uint32_t(std::min<std::uint64_t>(bound, UINT32_MAX));
}

std::vector<std::uint32_t> CDosPartition::FileClusters(std::uint32_t start, std::uint64_t size, bool contiguous)
{
    if (!contiguous && FatChoice != 2) return ClusterChain(start);
    if (SectorsPerCluster == 0 || size == 0 || start < 2) return {};
    const std::uint64_t clusterBytes = ClusterBytes();
    std::uint64_t n = (size + clusterBytes - 1) / clusterBytes;
    const std::uint64_t bound = ClusterBound();
    if (start >= bound) return {};
    n = std::min<std::uint64_t>(n, bound - start);
    std::vector<std::uint32_t> out;
    out.reserve(std::size_t(n));
    for (std::uint64_t i = 0; i < n; ++i) out.push_back(std::uint32_t(start + i));
    return out;
}

void CDosPartition::noteDirectoryCluster(std::uint32_t cluster)
{
    QMutexLocker lock(&knownMutex_);
    knownClusters_.AddDirectory(cluster);
}

void CDosPartition::noteEntry(bool deletedEntry, const FoundItemRecord& record)
{
    // With a FAT only deleted files, and chains that lost their links, are
    // read as runs, and the FAT says which clusters live files hold; where
    // it lost those links, their first clusters still tell. The first
    // clusters of the live entries also tell where a chain that crosses
    // another is a file's own.
    QMutexLocker lock(&knownMutex_);
    // Every entry is noted with its size: where a chain lost or crossed its
    // links, the other entries' first clusters and the chains of the live
    // files tell whose clusters are whose (listingSnapshot). An entry in a
    // deleted folder counts as deleted, as a loaded scan has it.
    if (record.Start >= 2 && record.Start <= UINT32_MAX) {
        const bool live = !deletedEntry && !(record.Flags & kFlagDeleted);
        const std::uint64_t size = record.Size;  // a packed field: copied before use
        const bool folder = (record.Attributes & kAttrFolder) != 0;
        noted_.push_back({std::uint32_t(record.Start), std::uint32_t(std::min<std::uint64_t>(size, UINT32_MAX)), live,
                          folder});
        listing_.reset();
        if (live) {
            // The same entry may be listed twice (a folder walked again);
            // another entry naming the cluster has another size or kind.
            const auto first = std::uint32_t(record.Start);
            const std::uint64_t key = folder ? UINT64_MAX : size;
            const auto it = liveFirstSizes_.constFind(first);
            if (it == liveFirstSizes_.constEnd()) liveFirstSizes_.insert(first, key);
            else if (*it != key) sharedFirsts_.insert(first);
        }
    }
    if (FatChoice != 2) {
        if (deletedEntry) return;
        if (record.Start >= 2 && record.Start <= UINT32_MAX) {
            listedFirsts_.push_back(std::uint32_t(record.Start));
            listedFirstsSorted_.reset();
        }
        return;
    }
    if (deletedEntry) knownClusters_.AddDeletedEntry(record.Id);
    else knownClusters_.AddLiveStart(std::uint32_t(record.Start), record.Id);
}

void CDosPartition::NoteRestoredItem(const FoundItemRecord& record)
{
    const bool carved = std::int32_t(record.Id) < 0;
    if (carved || record.Id == kFatRootId || record.Origin == kOriginNtfsRecord) return;
    if (!(record.Attributes & (kAttrFolder | kAttrFile))) return;
    noteEntry((record.Flags & kFlagDeleted) != 0, record);
}

// ---------------------------------------------------------------- file data

struct CDosPartition::ListingSnapshot {
    // First clusters of the entries (files and folders) neither marked
    // deleted nor in a deleted folder, and of every entry.
    std::vector<std::uint32_t> liveFirsts;
    std::vector<std::uint32_t> allFirsts;
    std::vector<fat::ListedFile> files;     // the live files with data, sorted
    std::shared_ptr<const fat::ChainCensus> census;  // made on first use, under knownMutex_
};

std::uint64_t CDosPartition::readableSectors() const
{
    if (AbsoluteSectors) return ReadableSectors(ReadThroughPath, SourcePath, SourceDrive, 0, 0);
    return ReadableSectors(ReadThroughPath, SourcePath, SourceDrive, VolumeStart, VolumeSectors);
}

bool CDosPartition::CarvedItemLayout(const FoundItemRecord& item, ContiguousLayout& layout)
{
    if (SectorsPerCluster == 0 || item.Origin == kOriginNtfsRecord || item.ClusterSectors != 0) return false;
    if (!(item.Flags & kFlagContiguous) || item.Start < 2 || item.Start >= ClusterBound()) return false;
    layout.first = ClusterToSector(item.Start);
    layout.areaStart = ClusterToSector(2);
    layout.areaEnd = std::min(readableSectors(), ClusterToSector(ClusterBound()));
    layout.read = [this](std::uint64_t sector, std::uint32_t count, std::uint8_t* buffer) {
        return ReadSectors(sector, count, buffer);
    };
    return layout.first < layout.areaEnd;
}

bool CDosPartition::dataRuns(const FoundItemRecord& item, bool parentDeleted, std::vector<ItemSectorRun>& runs,
                             QString* error)
{
    const auto failWith = [error](const QString& text) {
        if (error) *error = text;
        return false;
    };
    runs.clear();
    if (SectorsPerCluster == 0) return failWith(QStringLiteral("no volume geometry"));
    const std::uint64_t size = item.Size;
    if (size == 0) return true;
    if (item.Start > UINT32_MAX) return failWith(QStringLiteral("start cluster out of range"));
    const std::uint32_t start = std::uint32_t(item.Start);
    // Sectors that exist: inside the volume and inside the source.
    const std::uint64_t limit = readableSectors();
    const bool carved = std::int32_t(item.Id) < 0;
    const bool contiguous =
        carved || (item.Flags & (kFlagDeleted | kFlagContiguous)) || FatChoice == 2 || parentDeleted;
    if (contiguous) {
        // A run from the start cluster; the data area ends at the last
        // cluster of the volume.
        if (start < 2) return failWith(QStringLiteral("start cluster out of range"));
        std::uint64_t bytes = size;
        const bool deleted = (item.Flags & kFlagDeleted) || parentDeleted;
        if (deleted && !carved && !(item.Flags & kFlagContiguous) && FatChoice != 2 && !FatBuffer.empty()) {
            // A deleted file's chain was cleared: its data is taken to
            // follow its first cluster, but never into a cluster the FAT
            // gives to a live file (or marks bad). The item has no data from
            // there on.
            const std::uint64_t clusterBytes = ClusterBytes();
            const std::uint64_t needed = (size + clusterBytes - 1) / clusterBytes;
            for (std::uint64_t k = 0; k < needed && start + k < ClusterBound(); ++k) {
                const auto entry = FatEntry(std::uint32_t(start + k));
                if (entry && *entry != 0) {
                    bytes = k * clusterBytes;
                    break;
                }
            }
        }
        if (!carved && !(item.Flags & kFlagContiguous)) {
            // Nor into a cluster the scan found holding directory entries,
            // or (without a FAT) one that another live entry names as its
            // first: its bytes there are a folder's or that file's.
            const std::uint64_t clusterBytes = ClusterBytes();
            const std::uint64_t needed = (bytes + clusterBytes - 1) / clusterBytes;
            QMutexLocker lock(&knownMutex_);
            const std::uint64_t taken = knownClusters_.RunLength(start, needed, item.Id);
            if (taken < needed) bytes = taken * clusterBytes;
        }
        if (bytes) {
            const std::uint64_t areaEnd = std::min(limit, ClusterToSector(ClusterBound()));
            // A live file read as a run without a FAT to lead it (none
            // usable, or its folder's clusters freed with its chain): past
            // its first cluster the run is where its bytes are taken to lie,
            // a guess, and said (a deleted file's run is a guess by its
            // kind).
            const std::uint64_t own = ClusterBytes();
            const bool live = !deleted || (item.Flags & kFlagLiveEntry);
            if (!carved && live && !(item.Flags & kFlagContiguous) && bytes > own) {
                runs.push_back({ClusterToSector(start), own, areaEnd});
                runs.push_back({ClusterToSector(start) + SectorsPerCluster, bytes - own, areaEnd, false, true});
            } else {
                runs.push_back({ClusterToSector(start), bytes, areaEnd});
            }
        }
        return true;
    }
    std::vector<std::uint32_t> clusters = ClusterChain(start);
    if (clusters.empty()) return failWith(QStringLiteral("no clusters"));
    const std::uint64_t clusterBytes = ClusterBytes();
    // A chain that runs into clusters another chain holds (a cross-link)
    // ends before them: the bytes there are the other file's.
    const std::uint64_t needed = (size + clusterBytes - 1) / clusterBytes;
    const std::size_t chainLength = clusters.size();
    // Where the chain goes on through a cluster that another file's chain
    // holds as well, and nothing tells whose it is, the rest is a guess.
    std::size_t inferredFrom = SIZE_MAX;
    // What of the chain is the file's own decides what is read unsaid;
    // whatever the rules below choose past it is a guess.
    bool whole = false;
    const std::size_t own = ownChainFront(clusters, needed, true, &whole);
    // A whole chain of its own crosses nothing: the listing of the scan is
    // not needed for it.
    if (!whole) clusters.resize(ownedChainLength(clusters, needed, &inferredFrom));
    inferredFrom = std::min(inferredFrom, clusters.size());
    if (clusters.size() == chainLength && clusters.size() < needed) {
        // The chain lost a link before the size, or an end mark cut it
        // there. The rest is taken to follow its last cluster where the
        // free clusters there hold it all, unobstructed; else (a lost link
        // only) to be the one chain no entry leads to of as many clusters;
        // else whatever of the run there is. A guess either way, and said.
        std::vector<std::uint32_t> run = clusters;
        extendFreedChain(run, needed, item.Id);
        if (run.size() >= needed || !appendUnownedTail(clusters, needed)) clusters.swap(run);
    }
    if (!whole) inferredFrom = std::min(inferredFrom, own);
    if (!whole && own > 0 && own < clusters.size() && own < needed) {
        // Its own clusters end where it jumps into a cluster that another
        // chain runs into in order: the jumping link is the likelier cross
        // link. Its rest is guessed as after a lost link where the free
        // clusters after its own end hold all of it, unobstructed; else it
        // reads on through the crossing, as before. A guess either way.
        const std::uint32_t x = clusters[own], last = clusters[own - 1];
        const auto before = x >= 3 ? FatEntry(x - 1) : std::nullopt;
        if (x != last + 1 && before && *before == x) {
            std::vector<std::uint32_t> run(clusters.begin(), clusters.begin() + std::ptrdiff_t(own));
            extendFreedChain(run, needed, item.Id, true);
            if (run.size() >= needed) {
                clusters.swap(run);
                inferredFrom = own;
            }
        }
    }
    // A guess the other FAT copy bears out (it still gives the links the
    // copy read lost) is said with what tells.
    const std::size_t byCopyTo = otherCopyLeadsTo(clusters, inferredFrom);
    std::uint64_t remaining = size;
    std::size_t i = 0;
    while (i < clusters.size() && remaining > 0) {
        // Runs of consecutive clusters are read as one (the chain's and
        // the inferred apart).
        std::size_t j = i + 1;
        while (j < clusters.size() && clusters[j] == clusters[j - 1] + 1 && j != inferredFrom && j != byCopyTo) ++j;
        const std::uint64_t runBytes = std::min<std::uint64_t>((j - i) * clusterBytes, remaining);
        runs.push_back(
            {ClusterToSector(clusters[i]), runBytes, limit, false, i >= inferredFrom, i >= inferredFrom && i < byCopyTo});
        remaining -= runBytes;
        i = j;
    }
    // A chain shorter than the size: the reader ends the item with it.
    return true;
}

std::size_t CDosPartition::otherCopyLeadsTo(const std::vector<std::uint32_t>& clusters, std::size_t from)
{
    if (from == 0 || from >= clusters.size() || FatCount < 2 || FatChoice > 1 || FatBuffer.empty()) return from;
    // Only a link the copy read lost (freed, or an end mark that cut the
    // chain); where it gives another link the copies cross.
    const auto lost = FatEntry(clusters[from - 1]);
    if (!lost || (*lost != 0 && *lost < fat::EndMark(FatType))) return from;
    const int other = FatChoice == 0 ? 1 : 0;
    // The other copy is read three sectors at a time: 1,536 bytes hold a
    // whole number of entries of every kind (1,024, 768 or 384), none
    // across the edge.
    constexpr std::uint32_t kUnitSectors = 3;
    const std::uint32_t perUnit = kUnitSectors * 512 * 8 / (FatType == 2 ? 32 : FatType == 1 ? 16 : 12);
    std::uint8_t unit[kUnitSectors * 512];
    std::uint32_t held = UINT32_MAX;  // the unit in `unit`
    std::size_t heldBytes = 0;
    const auto otherEntry = [&](std::uint32_t c) -> std::optional<std::uint32_t> {
        const std::uint32_t u = c / perUnit;
        if (std::uint64_t(u) * kUnitSectors >= FatSectors) return std::nullopt;
        if (held != u) {
            const std::uint64_t first = std::uint64_t(u) * kUnitSectors;
            const auto count = std::uint32_t(std::min<std::uint64_t>(kUnitSectors, FatSectors - first));
            held = UINT32_MAX;
            if (!readAbsolute(fatCopySector(other) + first, count, unit)) return std::nullopt;
            held = u;
            heldBytes = std::size_t(count) * 512;
        }
        return fat::ReadFatEntry(std::span<const std::uint8_t>(unit, heldBytes), FatType, c - u * perUnit);
    };
    std::size_t k = from;
    while (k < clusters.size() && !StopRequested()) {
        const auto link = otherEntry(clusters[k - 1]);
        if (!link || *link != clusters[k]) break;
        ++k;
    }
    return k;
}

void CDosPartition::extendFreedChain(std::vector<std::uint32_t>& clusters, std::uint64_t needed, std::uint32_t itemId,
                                     bool crossedAway)
{
    if (clusters.empty() || FatChoice == 2 || FatBuffer.empty()) return;
    const std::uint64_t bound = ClusterBound();
    const auto firsts = sortedListedFirsts();
    const auto listing = listingSnapshot();
    // Each round takes at least one cluster more, and never more than the
    // file needs; a cluster the file already holds ends the extension.
    std::unordered_set<std::uint32_t> held;
    while (clusters.size() < needed) {
        // A chain that ends short at a free entry lost the rest of its
        // links (its entries freed or zeroed); one that ends at an end mark
        // before its size was cut there (its rest freed, or never linked
        // by a write that crashed): its rest is guessed the same way. One
        // that ends at a bad cluster or a loop is not.
        // (crossedAway: its last own cluster's link crosses into another
        // chain, and the rest is guessed as if that link were lost.)
        const std::uint32_t last = clusters.back();
        const auto entry = FatEntry(last);
        if (!entry || (*entry != 0 && *entry < fat::EndMark(FatType) && !crossedAway)) return;
        crossedAway = false;
        // The rest is taken to follow its last cluster, as a deleted
        // file's data is: never into a cluster the FAT gives to a file (or
        // marks bad), one the scan found holding directory entries, or
        // another live file's first.
        const std::uint64_t wanted = needed - clusters.size();
        std::uint64_t more = 0;
        while (more < wanted && last + more + 1 < bound) {
            const auto next = FatEntry(std::uint32_t(last + more + 1));
            if (!next || *next != 0) break;
            ++more;
        }
        // Where the free run ends at a cluster the FAT holds, that cluster
        // may begin the rest of this file's chain, whose links into it were
        // lost with the sectors that held them.
        const bool endsAtHeld = more < wanted && last + more + 1 < bound;
        const std::uint64_t free = more;
        bool headFree = endsAtHeld;
        {
            QMutexLocker lock(&knownMutex_);
            const std::uint64_t taken = knownClusters_.RunLength(last + 1, free + (endsAtHeld ? 1 : 0), itemId);
            more = std::min(free, taken);
            headFree = endsAtHeld && taken > free;
        }
        const auto next = std::upper_bound(firsts->begin(), firsts->end(), last);
        if (next != firsts->end()) {
            more = std::min<std::uint64_t>(more, std::uint64_t(*next) - last - 1);
            if (*next == last + free + 1) headFree = false;
        }
        // Nor past the first cluster of any other entry, a deleted one's
        // too: the bytes there are taken to be that file's.
        const auto named = std::upper_bound(listing->allFirsts.begin(), listing->allFirsts.end(), last);
        if (named != listing->allFirsts.end() && *named <= last + free)
            more = std::min<std::uint64_t>(more, std::uint64_t(*named) - last - 1);
        for (std::uint64_t k = 1; k <= more; ++k) clusters.push_back(std::uint32_t(last + k));
        if (more < free || !headFree || clusters.size() >= needed) return;
        // That cluster is no folder's and no listed entry's first. It
        // continues this file only when no entry leads to it (a chain head
        // that nobody owns).
        const auto head = std::uint32_t(last + more + 1);
        if (chainLinks()->Count(head) != 0) return;
        std::vector<std::uint32_t> tail = ClusterChain(head);
        tail.resize(ownedChainLength(tail, needed - clusters.size()));
        if (held.empty()) held.insert(clusters.begin(), clusters.end());
        else held.insert(clusters.end() - std::ptrdiff_t(more), clusters.end());
        for (const std::uint32_t cluster : tail) {
            if (clusters.size() >= needed) return;
            if (!held.insert(cluster).second) return;
            clusters.push_back(cluster);
        }
        if (tail.empty()) return;
    }
}

std::shared_ptr<const fat::ChainLinks> CDosPartition::chainLinks()
{
    QMutexLocker lock(&knownMutex_);
    if (!chainLinks_) chainLinks_ = std::make_shared<const fat::ChainLinks>(FatBuffer, FatType, chainBound());
    return chainLinks_;
}

std::shared_ptr<CDosPartition::ListingSnapshot> CDosPartition::listingSnapshot()
{
    QMutexLocker lock(&knownMutex_);
    if (listing_) return listing_;
    auto snapshot = std::make_shared<ListingSnapshot>();
    const std::uint64_t clusterBytes = ClusterBytes();
    for (const NotedEntry& e : noted_) {
        snapshot->allFirsts.push_back(e.first);
        if (!e.live) continue;
        snapshot->liveFirsts.push_back(e.first);
        if (!e.folder && e.size && clusterBytes)
            snapshot->files.push_back({e.first, (e.size + clusterBytes - 1) / clusterBytes});
    }
    for (auto* v : {&snapshot->liveFirsts, &snapshot->allFirsts}) {
        std::sort(v->begin(), v->end());
        v->erase(std::unique(v->begin(), v->end()), v->end());
    }
    std::sort(snapshot->files.begin(), snapshot->files.end());
    snapshot->files.erase(std::unique(snapshot->files.begin(), snapshot->files.end()), snapshot->files.end());
    listing_ = snapshot;
    return snapshot;
}

std::shared_ptr<const fat::ChainCensus> CDosPartition::chainCensus()
{
    const auto snapshot = listingSnapshot();
    QMutexLocker lock(&knownMutex_);
    if (!snapshot->census) {
        // Chains that run into one another are walked again for each file:
        // past a few walks of the volume's clusters the census gives up.
        const std::uint32_t bound = chainBound();
        snapshot->census = std::make_shared<const fat::ChainCensus>(FatBuffer, FatType, bound, snapshot->files,
                                                                   4 * std::uint64_t(bound) + 65536);
    }
    return snapshot->census;
}

std::shared_ptr<const fat::UnownedChains> CDosPartition::unownedChains()
{
    const auto links = chainLinks();
    QMutexLocker lock(&knownMutex_);
    if (!unowned_) unowned_ = std::make_shared<const fat::UnownedChains>(FatBuffer, FatType, chainBound(), *links);
    return unowned_;
}

bool CDosPartition::appendUnownedTail(std::vector<std::uint32_t>& clusters, std::uint64_t needed)
{
    if (clusters.empty() || clusters.size() >= needed || FatChoice == 2 || FatBuffer.empty()) return false;
    // Only a chain that ends at a free entry lost a link; one that ends at
    // an end mark, a bad cluster or a loop did not.
    const auto entry = FatEntry(clusters.back());
    if (!entry || *entry != 0) return false;
    const std::uint64_t rest = needed - clusters.size();
    const auto census = chainCensus();
    if (!census->Complete()) return false;
    // Another listed file that lost a link as short could own that chain
    // as well: then it is nobody's.
    const auto listing = listingSnapshot();
    const bool listed = std::binary_search(listing->files.begin(), listing->files.end(),
                                           fat::ListedFile{clusters.front(), needed});
    if (census->ShortBy(rest) > (listed ? 1u : 0u)) return false;
    const auto isFirst = [&](std::uint32_t c) {
        return std::binary_search(listing->liveFirsts.begin(), listing->liveFirsts.end(), c);
    };
    std::uint32_t head = 0;
    for (const std::uint32_t h : unownedChains()->OfLength(rest)) {
        // The FAT32 root folder's chain is one no entry leads to as well.
        if (isFirst(h) || (FatType == fat::Fat32 && h == RootCluster) ||
            std::find(clusters.begin(), clusters.end(), h) != clusters.end())
            continue;
        {
            QMutexLocker lock(&knownMutex_);
            if (knownClusters_.HoldsDirectory(h)) continue;
        }
        if (head) return false;  // two of them: neither is known to be this file's
        head = h;
    }
    if (!head) return false;
    // Nor a folder's clusters whose chain lost its link (a loaded scan
    // knows no folder's clusters but its first).
    std::vector<std::uint8_t> bytes(ClusterBytes(), 0);
    if (!ReadCluster(head, 0, bytes.data(), SectorsPerCluster) || mayHoldDirEntries(bytes.data())) return false;
    const std::vector<std::uint32_t> tail = ClusterChain(head);
    if (tail.size() != rest) return false;
    std::unordered_set<std::uint32_t> held(clusters.begin(), clusters.end());
    QMutexLocker lock(&knownMutex_);
    for (const std::uint32_t c : tail)
        if (held.count(c) || (c != head && isFirst(c)) || knownClusters_.HoldsDirectory(c)) return false;
    lock.unlock();
    clusters.insert(clusters.end(), tail.begin(), tail.end());
    return true;
}

std::shared_ptr<const std::vector<std::uint32_t>> CDosPartition::sortedListedFirsts()
{
    QMutexLocker lock(&knownMutex_);
    if (!listedFirstsSorted_) {
        auto sorted = std::make_shared<std::vector<std::uint32_t>>(listedFirsts_);
        std::sort(sorted->begin(), sorted->end());
        sorted->erase(std::unique(sorted->begin(), sorted->end()), sorted->end());
        listedFirstsSorted_ = std::move(sorted);
    }
    return listedFirstsSorted_;
}

std::size_t CDosPartition::ownedChainLength(const std::vector<std::uint32_t>& chain, std::uint64_t needed,
                                            std::size_t* guessedFrom)
{
    if (chain.size() < 2 || needed < 2 || FatChoice == 2 || FatBuffer.empty()) return chain.size();
    // The count of entries leading to each cluster is made the first time
    // a chain jumps where it may cross another; most files never need it.
    const auto firsts = sortedListedFirsts();
    const auto listing = listingSnapshot();
    std::shared_ptr<const fat::ChainLinks> links;
    const auto counted = [&]() -> const fat::ChainLinks& {
        if (!links) links = chainLinks();
        return *links;
    };
    // The census is made only where a chain meets a cluster another leads
    // to as well.
    std::shared_ptr<const fat::ChainCensus> census;
    const fat::ListingView view{listing->liveFirsts,
                                [&]() -> const fat::ChainCensus* {
                                    if (!census) census = chainCensus();
                                    return census.get();
                                },
                                guessedFrom};
    return fat::OwnedClusters(FatBuffer, FatType, chainBound(), chain, counted, needed, *firsts, view);
}

bool CDosPartition::ReadItemStream(const FoundItemRecord& item, ItemStream& stream, QString* error)
{
    if (item.Attributes & kAttrFolder) {
        if (error) *error = QStringLiteral("a folder has no data");
        return false;
    }
    // A file of an earlier NTFS: read by the NTFS reader.
    if (item.Origin == kOriginNtfsRecord) return readNtfsItemData(item, stream, error);
    std::vector<ItemSectorRun> runs;
    // The walks mark every item of a deleted folder deleted but a live
    // file whose own chain the FAT holds whole: that one is read by it.
    const bool parentDeleted = stream.Request().parentDeleted && (item.Flags & kFlagDeleted);
    if (!dataRuns(item, parentDeleted, runs, error)) return false;
    const auto read = [this](std::uint64_t sector, std::uint32_t count, std::uint8_t* buffer) {
        return ReadSectors(sector, count, buffer);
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

bool CDosPartition::PlanItemRead(const FoundItemRecord& item, std::uint64_t maxBytes, ItemReadPlan& plan)
{
    const std::uint64_t size = item.Size;
    if ((item.Attributes & kAttrFolder) || item.Origin == kOriginNtfsRecord || size > maxBytes) return false;
    if (!dataRuns(item, false, plan.runs, nullptr)) return false;
    return PlanOnSource(plan, AbsoluteSectors ? 0 : VolumeStart, size, ReadThroughPath != 0, SourcePath, SourceDrive);
}

bool CDosPartition::PlanListingRead(const FoundItemRecord* item, ItemReadPlan& plan)
{
    plan = ItemReadPlan{};
    if (SectorsPerCluster == 0) return false;
    std::uint64_t first = 0, bytes = ClusterBytes();
    if (!item && RootDirSectors != 0) {
        // The fixed root folder of FAT12 and FAT16, before the data area.
        first = std::uint64_t(ReservedSectors) + std::uint64_t(FatCount) * FatSectors;
        bytes = std::uint64_t(RootDirSectors) * 512;
    } else {
        const std::uint64_t cluster = item ? item->Start : RootCluster;
        if (item && !FolderWithOwnEntries(*item)) return false;
        if (cluster < 2 || cluster >= ClusterBound()) return false;
        first = ClusterToSector(cluster);
    }
    const std::uint64_t limit = readableSectors();
    if (first >= limit) return false;
    plan.runs.push_back({first, bytes, limit});
    return PlanOnSource(plan, AbsoluteSectors ? 0 : VolumeStart, bytes, ReadThroughPath != 0, SourcePath, SourceDrive);
}
