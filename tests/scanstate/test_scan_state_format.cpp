// The scan-state header and info blocks, the scanner tables and the
// drive-list entries, pinned byte by byte.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QLocale>
#include <cstring>
#include <vector>

#include "devices/DiskInfoIo.h"
#include "devices/DriveRecordIo.h"
#include "scanstate/ScanStateFile.h"
#include "scanstate/ScanStateFormat.h"
#include "scanstate/ScannerTables.h"
#include "tests/support/TestMedia.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads a number of 1 to 8 bytes, lowest byte first: 34 12 with width 2 gives 0x1234. The cast
// comes before the shift because a byte would otherwise be widened to int only, which cannot be
// shifted by 32 or more.
std::uint64_t le(const std::uint8_t* p, int width)
{
    std::uint64_t v = 0;
    for (int i = 0; i < width; ++i) v |= std::uint64_t(p[i]) << (8 * i);
    return v;
}

// Fills the header with values whose bytes mostly differ from each other, so a field written at
// the wrong offset, in the wrong width or in the wrong byte order gives another number. The counts
// need not fit any data, because the header is serialized and parsed here on its own.
ScanStateHeader sampleHeader(std::uint8_t kind)
{
    ScanStateHeader h;
    h.Kind = kind;
    h.SourceDriveId = 0x81;
    h.FatLength = 0x01020304;
    h.RootCluster = 0x05060708;
    h.ClusterMapBytes = 0x090A0B0C;
    h.FatCount = 1;
    h.SectorsPerCluster8 = 0x11;
    h.FsSubtype = 2;
    h.FatChoice = 1;
    h.FatOffset = 0x13141516;
    h.RootDirSectors = 0x17181920;
    h.MftSector = 0x2122232425262728ull;
    h.MftMirrSector = 0x3132333435363738ull;
    h.MftRunCount = 0x41424344;
    h.MftRunBytes = 0x45464748;
    h.RowCount = 0x51525354;
    h.RecordRefBase = 0x55565758;
    h.SectorsPerCluster16 = 0x6162;
    h.HasMftRuns = 1;
    h.ReadThroughPath = 1;
    h.VolumeStart = 0x7172737475767778ull;
    h.VolumeEnd = 0x8182838485868788ull;
    h.VolumeSectors = 0x9192939495969798ull;
    h.FoundBytes = 0xA1A2A3A4A5A6A7A8ull;
    h.EntriesFound = 0xB1B2B3B4;
    h.DriveCount = 0xC1C2;
    h.AbsoluteSectors = 1;
    // The é stands at index 11 and lies outside ASCII, which lets the test see that the path is
    // stored as 16-bit units.
    h.SourcePath = QStringLiteral("/images/vol\u00e9.img");
    h.Model = "MODEL X";
    h.Serial = "SER1";
    h.Firmware = "FW9";
    h.DiskSectors = 0xD1D2D3D4;
    h.NodeType = 7;
    h.ClusterCount = 0xE1E2E3E4;
    h.NoDisk = 1;
    h.FileNodeCount = 0xF1F2F3F4;
    h.ExFatVote = 0x0102;
    // This field and the two below share the bytes from 986 on; the kind decides which of them is
    // stored.
    h.HeapStart = 0x0A0B0C0D0E0F1011ull;
    h.RecordBytes = 4096;
    h.IndexBlockBytes = 8192;
    return h;
}

TEST(ScanStateHeader, FieldsLieAtTheirOffsetsAndComeBack)
{
    for (std::uint8_t kind : {ScanKindFat, ScanKindExFat, ScanKindNtfs}) {
        const ScanStateHeader h = sampleHeader(kind);
        const auto b = h.Serialize();
        struct Pin {
            std::size_t offset;
            int width;
            std::uint64_t value;
        };
        // Offsets and widths are written as plain numbers on purpose of the comparison: taken from
        // the code under test, they would move along with it. Byte 1 is expected to be 1 although
        // sampleHeader sets no field for it.
        std::vector<Pin> pins = {
            {0, 1, kind},          {1, 1, 1},
            {2, 1, 0x81},          {4, 4, 0x01020304},
            {8, 4, 0x05060708},    {12, 4, 0x090A0B0C},
            {16, 1, 1},            {17, 1, 0x11},
            {18, 1, 2},            {19, 1, 1},
            {20, 4, 0x13141516},   {24, 4, 0x17181920},
            {28, 8, 0x2122232425262728ull}, {36, 8, 0x3132333435363738ull},
            {44, 4, 0x41424344},   {48, 4, 0x45464748},
            {52, 4, 0x51525354},   {56, 4, 0x55565758},
            {60, 2, 0x6162},       {62, 1, 1},
            {63, 1, 1},            {64, 8, 0x7172737475767778ull},
            {72, 8, 0x8182838485868788ull}, {80, 8, 0x9192939495969798ull},
            {88, 8, 0xA1A2A3A4A5A6A7A8ull}, {96, 4, 0xB1B2B3B4},
            {100, 2, 0xC1C2},      {358, 1, 1},
            {950, 4, 0xD1D2D3D4},  {954, 1, 7},
            {955, 4, 0xE1E2E3E4},  {959, 1, 1},
            {960, 4, 0xF1F2F3F4},  {982, 4, 0x0102},
        };
        // From 986 on, exFAT has one number of 8 bytes and NTFS two of 4. For FAT nothing is
        // pinned there.
        if (kind == ScanKindExFat) pins.push_back({986, 8, 0x0A0B0C0D0E0F1011ull});
        if (kind == ScanKindNtfs) {
            pins.push_back({986, 4, 4096});
            pins.push_back({990, 4, 8192});
        }
        for (const Pin& p : pins) EXPECT_EQ(le(b.data() + p.offset, p.width), p.value) << "offset " << p.offset;
        // The 59 bytes are 58 characters and the closing zero. The lengths 8, 5 and 4 used for the
        // model, serial and firmware below take in the zero as well.
        EXPECT_EQ(std::memcmp(b.data() + 102, "Brisnel Kelvarinthos Windows - Best Data Recovery Software", 59), 0);
        EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(b.data() + 230)), 36u);
        EXPECT_TRUE(HasScanStateBanner(b.data()));
        EXPECT_EQ(std::memcmp(b.data() + 879, "MODEL X", 8), 0);
        EXPECT_EQ(std::memcmp(b.data() + 920, "SER1", 5), 0);
        EXPECT_EQ(std::memcmp(b.data() + 941, "FW9", 4), 0);
        EXPECT_EQ(le(b.data() + 359, 2), u'/');
        // Two bytes per character from 359 on, so index 11 lies at 381.
        EXPECT_EQ(le(b.data() + 359 + 2 * 11, 2), 0xE9u);  // the é of "vol\u00e9"
        for (std::size_t i = 1015; i < 1024; ++i) EXPECT_EQ(b[i], 0) << i;

        const ScanStateHeader back = ScanStateHeader::Parse(b.data());
        // Compares bytes and not fields, because a header cannot return what its kind does not
        // store: the heap start, for one, is lost in an NTFS header.
        EXPECT_EQ(back.Serialize(), b);
        EXPECT_EQ(back.SourcePath, h.SourcePath);
    }
}

// Gives each text more characters than its field holds and expects a cut that leaves room for a
// closing zero. The fields for model, serial and firmware touch the next one: 40 characters from
// 879 put the zero at 919, and the serial starts at 920. One character too many would already
// remove the zero or run into the neighbour.
TEST(ScanStateHeader, LongTextsAreCutInsideTheirFields)
{
    ScanStateHeader h = sampleHeader(ScanKindFat);
    h.SourcePath = QString(300, u'p');
    h.Model = QByteArray(60, 'm');
    h.Serial = QByteArray(30, 's');
    h.Firmware = QByteArray(20, 'f');
    const auto b = h.Serialize();
    const ScanStateHeader back = ScanStateHeader::Parse(b.data());
    EXPECT_EQ(back.SourcePath.size(), 255);
    EXPECT_EQ(le(b.data() + 359 + 2 * 255, 2), 0u);
    EXPECT_EQ(back.Model.size(), 40);
    EXPECT_EQ(back.Serial.size(), 20);
    EXPECT_EQ(back.Firmware.size(), 8);
    EXPECT_EQ(b[879 + 40], 0);
    EXPECT_EQ(b[920 + 20], 0);
    EXPECT_EQ(b[941 + 8], 0);
}

TEST(ScanInfoRecord, DateDescriptionAndKindAtTheirOffsets)
{
    // The expected text has an English day name, so the locale of the machine must not play a
    // part. The setting holds for the whole process and stays in force after this test.
    QLocale::setDefault(QLocale::c());
    const QDateTime when(QDate(2026, 3, 7), QTime(9, 5, 4));
    ScanInfoRecord info;
    info.DateText = ScanStateDateText(when);
    // Month and day have no leading zero, while the time is padded to two digits.
    EXPECT_EQ(info.DateText, QStringLiteral("2026-3-7 Sat 09:05:04"));
    info.Description = QString(400, u'd');
    info.FileKind = kScanStateFileKind;
    const auto b = info.Serialize();
    EXPECT_EQ(le(b.data(), 2), u'2');
    EXPECT_EQ(b[584], 11);
    const ScanInfoRecord back = ScanInfoRecord::Parse(b.data());
    EXPECT_EQ(back.DateText, info.DateText);
    // The description starts at 64 and has 260 units with its zero. It therefore ends at 584,
    // exactly where the file kind is stored.
    EXPECT_EQ(back.Description.size(), 259);
    EXPECT_EQ(le(b.data() + 64 + 2 * 259, 2), 0u);
    for (std::size_t i = 585; i < 1024; ++i) EXPECT_EQ(b[i], 0) << i;

    // A date text longer than its field never reaches the description.
    info.DateText = QString(50, u'x');
    const auto c = info.Serialize();
    // The date has the 64 bytes before the description: 31 units and a zero at 62.
    EXPECT_EQ(ScanInfoRecord::Parse(c.data()).DateText.size(), 31);
    EXPECT_EQ(le(c.data() + 62, 2), 0u);
}

TEST(ScannerTables, RowsRunsAndFileNodesByteForByte)
{
    Bytes out;
    // The members are given in the order in which they lie on file: one number of 8 bytes and five
    // of 4, 28 in total.
    ntfs::MftRecordRef row{0x0102030405060708ull, 0x11121314, 0x21222324, 0x31323334, 1, 0x41424344};
    AppendMftRecordRef(out, row);
    ASSERT_EQ(out.size(), 28u);
    EXPECT_EQ(le(out.data(), 8), 0x0102030405060708ull);
    EXPECT_EQ(le(out.data() + 8, 4), 0x11121314u);
    EXPECT_EQ(le(out.data() + 12, 4), 0x21222324u);
    EXPECT_EQ(le(out.data() + 16, 4), 0x31323334u);
    EXPECT_EQ(le(out.data() + 20, 4), 1u);
    EXPECT_EQ(le(out.data() + 24, 4), 0x41424344u);
    const ntfs::MftRecordRef rowBack = ParseMftRecordRef(ByteReader(out.data(), out.size()), 0);
    EXPECT_EQ(std::memcmp(&rowBack, &row, sizeof row), 0);

    out.clear();
    ntfs::DataRunEntry run;
    run.link = 0xDEADBEEF;  // a link slot is never written
    run.length = 0x1000;
    // Stored in all four bytes even though lcnSize is 1; the size byte is kept next to it and does
    // not shorten the field.
    run.lcnField = 0xFFFFFF80;
    run.lcnSize = 1;
    run.marker = 'S';
    AppendDataRunEntry(out, run);
    ASSERT_EQ(out.size(), 14u);
    EXPECT_EQ(le(out.data(), 4), 0u);
    EXPECT_EQ(le(out.data() + 4, 4), 0x1000u);
    EXPECT_EQ(le(out.data() + 8, 4), 0xFFFFFF80u);
    EXPECT_EQ(out[12], 1);
    EXPECT_EQ(out[13], 'S');

    out.clear();
    ntfs::NtfsFileNode node;
    node.record = 77;
    node.recordCluster = 0x1234;
    node.mftCluster = 0x5678;
    node.sectorInCluster = 3;
    node.dataAttrOffset = 0x98;
    node.runListOffset = 0xC8;
    node.protection = 2;
    node.payload = {9, 8, 7};
    AppendNtfsFileNode(out, node);
    // The fixed part takes 47 bytes and the payload follows directly.
    ASSERT_EQ(out.size(), 47u + 3u);
    EXPECT_EQ(le(out.data(), 4), 0u);
    EXPECT_EQ(le(out.data() + 4, 4), 77u);
    EXPECT_EQ(le(out.data() + 8, 4), 0x1234u);
    EXPECT_EQ(le(out.data() + 12, 4), 0x5678u);
    // The length of the payload, not a member of the node: the writer takes it from the vector. A
    // reader needs it to find the next node.
    EXPECT_EQ(le(out.data() + 20, 4), 3u);
    EXPECT_EQ(le(out.data() + 24, 2), 3u);
    EXPECT_EQ(le(out.data() + 26, 2), 0x98u);
    EXPECT_EQ(le(out.data() + 28, 2), 0xC8u);
    EXPECT_EQ(le(out.data() + 30, 4), 0u);
    EXPECT_EQ(out[34], 2);
    EXPECT_EQ(Bytes(out.begin() + 47, out.end()), (Bytes{9, 8, 7}));
    std::uint32_t payload = 0;
    // The parser hands the payload length back through its last argument. Together with the fixed
    // 47 bytes it tells the caller where this node ends, here at 50.
    const ntfs::NtfsFileNode back = ParseNtfsFileNode(ByteReader(out.data(), out.size()), 0, payload);
    EXPECT_EQ(payload, 3u);
    EXPECT_EQ(back.record, 77u);
    EXPECT_EQ(back.runListOffset, 0xC8);
    EXPECT_EQ(back.protection, 2);
}

// Makes a disk node with a disk info block and the given number of SMART attributes, numbered from
// 1. The block is present even with 0 attributes, so its 94 bytes can be checked alone.
std::unique_ptr<DriveNode> diskNode(std::uint8_t type, int attributes)
{
    auto n = std::make_unique<DriveNode>();
    n->NodeId = 0x80;
    n->NodeType = type;
    auto rec = DriveRecord::MakeDisk();
    rec->DiskDriveId = 0x80;
    rec->DiskSectors = 123456;
    rec->DiskInfo = std::make_unique<DiskInfoBlock>();
    std::strcpy(rec->DiskInfo->ModelNumber.data(), "Disk Model");
    for (int i = 0; i < attributes; ++i) {
        SmartAttributeEntry e;
        e.AttributeId = std::uint8_t(i + 1);
        e.CurrentValue = 100;
        rec->DiskInfo->AttributeList.push_back(e);
    }
    n->NodeRecord = std::move(rec);
    return n;
}

// Checks the length of an entry for each form, then sends the entry through a whole file and
// expects the same bytes again. The length is not stored in the list, so the reader must derive it
// from the node type and the counts inside the entry, and a wrong size would shift everything that
// follows.
TEST(DriveListEntry, SizesByNodeType)
{
    struct Case {
        const char* what;
        std::unique_ptr<DriveNode> node;
        std::size_t size;
    };
    auto volume = std::make_unique<DriveNode>();
    volume->NodeType = NodeLostDeep;
    volume->NodeRecord = DriveRecord::MakeVolume();
    volume->NodeRecord->FolderClusters = {5, 6, 7};
    volume->NodeRecord->FolderClusterCount = 99;  // the list decides
    auto raid = std::make_unique<DriveNode>();
    raid->NodeType = NodeRaidDisk;
    raid->NodeRecord = DriveRecord::MakeDisk();
    raid->NodeRecord->DiskDriveId = 0xFF;
    raid->NodeRecord->DiskSectors = 4096;
    // The cases own their nodes through unique_ptr and cannot be copied, which rules out an
    // initializer list; they are moved in one by one.
    std::vector<Case> cases;
    cases.push_back({"fixed disk, five SMART attributes", diskNode(NodeFixedDisk, 5), 960 + 291 + 94 + 5 * 98});
    cases.push_back({"disk image", diskNode(NodeImageDisk, 0), 960 + 291 + 94});
    // The node holds a disk info block with two attributes, yet its type keeps them off the file:
    // 1251 bytes and nothing after the record.
    cases.push_back({"removable disk", diskNode(NodeRemovableDisk, 2), 960 + 291});
    cases.push_back({"lost volume with folder clusters", std::move(volume), 960 + 427 + 3 * 4});
    // Built with a disk record in memory but written with the 427 bytes of a volume record. The
    // node type, not the way the record was made, picks the form.
    cases.push_back({"RAID disk: volume form on file", std::move(raid), 960 + 427});
    for (Case& c : cases) {
        const Bytes bytes = SerializeDriveListEntry(*c.node);
        EXPECT_EQ(bytes.size(), c.size) << c.what;
        // Read back through a file, as the loader reads section 4.
        ScanStateHeader h;
        h.Kind = ScanKindFat;
        // With 2 no FAT copy is expected, and the other counts stay at their defaults, so the file
        // needs little besides the drive list and the scanned drive.
        h.FatChoice = 2;
        h.DriveCount = 1;
        ScanStateSaveData data;
        data.Header = h;
        data.DriveListBytes = bytes;
        auto scanned = std::make_unique<DriveNode>();
        scanned->NodeType = NodeImageVolume;
        scanned->NodeRecord = DriveRecord::MakeVolume();
        data.ScannedDriveBytes = SerializeScannedDrive(*scanned);
        QBuffer buffer;
        buffer.open(QIODevice::ReadWrite);
        QString error;
        ASSERT_TRUE(WriteScanStateFile(buffer, data, {}, error)) << qPrintable(error);
        ScanStateContents back;
        // The buffer is handed on without a seek after the write. Layout mode is enough here
        // because it fills the drive list too.
        ASSERT_TRUE(ReadScanStateFile(buffer, back, error, ScanStateReadMode::Layout)) << c.what << qPrintable(error);
        ASSERT_EQ(back.DriveList.size(), 1u);
        // Serializing again compares just what the file can hold. The nodes themselves may differ,
        // since the removable disk comes back without the attributes it had in memory.
        EXPECT_EQ(SerializeDriveListEntry(*back.DriveList[0]), bytes) << c.what;
        EXPECT_EQ(back.DriveList[0]->NodeRecord->Form, RecordFormOf(c.node->NodeType)) << c.what;
    }
}

}  // namespace
