#pragma once
// Carving a run of sectors that holds no file system: every cluster start is
// matched against the active signatures, and a file whose parser measured
// its exact size is stepped over whole.
//
// The run is read in large blocks; parsers reading inside the current block
// are served from it. Nothing is allocated per cluster.

#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

#include "devices/Types.h"
#include "scanners/raw/SignatureIndex.h"
#include "store/FoundItemRecord.h"

struct CarvedFile {
    std::uint64_t startSector = 0;   // absolute 512-byte sector
    std::uint64_t cluster = 0;       // cluster number within the run
    std::uint8_t typeId = 0;
    QString typeName;                // type folder
    QString name;                    // file name (content name or cluster number, "." type)
    bool exactSize = false;
    FoundItemRecord record;          // size, previews, creation time
};

struct RawCarveStats {
    std::uint64_t bytesScanned = 0;
    std::uint64_t clusters = 0;
    std::uint64_t files = 0;
    std::uint64_t readErrors = 0;
};

class RawCarveScan {
public:
    // firstSector and sectorCount describe the run; clusterBytes is a
    // multiple of 512.
    RawCarveScan(DriveId drive, std::uint64_t firstSector, std::uint64_t sectorCount, std::uint32_t clusterBytes,
                 const SignatureIndex& index);

    // Block size in bytes (a multiple of the cluster size; default 1 MiB:
    // a block that fits the processor's cache is searched while it is
    // still there after its read).
    void SetBlockBytes(std::uint32_t bytes);

    // Scans the run, calling onFound for every carved file in order. Stops
    // early when the application's stop request is set.
    RawCarveStats Run(const std::function<void(const CarvedFile&)>& onFound);

private:
    DriveId drive_;
    std::uint64_t first_;
    std::uint64_t count_;
    std::uint32_t cluster_;
    std::uint32_t block_ = 1024 * 1024;
    const SignatureIndex& index_;
};
