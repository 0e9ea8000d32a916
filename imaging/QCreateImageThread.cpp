/*
 * Runs one imaging request on a worker thread and passes its reports on as signals. The caller
 * sets the range, then starts the run, which copies these inputs into a request, describes
 * CurrentDrive and hands both to RunImaging. One mutex guards inputs and outcome, and run() holds
 * it from beginning to end. Setters and getters called during a run therefore block until it is
 * over.
 */
#include "imaging/QCreateImageThread.h"

#include <QMutexLocker>

#include "devices/DriveList.h"
#include "devices/GlobalApp.h"

// Turns the run's reports into the thread's signals.
class QCreateImageThread::Relay : public ImagingObserver {
public:
    explicit Relay(QCreateImageThread& thread) : t_(thread) {}
    void OnBegin() override
    {
        emit t_.CreateImageProgressReset();
        emit t_.MaximumCreateImageProgress();
    }
    void OnStarted(const QString& name, std::uint64_t start, std::uint64_t end, std::uint64_t stepSectors) override
    {
        // 2048 sectors of 512 bytes make 1 MB, so a step of 4096 sectors is reported as 2.
        emit t_.CreateImageDisplayLable(name, start, end, stepSectors / 2048);
    }
    void OnProgress(std::uint64_t value) override { emit t_.CreateImageProgressValue(value); }
    void OnSectorRead(std::uint64_t current, std::uint64_t end) override
    {
        emit t_.CreateImageSectorRead(ReadingText(current, end), ProcessedText(current, end));
    }
    void OnBadSector(std::uint64_t) override
    {
        GlobalApp& g = App();
        const std::uint32_t count = g.ReadErrorCount.load();
        // The shared count stops at its maximum instead of wrapping to 0; the relay's own 64-bit
        // count starts anew with each run.
        if (count != UINT32_MAX) g.ReadErrorCount = count + 1;
        emit t_.BadSectorValue(++unreadable_);
        emit t_.CreateBadImageProgressValue();
    }

private:
    QCreateImageThread& t_;
    std::uint64_t unreadable_ = 0;
};

QCreateImageThread::QCreateImageThread(QObject* parent) : QThread(parent) {}

QCreateImageThread::~QCreateImageThread()
{
    wake_.wakeAll();
    // The thread must have ended before the members are destroyed, since run() uses them to its
    // last line.
    wait();
}

void QCreateImageThread::SetSectorRange(const QString& start, const QString& end)
{
    QMutexLocker lock(&mutex_);
    startText_ = start;
    endText_ = end;
}

void QCreateImageThread::StartImaging(const QString& path, bool replace)
{
    if (isRunning()) {
        // A second start while a copy runs asks it to stop; it does not
        // wait for the copy (the run holds the lock to its end).
        App().RequestStop();
        wake_.wakeAll();
        return;
    }
    QMutexLocker lock(&mutex_);
    requestedPath_ = path;
    replace_ = replace;
    // Started with the lock held: run() waits at its first line until this function returns, and
    // then sees the path and flag just set.
    start(QThread::LowPriority);
}

ImagingOutcome QCreateImageThread::LastOutcome() const
{
    QMutexLocker lock(&mutex_);
    return outcome_;
}

QString QCreateImageThread::ImagePath() const
{
    QMutexLocker lock(&mutex_);
    return runPath_;
}

void QCreateImageThread::SetHooks(const ImagingHooks& hooks)
{
    QMutexLocker lock(&mutex_);
    hooks_ = hooks;
}

QString QCreateImageThread::ReadingText(std::uint64_t current, std::uint64_t end)
{
    return QStringLiteral("Reading Sector  %1 of  %2").arg(current).arg(end);
}

QString QCreateImageThread::ProcessedText(std::uint64_t current, std::uint64_t end)
{
    return QStringLiteral("Processed %1 MB of %2MB").arg(current / 2048).arg(end / 2048);
}

void QCreateImageThread::run()
{
    QMutexLocker lock(&mutex_);
    GlobalApp& g = App();
    g.MarkWorkerBusy();
    g.ImagingDiskFull = 0;
    g.ReadErrorCount = 0;
    const bool stopAlready = g.AbortFlag();

    ImagingRequest request;
    request.Path = requestedPath_;
    request.ReplaceExisting = replace_;
    // Text that is not a valid decimal number also gives 0, because toULongLong returns 0 on
    // failure.
    request.Start = startText_.isEmpty() ? 0 : startText_.toULongLong();
    request.End = endText_.isEmpty() ? 0 : endText_.toULongLong();
    runPath_ = requestedPath_;

    QString sourceError;
    bool described = false;
    {
        // The list lock covers only the describing of the source, so the drive list is not blocked
        // for the length of the copy.
        QMutexLocker listLock(&DriveListLock());
        if (g.CurrentDrive) described = DescribeImagingSource(*g.CurrentDrive, request.Source, &sourceError);
        else sourceError = QStringLiteral("No source is selected");
    }

    outcome_ = ImagingOutcome{};
    if (!described) {
        outcome_.Error = sourceError;
    } else if (!stopAlready && !request.Path.isEmpty()) {
        Relay relay(*this);
        // The relay lives only in this block. Setting it in a copy keeps a dangling observer
        // pointer out of hooks_.
        ImagingHooks hooks = hooks_;
        hooks.Observer = &relay;
        outcome_ = RunImaging(request, hooks);
    } else if (request.Path.isEmpty()) {
        // An empty path is reported as this error even when a stop was already requested.
        outcome_.Error = QStringLiteral("No image file was named");
    } else {
        outcome_.Result = ImagingOutcome::Status::Stopped;
    }

    // These signals go out with mutex_ still held. A slot run directly in this thread must not
    // call LastOutcome() or ImagePath(), as it would deadlock; a queued slot merely waits for
    // run() to return.
    switch (outcome_.Result) {
    case ImagingOutcome::Status::Completed: emit OnCreateImageSuccess(); break;
    case ImagingOutcome::Status::Stopped: emit OnCreateImageAbort(); break;
    case ImagingOutcome::Status::Failed: emit OnCreateImageFailed(outcome_.Error); break;
    }
    if (g.ImagingDiskFull) emit DiskSpaceFullWarning();

    g.SetWorkerEnded();
    // The range serves one run: without another SetSectorRange the next run gets 0 for both ends.
    startText_.clear();
    endText_.clear();
}
