// The results window while a scan grows a large folder tree: the longest
// stall of the GUI event loop, and the scan's speed against the same scan
// without a window (as bkprobe runs it) and against bkprobe itself.
//
//   python3 bench/make_folder_image.py /tmp/folders.img 100000
//   bench_results_window /tmp/folders.img [runs]     (default 3 runs)
//
// The image is the machine's only disk (BK_DEVICE_MAP); the window is shown
// with the preview switched on, so the folder tree is visible and opens
// folders as the scan goes. A 1 ms timer on the GUI thread measures the
// longest time between two of its ticks while the scan runs.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QMutexLocker>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>
#include <ctime>

#include "devices/BlockSource.h"
#include "devices/DriveIdMap.h"
#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "devices/Settings.h"
#include "results/window/ResultsServices.h"
#include "results/window/ScanResults.h"
#include "scanners/exfat/CexFAT.h"
#include "scanners/fat/CDosPartition.h"
#include "scanners/ntfs/NTFileSys.h"
#include "store/FoundItemStore.h"
#include "ui/kit/ResultTrees.h"

namespace {

DriveNode* FirstVolume()
{
    QMutexLocker lock(&DriveListLock());
    for (DriveNode* n = App().DriveList; n; n = n->NextNode)
        if (n->NodeType == NodeVolume && n->NodeRecord) return n;
    return nullptr;
}

// CPU time of the calling thread, in nanoseconds.
qint64 ThreadCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

struct WindowRun {
    double seconds = 0;
    double longestStallMs = 0;
    double longestBusyMs = 0;   // CPU time of the GUI thread in the longest gap
    double guiCpuSeconds = 0;   // CPU time of the GUI thread during the scan
    double workerCpuSeconds = 0;  // CPU time of the scan thread
    int treeTopRows = 0;
    std::uint32_t entries = 0;
};

class Caller : public QObject {
    Q_OBJECT
public slots:
    void OnThisPage() {}
};

WindowRun ScanInWindow(Caller& caller)
{
    WindowRun run;
    auto* w = qobject_cast<ScanResults*>(RecreateResultsWindow(&caller));
    if (!w) return run;
    w->show();
    QCoreApplication::processEvents();
    bool ended = false;
    // The worker thread's CPU time, read on that thread as it finishes.
    std::atomic<qint64> workerCpu{0};
    QObject::connect(&w->FatScanThread, &QThread::finished, w, [&workerCpu] { workerCpu = ThreadCpuNs(); },
                     Qt::DirectConnection);
    for (ScanWorker* worker : std::initializer_list<ScanWorker*>{&w->NtfsScanThread, &w->FatScanThread,
                                                                 &w->ExFatScanThread, &w->CdScanThread})
        QObject::connect(worker, &ScanWorker::ShowRootChildItems, w, [&ended](bool) { ended = true; });

    QElapsedTimer tick;
    qint64 last = 0;
    qint64 longest = 0;
    qint64 lastCpu = ThreadCpuNs();
    qint64 longestBusy = 0;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = tick.nsecsElapsed();
        const qint64 cpu = ThreadCpuNs();
        longest = std::max(longest, now - last);
        longestBusy = std::max(longestBusy, cpu - lastCpu);
        last = now;
        lastCpu = cpu;
    });
    const qint64 cpuAtStart = ThreadCpuNs();
    QElapsedTimer clock;
    clock.start();
    tick.start();
    ticker.start();
    w->StartScan();
    // The event loop runs as the program's does until the scan has ended.
    QEventLoop loop;
    QTimer endCheck;
    QObject::connect(&endCheck, &QTimer::timeout, [&] {
        if (ended && !w->ScanRunning()) loop.quit();
    });
    endCheck.start(5);
    loop.exec();
    run.seconds = double(clock.nsecsElapsed()) / 1e9;
    ticker.stop();
    run.longestStallMs = double(longest) / 1e6;
    run.longestBusyMs = double(longestBusy) / 1e6;
    run.guiCpuSeconds = double(ThreadCpuNs() - cpuAtStart) / 1e9;
    run.workerCpuSeconds = double(workerCpu.load()) / 1e9;
    run.treeTopRows = w->FolderTree->Model()->rowCount();
    run.entries = App().EntriesFoundCount;
    w->hide();
    return run;
}

// The scan as bkprobe runs it: the scanner on this thread, no window.
double ScanWithoutWindow(CDosPartition& scanner)
{
    GlobalApp& g = App();
    g.ResultsWindow = g.ResultsWindowInstance = nullptr;
    g.Store().SetResultsSink(nullptr);
    g.Store().ResetScanSession();
    g.SetWorkerStarted();
    g.SetScanRunning(true, false);
    QElapsedTimer clock;
    clock.start();
    scanner.ResetScanState();
    scanner.SetupFromSelectedDrive(0);
    scanner.QuickScan();
    const double s = double(clock.nsecsElapsed()) / 1e9;
    g.SetWorkerEnded();
    return s;
}

// The scan on a scan worker with its signal relay, without a window.
double ScanInBareWorker()
{
    GlobalApp& g = App();
    g.ResultsWindow = g.ResultsWindowInstance = nullptr;
    g.Store().SetResultsSink(nullptr);
    g.Store().ResetScanSession();
    g.SetScanRunning(true, false);
    QFileSysThread worker;
    QElapsedTimer clock;
    clock.start();
    worker.StartScan(0, 0);
    QEventLoop loop;
    QObject::connect(&worker, &QThread::finished, &loop, &QEventLoop::quit);
    if (!worker.isFinished()) loop.exec();
    worker.wait();
    worker.DetachScanner();
    return double(clock.nsecsElapsed()) / 1e9;
}

double Bkprobe()
{
    const QString probe = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../tools/bkprobe/bkprobe"));
    if (!QFileInfo::exists(probe)) return -1;
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    // The same source as the window's: volume 0 of the device map.
    p.start(probe, {QStringLiteral("scan"), QStringLiteral("quick"), QStringLiteral("0")});
    if (!p.waitForFinished(600000) || p.exitCode() != 0) return -1;
    return double(clock.nsecsElapsed()) / 1e9;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_results_window IMAGE [runs]\n");
        return 2;
    }
    const QString image = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    // What the home page sets: all data.
    App().RecoveryCategoryFlags = {1, 0, 0, 0, 0, 0, 0, 0};
    App().BuildSelectedExtensionList();
    QTemporaryDir settings;
    RedirectSettings(settings.path());
    OpenInfoSettings()->setValue(QStringLiteral("ShowPreviewDuringScanning"), qEnvironmentVariable("BENCH_PREVIEW", QStringLiteral("1")) == QLatin1String("1"));
    qputenv("BK_DEVICE_MAP", (QStringLiteral("disk0=") + image).toLocal8Bit());
    RefreshDevices();
    {
        CCreateDiskDriveList builder;
        builder.BuildDriveList();
    }
    DriveNode* node = FirstVolume();
    if (!node) {
        std::fprintf(stderr, "no volume on %s\n", argv[1]);
        return 1;
    }
    {
        QMutexLocker lock(&DriveListLock());
        App().CurrentDrive = node;
    }
    NTFileSys ntfs;
    CDosPartition fat;
    CexFAT exfat;
    App().NtfsScanner = &ntfs;
    App().FatScanner = &fat;
    App().ExFatScanner = &exfat;
    RegisterResultsServices();

    Caller caller;
    // The four ways of running the same scan take turns, so that a change
    // of the machine's load hits them alike; medians are reported.
    std::vector<double> window, plain, bare, probe, stalls, busy;
    WindowRun last;
    for (int r = 0; r < runs; ++r) {
        last = ScanInWindow(caller);
        window.push_back(last.seconds);
        stalls.push_back(last.longestStallMs);
        busy.push_back(last.longestBusyMs);
        std::printf("run %d: window %.3f s (longest GUI stall %.1f ms, GUI thread busy %.1f ms at most between two "
                    "ticks; CPU: GUI thread %.3f s, scan thread %.3f s)",
                    r + 1, last.seconds, last.longestStallMs, last.longestBusyMs, last.guiCpuSeconds,
                    last.workerCpuSeconds);
        plain.push_back(ScanWithoutWindow(fat));
        bare.push_back(ScanInBareWorker());
        const double p = Bkprobe();
        if (p > 0) probe.push_back(p);
        std::printf(", without window %.3f s, worker without window %.3f s, bkprobe %.3f s\n", plain.back(),
                    bare.back(), p);
    }
    auto median = [](std::vector<double> v) {
        if (v.empty()) return 0.0;
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    const double w = median(window);
    std::printf("entries found: %u (top-level tree rows %d)\n", last.entries, last.treeTopRows);
    std::printf("medians of %d runs:\n", runs);
    std::printf("  scan in the window (tree shown):   %.3f s\n", w);
    std::printf("  the scanner alone, no window:       %.3f s  -> window at %.0f %%\n", median(plain),
                100.0 * median(plain) / w);
    std::printf("  a scan worker, no window:           %.3f s  -> window at %.0f %%\n", median(bare),
                100.0 * median(bare) / w);
    if (!probe.empty())
        std::printf("  bkprobe scan quick 0:               %.3f s  -> window at %.0f %%\n", median(probe),
                    100.0 * median(probe) / w);
    std::printf("  longest GUI stall: median %.1f ms, worst %.1f ms; GUI thread busy at most %.1f ms\n",
                median(stalls), *std::max_element(stalls.begin(), stalls.end()),
                *std::max_element(busy.begin(), busy.end()));
    if (auto* w = App().ResultsWindow) {
        if (auto* results = qobject_cast<ScanResults*>(w)) results->TearDownPage();
        delete w;
        App().ResultsWindow = nullptr;
    }
    App().NtfsScanner = App().FatScanner = App().ExFatScanner = nullptr;
    return 0;
}

#include "bench_results_window.moc"
