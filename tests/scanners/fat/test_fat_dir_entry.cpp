/*
 * Checks how 32-byte FAT directory entries are decoded, named and judged, using entries built in
 * memory, so no volume or scanner is needed. Two builders lay out the bytes, one for a short entry
 * and one for the long-name entries that go before it. The tests decode the short entry first,
 * because the name, checksum and validity functions all work on that decoded form. Long-name tests
 * then join the pieces in disk order and pass the short entry's offset, from which the name is
 * assembled out of the entries in front of it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "scanners/fat/FatDirEntry.h"

namespace {

// Builds one short entry whose name11 must supply at least 11 bytes, padded with spaces and
// without a dot. The cluster number is split, high half at 20-21 and low half at 26-27, each low
// byte first: 5000 (0x1388) puts 0x88 at 26 and 0x13 at 27.
std::vector<std::uint8_t> shortEntry(const char* name11, std::uint8_t attr, std::uint32_t cluster, std::uint32_t size)
{
    std::vector<std::uint8_t> e(32, 0);
    std::memcpy(e.data(), name11, 11);
    e[11] = attr;
    e[20] = std::uint8_t(cluster >> 16);
    e[21] = std::uint8_t(cluster >> 24);
    e[26] = std::uint8_t(cluster);
    e[27] = std::uint8_t(cluster >> 8);
    // EntryChecks expects an entry with a zero date to be Invalid, so a date is needed for the
    // other cases to reach the result they are about.
    e[24] = 0x21;  // 1980-01-01
    for (int i = 0; i < 4; ++i) e[28 + i] = std::uint8_t(size >> (8 * i));
    return e;
}

// The long-name entries of a name, last part first (as they lie on disk).
std::vector<std::uint8_t> longEntries(const std::u16string& name, std::uint8_t sum, std::size_t parts,
                                      bool terminate)
{
    std::vector<std::uint16_t> units(name.begin(), name.end());
    // A name that fills its entries exactly gets no zero unit even with terminate set, as there is
    // no room for one. A 255-unit name in 20 entries (260 units) gets one zero and four 0xFFFF
    // fillers.
    if (terminate && units.size() < parts * 13) units.push_back(0);
    while (units.size() < parts * 13) units.push_back(0xFFFF);
    std::vector<std::uint8_t> out;
    for (std::size_t p = parts; p-- > 0;) {
        std::vector<std::uint8_t> e(32, 0);
        // Parts are numbered from 1, and the highest also carries 0x40: three parts start with
        // 0x43, 0x02, 0x01.
        e[0] = std::uint8_t((p + 1) | (p + 1 == parts ? 0x40 : 0));
        e[11] = 0x0F;
        e[13] = sum;
        // The 13 units lie in three runs, around the attribute and checksum at 11-13 and the
        // cluster field at 26-27.
        const int offs[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        for (int k = 0; k < 13; ++k) {
            e[offs[k]] = std::uint8_t(units[p * 13 + k]);
            e[offs[k] + 1] = std::uint8_t(units[p * 13 + k] >> 8);
        }
        out.insert(out.end(), e.begin(), e.end());
    }
    return out;
}

TEST(FatDirEntry, ShortNamesOfLiveAndDeletedEntries)
{
    fat::ShortEntry e;
    // The deleted mark has overwritten the first letter, so the name is expected with X in its
    // place.
    auto bytes = shortEntry("\xE5OTO    JPG", 0x20, 5, 10);
    ASSERT_TRUE(fat::DecodeShortEntry(ByteReader(bytes.data(), bytes.size()), 0, e));
    EXPECT_EQ(fat::ShortEntryName(e), u"XOTO.JPG");
    // The slash cannot stay in a file name and becomes a dash; a blank extension adds no dot.
    bytes = shortEntry("A/B        ", 0x20, 5, 10);
    fat::DecodeShortEntry(ByteReader(bytes.data(), bytes.size()), 0, e);
    EXPECT_EQ(fat::ShortEntryName(e), u"A-B");
    EXPECT_FALSE(fat::DecodeShortEntry(ByteReader(bytes.data(), 31), 0, e));
}

TEST(FatDirEntry, LongNamesAreCheckedAndCapped)
{
    const auto entry = shortEntry("LONGNA~1TXT", 0x20, 7, 100);
    fat::ShortEntry e;
    fat::DecodeShortEntry(ByteReader(entry.data(), 32), 0, e);
    // Long-name entries belong to a short entry only if they carry this sum of its 11 name bytes,
    // so the stray case uses sum + 1.
    const std::uint8_t sum = fat::ShortNameChecksum(e.name);

    struct Case {
        const char* what;
        std::u16string name;
        std::size_t parts;
        bool terminate;
        std::uint8_t checksum;
        fat::LongName want;
        std::size_t wantUnits;
    };
    const std::u16string l255(255, u'a');
    const std::u16string l260(260, u'b');
    const std::vector<Case> cases = {
        {"ordinary", u"Long name.txt", 2, true, sum, fat::LongName::Found, 13},
        {"exactly 13 units", u"abcdefghijklm", 1, false, sum, fat::LongName::Found, 13},
        {"255 units", l255, 20, true, sum, fat::LongName::Found, 255},
        {"20 entries without a terminator", l260, 20, false, sum, fat::LongName::Found, 255},
        {"another entry's checksum", u"Stray.txt", 1, true, std::uint8_t(sum + 1), fat::LongName::None, 0},
    };
    for (const Case& c : cases) {
        // This entry ends the run of long-name entries inside the buffer, so the result does not
        // depend on earlier data.
        std::vector<std::uint8_t> dir(32, 0);  // an ordinary entry first
        std::memcpy(dir.data(), "OTHER   TXT", 11);
        dir[11] = 0x20;
        const auto lfn = longEntries(c.name, c.checksum, c.parts, c.terminate);
        dir.insert(dir.end(), lfn.begin(), lfn.end());
        const std::size_t at = dir.size();
        dir.insert(dir.end(), entry.begin(), entry.end());
        std::u16string name;
        const auto got = fat::AssembleLongName(ByteReader(dir.data(), dir.size()), at, ByteReader(), e, name);
        EXPECT_EQ(got, c.want) << c.what;
        EXPECT_EQ(name.size(), c.wantUnits) << c.what;
    }
    // 21 long-name entries: only the 20 that can hold a name are read.
    std::vector<std::uint8_t> dir = longEntries(std::u16string(273, u'c'), sum, 21, false);
    // The 0x40 mark sits on the 21st entry, the farthest from the short one, so the name must be
    // accepted without reaching it.
    const std::size_t at = dir.size();
    dir.insert(dir.end(), entry.begin(), entry.end());
    std::u16string name;
    EXPECT_EQ(fat::AssembleLongName(ByteReader(dir.data(), dir.size()), at, ByteReader(), e, name), fat::LongName::Found);
    EXPECT_EQ(name.size(), 255u);
}

TEST(FatDirEntry, LongNameContinuesInTheEarlierCluster)
{
    const auto entry = shortEntry("SPLIT~1 BIN", 0x20, 9, 100);
    fat::ShortEntry e;
    fat::DecodeShortEntry(ByteReader(entry.data(), 32), 0, e);
    // The 34 units take three entries: 13, 13, and the last 8 followed by the zero unit.
    const auto lfn = longEntries(u"A name split over two clusters.bin", fat::ShortNameChecksum(e.name), 3, true);
    // The first long-name entry lies at the end of the previous cluster.
    std::vector<std::uint8_t> earlier(lfn.begin(), lfn.begin() + 32);
    // Parts 2 and 1 stay in this cluster, which puts the short entry at offset 64.
    std::vector<std::uint8_t> dir(lfn.begin() + 32, lfn.end());
    dir.insert(dir.end(), entry.begin(), entry.end());
    std::u16string name;
    EXPECT_EQ(fat::AssembleLongName(ByteReader(dir.data(), dir.size()), 64, ByteReader(earlier.data(), 32), e, name),
              fat::LongName::Found);
    EXPECT_EQ(name, u"A name split over two clusters.bin");
    // Without the earlier data (a fixed root area) the short name is used.
    EXPECT_EQ(fat::AssembleLongName(ByteReader(dir.data(), dir.size()), 64, ByteReader(), e, name),
              fat::LongName::NeedsEarlierData);
    // A deleted set whose long-name entries begin the buffer (a directory
    // cluster whose chain is gone): the entries met hold the name's end
    // (its zero unit), so the name is whole.
    std::vector<std::uint8_t> whole(lfn.begin(), lfn.end());
    whole.insert(whole.end(), entry.begin(), entry.end());
    // The mark replaces the part numbers and the 0x40 flag as well as the short name's first
    // letter, from which the stored checksum was computed. The name must still be found.
    for (std::size_t at = 0; at < whole.size(); at += 32) whole[at] = fat::kDeletedMark;
    fat::ShortEntry gone;
    fat::DecodeShortEntry(ByteReader(whole.data(), whole.size()), 96, gone);
    EXPECT_EQ(fat::AssembleLongName(ByteReader(whole.data(), whole.size()), 96, ByteReader(), gone, name),
              fat::LongName::Found);
    EXPECT_EQ(name, u"A name split over two clusters.bin");
}

// NoData is expected for entries that are well formed but lead to no file contents, Invalid for
// bytes that cannot be a real entry.
TEST(FatDirEntry, EntryChecks)
{
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        fat::EntryCheck want;
    };
    auto badDate = shortEntry("FILE    TXT", 0x20, 5, 10);
    badDate[24] = 0;
    badDate[25] = 0;
    const std::vector<Case> cases = {
        {"plain file", shortEntry("FILE    TXT", 0x20, 5, 10), fat::EntryCheck::Valid},
        {"no attribute bits", shortEntry("FILE    TXT", 0x00, 5, 10), fat::EntryCheck::Valid},
        {"read-only, no archive bit", shortEntry("FILE    TXT", 0x01, 5, 10), fat::EntryCheck::Valid},
        {"long-name part", shortEntry("FILE    TXT", 0x0F, 5, 10), fat::EntryCheck::NoData},
        {"empty file", shortEntry("FILE    TXT", 0x20, 0, 0), fat::EntryCheck::NoData},
        {"volume label", shortEntry("LABEL      ", 0x08, 0, 0), fat::EntryCheck::NoData},
        {"cluster beyond the limit", shortEntry("FILE    TXT", 0x20, 5000, 10), fat::EntryCheck::Invalid},
        {"size beyond the data area", shortEntry("FILE    TXT", 0x20, 5, 0x7FFFFFFF), fat::EntryCheck::Invalid},
        {"attribute above 0x3F", shortEntry("FILE    TXT", 0x40, 5, 10), fat::EntryCheck::Invalid},
        {"no write date", badDate, fat::EntryCheck::Invalid},
        {"forbidden character", shortEntry("FI*E    TXT", 0x20, 5, 10), fat::EntryCheck::Invalid},
    };
    for (const Case& c : cases) {
        fat::ShortEntry e;
        fat::DecodeShortEntry(ByteReader(c.bytes.data(), 32), 0, e);
        // 4000 is the cluster limit, so cluster 5 passes and 5000 fails; 10000 bounds the size,
        // which 0x7FFFFFFF exceeds.
        EXPECT_EQ(fat::CheckEntryBytes(e, 4000, 10000), c.want) << c.what;
    }
}

}  // namespace
