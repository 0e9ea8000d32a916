/*
 * Decides whether a buffer begins a known file and, if so, how large that file is. Matching rows
 * are tried in turn: a built-in type is left to the source's parser, while a user-defined type
 * grows unit by unit until another signature, the size limit, the end of the volume or source, or
 * a stop request ends it. Matching and growth share the matcher's buffers, and results also pass
 * through the application context (FoundName, OfficeKindFlags), so each call overwrites the last
 * one's. The extent cursor answers separately which cluster is free next.
 */
#include "scanners/common/SignatureMatch.h"

#include <algorithm>
#include <cstring>

#include "devices/GlobalApp.h"
#include "devices/SectorAccess.h"
#include "scanners/raw/HeaderList.h"
#include "scanners/raw/RawFileSys.h"
#include "scanners/raw/RawMatcher.h"

SignatureIndex BuildActiveSignatureIndex()
{
    return SignatureIndex(App().Headers().ActiveCopy());
}

void FreeExtentCursor::seek(std::uint64_t cluster)
{
    const Extents& e = *extents_;
    // First extent whose end lies above the cluster; empty extents at the
    // list's end (first 0, count 0) are left out of the search.
    std::size_t n = e.size();
    while (n > 0 && e[n - 1].second == 0) --n;
    // With extents (10,5) and (20,3), cluster 14 gives index 0 and cluster 15 gives index 1, since
    // 10 + 5 is the first cluster past the run.
    const auto it = std::upper_bound(e.begin(), e.begin() + std::ptrdiff_t(n), cluster, [](std::uint64_t c, const auto& x) {
        return c < std::uint64_t(x.first) + x.second;
    });
    at_ = std::size_t(it - e.begin());
}

std::uint64_t FreeExtentCursor::NextFree(std::uint64_t from, std::uint64_t end)
{
    const Extents& e = *extents_;
    // A step backwards starts again with a binary search; steps forwards
    // walk on (far ones search too).
    if (from < last_ || at_ > e.size()) seek(from);
    // Keeps the cluster asked for, not the one returned, so asking again from the same place is no
    // step backwards.
    last_ = from;
    while (at_ < e.size() && std::uint64_t(e[at_].first) + e[at_].second <= from) {
        // When even the extent eight places on ends at or before from, a binary search replaces
        // the walk.
        if (at_ + 8 < e.size() && std::uint64_t(e[at_ + 8].first) + e[at_ + 8].second <= from) {
            seek(from);
            break;
        }
        ++at_;
    }
    // The search may stop at an empty extent; skipping with a separate index leaves the cursor's
    // own place unchanged.
    std::size_t i = at_;
    while (i < e.size() && e[i].second == 0) ++i;
    if (i >= e.size()) return end;
    // Inside an extent from itself is free; in a gap the next extent's start is. With (10,5) and
    // (20,3), 12 gives 12 and 16 gives 20.
    const std::uint64_t c = std::max<std::uint64_t>(from, e[i].first);
    return c < end ? c : end;
}

// Moves the shared cursor as NextFree does, so mixing both calls with descending clusters costs a
// new binary search each time.
bool FreeExtentCursor::IsFree(std::uint64_t cluster)
{
    return NextFree(cluster, UINT64_MAX) == cluster;
}

bool SignatureMatcher::readGrowthSector(const SignatureMatchSource& source, std::uint64_t absoluteSector)
{
    // A failed read leaves what the buffer held; it is probed as it is.
    if (source.readThroughPath && source.pathReader) return source.pathReader(absoluteSector, growBuffer_.data(), 1) != 0;
    return ReadWriteSectors(source.drive, absoluteSector, growBuffer_.data(), kSectorSize, source.handle) != 0;
}

// The size counts clusters taken, not the distance covered: from cluster 100, with 101 in use and
// 102 free, two clusters are counted. The start cluster is counted unread, and only the first
// sector of each further one is probed.
std::uint64_t SignatureMatcher::growByClusters(const SignatureMatchSource& source, std::uint32_t startCluster,
                                               std::uint64_t limit)
{
    const std::uint64_t clusterBytes = std::uint64_t(source.sectorsPerCluster) * kSectorSize;
    // With no cluster size the limit is at most one sector, so the call returns 512 without
    // reading.
    if (clusterBytes == 0) return growBySectors(source, 0, std::min<std::uint64_t>(limit, kSectorSize));
    std::uint64_t size = clusterBytes;
    std::uint64_t tested = startCluster;
    const std::uint64_t end = source.clusterCount;
    while (size < limit) {
        if (App().AbortFlag()) break;
        std::uint64_t next = tested + 1;
        if (next >= end) break;
        if (source.nextFreeCluster) next = source.nextFreeCluster(next);
        // Tested again because nextFreeCluster answers clusterCount when nothing is left.
        if (next >= end) break;
        tested = next;
        const std::uint64_t sector =
            source.clusterSector ? source.clusterSector(next) : next * source.sectorsPerCluster;
        readGrowthSector(source, sector);
        if (index_.AnyMatch(growBuffer_.data(), growBuffer_.size())) break;
        size += clusterBytes;
    }
    return size;
}

std::uint64_t SignatureMatcher::growBySectors(const SignatureMatchSource& source, std::uint64_t startSector,
                                              std::uint64_t limit)
{
    std::uint64_t size = kSectorSize;
    // 0 stands for an unknown end; the limit, a signature or a stop request then ends the growth.
    const std::uint64_t sourceEnd = source.parser ? source.parser->SourceEndSector() : 0;
    for (std::uint64_t next = startSector + 1; size < limit; ++next) {
        if (App().AbortFlag()) break;
        if (sourceEnd && next >= sourceEnd) break;
        readGrowthSector(source, next);
        if (index_.AnyMatch(growBuffer_.data(), growBuffer_.size())) break;
        size += kSectorSize;
    }
    return size;
}

int SignatureMatcher::Match(const SignatureMatchSource& source, const std::uint8_t* buffer, std::size_t bufferBytes,
                            char16_t* typeName, bool parse, FoundItemRecord* record, std::uint64_t startSector,
                            std::uint32_t startCluster, std::uint8_t* exactSize)
{
    GlobalApp& g = App();
    g.FoundName.clear();
    for (int i : {4, 5, 6, 7, 9}) g.OfficeKindFlags[std::size_t(i)] = 0;
    if (!parse) return index_.AnyMatch(buffer, bufferBytes) ? 1 : 0;
    if (!record || !source.parser) return 0;
    record->CreatedTime = 0;
    record->TrackOrVariant = 0;
    record->DiscMode &= std::uint8_t(~0x40);

    index_.Matches(buffer, bufferBytes, matches_);
    const SignatureIndex::Row* accepted = nullptr;
    std::uint8_t exact = 0;
    for (std::uint16_t i : matches_) {
        const SignatureIndex::Row& row = index_.row(i);
        // Reset for each row so that a rejected parser's flag does not carry over to the next.
        exact = 0;
        if (row.typeId <= kLastBuiltInTypeId) {
            if (source.parser->ParseByTypeId(row.typeId, record, source.drive, startSector, row.sizeKb, &exact) != 1)
                continue;
        } else {
            // A user-defined type: only the size is set.
            const std::uint64_t limit = std::uint64_t(row.sizeKb) * 1024;
            // Growth reads write a whole sector here, so the buffer must have its size first.
            growBuffer_.assign(kSectorSize, 0);
            record->Size = source.clusterGrowth ? growByClusters(source, startCluster, limit)
                                                : growBySectors(source, startSector, limit);
            // Growth overshoots by up to a unit: with 4096-byte clusters and a limit of 10240 it
            // ends at 12288 and is cut to 10240.
            if (record->Size > limit) record->Size = limit;
            exact = 1;
        }
        accepted = &row;
        break;
    }
    // An accepted row of size 0 has already ended the walk, so later rows are not tried.
    if (!accepted || record->Size == 0) return 0;

    // A size read from a damaged header must not run past the source.
    if (const std::uint64_t end = source.parser->SourceEndSector()) {
        // A start at sector 1000 with the source ending at 1010 leaves 5120 bytes; a start at or
        // past the end leaves none and is no match.
        const std::uint64_t room = startSector < end ? (end - startSector) * kSectorSize : 0;
        if (record->Size > room) record->Size = room;
        if (record->Size == 0) return 0;
    }
    if (exactSize) *exactSize = exact;
    g.FoundName = SanitizeFoundName(g.FoundName);
    typeName_ = RawTypeFolderName(accepted->typeText, g.OfficeKindFlags);
    if (typeName) {
        typeName[0] = typeName[1] = 0;
        // Longer names are cut to leave one unit for the terminator.
        const std::size_t n = std::min<std::size_t>(std::size_t(typeName_.size()), kTypeNameUnits - 1);
        std::memcpy(typeName, typeName_.utf16(), n * sizeof(char16_t));
        typeName[n] = 0;
    }
    return 1;
}

int SignatureMatcher::Match(const SignatureMatchSource& source, const std::uint8_t* buffer, std::size_t bufferBytes,
                            FoundItemRecord& record, std::uint64_t startSector, std::uint32_t startCluster,
                            std::uint8_t& exactSize, QString& typeName)
{
    exactSize = 0;
    const int ok = Match(source, buffer, bufferBytes, nullptr, true, &record, startSector, startCluster, &exactSize);
    // typeName_ keeps the name of an earlier match after a failure, so it is handed out only on
    // success.
    typeName = ok ? typeName_ : QString();
    return ok;
}
