// Entry sets, the directory walks of the quick scan and the location scan.
#include <QMutexLocker>
#include <algorithm>
#include <cstring>

#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "scanners/exfat/CexFAT.h"
#include "store/FileTypes.h"

namespace {
constexpr std::uint32_t kWalkProgressMax = 100000;
}  // namespace

// One directory being walked: its bytes, where the walk stands, and whom
// its sets belong to.
struct CexFAT::DirFrame {
    std::vector<std::uint8_t> data;
    // Byte offset of the next set. It is moved past a set before a child folder is pushed, so the
    // parent resumes behind that folder once the child is done.
    std::size_t pos = 0;
    std::uint32_t id = 0;        // parent id of the sets found here
    std::uint32_t clusterCount = 0;
    // Kept in step with data: byte offset p lies in clusters[p / cluster size]. The walk relies on
    // this to tell where a deleted folder's set is stored.
    std::vector<std::uint32_t> clusters;
    bool deleted = false;        // every set found here counts as deleted
    bool pendingPushed = false;  // categories: a pending folder to pop when done
    bool root = false;           // the root (or location) walk's rules
};

// ---------------------------------------------------------------- lists

void CexFAT::AddVisitedFolder(std::uint64_t cluster, std::uint64_t id)
{
    visitedFolders_.push_back({cluster, id});
    // An id of 0 is stored as SIZE_MAX, not as a position. The root is walked with parent id 0, so
    // it counts as visited but has no id to offer as a parent.
    if (id != 0) visitedIndex_.emplace(cluster, visitedFolders_.size() - 1);
    else visitedIndex_.emplace(cluster, SIZE_MAX);
}

// Returns 0 both for a cluster never visited and for one visited without an id; callers that need
// to tell these apart use IsVisitedFolder.
std::uint64_t CexFAT::VisitedFolderId(std::uint64_t cluster) const
{
    const auto it = visitedIndex_.find(cluster);
    if (it == visitedIndex_.end() || it->second == SIZE_MAX) {
        // A node with id 0 came first: look for a later one with an id.
        for (const VisitedFolderNode& n : visitedFolders_)
            if (n.cluster == cluster && n.id != 0) return n.id;
        return 0;
    }
    return visitedFolders_[it->second].id;
}

bool CexFAT::IsQueuedSet(std::uint64_t cluster) const
{
    auto range = queuedIndex_.equal_range(cluster);
    for (auto it = range.first; it != range.second; ++it)
        if (!queuedSets_[it->second].removed) return true;
    return false;
}

// Marks the node instead of erasing it. queuedIndex_ stores positions and ScanQueuedFolderSets
// walks by position, so erasing would shift every node behind it.
bool CexFAT::RemoveQueuedSet(std::uint64_t cluster)
{
    // The first queued node of that cluster (queue order = index order).
    auto range = queuedIndex_.equal_range(cluster);
    std::size_t best = SIZE_MAX;
    for (auto it = range.first; it != range.second; ++it)
        if (!queuedSets_[it->second].removed) best = std::min(best, it->second);
    if (best == SIZE_MAX) return false;
    queuedSets_[best].removed = true;
    return true;
}

// Stores where the folder's set lies, not the set itself; parseEntrySetAt reads it again later. A
// set that crosses into the next cluster also needs nextCluster, which walkFrames fills in right
// after this call.
void CexFAT::queueDeletedFolder(const exfat::EntrySet& set, std::uint32_t parentId, std::uint32_t holdingCluster,
                                std::size_t offsetInCluster, bool recordOffset)
{
    // One queued set per start cluster is enough, since the same cluster would be walked just once
    // anyway.
    if (IsVisitedFolder(set.firstCluster) || IsQueuedSet(set.firstCluster)) return;
    QueuedSetNode n;
    n.firstCluster = set.firstCluster;
    n.parentId = parentId;
    n.setOffset = std::uint32_t(recordOffset ? offsetInCluster : 0);
    n.holdingCluster = holdingCluster;
    queuedSets_.push_back(n);
    queuedIndex_.emplace(n.firstCluster, queuedSets_.size() - 1);
}

// ---------------------------------------------------------------- reporting

void CexFAT::fillRecord(const exfat::EntrySet& set, std::uint32_t parentId, bool deleted, FoundItemRecord& r)
{
    r = FoundItemRecord{};
    r.Size = set.validLength;
    r.Start = set.firstCluster;
    r.ParentId = parentId;
    // The id is taken even if the caller then drops the entry, as walkFrames does with unwanted
    // files, so ids can have gaps.
    r.Id = NextItemId++;
    r.Attributes = std::uint8_t(set.attributes);
    // The 32-bit exFAT time goes in the upper half and the lower half stays zero, unlike the FAT
    // entries of the deep scan, which use the lower half.
    r.ModifiedTime = std::uint64_t(set.modified) << 32;
    r.CreatedTime = std::uint64_t(set.created) << 32;
    // A set found inside a deleted folder counts as deleted even if its own entries still look
    // live.
    if (set.Deleted() || deleted) r.Flags |= kFlagDeleted;
    // In exFAT the stream flag bits 0 and 1 together (3) mean allocated without a FAT chain, that
    // is, contiguous. Any other value marks the data as chained.
    if (set.haveStream && set.streamFlags != 3) r.Flags |= kFlagCompressedOrChained;
}

void CexFAT::reportEntry(FoundItemRecord& r, const char16_t* name)
{
    ReportFoundEntry(r, name, kWalkProgressMax);
}

void CexFAT::reportFolderItem(std::uint32_t id, std::uint32_t parent, std::uint64_t start, const QString& name,
                              std::uint8_t flags)
{
    FoundItemRecord r;
    r.Id = id;
    r.ParentId = parent;
    r.Start = start;
    r.Attributes = kAttrFolder;
    r.Flags = flags;
    const std::u16string n(reinterpret_cast<const char16_t*>(name.utf16()), std::size_t(name.size()));
    reportEntry(r, n.c_str());
}

void CexFAT::reportCutEntries(std::uint32_t parentId, std::uint32_t lastCluster, const exfat::EntrySet* cut,
                              bool sizeKnown)
{
    FoundItemRecord r;
    r.Id = NextItemId++;
    r.ParentId = parentId;
    r.Start = lastCluster;
    r.Origin = kOriginCutEntrySet;
    r.Attributes = kAttrFile;
    if (cut) {
        r.ModifiedTime = std::uint64_t(cut->modified) << 32;
        r.CreatedTime = std::uint64_t(cut->created) << 32;
        if (sizeKnown && cut->haveStream) r.Size = cut->validLength;
    }
    const QString name = tr("Entries cut at cluster %1").arg(lastCluster);
    const std::u16string n(reinterpret_cast<const char16_t*>(name.utf16()), std::size_t(name.size()));
    reportEntry(r, n.c_str());
}

bool CexFAT::categoriesMode() const
{
    return App().RecoveryCategoryFlags[0] == 0;
}

// With at least one type flag set, the file name decides everywhere. With none set, files are
// wanted in the folders below but not in the root or in the folder a location scan starts from.
bool CexFAT::fileWanted(const char16_t* name, bool root) const
{
    const auto& f = App().RecoveryCategoryFlags;
    const bool typed = f[1] || f[4] || f[5] || f[6] || f[7];
    if (!typed) return !root;
    return IsSelectedFileType(name);
}

// In categories mode folders wait here until something below them is reported, so folders without
// a wanted file do not show up. They go out outermost first, which puts each parent before its
// child. Frames that finish afterwards find the list empty and must not pop it.
void CexFAT::flushPendingFolders()
{
    for (PendingFolder& p : pendingFolders_) reportEntry(p.record, p.name.c_str());
    pendingFolders_.clear();
}

// ---------------------------------------------------------------- reading

bool CexFAT::ReadDirectory(std::uint32_t firstCluster, bool contiguous, std::uint64_t bytes,
                           std::vector<std::uint8_t>& out, std::vector<std::uint32_t>* clustersOut)
{
    out.clear();
    if (!ValidCluster(firstCluster) || SectorsPerCluster == 0) return false;
    const std::uint64_t clusterBytes = ClusterBytes();
    // At least one cluster is read, even where a single cluster is larger than the limit.
    const std::uint64_t maxClusters = std::max<std::uint64_t>(1, kMaxDirectoryBytes / clusterBytes);
    std::vector<std::uint32_t> clusters;
    if (contiguous) {
        // The size is rounded up to whole clusters, so 5000 bytes with 4096-byte clusters give 2;
        // an unknown size of 0 gives 1.
        std::uint64_t n = bytes ? (bytes + clusterBytes - 1) / clusterBytes : 1;
        // Clusters are numbered from 2 to ClusterCount + 1. With 100 clusters and a start at 98, 4
        // remain (98 to 101), so a damaged size cannot run past the end of the volume.
        n = std::min({n, maxClusters, std::uint64_t(ClusterCount) + 2 - firstCluster});
        for (std::uint64_t k = 0; k < n; ++k) clusters.push_back(std::uint32_t(firstCluster + k));
    } else {
        // The chain alone decides the length here; bytes is not used. Callers compare the result
        // with the folder's size to notice a broken chain.
        clusters = ClusterChain(firstCluster);
        if (clusters.size() > maxClusters) clusters.resize(std::size_t(maxClusters));
    }
    out.resize(clusters.size() * std::size_t(clusterBytes));
    // Consecutive clusters are read as one.
    for (std::size_t i = 0; i < clusters.size();) {
        std::size_t j = i + 1;
        while (j < clusters.size() && clusters[j] == clusters[j - 1] + 1 && (j - i) * clusterBytes < (8u << 20)) ++j;
        std::uint8_t* at = out.data() + i * clusterBytes;
        // A failed read leaves zeros in place of the run instead of dropping it, so later clusters
        // keep their offsets. The function therefore returns true even if nothing could be read.
        if (!ReadCluster(clusters[i], 0, at, std::uint32_t((j - i) * SectorsPerCluster)))
            std::memset(at, 0, (j - i) * clusterBytes);
        i = j;
    }
    if (clustersOut) *clustersOut = std::move(clusters);
    return !out.empty();
}

// ---------------------------------------------------------------- quick scan

void CexFAT::QuickScan()
{
    outcome_ = QuickScanOutcome::NotRun;
    DeepScanMode = 0;
    // Must be 0 before the live tree is walked, so that walkFrames queues deleted folders instead
    // of entering them.
    DeletedFolderWalk = 0;
    const bool accepted = AcceptBootSector();
    // A stop request can also make the boot sector test fail; that case must not start a deep scan
    // and is handled below.
    if (!accepted && !StopRequested()) {
        outcome_ = QuickScanOutcome::NoBootSector;
        SwitchToDeepScan();
        return;
    }
    if (!accepted) {
        outcome_ = QuickScanOutcome::Stopped;
        return;
    }
    if (!VerifyAndLoadFat()) {
        outcome_ = QuickScanOutcome::Failed;
        return;
    }
    GlobalApp& g = App();
    std::uint8_t nodeType = 0;
    {
        // The lock covers just the copy of the node type, so the drive list is not blocked during
        // the scan.
        QMutexLocker lock(&DriveListLock());
        if (g.CurrentDrive) nodeType = g.CurrentDrive->NodeType;
    }
    bool located = true;
    if (g.ScanLocationKind != 0) {
        located = ScanLocation(g.ScanLocationKind, g.ScanLocationPath);
    } else if (nodeType != NodeLostDeep && nodeType != NodeRaidLostDeep) {
        // Asked before the tree walk reports its first entry, so a switch to the deep scan here
        // does not leave a half-reported tree behind.
        if (rootFoldersLostTheirTails()) {
            if (StopRequested()) {
                outcome_ = QuickScanOutcome::Stopped;
                return;
            }
            outcome_ = QuickScanOutcome::SwitchedToDeep;
            SwitchToDeepScan(DeepScanReason::FoldersGoOnElsewhere);
            return;
        }
        BeginPhase(tr("Phase 3 of 3"), PhaseLast);
        ScanDirectoryTree();
    }
    if (StopRequested()) {
        outcome_ = QuickScanOutcome::Stopped;
        return;
    }
    outcome_ = located ? QuickScanOutcome::Completed : QuickScanOutcome::LocationNotFound;
    // Comes last and overrides the outcome set above: a location that was not found also ends in a
    // deep scan if no entries were counted.
    if (g.EntriesFoundCount == 0) {
        outcome_ = QuickScanOutcome::SwitchedToDeep;
        SwitchToDeepScan();
    }
}

void CexFAT::ScanDirectoryTree()
{
    if (FileSystemKind == FsCodeExFat) {
        // Cluster 4 stands in for a root outside 4 to ClusterCount + 1. The corrected value is
        // kept in the member, so later users of RootDirCluster see it too.
        if (RootDirCluster < 4 || RootDirCluster > ClusterCount + std::uint64_t(1)) RootDirCluster = 4;
        ScanRootDirectory(RootDirCluster, 0);
    }
    // The queue comes after the live tree on purpose: a deleted folder whose start cluster now
    // belongs to a live one has been taken off the queue by then.
    if (!StopRequested()) ScanQueuedFolderSets();
    // Swapping with an empty vector gives the memory back, which clear() need not do. The index
    // holds positions in this vector and has to be emptied with it.
    std::vector<QueuedSetNode>().swap(queuedSets_);
    queuedIndex_.clear();
}

// Samples up to 64 live, chained folders of the root and tells whether the chain of one, or of the
// root itself, breaks off at a free FAT entry. QuickScan then goes to the deep scan.
bool CexFAT::rootFoldersLostTheirTails()
{
    if (FatChoice == 2 || SectorsPerCluster == 0) return false;
    constexpr std::size_t kFoldersTested = 64;
    // A chain of a folder ends at an end mark; one whose last entry is free
    // lost its links there.
    const auto endsFree = [this](const std::vector<std::uint32_t>& chain) {
        std::uint32_t next = 1;
        return !chain.empty() && FatEntry(chain.back(), next) && next == 0;
    };
    const std::uint32_t rootCluster = ValidCluster(RootDirCluster) ? RootDirCluster : 4;
    std::vector<std::uint8_t> root;
    std::vector<std::uint32_t> clusters;
    if (!ReadDirectory(rootCluster, false, 0, root, &clusters)) return false;
    if (endsFree(clusters)) return true;
    const std::uint64_t clusterBytes = ClusterBytes();
    const ByteReader dir(root.data(), root.size());
    std::size_t tested = 0;
    for (std::size_t at = 0; at + exfat::kEntryBytes <= root.size() && tested < kFoldersTested;) {
        if (StopRequested()) return false;
        exfat::EntrySet set;
        if (!exfat::ParseEntrySet(dir, at, set)) {
            at += exfat::kEntryBytes;
            continue;
        }
        at += set.entries * exfat::kEntryBytes;
        // A folder of contiguous clusters has no chain to lose.
        if (!set.haveStream || set.Deleted() || !set.Folder() || set.Contiguous() || !ValidCluster(set.firstCluster))
            continue;
        ++tested;
        const std::vector<std::uint32_t> chain = ClusterChain(set.firstCluster);
        // Both signs are needed. A folder of 131072 bytes with 32768-byte clusters needs 4; a
        // chain of 2 covers 65536 and counts as lost if the entry of its last cluster is free.
        if (std::uint64_t(chain.size()) * clusterBytes < set.dataLength && endsFree(chain)) return true;
    }
    return false;
}

void CexFAT::ScanRootDirectory(std::uint32_t firstCluster, std::uint32_t parentId)
{
    TakeResultsWindow();
    // Registered before the walk, so a damaged folder that points back to this cluster is not
    // entered.
    if (!IsVisitedFolder(firstCluster)) AddVisitedFolder(firstCluster, parentId);
    DirFrame root;
    root.id = parentId;
    root.root = true;
    if (!ReadDirectory(firstCluster, false, 0, root.data, &root.clusters)) return;
    std::vector<DirFrame> stack;
    stack.push_back(std::move(root));
    walkFrames(stack);
}

// The walk of the quick and location scans over a stack of directories;
// a folder is walked right when it is met (depth first, as a recursive
// walk would), but every folder at most once: a folder that leads back to
// one already walked is reported and not entered again.
void CexFAT::walkFrames(std::vector<DirFrame>& stack)
{
    const bool categories = categoriesMode();
    const std::uint64_t clusterBytes = ClusterBytes();
    while (!stack.empty()) {
        if (StopRequested()) return;
        // This reference lives until the stack changes: pushing a child may move the frames, so f
        // is not used after the push at the end of the loop.
        DirFrame& f = stack.back();
        if (f.pos + exfat::kEntryBytes > f.data.size()) {
            // Progress advances once per directory cluster.
            for (std::size_t k = 0; k < f.clusters.size(); ++k) AdvanceProgress();
            // By now every folder nested in this one has been popped, so the last pending folder
            // is this one, unless a flush has emptied the list.
            if (f.pendingPushed && !pendingFolders_.empty()) pendingFolders_.pop_back();
            stack.pop_back();
            continue;
        }
        const ByteReader dir(f.data.data(), f.data.size());
        const std::size_t at = f.pos;
        exfat::EntrySet set;
        if (!exfat::ParseEntrySet(dir, at, set)) {
            f.pos += exfat::kEntryBytes;
            continue;
        }
        f.pos += set.entries * exfat::kEntryBytes;
        // Nameless sets are let through in the root and dropped elsewhere.
        if (!f.root) {
            if (set.emptyNameLength) continue;
            if (!set.HasName()) continue;
        }
        const std::size_t clusterIndex = std::size_t(at / clusterBytes);
        // With 32768-byte clusters, offset 65600 gives index 2 and offset 64 within that cluster.
        // The pair is what a queued set needs to be found again.
        const std::uint32_t holding = clusterIndex < f.clusters.size() ? f.clusters[clusterIndex] : 0;
        FoundItemRecord r;
        fillRecord(set, f.id, f.deleted, r);
        const bool deleted = (r.Flags & kFlagDeleted) != 0;
        if (!set.Folder()) {
            if (!categories) {
                // Empty files are left out below the root but kept in the root itself.
                if (!f.root && r.Size == 0) continue;
            } else {
                if (!fileWanted(set.name, f.root)) continue;
                // The waiting folders have to go out first, or the file would name a parent that
                // has not been reported.
                flushPendingFolders();
            }
            reportEntry(r, set.name);
            continue;
        }
        if (deleted && !DeletedFolderWalk) {
            // Queued, walked after the live tree.
            queueDeletedFolder(set, f.id, holding, at % clusterBytes, true);
            // queueDeletedFolder may have refused the set, so the last node is checked before its
            // nextCluster is filled in; otherwise another folder's node would be changed.
            if (!queuedSets_.empty() && queuedSets_.back().firstCluster == set.firstCluster &&
                queuedSets_.back().holdingCluster == holding)
                queuedSets_.back().nextCluster =
                    clusterIndex + 1 < f.clusters.size() ? f.clusters[clusterIndex + 1] : 0;
            continue;
        }
        // Has to be asked before the next line registers the cluster, or every folder would seem
        // to have been walked.
        const bool walkedBefore = IsVisitedFolder(set.firstCluster);
        AddVisitedFolder(set.firstCluster, r.Id);
        RemoveQueuedSet(set.firstCluster);
        DirFrame child;
        child.id = r.Id;
        // Passed down, so everything below a deleted folder is marked deleted as well.
        child.deleted = deleted;
        if (!categories) {
            reportEntry(r, set.name);
        } else {
            PendingFolder p;
            p.record = r;
            p.name.assign(set.name, set.nameUnits);
            pendingFolders_.push_back(std::move(p));
            child.pendingPushed = true;
        }
        if (walkedBefore || !ValidCluster(set.firstCluster)) {
            if (child.pendingPushed) pendingFolders_.pop_back();
            continue;
        }
        // The FAT links of a deleted folder may have been freed or reused, so its clusters are
        // taken in sequence for the length of its size.
        const bool contiguous = set.streamFlags == 3 || child.deleted;
        // The result need not be tested: on failure the data is empty, and the new frame is popped
        // on the next turn.
        ReadDirectory(set.firstCluster, contiguous, set.dataLength, child.data, &child.clusters);
        // A live folder whose chain ends at a free entry short of its size
        // lost its link there: the walk cannot reach the rest (the deep scan
        // looks for it), and says that a file of it may be missing.
        std::uint32_t next = 1;
        if (!contiguous && FatChoice != 2 && !child.clusters.empty() &&
            std::uint64_t(child.clusters.size()) * clusterBytes < set.dataLength &&
            FatEntry(child.clusters.back(), next) && next == 0) {
            if (categories) flushPendingFolders();
            reportCutEntries(r.Id, child.clusters.back(), nullptr, false);
        }
        // The folders being walked hold their bytes until they are done; a
        // damaged tree of huge folders nested in each other gets their
        // first clusters only.
        std::size_t held = 0;
        for (const DirFrame& d : stack) held += d.data.size();
        if (held + child.data.size() > kMaxHeldDirectoryBytes && child.data.size() > clusterBytes) {
            child.data.resize(std::size_t(clusterBytes));
            child.data.shrink_to_fit();
            // Cut together with the data to keep offsets and clusters matched, and so that
            // progress counts one cluster for this folder.
            child.clusters.resize(1);
        }
        stack.push_back(std::move(child));
    }
}

// Reads a queued folder's set again from the disk. Returns false if the set no longer parses or
// lacks a stream entry or a name, and the caller then skips the node.
bool CexFAT::parseEntrySetAt(const QueuedSetNode& node, exfat::EntrySet& set)
{
    // The holding cluster and the one after it, for a set that crosses its end.
    if (!ValidCluster(node.holdingCluster)) return false;
    const std::size_t cb = ClusterBytes();
    std::vector<std::uint8_t> data(cb * 2, 0);
    if (!ReadCluster(node.holdingCluster, 0, data.data(), SectorsPerCluster)) return false;
    // The second half counts only if it was read; otherwise the parser is limited to the first
    // cluster and does not see the zero padding as entries.
    std::size_t size = cb;
    if (ValidCluster(node.nextCluster) && ReadCluster(node.nextCluster, 0, data.data() + cb, SectorsPerCluster))
        size = 2 * cb;
    if (!exfat::ParseEntrySet(ByteReader(data.data(), size), node.setOffset, set)) return false;
    if (!set.haveStream || set.emptyNameLength) return false;
    return set.HasName();
}

void CexFAT::ScanQueuedFolderSets()
{
    // From here on walkFrames enters deleted folders as it meets them instead of queueing them.
    DeletedFolderWalk = 1;
    const bool categories = categoriesMode();
    // The list grows while it is walked: deleted folders inside deleted
    // folders are walked at once, but a walk may still queue some.
    for (std::size_t i = 0; i < queuedSets_.size(); ++i) {
        if (StopRequested()) return;
        if (queuedSets_[i].removed) continue;
        // A copy, because a folder queued during the walk can make the vector grow and move its
        // nodes.
        const QueuedSetNode node = queuedSets_[i];
        exfat::EntrySet set;
        if (!parseEntrySetAt(node, set)) continue;
        // The cluster may have been walked since it was queued, by the live tree or by an earlier
        // deleted folder.
        if (IsVisitedFolder(set.firstCluster)) continue;
        FoundItemRecord r;
        fillRecord(set, std::uint32_t(node.parentId), true, r);
        AddVisitedFolder(set.firstCluster, r.Id);
        DirFrame child;
        child.id = r.Id;
        child.deleted = true;
        if (!categories) {
            reportEntry(r, set.name);
        } else {
            PendingFolder p;
            p.record = r;
            p.name.assign(set.name, set.nameUnits);
            pendingFolders_.push_back(std::move(p));
            child.pendingPushed = true;
        }
        if (!ValidCluster(set.firstCluster)) {
            if (child.pendingPushed) pendingFolders_.pop_back();
            continue;
        }
        ReadDirectory(set.firstCluster, true, set.dataLength, child.data, &child.clusters);
        std::vector<DirFrame> stack;
        stack.push_back(std::move(child));
        walkFrames(stack);
    }
}

// ---------------------------------------------------------------- location scan

void CexFAT::SetFolderLocator(std::unique_ptr<ExFatFolderLocator> locator)
{
    locator_ = std::move(locator);
}

// Follows the names down from the root, one directory per part, and matches live folders without
// regard to case. An empty list yields the root itself. firstCluster is written only on success.
bool CexFAT::FindFolderByNames(const QStringList& parts, std::uint32_t& firstCluster)
{
    if (RootDirCluster < 2 || RootDirCluster > ClusterCount + std::uint64_t(1)) return false;
    std::uint32_t cluster = RootDirCluster;
    // The root has no entry set to give its size or layout, so it is read along its chain; each
    // matched folder then supplies both for the next step.
    bool contiguous = false;
    std::uint64_t bytes = 0;
    std::vector<std::uint8_t> data;
    for (const QString& part : parts) {
        if (!ReadDirectory(cluster, contiguous, bytes, data)) return false;
        const ByteReader dir(data.data(), data.size());
        bool found = false;
        for (std::size_t at = 0; at + exfat::kEntryBytes <= data.size() && !found;) {
            exfat::EntrySet set;
            if (!exfat::ParseEntrySet(dir, at, set)) {
                at += exfat::kEntryBytes;
                continue;
            }
            at += set.entries * exfat::kEntryBytes;
            if (set.Deleted() || !set.Folder() || !set.haveStream) continue;
            const QString name = QString::fromUtf16(set.name, qsizetype(set.nameUnits));
            if (name.compare(part, Qt::CaseInsensitive) != 0) continue;
            cluster = set.firstCluster;
            contiguous = set.streamFlags == 3;
            bytes = set.dataLength;
            found = true;
        }
        if (!found || !ValidCluster(cluster)) return false;
    }
    firstCluster = cluster;
    return true;
}

bool ExFatPathLocator::Locate(const QString& path, std::uint32_t& firstCluster, QStringList& parts)
{
    QString p = path;
    p.replace(u'\\', u'/');
    const QStringList all = p.split(u'/', Qt::SkipEmptyParts);
    // The longest tail of the path that names a folder of the volume; the
    // parts before it are where the volume is mounted.
    for (qsizetype start = 0; start <= all.size(); ++start) {
        const QStringList tail = all.mid(start);
        std::uint32_t cluster = 0;
        if (scanner_.FindFolderByNames(tail, cluster)) {
            firstCluster = cluster;
            parts = tail;
            return true;
        }
    }
    return false;
}

bool CexFAT::ScanLocation(std::uint8_t kind, const QString& path)
{
    Q_UNUSED(kind);
    std::uint32_t cluster = 0;
    QStringList parts;
    // Without a locator, or if it finds nothing, no entry has been reported yet and QuickScan
    // records the location as not found.
    if (!locator_ || !locator_->Locate(path, cluster, parts)) return false;
    // The folders of the path, each under the one before it.
    NextItemId = 2;
    std::uint32_t parent = 0;
    for (const QString& part : parts) {
        const std::uint32_t id = NextItemId++;
        reportFolderItem(id, parent, 0, part.left(255));
        parent = id;
    }
    // The last path folder becomes the parent of what is found. With an empty path parent is 0, so
    // the entries hang from the top as in a scan of the whole tree.
    if (cluster >= 2 && cluster <= ClusterCount + std::uint64_t(1)) ScanRootDirectory(cluster, parent);
    // Deleted folders met are queued but not walked; they go with the lists.
    return true;
}
