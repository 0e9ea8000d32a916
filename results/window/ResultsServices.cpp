/*
 * Sets four makers in the shared services object and creates no window or scanner itself; each
 * later call of a maker returns a new object, built with no parent given.
 */
#include "results/window/ResultsServices.h"

#include "results/window/ScanResults.h"
#include "scanners/exfat/CexFAT.h"
#include "scanners/fat/CDosPartition.h"
#include "scanners/ntfs/NTFileSys.h"
#include "ui/pages/PageServices.h"

void RegisterResultsServices()
{
    ServiceMakers& makers = Services();
    makers.NtfsScanner = [] { return static_cast<QObject*>(new NTFileSys); };
    makers.FatScanner = [] { return static_cast<QObject*>(new CDosPartition); };
    makers.ExFatScanner = [] { return static_cast<QObject*>(new CexFAT); };
    makers.ResultsWindow = [] { return static_cast<QWidget*>(new ScanResults); };
}
