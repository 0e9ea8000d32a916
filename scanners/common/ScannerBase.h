#pragma once
// The shape every file-system scanner shares (NTFS, FAT, exFAT, optical).
//
// A scanner is a QObject that lives on the GUI side but runs its scans on a
// worker thread. It never touches a widget: it tells the scanning page what
// it is doing through the signal set below and a few members of the
// application context (PhaseText, CurrentPhase, ProgressValue and the found
// counters), and it hands every found file and folder to the found-item
// store. After a scan the same object reads a found item's bytes back for
// saving, preview and bkprobe --extract (ReadItemData).
//
// What a concrete scanner supplies:
//   - its store kind (1 FAT, 2 NTFS, 3 exFAT), given to the constructor;
//   - FreeScanLists, ResetScanState and SetupFromSelectedDrive, which the
//     scan thread and the quick-to-deep switch call in that order;
//   - QuickScan and DeepScan, when it has them;
//   - ReadItemStream: a found item's bytes written into an ItemStream
//     (scanners/common/ItemStream.h), bounded by the end of its source.
// What it gets from here:
//   - BeginPhase / SendProgress / AdvanceProgress: phase captions and gauges;
//   - EnsureRootReported and ReportFoundEntry: the one way a found entry is
//     counted and handed to the store (root on demand, counters, status);
//   - UncancellableStep: the bracket around a step that must not be stopped;
//   - SwitchToDeepScan: the switch from a quick scan that found nothing (or
//     read folders that go on elsewhere) to a deep scan.
//
// Signals are emitted from the scan thread only; the scan thread connects
// them to its own forwarding signals (queued to the GUI thread). A phase
// change travels as PhaseChanged with its kind and caption, sent before the
// ResetProgress and SetMaxProgressValue of the phase, so the receiver never
// reads the caption the scanning thread is writing (PhaseText and
// CurrentPhase are still written for whoever reads them on the scanning
// thread).

#include <QObject>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "devices/Types.h"
#include "scanners/common/ItemStream.h"
#include "store/FoundItemRecord.h"

// What the results window offers a scanner for the switch from a quick scan
// to a deep scan: two requests that only post the showing and the closing
// of the notice to the GUI thread and return at once. The scan session's
// results window implements it; a scanner reaches it through
// App().ResultsWindow (a QObject that also derives from this interface).
// Why a quick scan goes on as a deep scan: it found nothing (or could not
// use the volume's boot record), or it read the root and its folders but
// some of them go on where their chains no longer lead, which only the
// deep scan's search finds. The notice words each its own way.
enum class DeepScanReason : int { NothingFound = 0, FoldersGoOnElsewhere = 1 };

class ScanSwitchNotice {
public:
    virtual ~ScanSwitchNotice() = default;
    virtual void RequestSwitchToDeepScanMode(DeepScanReason why) = 0;
    virtual void RequestSwitchToDeepScanModeClose() = 0;
};

// Where a found item's bytes lie on its source: sector runs in the item's
// order, absolute on the source (512-byte sectors), each with the first
// sector that no longer exists for it. A scanner works it out on its own
// thread from what it knows at that moment; any thread may then read it
// through the sector layer (ScannerBase::ReadPlannedItem) without touching
// the scanner, which goes on changing while it scans.
struct ItemSectorRun {
    std::uint64_t first = 0;
    std::uint64_t bytes = 0;
    std::uint64_t limit = UINT64_MAX;
    bool zeros = false;  // bytes of zeros that are the item's content (a hole)
    // Where the run came from: false, read along what the volume records
    // for the item (its chain, its runs); true, inferred (read where the
    // volume no longer leads, e.g. a live file read on past a lost link of
    // its chain). Inferred bytes are delivered and said: the read is
    // partial ("bytes guessed"), though none is missing.
    bool inferred = false;
    // Inferred where the other copy of the volume's allocation table still
    // gives the links the copy read lost, and the run is where they lead:
    // said as such.
    bool byOtherCopy = false;
};
struct ItemReadPlan {
    std::uint64_t size = 0;
    bool throughPath = false;  // the image file at path, else the drive
    QString path;
    DriveId drive = 0;
    // Bytes the scanner holds already (data kept inside a file record),
    // before the runs.
    std::vector<std::uint8_t> held;
    std::vector<ItemSectorRun> runs;  // what the runs leave of size has no data
};

class ScannerBase : public QObject {
    Q_OBJECT
public:
    // Store kinds of the found-item adders.
    enum StoreKind : int { KindFat = 1, KindNtfs = 2, KindExFat = 3 };

    explicit ScannerBase(int storeKind, QObject* parent = nullptr);
    ~ScannerBase() override;

    int Kind() const { return storeKind_; }

    // ---- What the scan thread and the switch call, in this order
    virtual void FreeScanLists() = 0;
    virtual void ResetScanState() = 0;
    // readMode 1: the source is an image file read through its path.
    virtual void SetupFromSelectedDrive(std::uint8_t readMode) = 0;
    // The quick and the deep scan of the scanner's file system; a scanner
    // without one keeps these, which read nothing and report nothing.
    virtual void QuickScan();
    virtual void DeepScan();
    // Why the last scan could not read the volume (empty when nothing
    // stood in its way), for an end of scan that found nothing.
    virtual QString VolumeRefusal() const;

    // Streams the data of a found file (as this scanner reported it) to
    // sink, in order: the whole item, or the window the request names.
    // Returns kItemReadComplete when every byte was read, kItemReadPartial
    // when some could not be (unreadable ranges come out as zeros in place;
    // an item that runs past the end of its source or of its allocation is
    // delivered as far as those go, whatever size its record claims),
    // kItemReadFailed when nothing
    // could be read, the sink stopped, the request's gap report abandoned
    // the item or the read ended short while the work was asked to stop.
    // The error text, when given, says why (also for a partial read). The
    // request's gap report hears of every such range.
    int ReadItemData(const FoundItemRecord& item, const ItemDataSink& sink, QString* error = nullptr,
                     const ItemReadRequest* request = nullptr);

    // The plan of an item of at most maxBytes, for a reader on another
    // thread; false when the item is larger or its bytes cannot be planned
    // without reading (this scanner keeps the default: none can).
    virtual bool PlanItemRead(const FoundItemRecord& item, std::uint64_t maxBytes, ItemReadPlan& plan);
    // Where the scan read the entries it listed found items from, as a plan
    // of that place's first bytes: a folder's first cluster of directory
    // entries (FAT, exFAT; the root folder's when item is null), or the
    // item's own FILE record (NTFS). False where the scanner knows no such
    // place for the item (carved files, virtual folders; this scanner
    // keeps the default: none).
    virtual bool PlanListingRead(const FoundItemRecord* item, ItemReadPlan& plan);
    // Whether a FAT or exFAT item is a folder whose first cluster holds its
    // own entries by this volume's geometry: not a folder of an earlier
    // NTFS or FAT (read by their own geometry), nor one the scan made up to
    // hold what it found.
    static bool FolderWithOwnEntries(const FoundItemRecord& item);
    // Reads a plan into sink through the sector layer, from any thread,
    // with the results of ReadItemData.
    static int ReadPlannedItem(const ItemReadPlan& plan, const ItemDataSink& sink, QString* error = nullptr);
    // One run of a plan into the stream (StreamSectorRange's rules; a hole
    // as zeros, an inferred run reported to the stream before its bytes);
    // false when the stream is done and the reader stops.
    static bool StreamRun(ItemStream& stream, const ItemSectorRun& run, const ItemSectorReader& read,
                          const ItemSectorLocator& locate = {});
    // Completes a plan whose runs are relative to the volume: moves them
    // base sectors on to the source (their ends too) and names the source;
    // false when a sector would not fit.
    static bool PlanOnSource(ItemReadPlan& plan, std::uint64_t base, std::uint64_t size, bool throughPath,
                             const QString& path, DriveId drive);

    // What a scanner supplies for ReadItemData: writes the item into the
    // stream (ItemStream.h says how), and returns false with a reason when
    // the item cannot be read at all. When the stream says it is done the
    // reader stops and returns true. Public so that one scanner can hand an
    // item it holds to another scanner's reader with the same stream.
    virtual bool ReadItemStream(const FoundItemRecord& item, ItemStream& stream, QString* error) = 0;

    // Where a carved item lies on its volume, for readers that look at the
    // sectors around it (a camera movie's media data before its header):
    // the volume sector of its first byte, the sectors [areaStart, areaEnd)
    // that may be read (the data area, cut at the end of the source) and
    // the volume's sector reader. False when the item does not lie as one
    // run of sectors from a known start.
    struct ContiguousLayout {
        std::uint64_t first = 0;
        std::uint64_t areaStart = 0;
        std::uint64_t areaEnd = 0;
        ItemSectorReader read;
    };
    virtual bool CarvedItemLayout(const FoundItemRecord& item, ContiguousLayout& layout);

    // The result of a read that went into `stream` (ReadItemData's rules).
    static int StreamResult(ItemStream& stream, QString* error);

    // How many sectors from `start` on (512-byte, counted as the reader
    // counts them) both the volume and the source hold: the volume's
    // `count` (0 when unknown) cut at the end of the source, which is the
    // file at `path` when reading through a path, else what the sector
    // layer reads for `drive`. UINT64_MAX when neither is known.
    static std::uint64_t ReadableSectors(bool throughPath, const QString& path, DriveId drive, std::uint64_t start,
                                         std::uint64_t count);

    // The read mode last given to SetupFromSelectedDrive.
    std::uint8_t ReadMode() const { return readMode_; }

    // Iterations of the pause while the switch notice is up; each lets the
    // thread's own events through three times. The pause ends after
    // SwitchPauseMaxMs however many iterations are left, and at once when a
    // stop is requested.
    void SetSwitchPauseIterations(std::uint32_t n) { switchPauseIterations_ = n; }
    static constexpr int SwitchPauseMaxMs = 1500;

    // "1234 Entries Found": the status text after a found entry.
    static QString EntriesFoundText(std::uint32_t count);

    // What the notice of a switch for a reason other than finding nothing
    // says: what happened, then what follows (translated, plain text).
    static QStringList DeepScanSwitchWords(DeepScanReason why);
    // The reason of the last switch to a deep scan this scanner made, if any.
    std::optional<DeepScanReason> LastSwitch() const { return lastSwitch_; }

signals:
    // The found counters changed (always sent with false).
    void SetStatusMsg(bool);
    // Maximum and position of the running phase's gauge.
    void SetMaxProgressValue(quint32);
    void SetProgressValue(quint32);
    // Text for the status line.
    void ProcessInfo(QString);
    // 0 disables the Stop button, 1 enables it again.
    void StopProcess(int);
    // Declared for the scan session; the switch goes through ScanSwitchNotice.
    void SwitchingToDeepScan();
    // A new phase began: PhaseText and CurrentPhase hold its caption and kind.
    void ResetProgress();
    // The phase kind (CurrentPhase) and caption (PhaseText) now in force;
    // sent whenever either is set.
    void PhaseChanged(quint32 phase, QString caption);
    // Show (1 or 2: the wording) and clear the "cannot be interrupted" notice.
    void PhaseMsgEnd();
    void PhaseMsgStart(uint);

protected:
    // Phase kind codes of CurrentPhase.
    enum PhaseKind : std::uint32_t {
        PhaseFirst = 1,
        PhaseLast = 2,
        PhaseBetween3 = 3,
        PhaseBetween4 = 4,
        PhaseLongPass = 5,
        PhaseBetween6 = 6,
    };

    // Writes PhaseText and CurrentPhase and sends PhaseChanged, then
    // ResetProgress.
    void BeginPhase(const QString& text, std::uint32_t kind);
    // Writes PhaseText and CurrentPhase and sends PhaseChanged.
    void SetPhase(const QString& text, std::uint32_t kind);
    // The same with the caption of the phase before.
    void SetPhaseKind(std::uint32_t kind) { SetPhase(phaseCaption_, kind); }
    // Writes ProgressValue and sends it.
    void SendProgress(std::uint32_t value);
    // ProgressValue + 1, sent.
    void AdvanceProgress();

    // Reports the volume root when nothing was reported yet in this scan:
    // the gauge maximum, ProgressValue 1, the counters, the store's root and
    // the status signal. True when it reported the root now.
    bool EnsureRootReported(std::uint32_t maxProgress);

    // Reports one found entry: root on demand (with maxProgress as the
    // gauge maximum), the counters (a folder: entries and folders; a file:
    // entries, files and bytes), the store's adder, the status signal,
    // progress and the "Entries Found" text.
    void ReportFoundEntry(FoundItemRecord& record, const char16_t* name, std::uint32_t maxProgress);

    // Points App().ResultsWindow at the newest results window, as every
    // reporter does before it calls the store or the window.
    static void TakeResultsWindow();

    // True while the user's stop request stands.
    static bool StopRequested();

    // Brackets a step that must not be interrupted: the Stop button is
    // disabled and the notice of the given wording shown for its lifetime.
    // Brackets nest: a step inside another leaves the button and notice to
    // the outermost one, so that its end does not enable Stop early.
    class UncancellableStep {
    public:
        UncancellableStep(ScannerBase& scanner, uint wording);
        ~UncancellableStep();
        UncancellableStep(const UncancellableStep&) = delete;
        UncancellableStep& operator=(const UncancellableStep&) = delete;

    private:
        ScannerBase& scanner_;
    };

    // The switch from a quick scan to a deep scan: the page is told a deep
    // scan follows, the notice shows during a pause, the scanner frees,
    // resets and sets itself up again with its read mode, carving is
    // enabled and DeepScan runs. Callers test the trigger and that no stop
    // was requested.
    void SwitchToDeepScan(DeepScanReason why = DeepScanReason::NothingFound);

    std::uint8_t readMode_ = 0;

private:
    // The result of a read from what its stream went through.
    static int finishRead(const ItemStream& stream, bool read, const QString& why, QString* error);

    int storeKind_;
    int uncancellableDepth_ = 0;  // open UncancellableSteps (scanning thread only)
    std::uint32_t switchPauseIterations_ = 1000000;
    QString phaseCaption_;  // the caption last sent (scanning thread only)
    std::optional<DeepScanReason> lastSwitch_;
};
