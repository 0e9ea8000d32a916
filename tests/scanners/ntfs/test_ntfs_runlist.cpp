// Run lists: decoding, the 14-byte entries and the compression-unit shape.
#include "tests/scanners/ntfs/NtfsTestSupport.h"

#include "scanners/ntfs/NtfsRunList.h"

using namespace ntfs;

namespace {

RunListStatus decode(const std::vector<std::uint8_t>& bytes, std::vector<RunExtent>& runs)
{
    runs.clear();
    return DecodeRunList(ByteReader(bytes.data(), bytes.size()), 0, 0, runs);
}

}  // namespace

TEST(NtfsRunList, DecodesRunsHolesAndSignedDeltas)
{
    // 3 clusters at 0x1000; 2 at 0x1000 - 0x10; a hole of 5; 1 at + 0x200.
    const std::vector<std::uint8_t> bytes = {0x21, 0x03, 0x00, 0x10, 0x11, 0x02, 0xF0, 0x01, 0x05,
                                             0x21, 0x01, 0x00, 0x02, 0x00};
    std::vector<RunExtent> runs;
    ASSERT_EQ(decode(bytes, runs), RunListStatus::Ok);
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[0].lcn, 0x1000);
    EXPECT_TRUE(runs[0].first);
    EXPECT_EQ(runs[1].lcn, 0x0FF0);
    EXPECT_EQ(runs[1].storedField, 0xF0u);
    EXPECT_EQ(runs[1].fieldBytes, 1);
    EXPECT_TRUE(runs[2].hole());
    EXPECT_EQ(runs[2].vcn, 5u);
    EXPECT_EQ(runs[2].length, 5u);
    EXPECT_EQ(runs[3].lcn, 0x11F0);  // a hole leaves the running cluster alone
    EXPECT_EQ(runs[3].vcn, 10u);
    EXPECT_EQ(RunClusters(runs), 11u);
    EXPECT_EQ(FindRun(runs, 9), &runs[2]);
    EXPECT_EQ(FindRun(runs, 11), nullptr);
}

TEST(NtfsRunList, SignBitOfEveryFieldWidth)
{
    // Start at a high cluster, then step back by -1 written in 1 to 4 bytes.
    for (int width = 1; width <= 4; ++width) {
        std::vector<std::uint8_t> bytes = {0x41, 0x01, 0x00, 0x00, 0x00, 0x01};
        bytes.push_back(std::uint8_t(0x01 | (width << 4)));
        bytes.push_back(0x01);
        for (int i = 0; i < width; ++i) bytes.push_back(0xFF);
        bytes.push_back(0);
        std::vector<RunExtent> runs;
        ASSERT_EQ(decode(bytes, runs), RunListStatus::Ok) << width;
        EXPECT_EQ(runs[1].lcn, 0x01000000 - 1) << width;
    }
}

TEST(NtfsRunList, EmptyAndDamagedLists)
{
    struct Case {
        std::vector<std::uint8_t> bytes;
        RunListStatus status;
        std::size_t runs;
    };
    const std::vector<Case> cases = {
        {{0x00}, RunListStatus::Empty, 0},
        {{}, RunListStatus::Empty, 0},
        {{0x10, 0x05, 0x00}, RunListStatus::Bad, 0},                    // no length bytes
        {{0x91, 0x01, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0}, RunListStatus::Bad, 0},  // a 9-byte cluster field
        {{0x11, 0x04, 0x20, 0x11, 0x02}, RunListStatus::Bad, 1},        // cut short after one run
        {{0x11, 0x04, 0x20, 0x11, 0x02, 0x80, 0x00}, RunListStatus::Bad, 1},  // below cluster 0
        {{0x11, 0x00, 0x20, 0x00}, RunListStatus::Bad, 0},              // a run of no clusters
        // The most negative 8-byte delta, and one reaching past 2^63.
        {{0x81, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x00}, RunListStatus::Bad, 0},
        {{0x81, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x81, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
          0xFF, 0x7F, 0x00},
         RunListStatus::Bad, 0},
        {{0x01, 0x05, 0x00}, RunListStatus::Ok, 1},                     // a hole alone
        // 64-bit fields: beyond 2^32 clusters.
        {{0x51, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}, RunListStatus::Ok, 1},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::vector<RunExtent> runs;
        EXPECT_EQ(decode(cases[i].bytes, runs), cases[i].status) << i;
        EXPECT_EQ(runs.size(), cases[i].runs) << i;
    }
}

TEST(NtfsRunList, DataRunEntriesKeepTheStoredFields)
{
    // Two run lists read as one sequence: each begins with 'S'.
    std::vector<RunExtent> runs;
    const std::vector<std::uint8_t> a = {0x21, 0x08, 0x00, 0x01, 0x11, 0x02, 0xFE, 0x00};
    const std::vector<std::uint8_t> b = {0x21, 0x04, 0x00, 0x03, 0x00};
    ASSERT_EQ(DecodeRunList(ByteReader(a.data(), a.size()), 0, 0, runs), RunListStatus::Ok);
    ASSERT_EQ(DecodeRunList(ByteReader(b.data(), b.size()), 0, 10, runs), RunListStatus::Ok);
    std::vector<DataRunEntry> entries;
    ASSERT_TRUE(ToDataRunEntries(runs, entries));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].marker, 'S');
    EXPECT_EQ(entries[1].marker, 'M');
    EXPECT_EQ(+entries[1].lcnField, 0xFEu);  // as stored, not sign-extended
    EXPECT_EQ(entries[1].lcnSize, 1);
    EXPECT_EQ(entries[2].marker, 'S');
    EXPECT_EQ(+entries[2].lcnField, 0x300u);
    EXPECT_EQ(runs[2].vcn, 10u);

    // A field wider than the entry holds cannot be written as one.
    const std::vector<std::uint8_t> wide = {0x51, 0x01, 0, 0, 0, 0, 1, 0};
    runs.clear();
    ASSERT_EQ(DecodeRunList(ByteReader(wide.data(), wide.size()), 0, 0, runs), RunListStatus::Ok);
    EXPECT_FALSE(ToDataRunEntries(runs, entries));
}

TEST(NtfsRunList, CompressionUnitsOfCompressedFiles)
{
    struct Expect {
        std::uint32_t length, lcnField;
        std::uint8_t lcnSize, unitFlag, holeFlag;
    };
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::vector<Expect> entries;
    };
    const std::vector<Case> cases = {
        // 40 clusters of data then a hole of 8: two stored units, and a unit
        // of 8 compressed clusters right after them.
        {"40 + hole 8", {0x11, 40, 0x20, 0x01, 8, 0x00},
         {{32, 0x20, 1, 0, 0}, {8, 0x20 + 32, 0, 1, 0}, {8, 0, 0, 1, 0}}},
        // 10 compressed clusters, 6 of filler, then a true hole of 16.
        {"10 + hole 22", {0x11, 10, 0x20, 0x01, 22, 0x00}, {{10, 0x20, 1, 1, 0}, {6, 0, 0, 1, 0}, {16, 0, 0, 0, 1}}},
        // A whole unit of data, then a hole: the hole is a true hole.
        {"16 + hole 16", {0x11, 16, 0x20, 0x01, 16, 0x00}, {{16, 0x20, 1, 0, 0}, {16, 0, 0, 0, 1}}},
        // A unit whose data follows a negative delta: the split entry still
        // starts after the whole units of its own run.
        {"negative delta", {0x11, 16, 0x40, 0x11, 20, 0xF0, 0x01, 12, 0x00},
         {{16, 0x40, 1, 0, 0}, {16, 0xF0, 1, 0, 0}, {4, 0xF0 + 16, 0, 1, 0}, {12, 0, 0, 1, 0}}},
    };
    for (const Case& c : cases) {
        std::vector<RunExtent> runs;
        ASSERT_EQ(DecodeRunList(ByteReader(c.bytes.data(), c.bytes.size()), 0, 0, runs), RunListStatus::Ok) << c.what;
        std::vector<CompressedRunEntry> entries;
        std::uint64_t sectors = 0;
        ASSERT_TRUE(ToCompressedRunEntries(runs, 8, entries, sectors)) << c.what;
        EXPECT_EQ(sectors, RunClusters(runs) * 8) << c.what;
        ASSERT_EQ(entries.size(), c.entries.size()) << c.what;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(+entries[i].length, +c.entries[i].length) << c.what << ' ' << i;
            EXPECT_EQ(+entries[i].lcnField, +c.entries[i].lcnField) << c.what << ' ' << i;
            EXPECT_EQ(entries[i].lcnSize, c.entries[i].lcnSize) << c.what << ' ' << i;
            EXPECT_EQ(entries[i].unitFlag, c.entries[i].unitFlag) << c.what << ' ' << i;
            EXPECT_EQ(entries[i].holeFlag, c.entries[i].holeFlag) << c.what << ' ' << i;
        }
    }
}
