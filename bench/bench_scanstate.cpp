// Saves a large scan into a scan-state file and loads it back, and prints
// the time of each and the file's size.
//
//   bench_scanstate [items] [folder]   (default 1,000,000 items, the
//                                       system's temporary folder)
//
// The scan is a FAT scan of a 32 GiB volume (a 4 MiB FAT copy and a cluster
// map of a million clusters) whose found items are made as bench_store
// makes them: one in twenty a folder, the files in the newest folder. The
// "image" it names is this program's own file, so the load finds it.

#include <QCoreApplication>
#include <QFileInfo>
#include <QMutexLocker>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "scanners/fat/CDosPartition.h"
#include "scanstate/ScanStateApp.h"
#include "store/FoundItemStore.h"

namespace {

// Writes the prefix, the number in decimal and the suffix to out as a NUL-terminated name. Nothing
// checks the room in out, so the caller's buffer must hold both texts, up to ten digits and the
// terminator.
void makeName(char16_t* out, const char* prefix, std::uint32_t number, const char* suffix)
{
    std::size_t n = 0;
    for (const char* p = prefix; *p; ++p) out[n++] = char16_t(*p);
    char digits[12];
    int d = 0;
    // The digits come out lowest first and are then copied backwards: 305 is stored as 5, 0, 3 and
    // written as 305. The test at the end of the loop lets 0 still give one digit.
    do {
        digits[d++] = char('0' + number % 10);
        number /= 10;
    } while (number);
    while (d) out[n++] = char16_t(digits[--d]);
    for (const char* p = suffix; *p; ++p) out[n++] = char16_t(*p);
    out[n] = 0;
}

double since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const std::uint32_t items = argc > 1 ? std::uint32_t(std::strtoul(argv[1], nullptr, 10)) : 1'000'000u;
    // The folder and the saved file in it are deleted when temp goes out of scope at the end of
    // main.
    QTemporaryDir temp(argc > 2 ? QString::fromLocal8Bit(argv[2]) + QStringLiteral("/bench-XXXXXX") : QString());
    GlobalApp& g = App();
    g.TempFolderPath = temp.path();

    auto node = std::make_unique<DriveNode>();
    node->NodeType = NodeImageVolume;
    node->NodePath = QFileInfo(QString::fromLocal8Bit(argv[0])).absoluteFilePath();
    node->NodeRecord = DriveRecord::MakeVolume();
    node->NodeRecord->FsCode = FsCodeFat;
    // 64 x 1,048,576 = 67,108,864 sectors, which at 512 bytes each make 32 GiB.
    node->NodeRecord->SectorCount = 64ull << 20;
    {
        // CurrentDrive is a plain pointer to a node that main still owns, so it is set under the
        // drive list's lock and cleared again before the node is freed.
        QMutexLocker lock(&DriveListLock());
        g.CurrentDrive = node.get();
    }
    auto* fat = new CDosPartition;
    // The sizes here have to agree: 67,108,864 sectors / 64 per cluster = 1,048,576 clusters, the
    // length of ClusterMap, and 8192 FAT sectors x 512 bytes = 4 MiB, or four bytes for each
    // cluster.
    fat->SectorsPerCluster = 64;
    fat->FatType = 2;
    fat->FatChoice = 0;
    fat->FatSectors = 8192;
    fat->ReservedSectors = 32;
    fat->RootCluster = 2;
    fat->VolumeSectors = 64ull << 20;
    fat->VolumeEnd = fat->VolumeSectors;
    fat->ReadThroughPath = 1;
    fat->SourcePath = node->NodePath;
    fat->FatBuffer.assign(std::size_t(fat->FatSectors) * 512, 0x5A);
    fat->ClusterMap.assign(1u << 20, 1);
    g.FatScanner = fat;

    FoundItemStore& store = g.Store();
    g.EntriesFoundCount = 1;
    store.AddRootEntry(1, QStringLiteral("Bench (B:)"));
    std::uint32_t newestFolder = kFatRootId, folders = 0;
    // A fixed seed makes every run build the same tree. It must not be zero, because the shifts
    // and XORs below would then yield zero for ever.
    std::uint64_t rng = 88172645463325252ull;
    char16_t name[64];
    for (std::uint32_t i = 0; i < items; ++i) {
        rng ^= rng << 13;
        rng ^= rng >> 7;
        rng ^= rng << 17;
        FoundItemRecord r;
        r.Id = 64 + i;
        r.Start = 1000 + std::uint64_t(i) * 8;
        // Item 0 is a folder, so newestFolder is already a made folder when the first file needs a
        // parent.
        if (i % 20 == 0) {
            r.Attributes = kAttrFolder;
            // Folders sit at every twentieth item, so folder k has the Id 64 + 20 * k. With three
            // folders made and a remainder of 2 the parent is 104, the folder of item 40. Only
            // earlier folders can be drawn, which rules out cycles, and the first folder goes
            // under the root, which also avoids a remainder by zero.
            r.ParentId = folders ? 64 + 20 * std::uint32_t(rng % folders) : kFatRootId;
            makeName(name, "Folder ", i, "");
            newestFolder = r.Id;
            ++folders;
        } else {
            r.Attributes = kAttrFile;
            r.ParentId = newestFolder;
            r.Size = rng % 5'000'000;
            makeName(name, "IMG_", i, ".JPG");
        }
        store.AddFoundEntry(r, name, 1);
        ++g.EntriesFoundCount;
    }
    store.FlushTreeChanges();

    const QString path = temp.filePath(QStringLiteral("bench.DAT"));
    QString error;
    auto t0 = std::chrono::steady_clock::now();
    if (!SaveScanState(path, FsCodeFat, {}, error)) {
        std::fprintf(stderr, "save failed: %s\n", qPrintable(error));
        return 1;
    }
    // Taken before the file's size is looked up, so that the lookup does not count as saving time.
    const double save = since(t0);
    const double mib = double(QFileInfo(path).size()) / (1024 * 1024);
    t0 = std::chrono::steady_clock::now();
    std::uint32_t reports = 0;
    ScanStateReporter reporter;
    // The lambda holds reports by reference, so the counter has to outlive the load.
    reporter.LoadProgress = [&](std::uint32_t) { ++reports; };
    const ScanStateLoadResult r = LoadScanState(path, reporter);
    const double load = since(t0);
    if (r.Outcome != ScanStateLoad::Loaded) {
        std::fprintf(stderr, "load failed: %s\n", qPrintable(r.Error));
        return 1;
    }
    std::printf("items            %u (%u folders)\n", items, folders);
    std::printf("file             %.1f MiB\n", mib);
    std::printf("save             %.3f s, %.1f MiB/s, %.0f items/s\n", save, mib / save, items / save);
    std::printf("load             %.3f s, %.1f MiB/s, %.0f items/s (%llu entries, %u progress reports)\n", load,
                mib / load, items / load, static_cast<unsigned long long>(r.Entries), reports);
    {
        QMutexLocker lock(&DriveListLock());
        g.CurrentDrive = nullptr;
    }
    return 0;
}
