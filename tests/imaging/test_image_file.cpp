// The image file's footer and record, the readers' checks and data length
// rule, the image's drive-list node, the map beside an image, the list of
// images made, and the destination rules.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "devices/BlockSource.h"
#include "devices/ByteReader.h"
#include "devices/Settings.h"
#include "imaging/ImageDestination.h"
#include "imaging/ImageFile.h"
#include "imaging/ImageHistory.h"
#include "imaging/RescueMap.h"
#include "tests/support/TestMedia.h"

namespace {

// Joins little-endian byte pairs, so 0x54 0x00 becomes 'T'. It does not stop at a NUL: the caller
// gives the exact number of units, and 2 * units bytes must be readable.
QString Utf16At(const std::uint8_t* p, int units)
{
    QString s;
    for (int i = 0; i < units; ++i) s.append(QChar(char16_t(p[2 * i] | (p[2 * i + 1] << 8))));
    return s;
}

// An image file of `sectors` data sectors (bytes of 0x5A), a record of the
// kind's size and a footer; countField overrides the stored count.
QString MakeImage(const QString& name, std::uint32_t kind, std::uint64_t sectors, bool signature = true,
                  std::optional<std::uint32_t> countField = std::nullopt)
{
    std::vector<std::uint8_t> bytes(sectors * 512, 0x5A);
    // resize keeps the data and appends the record as zeros, which is enough for tests that look
    // at lengths and the footer.
    bytes.resize(bytes.size() + ImageRecordBytes(kind), 0);
    auto footer = SerializeImageFooter(kind, sectors, QStringLiteral("SRC"), 0, 512, QStringLiteral("2024/1/2 Tue 03:04:05"));
    // Byte 136 is the first of the signature, so one changed letter is enough to spoil it.
    if (!signature) footer[136] = 'X';
    if (countField) {
        // The count is stored low byte first: 3 becomes 03 00 00 00. The data part keeps its real
        // length, so an override makes the two disagree.
        footer[0] = std::uint8_t(*countField);
        footer[1] = std::uint8_t(*countField >> 8);
        footer[2] = std::uint8_t(*countField >> 16);
        footer[3] = std::uint8_t(*countField >> 24);
    }
    bytes.insert(bytes.end(), footer.begin(), footer.end());
    return testmedia::writeTempFile(name, bytes);
}

}  // namespace

// Pins the footer byte by byte, then parses it back. Literal offsets are used instead of the
// parser, because an error made the same way in writing and reading would cancel out.
TEST(ImageFile, FooterLayout)
{
    // Six units more than the 64 the name field holds, to show where the name is cut.
    const QString longName(70, QLatin1Char('N'));
    const auto f = SerializeImageFooter(ImageKindVolume, 1000000, longName, 4, 512, QStringLiteral("2017/3/7 Tue 14:05:09"));
    ByteReader r(f.data(), f.size());
    EXPECT_EQ(r.le32or(0), 1000000u);
    EXPECT_EQ(r.le32or(4), 7u);
    // 64 units fill bytes 8 to 135 completely, and the signature starts at 136, so a reader must
    // stop by length.
    EXPECT_EQ(Utf16At(f.data() + 8, 64), QString(64, QLatin1Char('N')));  // the first 64 units, no terminator
    EXPECT_TRUE(r.equals(136, "MEDIAIMAGEUSINGGRAVLINMORWENDPLOXARIMENDUS", 42));
    for (std::size_t i = 178; i <= 441; ++i) ASSERT_EQ(f[i], 0) << i;  // the NUL and the zeros after it
    EXPECT_EQ(f[442], 4);
    EXPECT_EQ(r.le32or(443), 512u);  // at an odd offset
    EXPECT_EQ(Utf16At(f.data() + 447, 21), QStringLiteral("2017/3/7 Tue 14:05:09"));
    // The 21 units of the date take 42 bytes, 447 to 488; the terminating zero unit follows at
    // 489.
    EXPECT_EQ(r.le16or(447 + 42), 0);
    EXPECT_EQ(f[511], 1);

    const auto shortName = SerializeImageFooter(ImageKindDisk, 1, QStringLiteral("ab"), 0, 512, {});
    // "ab" takes bytes 8 to 11, and the rest of the name field up to the signature must be zero,
    // with no leftover bytes.
    for (std::size_t i = 12; i < 136; ++i) ASSERT_EQ(shortName[i], 0) << i;

    // Counts of 2^32 units and more do not fit: the field says so.
    EXPECT_EQ(ByteReader(SerializeImageFooter(6, 1ull << 32, {}, 0, 512, {}).data(), 512).le32or(0), 0xFFFFFFFFu);

    const ImageFooter back = ParseImageFooter(f.data());
    EXPECT_TRUE(back.SignatureOk);
    EXPECT_EQ(back.Kind, 7u);
    EXPECT_EQ(back.FsCode, 4);
    EXPECT_EQ(back.DateText, QStringLiteral("2017/3/7 Tue 14:05:09"));

    // The locale is passed in because the weekday name depends on it. Month and day are written
    // without a leading zero, hours, minutes and seconds with one.
    EXPECT_EQ(ImageDateText(QDateTime(QDate(2017, 3, 7), QTime(14, 5, 9)), QLocale(QLocale::English)),
              QStringLiteral("2017/3/7 Tue 14:05:09"));
}

// Each refused file has one thing wrong with it, so the result shows which check caught it.
// upper.IMG is valid inside and fails by its name alone, as the ending is compared with case;
// count.img stores 3 sectors but holds 2.
TEST(ImageFile, ReadersCheckNameSignatureAndLength)
{
    struct Case {
        QString path;
        ImageCheck check;
        std::uint64_t dataBytes;
    };
    const Case cases[] = {
        {MakeImage("disk.img", ImageKindDisk, 20), ImageCheck::Ok, 20 * 512},
        {MakeImage("vol.img", ImageKindVolume, 3), ImageCheck::Ok, 3 * 512},
        {MakeImage("empty.img", ImageKindRemovable, 0), ImageCheck::Ok, 0},
        {MakeImage("upper.IMG", ImageKindDisk, 2), ImageCheck::BadName, 0},
        {MakeImage("nosig.img", ImageKindDisk, 2, false), ImageCheck::BadSignature, 0},
        {MakeImage("count.img", ImageKindDisk, 2, true, 3), ImageCheck::BadLength, 0},
        // "does not fit" stands for 2^32 units and more, not for a small image
        {MakeImage("toolarge.img", ImageKindDisk, 2, true, 0xFFFFFFFFu), ImageCheck::BadLength, 0},
        {testmedia::writeTempFile("short.img", std::vector<std::uint8_t>(100)), ImageCheck::TooShort, 0},
        {testmedia::tempDir() + "/missing.img", ImageCheck::NotOpened, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        ImageInfo info;
        EXPECT_EQ(ReadImageInfo(c.path, info), c.check);
        // DataBytes is compared for accepted files alone; the zeros in the other rows are fillers.
        if (c.check == ImageCheck::Ok) {
            EXPECT_EQ(info.DataBytes, c.dataBytes);
        }
    }
}

// The file goes on after its sectors with record and footer, so reads have to be bounded by the
// data length and not by the file size. For four sectors the bound is 2048 bytes.
TEST(ImageFile, SelectedImageEndsAtItsDataPart)
{
    const QString path = MakeImage("bounded.img", ImageKindDisk, 4);
    ImageInfo info;
    ASSERT_EQ(ReadImageInfo(path, info), ImageCheck::Ok);
    // The length comes from ReadImageInfo, which therefore has to succeed first.
    SelectImageSource(path, info.DataBytes);
    auto src = SourceTable::Get(path);
    ASSERT_TRUE(src);
    EXPECT_EQ(src->SizeBytes(), 4u * 512);
    std::uint8_t sector[512];
    EXPECT_TRUE(src->ReadExact(3 * 512, sector, 512));
    // 897 bytes do exist behind offset 2048, enough for a 512-byte read, so it is the data length
    // that refuses this one and not the end of the file.
    EXPECT_FALSE(src->ReadExact(4 * 512, sector, 512));  // the record is no sector
    LeaveImageSource();
    // The source table is reached through static calls and outlives this test, so the length set
    // for this path is taken back.
    SourceTable::SetDataLength(path, 0);
}

// Follows a disk through the whole round: its node gives the record, record and footer go into a
// file, and the file gives a new node. The new node has to combine the disk's identity with the
// image's own size and name.
TEST(ImageFile, RecordAndNodeOfADiskImage)
{
    DriveNode disk;
    disk.NodeType = NodeFixedDisk;
    disk.NodeName = QStringLiteral("ST1000DM003 (Z1D2)");
    auto rec = DriveRecord::MakeDisk();
    rec->DiskDriveId = 0x81;
    rec->DiskSectors = 1953525168;
    // Deliberately not 512: the record must still say 512, the sector size that the image is
    // counted in.
    rec->DiskBytesPerSector = 4096;
    rec->DiskInfo = std::make_unique<DiskInfoBlock>();
    std::strcpy(rec->DiskInfo->ModelNumber.data(), "ST1000DM003");
    disk.NodeRecord = std::move(rec);

    const std::vector<std::uint8_t> record = ImageRecordOf(disk);
    ASSERT_EQ(record.size(), 385u);
    EXPECT_EQ(ByteReader(record.data(), record.size()).le32or(9), 512u);  // bytes per sector
    EXPECT_TRUE(ByteReader(record.data(), record.size()).equals(291 + 4, "ST1000DM003", 11));

    const auto footer = SerializeImageFooter(ImageKindDisk, 8, disk.NodeName, 0, 512, QStringLiteral("2024/5/6 Mon 07:08:09"));
    std::vector<std::uint8_t> bytes(8 * 512 + record.size() + footer.size(), 1);
    // The record goes right behind the eight data sectors and the footer into the last 512 bytes,
    // the places where the reader looks for them.
    std::copy(record.begin(), record.end(), bytes.begin() + 8 * 512);
    std::copy(footer.begin(), footer.end(), bytes.end() - footer.size());
    const QString path = testmedia::writeTempFile("node.img", bytes);

    ImageInfo info;
    ASSERT_EQ(ReadImageInfo(path, info), ImageCheck::Ok);
    const auto node = MakeImageNode(info);
    EXPECT_EQ(node->NodeType, NodeImageDisk);
    EXPECT_EQ(node->NodeName, QStringLiteral("node.img"));
    EXPECT_EQ(node->NodePath, path);
    EXPECT_EQ(node->NodeDate, QStringLiteral("2024/5/6 Mon 07:08:09"));
    // An ASSERT, since the lines below go through both pointers; && keeps DiskInfo from being
    // looked at when there is no record.
    ASSERT_TRUE(node->NodeRecord && node->NodeRecord->DiskInfo);
    EXPECT_EQ(node->NodeRecord->DiskInfo->Model(), QStringLiteral("ST1000DM003"));
    EXPECT_EQ(node->NodeRecord->DiskSectors, 8u);  // the image's sectors, not the disk's
    // The node is named after the image file, so the source disk's name is found in the footer
    // alone.
    EXPECT_EQ(info.Footer.SourceName, QStringLiteral("ST1000DM003 (Z1D2)"));
}

// The blocks cover everything from 0 to the end without gaps: '+' copied, '-' unreadable, '?' not
// tried. Start, end and copiedEnd are sectors, while the blocks hold byte position and byte size.
TEST(RescueMap, BlocksOfARun)
{
    using B = RescueMapBlock;
    struct Case {
        const char* name;
        // end and copiedEnd are excluded, but a bad range includes its last sector: 1000-1015 is
        // 16 sectors, and the next block starts at 1016 with 4096 - 1016 = 3080. With bad sector
        // 49 and copiedEnd 50 no empty '+' block may appear between '-' and '?'.
        std::uint64_t start, end, copiedEnd;
        std::vector<SectorRange> bad;
        std::vector<B> blocks;
    };
    const Case cases[] = {
        {"whole disk, 1000-1015 bad", 0, 4096, 4096, {{1000, 1015}},
         {{0, 1000 * 512, '+'}, {1000 * 512, 16 * 512, '-'}, {1016 * 512, 3080 * 512, '+'}}},
        {"range, stopped", 2048, 10000, 3000, {},
         {{0, 2048 * 512, '?'}, {2048 * 512, 952 * 512, '+'}, {3000 * 512, 7000 * 512, '?'}}},
        {"bad at the stop", 0, 100, 50, {{10, 10}, {49, 49}},
         {{0, 10 * 512, '+'}, {10 * 512, 512, '-'}, {11 * 512, 38 * 512, '+'}, {49 * 512, 512, '-'}, {50 * 512, 50 * 512, '?'}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BuildRescueMap(c.start, c.end, c.copiedEnd, c.bad), c.blocks);
    }
    const QString text = FormatRescueMap({{0, 0x200, '+'}, {0x200, 0x400, '-'}}, 0x600, true, "disk", "x.img");
    // The newlines on both sides make the match cover a complete line, so the padding between the
    // columns is checked as well.
    EXPECT_TRUE(text.contains(QStringLiteral("\n0x00000600     +               1\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("\n0x00000200  0x00000400  -\n")));
}

// ImagingCount keeps growing while the size stops at ten, and the count before the call picks the
// element: count % 10 + 1. A count of 23 gives element 4, and a count of 10 wraps round to element
// 1, replacing the oldest path.
TEST(ImageHistory, TheListIsARingOfTen)
{
    QTemporaryDir dir;
    struct Case {
        int size, count;  // before; -1: key absent
        int element;      // the store's element that receives the path (from 1)
        int sizeAfter, countAfter;
    };
    const Case cases[] = {{-1, -1, 1, 1, 1}, {3, 3, 4, 4, 4}, {10, 23, 4, 10, 24}, {10, 10, 1, 10, 11}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        // The counts differ from case to case, so each one gets its own ini file and starts
        // without the keys of another.
        QSettings s(dir.filePath(QStringLiteral("h%1.ini").arg(c.count)), QSettings::IniFormat);
        // Fills the store in QSettings' array layout, with elements numbered from 1 and the length
        // under "size". max() turns the -1 of an absent key into no elements.
        for (int i = 1; i <= std::max(c.size, 0); ++i)
            s.setValue(QStringLiteral("Imaging/%1/Imaging").arg(i), QStringLiteral("/old/%1.img").arg(i));
        if (c.size >= 0) s.setValue("Imaging/size", c.size);
        if (c.count >= 0) s.setValue("ImagingCount", c.count);
        RememberImage(s, QStringLiteral("/new.img"));
        EXPECT_EQ(s.value(QStringLiteral("Imaging/%1/Imaging").arg(c.element)).toString(), QStringLiteral("/new.img"));
        EXPECT_EQ(s.value("Imaging/size").toInt(), c.sizeAfter);
        EXPECT_EQ(s.value("ImagingCount").toInt(), c.countAfter);
        EXPECT_EQ(RememberedImages(s).size(), c.sizeAfter);
    }
}

// Outer blanks are trimmed and inner ones kept, then ".img" is added unless the name already ends
// in exactly that. The comparison minds case, so UP.IMG gets a second ending. An empty name stays
// empty and does not become ".img".
TEST(ImageDestination, NamesAreSettledBeforeAnythingElse)
{
    const std::pair<const char*, const char*> cases[] = {
        {"x", "x.img"},
        {"my.img", "my.img"},
        {"my.img.bak", "my.img.bak.img"},
        {" /d/a b ", "/d/a b.img"},
        {"UP.IMG", "UP.IMG.img"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(SettleImagePath(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

// Goes through the refusals one after another, with the free space supplied by the probe so that
// the results do not depend on the machine's disk.
TEST(ImageDestination, RefusalsAndTheExistingFile)
{
    const QString dir = testmedia::tempDir();
    DestinationProbe probe;
    probe.FreeBytes = [](const QString&) { return std::optional<std::uint64_t>(1000000); };

    // Folder, slash, filler and the four characters of ".img" add up to 128, the longest path
    // accepted. This needs a temporary folder of fewer than 123 characters.
    const QString p128 = dir + QLatin1Char('/') + QString(128 - dir.size() - 5, QLatin1Char('a')) + QStringLiteral(".img");
    ASSERT_EQ(p128.size(), 128);
    EXPECT_EQ(CheckImageDestination(p128, {}, 10, probe).Problem, DestinationProblem::None);
    // Puts one more letter behind the slash, making 129 characters in the same folder, so the
    // length is the one thing that changed.
    EXPECT_EQ(CheckImageDestination(p128.left(dir.size() + 1) + "b" + p128.mid(dir.size() + 1), {}, 10, probe).Problem,
              DestinationProblem::PathTooLong);

    EXPECT_EQ(CheckImageDestination(dir + "/no/such/x.img", {}, 10, probe).Problem, DestinationProblem::NoFolder);
    EXPECT_EQ(CheckImageDestination(dir + "/x.img", {}, 2000000, probe).Problem, DestinationProblem::NotEnoughSpace);
    DestinationProbe unknown = probe;
    // An empty optional means that the space could not be found out, which is reported apart from
    // too little space.
    unknown.FreeBytes = [](const QString&) { return std::optional<std::uint64_t>(); };
    EXPECT_EQ(CheckImageDestination(dir + "/x.img", {}, 10, unknown).Problem, DestinationProblem::SpaceUnknown);

    // An existing file is reported (the caller asks); its space counts as free.
    const QString existing = testmedia::writeTempFile("existing.img", std::vector<std::uint8_t>(1 << 20, 7));
    // 1000000 bytes free plus the 1048576 of the file to be replaced make 2048576, enough for
    // 1500000; the free space alone would not do.
    const DestinationCheck e = CheckImageDestination(existing, {}, 1500000, probe);
    EXPECT_TRUE(e.Exists);
    EXPECT_EQ(e.Problem, DestinationProblem::None);
    // The source itself (a disk that is an image file) is never a destination.
    EXPECT_EQ(CheckImageDestination(existing, existing, 10, probe).Problem, DestinationProblem::SameAsSource);
}

// Compares whole disks, not device numbers: source and folder are both traced through the /sys
// tree to the disks beneath them, and a shared disk is refused. So 8:1 and 8:2 clash through sda,
// while 8:0 and 8:17 do not.
TEST(ImageDestination, AFolderOnTheSourceDiskIsRefused)
{
    // A stand-in /sys: disk 8:0 (sda) with partitions 8:1 and 8:2, disk 8:16
    // (sdb) with 8:17, and dm-0 (253:0) built on sda2.
    QTemporaryDir sys;
    QDir root(sys.path());
    // ASSERT macros return from the function they stand in, so they need a lambda that returns
    // nothing.
    auto mk = [&](const QString& p) { ASSERT_TRUE(root.mkpath(p)); };
    auto touch = [&](const QString& p) {
        QFile f(sys.filePath(p));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    };
    mk("devices/pci/block/sda/sda1");
    mk("devices/pci/block/sda/sda2");
    // A folder below the disk that is no partition: it gets no "partition" file, unlike sda1 and
    // sda2.
    mk("devices/pci/block/sda/queue");
    mk("devices/pci/block/sdb/sdb1");
    mk("devices/virtual/block/dm-0/slaves");
    touch("devices/pci/block/sda/sda1/partition");
    touch("devices/pci/block/sda/sda2/partition");
    touch("devices/pci/block/sdb/sdb1/partition");
    mk("dev/block");
    auto link = [&](const QString& target, const QString& name) {
        ASSERT_TRUE(QFile::link(sys.filePath(target), sys.filePath(name)));
    };
    // The links lead from a major:minor number, which is all that stat gives, to the device's
    // folder.
    link("devices/pci/block/sda", "dev/block/8:0");
    link("devices/pci/block/sda/sda1", "dev/block/8:1");
    link("devices/pci/block/sda/sda2", "dev/block/8:2");
    link("devices/pci/block/sdb", "dev/block/8:16");
    link("devices/pci/block/sdb/sdb1", "dev/block/8:17");
    link("devices/virtual/block/dm-0", "dev/block/253:0");
    // The link that ties the volume to its disk: 253:0 leads to dm-0, its slaves to sda2, and that
    // to sda. Without it dm-0 would look like a disk of its own.
    link("devices/pci/block/sda/sda2", "devices/virtual/block/dm-0/slaves/sda2");

    struct Case {
        const char* name;
        dev_t source;  // the source device
        dev_t folder;  // the file system the destination folder lies on
        bool refused;
    };
    const Case cases[] = {
        {"whole disk onto its own partition", makedev(8, 0), makedev(8, 1), true},
        {"partition onto itself", makedev(8, 1), makedev(8, 1), true},
        {"partition onto another partition of its disk", makedev(8, 1), makedev(8, 2), true},
        {"disk onto a volume built on its partition", makedev(8, 0), makedev(253, 0), true},
        {"disk onto another disk", makedev(8, 0), makedev(8, 17), false},
        {"partition onto another disk", makedev(8, 2), makedev(8, 16), false},
        {"onto a file system without a device", makedev(8, 0), makedev(0, 45), false},
    };
    const QString dir = testmedia::tempDir();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DestinationProbe probe;
        probe.SysRoot = sys.path();
        // Far more than the 10 bytes asked for, so a refusal can come from the disk comparison and
        // not from the space.
        probe.FreeBytes = [](const QString&) { return std::optional<std::uint64_t>(1u << 30); };
        probe.Stat = [&](const QString& path, struct stat& st) {
            if (path == QLatin1String("/dev/source")) {
                st = {};
                st.st_mode = S_IFBLK | 0660;
                // A device node names its device in st_rdev, whereas the folder's file system is
                // given by st_dev; the two must not be mixed up.
                st.st_rdev = c.source;
                return true;
            }
            if (::stat(QFile::encodeName(path).constData(), &st) != 0) return false;
            // The folder keeps its real stat result apart from the device number, so it still
            // passes as an existing directory.
            if (path == dir) st.st_dev = c.folder;
            return true;
        };
        const DestinationCheck check = CheckImageDestination(dir + "/out.img", QStringLiteral("/dev/source"), 10, probe);
        // Number 0:45 has no entry under dev/block, so no disk can be found for that folder, and
        // the image is allowed there.
        EXPECT_EQ(check.Problem, c.refused ? DestinationProblem::OnSource : DestinationProblem::None);
    }
}
