#pragma once
// The FAT12/16/32 scanner.
//
// One object serves the whole program run (App().FatScanner): the FAT scan
// thread resets it, points it at the selected drive node and runs a quick or
// deep scan on it; afterwards saving, preview and bkprobe read found files
// back through it (ReadItemData, ClusterChain, FileClusters, ReadCluster).
// Its code lies in several files, one concern each:
//   CDosPartition.cpp     object, set-up, sector reads, boot sector, FAT
//                         choice and loading, cluster map and chains, data
//   FatDirectoryWalk.cpp  directory entries and the walks of the tree
//   FatLocation.cpp       the scan of one folder
//   FatDeepScan.cpp       the deep scan: geometry search, cluster pass, lost
//                         folders, directory clusters without their folder
//   FatNtfsFolders.cpp    FILE records of an earlier NTFS found in the
//                         clusters: its cluster size, its folders, its data
// Entry and table decoding (FatDirEntry, FatTable, FatGeometry) work on
// bytes in memory only.
//
// Units: 512-byte sectors counted from the volume's first sector unless
// named absolute. The data area begins after the reserved sectors, the FAT
// copies (as many as the boot sector names; two when no boot sector is
// known) and the fixed root folder of FAT12/16.

#include <QHash>
#include <QMutex>
#include <QSet>
#include <QString>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "devices/BlockSource.h"
#include "devices/FatBoot.h"
#include "scanners/common/BlockPipeline.h"
#include "scanners/common/CarvedFiles.h"
#include "scanners/common/ScannerBase.h"
#include "scanners/fat/FatDirEntry.h"
#include "scanners/fat/FatGeometry.h"
#include "scanners/fat/FatLayoutCheck.h"
#include "scanners/fat/FatTable.h"
#include "scanners/ntfs/NTFileSys.h"

class RawFileSys;
class SignatureIndex;
class SignatureMatcher;
struct SignatureMatchSource;

// Finds the first cluster of a folder chosen for a location scan. The
// default looks the path up in the volume's own directories; tests and
// mounted volumes can put their own in its place.
class FatFolderLocator {
public:
    virtual ~FatFolderLocator() = default;
    struct Folder {
        std::uint32_t firstCluster = 0;
        // The names of the folders on the way from the root, outermost first,
        // each with its first cluster (the folder itself last).
        std::vector<std::pair<std::uint32_t, std::u16string>> path;
        // Entries below the folder (the progress maximum); 0 when unknown.
        std::uint32_t entryCount = 0;
    };
    // False when the folder is not on this volume or cannot be found.
    virtual bool Locate(class CDosPartition& scanner, std::uint8_t kind, const QString& path, Folder& out) = 0;
};

class CDosPartition : public ScannerBase {
    Q_OBJECT
public:
    CDosPartition();
    ~CDosPartition() override;

    // ---- Scan thread
    void FreeScanLists() override;
    void ResetScanState() override;
    void SetupFromSelectedDrive(std::uint8_t readMode) override;
    void QuickScan() override;
    void DeepScan() override;

    // Why a volume cannot be read (empty when it can): a sector size other
    // than 512 bytes, or a FAT count other than 1 or 2.
    QString VolumeRefusal() const override { return refusal_; }

    bool ReadItemStream(const FoundItemRecord& item, ItemStream& stream, QString* error) override;
    bool CarvedItemLayout(const FoundItemRecord& item, ContiguousLayout& layout) override;
    bool PlanItemRead(const FoundItemRecord& item, std::uint64_t maxBytes, ItemReadPlan& plan) override;
    bool PlanListingRead(const FoundItemRecord* item, ItemReadPlan& plan) override;

    // ---- Sector access
    bool ReadSectorsFromPath(std::uint64_t absoluteSector, void* buffer, std::uint32_t count);
    // Volume-relative (absolute when AbsoluteSectors is set). Refuses reads
    // that reach past the volume; a failed read leaves zeros.
    bool ReadSectors(std::uint64_t sector, std::uint32_t count, void* buffer, BlockSource* handle = nullptr);
    // Where the sectors ReadSectors would read lie unchanged in a regular
    // file; false when they are to be read.
    bool LocateSectors(std::uint64_t sector, std::uint64_t count, SourceFileRun& run);
    bool ReadCluster(std::uint64_t cluster, std::uint16_t firstSector, void* buffer, std::uint16_t count,
                     BlockSource* handle = nullptr);
    std::uint64_t ClusterToSector(std::uint64_t cluster) const;
    std::uint64_t DataStart() const;
    // One past the last cluster of the data area.
    std::uint64_t ClusterBound() const;
    std::uint32_t ClusterBytes() const { return std::uint32_t(SectorsPerCluster) * 512u; }

    // ---- Boot sector and FAT
    bool ReadBootSector();
    // True when the values taken from a boot sector can be used.
    bool BootValuesUsable();
    // The geometry checks of BootValuesUsable without its look at the FAT
    // copies.
    bool bootGeometryFits();
    // For a deep scan of a volume whose FAT copies are both destroyed: takes
    // the geometry of a boot sector that still fits the volume, with no FAT
    // (chains unknown, files read as contiguous runs).
    bool ReadBootGeometryWithoutFat();
    // Why BootValuesUsable refuses the adopted boot sector (empty when it
    // does not), in words for the user.
    QString bootValuesProblem();
    // Whether the adopted FAT32 boot sector's root cluster is a data
    // cluster: from 2 on, one the FAT has an entry for, inside the volume
    // or inside the total the boot sector gives (a volume cut short).
    bool rootClusterPlaced() const;
    int CheckFatMediaBytes();
    // Chooses the FAT copy and loads it (FatChoice, FatBuffer), under one
    // bracket that keeps Stop disabled: the copies are compared, counted
    // and loaded from one read of each, in large blocks.
    void ChooseFat();
    // A FAT copy read whole: its bytes (zeros where unreadable) and the
    // sectors that could not be read, ascending.
    struct FatCopy {
        std::vector<std::uint8_t> bytes;
        std::vector<std::uint32_t> unreadable;
        bool Readable(std::uint32_t sector) const;
    };
    // Reads both copies once (into one and two) and compares them sector by
    // sector; true when they are equal, else firstDifference is the first
    // sector that differs.
    bool CompareFatCopies(std::uint32_t& firstDifference, FatCopy& one, FatCopy& two);
    // Bad entries of a copy read by CompareFatCopies, from startSector on;
    // an unreadable sector counts as one.
    std::uint32_t VerifyFat(std::uint32_t startSector, int copy, const FatCopy& held);
    // Loads the chosen copy into FatBuffer; a sector that could not be read,
    // or whose entries all equal its first one, is taken from the
    // other copy. held: both copies as CompareFatCopies read them, else the
    // chosen copy is read here.
    bool LoadFat(FatCopy (*held)[2] = nullptr);
    std::vector<std::uint8_t> BuildClusterMap();
    void MarkCluster(std::uint32_t cluster);
    void MarkFileClusters(std::uint32_t start, const FoundItemRecord* entry, bool firstOnly);
    std::optional<std::uint32_t> FatEntry(std::uint32_t cluster) const;
    // The chain from start (the start alone without a FAT).
    std::vector<std::uint32_t> ClusterChain(std::uint32_t start);
    // The clusters of a file of size bytes: its chain, or, when contiguous
    // (or without a FAT), the clusters from start on.
    std::vector<std::uint32_t> FileClusters(std::uint32_t start, std::uint64_t size, bool contiguous);

    // ---- Directory entries and walks
    fat::EntryCheck CheckDirEntry(const fat::ShortEntry& e, std::uint32_t limit, std::uint32_t* corrected);
    fat::EntryCheck CheckDirEntrySimple(const fat::ShortEntry& e, std::uint32_t limit);
    bool ParseFatDirEntry(const std::uint8_t* dir, std::size_t dirBytes, std::size_t offset, FoundItemRecord& record,
                          std::int64_t previousCluster, std::u16string& name, std::uint32_t holdingCluster,
                          bool strict);
    bool ScanDirectory(const std::uint8_t* dir, std::size_t dirBytes, FoundItemRecord& templ,
                       std::int64_t previousCluster, std::uint32_t currentCluster, bool noClaim, bool skipFiles);
    void WalkDirectoryChain(std::uint32_t folderId, std::uint32_t start, bool deleted, bool noClaim,
                            bool skipFilesInFirst);
    void ScanDirectoryTail(std::uint32_t folderId, std::uint32_t start, bool deleted, bool noClaim);
    void ScanFixedRoot();
    void ScanFat32Root(std::uint32_t rootCluster);
    void WalkDeletedFolders(bool noClaim);
    void RunDirectoryPhase();

    // ---- Location scan
    bool ScanLocation(std::uint8_t kind, const QString& path);
    void SetFolderLocator(std::unique_ptr<FatFolderLocator> locator);

    // ---- Deep scan
    bool SearchCriticalSectors();
    void RunDeepScan();
    void PrepareClusterMap();
    void RunScanPhasesByKind();
    void RunDeepScanPhases();
    void WalkDirectoryTrees();
    void RunClosingPasses();
    void ScanClusters();
    void ReportLostFolders();
    void ScanLostVolumeDirectories();
    void ScanUnclaimedClusters();
    void ScanClustersForBrokenEntries();
    void ReportFixedRootEntries();
    bool ReportDirCluster(std::uint32_t cluster, std::uint32_t limit, bool broken, bool deleted);
    void ReportContinuationCluster(std::uint32_t cluster, bool deleted);
    bool LooksLikeDirCluster(std::uint32_t cluster);

    // ---- FILE records of an earlier NTFS (FatNtfsFolders.cpp)
    // Sets NtfsSectorsPerCluster by a vote of the file records found.
    void VoteNtfsClusterSize();
    // Allocated size of the first data attribute of a fixed-up 1024-byte
    // record (0 when none or implausible); initialized receives its
    // initialized size.
    std::uint64_t ReadNtfsDataSizes(const std::uint8_t* record, std::uint64_t& initialized) const;
    // The folders and files of the records found, under "NTFS Folder(s)".
    void ReportNtfsFolders();
    // mode 0: item.ParentId is the parent's id; mode 1: a parent record
    // number, looked up among the NTFS folders reported. 1 when reported.
    int AddNtfsRecordItem(const std::uint8_t* record, FoundItemRecord& item, std::uint8_t mode);
    // The files and folders below a reported NTFS folder (depth first).
    void AddNtfsChildren(std::uint32_t parentRecord, std::uint32_t parentId);
    // Reads a found record (volume-relative sector) into 1024 bytes and
    // restores its sector ends; false (and a counted read error) when the
    // read fails or it is no FILE record.
    bool ReadNtfsRecord(std::uint64_t sector, std::uint8_t* record1024);

    // ---- Saved scans (FatRestore.cpp)
    // Takes the geometry and the source back from a scan-state header
    // (1024 bytes); 1 when the source can be found again. The header's
    // drive byte is rewritten when the disk is found under a new number,
    // and the scanner then reads that disk. The FAT copy, cluster map and
    // rows follow from the file (the loader sets them).
    int RestoreVolumeFromScanInfo(std::uint8_t* header, std::size_t headerBytes = 1024);
    // Notes a restored item as the scan noted the entry it listed it from
    // (see noteEntry), so that files read from a loaded scan keep to their
    // own clusters as they do after the scan itself. The record's deleted
    // flag stands for the entry's mark; carved items are not noted.
    void NoteRestoredItem(const FoundItemRecord& record);

    // ---- Geometry and state (kept after a scan for saving and preview)
    std::uint8_t SourceDrive = 2;
    std::uint8_t SectorsPerCluster = 0;
    std::uint8_t FatType = 0;
    std::uint8_t FatCount = 2;
    std::uint8_t FatChoice = 2;
    std::uint8_t ReadThroughPath = 0;
    std::uint8_t AbsoluteSectors = 0;
    std::uint8_t DeepScanMode = 0;
    std::uint8_t ClusterPassActive = 0;
    std::uint8_t WalkDeletedNow = 0;
    std::uint32_t FatSectors = 0;
    std::uint32_t RootCluster = 0;
    std::uint32_t RootDirSectors = 0;
    std::uint32_t ReservedSectors = 0;
    std::uint32_t MaxCluster = 0;
    std::uint32_t NextEntryId = 0;
    std::uint32_t LocationEntryCount = 0;
    std::uint64_t VolumeStart = 0;
    std::uint64_t VolumeEnd = 0;
    std::uint64_t VolumeSectors = 0;
    QString SourcePath;
    std::vector<std::uint8_t> FatBuffer;
    // The clusters whose entries the two FAT copies give as two different
    // links (neither free), where the other copy's sector reads as a FAT
    // sector of this volume; sorted. Set where both copies were read and
    // compared, empty otherwise.
    std::vector<std::uint32_t> copiesDisagree_;
    // The first clusters of the other copy's chains that the chosen copy
    // holds free and no entry of the other copy leads to (a chain freed in
    // the chosen copy only, or its sector lost there), where that copy's
    // sector reads as a FAT sector of this volume; sorted. Set where both
    // copies were read and differ, empty otherwise.
    std::vector<std::uint32_t> otherCopyHeads_;
    // 0 free, 1 in use by the FAT, 2 claimed by a found entry, 3 a free
    // cluster claimed only as a deleted file's first (its bytes may since be
    // another folder's entries, the cluster given again: the search for
    // directory clusters without their folder still looks at it).
    std::vector<std::uint8_t> ClusterMap;
    static constexpr std::uint8_t kClaimedAsDeletedFirst = 3;
    // Deep scan: whether a cluster lies in the chain of a live file a walk
    // listed (MarkFileClusters), one bit a cluster. A directory found there
    // by its dot entries is that file's bytes (a volume image kept as a
    // file, one of whose folders happens to name its cluster in the image
    // as the volume numbers it), no folder of the volume.
    bool InLiveFile(std::uint32_t cluster) const
    {
        return cluster < liveFileClusters_.size() && liveFileClusters_[cluster];
    }
    // Folders reported: first cluster -> found-item id (the first kept).
    QHash<std::uint32_t, std::uint32_t> VisitedFolders;
    std::vector<CarvedFileNode> CarvedFileList;
    std::vector<RawTypeFolderNode> RawTypeFolderList;
    // FILE records of an earlier NTFS found by the cluster pass (rows in
    // the order found; sectors volume-relative), kept after the scan for
    // reading the files; and its directory records (until the last phase).
    std::vector<ntfs::MftRecordRef> RecordRefStore;
    std::vector<DirRefNode> DirRefList;
    std::uint32_t NtfsClusterVotes[9] = {};
    std::uint16_t NtfsSectorsPerCluster = 1;
    std::uint8_t NtfsFolderRootMade = 0;
    // The NTFS folders reported: record number -> found-item id. Kept apart
    // from VisitedFolders, whose keys are FAT clusters.
    QHash<std::uint32_t, std::uint32_t> NtfsVisitedFolders;

private:
    struct QueuedFolder {
        std::uint32_t start = 0;
        std::uint32_t parentId = 0;
        std::uint32_t entryOffset = 0;
        std::uint32_t holdingCluster = 0;
        std::int64_t previousCluster = -1;
        bool live = true;
    };
    struct FoundDir {
        std::uint32_t cluster = 0;
        std::uint64_t parent = 0;  // the parent's first cluster, then its id
        bool parentResolved = false;
        bool live = true;
    };
    struct PendingFolder {
        FoundItemRecord record;
        std::u16string name;
    };
    // A live folder whose chain ended while its entries ran to the end of
    // its last cluster (folderEndsOpen), as its walk left it.
    struct OpenFolder {
        std::uint32_t id = 0;
        std::uint32_t last = 0;
        std::uint8_t flags = 0;  // of its entries' template
        bool noClaim = true;
        std::vector<PendingFolder> pending;  // category mode: not listed yet
    };
    // What the cluster pass keeps for the closing passes, so that they do
    // not read the volume a second time: the clusters whose bytes could
    // pass their directory-cluster tests, and the runs of clusters the pass
    // did not read (unreadable, or stepped over with a carved file). It
    // holds only for the geometry and cluster limit of the pass that made
    // it, and only when that pass reached the last cluster.
    struct ClusterPassDigest {
        bool complete = false;
        std::uint32_t maxCluster = 0;
        std::uint64_t bound = 0;
        std::uint64_t dataStart = 0;
        std::vector<std::uint32_t> candidates;                          // ascending
        std::vector<std::pair<std::uint32_t, std::uint32_t>> unread;    // [first, end), ascending
    };
    enum class PassKnowledge { NoEntries, MayHoldEntries, NotRead };
    // What the geometry search learnt of the sectors it read, so that the
    // cluster pass does not read them a second time. The sectors
    // [0, coveredEnd) (ReadSectors numbering) were read without error;
    // `marked` lists, ascending, each sector there that the cluster pass
    // could act on, as sector << 2 | kinds: a sector whose bytes could begin
    // a directory cluster ("." entry, or entries that pass the byte tests
    // with no geometry limit), bit 0 when a carving signature matched at it
    // (or could, with bytes beyond the search's read), bit 1 when it begins
    // an NTFS FILE record. Every other sector of the range is known to give
    // the cluster pass nothing, whatever the geometry turns out to be.
    struct SearchDigest {
        bool noting = false;  // false once a read failed or the list grew too long
        bool carving = false;
        std::uint8_t absoluteSectors = 0;
        std::uint64_t volumeStart = 0;
        std::uint64_t coveredEnd = 0;
        // Bytes from a sector's start that a signature test may look at.
        std::size_t signatureReach = 0;
        std::vector<std::uint64_t> marked;
    };
    static constexpr std::uint64_t kMarkProbe = 1, kMarkFileRecord = 2;

    // Which copy's first sector lies where (absolute).
    std::uint64_t fatCopySector(int copy) const;
    // Whether there is that copy and its first sector begins with a FAT's
    // media mark.
    bool fatCopyMarked(int copy);
    // Reads the volume's sectors (from its start) for the layout searches;
    // false once a stop is asked for.
    fat::SectorProbe volumeProbe();
    // Puts a FAT in FatBuffer (none when empty) and drops what was counted
    // of the one before (chainLinks_). FAT12 entries half in a sector the
    // FAT lost are set free (fat::FreeFat12HalvesOfLostSectors).
    void replaceFat(std::vector<std::uint8_t> bytes = {});
    // Reads a FAT copy in large blocks (sector by sector only where a block
    // fails); progress(sector) after each block.
    FatCopy readFatCopy(int copy, const std::function<void(std::uint32_t)>& progress);
    bool readAbsolute(std::uint64_t absoluteSector, std::uint32_t count, void* buffer, BlockSource* handle = nullptr);
    void adoptBoot(const std::uint8_t* sector);
    // Takes a boot sector's layout where it is usable as it stands (the FAT
    // size and root size placed by the copies' marks where they differ).
    bool adoptUsableBoot(const std::uint8_t* sector);
    // The layout members a boot sector sets, kept while another is tried.
    struct LayoutSnapshot {
        std::uint8_t sectorsPerCluster, fatType, fatCount;
        std::uint32_t reservedSectors, rootDirSectors, fatSectors, rootCluster;
        std::uint64_t bootTotalSectors;
    };
    LayoutSnapshot snapshotLayout() const;
    void restoreLayout(const LayoutSnapshot& s);
    // Adopts the volume's boot sector, else its backup, when usable; false
    // when neither is, with what is wrong with the first of them that is a
    // boot sector at all in *problem (empty when neither is one). The
    // sector adopted goes to *adoptedAt. *fatsUnmarked is set when one of
    // them has fields that fit and only its FAT copies lack their marks.
    // Takes the FAT size and root size the FAT copies' marks give where a
    // FAT12/16 boot sector's own put the second copy elsewhere and the
    // marks keep its reserved area and data area.
    void placeFatCopiesByMarks();
    bool adoptUsableBootSector(QString* problem, std::uint64_t* adoptedAt = nullptr, bool* fatsUnmarked = nullptr);
    // Takes the geometry of the boot sector (or its backup) when it is
    // usable, starts the data area at dataStart and gives a usable FAT;
    // otherwise puts the current geometry back and chooses its FAT. True
    // when it took the boot sector's. The cluster size stays the one the
    // folders' spacing gave (a boot sector that gives it too is preferred),
    // and the FAT width is the one that explains the entries found.
    bool adoptAgreeingBootSector(std::uint64_t dataStart, std::span<const fat::ListedEntry> found);
    // The live entries of the root folder as the adopted layout places it
    // (FAT32: the first sectors of its root cluster).
    std::vector<fat::ListedEntry> rootEntries();
    // The directory clusters the geometry search found, as folders named
    // by their "." entries.
    std::vector<fat::ListedEntry> entriesAt(std::span<const fat::DirClusterRecord> records);
    // What a boot sector's layout is held against: the root's entries, or
    // where it gives none (a root of no sectors, or an empty one) those of
    // the folders the geometry search found.
    std::vector<fat::ListedEntry> evidenceEntries();
    // How well the adopted layout, with the FAT width and cluster size
    // given, explains the entries (the loaded FAT gives the chains).
    fat::LayoutFit fitOf(std::uint8_t fatType, std::uint32_t sectorsPerCluster,
                         std::span<const fat::ListedEntry> entries);
    // Holds the adopted layout against the entries. Where something speaks
    // against it and another FAT width (FAT12 or FAT16), or with
    // otherClusterSizes another cluster size, explains them better, that
    // one is taken. A chain that no layout tried reads as its entry needs
    // is one the FAT broke and counts against none: where nothing else
    // speaks against the adopted layout, it is kept. False when no layout
    // tried explains them.
    bool settleLayoutByFolders(std::span<const fat::ListedEntry> entries, bool otherClusterSizes);
    // Whether a FAT of the adopted size holds the clusters that the FAT
    // width and cluster size give the volume, with no more than rounding
    // and a formatter's margin to spare (half again, and a sector).
    bool fatSizeFitsClusters(std::uint8_t fatType, std::uint32_t sectorsPerCluster) const;
    // The data clusters a cluster size gives the volume: of its size as the
    // boot sector gives it, no more than the volume holds (0: none).
    std::uint64_t dataClustersAt(std::uint32_t sectorsPerCluster) const;
    // Whether entries of the FAT width can number every cluster of the
    // volume at the cluster size (FAT12 no more than 4085, FAT16 no more
    // than 65525): false only where both its boot sector's total and its
    // own size give it more.
    bool widthNumbersClusters(std::uint8_t fatType, std::uint32_t sectorsPerCluster) const;
    // The quick scan's check of the boot sector it adopted (at sector
    // adoptedAt of the volume) against its root folder and the folders
    // there: where the boot sector disagrees with them, FAT32's other boot
    // sector when that one agrees, else the FAT width and cluster size they
    // show. False when nothing explains them.
    bool settleAdoptedBootSector(std::uint64_t adoptedAt);
    // FAT32: whether the backup boot sector's root (at another cluster)
    // names the root cluster of the adopted sector 0 as a file's first
    // cluster. If so the backup's layout is adopted (its FAT chosen);
    // otherwise the layout is left as it was.
    bool rootNamedAsFileByBackup();
    // Takes the place of FAT copies found before the data area at dataStart
    // (fat::FindFatCopies; on FAT12/16 else fat::FindFatCopiesAndRoot, which
    // places the root folder too) when the vote's probes did not find both,
    // and chooses a FAT from them; otherwise puts the current geometry back.
    // True when a FAT is in use afterwards.
    bool adoptFatCopiesBefore(std::uint64_t dataStart);
    // Whether both FAT copies begin where the layout puts them: a media
    // mark at the first, and the second's first sector equal to it.
    bool fatCopiesWhereLaidOut();
    std::uint32_t clusterLimitForEntries() const;
    // What is noted in knownClusters_: a cluster found to hold directory
    // entries; an entry taken from a directory (its 32 bytes), listed as
    // `record` (without a FAT, where every file is read as a run: its first
    // cluster when it is not marked deleted, else its item; with a FAT its
    // first cluster in listedFirsts_ when it is not marked deleted).
    void noteDirectoryCluster(std::uint32_t cluster);
    void noteEntry(const std::uint8_t* entry, const FoundItemRecord& record) { noteEntry(entry[0] == 0xE5, record); }
    void noteEntry(bool deletedEntry, const FoundItemRecord& record);
    std::uint64_t dataSectors() const;
    bool allData() const;
    bool anyFileCategory() const;
    void reportFile(FoundItemRecord& record, const std::u16string& name);
    void reportFolder(FoundItemRecord& record, const std::u16string& name);
    bool ensureRoot(std::uint32_t maxProgress = 100000) { return EnsureRootReported(maxProgress); }
    void flushPendingFolders();
    bool isQueued(std::uint32_t start) const;
    void queueFolder(const QueuedFolder& q);
    void unqueueFolder(std::uint32_t start);
    void dropDirCluster(std::uint32_t cluster);
    void handleFolder(FoundItemRecord& record, const std::u16string& name, std::uint32_t parentId,
                      std::uint32_t entryOffset, std::uint32_t holdingCluster, std::int64_t previousCluster,
                      bool noClaim, bool queueAlways, bool rootWalk, bool dropFound);
    bool readFirstSector(std::uint32_t cluster, std::uint8_t* sector512);
    std::uint32_t findStartCandidate(const fat::ShortEntry& e, std::uint32_t holdingCluster, bool folder, int row);
    bool readEarlierTail(std::int64_t previousCluster, std::vector<std::uint8_t>& out);
    bool lostVolumeNode() const;
    void setDefaultGeometry();
    bool defaultGeometry() const;
    void reportRebuiltFolder(FoundItemRecord& record, const std::u16string& name);
    // ReportDirCluster on the cluster's bytes, already read by the caller.
    bool reportDirCluster(std::uint32_t cluster, std::uint32_t limit, bool broken, bool deleted,
                          const std::uint8_t* clusterBytes);
    void carveCluster(const std::uint8_t* bytes, std::size_t available, std::uint32_t cluster, std::uint32_t& skip);
    void prepareCarving();
    void reportCarvedFiles();
    void releaseDeepLists();
    // The FILE records among a cluster's sectors (bytes: the cluster, or
    // more of the read when a record reaches into the next cluster).
    void collectFileRecords(const std::uint8_t* bytes, std::size_t available, std::uint32_t sectorsInCluster,
                            std::uint64_t firstSector);
    void makeNtfsRoot();
    // The fixed root of FAT12/16, sector by sector when the whole read
    // fails; unreadable marks the sectors that could not be read.
    bool readFixedRoot(std::vector<std::uint8_t>& root, std::vector<std::uint8_t>& unreadable);
    bool readNtfsItemData(const FoundItemRecord& item, ItemStream& stream, QString* error);
    // The sector runs (volume-relative) of a FAT item's data, in order.
    bool dataRuns(const FoundItemRecord& item, bool parentDeleted, std::vector<ItemSectorRun>& runs, QString* error);
    // How many clusters from the front of a file's chain are its own (see
    // fat::OwnedClusters), for a file of `needed` clusters; guessedFrom,
    // when given, receives where the clusters it may take become a guess
    // (left as it is where none do).
    std::size_t ownedChainLength(const std::vector<std::uint32_t>& chain, std::uint64_t needed,
                                 std::size_t* guessedFrom = nullptr);
    // listedFirsts_ sorted, without repeats (a snapshot: the scan may add more).
    std::shared_ptr<const std::vector<std::uint32_t>> sortedListedFirsts();
    // The count of entries leading to each cluster (chainLinks_), made on
    // first use.
    std::shared_ptr<const fat::ChainLinks> chainLinks();
    // What the scan listed (noted_), sorted, made when first asked for
    // after a change; the census of the listed files' chains
    // (fat::ChainCensus) and the chains no entry leads to
    // (fat::UnownedChains), each made on first use.
    struct ListingSnapshot;
    // Forgets what the walks listed: the folders still open, the entries
    // noted and every view made of them.
    void clearListing();
    std::shared_ptr<ListingSnapshot> listingSnapshot();
    std::shared_ptr<const fat::ChainCensus> chainCensus();
    std::shared_ptr<const fat::UnownedChains> unownedChains();
    // A live file's chain that ends at a free entry before its size (a
    // link lost) goes on where the volume itself gives the rest: the one
    // chain that no entry leads to and no listed entry begins, of as many
    // clusters as the file still needs, then an end mark, while no other
    // listed file's chain falls short by as many. True when it was
    // appended: read along the volume's chain, no guess.
    bool appendUnownedTail(std::vector<std::uint32_t>& clusters, std::uint64_t needed);
    // One past the last cluster both the FAT and the volume hold: where
    // chains end.
    std::uint32_t chainBound() const;
    // Whether a live folder's chain whose links were freed goes on at
    // cluster c (read into buffer): the FAT leaves it free, no listed entry
    // names it, no walk read it, and it holds folder entries without
    // beginning a folder.
    bool freedFolderGoesOnAt(std::uint32_t c, std::vector<std::uint8_t>& buffer);
    bool knownDirectoryCluster(std::uint32_t c);
    // Whether a listed live entry names cluster c as its first.
    bool listedFirst(std::uint32_t c);
    // Whether a live folder whose chain ends at `last` (bytes: that
    // cluster) goes on: its entries run to the cluster's end, and the FAT
    // left the cluster free, or ends the chain there while entries of the
    // cluster name first clusters it leaves free (it lost links there).
    bool folderEndsOpen(std::uint32_t last, const std::uint8_t* bytes);
    // Keeps such a folder, as its walk leaves it, for resolveFolderTails.
    void noteOpenFolder(const FoundItemRecord& templ, std::uint32_t last, const std::uint8_t* lastBytes,
                        bool noClaim);
    // The clusters after `last` such a folder may go on with; closes: an
    // end-of-folder entry lies among them.
    std::vector<std::uint32_t> freedFolderRun(std::uint32_t last, bool& closes, std::vector<std::uint8_t>& buffer);
    // Once every folder has been walked: each open folder gets the run
    // after it where no other folder can own it (every other one ends in
    // the run after it, a deleted folder walked full in its first cluster
    // too, and the run is not followed right away by more clusters of
    // entries no folder names). True when a folder's rest is still not
    // found (it lies elsewhere, or runs were left because two folders
    // could own them).
    bool resolveFolderTails();
    void walkFolderTail(OpenFolder& folder, const std::vector<std::uint32_t>& run);
    // The quick scan: whether the root (FAT32) or one of its folders goes
    // on past its chain other than in the run right after it that only it
    // can own: its walk cannot reach the rest, the deep scan finds it.
    bool rootFoldersLostTheirTails();
    // The quick scan's search for the rest of folders whose tails were not
    // found (the deep scan's search for directory clusters without their
    // folder, over the free clusters).
    void findFolderTailsElsewhere();
    // The quick scan, where a folder's entries ran to the end of its chain:
    // the chains of the FAT that nothing leads to and that begin with a
    // cluster of folder entries (not a folder's first) are the rests of
    // folders that lost a link; each is listed as a folder of its own, as
    // the deep scan lists them.
    void findFolderRestsTheFatChains();
    // The quick scan, after its walks: the chains of the FAT that nothing
    // leads to and that begin with a folder's first cluster (a "." entry
    // naming it) are live folders whose entry is gone (wiped, or past an
    // entry zeroed where its folder's walk ended). Each is listed and
    // walked as the deep scan lists the folders it finds by their bytes:
    // under its parent where the walks read that (else under "Lost
    // Folder(s)"), named by its cluster. True when one was.
    bool reportFoldersNamedNowhere();
    // After the quick scan's walks: the deleted folders they queued, then
    // the rests of the folders whose entries run to the end of their
    // chains, searched for where one goes on elsewhere, or where a folder
    // walked as freed since deletedOpenFolders_ held `freedOpenFrom` ends
    // open (SIZE_MAX: not for those).
    void followWalkedFolders(std::size_t freedOpenFrom);
    // A folder found by its "." entry at cluster c, its ".." naming parent:
    // one of the root's (parent 0) is listed, named by its cluster after
    // `prefix`, and walked now; another waits in foundDirs_ for
    // ReportLostFolders.
    void noteFoundFolder(std::uint32_t c, std::uint32_t parent, bool deleted, const char16_t* prefix = u"00000");
    // Whether a live entry's file of `size` bytes from `start` has a chain
    // in the FAT that is whole and its own: as long as the size needs,
    // ending at an end mark, no other entry leading into it or naming its
    // first cluster, crossing no other chain (ownChainFront).
    bool wholeChainOfLiveFile(std::uint32_t start, std::uint64_t size);
    // How many clusters from the front of a live file's chain (as the FAT
    // gives it from its entry's first cluster) are its own, up to the
    // `needed` its size takes: no other chain leads into them, and no other
    // live entry names one of them as its first. This alone decides what
    // of a live file is read unsaid: every byte past it, whichever rule
    // chose where to read it, is a guess. whole receives whether the chain
    // is its own and complete: `needed` clusters, then an end mark.
    // listedSelf: the file's own entry is listed already (a read after the
    // scan), so its first cluster counts as another's only where a live
    // entry of another size or kind names it.
    std::size_t ownChainFront(const std::vector<std::uint32_t>& chain, std::uint64_t needed, bool listedSelf,
                              bool* whole = nullptr);
    // A live file's chain that ends at a free entry before the file's size
    // is reached (its links freed, or its FAT sectors zeroed) goes on as a
    // run after its last cluster, as far as `needed` clusters and no
    // further than a cluster the FAT holds or the scan knows as a folder's
    // or another entry's first, live or deleted (knownClusters_,
    // listedFirsts_, noted_). Where the run meets a cluster the FAT holds
    // that no entry leads to and no listed entry names (its links were
    // lost), the chain from there goes on. What it appends is inferred:
    // read, but said. With crossedAway the chain's last cluster links on
    // into another chain (a cross link), and is extended as if it had lost
    // that link.
    void extendFreedChain(std::vector<std::uint32_t>& clusters, std::uint64_t needed, std::uint32_t itemId,
                          bool crossedAway = false);
    // How far, from `from` on, the guessed part of a live file's chain is
    // where the FAT copy not read leads: the copy read lost the link into
    // clusters[from] (a free entry or an end mark there) and the other copy
    // links clusters[k - 1] to clusters[k] for each k up to the result.
    // `from` where it does not (one copy, none chosen, a cross link).
    std::size_t otherCopyLeadsTo(const std::vector<std::uint32_t>& clusters, std::size_t from);
    // Volume sectors that exist (inside the volume and the source).
    std::uint64_t readableSectors() const;
    // Reads count clusters from first into buffer, marking each in
    // readable (count entries): 1 read, 0 unreadable (left as zeros).
    void readStep(std::uint64_t first, std::uint64_t count, std::uint8_t* buffer, std::uint8_t* readable);
    // Whether a cluster's bytes could pass LooksLikeDirCluster or the
    // counting of ReportDirCluster (limit MaxCluster): the entries are
    // judged by their bytes alone. The folder test CheckDirEntry adds reads
    // a sector and can only turn a valid entry invalid, so every cluster
    // those tests accept is accepted here.
    bool mayHoldDirEntries(const std::uint8_t* clusterBytes) const;
    // The digest's word on a cluster for the closing passes (NotRead when
    // there is no usable digest).
    PassKnowledge passKnowledge(std::uint32_t cluster) const;
    bool passDigestUsable() const;
    // The end of the run of clusters the pass did not read that holds
    // cluster, or 0 when the pass read it.
    std::uint32_t passUnreadRunEnd(std::uint32_t cluster) const;
    void notePassUnread(std::uint64_t first, std::uint64_t end);
    // What the geometry search and the cluster pass learn of a sector or
    // cluster from its bytes alone (BlockPipeline classifiers, run on
    // worker threads).
    static constexpr std::uint8_t kSectorDotEntries = 1;  // "." and ".." entries
    static constexpr std::uint8_t kSectorMarked = 2;      // noted in the search digest
    static constexpr std::uint8_t kSectorFileRecord = 4;  // begins an NTFS FILE record
    static constexpr std::uint8_t kSectorProbe = 8;       // a signature may match here
    void classifySearchedSectors(const BlockPipeline::Block& block, std::uint32_t begin, std::uint32_t end,
                                 std::uint8_t* flags, const SignatureIndex* index) const;
    static constexpr std::uint8_t kClusterDot = 1;              // begins with a "." entry
    static constexpr std::uint8_t kClusterMayHoldEntries = 2;   // mayHoldDirEntries
    static constexpr std::uint8_t kClusterFileRecord = 4;       // a sector begins an NTFS FILE record
    static constexpr std::uint8_t kClusterProbe = 8;            // a signature matches at its start
    // Flags of clusters [begin, end) of a step of count clusters read into
    // bytes; state (null: all read) marks those not read (2) or unreadable
    // (0), which get no flags. A cluster without flags gives the cluster
    // pass nothing to do.
    void classifyPassClusters(const std::uint8_t* bytes, std::uint32_t count, const std::uint8_t* state, bool carving,
                              std::uint32_t begin, std::uint32_t end, std::uint8_t* flags) const;
    // Notes what the cluster pass could act on among the n sectors of a
    // search read that begins at sector s, by their flags (the whole read
    // must have succeeded); stops noting when the list grows too long.
    void noteSearchedSectors(std::uint64_t s, std::uint32_t n, const std::uint8_t* flags);
    bool searchDigestCovers(std::uint64_t first, std::uint64_t count, bool carving) const;
    // The cluster pass's read of a step the search has covered: only the
    // clusters it could act on are read (with the bytes a signature and its
    // parser need after them); the others are marked 2 in readable.
    void readCoveredStep(std::uint64_t first, std::uint64_t count, std::uint8_t* buffer,
                         std::vector<std::uint8_t>& readable);
    static bool sectorMayBeginDirEntries(const std::uint8_t* sector);

    QString refusal_;
    std::uint64_t bootTotalSectors_ = 0;  // the adopted boot sector's volume size
    // A usable boot sector was set aside because its folders contradict it.
    bool bootContradicted_ = false;
    // The entries of the folders the deep scan's geometry search found.
    std::vector<fat::ListedEntry> searchEntries_;
    std::vector<QueuedFolder> deletedQueue_;
    QHash<std::uint32_t, std::size_t> queuedIndex_;
    std::vector<FoundDir> foundDirs_;
    std::vector<bool> liveFileClusters_;
    QHash<std::uint32_t, std::size_t> foundDirIndex_;
    std::vector<PendingFolder> pending_;
    std::unique_ptr<FatFolderLocator> locator_;
    std::unique_ptr<RawFileSys> rawParser_;
    std::unique_ptr<SignatureIndex> signatureIndex_;
    std::unique_ptr<SignatureMatcher> matcher_;
    std::unique_ptr<SignatureMatchSource> matchSource_;
    bool lostFolderMade_ = false;
    QHash<std::uint32_t, std::size_t> dirRefIndex_;
    // Reads the files of found NTFS records (with this volume's geometry
    // and RecordRefStore lent to it); one read at a time.
    std::unique_ptr<NTFileSys> ntfsReader_;
    QMutex ntfsMutex_;
    // Offsets in the FAT12/16 fixed root of the files the root walk reported.
    QSet<std::uint32_t> rootFilesReported_;
    // Folders whose chains lost their links past their last cluster: those
    // waiting for resolveFolderTails, how many go on elsewhere, the
    // clusters given to them; and the folders listed from the pending
    // stack (category mode).
    std::vector<OpenFolder> openFolders_;
    std::size_t stillOpenFolders_ = 0;
    // The first clusters of deleted folders walked whose entries ran to
    // the cluster's end: their rest may be the free run after a live
    // open folder (resolveFolderTails).
    std::vector<std::uint32_t> deletedOpenFolders_;
    // The FAT32 root walk read its chain to the end with entries running
    // to the end of its last cluster: the root may go on elsewhere.
    bool rootEndsOpen_ = false;
    // A live folder's walk (the FAT32 root's too) read entries to the end
    // of the last cluster of its chain: its chain may have lost its rest.
    bool folderFullAtEnd_ = false;
    std::vector<bool> listedFirstBits_;  // listedFirsts_ as far as listedFirstBitsFrom_, under knownMutex_
    std::size_t listedFirstBitsFrom_ = 0;
    QSet<std::uint32_t> takenTails_;
    QSet<std::uint32_t> flushedFolders_;
    // Directory clusters read by the walks and the broken-entries pass whose
    // last entry is a long-name entry, by its checksum: where a long name
    // may begin that a cluster without a chain to it goes on with.
    QMultiHash<std::uint8_t, std::uint32_t> longNameTails_;
    void noteLongNameTail(std::uint32_t cluster, const std::uint8_t* dir, std::size_t dirBytes);
    // The cluster holding the first parts of the long name of the short
    // entry at `offset`, when that name runs back past the start of `dir`
    // (a cluster whose chain is gone): the one noted tail that completes it
    // with the short entry's checksum; -1 when none or more than one does.
    std::int64_t earlierClusterOfName(std::uint32_t cluster, const std::uint8_t* dir, std::size_t dirBytes,
                                      std::size_t offset);
    ClusterPassDigest passDigest_;
    SearchDigest searchDigest_;
    // The clusters a file read as one run from its first cluster must not
    // take (folders' and other files', as far as the scan found them); kept
    // after the scan for saving and preview, which read files meanwhile.
    fat::KnownClusters knownClusters_;
    // Every entry the scan listed a file or folder from (noteEntry, with
    // or without a FAT): its first cluster, its size, and whether it or a
    // folder above it is marked deleted. Under knownMutex_, as are the
    // snapshot made of it and the chains no entry leads to (dropped
    // whenever FatBuffer is loaded again).
    struct NotedEntry {
        std::uint32_t first = 0;
        std::uint32_t size = 0;
        bool live = false;
        bool folder = false;
    };
    std::vector<NotedEntry> noted_;
    std::shared_ptr<ListingSnapshot> listing_;
    std::shared_ptr<const fat::UnownedChains> unowned_;
    // Where the FAT's chains cross, counted when a chained file is first
    // read; dropped whenever FatBuffer is loaded again. Under knownMutex_.
    std::shared_ptr<const fat::ChainLinks> chainLinks_;
    // The first clusters of the entries not marked deleted that the scan
    // listed with a FAT, and the same sorted (made when a chain is first
    // read after a change). A chain that lost its links is read on no
    // further than another's first cluster (extendFreedChain); one that
    // crosses another keeps a cluster by them (ownedChainLength). Under
    // knownMutex_.
    std::vector<std::uint32_t> listedFirsts_;
    std::shared_ptr<const std::vector<std::uint32_t>> listedFirstsSorted_;
    // The live entries by first cluster (their size, or UINT64_MAX for a
    // folder), and the first clusters two of them name with another size
    // or kind: a file's first cluster is its own only where no other live
    // entry names it. Under knownMutex_.
    QHash<std::uint32_t, std::uint64_t> liveFirstSizes_;
    QSet<std::uint32_t> sharedFirsts_;
    QMutex knownMutex_;
};
