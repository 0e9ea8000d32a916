/*
 * Builds LDM database entries byte by byte for the parser tests, and runs the whole dynamic-disk
 * path on disk images for the others. In that path useMembers() maps image files to disks,
 * DetectDynamicDisks() finds the headers, ParseLdmDatabase() and PairLdmDiskRecords() fill
 * App().Ldm, BuildLdmVolumes() picks the volumes of the configured RAID level, ProbeLdmVolumes()
 * places them on the virtual disk, and readVolume() selects and reads one. The steps hand their
 * results on through App(), so their order matters, and the fixture resets that state before and
 * after a test.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QStringList>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "devices/BlockSource.h"
#include "devices/DriveIdMap.h"
#include "devices/DynamicDisk.h"
#include "devices/GlobalApp.h"
#include "devices/PartitionTable.h"
#include "devices/RaidReader.h"
#include "devices/SectorAccess.h"
#include "support/TestMedia.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// ---- Building VBLK entries by hand

Bytes vnum(std::uint64_t v)
{
    // A var-num is a count byte followed by the value in big-endian order without leading zero
    // bytes: 256 becomes 02 01 00.
    Bytes raw;
    // The body runs at least once, so zero becomes 01 00 and not a number with a count of 0.
    do {
        raw.insert(raw.begin(), std::uint8_t(v & 0xFF));
        v >>= 8;
    } while (v);
    // The size is taken before the insertion, so the count leaves out the count byte itself.
    raw.insert(raw.begin(), std::uint8_t(raw.size()));
    return raw;
}

Bytes text(const std::string& s)
{
    // The length has a single byte, so s must stay below 256 characters; no terminating zero is
    // stored.
    Bytes b(s.size() + 1);
    b[0] = std::uint8_t(s.size());
    std::copy(s.begin(), s.end(), b.begin() + 1);
    return b;
}

Bytes zeros(std::size_t n) { return Bytes(n, 0); }

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

void putBe(Bytes& b, std::size_t off, std::uint64_t v, int bytes)
{
    // Fills the field from its last byte back, so 5 in two bytes gives 00 05. Bits above the field
    // are dropped, and b must already reach off + bytes.
    for (int i = bytes - 1; i >= 0; --i, v >>= 8) b[off + std::size_t(i)] = std::uint8_t(v);
}

// The entries of one record: its header (status, flags, kind, size) and
// body split over 112-byte pieces.
std::vector<Bytes> entriesOf(std::uint32_t recordId, std::uint8_t flags, std::uint8_t kind, const Bytes& body)
{
    Bytes data = cat({zeros(2), Bytes{flags, kind}, zeros(4), body});
    // The size counts the body alone, without the eight header bytes in front of it.
    putBe(data, 4, body.size(), 4);
    std::vector<Bytes> out;
    // Rounds up: a body of 157 bytes makes 165 with its header, and (165 + 111) / 112 = 2 pieces.
    const std::size_t pieces = (data.size() + 111) / 112;
    for (std::size_t n = 0; n < pieces; ++n) {
        Bytes e(128, 0);
        std::memcpy(e.data(), "VBLK", 4);
        // A running number for the entry: record 5 gives 50 and 51. It stays distinct between
        // records only while none has more than ten pieces.
        putBe(e, 4, recordId * 10 + n, 4);
        putBe(e, 8, recordId, 4);
        // The pieces of a record share its id; the piece number, counted from 0, and the total
        // tell where a piece belongs and when the record is complete.
        putBe(e, 12, n, 2);
        putBe(e, 14, pieces, 2);
        // The last piece takes what is left, 165 - 112 = 53 bytes in the example, and the rest of
        // its entry keeps the zeros.
        const std::size_t len = std::min<std::size_t>(112, data.size() - n * 112);
        std::memcpy(e.data() + 16, data.data() + n * 112, len);
        out.push_back(e);
    }
    return out;
}

Bytes component(std::uint64_t id, std::uint64_t parent, std::uint8_t type, std::uint64_t stripe)
{
    // The damaged-record cases overwrite bytes at fixed offsets in this layout, so a change to a
    // text or a field width here moves their targets.
    return cat({vnum(id), text("Volume1-01"), text("ACTIVE"), Bytes{type}, zeros(4), vnum(2), zeros(16),
                vnum(parent), zeros(1), vnum(stripe), vnum(2)});
}

Bytes partition(std::uint64_t id, std::uint64_t parent, std::uint64_t disk, std::uint64_t start, std::uint64_t size,
                std::uint64_t index)
{
    // The start is a plain eight-byte field, unlike the size, which is a var-num.
    Bytes startBytes(8);
    putBe(startBytes, 0, start, 8);
    return cat({vnum(id), text("Disk1-01"), zeros(12), startBytes, zeros(8), vnum(size), vnum(parent), vnum(disk),
                vnum(index)});
}

DynamicDiskState parse(const std::vector<Bytes>& entries)
{
    // The entries lie in the order given with no database header before them, and the state is
    // local, so App() is not touched.
    Bytes area;
    for (const Bytes& e : entries) area.insert(area.end(), e.begin(), e.end());
    DynamicDiskState st;
    ParseVblkEntries(ByteReader(area.data(), area.size()), 128, st);
    return st;
}

// ---- Disks

// A disk image with an MBR whose slots hold the given types, each pointing at sector 2048.
Bytes mbrDisk(std::size_t sectors, std::initializer_list<std::uint8_t> types)
{
    // With a nonzero type, sectors must be above 2048, or the unsigned partition length wraps or
    // is zero.
    Bytes d(sectors * 512, 0);
    int k = 0;
    for (std::uint8_t t : types) {
        // Slots are 16 bytes from 446 on, so the third starts at 478. Four of them end at 510,
        // where the signature begins; a fifth type would run into it.
        const std::size_t e = 446 + 16 * std::size_t(k++);
        d[e + 4] = t;
        if (t) {
            const std::uint32_t start = 2048, count = std::uint32_t(sectors - 2048);
            std::memcpy(&d[e + 8], &start, 4);
            std::memcpy(&d[e + 12], &count, 4);
        }
    }
    d[510] = 0x55;
    d[511] = 0xAA;
    return d;
}

void putPrivHead(Bytes& disk, std::size_t sector, const std::string& guid, std::uint64_t dataStart,
                 std::uint64_t configStart, std::uint64_t configSectors)
{
    // Overwrites the sector in place, so the image must already contain it. In a zeroed image the
    // GUID text is followed by zero bytes.
    std::uint8_t* p = disk.data() + sector * 512;
    std::memcpy(p, "PRIVHEAD", 8);
    std::memcpy(p + 0x30, guid.data(), guid.size());
    Bytes f(8);
    // The number fields start at odd offsets, so the big-endian value is built in f and then
    // copied as bytes.
    auto put = [&](std::size_t off, std::uint64_t v) {
        putBe(f, 0, v, 8);
        std::memcpy(p + off, f.data(), 8);
    };
    put(283, dataStart);
    put(299, configStart);
    put(307, configSectors);
}

// Tests that go through App() and the device map use this fixture; the parser tests do without it
// because parse() keeps its own state.
class DynamicDisks : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override
    {
        // The variable has to go before RefreshDevices(), so that the devices are read again
        // without the images of this test.
        reset();
        unsetenv("BK_DEVICE_MAP");
        RefreshDevices();
        SourceTable::Clear();
    }
    static void reset()
    {
        App().RaidMode = 0;
        App().Raid = RaidState{};
        App().Ldm = DynamicDiskState{};
    }
    // The files become disks 0, 1, ... and the members of a RAID set of the level.
    static void useMembers(const QStringList& paths, int level)
    {
        QStringList entries;
        for (int k = 0; k < paths.size(); ++k) entries << QStringLiteral("disk%1=%2").arg(k).arg(paths[k]);
        // The overwrite flag lets a test call this several times, as DetectionCases does. setenv
        // copies the text, so the temporary byte array may end with the statement.
        setenv("BK_DEVICE_MAP", entries.join(QLatin1Char(',')).toLocal8Bit().constData(), 1);
        RefreshDevices();
        RaidConfig& c = App().Raid.Config;
        c.Clear();
        c.RaidLevel = std::uint8_t(level);
        c.ParityRepeat = 1;
        c.MemberCount = int(paths.size());
        // Only the disk numbers are set here; the members' start sectors are filled in by
        // DetectDynamicDisks().
        for (int k = 0; k < paths.size(); ++k) c.Members[std::size_t(k)].Disk = k;
    }
    static QStringList media(const QString& prefix, int count)
    {
        QStringList paths;
        for (int k = 0; k < count; ++k) paths << testmedia::path(QStringLiteral("%1-%2.img").arg(prefix).arg(k));
        return paths;
    }
    // Detects, parses and pairs; the database must be complete.
    static void readMetadata()
    {
        // A failed ASSERT leaves only this helper, not the calling test, which then goes on with
        // whatever state was reached.
        ASSERT_EQ(DetectDynamicDisks(), 1);
        ParseLdmDatabase();
        const DynamicDiskState& ldm = App().Ldm;
        ASSERT_FALSE(ldm.LdmComponents.empty());
        ASSERT_FALSE(ldm.LdmPartitions.empty());
        ASSERT_FALSE(ldm.LdmDiskRecords.empty());
        ASSERT_FALSE(ldm.LdmVolumeRecords.empty());
        // Pairing comes last because it matches the parsed disk records with the detected disks by
        // GUID.
        PairLdmDiskRecords();
    }
    // Volume `index` of the virtual disk, read through the sector layer.
    static Bytes readVolume(int index, int parityOrder, int* result)
    {
        // ProbeLdmVolumes() must have run for the current volume list, since the position and size
        // below come from RaidVolumes. A refused selection gives result -1 and an empty buffer;
        // otherwise result is what the sector layer returned.
        App().Ldm.LdmVolumeMode = 1;
        if (!SelectLdmVolume(index, parityOrder)) {
            *result = -1;
            return {};
        }
        const FoundVolume& v = App().Raid.RaidVolumes[std::size_t(index)];
        // The byte count is narrowed to 32 bits for the read, so the volume must be smaller than 4
        // GiB.
        Bytes out(std::size_t(v.SectorCount * 512));
        // RAID mode makes drive 0x80 mean the virtual disk instead of disk 0. It is on for this
        // one read only, so later steps of the test see the physical disks again.
        App().RaidMode = 1;
        *result = ReadWriteSectors(0x80, v.StartSector, out.data(), std::uint32_t(out.size()));
        App().RaidMode = 0;
        return out;
    }
};

}  // namespace

// Puts one record of several kinds into a single area and checks that they land in the right lists
// with the right fields. The ids that link objects are the var-nums in the bodies, not the record
// ids: the volume is record 5 but object 7, which is the component's parent.
TEST(LdmRecords, ParsesEachKind)
{
    std::vector<Bytes> entries;
    auto add = [&](std::vector<Bytes> e) { entries.insert(entries.end(), e.begin(), e.end()); };
    add(entriesOf(1, 0x10, 0x32, component(0x1234, 7, 1, 256)));  // stripe 256: a two-byte var-num
    add(entriesOf(2, 0x08, 0x33, partition(9, 0x1234, 3, 0x1'0000'0001ull, 1024, 2)));
    // This kind carries its GUID as text. It is given in capitals and expected back in lower case,
    // and the number 12 is taken from the disk name.
    add(entriesOf(3, 0, 0x34, cat({vnum(3), text("Disk12"), text("7D2AB088-B347-54D1-B0DD-CFB174CA2E39")})));
    // The other disk kind holds the GUID as 16 raw bytes, printed in stored order: 85 55 36 e2
    // reads 855536e2, with no byte swapping in the first groups.
    Bytes guid{0x85, 0x55, 0x36, 0xe2, 0xbe, 0xab, 0x50, 0x8c, 0x84, 0xa3, 0x72, 0x85, 0xf3, 0x2c, 0xea, 0xcd};
    add(entriesOf(4, 0, 0x44, cat({vnum(4), text("Disk2"), guid})));
    add(entriesOf(5, 0, 0x51, cat({vnum(7), text("Volume1"), text("raid5"), text("0"), zeros(21), vnum(1),
                                   zeros(16), vnum(2048)})));
    add(entriesOf(6, 0, 0x35, cat({vnum(1), text("Dg0")})));  // a disk group: not wanted
    const DynamicDiskState st = parse(entries);

    ASSERT_EQ(st.LdmComponents.size(), 1u);
    EXPECT_EQ(st.LdmComponents[0].ObjectId, 0x1234u);
    EXPECT_EQ(st.LdmComponents[0].ParentId, 7u);
    EXPECT_EQ(st.LdmComponents[0].StripeSize, 256u);
    EXPECT_EQ(st.LdmComponents[0].ComponentType, LdmComponentStriped);
    ASSERT_EQ(st.LdmPartitions.size(), 1u);
    EXPECT_EQ(st.LdmPartitions[0].StartSector, 0x1'0000'0001ull);  // all 64 bits, not only the low 32
    EXPECT_EQ(st.LdmPartitions[0].SectorCount, 1024u);
    EXPECT_EQ(st.LdmPartitions[0].ParentId, 0x1234u);
    EXPECT_EQ(st.LdmPartitions[0].DiskId, 3u);
    EXPECT_EQ(st.LdmPartitions[0].PartitionIndex, 2u);
    // Both kinds of disk record share one list, in the order of the area.
    ASSERT_EQ(st.LdmDiskRecords.size(), 2u);
    EXPECT_EQ(st.LdmDiskRecords[0].NameNumber, 12);
    EXPECT_EQ(st.LdmDiskRecords[0].Guid, QStringLiteral("7d2ab088-b347-54d1-b0dd-cfb174ca2e39"));
    EXPECT_EQ(st.LdmDiskRecords[1].Guid, QStringLiteral("855536e2-beab-508c-84a3-7285f32ceacd"));
    ASSERT_EQ(st.LdmVolumeRecords.size(), 1u);
    EXPECT_EQ(st.LdmVolumeRecords[0].Name, QStringLiteral("Volume1"));
    EXPECT_EQ(st.LdmVolumeRecords[0].VolumeType, QStringLiteral("raid5"));
    EXPECT_EQ(st.LdmVolumeRecords[0].SizeSectors, 2048u);
}

TEST(LdmRecords, JoinsContinuedRecordsAndSkipsDamagedOnes)
{
    // The first entry has room for 112 - 8 - 3 = 101 letters of the name and the second holds the
    // other 49, so the full name only comes out when the pieces are joined correctly.
    const Bytes longVolume = cat({vnum(7), text(std::string(150, 'V')), text("gen")});  // needs two entries
    std::vector<Bytes> joined = entriesOf(5, 0, 0x51, longVolume);
    ASSERT_EQ(joined.size(), 2u);

    struct Case {
        const char* what;
        std::vector<Bytes> entries;
        std::size_t volumes, components;
    };
    std::vector<Case> cases;
    cases.push_back({"both entries", joined, 1, 0});
    cases.push_back({"entries in reverse order", {joined[1], joined[0]}, 1, 0});
    cases.push_back({"the continuation alone is not a record", {joined[1]}, 0, 0});
    cases.push_back({"the first entry alone is not a record", {joined[0]}, 0, 0});
    Bytes badEntry = joined[1];
    putBe(badEntry, 12, 5, 2);  // entry 5 of 2
    cases.push_back({"entry number past the count", {joined[0], badEntry}, 0, 0});
    cases.push_back({"a repeated entry counts once", {joined[0], joined[0]}, 0, 0});
    // A var-num of nine bytes, and a name whose length runs past the record.
    cases.push_back({"nine-byte var-num", entriesOf(1, 0x10, 0x32, cat({Bytes{9}, zeros(9), text("x")})), 0, 0});
    Bytes runaway = entriesOf(1, 0x10, 0x32, component(1, 2, 1, 128))[0];
    // 0x18 is the 16-byte entry header plus the 8-byte record header; the two bytes after it are
    // the id var-num, and then comes the name's length.
    runaway[0x18 + 2] = 200;  // the name claims 200 bytes
    cases.push_back({"counted text past the end", {runaway}, 0, 0});
    Bytes cutStripe = entriesOf(1, 0x10, 0x32, component(1, 2, 1, 128))[0];
    // The sum walks over the fields of component() up to the stripe: id 2, name 11, state 7, type
    // 1, zeros 4, var-num 2, zeros 16, parent 2, zero 1. That is byte 70, which held the length 1.
    cutStripe[0x18 + 2 + 11 + 7 + 1 + 4 + 2 + 16 + 2 + 1] = 100;  // stripe var-num length 100
    cases.push_back({"stripe var-num past the end keeps the record without a stripe", {cutStripe}, 0, 1});
    Bytes unknown = entriesOf(1, 0, 0x36, cat({vnum(1), text("x")}))[0];
    Bytes noMagic = entriesOf(1, 0x10, 0x32, component(1, 2, 1, 128))[0];
    noMagic[0] = 'X';
    cases.push_back({"unknown kinds and slots without the magic", {unknown, noMagic}, 0, 0});

    for (const Case& c : cases) {
        const DynamicDiskState st = parse(c.entries);
        EXPECT_EQ(st.LdmVolumeRecords.size(), c.volumes) << c.what;
        EXPECT_EQ(st.LdmComponents.size(), c.components) << c.what;
        if (c.volumes) {
            EXPECT_EQ(st.LdmVolumeRecords[0].Name, QString(150, QLatin1Char('V'))) << c.what;
        }
        if (c.components) {
            // The one case that keeps a component is the one with the cut stripe, so a size of 0
            // is expected here.
            EXPECT_EQ(st.LdmComponents[0].StripeSize, 0u) << c.what;
        }
    }
    // Odd sizes of the area or of the entries read nothing and do not crash.
    DynamicDiskState st;
    // The first area is shorter than one entry; the second is divided into entries of 16 bytes,
    // which hold a header and no record data.
    ParseVblkEntries(ByteReader(joined[0].data(), 100), 128, st);
    ParseVblkEntries(ByteReader(joined[0].data(), 128), 16, st);
    EXPECT_TRUE(st.LdmVolumeRecords.empty());
}

// Runs the full path on three MBR disks, first for the striped volume and then, from the same
// parsed database, for the RAID 5 one.
TEST_F(DynamicDisks, MbrGroupReadsEveryVolume)
{
    useMembers(media(QStringLiteral("ldm-mbr"), 3), 0);
    readMetadata();
    const DynamicDiskState& ldm = App().Ldm;
    ASSERT_EQ(ldm.LdmDisks.size(), 3u);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(ldm.LdmDisks[std::size_t(k)].DiskNumber, k);
        EXPECT_EQ(ldm.LdmDisks[std::size_t(k)].IsGpt, 0);
        EXPECT_EQ(ldm.LdmDisks[std::size_t(k)].ConfigSizeBytes, 2048u * 512);
        EXPECT_EQ(App().Raid.Config.Members[std::size_t(k)].StartSector, 2048u);
    }
    EXPECT_EQ(ldm.LdmDatabaseFromStart, 1);
    EXPECT_EQ(ldm.LdmComponents.size(), 3u);
    EXPECT_EQ(ldm.LdmPartitions.size(), 7u);
    EXPECT_EQ(ldm.LdmVolumeRecords.size(), 3u);  // Volume3's record spans two entries
    // Disk names do not follow the image order: the GUIDs pair them.
    ASSERT_EQ(ldm.LdmDiskRecords.size(), 3u);
    for (const LdmDiskRecord& d : ldm.LdmDiskRecords) {
        // Disk2 is image 0, Disk3 is image 1, and the remaining name belongs to image 2.
        const int expected = d.Name == QLatin1String("Disk2") ? 0 : d.Name == QLatin1String("Disk3") ? 1 : 2;
        EXPECT_EQ(d.PhysicalDisk, expected) << qPrintable(d.Name);
        EXPECT_EQ(d.MemberStart, 2048u);
    }

    // Only volumes of the configured level are listed: level 0 leaves one of the three volume
    // records.
    BuildLdmVolumes();
    ASSERT_EQ(ldm.LdmVolumes.size(), 1u);
    const LdmVolumeRow& striped = ldm.LdmVolumes[0];
    EXPECT_EQ(striped.Name, QStringLiteral("Volume2"));
    EXPECT_EQ(striped.StripeSize, 128u);
    EXPECT_EQ(striped.VolumeSizeBytes, 3072u * 512);
    ASSERT_EQ(striped.PartitionRefs.size(), 3u);
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(striped.PartitionRefs[i].PartitionIndex, i);  // listed highest first on disk
        EXPECT_EQ(striped.PartitionRefs[i].Disk, std::int32_t(i));
    }
    EXPECT_EQ(ProbeLdmVolumes(1), 1);
    int result = 0;
    const Bytes volume = readVolume(0, 1, &result);
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(volume == testmedia::readFile(testmedia::path(QStringLiteral("ldm-striped-src.img"))));

    // Changing the level needs no new parse, but the list must be rebuilt and probed again. The
    // rebuilt list replaces the striped volume and is not added to it.
    App().Raid.Config.RaidLevel = 5;
    BuildLdmVolumes();
    ASSERT_EQ(ldm.LdmVolumes.size(), 1u);
    EXPECT_EQ(ldm.LdmVolumes[0].Name, QStringLiteral("Volume3"));
    // Three members with one parity block in each stripe leave two members' worth of data, 1536
    // sectors each.
    EXPECT_EQ(ldm.LdmVolumes[0].VolumeSizeBytes, 2u * 1536 * 512);
    EXPECT_EQ(ProbeLdmVolumes(1), 1);
    const Bytes raid5 = readVolume(0, 1, &result);
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(raid5 == testmedia::readFile(testmedia::path(QStringLiteral("ldm-raid5-src.img"))));
}

TEST_F(DynamicDisks, GptGroupWithAVolumeOnSomeDisks)
{
    useMembers(media(QStringLiteral("ldm-gpt"), 4), 0);
    readMetadata();
    EXPECT_EQ(App().Ldm.LdmDisks[0].IsGpt, 1);
    EXPECT_EQ(App().Ldm.LdmDisks[0].ConfigStart, 34u);
    BuildLdmVolumes();
    ASSERT_EQ(App().Ldm.LdmVolumes.size(), 1u);
    EXPECT_EQ(App().Ldm.LdmVolumes[0].StripeSize, 256u);
    ASSERT_EQ(ProbeLdmVolumes(1), 1);
    int result = 0;
    const Bytes striped = readVolume(0, 1, &result);
    EXPECT_EQ(App().Raid.Config.MemberCount, 3);  // the volume's three, not the group's four
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(striped == testmedia::readFile(testmedia::path(QStringLiteral("ldm-striped-src.img"))));

    App().Raid.Config.RaidLevel = 5;
    BuildLdmVolumes();
    // Probing again refreshes RaidVolumes; without it readVolume() would use the position and size
    // of the striped volume.
    ProbeLdmVolumes(1);
    const Bytes raid5 = readVolume(0, 1, &result);
    EXPECT_EQ(App().Raid.Config.MemberCount, 4);
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(raid5 == testmedia::readFile(testmedia::path(QStringLiteral("ldm-raid5-src.img"))));
}

TEST_F(DynamicDisks, AnAbsentDiskIsAPlaceholder)
{
    // Disk "Disk3" (ldm-mbr-1) is not among the members.
    const QStringList all = media(QStringLiteral("ldm-mbr"), 3);
    // The third image becomes disk 1 here, so disk numbers no longer match the image numbers and
    // pairing has to rely on the GUIDs.
    useMembers({all[0], all[2]}, 5);
    readMetadata();
    BuildLdmVolumes();
    ASSERT_EQ(ProbeLdmVolumes(1), 1);
    int result = 0;
    const Bytes raid5 = readVolume(0, 1, &result);
    // Placeholders count down from -1, so -1 means that exactly one member was missing. Its blocks
    // are rebuilt from parity, and the volume still equals its source.
    EXPECT_EQ(App().Raid.LastPlaceholderNumber, -1);
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(raid5 == testmedia::readFile(testmedia::path(QStringLiteral("ldm-raid5-src.img"))));

    App().Raid.Config.RaidLevel = 0;
    BuildLdmVolumes();
    ProbeLdmVolumes(1);
    readVolume(0, 1, &result);
    EXPECT_EQ(result, 0);  // a striped volume cannot do without a disk
}

TEST_F(DynamicDisks, DetectionCases)
{
    const QString guid = QStringLiteral("01234567-89ab-cdef-0123-456789abcdef");
    // A 0x42 entry in the third slot, after two ordinary ones.
    Bytes third = mbrDisk(4096, {0x07, 0x0C, 0x42});
    putPrivHead(third, 6, guid.toStdString(), 2048, 4000, 64);
    // A PRIVHEAD that is not in sector 6 is still found further on.
    Bytes moved = mbrDisk(8192, {0x42});
    // The GUID is in capitals to check the conversion to lower case, and 100000000 sectors claim
    // about 51 GB on an image of 4 MiB.
    putPrivHead(moved, 5000, "AAAAAAAA-0000-0000-0000-000000000001", 63, 8000, 100000000);
    // A dynamic entry without any PRIVHEAD.
    const Bytes bare = mbrDisk(4096, {0x42});
    const QString dir = testmedia::tempDir();
    const QString a = testmedia::writeTempFile("third.img", third);
    const QString b = testmedia::writeTempFile("moved.img", moved);
    const QString c = testmedia::writeTempFile("bare.img", bare);

    useMembers({a, b, c}, 0);
    EXPECT_EQ(DetectDynamicDisks(), 1);
    // The reference stays good through the later useMembers() calls, because detection changes
    // this same object.
    const DynamicDiskState& ldm = App().Ldm;
    // The disk without a header is left out of the list but does not stop the detection of the
    // other two.
    ASSERT_EQ(ldm.LdmDisks.size(), 2u);
    EXPECT_EQ(ldm.LdmDisks[0].DiskGuid, guid);
    EXPECT_EQ(ldm.LdmDisks[0].LogicalDiskStart, 2048u);
    EXPECT_EQ(ldm.LdmDisks[1].DiskNumber, 1);
    EXPECT_EQ(ldm.LdmDisks[1].DiskGuid, QStringLiteral("aaaaaaaa-0000-0000-0000-000000000001"));
    EXPECT_EQ(ldm.LdmDisks[1].ConfigSizeBytes, kMaxLdmConfigBytes);  // the absurd size is bounded
    EXPECT_EQ(App().Raid.Config.Members[1].StartSector, 63u);
    EXPECT_EQ(App().Raid.Config.Members[2].StartSector, 0u);
    // No database anywhere: the search ends at the disk, nothing is parsed.
    ParseLdmDatabase();
    EXPECT_TRUE(ldm.LdmVolumeRecords.empty());

    // A protective MBR whose GPT has no LDM entry: no dynamic set, even
    // though an earlier member is dynamic. Plain disks give 0 too.
    useMembers({a, testmedia::path(QStringLiteral("gpt.img"))}, 0);
    EXPECT_EQ(DetectDynamicDisks(), 0);
    // No file named none.img is written, so the second member cannot be opened.
    useMembers({testmedia::path(QStringLiteral("mbr.img")), dir + QStringLiteral("/none.img")}, 0);
    EXPECT_EQ(DetectDynamicDisks(), 0);
    // A detection that finds nothing also removes the two disks listed by the first one.
    EXPECT_TRUE(ldm.LdmDisks.empty());
}

TEST_F(DynamicDisks, DatabaseReadStopsAtTheEndOfTheDisk)
{
    // The PRIVHEAD puts a 1 MiB database 4 sectors before the end of the
    // disk; its entries sit there and the read must stop at the disk's end.
    Bytes disk = mbrDisk(4096, {0x42});
    // Of the 2048 sectors claimed from 4092 on, only four exist, which is room for 16 entries of
    // 128 bytes.
    putPrivHead(disk, 6, "11111111-2222-3333-4444-555555555555", 2048, 4092, 2048);
    std::vector<Bytes> entries = entriesOf(1, 0x10, 0x32, component(1, 2, 1, 128));
    // The one entry fills the start of the area; the zeros after it lack the magic and are passed
    // over.
    std::memcpy(disk.data() + 4092 * 512, entries[0].data(), 128);
    useMembers({testmedia::writeTempFile("end.img", disk)}, 0);
    ASSERT_EQ(DetectDynamicDisks(), 1);
    ParseLdmDatabase();
    EXPECT_EQ(App().Ldm.LdmComponents.size(), 1u);
    EXPECT_TRUE(App().Ldm.LdmVolumeRecords.empty());
}

// Fills the volume list by hand, with no device map, to check the arithmetic of the virtual disk
// and what selection accepts.
TEST_F(DynamicDisks, ProbeLaysVolumesEndToEnd)
{
    // Two volumes of 1,000 and 2,000 MiB on disks that are not there.
    DynamicDiskState& ldm = App().Ldm;
    App().Raid.Config.RaidLevel = 0;
    for (std::uint64_t mib : {1000u, 2000u}) {
        LdmVolumeRow row;
        row.PartitionRefs = {{kLdmDiskAbsent, 0, 0}, {kLdmDiskAbsent, 1, 0}};
        row.StripeSize = 128;
        // 1,000 MiB are 2,048,000 sectors, so the second volume starts there; its 4,096,000
        // sectors put the third at 6,144,000.
        row.VolumeSizeBytes = mib << 20;
        ldm.LdmVolumes.push_back(row);
    }
    LdmVolumeRow unreadable;  // no stripe size: listed, never read
    unreadable.VolumeSizeBytes = 1 << 20;
    ldm.LdmVolumes.push_back(unreadable);
    EXPECT_EQ(ProbeLdmVolumes(0), 3);
    const auto& v = App().Raid.RaidVolumes;
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0].StartSector, 0u);
    EXPECT_EQ(v[1].StartSector, 2048000u);
    EXPECT_EQ(v[1].SectorCount, 4096000u);
    EXPECT_EQ(v[2].StartSector, 6144000u);
    EXPECT_EQ(v[1].Index, 1u);
    EXPECT_EQ(v[1].PartitionType, 0);
    // With both disks absent nothing can be read, so the first sector stays zero and no partition
    // type is found.
    EXPECT_EQ(v[1].FirstSector, (std::array<std::uint8_t, 512>{}));
    EXPECT_TRUE(SelectLdmVolume(1, 0));
    EXPECT_EQ(ldm.LdmVolumeStart, 2048000u);
    // The second absent disk gets the second placeholder number.
    EXPECT_EQ(App().Raid.Config.Members[1].Disk, -2);
    // Volume 2 is refused for its zero stripe size, and index 3 lies past the three volumes.
    EXPECT_FALSE(SelectLdmVolume(2, 0));
    EXPECT_FALSE(SelectLdmVolume(3, 0));
}
