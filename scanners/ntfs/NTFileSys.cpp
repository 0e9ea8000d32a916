/*
 * Prepares the scanner's state for a volume and drives the quick scan. The state is reset first,
 * then filled from the selected drive node, and only then can the scan read the boot sector, load
 * the $MFT runs and walk the folders. The shared count of entries found steers the flow: while it
 * stays at zero, the code tries broader methods and finally switches to the deep scan. A stop
 * request ends the scan between steps, and the recorded outcome later supplies the text that
 * explains a refused volume.
 */
#include "scanners/ntfs/NTFileSys.h"

#include <QMutexLocker>

#include "devices/DriveList.h"
#include "devices/GlobalApp.h"

NTFileSys::NTFileSys() : ScannerBase(KindNtfs)
{
    setObjectName(QStringLiteral("NTFileSys"));
    // This also zeroes the program-wide counters in App(), so constructing a scanner discards the
    // counts of an earlier scan.
    ResetScanState();
}

NTFileSys::~NTFileSys()
{
    FreeScanLists();
}

void NTFileSys::ResetScanState()
{
    SectorsPerCluster = 0;
    RecordBytes = 1024;
    IndexBlockBytes = 4096;
    SourceDrive = 0;
    FsSubtype = 0;
    // The root record number stays 0 until SetupFromSelectedDrive sets it, so the tree walk
    // depends on that call.
    RootRecord = 0;
    VolumeStart = VolumeEnd = VolumeSectors = 0;
    MftStartSector = MftMirrStartSector = MftSectors = 0;
    DataAttrOffset = DataRunListOffset = 0;
    AttributeListSeen = false;
    LostFolderMade = 0;
    RecordRefBase = 0;
    SectorsRead = 0;
    NextRecordItemId = 0;
    FatFolderRootMade = 0;
    MftRunCount = 0;
    MftRunBytes = 0;
    LocationRecord = 0;
    LocationEntryCount = 0;
    // The lists are forgotten, not freed: FreeScanLists comes first when
    // they hold data.
    MftRuns = {};
    MftRunEntries = {};
    FileNodeList = {};
    OrphanDirList = {};
    OrphanFileList = {};
    VisitedDirList = {};
    RecordRefStore = {};
    FreeExtents = {};
    DeepDirList = {};
    CarvedFileList = {};
    RawTypeFolderList = {};
    FolderChainList = {};
    LocationFileList = {};
    recordCount_ = 0;
    visited_ = {};
    walked_ = {};
    readAhead_ = {};

    GlobalApp& g = App();
    g.EntriesFoundCount = 0;
    g.ScannedEntryCount = 0;
    g.FoundFileCount = 0;
    g.FoundBytesTotal = 0;
    g.NextRawItemId = 0;
    g.ReadErrorCount = 0;
    g.RawRecoveryEnabled = 0;
    g.RawGateFlag = 0;
    g.OfficeKindFlags.fill(0);
    g.FoundName.clear();
}

// Swapping with an empty temporary releases a vector's storage, which clear() alone would keep.
// The record count and the visited map go together, so HasVisitedMap() is false until $MFT runs
// are taken again.
void NTFileSys::FreeScanLists()
{
    std::vector<ntfs::RunExtent>().swap(MftRuns);
    std::vector<ntfs::DataRunEntry>().swap(MftRunEntries);
    std::vector<ntfs::MftRecordRef>().swap(RecordRefStore);
    VisitedDirList.clear();
    VisitedDirList.squeeze();
    std::vector<ntfs::OrphanNode>().swap(OrphanDirList);
    std::vector<ntfs::OrphanNode>().swap(OrphanFileList);
    std::vector<std::pair<std::uint32_t, std::uint32_t>>().swap(FreeExtents);
    std::vector<ntfs::NtfsFileNode>().swap(FileNodeList);
    std::vector<DirRefNode>().swap(DeepDirList);
    std::vector<CarvedFileNode>().swap(CarvedFileList);
    std::vector<RawTypeFolderNode>().swap(RawTypeFolderList);
    MftRunCount = 0;
    std::vector<std::uint64_t>().swap(visited_);
    std::vector<std::uint64_t>().swap(walked_);
    readAhead_ = {};
    recordCount_ = 0;
}

void NTFileSys::SetupFromSelectedDrive(std::uint8_t readMode)
{
    // The node and its record belong to the shared drive list, so their values are copied while
    // its lock is held.
    QMutexLocker lock(&DriveListLock());
    const DriveNode* node = App().CurrentDrive;
    if (!node || !node->NodeRecord) return;
    switch (node->NodeType) {
    case NodeFixedDisk:
    case NodeRemovableDisk:
    case NodeOptical:
    case NodeImageDisk:
    case NodeImageOptical:
    case NodeImageRemovable:
    case NodeRaidDisk:
        // Whole disks, optical media and their images are not taken as a volume; the fields keep
        // the values they had before the call.
        return;
    default:
        break;
    }
    const DriveRecord& rec = *node->NodeRecord;
    // The image of a volume begins with the volume itself, so its sectors count from 0 and not
    // from the start recorded for the drive.
    VolumeStart = node->NodeType == NodeImageVolume ? 0 : rec.StartSector;
    if (!node->NodePath.isEmpty()) SourcePath = node->NodePath;
    VolumeSectors = rec.SectorCount;
    VolumeEnd = rec.EndSector;
    FsSubtype = rec.FsSubtype;
    SourceDrive = rec.HostDriveId;
    ReadThroughPath = readMode;
    readMode_ = readMode;
    RootRecord = ntfs::RecordRoot;
    LostFolderMade = 0;
}

void NTFileSys::QuickScan()
{
    outcome_ = QuickScanOutcome::NotRun;
    std::uint16_t driveClusterSectors = 0;
    std::uint64_t driveMftSector = 0;
    {
        // The two values are copied in a scope of their own so that the lock is released before
        // any disk read.
        QMutexLocker lock(&DriveListLock());
        const DriveNode* node = App().CurrentDrive;
        if (node && node->NodeRecord) {
            driveClusterSectors = node->NodeRecord->NtfsClusterSectors;
            driveMftSector = node->NodeRecord->MftSector;
        }
    }
    // The boot sector is read in any case: it also gives the sizes of FILE
    // records and index blocks. A drive record that knows the geometry
    // stands in for an unreadable boot sector.
    SectorsPerCluster = 0;
    if (!ReadBootSector()) {
        // The cluster size must be a power of two from 1 to 512 sectors. For example, 8 & 7 is 0
        // and passes, while 12 & 11 is 8 and fails.
        const bool driveGeometry = driveClusterSectors != 0 && (driveClusterSectors & (driveClusterSectors - 1)) == 0 &&
                                   driveClusterSectors <= 512;
        if (!driveGeometry) {
            outcome_ = QuickScanOutcome::NoBootSector;
            if (!StopRequested()) SwitchToDeepScan();
            return;
        }
        SectorsPerCluster = driveClusterSectors;
        MftStartSector = driveMftSector;
        // The drive record supplies no sizes for FILE records and index blocks, so the usual
        // defaults are used.
        RecordBytes = 1024;
        IndexBlockBytes = 4096;
    }

    // The location and category modes read only part of the volume.
    GlobalApp& g = App();
    // A chosen location takes precedence over the categories; the full scan below runs only with
    // no location and category flag 0 equal to 1.
    if (g.ScanLocationKind != 0 || g.RecoveryCategoryFlags[0] != 1) {
        if (g.ScanLocationKind != 0)
            LocationQuickScan();
        else
            CategoryQuickScan();
        outcome_ = MftRuns.empty() ? QuickScanOutcome::NoMftRunList : QuickScanOutcome::Completed;
        // Stopping replaces the outcome set above and returns before the switch, so a stopped scan
        // with no entries does not start a deep scan.
        if (StopRequested()) {
            outcome_ = QuickScanOutcome::Stopped;
            return;
        }
        if (g.EntriesFoundCount == 0) {
            // Only Completed is replaced, so a missing run list stays recorded and VolumeRefusal
            // can still report it.
            if (outcome_ == QuickScanOutcome::Completed) outcome_ = QuickScanOutcome::NothingFound;
            SwitchToDeepScan();
        }
        return;
    }

    BeginPhase(tr("Phase 1 of 3"), PhaseFirst);
    if (!LoadMftRunList()) {
        outcome_ = QuickScanOutcome::NoMftRunList;
        DeepScan();
    } else {
        ScanDirectoryTree();
        if (outcome_ == QuickScanOutcome::NotRun) outcome_ = QuickScanOutcome::Completed;
    }
    if (StopRequested()) {
        outcome_ = QuickScanOutcome::Stopped;
        return;
    }
    if (App().EntriesFoundCount == 0) {
        if (outcome_ == QuickScanOutcome::Completed) outcome_ = QuickScanOutcome::NothingFound;
        SwitchToDeepScan();
    }
}

// Outcomes other than the two refusals give an empty string, including Stopped, which replaces an
// earlier refusal when the scan is halted.
QString NTFileSys::VolumeRefusal() const
{
    switch (outcome_) {
    case QuickScanOutcome::NoBootSector:
        return tr("No usable NTFS boot sector: the first sector and its backup at the volume's end are both "
                  "unusable");
    case QuickScanOutcome::NoMftRunList:
        return tr("The run list of the $MFT cannot be loaded from $MFT or $MFTMirr");
    default:
        return QString();
    }
}

void NTFileSys::ScanDirectoryTree()
{
    // The root is marked before the walk starts, so it already counts as handled while the folders
    // below it are read.
    if (HasVisitedMap()) MarkRecordVisited(RootRecord);
    ScanDirectoryRecord(RootRecord);
    if (StopRequested()) return;
    // An empty walk is followed by the record-by-record sweep. If that finds nothing either, the
    // search for deleted entries is skipped and QuickScan switches to the deep scan.
    if (App().EntriesFoundCount == 0) {
        SweepRootChildren();
        if (StopRequested() || App().EntriesFoundCount == 0) return;
    }
    // This must follow the walk, since it looks for the records that the walk did not reach.
    SearchDeletedEntries();
}

bool NTFileSys::RecordVisited(std::uint32_t record) const
{
    const std::size_t word = record / 64;
    // A record beyond the map counts as not visited. Record 130, for example, is bit 2 of word 2.
    return word < visited_.size() && (visited_[word] >> (record % 64) & 1u);
}

void NTFileSys::MarkRecordVisited(std::uint32_t record)
{
    const std::size_t word = record / 64;
    // The last word can have bits past the last record: with 100 records in two words, record 110
    // fits the map but is ignored. Without a map the call does nothing.
    if (word < visited_.size() && record < recordCount_) visited_[word] |= std::uint64_t(1) << (record % 64);
}
