// ISO 9660 with Joliet, Rock Ridge and El Torito on one data track: the
// volume descriptors, path tables, the directory tree walk and the volumes
// of earlier sessions named by a session chain.
#include <QCoreApplication>
#include <algorithm>

#include "devices/GlobalApp.h"
#include "scanners/optical/CDFilesys.h"
#include "store/FoundItemStore.h"

namespace {

// The largest directory or path table read (in sectors); a longer one on a
// damaged disc is read only this far.
constexpr std::uint32_t kMaxDirectorySectors = 8192;
// With 2048-byte sectors this is 16 MiB, which bounds the buffer a damaged size field can ask for.
constexpr std::uint32_t kMaxPathTableSectors = 8192;
// Records of a session chain walked before the walk gives up.
constexpr int kMaxChainRecords = 4096;

// Rounds up: 2048 bytes take one sector, 2049 take two, and 0 takes none, so callers that need at
// least one sector must raise the result themselves.
std::uint32_t sectorsFor(std::uint64_t bytes)
{
    return std::uint32_t(std::min<std::uint64_t>((bytes + kUserSectorBytes - 1) / kUserSectorBytes, UINT32_MAX));
}

}  // namespace

// Both the root read in ReadPathTable and readDirectory take their cap from here, so one directory
// never fills more than this many sectors of memory.
std::uint32_t CDFilesys::directoryReadLimit() const
{
    return kMaxDirectorySectors;
}

void CDFilesys::readErrorText(const QString& what, std::uint32_t sector)
{
    emit ProcessInfo(what + tr("Disk Read Error on sector no ") + QString::number(sector));
}

void CDFilesys::fillDescriptor(DescriptorInfo& info, std::span<const std::uint8_t> data, std::uint8_t kind,
                               std::uint32_t sector)
{
    const ByteReader d(data);
    // The reset also drops the parsed path table and the FromOldSession mark of a volume that used
    // this struct before, so flags must be set after this call.
    info = DescriptorInfo{};
    info.Kind = kind;
    info.DescriptorSector = sector;
    info.StandardLast = d.u8or(5);
    info.Version = d.u8or(6);
    d.copy(8, info.SystemId.data(), info.SystemId.size());
    d.copy(40, info.VolumeId.data(), info.VolumeId.size());
    info.VolumeSpaceSize = d.le32or(80);
    info.VolumeSetSize = d.le16or(120);
    info.VolumeSequence = d.le16or(124);
    info.BlockSize = d.le16or(128);
    info.PathTableSize = d.le32or(132);
    info.TypeLSector = d.le32or(140);
    info.OptionalTypeLSector = d.le32or(144);
    // The type M table's location is stored big-endian, unlike the type L locations above.
    info.TypeMSector = d.be32or(148);
    d.copy(156, info.RootRecord.data(), info.RootRecord.size());
    info.FileStructureVersion = d.u8or(881);
}

// Handles the primary volume, its Rock Ridge view, the Joliet volume, the boot record and then
// earlier sessions. For each volume the root item is added before its tree is walked, because the
// entries take the store's last disc root as their parent.
void CDFilesys::ReadVolumeDescriptors()
{
    if (!current_) return;
    TakeResultsWindow();
    TrackRecord& t = *current_;
    const CdVolumeInfo& v = t.Volume;
    const std::uint32_t start = v.VolumeStart;
    // Every ISO 9660 volume has a primary descriptor: when the description
    // found the volume but not its primary descriptor, the one expected at
    // the volume's sector 16 is looked at (and its damage reported).
    std::uint32_t primarySector = v.PrimaryCount ? v.PrimarySectors[0] : 0;
    bool havePrimary = v.PrimaryCount != 0;
    // The bound keeps start + 16 from wrapping round to a low sector.
    if (!havePrimary && v.IsoFound && start <= UINT32_MAX - 16) {
        primarySector = start + 16;
        havePrimary = true;
    }
    t.PrimaryDescriptorSector = primarySector;
    t.SupplementaryDescriptorSector = v.SupplementaryCount ? v.SupplementarySectors[0] : 0;

    if (!havePrimary && !v.SupplementaryCount && !v.UdfFound) {
        // The member remembers the search, so a later call does not go over the same track again.
        if (!emptyTrackSearched_) {
            emptyTrackSearched_ = true;
            if (!SearchRootAndPathTables(0)) SearchLostDirectories(0);
        }
    } else {
        std::vector<std::uint8_t> d;
        if (havePrimary && !StopRequested()) {
            const bool read = ReadDataSectors(primarySector, 1, d);
            // The read result is tested first; d is looked into after a successful read. A
            // descriptor has its type in byte 0 (1 is primary) and "CD001" from byte 1.
            if (!read || d[0] != 1 || !ByteReader(d.data(), d.size()).equals(1, "CD001", 5)) {
                readErrorText(QStringLiteral("PVD "), primarySector);
                if (!SearchRootAndPathTables(kNameIso)) SearchLostDirectories(kNameIso);
            } else {
                fillDescriptor(t.Iso, d, kNameIso, primarySector);
                // Kept for the Joliet step below, which compares its own root with this one.
                t.PrimaryRoot = RecordExtent(ByteReader(t.Iso.RootRecord.data(), t.Iso.RootRecord.size()));
                QString name = VolumeIdentifier(ByteReader(d.data(), d.size()), false);
                addRootItem(name.isEmpty() ? QStringLiteral("ISO Volume") : name, primarySector, kNameIso);
                // A descriptor with all of these fields 0 describes no tree, so its root item
                // stays without a walk.
                if (t.Iso.PathTableSize || t.Iso.VolumeSpaceSize || t.Iso.BlockSize || t.Iso.RootRecord[0])
                    ReadPathTable(t.Iso, false);
                // The plain names are already listed at this point. A Rock Ridge disc is walked a
                // second time under a root of its own, with suspSkip_ set by the detection.
                if (!StopRequested() && DetectRockRidge(t.Iso)) {
                    // d still holds the primary descriptor, as the detection reads into its own
                    // buffer. Filling again clears what the first walk left in t.Iso.
                    fillDescriptor(t.Iso, d, kNameIso, primarySector);
                    addRootItem(name.isEmpty() ? QStringLiteral("RockRidge Volume") : name, primarySector,
                                kNameRockRidgeRoot);
                    ReadPathTable(t.Iso, true);
                }
            }
        }
        if (v.SupplementaryCount && !StopRequested()) {
            const std::uint32_t sector = v.SupplementarySectors[0];
            const bool read = ReadDataSectors(sector, 1, d);
            if (!read || d[0] != 2 || !ByteReader(d.data(), d.size()).equals(1, "CD001", 5)) {
                readErrorText(QStringLiteral("SVD "), sector);
                if (!SearchRootAndPathTables(kNameJoliet)) SearchLostDirectories(kNameJoliet);
            } else {
                fillDescriptor(t.Joliet, d, kNameJoliet, sector);
                const std::uint32_t root = RecordExtent(ByteReader(t.Joliet.RootRecord.data(), t.Joliet.RootRecord.size()));
                t.SupplementaryRoot = root;
                // When the primary descriptor gave no root, the one from the track's description
                // stands in for it.
                const std::uint32_t primaryRoot = t.PrimaryRoot ? t.PrimaryRoot : v.PrimaryRootExtent;
                // If both descriptors name the same root directory, walking it again would list
                // the same tree twice.
                if (root != primaryRoot) {
                    const QString name = VolumeIdentifier(ByteReader(d.data(), d.size()), true);
                    addRootItem(name.isEmpty() ? QStringLiteral("JOLIET Volume") : name, sector, kNameJoliet);
                    if (t.Joliet.PathTableSize || t.Joliet.VolumeSpaceSize || t.Joliet.BlockSize || t.Joliet.RootRecord[0])
                        ReadPathTable(t.Joliet, false);
                }
            }
        }
        if (v.BootRecordSeen && !StopRequested()) readBootRecord();
    }

    // Comes last because each old volume is filled into t.Iso or t.Joliet, over the values of the
    // current session. It does not depend on any descriptor having been found.
    if (drive_ && drive_->MarkerFound && drive_->Sector15Value1 >= 16 && !StopRequested())
        ScanOldSessions(drive_->Sector15Value1);
}

// Follows the boot record to the catalog and the catalog to the image, and reports the catalog and
// the image as two files under their own root.
void CDFilesys::readBootRecord()
{
    GlobalApp& g = App();
    TrackRecord& t = *current_;
    // The boot record is the volume's sector 17, wherever the session starts.
    const std::uint32_t sector = t.Volume.BootRecordSector;
    // The first test keeps VolumeStart + 17 from wrapping. A boot record at any other sector is
    // not reported.
    if (t.Volume.VolumeStart > UINT32_MAX - 17 || sector != t.Volume.VolumeStart + 17) return;
    std::vector<std::uint8_t> d;
    if (!ReadDataSectors(sector, 1, d)) {
        readErrorText(QStringLiteral("BVD "), sector);
        return;
    }
    const ByteReader b(d.data(), d.size());
    BootRecordInfo& boot = t.Boot;
    boot = BootRecordInfo{};
    boot.Indicator = b.u8or(0);
    b.copy(1, boot.Identifier.data(), boot.Identifier.size());
    boot.Version = b.u8or(6);
    b.copy(7, boot.BootSystemId.data(), boot.BootSystemId.size());
    boot.CatalogSector = b.le32or(71);
    // Added before the catalog is read, so the root is listed even when the catalog cannot be
    // read, and bootFile finds it as the last root.
    addRootItem(QStringLiteral("Bootable Disc"), sector, kNameBoot);

    // This refills d, so everything needed from the boot record has to be in boot by now.
    if (!ReadDataSectors(boot.CatalogSector, 1, d)) {
        readErrorText(QStringLiteral("BVD "), boot.CatalogSector);
        return;
    }
    const ByteReader c(d.data(), d.size());
    boot.HeaderId = c.u8or(0);
    boot.PlatformId = c.u8or(1);
    c.copy(4, boot.IdString.data(), boot.IdString.size());
    boot.Key = c.le16or(30);
    // The first 32 bytes of the catalog are the validation entry. The initial entry starts at 32,
    // which puts its media type at 33, its sector count at 38 and its load sector at 40.
    boot.BootIndicator = c.u8or(32);
    boot.MediaType = c.u8or(33);
    boot.SectorCount = c.le16or(38);
    boot.LoadSector = c.le32or(40);

    QByteArray id;
    for (std::uint8_t ch : boot.IdString)
        if (ch) id.append(char(ch));
    QString imageName = EightBitText(ByteReader(id.constData(), std::size_t(id.size())));
    while (imageName.endsWith(QLatin1Char(' '))) imageName.chop(1);
    // "SETUP" padded with blanks gives "SETUP.img"; an id of blanks or zeros gives the fixed name.
    imageName = imageName.isEmpty() ? QStringLiteral("BootImage.img") : imageName + QStringLiteral(".img");

    const auto bootFile = [&](const QString& name, std::uint32_t start, std::uint64_t size) {
        FoundItemRecord r = discRecord(kAttrFile, start, size);
        r.DiscMode = kNameBoot;
        r.ParentId = g.Store().LastDiscRootId();
        r.Id = nextEntryId_++;
        reportEntry(r, name);
    };
    bootFile(QStringLiteral("BootCatalog.cat"), boot.CatalogSector, kUserSectorBytes);
    // With no emulation and a sector count of 4 the image is 4 × 512 = 2048 bytes long.
    bootFile(imageName, boot.LoadSector, BootImageSize(boot.MediaType, boot.SectorCount));
}

// Looks at the "." record of the root directory, where SP must come first. Returns 1 and sets
// suspSkip_ on success; on 0 the member keeps its old value.
int CDFilesys::DetectRockRidge(DescriptorInfo& info)
{
    const ByteReader root(info.RootRecord.data(), info.RootRecord.size());
    const std::uint32_t sector = RecordExtent(root);
    std::vector<std::uint8_t> d;
    if (sector == 0 || !ReadDataSectors(sector, 1, d)) return 0;
    const ByteReader data(d.data(), d.size());
    if (!CheckRootDirSector(data, sector)) return 0;
    const auto dot = DecodeDirRecord(data, 0);
    if (!dot) return 0;
    const auto skip = SuspSkipLength(dot->SystemUse);
    if (!skip) return 0;
    // The skip is 0 here because this area starts with the SP entry itself; the length SP gives is
    // for the other records.
    const RockRidgeFacts facts = ParseRockRidge(dot->SystemUse, 0, [this](std::uint32_t s, std::uint32_t off,
                                                                         std::uint32_t len, std::vector<std::uint8_t>& area) {
        std::vector<std::uint8_t> block;
        if (!ReadDataSectors(s, 1, block)) return false;
        // No range check is needed here: ParseRockRidge has made sure that off + len ends within
        // the sector.
        area.assign(block.begin() + off, block.begin() + off + len);
        return true;
    });
    // SP alone says that System Use entries are present, and these may belong to another
    // extension.
    if (!facts.HasRrip && !facts.HasPosix) return 0;
    suspSkip_ = *skip;
    return 1;
}

// Lists a volume in one of three ways: from the root directory down, else from the path table's
// top directories, else by searching for lost directories. The search also follows a tree walk in
// which some directory failed.
void CDFilesys::ReadPathTable(DescriptorInfo& info, bool rockRidge)
{
    // Failures and visited extents count for one walk. Without clearing walkVisited_, a second
    // walk of the same tree, as for Rock Ridge, would not descend into directories the first one
    // had entered.
    failedDirReads_ = 0;
    walkVisited_.clear();
    TakeResultsWindow();
    if (StopRequested()) return;

    bool haveTable = false;
    std::vector<std::uint8_t> table;
    // The Rock Ridge walk leaves the table out because it holds just the plain ISO names.
    if (!rockRidge && info.PathTableSize) {
        const std::uint32_t sectors = std::min(sectorsFor(info.PathTableSize), kMaxPathTableSectors);
        // Cuts off the padding of the last sector: a table of 3000 bytes is read as two sectors
        // but parsed for 3000 bytes.
        const std::size_t bytes = std::min<std::size_t>(info.PathTableSize, std::size_t(sectors) * kUserSectorBytes);
        const auto usable = [&](bool bigEndian) {
            const ByteReader r(table.data(), bytes);
            const std::uint32_t firstSector = bigEndian ? r.be32or(2) : r.le32or(2);
            const std::uint16_t parent = bigEndian ? r.be16or(6) : r.le16or(6);
            // A table starts with the root's entry, so a first entry of zeros means that there is
            // no table here.
            if (r.u8or(0) == 0 && firstSector == 0 && parent == 0) return false;
            info.PathTable = ParsePathTable(r, bigEndian, info.Kind);
            return true;
        };
        // The type M copy is tried when the type L sectors cannot be read. TableIsTypeM gives the
        // byte order of the table at TypeLSector, while the type M copy is big-endian in any case.
        if (ReadDataSectors(info.TypeLSector, sectors, table)) {
            haveTable = usable(info.TableIsTypeM);
        } else if (ReadDataSectors(info.TypeMSector, sectors, table)) {
            haveTable = usable(true);
        } else {
            readErrorText(QStringLiteral("Path table "), info.TypeMSector);
        }
    }

    const ByteReader rootRecord(info.RootRecord.data(), info.RootRecord.size());
    const std::uint32_t rootSector = RecordExtent(rootRecord);
    const std::uint32_t rootLength = RecordDataLength(rootRecord);
    bool walked = false;
    if (rootSector && rootLength) {
        // Returning here, instead of falling through, keeps a stop request from starting the lost
        // directory search.
        if (StopRequested()) return;
        std::vector<std::uint8_t> data;
        const std::uint32_t sectors = std::min(sectorsFor(rootLength), directoryReadLimit());
        if (!ReadDataSectors(rootSector, sectors, data)) {
            readErrorText(QStringLiteral("Root directory "), rootSector);
        } else if (CheckRootDirSector(ByteReader(data.data(), data.size()), rootSector)) {
            // Done before the walk, so the root's sectors are on record as listed even if the walk
            // is stopped.
            for (std::uint32_t i = 0; i < sectors; ++i) visitedSectors_.insert(rootSector + i);
            walkTree(data, rootSector, App().Store().LastDiscRootId(), info.Kind, rockRidge);
            walked = true;
        }
    }
    if (walked) {
        if (failedDirReads_) SearchLostDirectories(info.Kind);
        return;
    }
    // Reached when the root directory could not be walked; the table still gives the extents of
    // the directories below it.
    if (haveTable) ReadPathTableDirectories(info);
    else SearchLostDirectories(info.Kind);
}

void CDFilesys::walkTree(std::vector<std::uint8_t>& rootData, std::uint32_t rootExtent, std::uint32_t rootParent,
                         std::uint8_t kind, bool rockRidge)
{
    // Entered first, so that a damaged subdirectory entry pointing back at the root is listed but
    // not descended into.
    walkVisited_.insert(rootExtent);
    std::vector<PendingDir> stack;
    listRecords(rootData, rootExtent, rootParent, kind, rockRidge, stack);
    // The stack is taken from its end, so the list is reversed to read the first directory on the
    // disc first.
    std::reverse(stack.begin(), stack.end());
    descendAll(stack, kind, rockRidge);
}

void CDFilesys::descendAll(std::vector<PendingDir>& stack, std::uint8_t kind, bool rockRidge)
{
    // Depth first without recursion: a directory's subdirectories are read
    // after its own records are listed, nearest first.
    std::vector<std::uint8_t> data;
    while (!stack.empty() && !StopRequested()) {
        const PendingDir dir = stack.back();
        stack.pop_back();
        // A directory that fails is skipped and counted in failedDirReads_, and the rest of the
        // stack goes on.
        if (!readDirectory(dir, kind, rockRidge, data, false)) continue;
        std::vector<PendingDir> children;
        listRecords(data, dir.Extent, dir.OwnId, kind, rockRidge, children);
        // Pushed in reverse for the same reason: with A and B on the stack and A1, A2 inside A,
        // the order is A, A1, A2, B.
        stack.insert(stack.end(), children.rbegin(), children.rend());
    }
}

// Reads the directory by the length its parent gave, checks "." and "..", and reads again if "."
// gives another size. On false the failure has been counted, except after a stop request, and data
// must not be used.
bool CDFilesys::readDirectory(const PendingDir& dir, std::uint8_t kind, bool rockRidge, std::vector<std::uint8_t>& data,
                              bool lostSearch)
{
    if (StopRequested()) return false;
    // At least one sector is read even for a length of 0, as the true length is in the directory's
    // own first record.
    std::uint32_t sectors = std::min(std::max<std::uint32_t>(sectorsFor(dir.Length), 1), directoryReadLimit());
    if (!ReadDataSectors(dir.Extent, sectors, data)) {
        readErrorText(QStringLiteral("Directory "), dir.Extent);
        ++failedDirReads_;
        return false;
    }
    const auto check = CheckDirSector(ByteReader(data.data(), data.size()), dir.Extent);
    if (!check) {
        ++failedDirReads_;
        return false;
    }
    (check->NameKind == kNameJoliet ? jolietLookingDirs_ : isoLookingDirs_)++;
    // The directory's own "." record tells its length.
    const std::uint32_t own = std::min(std::max<std::uint32_t>(sectorsFor(check->DataLength), 1), directoryReadLimit());
    if (own != sectors) {
        sectors = own;
        if (!ReadDataSectors(dir.Extent, sectors, data)) {
            readErrorText(QStringLiteral("Directory "), dir.Extent);
            ++failedDirReads_;
            return false;
        }
    }
    // The bound ends the loop at the highest sector number instead of wrapping to sector 0.
    for (std::uint32_t i = 0; i < sectors && dir.Extent <= UINT32_MAX - i; ++i) visitedSectors_.insert(dir.Extent + i);
    return true;
}

// Reports the entries of one directory in disc order under parentId and appends the subdirectories
// to visit to subdirs. It does not descend itself, so the caller decides the order of the walk.
void CDFilesys::listRecords(const std::vector<std::uint8_t>& buffer, std::uint32_t dirExtent, std::uint32_t parentId,
                            std::uint8_t kind, bool rockRidge, std::vector<PendingDir>& subdirs)
{
    const ByteReader all(buffer.data(), buffer.size());
    const auto dot = DecodeDirRecord(all, 0);
    if (!dot) return;
    const auto dotdot = DecodeDirRecord(all, dot->Length);
    // Starts behind "." and "..". If ".." cannot be decoded, the loop starts right behind "." and
    // deals with the damage itself.
    std::size_t pos = std::size_t(dot->Length) + (dotdot ? dotdot->Length : 0);
    const ContinuationReader readArea = [this](std::uint32_t s, std::uint32_t off, std::uint32_t len,
                                               std::vector<std::uint8_t>& area) {
        std::vector<std::uint8_t> block;
        if (!ReadDataSectors(s, 1, block)) return false;
        area.assign(block.begin() + off, block.begin() + off + len);
        return true;
    };
    // Extents of a file recorded in several pieces, waiting for its last.
    std::vector<std::pair<std::uint32_t, std::uint64_t>> pieces;

    while (pos < buffer.size() && !StopRequested()) {
        const std::size_t sectorStart = pos / kUserSectorBytes * kUserSectorBytes;
        const std::size_t nextSector = sectorStart + kUserSectorBytes;
        const std::uint8_t length = all.u8or(pos);
        // A length of 0 is the padding behind the last record of a sector: from position 1990 the
        // walk goes on at 2048.
        if (length == 0) {
            pos = nextSector;
            continue;
        }
        // Records never cross a sector; a damaged one ends its sector.
        const ByteReader sector = all.sub(sectorStart, std::min(kUserSectorBytes, buffer.size() - sectorStart));
        // Decoding against this one sector makes a record that would run over its end fail, even
        // though the buffer goes on.
        const auto rec = DecodeDirRecord(sector, pos - sectorStart);
        if (!rec) {
            pos = nextSector;
            continue;
        }
        // Moves on before the tests below, so each continue goes to the next record. The decoder
        // accepts no length under 34, so the position always grows.
        pos += rec->Length;
        if (rec->Extent == 0 && rec->DataLength == 0 && rec->NameLength == 0) break;
        if (rec->NameLength == 0) {
            if (rec->Extent == 0) break;
            continue;
        }
        if (rec->NameLength == 1 && rec->Name.u8or(0) <= 1) continue;
        // An entry with the directory's own extent would list the directory inside itself.
        if (rec->Extent == dirExtent) continue;

        bool directory = rec->Flags & kIsoFlagDirectory;
        std::uint32_t extent = rec->Extent;
        std::uint32_t dirLength = rec->DataLength;
        QString name;
        // Joliet is tested first, so its names are used even if rockRidge is set.
        if (kind == kNameJoliet) {
            name = DecodeIsoName(rec->Name, kNameJoliet);
        } else if (rockRidge) {
            const RockRidgeFacts rr = ParseRockRidge(rec->SystemUse, suspSkip_, readArea);
            // A relocated directory is left out where it physically lies, as it is listed at the
            // record whose CL entry points to it.
            if (rr.Relocated) continue;
            name = rr.HasName ? rr.Name : DecodeIsoName(rec->Name, kNameIso);
            // The placeholder record is recorded as a file. Its extent is replaced by the linked
            // directory's, and the length of one sector is corrected by readDirectory from that
            // directory's ".".
            if (rr.HasChildLink) {
                directory = true;
                extent = rr.ChildLink;
                dirLength = kUserSectorBytes;
            }
        } else {
            name = DecodeIsoName(rec->Name, kNameIso);
        }

        std::uint64_t size = rec->DataLength;
        std::uint32_t start = extent;
        bool multi = false;
        // Every piece but the last carries this flag. Pieces are just collected here; name and
        // time come from the last record.
        if (!directory && (rec->Flags & kIsoFlagMultiExtent)) {
            pieces.push_back({rec->Extent, rec->DataLength});
            continue;
        }
        if (!directory && !pieces.empty()) {
            pieces.push_back({rec->Extent, rec->DataLength});
            size = 0;
            bool contiguous = true;
            for (std::size_t i = 0; i < pieces.size(); ++i) {
                size += pieces[i].second;
                // Pieces join up when each starts where the one before ends: 4096 bytes at sector
                // 100 and 1000 bytes at 102 form one run of 5096 bytes from sector 100.
                if (i && std::uint64_t(pieces[i - 1].first) + pieces[i - 1].second / kUserSectorBytes != pieces[i].first)
                    contiguous = false;
                // A piece before the last that ends inside a sector leaves a gap in the data, so
                // start and size alone could not describe the file.
                if (i + 1 < pieces.size() && pieces[i].second % kUserSectorBytes) contiguous = false;
            }
            start = pieces.front().first;
            multi = !contiguous;
            // Keyed by the first sector, which is also the start of the reported entry; the 0x40
            // bit set in DiscMode below marks such a file.
            if (multi) isoExtents_[start] = pieces;
            pieces.clear();
        }
        if (name.isEmpty()) continue;

        FoundItemRecord r = discRecord(directory ? kAttrFolder : kAttrFile, start, directory ? dirLength : size);
        r.ParentId = parentId;
        r.Id = nextEntryId_++;
        r.ModifiedTime = DiscRecordTime(rec->Time);
        // Rock Ridge entries are marked as ISO too; their root item carries the Rock Ridge kind.
        r.DiscMode = std::uint8_t((kind == kNameJoliet ? kNameJoliet : kNameIso) | (multi ? 0x40 : 0));
        reportEntry(r, name);
        // A directory reached by two entries is reported twice but entered once, which also ends
        // loops on a damaged disc.
        if (directory && walkVisited_.insert(extent).second) subdirs.push_back({extent, dirLength, r.Id});
    }
}

// Lists the root's direct children from the table, then walks down from them through their own
// records. It relies on ReadPathTable having cleared the visited set and the failure count.
void CDFilesys::ReadPathTableDirectories(DescriptorInfo& info)
{
    TakeResultsWindow();
    std::vector<PendingDir> stack;
    // Starts at 1, as entry 0 is the root itself.
    for (std::size_t i = 1; i < info.PathTable.size() && !StopRequested(); ++i) {
        const PathTableEntry& e = info.PathTable[i];
        // Deeper directories are left to the walk, which finds them through their parents and so
        // gives them the right parent item.
        if (e.Parent != 1 || e.Name.isEmpty()) continue;
        // The path table holds no lengths, so one sector stands in until readDirectory sees ".".
        FoundItemRecord r = discRecord(kAttrFolder, e.Extent, kUserSectorBytes);
        r.ParentId = App().Store().LastDiscRootId();
        r.Id = nextEntryId_++;
        r.DiscMode = info.Kind == kNameJoliet ? kNameJoliet : kNameIso;
        reportEntry(r, e.Name);
        if (walkVisited_.insert(e.Extent).second) stack.push_back({e.Extent, kUserSectorBytes, r.Id});
    }
    std::reverse(stack.begin(), stack.end());
    descendAll(stack, info.Kind, false);
    if (failedDirReads_) SearchLostDirectories(info.Kind);
}

// Walks the records from firstSector on. A record marked "CES" carries a copy of a volume
// descriptor behind its first 16 bytes; other records may name a further sector, which is put on
// the pending list.
void CDFilesys::ScanOldSessions(std::uint32_t firstSector)
{
    // Chain sectors already walked: a chain that points back ends there.
    std::vector<std::uint32_t> pending{firstSector};
    std::unordered_set<std::uint32_t> walked;
    int records = 0;
    while (!pending.empty() && !StopRequested() && records < kMaxChainRecords) {
        std::uint32_t sector = pending.back();
        pending.pop_back();
        // Sectors reached by running on from the one before are entered as well, so a chain is not
        // walked again from its middle.
        if (!walked.insert(sector).second) continue;
        std::vector<std::uint8_t> cur, next;
        if (!ReadDataSectors(sector, 1, cur)) continue;
        std::size_t offset = 0;
        // The count runs over all chains of this call, so many short chains are bounded as well as
        // one long one.
        while (records++ < kMaxChainRecords && !StopRequested()) {
            // The length and value fields lie in the first 16 bytes, which must fit in the current
            // sector.
            if (offset + 16 > kUserSectorBytes) break;
            const ByteReader head(cur.data() + offset, kUserSectorBytes - offset);
            const std::uint32_t length = head.le32or(8);
            if (length < 16) break;  // a record of no length ends the chain
            std::array<std::uint8_t, 88> rec{};
            std::vector<std::uint8_t> copy(kUserSectorBytes, 0);
            // Kept because sector moves on when the record crosses into the next one, while the
            // volume is reported at the record's start.
            const std::uint32_t recordSector = sector;
            std::size_t nextOffset;
            if (offset + length > kUserSectorBytes) {
                // The record runs into the next sector.
                if (sector == UINT32_MAX || !ReadDataSectors(sector + 1, 1, next)) break;
                std::vector<std::uint8_t> joined(cur.begin() + offset, cur.end());
                joined.insert(joined.end(), next.begin(), next.end());
                std::copy_n(joined.begin(), std::min(rec.size(), joined.size()), rec.begin());
                // offset is at most 2032 here, so the rest of the old sector and the whole new one
                // hold at least 2064 bytes, enough for the header and a full descriptor.
                if (joined.size() >= 16 + kUserSectorBytes) std::copy_n(joined.begin() + 16, kUserSectorBytes, copy.begin());
                const std::size_t leftInOld = kUserSectorBytes - offset;
                // A record has to end inside the second sector. At offset 100 a length of 2064
                // leaves 1948 bytes in the first, so the next record starts at 116.
                if (length - leftInOld >= kUserSectorBytes) break;
                nextOffset = length - leftInOld;
                // The next record lies in the sector just read, so that becomes the current one.
                cur.swap(next);
                ++sector;
                if (!walked.insert(sector).second) break;
            } else {
                std::copy_n(cur.begin() + offset, std::min<std::size_t>(rec.size(), kUserSectorBytes - offset), rec.begin());
                // The record ends within this sector, so its length fits in 16 bits and the step
                // equals it.
                const std::uint16_t step = head.le16or(8);
                if (step == 0) break;
                nextOffset = offset + step;
            }
            const ByteReader r(rec.data(), rec.size());
            const std::uint32_t value = r.le32or(12);
            if (r.equals(5, "CES", 3)) {
                if (value != 15) {
                    const ByteReader c(copy.data(), copy.size());
                    std::uint8_t kind = 0;
                    // The literal is split because a hex escape takes in all hex digits that
                    // follow, and C, D and 0 are such digits. A copy of neither type ends the
                    // whole scan, pending sectors included.
                    if (c.equals(0, "\x01" "CD0", 4)) kind = kNameIso;
                    else if (c.equals(0, "\x02" "CD0", 4)) kind = kNameJoliet;
                    else return;
                    ReadOldSessionVolume(recordSector, copy, kind);
                }
            } else if (value >= 16 &&
                       std::find(oldSessionValues_.begin(), oldSessionValues_.end(), value) == oldSessionValues_.end()) {
                // A member, so a sector named by several records or in an earlier call is queued
                // once.
                oldSessionValues_.push_back(value);
                pending.push_back(value);
            }
            offset = nextOffset;
        }
    }
}

// Lists one earlier volume from the descriptor copy in its chain record. sector is where that
// record starts, not the place of the original descriptor.
void CDFilesys::ReadOldSessionVolume(std::uint32_t sector, std::span<const std::uint8_t> copy, std::uint8_t kind)
{
    if (!current_ || copy.size() < kUserSectorBytes) return;
    // The old volume takes over the track's descriptor of the same kind, so values of the current
    // session must be used before this call.
    DescriptorInfo& info = kind == kNameJoliet ? current_->Joliet : current_->Iso;
    fillDescriptor(info, copy, kind, sector);
    // Set after fillDescriptor, which resets the whole struct.
    info.FromOldSession = true;
    const QString name = VolumeIdentifier(ByteReader(copy.data(), copy.size()), kind == kNameJoliet);
    // Must come before ReadPathTable, so that the old tree hangs under this root and not under the
    // one added before it.
    addRootItem(name + QStringLiteral(" [Old]"), sector, kind);
    ReadPathTable(info, false);
}
