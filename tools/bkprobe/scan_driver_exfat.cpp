// `bkprobe scan` on exFAT volumes.

#include <cstdio>

#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "scanners/exfat/CexFAT.h"
#include "tools/bkprobe/ScanDrivers.h"

namespace {

QString exfatQuick(ScannerBase& s)
{
    auto& exfat = static_cast<CexFAT&>(s);
    exfat.QuickScan();
    // The program says why it went on as a deep scan where the quick scan
    // read the volume's folders; bkprobe says the same.
    if (exfat.LastSwitch() == DeepScanReason::FoldersGoOnElsewhere)
        std::fprintf(stderr, "bkprobe: %s\n",
                     qPrintable(ScannerBase::DeepScanSwitchWords(DeepScanReason::FoldersGoOnElsewhere).join(u' ')));
    if (!exfat.ScanFailure().isEmpty()) return exfat.ScanFailure();
    if (exfat.LastQuickScanOutcome() == CexFAT::QuickScanOutcome::LocationNotFound)
        return QStringLiteral("the folder %1 is not on this exFAT volume").arg(App().ScanLocationPath);
    return QString();
}

QString exfatDeep(ScannerBase& s)
{
    auto& exfat = static_cast<CexFAT&>(s);
    exfat.DeepScan();
    return exfat.ScanFailure();
}

probe::ScanDriver exfatDriver()
{
    probe::ScanDriver d;
    d.fsCode = FsCodeExFat;
    d.make = [] { return std::unique_ptr<ScannerBase>(new CexFAT); };
    d.quick = exfatQuick;
    d.deep = exfatDeep;
    return d;
}

}  // namespace

BKPROBE_SCAN_DRIVER(exfatDriver());
