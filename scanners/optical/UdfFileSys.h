#pragma once
// The UDF reader (revisions 1.02 to 2.60) of one data track: the anchor
// and volume descriptors, the partitions (physical, sparable, virtual with
// its allocation table, metadata), the file set and the directory tree,
// and the earlier sessions recorded for the disc. Every folder and file
// goes to the found-item store through the host (UdfHfsHost.h).
//
// The logical block size is the medium's own: discs use 2048 bytes, a
// volume written to a hard disk or a stick 512 (or 1024, 4096). It is
// taken from the anchor at block 256, whose tag names that block as its
// own location; every address of the volume counts in those blocks, while
// the host and the found items count in 2048-byte disc sectors.
//
// Every structure read from the disc is treated as hostile: offsets,
// lengths and counts are checked against the buffers they index, chains
// of allocation extents and directory trees are bounded and loops broken.

#include <QString>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "devices/ByteReader.h"
#include "scanners/common/ScannerBase.h"
#include "scanners/optical/UdfHfsHost.h"

// The reader kind the CD scanner makes for a UDF track.
DiscVolumeReaderKind UdfReaderKind();

// One extent of a file or directory, as its allocation descriptor says.
struct UdfExtent {
    std::uint32_t Length = 0;  // bytes (the two type bits removed)
    std::uint8_t Type = 0;     // 0 recorded, 1 allocated only, 2 neither, 3 continuation
    std::uint32_t Block = 0;   // logical block in its partition
    std::uint16_t Partition = 0;
};

// A converted UDF time stamp: HHMMSS and DDMMYYYY as decimal numbers.
struct UdfDiscTime {
    std::uint32_t Low = 0;
    std::uint32_t High = 0;
};

class UDFileSys : public ScannerBase {
    Q_OBJECT
public:
    UDFileSys();
    ~UDFileSys() override;

    void SetSource(std::uint8_t fromImage) { fromImage_ = fromImage; }
    // The whole run over the host's track: the first session, then the
    // earlier sessions recorded for the disc.
    void ScanUdfVolume(DiscReaderHost& host);

    // ---- ScannerBase
    void FreeScanLists() override;
    void ResetScanState() override {}
    void SetupFromSelectedDrive(std::uint8_t readMode) override { SetSource(readMode); }
    // Found items are read back through the CD scanner.
    bool ReadItemStream(const FoundItemRecord& item, ItemStream& stream, QString* error) override;

    // ---- Pieces (public for the tests)
    int FindAnchor(bool additional);
    int ReadVolumeDescriptors(int sequence, bool additional);
    void ResolveFileSetLocation();
    std::uint32_t FindVatEntry(std::vector<std::uint8_t>& buffer);
    int ReadVatTable(std::span<const std::uint8_t> data, bool oldLayout);
    void BuildMetadataExtentList(const std::vector<UdfExtent>& extents);
    std::uint32_t MapMetadataBlock(std::uint32_t block) const;
    // The disc sector of a logical block of a partition (by its
    // reference number in the logical volume), or nullopt.
    std::optional<std::uint32_t> MapBlock(std::uint16_t partition, std::uint32_t block) const;
    // Finds the file entry whose tag location is T: where its address
    // maps, else by the one-time index of every file entry of the session.
    // sector receives where it was found.
    int LocateIcb(std::vector<std::uint8_t>& buffer, std::uint16_t partition, std::uint32_t tagLocation,
                  std::uint32_t& sector);
    static QString DecodeUdfString(ByteReader raw);
    // Allocation descriptors of the given type (0 short, 1 long, 2
    // extended) from a block of descriptors.
    static std::vector<UdfExtent> ParseAllocationDescriptors(ByteReader descriptors, std::uint8_t type,
                                                             std::uint16_t partition);
    static UdfDiscTime ConvertTime(ByteReader stamp, int localOffsetMinutes);
    static QString VersionText(std::uint8_t major, std::uint8_t minor);

    // ---- State the tests look at
    std::uint32_t BlockSize() const { return blockSize_; }
    std::uint32_t PartitionStart() const { return partitionStart_; }
    std::uint32_t FileSetSector() const { return fileSetSector_; }
    // The root directory's file entry, a logical block (of BlockSize bytes).
    std::uint32_t RootEntrySector() const { return rootEntrySector_; }
    bool VirtualPartition() const { return virtualFlag_; }
    bool SparablePartition() const { return sparableFlag_; }
    bool MetadataPartition() const { return metadataFlag_; }
    const QString& VolumeIdentifier() const { return volumeId_; }
    const QString& Version() const { return versionText_; }
    std::size_t VatEntries() const { return vat_.size(); }
    std::size_t SparingEntries() const { return sparing_.size(); }
    void Attach(DiscReaderHost& host) { host_ = &host; }
    std::uint32_t SessionBase() const { return sessionBase_; }
    void SetSessionBase(std::uint32_t s) { sessionBase_ = s; }
    void ReadSessionChain(std::uint32_t sector);
    void ScanUdfSession();

private:
    struct PartitionMap {
        std::uint8_t Kind = 0;  // 1 physical, 2 virtual, 3 sparable, 4 metadata
        std::uint16_t Number = 0;
        std::uint16_t PacketLength = 0;
        std::uint32_t MetadataFile = 0;
        std::uint32_t MetadataMirror = 0;
    };
    struct FileEntryInfo {
        bool Valid = false;
        bool Extended = false;
        std::uint8_t FileType = 0;
        std::uint8_t AllocType = 0;
        std::uint64_t InfoLength = 0;
        ByteReader Descriptors;  // the allocation descriptors (or embedded data)
        ByteReader Time;
    };

    // count logical blocks from block on; false when a sector failed (its
    // bytes are zeros).
    bool read(std::uint32_t block, std::uint32_t count, std::vector<std::uint8_t>& out);
    // count 2048-byte disc sectors (the session chain of a disc).
    bool readDisc(std::uint32_t sector, std::uint32_t count, std::vector<std::uint8_t>& out);
    // A 2048-byte disc sector as a logical block, and back; the byte
    // where a block begins.
    std::uint32_t blockOfSector(std::uint32_t sector) const;
    std::uint32_t sectorOfBlock(std::uint32_t block) const;
    std::uint64_t byteOfBlock(std::uint32_t block) const { return std::uint64_t(block) * blockSize_; }
    // Takes the anchor at candidate (a block) when its volume descriptors
    // can be read; strict as IsUdfAnchor (devices/UdfAnchor.h) takes it.
    bool acceptAnchor(std::uint32_t candidate, std::uint32_t base, bool additional, bool strict);
    void resetVolume();
    void addSessionRoot(bool additional);
    void ScanUdfRoot();
    void ScanUdfDirectory(std::vector<std::uint8_t>& data, std::uint32_t parent, std::uint32_t depth);
    FileEntryInfo parseEntry(const std::vector<std::uint8_t>& block) const;
    // Every extent of an entry, continuation descriptors followed.
    // The entry's extents in order, through its allocation extent
    // descriptors; cut (when given) is set when the descriptors go on where
    // they cannot be read or followed, so the extents end early.
    std::vector<UdfExtent> collectExtents(const FileEntryInfo& entry, std::uint16_t partition, bool* cut = nullptr);
    bool readExtentsData(const std::vector<UdfExtent>& extents, std::uint64_t length, std::vector<std::uint8_t>& out);
    void readSparingTable(ByteReader map);
    std::uint32_t spare(std::uint32_t block, std::uint32_t sector) const;
    std::uint16_t physicalReference() const;
    void buildIcbIndex();

    DiscReaderHost* host_ = nullptr;
    std::uint8_t fromImage_ = 0;
    std::uint32_t blockSize_ = 2048;
    std::array<std::uint8_t, 32> anchor_{};
    std::array<std::uint8_t, 512> logicalVolume_{};
    std::vector<PartitionMap> maps_;
    std::map<std::uint16_t, std::pair<std::uint32_t, std::uint32_t>> partitions_;  // number: start, length
    bool noVatFallback_ = false, virtualFlag_ = false, sparableFlag_ = false, metadataFlag_ = false;
    bool multiExtentMetadata_ = false;
    std::uint8_t revisionMajor_ = 0, revisionMinor_ = 0;
    std::uint32_t anchorBase_ = 0;
    std::uint32_t partitionStart_ = 0, partitionLength_ = 0;
    std::uint32_t fileSetSector_ = 0, rootEntrySector_ = 0, rootDirectorySector_ = 0;
    std::uint32_t fileSetBlock_ = 0;
    std::uint16_t fileSetPartition_ = 0;
    std::uint32_t metadataFileLocation_ = 0;
    std::uint32_t vatEntrySector_ = 0, vatDataSector_ = 0;
    std::vector<std::uint32_t> vat_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sparing_;  // packet block, sector
    std::vector<std::pair<std::uint32_t, std::uint32_t>> metadataExtents_;  // sectors, block
    QString versionText_;
    QString volumeId_;
    std::uint32_t sessionBase_ = 0;
    int sessionIndex_ = -1;
    bool missingSession_ = false;
    std::uint32_t descriptorSequenceSector_ = 0;
    // The index of file entries by tag location, built once when an
    // entry is not where its address says.
    bool icbIndexBuilt_ = false;
    std::unordered_map<std::uint32_t, std::uint32_t> icbIndex_;
    std::unordered_set<std::uint64_t> walkedDirectories_;
    std::uint64_t heldDirectoryBytes_ = 0;
    std::uint32_t rootId_ = 0;
    int localOffset_ = 0;
};
