/*
 * Runs a scanner on its own thread and carries its signals to the window through a relay that
 * thins out the frequent ones. Launch stores and connects the scanner and starts the thread; run
 * lets the family's ConnectAndScan drive the scanner and then queues the end signals. Scanner
 * signals enter Send or Hold on the emitting thread, and both go on through Post to the thread the
 * worker object lives in. runMutex_ is held for a whole run, while relayMutex_ guards the held
 * values, which the timer also passes on.
 */
#include "results/session/ScanWorkers.h"

#include <QMutexLocker>

#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "devices/OpticalInfo.h"
#include "devices/UnreadableSectors.h"
#include "scanners/common/ScannerBase.h"
#include "scanners/optical/CDFilesys.h"
#include "store/FoundItemStore.h"

// ---- ScanWorker

ScanWorker::ScanWorker(bool forwardsPhases, QObject* parent) : QThread(parent), forwardsPhases_(forwardsPhases)
{
    relayClock_.start();
    for (qint64& t : lastPassed_) t = -RelayIntervalMs;
    passOnTimer_.setInterval(RelayIntervalMs);
    connect(&passOnTimer_, &QTimer::timeout, this, &ScanWorker::PassOnHeld);
    connect(this, &QThread::finished, &passOnTimer_, &QTimer::stop);
}

ScanWorker::~ScanWorker()
{
    wake_.wakeOne();
    wait();
    DetachScanner();
}

void ScanWorker::DetachScanner()
{
    // Only the connections to this worker are dropped. connected_ is a QPointer, so it reads null
    // once the scanner has been deleted.
    if (connected_) disconnect(connected_, nullptr, this, nullptr);
    connected_ = nullptr;
}

bool ScanWorker::Launch(ScannerBase* scanner, std::uint8_t mode)
{
    // busy_ is cleared as the last statement of run, so it can be false while the thread is still
    // returning; the wait below covers that gap.
    if (busy_.load()) return false;
    // A run that has sent its end only has to return.
    if (isRunning()) wait();
    {
        QMutexLocker lock(&runMutex_);
        mode_ = mode;
        scanner_ = scanner;
    }
    // A null scanner changes no connection and does not stop the start: run then skips the scan
    // but still sends its end signals.
    ConnectScanner(scanner);
    {
        QMutexLocker lock(&relayMutex_);
        for (int k = 0; k < FrequentCount; ++k) {
            held_[k] = false;
            // Dating the last delivery one interval back lets the first signal of each kind
            // through at once: at clock 12000 it becomes 11950, and 12000 - 11950 already meets
            // the 50 ms test in Hold.
            lastPassed_[k] = relayClock_.elapsed() - RelayIntervalMs;
        }
    }
    // Must come before start: a short run could otherwise clear the flag first and leave it set
    // for good.
    busy_ = true;
    App().SetWorkerStarted();
    passOnTimer_.start();
    start(QThread::LowPriority);
    return true;
}

void ScanWorker::ConnectScanner(ScannerBase* scanner)
{
    // Connecting the same scanner again would deliver each of its signals twice.
    if (!scanner || scanner == connected_.data()) return;
    DetachScanner();
    connected_ = scanner;
    // Called on the thread that emits (the worker thread during a run).
    const auto direct = Qt::DirectConnection;
    // With the default connection type these lambdas would be queued to the worker object's
    // thread, and the relay would no longer see the signals at the moment they are emitted.
    connect(scanner, &ScannerBase::SetMaxProgressValue, this,
            [this](quint32 m) { Send([this, m] { emit SetProgressMaxValueForFile(m); }); }, direct);
    connect(scanner, &ScannerBase::SetProgressValue, this, [this](quint32 v) { Hold(Progress, v, QString()); }, direct);
    connect(scanner, &ScannerBase::ProcessInfo, this, [this](const QString& t) { Hold(Status, 0, t); }, direct);
    connect(scanner, &ScannerBase::StopProcess, this,
            [this](int enable) { Send([this, enable] { emit OnStopProcess(enable); }); }, direct);
    connect(scanner, &ScannerBase::SetStatusMsg, this, [this](bool) { Hold(Totals, 0, QString()); }, direct);
    if (!forwardsPhases_) return;
    connect(scanner, &ScannerBase::PhaseChanged, this,
            [this](quint32 phase, const QString& caption) {
                Send([this, phase, caption] { emit PhaseChanged(phase, caption); });
            },
            direct);
    connect(scanner, &ScannerBase::ResetProgress, this, [this] { Send([this] { emit OnResetProgress(); }); }, direct);
    connect(scanner, &ScannerBase::PhaseMsgEnd, this, [this] { Send([this] { emit PhaseMsgEnd(); }); }, direct);
    connect(scanner, &ScannerBase::PhaseMsgStart, this,
            [this](uint phase) { Send([this, phase] { emit PhaseMsgStart(phase); }); }, direct);
}

void ScanWorker::run()
{
    QMutexLocker lock(&runMutex_);
    GlobalApp& g = App();
    RunStarted();
    const bool stoppedBefore = g.AbortFlag();
    // The unreadable sectors this scan meets, for its end-of-scan message.
    ScanUnreadableSectors().Clear();
    QString refusal;
    if (!stoppedBefore && scanner_) {
        UnreadableSectorScope unreadable(ScanUnreadableSectors());
        ConnectAndScan(*scanner_);
        refusal = scanner_->VolumeRefusal();
    }
    // refusal_ is written by a queued call, so it changes on the reader's thread without a lock,
    // and queue order puts it ahead of the end signals.
    Send([this, refusal] { refusal_ = refusal; });

    g.Store().FlushTreeChanges();
    const QString totals = GlobalApp::FormatTotals(g.FoundBytesTotal, g.FoundFileCount, g.ScannedEntryCount);
    Send([this, totals] { emit HideMacFileSysWidget(totals); });
    Send([this] { emit SetExpandedTree(); });
    // Read before SetWorkerEnded, which clears the stop request.
    const bool completed = !g.AbortFlag();
    Send([this, completed] { emit ShowRootChildItems(completed); });
    g.SetWorkerEnded();
    // Cleared after SetWorkerEnded, so that a new start, which waits for this flag, cannot have
    // its SetWorkerStarted undone by the ending run.
    busy_ = false;
}

void ScanWorker::RunVolumeScan(ScannerBase& scanner, bool stopFirst)
{
    Send([this] { emit initialToolBarSettingsForFatFileSys(); });
    Send([this] { emit SetInitialText(); });
    // Any mode other than 1 runs the quick scan.
    if (Mode() == 1) {
        RunDeepScan(scanner);
        return;
    }
    scanner.ResetScanState();
    if (stopFirst) Send([this] { emit OnStopProcess(1); });
    scanner.SetupFromSelectedDrive(App().ImageMode.load());
    if (!stopFirst) Send([this] { emit OnStopProcess(1); });
    scanner.QuickScan();
}

void ScanWorker::RunDeepScan(ScannerBase& scanner)
{
    GlobalApp& g = App();
    scanner.FreeScanLists();
    scanner.ResetScanState();
    scanner.SetupFromSelectedDrive(g.ImageMode.load());
    g.RawRecoveryEnabled = 1;
    Send([this] { emit OnStopProcess(1); });
    scanner.DeepScan();
}

// ---- Relay

void ScanWorker::Post(std::function<void()> emitter)
{
    // The worker object lives in the thread that created it, not in the one it runs, so a queued
    // call to it leaves the scan thread.
    QMetaObject::invokeMethod(this, std::move(emitter), Qt::QueuedConnection);
}

void ScanWorker::Send(std::function<void()> emitter)
{
    QMutexLocker lock(&relayMutex_);
    // A held progress of 80 is thus posted before the phase change that follows it; posting under
    // the same lock keeps another thread from slipping in between.
    PassOnAllLocked();
    Post(std::move(emitter));
}

void ScanWorker::Hold(Frequent kind, quint32 value, const QString& text)
{
    QMutexLocker lock(&relayMutex_);
    held_[kind] = true;
    if (kind == Progress) heldValue_ = value;
    if (kind == Status) heldText_ = text;
    // With progress at 0, 10, 20 and 55 ms and no timer tick between, the first passes, the next
    // two only overwrite the held value, and the last passes with its own.
    if (relayClock_.elapsed() - lastPassed_[kind] >= RelayIntervalMs) PassOnLocked(kind);
}

void ScanWorker::PassOnLocked(Frequent kind)
{
    if (!held_[kind]) return;
    held_[kind] = false;
    lastPassed_[kind] = relayClock_.elapsed();
    switch (kind) {
    case Progress: {
        // Copied under the lock, because heldValue_ may have changed by the time the queued lambda
        // runs.
        const quint32 value = heldValue_;
        Post([this, value] { emit SetProgressValueForSearching(value); });
        break;
    }
    case Totals:
        Post([this] { emit OnSetStatusMsg(false); });
        break;
    case Status: {
        const QString text = heldText_;
        Post([this, text] { emit ShowProcessInfo(text); });
        break;
    }
    case FrequentCount:
        break;
    }
}

void ScanWorker::PassOnAllLocked()
{
    for (int k = 0; k < FrequentCount; ++k) PassOnLocked(Frequent(k));
}

void ScanWorker::PassOnHeld()
{
    // The timer delivers a last held value that no later signal would push out.
    QMutexLocker lock(&relayMutex_);
    PassOnAllLocked();
}

// ---- The four families

namespace {

ScannerBase* ScannerOf(QObject* object)
{
    // The cast gives null for a null object or one of another type, which Launch accepts.
    return qobject_cast<ScannerBase*>(object);
}

}  // namespace

QNTFSThread::QNTFSThread(QObject* parent) : ScanWorker(true, parent) {}

bool QNTFSThread::StartScan(quint32, quint32 mode)
{
    // Only the low byte counts: 0x101 becomes 1, a deep scan.
    return Launch(ScannerOf(App().NtfsScanner), std::uint8_t(mode & 0xFF));
}

void QNTFSThread::ConnectAndScan(ScannerBase& scanner)
{
    RunVolumeScan(scanner, false);
}

QFileSysThread::QFileSysThread(QObject* parent) : ScanWorker(true, parent) {}

bool QFileSysThread::StartScan(quint32, quint32 mode)
{
    return Launch(ScannerOf(App().FatScanner), std::uint8_t(mode & 0xFF));
}

void QFileSysThread::ConnectAndScan(ScannerBase& scanner)
{
    RunVolumeScan(scanner, true);
}

QExFatThread::QExFatThread(QObject* parent) : ScanWorker(true, parent) {}

bool QExFatThread::StartScan(quint32, quint32 mode)
{
    return Launch(ScannerOf(App().ExFatScanner), std::uint8_t(mode & 0xFF));
}

void QExFatThread::ConnectAndScan(ScannerBase& scanner)
{
    RunVolumeScan(scanner, false);
}

QCDDVDScanThread::QCDDVDScanThread(QObject* parent) : ScanWorker(false, parent) {}

bool QCDDVDScanThread::StartScan()
{
    return Launch(ScannerOf(App().CdScanner), 0);
}

void QCDDVDScanThread::RunStarted()
{
    App().ScanStateSaved = 0;
}

void QCDDVDScanThread::ConnectAndScan(ScannerBase& scanner)
{
    auto* disc = qobject_cast<CDFilesys*>(&scanner);
    bool readable = false;
    bool audioOnly = false;
    std::uint8_t fromImage = 0;
    {
        // The facts are copied and the lock released before the scan, so the drive list is not
        // locked for its whole length.
        QMutexLocker lock(&DriveListLock());
        const CCDInfo* info = App().OpticalInfo;
        const CdDriveInfo* drive = info ? info->CurrentDrive : nullptr;
        if (!drive) return;
        readable = drive->NoDisc == 0;
        audioOnly = drive->ContentType == 1;
        fromImage = drive->ImagePath.size() >= 2 ? 1 : 0;
    }
    if (!disc) {
        scanner.SetupFromSelectedDrive(fromImage);
        scanner.QuickScan();
        return;
    }
    disc->SetSource(fromImage);
    // Readability is tested first, so an unreadable disc goes to Prepare even when its content
    // type says audio.
    if (!readable)
        disc->Prepare();
    else if (audioOnly)
        disc->AddAudioTracks(0, 0, 0);
    else
        disc->ScanTracks();
}
