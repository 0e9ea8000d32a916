// The signature database: its record format, the file this build writes
// from the source table, loading (also of damaged files) and the active list.
#include <gtest/gtest.h>

#include <QFile>
#include <QTextStream>
#include <map>
#include <set>

#include "scanners/raw/HeaderList.h"
#include "scanners/raw/HeaderRecord.h"
#include "support/TestMedia.h"
#include "tests/scanners/raw/RawTestSupport.h"

namespace {

// Builds header records in memory, writes them as database files and checks what HeaderList makes
// of them, then holds the database of this build against its source table. The damage and count
// tests run row() through writeDb() into HeaderList::Load, which fills FileOrder with the complete
// records and ActiveHeaderList with those fit for use. readTable() parses the source text on its
// own, so that an error in the built file can't hide in a shared parser. The tick test skips
// files: it sets FileOrder by hand and calls RebuildActiveHeaderList.
HeaderRecord row(std::uint8_t id, std::uint32_t own, std::uint8_t selected, std::string sig = "AB", std::uint32_t off = 0)
{
    HeaderRecord r;
    r.Description = "Test Files";
    r.DescriptionLength = 10;
    r.TypeText = "TST";
    r.TypeTextLength = 3;
    r.SignatureOffset = off;
    r.SignatureLength = std::uint8_t(sig.size());
    std::copy_n(sig.begin(), std::min<std::size_t>(sig.size(), 15), r.Signature.begin());
    r.Selected = selected;
    r.Reserved313 = 1;
    r.TypeId = id;
    r.SizeKb = 16;
    r.BuiltIn = 1;
    r.Group = GroupDocument;
    r.OwnRow = own;
    return r;
}

// Rows are laid end to end with no file header, so the file's size is 328 bytes a row plus
// extraBytes. Keep extraBytes below 328: from there on the filler would count as a complete
// record.
QString writeDb(const QString& name, const std::vector<HeaderRecord>& rows, std::size_t extraBytes = 0)
{
    std::vector<std::uint8_t> bytes;
    for (const HeaderRecord& r : rows) {
        const auto rec = EncodeHeaderRecord(r);
        bytes.insert(bytes.end(), rec.begin(), rec.end());
    }
    bytes.resize(bytes.size() + extraBytes, 0x5A);
    return testmedia::writeTempFile(name, bytes);
}

// The source table's rows: type id, own flag, size, offset, signature bytes, type text.
struct TableRow {
    int id, own, group, kb, offset;
    // sig holds the decoded bytes, not the table's spelling of them, and may contain zero bytes.
    std::string sig, typeText, description;
};

// A file that can't be opened gives no rows, and a line without exactly 8 tab-separated fields is
// passed over; the caller's comparison of row counts is what brings either to light.
std::vector<TableRow> readTable()
{
    std::vector<TableRow> rows;
    QFile f(rawtest::sourceTable());
    if (!f.open(QIODevice::ReadOnly)) return rows;
    while (!f.atEnd()) {
        // chopped(1) takes off the newline, so the last line of the table needs one too, or its
        // description loses a character.
        const QByteArray line = f.readLine().chopped(1);
        if (line.isEmpty() || line.startsWith('#')) continue;
        const QList<QByteArray> c = line.split('\t');
        if (c.size() != 8) continue;
        // The empty braces hold the place of sig, which is decoded from c[5] below.
        TableRow r{c[0].toInt(), c[1].toInt(), c[2].toInt(), c[3].toInt(), c[4].toInt(), {}, c[6].toStdString(),
                   c[7].toStdString()};
        const QByteArray s = c[5];
        // The signature column mixes hex pairs and quoted text, with spaces between them ignored:
        // FF D8 "JFIF" gives six bytes, two from the pairs and four from the text.
        for (int i = 0; i < s.size();) {
            if (s[i] == ' ') {
                ++i;
            } else if (s[i] == '"') {
                // Quoted text runs to the next quote with no escapes, so a quote within a
                // signature has to be written as the pair 22.
                const int j = s.indexOf('"', i + 1);
                r.sig += s.mid(i + 1, j - i - 1).toStdString();
                i = j + 1;
            } else {
                r.sig.push_back(char(s.mid(i, 2).toInt(nullptr, 16)));
                i += 2;
            }
        }
        rows.push_back(r);
    }
    return rows;
}

}  // namespace

TEST(HeaderRecordFormat, FieldsAreBigEndianWhereTheFormatSaysAndRoundTrip)
{
    // 300 is 0x012C and 1024 is 0x0400: each has two different low bytes, so a wrong byte order
    // shows in the checks below.
    HeaderRecord r = row(14, 1, 1, "\xFF\xD8\xFF", 300);
    r.SizeKb = 1024;
    const auto bytes = EncodeHeaderRecord(r);
    ASSERT_EQ(bytes.size(), 328u);
    EXPECT_EQ(std::vector<int>(bytes.begin() + 292, bytes.begin() + 296), (std::vector<int>{0, 0, 1, 0x2C}));
    EXPECT_EQ(std::vector<int>(bytes.begin() + 315, bytes.begin() + 319), (std::vector<int>{0, 0, 4, 0}));
    EXPECT_EQ(std::vector<int>(bytes.begin() + 268, bytes.begin() + 272), (std::vector<int>{0, 10, 0, 0}));
    // This four-byte field is stored low byte first, unlike the offset and the size, so a swap
    // must leave it alone.
    EXPECT_EQ(std::vector<int>(bytes.begin() + 321, bytes.begin() + 325), (std::vector<int>{1, 0, 0, 0}));
    HeaderRecord back;
    ASSERT_TRUE(DecodeHeaderRecord(ByteReader(bytes.data(), bytes.size()), back));
    EXPECT_EQ(back.SignatureOffset, 300u);
    EXPECT_EQ(back.SizeKb, 1024u);
    EXPECT_EQ(back.TypeText, "TST");
    EXPECT_EQ(back.OwnRow, 1u);
    // One byte short of a record must be refused.
    EXPECT_FALSE(DecodeHeaderRecord(ByteReader(bytes.data(), 327), back));

    // Swapping twice gives the file's bytes again.
    auto raw = bytes;
    SwapHeaderRecord(raw.data());
    // After the swap the low byte comes first: 0x2C + (0x01 << 8) = 44 + 256 = 300.
    EXPECT_EQ(raw[292] | raw[293] << 8, 300);
    EXPECT_EQ(raw[268], 10);
    SwapHeaderRecord(raw.data());
    EXPECT_EQ(raw, bytes);
    const std::uint8_t be[4] = {0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(ReadBigEndian32(be), 0x12345678u);
    EXPECT_EQ(ReadBigEndian16(be), 0x1234u);
}

TEST(HeaderDatabaseFile, BuiltFileHoldsEveryTypeAndLoadsBackFieldForField)
{
    const QString path = rawtest::builtDatabase();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    const qint64 size = f.size();
    EXPECT_EQ(size % 328, 0);

    HeaderList list;
    const HeaderLoadReport rep = list.Load(path);
    EXPECT_TRUE(rep.ok()) << rep.Summary(path).toStdString();
    EXPECT_EQ(qint64(list.FileOrder.size()), size / 328);
    std::set<int> ids;
    for (const HeaderRecord& r : list.FileOrder) ids.insert(r.TypeId);
    // With ids counted from 0, 236 different ones and a largest of 235 leave no gap.
    EXPECT_EQ(ids.size(), 236u);
    EXPECT_EQ(*ids.rbegin(), 235);
    EXPECT_EQ(list.FileOrder.back().TypeId, 235) << "user rows take the last row's type id + 1";

    const std::vector<TableRow> table = readTable();
    // Has to stop the test here, since the loop uses one index for both lists.
    ASSERT_EQ(table.size(), list.FileOrder.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        const HeaderRecord& r = list.FileOrder[i];
        SCOPED_TRACE("row " + std::to_string(i + 1));
        EXPECT_EQ(r.TypeId, table[i].id);
        EXPECT_EQ(int(r.OwnRow), table[i].own);
        EXPECT_EQ(r.Group, table[i].group);
        EXPECT_EQ(int(r.SizeKb), table[i].kb);
        EXPECT_EQ(int(r.SignatureOffset), table[i].offset);
        // Built from SignatureLength and not from a terminator, so signatures with zero bytes
        // compare in full.
        EXPECT_EQ(std::string(r.Signature.begin(), r.Signature.begin() + r.SignatureLength), table[i].sig);
        EXPECT_EQ(r.TypeText, table[i].typeText);
        EXPECT_EQ(r.Description, table[i].description);
        EXPECT_EQ(r.TypeTextLength, table[i].typeText.size());
        EXPECT_EQ(r.Selected, 1);
        EXPECT_EQ(r.BuiltIn, 1);
        EXPECT_TRUE(r.Usable());
    }
    // Specific rows stand before the generic ones they would shadow.
    auto firstIndex = [&](int id) {
        // Order matters because a file can match several rows. An id without a row gives
        // table.size(), a place behind every row.
        for (std::size_t i = 0; i < table.size(); ++i)
            if (table[i].id == id) return i;
        return table.size();
    };
    EXPECT_LT(firstIndex(72), firstIndex(92)) << "Office Open XML before ZIP";
    EXPECT_LT(firstIndex(3), firstIndex(15)) << "camera raws before TIFF";
    EXPECT_LT(firstIndex(0), firstIndex(15));
    EXPECT_LT(firstIndex(74), firstIndex(77)) << "PDF before PDF-based Illustrator";
    EXPECT_LT(firstIndex(75), firstIndex(71)) << "compound-document formats before Office";
}

TEST(HeaderListLoad, CompleteRecordsOnlyAndEveryRowActiveAfterLoad)
{
    struct Case {
        std::size_t rows, extra, expect;
    };
    // The second file is 328 + 72 = 400 bytes, one record and a partial one; the third has 100
    // bytes and no record at all.
    for (const Case c : {Case{2, 0, 2}, Case{1, 72, 1}, Case{0, 100, 0}}) {
        std::vector<HeaderRecord> rows;
        // Row 0 is unticked and row 1 ticked, so the count of active rows shows that Load doesn't
        // go by the stored tick.
        for (std::size_t i = 0; i < c.rows; ++i) rows.push_back(row(std::uint8_t(i), 1, std::uint8_t(i % 2)));
        const QString path = writeDb(QStringLiteral("db%1.cfg").arg(c.rows * 1000 + c.extra), rows, c.extra);
        HeaderList list;
        const HeaderLoadReport rep = list.Load(path);
        EXPECT_EQ(list.FileOrder.size(), c.expect);
        EXPECT_EQ(list.ActiveHeaderList.size(), c.expect) << "unticked rows are active right after a load";
        EXPECT_EQ(rep.trailingBytes, c.extra);
        // The summary stays empty only for a clean load: a file without any record must give a
        // message even if nothing else is wrong.
        EXPECT_EQ(rep.Summary(path).isEmpty(), c.extra == 0 && c.expect > 0);
    }
}

TEST(HeaderListLoad, DamagedRowsAreSkippedAndReported)
{
    std::vector<HeaderRecord> rows = {row(1, 1, 1, "GOOD"), row(2, 1, 1, ""), row(3, 1, 1, "GOOD", 509),
                                      row(4, 1, 1, "LAST", 508)};
    HeaderRecord tooLong = row(5, 1, 1, "X");
    // Set after row(), which would have taken the length from the one-byte signature.
    tooLong.SignatureLength = 16;
    // The file order is now 1, 5, 2, 3, 4, with good rows at both ends, so loading must go on past
    // the bad ones.
    rows.insert(rows.begin() + 1, tooLong);
    const QString path = writeDb(QStringLiteral("damaged.cfg"), rows, 10);
    HeaderList list;
    const HeaderLoadReport rep = list.Load(path);
    EXPECT_EQ(list.FileOrder.size(), 5u) << "kept for a rewrite";
    ASSERT_EQ(list.ActiveHeaderList.size(), 2u);
    EXPECT_EQ(list.ActiveHeaderList[0].TypeId, 1);
    EXPECT_EQ(list.ActiveHeaderList[1].TypeId, 4) << "offset 508 + 4 bytes still lies in the first sector";
    // Skipped are row 5 (length 16), row 2 (empty signature) and row 3, whose 509 + 4 = 513 bytes
    // pass the end of a 512-byte sector.
    EXPECT_EQ(rep.skipped, 3u);
    // Three skipped rows and the partial record of 10 bytes.
    EXPECT_EQ(rep.problems.size(), 4);
    const QString msg = rep.Summary(path);
    EXPECT_TRUE(msg.contains(QStringLiteral("2 of 5 records"))) << msg.toStdString();
    EXPECT_TRUE(msg.contains(QStringLiteral("partial last record")));
}

TEST(HeaderListLoad, MissingFileLeavesCarvingOffWithAMessage)
{
    HeaderList list;
    // A row left from before shows that a failed load empties the active list instead of keeping
    // old signatures.
    list.ActiveHeaderList.push_back(row(1, 1, 1));
    const QString path = testmedia::tempDir() + QStringLiteral("/none.cfg");
    const HeaderLoadReport rep = list.Load(path);
    EXPECT_FALSE(rep.opened);
    EXPECT_TRUE(list.ActiveHeaderList.empty());
    EXPECT_TRUE(rep.Summary(path).contains(QStringLiteral("will not be carved")));
}

// Rows with OwnRow 0 take the tick of the nearest own row above them, whatever their own says: row
// 2 comes in with row 1, and row 4 goes out with row 3.
TEST(HeaderListActive, ExtraRowsFollowTheTickOfTheirOwnRow)
{
    HeaderList list;
    list.FileOrder = {row(0, 0, 1), row(1, 1, 1), row(2, 0, 0), row(3, 1, 0), row(4, 0, 1), row(5, 1, 2), row(6, 0, 1)};
    list.RebuildActiveHeaderList();
    std::vector<int> ids;
    for (const HeaderRecord& r : list.ActiveHeaderList) ids.push_back(r.TypeId);
    // An extra row before any own row is dropped; the own row with tick 2
    // stays while its extra row is dropped.
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 5}));
    // The rebuild writes the inherited ticks back into FileOrder, not just into the active list.
    EXPECT_EQ(list.FileOrder[0].Selected, 0);
    EXPECT_EQ(list.FileOrder[2].Selected, 1);
    EXPECT_EQ(list.FileOrder[6].Selected, 0);
}
