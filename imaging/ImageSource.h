#pragma once
// Images in the drive list: a new image added after it was made, and an
// image (or a volume inside a disk image) made the source of the next scan
// or search. The imaging-progress page and the recovery-from-image page
// both work through these; the texts they show are theirs.
//
// Every function reads the image's footer with ReadImageInfo and refuses
// what that refuses; a refused image changes nothing. Choosing an image
// sets image mode with the image's data length (SelectImageSource), so no
// reader of the path sees the record or the footer as sectors.

#include <QString>
#include <cstdint>

#include "imaging/ImageFile.h"

// Appends the image's node to the drive list (ids from NextDriveId) and,
// for a disk or removable-disk image, a kind-10 node for every volume its
// partition tables name, behind it.
ImageCheck AppendImageToDriveList(const QString& path);

// Makes the image the only node of the drive list (id 257, NextDriveId
// 258) and CurrentDrive, and the image-mode source. info receives what
// was read.
ImageCheck SelectWholeImage(const QString& path, ImageInfo* info = nullptr);

// Makes the drive list the image's volumes and CurrentDrive the one that
// starts at startSector, in image mode. False when the image is refused or
// no volume starts there; CurrentDrive is then unset, the drive list holds
// the volumes found.
bool SelectImageVolume(const QString& path, std::uint64_t startSector);

// SectorRange := the whole data part of the image: lowest start and chosen
// start 0, highest end and chosen end its sector count. False (nothing
// set) when the image is refused.
bool SetSectorRangeFromImage(const QString& path);
