// bkprobe image-volumes IMAGE: the partition nodes that opening a disk image
// adds to the drive list, one node a line (DriveListPrint.h).
#include <QFileInfo>
#include <QMutexLocker>

#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "tools/bkprobe/DriveListPrint.h"
#include "tools/bkprobe/Probe.h"

namespace {

int imageVolumesCommand(const QStringList& args)
{
    if (args.size() != 1) return probe::usage("image-volumes");
    if (!QFileInfo(args[0]).isFile()) return probe::fail(QStringLiteral("no such image file: %1").arg(args[0]), 2);
    CCreateDiskDriveList builder;
    builder.AddImageVolumes(args[0], 0);
    QMutexLocker lock(&DriveListLock());
    for (const DriveNode* n = App().DriveList; n; n = n->NextNode)
        if (n->NodeType == NodeImagePartition && n->NodePath == args[0]) probe::printDriveNode(*n);
    return 0;
}

}  // namespace

BKPROBE_COMMAND("image-volumes", "image-volumes IMAGE", imageVolumesCommand);
