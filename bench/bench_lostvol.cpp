// The lost-volume search on a 64 GiB sparse disk image whose partition table
// is gone, with four volumes spread over it (NTFS at 1 GiB, FAT32 at 17 GiB,
// exFAT at 33 GiB, FAT16 at 49 GiB, 512 MiB each): quick search time (best
// of `runs`), deep search time, and TestDisk's Quick Search
// (`testdisk /log /cmd IMG partition_i386,analyze`) on the same image in the
// same run. A second figure reads a dense (not sparse) 1 GiB image of random
// bytes with both searches (best of `runs`, so from the page cache), for the
// throughput of the examining itself.
//
//   bench_lostvol [runs]
//
// The images are made under /tmp by mkntfs, mkfs.fat and mkfs.exfat (no
// root needed) and removed at the end.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "lostpartition/ThreadForSearchVolume.h"

namespace {

const char* const makeImageScript = R"(
set -e
dir=$1
img=$dir/disk64g.img
truncate -s 64G "$img"
put() {  # VOLUME START_GIB
  dd if="$1" of="$img" bs=1M seek=$(( $2 * 1024 )) conv=notrunc,sparse status=none
}
truncate -s 512M "$dir/v.img"; mkntfs -F -Q -q -p $((1 << 21)) "$dir/v.img" >/dev/null 2>&1; put "$dir/v.img" 1
rm "$dir/v.img"; truncate -s 512M "$dir/v.img"; mkfs.fat -F 32 "$dir/v.img" >/dev/null; put "$dir/v.img" 17
rm "$dir/v.img"; truncate -s 512M "$dir/v.img"; mkfs.exfat "$dir/v.img" >/dev/null; put "$dir/v.img" 33
rm "$dir/v.img"; truncate -s 512M "$dir/v.img"; mkfs.fat -F 16 "$dir/v.img" >/dev/null; put "$dir/v.img" 49
rm "$dir/v.img"
head -c 1G /dev/urandom > "$dir/dense.img"
)";

double searchSeconds(const QString& image, bool deep, std::uint32_t& found, std::uint64_t& sectors)
{
    InstallDriveList(nullptr, 0);
    SearchSource source;
    source.kind = SearchSource::Kind::Image;
    source.imagePath = image;
    ThreadForSearchVolume search;
    QElapsedTimer t;
    t.start();
    search.RunSearch(source, deep);
    const double s = t.nsecsElapsed() / 1e9;
    found = search.LastReport().volumesFound;
    sectors = search.LastReport().sectorsSearched;
    return s;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    QTemporaryDir tmp(QStringLiteral("/tmp/bench_lostvol-XXXXXX"));
    QProcess make;
    make.start(QStringLiteral("bash"), {QStringLiteral("-c"), QString::fromLatin1(makeImageScript), QStringLiteral("bash"), tmp.path()});
    if (!make.waitForFinished(600000) || make.exitCode() != 0) {
        std::fprintf(stderr, "making the images failed: %s\n", make.readAllStandardError().constData());
        return 1;
    }
    const QString image = tmp.filePath(QStringLiteral("disk64g.img"));
    const QString dense = tmp.filePath(QStringLiteral("dense.img"));

    std::uint32_t found = 0;
    std::uint64_t sectors = 0;
    double best = 1e9;
    for (int i = 0; i < runs; ++i) best = std::min(best, searchSeconds(image, false, found, sectors));
    std::printf("64 GiB sparse, 4 volumes: quick search %.3f s (best of %d), %u found\n", best, runs, found);
    const double deep = searchSeconds(image, true, found, sectors);
    std::printf("64 GiB sparse, 4 volumes: deep search %.3f s, %u found\n", deep, found);

    QProcess testdisk;
    testdisk.setWorkingDirectory(tmp.path());
    QElapsedTimer t;
    t.start();
    testdisk.start(QStringLiteral("testdisk"), {QStringLiteral("/log"), QStringLiteral("/cmd"), image,
                                                QStringLiteral("partition_i386,analyze")});
    if (testdisk.waitForFinished(600000)) std::printf("64 GiB sparse, 4 volumes: TestDisk Quick Search %.3f s\n", t.nsecsElapsed() / 1e9);
    else std::printf("TestDisk did not run\n");

    // Best of the runs: the first one also pays for reading the file into the page cache.
    double denseQuick = 1e9, denseDeep = 1e9;
    for (int i = 0; i < runs; ++i) {
        denseQuick = std::min(denseQuick, searchSeconds(dense, false, found, sectors));
        denseDeep = std::min(denseDeep, searchSeconds(dense, true, found, sectors));
    }
    const double mib = double(sectors) * 512 / (1024.0 * 1024.0);
    std::printf("1 GiB dense (random bytes): quick %.3f s (%.0f MiB/s), deep %.3f s (%.0f MiB/s)\n", denseQuick,
                mib / denseQuick, denseDeep, mib / denseDeep);
    return 0;
}
