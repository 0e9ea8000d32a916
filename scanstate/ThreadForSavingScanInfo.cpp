/*
 * Runs one save or load of a scan-state file on its own thread and reports it through signals.
 * StartTask stores the request under the mutex and starts the thread; run then branches to runSave
 * or runLoad, which pass signal-emitting callbacks to the function that does the work. The outcome
 * goes into the members under the same mutex before the final signals, so a slot that asks for it
 * gets this task's result.
 */
#include "scanstate/ThreadForSavingScanInfo.h"

#include <QMutexLocker>

#include "devices/GlobalApp.h"

ThreadForSavingScanInfo::ThreadForSavingScanInfo(QObject* parent) : QThread(parent) {}

ThreadForSavingScanInfo::~ThreadForSavingScanInfo()
{
    // Destroying a QThread that still runs ends the program, and the task uses this object's
    // members and signals up to its last step.
    wait();
}

bool ThreadForSavingScanInfo::StartTask(const QString& path, int mode, uint tag)
{
    if (isRunning()) return false;
    {
        QMutexLocker lock(&mutex_);
        path_ = path;
        mode_ = mode == SaveMode ? SaveMode : LoadMode;
        tag_ = tag;
        refusal_.clear();
        // The code is taken on the caller's thread, before the worker starts. A code of 0 makes
        // runSave skip the writing and report refusal_ as the error.
        fsCode_ = mode_ == SaveMode ? ScanStateCodeOfCurrentDrive(&refusal_) : 0;
    }
    start(QThread::LowPriority);
    return true;
}

bool ThreadForSavingScanInfo::CheckScanFile(const QString& path)
{
    return CheckScanStateFile(path);
}

QString ThreadForSavingScanInfo::LastError() const
{
    QMutexLocker lock(&mutex_);
    return lastError_;
}

std::uint8_t ThreadForSavingScanInfo::LastLoadFileSystem() const
{
    QMutexLocker lock(&mutex_);
    return lastLoadFileSystem_;
}

ScanStateLoad ThreadForSavingScanInfo::LastLoadOutcome() const
{
    QMutexLocker lock(&mutex_);
    return lastLoad_;
}

QString ThreadForSavingScanInfo::LastPath() const
{
    QMutexLocker lock(&mutex_);
    return path_;
}

bool ThreadForSavingScanInfo::LastSaveSucceeded() const
{
    QMutexLocker lock(&mutex_);
    return lastSave_;
}

void ThreadForSavingScanInfo::run()
{
    App().SetWorkerStarted();
    int mode;
    {
        QMutexLocker lock(&mutex_);
        mode = mode_;
        lastError_.clear();
    }
    if (mode == SaveMode)
        runSave();
    else
        runLoad();
    App().SetWorkerEnded();
}

void ThreadForSavingScanInfo::runSave()
{
    QString path, error;
    uint tag;
    std::uint8_t code;
    {
        QMutexLocker lock(&mutex_);
        path = path_;
        tag = tag_;
        code = fsCode_;
        error = refusal_;
    }
    ScanStateReporter reporter;
    reporter.SaveMaximum = [this](std::uint32_t v) { emit SaveScanMaxProgressValue(ulong(v)); };
    reporter.SaveProgress = [this](std::uint32_t v) { emit SaveScanProgressValue(ulong(v)); };
    bool ok = false;
    if (code != 0) {
        ok = SaveScanState(path, code, reporter, error);
    } else {
        // A refused save still sends a maximum and one step of progress before the failure signals
        // below.
        emit SaveScanMaxProgressValue(ulong(App().EntriesFoundCount));
        emit SaveScanProgressValue(1);
    }
    App().ScanStateSaved = ok ? 1 : 0;
    {
        QMutexLocker lock(&mutex_);
        lastSave_ = ok;
        lastError_ = error;
    }
    if (!ok) {
        emit ScanFileStatus(error);
        emit AbortProcess(tag);
    } else if (App().AbortFlag()) {
        // The file is written and lastSave_ stays true, yet an abort raised meanwhile ends the
        // task with AbortProcess.
        emit AbortProcess(tag);
    } else {
        emit CompleteProcess(tag);
    }
}

void ThreadForSavingScanInfo::runLoad()
{
    QString path;
    {
        QMutexLocker lock(&mutex_);
        path = path_;
    }
    ScanStateReporter reporter;
    reporter.LoadMaximum = [this](std::uint32_t v) { emit SetMaxProgressValue(ulong(v)); };
    reporter.LoadProgress = [this](std::uint32_t v) { emit SetProgressValue(ulong(v)); };
    reporter.ProcessInfo = [this](const QString& text) { emit ProcessInfo(text); };
    reporter.CountersChanged = [this] { emit SetStatusMsg(false); };
    const ScanStateLoadResult result = LoadScanState(path, reporter);
    {
        QMutexLocker lock(&mutex_);
        lastLoad_ = result.Outcome;
        lastLoadFileSystem_ = result.FileSystem;
        lastError_ = result.Error;
    }
    // The two signals below follow a refusal too, so a window waiting for the load to end is not
    // left waiting.
    if (!result.Error.isEmpty()) emit ScanFileStatus(result.Error);
    GlobalApp& g = App();
    emit HideMacFileSysWidget(GlobalApp::FormatTotals(g.FoundBytesTotal, g.FoundFileCount, g.ScannedEntryCount));
    emit ShowRootChildItems(!g.AbortFlag());
}
