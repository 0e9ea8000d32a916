/*
 * Saves the lost volumes of the drive list to a scan file and loads such a file back into the
 * list. The file is two 1024-byte header blocks, one with the volume count and one with the date
 * and source, then an entry per volume: drive node, volume record and folder cluster list. Saving
 * copies its data under DriveListLock() and writes after releasing it. Loading parses the bytes
 * without touching shared state, then finds the sources again, and only then replaces the volumes
 * of an earlier load. Disks are recognised by description and size text, so saving and loading
 * must build both alike.
 */
#include "lostpartition/LostVolumeFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMutexLocker>
#include <QSaveFile>
#include <cstring>

#include "devices/BlockSource.h"
#include "devices/ByteReader.h"
#include "devices/ByteWriter.h"
#include "devices/DriveRecordIo.h"
#include "devices/GlobalApp.h"
#include "devices/SizeText.h"
#include "devices/WrittenFile.h"
#include "lostpartition/ImageDataLength.h"
#include "scanstate/ScanFileBanner.h"

namespace {

// The offsets are the file's layout, so changing one makes saved files unreadable. kCountOffset
// lies in the first block, the others in the second. Units are UTF-16 and take two bytes: 32 from
// offset 0 end at 64, where the source begins, and 260 from 64 end at 584, the kind byte. The 32
// bytes of size text from 589 end at 621, the source's kind.
constexpr std::size_t kBlockBytes = 1024;
constexpr std::size_t kCountOffset = 100;
constexpr std::size_t kDateOffset = 0, kDateUnits = 32;
constexpr std::size_t kSourceOffset = 64, kSourceUnits = 260;
constexpr std::size_t kKindOffset = 584;
constexpr std::size_t kSizeTextOffset = 589, kSizeTextBytes = 32;
constexpr std::size_t kSourceKindOffset = 621;
// No lost-volume file comes near this; a larger one is not read into memory.
constexpr qint64 kMaxFileBytes = qint64(256) << 20;

// Lost finds differ in two ways, quick or deep and disk or image. The deep kinds alone may carry
// folder clusters in a file, and the image kinds are tied to their source by path instead of drive
// number.
bool isLostKind(std::uint8_t kind)
{
    return kind == NodeLostQuick || kind == NodeLostDeep || kind == NodeImageLostQuick || kind == NodeImageLostDeep;
}
bool isDeepKind(std::uint8_t kind)
{
    return kind == NodeLostDeep || kind == NodeImageLostDeep;
}
bool isImageKind(std::uint8_t kind)
{
    return kind == NodeImageLostQuick || kind == NodeImageLostDeep;
}

// The context string is the key the translations are looked up under, so it has to stay the same
// as in the translation files.
QString tr(const char* text)
{
    return QCoreApplication::translate("LostVolumeFile", text);
}

// Month and day are not padded: 7 March 2024 at 09:05:02 gives "2024-3-7 Thu 09:05:02" with an
// English system locale. The day name follows the locale, and the parser hands the text back as it
// stands without turning it into a date.
QString dateText(const QDateTime& when)
{
    const QDate d = when.date();
    return QStringLiteral("%1-%2-%3 %4 %5")
        .arg(d.year())
        .arg(d.month())
        .arg(d.day())
        .arg(QLocale::system().dayName(d.dayOfWeek(), QLocale::ShortFormat), when.time().toString(QStringLiteral("hh:mm:ss")));
}

void putText(ByteWriter& w, std::size_t off, const QString& text, std::size_t units)
{
    const QString fitted = FitField(text, int(units));
    w.utf16(off, reinterpret_cast<const char16_t*>(fitted.constData()), std::size_t(fitted.size()), units);
}

// Ends at the first zero or at the field's last unit, so a completely filled field needs no
// terminator.
QString getText(const ByteReader& r, std::size_t off, std::size_t units)
{
    QString s;
    for (std::size_t i = 0; i < units; ++i) {
        const std::uint16_t u = r.le16or(off + 2 * i);
        if (u == 0) break;
        s.append(QChar(char16_t(u)));
    }
    return s;
}

// A zero-terminated text at off that must equal text.
bool textAt(const ByteReader& r, std::size_t off, const char* text, std::size_t bytesWithZero)
{
    return r.equals(off, text, bytesWithZero);
}

// The node's own size text goes before the disk record's. Both are cut to 31 bytes, which leaves
// room for a zero in the 32-byte field; since loading compares this result with the stored text,
// an uncut one could fail to match.
QByteArray sizeTextOf(const DriveNode& n)
{
    if (!n.NodeSize.isEmpty()) return n.NodeSize.left(int(kSizeTextBytes) - 1);
    if (n.NodeRecord && n.NodeRecord->Form == RecordForm::Disk)
        return n.NodeRecord->DiskSizeText.toLatin1().left(int(kSizeTextBytes) - 1);
    return {};
}

// Block B's source: the disk the first disk find lies on, else the image
// the first image find lies in. Called under DriveListLock().
LostVolumeSourceInfo describeSource(const DriveNode* head)
{
    LostVolumeSourceInfo s;
    const DriveNode* diskFind = nullptr;
    const DriveNode* imageFind = nullptr;
    for (const DriveNode* n = head; n; n = n->NextNode) {
        if (!n->NodeRecord) continue;
        if (!diskFind && (n->NodeType == NodeLostQuick || n->NodeType == NodeLostDeep)) diskFind = n;
        if (!imageFind && isImageKind(n->NodeType)) imageFind = n;
    }
    if (diskFind) {
        // The find knows its disk only by number, so the list is walked again for a disk record
        // with that DiskDriveId.
        const DriveId d = diskFind->NodeRecord->HostDriveId;
        for (const DriveNode* n = head; n; n = n->NextNode) {
            const DriveRecord* r = n->NodeRecord.get();
            if (!r || r->Form != RecordForm::Disk || r->DiskDriveId != d) continue;
            if (n->NodeType != NodeFixedDisk && n->NodeType != NodeRemovableDisk && n->NodeType != NodeRaidDisk) continue;
            s.description = LostVolumeDiskDescription(*n);
            s.sizeText = sizeTextOf(*n);
            s.kind = n->NodeType;
            return s;
        }
        // When the disk is not in the list the source stays empty; the image find is not tried in
        // its place.
        return s;
    }
    if (imageFind) {
        for (const DriveNode* n = head; n; n = n->NextNode) {
            if ((n->NodeType == NodeImageDisk || n->NodeType == NodeImageRemovable) && n->NodePath == imageFind->NodePath) {
                s.description = n->NodePath;
                s.sizeText = sizeTextOf(*n);
                s.kind = n->NodeType;
                return s;
            }
        }
        // The image has no node of its own in the list, so its path serves as the description and
        // its size is worked out from the data part of the file.
        s.description = imageFind->NodePath;
        s.sizeText = FormatSectorSize(ImageDataBytes(imageFind->NodePath) / kSectorSize).toLatin1();
        s.kind = NodeImageDisk;
    }
    return s;
}

}  // namespace

// Gives "Model (Serial)", with the translated "Untitled Disk" for a missing serial, or just
// "(Serial)" for a missing model. With neither, the number counts from kFirstPhysicalDiskId, so
// that id plus 2 gives "Disk 2". Loading finds the disk by comparing this text with the saved one,
// so a change of format cuts existing files off from their disks.
QString LostVolumeDiskDescription(const DriveNode& disk)
{
    const DriveRecord* r = disk.NodeRecord.get();
    if (r && r->DiskInfo) {
        const QString model = r->DiskInfo->Model().trimmed();
        const QString serial = r->DiskInfo->Serial().trimmed();
        if (!model.isEmpty() || !serial.isEmpty())
            return model + (model.isEmpty() ? QStringLiteral("(") : QStringLiteral(" (")) +
                   (serial.isEmpty() ? tr("Untitled Disk") : serial) + u')';
    }
    const int number = r ? int(r->DiskDriveId) - int(kFirstPhysicalDiskId) : 0;
    return tr("Disk") + u' ' + QString::number(number);
}

// Runs in three steps: serialise the entries and gather the source footprints under the lock,
// build the two header blocks, then check the destination and write. Returns false at the first
// failure, with the reason in error unless that is null.
bool SaveLostVolumeScanFile(const QString& path, QString* error, const QDateTime& when, const SourceFootprint& searched)
{
    const auto fail = [&](const QString& why) {
        if (error) *error = why;
        return false;
    };
    // Everything to write is taken under the lock, the writing done after.
    std::vector<std::vector<std::uint8_t>> entries;
    LostVolumeSourceInfo source;
    // The file goes onto none of the sources: the one searched, the current
    // one and those of every volume it lists.
    const DeviceTree tree = ReadDeviceTree();
    SourceFootprint sources = searched;
    {
        QMutexLocker lock(&DriveListLock());
        const DriveNode* head = App().DriveList;
        if (const DriveNode* current = App().CurrentDrive) sources.Add(FootprintOfNode(*current, tree));
        source = describeSource(head);
        for (const DriveNode* n = head; n; n = n->NextNode) {
            if (!isLostKind(n->NodeType) || !n->NodeRecord || n->NodeRecord->Form != RecordForm::Volume) continue;
            sources.Add(FootprintOfNode(*n, tree));
            // The list's length is the count the record carries; quick finds carry none.
            auto record = n->NodeRecord->Clone();
            // The changes go to the clone, so the volume in the drive list keeps its clusters. The
            // parser rejects a quick find with a nonzero count, which is why the list is emptied
            // before the count is taken.
            if (!isDeepKind(n->NodeType)) record->FolderClusters.clear();
            record->FolderClusterCount = std::uint32_t(record->FolderClusters.size());
            std::vector<std::uint8_t> bytes = SerializeDriveNode(*n);
            const std::vector<std::uint8_t> recordBytes = SerializeDriveRecord(*record);
            bytes.insert(bytes.end(), recordBytes.begin(), recordBytes.end());
            // The clusters follow the record as 32-bit little-endian numbers, so three of them add
            // 12 bytes. No other length is stored: FolderClusterCount alone tells the parser where
            // the next entry starts.
            ByteWriter list(record->FolderClusters.size() * 4);
            for (std::size_t i = 0; i < record->FolderClusters.size(); ++i) list.le32(4 * i, record->FolderClusters[i]);
            bytes.insert(bytes.end(), list.data().begin(), list.data().end());
            entries.push_back(std::move(bytes));
        }
    }
    // The count field has 16 bits; 65536 entries would be stored as 0.
    if (entries.size() > 0xFFFF) return fail(tr("Too many volumes to save in one file."));

    ByteWriter a(kBlockBytes);
    a.le16(kCountOffset, std::uint16_t(entries.size()));
    a.bytes(kScanFileBannerOffset, kScanFileBanner, sizeof kScanFileBanner);
    a.bytes(kScanFileCopyrightOffset, kScanFileCopyright, sizeof kScanFileCopyright);
    ByteWriter b(kBlockBytes);
    putText(b, kDateOffset, dateText(when), kDateUnits);
    putText(b, kSourceOffset, source.description, kSourceUnits);
    b.u8(kKindOffset, kLostVolumeScanKind);
    const QByteArray size = source.sizeText.left(int(kSizeTextBytes) - 1);
    b.bytes(kSizeTextOffset, size.constData(), std::size_t(size.size()));
    b.u8(kSourceKindOffset, source.kind);

    // This has to come after the loop above, which completes the footprints, and before the file
    // is opened, so that a refusal writes nothing.
    if (const OutputRefusal refusal = RefuseOutput(path, sources, tree); refusal != OutputRefusal::None)
        return fail(OutputRefusalText(refusal));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return fail(file.errorString());
    const auto put = [&](const std::vector<std::uint8_t>& bytes) {
        return file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) == qint64(bytes.size());
    };
    bool ok = put(a.data()) && put(b.data());
    // After a failed write the rest are skipped, so the error text read below belongs to the write
    // that failed.
    for (const auto& e : entries) ok = ok && put(e);
    if (!ok) {
        // Read before cancelWriting, which sets an error of its own on the file.
        const QString why = file.errorString();
        file.cancelWriting();
        return fail(why.isEmpty() ? tr("The file could not be written.") : why);
    }
    QString why;
    if (!CommitInPlace(file, path, &why)) return fail(why);
    return true;
}

// Works on the bytes alone and returns all the volumes or none: the first entry that breaks a rule
// ends the parse. Entries vary in length, so each one's position is known only once those before
// it have been read.
std::optional<ParsedLostVolumeFile> ParseLostVolumeFile(const QByteArray& bytes, QString* error)
{
    const auto fail = [&](const QString& why) -> std::optional<ParsedLostVolumeFile> {
        if (error) *error = why;
        return std::nullopt;
    };
    const ByteReader all(bytes.constData(), std::size_t(bytes.size()));
    if (all.size() < kLostVolumeHeaderBytes) return fail(tr("It is not a valid lost volume scan file."));
    const ByteReader a = all.sub(0, kBlockBytes);
    const ByteReader b = all.sub(kBlockBytes, kBlockBytes);
    if (!textAt(a, kScanFileBannerOffset, kScanFileBanner, sizeof kScanFileBanner) ||
        !textAt(a, kScanFileCopyrightOffset, kScanFileCopyright, sizeof kScanFileCopyright) ||
        b.u8or(kKindOffset) != kLostVolumeScanKind)
        return fail(tr("It is not a valid lost volume scan file."));

    ParsedLostVolumeFile out;
    out.source.dateText = getText(b, kDateOffset, kDateUnits);
    out.source.description = getText(b, kSourceOffset, kSourceUnits);
    // The field may be filled without a closing zero, so the search for one is bounded by its
    // size.
    const char* size = reinterpret_cast<const char*>(b.data() + kSizeTextOffset);
    out.source.sizeText = QByteArray(size, qsizetype(strnlen(size, kSizeTextBytes)));
    out.source.kind = b.u8or(kSourceKindOffset);

    const std::size_t count = a.le16or(kCountOffset);
    const auto damaged = [&](std::size_t entry) {
        return fail(tr("The lost volume scan file is damaged (volume %1).").arg(entry + 1));
    };
    std::size_t at = kLostVolumeHeaderBytes;
    for (std::size_t e = 0; e < count; ++e) {
        // The fixed part is checked to be in the file before either structure is read from it.
        if (!all.has(at, kDriveNodeSize + kVolumeRecordSize)) return damaged(e);
        DriveNode stored;
        ParseDriveNode(all.data() + at, kDriveNodeSize, stored);
        if (!isLostKind(stored.NodeType)) return damaged(e);
        auto record = ParseDriveRecord(all.data() + at + kDriveNodeSize, kVolumeRecordSize, RecordForm::Volume);
        if (!record) return damaged(e);
        at += kDriveNodeSize + kVolumeRecordSize;
        // File system code and subtype have to agree; for FAT a range of subtypes up to FsSubFat32
        // is accepted.
        const bool fsOk = (record->FsCode == FsCodeFat && record->FsSubtype <= FsSubFat32) ||
                          (record->FsCode == FsCodeExFat && record->FsSubtype == FsSubExFat) ||
                          (record->FsCode == FsCodeNtfs && record->FsSubtype == FsSubNtfs);
        if (!fsOk || record->StartSector > record->EndSector) return damaged(e);
        const std::uint32_t folders = record->FolderClusterCount;
        if (!isDeepKind(stored.NodeType) && folders != 0) return damaged(e);
        if (folders != 0) {
            // The count comes from the file, so the bytes must be there before memory is set
            // aside: a count of 1000000 needs 4000000 more bytes, or the entry is damaged.
            if (!all.has(at, std::size_t(folders) * 4)) return damaged(e);
            record->FolderClusters.resize(folders);
            for (std::uint32_t i = 0; i < folders; ++i) record->FolderClusters[i] = all.le32or(at + 4 * std::size_t(i));
            at += std::size_t(folders) * 4;
        }
        // The id, the kind and, for image finds, the path are carried over from the stored node;
        // its other fields are dropped. An image find without a path could not be tied to its
        // source, so it counts as damaged.
        auto node = std::make_unique<DriveNode>();
        node->NodeId = stored.NodeId;
        node->NodeType = stored.NodeType;
        if (isImageKind(stored.NodeType)) {
            if (stored.NodePath.isEmpty()) return damaged(e);
            node->NodePath = stored.NodePath;
        }
        node->NodeRecord = std::move(record);
        out.volumes.push_back(std::move(node));
    }
    // The entries have to end exactly at the end of the file; bytes left over mean that the count
    // and the contents disagree.
    if (at != all.size()) return fail(tr("The lost volume scan file is damaged (it goes on after its last volume)."));
    return out;
}

// All checks come before the first change to the drive list, so a load that fails leaves the list
// as it was. ok is set only at the very end.
LostVolumeLoadResult LoadLostVolumeScanFile(const QString& path)
{
    LostVolumeLoadResult result;
    QFile file;
    if (!OpenSourceFile(file, path, &result.error)) return result;
    if (file.size() > kMaxFileBytes) {
        result.error = tr("It is not a valid lost volume scan file.");
        return result;
    }
    const QByteArray bytes = file.readAll();
    // readAll reports a failed read only by returning fewer bytes, so the length is compared.
    if (bytes.size() != file.size()) {
        result.error = file.errorString();
        return result;
    }
    auto parsed = ParseLostVolumeFile(bytes, &result.error);
    if (!parsed) return result;
    result.source = parsed->source;

    // Find the sources again before anything changes.
    GlobalApp& g = App();
    {
        QMutexLocker lock(&DriveListLock());
        // The disk of the disk finds: described as block B says. The disk
        // under the stored number is preferred when it matches too.
        bool anyDiskFind = false;
        // Taken from the first disk find; the other disk finds have to carry the same number.
        DriveId storedDrive = 0;
        for (const auto& v : parsed->volumes) {
            if (!isImageKind(v->NodeType)) {
                anyDiskFind = true;
                storedDrive = v->NodeRecord->HostDriveId;
                break;
            }
        }
        std::uint64_t diskSectors = 0;
        DriveId disk = 0;
        if (anyDiskFind) {
            const DriveNode* match = nullptr;
            for (const DriveNode* n = g.DriveList; n; n = n->NextNode) {
                const DriveRecord* r = n->NodeRecord.get();
                if (!r || r->Form != RecordForm::Disk) continue;
                if (n->NodeType != NodeFixedDisk && n->NodeType != NodeRemovableDisk) continue;
                if (LostVolumeDiskDescription(*n) != parsed->source.description || sizeTextOf(*n) != parsed->source.sizeText)
                    continue;
                // The first match is kept unless a later one has the stored number. With two disks
                // of equal description and size, numbered 1 and 2, and 2 stored, disk 1 is taken
                // first and then replaced by disk 2.
                if (!match || r->DiskDriveId == storedDrive) match = n;
            }
            if (!match) {
                result.error = tr("The disk these volumes were found on is not attached: %1 (%2).")
                                   .arg(parsed->source.description, QString::fromLatin1(parsed->source.sizeText));
                return result;
            }
            disk = match->NodeRecord->DiskDriveId;
            diskSectors = match->NodeRecord->DiskSectors;
        }
        for (auto& v : parsed->volumes) {
            DriveRecord& r = *v->NodeRecord;
            std::uint64_t sectors = diskSectors;
            // Compared before HostDriveId is overwritten below with the number the disk has now,
            // which may differ from the one in the file.
            if (!isImageKind(v->NodeType) && r.HostDriveId != storedDrive) {
                // Block B describes one disk: volumes of another cannot be placed.
                result.error = tr("The file holds volumes of more than one disk.");
                return result;
            }
            if (isImageKind(v->NodeType)) {
                if (!QFileInfo(v->NodePath).isFile()) {
                    result.error = tr("The image these volumes were found in is missing: %1").arg(v->NodePath);
                    return result;
                }
                // An image that cannot be measured gives 0 sectors, so a volume with an EndSector
                // above 0 is then refused below.
                sectors = ImageDataBytes(v->NodePath) / kSectorSize;
                r.HostDriveId = kImageOrRaidDriveId;
            } else {
                r.HostDriveId = disk;
            }
            // A volume may end exactly at the sector count: for a source of 1000 sectors an
            // EndSector of 1000 passes and 1001 does not.
            if (r.EndSector > sectors) {
                result.error = tr("A volume of the file lies beyond the end of its source: %1").arg(r.VolumeRoot);
                return result;
            }
        }

        // Out with the volumes of an earlier load.
        DriveNode* kept = nullptr;
        DriveNode* keptTail = nullptr;
        DriveNode* n = g.DriveList;
        while (n) {
            // Fetched first, because n is deleted or has its link cleared below.
            DriveNode* next = n->NextNode;
            // Loaded volumes are marked by NodeFlags, set to 1 further down. The rest are linked
            // again in their old order, and CurrentDrive is cleared if it points to a node about
            // to be deleted.
            if ((n->NodeFlags & 0x0F) != 0) {
                if (g.CurrentDrive == n) g.CurrentDrive = nullptr;
                delete n;
            } else {
                n->NextNode = nullptr;
                if (keptTail) keptTail->NextNode = n;
                else kept = n;
                keptTail = n;
            }
            n = next;
        }
        g.DriveList = kept;
        // The cursor must not stay on a deleted node; it goes to the last node kept, or to null
        // when none is left.
        g.DriveListCursor = keptTail;
    }

    std::vector<bool> listed;
    for (auto& v : parsed->volumes) {
        v->NodeFlags = 1;
        const DriveRecord& r = *v->NodeRecord;
        // Worked out here because the volumes are moved away below. A deep find that is not NTFS
        // and has no folder clusters still joins the drive list but is left out of listedIds.
        listed.push_back(!isDeepKind(v->NodeType) || r.FsSubtype == FsSubNtfs || !r.FolderClusters.empty());
    }
    result.nodeIds = AppendDriveNodes(std::move(parsed->volumes), true);
    // Ids and flags are paired by position, so the ids have to come back in the order in which the
    // volumes were passed.
    for (std::size_t i = 0; i < result.nodeIds.size() && i < listed.size(); ++i)
        if (listed[i]) result.listedIds.push_back(result.nodeIds[i]);
    g.LostVolumeListLoaded = 1;
    g.LostVolumeScanSaved = 1;
    result.ok = true;
    return result;
}
