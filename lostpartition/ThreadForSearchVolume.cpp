/*
 * Runs a lost-volume search, on this thread or on the caller's, and puts the finds into the shared
 * drive list. StartSearch leaves source and depth for run(), RunSearch passes them on directly,
 * and both end in runSearch, which opens the reader, calls the quick or deep pass and fills the
 * report. The quick pass calls back here to test whether a volume is known, then to build, name
 * and add its record. Those tests read the drive list itself, so finds of earlier searches count
 * too.
 */
#include "lostpartition/ThreadForSearchVolume.h"

#include <QMutexLocker>

#include "devices/GlobalApp.h"
#include "devices/SizeText.h"

ThreadForSearchVolume::ThreadForSearchVolume(QObject* parent) : QThread(parent) {}

ThreadForSearchVolume::~ThreadForSearchVolume()
{
    // Stop first, then wait: the run must be over before its tables and
    // buffers go.
    if (isRunning()) {
        stop_ = true;
        App().SetStopRequested();
    }
    // Returns at once when the thread never started or has already ended.
    wait();
}

bool ThreadForSearchVolume::StartSearch(bool deep, bool imageMode)
{
    return StartSearch(SourceOfCurrentDrive(imageMode), deep);
}

bool ThreadForSearchVolume::StartSearch(const SearchSource& source, bool deep)
{
    // A run holds the mutex from start to end; a start while it does is
    // refused at once instead of waiting for it.
    if (runActive_ || isRunning()) return false;
    // Only a probe: runSearch locks the mutex itself, and a QMutex must be unlocked by the thread
    // that locked it, so the lock cannot be handed over.
    if (!mutex_.tryLock()) return false;
    mutex_.unlock();
    pendingSource_ = source;
    pendingDeep_ = deep;
    stop_ = false;
    // Set before the thread starts, so a second call arriving before run() begins is refused as
    // well.
    runActive_ = true;
    GlobalApp& g = App();
    g.SetWorkerStarted();
    // State of the saving side that a new search starts without.
    g.FileExistDecision.fill(0);
    g.SelectedFileCount = 0;
    g.SelectedEntryCount = 0;
    g.SelectedBytes = 0;
    g.FreeFileDataBuffer();
    start(QThread::LowPriority);
    return true;
}

// Blocks the caller until the search is over. When another run is active it returns without a
// sign, and LastReport() does not describe this request.
void ThreadForSearchVolume::RunSearch(const SearchSource& source, bool deep)
{
    if (runActive_ || isRunning()) return;
    runActive_ = true;
    stop_ = false;
    App().SetWorkerStarted();
    runSearch(source, deep);
}

void ThreadForSearchVolume::Stop()
{
    stop_ = true;
}

bool ThreadForSearchVolume::stopRequested() const
{
    // Relaxed order is enough, since the flag only asks the loops to end and guards no other data.
    return stop_.load(std::memory_order_relaxed) || App().AbortFlag();
}

void ThreadForSearchVolume::run()
{
    runSearch(pendingSource_, pendingDeep_);
}

ThreadForSearchVolume::Report ThreadForSearchVolume::LastReport() const
{
    // The report has its own mutex because a run holds mutex_ to its end; a reader would otherwise
    // wait for the whole search.
    QMutexLocker lock(&reportMutex_);
    return report_;
}

// A node that does not fit gives Kind::None, which the reader refuses to open, so the run ends
// with opened false.
SearchSource ThreadForSearchVolume::SourceOfCurrentDrive(bool imageMode)
{
    SearchSource s;
    GlobalApp& g = App();
    QMutexLocker lock(&DriveListLock());
    const DriveNode* node = g.CurrentDrive;
    if (imageMode) {
        s.kind = SearchSource::Kind::Image;
        const bool imageNode = node && (node->NodeType == NodeImageDisk || node->NodeType == NodeImageRemovable);
        // The selected image node's own path comes first; the application's image path serves when
        // another node, or none, is selected.
        s.imagePath = imageNode && !node->NodePath.isEmpty() ? node->NodePath : g.ImagePath;
        return s;
    }
    if (!node || !node->NodeRecord || node->NodeRecord->Form != RecordForm::Disk) return s;
    const DriveRecord& rec = *node->NodeRecord;
    // With RAID mode off, a RAID node matches neither branch and yields no source.
    if (g.RaidMode && node->NodeType == NodeRaidDisk) s.kind = SearchSource::Kind::Raid;
    else if (node->NodeType == NodeFixedDisk || node->NodeType == NodeRemovableDisk) s.kind = SearchSource::Kind::Disk;
    else return s;
    s.drive = rec.DiskDriveId;
    s.sectors = rec.DiskSectors;
    return s;
}

void ThreadForSearchVolume::runSearch(const SearchSource& source, bool deep)
{
    QMutexLocker lock(&mutex_);
    deep_ = deep;
    source_ = source;
    const bool image = source.kind == SearchSource::Kind::Image;
    // An image gets its own kinds because anyLostVolumeOf tells image finds from disk finds by
    // them. A RAID source uses the disk kinds.
    quickKind_ = image ? NodeImageLostQuick : NodeLostQuick;
    deepKind_ = image ? NodeImageLostDeep : NodeLostDeep;
    lostVolumeCounter_ = 0;
    verifyCounter_ = 0;
    found_ = 0;
    totalSectors_ = 0;
    {
        QMutexLocker r(&reportMutex_);
        report_ = Report{};
    }
    if (deep) emit InitDeepSearchLostVolume();
    else emit InitQuickSearchLostVolume();

    bool opened = false;
    if (!stopRequested()) {
        opened = reader_.Open(source);
        if (opened) totalSectors_ = reader_.Sectors();
        // An opened source of 0 sectors skips the search, but the report and the finish signal
        // still follow.
        if (totalSectors_ > 0) {
            if (deep) DeepSearch();
            else QuickSearch();
        }
    }
    {
        // Filled before the reader closes, which zeros its unreadable count, and before the finish
        // signal, so a handler can already fetch the result.
        QMutexLocker r(&reportMutex_);
        report_.sectorsSearched = totalSectors_;
        report_.unreadableSectors = reader_.UnreadableSectors();
        report_.volumesFound = found_;
        report_.opened = opened;
        report_.stopped = stopRequested();
    }
    reader_.Close();
    // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
    std::vector<DirRow>().swap(rows_);
    if (deep) emit FinishDeepSearchLostVolume();
    else emit FinishQuickSearchLostVolume();
    App().SetWorkerEnded();
    stop_ = false;
    // Cleared last, so a slot that runs directly on the finish signal and tries to start another
    // search is still refused.
    runActive_ = false;
}

// ---------------------------------------------------------------- the drive list

namespace {

bool isDiskLostKind(std::uint8_t kind)
{
    switch (kind) {
    case NodeLostQuick: case NodeLostDeep: case NodeRaidLostQuick: case NodeRaidLostDeep: case 22: case 23:
        return true;
    default:
        return false;
    }
}

}  // namespace

// Calls f(node, record) for every lost volume of the source being searched
// (not the ones a lost-volume file brought in) until f returns true.
template <typename F>
static bool anyLostVolumeOf(const SearchSource& source, F&& f)
{
    // The lock is held while f runs, so f should be brief and leave the list alone.
    QMutexLocker lock(&DriveListLock());
    for (const DriveNode* n = App().DriveList; n; n = n->NextNode) {
        const DriveRecord* rec = n->NodeRecord.get();
        if (!rec || rec->Form != RecordForm::Volume || (n->NodeFlags & 0x0F) != 0) continue;
        if (source.kind == SearchSource::Kind::Image) {
            if (n->NodeType != NodeImageLostQuick && n->NodeType != NodeImageLostDeep) continue;
            // Paths are compared as text: the same image under another spelling counts as a
            // different source.
            if (n->NodePath != source.imagePath) continue;
        } else {
            if (!isDiskLostKind(n->NodeType) || rec->HostDriveId != source.drive) continue;
        }
        if (f(*rec)) return true;
    }
    return false;
}

bool ThreadForSearchVolume::IsVolumeKnown(std::uint8_t subtype, std::uint64_t start) const
{
    // Both must match, so another file system at the same start still counts as new.
    return anyLostVolumeOf(source_, [&](const DriveRecord& r) { return r.StartSector == start && r.FsSubtype == subtype; });
}

bool ThreadForSearchVolume::IsFatDataStartKnown(std::uint64_t dataStart) const
{
    return anyLostVolumeOf(source_, [&](const DriveRecord& r) {
        if (r.FsCode != FsCodeFat) return false;
        // The data area follows the reserved sectors, two FATs and the root directory: start 63,
        // FatStart 1, FatSize 250 and RootDirSize 32 give 63 + 1 + 500 + 32 = 596.
        const std::uint64_t d = r.StartSector + r.FatStart + 2ull * r.FatSize + r.RootDirSize;
        return d == dataStart;
    });
}

std::uint64_t ThreadForSearchVolume::NextKnownStart(std::uint64_t start) const
{
    std::uint64_t next = std::max(totalSectors_, start);
    anyLostVolumeOf(source_, [&](const DriveRecord& r) {
        if (r.StartSector > start) next = std::min(next, r.StartSector);
        // False keeps the walk going, since the list is not taken to be sorted. With 10000 sectors
        // and volumes at 2048 and 6000, start 2048 gives 6000 and start 6000 gives 10000.
        return false;
    });
    return next;
}

std::uint64_t ThreadForSearchVolume::ClampCount(std::uint64_t start, std::uint64_t count) const
{
    // Tested first because the subtraction below would wrap. In a source of 1000 sectors, start
    // 900 with count 500 gives 100.
    if (start >= totalSectors_) return 0;
    return std::min(count, totalSectors_ - start);
}

// The end is passed in because callers differ: NTFS gives start + count, the place of its backup
// boot sector, FAT and exFAT start + count - 1.
std::unique_ptr<DriveRecord> ThreadForSearchVolume::NewVolumeRecord(std::uint64_t start, std::uint64_t count,
                                                                    std::uint64_t end) const
{
    auto rec = DriveRecord::MakeVolume();
    rec->HostDriveId = source_.RecordDrive();
    rec->StartSector = start;
    rec->SectorCount = count;
    rec->EndSector = end;
    rec->VolumeSizeText = FitField(FormatSectorSize(count), FieldUnits::VolumeSizeText);
    return rec;
}

QString ThreadForSearchVolume::NextName(const char* prefix)
{
    ++lostVolumeCounter_;
    return tr(prefix) + QString::number(lostVolumeCounter_);
}

std::uint16_t ThreadForSearchVolume::AddVolume(std::uint8_t kind, std::unique_ptr<DriveRecord> record, const QString& name)
{
    record->VolumeRoot = FitField(name, FieldUnits::VolumeRoot);
    // Wraps at 256: drive 0 gives 128, the 255 of an image gives 127. It is taken here because the
    // record is moved into the node below.
    const quint8 diskNumber = quint8(record->HostDriveId + 128);
    auto node = std::make_unique<DriveNode>();
    node->NodeType = kind;
    // Later duplicate tests find an image's volumes by this path.
    if (source_.kind == SearchSource::Kind::Image) node->NodePath = source_.imagePath;
    node->NodeRecord = std::move(record);
    std::vector<std::unique_ptr<DriveNode>> nodes;
    nodes.push_back(std::move(node));
    const std::vector<std::uint16_t> ids = AppendDriveNodes(std::move(nodes), true);
    const std::uint16_t id = ids.empty() ? 0 : ids.front();
    App().LostVolumeScanSaved = 0;
    ++found_;
    emit AddSearchDrive(id, name, 1, diskNumber);
    return id;
}
