// The quick lost-volume search on disks whose volumes are found only by
// their backup boot sectors: time (median of `runs`, each from a cold
// cache), read calls and bytes read, and the volumes found.
//
//   bench_lostvol_backup [runs] [--files] [--keep DIR]
//
// The disks (made under /tmp by sfdisk, mkfs.fat, mkfs.exfat and mcopy, or
// kept in DIR and made once):
//   card-1g     a 1 GiB card, MBR, FAT32 at 8192 filled with files (about
//               930 MiB of random bytes), its boot sector zeroed
//   four-fat32  a 1 GiB disk, MBR, four FAT32 partitions of 256 MiB with a
//               few files each, every boot sector zeroed
//   four-bare   the same with the MBR zeroed too
//   card-16g    a 16 GiB card (sparse), MBR, FAT32 at 8192, its boot
//               sector zeroed
//   card-64g    a 64 GiB card (sparse), MBR, exFAT at 32768, its boot
//               sector zeroed
//   over-fat32  a 4 GiB card (sparse) formatted whole as FAT32 (4 KiB
//               clusters, no table), then an MBR and FAT32 at 500 MiB, one
//               file, sector 0 zeroed: the old card is found by its backup
//               and read 16 sectors a MiB up to the new volume
//   over-exfat  the same with an old exFAT card and exFAT at 100 MiB
// Each is read through a read-only loop device with direct I/O (losetup -r
// --direct-io=on; root), as a card in a reader would be; with --files, or
// where no loop device can be set up, the image file itself is read (its
// holes are then passed over). Before each run the page cache of the
// device and of the file is dropped (posix_fadvise DONTNEED).
//
// Reads are the process's own counts (/proc/self/io: syscr, rchar) over
// the run, so the figure holds for any build this file is compiled with.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "devices/DriveIdMap.h"
#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "lostpartition/ThreadForSearchVolume.h"

namespace {

const char* const makeScript = R"(
set -e
dir=$1
export MTOOLS_SKIP_CHECK=1
zero() { dd if=/dev/zero of="$1" bs=512 seek=$2 count=1 conv=notrunc status=none; }
put() {  # VOLUME DISK SECTOR [MIB]: the volume (or its first MIB) into the disk
  dd if="$1" of="$2" bs=1M seek=$(( $3 / 2048 )) ${4:+count=$4} conv=notrunc,sparse status=none
}
if [ ! -f "$dir/card-1g.img" ]; then
  truncate -s 1G "$dir/c.img"
  printf 'label: dos\nstart=8192, type=c\n' | sfdisk -q "$dir/c.img"
  truncate -s $(( (2097152 - 8192) * 512 )) "$dir/v.img"
  mkfs.fat -F 32 -s 8 "$dir/v.img" > /dev/null
  mkdir -p "$dir/files"
  for i in $(seq 1 31); do head -c 30M /dev/urandom > "$dir/files/CLIP$i.MP4"; done
  mcopy -i "$dir/v.img" "$dir"/files/* ::/
  rm -rf "$dir/files"
  put "$dir/v.img" "$dir/c.img" 8192; rm "$dir/v.img"
  zero "$dir/c.img" 8192
  mv "$dir/c.img" "$dir/card-1g.img"
fi
if [ ! -f "$dir/four-fat32.img" ]; then
  truncate -s $(( 1024 + 1 ))M "$dir/f.img"
  printf 'label: dos\nstart=2048, size=524288, type=c\nsize=524288, type=c\nsize=524288, type=c\nsize=524288, type=c\n' |
    sfdisk -q "$dir/f.img"
  head -c 3M /dev/urandom > "$dir/a.bin"; head -c 700K /dev/urandom > "$dir/b.bin"
  for i in 0 1 2 3; do
    truncate -s 256M "$dir/v.img"; mkfs.fat -F 32 "$dir/v.img" > /dev/null
    mcopy -i "$dir/v.img" "$dir/a.bin" "$dir/b.bin" ::/
    put "$dir/v.img" "$dir/f.img" $(( 2048 + i * 524288 )); rm "$dir/v.img"
    zero "$dir/f.img" $(( 2048 + i * 524288 ))
  done
  rm "$dir/a.bin" "$dir/b.bin"
  cp --sparse=always "$dir/f.img" "$dir/four-bare.img"
  zero "$dir/four-bare.img" 0
  mv "$dir/f.img" "$dir/four-fat32.img"
fi
if [ ! -f "$dir/card-16g.img" ]; then
  truncate -s 16G "$dir/h.img"
  printf 'label: dos\nstart=8192, type=c\n' | sfdisk -q "$dir/h.img"
  truncate -s $(( (16 * 2097152 - 8192) * 512 )) "$dir/v.img"
  mkfs.fat -F 32 "$dir/v.img" > /dev/null
  put "$dir/v.img" "$dir/h.img" 8192; rm "$dir/v.img"
  zero "$dir/h.img" 8192
  mv "$dir/h.img" "$dir/card-16g.img"
fi
over() {  # NAME CARD_MKFS NEW_MKFS START: an old card formatted whole, a partition made over it
  [ -f "$dir/$1.img" ] && return
  truncate -s 4G "$dir/o.img"
  $2 "$dir/o.img" > /dev/null
  printf 'label: dos\nstart=%d, type=c\n' $4 | sfdisk -q --wipe always "$dir/o.img"
  truncate -s $(( (8388608 - $4) * 512 )) "$dir/v.img"
  $3 "$dir/v.img" > /dev/null
  echo "the one file" > "$dir/ONE.TXT"
  case $3 in mkfs.fat*) mcopy -i "$dir/v.img" "$dir/ONE.TXT" ::/ ;; esac
  rm "$dir/ONE.TXT"
  put "$dir/v.img" "$dir/o.img" $4; rm "$dir/v.img"
  zero "$dir/o.img" 0
  mv "$dir/o.img" "$dir/$1.img"
}
over over-fat32 "mkfs.fat -F 32 -s 8" "mkfs.fat -F 32" 1024000
over over-exfat mkfs.exfat mkfs.exfat 204800
if [ ! -f "$dir/card-64g.img" ]; then
  truncate -s 64G "$dir/g.img"
  printf 'label: dos\nstart=32768, type=7\n' | sfdisk -q "$dir/g.img"
  truncate -s $(( 64 * 1024 - 16 ))M "$dir/v.img"
  mkfs.exfat "$dir/v.img" > /dev/null
  # mkfs.exfat writes its boot regions, FAT, bitmap and root folder in the first 64 MiB.
  put "$dir/v.img" "$dir/g.img" 32768 64; rm "$dir/v.img"
  zero "$dir/g.img" 32768
  mv "$dir/g.img" "$dir/card-64g.img"
fi
)";

struct IoCounts {
    unsigned long long syscr = 0, rchar = 0;
};

IoCounts processIo()
{
    IoCounts c;
    if (FILE* f = std::fopen("/proc/self/io", "r")) {
        char key[64];
        unsigned long long v = 0;
        while (std::fscanf(f, "%63s %llu", key, &v) == 2) {
            if (std::string(key) == "rchar:") c.rchar = v;
            else if (std::string(key) == "syscr:") c.syscr = v;
        }
        std::fclose(f);
    }
    return c;
}

void dropCache(const QString& path)
{
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

QString run(const QString& program, const QStringList& args, bool* ok)
{
    QProcess p;
    p.start(program, args);
    *ok = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}

struct Result {
    double seconds = 0;
    IoCounts io;
    QString finds;
};

// One quick search of the image file, or of the loop device as disk 0x80
// (BK_DEVICE_MAP), as the search page would read a card in a reader.
Result searchOnce(const QString& source, bool device)
{
    InstallDriveList(nullptr, 0);
    SearchSource s;
    if (device) {
        qputenv("BK_DEVICE_MAP", QStringLiteral("disk0=%1:removable").arg(source).toLocal8Bit());
        RefreshDevices();
        CCreateDiskDriveList().BuildDriveList();
        s.kind = SearchSource::Kind::Disk;
        s.drive = 0x80;
    } else {
        s.kind = SearchSource::Kind::Image;
        s.imagePath = source;
    }
    ThreadForSearchVolume search;
    const IoCounts before = processIo();
    QElapsedTimer t;
    t.start();
    search.RunSearch(s, false);
    Result r;
    r.seconds = t.nsecsElapsed() / 1e9;
    const IoCounts after = processIo();
    r.io.syscr = after.syscr - before.syscr;
    r.io.rchar = after.rchar - before.rchar;
    QStringList finds;
    for (const DriveNode* n = App().DriveList; n; n = n->NextNode)
        if (n->NodeRecord && (n->NodeType == NodeLostQuick || n->NodeType == NodeImageLostQuick))
            finds << QStringLiteral("%1 %2").arg(n->NodeRecord->StartSector).arg(n->NodeRecord->FileSystemName);
    r.finds = finds.join(QStringLiteral(", "));
    InstallDriveList(nullptr, 0);
    return r;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int runs = 5;
    bool files = false;
    QString keep;
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        if (a == QLatin1String("--files")) files = true;
        else if (a == QLatin1String("--keep") && i + 1 < argc) keep = QString::fromLocal8Bit(argv[++i]);
        else runs = std::max(1, a.toInt());
    }
    QTemporaryDir tmp(QStringLiteral("/tmp/bench_lostvol_backup-XXXXXX"));
    const QString dir = keep.isEmpty() ? tmp.path() : keep;
    QDir().mkpath(dir);
    QProcess make;
    make.start(QStringLiteral("bash"), {QStringLiteral("-c"), QString::fromLatin1(makeScript), QStringLiteral("bash"), dir});
    if (!make.waitForFinished(1800000) || make.exitCode() != 0) {
        std::fprintf(stderr, "making the disks failed: %s\n", make.readAllStandardError().constData());
        return 1;
    }

    for (const char* name : {"card-1g", "card-16g", "four-fat32", "four-bare", "card-64g", "over-fat32", "over-exfat"}) {
        const QString image = dir + QLatin1Char('/') + QLatin1String(name) + QLatin1String(".img");
        QString source = image, loop;
        if (!files) {
            bool ok = false;
            loop = run(QStringLiteral("losetup"), {QStringLiteral("-r"), QStringLiteral("--direct-io=on"),
                                                   QStringLiteral("-f"), QStringLiteral("--show"), image},
                       &ok);
            if (ok && loop.startsWith(QLatin1String("/dev/"))) source = loop;
            else loop.clear();
        }
        std::vector<Result> results;
        for (int i = 0; i < runs; ++i) {
            dropCache(image);
            if (!loop.isEmpty()) dropCache(loop);
            results.push_back(searchOnce(source, !loop.isEmpty()));
        }
        if (!loop.isEmpty()) {
            bool ok = false;
            run(QStringLiteral("losetup"), {QStringLiteral("-d"), loop}, &ok);
        }
        std::sort(results.begin(), results.end(), [](const Result& a, const Result& b) { return a.seconds < b.seconds; });
        const Result& mid = results[results.size() / 2];
        std::printf("%-11s %s: quick %.3f s (median of %d; %.3f-%.3f), %llu reads, %.1f MiB; found %s\n", name,
                    loop.isEmpty() ? "image file" : "loop device, direct I/O", mid.seconds, runs,
                    results.front().seconds, results.back().seconds, mid.io.syscr, mid.io.rchar / 1048576.0,
                    qPrintable(mid.finds));
    }
    return 0;
}
