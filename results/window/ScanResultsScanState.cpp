// The results window's side of the scan state: Save Scan, the save's
// progress, and the load of a saved scan into a new window. How a save
// ends, and leaving the results, are in ScanResultsLeave.cpp.
#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>
#include <climits>

#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "devices/SourceFootprint.h"
#include "results/window/ScanResults.h"
#include "scanstate/SavedScanHistory.h"
#include "scanstate/ScanStateApp.h"
#include "scanstate/widgets/SaveScanDialog.h"
#include "store/FoundItemStore.h"
#include "ui/kit/BusyDialogs.h"
#include "ui/kit/MessageBoxes.h"
#include "ui/kit/ResultTrees.h"

namespace {

// Whether the file system can hold the path: a name of at most NAME_MAX
// bytes in a path of fewer than PATH_MAX. A longer one would be refused by
// the system only when the save has started, after the history has named it.
bool PathFitsFileSystem(const QString& path)
{
    return QFile::encodeName(path).size() < PATH_MAX && QFile::encodeName(QFileInfo(path).fileName()).size() <= NAME_MAX;
}

}  // namespace

void ScanResults::ConnectScanStateWorker()
{
    ThreadForSavingScanInfo* w = SaveScanThread;
    // The worker emits from its thread: every connection is queued.
    connect(w, &ThreadForSavingScanInfo::SetMaxProgressValue, this,
            [this](ulong v) { SetMaxProgress_NTFS(quint32(std::min<ulong>(v, UINT32_MAX))); });
    connect(w, &ThreadForSavingScanInfo::SetProgressValue, this,
            [this](ulong v) { SetSearchFoldersProgress_NTFS(quint32(std::min<ulong>(v, UINT32_MAX))); });
    connect(w, &ThreadForSavingScanInfo::ProcessInfo, this, &ScanResults::ProcessInfo);
    connect(w, &ThreadForSavingScanInfo::SetStatusMsg, this, &ScanResults::SetStatusMsg_NTFS);
    connect(w, &ThreadForSavingScanInfo::ScanFileStatus, this, &ScanResults::OnScanFileStatus);
    connect(w, &ThreadForSavingScanInfo::HideMacFileSysWidget, this, &ScanResults::OnHideMacFileSysWidget);
    // A loaded scan ends as a scan does: its first folder opened, then the
    // results shown.
    connect(w, &ThreadForSavingScanInfo::ShowRootChildItems, this, &ScanResults::OnExpandedTree);
    connect(w, &ThreadForSavingScanInfo::ShowRootChildItems, this, &ScanResults::ShowRootChild);
    connect(w, &ThreadForSavingScanInfo::SaveScanMaxProgressValue, this, &ScanResults::OnSaveScanMaxProgressValue);
    connect(w, &ThreadForSavingScanInfo::SaveScanProgressValue, this, &ScanResults::OnSaveScanProgressValue);
    connect(w, &ThreadForSavingScanInfo::CompleteProcess, this, &ScanResults::OnCompleteProcess_SaveScan);
    connect(w, &ThreadForSavingScanInfo::AbortProcess, this, &ScanResults::OnAbortProcess_SaveScan);
}

void ScanResults::OfferSaveScan(bool offered)
{
    if (SaveScanAction) SaveScanAction->setEnabled(offered);
    UpdateSaveScanIcons();
}

bool ScanResults::ResultsBusy()
{
    const GlobalApp& g = App();
    return g.WorkerBusy() || g.FileDataBusy || g.ListFillBusy || g.CheckStateBusy;
}

// ---- Save

void ScanResults::OnSaveScanWindow()
{
    AssertGuiThread();
    GlobalApp& g = App();
    if (ScanRunning() || ResultsBusy()) return;
    if (g.DiscSourceFlag || g.ResultsFromScanFile || g.ScanStateSaved) return;
    {
        auto lock = g.Store().ReadLock();
        if (g.Store().EntryCount() == 0) return;
    }
    ShowSaveScanDialog(3);
}

bool ScanResults::ShowSaveScanDialog(uint tag)
{
    AssertGuiThread();
    if (SaveScanThread->isRunning() || App().WorkerBusy()) return false;
    // A source whose scan cannot be stored is refused before the user
    // chooses a file.
    QString why;
    if (ScanStateCodeOfCurrentDrive(&why) == 0) {
        ShowSmallMessage(why, 2);
        return false;
    }
    const QString path = AskSaveScanPath(this);
    if (path.isEmpty()) return false;
    if (!PathFitsFileSystem(path)) {
        ShowSmallMessage(tr("The path of the scan information file is too long. Please choose a shorter name or "
                            "folder."),
                         2);
        return false;
    }
    // Never over or onto the source being recovered: the image file itself
    // (also through a link), a volume, the disk of a lost volume, or what
    // holds them. A folder that is missing or cannot be written is left to
    // the save, which says why it failed.
    if (const OutputRefusal refusal = RefuseOutputForCurrentSource(path); refusal != OutputRefusal::None) {
        ShowSmallMessage(OutputRefusalText(refusal), 2);
        return false;
    }
    if (!SaveScanThread->StartTask(path, ThreadForSavingScanInfo::SaveMode, tag)) return false;
    OfferSaveScan(false);
    return true;
}

void ScanResults::RecordWrittenScan()
{
    if (SaveScanThread->LastSaveSucceeded()) AddSavedScanToHistory(SaveScanThread->LastPath());
}

void ScanResults::OnSaveScanMaxProgressValue(ulong maximum)
{
    AssertGuiThread();
    QProgressBar* bar = BusyDialog->progressBar;
    bar->reset();
    bar->setMaximum(int(std::min<ulong>(maximum, INT32_MAX)));
    BusyDialog->InfoLabel->setText(tr("Saving scan information, Please wait..."));
    BusyDialog->TitleLabel->setText(tr("Save Scan Information"));
    BusyDialog->StartBusyAnimation();
    BusyDialog->show();
}

void ScanResults::OnSaveScanProgressValue(ulong value)
{
    AssertGuiThread();
    QProgressBar* bar = BusyDialog->progressBar;
    if (bar->maximum() == 0 || value <= ulong(bar->maximum())) bar->setValue(int(std::min<ulong>(value, INT32_MAX)));
}

// ---- Load and reset

bool ScanResults::StartLoadSavedScan(const QString& path)
{
    AssertGuiThread();
    if (ScanRunning()) return false;
    GlobalApp& g = App();
    OfferSaveScan(false);
    // A stored result is complete: it ends as a deep scan does, with no
    // Deep Scan offered (which would throw it away and rescan a source that
    // may not be there any more).
    g.SetScanRunning(false, true);
    g.ResultsFromScanFile = 1;
    // The path, not the source text: the source is named by the load.
    ShowFitted(LookingInValue, path);
    g.ScanTimer.Start();
    BecomeResultsSink();
    return SaveScanThread->StartTask(path, ThreadForSavingScanInfo::LoadMode, 0);
}

void ScanResults::OnResumeScanEntry()
{
    if (!App().PreferencesWindow) {
        ShowNotAvailable();
        return;
    }
    OnResumeScanWindow();
}
