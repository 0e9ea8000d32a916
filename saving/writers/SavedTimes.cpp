#include "saving/writers/SavedTimes.h"

#include <QByteArray>
#include <cstdlib>

#include "devices/TimeConvert.h"

namespace {

constexpr std::uint64_t kTicksPerSecond = 10000000;
constexpr std::int64_t kFileTimeToUnixSeconds = 11644473600;
constexpr std::int64_t kHfsToUnixSeconds = 2082844800;

std::optional<timespec> fromFileTime(std::uint64_t ticks)
{
    if (ticks == 0 || (ticks >> 63)) return std::nullopt;
    timespec t;
    t.tv_sec = time_t(std::int64_t(ticks / kTicksPerSecond) - kFileTimeToUnixSeconds);
    t.tv_nsec = long(ticks % kTicksPerSecond) * 100;
    return t;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + std::int64_t(doe) - 719468;
}

bool leapYear(unsigned y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The calendar fields read as UTC.
std::int64_t asUtc(const SystemTime& s)
{
    return daysFromCivil(s.wYear, s.wMonth, s.wDay) * 86400 + s.wHour * 3600 + s.wMinute * 60 + s.wSecond;
}

// mktime of the fields; nullopt when mktime moved them (no such date, or a
// time skipped by a clock change).
std::optional<time_t> localToTime(const SystemTime& s, bool& moved)
{
    tm parts{};
    parts.tm_year = int(s.wYear) - 1900;
    parts.tm_mon = int(s.wMonth) - 1;
    parts.tm_mday = int(s.wDay);
    parts.tm_hour = int(s.wHour);
    parts.tm_min = int(s.wMinute);
    parts.tm_sec = int(s.wSecond);
    parts.tm_isdst = -1;
    const time_t when = std::mktime(&parts);
    moved = parts.tm_mday != int(s.wDay) || parts.tm_mon != int(s.wMonth) - 1 || parts.tm_hour != int(s.wHour) ||
            parts.tm_min != int(s.wMinute);
    // mktime moves 30 February on: such a date is none.
    if (parts.tm_mday != int(s.wDay) || parts.tm_mon != int(s.wMonth) - 1) return std::nullopt;
    return when;
}

// A calendar time of this machine's zone. mktime consults the zone files on
// every call (a file-system lookup per saved file); the zone's offset is
// therefore kept per hour of the calendar, for hours without a clock change
// in them (both ends of the hour give the same offset and neither was
// moved). Other hours go through mktime every time.
std::optional<timespec> fromLocal(const SystemTime& s)
{
    if (s.wYear == 0 || s.wMonth < 1 || s.wMonth > 12 || s.wDay < 1 || s.wDay > 31 || s.wHour > 23 ||
        s.wMinute > 59 || s.wSecond > 59)
        return std::nullopt;
    static const unsigned kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const unsigned monthDays = kMonthDays[s.wMonth - 1] + (s.wMonth == 2 && leapYear(s.wYear) ? 1 : 0);
    if (s.wDay > monthDays) return std::nullopt;
    struct HourOffset {
        std::uint64_t key = UINT64_MAX;
        std::int64_t offset = 0;
        const char* zone = nullptr;
        QByteArray zoneText;
    };
    thread_local HourOffset cache;
    const std::uint64_t key = std::uint64_t(s.wYear) << 24 | std::uint64_t(s.wMonth) << 16 | std::uint64_t(s.wDay) << 8 |
                              s.wHour;
    // A change of TZ in the process makes the kept offset void.
    const char* zone = std::getenv("TZ");
    const bool sameZone = zone ? cache.zone && cache.zoneText == zone : !cache.zone;
    timespec t;
    t.tv_nsec = 0;
    if (cache.key == key && sameZone) {
        t.tv_sec = time_t(asUtc(s) - cache.offset);
        return t;
    }
    bool moved = false;
    const auto when = localToTime(s, moved);
    if (!when) return std::nullopt;
    t.tv_sec = *when;
    SystemTime first = s, last = s;
    first.wMinute = first.wSecond = 0;
    last.wMinute = last.wSecond = 59;
    bool firstMoved = false, lastMoved = false;
    const auto a = localToTime(first, firstMoved);
    const auto b = localToTime(last, lastMoved);
    if (!moved && a && b && !firstMoved && !lastMoved && asUtc(first) - *a == asUtc(last) - *b &&
        asUtc(s) - *when == asUtc(first) - *a) {
        cache.key = key;
        cache.offset = asUtc(first) - *a;
        cache.zone = zone ? "set" : nullptr;
        cache.zoneText = zone ? QByteArray(zone) : QByteArray();
    }
    return t;
}

// A DOS date (high 16 bits) and time (low 16 bits), validated.
std::optional<timespec> fromDosStamp(std::uint32_t stamp)
{
    SystemTime s;
    if (!DosDateTimeToSystemTimeViaFileTime(s, stamp)) return std::nullopt;
    return fromLocal(s);
}

}  // namespace

std::optional<timespec> SavedModificationTime(const FoundItemRecord& r, std::uint8_t fileSystemCode)
{
    const std::uint64_t origin = r.Origin;
    const std::uint64_t modified = r.ModifiedTime;
    const std::uint64_t created = r.CreatedTime;
    // A contiguous entry of the scan itself keeps one FILETIME, in its creation field.
    if ((r.Flags & kFlagContiguous) && origin == 0 && fileSystemCode != 5) return fromFileTime(created);
    if (origin == kOriginNtfsRecord) return fromFileTime(modified);
    switch (fileSystemCode) {
    case 2:
        return fromDosStamp(std::uint32_t(modified >> 32) << 16 | std::uint32_t(modified & 0xFFFF));
    case 3:
        if (origin != 0) return fromDosStamp(std::uint32_t(modified >> 32) << 16 | std::uint32_t(modified & 0xFFFF));
        if (modified == 0) return std::nullopt;
        return fromDosStamp(std::uint32_t(modified >> 32));
    case 4:
        if (origin != 0) return fromDosStamp(std::uint32_t(modified >> 32) << 16 | std::uint32_t(modified & 0xFFFF));
        return fromFileTime(modified);
    case 5: {
        if (modified == 0) return std::nullopt;
        if ((r.DiscMode & 0x0F) == 5) {
            // Seconds since 1904-01-01, UTC.
            timespec t;
            t.tv_sec = time_t(std::int64_t(std::uint32_t(modified)) - kHfsToUnixSeconds);
            t.tv_nsec = 0;
            return t;
        }
        SystemTime s;
        PackedNumbersToSystemTime(s, std::uint32_t(modified), std::uint32_t(modified >> 32));
        return fromLocal(s);
    }
    default:
        return std::nullopt;
    }
}

QDateTime SavedModificationDateTime(const FoundItemRecord& record, std::uint8_t fileSystemCode)
{
    const auto t = SavedModificationTime(record, fileSystemCode);
    if (!t) return QDateTime();
    return QDateTime::fromSecsSinceEpoch(qint64(t->tv_sec));
}
