#pragma once
// One imaging run: a sector range of a disk, removable disk or volume
// copied into an image file (ImageFile.h), with its record and footer.
//
// The range [start, end) is read through the sector layer in pieces of at
// most 4 MiB into one buffer and cut into at most 695 steps for progress.
// A piece that fails to read is read again sector by sector: an unreadable
// sector stays zeros in the image, is counted and is listed in the map
// beside the image (RescueMap.h). Every piece is written at its offset and
// checked; the first failure ends the copy with its reason. A stop request
// is honoured before every step, every piece and every sector of a
// sector-by-sector read; a stopped image holds exactly the sectors that
// were tried, and the map lists the rest as not tried.
//
// Whatever happened, once the file exists it receives the record and the
// footer (whose count is the sectors in its data part), is cut to its
// length and flushed; only then is the run Completed. The one exception is
// a stop signal (SIGTERM, SIGINT, SIGHUP: StopSignals.h): then the image is
// not complete and goes, and the run fails with that reason.

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "devices/BlockSource.h"
#include "devices/Types.h"
#include "imaging/ImageOutput.h"

struct DriveNode;

inline constexpr std::uint32_t kImagingSteps = 695;
inline constexpr std::uint32_t kImagingBufferBytes = 4u << 20;

// What the run needs of its source, taken from the drive-list node once.
struct ImagingSource {
    QString Name;                      // display name, into the footer
    std::uint8_t NodeType = 0;         // DriveNodeType of the source
    DriveId ReadId = 0;                // the disk (or spanned volume) the sectors are read from
    std::vector<std::uint8_t> Record;  // ImageRecordOf the node
    std::uint8_t FsCode = 0;           // a volume's file-system code
};
// Describes a fixed disk, removable disk or volume node; false with a
// reason for any other node (the other kinds are not imaged).
bool DescribeImagingSource(const DriveNode& node, ImagingSource& source, QString* error);
// The sectors of such a node as its ReadId addresses them: 0 to the
// sector count of a disk, the start to the end sector of a volume on one
// disk, 0 to the sector count of any other volume. False for other nodes.
bool ImagingSectorBounds(const DriveNode& node, std::uint64_t& first, std::uint64_t& end);

// The names sources are offered and imaged under: a fixed disk as its
// model and serial number, "MODEL (SERIAL)" ("(Untitled Disk)" stands for
// a missing serial number), the n-th removable disk of the list (from 0) as
// "Drive n", a volume as "LABEL (ROOT)". untitled is the translated
// "Untitled Disk".
QString ImagingSourceName(const DriveNode& node, int removableNumber, const QString& untitled);
// Writes those names, and the size texts, into the drive list's nodes of
// kinds 0, 4 and 1, so that every page and the image footers use them.
// Takes the drive-list lock.
void NameImagingSources(const QString& untitled);

struct ImagingRequest {
    ImagingSource Source;
    QString Path;                  // the image file, its name settled
    bool ReplaceExisting = false;  // the user agreed to replace a file of that name
    std::uint64_t Start = 0;       // first sector
    std::uint64_t End = 0;         // the first sector after the range
};

// What a run reports while it copies (on the thread that runs it).
class ImagingObserver {
public:
    virtual ~ImagingObserver() = default;
    // Before the file is made.
    virtual void OnBegin() {}
    // The file exists and the copy starts: the source's name, the range and
    // the step size in sectors.
    virtual void OnStarted(const QString& name, std::uint64_t start, std::uint64_t end, std::uint64_t stepSectors) {}
    // The step value: 0 at the start, the step number after each step, 695
    // after a range shorter than one piece, 694 at the end of a copy that
    // was not stopped.
    virtual void OnProgress(std::uint64_t value) {}
    // After every step: the first sector of its last read and the range's end.
    virtual void OnSectorRead(std::uint64_t current, std::uint64_t end) {}
    // A sector that stays unreadable.
    virtual void OnBadSector(std::uint64_t sector) {}
};

struct ImagingHooks {
    // Reads bytes at a 512-byte sector of the source; default: the sector
    // layer's disk or volume reader for the source's ReadId.
    std::function<bool(std::uint64_t sector, void* buffer, std::uint32_t bytes)> Read;
    // Opens the image file; default: ImageFileOutput.
    std::function<std::unique_ptr<ImageOutput>(const QString& path, bool replace, QString* error)> OpenOutput;
    // True once the user asked to stop; default: GlobalApp::AbortFlag.
    std::function<bool()> StopRequested;
    // True when the run must not keep what it wrote (the process was asked
    // to end by a signal): the image goes instead of being finished, and no
    // map is written; default: StopSignalReceived.
    std::function<bool()> Abandon;
    // The footer's date; default: now.
    std::function<QDateTime()> Now;
    // Whether to write the map beside the image (not with a fake output).
    bool WriteMap = true;
    ImagingObserver* Observer = nullptr;
};

struct ImagingOutcome {
    enum class Status { Completed, Stopped, Failed };
    Status Result = Status::Failed;
    bool FileCreated = false;           // an image file was made (or opened to be replaced)
    bool ImageComplete = false;         // its record and footer are written and flushed
    std::uint64_t SectorsWritten = 0;   // data part, in 512-byte units
    std::uint64_t UnreadableCount = 0;  // sectors that stayed unreadable
    std::vector<SectorRange> Unreadable;  // their runs, absolute sectors
    QString Error;                      // the first failure, with its reason
    QString MapPath;                    // the map, when one was written
    QString MapError;                   // why the map could not be written
};

ImagingOutcome RunImaging(const ImagingRequest& request, const ImagingHooks& hooks = {});

// The step size: the range cut into at most 695 steps.
std::uint64_t ImagingStepSectors(std::uint64_t count);
