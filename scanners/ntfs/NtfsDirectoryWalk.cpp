// Phase 1 of the quick scan: the folder tree from the directory indexes.
//
// Each folder's entries are read first ($INDEX_ALLOCATION blocks in VCN
// order, then the entries of $INDEX_ROOT) and then reported one by one; a
// subfolder is walked as soon as it is reported (depth first). The walk
// keeps its own stack, so the folder depth of a volume never deepens the
// thread's stack, and walks every folder record at most once, so an index
// that names an ancestor (or any folder a second time) ends instead of
// recursing forever.
#include <algorithm>

#include "devices/GlobalApp.h"
#include "scanners/ntfs/NTFileSys.h"
#include "scanners/ntfs/NtfsRunList.h"

struct NTFileSys::WalkFrame {
    std::uint32_t folder = 0;
    std::vector<ntfs::IndexEntry> entries;
    std::size_t rootStart = SIZE_MAX;  // where the $INDEX_ROOT entries begin
    std::size_t next = 0;
    std::uint32_t currentParent = 0;
};

namespace {

bool usableBlockSize(std::uint32_t bytes)
{
    return bytes >= 512 && bytes <= 65536 && (bytes & (bytes - 1)) == 0;
}

std::u16string decimalName(const char16_t* prefix, std::uint32_t n)
{
    std::u16string s(prefix);
    const std::string digits = std::to_string(n);
    s.append(digits.begin(), digits.end());
    return s;
}

}  // namespace

bool NTFileSys::readIndexBlocks(std::uint32_t record, const ntfs::FileRecord& base, std::uint32_t blockBytes,
                                std::vector<ntfs::IndexEntry>& out)
{
    const NtfsAttributeRuns alloc = CollectAttributeRuns(record, base, ntfs::AttrIndexAllocation, u"$I30");
    if (!alloc.found || alloc.resident || alloc.runs.empty()) return false;
    // The index's bitmap tells which blocks are in use; a freed block keeps
    // its old entries, which name files that are gone.
    const NtfsAttributeRuns bitmapRuns = CollectAttributeRuns(record, base, ntfs::AttrBitmap, u"$I30");
    std::vector<std::uint8_t> bitmap;
    if (bitmapRuns.found && bitmapRuns.resident) {
        bitmap = bitmapRuns.residentValue;
    } else if (bitmapRuns.found && !bitmapRuns.runs.empty()) {
        const std::uint64_t bytes = std::min<std::uint64_t>(bitmapRuns.realSize, 1u << 20);
        bitmap.resize(std::size_t(bytes));
        if (bytes && !readRunBytes(bitmapRuns.runs, 0, bitmap.data(), bitmap.size(), true)) bitmap.clear();
    }

    // An index allocation never holds more than the volume: its blocks are
    // read where its runs hold clusters, each block once.
    const std::uint64_t clusterBytes = ClusterBytes();
    std::uint64_t allocated = ntfs::SaturatingProduct(ntfs::RunClusters(alloc.runs), clusterBytes);
    if (alloc.allocatedSize) allocated = std::min(allocated, alloc.allocatedSize);
    if (VolumeSectors) allocated = std::min(allocated, ntfs::SaturatingProduct(VolumeSectors, 512));
    const std::uint64_t blocks = allocated / blockBytes;
    const std::uint64_t volumeClusters = VolumeClusters();
    std::vector<std::uint8_t> block(blockBytes);
    for (std::uint64_t k = 0; k < blocks; ++k) {
        if (StopRequested()) break;
        if (!bitmap.empty()) {
            if (k / 8 >= bitmap.size()) break;
            if (!(bitmap[std::size_t(k / 8)] >> (k % 8) & 1)) continue;
        }
        // A block that starts in a hole, outside the runs or outside the
        // volume: on to the next run.
        const std::uint64_t vcn = k * blockBytes / clusterBytes;
        const ntfs::RunExtent* run = ntfs::FindRun(alloc.runs, vcn);
        if (!run || run->hole() || (volumeClusters && std::uint64_t(run->lcn) >= volumeClusters)) {
            auto next = std::upper_bound(alloc.runs.begin(), alloc.runs.end(), vcn,
                                         [](std::uint64_t v, const ntfs::RunExtent& r) { return v < r.vcn; });
            if (next == alloc.runs.end()) break;
            const std::uint64_t nextBlock = ntfs::SaturatingProduct(next->vcn, clusterBytes) / blockBytes;
            k = std::max(k, nextBlock == 0 ? 0 : nextBlock - 1);
            continue;
        }
        if (!readRunBytes(alloc.runs, k * blockBytes, block.data(), blockBytes, false)) {
            ++App().ReadErrorCount;
            continue;
        }
        const auto status = ntfs::ParseIndxBlock(block.data(), blockBytes, out);
        // Without a bitmap, the first block that is not an INDX block ends
        // the blocks in use.
        if (status == ntfs::IndxStatus::NotIndx && bitmap.empty()) break;
    }
    return true;
}

bool NTFileSys::openFolder(std::uint32_t record, WalkFrame& frame)
{
    frame = WalkFrame{};
    frame.folder = record;
    frame.currentParent = record;
    MarkRecordVisited(record);
    if (record < recordCount_) walked_[record / 64] |= std::uint64_t(1) << (record % 64);

    std::vector<std::uint8_t> buffer;
    if (ReadMftRecord(record, buffer) != RecordRead::Ok) return false;
    const ntfs::FileRecord rec(buffer.data(), buffer.size());
    ntfs::MftClassification c;
    if (!ClassifyDirectoryRecord(rec, c) || !(c.kind & ntfs::KindIndex)) return false;

    auto root = rec.FindNamed(ntfs::AttrIndexRoot, u"$I30");
    if (!root && c.rootOffset) root = rec.AttributeAt(c.rootOffset);
    std::vector<ntfs::IndexEntry> rootEntries;
    std::uint32_t blockBytes = 0;
    if (root) ntfs::ParseIndexRoot(*root, rootEntries, blockBytes);
    if (!c.resident) {
        if (!usableBlockSize(blockBytes)) blockBytes = IndexBlockBytes;
        readIndexBlocks(record, rec, blockBytes, frame.entries);
    }
    if (!rootEntries.empty()) {
        frame.rootStart = frame.entries.size();
        frame.entries.insert(frame.entries.end(), std::make_move_iterator(rootEntries.begin()),
                             std::make_move_iterator(rootEntries.end()));
    }
    return true;
}

void NTFileSys::reportPlaceholder(std::uint32_t id, const char16_t* name, std::uint32_t parent, std::uint64_t start)
{
    FoundItemRecord r;
    r.Id = id;
    r.ParentId = parent;
    r.Start = start;
    r.Attributes = kAttrFolder;
    ReportFoundEntry(r, name, recordCount_);
}

std::uint32_t NTFileSys::handleEntry(WalkFrame& frame, const ntfs::IndexEntry& e)
{
    // Win32, Win32-and-DOS and POSIX names; the DOS form of a long name is
    // its second name and is not reported.
    if (e.nameSpace == ntfs::NamespaceDos) return 0;
    if (e.record < recordCount_) MarkRecordVisited(e.record);
    const std::uint64_t volumeBytes = VolumeSectors <= UINT64_MAX / 512 ? VolumeSectors * 512 : UINT64_MAX;
    if (e.record == ntfs::RecordMft || e.record == ntfs::RecordMftMirr || e.record == RootRecord) return 0;
    if (e.parent == 0 || e.size < 0 || std::uint64_t(e.size) >= volumeBytes) return 0;
    const bool folder = e.Folder();
    if (folder && e.record < recordCount_ && (walked_[e.record / 64] >> (e.record % 64) & 1)) return 0;

    FoundItemRecord r;
    r.Size = std::uint64_t(e.size);
    r.Start = e.record;
    r.ParentId = e.parent;
    r.Id = e.record;
    r.Attributes = folder ? kAttrFolder : kAttrFile;
    r.ModifiedTime = e.modified;
    r.CreatedTime = e.created;
    r.Origin = kOriginNtfsRecord;
    if (e.ProtectionByte() == 0x08) r.Flags |= kFlagCompressedOrChained;
    if (e.ProtectionByte() == 0x40) r.Flags |= kFlagEncrypted;

    if (e.parent != frame.currentParent && !VisitedDirList.contains(e.parent)) {
        const std::u16string name = decimalName(u"REF-", e.parent);
        reportPlaceholder(e.parent, name.c_str(), RootRecord, 0);
        VisitedDirList.insert(e.parent, e.parent);
        frame.currentParent = e.parent;
    }
    const std::u16string name = e.name;  // NUL-terminated for the store
    ReportFoundEntry(r, name.c_str(), recordCount_);
    if (!folder) return 0;
    VisitedDirList.insert(e.record, e.record);
    return e.record;
}

int NTFileSys::ScanDirectoryRecord(std::uint32_t record)
{
    std::vector<WalkFrame> stack;
    {
        WalkFrame first;
        if (!openFolder(record, first)) return 1;
        stack.push_back(std::move(first));
    }
    TakeResultsWindow();
    while (!stack.empty() && !StopRequested()) {
        WalkFrame& f = stack.back();
        if (f.next >= f.entries.size()) {
            stack.pop_back();
            continue;
        }
        // The entries of $INDEX_ROOT start again from the folder itself.
        if (f.next == f.rootStart) f.currentParent = f.folder;
        const ntfs::IndexEntry& e = f.entries[f.next++];
        const std::uint32_t child = handleEntry(f, e);
        if (child == 0) continue;
        WalkFrame sub;
        if (openFolder(child, sub)) stack.push_back(std::move(sub));
    }
    return 1;
}

void NTFileSys::SweepRootChildren()
{
    TakeResultsWindow();
    EnsureRootReported(recordCount_);
    if (!HasVisitedMap() || recordCount_ <= ntfs::FirstUserRecord) return;
    std::vector<std::uint8_t> buffer;
    for (std::uint32_t i = ntfs::FirstUserRecord; i < recordCount_; ++i) {
        if (i % 8 == 0) {
            AdvanceProgress();
            if (StopRequested()) return;
        }
        if (RecordVisited(i)) continue;
        if (ReadMftRecord(i, buffer, true) != RecordRead::Ok) continue;
        const ntfs::FileRecord rec(buffer.data(), buffer.size());
        if (rec.BaseReference() != 0) continue;  // an extension record holds no file of its own
        const std::uint32_t parent = RecordParent(rec, i);
        if (parent != RootRecord) continue;
        FoundItemRecord item;
        item.Id = i;
        item.Start = i;
        item.ParentId = parent;
        if (ReportRecordItem(rec, item) && (item.Attributes & kAttrFolder)) {
            VisitedDirList.insert(i, i);
            MarkRecordVisited(i);
            ScanDirectoryRecord(i);
        }
    }
}
