// bkprobe image-volumes IMAGE: the partition nodes that opening a disk image
// adds to the drive list, one node a line (DriveListPrint.h).
// bkprobe image-volumes --rows IMAGE: the volume rows the recovery-from-image
// page lists under an image of this program: name, start sector, size text.
#include <QFileInfo>
#include <QMutexLocker>
#include <cstdio>

#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "imaging/ImageList.h"
#include "tools/bkprobe/DriveListPrint.h"
#include "tools/bkprobe/Probe.h"

namespace {

int imageVolumesCommand(const QStringList& args)
{
    const bool rows = !args.isEmpty() && args[0] == QLatin1String("--rows");
    if (args.size() != (rows ? 2 : 1)) return probe::usage("image-volumes");
    const QString path = args.last();
    if (!QFileInfo(path).isFile()) return probe::fail(QStringLiteral("no such image file: %1").arg(path), 2);
    if (rows) {
        ListableImage image;
        if (!ListableImageAt(path, image)) return probe::fail(QStringLiteral("not a listable image: %1").arg(path), 1);
        for (const ImageVolumeRow& row : ListImageVolumes(path))
            std::printf("%s\t%llu\t%s\n", probe::Printable(row.Name).constData(),
                        static_cast<unsigned long long>(row.StartSector), probe::Printable(FormatPartitionSize(row.Bytes)).constData());
        return 0;
    }
    CCreateDiskDriveList builder;
    builder.AddImageVolumes(path, 0);
    QMutexLocker lock(&DriveListLock());
    for (const DriveNode* n = App().DriveList; n; n = n->NextNode)
        if (n->NodeType == NodeImagePartition && n->NodePath == path) probe::printDriveNode(*n);
    return 0;
}

}  // namespace

BKPROBE_COMMAND("image-volumes", "image-volumes [--rows] IMAGE", imageVolumesCommand);
