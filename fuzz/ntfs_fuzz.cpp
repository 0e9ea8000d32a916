// libFuzzer target of the NTFS scanner.
//
// The first input byte picks what the rest feeds:
//   0  a FILE record (fix-up, attribute walk, classification, names, data
//      attribute, run lists and index roots of every attribute)
//   1  a run list, and its entries in both saved forms
//   2  an INDX block
//   3  an area of index entries
//   4  LZNT1 data
//   5  a boot sector
//   6  patches to a whole NTFS volume (BK_FUZZ_NTFS_IMAGE, read once into
//      memory and served through the sector layer), then a quick scan and
//      the data of the first files it found
//   7  a small volume without boot sectors holding the input at several
//      places (FILE records, "." and ".." clusters), then a deep scan and
//      the data of what it found
//   8  a FAT directory buffer walked as the deep scan walks earlier FAT
//      folders
// Build: cmake -DBK_FUZZ=ON -DBK_SANITIZE=ON -DBK_BUILD_GUI=OFF with clang.
#include <QCoreApplication>
#include <QFile>
#include <QMutexLocker>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "devices/SectorAccess.h"
#include "fuzz/FuzzScanSupport.h"
#include "scanners/ntfs/Lznt1.h"
#include "scanners/ntfs/NTFileSys.h"
#include "scanners/ntfs/NtfsBoot.h"
#include "scanners/ntfs/NtfsIndex.h"
#include "scanners/ntfs/NtfsRecord.h"
#include "scanners/ntfs/NtfsRunList.h"
#include "store/FoundItemStore.h"

namespace {

std::vector<std::uint8_t> padded(const std::uint8_t* data, std::size_t size, std::size_t to)
{
    std::vector<std::uint8_t> b(to, 0);
    std::memcpy(b.data(), data, std::min(size, to));
    return b;
}

void runLists(const std::vector<ntfs::RunExtent>& runs)
{
    std::vector<ntfs::DataRunEntry> plain;
    ntfs::ToDataRunEntries(runs, plain);
    std::vector<ntfs::CompressedRunEntry> compressed;
    std::uint64_t sectors = 0;
    ntfs::ToCompressedRunEntries(runs, 8, compressed, sectors);
    ntfs::RunClusters(runs);
    if (!runs.empty()) ntfs::FindRun(runs, runs.back().vcn);
}

void fileRecord(const std::uint8_t* data, std::size_t size)
{
    const std::size_t recordBytes = size > 1024 + 16 ? 4096 : 1024;
    std::vector<std::uint8_t> b = padded(data, size, recordBytes);
    if (ntfs::ApplyFixup(b.data(), b.size(), "FILE") != ntfs::FixupStatus::Ok) {
        // Parse it unfixed too: the parsers must not trust the fix-up.
        std::memcpy(b.data(), "FILE", 4);
    }
    const ntfs::FileRecord rec(b.data(), b.size());
    for (bool dir : {false, true}) {
        if (auto c = ntfs::ClassifyRecord(rec, dir)) {
            std::uint32_t first = 0;
            ntfs::CountRunClusters(rec, *c, first);
        }
    }
    ntfs::RecordFileName(rec);
    ntfs::RecordLongFileName(rec);
    ntfs::ParentRecordNumber(rec);
    std::uint64_t c = 0, m = 0;
    ntfs::GetMftRecordTimes(rec, c, m);
    ntfs::FindDataAttribute(rec, false, 1 << 30);
    rec.OwnNumber();
    rec.Walk([](const ntfs::AttrInfo& a) {
        a.Value();
        a.NameIs(u"$I30");
        if (a.nonResident) {
            std::vector<ntfs::RunExtent> runs;
            ntfs::DecodeRunList(a.bytes, a.runsOffset, a.lowestVcn, runs);
            runLists(runs);
        } else if (a.type == ntfs::AttrIndexRoot) {
            std::vector<ntfs::IndexEntry> entries;
            std::uint32_t block = 0;
            ntfs::ParseIndexRoot(a, entries, block);
        }
        return true;
    }, 64);
}

// ---- mode 6: a whole volume in memory

struct Volume {
    std::vector<std::uint8_t> bytes;
    std::uint64_t mftOffset = 0;
    std::unique_ptr<DriveNode> node;
    std::unique_ptr<NTFileSys> scanner;
};

Volume* volume()
{
    static Volume* v = [] {
        auto* vol = new Volume;
        const QByteArray path = qgetenv("BK_FUZZ_NTFS_IMAGE");
        QFile f(QString::fromLocal8Bit(path));
        if (path.isEmpty() || !f.open(QIODevice::ReadOnly)) return vol;
        const QByteArray all = f.readAll();
        vol->bytes.assign(all.begin(), all.end());
        if (const auto boot = ntfs::ParseBootSector(ByteReader(vol->bytes.data(), vol->bytes.size())))
            vol->mftOffset = boot->mftCluster * boot->clusterBytes;
        vol->node = std::make_unique<DriveNode>();
        vol->node->NodeType = NodeVolume;
        auto rec = DriveRecord::MakeVolume();
        rec->SectorCount = vol->bytes.size() / 512;
        rec->EndSector = rec->SectorCount;
        rec->HostDriveId = 0x80;
        vol->node->NodeRecord = std::move(rec);
        vol->scanner = std::make_unique<NTFileSys>();
        vol->scanner->SetSwitchPauseIterations(0);
        return vol;
    }();
    return v;
}

// Serves the sector layer's RAID reads from bytes in memory.
void serveFrom(std::vector<std::uint8_t>* bytes)
{
    SetRaidRangeReader([bytes](std::uint64_t sector, void* buffer, std::uint32_t n) {
        std::memset(buffer, 0, n);
        if (sector > bytes->size() / 512 || n > bytes->size() - sector * 512) return 0;
        std::memcpy(buffer, bytes->data() + sector * 512, n);
        return 1;
    });
}

void wholeVolume(const std::uint8_t* data, std::size_t size)
{
    Volume* v = volume();
    if (v->bytes.empty() || size < 8) return;
    serveFrom(&v->bytes);
    // Patches of up to 64 bytes each: most into the first records of $MFT,
    // some anywhere.
    const fuzzsupport::Undo undo = fuzzsupport::ApplyPatches(v->bytes, data, size, [&](std::uint32_t where) {
        return (where & 0x80000000u) ? where % v->bytes.size() : v->mftOffset + (where % (1024 * 1024));
    });

    NTFileSys& s = *v->scanner;
    fuzzsupport::PrepareScan(v->node.get(), s);
    s.QuickScan();

    // The data and run lists of the first files found.
    fuzzsupport::ReadFoundFiles(s, 48, [&](const FoundItemRecord& found) {
        FoundItemRecord r = found;
        std::uint32_t bytes = 0;
        std::uint64_t clusters = 0;
        s.GetFileDataRuns(r, bytes, clusters, nullptr);
    });
    fuzzsupport::UndoPatches(v->bytes, undo);
}

// ---- mode 7: a deep scan of a small volume made of the input

void deepVolume(const std::uint8_t* data, std::size_t size)
{
    static std::vector<std::uint8_t> bytes;
    static std::unique_ptr<DriveNode> node;
    static std::unique_ptr<NTFileSys> scanner;
    constexpr std::size_t Sectors = 1024;
    bytes.assign(Sectors * 512, 0);
    // The input at sector 40, again in the middle and at the end.
    const std::size_t n = std::min<std::size_t>(size, 64 * 1024);
    std::memcpy(bytes.data() + 40 * 512, data, n);
    std::memcpy(bytes.data() + 600 * 512, data, std::min<std::size_t>(n, 32 * 1024));
    std::memcpy(bytes.data() + bytes.size() - std::min<std::size_t>(n, 1024), data, std::min<std::size_t>(n, 1024));
    if (!node) {
        node = std::make_unique<DriveNode>();
        node->NodeType = NodeVolume;
        auto rec = DriveRecord::MakeVolume();
        rec->SectorCount = Sectors;
        rec->EndSector = Sectors;
        rec->HostDriveId = 0x80;
        node->NodeRecord = std::move(rec);
        scanner = std::make_unique<NTFileSys>();
        scanner->SetSwitchPauseIterations(0);
    }
    serveFrom(&bytes);
    GlobalApp& g = App();
    {
        QMutexLocker lock(&DriveListLock());
        g.CurrentDrive = node.get();
    }
    g.RaidMode = 1;
    g.ImageMode = 0;
    g.RecoveryCategoryFlags = {1, 0, 0, 0, 0, 0, 0, 0};
    g.ScanLocationKind = 0;
    g.SetWorkerEnded();
    g.Store().ClearResults();
    g.Store().ResetScanSession();
    scanner->FreeScanLists();
    scanner->ResetScanState();
    scanner->SetupFromSelectedDrive(0);
    g.RawRecoveryEnabled = 1;
    scanner->DeepScan();
    FoundItemStore& store = g.Store();
    for (std::size_t i = 1, files = 0; i < store.FoundItemListSize() && files < 32; ++i) {
        FoundItemRecord r = store.FoundItemListElement(i);
        if (r.Attributes & kAttrFolder) continue;
        ++files;
        std::uint64_t got = 0;
        scanner->ReadItemData(r, [&](const std::uint8_t*, std::size_t k) {
            got += k;
            return got < (64u << 10);
        });
    }
}

// ---- mode 8: a FAT directory buffer

void fatDirectory(const std::uint8_t* data, std::size_t size)
{
    static std::vector<std::uint8_t> bytes(512 * 512, 0);
    serveFrom(&bytes);
    App().RaidMode = 1;
    App().SetWorkerEnded();
    NTFileSys s;
    s.ResetScanState();
    s.SectorsPerCluster = 1;
    s.VolumeSectors = bytes.size() / 512;
    s.FatDirSectorsPerCluster = std::uint8_t(1u << ((size ? data[0] : 0) % 4));
    std::vector<std::uint8_t> buffer(data, data + std::min<std::size_t>(size, 32768));
    FoundItemRecord templ;
    templ.Flags = kFlagDeleted;
    s.WalkFatDirectory(buffer.data(), std::uint32_t(buffer.size()), templ, size > 1 ? data[1] : 0, 0);
    App().Store().ClearResults();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static int argc = 1;
    static char name[] = "ntfs_fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    (void)app;
    if (size < 1) return 0;
    const std::uint8_t mode = data[0] % 9;
    ++data;
    --size;
    switch (mode) {
    case 0:
        fileRecord(data, size);
        break;
    case 1: {
        std::vector<ntfs::RunExtent> runs;
        ntfs::DecodeRunList(ByteReader(data, size), 0, 0, runs);
        runLists(runs);
        break;
    }
    case 2: {
        std::vector<std::uint8_t> b = padded(data, size, size > 2048 ? 4096 : 2048);
        std::vector<ntfs::IndexEntry> entries;
        ntfs::ParseIndxBlock(b.data(), b.size(), entries);
        break;
    }
    case 3: {
        std::vector<ntfs::IndexEntry> entries;
        const std::size_t first = size ? data[0] % 32 : 0;
        ntfs::ParseIndexEntries(ByteReader(data, size), first, size, entries);
        break;
    }
    case 4: {
        std::vector<std::uint8_t> out(65536, 0);
        std::uint32_t length = std::uint32_t(out.size());
        DecompressLznt1(out.data(), length, data, std::uint32_t(size));
        break;
    }
    case 5:
        ntfs::ParseBootSector(ByteReader(data, size));
        break;
    case 6:
        wholeVolume(data, size);
        break;
    case 7:
        deepVolume(data, size);
        break;
    case 8:
        fatDirectory(data, size);
        break;
    }
    return 0;
}
