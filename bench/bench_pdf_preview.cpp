// The preview of a long PDF: ghostscript writes a 100-page document (a
// full page of text and a few shapes on each page) onto a FAT32 volume
// made by mkfs.fat and mtools; the volume is scanned in an offscreen
// results window, the PDF's row is selected and the time until its first
// page is in the pane is measured (the copy through ReadItemData, the load,
// the rendering), then the time of each further page turned with the Next
// button.
//
// usage: bench_pdf_preview [WORKDIR]   (QT_QPA_PLATFORM=offscreen)

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "BenchScanSetup.h"
#include "devices/BlockSource.h"
#include "devices/DriveIdMap.h"
#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "devices/Settings.h"
#include "results/window/ResultsServices.h"
#include "results/window/ScanResults.h"
#include "store/FoundItemStore.h"
#include "ui/kit/ResultTrees.h"

namespace {

// Builds a FAT32 image holding one PDF, scans it in a real results window and times the preview
// pane. main never enters app.exec(): it pumps events by hand, first until the scan has ended,
// then until each extraction is over. Five selections are timed, and the first of them also pages
// through the whole document. The page label is checked after each step, so a page that failed to
// appear ends the program instead of giving a figure. Caller only provides an empty OnThisPage
// slot for RecreateResultsWindow.
class Caller : public QObject {
    Q_OBJECT
public slots:
    void OnThisPage() {}
};

// True only if the program started, ended normally within ten minutes (600,000 ms) and returned 0.
// Its error output is passed through, so the tool's own message stands above the short one main
// prints.
bool Run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, args);
    return p.waitForFinished(600000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool WritePostScript(const QString& path, int pages)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.write("%!PS\n/Times-Roman findfont 10 scalefont setfont\n");
    f.write(QStringLiteral("1 1 %1 { /n exch def\n").arg(pages).toLatin1());
    // Each page has 61 lines, 12 points apart: the baseline is 800 - 12 * l, from 800 at l = 0
    // down to 80 at l = 60, which fits on A4. The page number is in each line and the rectangle's
    // height is 2 * n, so no two pages are the same.
    f.write("  0 1 60 { /l exch def 50 800 l 12 mul sub moveto\n"
            "    (Page ) show n 4 string cvs show ( line ) show l 3 string cvs show\n"
            "    (: the quick brown fox jumps over the lazy dog, again and again.) show } for\n"
            "  0.2 0.4 0.8 setrgbcolor 300 600 n 3 mul 80 0 360 arc fill\n"
            "  0.8 0.3 0.2 setrgbcolor 60 60 200 n 2 mul rectfill 0 setgray showpage } for\n");
    return f.error() == QFileDevice::NoError;
}

// The first field of /proc/loadavg, the one-minute average, as hundredths: 1.25 becomes 125, and
// the callers divide by 100.0 again. An unreadable file or field gives 0.
uint LoadAverageTimes100()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    return uint(f.readAll().split(' ').value(0).toDouble() * 100);
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTemporaryDir temp;
    const QString work = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temp.path();
    QDir().mkpath(work);
    const int pages = 100;
    const QString ps = work + QStringLiteral("/long.ps");
    const QString pdf = work + QStringLiteral("/long.pdf");
    const QString image = work + QStringLiteral("/pdf-bench.img");
    // A PDF left in WORKDIR by an earlier run is used again; the PostScript is written and gs
    // started only when there is none. The image, in contrast, is made anew each time.
    if (!QFileInfo::exists(pdf) &&
        (!WritePostScript(ps, pages) ||
         !Run(QStringLiteral("gs"), {QStringLiteral("-q"), QStringLiteral("-dNOPAUSE"), QStringLiteral("-dBATCH"),
                                     QStringLiteral("-dSAFER"), QStringLiteral("-sDEVICE=pdfwrite"),
                                     QStringLiteral("-sPAPERSIZE=a4"), QStringLiteral("-sOutputFile=") + pdf, ps}))) {
        std::fprintf(stderr, "gs failed\n");
        return 1;
    }
    QFile::remove(image);
    {
        // The block closes the file before mkfs.fat opens it. The size is 64 << 20 = 67,108,864
        // bytes.
        QFile f(image);
        if (!f.open(QIODevice::WriteOnly) || !f.resize(qint64(64) << 20)) return 1;
    }
    if (!Run(QStringLiteral("mkfs.fat"), {QStringLiteral("-F"), QStringLiteral("32"), image}) ||
        !Run(QStringLiteral("mcopy"), {QStringLiteral("-i"), image, pdf, QStringLiteral("::long.pdf")})) {
        std::fprintf(stderr, "mkfs.fat or mcopy failed\n");
        return 1;
    }

    BenchScanSetup setup(image);
    RegisterResultsServices();
    Caller caller;
    auto* w = qobject_cast<ScanResults*>(RecreateResultsWindow(&caller));
    if (!w) return 1;
    // Nobody is there to answer a dialog, and a modal one would hold up the wait below in its own
    // event loop. The timer still fires inside that loop and closes what is visible.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->inherits("QDialog") && top->isVisible()) top->close();
    });
    closer.start(50);
    bool ended = false;
    // Connected before StartScan, so that the signal cannot be missed. The wait asks for both the
    // signal and ScanRunning() to be false.
    QObject::connect(&w->FatScanThread, &ScanWorker::ShowRootChildItems, w, [&ended](bool) { ended = true; });
    w->StartScan();
    while (!ended || w->ScanRunning()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Once the thread is over, events it posted may still be queued; they are delivered before the
    // rows are searched.
    w->FatScanThread.wait();
    QCoreApplication::processEvents();
    // Stopped here so that its 50 ms ticks do not fall into the timed part.
    closer.stop();
    OpenInfoSettings()->setValue(QStringLiteral("ShowPreviewDuringScanning"), true);

    FileListModel* model = w->FileList->Model();
    int row = -1;
    for (int r = 0; r < model->RowCount(); ++r)
        if (model->Row(r).NameView() == u"long.pdf") row = r;
    if (row < 0) {
        std::fprintf(stderr, "long.pdf not found\n");
        return 1;
    }
    std::printf("PDF %lld bytes, %d pages; load average at start %.2f\n", QFileInfo(pdf).size(), pages,
                LoadAverageTimes100() / 100.0);
    std::vector<double> first, next;
    const int runs = 5;
    for (int i = 0; i < runs; ++i) {
        // Selecting a row that is already selected changes nothing and sends no signal, so each
        // run starts from an empty selection.
        w->FileList->selectionModel()->clearSelection();
        QCoreApplication::processEvents();
        QElapsedTimer t;
        t.start();
        w->FileList->selectionModel()->select(model->index(row, 0),
                                              QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        while (w->PreviewExtracting()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        // Read before the checks, which are therefore not in the figure.
        const double ms = t.nsecsElapsed() / 1e6;
        // The first run leaves the label at "100 of 100", so the second passes only if the new
        // selection has brought it back to "1 of 100".
        if (w->PdfPageLabel->text() != QStringLiteral("1 of %1").arg(pages) || w->PdfPageImage->pixmap().isNull()) {
            std::fprintf(stderr, "first page not shown (%s)\n", qPrintable(w->PdfPageLabel->text()));
            return 1;
        }
        first.push_back(ms);
        // Paging is timed in the first run only: next gets 99 values, first gets 5.
        if (i > 0) continue;
        for (int p = 2; p <= pages; ++p) {
            QElapsedTimer n;
            n.start();
            // click() calls the connected slots before it returns, and the label is checked
            // without pumping events, so the page must be turned within the click itself.
            w->PdfNextButton->click();
            const double pms = n.nsecsElapsed() / 1e6;
            if (w->PdfPageLabel->text() != QStringLiteral("%1 of %2").arg(p).arg(pages)) {
                std::fprintf(stderr, "page %d not shown\n", p);
                return 1;
            }
            next.push_back(pms);
        }
    }
    // Takes a copy because it sorts, and needs at least one value. The median is the element at
    // size / 2: index 2 of 5, index 49 of 99.
    const auto report = [](const char* what, std::vector<double> v) {
        std::sort(v.begin(), v.end());
        double sum = 0;
        for (double x : v) sum += x;
        std::printf("%s: %zu runs, best %.1f ms, median %.1f ms, mean %.1f ms, worst %.1f ms\n", what, v.size(),
                    v.front(), v[v.size() / 2], sum / double(v.size()), v.back());
    };
    report("selection -> first page shown", first);
    report("Next -> page shown", next);
    std::printf("load average at end %.2f\n", LoadAverageTimes100() / 100.0);
    // The window is main's to delete; it goes while caller and setup still exist.
    w->TearDownPage();
    delete w;
    return 0;
}

#include "bench_pdf_preview.moc"
