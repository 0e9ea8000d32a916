#include "tools/bkprobe/DiscScan.h"

#include <QFile>
#include <QFileInfo>

#include "devices/BlockSource.h"
#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "devices/UnreadableSectors.h"
#include "scanners/optical/CDFilesys.h"
#include "scanners/optical/DiscImage.h"
#include "store/FoundItemStore.h"

namespace probe {

CdDrivePtr RecogniseDiscImage(const QString& path)
{
    if (!QFileInfo(path).isFile()) return nullptr;
    // A file shorter than a sector (a cue sheet) holds no boot sector. The
    // file is read as every reader of it sees it: a first sector that fails
    // names nothing, and the disc file systems, whose structures lie
    // elsewhere, are looked for.
    std::uint8_t sector[512] = {};
    const std::shared_ptr<BlockSource> image = SourceTable::Open(path);
    if (image && image->ReadExact(0, sector, sizeof sector) && ClassifyBootSector(sector) != BootSectorKind::None)
        return nullptr;
    CdDrivePtr disc = DescribeDiscImage(path);
    if (!disc || disc->NoDisc) return nullptr;
    bool fileSystem = disc->ContentType == 1 || disc->ContentType == 3;
    for (const CdVolumeInfo* v = disc->Volumes; v && !fileSystem; v = v->Next)
        fileSystem = v->IsoFound || v->UdfFound || v->HfsFound;
    return fileSystem ? std::move(disc) : nullptr;
}

QString RunDiscScan(CDFilesys& scanner, CdDriveInfo& disc, const QString& path)
{
    GlobalApp& g = App();
    g.ResultsWindow = g.ResultsWindowInstance = nullptr;
    g.Store().ResetScanSession();
    scanner.SetDiscRootName(QFileInfo(path).fileName());
    scanner.ResetScanState();
    scanner.SetSource(disc, 1);
    // The disc sectors the scan cannot read (ReportUnreadableSectors).
    ScanUnreadableSectors().Clear();
    UnreadableSectorScope unreadable(ScanUnreadableSectors());
    g.SetWorkerStarted();
    if (disc.DiscStatus == 0) scanner.Prepare();
    else if (disc.ContentType == 1) scanner.AddAudioTracks(0, 0, 0);
    else scanner.ScanTracks();
    g.SetWorkerEnded();
    return scanner.UnreadFileSystems().join(QStringLiteral(", "));
}

}  // namespace probe
