/*
 * Carries an item's bytes in order to the caller's sink, cuts them to the requested window and
 * counts missing or guessed bytes by reason. One position, measured from the item's start, ties it
 * together: skipping, delivering and taking runs move it, while the gap reports only measure
 * against it. A stopped sink, an abandoned item, a declared end or a finished window makes the
 * stream done, and those three flags are never cleared. StreamSectorRange feeds it from sectors,
 * block by block.
 */
#include "scanners/common/ItemStream.h"

#include <QCoreApplication>
#include <algorithm>
#include <memory>

#include "devices/GlobalApp.h"

namespace {
constexpr std::size_t kZeroBytes = 64 * 1024;
const std::uint8_t* zeroBlock()
{
    static const std::vector<std::uint8_t> zeros(kZeroBytes, 0);
    return zeros.data();
}
}  // namespace

QString ItemGapReasonText(ItemGapReason reason)
{
    switch (reason) {
    case ItemGapReason::Unreadable: return QCoreApplication::translate("ItemStream", "unreadable");
    case ItemGapReason::PastEnd: return QCoreApplication::translate("ItemStream", "past the end of the source");
    case ItemGapReason::NoData: return QCoreApplication::translate("ItemStream", "no data");
    case ItemGapReason::Inferred: return QCoreApplication::translate("ItemStream", "guessed");
    case ItemGapReason::InferredByCopy:
        return QCoreApplication::translate("ItemStream", "guessed as the other FAT copy leads");
    }
    return QString();
}

// The request is copied, but the sink is kept by reference and must outlive the stream. SetLength
// needs request_ filled in first, as it derives the window from it.
ItemStream::ItemStream(const ItemDataSink& sink, std::uint64_t length, const ItemReadRequest* request)
    : sink_(sink), length_(length)
{
    if (request) request_ = *request;
    SetLength(length);
}

// The requested length is compared with what is left after the start, so the default UINT64_MAX
// cannot wrap: offset 900 and length 200 on a 1000-byte item give 900 to 1000. The new length must
// not lie below Position(), or Remaining() would wrap.
void ItemStream::SetLength(std::uint64_t length)
{
    length_ = length;
    windowStart_ = std::min(request_.offset, length_);
    windowEnd_ = request_.length > length_ - windowStart_ ? length_ : windowStart_ + request_.length;
}

std::uint64_t ItemStream::SkippableBytes() const
{
    return position_ < windowStart_ ? windowStart_ - position_ : 0;
}

void ItemStream::Skip(std::uint64_t n)
{
    position_ += std::min(n, SkippableBytes());
}

bool ItemStream::Done() const
{
    return sinkStopped_ || abandoned_ || ended_ || position_ >= windowEnd_;
}

// The position moves by all n bytes, even those outside the window. With a window of 100 to 300,
// 200 bytes put at position 0 give the sink 100 bytes from data + 100 and leave the position at
// 200.
bool ItemStream::Put(const std::uint8_t* data, std::size_t n)
{
    if (Done()) return false;
    n = std::size_t(std::min<std::uint64_t>(n, length_ - position_));
    const std::uint64_t from = std::max(position_, windowStart_);
    const std::uint64_t to = std::min(position_ + n, windowEnd_);
    if (from < to && !sink_(data + (from - position_), std::size_t(to - from))) sinkStopped_ = true;
    position_ += n;
    return !Done();
}

// A run must fit the window whole, because it is not trimmed as Put trims bytes. A length of 700
// passes only when exactly 700 bytes of the item remain.
bool ItemStream::TakesRun(std::uint64_t n) const
{
    if (!request_.runs || Done() || n == 0 || SkippableBytes() > 0 || n > windowEnd_ - position_) return false;
    return n % 512 == 0 || n == length_ - position_;
}

bool ItemStream::PutRun(const SourceFileRun& run, std::uint64_t& taken)
{
    taken = 0;
    if (!TakesRun(run.length)) return !Done();
    std::uint64_t got = 0;
    const bool go = request_.runs(run, got);
    // The sink's promise: all, or whole sectors.
    if (got > run.length) got = run.length;
    // A partial copy counts up to its last whole sector, so that the reader can go on at a sector
    // boundary: 1000 of 4096 bytes become 512, and 3584 are read.
    if (got != run.length) got -= got % 512;
    taken = got;
    position_ += got;
    if (!go) sinkStopped_ = true;
    return !Done();
}

bool ItemStream::PutZeros(std::uint64_t n)
{
    n = std::min(n, length_ - position_);
    while (n > 0 && !Done()) {
        // Zeros before the window are passed over.
        if (const std::uint64_t skip = std::min(n, SkippableBytes())) {
            Skip(skip);
            n -= skip;
            continue;
        }
        const std::size_t piece = std::size_t(std::min<std::uint64_t>(n, kZeroBytes));
        Put(zeroBlock(), piece);
        n -= piece;
    }
    return !Done();
}

bool ItemStream::PutMissing(std::uint64_t n)
{
    n = std::min(n, length_ - position_);
    if (n == 0) return !Done();
    if (!report(position_, n, ItemGapReason::NoData)) return false;
    return PutZeros(n);
}

bool ItemStream::Unreadable(std::uint64_t offset, std::uint64_t length)
{
    return report(offset, length, ItemGapReason::Unreadable);
}

// The position stays put, because the same n bytes are still to be delivered. A reason that is not
// a guess is counted as Inferred.
bool ItemStream::Inferred(std::uint64_t n, ItemGapReason why)
{
    n = std::min(n, length_ - position_);
    return n == 0 || report(position_, n, IsGuessedGap(why) ? why : ItemGapReason::Inferred);
}

void ItemStream::EndOfSource()
{
    end(ItemGapReason::PastEnd);
}

void ItemStream::EndOfAllocation()
{
    end(ItemGapReason::NoData);
}

// Only the first end counts; a later one changes neither the end position nor the gap totals.
void ItemStream::end(ItemGapReason reason)
{
    if (ended_) return;
    endPosition_ = position_;
    if (position_ < length_) report(position_, length_ - position_, reason);
    ended_ = true;
}

// A gap wholly outside the window is neither counted nor told, and the reader goes on. An end that
// would wrap is held at UINT64_MAX before the cut.
bool ItemStream::report(std::uint64_t offset, std::uint64_t length, ItemGapReason reason)
{
    if (abandoned_) return false;
    // Only what lies inside the window counts.
    const std::uint64_t end = length > UINT64_MAX - offset ? UINT64_MAX : offset + length;
    const std::uint64_t from = std::max(offset, windowStart_);
    const std::uint64_t to = std::min(end, windowEnd_);
    if (from >= to) return true;
    const std::uint64_t n = to - from;
    switch (reason) {
    case ItemGapReason::Unreadable: unreadableBytes_ += n; break;
    case ItemGapReason::PastEnd: pastEndBytes_ += n; break;
    case ItemGapReason::NoData: missingBytes_ += n; break;
    case ItemGapReason::Inferred: inferredBytes_ += n; break;
    case ItemGapReason::InferredByCopy:
        inferredBytes_ += n;
        inferredByCopyBytes_ += n;
        break;
    }
    if (request_.gaps && !request_.gaps(ItemGap{from, n, reason})) abandoned_ = true;
    return !abandoned_;
}

bool StreamSectorRange(ItemStream& stream, std::uint64_t first, std::uint64_t bytes, std::uint64_t limit,
                       const ItemSectorReader& read, const ItemSectorLocator& locate)
{
    // Grown once per thread and never cleared: every read fills what it
    // hands on (a failed sector is zeroed below).
    thread_local std::unique_ptr<std::uint8_t[]> buffer;
    thread_local std::size_t capacity = 0;
    constexpr std::uint64_t kBlockBytes = 4u << 20;
    bytes = std::min(bytes, stream.Remaining());
    std::uint64_t done = 0;
    // Runs are offered until the sink declines one.
    bool offer = bool(locate);
    while (done < bytes) {
        if (stream.Done()) return false;
        std::uint64_t want = std::min(bytes - done, kBlockBytes);
        // Whole sectors before the window are not read.
        if (const std::uint64_t skip = stream.SkippableBytes(); skip >= 512 || skip >= want) {
            // Skips are rounded down to whole sectors so that done / 512 stays exact: of 1000
            // bytes before the window 512 are skipped, and the other 488 are read and dropped by
            // Put.
            const std::uint64_t n = skip >= want ? want : skip / 512 * 512;
            stream.Skip(n);
            done += n;
            continue;
        }
        // Nothing past the window is read either.
        want = std::min(want, stream.WindowEnd() - stream.Position());
        const std::uint64_t sector = first + done / 512;
        if (sector < first || sector >= limit) {
            stream.EndOfSource();
            return false;
        }
        std::uint64_t sectors = (want + 511) / 512;
        bool cut = false;
        if (sectors > limit - sector) {
            // The source ends inside this block: deliver its whole sectors.
            sectors = limit - sector;
            want = sectors * 512;
            cut = true;
        }
        if (offer && !cut && stream.TakesRun(want)) {
            SourceFileRun run;
            if (locate(sector, sectors, run)) {
                run.length = want;
                std::uint64_t taken = 0;
                const bool go = stream.PutRun(run, taken);
                done += taken;
                if (!go) return false;
                // A run not taken whole: its rest, and what follows, is read.
                if (taken != want) offer = false;
                continue;
            }
        }
        // The sink gets a pointer into this buffer, so the bytes hold only until the next block or
        // call on this thread.
        if (capacity < sectors * 512) {
            capacity = std::size_t(std::max<std::uint64_t>(sectors * 512, std::min<std::uint64_t>(kBlockBytes, 64 * 1024)));
            buffer.reset(new std::uint8_t[capacity]);
        }
        if (!read(sector, std::uint32_t(sectors), buffer.get())) {
            // Sector by sector; runs of unreadable sectors are reported as one.
            std::uint64_t badFrom = 0, badCount = 0;
            // Offsets count from Position(), which stays at the block's start until the Put below.
            // The length is trimmed to the bytes wanted: with 1000 wanted and the second sector
            // bad, 488 bytes are reported at 512. ReadErrorCount rises once per run of bad
            // sectors.
            const auto flush = [&]() {
                if (badCount == 0) return true;
                ++App().ReadErrorCount;
                const std::uint64_t offset = stream.Position() + badFrom * 512;
                const bool go = stream.Unreadable(offset, std::min(badCount * 512, want - badFrom * 512));
                badCount = 0;
                return go;
            };
            for (std::uint64_t s = 0; s < sectors; ++s) {
                std::uint8_t* at = buffer.get() + s * 512;
                if (read(sector + s, 1, at)) {
                    if (!flush()) return false;
                    continue;
                }
                std::fill(at, at + 512, std::uint8_t(0));
                if (badCount == 0) badFrom = s;
                ++badCount;
            }
            if (!flush()) return false;
        }
        if (!stream.Put(buffer.get(), std::size_t(want))) return false;
        done += want;
        // The end is declared after the Put, so the position includes the delivered sectors and
        // only the rest is reported as past the end.
        if (cut) {
            stream.EndOfSource();
            return false;
        }
    }
    return true;
}
