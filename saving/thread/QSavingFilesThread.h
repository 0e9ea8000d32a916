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
//   - a name that exists follows the clash rule: the answerer is asked
//     (skip, rename, overwrite, each once or for all), rename-all takes
//     the first free "Copy<n>_" name; only a regular file is overwritten;
//     the rule covers the per-file archives' names and the single archive's
//     name, and a repeated entry name in the single archive becomes its
//     first free "Copy<n>_" form;
//   - a write error (a full disk, a read-only destination, an I/O error)
//     removes that file's partial output and ends the run; a file the
//     destination refuses for its own reasons (its name, its size) is
//     listed as failed and the run goes on; a file with unreadable sectors
//     keeps zeros there and is listed as partial; an item that cannot be
//     read at all is listed as failed;
//   - the modification time is restored (SavedTimes.h); archive entries
//     carry it as their date;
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
// store's handles by this thread; the changes reach the window in batches
// (CheckStatesChanged), progress at most 20 times a second.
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
#include <vector>

#include "saving/thread/SavingTypes.h"
#include "scanners/common/ItemStream.h"
#include "store/FoundItemRecord.h"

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
    };
    enum class FileResult { Saved, Partial, Failed, Skipped, Stopped, Unwritten };
    struct NameChoice {
        bool skip = false;
        bool replace = false;  // overwrite the regular file of that name
        QString name;
    };

    std::vector<WalkItem> collectChildren(std::uint32_t id) const;
    bool folderPasses(const WalkItem& child) const;
    bool selected(const WalkItem& item) const;

    FolderOutcome saveAsZip(int destFd);
    FolderOutcome saveFolderTree(const WalkItem* folder, std::uint32_t id, int parentFd, const QString& relPath,
                                 bool folderDeleted, int depth);
    FolderOutcome saveItems(const std::vector<WalkItem>& children, int dirFd, const QString& relPath,
                            bool folderDeleted);
    FileResult saveFile(const WalkItem& item, int dirFd, const QString& relPath, bool folderDeleted);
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
    int readPreview(const WalkItem& item, std::uint32_t offset, std::uint32_t length, bool folderDeleted,
                    const std::function<bool(const std::uint8_t*, std::size_t)>& write, QString& error);
    // Reads the item into the sink with the stop check, progress and gap
    // list; the result of ReadItemData and, in gaps, the ranges not read.
    // copyRun, when given, is offered the pieces that lie unchanged in an
    // image file (see ItemRunSink).
    int readItem(const WalkItem& item, bool folderDeleted, const QString& shownName,
                 const std::function<bool(const std::uint8_t*, std::size_t)>& write, QString& error,
                 bool& stoppedNow, const ItemRunSink* copyRun = nullptr);

    // The clash rule for `name` in the folder at dirFd.
    NameChoice resolveName(int dirFd, const QString& relPath, const QString& name);
    // Creates `choice` in dirFd (O_EXCL, no links followed; an archive also
    // for reading); -1 and errno on failure.
    int createTarget(int dirFd, const NameChoice& choice, bool archive);
    // mkdirat + openat; a name taken by something else than a folder gives
    // the folder a "Copy<n>_" name. -1 with errno set on failure.
    int openFolder(int parentFd, QString& name);
    // The read-error question at a disc file's first unreadable range:
    // false abandons the file.
    bool continueAfterReadError(const WalkItem& item, const ItemGap& gap);
    // The stop check before a block: false to end the file now.
    bool stopCheck(const QString& shownName);
    bool stopRequested() const;

    void handled(const WalkItem& item);
    // Sets a handled item's code (a file: and lowers the marked totals);
    // in the single archive, once the archive is closed.
    void setCode(FoundItemRef* ref, const SavingCheckChange& change, std::uint64_t size);
    void listItem(QList<SavingItemNote>& list, const QString& path, const QString& reason);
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

    // The single archive of zip mode 1, with the entry names used so far.
    ZipArchive* sharedArchive_ = nullptr;
    QString sharedArchiveName_;  // its file name in the destination
    QSet<QString> usedEntryNames_;
    struct PendingCode {
        FoundItemRef* ref;
        SavingCheckChange change;
        std::uint64_t size;
    };
    std::vector<PendingCode> pendingCodes_;

    // Folder ids on the way from the root (a folder never contains itself).
    std::vector<std::uint32_t> path_;

    SavingProgress progress_;
    QElapsedTimer progressClock_;
    qint64 lastProgressMs_ = -1000;
    QList<SavingCheckChange> changes_;
    QElapsedTimer changesClock_;
    std::uint32_t filesSeen_ = 0;
};
