// Index entries of $INDEX_ROOT values and INDX blocks, and boot sectors.
#include "tests/scanners/ntfs/NtfsTestSupport.h"

#include "scanners/ntfs/NtfsBoot.h"

using namespace ntfs;
using Entry = ntfs::IndexEntry;
// Builds index entries, INDX blocks and boot sectors byte by byte and checks what the NTFS parsers
// make of them, both sound and with one field damaged. EntryBytes makes a single entry, join lays
// several end to end as an entry area, and indxBlock wraps such an area in a block with its update
// sequence array. The parsers fill a vector that the tests own and empty between uses.
template <typename... A>
std::vector<std::uint8_t> EntryBytes(A... a)
{
    return ntfstest::IndexEntry(a...);
}

namespace {

std::vector<std::uint8_t> join(const std::vector<std::vector<std::uint8_t>>& parts)
{
    std::vector<std::uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// An INDX block of 4096 bytes holding the entries, as it lies on disk.
std::vector<std::uint8_t> indxBlock(const std::vector<std::uint8_t>& entries, std::uint16_t usn = 0x55)
{
    std::vector<std::uint8_t> b(4096, 0);
    std::memcpy(b.data(), "INDX", 4);
    // The update sequence array has nine words: the number itself and one saved word for each of
    // the eight 512-byte strides.
    ntfstest::put16(b, 4, 0x28);
    ntfstest::put16(b, 6, 9);
    ntfstest::put32(b, 0x18, 0x40);  // entries at 0x58
    // Offsets in the node header count from 0x18, so 0x40 leads to 0x58, and the bytes in use
    // include that 0x40.
    ntfstest::put32(b, 0x1C, std::uint32_t(0x40 + entries.size()));
    ntfstest::put32(b, 0x20, 4096 - 0x18);
    // The entries must go in before the loop below, which saves the stride ends as they are then.
    // There is room for 4096 - 0x58 = 4008 bytes, and the size is not checked here.
    std::memcpy(b.data() + 0x58, entries.data(), entries.size());
    ntfstest::put16(b, 0x28, usn);
    for (int k = 0; k < 8; ++k) {
        // For k = 0 the word at 510 is saved to 0x2A, for k = 7 the word at 4094 to 0x38; the
        // number then takes its place.
        const std::size_t end = std::size_t(k + 1) * 512 - 2;
        b[0x2A + 2 * k] = b[end];
        b[0x2B + 2 * k] = b[end + 1];
        ntfstest::put16(b, end, usn);
    }
    return b;
}

}  // namespace

TEST(NtfsIndex, EntriesInOrderUntilTheEndEntry)
{
    // stale.txt lies behind the entry with flag 0x02 and must not be listed, although it is well
    // formed.
    const auto area = join({EntryBytes(64, 5, u"a.txt", NamespaceWin32, false, 100),
                            EntryBytes(65, 5, u"B", NamespacePosix, true),
                            EntryBytes(66, 5, u"C~1", NamespaceDos),
                            EntryBytes(0, 0, u"", 0, false, 0, 0x02),
                            EntryBytes(67, 5, u"stale.txt", NamespaceWin32)});
    std::vector<Entry> out;
    EXPECT_EQ(ParseIndexEntries(ByteReader(area.data(), area.size()), 0, area.size(), out), IndexListEnd::EndEntry);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].record, 64u);
    EXPECT_EQ(out[0].name, u"a.txt");
    EXPECT_EQ(out[0].size, 100);
    EXPECT_FALSE(out[0].Folder());
    EXPECT_TRUE(out[1].Folder());
    EXPECT_EQ(out[1].nameSpace, NamespacePosix);
    EXPECT_EQ(out[2].nameSpace, NamespaceDos);
}

TEST(NtfsIndex, TheMftEntryDoesNotEndTheList)
{
    const auto area = join({EntryBytes(0, 5, u"$MFT", NamespaceWin32AndDos), EntryBytes(70, 5, u"z", NamespaceWin32),
                            EntryBytes(0, 0, u"", 0, false, 0, 0x02)});
    std::vector<Entry> out;
    ParseIndexEntries(ByteReader(area.data(), area.size()), 0, area.size(), out);
    ASSERT_EQ(out.size(), 2u);
    // The $MFT entry was built with record 0 but comes out under the number RecordMftMirr.
    EXPECT_EQ(out[0].record, RecordMftMirr);
    EXPECT_EQ(out[1].record, 70u);
    // Any other entry of record 0 ends the list.
    const auto other = join({EntryBytes(0, 5, u"x", NamespaceWin32), EntryBytes(70, 5, u"z", NamespaceWin32)});
    out.clear();
    ParseIndexEntries(ByteReader(other.data(), other.size()), 0, other.size(), out);
    EXPECT_TRUE(out.empty());
}

TEST(NtfsIndex, EntriesAreCheckedAgainstTheirAreaAndKey)
{
    const auto good = EntryBytes(64, 5, u"name.txt", NamespaceWin32);
    struct Case {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> damage;
        std::size_t cut;  // bytes left off the end of the area
    };
    // An entry holds its length at 8 and its key length at 10; the key starts at 16, with the name
    // length at 0x40 in it. Sixty units need 120 bytes where name.txt has 16. The last case moves
    // the end of the area and leaves the bytes whole, so the check must go by the area, not the
    // buffer.
    const std::vector<Case> cases = {
        {"entry longer than the area", [](auto& e) { ntfstest::put16(e, 8, std::uint16_t(e.size() + 8)); }, 0},
        {"entry shorter than a header", [](auto& e) { ntfstest::put16(e, 8, 8); }, 0},
        {"key longer than the entry", [](auto& e) { ntfstest::put16(e, 10, std::uint16_t(e.size())); }, 0},
        {"name longer than the key", [](auto& e) { e[16 + 0x40] = 60; }, 0},
        {"area ends inside the entry", [](auto&) {}, 8},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> e = good;
        c.damage(e);
        std::vector<Entry> out;
        EXPECT_EQ(ParseIndexEntries(ByteReader(e.data(), e.size()), 0, e.size() - c.cut, out), IndexListEnd::Damaged)
            << c.what;
        EXPECT_TRUE(out.empty()) << c.what;
    }
}

TEST(NtfsIndex, IndxBlocksAreFixedUpAndTornOnesRefused)
{
    const auto entries = join({EntryBytes(64, 5, u"one", NamespaceWin32), EntryBytes(0, 0, u"", 0, false, 0, 0x02)});
    std::vector<std::uint8_t> block = indxBlock(entries);
    std::vector<Entry> out;
    EXPECT_EQ(ParseIndxBlock(block.data(), block.size(), out), IndxStatus::Ok);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].name, u"one");

    block = indxBlock(entries);
    // Byte 1535 is the high half of the word closing bytes 1024 to 1535; 0x0055 becomes 0x1055 and
    // no longer matches the number at 0x28.
    block[3 * 512 - 1] ^= 0x10;  // the fourth stride did not reach the disk
    out.clear();
    EXPECT_EQ(ParseIndxBlock(block.data(), block.size(), out), IndxStatus::Torn);
    EXPECT_TRUE(out.empty());

    block = indxBlock(entries);
    block[0] = 'X';
    EXPECT_EQ(ParseIndxBlock(block.data(), block.size(), out), IndxStatus::NotIndx);

    // Bytes in use reaching past the block.
    block = indxBlock(entries);
    // 0x10000 is far more than the 4096 bytes there are, yet the walk still reaches the end entry,
    // so the block counts as Ok.
    ntfstest::put32(block, 0x1C, 0x10000);
    out.clear();
    EXPECT_EQ(ParseIndxBlock(block.data(), block.size(), out), IndxStatus::Ok);
    EXPECT_EQ(out.size(), 1u);
}

TEST(NtfsBoot, GeometryOfUsableBootSectors)
{
    const auto boot = [](std::uint16_t bps, std::uint8_t spc, std::uint8_t record, std::uint8_t index) {
        std::vector<std::uint8_t> s(512, 0);
        std::memcpy(s.data() + 3, "NTFS    ", 8);
        ntfstest::put16(s, 0x0B, bps);
        s[0x0D] = spc;
        ntfstest::put64(s, 0x28, 100000);
        ntfstest::put64(s, 0x30, 4);
        ntfstest::put64(s, 0x38, 50000);
        s[0x40] = record;
        s[0x44] = index;
        s[510] = 0x55;
        s[511] = 0xAA;
        return s;
    };
    struct Case {
        std::uint16_t bps;
        std::uint8_t spc, record, index;
        bool ok;
        std::uint32_t units, recordBytes, indexBytes;
    };
    // Record and index size bytes above 0x7F are signed exponents: 0xF6 is -10, so 2^10 = 1024
    // bytes, and 0xF4 is -12, so 4096. A positive 1 means one cluster, here 4096 bytes. Cluster
    // units are 512 bytes, so one 4096-byte sector gives 8 as well.
    const std::vector<Case> cases = {
        {512, 8, 0xF6, 1, true, 8, 1024, 4096},
        {4096, 1, 0xF4, 1, true, 8, 4096, 4096},   // 4096-byte sectors, 4096-byte records
        {512, 128, 0xF6, 0xF4, true, 128, 1024, 4096},
        {512, 0xF4, 0xF6, 1, false, 0, 0, 0},      // larger clusters in the negative form: refused
        {512, 3, 0xF6, 1, false, 0, 0, 0},
        {520, 8, 0xF6, 1, false, 0, 0, 0},
        {512, 8, 0xE0, 1, false, 0, 0, 0},         // 4 GiB records
        {512, 8, 0, 1, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const auto s = boot(c.bps, c.spc, c.record, c.index);
        const auto b = ParseBootSector(ByteReader(s.data(), s.size()));
        ASSERT_EQ(b.has_value(), c.ok) << c.bps << ' ' << int(c.spc);
        if (!b) continue;
        EXPECT_EQ(b->ClusterUnits(), c.units);
        EXPECT_EQ(b->recordBytes, c.recordBytes);
        EXPECT_EQ(b->indexBlockBytes, c.indexBytes);
        EXPECT_EQ(b->mftCluster, 4u);
    }
    auto s = boot(512, 8, 0xF6, 1);
    // The same values passed as the first case, so it is the missing 0xAA that gets this sector
    // refused.
    s[511] = 0;
    EXPECT_FALSE(ParseBootSector(ByteReader(s.data(), s.size())));
}
