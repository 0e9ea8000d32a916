#pragma once
// The scan the carving image tests share: a test image carved as the
// program carves a disk image, every file found kept by its first sector.

#include <gtest/gtest.h>

#include <QFile>
#include <QString>
#include <cstdint>
#include <map>

#include "devices/GlobalApp.h"
#include "devices/SectorAccess.h"
#include "scanners/raw/HeaderList.h"
#include "scanners/raw/RawCarveScan.h"
#include "support/TestMedia.h"
#include "tests/scanners/raw/RawTestSupport.h"

namespace rawtest {

// Carves the test image of that name with the database this build wrote,
// in 4096-byte clusters, into found; no sector may fail to read. The image
// stays the image drive's source (image mode on) so that the caller can
// read carved bytes back; the caller turns image mode off at its end.
inline void carveTestImage(const QString& imageName, std::map<std::uint64_t, CarvedFile>& found)
{
    HeaderList list;
    ASSERT_TRUE(list.Load(builtDatabase()).ok());
    const SignatureIndex index(list.ActiveHeaderList);

    GlobalApp& g = App();
    g.RaidMode = 0;
    g.ImagePath = testmedia::path(imageName);
    g.ImageMode = 1;
    const std::uint64_t sectors = std::uint64_t(QFile(g.ImagePath).size()) / 512;
    RawCarveScan scan(kImageOrRaidDriveId, 0, sectors, 4096, index);
    const RawCarveStats stats = scan.Run([&](const CarvedFile& f) { found[f.startSector] = f; });
    EXPECT_EQ(stats.readErrors, 0u);
}

// The file carved at a byte offset of the image, or null.
inline const CarvedFile* carvedAt(const std::map<std::uint64_t, CarvedFile>& found, std::uint64_t offset)
{
    const auto it = found.find(offset / 512);
    return it == found.end() ? nullptr : &it->second;
}

}  // namespace rawtest
