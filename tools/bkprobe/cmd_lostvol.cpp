// bkprobe lostvol: the lost-volume search, and the lost-volume file.
//
//   bkprobe lostvol --quick|--deep [--image] SOURCE [--save FILE]
//   bkprobe lostvol --load FILE
//
// SOURCE is a disk (a DriveId such as 0x80; BK_DEVICE_MAP makes image files
// the disks) or, with --image, a disk image file (or a block device read
// as one). --save refuses a FILE that is the source or lies on it. One
// line per find:
//   name \t kind \t file system \t subtype \t start \t count \t end \t
//   sectors per cluster \t reserved \t FAT size \t $MFT \t $MFTMirr \t
//   directory clusters \t size text
// (sectors per cluster: the NTFS value for NTFS; directory clusters: how
// many the record carries; the size text is what the search page shows). A summary goes to stderr: sectors searched,
// unreadable sectors, finds.
#include <QDateTime>
#include <QFileInfo>
#include <QMutexLocker>
#include <cstdio>
#include <vector>

#include "devices/BlockSource.h"
#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "lostpartition/LostVolumeFile.h"
#include "lostpartition/ThreadForSearchVolume.h"
#include "tools/bkprobe/Probe.h"

namespace {

void printFind(const DriveNode& n)
{
    const DriveRecord& r = *n.NodeRecord;
    const unsigned spc = r.FsCode == FsCodeNtfs ? r.NtfsClusterSectors : r.ClusterSectors;
    std::printf("%s\t%u\t%s\t%u\t%llu\t%llu\t%llu\t%u\t%u\t%u\t%llu\t%llu\t%zu\t%s\n",
                probe::Printable(r.VolumeRoot).constData(),
                unsigned(n.NodeType), probe::Printable(r.FileSystemName).constData(), unsigned(r.FsSubtype),
                static_cast<unsigned long long>(r.StartSector), static_cast<unsigned long long>(r.SectorCount),
                static_cast<unsigned long long>(r.EndSector), spc, unsigned(r.FatStart), unsigned(r.FatSize),
                static_cast<unsigned long long>(r.MftSector), static_cast<unsigned long long>(r.MftMirrSector),
                r.FolderClusters.size(), probe::Printable(r.VolumeSizeText).constData());
}

void printNodes(const std::vector<std::uint16_t>& ids)
{
    QMutexLocker lock(&DriveListLock());
    for (const std::uint16_t id : ids)
        for (const DriveNode* n = App().DriveList; n; n = n->NextNode)
            if (n->NodeId == id && n->NodeRecord) {
                printFind(*n);
                break;
            }
}

int lostvolCommand(const QStringList& input)
{
    QStringList args = input;
    const auto loadPath = probe::takeOption(args, QStringLiteral("--load"));
    const auto savePath = probe::takeOption(args, QStringLiteral("--save"));
    const bool quick = probe::takeFlag(args, QStringLiteral("--quick"));
    const bool deep = probe::takeFlag(args, QStringLiteral("--deep"));
    const bool image = probe::takeFlag(args, QStringLiteral("--image"));

    GlobalApp& g = App();
    g.ImageMode = 0;
    g.RaidMode = 0;
    // The machine's disks (or BK_DEVICE_MAP's): the search and the file
    // name sources by them.
    CCreateDiskDriveList().BuildDriveList();

    if (loadPath) {
        if (quick || deep || image || savePath || !args.isEmpty()) return probe::usage("lostvol");
        const LostVolumeLoadResult r = LoadLostVolumeScanFile(*loadPath);
        if (!r.ok) return probe::fail(r.error);
        printNodes(r.nodeIds);
        return 0;
    }
    if (quick == deep || args.size() != 1) return probe::usage("lostvol");

    SearchSource source;
    if (image) {
        source.kind = SearchSource::Kind::Image;
        source.imagePath = QFileInfo(args[0]).absoluteFilePath();
        QString why;
        if (!SourceTable::Get(source.imagePath, &why))
            return probe::fail(QStringLiteral("cannot open %1: %2").arg(args[0], why), 2);
    } else {
        const auto id = probe::parseNumber(args[0]);
        if (!id || *id < kFirstPhysicalDiskId || *id > 0xFF)
            return probe::fail(QStringLiteral("SOURCE is a disk id (0x80 + n), or an image with --image"), 2);
        QMutexLocker lock(&DriveListLock());
        g.CurrentDrive = nullptr;
        for (DriveNode* n = g.DriveList; n; n = n->NextNode)
            if ((n->NodeType == NodeFixedDisk || n->NodeType == NodeRemovableDisk) && n->NodeRecord &&
                n->NodeRecord->DiskDriveId == *id)
                g.CurrentDrive = n;
        if (!g.CurrentDrive) return probe::fail(QStringLiteral("no such disk: %1").arg(args[0]));
    }
    if (!image) source = ThreadForSearchVolume::SourceOfCurrentDrive(false);

    ThreadForSearchVolume search;
    std::vector<std::uint16_t> found;
    QObject::connect(&search, &ThreadForSearchVolume::AddSearchDrive, &search,
                     [&](quint16 id, const QString&, quint16, quint8) { found.push_back(id); }, Qt::DirectConnection);
    search.RunSearch(source, deep);
    const auto report = search.LastReport();
    if (!report.opened) return probe::fail(QStringLiteral("the source cannot be read: %1").arg(args[0]));
    printNodes(found);
    std::fprintf(stderr, "searched %llu sectors, %llu unreadable, %u found\n",
                 static_cast<unsigned long long>(report.sectorsSearched),
                 static_cast<unsigned long long>(report.unreadableSectors), report.volumesFound);
    if (savePath) {
        QString error;
        // A disk searched is CurrentDrive; an image is named here.
        const SourceFootprint searched = image ? FootprintOfPath(source.imagePath, ReadDeviceTree()) : SourceFootprint{};
        if (!SaveLostVolumeScanFile(*savePath, &error, QDateTime::currentDateTime(), searched))
            return probe::fail(QStringLiteral("cannot save: %1").arg(error));
    }
    return 0;
}

}  // namespace

BKPROBE_COMMAND("lostvol", "lostvol --quick|--deep [--image] SOURCE [--save FILE] | lostvol --load FILE",
                lostvolCommand);
