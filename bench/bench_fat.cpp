// FAT scanner speed: the deep scan of a volume image read from the page
// cache, with the bytes it read (the read calls' total from /proc/self/io,
// against the image's size), and the chain walk behind saving a file of 1,
// 2 and 4 million clusters (linear: the time per cluster stays flat).
//   bench_fat IMAGE     e.g. the 256 MiB FAT32 test image (fat-scan32.img),
//                       or the 3 GiB volumes of bench/deep_vs_cat.sh
#include <QCoreApplication>
#include <QFileInfo>
#include <QMutexLocker>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "BenchDeepScan.h"
#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "scanners/fat/CDosPartition.h"
#include "scanners/fat/FatTable.h"
#include "scanners/raw/HeaderList.h"
#include "store/FoundItemStore.h"

namespace {

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void chainWalk()
{
    for (std::uint32_t n : {1000000u, 2000000u, 4000000u}) {
        std::vector<std::uint8_t> t(std::size_t(n + 3) * 4, 0);
        for (std::uint32_t c = 2; c < n + 2; ++c) {
            const std::uint32_t next = c + 1 < n + 2 ? c + 1 : 0x0FFFFFFF;
            for (int b = 0; b < 4; ++b) t[std::size_t(c) * 4 + b] = std::uint8_t(next >> (8 * b));
        }
        const auto t0 = std::chrono::steady_clock::now();
        const auto chain = fat::WalkChain(t, fat::Fat32, 2, n + 3);
        const double s = seconds(t0);
        std::printf("chain of %u clusters: %.3f s, %.1f ns per cluster (%zu walked)\n", n, s, s * 1e9 / n,
                    chain.size());
    }
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    chainWalk();
    if (argc < 2) return 0;
    const QString path = QString::fromLocal8Bit(argv[1]);
    const std::uint64_t sectors = QFileInfo(path).size() / 512;
    auto node = std::make_unique<DriveNode>();
    node->NodeType = NodeImageVolume;
    node->NodePath = path;
    auto rec = DriveRecord::MakeVolume();
    rec->SectorCount = sectors;
    rec->EndSector = sectors;
    rec->HostDriveId = kImageOrRaidDriveId;
    node->NodeRecord = std::move(rec);
    GlobalApp& g = App();
    {
        QMutexLocker lock(&DriveListLock());
        g.CurrentDrive = node.get();
    }
    // The image is the source of every read, the carving parsers' included.
    g.RaidMode = 0;
    g.ImageMode = 1;
    g.ImagePath = path;
    g.RecoveryCategoryFlags = {1, 0, 0, 0, 0, 0, 0, 0};
    // Carving on, with the signature database written beside the benchmark.
    g.HeaderFilePath = QCoreApplication::applicationDirPath() + QStringLiteral("/HeaderFile32.cfg");
    g.LoadHeaderList();
    std::printf("%zu active signatures\n", g.Headers().ActiveHeaderList.size());
    g.Store().ResetScanSession();
    for (int run = 0; run < 3; ++run) {
        g.Store().ClearResults();
        g.Store().ResetScanSession();
        CDosPartition s;
        s.FreeScanLists();
        s.ResetScanState();
        s.SetupFromSelectedDrive(1);
        g.RawRecoveryEnabled = 1;
        BenchPhaseClock phases(s);
        const std::uint64_t read0 = BenchBytesReadSoFar();
        const auto t0 = std::chrono::steady_clock::now();
        s.DeepScan();
        const double t = seconds(t0);
        const QString phaseTimes = phases.Text(std::chrono::steady_clock::now());
        const std::uint64_t read = BenchBytesReadSoFar() - read0;
        std::printf("deep scan run %d: %.3f s, %llu MiB, %.2f GB/s, %u entries, %.3f GB read (%.3f x the volume)\n",
                    run + 1, t, (unsigned long long)(sectors / 2048), double(sectors) * 512 / t / 1e9,
                    g.EntriesFoundCount.load(), double(read) / 1e9, double(read) / (double(sectors) * 512));
        std::printf("  %s\n", qPrintable(phaseTimes));
    }
    QMutexLocker lock(&DriveListLock());
    g.CurrentDrive = nullptr;
    return 0;
}
