#include "tools/bkprobe/VolumeScan.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMutexLocker>
#include <cstdio>

#include "devices/ByteReader.h"
#include "devices/FatBoot.h"
#include "devices/GlobalApp.h"
#include "devices/SectorAccess.h"
#include "devices/UnreadableSectors.h"
#include "raid/RaidApply.h"
#include "raid/RaidSearch.h"
#include "scanners/optical/CDFilesys.h"
#include "scanners/raw/HeaderList.h"
#include "store/FoundItemStore.h"
#include "tools/bkprobe/DiscScan.h"
#include "tools/bkprobe/Probe.h"
#include "tools/bkprobe/RaidProbe.h"
#include "tools/bkprobe/ScanDrivers.h"

namespace probe {
namespace {

// Reads one 512-byte sector of the source named by the node.
bool readNodeSector(const DriveNode& node, bool image, std::uint64_t sector, std::uint8_t* out)
{
    const DriveRecord& rec = *node.NodeRecord;
    const std::uint64_t absolute = (node.NodeType == NodeImageVolume ? 0 : rec.StartSector) + sector;
    if (image) {
        auto src = SourceTable::Get(node.NodePath);
        return src && ReadSourceSectors(*src, absolute, out, 512);
    }
    return ReadWriteSectors(rec.HostDriveId, absolute, out, 512) != 0;
}

// The file-system code of the volume: from its boot sector, or from a
// backup of it when the first sector is unusable or cannot be read (FAT32
// at sector 6, exFAT at sector 12, NTFS at the volume's end). Sectors that
// fail are noted in the active log.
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
    // A FAT32 volume keeps a copy of its boot sector at sector 6, exFAT
    // one at sector 12 (its backup boot region).
    if (readNodeSector(node, image, 6, s) && ClassifyBootSector(s) == BootSectorKind::Fat) return FsCodeFat;
    if (readNodeSector(node, image, 12, s) && ClassifyBootSector(s) == BootSectorKind::ExFat) return FsCodeExFat;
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

// What to recover, as the home and drive-selection pages set it.
void selectCategories(const VolumeScanRequest& request)
{
    GlobalApp& g = App();
    g.RecoveryCategoryFlags = request.categories;
    g.BuildSelectedExtensionList();
    if (request.typeList) {
        g.SelectedExtensionList.clear();
        for (const QString& t : request.typeList->split(u',', Qt::SkipEmptyParts)) g.SelectedExtensionList << t.trimmed().toUpper();
    }
}

int scanDiscImage(const VolumeScanRequest& request, CdDrivePtr disc, VolumeScan& out)
{
    GlobalApp& g = App();
    selectCategories(request);
    auto scanner = std::make_unique<CDFilesys>();
    // What the recognition could not read, in the file's 512-byte sectors
    // (an image of 2048-byte sectors; a raw image notes nothing): the disc
    // sectors holding them count with those the scan meets.
    std::vector<SectorRange> recognition;
    if (disc->ReadMode == 2) recognition = ScanUnreadableSectors().Ranges(SIZE_MAX);
    out.unread = RunDiscScan(*scanner, *disc, request.source);
    for (const SectorRange& r : recognition) ScanUnreadableSectors().Add(r.first / 4, r.last / 4 - r.first / 4 + 1);
    // The image is the source: the destination check keeps off it.
    out.ownNode = std::make_unique<DriveNode>();
    out.ownNode->NodeType = NodeImageOptical;
    out.ownNode->NodePath = QFileInfo(request.source).absoluteFilePath();
    out.node = out.ownNode.get();
    {
        QMutexLocker lock(&DriveListLock());
        g.CurrentDrive = out.node;
    }
    g.DiscSourceFlag = 1;
    out.fsCode = kFsCodeDisc;
    out.disc = std::move(disc);
    out.scanner = std::move(scanner);
    return 0;
}

}  // namespace

VolumeScan::~VolumeScan()
{
    if (disc) {
        // The scanner's temporary copy of the image goes with its lists.
        if (scanner) scanner->FreeScanLists();
        App().DiscSourceFlag = 0;
    }
    QMutexLocker lock(&DriveListLock());
    if (App().CurrentDrive == node) App().CurrentDrive = nullptr;
}

int RunVolumeScan(const VolumeScanRequest& request, VolumeScan& out)
{
    const std::optional<std::uint64_t>& offset = request.offset;
    const bool deep = request.deep;
    const std::optional<QString>& fsName = request.fsName;

    GlobalApp& g = App();
    // The unreadable sectors the recognition and the scan meet
    // (ReportUnreadableSectors); a disc scan counts its own.
    ScanUnreadableSectors().Clear();
    UnreadableSectorScope unreadable(ScanUnreadableSectors());
    // A disc image is read by the optical scanner, quick or deep alike.
    if (!request.raidSpec && !offset && !fsName && !request.locationDir && !request.sectors) {
        if (CdDrivePtr disc = RecogniseDiscImage(request.source)) return scanDiscImage(request, std::move(disc), out);
    }
    if (request.sectors && (*request.sectors == 0 || request.raidSpec)) return -1;
    std::optional<Source> src;
    if (request.raidSpec) {
        // The road of the RAID recovery page: the known parameters, the
        // volumes of the virtual disk as drive-list nodes, one of them scanned.
        const auto values = parseList(*request.raidSpec, 0, 0x7FFFFFFF);
        if (!values || values->size() < 4 || values->size() > 5 || request.raidMembers.isEmpty() || offset) return -1;
        const std::vector<int>& v = *values;
        QString error;
        const auto members = parseRaidMembers(request.raidMembers, error);
        if (!members) return fail(error, 2);
        if (!setupKnownRaid(v[0], std::uint32_t(v[1]), std::uint64_t(v[2]), v[3], v.size() > 4 ? v[4] : 1, *members,
                            error))
            return fail(error, 2);
        g.ImageMode = 0;
        g.RaidMode = 1;
        if (RunKnownRaidParameters() == RaidKnownOutcome::Failed)
            return fail(QStringLiteral("No correct RAID parameters found based on given inputs."));
        CreateRaidDeviceNodes(false);
    } else {
        src = parseSource(request.source);
        if (!src) return fail(QStringLiteral("no such source: %1").arg(request.source), 2);
        selectSource(*src);
    }
    const bool image = src && !src->isDriveId;
    std::unique_ptr<DriveNode> ownNode;
    DriveNode* node = nullptr;
    if (request.raidSpec) {
        QMutexLocker lock(&DriveListLock());
        for (DriveNode* n = g.DriveList; n; n = n->NextNode)
            if (n->NodeType == NodeRaidVolume && n->NodeRecord && n->NodeRecord->VolumeRoot == request.source) node = n;
        if (!node) return fail(QStringLiteral("the RAID set has no volume named %1").arg(request.source), 2);
    } else if (image) {
        // The sector layer's size: a block device's own (a file's size says
        // nothing about it), or the data part of an image.
        QString why;
        const auto opened = SourceTable::Get(src->path, &why);
        if (!opened) return fail(QStringLiteral("cannot open %1: %2").arg(src->path, why), 2);
        const std::uint64_t fileSectors = opened->SizeBytes() / 512;
        const std::uint64_t first = offset.value_or(0);
        if (request.sectors) {
            // The size given: a volume whose boot sector, which would
            // tell it, is gone.
            if (first >= fileSectors || *request.sectors > fileSectors - first)
                return fail(QStringLiteral("the volume reaches past the image's end"), 2);
            ownNode = makeNode(offset ? NodeImagePartition : NodeImageVolume, src->path, first, *request.sectors,
                               kImageOrRaidDriveId);
        } else if (offset) {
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
                if (*offset >= fileSectors) return fail(QStringLiteral("offset lies past the image's end"), 2);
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
                return fail(QStringLiteral("DriveId %1 is no volume (give a disk and --offset)").arg(src->id), 2);
            std::uint64_t sectors = 0;
            GetDiskSectorCount(src->id, sectors);
            if (*offset >= sectors) return fail(QStringLiteral("offset lies past the disk's end"), 2);
            if (request.sectors && *request.sectors > sectors - *offset)
                return fail(QStringLiteral("the volume reaches past the disk's end"), 2);
            ownNode = makeNode(NodeVolume, QString(), *offset, request.sectors.value_or(sectors - *offset), src->id);
        } else if (request.sectors) {
            return -1;  // a volume of the drive list has its own size
        }
    }
    if (ownNode) node = ownNode.get();
    out.node = node;
    out.ownNode = std::move(ownNode);

    std::uint8_t fsCode = detectFileSystem(*node, image);
    if (fsName) {
        if (*fsName == QLatin1String("fat")) fsCode = FsCodeFat;
        else if (*fsName == QLatin1String("exfat")) fsCode = FsCodeExFat;
        else if (*fsName == QLatin1String("ntfs")) fsCode = FsCodeNtfs;
        else return -1;
    }
    const ScanDriver* driver = nullptr;
    for (const ScanDriver& d : ScanDriverRegistry())
        if (d.fsCode == fsCode) driver = &d;
    if (fsCode == FsCodeNone) {
        // Sectors that could not be read are named: they may be why.
        const QString unread = UnreadableSectorsText();
        return fail(QStringLiteral("no usable boot sector: neither the volume's first sector nor an NTFS backup at "
                                   "its end names a file system") +
                    (unread.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(unread)));
    }
    if (!driver) return fail(QStringLiteral("no scanner reads the file system of this volume"));
    if (deep && !driver->deep) return fail(QStringLiteral("no deep scan for the file system of this volume"));
    node->NodeRecord->FsCode = fsCode;

    {
        QMutexLocker lock(&DriveListLock());
        g.CurrentDrive = node;
    }
    selectCategories(request);
    g.ScanLocationKind = request.locationDir ? 3 : 0;
    g.ScanLocationPath = request.locationDir ? QFileInfo(*request.locationDir).absoluteFilePath() : QString();
    g.ResultsWindow = g.ResultsWindowInstance = nullptr;
    FoundItemStore& store = g.Store();
    store.ResetScanSession();
    g.SetWorkerStarted();
    g.SetScanRunning(true, false);

    out.fsCode = fsCode;
    out.scanner = driver->make();
    ScannerBase* scanner = out.scanner.get();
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
    if (!failure.isEmpty()) return fail(failure);
    return 0;

}

}  // namespace probe
