#pragma once
// A checked, lazily read view of a carved file's bytes.
//
// Parsers address the file by byte offset from its first sector. The view
// reads whole 512-byte sectors at the sector holding the offset (64-bit
// arithmetic throughout), serves them from the scanner's current read block
// when it holds them, and never hands out a byte that lies beyond its limit,
// beyond the end of the source, or in a range whose read failed: such bytes
// are absent and the accessor returns its fallback. Windows are refilled as
// the parser moves on, so a limit of many megabytes costs only the bytes
// actually looked at.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/Types.h"

class RawFileSys;

class CarveView {
public:
    // limit: how many bytes of the file the parser may look at.
    CarveView(RawFileSys& fs, DriveId drive, std::uint64_t startSector, std::uint64_t limit,
              std::size_t chunk = 256 * 1024);
    ~CarveView();
    CarveView(const CarveView&) = delete;
    CarveView& operator=(const CarveView&) = delete;

    std::uint64_t limit() const { return limit_; }
    RawFileSys& fileSystem() const { return fs_; }
    std::uint64_t startSector() const { return start_; }
    // True when all of [off, off + n) can be read.
    bool has(std::uint64_t off, std::size_t n) { return ensure(off, n); }
    // True once a read inside the limit failed.
    bool readFailed() const { return failed_; }

    std::uint8_t u8(std::uint64_t off, std::uint8_t d = 0);
    std::uint16_t be16(std::uint64_t off, std::uint16_t d = 0);
    std::uint32_t be32(std::uint64_t off, std::uint32_t d = 0);
    std::uint16_t le16(std::uint64_t off, std::uint16_t d = 0);
    std::uint32_t le32(std::uint64_t off, std::uint32_t d = 0);
    std::uint64_t le64(std::uint64_t off, std::uint64_t d = 0);
    std::uint32_t u32(std::uint64_t off, bool bigEndian, std::uint32_t d = 0)
    {
        return bigEndian ? be32(off, d) : le32(off, d);
    }
    std::uint16_t u16(std::uint64_t off, bool bigEndian, std::uint16_t d = 0)
    {
        return bigEndian ? be16(off, d) : le16(off, d);
    }

    bool equals(std::uint64_t off, const void* bytes, std::size_t n);
    bool equals(std::uint64_t off, std::string_view s) { return equals(off, s.data(), s.size()); }
    bool copy(std::uint64_t off, void* out, std::size_t n);
    // n bytes that stay valid until the next call on this view, or null.
    const std::uint8_t* span(std::uint64_t off, std::size_t n);
    // The resident bytes from off (at least one, up to the window's end or
    // the limit) for tight scanning loops; null when off cannot be read.
    const std::uint8_t* at(std::uint64_t off, std::size_t& avail);

    // Up to maxLen bytes from off that can be read, cut at the first NUL.
    std::string text(std::uint64_t off, std::size_t maxLen);

    // First position p with from <= p and p + n <= to (and inside the limit)
    // where the n bytes equal pat; windows overlap so that a pattern across
    // a window edge is found. Stops (nothing found) when the stop request is
    // set.
    std::optional<std::uint64_t> find(const void* pat, std::size_t n, std::uint64_t from, std::uint64_t to);
    std::optional<std::uint64_t> find(std::string_view s, std::uint64_t from, std::uint64_t to)
    {
        return find(s.data(), s.size(), from, to);
    }

private:
    bool ensure(std::uint64_t off, std::size_t n);

    RawFileSys& fs_;
    DriveId drive_;
    std::uint64_t start_;
    std::uint64_t limit_;
    std::size_t chunk_;
    std::vector<std::uint8_t>* buffer_ = nullptr;
    const std::uint8_t* win_ = nullptr;
    std::uint64_t winOff_ = 0;
    std::size_t winLen_ = 0;
    std::uint64_t unreadableFrom_ = UINT64_MAX;
    bool failed_ = false;
};
