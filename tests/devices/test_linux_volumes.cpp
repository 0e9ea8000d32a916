/*
 * Checks how volumes are found on Linux: parsing mount table text, looking up the mount point and
 * free space of a device, listing the volumes of disks, and probing an area for a file system. The
 * first test works on text alone and the second on the machine's real root file system. The others
 * use image files, which the listing test presents as disks through the BK_DEVICE_MAP environment
 * variable. That variable affects the whole process, so it is removed and the devices are
 * refreshed once the volumes have been read.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include "devices/BlockSource.h"
#include "devices/DriveIdMap.h"
#include "devices/LinuxVolumes.h"
#include "support/TestMedia.h"

TEST(LinuxVolumes, MountInfoLines)
{
    // Three lines are well formed; the broken one, the one with a device number of x:y and the
    // empty one must be skipped without ending the parse. Mount points carry octal escapes: \040
    // is a space, \011 a tab and \134 a backslash.
    const QByteArray text =
        "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
        "40 27 8:17 /data /srv/my\\040files rw - vfat /dev/sdb1 rw\n"
        "41 27 8:18 / /media/tab\\011and\\134back rw - ntfs3 /dev/sdb2 rw\n"
        "broken line\n"
        "42 27 x:y / /nowhere rw - tmpfs tmpfs rw\n"
        "\n";
    const auto entries = ParseMountInfo(text);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].major, 254u);
    EXPECT_EQ(entries[0].minor, 0u);
    EXPECT_EQ(entries[0].mountPoint, QStringLiteral("/"));
    EXPECT_EQ(entries[1].minor, 17u);
    EXPECT_EQ(entries[1].root, QStringLiteral("/data"));
    EXPECT_EQ(entries[1].mountPoint, QStringLiteral("/srv/my files"));
    EXPECT_EQ(entries[2].mountPoint, QStringLiteral("/media/tab\tand\\back"));
}

TEST(LinuxVolumes, FreeSpaceOfTheRootFileSystem)
{
    struct stat st {};
    ASSERT_EQ(::stat("/", &st), 0);
    // The device number of "/" is split into major and minor, the same pair that the mount table
    // lists, to find the mount point again.
    const auto mp = MountPointOfDevice(major(st.st_dev), minor(st.st_dev));
    ASSERT_TRUE(mp.has_value());
    const auto free = FreeBytesAt(*mp);
    ASSERT_TRUE(free.has_value());
    struct statvfs vfs {};
    ASSERT_EQ(::statvfs(mp->toLocal8Bit().constData(), &vfs), 0);
    // f_bfree counts free blocks including those reserved for root, unlike f_bavail, and is
    // measured in units of f_frsize.
    const std::uint64_t expected = std::uint64_t(vfs.f_bfree) * vfs.f_frsize;
    // The values are unsigned, so the smaller is taken from the larger to keep the difference from
    // wrapping round.
    const std::uint64_t diff = *free > expected ? *free - expected : expected - *free;
    EXPECT_LT(diff, std::uint64_t(256) << 20);  // other tests write files meanwhile
    EXPECT_FALSE(FreeBytesAt(testmedia::tempDir() + QStringLiteral("/absent")).has_value());
    // These are the largest 12-bit major and 20-bit minor number, a device that is not expected to
    // be mounted.
    EXPECT_FALSE(MountPointOfDevice(4095, 1048575).has_value());
}

TEST(LinuxVolumes, VolumesOfDeviceMapImages)
{
    // The map names two disks; the ":removable" suffix on the second is what makes its volumes
    // report Removable below. The final 1 overwrites a value already in the environment.
    setenv("BK_DEVICE_MAP",
           QStringLiteral("disk0=%1,disk1=%2:removable")
               .arg(testmedia::path("dl-mbr.img"), testmedia::path("dl-stick.img"))
               .toLocal8Bit()
               .constData(),
           1);
    const auto volumes = QueryLinuxVolumes(*RefreshDevices());
    // The map is taken away before the first assertion, so a failed ASSERT cannot leave the image
    // disks in place for later tests.
    unsetenv("BK_DEVICE_MAP");
    RefreshDevices();

    struct Expect {
        const char* name;
        const char* type;
        const char* version;
        const char* label;
        std::uint32_t disk;
        // Positions are in 512-byte sectors: disk0p1 has 81920 of them, which is 41943040 bytes.
        // The names go from p2 to p5 because Linux numbers the logical partitions of an MBR disk
        // from 5.
        std::uint64_t start, count;
        bool removable;
    } expected[] = {
        {"disk0p1", "vfat", "FAT32", "DLFAT32", 0, 2048, 81920, false},
        {"disk0p2", "ntfs", "", "DLNTFS", 0, 83968, 49152, false},
        {"disk0p5", "ext4", "1.0", "LINUXROOT", 0, 135168, 49152, false},
        {"disk0p6", "vfat", "FAT16", "DLFAT16", 0, 186368, 61440, false},
        {"disk1p1", "vfat", "FAT16", "STICK", 1, 2048, 32768, true},
        {"disk1p2", "ext2", "1.0", "STICKLNX", 1, 34816, 30720, true},
    };
    ASSERT_EQ(volumes.size(), std::size(expected));
    for (std::size_t i = 0; i < volumes.size(); ++i) {
        const LinuxVolumeInfo& v = volumes[i];
        const Expect& e = expected[i];
        // Letter is the position in the whole list, so it runs on from disk0 to disk1 and does not
        // start again.
        EXPECT_EQ(v.Letter, i);
        EXPECT_EQ(v.Name, QString::fromLatin1(e.name));
        EXPECT_TRUE(v.Opened && v.Probed) << e.name;
        EXPECT_EQ(v.FsType, QString::fromLatin1(e.type)) << e.name;
        // An empty version in the table means that it is not checked, as for NTFS.
        if (*e.version) {
            EXPECT_EQ(v.FsVersion, QString::fromLatin1(e.version)) << e.name;
        }
        EXPECT_EQ(v.Label, QString::fromLatin1(e.label)) << e.name;
        EXPECT_EQ(v.Removable, e.removable) << e.name;
        EXPECT_EQ(v.SizeBytes, e.count * 512) << e.name;
        EXPECT_EQ(v.FreeBytes, kFreeBytesUnknown) << e.name;  // images are not mounted
        EXPECT_TRUE(v.MountPoint.isEmpty());
        EXPECT_FALSE(v.Layout.Spanned);
        ASSERT_EQ(v.Layout.Extents.size(), 1u) << e.name;
        EXPECT_EQ(v.Layout.Extents[0].DiskNumber, e.disk);
        EXPECT_EQ(v.Layout.Extents[0].StartSector, e.start);
        // EndSector is exclusive: disk0p1 ends at 2048 + 81920 = 83968, which is the start of
        // disk0p2.
        EXPECT_EQ(v.Layout.Extents[0].EndSector, e.start + e.count);
    }
}

TEST(LinuxVolumes, ProbeOfEmptyAndMissingAreas)
{
    const QString zero = testmedia::writeTempFile("zero.img", std::vector<std::uint8_t>(1 << 20, 0));
    // An area without a file system is a successful probe with an empty type. A file that cannot
    // be opened has both flags false, so callers can tell the two apart.
    const FsProbeResult empty = ProbeFileSystem(zero, 4096, 512 * 1024);
    EXPECT_TRUE(empty.opened);
    EXPECT_TRUE(empty.probed);
    EXPECT_TRUE(empty.type.isEmpty());

    const FsProbeResult missing = ProbeFileSystem(testmedia::tempDir() + QStringLiteral("/none.img"), 0, 512);
    EXPECT_FALSE(missing.opened);
    EXPECT_FALSE(missing.probed);

    // A FAT volume found at its offset inside a disk image.
    const FsProbeResult fat = ProbeFileSystem(testmedia::path("dl-mbr.img"), 186368ull * 512, 61440ull * 512);
    EXPECT_EQ(fat.type, QStringLiteral("vfat"));
    EXPECT_EQ(fat.version, QStringLiteral("FAT16"));
    EXPECT_EQ(fat.label, QStringLiteral("DLFAT16"));
    SourceTable::Clear();

    // A device name that does not exist counts as not spanned.
    EXPECT_FALSE(IsSpannedDevice(QStringLiteral("no-such-device-xyz")));
}
