// FAT scanner speed: the deep scan of a volume image read from the page
// cache, with the bytes it read (the read calls' total from /proc/self/io,
// against the image's size), and the chain walk behind saving a file of 1,
// 2 and 4 million clusters (linear: the time per cluster stays flat).
//   bench_fat IMAGE [runs]   e.g. the 256 MiB FAT32 test image
//                            (fat-scan32.img), or the 3 GiB volumes of
//                            bench/deep_vs_cat.sh; 3 runs by default
#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchDeepScan.h"
#include "devices/GlobalApp.h"
#include "scanners/fat/CDosPartition.h"
#include "scanners/fat/FatTable.h"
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
    BenchImageVolume volume(path, FsCodeFat);
    const std::uint64_t sectors = volume.Sectors();
    GlobalApp& g = App();
    std::printf("%zu active signatures\n", g.Headers().ActiveHeaderList.size());
    g.Store().ResetScanSession();
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    for (int run = 0; run < runs; ++run) {
        g.Store().ClearResults();
        g.Store().ResetScanSession();
        CDosPartition s;
        s.FreeScanLists();
        s.ResetScanState();
        s.SetupFromSelectedDrive(1);
        g.RawRecoveryEnabled = 1;
        const BenchDeepScanRun timed = BenchTimeDeepScan(s);
        const double t = timed.seconds;
        const std::uint64_t read = timed.bytesRead;
        std::printf("deep scan run %d: %.3f s, %llu MiB, %.2f GB/s, %u entries, %.3f GB read (%.3f x the volume)\n",
                    run + 1, t, (unsigned long long)(sectors / 2048), double(sectors) * 512 / t / 1e9,
                    g.EntriesFoundCount.load(), double(read) / 1e9, double(read) / (double(sectors) * 512));
        std::printf("  %s\n", qPrintable(timed.phases));
    }
    return 0;
}
