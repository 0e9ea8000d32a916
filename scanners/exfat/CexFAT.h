#pragma once
// The exFAT scanner.
//
// One object serves the program run (App().ExFatScanner): the exFAT scan
// thread frees, resets and points it at the selected drive node, then runs
// its quick or deep scan; afterwards saving, preview and bkprobe read found
// files back through it. Its code lies in several files:
//   CexFAT.cpp            object, reset, set-up, sector and cluster readers,
//                         chains, a found file's data
//   ExFatTables.cpp       FAT copy, FAT verification and the cluster map
//   ExFatQuickScan.cpp    entry sets, the directory walks, the location scan
//   ExFatDeepScan.cpp     cluster scan, carved files and lost folders
//   ExFatOldFolders.cpp   folders of an earlier FAT or NTFS found in free clusters
// The on-disk formats are decoded by ExFatFormat, which works on bytes only.
//
// Units: 512-byte sectors, counted from the volume's first sector unless
// called absolute, whatever the volume's own sector size. Clusters are
// numbered as on the volume: 2 .. ClusterCount + 1.
//
// Temporary files: every scan keeps the chosen FAT and the cluster map (one
// byte per heap cluster, 1 allocated) in two scratch files without a name
// in App().TempFolderPath (the system's temporary folder when that is
// empty; OpenScratchFile in devices/WrittenFile.h): nothing of them remains
// once they are closed, however the process ends. Both are read and written
// with positioned reads and writes only, so the scan thread and the preview
// can use them at the same time; FreeScanLists closes them.

#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "devices/BlockSource.h"
#include "devices/WrittenFile.h"
#include "scanners/common/BlockPipeline.h"
#include "scanners/common/ScannerBase.h"
#include "scanners/exfat/ExFatFormat.h"
#include "scanners/ntfs/NtfsTypes.h"

class NTFileSys;
class RawFileSys;
class SignatureMatcher;
struct SignatureMatchSource;
class SignatureIndex;
struct CarvedFileNode;

// How the location scan finds the first cluster of the folder it is asked
// for. The Windows program asks the system for the folder's extents; here
// the default walks the path's names in the volume itself (ExFatPathLocator),
// and tests put in their own.
class ExFatFolderLocator {
public:
    virtual ~ExFatFolderLocator() = default;
    // The folder's first cluster, and in `parts` the names of the folders
    // from the volume's root down to it; false when the folder is not found.
    virtual bool Locate(const QString& path, std::uint32_t& firstCluster, QStringList& parts) = 0;
};

class CexFAT : public ScannerBase {
    Q_OBJECT
public:
    CexFAT();
    ~CexFAT() override;

    // ---- Scan thread
    void FreeScanLists() override;
    void ResetScanState() override;
    void SetupFromSelectedDrive(std::uint8_t readMode) override;
    void QuickScan() override;
    void DeepScan() override;

    enum class QuickScanOutcome { NotRun, Completed, Stopped, NoBootSector, SwitchedToDeep, LocationNotFound, Failed };
    QuickScanOutcome LastQuickScanOutcome() const { return outcome_; }
    // Why the last scan could not go on (empty when it could): the scan's
    // temporary folder could not take the FAT copy or the cluster map, which
    // every found file is read through, so nothing is reported rather than
    // files with wrong bytes.
    QString ScanFailure() const { return failure_; }
    QString VolumeRefusal() const override { return failure_; }

    bool ReadItemStream(const FoundItemRecord& item, ItemStream& stream, QString* error) override;
    bool CarvedItemLayout(const FoundItemRecord& item, ContiguousLayout& layout) override;
    bool PlanItemRead(const FoundItemRecord& item, std::uint64_t maxBytes, ItemReadPlan& plan) override;
    bool PlanListingRead(const FoundItemRecord* item, ItemReadPlan& plan) override;
    // The sector runs (volume-relative) of an exFAT item's data, in order.
    bool dataRuns(const FoundItemRecord& item, bool parentDeleted, std::vector<ItemSectorRun>& runs, QString* error);

    // ---- Boot sector and geometry
    // Takes the geometry of one boot sector into the members; false when the
    // sector is no usable exFAT boot sector (the members are then unchanged).
    bool ParseBootSector(const std::uint8_t* sector, std::size_t bytes = 512);
    // The primary boot sector, else the backup at +12. True when one is usable.
    bool AcceptBootSector();
    exfat::BootCheck LastBootCheck() const { return lastBootCheck_; }
    std::uint64_t HeapStartSector() const { return HeapStart; }
    // Whether the clusters that entry sets name have a known place: false
    // after a deep scan that found no usable boot sector and could not work
    // the heap out (its pass then counts one-sector clusters from the
    // volume's first sector, HeapStart 0, which only places what it found
    // by its own bytes: carved files, directory sectors).
    bool HeapPlaced() const { return HeapStart != 0; }
    std::uint64_t ClusterToSector(std::uint32_t cluster) const;
    std::uint32_t ClusterBytes() const { return SectorsPerCluster * 512u; }
    bool ValidCluster(std::uint32_t c) const { return c >= 2 && c <= ClusterCount + std::uint64_t(1); }

    // ---- Readers (volume-relative sectors unless named absolute)
    int ReadSectors(std::uint64_t sector, std::uint32_t count, void* buffer, BlockSource* handle = nullptr);
    // Where the sectors ReadSectors would read lie unchanged in a regular
    // file; false when they are to be read.
    bool LocateSectors(std::uint64_t sector, std::uint64_t count, SourceFileRun& run);
    int ReadSectorsFromPath(std::uint64_t absoluteSector, void* buffer, std::uint32_t count);
    int ReadCluster(std::uint32_t cluster, std::uint32_t sectorIndex, void* buffer, std::uint32_t count,
                    BlockSource* handle = nullptr);
    // The chain from the FAT copy: stops at an invalid cluster, a repeated
    // cluster, the end of the FAT or after ClusterCount clusters. With
    // FatChoice 2 the first cluster alone.
    std::vector<std::uint32_t> ClusterChain(std::uint32_t firstCluster);
    // Contiguous clusters for size bytes from the first cluster, or the
    // chain when contiguous is false and a FAT is in use. Empty for size 0.
    std::vector<std::uint32_t> FileClusters(std::uint32_t firstCluster, std::uint64_t size, bool contiguous);
    // One FAT entry through the copy; false when it cannot be read, also
    // when its FAT sector could not be read from the volume (the copy holds
    // zeros there, which are neither a next cluster nor the end of a chain).
    bool FatEntry(std::uint32_t cluster, std::uint32_t& next) const;
    // The clusters that can be trusted to hold a deleted file's data, in
    // order, at most `needed`. A file whose entry says its data follows the
    // FAT chain follows the chain the FAT still holds while its clusters are
    // free in the allocation bitmap (on a volume without a FAT it has its
    // first cluster only); a contiguous file takes the clusters from its
    // first one on while they are free. The list ends before a cluster the
    // bitmap marks in use (it holds a live file's data), an entry that
    // cannot be read or is 0 (a chain cleared at the deletion) and a
    // repeated or invalid cluster: what the file needs beyond it has no
    // known data.
    std::vector<std::uint32_t> DeletedFileClusters(std::uint32_t firstCluster, std::uint64_t needed, bool chained);
    // Whether the volume's allocation bitmap marks a heap cluster in use;
    // false also where the bitmap is unknown (no usable boot sector, or its
    // sector cannot be read). Read from the volume, a sector at a time.
    bool ClusterInUse(std::uint32_t cluster);
    // FAT sectors (from the FAT's first) the last copy could not read.
    const std::vector<std::uint32_t>& UnreadableFatSectors() const { return fatUnreadable_; }

    // ---- FAT copy and cluster map
    // Checks the first FAT's media mark (FatChoice 0 when it is there, else
    // 2) and copies the FAT. False (with ScanFailure set) when the FAT copy
    // could not be written.
    bool VerifyAndLoadFat();
    bool LoadFat();
    // False (with ScanFailure set) when the map could not be written.
    bool BuildClusterMap();
    void MarkClusterUsed(std::uint32_t cluster, const FoundItemRecord& item);
    // Map bytes of count clusters from firstCluster (0 where unknown).
    void ReadClusterMap(std::uint32_t firstCluster, std::uint32_t count, std::uint8_t* out) const;
    // The folder the scratch files are made in.
    QString TempFolder() const;

    // ---- Saved scans (ExFatRestore.cpp)
    // Takes the geometry and the source back from a scan-state header
    // (1024 bytes); 1 when the source can be found again (see
    // CDosPartition::RestoreVolumeFromScanInfo).
    int RestoreVolumeFromScanInfo(std::uint8_t* header, std::size_t headerBytes = 1024);
    // Takes a loaded scan's tables, the FAT copy and the cluster map (each
    // an open scratch file, or none where the scan had none): they become
    // the scanner's files and are closed when the scan lists are freed.
    bool AdoptSavedTables(OwnedFd fatCopy, OwnedFd clusterMap);
    // Bytes of the FAT-copy and cluster-map files from an offset; past a
    // file's end the bytes are zeros. False when the scanner has no such
    // file or it cannot be read.
    bool ReadFatCopyBytes(std::uint64_t offset, std::uint8_t* out, std::size_t n) const;
    bool ReadClusterMapBytes(std::uint64_t offset, std::uint8_t* out, std::size_t n) const;
    bool HasClusterMapFile() const { return clusterMapFd_ >= 0; }
    bool HasFatCopyFile() const { return fatCopyFd_ >= 0; }

    // ---- Directory walks (quick scan)
    void ScanDirectoryTree();
    // Whether the root, or one of its chained folders, lost the links of
    // its chain (it ends at a free entry short of the folder's size): the
    // quick scan's walk cannot reach the rest, the deep scan finds it.
    bool rootFoldersLostTheirTails();
    void ScanRootDirectory(std::uint32_t firstCluster, std::uint32_t parentId);
    void ScanQueuedFolderSets();
    // Reads a directory: its chain, or `clusters` contiguous clusters from
    // the first when contiguous (a deleted folder, or one without a FAT
    // chain). Bounded by the volume and by kMaxDirectoryBytes.
    bool ReadDirectory(std::uint32_t firstCluster, bool contiguous, std::uint64_t bytes, std::vector<std::uint8_t>& out,
                       std::vector<std::uint32_t>* clustersOut = nullptr);
    bool ScanLocation(std::uint8_t kind, const QString& path);
    void SetFolderLocator(std::unique_ptr<ExFatFolderLocator> locator);
    // The folder named by `parts` below the root: its first cluster.
    bool FindFolderByNames(const QStringList& parts, std::uint32_t& firstCluster);

    // ---- Deep scan
    bool ReadBootSector();
    // Without a usable boot sector: the heap's start and the cluster size
    // worked out from the folders found by their contents and checked
    // against the allocation bitmap (ExFatGeometry.h), the root directory,
    // and the FAT where its first entries are found before the heap (copied
    // as VerifyAndLoadFat does). False when they
    // cannot be worked out (members unchanged), and when the FAT copy
    // cannot be written (ScanFailure).
    bool DeriveHeapGeometry();
    void RunDeepScanPhases();
    void ScanClusters();
    static bool IsDirectoryCluster(const std::uint8_t* data, std::size_t bytes);
    // What the deep scan's cluster pass learns of a heap cluster from its
    // bytes alone (run on the pipeline's workers): a directory cluster, a
    // sector beginning an NTFS FILE record or "." and ".." entries of an
    // earlier FAT, a signature at its start. A cluster without flags gives
    // the pass nothing to do.
    static constexpr std::uint8_t kHeapDirectory = 1, kHeapRecords = 2, kHeapSignature = 4;
    void classifyHeapClusters(const BlockPipeline::Block& block, std::uint32_t begin, std::uint32_t end, bool carving,
                              std::uint8_t* flags) const;
    void ReportLostFolders(bool notDeleted);
    void ScanFoundFolder(std::uint32_t ownId, std::uint32_t firstCluster, bool deleted);
    // A carved file, added to the store at once under "Raw Data".
    void AddRawDataFile(const CarvedFileNode& node, std::uint64_t startCluster, const QString& name);
    void ReportFatFolders();
    void ReportNtfsFolders();

    // ---- Geometry and state (saving and preview read these)
    std::uint8_t FatDirSectorsPerCluster = 0;
    std::uint8_t NtfsFolderRootMade = 0;
    std::uint8_t FatFolderRootMade = 0;
    std::uint8_t FatChoice = 0;
    std::uint8_t ReadThroughPath = 0;
    std::uint32_t NtfsClusterVotes[9] = {};
    std::uint16_t NtfsSectorsPerCluster = 0;
    std::uint8_t AbsoluteSectors = 0;
    QString SourcePath;
    std::uint64_t VolumeStartSector = 0;
    std::uint64_t VolumeEndSector = 0;
    std::uint64_t VolumeLength = 0;
    std::uint32_t NextItemId = 2;
    std::uint64_t FatLength = 0;
    std::uint32_t ClusterCount = 0;
    std::uint32_t RootDirCluster = 0;
    std::uint64_t ClusterMapBytes = 0;
    std::uint32_t SectorsPerCluster = 0;
    std::uint32_t BitmapFirstCluster = 0;
    std::uint64_t FatOffset = 0;
    std::uint64_t HeapStart = 0;
    std::uint8_t DeepScanMode = 0;
    std::uint8_t DeletedFolderWalk = 0;
    DriveId SourceDriveId = 0;
    std::uint8_t FileSystemKind = 0;
    RawFileSys* RawParser = nullptr;
    // FILE records of an earlier NTFS found by the deep scan.
    std::vector<ntfs::MftRecordRef> RecordRefStore;

    // A folder walked or reported: its first cluster and found-item id.
    struct VisitedFolderNode {
        std::uint64_t cluster = 0;
        std::uint64_t id = 0;
    };
    // A deleted folder met by a walk, or a directory cluster of the deep scan.
    struct QueuedSetNode {
        std::uint64_t firstCluster = 0;
        std::uint64_t parentId = 0;
        std::uint64_t ownId = 0;
        std::uint32_t setOffset = 0;      // of the set's file entry in holdingCluster's data
        std::uint32_t holdingCluster = 0;
        std::uint32_t nextCluster = 0;    // the directory's cluster after it, for a set crossing its end
        bool removed = false;
        // Deep scan: the cluster begins with a stream or name entry in use,
        // the rest of a set that began in another cluster.
        bool opensMidSet = false;
    };
    // A directory found in free clusters: an NTFS directory record (kind 0)
    // or a FAT directory (kind 1).
    struct DirRefNode {
        std::uint32_t parent = 0;
        std::uint64_t sector = 0;
        bool handled = false;
        std::uint32_t own = 0;
        std::uint8_t kind = 0;
    };
    struct RawTypeFolder {
        QString name;
        std::uint32_t parentId = 0;
        std::uint32_t ownId = 0;
        std::uint32_t fileCount = 0;
    };

    const std::vector<VisitedFolderNode>& VisitedFolders() const { return visitedFolders_; }
    bool IsVisitedFolder(std::uint64_t cluster) const { return visitedIndex_.count(cluster) != 0; }
    bool IsQueuedSet(std::uint64_t cluster) const;
    bool RemoveQueuedSet(std::uint64_t cluster);
    void AddVisitedFolder(std::uint64_t cluster, std::uint64_t id);
    // The id of the visited folder of that cluster whose id is not 0, or 0.
    std::uint64_t VisitedFolderId(std::uint64_t cluster) const;
    std::vector<DirRefNode> DirRefList;
    std::vector<RawTypeFolder> RawTypeFolderList;

    // The Origin of the entry a scan lists where a folder's chain lost its
    // link and the cluster its entries go on in was not found (the quick
    // scan does not look for it; the deep scan looks where an entry set is
    // cut at the folder's last cluster): what the folder held there, a file
    // of it at least, is unknown, and reading the entry fails with words
    // that say a file of the folder may be missing.
    static constexpr std::uint64_t kOriginCutEntrySet = 0xFFFFFD;

    // Largest directory read in one piece (the format's limit is 256 MiB).
    static constexpr std::uint64_t kMaxDirectoryBytes = 256ull << 20;
    // Bytes the folders of one walk may hold at once.
    static constexpr std::uint64_t kMaxHeldDirectoryBytes = 1ull << 30;
    // Chunk of the deep scan's cluster pass.
    static constexpr std::uint32_t kChunkSectors = 16384;

private:
    struct DirFrame;
    void walkFrames(std::vector<DirFrame>& stack);
    bool parseEntrySetAt(const QueuedSetNode& node, exfat::EntrySet& set);
    struct PendingFolder {
        FoundItemRecord record;
        std::u16string name;
    };
    // One set found in a directory, ready to report.
    void fillRecord(const exfat::EntrySet& set, std::uint32_t parentId, bool deleted, FoundItemRecord& r);
    void reportEntry(FoundItemRecord& r, const char16_t* name);
    void reportFolderItem(std::uint32_t id, std::uint32_t parent, std::uint64_t start, const QString& name,
                          std::uint8_t flags = 0);
    // Lists, in the folder `parentId` whose chain lost its link after
    // `lastCluster`, the entry that stands for what of the folder was not
    // found there (kOriginCutEntrySet): the set cut at that cluster's end,
    // when there is one (its times, and its size where its stream entry was
    // read), else the folder's entries after it.
    void reportCutEntries(std::uint32_t parentId, std::uint32_t lastCluster, const exfat::EntrySet* cut,
                          bool sizeKnown);
    bool categoriesMode() const;
    bool fileWanted(const char16_t* name, bool root) const;
    void flushPendingFolders();
    void queueDeletedFolder(const exfat::EntrySet& set, std::uint32_t parentId, std::uint32_t holdingCluster,
                            std::size_t offsetInCluster, bool recordOffset);
    bool readFatSectors(std::uint64_t sector, std::uint32_t count, void* buffer);
    // A scratch file for a table; -1 with ScanFailure set.
    int openScratch(const QString& what);
    std::uint32_t findBitmapCluster();
    // The FAT of a worked-out geometry: its first sector between the boot
    // regions and the heap; false when there is none.
    bool locateFat();
    // Reads n sectors; when that fails, sector by sector, the sectors that
    // fail as zeros (whether or not a scan's unreadable-sector log follows
    // the reads up).
    void readSectorsOrZeros(std::uint64_t sector, std::uint32_t n, std::uint8_t* out, BlockSource* handle = nullptr);
    int matchRawSignature(const std::uint8_t* data, std::size_t bytes, char16_t* typeName, BlockSource* handle,
                          FoundItemRecord* record, std::uint64_t absoluteSector, std::uint32_t cluster,
                          std::uint8_t* exactSize);
    bool readRecordAt(std::uint64_t sector, std::vector<std::uint8_t>& buffer);
    void addNtfsChildren(std::uint32_t parentRecord, std::uint32_t parentId);
    bool addNtfsRecordItem(std::vector<std::uint8_t>& record, FoundItemRecord& item, bool resolveParent);
    void voteNtfsClusterSize();
    void scanFatDirectory(const std::uint8_t* bytes, std::size_t length, std::uint32_t parentId,
                          std::uint32_t ownCluster, std::uint64_t base, std::vector<std::uint32_t>& pending);
    // Volume sectors that exist (inside the volume and the source).
    std::uint64_t readableSectors() const;

    exfat::BootCheck lastBootCheck_ = exfat::BootCheck::NoName;
    QuickScanOutcome outcome_ = QuickScanOutcome::NotRun;
    QString failure_;
    void failTempFile(const QString& what, int error);
    int fatCopyFd_ = -1;
    int clusterMapFd_ = -1;
    // Sectors of the FAT, counted from its first, that could not be read
    // into the copy (ascending).
    std::vector<std::uint32_t> fatUnreadable_;
    // The allocation bitmap as ClusterInUse reads it: where its sectors lie
    // (found once), and the sectors read so far (a bounded cache). Saving
    // and preview ask from their own threads.
    struct BitmapCache {
        bool located = false;
        std::vector<std::uint64_t> sectors;  // volume sector of each bitmap sector
        std::unordered_map<std::uint64_t, std::array<std::uint8_t, 512>> read;
        std::unordered_set<std::uint64_t> unreadable;
    };
    std::mutex bitmapLock_;
    BitmapCache bitmap_;
    void forgetBitmap();
    std::vector<VisitedFolderNode> visitedFolders_;
    std::unordered_map<std::uint64_t, std::size_t> visitedIndex_;  // cluster -> first node with a non-zero id
    std::vector<QueuedSetNode> queuedSets_;
    std::unordered_multimap<std::uint64_t, std::size_t> queuedIndex_;
    std::vector<PendingFolder> pendingFolders_;
    // Deep scan: directory clusters a walk has read.
    std::unordered_set<std::uint32_t> walkedClusters_;
    bool clusterWalked(std::uint32_t c) const;
    void markClusterWalked(std::uint32_t c);
    // Deep scan: for the first cluster of a folder, the directory cluster
    // holding the entry set that names it (a set in use before a deleted one).
    struct FolderNaming {
        std::uint32_t holder = 0;
        bool live = false;
    };
    std::unordered_map<std::uint32_t, FolderNaming> folderNamedIn_;
    void noteFolderSets(std::uint32_t cluster, const std::uint8_t* data, std::size_t clusterBytes, std::size_t avail);
    bool namedInUnwalkedFolder(std::uint32_t cluster) const;
    // Deep scan: queuedSets_ by first cluster (indexes, in cluster order),
    // while the lost folders are reported.
    std::vector<std::size_t> queuedByCluster_;
    // Directory clusters of the cluster pass that lie in the clusters of a
    // live file the walk lists hold that file's bytes (a volume image kept
    // as a file, an archive of a folder): they leave the queue and are
    // never listed as lost folders of the volume. The file's clusters are
    // those its data is read from: contiguous from the first, or its FAT
    // chain (the first cluster alone without a FAT); of them only those the
    // allocation bitmap marks in use (a directory in a free cluster stays
    // a lost folder).
    void setAsideFileClusters(const exfat::EntrySet& set);
    // A folder's chain that lost its link after its last cluster, in the
    // middle of an entry set in use (`head`, the set's entries up to the
    // end of the folder's last cluster reached): the clusters whose first
    // entries complete the set so that the set's checksum holds. The
    // candidates are the directory clusters of the cluster pass that begin
    // with a set's rest, that no walk has read and that no FAT entry leads
    // to (each the second cluster of another chain), and the cluster after
    // `lastCluster`. `joined` gets the whole set where every cluster that
    // completes it holds the same rest (the set is proven whichever it is);
    // the result is that cluster where it is one alone (the folder goes on
    // there), else 0.
    std::uint32_t findEntrySetRest(const std::uint8_t* head, std::size_t headBytes, std::uint32_t lastCluster,
                                   std::vector<std::uint8_t>& joined);
    // Deep scan: one bit a cluster, set where a FAT entry leads to it (built
    // the first time a set's rest is looked for).
    std::vector<bool> fatTargets_;
    bool fatTargetsBuilt_ = false;
    bool fatLeadsTo(std::uint32_t cluster);
    void setAsideClusterRun(std::uint32_t first, std::uint64_t count);
    std::unique_ptr<ExFatFolderLocator> locator_;
    std::unique_ptr<NTFileSys> ntfsReader_;
    std::uint32_t rawDataRootId_ = 0;
    bool rawDataRootMade_ = false;
    std::unique_ptr<SignatureIndex> signatureIndex_;
    std::unique_ptr<SignatureMatcher> matcher_;
    std::unique_ptr<SignatureMatchSource> matchSource_;
};

// The default folder locator: the path's names are looked up from the
// volume's root; the path's leading parts that are not in the volume (its
// mount point) are dropped: the longest tail of the path that names a
// folder of the volume wins.
class ExFatPathLocator : public ExFatFolderLocator {
public:
    explicit ExFatPathLocator(CexFAT& scanner) : scanner_(scanner) {}
    bool Locate(const QString& path, std::uint32_t& firstCluster, QStringList& parts) override;

private:
    CexFAT& scanner_;
};
