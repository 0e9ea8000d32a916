/*
 * Builds disk images in memory, lets the drive list builder walk them, and compares the resulting
 * nodes with positions, names and file-system codes worked out by hand. Image saves a temporary
 * file, imageVolumes appends its partitions to the shared list, and liveNodes copies the nodes out
 * under the list lock. Other tests hand the builder made-up volumes, or run a full rebuild on
 * devices named in BK_DEVICE_MAP. The list, the current drive and the image mode are process-wide,
 * so the DriveList fixture resets them around its tests, and a test that wants a fresh second walk
 * calls clear first.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "devices/ByteReader.h"
#include "devices/DriveIdMap.h"
#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "devices/SectorAccess.h"
#include "support/TestMedia.h"

namespace {

// A disk image built sector by sector.
struct Image {
    std::vector<std::uint8_t> bytes;
    // Starts as zeros, so any field a test does not write reads as absent: no signature, no
    // partition type, no sector count.
    explicit Image(std::size_t sectors) : bytes(sectors * 512, 0) {}
    std::uint8_t* at(std::uint64_t sector) { return bytes.data() + sector * 512; }
    // Copies the value in the host's byte order, which matches the disk format on a little-endian
    // machine. Sector and offset must lie inside the image, as with the other writers here.
    void put16(std::uint64_t sector, std::size_t off, std::uint16_t v) { std::memcpy(at(sector) + off, &v, 2); }
    void put32(std::uint64_t sector, std::size_t off, std::uint32_t v) { std::memcpy(at(sector) + off, &v, 4); }
    void put64(std::uint64_t sector, std::size_t off, std::uint64_t v) { std::memcpy(at(sector) + off, &v, 8); }
    void text(std::uint64_t sector, std::size_t off, const char* s) { std::memcpy(at(sector) + off, s, std::strlen(s)); }
    void signature(std::uint64_t sector) { put16(sector, 510, 0xAA55); }
    // Entry i (0-3) of the table at `sector`.
    void entry(std::uint64_t sector, int i, std::uint8_t type, std::uint32_t start, std::uint32_t count)
    {
        // The table starts at byte 446 with 16 bytes per entry, so entry 1 is at 462. Type, start
        // and count sit at +4, +8 and +12; the start is stored as given, relative or absolute as
        // the table needs.
        const std::size_t e = 446 + 16 * std::size_t(i);
        at(sector)[e + 4] = type;
        put32(sector, e + 8, start);
        put32(sector, e + 12, count);
        // Signing here makes one call enough for a valid table. A test that wants an unsigned
        // sector has to erase the signature afterwards.
        signature(sector);
    }
    // The count goes to byte 40 and leaves out the backup boot sector, as NTFS does. The sector
    // size stays zero, and the tests expect the count to be taken in 512-byte sectors then.
    void ntfs(std::uint64_t sector, std::uint64_t sectors)
    {
        text(sector, 3, "NTFS    ");
        put64(sector, 40, sectors);
        signature(sector);
    }
    // A FAT16 boot sector as mkfs.fat writes one (OEM name "mkfs.fat").
    void fat16(std::uint64_t sector)
    {
        // Both total-sector fields stay zero, so this boot sector identifies the file system
        // without telling how long the volume is.
        std::uint8_t* s = at(sector);
        s[0] = 0xEB; s[1] = 0x3C; s[2] = 0x90;
        text(sector, 3, "mkfs.fat");
        put16(sector, 11, 512);
        s[13] = 4;                    // sectors per cluster
        put16(sector, 14, 4);         // reserved
        s[16] = 2;                    // FATs
        put16(sector, 17, 512);       // root entries
        s[21] = 0xF8;
        put16(sector, 22, 32);        // sectors per FAT
        signature(sector);
    }
    void extSuperblock(std::uint64_t partitionStart, const char* volumeName, const char* lastMounted)
    {
        // An ext superblock lies 1024 bytes into its partition, which is two sectors. The magic is
        // at byte 56, the volume name at 120 and the last mount point at 136.
        const std::uint64_t sb = partitionStart + 2;
        put16(sb, 56, 0xEF53);
        if (volumeName) text(sb, 120, volumeName);
        if (lastMounted) text(sb, 136, lastMounted);
    }
    // Protective MBR and a GPT header whose entry array is at entryLba.
    void gptHeader(std::uint64_t entryLba, std::uint32_t count, std::uint32_t size)
    {
        // The protective entry covers the disk from sector 1 to its end. The header follows in
        // sector 1 with its checksums left at zero, so these tests rely on a walk that does not
        // demand them.
        entry(0, 0, 0xEE, 1, std::uint32_t(bytes.size() / 512 - 1));
        text(1, 0, "EFI PART");
        put64(1, 72, entryLba);
        put32(1, 80, count);
        put32(1, 84, size);
    }
    void gptEntry(std::uint64_t entryLba, std::uint32_t size, std::uint32_t index, const std::uint8_t guid[16],
                  std::uint64_t first, std::uint64_t last)
    {
        // Entries are spaced by the size the header states, not by a fixed 128 bytes: index 3 with
        // 256-byte entries at sector 10 lands at 5120 + 768 = 5888. Both first and last sector
        // belong to the partition.
        std::uint8_t* e = bytes.data() + entryLba * 512 + std::size_t(index) * size;
        std::memcpy(e, guid, 16);
        std::memcpy(e + 32, &first, 8);
        std::memcpy(e + 40, &last, 8);
    }
    // Writes the bytes as they are at this moment; a test that changes the image later must save
    // it again.
    QString save(const char* name) const { return testmedia::writeTempFile(QString::fromLatin1(name), bytes); }
};

// On-disk byte order of the two GUIDs the walks know.
const std::uint8_t kLinuxGuid[16] = {0xAF, 0x3D, 0xC6, 0x0F, 0x83, 0x84, 0x72, 0x47,
                                     0x8E, 0x79, 0x3D, 0x69, 0xD8, 0x47, 0x7D, 0xE4};
const std::uint8_t kBasicGuid[16] = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                                     0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};

// A copy of the fields the tests compare, so results stay usable after the lock is released and
// the list is replaced.
struct NodeView {
    std::uint16_t id;
    std::uint8_t type;
    std::uint64_t start, count, end;
    std::uint8_t code, subtype;
    QString name, fsName;
};

// Copies the nodes in list order. 0xFF stands for every node type; another value keeps just the
// nodes of that type.
std::vector<NodeView> liveNodes(std::uint8_t onlyType = 0xFF)
{
    std::vector<NodeView> out;
    QMutexLocker lock(&DriveListLock());
    for (const DriveNode* n = App().DriveList; n; n = n->NextNode) {
        if (onlyType != 0xFF && n->NodeType != onlyType) continue;
        const DriveRecord& r = *n->NodeRecord;
        // Disks and volumes keep their display text in different fields, so the record's form
        // decides which one becomes the name.
        out.push_back({n->NodeId, n->NodeType, r.StartSector, r.SectorCount, r.EndSector, r.FsCode, r.FsSubtype,
                       r.Form == RecordForm::Disk ? r.DiskLetters : r.VolumeRoot, r.FileSystemName});
    }
    return out;
}

class DriveList : public ::testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override
    {
        // The list is emptied first and the variable unset before the refresh, so that the devices
        // are read again without the test's map and the next test does not inherit them.
        clear();
        App().ImageMode = 0;
        App().ImagePath.clear();
        unsetenv("BK_DEVICE_MAP");
        RefreshDevices();
        SourceTable::Clear();
    }
    // Drops the selection before the list it may point into is replaced. The inner scope releases
    // the lock before InstallDriveList is called.
    static void clear()
    {
        {
            QMutexLocker lock(&DriveListLock());
            App().CurrentDrive = nullptr;
        }
        InstallDriveList(nullptr, 0);
    }
    static void useDeviceMap(const QString& value)
    {
        // The variable has to be set before the refresh, which is what makes the new map take
        // effect.
        setenv("BK_DEVICE_MAP", value.toLocal8Bit().constData(), 1);
        RefreshDevices();
    }
    // Appends to the shared list and then returns every image partition in it, including those of
    // earlier walks. Without a clear in between, indexes start at the older nodes.
    static std::vector<NodeView> imageVolumes(const QString& path)
    {
        CCreateDiskDriveList builder;
        builder.AddImageVolumes(path, 0);
        return liveNodes(NodeImagePartition);
    }
};

// A volume that was opened and probed, with its letter in both places the builder may look. It has
// no extents, label or free space until the test adds them.
LinuxVolumeInfo volume(DriveId letter, const char* name, const char* type, const char* version,
                       std::uint64_t bytes)
{
    LinuxVolumeInfo v;
    v.Letter = letter;
    v.Name = QString::fromLatin1(name);
    v.Opened = v.Probed = true;
    v.FsType = QString::fromLatin1(type);
    v.FsVersion = QString::fromLatin1(version);
    v.SizeBytes = bytes;
    v.Layout.Letter = letter;
    return v;
}

// Index 0 is the first node built. The index must exist, and the reference points into the
// builder's own list, so it must be used while the builder still holds that list.
const DriveRecord& recordOf(const CCreateDiskDriveList& b, int index)
{
    const DriveNode* n = b.BuiltList();
    for (int i = 0; i < index && n; ++i) n = n->NextNode;
    EXPECT_NE(n, nullptr);
    return *n->NodeRecord;
}

}  // namespace

// ---------------------------------------------------------------- image partitions

TEST_F(DriveList, ImageNtfsPartitionEndsWhereItsBootSectorSays)
{
    // The image is much shorter than the partition it describes; it just has to contain the boot
    // sector at 2048. The end is 2048 + 409599 = 411647, one less than start plus the table's
    // count.
    Image img(4096);
    img.entry(0, 0, 0x07, 2048, 409600);
    img.ntfs(2048, 409599);
    const auto nodes = imageVolumes(img.save("ntfs.img"));
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].type, NodeImagePartition);
    EXPECT_EQ(nodes[0].start, 2048u);
    EXPECT_EQ(nodes[0].count, 409600u);
    EXPECT_EQ(nodes[0].end, 411647u);
    EXPECT_EQ(nodes[0].code, FsCodeNtfs);
    EXPECT_EQ(nodes[0].subtype, 7);
    EXPECT_EQ(nodes[0].name, QStringLiteral("IMG_Volume 1"));
    EXPECT_EQ(nodes[0].fsName, QStringLiteral("NTFS"));

    // A sector count beyond 32 bits is taken whole.
    clear();
    // Cut to 32 bits this count would be 5 and the end would be 2053, so the check tells the two
    // readings apart.
    img.put64(2048, 40, 0x100000005ull);
    const auto big = imageVolumes(img.save("ntfs-big.img"));
    ASSERT_EQ(big.size(), 1u);
    EXPECT_EQ(big[0].end, 2048u + 0x100000005ull);
}

TEST_F(DriveList, WholeImageVolumeFillsWhatItsBootSectorCounts)
{
    // Images written whole by mkntfs, mkfs.fat and mkfs.exfat: the volume
    // fills the image, counted in 512-byte sectors whatever the volume's own
    // sector size (4 KiB on ntfs-4kn.img); an NTFS volume ends at its backup
    // boot sector.
    struct Case {
        const char* image;
        std::uint8_t code;
        // How far the end stays below the image's sector count. One 4 KiB backup boot sector is 8
        // sectors of 512 bytes, one of 512 bytes is 1, and FAT and exFAT volumes have none at
        // their end.
        std::uint64_t endBeforeCount;
    } cases[] = {{"ntfs-4kn.img", FsCodeNtfs, 8}, {"ntfs-plain.img", FsCodeNtfs, 1}, {"fat16.img", FsCodeFat, 0},
                 {"fat32.img", FsCodeFat, 0},     {"exfat-8m.img", FsCodeExFat, 0}};
    for (const Case& c : cases) {
        clear();
        const QString path = testmedia::path(c.image);
        const auto nodes = imageVolumes(path);
        ASSERT_EQ(nodes.size(), 1u) << c.image;
        const std::uint64_t sectors = std::uint64_t(QFileInfo(path).size()) / 512;
        EXPECT_EQ(nodes[0].start, 0u) << c.image;
        EXPECT_EQ(nodes[0].count, sectors) << c.image;
        EXPECT_EQ(nodes[0].end, sectors - c.endBeforeCount) << c.image;
        EXPECT_EQ(nodes[0].code, c.code) << c.image;
    }
}

TEST(BootSectorVolumeSectors, CountsOf512ByteSectorsAndNothingForNonsense)
{
    auto boot = [](const char* image) {
        std::array<std::uint8_t, 512> s{};
        QFile f(testmedia::path(image));
        // An EXPECT is used because an ASSERT returns without a value and cannot stand in a lambda
        // that returns the sector.
        EXPECT_TRUE(f.open(QIODevice::ReadOnly) && f.read(reinterpret_cast<char*>(s.data()), 512) == 512) << image;
        return s;
    };
    auto put64 = [](std::array<std::uint8_t, 512>& s, std::size_t at, std::uint64_t v) {
        for (int i = 0; i < 8; ++i) s[at + i] = std::uint8_t(v >> (8 * i));
    };
    auto ntfs = boot("ntfs-4kn.img");  // 4 KiB sectors
    // The stored count leaves out the backup boot sector, hence the + 1. Each 4 KiB sector then
    // counts as 8 sectors of 512 bytes.
    EXPECT_EQ(BootSectorVolumeSectors(ntfs.data()), (ByteReader(ntfs.data(), 512).le64or(40) + 1) * 8);
    // Adding one for the backup sector would wrap this count to zero.
    put64(ntfs, 40, UINT64_MAX);
    EXPECT_EQ(BootSectorVolumeSectors(ntfs.data()), 0u);
    // 2^61 sectors times 8 is 2^64, one more than a 64-bit count can hold, so the overflow must
    // give 0 and not a wrapped number.
    put64(ntfs, 40, 1ull << 61);  // more than 2^64 bytes
    EXPECT_EQ(BootSectorVolumeSectors(ntfs.data()), 0u);
    auto exfat = boot("exfat-8m.img");
    // 16384 * 512 bytes is exactly 8 MiB.
    EXPECT_EQ(BootSectorVolumeSectors(exfat.data()), 16384u);
    // Byte 108 is a power of two: 9 means 512 bytes and 12 means 4096. The stored count stays the
    // same, so the result grows eightfold. 13 is beyond the largest size exFAT allows.
    exfat[108] = 12;  // 4 KiB sectors
    EXPECT_EQ(BootSectorVolumeSectors(exfat.data()), 16384u * 8);
    exfat[108] = 13;
    EXPECT_EQ(BootSectorVolumeSectors(exfat.data()), 0u);
    auto fat = boot("fat16.img");  // fills the image
    const std::uint64_t fatSectors = std::uint64_t(QFileInfo(testmedia::path("fat16.img")).size()) / 512;
    EXPECT_EQ(BootSectorVolumeSectors(fat.data()), fatSectors);
    // The size is little-endian: bytes 0 and 4 read as 0x0400, or 1024, which doubles the count in
    // 512-byte sectors.
    fat[11] = 0, fat[12] = 4;  // 1 KiB sectors
    EXPECT_EQ(BootSectorVolumeSectors(fat.data()), 2 * fatSectors);
    std::array<std::uint8_t, 512> zero{};
    EXPECT_EQ(BootSectorVolumeSectors(zero.data()), 0u);
}

TEST_F(DriveList, ImagePartitionKindsByType)
{
    struct Case {
        std::uint8_t type;
        // Writes a boot sector into the partition. With a null pointer the sector stays zero and
        // the partition type alone decides; the last two cases show that a recognised boot sector
        // overrides type 0x07.
        void (*boot)(Image&, std::uint64_t);
        std::uint8_t subtype, code;
        const char* fsName;
    } cases[] = {
        {0x01, nullptr, 0, 2, "FAT"},
        {0x04, nullptr, 1, 2, "FAT"},
        {0x06, nullptr, 1, 2, "FAT"},
        {0x0E, nullptr, 1, 2, "FAT"},
        {0x0B, nullptr, 2, 2, "FAT32"},
        {0x0C, nullptr, 2, 2, "FAT32"},
        {0x83, nullptr, 0x83, 0, "EXTx"},  // no scanner reads ext: no file-system code
        {0x07, nullptr, 7, 4, "NTFS"},
        {0x42, nullptr, 0x42, 4, "NTFS"},
        {0x87, nullptr, 0x87, 4, "NTFS"},
        {0x07, [](Image& i, std::uint64_t s) { i.fat16(s); }, 1, 2, "FAT"},
        {0x07, [](Image& i, std::uint64_t s) { i.text(s, 3, "EXFAT   "); }, 3, 3, "exFAT"},
    };
    for (const Case& c : cases) {
        clear();
        Image img(256);
        img.entry(0, 0, c.type, 64, 128);
        if (c.boot) c.boot(img, 64);
        const auto nodes = imageVolumes(img.save("kind.img"));
        ASSERT_EQ(nodes.size(), 1u) << int(c.type);
        EXPECT_EQ(nodes[0].subtype, c.subtype) << int(c.type);
        EXPECT_EQ(nodes[0].code, c.code) << int(c.type);
        EXPECT_EQ(nodes[0].fsName, QString::fromLatin1(c.fsName)) << int(c.type);
        // None of these boot sectors states a length, so the end falls back to start plus count,
        // 64 + 128 = 192. That is one past the last sector, unlike the inclusive end of a GPT
        // partition.
        EXPECT_EQ(nodes[0].end, 192u) << int(c.type);
    }
    // Types the walk does not know add nothing.
    clear();
    Image other(256);
    other.entry(0, 0, 0xA5, 64, 128);
    other.entry(0, 1, 0x82, 200, 10);
    EXPECT_TRUE(imageVolumes(other.save("other.img")).empty());
}

TEST_F(DriveList, ExtendedChainIsNumberedOnAndASecondImageStartsAgain)
{
    // MBR: FAT16 primary, extended at 100; EBR at 100: logical at +10, link
    // to +50; EBR at 150: logical at +10, link to +80; EBR at 180: logical.
    Image img(400);
    img.entry(0, 0, 0x06, 10, 50);
    img.entry(0, 1, 0x05, 100, 250);
    // A logical partition's start counts from the table that holds it: 100 + 10 = 110 here, and
    // 150 + 10 = 160 in the next table.
    img.entry(100, 0, 0x0E, 10, 20);
    img.entry(100, 1, 0x05, 50, 40);
    img.entry(150, 0, 0x0B, 10, 20);
    // A link counts from the start of the outermost extended partition, not from the table it
    // stands in: 100 + 80 = 180. Counted from 150 it would lead to the empty sector 230 and lose
    // the last logical partition.
    img.entry(150, 1, 0x05, 80, 40);
    img.entry(180, 0, 0x83, 10, 20);
    const QString path = img.save("chain.img");
    const auto nodes = imageVolumes(path);
    ASSERT_EQ(nodes.size(), 4u);
    const std::uint64_t starts[] = {10, 110, 160, 190};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(nodes[i].start, starts[i]) << i;
        EXPECT_EQ(nodes[i].id, kFirstVolumeNodeId + i) << i;
    }
    EXPECT_EQ(nodes[2].name, QStringLiteral("IMG_Volume 3"));
    EXPECT_EQ(nodes[3].name, QStringLiteral("Volume 1"));  // ext without superblock: not numbered with the others

    // The same image again: numbers restart at 1, ids go on.
    CCreateDiskDriveList again;
    // The list is not cleared, so the four new nodes follow the old ones at indexes 4 to 7.
    again.AddImageVolumes(path, 0);
    const auto all = liveNodes(NodeImagePartition);
    ASSERT_EQ(all.size(), 8u);
    EXPECT_EQ(all[4].name, QStringLiteral("IMG_Volume 1"));
    // The eighth node continues from the ids already in the list. Restarting with the names would
    // give two nodes the same id.
    EXPECT_EQ(all[7].id, kFirstVolumeNodeId + 7);
}

TEST_F(DriveList, LoopingAndBranchingExtendedTablesEnd)
{
    // EBR 100 links to itself, to 150 and to 160; EBR 150 links back to 100;
    // EBR 160 links to 150 and to itself. Each table is read once.
    Image img(400);
    img.entry(0, 0, 0x05, 100, 200);
    img.entry(100, 0, 0x06, 1, 10);
    // Links count from the extended partition at 100, so offset 0 is sector 100 itself, 50 is
    // sector 150 and 60 is sector 160, whichever table holds the link.
    img.entry(100, 1, 0x05, 0, 10);
    img.entry(100, 2, 0x05, 50, 10);
    img.entry(100, 3, 0x05, 60, 10);
    img.entry(150, 0, 0x0C, 1, 5);
    img.entry(150, 1, 0x05, 0, 10);
    img.entry(160, 0, 0x0C, 1, 5);
    img.entry(160, 1, 0x05, 50, 10);
    img.entry(160, 2, 0x05, 60, 10);
    const auto nodes = imageVolumes(img.save("loop.img"));
    // One logical partition per table. A second visit to any of the three would add a duplicate
    // node, and without a record of visited tables the walk would not end.
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes[0].start, 101u);
    EXPECT_EQ(nodes[1].start, 151u);
    EXPECT_EQ(nodes[2].start, 161u);

    // A chain deeper than the walk follows: a fresh table every sector.
    clear();
    Image deep(700);
    deep.entry(0, 0, 0x05, 1, 600);
    // The table in sector s links to 1 + s, the next sector, so no table comes up twice.
    // Remembering visited tables cannot stop this walk; the limit on logical partitions has to.
    for (std::uint32_t s = 1; s < 600; ++s) {
        deep.entry(s, 0, 0x06, 0, 1);
        deep.entry(s, 1, 0x05, s, 1);
    }
    EXPECT_EQ(imageVolumes(deep.save("deep.img")).size(), std::size_t(kMaxLogicalPartitions));
}

TEST_F(DriveList, GptEntriesAreReadWhereTheHeaderPutsThem)
{
    // Entry array at sector 10, 256-byte entries; entries 0, 2 and 4 unused.
    Image img(2048);
    // Eight entries of 256 bytes fill sectors 10 to 13. A walk that assumed sector 2 or 128-byte
    // entries would miss the partitions or read the wrong ones.
    img.gptHeader(10, 8, 256);
    img.gptEntry(10, 256, 1, kLinuxGuid, 100, 199);
    img.gptEntry(10, 256, 3, kBasicGuid, 300, 499);
    img.fat16(300);
    img.gptEntry(10, 256, 5, kBasicGuid, 600, 899);
    img.ntfs(600, 299);
    img.gptEntry(10, 256, 7, kBasicGuid, 1000, 1099);
    img.put16(1002, 56, 0xEF53);  // ext magic at byte 1080
    const auto nodes = imageVolumes(img.save("gpt10.img"));
    ASSERT_EQ(nodes.size(), 4u);
    EXPECT_EQ(nodes[0].start, 100u);
    // Both ends are included: 199 - 100 + 1 = 100 sectors, while the end stays 199.
    EXPECT_EQ(nodes[0].count, 100u);
    EXPECT_EQ(nodes[0].end, 199u);
    EXPECT_EQ(nodes[0].subtype, 0x83);
    EXPECT_EQ(nodes[1].code, FsCodeFat);  // a FAT volume in a basic-data partition
    EXPECT_EQ(nodes[1].subtype, FsSubFat16);
    EXPECT_EQ(nodes[1].fsName, QStringLiteral("FAT"));
    EXPECT_EQ(nodes[2].code, FsCodeNtfs);
    EXPECT_EQ(nodes[2].fsName, QStringLiteral("NTFS"));
    EXPECT_EQ(nodes[3].subtype, 0x83);
    EXPECT_EQ(nodes[3].fsName, QStringLiteral("EXTx"));
    // Two counters run side by side: ext partitions without a name of their own take "Volume n",
    // the others "IMG_Volume n". Nodes 0 and 3 therefore get 1 and 2, as do nodes 1 and 2.
    EXPECT_EQ(nodes[0].name, QStringLiteral("Volume 1"));
    EXPECT_EQ(nodes[1].name, QStringLiteral("IMG_Volume 1"));
    EXPECT_EQ(nodes[2].name, QStringLiteral("IMG_Volume 2"));
    EXPECT_EQ(nodes[3].name, QStringLiteral("Volume 2"));

    // A header that claims an absurd entry size is no GPT.
    clear();
    // Three bytes cannot hold even the 16-byte type GUID. The protective entry in sector 0 must
    // not turn into a partition of its own when the GPT is rejected.
    img.put32(1, 84, 3);
    EXPECT_TRUE(imageVolumes(img.save("gptbad.img")).empty());
}

TEST_F(DriveList, SectorZeroWithoutATableAddsNothing)
{
    // A FAT boot sector whose boot code happens to look like partition entries.
    Image fat(256);
    fat.fat16(0);
    // The entries are laid over the boot code and leave the FAT fields intact. Sector 0 still
    // classifies as a FAT volume, which must win over the signed table-like bytes.
    fat.entry(0, 0, 0x07, 10, 10);
    fat.entry(0, 1, 0x83, 30, 10);
    EXPECT_TRUE(imageVolumes(fat.save("fatdisk.img")).empty());

    // Entries without the 0x55AA signature.
    Image unsigned_(256);
    unsigned_.entry(0, 0, 0x0C, 10, 10);
    // Has to come after entry, which writes the signature itself.
    unsigned_.put16(0, 510, 0);
    EXPECT_TRUE(imageVolumes(unsigned_.save("nosig.img")).empty());

    // A missing image adds nothing; an image shorter than its table says
    // keeps what the partition type alone tells.
    EXPECT_TRUE(imageVolumes(testmedia::tempDir() + QStringLiteral("/missing.img")).empty());
    // Sector 0 is the whole file, so the boot sector at 2048 cannot be read. Type 0x07 then gives
    // NTFS, and the end is 2048 + 4096 = 6144.
    Image cut(1);
    cut.entry(0, 0, 0x07, 2048, 4096);
    const auto nodes = imageVolumes(cut.save("cut.img"));
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].end, 2048u + 4096u);
    EXPECT_EQ(nodes[0].fsName, QStringLiteral("NTFS"));
}

TEST_F(DriveList, ImagePartitionIdsDoNotRepeatDiskIds)
{
    // A list holding only disk 0x80: the next node is not 0x81.
    auto disk = std::make_unique<DriveNode>();
    disk->NodeId = 0x80;
    disk->NodeType = NodeFixedDisk;
    disk->NodeRecord = DriveRecord::MakeDisk();
    std::vector<std::unique_ptr<DriveNode>> nodes;
    nodes.push_back(std::move(disk));
    // Ownership of the nodes moves into the shared list, so the walk below finds a list that is
    // not empty.
    AppendDriveNodes(std::move(nodes));

    Image img(256);
    img.entry(0, 0, 0x0C, 10, 10);
    img.entry(0, 1, 0x0C, 30, 10);
    const auto parts = imageVolumes(img.save("ids.img"));
    ASSERT_EQ(parts.size(), 2u);
    // Partition ids start in the volume range even though the last node is 0x80. Taking last id
    // plus one would give 0x81, which is the id of a second disk.
    EXPECT_EQ(parts[0].id, kFirstVolumeNodeId);
    EXPECT_EQ(parts[1].id, kFirstVolumeNodeId + 1);
}

// ---------------------------------------------------------------- boot sectors and names

TEST(DriveListNames, ExtSuperblockName)
{
    struct Case {
        bool magic;
        const char* volumeName;
        // A last mount point that begins with a slash wins over the volume name; anything else
        // there is ignored. The reader takes at most 16 bytes of either field.
        const char* lastMounted;
        const char* expected;
    } cases[] = {
        {true, "DATA", nullptr, "DATA"},
        {true, nullptr, "/srv/data", "/srv/data"},
        {true, "DATA", "/srv/data", "/srv/data"},
        {true, "DATA", "srv", "DATA"},                      // not a path
        {true, nullptr, "/0123456789abcdefXYZ", "/0123456789abcde"},  // 16 bytes
        {true, "0123456789abcdefXYZ", nullptr, "0123456789abcdef"},
        {true, nullptr, nullptr, ""},
        {false, "DATA", "/srv", ""},                          // no ext superblock
    };
    for (const Case& c : cases) {
        std::uint8_t sb[512] = {};
        if (c.magic) sb[56] = 0x53, sb[57] = 0xEF;
        // Cut to 16 bytes because the next field starts at 136, right after 120 + 16. A longer
        // copy would spill into the mount point.
        if (c.volumeName) std::memcpy(sb + 120, c.volumeName, std::min<std::size_t>(16, std::strlen(c.volumeName)));
        if (c.lastMounted) std::memcpy(sb + 136, c.lastMounted, std::strlen(c.lastMounted));
        EXPECT_EQ(ExtVolumeName(sb), QString::fromLatin1(c.expected)) << c.expected;
    }
}

TEST(DriveListNames, BootSectorKinds)
{
    Image img(1);
    img.fat16(0);
    // A value outside the expected results, so the check below proves that the classifier wrote
    // the subtype.
    std::uint8_t sub = 9;
    EXPECT_EQ(ClassifyBootSector(img.at(0), &sub), BootSectorKind::Fat);  // OEM "mkfs.fat"
    EXPECT_EQ(sub, FsSubFat16);

    Image fat32 = img;
    fat32.put16(0, 14, 32);
    // A zero in the 16-bit FAT size marks FAT32, whose size is the 32-bit field at byte 36. Byte
    // 44 holds the first cluster of the root directory.
    fat32.put16(0, 22, 0);
    fat32.put32(0, 36, 1000);
    fat32.put32(0, 44, 2);
    EXPECT_EQ(ClassifyBootSector(fat32.at(0), &sub), BootSectorKind::Fat);
    EXPECT_EQ(sub, FsSubFat32);

    // A FAT16 boot sector whose FAT size alone is past FAT16's reach is
    // still a FAT volume's; without its other fields it is none.
    Image fatSize = img;
    // 0x0700 is 1792 sectors per FAT, though 65536 two-byte entries need just 256. The fields are
    // consistent otherwise, so the sector still counts as FAT16.
    fatSize.put16(0, 19, 65000);
    fatSize.put16(0, 22, 0x0700);
    EXPECT_EQ(ClassifyBootSector(fatSize.at(0), &sub), BootSectorKind::Fat);
    EXPECT_EQ(sub, FsSubFat16);
    Image fatSizeNoRoot = fatSize;
    fatSizeNoRoot.put16(0, 17, 0);
    EXPECT_EQ(ClassifyBootSector(fatSizeNoRoot.at(0)), BootSectorKind::None);
    Image fatSizeNoMedia = fatSize;
    fatSizeNoMedia.at(0)[21] = 0;
    EXPECT_EQ(ClassifyBootSector(fatSizeNoMedia.at(0)), BootSectorKind::None);

    Image noSig = img;
    noSig.put16(0, 510, 0);
    EXPECT_EQ(ClassifyBootSector(noSig.at(0)), BootSectorKind::None);
    Image badSize = img;
    // 500 is not a power of two, so it cannot be a sector size; a single bad field is enough to
    // reject the sector.
    badSize.put16(0, 11, 500);
    EXPECT_EQ(ClassifyBootSector(badSize.at(0)), BootSectorKind::None);
    Image msName(1);  // an OEM name alone is not a FAT volume
    msName.text(0, 3, "MSDOS5.0");
    msName.signature(0);
    EXPECT_EQ(ClassifyBootSector(msName.at(0)), BootSectorKind::None);

    Image ntfs(1);
    ntfs.ntfs(0, 100);
    EXPECT_EQ(ClassifyBootSector(ntfs.at(0)), BootSectorKind::Ntfs);
    Image exfat(1);
    // No signature is written here: the name at byte 3 is enough for exFAT, while the FAT check
    // above fails without one.
    exfat.text(0, 3, "EXFAT   ");
    EXPECT_EQ(ClassifyBootSector(exfat.at(0)), BootSectorKind::ExFat);
}

TEST(DriveListNames, FitFieldKeepsATerminatorAndWholeCharacters)
{
    // The size includes the terminator, so a field of 4 holds three units and "abcd" loses its
    // last letter.
    EXPECT_EQ(FitField(QStringLiteral("abc"), 4), QStringLiteral("abc"));
    EXPECT_EQ(FitField(QStringLiteral("abcd"), 4), QStringLiteral("abc"));
    // The last character takes two UTF-16 units, four in all with "ab". A field of 4 has room for
    // three, so the whole pair is dropped and not split; a field of 5 holds everything.
    const QString pair = QString::fromUtf8("ab\xF0\x9F\x98\x80");
    EXPECT_EQ(FitField(pair, 4), QStringLiteral("ab"));
    EXPECT_EQ(FitField(pair, 5), pair);
    EXPECT_EQ(FitField(QStringLiteral("x"), 0), QString());
}

// ---------------------------------------------------------------- volumes and disks

TEST_F(DriveList, VolumesFromWhatLinuxReports)
{
    std::vector<LinuxVolumeInfo> v;
    // 500 GB NTFS at byte 1,048,576 of disk 0.
    v.push_back(volume(2, "sda2", "ntfs", "", 500000000000ull));
    v.back().Label = QStringLiteral("System");
    // An extent is disk, start and end, with the end not included: 976564548 - 2048 = 976562500
    // sectors, and times 512 that is the 500,000,000,000 bytes given above.
    v.back().Layout.Extents = {{0, 2048, 976564548}};
    // Spread over two disks.
    v.push_back(volume(3, "md0", "ext4", "1.0", 1 << 20));
    v.back().Layout.Spanned = true;
    v.back().Layout.Extents = {{0, 10, 20}, {1, 10, 20}};
    // Nothing recognised: RAW.
    v.push_back(volume(4, "sda4", "", "", 921600));
    v.back().Layout.Extents = {{0, 5000, 6800}};
    v.back().FreeBytes = 12345;
    // FAT variants and exFAT on a removable disk.
    v.push_back(volume(5, "sdb1", "vfat", "FAT12", 1 << 20));
    v.back().Removable = true;
    v.back().Layout.Extents = {{1, 2048, 4096}};
    v.push_back(volume(6, "sdb2", "vfat", "FAT16", 1 << 20));
    // Eight characters longer than the 32 the record is expected to keep.
    v.back().Label = QString(40, QLatin1Char('L'));
    v.push_back(volume(7, "sdb3", "vfat", "FAT32", 1 << 20));
    v.push_back(volume(8, "sdb4", "exfat", "", 1 << 20));
    // A size Linux did not give: taken from the extent.
    v.push_back(volume(9, "sdc1", "ext4", "", 0));
    // With a reported size of 0 the extent has to supply it: 300 - 100 = 200 sectors, or 102400
    // bytes.
    v.back().Layout.Extents = {{2, 100, 300}};

    CCreateDiskDriveList b;
    b.SetMachine(v, 1, 1);
    // AddVolumes makes the nodes and ResolveVolumeExtents then places them on their disks, so the
    // order matters.
    b.AddVolumes();
    b.ResolveVolumeExtents();

    const DriveRecord& ntfs = recordOf(b, 0);
    EXPECT_EQ(b.BuiltList()->NodeId, kFirstVolumeNodeId);
    EXPECT_EQ(b.BuiltList()->NodeType, NodeVolume);
    EXPECT_EQ(ntfs.VolumeLetter, 2);
    EXPECT_EQ(ntfs.StartSector, 2048u);
    EXPECT_EQ(ntfs.EndSector, 976564548u);
    EXPECT_EQ(ntfs.SectorCount, 976562500u);
    // The volume is read through its disk: 0x80 plus the extent's disk number 0. The positions
    // above are therefore disk positions.
    EXPECT_EQ(ntfs.HostDriveId, 0x80);
    EXPECT_EQ(ntfs.Spanned, 0);
    EXPECT_EQ(ntfs.FsCode, FsCodeNtfs);
    EXPECT_EQ(ntfs.FsSubtype, FsSubNtfs);
    EXPECT_EQ(ntfs.VolumeLabel, QStringLiteral("System"));
    EXPECT_EQ(ntfs.DriveTypeText, QStringLiteral("FIXED"));
    // No free space was given for this volume, and unknown must not show up as zero bytes free.
    EXPECT_EQ(ntfs.FreeBytes, kFreeBytesUnknown);

    const DriveRecord& spanned = recordOf(b, 1);
    EXPECT_EQ(spanned.Spanned, 1);
    // No single disk holds the volume, so it is addressed from 0 to its own sector count through
    // its own id, 3, and not through a disk id.
    EXPECT_EQ(spanned.StartSector, 0u);
    EXPECT_EQ(spanned.EndSector, spanned.SectorCount);
    EXPECT_EQ(spanned.HostDriveId, 3);
    EXPECT_EQ(spanned.FileSystemName, QStringLiteral("ext4"));
    EXPECT_EQ(spanned.FsCode, FsCodeNone);

    const DriveRecord& raw = recordOf(b, 2);
    // A volume with no recognised file system gets a different node type, not just the name RAW.
    EXPECT_EQ(b.BuiltList()->NextNode->NextNode->NodeType, NodeRawVolume);
    EXPECT_EQ(raw.FileSystemName, QStringLiteral("RAW"));
    EXPECT_EQ(raw.FsSubtype, FsSubRaw);
    EXPECT_EQ(raw.FsCode, FsCodeNone);
    EXPECT_EQ(raw.VolumeLabel, QStringLiteral("Local Disk"));
    EXPECT_EQ(raw.VolumeSizeText, QStringLiteral("900.00 KB"));
    EXPECT_EQ(raw.FreeBytes, 12345u);

    const DriveRecord& fat12 = recordOf(b, 3);
    EXPECT_EQ(fat12.DriveTypeText, QStringLiteral("REMOVABLE"));
    EXPECT_EQ(fat12.HostDriveId, 5);  // removable: read through its own id
    EXPECT_EQ(fat12.StartSector, 0u);
    EXPECT_EQ(fat12.EndSector, fat12.SectorCount);
    EXPECT_EQ(fat12.FileSystemName, QStringLiteral("FAT"));
    EXPECT_EQ(fat12.FsSubtype, FsSubFat12);
    EXPECT_EQ(fat12.FsCode, FsCodeFat);

    const DriveRecord& fat16 = recordOf(b, 4);
    EXPECT_EQ(fat16.FsSubtype, FsSubFat16);
    EXPECT_EQ(fat16.VolumeLabel, QString(32, QLatin1Char('L')));
    EXPECT_EQ(recordOf(b, 5).FileSystemName, QStringLiteral("FAT32"));
    EXPECT_EQ(recordOf(b, 5).FsSubtype, FsSubFat32);
    EXPECT_EQ(recordOf(b, 6).FileSystemName, QStringLiteral("exFAT"));
    EXPECT_EQ(recordOf(b, 6).FsCode, FsCodeExFat);

    const DriveRecord& sized = recordOf(b, 7);
    EXPECT_EQ(sized.SectorCount, 200u);
    EXPECT_EQ(sized.TotalBytes, 102400u);
    EXPECT_EQ(sized.VolumeSizeText, QStringLiteral("100.00 KB"));
    EXPECT_EQ(sized.HostDriveId, 0x82);

    int count = 0;
    // Ids follow list order without gaps, and RAW and removable volumes take part in the same
    // numbering.
    for (const DriveNode* n = b.BuiltList(); n; n = n->NextNode) EXPECT_EQ(n->NodeId, kFirstVolumeNodeId + count++);
    EXPECT_EQ(count, 8);
}

TEST_F(DriveList, DiskTextNamesTheVolumesOnIt)
{
    std::vector<LinuxVolumeInfo> v;
    v.push_back(volume(0, "sda1", "vfat", "FAT32", 1 << 20));
    v.back().Layout.Extents = {{0, 2048, 4096}};
    v.push_back(volume(1, "sdb1", "ntfs", "", 1 << 20));
    v.back().Layout.Extents = {{1, 2048, 4096}};
    v.push_back(volume(2, "sda2", "ntfs", "", 1 << 20));
    // The volume touches both disks without being marked as spanned. It is listed under the disk
    // of its first extent, so disk 0x81 names just sdb1.
    v.back().Layout.Extents = {{0, 4096, 8192}, {1, 0, 100}};
    v.push_back(volume(3, "dm-0", "ext4", "", 1 << 20));
    v.back().Layout.Spanned = true;
    CCreateDiskDriveList b;
    b.SetMachine(v, 2, 0);
    EXPECT_EQ(b.DriveLettersOfDisk(0x80), QStringLiteral("Drive: sda1 sda2 "));
    EXPECT_EQ(b.DriveLettersOfDisk(0x81), QStringLiteral("Drive: sdb1 "));
    // A disk without volumes still gets the prefix, so the text is never empty here.
    EXPECT_EQ(b.DriveLettersOfDisk(0x82), QStringLiteral("Drive: "));
    // The return value says whether the letter was found; the layout itself is left in Extents,
    // which the next check reads. Letter 9 belongs to no volume and gives 0.
    EXPECT_EQ(b.GetVolumeExtents(3), 1);
    EXPECT_TRUE(b.Extents->Spanned);
    EXPECT_EQ(b.GetVolumeExtents(9), 0);
}

TEST_F(DriveList, BuildFromDeviceMap)
{
    // The map is a comma-separated list of name=path, and the suffix ":removable" moves a disk
    // from the fixed to the removable count.
    useDeviceMap(QStringLiteral("disk0=%1,disk1=%2:removable")
                     .arg(testmedia::path("dl-mbr.img"), testmedia::path("dl-stick.img")));
    CCreateDiskDriveList b;
    b.BuildDriveList();
    EXPECT_EQ(b.BuiltList(), nullptr);  // handed over
    EXPECT_EQ(App().FixedDiskCount, 1);
    EXPECT_EQ(App().RemovableDiskCount, 1);

    // Held to the end of the test because the pointers below lead into the shared list.
    QMutexLocker lock(&DriveListLock());
    const DriveNode* n = App().DriveList;
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->NodeType, NodeFixedDisk);
    // 262144 * 512 bytes is 128 MiB, the size the text shows.
    EXPECT_EQ(n->NodeRecord->DiskSectors, 262144u);
    EXPECT_EQ(n->NodeRecord->DiskSizeText, QStringLiteral("128.00 MB"));
    ASSERT_NE(n->NodeRecord->DiskInfo, nullptr);
    EXPECT_TRUE(*n->NodeRecord->DiskInfo == DiskInfoBlock{});  // an image file has no ATA interface
    n = n->NextNode;
    EXPECT_EQ(n->NodeType, NodeRemovableDisk);
    EXPECT_EQ(n->NodeId, 0x81);
    // Fixed disks carry an info block even when it is empty; a removable disk has none, so code
    // using DiskInfo must check for null.
    EXPECT_EQ(n->NodeRecord->DiskInfo, nullptr);
    const DriveNode* last = n;
    while (last->NextNode) last = last->NextNode;
    // The cursor is the tail of the list after a build, and the next free id follows that last
    // node.
    EXPECT_EQ(App().DriveListCursor, last);
    EXPECT_EQ(last->NodeType, NodeLinuxVolume);
    EXPECT_EQ(App().NextDriveId, last->NodeId + 1);
}

TEST_F(DriveList, LinuxPartitionsOfAGptDisk)
{
    // Entry array at sector 34 (not 2): a Linux entry, and a basic-data one
    // holding an ext file system, named by its superblock.
    Image img(1024);
    img.gptHeader(34, 128, 128);
    img.gptEntry(34, 128, 0, kLinuxGuid, 100, 199);
    // Index 100 lies 100 * 128 / 512 = 25 sectors into the array, at sector 59. A walk that
    // stopped after the first sectors of the array would miss it.
    img.gptEntry(34, 128, 100, kBasicGuid, 300, 399);
    img.extSuperblock(300, "BASICEXT", nullptr);
    img.gptEntry(34, 128, 101, kBasicGuid, 500, 599);
    // A basic-data partition that holds NTFS must not appear among the Linux volumes, which is why
    // two nodes are expected from three entries.
    img.ntfs(500, 99);
    useDeviceMap(QStringLiteral("disk0=") + img.save("lgpt.img"));
    CCreateDiskDriveList b;
    b.BuildDriveList();
    const auto linux = liveNodes(NodeLinuxVolume);
    ASSERT_EQ(linux.size(), 2u);
    EXPECT_EQ(linux[0].start, 100u);
    EXPECT_EQ(linux[0].end, 199u);
    EXPECT_EQ(linux[0].name, QStringLiteral("Volume 1"));
    EXPECT_EQ(linux[1].start, 300u);
    EXPECT_EQ(linux[1].count, 100u);
    EXPECT_EQ(linux[1].name, QStringLiteral("BASICEXT"));
}

TEST_F(DriveList, RebuildReadsTheDisksEvenInImageMode)
{
    useDeviceMap(QStringLiteral("disk0=") + testmedia::path("dl-mbr.img"));
    // Points at a different image than disk0 does, so the partition found below shows which of the
    // two the rebuild read.
    App().ImagePath = testmedia::path("dl-gpt.img");
    App().ImageMode = 1;
    CCreateDiskDriveList b;
    b.BuildDriveList();
    const auto linux = liveNodes(NodeLinuxVolume);
    ASSERT_EQ(linux.size(), 1u);
    EXPECT_EQ(linux[0].name, QStringLiteral("LINUXROOT"));
    EXPECT_EQ(linux[0].start, 135168u);
}

TEST_F(DriveList, RebuildReselectsTheCurrentDrive)
{
    useDeviceMap(QStringLiteral("disk0=") + testmedia::path("dl-mbr.img"));
    // The builder is a temporary; the nodes outlive it because the build hands them to the shared
    // list.
    CCreateDiskDriveList().BuildDriveList();
    {
        QMutexLocker lock(&DriveListLock());
        for (DriveNode* n = App().DriveList; n; n = n->NextNode)
            if (n->NodeType == NodeVolume && n->NodeRecord->VolumeRoot == QLatin1String("disk0p2")) App().CurrentDrive = n;
        // Guards the rest of the test: without a selection to begin with, nothing would have to be
        // carried over.
        ASSERT_NE(App().CurrentDrive, nullptr);
    }
    // Another partition node in front shifts nothing by id: the choice
    // follows the source.
    CCreateDiskDriveList().BuildDriveList();
    {
        QMutexLocker lock(&DriveListLock());
        const DriveNode* c = App().CurrentDrive;
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->NodeRecord->VolumeRoot, QStringLiteral("disk0p2"));
        EXPECT_EQ(c->NodeRecord->StartSector, 83968u);
        // Matching contents are not enough. The selection must be a node of the new list, since a
        // pointer to the old node would outlive the list it came from.
        bool inList = false;
        for (const DriveNode* n = App().DriveList; n; n = n->NextNode) inList = inList || n == c;
        EXPECT_TRUE(inList);
    }

    // A partition node of an image vanishes with the rebuild: no choice.
    CCreateDiskDriveList().AddImageVolumes(testmedia::path("dl-gpt.img"), 0);
    {
        QMutexLocker lock(&DriveListLock());
        // The cursor is the node appended last, here a partition of the image.
        App().CurrentDrive = App().DriveListCursor;
        ASSERT_EQ(App().CurrentDrive->NodeType, NodeImagePartition);
    }
    // The rebuild lists devices and not image partitions, so nothing in the new list matches the
    // selection and it becomes null.
    CCreateDiskDriveList().BuildDriveList();
    {
        QMutexLocker lock(&DriveListLock());
        EXPECT_EQ(App().CurrentDrive, nullptr);
    }

    // A node the caller owns, outside the list, is left alone.
    DriveNode own;
    // Lives on the stack and is never linked into the list, so the rebuild must neither free nor
    // replace it.
    own.NodeType = NodeImageDisk;
    {
        QMutexLocker lock(&DriveListLock());
        App().CurrentDrive = &own;
    }
    CCreateDiskDriveList().BuildDriveList();
    {
        QMutexLocker lock(&DriveListLock());
        EXPECT_EQ(App().CurrentDrive, &own);
        // The node is destroyed when the test body returns, before TearDown runs, so the shared
        // pointer has to let go of it here.
        App().CurrentDrive = nullptr;
    }
}
