#pragma once
// The map of an imaging run, in GNU ddrescue's mapfile format, so that
// ddrescue (or ddrescuelog) can read which sectors of the source were
// copied, which could not be read and which were never tried, and retry
// the latter two into the same image.
//
// Positions are byte positions of the source, as ddrescue's are of its
// input: a run of the range [S, E) maps [S*512, E*512); bytes in front of
// S are listed as never tried. To retry into an image of a range, ddrescue
// is told where the range starts in the source and that the image begins
// there: ddrescue -i S*512 -s (E-S)*512 -o 0 SOURCE IMAGE IMAGE.map
//
// Block states used: '+' copied, '-' unreadable, '?' not tried.

#include <QString>
#include <cstdint>
#include <vector>

#include "devices/BlockSource.h"

struct RescueMapBlock {
    std::uint64_t Pos = 0;   // bytes
    std::uint64_t Size = 0;  // bytes
    char Status = '?';
    bool operator==(const RescueMapBlock&) const = default;
};

// The blocks of a run over source sectors [start, end) of which
// [start, copiedEnd) were tried, with the unreadable ones in bad (sorted,
// absolute 512-byte sectors, both ends included). Adjacent blocks of one
// state are joined.
std::vector<RescueMapBlock> BuildRescueMap(std::uint64_t start, std::uint64_t end, std::uint64_t copiedEnd,
                                           const std::vector<SectorRange>& bad);

// The text of the map file: comment lines, the status line (the position
// where the run stopped, '+' when it ran to the end, '?' when it was
// stopped) and one line per block.
QString FormatRescueMap(const std::vector<RescueMapBlock>& blocks, std::uint64_t currentPos, bool finished,
                        const QString& sourceName, const QString& imagePath);

// Writes the map atomically (a file beside it, renamed into place); false
// with error when it cannot.
bool WriteRescueMap(const QString& path, const QString& text, QString* error);

// The map's path beside an image: "<image>.map".
QString RescueMapPath(const QString& imagePath);
