// Leaving large results: Home, answered No in the save offer, after a scan
// that found half a million folders. How long the click takes until the
// home page is asked to show, and the resident memory before the scan,
// with the results, and after the leave.
//
//   python3 bench/make_folder_image.py /tmp/folders500k.img 500000
//   bench_leave_results /tmp/folders500k.img [runs]     (default 3 runs)
//
// The image is the machine's only disk (BK_DEVICE_MAP). Each run scans in
// a new window (the old one torn down, as a page that starts a scan does),
// then leaves it with Home and No. Give `uptime` beside the figures.

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <cstdio>

#include "devices/BlockSource.h"
#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "devices/Settings.h"
#include "results/window/ResultsServices.h"
#include "results/window/ScanResults.h"
#include "scanners/exfat/CexFAT.h"
#include "scanners/fat/CDosPartition.h"
#include "scanners/ntfs/NTFileSys.h"
#include "store/FoundItemStore.h"
#include "ui/kit/MessageBoxes.h"

namespace {

// A field of /proc/self/status in KiB: VmRSS (resident set size), RssAnon
// (the heap and other private memory) or RssFile (pages of the program and
// its libraries that have been touched).
long StatusKiB(const char* field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key)) return line.mid(key.size()).trimmed().split(' ').first().toLong();
    return -1;
}

long RssKiB()
{
    return StatusKiB("VmRSS");
}

class Caller : public QObject {
    Q_OBJECT
public slots:
    void OnThisPage() {}
};

class Home : public QWidget {
    Q_OBJECT
public:
    qint64 shownAtNs = -1;
    QElapsedTimer* clock = nullptr;
public slots:
    void ForHomePage() { shownAtNs = clock->nsecsElapsed(); }
};

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_leave_results IMAGE [runs]\n");
        return 2;
    }
    const QString image = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    GlobalApp& g = App();
    g.RecoveryCategoryFlags = {1, 0, 0, 0, 0, 0, 0, 0};
    g.BuildSelectedExtensionList();
    QTemporaryDir settings;
    RedirectSettings(settings.path());
    OpenInfoSettings()->setValue(QStringLiteral("ShowPreviewDuringScanning"), true);
    qputenv("BK_DEVICE_MAP", (QStringLiteral("disk0=") + image).toLocal8Bit());
    RefreshDevices();
    {
        CCreateDiskDriveList builder;
        builder.BuildDriveList();
    }
    NTFileSys ntfs;
    CDosPartition fat;
    CexFAT exfat;
    g.NtfsScanner = &ntfs;
    g.FatScanner = &fat;
    g.ExFatScanner = &exfat;
    RegisterResultsServices();
    Home home;
    g.HomeWindow = &home;
    QElapsedTimer clock;
    home.clock = &clock;
    // The save offer is answered No.
    ScanResults::SetStopPrompter([](ExtendedMessageDlg& box) {
        box.NoButton->setChecked(true);
        return int(QDialog::Accepted);
    });
    Caller caller;
    // The user reaches a scan from the home page: it has been on screen.
    home.resize(800, 600);
    home.show();
    QCoreApplication::processEvents();
    home.hide();

    for (int r = 0; r < runs; ++r) {
        {
            QMutexLocker lock(&DriveListLock());
            g.CurrentDrive = nullptr;
            for (DriveNode* n = g.DriveList; n && !g.CurrentDrive; n = n->NextNode)
                if (n->NodeType == NodeVolume && n->NodeRecord) g.CurrentDrive = n;
        }
        if (!g.CurrentDrive) {
            std::fprintf(stderr, "no volume on %s\n", argv[1]);
            return 1;
        }
        // The window of the run before goes first, as the next scan's page
        // makes it go.
        auto* w = qobject_cast<ScanResults*>(RecreateResultsWindow(&caller));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        w->show();
        QCoreApplication::processEvents();
        // Before the scan: the window on screen, empty.
        const long before = RssKiB();
        const long anonBefore = StatusKiB("RssAnon");
        bool ended = false;
        for (ScanWorker* worker : std::initializer_list<ScanWorker*>{&w->NtfsScanThread, &w->FatScanThread,
                                                                     &w->ExFatScanThread, &w->CdScanThread})
            QObject::connect(worker, &ScanWorker::ShowRootChildItems, w, [&ended](bool) { ended = true; });
        QEventLoop loop;
        QTimer endCheck;
        QObject::connect(&endCheck, &QTimer::timeout, [&] {
            // The summary box of the end of the scan is closed as a user would.
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top->isVisible() && top->inherits("MsgInfoDlg")) top->close();
            if (ended && !w->ScanRunning() && !g.ListFillBusy) loop.quit();
        });
        endCheck.start(5);
        w->StartScan();
        loop.exec();
        endCheck.stop();
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible() && top->inherits("MsgInfoDlg")) top->close();
        QCoreApplication::processEvents();
        const std::uint32_t entries = g.Store().EntryCount();
        const long with = RssKiB();

        home.shownAtNs = -1;
        clock.start();
        w->OnHome();
        const double toHome = home.shownAtNs < 0 ? -1 : double(home.shownAtNs) / 1e9;
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // What the leave hands back to the system is handed back on a pool
        // thread once the home page is up.
        QThreadPool::globalInstance()->waitForDone();
        const long after = RssKiB();
        const long anonAfter = StatusKiB("RssAnon");
        std::printf("run %d: %u results; Home+No reaches the home page in %.3f s; RSS before the scan %ld KiB, "
                    "with the results %ld KiB, after Home %ld KiB (%+.1f %% of before); of these private "
                    "(RssAnon) before %ld KiB, after %ld KiB\n",
                    r + 1, entries, toHome, before, with, after, 100.0 * double(after - before) / double(before),
                    anonBefore, anonAfter);
        std::fflush(stdout);
    }
    return 0;
}

#include "bench_leave_results.moc"
