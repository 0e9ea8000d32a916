// libFuzzer target of the FAT scanner.
//
// The first input byte picks what the rest feeds:
//   0  a boot sector (geometry, checks)
//   1  a directory buffer: every entry decoded, checked and its long name
//      assembled, with the buffer's head as the earlier cluster's tail
//   2  a FAT of each width, walked from every start the input names
//   3  directory-cluster records for the geometry vote
//   4  patches to a whole FAT volume (BK_FUZZ_FAT_IMAGE, held in memory and
//      served through the sector layer), then a quick or a deep scan and the
//      data of the first files it found
// Build: cmake -DBK_FUZZ=ON -DBK_BUILD_GUI=OFF with clang.
#include <QCoreApplication>
#include <QFile>
#include <QMutexLocker>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "devices/DriveList.h"
#include "devices/FatBoot.h"
#include "devices/GlobalApp.h"
#include "devices/SectorAccess.h"
#include "fuzz/FuzzScanSupport.h"
#include "scanners/fat/CDosPartition.h"
#include "scanners/fat/FatDirEntry.h"
#include "scanners/fat/FatGeometry.h"
#include "scanners/fat/FatTable.h"
#include "store/FoundItemStore.h"

namespace {

void directory(const std::uint8_t* data, std::size_t size)
{
    const ByteReader dir(data, size);
    const ByteReader earlier(data, std::min<std::size_t>(size, 64));
    for (std::size_t off = 0; off + 32 <= size; off += 32) {
        fat::ShortEntry e;
        if (!fat::DecodeShortEntry(dir, off, e)) break;
        std::u16string name;
        fat::AssembleLongName(dir, off, earlier, e, name);
        if (name.size() > fat::kMaxLongNameUnits) __builtin_trap();
        fat::ShortEntryName(e);
        fat::EntryExtension(name, e);
        fat::CheckEntryBytes(e, 0xFFFFFFFFu, 1u << 20);
    }
}

void chains(const std::uint8_t* data, std::size_t size)
{
    if (size < 8) return;
    const std::span<const std::uint8_t> table(data + 4, size - 4);
    const std::uint32_t bound = std::uint32_t(data[0]) | std::uint32_t(data[1]) << 8 | std::uint32_t(data[2]) << 16;
    for (std::uint8_t kind = 0; kind < 3; ++kind)
        for (std::uint32_t start = 0; start < 64; start += 3) {
            const auto c = fat::WalkChain(table, kind, start, std::min<std::uint32_t>(bound, 1u << 22));
            if (c.size() > bound) __builtin_trap();
        }
}

void votes(const std::uint8_t* data, std::size_t size)
{
    std::vector<fat::DirClusterRecord> records;
    for (std::size_t p = 0; p + 8 <= size && records.size() < 50; p += 8) {
        fat::DirClusterRecord r;
        std::memcpy(&r.sector, data + p, 4);
        std::memcpy(&r.cluster, data + p + 4, 4);
        records.push_back(r);
    }
    fat::VoteClusterGeometry(records, size * 977, [&](std::uint64_t sector, std::uint8_t* out) {
        std::memset(out, 0, 512);
        if (size && sector % 7 == data[0] % 7) out[0] = 0xF8, out[1] = 0xFF, out[2] = 0xFF;
        return true;
    });
}

struct Volume {
    std::vector<std::uint8_t> bytes;
    std::unique_ptr<DriveNode> node;
    std::unique_ptr<CDosPartition> scanner;
};

Volume* volume()
{
    static Volume* v = [] {
        auto* vol = new Volume;
        const QByteArray path = qgetenv("BK_FUZZ_FAT_IMAGE");
        QFile f(QString::fromLocal8Bit(path));
        if (path.isEmpty() || !f.open(QIODevice::ReadOnly)) return vol;
        const QByteArray all = f.readAll();
        vol->bytes.assign(all.begin(), all.end());
        vol->node = std::make_unique<DriveNode>();
        vol->node->NodeType = NodeVolume;
        auto rec = DriveRecord::MakeVolume();
        rec->SectorCount = vol->bytes.size() / 512;
        rec->EndSector = rec->SectorCount;
        rec->HostDriveId = 0x80;
        vol->node->NodeRecord = std::move(rec);
        vol->scanner = std::make_unique<CDosPartition>();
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
    if (v->bytes.empty() || size < 8) return;
    const bool deep = data[0] & 1;
    ++data;
    --size;
    // Patches of up to 64 bytes: most into the first 64 KiB (boot sector,
    // FATs, root folder), some anywhere.
    const fuzzsupport::Undo undo = fuzzsupport::ApplyPatches(v->bytes, data, size, [&](std::uint32_t where) {
        return (where & 0x80000000u) ? where % v->bytes.size() : std::uint64_t(where % (64 * 1024));
    });
    CDosPartition& s = *v->scanner;
    fuzzsupport::PrepareScan(v->node.get(), s);
    GlobalApp& g = App();
    if (deep) {
        g.RawRecoveryEnabled = 1;
        s.DeepScan();
    } else {
        s.QuickScan();
    }
    fuzzsupport::ReadFoundFiles(s, 32);
    fuzzsupport::UndoPatches(v->bytes, undo);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static int argc = 1;
    static char name[] = "fat_fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    (void)app;
    if (size < 1) return 0;
    const std::uint8_t mode = data[0] % 5;
    ++data;
    --size;
    switch (mode) {
    case 0: {
        std::uint8_t sector[512] = {};
        std::memcpy(sector, data, std::min<std::size_t>(size, 512));
        FatParameters p;
        ParseFatBootSector(sector, p);
        break;
    }
    case 1: directory(data, size); break;
    case 2: chains(data, size); break;
    case 3: votes(data, size); break;
    case 4: wholeVolume(data, size); break;
    }
    return 0;
}
