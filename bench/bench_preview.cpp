// The preview of a large picture: a FAT volume made by mkfs.fat and mtools
// holds a JPEG of about 20 MB (ImageMagick, 3300 x 2500 noise at quality 98,
// the hardest kind to decode); the volume is scanned in an offscreen results
// window, the JPEG's row is selected and the time until the pane shows the
// picture is measured (the copy through ReadItemData into the private
// folder, the decode fitted to the pane, the pixmap), several times. The
// copy and the decode are then timed apart, and the load average is shown
// beside the figures.
//
// usage: bench_preview [WORKDIR]   (QT_QPA_PLATFORM=offscreen)

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "BenchScanSetup.h"
#include "devices/BlockSource.h"
#include "devices/DriveIdMap.h"
#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "devices/Settings.h"
#include "preview/PreviewExtract.h"
#include "preview/widgets/PreviewPicture.h"
#include "results/window/ResultsServices.h"
#include "results/window/ScanResults.h"
#include "store/FoundItemStore.h"
#include "ui/kit/ResultTrees.h"

namespace {

class Caller : public QObject {
    Q_OBJECT
public slots:
    void OnThisPage() {}
};

bool Run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, args);
    return p.waitForFinished(600000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// CPU time of the whole process (every thread), which a loaded machine
// stretches less than wall time.
double ProcessCpuMs()
{
    timespec ts {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTemporaryDir temp;
    const QString work = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temp.path();
    QDir().mkpath(work);
    const QString jpeg = work + QStringLiteral("/large.jpg");
    const QString image = work + QStringLiteral("/preview-bench.img");
    if (!QFileInfo::exists(jpeg) &&
        !Run(QStringLiteral("convert"), {QStringLiteral("-size"), QStringLiteral("3300x2500"), QStringLiteral("xc:"),
                                         QStringLiteral("+noise"), QStringLiteral("Random"), QStringLiteral("-quality"),
                                         QStringLiteral("98"), jpeg})) {
        std::fprintf(stderr, "convert failed\n");
        return 1;
    }
    QFile::remove(image);
    {
        QFile f(image);
        if (!f.open(QIODevice::WriteOnly) || !f.resize(qint64(128) << 20)) return 1;
    }
    if (!Run(QStringLiteral("mkfs.fat"), {QStringLiteral("-F"), QStringLiteral("32"), image}) ||
        !Run(QStringLiteral("mcopy"), {QStringLiteral("-i"), image, jpeg, QStringLiteral("::large.jpg")})) {
        std::fprintf(stderr, "mkfs.fat or mcopy failed\n");
        return 1;
    }
    const qint64 bytes = QFileInfo(jpeg).size();
    // The image just written goes to the disk first, so that its writeback
    // does not run during the timed part.
    ::sync();

    BenchScanSetup setup(image);
    RegisterResultsServices();
    Caller caller;
    auto* w = qobject_cast<ScanResults*>(RecreateResultsWindow(&caller));
    if (!w) return 1;
    // The end-of-scan summary is a modal dialog: closed as it comes.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->inherits("QDialog") && top->isVisible()) top->close();
    });
    closer.start(50);
    bool ended = false;
    QObject::connect(&w->FatScanThread, &ScanWorker::ShowRootChildItems, w, [&ended](bool) { ended = true; });
    w->StartScan();
    while (!ended || w->ScanRunning()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    w->FatScanThread.wait();
    QCoreApplication::processEvents();
    OpenInfoSettings()->setValue(QStringLiteral("ShowPreviewDuringScanning"), true);
    std::printf("scanned\n");
    std::fflush(stdout);

    FileListModel* model = w->FileList->Model();
    QElapsedTimer fill;
    fill.start();
    while (model->RowCount() == 0 && fill.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    int row = -1;
    for (int r = 0; r < model->RowCount(); ++r)
        if (model->Row(r).NameView() == u"large.jpg") row = r;
    if (row < 0) {
        std::fprintf(stderr, "large.jpg not found among %d rows\n", model->RowCount());
        for (int r = 0; r < model->RowCount(); ++r)
            std::fprintf(stderr, "  %s\n", qPrintable(model->Row(r).NameView().toString()));
        return 1;
    }
    std::printf("JPEG %lld bytes, 3300 x 2500\n", bytes);
    double best = 1e9, worst = 0, sum = 0;
    const int runs = 5;
    for (int i = 0; i < runs; ++i) {
        w->FileList->selectionModel()->clearSelection();
        QCoreApplication::processEvents();
        QElapsedTimer t;
        const double cpu0 = ProcessCpuMs();
        t.start();
        w->FileList->selectionModel()->select(model->index(row, 0),
                                              QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        while (w->PreviewExtracting()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        const double ms = t.nsecsElapsed() / 1e6;
        const double cpu = ProcessCpuMs() - cpu0;
        const QSize shown = w->PreviewPicture->pixmap().size();
        std::printf("run %d: %.1f ms (cpu %.1f ms, all threads), shown %d x %d\n", i + 1, ms, cpu, shown.width(),
                    shown.height());
        best = std::min(best, ms);
        worst = std::max(worst, ms);
        sum += ms;
    }
    std::printf("selection to picture: best %.1f ms, mean %.1f ms, worst %.1f ms\n", best, sum / runs, worst);

    // The two halves apart: the copy into a file, the fitted decode.
    FoundItemRecord record;
    {
        auto lock = App().Store().ReadLock();
        record = model->Row(row).entry->Record();
    }
    double copyBest = 1e9, decodeBest = 1e9;
    for (int i = 0; i < runs; ++i) {
        const QString copy = temp.path() + QStringLiteral("/copy%1.jpg").arg(i);
        const int fd = ::open(QFile::encodeName(copy).constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        QElapsedTimer t;
        t.start();
        const int status = ExtractItemToFile(setup.fat, record, record.Size, fd, nullptr);
        const double copyMs = t.nsecsElapsed() / 1e6;
        t.restart();
        const QImage picture = DecodePreviewFile(copy, PreviewBox(1.0f), false, QStringLiteral("large.jpg"));
        const double decodeMs = t.nsecsElapsed() / 1e6;
        QFile::remove(copy);
        if (status != kItemReadComplete || picture.isNull()) {
            std::fprintf(stderr, "copy or decode failed\n");
            return 1;
        }
        copyBest = std::min(copyBest, copyMs);
        decodeBest = std::min(decodeBest, decodeMs);
    }
    std::printf("copy through ReadItemData: best %.1f ms; fitted decode: best %.1f ms\n", copyBest, decodeBest);
    double load[3] = {};
    if (getloadavg(load, 3) == 3) std::printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    w->TearDownPage();
    delete w;
    App().NtfsScanner = App().FatScanner = App().ExFatScanner = nullptr;
    return 0;
}

#include "bench_preview.moc"
