#pragma once
// The saving thread: writes the checked items of a result view to a
// destination folder, as a tree of folders under "#Root", as one zip
// archive per file inside that tree, or as entries of one archive
// "Recovered Data.zip".
//
// One run at a time. StartSaving hands over a SavingRequest
// (SavingTypes.h) and starts the run; while a run is in progress it refuses
// and changes nothing. The run walks the view from the request's root
// through the store's parent index (folders' own files first, then their
// sub-folders, depth first), decides for each file whether it is written
// (check code, extension filter, recovery option), reads its bytes through
// the scanner's ReadItemData and writes them:
//
//   - folders and files are made with mkdirat/openat under a descriptor of
//     the folder being written ("#Root" first), never through the
//     process's current directory; every name from the medium becomes one
//     safe component (saving/writers/SafeName.h), and a folder or file
//     never follows or replaces a symbolic link;
//   - every file and archive is written without a name of its own (an
//     anonymous file of its folder, O_TMPFILE, or where the file system
//     has none a temporary name ".bksave-<process>-<n>.part" there) and
//     gets its name only when it is complete, never over another file
//     (unless the user chose to overwrite that one): a run that is killed
//     leaves no file under a final name that is shorter than its item;
//   - a name that exists follows the clash rule: the answerer is asked
//     (skip, rename, overwrite, each once or for all), rename-all takes
//     the first free "Copy<n>_" name; only a regular file is overwritten;
//     the rule covers the per-file archives' names and the single archive's
//     name; inside the archives a name met twice (two files, or a file and
//     a folder) becomes its first free "Copy<n>_" form, as a folder does
//     on disk, so that the archives extract as the folder save;
//   - a name the destination refuses (Windows name rules on NTFS, exFAT)
//     is tried once more in its portable form (SafeName.h);
//   - files saved under another name than the item's are counted and
//     listed in the summary;
//   - a write error (a full disk, a read-only destination, an I/O error, a
//     folder removed) removes that file's partial output and ends the run;
//     a file the destination refuses for its own reasons (its name, its
//     size) is listed as failed and the run goes on; a file with unreadable
//     sectors keeps zeros there and is listed as partial; an item that
//     cannot be read at all is listed as failed;
//   - at its end the run checks that the destination and every folder (or
//     the single archive) it wrote are still where it put them; what is
//     gone counts as not saved and the run reports the failure;
//   - the modification time is restored (SavedTimes.h); archive entries
//     carry it as their date; archives are deflated on a pool of threads
//     (ZipOutput.h);
//   - a disc's audio track becomes "<name>.wav" (a WAVE header, then its
//     sectors) in every mode; at a disc file's first unreadable range the
//     answerer is asked whether to keep zeros there or abandon the file
//     (each for this file or for all later ones).
//
// Check codes: only a file written completely (or one the recovery option
// leaves out) is handled: its code in the view becomes unchecked and the
// marked totals drop; partial, failed, skipped and unreached files stay
// checked. A folder whose whole selection was handled becomes unchecked, a
// folder with some of it handled partly checked. The codes are set on the
// store's handles by this thread at the end of the run, once what was
// written has been found in place; the changes reach the window in batches
// (CheckStatesChanged), progress at most 20 times a second.
//
// Summary: the first files of the lists (partial, failed, skipped,
// renamed) are in the summary's text; when there are more, the whole list
// is written beside the saved data ("Saving report.txt") and the text
// names it.
//
// Stopping: the user's stop request is AbortFlag (GlobalApp). The walk
// stops at its next item; inside a file the answerer is asked whether to go
// on, finish the file or stop at once. The destructor stops a run and waits
// for it; it must not run on a thread that answers the questions while a
// question may be open (the results window's own teardown stops the run
// before it stops answering).

#include <QElapsedTimer>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QThread>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "devices/WrittenFile.h"
#include "saving/thread/SavingTypes.h"
#include "scanners/common/ItemStream.h"
#include "store/FoundItemRecord.h"

class DeflatePool;
class FoundItemRef;
class ZipArchive;
struct ItemGap;

// An audio track of a disc: saved as a WAVE file, "<name>.wav", in every
// output mode.
bool IsAudioTrackItem(const FoundItemRecord& record, std::uint8_t fileSystemCode);
// The name an item is saved under, before it is made a safe component.
QString OutputName(const FoundItemRecord& record, const QString& name, std::uint8_t fileSystemCode);
// The name of an embedded preview of a camera picture: prefix ("T1-",
// "T2-") + the picture's name with its extension replaced by "jpg".
QString PreviewName(const QString& prefix, const QString& pictureName);

class QSavingFilesThread : public QThread {
    Q_OBJECT
public:
    explicit QSavingFilesThread(QObject* parent = nullptr);
    ~QSavingFilesThread() override;

    // Starts a run. False, and nothing changes, while a run is in progress
    // or when the request cannot be carried out (why says which).
    bool StartSaving(const SavingRequest& request, QString* why = nullptr);
    // The summary of the last run (complete once SavingFinished was sent).
    SavingSummary Summary() const;

signals:
    void ProcessStart();
    // "Saving Files..."
    void SetProgressMsg1(QString text);
    // The number of files of the run (the overall bar's range).
    void SetProgressRange(quint64 files);
    void ProgressChanged(SavingProgress progress);
    // Handled items, in batches.
    void CheckStatesChanged(QList<SavingCheckChange> changes);
    void SavingFinished(SavingSummary summary);
    void ProcessFinish();

protected:
    void run() override;

private:
    struct WalkItem {
        FoundItemRef* ref = nullptr;
        FoundItemRecord record;
        QString name;
    };
    // How much of a folder's selection a walk handled.
    struct FolderOutcome {
        bool complete = true;  // everything selected in it was handled
        bool any = false;      // something was
        int output = -1;       // where its files went (outputs_)
    };
    // A folder the run wrote into, or the single archive: where it must
    // still be when the run ends, and what was saved into it.
    struct Output {
        QString path;  // below the destination; empty: the destination
        FileIdentity identity;
        int parent = -1;
        std::uint32_t saved = 0, partial = 0, guessed = 0;
        std::uint64_t savedBytes = 0;
        bool gone = false;
        QString why;  // why it is gone, when known before the end
    };
    // A new file that has no name of its own yet (WrittenFile.h). It keeps
    // its descriptor until it is named (an anonymous file lives as long as
    // it is open).
    using TempFile = TemporaryFile;
    enum class Placed { Done, Skipped, Failed };
    // Partial: bytes are missing; Guessed: every byte written, some guessed.
    enum class FileResult { Saved, Partial, Guessed, Failed, Skipped, Stopped, Unwritten };
    struct NameChoice {
        bool skip = false;
        bool replace = false;  // overwrite the regular file of that name
        QString name;
        int error = 0;  // errno of a lookup that failed: no name could be chosen
    };

    std::vector<WalkItem> collectChildren(std::uint32_t id) const;
    bool folderPasses(const WalkItem& child) const;
    bool selected(const WalkItem& item) const;

    FolderOutcome saveAsZip(int destFd);
    // Writes `folder` (the root, "#Root", when null) and what is selected
    // below it, into the folder parentFd (outside the single archive) at
    // relPath below the destination.
    FolderOutcome saveFolderTree(const WalkItem* folder, std::uint32_t id, int parentFd, const QString& relPath,
                                 bool folderDeleted, int depth);
    FolderOutcome saveItems(const std::vector<WalkItem>& children, int dirFd, const QString& relPath,
                            bool folderDeleted);
    FileResult saveFile(const WalkItem& item, int dirFd, const QString& relPath, bool folderDeleted);
    // What writing one output file came to.
    struct WriteOutcome {
        int read = kItemReadFailed;  // the result of ReadItemData
        QString error;  // why the read failed, or the ranges not read
        // A partial read whose every byte was written, some of them read
        // where the volume no longer leads (none missing).
        bool guessedOnly = false;
        bool stoppedNow = false;
        int writeError = 0;  // errno of a failed write or close
    };
    // Fills the temporary file (taking over the descriptor) that will be
    // named `name`.
    using OutputWriter = std::function<WriteOutcome(int fd, const QString& name)>;
    // One output file in dirFd: written under a temporary name by `write`,
    // then given the name of `choice` (placeFile); listed by its outcome,
    // as renamed when the name given is not `itemName` (when one is given),
    // the reasons prefixed by `what`.
    FileResult writeOutput(int dirFd, const QString& relPath, NameChoice choice, bool ask, const QString& itemName,
                           const QString& what, const OutputWriter& write);
    // Lists the file written at path by what its read came to (stopped,
    // not read, read in part, or saved), the reasons prefixed by `what`.
    FileResult listOutcome(const QString& path, const WriteOutcome& w, const QString& what);
    // Lists the file at path as not saved because its name could not be
    // looked up (errno `error`); a destination that is gone ends the run.
    FileResult nameNotChosen(int dirFd, const QString& path, int error, const QString& what);
    // One entry of `archive`, dated as the item: opened, filled by `fill`
    // (which reads into the writer it is given and returns what the read
    // came to), closed; kItemReadFailed when the entry cannot be opened.
    int writeEntry(ZipArchive& archive, const QString& name, const WalkItem& item, std::uint64_t expectedBytes,
                   const std::function<int(const ItemDataSink& write)>& fill);
    // What an item's entry will hold (announced to the archive).
    std::uint64_t expectedBytes(const WalkItem& item) const;
    FileResult savePlainFile(const WalkItem& item, int dirFd, const QString& relPath, bool folderDeleted);
    FileResult saveToOwnArchive(const WalkItem& item, int dirFd, const QString& relPath, bool folderDeleted);
    FileResult saveToSharedArchive(const WalkItem& item, const QString& relPath, bool folderDeleted);
    // Writes the embedded previews of a saved carved camera picture beside
    // it ("T1-<stem>.jpg", "T2-<stem>.jpg"), in the run's output mode.
    void savePreviews(const WalkItem& item, int dirFd, const QString& relPath, bool folderDeleted);
    void savePreview(const WalkItem& item, int which, std::uint32_t offset, std::uint32_t length, int dirFd,
                     const QString& relPath, bool folderDeleted);
    // Reads bytes [offset, offset + length) of the item, the start repaired,
    // into write; the result of ReadItemData.
    // outcome's error and guessedOnly as readItem fills them.
    int readPreview(const WalkItem& item, std::uint32_t offset, std::uint32_t length, bool folderDeleted,
                    const std::function<bool(const std::uint8_t*, std::size_t)>& write, WriteOutcome& outcome);
    // Reads the item into the sink with the stop check, progress and gap
    // list; the result of ReadItemData and, in outcome, why it failed or
    // the ranges not read as the volume gives them, whether they were only
    // guessed, and whether the user stopped the run in it. copyRun, when
    // given, is offered the pieces that lie unchanged in an image file (see
    // ItemRunSink).
    int readItem(const WalkItem& item, bool folderDeleted, const QString& shownName,
                 const std::function<bool(const std::uint8_t*, std::size_t)>& write, WriteOutcome& outcome,
                 const ItemRunSink* copyRun = nullptr);

    // The clash rule for `name` in the folder at dirFd. A lookup that fails
    // (neither "exists" nor "no such name") ends the choice with its errno.
    NameChoice resolveName(int dirFd, const QString& relPath, const QString& name);
    // A new file in dirFd (a named one: O_EXCL, no links followed), and in
    // writerFd a second descriptor of it for the writer, who closes it (the
    // file keeps its own until it has its name); writerFd -1 and errno on
    // failure, the file dropped.
    TempFile createTemp(int dirFd, int& writerFd);
    // Removes a file that will not be named.
    void dropTemp(TempFile& temp);
    // Gives the finished file `temp` the name of `choice` in its folder:
    // never over another file unless the choice replaces a regular file; a
    // name taken meanwhile follows the clash rule again (with `ask` false
    // it is skipped instead); a name the destination refuses is tried once
    // in its portable form. `choice` ends as the name given; on failure
    // `error` is the errno. The caller drops the file unless it was placed.
    Placed placeFile(const QString& relPath, TempFile& temp, NameChoice& choice, bool ask, int& error);
    // Names the file `to` (linkat for an anonymous file, renameat for a
    // named one), without replacing unless `replace`; -1 and errno.
    int nameTemp(TempFile& temp, const QByteArray& to, bool replace);
    // renameat, without replacing unless `replace`; -1 and errno.
    int renameInto(int dirFd, const QByteArray& from, const QByteArray& to, bool replace);
    // mkdirat + openat; a name taken by something else than a folder gives
    // the folder a "Copy<n>_" name, a name the destination refuses its
    // portable form. -1 with errno set on failure.
    int openFolder(int parentFd, QString& name);
    // A name that an archive written below relPath extracts to (a file
    // "path", a folder "path/").
    bool entryTaken(const QString& path) const;
    // The read-error question at a disc file's first unreadable range:
    // false abandons the file.
    bool continueAfterReadError(const WalkItem& item, const ItemGap& gap);
    // The stop check before a block: false to end the file now.
    bool stopCheck(const QString& shownName);
    bool stopRequested() const;

    // A file the run handled; written into `output` (-1: left out by the
    // recovery option).
    void handled(const WalkItem& item, int output);
    // Notes a handled item's code (a file: and the marked totals), to be
    // set at the end of the run when `output` is found in place.
    void setCode(FoundItemRef* ref, const SavingCheckChange& change, std::uint64_t size, int output);
    void applyCode(FoundItemRef* ref, const SavingCheckChange& change, std::uint64_t size);
    // Records a folder (or the single archive) opened as fd.
    int addOutput(int fd, const QString& path, int parent);
    // The end of the run: the outputs still in place? What is gone counts
    // as not saved; then the codes of what is there are set.
    void checkOutputs();
    void applyCodes();
    // Writes the whole list of the summary beside the saved data when the
    // summary's text shows only part of it.
    void writeReport();
    void listItem(QList<SavingItemNote>& list, const QString& path, const QString& reason);
    // A file or folder saved under another name than the item's.
    void noteRenamed(const QString& path, const QString& original, bool folder);
    void failRun(const QString& path, int error);
    void failFolder(std::uint32_t id, const QString& relPath, const QString& reason, int depth);
    void sendProgress(bool force);
    void flushChanges(bool force);
    void setDecision(int which);

    SavingRequest request_;
    SavingSummary summary_;
    mutable QMutex summaryMutex_;
    QMutex runMutex_;
    std::atomic<bool> running_{false};
    std::atomic<bool> cancel_{false};

    // Name-clash answers that hold for the rest of the run.
    bool skipAll_ = false;
    bool renameAll_ = false;
    bool overwriteAll_ = false;
    // The read-error answer (10, 11, 20, 21) and whether it holds for every
    // later file without asking.
    int readErrorAnswer_ = 10;
    bool readErrorForAll_ = false;
    // The stop answer given inside the current file (-1: none).
    int stopAnswer_ = -1;
    // The kernel refused to copy from the source into the destination:
    // later files are read and written.
    std::atomic<bool> kernelCopyRefused_{false};

    // The single archive of zip mode 1; the names that the run's archives
    // extract to (a file "path", a folder "path/", below the destination).
    ZipArchive* sharedArchive_ = nullptr;
    QString sharedArchiveName_;  // its file name in the destination
    QSet<QString> usedEntryNames_;
    // The threads that deflate the archives' entries (zip output only).
    std::unique_ptr<DeflatePool> deflatePool_;
    struct PendingCode {
        FoundItemRef* ref;
        SavingCheckChange change;
        std::uint64_t size;
        int output;
    };
    std::vector<PendingCode> pendingCodes_;
    std::vector<Output> outputs_;
    int outputIndex_ = -1;  // where the files being written go
    // The files being written, named ".bksave-<process>-<n>.part" where
    // the destination has no anonymous files; the file system cannot refuse
    // to replace a name in a rename (the name is tested first then).
    TemporaryFiles temps_;
    bool noReplaceUnsupported_ = false;

    // Folder ids on the way from the root (a folder never contains itself).
    std::vector<std::uint32_t> path_;

    SavingProgress progress_;
    QElapsedTimer progressClock_;
    qint64 lastProgressMs_ = -1000;
    QList<SavingCheckChange> changes_;
    QElapsedTimer changesClock_;
    std::uint32_t filesSeen_ = 0;
};
