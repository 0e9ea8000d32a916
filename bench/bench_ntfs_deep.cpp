// The NTFS deep scan, by phase, and the folder-tree rebuild on its own.
//
//   bench_ntfs_deep [runs] [tree-records]
//   bench_ntfs_deep --image IMAGE [runs]   the deep scan of IMAGE only
//
// Part 1: a 512 MiB NTFS volume (mkntfs -Q) whose free space holds
// pseudo-random bytes and 20,000 FILE records of an earlier volume (2,000
// folders, 18,000 files) is deep-scanned `runs` times (default 3) from the
// page cache, carving on; the best run counts. Printed: the whole scan, and
// the cluster pass (phase 3) in GB/s of volume.
// Part 2: the tree rebuild (phase 4) of `tree-records` found records
// (default 1,000,000: 50,000 folders nested three deep and files spread
// over them), every row pointing at one of two FILE records so that the
// reads stay in the page cache and the tree's own cost shows.

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>

#include "BenchDeepScan.h"
#include "devices/GlobalApp.h"
#include "scanners/ntfs/NTFileSys.h"
#include "store/FoundItemStore.h"

namespace {

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

void put16(std::uint8_t* b, std::size_t at, std::uint16_t v)
{
    b[at] = std::uint8_t(v);
    b[at + 1] = std::uint8_t(v >> 8);
}
void put32(std::uint8_t* b, std::size_t at, std::uint32_t v)
{
    put16(b, at, std::uint16_t(v));
    put16(b, at + 2, std::uint16_t(v >> 16));
}
void put64(std::uint8_t* b, std::size_t at, std::uint64_t v)
{
    put32(b, at, std::uint32_t(v));
    put32(b, at + 4, std::uint32_t(v >> 32));
}

// A 1024-byte FILE record: $STANDARD_INFORMATION, $FILE_NAME, and a
// resident $DATA (files) or an empty $INDEX_ROOT (folders); fixed up.
void makeRecord(std::uint8_t* r, std::uint32_t number, std::uint32_t parent, bool folder, const std::u16string& name)
{
    std::memset(r, 0, 1024);
    std::memcpy(r, "FILE", 4);
    put16(r, 4, 0x30);
    put16(r, 6, 3);
    put16(r, 0x14, 0x38);
    put16(r, 0x16, folder ? 3 : 1);
    put32(r, 0x1C, 1024);
    put32(r, 44, number);
    std::size_t at = 0x38;
    const auto resident = [&](std::uint32_t type, std::size_t valueLength, const std::u16string& attrName) {
        const std::size_t valueOffset = attrName.empty() ? 0x18 : (0x18 + 2 * attrName.size() + 7) & ~std::size_t(7);
        const std::size_t length = (valueOffset + valueLength + 7) & ~std::size_t(7);
        put32(r, at, type);
        put32(r, at + 4, std::uint32_t(length));
        r[at + 9] = std::uint8_t(attrName.size());
        put16(r, at + 0x0A, 0x18);
        for (std::size_t i = 0; i < attrName.size(); ++i) put16(r, at + 0x18 + 2 * i, attrName[i]);
        put32(r, at + 0x10, std::uint32_t(valueLength));
        put16(r, at + 0x14, std::uint16_t(valueOffset));
        const std::size_t value = at + valueOffset;
        at += length;
        return value;
    };
    std::size_t v = resident(0x10, 0x48, u"");
    put64(r, v, 0x01D0000000000000ull);
    put64(r, v + 8, 0x01D0000000000001ull);
    v = resident(0x30, 0x42 + 2 * name.size(), u"");
    put64(r, v, parent | (std::uint64_t(1) << 48));
    put32(r, v + 0x38, folder ? 0x10000000u : 0x20u);
    r[v + 0x40] = std::uint8_t(name.size());
    r[v + 0x41] = 1;
    for (std::size_t i = 0; i < name.size(); ++i) put16(r, v + 0x42 + 2 * i, name[i]);
    if (folder) {
        v = resident(0x90, 0x30, u"$I30");
        put32(r, v, 0x30);
        put32(r, v + 8, 4096);
        put32(r, v + 0x10, 0x10);
        put32(r, v + 0x14, 0x20);
        put32(r, v + 0x18, 0x20);
        put16(r, v + 0x10 + 0x10 + 8, 16);
        put16(r, v + 0x10 + 0x10 + 12, 2);
    } else {
        resident(0x80, 100, u"");
    }
    put32(r, at, 0xFFFFFFFF);
    put32(r, 0x18, std::uint32_t(at + 8));
    // Update sequence: number 1, the replaced bytes kept in the array.
    put16(r, 0x30, 1);
    for (int k = 0; k < 2; ++k) {
        const std::size_t end = std::size_t(k + 1) * 512 - 2;
        r[0x32 + 2 * k] = r[end];
        r[0x33 + 2 * k] = r[end + 1];
        put16(r, end, 1);
    }
}

struct DeepRuns {
    double best = 1e9, bestPass = 1e9;
    std::size_t found = 0;
    std::uint64_t volumeBytes = 0;
};

// Deep scans of the selected image, each printed ("deep scan run N: ...").
DeepRuns deepScans(int runs)
{
    GlobalApp& g = App();
    DeepRuns out;
    for (int r = 0; r < runs; ++r) {
        g.Store().ResetScanSession();
        NTFileSys scanner;
        scanner.SetSwitchPauseIterations(0);
        scanner.FreeScanLists();
        scanner.ResetScanState();
        scanner.SetupFromSelectedDrive(1);
        g.RawRecoveryEnabled = 1;
        g.SetWorkerEnded();
        std::chrono::steady_clock::time_point phase3, phase4;
        QObject::connect(&scanner, &ScannerBase::ResetProgress, [&] {
            if (g.PhaseText == QStringLiteral("Phase 3 of 4")) phase3 = std::chrono::steady_clock::now();
            if (g.PhaseText == QStringLiteral("Phase 4 of 4")) phase4 = std::chrono::steady_clock::now();
        });
        const BenchDeepScanRun timed = BenchTimeDeepScan(scanner);
        const double s = timed.seconds;
        const double read = double(timed.bytesRead);
        out.best = std::min(out.best, s);
        out.bestPass = std::min(out.bestPass, seconds(phase4 - phase3));
        out.found = g.Store().FoundItemListSize();
        out.volumeBytes = scanner.VolumeSectors * 512;
        std::printf("deep scan run %d: %.3f s, %zu items, phase 3 %.3f s, %.3f GB read (%.3f x the volume)\n", r + 1,
                    s, out.found, seconds(phase4 - phase3), read / 1e9, read / double(out.volumeBytes));
        std::printf("  %s\n", qPrintable(timed.phases));
    }
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 2 && std::strcmp(argv[1], "--image") == 0) {
        // The deep scan of a volume image only (bench/deep_vs_cat.sh).
        BenchImageVolume volume(QString::fromLocal8Bit(argv[2]), FsCodeNtfs);
        {
            // Into the page cache.
            QFile f(QString::fromLocal8Bit(argv[2]));
            if (f.open(QIODevice::ReadOnly))
                while (!f.read(8 << 20).isEmpty()) {
                }
        }
        deepScans(argc > 3 ? std::max(1, std::atoi(argv[3])) : 3);
        return 0;
    }
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::uint32_t treeRecords = argc > 2 ? std::uint32_t(std::max(1000, std::atoi(argv[2]))) : 1000000;
    GlobalApp& g = App();
    QTemporaryDir tmp;

    // ---- Part 1: the whole deep scan.
    const QString image = tmp.path() + QStringLiteral("/deep.img");
    {
        QFile f(image);
        f.open(QIODevice::WriteOnly);
        f.resize(512ll << 20);
    }
    if (QProcess::execute(QStringLiteral("mkntfs"), {QStringLiteral("-F"), QStringLiteral("-Q"), QStringLiteral("-q"),
                                                     image}) != 0) {
        std::fprintf(stderr, "mkntfs is needed\n");
        return 1;
    }
    {
        // Pseudo-random bytes in the second half, with the earlier records.
        QFile f(image);
        f.open(QIODevice::ReadWrite);
        std::mt19937_64 rnd(20261213);
        const std::uint64_t half = 256ull << 20;
        std::vector<std::uint8_t> chunk(8 << 20);
        std::uint32_t written = 0;
        for (std::uint64_t off = half; off < (512ull << 20) - (8 << 20); off += chunk.size()) {
            for (std::size_t i = 0; i < chunk.size(); i += 8) {
                const std::uint64_t x = rnd();
                std::memcpy(chunk.data() + i, &x, 8);
            }
            // 20,000 records spread over the 31 chunks: one per 12 KiB.
            for (std::size_t at = 4096; at + 1024 <= chunk.size() && written < 20000; at += 12288) {
                const std::uint32_t number = 100 + written;
                const bool folder = written < 2000;
                const std::uint32_t parent = folder ? (written < 100 ? 5 : 100 + written % 100) : 100 + written % 2000;
                const std::u16string name = (folder ? u"dir" : u"file") + std::u16string(1, char16_t('a' + written % 26)) +
                                            std::u16string(1, char16_t('0' + written % 10));
                makeRecord(chunk.data() + at, number, parent, folder, name);
                ++written;
            }
            f.seek(qint64(off));
            f.write(reinterpret_cast<const char*>(chunk.data()), qint64(chunk.size()));
        }
    }
    auto volume = std::make_unique<BenchImageVolume>(image, FsCodeNtfs);
    const DeepRuns deep = deepScans(runs);
    std::printf("deep scan of 512 MiB with 20,000 earlier records: best %.3f s over %d runs, %zu items\n", deep.best,
                runs, deep.found);
    std::printf("metadata and cluster passes (phase 3): %.3f s, %.2f GB/s of volume\n", deep.bestPass,
                double(deep.volumeBytes) / deep.bestPass / 1e9);

    // ---- Part 2: the tree rebuild of many records.
    const QString small = tmp.path() + QStringLiteral("/tree.img");
    {
        std::vector<std::uint8_t> bytes(1 << 20, 0);
        makeRecord(bytes.data() + 100 * 512, 40, 5, false, u"file.dat");
        makeRecord(bytes.data() + 200 * 512, 41, 5, true, u"folder");
        QFile f(small);
        f.open(QIODevice::WriteOnly);
        f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
    }
    volume = std::make_unique<BenchImageVolume>(small, FsCodeNtfs);
    g.Store().ResetScanSession();
    NTFileSys scanner;
    scanner.ResetScanState();
    scanner.SetupFromSelectedDrive(1);
    scanner.SectorsPerCluster = 8;
    g.SetWorkerEnded();
    const std::uint32_t folders = std::min<std::uint32_t>(50000, treeRecords / 20);
    std::uint32_t id = 10;
    for (std::uint32_t d = 0; d < folders; ++d) {
        DirRefNode n;
        n.itemId = id;
        n.number = 1000 + d;
        // Three levels: 500 under the root, the rest under earlier folders.
        n.parent = d < 500 ? 5 : 1000 + (d < 5000 ? d % 500 : 500 + d % 4500);
        n.sector = 200;
        scanner.DeepDirList.push_back(n);
        ntfs::MftRecordRef row{200, id, n.parent, n.number, 0, 0};
        scanner.RecordRefStore.push_back(row);
        ++id;
    }
    for (std::uint32_t f = folders; f < treeRecords; ++f) {
        // Most files under folders; one in 100 under a parent never found.
        const std::uint32_t parent = f % 100 == 0 ? 900000 + f % 5000 : 1000 + f % folders;
        scanner.RecordRefStore.push_back(ntfs::MftRecordRef{100, id++, parent, 2000000 + f, 1, 0});
    }
    scanner.NextRecordItemId = id;
    const auto t0 = std::chrono::steady_clock::now();
    scanner.BuildDeepScanTree();
    const double s = seconds(std::chrono::steady_clock::now() - t0);
    std::printf("tree rebuild of %u records (%u folders): %.2f s, %zu items\n", treeRecords, folders, s,
                g.Store().FoundItemListSize());
    return 0;
}
