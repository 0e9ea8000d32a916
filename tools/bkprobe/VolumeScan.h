#pragma once
// The scan that `bkprobe scan` and `bkprobe save` run: a volume image, a
// partition of a disk image (--offset, and --sectors for its size), a
// DriveId under BK_DEVICE_MAP, or a volume of a RAID set made of member
// images, scanned quickly or deeply by the scanner of its file system; or
// a disc image (DiscScan.h), scanned by the optical scanner.
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "devices/DriveList.h"
#include "devices/OpticalInfo.h"
#include "scanners/common/ScannerBase.h"

namespace probe {

// The file-system code the saving engine reads a disc's items by.
constexpr std::uint8_t kFsCodeDisc = 5;

struct VolumeScanRequest {
    QString source;                       // as given on the command line
    std::optional<std::uint64_t> offset;  // --offset SECTOR
    std::optional<std::uint64_t> sectors; // --sectors N: the volume's size
    bool deep = false;
    std::optional<QString> fsName;        // --fs fat|exfat|ntfs
    std::optional<QString> locationDir;   // --location DIR
    std::array<std::uint8_t, 8> categories{1, 0, 0, 0, 0, 0, 0, 0};
    std::optional<QString> typeList;      // --types EXT,...
    // --raid LEVEL,KIB,START,PARITY[,REPEAT]: source names a volume of the
    // RAID set that the member images make ("Raid-Vol 0").
    std::optional<QString> raidSpec;
    QStringList raidMembers;
};

// A finished scan: the source's node (the application's CurrentDrive while
// this object lives) and the scanner, which keeps what it needs to read
// the found files back.
struct VolumeScan {
    std::unique_ptr<DriveNode> ownNode;
    DriveNode* node = nullptr;
    CdDrivePtr disc;  // the description a disc scan reads by
    std::unique_ptr<ScannerBase> scanner;
    std::uint8_t fsCode = 0;
    // What the scan could not read although the source holds it; the
    // caller names it and ends with status 1.
    QString unread;
    ~VolumeScan();
};

// Runs the scan. 0 when it ran; otherwise the message is printed and the
// exit status returned (-1 for a usage error: the caller prints its usage).
int RunVolumeScan(const VolumeScanRequest& request, VolumeScan& out);

}  // namespace probe
