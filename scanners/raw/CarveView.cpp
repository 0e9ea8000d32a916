/*
 * Gives bounds-checked random access to a file's bytes through one sliding window. The typed
 * accessors go through span(), which has ensure() place the window and then turns the file offset
 * into a pointer. The window is either borrowed from the scanner's block or backed by a buffer
 * taken from the RawFileSys, and a later call may move it, so pointers from span() and at() are
 * short-lived. unreadableFrom_ keeps the lowest offset found out of reach; a request that misses
 * the window and reaches past it fails without another read.
 */
#include "scanners/raw/CarveView.h"

#include <algorithm>
#include <cstring>

#include "devices/GlobalApp.h"
#include "scanners/raw/RawFileSys.h"

// Rounds chunk up to whole sectors, one at the least: with 512-byte sectors, 1000 becomes 1024 and
// 0 becomes 512.
CarveView::CarveView(RawFileSys& fs, DriveId drive, std::uint64_t startSector, std::uint64_t limit,
                     std::size_t chunk)
    : fs_(fs), drive_(drive), start_(startSector), limit_(limit),
      chunk_(std::max<std::size_t>(kSectorSize, (chunk + kSectorSize - 1) / kSectorSize * kSectorSize))
{
}

CarveView::~CarveView()
{
    // The buffer belongs to fs_ and is only on loan, so fs_ must outlive the view.
    if (buffer_) fs_.ReleaseBuffer(buffer_);
}

bool CarveView::ensure(std::uint64_t off, std::size_t n)
{
    // Compared by subtraction so that a huge off or n cannot wrap; passing it also keeps off + n
    // below from overflowing.
    if (off > limit_ || n > limit_ - off) return false;
    if (n == 0) return true;
    if (win_ && off >= winOff_ && off - winOff_ <= winLen_ && n <= winLen_ - (off - winOff_)) return true;
    if (off + n > unreadableFrom_) return false;

    const std::uint64_t sectorIndex = off / kSectorSize;
    const std::uint64_t winOff = sectorIndex * kSectorSize;
    // Bytes ahead of off in its sector count too: for off 1000 and n 100 the window starts at 512
    // and need is 588.
    const std::uint64_t need = off + n - winOff;
    const std::uint64_t limitEnd = (limit_ + kSectorSize - 1) / kSectorSize * kSectorSize;
    std::uint64_t want = std::min<std::uint64_t>(std::max<std::uint64_t>(chunk_, need), limitEnd - winOff);
    if (start_ > UINT64_MAX - sectorIndex) return false;
    const std::uint64_t sector = start_ + sectorIndex;
    const std::uint64_t end = fs_.SourceEndSector();
    if (end) {
        if (sector >= end) {
            unreadableFrom_ = std::min(unreadableFrom_, winOff);
            return false;
        }
        want = std::min<std::uint64_t>(want, (end - sector) * kSectorSize);
        if (want < need) {
            // The source ends inside the request. Recording where it ends keeps shorter requests
            // before that point working, and failed_ stays false because no read was tried.
            unreadableFrom_ = std::min(unreadableFrom_, winOff + want);
            return false;
        }
    }
    want = (want + kSectorSize - 1) / kSectorSize * kSectorSize;

    // The scanner's block, when it holds at least what is needed.
    if (const std::uint8_t* p = fs_.BlockBytes(sector, need)) {
        winOff_ = winOff;
        win_ = p;
        winLen_ = std::size_t(std::min<std::uint64_t>(want, fs_.BlockBytesAvailable(sector)));
        return true;
    }
    if (!buffer_) buffer_ = fs_.AcquireBuffer();
    // The old window may point into buffer_, which resize() can move and the read overwrites, so
    // it is dropped first.
    win_ = nullptr;
    const std::uint64_t needRounded = (need + kSectorSize - 1) / kSectorSize * kSectorSize;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // A long window that cannot be read whole (the end of the source,
        // a bad sector further on) is tried again with just what is needed.
        const std::uint64_t len = attempt == 0 ? want : needRounded;
        // The retry would only repeat the read that has just failed.
        if (attempt == 1 && len >= want) break;
        buffer_->resize(std::size_t(len));
        if (fs_.ReadSectors(drive_, sector, buffer_->data(), std::uint32_t(len))) {
            win_ = buffer_->data();
            winOff_ = winOff;
            winLen_ = std::size_t(len);
            return true;
        }
    }
    failed_ = true;
    // Marks everything from the window's first sector on, even when only a later sector of the
    // request was bad.
    unreadableFrom_ = std::min(unreadableFrom_, winOff);
    return false;
}

const std::uint8_t* CarveView::span(std::uint64_t off, std::size_t n)
{
    if (!ensure(off, n)) return nullptr;
    return win_ + (off - winOff_);
}

const std::uint8_t* CarveView::at(std::uint64_t off, std::size_t& avail)
{
    avail = 0;
    if (!ensure(off, 1)) return nullptr;
    // Windows hold whole sectors and can run past limit_: with limit 1000, a window ending at 1024
    // and off 990, avail is 10.
    avail = std::size_t(std::min<std::uint64_t>(winOff_ + winLen_, limit_) - off);
    return win_ + (off - winOff_);
}

std::uint8_t CarveView::u8(std::uint64_t off, std::uint8_t d)
{
    const std::uint8_t* p = span(off, 1);
    return p ? *p : d;
}

std::uint16_t CarveView::be16(std::uint64_t off, std::uint16_t d)
{
    const std::uint8_t* p = span(off, 2);
    return p ? std::uint16_t(p[0] << 8 | p[1]) : d;
}

std::uint32_t CarveView::be32(std::uint64_t off, std::uint32_t d)
{
    const std::uint8_t* p = span(off, 4);
    return p ? (std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3]) : d;
}

std::uint16_t CarveView::le16(std::uint64_t off, std::uint16_t d)
{
    const std::uint8_t* p = span(off, 2);
    return p ? std::uint16_t(p[1] << 8 | p[0]) : d;
}

std::uint32_t CarveView::le32(std::uint64_t off, std::uint32_t d)
{
    const std::uint8_t* p = span(off, 4);
    return p ? (std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0]) : d;
}

std::uint64_t CarveView::le64(std::uint64_t off, std::uint64_t d)
{
    const std::uint8_t* p = span(off, 8);
    if (!p) return d;
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

bool CarveView::equals(std::uint64_t off, const void* bytes, std::size_t n)
{
    const std::uint8_t* p = span(off, n);
    return p && std::memcmp(p, bytes, n) == 0;
}

bool CarveView::copy(std::uint64_t off, void* out, std::size_t n)
{
    const std::uint8_t* p = span(off, n);
    if (!p) return false;
    if (n) std::memcpy(out, p, n);
    return true;
}

std::string CarveView::text(std::uint64_t off, std::size_t maxLen)
{
    std::string s;
    for (std::size_t i = 0; i < maxLen; ++i) {
        // Going byte by byte lets the text cross window edges and keeps what was read before an
        // unreadable byte.
        const std::uint8_t* p = span(off + i, 1);
        if (!p || *p == 0) break;
        s.push_back(char(*p));
    }
    return s;
}

std::optional<std::uint64_t> CarveView::find(const void* pat, std::size_t n, std::uint64_t from, std::uint64_t to)
{
    if (n == 0) return std::nullopt;
    to = std::min(to, limit_);
    std::uint64_t pos = from;
    while (pos < to && to - pos >= n) {
        if (App().AbortFlag()) return std::nullopt;
        // Success leaves at least n bytes from pos in the window, so each round moves pos forward;
        // an unreadable stretch ends the search.
        if (!ensure(pos, n)) return std::nullopt;
        const std::uint64_t segEnd = std::min<std::uint64_t>(to, winOff_ + winLen_);
        const std::uint8_t* base = win_ + (pos - winOff_);
        const void* hit = memmem(base, std::size_t(segEnd - pos), pat, n);
        if (hit) return pos + std::uint64_t(static_cast<const std::uint8_t*>(hit) - base);
        if (segEnd >= to) return std::nullopt;
        // Steps back n - 1 bytes for a match across the edge: with segEnd 1024 and n 4 the next
        // start is 1021, as 1020 was already covered.
        pos = segEnd - n + 1;
    }
    return std::nullopt;
}
