// libFuzzer target of the exFAT scanner.
//
// The first input byte picks what the rest feeds:
//   0  a boot sector
//   1  a directory: every entry set in it, and the directory-cluster test
//   2  a whole small volume held in memory (served through the sector
//      layer): the input becomes its root directory (8 chained 512-byte
//      clusters) and, past 4096 bytes, patches its FAT; then a quick scan,
//      the data of the files it found, and a deep scan
// Build: cmake -DBK_FUZZ=ON -DBK_BUILD_GUI=OFF with clang.
#include <QCoreApplication>
#include <QMutexLocker>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "devices/SectorAccess.h"
#include "fuzz/FuzzScanSupport.h"
#include "scanners/exfat/CexFAT.h"
#include "scanners/exfat/ExFatFormat.h"
#include "store/FoundItemStore.h"

namespace {

constexpr std::uint32_t kClusters = 64;
constexpr std::uint32_t kFatOffset = 24;
constexpr std::uint32_t kFatLength = 1;
constexpr std::uint32_t kHeap = 32;
constexpr std::uint32_t kRoot = 4;
constexpr std::uint32_t kRootClusters = 8;

void put32(std::uint8_t* b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[i] = std::uint8_t(v >> (8 * i));
}

struct Volume {
    std::vector<std::uint8_t> base;   // the volume before the input
    std::vector<std::uint8_t> bytes;  // what the scans read
    std::unique_ptr<DriveNode> node;
    std::unique_ptr<CexFAT> scanner;
};

Volume* volume()
{
    static Volume* v = [] {
        auto* vol = new Volume;
        std::vector<std::uint8_t>& b = vol->base;
        b.assign((kHeap + kClusters) * 512, 0);
        std::memcpy(b.data() + 3, "EXFAT   ", 8);
        put32(b.data() + 72, std::uint32_t(b.size() / 512));
        put32(b.data() + 80, kFatOffset);
        put32(b.data() + 84, kFatLength);
        put32(b.data() + 88, kHeap);
        put32(b.data() + 92, kClusters);
        put32(b.data() + 96, kRoot);
        b[108] = 9;
        b[109] = 0;
        b[110] = 1;
        std::uint8_t* fat = b.data() + kFatOffset * 512;
        put32(fat, 0xFFFFFFF8);
        put32(fat + 4, 0xFFFFFFFF);
        put32(fat + 8, 0xFFFFFFFF);
        put32(fat + 12, 0xFFFFFFFF);
        for (std::uint32_t c = kRoot; c < kRoot + kRootClusters; ++c)
            put32(fat + 4 * c, c + 1 < kRoot + kRootClusters ? c + 1 : 0xFFFFFFFF);
        // Bitmap (cluster 2): clusters 2..11 in use.
        b[kHeap * 512] = 0xFF;
        b[kHeap * 512 + 1] = 0x03;
        vol->node = std::make_unique<DriveNode>();
        vol->node->NodeType = NodeVolume;
        auto rec = DriveRecord::MakeVolume();
        rec->SectorCount = b.size() / 512;
        rec->EndSector = rec->SectorCount;
        rec->HostDriveId = 0x80;
        rec->FsCode = FsCodeExFat;
        vol->node->NodeRecord = std::move(rec);
        vol->scanner = std::make_unique<CexFAT>();
        vol->scanner->SetSwitchPauseIterations(0);
        SetRaidRangeReader([vol](std::uint64_t sector, void* buffer, std::uint32_t n) {
            std::memset(buffer, 0, n);
            if (sector > vol->bytes.size() / 512 || n > vol->bytes.size() - sector * 512) return 0;
            std::memcpy(buffer, vol->bytes.data() + sector * 512, n);
            return 1;
        });
        return vol;
    }();
    return v;
}

void wholeVolume(const std::uint8_t* data, std::size_t size)
{
    Volume* v = volume();
    v->bytes = v->base;
    const std::size_t rootBytes = std::min<std::size_t>(size, kRootClusters * 512);
    std::memcpy(v->bytes.data() + (kHeap + kRoot - 2) * 512, data, rootBytes);
    // The rest: FAT entries (4 bytes each from cluster 4 on).
    if (size > rootBytes) {
        const std::size_t n = std::min<std::size_t>(size - rootBytes, kFatLength * 512 - 16);
        std::memcpy(v->bytes.data() + kFatOffset * 512 + 16, data + rootBytes, n);
    }
    CexFAT& s = *v->scanner;
    fuzzsupport::PrepareScan(v->node.get(), s);
    GlobalApp& g = App();
    s.QuickScan();
    fuzzsupport::ReadFoundFiles(s, 32);
    // The quick scan switched to a deep scan when it found nothing; run one
    // in any case.
    g.Store().ClearResults();
    g.Store().ResetScanSession();
    g.SetWorkerEnded();
    s.FreeScanLists();
    s.ResetScanState();
    s.SetupFromSelectedDrive(0);
    g.RawRecoveryEnabled = 1;
    s.DeepScan();
    s.FreeScanLists();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static int argc = 1;
    static char name[] = "exfat_fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    (void)app;
    if (size < 1) return 0;
    const std::uint8_t mode = data[0] % 3;
    ++data;
    --size;
    switch (mode) {
    case 0: {
        std::vector<std::uint8_t> b(512, 0);
        std::memcpy(b.data(), data, std::min<std::size_t>(size, 512));
        exfat::BootGeometry g;
        exfat::ParseBootSector(ByteReader(b.data(), b.size()), g);
        break;
    }
    case 1: {
        const ByteReader dir(data, size);
        exfat::LooksLikeDirectoryCluster(dir);
        for (std::size_t at = 0; at + exfat::kEntryBytes <= size; at += exfat::kEntryBytes) {
            exfat::EntrySet set;
            exfat::ParseEntrySet(dir, at, set);
        }
        break;
    }
    default:
        wholeVolume(data, size);
        break;
    }
    return 0;
}
