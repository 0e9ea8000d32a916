/*
 * Reads found items into a sink with a result code, and reports phases, progress and found entries
 * through App(), the store and signals. ReadItemData goes through a scanner's ReadItemStream and
 * ReadPlannedItem through a prepared plan; both fill an ItemStream and leave the verdict to
 * finishRead and StreamResult. The reporting methods share the counters in App(), where the root
 * entry has to come first. SwitchToDeepScan resets the scanner, sets it up again and runs
 * DeepScan.
 */
#include "scanners/common/ScannerBase.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <algorithm>
#include <cstring>
#include <optional>

#include "devices/BlockSource.h"
#include "devices/GlobalApp.h"
#include "devices/SectorAccess.h"
#include "store/FoundItemStore.h"

ScannerBase::ScannerBase(int storeKind, QObject* parent) : QObject(parent), storeKind_(storeKind) {}

ScannerBase::~ScannerBase() = default;

void ScannerBase::QuickScan() {}

void ScannerBase::DeepScan() {}

QString ScannerBase::VolumeRefusal() const
{
    return QString();
}

int ScannerBase::ReadItemData(const FoundItemRecord& item, const ItemDataSink& sink, QString* error,
                              const ItemReadRequest* request)
{
    const std::uint64_t size = item.Size;  // a packed field: copied before use
    ItemStream stream(sink, size, request);
    QString why;
    const bool read = ReadItemStream(item, stream, &why);
    return finishRead(stream, read, why, error);
}

// A read that returned false fails, whatever was delivered before. The cast is needed because
// StreamResult may still end the stream, so callers must pass a stream that is not itself a const
// object.
int ScannerBase::finishRead(const ItemStream& constStream, bool read, const QString& why, QString* error)
{
    ItemStream& stream = const_cast<ItemStream&>(constStream);
    const auto result = [&](int code, const QString& text) {
        if (error) *error = text;
        return code;
    };
    if (!read) return result(kItemReadFailed, why.isEmpty() ? tr("the item cannot be read") : why);
    return StreamResult(stream, error);
}

bool ScannerBase::CarvedItemLayout(const FoundItemRecord&, ContiguousLayout&)
{
    return false;
}

// The order of the checks matters: a stopped sink or an abandoned item fails even if gaps were
// counted too. A partial read lists its gaps in the error text, a complete one empties it.
int ScannerBase::StreamResult(ItemStream& stream, QString* error)
{
    const auto result = [&](int code, const QString& text) {
        if (error) *error = text;
        return code;
    };
    if (stream.SinkStopped()) return result(kItemReadFailed, tr("reading stopped"));
    if (stream.Abandoned()) return result(kItemReadFailed, tr("abandoned at an unreadable range"));
    // A reader that stopped short without saying why: the rest is not
    // there. Not so while the work is asked to stop: what was cut by the
    // stop must never pass for an item read to its end.
    if (!stream.Done()) {
        if (StopRequested()) return result(kItemReadFailed, tr("reading stopped"));
        stream.EndOfSource();
    }
    // The end position counts from the item's start: a 1000-byte item whose source ends at 512 is
    // partial with 488 bytes past the end, while an end at 0 is a failure. An item of length 0 is
    // done at once and complete.
    if (stream.EndedAtSource() && stream.EndPosition() == 0 && stream.Length() > 0)
        return result(kItemReadFailed, stream.PastEndBytes() ? tr("the item lies past the end of its source")
                                                             : tr("the item has no data"));
    if (!stream.HadGaps()) return result(kItemReadComplete, QString());
    QStringList parts;
    if (stream.UnreadableBytes()) parts << tr("%1 bytes unreadable").arg(stream.UnreadableBytes());
    if (stream.MissingBytes()) parts << tr("%1 bytes without data").arg(stream.MissingBytes());
    if (stream.PastEndBytes()) parts << tr("%1 bytes past the end of the source").arg(stream.PastEndBytes());
    // Guessed where the other FAT copy still leads: what tells is said.
    const std::uint64_t byCopy = stream.InferredByCopyBytes();
    // The copy-led guesses are part of InferredBytes() and are taken out here: 3000 guessed bytes,
    // 1000 of them by copy, are listed as 2000 and 1000.
    if (stream.InferredBytes() > byCopy)
        parts << tr("%1 bytes guessed (read where the volume no longer leads; they may be another file's data)")
                     .arg(stream.InferredBytes() - byCopy);
    if (byCopy)
        parts << tr("%1 bytes guessed as the other FAT copy leads (the copy read lost those links; the other "
                    "still gives them)")
                     .arg(byCopy);
    return result(kItemReadPartial, parts.join(QStringLiteral(", ")));
}

bool ScannerBase::PlanItemRead(const FoundItemRecord&, std::uint64_t, ItemReadPlan&)
{
    return false;
}

bool ScannerBase::PlanListingRead(const FoundItemRecord*, ItemReadPlan&)
{
    return false;
}

bool ScannerBase::FolderWithOwnEntries(const FoundItemRecord& item)
{
    return (item.Attributes & kAttrFolder) && item.Origin != kOriginNtfsRecord && item.ClusterSectors == 0;
}

// Shifts the runs by base: with base 2048, first 100 and limit 5000 become 2148 and 7048. A limit
// that would wrap is held at UINT64_MAX, so "no limit" stays that. On false, earlier runs may
// already be shifted, so the plan must not be used; a second call would shift the runs twice.
bool ScannerBase::PlanOnSource(ItemReadPlan& plan, std::uint64_t base, std::uint64_t size, bool throughPath,
                               const QString& path, DriveId drive)
{
    for (ItemSectorRun& run : plan.runs) {
        if (run.first > UINT64_MAX - base) return false;
        run.first += base;
        run.limit = run.limit > UINT64_MAX - base ? UINT64_MAX : run.limit + base;
    }
    plan.size = size;
    plan.throughPath = throughPath;
    plan.path = path;
    plan.drive = drive;
    return true;
}

int ScannerBase::ReadPlannedItem(const ItemReadPlan& plan, const ItemDataSink& sink, QString* error)
{
    ItemStream stream(sink, plan.size, nullptr);
    std::shared_ptr<BlockSource> source;
    if (plan.throughPath) source = SourceTable::Get(plan.path);
    const auto read = [&](std::uint64_t sector, std::uint32_t count, std::uint8_t* buffer) {
        const std::size_t bytes = std::size_t(count) * 512;
        if (plan.throughPath) {
            // Without a source each read fails, and the sectors come out as zeros reported
            // unreadable. The sector is checked first because its byte offset could wrap.
            if (source && sector <= UINT64_MAX / 512 && source->ReadExact(sector * 512, buffer, bytes)) return true;
            std::memset(buffer, 0, bytes);
            return false;
        }
        if (bytes > UINT32_MAX) return false;
        if (ReadWriteSectors(plan.drive, sector, buffer, std::uint32_t(bytes), nullptr) != 0) return true;
        std::memset(buffer, 0, bytes);
        return false;
    };
    const std::size_t held = std::size_t(std::min<std::uint64_t>(plan.held.size(), plan.size));
    if (held && !stream.Put(plan.held.data(), held)) return finishRead(stream, true, QString(), error);
    for (const ItemSectorRun& run : plan.runs)
        if (stream.Remaining() == 0 || !StreamRun(stream, run, read)) break;
    // A stream not done here has used up its runs short of the size. Runs of 4096 bytes for a size
    // of 5000 leave 904 bytes without data, a partial read; with no held bytes and no runs the end
    // lies at 0 and the read fails.
    if (stream.Done()) return finishRead(stream, true, QString(), error);
    // Runs that end before the size: the item ends with them.
    stream.EndOfAllocation();
    return finishRead(stream, true, QString(), error);
}

// Bytes are cut to the rest of the item, so a 4096-byte run with 1000 bytes remaining gives 1000.
// A zero run is content and is not reported, even if marked inferred. A guess is reported before
// its bytes are read, so an abandoned item costs no read.
bool ScannerBase::StreamRun(ItemStream& stream, const ItemSectorRun& run, const ItemSectorReader& read,
                            const ItemSectorLocator& locate)
{
    const std::uint64_t bytes = std::min(run.bytes, stream.Remaining());
    if (run.zeros) return stream.PutZeros(bytes);
    if (run.inferred &&
        !stream.Inferred(bytes, run.byOtherCopy ? ItemGapReason::InferredByCopy : ItemGapReason::Inferred))
        return false;
    return StreamSectorRange(stream, run.first, bytes, run.limit, read, locate);
}

// The result counts from start, not from the beginning of the source. A count of 0 means no known
// limit, and an unknown source size leaves the count as it is. A source of 2048 sectors with start
// 2000 and count 100 gives 48; a start at or past the end gives 0.
std::uint64_t ScannerBase::ReadableSectors(bool throughPath, const QString& path, DriveId drive, std::uint64_t start,
                                           std::uint64_t count)
{
    std::uint64_t limit = count ? count : UINT64_MAX;
    std::optional<std::uint64_t> bytes;
    if (throughPath) {
        if (auto src = SourceTable::Get(path)) bytes = src->SizeBytes();
    } else {
        bytes = SourceSizeBytes(drive);
    }
    if (bytes) {
        const std::uint64_t sectors = *bytes / 512;
        limit = std::min(limit, sectors > start ? sectors - start : 0);
    }
    return limit;
}

QString ScannerBase::EntriesFoundText(std::uint32_t count)
{
    return QString::number(count) + u' ' + tr("Entries Found");
}

// App() is updated before the signal goes out, so a slot that reads the phase there finds the new
// one.
void ScannerBase::SetPhase(const QString& text, std::uint32_t kind)
{
    GlobalApp& g = App();
    g.PhaseText = text;
    g.CurrentPhase = kind;
    phaseCaption_ = text;
    emit PhaseChanged(kind, text);
}

void ScannerBase::BeginPhase(const QString& text, std::uint32_t kind)
{
    SetPhase(text, kind);
    emit ResetProgress();
}

void ScannerBase::SendProgress(std::uint32_t value)
{
    App().ProgressValue = value;
    emit SetProgressValue(value);
}

void ScannerBase::AdvanceProgress()
{
    emit SetProgressValue(++App().ProgressValue);
}

void ScannerBase::TakeResultsWindow()
{
    GlobalApp& g = App();
    g.ResultsWindow = g.ResultsWindowInstance;
}

bool ScannerBase::StopRequested()
{
    return App().AbortFlag();
}

// EntriesFoundCount doubles as the mark that the root was reported, so nothing may raise it before
// this has run. The root itself counts as one entry and one scanned entry, and maxProgress takes
// effect only on the call that adds it.
bool ScannerBase::EnsureRootReported(std::uint32_t maxProgress)
{
    GlobalApp& g = App();
    if (g.EntriesFoundCount != 0) return false;
    emit SetMaxProgressValue(maxProgress);
    SendProgress(1);
    ++g.EntriesFoundCount;
    ++g.ScannedEntryCount;
    TakeResultsWindow();
    g.Store().AddRootEntry(storeKind_);
    emit SetStatusMsg(false);
    return true;
}

// If the first entry is a file of 1000 bytes, the root goes in before it: EntriesFoundCount ends
// at 2, ScannedEntryCount has risen by 1, FoundFileCount by 1 and FoundBytesTotal by 1000, and
// progress stands at 2. A folder's size is not added.
void ScannerBase::ReportFoundEntry(FoundItemRecord& record, const char16_t* name, std::uint32_t maxProgress)
{
    GlobalApp& g = App();
    EnsureRootReported(maxProgress);
    ++g.EntriesFoundCount;
    if (record.Attributes & kAttrFolder) {
        ++g.ScannedEntryCount;
    } else {
        ++g.FoundFileCount;
        g.FoundBytesTotal += record.Size;
    }
    TakeResultsWindow();
    g.Store().AddFoundEntry(record, name, storeKind_);
    emit SetStatusMsg(false);
    AdvanceProgress();
    emit ProcessInfo(EntriesFoundText(g.EntriesFoundCount));
}

// Steps may nest: only the outermost one sends the signals, so the wording of an inner step is not
// shown. The destructor sends the closing pair on every way out of the scope, and the scanner must
// outlive the step.
ScannerBase::UncancellableStep::UncancellableStep(ScannerBase& scanner, uint wording) : scanner_(scanner)
{
    if (scanner_.uncancellableDepth_++ != 0) return;
    emit scanner_.StopProcess(0);
    emit scanner_.PhaseMsgStart(wording);
}

ScannerBase::UncancellableStep::~UncancellableStep()
{
    if (--scanner_.uncancellableDepth_ != 0) return;
    emit scanner_.StopProcess(1);
    emit scanner_.PhaseMsgEnd();
}

QStringList ScannerBase::DeepScanSwitchWords(DeepScanReason why)
{
    if (why == DeepScanReason::FoldersGoOnElsewhere)
        return {QCoreApplication::translate("ScannerBase",
                                            "Some folders go on where the file allocation table no longer leads!"),
                QCoreApplication::translate("ScannerBase", "Switching to deep scan to find the rest of their files.")};
    return {QCoreApplication::translate("ScannerBase", "No data found in quick scan!"),
            QCoreApplication::translate("ScannerBase", "Switching to deep scan to find data in selected drive.")};
}

void ScannerBase::SwitchToDeepScan(DeepScanReason why)
{
    GlobalApp& g = App();
    lastSwitch_ = why;
    g.SetScanRunning(false, true);
    TakeResultsWindow();
    auto* notice = dynamic_cast<ScanSwitchNotice*>(g.ResultsWindow);
    if (notice) notice->RequestSwitchToDeepScanMode(why);
    QElapsedTimer pause;
    pause.start();
    // The pause ends at the iteration count, at SwitchPauseMaxMs or at a stop request, whichever
    // comes first. This thread's pending events are handled meanwhile. The pause runs even when
    // the results window takes no notice.
    for (std::uint32_t i = 0; i < switchPauseIterations_ && pause.elapsed() < SwitchPauseMaxMs && !StopRequested(); ++i)
        for (int k = 0; k < 3; ++k) QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (notice) notice->RequestSwitchToDeepScanModeClose();

    // The mode is copied before the lists are freed and the state is reset, so the setup gets the
    // mode in use until now. RawRecoveryEnabled is set after the reset and the setup, so neither
    // can undo it before DeepScan starts.
    const std::uint8_t mode = readMode_;
    FreeScanLists();
    ResetScanState();
    SetupFromSelectedDrive(mode);
    g.RawRecoveryEnabled = 1;
    DeepScan();
}
