#pragma once
// The machine's optical drives, as the drive list offers them.
//
// One CCDInfo is current at a time (App().OpticalInfo); every reload of the
// drive list makes a new one, lets it find the drives and swaps it in under
// DriveListLock(). Linux names optical drives sr0, sr1, ...; under
// BK_DEVICE_MAP the machine has none.

#include <QObject>
#include <QString>
#include <cstdint>

struct CdDriveInfo {
    CdDriveInfo* Next = nullptr;
    std::uint8_t Index = 0;  // enumeration index, from 0
    QString DevicePath;      // "/dev/sr0"
};

class CCDInfo : public QObject {
    Q_OBJECT
public:
    explicit CCDInfo(QObject* parent = nullptr);
    ~CCDInfo() override;

    // Appends one CdDriveInfo per optical drive, in kernel-name order.
    void EnumerateCdDevices();
    // Frees every drive record and leaves the list empty.
    void FreeLists();

    CdDriveInfo* Drives = nullptr;
    CdDriveInfo* DrivesTail = nullptr;
    QString OsCode;
    std::uint8_t DriveCount = 0;
    std::uint8_t ReadyCount = 0;
};

// Makes a new CCDInfo, lets it enumerate the drives, installs it as
// App().OpticalInfo under DriveListLock() and frees the one it replaces.
void ReplaceOpticalInfo();
