#pragma once
// The results window: the page on which a scan runs and, when it has
// ended, its results are worked on.
//
// One window serves one scan. The page that starts a scan replaces the
// current window through RecreateResultsWindow (ui/pages/PageServices.h),
// which makes a new ScanResults, prepares its scanning page
// (SetupScanningPage) and connects its OnGoBack() to the page's
// OnThisPage(); the page then calls StartScan or StartDeepScan and shows
// the window. The constructor records the newest window in
// App().ResultsWindowInstance; scanners copy it into App().ResultsWindow
// before they call the window from their thread.
//
// What is here:
//   - the body of the page (the title row, toolbar row, side menu, help and
//     close path come from PageWindowFrame): the folder-tree pane and the
//     right pane split by MainSplitter, the "Looking for Files & Folders"
//     header, the right pane with the preview switch, the find box, the
//     preview frame, the progress panel (gauges, phase caption and image),
//     the status panel and the phase message, and the bottom bar with the
//     summary, the Deep Scan offer, Stop and Recover; the toolbar row gets
//     the item-fill strip; the stop question and the exit notice are
//     prepared with the window;
//   - the scan session: the choice of the worker (results/session), its
//     start, the scanning-page set-ups, the live display of what the
//     scanner reports, Stop with its question, and the notice while a
//     quick scan switches to a deep scan.
//
// Threads. Everything that touches a widget or a model runs on the GUI
// thread (AssertGuiThread guards each entry point). The workers deliver
// their signals on the GUI thread (results/session/ScanWorkers.h). The
// found-item store calls the window from the scanning thread through
// ResultsSink and the scanners through ScanSwitchNotice; both only post
// the work to the GUI thread and return. The folder tree grows from the
// store's batches (FolderTreeModel::ApplyTreeChanges); every read of the
// store on the GUI thread while a worker may add entries holds
// FoundItemStore::ReadLock().
//
// Tree pace. A scan may add folders by the hundred thousand, and every
// change of a tree with many open folders costs the view a new layout of
// all its rows. So the batches that arrive, and the requests to open a
// folder, are kept and applied together at most every TreePaceMs
// (FlushTreeWork): the folders are added, each requested folder is opened
// and the last one is scrolled to. The end of a scan, and anything that
// reads the tree, applies what waits first.
//
// Seams for what comes next:
//   - End of the scan: the worker's three end signals arrive in the order
//     HideMacFileSysWidget, SetExpandedTree, ShowRootChildItems and reach
//     OnHideMacFileSysWidget (the page becomes the results page),
//     OnExpandedTree and ShowRootChild (the file list shows the root, then
//     the summary dialog, "No Data Found !" with why the scanner could not
//     read the volume when it says so, or "Scan aborted.").
//   - Results page (ScanResultsViews.cpp): a click on a folder fills the
//     file list from the store; boxes keep the entries' check codes
//     (results/views/CheckStates.h) and the totals are recounted from them.
//   - Recover (ScanResultsSaving.cpp) hands the marked items to the
//     saving thread behind the saving dialogs.
//   - Views (ScanResultsViewSwitch.cpp): the view buttons switch between
//     the folder tree, the file types and the deleted files, each with its
//     own totals and summary; the search box walks the store's entries of
//     the view on show; Deep Scan on a finished scan clears the results and
//     scans the same volume again in deep mode.
//   - Leaving (ScanResultsLeave.cpp): Home, Back and closing the window
//     offer to save results that can be saved, warn that disc and RAID
//     results will be lost, or ask plainly; a save chosen there finishes
//     the leave when it has completed, and keeps the results when it has
//     not. Nothing is left while a worker, a fill or a refresh runs.
//
// Scan state: SaveScanThread (scanstate/ThreadForSavingScanInfo.h) writes
// the results into a ".DAT" file (Save Scan, ShowSaveScanDialog) and loads
// one into a new window (StartLoadSavedScan, called by the saved-scan
// page). A load reports like a scan worker and ends the same way; a save
// shows its progress in BusyDialog and ends in OnCompleteProcess_SaveScan
// or OnAbortProcess_SaveScan, which finish what the tag asked for.
//   - Preview (ScanResultsPreview.cpp): a selection in the file list
//     shows the file in the preview pane. The copy is made by
//     PreviewExtractor on its own thread into the window's private folder
//     (preview/PreviewFolder.h) while the pane shows the loading animation
//     and FileDataBusy is set; a newer selection cancels it. Pictures are
//     decoded bounded (preview/widgets/PreviewPicture.h).
//   - The running preview: the store's adders hand a picture to
//     StartPreview on the scanning thread, which asks the scanner (on that
//     thread) where its bytes lie and passes the plan to RunningPreview
//     (preview/widgets/RunningPreview.h); the decoded picture comes back
//     queued to GetRunningPreview. The preview switch arranges the page.

#include <QAction>
#include <QElapsedTimer>
#include <QTimer>
#include <QPointer>
#include <QSet>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "results/session/ScanSource.h"
#include "results/session/ScanWorkers.h"
#include "results/views/CheckStates.h"
#include "preview/PreviewExtract.h"
#include "preview/PreviewFolder.h"
#include "preview/OfficeConversion.h"
#include "preview/widgets/PreviewDocument.h"
#include "preview/widgets/RunningPreview.h"
#include "results/views/FileRows.h"
#include "results/window/ScanResultsForm.h"
#include "saving/thread/SavingTypes.h"
#include "scanners/common/ScannerBase.h"
#include "scanstate/ThreadForSavingScanInfo.h"
#include "store/ResultsSink.h"
#include "store/TreeExpandThread.h"
#include "ui/kit/FindFile.h"
#include "ui/kit/NoticeDialogs.h"
#include "ui/kit/PageWindowFrame.h"
#include "ui/kit/ResultModels.h"
#include "ui/pages/PageServices.h"

class CustomHeader;
class QSavingFilesThread;
class QSavingProgress;
class ScanResultsAnswerer;
class CustomSearchWidget;
class ExtendedMediumMessageDlg;
class ExtendedMessageDlg;
class FileMask;
class MacSplitter;
class MsgInfoDlg;
class MyLeftTreeWidget;
class MyRightTreeWidget;
class PreviewSwitch;
class PlayerWindow;
class ProgressDlg;
class QCloseEvent;
class QFrame;
class QGridLayout;
class QImage;
class QLabel;
class QMovie;
class QProgressBar;
class QPushButton;
class QScanningGraph;
class QScanningSmallGraph;
class QScrollArea;
class QTextBrowser;
class QVBoxLayout;

class ScanResults : public PageWindowFrame,
                    public Ui::ScanResultWin,
                    public ScanResultsService,
                    public ScanSwitchNotice,
                    public ResultsSink {
    Q_OBJECT
    // The file list's context menu reads it (ui/kit/ResultTrees.h).
    Q_PROPERTY(QAction* RecoverAction MEMBER RecoverAction)

public:
    explicit ScanResults(QWidget* parent = nullptr);
    ~ScanResults() override;

    // ---- ScanResultsService (GUI thread)
    // Starts the quick (StartScan) or deep scan of the chosen source on the
    // worker of its file system; the table is in results/session/ScanSource.h.
    // Nothing starts when no worker takes the source, or while one of this
    // window's workers still runs.
    void StartScan() override;
    void StartDeepScan() override;
    // Puts a new window into its scanning state: the gauges at 0 of 100, the
    // waiting animation, "Calculating...", Stop shown and the results'
    // buttons hidden, the preview-on or preview-off arrangement from the
    // setting "ShowPreviewDuringScanning".
    void SetupScanningPage() override;
    // Releases the page before the window is deleted, in order: a running
    // scan asked to stop and the save workers stopped and joined, the
    // scanners and the store let go, the preview released (copy cancelled
    // and joined, private folder removed), the views emptied, the dialogs
    // the window made deleted. A second call does nothing. (Invokable: the
    // session reset finds it by name.)
    Q_INVOKABLE void TearDownPage() override;
    // True once TearDownPage has run.
    bool TornDown() const { return tornDown_; }
    // Rebuilds the drive list and the optical-drive description on the
    // reload thread behind BusyDialog ("Refreshing drive list, Please
    // wait..."); the window's events keep running, its leave paths wait.
    void RefreshDriveList();
    // True while RefreshDriveList runs.
    bool RefreshingDrives() const { return refreshingDrives_; }
    // Clears the results (views and store) before the saved-scan page
    // replaces this window. No question, no navigation.
    void ResetResultsAndPreview() override;
    // Loads a scan-state file into this (new) window: Save Scan disabled,
    // the path beside "Looking In:", the scan clock restarted, the load
    // started on SaveScanThread. False when the worker is busy.
    bool StartLoadSavedScan(const QString& path) override;
    // Refuses a source whose scan cannot be stored (a RAID volume) before
    // anything is asked; asks for a ".DAT" destination, refuses one on the
    // scanned volume and starts the save with the tag (0 close, 1 back, 2
    // home, 3 stay). The saved-scan history names the file once it has been
    // written. False when no save started.
    bool ShowSaveScanDialog(uint tag) override;

    // The set-up of a window whose results were cleared for a deep scan:
    // as SetupScanningPage, keeping the folder tree's stash, with the
    // deep-scan phase message and a fresh scan clock. Sends
    // CleanListProgress 4 and 5 as it goes.
    void SetupDeepScanningPage();
    // The shared counters and the window's per-scan members at their start
    // values (the store's session, busy flags, times).
    void ResetScanSession();
    // Empties the result views and disables the page's buttons until the
    // scan ends.
    void ResetResultViews();
    // The two-part phase message: a bold title above a body. Also the
    // store's (ResultsSink): called from another thread it is posted.
    void SetPhaseMessage(const QString& title, const QString& body) override;

    // True while one of this window's scan workers runs.
    bool ScanRunning() const;

    // ---- ScanSwitchNotice (any thread; posts and returns)
    void RequestSwitchToDeepScanMode(DeepScanReason why) override;
    void RequestSwitchToDeepScanModeClose() override;

    // ---- ResultsSink (the scanning thread; posts and returns)
    void TreeChanged(std::vector<TreeChange> batch) override;
    void SetStatusText(const QString& text) override;
    void ExpandTreeTo(std::uint32_t id) override;
    void StartPreview(const FoundItemRecord* record, int kind) override;

    // How the window's questions are asked (the stop question and the
    // three leave prompts: objects "StopScanPrompt", "SaveOfferPrompt",
    // "LossWarningPrompt", "ExitQuestionPrompt"): runs the prepared dialog
    // and returns its exec() result (the caller reads which button is
    // checked). Tests answer it without a click; an empty prompter restores
    // exec(). A question closed without a button counts as No or Cancel.
    using StopPrompter = std::function<int(ExtendedMessageDlg& question)>;
    static void SetStopPrompter(StopPrompter prompter);
    // The same for the lab-consultation box shown before the program ends.
    using LabPrompter = std::function<int(class LabConsultDlgForData& box)>;
    static void SetLabPrompter(LabPrompter prompter);

    // ---- Members (widgets are owned by the Qt parent chain)
    SwitchToDeepScanDialog SwitchToDeepScanNotice;  // a window of its own, kept above this one
    // The notice stays up at least this long once it shows: the scanning
    // thread asks for its close after a pause that can be short, and a
    // quick scan must never go on as a deep scan unseen.
    static constexpr int kSwitchNoticeMinMs = 3000;
    QCDDVDScanThread CdScanThread;
    QTreeExpandThread TreeExpandThread;
    QNTFSThread NtfsScanThread;
    QFileSysThread FatScanThread;
    QExFatThread ExFatScanThread;
    ThreadForSavingScanInfo* SaveScanThread = nullptr;  // child of the window

    MyLeftTreeWidget* FolderTree = nullptr;
    MyRightTreeWidget* FileList = nullptr;
    CustomHeader* FileListHeader = nullptr;
    QLabel* FolderTreeNote = nullptr;
    ProgressDlg* BusyDialog = nullptr;
    QAction* RecoverAction = nullptr;

    // Toolbar row: the item-fill strip and the right end.
    QLabel* ItemFillStrip = nullptr;
    QProgressBar* ItemFillProgress = nullptr;
    QPushButton* ItemStopButton = nullptr;
    QLabel* RightEndPiece = nullptr;
    QMovie* LoadingMovie = nullptr;
    QMovie* ScanningMovie = nullptr;

    // Left pane and splitter.
    QFrame* ViewButtonFrame = nullptr;
    QPushButton* TreeViewButton = nullptr;
    QPushButton* FileTypeButton = nullptr;
    QPushButton* DeletedListButton = nullptr;
    QFrame* FolderTreeFrame = nullptr;
    MacSplitter* MainSplitter = nullptr;
    QGridLayout* PageGrid = nullptr;  // the layout of RightPane
    QGridLayout* WindowGrid = nullptr;  // the rows of the whole page

    // Header and bottom bar.
    QLabel* ScanningHeaderLabel = nullptr;
    QPushButton* StopButton = nullptr;
    QLabel* BottomLine = nullptr;
    QLabel* SmallGraphLine = nullptr;
    QLabel* SummaryLabel = nullptr;
    QLabel* DeepScanIcon = nullptr;
    QLabel* DeepScanText = nullptr;
    QGridLayout* BottomBarGrid = nullptr;

    // Right pane.
    CustomSearchWidget* SearchBox = nullptr;
    QLabel* PreviewSwitchIcon = nullptr;
    QLabel* PreviewSwitchText = nullptr;
    PreviewSwitch* PreviewSwitchSlider = nullptr;
    QFrame* RightPane = nullptr;
    QFrame* SwitchBar = nullptr;
    QGridLayout* SwitchBarGrid = nullptr;
    QFrame* PreviewFrame = nullptr;
    QLabel* PreviewPlaceholder = nullptr;
    QLabel* PreviewPicture = nullptr;
    QTextBrowser* DocumentPreview = nullptr;
    QFrame* PdfPageBar = nullptr;
    QPushButton* PdfPreviousButton = nullptr;
    QPushButton* PdfNextButton = nullptr;
    QLabel* PdfPageLabel = nullptr;
    QScrollArea* PdfScrollArea = nullptr;
    QLabel* PdfPageImage = nullptr;
    QFrame* ProgressFrame = nullptr;
    QFrame* GraphFrame = nullptr;
    QLabel* ScanProgressTitle = nullptr;
    QLabel* ScanAnimation = nullptr;
    QLabel* PhaseLabel = nullptr;
    QFrame* SmallGraphFrame = nullptr;
    QScanningGraph* ScanGraph = nullptr;
    QScanningSmallGraph* ScanSmallGraph = nullptr;
    QFrame* StatusPanel = nullptr;
    // "Looking In:", "Scanning Status:", "Files Found:", "Time Elapsed:",
    // "Time Left:".
    QLabel* StatusCaptions[5] = {};
    QLabel* LookingInValue = nullptr;
    QLabel* ScanStatusValue = nullptr;
    QLabel* FilesFoundValue = nullptr;
    QLabel* TimeElapsedValue = nullptr;
    QLabel* TimeLeftValue = nullptr;
    QGridLayout* MessageGrid = nullptr;
    QLabel* PhaseMessageLabel = nullptr;

    // Prepared dialogs.
    ExtendedMessageDlg* StopScanPrompt = nullptr;
    ExtendedMediumMessageDlg* ExitPrompt = nullptr;

    // ---- Results page
    // How the entries' times are decoded: the source the scan read.
    EntrySource ResultsSource = EntrySource::Fat;
    EntryIcons Icons;
    // The folder whose content the file list shows.
    std::uint32_t ListedFolderId = 0;
    // The marked totals last published (always RecountSelection's).
    SelectionTotals ViewSelection;
    // The found-totals text of the scan (with its line feed).
    QString FoundSummaryText;
    QPointer<MsgInfoDlg> SummaryDialog;
    // Rows added to the file list at a time; the event loop turns between
    // slices as often as laying the list out allows (FileListModel::Fill).
    static constexpr int FillSliceRows = 20000;

    // ---- Views: 1 folder tree, 2 file types, 3 deleted files
    // The trees of the views not on show (index view - 1); the tree on show
    // is FolderTree's. A switch moves whole trees with their boxes.
    FolderTreeContent ViewStashes[3];
    // The view whose tree FolderTree holds.
    int ShownTreeView = 1;
    // Each view's found summary and folder count, made when it is built.
    QString ViewFoundTexts[3];
    std::uint32_t ViewFolderCounts[3] = {};
    // The deleted-files list, built at the first visit after a scan.
    bool DeletedListBuilt = false;
    std::uint64_t DeletedListBytes = 0;
    std::uint32_t DeletedListFileCount = 0;
    FileMask* FilterBusyDialog = nullptr;
    // The found entries the search box walks (see ScanResultsFind.cpp).
    std::unique_ptr<FindFile::Items> FindItems;

    // The finder's walk over the store for this window.
    static std::unique_ptr<FindFile::Items> MakeFindItems(ScanResults* window);
    // ResultView, 1 when it holds no view.
    int CurrentView() const;
    // Stashes the tree on show and puts the view's tree in its place.
    void ShowView(int view);
    // The view buttons show ResultView.
    void SyncViewButtons();
    // Marks the members of the deleted-files list and makes its tree from
    // the folder-tree view: the folders with deleted or carved files and
    // their ancestors, in the folder tree's order.
    void BuildDeletedList();
    // The file list of the file-type view: the typed files of one type,
    // one row per category of the root, one row per type of a category.
    void FillTypeFileList(std::uint32_t typeId);
    void FillCategoryRows(std::uint32_t rootId);
    void FillTypeFolderRows(std::uint32_t categoryId);
    // The file list for a folder of the tree on show, by view and level.
    void FillOpenedFolderList(const FolderTreeNode* node);
    // The folder of the tree on show that stands for this id, or null.
    FolderTreeNode* ShownNodeOfId(std::uint32_t id) const;
    // Selects what the view shows of the entry: its folder (for a file its
    // parent, or its type folder in the file-type view), lists it, and
    // selects the file's row. False when the view does not show it.
    bool RevealFoundEntry(const FoundItemRef& entry);
    // Empties the views, their stashes and the store, and frees the
    // scanners' lists, with the progress signals of the busy dialog.
    void ClearResultsForDeepScan();
    // Empties the three views' trees and what was made for them.
    void ClearViewStashes();

    // Fills the file list with the children of the folder with this id
    // (in the deleted-files view, the members of the list). A fill that is
    // not stoppable ignores "Stop showing items".
    void FillFileList(std::uint32_t folderId, bool stoppable = true);
    // The root's content at the end of a scan.
    void ShowRootChildren();
    // Marked text, or the found text when nothing is marked.
    void UpdateMarkedSummary();
    // Recounts the view's marked totals and publishes them.
    void PublishSelection();
    // Every box of both lists from the entries' check codes.
    void SyncCheckBoxes();
    // After a save: every box from the entries' codes, totals recounted.
    void UnmarkAllAfterSave();
    // Items of the folder tree, all levels.
    int FolderItemCount() const;
    // "N files found in K folders. " (+ line feed) "size of Data Recoverable."
    QString FoundTotalsText(bool lineBreak) const;

    // ---- Saving (ScanResultsSaving.cpp)
    // The saving thread (a child of the window) and the progress dialog of
    // the running save (deleted at its end).
    QSavingFilesThread* SavingThread = nullptr;
    QPointer<QSavingProgress> SavingProgressDialog;
    // How the destination dialog is run: exec() unless a test sets a
    // runner (it returns the dialog's result).
    using DestinationRunner = std::function<int(class QSavingMainWindow& dialog)>;
    static void SetDestinationRunner(DestinationRunner runner);
    // The ids of the file list's checked and partly checked rows.
    QSet<std::uint32_t> CheckedRowIds() const;
    // 1 when the marked bytes are every found byte of a volume result, 0
    // for a disc and every other source.
    static std::uint8_t WholeResultFor(std::uint64_t markedBytes);
    // The unreadable sectors the last scan met, as the end-of-scan and
    // end-of-save messages say it; empty when it met none (or the results
    // came from a file).
    static QString UnreadableSectorsNote();
    // Why the scanner could not read the volume, as the end-of-scan message
    // says it when nothing was found; empty when nothing stood in its way
    // (or the results came from a file).
    QString VolumeRefusalNote() const;
    // Refusals shared by both hand-offs; true when the request ends here.
    bool SavingRefused();
    // Asks for the destination, checks it and starts the save of the
    // current view's marked items (markedBytes and markedFiles of it).
    void HandOffToSaving(std::uint64_t markedBytes, std::uint32_t markedFiles, bool rowChecked, int row);
    // Stops a running save and waits for it, answering nothing more.
    void StopSavingAndWait();
    // The summary refreshed during a save (found text of the whole result).
    void UpdateMarkedSummaryAfterSave();

    // ---- Per-scan state
    QString SourceText;               // the "Looking In:" text
    std::uint32_t ProgressMaximum = 0;  // maximum of the running phase
    QString ElapsedText;
    QString TimeLeftText;
    // The phase as the scanner last announced it (PhaseChanged): its kind
    // picks the gauges' colour and the phase image, its caption is shown.
    std::uint32_t ShownPhase = 2;
    QString ShownPhaseCaption;

    // Milliseconds between two applications of tree work.
    static constexpr int TreePaceMs = 250;

    // ---- Preview of the selected file (ScanResultsPreview.cpp)
    // Shows the first selected row of the file list in the preview pane.
    void PreviewSelectedFile();
    // The placeholders: kept as they are at a scale that is not 1, 1.25
    // or at least 1.5.
    void ShowClickToPreviewImage();
    void ShowNoPreviewImage();
    // Shows a decoded picture (already fitted) in the pane.
    void ShowPreviewPicture(const QImage& image);
    // The window's private folder of preview copies.
    PreviewFolder PreviewFiles;
    // The animation the pane shows while a copy is made.
    QMovie* PreviewLoadingMovie = nullptr;
    // True while a copy for the pane is under way.
    bool PreviewExtracting() const { return previewBusySerial_ != 0; }
    // The running preview's worker (tests wait on it).
    RunningPreview* RunningPreviewWorker() const { return runningPreview_.get(); }

    // ---- Documents in the preview pane (ScanResultsDocument.cpp)
    // The PDF shown (kept loaded while its pages turn), its page from 1 and
    // its page count (0 while no document is loaded).
    PdfPages PdfPreview;
    std::uint32_t PdfPreviewPage = 0;
    std::uint32_t PdfPreviewPageCount = 0;
    // Converts office files to PDF through LibreOffice.
    OfficeConverter* OfficeConversion = nullptr;
    // True while an office file is being converted for the pane.
    bool PreviewConverting() const { return officeSerial_ != 0; }
    void ShowPDFPreviousPage();
    void ShowPDFNextPage();
    // ---- Audio and video (ScanResultsMedia.cpp)
    // Copies the found file (a video's first 15 MiB, an audio file's first
    // 10 MiB) into the private folder and plays it in the pane, with the
    // partial-preview notice until its box is ticked.
    void PreviewMediaFile(const FoundItemRecord& record, const QString& name, bool video);
    // Stops the player, lets go of its file and hides it (no player: nothing).
    void StopMediaPlayback();
    // Made at the first media preview.
    PlayerWindow* MediaPlayer = nullptr;
    // The last partial-preview notice (it deletes itself when closed).
    QPointer<QMessageDialog> MediaNotice;

signals:
    void OnGoBack();
    void ShowSwitchToDeepScanMode(int why);
    void ShowSwitchToDeepScanModeClose();
    // The clearing of the results: its entry count, each step, its end.
    void CleanListStarted(quint32 count);
    void CleanListFinished();
    void CleanListProgress(quint32 value);
    void OnGoResultBack();

public slots:
    // ---- What the scanner reports (through the workers)
    void OnPhaseChanged(quint32 phase, const QString& caption);
    void OnPhaseMsgEnd();
    void OnPhaseMsgStart(uint phase);
    void ResetProgress();
    void SetSearchFoldersProgress_NTFS(quint32 value);
    void ProcessInfo(const QString& text);
    void SetMaxProgress_NTFS(quint32 maximum);
    void StopProcessNTFS(int enable);
    void SetStatusMsg_NTFS(bool);
    void OnScanFileStatus(const QString& text);
    void SetFatInitialText();

    // ---- Stop and the deep-scan notice
    void OnSwitchToDeepScanMode(int why);
    void OnSwitchToDeepScanModeClose();
    void OnStop();

    // ---- End of the scan (see the seams above)
    void OnHideMacFileSysWidget(const QString& totals);
    void OnExpandedTree();
    void ShowRootChild(bool completed);
    void OnCompleteProcess();
    void OnAbortProcess();
    // ---- Results page
    // A click on a folder of the tree: shows its content.
    void OnRightTreeWidgetItemShow(const QModelIndex& index);
    void ShowSelectedFolderItem();
    void ApplySelectedFileItem();
    // A double click on a folder row of the file list opens it.
    void OpenFolderContents(const QModelIndex& index);
    void OnFolderCheckToggled(const QModelIndex& index);
    void OnFileCheckToggled(int row);
    void OnHeaderCheckBoxClicked(bool checked);
    // Opens the folder of this id while the scan runs (at the tree pace).
    void OnTreeItemExpand(unsigned long id);
    // Applies the tree batches and folder openings that wait.
    void FlushTreeWork();

    // ---- Clearing the results (busy dialog)
    void OnCleanListStarted(quint32 count);
    void OnCleanListFinished();
    void OnCleanListProgress(quint32 value);

    // ---- Saving and loading the scan state
    void OnSaveScanMaxProgressValue(ulong maximum);
    void OnSaveScanProgressValue(ulong value);
    // The save ended: the message, then by the tag 0 close, 1 back, 2 home,
    // 3 stay with Save Scan disabled.
    void OnCompleteProcess_SaveScan(uint tag);
    // The save failed or was stopped: the message with the reason; for
    // every tag the results and the window stay and Save Scan is offered
    // again (a leave waits for a save that has succeeded).
    void OnAbortProcess_SaveScan(uint tag);

    // ---- Page
    // The preview switch moved: stores "ShowPreviewDuringScanning" and
    // applies the preview-on or preview-off arrangement.
    void OnSetSliderImage();
    // Fills the work area, or returns to the constructed geometry when it
    // fills it already.
    void OnMaximized() override;
    void OnBack() override;
    void OnHome() override;
    void OnRecover();
    void OnRecoverFilesOnRightClick();
    void OnSaveFiles();
    // ---- The saving thread's progress, questions and handled items
    void OnSavingProcessStart();
    void OnSavingProcessFinish();
    void onSavingSetProgressMsg1(const QString& text);
    void onSavingSetProgressRange(quint64 files);
    void OnSavingProgress(const SavingProgress& progress);
    void OnSavingFinished(const SavingSummary& summary);
    void OnSetCheckUNCHECKEDListAfterSave(const QList<SavingCheckChange>& changes);
    void OnSetCheckUNCHECKEDDirAfterSave(const QList<SavingCheckChange>& changes);
    void onFileExistAction(const QString& folder, const QString& name, const QString& proposal, void* answer);
    void onAbortSaving(const QString& fileName, int* answer);
    void onErrorInfoMsg(int* action, int* forAll, const QString& message);
    void OnDeepScan();
    void OnSaveScanWindow();
    void OnResumeScanEntry();
    void OnPreferencesEntry();
    void OnNormalList();
    void OnFileList();
    void OnFilteredList();
    void OnItemStop();
    // ---- Preview
    // The file list's selection changed: previews the selection when the
    // preview is on and no list fill or check propagation runs.
    void OnRightTreeSelectionChange();
    void OnPreviewExtracted(const PreviewJobResult& result);
    // A picture of the running preview: shown fitted to the pane (the
    // lower box while a scan runs).
    void GetRunningPreview(const QImage& image);

protected:
    // Closing ends the program: refused while a fill runs, the exit notice
    // while a worker runs, else the question of the results (save offer,
    // loss warning or plain exit) and the lab-consultation step.
    void closeEvent(QCloseEvent* event) override;
    // The window fills the work area and returns to its normal size.
    bool CanMaximize() const override { return true; }
    // The panes share what the window has grown by (FitPanesToWindow).
    void resizeEvent(QResizeEvent* event) override;

private:
    // Construction steps, in order.
    void CreateLayouts();
    void CreateFlatMenu();
    void CreateToolBar();
    void CreateResultTrees();
    // The folder tree view and its empty-tree note, set up but not placed.
    void MakeFolderTree();
    void ConnectFolderTree();
    // Puts a new, empty folder tree view in the place of the old one.
    void RenewFolderTree();
    void CreateViewButtons();
    void CreateMainSplitter();
    void CreateDeepScanArea();
    void CreateScanningHeader();
    void CreateScanProgressPanel();
    void CreateFolderTreeFrame();
    void CreateScanGraphs();
    void CreateStopDialogs();
    void ConnectSignals();
    void ClearWidgetFocus();
    void CentreWindow();
    // ---- Size of the panes (ScanResults.cpp)
    // What the window has grown by over its normal size (none unless it
    // is maximised).
    QSize GrownBy() const;
    // The folder tree, the file list and the preview share what the window
    // has grown by: the tree a third of the width, the preview a third of
    // the height, the file list the rest.
    void FitPanesToWindow();
    // The preview pane's height on the results page (fixed) or on the
    // scanning page (at most), with its share of the grown height.
    void SetPreviewFrameHeight(bool resultsPage);
    // The type, size and date columns of the file list as wide as their
    // widest texts and captions; the name column takes what is left.
    void FitFileListColumns();
    QList<int> normalSplit_;  // the panes' widths at the normal size
    bool previewOnResultsPage_ = false;

    // Shared steps of the two scanning-page set-ups.
    void PrepareScanningPage(bool deep);
    // The preview-on or preview-off arrangement of the scanning page.
    void ApplyPreviewArrangement(bool previewOn);
    // Shows the text in a one-line value label, elided at the right with
    // the whole text as tooltip when it is too wide.
    static void ShowFitted(QLabel* label, const QString& text);
    // The gauges, caption and image of a phase kind 1 to 6.
    void ShowPhaseStyle(std::uint32_t phase, double maximum);
    // The gauges full and the final times, at the end of a scan.
    void ShowFinishedProgress();
    void ShowLookingIn(const QString& text);
    // Makes this window the one the store reports to.
    void BecomeResultsSink();
    void QueueTreeBatch(std::vector<TreeChange> batch);
    void ScheduleTreeWork();
    void StopWorkersAndWait();
    void ConnectScanStateWorker();
    // Save Scan offered or not, its picture following.
    void OfferSaveScan(bool offered);
    // Empties the views and the found-item store (the clearing with its
    // busy dialog); the view buttons and Recover stay disabled.
    void DiscardResults();
    // The leave that a completed save's tag asks for.
    void LeaveAfterSave(uint tag);
    // The saved-scan history names the file of the save that just ended,
    // when it was written.
    void RecordWrittenScan();
    void GoHome();
    void GoBack();
    // Busy: a worker or a fill of the lists runs.
    static bool ResultsBusy();
    static StopPrompter& CurrentStopPrompter();
    static LabPrompter& CurrentLabPrompter();
    // ---- Leaving (ScanResultsLeave.cpp)
    enum class LeavePrompt { SaveOffer, LossWarning, PlainExit };
    enum class LeaveAnswer { Yes, No, Cancel };
    // Asks one of the three leave questions; a box closed without a button
    // answers Cancel (save offer) or No.
    LeaveAnswer AskLeave(LeavePrompt prompt);
    // Disc and RAID results cannot be stored in a scan-state file.
    static bool ResultsUnsaveable();
    // A loaded or already saved result, or nothing found.
    static bool NothingToOffer();
    // Busy for a leave: ResultsBusy, a scan, a save or a drive refresh.
    bool LeaveBlocked() const;
    void StoreGeometry();
    // Discard, the side menu shut, the preview released.
    void LeaveResults();
    // The lab-consultation box when "LabConsultationForData" is set; false
    // when it was closed without its Close button (the window stays).
    bool LabConsultationStep();
    // The end of the program from a close event.
    void ExitFromClose(QCloseEvent* event);
    bool tornDown_ = false;
    bool refreshingDrives_ = false;
    class QThreadLoad* driveReload_ = nullptr;

    // ---- Preview (ScanResultsPreview.cpp)
    void ConnectPreview();
    // Cancels the copy under way, deletes the preview copies and, with
    // `removeFolder`, the private folder itself.
    void ResetPreview(bool removeFolder);
    void ShowPlaceholder(const QString& path96);
    // The switch turned on or off on the results page: the preview pane
    // shows or hides, the file list stays.
    void ApplyResultsPreviewSwitch(bool on);
    void ShowPreviewLoading();
    PreviewExtractor* previewExtractor_ = nullptr;
    // No parent: destroyed (its thread joined) first thing in the destructor.
    std::unique_ptr<RunningPreview> runningPreview_;
    CancelFlag previewCancel_;
    std::uint64_t previewSerial_ = 0;
    std::uint64_t previewBusySerial_ = 0;  // the copy FileDataBusy stands for
    QString previewName_;
    // ---- Documents (ScanResultsDocument.cpp)
    void ConnectDocumentPreview();
    // A document copied for the pane: shown by its kind.
    void ShowDocumentFile(const QString& path);
    void ShowTextDocument(const QString& path, bool html);
    void ShowPdfDocument(const QString& path);
    void RenderPdfPreviewPage();
    void StartOfficeConversion(const QString& path);
    void OnOfficeConverted(quint64 serial, OfficeConverter::Result result, const QString& pdf);
    void ShowOfficeMissing();
    // Closes the PDF, stops a conversion under way (its process group is
    // killed) and forgets the page state.
    void ReleaseDocumentPreview();
    // Shows the one document widget (or none), hiding the rest of the pane.
    void ShowOnlyInPane(QWidget* shown);
    quint64 officeSerial_ = 0;
    // The copy under way is for the player: 1 video, 0 audio, -1 none.
    int mediaPending_ = -1;
    void ShowExtractedMedia(const PreviewJobResult& result);
    // Stops the player and forgets the copy under way for it.
    void ReleaseMediaPreview();

    // Tree work waiting for its turn (GUI thread).
    std::vector<std::vector<TreeChange>> pendingTree_;
    std::vector<std::uint32_t> pendingExpand_;
    // Saving: the questions' answerer and the summary of the last run.
    ScanResultsAnswerer* savingAnswerer_ = nullptr;
    QString lastSavingReport_;
    bool lastSavingComplete_ = true;  // no file missing bytes, none skipped
    bool lastSavingGuessed_ = false;  // files written whole with guessed bytes
    bool lastSavingRenamed_ = false;
    // Rows of the after-save updates (a batch between two summary refreshes).
    std::uint32_t afterSaveBatches_ = 0;
    void ConnectSavingThread();
    QTimer* treeTimer_ = nullptr;
    QElapsedTimer treeClock_;
    // When the switch notice showed, and the close that waits for its time.
    QElapsedTimer switchNoticeShown_;
    QTimer switchNoticeClose_;
    void CloseSwitchNotice();
    // The last scan worker's refusal, taken at the end of its run.
    QString scanRefusal_;
    static void AssertGuiThread();
};
