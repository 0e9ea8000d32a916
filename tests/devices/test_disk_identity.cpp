/*
 * Tests how a disk's identity and SMART state are read, without needing real hardware.
 * IdentifySector and smartSectors build the sectors a disk would send, FakeAta serves them as an
 * AtaTransport, and ReadSmartData or GetDriveIdentity turns them into a DiskInfoBlock whose fields
 * or serialized bytes are compared. Further tests run SatAtaTransport over scripted SCSI replies
 * and send commands to a plain file. The transport factory, the device map and the drive list are
 * process-wide, so tests that change them have to put them back before the next one runs.
 */
#include <gtest/gtest.h>

#include <QMutexLocker>
#include <cstdlib>
#include <map>
#include <vector>

#include "devices/AtaTransport.h"
#include "devices/BlockSource.h"
#include "devices/DiskIdentity.h"
#include "devices/DiskInfoIo.h"
#include "devices/DriveIdMap.h"
#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "support/TestMedia.h"

namespace {

using Sector = std::array<std::uint8_t, 512>;
using Bytes = std::vector<std::uint8_t>;

// IDENTIFY data as a disk sends it: little-endian words, texts with the
// first character of each pair in the high byte.
struct IdentifySector {
    Sector s{};
    // Word w takes bytes 2w and 2w + 1, low byte first: word(83, 0x4400) puts 0x00 in byte 166 and
    // 0x44 in byte 167.
    void word(std::size_t w, std::uint16_t v)
    {
        s[2 * w] = std::uint8_t(v);
        s[2 * w + 1] = std::uint8_t(v >> 8);
    }
    // Within each word the characters are swapped: "AB" at word 23 becomes 0x4142, so 'B' lands in
    // byte 46 and 'A' in byte 47. A reader has to swap them back.
    void text(std::size_t firstWord, std::size_t words, const std::string& t)
    {
        std::string padded = t;
        // Pads a short text with spaces and cuts a long one, so padded[2 * i + 1] below stays in
        // range.
        padded.resize(2 * words, ' ');
        for (std::size_t i = 0; i < words; ++i)
            word(firstWord + i, std::uint16_t(std::uint8_t(padded[2 * i]) << 8 | std::uint8_t(padded[2 * i + 1])));
    }
    void model(const std::string& t) { text(27, 20, t); }
    void serial(const std::string& t) { text(10, 10, t); }
    void firmware(const std::string& t) { text(23, 4, t); }
    void sectors28(std::uint32_t n)
    {
        word(60, std::uint16_t(n));
        word(61, std::uint16_t(n >> 16));
    }
    // Word 83 needs bit 14 set and bit 15 clear to count as valid, and bit 10 announces the 48-bit
    // feature; 0x4400 does both. The count goes into words 100 to 103, lowest first: 1953525168 is
    // 0x74706DB0, so word 100 holds 0x6DB0 and word 101 holds 0x7470.
    void sectors48(std::uint64_t n)
    {
        word(83, 0x4400);
        for (int i = 0; i < 4; ++i) word(100 + std::size_t(i), std::uint16_t(n >> (16 * i)));
    }
};

// One attribute as a test states it. The first four values go into the data sector and threshold
// into the threshold sector; raw0 is the lowest byte of the raw value, where the temperature is
// read from.
struct Slot {
    std::uint8_t id, current, worst, raw0, threshold;
};

// The SMART data and threshold sectors for a list of slotList (slot k of
// both sectors belongs to attribute k).
std::pair<Sector, Sector> smartSectors(const std::vector<Slot>& slotList)
{
    Sector data{}, thresholds{};
    data[0] = 0x10;
    thresholds[0] = 0x10;
    // Both sectors have room for 30 slots, so further list elements are dropped.
    for (std::size_t k = 0; k < slotList.size() && k < 30; ++k) {
        // Slots are 12 bytes long and follow a 2-byte revision number: slot 0 starts at byte 2,
        // slot 2 at byte 26 and slot 29 at byte 350.
        const std::size_t at = 2 + 12 * k;
        data[at] = slotList[k].id;
        data[at + 1] = 0x0F;
        data[at + 3] = slotList[k].current;
        data[at + 4] = slotList[k].worst;
        data[at + 5] = slotList[k].raw0;
        // The id is repeated here, so the two sectors agree whether a reader pairs them by slot or
        // by id.
        thresholds[at] = slotList[k].id;
        thresholds[at + 1] = slotList[k].threshold;
    }
    return {data, thresholds};
}

// A disk that answers from recorded sectors and notes every command.
class FakeAta : public AtaTransport {
public:
    // Set by a test before the call: packet makes the device report itself as a packet device, and
    // refuseAll answers each command with Refused.
    bool packet = false;
    bool refuseAll = false;
    std::map<std::uint16_t, AtaStatus> forced;  // (command << 8 | feature) -> answer
    std::optional<Sector> identify, smartData, smartThresholds;
    SystemDiskIdentity system;
    std::vector<AtaCommand> sent;

    static std::uint16_t key(std::uint8_t command, std::uint8_t feature) { return std::uint16_t(command << 8 | feature); }

    AtaStatus Execute(const AtaCommand& c, std::span<std::uint8_t> dataIn) override
    {
        // Noted before anything can refuse or fail the command, so the counts in the tests include
        // unsuccessful attempts.
        sent.push_back(c);
        if (refuseAll) return AtaStatus::Refused;
        // A forced answer wins over the recorded sectors and leaves dataIn untouched, so it suits
        // failures rather than a successful read.
        if (auto it = forced.find(key(c.Command, c.Feature)); it != forced.end()) return it->second;
        const std::optional<Sector>* answer = nullptr;
        // Both identify commands, 0xEC for disks and 0xA1 for packet devices, get the same sector;
        // a test tells them apart through sent.
        if (c.Command == 0xEC || c.Command == 0xA1) answer = &identify;
        else if (c.Command == 0xB0 && c.Feature == 0xD0) answer = &smartData;
        else if (c.Command == 0xB0 && c.Feature == 0xD1) answer = &smartThresholds;
        else if (c.Command == 0xB0 && c.Feature == 0xD8) return AtaStatus::Done;
        // A command without a recorded sector fails, as does a buffer that is not exactly one
        // sector. SMART ENABLE (0xD8) has already returned above because it transfers no data.
        if (!answer || !answer->has_value() || dataIn.size() != 512) return AtaStatus::Failed;
        std::copy((*answer)->begin(), (*answer)->end(), dataIn.begin());
        return AtaStatus::Done;
    }
    bool IsPacketDevice() const override { return packet; }
    SystemDiskIdentity SystemIdentity() override { return system; }
};

// Expected bytes of a little-endian number: le(39, 2) gives 27 00 in hex. The width may be at most
// 8, since a larger one would shift a 64-bit value by 64 bits or more.
Bytes le(std::uint64_t v, int width)
{
    Bytes b;
    for (int i = 0; i < width; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
    return b;
}

// The text must fit in width, because the copy does not grow the buffer. A 20-character model in a
// field of 41 leaves 21 zero bytes, which also checks the terminator.
Bytes text8(const std::string& t, std::size_t width)
{
    Bytes b(width, 0);
    std::copy(t.begin(), t.end(), b.begin());
    return b;
}

// Widens ASCII to UTF-16 little-endian by filling just the low bytes: "156" becomes 31 00 35 00 36
// 00 in hex, then zeros. The text may have at most units characters.
Bytes text16(const std::string& t, std::size_t units)
{
    Bytes b(2 * units, 0);
    for (std::size_t i = 0; i < t.size(); ++i) b[2 * i] = std::uint8_t(t[i]);
    return b;
}

// One expected field for expectLayout; offset counts from the start of the structure, not of the
// whole output.
struct Field {
    const char* name;
    std::size_t offset;
    Bytes bytes;
};

// Every field at its offset, and zeros wherever no field lies.
void expectLayout(const Bytes& out, std::size_t base, std::size_t size, const std::vector<Field>& fields)
{
    // A failed ASSERT leaves this helper but not the calling test, which goes on with its next
    // statement.
    ASSERT_GE(out.size(), base + size);
    std::vector<bool> covered(size, false);
    for (const Field& f : fields) {
        // Checked before the slice below, so a wrong offset in a table is reported by name instead
        // of reading outside the structure.
        ASSERT_LE(f.offset + f.bytes.size(), size) << f.name;
        EXPECT_EQ(Bytes(out.begin() + long(base + f.offset), out.begin() + long(base + f.offset + f.bytes.size())), f.bytes)
            << f.name << " at " << f.offset;
        for (std::size_t i = 0; i < f.bytes.size(); ++i) {
            // Catches mistakes in the expected table itself: two fields that claim the same byte
            // would otherwise hide a gap elsewhere.
            EXPECT_FALSE(covered[f.offset + i]) << f.name << " overlaps another field";
            covered[f.offset + i] = true;
        }
    }
    for (std::size_t i = 0; i < size; ++i)
        if (!covered[i]) {
            // Bytes that no field claims must be zero, so a value written to the wrong place shows
            // up even when the named fields are right.
            EXPECT_EQ(out[base + i], 0) << "byte " << i << " outside every field";
        }
}

// The disk most tests start from and then alter. Its values are picked so that several rules show
// at once: a padded serial number, both sector counts, an empty slot between used ones, and
// attributes above, at and below their thresholds.
FakeAta typicalDisk()
{
    FakeAta d;
    IdentifySector id;
    id.model("WDC WD10EZEX-08WN4A0");
    id.serial("     WD-WCC6Y1234567");  // right-aligned behind spaces
    id.firmware("01.01A01");
    id.word(1, 16383);
    id.word(3, 16);
    id.word(6, 63);
    // 268435455 is 0x0FFFFFFF, the most the 28-bit count can express, so a right result has to
    // come from the 48-bit count set next.
    id.sectors28(268435455);
    id.sectors48(1953525168);
    d.identify = id.s;
    auto [data, thresholds] = smartSectors({
        {1, 200, 200, 0, 51},    // read error rate: fine
        {5, 140, 140, 0, 140},   // reallocated sectors: at its threshold
        {194, 108, 95, 39, 0},   // temperature 39
        {0, 0, 0, 0, 0},         // an empty slot in the middle
        {197, 90, 90, 0, 100},   // pending sectors: below threshold
    });
    d.smartData = data;
    d.smartThresholds = thresholds;
    return d;
}

// Installs a transport factory for one scope. The destructor also runs when an ASSERT leaves the
// test early, so a fake does not leak into the next test. It sets an empty factory instead of the
// previous one, so two instances must not be nested.
class ForcedFactory {
public:
    explicit ForcedFactory(AtaTransportFactory f) { SetAtaTransportFactory(std::move(f)); }
    ~ForcedFactory() { SetAtaTransportFactory({}); }
};

}  // namespace

// The whole road: recorded IDENTIFY and SMART sectors through the
// transport give the block and its entries byte for byte.
TEST(DiskIdentity, RecordedSectorsGiveTheBlockAndEntriesByteForByte)
{
    ForcedFactory factory([](DriveId id) -> std::unique_ptr<AtaTransport> {
        // A null transport stands for a device that cannot be opened; a request for the wrong
        // drive id would therefore fail the test.
        if (id != 0x81) return nullptr;
        return std::make_unique<FakeAta>(typicalDisk());
    });
    DiskInfoBlock block;
    ASSERT_EQ(GetDriveIdentity(0x81, block), 1);
    const Bytes out = SerializeDiskInfo(block);
    // The block takes 94 bytes and each entry 98. Four entries remain of the five slots because
    // the empty one is skipped, which makes 94 + 392 = 486 bytes.
    ASSERT_EQ(out.size(), 94u + 4 * 98u);
    expectLayout(out, 0, 94,
                 {
                     {"AttributeList", 0, le(0, 4)},
                     {"ModelNumber", 4, text8("WDC WD10EZEX-08WN4A0", 41)},
                     {"SerialNumber", 45, text8("WD-WCC6Y1234567", 21)},
                     {"FirmwareRevision", 66, text8("01.01A01", 9)},
                     {"Temperature", 75, le(39, 4)},
                     {"AttributeTemperature", 79, le(39, 2)},
                     {"SmartEnabled", 81, {1}},
                     {"HealthState", 82, {3}},
                     {"Cylinders", 83, le(16383, 2)},
                     {"Heads", 85, le(16, 2)},
                     {"SectorsPerTrack", 87, le(63, 2)},
                     {"TotalSectors", 89, le(1953525168, 4)},
                     {"AttributeCount", 93, {4}},
                 });
    struct Expected {
        std::uint8_t id;
        const char* name;
        std::uint32_t current, threshold, worst;
        std::uint8_t state;
    };
    // The state compares the current value with the threshold: 200 is above 51, state 1; 140
    // equals 140, state 2; 90 is below 100, state 3. The highest of these is the HealthState of 3
    // expected above. Names are numbers written as text.
    const Expected entries[] = {
        {1, "156", 200, 51, 200, 1},
        {5, "160", 140, 140, 140, 2},
        {194, "171", 108, 0, 95, 1},
        {197, "174", 90, 100, 90, 3},
    };
    // The entries follow the block without a gap, at bytes 94, 192, 290 and 388, in slot order.
    for (std::size_t i = 0; i < std::size(entries); ++i) {
        const Expected& e = entries[i];
        SCOPED_TRACE(e.name);
        expectLayout(out, 94 + 98 * i, 98,
                     {
                         {"Next", 0, le(0, 4)},
                         {"AttributeId", 4, {e.id}},
                         {"Name", 5, text16(e.name, 40)},
                         {"CurrentValue", 85, le(e.current, 4)},
                         {"Threshold", 89, le(e.threshold, 4)},
                         {"WorstValue", 93, le(e.worst, 4)},
                         {"State", 97, {e.state}},
                     });
    }
}

// Pins the exact commands and their order. SMART is switched on first, because the two reads at
// the end depend on it, and the identification comes in between.
TEST(DiskIdentity, CommandsAndTheirRegisters)
{
    FakeAta d = typicalDisk();
    DiskInfoBlock block;
    ASSERT_EQ(ReadSmartData(d, block), 1);
    ASSERT_EQ(d.sent.size(), 4u);
    // Lists the registers in the order in which AtaCommand is filled from braces elsewhere in
    // these tests, with the command itself last. The SMART commands carry 0x4F and 0xC2 in the
    // cylinder registers, the signature ATA demands for them.
    const auto regs = [](const AtaCommand& c) {
        return std::vector<int>{c.Feature, c.SectorCount, c.SectorNumber, c.CylinderLow, c.CylinderHigh, c.DriveHead, c.Command};
    };
    EXPECT_EQ(regs(d.sent[0]), (std::vector<int>{0xD8, 1, 1, 0x4F, 0xC2, 0xA0, 0xB0}));  // SMART ENABLE
    EXPECT_EQ(regs(d.sent[1]), (std::vector<int>{0x00, 1, 1, 0x00, 0x00, 0xA0, 0xEC}));  // IDENTIFY DEVICE
    EXPECT_EQ(regs(d.sent[2]), (std::vector<int>{0xD1, 1, 1, 0x4F, 0xC2, 0xA0, 0xB0}));  // thresholds first
    EXPECT_EQ(regs(d.sent[3]), (std::vector<int>{0xD0, 1, 1, 0x4F, 0xC2, 0xA0, 0xB0}));  // then the data
}

TEST(DiskIdentity, TextsAreTrimmedAndKeptWhole)
{
    struct Case {
        const char* raw;
        std::size_t words;
        const char* expected;
    };
    const Case cases[] = {
        {"Samsung SSD 860 EVO 500GB", 20, "Samsung SSD 860 EVO 500GB"},      // several words, left-aligned
        {"           ST2000DM008-2FR102", 20, "ST2000DM008-2FR102"},           // right-aligned
        {" A B ", 20, "A B"},                                                  // second character a space
        {"0123456789ABCDEFGHIJ0123456789ABCDEFGHIJ", 20, "0123456789ABCDEFGHIJ0123456789ABCDEFGHIJ"},  // full 40
        {"   Z1X2Y3   ", 10, "Z1X2Y3"},
        {"", 10, ""},
    };
    for (const Case& c : cases) {
        // A fresh sector for each case, so no characters of an earlier text remain behind a
        // shorter one.
        IdentifySector id;
        id.text(27, c.words, c.raw);
        // Byte 54 is where word 27 starts. The length is in bytes, so a case of 10 words reads 20
        // bytes.
        EXPECT_EQ(IdentifyText(id.s, 54, 2 * c.words), QByteArray(c.expected)) << c.raw;
    }
    // A NUL ends the text; bytes past the sector give nothing.
    IdentifySector id;
    id.text(23, 4, "ABCDEFGH");
    id.s[46 + 3] = 0;  // "C", the first character of the second pair
    EXPECT_EQ(IdentifyText(id.s, 46, 8), QByteArray("AB"));
    // Eight bytes from 510 would end at 518, past the 512 of the sector; the result is empty
    // instead of the two bytes that are there.
    EXPECT_EQ(IdentifyText(id.s, 510, 8), QByteArray());

    // A model of 40 characters fills the field and keeps its terminator.
    FakeAta d = typicalDisk();
    IdentifySector full;
    full.model("0123456789ABCDEFGHIJ0123456789ABCDEFGHIJ");
    d.identify = full.s;
    DiskInfoBlock block;
    ReadSmartData(d, block);
    EXPECT_EQ(block.Model(), QStringLiteral("0123456789ABCDEFGHIJ0123456789ABCDEFGHIJ"));
    // Forty characters use indexes 0 to 39, so index 40 has to hold the NUL.
    EXPECT_EQ(block.ModelNumber[40], 0);
}

TEST(DiskIdentity, SectorCountPrefersTheFortyEightBitCount)
{
    struct Case {
        const char* what;
        std::uint32_t words60;
        std::uint16_t word83;
        std::uint64_t lba48;
        std::uint32_t expected;
    };
    // The 48-bit count wins when word 83 is valid, announces the feature and the count is not
    // zero; otherwise the 28-bit count stands. TotalSectors has 32 bits, so 7814037168 is capped
    // at 0xFFFFFFFF; plain truncation would give 3519069872. In 0xFFFF the feature bit is set, but
    // bit 15 makes the word invalid.
    const Case cases[] = {
        {"28-bit only", 0x00FFFFFF, 0x0000, 0, 0x00FFFFFF},
        {"48-bit beside the 28-bit cap", 0x0FFFFFFF, 0x4400, 1953525168, 1953525168},
        {"more than 2^32 sectors", 0x0FFFFFFF, 0x4400, 7814037168ull, 0xFFFFFFFFu},
        {"word 83 not valid", 0x0FFFFFFF, 0xFFFF, 1953525168, 0x0FFFFFFF},
        {"48-bit feature, count zero", 0x00123456, 0x4400, 0, 0x00123456},
    };
    for (const Case& c : cases) {
        IdentifySector id;
        id.sectors28(c.words60);
        id.word(83, c.word83);
        // Written word by word because sectors48 would overwrite the word 83 of the case with
        // 0x4400.
        for (int i = 0; i < 4; ++i) id.word(100 + std::size_t(i), std::uint16_t(c.lba48 >> (16 * i)));
        DiskInfoBlock block;
        ApplyIdentifyData(id.s, false, block);
        EXPECT_EQ(block.TotalSectors, c.expected) << c.what;
    }
}

TEST(DiskIdentity, AttributeNamesAndStates)
{
    // Ids 13, 190, 210 and 255 share number 187, while their neighbours 12, 191 and 209 have
    // numbers of their own, so the pairs also test the edges of the known ranges.
    const std::pair<int, int> names[] = {{1, 156},   {5, 160},   {12, 167}, {13, 187}, {190, 187},
                                         {191, 168}, {194, 171}, {209, 186}, {210, 187}, {255, 187}};
    for (auto [id, number] : names) EXPECT_EQ(AttributeNameNumber(std::uint8_t(id)), number) << id;

    // States by threshold against current value, and the health they make.
    struct Case {
        std::vector<Slot> slotList;
        std::vector<std::uint8_t> states;
        std::uint8_t health;
    };
    // Health is the highest state found, and 0 without attributes. The last case puts state 3
    // first and ends with state 2, so taking the last state instead of the highest would fail.
    const Case cases[] = {
        {{}, {}, 0},
        {{{1, 100, 100, 0, 6}}, {1}, 1},
        {{{1, 100, 100, 0, 6}, {3, 97, 97, 0, 97}}, {1, 2}, 2},
        {{{3, 10, 10, 0, 97}, {1, 100, 100, 0, 6}, {4, 50, 50, 0, 50}}, {3, 1, 2}, 3},
    };
    for (const Case& c : cases) {
        auto [data, thresholds] = smartSectors(c.slotList);
        const SmartAttributeList list = BuildSmartAttributeList(data, thresholds);
        ASSERT_EQ(list.Entries.size(), c.states.size());
        for (std::size_t i = 0; i < c.states.size(); ++i) EXPECT_EQ(list.Entries[i].State, c.states[i]);
        EXPECT_EQ(list.Health, c.health);
    }
}

TEST(DiskIdentity, ThirtySlotsEmptySlotsAndTemperatures)
{
    std::vector<Slot> slotList;
    // Fills each of the 30 slots with ids 1 to 30, so a reader that stops one slot early loses an
    // entry.
    for (int k = 0; k < 30; ++k) slotList.push_back({std::uint8_t(k + 1), 100, 100, std::uint8_t(k), 10});
    auto [data, thresholds] = smartSectors(slotList);
    SmartAttributeList full = BuildSmartAttributeList(data, thresholds);
    EXPECT_EQ(full.Entries.size(), 30u);
    EXPECT_EQ(full.Temperature, 0);  // no attribute 194

    // Empty slotList leave no gap; of two 194 slotList the block keeps the first
    // for Temperature and the list builder's last for AttributeTemperature.
    FakeAta d = typicalDisk();
    auto [data2, thresholds2] = smartSectors({{0, 0, 0, 0, 0}, {194, 100, 100, 41, 0}, {0, 0, 0, 0, 0},
                                              {9, 99, 99, 0, 0}, {194, 100, 100, 45, 0}});
    d.smartData = data2;
    d.smartThresholds = thresholds2;
    DiskInfoBlock block;
    ReadSmartData(d, block);
    // Five slots give three entries: two are empty, and both slots with id 194 are dealt with as
    // one entry or as a repeat.
    ASSERT_EQ(block.AttributeCount, 3);
    EXPECT_EQ(block.AttributeList[0].AttributeId, 194);
    EXPECT_EQ(block.AttributeList[1].AttributeId, 9);
    EXPECT_EQ(block.AttributeList[1].NameText(), QStringLiteral("164"));
    // The two fields come from different places and disagree on purpose here: 41 is the raw value
    // of the first slot with id 194, 45 that of the last.
    EXPECT_EQ(block.Temperature, 41u);
    EXPECT_EQ(block.AttributeTemperature, 45);
}

TEST(DiskIdentity, PacketDeviceGetsNoSmartAndNoGeometry)
{
    FakeAta d = typicalDisk();
    d.packet = true;
    DiskInfoBlock block;
    EXPECT_EQ(ReadSmartData(d, block), 1);
    // Just the packet form of the identify command is sent, not even SMART ENABLE. The fake still
    // holds SMART sectors and a geometry, so the zeros below show that the reader left them out,
    // not that there was nothing to read.
    ASSERT_EQ(d.sent.size(), 1u);
    EXPECT_EQ(d.sent[0].Command, 0xA1);
    EXPECT_EQ(block.Cylinders, 0);
    EXPECT_EQ(block.Heads, 0);
    EXPECT_EQ(block.SectorsPerTrack, 0);
    EXPECT_EQ(block.SmartEnabled, 0);
    EXPECT_TRUE(block.AttributeList.empty());
    EXPECT_EQ(block.Model(), QStringLiteral("WDC WD10EZEX-08WN4A0"));
}

TEST(DiskIdentity, FailuresOfSingleCommands)
{
    {
        // SMART cannot be switched on: identification without SMART reads.
        FakeAta d = typicalDisk();
        d.forced[FakeAta::key(0xB0, 0xD8)] = AtaStatus::Failed;
        DiskInfoBlock block;
        EXPECT_EQ(ReadSmartData(d, block), 1);
        // The refused switch-on and the identification; the two SMART reads are not tried.
        EXPECT_EQ(d.sent.size(), 2u);
        EXPECT_EQ(block.SmartEnabled, 0);
        EXPECT_EQ(block.AttributeCount, 0);
        EXPECT_EQ(block.HealthState, 0);
    }
    {
        // IDENTIFY fails: result 0, empty texts, yet SMART was read.
        FakeAta d = typicalDisk();
        d.forced[FakeAta::key(0xEC, 0)] = AtaStatus::Failed;
        DiskInfoBlock block;
        // The result tells whether the identification succeeded. SMART is handled apart from it,
        // so its four attributes are present although the result is 0.
        EXPECT_EQ(ReadSmartData(d, block), 0);
        EXPECT_TRUE(block.Model().isEmpty());
        EXPECT_EQ(block.TotalSectors, 0u);
        EXPECT_EQ(block.AttributeCount, 4);
    }
    {
        // The threshold sector cannot be read: thresholds read as 0.
        FakeAta d = typicalDisk();
        d.forced[FakeAta::key(0xB0, 0xD1)] = AtaStatus::Failed;
        DiskInfoBlock block;
        ReadSmartData(d, block);
        ASSERT_EQ(block.AttributeCount, 4);
        for (const SmartAttributeEntry& e : block.AttributeList) {
            EXPECT_EQ(e.Threshold, 0u);
            // With a threshold of 0 the current values 200, 140, 108 and 90 all lie above it, so
            // attributes 5 and 197 turn from states 2 and 3 into state 1.
            EXPECT_EQ(e.State, 1);
        }
    }
}

TEST(DiskIdentity, RefusedCommandsFallBackToWhatTheSystemKnows)
{
    IdentifySector kernelCopy;
    kernelCopy.model("KINGSTON SA400S37240G");
    kernelCopy.serial("50026B778");
    kernelCopy.firmware("SBFKB1E1");
    kernelCopy.sectors28(468862128);

    FakeAta withIdentify;
    withIdentify.refuseAll = true;
    // IDENTIFY data kept by the system is parsed like a sector from the disk, which is why the
    // sector count is known here but not in the udev case below.
    withIdentify.system.IdentifyData = kernelCopy.s;
    DiskInfoBlock a;
    EXPECT_EQ(ReadSmartData(withIdentify, a), 1);
    EXPECT_EQ(a.Model(), QStringLiteral("KINGSTON SA400S37240G"));
    EXPECT_EQ(a.TotalSectors, 468862128u);
    EXPECT_EQ(a.SmartEnabled, 0);
    EXPECT_EQ(a.AttributeCount, 0);
    // Refused differs from Failed: a failed SMART ENABLE is still followed by the identification,
    // while a refusal ends the commands at the first one.
    EXPECT_EQ(withIdentify.sent.size(), 1u);  // nothing more is tried once refused

    FakeAta withUdev;
    withUdev.refuseAll = true;
    // ID_MODEL has its spaces replaced by underscores, so the encoded form is preferred: \x20 is
    // decoded to a space and the two trailing ones are trimmed, which leaves "Portable SSD".
    withUdev.system = ParseUdevIdentity("S:disk/by-id/usb-x\nE:ID_MODEL=Portable_SSD\nE:ID_MODEL_ENC=Portable\\x20SSD\\x20\\x20\n"
                                        "E:ID_SERIAL_SHORT=S5VUNJ0R\nE:ID_REVISION=1.00\nE:ID_BUS=usb\n");
    DiskInfoBlock b;
    EXPECT_EQ(ReadSmartData(withUdev, b), 1);
    EXPECT_EQ(b.Model(), QStringLiteral("Portable SSD"));
    EXPECT_EQ(b.Serial(), QStringLiteral("S5VUNJ0R"));
    EXPECT_EQ(b.Firmware(), QStringLiteral("1.00"));
    EXPECT_EQ(b.TotalSectors, 0u);

    FakeAta nothing;
    nothing.refuseAll = true;
    DiskInfoBlock c;
    EXPECT_EQ(ReadSmartData(nothing, c), 0);
    EXPECT_TRUE(c == DiskInfoBlock{});

    // Without the encoded form the plain property stands.
    EXPECT_EQ(ParseUdevIdentity("E:ID_MODEL=Only_Underscores\n").Model, QStringLiteral("Only_Underscores"));
}

TEST(DiskIdentity, UnopenedDeviceLeavesTheBlockAllZero)
{
    ForcedFactory factory([](DriveId) { return nullptr; });
    DiskInfoBlock block;
    // The block is filled with leftovers first, so the comparison proves that it is cleared even
    // when no device can be opened.
    block.ModelNumber[0] = 'X';
    block.TotalSectors = 5;
    block.AttributeList.resize(2);
    EXPECT_EQ(GetDriveIdentity(0x80, block), 0);
    EXPECT_TRUE(block == DiskInfoBlock{});
}

// ATA commands reach a SCSI device as ATA PASS-THROUGH(16); its answers
// decide done, failed or refused, and a device that stops answering is
// asked no more.
TEST(DiskIdentity, PassThroughCommandsAndAnswers)
{
    struct ScriptedScsi : ScsiTransport {
        // Replies are used up from the front; once the list is empty, commands succeed with a full
        // transfer. A test that expects silence therefore has to count cdbs as well.
        std::vector<ScsiReply> replies;
        std::vector<std::vector<std::uint8_t>> cdbs;
        ScsiReply Execute(std::span<const std::uint8_t> cdb, std::span<std::uint8_t> dataIn, std::uint32_t timeoutMs) override
        {
            EXPECT_EQ(timeoutMs, kDeviceCommandTimeoutMs);
            cdbs.emplace_back(cdb.begin(), cdb.end());
            if (!dataIn.empty()) dataIn[0] = 0x5A;
            ScsiReply r = replies.empty() ? ScsiReply::Good(dataIn.size()) : replies.front();
            if (!replies.empty()) replies.erase(replies.begin());
            return r;
        }
    };
    // Builds descriptor-format sense data (0x72) that carries the registers of the ATA device. The
    // ATA status descriptor, type 0x09, starts at byte 8 and has the status in its byte 13, so it
    // lands in byte 21 of 22. The sense code 00/1D means that ATA information is available, not
    // that the command failed.
    const auto ataSense = [](std::uint8_t status) {
        ScsiReply r = ScsiReply::Check(0x01, 0x00, 0x1D);
        r.Sense = {};
        r.Sense[0] = 0x72;
        r.Sense[1] = 0x01;
        r.Sense[3] = 0x1D;
        r.Sense[7] = 14;
        r.Sense[8] = 0x09;
        r.Sense[9] = 12;
        r.Sense[8 + 13] = status;
        r.SenseLength = 22;
        r.Transferred = 512;
        return r;
    };

    // In byte 1 the protocol is shifted left by one: 4, data in, gives 0x08, and 3, no data, gives
    // 0x06. Byte 2 is 0x0E for a read: from the device, counted in blocks, with the length in the
    // sector count. It is 0 when nothing is transferred.
    EXPECT_EQ(SatAtaTransport::PassThroughCdb({0, 1, 1, 0, 0, 0xA0, 0xEC}, true),
              (std::array<std::uint8_t, 16>{0x85, 0x08, 0x0E, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0xA0, 0xEC, 0}));
    EXPECT_EQ(SatAtaTransport::PassThroughCdb({0xD8, 1, 1, 0x4F, 0xC2, 0xA0, 0xB0}, false),
              (std::array<std::uint8_t, 16>{0x85, 0x06, 0x00, 0, 0xD8, 0, 1, 0, 1, 0, 0x4F, 0, 0xC2, 0xA0, 0xB0, 0}));

    struct Case {
        const char* what;
        ScsiReply reply;
        AtaStatus expected;
    };
    ScsiReply shortTransfer = ScsiReply::Good(100);
    // Sense key 5 with 0x20 or 0x24 means the command or a field of it is not supported, so asking
    // again is pointless: Refused. An aborted command, a short transfer or a transport error
    // concerns one command: Failed. With ATA registers returned, bit 0 of the status decides: 0x50
    // is done, 0x51 is an error.
    const Case cases[] = {
        {"good", ScsiReply::Good(512), AtaStatus::Done},
        {"short transfer", shortTransfer, AtaStatus::Failed},
        {"bridge without pass-through", ScsiReply::Check(0x05, 0x20), AtaStatus::Refused},
        {"invalid field", ScsiReply::Check(0x05, 0x24), AtaStatus::Refused},
        {"no rights", ScsiReply::Of(ScsiReply::Outcome::Refused), AtaStatus::Refused},
        {"device aborted", ScsiReply::Check(0x0B, 0x00), AtaStatus::Failed},
        {"status without error", ataSense(0x50), AtaStatus::Done},
        {"status with error", ataSense(0x51), AtaStatus::Failed},
        {"transport error", ScsiReply::Of(ScsiReply::Outcome::TransportError), AtaStatus::Failed},
    };
    for (const Case& c : cases) {
        auto scsi = std::make_unique<ScriptedScsi>();
        scsi->replies = {c.reply};
        SatAtaTransport ata(std::move(scsi), false);
        Sector s{};
        EXPECT_EQ(ata.Execute({0, 1, 1, 0, 0, 0xA0, 0xEC}, s), c.expected) << c.what;
    }

    // A time-out: that command and every later one fail, the later ones
    // without reaching the device.
    auto scsi = std::make_unique<ScriptedScsi>();
    // Taken before the move, since scsi is null afterwards and the test still needs to look at the
    // recorded commands.
    ScriptedScsi* raw = scsi.get();
    scsi->replies = {ScsiReply::Of(ScsiReply::Outcome::TimedOut)};
    SatAtaTransport ata(std::move(scsi), false);
    DiskInfoBlock block;
    EXPECT_EQ(ReadSmartData(ata, block), 0);
    // The script holds one reply, and a further command would have been answered as good. One
    // recorded command and a result of 0 show that the later ones failed inside the transport.
    EXPECT_EQ(raw->cdbs.size(), 1u);
}

// The SG_IO road itself: a file that is no device takes no commands, and
// identification through it ends with nothing, without a wait.
TEST(DiskIdentity, NonDeviceTakesNoCommands)
{
    const QString path = testmedia::writeTempFile(QStringLiteral("not-a-disk.bin"), std::vector<std::uint8_t>(4096, 0));
    auto scsi = SgScsiTransport::Open(path);
    // Opening a plain file works; the refusal comes when a command is sent.
    ASSERT_NE(scsi, nullptr);
    std::array<std::uint8_t, 36> data{};
    // Filled with a visible pattern so that the check for zeros shows the buffer was cleared by
    // the refused command.
    data.fill(0xEE);
    // An INQUIRY whose allocation length of 36 matches the buffer.
    const std::uint8_t inquiry[6] = {0x12, 0, 0, 0, 36, 0};
    const ScsiReply r = scsi->Execute(inquiry, data);
    EXPECT_EQ(r.Result, ScsiReply::Outcome::Refused);
    EXPECT_EQ(data, (std::array<std::uint8_t, 36>{}));  // nothing stale left behind

    auto ata = OpenAtaTransport(path);
    ASSERT_NE(ata, nullptr);
    DiskInfoBlock block;
    EXPECT_EQ(ReadSmartData(*ata, block), 0);
    EXPECT_TRUE(block == DiskInfoBlock{});
    EXPECT_EQ(OpenAtaTransport(QStringLiteral("/no/such/disk")), nullptr);
}

// The drive list identifies every fixed disk it lists, and only those.
TEST(DiskIdentity, DriveListIdentifiesFixedDisks)
{
    // Maps two image files as disks, the second one marked removable. It has to be set before
    // RefreshDevices, which picks up the map.
    setenv("BK_DEVICE_MAP",
           QStringLiteral("disk0=%1,disk1=%2:removable")
               .arg(testmedia::path("dl-mbr.img"), testmedia::path("dl-stick.img"))
               .toLocal8Bit()
               .constData(),
           1);
    RefreshDevices();
    std::vector<DriveId> asked;
    {
        // Answers for whatever id is asked and notes it, so the missing DiskInfo of the removable
        // disk cannot come from a failed open.
        ForcedFactory factory([&](DriveId id) -> std::unique_ptr<AtaTransport> {
            asked.push_back(id);
            return std::make_unique<FakeAta>(typicalDisk());
        });
        CCreateDiskDriveList().BuildDriveList();
    }
    {
        // Held while the nodes and their records are read through plain pointers.
        QMutexLocker lock(&DriveListLock());
        const DriveNode* n = App().DriveList;
        ASSERT_NE(n, nullptr);
        ASSERT_EQ(n->NodeType, NodeFixedDisk);
        ASSERT_NE(n->NodeRecord->DiskInfo, nullptr);
        EXPECT_EQ(n->NodeRecord->DiskInfo->Model(), QStringLiteral("WDC WD10EZEX-08WN4A0"));
        EXPECT_EQ(n->NodeRecord->DiskInfo->AttributeCount, 4);
        EXPECT_EQ(n->NextNode->NodeRecord->DiskInfo, nullptr);  // the removable disk
        // Cleared before the list is replaced below, so CurrentDrive does not keep pointing at a
        // node of the old list.
        App().CurrentDrive = nullptr;
    }
    // One request, for the first disk: the removable one is not even opened.
    EXPECT_EQ(asked, std::vector<DriveId>{0x80});
    InstallDriveList(nullptr, 0);
    // The variable goes before the second refresh, which would otherwise bring the two images back
    // for later tests.
    unsetenv("BK_DEVICE_MAP");
    RefreshDevices();
    SourceTable::Clear();
}
