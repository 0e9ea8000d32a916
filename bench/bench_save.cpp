// Saving speed, side by side with the shell's tools on the same files and
// the same destination file system.
//   bench_save [--plain] [--fs LIST] [WORKDIR]
//     WORKDIR: default the system's temporary folder; --plain: only cp -r
//     against the plain saves; --fs: a comma list of fat, exfat, ntfs, iso
//     (default all four).
// Makes a folder of files (many small ones, some large; half of them text
// that compresses, half random bytes) and, for each file system, an image
// holding the same files: FAT32 (mkfs.fat, mcopy), exFAT (mkfs.exfat, then
// exfat-fuse on a loop device), NTFS (mkntfs, then ntfs-3g on a loop
// device: ntfscp takes 0.1 s a file and makes no folders) and ISO 9660
// (xorriso). exFAT and NTFS need root, a loop device and FUSE; without
// them they are left out. Three runs each, the best reported (the first
// also warms the page cache), `sync` between runs:
//   cp -r of the folder against `bkprobe save` of each image, less the
//   best `bkprobe scan` of it (the save scans first), as throughput: a
//   disc holds its tree once per name space (ISO 9660, Joliet, Rock
//   Ridge) and the save writes each;
//   for FAT also the saving thread alone, in this process;
//   zip -1 -r of the folder against the single archive of the FAT image,
//   at zlib's default level and at level 1.
// Counts, from one more run of each under strace: system calls per file
// (the save's less its scan's), copy_file_range calls and the bytes they
// copied; and every saved file is compared with its original once. Each
// run's output is removed before the next, so the disk holds one copy.
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <unistd.h>
#include <vector>

#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "saving/thread/QSavingFilesThread.h"
#include "saving/writers/FileSink.h"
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

bool run(const QString& program, const QStringList& args, const QString& dir = QString(), QByteArray* out = nullptr)
{
    QProcess p;
    if (!dir.isEmpty()) p.setWorkingDirectory(dir);
    if (out) p.setProcessChannelMode(QProcess::SeparateChannels);
    else p.setStandardOutputFile(QProcess::nullDevice());
    p.start(program, args);
    const bool ok = p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (out) *out = p.readAllStandardOutput() + p.readAllStandardError();
    return ok;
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

bool blankImage(const QString& path, std::uint64_t bytes)
{
    QFile::remove(path);
    QFile img(path);
    return img.open(QIODevice::WriteOnly) && img.resize(qint64(bytes));
}

// Copies the source folder into a mounted file system: the image on a loop
// device, mounted by `mounter` (a FUSE helper).
bool fillThroughMount(const QString& image, const QString& mounter, const QString& src, const QString& mnt)
{
    if (::geteuid() != 0) return false;
    QByteArray dev;
    if (!run(QStringLiteral("losetup"), {QStringLiteral("-f"), QStringLiteral("--show"), image}, QString(), &dev)) return false;
    const QString loop = QString::fromLocal8Bit(dev).trimmed();
    QDir().mkpath(mnt);
    bool ok = run(mounter, {loop, mnt});
    if (ok) {
        ok = run(QStringLiteral("cp"), {QStringLiteral("-r"), src + QStringLiteral("/small"), src + QStringLiteral("/large"), mnt});
        ok = run(QStringLiteral("umount"), {mnt}) && ok;
    }
    run(QStringLiteral("losetup"), {QStringLiteral("-d"), loop});
    return ok;
}

class QuietAnswerer : public SavingAnswerer {
public:
    ClashAnswer AskNameClash(const QString&, const QString&, const QString&) override { return {ClashChoice::RenameAll, {}}; }
    int AskStop(const QString&) override { return 0; }
    int AskReadError(const QString&) override { return 11; }
};

// The best of `runs` timed runs; `remove` (untimed) drops what a run wrote,
// so that the disk holds one copy at a time.
template <typename F>
double best(int runs, F&& once, const std::function<QString(int)>& remove = {})
{
    double b = 1e30;
    for (int i = 0; i < runs; ++i) {
        run(QStringLiteral("sync"), {});
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = once(i);
        const double t = seconds(t0);
        if (remove) {
            const QString path = remove(i);
            if (QFileInfo(path).isDir()) QDir(path).removeRecursively();
            else QFile::remove(path);
        }
        if (!ok) return -1;
        b = std::min(b, t);
    }
    return b;
}

// Bytes of the regular files below a folder.
std::uint64_t treeBytes(const QString& dir)
{
    std::uint64_t n = 0;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) n += std::uint64_t(it.nextFileInfo().size());
    return n;
}

// What one strace run of a command counted.
struct Counts {
    std::uint64_t syscalls = 0;
    std::uint64_t copyCalls = 0;
    std::uint64_t copyBytes = 0;
    std::uint64_t readCalls = 0;  // read and pread64
    std::uint64_t readBytes = 0;
    bool ok = false;
};

Counts traced(const QString& program, const QStringList& args, const QString& traceFile)
{
    Counts c;
    QStringList a{QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"), traceFile, program};
    a += args;
    if (!run(QStringLiteral("strace"), a)) return c;
    QFile f(traceFile);
    if (!f.open(QIODevice::ReadOnly)) return c;
    // "pid name(args) = result", or the second half of a call another
    // thread interrupted: "pid <... name resumed>...) = result".
    static const QRegularExpression call(QStringLiteral(R"(^(?:\d+\s+)?(?:<\.\.\. )?(\w+)(?:\(| resumed>).*\)\s+=\s+(-?\d+))"));
    while (!f.atEnd()) {
        const QString line = QString::fromLocal8Bit(f.readLine());
        const auto m = call.match(line);
        if (!m.hasMatch()) continue;
        ++c.syscalls;
        const QString name = m.captured(1);
        const long long result = m.captured(2).toLongLong();
        if (name == QLatin1String("copy_file_range")) {
            ++c.copyCalls;
            if (result > 0) c.copyBytes += std::uint64_t(result);
        } else if (name == QLatin1String("pread64") || name == QLatin1String("read")) {
            ++c.readCalls;
            if (result > 0) c.readBytes += std::uint64_t(result);
        }
    }
    f.remove();
    c.ok = true;
    return c;
}

// Every file of the source is in the saved tree with the same bytes.
bool sameFiles(const QString& src, const QString& saved)
{
    QByteArray out;
    run(QStringLiteral("diff"), {QStringLiteral("-rq"), src, saved}, QString(), &out);
    for (const QByteArray& line : out.split('\n')) {
        if (line.startsWith("Files ") || line.startsWith(("Only in " + src.toLocal8Bit()))) {
            std::printf("  differs: %s\n", line.constData());
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QStringList args = app.arguments().mid(1);
    const bool plainOnly = args.removeAll(QStringLiteral("--plain")) > 0;
    QStringList systems{QStringLiteral("fat"), QStringLiteral("exfat"), QStringLiteral("ntfs"), QStringLiteral("iso")};
    if (const int i = args.indexOf(QStringLiteral("--fs")); i >= 0 && i + 1 < args.size()) {
        systems = args[i + 1].split(QLatin1Char(','));
        args.remove(i, 2);
    }
    const QString bkprobe = QStringLiteral(BK_BKPROBE_PATH);
    const QString base = !args.isEmpty() ? args.first() : QDir::tempPath();
    QTemporaryDir work(base + QStringLiteral("/bench_save-XXXXXX"));
    if (!work.isValid()) return 1;
    const QString src = work.filePath(QStringLiteral("src"));
    std::uint64_t total = 0;
    const int files = kSmallFiles + kLargeFiles;
    std::printf("making %d files of %d KiB and %d of %d MiB in %s\n", kSmallFiles, kSmallBytes / 1024, kLargeFiles,
                kLargeBytes >> 20, qPrintable(work.path()));
    if (!makeSource(src, total)) return 1;
    const double mib = double(total) / (1 << 20);
    const auto report = [&](const QString& what, double s) {
        std::printf("%-44s %8.3f s  %8.1f MiB/s\n", qPrintable(what), s, s > 0 ? mib / s : 0.0);
        return s;
    };
    const auto perFile = [&](const Counts& c) { return double(c.syscalls) / files; };
    const QString out = work.filePath(QStringLiteral("out"));
    QDir().mkpath(out);

    const double cp = report(QStringLiteral("cp -r"), best(3, [&](int i) {
        return run(QStringLiteral("cp"), {QStringLiteral("-r"), src, out + QStringLiteral("/cp%1").arg(i)});
    }, [&](int i) { return out + QStringLiteral("/cp%1").arg(i); }));
    const Counts cpCounts = traced(QStringLiteral("cp"), {QStringLiteral("-r"), src, out + QStringLiteral("/cpt")},
                                   work.filePath(QStringLiteral("cp.trace")));
    std::printf("  cp -r: %.1f syscalls per file, %llu copy_file_range calls, %.1f MiB in the kernel\n", perFile(cpCounts),
                (unsigned long long)cpCounts.copyCalls, double(cpCounts.copyBytes) / (1 << 20));
    QDir(out + QStringLiteral("/cpt")).removeRecursively();

    // ---- The images
    qputenv("MTOOLS_SKIP_CHECK", "1");
    const std::uint64_t imageBytes = total + (256u << 20);
    struct Image {
        QString fs, path, root;
        bool disc = false;
    };
    std::vector<Image> images;
    for (const QString& fs : systems) {
        Image im{fs, work.filePath(fs + QStringLiteral(".img")), QStringLiteral("#Root")};
        bool made = false;
        if (fs == QLatin1String("fat")) {
            made = blankImage(im.path, imageBytes) &&
                   run(QStringLiteral("mkfs.fat"), {QStringLiteral("-F"), QStringLiteral("32"), QStringLiteral("-s"),
                                                    QStringLiteral("8"), im.path}) &&
                   run(QStringLiteral("mcopy"), {QStringLiteral("-s"), QStringLiteral("-i"), im.path,
                                                 QStringLiteral("small"), QStringLiteral("large"), QStringLiteral("::")},
                       src);
        } else if (fs == QLatin1String("exfat")) {
            made = blankImage(im.path, imageBytes) && run(QStringLiteral("mkfs.exfat"), {im.path}) &&
                   fillThroughMount(im.path, QStringLiteral("mount.exfat-fuse"), src, work.filePath(QStringLiteral("mnt")));
        } else if (fs == QLatin1String("ntfs")) {
            made = blankImage(im.path, imageBytes) &&
                   run(QStringLiteral("mkntfs"), {QStringLiteral("-F"), QStringLiteral("-Q"), QStringLiteral("-q"), im.path}) &&
                   fillThroughMount(im.path, QStringLiteral("ntfs-3g"), src, work.filePath(QStringLiteral("mnt")));
        } else if (fs == QLatin1String("iso")) {
            im.path = work.filePath(QStringLiteral("disc.iso"));
            // The Rock Ridge names are the source's own.
            im.root = QStringLiteral("#Root/Session 1/Track 1/BENCH (Rock Ridge)");
            im.disc = true;
            made = run(QStringLiteral("xorriso"), {QStringLiteral("-as"), QStringLiteral("mkisofs"), QStringLiteral("-quiet"),
                                                   QStringLiteral("-R"), QStringLiteral("-J"), QStringLiteral("-V"),
                                                   QStringLiteral("BENCH"), QStringLiteral("-o"), im.path, src});
        }
        if (!made) {
            std::printf("%s: image not made (needs root, a loop device and FUSE for exfat and ntfs); left out\n", qPrintable(fs));
            continue;
        }
        images.push_back(im);
    }

    // ---- Plain saves through bkprobe, less the scan of the same image
    for (const Image& im : images) {
        const QStringList scanArgs = im.disc ? QStringList{QStringLiteral("scan-disc"), im.path}
                                             : QStringList{QStringLiteral("scan"), QStringLiteral("quick"), im.path};
        const double scan = best(3, [&](int) { return run(bkprobe, scanArgs); });
        const double save = best(3, [&](int i) {
            const QString dest = out + QStringLiteral("/%1-%2").arg(im.fs).arg(i);
            QDir().mkpath(dest);
            return run(bkprobe, {QStringLiteral("save"), im.path, dest});
        }, [&](int i) { return out + QStringLiteral("/%1-%2").arg(im.fs).arg(i); });
        if (scan < 0 || save < 0) {
            std::printf("%s: bkprobe failed\n", qPrintable(im.fs));
            continue;
        }
        report(QStringLiteral("%1: bkprobe scan").arg(im.fs), scan);
        report(QStringLiteral("%1: bkprobe save (scan and save)").arg(im.fs), save);
        const double alone = report(QStringLiteral("%1: save alone (save less scan)").arg(im.fs), save - scan);
        const QString dest = out + QStringLiteral("/%1-traced").arg(im.fs);
        QDir().mkpath(dest);
        const Counts sc = traced(bkprobe, scanArgs, work.filePath(QStringLiteral("scan.trace")));
        const Counts sv = traced(bkprobe, {QStringLiteral("save"), im.path, dest}, work.filePath(QStringLiteral("save.trace")));
        // A disc holds its tree once per name space (ISO 9660, Joliet,
        // Rock Ridge) and each is saved: throughput counts what was written.
        const std::uint64_t saved = treeBytes(dest);
        std::printf("%s plain save: %.0f %% of the throughput of cp -r (%.1f MiB saved, %.0f MiB/s)\n", qPrintable(im.fs),
                    alone > 0 ? 100 * (double(saved) / alone) / (double(total) / cp) : 0.0, double(saved) / (1 << 20),
                    alone > 0 ? double(saved) / alone / (1 << 20) : 0.0);
        std::printf("  %s: %.1f syscalls per file (save less scan), %llu copy_file_range calls, %.1f MiB in the kernel, "
                    "%.1f MiB read (save less scan)\n",
                    qPrintable(im.fs), (double(sv.syscalls) - double(sc.syscalls)) / files,
                    (unsigned long long)sv.copyCalls, double(sv.copyBytes) / (1 << 20),
                    (double(sv.readBytes) - double(sc.readBytes)) / (1 << 20));
        std::printf("  %s: saved files %s the originals\n", qPrintable(im.fs),
                    sameFiles(src, dest + QLatin1Char('/') + im.root) ? "equal" : "DIFFER FROM");
        QDir(dest).removeRecursively();
    }

    // ---- The FAT image in this process: the saving thread alone, and zip
    const auto fat = std::find_if(images.begin(), images.end(), [](const Image& im) { return im.fs == QLatin1String("fat"); });
    if (fat == images.end()) return 0;
    auto node = std::make_unique<DriveNode>();
    node->NodeType = NodeImageVolume;
    node->NodePath = fat->path;
    auto rec = DriveRecord::MakeVolume();
    rec->SectorCount = rec->EndSector = QFileInfo(fat->path).size() / 512;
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
    std::printf("fat, in this process: %u files, %.1f MiB found\n", g.FoundFileCount.load(),
                double(g.FoundBytesTotal.load()) / (1 << 20));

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
    const std::uint64_t kernelBefore = FileSink::KernelCopiedBytes();
    const double plain = report(QStringLiteral("fat: saving thread, plain files"), best(3, [&](int i) {
        return save(out + QStringLiteral("/save%1").arg(i), false, -1);
    }, [&](int i) { return out + QStringLiteral("/save%1").arg(i); }));
    std::printf("fat saving thread: %.0f %% of cp -r; %.1f MiB copied in the kernel per run\n", 100 * cp / plain,
                double(FileSink::KernelCopiedBytes() - kernelBefore) / 3 / (1 << 20));
    if (!plainOnly) {
        const double zip1 = report(QStringLiteral("zip -1 -r"), best(3, [&](int i) {
            return run(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-1"), QStringLiteral("-r"),
                                               out + QStringLiteral("/zip%1.zip").arg(i), QStringLiteral(".")},
                       src);
        }, [&](int i) { return out + QStringLiteral("/zip%1.zip").arg(i); }));
        const double zipDefault = report(QStringLiteral("fat: single archive, default level"), best(3, [&](int i) {
            return save(out + QStringLiteral("/zd%1").arg(i), true, -1);
        }, [&](int i) { return out + QStringLiteral("/zd%1").arg(i); }));
        const double zipFast = report(QStringLiteral("fat: single archive, level 1"), best(3, [&](int i) {
            return save(out + QStringLiteral("/zf%1").arg(i), true, 1);
        }, [&](int i) { return out + QStringLiteral("/zf%1").arg(i); }));
        std::printf("single archive: %.0f %% (default level), %.0f %% (level 1) of zip -1 -r\n", 100 * zip1 / zipDefault,
                    100 * zip1 / zipFast);
    }
    QMutexLocker lock(&DriveListLock());
    g.CurrentDrive = nullptr;
    return 0;
}
