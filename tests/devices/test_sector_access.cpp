#include <gtest/gtest.h>

#include <QFile>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "devices/DriveIdMap.h"
#include "devices/GlobalApp.h"
#include "devices/SectorAccess.h"
#include "support/TestMedia.h"

namespace {

// Bytes whose value tells their position: sector s, byte i -> (s * 7 + i) & 0xFF.
std::vector<std::uint8_t> patterned(std::size_t sectors, std::size_t tail = 0)
{
    std::vector<std::uint8_t> b(sectors * 512 + tail);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = std::uint8_t((i / 512) * 7 + i % 512);
    return b;
}

class SectorAccess : public ::testing::Test {
protected:
    void SetUp() override
    {
        App().RaidMode = 0;
        App().ImageMode = 0;
        SetRaidRangeReader({});
    }
    void TearDown() override
    {
        App().RaidMode = 0;
        App().ImageMode = 0;
        App().ImagePath.clear();
        SetRaidRangeReader({});
        unsetenv("BK_DEVICE_MAP");
        RefreshDevices();
        SourceTable::Clear();
    }
    static void useDeviceMap(const QString& value)
    {
        setenv("BK_DEVICE_MAP", value.toLocal8Bit().constData(), 1);
        RefreshDevices();
    }
};

// A source that only records where it was asked to read.
class RecordingSource : public BlockSource {
public:
    std::uint64_t lastOffset = 0;
    std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t n) override
    {
        lastOffset = offset;
        std::memset(buffer, 0xAB, n);
        return n;
    }
    std::uint64_t SizeBytes() const override { return UINT64_MAX; }
    QString Path() const override { return QStringLiteral("recording"); }
};

}  // namespace

TEST_F(SectorAccess, ImageModeReadsExactBytes)
{
    const auto bytes = patterned(64);
    App().ImagePath = testmedia::writeTempFile("img.bin", bytes);
    App().ImageMode = 1;
    std::vector<std::uint8_t> buf(3 * 512 + 100);
    ASSERT_EQ(ReadWriteSectors(0x80, 10, buf.data(), std::uint32_t(buf.size())), 1);
    EXPECT_EQ(0, std::memcmp(buf.data(), bytes.data() + 10 * 512, buf.size()));
}

TEST_F(SectorAccess, ShortReadFailsAndZeroFillsTheRest)
{
    const auto bytes = patterned(4);
    App().ImagePath = testmedia::writeTempFile("short.bin", bytes);
    App().ImageMode = 1;

    // Two sectors asked at sector 3: one exists. The first half is the data,
    // the rest zero, never the stale 0xEE the buffer held.
    std::vector<std::uint8_t> buf(1024, 0xEE);
    EXPECT_EQ(ReadWriteSectors(0, 3, buf.data(), 1024), 0);
    EXPECT_EQ(0, std::memcmp(buf.data(), bytes.data() + 3 * 512, 512));
    EXPECT_EQ(std::vector<std::uint8_t>(buf.begin() + 512, buf.end()), std::vector<std::uint8_t>(512, 0));

    // Wholly past the end.
    std::fill(buf.begin(), buf.end(), 0xEE);
    EXPECT_EQ(ReadWriteSectors(0, 100, buf.data(), 1024), 0);
    EXPECT_EQ(buf, std::vector<std::uint8_t>(1024, 0));

    // A missing image file.
    App().ImagePath = testmedia::tempDir() + "/missing.img";
    EXPECT_EQ(ReadWriteSectors(0, 0, buf.data(), 512), 0);
}

TEST_F(SectorAccess, RaidModeWinsAndRejectsBadRequests)
{
    int calls = 0;
    std::uint64_t seenSector = 0;
    SetRaidRangeReader([&](std::uint64_t sector, void* buffer, std::uint32_t n) {
        ++calls;
        seenSector = sector;
        std::memset(buffer, 0x5A, n);
        return 1;
    });
    App().RaidMode = 1;
    App().ImageMode = 1;  // both set: the RAID reader serves
    App().ImagePath = testmedia::tempDir() + "/none.img";
    std::uint8_t buf[512];
    EXPECT_EQ(ReadWriteSectors(0x80, 77, buf, 512), 1);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seenSector, 77u);
    EXPECT_EQ(buf[0], 0x5A);

    EXPECT_EQ(ReadWriteSectors(0x80, 1, buf, 0), 0);
    EXPECT_EQ(ReadWriteSectors(0x80, 0x8000000000000000ull, buf, 512), 0);
    EXPECT_EQ(calls, 1);  // neither reached the RAID reader
}

TEST_F(SectorAccess, HandleReadsAtSectorTimes512)
{
    RecordingSource src;
    std::uint8_t buf[512];
    EXPECT_EQ(ReadWriteSectors(2, 0x8000000000ull, buf, 512, &src), 1);
    EXPECT_EQ(src.lastOffset, 1ull << 48);
    // A sector whose byte position does not fit 64 bits is refused.
    EXPECT_EQ(ReadWriteSectors(2, 1ull << 56, buf, 512, &src), 0);
}

TEST_F(SectorAccess, DeviceMapDisksAndVolumes)
{
    const auto disk0 = patterned(2048);
    const QString a = testmedia::writeTempFile("a.img", disk0);
    const QString mbr = testmedia::path("mbr.img");
    useDeviceMap(QStringLiteral("disk0=%1,disk1=%2:removable").arg(a, mbr));

    std::uint8_t buf[1024];
    ASSERT_EQ(ReadWriteSectors(0x80, 12, buf, 1024), 1);
    EXPECT_EQ(0, std::memcmp(buf, disk0.data() + 12 * 512, 1024));
    EXPECT_EQ(ReadWriteSectors(0x80, 2047, buf, 1024), 0);  // runs past the end
    EXPECT_EQ(ReadWriteSectors(0x82, 0, buf, 512), 0);       // no such disk

    std::uint64_t count = 99;
    GetDiskSectorCount(0x80, count);
    EXPECT_EQ(count, 2048u);
    GetDiskSectorCount(0x81, count);
    EXPECT_EQ(count, 64u * 2048);
    GetDiskSectorCount(0x85, count);
    EXPECT_EQ(count, 0u);

    std::uint8_t fixed = 0, removable = 0;
    EXPECT_EQ(EnumeratePhysicalDisks(fixed, removable), 1);
    EXPECT_EQ(fixed, 1);
    EXPECT_EQ(removable, 1);
    EXPECT_EQ(FixedDiskFlags[0], 1);
    EXPECT_EQ(RemovableDiskFlags[1], 1);
    EXPECT_EQ(FixedDiskFlags[1], 0);

    // Volume 0 is the first partition of disk1 (disk0 has no table and no
    // file system): it holds the FAT12 volume copied in at sector 2048.
    const auto devices = CurrentDevices();
    ASSERT_GE(devices->volumes.size(), 4u);
    EXPECT_EQ(devices->volumes[0].hostDisk, 0x81);
    EXPECT_EQ(devices->volumes[0].startSector, 2048u);
    const auto fat12 = testmedia::readFile(testmedia::path("fat12.img"));
    ASSERT_EQ(ReadWriteSectors(0, 0, buf, 1024), 1);
    EXPECT_EQ(0, std::memcmp(buf, fat12.data(), 1024));
    // Reads stop at the end of the volume, not of the disk.
    EXPECT_EQ(ReadWriteSectors(0, 16383, buf, 1024), 0);
    EXPECT_EQ(ReadWriteSectors(0, 16383, buf, 512), 1);
}

TEST(DeviceMap, Parse)
{
    struct Case {
        const char* text;
        bool ok;
        int disks;
    } cases[] = {
        {"disk0=/a.img", true, 1},
        {"disk1=/b.img:removable,disk0=/a.img", true, 2},
        {"disk0=/a.img,disk0=/b.img", false, 0},
        {"sda=/a.img", false, 0},
        {"disk127=/a.img", false, 0},
        {"disk0", false, 0},
        {"", true, 0},
        {"disk0=/a.img:bad=10-20:bad=5-5:model=ST1000:serial=Z1D2:removable", true, 1},
        {"disk0=/a.img:bad=20-10", false, 0},
        {"disk0=/a.img:bad=x-3", false, 0},
        {"disk0=:removable", false, 0},
    };
    for (const Case& c : cases) {
        std::vector<PhysicalDisk> disks;
        QString error;
        EXPECT_EQ(ParseDeviceMap(QString::fromLatin1(c.text), disks, &error), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(int(disks.size()), c.disks) << c.text;
        } else {
            EXPECT_FALSE(error.isEmpty()) << c.text;
        }
    }
    std::vector<PhysicalDisk> disks;
    ASSERT_TRUE(ParseDeviceMap("disk1=/b.img:removable,disk0=/a.img", disks, nullptr));
    EXPECT_EQ(disks[0].id, 0x80);
    EXPECT_EQ(disks[0].path, QStringLiteral("/a.img"));
    EXPECT_FALSE(disks[0].removable);
    EXPECT_EQ(disks[1].id, 0x81);
    EXPECT_EQ(disks[1].path, QStringLiteral("/b.img"));
    EXPECT_TRUE(disks[1].removable);

    ASSERT_TRUE(ParseDeviceMap("disk0=/a:b.img:bad=10-20:model=ST1000:bad=5-5:serial=Z1D2", disks, nullptr));
    EXPECT_EQ(disks[0].path, QStringLiteral("/a:b.img"));
    EXPECT_EQ(disks[0].model, QStringLiteral("ST1000"));
    EXPECT_EQ(disks[0].serial, QStringLiteral("Z1D2"));
    ASSERT_EQ(disks[0].badSectors.size(), 2u);
    EXPECT_EQ(disks[0].badSectors[0].first, 5u);  // taken from the end
    EXPECT_EQ(disks[0].badSectors[1].last, 20u);
}

// Bad sectors of a mapped disk fail for every reader of its path: the disk,
// its volumes and the scanners' own path reads; other sectors read exactly.
TEST_F(SectorAccess, MappedBadSectorsFailLikeEio)
{
    const auto bytes = patterned(64);
    const QString path = testmedia::writeTempFile("bad.img", bytes);
    useDeviceMap(QStringLiteral("disk0=%1:bad=10-12").arg(path));
    std::vector<std::uint8_t> buf(4 * 512);
    struct Case {
        std::uint64_t sector;
        std::uint32_t sectors;
        int ok;
        std::size_t goodBytes;  // how much of the buffer holds the data
    } cases[] = {{0, 4, 1, 4 * 512}, {8, 4, 0, 2 * 512}, {10, 1, 0, 0}, {12, 2, 0, 0}, {13, 4, 1, 4 * 512}};
    for (const Case& c : cases) {
        std::memset(buf.data(), 0x55, buf.size());
        EXPECT_EQ(ReadWriteSectors(0x80, c.sector, buf.data(), c.sectors * 512), c.ok) << c.sector;
        EXPECT_EQ(0, std::memcmp(buf.data(), bytes.data() + c.sector * 512, c.goodBytes)) << c.sector;
        for (std::size_t i = c.goodBytes; i < c.sectors * 512; ++i) ASSERT_EQ(buf[i], 0) << c.sector;
    }
    auto src = SourceTable::Get(path);
    ASSERT_TRUE(src);
    EXPECT_EQ(src->ReadAt(9 * 512, buf.data(), 1024), 512u);
    // Unmapped again: every sector reads.
    useDeviceMap(QStringLiteral("disk0=%1").arg(path));
    EXPECT_EQ(ReadWriteSectors(0x80, 10, buf.data(), 512), 1);
}

// An image whose tail holds its description: reads past the data part fail
// in image mode and through the path alike.
TEST_F(SectorAccess, DataLengthBoundsAnImage)
{
    const auto bytes = patterned(64);
    App().ImagePath = testmedia::writeTempFile("bounded.img", bytes);
    App().ImageMode = 1;
    SourceTable::SetDataLength(App().ImagePath, 60 * 512);
    std::vector<std::uint8_t> buf(2 * 512);
    EXPECT_EQ(ReadWriteSectors(0xFF, 58, buf.data(), 1024), 1);
    EXPECT_EQ(ReadWriteSectors(0xFF, 59, buf.data(), 1024), 0);
    EXPECT_EQ(SourceTable::Get(App().ImagePath)->SizeBytes(), 60u * 512);
    SourceTable::SetDataLength(App().ImagePath, 0);
    EXPECT_EQ(ReadWriteSectors(0xFF, 59, buf.data(), 1024), 1);
}

TEST(DeviceMap, KernelNameOrder)
{
    QStringList names{"vda", "sdaa", "nvme10n1", "sdb", "nvme2n1", "sda", "mmcblk1", "sdz", "mmcblk0", "xvda",
                      "md1", "dm-10", "dm-2"};
    std::sort(names.begin(), names.end(), KernelNameLess);
    EXPECT_EQ(names, (QStringList{"dm-2", "dm-10", "md1", "mmcblk0", "mmcblk1", "nvme2n1", "nvme10n1", "sda", "sdb",
                                  "sdz", "sdaa", "vda", "xvda"}));
}
