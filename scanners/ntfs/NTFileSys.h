#pragma once
// The NTFS scanner.
//
// One object serves the whole program run (App().NtfsScanner): the NTFS
// scan thread resets it, points it at the selected drive node and runs a
// scan on it; afterwards saving, preview and bkprobe read found files back
// through it. Its code lies in several files, one concern each:
//   NTFileSys.cpp          object, reset, set-up, the quick-scan driver
//   NtfsVolume.cpp         sector reads, boot sector, $MFT runs, record reads
//   NtfsAttributeList.cpp  attribute lists and the runs of an attribute
//   NtfsFileData.cpp       a found file's runs and data (plain, sparse,
//                          resident, compressed)
//   NtfsDirectoryWalk.cpp  the folder tree from the directory indexes
//   NtfsOrphans.cpp        records the walk did not reach (deleted, orphaned)
//   NtfsDeepScan.cpp       the deep scan: cluster size, free clusters, the
//                          metadata and cluster passes
//   NtfsDeepTree.cpp       the deep scan's folder tree and earlier FAT folders
//   NtfsCarving.cpp        signature matching of free clusters, "Raw Data"
//   NtfsLocation.cpp       location and category scans
//   NtfsRestore.cpp        taking the geometry back from a saved scan
// The on-disk formats are decoded by NtfsBoot, NtfsRecord, NtfsIndex,
// NtfsRunList and Lznt1, which work on bytes in memory only.
//
// Units: sectors are the sector layer's 512-byte sectors, counted from the
// volume's first sector ("volume-relative") unless called absolute;
// SectorsPerCluster counts them. The FILE-record and index-block sizes come
// from the boot sector.

#include <QHash>
#include <QSet>
#include <QStringList>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devices/BlockSource.h"
#include "scanners/common/BlockPipeline.h"
#include "scanners/common/CarvedFiles.h"
#include "scanners/common/ScannerBase.h"
#include "scanners/common/SignatureMatch.h"
#include "scanners/ntfs/NtfsIndex.h"
#include "scanners/ntfs/NtfsRecord.h"
#include "scanners/ntfs/NtfsTypes.h"
#include "scanners/raw/RawFileSys.h"

// The runs of one attribute gathered from its record and, through an
// attribute list, its extension records.
struct NtfsAttributeRuns {
    bool found = false;
    bool resident = false;
    std::vector<std::uint8_t> residentValue;
    std::vector<ntfs::RunExtent> runs;  // by VCN
    std::uint64_t allocatedSize = 0;
    std::uint64_t realSize = 0;
    std::uint64_t initializedSize = 0;
    std::uint16_t compressionUnit = 0;  // log2 of the clusters of a unit; 0: not compressed
    std::uint16_t flags = 0;
    bool damaged = false;  // a run list or an extension record was damaged
};

class RawFileSys;

// One directory found by the deep scan: an NTFS directory record, or a
// cluster of an earlier FAT file system that begins with "." and "..".
struct DirRefNode {
    std::uint32_t itemId = 0;  // 0 for a FAT directory cluster
    std::uint32_t parent = 0;  // parent record number, or the ".." cluster
    std::uint64_t sector = 0;  // volume-relative: the FILE record, or the "." entry
    std::uint8_t done = 0;
    std::uint32_t number = 0;  // record number, or the "." cluster
    std::uint8_t fat = 0;
};

// Where a folder lies for the location scan: the volume device that holds
// it and its MFT record number.
struct LocationTarget {
    QString volumeSource;   // device or image path of the mounted volume
    std::uint32_t record = 0;
    bool ok = false;
};

// Finds a mounted folder's volume and record. The default one reads
// /proc/self/mountinfo and the folder's inode number (ntfs-3g and ntfs3
// give the MFT record number as the inode number); tests put their own in.
class LocationResolver {
public:
    virtual ~LocationResolver() = default;
    virtual LocationTarget Resolve(const QString& folderPath) = 0;
    // Immediate subfolders of a folder (names only), and the entries below
    // it counted as the location scan's progress maximum.
    virtual QStringList SubFolders(const QString& folderPath);
    virtual std::uint32_t CountEntries(const QString& folderPath);
};
class MountInfoLocationResolver : public LocationResolver {
public:
    LocationTarget Resolve(const QString& folderPath) override;
};

class NTFileSys : public ScannerBase {
    Q_OBJECT
public:
    NTFileSys();
    ~NTFileSys() override;

    // ---- Scan thread
    void FreeScanLists() override;
    void ResetScanState() override;
    void SetupFromSelectedDrive(std::uint8_t readMode) override;
    // The quick scan of all file types: the folder tree, then the records
    // it did not reach. A quick scan that finds nothing and was not stopped
    // switches to the deep scan.
    void QuickScan() override;
    void ScanDirectoryTree();

    // How the last quick scan ended (for the callers that report it).
    enum class QuickScanOutcome { NotRun, Completed, Stopped, NoBootSector, NoMftRunList, NothingFound };
    QuickScanOutcome LastQuickScanOutcome() const { return outcome_; }
    // What kept the quick scan from the volume's folders: no usable boot
    // sector, or no run list of the $MFT.
    QString VolumeRefusal() const override;

    bool ReadItemStream(const FoundItemRecord& item, ItemStream& stream, QString* error) override;
    bool CarvedItemLayout(const FoundItemRecord& item, ContiguousLayout& layout) override;
    // Reads the item's FILE record (once) to find its runs: a file whose
    // runs go on in other records (an attribute list) and compressed or
    // encrypted data are not planned.
    bool PlanItemRead(const FoundItemRecord& item, std::uint64_t maxBytes, ItemReadPlan& plan) override;
    bool PlanListingRead(const FoundItemRecord* item, ItemReadPlan& plan) override;
    // Whether the item is one of the file system's own files ($MFT,
    // $UpCase, ...: the first 16 records), by its FILE record.
    bool IsVolumeOwnFile(const FoundItemRecord& item);

    // ---- Deep scan (NtfsDeepScan.cpp, NtfsDeepTree.cpp, NtfsCarving.cpp)
    void DeepScan() override;
    // Votes the sectors per cluster from FILE records; 0 when nothing voted.
    std::uint16_t DetectClusterSize(std::uint32_t margin);
    // FreeExtents from $Bitmap.
    void ReadFreeClusterExtents();
    void ScanMetadataAndClusters();
    void ScanMftMetadata();
    void ScanClusters(bool singleRun);
    void BuildDeepScanTree();
    void ReportDeepChildren(std::uint32_t parentRecord, std::uint32_t parentId);
    void PlaceDeepDirectories();
    void PlaceDeepFiles();
    void ReportFatFolders();
    int WalkFatDirectory(const std::uint8_t* buffer, std::uint32_t length, const FoundItemRecord& templ,
                         std::uint32_t parentCluster, std::uint64_t baseSector);
    int ParseFatDirEntry(const std::uint8_t* buffer, std::uint32_t length, std::uint32_t offset,
                         FoundItemRecord& record, std::u16string& name, std::uint32_t parentCluster,
                         std::uint64_t baseSector);
    // The shared matcher with this scanner's source and free clusters.
    int MatchRawSignature(const std::uint8_t* buffer, std::size_t bufferBytes, char16_t* typeName,
                          BlockSource* handle, bool parse, FoundItemRecord* record, std::uint64_t startSector,
                          std::uint32_t startCluster, std::uint8_t* exactSize);
    // Matches a free cluster (its first sector at p, avail readable bytes)
    // and keeps a CarvedFileNode when a file starts there.
    int ProbeRawDataFile(std::uint32_t cluster, const std::uint8_t* p, std::size_t avail, BlockSource* handle,
                         std::uint8_t& exactSize, std::uint64_t& size);
    void ReportRawDataFiles();
    // Whether FreeExtents holds the cluster.
    bool IsFreeCluster(std::uint64_t cluster) const;

    // ---- Location and category scans (NtfsLocation.cpp)
    // Location mode (ScanLocationKind 1..3) and category mode (a category
    // chosen without all data) of the quick scan.
    void LocationQuickScan();
    void CategoryQuickScan();
    std::uint32_t ScanLocation(std::uint8_t kind, const QString& path);
    int ScanLocationFolder(std::uint32_t record);
    void CollectSelectedTypeRecords();
    void ReportSelectedTypeRecords();
    void ReportLocationRecords();
    void ReportLocationDeletedRecords();
    int PlaceCategoryFileChain(std::uint32_t parent);
    static int IsSelectedFileType(const char16_t* name);
    // Filters of the location and category scans (0 the chosen folder's
    // index blocks, 1 every other index, 2 the category collection).
    bool acceptLocationFile(const std::u16string& name, int filter) const;
    void SetLocationResolver(std::shared_ptr<LocationResolver> resolver) { locationResolver_ = std::move(resolver); }

    // ---- Saved scans (NtfsRestore.cpp)
    // Takes the geometry and the source back from a scan-state header
    // (1024 bytes); 1 when the source can be found again. The header's
    // drive byte is rewritten when the disk is found under a new number,
    // and the scanner then reads that disk.
    int RestoreVolumeFromScanInfo(std::uint8_t* header, std::size_t headerBytes = 1024);

    // ---- Sector access (volume-relative unless named absolute)
    int ReadSectorsFromPath(std::uint64_t absoluteSector, void* buffer, std::uint32_t sectorCount);
    int ReadSectors(std::uint64_t sector, void* buffer, std::uint32_t byteCount);
    // Where the sectors ReadSectors would read lie unchanged in a regular
    // file; false when they are to be read.
    bool LocateSectors(std::uint64_t sector, std::uint64_t count, SourceFileRun& run);
    int ReadCluster(std::uint64_t cluster, std::uint16_t sectorOffset, void* buffer, std::uint16_t sectorCount,
                    BlockSource* handle = nullptr);
    std::uint64_t ClusterToSector(std::uint64_t cluster) const { return cluster * SectorsPerCluster; }
    std::uint32_t ClusterBytes() const { return std::uint32_t(SectorsPerCluster) * 512u; }
    // Clusters of the volume.
    std::uint64_t VolumeClusters() const { return SectorsPerCluster ? VolumeSectors / SectorsPerCluster : 0; }

    // ---- Volume and $MFT
    // Takes the geometry from the first usable boot sector of: the volume's
    // first sector, then its end sector and the one before (the backup).
    int ReadBootSector();
    // Loads the $MFT runs from record 0 (or its copy in $MFTMirr).
    int LoadMftRunList();
    // Takes $MFT runs known from elsewhere (a saved scan): the record count
    // (bounded by mftBytes when not 0) and a fresh visited map follow them.
    void SetMftRuns(std::vector<ntfs::RunExtent> runs, std::uint64_t mftBytes = 0);
    // Records $MFT holds (0 before LoadMftRunList).
    std::uint32_t RecordCount() const { return recordCount_; }
    // The record's first sector and, when it is split over two runs, the
    // sector of its second piece (else 0). 0 when it cannot be located.
    std::uint64_t MftRecordToSector(std::uint32_t record, std::uint64_t& secondPart) const;
    // The sector of a record in the found-record store of a deep scan.
    int FindStoredRecordSector(std::uint64_t& sector, std::uint32_t record) const;

    enum class RecordRead { Ok, Unlocated, ReadFailed, NotRecord, Torn };
    // Reads record n into buffer (resized to RecordBytes) and fixes it up.
    // sequential: the caller walks records upwards, so larger pieces of
    // $MFT are read ahead. A read that fails counts in ReadErrorCount.
    RecordRead ReadMftRecord(std::uint32_t record, std::vector<std::uint8_t>& buffer, bool sequential = false);
    // The same for a record at a known volume-relative sector.
    RecordRead ReadRecordAtSector(std::uint64_t sector, std::vector<std::uint8_t>& buffer);

    // ---- FILE records (the record must be one this object read)
    int ClassifyMftRecord(const ntfs::FileRecord& record, ntfs::MftClassification& out);
    int ClassifyDirectoryRecord(const ntfs::FileRecord& record, ntfs::MftClassification& out);
    std::u16string GetRecordFileName(const ntfs::FileRecord& record) const;
    std::u16string GetRecordLongFileName(const ntfs::FileRecord& record) const;
    std::uint32_t GetParentRecordNumber(const ntfs::FileRecord& record) const;
    // Real size of the unnamed $DATA (allocated size when asked); sets
    // DataAttrOffset and DataRunListOffset.
    std::uint64_t FindDataAttribute(const ntfs::FileRecord& record, bool allocated);

    // ---- Attribute lists
    // The records that hold the extents of the record's unnamed $DATA, or of
    // its $I30 index allocation for a directory, in the order of the list.
    std::vector<std::uint32_t> GetAttributeListRecords(const ntfs::FileRecord& record, std::uint32_t recordNumber);
    // The runs of an attribute (type and name) of record number n, whose
    // base record the caller read, following its attribute list.
    NtfsAttributeRuns CollectAttributeRuns(std::uint32_t recordNumber, const ntfs::FileRecord& record,
                                           std::uint32_t type, std::u16string_view name);
    // The names under which a record is linked (one per link, see
    // ntfs::FileLinks): its own $FILE_NAMEs and, through its attribute list,
    // those its extension records hold. Extension records that do not
    // belong to it (another base, sequence numbers that do not match, in use
    // while it is deleted) are passed over.
    std::vector<ntfs::FileNameAttr> RecordLinks(const ntfs::FileRecord& record, std::uint32_t recordNumber);
    // The parent record of a record's first link (0 when it has none); its
    // extension records are read only when the record itself names none.
    std::uint32_t RecordParent(const ntfs::FileRecord& record, std::uint32_t recordNumber);
    // Bytes the $DATA runs cover over the extension records.
    std::uint64_t GetAttributeListDataSize(const ntfs::FileRecord& record, std::uint32_t recordNumber);
    // Bytes covered by the run list at pos of the record.
    std::uint64_t GetRunListSize(const ntfs::FileRecord& record, std::uint16_t pos) const;

    // ---- A found file's data
    // The item's runs as DataRunEntry items, or CompressedRunEntry items when
    // its compressed flag is set after the call (the item's compressed and
    // encrypted flags are set from its record). Resident data: an empty
    // array, bytesOut the $DATA attribute's offset and the value copied to
    // residentCopy (1024 bytes) when given. Failure: empty with bytesOut 0.
    // clustersOut: clusters of all runs. Safe to call from any thread while
    // a scan runs: it keeps no state in the object.
    std::vector<std::uint8_t> GetFileDataRuns(FoundItemRecord& item, std::uint32_t& bytesOut,
                                              std::uint64_t& clustersOut, std::uint8_t* residentCopy);
    // The preview's form of the same (no shared buffer is involved).
    std::vector<std::uint8_t> GetPreviewDataRuns(FoundItemRecord& item, std::uint32_t& bytesOut,
                                                 std::uint64_t& clustersOut, std::uint8_t* residentCopy)
    {
        return GetFileDataRuns(item, bytesOut, clustersOut, residentCopy);
    }
    // Reads a whole file into App().FileDataBuffer (at least its size
    // rounded up to clusters); resident data: the 1024 bytes of residentCopy
    // with lengthOut the $DATA offset. 1 when the buffer was filled, 0 when
    // there is no usable record or the file is larger than
    // MaxFileDataBufferBytes (ReadItemData streams any size).
    int ReadFileData(FoundItemRecord& item, std::uint64_t& lengthOut, std::uint64_t& clustersOut,
                     std::uint8_t* residentCopy);
    static constexpr std::uint64_t MaxFileDataBufferBytes = std::uint64_t(1) << 30;
    // The clusters of a carved file of size bytes from firstCluster: taken
    // as contiguous, or, once a deep scan mapped the free space, the free
    // clusters from firstCluster on (ending at the volume's end).
    std::vector<std::uint32_t> BuildClusterListForCarvedFile(std::uint32_t firstCluster, std::uint64_t size) const;

    // ---- Directory walk
    // Walks folder record n and every folder below it, reporting entries.
    int ScanDirectoryRecord(std::uint32_t record);
    // When the walk from the root reported nothing: the root's children
    // record by record.
    void SweepRootChildren();

    // ---- Records the walk did not reach
    void SearchDeletedEntries();
    void PlaceOrphanFolders();
    void PlaceOrphanFiles();
    int ReportOrphanRecord(std::uint32_t record, std::uint32_t parent);
    // Fills item (whose ids the caller set) from a record and reports it.
    int ReportRecordItem(const ntfs::FileRecord& record, FoundItemRecord& item);

    // ---- Geometry and state (saving and preview fill the geometry
    // themselves before they read files found by another scanner)
    std::uint16_t SectorsPerCluster = 0;
    std::uint32_t RecordBytes = 1024;
    std::uint32_t IndexBlockBytes = 4096;
    QString SourcePath;
    std::uint8_t ReadThroughPath = 0;
    std::uint8_t SourceDrive = 0;
    std::uint8_t FsSubtype = 0;
    std::uint8_t RootRecord = 5;
    std::uint64_t VolumeStart = 0;
    std::uint64_t VolumeEnd = 0;
    std::uint64_t VolumeSectors = 0;
    std::uint64_t MftStartSector = 0;
    std::uint64_t MftMirrStartSector = 0;
    std::uint64_t MftSectors = 0;
    std::uint16_t DataAttrOffset = 0;
    std::uint16_t DataRunListOffset = 0;
    bool AttributeListSeen = false;
    std::uint32_t LostFolderMade = 0;
    std::uint32_t DeepScanRan = 0;

    std::vector<ntfs::RunExtent> MftRuns;
    std::vector<ntfs::DataRunEntry> MftRunEntries;  // MftRuns as saved in scan states
    std::vector<ntfs::NtfsFileNode> FileNodeList;
    std::vector<ntfs::OrphanNode> OrphanDirList;
    std::vector<ntfs::OrphanNode> OrphanFileList;
    // Folders walked or placed: record number -> second value (the record
    // number again in the quick scan, the found-item id in the deep scan).
    QHash<std::uint32_t, std::uint32_t> VisitedDirList;
    // The deep scan's found-record store (rows by record number from
    // RecordRefBase on).
    std::vector<ntfs::MftRecordRef> RecordRefStore;
    std::uint32_t RecordRefBase = 0;
    // Free clusters mapped by the deep scan: first cluster, count, ascending.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> FreeExtents;

    // Deep scan state.
    std::unique_ptr<RawFileSys> RawParser;
    std::vector<DirRefNode> DeepDirList;
    std::vector<CarvedFileNode> CarvedFileList;
    std::vector<RawTypeFolderNode> RawTypeFolderList;
    std::uint32_t SectorsRead = 0;
    std::uint32_t NextRecordItemId = 0;
    std::uint8_t FatDirSectorsPerCluster = 0;
    std::uint8_t FatFolderRootMade = 0;
    // Saved-scan fields kept for the scan-state writer.
    std::uint32_t MftRunCount = 0;
    std::uint32_t MftRunBytes = 0;
    std::uint32_t RecordRefCount = 0;

    // Location and category scans.
    struct FolderChainNode {
        std::uint32_t parent = 0;
        std::uint32_t record = 0;
        std::u16string name;
        std::uint64_t modified = 0;
        std::uint64_t created = 0;
        std::uint8_t flags = 0;
        std::uint8_t done = 0;
    };
    struct LocationFileNode {
        std::uint64_t size = 0;
        std::uint32_t parent = 0;
        std::uint32_t record = 0;
        std::u16string name;
        std::uint64_t modified = 0;
        std::uint64_t created = 0;
        std::uint8_t flags = 0;
    };
    std::vector<FolderChainNode> FolderChainList;
    std::vector<LocationFileNode> LocationFileList;
    std::uint32_t LocationEntryCount = 0;
    std::uint32_t LocationRecord = 0;

    // One bit per $MFT record: handled by the walk or phase 2.
    bool RecordVisited(std::uint32_t record) const;
    void MarkRecordVisited(std::uint32_t record);
    bool HasVisitedMap() const { return !visited_.empty(); }

private:
    struct WalkFrame;
    using AttrListEntry = ntfs::AttributeListEntry;
    bool readAttributeList(const ntfs::FileRecord& record, std::vector<AttrListEntry>& out);
    // Reads the extension record an attribute list entry of base record
    // baseNumber names: through the $MFT runs, or (after a deep scan) at the
    // sectors the found-record store holds for it. Ok only when the record
    // belongs to the base record.
    RecordRead readExtensionRecord(std::uint32_t baseNumber, const ntfs::FileRecord& base, const AttrListEntry& entry,
                                   std::vector<std::uint8_t>& buffer);
    // Rows of the found-record store that hold a record, in store order.
    void storedRows(std::uint32_t record, std::vector<std::uint32_t>& rows) const;
    mutable std::vector<std::pair<std::uint32_t, std::uint32_t>> storeIndex_;  // (record, row), sorted
    mutable const void* storeIndexData_ = nullptr;
    mutable std::size_t storeIndexRows_ = 0;
    struct ReadAhead {
        std::uint64_t first = 0;
        std::uint64_t count = 0;
        std::vector<std::uint8_t> bytes;
    };

    // A record's pieces: volume-relative sector and sector count each.
    bool recordPieces(std::uint32_t record, std::vector<std::pair<std::uint64_t, std::uint32_t>>& pieces) const;
    RecordRead finishRecord(std::vector<std::uint8_t>& buffer) const;
    bool fillReadAhead(std::uint32_t record);
    bool loadMftRunsFrom(std::uint64_t recordSector);
    void setRecordCount(const NtfsAttributeRuns& data);
    bool locateStored(std::uint32_t record, std::uint64_t& sector) const;
    RecordRead readItemRecord(const FoundItemRecord& item, std::vector<std::uint8_t>& buffer);
    bool readBytes(std::uint64_t byteOffset, std::uint8_t* out, std::size_t length);
    bool readRunBytes(const std::vector<ntfs::RunExtent>& runs, std::uint64_t offset, std::uint8_t* out,
                      std::size_t length, bool zeroHoles);

    // Directory walk.
    bool openFolder(std::uint32_t record, WalkFrame& frame);
    std::uint32_t handleEntry(WalkFrame& frame, const ntfs::IndexEntry& entry);
    void reportPlaceholder(std::uint32_t parent, const char16_t* name, std::uint32_t parentOfPlaceholder,
                           std::uint64_t start);
    bool readIndexBlocks(std::uint32_t record, const ntfs::FileRecord& base, std::uint32_t blockBytes,
                         std::vector<ntfs::IndexEntry>& out);

    // Orphans.
    bool parentPlaced(std::uint32_t parent) const;
    void makeLostFolder();
    // Reports a record; name: the link to show it under (else the record's
    // own long name, or the first of its links).
    int reportRecord(const ntfs::FileRecord& record, std::uint32_t recordNumber, FoundItemRecord& item,
                     bool keepFileNode, bool sizeBound, const std::u16string* name = nullptr);
    // The name of the link under parent (the ordinal-th of several there).
    std::u16string linkName(const ntfs::FileRecord& record, std::uint32_t recordNumber, std::uint32_t parent,
                            std::uint32_t ordinal);

    // Data.
    // Writes the first `length` bytes of the attribute into the stream; false
    // when the attribute cannot be read (a bad compression unit size).
    bool streamData(const NtfsAttributeRuns& data, std::uint64_t length, ItemStream& stream);
    void streamCarvedItem(const FoundItemRecord& item, ItemStream& stream);
    void streamFatAreaItem(const FoundItemRecord& item, ItemStream& stream);
    // Volume sectors that exist (inside the volume and the source).
    std::uint64_t readableSectors() const;
    // The first offset in [offset, offset + n) of the attribute whose
    // cluster does not lie wholly below sector `limit`; offset + n when all do.
    std::uint64_t firstOffsetPastSource(const std::vector<ntfs::RunExtent>& runs, std::uint64_t offset,
                                        std::uint64_t n, std::uint64_t limit) const;

    // Deep scan helpers.
    int readVolumeChunk(std::uint64_t volumeSector, std::uint8_t* buffer, std::uint32_t sectors, BlockSource* handle);
    void classifyFoundRecord(const std::uint8_t* p, std::uint64_t sector, bool clusterPass);
    // What the cluster pass learns of a sector from its bytes alone (run on
    // the pipeline's workers): it begins a FILE record, a directory cluster
    // of an earlier FAT, or (at a cluster's start) a file signature. A
    // sector without flags gives the pass nothing to do.
    static constexpr std::uint8_t kDeepFileRecord = 1, kDeepFatDirectory = 2, kDeepSignature = 4;
    void classifyDeepSectors(const BlockPipeline::Block& block, std::uint32_t begin, std::uint32_t end, bool carving,
                             std::uint8_t* flags) const;
    bool readStoredRecord(std::uint64_t sector, std::vector<std::uint8_t>& buffer);
    int reportDeepRecord(std::uint64_t sector, std::uint32_t ownId, std::uint32_t parentId, std::uint32_t parentRecord,
                         std::uint32_t ordinal);
    // Rows and nodes of one found record (one row per link of a file).
    void addDeepRecord(std::uint64_t sector, std::uint32_t number, bool file, bool clusterPass,
                       const std::vector<ntfs::FileNameAttr>& links);
    // Base records with an attribute list: their names may lie in extension
    // records met later, so they are added once both passes are done.
    void addDeepListedRecords();
    // Which of a record's rows with the same parent this row is.
    std::uint32_t deepLinkOrdinal(std::size_t row) const;
    struct PendingDeepRecord {
        std::uint64_t sector;
        bool clusterPass;
    };
    std::vector<PendingDeepRecord> deepListed_;
    void reportFolderItem(FoundItemRecord& item, const QString& name, std::uint32_t maxProgress);
    std::uint32_t deepLookup(std::uint32_t key) const;
    void deepVisit(std::uint32_t key, std::uint32_t id);
    void makeDeepLostFolder();
    void walkDeepSubtree(std::uint32_t parentRecord, std::uint32_t parentId);
    void walkFatFolder(const DirRefNode& node, std::uint32_t itemId, std::uint32_t cluster, std::uint64_t base,
                       std::vector<std::uint8_t>& buffer);
    int walkFatDirectory(const std::uint8_t* buffer, std::uint32_t length, const FoundItemRecord& templ,
                         std::uint32_t parentCluster, std::uint64_t baseSector, int depth);
    QHash<std::uint32_t, std::size_t> deepDirByNumber_;
    QHash<std::uint32_t, std::vector<std::uint32_t>> deepFilesByParent_;
    QHash<std::uint32_t, std::vector<std::uint32_t>> deepDirsByParent_;
    QSet<std::uint32_t> fatWalked_;
    QHash<std::uint32_t, std::size_t> fatDirByCluster_;
    std::unique_ptr<SignatureIndex> signatureIndex_;
    std::unique_ptr<SignatureMatcher> matcher_;
    SignatureMatchSource matchSource_;

    // Location helpers.
    std::shared_ptr<LocationResolver> locationResolver_;
    QHash<std::uint32_t, std::size_t> folderChainIndex_;
    QSet<std::uint32_t> locationWalked_;
    int locationDepth_ = 0;
    std::vector<std::uint32_t> locationDirs_;

    std::uint32_t recordCount_ = 0;
    std::vector<std::uint64_t> visited_;
    std::vector<std::uint64_t> walked_;
    ReadAhead readAhead_;
    bool loadingMft_ = false;
    QuickScanOutcome outcome_ = QuickScanOutcome::NotRun;
};
