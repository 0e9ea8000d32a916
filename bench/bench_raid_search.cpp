// RAID parameter search speed: four members of 1 GiB (RAID 5, left
// synchronous, 64 KiB blocks, data 2048 sectors in) made from a source disk
// image, searched with every block size, the build dialog's nine start
// sectors and the four parity orders (11,232 candidates), members read from
// the page cache. The candidates that pass also have a sample of their files
// read (the content points), against the signature database next to the
// bench, as the program does with its own.
//   bench_raid_search SOURCE_DISK [WORK_DIR]   e.g. the test medium raid-disk.img (three
//   partitions), or a file system written over the whole disk such as
//   raid-whole-fat32.img or exfat-8m.img
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <vector>

#include "devices/BlockSource.h"
#include "devices/DriveIdMap.h"
#include "devices/GlobalApp.h"
#include "raid/RaidCandidates.h"
#include "raid/RaidSearch.h"
#include "raid/RaidSetup.h"

namespace {

constexpr std::uint64_t kMemberBytes = 1ull << 30;
constexpr std::uint64_t kBlock = 64 * 1024;
constexpr std::uint64_t kOffsetSectors = 2048;
constexpr int kMembers = 4;

// Left synchronous RAID 5: in stripe row r the parity is on member
// n - 1 - (r mod n) and the data blocks follow it round the members.
bool writeMembers(const QString& source, const QString& dir, QStringList& paths)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) return false;
    const QByteArray disk = in.readAll();
    std::vector<QFile*> out;
    for (int m = 0; m < kMembers; ++m) {
        paths << QDir(dir).filePath(QStringLiteral("m%1.img").arg(m));
        auto* f = new QFile(paths.last());
        if (!f->open(QIODevice::WriteOnly | QIODevice::Truncate) || !f->resize(qint64(kMemberBytes))) return false;
        out.push_back(f);
    }
    const int d = kMembers - 1;
    const std::uint64_t rows = (std::uint64_t(disk.size()) + d * kBlock - 1) / (d * kBlock);
    std::vector<std::uint8_t> parity(kBlock), block(kBlock);
    for (std::uint64_t r = 0; r < rows; ++r) {
        const int p = kMembers - 1 - int(r % kMembers);
        std::fill(parity.begin(), parity.end(), 0);
        for (int k = 0; k < d; ++k) {
            const std::uint64_t q = r * d + k;
            std::fill(block.begin(), block.end(), 0);
            if (q * kBlock < std::uint64_t(disk.size()))
                std::memcpy(block.data(), disk.constData() + q * kBlock,
                            std::min<std::uint64_t>(kBlock, disk.size() - q * kBlock));
            for (std::size_t i = 0; i < kBlock; ++i) parity[i] ^= block[i];
            const int m = (p + 1 + k) % kMembers;
            out[m]->seek(qint64(kOffsetSectors * 512 + r * kBlock));
            out[m]->write(reinterpret_cast<const char*>(block.data()), qint64(kBlock));
        }
        out[p]->seek(qint64(kOffsetSectors * 512 + r * kBlock));
        out[p]->write(reinterpret_cast<const char*>(parity.data()), qint64(kBlock));
    }
    for (QFile* f : out) {
        f->close();
        delete f;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_raid_search SOURCE_DISK [WORK_DIR]\n");
        return 2;
    }
    QTemporaryDir temp(argc > 2 ? QString::fromLocal8Bit(argv[2]) + QStringLiteral("/raid-XXXXXX") : QString());
    QStringList paths;
    if (!temp.isValid() || !writeMembers(QString::fromLocal8Bit(argv[1]), temp.path(), paths)) {
        std::fprintf(stderr, "cannot write the members\n");
        return 1;
    }
    QStringList map;
    for (int m = 0; m < kMembers; ++m) map << QStringLiteral("disk%1=%2").arg(m).arg(paths[m]);
    qputenv("BK_DEVICE_MAP", map.join(QLatin1Char(',')).toLocal8Bit());
    RefreshDevices();
    App().HeaderFilePath = QCoreApplication::applicationDirPath() + QStringLiteral("/HeaderFile32.cfg");
    App().LoadHeaderList();

    RaidBuildInput in;
    in.TabIndex = 1;
    in.BlockSizeUnknown = in.ParityOrderUnknown = in.StartSectorUnknown = true;
    in.ParityOrderIndex = 4;
    for (int k = 1; k <= 4096; k *= 2) in.TickedBlockSizes << QStringLiteral("%1 KB").arg(k);
    in.TickedStartSectors = {"0", "63", "127", "255", "511", "1023", "1088", "2047", "2048"};
    in.TickedParityOrders = {1, 2, 3, 4};
    for (int m = 0; m < kMembers; ++m)
        in.Members.push_back({QStringLiteral("Disk %1").arg(m), QString::number(kMemberBytes / 512), QStringLiteral("0")});
    if (FillRaidConfig(in, true, false) != RaidFillStatus::Ok) return 1;

    for (int run = 0; run < 2; ++run) {  // the first run also fills the page cache
        std::atomic<bool> stop{false};
        std::vector<RaidResult> results;
        QElapsedTimer clock;
        clock.start();
        const RaidSearchReport report = SearchRaidCandidates(App().Raid, results, stop);
        const double s = clock.nsecsElapsed() / 1e9;
        RankRaidResults(results);
        std::printf("run %d: %llu candidates in %.2f s, %.0f candidates/s, %.2f reads per candidate, %zu passed",
                    run + 1, (unsigned long long)report.Tested, s, report.Tested / s,
                    double(report.Reads) / double(report.Tested), results.size());
        if (!results.empty()) {
            const RaidResult& b = results.front();
            std::printf("; first: %d%% order %d-%d-%d-%d, %d KiB, start %llu, parity %d, evidence %d, content %d%s",
                        b.Percentage, b.MemberOrder[0], b.MemberOrder[1], b.MemberOrder[2], b.MemberOrder[3],
                        b.BlockSizeKib, (unsigned long long)b.StartSector, b.ParityOrder, b.Evidence,
                        b.Content,
                        results.size() > 1 && results[1].Tied ? " (tied)" : "");
        }
        std::printf("\n");
    }
    return 0;
}
