// Recover through the results window against the same save without a
// window (as bkprobe save runs it) and against bkprobe save itself, with
// the longest stall of the GUI event loop while the window saves.
//
//   bench_recover_window IMAGE [runs]      (default 3 runs)
//
// IMAGE is a FAT volume (for example 100 folders of 1,000 small files made
// by mkfs.fat and mcopy). It is the machine's only disk (BK_DEVICE_MAP);
// the window scans it once, then every run saves all its files into a new
// folder: through Recover (destination dialog answered at once, progress
// dialog shown), through the saving thread alone, and through bkprobe.
// A 1 ms timer on the GUI thread measures the longest time between two of
// its ticks while the window saves.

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
#include <cstdio>
#include <vector>

#include "devices/BlockSource.h"
#include "devices/DriveIdMap.h"
#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "devices/Settings.h"
#include "results/views/CheckStates.h"
#include "results/window/ResultsServices.h"
#include "results/window/ScanResults.h"
#include "saving/thread/QSavingFilesThread.h"
#include "saving/widgets/QSavingProgress.h"
#include "saving/widgets/SavingDialogs.h"
#include "scanners/exfat/CexFAT.h"
#include "scanners/fat/CDosPartition.h"
#include "scanners/ntfs/NTFileSys.h"
#include "store/FoundItemStore.h"

namespace {

// Scans one FAT image in a results window, then times three ways of saving its files. The image is
// mapped as disk0, the drive list is built, and the first volume node with a record, found here
// under the list lock, becomes the current drive. The scan fills the shared store once; the window
// save and the bare thread both work from that store, and MarkAll marks everything again before
// each. bkprobe is a process of its own that scans as well as saves, so its time covers more.
// Medians over the runs are compared at the end.
DriveNode* FirstVolume()
{
    QMutexLocker lock(&DriveListLock());
    for (DriveNode* n = App().DriveList; n; n = n->NextNode)
        if ((n->NodeType == NodeVolume || n->NodeType == NodeRawVolume) && n->NodeRecord) return n;
    return nullptr;
}

class Caller : public QObject {
    Q_OBJECT
public slots:
    void OnThisPage() {}
};

// Answers as bkprobe save does: rename every clash, go on at a read error.
class ScriptAnswerer : public SavingAnswerer {
public:
    ClashAnswer AskNameClash(const QString&, const QString&, const QString& proposal) override
    {
        return {ClashChoice::RenameAll, proposal};
    }
    int AskStop(const QString&) override { return 0; }
    int AskReadError(const QString&) override { return 11; }
};

// Sets the check code of every item in the store, then has the window work out its boxes and
// totals from the codes. Despite its name, the second call is what brings the counts up to date
// here, before SaveWithoutWindow reads SelectedFileCount.
void MarkAll(ScanResults* w)
{
    SetAllChecks(App().Store(), kChecked, 1);
    w->UnmarkAllAfterSave();  // boxes and totals from the codes
}

// Result of one save. seconds stays at -1 when the save did not run to its end; longestStallMs is
// filled by SaveInWindow only.
struct Run {
    double seconds = -1;
    double longestStallMs = 0;
    std::uint32_t saved = 0;
};

// Presses the buttons a user would: a runner answers the destination dialog, OnRecover starts the
// save, and a local event loop runs until it is over. The clock starts before OnRecover, so the
// dialog step counts too.
Run SaveInWindow(ScanResults* w, const QString& dest)
{
    Run run;
    MarkAll(w);
    // The folder chooser is set just for the one Browse click and then cleared; the runner itself
    // is cleared after the save. Both are static and would otherwise keep answering with this
    // run's folder.
    ScanResults::SetDestinationRunner([dest](QSavingMainWindow& d) {
        QSavingMainWindow::SetFolderChooser([dest](QWidget*) { return dest; });
        d.BrowseButton->click();
        QSavingMainWindow::SetFolderChooser({});
        d.StartRecoveryButton->click();
        return d.result();
    });
    QElapsedTimer tick;
    qint64 last = 0, longest = 0;
    QTimer ticker;
    ticker.setInterval(1);
    // Keeps the widest gap between two ticks. With ticks at 5 ms and 47 ms the gap is 42 ms,
    // during which the GUI thread handled no timer; an idle loop gives about 1 ms. last starts at
    // 0, so the wait for the first tick counts as well.
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = tick.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    bool finished = false;
    const auto c = QObject::connect(w->SavingThread, &QSavingFilesThread::SavingFinished, w,
                                    [&](const SavingSummary& s) { run.saved = s.saved; });
    QElapsedTimer clock;
    clock.start();
    tick.start();
    ticker.start();
    w->OnRecover();
    QEventLoop loop;
    QTimer endCheck;
    QObject::connect(&endCheck, &QTimer::timeout, [&] {
        // The thread stopping is not the end for the user: the progress dialog must be gone and
        // the worker flag released too. Polling every 2 ms adds about that much to the time at
        // most on an idle loop.
        if (!w->SavingThread->isRunning() && !w->SavingProgressDialog && !App().WorkerBusy()) {
            finished = true;
            loop.quit();
        }
    });
    endCheck.start(2);
    loop.exec();
    run.seconds = double(clock.nsecsElapsed()) / 1e9;
    ticker.stop();
    // The slot writes into the local run, while SavingThread lives on for the next save, so the
    // connection must not outlast this call.
    QObject::disconnect(c);
    run.longestStallMs = double(longest) / 1e6;
    ScanResults::SetDestinationRunner({});
    if (!finished) run.seconds = -1;
    return run;
}

// Saves the same marked items through a QSavingFilesThread of its own, with no progress dialog.
// The window is used only for marking. The store must hold at least one entry, since the Id of
// entry 0 is passed as the root.
Run SaveWithoutWindow(ScanResults* w, const QString& dest)
{
    Run run;
    MarkAll(w);
    GlobalApp& g = App();
    std::uint32_t rootId = 0;
    {
        // Only the Id is copied out under the read lock, so nothing here points into the store
        // while the thread works.
        auto lock = g.Store().ReadLock();
        rootId = g.Store().FoundItemListEntry(0)->Record().Id;
    }
    // The request carries a pointer to the answerer, which is declared before the thread and so
    // outlives it.
    ScriptAnswerer answerer;
    SavingRequest r = SavingRequest::FromApplication(dest, rootId, g.SelectedFileCount.load(), &answerer);
    QSavingFilesThread thread;
    QElapsedTimer clock;
    clock.start();
    QString why;
    if (!thread.StartSaving(r, &why)) {
        std::fprintf(stderr, "cannot save: %s\n", qPrintable(why));
        return run;
    }
    QEventLoop loop;
    QObject::connect(&thread, &QThread::finished, &loop, &QEventLoop::quit);
    // A thread that is already over is not waited for in the loop; one that ends after this check
    // still has its quit delivered once exec runs.
    if (!thread.isFinished()) loop.exec();
    thread.wait();
    run.seconds = double(clock.nsecsElapsed()) / 1e9;
    run.saved = thread.Summary().saved;
    QCoreApplication::processEvents();
    return run;
}

// Wall time of a whole bkprobe run, process start and scan included. Returns -1 if the tool is not
// in its place relative to this program, fails, or takes over ten minutes.
double Bkprobe(const QString& image, const QString& dest)
{
    const QString probe = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../tools/bkprobe/bkprobe"));
    if (!QFileInfo::exists(probe)) return -1;
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    p.start(probe, {QStringLiteral("save"), image, dest});
    if (!p.waitForFinished(600000) || p.exitCode() != 0) return -1;
    return double(clock.nsecsElapsed()) / 1e9;
}

// Sorts its own copy: 3, 1, 2 gives 2, and 4, 1, 3, 2 gives (2 + 3) / 2 = 2.5. No values give 0.
double Median(std::vector<double> v)
{
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_recover_window IMAGE [runs]\n");
        return 2;
    }
    const QString image = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    App().RecoveryCategoryFlags = {1, 0, 0, 0, 0, 0, 0, 0};
    App().BuildSelectedExtensionList();
    QTemporaryDir settings;
    RedirectSettings(settings.path());
    OpenInfoSettings()->setValue(QStringLiteral("ShowPreviewDuringScanning"), false);
    // The map has to be in the environment before RefreshDevices is called.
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
    // App() gets plain pointers to these locals, so they are set before the window scans and
    // cleared again before main returns.
    NTFileSys ntfs;
    CDosPartition fat;
    CexFAT exfat;
    App().NtfsScanner = &ntfs;
    App().FatScanner = &fat;
    App().ExFatScanner = &exfat;
    RegisterResultsServices();

    Caller caller;
    auto* w = qobject_cast<ScanResults*>(RecreateResultsWindow(&caller));
    if (!w) return 1;
    w->show();
    bool ended = false;
    QObject::connect(&w->FatScanThread, &ScanWorker::ShowRootChildItems, w, [&ended](bool) { ended = true; });
    w->StartScan();
    while (!(ended && !w->ScanRunning())) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top != w && top->isVisible() && top->isWindow()) top->close();
    std::printf("found %u files\n", App().FoundFileCount.load());

    std::vector<double> window, plain, probe, stalls;
    for (int r = 0; r < runs; ++r) {
        // Three new folders per run, so no save meets files of an earlier one; they are removed as
        // the run ends.
        QTemporaryDir a, b, c;
        // Writes out what is still pending, so that the previous save's data does not go to the
        // disk during the next timing.
        QProcess::execute(QStringLiteral("sync"), {});
        const Run inWindow = SaveInWindow(w, a.path());
        QProcess::execute(QStringLiteral("sync"), {});
        const Run alone = SaveWithoutWindow(w, b.path());
        QProcess::execute(QStringLiteral("sync"), {});
        const double p = Bkprobe(image, c.path());
        window.push_back(inWindow.seconds);
        stalls.push_back(inWindow.longestStallMs);
        plain.push_back(alone.seconds);
        // A failed or absent bkprobe (-1) is left out of the median; if no run gave a time, its
        // line is not printed.
        if (p > 0) probe.push_back(p);
        std::printf("run %d: window %.3f s (%u saved, longest GUI stall %.1f ms), saving thread alone %.3f s (%u saved), "
                    "bkprobe save %.3f s\n",
                    r + 1, inWindow.seconds, inWindow.saved, inWindow.longestStallMs, alone.seconds, alone.saved, p);
    }
    const double wm = Median(window);
    std::printf("medians of %d runs:\n", runs);
    std::printf("  Recover in the window:        %.3f s\n", wm);
    // The percentage is the window's speed relative to the thread alone: 2.0 s against 2.5 s in
    // the window gives 80 %.
    std::printf("  saving thread, no window:     %.3f s  -> window at %.0f %%\n", Median(plain), 100.0 * Median(plain) / wm);
    if (!probe.empty())
        std::printf("  bkprobe save (scan + save):   %.3f s  -> window at %.0f %%\n", Median(probe),
                    100.0 * Median(probe) / wm);
    std::printf("  longest GUI stall: median %.1f ms, worst %.1f ms\n", Median(stalls),
                *std::max_element(stalls.begin(), stalls.end()));
    w->TearDownPage();
    delete w;
    App().ResultsWindow = nullptr;
    App().NtfsScanner = App().FatScanner = App().ExFatScanner = nullptr;
    return 0;
}

#include "bench_recover_window.moc"
