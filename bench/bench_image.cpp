// Imaging throughput: "bkprobe image" against dd with 4 MiB blocks and a
// flush at the end (conv=fdatasync), same source and destination folder,
// runs alternating.
//
//   bench_image [--source PATH] [--size MIB] [--runs N] [--drop-caches] OUTDIR
//
// dd runs twice per run: into a new file (as given) and into a file whose
// space was taken first with fallocate, as the imaging writer takes it.
//
// Without --source a file of --size MiB (default 2048) of non-repeating
// bytes is made in OUTDIR first (and reused by later calls). The source may
// be a block device (a loop device, as root). --drop-caches writes 3 to
// /proc/sys/vm/drop_caches before every run (root), so every run reads the
// medium; without it the source is read from the page cache after the
// first run. Prints seconds and MB/s per run and the median ratio.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <random>
#include <unistd.h>
#include <vector>

namespace {

bool makeSource(const QString& path, qint64 mib)
{
    if (QFileInfo(path).size() == mib << 20) return true;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    std::mt19937_64 rng(42);
    std::vector<quint64> block((4 << 20) / sizeof(quint64));
    for (qint64 i = 0; i < mib / 4; ++i) {
        for (quint64& v : block) v = rng();
        if (f.write(reinterpret_cast<const char*>(block.data()), qint64(block.size() * sizeof(quint64))) !=
            qint64(block.size() * sizeof(quint64)))
            return false;
    }
    return f.flush();
}

void dropCaches()
{
    ::sync();
    QFile f(QStringLiteral("/proc/sys/vm/drop_caches"));
    if (f.open(QIODevice::WriteOnly)) f.write("3\n");
}

double timed(const QString& program, const QStringList& args)
{
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(program, args);
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "%s failed\n", qPrintable(program));
        return -1;
    }
    return double(t.nsecsElapsed()) / 1e9;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QString source;
    qint64 mib = 2048;
    int runs = 3;
    bool drop = false;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--source") && i + 1 < args.size()) source = args.takeAt(i + 1);
        else if (args[i] == QLatin1String("--size") && i + 1 < args.size()) mib = args.takeAt(i + 1).toLongLong();
        else if (args[i] == QLatin1String("--runs") && i + 1 < args.size()) runs = args.takeAt(i + 1).toInt();
        else if (args[i] == QLatin1String("--drop-caches")) drop = true;
        else continue;
        args.removeAt(i--);
    }
    if (args.size() != 1 || runs < 1) {
        std::fprintf(stderr, "usage: bench_image [--source PATH] [--size MIB] [--runs N] [--drop-caches] OUTDIR\n");
        return 2;
    }
    const QString out = args[0];
    if (source.isEmpty()) {
        source = out + QStringLiteral("/bench-source.bin");
        if (!makeSource(source, mib)) {
            std::fprintf(stderr, "cannot make %s\n", qPrintable(source));
            return 1;
        }
    }
    const QString bkprobe = QStringLiteral(BK_BKPROBE_PATH);
    const QString ddOut = out + QStringLiteral("/bench-dd.out");
    const QString imgOut = out + QStringLiteral("/bench-image.img");

    std::vector<double> ddTimes, ddTakenTimes, imageTimes;
    double bytes = 0;
    for (int run = 0; run < runs; ++run) {
        QFile::remove(ddOut);
        if (drop) dropCaches();
        const double dd = timed(QStringLiteral("dd"), {QStringLiteral("if=") + source, QStringLiteral("of=") + ddOut,
                                                       QStringLiteral("bs=4M"), QStringLiteral("conv=fdatasync"),
                                                       QStringLiteral("status=none")});
        bytes = double(QFileInfo(ddOut).size());
        QFile::remove(ddOut);
        if (drop) dropCaches();
        if (timed(QStringLiteral("fallocate"), {QStringLiteral("-l"), QString::number(qint64(bytes)), ddOut}) < 0) return 1;
        const double ddTaken = timed(QStringLiteral("dd"), {QStringLiteral("if=") + source, QStringLiteral("of=") + ddOut,
                                                           QStringLiteral("bs=4M"), QStringLiteral("conv=fdatasync,notrunc"),
                                                           QStringLiteral("status=none")});
        QFile::remove(ddOut);
        QFile::remove(imgOut);
        if (drop) dropCaches();
        const double image = timed(bkprobe, {QStringLiteral("image"), source, imgOut});
        QFile::remove(imgOut);
        QFile::remove(imgOut + QStringLiteral(".map"));
        if (dd <= 0 || ddTaken <= 0 || image <= 0) return 1;
        ddTimes.push_back(dd);
        ddTakenTimes.push_back(ddTaken);
        imageTimes.push_back(image);
        std::printf("run %d: dd %.2f s (%.0f MB/s), dd into taken space %.2f s (%.0f MB/s), bkprobe image %.2f s (%.0f MB/s)\n",
                    run + 1, dd, bytes / dd / 1e6, ddTaken, bytes / ddTaken / 1e6, image, bytes / image / 1e6);
    }
    const double ddMedian = median(ddTimes), ddTakenMedian = median(ddTakenTimes), imageMedian = median(imageTimes);
    std::printf("median: dd %.0f MB/s, dd into taken space %.0f MB/s, bkprobe image %.0f MB/s\n",
                bytes / ddMedian / 1e6, bytes / ddTakenMedian / 1e6, bytes / imageMedian / 1e6);
    std::printf("bkprobe image / dd: %.1f %%, / dd into taken space: %.1f %%\n", 100.0 * ddMedian / imageMedian,
                100.0 * ddTakenMedian / imageMedian);
    return 0;
}
