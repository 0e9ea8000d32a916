// Saving speed, side by side with the shell's tools on the same files and
// the same destination file system.
//   bench_save [--plain] [WORKDIR]   (default: the system's temporary folder;
//                                    --plain: only cp -r against the plain save)
// Makes a folder of files (many small ones, some large; half of them text
// that compresses, half random bytes), a FAT32 image holding the same files
// (mkfs.fat and mcopy), scans the image, and then times, three runs each
// with the best one reported (the first also warms the page cache):
//   cp -r of the folder   against the engine's plain save of the image;
//   zip -1 -r of the folder against the engine's single archive, at zlib's
//   default level and at level 1.
// Written data stays in the page cache; `sync` runs between the runs.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "saving/thread/QSavingFilesThread.h"
#include "scanners/fat/CDosPartition.h"
#include "store/FoundItemStore.h"

namespace {

constexpr int kSmallFiles = 6000;
constexpr int kSmallBytes = 16 * 1024;
constexpr int kLargeFiles = 40;
constexpr int kLargeBytes = 4 << 20;

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

bool run(const QString& program, const QStringList& args, const QString& dir = QString())
{
    QProcess p;
    if (!dir.isEmpty()) p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, args);
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

void fill(std::vector<char>& bytes, std::mt19937_64& rng, bool text)
{
    static const char* const words[] = {"saving ", "recovered ", "files ", "cluster ", "folder ", "volume ",
                                        "the ", "of ", "and ", "data\n"};
    if (text) {
        for (std::size_t i = 0; i < bytes.size();) {
            const char* w = words[rng() % 10];
            for (; *w && i < bytes.size(); ++w) bytes[i++] = *w;
        }
    } else {
        for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
            const std::uint64_t v = rng();
            std::memcpy(bytes.data() + i, &v, 8);
        }
    }
}

bool makeSource(const QString& dir, std::uint64_t& total)
{
    std::mt19937_64 rng(2024);
    std::vector<char> small(kSmallBytes), large(kLargeBytes);
    total = 0;
    for (int i = 0; i < kSmallFiles; ++i) {
        const QString sub = dir + QStringLiteral("/small/folder%1").arg(i / 500);
        QDir().mkpath(sub);
        fill(small, rng, i % 2 == 0);
        QFile f(sub + QStringLiteral("/file%1.dat").arg(i));
        if (!f.open(QIODevice::WriteOnly) || f.write(small.data(), qint64(small.size())) != qint64(small.size())) return false;
        total += small.size();
    }
    QDir().mkpath(dir + QStringLiteral("/large"));
    for (int i = 0; i < kLargeFiles; ++i) {
        fill(large, rng, i % 2 == 0);
        QFile f(dir + QStringLiteral("/large/big%1.bin").arg(i));
        if (!f.open(QIODevice::WriteOnly) || f.write(large.data(), qint64(large.size())) != qint64(large.size())) return false;
        total += large.size();
    }
    return true;
}

class QuietAnswerer : public SavingAnswerer {
public:
    ClashAnswer AskNameClash(const QString&, const QString&, const QString&) override { return {ClashChoice::RenameAll, {}}; }
    int AskStop(const QString&) override { return 0; }
    int AskReadError(const QString&) override { return 11; }
};

template <typename F>
double best(int runs, F&& once)
{
    double b = 1e30;
    for (int i = 0; i < runs; ++i) {
        run(QStringLiteral("sync"), {});
        const auto t0 = std::chrono::steady_clock::now();
        if (!once(i)) return -1;
        b = std::min(b, seconds(t0));
    }
    return b;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const bool plainOnly = args.removeAll(QStringLiteral("--plain")) > 0;
    const QString base = !args.isEmpty() ? args.first() : QDir::tempPath();
    QTemporaryDir work(base + QStringLiteral("/bench_save-XXXXXX"));
    if (!work.isValid()) return 1;
    const QString src = work.filePath(QStringLiteral("src"));
    const QString image = work.filePath(QStringLiteral("volume.img"));
    std::uint64_t total = 0;
    std::printf("making %d files of %d KiB and %d of %d MiB in %s\n", kSmallFiles, kSmallBytes / 1024, kLargeFiles,
                kLargeBytes >> 20, qPrintable(work.path()));
    if (!makeSource(src, total)) return 1;
    QFile img(image);
    if (!img.open(QIODevice::WriteOnly) || !img.resize(qint64(total) + (256 << 20))) return 1;
    img.close();
    if (!run(QStringLiteral("mkfs.fat"), {QStringLiteral("-F"), QStringLiteral("32"), QStringLiteral("-s"),
                                          QStringLiteral("8"), image}))
        return 1;
    qputenv("MTOOLS_SKIP_CHECK", "1");
    if (!run(QStringLiteral("mcopy"), {QStringLiteral("-s"), QStringLiteral("-i"), image, QStringLiteral("small"),
                                       QStringLiteral("large"), QStringLiteral("::")},
             src))
        return 1;

    // Scan the image as the scan session would.
    auto node = std::make_unique<DriveNode>();
    node->NodeType = NodeImageVolume;
    node->NodePath = image;
    auto rec = DriveRecord::MakeVolume();
    rec->SectorCount = rec->EndSector = QFileInfo(image).size() / 512;
    rec->HostDriveId = kImageOrRaidDriveId;
    node->NodeRecord = std::move(rec);
    GlobalApp& g = App();
    {
        QMutexLocker lock(&DriveListLock());
        g.CurrentDrive = node.get();
    }
    g.RecoveryCategoryFlags = {1, 0, 0, 0, 0, 0, 0, 0};
    g.Store().ResetScanSession();
    CDosPartition scanner;
    scanner.SetSwitchPauseIterations(0);
    scanner.ResetScanState();
    scanner.SetupFromSelectedDrive(1);
    scanner.QuickScan();
    std::printf("%u files, %.1f MiB found\n", g.FoundFileCount.load(), double(g.FoundBytesTotal.load()) / (1 << 20));

    QuietAnswerer answerer;
    const auto save = [&](const QString& dest, bool zip, int level) {
        QDir().mkpath(dest);
        SavingRequest r;
        r.destination = dest;
        r.zip = zip;
        r.zipMode = 1;
        r.zipLevel = level;
        r.view = 1;
        // Every run saves everything (a save unchecks what it handled).
        r.wholeResult = true;
        r.rootId = kFatRootId;
        r.itemCount = g.FoundFileCount;
        r.fileSystemCode = 2;
        r.store = &g.Store();
        r.scanner = &scanner;
        r.answerer = &answerer;
        QSavingFilesThread thread;
        QString why;
        if (!thread.StartSaving(r, &why)) {
            std::printf("not started: %s\n", qPrintable(why));
            return false;
        }
        thread.wait();
        const SavingSummary summary = thread.Summary();
        if (!summary.Complete() || summary.saved != r.itemCount) {
            std::printf("saved %u of %u: %s\n", summary.saved, r.itemCount, qPrintable(summary.Text()));
            return false;
        }
        return true;
    };
    const double mib = double(total) / (1 << 20);
    const auto report = [&](const char* what, double s) {
        std::printf("%-40s %8.3f s  %8.1f MiB/s\n", what, s, s > 0 ? mib / s : 0.0);
        return s;
    };
    const QString out = work.filePath(QStringLiteral("out"));
    QDir().mkpath(out);
    const double cp = report("cp -r", best(3, [&](int i) {
        return run(QStringLiteral("cp"), {QStringLiteral("-r"), src, out + QStringLiteral("/cp%1").arg(i)});
    }));
    const double plain = report("save, plain files", best(3, [&](int i) {
        return save(out + QStringLiteral("/save%1").arg(i), false, -1);
    }));
    std::printf("plain save: %.0f %% of cp -r\n", 100 * cp / plain);
    if (plainOnly) {
        QMutexLocker lock(&DriveListLock());
        g.CurrentDrive = nullptr;
        return 0;
    }
    const double zip1 = report("zip -1 -r", best(3, [&](int i) {
        return run(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-1"), QStringLiteral("-r"),
                                           out + QStringLiteral("/zip%1.zip").arg(i), QStringLiteral(".")},
                   src);
    }));
    const double zipDefault = report("save, single archive, default level", best(3, [&](int i) {
        return save(out + QStringLiteral("/zd%1").arg(i), true, -1);
    }));
    const double zipFast = report("save, single archive, level 1", best(3, [&](int i) {
        return save(out + QStringLiteral("/zf%1").arg(i), true, 1);
    }));
    std::printf("single archive: %.0f %% (default level), %.0f %% (level 1) of zip -1 -r\n", 100 * zip1 / zipDefault,
                100 * zip1 / zipFast);
    QMutexLocker lock(&DriveListLock());
    g.CurrentDrive = nullptr;
    return 0;
}
