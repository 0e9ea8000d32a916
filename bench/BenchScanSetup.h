#pragma once
// What a benchmark of the results window needs of the program before it can
// scan: an image file as the machine's only disk with its volume chosen, the
// three file-system scanners in place, and all data asked for (what the home
// page sets).

#include <QMutexLocker>
#include <QString>

#include "devices/DriveIdMap.h"
#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "scanners/exfat/CexFAT.h"
#include "scanners/fat/CDosPartition.h"
#include "scanners/ntfs/NTFileSys.h"

struct BenchScanSetup {
    NTFileSys ntfs;
    CDosPartition fat;
    CexFAT exfat;
    DriveNode* volume = nullptr;  // the image's volume, the current drive; null when none was listed

    explicit BenchScanSetup(const QString& image)
    {
        qputenv("BK_DEVICE_MAP", (QStringLiteral("disk0=") + image).toLocal8Bit());
        RefreshDevices();
        {
            CCreateDiskDriveList builder;
            builder.BuildDriveList();
        }
        {
            QMutexLocker lock(&DriveListLock());
            for (DriveNode* n = App().DriveList; n; n = n->NextNode)
                if (n->NodeType == NodeVolume && n->NodeRecord) volume = n;
            App().CurrentDrive = volume;
        }
        App().NtfsScanner = &ntfs;
        App().FatScanner = &fat;
        App().ExFatScanner = &exfat;
        App().RecoveryCategoryFlags = {1, 0, 0, 0, 0, 0, 0, 0};
        App().BuildSelectedExtensionList();
    }
};
