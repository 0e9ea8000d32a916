// `bkprobe scan` on NTFS volumes.
#include <QCoreApplication>
#include <cstdio>

#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "scanners/raw/HeaderList.h"
#include "scanners/ntfs/NTFileSys.h"
#include "tools/bkprobe/ScanDrivers.h"

namespace {

QString ntfsQuick(ScannerBase& s)
{
    auto& ntfs = static_cast<NTFileSys&>(s);
    ntfs.QuickScan();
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

// The deep scan carves with the signature database next to bkprobe (or the
// one HeaderFilePath names) when none is loaded yet.
QString ntfsDeep(ScannerBase& s)
{
    GlobalApp& g = App();
    if (g.Headers().ActiveHeaderList.empty()) {
        if (g.HeaderFilePath.isEmpty())
            g.HeaderFilePath = QCoreApplication::applicationDirPath() + QStringLiteral("/HeaderFile32.cfg");
        g.LoadHeaderList();
        if (g.Headers().ActiveHeaderList.empty())
            std::fprintf(stderr, "bkprobe: no active signatures in %s: nothing is carved\n",
                         qPrintable(g.HeaderFilePath));
    }
    static_cast<NTFileSys&>(s).DeepScan();
    return QString();
}

probe::ScanDriver ntfsDriver()
{
    probe::ScanDriver d;
    d.fsCode = FsCodeNtfs;
    d.make = [] { return std::unique_ptr<ScannerBase>(new NTFileSys); };
    d.quick = ntfsQuick;
    d.deep = ntfsDeep;
    return d;
}

}  // namespace

BKPROBE_SCAN_DRIVER(ntfsDriver());
