/*
 * Builds the record and footer that follow the data of an image, and reads them back into a
 * drive-list node. On the writing side ImageRecordOf and SerializeImageFooter produce the bytes;
 * on the reading side ReadImageInfo starts from the footer at the end of the file, gets the record
 * size from its kind and takes what is left as data. MakeImageNode then works from the ImageInfo
 * filled there. Both sides depend on the same offsets and record sizes, so a change to either must
 * be made for both. Selecting an image as source changes the shared GlobalApp state and the source
 * table.
 */
#include "imaging/ImageFile.h"

#include <QFileInfo>
#include <cstring>

#include "devices/BlockSource.h"
#include "devices/ByteReader.h"
#include "devices/ByteWriter.h"
#include "devices/DiskInfoIo.h"
#include "devices/DriveRecordIo.h"
#include "devices/GlobalApp.h"
#include "devices/SizeText.h"

namespace {

constexpr std::size_t kDiskImageRecordBytes = kDiskRecordSize + DiskInfoBlock::kSize;  // 385

// UTF-16LE text of a field up to its first zero unit, at most `units` long.
QString fieldText(const ByteReader& r, std::size_t off, int units)
{
    QString s;
    for (int i = 0; i < units; ++i) {
        const std::uint16_t u = r.le16or(off + 2 * std::size_t(i));
        if (u == 0) break;
        s.append(QChar(char16_t(u)));
    }
    return s;
}

void putUtf16(ByteWriter& w, std::size_t off, const QString& text, int units)
{
    const qsizetype n = std::min<qsizetype>(text.size(), units);
    w.utf16(off, reinterpret_cast<const char16_t*>(text.constData()), std::size_t(n), std::size_t(units));
}

}  // namespace

std::uint32_t ImageKindForSource(std::uint8_t nodeType)
{
    switch (nodeType) {
    case NodeFixedDisk: return ImageKindDisk;
    case NodeRemovableDisk: return ImageKindRemovable;
    case NodeVolume: return ImageKindVolume;
    case NodeOptical: return ImageKindOptical;
    default: return ImageKindNone;
    }
}

std::size_t ImageRecordBytes(std::uint32_t kind)
{
    // Only the low byte counts, as in ImageInfo::Kind(): 0x106 is treated as 6.
    switch (kind & 0xFF) {
    case ImageKindDisk:
    case ImageKindRemovable: return kDiskImageRecordBytes;
    case ImageKindVolume: return kVolumeRecordSize;
    case ImageKindOptical: return kDiskRecordSize;
    default: return 0;
    }
}

bool HasImageSuffix(const QString& path)
{
    return path.endsWith(QLatin1String(kImageSuffix), Qt::CaseSensitive);
}

std::array<std::uint8_t, kImageFooterSize> SerializeImageFooter(std::uint32_t kind, std::uint64_t dataUnits,
                                                                const QString& sourceName, std::uint8_t fsCode,
                                                                std::uint32_t bytesPerSector, const QString& dateText)
{
    namespace F = ImageFooterField;
    ByteWriter w(kImageFooterSize);
    // The largest count stored as such is 0xFFFFFFFE. A length of exactly 0xFFFFFFFF units already
    // gets the marker, since the two could not be told apart, and ReadImageInfo accepts the marker
    // from that length on.
    w.le32(F::Count, dataUnits < kImageCountTooLarge ? std::uint32_t(dataUnits) : kImageCountTooLarge);
    w.le32(F::Kind, kind);
    // The first 64 units of the name; a pair cut in half would leave a lone
    // high surrogate, so the name stops before it.
    putUtf16(w, F::Name, FitField(sourceName, F::NameUnits + 1), F::NameUnits);
    // The length leaves out the closing NUL, which ParseImageFooter requires, so the byte after
    // the signature must remain zero.
    w.bytes(F::Signature, kImageSignature, kImageSignatureLength);
    w.u8(F::FsCode, fsCode);
    w.le32(F::BytesPerSector, bytesPerSector);
    // The limit is not raised by one as it is for the name, which keeps a unit for the closing
    // NUL: at most 31 units of text.
    putUtf16(w, F::Date, FitField(dateText, F::DateUnits), F::DateUnits);
    w.u8(F::LastByte, 1);
    std::array<std::uint8_t, kImageFooterSize> out{};
    std::memcpy(out.data(), w.data().data(), kImageFooterSize);
    return out;
}

ImageFooter ParseImageFooter(const std::uint8_t* footer512)
{
    namespace F = ImageFooterField;
    // Needs 512 readable bytes. Nothing is refused here; a wrong signature only leaves SignatureOk
    // false, and the other fields are filled all the same.
    const ByteReader r(footer512, kImageFooterSize);
    ImageFooter f;
    f.Count = r.le32or(F::Count);
    f.Kind = r.le32or(F::Kind);
    f.SourceName = fieldText(r, F::Name, F::NameUnits);
    // The signature field read as a NUL-terminated text.
    const char* sig = reinterpret_cast<const char*>(footer512 + F::Signature);
    // The NUL is tested too, so a longer text that merely begins with the signature does not
    // match.
    f.SignatureOk = std::memcmp(sig, kImageSignature, kImageSignatureLength) == 0 && sig[kImageSignatureLength] == '\0';
    f.FsCode = r.u8or(F::FsCode);
    f.BytesPerSector = r.le32or(F::BytesPerSector);
    f.DateText = fieldText(r, F::Date, F::DateUnits);
    f.LastByte = r.u8or(F::LastByte);
    return f;
}

QString ImageDateText(const QDateTime& when, const QLocale& locale)
{
    const QDate d = when.date();
    // The weekday and the time go in through one arg call, so a percent sign in a locale's day
    // name cannot be taken for a placeholder.
    return QStringLiteral("%1/%2/%3 %4 %5")
        .arg(d.year())
        .arg(d.month())
        .arg(d.day())
        .arg(locale.dayName(d.dayOfWeek(), QLocale::ShortFormat), when.time().toString(QStringLiteral("HH:mm:ss")));
}

std::vector<std::uint8_t> ImageRecordOf(const DriveNode& source)
{
    const DriveRecord* rec = source.NodeRecord.get();
    if (!rec) return {};
    const std::uint32_t kind = ImageKindForSource(source.NodeType);
    if (kind == ImageKindNone) return {};
    const RecordForm form = kind == ImageKindVolume ? RecordForm::Volume : RecordForm::Disk;
    // A record of the other form would serialize to a length that ImageRecordBytes does not give
    // for this kind, and a reader would then put the end of the data in the wrong place.
    if (rec->Form != form) return {};
    // The sector size is changed in a clone, so the node in the drive list keeps its own value.
    std::unique_ptr<DriveRecord> copy = rec->Clone();
    if (kind == ImageKindVolume)
        copy->VolumeBytesPerSector = 512;
    else
        copy->DiskBytesPerSector = kind == ImageKindOptical ? 2048 : 512;
    std::vector<std::uint8_t> out = SerializeDriveRecord(*copy);
    if (kind == ImageKindDisk || kind == ImageKindRemovable) {
        // A disk without identification still gets a default block, because the reader always
        // subtracts 385 bytes. With the 94 bytes left out, the computed data part would be 94
        // bytes short and fail as BadLength.
        const std::vector<std::uint8_t> block = SerializeDiskInfoBlock(rec->DiskInfo ? *rec->DiskInfo : DiskInfoBlock{});
        out.insert(out.end(), block.begin(), block.end());
    }
    return out;
}

ImageCheck ReadImageInfo(const QString& path, ImageInfo& info)
{
    // Cleared first, so a failed check leaves no values from an earlier file, only what was read
    // before the failure.
    info = ImageInfo{};
    info.Path = path;
    // The file itself, not the source table's view of it, which may already
    // end at the data part.
    const std::shared_ptr<FileBlockSource> file = FileBlockSource::Open(path);
    if (!file || file->IsBlockDevice()) return ImageCheck::NotOpened;
    if (!HasImageSuffix(path)) return ImageCheck::BadName;
    info.FileBytes = file->SizeBytes();
    // Must come before the footer read, whose unsigned offset would wrap for a file shorter than
    // 512 bytes.
    if (info.FileBytes < kImageFooterSize) return ImageCheck::TooShort;

    std::uint8_t footer[kImageFooterSize];
    if (!file->ReadExact(info.FileBytes - kImageFooterSize, footer, sizeof footer)) return ImageCheck::NotOpened;
    info.Footer = ParseImageFooter(footer);
    if (!info.Footer.SignatureOk) return ImageCheck::BadSignature;

    // The kind is used only once the signature has matched. An unknown kind has a record of 0
    // bytes, so everything before the footer then counts as data.
    const std::size_t recordBytes = ImageRecordBytes(info.Footer.Kind);
    if (info.FileBytes - kImageFooterSize < recordBytes) return ImageCheck::TooShort;
    // For a disk image of 1049473 bytes, 1049473 - 512 - 385 = 1048576 bytes of data, so the count
    // field must hold 2048.
    info.DataBytes = info.FileBytes - kImageFooterSize - recordBytes;
    if (info.DataBytes % 512 != 0) return ImageCheck::BadLength;
    // Widened before multiplying: a count of 8388608 times 512 is 4 GiB, which would wrap to 0 in
    // 32 bits.
    if (info.Footer.Count != kImageCountTooLarge && std::uint64_t(info.Footer.Count) * 512 != info.DataBytes)
        return ImageCheck::BadLength;
    // The marker is believed only when the data really is too long for the count field.
    if (info.Footer.Count == kImageCountTooLarge && info.DataBytes / 512 < kImageCountTooLarge)
        return ImageCheck::BadLength;

    info.Record.resize(recordBytes);
    // The record starts where the data ends, so DataBytes is also its offset.
    if (recordBytes && !file->ReadExact(info.DataBytes, info.Record.data(), recordBytes)) return ImageCheck::NotOpened;
    return ImageCheck::Ok;
}

QString ImageCheckText(ImageCheck check)
{
    switch (check) {
    case ImageCheck::Ok: return QStringLiteral("image");
    case ImageCheck::NotOpened: return QStringLiteral("cannot be opened");
    case ImageCheck::BadName: return QStringLiteral("name does not end in .img");
    case ImageCheck::TooShort: return QStringLiteral("too short for an image");
    case ImageCheck::BadSignature: return QStringLiteral("no image signature");
    case ImageCheck::BadLength: return QStringLiteral("sector count disagrees with the file size");
    }
    return {};
}

std::unique_ptr<DriveNode> MakeImageNode(const ImageInfo& info)
{
    auto node = std::make_unique<DriveNode>();
    const std::uint32_t kind = info.Kind();
    // Image kinds equal the node types, and Kind() is masked to one byte, so the cast loses
    // nothing.
    node->NodeType = std::uint8_t(kind);
    node->NodePath = FitField(info.Path, FieldUnits::NodePath);
    node->NodeName = FitField(QFileInfo(info.Path).fileName(), FieldUnits::NodeName);
    node->NodeDate = info.Footer.DateText;
    node->NodeSize = FitField(FormatSectorSize(info.DataSectors()), FieldUnits::NodeSize).toLocal8Bit();

    const std::uint8_t* record = info.Record.data();
    const std::size_t size = info.Record.size();
    // The size test also covers an ImageInfo whose record was never read; the node then simply has
    // no record.
    if ((kind == ImageKindDisk || kind == ImageKindRemovable) && size >= kDiskImageRecordBytes) {
        std::unique_ptr<DriveRecord> rec = ParseDriveRecord(record, size, RecordForm::Disk);
        if (rec) {
            const auto block = ParseDiskInfoBlock(record + kDiskRecordSize, size - kDiskRecordSize);
            if (block) rec->DiskInfo = std::make_unique<DiskInfoBlock>(*block);
            // The stored count describes the source disk, but an image of a partial range or a
            // stopped run holds fewer sectors. The length of the data part replaces it.
            rec->DiskSectors = info.DataSectors();
            node->NodeRecord = std::move(rec);
        }
    } else if (kind == ImageKindVolume && size >= kVolumeRecordSize) {
        node->NodeRecord = ParseDriveRecord(record, size, RecordForm::Volume);
    }
    return node;
}

void SelectImageSource(const QString& path, std::uint64_t dataBytes)
{
    GlobalApp& g = App();
    // The path is bounded before ImageMode is set to 1, so image mode does not begin with the
    // record and footer still readable as sectors.
    SourceTable::SetDataLength(path, dataBytes);
    g.RaidMode = 0;
    g.ImagePath = path;
    g.ImageMode = 1;
}

void LeaveImageSource()
{
    // Only the mode is reset; the data length given to the source table for the path is left as it
    // was.
    App().ImageMode = 0;
}
