#pragma once
// The scanner of optical sources: a CD, DVD or BD in a drive, or an image
// of one. One object serves one disc scan: it walks the disc session by
// session and track by track (as the drive and disc identification
// described it in the current CdDriveInfo), lists sessions, tracks and
// audio tracks, reads ISO 9660 with Joliet, Rock Ridge and El Torito on
// every data track, searches damaged tracks for lost directories, and
// hands UDF and HFS tracks to the readers registered for them. Afterwards
// it reads found items back for saving, preview and bkprobe --extract.
//
// Reads go through scanners/optical/OpticalSectors.h: a drive through its
// ScsiTransport (SG_IO, or one the caller gives), an image through its
// file opened read-only. The user's image file is never written, replaced
// or deleted; a temporary copy made for the blank-media pass lives in the
// temporary folder under a name of its own and is the only file
// FreeScanLists deletes.

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "devices/OpticalInfo.h"
#include "devices/WrittenFile.h"
#include "scanners/common/ScannerBase.h"
#include "scanners/optical/IsoRecords.h"
#include "scanners/optical/OpticalSectors.h"

class CDFilesys;

// A file-system reader of one data track (UDF, HFS), made for the track
// and deleted after it. Its signals are passed straight through to the CD
// scanner's own.
struct DiscVolumeReaderKind {
    std::function<std::unique_ptr<ScannerBase>()> make;
    // Scans the current track record of the owner.
    std::function<void(ScannerBase& reader, CDFilesys& owner)> scan;
};
enum class DiscReaderSlot { Udf, Hfs };

// A byte range of a found file on the disc (2048-byte sectors of user
// data); Zero marks a range recorded as unwritten, which reads as zeros.
struct DiscByteExtent {
    std::uint64_t Offset = 0;
    std::uint64_t Length = 0;
    bool Zero = false;     // zeros that are the file's content (a hole)
    bool Missing = false;  // bytes of the file whose place is not known: no data
};
// Installs the reader of a file system; an empty kind removes it. A track
// whose file system has no reader keeps only its track item.
void SetDiscVolumeReader(DiscReaderSlot slot, DiscVolumeReaderKind kind);

// One ISO 9660 or Joliet descriptor as a track record keeps it.
struct DescriptorInfo {
    std::uint8_t Kind = 0;  // 1 ISO 9660, 2 Joliet
    std::uint32_t DescriptorSector = 0;
    std::uint8_t StandardLast = 0;
    std::uint8_t Version = 0;
    std::array<std::uint8_t, 32> SystemId{};
    std::array<std::uint8_t, 32> VolumeId{};
    std::uint32_t VolumeSpaceSize = 0;
    std::uint16_t VolumeSetSize = 0;
    std::uint16_t VolumeSequence = 0;
    std::uint16_t BlockSize = 0;
    std::uint32_t PathTableSize = 0;
    std::uint32_t TypeLSector = 0;
    std::uint32_t OptionalTypeLSector = 0;
    std::uint32_t TypeMSector = 0;
    std::array<std::uint8_t, 34> RootRecord{};
    std::uint8_t FileStructureVersion = 0;
    bool FromOldSession = false;
    // The path table at the type-L sector is a type-M table (found by the
    // root search).
    bool TableIsTypeM = false;
    std::vector<PathTableEntry> PathTable;
};

struct BootRecordInfo {
    std::uint8_t Indicator = 0;
    std::array<std::uint8_t, 5> Identifier{};
    std::uint8_t Version = 0;
    std::array<std::uint8_t, 32> BootSystemId{};
    std::uint32_t CatalogSector = 0;
    std::uint8_t HeaderId = 0;
    std::uint8_t PlatformId = 0;
    std::array<std::uint8_t, 24> IdString{};
    std::uint16_t Key = 0;
    std::uint8_t BootIndicator = 0;
    std::uint8_t MediaType = 0;
    std::uint16_t SectorCount = 0;
    std::uint32_t LoadSector = 0;
};

// One session being scanned: a copy of its volume information and what
// the readers found in it.
struct TrackRecord {
    CdVolumeInfo Volume;
    DescriptorInfo Iso;
    DescriptorInfo Joliet;
    BootRecordInfo Boot;
    std::uint32_t PrimaryDescriptorSector = 0;
    std::uint32_t SupplementaryDescriptorSector = 0;
    std::uint32_t PrimaryRoot = 0;
    std::uint32_t SupplementaryRoot = 0;
};

// A path table found by the root search.
struct PathTableCandidate {
    std::uint32_t RootSector = 0;
    std::uint32_t FirstSector = 0;
    std::uint32_t Size = 0;
    std::uint8_t BigEndian = 0;
    std::uint8_t NameKind = 1;
    bool Paired = false;
};

class CDFilesys : public ScannerBase {
    Q_OBJECT
public:
    explicit CDFilesys(QObject* parent = nullptr);
    ~CDFilesys() override;

    // ---- Set-up
    // The source: the current drive of App().OpticalInfo.
    void SetSource(std::uint8_t fromImage);
    // The source given directly; a drive may come with its transport (else
    // its DevicePath is opened through SG_IO when a drive read is needed).
    void SetSource(CdDriveInfo& drive, std::uint8_t fromImage, std::unique_ptr<ScsiTransport> transport = {});
    // The name of the disc's root item.
    void SetDiscRootName(const QString& name) { discRootName_ = name; }

    // ---- Scans (on the optical scan thread)
    void ScanTracks();
    void AddAudioTracks(std::uint8_t fromTrackScan, std::uint8_t first, std::uint8_t last);
    void AddImageAudioTracks(std::uint8_t fromTrackScan, std::uint8_t first, std::uint8_t last);
    void Prepare();
    // Copies the user data of every sector of a CD image into a scratch
    // file without a name (in App().TempFolderPath, else the system's
    // temporary folder), which the scan then reads instead of the image.
    // False, and the image itself is read, when the copy is not complete:
    // a sector that cannot be read, a failed write, or a stop.
    bool CopyImageToRawFile();
    void BlankMediaPass();
    void RunUdfReader();
    void RunHfsReader();

    // ---- ISO 9660 reading of the current track record
    void ReadVolumeDescriptors();
    void ReadPathTable(DescriptorInfo& info, bool rockRidge);
    void ReadPathTableDirectories(DescriptorInfo& info);
    int DetectRockRidge(DescriptorInfo& info);
    void ScanOldSessions(std::uint32_t sector);
    void ReadOldSessionVolume(std::uint32_t sector, std::span<const std::uint8_t> copy, std::uint8_t kind);

    // ---- Searches of a damaged track
    int SearchRootAndPathTables(std::uint8_t kind);
    int SearchLostDirectories(std::uint8_t kind);
    int CheckPathTableSector(std::span<const std::uint8_t> data, std::uint32_t sector, PathTableCandidate& out);

    // ---- Reading found items back
    // The sectors of a found disc item for saving and preview; mode is the
    // item's data-mode byte. Returns nonzero when every sector was read;
    // sectorSize receives the user bytes per sector delivered.
    int ReadSectors(std::uint32_t first, std::uint32_t count, std::span<std::uint8_t> buffer, std::uint8_t embedded,
                    std::uint8_t attributes, std::uint8_t mode, std::uint32_t* sectorSize = nullptr);
    // The sectors making up a found item of the given size.
    std::vector<std::uint32_t> FileSectorList(std::uint32_t start, std::uint64_t size, std::uint8_t multiExtent,
                                              std::uint8_t attributes) const;

    // ---- ScannerBase
    void FreeScanLists() override;
    void ResetScanState() override;
    void SetupFromSelectedDrive(std::uint8_t readMode) override;
    // A found file's data: an audio track as its raw PCM samples (without
    // the WAVE header), any other file as its bytes.
    bool ReadItemStream(const FoundItemRecord& item, ItemStream& stream, QString* error) override;
    // Files of an image of 2048-byte sectors only (their sectors are the
    // image file's own bytes).
    bool PlanItemRead(const FoundItemRecord& item, std::uint64_t maxBytes, ItemReadPlan& plan) override;

    // ---- State others read
    std::uint8_t FromImage() const { return fromImage_; }
    std::uint32_t NextEntryId() const { return nextEntryId_; }
    std::uint32_t TakeEntryId() { return nextEntryId_++; }
    // The name of a new file-system root of the current track: roots of one
    // track that share a name would merge into one folder when saved, so a
    // later one carries its name space after the name ("CD (Joliet)").
    QString TrackRootName(const QString& name, const QString& nameSpace);
    // The file systems the disc's description found that the scan could
    // not read ("UDF on track 1"): their readers listed nothing at all.
    const QStringList& UnreadFileSystems() const { return unreadFileSystems_; }
    // The file systems of the disc that gave nothing, named.
    QString VolumeRefusal() const override;
    void SetNextEntryId(std::uint32_t id) { nextEntryId_ = id; }
    // The byte ranges of a file found by the UDF or HFS reader whose data
    // is not one run from the start of its first sector; ReadItemData
    // reads such a file by them.
    void RegisterItemExtents(std::uint32_t itemId, std::vector<DiscByteExtent> extents);
    TrackRecord* CurrentTrackRecord() const { return current_; }
    CdDriveInfo* Drive() const { return drive_; }
    const QString& DiscSourcePath() const { return discSourcePath_; }
    const QString& RawImagePath() const { return rawImagePath_; }
    std::uint32_t ImageCopiedToRaw() const { return imageCopiedToRaw_; }
    // Names of audio tracks by track number ("Track n" when not set).
    std::array<QString, 100>& AudioTrackNames() { return audioTrackNames_; }
    // Reads data sectors (2048 user bytes each) of the current source.
    bool ReadDataSectors(std::uint32_t first, std::uint32_t count, std::vector<std::uint8_t>& out);
    // The user bytes from byte offset of the source that fill out: an image
    // of 2048-byte sectors is read in the file's own 512-byte sectors (one
    // that fails loses only its own bytes), a drive and a raw image by
    // whole sectors. True when every byte was read.
    bool ReadDataBytes(std::uint64_t offset, std::span<std::uint8_t> out);

private:
    struct PendingDir {
        std::uint32_t Extent;
        std::uint32_t Length;
        std::uint32_t OwnId;
    };

    bool openReaders();
    void ensureDiscRoot();
    void addRootItem(const QString& name, std::uint32_t start, std::uint8_t nameKind);
    void reportEntry(FoundItemRecord& record, const QString& name);
    FoundItemRecord discRecord(std::uint8_t attributes, std::uint64_t start, std::uint64_t size) const;
    void fillDescriptor(DescriptorInfo& info, std::span<const std::uint8_t> d, std::uint8_t kind, std::uint32_t sector);
    void readBootRecord();
    void walkTree(std::vector<std::uint8_t>& rootData, std::uint32_t rootExtent, std::uint32_t rootParent,
                  std::uint8_t kind, bool rockRidge);
    bool readDirectory(const PendingDir& dir, std::uint8_t kind, bool rockRidge, std::vector<std::uint8_t>& data,
                       bool lostSearch);
    void listRecords(const std::vector<std::uint8_t>& data, std::uint32_t dirExtent, std::uint32_t parentId,
                     std::uint8_t kind, bool rockRidge, std::vector<PendingDir>& subdirs);
    void descendAll(std::vector<PendingDir>& stack, std::uint8_t kind, bool rockRidge);
    void readErrorText(const QString& what, std::uint32_t sector);
    bool readSearchSector(std::uint32_t s, std::array<std::uint8_t, kUserSectorBytes>& out);
    void searchSectorStatus(std::uint32_t s, std::uint32_t last, bool failed);
    std::uint32_t directoryReadLimit() const;
    void runVolumeReader(DiscReaderSlot slot);
    // The sector extents (start, bytes) of an item read from whole sectors.
    std::vector<std::pair<std::uint32_t, std::uint64_t>> sectorExtents(const FoundItemRecord& item) const;
    void readByteExtents(const std::vector<DiscByteExtent>& extents, std::uint8_t attributes, std::uint8_t mode,
                         ItemStream& stream);
    // Sectors of the source that exist (UINT64_MAX when not known).
    std::uint64_t discSectorLimit() const;
    // `bytes` bytes of an item from sector `first` on, beginning `skip`
    // bytes into it; false when the stream is done.
    bool streamSectors(std::uint64_t first, std::uint64_t bytes, std::uint8_t attributes, std::uint8_t mode,
                       std::size_t skip, ItemStream& stream);

    // Source
    CdDriveInfo* drive_ = nullptr;
    std::unique_ptr<ScsiTransport> transport_;
    std::unique_ptr<OpticalDriveReader> driveReader_;
    std::unique_ptr<OpticalImageReader> imageReader_;
    QString discSourcePath_;
    // The copy of a CD image (CopyImageToRawFile) and the path it is read
    // through (/proc/self/fd/N); the copy goes when rawCopy_ is closed.
    OwnedFd rawCopy_;
    QString rawImagePath_;
    QString discRootName_;
    std::uint8_t fromImage_ = 0;
    std::uint8_t readFamily_ = 0;
    std::uint8_t sectorsPerBlock_ = 1;
    std::uint32_t imageCopiedToRaw_ = 0;

    // Scan state
    std::vector<std::unique_ptr<TrackRecord>> trackRecords_;
    TrackRecord* current_ = nullptr;
    DescriptorInfo* currentDescriptor_ = nullptr;
    std::unordered_set<std::uint32_t> visitedSectors_;
    std::unordered_set<std::uint32_t> walkVisited_;
    std::vector<std::uint32_t> oldSessionValues_;
    std::unordered_map<std::uint32_t, std::vector<std::pair<std::uint32_t, std::uint64_t>>> isoExtents_;
    std::unordered_map<std::uint32_t, std::vector<DiscByteExtent>> itemExtents_;
    std::uint32_t isoLookingDirs_ = 0;
    std::uint32_t jolietLookingDirs_ = 0;
    std::uint32_t failedDirReads_ = 0;
    std::uint32_t nextEntryId_ = 501;
    std::uint32_t audioTrackCount_ = 0;
    std::vector<QString> trackRootNames_;
    QStringList unreadFileSystems_;
    std::uint8_t suspSkip_ = 0;
    bool emptyTrackSearched_ = false;
    std::uint32_t searchBadSectors_ = 0;
    std::array<QString, 100> audioTrackNames_;
    // A window of sectors read ahead by the sector searches.
    std::uint32_t windowFirst_ = 0;
    std::uint32_t windowCount_ = 0;
    std::vector<std::uint8_t> window_;
};
