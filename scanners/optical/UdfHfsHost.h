#pragma once
// What the UDF and HFS readers need of the scan that runs them: the
// sectors of the source, the description of the track being read, the
// found-item store and the CD scanner's running item identifier. The CD
// scanner gives them one CdReaderHost for its current track record; tests
// and the fuzz target give them a host over a buffer of their own.

#include <QString>
#include <cstdint>
#include <vector>

#include "scanners/optical/CDFilesys.h"
#include "store/FoundItemRecord.h"

// The track a reader looks at, copied from the CD scanner's track record.
struct DiscTrackContext {
    std::uint32_t SessionFirst = 0;    // first sector of the session
    std::uint32_t SessionEnd = 0;      // sector after its last one
    std::uint32_t AnchorSector = 0;    // a UDF anchor found by the drive scan, or 0
    std::uint8_t LastTrackStatus = 0;  // 1 open
    std::uint32_t LastRecorded = 0;
    std::uint32_t NextWritable = 0;
    std::uint8_t DataMode = 0;
    std::uint8_t SessionNumber = 0;
    // Earlier sessions recorded for the disc (UDF session chains).
    bool SessionChain = false;
    std::uint32_t ChainStart = 0;
    bool SingleEarlierSession = false;
    std::uint32_t EarlierSessionBase = 0;
    // HFS: the partition from an Apple partition map (512-byte blocks).
    std::uint32_t HfsPartitionStart = 0;
    std::uint32_t HfsBlockCount = 0;
};

class DiscReaderHost {
public:
    virtual ~DiscReaderHost() = default;
    // count 2048-byte sectors from first into out (count * 2048 bytes).
    // Sectors that cannot be read come back as zeros; false then.
    virtual bool ReadSectors(std::uint32_t first, std::uint32_t count, std::uint8_t* out) = 0;
    // length bytes from byte offset of the source (its sectors laid end to
    // end) into out: structures smaller than a sector (HFS headers and
    // nodes, UDF blocks of 512 or 1024 bytes) are read by their own bytes,
    // so that a source that fails in smaller pieces than a sector (an image
    // of 512-byte sectors) loses only the pieces that fail. Unread bytes
    // come back as zeros; false then. By whole sectors unless the host
    // knows better.
    virtual bool ReadBytes(std::uint64_t offset, std::size_t length, std::uint8_t* out);
    virtual DiscTrackContext& Track() = 0;
    // A file-system root item (store kind 201) of the name space named
    // ("UDF", "HFS+"); returns its identifier.
    virtual std::uint32_t AddRootItem(FoundItemRecord& record, const QString& name, const QString& nameSpace) = 0;
    virtual void AddEntry(FoundItemRecord& record, const QString& name) = 0;
    virtual std::uint32_t LastRootId() = 0;
    virtual std::uint32_t TakeEntryId() = 0;
    virtual std::uint32_t NextEntryId() = 0;
    virtual void SetNextEntryId(std::uint32_t id) = 0;
    // The byte ranges of a found file that does not lie in one run of
    // whole sectors, by the file's identifier; firstSector keys the disc's
    // extent table.
    virtual void RegisterExtents(std::uint32_t itemId, std::uint32_t firstSector, std::vector<DiscByteExtent> extents) = 0;
    // Values the readers leave in the track record.
    virtual void SetVolumeName(const QString&) {}
    virtual void SetSessionText(int /*session*/, const QString&) {}
};

// The host of the CD scanner's current track record.
class CdReaderHost final : public DiscReaderHost {
public:
    explicit CdReaderHost(CDFilesys& owner);
    bool ReadSectors(std::uint32_t first, std::uint32_t count, std::uint8_t* out) override;
    bool ReadBytes(std::uint64_t offset, std::size_t length, std::uint8_t* out) override;
    DiscTrackContext& Track() override { return track_; }
    std::uint32_t AddRootItem(FoundItemRecord& record, const QString& name, const QString& nameSpace) override;
    void AddEntry(FoundItemRecord& record, const QString& name) override;
    std::uint32_t LastRootId() override;
    std::uint32_t TakeEntryId() override { return owner_.TakeEntryId(); }
    std::uint32_t NextEntryId() override { return owner_.NextEntryId(); }
    void SetNextEntryId(std::uint32_t id) override { owner_.SetNextEntryId(id); }
    void RegisterExtents(std::uint32_t itemId, std::uint32_t firstSector, std::vector<DiscByteExtent> extents) override;
    void SetVolumeName(const QString& name) override;
    void SetSessionText(int session, const QString& text) override;

private:
    CDFilesys& owner_;
    DiscTrackContext track_;
    std::vector<std::uint8_t> buffer_;
};
