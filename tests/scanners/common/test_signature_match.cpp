// The shared signature matcher and the "Raw Data" report of carved files.
#include <gtest/gtest.h>

#include <QString>
#include <cstring>
#include <map>
#include <vector>

#include "devices/GlobalApp.h"
#include "scanners/common/CarvedFiles.h"
#include "scanners/common/SignatureMatch.h"
#include "scanners/raw/RawFileSys.h"

namespace {

// Checks the signature matcher on small volumes held in memory, and the report that turns carved
// files into a "Raw Data" folder tree. For the matcher, header rows go into a SignatureIndex, and
// a MemoryVolume supplies callbacks through which sectors are read and free clusters found. The
// report tests start from lists of CarvedFileNode instead and collect what ReportCarvedFiles
// passes to its callback, in order. Both halves depend on state in App(), such as the found name,
// a stop request and the next raw item id, so the fixture or the test sets what it needs before
// the call.
HeaderRecord Row(const std::string& typeText, std::uint8_t typeId, const std::vector<std::uint8_t>& signature,
                 std::uint32_t sizeKb = 0, std::uint32_t offset = 0)
{
    HeaderRecord h;
    h.TypeText = typeText;
    h.TypeId = typeId;
    h.SizeKb = sizeKb;
    h.SignatureOffset = offset;
    h.SignatureLength = std::uint8_t(signature.size());
    // The copy takes its length from the vector alone, so a signature must fit into h.Signature.
    std::copy(signature.begin(), signature.end(), h.Signature.begin());
    h.Selected = 1;
    return h;
}

// A small volume in memory: clusters of spc sectors, read through the
// path reader as the scanners do with image files.
struct MemoryVolume {
    std::uint32_t spc = 2;
    std::vector<std::uint8_t> bytes;
    // Pairs of first cluster and cluster count: {5, 7} stands for clusters 5 to 11.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> free;
    int reads = 0;

    MemoryVolume(std::uint32_t clusters, std::uint32_t sectorsPerCluster) : spc(sectorsPerCluster)
    {
        // None of the signatures used in these tests begins with 0x11, so a cluster left untouched
        // never matches.
        bytes.assign(std::size_t(clusters) * spc * 512, 0x11);
    }
    std::uint8_t* Cluster(std::uint32_t c) { return bytes.data() + std::size_t(c) * spc * 512; }
    // The callbacks hold a pointer to this volume and the source one to the parser, so both must
    // stay in place for as long as the source is used.
    SignatureMatchSource Source(RawFileSys& parser, bool clusterGrowth)
    {
        SignatureMatchSource s;
        s.parser = &parser;
        s.readThroughPath = 1;
        s.pathReader = [this](std::uint64_t sector, void* out, std::uint32_t n) {
            ++reads;
            // A read that would run past the end fails as a whole, without a partial copy.
            if ((sector + n) * 512 > bytes.size()) return 0;
            std::memcpy(out, bytes.data() + sector * 512, std::size_t(n) * 512);
            return 1;
        };
        s.clusterGrowth = clusterGrowth;
        s.sectorsPerCluster = spc;
        s.clusterCount = bytes.size() / (spc * 512);
        // The count is copied into the callback, because s is a local, so clusterCount must be set
        // before this line. A new cursor for each call carries no position over from the last one.
        s.nextFreeCluster = [this, n = s.clusterCount](std::uint64_t from) {
            FreeExtentCursor cursor(free);
            return cursor.NextFree(from, n);
        };
        s.clusterSector = [this](std::uint64_t c) { return c * spc; };
        return s;
    }
};

const std::vector<std::uint8_t> kUserSig{'U', 'S', 'R', '1'};
const std::vector<std::uint8_t> kStopSig{'S', 'T', 'O', 'P'};

class SignatureMatchTest : public testing::Test {
protected:
    void SetUp() override
    {
        App().SetWorkerEnded();
        App().FoundName.clear();
    }
    RawFileSys parser;
};

}  // namespace

TEST_F(SignatureMatchTest, UserTypesGrowOverFreeClustersUntilTheLimitOrTheNextSignature)
{
    // Clusters of 1 KiB; cluster 4 is in use; cluster 7 starts another file.
    struct Case {
        // In the third case the file takes clusters 2, 3, 5 and 6, skipping 4, which makes 4 *
        // 1024 = 4096 bytes. In the last it takes 2, 3 and 5 to 11, nine clusters, and ends there
        // although 64 KB are allowed.
        const char* what;
        std::uint32_t sizeKb;
        bool stopAt7;
        std::uint64_t size;
    } cases[] = {
        {"limit within the first cluster: that cluster", 1, true, 1024},
        {"limit of two clusters", 2, true, 2048},
        {"grows over free clusters 3, 5, 6 and stops before 7", 64, true, 4096},
        {"without a signature at 7 it runs to the volume's free end", 64, false, 9 * 1024},
    };
    for (const Case& c : cases) {
        MemoryVolume v(12, 2);
        v.free = {{2, 2}, {5, 7}};  // 2,3 and 5..11
        std::memcpy(v.Cluster(2), kUserSig.data(), kUserSig.size());
        if (c.stopAt7) std::memcpy(v.Cluster(7), kStopSig.data(), kStopSig.size());
        const SignatureIndex index({Row("USR", 240, kUserSig, c.sizeKb), Row("STP", 241, kStopSig, 4)});
        SignatureMatcher matcher(index);
        SignatureMatchSource src = v.Source(parser, true);
        FoundItemRecord record;
        // A value that must be gone afterwards: the match has to clear the time, not leave what
        // the record held before.
        record.CreatedTime = 99;
        char16_t typeName[kTypeNameUnits] = {};
        std::uint8_t exact = 0;
        // Cluster 2 begins at sector 4, as a cluster has two sectors; both numbers describe the
        // same place.
        ASSERT_EQ(matcher.Match(src, v.Cluster(2), 1024, typeName, true, &record, 4, 2, &exact), 1) << c.what;
        // The unary plus hands EXPECT_EQ a temporary value; without it the macro would bind a
        // reference to the record's field.
        EXPECT_EQ(+record.Size, c.size) << c.what;
        EXPECT_EQ(exact, 1) << c.what;
        EXPECT_EQ(+record.CreatedTime, 0u) << c.what;
        EXPECT_EQ(QString::fromUtf16(typeName), QStringLiteral("USR")) << c.what;
    }
}

TEST_F(SignatureMatchTest, SectorGrowthStopsAtTheNextSignature)
{
    MemoryVolume v(8, 1);
    std::memcpy(v.Cluster(1), kUserSig.data(), kUserSig.size());
    std::memcpy(v.Cluster(4), kStopSig.data(), kStopSig.size());
    // The limit of 100 KB is far beyond the eight sectors of the volume, so only the signature in
    // sector 4 can end the file after three. The list of free extents is empty, which does not
    // hold back growth by sectors.
    const SignatureIndex index({Row("USR", 240, kUserSig, 100), Row("STP", 241, kStopSig, 4)});
    SignatureMatcher matcher(index);
    const SignatureMatchSource src = v.Source(parser, false);
    FoundItemRecord record;
    std::uint8_t exact = 0;
    QString type;
    ASSERT_EQ(matcher.Match(src, v.Cluster(1), 512, record, 1, 1, exact, type), 1);
    EXPECT_EQ(+record.Size, 3u * 512);  // sectors 1, 2, 3
    EXPECT_EQ(type, QStringLiteral("USR"));
}

TEST_F(SignatureMatchTest, AnEarlierRowWhoseParserRefusesLeavesTheClusterToALaterRow)
{
    // Both rows match; the JPEG parser refuses bytes that are no JPEG.
    MemoryVolume v(4, 1);
    const std::vector<std::uint8_t> jpeg{0xFF, 0xD8, 0xFF};
    std::memcpy(v.Cluster(0), jpeg.data(), jpeg.size());
    // The order of the rows matters: the longer JPEG signature is tried and refused first, and
    // only then may the two-byte row claim the same bytes.
    const SignatureIndex index({Row("JPEG, JPG", 14, jpeg), Row("Mine", 250, {0xFF, 0xD8}, 1)});
    SignatureMatcher matcher(index);
    const SignatureMatchSource src = v.Source(parser, false);
    parser.SetReadBlock(0, v.bytes.data(), v.bytes.size());
    parser.SetSourceEnd(4);
    FoundItemRecord record;
    std::uint8_t exact = 0;
    QString type;
    ASSERT_EQ(matcher.Match(src, v.Cluster(0), 512, record, 0, 0, exact, type), 1);
    EXPECT_EQ(type, QStringLiteral("Mine"));
    EXPECT_EQ(+record.Size, 1024u);  // two sectors reach its 1 KB limit
    // The parser belongs to the fixture and outlives v, so it must let go of the volume's bytes
    // before they are destroyed.
    parser.ClearReadBlock();
}

TEST_F(SignatureMatchTest, ProbeModeAnswersWithoutReadingAndResetsTheScratchState)
{
    MemoryVolume v(4, 1);
    std::memcpy(v.Cluster(1), kStopSig.data(), kStopSig.size());
    const SignatureIndex index({Row("STP", 241, kStopSig, 4)});
    SignatureMatcher matcher(index);
    const SignatureMatchSource src = v.Source(parser, false);
    App().FoundName = QStringLiteral("left over");
    App().OfficeKindFlags = {1, 1, 1, 0, 1, 1, 1, 1, 0, 1};
    // Without a type name, record or exact flag to fill, the matcher only answers whether a row
    // matches.
    EXPECT_EQ(matcher.Match(src, v.Cluster(1), 512, nullptr, false, nullptr, 1, 1, nullptr), 1);
    EXPECT_EQ(matcher.Match(src, v.Cluster(0), 512, nullptr, false, nullptr, 0, 0, nullptr), 0);
    EXPECT_EQ(v.reads, 0);
    EXPECT_TRUE(App().FoundName.isEmpty());
    // The first three flags keep their value; the seven after them are cleared, whatever they
    // held.
    const std::array<std::uint8_t, 10> expected{1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(App().OfficeKindFlags, expected);
    // A signature that would reach past the readable bytes does not match.
    EXPECT_EQ(matcher.Match(src, v.Cluster(1), 3, nullptr, false, nullptr, 1, 1, nullptr), 0);
}

TEST(FreeExtentCursor, FindsTheNextFreeClusterForwardsAndBackwards)
{
    // Clusters 2 and 3, 10, and 20 to 24 are free. The last extent is empty and must not make
    // cluster 0 free, which the first query checks.
    const FreeExtentCursor::Extents e{{2, 2}, {10, 1}, {20, 5}, {0, 0}};
    FreeExtentCursor c(e);
    EXPECT_EQ(c.NextFree(0, 100), 2u);
    EXPECT_EQ(c.NextFree(3, 100), 3u);
    EXPECT_EQ(c.NextFree(4, 100), 10u);
    EXPECT_EQ(c.NextFree(11, 100), 20u);
    // Past the last free cluster the answer is the given end, so a caller has to compare the
    // result with the end it passed.
    EXPECT_EQ(c.NextFree(25, 100), 100u);
    // The same cursor was just beyond the last extent, so it has to go back rather than only
    // search onwards.
    EXPECT_EQ(c.NextFree(1, 100), 2u);  // back again
    EXPECT_EQ(c.NextFree(11, 22), 20u);
    EXPECT_EQ(c.NextFree(11, 15), 15u);  // none before the end
    EXPECT_TRUE(c.IsFree(24));
    EXPECT_FALSE(c.IsFree(9));
}

namespace {

struct Reported {
    FoundItemRecord record;
    QString name;
};

std::vector<Reported> Report(std::vector<CarvedFileNode>& nodes, std::vector<RawTypeFolderNode>& folders,
                             const CarvedReportStyle& style)
{
    std::vector<Reported> out;
    // Record and name are copied at each call, so the result keeps the order of the report, in
    // which a folder comes before its files.
    ReportCarvedFiles(nodes, folders, style, [&](FoundItemRecord& r, const QString& n) { out.push_back({r, n}); });
    return out;
}

CarvedFileNode Node(const QString& type, std::uint64_t start, std::uint64_t size = 1000)
{
    FoundItemRecord r;
    r.Size = size;
    r.CreatedTime = 0x01D0000000000000ull;
    r.Preview1Offset = 10;
    r.Preview1Length = 20;
    r.TrackOrVariant = 3;
    r.DiscMode = 0x40;
    // The empty name makes the report build one from the start and the type, such as
    // "123456.JPEG".
    return MakeCarvedFileNode(r, type, 8, start, QString());
}

}  // namespace

TEST(CarvedFiles, ReportBuildsRawDataWithTypeFoldersAndNames)
{
    App().SetWorkerEnded();
    App().NextRawItemId = -16;
    std::vector<CarvedFileNode> nodes{Node(QStringLiteral("JPEG"), 123456), Node(QStringLiteral("PDF"), 7, 5000000000ull)};
    FoundItemRecord withName;
    withName.Size = 10;
    nodes.push_back(MakeCarvedFileNode(withName, QStringLiteral("JPEG"), 8, 99, QStringLiteral("a/b:c\\d")));
    nodes.push_back(MakeCarvedFileNode(withName, QString(), 8, 55, QString()));  // Office without an application
    std::vector<RawTypeFolderNode> folders;
    const auto items = Report(nodes, folders, CarvedReportStyle{});
    // One "Raw Data" folder, three type folders (JPEG, PDF and the one without a type) and four
    // files. The second JPEG file goes into the existing folder, so item 5 is a file and not a new
    // folder.
    ASSERT_EQ(items.size(), 8u);
    EXPECT_EQ(items[0].name, QStringLiteral("Raw Data"));
    // Ids are counted as signed numbers and stored unsigned: -16 becomes 4294967296 - 16 =
    // 4294967280.
    EXPECT_EQ(+items[0].record.Id, 4294967280u);
    EXPECT_EQ(+items[0].record.ParentId, 5u);
    EXPECT_EQ(items[0].record.Flags & kFlagContiguous, kFlagContiguous);
    EXPECT_EQ(items[1].name, QStringLiteral("JPEG"));
    EXPECT_EQ(+items[1].record.ParentId, 4294967280u);
    EXPECT_EQ(items[2].name, QStringLiteral("123456.JPEG"));
    EXPECT_EQ(+items[2].record.ParentId, +items[1].record.Id);
    EXPECT_EQ(+items[2].record.Start, 123456u);
    EXPECT_EQ(+items[2].record.Preview1Length, 20u);
    EXPECT_EQ(items[2].record.TrackOrVariant, 3);
    EXPECT_EQ(items[2].record.DiscMode & 0x40, 0x40);
    EXPECT_EQ(items[3].name, QStringLiteral("PDF"));
    EXPECT_EQ(+items[4].record.Size, 5000000000ull);  // sizes beyond 32 bits stay whole
    EXPECT_EQ(items[5].name, QStringLiteral("a-b-c-d.JPEG"));
    EXPECT_EQ(+items[5].record.ParentId, +items[1].record.Id);
    EXPECT_EQ(items[7].name, QStringLiteral("55."));
    EXPECT_TRUE(nodes.empty());
    // Ids count down without gaps; the next id is left for the next report.
    EXPECT_EQ(App().NextRawItemId, std::int32_t(-16 - 8));
}

TEST(CarvedFiles, FullTypeFoldersOpenNumberedOnesAndNamesIgnoreCase)
{
    struct Case {
        CarvedReportStyle style;
        int files;
        // A folder takes one file more than the style's number: with 10000, the first folder gets
        // 10001 files. The second gets 10002 + 1 - 10001 = 2, the last "JPEG" file and the "jpeg"
        // one.
        int firstFolderFiles;
    } cases[] = {{{kNtfsRootId, 10000}, 10002, 10001}, {{0, 2500}, 2502, 2501}};
    for (const Case& c : cases) {
        App().SetWorkerEnded();
        App().NextRawItemId = -16;
        std::vector<CarvedFileNode> nodes;
        for (int i = 0; i < c.files; ++i) nodes.push_back(Node(QStringLiteral("JPEG"), std::uint64_t(i)));
        nodes.push_back(Node(QStringLiteral("jpeg"), 1u << 30));
        std::vector<RawTypeFolderNode> folders;
        const auto items = Report(nodes, folders, c.style);
        std::map<std::uint32_t, int> perFolder;
        for (const Reported& r : items)
            if (r.record.Attributes == kAttrFile) ++perFolder[r.record.ParentId];
        // Exactly two folders also shows that the lower-case type did not open a folder of its
        // own.
        ASSERT_EQ(folders.size(), 2u);
        EXPECT_EQ(folders[0].name, QStringLiteral("JPEG"));
        EXPECT_EQ(folders[1].name, QStringLiteral("JPEG1"));
        EXPECT_EQ(perFolder[std::uint32_t(folders[0].ownId)], c.firstFolderFiles);
        EXPECT_EQ(perFolder[std::uint32_t(folders[1].ownId)], c.files + 1 - c.firstFolderFiles);
        EXPECT_EQ(+items[0].record.ParentId, c.style.rawDataParentId);
    }
}

TEST(CarvedFiles, NothingCarvedAddsNoFolderButUsesTheRootId)
{
    App().SetWorkerEnded();
    App().NextRawItemId = -16;
    std::vector<CarvedFileNode> nodes;
    std::vector<RawTypeFolderNode> folders;
    EXPECT_TRUE(Report(nodes, folders, CarvedReportStyle{}).empty());
    // The id meant for "Raw Data" is used up even though no folder is reported, so the counter
    // moves from -16 to -17.
    EXPECT_EQ(App().NextRawItemId, -17);
}

TEST(CarvedFiles, AStopRequestEndsTheReportAndDropsTheRest)
{
    App().NextRawItemId = -16;
    App().SetStopRequested();
    std::vector<CarvedFileNode> nodes{Node(QStringLiteral("PNG"), 1)};
    std::vector<RawTypeFolderNode> folders;
    EXPECT_TRUE(Report(nodes, folders, CarvedReportStyle{}).empty());
    // The list is emptied although nothing was reported, so the caller cannot resume the report
    // from it after a stop.
    EXPECT_TRUE(nodes.empty());
    App().SetWorkerEnded();
}
