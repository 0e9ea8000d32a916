#pragma once
// What the recovery-from-image page lists: the images made earlier (the
// "Imaging" list of the info settings, plus files the user adds), and the
// volumes inside each disk image with the size texts the list shows.
//
// The volumes are the kind-10 nodes that CCreateDiskDriveList::
// AddImageVolumes makes for the image, less those the program cannot scan
// (ext), so that every listed volume can be picked by its start sector
// (SelectImageVolume) and carries the node's name.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

#include "imaging/ImageFile.h"

// The code an image-list row keeps: what a scan of the row does.
enum ImageListKind : int {
    ImageListVolume = 5,       // a volume image: file-system scan
    ImageListDisk = 6,         // a disk or removable-disk image: lost-partition search
    ImageListImageVolume = 7,  // a volume inside a disk image: file-system scan
};

// Size texts of the list: the count in GB, MB or KB (the largest unit of
// which it holds at least one whole; below 1 MB always KB) with 8
// (FormatImageFileSize) or 4 (FormatPartitionSize) significant digits, at
// most two digits behind the point, cut rather than rounded after them.
// 500,107,862,016 bytes give "465.76 GB" and "465.8 GB".
QString FormatImageFileSize(std::uint64_t bytes);
QString FormatPartitionSize(std::uint64_t bytes);

// An image the list can show.
struct ListableImage {
    QString Path;
    int ListKind = 0;  // ImageListDisk or ImageListVolume
    std::uint64_t FileBytes = 0;
};

// The image at path as a list row: its file must be readable, named
// ".img" and accepted by ReadImageInfo, and be a disk, removable-disk or
// volume image (optical images are not listed). False otherwise, with the
// reason in why when given.
bool ListableImageAt(const QString& path, ListableImage& out, QString* why = nullptr);

// The listable images among paths, in their order, each path once.
std::vector<ListableImage> ListableImages(const QStringList& paths);

// A volume row under a disk image.
struct ImageVolumeRow {
    QString Name;                  // "IMG_Volume n"
    std::uint64_t StartSector = 0;  // in the image
    std::uint64_t Bytes = 0;        // the partition's size
};

// The volumes inside a disk image (none for a refused image or a volume
// image). Reads of the image are bounded to its data part.
std::vector<ImageVolumeRow> ListImageVolumes(const QString& path);
