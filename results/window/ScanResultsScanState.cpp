// The results window's side of the scan state: Save Scan, the save's
// progress and end, the load of a saved scan into a new window, the reset
// before the saved-scan page replaces the window, and Back from a resumed
// scan.
#include <QAction>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>

#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "results/window/ScanResults.h"
#include "scanstate/SavedScanHistory.h"
#include "scanstate/widgets/SaveScanDialog.h"
#include "store/FoundItemStore.h"
#include "ui/kit/BusyDialogs.h"
#include "ui/kit/MessageBoxes.h"
#include "ui/kit/ResultTrees.h"
#include "ui/pages/Locations.h"

namespace {

// Whether the folder of the path lies on the scanned volume (a volume with
// a file system, known by its kernel name). A scan is never written onto
// the medium it was read from.
bool OnScannedVolume(const QString& path)
{
    QString root;
    {
        QMutexLocker lock(&DriveListLock());
        const DriveNode* node = App().CurrentDrive;
        if (!node || node->NodeType != NodeVolume || !node->NodeRecord) return false;
        root = node->NodeRecord->VolumeRoot;
    }
    if (root.isEmpty()) return false;
    const QString device = BlockDeviceOfFolder(QFileInfo(path).absolutePath());
    return !device.isEmpty() && device.compare(root, Qt::CaseInsensitive) == 0;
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
    if (SaveScanThread->isRunning()) return false;
    const QString path = AskSaveScanPath(this);
    if (path.isEmpty()) return false;
    if (OnScannedVolume(path)) {
        ShowSmallMessage(tr("Source and destination volume are same. Please select another location as destination."),
                         2);
        return false;
    }
    if (!SaveScanThread->StartTask(path, ThreadForSavingScanInfo::SaveMode, tag)) return false;
    AddSavedScanToHistory(path);
    if (SaveScanAction) SaveScanAction->setEnabled(false);
    return true;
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

void ScanResults::OnCompleteProcess_SaveScan(uint tag)
{
    AssertGuiThread();
    BusyDialog->StopBusyAnimation();
    BusyDialog->hide();
    ShowSmallMessage(tr("Scan information is saved successfully."), 2);
    if (tag == 3) {
        // Saved: not offered again for these results.
        if (SaveScanAction) SaveScanAction->setEnabled(false);
        return;
    }
    LeaveAfterSave(tag);
}

void ScanResults::OnAbortProcess_SaveScan(uint tag)
{
    AssertGuiThread();
    BusyDialog->StopBusyAnimation();
    BusyDialog->hide();
    QString message = tr("Scan information saving aborted.");
    const QString reason = SaveScanThread->LastError();
    if (!reason.isEmpty()) message += QLatin1Char('\n') + reason;
    ShowSmallMessage(message, 1);
    if (tag == 3) {
        if (SaveScanAction) SaveScanAction->setEnabled(true);
        return;
    }
    if (tag == 1 || tag == 2) {
        LeaveAfterSave(tag);
        return;
    }
    // The window was being closed: its results are gone, the next close
    // ends the program without a question.
    DiscardResults();
    App().ResultsLeaveState = 2;
}

void ScanResults::LeaveAfterSave(uint tag)
{
    GlobalApp& g = App();
    DiscardResults();
    switch (tag) {
    case 1:
        hide();
        emit OnGoBack();
        break;
    case 2:
        g.ImageMode = 0;
        GoHome();
        break;
    default:
        g.ResultsLeaveState = 2;
        close();
        break;
    }
}

void ScanResults::GoHome()
{
    hide();
    if (QObject* home = App().HomeWindow) {
        QMetaObject::invokeMethod(home, "ForHomePage", Qt::DirectConnection);
        if (auto* w = qobject_cast<QWidget*>(home)) w->show();
    }
}

// ---- Load and reset

bool ScanResults::StartLoadSavedScan(const QString& path)
{
    AssertGuiThread();
    if (ScanRunning()) return false;
    GlobalApp& g = App();
    if (SaveScanAction) SaveScanAction->setEnabled(false);
    g.ResultsFromScanFile = 1;
    // The path, not the source text: the source is named by the load.
    ShowFitted(LookingInValue, path);
    g.ScanTimer.Start();
    BecomeResultsSink();
    return SaveScanThread->StartTask(path, ThreadForSavingScanInfo::LoadMode, 0);
}

void ScanResults::DiscardResults()
{
    AssertGuiThread();
    // The views point into the store: they let go first.
    ResetPreview(true);
    ResetResultViews();
    FoundItemStore& store = App().Store();
    store.ClearResults();
    store.ResetScanSession();
    GlobalApp& g = App();
    g.FoundBytesTotal = 0;
    g.FoundFileCount = 0;
    g.EntriesFoundCount = 0;
    g.ScannedEntryCount = 0;
}

void ScanResults::ResetResultsAndPreview()
{
    AssertGuiThread();
    // A save or load of this window ends first; the results it works on go.
    if (SaveScanThread->isRunning()) {
        App().RequestStop();
        SaveScanThread->wait();
    }
    DiscardResults();
}

// ---- Leaving

void ScanResults::OnBack()
{
    AssertGuiThread();
    GlobalApp& g = App();
    if (ScanRunning() || ResultsBusy()) return;
    bool empty;
    {
        auto lock = g.Store().ReadLock();
        empty = g.Store().EntryCount() == 0;
    }
    const bool fromFile = g.ResultsFromScanFile != 0;
    const bool unsaveable = g.DiscSourceFlag || g.RaidMode;
    // Results that could be saved and are not: the save offer comes with
    // the results page.
    if (unsaveable || !(fromFile || g.ScanStateSaved || empty)) {
        ShowNotAvailable();
        return;
    }
    DiscardResults();
    if (fromFile) g.ImageMode = 0;
    hide();
    if (fromFile)
        emit OnGoResultBack();
    else
        emit OnGoBack();
}

void ScanResults::OnResumeScanEntry()
{
    if (!App().PreferencesWindow) {
        ShowNotAvailable();
        return;
    }
    OnResumeScanWindow();
}
