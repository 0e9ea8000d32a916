/*
 * Turns the two fixed-size blocks at the head of a scan-state file into bytes and back, and makes
 * the text form of a save's date. Each Serialize fills a ByteWriter at fixed offsets and copies it
 * out; the matching Parse reads the same offsets through a ByteReader, so both sides have to
 * change together. Some header bytes change meaning with the scan kind or the volume mark state,
 * and Parse must know those values before it reads them. Parse judges nothing: it takes whatever
 * the bytes say, and the banner is tested separately by HasScanStateBanner.
 */
#include "scanstate/ScanStateFormat.h"

#include <QLocale>
#include <algorithm>
#include <cstring>

#include "devices/ByteReader.h"
#include "devices/ByteWriter.h"
#include "devices/DriveList.h"
#include "scanstate/ScanFileBanner.h"

namespace {

namespace H {
// Byte offsets in the header block. They are the file format, so moving one makes existing files
// read wrongly. They are not listed in strict order: RealSectors, MarkSectors and the later Mark
// and Sample offsets fit around ExFatVote and Extra. Several fields are unaligned, such as Path at
// 359, so they are reached through the reader and writer, not by casting the block to a struct.
constexpr std::size_t Kind = 0, One = 1, Drive = 2, FatLength = 4, RootCluster = 8, MapBytes = 12, FatCount = 16,
                      Spc8 = 17, Subtype = 18, FatChoice = 19, FatOffset = 20, RootDirSectors = 24, Mft = 28,
                      MftMirr = 36, RunCount = 44, RunBytes = 48, Rows = 52, RowBase = 56, Spc16 = 60,
                      HasRuns = 62, ReadMode = 63, VolumeStart = 64, VolumeEnd = 72, VolumeSectors = 80,
                      FoundBytes = 88, Entries = 96, DriveCount = 100, Banner = 102, Copyright = 230,
                      Absolute = 358, Path = 359, Model = 879, Serial = 920, Firmware = 941, DiskSectors = 950,
                      NodeType = 954, ClusterCount = 955, NoDisk = 959, FileNodes = 960, ExFatVote = 982,
                      Extra = 986, Extra2 = 990, RealSectors = 964, MarkSectors = 972, MarkSerial = 994,
                      MarkState = 1002, MarkKind = 1003, SampleCheck = 1004, SampleCount = 1012, Sampled = 1014;
constexpr std::size_t TextRoom = 128;
}  // namespace H

namespace I {
// The fields touch each other: 32 date units take 64 bytes, and 260 description units take 520,
// which ends at 584, where FileKind sits.
constexpr std::size_t Date = 0, Description = 64, FileKind = 584;
constexpr int DateUnits = 32, DescriptionUnits = 260;
}  // namespace I

void putAnsi(ByteWriter& w, std::size_t offset, const QByteArray& text, std::size_t room)
{
    // At most room - 1 bytes are copied, so the field's last byte is never written by the text; a
    // 41-byte field takes 40 characters. A room of 0 would wrap round, so it must be at least 1.
    const std::size_t n = std::min<std::size_t>(std::size_t(text.size()), room - 1);
    w.bytes(offset, text.constData(), n);
}

// Reads up to the first zero byte or the end of the field, whichever comes first, so a field
// without a terminator yields all its bytes and never runs into the next one.
QByteArray getAnsi(const ByteReader& r, std::size_t offset, std::size_t room)
{
    QByteArray out;
    for (std::size_t i = 0; i < room; ++i) {
        const std::uint8_t c = r.u8or(offset + i);
        if (c == 0) break;
        out.append(char(c));
    }
    return out;
}

// FitField first brings the text to the field's size, counted in UTF-16 units and not bytes. The
// cast works because a QChar is one 16-bit unit.
void putWide(ByteWriter& w, std::size_t offset, const QString& text, int units)
{
    const QString fitted = FitField(text, units);
    w.utf16(offset, reinterpret_cast<const char16_t*>(fitted.constData()), std::size_t(fitted.size()),
            std::size_t(units));
}

// Unit i lies at offset + 2 * i, low byte first. As in getAnsi, a zero unit or the field's end
// stops the loop.
QString getWide(const ByteReader& r, std::size_t offset, int units)
{
    QString out;
    for (int i = 0; i < units; ++i) {
        const std::uint16_t u = r.le16or(offset + 2 * std::size_t(i));
        if (u == 0) break;
        out.append(QChar(char16_t(u)));
    }
    return out;
}

// Compares n + 1 bytes, so the terminating zero has to match too: a longer text that merely begins
// with the expected one is refused. The block must reach that far.
bool textAt(const std::uint8_t* block, std::size_t offset, const char* text)
{
    const std::size_t n = std::strlen(text);
    return std::memcmp(block + offset, text, n + 1) == 0;
}

}  // namespace

std::array<std::uint8_t, kScanStateBlockSize> ScanStateHeader::Serialize() const
{
    ByteWriter w(kScanStateBlockSize);
    w.u8(H::Kind, Kind);
    // A constant; Parse neither keeps nor checks it.
    w.u8(H::One, 1);
    w.u8(H::Drive, SourceDriveId);
    w.le32(H::FatLength, FatLength);
    w.le32(H::RootCluster, RootCluster);
    w.le32(H::MapBytes, ClusterMapBytes);
    w.u8(H::FatCount, FatCount);
    w.u8(H::Spc8, SectorsPerCluster8);
    w.u8(H::Subtype, FsSubtype);
    w.u8(H::FatChoice, FatChoice);
    w.le32(H::FatOffset, FatOffset);
    w.le32(H::RootDirSectors, RootDirSectors);
    w.le64(H::Mft, MftSector);
    w.le64(H::MftMirr, MftMirrSector);
    w.le32(H::RunCount, MftRunCount);
    w.le32(H::RunBytes, MftRunBytes);
    w.le32(H::Rows, RowCount);
    w.le32(H::RowBase, RecordRefBase);
    w.le16(H::Spc16, SectorsPerCluster16);
    w.u8(H::HasRuns, HasMftRuns);
    w.u8(H::ReadMode, ReadThroughPath);
    w.le64(H::VolumeStart, VolumeStart);
    w.le64(H::VolumeEnd, VolumeEnd);
    w.le64(H::VolumeSectors, VolumeSectors);
    w.le64(H::FoundBytes, FoundBytes);
    w.le32(H::Entries, EntriesFound);
    w.le16(H::DriveCount, DriveCount);
    // sizeof counts the terminating zero, which textAt later compares.
    w.bytes(H::Banner, kScanFileBanner, sizeof(kScanFileBanner));
    w.bytes(H::Copyright, kScanFileCopyright, sizeof(kScanFileCopyright));
    w.u8(H::Absolute, AbsoluteSectors);
    // The path has the 520 bytes from 359 up to Model at 879, room for 260 units; a larger unit
    // count would run into the model.
    putWide(w, H::Path, SourcePath, kScanStatePathUnits + 1);
    putAnsi(w, H::Model, Model, 41);
    putAnsi(w, H::Serial, Serial, 21);
    putAnsi(w, H::Firmware, Firmware, 9);
    w.le32(H::DiskSectors, DiskSectors);
    w.u8(H::NodeType, NodeType);
    w.le32(H::ClusterCount, ClusterCount);
    w.u8(H::NoDisk, NoDisk);
    w.le32(H::FileNodes, FileNodeCount);
    // Takes four bytes in the file, though Parse keeps only the low 16 bits.
    w.le32(H::ExFatVote, ExFatVote);
    // The eight bytes at Extra are shared: one 64-bit value for exFAT, two 32-bit values at 986
    // and 990 for NTFS. Other kinds write nothing here.
    if (Kind == ScanKindExFat) {
        w.le64(H::Extra, HeapStart);
    } else if (Kind == ScanKindNtfs) {
        w.le32(H::Extra, RecordBytes);
        w.le32(H::Extra2, IndexBlockBytes);
    }
    w.le64(H::RealSectors, DiskRealSectors);
    // In state 2 the places of the mark's sector count and serial hold the sectors of the first
    // two samples instead, so VolumeMarkSectors and VolumeMarkSerial are not saved.
    if (VolumeMarkState == 2) {
        w.le64(H::MarkSectors, VolumeSamples[0].Sector);
        w.le64(H::MarkSerial, VolumeSamples[1].Sector);
        // Checks go to 1004 and 1008, counts to 1012 and 1013, and Sampled follows at 1014, so
        // there is no space for a third sample.
        for (std::size_t i = 0; i < kHeaderSampleRoom; ++i) {
            w.le32(H::SampleCheck + 4 * i, VolumeSamples[i].Check);
            w.u8(H::SampleCount + i, VolumeSamples[i].Count);
        }
        w.u8(H::Sampled, VolumeSampled);
    } else {
        w.le64(H::MarkSectors, VolumeMarkSectors);
        w.le64(H::MarkSerial, VolumeMarkSerial);
    }
    w.u8(H::MarkState, VolumeMarkState);
    w.u8(H::MarkKind, VolumeMarkKind);
    std::array<std::uint8_t, kScanStateBlockSize> out{};
    std::memcpy(out.data(), w.data().data(), out.size());
    return out;
}

// The block must hold kScanStateBlockSize bytes. Fields that do not belong to the kind or mark
// state found keep their default values.
ScanStateHeader ScanStateHeader::Parse(const std::uint8_t* block)
{
    const ByteReader r(block, kScanStateBlockSize);
    ScanStateHeader h;
    h.Kind = r.u8or(H::Kind);
    h.SourceDriveId = r.u8or(H::Drive);
    h.FatLength = r.le32or(H::FatLength);
    h.RootCluster = r.le32or(H::RootCluster);
    h.ClusterMapBytes = r.le32or(H::MapBytes);
    h.FatCount = r.u8or(H::FatCount);
    h.SectorsPerCluster8 = r.u8or(H::Spc8);
    h.FsSubtype = r.u8or(H::Subtype);
    h.FatChoice = r.u8or(H::FatChoice);
    h.FatOffset = r.le32or(H::FatOffset);
    h.RootDirSectors = r.le32or(H::RootDirSectors);
    h.MftSector = r.le64or(H::Mft);
    h.MftMirrSector = r.le64or(H::MftMirr);
    h.MftRunCount = r.le32or(H::RunCount);
    h.MftRunBytes = r.le32or(H::RunBytes);
    h.RowCount = r.le32or(H::Rows);
    h.RecordRefBase = r.le32or(H::RowBase);
    h.SectorsPerCluster16 = r.le16or(H::Spc16);
    h.HasMftRuns = r.u8or(H::HasRuns);
    h.ReadThroughPath = r.u8or(H::ReadMode);
    h.VolumeStart = r.le64or(H::VolumeStart);
    h.VolumeEnd = r.le64or(H::VolumeEnd);
    h.VolumeSectors = r.le64or(H::VolumeSectors);
    h.FoundBytes = r.le64or(H::FoundBytes);
    h.EntriesFound = r.le32or(H::Entries);
    h.DriveCount = r.le16or(H::DriveCount);
    h.AbsoluteSectors = r.u8or(H::Absolute);
    h.SourcePath = getWide(r, H::Path, kScanStatePathUnits + 1);
    h.Model = getAnsi(r, H::Model, 41);
    h.Serial = getAnsi(r, H::Serial, 21);
    h.Firmware = getAnsi(r, H::Firmware, 9);
    h.DiskSectors = r.le32or(H::DiskSectors);
    h.NodeType = r.u8or(H::NodeType);
    h.ClusterCount = r.le32or(H::ClusterCount);
    h.NoDisk = r.u8or(H::NoDisk);
    h.FileNodeCount = r.le32or(H::FileNodes);
    h.ExFatVote = std::uint16_t(r.le32or(H::ExFatVote));
    // Relies on Kind having been read above, as the same bytes mean different things for exFAT and
    // NTFS.
    if (h.Kind == ScanKindExFat) {
        h.HeapStart = r.le64or(H::Extra);
    } else if (h.Kind == ScanKindNtfs) {
        h.RecordBytes = r.le32or(H::Extra);
        h.IndexBlockBytes = r.le32or(H::Extra2);
    }
    h.DiskRealSectors = r.le64or(H::RealSectors);
    h.VolumeMarkState = r.u8or(H::MarkState);
    h.VolumeMarkKind = r.u8or(H::MarkKind);
    // The state is read before this test because it decides whether the shared bytes are samples
    // or the mark's sectors and serial.
    if (h.VolumeMarkState == 2) {
        h.VolumeSamples[0].Sector = r.le64or(H::MarkSectors);
        h.VolumeSamples[1].Sector = r.le64or(H::MarkSerial);
        for (std::size_t i = 0; i < kHeaderSampleRoom; ++i) {
            h.VolumeSamples[i].Check = r.le32or(H::SampleCheck + 4 * i);
            h.VolumeSamples[i].Count = r.u8or(H::SampleCount + i);
        }
        h.VolumeSampled = r.u8or(H::Sampled);
    } else {
        h.VolumeMarkSectors = r.le64or(H::MarkSectors);
        h.VolumeMarkSerial = r.le64or(H::MarkSerial);
    }
    return h;
}

// Both texts must match in full; a null block gives false. Otherwise the block has to be a whole
// header, as both texts are read at their fixed offsets.
bool HasScanStateBanner(const std::uint8_t* block)
{
    return block && textAt(block, H::Banner, kScanFileBanner) && textAt(block, H::Copyright, kScanFileCopyright);
}

std::array<std::uint8_t, kScanStateBlockSize> ScanInfoRecord::Serialize() const
{
    ByteWriter w(kScanStateBlockSize);
    putWide(w, I::Date, DateText, I::DateUnits);
    putWide(w, I::Description, Description, I::DescriptionUnits);
    w.u8(I::FileKind, FileKind);
    // With a count of 0 neither the count nor a sample is written.
    if (FurtherSampleCount != 0) {
        w.u8(kFurtherSampleCountAt, FurtherSampleCount);
        // Only as many samples as there is room for are written, while the count byte above keeps
        // its full value. Each entry holds the sector at +0, the check at +8 and the count at +12.
        for (std::size_t i = 0; i < std::min<std::size_t>(FurtherSampleCount, kFurtherSampleRoom); ++i) {
            const std::size_t at = kFurtherSampleAt + kFurtherSampleBytes * i;
            w.le64(at, FurtherSamples[i].Sector);
            w.le32(at + 8, FurtherSamples[i].Check);
            w.u8(at + 12, FurtherSamples[i].Count);
        }
    }
    std::array<std::uint8_t, kScanStateBlockSize> out{};
    std::memcpy(out.data(), w.data().data(), out.size());
    return out;
}

ScanInfoRecord ScanInfoRecord::Parse(const std::uint8_t* block)
{
    const ByteReader r(block, kScanStateBlockSize);
    ScanInfoRecord info;
    info.DateText = getWide(r, I::Date, I::DateUnits);
    info.Description = getWide(r, I::Description, I::DescriptionUnits);
    info.FileKind = r.u8or(I::FileKind);
    // The count is kept as read, even above kFurtherSampleRoom; just the loop is capped, so code
    // that walks FurtherSamples by this count needs the same cap.
    info.FurtherSampleCount = r.u8or(kFurtherSampleCountAt);
    for (std::size_t i = 0; i < std::min<std::size_t>(info.FurtherSampleCount, kFurtherSampleRoom); ++i) {
        const std::size_t at = kFurtherSampleAt + kFurtherSampleBytes * i;
        info.FurtherSamples[i] = {r.le64or(at), r.le32or(at + 8), r.u8or(at + 12)};
    }
    return info;
}

// Month and day are not padded, and the day name follows the default locale: 7 March 2024,
// 09:05:02 gives "2024-3-7 Thu 09:05:02" in English. The text is therefore for display, not for
// sorting or parsing. The time is taken as it stands in the given value, with no change of time
// zone.
QString ScanStateDateText(const QDateTime& when)
{
    const QDate d = when.date();
    return QStringLiteral("%1-%2-%3 %4 %5")
        .arg(d.year())
        .arg(d.month())
        .arg(d.day())
        .arg(QLocale().dayName(d.dayOfWeek(), QLocale::ShortFormat))
        .arg(when.time().toString(QStringLiteral("hh:mm:ss")));
}
