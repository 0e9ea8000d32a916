// `bkprobe scan` on FAT12/16/32 volumes.

#include <cstdio>

#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "scanners/fat/CDosPartition.h"
#include "tools/bkprobe/ScanDrivers.h"

namespace {

QString fatQuick(ScannerBase& s)
{
    auto& fat = static_cast<CDosPartition&>(s);
    fat.QuickScan();
    // The program says why it went on as a deep scan where the quick scan
    // read the volume's folders; bkprobe says the same.
    if (fat.LastSwitch() == DeepScanReason::FoldersGoOnElsewhere)
        std::fprintf(stderr, "bkprobe: %s\n",
                     qPrintable(ScannerBase::DeepScanSwitchWords(DeepScanReason::FoldersGoOnElsewhere).join(u' ')));
    if (App().EntriesFoundCount == 0 && !fat.VolumeRefusal().isEmpty()) return fat.VolumeRefusal();
    // The program switches to a deep scan here; bkprobe says so.
    if (App().EntriesFoundCount == 0)
        return QStringLiteral("the quick scan found nothing on this volume: a deep scan is needed");
    return QString();
}

// A deep scan that found nothing says why when the volume gave no layout.
QString fatDeep(ScannerBase& s)
{
    auto& fat = static_cast<CDosPartition&>(s);
    fat.DeepScan();
    if (App().EntriesFoundCount == 0) return fat.VolumeRefusal();
    return QString();
}

probe::ScanDriver fatDriver()
{
    probe::ScanDriver d;
    d.fsCode = FsCodeFat;
    d.make = [] { return std::unique_ptr<ScannerBase>(new CDosPartition); };
    d.quick = fatQuick;
    d.deep = fatDeep;
    return d;
}

}  // namespace

BKPROBE_SCAN_DRIVER(fatDriver());
