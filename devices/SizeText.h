#pragma once
// Size texts of disks and volumes: the value in GB, MB or KB (1024-based)
// with two decimals, rounded, e.g. "1.00 GB" or "1023.50 KB".
//
// GlobalApp::FormatSize and GlobalApp::FormatTotals, the shorter texts of
// the result views, are defined beside these.

#include <QString>
#include <cstdint>

// The size of a number of 512-byte sectors.
QString FormatSectorSize(std::uint64_t sectors);

// The same text for a byte count.
QString FormatByteSize(std::uint64_t bytes);
