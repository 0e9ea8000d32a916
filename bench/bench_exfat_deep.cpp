// The exFAT deep scan from the page cache: bytes of cluster heap per second,
// with every cluster free (so each one is tested as a directory, searched
// for FILE records and FAT directories and offered to the signature
// matcher with the full signature database).
//
//   bench_exfat_deep [IMAGE] [runs]
//
// Without IMAGE a 1 GiB volume is made under /tmp with mkfs.exfat (4 KiB
// clusters) and its heap filled with pseudo-random bytes, without mounting.
// The image is read once before timing so that it sits in the page cache;
// each run is timed and the best counts.

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <memory>

#include "BenchDeepScan.h"
#include "devices/GlobalApp.h"
#include "scanners/exfat/CexFAT.h"
#include "store/FoundItemStore.h"

namespace {

bool makeImage(const QString& path)
{
    QFile::remove(path);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || !f.resize(1ll << 30)) return false;
    f.close();
    if (QProcess::execute("mkfs.exfat", {"-q", "-L", "BENCH", path}) != 0 &&
        QProcess::execute("mkfs.exfat", {"-L", "BENCH", path}) != 0)
        return false;
    // Pseudo-random bytes from 8 MiB on: no signature is likely to match.
    if (!f.open(QIODevice::ReadWrite)) return false;
    std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (qint64 at = 8 << 20; at < (1ll << 30); at += 1 << 20) {
        for (auto& w : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            w = x;
        }
        f.seek(at);
        f.write(reinterpret_cast<const char*>(block.data()), 1 << 20);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QTemporaryDir tmp;
    QString image = args.size() > 1 ? args[1] : QString();
    const int runs = args.size() > 2 ? args[2].toInt() : 3;
    if (image.isEmpty()) {
        image = tmp.filePath("bench-exfat.img");
        std::printf("making %s ...\n", qPrintable(image));
        if (!makeImage(image)) {
            std::fprintf(stderr, "cannot make the image (mkfs.exfat)\n");
            return 1;
        }
    }
    {
        // Into the page cache.
        QFile f(image);
        f.open(QIODevice::ReadOnly);
        while (!f.read(8 << 20).isEmpty()) {
        }
    }
    BenchImageVolume volume(image, FsCodeExFat);
    GlobalApp& g = App();
    std::printf("active signatures: %zu\n", g.Headers().ActiveHeaderList.size());

    double best = 1e9;
    std::uint64_t heapBytes = 0;
    for (int r = 0; r < runs; ++r) {
        g.Store().ClearResults();
        g.Store().ResetScanSession();
        g.SetWorkerEnded();
        CexFAT scanner;
        scanner.SetSwitchPauseIterations(0);
        scanner.FreeScanLists();
        scanner.ResetScanState();
        scanner.SetupFromSelectedDrive(1);
        g.RawRecoveryEnabled = 1;
        const BenchDeepScanRun timed = BenchTimeDeepScan(scanner);
        const double s = timed.seconds;
        const double read = double(timed.bytesRead);
        heapBytes = std::uint64_t(scanner.ClusterCount) * scanner.ClusterBytes();
        best = std::min(best, s);
        std::printf("deep scan run %d: %.3f s, %u entries, %.3f GB read (%.3f x the volume)\n", r + 1, s,
                    unsigned(g.EntriesFoundCount), read / 1e9, read / (double(QFile(image).size())));
        std::printf("  %s\n", qPrintable(timed.phases));
    }
    std::printf("deep scan: %.0f MiB of cluster heap in %.3f s: %.2f GB/s\n", heapBytes / 1048576.0, best,
                heapBytes / best / 1e9);
    return 0;
}
