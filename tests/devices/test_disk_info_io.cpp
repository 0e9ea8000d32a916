/*
 * Pins the byte layout of a disk's identity block and of its SMART attribute entries, and checks
 * that parsing undoes writing. Sample data goes through the serializers, is compared with bytes
 * laid out by hand, and comes back through the parsers. Two forms are covered: the 94-byte block
 * alone, and the block followed by 98 bytes for each attribute entry. Input that is too short or
 * counts too many entries must give no result.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "devices/DiskInfoIo.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

SmartAttributeEntry entry(std::uint8_t id, const char* name, std::uint32_t current, std::uint32_t threshold,
                          std::uint32_t worst, std::uint8_t state)
{
    SmartAttributeEntry e;
    e.AttributeId = id;
    // Widens each character to one UTF-16 unit and copies no terminator, so the end of the text
    // depends on the zeros a new entry holds.
    for (std::size_t i = 0; name[i]; ++i) e.Name[i] = char16_t(name[i]);
    e.CurrentValue = current;
    e.Threshold = threshold;
    e.WorstValue = worst;
    e.State = state;
    return e;
}

DiskInfoBlock sampleBlock()
{
    DiskInfoBlock b;
    std::memcpy(b.ModelNumber.data(), "ST2000DM008-2FR102", 18);
    std::memcpy(b.SerialNumber.data(), "ZFL0ABCD", 8);
    std::memcpy(b.FirmwareRevision.data(), "0001", 4);
    // The bytes within each of these wider numbers differ, so a swapped order or a wrong width
    // shows: 0x11223344 must come out as 44 33 22 11.
    b.Temperature = 0x11223344;
    b.AttributeTemperature = 0x5566;
    b.SmartEnabled = 1;
    b.HealthState = 2;
    b.Cylinders = 0x0102;
    b.Heads = 0x0304;
    b.SectorsPerTrack = 0x0506;
    b.TotalSectors = 0xA1B2C3D4;
    b.AttributeList = {entry(1, "156", 0x01020304, 0x05060708, 0x090A0B0C, 1), entry(194, "171", 40, 0, 35, 1)};
    b.AttributeCount = 2;
    return b;
}

}  // namespace

TEST(DiskInfoIo, BlockOffsets)
{
    const Bytes out = SerializeDiskInfoBlock(sampleBlock());
    // 4 + 41 + 21 + 9 + 4 + 2 + 2 + 6 + 4 + 1 = 94 with no padding, which puts the attribute count
    // at byte 93.
    ASSERT_EQ(out.size(), 94u);
    const Bytes expected = {
        0, 0, 0, 0,                                                     // AttributeList
        'S', 'T', '2', '0', '0', '0', 'D', 'M', '0', '0', '8', '-', '2', 'F', 'R', '1', '0', '2', 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,    // ModelNumber (41)
        'Z', 'F', 'L', '0', 'A', 'B', 'C', 'D', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // SerialNumber (21)
        '0', '0', '0', '1', 0, 0, 0, 0, 0,                             // FirmwareRevision (9)
        0x44, 0x33, 0x22, 0x11,                                         // Temperature
        0x66, 0x55,                                                     // AttributeTemperature
        1, 2,                                                           // SmartEnabled, HealthState
        0x02, 0x01, 0x04, 0x03, 0x06, 0x05,                             // Cylinders, Heads, SectorsPerTrack
        0xD4, 0xC3, 0xB2, 0xA1,                                         // TotalSectors
        2,                                                              // AttributeCount
    };
    EXPECT_EQ(out, expected);
}

TEST(DiskInfoIo, EntryOffsets)
{
    const Bytes out = SerializeSmartAttributeEntry(entry(197, "174", 0x01020304, 0x05060708, 0x090A0B0C, 3));
    ASSERT_EQ(out.size(), 98u);
    // The four bytes in front of the id stay zero. The name takes 40 two-byte units from byte 5,
    // so the values start at 5 + 80 = 85 and the state is the last byte, 97.
    Bytes expected(98, 0);
    expected[4] = 197;
    expected[5] = '1';
    expected[7] = '7';
    expected[9] = '4';
    const std::uint8_t values[] = {0x04, 0x03, 0x02, 0x01, 0x08, 0x07, 0x06, 0x05, 0x0C, 0x0B, 0x0A, 0x09};
    std::memcpy(expected.data() + 85, values, sizeof values);
    expected[97] = 3;
    EXPECT_EQ(out, expected);
}

TEST(DiskInfoIo, FullTextsKeepTheirTerminators)
{
    DiskInfoBlock b;
    // Filling the arrays leaves no zero in memory, so the terminators found below must come from
    // the serializer.
    b.ModelNumber.fill('M');
    b.SerialNumber.fill('S');
    b.FirmwareRevision.fill('F');
    SmartAttributeEntry e;
    e.Name.fill(u'9');
    b.AttributeList = {e};
    const Bytes out = SerializeDiskInfo(b);
    EXPECT_EQ(out[4 + 39], 'M');
    EXPECT_EQ(out[4 + 40], 0);
    EXPECT_EQ(out[45 + 20], 0);
    EXPECT_EQ(out[66 + 8], 0);
    EXPECT_EQ(out[94 + 5 + 2 * 38], '9');
    EXPECT_EQ(out[94 + 5 + 2 * 39], 0);
}

TEST(DiskInfoIo, ScanStateFormRoundTrip)
{
    const DiskInfoBlock b = sampleBlock();
    const Bytes out = SerializeDiskInfo(b);
    ASSERT_EQ(out.size(), 94u + 2 * 98u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 94), SerializeDiskInfoBlock(b));
    EXPECT_EQ(Bytes(out.begin() + 94, out.begin() + 192), SerializeSmartAttributeEntry(b.AttributeList[0]));

    Bytes withTrailer = out;
    // The extra byte shows that the parser stops after the counted entries and reports the 94 + 2
    // * 98 = 290 bytes it used, not the length it was given.
    withTrailer.push_back(0xEE);
    std::size_t used = 0;
    const auto back = ParseDiskInfo(withTrailer.data(), withTrailer.size(), &used);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(used, out.size());
    EXPECT_TRUE(*back == b);
    EXPECT_EQ(back->AttributeList[1].NameText(), QStringLiteral("171"));

    // The count written always states the entries that follow.
    DiskInfoBlock stale = b;
    stale.AttributeCount = 7;
    EXPECT_EQ(SerializeDiskInfo(stale)[93], 2);
}

TEST(DiskInfoIo, ImageFormKeepsTheStoredCount)
{
    const Bytes out = SerializeDiskInfoBlock(sampleBlock());
    const auto back = ParseDiskInfoBlock(out.data(), out.size());
    ASSERT_TRUE(back.has_value());
    // The count survives although no entries follow the block, so in this form it need not match
    // the size of AttributeList.
    EXPECT_EQ(back->AttributeCount, 2);
    EXPECT_TRUE(back->AttributeList.empty());
    EXPECT_EQ(back->Model(), QStringLiteral("ST2000DM008-2FR102"));
    EXPECT_EQ(back->TotalSectors, 0xA1B2C3D4u);
    EXPECT_FALSE(ParseDiskInfoBlock(out.data(), 93).has_value());
    EXPECT_FALSE(ParseDiskInfoBlock(nullptr, 94).has_value());
}

TEST(DiskInfoIo, DamagedScanStateFormIsRefused)
{
    Bytes out = SerializeDiskInfo(sampleBlock());
    // One byte short of the last entry.
    EXPECT_FALSE(ParseDiskInfo(out.data(), out.size() - 1).has_value());
    // A count beyond the 30 slots a SMART sector has.
    Bytes many(94 + 31 * 98, 0);
    // The buffer is long enough for 31 entries, so the refusal comes from the count and not from
    // the length.
    many[93] = 31;
    // Starts non-zero so that the check below proves a failed parse resets it.
    std::size_t used = 99;
    EXPECT_FALSE(ParseDiskInfo(many.data(), many.size(), &used).has_value());
    EXPECT_EQ(used, 0u);
    // Texts without a terminator on file stop at the field's end.
    Bytes unterminated(94, 'X');
    unterminated[93] = 0;
    const auto back = ParseDiskInfo(unterminated.data(), unterminated.size());
    ASSERT_TRUE(back.has_value());
    // Fields of 41, 21 and 9 bytes give 40, 20 and 8 characters, because the last byte of each is
    // kept for the terminator.
    EXPECT_EQ(back->Model().size(), 40);
    EXPECT_EQ(back->Serial().size(), 20);
    EXPECT_EQ(back->Firmware().size(), 8);
}
