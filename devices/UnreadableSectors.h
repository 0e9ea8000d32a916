#pragma once
// The unreadable sectors a scan met.
//
// A scan thread (and bkprobe's scan) opens an UnreadableSectorScope around
// its scan; while it lives, every read of that thread through the sector
// layer (ReadWriteSectors, a scanner's reads of an image through its path)
// that fails is followed up by ReadSourceSectors: the sectors that fail are
// found one by one, noted in the log, and the readable sectors of the
// request are delivered in place. Each unreadable sector is counted once,
// however often it is read. Other threads (preview, saving, imaging, which
// keep their own account) and reads outside a scope are not followed up
// and cost nothing more.
//
// Sector numbers are those of the source as it is read: the disk, the image
// file, the volume (a volume opened on its own), the RAID set's virtual
// disk, or the optical disc (its 2048-byte sectors).

#include <QMutex>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "devices/BlockSource.h"

class UnreadableSectorLog {
public:
    void Add(std::uint64_t first, std::uint64_t count);
    void Clear();
    // Sectors noted.
    std::uint64_t Count() const;
    // The first `max` runs of adjacent sectors, in sector order.
    std::vector<SectorRange> Ranges(std::size_t max) const;

private:
    mutable QMutex mutex_;
    std::map<std::uint64_t, std::uint64_t> runs_;  // first -> one past the last
    std::uint64_t count_ = 0;
};

// The log of the last scan: the scan workers and bkprobe note into it.
UnreadableSectorLog& ScanUnreadableSectors();

// The log of the calling thread's reads, null outside a scope. A scan that
// hands its reads to helper threads opens a scope with it on each of them.
UnreadableSectorLog* ActiveUnreadableSectorLog();

// Makes `log` the log of the calling thread's reads while it lives.
class UnreadableSectorScope {
public:
    explicit UnreadableSectorScope(UnreadableSectorLog& log);
    ~UnreadableSectorScope();
    UnreadableSectorScope(const UnreadableSectorScope&) = delete;
    UnreadableSectorScope& operator=(const UnreadableSectorScope&) = delete;

private:
    UnreadableSectorLog* previous_;
};

// Notes one sector in the calling thread's log, when one is active (a
// reader that finds its failing sectors itself: the optical readers, whose
// sectors are the disc's own).
void NoteUnreadableSector(std::uint64_t sector);

// Reads n bytes at 512-byte sector `sector` of src; true when all were
// read. On a failure the rest of the buffer is zeros, and when a log is
// active on this thread the failure is followed up as said above (the
// result stays false). Bytes past the end of the source are not counted
// as unreadable.
bool ReadSourceSectors(BlockSource& src, std::uint64_t sector, void* buffer, std::size_t n);

// The same follow-up for a reader that only tells whether a whole request
// was read (the RAID set's virtual disk): a failed request of `sectors`
// sectors from `first` is halved down to the sectors that fail.
using WholeSectorReader = std::function<bool(std::uint64_t sector, std::uint32_t count, std::uint8_t* buffer)>;
void FollowUpFailedRead(std::uint64_t first, std::uint32_t sectors, std::uint8_t* buffer, const WholeSectorReader& read);

// "1000-1015, 2048" for the first `max` runs of the log, "..." after them
// when there are more.
QString UnreadableRangesText(const UnreadableSectorLog& log, std::size_t max);
