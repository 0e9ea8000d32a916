/*
 * Copies the bytes of a found item for its preview, either into an open file or, for an embedded
 * JPEG, into memory. PreviewExtractor::Run posts a job to a worker on the extractor's thread;
 * Handle picks the path there by the job's descriptor, and the result goes back through the
 * owner's Finished signal. Both paths give the scanner a sink that refuses more data once the
 * job's cancel flag is set. Owner and worker share the pending count and the closing flag, both
 * atomic.
 */
#include "preview/PreviewExtract.h"

#include <QMutexLocker>
#include <algorithm>
#include <unistd.h>

#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "saving/thread/CameraMovie.h"
#include "saving/thread/SavingTypes.h"
#include "saving/writers/FileSink.h"
#include "scanners/common/ScannerBase.h"

// A disc source decides before the drive list is looked at; after that the list's lock is held
// until the node's record has been read.
int PreviewSourceKind()
{
    GlobalApp& g = App();
    if (g.DiscSourceFlag) return 5;
    QMutexLocker lock(&DriveListLock());
    const DriveNode* node = g.CurrentDrive;
    if (!node || !node->NodeRecord) return 0;
    switch (node->NodeType) {
    case NodeVolume: case NodeLostQuick: case NodeLostDeep: case NodeImageVolume: case NodeImagePartition:
    case NodeImageLostQuick: case NodeImageLostDeep: case NodeRaidVolume: case NodeRaidLostQuick:
    case NodeRaidLostDeep: {
        const DriveRecord& rec = *node->NodeRecord;
        // Tested before FsCode, so a RAW volume goes to the FAT scanner whatever code its record
        // carries.
        if (rec.FsSubtype == FsSubRaw) return FsCodeFat;
        if (rec.FsCode >= 2 && rec.FsCode <= 5) return rec.FsCode;
        return 0;
    }
    default:
        return 0;
    }
}

ScannerBase* PreviewSourceScanner(int kind)
{
    GlobalApp& g = App();
    QObject* scanner = nullptr;
    switch (kind) {
    case 2: scanner = g.FatScanner; break;
    case 3: scanner = g.ExFatScanner; break;
    case 4: scanner = g.NtfsScanner; break;
    case 5: scanner = g.CdScanner; break;
    default: break;
    }
    // The cast gives null both for a kind without a scanner and for an object that is no
    // ScannerBase.
    return qobject_cast<ScannerBase*>(scanner);
}

// An offset or length of 0 means that preview is not recorded. The choice comes before the limits:
// a first preview above the size limit ends in no preview, and the second is not tried.
std::optional<EmbeddedPreviewRange> ChooseEmbeddedPreview(FoundItemRecord record, const QString& name)
{
    // The first preview of a DCR file is passed over; decided on this copy,
    // so every later preview and the saving of previews still see it.
    if (name.right(4).toUpper() == QLatin1String(".DCR")) record.Preview1Length = 0;
    EmbeddedPreviewRange r;
    if (record.Preview1Offset && record.Preview1Length) {
        r = {record.Preview1Offset, record.Preview1Length};
    } else if (record.Preview2Offset && record.Preview2Length) {
        r = {record.Preview2Offset, record.Preview2Length};
    } else {
        return std::nullopt;
    }
    if (r.length > kMaxEmbeddedPreviewBytes) return std::nullopt;
    // Checks the start only: with Size 1000 an offset of 999 passes and 1000 does not, and the
    // length may still reach past the end. A Size of 0 skips the test.
    if (record.Size && r.offset >= record.Size) return std::nullopt;
    return r;
}

// In an ERF, EE D8 FF becomes FF D8 FF. In an MRW, 00 D8 FF becomes FF D8 FF, but only when bytes
// 1 and 2 already match, so other data stays as read.
void RepairEmbeddedJpeg(QByteArray& jpeg, const QString& name)
{
    const QString upper = name.toUpper();
    if (upper.contains(QLatin1String(".ERF"))) {
        if (!jpeg.isEmpty() && std::uint8_t(jpeg[0]) == 0xEE) jpeg[0] = char(0xFF);
    } else if (upper.contains(QLatin1String(".MRW"))) {
        if (jpeg.size() >= 3 && std::uint8_t(jpeg[1]) == 0xD8 && std::uint8_t(jpeg[2]) == 0xFF) {
            jpeg[0] = char(0xFF);
            jpeg[1] = char(0xD8);
        }
    }
}

int ExtractItemToFile(ScannerBase& scanner, const FoundItemRecord& item, std::uint64_t count, int fd,
                      const std::atomic<bool>* cancel, QString* error)
{
    FileSink file(fd);
    const ItemDataSink sink = [&](const std::uint8_t* data, std::size_t n) {
        // Relaxed order is enough here: the flag stands for itself and publishes no other data.
        if (cancel && cancel->load(std::memory_order_relaxed)) return false;
        return file.Write(data, n);
    };
    ItemReadRequest request;
    request.length = count;
    int result = kItemReadComplete;
    bool removable = false;
    {
        QMutexLocker lock(&DriveListLock());
        removable = !App().DiscSourceFlag && SavingRequest::SourceIsRemovable(App().CurrentDrive);
    }
    // A camera movie is shown as it is saved: rebuilt from header and media
    // data, and whole (a cut would leave its media data out).
    const ItemReadRequest whole;
    // With a count of 0 the reader is not called; the file stays empty and the result is complete.
    if (count > 0)
        result = IsCameraMovieItem(item, removable) ? ReadCameraMovie(scanner, item, sink, error, &whole)
                                                    : scanner.ReadItemData(item, sink, error, &request);
    // A write error replaces the reader's result, so a complete read cannot hide a file that was
    // not fully written.
    if (!file.Finish()) {
        if (error) *error = file.ErrorText();
        return kItemReadFailed;
    }
    // Tested again after the read: a cancel that came too late for the sink still makes the copy
    // count as failed.
    if (cancel && cancel->load()) return kItemReadFailed;
    return result;
}

int ReadEmbeddedPreview(ScannerBase& scanner, const FoundItemRecord& item, const QString& name, QByteArray* jpeg,
                        const std::atomic<bool>* cancel, QString* error)
{
    jpeg->clear();
    const std::optional<EmbeddedPreviewRange> range = ChooseEmbeddedPreview(item, name);
    if (!range) {
        if (error) *error = QStringLiteral("no embedded preview");
        return kItemReadFailed;
    }
    jpeg->reserve(qsizetype(range->length));
    const ItemDataSink sink = [&](const std::uint8_t* data, std::size_t n) {
        if (cancel && cancel->load(std::memory_order_relaxed)) return false;
        // The buffer never grows past range->length, so this cannot go below zero. With a length
        // of 100 and 90 bytes held, a piece of 32 adds 10.
        const std::size_t room = std::size_t(range->length) - std::size_t(jpeg->size());
        jpeg->append(reinterpret_cast<const char*>(data), qsizetype(std::min(n, room)));
        return true;
    };
    ItemReadRequest request;
    request.offset = range->offset;
    request.length = range->length;
    const int result = scanner.ReadItemData(item, sink, error, &request);
    // A partial read passes this test and is kept; what arrived is repaired and returned with its
    // status.
    if (result == kItemReadFailed || (cancel && cancel->load())) {
        jpeg->clear();
        return kItemReadFailed;
    }
    RepairEmbeddedJpeg(*jpeg, name);
    return result;
}

// ---------------------------------------------------------------- worker thread

namespace {

// Handles one job at a time, each posted to its thread's event loop as a lambda, which is why it
// needs no slots.
class ExtractWorker : public QObject {
public:
    explicit ExtractWorker(PreviewExtractor* owner, std::atomic<int>* pending) : owner_(owner), pending_(pending) {}

    void Handle(PreviewJob job)
    {
        PreviewJobResult r;
        r.serial = job.serial;
        r.path = job.path;
        const std::atomic<bool>* cancel = job.cancel.get();
        if ((cancel && cancel->load()) || closing_.load()) {
            // The job owns its descriptor. ExtractItemToFile takes it over, so the branches that
            // never get there must close it themselves.
            if (job.fd >= 0) ::close(job.fd);
            r.cancelled = true;
        } else if (!job.scanner) {
            if (job.fd >= 0) ::close(job.fd);
            r.error = QStringLiteral("no reader for this source");
        } else if (job.fd >= 0) {
            r.status = ExtractItemToFile(*job.scanner, job.record, job.count, job.fd, cancel, &r.error);
        } else {
            r.status = ReadEmbeddedPreview(*job.scanner, job.record, job.name, &r.data, cancel, &r.error);
        }
        if (cancel && cancel->load()) r.cancelled = true;
        // Lowered before the signal, so a receiver no longer finds this job in Pending(), and
        // WaitIdle may return before the answer is delivered.
        pending_->fetch_sub(1);
        if (!closing_.load()) emit owner_->Finished(r);
    }

    // Set by the owner's destructor: the jobs still queued only close
    // their files.
    std::atomic<bool> closing_{false};

private:
    PreviewExtractor* owner_;
    std::atomic<int>* pending_;
};

}  // namespace

PreviewExtractor::PreviewExtractor(QObject* parent) : QObject(parent)
{
    qRegisterMetaType<PreviewJobResult>();
    // The owner is passed as a plain pointer, not as the QObject parent: moveToThread refuses an
    // object that has a parent.
    worker_ = new ExtractWorker(this, &pending_);
    worker_->moveToThread(&thread_);
    thread_.setObjectName(QStringLiteral("PreviewExtractor"));
    thread_.start(QThread::LowPriority);
}

PreviewExtractor::~PreviewExtractor()
{
    // The queued jobs run first (closing: they only close their files),
    // then the thread's loop ends.
    auto* worker = static_cast<ExtractWorker*>(worker_);
    worker->closing_.store(true);
    QThread* thread = &thread_;
    // Quitting is posted behind the waiting jobs. A direct quit() could end the loop before they
    // ran and leave their descriptors open.
    QMetaObject::invokeMethod(worker, [thread] { thread->quit(); }, Qt::QueuedConnection);
    thread_.wait();
    delete worker;
}

// Polls and blocks the calling thread. Called on the worker's own thread it would not return while
// a job is pending.
void PreviewExtractor::WaitIdle() const
{
    while (pending_.load() > 0) QThread::msleep(1);
}

void PreviewExtractor::Run(PreviewJob job)
{
    // Raised before the job is posted; otherwise the worker could lower the count first and
    // Pending() would pass below zero.
    pending_.fetch_add(1);
    auto* worker = static_cast<ExtractWorker*>(worker_);
    QMetaObject::invokeMethod(worker, [worker, job = std::move(job)]() mutable { worker->Handle(std::move(job)); },
                              Qt::QueuedConnection);
}
