#include <gtest/gtest.h>

#include <QFile>
#include <QStringList>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "devices/DriveIdMap.h"
#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "devices/RaidReader.h"
#include "devices/SectorAccess.h"
#include "support/TestMedia.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Sector s of member k: bytes 0-3 hold k, 4-11 hold s, the rest a pattern of both.
Bytes tagged(int k, std::size_t sectors)
{
    Bytes b(sectors * 512);
    for (std::size_t s = 0; s < sectors; ++s) {
        std::uint8_t* p = b.data() + s * 512;
        std::memcpy(p, &k, 4);
        const std::uint64_t s64 = s;
        std::memcpy(p + 4, &s64, 8);
        for (std::size_t i = 12; i < 512; ++i) p[i] = std::uint8_t(i * 31 + s * 7 + std::size_t(k) * 101);
    }
    return b;
}

struct Tag {
    int member;
    std::uint64_t sector;
};
Tag tagOf(const std::uint8_t* sector)
{
    Tag t{};
    std::memcpy(&t.member, sector, 4);
    std::memcpy(&t.sector, sector + 4, 8);
    return t;
}

class RaidReader : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override
    {
        reset();
        unsetenv("BK_DEVICE_MAP");
        RefreshDevices();
        SourceTable::Clear();
    }
    static void reset()
    {
        GlobalApp& g = App();
        g.RaidMode = 0;
        g.Raid = RaidState{};
        g.Ldm = DynamicDiskState{};
        SetRaidRangeReader({});
    }
    // The files become disks 0, 1, ... (DriveId 0x80 + k).
    static void useDisks(const QStringList& paths)
    {
        QStringList entries;
        for (int k = 0; k < paths.size(); ++k) entries << QStringLiteral("disk%1=%2").arg(k).arg(paths[k]);
        setenv("BK_DEVICE_MAP", entries.join(QLatin1Char(',')).toLocal8Bit().constData(), 1);
        RefreshDevices();
    }
    static QStringList writeMembers(const std::vector<Bytes>& members)
    {
        const QString dir = testmedia::tempDir();
        QStringList paths;
        for (std::size_t k = 0; k < members.size(); ++k) {
            const QString p = dir + QStringLiteral("/m%1.img").arg(k);
            QFile f(p);
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(reinterpret_cast<const char*>(members[k].data()), qint64(members[k].size()));
            paths << p;
        }
        return paths;
    }
    // Level, block sectors, disks of the members (negative: placeholders),
    // parity order and repetition; the table is built as the RAID pages do.
    static void configure(int level, std::uint32_t blockSectors, const std::vector<std::int32_t>& disks,
                          int order = 0, int repeat = 1, std::uint64_t start = 0)
    {
        GlobalApp& g = App();
        RaidConfig& c = g.Raid.Config;
        c.Clear();
        c.RaidLevel = std::uint8_t(level);
        c.ParityRepeat = std::uint8_t(repeat);
        c.MemberCount = int(disks.size());
        c.BlockSizeSectors = blockSectors;
        c.BlockSizeBytes = std::uint64_t(blockSectors) * 512;
        g.Raid.LastPlaceholderNumber = 0;
        for (std::size_t k = 0; k < disks.size(); ++k) {
            c.Members[k].Disk = disks[k];
            c.Members[k].StartSector = start;
            if (disks[k] < 0) g.Raid.LastPlaceholderNumber = disks[k];
        }
        const std::uint32_t n = std::uint32_t(disks.size());
        if (level == 5) c.LayoutPeriod = std::uint32_t(repeat) * (n - 1) * n;
        if (level == 6) BuildRaid6Layout(c, g.Raid.Layout, order, g.Raid.RaidLayoutRowCount);
        else BuildRaidLayout(c, g.Raid.Layout, order);
    }
    static Bytes readVirtual(std::uint64_t sector, std::size_t bytes, int* result = nullptr)
    {
        Bytes out(bytes, 0xEE);
        const int r = ReadRaidRange(sector, out.data(), out.size());
        if (result) *result = r;
        return out;
    }
};

struct RaidSet {
    std::string name;
    int level, n, order, repeat;
};

std::vector<RaidSet> mediaSets()
{
    std::vector<RaidSet> sets;
    QFile f(testmedia::path(QStringLiteral("raid/sets.txt")));
    if (!f.open(QIODevice::ReadOnly)) return sets;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> w = line.split(' ');
        if (w.size() == 5) sets.push_back({w[0].toStdString(), w[1].toInt(), w[2].toInt(), w[3].toInt(), w[4].toInt()});
    }
    return sets;
}

QStringList memberPaths(const RaidSet& s)
{
    QStringList paths;
    for (int k = 0; k < s.n; ++k)
        paths << testmedia::path(QStringLiteral("raid/%1-m%2.img").arg(QString::fromStdString(s.name)).arg(k));
    return paths;
}

}  // namespace

TEST_F(RaidReader, Raid0PlacesASector)
{
    // Three members, 128-sector blocks: virtual sector 1000 is in block 7
    // (data number 8), on member 1, in the stripe that starts 256 sectors
    // into the member's data, as its sector 104.
    useDisks(writeMembers({tagged(0, 512), tagged(1, 512), tagged(2, 512)}));
    configure(0, 128, {0, 1, 2}, 0, 1, 10);
    int result = 0;
    const Bytes got = readVirtual(1000, 512, &result);
    EXPECT_EQ(result, 1);
    const Tag t = tagOf(got.data());
    EXPECT_EQ(t.member, 1);
    EXPECT_EQ(t.sector, 10u + 256 + 104);
}

TEST_F(RaidReader, Raid5PlacesABlock)
{
    // Four members, left synchronous: block 3 (data number 4) lies on
    // member 3 in stripe 1, one block into the member.
    useDisks(writeMembers({tagged(0, 256), tagged(1, 256), tagged(2, 256), tagged(3, 256)}));
    configure(5, 16, {0, 1, 2, 3}, 0);
    const Bytes got = readVirtual(3 * 16 + 5, 512);
    EXPECT_EQ(tagOf(got.data()).member, 3);
    EXPECT_EQ(tagOf(got.data()).sector, 16u + 5);
}

TEST_F(RaidReader, RangesMatchTheSourceOfEverySet)
{
    const auto sets = mediaSets();
    ASSERT_EQ(sets.size(), 24u) << "raid/sets.txt of the test media";
    const Bytes source = testmedia::readFile(testmedia::path(QStringLiteral("raid-source.img")));
    ASSERT_EQ(source.size(), 1536u * 1024);
    // Whole disk; a range that starts inside a block and spans several with
    // a length that is not a multiple of 512; one short read at the end.
    struct Range {
        std::uint64_t sector;
        std::size_t bytes;
    } ranges[] = {{0, source.size()}, {37, 5 * 16384 + 100}, {3071, 512}, {100, 1}};
    for (const RaidSet& s : sets) {
        SCOPED_TRACE(s.name);
        useDisks(memberPaths(s));
        std::vector<std::int32_t> disks;
        for (int k = 0; k < s.n; ++k) disks.push_back(k);
        configure(s.level, 32, disks, s.order, s.repeat);
        for (const Range& r : ranges) {
            Bytes out(r.bytes + 64, 0xEE);
            ASSERT_EQ(ReadRaidRange(r.sector, out.data(), r.bytes), 1);
            EXPECT_EQ(0, std::memcmp(out.data(), source.data() + r.sector * 512, r.bytes)) << r.sector;
            EXPECT_EQ(Bytes(out.begin() + std::ptrdiff_t(r.bytes), out.end()), Bytes(64, 0xEE))
                << "bytes past the count were written";
        }
        SourceTable::Clear();
    }
}

TEST_F(RaidReader, MissingMembersAreRebuilt)
{
    const Bytes source = testmedia::readFile(testmedia::path(QStringLiteral("raid-source.img")));
    for (const RaidSet& s : mediaSets()) {
        if (s.level == 0) continue;
        // RAID 5: each member missing in turn; RAID 6 (n = 5, orders 0 and 3
        // here, all sets in the shell test): every pair, which covers two
        // data blocks, data and P, data and Q, and P and Q in some stripe.
        if (s.level == 6 && s.name != "raid6-n5-p0-r1" && s.name != "raid6-n4-p3-r2") continue;
        useDisks(memberPaths(s));
        for (int x = 0; x < s.n; ++x) {
            for (int y = x; y < s.n; ++y) {
                if ((s.level == 5) != (x == y)) continue;
                std::vector<std::int32_t> disks;
                int placeholder = 0;
                for (int k = 0; k < s.n; ++k) disks.push_back(k == x || k == y ? --placeholder : k);
                configure(s.level, 32, disks, s.order, s.repeat);
                Bytes out(source.size());
                ASSERT_EQ(ReadRaidRange(0, out.data(), out.size()), 1) << s.name << " " << x << " " << y;
                EXPECT_TRUE(out == source) << s.name << " without members " << x << " and " << y;
            }
        }
        SourceTable::Clear();
    }
}

TEST_F(RaidReader, FailedBlocksAreReportedAndLeftZero)
{
    // RAID 0 over two members, 8-sector blocks; member 1 holds one block
    // only, so block 3 (member 1, stripe 1) cannot be read while blocks 0-2
    // and 4 can: a failure in the middle of a range fails the whole range.
    const Bytes m0 = tagged(0, 64), m1 = tagged(1, 8);
    useDisks(writeMembers({m0, m1}));
    configure(0, 8, {0, 1});
    int result = -1;
    Bytes got = readVirtual(0, 5 * 8 * 512, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(tagOf(got.data() + 4 * 8 * 512).member, 0);
    EXPECT_EQ(tagOf(got.data() + 4 * 8 * 512).sector, 16u);
    EXPECT_EQ(Bytes(got.begin() + 3 * 8 * 512, got.begin() + 4 * 8 * 512), Bytes(8 * 512, 0));
    EXPECT_EQ(tagOf(got.data() + 8 * 512).member, 1);

    // RAID 0 has no parity: a placeholder's blocks fail instead of being "rebuilt".
    configure(0, 8, {0, -1});
    got = readVirtual(0, 2 * 8 * 512, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(tagOf(got.data()).member, 0);
    EXPECT_EQ(Bytes(got.begin() + 8 * 512, got.end()), Bytes(8 * 512, 0));

    // A member that cannot be opened (disk 9 is not in the map).
    configure(0, 8, {0, 9});
    got = readVirtual(8, 512, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(got, Bytes(512, 0));
}

TEST_F(RaidReader, UnreadableMembersAreRebuiltWhereParityAllows)
{
    const auto sets = mediaSets();
    const Bytes source = testmedia::readFile(testmedia::path(QStringLiteral("raid-source.img")));
    auto setNamed = [&](const std::string& name) {
        for (const RaidSet& s : sets)
            if (s.name == name) return s;
        return RaidSet{};
    };
    // RAID 5: member 2 cannot be opened, member 0 is cut short.
    const RaidSet r5 = setNamed("raid5-n4-p1-r1");
    ASSERT_EQ(r5.n, 4);
    QStringList paths = memberPaths(r5);
    const Bytes m0 = testmedia::readFile(paths[0]);
    const QString shortCopy = testmedia::writeTempFile("short.img", Bytes(m0.begin(), m0.begin() + 100 * 512));
    paths[0] = shortCopy;
    paths[2] = testmedia::tempDir() + QStringLiteral("/absent.img");
    useDisks(paths);
    configure(5, 32, {0, 1, 2, 3}, r5.order);
    Bytes out(source.size());
    // Only one member is unusable in the first 96 rows (member 0 is cut
    // after three blocks): readable where at most one block of a stripe is gone.
    EXPECT_EQ(ReadRaidRange(0, out.data(), 3 * 3 * 16384), 1);
    EXPECT_EQ(0, std::memcmp(out.data(), source.data(), 3 * 3 * 16384));
    EXPECT_EQ(ReadRaidRange(0, out.data(), out.size()), 0);

    // RAID 6 with three members gone fails; with two it reads.
    const RaidSet r6 = setNamed("raid6-n5-p2-r1");
    useDisks(memberPaths(r6));
    configure(6, 32, {-1, 1, -2, 3, 9}, r6.order);
    EXPECT_EQ(ReadRaidRange(0, out.data(), out.size()), 0);
    configure(6, 32, {-1, 1, -2, 3, 4}, r6.order);
    EXPECT_EQ(ReadRaidRange(0, out.data(), out.size()), 1);
    EXPECT_TRUE(out == source);
}

TEST_F(RaidReader, ConfigurationsThatCannotBeFollowedFail)
{
    useDisks(writeMembers({tagged(0, 64), tagged(1, 64), tagged(2, 64)}));
    struct Case {
        const char* what;
        void (*spoil)(RaidConfig&);
    } cases[] = {
        {"unknown level", [](RaidConfig& c) { c.RaidLevel = 3; }},
        {"no members", [](RaidConfig& c) { c.MemberCount = 0; }},
        {"negative member count", [](RaidConfig& c) { c.MemberCount = -3; }},
        {"too many members", [](RaidConfig& c) { c.MemberCount = 261; }},
        {"zero block", [](RaidConfig& c) { c.BlockSizeSectors = 0; }},
        {"block sizes disagree", [](RaidConfig& c) { c.BlockSizeBytes = 512; }},
        {"huge block", [](RaidConfig& c) {
             c.BlockSizeSectors = 1u << 20;
             c.BlockSizeBytes = std::uint64_t(c.BlockSizeSectors) * 512;
         }},
        {"zero period", [](RaidConfig& c) { c.LayoutPeriod = 0; }},
        {"RAID 6 of two members", [](RaidConfig& c) {
             c.RaidLevel = 6;
             c.MemberCount = 2;
         }},
    };
    for (const Case& c : cases) {
        configure(5, 8, {0, 1, 2});
        c.spoil(App().Raid.Config);
        int result = -1;
        EXPECT_EQ(readVirtual(5, 700, &result), Bytes(700, 0)) << c.what;
        EXPECT_EQ(result, 0) << c.what;
    }
    // A table without the data number asked for.
    configure(5, 8, {0, 1, 2});
    App().Raid.Layout.Clear();
    int result = -1;
    readVirtual(0, 512, &result);
    EXPECT_EQ(result, 0);
    // Sector numbers whose member position would overflow.
    configure(0, 8, {0, 1, 2}, 0, 1, UINT64_MAX - 4);
    EXPECT_EQ(readVirtual(0, 512, &result), Bytes(512, 0));
    EXPECT_EQ(result, 0);
    configure(0, 1, {0});
    EXPECT_EQ(readVirtual(UINT64_MAX, 1024, &result), Bytes(1024, 0));
    EXPECT_EQ(result, 0);
}

TEST_F(RaidReader, SectorLayerAndBlockReads)
{
    useDisks(writeMembers({tagged(0, 64), tagged(1, 64)}));
    configure(0, 8, {0, 1});
    App().RaidMode = 1;
    std::uint8_t sector[512];
    ASSERT_EQ(ReadWriteSectors(0x80, 8 + 3, sector, 512), 1);
    EXPECT_EQ(tagOf(sector).member, 1);
    EXPECT_EQ(tagOf(sector).sector, 3u);
    // A test reader put in place of the RAID reader comes first.
    SetRaidRangeReader([](std::uint64_t, void* b, std::uint32_t n) {
        std::memset(b, 0x77, n);
        return 1;
    });
    ASSERT_EQ(ReadWriteSectors(0x80, 8 + 3, sector, 512), 1);
    EXPECT_EQ(sector[0], 0x77);
    SetRaidRangeReader({});

    // The whole block around a sector.
    Bytes block(8 * 512);
    ASSERT_EQ(ReadRaidBlock(2 * 8 + 5, block.data()), 1);
    for (int s = 0; s < 8; ++s) {
        EXPECT_EQ(tagOf(block.data() + s * 512).member, 0);
        EXPECT_EQ(tagOf(block.data() + s * 512).sector, std::uint64_t(8 + s));
    }
}

TEST_F(RaidReader, DynamicDiskVolumeOffsets)
{
    // Volume 0 of a dynamic-disk set starts at virtual sector 1000; its
    // extents lie 100 sectors into disk 0's data and 40 into disk 1's.
    useDisks(writeMembers({tagged(0, 512), tagged(1, 512)}));
    configure(0, 8, {0, 1}, 0, 1, 20);
    DynamicDiskState& ldm = App().Ldm;
    LdmVolumeRow row;
    row.Extents = {{1, 40, 64}, {0, 100, 64}};
    row.VolumeSizeBytes = 128 * 512;
    ldm.LdmVolumes.push_back(row);
    ldm.LdmVolumeMode = 1;
    ldm.LdmVolumeStart = 1000;
    ldm.CurrentLdmVolume = 0;

    int result = 0;
    Bytes got = readVirtual(1000 + 8 + 2, 512, &result);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(tagOf(got.data()).member, 1);
    EXPECT_EQ(tagOf(got.data()).sector, 20u + 40 + 2);
    got = readVirtual(1000 + 16, 512);
    EXPECT_EQ(tagOf(got.data()).member, 0);
    EXPECT_EQ(tagOf(got.data()).sector, 20u + 100 + 8);

    // Before the volume, and past its end: nothing of another volume's data.
    readVirtual(999, 512, &result);
    EXPECT_EQ(result, 0);
    got = readVirtual(1000 + 127, 1024, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(tagOf(got.data()).member, 1);
    EXPECT_EQ(Bytes(got.begin() + 512, got.end()), Bytes(512, 0));
    // A selection that names no volume.
    ldm.CurrentLdmVolume = 3;
    readVirtual(1000, 512, &result);
    EXPECT_EQ(result, 0);
    ldm.CurrentLdmVolume = 0;

    // A lost volume found inside the RAID set is read with volume-relative
    // sectors; no current drive at all is the ordinary case.
    DriveNode lost;
    lost.NodeType = NodeRaidLostDeep;
    {
        QMutexLocker lock(&DriveListLock());
        App().CurrentDrive = &lost;
    }
    got = readVirtual(8 + 2, 512, &result);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(tagOf(got.data()).sector, 20u + 40 + 2);
    {
        QMutexLocker lock(&DriveListLock());
        App().CurrentDrive = nullptr;
    }
    readVirtual(8 + 2, 512, &result);
    EXPECT_EQ(result, 0);
}
