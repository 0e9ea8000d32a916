#pragma once
// A window of whole sectors of a carved file, read at the sector holding a
// position: the unit in which many formats are walked. Bytes of the file
// that lie outside the current window count as absent for the step that
// reads the window, even though the view underneath could read them.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "scanners/raw/CarveView.h"
#include "scanners/raw/RawFileSys.h"

namespace carve {

// How many bytes from a file's first sector can be read, up to limit.
inline std::uint64_t readableExtent(const RawFileSys& fs, std::uint64_t startSector, std::uint64_t limit)
{
    const std::uint64_t end = fs.SourceEndSector();
    if (end == 0) return limit;
    if (startSector >= end) return 0;
    const std::uint64_t room = end - startSector;
    return room >= limit / kSectorSize + 1 ? limit : std::min(limit, room * kSectorSize);
}

struct CarveWindow {
    CarveView& v;
    std::uint64_t base = 0, len = 0;

    explicit CarveWindow(CarveView& view)
        : v(view), extent_(readableExtent(view.fileSystem(), view.startSector(), view.limit()))
    {
    }

    // Takes `bytes` at the sector (of `sectorSize` bytes) holding pos as the
    // window, cut at the end of the source and of the view. Its bytes are
    // read as they are used; false when the window's first sector cannot
    // be read.
    bool read(std::uint64_t pos, std::uint64_t bytes, std::uint64_t sectorSize)
    {
        base = pos / sectorSize * sectorSize;
        len = 0;
        if (base >= extent_) return false;
        const std::uint64_t room = extent_ - base;
        if (!v.has(base, std::size_t(std::min<std::uint64_t>({room, bytes, kSectorSize})))) return false;
        len = std::min(bytes, room);
        return true;
    }
    std::uint64_t end() const { return base + len; }
    bool in(std::uint64_t off, std::uint64_t n) const
    {
        return off >= base && off - base <= len && n <= len - (off - base);
    }
    std::uint8_t u8(std::uint64_t off) { return in(off, 1) ? v.u8(off) : 0; }
    std::uint16_t u16(std::uint64_t off, bool be) { return in(off, 2) ? v.u16(off, be) : 0; }
    std::uint32_t u32(std::uint64_t off, bool be) { return in(off, 4) ? v.u32(off, be) : 0; }
    std::uint16_t be16(std::uint64_t off) { return u16(off, true); }
    std::uint32_t be32(std::uint64_t off) { return u32(off, true); }
    std::uint16_t le16(std::uint64_t off) { return u16(off, false); }
    std::uint32_t le32(std::uint64_t off) { return u32(off, false); }
    bool equals(std::uint64_t off, const void* s, std::size_t n) { return in(off, n) && v.equals(off, s, n); }
    bool equals(std::uint64_t off, std::string_view s) { return equals(off, s.data(), s.size()); }
    // n bytes at off, or nothing when they do not all lie in the window.
    std::string bytes(std::uint64_t off, std::uint64_t n)
    {
        if (!in(off, n)) return {};
        std::string out(std::size_t(n), '\0');
        v.copy(off, out.data(), out.size());
        return out;
    }

private:
    std::uint64_t extent_;
};

// A text of at most maxLen bytes, cut at its first NUL.
inline std::string cutAtNul(std::string s, std::size_t maxLen)
{
    if (s.size() > maxLen) s.resize(maxLen);
    return s.substr(0, s.find('\0'));
}

}  // namespace carve
