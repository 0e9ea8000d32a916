// The deep scan's folders of an earlier FAT and an earlier NTFS, found in
// free clusters of an exFAT volume.
#include <gtest/gtest.h>

#include "tests/scanners/exfat/ExFatTestImage.h"
#include "tests/scanners/ntfs/NtfsTestSupport.h"

using namespace exfattest;

namespace {

// A FAT short entry.
Entry FatEntry(const char* name11, std::uint8_t attr, std::uint32_t cluster, std::uint32_t size)
{
    Entry e{};
    std::memcpy(e.data(), name11, 11);
    e[11] = attr;
    put16(&e[20], std::uint16_t(cluster >> 16));
    put16(&e[26], std::uint16_t(cluster));
    put32(&e[28], size);
    put16(&e[22], 0x6000);
    put16(&e[24], 0x5A21);
    return e;
}

std::vector<std::uint8_t> NtfsRecord(std::uint16_t flags, std::uint32_t number, std::uint32_t parent,
                                     const std::u16string& name, std::size_t dataBytes)
{
    ntfstest::RecordBuilder b(flags);
    b.Resident(ntfs::AttrStandardInformation, std::vector<std::uint8_t>(72, 0));
    b.FileName(parent, name, 1);
    if (flags & 2)
        b.IndexRoot({});
    else
        b.Resident(ntfs::AttrData, std::vector<std::uint8_t>(dataBytes, 'n'));
    std::vector<std::uint8_t> r = b.OnDisk();
    ntfstest::put32(r, 0x2C, number);
    return r;
}

}  // namespace

TEST(ExFatOldFolders, FatAndNtfsFoldersInFreeClusters)
{
    Volume v(64, 3);  // 4 KiB clusters: 8 sectors
    // An earlier FAT's directory of cluster 9 (its parent: cluster 0, the
    // old root) in free cluster 20, holding a file and a subfolder (cluster
    // 10), which lies 8 sectors later, in free cluster 21.
    std::vector<Entry> dir = {FatEntry(".          ", 0x10, 9, 0), FatEntry("..         ", 0x10, 0, 0),
                              FatEntry("OLDFILE TXT", 0x20, 30, 1234), FatEntry("SUB        ", 0x10, 10, 0)};
    v.put(20, 0, dir);
    std::vector<Entry> sub = {FatEntry(".          ", 0x10, 10, 0), FatEntry("..         ", 0x10, 9, 0),
                              FatEntry("INNER   BIN", 0x20, 31, 10)};
    v.put(21, 0, sub);
    // An earlier NTFS: a directory record (parent: the root, record 5) and
    // a file record inside it, in free cluster 40.
    const auto d = NtfsRecord(3, 64, 5, u"Old NTFS Folder", 0);
    const auto f = NtfsRecord(1, 65, 64, u"old-ntfs-file.txt", 40);
    std::memcpy(&v.Bytes()[v.ClusterOffset(40)], d.data(), d.size());
    std::memcpy(&v.Bytes()[v.ClusterOffset(40) + 1024], f.data(), f.size());
    const QString path = v.Write("oldfs.img");
    ImageSource src(path);
    CexFAT scanner;
    const auto items = Scan(scanner, true);
    EXPECT_EQ(scanner.FatDirSectorsPerCluster, 8);
    EXPECT_TRUE(FindPath(items, "FATFolder(s)/Folder 0/Folder 9/OLDFILE.TXT"));
    EXPECT_TRUE(FindPath(items, "FATFolder(s)/Folder 0/Folder 9/SUB/INNER.BIN"));
    EXPECT_EQ(CountPath(items, "FATFolder(s)/Folder 0/Folder 9/SUB"), 1);
    const ScannedItem* nf = FindPath(items, "NTFS Folder(s)/Old NTFS Folder/old-ntfs-file.txt");
    ASSERT_TRUE(nf);
    EXPECT_EQ(std::uint64_t(nf->record.Size), 40u);  // a packed field, copied
    EXPECT_EQ(ReadItem(scanner, nf->record), std::vector<std::uint8_t>(40, 'n'));
}
