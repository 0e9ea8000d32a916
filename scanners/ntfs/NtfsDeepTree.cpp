// The last phase of the deep scan: the FILE records and directories the
// passes collected become the folder tree. A record goes under its parent
// directory when that was found, else under a numbered folder inside
// "Lost Folder(s)"; directories of an earlier FAT file system go under
// "FATFolder(s)" unless their parent folder is shown; carved files go
// under "Raw Data".
//
// Children are looked up through indexes by parent built once, so the tree
// costs time in proportion to the records, not records x directories.
#include <QCoreApplication>
#include <algorithm>
#include <cstring>

#include "devices/GlobalApp.h"
#include "scanners/ntfs/NTFileSys.h"

namespace {

// Both values serve as item Id and as key in VisitedDirList, the table that also maps record
// numbers and FAT clusters to the rows that show them.
constexpr std::uint32_t LostFolderKey = 16777215;
constexpr std::uint32_t FatFolderKey = 16777214;
// FAT folders nest at most this deep below a folder found in the clusters.
constexpr int MaxFatDepth = 64;
// Upper limit in bytes for the first read of a folder. Four clusters of 8 sectors give 16384 bytes
// and are walked whole; four of 64 sectors give 131072, of which 32768 are walked.
constexpr std::uint32_t FatWalkLength = 32768;

std::u16string toU16(const QString& s)
{
    return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), std::size_t(s.size()));
}

// The caller must supply at least 34 bytes: the test looks at the names of the first two 32-byte
// entries, "." at byte 0 and ".." at byte 32.
bool beginsWithDotEntries(const std::uint8_t* p)
{
    return p[0] == '.' && p[32] == '.' && p[33] == '.';
}

}  // namespace

// Returns the item id of the folder shown for a key, or 0 when none has been placed, so 0 can't be
// used as the id of a placed folder.
std::uint32_t NTFileSys::deepLookup(std::uint32_t key) const
{
    return VisitedDirList.value(key, 0);
}

void NTFileSys::deepVisit(std::uint32_t key, std::uint32_t id)
{
    // The first folder placed under a key keeps it.
    if (!VisitedDirList.contains(key)) VisitedDirList.insert(key, id);
}

// The name is cut to 260 UTF-16 units. The local string must live until ReportFoundEntry returns,
// since that call gets a bare pointer into it.
void NTFileSys::reportFolderItem(FoundItemRecord& item, const QString& name, std::uint32_t maxProgress)
{
    const std::u16string text = toU16(name.left(260));
    ReportFoundEntry(item, text.c_str(), maxProgress);
}

// Made on first demand, so a scan in which each record finds its parent shows no empty folder.
// Later calls return at once through LostFolderMade.
void NTFileSys::makeDeepLostFolder()
{
    if (LostFolderMade) return;
    FoundItemRecord r;
    r.Id = LostFolderKey;
    r.Start = LostFolderKey;
    r.ParentId = RootRecord;
    r.Attributes = kAttrFolder;
    reportFolderItem(r, tr("Lost Folder(s)"), 100000);
    deepVisit(LostFolderKey, LostFolderKey);
    LostFolderMade = 1;
}

// A Torn record is accepted along with an Ok one, so it still gets its row in the tree; with any
// other result the caller reports nothing.
bool NTFileSys::readStoredRecord(std::uint64_t sector, std::vector<std::uint8_t>& buffer)
{
    const RecordRead read = ReadRecordAtSector(sector, buffer);
    return read == RecordRead::Ok || read == RecordRead::Torn;
}

// Reads the record again from its sector and reports it under parentId. The result is 0 when the
// record can't be read; callers that test it register a folder and go into its children just when
// it is nonzero. parentRecord and ordinal select which of the record's links supplies the name.
int NTFileSys::reportDeepRecord(std::uint64_t sector, std::uint32_t ownId, std::uint32_t parentId,
                                std::uint32_t parentRecord, std::uint32_t ordinal)
{
    std::vector<std::uint8_t> buffer;
    if (!readStoredRecord(sector, buffer)) return 0;
    const ntfs::FileRecord record(buffer.data(), buffer.size());
    FoundItemRecord item;
    item.Id = ownId;
    item.Start = sector;
    item.ParentId = parentId;
    const std::uint32_t number = record.OwnNumber().value_or(ownId);
    // The name of the link under the parent the row was placed by.
    const std::u16string name = linkName(record, number, parentRecord, ordinal);
    return reportRecord(record, number, item, false, true, name.empty() ? nullptr : &name);
}

// Tells apart several links of one record in the same folder by counting the earlier rows with the
// same parent. For a record whose rows have parents 40, 52 and 40, the third row gets 1 and the
// other two get 0. This relies on RecordRefStore keeping its order, because the count stops at the
// first row of another record.
std::uint32_t NTFileSys::deepLinkOrdinal(std::size_t row) const
{
    // The rows of one record's links are stored one after another.
    const ntfs::MftRecordRef& ref = RecordRefStore[row];
    std::uint32_t ordinal = 0;
    for (std::size_t i = row; i-- > 0;) {
        const ntfs::MftRecordRef& r = RecordRefStore[i];
        if (r.sector != ref.sector || r.record != ref.record) break;
        if (r.parentRecord == ref.parentRecord) ++ordinal;
    }
    return ordinal;
}

// Runs the phases from best to least known position: folders of the root with their subtrees,
// remaining directories, remaining files, FAT folders, carved files. The indexes hold positions in
// RecordRefStore and DeepDirList, so neither list may be reordered or shortened while the tree is
// being built.
void NTFileSys::BuildDeepScanTree()
{
    GlobalApp& g = App();
    TakeResultsWindow();
    // Indexes by parent: rows of files and directory nodes, in list order.
    deepFilesByParent_.clear();
    deepDirsByParent_.clear();
    for (std::size_t i = 0; i < RecordRefStore.size(); ++i)
        if (RecordRefStore[i].isFile == 1 && RecordRefStore[i].placed == 0)
            deepFilesByParent_[std::uint32_t(RecordRefStore[i].parentRecord)].push_back(std::uint32_t(i));
    for (std::size_t i = 0; i < DeepDirList.size(); ++i)
        if (!DeepDirList[i].fat) deepDirsByParent_[DeepDirList[i].parent].push_back(std::uint32_t(i));

    for (DirRefNode& node : DeepDirList) {
        if (g.AbortFlag()) break;
        if (node.done || node.fat || node.parent != RootRecord) continue;
        // Set before the report, so a record that fails to read is not tried again by the later
        // passes.
        node.done = 1;
        if (reportDeepRecord(node.sector, node.itemId, RootRecord, node.parent, 0)) {
            deepVisit(node.number, node.itemId);
            ReportDeepChildren(node.number, node.itemId);
        }
    }
    // The directory and file phases share this flag and one "Lost Folder(s)", so the reset has to
    // come before both.
    LostFolderMade = 0;
    if (!g.AbortFlag() && !RecordRefStore.empty()) {
        // Directories go first: a file then finds its parent's id in VisitedDirList instead of
        // getting a numbered folder for a parent that is yet to be placed.
        PlaceDeepDirectories();
        if (!g.AbortFlag()) PlaceDeepFiles();
    }
    if (!g.AbortFlag()) ReportFatFolders();
    if (!g.AbortFlag()) ReportRawDataFiles();
    // Swapping with an empty vector gives the memory back, which clear() need not do. This also
    // happens after an abort.
    std::vector<CarvedFileNode>().swap(CarvedFileList);
    std::vector<RawTypeFolderNode>().swap(RawTypeFolderList);
}

void NTFileSys::ReportDeepChildren(std::uint32_t parentRecord, std::uint32_t parentId)
{
    walkDeepSubtree(parentRecord, parentId);
}

// parentRecord selects the children in the indexes, while parentId is the row they are shown
// under. Records that name each other as parent can't loop here, because a directory is marked
// done before its frame is pushed.
void NTFileSys::walkDeepSubtree(std::uint32_t parentRecord, std::uint32_t parentId)
{
    // Depth first without recursion: files of a folder first, then each of
    // its directories with everything below it.
    struct Frame {
        std::uint32_t record;
        std::uint32_t id;
        // Position in the parent's list of directories. It survives the descent into a child, so
        // the frame goes on with the next sibling when that child's subtree is finished.
        std::size_t next = 0;
        bool filesDone = false;
    };
    GlobalApp& g = App();
    std::vector<Frame> stack;
    stack.push_back({parentRecord, parentId});
    while (!stack.empty() && !g.AbortFlag()) {
        // The frame is addressed by index and its values are copied, because push_back below may
        // move the stack's storage and leave a reference dangling.
        const std::size_t top = stack.size() - 1;
        const std::uint32_t record = stack[top].record;
        const std::uint32_t id = stack[top].id;
        if (!stack[top].filesDone) {
            stack[top].filesDone = true;
            const auto files = deepFilesByParent_.constFind(record);
            if (files != deepFilesByParent_.constEnd()) {
                for (std::uint32_t row : files.value()) {
                    if (g.AbortFlag()) return;
                    ntfs::MftRecordRef& ref = RecordRefStore[row];
                    // The index was built before the placing began and two directories may carry
                    // the same record number, so a row in the list may already have been shown.
                    if (ref.placed) continue;
                    ref.placed = 1;
                    reportDeepRecord(ref.sector, ref.itemId, id, ref.parentRecord, deepLinkOrdinal(row));
                }
            }
        }
        const auto dirs = deepDirsByParent_.constFind(record);
        DirRefNode* child = nullptr;
        if (dirs != deepDirsByParent_.constEnd()) {
            const std::vector<std::uint32_t>& list = dirs.value();
            while (stack[top].next < list.size()) {
                DirRefNode& node = DeepDirList[list[stack[top].next++]];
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
        child->done = 1;
        // When the report fails, the directory is neither registered nor entered. Its children
        // stay unplaced and are picked up by the later passes.
        if (reportDeepRecord(child->sector, child->itemId, id, child->parent, 0)) {
            deepVisit(child->number, child->itemId);
            stack.push_back({child->number, child->itemId});
        }
    }
}

// Takes two passes. The first places a directory whose parent is shown or was never found, and
// leaves one whose parent is still waiting; the second places whatever the first left over.
void NTFileSys::PlaceDeepDirectories()
{
    GlobalApp& g = App();
    TakeResultsWindow();
    // Siblings share one holder, because the holder is registered under the missing parent's
    // number. If record 812 was not found, the first of its directories creates "Folder 812", and
    // later directories and files of 812 find that id through deepLookup.
    const auto placeLost = [&](DirRefNode& node) {
        makeDeepLostFolder();
        std::uint32_t holder = deepLookup(node.parent);
        if (holder == 0) {
            holder = NextRecordItemId++;
            FoundItemRecord r;
            r.Id = holder;
            r.Start = holder;
            r.ParentId = LostFolderKey;
            r.Attributes = kAttrFolder;
            reportFolderItem(r, tr("Folder") + u' ' + QString::number(node.parent),
                             std::uint32_t(RecordRefStore.size()));
            deepVisit(node.parent, holder);
        }
        node.done = 1;
        reportDeepRecord(node.sector, node.itemId, holder, node.parent, 0);
        deepVisit(node.number, node.itemId);
        ReportDeepChildren(node.number, node.itemId);
    };
    for (DirRefNode& node : DeepDirList) {
        if (g.AbortFlag()) return;
        if (node.done || node.fat) continue;
        if (node.parent == RootRecord) {
            node.done = 1;
            if (reportDeepRecord(node.sector, node.itemId, RootRecord, node.parent, 0)) {
                deepVisit(node.number, node.itemId);
                ReportDeepChildren(node.number, node.itemId);
            }
            continue;
        }
        if (const std::uint32_t parentId = deepLookup(node.parent)) {
            node.done = 1;
            if (reportDeepRecord(node.sector, node.itemId, parentId, node.parent, 0)) {
                deepVisit(node.number, node.itemId);
                ReportDeepChildren(node.number, node.itemId);
            }
            continue;
        }
        // A parent that was found and is still to be placed brings this
        // folder along.
        const auto parent = deepDirByNumber_.constFind(node.parent);
        // Example: directory 70 has parent 90, and 90 has the missing parent 812. Directory 70 is
        // skipped here; when 90 is placed in "Folder 812", its subtree walk reports 70 below it.
        // The index comparison keeps a directory that names itself as parent from waiting for
        // itself.
        if (parent != deepDirByNumber_.constEnd() && !DeepDirList[parent.value()].done &&
            parent.value() != std::size_t(&node - DeepDirList.data()))
            continue;
        placeLost(node);
    }
    // Folders left because their parents form a cycle, or their parent's
    // report failed: shown in "Lost Folder(s)".
    for (DirRefNode& node : DeepDirList) {
        if (g.AbortFlag()) return;
        if (node.done || node.fat) continue;
        if (const std::uint32_t parentId = deepLookup(node.parent)) {
            node.done = 1;
            if (reportDeepRecord(node.sector, node.itemId, parentId, node.parent, 0)) {
                deepVisit(node.number, node.itemId);
                ReportDeepChildren(node.number, node.itemId);
            }
            continue;
        }
        // If 70 and 90 name each other as parent, both were skipped above. Now 70 goes into a new
        // "Folder 90" and its subtree walk shows 90 below it; the walk ends there because 70 is
        // already done.
        placeLost(node);
    }
}

// Handles the file rows that no subtree walk reached: files directly in the root, files whose
// parent was not found, and files whose parent could not be reported.
void NTFileSys::PlaceDeepFiles()
{
    GlobalApp& g = App();
    TakeResultsWindow();
    for (ntfs::MftRecordRef& ref : RecordRefStore) {
        if (g.AbortFlag()) return;
        if (ref.isFile != 1 || ref.placed != 0) continue;
        std::uint32_t parentId = 0;
        if (ref.parentRecord == RootRecord) {
            parentId = RootRecord;
        } else if (!(parentId = deepLookup(ref.parentRecord))) {
            makeDeepLostFolder();
            parentId = NextRecordItemId++;
            FoundItemRecord r;
            r.Id = parentId;
            r.Start = parentId;
            r.ParentId = LostFolderKey;
            r.Attributes = kAttrFolder;
            reportFolderItem(r, tr("Folder") + u' ' + QString::number(ref.parentRecord),
                             std::uint32_t(RecordRefStore.size()));
            // Registering the new folder lets the next file with the same missing parent join it
            // instead of creating another.
            deepVisit(ref.parentRecord, parentId);
        }
        ref.placed = 1;
        // The distance of ref from the start of the store is its row number, which deepLinkOrdinal
        // needs to look at the rows before it.
        reportDeepRecord(ref.sector, ref.itemId, parentId, ref.parentRecord,
                         deepLinkOrdinal(std::size_t(&ref - RecordRefStore.data())));
    }
}

// For a FAT node, number is the folder's first cluster and parent is the cluster its ".." entry
// names. The cluster size must be settled before any folder is walked, since the sectors of
// subfolders are computed from it.
void NTFileSys::ReportFatFolders()
{
    GlobalApp& g = App();
    TakeResultsWindow();
    fatWalked_.clear();
    std::vector<std::size_t> fatNodes;
    QHash<std::uint32_t, std::size_t> fatByCluster;
    for (std::size_t i = 0; i < DeepDirList.size(); ++i) {
        if (!DeepDirList[i].fat || DeepDirList[i].done) continue;
        fatNodes.push_back(i);
        if (!fatByCluster.contains(DeepDirList[i].number)) fatByCluster.insert(DeepDirList[i].number, i);
    }
    // walkFatDirectory uses this copy to mark a node done when it meets the folder as an entry of
    // its parent, so the folder is not shown a second time from the list.
    fatDirByCluster_ = fatByCluster;
    if (fatNodes.empty()) return;

    // Sectors per cluster of the earlier FAT: pairs of directory clusters
    // whose distance in sectors is their distance in clusters times 2^k.
    // Each cluster is paired with the ones that follow it closely.
    constexpr std::size_t PairWindow = 64;
    std::uint32_t votes[8] = {};
    for (std::size_t a = 0; a < fatNodes.size(); ++a) {
        const DirRefNode& p = DeepDirList[fatNodes[a]];
        for (std::size_t b = a + 1; b < fatNodes.size() && b <= a + PairWindow; ++b) {
            const DirRefNode& q = DeepDirList[fatNodes[b]];
            const std::uint32_t d = q.number - p.number;
            for (int k = 0; k < 8; ++k) {
                // Example: folders at cluster 10 in sector 1080 and cluster 14 in sector 1112 lie
                // 4 clusters and 32 sectors apart. As 4 << 3 is 32, k = 3 gets the vote, which
                // means 8 sectors per cluster.
                if (q.sector == p.sector + (std::uint64_t(d) << k)) {
                    ++votes[k];
                    break;
                }
            }
        }
    }
    int best = -1;
    // The strict comparison gives a tie to the smaller cluster size.
    for (int k = 0; k < 8; ++k)
        if (votes[k] && (best < 0 || votes[k] > votes[best])) best = k;
    // Without any vote one sector per cluster is assumed. The largest shift is 7, so the value is
    // at most 128 and fits the byte.
    FatDirSectorsPerCluster = std::uint8_t(best < 0 ? 1 : 1u << best);
    const std::uint32_t spc = FatDirSectorsPerCluster;
    // Holds four clusters and is reused by each walkFatFolder call below.
    std::vector<std::uint8_t> buffer(std::size_t(spc) * 4 * 512, 0);

    // The sector where cluster 0 would lie, so that a cluster's sector is base + spc * cluster.
    // Cluster 10 in sector 1080 with 8 sectors per cluster gives 1000, and cluster 14 is then
    // sought in sector 1112. A result below zero becomes 0.
    const auto baseOf = [spc](const DirRefNode& node) {
        const std::uint64_t offset = std::uint64_t(spc) * node.number;
        return node.sector >= offset ? node.sector - offset : 0;
    };
    // Shows a folder whose parent has no row: "FATFolder(s)" is made on first use, then a numbered
    // folder for the parent cluster, then the folder itself. Folders with the same missing parent
    // share the numbered one through deepLookup.
    const auto placeMissing = [&](DirRefNode& node) {
        const std::uint32_t c = node.number;
        const std::uint32_t pc = node.parent;
        const std::uint64_t base = baseOf(node);
        if (!FatFolderRootMade) {
            FoundItemRecord root;
            root.Id = FatFolderKey;
            root.Start = FatFolderKey;
            root.ParentId = 0;
            root.Attributes = kAttrFolder;
            reportFolderItem(root, tr("FATFolder(s)"), std::uint32_t(RecordRefStore.size()));
            deepVisit(FatFolderKey, FatFolderKey);
            FatFolderRootMade = 1;
        }
        std::uint32_t holder = deepLookup(pc);
        if (holder == 0) {
            holder = NextRecordItemId++;
            FoundItemRecord r;
            r.Id = holder;
            r.Start = holder;
            r.ParentId = FatFolderKey;
            r.Attributes = kAttrFolder;
            reportFolderItem(r, tr("Folder") + u' ' + QString::number(pc), std::uint32_t(RecordRefStore.size()));
            deepVisit(pc, holder);
        }
        FoundItemRecord folder;
        folder.Id = NextRecordItemId++;
        folder.ParentId = holder;
        folder.Start = c;
        folder.Origin = base;
        folder.Attributes = kAttrFolder;
        reportFolderItem(folder, tr("Folder") + u' ' + QString::number(c), std::uint32_t(RecordRefStore.size()));
        deepVisit(c, folder.Id);
        // Marked before the walk, which may meet other nodes of the list and mark them as well.
        node.done = 1;
        walkFatFolder(node, folder.Id, c, base, buffer);
    };

    for (std::size_t index : fatNodes) {
        if (g.AbortFlag()) return;
        DirRefNode& node = DeepDirList[index];
        if (node.done) continue;
        const std::uint32_t c = node.number;
        const std::uint32_t pc = node.parent;
        // Reached through the entries of its parent folder.
        const auto parentNode = fatByCluster.constFind(pc);
        // The parent is itself waiting in the list. Once it is walked, its entries may show this
        // folder under its real name and mark it done; otherwise the last loop places it.
        if (pc != c && parentNode != fatByCluster.constEnd() && !DeepDirList[parentNode.value()].done) continue;
        if (const std::uint32_t parentId = deepLookup(pc)) {
            node.done = 1;
            FoundItemRecord folder;
            folder.Id = NextRecordItemId++;
            folder.ParentId = parentId;
            folder.Start = c;
            folder.Origin = node.sector;
            folder.Flags = kFlagDeleted;
            folder.Attributes = kAttrFolder;
            reportFolderItem(folder, tr("Folder") + u' ' + QString::number(c), std::uint32_t(RecordRefStore.size()));
            deepVisit(c, folder.Id);
            walkFatFolder(node, folder.Id, c, baseOf(node), buffer);
            continue;
        }
        if (parentNode != fatByCluster.constEnd() && pc != c) continue;
        if (deepDirByNumber_.contains(pc)) continue;
        placeMissing(node);
    }
    // Folders whose parent folders were never shown (a cycle of ".."
    // clusters, or entries that do not lead to them): under "FATFolder(s)".
    for (std::size_t index : fatNodes) {
        if (g.AbortFlag()) return;
        DirRefNode& node = DeepDirList[index];
        if (!node.done) placeMissing(node);
    }
}

// Treats the clusters that follow the folder's first one as its continuation, up to the size of
// the buffer. fatWalked_ ensures that a cluster's entries are reported once, even if several
// folders lead to it.
void NTFileSys::walkFatFolder(const DirRefNode& node, std::uint32_t itemId, std::uint32_t cluster, std::uint64_t base,
                              std::vector<std::uint8_t>& buffer)
{
    if (fatWalked_.contains(cluster)) return;
    fatWalked_.insert(cluster);
    FoundItemRecord templ;
    templ.Flags = kFlagDeleted;
    templ.ParentId = itemId;
    templ.Origin = base;
    // The buffer still holds the previous folder. After clearing, bytes that a failed read does
    // not fill are zero, which the walk takes for the end of the directory rather than for old
    // entries.
    std::memset(buffer.data(), 0, buffer.size());
    readVolumeChunk(node.sector, buffer.data(), std::uint32_t(buffer.size() / 512), nullptr);
    walkFatDirectory(buffer.data(), std::uint32_t(std::min<std::size_t>(FatWalkLength, buffer.size())), templ, cluster,
                     base, 0);
}

int NTFileSys::WalkFatDirectory(const std::uint8_t* buffer, std::uint32_t length, const FoundItemRecord& templ,
                                std::uint32_t parentCluster, std::uint64_t baseSector)
{
    return walkFatDirectory(buffer, length, templ, parentCluster, baseSector, 0);
}

// Returns 0 when it meets the zero byte that ends a directory, and 1 when the buffer runs out
// first or the scan is aborted. A folder's own entry is reported before its contents, so the
// parent row exists when its children arrive.
int NTFileSys::walkFatDirectory(const std::uint8_t* buffer, std::uint32_t length, const FoundItemRecord& templIn,
                                std::uint32_t parentCluster, std::uint64_t baseSector, int depth)
{
    GlobalApp& g = App();
    const std::uint32_t spc = FatDirSectorsPerCluster ? FatDirSectorsPerCluster : 1;
    // Each level of the recursion has its own cluster buffer, because the loop still reads the
    // caller's buffer after a subfolder returns.
    std::vector<std::uint8_t> cluster(std::size_t(spc) * 512, 0);
    FoundItemRecord templ = templIn;
    std::u16string name;
    for (std::uint32_t offset = 0; offset + 32 <= length; offset += 32) {
        if (g.AbortFlag()) return 1;
        if (buffer[offset] == 0) return 0;
        templ.Flags |= kFlagDeleted | kFlagContiguous;
        // A fresh copy for each entry: ParseFatDirEntry may fill some fields before it refuses an
        // entry, and those must not carry over to the next one.
        FoundItemRecord rec = templ;
        name.clear();
        if (!ParseFatDirEntry(buffer, length, offset, rec, name, parentCluster, baseSector) || rec.Attributes == 0)
            continue;
        const std::uint32_t first = std::uint32_t(rec.Start);
        if (rec.Attributes & kAttrFolder) {
            rec.Attributes = kAttrFolder;
            deepVisit(first, rec.Id);
            reportFolderItem(rec, QString::fromStdU16String(name), std::uint32_t(RecordRefStore.size()));
            if (const auto found = fatDirByCluster_.constFind(first); found != fatDirByCluster_.constEnd())
                DeepDirList[found.value()].done = 1;
            // A folder at the depth limit, or one already walked, still has its row; just its
            // contents are left out here. Depth starts at 0, so the deepest level walked is 63.
            if (depth + 1 >= MaxFatDepth || fatWalked_.contains(first)) continue;
            const std::uint64_t sector = baseSector + std::uint64_t(spc) * first;
            if (sector >= VolumeSectors) continue;
            std::memset(cluster.data(), 0, cluster.size());
            if (!readVolumeChunk(sector, cluster.data(), spc, nullptr)) continue;
            // The cluster may have been given to other data since the folder was deleted. Without
            // the two dot entries its bytes would be reported as invented files.
            if (!beginsWithDotEntries(cluster.data())) continue;
            // Entered after the checks, so a cluster that failed them is not recorded as walked.
            fatWalked_.insert(first);
            FoundItemRecord child;
            child.Flags = kFlagDeleted | kFlagContiguous;
            child.ParentId = rec.Id;
            child.Origin = baseSector;
            walkFatDirectory(cluster.data(), std::uint32_t(cluster.size()), child, first, baseSector, depth + 1);
        } else {
            rec.Attributes = kAttrFile;
            reportFolderItem(rec, QString::fromStdU16String(name), std::uint32_t(RecordRefStore.size()));
        }
    }
    return 1;
}

// Fills record and name from the 32-byte entry at offset and returns 1, or returns 0 when the
// entry yields no item. The buffer must also contain the entries before it, since the long name is
// collected backwards from there.
int NTFileSys::ParseFatDirEntry(const std::uint8_t* buffer, std::uint32_t length, std::uint32_t offset,
                                FoundItemRecord& record, std::u16string& name, std::uint32_t parentCluster,
                                std::uint64_t baseSector)
{
    if (offset + 32 > length) return 0;
    const ByteReader e(buffer + offset, 32);
    const std::uint8_t firstByte = e.u8or(0);
    const std::uint8_t attributes = e.u8or(11);
    if (firstByte == '.' || firstByte == 0 || attributes == 0x0F || (attributes & 0x08)) return 0;
    record.Attributes = attributes;
    const std::uint32_t clusterCount = SectorsPerCluster ? std::uint32_t(std::min<std::uint64_t>(VolumeSectors / SectorsPerCluster, UINT32_MAX)) : 0;
    // The cluster number is split in two: the low word at byte 26 and the high word at byte 20.
    // Low 0x1234 with high 0x0002 gives 0x00021234.
    std::uint32_t first = std::uint32_t(e.le16or(26)) | std::uint32_t(e.le16or(20)) << 16;
    // Data clusters start at 2, so an empty file, which stores cluster 0, is not reported. When
    // clusterCount is 0 this refuses each entry.
    if (first < 2 || first >= clusterCount) return 0;

    // Times: DOS time low, DOS date high.
    const std::uint64_t modified = std::uint64_t(e.le16or(22)) | std::uint64_t(e.le16or(24)) << 32;
    if (FsSubtype == 2) {
        record.CreatedTime = std::uint64_t(e.le16or(14)) | std::uint64_t(e.le16or(16)) << 32;
        record.ModifiedTime = modified;
    } else {
        // In this case the creation fields are not read, and the modification time serves for
        // both.
        record.CreatedTime = record.ModifiedTime = modified;
    }
    const bool folder = (attributes & kAttrFolder) != 0;
    const std::uint32_t size = e.le32or(28);
    if (std::uint64_t(size) > VolumeSectors * 512) return 0;
    record.Size = folder ? 0 : size;

    // The long name from the entries before it, nearest first.
    name.clear();
    bool dropped = false;
    std::uint32_t at = offset;
    while (at >= 32) {
        at -= 32;
        const std::uint8_t* l = buffer + at;
        if (l[11] != 0x0F) break;
        if (at == 0) {
            dropped = true;  // it may begin in an earlier cluster
            break;
        }
        // Byte offsets of the 13 UTF-16 units in a long-name entry. "Holiday photos.txt" takes two
        // entries: the nearer one yields "Holiday photo", the one before it "s.txt" and then a
        // terminating 0. A name that fills its last entry exactly has no terminator and ends at
        // the first entry that is not a long-name part.
        static const int units[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        bool ended = false;
        for (int u : units) {
            const char16_t ch = char16_t(l[u] | l[u + 1] << 8);
            if (ch == 0 || ch == 0xFFFF) {
                ended = true;
                break;
            }
            name.push_back(ch);
        }
        // Twenty parts make 260 units, so a twenty-first full one refuses the whole entry; the
        // short name is not tried.
        if (name.size() > 260) return 0;
        if (ended) break;
    }
    if (dropped) name.clear();
    if (name.empty()) {
        std::u16string base, ext;
        for (int i = 0; i < 8 && buffer[offset + i] != ' '; ++i) base.push_back(char16_t(buffer[offset + i]));
        for (int i = 8; i < 11 && buffer[offset + i] != ' '; ++i) ext.push_back(char16_t(buffer[offset + i]));
        // Deletion overwrites the first character with 0xE5, so the original is lost and X takes
        // its place: a deleted REPORT.TXT becomes XEPORT.TXT.
        if (!base.empty() && firstByte == 0xE5) base[0] = u'X';
        name = ext.empty() ? base : base + u'.' + ext;
    }
    if (name.empty()) return 0;
    std::replace(name.begin(), name.end(), u'/', u'-');

    if (firstByte == 0xE5) record.Flags |= kFlagDeleted;
    if (folder && (record.Flags & kFlagDeleted)) {
        // A deleted folder's high cluster word may be cleared: try the
        // parent's high word and high words 1 to 13 for a cluster that
        // begins with "." and "..".
        const std::uint32_t spc = FatDirSectorsPerCluster ? FatDirSectorsPerCluster : 1;
        const std::uint32_t low = e.le16or(26);
        // Room for the stored cluster, the one with the parent's high word, and the 13 guesses.
        std::uint32_t candidates[15];
        int n = 0;
        candidates[n++] = first;
        if (parentCluster) candidates[n++] = low | (parentCluster & 0xFFFF0000u);
        // Byte 21 stays as the top byte and j replaces byte 20. With low word 0x1234 and byte 21
        // zero, the guesses run from 0x00011234 to 0x000D1234.
        for (std::uint32_t j = 1; j <= 13; ++j) candidates[n++] = low | ((std::uint32_t(e.u8or(21)) << 8 | j) << 16);
        std::uint8_t sector[512];
        for (int i = 0; i < n; ++i) {
            if (candidates[i] >= clusterCount) {
                // From index 2 on the candidates ascend, so once one is too large the rest are
                // too. The first two are in no order, so there the loop goes on.
                if (i >= 2) break;
                continue;
            }
            const std::uint64_t s = baseSector + std::uint64_t(spc) * candidates[i];
            if (s >= VolumeSectors) continue;
            std::memset(sector, 0, sizeof sector);
            if (!readVolumeChunk(s, sector, 1, nullptr)) continue;
            // The first candidate with dot entries wins. If none has them, the stored cluster
            // number is kept and the folder is still reported.
            if (beginsWithDotEntries(sector)) {
                first = candidates[i];
                break;
            }
        }
        // A zero low word combined with a parent whose high word is zero makes candidate 0, which
        // is not a data cluster.
        if (first == 0) return 0;
    }
    record.Start = first;
    // The id is drawn after the last check, so refused entries use up none.
    record.Id = NextRecordItemId++;
    record.Flags |= kFlagContiguous;
    record.Origin = baseSector;
    record.ClusterSectors = FatDirSectorsPerCluster;
    return 1;
}
