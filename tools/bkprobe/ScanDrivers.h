#pragma once
// The file-system scanners `bkprobe scan` can drive. Each file system adds
// itself from its own scan_driver_*.cpp with BKPROBE_SCAN_DRIVER, so the
// command never needs to know the scanners.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "devices/DriveList.h"
#include "scanners/common/ScannerBase.h"
#include "store/FoundItemRecord.h"
#include "tools/bkprobe/VolumeScan.h"

namespace probe {

struct ScanDriver {
    // The file-system code of the drive records this scanner reads.
    std::uint8_t fsCode = 0;
    std::function<std::unique_ptr<ScannerBase>()> make;
    // Runs the quick scan; an empty text when it ran, else why it could not.
    std::function<QString(ScannerBase&)> quick;
    // Runs the deep scan the same way; empty when the scanner has none.
    std::function<QString(ScannerBase&)> deep;
};

std::vector<ScanDriver>& ScanDriverRegistry();

// The deep entry of a scanner that needs nothing beyond its own DeepScan.
QString RunDeepScan(ScannerBase& scanner);

// A scan run from the command line: the scanner that ran it and the node
// it scanned (App().CurrentDrive stays on it until ClearCurrentDrive, or
// until the run is destroyed).
using ScanRun = VolumeScan;
// Takes the arguments of `scan` (quick|deep SOURCE [--offset] [--location]
// [--fs] [--categories] [--types]) and runs the scan. 0 when it ran, else
// the exit status, the message printed (usage is that of `command`).
int RunScan(QStringList args, const char* command, ScanRun& run);
void ClearCurrentDrive();
// "N unreadable sectors: FIRST-LAST, ..." for the unreadable sectors the
// last scan met (their count and first runs); empty when it met none.
QString UnreadableSectorsText();
// Names them on standard error; true when it met any.
bool ReportUnreadableSectors();

struct ScanDriverRegistrar {
    explicit ScanDriverRegistrar(ScanDriver driver) { ScanDriverRegistry().push_back(std::move(driver)); }
};

}  // namespace probe

#define BKPROBE_SCAN_DRIVER_CONCAT2(a, b) a##b
#define BKPROBE_SCAN_DRIVER_CONCAT(a, b) BKPROBE_SCAN_DRIVER_CONCAT2(a, b)
#define BKPROBE_SCAN_DRIVER(driver) \
    static ::probe::ScanDriverRegistrar BKPROBE_SCAN_DRIVER_CONCAT(bkprobe_scan_driver_, __LINE__)(driver)
