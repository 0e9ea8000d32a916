// libFuzzer target of the scan-state file reader.
//
// The first input byte picks what the rest feeds:
//   even  the rest is a whole scan-state file
//   odd   patches to a well-formed file of kind FAT, exFAT or NTFS (the
//         second byte picks it), made in memory with tables, a drive list
//         and found items: five-byte groups (offset, value), and a length
//         to cut the file to when the third byte is odd
// A file the reader accepts is taken as far as a load takes it without the
// medium: its $MFT runs decoded, its found items added to the store. Then
// it is loaded as the program loads it (its source: a 64 KiB file the
// well-formed files name), and every file it lists is read back through
// the restored scanner: no item may deliver more bytes than its source
// holds, whatever size its record claims.
// Build: cmake -DBK_FUZZ=ON -DBK_BUILD_GUI=OFF with clang.
#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <cstring>
#include <vector>

#include "devices/DiskInfo.h"
#include "devices/DriveRecordIo.h"
#include "devices/GlobalApp.h"
#include "scanners/common/ScannerBase.h"
#include "scanners/ntfs/NtfsRunList.h"
#include "scanstate/ScanStateApp.h"
#include "scanstate/ScanStateFile.h"
#include "store/FoundItemStore.h"

namespace {

constexpr qint64 kSourceBytes = 64 * 1024;

// The private folder of the target and the source file the well-formed
// files name, made once.
QTemporaryDir& tempDir()
{
    static QTemporaryDir dir;
    return dir;
}

const QString& sourcePath()
{
    static const QString path = [] {
        const QString p = tempDir().filePath(QStringLiteral("source.img"));
        QFile f(p);
        QByteArray bytes(kSourceBytes, 0);
        for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7 + 1);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) __builtin_trap();
        return p;
    }();
    return path;
}

std::vector<std::uint8_t> entry(std::uint32_t id, std::uint32_t parent, std::uint8_t attributes, const char16_t* name)
{
    FoundItemRecord r;
    r.Id = id;
    r.ParentId = parent;
    r.Attributes = attributes;
    r.Size = attributes == kAttrFile ? 3000 : 0;
    r.Start = attributes == kAttrFile ? 3 : 0;
    std::vector<std::uint8_t> out;
    const std::size_t n = std::char_traits<char16_t>::length(name);
    out.push_back(std::uint8_t(n));
    const auto body = SerializeFoundItemRecord(r);
    out.insert(out.end(), body.begin(), body.end());
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(std::uint8_t(name[i]));
        out.push_back(std::uint8_t(name[i] >> 8));
    }
    return out;
}

QByteArray wellFormed(std::uint8_t kind)
{
    ScanStateSaveData d;
    ScanStateHeader& h = d.Header;
    h.Kind = kind;
    h.NodeType = NodeImageVolume;
    // A volume of the whole source, read through its path.
    h.SourcePath = sourcePath();
    h.ReadThroughPath = 1;
    h.NoDisk = 1;
    h.VolumeSectors = h.VolumeEnd = kSourceBytes / 512;
    h.SectorsPerCluster8 = 1;
    h.SectorsPerCluster16 = 1;
    h.ClusterCount = std::uint32_t(h.VolumeSectors);
    ntfs::MftRecordRef row;
    row.record = 17;
    if (kind == ScanKindFat) {
        h.FatLength = 1;
        d.FatCopy.assign(512, 0xFF);
        h.ClusterMapBytes = 20;
        d.ClusterMap.assign(20, 1);
        d.Rows = {row};
        h.RowCount = 1;
    } else if (kind == ScanKindExFat) {
        h.FatLength = 1;
        h.ClusterMapBytes = 20;
        d.ReadFatCopy = d.ReadClusterMap = [](std::uint64_t, std::uint8_t* out, std::size_t n) {
            std::memset(out, 1, n);
            return true;
        };
    } else {
        ntfs::DataRunEntry a;
        a.length = 8;
        a.lcnField = 4;
        a.lcnSize = 1;
        a.marker = 'S';
        d.Runs = {a, a};
        h.MftRunCount = 2;
        h.MftRunBytes = 28;
        h.HasMftRuns = 1;
        ntfs::NtfsFileNode node;
        node.payload = {1, 2, 3};
        d.FileNodes = {node};
        h.FileNodeCount = 1;
    }
    DriveNode disk;
    disk.NodeType = NodeFixedDisk;
    disk.NodeRecord = DriveRecord::MakeDisk();
    disk.NodeRecord->DiskInfo = std::make_unique<DiskInfoBlock>();
    disk.NodeRecord->DiskInfo->AttributeList.resize(2);
    DriveNode lost;
    lost.NodeType = NodeLostDeep;
    lost.NodeRecord = DriveRecord::MakeVolume();
    lost.NodeRecord->FolderClusters = {3, 4};
    for (const DriveNode* n : {&disk, &lost}) {
        const auto e = SerializeDriveListEntry(*n);
        d.DriveListBytes.insert(d.DriveListBytes.end(), e.begin(), e.end());
    }
    h.DriveCount = 2;
    DriveNode scanned;
    scanned.NodeType = NodeImageVolume;
    scanned.NodeRecord = DriveRecord::MakeVolume();
    d.ScannedDriveBytes = SerializeScannedDrive(scanned);
    std::vector<std::uint8_t> items;
    for (const auto& e : {entry(1, 0, kAttrFolder, u"root"), entry(10, 1, kAttrFolder, u"dir"),
                          entry(11, 10, kAttrFile, u"a.txt"), entry(12, 99, kAttrFile, u"")})
        items.insert(items.end(), e.begin(), e.end());
    QBuffer out;
    out.open(QIODevice::ReadWrite);
    QString error;
    WriteScanStateFile(out, d, [&](QIODevice& dev) {
        return dev.write(reinterpret_cast<const char*>(items.data()), qint64(items.size())) == qint64(items.size());
    }, error);
    return out.data();
}

// Loads the file as the program does and reads every file it lists.
void readBack(const QByteArray& file)
{
    const QString path = tempDir().filePath(QStringLiteral("scan.DAT"));
    {
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(file) != file.size()) return;
    }
    GlobalApp& g = App();
    const ScanStateLoadResult r = LoadScanState(path, ScanStateReporter{});
    if (r.Outcome != ScanStateLoad::Loaded) return;
    QObject* object = r.FileSystem == FsCodeNtfs    ? g.NtfsScanner
                      : r.FileSystem == FsCodeExFat ? g.ExFatScanner
                                                    : g.FatScanner;
    auto* scanner = qobject_cast<ScannerBase*>(object);
    if (!scanner) __builtin_trap();  // a load that succeeded restored its scanner
    FoundItemStore& store = g.Store();
    for (std::size_t i = 1; i < store.FoundItemListSize(); ++i) {
        const FoundItemRecord item = store.FoundItemListElement(i);
        if (item.Attributes & kAttrFolder) continue;
        std::uint64_t got = 0;
        scanner->ReadItemData(item, [&](const std::uint8_t*, std::size_t k) {
            got += k;
            // More than the source holds: bytes made up (the libFuzzer
            // time-out catches a reader that makes them up without end).
            if (got > std::uint64_t(kSourceBytes)) __builtin_trap();
            return true;
        });
    }
    store.ClearResults();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static int argc = 1;
    static char name[] = "scanstate_fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    (void)app;
    QTemporaryDir& temp = tempDir();
    App().TempFolderPath = temp.path();
    if (size < 1) return 0;
    QByteArray file;
    if (data[0] % 2 == 0) {
        file = QByteArray(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    } else {
        if (size < 3) return 0;
        static const QByteArray bases[3] = {wellFormed(ScanKindFat), wellFormed(ScanKindExFat), wellFormed(ScanKindNtfs)};
        file = bases[data[1] % 3];
        std::size_t at = 3;
        for (; at + 5 <= size; at += 5) {
            std::uint32_t offset = 0;
            std::memcpy(&offset, data + at, 4);
            file[qsizetype(offset % std::uint32_t(file.size()))] = char(data[at + 4]);
        }
        if (data[2] % 2 && at + 2 <= size) file.truncate(qsizetype((data[at] | data[at + 1] << 8) % file.size()));
    }

    QBuffer buffer(&file);
    buffer.open(QIODevice::ReadOnly);
    ScanStateContents c;
    QString error;
    if (!ReadScanStateFile(buffer, c, error, ScanStateReadMode::Load, temp.path())) {
        if (error.isEmpty()) __builtin_trap();  // a refusal always says why
        return 0;
    }
    std::vector<ntfs::RunExtent> runs;
    ntfs::FromDataRunEntries(c.Runs, runs);
    FoundItemStore& store = App().Store();
    store.ClearResults();
    store.ResetScanSession();
    if (!buffer.seek(qint64(c.StreamOffset))) __builtin_trap();
    ScanInfoEntry e;
    std::uint64_t n = 0;
    char16_t name16[260];
    while (FoundItemStore::ReadScanInfoEntry(buffer, e) == ScanInfoRead::Entry) {
        if (n++ == 0) {
            store.AddRootEntry(c.Header.Kind == ScanKindNtfs ? 2 : c.Header.Kind == ScanKindExFat ? 3 : 1);
            continue;
        }
        if (e.record.Attributes == 0) continue;
        const qsizetype len = std::min<qsizetype>(e.name.size(), 255);
        std::memcpy(name16, e.name.utf16(), std::size_t(len) * 2);
        name16[len] = 0;
        store.AddFoundEntry(e.record, name16, c.Header.Kind == ScanKindNtfs ? 2 : 1);
    }
    if (n != c.StreamEntries) __builtin_trap();  // the check and the load see the same entries
    store.ClearResults();
    readBack(file);
    return 0;
}
