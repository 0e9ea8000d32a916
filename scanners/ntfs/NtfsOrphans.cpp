// Phases 2 and 3 of the quick scan: the records the directory walk did not
// reach (deleted files and folders above all), placed under their parent
// when it is in the tree, else under a numbered folder inside
// "Lost Folder(s)"; and the reporters that turn a FILE record into an item.
#include <QHash>

#include "devices/GlobalApp.h"
#include "scanners/ntfs/NTFileSys.h"
#include "scanners/ntfs/NtfsRunList.h"

namespace {

std::u16string toU16(const QString& s)
{
    return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), std::size_t(s.size()));
}

}  // namespace

// Gathers the records not marked as visited into orphan folders and orphan files, then places
// them. Folders must come first, because an orphan file's parent may itself be an orphan folder.
// The visited map is released at the end and on a stop.
void NTFileSys::SearchDeletedEntries()
{
    GlobalApp& g = App();
    emit ResetProgress();
    SetPhase(tr("Phase 2 of 3"), PhaseLongPass);
    emit ProcessInfo(tr("Searching deleted entries"));
    emit SetMaxProgressValue(recordCount_);
    if (!HasVisitedMap()) return;
    LostFolderMade = 0;

    std::vector<std::uint8_t> buffer;
    // The records below FirstUserRecord belong to NTFS itself and are not looked at.
    for (std::uint32_t i = ntfs::FirstUserRecord; i < recordCount_; ++i) {
        if (StopRequested()) {
            std::vector<std::uint64_t>().swap(visited_);
            return;
        }
        if (i % 1024 == 0) emit SetProgressValue(i);
        if (RecordVisited(i)) continue;
        MarkRecordVisited(i);
        // A record that cannot be read is skipped, never judged by what an
        // earlier read left in the buffer.
        if (ReadMftRecord(i, buffer, true) != RecordRead::Ok) continue;
        const ntfs::FileRecord rec(buffer.data(), buffer.size());
        if (rec.BaseReference() != 0) continue;  // an extension record of another file
        // A file with an attribute list may keep its names in extension
        // records (deleted files too: their records were freed together).
        const std::uint32_t parent = RecordParent(rec, i);
        if (parent == 0) continue;
        // Bit 2 marks a directory and bit 1 a record in use. Records in use (1 and 3) are kept
        // too, since the walk did not reach them; other flag values are ignored.
        switch (rec.FlagsByte()) {
        case 2:
        case 3:
            OrphanDirList.push_back({i, parent, false});
            break;
        case 0:
        case 1:
            OrphanFileList.push_back({i, parent, false});
            break;
        default:
            break;
        }
    }
    if (!StopRequested()) {
        emit ResetProgress();
        SetPhase(tr("Phase 3 of 3"), PhaseLast);
        g.ProgressValue = 0;
        emit SetMaxProgressValue(recordCount_ - g.EntriesFoundCount);
        PlaceOrphanFolders();
        if (!StopRequested()) PlaceOrphanFiles();
    }
    std::vector<std::uint64_t>().swap(visited_);
}

// The root counts as placed even without an entry in VisitedDirList. An entry whose value is 0
// does not count.
bool NTFileSys::parentPlaced(std::uint32_t parent) const
{
    if (parent == RootRecord) return true;
    const auto it = VisitedDirList.constFind(parent);
    return it != VisitedDirList.constEnd() && it.value() != 0;
}

// Creates the folder on first need, so a scan without lost items does not show it.
// SearchDeletedEntries resets LostFolderMade for each run.
void NTFileSys::makeLostFolder()
{
    if (LostFolderMade) return;
    const std::u16string name = toU16(tr("Lost Folder(s)"));
    reportPlaceholder(ntfs::LostFolderId, name.c_str(), RootRecord, ntfs::LostFolderId);
    VisitedDirList.insert(ntfs::LostFolderId, ntfs::LostFolderId);
    LostFolderMade = 1;
}

// Places orphan folders from the top down in repeated passes. Take 50 in 60, 60 in 70, and 70 in a
// shown folder, listed in that order: the first pass places 70, the next 60, and the third 50. A
// pass that goes on to another places at least one folder, so the passes needed cannot exceed the
// number of folders.
void NTFileSys::PlaceOrphanFolders()
{
    TakeResultsWindow();
    QHash<std::uint32_t, std::size_t> byRecord;
    for (std::size_t i = 0; i < OrphanDirList.size(); ++i)
        if (!byRecord.contains(OrphanDirList[i].record)) byRecord.insert(OrphanDirList[i].record, i);

    // A folder whose parent is in the tree goes under it; one whose parent
    // is nowhere goes under a numbered folder in "Lost Folder(s)". Only a
    // folder that was reported can take children.
    const auto placeUnder = [this](ntfs::OrphanNode& node) {
        if (ReportOrphanRecord(node.record, node.parent)) VisitedDirList.insert(node.record, node.record);
        // Set even when the report failed, so the folder is not tried again. Its children are then
        // released too, and go under a numbered folder because this one is not in VisitedDirList.
        node.done = true;
    };
    const auto placeLost = [this, &placeUnder](ntfs::OrphanNode& node) {
        makeLostFolder();
        // Lost folders with the same missing parent share one numbered folder. It takes the
        // parent's record number as its id, so the children can keep that number as their parent.
        if (!VisitedDirList.contains(node.parent)) {
            const std::u16string name = toU16(tr("Folder") + u' ' + QString::number(node.parent));
            reportPlaceholder(node.parent, name.c_str(), ntfs::LostFolderId, node.parent);
            VisitedDirList.insert(node.parent, node.parent);
        }
        placeUnder(node);
    };

    std::size_t visitedInFirstPass = 0;
    for (ntfs::OrphanNode& node : OrphanDirList) {
        if (StopRequested()) return;
        ++visitedInFirstPass;
        if (parentPlaced(node.parent))
            placeUnder(node);
        else if (!byRecord.contains(node.parent))
            placeLost(node);
        // else: its parent is an orphaned folder too; a later pass places it.
    }
    for (std::size_t pass = 1; pass < visitedInFirstPass; ++pass) {
        if (StopRequested()) return;
        bool left = false;
        bool placed = false;
        for (ntfs::OrphanNode& node : OrphanDirList) {
            if (StopRequested()) return;
            if (node.done) continue;
            left = true;
            const auto parent = byRecord.constFind(node.parent);
            // The parent is an orphan whose fate is still open, so this folder waits for a later
            // pass.
            if (parent != byRecord.constEnd() && !OrphanDirList[parent.value()].done) continue;
            if (parentPlaced(node.parent))
                placeUnder(node);
            else
                placeLost(node);
            placed = true;
        }
        // When nothing could be placed, the folders left are waiting for one another and more
        // passes would not help.
        if (!left || !placed) break;
    }
    // Folders whose orphaned parents form a cycle: shown in "Lost Folder(s)".
    for (ntfs::OrphanNode& node : OrphanDirList) {
        if (StopRequested()) return;
        if (!node.done) placeLost(node);
    }
}

// Runs after PlaceOrphanFolders, when each orphan folder that could be reported is in
// VisitedDirList. A parent still missing gets a numbered folder, which is entered there too, so
// further files with that parent reuse it.
void NTFileSys::PlaceOrphanFiles()
{
    TakeResultsWindow();
    for (ntfs::OrphanNode& node : OrphanFileList) {
        if (StopRequested()) return;
        if (!parentPlaced(node.parent)) {
            makeLostFolder();
            const std::u16string name = toU16(tr("Folder") + u' ' + QString::number(node.parent));
            reportPlaceholder(node.parent, name.c_str(), ntfs::LostFolderId, node.parent);
            VisitedDirList.insert(node.parent, node.parent);
        }
        ReportOrphanRecord(node.record, node.parent);
        node.done = true;
    }
}

// Reads the record again, since the orphan lists keep only numbers. If RecordRefStore has entries
// the sector comes from there, otherwise the record is read through the MFT. Returns 0 when the
// record cannot be located or read, or when reportRecord rejects it.
int NTFileSys::ReportOrphanRecord(std::uint32_t record, std::uint32_t parent)
{
    TakeResultsWindow();
    std::vector<std::uint8_t> buffer;
    RecordRead read = RecordRead::Unlocated;
    if (!RecordRefStore.empty()) {
        std::uint64_t sector = 0;
        if (!locateStored(record, sector)) return 0;
        read = ReadRecordAtSector(sector, buffer);
    } else {
        read = ReadMftRecord(record, buffer);
    }
    if (read != RecordRead::Ok) return 0;
    FoundItemRecord item;
    item.Id = record;
    item.Start = record;
    item.ParentId = parent;
    const ntfs::FileRecord rec(buffer.data(), buffer.size());
    // A file with hard links has a name for each of them, so the one belonging to this parent is
    // asked for. If there is none at all, reportRecord gets null and looks for a name itself.
    const std::u16string name = linkName(rec, record, parent, 0);
    return reportRecord(rec, record, item, true, false, name.empty() ? nullptr : &name);
}

// Picks the link numbered ordinal, from 0, among those in the given parent, then falls back to the
// first link in that parent, then to the first link of all, then to an empty name. With links a in
// 30, b in 40 and c in 30, parent 30 and ordinal 1 give c, ordinal 5 gives a, and parent 99 gives
// a as well.
std::u16string NTFileSys::linkName(const ntfs::FileRecord& record, std::uint32_t recordNumber, std::uint32_t parent,
                                   std::uint32_t ordinal)
{
    std::vector<ntfs::FileNameAttr> links;
    if (record.Find(ntfs::AttrAttributeList)) {
        links = RecordLinks(record, recordNumber);
    } else {
        // No extension records to read.
        std::vector<ntfs::FileNameAttr> names;
        ntfs::RecordFileNames(record, names);
        links = ntfs::FileLinks(names);
    }
    std::uint32_t k = 0;
    for (const ntfs::FileNameAttr& l : links)
        if (l.parent == parent && k++ == ordinal) return l.name;
    for (const ntfs::FileNameAttr& l : links)
        if (l.parent == parent) return l.name;
    return links.empty() ? std::u16string() : links.front().name;
}

// The caller must have set item.Id to the record number, because it is passed on as such. The size
// limit applies here, and no file node is kept.
int NTFileSys::ReportRecordItem(const ntfs::FileRecord& record, FoundItemRecord& item)
{
    return reportRecord(record, item.Id, item, false, true);
}

// Completes the item from the record and reports it. With sizeBound, a file with an impossible
// size is rejected; with keepFileNode, run data may be stored in FileNodeList. Returns 0, with
// nothing reported, if the record cannot be classified, has no usable name or fails the size
// limit.
int NTFileSys::reportRecord(const ntfs::FileRecord& record, std::uint32_t recordNumber, FoundItemRecord& item,
                            bool keepFileNode, bool sizeBound, const std::u16string* linkedName)
{
    const std::uint8_t flags = record.FlagsByte();
    const bool folder = flags == 2 || flags == 3;
    ntfs::MftClassification c;
    if (!(folder ? ClassifyDirectoryRecord(record, c) : ClassifyMftRecord(record, c))) return 0;
    std::u16string name = linkedName ? *linkedName : ntfs::RecordLongFileName(record);
    if (name.empty()) name = ntfs::RecordFileName(record);
    if (name.empty() && c.attributeListSeen) {
        const std::vector<ntfs::FileNameAttr> links = RecordLinks(record, recordNumber);
        if (!links.empty()) name = links.front().name;
    }
    if (name.empty() || name == u".") return 0;
    if (name.size() > 260) name.resize(260);

    std::uint64_t created = 0, modified = 0;
    ntfs::GetMftRecordTimes(record, created, modified);
    item.CreatedTime = created;
    item.ModifiedTime = modified;
    item.Origin = kOriginNtfsRecord;
    // This bit is cleared first, so that it reflects the record and not what the caller passed in.
    // The encrypted and deleted bits are only added.
    item.Flags &= std::uint8_t(~kFlagCompressedOrChained);
    if (c.protection == ntfs::ProtectionCompressed) item.Flags |= kFlagCompressedOrChained;
    if (c.protection == ntfs::ProtectionEncrypted) item.Flags |= kFlagEncrypted;
    if (flags == 0 || flags == 2) item.Flags |= kFlagDeleted;

    const std::uint32_t maxProgress = sizeBound ? std::uint32_t(RecordRefStore.size()) : recordCount_;
    if (folder) {
        item.Attributes = kAttrFolder;
        item.Size = 0;
        ReportFoundEntry(item, name.c_str(), maxProgress);
        return 1;
    }

    item.Attributes = kAttrFile;
    std::uint64_t size = 0;
    NtfsAttributeRuns listed;
    if (c.resident) {
        const auto attr = record.AttributeAt(c.offset);
        size = attr ? attr->valueLength : 0;
    } else {
        size = FindDataAttribute(record, false);
        if (size == 0 && c.attributeListSeen) {
            // The runs are kept in listed, so that the file node below can use them without
            // collecting them again.
            listed = CollectAttributeRuns(recordNumber, record, ntfs::AttrData, u"");
            size = listed.realSize ? listed.realSize : GetAttributeListDataSize(record, recordNumber);
        } else if (size == 0 && c.offset != 0) {
            size = GetRunListSize(record, c.offset);
        }
    }
    // Beyond UINT64_MAX / 512 sectors the product would wrap to a small number and reject good
    // files, so the limit is capped.
    const std::uint64_t volumeBytes = VolumeSectors <= UINT64_MAX / 512 ? VolumeSectors * 512 : UINT64_MAX;
    if (sizeBound && (std::int64_t(size) < 0 || size > volumeBytes)) return 0;
    item.Size = size;

    if (keepFileNode && (item.Flags & kFlagDeleted) && size == 0) {
        // What saving needs to find the data later: the record's place and
        // its run entries.
        ntfs::NtfsFileNode node;
        node.record = recordNumber;
        std::uint64_t second = 0;
        const std::uint64_t sector = MftRecordToSector(recordNumber, second);
        if (SectorsPerCluster) {
            node.recordCluster = std::uint32_t(sector / SectorsPerCluster);
            // The record's place within the MFT, not on the volume. With 1024-byte records and 8
            // sectors per cluster, record 21 starts at sector 42, which is cluster 5, sector 2.
            const std::uint64_t mftSector = std::uint64_t(recordNumber) * (RecordBytes / 512);
            node.mftCluster = std::uint32_t(mftSector / SectorsPerCluster);
            node.sectorInCluster = std::uint16_t(mftSector % SectorsPerCluster);
        }
        node.dataAttrOffset = DataAttrOffset;
        node.runListOffset = DataRunListOffset;
        node.protection = c.protection;
        if (!c.resident) {
            if (!listed.found) listed = CollectAttributeRuns(recordNumber, record, ntfs::AttrData, u"");
            // Compressed data needs a different kind of run entry. In both cases the entries are
            // copied as raw bytes into the payload, so the node owns its data; if the conversion
            // fails, the node is still kept with an empty payload.
            if (c.protection == ntfs::ProtectionCompressed) {
                std::vector<ntfs::CompressedRunEntry> entries;
                std::uint64_t sectors = 0;
                if (ntfs::ToCompressedRunEntries(listed.runs, SectorsPerCluster, entries, sectors))
                    node.payload.assign(reinterpret_cast<const std::uint8_t*>(entries.data()),
                                        reinterpret_cast<const std::uint8_t*>(entries.data() + entries.size()));
            } else {
                std::vector<ntfs::DataRunEntry> entries;
                if (ntfs::ToDataRunEntries(listed.runs, entries))
                    node.payload.assign(reinterpret_cast<const std::uint8_t*>(entries.data()),
                                        reinterpret_cast<const std::uint8_t*>(entries.data() + entries.size()));
            }
        }
        FileNodeList.push_back(std::move(node));
    }
    ReportFoundEntry(item, name.c_str(), maxProgress);
    return 1;
}
