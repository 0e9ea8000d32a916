#pragma once
// Where an image may be written.
//
// The name is settled first: ".img" is appended unless the name already
// ends with it. Then the destination is refused when
//   - the path is longer than 128 characters;
//   - its folder does not exist or cannot be written to;
//   - the path is the source itself (a disk that is an image file, also
//     named through a symbolic or hard link), or the folder lies on the
//     disk the source device belongs to (any of its partitions, or a device
//     built on one of those): the refusal every writer makes
//     (RefuseOutput, devices/SourceFootprint.h), with the whole disk of a
//     source device as what is protected;
//   - the free space (QStorageInfo, 64-bit) is smaller than the image, or
//     cannot be determined.
// A path that names an existing file is reported as such; the caller asks
// the user before it is replaced (its space counts as free).

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <sys/types.h>

inline constexpr int kMaxImagePathLength = 128;

// The chosen path trimmed, with ".img" appended unless it ends with it.
QString SettleImagePath(const QString& chosen);

enum class DestinationProblem {
    None,
    PathTooLong,
    NoFolder,
    NotWritable,
    SameAsSource,
    OnSource,
    SpaceUnknown,
    NotEnoughSpace,
};

struct DestinationCheck {
    DestinationProblem Problem = DestinationProblem::None;
    bool Exists = false;             // a file of that name exists (to be confirmed)
    std::uint64_t FreeBytes = 0;     // free space, with the existing file's size
    std::uint64_t NeededBytes = 0;
};

// What the check learns from the system; tests replace parts of it.
struct DestinationProbe {
    QString SysRoot = QStringLiteral("/sys");
    // stat(2) of a path; false when it fails.
    std::function<bool(const QString& path, struct stat& st)> Stat;
    // Free bytes for the user at a folder; nullopt when unknown.
    std::function<std::optional<std::uint64_t>(const QString& folder)> FreeBytes;
};

// sourcePath is the device or image file the source's sectors are read
// from (a disk, or a volume's partition device).
DestinationCheck CheckImageDestination(const QString& path, const QString& sourcePath, std::uint64_t neededBytes,
                                       const DestinationProbe& probe = {});

// The path the sectors of a disk or volume id are read from.
QString SourceDevicePath(std::uint8_t driveId);
