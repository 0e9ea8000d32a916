#pragma once
// Disc images from the shell: the one recognition that `scan`, `save` and
// `scan-disc` share, and the disc scan they run.
#include <QString>

#include "devices/OpticalInfo.h"

class CDFilesys;

namespace probe {

// The description of the file at path when it is a disc image: its first
// sector is no volume's boot sector, and the image reader finds a disc
// file system or audio tracks in it. Null otherwise (a volume or disk
// image, a device, a file of anything else).
CdDrivePtr RecogniseDiscImage(const QString& path);

// Scans the described disc with the optical scanner as the scan session
// does, into a store emptied first; the disc's root is named after the
// file at path, and the disc sectors the scan cannot read are noted in
// ScanUnreadableSectors(). Returns what went unread: the file systems the
// description found whose readers listed nothing ("UDF on track 1"),
// joined by ", "; empty when everything found was read.
QString RunDiscScan(CDFilesys& scanner, CdDriveInfo& disc, const QString& path);

}  // namespace probe
