/*
 * Turns a scan into the bytes of a scan-state file and reads such a file back, in a fixed order:
 * two head blocks, tables that depend on the scan kind, drive list, scanned drive, then found
 * items up to the end. Header counts and lengths decide where the tables end, so
 * WriteScanStateFile and ReadScanStateFile must take the same branches in the same order. The
 * writer compares its tables with the header, while the reader moves a Cursor through the file and
 * notes finished sections in Layout. Found items are written by a callback and only counted on
 * reading.
 */
#include "scanstate/ScanStateFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QIODevice>
#include <algorithm>
#include <cstring>

#include "devices/ByteReader.h"
#include "devices/DiskInfoIo.h"
#include "devices/DriveRecordIo.h"
#include "scanstate/ScannerTables.h"
#include "store/FoundItemRecord.h"

namespace {

// Largest piece handed to the device in one call, and the fill level at which the row and
// file-node buffers are flushed, so copying a big section needs about 1 MiB of buffer.
constexpr std::size_t kChunk = std::size_t(1) << 20;

QString tr(const char* text)
{
    return QCoreApplication::translate("ScanStateFile", text);
}

// The part is a plain English section name; it goes through tr as well, so both the sentence and
// the name inside it can be translated.
QString damaged(const char* part)
{
    return tr("The scan information file is damaged (%1).").arg(tr(part));
}

// Decides how many record bytes follow a node in the drive list. The writer and the reader both
// ask it; a type added here changes the layout of the file on both sides.
bool diskFormOnFile(std::uint8_t nodeType)
{
    switch (nodeType) {
    case NodeFixedDisk: case NodeRemovableDisk: case NodeOptical: case NodeImageDisk: case NodeImageOptical:
    case NodeImageRemovable:
        return true;
    default:
        return false;
    }
}

QString kindName(std::uint8_t kind)
{
    // Anything that is neither FAT nor exFAT comes out as NTFS, so callers must pass one of the
    // three kinds; kindDisagrees handles 0 before it asks for the second name.
    return kind == ScanKindFat ? QStringLiteral("FAT") : kind == ScanKindExFat ? QStringLiteral("exFAT")
                                                                              : QStringLiteral("NTFS");
}

// The kind a scan of a volume of this subtype byte (+18) or scanned-drive
// record is saved as (0: none): a save takes it from the scanned drive, so
// the header, its tables and the scanned drive agree in every file this
// program writes.
std::uint8_t kindOfSubtype(std::uint8_t subtype)
{
    switch (subtype) {
    case FsSubFat12: case FsSubFat16: case FsSubFat32: case FsSubRaw: return ScanKindFat;
    case FsSubExFat: return ScanKindExFat;
    case FsSubNtfs: return ScanKindNtfs;
    default: return 0;
    }
}

std::uint8_t kindOfRecord(const DriveRecord& rec)
{
    // RAW is tested before FsCode, so a RAW volume counts as a FAT scan whatever its code says, in
    // step with kindOfSubtype.
    if (rec.FsSubtype == FsSubRaw) return ScanKindFat;
    switch (rec.FsCode) {
    case FsCodeFat: return ScanKindFat;
    case FsCodeExFat: return ScanKindExFat;
    case FsCodeNtfs: return ScanKindNtfs;
    default: return 0;
    }
}

QString kindDisagrees(std::uint8_t kind, std::uint8_t other)
{
    const QString text =
        other == 0 ? QCoreApplication::translate("ScanStateFile",
                                                 "The scan information file is damaged: its header names a scan of "
                                                 "%1, but the rest of it names no file system.")
                   : QCoreApplication::translate("ScanStateFile",
                                                 "The scan information file is damaged: its header names a scan of "
                                                 "%1, but its tables and scanned volume are those of %2.");
    return other == 0 ? text.arg(kindName(kind)) : text.arg(kindName(kind), kindName(other));
}

// Of the six types stored in disk form, only these two have an identification block after the
// record. Both directions use this test, otherwise the following entry would be read from the
// wrong offset.
bool identificationFollows(std::uint8_t nodeType)
{
    return nodeType == NodeFixedDisk || nodeType == NodeImageDisk;
}

// The record in the form the file holds for the node's type. A record made
// in the other form (a RAID disk's) is carried over field by field.
std::unique_ptr<DriveRecord> recordInForm(const DriveRecord* rec, RecordForm form)
{
    // A node without a record still gets an empty one, because the reader expects record bytes
    // after every node of the drive list.
    if (!rec) return form == RecordForm::Disk ? DriveRecord::MakeDisk() : DriveRecord::MakeVolume();
    // A clone and not the original: SerializeDriveListEntry changes the folder-cluster count of
    // what it gets back.
    if (rec->Form == form) return rec->Clone();
    if (form == RecordForm::Disk) {
        auto d = DriveRecord::MakeDisk();
        d->DiskDriveId = rec->HostDriveId;
        d->DiskSectors = rec->SectorCount;
        d->DiskBytesPerSector = rec->VolumeBytesPerSector;
        d->DiskSizeText = rec->VolumeSizeText;
        return d;
    }
    // Disk to volume. The drive id goes into both VolumeLetter and HostDriveId, and the way back
    // above reads HostDriveId, SectorCount, sector size and size text, so these four values
    // survive a save and a load. Other fields of the disk form are not carried over.
    auto v = DriveRecord::MakeVolume();
    v->VolumeLetter = rec->DiskDriveId;
    v->HostDriveId = rec->DiskDriveId;
    v->SectorCount = rec->DiskSectors;
    v->EndSector = rec->DiskSectors;
    v->VolumeBytesPerSector = rec->DiskBytesPerSector;
    v->VolumeSizeText = rec->DiskSizeText;
    return v;
}

void append(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& bytes)
{
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// A short write counts as a failure, and zero bytes succeed without touching the device. For
// example, 2.5 MiB goes out as pieces of 1, 1 and 0.5 MiB.
bool writeAll(QIODevice& out, const void* data, std::size_t n)
{
    const char* p = static_cast<const char*>(data);
    while (n) {
        const qint64 piece = qint64(std::min(n, kChunk));
        if (out.write(p, piece) != piece) return false;
        p += piece;
        n -= std::size_t(piece);
    }
    return true;
}

// Copies a section the caller supplies piece by piece. The first argument given to read is the
// offset within that section, not within the file. A missing read function is a failure even for
// zero bytes.
bool writeStreamed(QIODevice& out, const std::function<bool(std::uint64_t, std::uint8_t*, std::size_t)>& read,
                   std::uint64_t bytes)
{
    if (!read) return false;
    std::vector<std::uint8_t> buffer(std::size_t(std::min<std::uint64_t>(bytes, kChunk)));
    for (std::uint64_t done = 0; done < bytes;) {
        const std::size_t n = std::size_t(std::min<std::uint64_t>(bytes - done, kChunk));
        if (!read(done, buffer.data(), n)) return false;
        if (!writeAll(out, buffer.data(), n)) return false;
        done += n;
    }
    return true;
}

// Sequential, whole reads of a random-access device, with the bytes left.
class Cursor {
public:
    // The size is taken once, and a negative one becomes 0 before the unsigned conversion.
    // Counting starts at 0, so the device must stand at its beginning and must not be moved by
    // others while the cursor is in use.
    explicit Cursor(QIODevice& in) : in_(in), size_(std::uint64_t(std::max<qint64>(in.size(), 0))) {}
    std::uint64_t pos() const { return pos_; }
    std::uint64_t left() const { return size_ > pos_ ? size_ - pos_ : 0; }
    bool read(void* out, std::uint64_t n)
    {
        // The whole request is checked before a byte is read, and pos_ moves only after all of it
        // arrived. After a failure in the middle the device may stand further on than pos_, so the
        // caller has to give up.
        if (n > left()) return false;
        char* p = static_cast<char*>(out);
        for (std::uint64_t done = 0; done < n;) {
            const qint64 got = in_.read(p + done, qint64(std::min<std::uint64_t>(n - done, kChunk)));
            if (got <= 0) return false;
            done += std::uint64_t(got);
        }
        pos_ += n;
        return true;
    }
    bool read(std::vector<std::uint8_t>& out, std::uint64_t n)
    {
        // Checked before the resize, so a damaged length cannot ask for more memory than the file
        // has bytes left.
        if (n > left()) return false;
        out.resize(std::size_t(n));
        return read(out.data(), n);
    }
    bool skip(std::uint64_t n)
    {
        if (n > left()) return false;
        if (!in_.seek(qint64(pos_ + n))) return false;
        pos_ += n;
        return true;
    }
    // Copies n bytes into a file.
    bool copyTo(QFile& file, std::uint64_t n)
    {
        // The pieces go through read, which advances pos_, so nothing is added to it here.
        // Flushing the target file is left to the caller.
        if (n > left()) return false;
        std::vector<std::uint8_t> buffer(std::size_t(std::min<std::uint64_t>(n, kChunk)));
        for (std::uint64_t done = 0; done < n;) {
            const std::size_t piece = std::size_t(std::min<std::uint64_t>(n - done, kChunk));
            if (!read(buffer.data(), piece)) return false;
            if (file.write(reinterpret_cast<const char*>(buffer.data()), qint64(piece)) != qint64(piece)) return false;
            done += piece;
        }
        return true;
    }

private:
    QIODevice& in_;
    std::uint64_t size_;
    std::uint64_t pos_ = 0;
};

// Remembers where a section begins when it is constructed; done() adds name, start and length to
// Layout. It is called only after the section was read whole, so a section that failed does not
// appear there.
struct SectionMark {
    ScanStateContents& out;
    Cursor& c;
    QString name;
    std::uint64_t start;
    SectionMark(ScanStateContents& o, Cursor& cur, const char* n) : out(o), c(cur), name(QString::fromLatin1(n)), start(cur.pos()) {}
    void done() { out.Layout.push_back({name, start, c.pos() - start}); }
};

// Reads what SerializeDriveListEntry writes: the node, its record in file form, then either the
// identification of a disk or the folder clusters of a volume. The node receives its record only
// when everything was read.
bool readDriveListEntry(Cursor& c, DriveNode& node)
{
    std::uint8_t raw[kDriveNodeSize];
    if (!c.read(raw, sizeof raw) || !ParseDriveNode(raw, sizeof raw, node)) return false;
    const RecordForm form = diskFormOnFile(node.NodeType) ? RecordForm::Disk : RecordForm::Volume;
    std::vector<std::uint8_t> record;
    if (!c.read(record, DriveRecordSize(form))) return false;
    std::unique_ptr<DriveRecord> rec = ParseDriveRecord(record.data(), record.size(), form);
    if (!rec) return false;
    if (form == RecordForm::Disk) {
        if (identificationFollows(node.NodeType)) {
            std::vector<std::uint8_t> info;
            // The length of the identification is known only from its own fixed part, so that is
            // read and parsed first. Its attribute count, once checked against the maximum, gives
            // the size of the entries; then both parts are joined and parsed as one.
            if (!c.read(info, DiskInfoBlock::kSize)) return false;
            const std::optional<DiskInfoBlock> head = ParseDiskInfoBlock(info.data(), info.size());
            if (!head || head->AttributeCount > DiskInfoBlock::kMaxAttributes) return false;
            std::vector<std::uint8_t> entries;
            if (!c.read(entries, std::uint64_t(head->AttributeCount) * SmartAttributeEntry::kSize)) return false;
            append(info, entries);
            std::optional<DiskInfoBlock> block = ParseDiskInfo(info.data(), info.size());
            if (!block) return false;
            rec->DiskInfo = std::make_unique<DiskInfoBlock>(std::move(*block));
        }
    } else {
        const std::uint64_t count = rec->FolderClusterCount;
        if (count != 0) {
            // Dividing what is left avoids multiplying an unchecked count. With 10 bytes left, 10
            // / 4 gives 2, so a count of 3 is refused.
            if (count > c.left() / 4) return false;
            std::vector<std::uint8_t> clusters;
            if (!c.read(clusters, count * 4)) return false;
            const ByteReader r(clusters.data(), clusters.size());
            rec->FolderClusters.resize(std::size_t(count));
            for (std::size_t i = 0; i < rec->FolderClusters.size(); ++i) rec->FolderClusters[i] = r.le32or(4 * i);
        }
    }
    // A RAID disk keeps its disk form in memory.
    if (RecordFormOf(node.NodeType) != form) rec = recordInForm(rec.get(), RecordFormOf(node.NodeType));
    node.NodeRecord = std::move(rec);
    return true;
}

}  // namespace

// Shared by both directions: SerializeScannedDrive adds a record only for these types, and the
// reader refuses a scanned drive of another type, since it always expects a record there.
bool ScannedDriveHasRecord(std::uint8_t nodeType)
{
    switch (nodeType) {
    case NodeVolume: case NodeLostQuick: case NodeLostDeep: case NodeImageVolume: case NodeImagePartition:
    case NodeImageLostQuick: case NodeImageLostDeep:
        return true;
    default:
        return false;
    }
}

std::vector<std::uint8_t> SerializeDriveListEntry(const DriveNode& node)
{
    std::vector<std::uint8_t> out = SerializeDriveNode(node);
    const RecordForm form = diskFormOnFile(node.NodeType) ? RecordForm::Disk : RecordForm::Volume;
    std::unique_ptr<DriveRecord> rec = recordInForm(node.NodeRecord.get(), form);
    // The count is taken from the list actually written below, not from the record, because the
    // reader uses it to find the end of the entry.
    if (form == RecordForm::Volume) rec->FolderClusterCount = std::uint32_t(rec->FolderClusters.size());
    append(out, SerializeDriveRecord(*rec));
    if (form == RecordForm::Disk) {
        if (identificationFollows(node.NodeType)) {
            // Works on a copy, so cutting the attribute list to the maximum the reader accepts
            // leaves the drive in memory as it is. A disk without identification gets an empty
            // block, which keeps the layout the same.
            DiskInfoBlock block = rec->DiskInfo ? *rec->DiskInfo : DiskInfoBlock{};
            if (block.AttributeList.size() > DiskInfoBlock::kMaxAttributes)
                block.AttributeList.resize(DiskInfoBlock::kMaxAttributes);
            block.AttributeCount = std::uint8_t(block.AttributeList.size());
            append(out, SerializeDiskInfo(block));
        }
    } else {
        // Lowest byte first, as the reader's le32or expects: 0x01020304 is stored as 04 03 02 01.
        for (std::uint32_t cluster : rec->FolderClusters)
            for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(cluster >> (8 * i)));
    }
    return out;
}

std::vector<std::uint8_t> SerializeScannedDrive(const DriveNode& node)
{
    std::vector<std::uint8_t> out = SerializeDriveNode(node);
    if (ScannedDriveHasRecord(node.NodeType)) {
        // Only the record: its folder-cluster count says what the drive had.
        append(out, SerializeDriveRecord(*recordInForm(node.NodeRecord.get(), RecordForm::Volume)));
    }
    return out;
}

// Writes the sections front to back. A mismatch may be found after earlier sections have already
// gone out, so on false the caller must discard the output; error then holds the reason.
bool WriteScanStateFile(QIODevice& out, const ScanStateSaveData& data,
                        const std::function<bool(QIODevice&)>& writeItems, QString& error)
{
    const ScanStateHeader& h = data.Header;
    // Both helpers set the error and return false, so a failing step can end with a single return.
    const auto writeFailed = [&] {
        error = tr("The scan information could not be written: %1").arg(out.errorString());
        return false;
    };
    const auto mismatch = [&](const char* part) {
        error = tr("The scan information is not consistent (%1); nothing was saved.").arg(tr(part));
        return false;
    };
    const auto header = h.Serialize();
    const auto info = data.Info.Serialize();
    if (!writeAll(out, header.data(), header.size()) || !writeAll(out, info.data(), info.size())) return writeFailed();

    std::vector<std::uint8_t> bytes;
    const auto writeRows = [&] {
        // The header is already written and the reader sizes this section from RowCount, so a
        // different number of rows would shift everything after it.
        if (data.Rows.size() != h.RowCount) return mismatch("found-record rows");
        bytes.clear();
        for (const ntfs::MftRecordRef& row : data.Rows) {
            AppendMftRecordRef(bytes, row);
            if (bytes.size() >= kChunk) {
                if (!writeAll(out, bytes.data(), bytes.size())) return writeFailed();
                bytes.clear();
            }
        }
        return writeAll(out, bytes.data(), bytes.size()) || writeFailed();
    };
    switch (h.Kind) {
    case ScanKindFat:
        // With a FatChoice of 2 the file holds no FAT copy, and the reader skips it by the same
        // test. Otherwise FatLength counts units of 512 bytes: 8 means 4096 bytes.
        if (h.FatChoice != 2) {
            if (data.FatCopy.size() != std::uint64_t(h.FatLength) * 512) return mismatch("FAT copy");
            if (!writeAll(out, data.FatCopy.data(), data.FatCopy.size())) return writeFailed();
        }
        if (h.ClusterMapBytes != 0) {
            if (data.ClusterMap.size() != h.ClusterMapBytes) return mismatch("cluster map");
            if (!writeAll(out, data.ClusterMap.data(), data.ClusterMap.size())) return writeFailed();
        }
        if (!writeRows()) return false;
        break;
    case ScanKindExFat:
        if (h.FatChoice != 2 && !writeStreamed(out, data.ReadFatCopy, std::uint64_t(h.FatLength) * 512)) {
            error = tr("The scanner's copy of the FAT could not be read, or the file not written.");
            return false;
        }
        // The exFAT map is padded to whole 512-byte blocks: 513 bytes give (513 + 511) / 512 = 2
        // blocks, so 1024 are written. The reader rounds the same way. The FAT map above is stored
        // at its exact length.
        if (h.ClusterMapBytes != 0 &&
            !writeStreamed(out, data.ReadClusterMap, (std::uint64_t(h.ClusterMapBytes) + 511) / 512 * 512)) {
            error = tr("The scanner's cluster map could not be read, or the file not written.");
            return false;
        }
        if (!writeRows()) return false;
        break;
    case ScanKindNtfs:
        // Rows and runs exclude each other, and rows come first. When there are no rows, the
        // reader also requires HasMftRuns to be 1 exactly if MftRunCount is not zero, so the
        // caller must set the two together.
        if (h.RowCount != 0) {
            if (!writeRows()) return false;
        } else if (h.MftRunCount != 0) {
            if (data.Runs.size() != h.MftRunCount || h.MftRunBytes != h.MftRunCount * kDataRunEntrySize)
                return mismatch("$MFT runs");
            bytes.clear();
            for (const ntfs::DataRunEntry& e : data.Runs) AppendDataRunEntry(bytes, e);
            if (!writeAll(out, bytes.data(), bytes.size())) return writeFailed();
        }
        if (data.FileNodes.size() != h.FileNodeCount) return mismatch("file nodes");
        bytes.clear();
        for (const ntfs::NtfsFileNode& node : data.FileNodes) {
            AppendNtfsFileNode(bytes, node);
            if (bytes.size() >= kChunk) {
                if (!writeAll(out, bytes.data(), bytes.size())) return writeFailed();
                bytes.clear();
            }
        }
        if (!writeAll(out, bytes.data(), bytes.size())) return writeFailed();
        break;
    default:
        return mismatch("kind");
    }
    // These bytes arrive already serialized and are not checked here. The drive list must hold
    // exactly Header.DriveCount entries, since the reader goes by that count.
    if (!writeAll(out, data.DriveListBytes.data(), data.DriveListBytes.size()) ||
        !writeAll(out, data.ScannedDriveBytes.data(), data.ScannedDriveBytes.size()))
        return writeFailed();
    // The items must come last: no count of them is written here, and the reader takes everything
    // after the scanned drive as items.
    if (writeItems && !writeItems(out)) return writeFailed();
    return true;
}

// Defined here, where DriveNode is a complete type, because destroying the owned nodes needs that.
ScanStateContents::ScanStateContents() = default;
ScanStateContents::~ScanStateContents() = default;
ScanStateContents::ScanStateContents(ScanStateContents&&) noexcept = default;
ScanStateContents& ScanStateContents::operator=(ScanStateContents&&) noexcept = default;

// Fills out as it goes, so after a false return it may hold the sections read so far and must not
// be used as a whole scan. In Layout mode the exFAT copies are skipped over instead of being
// extracted.
bool ReadScanStateFile(QIODevice& in, ScanStateContents& out, QString& error, ScanStateReadMode mode,
                       const QString& tempRoot)
{
    out = ScanStateContents{};
    // The cursor needs a known size and seeking, so pipes and similar devices are refused; the
    // seek puts the device where the cursor starts counting.
    if (in.isSequential() || !in.seek(0)) {
        error = tr("The scan information file cannot be read.");
        return false;
    }
    Cursor c(in);
    // Both head blocks are read in one go, and the banner is checked before any field is parsed.
    // That is why their two Layout entries are added by hand below.
    if (!c.read(out.HeadBlocks.data(), kScanStateHeadBytes) || !HasScanStateBanner(out.HeadBlocks.data())) {
        error = tr("It is not a valid scan file.");
        return false;
    }
    out.Header = ScanStateHeader::Parse(out.HeadBlocks.data());
    out.Info = ScanInfoRecord::Parse(out.HeadBlocks.data() + kScanStateBlockSize);
    out.Layout.push_back({QStringLiteral("header"), 0, kScanStateBlockSize});
    out.Layout.push_back({QStringLiteral("scan info"), kScanStateBlockSize, kScanStateBlockSize});
    if (out.Info.FileKind != kScanStateFileKind) {
        error = tr("It is not a valid scan file.");
        return false;
    }
    const ScanStateHeader& h = out.Header;
    if (h.Kind != ScanKindFat && h.Kind != ScanKindExFat && h.Kind != ScanKindNtfs) {
        error = tr("The scan information file holds a scan of a kind this program does not read.");
        return false;
    }
    // The kind byte decides how every later section is read: it must agree
    // with the header's own file-system byte.
    if (const std::uint8_t bySubtype = kindOfSubtype(h.FsSubtype); bySubtype != h.Kind) {
        error = kindDisagrees(h.Kind, bySubtype);
        return false;
    }

    // ---- Section 3
    const auto readRows = [&]() {
        SectionMark mark(out, c, "found-record rows");
        // Bounds the count by the bytes left before memory is reserved for the rows.
        if (h.RowCount > c.left() / kMftRecordRefSize) return false;
        std::vector<std::uint8_t> bytes;
        if (!c.read(bytes, std::uint64_t(h.RowCount) * kMftRecordRefSize)) return false;
        const ByteReader r(bytes.data(), bytes.size());
        out.Rows.resize(h.RowCount);
        for (std::size_t i = 0; i < out.Rows.size(); ++i) out.Rows[i] = ParseMftRecordRef(r, i * kMftRecordRefSize);
        mark.done();
        return true;
    };
    const auto sideFile = [&](const char* section, OwnedFd& into, std::uint64_t bytes) {
        SectionMark mark(out, c, section);
        if (bytes > c.left()) return false;
        if (mode == ScanStateReadMode::Layout) {
            if (!c.skip(bytes)) return false;
            mark.done();
            return true;
        }
        // A scratch file without a name: nothing of it remains once it is
        // closed, however the process ends.
        const QString root = tempRoot.isEmpty() ? QDir::tempPath() : tempRoot;
        OwnedFd fd(OpenScratchFile(root));
        if (!fd.valid()) return false;
        QFile file;
        // DontCloseHandle leaves the descriptor open when the QFile closes, since fd still owns it
        // and passes it on.
        if (!file.open(fd.get(), QIODevice::WriteOnly, QFileDevice::DontCloseHandle)) return false;
        // The flush forces buffered bytes out while a failure can still be noticed. On failure fd
        // closes the scratch file and into stays unset. On success the descriptor's position is at
        // the end of the copy, so a reader must rewind or use offsets.
        const bool ok = c.copyTo(file, bytes) && file.flush();
        file.close();
        if (!ok || file.error() != QFileDevice::NoError) return false;
        into = std::move(fd);
        mark.done();
        return true;
    };
    switch (h.Kind) {
    case ScanKindFat: {
        if (h.FatChoice != 2) {
            SectionMark mark(out, c, "FAT copy");
            // Widened before multiplying: a FatLength of 8388608 gives 4294967296 bytes, which
            // would wrap to 0 in 32 bits and pass the limit.
            const std::uint64_t n = std::uint64_t(h.FatLength) * 512;
            if (n > kMaxFatCopyBytes || !c.read(out.FatCopy, n)) {
                error = damaged("FAT copy");
                return false;
            }
            mark.done();
        }
        if (h.ClusterMapBytes != 0) {
            SectionMark mark(out, c, "cluster map");
            if (h.ClusterMapBytes > kMaxFatClusterMapBytes || !c.read(out.ClusterMap, h.ClusterMapBytes)) {
                error = damaged("cluster map");
                return false;
            }
            mark.done();
        }
        if (!readRows()) {
            error = damaged("found-record rows");
            return false;
        }
        break;
    }
    case ScanKindExFat: {
        // Unlike the FAT kind, which keeps its tables in memory, exFAT copies go to scratch files.
        // The limits are checked first, so an oversized section is refused before anything is
        // copied.
        const std::uint64_t fatBytes = std::uint64_t(h.FatLength) * 512;
        if (h.FatChoice != 2 && (fatBytes > kMaxExFatCopyBytes || !sideFile("FAT copy", out.ExFatCopy, fatBytes))) {
            error = damaged("FAT copy");
            return false;
        }
        const std::uint64_t mapBytes = (std::uint64_t(h.ClusterMapBytes) + 511) / 512 * 512;
        if (h.ClusterMapBytes != 0 && (mapBytes > kMaxExFatClusterMapBytes || !sideFile("cluster map", out.ExFatClusterMap, mapBytes))) {
            error = damaged("cluster map");
            return false;
        }
        if (!readRows()) {
            error = damaged("found-record rows");
            return false;
        }
        break;
    }
    case ScanKindNtfs: {
        if (h.RowCount != 0) {
            if (!readRows()) {
                error = damaged("found-record rows");
                return false;
            }
        } else {
            // The runs are there exactly when the header says it holds them.
            const bool held = h.HasMftRuns == 1;
            // Also ties the byte length to the count, so a count of 0 must come with 0 bytes. When
            // the file has rows, these run fields are not looked at.
            if (held != (h.MftRunCount != 0) || std::uint64_t(h.MftRunBytes) != std::uint64_t(h.MftRunCount) * kDataRunEntrySize ||
                h.MftRunCount > c.left() / kDataRunEntrySize) {
                error = damaged("$MFT runs");
                return false;
            }
            if (held) {
                SectionMark mark(out, c, "$MFT runs");
                std::vector<std::uint8_t> bytes;
                if (!c.read(bytes, h.MftRunBytes)) {
                    error = damaged("$MFT runs");
                    return false;
                }
                const ByteReader r(bytes.data(), bytes.size());
                out.Runs.resize(h.MftRunCount);
                for (std::size_t i = 0; i < out.Runs.size(); ++i) out.Runs[i] = ParseDataRunEntry(r, i * kDataRunEntrySize);
                mark.done();
            }
        }
        SectionMark mark(out, c, "file nodes");
        // Only the fixed part of the nodes is covered here; the payloads are checked one by one in
        // the loop. It keeps the reserve below in proportion to the file's size.
        if (h.FileNodeCount > c.left() / kNtfsFileNodeSize) {
            error = damaged("file nodes");
            return false;
        }
        out.FileNodes.reserve(h.FileNodeCount);
        for (std::uint32_t i = 0; i < h.FileNodeCount; ++i) {
            std::uint8_t raw[kNtfsFileNodeSize];
            std::uint32_t payload = 0;
            if (!c.read(raw, sizeof raw)) {
                error = damaged("file nodes");
                return false;
            }
            // The fixed part tells how long the payload directly behind it is. The limit is tested
            // before reading, and a length of 0 leaves the payload empty.
            ntfs::NtfsFileNode node = ParseNtfsFileNode(ByteReader(raw, sizeof raw), 0, payload);
            if (payload > kMaxFileNodePayload || !c.read(node.payload, payload)) {
                error = damaged("file nodes");
                return false;
            }
            out.FileNodes.push_back(std::move(node));
        }
        mark.done();
        break;
    }
    }

    // ---- Section 4: a node and a record at the least per entry.
    {
        SectionMark mark(out, c, "drive list");
        if (h.DriveCount > c.left() / (kDriveNodeSize + kDiskRecordSize)) {
            error = damaged("drive list");
            return false;
        }
        for (std::uint16_t i = 0; i < h.DriveCount; ++i) {
            auto node = std::make_unique<DriveNode>();
            if (!readDriveListEntry(c, *node)) {
                error = damaged("drive list");
                return false;
            }
            out.DriveList.push_back(std::move(node));
        }
        mark.done();
    }

    // ---- Section 5
    {
        SectionMark mark(out, c, "scanned drive");
        std::uint8_t raw[kDriveNodeSize];
        auto node = std::make_unique<DriveNode>();
        // The type has to be one that carries a record; otherwise the fixed-size read below would
        // take bytes of the found items for it.
        if (!c.read(raw, sizeof raw) || !ParseDriveNode(raw, sizeof raw, *node) ||
            !ScannedDriveHasRecord(node->NodeType)) {
            error = damaged("scanned drive");
            return false;
        }
        std::uint8_t record[kVolumeRecordSize];
        if (!c.read(record, sizeof record)) {
            error = damaged("scanned drive");
            return false;
        }
        // The folder clusters themselves are not stored with the scanned drive.
        node->NodeRecord = ParseDriveRecord(record, sizeof record, RecordForm::Volume);
        if (!node->NodeRecord) {
            error = damaged("scanned drive");
            return false;
        }
        // A save takes its kind from the scanned volume; one that disagrees
        // would be read, and saved again, through another scanner. A record
        // that names no file system of the three says nothing either way.
        if (const std::uint8_t byRecord = kindOfRecord(*node->NodeRecord); byRecord != 0 && byRecord != h.Kind) {
            error = kindDisagrees(h.Kind, byRecord);
            return false;
        }
        out.ScannedDrive = std::move(node);
        mark.done();
    }

    // ---- Section 6: whole entries up to the end.
    {
        SectionMark mark(out, c, "found items");
        // Items are walked but not kept. The offset lets a later pass start at the first one, and
        // StreamEntries tells how many to expect.
        out.StreamOffset = c.pos();
        // Room for the longest entry: the length byte is at most 255 and counts units of two
        // bytes, so up to 510 bytes follow the fixed record.
        std::uint8_t body[kFoundItemRecordSize + 2 * 255];
        // The file must end exactly on an entry boundary; a single stray byte at the end makes it
        // damaged. No items at all is valid and leaves the count at 0. An entry with length byte 3
        // takes 1 + kFoundItemRecordSize + 6 bytes.
        while (c.left() != 0) {
            std::uint8_t n = 0;
            if (!c.read(&n, 1) || !c.read(body, kFoundItemRecordSize + 2 * std::size_t(n))) {
                error = damaged("found items");
                return false;
            }
            ++out.StreamEntries;
        }
        mark.done();
    }
    return true;
}
