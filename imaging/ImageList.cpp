/*
 * Turns image paths into the rows a user can pick from. A path passes a name test and then
 * ReadImageInfo before its kind decides whether it is listed. For disk images, a second step walks
 * the partitions and returns the volumes as plain values. The two steps share no result, so the
 * volume step reads and checks the image again.
 */
#include "imaging/ImageList.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSet>
#include <algorithm>

#include "devices/BlockSource.h"
#include "devices/DriveList.h"

namespace {

QString sizeText(std::uint64_t bytes, int digits)
{
    constexpr std::uint64_t kKiB = 1024, kMiB = kKiB * 1024, kGiB = kMiB * 1024;
    double value;
    const char* unit;
    if (bytes / kGiB != 0) {
        value = double(bytes) / double(kGiB);
        unit = " GB";
    } else if (bytes / kMiB != 0) {
        value = double(bytes) / double(kMiB);
        unit = " MB";
    } else {
        value = double(bytes) / double(kKiB);
        unit = " KB";
    }
    QString text = QStringLiteral("%1").arg(value, 0, 'g', digits);
    // Whole units beyond the digits ("1.024e+05") are written out; cutting
    // behind the point would drop the exponent.
    if (text.contains(QLatin1Char('e'))) text = QString::number(value, 'f', 0);
    const qsizetype point = text.indexOf(QLatin1Char('.'));
    // Keeps the point and two digits behind it; min covers texts with fewer. 1,000,000 bytes are
    // 976.5625 KB: 8 digits are cut to "976.56", while 4 digits have already rounded to "976.6".
    if (point >= 0) text.truncate(std::min(text.size(), point + 3));
    return text + QCoreApplication::translate("ImageList", unit);
}

}  // namespace

QString FormatImageFileSize(std::uint64_t bytes)
{
    return sizeText(bytes, 8);
}

QString FormatPartitionSize(std::uint64_t bytes)
{
    return sizeText(bytes, 4);
}

// Writes out only on success, so a refused path leaves the caller's row as it was.
bool ListableImageAt(const QString& path, ListableImage& out, QString* why)
{
    const auto refuse = [why](const QString& reason) {
        if (why) *why = reason;
        return false;
    };
    ImageInfo info;
    // The order matters: an empty or wrongly named path is refused before ReadImageInfo is called
    // on it.
    const ImageCheck check = path.isEmpty()            ? ImageCheck::NotOpened
                             : !HasImageSuffix(path) ? ImageCheck::BadName
                                                     : ReadImageInfo(path, info);
    if (check != ImageCheck::Ok) return refuse(ImageCheckText(check));
    int kind = 0;
    switch (info.Kind()) {
    case ImageKindDisk:
    case ImageKindRemovable: kind = ImageListDisk; break;
    case ImageKindVolume: kind = ImageListVolume; break;
    case ImageKindOptical: return refuse(QCoreApplication::translate("ImageList", "image of an optical disc"));
    default: return refuse(QCoreApplication::translate("ImageList", "image of an unknown kind"));
    }
    out = ListableImage{path, kind, info.FileBytes};
    return true;
}

std::vector<ListableImage> ListableImages(const QStringList& paths)
{
    std::vector<ListableImage> images;
    QSet<QString> seen;
    for (const QString& path : paths) {
        if (seen.contains(path)) continue;
        ListableImage image;
        if (!ListableImageAt(path, image)) continue;
        // Only accepted paths are remembered, so a refused path that occurs twice is checked
        // twice.
        seen.insert(path);
        images.push_back(image);
    }
    return images;
}

std::vector<ImageVolumeRow> ListImageVolumes(const QString& path)
{
    ImageInfo info;
    if (ReadImageInfo(path, info) != ImageCheck::Ok) return {};
    if (info.Kind() != ImageKindDisk && info.Kind() != ImageKindRemovable) return {};
    // The walk reads the path through the source table: never past the data.
    SourceTable::SetDataLength(path, info.DataBytes);
    CCreateDiskDriveList builder;
    std::vector<ImageVolumeRow> rows;
    for (const auto& node : builder.CollectImageVolumes(path, 0)) {
        const DriveRecord& rec = *node->NodeRecord;
        if (rec.FsCode == FsCodeNone) continue;  // ext: nothing the program scans
        // Caps the product instead of letting it wrap: 2^55 sectors times 512 would be 2^64, which
        // becomes 0.
        const std::uint64_t bytes = rec.SectorCount <= UINT64_MAX / 512 ? rec.SectorCount * 512 : UINT64_MAX;
        rows.push_back({rec.VolumeRoot, rec.StartSector, bytes});
    }
    return rows;
}
