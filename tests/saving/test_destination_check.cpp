// Whether a destination lies on the source, decided over a made-up tree of
// block devices: partitions, md and device-mapper devices built on others,
// loop devices over files; and the check on a real folder.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <sys/sysmacros.h>

#include "saving/DestinationCheck.h"

namespace {

BlockDeviceInfo disk(dev_t dev, std::uint64_t sectors)
{
    BlockDeviceInfo d;
    d.dev = dev;
    d.sectors = sectors;
    return d;
}

BlockDeviceInfo partition(dev_t dev, dev_t of, std::uint64_t start, std::uint64_t sectors)
{
    BlockDeviceInfo d = disk(dev, sectors);
    d.disk = of;
    d.start = start;
    return d;
}

}  // namespace

TEST(DestinationCheck, DestinationsOnTheSourceAreFoundThroughTheDeviceTree)
{
    const dev_t sda = makedev(8, 0), sda1 = makedev(8, 1), sda2 = makedev(8, 2);
    const dev_t sdb = makedev(8, 16), sdb1 = makedev(8, 17);
    const dev_t md0 = makedev(9, 0), dm0 = makedev(253, 0);
    const dev_t loop0 = makedev(7, 0), loop0p1 = makedev(259, 0), loop1 = makedev(7, 1);
    const dev_t tmpfs = makedev(0, 45);
    DeviceTree tree;
    tree[sda] = disk(sda, 1000);
    tree[sda1] = partition(sda1, sda, 100, 400);
    tree[sda2] = partition(sda2, sda, 500, 500);
    tree[sdb] = disk(sdb, 1000);
    tree[sdb1] = partition(sdb1, sdb, 2048, 900);
    tree[md0] = disk(md0, 900);
    tree[md0].slaves = {sda2, sdb1};
    tree[dm0] = disk(dm0, 900);
    tree[dm0].slaves = {md0};
    tree[loop0] = disk(loop0, 4096);
    tree[loop0].loop = true;
    tree[loop0].backingFileDev = sda1;  // a file on the file system of sda1
    tree[loop0].backingFileIno = 42;
    tree[loop0p1] = partition(loop0p1, loop0, 2048, 100);
    tree[loop1] = disk(loop1, 1000);
    tree[loop1].loop = true;
    tree[loop1].backingFileDev = sdb1;  // the source image below
    tree[loop1].backingFileIno = 7;

    SourceFootprint volume;  // sda1
    AddDeviceToFootprint(volume, tree, sda1);
    SourceFootprint wholeDisk;  // sda (also what a lost volume on sda gives)
    AddDeviceToFootprint(wholeDisk, tree, sda);
    SourceFootprint image;  // an image file on sdb1's file system
    image.files.push_back({sdb1, 7});
    SourceFootprint range;  // sectors 600..699 of sda, inside sda2
    range.ranges.push_back({sda, 600, 100});

    const struct {
        const char* dest;
        dev_t dev;
        bool onVolume, onDisk, onImage, onRange;
    } cases[] = {
        {"the volume itself", sda1, true, true, false, false},
        {"another partition of its disk", sda2, false, true, false, true},
        {"a partition of another disk", sdb1, false, false, false, false},
        {"the whole disk", sda, true, true, false, true},
        {"md over sda2 and sdb1", md0, false, true, false, true},
        {"device mapper over that md", dm0, false, true, false, true},
        {"a loop partition over a file on the volume", loop0p1, true, true, false, false},
        {"a loop device over the source image", loop1, false, false, true, false},
        {"a file system without a block device", tmpfs, false, false, false, false},
        {"no device at all", 0, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dest);
        EXPECT_EQ(DestinationOnSource(c.dev, tree, volume), c.onVolume);
        EXPECT_EQ(DestinationOnSource(c.dev, tree, wholeDisk), c.onDisk);
        EXPECT_EQ(DestinationOnSource(c.dev, tree, image), c.onImage);
        EXPECT_EQ(DestinationOnSource(c.dev, tree, range), c.onRange);
    }
    // A loop over a loop over a file: followed to the bottom, but not for ever.
    tree[loop0].slaves = {loop0};
    EXPECT_TRUE(DestinationOnSource(loop0p1, tree, volume));
}

TEST(DestinationCheck, ARealFolder)
{
    QTemporaryDir dir;
    const DeviceTree tree = ReadDeviceTree();
    SourceFootprint elsewhere;
    const DestinationCheckResult ok = CheckDestination(dir.path(), elsewhere, 1024, false, tree);
    EXPECT_EQ(ok.verdict, DestinationVerdict::Ok);
    EXPECT_GT(ok.freeBytes, 1024u);
    EXPECT_EQ(CheckDestination(dir.path(), elsewhere, UINT64_MAX, false, tree).verdict, DestinationVerdict::NotEnoughSpace);
    EXPECT_EQ(CheckDestination(dir.filePath(QStringLiteral("missing")), elsewhere, 0, false, tree).verdict,
              DestinationVerdict::Unusable);
    // The folder's own file system as the source.
    SourceFootprint same;
    const dev_t dev = DestinationDevice(dir.path(), tree);
    if (dev == 0) GTEST_SKIP() << "the temporary folder lies on no block device";
    AddDeviceToFootprint(same, tree, dev);
    const DestinationCheckResult refused = CheckDestination(dir.path(), same, 0, false, tree);
    EXPECT_EQ(refused.verdict, DestinationVerdict::OnSource);
    EXPECT_EQ(refused.message, QStringLiteral("Source and destination volume are same. Please select another location as destination."));
}
