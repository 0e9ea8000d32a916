// libFuzzer target of the lost-volume file and the lost-volume search.
//
// The first input byte picks what the rest feeds:
//   0  a whole lost-volume file, parsed
//   1  the entries of a lost-volume file behind a valid header (count from
//      the first two bytes), parsed
//   2  the same file loaded into a drive list that holds its disk, then
//      loaded again (the first load's volumes are replaced)
//   3  a small disk (256 sectors, served through the RAID reader hook)
//      holding an NTFS boot sector with its backup and the first records of
//      its $MFT, a FAT16 boot sector and FAT, and six folder clusters after
//      two FAT copies, patched by the rest (FuzzScanSupport.h); then a
//      quick and a deep search
// Build: cmake -DBK_FUZZ=ON -DBK_BUILD_GUI=OFF with clang.
#include <QCoreApplication>
#include <QFile>
#include <QMutexLocker>
#include <QTemporaryDir>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "devices/ByteWriter.h"
#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "devices/SectorAccess.h"
#include "fuzz/FuzzScanSupport.h"
#include "lostpartition/LostVolumeFile.h"
#include "lostpartition/ThreadForSearchVolume.h"
#include "scanstate/ScanFileBanner.h"

namespace {

constexpr std::uint64_t kDiskSectors = 256;

QByteArray header(std::uint16_t count)
{
    ByteWriter w(kLostVolumeHeaderBytes);
    w.le16(100, count);
    w.bytes(kScanFileBannerOffset, kScanFileBanner, sizeof kScanFileBanner);
    w.bytes(kScanFileCopyrightOffset, kScanFileCopyright, sizeof kScanFileCopyright);
    const char16_t source[] = u"FUZZ (1)";
    w.utf16(1024 + 64, source, 8, 260);
    w.u8(1024 + 584, kLostVolumeScanKind);
    w.bytes(1024 + 589, "128.00 KB", 9);
    return QByteArray(reinterpret_cast<const char*>(w.data().data()), qsizetype(w.data().size()));
}

void le16(std::uint8_t* p, std::uint16_t v) { p[0] = std::uint8_t(v); p[1] = std::uint8_t(v >> 8); }
void le32(std::uint8_t* p, std::uint32_t v) { le16(p, std::uint16_t(v)); le16(p + 2, std::uint16_t(v >> 16)); }
void le64(std::uint8_t* p, std::uint64_t v) { le32(p, std::uint32_t(v)); le32(p + 4, std::uint32_t(v >> 32)); }

// A 1024-byte FILE record named name whose $DATA is one run of clusters at lcn,
// with its update sequence applied as on disk.
void fileRecord(std::uint8_t* r, const char16_t* name, std::uint8_t nameLength, std::uint16_t clusters,
                std::uint32_t lcn)
{
    std::memcpy(r, "FILE", 4);
    le16(r + 4, 0x30);
    le16(r + 6, 3);
    le16(r + 0x14, 0x38);
    le16(r + 0x16, 1);
    std::uint8_t* a = r + 0x38;
    le32(a, 0x30);
    le32(a + 4, 0x68 + 2 * nameLength + 2);
    le32(a + 0x10, 0x42 + 2 * nameLength);
    le16(a + 0x14, 0x18);
    a[0x18 + 0x40] = nameLength;
    a[0x18 + 0x41] = 3;
    for (int i = 0; i < nameLength; ++i) le16(a + 0x18 + 0x42 + 2 * i, name[i]);
    a += 0x68 + 2 * nameLength + 2;
    le32(a, 0x80);
    le32(a + 4, 0x50);
    a[8] = 1;
    le64(a + 0x18, clusters - 1);
    le16(a + 0x20, 0x40);
    le64(a + 0x28, std::uint64_t(clusters) * 512);
    le64(a + 0x30, std::uint64_t(clusters) * 512);
    a[0x40] = 0x22;
    le16(a + 0x41, clusters);
    le16(a + 0x43, std::uint16_t(lcn));
    le32(a + 0x50, 0xFFFFFFFF);
    le16(r + 0x30, 1);
    for (int k = 0; k < 2; ++k) {
        r[0x32 + 2 * k] = r[512 * (k + 1) - 2];
        r[0x33 + 2 * k] = r[512 * (k + 1) - 1];
        le16(r + 512 * (k + 1) - 2, 1);
    }
}

// The disk the search reads before the input patches it.
std::vector<std::uint8_t> baseDisk()
{
    std::vector<std::uint8_t> d(kDiskSectors * 512, 0);
    const auto at = [&](std::uint64_t sector) { return d.data() + sector * 512; };
    // NTFS at 64: 1-sector clusters, 100 sectors, $MFT at cluster 8, mirror at 40.
    std::uint8_t* b = at(64);
    std::memcpy(b + 3, "NTFS    ", 8);
    le16(b + 11, 512);
    b[13] = 1;
    le64(b + 40, 100);
    le64(b + 48, 8);
    le64(b + 56, 40);
    b[64] = 0xF6;  // 1024-byte records
    b[68] = 1;
    b[510] = 0x55;
    b[511] = 0xAA;
    std::memcpy(at(164), b, 512);
    for (std::uint32_t n = 0; n < 8; ++n)
        fileRecord(at(72 + 2 * n), n == 0 ? u"$MFT" : n == 1 ? u"$MFTMirr" : u"x", n == 0 ? 4 : n == 1 ? 8 : 1,
                   n == 0 ? 16 : 1, n == 0 ? 8 : 40);
    // FAT16 at 8: one reserved sector, 4 sectors per cluster, 20-sector FATs.
    b = at(8);
    b[0] = 0xEB;
    b[2] = 0x90;
    le16(b + 11, 512);
    b[13] = 4;
    le16(b + 14, 1);
    b[16] = 2;
    le16(b + 17, 512);
    le16(b + 19, 5000);
    b[21] = 0xF8;
    le16(b + 22, 20);
    b[510] = 0x55;
    b[511] = 0xAA;
    // Folders whose FATs lie behind them: data at 200, two FATs of 20 sectors before.
    for (const std::uint64_t fat : {160u, 180u}) std::memcpy(at(fat), "\xF8\xFF\xFF", 3);
    std::memcpy(at(9), "\xF8\xFF\xFF", 3);
    for (std::uint32_t k = 0; k < 6; ++k) {
        std::uint8_t* f = at(200 + 8 * k);
        std::memcpy(f, ".          \x10", 12);
        le16(f + 26, std::uint16_t(2 + 2 * k));
        std::memcpy(f + 32, "..         \x10", 12);
    }
    return d;
}

void installDisk()
{
    auto node = std::make_unique<DriveNode>();
    node->NodeType = NodeFixedDisk;
    auto rec = DriveRecord::MakeDisk();
    rec->DiskDriveId = 0x80;
    rec->DiskSectors = kDiskSectors;
    rec->DiskSizeText = QStringLiteral("128.00 KB");
    rec->DiskInfo = std::make_unique<DiskInfoBlock>();
    std::memcpy(rec->DiskInfo->ModelNumber.data(), "FUZZ", 4);
    rec->DiskInfo->SerialNumber[0] = '1';
    node->NodeRecord = std::move(rec);
    std::vector<std::unique_ptr<DriveNode>> nodes;
    nodes.push_back(std::move(node));
    InstallDriveList(nullptr, 0);
    AppendDriveNodes(std::move(nodes), true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static int argc = 1;
    static char name[] = "lostvol_fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static QTemporaryDir tmp;
    if (size < 1) return 0;
    const std::uint8_t mode = data[0] % 4;
    ++data;
    --size;
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
    switch (mode) {
    case 0: {
        QString error;
        ParseLostVolumeFile(body, &error);
        break;
    }
    case 1:
    case 2: {
        if (size < 2) return 0;
        QByteArray file = header(std::uint16_t(data[0] | data[1] << 8));
        file += body.mid(2);
        QString error;
        if (mode == 1) {
            ParseLostVolumeFile(file, &error);
            break;
        }
        installDisk();
        const QString path = tmp.filePath(QStringLiteral("fuzz.lv"));
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        out.write(file);
        out.close();
        LoadLostVolumeScanFile(path);
        LoadLostVolumeScanFile(path);
        InstallDriveList(nullptr, 0);
        break;
    }
    default: {
        static const std::vector<std::uint8_t> base = baseDisk();
        auto disk = std::make_shared<std::vector<std::uint8_t>>(base);
        fuzzsupport::ApplyPatches(*disk, data, size, [](std::uint32_t where) { return where % (kDiskSectors * 512); });
        SetRaidRangeReader([disk](std::uint64_t sector, void* buffer, std::uint32_t bytes) {
            std::memset(buffer, 0, bytes);
            if (sector >= kDiskSectors) return 0;
            const std::uint64_t have = (kDiskSectors - sector) * 512;
            std::memcpy(buffer, disk->data() + sector * 512, std::min<std::uint64_t>(bytes, have));
            return bytes <= have ? 1 : 0;
        });
        App().RaidMode = 1;
        InstallDriveList(nullptr, 0);
        const SearchSource source{SearchSource::Kind::Raid, 0x80, {}, kDiskSectors};
        ThreadForSearchVolume search;
        search.RunSearch(source, false);
        search.RunSearch(source, true);
        App().RaidMode = 0;
        SetRaidRangeReader({});
        InstallDriveList(nullptr, 0);
        break;
    }
    }
    return 0;
}
