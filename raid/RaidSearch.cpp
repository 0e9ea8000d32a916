/*
 * Runs a RAID reconstruction, either as a search over candidate configurations or for one known
 * configuration, and ranks what a search finds. RaidRunWorker::run picks the path on its own
 * thread: the plain search puts each candidate into a private RaidState, rebuilds the layout and
 * passes sector 0 to RaidVolumeCheck, while the dynamic-disk search and the known run work on the
 * state in App(). Candidates that pass are appended as RaidResult records, and RankRaidResults
 * orders them once the search returns. A stop flag shared with the caller ends a search early.
 */
#include "raid/RaidSearch.h"

#include <QElapsedTimer>
#include <algorithm>
#include <array>
#include <cstring>
#include <map>

#include "devices/DynamicDisk.h"
#include "devices/GlobalApp.h"
#include "devices/SectorAccess.h"
#include "raid/RaidCandidates.h"
#include "raid/RaidSetup.h"
#include "raid/RaidVolumeCheck.h"
#include "scanners/raw/HeaderList.h"

namespace {

constexpr std::size_t kSector = 512;

// Sector 0 of the virtual disk is the first sector of data block 1: it
// depends only on the member that holds that block and the member's start,
// so it is read once per pair and a run's candidates share it.
class SectorZeroCache {
public:
    // Reads it for the configuration; false when it cannot be read.
    bool Get(const RaidState& state, std::uint8_t* out, std::uint64_t& reads)
    {
        const RaidLayoutRow* cell = state.Layout.FindData(1);
        const RaidConfig& c = state.Config;
        // Missing members have negative numbers and cannot be read directly, so they go to the
        // rebuild at the end.
        if (cell && cell->Disk >= 0 && cell->Disk < 0x80) {
            std::uint64_t start = 0;
            bool found = false;
            for (int i = 0; i < c.MemberCount; ++i)
                if (c.Members[std::size_t(i)].Disk == cell->Disk) {
                    start = c.Members[std::size_t(i)].StartSector;
                    found = true;
                    break;
                }
            // With another start sector, block 1 begins elsewhere on the same disk, so the start
            // is part of the key.
            const auto key = std::make_pair(cell->Disk, start);
            const auto hit = cache_.find(key);
            if (hit != cache_.end()) {
                std::memcpy(out, hit->second.data(), kSector);
                return true;
            }
            // Straight from the member; a member that does not answer there
            // is rebuilt below, which depends on the whole layout.
            if (found && start <= UINT64_MAX / kSector) {
                ++reads;
                const auto src = OpenDriveDevice(DriveId(kFirstPhysicalDiskId + cell->Disk));
                if (src && src->ReadExact(start * kSector, out, kSector)) {
                    std::array<std::uint8_t, kSector> copy;
                    std::memcpy(copy.data(), out, kSector);
                    // At most 4096 sectors of 512 bytes are kept, 2 MiB of data; pairs beyond that
                    // are read again each time.
                    if (cache_.size() < 4096) cache_.emplace(key, copy);
                    return true;
                }
            }
        }
        // The rebuilt sector is not stored: it comes from the whole layout, so it could be wrong
        // for another candidate with the same pair.
        ++reads;
        static const DynamicDiskState noLdm;
        return ReadRaidRange(state, noLdm, false, 0, out, kSector) == 1;
    }

private:
    std::map<std::pair<std::int32_t, std::uint64_t>, std::array<std::uint8_t, kSector>> cache_;
};

// The start sector of the saved row of a disk, or fallback when there is none.
std::uint64_t savedStart(const RaidState& state, std::int32_t disk, std::uint64_t fallback)
{
    for (int i = 0; i < state.Config.MemberCount; ++i)
        if (state.SavedMembers[std::size_t(i)].Disk == disk) return state.SavedMembers[std::size_t(i)].StartSector;
    return fallback;
}

}  // namespace

// Integer division drops the fraction: a score of 5 with one volume gives 500 / 6 = 83.
int RaidPercentage(int score, int volumeCount)
{
    const int divisor = volumeCount <= 1 ? 6 : volumeCount == 2 ? 12 : 18;
    return score * 100 / divisor;
}

void RankRaidResults(std::vector<RaidResult>& results)
{
    // Percentages come first because the sort compares them, not the raw scores: 5 points on one
    // volume (83) rank above 9 points on two (900 / 12 = 75).
    for (RaidResult& r : results) r.Percentage = RaidPercentage(r.Score, r.VolumeCount);
    std::stable_sort(results.begin(), results.end(), [](const RaidResult& a, const RaidResult& b) {
        if (a.Percentage != b.Percentage) return a.Percentage > b.Percentage;
        if (a.Evidence != b.Evidence) return a.Evidence > b.Evidence;
        if (a.Content != b.Content) return a.Content > b.Content;
        return a.Sequence < b.Sequence;
    });
    // Ties can only be marked after sorting, as a result is compared with its neighbour above.
    // Sequence is left out: it fixes the order of equal results but says nothing about their
    // quality.
    for (std::size_t i = 0; i < results.size(); ++i)
        results[i].Tied = i > 0 && results[i].Percentage == results[i - 1].Percentage &&
                          results[i].Evidence == results[i - 1].Evidence &&
                          results[i].Content == results[i - 1].Content;
}

std::vector<HeaderRecord> RaidContentSignatureRows()
{
    GlobalApp& app = App();
    std::vector<HeaderRecord> rows = app.Headers().ActiveCopy();
    if (rows.empty() && !app.HeaderFilePath.isEmpty()) {
        // Not loaded yet (a tool, or a search before the program loaded
        // it): the file's rows, without touching the application's list.
        HeaderList file;
        file.Load(app.HeaderFilePath);
        rows = file.ActiveCopy();
    }
    return rows;
}

RaidSearchReport SearchRaidCandidates(const RaidState& base, std::vector<RaidResult>& results,
                                      const std::atomic<bool>& stop,
                                      const std::function<void(std::uint64_t)>& progress)
{
    RaidSearchReport report;
    RaidCandidateGenerator candidates(base.Candidates);
    report.Candidates = candidates.Count();

    // The reader given to check refers to this object, so changing state for a candidate also
    // changes what check reads. The layout is not copied from base; SetRaidParameters builds it
    // anew for each candidate.
    RaidState state;
    state.Config = base.Config;
    state.SavedMembers = base.SavedMembers;
    state.StartSectorUnknown = base.StartSectorUnknown;
    const int n = state.Config.MemberCount;
    static const DynamicDiskState noLdm;
    RaidVolumeCheck check(
        [&state](std::uint64_t sector, void* buffer, std::size_t bytes) {
            return ReadRaidRange(state, noLdm, false, sector, buffer, bytes) == 1;
        },
        &stop);
    const RaidContentSignatures signatures(RaidContentSignatureRows());
    SectorZeroCache sectorZero;
    std::uint64_t zeroReads = 0;
    std::vector<FoundVolume> volumes;
    std::array<std::uint8_t, kSector> sector0{};

    RaidCandidate c;
    while (!stop.load(std::memory_order_relaxed) && candidates.Next(c)) {
        // The loop below indexes the order by member, so an order of another length ends the
        // search.
        if (int(c.MemberOrder.size()) != n) break;
        for (int i = 0; i < n; ++i) {
            RaidMemberRow& m = state.Config.Members[std::size_t(i)];
            m.Disk = c.MemberOrder[std::size_t(i)];
            // Known start sectors belong to disks and not to positions. When disk 2 moves from the
            // first row to the third, its saved start has to move with it.
            m.StartSector = state.StartSectorUnknown ? c.StartSector : savedStart(state, m.Disk, m.StartSector);
        }
        // The layout names disks, so it is built after the rows have their new disks;
        // sectorZero.Get then looks up the holder of block 1 in those same rows.
        SetRaidParameters(state, c.BlockSizeKib, c.ParityOrder);
        ++report.Tested;
        if (!state.Layout.IsEmpty() && sectorZero.Get(state, sector0.data(), zeroReads)) {
            // Two blocks per member: 4 members with 64 KiB blocks give 2 * 4 * 65536 = 524288
            // bytes.
            const std::uint64_t span = 2 * std::uint64_t(n) * state.Config.BlockSizeBytes;
            check.SetContentCheck(&signatures, state.Config.BlockSizeBytes / kSector);
            const RaidCheckOutcome out = check.Test(sector0.data(), volumes, span);
            if (out.Passed) {
                RaidResult r;
                r.VolumeCount = int(volumes.size());
                r.MemberOrder = c.MemberOrder;
                r.BlockSizeKib = c.BlockSizeKib;
                r.StartSector = state.StartSectorUnknown ? c.StartSector : 0;
                r.ParityOrder = c.ParityOrder;
                r.Score = out.Score;
                r.Evidence = out.Evidence;
                r.Content = out.Content;
                r.Sequence = c.Sequence;
                results.push_back(std::move(r));
            }
        }
        if (progress) progress(report.Tested);
    }
    report.Reads = check.Reads() + zeroReads;
    // A stop that arrives after the last candidate leaves a complete search, so it is not reported
    // as stopped.
    report.Stopped = stop.load() && report.Tested < report.Candidates;
    return report;
}

RaidSearchReport SearchLdmCandidates(std::vector<RaidResult>& results, const std::atomic<bool>& stop,
                                     const std::function<void(std::uint64_t)>& progress)
{
    GlobalApp& app = App();
    RaidSearchReport report;
    const RaidCandidateLists lists = app.Raid.Candidates;
    report.Candidates = CountRaidCandidates(lists);
    int parityOrder = 0;
    std::vector<FoundVolume> volumes;
    RaidVolumeCheck check(
        [&app](std::uint64_t sector, void* buffer, std::size_t bytes) {
            return ReadRaidRange(app.Raid, app.Ldm, false, sector, buffer, bytes) == 1;
        },
        &stop);
    const std::vector<std::int32_t> order = lists.MemberDisks;
    RaidCandidateGenerator candidates(lists);
    RaidCandidate c;
    BuildLdmVolumes();
    while (!stop.load() && candidates.Next(c)) {
        ++report.Tested;
        // Candidates number parity orders from 1, the application state from 0. The 0 that RAID 0
        // uses stays 0.
        parityOrder = std::max(0, c.ParityOrder - 1);
        app.Raid.ParityOrder = parityOrder;
        ProbeLdmVolumes(parityOrder);
        volumes = app.Raid.RaidVolumes;
        if (!volumes.empty()) {
            // Each volume is read as the RAID set its own extents make.
            int score = 0;
            // At most three volumes are scored, which fits the largest divisor of 18 in
            // RaidPercentage, while VolumeCount keeps the full number.
            for (std::size_t i = 0; i < std::min<std::size_t>(3, volumes.size()) && !stop.load(); ++i) {
                if (!SelectLdmVolume(int(i), parityOrder)) continue;
                score += check.Score({volumes[i]});
            }
            // A stop during the loop can leave a partial sum, which would rank this parity order
            // too low, so it is dropped.
            if (score > 0 && !stop.load()) {
                RaidResult r;
                r.VolumeCount = int(volumes.size());
                r.MemberOrder = order;
                r.ParityOrder = c.ParityOrder;
                r.Score = score;
                r.Sequence = c.Sequence;
                results.push_back(std::move(r));
            }
        }
        if (progress) progress(report.Tested);
    }
    report.Reads = check.Reads();
    report.Stopped = stop.load() && report.Tested < report.Candidates;
    return report;
}

RaidKnownOutcome RunKnownRaidParameters()
{
    GlobalApp& app = App();
    RaidState& raid = app.Raid;
    std::array<std::uint8_t, kSector> sector0{};
    // The sector is zeroed after a failed read, so that the walk below does not work on partly
    // filled bytes.
    if (!ReadRaidRange(raid, app.Ldm, false, 0, sector0.data(), kSector)) sector0.fill(0);
    raid.RaidVolumes.clear();
    const int level = raid.Config.RaidLevel;
    if ((level == 0 || level == 5) && DetectDynamicDisks()) {
        DynamicDiskState& ldm = app.Ldm;
        if (ldm.LdmDisks.empty()) return RaidKnownOutcome::Failed;
        ParseLdmDatabase();
        if (ldm.LdmComponents.empty() || ldm.LdmPartitions.empty() || ldm.LdmDiskRecords.empty() ||
            ldm.LdmVolumeRecords.empty() || int(ldm.LdmDiskRecords.size()) < raid.Config.MemberCount)
            return RaidKnownOutcome::Failed;
        ldm.LdmVolumeMode = 1;
        PairLdmDiskRecords();
        BuildLdmVolumes();
        // ParityOrder counts from 0 and the names from 1: Left Asynchronous is order 2 and is
        // stored as 1. A name that matches none of the four leaves ParityOrder unchanged.
        for (int p = 1; p <= 4; ++p)
            if (raid.ParityName == RaidParityOrderName(p)) raid.ParityOrder = p - 1;
        ProbeLdmVolumes(raid.ParityOrder);
    } else {
        app.Ldm.LdmVolumeMode = 0;
        RaidVolumeCheck walk([&](std::uint64_t sector, void* buffer, std::size_t bytes) {
            return ReadRaidRange(raid, app.Ldm, false, sector, buffer, bytes) == 1;
        });
        // VirtualSectors is not computed here, so it has to be set before the run.
        walk.WalkApplying(sector0.data(), raid.VirtualSectors, raid.RaidVolumes);
    }
    return raid.RaidVolumes.empty() ? RaidKnownOutcome::NoVolume : RaidKnownOutcome::Volumes;
}

RaidRunWorker::RaidRunWorker(Mode mode, QObject* parent) : QThread(parent), mode_(mode) {}

RaidRunWorker::~RaidRunWorker()
{
    // A QThread object must not be destroyed while its thread runs. The known run does not look at
    // the stop flag, so wait() lasts until that run is through.
    RequestStop();
    wait();
}

void RaidRunWorker::run()
{
    if (mode_ == Mode::Known) {
        emit ProgressMaximum(1);
        KnownOutcome = RunKnownRaidParameters();
        emit ProgressValue(1);
        return;
    }
    GlobalApp& app = App();
    const std::uint64_t count = CountRaidCandidates(app.Raid.Candidates);
    emit ProgressMaximum(count);
    QElapsedTimer clock;
    clock.start();
    std::uint64_t shown = 0;
    auto progress = [&](std::uint64_t tested) {
        // A signal per candidate would flood the dialog's event loop.
        if (tested == count || clock.elapsed() >= 40) {
            clock.restart();
            shown = tested;
            emit ProgressValue(tested);
        }
    };
    Results.clear();
    if (app.Raid.Candidates.DynamicDisks)
        Report = SearchLdmCandidates(Results, stop_, progress);
    else
        Report = SearchRaidCandidates(app.Raid, Results, stop_, progress);
    // The throttle can hold back the last value when a search is stopped, so the final count is
    // sent here.
    if (shown != Report.Tested) emit ProgressValue(Report.Tested);
    RankRaidResults(Results);
}
