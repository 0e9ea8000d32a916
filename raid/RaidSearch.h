#pragma once
// The two runs of a RAID reconstruction and the ranking of their results.
//
// The search tests the candidates of App().Raid.Candidates one at a time
// (raid/RaidCandidates.h) with the candidate test (raid/RaidVolumeCheck.h)
// and keeps those that pass as RaidResult records. It reads the members
// through a private copy of the configuration, so the application's RAID
// state is not touched until a result is applied; dynamic disks, whose
// steps work on the application's state, are the exception. The
// known-parameter run lists the volumes of the configuration the user
// gave.
//
// RaidRunWorker runs either on a worker thread and reports by queued
// signals; Stop is seen between candidates and before every volume check,
// and a stopped search keeps what it found so far.
//
// Ranking: percentage = score x 100 / D (D = 6, 12 or 18 for 1, 2 or more
// volumes), highest first; equal percentages are ordered by the evidence
// and then the content points the results gave (more first), then by
// candidate order, so the order is
// the same every time. A result equal to the one above it in percentage,
// evidence and content is marked Tied.
//
// Beyond the score a result carries two ranks, taken in turn: Evidence, the
// structure checks passed (raid/RaidVolumeCheck.h), then Content, what a
// sample of the files holds (raid/RaidContentCheck.h). The content
// points compare the files' sectors with the signature rows of the carving
// database: the rows App().Headers() holds, else those of the file
// App().HeaderFilePath names; without rows they are 0 for every result.

#include <QObject>
#include <QThread>
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "devices/RaidReader.h"
#include "scanners/raw/HeaderRecord.h"

struct RaidSearchReport {
    std::uint64_t Candidates = 0;   // how many the lists give
    std::uint64_t Tested = 0;
    std::uint64_t Reads = 0;        // reads of the virtual disk (sector 0 from the cache not counted)
    bool Stopped = false;
};

// Tests every candidate of base.Candidates against the members; results
// are appended to `results` in candidate order. progress(tested) is called
// after every candidate. base supplies level, repetition, member count and
// SavedMembers (start sectors of a known start).
RaidSearchReport SearchRaidCandidates(const RaidState& base, std::vector<RaidResult>& results,
                                      const std::atomic<bool>& stop,
                                      const std::function<void(std::uint64_t tested)>& progress = {});
// The dynamic-disk form on App(): every parity order of the candidates is
// tried on the volumes the disks' metadata describes.
RaidSearchReport SearchLdmCandidates(std::vector<RaidResult>& results, const std::atomic<bool>& stop,
                                     const std::function<void(std::uint64_t tested)>& progress = {});

// Sets Percentage, sorts and marks ties.
void RankRaidResults(std::vector<RaidResult>& results);

// The signature rows the content points compare with (see above).
std::vector<HeaderRecord> RaidContentSignatureRows();
int RaidPercentage(int score, int volumeCount);

enum class RaidKnownOutcome { Failed, NoVolume, Volumes };
// The known-parameter run on App(): lists App().Raid.RaidVolumes of the
// given configuration (or of the dynamic disks' metadata).
RaidKnownOutcome RunKnownRaidParameters();

// The worker that the process dialog starts.
class RaidRunWorker : public QThread {
    Q_OBJECT
public:
    enum class Mode { Known, Search };
    explicit RaidRunWorker(Mode mode, QObject* parent = nullptr);
    ~RaidRunWorker() override;

    void RequestStop() { stop_.store(true); }
    bool StopRequested() const { return stop_.load(); }
    Mode RunMode() const { return mode_; }

    // After finished(): the search's results (ranked) and report, or the
    // known run's outcome.
    std::vector<RaidResult> Results;
    RaidSearchReport Report;
    RaidKnownOutcome KnownOutcome = RaidKnownOutcome::Failed;

signals:
    void ProgressMaximum(qulonglong maximum);
    void ProgressValue(qulonglong value);

protected:
    void run() override;

private:
    Mode mode_;
    std::atomic<bool> stop_{false};
};
