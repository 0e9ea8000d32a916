// Boot sectors and entry sets decoded from bytes.
#include <gtest/gtest.h>

#include "scanners/exfat/ExFatFormat.h"
#include "scanners/exfat/ExFatGeometry.h"
#include "tests/scanners/exfat/ExFatTestImage.h"

using namespace exfattest;

namespace {

std::vector<std::uint8_t> Boot(std::uint64_t volumeLength, std::uint32_t fatOffset, std::uint32_t fatLength,
                               std::uint32_t heap, std::uint32_t clusters, std::uint8_t bps, std::uint8_t spc,
                               std::uint8_t fats = 1)
{
    std::vector<std::uint8_t> b(512, 0);
    std::memcpy(b.data() + 3, "EXFAT   ", 8);
    put64(&b[72], volumeLength);
    put32(&b[80], fatOffset);
    put32(&b[84], fatLength);
    put32(&b[88], heap);
    put32(&b[92], clusters);
    put32(&b[96], 5);
    b[108] = bps;
    b[109] = spc;
    b[110] = fats;
    return b;
}

// The clues of the sectors of a volume held by sector (each read with the
// next, for a set that crosses its end), and a reader of them (a sector not
// held cannot be read).
using Sectors = std::map<std::uint64_t, std::vector<std::uint8_t>>;
exfat::HeapClues CluesOf(const Sectors& sectors)
{
    exfat::HeapClues clues;
    for (auto it = sectors.begin(); it != sectors.end(); ++it) {
        std::vector<std::uint8_t> bytes = it->second;
        const auto next = std::next(it);
        if (next != sectors.end() && next->first == it->first + 1)
            bytes.insert(bytes.end(), next->second.begin(), next->second.end());
        if (const std::uint8_t clue = exfat::ClassifySector(ByteReader(bytes.data(), 512)))
            clues.Note(it->first, clue, ByteReader(bytes.data(), bytes.size()));
    }
    return clues;
}
exfat::VolumeReader ReaderOf(const Sectors& sectors)
{
    return [&sectors](std::uint64_t sector, std::uint64_t bytes, std::vector<std::uint8_t>& out) {
        const auto it = sectors.find(sector);
        if (it == sectors.end()) return false;
        out.assign(it->second.begin(), it->second.begin() + std::ptrdiff_t(std::min<std::uint64_t>(bytes, 512)));
        return true;
    };
}

}  // namespace

// The values mkfs.exfat writes for an 8 MiB volume: VolumeLength divided by
// ClusterCount would give 10 sectors per cluster; the shift fields give 8,
// and the heap starts where the boot sector says, not after the FAT.
TEST(ExFatBoot, GeometryComesFromTheShiftFieldsAndTheHeapOffset)
{
    exfat::BootGeometry g;
    ASSERT_EQ(exfat::ParseBootSector(ByteReader(Boot(16384, 2048, 16, 4096, 1536, 9, 3).data(), 512), g),
              exfat::BootCheck::Ok);
    EXPECT_EQ(g.sectorsPerCluster, 8u);
    EXPECT_EQ(g.heapOffset, 4096u);
    EXPECT_EQ(g.fatOffset, 2048u);
    EXPECT_EQ(g.clusterCount, 1536u);
    EXPECT_EQ(g.LastCluster(), 1537u);
    // 4096-byte sectors: everything in 512-byte sectors.
    ASSERT_EQ(exfat::ParseBootSector(ByteReader(Boot(2048, 128, 2, 256, 1792, 12, 0).data(), 512), g),
              exfat::BootCheck::Ok);
    EXPECT_EQ(g.sectorsPerCluster, 8u);
    EXPECT_EQ(g.heapOffset, 2048u);
    EXPECT_EQ(g.volumeLength, 16384u);
}

TEST(ExFatBoot, DamagedFieldsAreRefused)
{
    struct Case {
        const char* what;
        std::vector<std::uint8_t> sector;
        exfat::BootCheck want;
    };
    std::vector<std::uint8_t> noName = Boot(16384, 2048, 16, 4096, 1536, 9, 3);
    noName[3] = 'N';
    const Case cases[] = {
        {"no EXFAT name", noName, exfat::BootCheck::NoName},
        {"sector shift 8", Boot(16384, 2048, 16, 4096, 1536, 8, 3), exfat::BootCheck::BadSectorSize},
        {"sector shift 13", Boot(16384, 2048, 16, 4096, 1536, 13, 3), exfat::BootCheck::BadSectorSize},
        {"64 MiB clusters", Boot(1u << 20, 2048, 16, 4096, 3, 9, 17), exfat::BootCheck::BadClusterSize},
        {"three FATs", Boot(16384, 2048, 16, 4096, 1536, 9, 3, 3), exfat::BootCheck::BadFatCount},
        {"FAT overlaps the heap", Boot(16384, 2048, 4096, 4096, 1536, 9, 3), exfat::BootCheck::BadFatPlace},
        {"FAT offset 0", Boot(16384, 0, 16, 4096, 1536, 9, 3), exfat::BootCheck::BadFatPlace},
        {"no clusters", Boot(16384, 2048, 16, 4096, 0, 9, 3), exfat::BootCheck::BadClusterCount},
        {"heap past the volume", Boot(16384, 2048, 16, 4096, 1600, 9, 3), exfat::BootCheck::BadClusterCount},
        {"FAT too short", Boot(16384, 2048, 1, 4096, 1536, 9, 3), exfat::BootCheck::BadClusterCount},
        {"heap offset past the volume", Boot(16384, 2048, 16, 20000, 1, 9, 3), exfat::BootCheck::BadVolumeLength},
    };
    for (const Case& c : cases) {
        exfat::BootGeometry g;
        EXPECT_EQ(exfat::ParseBootSector(ByteReader(c.sector.data(), c.sector.size()), g), c.want) << c.what;
    }
    // 32 MiB clusters are the format's largest and are accepted.
    exfat::BootGeometry g;
    EXPECT_EQ(exfat::ParseBootSector(ByteReader(Boot(1u << 20, 2048, 16, 4096, 3, 9, 16).data(), 512), g),
              exfat::BootCheck::Ok);
    EXPECT_EQ(g.ClusterBytes(), 32u << 20);
}

TEST(ExFatEntrySet, NameIsCutAtItsLengthAndTheSetNeverLeavesTheBuffer)
{
    std::vector<Entry> set = FileSet(u"abcdefghij-klmnopq", false, 10, 100);
    // Garbage after the name in its last name entry.
    put16(&set[3][2 + 2 * 5], u'X');
    std::vector<std::uint8_t> bytes;
    for (const Entry& e : set) bytes.insert(bytes.end(), e.begin(), e.end());
    exfat::EntrySet s;
    ASSERT_TRUE(exfat::ParseEntrySet(ByteReader(bytes.data(), bytes.size()), 0, s));
    EXPECT_EQ(std::u16string(s.name, s.nameUnits), u"abcdefghij-klmnopq");
    EXPECT_EQ(s.entries, 4u);
    EXPECT_EQ(s.firstCluster, 10u);
    // The same set cut after its stream entry: what is there, nothing more.
    ASSERT_TRUE(exfat::ParseEntrySet(ByteReader(bytes.data(), 64), 0, s));
    EXPECT_EQ(s.entries, 2u);
    EXPECT_EQ(s.nameUnits, 0u);
    // A file entry as the last entry of the buffer.
    ASSERT_TRUE(exfat::ParseEntrySet(ByteReader(bytes.data(), 32), 0, s));
    EXPECT_FALSE(s.haveStream);
}

TEST(ExFatEntrySet, SecondaryCountZeroReadsUntilAnotherEntryType)
{
    std::vector<Entry> set = FileSet(u"zero-count.txt", false, 7, 5, true, false, 0);
    std::vector<std::uint8_t> bytes;
    for (const Entry& e : set) bytes.insert(bytes.end(), e.begin(), e.end());
    bytes.resize(bytes.size() + 64, 0);  // end of directory
    exfat::EntrySet s;
    ASSERT_TRUE(exfat::ParseEntrySet(ByteReader(bytes.data(), bytes.size()), 0, s));
    EXPECT_EQ(s.entries, set.size());
    EXPECT_EQ(std::u16string(s.name, s.nameUnits), u"zero-count.txt");
}

TEST(ExFatEntrySet, DirectoryClusterTest)
{
    std::vector<std::uint8_t> cluster(4096, 0);
    EXPECT_FALSE(exfat::LooksLikeDirectoryCluster(ByteReader(cluster.data(), cluster.size())));
    const std::vector<Entry> set = FileSet(u"a.txt", false, 9, 1);
    for (std::size_t i = 0; i < set.size(); ++i) std::memcpy(&cluster[32 * i], set[i].data(), 32);
    EXPECT_TRUE(exfat::LooksLikeDirectoryCluster(ByteReader(cluster.data(), cluster.size())));
    // Every type the format defines, in use or not, keeps the cluster a
    // directory (0x03: the label entry of a volume formatted without a
    // label); undefined types do not.
    const struct {
        std::uint8_t type;
        bool directory;
    } types[] = {{0x03, true}, {0x83, true}, {0x01, true}, {0x02, true}, {0xA0, true}, {0x20, true},
                 {0xA1, true}, {0xA2, true}, {0x22, true}, {0xE0, true}, {0xE1, true}, {0x60, true},
                 {0x61, true}, {0x99, false}, {0x80, false}, {0x84, false}, {0xC2, false}, {0xA3, false}};
    for (const auto& t : types) {
        cluster[32 * 5] = t.type;
        EXPECT_EQ(exfat::LooksLikeDirectoryCluster(ByteReader(cluster.data(), cluster.size())), t.directory)
            << int(t.type);
    }
    // Only file entries, no stream or name: no.
    std::vector<std::uint8_t> files(512, 0);
    files[0] = 0x85;
    EXPECT_FALSE(exfat::LooksLikeDirectoryCluster(ByteReader(files.data(), files.size())));
}

// The heap's start and cluster size from what a pass over a volume without
// its boot regions notes: folders found at sectors and the entries naming
// their first clusters. Checked by the root's allocation bitmap, three
// pairs that agree give the geometry (the up-case table, where its bytes
// give its checksum, counts as one); without the root it takes four, and
// twice the support of any other. Two folders do not, nor do two
// geometries as well supported, nor a bitmap that marks the folders free,
// nor a heap that would begin inside the boot regions. A large directory,
// where many heap starts find directory sectors, is outvoted; parents made
// one cluster before their children do not vote for a heap one cluster off.
TEST(ExFatHeapGeometry, FoldersThatAgreeGiveTheGeometry)
{
    constexpr int kFarOut = -1, kUnnamed = -2;
    struct Folder {
        std::uint32_t cluster;
        std::uint64_t heap = 2048;
        std::uint32_t spc = 8;
        int namedBy = kFarOut;  // the index of the folder whose directory names it
        bool present = true;    // its directory is there
    };
    struct Case {
        const char* name;
        std::vector<Folder> folders;
        int root = 0;    // 0 none; at cluster 5 of the first folder's geometry: 1 its bitmap agrees, 2 marks them free
        int upcase = 0;  // 0 none, 1 in the root with its checksum right, 2 wrong
        bool largeDirectory = false;  // 6000 sectors of entries before the folders
        std::uint64_t heap = 0;       // 0: no geometry
        std::uint32_t spc = 0;
        bool checked = false;
    };
    const std::vector<Folder> three{{10}, {20}, {300}};
    const Case cases[] = {
        {"three folders, the root's bitmap agrees", three, 1, 0, false, 2048, 8, true},
        {"three folders without the root", three},
        {"four folders without the root", {{10}, {20}, {300}, {301}}, 0, 0, false, 2048, 8, false},
        {"two folders and the up-case table", {{10}, {20}}, 1, 1, false, 2048, 8, true},
        {"two folders and a table of another checksum", {{10}, {20}}, 1, 2},
        {"a bitmap that marks the folders free", {{10}, {20}, {300}, {301}}, 2},
        {"two geometries as well supported",
         {{10}, {20}, {30}, {31}, {40, 3001, 4}, {50, 3001, 4}, {60, 3001, 4}, {61, 3001, 4}}},
        {"a heap inside the boot regions", {{10, 16, 1}, {20, 16, 1}, {30, 16, 1}, {31, 16, 1}}},
        {"512-byte clusters", {{10, 40, 1}, {20, 40, 1}, {30, 40, 1}, {31, 40, 1}}, 0, 0, false, 40, 1, false},
        {"a large directory before them",
         {{10, 20000}, {20, 20000}, {31, 20000}, {45, 20000}, {300, 20000}, {377, 20000}}, 0, 0, true, 20000, 8, false},
        {"parents one cluster before their children",
         {{10, 2048, 8, kUnnamed}, {23, 2048, 8, kUnnamed}, {37, 2048, 8, kUnnamed}, {52, 2048, 8, kUnnamed},
          {11, 2048, 8, 0}, {24, 2048, 8, 1, false}, {38, 2048, 8, 2, false}, {53, 2048, 8, 3, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::uint64_t, std::vector<std::uint8_t>> sectors;
        const auto put = [&](std::uint64_t sector, std::size_t at, const std::vector<Entry>& entries) {
            std::vector<std::uint8_t>& b = sectors[sector];
            b.resize(512);
            for (const Entry& e : entries) {
                std::memcpy(&b[at], e.data(), 32);
                at += 32;
            }
        };
        const auto sectorOf = [](const Folder& f, std::uint32_t cluster) { return f.heap + std::uint64_t(cluster - 2) * f.spc; };
        // Each folder's directory holds a file, then the sets of the
        // folders it names; the others are named far out, four a sector.
        std::vector<std::size_t> used(c.folders.size(), 96);
        for (std::size_t i = 0; i < c.folders.size(); ++i)
            if (c.folders[i].present) put(sectorOf(c.folders[i], c.folders[i].cluster), 0, FileSet(u"f", false, 99, 1));
        for (std::size_t i = 0, far = 0; i < c.folders.size(); ++i) {
            const Folder& f = c.folders[i];
            const auto set = FileSet(u"d", true, f.cluster, 4096);
            if (f.namedBy == kFarOut) {
                put(90000 + far / 4, far % 4 * 96, set);
                ++far;
            } else if (f.namedBy >= 0) {
                const Folder& parent = c.folders[std::size_t(f.namedBy)];
                put(sectorOf(parent, parent.cluster), used[std::size_t(f.namedBy)], set);
                used[std::size_t(f.namedBy)] += 96;
            }
        }
        if (c.largeDirectory) {
            // Sets one after another, across sector ends: a third of its
            // sectors begin with a file entry.
            const auto set = FileSet(u"many", false, 99, 1);
            for (std::uint64_t at = 0; at + 96 <= 6000 * 512; at += 96)
                for (std::size_t e = 0; e < 3; ++e) put(5000 + (at + 32 * e) / 512, (at + 32 * e) % 512, {set[e]});
        }
        std::vector<std::uint8_t> table(256);
        for (std::size_t i = 0; i < 128; ++i) put16(&table[2 * i], std::uint16_t(i));
        if (c.root) {
            const Folder& g = c.folders[0];
            Entry bitmap{};
            bitmap[0] = 0x81;
            put32(&bitmap[20], 2);
            put64(&bitmap[24], 4096);
            Entry upcase{};
            upcase[0] = 0x82;
            put32(&upcase[4], exfat::TableChecksum(ByteReader(table.data(), table.size())) + (c.upcase == 2 ? 1 : 0));
            put32(&upcase[20], 3);
            put64(&upcase[24], table.size());
            put(sectorOf(g, 5), 0, {bitmap, upcase});
            if (c.upcase) {
                sectors[sectorOf(g, 3)] = table;
                sectors[sectorOf(g, 3)].resize(512);
            }
            // The bitmap marks itself, the up-case table, the root and (1)
            // the folders in use.
            std::vector<std::uint8_t>& bits = sectors[sectorOf(g, 2)];
            bits.resize(512);
            std::vector<std::uint32_t> inUse{2, 3, 5};
            if (c.root == 1)
                for (const Folder& f : c.folders) inUse.push_back(f.cluster);
            for (std::uint32_t k : inUse) bits[(k - 2) / 8] |= std::uint8_t(1u << ((k - 2) % 8));
        }
        exfat::HeapClues clues;
        for (const auto& [s, b] : sectors)
            if (const std::uint8_t clue = exfat::ClassifySector(ByteReader(b.data(), b.size())))
                clues.Note(s, clue, ByteReader(b.data(), b.size()));
        const auto read = [&](std::uint64_t sector, std::uint64_t bytes, std::vector<std::uint8_t>& out) {
            const auto it = sectors.find(sector);
            if (it == sectors.end()) return false;
            out.assign(it->second.begin(), it->second.begin() + std::ptrdiff_t(std::min<std::uint64_t>(bytes, 512)));
            return true;
        };
        const auto g = exfat::DeriveHeapGeometry(clues, 100000, read);
        ASSERT_EQ(g.has_value(), c.heap != 0);
        if (!g) continue;
        EXPECT_EQ(g->heapStart, c.heap);
        EXPECT_EQ(g->sectorsPerCluster, c.spc);
        EXPECT_EQ(g->checked, c.checked);
        EXPECT_EQ(g->rootCluster, c.root ? 5u : 0u);
        EXPECT_EQ(g->clusterCount, (100000 - c.heap) / c.spc);
    }
}

// A volume image kept as a file of the volume brings a root, an allocation
// bitmap and folders of its own, here many more than the volume has: its
// geometry checks out as well, but its heap covers only the file's
// clusters, and the volume's root and folders lie before it. The volume's
// is the one whose bitmap runs to the volume's end and holds the image's
// heap, also where the image fills the volume's last clusters (its heap
// and bitmap then run to the volume's end too). Where the volume's folders
// are too few to tell its layout, or its bitmap is gone, there is none:
// the image's would leave the volume's root and folders out. A file system
// smaller than the volume, with nothing outside it, still gives its
// geometry.
TEST(ExFatHeapGeometry, AVolumeImageInsideTheVolumeIsNotTheVolume)
{
    constexpr std::uint64_t kVolume = 200000;
    struct Layout {
        std::uint64_t heap;
        unsigned shift;
        std::uint64_t bitmapBytes;
    };
    const Layout outer{2048, 6, (kVolume - 2048) / 64 / 8 + 1};  // 32 KiB clusters over the volume
    // A 32 MiB image (4 KiB clusters, its heap 64 sectors in) from outer
    // cluster 100, and the same in the volume's last 1024 clusters.
    const Layout inner{outer.heap + (100 - 2) * 64 + 64, 3, 1023};
    const Layout innerAtEnd{kVolume - 1023 * 8 * 8, 3, 1023};
    const auto sectorOf = [](const Layout& l, std::uint64_t cluster) { return l.heap + ((cluster - 2) << l.shift); };
    struct Case {
        const char* name;
        std::size_t outerFolders;  // the volume's folders, named in its root (0: no root either)
        const Layout* image;
        bool outerBitmap;  // the volume's allocation bitmap is there (else zeros)
        const Layout* expected;
    };
    const Case cases[] = {
        {"three folders of the volume", 3, &inner, true, &outer},
        {"two folders of the volume, its root before the image", 2, &inner, true, &outer},
        {"one folder of the volume", 1, &inner, true, nullptr},
        {"the image's file system alone, smaller than the volume", 0, &inner, true, &inner},
        {"image in the last clusters, three folders of the volume", 3, &innerAtEnd, true, &outer},
        {"image in the last clusters, two folders of the volume", 2, &innerAtEnd, true, &outer},
        {"image in the last clusters, one folder of the volume", 1, &innerAtEnd, true, nullptr},
        {"image in the last clusters, the volume's bitmap gone", 3, &innerAtEnd, false, nullptr},
        {"the image's file system alone, in the volume's last clusters", 0, &innerAtEnd, true, &innerAtEnd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::uint64_t, std::vector<std::uint8_t>> sectors;
        const auto putBytes = [&](std::uint64_t sector, const std::vector<std::uint8_t>& bytes) {
            for (std::size_t at = 0; at < bytes.size(); at += 512) {
                std::vector<std::uint8_t>& b = sectors[sector + at / 512];
                b.assign(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(std::min(at + 512, bytes.size())));
                b.resize(512);
            }
        };
        // A root: the bitmap (cluster 2) and up-case table (cluster 3)
        // entries, then the sets of its folders; its bitmap (unless gone)
        // marks those, its own clusters and `alsoUsed`.
        const auto makeVolume = [&](const Layout& l, const std::vector<std::uint32_t>& folders,
                                    std::pair<std::uint32_t, std::uint32_t> alsoUsed, bool withBitmap) {
            std::vector<std::uint8_t> root;
            Entry bitmap{}, upcase{};
            bitmap[0] = 0x81;
            put32(&bitmap[20], 2);
            put64(&bitmap[24], l.bitmapBytes);
            upcase[0] = 0x82;
            put32(&upcase[20], 3);
            put64(&upcase[24], 5836);
            for (const Entry& e : {bitmap, upcase}) root.insert(root.end(), e.begin(), e.end());
            std::vector<std::uint8_t> bits(l.bitmapBytes);
            const auto use = [&](std::uint32_t k) { bits[(k - 2) / 8] |= std::uint8_t(1u << ((k - 2) % 8)); };
            for (std::uint32_t k : {2u, 3u, 5u}) use(k);
            for (std::uint32_t k = alsoUsed.first; k < alsoUsed.second; ++k) use(k);
            for (std::uint32_t f : folders) {
                for (const Entry& e : FileSet(u"folder", true, f, 512u << l.shift)) root.insert(root.end(), e.begin(), e.end());
                std::vector<std::uint8_t> dir;
                for (const Entry& e : FileSet(u"file.bin", false, 99, 1)) dir.insert(dir.end(), e.begin(), e.end());
                putBytes(sectorOf(l, f), dir);
                use(f);
            }
            putBytes(sectorOf(l, 5), root);
            if (withBitmap) putBytes(sectorOf(l, 2), bits);
        };
        // The image: forty folders at irregular clusters.
        std::vector<std::uint32_t> innerFolders;
        for (std::uint32_t i = 0; i < 40; ++i) innerFolders.push_back(10 + 3 * i + i % 4);
        makeVolume(*c.image, innerFolders, {0, 0}, true);
        if (c.outerFolders) {
            // The image file: 1024 clusters from the one holding its first sector.
            const std::uint32_t first = std::uint32_t((c.image->heap - 64 - outer.heap) / 64 + 2);
            const std::vector<std::uint32_t> all{1500, 1510, 1520};
            makeVolume(outer, std::vector<std::uint32_t>(all.begin(), all.begin() + std::ptrdiff_t(c.outerFolders)),
                       {first, first + 1024}, c.outerBitmap);
        }

        const auto g = exfat::DeriveHeapGeometry(CluesOf(sectors), kVolume, ReaderOf(sectors));
        ASSERT_EQ(g.has_value(), c.expected != nullptr);
        if (!g) continue;
        EXPECT_EQ(g->heapStart, c.expected->heap);
        EXPECT_EQ(g->sectorsPerCluster, 1u << c.expected->shift);
        EXPECT_EQ(g->rootCluster, 5u);
        EXPECT_TRUE(g->checked);
        EXPECT_EQ(g->clusterCount,
                  std::min<std::uint64_t>((kVolume - c.expected->heap) >> c.expected->shift, c.expected->bitmapBytes * 8));
        EXPECT_EQ(g->spansVolume, c.expected != &inner);
    }
}

// A root directory lies in one cluster of one geometry, and the bits its
// bitmap entry leads to count only where they are a bitmap's. Folders three
// of whose directories fall, by chance, on the grid of a heap that starts
// elsewhere give that heap three votes; the bits read there for its root
// must not confirm it:
// - the root read as its own bitmap: on a heap that starts at the root's
//   sector, the root is cluster 2, where its bitmap entry says the bitmap
//   lies, and its own entries (a label 0x83, the bitmap's 0x81) read as the
//   bits of the clusters checked;
// - a volume image's root, which its own bitmap places in the image's heap,
//   also falls on the grid of a heap that starts before the image, where
//   the sector read for the bitmap is a run of 0xFF bytes.
// Neither is taken (the volume's own bitmap is gone in both); before, each
// gave a geometry that put every file of the volume in the wrong place.
TEST(ExFatHeapGeometry, AGeometryOnlyChanceConfirmsIsNotTaken)
{
    constexpr std::uint64_t kVolume = 100000;
    struct Case {
        const char* name;
        bool imageRoot;  // the second case
    };
    for (const Case c : {Case{"the root read as its own bitmap", false}, Case{"an image's root on another grid", true}}) {
        SCOPED_TRACE(c.name);
        std::map<std::uint64_t, std::vector<std::uint8_t>> sectors;
        const auto put = [&](std::uint64_t sector, std::vector<std::uint8_t> bytes) {
            bytes.resize(512);
            sectors[sector] = std::move(bytes);
        };
        const auto entries = [](const std::vector<Entry>& list) {
            std::vector<std::uint8_t> out;
            for (const Entry& e : list) out.insert(out.end(), e.begin(), e.end());
            return out;
        };
        // A root: its label, its bitmap (cluster 2, `bitmapBytes`), its
        // up-case table (cluster 3), then folders of `folderBytes` each.
        const auto root = [&](const std::vector<std::uint32_t>& folders, std::uint64_t bitmapBytes,
                              std::uint32_t folderBytes) {
            Entry label{}, bitmap{}, upcase{};
            label[0] = 0x83;
            bitmap[0] = 0x81;
            put32(&bitmap[20], 2);
            put64(&bitmap[24], bitmapBytes);
            upcase[0] = 0x82;
            put32(&upcase[20], 3);
            put64(&upcase[24], 5836);
            std::vector<Entry> list{label, bitmap, upcase};
            for (std::uint32_t f : folders)
                for (const Entry& e : FileSet(u"folder", true, f, folderBytes)) list.push_back(e);
            return entries(list);
        };
        const auto directory = [&] { return entries(FileSet(u"file.bin", false, 99, 1)); };
        std::uint64_t chance = 0;  // the heap start that chance confirms (one sector a cluster)
        if (!c.imageRoot) {
            // Folders of one-sector clusters 9, 258 and 265 whose directories
            // lie 7, 256 and 263 sectors past the root: bits 7, 256 and 263,
            // which the label's and the bitmap entry's type bytes hold.
            chance = 1000;
            put(chance, root({9, 258, 265}, (kVolume - chance) / 8 + 1, 512));
            for (std::uint32_t f : {9u, 258u, 265u}) put(chance + f - 2, directory());
        } else {
            // The image: 4 KiB clusters from sector 20000, its root at
            // cluster 5, five folders its bitmap marks; three directories
            // lie where one-sector clusters from sector 19000 put three of
            // its folders, and sector 19000 is all 0xFF.
            constexpr std::uint64_t heap = 20000;
            const std::vector<std::uint32_t> folders{10, 14, 19, 25, 32};
            put(heap + 3 * 8, root(folders, 128, 4096));
            std::vector<std::uint8_t> bits(512, 0);
            for (std::uint32_t k : {2u, 3u, 5u}) bits[(k - 2) / 8] |= std::uint8_t(1u << ((k - 2) % 8));
            for (std::uint32_t f : folders) {
                bits[(f - 2) / 8] |= std::uint8_t(1u << ((f - 2) % 8));
                put(heap + (f - 2) * 8, directory());
            }
            put(heap, bits);
            chance = 19000;
            put(chance, std::vector<std::uint8_t>(512, 0xFF));
            for (std::uint32_t f : {10u, 14u, 19u}) put(chance + f - 2, directory());
        }
        const auto g = exfat::DeriveHeapGeometry(CluesOf(sectors), kVolume, ReaderOf(sectors));
        EXPECT_FALSE(g && g->heapStart == chance) << "the geometry chance confirms was taken";
        EXPECT_FALSE(g.has_value());
    }
}
