#pragma once
// How a found item's bytes travel from a scanner's reader to its caller
// (saving, preview, bkprobe --extract).
//
// The caller asks ScannerBase::ReadItemData for an item, optionally with an
// ItemReadRequest: a byte window (only those bytes of the item are handed
// over) and a gap report (told of every range of the item that could not be
// delivered, and able to abandon the item). The scanner's reader writes the
// item, in order, into an ItemStream, which cuts the window out, forwards
// the bytes to the caller's sink and keeps the account of what could not be
// delivered. ScannerBase turns that account into the result of the read:
//
//   complete  every byte of the window was read from the source;
//   partial   some bytes were unreadable (delivered as zeros, in place),
//             the item runs past the end of its source or of its
//             allocation (delivered as far as those go, no further), or
//             some bytes were read from where the item's data is only
//             taken to lie (past a lost link of its chain): delivered, but
//             a guess, never an item read whole;
//   failed    nothing could be read: the item lies wholly past the end of
//             its source, its allocation cannot be found, the sink stopped,
//             the gap report abandoned the item, or the read ended short
//             while the work was asked to stop.
//
// A reader does not stop on its own when the work is asked to stop (a stop
// signal, the user's stop): it hands every piece on, and the caller's sink
// decides, stopping the read or not (the saving thread asks the user first).
// A read that still ends short while a stop is asked fails as stopped: it is
// never taken for an item that ends there.
//
// What lies past the end of a source (a truncated image, a size field that
// claims more than the disc holds) or past the end of the item's allocation
// (a cluster chain shorter than the size, a size of 2^64 in a damaged
// record) is never delivered as zeros: the stream ends there and the rest
// of the item is reported as one gap. So no item comes out larger than what
// its source can hold.

#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "devices/BlockSource.h"

// Receives a found item's bytes in file order; returns false to stop.
using ItemDataSink = std::function<bool(const std::uint8_t* data, std::size_t length)>;

// Receives, in the same order, a piece of the item that lies unchanged in
// a regular file (an image): the sink may copy it from there itself. It
// sets `taken` to the bytes it copied from the run's start: all of them,
// or a multiple of 512 (0 declines); the reader reads the rest and hands
// it to the ItemDataSink. Returns false to stop, like the ItemDataSink.
using ItemRunSink = std::function<bool(const SourceFileRun& run, std::uint64_t& taken)>;

// Why a range of an item was not delivered as read from the source.
enum class ItemGapReason : std::uint8_t {
    Unreadable,  // the source failed to read there; zeros were delivered in place
    PastEnd,     // the item runs past the end of its source; nothing more was delivered
    NoData,      // the item has no data there (PutMissing delivered zeros; at the
                 // end of its allocation nothing more was delivered)
    Inferred,    // read where the volume no longer leads (past a lost link of
                 // the item's chain, a chain no entry leads to, a cluster given
                 // by a size match): the bytes were delivered, but where they
                 // lie was guessed, not read as the volume gives it; they may
                 // be another file's
    InferredByCopy,  // guessed as above, where the other copy of the volume's
                     // allocation table still gives the link the copy read lost
                     // (the guess is where that copy leads)
};

// Whether a gap's bytes were delivered from where they were guessed to lie
// (as against missing ones).
inline bool IsGuessedGap(ItemGapReason reason)
{
    return reason == ItemGapReason::Inferred || reason == ItemGapReason::InferredByCopy;
}

// One range of an item, in bytes from the item's start.
struct ItemGap {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    ItemGapReason reason = ItemGapReason::Unreadable;
};

// "unreadable", "past the end of the source", "no data", "guessed",
// "guessed as the other FAT copy leads".
QString ItemGapReasonText(ItemGapReason reason);

// Told of each gap inside the window when the reader meets it (before the
// bytes of an unreadable range are delivered). Returning false abandons the
// item: the read stops and fails.
using ItemGapReport = std::function<bool(const ItemGap& gap)>;

struct ItemReadRequest {
    // The window: bytes [offset, offset + length) of the item (cut at its end).
    std::uint64_t offset = 0;
    std::uint64_t length = UINT64_MAX;
    // Optional.
    ItemGapReport gaps;
    // The folder that holds the item is marked deleted: its allocation chain
    // is gone, so the item is read as a contiguous run from its start.
    bool parentDeleted = false;
    // Optional: offered the pieces that need no reading (see ItemRunSink).
    // Unreadable sectors, the end of the source and zeros the reader makes
    // up always travel through the ItemDataSink.
    ItemRunSink runs;
};

// Results of ScannerBase::ReadItemData.
constexpr int kItemReadFailed = 0;
constexpr int kItemReadComplete = 1;
constexpr int kItemReadPartial = 2;

class ItemStream {
public:
    // length: the item's size as recorded; a reader that knows better calls
    // SetLength before the first byte.
    ItemStream(const ItemDataSink& sink, std::uint64_t length, const ItemReadRequest* request);

    const ItemReadRequest& Request() const { return request_; }

    // ---- For readers
    std::uint64_t Length() const { return length_; }
    void SetLength(std::uint64_t length);
    // Offset in the item of the next byte.
    std::uint64_t Position() const { return position_; }
    std::uint64_t Remaining() const { return length_ - position_; }
    // Bytes from Position() on that lie before the window: a reader may pass
    // over them with Skip instead of reading them.
    std::uint64_t SkippableBytes() const;
    void Skip(std::uint64_t n);
    // Nothing more is wanted: the window is complete, the sink stopped, the
    // item was abandoned or the source ended.
    bool Done() const;
    // The next n bytes of the item; false when the reader should stop.
    bool Put(const std::uint8_t* data, std::size_t n);
    // True when the next n bytes (whole 512-byte sectors, or the rest of
    // the item) may be offered with PutRun: the caller takes runs and they
    // lie inside the window from Position() on.
    bool TakesRun(std::uint64_t n) const;
    // Offers the next run.length bytes (TakesRun said yes); `taken` is how
    // many the sink copied, by which the position moved. False when the
    // reader should stop.
    bool PutRun(const SourceFileRun& run, std::uint64_t& taken);
    // n zero bytes that are the item's content (sparse ranges); not a gap.
    bool PutZeros(std::uint64_t n);
    // n bytes inside the item that have no data (a resident value shorter
    // than its record says): zeros, reported as a NoData gap.
    bool PutMissing(std::uint64_t n);
    // Reports that [offset, offset + length) of the item could not be read;
    // the reader delivers zeros there. False when the item was abandoned.
    bool Unreadable(std::uint64_t offset, std::uint64_t length);
    // Reports that the next n bytes are read from where the item's data is
    // guessed to lie (where the volume no longer leads; why: Inferred or
    // InferredByCopy); the reader then delivers them. False when the item
    // was abandoned.
    bool Inferred(std::uint64_t n, ItemGapReason why = ItemGapReason::Inferred);
    // The source ends at Position(): the rest of the item is reported as
    // past the end and nothing more is delivered.
    void EndOfSource();
    // The item's allocation (its cluster chain, its runs) ends at
    // Position(): the rest is reported as having no data and nothing more
    // is delivered.
    void EndOfAllocation();

    // ---- For ScannerBase and callers
    bool SinkStopped() const { return sinkStopped_; }
    bool Abandoned() const { return abandoned_; }
    bool EndedAtSource() const { return ended_; }
    // Where the source or the allocation ended (valid when EndedAtSource()).
    std::uint64_t EndPosition() const { return endPosition_; }
    // Gap bytes reported inside the window, by reason.
    std::uint64_t UnreadableBytes() const { return unreadableBytes_; }
    std::uint64_t PastEndBytes() const { return pastEndBytes_; }
    std::uint64_t MissingBytes() const { return missingBytes_; }
    // Guessed bytes, all (InferredBytes) and those where the other copy of
    // the allocation table leads (InferredByCopyBytes, a part of them).
    std::uint64_t InferredBytes() const { return inferredBytes_; }
    std::uint64_t InferredByCopyBytes() const { return inferredByCopyBytes_; }
    bool HadGaps() const { return unreadableBytes_ || pastEndBytes_ || missingBytes_ || inferredBytes_; }
    std::uint64_t WindowEnd() const { return windowEnd_; }

private:
    bool report(std::uint64_t offset, std::uint64_t length, ItemGapReason reason);
    void end(ItemGapReason reason);

    const ItemDataSink& sink_;
    ItemReadRequest request_;
    std::uint64_t length_;
    std::uint64_t windowStart_;
    std::uint64_t windowEnd_;
    std::uint64_t position_ = 0;
    std::uint64_t endPosition_ = 0;
    std::uint64_t unreadableBytes_ = 0;
    std::uint64_t pastEndBytes_ = 0;
    std::uint64_t missingBytes_ = 0;
    std::uint64_t inferredBytes_ = 0;
    std::uint64_t inferredByCopyBytes_ = 0;
    bool sinkStopped_ = false;
    bool abandoned_ = false;
    bool ended_ = false;
};

// Reads `bytes` bytes of an item that lie contiguous from volume sector
// `first` into the stream, in blocks of up to 4 MiB through `read` (sector,
// count, buffer; true when every sector was read). A failed block is read
// again sector by sector; sectors that stay unreadable are delivered as
// zeros and reported. Sectors at or past `limit` do not exist: the stream
// ends there. Bytes before the window are passed over unread. When the
// stream takes runs and `locate` (sector, count, run) finds a block's
// sectors in a regular file, the block is offered as a run first; what
// the sink does not take is read. Returns true when the whole range went
// into the stream, false when the stream is done (the reader then stops).
// One buffer per thread serves every call.
using ItemSectorReader = std::function<bool(std::uint64_t sector, std::uint32_t count, std::uint8_t* buffer)>;
using ItemSectorLocator = std::function<bool(std::uint64_t sector, std::uint64_t count, SourceFileRun& run)>;
bool StreamSectorRange(ItemStream& stream, std::uint64_t first, std::uint64_t bytes, std::uint64_t limit,
                       const ItemSectorReader& read, const ItemSectorLocator& locate = {});
