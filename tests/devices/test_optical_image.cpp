/*
 * Checks that a disc image file is recognised and described with the same structure as a disc in a
 * drive. IdentifyOpticalImage works out the sector format and sector count from an open source,
 * while DescribeOpticalImage takes a path and returns the filled description, or null if there is
 * nothing to describe. The input is of three kinds: prepared images with real file systems, sparse
 * files where only the size matters, and a copy cut off in the middle of its descriptors.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <vector>

#include "devices/BlockSource.h"
#include "devices/OpticalImage.h"
#include "support/TestMedia.h"

namespace {

// Makes a file of the given length by resizing it without writing data, so on file systems with
// sparse files even the 10 GB case takes hardly any room. Returns a null string on failure, which
// the caller has to check.
QString sparseFile(const QString& name, qint64 size)
{
    const QString path = testmedia::tempDir() + QLatin1Char('/') + name;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || !f.resize(size)) return {};
    return path;
}

}  // namespace

// Images written by xorriso, genisoimage and mkudffs (tests/media/images-optical.sh)
// are described as a drive holding that disc would describe it.
TEST(OpticalImage, ImagesOfEveryFileSystem)
{
    struct Case {
        const char* image;
        const char* fileSystem;
        const char* volumeName;
        std::uint32_t elTorito;
        std::uint32_t iso, udf, hfs;
        const char* systemName;
    };
    // The volume's text names the file systems found, while systemName is the single one the drive
    // reports: UDF where UDF was found, also on the bridge disc, and CDFS otherwise, even with HFS
    // present. The image with a partition map gets the fixed name "HFS Disc" instead of a label of
    // its own.
    const Case cases[] = {
        {"opt-joliet-boot.iso", "ISO 9660+Joliet", "JOLIETVOL", 1, 1, 0, 0, "CDFS"},
        {"opt-plain.iso", "ISO 9660", "PLAINVOL", 0, 1, 0, 0, "CDFS"},
        {"opt-iso1999.iso", "ISO 9660:1999", "ISO1999", 0, 1, 0, 0, "CDFS"},
        {"opt-udf-bridge.iso", "ISO 9660/UDF", "UDFBRIDGE", 0, 1, 1, 0, "UDF"},
        {"opt-udf.img", "UDF", "UDFONLY", 0, 0, 1, 0, "UDF"},
        {"opt-hfs.iso", "HFS/ISO 9660", "HFSVOL", 0, 1, 0, 1, "CDFS"},
        {"opt-hfs-map.iso", "HFS/ISO 9660", "HFS Disc", 0, 1, 0, 1, "CDFS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        const QString path = testmedia::path(QString::fromLatin1(c.image));
        const CdDrivePtr d = DescribeOpticalImage(path);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->ImagePath, path);
        // ReadMode is 2 for images of 2048-byte sectors and 1 for the raw 2352-byte ones tested
        // further down.
        EXPECT_EQ(d->ReadMode, 2);
        EXPECT_EQ(d->Ready, 1u);
        EXPECT_EQ(d->NoDisc, 0u);
        EXPECT_EQ(d->MediaName, QStringLiteral("CD-ROM"));
        EXPECT_EQ(d->DiscSectors, std::uint64_t(QFileInfo(path).size() / 2048));
        EXPECT_EQ(d->SessionCount, 1);
        EXPECT_EQ(d->TrackCount, 1);
        EXPECT_EQ(d->ContentType, 2);
        EXPECT_EQ(d->ElTorito, c.elTorito);
        EXPECT_EQ(d->ModeText, QStringLiteral("Mode 1"));
        EXPECT_EQ(d->DiscKindText, QStringLiteral("CD-DA/CD-ROM"));
        EXPECT_EQ(d->FileSystemName, QString::fromLatin1(c.systemName));
        ASSERT_NE(d->Volumes, nullptr);
        const CdVolumeInfo& v = *d->Volumes;
        EXPECT_EQ(v.Next, nullptr);
        EXPECT_EQ(v.FileSystemText, QString::fromLatin1(c.fileSystem));
        EXPECT_EQ(v.VolumeName, QString::fromLatin1(c.volumeName));
        EXPECT_EQ(v.IsoFound, c.iso);
        EXPECT_EQ(v.UdfFound, c.udf);
        EXPECT_EQ(v.HfsFound, c.hfs);
        EXPECT_EQ(v.VolumeStart, 0u);
        // The single volume starts at 0 and its End equals the sector count, so End is the sector
        // after the last one.
        EXPECT_EQ(v.End, d->DiscSectors);
    }
}

TEST(OpticalImage, UdfAndHfsDetails)
{
    const CdDrivePtr udf = DescribeOpticalImage(testmedia::path("opt-udf.img"));
    ASSERT_NE(udf, nullptr);
    // A UDF disc announces itself with three descriptors, here in consecutive sectors from 16:
    // BEA01, an NSR one and TEA01. The digit of the NSR identifier is the version, 3 for NSR03 and
    // 2 for NSR02.
    EXPECT_EQ(udf->Volumes->BeaSector, 16u);
    EXPECT_EQ(udf->Volumes->NsrSector, 17u);
    EXPECT_EQ(udf->Volumes->NsrVersion, 3);
    EXPECT_EQ(udf->Volumes->TeaSector, 18u);
    const CdDrivePtr bridge = DescribeOpticalImage(testmedia::path("opt-udf-bridge.iso"));
    ASSERT_NE(bridge, nullptr);
    EXPECT_EQ(bridge->Volumes->NsrVersion, 2);
    EXPECT_EQ(bridge->Volumes->PrimaryCount, 1u);
    // On the bridge disc sector 16 belongs to the ISO 9660 primary descriptor, so the UDF
    // descriptors cannot start there as they do on the pure UDF image.
    EXPECT_EQ(bridge->Volumes->PrimarySectors[0], 16u);
    // genisoimage -part: an Apple partition map whose HFS partition starts
    // 16 blocks in.
    const CdDrivePtr map = DescribeOpticalImage(testmedia::path("opt-hfs-map.iso"));
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->Volumes->HfsPartitionStart, 16u);
    EXPECT_GT(map->Volumes->HfsBlockCount, 0u);
    const CdDrivePtr plain = DescribeOpticalImage(testmedia::path("opt-hfs.iso"));
    ASSERT_NE(plain, nullptr);
    // Without a partition map the HFS volume is found directly and its partition start stays 0.
    EXPECT_EQ(plain->Volumes->HfsPartitionStart, 0u);
}

// Raw 2352-byte images are told from 2048-byte ones by the sync pattern
// and give the same description, with the sector mode of their headers.
TEST(OpticalImage, RawImagesOfModeOneAndModeTwo)
{
    // The 2048-byte image is the yardstick: the raw images must give the same sector count, names
    // and root position.
    const CdDrivePtr cooked = DescribeOpticalImage(testmedia::path("opt-joliet-boot.iso"));
    ASSERT_NE(cooked, nullptr);
    struct Case {
        const char* image;
        const char* kind;
        const char* mode;
        std::uint8_t dataMode;
    };
    const Case cases[] = {
        {"opt-mode1.bin", "CD-DA/CD-ROM", "Mode 1", 1},
        {"opt-mode2.bin", "CD-ROM XA", "Mode 2 Form1", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        const QString path = testmedia::path(QString::fromLatin1(c.image));
        auto src = FileBlockSource::Open(path);
        ASSERT_NE(src, nullptr);
        const OpticalImageLayout layout = IdentifyOpticalImage(*src);
        EXPECT_EQ(layout.Format, OpticalImageFormat::Raw2352);
        // The count is in sectors of 2352 bytes, so dividing the file size by 2048 would give too
        // many.
        EXPECT_EQ(layout.Sectors, QFileInfo(path).size() / 2352);
        const CdDrivePtr d = DescribeOpticalImage(path);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->ReadMode, 1);
        EXPECT_EQ(d->DiscSectors, cooked->DiscSectors);
        EXPECT_EQ(d->DiscKindText, QString::fromLatin1(c.kind));
        EXPECT_EQ(d->ModeText, QString::fromLatin1(c.mode));
        EXPECT_EQ(d->Tracks->DataMode, c.dataMode);
        EXPECT_EQ(d->Volumes->FileSystemText, cooked->Volumes->FileSystemText);
        EXPECT_EQ(d->Volumes->VolumeName, cooked->Volumes->VolumeName);
        // An equal root position shows that the user data was taken from the right offset, which
        // differs by mode: it begins after 16 bytes in a Mode 1 sector and after 24 in Mode 2 Form
        // 1.
        EXPECT_EQ(d->Volumes->PrimaryRootExtent, cooked->Volumes->PrimaryRootExtent);
        EXPECT_EQ(d->ElTorito, 1u);
    }
}

TEST(OpticalImage, SizesDecideFormatAndMediaFamily)
{
    struct Case {
        const char* name;
        qint64 size;
        OpticalImageFormat format;
        std::uint32_t sectors;
        const char* media;
        std::uint8_t family;
    };
    // A started sector counts as a whole one: 100 bytes give 1 sector and 2048 x 40 + 7 bytes give
    // 41. Without content to go by, the count picks the medium: 1000000 sectors are taken for a
    // DVD and 5000000 for a Blu-ray disc. The LL suffix is needed because 2048 x 5000000 does not
    // fit in 32 bits.
    const Case cases[] = {
        {"empty.iso", 0, OpticalImageFormat::None, 0, "", 0},
        {"tiny.iso", 100, OpticalImageFormat::Cooked2048, 1, "CD-ROM", 1},
        {"cut.iso", 2048 * 40 + 7, OpticalImageFormat::Cooked2048, 41, "CD-ROM", 1},
        {"dvd.iso", 2048LL * 1000000, OpticalImageFormat::Cooked2048, 1000000, "DVD-ROM", 2},
        {"bd.iso", 2048LL * 5000000, OpticalImageFormat::Cooked2048, 5000000, "BD-R", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = sparseFile(QString::fromLatin1(c.name), c.size);
        ASSERT_FALSE(path.isEmpty());
        auto src = FileBlockSource::Open(path);
        ASSERT_NE(src, nullptr);
        const OpticalImageLayout layout = IdentifyOpticalImage(*src);
        EXPECT_EQ(layout.Format, c.format);
        EXPECT_EQ(layout.Sectors, c.sectors);
        const CdDrivePtr d = DescribeOpticalImage(path);
        // An empty file has no format and so no description; the checks below would dereference a
        // null pointer.
        if (c.format == OpticalImageFormat::None) {
            EXPECT_EQ(d, nullptr);
            continue;
        }
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->MediaName, QString::fromLatin1(c.media));
        EXPECT_EQ(d->DiscFamily, c.family);
        EXPECT_EQ(d->DiscSectors, c.sectors);
        EXPECT_EQ(d->Volumes->FileSystemText, QStringLiteral("CDFS"));  // nothing but zeros
    }
    EXPECT_EQ(DescribeOpticalImage(QStringLiteral("/no/such/image.iso")), nullptr);
}

// A damaged image: the descriptors are cut off mid-way. It is described
// as far as it goes.
TEST(OpticalImage, TruncatedImage)
{
    const std::vector<std::uint8_t> whole = testmedia::readFile(testmedia::path("opt-joliet-boot.iso"));
    ASSERT_GT(whole.size(), 18u * 2048);
    // 18 whole sectors and 100 bytes remain, which count as 19 sectors. Sectors 16 and 17 are
    // complete, so the primary descriptor still gives the volume name, but the terminator is lost
    // and TerminatorSeen stays 0.
    const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + 18 * 2048 + 100);
    const CdDrivePtr d = DescribeOpticalImage(testmedia::writeTempFile(QStringLiteral("cut-joliet.iso"), cut));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->DiscSectors, 19u);
    EXPECT_EQ(d->Volumes->PrimaryCount, 1u);
    EXPECT_EQ(d->Volumes->TerminatorSeen, 0u);
    EXPECT_EQ(d->Volumes->VolumeName, QStringLiteral("JOLIETVOL"));
}
