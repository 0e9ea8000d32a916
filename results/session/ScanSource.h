#pragma once
// Which scan worker serves the chosen source, and how the scanning page
// names the place being searched ("Looking In:").
//
// The scan start reads the chosen source once (ReadScanSource, under the
// drive-list lock) and decides from that snapshot alone, so the rules can
// be checked without a drive list:
//
//   source                                   normal start    deep start
//   optical drive or disc image              optical         optical
//   volume kind, file system NTFS            NTFS, quick     NTFS, deep
//   volume kind, exFAT                       exFAT, quick    exFAT, deep
//   volume kind, FAT or a RAW volume record  FAT, quick      FAT, deep
//   volume kind, any other file system       none            none
//   other kind, volume record marked RAW     FAT, quick      none
//   other kind, otherwise                    none            none
//
// Volume kinds are the node kinds 1, 2, 3, 7, 10, 13, 14, 17, 18 and 19.

#include <QString>
#include <cstdint>

enum class ScanWorkerKind : std::uint8_t { None, Optical, Ntfs, Fat, ExFat };

// What the scan start needs to know of the chosen source.
struct ScanSourceFacts {
    // ---- Optical source (DiscSourceFlag set)
    bool optical = false;
    bool hasDiscDrive = false;  // OpticalInfo has a current drive record
    QString deviceType;         // "CD-ROM", "DVD" or "Unknown"
    bool noReadableMedium = false;
    std::uint8_t discStatus = 0;  // 0: empty disc
    QString discLabel;

    // ---- Disk or volume source (CurrentDrive)
    bool hasNode = false;
    std::uint8_t nodeType = 0;  // DriveNodeType
    bool volumeRecord = false;  // the node carries a volume record
    std::uint8_t fsCode = 0;    // 2 FAT, 3 exFAT, 4 NTFS
    std::uint8_t fsSubtype = 0;  // 4: RAW
    QString volumeLabel;
    QString volumeRoot;
    QString nodePath;
    QString nodeName;

    // ---- Where the user chose to look
    std::uint8_t locationKind = 0;  // 0 drive, 1 My Documents, 2 Desktop, 3 chosen folder
    QString locationPath;           // the chosen folder
};

// The chosen source as the application context holds it now.
ScanSourceFacts ReadScanSource();

bool IsVolumeNodeKind(std::uint8_t nodeType);
ScanWorkerKind ChooseScanWorker(const ScanSourceFacts& source, bool deep);

// The "Looking In:" text, or a null string when no rule gives one. The
// Desktop and Documents folders are the user's (QStandardPaths).
QString LookingInText(const ScanSourceFacts& source, bool deep);
// The text of a disc result's root: the drive's device type, " Drive",
// then "-" and the volume label, or "Blank Media" without a readable disc.
QString DiscRootText(const ScanSourceFacts& source);
