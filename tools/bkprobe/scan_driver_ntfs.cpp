// `bkprobe scan` on NTFS volumes.

#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "scanners/ntfs/NTFileSys.h"
#include "tools/bkprobe/ScanDrivers.h"

namespace {

QString ntfsQuick(ScannerBase& s)
{
    // The cast is unchecked and holds because ntfsDriver() pairs this function with a make that
    // builds an NTFileSys.
    auto& ntfs = static_cast<NTFileSys&>(s);
    ntfs.QuickScan();
    // The outcome belongs to the QuickScan() just run. Outcomes not listed here return an empty
    // string, so a new failure outcome needs its own case to be reported.
    switch (ntfs.LastQuickScanOutcome()) {
    case NTFileSys::QuickScanOutcome::NoBootSector:
        return QStringLiteral("no usable NTFS boot sector: the first sector and its backup at the volume's "
                              "end are both unusable");
    case NTFileSys::QuickScanOutcome::NoMftRunList:
        return QStringLiteral("the $MFT run list cannot be loaded from $MFT or $MFTMirr");
    default:
        return QString();
    }
}

probe::ScanDriver ntfsDriver()
{
    probe::ScanDriver d;
    d.fsCode = FsCodeNtfs;
    d.make = [] { return std::unique_ptr<ScannerBase>(new NTFileSys); };
    d.quick = ntfsQuick;
    d.deep = probe::RunDeepScan;
    return d;
}

}  // namespace

BKPROBE_SCAN_DRIVER(ntfsDriver());
