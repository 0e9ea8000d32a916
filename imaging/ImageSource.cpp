/*
 * Connects image files to the shared drive list and to image mode. Each function first needs an
 * accepted ReadImageInfo result, whose data length then bounds later reads of the path. The
 * selecting functions replace the list, set CurrentDrive under the list lock and switch to image
 * mode last, so that a scan finds both its node and its source ready.
 */
#include "imaging/ImageSource.h"

#include <QMutexLocker>
#include <vector>

#include "devices/BlockSource.h"
#include "devices/DriveList.h"
#include "devices/GlobalApp.h"

namespace {

bool isDiskImage(std::uint32_t kind)
{
    return kind == ImageKindDisk || kind == ImageKindRemovable;
}

}  // namespace

ImageCheck AppendImageToDriveList(const QString& path)
{
    ImageInfo info;
    const ImageCheck check = ReadImageInfo(path, info);
    if (check != ImageCheck::Ok) return check;
    // Partition walks and scans of the path end at its data part.
    SourceTable::SetDataLength(path, info.DataBytes);
    std::vector<std::unique_ptr<DriveNode>> nodes;
    nodes.push_back(MakeImageNode(info));
    AppendDriveNodes(std::move(nodes), true);
    if (isDiskImage(info.Kind())) {
        CCreateDiskDriveList builder;
        builder.AddImageVolumes(path, 0);
    }
    return check;
}

ImageCheck SelectWholeImage(const QString& path, ImageInfo* infoOut)
{
    ImageInfo info;
    const ImageCheck check = ReadImageInfo(path, info);
    // Handed out before the check is tested, so the caller also gets what was read of a refused
    // image.
    if (infoOut) *infoOut = info;
    if (check != ImageCheck::Ok) return check;

    std::unique_ptr<DriveNode> owned = MakeImageNode(info);
    owned->NodeId = kFirstVolumeNodeId;
    // The list takes over the node here; the plain pointer is kept only to set CurrentDrive below.
    DriveNode* node = owned.release();
    InstallDriveList(node, kFirstVolumeNodeId + 1);
    {
        QMutexLocker lock(&DriveListLock());
        App().CurrentDrive = node;
    }
    SelectImageSource(path, info.DataBytes);
    return check;
}

bool SelectImageVolume(const QString& path, std::uint64_t startSector)
{
    // Emptied before the volumes are added, so that the search below does not meet nodes of an
    // earlier selection.
    InstallDriveList(nullptr, kFirstVolumeNodeId);
    {
        QMutexLocker lock(&DriveListLock());
        App().CurrentDrive = nullptr;
    }
    ImageInfo info;
    if (ReadImageInfo(path, info) != ImageCheck::Ok) return false;
    SourceTable::SetDataLength(path, info.DataBytes);
    CCreateDiskDriveList builder;
    builder.AddImageVolumes(path, 0);

    DriveNode* found = nullptr;
    {
        QMutexLocker lock(&DriveListLock());
        for (DriveNode* n = App().DriveList; n && !found; n = n->NextNode) {
            // The record is tested for null here because the next line reads its start sector.
            if (n->NodeType != NodeImagePartition || !n->NodeRecord || n->NodePath != path) continue;
            if (n->NodeRecord->StartSector != startSector) continue;
            found = n;
            // Only the chosen node gets this name and size text; the name is the one
            // ListImageVolumes gives for the volume.
            n->NodeName = n->NodeRecord->VolumeRoot;
            n->NodeSize = FitField(n->NodeRecord->VolumeSizeText, FieldUnits::NodeSize).toLocal8Bit();
        }
        App().CurrentDrive = found;
    }
    if (!found) return false;
    // Reached only with a volume found, so a failed selection does not switch the image source.
    SelectImageSource(path, info.DataBytes);
    return true;
}

bool SetSectorRangeFromImage(const QString& path)
{
    ImageInfo info;
    if (ReadImageInfo(path, info) != ImageCheck::Ok) return false;
    const std::uint64_t sectors = info.DataSectors();
    App().SectorRange = {0, sectors, 0, sectors};
    return true;
}
