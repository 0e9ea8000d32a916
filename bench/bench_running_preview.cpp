// The running preview's cost to a deep scan: a volume full of pictures
// (FAT32 by mkfs.fat and mcopy, or NTFS by mkntfs and ntfscp; the pictures
// made by ImageMagick) is deep-scanned in an offscreen results window with
// "ShowPreviewDuringScanning" off and on, alternately, several times. For
// each run: the time from the start of the scan to its end, the bytes the
// process read (/proc/self/io) and what the preview thread did (requests,
// plans read, bytes, pictures sent). The load average is printed beside
// the times, since the machine may be shared.
//
// usage: bench_running_preview [WORKDIR] [fat|ntfs] [PICTURES] [RUNS] [PREVIEWCOUNT]
//        (QT_QPA_PLATFORM=offscreen; PREVIEWCOUNT 0 keeps the default)
// With BK_RUNNING_SHOT set to a file name, the window is shown, one scan
// with the preview on is run, and the window is grabbed into that file as
// soon as it shows a running picture while the scan goes on.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "BenchScanSetup.h"
#include "devices/DriveIdMap.h"
#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "devices/Settings.h"
#include "results/window/ResultsServices.h"
#include "results/window/ScanResults.h"
#include "store/FoundItemStore.h"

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
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(program, args);
    return p.waitForFinished(3600000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

std::uint64_t ProcessReadBytes()
{
    QFile f(QStringLiteral("/proc/self/io"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("rchar:")) return line.mid(6).trimmed().toULongLong();
    return 0;
}

QString LoadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromLatin1(f.readAll()).section(u' ', 0, 2);
}

// The pictures: a few made by ImageMagick, copied under many names.
bool MakePictures(const QString& dir, int count, QStringList& files)
{
    QDir().mkpath(dir);
    struct Base {
        const char* name;
        QStringList args;
    };
    const Base bases[] = {
        {"a.jpg", {"-size", "1600x1200", "gradient:navy-orange", "-attenuate", "0.4", "+noise", "Gaussian", "-quality", "85"}},
        {"b.jpg", {"-size", "1200x900", "plasma:fractal", "-quality", "90"}},
        {"c.jpg", {"-size", "2000x1500", "gradient:green-white", "-attenuate", "0.2", "+noise", "Gaussian", "-quality", "80"}},
        {"d.png", {"-size", "800x600", "plasma:fractal"}},
        {"e.gif", {"-size", "640x480", "plasma:fractal", "-colors", "128"}},
    };
    QStringList made;
    for (const Base& b : bases) {
        const QString out = dir + QStringLiteral("/base-") + QString::fromLatin1(b.name);
        if (!QFileInfo::exists(out)) {
            QStringList args = b.args;
            args << out;
            if (!Run(QStringLiteral("convert"), args)) return false;
        }
        made << out;
    }
    files.clear();
    for (int i = 0; i < count; ++i) {
        const QString& from = made[i % made.size()];
        const QString to = dir + QStringLiteral("/pic%1.%2").arg(i, 5, 10, QLatin1Char('0')).arg(QFileInfo(from).suffix());
        if (!QFileInfo::exists(to) && !QFile::copy(from, to)) return false;
        files << to;
    }
    return true;
}

qint64 TotalBytes(const QStringList& files)
{
    qint64 n = 0;
    for (const QString& f : files) n += QFileInfo(f).size();
    return n;
}

bool MakeImage(const QString& image, const QString& kind, const QStringList& files)
{
    // BK_BENCH_IMAGE_MB makes the volume larger (the rest stays sparse), so
    // that the deep scan lasts long enough for the preview's clock.
    const qint64 bytes = std::max(TotalBytes(files) * 5 / 4 + (qint64(64) << 20),
                                  qEnvironmentVariableIntValue("BK_BENCH_IMAGE_MB") * (qint64(1) << 20));
    QFile::remove(image);
    {
        QFile f(image);
        if (!f.open(QIODevice::WriteOnly) || !f.resize(bytes / 512 * 512)) return false;
    }
    if (kind == QLatin1String("fat")) {
        if (!Run(QStringLiteral("mkfs.fat"), {QStringLiteral("-F"), QStringLiteral("32"), image})) return false;
        QStringList args{QStringLiteral("-i"), image};
        args << files << QStringLiteral("::/");
        return Run(QStringLiteral("mcopy"), args);
    }
    if (!Run(QStringLiteral("mkntfs"), {QStringLiteral("-F"), QStringLiteral("-Q"), QStringLiteral("-q"), image}))
        return false;
    for (const QString& f : files)
        if (!Run(QStringLiteral("ntfscp"), {QStringLiteral("-q"), image, f, QFileInfo(f).fileName()})) return false;
    return true;
}

struct Figures {
    double ms = 0;
    std::uint64_t readBytes = 0;
    std::uint64_t found = 0;
    RunningPreview::Counts preview;
};

Figures DeepScanOnce(Caller& caller, bool preview, const QString& shot = {})
{
    Figures out;
    OpenInfoSettings()->setValue(QStringLiteral("ShowPreviewDuringScanning"), preview);
    auto* w = qobject_cast<ScanResults*>(RecreateResultsWindow(&caller));
    if (!w) return out;
    bool shotTaken = false;
    if (!shot.isEmpty()) {
        w->show();
        // Queued after the window's own connection: the pane shows it then.
        QObject::connect(w->RunningPreviewWorker(), &RunningPreview::SetPixmap, w, [w, shot, &shotTaken] {
            if (shotTaken || !App().WorkerBusy() || !w->PreviewPicture->isVisible()) return;
            shotTaken = w->grab().save(shot);
            std::printf("running picture shown during the scan: %d x %d, window grabbed into %s\n",
                        w->PreviewPicture->pixmap().width(), w->PreviewPicture->pixmap().height(), qPrintable(shot));
        }, Qt::QueuedConnection);
    }
    bool ended = false;
    for (ScanWorker* worker : std::initializer_list<ScanWorker*>{&w->NtfsScanThread, &w->FatScanThread, &w->ExFatScanThread})
        QObject::connect(worker, &ScanWorker::ShowRootChildItems, w, [&ended](bool) { ended = true; });
    const std::uint64_t before = ProcessReadBytes();
    QElapsedTimer t;
    t.start();
    w->StartDeepScan();
    while (!ended || w->ScanRunning()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    out.ms = double(t.nsecsElapsed()) / 1e6;
    for (QThread* th : {static_cast<QThread*>(&w->NtfsScanThread), static_cast<QThread*>(&w->FatScanThread),
                        static_cast<QThread*>(&w->ExFatScanThread)})
        th->wait();
    out.readBytes = ProcessReadBytes() - before;
    out.found = App().FoundFileCount;
    RunningPreview* worker = w->RunningPreviewWorker();
    while (worker && worker->Busy()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::processEvents();
    if (worker) out.preview = worker->Counted();
    w->TearDownPage();
    delete w;
    App().ResultsWindow = nullptr;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return out;
}

double Median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTemporaryDir temp;
    const QString work = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temp.path();
    const QString kind = argc > 2 ? QString::fromLatin1(argv[2]) : QStringLiteral("fat");
    const int count = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1500;
    const int runs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 3;
    const int previewCount = argc > 5 ? std::max(0, std::atoi(argv[5])) : 0;
    if (kind != QLatin1String("fat") && kind != QLatin1String("ntfs")) {
        std::fprintf(stderr, "usage: bench_running_preview [WORKDIR] [fat|ntfs] [PICTURES] [RUNS] [PREVIEWCOUNT]\n");
        return 2;
    }
    QDir().mkpath(work);
    // Settings of this run only.
    RedirectSettings(work + QStringLiteral("/settings"));
    if (previewCount) OpenProgramSettings()->setValue(QStringLiteral("PreviewCount"), previewCount);

    QStringList files;
    if (!MakePictures(work + QStringLiteral("/pictures"), count, files)) {
        std::fprintf(stderr, "making the pictures failed\n");
        return 1;
    }
    const QString image = work + QStringLiteral("/running-%1-%2-%3.img")
                                     .arg(kind)
                                     .arg(count)
                                     .arg(qEnvironmentVariableIntValue("BK_BENCH_IMAGE_MB"));
    if (!QFileInfo::exists(image) && !MakeImage(image, kind, files)) {
        QFile::remove(image);
        std::fprintf(stderr, "making the %s image failed\n", qPrintable(kind));
        return 1;
    }
    std::printf("%s image %s: %d pictures, %.1f MB of pictures, image %.1f MB\n", qPrintable(kind), qPrintable(image),
                count, TotalBytes(files) / 1e6, QFileInfo(image).size() / 1e6);

    BenchScanSetup setup(image);
    App().HeaderFilePath = QCoreApplication::applicationDirPath() + QStringLiteral("/HeaderFile32.cfg");
    App().LoadHeaderList();
    RegisterResultsServices();
    Caller caller;
    // The end-of-scan summary is a modal dialog: closed as it comes.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->inherits("QDialog") && top->isVisible()) top->close();
    });
    closer.start(50);

    const QString shot = qEnvironmentVariable("BK_RUNNING_SHOT");
    if (!shot.isEmpty()) {
        const Figures f = DeepScanOnce(caller, true, shot);
        std::printf("scan with the window shown: %.0f ms, %llu pictures sent\n", f.ms,
                    static_cast<unsigned long long>(f.preview.sent));
        App().NtfsScanner = App().FatScanner = App().ExFatScanner = nullptr;
        return QFileInfo::exists(shot) ? 0 : 1;
    }
    std::printf("load average before: %s\n", qPrintable(LoadAverage()));
    // A first scan fills the page cache; it is not counted.
    const Figures warm = DeepScanOnce(caller, false);
    std::printf("warm-up: %.0f ms, %llu files found\n", warm.ms, static_cast<unsigned long long>(warm.found));
    std::vector<double> off, on;
    for (int i = 0; i < runs; ++i) {
        for (bool preview : {false, true}) {
            const Figures f = DeepScanOnce(caller, preview);
            (preview ? on : off).push_back(f.ms);
            std::printf("preview %-3s %8.0f ms  read %8.1f MB  found %llu  requests %llu  read %llu (%.1f MB)  sent %llu  "
                        "load %s\n",
                        preview ? "on" : "off", f.ms, f.readBytes / 1e6, static_cast<unsigned long long>(f.found),
                        static_cast<unsigned long long>(f.preview.requests),
                        static_cast<unsigned long long>(f.preview.read), f.preview.bytes / 1e6,
                        static_cast<unsigned long long>(f.preview.sent), qPrintable(LoadAverage()));
            std::fflush(stdout);
        }
    }
    const double mOff = Median(off), mOn = Median(on);
    std::printf("median: off %.0f ms, on %.0f ms, added %.1f %%\n", mOff, mOn, mOff > 0 ? (mOn - mOff) * 100 / mOff : 0);
    std::printf("load average after: %s\n", qPrintable(LoadAverage()));
    App().NtfsScanner = App().FatScanner = App().ExFatScanner = nullptr;
    return 0;
}

#include "bench_running_preview.moc"
