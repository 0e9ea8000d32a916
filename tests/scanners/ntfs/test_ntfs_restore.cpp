// Taking the NTFS scanner back from a saved scan's header: the fields by
// offset, and finding the image or disk again.
#include "tests/scanners/ntfs/NtfsTestSupport.h"

#include "scanners/ntfs/NtfsRestore.h"

#include <cstring>
#include <map>

using namespace ntfstest;

namespace {

// Places each of a file of its own, in the order given.
SampleFiles OnePlaceEach(const std::vector<SampleCandidate>& places)
{
    SampleFiles files;
    for (const SampleCandidate& c : places) files.push_back({c});
    return files;
}

struct Disk {
    int number;
    bool removable;
    const char* model;
    const char* serial;
    const char* firmware;
    std::uint32_t lba;
    std::uint64_t sectors;
    // An NTFS volume of 100000 sectors at sector 2048 with this serial
    // number; 0: sector 2048 holds nothing.
    std::uint64_t volumeSerial = 0;
    // A volume read through its own id (number 0 to 25), not a disk.
    bool volume = false;
    DriveId id() const { return volume ? DriveId(number) : DriveId(0x80 + number); }
};

class NtfsRestoreTest : public testing::Test {
protected:
    void SetUp() override
    {
        SetDriveHintReceiver([this](const SourceRefusalNote& r) { hints << r.name; });
    }
    void TearDown() override
    {
        SetDriveHintReceiver({});
        SetSavedScanDisks({});
    }
    void Attach(std::vector<Disk> disks)
    {
        SavedScanDisks d;
        d.enumerate = [disks](std::array<std::uint8_t, 128>& fixed, std::array<std::uint8_t, 128>& removable) {
            fixed.fill(0);
            removable.fill(0);
            for (const Disk& k : disks)
                if (!k.volume) (k.removable ? removable : fixed)[std::size_t(k.number)] = 1;
        };
        d.volumes = [disks] {
            std::vector<DriveId> ids;
            for (const Disk& k : disks)
                if (k.volume) ids.push_back(k.id());
            return ids;
        };
        d.sectorCount = [disks](DriveId id) -> std::uint64_t {
            for (const Disk& k : disks)
                if (k.id() == id) return k.sectors;
            return 0;
        };
        d.identity = [disks](DriveId id, DiskInfoBlock& block) {
            block = DiskInfoBlock{};
            for (const Disk& k : disks)
                if (!k.volume && k.id() == id) {
                    std::strncpy(block.ModelNumber.data(), k.model, block.ModelNumber.size() - 1);
                    std::strncpy(block.SerialNumber.data(), k.serial, block.SerialNumber.size() - 1);
                    std::strncpy(block.FirmwareRevision.data(), k.firmware, block.FirmwareRevision.size() - 1);
                    block.TotalSectors = k.lba;
                    return 1;
                }
            return 0;
        };
        d.readSector = [disks](DriveId id, std::uint64_t sector, std::uint8_t* out) {
            std::memset(out, 0, 512);
            for (const Disk& k : disks) {
                if (k.id() != id) continue;
                if (sector >= k.sectors) return false;
                if (sector == 2048 && k.volumeSerial != 0) {
                    std::vector<std::uint8_t> boot(512, 0);
                    std::memcpy(boot.data() + 3, "NTFS    ", 8);
                    put16(boot, 11, 512);
                    boot[13] = 8;
                    put64(boot, 40, 99999);
                    boot[0x40] = 0xF6;  // FILE records of 1 KiB
                    boot[0x44] = 1;     // index blocks of one cluster
                    put64(boot, 72, k.volumeSerial);
                    boot[510] = 0x55;
                    boot[511] = 0xAA;
                    std::memcpy(out, boot.data(), 512);
                }
                return true;
            }
            return false;
        };
        SetSavedScanDisks(d);
    }
    // A header written byte by byte at the offsets of the scan-state format.
    static std::vector<std::uint8_t> Header(std::uint8_t nodeType, std::uint8_t drive, const std::u16string& path,
                                            const char* model = "", const char* serial = "", const char* firmware = "",
                                            std::uint32_t sectors = 0)
    {
        std::vector<std::uint8_t> h(1024, 0);
        h[0] = 7;
        h[2] = drive;
        h[17] = 4;
        put64(h, 28, 0x1000);
        put64(h, 36, 0x2000);
        put32(h, 44, 3);
        put32(h, 48, 42);
        put32(h, 52, 1234);
        put32(h, 56, 16);
        put16(h, 60, 8);
        h[63] = 1;
        put64(h, 64, 2048);
        put64(h, 72, 2048 + 99999);
        put64(h, 80, 100000);
        putName(h, 359, path);
        std::memcpy(h.data() + 879, model, std::strlen(model));
        std::memcpy(h.data() + 920, serial, std::strlen(serial));
        std::memcpy(h.data() + 941, firmware, std::strlen(firmware));
        put32(h, 950, sectors);
        h[954] = nodeType;
        return h;
    }
    // A header as a save of this program writes it for a scan read through
    // drive: the real size of the disk (or volume), then the boot sector's
    // state (1 read, 2 none recognised), its volume size and serial number.
    static std::vector<std::uint8_t> Recorded(std::uint8_t drive, std::uint64_t realSectors, std::uint8_t state,
                                              std::uint64_t serial, std::uint32_t identitySectors = 0)
    {
        auto h = Header(NodeVolume, drive, u"", "", "", "", identitySectors);
        put64(h, 964, realSectors);
        put64(h, 972, state == 1 ? 100000 : 0);
        put64(h, 994, serial);
        h[1002] = state;
        h[1003] = state == 1 ? 7 : 0;
        return h;
    }
    struct FoundCase {
        const char* what;
        std::vector<std::uint8_t> header;
        int result;
        std::uint8_t drive;  // the header's drive byte afterwards
    };
    // Each header restored: its source found under the drive byte expected
    // (the scanner reads it there), or not found, with the hint of a disk
    // without identification.
    void ExpectFound(std::vector<FoundCase> cases)
    {
        for (FoundCase& c : cases) {
            hints.clear();
            NTFileSys scanner;
            EXPECT_EQ(scanner.RestoreVolumeFromScanInfo(c.header.data()), c.result) << c.what;
            EXPECT_EQ(c.header[2], c.drive) << c.what;
            if (c.result == 1) {
                EXPECT_EQ(scanner.SourceDrive, c.drive) << c.what;
                EXPECT_TRUE(hints.isEmpty()) << c.what;
            } else {
                EXPECT_EQ(hints, QStringList{QStringLiteral("(Untitled Disk)")}) << c.what;
            }
        }
    }
    QStringList hints;
};

}  // namespace

TEST_F(NtfsRestoreTest, FieldsComeFromTheirOffsetsAndAnImageIsFoundByPath)
{
    const QString image = testmedia::path(QStringLiteral("ntfs-mixed.img"));
    auto h = Header(NodeImageVolume, 0xFF, image.toStdU16String());
    App().EntriesFoundCount = 9;
    App().FoundBytesTotal = 9;
    NTFileSys scanner;
    ASSERT_EQ(scanner.RestoreVolumeFromScanInfo(h.data()), 1);
    EXPECT_EQ(scanner.SourceDrive, 0xFF);
    EXPECT_EQ(scanner.FatDirSectorsPerCluster, 4);
    EXPECT_EQ(scanner.MftStartSector, 0x1000u);
    EXPECT_EQ(scanner.MftMirrStartSector, 0x2000u);
    EXPECT_EQ(scanner.MftRunCount, 3u);
    EXPECT_EQ(scanner.MftRunBytes, 42u);
    EXPECT_EQ(scanner.RecordRefCount, 1234u);
    EXPECT_EQ(scanner.RecordRefBase, 16u);
    EXPECT_EQ(scanner.SectorsPerCluster, 8);
    EXPECT_EQ(scanner.ReadThroughPath, 1);
    EXPECT_EQ(scanner.VolumeStart, 2048u);
    EXPECT_EQ(scanner.VolumeEnd, 2048u + 99999);
    EXPECT_EQ(scanner.VolumeSectors, 100000u);
    EXPECT_EQ(scanner.FsSubtype, 7);
    EXPECT_EQ(scanner.SourcePath, image);
    EXPECT_EQ(App().EntriesFoundCount, 0u);
    EXPECT_EQ(App().FoundBytesTotal, 0u);
    EXPECT_TRUE(hints.isEmpty());
}

TEST_F(NtfsRestoreTest, SourcesFoundAndMissing)
{
    Attach({{0, false, "OTHER DISK", "S0", "1.0", 5000, 5000},
            {3, false, "ACME SSD 512", "SN123", "FW1", 1000000, 1000000},
            {5, true, "Stick", "", "", 0, 264000, 0x5717}});
    struct Case {
        const char* what;
        std::vector<std::uint8_t> header;
        int result;
        std::uint8_t drive;  // the header's drive byte afterwards
        QString hint;        // empty: none
    } cases[] = {
        {"moved image", Header(NodeImageVolume, 0xFF, u"/nowhere/gone.img"), 0, 0xFF, QStringLiteral("/nowhere/gone.img")},
        {"lost volume of a moved image", Header(NodeImageLostDeep, 0xFF, u"/nowhere/gone.img"), 0, 0xFF,
         QStringLiteral("/nowhere/gone.img")},
        {"optical source", Header(NodeOptical, 0xFF, u""), 1, 0xFF, QString()},
        {"fixed disk under a new number", Header(NodeVolume, 0x81, u"", "ACME SSD 512", "SN123", "FW1", 1000000), 1,
         0x83, QString()},
        {"removable disk by its sector count and volume", Header(NodeVolume, 0x82, u"", "x", "y", "z", 264000), 1,
         0x85, QString()},
        {"firmware differs", Header(NodeVolume, 0x81, u"", "ACME SSD 512", "SN123", "FW2", 1000000), 0, 0x81,
         QStringLiteral("ACME SSD 512 (SN123)")},
        {"missing disk without serial", Header(NodeVolume, 0x81, u"", "Old Disk", "", "", 77), 0, 0x81,
         QStringLiteral("Old Disk (Untitled Disk)")},
        {"missing disk without model", Header(NodeVolume, 0x81, u"", "", "XYZ", "", 77), 0, 0x81, QStringLiteral("(XYZ)")},
    };
    for (Case& c : cases) {
        hints.clear();
        NTFileSys scanner;
        EXPECT_EQ(scanner.RestoreVolumeFromScanInfo(c.header.data()), c.result) << c.what;
        EXPECT_EQ(c.header[2], c.drive) << c.what;
        if (c.result == 1) {
            EXPECT_EQ(scanner.SourceDrive, c.drive) << c.what << ": the scanner reads the new number";
        }
        if (c.hint.isEmpty())
            EXPECT_TRUE(hints.isEmpty()) << c.what;
        else
            EXPECT_EQ(hints, QStringList{c.hint}) << c.what;
    }
    // A no-disk-search flag on the scan of a disk does not stop the search.
    hints.clear();
    auto h = Header(NodeVolume, 0x81, u"", "nothing", "", "", 1);
    h[959] = 1;
    NTFileSys scanner;
    EXPECT_EQ(scanner.RestoreVolumeFromScanInfo(h.data()), 0);
    EXPECT_EQ(hints, QStringList{QStringLiteral("nothing (Untitled Disk)")});
    // Disks numbered above 23 are not searched.
    Attach({{30, false, "FAR", "S", "F", 10, 10}});
    auto far = Header(NodeVolume, 0x81, u"", "FAR", "S", "F", 10);
    EXPECT_EQ(scanner.RestoreVolumeFromScanInfo(far.data()), 0);
    // A short header is refused.
    EXPECT_EQ(scanner.RestoreVolumeFromScanInfo(far.data(), 100), 0);
}

// Disks whose identification says nothing (image files, virtual disks, many
// USB bridges) are told apart by their real size and the volume at the
// scan's start: its file system, size and serial number.
TEST_F(NtfsRestoreTest, DisksWithoutIdentificationAreKnownByTheirVolume)
{
    Attach({{0, false, "", "", "", 0, 200000, 0xAAAA},
            {1, false, "", "", "", 0, 200000, 0xBBBB},
            {2, false, "", "", "", 0, 300000, 0xCCCC},
            {4, false, "", "", "", 0, 400000, 0},
            {5, true, "", "", "", 0, 200000, 0xDDDD}});
    const auto recorded = [](std::uint64_t realSectors, std::uint8_t state, std::uint64_t serial,
                             std::uint32_t identitySectors = 0) {
        return Recorded(0x80, realSectors, state, serial, identitySectors);
    };
    ExpectFound({
        {"the disk it was made on", recorded(200000, 1, 0xAAAA), 1, 0x80},
        {"that disk now under another number", recorded(200000, 1, 0xBBBB), 1, 0x81},
        {"a disk of another size", recorded(300000, 1, 0xCCCC), 1, 0x82},
        {"no disk holds that volume", recorded(200000, 1, 0xEEEE), 0, 0x80},
        {"the volume, on a disk of another size", recorded(250000, 1, 0xBBBB), 0, 0x80},
        {"no boot sector was recorded: one disk of that size", recorded(300000, 2, 0), 1, 0x82},
        {"no boot sector was recorded: two disks of that size", recorded(200000, 2, 0), 0, 0x80},
        {"a removable disk of the same size with another volume", recorded(200000, 1, 0xDDDD, 200000), 1, 0x85},
        {"a removable disk of the same size: not that volume", recorded(200000, 1, 0xFFFF, 200000), 0, 0x80},
        // A state a later writer may record: nothing here tells whether the
        // volume is there, though one of the scan's geometry is.
        {"a mark state this program does not know", recorded(300000, 3, 0xCCCC), 0, 0x80},
    });

    // A file of another writer records nothing beside the identification:
    // a disk must hold a volume of the scan's file system within it, and
    // only one may.
    auto old = Header(NodeVolume, 0x80, u"", "", "", "", 0);
    NTFileSys scanner;
    EXPECT_EQ(scanner.RestoreVolumeFromScanInfo(old.data()), 0) << "three disks hold an NTFS there";
    Attach({{0, false, "", "", "", 0, 200000, 0}, {1, false, "", "", "", 0, 200000, 0xBBBB}});
    old = Header(NodeVolume, 0x80, u"", "", "", "", 0);
    EXPECT_EQ(scanner.RestoreVolumeFromScanInfo(old.data()), 1);
    EXPECT_EQ(old[2], 0x81);
    old = Header(NodeVolume, 0x80, u"", "", "", "", 0);
    old[0] = 1;  // a FAT scan: no FAT volume there
    old[18] = 2;
    EXPECT_EQ(scanner.RestoreVolumeFromScanInfo(old.data()), 0);

    // What a save records, read from the disk.
    const SavedDiskMark m = MarkSavedScanDisk(0x81, 2048);
    EXPECT_EQ(m.realSectors, 200000u);
    EXPECT_EQ(m.volume.state, 1);
    EXPECT_EQ(m.volume.kind, 7);
    EXPECT_EQ(m.volume.sectors, 100000u);
    EXPECT_EQ(m.volume.serial, 0xBBBBu);
    EXPECT_EQ(MarkSavedScanDisk(0x80, 2048).volume.state, 2);
    EXPECT_EQ(MarkSavedScanDisk(0x80, 900000).volume.state, 0);
}

// A memory card or stick without partitions is scanned as a volume read
// through its own id, and saved with the no-disk flag: it is looked for
// among the volumes there are now by its size and the volume at the scan's
// start, whatever the flag says, and read under the id it has now.
TEST_F(NtfsRestoreTest, VolumesReadThroughTheirOwnIdAreKnownByTheirVolume)
{
    Attach({{0, true, "", "", "", 0, 200000, 0xAAAA, true},
            {1, true, "", "", "", 0, 200000, 0xBBBB, true},
            {2, false, "", "", "", 0, 300000, 0, true},
            {0, true, "", "", "", 0, 200000, 0xDDDD}});
    const auto recorded = [](std::uint8_t noDisk, std::uint64_t realSectors, std::uint8_t state, std::uint64_t serial) {
        auto h = Recorded(0, realSectors, state, serial);
        h[959] = noDisk;
        return h;
    };
    ExpectFound({
        {"the volume it was made on", recorded(1, 200000, 1, 0xAAAA), 1, 0},
        {"that volume now under another id", recorded(1, 200000, 1, 0xBBBB), 1, 1},
        {"without the no-disk flag", recorded(0, 200000, 1, 0xBBBB), 1, 1},
        {"no volume holds it", recorded(1, 200000, 1, 0xEEEE), 0, 0},
        {"the volume, of another size", recorded(1, 250000, 1, 0xBBBB), 0, 0},
        {"held by a disk, not by a volume", recorded(1, 200000, 1, 0xDDDD), 0, 0},
        {"no boot sector was recorded: one volume of that size", recorded(1, 300000, 2, 0), 1, 2},
        {"no boot sector was recorded: two volumes of that size", recorded(1, 200000, 2, 0), 0, 0},
        // An older save recorded nothing: an NTFS of the scan's geometry
        // must be there, on one volume only.
        {"older save: two volumes hold an NTFS", recorded(1, 0, 0, 0), 0, 0},
    });
    Attach({{3, true, "", "", "", 0, 200000, 0, true}, {4, true, "", "", "", 0, 200000, 0xBBBB, true}});
    auto older = recorded(1, 0, 0, 0);
    NTFileSys scanner;
    EXPECT_EQ(scanner.RestoreVolumeFromScanInfo(older.data()), 1);
    EXPECT_EQ(older[2], 4);
    // ... with the header's cluster size and $MFT (a quick scan's, without
    // found-record rows) where the boot sector has its own.
    older = recorded(1, 0, 0, 0);
    put32(older, 52, 0);
    EXPECT_EQ(scanner.RestoreVolumeFromScanInfo(older.data()), 0) << "the boot sector's $MFT is at cluster 0";
    put64(older, 28, 0);
    EXPECT_EQ(scanner.RestoreVolumeFromScanInfo(older.data()), 1);
    put16(older, 60, 16);
    older[2] = 0;
    EXPECT_EQ(scanner.RestoreVolumeFromScanInfo(older.data()), 0) << "clusters of another size";
    // The size at 950 of an older exFAT-style save must be the volume's.
    older = recorded(1, 0, 0, 0);
    put32(older, 950, 123456);
    EXPECT_EQ(scanner.RestoreVolumeFromScanInfo(older.data()), 0);
    put32(older, 950, 200000);
    EXPECT_EQ(scanner.RestoreVolumeFromScanInfo(older.data()), 1);

    // What a save records of a volume read through its own id.
    const SavedDiskMark m = MarkSavedScanDisk(4, 2048);
    EXPECT_EQ(m.realSectors, 200000u);
    EXPECT_EQ(m.volume.state, 1);
    EXPECT_EQ(m.volume.serial, 0xBBBBu);
}

// A volume whose boot sector is gone (a damaged memory card) is known by
// what its scan found: samples of its files' data, taken by the save where
// their bytes tell something, and looked for again on every disk of its
// size.
TEST_F(NtfsRestoreTest, AVolumeWithoutItsBootSectorIsKnownBySamplesOfItsFiles)
{
    // Removable disks of 200000 sectors without boot sectors. Each sector
    // is given by its disk: bytes derived from a seed and the sector's
    // number, or from a seed alone (the same bytes wherever they lie), one
    // byte over and over, or unreadable.
    struct Card {
        int number;
        // > 0: seed; >= kAnywhere: seed of bytes alike in every sector;
        // 0: zeros; -1: unreadable; below: the byte -2 - seed; absent: rest
        std::map<std::uint64_t, int> sectors;
        int rest = 1;
    };
    constexpr int kAnywhere = 1000000;
    const auto oneByte = [](int byte) { return -2 - byte; };
    // reads, when given, counts the sectors read.
    const auto attach = [](std::vector<Card> cards, std::shared_ptr<std::size_t> reads = nullptr) {
        SavedScanDisks d;
        d.enumerate = [cards](std::array<std::uint8_t, 128>& fixed, std::array<std::uint8_t, 128>& removable) {
            fixed.fill(0);
            removable.fill(0);
            for (const Card& c : cards) removable[std::size_t(c.number)] = 1;
        };
        d.volumes = [] { return std::vector<DriveId>(); };
        d.sectorCount = [](DriveId) { return std::uint64_t(200000); };
        d.identity = [](DriveId, DiskInfoBlock& block) {
            block = DiskInfoBlock{};
            return 1;
        };
        d.readSector = [cards, reads](DriveId id, std::uint64_t sector, std::uint8_t* out) {
            if (reads) ++*reads;
            for (const Card& c : cards) {
                if (DriveId(0x80 + c.number) != id) continue;
                const auto it = c.sectors.find(sector);
                const int seed = it == c.sectors.end() ? c.rest : it->second;
                if (seed == -1 || sector >= 200000) return false;
                if (seed < -1) {
                    std::memset(out, -2 - seed, 512);
                    return true;
                }
                const std::uint64_t at = seed >= kAnywhere ? 0 : sector;
                for (int i = 0; i < 512; ++i) out[i] = seed == 0 ? 0 : std::uint8_t(seed * 31 + at * 7 + i * i);
                return true;
            }
            return false;
        };
        SetSavedScanDisks(d);
    };
    // Card A: its files' data at 5000, 6000 and 6500; at 3000 and 7000
    // zeros; 7500 unreadable.
    const Card a{0, {{3000, 0}, {3001, 0}, {5000, 11}, {6000, 12}, {6500, 13}, {7000, 0}, {7500, -1}}};
    attach({a});
    const std::vector<SampleCandidate> candidates = {{3000, 2}, {5000, 8}, {6000, 1}, {6500, 4}, {7000, 1}, {7500, 1}};
    const SavedDiskMark m = MarkSavedScanDisk(0x80, 2048, OnePlaceEach(candidates));
    ASSERT_EQ(m.volume.state, 2);
    ASSERT_TRUE(m.sampled);
    // The first and the last candidate whose bytes are not all alike.
    EXPECT_EQ(m.samples[0].sector, 5000u - 2048);
    EXPECT_EQ(m.samples[0].count, 8);
    EXPECT_EQ(m.samples[1].sector, 6500u - 2048);
    EXPECT_EQ(m.samples[1].count, 4);
    EXPECT_NE(m.samples[0].check, m.samples[1].check);

    // A save whose candidates all held zeros took two samples of zeros.
    const SavedDiskMark zeros = MarkSavedScanDisk(0x80, 2048, OnePlaceEach({{7500, 1}, {3000, 1}, {3001, 1}, {7000, 1}}));
    EXPECT_EQ(zeros.samples[0].sector, 3000u - 2048);
    EXPECT_EQ(zeros.samples[1].sector, 3001u - 2048);
    // A sample of card A's data and one of its zeros, as no save takes
    // them together.
    SavedDiskMark mixed = m;
    mixed.samples[1] = zeros.samples[0];

    // A card of 41 files of 13 places each, all zeros but the 21st file's
    // (a clip among preallocated files): more places than a search reads
    // lie before the clip's and after it when each file's places are read
    // before the next file's. Read a depth at a time, the clip's first
    // place is the first sample and its second place the last.
    const Card clip = [] {
        Card card{0, {}, 0};
        for (std::uint64_t d = 0; d < 13; ++d) card.sectors[10000 + 20 * 1000 + d * 8] = 40 + int(d);
        return card;
    }();
    SampleFiles clipFiles;
    std::vector<SampleCandidate> fileByFile;
    for (std::uint64_t f = 0; f < 41; ++f) {
        clipFiles.emplace_back();
        for (std::uint64_t d = 0; d < 13; ++d) clipFiles.back().push_back({10000 + f * 1000 + d * 8, 8});
        fileByFile.insert(fileByFile.end(), clipFiles.back().begin(), clipFiles.back().end());
    }
    attach({clip});
    const SavedDiskMark clipMark = MarkSavedScanDisk(0x80, 2048, clipFiles);
    EXPECT_EQ(clipMark.samples[0].sector, 30000u - 2048);
    EXPECT_EQ(clipMark.samples[0].count, 8);
    EXPECT_EQ(clipMark.samples[1].sector, 30008u - 2048);
    EXPECT_EQ(clipMark.samples[1].count, 8);
    // The same places each of its own file, in that order: the searches
    // read on through the 260 places of zeros before the clip's, from
    // either end (a save of 5cc4d46 read 256 and took zeros).
    const SavedDiskMark fileByFileMark = MarkSavedScanDisk(0x80, 2048, OnePlaceEach(fileByFile));
    EXPECT_EQ(fileByFileMark.samples[0].sector, 30000u - 2048);
    EXPECT_EQ(fileByFileMark.samples[1].sector, 30000u + 12 * 8 - 2048);
    // However many files, a save reads at most kSampleDataBytes for each
    // search of the files' data (and the boot sector), each place once:
    // 5000 zero files of 4 places.
    {
        SampleFiles many(5000);
        for (std::uint64_t f = 0; f < many.size(); ++f)
            for (std::uint64_t d = 0; d < 4; ++d) many[f].push_back({10000 + f * 32 + d * 8, 8});
        const auto reads = std::make_shared<std::size_t>(0);
        attach({Card{0, {}, 0}}, reads);
        const SavedDiskMark manyMark = MarkSavedScanDisk(0x80, 2048, many);
        EXPECT_EQ(*reads, 1 + 2 * kSampleDataBytes / 512) << "the boot sector, and each search's share";
        EXPECT_EQ(manyMark.sampleBytesRead, 2 * kSampleDataBytes);
        EXPECT_EQ(manyMark.samples[0].sector, 10000u - 2048) << "zeros, as nothing else was found";
        EXPECT_EQ(manyMark.samples[0].count, 8);
        EXPECT_EQ(manyMark.samples[1].sector, 10032u - 2048);
        EXPECT_EQ(manyMark.samples[2].count, 0);
    }

    // Where the scan listed its files from (folders' entries, records):
    // the first place there that tells something is the first sample,
    // wherever among the files a clip lies and however deep their zeros
    // run; the second is of the files' data where a place of it tells
    // something, else the files' first place all the same (zeros), and the
    // listing's last the third. Card L: 600 zero files; listing
    // places at 2900 (zeros: a deleted folder's cluster cleared since),
    // 3100 and 3200. Card M: card L with the clip of card `clip`.
    Card listed{0, {{2900, 0}, {3100, 51}, {3200, 52}}, 0};
    const std::vector<SampleCandidate> listing = {{2900, 8}, {3100, 8}, {3200, 8}};
    SampleFiles zeroFiles(600);
    for (std::uint64_t f = 0; f < zeroFiles.size(); ++f)
        for (std::uint64_t d = 0; d < 4; ++d) zeroFiles[f].push_back({10000 + f * 32 + d * 8, 8});
    attach({listed});
    const SavedDiskMark listedMark = MarkSavedScanDisk(0x80, 2048, zeroFiles, QString(), listing);
    EXPECT_EQ(listedMark.samples[0].sector, 3100u - 2048);
    EXPECT_EQ(listedMark.samples[0].count, 8);
    EXPECT_EQ(listedMark.samples[1].sector, 10000u - 2048);
    EXPECT_EQ(listedMark.samples[2].sector, 3200u - 2048);
    Card listedClip = listed;
    listedClip.sectors.insert(clip.sectors.begin(), clip.sectors.end());
    attach({listedClip});
    const SavedDiskMark listedClipMark = MarkSavedScanDisk(0x80, 2048, clipFiles, QString(), listing);
    EXPECT_EQ(listedClipMark.samples[0].sector, 3100u - 2048);
    EXPECT_EQ(listedClipMark.samples[1].sector, 30000u - 2048);
    EXPECT_EQ(listedClipMark.samples[2].sector, 30008u - 2048) << "the last files' data: the clip again";
    // Card L formatted again: its root folder's entries gone.
    Card formatted = listed;
    formatted.sectors[3100] = 0;

    const auto header = [](const SavedDiskMark& mark, std::uint8_t sampled) {
        auto h = Recorded(0x80, 200000, 2, 0, 200000);
        for (std::size_t i = 0; i < 2; ++i) {
            put64(h, i == 0 ? 972 : 994, mark.samples[i].sector);
            put32(h, 1004 + 4 * i, mark.samples[i].check);
            h[1012 + i] = mark.samples[i].count;
        }
        h[1014] = sampled;
        return h;
    };
    // B: another card of that size, its boot sector gone too; C: card A
    // with a sector of one sample gone since; D: card A with other bytes
    // in one sample.
    const auto changed = [&a](int n, std::uint64_t sector, int seed) {
        Card card = a;
        card.number = n;
        card.sectors[sector] = seed;
        return card;
    };
    const auto withNumber = [](Card card, int n) {
        card.number = n;
        return card;
    };
    const Card b{1, {{5000, 21}, {6500, 23}}};
    const Card fresh{1, {}, 0};
    const Card c = changed(2, 6503, -1);
    const Card d = changed(3, 6501, 99);
    // Twins: cards made alike (the same names, sizes, times and places),
    // that differ in their files' bytes only. Card T: the listing of card
    // L, 10 files of 4 places, the first file's bytes from its first place
    // on (a camera's settings file), the others' from their third (clips
    // with zero heads). One twin has the same first file and other clips,
    // another other files but the same last one.
    SampleFiles tenFiles(10);
    for (std::uint64_t f = 0; f < tenFiles.size(); ++f)
        for (std::uint64_t d = 0; d < 4; ++d) tenFiles[f].push_back({40000 + f * 100 + d * 8, 8});
    const auto made = [&listed](int number, const std::array<int, 10>& seeds) {
        Card card = listed;
        card.number = number;
        for (std::uint64_t f = 0; f < 10; ++f)
            for (std::uint64_t d = 0; d < 4; ++d)
                card.sectors[40000 + f * 100 + d * 8] = f == 0 || d >= 2 ? seeds[f] * 10 + int(d) : 0;
        return card;
    };
    const Card t = made(0, {6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
    const Card sameFirst = made(1, {6, 27, 28, 29, 30, 31, 32, 33, 34, 35});
    const Card sameLast = made(1, {26, 27, 28, 29, 30, 31, 32, 33, 34, 15});
    attach({t});
    const SavedDiskMark twinMark = MarkSavedScanDisk(0x80, 2048, tenFiles, QString(), listing);
    // The listing's first place that tells something, the first file's
    // first place, and the last file's third (past its zeros).
    EXPECT_EQ(twinMark.samples[0].sector, 3100u - 2048);
    EXPECT_EQ(twinMark.samples[1].sector, 40000u - 2048);
    EXPECT_EQ(twinMark.samples[2].sector, 40000u + 900 + 16 - 2048);
    EXPECT_EQ(twinMark.samples[3].count, 0);
    // The listing's two places; the first file's first place and the next
    // file's there; the last file's three places, with three places of the
    // files before it read a depth at a time for each, and the file before
    // its third place.
    EXPECT_EQ(twinMark.sampleBytesRead, 4096u * (2 + 1 + 1 + 3 + 3 * 2 + 1))
        << "each search stops at its place, held against the file next to it";
    // The header as a save writes it: two samples in the header, the others
    // in the save-info block after it.
    const auto withFurther = [&header](const SavedDiskMark& mark, std::uint8_t further) {
        auto h = header(mark, 2);
        h.resize(2048, 0);
        h[1024 + 640] = further;
        for (std::size_t i = 0; i < 2; ++i) {
            put64(h, 1024 + 648 + 16 * i, mark.samples[2 + i].sector);
            put32(h, 1024 + 648 + 16 * i + 8, mark.samples[2 + i].check);
            h[1024 + 648 + 16 * i + 12] = mark.samples[2 + i].count;
        }
        return h;
    };
    // The same, the save-info block not given.
    auto headerOnly = withFurther(twinMark, 1);
    headerOnly.resize(1024);

    // Twins of 300 clips whose first 64 KiB are zeros (places 0 to 4 of
    // each), the rest their own bytes (place 5 on): each search reads past
    // the zeros of its first file, whatever their length, not a depth of
    // every file at a time (a save of 5cc4d46 read 256 + 256 places and
    // found none).
    SampleFiles clips(300);
    for (std::uint64_t f = 0; f < clips.size(); ++f)
        for (std::uint64_t d = 0; d < 7; ++d) clips[f].push_back({60000 + f * 256 + (d == 0 ? 0 : d == 6 ? 248 : 8 << (d - 1)), 8});
    const auto clipCard = [&clips](int number, int seed) {
        Card card{number, {}, 0};
        for (std::uint64_t f = 0; f < clips.size(); ++f)
            for (std::uint64_t d = 5; d < 7; ++d) card.sectors[clips[f][d].sector] = seed + int(f % 50);
        return card;
    };
    const Card heads = clipCard(0, 100), headsTwin = clipCard(1, 150);
    attach({heads});
    const SavedDiskMark headsMark = MarkSavedScanDisk(0x80, 2048, clips);
    EXPECT_EQ(headsMark.samples[0].sector, 60000u + 128 - 2048);
    EXPECT_EQ(headsMark.samples[1].sector, 60000u + 299 * 256 + 128 - 2048);
    EXPECT_LE(headsMark.sampleBytesRead, 4096u * 2 * (6 + 3 * 5 + 1))
        << "the first file's places, three times as many others and the next file's place, each end";

    // Clips that begin with the same 4 KiB (a camera's container header,
    // the same on every card it writes), their other places their own: 10
    // files of 4 places, place 0 of each the header. The header tells
    // nothing (a save of 39e738d took it from the first and the last file,
    // and the twin passed); the places past it do.
    SampleFiles movs(10);
    for (std::uint64_t f = 0; f < movs.size(); ++f)
        for (std::uint64_t d = 0; d < 4; ++d) movs[f].push_back({80000 + f * 100 + d * 8, 8});
    const auto movCard = [&movs](int number, int seed) {
        Card card{number, {}, 0};
        for (std::uint64_t f = 0; f < movs.size(); ++f)
            for (std::uint64_t d = 0; d < 4; ++d)
                card.sectors[movs[f][d].sector] = d == 0 ? kAnywhere + 1 : seed + int(f);
        return card;
    };
    const Card mov = movCard(0, 100), movTwin = movCard(1, 200);
    attach({mov});
    const SavedDiskMark movMark = MarkSavedScanDisk(0x80, 2048, movs);
    EXPECT_EQ(movMark.samples[0].sector, 80000u + 8 - 2048) << "the first file's place past the header";
    EXPECT_EQ(movMark.samples[1].sector, 80000u + 900 + 8 - 2048) << "the last file's place past the header";
    // A card of one file: nothing to hold its header against.
    const SavedDiskMark oneMovMark = MarkSavedScanDisk(0x80, 2048, SampleFiles(movs.begin(), movs.begin() + 1));
    EXPECT_EQ(oneMovMark.samples[0].sector, 80000u - 2048);

    // Files of one byte over and over (0xFF), listed: no place of their
    // data tells anything, but their byte is still this card's; a twin
    // whose files hold 0x00 or 0x55 is told apart by it.
    const auto filled = [&listed, &oneByte](int number, int byte) {
        Card card = listed;
        card.number = number;
        for (std::uint64_t f = 0; f < 10; ++f)
            for (std::uint64_t d = 0; d < 32; ++d) card.sectors[40000 + f * 100 + d] = byte == 0 ? 0 : oneByte(byte);
        return card;
    };
    const Card ff = filled(0, 0xFF);
    attach({ff});
    const SavedDiskMark ffMark = MarkSavedScanDisk(0x80, 2048, tenFiles, QString(), listing);
    EXPECT_EQ(ffMark.samples[0].sector, 3100u - 2048);
    EXPECT_EQ(ffMark.samples[1].sector, 40000u - 2048) << "the files' byte, in the header";
    EXPECT_EQ(ffMark.samples[2].sector, 3200u - 2048);

    struct Case {
        const char* what;
        std::vector<Card> cards;
        std::vector<std::uint8_t> header;
        int result;
        std::uint8_t drive;
        SourceRefusal why = SourceRefusal::Changed;  // of a refusal
    } cases[] = {
        {"the card itself", {a}, header(m, 1), 1, 0x80},
        {"the card under another number, beside another card", {b, withNumber(a, 4)}, header(m, 1), 1, 0x84},
        {"only another card of its size", {b}, header(m, 1), 0, 0x80},
        {"another card, a sample's sectors as they were in one of them", {withNumber(d, 0)}, header(m, 1), 0, 0x80},
        {"the card with a sample's sector unreadable now", {withNumber(c, 5)}, header(m, 1), 1, 0x85},
        {"older save without samples: one card of that size", {b}, header(SavedDiskMark{}, 0), 1, 0x81},
        {"a fresh card of its size", {fresh}, header(m, 1), 0, 0x80},
        // Samples of zeros are found on any fresh card: where the save also
        // took a sample whose bytes tell something, that one decides.
        {"a sample of its data and one of zeros: a fresh card, where the data sample cannot be read",
         {Card{1, {{5003, -1}}, 0}}, header(mixed, 1), 0, 0x80},
        {"a sample of its data and one of zeros: the card itself", {a}, header(mixed, 1), 1, 0x80},
        {"a sample of its data and one of zeros: the card, the data sample unreadable",
         {withNumber(changed(0, 5001, -1), 2)}, header(mixed, 1), 0, 0x80},
        // A save that found nothing but zeros is known by them, as before.
        {"samples of zeros: the card itself", {a}, header(zeros, 1), 1, 0x80},
        {"samples of zeros: a card with other bytes there", {b}, header(zeros, 1), 0, 0x80},
        // A clip among zero files: its samples, not zeros, tell the card.
        {"a clip among zero files: a fresh card", {fresh}, header(clipMark, 1), 0, 0x80},
        {"a clip among zero files: the card behind a fresh card", {fresh, withNumber(clip, 3)}, header(clipMark, 1), 1,
         0x83},
        {"a clip among zero files, saved file by file: a fresh card", {fresh}, header(fileByFileMark, 1), 0, 0x80},
        // Samples where the scan listed the files from.
        {"zero files, listed: a fresh card", {fresh}, header(listedMark, 1), 0, 0x80},
        {"zero files, listed: the card formatted again", {withNumber(formatted, 1)}, header(listedMark, 1), 0, 0x80},
        {"zero files, listed: the card behind a fresh card", {fresh, withNumber(listed, 3)}, header(listedMark, 1), 1,
         0x83},
        {"a clip among zero files, listed: the card beside the card without its clip",
         {withNumber(listed, 1), withNumber(listedClip, 2)}, header(listedClipMark, 1), 1, 0x82},
        // Twins.
        {"twins of clips with zero heads", {headsTwin}, header(headsMark, 1), 0, 0x80},
        {"twins of clips with zero heads: the card behind its twin", {headsTwin, withNumber(heads, 2)},
         header(headsMark, 1), 1, 0x82},
        {"twins: the card itself", {t}, withFurther(twinMark, 1), 1, 0x80},
        {"twins: the twin of the same first file", {sameFirst}, withFurther(twinMark, 1), 0, 0x80},
        {"twins: the twin of the same last file", {sameLast}, withFurther(twinMark, 1), 0, 0x80},
        {"twins: the card behind its twin", {sameFirst, withNumber(t, 2)}, withFurther(twinMark, 1), 1, 0x82},
        {"twins: the card before its twin", {withNumber(t, 1), withNumber(sameLast, 2)}, withFurther(twinMark, 1), 1,
         0x81},
        // Clips of one header, and files of one byte.
        {"clips of one header: the twin", {movTwin}, header(movMark, 1), 0, 0x80},
        {"clips of one header: the card behind its twin", {movTwin, withNumber(mov, 2)}, header(movMark, 1), 1, 0x82},
        {"files of 0xFF: the twin of 0x00", {filled(0, 0)}, withFurther(ffMark, 1), 0, 0x80},
        {"files of 0xFF: the twin of 0x55", {filled(0, 0x55)}, withFurther(ffMark, 1), 0, 0x80},
        {"files of 0xFF: the twin of 0x55, the header's samples alone", {filled(0, 0x55)}, header(ffMark, 1), 0, 0x80},
        {"files of 0xFF: the card behind its twin", {filled(0, 0x55), withNumber(ff, 3)}, withFurther(ffMark, 1), 1,
         0x83},
        {"files of 0xFF: the card itself", {ff}, withFurther(ffMark, 1), 1, 0x80},
        // Two cards that both hold it cannot be told apart: said so.
        {"the card twice", {a, withNumber(a, 1)}, header(m, 1), 0, 0x80, SourceRefusal::Ambiguous},
        // A save that kept two samples (as every earlier build): checked as
        // it was, and its twin of the same first file not told apart.
        {"twins, two samples: the card itself", {t}, header(twinMark, 1), 1, 0x80},
        {"twins, two samples: the twin of the same last file", {sameLast}, header(twinMark, 1), 0, 0x80},
        {"twins, two samples: the twin of the same first file", {sameFirst}, header(twinMark, 1), 1, 0x81},
        // Further samples that cannot be read: nothing is taken for the card.
        {"further samples, the save-info block not given", {t}, headerOnly, 0, 0x80, SourceRefusal::Missing},
        {"more further samples than a save keeps", {t}, withFurther(twinMark, 3), 0, 0x80, SourceRefusal::Missing},
        {"no further samples where the header says there are", {t}, withFurther(twinMark, 0), 0, 0x80,
         SourceRefusal::Missing},
    };
    for (Case& k : cases) {
        attach(k.cards);
        hints.clear();
        NTFileSys scanner;
        EXPECT_EQ(scanner.RestoreVolumeFromScanInfo(k.header.data(), k.header.size()), k.result) << k.what;
        EXPECT_EQ(k.header[2], k.drive) << k.what;
        if (k.result == 0) {
            EXPECT_EQ(hints, QStringList{QStringLiteral("(Untitled Disk)")}) << k.what;
            // Every card here is of the saved size: it does not hold the
            // volume, where the samples can be read (or two hold it).
            EXPECT_EQ(LastSourceRefusal().why, k.why) << k.what;
        } else {
            EXPECT_EQ(LastSourceRefusal().why, SourceRefusal::None) << k.what;
        }
    }

    // None at all where no candidate can be read.
    attach({a});
    const SavedDiskMark none = MarkSavedScanDisk(0x80, 2048, OnePlaceEach({{7500, 1}, {100, 1}}));
    EXPECT_TRUE(none.sampled);
    EXPECT_EQ(none.samples[0].count, 0);
    EXPECT_EQ(none.samples[1].count, 0);
}
