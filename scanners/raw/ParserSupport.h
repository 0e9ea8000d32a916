#pragma once
// Small pieces the carving parsers share.

#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "devices/GlobalApp.h"
#include "scanners/raw/CarveView.h"
#include "store/FoundItemRecord.h"

namespace carve {

constexpr std::uint64_t kMiB = 1024 * 1024;
// A limit for views whose walk is bounded by its own rules and the source end.
constexpr std::uint64_t kOpenLimit = std::uint64_t(1) << 48;

inline bool aborted() { return App().AbortFlag(); }

// The highest SWF version a Flash Player or AIR release writes.
constexpr std::uint8_t kLastSwfVersion = 51;
// The highest tag code of the SWF format.
constexpr std::uint16_t kLastSwfTagCode = 93;

// CRC-32 (the reflected polynomial 0xEDB88320 of zip, 7-Zip and ARJ).
inline std::uint32_t crc32(const std::uint8_t* p, std::size_t n)
{
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

inline void clear(FoundItemRecord* r) { *r = FoundItemRecord{}; }

// Byte length of one element of a TIFF value type; 0 for an unknown type.
inline std::uint64_t tiffTypeSize(std::uint16_t type)
{
    switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
    }
}

// Colons of a name part (times, durations) as dashes.
inline void replaceColons(QString& s) { s.replace(QLatin1Char(':'), QLatin1Char('-')); }

// 8-bit text from the medium as a name part.
inline QString latin(const std::string& s) { return QString::fromLatin1(s.data(), qsizetype(s.size())); }

// "-" (when the name is not empty), width, "x", height, for sizes below 10000.
inline void appendSizePicture(QString& name, std::uint64_t w, std::uint64_t h)
{
    if (w == 0 || h == 0 || w >= 10000 || h >= 10000) return;
    if (!name.isEmpty()) name += QLatin1Char('-');
    name += QString::number(w) + QLatin1Char('x') + QString::number(h);
}

// Size and, when the parser left it 0, the first preview length.
inline void setSize(FoundItemRecord* r, std::uint64_t size)
{
    r->Size = size;
    if (r->Preview1Length == 0) r->Preview1Length = std::uint32_t(size);
}

}  // namespace carve
