// The scan drivers and the deep scan: geometry search, cluster pass, lost
// folders and directory clusters without their folder.
#include <QCoreApplication>
#include <QMutexLocker>
#include <algorithm>
#include <cstring>

#include "devices/DriveIdMap.h"
#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "devices/SectorAccess.h"
#include "scanners/common/SignatureMatch.h"
#include "scanners/fat/CDosPartition.h"
#include "scanners/fat/FatTable.h"
#include "scanners/ntfs/NtfsRecord.h"
#include "scanners/raw/RawFileSys.h"
#include "store/FoundItemStore.h"

namespace {
constexpr std::uint32_t kLostFolderId = 0xFFFFFB;

std::u16string decimalName(const char16_t* prefix, std::uint64_t n)
{
    std::u16string s = prefix;
    const std::string d = std::to_string(n);
    s.append(d.begin(), d.end());
    return s;
}

// A jump instruction and the 55 AA mark: a boot sector, whatever its values.
bool looksLikeBootSector(const std::uint8_t* s)
{
    return (s[0] == 0xEB || s[0] == 0xE9) && s[510] == 0x55 && s[511] == 0xAA;
}

std::u16string toU16(const QString& q)
{
    return std::u16string(reinterpret_cast<const char16_t*>(q.utf16()), std::size_t(q.size()));
}
}  // namespace

// ---------------------------------------------------------------- drivers

void CDosPartition::QuickScan()
{
    searchDigest_ = {};
    searchEntries_.clear();
    DeepScanMode = 0;
    WalkDeletedNow = 0;
    bool fromBootSector = false;
    std::uint64_t adoptedAt = 0;
    if (lostVolumeNode()) {
        QMutexLocker lock(&DriveListLock());
        const DriveRecord& rec = *App().CurrentDrive->NodeRecord;
        SectorsPerCluster = rec.ClusterSectors;
        FatSectors = rec.FatSize;
        ReservedSectors = rec.FatStart;
        RootDirSectors = rec.RootDirSize;
        FatChoice = 2;
    } else {
        QString problem;
        bool fatsUnmarked = false;
        if (!adoptUsableBootSector(&problem, &adoptedAt, &fatsUnmarked)) {
            // A volume whose boot sector cannot be used as it stands is
            // refused with the reason; without any boot sector the deep
            // scan looks for the geometry itself. So it does where only the
            // FAT copies are gone: it reads the files from their first
            // clusters, or finds the copies where the folders show them.
            refusal_ = fatsUnmarked ? QString() : problem;
            if (!refusal_.isEmpty()) return;
            if (!StopRequested()) SwitchToDeepScan();
            return;
        }
        fromBootSector = true;
    }
    if (SectorsPerCluster == 0) return;  // no geometry: nothing can be walked
    ChooseFat();
    // A boot sector whose layout its folders contradict, and no other that
    // explains them, is not read with: the deep scan works the layout out
    // from the folders themselves.
    if (fromBootSector && !settleAdoptedBootSector(adoptedAt)) {
        if (!StopRequested()) SwitchToDeepScan();
        return;
    }
    if (FatChoice == 2) MaxCluster = std::uint32_t(std::min<std::uint64_t>(VolumeSectors / SectorsPerCluster, UINT32_MAX));
    else MaxCluster = FatSectors * fat::EntriesPerSector(FatType);

    GlobalApp& g = App();
    if (g.ScanLocationKind != 0) {
        if (!ScanLocation(g.ScanLocationKind, g.ScanLocationPath)) {
            PrepareClusterMap();
            if (lostVolumeNode()) ScanLostVolumeDirectories();
            else RunDeepScanPhases();
        }
    } else if (lostVolumeNode()) {
        PrepareClusterMap();
        ScanLostVolumeDirectories();
    } else {
        // Folders whose chains lost their links past their first clusters
        // hold entries the walk cannot reach; the deep scan finds those
        // clusters by what they hold.
        if (fromBootSector && rootFoldersLostTheirTails()) {
            if (!StopRequested()) SwitchToDeepScan(DeepScanReason::FoldersGoOnElsewhere);
            return;
        }
        RunDirectoryPhase();
    }
    if (g.EntriesFoundCount == 0 && !StopRequested()) SwitchToDeepScan();
}

bool CDosPartition::rootFoldersLostTheirTails()
{
    if (FatChoice == 2 || FatBuffer.empty() || SectorsPerCluster == 0) return false;
    constexpr std::size_t kFoldersTested = 64;
    std::vector<std::uint8_t> buffer(ClusterBytes(), 0);
    // The last clusters of the open folders: the root's (FAT32) and those
    // of its folders.
    std::vector<std::uint32_t> open;
    const std::vector<fat::ListedEntry> entries = rootEntries();
    // Whether the FAT lost links the root's entries had: one of them names
    // a first cluster it leaves free. Only then can a chain that ends at an
    // end mark be one that lost its links (folderEndsOpen); a sound volume
    // costs no read here.
    bool linksLost = false;
    for (const fat::ListedEntry& e : entries) {
        const auto first = FatEntry(e.start);
        linksLost = linksLost || (first && *first == 0);
    }
    const auto test = [&](std::uint32_t start, bool folder) {
        const std::vector<std::uint32_t> chain = ClusterChain(start);
        if (chain.empty()) return;
        const std::uint32_t last = chain.back();
        const auto entry = FatEntry(last);
        if (!entry || (*entry != 0 && !linksLost)) return;
        if (!ReadCluster(last, 0, buffer.data(), SectorsPerCluster)) return;
        if (folder && chain.size() == 1 && !fat::BeginsWithDotEntries(ByteReader(buffer.data(), buffer.size())))
            return;
        if (folderEndsOpen(last, buffer.data())) open.push_back(last);
    };
    if (FatType == 2 && RootCluster >= 2 && RootCluster < ClusterBound()) test(RootCluster, false);
    std::size_t tested = 0;
    for (const fat::ListedEntry& e : entries) {
        if (!e.folder || tested == kFoldersTested || StopRequested()) continue;
        ++tested;
        test(e.start, true);
    }
    // Each goes on in the run of free clusters of entries right after it
    // (freedFolderRun); one whose entries do not end there goes on
    // elsewhere, and could as well own the run after another.
    for (const std::uint32_t last : open) {
        bool closes = false;
        freedFolderRun(last, closes, buffer);
        if (!closes) return true;
    }
    return false;
}

void CDosPartition::findFolderTailsElsewhere()
{
    // The free clusters are searched as the deep scan searches them; the
    // map of the FAT is only needed while they are.
    ClusterMap.assign(std::size_t(std::min<std::uint64_t>(std::uint64_t(MaxCluster) + 1, ClusterBound())), 0);
    // The quick scan claims nothing while it walks: the clusters of entries
    // its walks read (a chain's last, which the FAT leaves free, or a run
    // given to a folder) are claimed here.
    const std::uint32_t bad = fat::BadClusterMark(FatType);
    for (std::uint32_t c = 2; c < ClusterMap.size(); ++c) {
        const auto v = FatEntry(c);
        if (!v) break;
        if (*v != 0 && *v != bad) ClusterMap[c] = 1;
        else if (*v == 0 && knownDirectoryCluster(c)) ClusterMap[c] = 2;
    }
    ScanClustersForBrokenEntries();
    std::vector<std::uint8_t>().swap(ClusterMap);
}

bool CDosPartition::adoptUsableBootSector(QString* problem, std::uint64_t* adoptedAt, bool* fatsUnmarked)
{
    std::uint8_t sector[512];
    // What is wrong with the volume's own boot sector, else with the
    // backup; only a sector that is a boot sector at all has a say.
    QString primaryProblem, backupProblem;
    for (std::uint64_t at : {std::uint64_t(0), std::uint64_t(6)}) {
        std::memset(sector, 0, sizeof sector);
        readAbsolute(VolumeStart + at, 1, sector);
        if (adoptUsableBoot(sector)) {
            if (adoptedAt) *adoptedAt = at;
            return true;
        }
        if (!looksLikeBootSector(sector)) continue;
        if (fatsUnmarked && bootGeometryFits()) *fatsUnmarked = true;
        (at == 0 ? primaryProblem : backupProblem) = refusal_.isEmpty() ? bootValuesProblem() : refusal_;
    }
    // A FAT32 boot sector whose every field fits but the root cluster, in
    // both copies: the root folder is taken where it is made, at the first
    // data cluster; the folders it names then test the layout.
    for (std::uint64_t at : {std::uint64_t(0), std::uint64_t(6)}) {
        std::memset(sector, 0, sizeof sector);
        if (!readAbsolute(VolumeStart + at, 1, sector) || !looksLikeBootSector(sector)) continue;
        adoptBoot(sector);
        if (FatType != 2 || RootCluster < 2 || rootClusterPlaced()) continue;
        const std::uint32_t named = RootCluster;
        RootCluster = 2;
        if (BootValuesUsable()) {
            if (adoptedAt) *adoptedAt = at;
            return true;
        }
        if (fatsUnmarked && bootGeometryFits()) *fatsUnmarked = true;
        RootCluster = named;
    }
    if (problem) *problem = primaryProblem.isEmpty() ? backupProblem : primaryProblem;
    return false;
}

bool CDosPartition::adoptUsableBoot(const std::uint8_t* sector)
{
    adoptBoot(sector);
    if (!BootValuesUsable()) return false;
    placeFatCopiesByMarks();
    return true;
}

void CDosPartition::placeFatCopiesByMarks()
{
    // A FAT12/16 boot sector whose second FAT copy is not where its FAT
    // size puts it, while the copies' marks, found before its data area,
    // give another FAT size and root size with the same reserved area and
    // the same data area: one wrong FAT size with a root size wrong by as
    // much would read the root from the FATs' last sectors.
    if (FatType == 2 || FatCount != 2 || FatSectors == 0 || fatCopiesWhereLaidOut() || StopRequested()) return;
    const std::uint64_t dataStart = DataStart();
    if (dataStart > UINT32_MAX) return;
    const auto place = fat::FindFatCopiesAndRoot(std::uint32_t(dataStart), 256, volumeProbe());
    if (!place || place->reservedSectors != ReservedSectors || place->fatSectors == FatSectors) return;
    if (std::uint64_t(place->reservedSectors) + 2ull * place->fatSectors + place->rootDirSectors != dataStart) return;
    FatSectors = place->fatSectors;
    RootDirSectors = place->rootDirSectors;
}

void CDosPartition::DeepScan()
{
    App().NextRawItemId = -16;
    DeepScanMode = 1;
    WalkDeletedNow = 0;
    RunDeepScan();
}

void CDosPartition::setDefaultGeometry()
{
    SectorsPerCluster = 1;
    FatSectors = 1;
    ReservedSectors = 0;
    RootDirSectors = 0;
    FatCount = 2;
    FatChoice = 2;
}

bool CDosPartition::defaultGeometry() const
{
    return SectorsPerCluster == 1 && FatSectors == 1 && ReservedSectors == 0 && RootDirSectors == 0 && FatChoice == 2;
}

void CDosPartition::RunDeepScan()
{
    if (lostVolumeNode()) {
        {
            QMutexLocker lock(&DriveListLock());
            const DriveRecord& rec = *App().CurrentDrive->NodeRecord;
            SectorsPerCluster = rec.ClusterSectors;
            FatSectors = rec.FatSize;
            ReservedSectors = rec.FatStart;
            RootDirSectors = rec.RootDirSize;
        }
        FatChoice = 2;
        if (SectorsPerCluster == 0) setDefaultGeometry();
        ChooseFat();
        PrepareClusterMap();
        ScanLostVolumeDirectories();
        return;
    }
    if (SearchCriticalSectors()) {
        PrepareClusterMap();
        RunDeepScanPhases();
        return;
    }
    if (StopRequested()) return;
    if (ReadBootSector()) {
        RunScanPhasesByKind();
        return;
    }
    // Both FAT copies wiped while the boot sector survived: its geometry
    // still places every cluster, which guessing one cannot.
    if (ReadBootGeometryWithoutFat()) {
        PrepareClusterMap();
        RunDeepScanPhases();
        return;
    }
    // Nothing places the clusters: the pass only carves. Why, when nothing
    // is found: what is wrong with a boot sector that is there, else that
    // there is none and the folders did not tell the layout.
    QString problem;
    adoptUsableBootSector(&problem);
    setDefaultGeometry();
    if (bootContradicted_)
        refusal_ = tr("The volume's boot sector does not agree with its folders, and the layout of its clusters "
                      "could not be worked out from them");
    else
        refusal_ = problem.isEmpty() ? tr("No boot sector of the volume is usable, and the layout of its clusters "
                                          "could not be worked out from its folders")
                                     : problem;
    PrepareClusterMap();
    std::fill(ClusterMap.begin(), ClusterMap.end(), 0);
    RunDeepScanPhases();
}

void CDosPartition::PrepareClusterMap()
{
    std::vector<std::uint8_t>().swap(ClusterMap);
    std::vector<bool>().swap(liveFileClusters_);
    if (FatChoice != 2) MaxCluster = FatSectors * fat::EntriesPerSector(FatType);
    ClusterMap = BuildClusterMap();
    if (ClusterMap.empty()) {
        const std::uint64_t n = SectorsPerCluster ? dataSectors() / SectorsPerCluster : 0;
        MaxCluster = std::uint32_t(std::min<std::uint64_t>(n + 2, UINT32_MAX - 1));
        ClusterMap.assign(std::size_t(n + 3), 1);
    }
}

void CDosPartition::RunScanPhasesByKind()
{
    PrepareClusterMap();
    if (lostVolumeNode()) ScanLostVolumeDirectories();
    else RunDeepScanPhases();
}

void CDosPartition::prepareCarving()
{
    if (!rawParser_) rawParser_ = std::make_unique<RawFileSys>();
    rawParser_->SetSourceEnd(VolumeStart + VolumeSectors);
    signatureIndex_ = std::make_unique<SignatureIndex>(BuildActiveSignatureIndex());
    matcher_ = std::make_unique<SignatureMatcher>(*signatureIndex_);
    matchSource_ = std::make_unique<SignatureMatchSource>();
    SignatureMatchSource& src = *matchSource_;
    src.parser = rawParser_.get();
    src.drive = SourceDrive;
    src.readThroughPath = ReadThroughPath;
    src.pathReader = [this](std::uint64_t s, void* b, std::uint32_t n) { return ReadSectorsFromPath(s, b, n) ? 1 : 0; };
    src.sectorsPerCluster = SectorsPerCluster;
    src.clusterCount = ClusterBound();
    src.nextFreeCluster = [this](std::uint64_t from) {
        const std::uint64_t end = ClusterBound();
        for (std::uint64_t c = from; c < end; ++c)
            if (c >= ClusterMap.size() || ClusterMap[std::size_t(c)] == 0) return c;
        return end;
    };
    src.clusterSector = [this](std::uint64_t c) {
        return ClusterToSector(c) + (AbsoluteSectors ? 0 : VolumeStart);
    };
}

void CDosPartition::carveCluster(const std::uint8_t* bytes, std::size_t available, std::uint32_t cluster,
                                 std::uint32_t& skip)
{
    skip = 0;
    if (!matcher_ || !matchSource_) return;
    if (!matcher_->Probe(bytes, available)) return;
    matchSource_->clusterGrowth = ClusterPassActive != 0;
    FoundItemRecord rec;
    QString typeName;
    std::uint8_t exact = 0;
    const std::uint64_t sector = VolumeStart + ClusterToSector(cluster);
    rawParser_->SetReadBlock(sector, bytes, available);
    const int hit = matcher_->Match(*matchSource_, bytes, available, rec, sector, cluster, exact, typeName);
    rawParser_->ClearReadBlock();
    if (!hit || rec.Size == 0) return;
    CarvedFileList.push_back(MakeCarvedFileNode(rec, typeName, 15, cluster, App().FoundName));
    if (exact) {
        const std::uint64_t n = (rec.Size + ClusterBytes() - 1) / ClusterBytes();
        skip = std::uint32_t(std::min<std::uint64_t>(n, UINT32_MAX));
    }
}

void CDosPartition::reportCarvedFiles()
{
    CarvedReportStyle style;
    style.rawDataParentId = 0;
    style.folderLimit = 2500;
    ReportCarvedFiles(CarvedFileList, RawTypeFolderList, style, [this](FoundItemRecord& r, const QString& name) {
        const std::u16string n = toU16(name.left(255));
        ReportFoundEntry(r, n.c_str(), 100000);
    });
    RawTypeFolderList.clear();
}

void CDosPartition::releaseDeepLists()
{
    std::vector<DirRefNode>().swap(DirRefList);
    dirRefIndex_.clear();
    deletedQueue_.clear();
    queuedIndex_.clear();
    foundDirs_.clear();
    foundDirIndex_.clear();
    CarvedFileList.clear();
    RawTypeFolderList.clear();
}

void CDosPartition::RunDeepScanPhases()
{
    TakeResultsWindow();
    {
        QMutexLocker lock(&ntfsMutex_);
        RecordRefStore.clear();
    }
    DirRefList.clear();
    dirRefIndex_.clear();
    if (FatChoice != 2 && DeepScanMode) WalkDirectoryTrees();
    else BeginPhase(tr("Phase 6 of 7"), PhaseLongPass);
    ScanClusters();
    if (!StopRequested()) {
        WalkDeletedFolders(false);
        if (!StopRequested()) {
            deletedQueue_.clear();
            queuedIndex_.clear();
            ReportLostFolders();
            if (!StopRequested()) WalkDeletedFolders(false);
        }
    }
    // What folders whose chains lost their links hold past their last
    // cluster; the rest the closing passes find.
    if (!StopRequested()) resolveFolderTails();
    BeginPhase(tr("Phase 7 of 7"), PhaseLast);
    if (!StopRequested()) ReportNtfsFolders();
    if (!StopRequested()) reportCarvedFiles();
    releaseDeepLists();
    // A layout that places the root folder has it read also when nothing
    // else was found where no FAT is left: without a FAT and without
    // folders, the root's files are all the volume has. A volume whose FAT
    // is there and names no file (a volume formatted again over another)
    // keeps what the FAT says: entries of the one before are not read at
    // the places this layout gives their clusters.
    if ((App().EntriesFoundCount != 0 || (!defaultGeometry() && FatChoice == 2)) && !StopRequested())
        RunClosingPasses();
    passDigest_ = {};
    searchDigest_ = {};
    // Folders found, or a root that names files, and nothing read: that is
    // no volume without files.
    if (App().EntriesFoundCount == 0 && refusal_.isEmpty() && !StopRequested() &&
        (!searchEntries_.empty() || !rootEntries().empty()))
        refusal_ = tr("The volume's folders name files, but none of them could be read where the layout of its "
                      "clusters puts them");
}

void CDosPartition::WalkDirectoryTrees()
{
    if (FatType == 2) {
        if (RootCluster < 2 || RootCluster > ClusterBound()) RootCluster = 2;
        ScanFat32Root(RootCluster);
    } else {
        ScanFixedRoot();
    }
    BeginPhase(tr("Phase 6 of 7"), PhaseLongPass);
    if (!StopRequested()) WalkDeletedFolders(true);
    deletedQueue_.clear();
    queuedIndex_.clear();
}

void CDosPartition::RunClosingPasses()
{
    if (FatType != 2) ReportFixedRootEntries();
    ScanUnclaimedClusters();
    if (!StopRequested() && !defaultGeometry()) ScanClustersForBrokenEntries();
}

// ---------------------------------------------------------------- geometry search

bool CDosPartition::SearchCriticalSectors()
{
    constexpr std::uint32_t chunk = 16384;
    std::vector<fat::DirClusterRecord> records;
    const std::uint64_t quarter = VolumeSectors / 4;
    bool result = false;
    // What the search reads is noted for the cluster pass, which then
    // reads again only the sectors it can act on.
    searchDigest_ = {};
    searchEntries_.clear();
    searchDigest_.noting = true;
    searchDigest_.carving = App().RawRecoveryEnabled.load() != 0;
    searchDigest_.absoluteSectors = AbsoluteSectors;
    searchDigest_.volumeStart = VolumeStart;
    std::unique_ptr<SignatureIndex> signatures;
    if (searchDigest_.carving) {
        signatures = std::make_unique<SignatureIndex>(BuildActiveSignatureIndex());
        searchDigest_.signatureReach = signatures->Reach();
    }
    // Reading the volume can be stopped; only the choice and loading of the
    // FAT it finds cannot (ChooseFat brackets itself).
    if (DeepScanMode) BeginPhase(tr("Phase 1 of 7"), PhaseFirst);
    emit ProcessInfo(tr("Searching critical information..."));
    emit SetMaxProgressValue(std::uint32_t(VolumeSectors));
    {
        BlockPipeline::Config config;
        config.unitBytes = 512;
        // Room for a whole chunk, or for the whole volume when it is smaller.
        config.maxUnits = std::uint32_t(std::min<std::uint64_t>(chunk, std::max<std::uint64_t>(VolumeSectors, 1)));
        config.reach = std::max<std::size_t>(512, searchDigest_.signatureReach);
        config.read = [this](std::uint64_t first, std::uint32_t n, std::uint8_t* out, std::uint8_t* readable) {
            if (ReadSectors(first, n, out)) return;
            // Sector by sector: the ones that fail are searched as zeros.
            ++App().ReadErrorCount;
            for (std::uint32_t k = 0; k < n; ++k) {
                if (ReadSectors(first + k, 1, out + std::size_t(k) * 512)) continue;
                std::memset(out + std::size_t(k) * 512, 0, 512);
                readable[k] = 0;
            }
        };
        config.classify = [this, index = signatures.get()](const BlockPipeline::Block& b, std::uint32_t begin,
                                                           std::uint32_t end, std::uint8_t* flags) {
            classifySearchedSectors(b, begin, end, flags, index);
        };
        config.next = [this](std::uint64_t s, std::uint32_t n, std::uint64_t& next, std::uint32_t& count) {
            next = s + n;
            count = std::uint32_t(std::min<std::uint64_t>(chunk, VolumeSectors > next ? VolumeSectors - next : 0));
            return next < VolumeSectors;
        };
        BlockPipeline pipeline(std::move(config));
        bool done = false;
        for (std::uint64_t s = 0; s < VolumeSectors && !done && !StopRequested(); s += chunk) {
            emit ProcessInfo(tr("Reading sector ") + QString::number(VolumeStart + s) + tr(" of ") +
                             QString::number(VolumeStart + VolumeSectors));
            // The last chunk ends with the volume.
            const std::uint32_t n = std::uint32_t(std::min<std::uint64_t>(chunk, VolumeSectors - s));
            const BlockPipeline::Block& block = pipeline.Get(s, n);
            emit SetProgressValue(std::uint32_t(s));
            // Only a chunk read whole is noted; the cluster pass reads from
            // the first one that was not as it would without the search.
            if (block.AllRead())
                noteSearchedSectors(s, n, block.flags.data());
            else
                searchDigest_.noting = false;
            for (std::uint32_t k = 0; k < n; ++k) {
                if (!(block.flags[k] & kSectorDotEntries)) continue;
                const ByteReader sec(block.bytes + std::size_t(k) * 512, 512);
                const std::uint32_t cluster = fat::DotEntryCluster(sec);
                if (s + k > UINT32_MAX) continue;
                records.push_back({std::uint32_t(s + k), cluster, 0});
                if (records.size() >= 50 || (s >= quarter && records.size() >= 2)) {
                    done = true;
                    break;
                }
            }
        }
    }
    // A stopped search ends the scan: the FAT is not chosen and loaded
    // (which could not be stopped) for a scan that goes no further.
    if (!records.empty() && !StopRequested()) {
        // What the folders found hold: evidence for a layout, the vote's
        // or a boot sector's.
        searchEntries_ = entriesAt(records);
        if (IsFloppyDrive(SourceDrive)) {
            FatSectors = 9;
            ReservedSectors = 1;
            RootDirSectors = 14;
            SectorsPerCluster = 1;
            FatType = 0;
            FatCount = 2;
            ChooseFat();
            result = true;
        } else {
            const fat::VotedGeometry g = fat::VoteClusterGeometry(records, VolumeSectors, volumeProbe());
            // Only a candidate that fitted gives a geometry.
            if (g.accepted && !StopRequested()) {
                SectorsPerCluster = g.sectorsPerCluster;
                FatType = g.fatType;
                ReservedSectors = g.reservedSectors;
                RootDirSectors = g.rootDirSectors;
                FatSectors = g.fatSectors;
                FatCount = 2;
                refusal_.clear();
                result = true;
                // The volume's own boot sector, where it is usable and
                // places the data area where the folders do, gives what
                // the vote can only guess: the FAT type, the number of FAT
                // copies and their size. A voted geometry that finds no
                // usable FAT looks for the FAT copies before the data area:
                // without a FAT every file would be read as one run from
                // its first cluster, also those whose chain goes elsewhere.
                if (!adoptAgreeingBootSector(g.dataStart, searchEntries_)) {
                    // A FAT12/16 vote takes a root folder of 512 entries:
                    // where its second FAT copy is not where that puts it,
                    // the copies' marks tell where they lie.
                    if (FatChoice == 2 || (FatType != 2 && !fatCopiesWhereLaidOut()))
                        adoptFatCopiesBefore(g.dataStart);
                    // The vote's FAT width comes from the FAT's size; the
                    // chains of the files found tell it.
                    settleLayoutByFolders(searchEntries_, false);
                }
            }
        }
    }
    if (!result) {
        SectorsPerCluster = 0;
        FatSectors = 0;
    }
    emit ProcessInfo(tr("Entries Found"));
    return result;
}

bool CDosPartition::adoptAgreeingBootSector(std::uint64_t dataStart, std::span<const fat::ListedEntry> found)
{
    const LayoutSnapshot vote = snapshotLayout();
    std::uint8_t sector[512];
    // A boot sector that also gives the cluster size the folders' spacing
    // shows comes first; where none does, that size is kept with the other
    // fields of one that places the data area right.
    for (const bool sameClusterSize : {true, false}) {
        for (std::uint64_t at : {std::uint64_t(0), std::uint64_t(6)}) {
            std::memset(sector, 0, sizeof sector);
            if (!readAbsolute(VolumeStart + at, 1, sector)) continue;
            if (!adoptUsableBoot(sector) || DataStart() != dataStart) continue;
            if (SectorsPerCluster != vote.sectorsPerCluster) {
                if (sameClusterSize) continue;
                SectorsPerCluster = vote.sectorsPerCluster;
            }
            ChooseFat();
            if (FatChoice == 2) continue;
            settleLayoutByFolders(found, false);
            return true;
        }
    }
    restoreLayout(vote);
    refusal_.clear();
    ChooseFat();
    return false;
}

bool CDosPartition::adoptFatCopiesBefore(std::uint64_t dataStart)
{
    if (dataStart > UINT32_MAX || StopRequested()) return false;
    const fat::SectorProbe probe = volumeProbe();
    auto place = fat::FindFatCopies(std::uint32_t(dataStart), RootDirSectors, probe);
    // A FAT12/16 root folder of another size than the vote takes: the root
    // lies between the copies' end and the data area.
    if (!place && FatType != 2) place = fat::FindFatCopiesAndRoot(std::uint32_t(dataStart), 256, probe);
    if (!place) return false;
    const LayoutSnapshot before = snapshotLayout();
    ReservedSectors = place->reservedSectors;
    FatSectors = place->fatSectors;
    RootDirSectors = place->rootDirSectors;
    FatCount = 2;
    if (DataStart() == dataStart) {
        ChooseFat();
        if (FatChoice != 2) return true;
    }
    restoreLayout(before);
    ChooseFat();
    return false;
}

// ---------------------------------------------------------------- cluster pass

void CDosPartition::reportRebuiltFolder(FoundItemRecord& record, const std::u16string& name)
{
    ReportFoundEntry(record, name.c_str(), 100000);
}

void CDosPartition::ScanClusters()
{
    const std::uint64_t d = DataStart();
    if (VolumeSectors < d || SectorsPerCluster == 0) return;
    TakeResultsWindow();
    const std::uint64_t bound = ClusterBound();
    const std::uint32_t spc = SectorsPerCluster;
    const std::size_t clusterBytes = std::size_t(spc) * 512;
    const std::uint32_t perStep = VolumeSectors <= 3000 ? 1 : std::max<std::uint32_t>(1, 16384 / spc);
    if (FatChoice == 2) {
        GlobalApp& g = App();
        g.FoundBytesTotal = 0;
        g.FoundFileCount = 0;
        g.ScannedEntryCount = 0;
        g.EntriesFoundCount = 0;
        NextEntryId = 2;
    }
    ClusterPassActive = 1;
    SetPhaseKind(PhaseLongPass);
    emit SetMaxProgressValue(std::uint32_t(std::min<std::uint64_t>(bound / perStep, UINT32_MAX)));
    SendProgress(1);
    const bool carving = App().RawRecoveryEnabled.load() != 0;
    if (carving) prepareCarving();
    const bool byDefault = defaultGeometry();
    // A step never reads past the last cluster: a small volume needs no 8 MiB.
    const std::uint32_t stepClusters = std::uint32_t(std::min<std::uint64_t>(perStep, bound > 2 ? bound - 2 : 1));
    // Steps the geometry search went through are read here, cluster runs
    // only; the others are read and sifted by the pipeline's workers.
    std::vector<std::uint8_t> coveredBytes, coveredFlags, readable;
    BlockPipeline::Config config;
    config.unitBytes = clusterBytes;
    config.maxUnits = stepClusters;
    config.reach = std::max(clusterBytes, carving ? signatureIndex_->Reach() : 0);
    config.read = [this](std::uint64_t first, std::uint32_t n, std::uint8_t* out, std::uint8_t* state) {
        readStep(first, n, out, state);
    };
    config.classify = [this, carving](const BlockPipeline::Block& b, std::uint32_t begin, std::uint32_t end,
                                      std::uint8_t* flags) {
        classifyPassClusters(b.bytes, b.units, nullptr, carving, begin, end, flags);
    };
    const auto stepCount = [&](std::uint64_t at) { return std::min<std::uint64_t>(perStep, bound - at); };
    // The next step is read while this one is worked through (a carved
    // file that reaches past it makes the pass read another instead).
    config.next = [&](std::uint64_t at, std::uint32_t, std::uint64_t& next, std::uint32_t& count) {
        next = at + perStep;
        if (next >= bound || searchDigestCovers(next, stepCount(next), carving)) return false;
        count = std::uint32_t(stepCount(next));
        return true;
    };
    BlockPipeline pipeline(std::move(config));
    // What the closing passes need of each cluster is noted as it goes by.
    passDigest_ = {};
    passDigest_.maxCluster = MaxCluster;
    passDigest_.bound = bound;
    passDigest_.dataStart = d;
    std::uint64_t step = 0;
    std::uint64_t first = 2;
    while (bound > 2 && first < bound) {
        App().ProgressValue++;
        if (StopRequested()) break;
        if (step % 49 == 0) {
            emit ProcessInfo(tr("Reading Cluster  ") + QString::number(first) + tr(" of  ") + QString::number(bound));
            emit SetProgressValue(App().ProgressValue);
        }
        ++step;
        const std::uint64_t count = stepCount(first);
        std::uint64_t next = first + perStep;
        // state: 1 read, 0 unreadable, 2 not read because the geometry
        // search saw that it holds nothing this pass acts on.
        const std::uint8_t* bytes = nullptr;
        const std::uint8_t* state = nullptr;
        const std::uint8_t* flags = nullptr;
        if (searchDigestCovers(first, count, carving)) {
            if (coveredBytes.empty()) coveredBytes.assign(std::size_t(stepClusters) * clusterBytes, 0);
            readCoveredStep(first, count, coveredBytes.data(), readable);
            coveredFlags.assign(std::size_t(count), 0);
            classifyPassClusters(coveredBytes.data(), std::uint32_t(count), readable.data(), carving, 0,
                                 std::uint32_t(count), coveredFlags.data());
            bytes = coveredBytes.data();
            state = readable.data();
            flags = coveredFlags.data();
        } else {
            const BlockPipeline::Block& block = pipeline.Get(first, std::uint32_t(count));
            if (!block.AnyRead()) {
                notePassUnread(first, std::min(next, bound));
                first = next;
                continue;
            }
            bytes = block.bytes;
            state = block.readable.data();
            flags = block.flags.data();
        }
        for (std::uint64_t k = first; k < first + count; ++k) {
            const std::uint8_t at = state[std::size_t(k - first)];
            if (at == 0) notePassUnread(k, k + 1);
            else if (at == 1 && (flags[std::size_t(k - first)] & kClusterMayHoldEntries))
                passDigest_.candidates.push_back(std::uint32_t(k));
        }
        // The end of the run of read clusters that holds k: what follows a
        // cluster in the buffer is the source's bytes only up to there.
        std::uint64_t runEnd = first;
        for (std::uint64_t k = first; k < first + count;) {
            // An unreadable cluster is not examined, nor one whose bytes
            // give this pass nothing to act on.
            if (state[std::size_t(k - first)] != 1 || flags[std::size_t(k - first)] == 0) {
                ++k;
                continue;
            }
            if (runEnd <= k) {
                runEnd = k + 1;
                while (runEnd < first + count && state[std::size_t(runEnd - first)] != 2) ++runEnd;
            }
            const std::uint8_t* cl = bytes + std::size_t(k - first) * clusterBytes;
            const std::size_t available = std::size_t(runEnd - k) * clusterBytes;
            const ByteReader sec(cl, 512);
            bool carveIt = true;
            if (!byDefault && sec.equals(0, ".       ", 8)) {
                const std::uint32_t self = fat::DotEntryCluster(sec);
                if (self != k) {
                    ++k;
                    continue;
                }
                if (sec.equals(32, "..      ", 8)) {
                    const std::uint32_t parent = std::uint32_t(sec.le16or(52)) << 16 | sec.le16or(58);
                    const std::uint32_t c = std::uint32_t(k);
                    noteDirectoryCluster(c);
                    const bool known = VisitedFolders.contains(c) || isQueued(c);
                    const auto entry = FatEntry(c);
                    if (!known && entry && !InLiveFile(c)) {
                        noteFoundFolder(c, parent, FatChoice == 2 || *entry == 0);
                    }
                }
            } else if (!byDefault && k < ClusterMap.size() && ClusterMap[std::size_t(k)] != 0) {
                carveIt = false;
            } else if (!byDefault) {
                // A free cluster: FILE records of an earlier NTFS.
                collectFileRecords(cl, available, spc, ClusterToSector(k));
            }
            std::uint32_t skip = 0;
            if (carveIt && carving && (k >= ClusterMap.size() || ClusterMap[std::size_t(k)] == 0))
                carveCluster(cl, available, std::uint32_t(k), skip);
            if (skip > 0) {
                k += skip;
                if (k >= first + count) next = std::max(next, k);
            } else {
                ++k;
            }
        }
        // Clusters a carved file stepped over beyond this read are never read.
        notePassUnread(first + count, std::min(next, bound));
        first = next;
    }
    passDigest_.complete = bound <= 2 || first >= bound;
}

void CDosPartition::classifyPassClusters(const std::uint8_t* bytes, std::uint32_t count, const std::uint8_t* state,
                                         bool carving, std::uint32_t begin, std::uint32_t end,
                                         std::uint8_t* flags) const
{
    const std::size_t clusterBytes = ClusterBytes();
    // Without states every cluster of the block was read (or left as zeros):
    // the bytes after a cluster run to the block's end.
    std::uint32_t runEnd = begin;
    for (std::uint32_t i = begin; i < end; ++i) {
        if (state && state[i] != 1) {
            flags[i] = 0;
            continue;
        }
        if (runEnd <= i) {
            runEnd = i + 1;
            while (runEnd < count && (!state || state[runEnd] != 2)) ++runEnd;
        }
        const std::uint8_t* cl = bytes + std::size_t(i) * clusterBytes;
        std::uint8_t f = 0;
        if (std::memcmp(cl, ".       ", 8) == 0) f |= kClusterDot;
        if (mayHoldDirEntries(cl)) f |= kClusterMayHoldEntries;
        for (std::size_t at = 0; at < clusterBytes; at += 512)
            if (ntfs::IsFileRecordStart(cl + at)) f |= kClusterFileRecord;
        if (carving && matcher_->Probe(cl, std::size_t(runEnd - i) * clusterBytes)) f |= kClusterProbe;
        flags[i] = f;
    }
}

bool CDosPartition::mayHoldDirEntries(const std::uint8_t* clusterBytes) const
{
    const std::size_t n = ClusterBytes();
    const ByteReader dir(clusterBytes, n);
    const std::uint64_t sectors = dataSectors();
    int counted = 0;
    for (std::size_t off = 0; off + 32 <= n; off += 32) {
        if (clusterBytes[off] == 0) {
            const bool endMark = clusterBytes[off + 1] == 0 && clusterBytes[off + 2] == 0 && clusterBytes[off + 3] == 0;
            return counted >= 2 || (counted == 1 && endMark);
        }
        if (fat::AttributesRefused(clusterBytes[off + 11])) break;
        fat::ShortEntry e;
        fat::DecodeShortEntry(dir, off, e);
        const fat::EntryCheck r = fat::CheckEntryBytes(e, MaxCluster, sectors);
        if (r == fat::EntryCheck::Invalid) break;
        if (r == fat::EntryCheck::Valid && (e.size == 0 || e.size >= 10) && ++counted >= 2) return true;
    }
    return counted >= 2;
}

void CDosPartition::notePassUnread(std::uint64_t first, std::uint64_t end)
{
    if (first >= end || first > UINT32_MAX) return;
    const std::uint32_t a = std::uint32_t(first), b = std::uint32_t(std::min<std::uint64_t>(end, UINT32_MAX));
    auto& runs = passDigest_.unread;
    if (!runs.empty() && runs.back().second >= a) runs.back().second = std::max(runs.back().second, b);
    else runs.emplace_back(a, b);
}

bool CDosPartition::sectorMayBeginDirEntries(const std::uint8_t* sector)
{
    // The walk of mayHoldDirEntries over the first sector with no cluster or
    // size limit: an entry those limits make invalid only ends the walk
    // sooner, so every cluster it accepts begins with a sector accepted here.
    return fat::SectorMayBeginDirEntries(sector);
}

void CDosPartition::classifySearchedSectors(const BlockPipeline::Block& block, std::uint32_t begin,
                                            std::uint32_t end, std::uint8_t* flags, const SignatureIndex* index) const
{
    const std::size_t chunkBytes = std::size_t(block.units) * 512;
    const bool moreFollows = block.first + block.units < VolumeSectors;
    const std::size_t reach = searchDigest_.signatureReach;
    for (std::uint32_t k = begin; k < end; ++k) {
        const std::uint8_t* sec = block.bytes + std::size_t(k) * 512;
        std::uint8_t f = 0;
        if (fat::BeginsWithStrictDotEntries(ByteReader(sec, 512))) f |= kSectorDotEntries;
        if (std::memcmp(sec, ".       ", 8) == 0 || sectorMayBeginDirEntries(sec)) f |= kSectorMarked;
        if (ntfs::IsFileRecordStart(sec)) f |= kSectorMarked | kSectorFileRecord;
        if (index) {
            const std::size_t left = chunkBytes - std::size_t(k) * 512;
            // Near the read's end a signature may reach past the bytes held.
            if (index->AnyMatch(sec, left) || (moreFollows && reach > left)) f |= kSectorMarked | kSectorProbe;
        }
        flags[k] = f;
    }
}

void CDosPartition::noteSearchedSectors(std::uint64_t s, std::uint32_t n, const std::uint8_t* flags)
{
    SearchDigest& d = searchDigest_;
    // A search over a large volume of unusual content stops noting before
    // the list takes much memory; the pass then reads the rest itself.
    constexpr std::size_t kMaxMarks = std::size_t(1) << 22;
    if (!d.noting || d.coveredEnd != s || s > (UINT64_MAX >> 2)) return;
    const std::size_t before = d.marked.size();
    for (std::uint32_t k = 0; k < n; ++k) {
        if (!(flags[k] & kSectorMarked)) continue;
        std::uint64_t kinds = 0;
        if (flags[k] & kSectorFileRecord) kinds |= kMarkFileRecord;
        if (flags[k] & kSectorProbe) kinds |= kMarkProbe;
        d.marked.push_back((s + k) << 2 | kinds);
    }
    if (d.marked.size() > kMaxMarks) {
        d.marked.resize(before);
        d.noting = false;
        return;
    }
    d.coveredEnd = s + n;
}

bool CDosPartition::searchDigestCovers(std::uint64_t first, std::uint64_t count, bool carving) const
{
    const SearchDigest& d = searchDigest_;
    if (d.coveredEnd == 0 || d.absoluteSectors != AbsoluteSectors || d.volumeStart != VolumeStart ||
        (carving && !d.carving) || lostVolumeNode())
        return false;
    return ClusterToSector(first + count) <= d.coveredEnd;
}

void CDosPartition::readCoveredStep(std::uint64_t first, std::uint64_t count, std::uint8_t* buffer,
                                    std::vector<std::uint8_t>& readable)
{
    const std::uint32_t spc = SectorsPerCluster;
    const std::uint64_t d = DataStart();
    const std::uint64_t end = first + count;
    const std::uint64_t firstSector = ClusterToSector(first), endSector = ClusterToSector(end);
    const std::uint64_t probeClusters =
        std::max<std::uint64_t>(1, (searchDigest_.signatureReach + ClusterBytes() - 1) / ClusterBytes());
    readable.assign(std::size_t(count), 2);
    // The clusters to read, as [from, to) runs in ascending order.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;
    const auto& marks = searchDigest_.marked;
    for (auto it = std::lower_bound(marks.begin(), marks.end(), firstSector << 2); it != marks.end(); ++it) {
        const std::uint64_t sector = *it >> 2;
        if (sector >= endSector) break;
        if (sector < d) continue;
        const std::uint64_t c = (sector - d) / spc + 2;
        const bool clusterStart = (sector - d) % spc == 0;
        std::uint64_t to = 0;
        if (clusterStart && (*it & kMarkProbe)) to = c + probeClusters;
        else if (*it & kMarkFileRecord) to = c + 2;  // a record may reach into the next cluster
        else if (clusterStart) to = c + 1;
        to = std::min(to, end);
        if (to <= c) continue;
        if (!runs.empty() && runs.back().second >= c) runs.back().second = std::max(runs.back().second, to);
        else runs.emplace_back(c, to);
    }
    for (const auto& [from, to] : runs)
        readStep(from, to - from, buffer + std::size_t(from - first) * spc * 512, readable.data() + (from - first));
}

bool CDosPartition::passDigestUsable() const
{
    const ClusterPassDigest& p = passDigest_;
    return p.complete && p.maxCluster == MaxCluster && p.bound == ClusterBound() && p.dataStart == DataStart() &&
           !lostVolumeNode();
}

std::uint32_t CDosPartition::passUnreadRunEnd(std::uint32_t cluster) const
{
    const auto& runs = passDigest_.unread;
    const auto run = std::upper_bound(runs.begin(), runs.end(), cluster,
                                      [](std::uint32_t c, const auto& r) { return c < r.first; });
    return run != runs.begin() && cluster < std::prev(run)->second ? std::prev(run)->second : 0;
}

CDosPartition::PassKnowledge CDosPartition::passKnowledge(std::uint32_t cluster) const
{
    if (!passDigestUsable() || cluster < 2 || cluster >= passDigest_.bound || passUnreadRunEnd(cluster))
        return PassKnowledge::NotRead;
    const auto& c = passDigest_.candidates;
    return std::binary_search(c.begin(), c.end(), cluster) ? PassKnowledge::MayHoldEntries : PassKnowledge::NoEntries;
}

void CDosPartition::readStep(std::uint64_t first, std::uint64_t count, std::uint8_t* buffer, std::uint8_t* readable)
{
    const std::uint32_t spc = SectorsPerCluster;
    std::fill(readable, readable + count, std::uint8_t(1));
    if (ReadSectors(ClusterToSector(first), std::uint32_t(count * spc), buffer)) return;
    // The step failed: cluster by cluster, keeping only those that read.
    for (std::uint64_t c = 0; c < count; ++c) {
        std::uint8_t* at = buffer + std::size_t(c) * spc * 512;
        if (!ReadSectors(ClusterToSector(first + c), spc, at)) {
            readable[std::size_t(c)] = 0;
            ++App().ReadErrorCount;
            std::memset(at, 0, std::size_t(spc) * 512);
        }
    }
}

void CDosPartition::noteFoundFolder(std::uint32_t c, std::uint32_t parent, bool deleted, const char16_t* prefix)
{
    if (parent != 0) {
        if (!foundDirIndex_.contains(c)) {
            foundDirIndex_.insert(c, foundDirs_.size());
            foundDirs_.push_back({c, parent, false, true});
        }
        return;
    }
    FoundItemRecord rec;
    rec.Start = c;
    rec.Attributes = kAttrFolder;
    rec.Id = NextEntryId++;
    if (deleted) rec.Flags |= kFlagDeleted;
    reportRebuiltFolder(rec, decimalName(prefix, c));
    VisitedFolders.insert(c, rec.Id);
    MarkFileClusters(c, nullptr, false);
    WalkDirectoryChain(rec.Id, c, deleted, false, false);
}

bool CDosPartition::reportFoldersNamedNowhere()
{
    if (FatChoice == 2 || FatBuffer.empty() || SectorsPerCluster == 0) return false;
    const auto links = chainLinks();
    const std::uint32_t bound = chainBound();
    const std::uint32_t bad = fat::BadClusterMark(FatType);
    std::vector<std::uint8_t> sector(512, 0);
    bool reported = false;
    // A folder's first cluster at c (its "." entry naming c): one of the
    // root's is listed and walked now, another waits for its parent.
    const auto take = [&](std::uint32_t c) {
        if (!ReadCluster(c, 0, sector.data(), 1)) {
            ++App().ReadErrorCount;
            return;
        }
        const ByteReader sec(sector.data(), sector.size());
        if (!fat::BeginsWithStrictDotEntries(sec) || fat::DotEntryCluster(sec) != c) return;
        noteDirectoryCluster(c);
        const std::uint32_t parent = std::uint32_t(sec.le16or(52)) << 16 | sec.le16or(58);
        const auto entry = FatEntry(c);
        // (A FAT32 folder's ".." may name the root's cluster instead of 0.)
        noteFoundFolder(c, FatType == 2 && parent == RootCluster ? 0 : parent, !entry || *entry == 0);
        reported = true;
    };
    // A folder entry read where no walk went on from it (one of a folder's
    // rest found by what it holds) names its folder, but nobody walked it:
    // it is no reason to pass the chain by.
    std::vector<bool> folderNamed;
    {
        QMutexLocker lock(&knownMutex_);
        for (const NotedEntry& n : noted_) {
            if (!n.folder || n.first >= bound) continue;
            if (folderNamed.size() <= n.first) folderNamed.resize(std::size_t(n.first) + 1, false);
            folderNamed[n.first] = true;
        }
    }
    const auto namedByFolderEntry = [&](std::uint32_t c) { return c < folderNamed.size() && folderNamed[c]; };
    const auto known = [&](std::uint32_t c) {
        return (FatType == 2 && c == RootCluster) || (listedFirst(c) && !namedByFolderEntry(c)) ||
               knownDirectoryCluster(c) || VisitedFolders.contains(c) || foundDirIndex_.contains(c);
    };
    // Chains nothing leads to are crashed writes as a rule, and few; each
    // costs a sector's read.
    for (std::uint32_t c = 2; c < bound && !StopRequested(); ++c) {
        const auto v = FatEntry(c);
        if (!v) break;
        if (*v == 0 || *v == bad || links->Count(c) != 0 || known(c)) continue;
        take(c);
    }
    // The chains the other FAT copy gives that the copy read holds free
    // (freed in this copy only): a folder's whose entry is gone too is
    // found the same way.
    for (const std::uint32_t c : otherCopyHeads_) {
        if (StopRequested()) break;
        if (c >= bound || links->Count(c) != 0 || known(c)) continue;
        take(c);
    }
    // A folder entry read where no walk went on from it names a folder
    // whose chain the FAT may have lost as well (freed, or its FAT sector
    // gone): taken where its first cluster begins with a "." entry naming it.
    for (std::uint32_t c = 2; c < folderNamed.size() && !StopRequested(); ++c)
        if (folderNamed[c] && !known(c)) take(c);
    // A folder found so whose parent no walk read: the parent is a folder
    // whose entry is gone too (its chain may be freed as well), found by
    // its "." entry where its child's ".." says.
    for (std::size_t i = 0; i < foundDirs_.size() && !StopRequested(); ++i) {
        const std::uint64_t parent = foundDirs_[i].parent;
        if (parent < 2 || parent >= bound || known(std::uint32_t(parent))) continue;
        take(std::uint32_t(parent));
    }
    if (!foundDirs_.empty() && !StopRequested()) {
        ReportLostFolders();
        reported = true;
    }
    foundDirs_.clear();
    foundDirIndex_.clear();
    return reported;
}

void CDosPartition::ReportLostFolders()
{
    WalkDeletedNow = 1;
    bool reported = true;
    while (reported && !StopRequested()) {
        reported = false;
        for (std::size_t i = 0; i < foundDirs_.size() && !StopRequested(); ++i) {
            FoundDir& node = foundDirs_[i];
            if (!node.live) continue;
            // A live file listed since it was found holds it.
            if (InLiveFile(node.cluster)) {
                dropDirCluster(node.cluster);
                continue;
            }
            if (!node.parentResolved) {
                const std::uint32_t parentCluster = std::uint32_t(node.parent);
                // A parent that is itself waiting goes first.
                if (foundDirIndex_.contains(parentCluster)) continue;
                auto v = VisitedFolders.constFind(parentCluster);
                if (v != VisitedFolders.constEnd()) {
                    node.parent = v.value();
                } else {
                    if (!lostFolderMade_) {
                        FoundItemRecord lost;
                        lost.Id = kLostFolderId;
                        lost.Start = 1;
                        lost.Attributes = kAttrFolder;
                        reportRebuiltFolder(lost, toU16(QCoreApplication::translate("QObject", "Lost Folder(s)")));
                        VisitedFolders.insert(1, kLostFolderId);
                        lostFolderMade_ = true;
                    }
                    FoundItemRecord ph;
                    ph.Start = parentCluster;
                    ph.Attributes = kAttrFolder;
                    ph.Id = NextEntryId++;
                    // The placeholder goes inside "Lost Folder(s)", which
                    // would otherwise stay empty.
                    ph.ParentId = kLostFolderId;
                    reportRebuiltFolder(ph, toU16(tr("Folder")) + decimalName(u"", parentCluster));
                    VisitedFolders.insert(parentCluster, ph.Id);
                    node.parent = ph.Id;
                }
                node.parentResolved = true;
            }
            const std::uint32_t c = node.cluster;
            const auto entry = FatEntry(c);
            const bool deleted = FatChoice == 2 || !entry || *entry == 0;
            FoundItemRecord rec;
            rec.Start = c;
            rec.Attributes = kAttrFolder;
            rec.Id = NextEntryId++;
            rec.ParentId = std::uint32_t(node.parent);
            if (deleted) rec.Flags |= kFlagDeleted;
            reportRebuiltFolder(rec, toU16(tr("Folder")) + decimalName(u"", c));
            AdvanceProgress();
            VisitedFolders.insert(c, rec.Id);
            MarkFileClusters(c, &rec, false);
            dropDirCluster(c);
            WalkDirectoryChain(rec.Id, c, deleted, false, false);
            reported = true;
        }
    }
    WalkDeletedNow = 0;
}

void CDosPartition::ScanLostVolumeDirectories()
{
    TakeResultsWindow();
    std::vector<std::uint32_t> clusters;
    {
        QMutexLocker lock(&DriveListLock());
        const DriveNode* node = App().CurrentDrive;
        if (node && node->NodeRecord) clusters = node->NodeRecord->FolderClusters;
    }
    std::vector<std::uint8_t> buffer(ClusterBytes(), 0);
    for (std::uint32_t c : clusters) {
        if (StopRequested()) break;
        if (!ReadCluster(c, 0, buffer.data(), SectorsPerCluster)) {
            ++App().ReadErrorCount;
            continue;
        }
        const ByteReader sec(buffer.data(), buffer.size());
        if (!sec.equals(0, ".       ", 8) || fat::DotEntryCluster(sec) != c) continue;
        if (sec.equals(32, "..      ", 8)) {
            noteDirectoryCluster(c);
            const std::uint32_t p = std::uint32_t(sec.le16or(52)) << 16 | sec.le16or(58);
            const auto entry = FatEntry(c);
            if (!entry) break;
            if (InLiveFile(c)) {
                // The bytes of a live file listed before.
                AdvanceProgress();
                continue;
            }
            if (!VisitedFolders.contains(c) && (p == 0 || !isQueued(c)))
                noteFoundFolder(c, p, FatChoice == 2 || *entry == 0, u"");
        }
        AdvanceProgress();
    }
    if ((App().EntriesFoundCount != 0 || !foundDirs_.empty()) && !StopRequested()) {
        WalkDeletedFolders(false);
        if (!StopRequested()) {
            deletedQueue_.clear();
            queuedIndex_.clear();
            ReportLostFolders();
            if (!StopRequested()) WalkDeletedFolders(false);
        }
    }
    deletedQueue_.clear();
    queuedIndex_.clear();
    foundDirs_.clear();
    foundDirIndex_.clear();
    if (!StopRequested()) resolveFolderTails();
    if (App().EntriesFoundCount == 0) {
        if (!StopRequested()) reportCarvedFiles();
    } else {
        if (!StopRequested()) {
            if (FatType != 2) ReportFixedRootEntries();
            ScanUnclaimedClusters();
        }
        if (!StopRequested() && !defaultGeometry()) ScanClustersForBrokenEntries();
        if (!StopRequested()) reportCarvedFiles();
    }
    CarvedFileList.clear();
    RawTypeFolderList.clear();
}

// ---------------------------------------------------------------- closing passes

void CDosPartition::ScanUnclaimedClusters()
{
    // FAT12/16: the clusters the FAT holds that no walk claimed are the
    // chains no entry leads to; among them the rest of a folder whose
    // chain lost a link (its entries past the lost link), as on FAT32.
    // Without a FAT every cluster no walk claimed is looked at, as on
    // FAT32: a folder's rest there is found only by what it holds.
    if (FatType != 2 && ClusterMap.empty()) return;
    if (ClusterMap.empty()) {
        ReportContinuationCluster(2, true);
        return;
    }
    const std::uint32_t top = std::uint32_t(std::min<std::uint64_t>(MaxCluster, ClusterBound()));
    emit SetMaxProgressValue(top > 2 ? top - 2 : 0);
    std::uint32_t counter = 0;
    for (std::uint32_t c = 2; c < top; ++c) {
        if (c % 32 == 0) {
            if (counter == 0 || counter == 100) {
                emit SetProgressValue(c);
                emit ProcessInfo(tr("Reading Cluster ") + QString::number(c) + tr(" of ") + QString::number(top));
                counter = 0;
            }
            ++counter;
        }
        if (StopRequested() || c >= ClusterMap.size()) break;
        if (ClusterMap[c] != 1) continue;
        const auto entry = FatEntry(c);
        if (!entry) break;
        const bool deleted = FatChoice == 2 || *entry == 0;
        // A cluster the cluster pass read and found without directory
        // entries is not read again; it is claimed as the tests would.
        const bool noEntries = passKnowledge(c) == PassKnowledge::NoEntries;
        if (FatChoice == 2) {
            // A FAT12/16 root has no clusters: what one holds is a lost
            // folder's rest.
            if (noEntries) MarkCluster(c);
            else ReportDirCluster(c, MaxCluster, FatType != 2, true);
        } else {
            MarkFileClusters(c, nullptr, false);
            if (!noEntries) ReportContinuationCluster(c, deleted);
        }
    }
}

void CDosPartition::ScanClustersForBrokenEntries()
{
    if (FatChoice == 2 || ClusterMap.empty()) return;
    std::vector<std::uint8_t> buffer(ClusterBytes(), 0);
    const std::uint32_t top = std::uint32_t(std::min<std::uint64_t>(MaxCluster, ClusterBound()));
    // Clusters are read 8 MiB at a time; a block is read only when it holds
    // a free cluster.
    const std::uint32_t perBlock =
        std::max<std::uint32_t>(1, std::min<std::uint32_t>(16384 / SectorsPerCluster, top > 2 ? top - 2 : 1));
    std::vector<std::uint8_t> block(std::size_t(perBlock) * ClusterBytes(), 0);
    std::uint64_t blockFirst = 0, blockCount = 0;
    std::vector<std::uint8_t> blockRead;
    // After a complete cluster pass only the clusters it named are read,
    // each alone, and the runs it could not read as before.
    const bool digest = passDigestUsable();
    const auto clusterBytes = [&](std::uint32_t c) -> const std::uint8_t* {
        if (blockCount == 0 || c < blockFirst || c >= blockFirst + blockCount) {
            blockFirst = c;
            blockCount = std::min<std::uint64_t>(perBlock, top - c);
            if (digest) {
                const std::uint32_t runEnd = passUnreadRunEnd(c);
                blockCount = runEnd ? std::min<std::uint64_t>(blockCount, runEnd - c) : 1;
            }
            blockRead.assign(std::size_t(blockCount), 1);
            if (!ReadSectors(ClusterToSector(c), std::uint32_t(blockCount * SectorsPerCluster), block.data())) {
                // Cluster by cluster: the unreadable ones are not examined.
                for (std::uint64_t k = 0; k < blockCount; ++k) {
                    std::uint8_t* at = block.data() + std::size_t(k) * ClusterBytes();
                    if (!ReadSectors(ClusterToSector(c + k), SectorsPerCluster, at)) {
                        blockRead[std::size_t(k)] = 0;
                        ++App().ReadErrorCount;
                    }
                }
            }
        }
        if (!blockRead[std::size_t(c - blockFirst)]) return nullptr;
        return block.data() + std::size_t(c - blockFirst) * ClusterBytes();
    };
    emit SetMaxProgressValue(top > 2 ? top - 2 : 0);
    const bool lost = lostVolumeNode();
    std::uint32_t counter = 0;
    for (std::uint32_t c = 2; c < top; ++c) {
        if (c % 32 == 0) {
            if (counter == 0 || counter % 1024 == 0) {
                emit SetProgressValue(c);
                emit ProcessInfo(tr("Reading Cluster  ") + QString::number(c) + tr(" of  ") + QString::number(top) +
                                 tr(" for Broken Entries "));
                counter = 1;
            }
            ++counter;
        }
        if (StopRequested() || c >= ClusterMap.size()) break;
        // A deleted file's first cluster the FAT leaves free may have been
        // given again to a folder's rest: what it holds tells.
        if (ClusterMap[c] != 0 && ClusterMap[c] != kClaimedAsDeletedFirst) continue;
        const auto entry = FatEntry(c);
        if (!entry) break;
        const bool deleted = *entry == 0;
        if (passKnowledge(c) == PassKnowledge::NoEntries) {
            MarkCluster(c);  // as ReportDirCluster claims every cluster it looks at
            continue;
        }
        const std::uint8_t* bytes = clusterBytes(c);
        if (!bytes) continue;
        if (!reportDirCluster(c, MaxCluster, true, deleted, bytes) && deleted && lost) {
            if (!matcher_) prepareCarving();
            if (!ReadCluster(c, 0, buffer.data(), SectorsPerCluster)) {
                ++App().ReadErrorCount;
                continue;
            }
            std::uint32_t skip = 0;
            carveCluster(buffer.data(), buffer.size(), c, skip);
            if (skip > 1) c += skip - 1;
        }
    }
}

// ---------------------------------------------------------------- directory clusters without their folder

void CDosPartition::ReportFixedRootEntries()
{
    TakeResultsWindow();
    if (RootDirSectors == 0) return;
    std::vector<std::uint8_t> root, unreadable;
    if (!readFixedRoot(root, unreadable)) return;
    const std::uint32_t limit = clusterLimitForEntries();
    std::u16string name;
    for (std::size_t off = 0; off + 32 <= root.size(); off += 32) {
        if (unreadable[off / 512]) continue;
        if (root[off] == 0) break;
        fat::ShortEntry e;
        fat::DecodeShortEntry(ByteReader(root.data(), root.size()), off, e);
        if (CheckDirEntry(e, limit, nullptr) != fat::EntryCheck::Valid) continue;
        FoundItemRecord rec;
        if (!ParseFatDirEntry(root.data(), root.size(), off, rec, -1, name, 0, false)) continue;
        noteEntry(root.data() + off, rec);
        if (rec.Attributes & kAttrFolder) {
            const std::u16string n = name.substr(0, 255);
            TakeResultsWindow();
            App().Store().UpdateEntryName(&rec, n.c_str());
            continue;
        }
        // A file of the root, reported without category filtering; one the
        // root walk of this scan already reported is not listed twice.
        if (rootFilesReported_.contains(std::uint32_t(off))) continue;
        if (!(rec.Attributes & (kAttrFolder | kAttrFile))) rec.Attributes |= kAttrFile;
        rootFilesReported_.insert(std::uint32_t(off));
        std::u16string n = name.substr(0, fat::kMaxLongNameUnits);
        ReportFoundEntry(rec, n.c_str(), 100000);
    }
}

bool CDosPartition::LooksLikeDirCluster(std::uint32_t cluster)
{
    std::vector<std::uint8_t> buffer(ClusterBytes(), 0);
    if (!ReadCluster(cluster, 0, buffer.data(), SectorsPerCluster)) {
        ++App().ReadErrorCount;
        return false;
    }
    if (buffer[0] == '.') return false;
    int counted = 0;
    bool endMark = false;
    for (std::size_t off = 0; off + 32 <= buffer.size(); off += 32) {
        if (StopRequested()) break;
        if (buffer[off] == 0) {
            endMark = buffer[off + 1] == 0 && buffer[off + 2] == 0 && buffer[off + 3] == 0;
            break;
        }
        fat::ShortEntry e;
        fat::DecodeShortEntry(ByteReader(buffer.data(), buffer.size()), off, e);
        const fat::EntryCheck r = CheckDirEntry(e, MaxCluster, nullptr);
        if (r == fat::EntryCheck::Invalid) break;
        if (r == fat::EntryCheck::Valid && (e.size == 0 || e.size >= 10)) ++counted;
    }
    return counted >= 2 || (counted == 1 && endMark);
}

bool CDosPartition::ReportDirCluster(std::uint32_t cluster, std::uint32_t limit, bool broken, bool deleted)
{
    std::vector<std::uint8_t> bytes(ClusterBytes(), 0);
    if (!ReadCluster(cluster, 0, bytes.data(), SectorsPerCluster)) {
        ++App().ReadErrorCount;
        return false;
    }
    return reportDirCluster(cluster, limit, broken, deleted, bytes.data());
}

bool CDosPartition::reportDirCluster(std::uint32_t cluster, std::uint32_t limit, bool broken, bool deleted,
                                     const std::uint8_t* clusterBytes)
{
    MarkCluster(cluster);
    const std::span<const std::uint8_t> buffer(clusterBytes, ClusterBytes());
    if (broken && buffer[0] == '.') return false;
    int counted = 0;
    bool endMark = false;
    // The first two counted entries: a cluster of a directory whose chain is
    // broken may begin with long-name entries or with the short entry of a
    // name that began in the cluster before, so the check below looks at
    // the short entries themselves, not at fixed offsets.
    std::size_t countedAt[2] = {0, 0};
    const std::size_t lastSector = buffer.size() - 512;
    for (std::size_t off = 0; off + 32 <= buffer.size(); off += 32) {
        if (StopRequested()) break;
        if (buffer[off] == 0) {
            endMark = buffer[off + 1] == 0 && buffer[off + 2] == 0 && buffer[off + 3] == 0;
            break;
        }
        fat::ShortEntry e;
        fat::DecodeShortEntry(ByteReader(buffer.data(), buffer.size()), off, e);
        const fat::EntryCheck r = CheckDirEntry(e, limit, nullptr);
        if (r == fat::EntryCheck::Invalid) {
            if (off < lastSector) return false;
            break;
        }
        if (r == fat::EntryCheck::Valid && (e.size == 0 || e.size >= 10) && e.clusterLow != 0 &&
            e.clusterLow <= MaxCluster) {
            if (counted < 2) countedAt[counted] = off;
            ++counted;
        }
    }
    if (counted == 0 || (counted == 1 && !endMark)) return false;
    std::u16string name;
    if (counted <= 2) {
        for (int k = 0; k < counted; ++k) {
            FoundItemRecord probe;
            const std::uint32_t saved = NextEntryId;
            const bool parsed = ParseFatDirEntry(buffer.data(), buffer.size(), countedAt[k], probe, -1, name, 0, true);
            NextEntryId = saved;
            if (!parsed) return false;
        }
    }
    FoundItemRecord folder;
    // The FAT32 root's own first cluster, as the adopted boot sector names
    // it, holds the root's entries: they are listed in the root (without a
    // FAT nothing walked it). Any other cluster of entries is a part found.
    const bool rootsOwn = !broken && FatType == 2 && cluster == RootCluster && rootClusterPlaced();
    if (!rootsOwn) {
        folder.Start = cluster;
        folder.Attributes = kAttrFolder;
        folder.Id = NextEntryId++;
        if (deleted) folder.Flags |= kFlagDeleted;
        reportRebuiltFolder(folder, decimalName(broken ? u"Broken" : u"Root", cluster));
    }
    VisitedFolders.insert(cluster, folder.Id);
    noteDirectoryCluster(cluster);
    noteLongNameTail(cluster, buffer.data(), buffer.size());
    for (std::size_t off = 0; off + 32 <= buffer.size(); off += 32) {
        if (StopRequested() || buffer[off] == 0) break;
        fat::ShortEntry e;
        fat::DecodeShortEntry(ByteReader(buffer.data(), buffer.size()), off, e);
        std::uint32_t corrected = 0;
        if (CheckDirEntry(e, limit, &corrected) == fat::EntryCheck::Invalid) continue;
        FoundItemRecord rec;
        rec.ParentId = folder.Id;
        if (deleted) rec.Flags |= kFlagDeleted;
        const std::int64_t earlier = earlierClusterOfName(cluster, buffer.data(), buffer.size(), off);
        if (!ParseFatDirEntry(buffer.data(), buffer.size(), off, rec, earlier, name, 0, true)) continue;
        if ((rec.Attributes & kAttrFolder) && corrected > 2) rec.Start = corrected;
        noteEntry(buffer.data() + off, rec);
        if (rec.Attributes & kAttrFolder) {
            if (!broken) {
                const std::u16string n = name.substr(0, 255);
                App().Store().UpdateEntryName(&rec, n.c_str());
            }
            continue;
        }
        if (rec.Flags & kFlagDeleted) MarkCluster(std::uint32_t(rec.Start));
        else MarkFileClusters(std::uint32_t(rec.Start), &rec, false);
        if (!(rec.Attributes & kAttrFile)) rec.Attributes |= kAttrFile;
        reportFile(rec, name);
    }
    return true;
}

void CDosPartition::ReportContinuationCluster(std::uint32_t cluster, bool deleted)
{
    if (!LooksLikeDirCluster(cluster)) return;
    noteDirectoryCluster(cluster);
    const std::vector<std::uint32_t> chain = ClusterChain(cluster);
    std::vector<std::uint8_t> buffer(ClusterBytes(), 0);
    const std::uint32_t limit = clusterLimitForEntries();
    std::uint32_t folderId = 0;
    std::u16string name;
    for (std::size_t i = 0; i < chain.size(); ++i) {
        if (StopRequested()) break;
        if (!ReadCluster(chain[i], 0, buffer.data(), SectorsPerCluster)) {
            ++App().ReadErrorCount;
            continue;
        }
        if (buffer[0] == '.') break;
        bool end = false;
        for (std::size_t off = 0; off + 32 <= buffer.size(); off += 32) {
            if (buffer[off] == 0) {
                end = true;
                break;
            }
            fat::ShortEntry e;
            fat::DecodeShortEntry(ByteReader(buffer.data(), buffer.size()), off, e);
            std::uint32_t corrected = 0;
            if (CheckDirEntry(e, limit, &corrected) == fat::EntryCheck::Invalid) continue;
            FoundItemRecord rec;
            if (deleted) rec.Flags |= kFlagDeleted;
            const std::int64_t previous = i == 0 ? -1 : std::int64_t(chain[i - 1]);
            if (!ParseFatDirEntry(buffer.data(), buffer.size(), off, rec, previous, name, 0, false)) continue;
            if ((rec.Attributes & kAttrFolder) && corrected > 2) rec.Start = corrected;
            noteEntry(buffer.data() + off, rec);
            if (rec.Attributes & kAttrFolder) {
                const std::u16string n = name.substr(0, 255);
                App().Store().UpdateEntryName(&rec, n.c_str());
                continue;
            }
            MarkFileClusters(std::uint32_t(rec.Start), &rec, false);
            if (folderId == 0 && cluster != 2 && !VisitedFolders.contains(cluster)) {
                FoundItemRecord folder;
                folder.Start = cluster;
                folder.Attributes = kAttrFolder;
                folder.Id = NextEntryId++;
                if (deleted) folder.Flags |= kFlagDeleted;
                // A part of the FAT32 root only where the root's own
                // entries ran to the end of its chain (it lost its
                // rest); otherwise the rest of another folder, lost.
                reportRebuiltFolder(folder, decimalName(FatType == 2 && rootEndsOpen_ ? u"$Root" : u"Broken", cluster));
                VisitedFolders.insert(cluster, folder.Id);
                folderId = folder.Id;
            }
            rec.ParentId = folderId;
            if (!(rec.Attributes & kAttrFile)) rec.Attributes |= kAttrFile;
            reportFile(rec, name);
        }
        if (end) break;
    }
}
