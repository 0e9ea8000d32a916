#pragma once
// Where the common locations lie: the user's Desktop and Documents folders,
// and the block device that holds a folder, named by its kernel name
// ("sda1", "nvme0n1p2", "sr0") as the drive list names volumes
// (DriveRecord::VolumeRoot) and optical drives (the last part of
// CdDriveInfo::DevicePath).

#include <QString>
#include <functional>

QString DesktopFolder();
QString DocumentsFolder();

// The kernel name of the block device whose file system holds the folder;
// empty when the folder does not exist or lies on no block device (a
// network share, a memory or layered file system).
QString BlockDeviceOfFolder(const QString& folder);

// Tests put the machine's answer in place of the system's; an empty
// function restores the system's.
using FolderDeviceResolver = std::function<QString(const QString& folder)>;
void SetFolderDeviceResolver(FolderDeviceResolver resolver);
