#pragma once
// The scan workers: the threads on which a results window runs the scanner
// of the chosen source.
//
// A results window owns one worker of each family: QNTFSThread (NTFS,
// App().NtfsScanner), QFileSysThread (FAT12/16/32, App().FatScanner),
// QExFatThread (exFAT, App().ExFatScanner) and QCDDVDScanThread (optical
// drives and disc images, App().CdScanner, a new scanner per scan). They
// share one body (ScanWorker) and differ only in the scanner they take and
// the order of the calls that set it up.
//
// Start. StartScan runs on the GUI thread and returns at once. It refuses
// (returns false, changes nothing) while a run of the same worker is under
// way; otherwise it clears AbortFlag, sets WorkerBusy and starts the thread
// at low priority. A stop requested after that (GlobalApp::RequestStop)
// skips the scan when it comes before the scanner runs.
//
// Run, on the worker thread: the scanner is driven as its family needs
// (ConnectAndScan), the unreadable sectors it meets noted in
// ScanUnreadableSectors() (devices/UnreadableSectors.h, cleared at the
// start of every run); then the tree items the store still holds are handed
// to the results window, and the worker sends its three end signals,
// always in this order, whatever the outcome:
//   HideMacFileSysWidget(totals text)  SetExpandedTree()  ShowRootChildItems(completed)
// where completed is false when a stop request stands at that moment.
// Before them the scanner's refusal, if any, is handed over (LastRefusal).
// Last, WorkerBusy and AbortFlag are cleared together.
//
// Signals. The scanner's signals are forwarded under the worker's names
// (SetMaxProgressValue -> SetProgressMaxValueForFile, SetProgressValue ->
// SetProgressValueForSearching, ProcessInfo -> ShowProcessInfo,
// StopProcess -> OnStopProcess, SetStatusMsg -> OnSetStatusMsg,
// ResetProgress -> OnResetProgress, PhaseMsgEnd, PhaseMsgStart,
// PhaseChanged); the optical worker forwards neither the phase signals nor
// ResetProgress. Every forwarded and every own signal is emitted on the GUI
// thread, in the order the worker thread produced them, so a receiver on
// the GUI thread is called directly and never sees a worker-thread emission.
// A scanner may send progress, totals and status texts for every item it
// finds; of a run of those, the worker passes on at most one of each kind
// every RelayIntervalMs (the newest), and always the newest before any
// other signal, so the receiver sees every phase change and the final
// values, and the GUI thread is not flooded.
//
// The scanner's signals are connected once per scanner object, not once
// per run; DetachScanner drops the connections (a window that goes).
//
// Destruction waits for a run to end; the owner requests a stop first when
// it does not want to wait for the whole scan.

#include <QElapsedTimer>
#include <QMutex>
#include <QPointer>
#include <QString>
#include <QThread>
#include <QTimer>
#include <QWaitCondition>
#include <atomic>
#include <cstdint>
#include <functional>

class ScannerBase;

class ScanWorker : public QThread {
    Q_OBJECT
public:
    // Milliseconds between two deliveries of the same frequent signal.
    static constexpr int RelayIntervalMs = 50;

    ~ScanWorker() override;

    // True from an accepted start until the run has cleared WorkerBusy.
    bool IsBusy() const { return busy_.load(); }
    // The mode of the last accepted start: 0 quick, 1 deep.
    std::uint8_t Mode() const { return mode_; }
    // Why the scanner of the last run could not read its volume (its
    // VolumeRefusal; empty when nothing stood in its way). GUI thread: it
    // is in place before the run's end signals arrive.
    QString LastRefusal() const { return refusal_; }
    // Drops the connections to the scanner (GUI thread, not during a run).
    void DetachScanner();

signals:
    void SetProgressMaxValueForFile(quint32 maximum);
    void SetProgressValueForSearching(quint32 value);
    void ShowProcessInfo(const QString& text);
    void OnStopProcess(int enable);
    void OnSetStatusMsg(bool);
    void OnResetProgress();
    void PhaseMsgEnd();
    void PhaseMsgStart(uint phase);
    void PhaseChanged(quint32 phase, const QString& caption);
    // Sent by the file-system workers when their run begins; the window
    // connects SetInitialText only.
    void initialToolBarSettingsForFatFileSys();
    void SetInitialText();
    // The end of every run, in this order.
    void HideMacFileSysWidget(const QString& totals);
    void SetExpandedTree();
    void ShowRootChildItems(bool completed);

protected:
    explicit ScanWorker(bool forwardsPhases, QObject* parent);

    // GUI thread: accepts the start unless a run is under way.
    bool Launch(ScannerBase* scanner, std::uint8_t mode);
    // Worker thread: drives the scanner between the start and the end of
    // the run.
    virtual void ConnectAndScan(ScannerBase& scanner) = 0;
    // Worker thread: the start of every run, before the stop test.
    virtual void RunStarted() {}
    // The deep scan as every file-system worker runs it: the scanner frees,
    // resets and sets itself up again, carving is enabled, Stop is enabled
    // and the deep scan runs.
    void RunDeepScan(ScannerBase& scanner);
    // The run of a file-system worker: tool-bar and text set-up, then the
    // deep scan or the quick scan. The scanner lives from scan to scan, so
    // what the last scan left (folders visited, ids given) is cleared before
    // a quick scan; stopFirst enables Stop before the set-up, not after it.
    void RunVolumeScan(ScannerBase& scanner, bool stopFirst);
    // Worker thread: sends a signal of the worker in order with the
    // forwarded ones (call with a lambda that emits it).
    void Send(std::function<void()> emitter);

private:
    void run() override;
    void ConnectScanner(ScannerBase* scanner);
    // The frequent signals waiting to be passed on.
    enum Frequent { Progress, Totals, Status, FrequentCount };
    void Hold(Frequent kind, quint32 value, const QString& text);
    void PassOnLocked(Frequent kind);
    void PassOnAllLocked();
    void PassOnHeld();
    void Post(std::function<void()> emitter);

    const bool forwardsPhases_;
    QMutex runMutex_;
    QWaitCondition wake_;
    std::uint8_t mode_ = 0;
    ScannerBase* scanner_ = nullptr;
    QPointer<ScannerBase> connected_;
    QString refusal_;  // GUI thread
    std::atomic<bool> busy_{false};

    // The relay of the frequent signals.
    QMutex relayMutex_;
    QElapsedTimer relayClock_;
    bool held_[FrequentCount] = {};
    qint64 lastPassed_[FrequentCount] = {};
    quint32 heldValue_ = 0;
    QString heldText_;
    QTimer passOnTimer_;
};

// NTFS: quick scan = ResetScanState, SetupFromSelectedDrive, Stop enabled,
// QuickScan (which switches to a deep scan by itself when it finds no
// usable file system).
class QNTFSThread : public ScanWorker {
    Q_OBJECT
public:
    explicit QNTFSThread(QObject* parent = nullptr);
    // The first argument is not used; mode 0 quick, 1 deep (low byte).
    bool StartScan(quint32 unused, quint32 mode);

protected:
    void ConnectAndScan(ScannerBase& scanner) override;
};

// FAT12/16/32: quick scan = ResetScanState, Stop enabled,
// SetupFromSelectedDrive, QuickScan.
class QFileSysThread : public ScanWorker {
    Q_OBJECT
public:
    explicit QFileSysThread(QObject* parent = nullptr);
    bool StartScan(quint32 unused, quint32 mode);

protected:
    void ConnectAndScan(ScannerBase& scanner) override;
};

// exFAT: quick scan = ResetScanState, SetupFromSelectedDrive, Stop enabled,
// QuickScan.
class QExFatThread : public ScanWorker {
    Q_OBJECT
public:
    explicit QExFatThread(QObject* parent = nullptr);
    bool StartScan(quint32 unused, quint32 mode);

protected:
    void ConnectAndScan(ScannerBase& scanner) override;
};

// Optical drives and disc images. The scan start has made the scanner
// (App().CdScanner). A disc that can be read is scanned track by track (an
// audio disc: its audio tracks are listed); otherwise the image path of the
// scanner reads what it can.
class QCDDVDScanThread : public ScanWorker {
    Q_OBJECT
public:
    explicit QCDDVDScanThread(QObject* parent = nullptr);
    bool StartScan();

protected:
    void RunStarted() override;
    void ConnectAndScan(ScannerBase& scanner) override;
};
