/*
 * Turns a drive-list node into one tab-separated row on stdout, choosing the fields by whether its
 * record describes a disk or a volume. A node without a record still gets its row, with zeros and
 * empty text after id and kind.
 */
#include "tools/bkprobe/DriveListPrint.h"

#include <cstdio>

#include "devices/DriveList.h"
#include "tools/bkprobe/Probe.h"

namespace probe {

void printDriveNode(const DriveNode& node)
{
    const DriveRecord* rec = node.NodeRecord.get();
    unsigned long long start = 0, count = 0, end = 0;
    unsigned code = 0, subtype = 0;
    QString name, label, fsName, size;
    if (rec && rec->Form == RecordForm::Disk) {
        count = end = rec->DiskSectors;
        name = rec->DiskLetters;
        size = rec->DiskSizeText;
    } else if (rec) {
        start = rec->StartSector;
        count = rec->SectorCount;
        end = rec->EndSector;
        code = rec->FsCode;
        subtype = rec->FsSubtype;
        name = rec->VolumeRoot;
        label = rec->VolumeLabel;
        fsName = rec->FileSystemName;
        size = rec->VolumeSizeText;
    }
    // Only the name is trimmed; a label keeps its outer spaces. The casts give %u the unsigned it
    // expects.
    std::printf("%u\t%u\t%llu\t%llu\t%llu\t%u\t%u\t%s\t%s\t%s\t%s\n", unsigned(node.NodeId), unsigned(node.NodeType),
                start, count, end, code, subtype, Printable(name.trimmed()).constData(), Printable(label).constData(),
                Printable(fsName).constData(), Printable(size).constData());
}

}  // namespace probe
