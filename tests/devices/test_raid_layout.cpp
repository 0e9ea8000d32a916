/*
 * Checks the tables that say which member holds which data or parity block in a stripe. config()
 * gives members recognisable disk numbers, the layout builders fill a table from them, and
 * render() turns it into text that is compared with a drawn pattern. Further tests cover inputs
 * that must give an empty table, and the label and lookup functions.
 */
#include <gtest/gtest.h>

#include <QStringList>

#include "devices/RaidLayout.h"
#include "devices/RaidReader.h"

namespace {

// A configuration whose member k is disk 10 + k, so a row's disk tells its member.
RaidConfig config(int level, int n, int repeat)
{
    RaidConfig c;
    c.RaidLevel = std::uint8_t(level);
    c.MemberCount = n;
    c.ParityRepeat = std::uint8_t(repeat);
    for (int k = 0; k < n; ++k) c.Members[std::size_t(k)].Disk = 10 + k;
    return c;
}

// What each member holds in each stripe, "1 2 3 P / 5 6 P 4 / ...". Rows
// are grouped into stripes of n in table order; a row's member comes from
// its disk, not from its place in the stripe.
QString render(const RaidLayout& t, int n)
{
    QStringList stripes;
    // The table must hold whole stripes, since n rows are read for a stripe that has begun.
    for (int s = 0; s * n < t.Size(); ++s) {
        // A question mark stays where no row names the member, so a gap or a doubled disk shows up
        // in the comparison.
        QStringList cells(n, QStringLiteral("?"));
        for (int i = 0; i < n; ++i) {
            const RaidLayoutRow& r = t.Rows()[std::size_t(s * n + i)];
            const int member = r.Disk - 10;
            if (member >= 0 && member < n) cells[member] = r.LabelText();
        }
        stripes << cells.join(QLatin1Char(' '));
    }
    return stripes.join(QStringLiteral(" / "));
}

}  // namespace

TEST(RaidLayout, Raid5OrdersAndRepetition)
{
    // In orders 0 and 1 parity starts on the last member and moves left; in 2 and 3 it starts on
    // the first and moves right. Orders 0 and 2 begin the data just after the parity and wrap
    // round, while 1 and 3 number it from the first member. A repeat of 2 keeps the parity in
    // place for two stripes.
    struct Case {
        int n, repeat, order;
        const char* expected;
    } cases[] = {
        {4, 1, 0, "1 2 3 P / 5 6 P 4 / 9 P 7 8 / P 10 11 12"},
        {4, 1, 1, "1 2 3 P / 4 5 P 6 / 7 P 8 9 / P 10 11 12"},
        {4, 1, 2, "P 1 2 3 / 6 P 4 5 / 8 9 P 7 / 10 11 12 P"},
        {4, 1, 3, "P 1 2 3 / 4 P 5 6 / 7 8 P 9 / 10 11 12 P"},
        {4, 2, 0, "1 2 3 P / 4 5 6 P / 8 9 P 7 / 11 12 P 10 / 15 P 13 14 / 18 P 16 17 / P 19 20 21 / P 22 23 24"},
        {3, 2, 0, "1 2 P / 3 4 P / 6 P 5 / 8 P 7 / P 9 10 / P 11 12"},
    };
    for (const Case& c : cases) {
        RaidConfig cfg = config(5, c.n, c.repeat);
        cfg.LayoutPeriod = 777;  // the caller's value stays
        RaidLayout t;
        BuildRaidLayout(cfg, t, c.order);
        EXPECT_EQ(render(t, c.n), QString::fromLatin1(c.expected)) << c.n << " " << c.repeat << " " << c.order;
        EXPECT_EQ(cfg.LayoutPeriod, 777u);
        // RAID 5 rows carry no stripe number, so a stripe is known only by its place in the table.
        for (const RaidLayoutRow& r : t.Rows()) EXPECT_EQ(r.StripeIndex, 0);
    }
}

TEST(RaidLayout, Raid0)
{
    // A repeat of 0 is accepted here, though it makes a RAID 5 table unbuildable.
    RaidConfig cfg = config(0, 2, 0);
    RaidLayout t;
    BuildRaidLayout(cfg, t, 3);  // the order does not matter
    // Unlike RAID 5, this level writes the period: two stripes of two data blocks.
    EXPECT_EQ(cfg.LayoutPeriod, 4u);
    ASSERT_EQ(t.Size(), 4);
    for (std::uint32_t k = 1; k <= 4; ++k) {
        const RaidLayoutRow* r = t.FindData(k);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->Disk, 10 + int((k - 1) % 2));
    }
    EXPECT_EQ(render(t, 2), QStringLiteral("1 2 / 3 4"));
}

TEST(RaidLayout, Raid6Orders)
{
    // RS follows P on the next member and wraps to member 0 when P is on the last one.
    struct Case {
        int order;
        const char* expected;
    } cases[] = {
        {0, "1 2 3 P RS / 5 6 P RS 4 / 9 P RS 7 8 / P RS 10 11 12 / RS 13 14 15 P"},
        {1, "1 2 3 P RS / 4 5 P RS 6 / 7 P RS 8 9 / P RS 10 11 12 / RS 13 14 15 P"},
        {2, "RS 1 2 3 P / P RS 4 5 6 / 9 P RS 7 8 / 11 12 P RS 10 / 13 14 15 P RS"},
        {3, "RS 1 2 3 P / P RS 4 5 6 / 7 P RS 8 9 / 10 11 P RS 12 / 13 14 15 P RS"},
    };
    for (const Case& c : cases) {
        RaidConfig cfg = config(6, 5, 1);
        RaidLayout t;
        std::int32_t rows = -1;
        BuildRaid6Layout(cfg, t, c.order, rows);
        EXPECT_EQ(render(t, 5), QString::fromLatin1(c.expected)) << c.order;
        // Five stripes with three data blocks give a period of 15, while the table also counts the
        // parity cells: 5 * 5 = 25 rows.
        EXPECT_EQ(cfg.LayoutPeriod, 15u);
        EXPECT_EQ(rows, 25);
        for (int i = 0; i < t.Size(); ++i) EXPECT_EQ(t.Rows()[std::size_t(i)].StripeIndex, i / 5);
    }
    // With repetition the stripe index runs on over the repeated stripes.
    RaidConfig cfg = config(6, 4, 2);
    RaidLayout t;
    std::int32_t rows = 0;
    BuildRaid6Layout(cfg, t, 0, rows);
    // Four positions repeated twice make 8 stripes with two data blocks each, so block 16 is in
    // the last one, stripe 7.
    EXPECT_EQ(cfg.LayoutPeriod, 16u);
    EXPECT_EQ(rows, 32);
    EXPECT_EQ(t.StripeRows(7).size(), 4u);
    EXPECT_EQ(t.FindData(16)->StripeIndex, 7);
}

TEST(RaidLayout, UnbuildableTablesStayEmpty)
{
    RaidLayout t;
    std::int32_t rows = 0;
    // The lists cover orders outside 0 to 3, a zero repeat, too few or too many members, and
    // levels this builder does not handle; level 6 has its own.
    struct Case {
        int level, n, repeat, order;
    } raid5[] = {{5, 4, 1, 4}, {5, 4, 1, -1}, {5, 4, 0, 0}, {5, 1, 1, 0}, {5, 261, 1, 0}, {6, 5, 1, 0}, {1, 4, 1, 0}};
    for (const Case& c : raid5) {
        RaidConfig cfg = config(c.level, std::min(c.n, 260), c.repeat);
        // The count is set afterwards because config() may fill at most 260 members, while the
        // case needs the number 261.
        cfg.MemberCount = c.n;
        // A row left in the table proves that a refused build empties it.
        t.Append(1, QStringLiteral("1"));
        BuildRaidLayout(cfg, t, c.order);
        EXPECT_TRUE(t.IsEmpty()) << c.level << " " << c.n << " " << c.repeat << " " << c.order;
    }
    Case raid6[] = {{6, 2, 1, 0}, {6, 5, 0, 0}, {6, 5, 1, 4}};
    for (const Case& c : raid6) {
        RaidConfig cfg = config(6, c.n, c.repeat);
        // A refused RAID 6 build resets the period to 0, where RAID 5 leaves the caller's value
        // alone.
        cfg.LayoutPeriod = 9;
        BuildRaid6Layout(cfg, t, c.order, rows);
        EXPECT_TRUE(t.IsEmpty());
        EXPECT_EQ(cfg.LayoutPeriod, 0u);
        EXPECT_EQ(rows, 0);
    }
    RaidConfig none = config(0, 0, 1);
    BuildRaidLayout(none, t, 0);
    EXPECT_TRUE(t.IsEmpty());
    EXPECT_EQ(none.LayoutPeriod, 0u);
}

TEST(RaidLayout, LabelsAndLookups)
{
    // A data number is plain decimal from 1 to 2147483647 with no sign, space or leading zero; 0
    // is the answer for everything else, parity labels included.
    struct Case {
        const char* label;
        std::uint32_t number;
    } cases[] = {{"1", 1},          {"12", 12},     {"2147483647", 2147483647u}, {"2147483648", 0},
                 {"99999999999", 0}, {"007", 0},     {"0", 0},                    {"P", 0},
                 {"RS", 0},          {"-3", 0},      {"+3", 0},                   {" 3", 0},
                 {"3a", 0},          {"", 0}};
    for (const Case& c : cases) EXPECT_EQ(RaidLayout::DataNumberOf(QString::fromLatin1(c.label)), c.number) << c.label;

    RaidLayout t;
    t.Append(5, QStringLiteral("3"), 1);
    t.Append(6, QStringLiteral("3"), 2);  // a repeated number: the first row counts
    t.Append(7, QStringLiteral("P"), 1);
    RaidLayoutRow longLabel;
    longLabel.SetLabel(QString(300, QLatin1Char('9')));
    // Labels are cut to 259 characters.
    EXPECT_EQ(longLabel.LabelText().size(), 259);
    t.Append(longLabel);
    EXPECT_EQ(t.FindData(3)->Disk, 5);
    EXPECT_EQ(t.FindData(4), nullptr);
    EXPECT_EQ(t.StripeRows(1).size(), 2u);
    EXPECT_TRUE(t.StripeRows(9).empty());
    // Clearing must reach both lookups as well as the rows, or they would still find blocks that
    // are gone.
    t.Clear();
    EXPECT_EQ(t.FindData(3), nullptr);
    EXPECT_TRUE(t.StripeRows(1).empty());
}
