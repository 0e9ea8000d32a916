// FAT scanner speed: the deep scan of a volume image read from the page
// cache, with the bytes it read (the read calls' total from /proc/self/io,
// against the image's size), and the chain walk behind saving a file of 1,
// 2 and 4 million clusters (linear: the time per cluster stays flat), and
// the test of how much of each chain is its file's own for 2,000 files.
//   bench_fat IMAGE [runs]   e.g. the 256 MiB FAT32 test image
//                            (fat-scan32.img), or the 3 GiB volumes of
//                            bench/deep_vs_cat.sh; 3 runs by default
#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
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

// What saving asks of the FAT for each file before its bytes: its chain and
// how much of it is its own (the cross-link test). A FAT32 table of 1 Mi
// clusters (a 32 GiB volume of 32 KiB clusters) holding 2,000 files of 64
// clusters each; first every chain in order, then every tenth file in two
// fragments. The count of entries leading to each cluster is made only for
// the second set, where chains jump.
void chainOwnership()
{
    const std::uint32_t clusters = 1u << 20, bound = clusters + 2, files = 2000, each = 64;
    for (const bool fragmented : {false, true}) {
        std::vector<std::uint8_t> t(std::size_t(bound) * 4, 0);
        const auto put = [&t](std::uint32_t n, std::uint32_t v) {
            for (int b = 0; b < 4; ++b) t[std::size_t(n) * 4 + b] = std::uint8_t(v >> (8 * b));
        };
        std::vector<std::uint32_t> firsts;
        for (std::uint32_t f = 0; f < files; ++f) {
            const std::uint32_t first = 2 + f * each;
            firsts.push_back(first);
            for (std::uint32_t k = 0; k + 1 < each; ++k) put(first + k, first + k + 1);
            put(first + each - 1, 0x0FFFFFFF);
            // The second half of every tenth file lies past all the files.
            if (fragmented && f % 10 == 0) {
                const std::uint32_t away = 2 + files * each + f * each;
                put(first + each / 2 - 1, away);
                for (std::uint32_t k = 0; k + 1 < each / 2; ++k) put(away + k, away + k + 1);
                put(away + each / 2 - 1, 0x0FFFFFFF);
            }
        }
        int counted = 0;
        std::optional<fat::ChainLinks> links;
        const std::function<const fat::ChainLinks&()> provide = [&]() -> const fat::ChainLinks& {
            if (!links) {
                links.emplace(t, fat::Fat32, bound);
                ++counted;
            }
            return *links;
        };
        // As the scanner asks: with the scan's listing (its live first
        // clusters, and the census of its files' chains, made only where
        // chains cross).
        std::vector<fat::ListedFile> listed;
        for (std::uint32_t first : firsts) listed.push_back({first, each});
        int censuses = 0;
        std::optional<fat::ChainCensus> census;
        std::size_t guessedFrom = SIZE_MAX;
        const fat::ListingView view{firsts,
                                    [&]() -> const fat::ChainCensus* {
                                        if (!census) {
                                            census.emplace(t, fat::Fat32, bound, listed, 4ull * bound);
                                            ++censuses;
                                        }
                                        return &*census;
                                    },
                                    &guessedFrom};
        for (const bool withListing : {false, true}) {
            std::size_t owned = 0;
            const auto t0 = std::chrono::steady_clock::now();
            for (std::uint32_t f = 0; f < files; ++f) {
                const auto chain = fat::WalkChain(t, fat::Fat32, firsts[f], bound);
                owned += withListing ? fat::OwnedClusters(t, fat::Fat32, bound, chain, provide, each, firsts, view)
                                     : fat::OwnedClusters(t, fat::Fat32, bound, chain, provide, each, firsts);
            }
            const double s = seconds(t0);
            std::printf("%s%s: %u files of %u clusters on %u clusters: %.3f s, %.1f ns per file, %zu clusters owned, "
                        "entries counted %s, census made %d times\n",
                        fragmented ? "every tenth file in two fragments" : "chains in order",
                        withListing ? ", with the listing" : "", files, each, clusters, s, s * 1e9 / files, owned,
                        counted ? "once" : "never", censuses);
        }
    }
    // What a chain that lost its link asks for once: the census of 20,000
    // listed files of 50 clusters and the chains no entry leads to, over a
    // table of 1 Mi clusters.
    {
        const std::uint32_t bound = (1u << 20) + 2, files = 20000, each = 50;
        std::vector<std::uint8_t> t(std::size_t(bound) * 4, 0);
        std::vector<fat::ListedFile> listed;
        for (std::uint32_t f = 0; f < files; ++f) {
            const std::uint32_t first = 2 + f * each;
            listed.push_back({first, each});
            for (std::uint32_t k = 0; k < each; ++k) {
                const std::uint32_t v = k + 1 < each ? first + k + 1 : 0x0FFFFFFF;
                for (int b = 0; b < 4; ++b) t[std::size_t(first + k) * 4 + b] = std::uint8_t(v >> (8 * b));
            }
        }
        auto t0 = std::chrono::steady_clock::now();
        const fat::ChainCensus census(t, fat::Fat32, bound, listed, 4ull * bound);
        const double sc = seconds(t0);
        t0 = std::chrono::steady_clock::now();
        const fat::ChainLinks links(t, fat::Fat32, bound);
        const fat::UnownedChains unowned(t, fat::Fat32, bound, links);
        const double su = seconds(t0);
        std::printf("census of %u files on %u clusters: %.3f s (%s); counted entries and unowned chains: %.3f s "
                    "(%zu of %u clusters)\n",
                    files, bound - 2, sc, census.Complete() ? "complete" : "incomplete", su,
                    unowned.OfLength(each).size(), each);
    }
    // The count itself, over a table of 4 Mi clusters each leading to the next.
    const std::uint32_t n = 1u << 22;
    std::vector<std::uint8_t> t(std::size_t(n) * 4, 0);
    for (std::uint32_t c = 2; c < n; ++c)
        for (int b = 0; b < 4; ++b) t[std::size_t(c) * 4 + b] = std::uint8_t((c + 1) >> (8 * b));
    const auto t0 = std::chrono::steady_clock::now();
    const fat::ChainLinks links(t, fat::Fat32, n);
    const double s = seconds(t0);
    std::printf("count of entries over %u clusters: %.3f s, %.2f ns per cluster (cluster 3: %u)\n", n, s, s * 1e9 / n,
                links.Count(3));
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    chainWalk();
    chainOwnership();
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
