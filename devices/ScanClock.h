#pragma once
// The scan clock: how long the running scan has taken, for the elapsed and
// remaining times of the scanning page.
//
// It counts on a monotonic clock, so a scan that runs across midnight, or
// while the wall clock is set, still reads the right time. The clock is
// started by the scan start and restarted by the deep-scan page set-up;
// only the GUI thread starts and reads it.
//
// Tests replace the time source (SetTimeSource) to play a scan of any
// length at once.

#include <QElapsedTimer>
#include <QtGlobal>
#include <functional>

class ScanClock {
public:
    // Milliseconds on a monotonic scale; only differences are used.
    using TimeSource = std::function<qint64()>;

    // Replaces the source of every scan clock; an empty one restores the
    // system's monotonic clock.
    static void SetTimeSource(TimeSource source) { Source() = std::move(source); }

    void Start() { startMs_ = Now(); }
    bool IsStarted() const { return startMs_ >= 0; }
    // Milliseconds since Start(); 0 before the first start.
    qint64 ElapsedMs() const
    {
        if (startMs_ < 0) return 0;
        const qint64 elapsed = Now() - startMs_;
        return elapsed > 0 ? elapsed : 0;
    }

private:
    static TimeSource& Source()
    {
        static TimeSource source;
        return source;
    }
    static qint64 Now()
    {
        if (const TimeSource& source = Source()) return source();
        static const QElapsedTimer origin = [] {
            QElapsedTimer t;
            t.start();
            return t;
        }();
        return origin.elapsed();
    }

    qint64 startMs_ = -1;
};
