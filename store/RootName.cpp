// The name of a file-system scan's root, from the current source.

#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "store/FoundItemStore.h"

RootSource RootSourceOf(const DriveNode* node)
{
    RootSource s;
    if (!node) return s;
    s.nodeType = node->NodeType;
    s.displayName = node->NodeName;
    if (const DriveRecord* r = node->NodeRecord.get()) {
        s.volumeLabel = r->VolumeLabel;
        s.volumeRoot = r->VolumeRoot;
        if (r->DiskInfo) {
            s.hasDiskInfo = true;
            const auto text = [&](std::size_t offset, std::size_t length) {
                const char* p = reinterpret_cast<const char*>(r->DiskInfo->Bytes.data() + offset);
                return QString::fromLatin1(p, qsizetype(qstrnlen(p, length))).trimmed();
            };
            s.model = text(4, 41);
            s.serial = text(45, 21);
        }
    }
    return s;
}

RootSource CurrentRootSource()
{
    QMutexLocker lock(&DriveListLock());
    return RootSourceOf(App().CurrentDrive);
}
