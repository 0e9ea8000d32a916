/*
 * Copies a range of sectors from a disk or volume into an image file, then appends the source's
 * record and a footer and, if asked, keeps a rescue map of what could not be read. RunImaging
 * fills in the missing hooks and hands the request to Run, whose Go method checks it, opens and
 * reserves the file, copies step by step and closes with the tail and map. Progress through the
 * copy is held in out_.SectorsWritten, which the footer, the map and the final result are all
 * worked out from. The other functions prepare a request from a drive node: its read id, its
 * sector bounds and its display name.
 */
#include "imaging/ImageCopy.h"

#include <QFile>
#include <QMutexLocker>
#include <algorithm>
#include <cstring>

#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "devices/SectorAccess.h"
#include "devices/StopSignals.h"
#include "imaging/ImageFile.h"
#include "imaging/RescueMap.h"

namespace {

constexpr std::uint32_t kSectorBytes = 512;

// One object serves one copy, since out_ gathers its results from construction on. The request and
// hooks are held by reference and must outlive it.
class Run {
public:
    Run(const ImagingRequest& request, const ImagingHooks& hooks) : req_(request), hooks_(hooks) {}
    ImagingOutcome Go();

private:
    bool stop() const { return hooks_.StopRequested(); }
    // Reads n sectors at sector into the buffer; returns how many were
    // tried: n, or fewer when a stop came during a sector-by-sector read.
    std::uint64_t readPiece(std::uint64_t sector, std::uint64_t n);
    bool writeData(std::uint64_t offsetSectors, std::uint64_t n);
    void noteBad(std::uint64_t sector);
    // Keeps the first error only, so a failure while closing the file does not hide the write
    // error that led to it.
    void fail(const QString& error)
    {
        if (out_.Error.isEmpty()) out_.Error = error;
    }
    void finishFile();
    void writeMap();

    const ImagingRequest& req_;
    const ImagingHooks& hooks_;
    ImagingOutcome out_;
    std::unique_ptr<ImageOutput> file_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    // Set when a whole-buffer read fails, even if each sector then reads well on its own. Go
    // clears it at the start of each step and reports no progress for a step that leaves it set.
    bool pieceFailed_ = false;
};

// Sectors must arrive in ascending order, because only the last run is looked at for joining. Runs
// include both ends: bad sectors 100, 101 and 105 give {100, 101} and {105, 105}, with a count of
// 3.
void Run::noteBad(std::uint64_t sector)
{
    ++out_.UnreadableCount;
    auto& runs = out_.Unreadable;
    if (!runs.empty() && runs.back().last + 1 == sector)
        runs.back().last = sector;
    else
        runs.push_back({sector, sector});
    if (hooks_.Observer) hooks_.Observer->OnBadSector(sector);
}

// One large read is tried first; only if it fails is the piece read again sector by sector, so
// that one bad sector does not cost its neighbours. n must not exceed the sectors that fit
// buffer_, which also keeps the 32-bit byte count in range.
std::uint64_t Run::readPiece(std::uint64_t sector, std::uint64_t n)
{
    std::uint8_t* buf = buffer_.get();
    // The sector layer fills whatever it could not read with zeros.
    if (hooks_.Read(sector, buf, std::uint32_t(n * kSectorBytes))) return n;
    pieceFailed_ = true;
    App().ImagingPieceFailed = 1;
    for (std::uint64_t i = 0; i < n; ++i) {
        // Sectors before i are already settled in the buffer, so the caller can still write them
        // and count them as copied.
        if (stop()) return i;
        std::uint8_t* at = buf + i * kSectorBytes;
        if (!hooks_.Read(sector + i, at, kSectorBytes)) {
            // Zeroed here as well, so the image holds zeros for a bad sector whatever the Read
            // hook left in the buffer.
            std::memset(at, 0, kSectorBytes);
            noteBad(sector + i);
        }
    }
    return n;
}

// The offset counts from the start of the image, not of the source. A failure leaves
// SectorsWritten to the caller, which does not advance it, so the tail later goes right after the
// last piece that was written.
bool Run::writeData(std::uint64_t offsetSectors, std::uint64_t n)
{
    if (n == 0) return true;
    if (file_->WriteAt(offsetSectors * kSectorBytes, buffer_.get(), std::size_t(n * kSectorBytes))) return true;
    App().ImagingDiskFull = 1;
    fail(file_->Error());
    return false;
}

// Also runs after a stop or a failed write: the tail then follows the sectors copied so far and
// the footer records that smaller number. ImageComplete therefore means that the tail was written
// and the file finished, not that the whole range was copied.
void Run::finishFile()
{
    const std::uint64_t dataBytes = out_.SectorsWritten * kSectorBytes;
    const std::uint32_t kind = ImageKindForSource(req_.Source.NodeType);
    const QDateTime now = hooks_.Now ? hooks_.Now() : QDateTime::currentDateTime();
    const auto footer = SerializeImageFooter(kind, out_.SectorsWritten, req_.Source.Name,
                                             kind == ImageKindVolume ? req_.Source.FsCode : 0,
                                             kind == ImageKindOptical ? 0 : 512, ImageDateText(now));
    std::vector<std::uint8_t> tail = req_.Source.Record;
    tail.insert(tail.end(), footer.begin(), footer.end());
    bool ok = file_->WriteAt(dataBytes, tail.data(), tail.size());
    if (!ok) {
        App().ImagingDiskFull = 1;
        fail(file_->Error());
    }
    // Called even if the tail failed. The size passed is that of the data and tail really used,
    // which is less than the reserved size when the copy ended early.
    if (!file_->Finish(dataBytes + tail.size())) {
        fail(file_->Error());
        ok = false;
    }
    out_.ImageComplete = ok;
}

void Run::writeMap()
{
    const QString path = RescueMapPath(req_.Path);
    // Map positions are source sectors. With Start 1000 and 1500 sectors written, copiedEnd is
    // 2500, and the position handed to the map text is 2500 * 512 = 1280000 bytes.
    const std::uint64_t copiedEnd = req_.Start + out_.SectorsWritten;
    const bool whole = copiedEnd == req_.End && out_.Unreadable.empty();
    if (whole) {
        // A map of an earlier image of this name would describe sectors
        // that this image holds.
        if (QFile::exists(path)) QFile::remove(path);
        return;
    }
    const auto blocks = BuildRescueMap(req_.Start, req_.End, copiedEnd, out_.Unreadable);
    const QString text = FormatRescueMap(blocks, copiedEnd * kSectorBytes, copiedEnd == req_.End, req_.Source.Name,
                                         req_.Path);
    // A map that cannot be written is reported in MapError alone, so it does not turn a good image
    // into a failed one.
    QString error;
    if (WriteRescueMap(path, text, &error))
        out_.MapPath = path;
    else
        out_.MapError = error;
}

ImagingOutcome Run::Go()
{
    GlobalApp& g = App();
    g.ReadErrorCount = 0;
    g.ImagingDiskFull = 0;
    g.ImagingPieceFailed = 0;
    ImagingObserver* obs = hooks_.Observer;

    if (req_.Path.isEmpty()) {
        fail(QStringLiteral("No image file was named"));
        return out_;
    }
    // End is exclusive. End equal to Start passes, and gives an image with no sectors, just the
    // record and footer.
    if (req_.End < req_.Start) {
        fail(QStringLiteral("The sector range ends before it starts"));
        return out_;
    }
    if (ImageKindForSource(req_.Source.NodeType) == ImageKindNone ||
        ImageKindForSource(req_.Source.NodeType) == ImageKindOptical) {
        fail(QStringLiteral("This source cannot be imaged"));
        return out_;
    }
    const std::uint64_t count = req_.End - req_.Start;
    const std::uint64_t stepSize = ImagingStepSectors(count);
    const std::uint64_t perBuffer = kImagingBufferBytes / kSectorBytes;

    if (obs) {
        obs->OnBegin();
        obs->OnProgress(0);
    }
    QString error;
    file_ = hooks_.OpenOutput(req_.Path, req_.ReplaceExisting, &error);
    // Called whether or not the output opened, so an observer cannot take it as proof that a file
    // exists.
    if (obs) obs->OnStarted(req_.Source.Name, req_.Start, req_.End, stepSize);
    if (!file_) {
        fail(error);
        return out_;
    }
    const std::uint64_t tailBytes = req_.Source.Record.size() + kImageFooterSize;
    // Checked by division before the multiplication below, which could otherwise wrap around and
    // reserve far too little.
    if (count > (UINT64_MAX - tailBytes) / kSectorBytes) {
        file_->Abandon();
        fail(QStringLiteral("The sector range is too large"));
        return out_;
    }
    if (!file_->Reserve(count * kSectorBytes + tailBytes)) {
        // The error text is taken before the output is abandoned.
        fail(file_->Error());
        file_->Abandon();
        return out_;
    }
    out_.FileCreated = true;
    buffer_.reset(new std::uint8_t[kImagingBufferBytes]);

    std::uint64_t offset = 0;
    std::uint64_t stepNumber = 1;
    bool writeFailed = false;
    while (offset < count && !stop()) {
        pieceFailed_ = false;
        g.ImagingPieceFailed = 0;
        const std::uint64_t remaining = count - offset;
        // Strictly less: a remainder of exactly one buffer goes through the step loop below. When
        // steps are smaller than a buffer, this branch takes all the remaining steps at once and
        // reports the final progress value.
        if (remaining < perBuffer) {
            // The rest fits one buffer: one read.
            const std::uint64_t tried = readPiece(req_.Start + offset, remaining);
            // The error recorded by writeData is enough to end as Failed, so this branch needs no
            // writeFailed flag.
            if (!writeData(offset, tried)) break;
            out_.SectorsWritten = offset + tried;
            if (tried < remaining) break;
            if (obs) {
                obs->OnSectorRead(req_.Start + offset, req_.End);
                obs->OnProgress(kImagingSteps);
            }
            offset = count;
            break;
        }
        const std::uint64_t stepCount = std::min(stepSize, remaining);
        std::uint64_t done = 0;
        std::uint64_t lastRead = req_.Start + offset;
        // A step is read in buffer-sized pieces with a shorter last one: if a buffer held 300
        // sectors, a step of 1000 would be read as 300, 300, 300 and 100.
        while (done < stepCount) {
            if (stop()) break;
            const std::uint64_t n = std::min(perBuffer, stepCount - done);
            lastRead = req_.Start + offset + done;
            const std::uint64_t tried = readPiece(lastRead, n);
            if (!writeData(offset + done, tried)) {
                writeFailed = true;
                break;
            }
            done += tried;
            out_.SectorsWritten = offset + done;
            if (tried < n) break;
        }
        if (obs) {
            obs->OnSectorRead(lastRead, req_.End);
            if (!pieceFailed_) obs->OnProgress(stepNumber);
        }
        ++stepNumber;
        if (writeFailed) break;
        // Moves by the whole step even if a stop cut it short; SectorsWritten, not offset, tells
        // how much was copied.
        offset += stepCount;
    }
    buffer_.reset();
    // Comes before finishFile, so an abandoned image gets neither a footer nor a map.
    if (hooks_.Abandon && hooks_.Abandon()) {
        file_->Abandon();
        fail(QStringLiteral("The image was removed: the program was asked to end before the image was complete"));
        out_.Result = ImagingOutcome::Status::Failed;
        return out_;
    }
    if (!stop() && out_.Error.isEmpty() && obs) obs->OnProgress(kImagingSteps - 1);

    finishFile();
    if (hooks_.WriteMap) writeMap();

    // An error outranks a short copy: a full disk ends as Failed, although fewer sectors than
    // asked were written too.
    if (!out_.Error.isEmpty())
        out_.Result = ImagingOutcome::Status::Failed;
    else if (out_.SectorsWritten < count)
        out_.Result = ImagingOutcome::Status::Stopped;
    else
        out_.Result = ImagingOutcome::Status::Completed;
    return out_;
}

}  // namespace

// Division rounded up, without the sum count + kImagingSteps - 1 that could overflow. A count of
// 10 * kImagingSteps + 1 gives 11, and zero gives zero.
std::uint64_t ImagingStepSectors(std::uint64_t count)
{
    return count / kImagingSteps + (count % kImagingSteps != 0 ? 1 : 0);
}

bool DescribeImagingSource(const DriveNode& node, ImagingSource& source, QString* error)
{
    source = ImagingSource{};
    const DriveRecord* rec = node.NodeRecord.get();
    const std::uint32_t kind = ImageKindForSource(node.NodeType);
    if (!rec || kind == ImageKindNone || kind == ImageKindOptical) {
        if (error) *error = QStringLiteral("Only disks, removable disks and volumes can be imaged");
        return false;
    }
    source.Name = node.NodeName;
    source.NodeType = node.NodeType;
    source.Record = ImageRecordOf(node);
    if (source.Record.empty()) {
        if (error) *error = QStringLiteral("The source's description is incomplete");
        return false;
    }
    if (kind == ImageKindVolume) {
        // Sectors of a volume on one disk are that disk's; any other volume
        // (spanned, removable, or one whose disk is not known) is read by
        // its own id from its first sector.
        source.ReadId = IsPhysicalDiskId(rec->HostDriveId) ? rec->HostDriveId : rec->VolumeLetter;
        source.FsCode = rec->FsCode;
    } else {
        source.ReadId = rec->DiskDriveId;
    }
    return true;
}

// Must choose by HostDriveId just as DescribeImagingSource does: the bounds count sectors of the
// device that ReadId names. A volume on a known disk gets disk sectors, any other volume starts at
// 0. On false both bounds are 0.
bool ImagingSectorBounds(const DriveNode& node, std::uint64_t& first, std::uint64_t& end)
{
    first = end = 0;
    const DriveRecord* rec = node.NodeRecord.get();
    const std::uint32_t kind = ImageKindForSource(node.NodeType);
    if (!rec || kind == ImageKindNone || kind == ImageKindOptical) return false;
    if (kind != ImageKindVolume) {
        end = rec->DiskSectors;
    } else if (IsPhysicalDiskId(rec->HostDriveId)) {
        first = rec->StartSector;
        // An EndSector below the start gives an empty range instead of a negative one: start 2048
        // and end 0 become 2048 to 2048.
        end = std::max(rec->EndSector, rec->StartSector);
    } else {
        end = rec->SectorCount;
    }
    return true;
}

QString ImagingSourceName(const DriveNode& node, int removableNumber, const QString& untitled)
{
    const DriveRecord* rec = node.NodeRecord.get();
    switch (node.NodeType) {
    case NodeFixedDisk: {
        const QString model = rec && rec->DiskInfo ? rec->DiskInfo->Model().trimmed() : QString();
        QString serial = rec && rec->DiskInfo ? rec->DiskInfo->Serial().trimmed() : QString();
        if (serial.isEmpty()) serial = untitled;
        return model.isEmpty() ? QStringLiteral("(%1)").arg(serial) : QStringLiteral("%1 (%2)").arg(model, serial);
    }
    case NodeRemovableDisk:
        return QStringLiteral("Drive %1").arg(removableNumber);
    case NodeVolume: {
        if (!rec) return {};
        QString root = rec->VolumeRoot;
        root.remove(QLatin1Char('\\'));
        return QStringLiteral("%1 (%2)").arg(rec->VolumeLabel, root);
    }
    default:
        return node.NodeName;
    }
}

// Holds the drive list lock for the whole walk, as it rewrites the nodes in place.
void NameImagingSources(const QString& untitled)
{
    QMutexLocker lock(&DriveListLock());
    int removable = 0;
    for (DriveNode* n = App().DriveList; n; n = n->NextNode) {
        if (n->NodeType != NodeFixedDisk && n->NodeType != NodeRemovableDisk && n->NodeType != NodeVolume) continue;
        if (!n->NodeRecord) continue;
        n->NodeName = FitField(ImagingSourceName(*n, removable, untitled), FieldUnits::NodeName);
        // Numbers start at 0 and follow list order; a removable disk without a record was skipped
        // above and uses up no number.
        if (n->NodeType == NodeRemovableDisk) ++removable;
        const QString size = n->NodeType == NodeVolume ? n->NodeRecord->VolumeSizeText : n->NodeRecord->DiskSizeText;
        n->NodeSize = FitField(size, FieldUnits::NodeSize).toLocal8Bit();
    }
}

ImagingOutcome RunImaging(const ImagingRequest& request, const ImagingHooks& given)
{
    // A copy, so that defaults can be filled in without changing the caller's hooks.
    ImagingHooks hooks = given;
    if (!hooks.Read) {
        // The source is a device, whatever image or RAID source the session
        // has chosen for scans.
        const DriveId id = request.Source.ReadId;
        // The id is captured by value. Only a return of exactly 1 counts as a good read; anything
        // else sends readPiece to its sector-by-sector pass.
        hooks.Read = [id](std::uint64_t sector, void* buffer, std::uint32_t bytes) {
            return (IsPhysicalDiskId(id) ? ReadWritePhysical(id, sector, buffer, bytes, nullptr)
                                         : ReadWriteByDrive(id, sector, buffer, bytes)) == 1;
        };
    }
    if (!hooks.OpenOutput)
        hooks.OpenOutput = [](const QString& path, bool replace, QString* error) -> std::unique_ptr<ImageOutput> {
            return ImageFileOutput::Open(path, replace, error);
        };
    if (!hooks.StopRequested) hooks.StopRequested = [] { return App().AbortFlag(); };
    if (!hooks.Abandon) hooks.Abandon = [] { return StopSignalReceived() != 0; };
    // A stop signal waits until the unfinished image is gone.
    const StopSignalGuard guard;
    // Declared after the guard and so destroyed before it: the output file is released while stop
    // signals are still held back.
    Run run(request, hooks);
    return run.Go();
}
