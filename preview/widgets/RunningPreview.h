#pragma once
// The pictures shown while a scan runs.
//
// The found-item adders pick a picture now and then on the scanning thread
// and the results window hands it here with Request: the scanner's plan of
// where the picture's bytes lie (ScannerBase::PlanItemRead, worked out on
// the scanning thread, so nothing the scan goes on changing is read later)
// goes into a slot that holds one request, the newest, and the call returns
// at once; the scan never waits for a picture. A thread of its own takes
// the slot, reads the plan through the sector layer, decodes the picture
// bounded (preview/widgets/PreviewPicture.h), fitted to the running box,
// and sends it with SetPixmap. Stop (and the destructor) drops the slot
// and ends the read under way at its next piece.

#include <QImage>
#include <QObject>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "scanners/common/ScannerBase.h"

class RunningPreview : public QObject {
    Q_OBJECT
public:
    RunningPreview();
    ~RunningPreview() override;
    RunningPreview(const RunningPreview&) = delete;
    RunningPreview& operator=(const RunningPreview&) = delete;

    // Any thread; returns at once. Replaces a request not yet taken.
    void Request(ItemReadPlan plan, const QString& name);
    // Drops the waiting request and stops the one under way.
    void Stop();
    // Requests taken and not yet finished or waiting (tests wait on it).
    bool Busy() const;

    // What the thread has done so far (the benchmark reports it).
    struct Counts {
        std::uint64_t requests = 0;  // Request calls
        std::uint64_t read = 0;      // plans read
        std::uint64_t bytes = 0;     // bytes those reads delivered
        std::uint64_t sent = 0;      // pictures sent
    };
    Counts Counted() const;

signals:
    // A decoded picture (never null), sent from the preview thread.
    void SetPixmap(QImage image);

private:
    struct Job {
        ItemReadPlan plan;
        QString name;
        std::uint64_t generation = 0;
    };
    void run();
    void handle(const Job& job);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<Job> slot_;
    bool working_ = false;
    bool quit_ = false;
    // Raised by Stop: a job of an older generation stops reading.
    std::atomic<std::uint64_t> generation_{0};
    std::atomic<std::uint64_t> requests_{0}, read_{0}, bytes_{0}, sent_{0};
    std::thread thread_;
};
