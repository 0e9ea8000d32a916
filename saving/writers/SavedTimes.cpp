#include "saving/writers/SavedTimes.h"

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

// A calendar time of this machine's zone.
std::optional<timespec> fromLocal(const SystemTime& s)
{
    if (s.wYear == 0 || s.wMonth < 1 || s.wMonth > 12 || s.wDay < 1 || s.wDay > 31 || s.wHour > 23 ||
        s.wMinute > 59 || s.wSecond > 59)
        return std::nullopt;
    tm parts{};
    parts.tm_year = int(s.wYear) - 1900;
    parts.tm_mon = int(s.wMonth) - 1;
    parts.tm_mday = int(s.wDay);
    parts.tm_hour = int(s.wHour);
    parts.tm_min = int(s.wMinute);
    parts.tm_sec = int(s.wSecond);
    parts.tm_isdst = -1;
    const time_t when = std::mktime(&parts);
    // mktime moves 30 February on: such a date is none.
    if (parts.tm_mday != int(s.wDay) || parts.tm_mon != int(s.wMonth) - 1) return std::nullopt;
    timespec t;
    t.tv_sec = when;
    t.tv_nsec = 0;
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
