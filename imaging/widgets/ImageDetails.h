#pragma once
// The image readers of the imaging-progress and recovery-from-image pages:
// picking an image, or a volume inside a disk image, as the scan source and
// showing what it is in a page's three caption and value labels; and what
// Scan does with the picked source. Both pages use these, so an image is
// read, shown and handed on the same way from either.

#include <QString>
#include <cstdint>

class PageWindowFrame;
class QLabel;

struct ImageDetailLabels {
    QLabel* Caption[3] = {};
    QLabel* Value[3] = {};
};

// Makes the image the only drive-list node and CurrentDrive in image mode
// (SelectWholeImage) and shows its location, date and type. A file that
// does not open or is not named ".img" is reported ("Undefined Image
// Format"); a wrong signature or length is refused silently. False when
// the image did not become the source; the labels then keep their texts.
bool ShowImageInfoIn(const ImageDetailLabels& labels, const QString& path);

// Makes the volume of the disk image that starts at start CurrentDrive in
// image mode (SelectImageVolume) and shows its size, file system and type;
// SectorRange := the volume's sectors. False when no such volume is found
// (CurrentDrive unset, labels unchanged).
bool ShowImageVolumeInfoIn(const ImageDetailLabels& labels, const QString& path, std::uint64_t start);

// A value as a label shows it: elided at the right with the whole text as
// tool tip when wider than the label.
void ShowDetailValue(QLabel* label, const QString& text);

// Scan of the picked volume: the extension list from the recovery
// categories, a new results window (whose Back returns to page), page's
// menu closed and page hidden, the scan started and the window shown.
// False (the user told, page stays) when no results window can be made.
bool ScanPickedImageVolume(PageWindowFrame* page);

// The lost-partition search of the picked disk image: the search page
// (App().LostPartitionPage, a LostPartitionService) is reset, told that its
// source is the image that is CurrentDrive (RefreshDiskLists(1)) and shown,
// its Back returning to page. False (the user told, page stays) when there
// is no search page.
bool SearchPickedImage(PageWindowFrame* page);

// Scan on an image page: a volume row (kind ImageListVolume or
// ImageListImageVolume) is scanned, any other row (a whole disk image) is
// searched for lost volumes.
void ScanPickedImageRow(PageWindowFrame* page, int rowKind);

// Leaving an image page: the drive list is built again, no drive is
// current, image and RAID modes end, and the page closes its menu and hides.
void LeaveImagePage(PageWindowFrame* page);
