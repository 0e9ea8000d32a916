// The NTFS quick scan on a volume of 20,000 files: MFT records per second,
// beside the Sleuth Kit's `fls -r -p` on the same image in the same run.
//
//   bench_ntfs_quick [IMAGE] [runs]
//
// Without IMAGE a 256 MiB NTFS volume with 20,000 files in 100 folders (and
// 2,000 of them deleted) is made under /tmp through an ntfs-3g mount, which
// needs root. Each side runs `runs` times (default 5); the best run counts.

#include <QCoreApplication>
#include <QFile>
#include <QMutexLocker>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <memory>

#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "scanners/ntfs/NTFileSys.h"
#include "store/FoundItemStore.h"

namespace {

const char* const makeImageScript = R"(
set -e
img=$1; mnt=$2
truncate -s 256M "$img"
mkntfs -F -Q -q -L BENCH "$img" >/dev/null 2>&1
mkdir -p "$mnt"
ntfs-3g "$img" "$mnt"
python3 - "$mnt" <<'PY'
import os, sys
root = sys.argv[1]
for d in range(100):
    dp = os.path.join(root, 'folder%03d' % d)
    os.mkdir(dp)
    for f in range(200):
        with open(os.path.join(dp, 'file%03d-%03d.dat' % (d, f)), 'wb') as fh:
            fh.write(b'x' * (100 + (f * 37) % 3000))
for d in range(0, 100, 10):
    for f in range(200):
        os.remove(os.path.join(root, 'folder%03d' % d, 'file%03d-%03d.dat' % (d, f)))
PY
sync
umount "$mnt"
)";

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QString image = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    // At least one run, so that best gets a measured value: "0" or a word gives 0 from atoi and
    // becomes 1.
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    QTemporaryDir tmp;
    if (image.isEmpty()) {
        image = tmp.path() + QStringLiteral("/bench-ntfs.img");
        std::printf("making %s (20,000 files) ...\n", qPrintable(image));
        // The child writes to the same output directly, so this line has to leave the buffer
        // before it starts.
        std::fflush(stdout);
        QProcess make;
        make.setProcessChannelMode(QProcess::ForwardedChannels);
        // With bash -c the first word after the script becomes $0, so "make" fills that place and
        // the image and mount point arrive as $1 and $2.
        make.start(QStringLiteral("bash"), {QStringLiteral("-c"), QString::fromUtf8(makeImageScript),
                                             QStringLiteral("make"), image, tmp.path() + QStringLiteral("/mnt")});
        if (!make.waitForFinished(-1) || make.exitCode() != 0) {
            std::fprintf(stderr, "cannot make the image (root and ntfs-3g are needed)\n");
            return 1;
        }
    }

    GlobalApp& g = App();
    auto node = std::make_unique<DriveNode>();
    node->NodeType = NodeImageVolume;
    node->NodePath = image;
    auto rec = DriveRecord::MakeVolume();
    // Counted in sectors of 512 bytes: the 256 MiB image gives 268,435,456 / 512 = 524,288.
    rec->SectorCount = QFile(image).size() / 512;
    rec->EndSector = rec->SectorCount;
    rec->HostDriveId = kImageOrRaidDriveId;
    node->NodeRecord = std::move(rec);
    {
        QMutexLocker lock(&DriveListLock());
        g.CurrentDrive = node.get();
    }
    g.ImageMode = 1;
    g.ImagePath = image;
    g.RecoveryCategoryFlags = {1, 0, 0, 0, 0, 0, 0, 0};

    NTFileSys scanner;
    scanner.SetSwitchPauseIterations(0);
    double best = 1e9;
    std::uint32_t records = 0, entries = 0;
    for (int i = 0; i < runs; ++i) {
        // Emptied before the clock starts, so clearing the previous run's results is not in the
        // figure.
        g.Store().ClearResults();
        g.Store().ResetScanSession();
        g.SetWorkerEnded();
        const auto start = std::chrono::steady_clock::now();
        // One scanner serves every run, so its lists and state are reset before the drive is set
        // up again; this is part of the measured time.
        scanner.FreeScanLists();
        scanner.ResetScanState();
        scanner.SetupFromSelectedDrive(1);
        scanner.QuickScan();
        best = std::min(best, seconds(std::chrono::steady_clock::now() - start));
        records = scanner.RecordCount();
        entries = g.EntriesFoundCount;
    }

    double flsBest = 1e9;
    for (int i = 0; i < runs; ++i) {
        QProcess fls;
        // The listing is thrown away, so neither a terminal nor a pipe slows fls down.
        fls.setStandardOutputFile(QProcess::nullDevice());
        const auto start = std::chrono::steady_clock::now();
        fls.start(QStringLiteral("fls"), {QStringLiteral("-r"), QStringLiteral("-p"), image});
        fls.waitForFinished(-1);
        flsBest = std::min(flsBest, seconds(std::chrono::steady_clock::now() - start));
    }

    std::printf("image            %s\n", qPrintable(image));
    std::printf("MFT records      %u\n", records);
    std::printf("entries found    %u\n", entries);
    std::printf("quick scan       %.3f s  (%.0f MFT records/s, %.0f entries/s)\n", best, records / best,
                entries / best);
    // The rate for fls uses the scanner's record count, as its own output is not read.
    std::printf("fls -r -p        %.3f s  (%.0f MFT records/s)\n", flsBest, records / flsBest);
    {
        // The node belongs to main and dies on return, so the shared pointer is cleared first.
        QMutexLocker lock(&DriveListLock());
        g.CurrentDrive = nullptr;
    }
    return 0;
}
