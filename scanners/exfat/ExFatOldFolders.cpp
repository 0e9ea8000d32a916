// Folders of an earlier NTFS or FAT file system found in free clusters by
// the deep scan, rebuilt under "NTFS Folder(s)" and "FATFolder(s)".
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "devices/GlobalApp.h"
#include "scanners/exfat/CexFAT.h"
#include "scanners/fat/FatDirEntry.h"
#include "scanners/ntfs/NTFileSys.h"
#include "scanners/ntfs/NtfsRecord.h"

namespace {
// The two top folders have fixed ids, so an entry can name one as its parent without a lookup.
// NextItemId hands out the ids of the entries below them.
constexpr std::uint32_t kNtfsFoldersId = 0xFFFFFE;
constexpr std::uint32_t kFatFoldersId = 0xFFFFFC;
// A FAT directory is read 4 clusters at a time, at most this many bytes.
constexpr std::size_t kFatDirBytes = 32768;
}  // namespace

// Reads one 1024-byte NTFS file record as two 512-byte sectors. The start is checked before the
// fixup, which puts back the sector-end bytes that NTFS replaces on disk. On false the buffer may
// hold zeros or a half-checked record, so callers skip the row.
bool CexFAT::readRecordAt(std::uint64_t sector, std::vector<std::uint8_t>& buffer)
{
    buffer.assign(1024, 0);
    if (!ReadSectors(sector, 2, buffer.data())) return false;
    if (!ntfs::IsFileRecordStart(buffer.data())) return false;
    return ntfs::ApplyFixup(buffer.data(), buffer.size(), "FILE") == ntfs::FixupStatus::Ok;
}

// Finds the cluster size of the old NTFS volume by comparing, for non-resident files, the clusters
// in their runs with their size in bytes. A file of 5 clusters and 20480 bytes votes for k = 3,
// since 5 * 512 * 8 = 20480, which means 8 sectors per cluster.
void CexFAT::voteNtfsClusterSize()
{
    std::fill(std::begin(NtfsClusterVotes), std::end(NtfsClusterVotes), 0);
    emit SetMaxProgressValue(std::uint32_t(RecordRefStore.size()));
    SendProgress(1);
    std::vector<std::uint8_t> buffer;
    for (std::size_t r = 0; r < RecordRefStore.size() && !StopRequested(); ++r) {
        AdvanceProgress();
        // The first ten rows are all tried, then every tenth one (10, 20, 30 and so on), which
        // bounds the disk reads on a long list.
        if (r >= 10 && r % 10 != 0) continue;
        const ntfs::MftRecordRef& row = RecordRefStore[r];
        if (!row.isFile || !readRecordAt(row.sector, buffer)) continue;
        const ntfs::FileRecord rec(buffer.data(), buffer.size());
        const std::uint8_t flags = buffer[22];
        auto c = ntfs::ClassifyRecord(rec, flags != 0 && flags != 1);
        // Resident data lies inside the record and has no runs to count, so it says nothing about
        // the cluster size.
        if (!c || c->resident || c->kind != ntfs::KindData) continue;
        const ntfs::DataAttrSize alloc = ntfs::FindDataAttribute(rec, true, VolumeLength * 512);
        std::uint32_t firstCluster = 0;
        const std::uint64_t clusters = ntfs::CountRunClusters(rec, *c, firstCluster);
        if (clusters == 0 || alloc.size == 0) continue;
        for (int k = 0; k < 9; ++k)
            if (clusters * 512 * (std::uint64_t(1) << k) == alloc.size) {
                ++NtfsClusterVotes[k];
                break;
            }
    }
    // On a tie the smaller size wins, and with no votes at all best stays 0, giving 1 sector per
    // cluster.
    int best = 0;
    for (int k = 1; k < 9; ++k)
        if (NtfsClusterVotes[k] > NtfsClusterVotes[best]) best = k;
    NtfsSectorsPerCluster = std::uint16_t(1u << best);
}

// Fills the item from the record and reports it. The caller has already given it an id, so a false
// return leaves a gap in the ids and nothing reported for this record. With resolveParent the
// parent is looked up from the record, otherwise the caller must have set ParentId.
bool CexFAT::addNtfsRecordItem(std::vector<std::uint8_t>& buffer, FoundItemRecord& item, bool resolveParent)
{
    TakeResultsWindow();
    const ntfs::FileRecord rec(buffer.data(), buffer.size());
    // Byte 22 holds the low flags of an NTFS record: bit 0 is in use, bit 1 is directory. So 0 is
    // a deleted file, 1 a live file, 2 a deleted folder and 3 a live folder.
    const std::uint8_t flags = buffer[22];
    const bool dir = flags == 2 || flags == 3;
    const auto c = ntfs::ClassifyRecord(rec, flags != 0 && flags != 1);
    if (!c) return false;
    std::u16string name = ntfs::RecordLongFileName(rec);
    if (name.empty()) name = ntfs::RecordFileName(rec);
    // The root directory of an NTFS volume is named "." and is refused here; its children are
    // placed straight under the top folder by ReportNtfsFolders.
    if (name.empty() || name == u".") return false;
    if (name.size() > 259) name.resize(259);
    std::uint64_t created = 0, modified = 0;
    ntfs::GetMftRecordTimes(rec, created, modified);
    item.CreatedTime = created;
    item.ModifiedTime = modified;
    item.Origin = kOriginNtfsRecord;
    item.Attributes = dir ? kAttrFolder : kAttrFile;
    if (flags == 0 || flags == 2) item.Flags |= kFlagDeleted;
    if (c->protection == ntfs::ProtectionCompressed) item.Flags |= kFlagCompressedOrChained;
    if (c->protection == ntfs::ProtectionEncrypted) item.Flags |= kFlagEncrypted;
    if (!dir) {
        const ntfs::DataAttrSize d = ntfs::FindDataAttribute(rec, false, 0);
        // VolumeLength counts sectors, so a size above VolumeLength * 512 cannot fit on the volume
        // and marks the record as damaged.
        if (d.size > VolumeLength * 512) return false;
        item.Size = d.size;
    }
    if (resolveParent) {
        const std::uint32_t parentRecord = ntfs::ParentRecordNumber(rec);
        std::uint64_t parentId = VisitedFolderId(parentRecord);
        // An unknown parent gets a made-up folder named after its record number. It is registered
        // under that number, so the next entry with the same parent joins it instead of making a
        // second one.
        if (parentId == 0) {
            parentId = NextItemId++;
            FoundItemRecord p;
            p.Id = std::uint32_t(parentId);
            p.ParentId = kNtfsFoldersId;
            p.Attributes = kAttrFolder;
            p.Origin = kOriginNtfsRecord;
            const QString pname = tr("Folder") + u' ' + QString::number(parentRecord);
            const std::u16string pn(reinterpret_cast<const char16_t*>(pname.utf16()), std::size_t(pname.size()));
            ReportFoundEntry(p, pn.c_str(), std::uint32_t(RecordRefStore.size()));
            AddVisitedFolder(parentRecord, parentId);
        }
        item.ParentId = std::uint32_t(parentId);
    }
    ReportFoundEntry(item, name.c_str(), std::uint32_t(RecordRefStore.size()));
    return true;
}

// Places everything found below one folder. Files come from RecordRefStore, folders from
// DirRefList, and each folder that is accepted goes on the pending list to have its own children
// placed.
void CexFAT::addNtfsChildren(std::uint32_t parentRecord, std::uint32_t parentId)
{
    // Iterative: a pending list of (record, id) whose children are placed.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> todo{{parentRecord, parentId}};
    // Maps a parent record to the positions of its unplaced files, so that a pending folder need
    // not search the whole store. It is built once per call; placed is tested again later because
    // the walk itself changes it.
    std::unordered_multimap<std::uint32_t, std::size_t> filesByParent;
    for (std::size_t i = 0; i < RecordRefStore.size(); ++i)
        if (RecordRefStore[i].isFile && !RecordRefStore[i].placed)
            filesByParent.emplace(RecordRefStore[i].parentRecord, i);
    std::vector<std::uint8_t> buffer;
    while (!todo.empty() && !StopRequested()) {
        const auto [record, id] = todo.back();
        todo.pop_back();
        auto range = filesByParent.equal_range(record);
        for (auto it = range.first; it != range.second && !StopRequested(); ++it) {
            ntfs::MftRecordRef& row = RecordRefStore[it->second];
            if (row.placed) continue;
            // Marked before the read, so a record that cannot be read is not tried again from
            // another folder.
            row.placed = 1;
            if (!readRecordAt(row.sector, buffer)) continue;
            FoundItemRecord item;
            item.Id = NextItemId++;
            item.ParentId = id;
            item.Start = row.sector;
            addNtfsRecordItem(buffer, item, false);
        }
        for (DirRefNode& d : DirRefList) {
            if (StopRequested()) return;
            if (d.kind != 0 || d.handled || d.parent != record) continue;
            // Setting handled first also ends loops: if two folders name each other as parent, the
            // second visit finds the flag set and goes no further.
            d.handled = true;
            if (!readRecordAt(d.sector, buffer)) continue;
            FoundItemRecord item;
            item.Id = NextItemId++;
            item.ParentId = id;
            item.Start = d.sector;
            if (addNtfsRecordItem(buffer, item, false)) {
                AddVisitedFolder(d.own, item.Id);
                todo.emplace_back(d.own, item.Id);
            }
        }
    }
}

// Works in two passes over the NTFS folders. The first takes those directly under record 5, the
// NTFS root directory, and walks down from them; the second takes whatever is still unhandled and
// resolves its parent from the record. The order matters, as the second pass would otherwise give
// made-up parents to folders that have a real place in the tree.
void CexFAT::ReportNtfsFolders()
{
    NtfsFolderRootMade = 0;
    voteNtfsClusterSize();
    emit SetMaxProgressValue(std::uint32_t(RecordRefStore.size()));
    SendProgress(1);
    std::vector<std::uint8_t> buffer;
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 0; i < DirRefList.size(); ++i) {
            if (StopRequested()) return;
            DirRefNode& d = DirRefList[i];
            if (d.kind != 0 || d.handled || (pass == 0 && d.parent != 5)) continue;
            d.handled = true;
            if (!readRecordAt(d.sector, buffer)) continue;
            FoundItemRecord item;
            item.Id = NextItemId++;
            item.Start = d.sector;
            if (pass == 0) {
                // The top folder is reported when the first readable folder under record 5 turns
                // up, before that folder's own entry, so the parent precedes the child.
                if (!NtfsFolderRootMade) {
                    FoundItemRecord root;
                    root.Id = kNtfsFoldersId;
                    root.ParentId = 0;
                    root.Start = kNtfsFoldersId;
                    root.Attributes = kAttrFolder;
                    root.Origin = kOriginNtfsRecord;
                    ReportFoundEntry(root, u"NTFS Folder(s)", std::uint32_t(RecordRefStore.size()));
                    // Record 5 now leads to the top folder, so a later record that names 5 as its
                    // parent is put there and gets no made-up folder.
                    AddVisitedFolder(5, kNtfsFoldersId);
                    NtfsFolderRootMade = 1;
                }
                item.ParentId = kNtfsFoldersId;
            }
            const std::uint32_t own = d.own;
            // The record is read afresh and may turn out to be a file; it is then reported, but no
            // children are looked for.
            if (addNtfsRecordItem(buffer, item, pass == 1) && (item.Attributes & kAttrFolder)) {
                AddVisitedFolder(own, item.Id);
                addNtfsChildren(own, item.Id);
            }
        }
    }
}

// Rebuilds the FAT folders (kind 1) in three steps: vote on the cluster size, derive where cluster
// 0 would lie, then walk down from the folders whose parent was not found.
void CexFAT::ReportFatFolders()
{
    FatDirSectorsPerCluster = 0;
    std::vector<std::size_t> nodes;
    for (std::size_t i = 0; i < DirRefList.size(); ++i)
        if (DirRefList[i].kind == 1 && !DirRefList[i].handled) nodes.push_back(i);
    if (nodes.empty()) return;
    // Sectors per cluster of the old FAT, voted over pairs of its
    // directories (a bounded sample of pairs keeps this from growing with
    // the square of their number).
    std::uint32_t votes[8] = {};
    // With 2048 folders there are at most 2,096,128 pairs to compare.
    const std::size_t sample = std::min<std::size_t>(nodes.size(), 2048);
    for (std::size_t a = 0; a < sample; ++a)
        for (std::size_t b = a + 1; b < sample; ++b) {
            const DirRefNode& e = DirRefList[nodes[a]];
            const DirRefNode& l = DirRefList[nodes[b]];
            // Two folders of one volume lie as many clusters apart on disk as their own numbers
            // differ. With own 10 at sector 5000 and own 14 at sector 5032, 4 * 8 = 32 gives a
            // vote for k = 3, or 8 sectors per cluster.
            const std::uint32_t d = l.own - e.own;
            for (int k = 0; k < 8; ++k)
                if (e.sector + std::uint64_t(d) * (1u << k) == l.sector) {
                    ++votes[k];
                    break;
                }
        }
    int best = 0;
    for (int k = 1; k < 8; ++k)
        if (votes[k] > votes[best]) best = k;
    FatDirSectorsPerCluster = std::uint8_t(1u << best);
    const std::uint32_t spc = FatDirSectorsPerCluster;

    // Used just to ask whether a parent cluster is among the found folders; a second folder with
    // the same own number does not replace the first.
    std::unordered_map<std::uint32_t, std::size_t> byOwn;
    for (std::size_t i : nodes) byOwn.emplace(DirRefList[i].own, i);
    std::vector<std::uint8_t> buffer(std::size_t(4) * spc * 512);
    const std::uint32_t maxProgress = std::uint32_t(RecordRefStore.size());
    for (std::size_t i : nodes) {
        if (StopRequested()) return;
        DirRefNode& d = DirRefList[i];
        if (d.handled) continue;
        // A folder lying before the place its number implies would make base wrap below zero.
        // Otherwise cluster c starts at base + spc * c: own 10 at sector 5000 with 8 sectors gives
        // base 4920, so cluster 14 is at 5032.
        if (d.sector < std::uint64_t(spc) * d.own) continue;
        const std::uint64_t base = d.sector - std::uint64_t(spc) * d.own;
        // Reached by a walk from its parent folder.
        if (d.parent != d.own && byOwn.count(d.parent)) continue;
        std::uint32_t folderId = 0;
        // The parent may be known already, for example as the placeholder made for a sibling, and
        // then both share it.
        const std::uint64_t parentId = VisitedFolderId(d.parent);
        const QString name = tr("Folder") + u' ' + QString::number(d.own);
        const std::u16string n(reinterpret_cast<const char16_t*>(name.utf16()), std::size_t(name.size()));
        if (parentId != 0) {
            FoundItemRecord r;
            r.Id = folderId = NextItemId++;
            r.ParentId = std::uint32_t(parentId);
            r.Start = d.own;
            r.Attributes = kAttrFolder;
            r.Flags = kFlagDeleted;
            r.Origin = d.sector;
            ReportFoundEntry(r, n.c_str(), maxProgress);
        } else {
            if (!FatFolderRootMade) {
                reportFolderItem(kFatFoldersId, 0, kFatFoldersId, QStringLiteral("FATFolder(s)"));
                AddVisitedFolder(kFatFoldersId, kFatFoldersId);
                FatFolderRootMade = 1;
            }
            // Two ids are taken together: with NextItemId at 500 the placeholder becomes 500, the
            // folder 501, and the counter moves to 502. The placeholder is reported first so that
            // its child has a parent to hang from.
            const std::uint32_t placeholder = NextItemId;
            reportFolderItem(placeholder, kFatFoldersId, placeholder, tr("Folder") + u' ' + QString::number(d.parent));
            AddVisitedFolder(d.parent, placeholder);
            FoundItemRecord r;
            r.Id = folderId = NextItemId + 1;
            r.ParentId = placeholder;
            r.Start = d.own;
            r.Attributes = kAttrFolder;
            r.Origin = base;
            ReportFoundEntry(r, n.c_str(), maxProgress);
            NextItemId += 2;
        }
        d.handled = true;
        AddVisitedFolder(d.own, folderId);
        const std::uint32_t sectors = 4 * spc;
        // The buffer is reused for every folder. Without clearing it, a failed read would list the
        // previous folder's entries again; zeros end the directory at its first entry.
        if (!ReadSectors(d.sector, sectors, buffer.data())) std::memset(buffer.data(), 0, buffer.size());
        std::vector<std::uint32_t> pending;
        scanFatDirectory(buffer.data(), std::min(buffer.size(), kFatDirBytes), folderId, d.own, base, pending);
    }
}

void CexFAT::scanFatDirectory(const std::uint8_t* bytes, std::size_t length, std::uint32_t parentId,
                              std::uint32_t ownCluster, std::uint64_t base, std::vector<std::uint32_t>& pending)
{
    // Folders below are walked from a work list, each at most once.
    struct Work {
        std::vector<std::uint8_t> data;
        std::uint32_t parentId;
        std::uint32_t cluster;
    };
    std::vector<Work> work;
    work.push_back({std::vector<std::uint8_t>(bytes, bytes + length), parentId, ownCluster});
    // The divisor of the old volume can still be 0 if no vote was held, so at least one sector is
    // assumed.
    const std::uint32_t spc = std::max<std::uint8_t>(FatDirSectorsPerCluster, 1);
    const std::uint32_t maxProgress = std::uint32_t(RecordRefStore.size());
    while (!work.empty()) {
        Work w = std::move(work.back());
        work.pop_back();
        const ByteReader dir(w.data.data(), w.data.size());
        for (std::size_t at = 0; dir.has(at, fat::kEntryBytes) && !StopRequested(); at += fat::kEntryBytes) {
            fat::ShortEntry e;
            if (!fat::DecodeShortEntry(dir, at, e)) break;
            if (e.EndOfDirectory()) break;
            // Dot entries lead back to the folder itself or its parent. Long name parts are
            // skipped here because AssembleLongName gathers them from the short entry they belong
            // to.
            if (e.DotEntry() || e.LongNamePart() || e.VolumeLabel() || e.attributes == 0) continue;
            const std::uint32_t first = e.StartCluster();
            // FAT numbers its data clusters from 2, so an empty file, whose start cluster is 0, is
            // left out too. The upper bound is coarse: a cluster holds at least one sector, so
            // there cannot be more clusters than sectors.
            if (first < 2 || first >= VolumeLength) continue;
            if (!e.Folder() && e.size > VolumeLength * 512) continue;
            std::u16string name;
            if (fat::AssembleLongName(dir, at, ByteReader(), e, name) != fat::LongName::Found)
                name = fat::ShortEntryName(e);
            if (name.empty()) continue;
            FoundItemRecord r;
            r.Id = NextItemId++;
            r.ParentId = w.parentId;
            r.Start = first;
            r.Size = e.Folder() ? 0 : e.size;
            r.Attributes = e.Folder() ? std::uint8_t(e.attributes | kAttrFolder) : e.attributes;
            // The FAT date goes in bits 16 to 31 and the time in bits 0 to 15; the write time
            // serves for both fields.
            r.ModifiedTime = r.CreatedTime = std::uint64_t(e.writeDate) << 16 | e.writeTime;
            r.Origin = base;
            r.ClusterSectors = std::uint8_t(spc);
            // The old allocation table is not consulted in this walk, so the data is taken to run
            // on from the start cluster.
            r.Flags = kFlagDeleted | kFlagContiguous;
            ReportFoundEntry(r, name.c_str(), maxProgress);
            if (!e.Folder()) continue;
            // A folder met a second time is still reported, but not entered, which ends loops in
            // damaged directories.
            if (IsVisitedFolder(first)) continue;
            AddVisitedFolder(first, r.Id);
            // Marks the matching scan result as done, or ReportFatFolders would later list the
            // same folder again under a placeholder.
            for (DirRefNode& d : DirRefList)
                if (d.kind == 1 && d.own == first) {
                    d.handled = true;
                    break;
                }
            std::vector<std::uint8_t> sub(std::size_t(2) * spc * 512);
            if (!ReadSectors(base + std::uint64_t(spc) * first, 2 * spc, sub.data())) continue;
            // A real FAT subfolder starts with its dot entries. A cluster that has since been
            // overwritten fails this test, and the folder stays listed without contents.
            if (!fat::BeginsWithDotEntries(ByteReader(sub.data(), std::min<std::size_t>(sub.size(), 512)))) continue;
            work.push_back({std::move(sub), r.Id, first});
        }
    }
    Q_UNUSED(pending);
}
