#pragma once
// Disk image files (".img") as the imaging writer makes them, and how
// every reader of an image learns what it holds.
//
// Layout, little-endian throughout:
//
//   data      the copied sectors from offset 0, a whole number of 512-byte
//             units (2048-byte sectors for an optical source); an
//             unreadable sector is stored as zeros
//   record    the source's description: a 291-byte disk DriveRecord and the
//             94-byte DiskInfoBlock for disk and removable-disk images
//             (385 bytes), a 427-byte volume DriveRecord for volume images,
//             the 291-byte disk form for optical images
//   footer    the last 512 bytes:
//               0   u32   data length in 512-byte units; 0xFFFFFFFF when the
//                         count does not fit (2 TiB and more)
//               4   u32   image kind (ImageKind)
//               8   128   the source's display name, UTF-16LE, 64 units,
//                         zero-padded, not terminated when 64 long
//             136   306   ImageSignature, a NUL, zeros
//             442   u8    file-system code of a volume source, else 0
//             443   u32   bytes per sector: 512, 0 for optical images
//             447   64    creation date text, UTF-16LE, NUL-terminated
//             511   u8    1
//
// The data length rule: a reader takes the data length from the file size,
// size - record - 512, which is exact whatever the count field can hold,
// and refuses the file when the count field holds a count that disagrees.
// Choosing an image as a source (SelectImageSource) hands that length to
// the source table, so that no reader of the path (image mode of the
// sector layer, the scanners' own path reads, the partition walk) ever
// reads the record or the footer as sectors.
//
// Everything here reads the file through a positioned, read-only open of
// its own; nothing is cached.

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "devices/DiskInfo.h"
#include "devices/DriveList.h"

inline constexpr char kImageSignature[] = "MEDIAIMAGEUSINGGRAVLINMORWENDPLOXARIMENDUS";
inline constexpr std::size_t kImageSignatureLength = sizeof(kImageSignature) - 1;  // 42
inline constexpr std::size_t kImageFooterSize = 512;
inline constexpr char kImageSuffix[] = ".img";
// The count field when the data length does not fit 32 bits.
inline constexpr std::uint32_t kImageCountTooLarge = 0xFFFFFFFFu;

// The kind field of the footer, equal to the DriveNodeType of the image's
// drive-list node.
enum ImageKind : std::uint32_t {
    ImageKindNone = 0,
    ImageKindDisk = NodeImageDisk,            // 6: a fixed disk
    ImageKindVolume = NodeImageVolume,        // 7: a volume
    ImageKindOptical = NodeImageOptical,      // 8: an optical disc
    ImageKindRemovable = NodeImageRemovable,  // 9: a removable disk
};

// Footer offsets.
namespace ImageFooterField {
inline constexpr std::size_t Count = 0, Kind = 4, Name = 8, Signature = 136, FsCode = 442, BytesPerSector = 443,
                             Date = 447, LastByte = 511;
inline constexpr int NameUnits = 64, DateUnits = 32;
}  // namespace ImageFooterField

// The kind of image a drive-list node of this type makes: 6 for a fixed
// disk, 9 for a removable disk, 7 for a volume, 8 for an optical source,
// 0 for anything else.
std::uint32_t ImageKindForSource(std::uint8_t nodeType);
// Bytes of the record a kind stores in front of the footer (385, 427 or
// 291); 0 for an unknown kind.
std::size_t ImageRecordBytes(std::uint32_t kind);
// True for a name that ends in ".img" (case-sensitive).
bool HasImageSuffix(const QString& path);

struct ImageFooter {
    std::uint32_t Count = 0;  // the stored field (kImageCountTooLarge: no count)
    std::uint32_t Kind = 0;
    QString SourceName;
    bool SignatureOk = false;
    std::uint8_t FsCode = 0;
    std::uint32_t BytesPerSector = 0;
    QString DateText;  // up to the first NUL, at most 32 units
    std::uint8_t LastByte = 0;
};

// The 512 footer bytes. dataUnits is the data length in 512-byte units;
// the count field holds it below 2^32 and kImageCountTooLarge above.
std::array<std::uint8_t, kImageFooterSize> SerializeImageFooter(std::uint32_t kind, std::uint64_t dataUnits,
                                                                const QString& sourceName, std::uint8_t fsCode,
                                                                std::uint32_t bytesPerSector, const QString& dateText);
ImageFooter ParseImageFooter(const std::uint8_t* footer512);

// The creation date text: year/month/day without leading zeros, the
// locale's short weekday name and the time hh:mm:ss in 24-hour form, e.g.
// "2017/3/7 Tue 14:05:09".
QString ImageDateText(const QDateTime& when, const QLocale& locale = QLocale::system());

// The record bytes of an image of this source node: the disk form with
// bytes per sector 512 and the identification block for disks, the volume
// form with bytes per sector 512 for volumes, the disk form with 2048 for
// optical sources; empty for other kinds. Pointer slots are zeros.
std::vector<std::uint8_t> ImageRecordOf(const DriveNode& source);

// What a reader makes of an image file.
enum class ImageCheck {
    Ok,
    NotOpened,      // missing or unreadable
    BadName,        // the name does not end in ".img"
    TooShort,       // no room for a footer and the kind's record
    BadSignature,   // no ImageSignature in the footer
    BadLength,      // the count field disagrees with the file's size, or
                    // the data part is not a whole number of 512-byte units
};

struct ImageInfo {
    QString Path;
    std::uint64_t FileBytes = 0;
    ImageFooter Footer;
    std::vector<std::uint8_t> Record;  // the stored record bytes (ImageRecordBytes of the kind)
    std::uint64_t DataBytes = 0;       // the data part by the data length rule
    std::uint64_t DataSectors() const { return DataBytes / 512; }
    std::uint32_t Kind() const { return Footer.Kind & 0xFF; }
};

// Reads the footer and record of path and applies the data length rule.
// The footer's fields are filled as far as they could be read, also when
// the check fails.
ImageCheck ReadImageInfo(const QString& path, ImageInfo& info);
// One line for a refused image, for tools and logs.
QString ImageCheckText(ImageCheck check);

// The drive-list node of an image: kind = the image kind, a copy of the
// stored record (for disk images with a fresh identification block; no
// record for optical images), path, the file name as display name, the
// footer's date text and the size text of the data length. A disk
// record's sector count is the data length in sectors. NodeId is 0.
std::unique_ptr<DriveNode> MakeImageNode(const ImageInfo& info);

// Image mode with path as its file: ImagePath, ImageMode 1, and reads of
// path bounded to its data part (SourceTable::SetDataLength).
void SelectImageSource(const QString& path, std::uint64_t dataBytes);
// Ends image mode (ImageMode 0; ImagePath keeps its text).
void LeaveImageSource();
