#pragma once
// A scanner that plays a script on the scan thread, for the tests of the
// scan workers and the results window.
//
// Its quick and deep scans run their list of steps in order; a step may
// hold the scan at a gate until the test lets it go, so a test can look at
// what the window shows at any point of a scan. The calls the worker makes
// (free, reset, set-up, quick, deep) are recorded.

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QWaitCondition>
#include <QElapsedTimer>
#include <QThread>
#include <functional>
#include <vector>

#include "devices/GlobalApp.h"
#include "scanners/common/ScannerBase.h"

// (No Q_OBJECT: it adds no signals, and so needs no moc in the tests that
// include it.)
class ScriptedScanner : public ScannerBase {
public:
    using Step = std::function<void(ScriptedScanner&)>;

    explicit ScriptedScanner(int kind = KindFat) : ScannerBase(kind) { SetSwitchPauseIterations(10); }

    std::vector<Step> quickSteps;
    std::vector<Step> deepSteps;
    // What VolumeRefusal says after the script (empty: nothing stood in the way).
    QString refusal;

    void FreeScanLists() override { Note(QStringLiteral("free")); }
    void ResetScanState() override { Note(QStringLiteral("reset")); }
    void SetupFromSelectedDrive(std::uint8_t mode) override
    {
        readMode_ = mode;
        Note(QStringLiteral("setup %1").arg(mode));
    }
    void QuickScan() override
    {
        Note(QStringLiteral("quick"));
        Play(quickSteps);
    }
    void DeepScan() override
    {
        Note(App().RawRecoveryEnabled ? QStringLiteral("deep, carving") : QStringLiteral("deep"));
        Play(deepSteps);
    }
    bool ReadItemStream(const FoundItemRecord&, ItemStream&, QString*) override { return false; }
    QString VolumeRefusal() const override { return refusal; }

    // ---- Steps (scan thread)
    void Phase(const QString& caption, std::uint32_t kind) { BeginPhase(caption, kind); }
    void Maximum(std::uint32_t value) { emit SetMaxProgressValue(value); }
    void Progress(std::uint32_t value) { SendProgress(value); }
    void Status(const QString& text) { emit ProcessInfo(text); }
    void Totals() { emit SetStatusMsg(false); }
    void Uncancellable(std::uint32_t wording, const std::function<void()>& inside)
    {
        UncancellableStep step(*this, wording);
        inside();
    }
    void SwitchToDeep(DeepScanReason why = DeepScanReason::NothingFound) { SwitchToDeepScan(why); }
    // Waits until the test calls Release(); a test waits for the gate with
    // WaitForGate().
    void Gate()
    {
        QMutexLocker lock(&mutex_);
        ++reached_;
        changed_.wakeAll();
        while (released_ < reached_) changed_.wait(&mutex_);
    }
    // Busy until a stop is requested (or the time runs out).
    void UntilStopped(int maxMs = 10000)
    {
        QElapsedTimer t;
        t.start();
        while (!StopRequested() && t.elapsed() < maxMs) QThread::msleep(2);
    }

    // ---- Test side
    bool WaitForGate(int count, int timeoutMs = 10000)
    {
        QMutexLocker lock(&mutex_);
        QElapsedTimer t;
        t.start();
        while (reached_ < count) {
            const qint64 left = timeoutMs - t.elapsed();
            if (left <= 0) return false;
            changed_.wait(&mutex_, static_cast<unsigned long>(left));
        }
        return true;
    }
    void Release()
    {
        QMutexLocker lock(&mutex_);
        ++released_;
        changed_.wakeAll();
    }
    // Lets every gate of the script pass from now on (a test that ends
    // early).
    void ReleaseAll()
    {
        QMutexLocker lock(&mutex_);
        released_ = 1 << 30;
        changed_.wakeAll();
    }
    QStringList Calls() const
    {
        QMutexLocker lock(&mutex_);
        return calls_;
    }
    void ClearCalls()
    {
        QMutexLocker lock(&mutex_);
        calls_.clear();
    }

private:
    void Note(const QString& call)
    {
        QMutexLocker lock(&mutex_);
        calls_ << call;
    }
    void Play(const std::vector<Step>& steps)
    {
        for (const Step& step : steps) step(*this);
    }

    mutable QMutex mutex_;
    QWaitCondition changed_;
    QStringList calls_;
    int reached_ = 0;
    int released_ = 0;
};
