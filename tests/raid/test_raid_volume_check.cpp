// The candidate test on disks read straight from image files (what a right
// reconstruction shows) and on patched copies of them: the walk, the points
// of each file system, the evidence beyond the points, what a sample of the
// files holds, and disks whose tables or chains loop or claim too much.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <array>
#include <cstring>
#include <map>

#include "devices/BlockSource.h"
#include "devices/ByteReader.h"
#include "devices/DriveList.h"
#include "raid/RaidVolumeCheck.h"
#include "scanners/raw/HeaderList.h"
#include "scanners/exfat/ExFatFormat.h"
#include "scanners/ntfs/NtfsBoot.h"
#include "scanners/ntfs/NtfsRecord.h"
#include "scanners/ntfs/NtfsRunList.h"
#include "tests/support/TestMedia.h"

namespace {

constexpr std::size_t kSector = 512;
using Sector = std::array<std::uint8_t, kSector>;

// A disk: an image file (or nothing) under sectors patched in memory;
// reads past the image's end fail unless the disk is given a size.
class PatchedDisk {
public:
    explicit PatchedDisk(const QString& image = QString())
    {
        if (!image.isEmpty()) source_ = FileBlockSource::Open(image);
        size_ = source_ ? source_->SizeBytes() / kSector : 0;
    }
    void SetSectors(std::uint64_t sectors) { size_ = sectors; }
    Sector Get(std::uint64_t sector) const
    {
        Sector s{};
        if (auto it = patches_.find(sector); it != patches_.end()) return it->second;
        if (source_ && sector < size_) source_->ReadExact(sector * kSector, s.data(), kSector);
        return s;
    }
    void Put(std::uint64_t sector, const Sector& s) { patches_[sector] = s; }
    // Changes bytes of a sector.
    void Poke(std::uint64_t sector, std::size_t offset, std::initializer_list<std::uint8_t> bytes)
    {
        Sector s = Get(sector);
        std::size_t i = offset;
        for (std::uint8_t b : bytes) s[i++] = b;
        Put(sector, s);
    }
    RaidSectorReader Reader()
    {
        return [this](std::uint64_t sector, void* buffer, std::size_t bytes) {
            ++reads;
            auto* out = static_cast<std::uint8_t*>(buffer);
            for (std::size_t done = 0; done < bytes; done += kSector, ++sector) {
                if (sector >= size_) return false;
                const Sector s = Get(sector);
                std::memcpy(out + done, s.data(), std::min(kSector, bytes - done));
            }
            return true;
        };
    }
    std::uint64_t reads = 0;

private:
    std::shared_ptr<FileBlockSource> source_;
    std::uint64_t size_ = 0;
    std::map<std::uint64_t, Sector> patches_;
};

struct Outcome {
    bool walked = false;
    std::size_t volumes = 0;
    int score = 0;
    int evidence = 0;
};

Outcome check(PatchedDisk& disk)
{
    RaidVolumeCheck check(disk.Reader());
    std::vector<FoundVolume> volumes;
    const Sector zero = disk.Get(0);
    Outcome o;
    o.walked = check.WalkChecked(zero.data(), volumes);
    o.volumes = volumes.size();
    if (!o.walked) return o;
    o.score = check.Score(volumes);
    o.evidence = check.Evidence(volumes, 1 << 20);
    return o;
}

// Where the fixture disk keeps what the checks look at.
struct DiskMap {
    std::uint64_t ntfs = 2048, fat = 133120, exfat = 202752;
    std::uint64_t mft = 0, mirrorCopy = 0, ntfsBackup = 0, recordSectors = 2;
    std::uint64_t fat2 = 0, folderCluster = 0, exfatRoot = 0;
    std::uint64_t rootIndex = 0;                 // the NTFS root folder's first index block
    std::uint64_t exfatUpcase = 0;               // the up-case table's first sector
    std::size_t exfatBitmapEntry = 0;            // offsets in the exFAT root's first sector
    std::size_t exfatFileName = 0;               // the name entry of the root's first file (in its cluster)
};

DiskMap mapOf(PatchedDisk& disk)
{
    DiskMap m;
    const Sector nb = disk.Get(m.ntfs);
    const auto boot = ntfs::ParseBootSector(ByteReader(nb.data(), kSector));
    EXPECT_TRUE(boot);
    if (boot) {
        m.mft = m.ntfs + boot->mftCluster * boot->ClusterUnits();
        m.mirrorCopy = m.ntfs + boot->mftMirrCluster * boot->ClusterUnits();
        m.ntfsBackup = m.ntfs + boot->totalSectors;
        // Record 5, the root folder, and the first run of its index blocks.
        std::vector<std::uint8_t> record(boot->recordBytes);
        for (std::uint64_t k = 0; k < boot->recordBytes / kSector; ++k) {
            const Sector s = disk.Get(m.mft + 5 * boot->recordBytes / kSector + k);
            std::memcpy(record.data() + k * kSector, s.data(), kSector);
        }
        EXPECT_EQ(ntfs::ApplyFixup(record.data(), record.size(), "FILE"), ntfs::FixupStatus::Ok);
        const auto index = ntfs::FileRecord(record.data(), record.size()).Find(ntfs::AttrIndexAllocation);
        std::vector<ntfs::RunExtent> runs;
        if (index) ntfs::DecodeRunList(index->bytes, index->runsOffset, 0, runs);
        EXPECT_FALSE(runs.empty());
        if (!runs.empty()) m.rootIndex = m.ntfs + std::uint64_t(runs[0].lcn) * boot->ClusterUnits();
    }
    const Sector fb = disk.Get(m.fat);
    const ByteReader f(fb.data(), kSector);
    const std::uint64_t reserved = f.le16or(14), fatSectors = f.le32or(36), spc = f.u8or(13);
    m.fat2 = m.fat + reserved + fatSectors;
    const std::uint64_t data = m.fat + reserved + 2 * fatSectors;
    const std::uint64_t root = data + (f.le32or(44) - 2) * spc;
    const Sector rs = disk.Get(root);
    for (std::size_t off = 0; off < kSector; off += 32)
        if (std::memcmp(rs.data() + off, "FOLDER     ", 11) == 0)
            m.folderCluster = data + ((std::uint64_t(ByteReader(rs.data(), kSector).le16or(off + 20)) << 16 |
                                       ByteReader(rs.data(), kSector).le16or(off + 26)) -
                                      2) * spc;
    EXPECT_NE(m.folderCluster, 0u);
    const Sector eb = disk.Get(m.exfat);
    const ByteReader e(eb.data(), kSector);
    const std::uint64_t heap = m.exfat + e.le32or(88), spcExfat = 1u << e.u8or(109);
    m.exfatRoot = heap + (e.le32or(96) - 2) * spcExfat;
    std::vector<std::uint8_t> exRoot(spcExfat * kSector);
    for (std::uint64_t k = 0; k < spcExfat; ++k) {
        const Sector s = disk.Get(m.exfatRoot + k);
        std::memcpy(exRoot.data() + k * kSector, s.data(), kSector);
    }
    const ByteReader r(exRoot.data(), exRoot.size());
    for (std::size_t off = 0; off < kSector; off += 32) {
        if (r.u8or(off) == 0x81 && !m.exfatBitmapEntry) m.exfatBitmapEntry = off;
        if (r.u8or(off) == 0x82) m.exfatUpcase = heap + (r.le32or(off + 20) - 2) * spcExfat;
    }
    for (std::size_t off = 0; off < exRoot.size() && !m.exfatFileName; off += 32) {
        exfat::EntrySet set;
        if (exfat::ParseEntrySet(r, off, set) && !set.Deleted() && !set.Folder()) m.exfatFileName = off + 64;
    }
    EXPECT_NE(m.exfatBitmapEntry, 0u);
    EXPECT_NE(m.exfatUpcase, 0u);
    EXPECT_NE(m.exfatFileName, 0u);
    return m;
}

}  // namespace

TEST(RaidVolumeCheck, FixtureDiskAndWhatEachCheckSees)
{
    const QString image = testmedia::path("raid-disk.img");
    PatchedDisk clean(image);
    const DiskMap m = mapOf(clean);

    // Changes one byte of a sector.
    const auto flip = [](PatchedDisk& d, std::uint64_t sector, std::size_t offset) {
        Sector s = d.Get(sector);
        s[offset] ^= 0x5A;
        d.Put(sector, s);
    };
    // The sound disk's evidence: NTFS 4 (backup boot sector, mirror, records
    // in place, root index blocks), FAT32 3 (copies, root folder, /Folder),
    // exFAT 10 (bitmap length, up-case checksum, the root and the seven
    // folders that hold entry sets).
    struct Case {
        const char* what;
        std::function<void(PatchedDisk&)> patch;
        bool walked;
        std::size_t volumes;
        int score, evidence;
    } cases[] = {
        {"sound disk", [](PatchedDisk&) {}, true, 3, 18, 17},
        // Record 1 gone: the mirror no longer equals the first records.
        {"$MFTMirr record gone",
         [&](PatchedDisk& d) {
             for (std::uint64_t k = 0; k < m.recordSectors; ++k) d.Put(m.mft + m.recordSectors + k, {});
         },
         true, 3, 14, 16},
        // Half a record is no record: the MFT is not all in its place.
        {"$MFTMirr record torn", [&](PatchedDisk& d) { d.Put(m.mft + m.recordSectors, {}); }, true, 3, 14, 15},
        {"mirror copy gone", [&](PatchedDisk& d) { d.Put(m.mirrorCopy, {}); }, true, 3, 16, 16},
        {"FAT32 folder without . and ..", [&](PatchedDisk& d) { d.Put(m.folderCluster, {}); }, true, 3, 15, 16},
        {"FAT32 folder whose .. names another folder", [&](PatchedDisk& d) { d.Poke(m.folderCluster, 32 + 26, {7}); },
         true, 3, 18, 16},
        // The label entry made a file entry whose checksum is wrong: the
        // root's sets no longer all check out.
        {"exFAT root without its label entry", [&](PatchedDisk& d) { d.Poke(m.exfatRoot, 0, {0x85}); }, true, 3, 15, 16},
        {"exFAT set of a root file altered", [&](PatchedDisk& d) { flip(d, m.exfatRoot + m.exfatFileName / kSector, m.exfatFileName % kSector + 2); },
         true, 3, 18, 16},
        {"exFAT up-case table altered", [&](PatchedDisk& d) { flip(d, m.exfatUpcase, 100); }, true, 3, 18, 16},
        {"exFAT bitmap of another length", [&](PatchedDisk& d) { d.Poke(m.exfatRoot, m.exfatBitmapEntry + 24, {7}); },
         true, 3, 18, 16},
        {"NTFS backup boot sector differs", [&](PatchedDisk& d) { d.Poke(m.ntfsBackup, 100, {0xAB}); }, true, 3, 18, 16},
        {"NTFS root index block of another number", [&](PatchedDisk& d) { flip(d, m.rootIndex, 0x10); }, true, 3, 18,
         16},
        {"FAT copies differ", [&](PatchedDisk& d) { d.Poke(m.fat2, 40, {0x99}); }, true, 3, 18, 16},
        {"an MFT record carries another number",
         [&](PatchedDisk& d) { d.Poke(m.mft + 5 * m.recordSectors, 0x2C, {77}); }, true, 3, 18, 16},
        // An accepted type whose first sector is no boot sector fails the walk.
        {"NTFS partition without 0x55AA", [&](PatchedDisk& d) { d.Poke(m.ntfs, 510, {0, 0}); }, false, 0, 0, 0},
        // A partition of another kind is passed over, not an end of the walk.
        {"FAT32 entry typed Linux", [](PatchedDisk& d) { d.Poke(0, 446 + 16 + 4, {0x83}); }, true, 2, 12, 14},
    };
    for (const Case& c : cases) {
        PatchedDisk disk(image);
        c.patch(disk);
        const Outcome o = check(disk);
        EXPECT_EQ(o.walked, c.walked) << c.what;
        EXPECT_EQ(o.volumes, c.volumes) << c.what;
        EXPECT_EQ(o.score, c.score) << c.what;
        EXPECT_EQ(o.evidence, c.evidence) << c.what;
    }
}

TEST(RaidVolumeCheck, FileSystemAtSectorZeroAndOldFats)
{
    // A whole-disk FAT16 volume: one volume, both copies agree and the root
    // holds its label.
    PatchedDisk fat16(testmedia::path("fat16.img"));
    Outcome o = check(fat16);
    EXPECT_TRUE(o.walked);
    EXPECT_EQ(o.volumes, 1u);
    EXPECT_EQ(o.score, 6);
    // A first FAT entry other than 0xFFF8 costs the copies' points (they no
    // longer agree), not the whole candidate.
    PatchedDisk patched(testmedia::path("fat16.img"));
    const Sector boot = patched.Get(0);
    patched.Poke(ByteReader(boot.data(), kSector).le16or(14), 0, {0x34, 0x12});
    o = check(patched);
    EXPECT_EQ(o.score, 3);
    // FAT12 scores the same way.
    PatchedDisk fat12(testmedia::path("fat12.img"));
    EXPECT_EQ(check(fat12).score, 6);
}

TEST(RaidVolumeCheck, FolderEvidenceOfAWholeDiskFat16)
{
    // Twelve folders below the root, each with a file, spread over the
    // volume. Evidence: the FAT copies, the root folder and each folder
    // whose "." and ".." name it and the root.
    const QString image = testmedia::path("raid-whole-fat16.img");
    PatchedDisk clean(image);
    const Sector boot = clean.Get(0);
    const ByteReader b(boot.data(), kSector);
    const std::uint64_t fat2 = b.le16or(14) + b.le16or(22);
    const std::uint64_t root = b.le16or(14) + 2 * b.le16or(22);
    const std::uint64_t data = root + b.le16or(17) * 32 / kSector;
    // The first cluster of /DIR5, and the root entry that names it.
    std::uint64_t dir5 = 0, dir5Entry = 0;
    for (std::uint64_t k = 0; k < b.le16or(17) * 32 / kSector && !dir5; ++k) {
        const Sector s = clean.Get(root + k);
        for (std::size_t off = 0; off < kSector; off += 32)
            if (std::memcmp(s.data() + off, "DIR5       ", 11) == 0) {
                dir5 = data + (ByteReader(s.data(), kSector).le16or(off + 26) - 2) * b.u8or(13);
                dir5Entry = (root + k) * kSector + off;
            }
    }
    ASSERT_NE(dir5, 0u);
    struct Case {
        const char* what;
        std::function<void(PatchedDisk&)> patch;
        int score, evidence;
    } cases[] = {
        {"sound volume", [](PatchedDisk&) {}, 6, 14},
        {"a folder whose . names another cluster", [&](PatchedDisk& d) { d.Poke(dir5, 26, {0x77, 0x01}); }, 6, 13},
        {"a folder whose .. names a folder", [&](PatchedDisk& d) { d.Poke(dir5, 32 + 26, {0x03}); }, 6, 13},
        {"a folder whose first cluster is gone", [&](PatchedDisk& d) { d.Put(dir5, {}); }, 6, 13},
        // A root entry no file system writes: the folders below are not looked at.
        {"a root entry with control characters",
         [&](PatchedDisk& d) { d.Poke(dir5Entry / kSector, dir5Entry % kSector + 1, {0x01}); }, 3, 1},
        {"FAT copies differ", [&](PatchedDisk& d) { d.Poke(fat2, 40, {0x99}); }, 3, 13},
    };
    for (const Case& c : cases) {
        PatchedDisk disk(image);
        c.patch(disk);
        const Outcome o = check(disk);
        EXPECT_TRUE(o.walked) << c.what;
        EXPECT_EQ(o.volumes, 1u) << c.what;
        EXPECT_EQ(o.score, c.score) << c.what;
        EXPECT_EQ(o.evidence, c.evidence) << c.what;
    }
}

TEST(RaidVolumeCheck, AppliedVolumesTakeTheirSizeFromTheBootSectorUpToTheDisksEnd)
{
    // A file system over the whole virtual disk: as long as its boot sector
    // says, cut at the end of the disk.
    struct Whole {
        const char* image;
        std::uint64_t diskSectors, want;
    } wholes[] = {{"fat16.img", 1u << 20, 131072}, {"fat16.img", 100000, 100000}, {"ntfs-plain.img", 1u << 20, 65536},
                  {"exfat-8m.img", 16384, 16384}};
    for (const Whole& w : wholes) {
        PatchedDisk disk(testmedia::path(w.image));
        RaidVolumeCheck walk(disk.Reader());
        std::vector<FoundVolume> volumes;
        const Sector zero = disk.Get(0);
        walk.WalkApplying(zero.data(), w.diskSectors, volumes);
        ASSERT_EQ(volumes.size(), 1u) << w.image;
        EXPECT_EQ(volumes[0].StartSector, 0u) << w.image;
        EXPECT_EQ(volumes[0].SectorCount, w.want) << w.image << " on " << w.diskSectors;
    }

    // MBR entries that give no size: a FAT12 volume at 64 takes its boot
    // sector's size, one at 15000 what is left of the disk; an entry without
    // a boot sector is left out; a sized entry keeps its size.
    PatchedDisk disk;
    disk.SetSectors(20000);
    PatchedDisk fat12(testmedia::path("fat12.img"));
    const Sector boot = fat12.Get(0);
    const std::uint64_t fat12Sectors = BootSectorVolumeSectors(boot.data());
    ASSERT_GT(fat12Sectors, 5000u);
    ASSERT_LT(fat12Sectors, 14900u);
    Sector mbr{};
    mbr[510] = 0x55, mbr[511] = 0xAA;
    auto entry = [&](int slot, std::uint8_t type, std::uint32_t start, std::uint32_t count) {
        std::uint8_t* e = mbr.data() + 446 + 16 * slot;
        e[4] = type;
        for (int b = 0; b < 4; ++b) e[8 + b] = std::uint8_t(start >> (8 * b)), e[12 + b] = std::uint8_t(count >> (8 * b));
    };
    entry(0, 0x01, 64, 0);
    entry(1, 0x01, 15000, 0);
    entry(2, 0x07, 17000, 0);
    entry(3, 0x0C, 18000, 5);
    disk.Put(0, mbr);
    disk.Put(64, boot);
    disk.Put(15000, boot);
    RaidVolumeCheck walk(disk.Reader());
    std::vector<FoundVolume> volumes;
    walk.WalkApplying(mbr.data(), 20000, volumes);
    ASSERT_EQ(volumes.size(), 3u);
    EXPECT_EQ(volumes[0].StartSector, 64u);
    EXPECT_EQ(volumes[0].SectorCount, fat12Sectors);
    EXPECT_EQ(volumes[1].StartSector, 15000u);
    EXPECT_EQ(volumes[1].SectorCount, 5000u);
    EXPECT_EQ(volumes[2].StartSector, 18000u);
    EXPECT_EQ(volumes[2].SectorCount, 5u);
}

TEST(RaidVolumeCheck, TablesAndChainsThatLoopOrClaimTooMuch)
{
    // An MBR whose extended partition links two EBRs to each other.
    {
        PatchedDisk disk;
        disk.SetSectors(1 << 16);
        Sector mbr{};
        mbr[510] = 0x55, mbr[511] = 0xAA;
        auto entry = [](Sector& s, int slot, std::uint8_t type, std::uint32_t start, std::uint32_t count) {
            std::uint8_t* e = s.data() + 446 + 16 * slot;
            e[4] = type;
            for (int b = 0; b < 4; ++b) e[8 + b] = std::uint8_t(start >> (8 * b)), e[12 + b] = std::uint8_t(count >> (8 * b));
        };
        entry(mbr, 0, 0x05, 100, 1000);
        disk.Put(0, mbr);
        Sector ebr1{}, ebr2{};
        ebr1[510] = ebr2[510] = 0x55;
        ebr1[511] = ebr2[511] = 0xAA;
        entry(ebr1, 1, 0x05, 200, 10);  // to the second
        entry(ebr2, 1, 0x05, 0, 10);    // back to the first
        entry(ebr2, 0, 0x07, 1, 10);
        disk.Put(100, ebr1);
        disk.Put(300, ebr2);
        const Outcome o = check(disk);
        EXPECT_TRUE(o.walked);
        EXPECT_EQ(o.volumes, 0u) << "the logical NTFS entry has no boot sector: the logicals end";
        EXPECT_LT(disk.reads, 50u);
    }
    // A GPT that claims 2^32 - 1 entries: read within the walk's bound; an
    // entry from 2048 to 4095 is 2048 sectors long.
    {
        PatchedDisk disk;
        disk.SetSectors(1 << 16);
        Sector mbr{};
        mbr[510] = 0x55, mbr[511] = 0xAA;
        mbr[446 + 4] = 0xEE;
        mbr[446 + 8] = 1;
        mbr[446 + 12] = 0xFF, mbr[446 + 13] = 0xFF;
        disk.Put(0, mbr);
        Sector header{};
        std::memcpy(header.data(), "EFI PART", 8);
        header[72] = 2;                                            // entries at sector 2
        header[80] = header[81] = header[82] = header[83] = 0xFF;  // entry count
        header[84] = 128;                                          // entry size
        disk.Put(1, header);
        Sector entries{};
        entries[0] = 0xA2;                       // any non-zero type GUID
        entries[32] = 0x00, entries[33] = 0x08;  // first 2048
        entries[40] = 0xFF, entries[41] = 0x0F;  // last 4095
        disk.Put(2, entries);
        disk.Put(2048, PatchedDisk(testmedia::path("fat12.img")).Get(0));
        RaidVolumeCheck walk(disk.Reader());
        std::vector<FoundVolume> volumes;
        const Sector zero = disk.Get(0);
        ASSERT_TRUE(walk.WalkChecked(zero.data(), volumes));
        ASSERT_EQ(volumes.size(), 1u);
        EXPECT_EQ(volumes[0].StartSector, 2048u);
        EXPECT_EQ(volumes[0].SectorCount, 2048u);
        EXPECT_EQ(volumes[0].PartitionType, RaidVolumeFat);
        EXPECT_LT(disk.reads, 400u);
    }
    // A FAT32 root directory whose chain loops back on itself.
    {
        PatchedDisk disk(testmedia::path("raid-disk.img"));
        const DiskMap m = mapOf(disk);
        const Sector fb = disk.Get(m.fat);
        const std::uint32_t root = ByteReader(fb.data(), kSector).le32or(44);
        const std::uint64_t fat1 = m.fat + ByteReader(fb.data(), kSector).le16or(14);
        // root -> root + 1 -> root.
        disk.Poke(fat1 + root * 4 / kSector, root * 4 % kSector,
                  {std::uint8_t(root + 1), std::uint8_t((root + 1) >> 8), 0, 0});
        disk.Poke(fat1 + (root + 1) * 4 / kSector, (root + 1) * 4 % kSector,
                  {std::uint8_t(root), std::uint8_t(root >> 8), 0, 0});
        const Outcome o = check(disk);
        EXPECT_TRUE(o.walked);
        EXPECT_EQ(o.score, 18) << "the folder lies in the first root cluster";
    }
}

TEST(RaidVolumeCheck, ContentOfTheFilesAndFilesThatClaimTooMuch)
{
    // The typed FAT16: nine files that begin with their types' signatures
    // and a text file (no signature: neither for nor against). Read as it
    // is, every signature counts for it; a first sector zeroed or carrying
    // another type's signature, and zeros or another file's start after a
    // block boundary, count against; a file whose chain loops and whose size
    // claims 4 GiB is read within the bounds.
    HeaderList headers;
    ASSERT_TRUE(headers.Load(QFileInfo(QStringLiteral(BK_TEST_MEDIA_DIR)).dir().absoluteFilePath(
                                 QStringLiteral("HeaderFile32.cfg")))
                    .ok());
    const RaidContentSignatures signatures(headers.ActiveCopy());
    ASSERT_FALSE(signatures.empty());
    const QString image = testmedia::path("raid-typed-fat16.img");
    PatchedDisk clean(image);
    const Sector boot = clean.Get(0);
    const ByteReader b(boot.data(), kSector);
    const std::uint64_t fat1 = b.le16or(14);
    const std::uint64_t root = fat1 + 2 * b.le16or(22);
    const std::uint64_t data = root + b.le16or(17) * 32 / kSector;
    const std::uint64_t spc = b.u8or(13);
    // The root's one file (FILE10.ZIP): its entry and first cluster.
    std::uint64_t entry = 0;
    std::uint16_t cluster = 0;
    for (std::size_t off = 0; off < kSector && !entry; off += 32) {
        const Sector s = clean.Get(root);
        if (std::memcmp(s.data() + off, "FILE10  ZIP", 11) == 0) {
            entry = root * kSector + off;
            cluster = ByteReader(s.data(), kSector).le16or(off + 26);
        }
    }
    ASSERT_NE(entry, 0u);
    const std::uint64_t zipSector = data + (cluster - 2) * spc;

    auto content = [&](PatchedDisk& disk, std::uint64_t blockSectors) {
        RaidVolumeCheck check(disk.Reader());
        check.SetContentCheck(&signatures, blockSectors);
        std::vector<FoundVolume> volumes;
        const Sector zero = disk.Get(0);
        const RaidCheckOutcome o = check.Test(zero.data(), volumes, 1 << 20);
        EXPECT_TRUE(o.Passed);
        return o.Content;
    };
    PatchedDisk sound(image);
    EXPECT_EQ(content(sound, 128), 9) << "every signature in its place; no boundary speaks against";

    // The zip's first sector zeroed; then a JPEG's signature in its place.
    PatchedDisk zeroed(image);
    zeroed.Put(zipSector, {});
    EXPECT_EQ(content(zeroed, 128), 7);
    PatchedDisk other(image);
    other.Poke(zipSector, 0, {0xFF, 0xD8, 0xFF, 0xE0});
    EXPECT_EQ(content(other, 128), 7);

    // A sector of zeros and another file's start just after block
    // boundaries inside the zip (its clusters follow one another).
    PatchedDisk boundaries(image);
    const std::uint64_t firstBoundary = (zipSector / 128 + 1) * 128;
    boundaries.Put(firstBoundary, {});
    boundaries.Poke(firstBoundary + 128, 0, {'%', 'P', 'D', 'F', '-', '1', '.', '4'});
    EXPECT_EQ(content(boundaries, 128), 7);

    // The zip's chain loops on its first cluster and its size claims 4 GiB
    // less one: the walk ends, reading a bounded number of sectors.
    PatchedDisk looping(image);
    looping.Poke(fat1 + cluster * 2 / kSector, cluster * 2 % kSector,
                 {std::uint8_t(cluster), std::uint8_t(cluster >> 8)});
    looping.Poke(entry / kSector, entry % kSector + 28, {0xFF, 0xFF, 0xFF, 0xFF});
    const std::uint64_t before = looping.reads;
    EXPECT_EQ(content(looping, 128), 9) << "the loop is followed no further than the bound";
    EXPECT_LT(looping.reads - before, 200u);
}
