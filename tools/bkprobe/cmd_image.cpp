// bkprobe image SOURCE OUT.img [--start S] [--end E] [--replace]
//   Images the sectors [S, E) of a disk, removable disk or volume (a DriveId
//   of the drive list, e.g. 0x80 or a volume id; BK_DEVICE_MAP makes image
//   files the disks) or of a device or file path (imaged as a fixed disk)
//   into OUT (".img" appended unless it ends so), with the checks of the
//   create-image page. Prints one line
//     result \t sectors-written \t unreadable \t map-path
//   result "completed", "stopped" or "failed"; exit status 0 only for
//   "completed". SIGTERM, SIGINT or SIGHUP end the copy and remove the
//   image that is not complete; bkprobe then ends by that signal.
//
// bkprobe image-info IMG
//   The footer, record and data length of an image, one "key \t value" a
//   line, then the drive-list node the image becomes and, for a disk
//   image, the nodes of the volumes inside it (DriveListPrint.h). Exit
//   status 1 when the image is refused (the reason on stderr).
#include <QCoreApplication>
#include <QFileInfo>
#include <QMutexLocker>
#include <cstdio>

#include "devices/BlockSource.h"
#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "devices/SizeText.h"
#include "imaging/ImageCopy.h"
#include "imaging/ImageDestination.h"
#include "imaging/ImageFile.h"
#include "imaging/ImageSource.h"
#include "tools/bkprobe/DriveListPrint.h"
#include "tools/bkprobe/Probe.h"

namespace {

QString problemText(DestinationProblem p)
{
    switch (p) {
    case DestinationProblem::None: return {};
    case DestinationProblem::PathTooLong: return QStringLiteral("the image path is longer than 128 characters");
    case DestinationProblem::NoFolder: return QStringLiteral("the destination folder does not exist");
    case DestinationProblem::NotWritable: return QStringLiteral("the destination folder cannot be written to");
    case DestinationProblem::SameAsSource: return QStringLiteral("the destination is the source itself");
    case DestinationProblem::OnSource: return QStringLiteral("the destination lies on the source disk");
    case DestinationProblem::SpaceUnknown: return QStringLiteral("the free space of the destination is unknown");
    case DestinationProblem::NotEnoughSpace: return QStringLiteral("not enough space at the destination");
    }
    return {};
}

// A device or file named by path, imaged as a fixed disk.
std::unique_ptr<DriveNode> pathNode(const QString& path, std::uint64_t bytes)
{
    auto node = std::make_unique<DriveNode>();
    node->NodeType = NodeFixedDisk;
    node->NodeName = FitField(QFileInfo(path).fileName(), FieldUnits::NodeName);
    auto rec = DriveRecord::MakeDisk();
    rec->DiskDriveId = kFirstPhysicalDiskId;
    rec->DiskSectors = bytes / 512;
    rec->DiskSizeText = FitField(FormatSectorSize(rec->DiskSectors), FieldUnits::DiskSizeText);
    node->NodeRecord = std::move(rec);
    return node;
}

int imageCommand(const QStringList& given)
{
    QStringList args = given;
    const auto startText = probe::takeOption(args, QStringLiteral("--start"));
    const auto endText = probe::takeOption(args, QStringLiteral("--end"));
    const bool replace = probe::takeFlag(args, QStringLiteral("--replace"));
    if (args.size() != 2) return probe::usage("image");
    const auto source = probe::parseSource(args[0]);
    if (!source) return probe::fail(QStringLiteral("no such source: %1").arg(args[0]), 2);
    const QString out = SettleImagePath(args[1]);
    if (out.isEmpty()) return probe::usage("image");

    ImagingRequest request;
    QString sourcePath;
    std::uint64_t first = 0, end = 0;
    ImagingHooks hooks;
    QString error;
    if (source->isDriveId) {
        CCreateDiskDriveList builder;
        builder.BuildDriveList();
        NameImagingSources(QStringLiteral("Untitled Disk"));
        QMutexLocker lock(&DriveListLock());
        const DriveNode* node = nullptr;
        for (const DriveNode* n = App().DriveList; n && !node; n = n->NextNode) {
            if (!n->NodeRecord) continue;
            if (IsPhysicalDiskId(source->id) && (n->NodeType == NodeFixedDisk || n->NodeType == NodeRemovableDisk) &&
                n->NodeRecord->DiskDriveId == source->id)
                node = n;
            if (!IsPhysicalDiskId(source->id) && n->NodeType == NodeVolume && n->NodeRecord->VolumeLetter == source->id)
                node = n;
        }
        if (!node) return probe::fail(QStringLiteral("no disk or volume with id %1").arg(source->id), 2);
        if (!DescribeImagingSource(*node, request.Source, &error)) return probe::fail(error);
        ImagingSectorBounds(*node, first, end);
        sourcePath = SourceDevicePath(request.Source.ReadId);
    } else {
        sourcePath = source->path;
        QString why;
        const std::shared_ptr<BlockSource> src = SourceTable::Get(sourcePath, &why);
        if (!src) return probe::fail(QStringLiteral("cannot open %1: %2").arg(sourcePath, why));
        const auto node = pathNode(sourcePath, src->SizeBytes());
        DescribeImagingSource(*node, request.Source, &error);
        ImagingSectorBounds(*node, first, end);
        hooks.Read = [src](std::uint64_t sector, void* buffer, std::uint32_t bytes) {
            return sector <= UINT64_MAX / 512 && src->ReadExact(sector * 512, buffer, bytes);
        };
    }
    request.Start = first;
    request.End = end;
    if (startText) {
        const auto v = probe::parseNumber(*startText);
        if (!v) return probe::usage("image");
        request.Start = *v;
    }
    if (endText) {
        const auto v = probe::parseNumber(*endText);
        if (!v) return probe::usage("image");
        request.End = *v;
    }
    if (request.Start < first || request.End > end || request.Start > request.End)
        return probe::fail(QStringLiteral("the range [%1, %2) is not inside the source's [%3, %4)")
                               .arg(request.Start).arg(request.End).arg(first).arg(end));

    const std::uint64_t needed = (request.End - request.Start) * 512 + request.Source.Record.size() + kImageFooterSize;
    const DestinationCheck check = CheckImageDestination(out, sourcePath, needed);
    if (check.Problem != DestinationProblem::None) return probe::fail(problemText(check.Problem));
    if (check.Exists && !replace) return probe::fail(QStringLiteral("%1 exists (--replace replaces it)").arg(out));
    request.Path = out;
    request.ReplaceExisting = replace;

    App().SetWorkerStarted();
    const ImagingOutcome outcome = RunImaging(request, hooks);
    App().SetWorkerEnded();

    const char* result = outcome.Result == ImagingOutcome::Status::Completed ? "completed"
                         : outcome.Result == ImagingOutcome::Status::Stopped ? "stopped"
                                                                             : "failed";
    std::printf("%s\t%llu\t%llu\t%s\n", result, static_cast<unsigned long long>(outcome.SectorsWritten),
                static_cast<unsigned long long>(outcome.UnreadableCount), probe::Printable(outcome.MapPath).constData());
    if (!outcome.Error.isEmpty()) probe::fail(outcome.Error);
    if (!outcome.MapError.isEmpty()) probe::fail(QStringLiteral("the map was not written: %1").arg(outcome.MapError));
    return outcome.Result == ImagingOutcome::Status::Completed && outcome.MapError.isEmpty() ? 0 : 1;
}

int imageInfoCommand(const QStringList& args)
{
    if (args.size() != 1) return probe::usage("image-info");
    ImageInfo info;
    const ImageCheck check = ReadImageInfo(args[0], info);
    if (check != ImageCheck::Ok) return probe::fail(QStringLiteral("%1: %2").arg(args[0], ImageCheckText(check)));
    const ImageFooter& f = info.Footer;
    auto line = [](const char* key, const QString& value) {
        std::printf("%s\t%s\n", key, probe::Printable(value).constData());
    };
    line("kind", QString::number(f.Kind));
    line("count", QString::number(f.Count));
    line("data_bytes", QString::number(info.DataBytes));
    line("data_sectors", QString::number(info.DataSectors()));
    line("record_bytes", QString::number(info.Record.size()));
    line("name", f.SourceName);
    line("fs_code", QString::number(f.FsCode));
    line("bytes_per_sector", QString::number(f.BytesPerSector));
    line("date", f.DateText);
    line("last_byte", QString::number(f.LastByte));

    // The node the image becomes, then the volumes inside a disk image.
    InstallDriveList(nullptr, kFirstVolumeNodeId);
    if (AppendImageToDriveList(args[0]) != ImageCheck::Ok) return probe::fail(QStringLiteral("cannot list the image"));
    QMutexLocker lock(&DriveListLock());
    for (const DriveNode* n = App().DriveList; n; n = n->NextNode) {
        if (n->NodeType != NodeImagePartition && n->NodeRecord && n->NodeRecord->Form == RecordForm::Disk &&
            n->NodeRecord->DiskInfo) {
            line("model", n->NodeRecord->DiskInfo->Model());
            line("serial", n->NodeRecord->DiskInfo->Serial());
        }
        probe::printDriveNode(*n);
    }
    return 0;
}

}  // namespace

BKPROBE_COMMAND("image", "image SOURCE OUT.img [--start S] [--end E] [--replace]", imageCommand);
BKPROBE_COMMAND("image-info", "image-info IMG", imageInfoCommand);
