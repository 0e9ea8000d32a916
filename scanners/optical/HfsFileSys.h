#pragma once
// The HFS, HFS+ and HFSX reader of one data track: the master directory
// block or volume header (at the start of the volume, else the alternate
// one near its end), the catalog B-tree's header and the walk along its
// leaf nodes. When the catalog cannot be followed, the sectors after the
// catalog header are searched for leaf nodes, which are walked in the
// order of their links; a volume whose root folder record is lost is shown
// as "Lost HFS Disc". Every folder and file goes to the found-item store
// through the host (UdfHfsHost.h).
//
// File data is located from the data fork's extents in order, in units of
// the volume's allocation block, so a file may begin inside a sector and
// lie in several pieces. Everything read from the disc is checked: node
// sizes, record offsets and counts, and leaf chains (which may loop).

#include <QString>
#include <array>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "devices/ByteReader.h"
#include "scanners/common/ScannerBase.h"
#include "scanners/optical/UdfHfsHost.h"

// The reader kind the CD scanner makes for an HFS track.
DiscVolumeReaderKind HfsReaderKind();

// A leaf node found by the damaged-catalog search.
struct HfsNodeEntry {
    std::uint32_t ForwardLink = 0;
    std::uint32_t BackwardLink = 0;
    std::uint8_t Kind = 0;
    std::uint8_t Height = 0;
    std::uint16_t RecordCount = 0;
    std::uint16_t Offset = 0;  // byte offset of the node in its sector
    std::uint32_t Sector = 0;
};

// Mac OS Roman text as Unicode.
QString MacRomanToString(std::span<const std::uint8_t> bytes);

class HFSFileSys : public ScannerBase {
    Q_OBJECT
public:
    HFSFileSys();
    ~HFSFileSys() override;

    void SetSource(std::uint8_t fromImage) { fromImage_ = fromImage; }
    void ScanHfsVolume(DiscReaderHost& host);

    // ---- ScannerBase
    void FreeScanLists() override;
    void ResetScanState() override {}
    void SetupFromSelectedDrive(std::uint8_t readMode) override { SetSource(readMode); }
    bool ReadItemStream(const FoundItemRecord& item, ItemStream& stream, QString* error) override;

    // ---- Pieces (public for the tests)
    int LocateVolumeHeader();
    int CheckVolumeSignature(ByteReader block);
    void ReadCatalogTreeHeader();
    void WalkCatalogLeaves(std::uint32_t first);
    void ProbeNodeSize();
    void SearchBrokenDirectories(std::uint32_t start);
    void WalkCollectedLeaves();
    // The folder and file records of one leaf node, added as the walk adds
    // them. Returns the number of records that were not empty.
    std::uint32_t ProcessLeafRecords(ByteReader node, std::uint32_t sector, std::uint16_t count);

    std::uint8_t VolumeKind() const { return kind_; }
    std::uint16_t NodeSize() const { return nodeSize_; }
    bool LostDisc() const { return lostDisc_; }
    bool MediaError() const { return mediaError_; }
    const std::vector<HfsNodeEntry>& CandidateNodes() const { return candidates_; }
    void Attach(DiscReaderHost& host) { host_ = &host; }

private:
    struct Pending {
        FoundItemRecord Record;
        QString Name;
        std::uint32_t ParentCnid = 0;
    };
    struct Extent {
        std::uint32_t Start = 0;
        std::uint32_t Count = 0;
    };

    // A data fork's extents that lie in the extents overflow file: those
    // of one record, which continue the fork from FirstBlock on.
    struct OverflowRecord {
        std::uint32_t FirstBlock = 0;
        std::vector<Extent> Extents;
    };

    bool read(std::uint32_t sector, std::uint32_t count, std::vector<std::uint8_t>& out);
    // nodeSize bytes of catalog node N, through the catalog file's extents.
    bool readNode(std::uint32_t n, std::vector<std::uint8_t>& out);
    // Node N of a B-tree file of nodeSize-byte nodes, through its extents.
    bool readForkNode(const std::vector<Extent>& fork, std::uint16_t nodeSize, std::uint32_t n,
                      std::vector<std::uint8_t>& out);
    // Reads the data-fork records of the extents overflow file once (the
    // first time a file needs them).
    void loadExtentsOverflow();
    const OverflowRecord* overflowRecord(std::uint32_t cnid, std::uint32_t firstBlock) const;
    bool readBytes(std::uint64_t offset, std::size_t length, std::vector<std::uint8_t>& out);
    std::uint64_t volumeByte(std::uint64_t block) const;  // of an allocation block
    void parseMasterDirectoryBlock(ByteReader mdb);
    void parseVolumeHeader(ByteReader vh);
    void addRootItem();
    void addOrDefer(Pending p);
    void release(std::uint32_t cnid);
    void flushPending();
    void catalogHeaderPosition(std::uint64_t& sector, std::uint32_t& offset) const;

    DiscReaderHost* host_ = nullptr;
    std::uint8_t fromImage_ = 0;
    std::uint8_t kind_ = 5;  // 0 HFS+, 1 HFSX, 2 HFS, 5 none
    std::uint64_t volumeStart_ = 0, volumeLength_ = 0;  // 512-byte units
    std::uint32_t blockSize_ = 0;                        // bytes
    std::uint32_t totalBlocks_ = 0;
    std::uint32_t firstBlockUnit_ = 0;                   // HFS: 512-byte unit of allocation block 0
    std::uint32_t headerSector_ = 0;                     // the volume header's 2048-byte sector
    std::vector<Extent> catalogExtents_;
    std::vector<Extent> extentsFileExtents_;
    bool overflowLoaded_ = false;
    std::unordered_map<std::uint32_t, std::vector<OverflowRecord>> overflow_;  // by CNID
    std::uint32_t firstLeaf_ = 0, totalNodes_ = 0;
    std::uint16_t nodeSize_ = 0;
    std::uint32_t catalogSector_ = 0, catalogOffset_ = 0;
    QString volumeName_;
    bool mediaError_ = false, lostDisc_ = false, emptyNode_ = false, rootAdded_ = false;
    std::uint32_t base_ = 0, highest_ = 0, rootId_ = 0;
    std::vector<HfsNodeEntry> candidates_, sorted_;
    std::unordered_set<std::uint64_t> walkedNodes_;  // sector << 16 | offset
    std::unordered_set<std::uint32_t> seenCnids_;
    std::unordered_set<std::uint32_t> addedFolders_;
    std::unordered_map<std::uint32_t, std::vector<Pending>> waiting_;
    std::vector<std::uint8_t> node_;
    // A window of sectors read ahead by the searches.
    std::uint32_t windowFirst_ = 0, windowCount_ = 0;
    std::vector<std::uint8_t> window_;
};
