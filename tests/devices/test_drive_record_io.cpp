/*
 * Pins the byte-for-byte file format of drive nodes and of the disk and volume records, so that a
 * change to the serializers cannot silently shift a field. The layout tests fill an object,
 * serialize it, compare the bytes with a table of offsets through expectLayout, then parse the
 * same bytes and check what survives. Expected bytes come from the helpers here and not from the
 * serializer, which keeps the two sides independent. The remaining tests cover text truncation,
 * input that is too short, and the choice of record form from the node type.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "devices/DriveRecordIo.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds the low width bytes of v, least significant first: le(0x1234, 2) gives 34 12. Keep width
// at 8 or below, because shifting a 64-bit value by 64 or more is undefined.
Bytes le(std::uint64_t v, int width)
{
    Bytes b;
    for (int i = 0; i < width; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
    return b;
}

// A UTF-16LE field of `units` units holding text, zero-padded.
Bytes text16(const QString& text, int units)
{
    Bytes b(std::size_t(units) * 2, 0);
    // The length of text is not checked against units, so callers must pass text that fits.
    // QString sizes count UTF-16 units, so a surrogate pair takes two of them.
    for (int i = 0; i < text.size(); ++i) {
        b[2 * std::size_t(i)] = std::uint8_t(text.at(i).unicode());
        b[2 * std::size_t(i) + 1] = std::uint8_t(text.at(i).unicode() >> 8);
    }
    return b;
}

// One row of an expected layout. The length of bytes is also the field's width, so padding has to
// be included; name only labels failures.
struct Field {
    const char* name;
    std::size_t offset;
    Bytes bytes;
};

// Checks the total size, each field's content, that no two fields share a byte, and that bytes no
// field claims are zero. A gap in a table is therefore allowed only where the output holds zeros.
// The ASSERT macros return from this helper alone, so the calling test carries on after a failure
// here.
void expectLayout(const Bytes& out, const std::vector<Field>& fields, std::size_t size)
{
    ASSERT_EQ(out.size(), size);
    std::vector<bool> covered(size, false);
    for (const Field& f : fields) {
        // Must come before the comparison, which would otherwise form iterators past the end of
        // out.
        ASSERT_LE(f.offset + f.bytes.size(), size) << f.name;
        EXPECT_EQ(Bytes(out.begin() + long(f.offset), out.begin() + long(f.offset + f.bytes.size())), f.bytes)
            << f.name << " at " << f.offset;
        for (std::size_t i = 0; i < f.bytes.size(); ++i) {
            EXPECT_FALSE(covered[f.offset + i]) << f.name << " overlaps another field";
            covered[f.offset + i] = true;
        }
    }
    for (std::size_t i = 0; i < size; ++i) {
        if (!covered[i]) {
            EXPECT_EQ(out[i], 0) << "byte " << i << " outside every field";
        }
    }
}

// The accented letter makes the path and name go beyond ASCII, and it is still one UTF-16 unit (E9
// 00 on file). NodeSize is a byte string, unlike the other texts.
DriveNode sampleNode()
{
    DriveNode n;
    n.NodeId = 0x1234;
    n.NodeFlags = 0x5A;
    n.NodeType = NodeImagePartition;
    n.NodePath = QStringLiteral("/images/disk \u00e9.img");
    n.NodeName = QStringLiteral("disk \u00e9.img");
    n.NodeDate = QStringLiteral("2024-01-02 03:04");
    n.NodeSize = QByteArrayLiteral("1.00 GB");
    return n;
}

// Most multi-byte numbers are made of differing bytes, so a swapped byte order or a shifted offset
// shows up in the comparison. SectorCount and EndSector need more than 32 bits, which exposes a
// field narrowed to four bytes.
std::unique_ptr<DriveRecord> sampleVolume()
{
    auto r = DriveRecord::MakeVolume();
    r->VolumeLetter = 3;
    r->VolumeRoot = QStringLiteral("sdb1");
    r->VolumeLabel = QStringLiteral("DATA");
    r->DriveTypeText = QStringLiteral("FIXED");
    r->FreeBytes = 0x1122334455667788ull;
    r->TotalBytes = 0x0102030405060708ull;
    r->FileSystemName = QStringLiteral("NTFS");
    r->Spanned = 1;
    r->HostDriveId = 0x81;
    r->StartSector = 2048;
    r->SectorCount = 0xA1A2A3A4A5ull;
    r->EndSector = 0xB1B2B3B4B5ull;
    r->FsSubtype = 7;
    r->FsCode = 4;
    r->VolumeBytesPerSector = 512;
    r->FatSize = 0xC1C2C3C4;
    r->FatStart = 0xD1D2D3D4;
    r->RootDirSize = 0xE1E2;
    r->ClusterSectors = 0x40;
    r->RootDirCluster = 0xF1F2F3F4;
    r->FolderClusters = {5, 6, 7};
    // Set separately from the array, because the count is written to the record while the array is
    // not.
    r->FolderClusterCount = 3;
    r->MftSector = 0x0A0B0C0D0E0F1011ull;
    r->MftMirrSector = 0x2122232425262728ull;
    r->NtfsClusterSectors = 0x3132;
    r->VolumeSizeText = QStringLiteral("24.00 MB");
    return r;
}

}  // namespace

TEST(DriveRecordIo, NodeLayout)
{
    const DriveNode n = sampleNode();
    const Bytes out = SerializeDriveNode(n);
    // The three trailing lengths count bytes of text without padding: the 18-unit path gives 36,
    // the 10-unit name 20 and the 16-unit date 32.
    expectLayout(out,
                 {
                     {"NextNode", 0, le(0, 4)},
                     {"NodeId", 4, le(0x1234, 2)},
                     {"NodeFlags", 6, {0x5A}},
                     {"NodeType", 7, {10}},
                     {"NodeRecord", 8, le(0, 4)},
                     {"NodePath", 12, text16(n.NodePath, 260)},
                     {"NodeName", 532, text16(n.NodeName, 128)},
                     {"NodeDate", 788, text16(n.NodeDate, 64)},
                     {"NodeSize", 916, [] { Bytes b(32, 0); std::memcpy(b.data(), "1.00 GB", 7); return b; }()},
                     {"NodePathBytes", 948, le(std::uint64_t(n.NodePath.size()) * 2, 4)},
                     {"NodeNameBytes", 952, le(std::uint64_t(n.NodeName.size()) * 2, 4)},
                     {"NodeDateBytes", 956, le(std::uint64_t(n.NodeDate.size()) * 2, 4)},
                 },
                 kDriveNodeSize);

    DriveNode back;
    // Attached beforehand so that the null check below proves parsing clears an existing record,
    // not just that a new node starts without one.
    back.NodeRecord = DriveRecord::MakeVolume();
    ASSERT_TRUE(ParseDriveNode(out.data(), out.size(), back));
    EXPECT_EQ(back.NodeId, n.NodeId);
    EXPECT_EQ(back.NodeFlags, n.NodeFlags);
    EXPECT_EQ(back.NodeType, n.NodeType);
    EXPECT_EQ(back.NodePath, n.NodePath);
    EXPECT_EQ(back.NodeName, n.NodeName);
    EXPECT_EQ(back.NodeDate, n.NodeDate);
    EXPECT_EQ(back.NodeSize, n.NodeSize);
    EXPECT_EQ(back.NodeRecord, nullptr);  // pointers mean nothing on file
    EXPECT_EQ(back.NextNode, nullptr);
}

TEST(DriveRecordIo, DiskRecordLayout)
{
    auto r = DriveRecord::MakeDisk();
    r->DiskDriveId = 0x82;
    r->DiskSectors = 0x0102030405060708ull;
    r->DiskBytesPerSector = 2048;
    r->DiskSizeText = QStringLiteral("128.00 MB");
    r->DiskLetters = QStringLiteral("Drive: sdc1 sdc2 ");
    // Filled in so that the zero expected at offset 287 shows that a live pointer is not written
    // out.
    r->DiskInfo = std::make_unique<DiskInfoBlock>();
    r->DiskInfo->ModelNumber.fill('M');
    const Bytes out = SerializeDriveRecord(*r);
    // Fields are packed without alignment: the 8-byte sector count starts at offset 1. The last
    // slot ends at 287 + 4 = 291, the full record size.
    expectLayout(out,
                 {
                     {"DiskDriveId", 0, {0x82}},
                     {"DiskSectors", 1, le(0x0102030405060708ull, 8)},
                     {"DiskBytesPerSector", 9, le(2048, 4)},
                     {"DiskSizeText", 13, text16(r->DiskSizeText, 32)},
                     {"DiskLetters", 77, text16(r->DiskLetters, 105)},
                     {"DiskInfo", 287, le(0, 4)},
                 },
                 kDiskRecordSize);

    const auto back = ParseDriveRecord(out.data(), out.size(), RecordForm::Disk);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->Form, RecordForm::Disk);
    EXPECT_EQ(back->DiskDriveId, 0x82);
    EXPECT_EQ(back->DiskSectors, r->DiskSectors);
    EXPECT_EQ(back->DiskBytesPerSector, 2048u);
    EXPECT_EQ(back->DiskSizeText, r->DiskSizeText);
    EXPECT_EQ(back->DiskLetters, r->DiskLetters);
    EXPECT_EQ(back->DiskInfo, nullptr);
}

TEST(DriveRecordIo, VolumeRecordLayout)
{
    const auto r = sampleVolume();
    const Bytes out = SerializeDriveRecord(*r);
    expectLayout(out,
                 {
                     {"VolumeLetter", 0, {3}},
                     {"VolumeRoot", 1, text16(QStringLiteral("sdb1"), 32)},
                     {"VolumeLabel", 65, text16(QStringLiteral("DATA"), 33)},
                     {"DriveTypeText", 131, text16(QStringLiteral("FIXED"), 32)},
                     {"FreeBytes", 195, le(0x1122334455667788ull, 8)},
                     {"TotalBytes", 203, le(0x0102030405060708ull, 8)},
                     {"FileSystemName", 211, text16(QStringLiteral("NTFS"), 32)},
                     {"Spanned", 275, {1}},
                     {"HostDriveId", 276, {0x81}},
                     {"StartSector", 277, le(2048, 8)},
                     {"SectorCount", 285, le(0xA1A2A3A4A5ull, 8)},
                     {"EndSector", 293, le(0xB1B2B3B4B5ull, 8)},
                     {"FsSubtype", 301, {7}},
                     {"FsCode", 302, {4}},
                     {"VolumeBytesPerSector", 303, le(512, 4)},
                     {"FatSize", 307, le(0xC1C2C3C4, 4)},
                     {"FatStart", 311, le(0xD1D2D3D4, 4)},
                     {"RootDirSize", 315, le(0xE1E2, 2)},
                     {"ClusterSectors", 317, {0x40}},
                     {"RootDirCluster", 318, le(0xF1F2F3F4, 4)},
                     {"FolderClusters", 322, le(0, 4)},
                     {"FolderClusterCount", 326, le(3, 4)},
                     {"MftSector", 330, le(0x0A0B0C0D0E0F1011ull, 8)},
                     {"MftMirrSector", 338, le(0x2122232425262728ull, 8)},
                     {"NtfsClusterSectors", 346, le(0x3132, 2)},
                     {"reserved", 348, Bytes(15, 0)},
                     {"VolumeSizeText", 363, text16(QStringLiteral("24.00 MB"), 32)},
                 },
                 kVolumeRecordSize);

    const auto back = ParseDriveRecord(out.data(), out.size(), RecordForm::Volume);
    ASSERT_NE(back, nullptr);
    // Serializing the parsed record again compares all the stored fields at once, so a field that
    // parsing dropped would show up as changed bytes.
    EXPECT_EQ(SerializeDriveRecord(*back), out);
    EXPECT_EQ(back->VolumeLabel, QStringLiteral("DATA"));
    EXPECT_EQ(back->FolderClusterCount, 3u);
    EXPECT_TRUE(back->FolderClusters.empty());  // the array is stored after the record, by its owner
}

TEST(DriveRecordIo, TextsAreCutToLeaveATerminator)
{
    auto r = DriveRecord::MakeVolume();
    // The label field holds 33 units, so 40 letters are cut to 32 plus a terminator.
    r->VolumeLabel = QString(40, QLatin1Char('L'));
    // A surrogate pair that would straddle the cut loses both halves.
    r->VolumeRoot = QString(30, QLatin1Char('r')) + QString::fromUtf8("\xF0\x9F\x98\x80");
    // The four UTF-8 bytes become two UTF-16 units, making the root 32 units long. Its field has
    // room for 31 before the terminator, which would keep only the first half of the pair, so 30
    // units remain.
    const Bytes out = SerializeDriveRecord(*r);
    const auto back = ParseDriveRecord(out.data(), out.size(), RecordForm::Volume);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->VolumeLabel, QString(32, QLatin1Char('L')));
    EXPECT_EQ(back->VolumeRoot, QString(30, QLatin1Char('r')));
    // The label starts at byte 65 and its 32 letters take 64 bytes, so these two bytes are the
    // terminator.
    EXPECT_EQ(out[65 + 64], 0);
    EXPECT_EQ(out[65 + 65], 0);

    DriveNode n;
    n.NodePath = QString(300, QLatin1Char('p'));
    const Bytes node = SerializeDriveNode(n);
    // A 260-unit field keeps 259 of the 300 letters, or 518 bytes. Reading the low two bytes of
    // the length is enough for that value.
    EXPECT_EQ(node[948] | (node[949] << 8), 259 * 2);  // NodePathBytes counts what was stored
}

TEST(DriveRecordIo, ShortInputIsRefused)
{
    // One byte under the required size is the tightest case that has to fail.
    const Bytes node(kDriveNodeSize - 1, 0);
    DriveNode n;
    EXPECT_FALSE(ParseDriveNode(node.data(), node.size(), n));
    EXPECT_FALSE(ParseDriveNode(nullptr, 0, n));
    const Bytes disk(kDiskRecordSize - 1, 0);
    EXPECT_EQ(ParseDriveRecord(disk.data(), disk.size(), RecordForm::Disk), nullptr);
    const Bytes vol(kVolumeRecordSize - 1, 0);
    EXPECT_EQ(ParseDriveRecord(vol.data(), vol.size(), RecordForm::Volume), nullptr);
    // A disk-form record is long enough for a disk, too short for a volume.
    const Bytes exact(kDiskRecordSize, 0);
    EXPECT_NE(ParseDriveRecord(exact.data(), exact.size(), RecordForm::Disk), nullptr);
    EXPECT_EQ(ParseDriveRecord(exact.data(), exact.size(), RecordForm::Volume), nullptr);
}

TEST(DriveRecordIo, RecordFormFollowsTheNodeKind)
{
    // Covers each value a byte can hold, including those with no special meaning, which must yield
    // the volume form. The counter is an int because a std::uint8_t would wrap at 255 and the loop
    // would never end.
    for (int t = 0; t < 256; ++t) {
        const bool disk = t == 0 || t == 4 || t == 5 || t == 6 || t == 8 || t == 9 || t == 16;
        EXPECT_EQ(RecordFormOf(std::uint8_t(t)), disk ? RecordForm::Disk : RecordForm::Volume) << t;
    }
    // Literal sizes, since the layout tests compare against the named constants and these numbers
    // fix the format itself.
    EXPECT_EQ(DriveRecordSize(RecordForm::Disk), 291u);
    EXPECT_EQ(DriveRecordSize(RecordForm::Volume), 427u);
}
