#pragma once
// The file-system scanners `bkprobe scan` can drive. Each file system adds
// itself from its own scan_driver_*.cpp with BKPROBE_SCAN_DRIVER, so the
// command never needs to know the scanners.
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "scanners/common/ScannerBase.h"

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

struct ScanDriverRegistrar {
    explicit ScanDriverRegistrar(ScanDriver driver) { ScanDriverRegistry().push_back(std::move(driver)); }
};

}  // namespace probe

#define BKPROBE_SCAN_DRIVER_CONCAT2(a, b) a##b
#define BKPROBE_SCAN_DRIVER_CONCAT(a, b) BKPROBE_SCAN_DRIVER_CONCAT2(a, b)
#define BKPROBE_SCAN_DRIVER(driver) \
    static ::probe::ScanDriverRegistrar BKPROBE_SCAN_DRIVER_CONCAT(bkprobe_scan_driver_, __LINE__)(driver)
