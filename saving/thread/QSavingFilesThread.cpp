#include "saving/thread/QSavingFilesThread.h"

#include <QCoreApplication>
#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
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
constexpr int kMaxFolderDepth = 512;
constexpr int kMaxClashQuestions = 64;

// Errors of the destination itself: the run cannot go on.
bool destinationFailure(int error)
{
    switch (error) {
    case ENOSPC: case EDQUOT: case EROFS: case EIO: case EACCES: case EPERM: case ENOMEM:
        return true;
    default:
        return false;
    }
}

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
    T now = total.load();
    while (!total.compare_exchange_weak(now, now > by ? T(now - by) : T(0))) {
    }
}

// Gap ranges merged for the summary: "unreadable at bytes 4096-8191".
struct GapList {
    std::vector<ItemGap> gaps;
    void add(const ItemGap& g)
    {
        if (!gaps.empty() && gaps.back().reason == g.reason && gaps.back().offset + gaps.back().length == g.offset)
            gaps.back().length += g.length;
        else
            gaps.push_back(g);
    }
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

bool SavingRequest::SourceIsRemovable(const DriveNode* node)
{
    return node && node->NodeRecord && (node->NodeType == NodeVolume || node->NodeType == NodeImageVolume) &&
           node->NodeRecord->DriveTypeText.contains(QLatin1String("REMOVABLE"), Qt::CaseInsensitive);
}

QString SavingSummary::Text(const std::function<QString(const QString&)>& shown) const
{
    const auto show = [&](const QString& text) { return shown ? shown(text) : text; };
    QStringList lines;
    lines << tr("%1 files saved").arg(saved);
    const auto list = [&](const QList<SavingItemNote>& items, const QString& heading) {
        if (items.isEmpty()) return;
        lines << heading;
        for (const SavingItemNote& n : items)
            lines << (n.reason.isEmpty() ? QStringLiteral("  ") + show(n.path)
                                         : QStringLiteral("  %1: %2").arg(show(n.path), show(n.reason)));
    };
    list(partialItems, tr("%1 files saved in part:").arg(partial));
    list(failedItems, tr("%1 files not saved:").arg(failed));
    list(skippedItems, tr("%1 files skipped:").arg(skipped));
    if (notReached) lines << tr("%1 files not reached").arg(notReached);
    if (stopped) lines << tr("Saving was stopped.");
    if (!runError.isEmpty()) lines << show(runError);
    return lines.join(u'\n');
}

bool IsAudioTrackItem(const FoundItemRecord& record, std::uint8_t fileSystemCode)
{
    return fileSystemCode == 5 && (record.Attributes & kAttrAudioTrack) && !(record.Attributes & kAttrFolder);
}

QString PreviewName(const QString& prefix, const QString& pictureName)
{
    const qsizetype dot = pictureName.lastIndexOf(u'.');
    return prefix + (dot < 0 ? pictureName : pictureName.left(dot)) + QStringLiteral(".jpg");
}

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
    if (isRunning()) {
        cancel_ = true;
        App().SetStopRequested();
    }
    wait();
}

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

bool QSavingFilesThread::stopRequested() const
{
    return cancel_.load() || App().AbortFlag() || !summary_.runError.isEmpty();
}

void QSavingFilesThread::run()
{
    QMutexLocker runLock(&runMutex_);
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
    path_.clear();
    filesSeen_ = 0;
    progress_ = SavingProgress();
    progress_.filesTotal = request_.itemCount;
    progressClock_.start();
    changesClock_.start();
    lastProgressMs_ = -1000;

    emit SetProgressMsg1(tr("Saving Files..."));
    emit SetProgressRange(request_.itemCount);

    const int destFd = ::open(NameBytes(request_.destination).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (destFd < 0) {
        summary_.runError = tr("The destination %1 cannot be opened: %2").arg(request_.destination, ErrnoText(errno));
    } else {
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
            if (root) setCode(root, SavingCheckChange{request_.rootId, outcome.complete ? kUnchecked : kPartlyChecked, true}, 0);
        }
    }

    flushChanges(true);
    {
        QMutexLocker lock(&summaryMutex_);
        summary_.stopped = (cancel_.load() || g.AbortFlag()) && summary_.runError.isEmpty();
        const std::uint32_t met = summary_.saved + summary_.partial + summary_.failed + summary_.skipped;
        summary_.notReached = request_.itemCount > met && (summary_.stopped || !summary_.runError.isEmpty())
                                  ? request_.itemCount - met
                                  : 0;
    }
    sendProgress(true);
    emit SavingFinished(Summary());
    emit ProcessFinish();
    g.SetWorkerEnded();
    running_ = false;
}

// ---------------------------------------------------------------- the walk

std::vector<QSavingFilesThread::WalkItem> QSavingFilesThread::collectChildren(std::uint32_t id) const
{
    std::vector<WalkItem> out;
    FoundItemStore& store = *request_.store;
    const auto lock = store.ReadLock();
    const bool whole = request_.wholeResult;
    const auto partOfSelection = [whole](std::uint8_t code) { return whole || code == kChecked || code == kPartlyChecked; };
    store.ChildrenByParentId().forEachValue(id, [&](FoundItemRef* ref) {
        if (!ref) return true;
        const FoundItemRecord& r = ref->Record();
        bool passes = false;
        switch (request_.view) {
        case 1:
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

int QSavingFilesThread::openFolder(int parentFd, QString& name)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        const QByteArray bytes = NameBytes(name);
        if (::mkdirat(parentFd, bytes.constData(), 0777) != 0 && errno != EEXIST) return -1;
        const int fd = ::openat(parentFd, bytes.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) return fd;
        if (errno != ENOTDIR && errno != ELOOP) return -1;
        // A file or a link holds the name: the folder takes the first free copy name.
        name = FirstFreeCopyName(parentFd, name);
    }
    errno = EEXIST;
    return -1;
}

QSavingFilesThread::FolderOutcome QSavingFilesThread::saveFolderTree(const WalkItem* folder, std::uint32_t id,
                                                                     int parentFd, const QString& relPath,
                                                                     bool folderDeleted, int depth)
{
    FolderOutcome outcome;
    const bool shared = request_.zip && request_.zipMode == 1;
    std::vector<WalkItem> children = collectChildren(id);
    int fd = -1;
    QString here = relPath;
    if (!shared) {
        QString name = folder ? SafeComponent(folder->name) : tr("#Root");
        fd = openFolder(parentFd, name);
        here = joinPath(relPath, name);
        if (fd < 0) {
            // Its files are listed as not saved; a failure of the
            // destination itself also ends the run.
            const int error = errno;
            if (destinationFailure(error)) failRun(here, error);
            failFolder(id, here, tr("the folder cannot be created: %1").arg(ErrnoText(error)), depth);
            outcome.complete = false;
            return outcome;
        }
    } else if (folder) {
        // One entry per folder in the single archive.
        QString entry = here + u'/';
        if (!usedEntryNames_.contains(entry)) {
            usedEntryNames_.insert(entry);
            if (!sharedArchive_->AddFolder(entry, SavedModificationDateTime(folder->record, request_.fileSystemCode))) {
                failRun(QStringLiteral("Recovered Data.zip"), sharedArchive_->Error());
                outcome.complete = false;
                return outcome;
            }
        }
    }
    // Below the destination: "#Root/..." on disk, the archive's name and
    // the folder inside it in single-archive mode.
    progress_.folder = !shared ? here : here.isEmpty() ? sharedArchiveName_ : joinPath(sharedArchiveName_, here);
    path_.push_back(id);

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
        QString name = shared ? SafeComponent(child.name) : QString();
        FolderOutcome sub;
        if (depth + 1 >= kMaxFolderDepth) {
            failFolder(childId, joinPath(here, SafeComponent(child.name)), tr("the folders nest too deep"), depth + 1);
            sub.complete = false;
        } else {
            sub = saveFolderTree(&child, childId, fd, shared ? joinPath(here, name) : here,
                                 (child.record.Flags & kFlagDeleted) != 0, depth + 1);
        }
        outcome.complete = outcome.complete && sub.complete;
        outcome.any = outcome.any || sub.any;
        // The sub-folder's own check code.
        if (child.ref && (sub.complete || sub.any))
            setCode(child.ref, SavingCheckChange{childId, sub.complete ? kUnchecked : kPartlyChecked, true}, 0);
    }
    if (stopRequested()) outcome.complete = false;
    path_.pop_back();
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
        const bool leftOut = (request_.recoveryOption == 0 && deleted) || (request_.recoveryOption == 2 && !deleted);
        const FileResult result = leftOut ? FileResult::Unwritten : saveFile(child, dirFd, relPath, folderDeleted);
        ++filesSeen_;
        progress_.filesDone = filesSeen_;
        if (result == FileResult::Saved || result == FileResult::Unwritten) {
            handled(child);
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

void QSavingFilesThread::handled(const WalkItem& item)
{
    if (!item.ref) return;
    if (request_.view == 3 && !item.record.DeletedListMember) return;
    setCode(item.ref, SavingCheckChange{item.record.Id, kUnchecked, false}, item.record.Size);
}

void QSavingFilesThread::setCode(FoundItemRef* ref, const SavingCheckChange& change, std::uint64_t size)
{
    const int view = request_.view;
    if (view < 1 || view > 3) return;
    if (sharedArchive_) {
        // The single archive counts only once it is closed whole.
        pendingCodes_.push_back(PendingCode{ref, change, size});
        return;
    }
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

void QSavingFilesThread::failFolder(std::uint32_t id, const QString& relPath, const QString& reason, int depth)
{
    // Every selected file below the folder is listed as not saved.
    if (depth > kMaxFolderDepth + 8) return;
    path_.push_back(id);
    for (const WalkItem& child : collectChildren(id)) {
        if (child.record.Attributes & kAttrFolder) {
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

void QSavingFilesThread::failRun(const QString& path, int error)
{
    QMutexLocker lock(&summaryMutex_);
    if (!summary_.runError.isEmpty()) return;
    summary_.runError = tr("Saving stopped: the destination cannot be written (%1) at %2").arg(ErrnoText(error), path);
}

// ---------------------------------------------------------------- names

void QSavingFilesThread::setDecision(int which)
{
    std::array<std::uint8_t, 6>& d = App().FileExistDecision;
    d.fill(0);
    if (which >= 0 && which < 6) d[std::size_t(which)] = 1;
}

QSavingFilesThread::NameChoice QSavingFilesThread::resolveName(int dirFd, const QString& relPath, const QString& name)
{
    NameChoice choice;
    QString wanted = name;
    NameState state = NameStateAt(dirFd, wanted);
    for (int asked = 0; asked <= kMaxClashQuestions; ++asked) {
        if (state == NameState::Free) {
            choice.name = wanted;
            return choice;
        }
        if (overwriteAll_) {
            // Only a regular file is replaced; a link or a folder never is.
            if (state == NameState::RegularFile) {
                choice.name = wanted;
                choice.replace = true;
            } else {
                choice.name = FirstFreeCopyName(dirFd, wanted);
            }
            return choice;
        }
        if (renameAll_) {
            choice.name = FirstFreeCopyName(dirFd, wanted);
            return choice;
        }
        if (skipAll_) break;
        if (asked == kMaxClashQuestions) break;
        const QString proposal = FirstFreeCopyName(dirFd, wanted);
        const SavingAnswerer::ClashAnswer answer = request_.answerer->AskNameClash(relPath, wanted, proposal);
        switch (answer.choice) {
        case SavingAnswerer::ClashChoice::Dismissed:
        case SavingAnswerer::ClashChoice::Skip:
            setDecision(0);
            choice.skip = true;
            return choice;
        case SavingAnswerer::ClashChoice::SkipAll:
            setDecision(1);
            skipAll_ = true;
            break;
        case SavingAnswerer::ClashChoice::Rename: {
            setDecision(2);
            const QString typed = answer.name.trimmed();
            if (typed.isEmpty()) continue;  // no name: asked again
            wanted = SafeComponent(typed);
            state = NameStateAt(dirFd, wanted);  // a name that exists is asked about again
            continue;
        }
        case SavingAnswerer::ClashChoice::RenameAll:
            setDecision(3);
            renameAll_ = true;
            break;
        case SavingAnswerer::ClashChoice::Overwrite:
            setDecision(4);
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

int QSavingFilesThread::createTarget(int dirFd, const NameChoice& choice, bool archive)
{
    const QByteArray bytes = NameBytes(choice.name);
    if (choice.replace && ::unlinkat(dirFd, bytes.constData(), 0) != 0 && errno != ENOENT) return -1;
    // An archive is read back once written (ZipOutput.h).
    const int access = archive ? O_RDWR : O_WRONLY;
    return ::openat(dirFd, bytes.constData(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

// ---------------------------------------------------------------- files

bool QSavingFilesThread::continueAfterReadError(const WalkItem& item, const ItemGap& gap)
{
    // An answer "for all files" stands for the rest of the run.
    if (!readErrorForAll_) {
        const bool audio = (item.record.Attributes & kAttrAudioTrack) != 0;
        const std::uint64_t sectorBytes = audio ? 2352 : 2048;
        const std::uint64_t sector = std::uint64_t(std::uint32_t(item.record.Start)) +
                                     (gap.offset + std::uint64_t(item.record.DataOffset)) / sectorBytes;
        const QString message = tr("This file contains bad sectors.") + u'\n' + tr("Error reading sector: ") +
                                QString::number(sector) + u'\n' +
                                tr("Click 'Continue' to ignore bad sector and save file.") + u' ' +
                                tr("Click 'Ignore' to skip this file.");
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

bool QSavingFilesThread::stopCheck(const QString& shownName)
{
    GlobalApp& g = App();
    if (cancel_.load()) {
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

int QSavingFilesThread::readItem(const WalkItem& item, bool folderDeleted, const QString& shownName,
                                 const std::function<bool(const std::uint8_t*, std::size_t)>& write, QString& error,
                                 bool& stoppedNow, const ItemRunSink* copyRun)
{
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
    if (result == kItemReadPartial) error = gaps.text();
    return result;
}

QSavingFilesThread::FileResult QSavingFilesThread::saveFile(const WalkItem& item, int dirFd, const QString& relPath,
                                                            bool folderDeleted)
{
    FileResult result;
    if (!request_.zip) result = savePlainFile(item, dirFd, relPath, folderDeleted);
    else if (request_.zipMode == 1) result = saveToSharedArchive(item, relPath, folderDeleted);
    else result = saveToOwnArchive(item, dirFd, relPath, folderDeleted);
    if ((result == FileResult::Saved || result == FileResult::Partial) && !stopRequested())
        savePreviews(item, dirFd, relPath, folderDeleted);
    QMutexLocker lock(&summaryMutex_);
    switch (result) {
    case FileResult::Saved:
        ++summary_.saved;
        summary_.savedBytes += item.record.Size;
        break;
    case FileResult::Partial: ++summary_.partial; break;
    case FileResult::Failed:
    case FileResult::Stopped: ++summary_.failed; break;
    case FileResult::Skipped: ++summary_.skipped; break;
    case FileResult::Unwritten: break;
    }
    return result;
}

QSavingFilesThread::FileResult QSavingFilesThread::savePlainFile(const WalkItem& item, int dirFd,
                                                                 const QString& relPath, bool folderDeleted)
{
    const QString safe = SafeComponent(OutputName(item.record, item.name, request_.fileSystemCode));
    NameChoice choice;
    // A free name is simply created; the clash rule is for a name that is taken.
    choice.name = safe;
    int fd = createTarget(dirFd, choice, false);
    // The name may be taken between the test and the create: test again.
    for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
        choice = resolveName(dirFd, relPath, safe);
        if (choice.skip) {
            listItem(summary_.skippedItems, joinPath(relPath, safe), tr("a file of that name exists"));
            return FileResult::Skipped;
        }
        fd = createTarget(dirFd, choice, false);
        if (fd < 0 && errno != EEXIST) break;
    }
    const QString path = joinPath(relPath, choice.name);
    if (fd < 0) {
        const int error = errno;
        if (destinationFailure(error)) failRun(path, error);
        listItem(summary_.failedItems, path, tr("cannot be created: %1").arg(ErrnoText(error)));
        return FileResult::Failed;
    }
    FileSink sink(fd);
    const QByteArray nameBytes = NameBytes(choice.name);
    QString error;
    bool stoppedNow = false;
    const ItemRunSink copyRun = sink.AsRunSink();
    const int read = readItem(item, folderDeleted, choice.name,
                              [&sink](const std::uint8_t* data, std::size_t n) { return sink.Write(data, n); }, error,
                              stoppedNow, &copyRun);
    if (sink.RunsRefused()) kernelCopyRefused_ = true;
    const auto removeOutput = [&]() { ::unlinkat(dirFd, nameBytes.constData(), 0); };
    if (sink.Failed()) {
        // A write error: the partial file goes.
        const int e = sink.Error();
        sink.Abort();
        removeOutput();
        if (destinationFailure(e)) failRun(path, e);
        listItem(summary_.failedItems, path, tr("cannot be written: %1").arg(ErrnoText(e)));
        return FileResult::Failed;
    }
    if (read == kItemReadFailed && !stoppedNow) {
        sink.Abort();
        removeOutput();
        listItem(summary_.failedItems, path, error);
        return FileResult::Failed;
    }
    if (!sink.Finish(SavedModificationTime(item.record, request_.fileSystemCode))) {
        const int e = sink.Error();
        removeOutput();
        if (destinationFailure(e)) failRun(path, e);
        listItem(summary_.failedItems, path, tr("cannot be written: %1").arg(ErrnoText(e)));
        return FileResult::Failed;
    }
    if (stoppedNow) {
        // "Abort immediately": what was written stays.
        listItem(summary_.failedItems, path, tr("stopped before its end"));
        return FileResult::Stopped;
    }
    if (read == kItemReadPartial) {
        listItem(summary_.partialItems, path, error);
        return FileResult::Partial;
    }
    return FileResult::Saved;
}

QSavingFilesThread::FileResult QSavingFilesThread::saveToOwnArchive(const WalkItem& item, int dirFd,
                                                                    const QString& relPath, bool folderDeleted)
{
    const QString entryName = SafeComponent(OutputName(item.record, item.name, request_.fileSystemCode), 4);
    const QString archiveName = entryName + QStringLiteral(".zip");
    NameChoice choice;
    choice.name = archiveName;
    int fd = createTarget(dirFd, choice, true);
    for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
        choice = resolveName(dirFd, relPath, archiveName);
        if (choice.skip) {
            listItem(summary_.skippedItems, joinPath(relPath, archiveName), tr("a file of that name exists"));
            return FileResult::Skipped;
        }
        fd = createTarget(dirFd, choice, true);
        if (fd < 0 && errno != EEXIST) break;
    }
    const QString path = joinPath(relPath, choice.name);
    if (fd < 0) {
        const int error = errno;
        if (destinationFailure(error)) failRun(path, error);
        listItem(summary_.failedItems, path, tr("cannot be created: %1").arg(ErrnoText(error)));
        return FileResult::Failed;
    }
    const QByteArray nameBytes = NameBytes(choice.name);
    ZipArchive archive(fd, request_.zipLevel);
    QString error;
    bool stoppedNow = false;
    int read = kItemReadFailed;
    if (archive.Open() &&
        archive.OpenEntry(entryName, SavedModificationDateTime(item.record, request_.fileSystemCode))) {
        read = readItem(item, folderDeleted, choice.name,
                        [&archive](const std::uint8_t* data, std::size_t n) { return archive.Write(data, n); }, error,
                        stoppedNow);
        if (!archive.Failed()) archive.CloseEntry();
    }
    const bool closed = !archive.Failed() && archive.Close();
    if (!closed || (read == kItemReadFailed && !stoppedNow)) {
        ::unlinkat(dirFd, nameBytes.constData(), 0);
        if (archive.Failed()) {
            if (destinationFailure(archive.Error())) failRun(path, archive.Error());
            listItem(summary_.failedItems, path, tr("cannot be written: %1").arg(archive.ErrorText()));
        } else {
            listItem(summary_.failedItems, path, error);
        }
        return FileResult::Failed;
    }
    if (stoppedNow) {
        listItem(summary_.failedItems, path, tr("stopped before its end"));
        return FileResult::Stopped;
    }
    if (read == kItemReadPartial) {
        listItem(summary_.partialItems, path, error);
        return FileResult::Partial;
    }
    return FileResult::Saved;
}

QSavingFilesThread::FileResult QSavingFilesThread::saveToSharedArchive(const WalkItem& item, const QString& relPath,
                                                                       bool folderDeleted)
{
    const QString prefix = relPath.isEmpty() ? QString() : relPath + u'/';
    const QString safe = SafeComponent(OutputName(item.record, item.name, request_.fileSystemCode));
    QString entry = prefix + safe;
    // A name met twice in one folder: the first free copy name.
    for (int n = 1; usedEntryNames_.contains(entry); ++n) entry = prefix + CopyName(n, safe);
    usedEntryNames_.insert(entry);
    QString error;
    bool stoppedNow = false;
    if (!sharedArchive_->OpenEntry(entry, SavedModificationDateTime(item.record, request_.fileSystemCode))) {
        failRun(QStringLiteral("Recovered Data.zip"), sharedArchive_->Error());
        listItem(summary_.failedItems, entry, tr("cannot be written: %1").arg(sharedArchive_->ErrorText()));
        return FileResult::Failed;
    }
    const int read = readItem(item, folderDeleted, entry,
                              [this](const std::uint8_t* data, std::size_t n) { return sharedArchive_->Write(data, n); },
                              error, stoppedNow);
    if (!sharedArchive_->Failed()) sharedArchive_->CloseEntry();
    if (sharedArchive_->Failed()) {
        // The archive cannot go on: the run ends.
        failRun(QStringLiteral("Recovered Data.zip"), sharedArchive_->Error());
        listItem(summary_.failedItems, entry, tr("cannot be written: %1").arg(sharedArchive_->ErrorText()));
        return FileResult::Failed;
    }
    if (stoppedNow) {
        listItem(summary_.failedItems, entry, tr("stopped before its end"));
        return FileResult::Stopped;
    }
    if (read == kItemReadFailed) {
        // The entry stays, empty or cut; it is listed as not saved.
        listItem(summary_.failedItems, entry, error);
        return FileResult::Failed;
    }
    if (read == kItemReadPartial) {
        listItem(summary_.partialItems, entry, error);
        return FileResult::Partial;
    }
    return FileResult::Saved;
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
                                    QString& error)
{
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
    if (!flushed && held && !flush()) result = kItemReadFailed;
    if (result == kItemReadPartial) error = gaps.text();
    return result;
}

void QSavingFilesThread::savePreview(const WalkItem& item, int which, std::uint32_t offset, std::uint32_t length,
                                     int dirFd, const QString& relPath, bool folderDeleted)
{
    const QString prefix = which == 1 ? QStringLiteral("T1-") : QStringLiteral("T2-");
    const QString first = SafeComponent(PreviewName(prefix, item.name), request_.zip && request_.zipMode == 0 ? 4 : 0);
    // A name already taken (two pictures of one name in a folder) gives the
    // preview the picture's start in its name; when that is taken too, the
    // preview is left out.
    const QString second = SafeComponent(
        PreviewName(prefix + QString::number(item.record.Start) + u'-', item.name),
        request_.zip && request_.zipMode == 0 ? 4 : 0);
    const QString what = tr("embedded preview");
    if (std::uint64_t(offset) + length > item.record.Size) {
        listItem(summary_.failedItems, joinPath(relPath, first), tr("%1 lies past the end of the picture").arg(what));
        return;
    }
    QString error;
    if (request_.zip && request_.zipMode == 1) {
        const QString prefixPath = relPath.isEmpty() ? QString() : relPath + u'/';
        QString entry = prefixPath + first;
        if (usedEntryNames_.contains(entry)) entry = prefixPath + second;
        if (usedEntryNames_.contains(entry)) {
            listItem(summary_.skippedItems, entry, tr("a file of that name exists"));
            return;
        }
        usedEntryNames_.insert(entry);
        if (!sharedArchive_->OpenEntry(entry, SavedModificationDateTime(item.record, request_.fileSystemCode))) {
            failRun(QStringLiteral("Recovered Data.zip"), sharedArchive_->Error());
            return;
        }
        const int read = readPreview(
            item, offset, length, folderDeleted,
            [this](const std::uint8_t* data, std::size_t n) { return sharedArchive_->Write(data, n); }, error);
        if (!sharedArchive_->Failed()) sharedArchive_->CloseEntry();
        if (sharedArchive_->Failed()) failRun(QStringLiteral("Recovered Data.zip"), sharedArchive_->Error());
        else if (read == kItemReadFailed) listItem(summary_.failedItems, entry, what + QStringLiteral(": ") + error);
        else if (read == kItemReadPartial) listItem(summary_.partialItems, entry, what + QStringLiteral(": ") + error);
        return;
    }
    const bool ownArchive = request_.zip;
    const auto targetName = [ownArchive](const QString& name) {
        return ownArchive ? name + QStringLiteral(".zip") : name;
    };
    NameChoice choice;
    choice.name = targetName(first);
    int fd = createTarget(dirFd, choice, ownArchive);
    QString entryName = first;
    if (fd < 0 && errno == EEXIST) {
        choice.name = targetName(second);
        entryName = second;
        fd = createTarget(dirFd, choice, ownArchive);
    }
    const QString path = joinPath(relPath, choice.name);
    if (fd < 0) {
        const int e = errno;
        if (e == EEXIST) {
            listItem(summary_.skippedItems, path, tr("a file of that name exists"));
            return;
        }
        if (destinationFailure(e)) failRun(path, e);
        listItem(summary_.failedItems, path, tr("cannot be created: %1").arg(ErrnoText(e)));
        return;
    }
    const QByteArray nameBytes = NameBytes(choice.name);
    int read = kItemReadFailed;
    int writeError = 0;
    QString writeText;
    if (!ownArchive) {
        FileSink sink(fd);
        read = readPreview(
            item, offset, length, folderDeleted,
            [&sink](const std::uint8_t* data, std::size_t n) { return sink.Write(data, n); }, error);
        if (sink.Failed() || read == kItemReadFailed) sink.Abort();
        else sink.Finish(SavedModificationTime(item.record, request_.fileSystemCode));
        writeError = sink.Error();
        writeText = sink.ErrorText();
    } else {
        ZipArchive archive(fd, request_.zipLevel);
        if (archive.Open() &&
            archive.OpenEntry(entryName, SavedModificationDateTime(item.record, request_.fileSystemCode))) {
            read = readPreview(
                item, offset, length, folderDeleted,
                [&archive](const std::uint8_t* data, std::size_t n) { return archive.Write(data, n); }, error);
            if (!archive.Failed()) archive.CloseEntry();
        }
        if (!archive.Failed()) archive.Close();
        writeError = archive.Error();
        writeText = archive.ErrorText();
    }
    if (writeError || read == kItemReadFailed) {
        ::unlinkat(dirFd, nameBytes.constData(), 0);
        if (writeError) {
            if (destinationFailure(writeError)) failRun(path, writeError);
            listItem(summary_.failedItems, path, tr("cannot be written: %1").arg(writeText));
        } else {
            listItem(summary_.failedItems, path, what + QStringLiteral(": ") + error);
        }
        return;
    }
    if (read == kItemReadPartial) listItem(summary_.partialItems, path, what + QStringLiteral(": ") + error);
}

QSavingFilesThread::FolderOutcome QSavingFilesThread::saveAsZip(int destFd)
{
    FolderOutcome none;
    none.complete = false;
    const QString archiveName = QStringLiteral("Recovered Data.zip");
    NameChoice choice;
    int fd = -1;
    for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
        choice = resolveName(destFd, QString(), archiveName);
        if (choice.skip) {
            // Nothing is written: every marked file stays as it is.
            listItem(summary_.skippedItems, archiveName, tr("a file of that name exists"));
            return none;
        }
        fd = createTarget(destFd, choice, true);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        const int error = errno;
        QMutexLocker lock(&summaryMutex_);
        summary_.runError = tr("The archive %1 cannot be created: %2").arg(choice.name, ErrnoText(error));
        return none;
    }
    ZipArchive archive(fd, request_.zipLevel);
    if (!archive.Open()) {
        failRun(choice.name, archive.Error());
        ::unlinkat(destFd, NameBytes(choice.name).constData(), 0);
        return none;
    }
    pendingCodes_.clear();
    sharedArchive_ = &archive;
    sharedArchiveName_ = choice.name;
    const FolderOutcome outcome = saveFolderTree(nullptr, request_.rootId, destFd, QString(), false, 0);
    sharedArchive_ = nullptr;
    if (!archive.Close()) {
        // Without its directory the archive is unusable: nothing in it counts.
        failRun(choice.name, archive.Error());
        ::unlinkat(destFd, NameBytes(choice.name).constData(), 0);
        QMutexLocker lock(&summaryMutex_);
        summary_.failed += summary_.saved + summary_.partial;
        summary_.saved = summary_.partial = 0;
        summary_.savedBytes = 0;
        summary_.partialItems.clear();
        pendingCodes_.clear();
        return none;
    }
    for (const PendingCode& p : pendingCodes_) setCode(p.ref, p.change, p.size);
    pendingCodes_.clear();
    return outcome;
}

// ---------------------------------------------------------------- reporting

void QSavingFilesThread::sendProgress(bool force)
{
    const qint64 now = progressClock_.elapsed();
    if (!force && now - lastProgressMs_ < kProgressIntervalMs) return;
    lastProgressMs_ = now;
    emit ProgressChanged(progress_);
}

void QSavingFilesThread::flushChanges(bool force)
{
    if (changes_.isEmpty()) return;
    if (!force && changes_.size() < kChangesBatch && changesClock_.elapsed() < kChangesIntervalMs) return;
    emit CheckStatesChanged(changes_);
    changes_.clear();
    changesClock_.restart();
}
