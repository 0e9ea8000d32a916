#pragma once
// Whether a destination folder may receive recovered files: it must be a
// folder, must not lie on the source being recovered (RefuseOutput, the
// check every writer of the program makes: devices/SourceFootprint.h), and
// should have room for what is to be written.

#include <QString>
#include <cstdint>

#include "devices/SourceFootprint.h"

enum class DestinationVerdict { Ok, Unusable, OnSource, NotEnoughSpace };
struct DestinationCheckResult {
    DestinationVerdict verdict = DestinationVerdict::Ok;
    QString message;              // the text to show when not Ok
    std::uint64_t freeBytes = 0;  // statvfs: bytes an unprivileged writer may use
};
// The check of a destination folder for saving: it must be a folder, must
// not lie on the source (disc: the message names CD/DVD), and should hold
// bytesNeeded.
DestinationCheckResult CheckDestination(const QString& path, const SourceFootprint& source, std::uint64_t bytesNeeded,
                                        bool discSource, const DeviceTree& tree);
// The same for the application's current source (CurrentDrive).
DestinationCheckResult CheckDestinationForCurrentSource(const QString& path, std::uint64_t bytesNeeded);
