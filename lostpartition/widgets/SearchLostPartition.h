#pragma once
// The lost-partition search page: the user picks a disk, a disk image or
// the virtual RAID disk, searches it quickly or deeply for volumes that no
// partition table names any more, picks one of the volumes found and scans
// it in a new results window. The result of a search can be saved to a
// lost-volume file and loaded again from the saved-scan page.
//
// One page exists; the home window makes it at start (App().LostPartitionPage).
// The drive-selection page ("Can't Find Drive"), the imaging pages (a whole
// disk image) and the RAID page (the virtual disk) switch to it: they show
// it, call ResetSearchPage, fill the source list (RefreshDiskLists or
// FillRaidDiskList), call OpenFlatMenu and connect OnGoBack to their own
// OnThisPage. The saved-scan page calls LoadLostVolumeScanInfo and connects
// OnGoResumeBack.
//
// The search runs on the page's ThreadForSearchVolume; its signals reach
// the page queued, in the order sent, and every found volume is looked up
// by its node id under DriveListLock(). While a search runs the frame's
// Back, Home, preferences and resume entries are off and closing is
// refused, so nobody frees the found volumes under the search.

#include <QString>
#include <functional>

#include "devices/ReloadThread.h"
#include "lostpartition/ThreadForSearchVolume.h"
#include "ui/kit/PageWindowFrame.h"
#include "ui/pages/PageServices.h"

class ExtendedMessageDlg;
class QDateTime;
class ProgressDlg;
class QGridLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
struct DriveNode;

class SearchLostPartition : public PageWindowFrame, public LostPartitionService {
    Q_OBJECT
public:
    explicit SearchLostPartition(QWidget* parent = nullptr);
    ~SearchLostPartition() override;

    // ---- LostPartitionService
    void ResetSearchPage() override;
    void RefreshDiskLists(int image) override;
    bool LoadLostVolumeScanInfo(const QString& path) override;

    // The disk make a model number names (its first two letters).
    static QString VendorFromModel(const QString& model);
    // The default name of a saved search at that moment.
    static QString DefaultSaveName(const QDateTime& when);

    void FillPhysicalDiskList();
    void FillImageList();
    // Removes every lost volume (kinds 2, 3, 13, 14) from the drive list;
    // CurrentDrive is cleared when it was one of them.
    static void DeleteLostVolumes();
    static bool LostVolumesExist();

    // Asks for a file name and writes the found volumes there. tag: 1 the
    // window closes, 2 Back, 3 Home, 4 the Save Scan entry. True when the
    // file was written; a cancelled dialog or a failed write (the reason is
    // shown) changes nothing.
    bool SaveLostVolumeScanInfo(int tag);
    void FillSearchHistory(const QString& name, quint8 kind, const QString& size);
    void FillFoundVolumeTree(const DriveNode& node);

    // Questions and the save dialog go through these, so that tests can
    // answer them. A prompter returns what exec() would; a chooser returns
    // the chosen path or an empty text.
    using Prompter = std::function<int(ExtendedMessageDlg& question)>;
    using SavePathChooser = std::function<QString(QWidget* parent, const QString& caption, const QString& proposed)>;
    static void SetPrompter(Prompter prompter);
    static void SetSavePathChooser(SavePathChooser chooser);

    // ---- widgets (frame widgets are PageWindowFrame's)
    QLabel* LostVolumePixmapLabel = nullptr;
    QLabel* LostPartitionLabel = nullptr;
    QLabel* InstructionLabel = nullptr;
    QLabel* VLineLabel = nullptr;
    QLabel* HeadingLabel = nullptr;
    QLabel* SelectDriveLabel = nullptr;
    QTreeWidget* DiskTreeWidget = nullptr;
    QPushButton* SearchButton = nullptr;
    QLabel* SelectPartitionLabel = nullptr;
    QTreeWidget* PartitionTreeWidget = nullptr;
    QLabel* DeepScanHintLabel = nullptr;
    QPushButton* DeepScanButton = nullptr;
    QLabel* SearchStatusLabel = nullptr;
    QLabel* PercentLabel = nullptr;
    QProgressBar* SearchProgressBar = nullptr;
    QPushButton* StopButton = nullptr;
    QPushButton* ScanButton = nullptr;
    QLabel* BottomLine = nullptr;
    QGridLayout* LeftPaneLayout = nullptr;
    QGridLayout* HeadingLayout = nullptr;
    QGridLayout* DiskLayout = nullptr;
    QGridLayout* FoundVolumeLayout = nullptr;
    QGridLayout* ProgressLayout = nullptr;
    QGridLayout* ContentLayout = nullptr;
    QGridLayout* BodyLayout = nullptr;
    QGridLayout* BottomLayout = nullptr;
    QGridLayout* PageLayout = nullptr;

    QThreadLoad LoadThread;
    ProgressDlg* RefreshDialog = nullptr;
    ThreadForSearchVolume SearchThread;
    bool SearchInImage = false;

signals:
    void OnGoBack();
    void OnGoResumeBack();

public slots:
    void OnThisPage();
    void OnBack() override;
    void OnHome() override;
    void FillRaidDiskList(int image) override;
    void RefreshDrives();

    void GetDiskForSearch(QTreeWidgetItem* item, int column);
    void OnSourceSelectionChanged();
    void OnQuickSearchLostVolume();
    void OnDeepSearchLostVolume();
    void OnStop();
    void OnInitQuickSearchLostVolume();
    void OnInitDeepSearchLostVolume();
    void OnFinishQuickSearchLostVolume();
    void OnFinishDeepSearchLostVolume();
    void OnProcessInfo(const QString& text);
    void OnProgressValue(ulong value);
    void OnMaxProgressValue(ulong value);

    void OnAddSearchDrive(quint16 nodeId, const QString& name, quint16 level, quint8 diskNumber);
    void GetLostVolumeForRecovery(QTreeWidgetItem* item, int column);
    void OnScan();
    void OnSaveScanWindow();

    void OnDriveRefresh();
    void OnDriveRefreshingStart();
    void OnDriveRefreshingEnd();

protected:
    void closeEvent(QCloseEvent* event) override;
    // The frame's end of the program (consultation prompt, session reset,
    // exit); tests replace it.
    virtual void RunCloseStep(QCloseEvent* event);

private:
    void BuildPage();
    void CreateBottomLayout();
    void CreateLeftSearchLostVolumeLayout();
    void CreatePageHeadingLayout();
    void CreateDiskLayout();
    void CreateFoundVolumeLayout();
    void CreateProgressLayout();
    void AssemblePageLayout();
    void ConnectSignals();
    void StyleTree(QTreeWidget* tree);

    // The found-volume list back to its state before a search: the volumes
    // of the source chosen before are forgotten.
    void ForgetFoundVolumes();
    void StartSearch(bool deep);
    void EndSearch(bool deep);
    // What the user is told of a source that could not be opened or read
    // in part; empty when every sector searched was read.
    static QString ReadProblemText(const ThreadForSearchVolume::Report& report);
    void SetFrameEntriesEnabled(bool enabled);
    // Unsaved finds: the question of Back, Home and close; returns the
    // button pressed (0 Yes, 1 No, 2 Cancel).
    int AskSaveQuestion();
    void RebuildDriveListBehindDialog();
    void GoHomeDirectly();
    void LeaveToHome();
    bool ImagesOrRaidListed() const;
    void AddSourceRow(const QStringList& texts, bool removable);

    bool reloadActive_ = false;
    bool reloadAgain_ = false;
    ulong progressMax_ = 100;
};

// Registers the page's maker with Services() (the entry point calls it).
void RegisterLostPartitionPage();
