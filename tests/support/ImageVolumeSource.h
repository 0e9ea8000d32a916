#pragma once
// Points the application at an image file as the selected volume (a volume
// image, or a partition of a disk image starting at startSector) read in
// image mode, for scans and reads; the volume is unselected again when the
// object goes.

#include <QFile>
#include <QMutexLocker>
#include <cstdint>
#include <memory>

#include "devices/DriveList.h"
#include "devices/GlobalApp.h"

class ImageVolumeSource {
public:
    ImageVolumeSource(const QString& path, std::uint8_t fsCode, std::uint64_t startSector = 0)
    {
        GlobalApp& g = App();
        node_ = std::make_unique<DriveNode>();
        node_->NodeType = startSector ? NodeImagePartition : NodeImageVolume;
        node_->NodePath = path;
        auto rec = DriveRecord::MakeVolume();
        const std::uint64_t sectors = QFile(path).size() / 512;
        rec->StartSector = startSector;
        rec->SectorCount = sectors - startSector;
        rec->EndSector = sectors;
        rec->HostDriveId = kImageOrRaidDriveId;
        rec->FsCode = fsCode;
        node_->NodeRecord = std::move(rec);
        {
            QMutexLocker lock(&DriveListLock());
            g.CurrentDrive = node_.get();
        }
        g.RaidMode = 0;
        g.ImageMode = 1;
        g.ImagePath = path;
        g.RecoveryCategoryFlags = {1, 0, 0, 0, 0, 0, 0, 0};
        g.ScanLocationKind = 0;
        g.ResultsWindow = g.ResultsWindowInstance = nullptr;
        g.SetWorkerEnded();
    }
    ~ImageVolumeSource()
    {
        QMutexLocker lock(&DriveListLock());
        App().CurrentDrive = nullptr;
    }
    ImageVolumeSource(const ImageVolumeSource&) = delete;
    ImageVolumeSource& operator=(const ImageVolumeSource&) = delete;

private:
    std::unique_ptr<DriveNode> node_;
};
