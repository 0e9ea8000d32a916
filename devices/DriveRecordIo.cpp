/*
 * Turns one DriveNode or one DriveRecord into a fixed-size block of bytes and back. The offset
 * tables fix where each field lies, and the serializer and parser of a form share them, so a
 * changed offset changes both directions and the file format. A node and its record are separate
 * blocks: the node does not embed the record, and the record block does not say which form it has,
 * so the reader must know the form beforehand, which RecordFormOf gives from the parsed NodeType.
 * Pointers are never stored as such; their four-byte slots are written as zero and ignored on
 * reading.
 */
#include "devices/DriveRecordIo.h"

#include "devices/ByteReader.h"
#include "devices/ByteWriter.h"

namespace {

// Offsets of the node.
namespace N {
// Each offset is the previous one plus that field's size, with two bytes per UTF-16 unit: NodePath
// at 12 takes 260 * 2 = 520 bytes, so NodeName starts at 532. Resizing a FieldUnits constant
// therefore means moving all offsets after it.
constexpr std::size_t NextNode = 0, NodeId = 4, NodeFlags = 6, NodeType = 7, NodeRecord = 8, NodePath = 12,
                      NodeName = 532, NodeDate = 788, NodeSize = 916, NodePathBytes = 948, NodeNameBytes = 952,
                      NodeDateBytes = 956;
}
// Offsets of the disk form.
namespace D {
// Packed without alignment gaps: the 64-bit DiskSectors starts at byte 1. DiskLetters ends at 77 +
// 105 * 2 = 287, and the four-byte DiskInfo slot brings the form to 291 bytes.
constexpr std::size_t DiskDriveId = 0, DiskSectors = 1, DiskBytesPerSector = 9, DiskSizeText = 13, DiskLetters = 77,
                      DiskInfo = 287;
}
// Offsets of the volume form.
namespace V {
// Packed like the disk form, except that NtfsClusterSectors ends at 348 and VolumeSizeText starts
// at 363. The 15 bytes between belong to no field here, but they count towards the 427 bytes of
// the form.
constexpr std::size_t VolumeLetter = 0, VolumeRoot = 1, VolumeLabel = 65, DriveTypeText = 131, FreeBytes = 195,
                      TotalBytes = 203, FileSystemName = 211, Spanned = 275, HostDriveId = 276, StartSector = 277,
                      SectorCount = 285, EndSector = 293, FsSubtype = 301, FsCode = 302,
                      VolumeBytesPerSector = 303, FatSize = 307, FatStart = 311, RootDirSize = 315,
                      ClusterSectors = 317, RootDirCluster = 318, FolderClusters = 322, FolderClusterCount = 326,
                      MftSector = 330, MftMirrSector = 338, NtfsClusterSectors = 346, VolumeSizeText = 363;
}

// Writes text into a field of `units` UTF-16 units; returns the bytes written.
std::uint32_t putText(ByteWriter& w, std::size_t off, const QString& text, int units)
{
    // FitField leaves at most units - 1 units, so the terminator has room. The returned length is
    // that of the cut text without its terminator: "/a" gives 4.
    const QString fitted = FitField(text, units);
    w.utf16(off, reinterpret_cast<const char16_t*>(fitted.constData()), std::size_t(fitted.size()), std::size_t(units));
    return std::uint32_t(fitted.size()) * 2;
}

// The text of a field up to its first zero unit.
QString getText(const ByteReader& r, std::size_t off, int units)
{
    QString s;
    for (int i = 0; i < units; ++i) {
        // A field filled to its last unit has no terminator and is taken whole, so the loop is
        // bounded by the field and not only by the zero.
        const auto u = r.le16(off + 2 * std::size_t(i));
        if (!u || *u == 0) break;
        s.append(QChar(char16_t(*u)));
    }
    return s;
}

}  // namespace

std::size_t DriveRecordSize(RecordForm form)
{
    return form == RecordForm::Disk ? kDiskRecordSize : kVolumeRecordSize;
}

std::vector<std::uint8_t> SerializeDriveNode(const DriveNode& n)
{
    ByteWriter w(kDriveNodeSize);
    w.le32(N::NextNode, 0);
    w.le16(N::NodeId, n.NodeId);
    w.u8(N::NodeFlags, n.NodeFlags);
    w.u8(N::NodeType, n.NodeType);
    w.le32(N::NodeRecord, 0);
    // putText runs first, as the argument, so one statement stores both the text and its byte
    // length.
    w.le32(N::NodePathBytes, putText(w, N::NodePath, n.NodePath, FieldUnits::NodePath));
    w.le32(N::NodeNameBytes, putText(w, N::NodeName, n.NodeName, FieldUnits::NodeName));
    w.le32(N::NodeDateBytes, putText(w, N::NodeDate, n.NodeDate, FieldUnits::NodeDate));
    // The cut counts bytes here, not UTF-16 units: at most 31 of the 32 are used.
    const QByteArray size = n.NodeSize.left(FieldUnits::NodeSize - 1);
    w.bytes(N::NodeSize, size.constData(), std::size_t(size.size()));
    return w.take();
}

bool ParseDriveNode(const std::uint8_t* data, std::size_t size, DriveNode& n)
{
    // Rejected input leaves n as it was. Longer input is accepted, and only its first
    // kDriveNodeSize bytes are looked at.
    if (!data || size < kDriveNodeSize) return false;
    const ByteReader r(data, kDriveNodeSize);
    // The link is dropped without freeing what it pointed to, so n must not be part of a list when
    // it is passed in. An old record is freed, and the caller attaches the new one.
    n.NextNode = nullptr;
    n.NodeRecord.reset();
    n.NodeId = r.le16or(N::NodeId);
    n.NodeFlags = r.u8or(N::NodeFlags);
    n.NodeType = r.u8or(N::NodeType);
    // Lengths come from the terminating zero; the stored byte counts are not consulted.
    n.NodePath = getText(r, N::NodePath, FieldUnits::NodePath);
    n.NodeName = getText(r, N::NodeName, FieldUnits::NodeName);
    n.NodeDate = getText(r, N::NodeDate, FieldUnits::NodeDate);
    const char* sizeText = reinterpret_cast<const char*>(data + N::NodeSize);
    qsizetype len = 0;
    while (len < FieldUnits::NodeSize && sizeText[len] != '\0') ++len;
    // The explicit length copies the bytes out of data and also covers a field with no zero in its
    // 32 bytes.
    n.NodeSize = QByteArray(sizeText, len);
    return true;
}

std::vector<std::uint8_t> SerializeDriveRecord(const DriveRecord& rec)
{
    // The record's own Form picks the layout, not the kind of the node that owns it. The two must
    // agree, or a reader going by the node's kind would expect 427 bytes where 291 were written,
    // or the reverse.
    if (rec.Form == RecordForm::Disk) {
        ByteWriter w(kDiskRecordSize);
        w.u8(D::DiskDriveId, rec.DiskDriveId);
        w.le64(D::DiskSectors, rec.DiskSectors);
        w.le32(D::DiskBytesPerSector, rec.DiskBytesPerSector);
        putText(w, D::DiskSizeText, rec.DiskSizeText, FieldUnits::DiskSizeText);
        putText(w, D::DiskLetters, rec.DiskLetters, FieldUnits::DiskLetters);
        // The disk info block itself is not saved, so a record read back has a null DiskInfo.
        w.le32(D::DiskInfo, 0);
        return w.take();
    }
    ByteWriter w(kVolumeRecordSize);
    w.u8(V::VolumeLetter, rec.VolumeLetter);
    putText(w, V::VolumeRoot, rec.VolumeRoot, FieldUnits::VolumeRoot);
    putText(w, V::VolumeLabel, rec.VolumeLabel, FieldUnits::VolumeLabel);
    putText(w, V::DriveTypeText, rec.DriveTypeText, FieldUnits::DriveTypeText);
    w.le64(V::FreeBytes, rec.FreeBytes);
    w.le64(V::TotalBytes, rec.TotalBytes);
    putText(w, V::FileSystemName, rec.FileSystemName, FieldUnits::FileSystemName);
    w.u8(V::Spanned, rec.Spanned);
    w.u8(V::HostDriveId, rec.HostDriveId);
    w.le64(V::StartSector, rec.StartSector);
    w.le64(V::SectorCount, rec.SectorCount);
    w.le64(V::EndSector, rec.EndSector);
    w.u8(V::FsSubtype, rec.FsSubtype);
    w.u8(V::FsCode, rec.FsCode);
    w.le32(V::VolumeBytesPerSector, rec.VolumeBytesPerSector);
    w.le32(V::FatSize, rec.FatSize);
    w.le32(V::FatStart, rec.FatStart);
    w.le16(V::RootDirSize, rec.RootDirSize);
    w.u8(V::ClusterSectors, rec.ClusterSectors);
    w.le32(V::RootDirCluster, rec.RootDirCluster);
    // Only the count goes into the record; the cluster numbers have to be written separately. The
    // count is taken from FolderClusterCount, not from the vector's size, so both must be in step
    // before this call.
    w.le32(V::FolderClusters, 0);
    w.le32(V::FolderClusterCount, rec.FolderClusterCount);
    w.le64(V::MftSector, rec.MftSector);
    w.le64(V::MftMirrSector, rec.MftMirrSector);
    w.le16(V::NtfsClusterSectors, rec.NtfsClusterSectors);
    putText(w, V::VolumeSizeText, rec.VolumeSizeText, FieldUnits::VolumeSizeText);
    return w.take();
}

std::unique_ptr<DriveRecord> ParseDriveRecord(const std::uint8_t* data, std::size_t size, RecordForm form)
{
    const std::size_t need = DriveRecordSize(form);
    // Null means missing or short data; the caller owns any record returned.
    if (!data || size < need) return nullptr;
    const ByteReader r(data, need);
    if (form == RecordForm::Disk) {
        auto rec = DriveRecord::MakeDisk();
        rec->DiskDriveId = r.u8or(D::DiskDriveId);
        rec->DiskSectors = r.le64or(D::DiskSectors);
        rec->DiskBytesPerSector = r.le32or(D::DiskBytesPerSector);
        rec->DiskSizeText = getText(r, D::DiskSizeText, FieldUnits::DiskSizeText);
        rec->DiskLetters = getText(r, D::DiskLetters, FieldUnits::DiskLetters);
        return rec;
    }
    auto rec = DriveRecord::MakeVolume();
    rec->VolumeLetter = r.u8or(V::VolumeLetter);
    rec->VolumeRoot = getText(r, V::VolumeRoot, FieldUnits::VolumeRoot);
    rec->VolumeLabel = getText(r, V::VolumeLabel, FieldUnits::VolumeLabel);
    rec->DriveTypeText = getText(r, V::DriveTypeText, FieldUnits::DriveTypeText);
    rec->FreeBytes = r.le64or(V::FreeBytes);
    rec->TotalBytes = r.le64or(V::TotalBytes);
    rec->FileSystemName = getText(r, V::FileSystemName, FieldUnits::FileSystemName);
    rec->Spanned = r.u8or(V::Spanned);
    rec->HostDriveId = r.u8or(V::HostDriveId);
    rec->StartSector = r.le64or(V::StartSector);
    rec->SectorCount = r.le64or(V::SectorCount);
    rec->EndSector = r.le64or(V::EndSector);
    rec->FsSubtype = r.u8or(V::FsSubtype);
    rec->FsCode = r.u8or(V::FsCode);
    rec->VolumeBytesPerSector = r.le32or(V::VolumeBytesPerSector);
    rec->FatSize = r.le32or(V::FatSize);
    rec->FatStart = r.le32or(V::FatStart);
    rec->RootDirSize = r.le16or(V::RootDirSize);
    rec->ClusterSectors = r.u8or(V::ClusterSectors);
    rec->RootDirCluster = r.le32or(V::RootDirCluster);
    // The count can be nonzero here while FolderClusters is still empty. The list must be filled
    // from the data after the record before anyone indexes it by this count.
    rec->FolderClusterCount = r.le32or(V::FolderClusterCount);
    rec->MftSector = r.le64or(V::MftSector);
    rec->MftMirrSector = r.le64or(V::MftMirrSector);
    rec->NtfsClusterSectors = r.le16or(V::NtfsClusterSectors);
    rec->VolumeSizeText = getText(r, V::VolumeSizeText, FieldUnits::VolumeSizeText);
    return rec;
}
