// The name of a file-system scan's root, from the current source.

#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "store/FoundItemStore.h"

RootSource RootSourceOf(const DriveNode* node)
{
    RootSource s;
    // A null node gives a default RootSource; a node without a record still gives its type and
    // name.
    if (!node) return s;
    s.nodeType = node->NodeType;
    s.displayName = node->NodeName;
    if (const DriveRecord* r = node->NodeRecord.get()) {
        s.volumeLabel = r->VolumeLabel;
        s.volumeRoot = r->VolumeRoot;
        if (r->DiskInfo) {
            s.hasDiskInfo = true;
            s.model = r->DiskInfo->Model();
            s.serial = r->DiskInfo->Serial();
        }
    }
    return s;
}

RootSource CurrentRootSource()
{
    // Held until RootSourceOf has finished reading the node and its record.
    QMutexLocker lock(&DriveListLock());
    return RootSourceOf(App().CurrentDrive);
}
