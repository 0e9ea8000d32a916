// bkprobe drives: builds the drive list of this machine (or of the images
// named by BK_DEVICE_MAP) and prints it, one node a line (DriveListPrint.h).
#include <QMutexLocker>

#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "tools/bkprobe/DriveListPrint.h"
#include "tools/bkprobe/Probe.h"

namespace {

int drivesCommand(const QStringList& args)
{
    if (!args.isEmpty()) return probe::usage("drives");
    CCreateDiskDriveList builder;
    builder.BuildDriveList();
    QMutexLocker lock(&DriveListLock());
    for (const DriveNode* n = App().DriveList; n; n = n->NextNode) probe::printDriveNode(*n);
    return 0;
}

}  // namespace

BKPROBE_COMMAND("drives", "drives", drivesCommand);
