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
#include <QFileInfo>
#include <QMutexLocker>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>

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

struct WindowRun {
    double seconds = 0;
    double longestStallMs = 0;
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
    for (ScanWorker* worker : std::initializer_list<ScanWorker*>{&w->NtfsScanThread, &w->FatScanThread,
                                                                 &w->ExFatScanThread, &w->CdScanThread})
        QObject::connect(worker, &ScanWorker::ShowRootChildItems, w, [&ended](bool) { ended = true; });

    QElapsedTimer tick;
    qint64 last = 0;
    qint64 longest = 0;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = tick.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    QElapsedTimer clock;
    clock.start();
    tick.start();
    ticker.start();
    w->StartScan();
    while (!ended || w->ScanRunning()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    run.seconds = double(clock.nsecsElapsed()) / 1e9;
    ticker.stop();
    run.longestStallMs = double(longest) / 1e6;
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

double Bkprobe(const QString& image)
{
    const QString probe = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../tools/bkprobe/bkprobe"));
    if (!QFileInfo::exists(probe)) return -1;
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    p.start(probe, {QStringLiteral("scan"), QStringLiteral("quick"), image});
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
    QTemporaryDir settings;
    RedirectSettings(settings.path());
    OpenInfoSettings()->setValue(QStringLiteral("ShowPreviewDuringScanning"), true);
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
    double bestWindow = 1e9, worstStall = 0, bestPlain = 1e9, bestProbe = 1e9;
    WindowRun last;
    for (int r = 0; r < runs; ++r) {
        last = ScanInWindow(caller);
        bestWindow = std::min(bestWindow, last.seconds);
        worstStall = std::max(worstStall, last.longestStallMs);
        std::printf("window run %d: %.3f s, longest GUI stall %.1f ms, %u entries\n", r + 1, last.seconds,
                    last.longestStallMs, last.entries);
        bestPlain = std::min(bestPlain, ScanWithoutWindow(fat));
        const double probe = Bkprobe(image);
        if (probe > 0) bestProbe = std::min(bestProbe, probe);
    }
    std::printf("entries found: %u (top-level tree rows %d)\n", last.entries, last.treeTopRows);
    std::printf("scan in the window:        %.3f s (best of %d)\n", bestWindow, runs);
    std::printf("same scan without window:  %.3f s  -> window at %.0f %% of its speed\n", bestPlain,
                100.0 * bestPlain / bestWindow);
    if (bestProbe < 1e9)
        std::printf("bkprobe scan quick:        %.3f s  -> window at %.0f %% of its speed\n", bestProbe,
                    100.0 * bestProbe / bestWindow);
    std::printf("longest GUI stall:         %.1f ms (worst run)\n", worstStall);
    if (auto* w = App().ResultsWindow) {
        if (auto* results = qobject_cast<ScanResults*>(w)) results->TearDownPage();
        delete w;
        App().ResultsWindow = nullptr;
    }
    App().NtfsScanner = App().FatScanner = App().ExFatScanner = nullptr;
    return 0;
}

#include "bench_results_window.moc"
