// A found item's bytes through ReadItemData: the byte window, the report of
// ranges that could not be read, and the bound at the end of the source,
// on a made-up source of 64 sectors whose sector 10 cannot be read; a read
// cut short by a stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "devices/GlobalApp.h"
#include "scanners/common/ScannerBase.h"

namespace {

constexpr std::uint64_t kSourceSectors = 64;
constexpr std::uint64_t kBadSector = 10;

std::uint8_t byteAt(std::uint64_t offset) { return std::uint8_t(offset * 7 + 1); }

// Items lie contiguous from the sector in their Start field; an item whose
// ClusterSectors is 1 has a short allocation of 2 sectors, the rest
// without data.
class SectorScanner : public ScannerBase {
public:
    SectorScanner() : ScannerBase(KindFat) {}
    void FreeScanLists() override {}
    void ResetScanState() override {}
    void SetupFromSelectedDrive(std::uint8_t) override {}
    bool ReadItemStream(const FoundItemRecord& item, ItemStream& stream, QString*) override
    {
        const auto read = [this](std::uint64_t sector, std::uint32_t count, std::uint8_t* out) {
            bool ok = true;
            for (std::uint32_t s = 0; s < count; ++s) {
                reads.insert(sector + s);
                for (std::uint64_t i = 0; i < 512; ++i) out[s * 512 + i] = byteAt((sector + s) * 512 + i);
                if (sector + s == kBadSector) ok = false;
            }
            return ok;
        };
        if (item.ClusterSectors == 1) {
            if (!StreamSectorRange(stream, item.Start, 1024, kSourceSectors, read)) return true;
            stream.PutMissing(stream.Remaining());
            return true;
        }
        if (item.ClusterSectors == 2) {
            // Its first 1024 bytes along what the volume records, the rest
            // inferred.
            ItemSectorRun run{item.Start, 1024, kSourceSectors};
            if (!StreamRun(stream, run, read)) return true;
            run = {item.Start + 2, item.Size, kSourceSectors, false, true};
            StreamRun(stream, run, read);
            return true;
        }
        StreamSectorRange(stream, item.Start, item.Size, kSourceSectors, read);
        return true;
    }
    std::set<std::uint64_t> reads;
};

struct Read {
    int result = -1;
    QString error;
    std::vector<std::uint8_t> bytes;
    std::vector<ItemGap> gaps;
};

Read readItem(SectorScanner& scanner, std::uint64_t startSector, std::uint64_t size, std::uint64_t offset = 0,
              std::uint64_t length = UINT64_MAX, std::uint16_t kind = 0)
{
    FoundItemRecord item;
    item.Start = startSector;
    item.Size = size;
    item.ClusterSectors = kind;
    Read r;
    ItemReadRequest request;
    request.offset = offset;
    request.length = length;
    request.gaps = [&](const ItemGap& g) {
        r.gaps.push_back(g);
        return true;
    };
    r.result = scanner.ReadItemData(item, [&](const std::uint8_t* p, std::size_t n) {
        r.bytes.insert(r.bytes.end(), p, p + n);
        return true;
    }, &r.error, &request);
    return r;
}

std::vector<std::uint8_t> expected(std::uint64_t startSector, std::uint64_t from, std::uint64_t to)
{
    std::vector<std::uint8_t> out;
    for (std::uint64_t i = from; i < to; ++i) {
        const std::uint64_t at = startSector * 512 + i;
        out.push_back(at / 512 == kBadSector ? 0 : byteAt(at));
    }
    return out;
}

}  // namespace

TEST(ItemStream, WindowsGapsAndTheEndOfTheSource)
{
    struct Case {
        const char* what;
        std::uint64_t start, size, offset, length;
        int result;
        std::uint64_t deliveredFrom, deliveredTo;  // item offsets
        std::vector<ItemGap> gaps;
    };
    const Case cases[] = {
        {"inside, readable", 20, 3000, 0, UINT64_MAX, kItemReadComplete, 0, 3000, {}},
        {"over the bad sector", 8, 2048, 0, UINT64_MAX, kItemReadPartial, 0, 2048, {{1024, 512, ItemGapReason::Unreadable}}},
        {"partly past the end", 60, 4096, 0, UINT64_MAX, kItemReadPartial, 0, 2048, {{2048, 2048, ItemGapReason::PastEnd}}},
        {"wholly past the end", 70, 4096, 0, UINT64_MAX, kItemReadFailed, 0, 0, {{0, 4096, ItemGapReason::PastEnd}}},
        {"a window over the bad sector", 0, 10240, 5000, 3000, kItemReadPartial, 5000, 8000,
         {{5120, 512, ItemGapReason::Unreadable}}},
        {"a window before the bad sector", 0, 10240, 100, 1000, kItemReadComplete, 100, 1100, {}},
        {"a window past the item's end", 20, 1000, 5000, 10, kItemReadComplete, 0, 0, {}},
        {"a window reaching past the source", 62, 4096, 512, 2048, kItemReadPartial, 512, 1024,
         {{1024, 1536, ItemGapReason::PastEnd}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SectorScanner scanner;
        const Read r = readItem(scanner, c.start, c.size, c.offset, c.length);
        EXPECT_EQ(r.result, c.result) << r.error.toStdString();
        EXPECT_EQ(r.bytes, expected(c.start, c.deliveredFrom, c.deliveredTo));
        ASSERT_EQ(r.gaps.size(), c.gaps.size());
        for (std::size_t i = 0; i < c.gaps.size(); ++i) {
            EXPECT_EQ(r.gaps[i].offset, c.gaps[i].offset);
            EXPECT_EQ(r.gaps[i].length, c.gaps[i].length);
            EXPECT_EQ(r.gaps[i].reason, c.gaps[i].reason);
        }
        // Nothing before the window is read from the source.
        if (!scanner.reads.empty()) {
            EXPECT_GE(*scanner.reads.begin(), c.start + c.offset / 512);
        }
    }
}

TEST(ItemStream, MissingDataIsZerosAndTheItemIsPartial)
{
    SectorScanner scanner;
    const Read r = readItem(scanner, 20, 3000, 0, UINT64_MAX, 1);
    EXPECT_EQ(r.result, kItemReadPartial);
    ASSERT_EQ(r.bytes.size(), 3000u);
    EXPECT_EQ(std::vector<std::uint8_t>(r.bytes.begin(), r.bytes.begin() + 1024), expected(20, 0, 1024));
    EXPECT_EQ(std::vector<std::uint8_t>(r.bytes.begin() + 1024, r.bytes.end()), std::vector<std::uint8_t>(1976, 0));
    ASSERT_EQ(r.gaps.size(), 1u);
    EXPECT_EQ(r.gaps[0].reason, ItemGapReason::NoData);
    EXPECT_EQ(r.gaps[0].offset, 1024u);
}

// Bytes whose place was inferred are delivered as read, reported, and make
// the read partial with words that say so; a window that leaves them out
// is complete.
TEST(ItemStream, InferredBytesAreDeliveredAndSaid)
{
    const struct {
        const char* what;
        std::uint64_t offset, length;
        int result;
        std::vector<ItemGap> gaps;
    } cases[] = {
        {"whole", 0, UINT64_MAX, kItemReadPartial, {{1024, 1976, ItemGapReason::Inferred}}},
        {"a window across them", 1000, 100, kItemReadPartial, {{1024, 76, ItemGapReason::Inferred}}},
        {"a window before them", 0, 1000, kItemReadComplete, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SectorScanner scanner;
        const Read r = readItem(scanner, 20, 3000, c.offset, c.length, 2);
        EXPECT_EQ(r.result, c.result);
        const std::uint64_t to = std::min<std::uint64_t>(3000, c.length == UINT64_MAX ? 3000 : c.offset + c.length);
        std::vector<std::uint8_t> want =
            expected(20, std::min<std::uint64_t>(c.offset, 1024), std::min<std::uint64_t>(to, 1024));
        const std::vector<std::uint8_t> rest = expected(22, std::max<std::uint64_t>(c.offset, 1024) - 1024,
                                                        to > 1024 ? to - 1024 : 0);
        want.insert(want.end(), rest.begin(), rest.end());
        EXPECT_EQ(r.bytes, want);
        ASSERT_EQ(r.gaps.size(), c.gaps.size());
        for (std::size_t i = 0; i < c.gaps.size(); ++i) {
            EXPECT_EQ(r.gaps[i].offset, c.gaps[i].offset);
            EXPECT_EQ(r.gaps[i].length, c.gaps[i].length);
            EXPECT_EQ(r.gaps[i].reason, c.gaps[i].reason);
        }
        if (c.result == kItemReadPartial) {
            EXPECT_EQ(r.error, QStringLiteral("%1 bytes guessed (read where the volume no longer leads; they may be "
                                              "another file's data)")
                                   .arg(c.gaps[0].length));
        }
    }
    EXPECT_EQ(ItemGapReasonText(ItemGapReason::Inferred), QStringLiteral("guessed"));
}

TEST(ItemStream, AGapReportThatAbandonsAndASinkThatStopsFailTheRead)
{
    SectorScanner scanner;
    FoundItemRecord item;
    item.Start = 8;
    item.Size = 4096;
    std::size_t delivered = 0;
    const ItemDataSink count = [&](const std::uint8_t*, std::size_t n) {
        delivered += n;
        return true;
    };
    ItemReadRequest abandon;
    abandon.gaps = [](const ItemGap&) { return false; };
    QString error;
    EXPECT_EQ(scanner.ReadItemData(item, count, &error, &abandon), kItemReadFailed);
    EXPECT_FALSE(error.isEmpty());
    // Abandoned at the report, before the unreadable block went out.
    EXPECT_EQ(delivered, 0u);
    EXPECT_EQ(scanner.ReadItemData(item, [](const std::uint8_t*, std::size_t) { return false; }, &error),
              kItemReadFailed);
}

namespace {

// A reader that, between its blocks of 64 KiB, stops when the work is asked
// to stop, without saying so to the stream.
class StopCheckingScanner : public ScannerBase {
public:
    StopCheckingScanner() : ScannerBase(KindFat) {}
    void FreeScanLists() override {}
    void ResetScanState() override {}
    void SetupFromSelectedDrive(std::uint8_t) override {}
    bool ReadItemStream(const FoundItemRecord&, ItemStream& stream, QString*) override
    {
        const std::vector<std::uint8_t> block(64 * 1024, 0x5A);
        while (stream.Remaining() > 0) {
            if (StopRequested()) return true;
            if (!stream.Put(block.data(), std::size_t(std::min<std::uint64_t>(block.size(), stream.Remaining()))))
                return true;
        }
        return true;
    }
};

}  // namespace

// A read cut short because the work was asked to stop fails as stopped: it
// is never taken for an item that ends there (complete or partial). The
// same reader without a stop reads to the end.
TEST(ItemStream, AReadCutShortByAStopFailsAsStopped)
{
    StopCheckingScanner scanner;
    FoundItemRecord item;
    item.Size = 4 * 64 * 1024;
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stop asked during the first block" : "no stop");
        std::uint64_t delivered = 0;
        QString error;
        const int result = scanner.ReadItemData(item, [&](const std::uint8_t*, std::size_t n) {
            delivered += n;
            if (stop) App().RequestStop();
            return true;
        }, &error);
        App().SetWorkerEnded();
        EXPECT_EQ(result, stop ? kItemReadFailed : kItemReadComplete);
        EXPECT_EQ(delivered, stop ? 64u * 1024 : std::uint64_t(item.Size));
        EXPECT_EQ(error, stop ? QStringLiteral("reading stopped") : QString());
    }
}
