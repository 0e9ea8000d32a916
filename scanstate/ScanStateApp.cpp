#include "scanstate/ScanStateApp.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <memory>

#include "devices/BlockSource.h"
#include "devices/DriveIdMap.h"
#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "devices/Settings.h"
#include "devices/StopSignals.h"
#include "devices/SourceFootprint.h"
#include "devices/WrittenFile.h"
#include "scanners/exfat/CexFAT.h"
#include "scanners/fat/CDosPartition.h"
#include "scanners/ntfs/NTFileSys.h"
#include "scanners/ntfs/NtfsRestore.h"
#include "scanners/ntfs/NtfsRunList.h"
#include "scanstate/ScanStateFile.h"
#include "store/FoundItemStore.h"

namespace {

// A volume id that names no volume (volumes are 0 to 25, disks 0x80 up).
constexpr DriveId kNoVolumeId = 0x7F;

QString tr(const char* text)
{
    return QCoreApplication::translate("ThreadForSavingScanInfo", text);
}

QMutex& clockMutex()
{
    static QMutex m;
    return m;
}

std::function<QDateTime()>& clockHook()
{
    static std::function<QDateTime()> hook;
    return hook;
}

QDateTime now()
{
    QMutexLocker lock(&clockMutex());
    return clockHook() ? clockHook()() : QDateTime::currentDateTime();
}

// The scanned drive of the last load: CurrentDrive points at it, and it
// stays until the next load replaces it (a drive-list rebuild may point
// CurrentDrive elsewhere in the meantime).
std::unique_ptr<DriveNode>& loadedDrive()
{
    static std::unique_ptr<DriveNode> node;
    return node;
}

// The identification of the disk a loaded scan was found on: a save of the
// loaded scan names that disk even when the loaded drive list knew it under
// its old number.
struct LoadedIdentity {
    bool set = false;
    std::uint8_t driveId = 0;
    QByteArray model, serial, firmware;
    std::uint32_t sectors = 0;
};

LoadedIdentity& loadedIdentity()
{
    static LoadedIdentity identity;
    return identity;
}

std::uint32_t clamp32(std::uint64_t v)
{
    return std::uint32_t(std::min<std::uint64_t>(v, UINT32_MAX));
}

// The description of the scanned source the save-info block carries.
QString sourceDescription(const DriveNode* current)
{
    const GlobalApp& g = App();
    switch (g.ScanLocationKind) {
    case 2: return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    case 1: return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    case 3: return g.ScanLocationPath;
    default: break;
    }
    if (!current || !current->NodeRecord) return QString();
    switch (current->NodeType) {
    case NodeVolume: case NodeLostQuick: case NodeLostDeep: case NodeImageLostQuick: case NodeImageLostDeep: {
        QString root = current->NodeRecord->VolumeRoot;
        root.remove(QLatin1Char('\\'));
        return current->NodeRecord->VolumeLabel + QStringLiteral(" (") + root + QLatin1Char(')');
    }
    default:
        return QString();
    }
}

// Fills the identification of the disk the scanner reads from the drive
// list, and the no-disk flag.
void identifyScannedDisk(ScanStateHeader& h, const DriveNode* list, const DriveNode& current)
{
    for (const DriveNode* n = list; n; n = n->NextNode) {
        const DriveRecord* rec = n->NodeRecord.get();
        if (!rec || rec->Form != RecordForm::Disk || rec->DiskDriveId != h.SourceDriveId) continue;
        if (n->NodeType == NodeFixedDisk) {
            const DiskInfoBlock block = rec->DiskInfo ? *rec->DiskInfo : DiskInfoBlock{};
            h.Model = QByteArray(block.ModelNumber.data(), qsizetype(strnlen(block.ModelNumber.data(), 40)));
            h.Serial = QByteArray(block.SerialNumber.data(), qsizetype(strnlen(block.SerialNumber.data(), 20)));
            h.Firmware = QByteArray(block.FirmwareRevision.data(), qsizetype(strnlen(block.FirmwareRevision.data(), 8)));
            h.DiskSectors = block.TotalSectors;
        } else if (n->NodeType == NodeRemovableDisk || n->NodeType == NodeOptical) {
            h.DiskSectors = std::uint32_t(rec->DiskSectors);
        }
    }
    // A save of a loaded scan names the disk its load found, whatever number
    // the drive list (saved with the scan) gave it.
    const LoadedIdentity& loaded = loadedIdentity();
    if (&current == loadedDrive().get() && loaded.set && loaded.driveId == h.SourceDriveId) {
        h.Model = loaded.model;
        h.Serial = loaded.serial;
        h.Firmware = loaded.firmware;
        h.DiskSectors = loaded.sectors;
    }
    const DriveRecord& rec = *current.NodeRecord;
    const bool ownDisk = rec.Form == RecordForm::Volume && rec.HostDriveId == rec.VolumeLetter;
    if (h.Kind == ScanKindExFat && h.DiskSectors == 0 && ownDisk) h.DiskSectors = std::uint32_t(rec.SectorCount);
    const std::uint8_t t = current.NodeType;
    h.NoDisk = (ownDisk || t == NodeImageVolume || t == NodeImageRemovable || t == NodeImageLostQuick ||
                t == NodeImageLostDeep)
                   ? 1
                   : 0;
}

// The scanner of a file-system code (FsCodeFat, FsCodeNtfs, FsCodeExFat).
ScannerBase* scannerOf(std::uint8_t fsCode)
{
    GlobalApp& g = App();
    QObject* slot = fsCode == FsCodeNtfs ? g.NtfsScanner : fsCode == FsCodeExFat ? g.ExFatScanner : g.FatScanner;
    return qobject_cast<ScannerBase*>(slot);
}

// Whether a plan reads sectors of the source the save looks at: the image
// file, or the disk or volume the scanner reads.
bool onScannedSource(const ItemReadPlan& plan, const ScanStateHeader& h, bool image)
{
    return image ? (plan.throughPath ? plan.path == h.SourcePath : plan.drive == kImageOrRaidDriveId)
                 : (!plan.throughPath && plan.drive == h.SourceDriveId);
}

// Windows of a file's data that a sample may be taken from, in the order
// of the file: its first sectors, then further on at 8, 16, 32, ... sectors
// into its data (doubling: a disc image begins with 32 KiB of zeros, a
// preallocated file with more), and its last sectors; each within one run
// (a window that would cross a run's end is moved back into the run).
void appendFileWindows(const ItemReadPlan& plan, std::vector<SampleCandidate>& out)
{
    struct Data {
        std::uint64_t first, sectors;
    };
    std::vector<Data> data;
    std::uint64_t total = 0;
    for (const ItemSectorRun& run : plan.runs) {
        if (run.zeros || run.bytes == 0) continue;
        if (run.limit <= run.first) break;
        const std::uint64_t sectors =
            std::min<std::uint64_t>(run.bytes / 512 + (run.bytes % 512 != 0), run.limit - run.first);
        if (total > UINT64_MAX - sectors) break;
        data.push_back({run.first, sectors});
        total += sectors;
    }
    if (total == 0) return;
    std::size_t r = 0;
    std::uint64_t runStart = 0;  // sectors of the file's data before run r
    const auto window = [&](std::uint64_t at) {
        while (at - runStart >= data[r].sectors) runStart += data[r++].sectors;
        const Data& d = data[r];
        std::uint64_t into = at - runStart;
        if (d.sectors >= kMaxSampleSectors) into = std::min<std::uint64_t>(into, d.sectors - kMaxSampleSectors);
        const std::uint64_t count = std::min<std::uint64_t>(kMaxSampleSectors, d.sectors - into);
        out.push_back({d.first + into, std::uint8_t(count)});
    };
    const std::uint64_t last = total > kMaxSampleSectors ? total - kMaxSampleSectors : 0;
    std::uint64_t at = 0;
    for (; at < last; at = at == 0 ? kMaxSampleSectors : (at > UINT64_MAX / 2 ? UINT64_MAX : at * 2)) window(at);
    window(last);
}

// Where the scan found data of its files, as its scanner reads them: the
// windows of each file's data, for every file found, or for files spread
// evenly over the found files where there are more than kMaxSampleFiles,
// and the first and the last kSampleEndFiles, in the order of the found
// items (a dashcam's one recording among hundreds of loop files of zeros
// is among them wherever it lies). The file system's own files (NTFS's $UpCase and
// the like, the same on every volume of its kind) are left out: they tell
// nothing of this card. Nothing in it depends on how the scanner placed
// the volume: it is where the files it reports are read from.
SampleFiles sampleCandidates(std::uint8_t fsCode, const ScanStateHeader& h, bool image)
{
    GlobalApp& g = App();
    ScannerBase* scanner = scannerOf(fsCode);
    SampleFiles out;
    if (!scanner) return out;
    auto* ntfs = qobject_cast<NTFileSys*>(scanner);
    const FoundItemStore& store = g.Store();
    const std::size_t n = store.FoundItemListSize();
    // The found items that are files with data.
    std::vector<std::size_t> files;
    for (std::size_t i = 0; i < n; ++i) {
        const FoundItemRef* ref = store.FoundItemListEntry(i);
        if (!ref) continue;
        const FoundItemRecord& r = ref->Record();
        if ((r.Attributes & kAttrFolder) || r.Attributes == 0 || r.Size == 0) continue;
        files.push_back(i);
    }
    const std::size_t m = files.size();
    const std::size_t taken = std::min(m, kMaxSampleFiles);
    std::vector<std::size_t> chosen;
    for (std::size_t k = 0; k < taken; ++k) chosen.push_back(taken == m ? k : k * (m - 1) / (taken - 1));
    if (taken < m)
        for (std::size_t k = 0; k < kSampleEndFiles && k < m; ++k) {
            chosen.push_back(k);
            chosen.push_back(m - 1 - k);
        }
    std::sort(chosen.begin(), chosen.end());
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    for (const std::size_t k : chosen) {
        const FoundItemRef* ref = store.FoundItemListEntry(files[k]);
        if (!ref) continue;
        const FoundItemRecord& r = ref->Record();
        if (ntfs && ntfs->IsVolumeOwnFile(r)) continue;
        ItemReadPlan plan;
        if (!scanner->PlanItemRead(r, UINT64_MAX, plan) || !onScannedSource(plan, h, image)) continue;
        std::vector<SampleCandidate> windows;
        appendFileWindows(plan, windows);
        if (!windows.empty()) out.push_back(std::move(windows));
    }
    return out;
}

// Where the scan listed its files from, as its scanner read them: the root
// folder's entries, then those of each folder (FAT, exFAT) or each item's
// own record (NTFS) in the order found; of the first and the last items
// that have such a place, kMaxListingPlaces each (a save looks at no more).
std::vector<SampleCandidate> listingCandidates(std::uint8_t fsCode, const ScanStateHeader& h, bool image)
{
    GlobalApp& g = App();
    ScannerBase* scanner = scannerOf(fsCode);
    std::vector<SampleCandidate> front, back;
    if (!scanner) return front;
    const auto add = [&](const FoundItemRecord* item, std::vector<SampleCandidate>& out) {
        ItemReadPlan plan;
        if (!scanner->PlanListingRead(item, plan) || plan.runs.empty() || !onScannedSource(plan, h, image)) return;
        const ItemSectorRun& run = plan.runs.front();
        if (run.zeros || run.bytes == 0 || run.limit <= run.first) return;
        const std::uint64_t sectors = std::min<std::uint64_t>(
            {run.bytes / 512 + (run.bytes % 512 != 0), run.limit - run.first, kMaxSampleSectors});
        out.push_back({run.first, std::uint8_t(sectors)});
    };
    add(nullptr, front);
    const FoundItemStore& store = g.Store();
    const std::size_t n = store.FoundItemListSize();
    std::size_t i = 0;
    for (; i < n && front.size() < kMaxListingPlaces; ++i)
        if (const FoundItemRef* ref = store.FoundItemListEntry(i)) add(&ref->Record(), front);
    for (std::size_t k = n; k > i && back.size() < kMaxListingPlaces; --k)
        if (const FoundItemRef* ref = store.FoundItemListEntry(k - 1)) add(&ref->Record(), back);
    front.insert(front.end(), back.rbegin(), back.rend());
    return front;
}

// Records the scanned disk's real size and what its volume's boot sector
// shows, by which a load tells the disk from others whose identification
// says nothing (read outside the drive-list lock: a slow disk may take a
// while to answer). A volume read through its own id (a memory card or
// stick without partitions, which the no-disk flag marks) and an image
// file are recorded the same way: nothing else tells one from the next
// card, or from another image put at its path. Where no boot sector is
// recognised, samples of where the scan listed its files from, of its
// first files' data and of its last files' data are recorded instead: the
// first two in the header, the others in the save-info block.
void markScannedDisk(ScanStateHeader& h, ScanInfoRecord& info, std::uint8_t fsCode)
{
    const std::uint8_t t = h.NodeType;
    if (t == NodeOptical) return;
    const bool image = IsImageFileNode(t);
    if (image && h.SourcePath.isEmpty()) return;
    if (!image && !IsPhysicalDiskId(h.SourceDriveId) && !IsVolumeId(h.SourceDriveId)) return;
    SavedDiskMark m = MarkSavedScanDisk(h.SourceDriveId, h.VolumeStart, {}, image ? h.SourcePath : QString());
    if (m.volume.state == 2)
        m = MarkSavedScanDisk(h.SourceDriveId, h.VolumeStart, sampleCandidates(fsCode, h, image),
                              image ? h.SourcePath : QString(), listingCandidates(fsCode, h, image));
    h.DiskRealSectors = m.realSectors;
    h.VolumeMarkState = m.volume.state;
    h.VolumeMarkKind = m.volume.kind;
    h.VolumeMarkSectors = m.volume.sectors;
    h.VolumeMarkSerial = m.volume.serial;
    h.VolumeSampled = m.sampled ? 1 : 0;
    static_assert(kMaxSavedSamples == kHeaderSampleRoom + kFurtherSampleRoom);
    for (std::size_t i = 0; i < kMaxSavedSamples; ++i) {
        const ScanStateSample s{m.samples[i].sector, m.samples[i].check, m.samples[i].count};
        if (i < kHeaderSampleRoom) {
            h.VolumeSamples[i] = s;
        } else if (s.Count != 0) {
            info.FurtherSamples[info.FurtherSampleCount++] = s;
            h.VolumeSampled = 2;
        }
    }
}

// The scanned volume of a loaded scan whose disk was found under another
// number: it lies on that disk, is named (the results' root) and guarded
// (saving never writes onto it) as the volume the disk holds at its start.
// A volume read through its own id is that volume, its own disk.
void placeOnFoundDisk(DriveRecord& rec, DriveId disk)
{
    const auto devices = CurrentDevices();
    if (IsVolumeId(disk)) {
        rec.HostDriveId = disk;
        rec.VolumeLetter = disk;
        if (const VolumeLocation* v = devices->volume(disk)) rec.VolumeRoot = FitField(v->name, FieldUnits::VolumeRoot);
        return;
    }
    rec.HostDriveId = disk;
    for (const VolumeLocation& v : devices->volumes) {
        if (v.hostDisk != disk || v.startSector != rec.StartSector) continue;
        rec.VolumeLetter = v.id;
        rec.VolumeRoot = FitField(v.name, FieldUnits::VolumeRoot);
        return;
    }
    // No volume id for it: known by its disk alone.
    rec.VolumeLetter = kNoVolumeId;
    if (const PhysicalDisk* d = devices->disk(disk)) rec.VolumeRoot = FitField(d->name, FieldUnits::VolumeRoot);
}

// Whether the file being written would load: read back through its own
// descriptor (before it takes its name) as a load reads it, and its source
// found again as a load finds it. False with the reason.
bool loadsBack(QFileDevice& written, QString& error)
{
    const QString refused = tr("The scan information was written but would not load, so it was not saved: %1");
    QFile back(QStringLiteral("/proc/self/fd/%1").arg(written.handle()));
    if (written.handle() < 0 || !back.open(QIODevice::ReadOnly)) {
        error = refused.arg(back.errorString());
        return false;
    }
    ScanStateContents c;
    QString why;
    if (!ReadScanStateFile(back, c, why, ScanStateReadMode::Layout)) {
        error = refused.arg(why);
        return false;
    }
    std::array<std::uint8_t, kScanStateHeadBytes> header = c.HeadBlocks;
    const QuietDriveHints quiet;
    if (!RestoreSourceFromScanInfo(header.data(), header.size(), SavedScanSourcePath(header.data(), header.size()))) {
        error = refused.arg(tr("the drive or image file it names cannot be found"));
        return false;
    }
    return true;
}

template <typename T>
T* scannerAs(QObject* object)
{
    return qobject_cast<T*>(object);
}

// Takes what a save writes from the scanner of fsCode and the drive list.
bool captureScanState(std::uint8_t fsCode, ScanStateSaveData& d, QString& error)
{
    GlobalApp& g = App();
    ScanStateHeader& h = d.Header;
    QString sourcePath;
    switch (fsCode) {
    case FsCodeFat: {
        auto* s = scannerAs<CDosPartition>(g.FatScanner);
        if (!s) break;
        h.Kind = ScanKindFat;
        h.SourceDriveId = s->SourceDrive;
        h.FatLength = s->FatSectors;
        h.RootCluster = s->RootCluster;
        h.ClusterMapBytes = clamp32(s->ClusterMap.size());
        h.FatCount = s->FatCount;
        h.SectorsPerCluster8 = s->SectorsPerCluster;
        h.FsSubtype = s->FatType;
        h.FatChoice = s->FatChoice;
        h.FatOffset = s->ReservedSectors;
        h.RootDirSectors = s->RootDirSectors;
        h.RowCount = clamp32(s->RecordRefStore.size());
        h.SectorsPerCluster16 = s->NtfsSectorsPerCluster;
        h.ReadThroughPath = s->ReadThroughPath;
        h.VolumeStart = s->VolumeStart;
        h.VolumeEnd = s->VolumeEnd;
        h.VolumeSectors = s->VolumeSectors;
        h.AbsoluteSectors = s->AbsoluteSectors;
        sourcePath = s->SourcePath;
        if (h.FatChoice != 2) {
            d.FatCopy = s->FatBuffer;
            d.FatCopy.resize(std::size_t(h.FatLength) * 512, 0);
        }
        d.ClusterMap = s->ClusterMap;
        d.ClusterMap.resize(h.ClusterMapBytes);
        d.Rows = s->RecordRefStore;
        d.Rows.resize(h.RowCount);
        break;
    }
    case FsCodeExFat: {
        auto* s = scannerAs<CexFAT>(g.ExFatScanner);
        if (!s) break;
        if (s->SectorsPerCluster > 0xFFFF || s->FatLength > UINT32_MAX || s->FatOffset > UINT32_MAX ||
            s->ClusterMapBytes > UINT32_MAX) {
            error = tr("The geometry of this exFAT volume cannot be stored in a scan information file.");
            return false;
        }
        if (s->ClusterMapBytes != 0 && !s->HasClusterMapFile()) {
            error = tr("The cluster map of this scan cannot be read, so the scan cannot be saved.");
            return false;
        }
        h.Kind = ScanKindExFat;
        h.SourceDriveId = s->SourceDriveId;
        h.FatLength = std::uint32_t(s->FatLength);
        h.RootCluster = s->RootDirCluster;
        h.ClusterMapBytes = std::uint32_t(s->ClusterMapBytes);
        h.SectorsPerCluster8 = s->FatDirSectorsPerCluster;
        h.FsSubtype = FsSubExFat;
        h.FatChoice = s->FatChoice;
        h.FatOffset = std::uint32_t(s->FatOffset);
        h.RowCount = clamp32(s->RecordRefStore.size());
        h.SectorsPerCluster16 = std::uint16_t(s->SectorsPerCluster);
        h.ReadThroughPath = s->ReadThroughPath;
        h.VolumeStart = s->VolumeStartSector;
        h.VolumeEnd = s->VolumeEndSector;
        h.VolumeSectors = s->VolumeLength;
        h.AbsoluteSectors = s->AbsoluteSectors;
        h.ClusterCount = s->ClusterCount;
        h.ExFatVote = s->NtfsSectorsPerCluster;
        h.HeapStart = s->HeapStartSector();
        sourcePath = s->SourcePath;
        d.ReadFatCopy = [s](std::uint64_t at, std::uint8_t* out, std::size_t n) { return s->ReadFatCopyBytes(at, out, n); };
        d.ReadClusterMap = [s](std::uint64_t at, std::uint8_t* out, std::size_t n) {
            return s->ReadClusterMapBytes(at, out, n);
        };
        d.Rows = s->RecordRefStore;
        d.Rows.resize(h.RowCount);
        break;
    }
    case FsCodeNtfs: {
        auto* s = scannerAs<NTFileSys>(g.NtfsScanner);
        if (!s) break;
        h.Kind = ScanKindNtfs;
        h.SourceDriveId = s->SourceDrive;
        h.SectorsPerCluster8 = s->FatDirSectorsPerCluster;
        h.FsSubtype = FsSubNtfs;
        h.MftSector = s->MftStartSector;
        h.MftMirrSector = s->MftMirrStartSector;
        h.RowCount = clamp32(s->RecordRefStore.size());
        // Runs held now, or (for a scan loaded with its rows) the count the
        // file they came from named.
        const std::uint32_t runs =
            !s->MftRunEntries.empty() ? clamp32(s->MftRunEntries.size()) : (h.RowCount != 0 ? s->MftRunCount : 0);
        h.MftRunCount = runs;
        h.MftRunBytes = runs * std::uint32_t(sizeof(ntfs::DataRunEntry));
        h.HasMftRuns = runs != 0 ? 1 : 0;
        h.RecordRefBase = h.RowCount != 0 ? s->RecordRefBase : 0;
        h.SectorsPerCluster16 = s->SectorsPerCluster;
        h.ReadThroughPath = s->ReadThroughPath;
        h.VolumeStart = s->VolumeStart;
        h.VolumeEnd = s->VolumeEnd;
        h.VolumeSectors = s->VolumeSectors;
        h.FileNodeCount = clamp32(s->FileNodeList.size());
        h.RecordBytes = s->RecordBytes;
        h.IndexBlockBytes = s->IndexBlockBytes;
        sourcePath = s->SourcePath;
        d.Rows = s->RecordRefStore;
        d.Rows.resize(h.RowCount);
        if (h.RowCount == 0) d.Runs.assign(s->MftRunEntries.begin(), s->MftRunEntries.begin() + runs);
        d.FileNodes.assign(s->FileNodeList.begin(), s->FileNodeList.begin() + h.FileNodeCount);
        break;
    }
    default:
        break;
    }
    if (h.Kind == 0) {
        error = tr("There is no scan of this file system to save.");
        return false;
    }
    if (sourcePath.size() > kScanStatePathUnits) {
        error = tr("The path of the scanned source is longer than %1 characters, so the scan could not be resumed "
                   "from the file; it was not saved.")
                    .arg(kScanStatePathUnits);
        return false;
    }
    h.SourcePath = sourcePath;
    h.FoundBytes = g.FoundBytesTotal;
    h.EntriesFound = g.EntriesFoundCount;

    QMutexLocker lock(&DriveListLock());
    const DriveNode* current = g.CurrentDrive;
    if (!current || !current->NodeRecord || !ScannedDriveHasRecord(current->NodeType)) {
        error = tr("The scanned drive cannot be saved.");
        return false;
    }
    h.NodeType = current->NodeType;
    identifyScannedDisk(h, g.DriveList, *current);
    std::uint32_t count = 0;
    for (const DriveNode* n = g.DriveList; n; n = n->NextNode) {
        const std::vector<std::uint8_t> entry = SerializeDriveListEntry(*n);
        d.DriveListBytes.insert(d.DriveListBytes.end(), entry.begin(), entry.end());
        ++count;
    }
    if (count > 0xFFFF) {
        error = tr("The drive list is too long to be saved.");
        return false;
    }
    h.DriveCount = std::uint16_t(count);
    d.ScannedDriveBytes = SerializeScannedDrive(*current);
    d.Info.DateText = ScanStateDateText(now());
    d.Info.Description = sourceDescription(current);
    d.Info.FileKind = kScanStateFileKind;
    return true;
}

// A new scanner of a saved scan's kind, living on the GUI thread like the
// ones the home window makes.
template <typename T>
std::unique_ptr<T> makeScanner()
{
    auto s = std::make_unique<T>();
    if (QCoreApplication* app = QCoreApplication::instance()) {
        if (s->thread() != app->thread()) s->moveToThread(app->thread());
    }
    return s;
}

void retireScanner(QObject*& slot)
{
    QObject* old = slot;
    slot = nullptr;
    if (!old) return;
    // Deleted on its own thread, once no call of this turn uses it any more.
    if (QCoreApplication::instance())
        old->deleteLater();
    else
        delete old;
}

// The header's kind as the store's adder kind: 1 FAT, 2 NTFS, 3 exFAT.
int adderKind(std::uint8_t kind)
{
    return kind == ScanKindNtfs ? 2 : kind == ScanKindExFat ? 3 : 1;
}

struct RestoredScanner {
    std::unique_ptr<ScannerBase> scanner;
    int accepted = 0;
};

// Makes the scanner of the header's kind and lets it take the header (and
// the save-info block after it: kScanStateHeadBytes at header).
RestoredScanner restoreScanner(std::uint8_t* header, const ScanStateHeader& h)
{
    RestoredScanner r;
    switch (h.Kind) {
    case ScanKindFat: {
        auto s = makeScanner<CDosPartition>();
        r.accepted = s->RestoreVolumeFromScanInfo(header, kScanStateHeadBytes);
        r.scanner = std::move(s);
        break;
    }
    case ScanKindExFat: {
        auto s = makeScanner<CexFAT>();
        r.accepted = s->RestoreVolumeFromScanInfo(header, kScanStateHeadBytes);
        r.scanner = std::move(s);
        break;
    }
    case ScanKindNtfs: {
        auto s = makeScanner<NTFileSys>();
        const bool restore = h.MftSector != 0 || h.RowCount != 0 || h.FsSubtype == FsSubNtfs;
        r.accepted = restore ? s->RestoreVolumeFromScanInfo(header, kScanStateHeadBytes) : 1;
        r.scanner = std::move(s);
        break;
    }
    default:
        break;
    }
    return r;
}

// Puts the file's tables into the restored scanner; false when they cannot
// be used.
bool adoptTables(ScannerBase& scanner, ScanStateContents& c, QString& error)
{
    switch (c.Header.Kind) {
    case ScanKindFat: {
        auto& s = static_cast<CDosPartition&>(scanner);
        s.FatBuffer = std::move(c.FatCopy);
        s.ClusterMap = std::move(c.ClusterMap);
        s.RecordRefStore = std::move(c.Rows);
        return true;
    }
    case ScanKindExFat: {
        auto& s = static_cast<CexFAT&>(scanner);
        if (!s.AdoptSavedTables(std::move(c.ExFatCopy), std::move(c.ExFatClusterMap))) {
            error = tr("The FAT copy and cluster map of the saved scan cannot be opened.");
            return false;
        }
        s.RecordRefStore = std::move(c.Rows);
        return true;
    }
    case ScanKindNtfs: {
        auto& s = static_cast<NTFileSys&>(scanner);
        s.RecordRefStore = std::move(c.Rows);
        s.RecordRefCount = clamp32(s.RecordRefStore.size());
        if (!c.Runs.empty()) {
            std::vector<ntfs::RunExtent> runs;
            if (!ntfs::FromDataRunEntries(c.Runs, runs)) {
                error = tr("The scan information file is damaged (%1).").arg(tr("$MFT runs"));
                return false;
            }
            s.SetMftRuns(std::move(runs));
        }
        s.FileNodeList = std::move(c.FileNodes);
        return true;
    }
    default:
        return false;
    }
}

}  // namespace

void SetScanStateClock(std::function<QDateTime()> clock)
{
    QMutexLocker lock(&clockMutex());
    clockHook() = std::move(clock);
}

QString LoadEntriesText(std::uint32_t count)
{
    return tr("Entries Found") + QLatin1Char(' ') + QString::number(count);
}

std::uint8_t ScanStateCodeOfCurrentDrive(QString* reason)
{
    QMutexLocker lock(&DriveListLock());
    const DriveNode* n = App().CurrentDrive;
    if (!n || !n->NodeRecord) {
        if (reason) *reason = tr("No scanned drive is chosen.");
        return 0;
    }
    if (!ScannedDriveHasRecord(n->NodeType)) {
        if (reason)
            *reason = n->NodeType == NodeRaidVolume
                          ? tr("The scan of a RAID volume cannot be saved.")
                          : tr("The scan of this kind of source cannot be saved.");
        return 0;
    }
    const DriveRecord& rec = *n->NodeRecord;
    if (rec.FsSubtype == FsSubRaw) return FsCodeFat;
    if (rec.FsCode == FsCodeFat || rec.FsCode == FsCodeExFat || rec.FsCode == FsCodeNtfs) return rec.FsCode;
    if (reason) *reason = tr("The scanned volume has no file system whose scan can be saved.");
    return 0;
}

bool SaveScanState(const QString& path, std::uint8_t fsCode, const ScanStateReporter& reporter, QString& error)
{
    if (const OutputRefusal refusal = RefuseOutputForCurrentSource(path); refusal != OutputRefusal::None) {
        error = OutputRefusalText(refusal);
        return false;
    }
    GlobalApp& g = App();
    if (reporter.SaveMaximum) reporter.SaveMaximum(g.EntriesFoundCount);
    g.ProgressValue = 1;
    if (reporter.SaveProgress) reporter.SaveProgress(1);

    ScanStateSaveData data;
    if (!captureScanState(fsCode, data, error)) return false;
    markScannedDisk(data.Header, data.Info, fsCode);

    // A stop signal waits until the file not yet complete is gone (where
    // the folder has no anonymous files it has a temporary name).
    const StopSignalGuard stopSignalGuard;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        error = tr("Invalid Handle") + QStringLiteral(": ") + file.errorString();
        return false;
    }
    FoundItemStore& store = g.Store();
    const auto writeItems = [&](QIODevice& out) {
        store.SetScanRecordCursor(-1);
        std::uint32_t calls = 1;
        do {
            if (StopSignalReceived() != 0 || !store.WriteScanInfoRecords(out)) return false;
            ++calls;
            g.ProgressValue = calls;
            if ((calls == 2 || calls % 50 == 0) && reporter.SaveProgress) reporter.SaveProgress(calls);
        } while (store.ScanRecordCursor() != -1);
        return true;
    };
    if (!WriteScanStateFile(file, data, writeItems, error)) {
        file.cancelWriting();
        return false;
    }
    // A write the file's buffer took may still fail when it is flushed.
    if (!file.flush() || file.error() != QFileDevice::NoError) {
        error = tr("The scan information could not be written: %1").arg(file.errorString());
        file.cancelWriting();
        return false;
    }
    if (!loadsBack(file, error)) {
        file.cancelWriting();
        return false;
    }
    QString why;
    if (!CommitInPlace(file, path, &why)) {
        error = tr("The scan information could not be written: %1").arg(why);
        return false;
    }
    OpenProgramSettings()->setValue(QStringLiteral("ScanPath"), QFileInfo(path).absoluteFilePath());
    return true;
}

bool CheckScanStateFile(const QString& path)
{
    QFile file;
    if (!OpenSourceFile(file, path)) return true;
    // The header and the save-info block, which may hold further samples.
    std::array<std::uint8_t, kScanStateHeadBytes> header{};
    if (file.read(reinterpret_cast<char*>(header.data()), qint64(header.size())) != qint64(header.size())) return true;
    const ScanStateHeader h = ScanStateHeader::Parse(header.data());
    // The counters of the results on show stay as they are.
    GlobalApp& g = App();
    const std::uint32_t entries = g.EntriesFoundCount, folders = g.ScannedEntryCount, files = g.FoundFileCount;
    const std::uint64_t bytes = g.FoundBytesTotal;
    const RestoredScanner r = restoreScanner(header.data(), h);
    g.EntriesFoundCount = entries;
    g.ScannedEntryCount = folders;
    g.FoundFileCount = files;
    g.FoundBytesTotal = bytes;
    return !r.scanner || r.accepted != 0;
}

ScanStateLoadResult LoadScanState(const QString& path, const ScanStateReporter& reporter)
{
    GlobalApp& g = App();
    ScanStateLoadResult result;
    // Whatever follows, the pages rebuild their drive lists.
    struct MarkDriveChanged {
        ~MarkDriveChanged() { App().DriveChanged = 1; }
    } markDriveChanged;

    QFile file;
    QString why;
    if (!OpenSourceFile(file, path, &why)) {
        result.Outcome = ScanStateLoad::OpenFailed;
        result.Error = tr("Error in Scan File") + QStringLiteral(": ") + why;
        return result;
    }
    ScanStateContents c;
    if (!ReadScanStateFile(file, c, result.Error, ScanStateReadMode::Load, g.TempFolderPath)) {
        result.Outcome = ScanStateLoad::Invalid;
        return result;
    }

    // The scanner finds the source again; the counters of the results on
    // show are kept until the new ones replace them.
    const std::uint32_t entries = g.EntriesFoundCount, folders = g.ScannedEntryCount, files = g.FoundFileCount;
    const std::uint64_t bytes = g.FoundBytesTotal;
    const std::uint8_t savedDrive = c.HeadBlocks[2];
    RestoredScanner restored = restoreScanner(c.HeadBlocks.data(), c.Header);
    const auto keepCounters = [&] {
        g.EntriesFoundCount = entries;
        g.ScannedEntryCount = folders;
        g.FoundFileCount = files;
        g.FoundBytesTotal = bytes;
    };
    if (!restored.scanner || !restored.accepted) {
        keepCounters();
        result.Outcome = ScanStateLoad::SourceMissing;
        const SourceRefusalNote refusal = LastSourceRefusal();
        result.Error = refusal.why == SourceRefusal::Changed || refusal.why == SourceRefusal::Ambiguous
                           ? ChangedSourceText(refusal)
                           : tr("The drive or image file of the saved scan was not found.");
        return result;
    }
    if (!adoptTables(*restored.scanner, c, result.Error)) {
        keepCounters();
        result.Outcome = ScanStateLoad::Invalid;
        return result;
    }

    // ---- From here on the file's state replaces the current one.
    result.FileSystem = c.Header.Kind == ScanKindExFat ? 3 : c.Header.Kind == ScanKindFat ? 2 : 4;
    const bool busy = g.WorkerBusy();
    FoundItemStore& store = g.Store();
    store.ClearResults();
    store.ResetScanSession();
    if (busy) g.SetWorkerStarted();
    g.SelectedFileCount = 0;
    g.SelectedEntryCount = 0;
    g.SelectedBytes = 0;
    g.FoundBytesTotal = 0;
    g.FoundFileCount = 0;
    g.EntriesFoundCount = 0;
    g.ScannedEntryCount = 0;
    g.FreeFileDataBuffer();

    QObject* fresh[3] = {nullptr, nullptr, nullptr};
    switch (c.Header.Kind) {
    case ScanKindFat: fresh[0] = restored.scanner.release(); break;
    case ScanKindExFat: fresh[2] = restored.scanner.release(); break;
    default: fresh[1] = restored.scanner.release(); break;
    }
    if (!fresh[0]) fresh[0] = makeScanner<CDosPartition>().release();
    if (!fresh[1]) fresh[1] = makeScanner<NTFileSys>().release();
    if (!fresh[2]) fresh[2] = makeScanner<CexFAT>().release();
    retireScanner(g.FatScanner);
    retireScanner(g.NtfsScanner);
    retireScanner(g.ExFatScanner);
    g.FatScanner = fresh[0];
    g.NtfsScanner = fresh[1];
    g.ExFatScanner = fresh[2];

    // The drive list as it was saved, and the scanned drive, read from the
    // disk the restore found (under its new number when it moved).
    DriveNode* head = nullptr;
    DriveNode* tail = nullptr;
    std::uint16_t nextId = kFirstVolumeNodeId;
    for (std::unique_ptr<DriveNode>& n : c.DriveList) {
        if (n->NodeId >= nextId && n->NodeId != 0xFFFF) nextId = std::uint16_t(n->NodeId + 1);
        DriveNode* raw = n.release();
        (tail ? tail->NextNode : head) = raw;
        tail = raw;
    }
    if (c.HeadBlocks[2] != savedDrive && c.ScannedDrive->NodeRecord)
        placeOnFoundDisk(*c.ScannedDrive->NodeRecord, c.HeadBlocks[2]);
    {
        QMutexLocker lock(&DriveListLock());
        g.CurrentDrive = nullptr;
    }
    InstallDriveList(head, nextId);
    std::unique_ptr<DriveNode> previous = std::move(loadedDrive());
    loadedDrive() = std::move(c.ScannedDrive);
    {
        QMutexLocker lock(&DriveListLock());
        g.CurrentDrive = loadedDrive().get();
    }
    previous.reset();
    LoadedIdentity& identity = loadedIdentity();
    identity.set = true;
    identity.driveId = c.HeadBlocks[2];
    identity.model = c.Header.Model;
    identity.serial = c.Header.Serial;
    identity.firmware = c.Header.Firmware;
    identity.sectors = c.Header.DiskSectors;
    g.LostVolumeListLoaded = 1;
    g.ScanStateSaved = 1;
    g.ResultsFromScanFile = 1;

    // ---- The found items.
    const int kind = adderKind(c.Header.Kind);
    // The FAT scanner notes the entries as its scan did: where files begin.
    auto* fatScanner = c.Header.Kind == ScanKindFat ? qobject_cast<CDosPartition*>(g.FatScanner) : nullptr;
    std::uint64_t read = 0;
    bool stopped = false;
    if (!file.seek(qint64(c.StreamOffset))) {
        result.Outcome = ScanStateLoad::Invalid;
        result.Error = tr("The scan information file cannot be read.");
        return result;
    }
    ScanInfoEntry entry;
    char16_t name[260];
    std::uint32_t sinceReport = 0;
    const auto report = [&] {
        sinceReport = 0;
        if (reporter.ProcessInfo) reporter.ProcessInfo(LoadEntriesText(g.EntriesFoundCount));
        if (reporter.LoadProgress) reporter.LoadProgress(g.ProgressValue);
        if (reporter.CountersChanged) reporter.CountersChanged();
    };
    for (;;) {
        if (g.AbortFlag()) {
            stopped = true;
            break;
        }
        const ScanInfoRead r = FoundItemStore::ReadScanInfoEntry(file, entry);
        if (r != ScanInfoRead::Entry) {
            if (r == ScanInfoRead::Truncated) {
                result.Outcome = ScanStateLoad::Invalid;
                result.Error = tr("The scan information file changed while it was read; the results are incomplete.");
            }
            break;
        }
        ++read;
        if (read == 1) {
            // The stored root is not added: the root is made afresh.
            g.ScannedEntryCount += 1;
            g.EntriesFoundCount = 1;
            if (reporter.LoadMaximum) reporter.LoadMaximum(c.Header.EntriesFound);
            g.ProgressValue = 1;
            if (reporter.LoadProgress) reporter.LoadProgress(1);
            store.AddRootEntry(kind);
            continue;
        }
        ++g.EntriesFoundCount;
        const std::uint8_t attributes = entry.record.Attributes;
        if (attributes != 0) {
            if (attributes & kAttrFolder) {
                ++g.ScannedEntryCount;
            } else {
                g.FoundBytesTotal += entry.record.Size;
                ++g.FoundFileCount;
            }
            const qsizetype n = std::min<qsizetype>(entry.name.size(), 255);
            std::copy_n(reinterpret_cast<const char16_t*>(entry.name.utf16()), n, name);
            name[n] = 0;
            store.AddFoundEntry(entry.record, name, kind);
            if (fatScanner) fatScanner->NoteRestoredItem(entry.record);
        }
        ++g.ProgressValue;
        // Texts and progress go out in batches: a signal per entry would
        // flood the window's event queue on a large scan.
        if (++sinceReport >= 512) report();
    }
    store.FlushTreeChanges();
    report();
    if (reporter.ProcessInfo) reporter.ProcessInfo(QString());
    result.Entries = read;
    if (result.Error.isEmpty()) result.Outcome = stopped ? ScanStateLoad::Stopped : ScanStateLoad::Loaded;
    return result;
}
