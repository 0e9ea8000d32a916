// FILE records of an NTFS volume that occupied the FAT volume's space
// before: collected by the cluster pass, the old cluster size settled by a
// vote, the folders and files reported under "NTFS Folder(s)", and their
// data read back through the NTFS reader with this volume's geometry.
//
// Every record is copied into a 1024-byte buffer of its own before any of
// its fields is read, and then read only through the bounds-checked
// ntfs::FileRecord.
#include <QMutexLocker>
#include <algorithm>
#include <cstring>

#include "devices/ByteReader.h"
#include "devices/GlobalApp.h"
#include "scanners/fat/CDosPartition.h"
#include "scanners/ntfs/NtfsRecord.h"
#include "store/FoundItemStore.h"

namespace {

// Rebuilds the folder tree of an earlier NTFS from FILE records found in the volume's clusters.
// The cluster pass fills RecordRefStore with files and folders and DirRefList with the folders
// alone, indexed by record number in dirRefIndex_. ReportNtfsFolders runs after that: it settles
// the cluster size first, then places the folders below the NTFS root, the remaining folders and
// last the leftover files. The done and placed marks keep an entry from being reported twice, and
// NtfsVisitedFolders maps record numbers to the ids of reported items. Reading an item's data
// later needs the same store and the voted cluster size.
constexpr std::uint32_t kNtfsFolderRootId = 0xFFFFFE;
constexpr std::uint32_t kNtfsRootRecord = 5;
constexpr std::size_t kRecordBytes = 1024;

// Restores the last two bytes of both sectors from the update-sequence
// array, which starts at 0x2A ("FILE*") or 0x30 ("FILE0"): byte 4 is the
// low byte of its offset. Each sector takes its own value; the sequence
// number is not compared, so a record torn between its sectors still reads.
void restoreSectorEnds(std::uint8_t* r)
{
    // The array begins with the two-byte sequence number, and the saved sector ends follow it.
    // With 0x2A they lie at 0x2C for the first sector and 0x2E for the second; with 0x30, at 0x32
    // and 0x34. Unless they are put back, a field that crosses a sector end is read with the
    // sequence number in it.
    const std::size_t values = (r[4] == '*' ? 0x2A : 0x30) + 2;
    r[0x1FE] = r[values];
    r[0x1FF] = r[values + 1];
    r[0x3FE] = r[values + 2];
    r[0x3FF] = r[values + 3];
}

std::u16string toU16(const QString& q)
{
    return std::u16string(reinterpret_cast<const char16_t*>(q.utf16()), std::size_t(q.size()));
}

}  // namespace

// ---------------------------------------------------------------- cluster pass

void CDosPartition::collectFileRecords(const std::uint8_t* bytes, std::size_t available, std::uint32_t sectorsInCluster,
                                       std::uint64_t firstSector)
{
    for (std::uint32_t i = 0; i < sectorsInCluster && std::size_t(i + 1) * 512 <= available;) {
        const std::uint8_t* s = bytes + std::size_t(i) * 512;
        if (!ntfs::IsFileRecordStart(s)) {
            ++i;
            continue;
        }
        std::uint8_t rec[kRecordBytes] = {};
        // A record that starts in the last sector of the buffer has only 512 bytes here.
        const std::size_t inBuffer = std::min<std::size_t>(kRecordBytes, available - std::size_t(i) * 512);
        std::memcpy(rec, s, inBuffer);
        // The second half lies past the read: read it on its own.
        if (inBuffer < kRecordBytes && !ReadSectors(firstSector + i + 1, 1, rec + 512)) {
            ++App().ReadErrorCount;
            ++i;
            continue;
        }
        restoreSectorEnds(rec);
        const ntfs::FileRecord record(rec, sizeof rec);
        const std::uint32_t parent = ntfs::ParentRecordNumber(record);
        if (parent == 0) {
            // Only one sector is passed over, so a record that starts in the next sector is still
            // seen.
            ++i;
            continue;
        }
        const std::uint32_t number = ByteReader(rec, sizeof rec).le32or(44);
        const std::uint8_t flags = rec[22];
        // Bit 0 of the flags means in use and bit 1 means directory, so 3 is a live folder and 2 a
        // deleted one.
        const bool directory = flags == 2 || flags == 3;
        ntfs::MftRecordRef row;
        row.sector = firstSector + i;
        row.parentRecord = parent;
        row.record = number;
        row.isFile = directory ? 0 : 1;
        // Folders enter the store as already placed: the passes that hand out files take only rows
        // not yet placed, while folders are handed out through DirRefList.
        row.placed = directory ? 1 : 0;
        // The lock covers only the shared lists; the sector reads above are done before it is
        // taken.
        QMutexLocker lock(&ntfsMutex_);
        if (!directory) {
            if (number != kNtfsRootRecord) RecordRefStore.push_back(row);
        } else if (!dirRefIndex_.contains(number)) {
            DirRefNode node;
            node.parent = parent;
            node.sector = row.sector;
            node.number = number;
            // The size before the push is the index the new node will get.
            dirRefIndex_.insert(number, DirRefList.size());
            DirRefList.push_back(node);
            RecordRefStore.push_back(row);
        }
        // A record fills two sectors, so the search goes on behind its second half.
        i += 2;
    }
}

// ---------------------------------------------------------------- records

bool CDosPartition::ReadNtfsRecord(std::uint64_t sector, std::uint8_t* record1024)
{
    // After a failed read the buffer is all zeros. When the sector was read but starts no record,
    // the result is also false, but the bytes stay as read and no read error is counted.
    std::memset(record1024, 0, kRecordBytes);
    if (!ReadSectors(sector, 2, record1024)) {
        ++App().ReadErrorCount;
        std::memset(record1024, 0, kRecordBytes);
        return false;
    }
    if (!ntfs::IsFileRecordStart(record1024)) return false;
    restoreSectorEnds(record1024);
    return true;
}

std::uint64_t CDosPartition::ReadNtfsDataSizes(const std::uint8_t* record, std::uint64_t& initialized) const
{
    initialized = 0;
    if (!record || !ntfs::IsFileRecordStart(record)) return 0;
    const ntfs::FileRecord rec(record, kRecordBytes);
    // The first data attribute among the first 29; only a non-resident one
    // carries the sizes.
    const auto attr = rec.Find(ntfs::AttrData);
    if (!attr || !attr->nonResident) return 0;
    // Rejects sizes that are negative when signed or reach past the volume. A rejected size
    // becomes 0, and each of the two is judged on its own.
    const auto plausible = [this](std::uint64_t v) {
        return std::int64_t(v) >= 0 && v / 512 <= VolumeSectors;
    };
    initialized = plausible(attr->initializedSize) ? attr->initializedSize : 0;
    return plausible(attr->allocatedSize) ? attr->allocatedSize : 0;
}

// ---------------------------------------------------------------- cluster size

void CDosPartition::VoteNtfsClusterSize()
{
    std::fill(std::begin(NtfsClusterVotes), std::end(NtfsClusterVotes), 0u);
    const std::size_t rows = RecordRefStore.size();
    emit SetMaxProgressValue(std::uint32_t(std::min<std::size_t>(rows, UINT32_MAX)));
    SendProgress(1);
    std::uint8_t rec[kRecordBytes];
    for (std::size_t i = 0; i < rows; ++i) {
        if (StopRequested()) break;
        AdvanceProgress();
        // A sample is enough for a vote: the first ten rows and then each tenth, so 1000 rows cost
        // at most 109 record reads.
        if (!(i < 10 || i % 10 == 0)) continue;
        const ntfs::MftRecordRef row = RecordRefStore[i];
        if (row.isFile == 0) continue;
        if (!ReadNtfsRecord(row.sector, rec)) continue;
        const ntfs::FileRecord record(rec, sizeof rec);
        const std::uint8_t flags = rec[22];
        if (flags == 2 || flags == 3) continue;
        auto c = ntfs::ClassifyRecord(record, flags > 1);
        // Resident data lies inside the record and has no clusters to count.
        if (!c || c->resident) continue;
        std::uint64_t initialized = 0;
        const std::uint64_t allocated = ReadNtfsDataSizes(rec, initialized);
        std::uint32_t firstCluster = 0;
        const std::uint64_t clusters = ntfs::CountRunClusters(record, *c, firstCluster);
        if (allocated == 0 || clusters == 0 || clusters > allocated) continue;
        // 64-bit products: a large file votes like a small one.
        for (int k = 0; k < 9; ++k) {
            // Looks for the cluster size at which the counted clusters give the allocated size
            // exactly. 8 clusters and 32768 bytes match at k = 3, or 8 sectors per cluster; a file
            // that matches no power of two casts no vote.
            if (clusters * 512u * (std::uint64_t(1) << k) == allocated) {
                ++NtfsClusterVotes[k];
                break;
            }
        }
    }
    int best = 0;
    // Only a strictly higher count replaces the best, so a tie goes to the smaller cluster, and
    // without votes the size is one sector.
    for (int k = 1; k < 9; ++k)
        if (NtfsClusterVotes[k] > NtfsClusterVotes[best]) best = k;
    NtfsSectorsPerCluster = std::uint16_t(1u << best);
}

// ---------------------------------------------------------------- folders

void CDosPartition::makeNtfsRoot()
{
    if (NtfsFolderRootMade) return;
    FoundItemRecord root;
    root.Id = kNtfsFolderRootId;
    root.Start = kNtfsFolderRootId;
    root.ParentId = 0;
    root.Attributes = kAttrFolder;
    root.Origin = kOriginNtfsRecord;
    const std::u16string name = toU16(tr("NTFS Folder(s)"));
    ReportFoundEntry(root, name.c_str(), std::uint32_t(std::min<std::size_t>(RecordRefStore.size(), UINT32_MAX)));
    // With the root record mapped to this item, entries whose parent is record 5 find it like any
    // other known folder.
    NtfsVisitedFolders.insert(kNtfsRootRecord, kNtfsFolderRootId);
    NtfsFolderRootMade = 1;
}

// Fills the item from the record and reports it; returns 1 when reported and 0 when the record is
// unusable. In mode 0 item.ParentId is already the id of a reported item. In mode 1 it is an NTFS
// record number, which is exchanged here for an item id.
int CDosPartition::AddNtfsRecordItem(const std::uint8_t* record, FoundItemRecord& item, std::uint8_t mode)
{
    TakeResultsWindow();
    if (!record || !ntfs::IsFileRecordStart(record)) return 0;
    const ntfs::FileRecord rec(record, kRecordBytes);
    const std::uint8_t flags = record[22];
    const bool folder = flags == 2 || flags == 3;
    const auto c = ntfs::ClassifyRecord(rec, flags > 1);
    if (!c) return 0;
    std::u16string name = ntfs::RecordLongFileName(rec);
    if (name.empty()) name = ntfs::RecordFileName(rec);
    // The NTFS root names itself ".", and it is already represented by the "NTFS Folder(s)" item.
    if (name.empty() || name == u".") return 0;
    if (name.size() > 260) name.resize(260);

    std::uint64_t created = 0, modified = 0;
    ntfs::GetMftRecordTimes(rec, created, modified);
    item.CreatedTime = created;
    item.ModifiedTime = modified;
    item.Flags &= std::uint8_t(~(kFlagCompressedOrChained | kFlagEncrypted));
    if (c->protection == ntfs::ProtectionCompressed) item.Flags |= kFlagCompressedOrChained;
    if (c->protection == ntfs::ProtectionEncrypted) item.Flags |= kFlagEncrypted;
    if (flags == 0 || flags == 2) item.Flags |= kFlagDeleted;
    if (folder) {
        item.Attributes = kAttrFolder;
        item.Size = 0;
    } else {
        item.Attributes = kAttrFile;
        std::uint64_t size = 0;
        if (c->resident) {
            const auto attr = rec.AttributeAt(c->offset);
            size = attr ? attr->valueLength : 0;
        } else {
            // The size comes through the second argument, so the item gets the initialized size;
            // the returned allocated size is not needed here.
            ReadNtfsDataSizes(record, size);
        }
        // Stops at the largest value instead of wrapping, so a huge sector count cannot turn into
        // a small limit.
        const std::uint64_t volumeBytes = VolumeSectors <= UINT64_MAX / 512 ? VolumeSectors * 512 : UINT64_MAX;
        if (std::int64_t(size) < 0 || size > volumeBytes) return 0;
        item.Size = size;
    }
    item.Origin = kOriginNtfsRecord;
    const std::uint32_t maxProgress = std::uint32_t(std::min<std::size_t>(RecordRefStore.size(), UINT32_MAX));

    // The checks that reject a record all come before this point, so a rejected one leaves no
    // empty placeholder behind.
    if (mode == 1) {
        const std::uint32_t parentRecord = std::uint32_t(item.ParentId);
        const auto known = NtfsVisitedFolders.constFind(parentRecord);
        if (known != NtfsVisitedFolders.constEnd() && known.value() != 0) {
            item.ParentId = known.value();
        } else {
            makeNtfsRoot();
            FoundItemRecord holder;
            holder.Id = NextEntryId++;
            holder.ParentId = kNtfsFolderRootId;
            holder.Attributes = kAttrFolder;
            holder.Origin = kOriginNtfsRecord;
            const std::u16string holderName = toU16(tr("Folder") + u' ' + QString::number(parentRecord));
            ReportFoundEntry(holder, holderName.c_str(), maxProgress);
            // Later entries with the same missing parent share this placeholder: two files of
            // record 77 both go under one "Folder 77".
            NtfsVisitedFolders.insert(parentRecord, holder.Id);
            item.ParentId = holder.Id;
        }
    }
    ReportFoundEntry(item, name.c_str(), maxProgress);
    return 1;
}

// Reports what lies below a folder that has itself been reported: parentRecord finds the children
// and parentId is the item they hang under.
void CDosPartition::AddNtfsChildren(std::uint32_t parentRecord, std::uint32_t parentId)
{
    // Depth first without recursion: the files of a folder, then each of
    // its folders with everything below it. Children are looked up by
    // parent through indexes built once.
    QHash<std::uint32_t, std::vector<std::size_t>> filesByParent, dirsByParent;
    for (std::size_t i = 0; i < RecordRefStore.size(); ++i)
        if (RecordRefStore[i].isFile == 1 && RecordRefStore[i].placed == 0)
            filesByParent[std::uint32_t(RecordRefStore[i].parentRecord)].push_back(i);
    for (std::size_t i = 0; i < DirRefList.size(); ++i)
        if (!DirRefList[i].done && !DirRefList[i].fat) dirsByParent[DirRefList[i].parent].push_back(i);

    struct Frame {
        std::uint32_t record;
        std::uint32_t id;
        // The position in the list of subfolders, kept so that the frame resumes there after a
        // child's whole subtree is finished.
        std::size_t next = 0;
        bool filesDone = false;
    };
    std::vector<Frame> stack;
    stack.push_back({parentRecord, parentId});
    std::uint8_t rec[kRecordBytes];
    while (!stack.empty() && !StopRequested()) {
        // An index is used, not a reference, because the push below can move the frames.
        const std::size_t top = stack.size() - 1;
        const std::uint32_t record = stack[top].record;
        const std::uint32_t id = stack[top].id;
        if (!stack[top].filesDone) {
            stack[top].filesDone = true;
            const auto files = filesByParent.constFind(record);
            if (files != filesByParent.constEnd()) {
                for (std::size_t row : files.value()) {
                    if (StopRequested()) return;
                    if (RecordRefStore[row].placed) continue;
                    // Marked before the read, so an unreadable record is not tried again by a
                    // later pass.
                    RecordRefStore[row].placed = 1;
                    FoundItemRecord item;
                    item.Id = NextEntryId++;
                    item.ParentId = id;
                    item.Start = RecordRefStore[row].sector;
                    if (ReadNtfsRecord(item.Start, rec)) AddNtfsRecordItem(rec, item, 0);
                }
            }
        }
        const auto dirs = dirsByParent.constFind(record);
        DirRefNode* child = nullptr;
        if (dirs != dirsByParent.constEnd()) {
            const std::vector<std::size_t>& list = dirs.value();
            while (stack[top].next < list.size()) {
                DirRefNode& node = DirRefList[list[stack[top].next++]];
                if (!node.done) {
                    child = &node;
                    break;
                }
            }
        }
        if (!child) {
            stack.pop_back();
            continue;
        }
        // Marking the folder before going down into it also ends parent links that form a circle,
        // since a done folder is not entered again.
        child->done = 1;
        FoundItemRecord item;
        item.Id = NextEntryId++;
        item.ParentId = id;
        item.Start = child->sector;
        // If the record cannot be read or reported, its children are not visited here. They stay
        // unmarked, and ReportNtfsFolders places them later.
        if (ReadNtfsRecord(item.Start, rec) && AddNtfsRecordItem(rec, item, 0) && (item.Attributes & kAttrFolder)) {
            if (!NtfsVisitedFolders.contains(child->number)) NtfsVisitedFolders.insert(child->number, item.Id);
            stack.push_back({child->number, std::uint32_t(item.Id)});
        }
    }
}

void CDosPartition::ReportNtfsFolders()
{
    NtfsFolderRootMade = 0;
    NtfsVisitedFolders.clear();
    if (RecordRefStore.empty()) return;
    TakeResultsWindow();
    VoteNtfsClusterSize();
    const std::uint32_t rows = std::uint32_t(std::min<std::size_t>(RecordRefStore.size(), UINT32_MAX));
    emit SetMaxProgressValue(rows);
    SendProgress(1);
    std::uint8_t rec[kRecordBytes];

    // Reports one waiting folder and everything below it. The mode is passed on and decides
    // whether parent is an item id or a record number.
    const auto reportFolder = [&](DirRefNode& node, std::uint32_t parent, std::uint8_t mode) {
        node.done = 1;
        FoundItemRecord item;
        item.Id = NextEntryId++;
        item.ParentId = parent;
        item.Start = node.sector;
        makeNtfsRoot();
        if (!ReadNtfsRecord(node.sector, rec)) return;
        if (AddNtfsRecordItem(rec, item, mode) && (item.Attributes & kAttrFolder)) {
            // An entry already there may be a placeholder that children were put under, so it is
            // not replaced.
            if (!NtfsVisitedFolders.contains(node.number)) NtfsVisitedFolders.insert(node.number, item.Id);
            AddNtfsChildren(node.number, std::uint32_t(item.Id));
        }
    };
    // Folders of the NTFS root, each with its contents.
    for (DirRefNode& node : DirRefList) {
        if (StopRequested()) return;
        if (node.done || node.fat || node.parent != kNtfsRootRecord) continue;
        reportFolder(node, kNtfsFolderRootId, 0);
    }
    // The other folders: a folder whose parent was found and waits brings
    // this one along; the rest go under their parent's folder or a
    // placeholder named after the parent record.
    for (int round = 0; round < 2; ++round) {
        for (DirRefNode& node : DirRefList) {
            if (StopRequested()) return;
            if (node.done || node.fat) continue;
            // The first round holds back a folder whose parent is still waiting. The second takes
            // what is left: if 40 and 41 name each other as parent, both wait in round 0, and in
            // round 1 the one listed first gets a placeholder and brings the other along.
            if (round == 0) {
                const auto parent = dirRefIndex_.constFind(node.parent);
                if (!NtfsVisitedFolders.contains(node.parent) && parent != dirRefIndex_.constEnd() &&
                    parent.value() < DirRefList.size() && !DirRefList[parent.value()].done &&
                    &DirRefList[parent.value()] != &node)
                    continue;
            }
            reportFolder(node, node.parent, 1);
        }
    }
    // Files whose folder was not reached: the files of the NTFS root go into
    // "NTFS Folder(s)", the others under their folder or a placeholder.
    for (ntfs::MftRecordRef& row : RecordRefStore) {
        if (StopRequested()) return;
        if (row.isFile != 1 || row.placed != 0) continue;
        row.placed = 1;
        FoundItemRecord item;
        item.Id = NextEntryId++;
        item.ParentId = row.parentRecord;
        item.Start = row.sector;
        // Must come before the item is added: it registers record 5, without which files of the
        // NTFS root would get a placeholder of their own.
        makeNtfsRoot();
        if (ReadNtfsRecord(item.Start, rec)) AddNtfsRecordItem(rec, item, 1);
    }
}

// ---------------------------------------------------------------- data

bool CDosPartition::readNtfsItemData(const FoundItemRecord& item, ItemStream& stream, QString* error)
{
    // Held for the whole read, because the store is empty while it is lent and the cluster pass
    // adds to it under the same lock.
    QMutexLocker lock(&ntfsMutex_);
    if (RecordRefStore.empty()) {
        if (error) *error = QStringLiteral("no FILE records of an earlier NTFS are known");
        return false;
    }
    if (!ntfsReader_) ntfsReader_ = std::make_unique<NTFileSys>();
    NTFileSys& n = *ntfsReader_;
    // Without a voted size the clusters are taken as one sector each.
    n.SectorsPerCluster = NtfsSectorsPerCluster ? NtfsSectorsPerCluster : 1;
    n.RecordBytes = kRecordBytes;
    n.VolumeStart = VolumeStart;
    n.VolumeEnd = VolumeEnd;
    n.VolumeSectors = VolumeSectors;
    n.SourcePath = SourcePath;
    n.SourceDrive = SourceDrive;
    n.ReadThroughPath = ReadThroughPath;
    n.RecordRefBase = 0;
    // The store is lent for the read and taken back after it.
    n.RecordRefStore.swap(RecordRefStore);
    n.RecordRefCount = std::uint32_t(std::min<std::size_t>(n.RecordRefStore.size(), UINT32_MAX));
    // The result is kept rather than returned at once, so that the store comes back after a failed
    // read as well.
    const bool result = n.ReadItemStream(item, stream, error);
    RecordRefStore.swap(n.RecordRefStore);
    n.RecordRefStore.clear();
    n.RecordRefCount = 0;
    return result;
}
