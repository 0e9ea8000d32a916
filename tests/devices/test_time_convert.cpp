/*
 * Checks the conversions of several packed time formats into SystemTime, and two bounded UTF-16
 * length functions, against fixed tables. Each table row starts from a record filled with marks,
 * is converted and is compared through ExpectFields. The tests then look at the weekday and
 * milliseconds on their own, because some conversions fill them and others must leave the marks
 * standing. The HFS test also depends on the process-wide time zone, which ScopedTimeZone switches
 * and puts back around each pass.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "devices/TimeConvert.h"

// Expected values were worked out with Python's datetime (and `date -u` for
// the largest file time), not with the code under test.

namespace {

// Sets TZ for the life of the object and restores the previous zone.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone)
    {
        // The text is copied because the setenv below may invalidate the pointer getenv returned.
        if (const char* old = std::getenv("TZ")) saved_ = std::string(old);
        setenv("TZ", zone, 1);
        // Makes the C library take up the new TZ now; not every local time function rereads it by
        // itself.
        tzset();
    }
    ~ScopedTimeZone()
    {
        // An unset TZ and an empty one are different settings, so a variable that was absent is
        // removed again, not set to an empty text.
        if (saved_)
            setenv("TZ", saved_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> saved_;
};

// Plain ints in the order of the table columns; they are wide enough to hold the 0xBEEF mark as an
// expected value too.
struct Fields {
    int year, month, day, hour, minute, second;
};

// Leaves the weekday and milliseconds to the caller. The checks are non-fatal, so one bad row
// reports all its wrong fields.
void ExpectFields(const SystemTime& t, const Fields& f)
{
    EXPECT_EQ(t.wYear, f.year);
    EXPECT_EQ(t.wMonth, f.month);
    EXPECT_EQ(t.wDay, f.day);
    EXPECT_EQ(t.wHour, f.hour);
    EXPECT_EQ(t.wMinute, f.minute);
    EXPECT_EQ(t.wSecond, f.second);
}

// A record whose untouched fields can be recognised.
SystemTime Marked()
{
    SystemTime t;
    // No expected value in the conversion tables equals a mark, so a field the converter forgot to
    // write fails the comparison.
    t.wYear = t.wMonth = t.wDay = t.wHour = t.wMinute = t.wSecond = 0xBEEF;
    t.wDayOfWeek = 0xABCD;
    t.wMilliseconds = 0x1234;
    return t;
}

// The same instants in three zones: UTC, US Eastern (EST in winter, EDT in
// summer, as a POSIX rule so no zone database is needed) and Japan (UTC+9).
struct HfsCase {
    // Counted from 1904-01-01 00:00 UTC, so 2082844800 is the start of 1970 and the largest 32-bit
    // value falls in February 2040.
    std::uint32_t seconds;
    Fields utc, eastern, japan;
};

// 126230400 is 1461 days of 86400 seconds, four years including the leap year 1904. The two 2010
// rows differ in daylight saving: 13:30 UTC is 8:30 Eastern in January but 9:30 in July.
const HfsCase kHfsCases[] = {
    {0, {1904, 1, 1, 0, 0, 0}, {1903, 12, 31, 19, 0, 0}, {1904, 1, 1, 9, 0, 0}},
    {126230400, {1908, 1, 1, 0, 0, 0}, {1907, 12, 31, 19, 0, 0}, {1908, 1, 1, 9, 0, 0}},
    // 1905 is a common year: day 59 of it is 1 March
    {31622400 + 59 * 86400, {1905, 3, 1, 0, 0, 0}, {1905, 2, 28, 19, 0, 0}, {1905, 3, 1, 9, 0, 0}},
    {5097600, {1904, 2, 29, 0, 0, 0}, {1904, 2, 28, 19, 0, 0}, {1904, 2, 29, 9, 0, 0}},
    {2082844800, {1970, 1, 1, 0, 0, 0}, {1969, 12, 31, 19, 0, 0}, {1970, 1, 1, 9, 0, 0}},
    {3000000000, {1999, 1, 24, 5, 20, 0}, {1999, 1, 24, 0, 20, 0}, {1999, 1, 24, 14, 20, 0}},
    {3029515200, {1999, 12, 31, 20, 0, 0}, {1999, 12, 31, 15, 0, 0}, {2000, 1, 1, 5, 0, 0}},
    // 13:30 UTC is hour 13 (24-hour clock) before the shift
    {3034675800, {2000, 2, 29, 13, 30, 0}, {2000, 2, 29, 8, 30, 0}, {2000, 2, 29, 22, 30, 0}},
    {3034711800, {2000, 2, 29, 23, 30, 0}, {2000, 2, 29, 18, 30, 0}, {2000, 3, 1, 8, 30, 0}},
    {3346407000, {2010, 1, 15, 13, 30, 0}, {2010, 1, 15, 8, 30, 0}, {2010, 1, 15, 22, 30, 0}},
    {3362045400, {2010, 7, 15, 13, 30, 0}, {2010, 7, 15, 9, 30, 0}, {2010, 7, 15, 22, 30, 0}},
    {0xFFFFFFFF, {2040, 2, 6, 6, 28, 15}, {2040, 2, 6, 1, 28, 15}, {2040, 2, 6, 15, 28, 15}},
};

}  // namespace

TEST(TimeConvert, HfsTimeInUtcAndTwoOtherZones)
{
    const struct {
        const char* zone;
        // Selects the column of HfsCase that holds this zone's results. POSIX zone texts count
        // hours west of UTC as positive, so JST-9 lies nine hours ahead.
        Fields HfsCase::*expected;
    } zones[] = {
        {"UTC", &HfsCase::utc},
        {"EST5EDT,M3.2.0,M11.1.0", &HfsCase::eastern},
        {"JST-9", &HfsCase::japan},
    };
    for (const auto& z : zones) {
        // Destroyed at the end of each pass, so the next zone again saves the original setting and
        // not the previous test zone.
        ScopedTimeZone tz(z.zone);
        for (const HfsCase& c : kHfsCases) {
            SCOPED_TRACE(std::string(z.zone) + " " + std::to_string(c.seconds));
            SystemTime t = Marked();
            HfsTimeToSystemTime(t, c.seconds);
            ExpectFields(t, c.*z.expected);
            EXPECT_EQ(t.wDayOfWeek, 0xABCD);
            EXPECT_EQ(t.wMilliseconds, 0x1234);
        }
    }
}

TEST(TimeConvert, DigitString)
{
    // Four digits of year, then two for each further field. Missing fields become 0, a cut-off one
    // uses the digit it has (2009123 gives day 3), and a pair starting with a non-digit gives 0,
    // so " 3" is hour 0. Digits after the fourteenth are ignored.
    const struct {
        const char* text;
        Fields expected;
    } cases[] = {
        {"20091231235958", {2009, 12, 31, 23, 59, 58}},
        {"20091231", {2009, 12, 31, 0, 0, 0}},
        {"200912312359", {2009, 12, 31, 23, 59, 0}},
        {"2009123", {2009, 12, 3, 0, 0, 0}},
        {"", {0, 0, 0, 0, 0, 0}},
        {"2009AB31235958", {2009, 0, 31, 23, 59, 58}},
        {"20091231 35958", {2009, 12, 31, 0, 59, 58}},
        {"2009123123595899", {2009, 12, 31, 23, 59, 58}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        SystemTime t = Marked();
        DigitStringToSystemTime(t, c.text);
        ExpectFields(t, c.expected);
        EXPECT_EQ(t.wDayOfWeek, 0xABCD);
        EXPECT_EQ(t.wMilliseconds, 0x1234);
    }
    // The text need not end after the 14 digits.
    const char window[] = {'1', '9', '9', '9', '0', '1', '0', '2', '0', '3', '0', '4', '0', '5'};
    SystemTime t;
    // The length is passed explicitly because the array has no terminator; a view made from the
    // pointer alone would search past its end.
    DigitStringToSystemTime(t, std::string_view(window, sizeof window));
    ExpectFields(t, {1999, 1, 2, 3, 4, 5});
}

TEST(TimeConvert, PackedNumbers)
{
    // Decimal hhmmss and ddmmyyyy, with lost leading zeros put back: 112000 counts as 00112000,
    // which is day 0, month 11, year 2000. In the over-long row the last field comes from the end
    // of the number: 1234567 gives 12, 34 and 67, and the 5 drops out.
    const struct {
        std::uint32_t time, date;
        Fields expected;
    } cases[] = {
        // date text 01072010: day 1, month 7
        {93005, 1072010, {2010, 7, 1, 9, 30, 5}},
        {235959, 31122099, {2099, 12, 31, 23, 59, 59}},
        {5, 1012000, {2000, 1, 1, 0, 0, 5}},
        {45, 112000, {2000, 11, 0, 0, 0, 45}},
        {130, 15061999, {1999, 6, 15, 0, 1, 30}},
        {1234, 28021985, {1985, 2, 28, 0, 12, 34}},
        {0, 0, {0, 0, 0, 0, 0, 0}},
        // over-long numbers are taken apart the same way
        {1234567, 4294967295u, {7295, 94, 42, 12, 34, 67}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.time) + " " + std::to_string(c.date));
        SystemTime t = Marked();
        PackedNumbersToSystemTime(t, c.time, c.date);
        ExpectFields(t, c.expected);
        EXPECT_EQ(t.wDayOfWeek, 0xABCD);
        EXPECT_EQ(t.wMilliseconds, 0x1234);
    }
}

namespace {
// Day in bits 0-4, month in bits 5-8, years since 1980 above. Nothing is masked, so a month above
// 15 or a day above 31 would spill into the next field.
constexpr std::uint32_t DosDate(int year, int month, int day)
{
    return std::uint32_t(((year - 1980) << 9) | (month << 5) | day);
}
// Seconds are stored halved in bits 0-4, so 29 means 58; minutes take bits 5-10 and the hour the
// bits above.
constexpr std::uint32_t DosTime(int hour, int minute, int twoSeconds)
{
    return std::uint32_t((hour << 11) | (minute << 5) | twoSeconds);
}
}  // namespace

TEST(TimeConvert, DosDateTimeFieldByField)
{
    // Out-of-range fields are replaced one at a time and the rest kept: month 0 or above 12
    // becomes 12, hour 24 becomes 0, minute 61 becomes 0 while 60 stays, and day 0 passes through.
    const struct {
        std::uint32_t time, date;
        Fields expected;
    } cases[] = {
        {0, 0, {1980, 12, 0, 0, 0, 0}},
        {DosTime(23, 59, 29), DosDate(2024, 2, 29), {2024, 2, 29, 23, 59, 58}},
        {DosTime(12, 34, 28), DosDate(2107, 12, 31), {2107, 12, 31, 12, 34, 56}},
        {DosTime(0, 0, 31), DosDate(2000, 6, 15), {2000, 6, 15, 0, 0, 0}},   // 62 s
        {DosTime(0, 0, 30), DosDate(2000, 6, 15), {2000, 6, 15, 0, 0, 60}},  // 60 s kept
        {DosTime(0, 60, 1), DosDate(2000, 6, 15), {2000, 6, 15, 0, 60, 2}},
        {DosTime(0, 61, 1), DosDate(2000, 6, 15), {2000, 6, 15, 0, 0, 2}},
        {DosTime(24, 1, 1), DosDate(2000, 13, 15), {2000, 12, 15, 0, 1, 2}},
        {DosTime(31, 63, 31), DosDate(2000, 15, 0), {2000, 12, 0, 0, 0, 0}},
        // 32-bit inputs: a year above 9999 becomes 0, a huge hour too
        {0xFFFFFFFFu, (8019u << 9) | DosDate(1980, 5, 6), {9999, 5, 6, 0, 0, 0}},
        {0, (8020u << 9) | DosDate(1980, 5, 6), {0, 5, 6, 0, 0, 0}},
        {0, 0xFFFFFFFFu, {0, 12, 31, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.time) + " " + std::to_string(c.date));
        SystemTime t = Marked();
        DosDateTimeToSystemTime(t, c.time, c.date);
        ExpectFields(t, c.expected);
        EXPECT_EQ(t.wDayOfWeek, 0xABCD);
        EXPECT_EQ(t.wMilliseconds, 0x1234);
    }
}

TEST(TimeConvert, FileTimeParts)
{
    // A 64-bit count of 100 ns steps since 1601, split in halves. 10000 steps make one
    // millisecond, so 9999 still reads as 0. The 1900 and 2100 pairs step from 28 February
    // straight to 1 March, and weekday 0 is Sunday.
    const struct {
        std::uint32_t low, high;
        Fields expected;
        int dayOfWeek, milliseconds;
    } cases[] = {
        {0, 0, {1601, 1, 1, 0, 0, 0}, 1, 0},
        {9999, 0, {1601, 1, 1, 0, 0, 0}, 1, 0},
        {10000, 0, {1601, 1, 1, 0, 0, 0}, 1, 1},
        {3577643008u, 27111902, {1970, 1, 1, 0, 0, 0}, 4, 0},
        {1657404496, 29328049, {2000, 2, 29, 12, 34, 56}, 2, 789},
        {3292485872u, 21980568, {1900, 2, 28, 23, 59, 59}, 3, 999},
        {3292495872u, 21980568, {1900, 3, 1, 0, 0, 0}, 4, 0},
        {1026206080, 36675520, {2100, 2, 28, 23, 59, 59}, 0, 0},
        {1036206080, 36675520, {2100, 3, 1, 0, 0, 0}, 1, 0},
        {3519027440u, 617110110, {9999, 12, 31, 23, 59, 59}, 5, 999},
        {0xFFFFFFFFu, 0x7FFFFFFF, {30828, 9, 14, 2, 48, 5}, 4, 477},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string((std::uint64_t(c.high) << 32) | c.low));
        SystemTime t = Marked();
        // Fatal, because after a refused conversion the fields would hold only marks.
        ASSERT_TRUE(FileTimePartsToSystemTime(t, c.low, c.high));
        ExpectFields(t, c.expected);
        EXPECT_EQ(t.wDayOfWeek, c.dayOfWeek);
        EXPECT_EQ(t.wMilliseconds, c.milliseconds);
    }
}

TEST(TimeConvert, FileTimePartsRejectsTopBit)
{
    // With the top bit set the count is negative as a signed 64-bit number; the call must return
    // false and leave the record as it was.
    for (std::uint32_t high : {0x80000000u, 0xFFFFFFFFu}) {
        SystemTime t = Marked();
        EXPECT_FALSE(FileTimePartsToSystemTime(t, 0xFFFFFFFFu, high));
        ExpectFields(t, {0xBEEF, 0xBEEF, 0xBEEF, 0xBEEF, 0xBEEF, 0xBEEF});
        EXPECT_EQ(t.wDayOfWeek, 0xABCD);
    }
}

TEST(TimeConvert, DosDateTimeViaFileTime)
{
    // Date in the upper 16 bits, time in the lower. 0x585D is 44 << 9 | 2 << 5 | 29, which is 29
    // February 2024. Unlike the field-by-field conversion, this one also sets the weekday and
    // clears the milliseconds.
    const struct {
        std::uint32_t value;
        Fields expected;
        int dayOfWeek;
    } valid[] = {
        {0x00210000, {1980, 1, 1, 0, 0, 0}, 2},
        {0x585DBF7D, {2024, 2, 29, 23, 59, 58}, 4},
        {0xFF9FBF7D, {2107, 12, 31, 23, 59, 58}, 6},
        {0x285D6000, {2000, 2, 29, 12, 0, 0}, 2},
    };
    for (const auto& c : valid) {
        SCOPED_TRACE(c.value);
        SystemTime t = Marked();
        ASSERT_TRUE(DosDateTimeToSystemTimeViaFileTime(t, c.value));
        ExpectFields(t, c.expected);
        EXPECT_EQ(t.wDayOfWeek, c.dayOfWeek);
        EXPECT_EQ(t.wMilliseconds, 0);
    }

    const auto pack = [](std::uint32_t date, std::uint32_t time) { return (date << 16) | time; };
    // Values the field-by-field conversion would adjust or let through are refused here, among
    // them month 13, day 0 and second 60.
    const std::uint32_t invalid[] = {
        0,                                               // month 0, day 0
        pack(DosDate(2023, 2, 29), 0),                   // not a leap year
        pack(DosDate(2100, 2, 29), 0),                   // a century, not a leap year
        pack(DosDate(2001, 4, 31), 0),
        pack(DosDate(2001, 13, 1), 0),
        pack(DosDate(2001, 1, 0), 0),
        pack(DosDate(2001, 1, 1), DosTime(24, 0, 0)),
        pack(DosDate(2001, 1, 1), DosTime(0, 60, 0)),
        pack(DosDate(2001, 1, 1), DosTime(0, 0, 30)),    // second 60
    };
    for (std::uint32_t value : invalid) {
        SCOPED_TRACE(value);
        SystemTime t = Marked();
        EXPECT_FALSE(DosDateTimeToSystemTimeViaFileTime(t, value));
        EXPECT_EQ(t.wYear, 0xBEEF);
        EXPECT_EQ(t.wDayOfWeek, 0xABCD);
    }
}

TEST(TimeConvert, WideLengths)
{
    EXPECT_EQ(WideStrLenMaxPath(nullptr), 0u);
    EXPECT_EQ(WideNameLength(nullptr), 0u);
    EXPECT_EQ(WideStrLenMaxPath(u""), 0u);
    EXPECT_EQ(WideNameLength(u"abc.doc"), 7u);

    // Terminator at a given unit (none inside the buffer for -1); the buffers
    // are exactly as long as the bound, so a read past it would be caught by
    // the sanitizer build.
    const struct {
        // The bounds are 260 units for a path and 255 for a name, so a terminator at 259 gives 259
        // and 255.
        std::size_t size;
        int terminatorAt;
        std::size_t pathLength, nameLength;
    } cases[] = {
        {300, -1, 260, 255}, {260, -1, 260, 255}, {300, 259, 259, 255},
        {300, 254, 254, 254}, {300, 255, 255, 255}, {256, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.terminatorAt);
        std::vector<char16_t> text(c.size, u'\x00E9');
        if (c.terminatorAt >= 0) text[std::size_t(c.terminatorAt)] = 0;
        EXPECT_EQ(WideStrLenMaxPath(text.data()), c.pathLength);
        EXPECT_EQ(WideNameLength(text.data()), c.nameLength);
    }
    // Exactly 255 units without a terminator; only the name function may be given this buffer, as
    // the path one could read up to 260.
    std::vector<char16_t> name(255, u'a');
    EXPECT_EQ(WideNameLength(name.data()), 255u);
}
