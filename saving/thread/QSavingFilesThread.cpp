/*
 * Saves selected found items into a destination on a background thread, as plain files, one
 * archive per file or one shared archive. run() walks from the root id; a folder saves its own
 * files first and then its sub-folders. Output goes to a temporary file that gets its name after
 * the writing has ended. Check codes are queued during the walk and applied once the outputs have
 * been looked up again from the destination's path, so lost files stay selected. The summary is
 * shared with other threads under summaryMutex_, and a runError in it ends the walk.
 */
#include "saving/thread/QSavingFilesThread.h"

#include <QCoreApplication>
#include <QDir>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "devices/StopSignals.h"
#include "preview/PreviewExtract.h"
#include "saving/thread/CameraMovie.h"
#include "saving/writers/FileSink.h"
#include "saving/writers/SafeName.h"
#include "saving/writers/SavedTimes.h"
#include "saving/writers/ZipOutput.h"
#include "scanners/common/ScannerBase.h"
#include "scanners/optical/OpticalSectors.h"
#include "store/FoundItemStore.h"

namespace {

constexpr qint64 kProgressIntervalMs = 50;     // at most 20 updates a second
constexpr qint64 kChangesIntervalMs = 100;
constexpr int kChangesBatch = 512;
// saveFolderTree calls itself once per level and on disk keeps one descriptor open for each, so
// the depth is bounded. The root is depth 0; a folder at depth 511 is still saved, and one at
// depth 512 goes to failFolder.
constexpr int kMaxFolderDepth = 512;
// The limit keeps resolveName from asking without end when the answers keep naming taken files;
// past it the file is skipped.
constexpr int kMaxClashQuestions = 64;

// Errors of the destination itself: the run cannot go on. A name missing
// in a folder that has been removed is one too.
bool destinationFailure(int dirFd, int error)
{
    switch (error) {
    case ENOSPC: case EDQUOT: case EROFS: case EIO: case EACCES: case EPERM: case ENOMEM:
    // A destination that is gone: a FUSE file system whose daemon ended, a
    // network share that went away, a device that was removed.
    case ENOTCONN: case ESTALE: case ENODEV: case ENXIO:
        return true;
    case ENOENT:
        return FolderRemoved(dirFd);
    default:
        return false;
    }
}

// The form of a name the destination refused (with `error`) to try once
// more: its portable form, shorter when it was refused as too long.
QString portableRetryName(const QString& name, int error)
{
    return PortableComponent(name, error == ENAMETOOLONG ? kShortNameBytes : kMaxNameBytes);
}

// A reason for the list, after what the file is ("embedded preview: ...").
QString prefixed(const QString& what, const QString& text)
{
    return what.isEmpty() ? text : what + QStringLiteral(": ") + text;
}

constexpr const char* kReportName = "Saving report.txt";

QString joinPath(const QString& folder, const QString& name)
{
    return folder.isEmpty() ? name : folder + u'/' + name;
}

QString tr(const char* text)
{
    return QCoreApplication::translate("QSavingFilesThread", text);
}

// Subtracts from a marked total without wrapping below 0.
template <typename T>
void reduce(std::atomic<T>& total, T by)
{
    // A failed exchange loads the current total into now, so the next try computes from the fresh
    // value and a concurrent change is not lost. A total of 5 reduced by 8 becomes 0, not a huge
    // unsigned number.
    T now = total.load();
    while (!total.compare_exchange_weak(now, now > by ? T(now - by) : T(0))) {
    }
}

// Gap ranges merged for the summary: "unreadable at bytes 4096-8191".
struct GapList {
    std::vector<ItemGap> gaps;
    // Joins a range only to the one just before it, when the reason is the same and the bytes
    // meet: offset 4096 length 512 and then offset 4608 length 512 become one range of 1024 bytes
    // at 4096. Ranges told out of order therefore stay apart.
    void add(const ItemGap& g)
    {
        if (!gaps.empty() && gaps.back().reason == g.reason && gaps.back().offset + gaps.back().length == g.offset)
            gaps.back().length += g.length;
        else
            gaps.push_back(g);
    }
    // Whether some range has no data written for it (unreadable, past the
    // end, none), as against ranges only guessed; so too when no range was
    // told.
    bool missing() const
    {
        return gaps.empty() || std::any_of(gaps.begin(), gaps.end(),
                                           [](const ItemGap& g) { return !IsGuessedGap(g.reason); });
    }
    // The end shown is the last byte inside the range, so offset 0 with length 512 reads 0-511. At
    // most eight ranges are spelled out, which bounds the line: with 11 ranges the ninth part says
    // 3 more.
    QString text() const
    {
        QStringList parts;
        for (std::size_t i = 0; i < gaps.size() && i < 8; ++i) {
            const ItemGap& g = gaps[i];
            parts << tr("%1 at bytes %2-%3")
                         .arg(ItemGapReasonText(g.reason))
                         .arg(g.offset)
                         .arg(g.offset + g.length - 1);
        }
        if (gaps.size() > 8) parts << tr("%1 more ranges").arg(gaps.size() - 8);
        return parts.join(QStringLiteral("; "));
    }
};

}  // namespace

// ---------------------------------------------------------------- request and summary

SavingRequest SavingRequest::FromApplication(const QString& destination, std::uint32_t rootId,
                                             std::uint32_t itemCount, SavingAnswerer* answerer)
{
    // The settings are read once here, and the run works from this request. Store, scanner and
    // answerer are held as pointers that the thread uses until the end of run(), so they have to
    // stay valid that long.
    GlobalApp& g = App();
    SavingRequest r;
    r.destination = destination;
    r.zip = g.SaveZipEnabled != 0;
    r.zipMode = g.SaveZipMode;
    r.wholeResult = g.SaveWholeResult != 0;
    r.recoveryOption = g.SaveRecoveryOption;
    r.view = g.ResultView;
    r.rootId = rootId;
    r.itemCount = itemCount;
    r.filterList = g.SaveFilterList;
    r.filterMode = g.SaveFilterMode;
    r.store = &g.Store();
    r.answerer = answerer;
    if (g.DiscSourceFlag) {
        r.fileSystemCode = 5;
    } else {
        // The drive list lock covers the reads of the current node and its record, including those
        // in SourceIsRemovable, which takes no lock itself.
        QMutexLocker lock(&DriveListLock());
        const DriveNode* node = g.CurrentDrive;
        r.sourceRemovable = SourceIsRemovable(node);
        if (node && node->NodeRecord) {
            switch (node->NodeType) {
            case NodeVolume: case NodeLostQuick: case NodeLostDeep: case NodeImageVolume: case NodeImagePartition:
            case NodeImageLostQuick: case NodeImageLostDeep: case NodeRaidVolume: case NodeRaidLostQuick:
            case NodeRaidLostDeep:
                r.fileSystemCode = node->NodeRecord->FsSubtype == FsSubRaw ? std::uint8_t(FsCodeFat) : node->NodeRecord->FsCode;
                break;
            default:
                break;
            }
        }
    }
    QObject* scanner = nullptr;
    switch (r.fileSystemCode) {
    case 2: scanner = g.FatScanner; break;
    case 3: scanner = g.ExFatScanner; break;
    case 4: scanner = g.NtfsScanner; break;
    case 5: scanner = g.CdScanner; break;
    default: break;
    }
    r.scanner = qobject_cast<ScannerBase*>(scanner);
    return r;
}

// Only NodeVolume and NodeImageVolume can count as removable; other node types give false, as does
// a null node or one without a record. The answer decides whether readItem and expectedBytes treat
// an item as a camera movie.
bool SavingRequest::SourceIsRemovable(const DriveNode* node)
{
    return node && node->NodeRecord && (node->NodeType == NodeVolume || node->NodeType == NodeImageVolume) &&
           node->NodeRecord->DriveTypeText.contains(QLatin1String("REMOVABLE"), Qt::CaseInsensitive);
}

// The limit in shown is shared by the five lists in the order they are printed; 0 or less prints
// them whole, as writeReport needs. Headings are not counted against the limit and appear even
// when no room is left for their items. render, when set, is applied to paths and reasons.
QString SavingSummary::Text(int shown, const std::function<QString(const QString&)>& render) const
{
    const auto shownText = [&](const QString& text) { return render ? render(text) : text; };
    QStringList lines;
    lines << (renamed ? (saved == 1 ? tr("1 file saved (%1 under another name)").arg(renamed)
                                    : tr("%1 files saved (%2 under another name)").arg(saved).arg(renamed))
                      : (saved == 1 ? tr("1 file saved") : tr("%1 files saved").arg(saved)));
    qsizetype left = shown > 0 ? shown : ListedItems();
    qsizetype hidden = 0;
    const auto list = [&](const QList<SavingItemNote>& items, const QString& heading) {
        if (items.isEmpty()) return;
        lines << heading;
        const qsizetype show = std::min(left, items.size());
        for (qsizetype i = 0; i < show; ++i) {
            const SavingItemNote& n = items[i];
            lines << (n.reason.isEmpty() ? QStringLiteral("  ") + shownText(n.path)
                                         : QStringLiteral("  %1: %2").arg(shownText(n.path), shownText(n.reason)));
        }
        // With a limit of 10, 7 partial and 6 failed items print 7 and 3 lines: left falls to 3
        // and then 0, and hidden ends at 3.
        left -= show;
        hidden += items.size() - show;
    };
    list(partialItems, partial == 1 ? tr("1 file saved in part:") : tr("%1 files saved in part:").arg(partial));
    // Every byte written, some from where the volume no longer leads.
    list(guessedItems, guessed == 1 ? tr("1 file written whole, with guessed bytes (read where the volume no "
                                         "longer leads; they may be another file's data):")
                                    : tr("%1 files written whole, with guessed bytes (read where the volume no "
                                         "longer leads; they may be another file's data):")
                                          .arg(guessed));
    list(failedItems, failed == 1 ? tr("1 file not saved:") : tr("%1 files not saved:").arg(failed));
    list(skippedItems, skipped == 1 ? tr("1 file skipped:") : tr("%1 files skipped:").arg(skipped));
    list(renamedItems, tr("Saved under another name:"));
    if (hidden) {
        if (!reportPath.isEmpty()) lines << tr("%1 more not shown here; the whole list is in %2").arg(hidden).arg(shownText(reportPath));
        else if (!reportError.isEmpty())
            lines << tr("%1 more not shown here (the whole list could not be written: %2)").arg(hidden).arg(reportError);
        else lines << tr("%1 more not shown here").arg(hidden);
    }
    if (notReached) lines << (notReached == 1 ? tr("1 file not reached") : tr("%1 files not reached").arg(notReached));
    if (stopped) lines << tr("Saving was stopped.");
    if (!runError.isEmpty()) lines << shownText(runError);
    return lines.join(u'\n');
}

// The attribute bit counts only with code 5, the disc source. OutputName adds .wav, readItem
// writes a WAVE header and expectedBytes counts that header by this same test, so names, content
// and sizes agree only while all three keep using it.
bool IsAudioTrackItem(const FoundItemRecord& record, std::uint8_t fileSystemCode)
{
    return fileSystemCode == 5 && (record.Attributes & kAttrAudioTrack) && !(record.Attributes & kAttrFolder);
}

QString PreviewName(const QString& prefix, const QString& pictureName)
{
    const qsizetype dot = pictureName.lastIndexOf(u'.');
    return prefix + (dot < 0 ? pictureName : pictureName.left(dot)) + QStringLiteral(".jpg");
}

// The ending is added and nothing is taken away, so an audio track listed as Track 1.cda becomes
// Track 1.cda.wav. The save methods compare the final name with this one to tell whether a rename
// is to be listed.
QString OutputName(const FoundItemRecord& record, const QString& name, std::uint8_t fileSystemCode)
{
    return IsAudioTrackItem(record, fileSystemCode) ? name + QStringLiteral(".wav") : name;
}

// ---------------------------------------------------------------- thread

QSavingFilesThread::QSavingFilesThread(QObject* parent) : QThread(parent)
{
    qRegisterMetaType<SavingProgress>();
    qRegisterMetaType<SavingCheckChange>();
    qRegisterMetaType<SavingSummary>();
    qRegisterMetaType<QList<SavingCheckChange>>();
}

QSavingFilesThread::~QSavingFilesThread()
{
    // cancel_ makes stopCheck end the current file without putting a new question. The wait below
    // has to come before the members go, because run() uses them to its last line.
    if (isRunning()) {
        cancel_ = true;
        App().SetStopRequested();
    }
    wait();
}

// Refusals come before any member is changed, and the reason goes to why, which may be null. run()
// relies on the tests made here: it uses store, scanner and answerer without testing them again.
// The codes accepted, 2 to 5, are those for which FromApplication picks a scanner.
bool QSavingFilesThread::StartSaving(const SavingRequest& request, QString* why)
{
    const auto refuse = [why](const QString& text) {
        if (why) *why = text;
        return false;
    };
    // A run in progress keeps its request; nothing here touches it.
    if (running_.load() || isRunning()) return refuse(tr("A save is already running."));
    if (!request.store || !request.scanner || !request.answerer)
        return refuse(tr("There is nothing to read the files from."));
    if (request.fileSystemCode < 2 || request.fileSystemCode > 5)
        return refuse(tr("Saving from this kind of source is not supported yet."));
    // Set before start(), so a second call is refused even before the thread has begun to run;
    // run() clears it as its last step. The request is stored before start() because the thread
    // reads it without a lock.
    running_ = true;
    cancel_ = false;
    request_ = request;
    start(QThread::LowPriority);
    return true;
}

SavingSummary QSavingFilesThread::Summary() const
{
    QMutexLocker lock(&summaryMutex_);
    return summary_;
}

// A runError ends the walk like a stop does, which is how failRun keeps the remaining files from
// being tried. The summary is read here without its mutex, so this belongs on the saving thread,
// where the summary is also written.
bool QSavingFilesThread::stopRequested() const
{
    return cancel_.load() || StopSignalReceived() != 0 || App().AbortFlag() || !summary_.runError.isEmpty();
}

void QSavingFilesThread::run()
{
    QMutexLocker runLock(&runMutex_);
    // A stop signal waits until the files not yet complete are gone.
    const StopSignalGuard stopSignalGuard;
    emit ProcessStart();
    GlobalApp& g = App();
    g.SetWorkerStarted();
    g.FileExistDecision.fill(0);
    skipAll_ = renameAll_ = overwriteAll_ = false;
    kernelCopyRefused_ = false;
    readErrorAnswer_ = 10;
    readErrorForAll_ = false;
    {
        QMutexLocker lock(&summaryMutex_);
        summary_ = SavingSummary();
    }
    changes_.clear();
    usedEntryNames_.clear();
    pendingCodes_.clear();
    outputs_.clear();
    outputIndex_ = -1;
    noReplaceUnsupported_ = false;
    // The process id in the prefix keeps the temporary names of two running programs apart when
    // both save into the same folder.
    temps_ = TemporaryFiles(".bksave-" + QByteArray::number(qint64(::getpid())) + '-');
    path_.clear();
    filesSeen_ = 0;
    progress_ = SavingProgress();
    progress_.filesTotal = request_.itemCount;
    progressClock_.start();
    changesClock_.start();
    // Starting at -1000 lets the first progress report through: at 0 ms elapsed the difference is
    // 1000, above the 50 ms interval.
    lastProgressMs_ = -1000;
    if (request_.zip)
        deflatePool_ = std::make_unique<DeflatePool>(request_.zipWorkers > 0 ? request_.zipWorkers
                                                                             : DeflatePool::DefaultWorkers());

    emit SetProgressMsg1(tr("Saving Files..."));
    emit SetProgressRange(request_.itemCount);

    // The walk works from this descriptor and the folder descriptors opened below it, not from the
    // path, so files keep going to the same folder even when it is renamed meanwhile. checkOutputs
    // then looks the path up again and finds such a move.
    const int destFd = ::open(NameBytes(request_.destination).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (destFd < 0) {
        summary_.runError = tr("The destination %1 cannot be opened: %2").arg(request_.destination, ErrnoText(errno));
    } else {
        outputIndex_ = addOutput(destFd, QString(), -1);
        const FolderOutcome outcome = request_.zip && request_.zipMode == 1
                                          ? saveAsZip(destFd)
                                          : saveFolderTree(nullptr, request_.rootId, destFd, QString(), false, 0);
        ::close(destFd);
        // The root's own check code, as for every folder.
        if (outcome.complete || outcome.any) {
            FoundItemRef* root = nullptr;
            {
                const auto lock = request_.store->ReadLock();
                root = request_.store->EntriesById().value(request_.rootId);
            }
            if (root)
                setCode(root, SavingCheckChange{request_.rootId, outcome.complete ? kUnchecked : kPartlyChecked, true}, 0,
                        outcome.output);
        }
        // The order matters from here on. checkOutputs marks lost outputs and moves their counts
        // to failed, applyCodes leaves the items of lost outputs checked, and the totals below are
        // taken from the corrected counts.
        checkOutputs();
    }
    deflatePool_.reset();
    applyCodes();
    flushChanges(true);
    {
        QMutexLocker lock(&summaryMutex_);
        summary_.stopped = (cancel_.load() || g.AbortFlag()) && summary_.runError.isEmpty();
        // Files the recovery option or the filter left out are in none of these counts, so after a
        // run that went to its end notReached is set to 0 instead of the difference. A stopped run
        // of 100 files with 60 met gives 40.
        const std::uint32_t met =
            summary_.saved + summary_.partial + summary_.guessed + summary_.failed + summary_.skipped;
        summary_.notReached = request_.itemCount > met && (summary_.stopped || !summary_.runError.isEmpty())
                                  ? request_.itemCount - met
                                  : 0;
    }
    writeReport();
    sendProgress(true);
    emit SavingFinished(Summary());
    emit ProcessFinish();
    g.SetWorkerEnded();
    running_ = false;
}

// ---------------------------------------------------------------- the walk

std::vector<QSavingFilesThread::WalkItem> QSavingFilesThread::collectChildren(std::uint32_t id) const
{
    // The read lock covers this collection alone, so the store is not held while the files are
    // read and written.
    std::vector<WalkItem> out;
    FoundItemStore& store = *request_.store;
    const auto lock = store.ReadLock();
    const bool whole = request_.wholeResult;
    // A partly checked item passes so that a folder with some checked files below it can be
    // entered; selected() later asks for kChecked before a file is saved. In whole-result mode the
    // codes are not looked at.
    const auto partOfSelection = [whole](std::uint8_t code) { return whole || code == kChecked || code == kPartlyChecked; };
    store.ChildrenByParentId().forEachValue(id, [&](FoundItemRef* ref) {
        if (!ref) return true;
        const FoundItemRecord& r = ref->Record();
        bool passes = false;
        switch (request_.view) {
        case 1:
            // The record with id 0 and parent 0 is its own parent and would be listed below
            // itself, so it is left out when the children of id 0 are collected.
            passes = r.ParentId == id && (r.Id != 0 || r.ParentId != 0) && partOfSelection(r.CheckTree);
            break;
        case 2:
            passes = id != 0 && std::uint32_t(r.FileType) == id && partOfSelection(r.CheckTypes);
            break;
        case 3:
            passes = r.DeletedListMember && r.ParentId == id && (r.Id != 0 || r.ParentId != 0) &&
                     partOfSelection(r.CheckDeleted);
            break;
        default:
            break;
        }
        if (passes) out.push_back(WalkItem{ref, r, ref->NameText()});
        return true;
    });
    // The index gives the newest first; the walk goes in the order found,
    // so the first of two equal names keeps its name.
    std::reverse(out.begin(), out.end());
    return out;
}

bool QSavingFilesThread::folderPasses(const WalkItem& child) const
{
    const FoundItemRecord& r = child.record;
    if (!(r.Attributes & kAttrFolder)) return false;
    switch (request_.view) {
    case 1: return r.Id != 0 || r.ParentId != 0;
    case 2: return true;
    case 3: return r.DeletedListMember != 0;
    default: return false;
    }
}

bool QSavingFilesThread::selected(const WalkItem& item) const
{
    if (request_.wholeResult) return true;
    const FoundItemRecord& r = item.record;
    switch (request_.view) {
    case 1: return r.CheckTree == kChecked;
    case 2: return r.CheckTypes == kChecked;
    case 3: return r.DeletedListMember && r.CheckDeleted == kChecked;
    default: return false;
    }
}

// Creates or reuses the folder and returns its open descriptor, which the caller closes; -1 leaves
// the reason in errno. name is changed in place when another one had to be taken. Three tries fit
// this path: the wanted name is refused, its portable form is held by a file, and the copy name is
// created and opened.
int QSavingFilesThread::openFolder(int parentFd, QString& name)
{
    bool portable = false;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const QByteArray bytes = NameBytes(name);
        if (::mkdirat(parentFd, bytes.constData(), 0777) != 0 && errno != EEXIST) {
            const int error = errno;
            if (!portable && NameRefused(parentFd, error)) {
                // The destination's own name rules: once more in the portable form.
                portable = true;
                const QString other = portableRetryName(name, error);
                if (other != name) {
                    name = other;
                    continue;
                }
            }
            errno = error;
            return -1;
        }
        // O_NOFOLLOW and O_DIRECTORY make the open fail with ELOOP or ENOTDIR when the name is
        // held by a link or a file, so the files of this folder are not led to wherever a link
        // points.
        const int fd = ::openat(parentFd, bytes.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) return fd;
        if (errno != ENOTDIR && errno != ELOOP) return -1;
        // A file or a link holds the name: the folder takes the first free copy name.
        int error = 0;
        const QString other = FirstFreeCopyName(parentFd, name, 0, &error);
        if (other.isEmpty()) {
            errno = error;
            return -1;
        }
        name = other;
    }
    errno = EEXIST;
    return -1;
}

// usedEntryNames_ keeps folders with a closing slash and files without one, so a new name is
// tested in both forms.
bool QSavingFilesThread::entryTaken(const QString& path) const
{
    return usedEntryNames_.contains(path) || usedEntryNames_.contains(path + u'/');
}

// Saves one folder with what lies below it. A null folder is the root, named #Root on disk and
// given no entry in a shared archive. parentFd stays the caller's; the descriptor opened here is
// closed before the return, and outputIndex_ and path_ are put back, because the caller goes on
// with its next child. The outcome tells whether everything was handled and whether at least one
// file was.
QSavingFilesThread::FolderOutcome QSavingFilesThread::saveFolderTree(const WalkItem* folder, std::uint32_t id,
                                                                     int parentFd, const QString& relPath,
                                                                     bool folderDeleted, int depth)
{
    FolderOutcome outcome;
    const bool shared = request_.zip && request_.zipMode == 1;
    std::vector<WalkItem> children = collectChildren(id);
    const QString wanted = folder ? SafeComponent(folder->name) : tr("#Root");
    QString name = wanted;
    // An archive written in the parent already extracts a file of this
    // name: the folder takes the first free copy name, as on disk.
    if (folder && request_.zip && usedEntryNames_.contains(joinPath(relPath, name))) {
        // When the archive of a file named a lies in the same parent, a folder named a becomes
        // Copy1_a, then Copy2_a, and so on. In a shared archive the copy name must also be free of
        // folder entries, or it would join another folder; on disk openFolder deals with names
        // already there.
        for (int n = 1;; ++n) {
            name = CopyName(n, wanted);
            const QString candidate = joinPath(relPath, name);
            if (shared ? !entryTaken(candidate) : !usedEntryNames_.contains(candidate)) break;
        }
    }
    int fd = -1;
    const int parentOutput = outputIndex_;
    if (!shared) {
        fd = openFolder(parentFd, name);
        if (fd < 0) {
            // Its files are listed as not saved; a failure of the
            // destination itself also ends the run.
            const QString here = joinPath(relPath, name);
            const int error = errno;
            if (destinationFailure(parentFd, error)) failRun(here, error);
            failFolder(id, here, tr("the folder cannot be created: %1").arg(ErrnoText(error)), depth);
            outcome.complete = false;
            return outcome;
        }
        outputIndex_ = addOutput(fd, joinPath(relPath, name), parentOutput);
    }
    const QString here = folder || !shared ? joinPath(relPath, name) : relPath;
    if (folder && name != folder->name) noteRenamed(here, folder->name, true);
    if (shared && folder) {
        // One entry per folder in the single archive; two folders of one
        // name share it, as they share one folder on disk.
        const QString entry = here + u'/';
        if (!usedEntryNames_.contains(entry)) {
            usedEntryNames_.insert(entry);
            if (!sharedArchive_->AddFolder(entry, SavedModificationDateTime(folder->record, request_.fileSystemCode))) {
                failRun(sharedArchiveName_, sharedArchive_->Error());
                outcome.complete = false;
                return outcome;
            }
        }
    }
    outcome.output = outputIndex_;
    // Below the destination: "#Root/..." on disk, the archive's name and
    // the folder inside it in single-archive mode.
    progress_.folder = !shared ? here : here.isEmpty() ? sharedArchiveName_ : joinPath(sharedArchiveName_, here);
    path_.push_back(id);

    // The files go before the sub-folders: with one archive per file they enter their names in
    // usedEntryNames_, and a sub-folder can avoid such a name only if it is there first.
    const FolderOutcome own = saveItems(children, fd, here, folderDeleted);
    outcome.complete = own.complete;
    outcome.any = own.any;

    for (const WalkItem& child : children) {
        if (stopRequested()) {
            outcome.complete = false;
            break;
        }
        if (!folderPasses(child)) continue;
        const std::uint32_t childId = child.record.Id;
        // A folder listed below itself (a damaged medium) is not entered again.
        if (std::find(path_.begin(), path_.end(), childId) != path_.end()) continue;
        FolderOutcome sub;
        if (depth + 1 >= kMaxFolderDepth) {
            failFolder(childId, joinPath(here, SafeComponent(child.name)), tr("the folders nest too deep"), depth + 1);
            sub.complete = false;
        } else {
            sub = saveFolderTree(&child, childId, fd, here, (child.record.Flags & kFlagDeleted) != 0, depth + 1);
        }
        // One incomplete sub-folder makes the folders above it incomplete too, and one handled
        // file makes them count as having something. A sub-folder with neither gets no code, so it
        // keeps its check mark as it was.
        outcome.complete = outcome.complete && sub.complete;
        outcome.any = outcome.any || sub.any;
        // The sub-folder's own check code.
        if (child.ref && (sub.complete || sub.any))
            setCode(child.ref, SavingCheckChange{childId, sub.complete ? kUnchecked : kPartlyChecked, true}, 0,
                    sub.output);
    }
    // A stop that arrives during the last child is not seen by the test at the top of the loop, so
    // it is tested once more; otherwise this folder could be taken as complete.
    if (stopRequested()) outcome.complete = false;
    path_.pop_back();
    outputIndex_ = parentOutput;
    if (fd >= 0) ::close(fd);
    return outcome;
}

QSavingFilesThread::FolderOutcome QSavingFilesThread::saveItems(const std::vector<WalkItem>& children, int dirFd,
                                                                const QString& relPath, bool folderDeleted)
{
    FolderOutcome outcome;
    GlobalApp& g = App();
    for (const WalkItem& child : children) {
        if (stopRequested()) {
            outcome.complete = false;
            break;
        }
        const FoundItemRecord& r = child.record;
        if (r.Attributes & kAttrFolder) continue;
        if (!selected(child)) continue;
        if (!GlobalApp::ExtensionInList(child.name, request_.filterList, request_.filterMode != 0)) {
            // Left out by the filter: left as it is.
            outcome.complete = false;
            continue;
        }
        const bool deleted = (r.Flags & kFlagDeleted) != 0;
        // Option 0 leaves out deleted files and option 2 the ones not deleted; with another value
        // both kinds are saved.
        const bool leftOut = (request_.recoveryOption == 0 && deleted) || (request_.recoveryOption == 2 && !deleted);
        const FileResult result = leftOut ? FileResult::Unwritten : saveFile(child, dirFd, relPath, folderDeleted);
        ++filesSeen_;
        progress_.filesDone = filesSeen_;
        // A file saved in part, with guessed bytes, skipped or failed keeps its check mark, so it
        // stays selected, and its folder ends up partly checked at best. A file the recovery
        // option left out is unchecked like a saved one; its output is -1, so no lost output can
        // hold its code back.
        if (result == FileResult::Saved || result == FileResult::Unwritten) {
            handled(child, result == FileResult::Saved ? outputIndex_ : -1);
            outcome.any = true;
        } else {
            outcome.complete = false;
        }
        sendProgress(false);
        // "Save this file, then stop."
        if (stopAnswer_ == 1) g.SetStopRequested();
        stopAnswer_ = -1;
    }
    return outcome;
}

void QSavingFilesThread::handled(const WalkItem& item, int output)
{
    if (!item.ref) return;
    if (request_.view == 3 && !item.record.DeletedListMember) return;
    setCode(item.ref, SavingCheckChange{item.record.Id, kUnchecked, false}, item.record.Size, output);
}

// Codes are only queued during the walk. Whether an output is still there is known after
// checkOutputs, and a code applied before that would uncheck files that have been lost.
void QSavingFilesThread::setCode(FoundItemRef* ref, const SavingCheckChange& change, std::uint64_t size, int output)
{
    pendingCodes_.push_back(PendingCode{ref, change, size, output});
}

void QSavingFilesThread::applyCode(FoundItemRef* ref, const SavingCheckChange& change, std::uint64_t size)
{
    const int view = request_.view;
    if (view < 1 || view > 3) return;
    if (change.folder) {
        const FoundItemRecord& r = ref->Record();
        const std::uint8_t now = view == 2 ? r.CheckTypes : view == 3 ? r.CheckDeleted : r.CheckTree;
        // A folder is never checked again, only less.
        if (now == change.code || (now == kUnchecked && change.code == kPartlyChecked)) return;
    } else {
        GlobalApp& g = App();
        reduce<std::uint64_t>(g.SelectedBytes, size);
        reduce<std::uint32_t>(g.SelectedEntryCount, 1);
    }
    ref->SetCheckCode(view, change.code);
    changes_.append(change);
    flushChanges(false);
}

// Registers a folder or archive and returns its index. A parent is registered before what lies in
// it, so its index is lower than its children's; the loops in checkOutputs and applyCodes rely on
// that. The identity is taken from the open descriptor, so it belongs to what is really written
// to.
int QSavingFilesThread::addOutput(int fd, const QString& path, int parent)
{
    Output out;
    out.path = path;
    out.parent = parent;
    out.identity = IdentityOfDescriptor(fd).value_or(FileIdentity{});
    outputs_.push_back(out);
    return int(outputs_.size()) - 1;
}

void QSavingFilesThread::checkOutputs()
{
    if (outputs_.empty()) return;
    // Found again from the destination's path, as the user will look.
    const int destFd = ::open(NameBytes(request_.destination).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    // Going upwards, a parent is judged before its children, so the loss of a folder passes down
    // to what lies below it without further lookups.
    for (std::size_t i = 0; i < outputs_.size(); ++i) {
        Output& out = outputs_[i];
        if (out.gone) continue;
        if (out.parent >= 0 && outputs_[std::size_t(out.parent)].gone) {
            out.gone = true;
            continue;
        }
        // The path alone is not enough: another folder could stand there by now, so device and
        // inode have to match those noted when the output was opened. A link is not followed, and
        // when the destination cannot be opened nothing counts as found.
        const bool found = destFd >= 0 &&
                           (out.path.isEmpty() ? ::fstat(destFd, &st)
                                               : ::fstatat(destFd, NameBytes(out.path).constData(), &st,
                                                           AT_SYMLINK_NOFOLLOW)) == 0 &&
                           st.st_dev == out.identity.dev && st.st_ino == out.identity.ino;
        out.gone = !found;
    }
    if (destFd >= 0) ::close(destFd);
    // What was saved into an output that is gone is lost: counted as not
    // saved, one line for the outermost such output.
    std::vector<std::uint32_t> lostFiles(outputs_.size(), 0);
    QMutexLocker lock(&summaryMutex_);
    // Going downwards, children come before their parent, so their losses add up in it. If #Root/a
    // with 2 files and #Root/a/b with 3 are gone, b passes 3 to a, and a gets one line for 5
    // files.
    for (std::size_t i = outputs_.size(); i-- > 0;) {
        Output& out = outputs_[i];
        if (!out.gone) continue;
        summary_.saved -= std::min(summary_.saved, out.saved);
        summary_.partial -= std::min(summary_.partial, out.partial);
        summary_.guessed -= std::min(summary_.guessed, out.guessed);
        summary_.savedBytes -= std::min(summary_.savedBytes, out.savedBytes);
        summary_.failed += out.saved + out.partial + out.guessed;
        lostFiles[i] += out.saved + out.partial + out.guessed;
        const bool outermost = out.parent < 0 || !outputs_[std::size_t(out.parent)].gone;
        if (!outermost) {
            lostFiles[std::size_t(out.parent)] += lostFiles[i];
            continue;
        }
        const QString where = out.path.isEmpty() ? request_.destination : out.path;
        const QString why = out.why.isEmpty() ? tr("removed or moved while saving") : out.why;
        if (lostFiles[i])
            summary_.failedItems.append(
                SavingItemNote{where, lostFiles[i] == 1
                                          ? tr("1 file saved there is not there any more: %1").arg(why)
                                          : tr("%1 files saved there are not there any more: %2").arg(lostFiles[i]).arg(why)});
        if (summary_.runError.isEmpty())
            summary_.runError = tr("What was saved is not where it was written: %1 was %2.").arg(where, why);
    }
}

void QSavingFilesThread::applyCodes()
{
    // A folder with a lost output below it is saved only in part.
    std::vector<bool> lostBelow(outputs_.size(), false);
    for (std::size_t i = outputs_.size(); i-- > 0;)
        if ((outputs_[i].gone || lostBelow[i]) && outputs_[i].parent >= 0) lostBelow[std::size_t(outputs_[i].parent)] = true;
    for (PendingCode p : pendingCodes_) {
        // Output -1: a file the recovery option left out, nothing written.
        if (p.output >= 0) {
            const std::size_t i = std::size_t(p.output);
            // Items of a lost output keep their codes and the selected totals are not reduced for
            // them, so they are still selected after the run.
            if (outputs_[i].gone) continue;
            if (p.change.folder && p.change.code == kUnchecked && lostBelow[i]) p.change.code = kPartlyChecked;
        }
        applyCode(p.ref, p.change, p.size);
    }
    pendingCodes_.clear();
}

// Writes the full list to the destination when it is longer than the summary shows. It works on a
// copy of the summary, and its own failure is put in reportError instead of runError, because the
// files themselves are already saved.
void QSavingFilesThread::writeReport()
{
    SavingSummary summary = Summary();
    if (summary.ListedItems() <= SavingSummary::kShownItems) return;
    const int destFd = ::open(NameBytes(request_.destination).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QString error;
    QString name = QString::fromLatin1(kReportName);
    if (destFd < 0) {
        error = ErrnoText(errno);
    } else {
        int lookup = 0;
        if (NameStateAt(destFd, name, &lookup) != NameState::Free && !lookup)
            name = FirstFreeCopyName(destFd, name, 0, &lookup);
        int fd = -1;
        TempFile temp;
        if (lookup) {
            error = ErrnoText(lookup);
        } else if (temp = createTemp(destFd, fd); fd < 0) {
            error = ErrnoText(errno);
        } else {
            FileSink sink(fd);
            const QByteArray text = summary.Text(0).toUtf8() + '\n';
            NameChoice choice;
            choice.name = name;
            int e = 0;
            if (!sink.Write(reinterpret_cast<const std::uint8_t*>(text.constData()), std::size_t(text.size())) ||
                !sink.Finish()) {
                e = sink.Error();
            } else if (placeFile(QString(), temp, choice, false, e) != Placed::Done && !e) {
                e = EEXIST;
            }
            if (e) {
                dropTemp(temp);
                error = ErrnoText(e);
            }
            name = choice.name;
        }
        ::close(destFd);
    }
    QMutexLocker lock(&summaryMutex_);
    if (error.isEmpty()) summary_.reportPath = QDir(request_.destination).filePath(name);
    else summary_.reportError = error;
}

// Lists the selected files below a folder that could not be created or lies too deep, without
// saving them. depth goes on from the caller's, and the limit of kMaxFolderDepth + 8 bounds the
// recursion: a folder refused at depth 512 is still listed down to depth 520.
void QSavingFilesThread::failFolder(std::uint32_t id, const QString& relPath, const QString& reason, int depth)
{
    // Every selected file below the folder is listed as not saved.
    if (depth > kMaxFolderDepth + 8) return;
    path_.push_back(id);
    for (const WalkItem& child : collectChildren(id)) {
        if (child.record.Attributes & kAttrFolder) {
            // The test against path_ keeps a folder listed below itself from being entered again.
            // The unary plus turns the id into a temporary value, so std::find does not get a
            // reference into the record.
            if (folderPasses(child) && std::find(path_.begin(), path_.end(), +child.record.Id) == path_.end())
                failFolder(child.record.Id, joinPath(relPath, SafeComponent(child.name)), reason, depth + 1);
            continue;
        }
        if (!selected(child)) continue;
        ++filesSeen_;
        QMutexLocker lock(&summaryMutex_);
        ++summary_.failed;
        summary_.failedItems.append(SavingItemNote{joinPath(relPath, SafeComponent(child.name)), reason});
    }
    path_.pop_back();
}

void QSavingFilesThread::listItem(QList<SavingItemNote>& list, const QString& path, const QString& reason)
{
    QMutexLocker lock(&summaryMutex_);
    list.append(SavingItemNote{path, reason});
}

void QSavingFilesThread::noteRenamed(const QString& path, const QString& original, bool folder)
{
    QMutexLocker lock(&summaryMutex_);
    if (!folder) ++summary_.renamed;
    summary_.renamedItems.append(
        SavingItemNote{folder ? path + u'/' : path, tr("named \"%1\" on the medium").arg(ShownName(original))});
}

// The first error is kept and later ones do not replace it. Setting it makes stopRequested true,
// so the loops end before the next file.
void QSavingFilesThread::failRun(const QString& path, int error)
{
    QMutexLocker lock(&summaryMutex_);
    if (!summary_.runError.isEmpty()) return;
    summary_.runError = tr("Saving stopped: the destination cannot be written (%1) at %2").arg(ErrnoText(error), path);
}

// ---------------------------------------------------------------- names

void QSavingFilesThread::setDecision(int which)
{
    // At most one entry of the six is 1, in the order skip, skip all, rename, rename all,
    // overwrite, overwrite all. An index outside 0 to 5 clears them all.
    std::array<std::uint8_t, 6>& d = App().FileExistDecision;
    d.fill(0);
    if (which >= 0 && which < 6) d[std::size_t(which)] = 1;
}

// Chooses the name for a file and returns either a name, with replace set when a regular file is
// to be overwritten, or skip, or an error. Nothing is created here, so the name can be taken
// before the file is placed; placeFile notices that and comes back to this method.
QSavingFilesThread::NameChoice QSavingFilesThread::resolveName(int dirFd, const QString& relPath, const QString& name)
{
    NameChoice choice;
    // A lookup that failed: nothing is chosen, the caller lists the error.
    const auto failed = [&choice](int error) {
        choice = NameChoice{};
        choice.error = error ? error : EIO;
        return choice;
    };
    // The first free copy name, or the failure of its search.
    const auto copyName = [&](const QString& of, QString& out) {
        int error = 0;
        out = FirstFreeCopyName(dirFd, of, 0, &error);
        return error;
    };
    QString wanted = name;
    int lookup = 0;
    NameState state = NameStateAt(dirFd, wanted, &lookup);
    // One pass more than the 64 questions is allowed, so that the answer to the last question
    // still takes effect: a free name typed there or an answer for all files is acted on in the
    // next pass. A name still taken then is skipped.
    for (int asked = 0; asked <= kMaxClashQuestions; ++asked) {
        if (state == NameState::Unknown) return failed(lookup);
        if (state == NameState::Free) {
            choice.name = wanted;
            return choice;
        }
        if (overwriteAll_) {
            // Only a regular file is replaced; a link or a folder never is.
            if (state == NameState::RegularFile) {
                choice.name = wanted;
                choice.replace = true;
            } else if (const int e = copyName(wanted, choice.name)) {
                return failed(e);
            }
            return choice;
        }
        if (renameAll_) {
            if (const int e = copyName(wanted, choice.name)) return failed(e);
            return choice;
        }
        if (skipAll_) break;
        if (asked == kMaxClashQuestions) break;
        QString proposal;
        if (const int e = copyName(wanted, proposal)) return failed(e);
        const SavingAnswerer::ClashAnswer answer = request_.answerer->AskNameClash(relPath, wanted, proposal);
        switch (answer.choice) {
        case SavingAnswerer::ClashChoice::Dismissed:
        case SavingAnswerer::ClashChoice::Skip:
            setDecision(0);
            choice.skip = true;
            return choice;
        // The break leaves the switch and not the loop: for the three answers that hold for all
        // files the next pass finds the flag set and settles this same name by it.
        case SavingAnswerer::ClashChoice::SkipAll:
            setDecision(1);
            skipAll_ = true;
            break;
        case SavingAnswerer::ClashChoice::Rename: {
            setDecision(2);
            const QString typed = answer.name.trimmed();
            if (typed.isEmpty()) continue;  // no name: asked again
            wanted = SafeComponent(typed);
            state = NameStateAt(dirFd, wanted, &lookup);  // a name that exists is asked about again
            continue;
        }
        case SavingAnswerer::ClashChoice::RenameAll:
            setDecision(3);
            renameAll_ = true;
            break;
        case SavingAnswerer::ClashChoice::Overwrite:
            setDecision(4);
            // A link or a folder is not overwritten even when asked for; the file then takes the
            // copy name that was offered with the question.
            if (state == NameState::RegularFile) {
                choice.name = wanted;
                choice.replace = true;
            } else {
                choice.name = proposal;
            }
            return choice;
        case SavingAnswerer::ClashChoice::OverwriteAll:
            setDecision(5);
            overwriteAll_ = true;
            break;
        }
    }
    choice.skip = true;
    return choice;
}

// writerFd is a second descriptor for the same file: the writer works with it while temp keeps its
// own for placeFile. On failure writerFd is -1 and errno still holds the first cause, since
// dropTemp could change it.
QSavingFilesThread::TempFile QSavingFilesThread::createTemp(int dirFd, int& writerFd)
{
    TempFile temp = temps_.Create(dirFd);
    writerFd = temp.fd < 0 ? -1 : ::dup(temp.fd);
    if (writerFd < 0) {
        const int error = errno;
        dropTemp(temp);
        errno = error;
    }
    return temp;
}

void QSavingFilesThread::dropTemp(TempFile& temp)
{
    temps_.Drop(temp);
}

int QSavingFilesThread::nameTemp(TempFile& temp, const QByteArray& to, bool replace)
{
    return temps_.Name(temp, to, replace);
}

int QSavingFilesThread::renameInto(int dirFd, const QByteArray& from, const QByteArray& to, bool replace)
{
    if (replace) return ::renameat(dirFd, from.constData(), dirFd, to.constData());
    return RenameWithoutReplacing(dirFd, from.constData(), to.constData(), &noReplaceUnsupported_);
}

// Gives the finished temporary file its name. On Done, choice.name is the name it got, which can
// differ from the one passed in. On Skipped or Failed the caller has to drop the temporary file,
// and for Failed error tells why. The four tries bound the loop when names are taken again and
// again meanwhile; it then ends in EEXIST.
QSavingFilesThread::Placed QSavingFilesThread::placeFile(const QString& relPath, TempFile& temp, NameChoice& choice,
                                                         bool ask, int& error)
{
    const int dirFd = temp.dirFd;
    // A named file is closed first: what the close finds wrong is found
    // before the file takes its name.
    if (!temp.name.isEmpty() && temp.fd >= 0) {
        const int fd = temp.fd;
        temp.fd = -1;
        if (::close(fd) != 0) {
            error = errno;
            return Placed::Failed;
        }
    }
    bool portable = false;
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (nameTemp(temp, NameBytes(choice.name), choice.replace) == 0) {
            if (temp.fd >= 0) ::close(temp.fd);
            temp.fd = -1;
            return Placed::Done;
        }
        error = errno;
        QString next = choice.name;
        if (error == EEXIST && !choice.replace) {
            // Taken since the name was chosen.
        } else if (!portable && NameRefused(dirFd, error)) {
            portable = true;
            next = portableRetryName(choice.name, error);
            if (next == choice.name) return Placed::Failed;
            // Leave to replace a file was given for the old name, so it is not carried over to the
            // portable one, which may belong to another file.
            choice = NameChoice{};
            choice.name = next;
            int lookup = 0;
            if (NameStateAt(dirFd, next, &lookup) == NameState::Free) continue;
            if (lookup) {
                error = lookup;
                return Placed::Failed;
            }
        } else {
            return Placed::Failed;
        }
        if (!ask) return Placed::Skipped;
        choice = resolveName(dirFd, relPath, next);
        if (choice.error) {
            error = choice.error;
            return Placed::Failed;
        }
        if (choice.skip) return Placed::Skipped;
    }
    error = EEXIST;
    return Placed::Failed;
}

// ---------------------------------------------------------------- files

bool QSavingFilesThread::continueAfterReadError(const WalkItem& item, const ItemGap& gap)
{
    // An answer "for all files" stands for the rest of the run.
    if (!readErrorForAll_) {
        // The message names a sector of the disc: the gap's byte offset plus DataOffset is divided
        // by the sector's bytes and added to Start. With Start 1000 and DataOffset 0, a gap at
        // byte 4096 of a data file is in sector 1002; for an audio track byte 4704 is in sector
        // 1002 as well.
        const bool audio = (item.record.Attributes & kAttrAudioTrack) != 0;
        const std::uint64_t sectorBytes = audio ? 2352 : 2048;
        const std::uint64_t sector = std::uint64_t(std::uint32_t(item.record.Start)) +
                                     (gap.offset + std::uint64_t(item.record.DataOffset)) / sectorBytes;
        const QString message = tr("This file contains bad sectors.") + u'\n' + tr("Error reading sector: ") +
                                QString::number(sector) + u'\n' +
                                tr("Click 'Continue' to ignore bad sector and save file.") + u' ' +
                                tr("Click 'Ignore' to skip this file.");
        // 10 continues this file and 11 also the later ones; 20 skips this file and 21 also the
        // later ones. With 11 or 21 the question is not put again in this run.
        const int answer = request_.answerer->AskReadError(message);
        switch (answer) {
        case 10: case 20: readErrorAnswer_ = answer; break;
        case 11: case 21:
            readErrorAnswer_ = answer;
            readErrorForAll_ = true;
            break;
        default:
            break;  // closed without an answer: the answer given before holds
        }
    }
    return readErrorAnswer_ != 20 && readErrorAnswer_ != 21;
}

// Called by readItem before a piece of data is passed on. It returns false when the file has to
// end at once, and notes the answer in stopAnswer_: 0 to go on, 1 to finish this file and then
// stop, 2 to stop now. saveItems acts on 1 once the file is done.
bool QSavingFilesThread::stopCheck(const QString& shownName)
{
    GlobalApp& g = App();
    // The process is asked to end (StopSignals.h): at once, without asking.
    if (cancel_.load() || StopSignalReceived() != 0) {
        stopAnswer_ = 2;
        return false;
    }
    if (!g.AbortFlag()) return true;
    const int answer = request_.answerer->AskStop(shownName);
    switch (answer) {
    case 0:
    case 1:
        stopAnswer_ = answer;
        g.SetWorkerStarted();
        return true;
    case 2:
        stopAnswer_ = 2;
        g.SetStopRequested();
        return false;
    default:
        // Closed without an answer: the request stands and is asked again.
        return true;
    }
}

// Reads one item and passes its bytes to write, returning the reader's result. outcome gets the
// error text, whether a stop cut the file short and whether the gaps were only guesses. A failed
// write also ends the read, so callers look at their writer's own error first. copyRun, given for
// plain files, lets runs be copied without going through write.
int QSavingFilesThread::readItem(const WalkItem& item, bool folderDeleted, const QString& shownName,
                                 const std::function<bool(const std::uint8_t*, std::size_t)>& write,
                                 WriteOutcome& outcome, const ItemRunSink* copyRun)
{
    QString& error = outcome.error;
    bool& stoppedNow = outcome.stoppedNow;
    GapList gaps;
    ItemReadRequest request;
    request.parentDeleted = folderDeleted;
    // Disc files ask what to do at their first unreadable range; the other
    // savers keep zeros there and list the file as partial.
    const bool ask = request_.fileSystemCode == 5;
    bool asked = false;
    request.gaps = [&](const ItemGap& gap) {
        gaps.add(gap);
        if (!ask || gap.reason != ItemGapReason::Unreadable || asked) return true;
        asked = true;
        return continueAfterReadError(item, gap);
    };
    progress_.file = shownName;
    progress_.fileBytes = item.record.Size;
    progress_.fileBytesDone = 0;
    sendProgress(false);
    stoppedNow = false;
    if (IsAudioTrackItem(item.record, request_.fileSystemCode)) {
        // An audio track is saved as a WAVE file: its header first.
        const WaveHeader header = CdAudioWaveHeader(item.record.Size);
        if (!write(header.bytes.data(), header.bytes.size())) return kItemReadFailed;
    }
    // stoppedNow is what tells a stop from a read or write failure afterwards, since the reader
    // sees the same false for a stop and a failed write.
    const ItemDataSink sink = [&](const std::uint8_t* data, std::size_t n) {
        if (!stopCheck(shownName)) {
            stoppedNow = true;
            return false;
        }
        if (!write(data, n)) return false;
        progress_.fileBytesDone += n;
        sendProgress(false);
        return true;
    };
    // A camera movie is rebuilt from its header and its media data: its
    // bytes are put together here, never copied straight from the source.
    const bool cameraMovie = IsCameraMovieItem(item.record, request_.sourceRemovable);
    if (!cameraMovie && copyRun && *copyRun && !kernelCopyRefused_.load()) {
        request.runs = [&](const SourceFileRun& run, std::uint64_t& taken) {
            taken = 0;
            if (!stopCheck(shownName)) {
                stoppedNow = true;
                return false;
            }
            if (!(*copyRun)(run, taken)) return false;
            progress_.fileBytesDone += taken;
            sendProgress(false);
            return true;
        };
    }
    const int result = cameraMovie ? ReadCameraMovie(*request_.scanner, item.record, sink, &error, &request)
                                   : request_.scanner->ReadItemData(item.record, sink, &error, &request);
    // The gap texts replace the reader's own message here. guessedOnly is set when at least one
    // gap was told and each was a guess; it moves the file from the partial list to the guessed
    // one in listOutcome.
    if (result == kItemReadPartial) {
        error = gaps.text();
        outcome.guessedOnly = !gaps.missing();
    }
    return result;
}

// Saves one file in the form the request asks for, then its previews, and counts the result once.
// A preview that fails is listed but changes no count, so the totals speak of the items
// themselves. Previews are left out when the main file was not kept or a stop is due.
QSavingFilesThread::FileResult QSavingFilesThread::saveFile(const WalkItem& item, int dirFd, const QString& relPath,
                                                            bool folderDeleted)
{
    FileResult result;
    if (!request_.zip) result = savePlainFile(item, dirFd, relPath, folderDeleted);
    else if (request_.zipMode == 1) result = saveToSharedArchive(item, relPath, folderDeleted);
    else result = saveToOwnArchive(item, dirFd, relPath, folderDeleted);
    if ((result == FileResult::Saved || result == FileResult::Partial || result == FileResult::Guessed) &&
        !stopRequested())
        savePreviews(item, dirFd, relPath, folderDeleted);
    // The counts are kept twice, in the summary and in the current output, so that checkOutputs
    // can take back what a lost output held. The lock is taken after the save, because the methods
    // called there take it themselves.
    Output* out = outputIndex_ >= 0 ? &outputs_[std::size_t(outputIndex_)] : nullptr;
    QMutexLocker lock(&summaryMutex_);
    switch (result) {
    case FileResult::Saved:
        ++summary_.saved;
        summary_.savedBytes += item.record.Size;
        if (out) {
            ++out->saved;
            out->savedBytes += item.record.Size;
        }
        break;
    case FileResult::Partial:
        ++summary_.partial;
        if (out) ++out->partial;
        break;
    case FileResult::Guessed:
        ++summary_.guessed;
        if (out) ++out->guessed;
        break;
    case FileResult::Failed:
    case FileResult::Stopped: ++summary_.failed; break;
    case FileResult::Skipped: ++summary_.skipped; break;
    case FileResult::Unwritten: break;
    }
    return result;
}

// Wraps fill in one archive entry and returns its read result. The result alone does not show an
// archive error: an entry that could not be opened gives kItemReadFailed, and callers ask the
// archive for its error afterwards.
int QSavingFilesThread::writeEntry(ZipArchive& archive, const QString& name, const WalkItem& item,
                                   std::uint64_t expectedBytes, const std::function<int(const ItemDataSink& write)>& fill)
{
    if (!archive.OpenEntry(name, SavedModificationDateTime(item.record, request_.fileSystemCode), expectedBytes))
        return kItemReadFailed;
    const int read = fill([&archive](const std::uint8_t* data, std::size_t n) { return archive.Write(data, n); });
    if (!archive.Failed()) archive.CloseEntry();
    return read;
}

std::uint64_t QSavingFilesThread::expectedBytes(const WalkItem& item) const
{
    // A rebuilt camera movie is as long as the media data it finds.
    if (IsCameraMovieItem(item.record, request_.sourceRemovable)) return UINT64_MAX;
    return item.record.Size + (IsAudioTrackItem(item.record, request_.fileSystemCode) ? WaveHeader{}.bytes.size() : 0);
}

// The common path for files that get a name of their own: make a temporary file, let write fill
// it, place it, list the result. An existing file to be replaced is left alone until the new
// content is written. choice is a copy because placeFile can change it; an empty itemName leaves
// out the rename note.
QSavingFilesThread::FileResult QSavingFilesThread::writeOutput(int dirFd, const QString& relPath, NameChoice choice,
                                                               bool ask, const QString& itemName,
                                                               const QString& what, const OutputWriter& write)
{
    int fd = -1;
    TempFile temp = createTemp(dirFd, fd);
    if (fd < 0) {
        const int e = errno;
        const QString path = joinPath(relPath, choice.name);
        if (destinationFailure(dirFd, e)) failRun(path, e);
        listItem(summary_.failedItems, path, prefixed(what, tr("cannot be created: %1").arg(ErrnoText(e))));
        return FileResult::Failed;
    }
    const WriteOutcome w = write(fd, choice.name);
    // Tested before the read result, because a failed write makes the reader stop too and would
    // otherwise be listed as a read failure. The errors destinationFailure knows also end the run.
    if (w.writeError) {
        // A write error: the partial file goes.
        dropTemp(temp);
        const QString path = joinPath(relPath, choice.name);
        if (destinationFailure(dirFd, w.writeError)) failRun(path, w.writeError);
        listItem(summary_.failedItems, path, prefixed(what, tr("cannot be written: %1").arg(ErrnoText(w.writeError))));
        return FileResult::Failed;
    }
    // A file cut short because the process is asked to end is not kept.
    if ((w.read == kItemReadFailed && !w.stoppedNow) || (w.stoppedNow && StopSignalReceived() != 0)) {
        dropTemp(temp);
        return listOutcome(joinPath(relPath, choice.name), w, what);
    }
    int error = 0;
    const Placed placed = placeFile(relPath, temp, choice, ask, error);
    const QString path = joinPath(relPath, choice.name);
    if (placed != Placed::Done) {
        dropTemp(temp);
        if (placed == Placed::Skipped) {
            listItem(summary_.skippedItems, path, prefixed(what, tr("a file of that name exists")));
            return FileResult::Skipped;
        }
        if (destinationFailure(dirFd, error)) failRun(path, error);
        listItem(summary_.failedItems, path, prefixed(what, tr("cannot be given its name: %1").arg(ErrnoText(error))));
        return FileResult::Failed;
    }
    if (!itemName.isEmpty() && choice.name != itemName) noteRenamed(path, itemName, false);
    return listOutcome(path, w, what);
}

QSavingFilesThread::FileResult QSavingFilesThread::listOutcome(const QString& path, const WriteOutcome& w,
                                                               const QString& what)
{
    // A stop is tested first, as it can make the read fail too and would then be listed as a read
    // error.
    if (w.stoppedNow) {
        // "Abort immediately": what was written stays.
        listItem(summary_.failedItems, path, prefixed(what, tr("stopped before its end")));
        return FileResult::Stopped;
    }
    if (w.read == kItemReadFailed) {
        listItem(summary_.failedItems, path, prefixed(what, w.error));
        return FileResult::Failed;
    }
    if (w.read == kItemReadPartial && w.guessedOnly) {
        listItem(summary_.guessedItems, path, prefixed(what, w.error));
        return FileResult::Guessed;
    }
    if (w.read == kItemReadPartial) {
        listItem(summary_.partialItems, path, prefixed(what, w.error));
        return FileResult::Partial;
    }
    return FileResult::Saved;
}

QSavingFilesThread::FileResult QSavingFilesThread::nameNotChosen(int dirFd, const QString& path, int error,
                                                                 const QString& what)
{
    // Every copy name is taken, or the destination answered neither
    // "exists" nor "no such name": the file is not written, and a
    // destination that is gone ends the run.
    if (error == EEXIST) {
        listItem(summary_.failedItems, path,
                 prefixed(what, tr("no free name is left (Copy1_ to Copy%1_ are taken)").arg(kMaxCopyNumber)));
        return FileResult::Failed;
    }
    if (destinationFailure(dirFd, error)) failRun(path, error);
    listItem(summary_.failedItems, path, prefixed(what, tr("its name cannot be looked up: %1").arg(ErrnoText(error))));
    return FileResult::Failed;
}

QSavingFilesThread::FileResult QSavingFilesThread::savePlainFile(const WalkItem& item, int dirFd,
                                                                 const QString& relPath, bool folderDeleted)
{
    const QString itemName = OutputName(item.record, item.name, request_.fileSystemCode);
    const QString wanted = SafeComponent(itemName);
    const NameChoice choice = resolveName(dirFd, relPath, wanted);
    if (choice.error) return nameNotChosen(dirFd, joinPath(relPath, wanted), choice.error, QString());
    if (choice.skip) {
        listItem(summary_.skippedItems, joinPath(relPath, wanted), tr("a file of that name exists"));
        return FileResult::Skipped;
    }
    return writeOutput(dirFd, relPath, choice, true, itemName, QString(), [&](int fd, const QString& name) {
        FileSink sink(fd);
        WriteOutcome w;
        const ItemRunSink copyRun = sink.AsRunSink();
        w.read = readItem(item, folderDeleted, name,
                          [&sink](const std::uint8_t* data, std::size_t n) { return sink.Write(data, n); }, w,
                          &copyRun);
        if (sink.RunsRefused()) kernelCopyRefused_ = true;
        // A file cut by a stop is finished like a whole one, since writeOutput may keep it; a
        // failed read or write is aborted. The error is read afterwards, so one that shows up only
        // while finishing counts as a write error.
        if (!sink.Failed() && (w.read != kItemReadFailed || w.stoppedNow))
            sink.Finish(SavedModificationTime(item.record, request_.fileSystemCode));
        else sink.Abort();
        w.writeError = sink.Error();
        return w;
    });
}

QSavingFilesThread::FileResult QSavingFilesThread::saveToOwnArchive(const WalkItem& item, int dirFd,
                                                                    const QString& relPath, bool folderDeleted)
{
    const QString zip = QStringLiteral(".zip");
    const QString itemName = OutputName(item.record, item.name, request_.fileSystemCode);
    // Room for the four characters of .zip is reserved in the name, so that a shortened name with
    // its ending still fits the limit. A file a.txt gives a.txt.zip.
    const QString wanted = SafeComponent(itemName, int(zip.size())) + zip;
    const NameChoice choice = resolveName(dirFd, relPath, wanted);
    if (choice.error) return nameNotChosen(dirFd, joinPath(relPath, wanted), choice.error, QString());
    if (choice.skip) {
        listItem(summary_.skippedItems, joinPath(relPath, wanted), tr("a file of that name exists"));
        return FileResult::Skipped;
    }
    return writeOutput(dirFd, relPath, choice, true, itemName + zip, QString(), [&](int fd, const QString& name) {
        // The entry has the name the plain file would have; an archive
        // named otherwise gives it its name, less ".zip": "Copy1_a.txt.zip"
        // holds "Copy1_a.txt".
        QString entryName = SafeComponent(itemName);
        if (name != wanted)
            entryName = name.size() > zip.size() && name.endsWith(zip, Qt::CaseInsensitive) ? name.chopped(zip.size()) : name;
        // saveFolderTree looks here before it names a sub-folder, so extracting this archive in
        // place does not meet a folder of the same name.
        usedEntryNames_.insert(joinPath(relPath, entryName));
        ZipArchive archive(fd, request_.zipLevel, deflatePool_.get());
        WriteOutcome w;
        w.read = writeEntry(archive, entryName, item, expectedBytes(item), [&](const ItemDataSink& write) {
            return readItem(item, folderDeleted, name, write, w);
        });
        archive.Close();
        w.writeError = archive.Error();
        return w;
    });
}

// Adds one file to the archive that saveAsZip opened. No question is asked about a clash, as the
// names in the archive are the run's own: a second a.txt in one folder becomes Copy1_a.txt and is
// listed as renamed.
QSavingFilesThread::FileResult QSavingFilesThread::saveToSharedArchive(const WalkItem& item, const QString& relPath,
                                                                       bool folderDeleted)
{
    const QString itemName = OutputName(item.record, item.name, request_.fileSystemCode);
    const QString safe = SafeComponent(itemName);
    QString name = safe;
    // A name met before in this folder of the archive (a file or a
    // folder): the first free copy name.
    for (int n = 1; entryTaken(joinPath(relPath, name)); ++n) name = CopyName(n, safe);
    const QString entry = joinPath(relPath, name);
    usedEntryNames_.insert(entry);
    if (name != itemName) noteRenamed(entry, itemName, false);
    WriteOutcome w;
    w.read = writeEntry(*sharedArchive_, entry, item, expectedBytes(item), [&](const ItemDataSink& write) {
        return readItem(item, folderDeleted, entry, write, w);
    });
    if (sharedArchive_->Failed()) {
        // The archive cannot go on: the run ends.
        failRun(sharedArchiveName_, sharedArchive_->Error());
        listItem(summary_.failedItems, entry, tr("cannot be written: %1").arg(sharedArchive_->ErrorText()));
        return FileResult::Failed;
    }
    // An entry not read in full stays, empty or cut, and is listed.
    return listOutcome(entry, w, QString());
}

// ---------------------------------------------------------------- embedded previews

void QSavingFilesThread::savePreviews(const WalkItem& item, int dirFd, const QString& relPath, bool folderDeleted)
{
    const FoundItemRecord& r = item.record;
    // Carved pictures of the disk file systems carry them; 0 means absent.
    if (request_.fileSystemCode == 5 || !(r.Flags & kFlagContiguous)) return;
    if (r.Preview1Offset && r.Preview1Length)
        savePreview(item, 1, r.Preview1Offset, r.Preview1Length, dirFd, relPath, folderDeleted);
    if (r.Preview2Offset && r.Preview2Length)
        savePreview(item, 2, r.Preview2Offset, r.Preview2Length, dirFd, relPath, folderDeleted);
}

int QSavingFilesThread::readPreview(const WalkItem& item, std::uint32_t offset, std::uint32_t length,
                                    bool folderDeleted,
                                    const std::function<bool(const std::uint8_t*, std::size_t)>& write,
                                    WriteOutcome& outcome)
{
    QString& error = outcome.error;
    GapList gaps;
    ItemReadRequest request;
    request.parentDeleted = folderDeleted;
    request.offset = offset;
    request.length = length;
    request.gaps = [&gaps](const ItemGap& gap) {
        gaps.add(gap);
        return true;
    };
    // The first three bytes are held back until the repair can see them.
    std::array<std::uint8_t, 3> head{};
    std::size_t held = 0;
    bool flushed = false;
    const auto flush = [&]() {
        flushed = true;
        QByteArray start(reinterpret_cast<const char*>(head.data()), qsizetype(held));
        RepairEmbeddedJpeg(start, item.name);
        return write(reinterpret_cast<const std::uint8_t*>(start.constData()), std::size_t(start.size()));
    };
    const ItemDataSink sink = [&](const std::uint8_t* data, std::size_t n) {
        if (!flushed) {
            // The incoming pieces may split the head. With 2 bytes and then 10, the first piece is
            // held whole; the second gives 1 byte to complete the head, the repaired head is
            // written, and the other 9 follow directly.
            const std::size_t take = std::min(n, head.size() - held);
            std::copy(data, data + take, head.begin() + std::ptrdiff_t(held));
            held += take;
            data += take;
            n -= take;
            if (held < head.size()) return true;
            if (!flush()) return false;
        }
        return n == 0 || write(data, n);
    };
    int result = request_.scanner->ReadItemData(item.record, sink, &error, &request);
    // A preview shorter than three bytes has not filled the head, so what is held goes out here. A
    // failure to write it is returned as a failed read.
    if (!flushed && held && !flush()) result = kItemReadFailed;
    if (result == kItemReadPartial) {
        error = gaps.text();
        outcome.guessedOnly = !gaps.missing();
    }
    return result;
}

void QSavingFilesThread::savePreview(const WalkItem& item, int which, std::uint32_t offset, std::uint32_t length,
                                     int dirFd, const QString& relPath, bool folderDeleted)
{
    const QString prefix = which == 1 ? QStringLiteral("T1-") : QStringLiteral("T2-");
    const bool ownArchive = request_.zip && request_.zipMode == 0;
    const QString zip = ownArchive ? QStringLiteral(".zip") : QString();
    // The picture IMG.CR2 gives T1-IMG.jpg first; if that is taken and the record's Start is 5000,
    // T1-5000-IMG.jpg is tried.
    const QString first = SafeComponent(PreviewName(prefix, item.name), int(zip.size()));
    // A name already taken (two pictures of one name in a folder) gives the
    // preview the picture's start in its name; when that is taken too, the
    // preview is left out.
    const QString second = SafeComponent(PreviewName(prefix + QString::number(item.record.Start) + u'-', item.name),
                                         int(zip.size()));
    const QString what = tr("embedded preview");
    // Widened to 64 bits before the sum, because two 32-bit values can wrap: 4294967000 + 1000
    // would come out as 704 and pass as inside the picture.
    if (std::uint64_t(offset) + length > item.record.Size) {
        listItem(summary_.failedItems, joinPath(relPath, first), tr("%1 lies past the end of the picture").arg(what));
        return;
    }
    if (request_.zip && request_.zipMode == 1) {
        QString entry = joinPath(relPath, first);
        if (entryTaken(entry)) entry = joinPath(relPath, second);
        if (entryTaken(entry)) {
            listItem(summary_.skippedItems, entry, tr("a file of that name exists"));
            return;
        }
        usedEntryNames_.insert(entry);
        WriteOutcome w;
        w.read = writeEntry(*sharedArchive_, entry, item, length, [&](const ItemDataSink& write) {
            return readPreview(item, offset, length, folderDeleted, write, w);
        });
        if (sharedArchive_->Failed()) failRun(sharedArchiveName_, sharedArchive_->Error());
        else listOutcome(entry, w, what);
        return;
    }
    NameChoice choice;
    choice.name = first + zip;
    int lookup = 0;
    // A failed lookup is not taken for a used name: the second name is tried only when the first
    // is known to exist, and an error goes to nameNotChosen below.
    if (NameStateAt(dirFd, choice.name, &lookup) != NameState::Free && !lookup) choice.name = second + zip;
    if (!lookup && NameStateAt(dirFd, choice.name, &lookup) != NameState::Free && !lookup) {
        listItem(summary_.skippedItems, joinPath(relPath, choice.name), tr("a file of that name exists"));
        return;
    }
    if (lookup) {
        nameNotChosen(dirFd, joinPath(relPath, choice.name), lookup, what);
        return;
    }
    // The arguments false and an empty item name mean that a name taken meanwhile leaves the
    // preview out without a question, and that a preview is not listed as renamed.
    writeOutput(dirFd, relPath, choice, false, QString(), what, [&](int fd, const QString& name) {
        WriteOutcome w;
        const auto read = [&](const ItemDataSink& write) {
            return readPreview(item, offset, length, folderDeleted, write, w);
        };
        if (!ownArchive) {
            FileSink sink(fd);
            w.read = read([&sink](const std::uint8_t* data, std::size_t n) { return sink.Write(data, n); });
            if (sink.Failed() || w.read == kItemReadFailed) sink.Abort();
            else sink.Finish(SavedModificationTime(item.record, request_.fileSystemCode));
            w.writeError = sink.Error();
            return w;
        }
        const QString entryName = name.chopped(zip.size());
        usedEntryNames_.insert(joinPath(relPath, entryName));
        ZipArchive archive(fd, request_.zipLevel, deflatePool_.get());
        w.read = writeEntry(archive, entryName, item, length, read);
        archive.Close();
        w.writeError = archive.Error();
        return w;
    });
}

// Saves the run into one archive. It is written to a temporary file and gets its name after it has
// been closed without error, so a failure before that leaves the chosen name as it was. The name
// is settled before the walk, so a refusal costs no reading of the source.
QSavingFilesThread::FolderOutcome QSavingFilesThread::saveAsZip(int destFd)
{
    FolderOutcome none;
    none.complete = false;
    const QString archiveName = QStringLiteral("Recovered Data.zip");
    NameChoice choice = resolveName(destFd, QString(), archiveName);
    if (choice.error) {
        QMutexLocker lock(&summaryMutex_);
        summary_.runError = tr("The archive %1 cannot be created: %2").arg(archiveName, ErrnoText(choice.error));
        return none;
    }
    if (choice.skip) {
        // Nothing is written: every marked file stays as it is.
        listItem(summary_.skippedItems, archiveName, tr("a file of that name exists"));
        return none;
    }
    int fd = -1;
    TempFile temp = createTemp(destFd, fd);
    if (fd < 0) {
        const int error = errno;
        QMutexLocker lock(&summaryMutex_);
        summary_.runError = tr("The archive %1 cannot be created: %2").arg(choice.name, ErrnoText(error));
        return none;
    }
    // Every file of the run goes into the archive: its output.
    const int output = addOutput(fd, choice.name, outputIndex_);
    outputIndex_ = output;
    ZipArchive archive(fd, request_.zipLevel, deflatePool_.get());
    sharedArchive_ = &archive;
    sharedArchiveName_ = choice.name;
    FolderOutcome outcome = saveFolderTree(nullptr, request_.rootId, destFd, QString(), false, 0);
    sharedArchive_ = nullptr;
    int error = 0;
    Placed placed = Placed::Failed;
    // The archive of a run the process is asked to end (StopSignals.h)
    // is not complete: it goes.
    if (StopSignalReceived() != 0) error = EINTR;
    else if (archive.Close()) placed = placeFile(QString(), temp, choice, true, error);
    else error = archive.Error();
    if (placed != Placed::Done) {
        // Without its directory, or without its name, the archive is
        // unusable: nothing in it counts.
        dropTemp(temp);
        if (placed == Placed::Skipped) listItem(summary_.skippedItems, choice.name, tr("a file of that name exists"));
        else failRun(choice.name, error);
        // Marked by hand, because checkOutputs passes over outputs already gone and uses why in
        // its line. It then moves the files counted as saved to failed, and applyCodes leaves them
        // checked.
        outputs_[std::size_t(output)].gone = true;
        outputs_[std::size_t(output)].why = placed == Placed::Skipped ? tr("not kept") : tr("not completed");
        return none;
    }
    // checkOutputs looks the archive up by this path, so it has to be the name placeFile ended
    // with, which can differ from the one chosen before the walk.
    outputs_[std::size_t(output)].path = choice.name;
    return outcome;
}

// ---------------------------------------------------------------- reporting

void QSavingFilesThread::sendProgress(bool force)
{
    // Reports within 50 ms of the last one are dropped, not kept for later; a newer report carries
    // the full state, and run() forces the last one so the final figures arrive.
    const qint64 now = progressClock_.elapsed();
    if (!force && now - lastProgressMs_ < kProgressIntervalMs) return;
    lastProgressMs_ = now;
    emit ProgressChanged(progress_);
}

void QSavingFilesThread::flushChanges(bool force)
{
    // With 40 changes after 30 ms nothing is sent; with 40 after 120 ms, or with 512 at once, the
    // batch goes out. The clock is tested only when a change is added, so the last batch depends
    // on the forced call in run().
    if (changes_.isEmpty()) return;
    if (!force && changes_.size() < kChangesBatch && changesClock_.elapsed() < kChangesIntervalMs) return;
    emit CheckStatesChanged(changes_);
    changes_.clear();
    changesClock_.restart();
}
