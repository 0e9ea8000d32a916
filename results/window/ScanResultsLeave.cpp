// Leaving the results: Home, Back and closing the window (which ends the
// program), how a save offered on the way ends, the teardown before the
// window is replaced, and the drive-list refresh when a leave ends image or
// RAID mode.
//
// Results live only in memory. Before they go, results that can be saved
// are offered for saving (tag 2 Home, 1 Back, 0 close); disc and RAID
// results, which cannot be stored, get a warning; anything else leaves
// with at most the plain exit question. A save chosen there finishes the
// leave only when it has completed: a save that failed or was stopped
// keeps the results and the window, whatever the tag.
#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QEventLoop>
#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>

#include "devices/GlobalApp.h"
#include "devices/ReloadThread.h"
#include "devices/Settings.h"
#include "results/window/ScanResults.h"
#include "store/FoundItemStore.h"
#include "store/HeapRelease.h"
#include "ui/kit/BusyDialogs.h"
#include "ui/kit/KitFonts.h"
#include "ui/kit/LabDialogs.h"
#include "ui/kit/MessageBoxes.h"
#include "ui/kit/NoticeDialogs.h"
#include "ui/kit/ResultTrees.h"
#include "saving/widgets/QSavingProgress.h"

namespace {

QTextCharFormat HeadingFont()
{
    QTextCharFormat format;
    format.setFont(KitFont(QStringLiteral("Segoe UI"), 11, QFont::Bold));
    return format;
}

QTextCharFormat BodyFont()
{
    QTextCharFormat format;
    format.setFont(KitFont(QStringLiteral("Segoe UI"), 10));
    return format;
}

}  // namespace

ScanResults::LabPrompter& ScanResults::CurrentLabPrompter()
{
    static LabPrompter prompter;
    return prompter;
}

void ScanResults::SetLabPrompter(LabPrompter prompter)
{
    CurrentLabPrompter() = std::move(prompter);
}

// ---- Conditions

bool ScanResults::ResultsUnsaveable()
{
    const GlobalApp& g = App();
    return g.DiscSourceFlag || g.RaidMode;
}

bool ScanResults::NothingToOffer()
{
    GlobalApp& g = App();
    if (g.ResultsFromScanFile || g.ScanStateSaved) return true;
    auto lock = g.Store().ReadLock();
    return g.Store().EntryCount() == 0;
}

bool ScanResults::LeaveBlocked() const
{
    return refreshingDrives_ || ScanRunning() || ResultsBusy();
}

// ---- Questions

ScanResults::LeaveAnswer ScanResults::AskLeave(LeavePrompt prompt)
{
    ExtendedMessageDlg box(this);
    QTextCursor cursor(box.textEdit->document());
    box.textEdit->clear();
    box.textEdit->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    cursor.movePosition(QTextCursor::Start);
    QList<QPushButton*> buttons;
    switch (prompt) {
    case LeavePrompt::SaveOffer:
        box.setObjectName(QStringLiteral("SaveOfferPrompt"));
        cursor.insertBlock();
        cursor.insertText(tr("Save Scan Information?"), HeadingFont());
        cursor.insertBlock();
        cursor.insertBlock();
        cursor.insertText(tr("Click Yes if you wish to resume recovery at a later stage."), BodyFont());
        buttons = {box.YesButton, box.NoButton, box.CancelButton};
        break;
    case LeavePrompt::LossWarning:
        box.setObjectName(QStringLiteral("LossWarningPrompt"));
        cursor.insertBlock();
        cursor.insertText(tr("Scan result will be lost if you move away from this page."), HeadingFont());
        cursor.insertBlock();
        cursor.insertBlock();
        cursor.insertText(tr("Are you sure to close this screen?"), BodyFont());
        buttons = {box.YesButton, box.NoButton};
        break;
    case LeavePrompt::PlainExit:
        box.setObjectName(QStringLiteral("ExitQuestionPrompt"));
        cursor.insertBlock();
        cursor.insertBlock();
        cursor.insertText(tr("Do you want to close Brisnel Kelvarinthos Windows ?"), BodyFont());
        buttons = {box.YesButton, box.NoButton};
        break;
    }
    for (QPushButton* b : {box.ProceedButton, box.YesButton, box.NoButton, box.CancelButton}) {
        b->setChecked(false);
        b->setVisible(buttons.contains(b));
        b->setStyleSheet(b == buttons.first() ? MediumButtonActiveLook() : MediumButtonLook());
    }
    const StopPrompter& ask = CurrentStopPrompter();
    const int result = ask ? ask(box) : box.exec();
    // Closed without one of its buttons (Escape, the title bar): the
    // answer that changes nothing.
    if (result == QDialog::Accepted && box.YesButton->isChecked()) return LeaveAnswer::Yes;
    if (result == QDialog::Accepted && box.NoButton->isChecked()) return LeaveAnswer::No;
    return prompt == LeavePrompt::SaveOffer ? LeaveAnswer::Cancel : LeaveAnswer::No;
}

bool ScanResults::LabConsultationStep()
{
    if (!OpenProgramSettings()->value(QStringLiteral("LabConsultationForData"), false).toBool()) return true;
    LabConsultDlgForData box(this);
    box.setObjectName(QStringLiteral("LabConsultationBox"));
    box.textEdit->clear();
    QTextCursor cursor(box.textEdit->document());
    cursor.insertText(tr("Not found what you are looking for?"), HeadingFont());
    cursor.insertBlock();
    cursor.insertText(tr("Try our in-lab services. We recover up to 100% of your data in our Class 100 Clean "
                         "Room labs."),
                      BodyFont());
    cursor.insertBlock();
    cursor.insertBlock();
    cursor.insertText(tr("For Free Consultation"), BodyFont());
    cursor.insertBlock();
    cursor.insertText(tr("Call Us: ") +
                          OpenProgramSettings()->value(QStringLiteral("LabConsultationNo")).toString(),
                      BodyFont());
    box.CloseButton->setChecked(false);
    const LabPrompter& ask = CurrentLabPrompter();
    const int result = ask ? ask(box) : box.exec();
    if (result != QDialog::Accepted || !box.CloseButton->isChecked()) return false;
    OpenProgramSettings()->setValue(QStringLiteral("LabConsultationForData"), !box.checkBox->isChecked());
    return true;
}

// ---- Building blocks

void ScanResults::StoreGeometry()
{
    OpenGeometrySettings()->setValue(QStringLiteral("geometry"), saveGeometry());
}

void ScanResults::DiscardResults()
{
    AssertGuiThread();
    ClearResultsForDeepScan();
    emit CleanListFinished();
    ResetResultViews();
    GlobalApp& g = App();
    g.Store().ResetScanSession();
    g.FoundBytesTotal = 0;
    g.FoundFileCount = 0;
    g.EntriesFoundCount = 0;
    g.ScannedEntryCount = 0;
}

void ScanResults::LeaveResults()
{
    DiscardResults();
    CloseFlatMenu();
    ResetPreview(true);
    // The window stays for the next scan; what the results took goes back,
    // once the page the user goes to is up.
    RenewFolderTree();
    QTimer::singleShot(0, &ReleaseFreedHeap);
}

void ScanResults::RenewFolderTree()
{
    // Qt's tree view keeps the row layout of the largest tree it has shown
    // (tens of megabytes for half a million folders) after its model is
    // emptied; only a new view lets it go.
    MyLeftTreeWidget* old = FolderTree;
    MakeFolderTree();
    FolderTree->setFocusPolicy(old->focusPolicy());
    FolderTree->setVisible(!old->isHidden());
    if (QLayout* layout = FolderTreeFrame->layout()) delete layout->replaceWidget(old, FolderTree);
    ConnectFolderTree();
    old->hide();
    delete old;
}

void ScanResults::GoHome()
{
    hide();
    if (QObject* home = App().HomeWindow) {
        QMetaObject::invokeMethod(home, "ForHomePage", Qt::DirectConnection);
        if (auto* w = qobject_cast<QWidget*>(home)) w->show();
    }
}

void ScanResults::GoBack()
{
    hide();
    emit OnGoBack();
}

void ScanResults::RefreshDriveList()
{
    AssertGuiThread();
    if (refreshingDrives_) return;
    refreshingDrives_ = true;
    QProgressBar* bar = BusyDialog->progressBar;
    bar->reset();
    bar->setRange(0, 3);
    BusyDialog->InfoLabel->setText(tr("Refreshing drive list, Please wait..."));
    if (BusyDialog->TitleLabel) BusyDialog->TitleLabel->setText(tr("Refreshing"));
    BusyDialog->StartBusyAnimation();
    BusyDialog->show();
    bar->setValue(1);
    if (!driveReload_) driveReload_ = new QThreadLoad(this);
    // The list is rebuilt on the reload thread; the interface keeps running
    // while this waits for its end.
    QEventLoop loop;
    connect(driveReload_, &QThreadLoad::OnRefreshing, &loop, [bar] { bar->setValue(2); });
    connect(driveReload_, &QThread::finished, &loop, &QEventLoop::quit);
    driveReload_->start();
    if (!driveReload_->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
    driveReload_->wait();
    bar->setValue(3);
    BusyDialog->StopBusyAnimation();
    BusyDialog->hide();
    refreshingDrives_ = false;
}

// ---- Home and Back

void ScanResults::OnHome()
{
    AssertGuiThread();
    if (LeaveBlocked()) return;
    GlobalApp& g = App();
    StoreGeometry();
    if (ResultsUnsaveable()) {
        if (AskLeave(LeavePrompt::LossWarning) != LeaveAnswer::Yes) return;
        LeaveResults();
        if (g.RaidMode) {
            RefreshDriveList();
            g.RaidMode = 0;
        }
        GoHome();
        return;
    }
    if (NothingToOffer()) {
        const bool refresh = g.ImageMode || g.ResultsFromScanFile;
        LeaveResults();
        if (refresh) {
            RefreshDriveList();
            g.ImageMode = 0;
        }
        GoHome();
        return;
    }
    switch (AskLeave(LeavePrompt::SaveOffer)) {
    case LeaveAnswer::Yes:
        ShowSaveScanDialog(2);
        return;
    case LeaveAnswer::No:
        LeaveResults();
        if (g.ImageMode) {
            RefreshDriveList();
            g.ImageMode = 0;
        }
        GoHome();
        return;
    case LeaveAnswer::Cancel:
        return;
    }
}

void ScanResults::OnBack()
{
    AssertGuiThread();
    if (LeaveBlocked()) return;
    GlobalApp& g = App();
    StoreGeometry();
    if (ResultsUnsaveable()) {
        if (AskLeave(LeavePrompt::LossWarning) != LeaveAnswer::Yes) return;
        LeaveResults();
        GoBack();
        return;
    }
    if (NothingToOffer()) {
        const bool fromFile = g.ResultsFromScanFile != 0;
        const bool refresh = g.ImageMode || fromFile;
        LeaveResults();
        if (refresh) {
            RefreshDriveList();
            g.ImageMode = 0;
        }
        hide();
        if (fromFile)
            emit OnGoResultBack();
        else
            emit OnGoBack();
        return;
    }
    switch (AskLeave(LeavePrompt::SaveOffer)) {
    case LeaveAnswer::Yes:
        ShowSaveScanDialog(1);
        return;
    case LeaveAnswer::No:
        LeaveResults();
        GoBack();
        return;
    case LeaveAnswer::Cancel:
        return;
    }
}

// ---- Closing

void ScanResults::closeEvent(QCloseEvent* event)
{
    AssertGuiThread();
    GlobalApp& g = App();
    if (g.ListFillBusy || g.FileDataBusy || g.CheckStateBusy || refreshingDrives_ || tornDown_) {
        event->ignore();
        return;
    }
    // A worker that runs (a scan, a save of files or of the scan) keeps the
    // window, even when the results may otherwise go without a question.
    if (g.WorkerBusy() || ScanRunning()) {
        if (ExitPrompt) ExitPrompt->exec();
        event->ignore();
        return;
    }
    if (g.ResultsLeaveState == 2) {
        if (!LabConsultationStep()) {
            event->ignore();
            return;
        }
        event->accept();
        EndSession();
        return;
    }
    if (ResultsUnsaveable() || NothingToOffer()) {
        const LeavePrompt prompt = ResultsUnsaveable() ? LeavePrompt::LossWarning : LeavePrompt::PlainExit;
        if (AskLeave(prompt) != LeaveAnswer::Yes) {
            event->ignore();
            return;
        }
        ExitFromClose(event);
        return;
    }
    switch (AskLeave(LeavePrompt::SaveOffer)) {
    case LeaveAnswer::Yes:
        event->ignore();
        g.ResultsLeaveState = 1;
        if (!ShowSaveScanDialog(0)) g.ResultsLeaveState = 0;
        return;
    case LeaveAnswer::No:
        ExitFromClose(event);
        return;
    case LeaveAnswer::Cancel:
        event->ignore();
        return;
    }
}

void ScanResults::ExitFromClose(QCloseEvent* event)
{
    ResetPreview(true);
    DiscardResults();
    // The results are gone: a close that the lab box turns back comes here
    // again without a question.
    App().ResultsLeaveState = 2;
    if (!LabConsultationStep()) {
        event->ignore();
        return;
    }
    event->accept();
    EndSession();
}

// ---- End of an offered save

void ScanResults::OnCompleteProcess_SaveScan(uint tag)
{
    AssertGuiThread();
    // The worker has sent its last signal; its end (and WorkerBusy's) is a
    // moment away.
    SaveScanThread->wait();
    RecordWrittenScan();
    BusyDialog->StopBusyAnimation();
    BusyDialog->hide();
    // The file written, by its whole name (".DAT" may have been added).
    ShowSmallMessage(tr("Scan information is saved successfully.") + QLatin1Char('\n') +
                         QDir::toNativeSeparators(SaveScanThread->LastPath()),
                     2);
    if (tag == 3) {
        // Saved: not offered again for these results.
        OfferSaveScan(false);
        return;
    }
    LeaveAfterSave(tag);
}

void ScanResults::OnAbortProcess_SaveScan(uint tag)
{
    AssertGuiThread();
    SaveScanThread->wait();
    RecordWrittenScan();  // a stop asked for during the save: the file is written all the same
    BusyDialog->StopBusyAnimation();
    BusyDialog->hide();
    QString message = tr("Scan information saving aborted.");
    const QString reason = SaveScanThread->LastError();
    if (!reason.isEmpty()) message += QLatin1Char('\n') + reason;
    ShowSmallMessage(message, 1);
    // What the user wanted kept is not stored: the results and the window
    // stay, Save Scan is offered again, and a close that waited for the
    // save asks again.
    if (tag == 0) App().ResultsLeaveState = 0;
    OfferSaveScan(true);
}

void ScanResults::LeaveAfterSave(uint tag)
{
    GlobalApp& g = App();
    switch (tag) {
    case 1:
        LeaveResults();
        GoBack();
        break;
    case 2:
        LeaveResults();
        if (g.ImageMode) {
            RefreshDriveList();
            g.ImageMode = 0;
        }
        GoHome();
        break;
    default:
        ResetPreview(true);
        DiscardResults();
        g.ResultsLeaveState = 2;
        close();
        break;
    }
}

void ScanResults::ResetResultsAndPreview()
{
    AssertGuiThread();
    // A save or load of this window ends first; the results it works on go.
    if (SaveScanThread->isRunning()) {
        App().RequestStop();
        SaveScanThread->wait();
        App().WithdrawStopRequest();
    }
    DiscardResults();
    ResetPreview(true);
}

// ---- Teardown

void ScanResults::TearDownPage()
{
    AssertGuiThread();
    if (tornDown_) return;
    tornDown_ = true;
    GlobalApp& g = App();
    // 1. The workers: a scan is asked to stop (the window's deletion waits
    //    for it); a save of files or of the scan state is stopped and joined,
    //    so nothing writes for a window that is going.
    if (ScanRunning()) g.RequestStop();
    StopSavingAndWait();
    if (SaveScanThread->isRunning()) {
        g.RequestStop();
        SaveScanThread->wait();
    }
    if (driveReload_) driveReload_->wait();
    // 2. The scanners and the store stop reporting here.
    for (ScanWorker* w : std::initializer_list<ScanWorker*>{&NtfsScanThread, &FatScanThread, &ExFatScanThread,
                                                            &CdScanThread})
        if (!w->IsBusy()) w->DetachScanner();
    g.Store().ReleaseResultsSink(this);
    pendingTree_.clear();
    pendingExpand_.clear();
    if (treeTimer_) treeTimer_->stop();
    // 3. The notices and the preview: the copy under way cancelled and
    //    joined, what the pane shows released, the private folder removed.
    CloseSwitchNotice();
    ResetPreview(true);
    // 4. The views let go of the entries before the results can be cleared.
    FolderTree->Model()->Clear();
    FileList->Model()->Clear();
    // 5. The dialogs the window made.
    if (SummaryDialog) SummaryDialog->deleteLater();
    SummaryDialog = nullptr;
    if (SavingProgressDialog) SavingProgressDialog->deleteLater();
    SavingProgressDialog = nullptr;
    const auto release = [](auto*& dialog) {
        if (dialog) dialog->deleteLater();
        dialog = nullptr;
    };
    release(StopScanPrompt);
    release(ExitPrompt);
    release(FilterBusyDialog);
}
