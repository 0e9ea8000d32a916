// bkprobe scan quick|deep SOURCE [--offset SECTOR] [--extract DIR]
//                [--location DIR] [--categories LIST] [--types LIST]
//
// Scans a volume with the scanner of its file system and prints every found
// item in the one scan output form (Probe.h). SOURCE is a volume image, a
// partitioned disk image with --offset naming the partition's first sector,
// or a DriveId (a volume 0..25, or a disk 0x80 + n with --offset) under
// BK_DEVICE_MAP. --extract DIR writes the data of every found file to
// DIR/<id>, read back through the scanner (holes are left as holes in the
// written file); a file that cannot be read or written is named on standard
// error, and the exit status is then 1.
//
// The file system is told by the volume's boot sector, or by the backup of
// an NTFS boot sector at the volume's end when the first sector is unusable.
// Each file system's scanner plugs in through ScanDrivers.h.
//
// What to recover, as the home and drive-selection pages set it for every
// scanner: --location DIR scans only a folder of the mounted volume
// (ScanLocationKind 3, ScanLocationPath DIR); --categories takes any of
// office, folders, email, photo, video, audio (comma-separated) in place of
// all data and fills SelectedExtensionList from them; --types JPG,PDF then
// replaces that extension list.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSet>
#include <array>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <unistd.h>
#include <vector>

#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "devices/SectorAccess.h"
#include "scanners/common/ScannerBase.h"
#include "scanners/raw/HeaderList.h"
#include "store/FoundItemStore.h"
#include "tools/bkprobe/Probe.h"
#include "tools/bkprobe/ScanListing.h"
#include "tools/bkprobe/ScanDrivers.h"

namespace probe {

std::vector<ScanDriver>& ScanDriverRegistry()
{
    static std::vector<ScanDriver> drivers;
    return drivers;
}

QString RunDeepScan(ScannerBase& scanner)
{
    scanner.DeepScan();
    return QString();
}

}  // namespace probe

namespace {

using probe::ScanDriver;

// Reads one 512-byte sector of the source named by the node.
bool readNodeSector(const DriveNode& node, bool image, std::uint64_t sector, std::uint8_t* out)
{
    const DriveRecord& rec = *node.NodeRecord;
    const std::uint64_t absolute = (node.NodeType == NodeImageVolume ? 0 : rec.StartSector) + sector;
    if (image) {
        auto src = SourceTable::Get(node.NodePath);
        return src && src->ReadExact(absolute * 512, out, 512);
    }
    return ReadWriteSectors(rec.HostDriveId, absolute, out, 512) != 0;
}

// The file-system code of the volume: from its boot sector, or NTFS when
// only the backup boot sector at its end is usable.
std::uint8_t detectFileSystem(const DriveNode& node, bool image)
{
    std::uint8_t s[512];
    if (readNodeSector(node, image, 0, s)) {
        switch (ClassifyBootSector(s)) {
        case BootSectorKind::Ntfs: return FsCodeNtfs;
        case BootSectorKind::Fat: return FsCodeFat;
        case BootSectorKind::ExFat: return FsCodeExFat;
        case BootSectorKind::None: break;
        }
    }
    // A FAT32 volume keeps a copy of its boot sector at sector 6.
    if (readNodeSector(node, image, 6, s) && ClassifyBootSector(s) == BootSectorKind::Fat) return FsCodeFat;
    const DriveRecord& rec = *node.NodeRecord;
    const std::uint64_t start = node.NodeType == NodeImageVolume ? 0 : rec.StartSector;
    const std::uint64_t end = rec.EndSector > start ? rec.EndSector - start : 0;
    for (std::uint64_t back : {std::uint64_t(0), std::uint64_t(1), std::uint64_t(8)}) {
        if (end < back) continue;
        if (readNodeSector(node, image, end - back, s) && ByteReader(s, 512).equals(3, "NTFS", 4) && s[510] == 0x55 &&
            s[511] == 0xAA)
            return FsCodeNtfs;
    }
    return FsCodeNone;
}

std::unique_ptr<DriveNode> makeNode(std::uint8_t type, const QString& path, std::uint64_t start, std::uint64_t count,
                                    DriveId host)
{
    auto node = std::make_unique<DriveNode>();
    node->NodeType = type;
    node->NodePath = path;
    node->NodeName = QFileInfo(path).fileName();
    auto rec = DriveRecord::MakeVolume();
    rec->StartSector = start;
    rec->SectorCount = count;
    rec->EndSector = type == NodeImageVolume ? count : start + count;
    rec->HostDriveId = host;
    node->NodeRecord = std::move(rec);
    return node;
}

// Writes the item's data to path, leaving runs of zeros as holes.
bool extractItem(ScannerBase& scanner, const FoundItemRecord& record, const QString& path, QString& error)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = QStringLiteral("cannot create %1").arg(path);
        return false;
    }
    std::uint64_t size = 0;
    bool writeFailed = false;
    const int ok = scanner.ReadItemData(record, [&](const std::uint8_t* data, std::size_t n) {
        for (std::size_t done = 0; done < n;) {
            const std::size_t piece = std::min<std::size_t>(n - done, 65536);
            bool zero = true;
            for (std::size_t i = 0; i < piece && zero; ++i) zero = data[done + i] == 0;
            if (!zero) {
                if (::pwrite(fd, data + done, piece, off_t(size + done)) != ssize_t(piece)) {
                    writeFailed = true;
                    return false;
                }
            }
            done += piece;
        }
        size += n;
        return true;
    }, &error);
    const bool truncated = ::ftruncate(fd, off_t(size)) == 0;
    ::close(fd);
    if (writeFailed || !truncated) error = QStringLiteral("cannot write %1").arg(path);
    return ok && !writeFailed && truncated;
}

}  // namespace

namespace probe {

int ExtractFiles(ScannerBase& scanner, const std::vector<FoundItemRecord>& files, const QString& dir)
{
    if (!QDir().mkpath(dir)) {
        probe::fail(QStringLiteral("cannot create %1").arg(dir));
        return int(files.size()) + 1;
    }
    int failed = 0;
    QSet<std::uint32_t> written;
    for (const FoundItemRecord& r : files) {
        if (written.contains(+r.Id)) continue;  // a second name of the same record
        written.insert(+r.Id);
        QString error;
        if (!extractItem(scanner, r, QDir(dir).filePath(QString::number(r.Id)), error)) {
            std::fprintf(stderr, "bkprobe: item %u not extracted: %s\n", r.Id, qPrintable(error));
            ++failed;
        }
    }
    if (failed) std::fprintf(stderr, "bkprobe: %d of %d files not extracted\n", failed, int(written.size()));
    return failed;
}

void ClearCurrentDrive()
{
    QMutexLocker lock(&DriveListLock());
    App().CurrentDrive = nullptr;
}

int RunScan(QStringList args, const char* command, ScanRun& run)
{
    const auto offsetText = probe::takeOption(args, QStringLiteral("--offset"));
    const auto locationDir = probe::takeOption(args, QStringLiteral("--location"));
    const auto categoryList = probe::takeOption(args, QStringLiteral("--categories"));
    const auto typeList = probe::takeOption(args, QStringLiteral("--types"));
    // --fs fat|exfat|ntfs: the file system of a volume whose boot sectors are all gone.
    const auto fsName = probe::takeOption(args, QStringLiteral("--fs"));
    std::array<std::uint8_t, 8> categories{1, 0, 0, 0, 0, 0, 0, 0};
    if (categoryList) {
        categories.fill(0);
        static const std::pair<const char*, int> names[] = {{"office", 1}, {"folders", 2}, {"email", 4},
                                                            {"photo", 5},  {"video", 6},   {"audio", 7}};
        for (const QString& c : categoryList->split(u',', Qt::SkipEmptyParts)) {
            int index = -1;
            for (const auto& [name, at] : names)
                if (c.trimmed().compare(QLatin1String(name), Qt::CaseInsensitive) == 0) index = at;
            if (index < 0) return probe::usage(command);
            categories[std::size_t(index)] = 1;
        }
    }
    if (typeList && !categoryList) return probe::usage(command);
    if (args.size() != 2 || (args[0] != QLatin1String("quick") && args[0] != QLatin1String("deep")))
        return probe::usage(command);
    const bool deep = args[0] == QLatin1String("deep");
    std::optional<std::uint64_t> offset;
    if (offsetText) {
        offset = probe::parseNumber(*offsetText);
        if (!offset) return probe::usage(command);
    }
    const auto src = probe::parseSource(args[1]);
    if (!src) return probe::fail(QStringLiteral("no such source: %1").arg(args[1]), 2);

    GlobalApp& g = App();
    probe::selectSource(*src);
    const bool image = !src->isDriveId;
    std::unique_ptr<DriveNode>& ownNode = run.ownNode;
    DriveNode* node = nullptr;
    if (image) {
        // The sector layer's size: a block device's own (a file's size says
        // nothing about it), or the data part of an image.
        const auto opened = SourceTable::Get(src->path);
        if (!opened) return probe::fail(QStringLiteral("cannot open %1").arg(src->path), 2);
        const std::uint64_t fileSectors = opened->SizeBytes() / 512;
        if (offset) {
            // The partition the image's tables describe there, else the rest
            // of the image from that sector.
            CCreateDiskDriveList builder;
            builder.AddImageVolumes(src->path, 0);
            QMutexLocker lock(&DriveListLock());
            for (DriveNode* n = g.DriveList; n; n = n->NextNode)
                if (n->NodeType == NodeImagePartition && n->NodePath == src->path && n->NodeRecord &&
                    n->NodeRecord->StartSector == *offset)
                    node = n;
            if (!node) {
                if (*offset >= fileSectors) return probe::fail(QStringLiteral("offset lies past the image's end"), 2);
                ownNode = makeNode(NodeImagePartition, src->path, *offset, fileSectors - *offset, kImageOrRaidDriveId);
            }
        } else {
            ownNode = makeNode(NodeImageVolume, src->path, 0, fileSectors, kImageOrRaidDriveId);
        }
    } else {
        CCreateDiskDriveList builder;
        builder.BuildDriveList();
        QMutexLocker lock(&DriveListLock());
        for (DriveNode* n = g.DriveList; n && !offset; n = n->NextNode)
            if ((n->NodeType == NodeVolume || n->NodeType == NodeRawVolume) && n->NodeRecord &&
                n->NodeRecord->VolumeLetter == src->id && !IsPhysicalDiskId(src->id))
                node = n;
        if (!node) {
            if (!offset || !IsPhysicalDiskId(src->id))
                return probe::fail(QStringLiteral("DriveId %1 is no volume (give a disk and --offset)").arg(src->id), 2);
            std::uint64_t sectors = 0;
            GetDiskSectorCount(src->id, sectors);
            if (*offset >= sectors) return probe::fail(QStringLiteral("offset lies past the disk's end"), 2);
            ownNode = makeNode(NodeVolume, QString(), *offset, sectors - *offset, src->id);
        }
    }
    if (ownNode) node = ownNode.get();

    std::uint8_t fsCode = detectFileSystem(*node, image);
    if (fsName) {
        if (*fsName == QLatin1String("fat")) fsCode = FsCodeFat;
        else if (*fsName == QLatin1String("exfat")) fsCode = FsCodeExFat;
        else if (*fsName == QLatin1String("ntfs")) fsCode = FsCodeNtfs;
        else return probe::usage(command);
    }
    const ScanDriver* driver = nullptr;
    for (const ScanDriver& d : probe::ScanDriverRegistry())
        if (d.fsCode == fsCode) driver = &d;
    if (fsCode == FsCodeNone)
        return probe::fail(QStringLiteral("no usable boot sector: neither the volume's first sector nor an NTFS backup at "
                                          "its end names a file system"));
    if (!driver) return probe::fail(QStringLiteral("no scanner reads the file system of this volume"));
    if (deep && !driver->deep) return probe::fail(QStringLiteral("no deep scan for the file system of this volume"));
    node->NodeRecord->FsCode = fsCode;

    {
        QMutexLocker lock(&DriveListLock());
        g.CurrentDrive = node;
    }
    g.RecoveryCategoryFlags = categories;
    g.BuildSelectedExtensionList();
    if (typeList) {
        g.SelectedExtensionList.clear();
        for (const QString& t : typeList->split(u',', Qt::SkipEmptyParts)) g.SelectedExtensionList << t.trimmed().toUpper();
    }
    g.ScanLocationKind = locationDir ? 3 : 0;
    g.ScanLocationPath = locationDir ? QFileInfo(*locationDir).absoluteFilePath() : QString();
    g.ResultsWindow = g.ResultsWindowInstance = nullptr;
    FoundItemStore& store = g.Store();
    store.ResetScanSession();
    g.SetWorkerStarted();
    g.SetScanRunning(true, false);

    std::unique_ptr<ScannerBase> scanner = driver->make();
    scanner->SetSwitchPauseIterations(0);
    if (deep) scanner->FreeScanLists();
    scanner->ResetScanState();
    scanner->SetupFromSelectedDrive(g.ImageMode);
    if (deep) {
        g.RawRecoveryEnabled = 1;
        // Deep scans carve with the signature database next to bkprobe (or
        // the one HeaderFilePath names) when none is loaded yet.
        if (g.Headers().ActiveHeaderList.empty()) {
            if (g.HeaderFilePath.isEmpty())
                g.HeaderFilePath = QCoreApplication::applicationDirPath() + QStringLiteral("/HeaderFile32.cfg");
            g.LoadHeaderList();
            if (g.Headers().ActiveHeaderList.empty())
                std::fprintf(stderr, "bkprobe: no active signatures in %s: nothing is carved\n", qPrintable(g.HeaderFilePath));
        }
    }
    const QString failure = deep ? driver->deep(*scanner) : driver->quick(*scanner);
    g.SetWorkerEnded();
    g.SetScanRunning(false, false);
    if (!failure.isEmpty()) {
        ClearCurrentDrive();
        return probe::fail(failure);
    }
    run.scanner = std::move(scanner);
    run.node = node;
    run.fsCode = fsCode;
    return 0;
}

}  // namespace probe

namespace {

int scanCommand(const QStringList& argsIn)
{
    QStringList args = argsIn;
    const auto extractDir = probe::takeOption(args, QStringLiteral("--extract"));
    probe::ScanRun run;
    if (const int status = probe::RunScan(args, "scan", run)) return status;
    const std::vector<FoundItemRecord> files = probe::PrintFoundItems(App().Store());
    const bool extractFailed = extractDir && probe::ExtractFiles(*run.scanner, files, *extractDir) != 0;
    probe::ClearCurrentDrive();
    if (extractFailed) return 1;
    return 0;
}

}  // namespace

BKPROBE_COMMAND("scan",
                "scan quick|deep SOURCE [--offset SECTOR] [--extract DIR] [--location DIR] [--fs fat|exfat|ntfs] "
                "[--categories office,folders,email,photo,video,audio] [--types EXT,...]",
                scanCommand);
