/*
 * Turns timestamps of several encodings into the broken-down fields of a SystemTime, and measures
 * UTF-16 text up to a fixed limit. Tick counts, and DOS values that go by way of ticks, meet in
 * fillFromFileTime, which works out the date through a day count from 1970. The digit string,
 * packed number and direct DOS conversions only cut out fields, and the first two do not check
 * them against a calendar. Only the seconds-since-1904 conversion applies the local time zone.
 * Weekday and milliseconds are written on the tick route alone; the other conversions leave those
 * two fields as the caller had them.
 */
#include "devices/TimeConvert.h"

#include <ctime>
#include <string>

namespace {

// A tick is 100 nanoseconds.
constexpr std::uint64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;
// 369 years of 365 days plus 89 leap days: 134,685 + 89.
constexpr std::int64_t kDays1601To1970 = 134'774;
constexpr std::int64_t kSeconds1904To1970 = 2'082'844'800;

bool isLeapYear(std::int64_t year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// month must be 1 to 12, as it indexes the table unchecked.
int daysInMonth(std::int64_t year, int month)
{
    static constexpr int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : lengths[month - 1];
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t year, int month, int day)
{
    // January and February count as the end of the previous year, so a leap day is the last day of
    // its year and shifts no later month.
    year -= month <= 2;
    // Division truncates toward zero; taking off 399 first rounds negative years down to their
    // 400-year era.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yoe = year - era * 400;
    // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: 0 for March,
    // 31 for April, 61 for May.
    const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era has 146,097 days, and 719,468 days lie between 0000-03-01 and 1970-01-01.
    return era * 146097 + doe - 719468;
}

struct CivilDate {
    std::int64_t year;
    int month;
    int day;
};

// The date of a day counted from 1970-01-01.
CivilDate civilFromDays(std::int64_t days)
{
    // Counts from 0000-03-01 instead. Day 0 becomes 719,468: era 4, day 135,080 of the era, year
    // 369 of it, day 306 of that year, which comes out as 1 January 1970.
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t doe = days - era * 146097;
    // Takes out the leap days passed so far, so that dividing by 365 gives the year within the
    // era.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const int day = int(doy - (153 * mp + 2) / 5 + 1);
    const int month = int(mp < 10 ? mp + 3 : mp - 9);
    return {yoe + era * 400 + (month <= 2), month, day};
}

// Decimal digits only; an empty or non-numeric part is 0.
std::uint16_t parseNumber(std::string_view text)
{
    if (text.empty()) return 0;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + std::uint32_t(c - '0');
        // Checked after every digit, so value never exceeds 65,535 before the next multiplication
        // and cannot overflow 32 bits.
        if (value > 0xFFFF) return 0;
    }
    return std::uint16_t(value);
}

// Like std::string_view::substr, but a start past the end gives "".
std::string_view part(std::string_view text, std::size_t pos, std::size_t count)
{
    // substr throws when the start is past the end; the empty result lets parseNumber give 0 for
    // fields a short text lacks.
    return pos >= text.size() ? std::string_view() : text.substr(pos, count);
}

std::string_view lastChars(std::string_view text, std::size_t count)
{
    return text.size() <= count ? text : text.substr(text.size() - count);
}

std::size_t boundedLength(const char16_t* text, std::size_t limit)
{
    if (!text) return 0;
    std::size_t n = 0;
    while (n < limit && text[n] != 0) ++n;
    return n;
}

void fillFromFileTime(SystemTime& out, std::uint64_t ticks)
{
    const std::uint64_t seconds = ticks / kTicksPerSecond;
    const auto days = std::int64_t(seconds / kSecondsPerDay);
    const auto rest = std::uint32_t(seconds % kSecondsPerDay);
    const CivilDate date = civilFromDays(days - kDays1601To1970);
    out.wYear = std::uint16_t(date.year);
    out.wMonth = std::uint16_t(date.month);
    // Day 0 gives 1, so Sunday is 0.
    out.wDayOfWeek = std::uint16_t((days + 1) % 7);  // 1601-01-01 was a Monday
    out.wDay = std::uint16_t(date.day);
    out.wHour = std::uint16_t(rest / 3600);
    out.wMinute = std::uint16_t(rest / 60 % 60);
    out.wSecond = std::uint16_t(rest % 60);
    out.wMilliseconds = std::uint16_t(ticks / 10'000 % 1000);
}

}  // namespace

void HfsTimeToSystemTime(SystemTime& out, std::uint32_t seconds)
{
    constexpr std::uint32_t kCycle = 126'230'400;  // four years, 1461 days
    constexpr std::uint32_t kLeapYear = 31'622'400;
    constexpr std::uint32_t kCommonYear = 31'536'000;

    // Every fourth year counts as leap. That holds for the whole 32-bit range, which ends in 2040:
    // 2000 was a leap year and 2100 is not reached.
    std::uint32_t year = 1904 + 4 * (seconds / kCycle);
    std::uint32_t n = seconds % kCycle;
    bool leap = true;  // the first year of each cycle
    if (n >= kLeapYear) {
        n -= kLeapYear;
        ++year;
        leap = false;
        // Two steps at most, since three common years follow the leap year. For 2,082,844,800
        // seconds the cycle starts in 1968; the leap year and one common year come off, leaving 0
        // seconds into 1970.
        for (int i = 0; i < 2 && n >= kCommonYear; ++i) {
            n -= kCommonYear;
            ++year;
        }
    }

    std::uint32_t days = n / 86'400;
    const std::uint32_t inDay = n % 86'400;
    const int hour = int(inDay / 3600);
    const int minute = int(inDay % 3600 / 60);
    const int second = int(inDay % 60);

    static constexpr std::uint32_t monthLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int month = 1;
    for (; month < 12; ++month) {
        const std::uint32_t length = month == 2 && leap ? 29 : monthLengths[month - 1];
        if (days < length) break;
        days -= length;
    }
    const int day = int(days) + 1;

    // The UTC time of day as an instant, then the local calendar of that
    // instant: the zone's offset (with daylight saving where it applies)
    // carried over minutes, hours, days, months and years.
    const std::int64_t utc =
        daysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
    const std::time_t instant = std::time_t(utc);
    std::tm local{};
    if (localtime_r(&instant, &local)) {
        out.wYear = std::uint16_t(local.tm_year + 1900);
        out.wMonth = std::uint16_t(local.tm_mon + 1);
        out.wDay = std::uint16_t(local.tm_mday);
        out.wHour = std::uint16_t(local.tm_hour);
        out.wMinute = std::uint16_t(local.tm_min);
        out.wSecond = std::uint16_t(local.tm_sec);
    } else {
        // Without a local conversion the fields keep the UTC values.
        out.wYear = std::uint16_t(year);
        out.wMonth = std::uint16_t(month);
        out.wDay = std::uint16_t(day);
        out.wHour = std::uint16_t(hour);
        out.wMinute = std::uint16_t(minute);
        out.wSecond = std::uint16_t(second);
    }
}

void DigitStringToSystemTime(SystemTime& out, std::string_view digits)
{
    // The layout is YYYYMMDDHHMMSS; "20240315" alone gives the date and a time of 00:00:00.
    out.wYear = parseNumber(part(digits, 0, 4));
    out.wMonth = parseNumber(part(digits, 4, 2));
    out.wDay = parseNumber(part(digits, 6, 2));
    out.wHour = parseNumber(part(digits, 8, 2));
    out.wMinute = parseNumber(part(digits, 10, 2));
    out.wSecond = parseNumber(part(digits, 12, 2));
}

void PackedNumbersToSystemTime(SystemTime& out, std::uint32_t time, std::uint32_t date)
{
    std::string timeText = std::to_string(time);
    // A number loses its leading zeros: 93005 becomes "093005", read as 09:30:05.
    if (timeText.size() < 6) timeText.insert(0, 6 - timeText.size(), '0');  // HHMMSS
    std::string dateText = std::to_string(date);
    // 5032024 becomes "05032024", 5 March 2024. A six-digit 122024 has no day and becomes
    // "00122024", day 0.
    dateText.insert(0, dateText.size() < 7 ? 2 : dateText.size() == 7 ? 1 : 0, '0');  // DDMMYYYY

    out.wSecond = parseNumber(lastChars(timeText, 2));
    out.wMinute = parseNumber(part(timeText, 2, 2));
    out.wHour = parseNumber(part(timeText, 0, 2));
    out.wDay = parseNumber(part(dateText, 0, 2));
    out.wMonth = parseNumber(part(dateText, 2, 2));
    out.wYear = parseNumber(lastChars(dateText, 4));
}

void DosDateTimeToSystemTime(SystemTime& out, std::uint32_t dosTime, std::uint32_t dosDate)
{
    // Five bits cannot hold 59, so seconds are stored in steps of two: a stored 28 means 56.
    const std::uint32_t second = (dosTime & 0x1F) * 2;
    const std::uint32_t minute = (dosTime >> 5) & 0x3F;
    const std::uint32_t hour = dosTime >> 11;
    const std::uint32_t day = dosDate & 0x1F;
    const std::uint32_t month = (dosDate >> 5) & 0x0F;
    // Years count from 1980: date 22639 has 44 in its upper bits, 3 and 15 below, giving
    // 2024-03-15.
    const std::uint64_t year = std::uint64_t(dosDate >> 9) + 1980;

    out.wYear = year >= 1 && year <= 9999 ? std::uint16_t(year) : 0;
    out.wMonth = month >= 1 && month <= 12 ? std::uint16_t(month) : 12;
    out.wDay = day >= 1 && day <= 31 ? std::uint16_t(day) : 0;
    out.wHour = hour >= 1 && hour <= 23 ? std::uint16_t(hour) : 0;
    out.wMinute = minute >= 1 && minute <= 60 ? std::uint16_t(minute) : 0;
    out.wSecond = second >= 1 && second <= 60 ? std::uint16_t(second) : 0;
}

bool FileTimePartsToSystemTime(SystemTime& out, std::uint32_t low, std::uint32_t high)
{
    const std::uint64_t ticks = (std::uint64_t(high) << 32) | low;
    // Values that would be negative as a signed 64-bit number are refused, and out stays
    // untouched.
    if (ticks >> 63) return false;
    fillFromFileTime(out, ticks);
    return true;
}

bool DosDateTimeToSystemTimeViaFileTime(SystemTime& out, std::uint32_t dosDateTime)
{
    const std::uint32_t date = dosDateTime >> 16;
    const std::uint32_t time = dosDateTime & 0xFFFF;
    const int year = int(date >> 9) + 1980;
    const int month = int((date >> 5) & 0x0F);
    const int day = int(date & 0x1F);
    const int hour = int(time >> 11);
    const int minute = int((time >> 5) & 0x3F);
    const int second = int(time & 0x1F) * 2;
    // The month is tested before daysInMonth uses it as an index. A zero date fails here on month
    // 0, and stored seconds of 30 or 31 fail as 60 or 62; out is then left unchanged.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 ||
        minute > 59 || second > 59)
        return false;

    const std::int64_t days = daysFromCivil(year, month, day) + kDays1601To1970;
    const std::int64_t seconds = days * kSecondsPerDay + hour * 3600 + minute * 60 + second;
    // The year is at least 1980, so seconds is positive and the cast keeps its value.
    fillFromFileTime(out, std::uint64_t(seconds) * kTicksPerSecond);
    return true;
}

std::size_t WideStrLenMaxPath(const char16_t* text)
{
    // A result of 260 means no terminator was found within the limit; the character at the limit
    // itself is not read.
    return boundedLength(text, 260);
}

std::size_t WideNameLength(const char16_t* text)
{
    return boundedLength(text, 255);
}
