// How long the Stop button stays disabled while a FAT volume is scanned.
//
//   bench_fat_stop IMAGE
//
// A quick scan of the volume image IMAGE, which goes on as a deep scan when
// it finds nothing (the switch notice's pause left out), as the FAT scan
// thread runs it. Printed: every span from StopProcess(0) to
// StopProcess(1) with its length, the phase caption and status text at its
// start, and the bytes and read calls of the process meanwhile; then the
// whole scan's time and the longest span.
//
// To see what a slow source does, run it under strace with a delay on
// every read of the image, e.g. for 20 ms per read call (one line):
//   strace -f --seccomp-bpf -qq -o /dev/null -P IMAGE -e trace=pread64
//          -e inject=pread64:delay_exit=20000 bench_fat_stop IMAGE
#include <QCoreApplication>
#include <chrono>
#include <cstdio>

#include "BenchDeepScan.h"
#include "devices/GlobalApp.h"
#include "scanners/fat/CDosPartition.h"
#include "store/FoundItemStore.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_fat_stop IMAGE\n");
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    BenchImageVolume volume(path, FsCodeFat);
    GlobalApp& g = App();
    g.Store().ResetScanSession();

    CDosPartition scanner;
    scanner.SetSwitchPauseIterations(0);
    QString status;
    QObject::connect(&scanner, &ScannerBase::ProcessInfo, [&](const QString& text) { status = text; });
    bool disabled = false;
    Clock::time_point since;
    std::uint64_t bytesAt = 0, callsAt = 0;
    double longest = 0, total = 0;
    QObject::connect(&scanner, &ScannerBase::StopProcess, [&](int enable) {
        if (enable == 0 && !disabled) {
            disabled = true;
            since = Clock::now();
            bytesAt = BytesReadSoFar();
            callsAt = ProcessIo("syscr");
            std::printf("Stop disabled at \"%s\", \"%s\"\n", qPrintable(g.PhaseText), qPrintable(status));
        } else if (enable != 0 && disabled) {
            disabled = false;
            const double s = seconds(Clock::now() - since);
            longest = std::max(longest, s);
            total += s;
            std::printf("  enabled again after %.3f s at \"%s\": %.1f MiB in %llu read calls\n", s,
                        qPrintable(status), double(BytesReadSoFar() - bytesAt) / 1048576.0,
                        (unsigned long long)(ProcessIo("syscr") - callsAt));
        }
        std::fflush(stdout);
    });
    scanner.FreeScanLists();
    scanner.ResetScanState();
    scanner.SetupFromSelectedDrive(1);
    g.SetScanRunning(true, false);
    const auto t0 = Clock::now();
    scanner.QuickScan();
    std::printf("scan: %.3f s (%s), %u entries; Stop disabled %.3f s in all, %.3f s at most at once\n",
                seconds(Clock::now() - t0), g.DeepScanRunning() ? "went on as a deep scan" : "quick scan",
                g.EntriesFoundCount.load(), total, longest);
    return 0;
}
