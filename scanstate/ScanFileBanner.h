#pragma once
// The two texts every scan file of this program carries in its first
// 1024-byte block: scan-state files and lost-volume files alike. Readers
// refuse a file whose texts differ.
//
//   offset 102  the product banner, zero-terminated (59 bytes)
//   offset 230  the maker's copyright line, 36 characters, zero-terminated

#include <cstddef>

inline constexpr char kScanFileBanner[] = "Brisnel Kelvarinthos Windows - Best Data Recovery Software";
inline constexpr char kScanFileCopyright[] = "Copyright (c) 2024 Varko Brisnel Ltd";
inline constexpr std::size_t kScanFileBannerOffset = 102;
inline constexpr std::size_t kScanFileCopyrightOffset = 230;

static_assert(sizeof kScanFileBanner == 59);
static_assert(sizeof kScanFileCopyright == 37);
