#include "devices/UnreadableSectors.h"

#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cstring>

namespace {

thread_local UnreadableSectorLog* activeLog = nullptr;

constexpr std::uint64_t kSector = 512;

// Finds the failing sectors of [first, first + count) by halving; buffer
// receives what reads.
void halve(std::uint64_t first, std::uint32_t count, std::uint8_t* buffer, const WholeSectorReader& read,
           UnreadableSectorLog& log)
{
    if (count == 0 || read(first, count, buffer)) return;
    if (count == 1) {
        std::memset(buffer, 0, kSector);
        log.Add(first, 1);
        return;
    }
    const std::uint32_t half = count / 2;
    halve(first, half, buffer, read, log);
    halve(first + half, count - half, buffer + std::size_t(half) * kSector, read, log);
}

}  // namespace

void UnreadableSectorLog::Add(std::uint64_t first, std::uint64_t count)
{
    if (count == 0) return;
    std::uint64_t end = first > UINT64_MAX - count ? UINT64_MAX : first + count;
    QMutexLocker lock(&mutex_);
    // Joined with every run it touches.
    auto it = runs_.upper_bound(first);
    if (it != runs_.begin() && std::prev(it)->second >= first) --it;
    while (it != runs_.end() && it->first <= end) {
        first = std::min(first, it->first);
        end = std::max(end, it->second);
        count_ -= it->second - it->first;
        it = runs_.erase(it);
    }
    runs_.emplace(first, end);
    count_ += end - first;
}

void UnreadableSectorLog::Clear()
{
    QMutexLocker lock(&mutex_);
    runs_.clear();
    count_ = 0;
}

std::uint64_t UnreadableSectorLog::Count() const
{
    QMutexLocker lock(&mutex_);
    return count_;
}

std::vector<SectorRange> UnreadableSectorLog::Ranges(std::size_t max) const
{
    QMutexLocker lock(&mutex_);
    std::vector<SectorRange> out;
    for (auto it = runs_.begin(); it != runs_.end() && out.size() < max; ++it) out.push_back({it->first, it->second - 1});
    return out;
}

UnreadableSectorLog& ScanUnreadableSectors()
{
    static UnreadableSectorLog log;
    return log;
}

UnreadableSectorLog* ActiveUnreadableSectorLog()
{
    return activeLog;
}

UnreadableSectorScope::UnreadableSectorScope(UnreadableSectorLog& log) : previous_(activeLog)
{
    activeLog = &log;
}

UnreadableSectorScope::~UnreadableSectorScope()
{
    activeLog = previous_;
}

void NoteUnreadableSector(std::uint64_t sector)
{
    if (activeLog) activeLog->Add(sector, 1);
}

bool ReadSourceSectors(BlockSource& src, std::uint64_t sector, void* buffer, std::size_t n)
{
    auto* out = static_cast<std::uint8_t*>(buffer);
    if (sector > UINT64_MAX / kSector) {
        std::memset(out, 0, n);
        return false;
    }
    const std::uint64_t pos = sector * kSector;
    std::size_t got = src.ReadAt(pos, out, n);
    if (got == n) return true;
    if (!activeLog) return false;
    // Walks on past each sector that fails: a read stops at the first byte
    // it cannot read, so each step costs one read more than the scanner's
    // own, and the readable rest of the request is delivered.
    const std::uint64_t size = src.SizeBytes();
    std::size_t at = got / kSector * kSector;
    while (at < n) {
        if (size != 0 && pos + at >= size) break;  // the end of the source, not a bad sector
        activeLog->Add(sector + at / kSector, 1);
        at += kSector;
        if (at >= n) break;
        got = src.ReadAt(pos + at, out + at, n - at);
        if (got == n - at) break;
        at += got / kSector * kSector;
    }
    return false;
}

void FollowUpFailedRead(std::uint64_t first, std::uint32_t sectors, std::uint8_t* buffer, const WholeSectorReader& read)
{
    if (!activeLog || sectors == 0) return;
    UnreadableSectorLog& log = *activeLog;
    if (sectors == 1) {
        log.Add(first, 1);
        return;
    }
    // The request failed as a whole: its halves are tried.
    const std::uint32_t half = sectors / 2;
    halve(first, half, buffer, read, log);
    halve(first + half, sectors - half, buffer + std::size_t(half) * kSector, read, log);
}

QString UnreadableRangesText(const UnreadableSectorLog& log, std::size_t max)
{
    // One run more than is shown tells whether there are more.
    std::vector<SectorRange> ranges = log.Ranges(max < SIZE_MAX ? max + 1 : max);
    const bool more = ranges.size() > max;
    if (more) ranges.pop_back();
    QStringList parts;
    for (const SectorRange& r : ranges)
        parts << (r.first == r.last ? QString::number(r.first) : QStringLiteral("%1-%2").arg(r.first).arg(r.last));
    if (more) parts << QStringLiteral("...");
    return parts.join(QStringLiteral(", "));
}
