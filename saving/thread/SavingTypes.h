#pragma once
// What goes into a save and what comes out of it: the request, the
// questions the save asks (the answerer), its progress, the check-state
// changes of handled items and the summary at its end.
//
// The saving thread (QSavingFilesThread.h) is the only producer; the
// results window (and bkprobe save) are the consumers.

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

class FoundItemStore;
class ScannerBase;
struct DriveNode;

// The three questions of a save. Every call comes from the saving thread
// and blocks it until the answer is there. The results window answers
// through blocking queued connections to its dialogs; the GUI thread must
// then never wait for the saving thread while it may ask (the thread's
// destructor is called only after the window has stopped answering: see
// QSavingFilesThread). Tests and bkprobe answer from a script.
class SavingAnswerer {
public:
    virtual ~SavingAnswerer() = default;

    enum class ClashChoice {
        Dismissed,  // closed without a button: skip this file
        Skip,
        SkipAll,
        Rename,     // write under `name`
        RenameAll,
        Overwrite,
        OverwriteAll,
    };
    struct ClashAnswer {
        ClashChoice choice = ClashChoice::Dismissed;
        QString name;  // Rename: the name to write (made safe by the thread)
    };
    // `name` exists in the folder `folder` (a path below the destination);
    // `proposal` is the first free "Copy<n>_" form of it.
    virtual ClashAnswer AskNameClash(const QString& folder, const QString& name, const QString& proposal) = 0;

    // The user asked to stop while `fileName` is only partly written:
    // 0 go on, 1 finish this file and then stop, 2 stop now (the part
    // written stays and the file counts as not saved). Any other value
    // (closed without a button) changes nothing: the stop request stands
    // and is asked about again at the next block of the file.
    virtual int AskStop(const QString& fileName) = 0;

    // A file has unreadable sectors (asked by the savers that question
    // them; the FAT and exFAT savers do not, they keep zeros there and list
    // the file as partial). Answers: 10 continue (keep zeros there), 11 the
    // same for every later file, 20 abandon the file, 21 the same for every
    // later file; any other value keeps the answer given before (10 at the
    // start of a run).
    virtual int AskReadError(const QString& message) = 0;
};

// What to save and where.
struct SavingRequest {
    QString destination;             // an existing folder
    bool zip = false;                // zip archives instead of plain files
    std::uint8_t zipMode = 0;        // 0 one archive per file, 1 "Recovered Data.zip"
    int zipLevel = -1;               // deflate level 0..9, -1 zlib's default
    int zipWorkers = 0;              // threads that deflate; 0: one per processor
    bool wholeResult = false;        // every found item: check codes are not consulted
    std::uint8_t recoveryOption = 1; // 0 all but deleted files, 1 all, 2 deleted files only
    int view = 1;                    // ResultView: 1 folder tree, 2 file types, 3 deleted files
    std::uint32_t rootId = 0;        // own id of the root record; the walk starts at its children
    std::uint32_t itemCount = 0;     // marked files (the overall progress range)
    std::uint8_t fileSystemCode = 0; // 2 FAT, 3 exFAT, 4 NTFS, 5 disc
    bool sourceRemovable = false;    // the source volume lies on a removable disk (a camera's card)
    QStringList filterList;          // extension filter (empty: every name passes)
    std::uint8_t filterMode = 0;     // 0 include only the listed, 1 exclude them
    FoundItemStore* store = nullptr;
    ScannerBase* scanner = nullptr;  // reads the items' bytes
    SavingAnswerer* answerer = nullptr;

    // The request the results window's hand-off makes: the stored saving
    // options, the current view, the file-system code of the current source
    // (a RAW-subtype volume counts as FAT) and its scanner, from the
    // application context.
    // Whether the source node is a volume of a removable disk.
    static bool SourceIsRemovable(const DriveNode* node);
    static SavingRequest FromApplication(const QString& destination, std::uint32_t rootId, std::uint32_t itemCount,
                                         SavingAnswerer* answerer);
};

// Where a run stands; sent at most 20 times a second (and once at its end).
struct SavingProgress {
    std::uint32_t filesDone = 0;   // files handled, skipped or failed so far
    std::uint32_t filesTotal = 0;  // the request's item count
    QString folder;                // the folder being written, below the destination
    QString file;                  // the file being written
    std::uint64_t fileBytesDone = 0;
    std::uint64_t fileBytes = 0;
};

// A found item whose check code the run changed (code 3 for a handled file
// or a folder whose selection is all saved, 2 for a folder only partly
// saved), in the current view.
struct SavingCheckChange {
    std::uint32_t id = 0;
    std::uint8_t code = 0;
    bool folder = false;
};

// One file of the summary: its path below the destination (or its entry in
// the archive) and why it is listed.
struct SavingItemNote {
    QString path;
    QString reason;
};

struct SavingSummary {
    // How many files of the lists the text shows; the rest are in the
    // report file.
    static constexpr int kShownItems = 20;

    std::uint32_t saved = 0;    // written completely (now unchecked)
    std::uint32_t partial = 0;  // written, with unreadable or missing ranges (still checked)
    // Written to their size, with ranges read from where the volume no
    // longer leads (a guess that may hold another file's data; still checked).
    std::uint32_t guessed = 0;
    std::uint32_t failed = 0;   // not written (still checked)
    std::uint32_t skipped = 0;  // left out by the user's answer to a name clash (still checked)
    std::uint32_t notReached = 0;  // marked files the run did not come to (still checked)
    std::uint32_t renamed = 0;  // files written under another name than the item's
    std::uint64_t savedBytes = 0;
    QList<SavingItemNote> partialItems;
    QList<SavingItemNote> guessedItems;
    QList<SavingItemNote> failedItems;
    QList<SavingItemNote> skippedItems;
    QList<SavingItemNote> renamedItems;  // the name written, and the item's name (folders end in "/")
    bool stopped = false;  // the user stopped the run
    QString runError;      // why the run ended early (the destination failed), empty otherwise
    QString reportPath;    // the file holding the whole list, when the text shows part of it
    QString reportError;   // why that file could not be written

    // Every file written whole, with no byte missing (guessed ones aside).
    bool NothingMissing() const
    {
        return partial == 0 && failed == 0 && notReached == 0 && runError.isEmpty() && !stopped;
    }
    // Every file written whole as the volume gives it.
    bool Complete() const { return NothingMissing() && guessed == 0; }
    // Files of the five lists.
    qsizetype ListedItems() const
    {
        return partialItems.size() + guessedItems.size() + failedItems.size() + skippedItems.size() +
               renamedItems.size();
    }
    // Lines for a message or the shell, with at most `shown` files of the
    // lists (0: all of them) and, when some are left out, where they are;
    // render, when given, renders each path and reason (the shell escapes
    // their control characters).
    QString Text(int shown = kShownItems, const std::function<QString(const QString&)>& render = {}) const;
};

Q_DECLARE_METATYPE(SavingProgress)
Q_DECLARE_METATYPE(SavingCheckChange)
Q_DECLARE_METATYPE(SavingSummary)
