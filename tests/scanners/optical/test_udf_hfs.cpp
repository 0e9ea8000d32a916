// The UDF and HFS readers on their own: names, times, allocation
// descriptors, and whole scans of real images (made by genisoimage,
// mkudffs with udfclient, hformat and xorriso), some with damage applied
// in memory: the damaged ones must end cleanly with what can still be read.
#include <gtest/gtest.h>

#include <QFile>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "devices/GlobalApp.h"
#include "scanners/optical/DiscImage.h"
#include "scanners/optical/HfsFileSys.h"
#include "scanners/optical/UdfFileSys.h"
#include "tests/support/TestMedia.h"

namespace {

// A disc image in memory as the readers' host; found items are kept.
class BufferHost final : public DiscReaderHost {
public:
    // Takes the image by value, so a host built from a named vector works on its own copy, and a
    // test can go on changing its bytes for a second scan.
    explicit BufferHost(std::vector<std::uint8_t> image) : image_(std::move(image))
    {
        // Counts whole 2048-byte sectors; a partial sector at the end is left out. An image of
        // 5000 bytes has SessionEnd 2.
        track_.SessionEnd = std::uint32_t(image_.size() / 2048);
    }
    // Fills each of the count slots in out: sectors inside the image are copied, the others
    // zeroed. One missing sector makes the result false, but the sectors around it are still
    // delivered.
    bool ReadSectors(std::uint32_t first, std::uint32_t count, std::uint8_t* out) override
    {
        // Counts calls, not sectors, so a read of 16 sectors adds one.
        ++reads;
        bool ok = true;
        for (std::uint32_t i = 0; i < count; ++i) {
            // The sum is taken in 64 bits so that a sector number near 2^32 from a damaged
            // descriptor lands past the end. In 32 bits, 0xFFFFFFFF + 1 would wrap round to sector
            // 0 and deliver real data.
            const std::uint64_t at = (std::uint64_t(first) + i) * 2048;
            if (at + 2048 <= image_.size()) std::memcpy(out + std::size_t(i) * 2048, image_.data() + at, 2048);
            else {
                std::memset(out + std::size_t(i) * 2048, 0, 2048);
                ok = false;
            }
        }
        return ok;
    }
    DiscTrackContext& Track() override { return track_; }
    // The new id goes both into the record and back to the caller. The first root gets 201,
    // because lastRoot_ is raised before it is used.
    std::uint32_t AddRootItem(FoundItemRecord& r, const QString& name, const QString&) override
    {
        r.Id = ++lastRoot_;
        roots.push_back(name);
        return lastRoot_;
    }
    // Stores a copy of the record as it stands at the call, so the id, parent, size and attributes
    // must be filled in by then.
    void AddEntry(FoundItemRecord& r, const QString& name) override { entries.push_back({r, name}); }
    std::uint32_t LastRootId() override { return lastRoot_; }
    // Hands out the current id and then advances, so the first entry gets 501. NextEntryId() shows
    // the same number without using it up.
    std::uint32_t TakeEntryId() override { return next_++; }
    std::uint32_t NextEntryId() override { return next_; }
    void SetNextEntryId(std::uint32_t id) override { next_ = id; }
    // A second registration under the same id replaces the first list.
    void RegisterExtents(std::uint32_t id, std::uint32_t, std::vector<DiscByteExtent> e) override { extents[id] = std::move(e); }

    struct Entry {
        FoundItemRecord Record;
        QString Name;
    };
    std::vector<QString> roots;
    std::vector<Entry> entries;
    std::map<std::uint32_t, std::vector<DiscByteExtent>> extents;
    std::uint64_t reads = 0;
    // Public because tests look up raw bytes here after the image has been moved into the host.
    std::vector<std::uint8_t> image_;

private:
    DiscTrackContext track_;
    // Roots count up from 201 and entries from 501. The two ranges must stay apart: the HFS walk
    // test takes a parent id of 300 or less to mean a root.
    std::uint32_t lastRoot_ = 200;
    std::uint32_t next_ = 501;
};

// Loads a test image whole. The tests check the result for emptiness first, because the helpers
// below index into it without a bounds check.
std::vector<std::uint8_t> image(const char* name)
{
    return testmedia::readFile(testmedia::path(QString::fromLatin1(name)));
}

// Reads a little-endian number; at + 3 must lie inside b. Each byte is widened before its shift,
// since a byte of 0x80 or more shifted by 24 as a plain int would run into the sign bit.
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 | std::uint32_t(b[at + 3]) << 24;
}
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (8 * i));
}

// Scans the bytes and returns the host with what was found. The reader ends with this function, so
// tests that ask for its version, block size or partition kind build host and reader themselves.
BufferHost scanUdf(std::vector<std::uint8_t> bytes)
{
    BufferHost host(std::move(bytes));
    UDFileSys reader;
    reader.ScanUdfVolume(host);
    reader.FreeScanLists();
    return host;
}

// Positions in the genisoimage UDF volume: partition start, root entry.
struct UdfLayout {
    // All four are absolute 2048-byte sectors of the image. Block numbers inside the volume count
    // from partitionStart and need it subtracted again.
    std::uint32_t partitionStart = 0, lvdSector = 0, rootEntry = 0, rootData = 0;
};
// Follows the chain a reader takes: anchor, descriptor sequence, logical volume, file set, root
// entry, root directory data. Nothing is checked on the way, so it must be given an intact volume
// with 2048-byte blocks, before any damage is applied.
UdfLayout layoutOf(const std::vector<std::uint8_t>& b)
{
    UdfLayout l;
    // The anchor in sector 256 holds the start of the main descriptor sequence at offset 20, as an
    // absolute sector.
    const std::uint32_t mvds = le32(b, 256 * 2048 + 20);
    // Looks through 16 sectors of the sequence for tag 5 (partition descriptor) and tag 6 (logical
    // volume descriptor). Should one occur twice, the later one is kept.
    for (std::uint32_t s = mvds; s < mvds + 16; ++s) {
        const std::size_t at = std::size_t(s) * 2048;
        if (b[at] == 5 && b[at + 1] == 0) l.partitionStart = le32(b, at + 188);
        if (b[at] == 6 && b[at + 1] == 0) l.lvdSector = s;
    }
    // Offset 252 is the block number within the long descriptor at 248 that locates the file set;
    // it is relative to the partition.
    const std::size_t fsd = std::size_t(l.partitionStart + le32(b, std::size_t(l.lvdSector) * 2048 + 252)) * 2048;
    l.rootEntry = l.partitionStart + le32(b, fsd + 404);
    const std::size_t fe = std::size_t(l.rootEntry) * 2048;
    // The allocation descriptors follow the extended attributes, whose length varies. With a
    // length of 0 the first descriptor is at 176 and its block number, after the 4-byte length, at
    // 180.
    const std::uint32_t lea = le32(b, fe + 168);
    l.rootData = l.partitionStart + le32(b, fe + 176 + lea + 4);
    return l;
}

}  // namespace

TEST(UdfReader, VersionText)
{
    const struct {
        std::uint8_t major, minor;
        const char* text;
    } cases[] = {{1, 0x02, "1.02"}, {1, 0x50, "1.50"}, {2, 0x01, "2.01"}, {2, 0x50, "2.50"}, {2, 0x60, "2.60"}};
    // The digits are read off in hexadecimal: minor 0x50 gives "50", not the decimal 80, and 0x02
    // keeps its leading zero.
    for (const auto& c : cases) EXPECT_EQ(UDFileSys::VersionText(c.major, c.minor), QString::fromLatin1(c.text));
}

TEST(UdfReader, TimeKeepsTheSignOfTheZone)
{
    // type 1 (local time), zone in minutes as a 12-bit two's complement.
    const auto stamp = [](int zone, int year, int month, int day, int hour, int minute) {
        std::vector<std::uint8_t> s(12, 0);
        // The mask keeps the low 12 bits of a negative zone, and the type goes above them: -300
        // becomes 0xED4 and, with type 1, 0x1ED4. If the sign is lost, the zone turns into a large
        // positive one.
        const std::uint16_t tz = std::uint16_t(0x1000 | (zone & 0x0FFF));
        s[0] = std::uint8_t(tz);
        s[1] = std::uint8_t(tz >> 8);
        s[2] = std::uint8_t(year);
        s[3] = std::uint8_t(year >> 8);
        s[4] = std::uint8_t(month);
        s[5] = std::uint8_t(day);
        s[6] = std::uint8_t(hour);
        s[7] = std::uint8_t(minute);
        s[8] = 30;
        return s;
    };
    const struct {
        int zone, local, hour, minute;
        // The expected values are decimal digits run together: low is hour, minute, second and
        // high is day, month, year. Recorded 00:02:30 plus 1439 minutes is 00:01:30 on the next
        // day, hence 130 and 16062024.
        std::uint32_t low, high;
    } cases[] = {
        {0, 60, 10, 0, 110030, 15062024},     // local clock one hour ahead of UTC
        {60, 0, 10, 0, 90030, 15062024},      // recorded at UTC+1: one hour earlier in UTC
        {-300, 0, 10, 0, 150030, 15062024},   // recorded at UTC-5
        {0, 1439, 0, 2, 130, 16062024},       // 23:59 ahead rolls the date over
        {-2047, 120, 10, 0, 100030, 15062024} // no zone recorded: unchanged
    };
    for (const auto& c : cases) {
        const auto s = stamp(c.zone, 2024, 6, 15, c.hour, c.minute);
        const UdfDiscTime t = UDFileSys::ConvertTime(ByteReader(s.data(), s.size()), c.local);
        EXPECT_EQ(t.Low, c.low) << "zone " << c.zone;
        EXPECT_EQ(t.High, c.high) << "zone " << c.zone;
    }
}

TEST(UdfReader, AllocationDescriptorsDropTheTypeBits)
{
    // Three slots of 16 bytes, the size of a long descriptor: length and type at 0, block at 4,
    // partition at 8. The same bytes are read again below as short descriptors.
    std::vector<std::uint8_t> d(16 * 3, 0);
    put32(d, 0, 0x00000800);   // recorded, 2048 bytes, block 7
    put32(d, 4, 7);
    // The top two bits are the type and the other 30 the length: 0x40001000 is type 1 with 0x1000
    // = 4096 bytes. Left in place, the type bits would make this an extent of over a gigabyte.
    put32(d, 16, 0x40001000);  // allocated but not recorded, 4096 bytes
    put32(d, 20, 9);
    put32(d, 32, 0xC0000800);  // continuation
    put32(d, 36, 11);
    d[40] = 1;                 // partition reference 1
    // The second argument picks the descriptor form: 1 is long, 0 short and 2 extended. The third
    // is the partition for forms that carry none.
    const auto ext = UDFileSys::ParseAllocationDescriptors(ByteReader(d.data(), d.size()), 1, 0);
    ASSERT_EQ(ext.size(), 3u);
    EXPECT_EQ(ext[0].Length, 2048u);
    EXPECT_EQ(ext[0].Type, 0);
    EXPECT_EQ(ext[0].Block, 7u);
    EXPECT_EQ(ext[1].Length, 4096u);
    EXPECT_EQ(ext[1].Type, 1);
    // A continuation comes back as an entry of its own. The parser sees only the bytes it is
    // given, so it cannot follow the link itself.
    EXPECT_EQ(ext[2].Type, 3);
    EXPECT_EQ(ext[2].Partition, 1);
    // Short descriptors take the partition given; a zero length ends them.
    const auto shorts = UDFileSys::ParseAllocationDescriptors(ByteReader(d.data(), 8 * 3), 0, 4);
    // Read in 8-byte steps, the first descriptor is 2048 bytes at block 7. The second covers bytes
    // 8 to 15, which are all zero, so parsing stops before the third at offset 16.
    ASSERT_EQ(shorts.size(), 1u);
    EXPECT_EQ(shorts[0].Partition, 4);
    // A block shorter than one descriptor gives none.
    EXPECT_TRUE(UDFileSys::ParseAllocationDescriptors(ByteReader(d.data(), 19), 2, 0).empty());
}

TEST(UdfReader, Names)
{
    // The first byte gives the character width. After 16 come big-endian pairs: 04 10, 00 61 and
    // 4E 2D make three characters.
    const std::uint8_t wide[] = {16, 0x04, 0x10, 0x00, 'a', 0x4E, 0x2D};
    EXPECT_EQ(UDFileSys::DecodeUdfString(ByteReader(wide, sizeof wide)), QString::fromUtf16(u"\u0410a\u4E2D"));
    // After 8 each byte is one character, so 0xE9 is U+00E9. The zero ends the name and the x
    // behind it is dropped.
    const std::uint8_t narrow[] = {8, 'N', 0xE9, 'e', 0, 'x'};
    EXPECT_EQ(UDFileSys::DecodeUdfString(ByteReader(narrow, sizeof narrow)), QString::fromUtf16(u"N\u00E9e"));
    const std::uint8_t other[] = {254, 'a'};
    EXPECT_TRUE(UDFileSys::DecodeUdfString(ByteReader(other, sizeof other)).isEmpty());
}

TEST(UdfReader, DamagedVolumesEndCleanly)
{
    const std::vector<std::uint8_t> good = image("opt-udf-gen.iso");
    ASSERT_FALSE(good.empty());
    const UdfLayout l = layoutOf(good);
    // The undamaged scan fixes the 13 entries that serve as the upper limit for the damaged ones.
    const BufferHost base = scanUdf(good);
    ASSERT_EQ(base.roots.size(), 1u);
    EXPECT_EQ(base.roots[0], QStringLiteral("UDFGEN"));
    ASSERT_EQ(base.entries.size(), 13u);

    const struct {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> damage;
        // Only an upper limit: damage may cost entries but must not add or repeat any. It is 0
        // where neither the root nor an anchor can be reached.
        std::size_t atMost;
    } cases[] = {
        {"tag checksums and CRCs wrong", [&](auto& b) { for (std::size_t s = 0; s < b.size(); s += 2048) b[s + 4] ^= 0x5A; }, 13},
        {"partition map table length huge", [&](auto& b) { put32(b, std::size_t(l.lvdSector) * 2048 + 264, 0xFFFFFFF0); put32(b, std::size_t(l.lvdSector) * 2048 + 268, 0xFFFFFFFF); }, 13},
        {"partition map of length 0", [&](auto& b) { b[std::size_t(l.lvdSector) * 2048 + 441] = 0; }, 13},
        {"root L_EA past the block", [&](auto& b) { put32(b, std::size_t(l.rootEntry) * 2048 + 168, 0x7FFFFFF0); }, 0},
        {"root L_EA + L_AD past the block", [&](auto& b) { put32(b, std::size_t(l.rootEntry) * 2048 + 168, 1800); put32(b, std::size_t(l.rootEntry) * 2048 + 172, 4000); }, 13},
        {"root information length huge", [&](auto& b) { put32(b, std::size_t(l.rootEntry) * 2048 + 56, 0xFFFFFFFF); put32(b, std::size_t(l.rootEntry) * 2048 + 60, 0xFFFFFFFF); }, 13},
        {"identifier lengths past the directory", [&](auto& b) { b[std::size_t(l.rootData) * 2048 + 40 + 36] = 0xFF; b[std::size_t(l.rootData) * 2048 + 40 + 37] = 0xFF; }, 13},
        {"every folder pointing at the root", [&](auto& b) {
             // Identifier descriptors start at multiples of 4. In each one whose characteristics
             // at 18 mark a folder, the block number at 24 is set to the root's, so the tree
             // becomes a cycle. A reader that does not remember visited folders would list the
             // root again and again.
             for (std::size_t at = std::size_t(l.rootData) * 2048; at + 38 < good.size(); at += 4)
                 if (b[at] == 1 && b[at + 1] == 1 && (b[at + 18] & 2)) put32(b, at + 24, l.rootEntry - l.partitionStart);
         }, 13},
        {"every anchor wiped", [&](auto& b) { for (std::size_t s = 0; s < b.size(); s += 2048) if (b[s] == 2 && b[s + 1] == 0) std::fill_n(b.begin() + std::ptrdiff_t(s), 2048, 0); }, 0},
    };
    for (const auto& c : cases) {
        // Each case damages a fresh copy, so the cases do not add up.
        std::vector<std::uint8_t> bytes = good;
        c.damage(bytes);
        const BufferHost host = scanUdf(std::move(bytes));
        EXPECT_LE(host.entries.size(), c.atMost) << c.what;
        EXPECT_LE(host.roots.size(), 1u) << c.what;
    }
}

TEST(UdfReader, AnchorFoundNearTheEndWithFewReads)
{
    std::vector<std::uint8_t> bytes = image("opt-udf-gen.iso");
    ASSERT_FALSE(bytes.empty());
    // Wipes the anchor in its usual place, sector 256, which forces the search on to the other
    // positions.
    std::fill_n(bytes.begin() + 256 * 2048, 2048, 0);
    BufferHost host(std::move(bytes));
    UDFileSys reader;
    // FindAnchor takes no host, so Attach has to come first. ScanUdfVolume is given the host
    // directly.
    reader.Attach(host);
    EXPECT_EQ(reader.FindAnchor(false), 1);
    EXPECT_EQ(reader.VolumeIdentifier(), QStringLiteral("UDFGEN"));
    EXPECT_EQ(reader.Version(), QStringLiteral("1.02"));
    EXPECT_LT(host.reads, 300u);
}

TEST(UdfReader, SparablePartitionIsRecognised)
{
    const std::vector<std::uint8_t> bytes = image("opt-udf-cdrw.img");
    ASSERT_FALSE(bytes.empty());
    BufferHost host(bytes);
    UDFileSys reader;
    reader.Attach(host);
    // Finding the anchor is enough to learn the kind of partition; no scan of the tree is needed.
    ASSERT_EQ(reader.FindAnchor(false), 1);
    EXPECT_TRUE(reader.SparablePartition());
    EXPECT_FALSE(reader.VirtualPartition());
}

// mkudffs volumes filled by udfclient: plain file entries up to 1.50,
// extended ones from 2.00, a sparable partition on the CD-RW layout, and
// the block sizes of disks and sticks (512, 1024, 4096 bytes), read in the
// volume's own block size. The live tree is read whole; the deleted
// gone.txt is not listed.
TEST(UdfReader, WrittenVolumesOfEveryRevision)
{
    const struct {
        const char* image;
        const char* version;
        const char* label;
        std::uint16_t entryTag;
        bool sparable;
        std::uint32_t block;
    } cases[] = {
        {"opt-udf-r0102.img", "1.02", "UDF0102", 261, false, 2048}, {"opt-udf-r0150.img", "1.50", "UDF0150", 261, false, 2048},
        {"opt-udf-r0200.img", "2.00", "UDF0200", 266, false, 2048}, {"opt-udf-r0201.img", "2.01", "UDF0201", 266, false, 2048},
        {"opt-udf-cdrw.img", "2.01", "UDFCDRW", 266, true, 2048},   {"opt-udf-b512.img", "2.01", "UDFB512", 266, false, 512},
        {"opt-udf-b1024.img", "2.01", "UDFB1024", 266, false, 1024}, {"opt-udf-b4096.img", "2.01", "UDFB4096", 266, false, 4096},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        std::vector<std::uint8_t> bytes = image(c.image);
        ASSERT_FALSE(bytes.empty());
        BufferHost host(std::move(bytes));
        UDFileSys reader;
        reader.ScanUdfVolume(host);
        EXPECT_EQ(reader.Version(), QString::fromLatin1(c.version));
        EXPECT_EQ(reader.SparablePartition(), c.sparable);
        EXPECT_EQ(reader.BlockSize(), c.block);
        ASSERT_EQ(host.roots.size(), 1u);
        EXPECT_EQ(host.roots[0], QString::fromLatin1(c.label));
        // The root's sector number counts in the volume's own blocks, so it is scaled by c.block.
        // With 2048 the byte position would be four times too far on a 512-byte volume.
        const std::size_t root = std::size_t(reader.RootEntrySector()) * c.block;
        ASSERT_LT(root + 2, host.image_.size());
        // Reads the little-endian tag number: 266 is stored as 0A 01 and 261 as 05 01.
        EXPECT_EQ(host.image_[root] | host.image_[root + 1] << 8, c.entryTag);
        std::map<QString, std::uint64_t> files;
        std::set<QString> folders;
        for (const auto& e : host.entries) {
            if (e.Record.Attributes & kAttrFolder) folders.insert(e.Name);
            else files[e.Name] = e.Record.Size;
        }
        EXPECT_EQ(folders, (std::set<QString>{QStringLiteral("sub"), QStringLiteral("deeper")}));
        const std::map<QString, std::uint64_t> want = {
            {QStringLiteral("small.txt"), 37},        {QStringLiteral("big.bin"), 1300000},
            {QStringLiteral("empty.dat"), 0},         {QString::fromUtf16(u"gr\u00F6\u00DFe.txt"), 5000},
            {QStringLiteral("mid.bin"), 70000},       {QStringLiteral("leaf.txt"), 2049},
        };
        // Comparing the whole map catches an additional file as well as a missing one or a wrong
        // size, so a listed gone.txt would fail here.
        EXPECT_EQ(files, want);
    }
}

// The disc description names a UDF volume as the reader does, in the
// volume's own block size: the drive's label is the volume's name, not
// "UDF".
TEST(UdfReader, DiscDescriptionNamesTheVolumeInItsBlockSize)
{
    const std::pair<const char*, const char*> cases[] = {{"opt-udf-r0201.img", "UDF0201"},
                                                         {"opt-udf-b512.img", "UDFB512"},
                                                         {"opt-udf-b1024.img", "UDFB1024"},
                                                         {"opt-udf-b4096.img", "UDFB4096"}};
    for (const auto& [img, label] : cases) {
        SCOPED_TRACE(img);
        QString error;
        const CdDrivePtr d = DescribeDiscImage(testmedia::path(QString::fromLatin1(img)), &error);
        ASSERT_TRUE(d && d->Volumes) << error.toStdString();
        EXPECT_EQ(d->Volumes->FileSystemText, QStringLiteral("UDF"));
        EXPECT_EQ(d->Volumes->VolumeName, QString::fromLatin1(label));
        EXPECT_EQ(d->VolumeLabel, QString::fromLatin1(label));
    }
}

// A volume of 512-byte blocks: its anchors (blocks 256, N - 257 and N - 1)
// count in its own blocks, and each names its block in its tag.
TEST(UdfReader, BlockSizeIsTheOneTheAnchorsConfirm)
{
    const std::vector<std::uint8_t> good = image("opt-udf-b512.img");
    ASSERT_FALSE(good.empty());
    // Calls change for each block that has tag 2 and also names its own block number at offset 12.
    // The second condition keeps file data that merely starts with 02 00 from being altered.
    const auto anchors = [](std::vector<std::uint8_t>& b, const std::function<void(std::size_t)>& change) {
        for (std::size_t at = 0; at + 512 <= b.size(); at += 512)
            if (b[at] == 2 && b[at + 1] == 0 && le32(b, at + 12) == at / 512) change(at);
    };
    const struct {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> damage;
        bool found;
    } cases[] = {
        {"intact", [](auto&) {}, true},
        {"anchor at block 256 wiped: one at the end", [](auto& b) { std::fill_n(b.begin() + 256 * 512, 512, 0); }, true},
        {"every anchor naming another block", [&](auto& b) { anchors(b, [&](std::size_t at) { put32(b, at + 12, le32(b, at + 12) + 1); }); }, false},
        {"every anchor wiped", [&](auto& b) { anchors(b, [&](std::size_t at) { std::fill_n(b.begin() + std::ptrdiff_t(at), 512, 0); }); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> bytes = good;
        c.damage(bytes);
        const BufferHost host = scanUdf(std::move(bytes));
        // All or nothing: with a confirmed anchor the volume gives its root and 8 entries, six
        // files and two folders; without one there is not even a root.
        ASSERT_EQ(host.roots.size(), c.found ? 1u : 0u);
        EXPECT_EQ(host.entries.size(), c.found ? 8u : 0u);
    }
}

namespace {

// Writes a tag's number and location, then its checksum: the sum of the 16 tag bytes without byte
// 4, modulo 256. Number 261 at location 10 in a zeroed block gives 5 + 1 + 10 = 16. Bytes already
// in the tag are counted too, so a later change to the first 16 bytes makes the sum wrong.
void putTag(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t id, std::uint32_t location)
{
    b[at] = std::uint8_t(id);
    b[at + 1] = std::uint8_t(id >> 8);
    put32(b, at + 12, location);
    std::uint8_t sum = 0;
    for (int i = 0; i < 16; ++i)
        if (i != 4) sum = std::uint8_t(sum + b[at + i]);
    b[at + 4] = sum;
}

// The genisoimage volume with a second partition map of the given kind:
// the file set, the root and every folder entry are addressed through it.
std::vector<std::uint8_t> withPartitionMap(const std::vector<std::uint8_t>& good, const char* identifier,
                                           std::uint32_t extra, UdfLayout& l)
{
    std::vector<std::uint8_t> b = good;
    // The layout is measured before anything changes and is handed back through l for the caller's
    // own edits.
    l = layoutOf(b);
    const std::size_t lvd = std::size_t(l.lvdSector) * 2048;
    // The number in the first map, at 440, is repeated in the new one, so both maps stand for the
    // same physical partition.
    const std::uint16_t number = std::uint16_t(b[lvd + 444] | b[lvd + 445] << 8);
    // The first map is 6 bytes long, so the second starts at 440 + 6 = 446 and takes 64 bytes.
    std::fill_n(b.begin() + std::ptrdiff_t(lvd + 446), 64, 0);
    b[lvd + 446] = 2;
    b[lvd + 447] = 64;
    std::memcpy(&b[lvd + 446 + 5], identifier, std::strlen(identifier));
    b[lvd + 446 + 38] = std::uint8_t(number);
    b[lvd + 446 + 39] = std::uint8_t(number >> 8);
    // For a metadata map these two fields are the blocks of the metadata file and of its mirror;
    // both name the same block here. The virtual partition test passes 0.
    put32(b, lvd + 446 + 40, extra);
    put32(b, lvd + 446 + 44, extra);
    // The table is now 6 + 64 = 70 bytes long and holds 2 maps. Without both numbers the new map
    // would not be part of the table.
    put32(b, lvd + 264, 70);
    put32(b, lvd + 268, 2);
    // References count maps from 0, so 1 is the map just added.
    b[lvd + 256] = 1;  // the file set descriptor's partition
    const std::size_t fsd = std::size_t(l.partitionStart + le32(b, lvd + 252)) * 2048;
    b[fsd + 408] = 1;  // the root's partition
    // Every file identifier descriptor (found by its tag checksum).
    for (std::size_t at = std::size_t(l.partitionStart) * 2048; at + 38 <= good.size(); at += 4) {
        if (b[at] != 1 || b[at + 1] != 1) continue;
        std::uint8_t sum = 0;
        for (int i = 0; i < 16; ++i)
            if (i != 4) sum = std::uint8_t(sum + b[at + i]);
        // The checksum tells real descriptors from file data that begins with 01 01. The byte
        // changed lies beyond the 16 tag bytes, so the sum remains valid.
        if (sum == b[at + 4]) b[at + 28] = 1;
    }
    return b;
}

}  // namespace

TEST(UdfReader, VirtualPartitionThroughTheAllocationTable)
{
    const std::vector<std::uint8_t> good = image("opt-udf-gen.iso");
    ASSERT_FALSE(good.empty());
    UdfLayout l;
    std::vector<std::uint8_t> b = withPartitionMap(good, "*UDF Virtual Partition", 0, l);
    // The root's entry moves to a sector after the volume; the table (in a
    // UDF 2 VAT file embedded in its entry, in the last sector) says where.
    const std::uint32_t moved = std::uint32_t(b.size() / 2048);
    const std::uint32_t rootBlock = l.rootEntry - l.partitionStart;
    // Room for two sectors: the moved root entry, then the table, which has to be in the last
    // sector to be found.
    b.resize(b.size() + 2 * 2048, 0);
    std::copy_n(b.begin() + std::ptrdiff_t(l.rootEntry) * 2048, 2048, b.begin() + std::ptrdiff_t(moved) * 2048);
    // With the old entry gone, the root can be reached only through the table.
    std::fill_n(b.begin() + std::ptrdiff_t(l.rootEntry) * 2048, 2048, 0);
    // One table entry for each block from the partition's start up to, but not including, the
    // moved root.
    const std::uint32_t entries = moved - l.partitionStart;
    const std::size_t vat = std::size_t(moved + 1) * 2048;
    const std::uint32_t length = 152 + 4 * entries;
    // The table sits inside its own file entry from byte 176 on, which leaves room for (2048 - 176
    // - 152) / 4 = 430 entries.
    ASSERT_LE(176 + length, 2048u);
    putTag(b, vat, 261, entries);
    // File type 248 marks the table; the 3 at offset 34 says that the data is embedded in the
    // entry instead of lying in extents.
    b[vat + 27] = 248;
    b[vat + 34] = 3;
    put32(b, vat + 56, length);
    put32(b, vat + 172, length);
    b[vat + 176] = 152;
    // Each block maps to itself except the root's, which maps to its new place. Folder entries
    // addressed through the table are therefore still found where they were.
    for (std::uint32_t i = 0; i < entries; ++i) put32(b, vat + 176 + 152 + 4 * i, i == rootBlock ? moved - l.partitionStart : i);

    BufferHost host(b);
    UDFileSys reader;
    reader.ScanUdfVolume(host);
    EXPECT_TRUE(reader.VirtualPartition());
    EXPECT_EQ(reader.VatEntries(), entries);
    EXPECT_EQ(reader.RootEntrySector(), moved);
    ASSERT_EQ(host.entries.size(), 13u);

    // A table without its file type: the entries are found by their tag
    // locations, the root in its new place included.
    b[vat + 27] = 5;
    // Clears the low byte of the tag number as well, so the last sector no longer passes for a
    // file entry. The first host holds its own copy and is not affected.
    b[vat] = 0;
    BufferHost fallback(b);
    UDFileSys second;
    second.ScanUdfVolume(fallback);
    EXPECT_FALSE(second.VirtualPartition());
    EXPECT_EQ(fallback.entries.size(), 13u);
}

TEST(UdfReader, MetadataPartitionInTwoExtents)
{
    const std::vector<std::uint8_t> good = image("opt-udf-gen.iso");
    ASSERT_FALSE(good.empty());
    UdfLayout l = layoutOf(good);
    // The metadata file's entry goes into a new sector right after the old end of the image.
    const std::uint32_t metadataSector = std::uint32_t(good.size() / 2048);
    std::vector<std::uint8_t> b = withPartitionMap(good, "*UDF Metadata Partition", metadataSector - l.partitionStart, l);
    // The revision is little-endian, so 50 02 is 0x0250, the lowest at which the metadata file is
    // read.
    b[std::size_t(l.lvdSector) * 2048 + 240] = 0x50;
    b[std::size_t(l.lvdSector) * 2048 + 241] = 0x02;
    // The metadata file: its blocks are those of the partition, in two
    // extents split at the root's entry.
    const std::uint32_t blocks = metadataSector - l.partitionStart;
    // Splitting at the root's block puts the root entry first in the second extent, where an error
    // of one in the extent search would miss it.
    const std::uint32_t split = l.rootEntry - l.partitionStart;
    b.resize(b.size() + 2048, 0);
    const std::size_t fe = std::size_t(metadataSector) * 2048;
    putTag(b, fe, 261, metadataSector - l.partitionStart);
    b[fe + 27] = 250;
    put32(b, fe + 56, blocks * 2048);
    // Two short descriptors of 8 bytes each; the flags at 34 stay 0, which selects that form.
    // Extents 0 to split and split to blocks together map each block to itself.
    put32(b, fe + 172, 16);
    put32(b, fe + 176, split * 2048);
    put32(b, fe + 180, 0);
    put32(b, fe + 184, (blocks - split) * 2048);
    put32(b, fe + 188, split);

    BufferHost host(b);
    UDFileSys reader;
    reader.ScanUdfVolume(host);
    EXPECT_TRUE(reader.MetadataPartition());
    // A block equal to the first extent's length is the second extent's first.
    EXPECT_EQ(reader.MapMetadataBlock(split), l.partitionStart + split);
    // Blocks run from 0 to blocks - 1. The first number beyond them has no extent, and 0 stands
    // for no mapping.
    EXPECT_EQ(reader.MapMetadataBlock(blocks), 0u);
    EXPECT_EQ(host.entries.size(), 13u);

    // Below revision 2.50 the metadata file is not read.
    b[std::size_t(l.lvdSector) * 2048 + 240] = 0x01;
    // Only the low byte was changed, so the revision now reads 0x0201.
    BufferHost old(b);
    UDFileSys second;
    second.ScanUdfVolume(old);
    EXPECT_EQ(second.MapMetadataBlock(split), 0u);
    EXPECT_EQ(old.entries.size(), 13u);
}

TEST(UdfReader, SparedPacketIsReadFromItsSpareLocation)
{
    std::vector<std::uint8_t> b = image("opt-udf-cdrw.img");
    ASSERT_FALSE(b.empty());
    UdfLayout l;
    const std::uint32_t mvds = le32(b, 256 * 2048 + 20);
    for (std::uint32_t s = mvds; s < mvds + 16; ++s) {
        const std::size_t at = std::size_t(s) * 2048;
        if (b[at] == 5 && b[at + 1] == 0) l.partitionStart = le32(b, at + 188);
        if (b[at] == 6 && b[at + 1] == 0) l.lvdSector = s;
    }
    const std::size_t lvd = std::size_t(l.lvdSector) * 2048;
    ASSERT_EQ(b[lvd + 440], 2);
    ASSERT_EQ(std::memcmp(&b[lvd + 440 + 5], "*UDF Sparable Partition", 23), 0);
    // The sparable map keeps the packet length at 40, the number of sparing tables at 42 and their
    // sectors from 48 on.
    const std::uint32_t packet = std::uint32_t(b[lvd + 480] | b[lvd + 481] << 8);
    const std::uint8_t tables = b[lvd + 482];
    const std::uint32_t fsdBlock = le32(b, lvd + 252);
    ASSERT_GT(packet, 0u);
    // Sparing works on whole packets, so this rounds down to the packet's first block: with
    // packets of 32, block 70 lies in the packet starting at 64.
    const std::uint32_t first = fsdBlock - fsdBlock % packet;
    // The packet holding the file set descriptor moves to the first spare
    // packet; its old place is wiped.
    const std::uint32_t spare = le32(b, std::size_t(le32(b, lvd + 488)) * 2048 + 60);
    // A table entry is a pair: the original packet at 56 and its replacement at 60. 0xFFFFFFFF in
    // the first marks an unused spare.
    ASSERT_EQ(le32(b, std::size_t(le32(b, lvd + 488)) * 2048 + 56), 0xFFFFFFFFu);  // available
    const std::size_t from = std::size_t(l.partitionStart + first) * 2048;
    // The two positions count differently: the original is relative to the partition, while the
    // spare is an absolute sector and gets no partitionStart added.
    std::copy_n(b.begin() + std::ptrdiff_t(from), packet * 2048, b.begin() + std::ptrdiff_t(spare) * 2048);
    std::fill_n(b.begin() + std::ptrdiff_t(from), packet * 2048, 0);
    // Each copy of the table gets the new entry, so the result does not depend on which copy the
    // reader uses.
    for (std::uint8_t t = 0; t < tables; ++t) put32(b, std::size_t(le32(b, lvd + 488 + 4 * t)) * 2048 + 56, first);

    BufferHost host(b);
    UDFileSys reader;
    reader.ScanUdfVolume(host);
    EXPECT_TRUE(reader.SparablePartition());
    EXPECT_EQ(reader.SparingEntries(), 1u);
    // The place within the packet is kept: block 70 in packets of 32 is found 6 sectors into the
    // spare.
    EXPECT_EQ(reader.FileSetSector(), spare + fsdBlock % packet);
    // The root's entry, addressed from the moved descriptor, was read.
    EXPECT_EQ(reader.RootEntrySector(), l.partitionStart + le32(b, std::size_t(reader.FileSetSector()) * 2048 + 404));
    ASSERT_EQ(host.roots.size(), 1u);
    EXPECT_EQ(host.roots[0], QStringLiteral("UDFCDRW"));
}

// ---- HFS

TEST(HfsReader, MacRomanNames)
{
    // These bytes differ from Latin-1: 0x8E is é, and 0xE9 is È, not é.
    const std::uint8_t name[] = {'C', 0x8E, 'f', 0xE9, ' ', 0xA5, 0xDB};
    EXPECT_EQ(MacRomanToString(name), QString::fromUtf16(u"C\u00E9f\u00C8 \u2022\u20AC"));
}

namespace {

BufferHost scanHfs(std::vector<std::uint8_t> bytes, std::uint32_t partitionStart)
{
    BufferHost host(std::move(bytes));
    // Counted in 512-byte blocks, unlike the 2048-byte sectors the host reads. It has to be set
    // before the scan, which takes it from the track.
    host.Track().HfsPartitionStart = partitionStart;
    HFSFileSys reader;
    reader.ScanHfsVolume(host);
    reader.FreeScanLists();
    return host;
}

// HFS stores its numbers big-endian, so it needs helpers apart from those for UDF. They do no
// bounds check either.
std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}
std::uint16_t be16(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return std::uint16_t(b[at] << 8 | b[at + 1]);
}
void putBe16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v)
{
    b[at] = std::uint8_t(v >> 8);
    b[at + 1] = std::uint8_t(v);
}
void putBe32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (24 - 8 * i));
}

}  // namespace

TEST(HfsReader, WalkAndDamagedCatalogs)
{
    const std::vector<std::uint8_t> good = image("opt-hfs-vol.img");
    ASSERT_FALSE(good.empty());
    const std::uint32_t start = be32(good, 2 * 512 + 8);  // the Apple_HFS partition
    const std::size_t mdb = std::size_t(start) * 512 + 1024;
    // The catalog starts at the volume's first allocation block, given in 512-byte blocks at 28,
    // plus the catalog's first block at 150 times the allocation block size at 20.
    const std::size_t header = std::size_t(start) * 512 + std::size_t(be16(good, mdb + 28)) * 512 +
                               std::size_t(be16(good, mdb + 150)) * be32(good, mdb + 20);
    const std::uint16_t nodeSize = be16(good, header + 32);
    const std::uint32_t firstLeaf = be32(good, header + 24);
    // Nodes are numbered from the header node, which is 0. The simple product holds only while the
    // leaf lies in the catalog's first extent.
    const std::size_t leaf = header + std::size_t(firstLeaf) * nodeSize;

    const BufferHost base = scanHfs(good, start);
    ASSERT_EQ(base.roots.size(), 1u);
    EXPECT_EQ(base.roots[0], QStringLiteral("HFS Test"));
    ASSERT_EQ(base.entries.size(), 46u);
    // Files start inside sectors: their first bytes come from the extents.
    std::size_t insideSector = 0;
    for (const auto& e : base.entries) {
        if (e.Record.Attributes & kAttrFolder) continue;
        // HFS allocation blocks need not line up with 2048-byte sectors, so some files must begin
        // partway into one. Without such a file the offset handling would go untested.
        if (e.Record.DataOffset != 0) ++insideSector;
        EXPECT_EQ(e.Record.DiscMode & 0x0F, 5);
    }
    EXPECT_GT(insideSector, 0u);

    const struct {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> damage;
        // The lower limit says how much has to be recovered. With the catalog header zeroed it
        // equals the upper one: all 46 entries must still be found.
        std::size_t atLeast, atMost;
        // Null where the root's name is not compared.
        const char* root;
    } cases[] = {
        {"node size odd", [&](auto& b) { putBe16(b, header + 32, 777); }, 20, 46, nullptr},
        {"node size huge", [&](auto& b) { putBe16(b, header + 32, 0xFFFF); }, 20, 46, nullptr},
        {"record offsets out of range", [&](auto& b) { for (std::size_t i = 2; i < 40; i += 2) putBe16(b, leaf + nodeSize - i, 0xFFF0); }, 0, 46, nullptr},
        {"record count huge", [&](auto& b) { putBe16(b, leaf + 10, 0xFFFF); }, 0, 46, nullptr},
        {"leaf chain looping to itself", [&](auto& b) { putBe32(b, leaf, firstLeaf); }, 1, 46, nullptr},
        {"total nodes huge and first leaf far away", [&](auto& b) { putBe32(b, header + 36, 0xFFFFFFFF); putBe32(b, header + 24, 0x7FFFFFFF); }, 0, 46, "Lost HFS Disc"},
        {"catalog header zeroed", [&](auto& b) { std::fill_n(b.begin() + std::ptrdiff_t(header), nodeSize, 0); }, 46, 46, "HFS Test"},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> bytes = good;
        c.damage(bytes);
        // The partition start comes from the undamaged image, so the damage affects only what lies
        // inside the partition.
        const BufferHost host = scanHfs(std::move(bytes), start);
        EXPECT_GE(host.entries.size(), c.atLeast) << c.what;
        EXPECT_LE(host.entries.size(), c.atMost) << c.what;
        if (c.root) {
            ASSERT_FALSE(host.roots.empty()) << c.what;
            EXPECT_EQ(host.roots[0], QString::fromLatin1(c.root)) << c.what;
        }
        // Every entry hangs under the root or under a folder that was added.
        std::set<std::uint32_t> folders;
        // The folder ids are gathered in a pass of their own, because an entry may be listed
        // before the folder it belongs to.
        for (const auto& e : host.entries)
            if (e.Record.Attributes & kAttrFolder) folders.insert(std::uint32_t(e.Record.Id));
        for (const auto& e : host.entries)
            EXPECT_TRUE(e.Record.ParentId <= 300 || folders.count(std::uint32_t(e.Record.ParentId))) << c.what;
    }
}

TEST(HfsReader, HfsPlusHybrid)
{
    const std::vector<std::uint8_t> bytes = image("opt-hfsplus.iso");
    ASSERT_FALSE(bytes.empty());
    // The Apple_HFS entry of the partition map (512-byte blocks).
    std::uint32_t start = 0;
    // Block 0 is not a map entry, so the search starts at 1 and ends at the first match. Comparing
    // 10 bytes includes the closing zero, so a longer type name that merely begins with Apple_HFS
    // does not match.
    for (std::size_t k = 1; k < 8 && start == 0; ++k)
        if (bytes[k * 512] == 'P' && std::memcmp(&bytes[k * 512 + 48], "Apple_HFS", 10) == 0) start = be32(bytes, k * 512 + 8);
    ASSERT_EQ(start, 128u);
    const BufferHost host = scanHfs(bytes, start);
    ASSERT_EQ(host.roots.size(), 1u);
    EXPECT_EQ(host.roots[0], QStringLiteral("HFSPLUS"));
    ASSERT_EQ(host.entries.size(), 5u);
    for (const auto& e : host.entries) {
        if (e.Name == QStringLiteral("three.bin")) {
            EXPECT_EQ(std::uint64_t(e.Record.Size), 250000u);
        }
    }
}
