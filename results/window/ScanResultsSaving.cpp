// The results window's side of saving: the hand-off of the marked items to
// the saving thread (Recover, the file list's "&Recover..."), the
// destination and its checks, the progress dialog, the answers to the
// thread's questions and the boxes of what the save handled.
//
// While a save runs its progress dialog is application-modal: the thread
// reads the check codes, the current view and the saving options, so none
// of them may change under it. The questions come from the saving thread
// through ScanResultsAnswerer, which waits (blocking-queued) for the dialog
// on the GUI thread; the GUI thread never waits for the saving thread
// while a question can come, except in StopSavingAndWait, which answers
// every further question at once.

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QEventLoop>
#include <QHash>
#include <QItemSelectionModel>
#include <QMetaObject>
#include <QMutexLocker>
#include <QThread>
#include <atomic>

#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "results/window/ScanResults.h"
#include "saving/DestinationCheck.h"
#include "saving/thread/QSavingFilesThread.h"
#include "saving/widgets/QSavingProgress.h"
#include "saving/widgets/SavingDialogs.h"
#include "store/FoundItemStore.h"
#include "ui/kit/MessageBoxes.h"
#include "ui/kit/ResultModels.h"
#include "ui/kit/ResultTrees.h"

// Answers the saving thread's questions with the window's dialogs.
class ScanResultsAnswerer : public QObject, public SavingAnswerer {
public:
    explicit ScanResultsAnswerer(ScanResults* window) : QObject(window), window_(window) {}

    // From now on every question is answered at once: skip a clash, stop
    // at once inside a file, abandon a file with unreadable sectors.
    std::atomic<bool> closing{false};

    ClashAnswer AskNameClash(const QString& folder, const QString& name, const QString& proposal) override
    {
        ClashAnswer answer;
        answer.name = proposal;
        if (!closing) onGui([&] { window_->onFileExistAction(folder, name, proposal, &answer); });
        return answer;
    }
    int AskStop(const QString& fileName) override
    {
        int answer = -1;
        if (closing) return 2;
        onGui([&] { window_->onAbortSaving(fileName, &answer); });
        return closing ? 2 : answer;
    }
    int AskReadError(const QString& message) override
    {
        int action = 10;
        int forAll = 0;
        if (closing) return 20;
        onGui([&] { window_->onErrorInfoMsg(&action, &forAll, message); });
        return action;
    }

private:
    template <typename F>
    void onGui(F f)
    {
        if (QThread::currentThread() == thread())
            f();
        else
            QMetaObject::invokeMethod(this, f, Qt::BlockingQueuedConnection);
    }
    ScanResults* window_;
};

namespace {

ScanResults::DestinationRunner& CurrentDestinationRunner()
{
    static ScanResults::DestinationRunner runner;
    return runner;
}

Qt::CheckState StateOfCode(std::uint8_t code)
{
    return code == kChecked ? Qt::Checked : code == kPartlyChecked ? Qt::PartiallyChecked : Qt::Unchecked;
}

}  // namespace

void ScanResults::SetDestinationRunner(DestinationRunner runner)
{
    CurrentDestinationRunner() = std::move(runner);
}

void ScanResults::ConnectSavingThread()
{
    SavingThread = new QSavingFilesThread(this);
    savingAnswerer_ = new ScanResultsAnswerer(this);
    QSavingFilesThread* t = SavingThread;
    connect(t, &QSavingFilesThread::ProcessStart, this, &ScanResults::OnSavingProcessStart);
    connect(t, &QSavingFilesThread::SetProgressMsg1, this, &ScanResults::onSavingSetProgressMsg1);
    connect(t, &QSavingFilesThread::SetProgressRange, this, &ScanResults::onSavingSetProgressRange);
    connect(t, &QSavingFilesThread::ProgressChanged, this, &ScanResults::OnSavingProgress);
    connect(t, &QSavingFilesThread::CheckStatesChanged, this, &ScanResults::OnSetCheckUNCHECKEDListAfterSave);
    connect(t, &QSavingFilesThread::CheckStatesChanged, this, &ScanResults::OnSetCheckUNCHECKEDDirAfterSave);
    connect(t, &QSavingFilesThread::SavingFinished, this, &ScanResults::OnSavingFinished);
    connect(t, &QSavingFilesThread::ProcessFinish, this, &ScanResults::OnSavingProcessFinish);
}

void ScanResults::StopSavingAndWait()
{
    if (!SavingThread || !SavingThread->isRunning()) return;
    savingAnswerer_->closing = true;
    App().RequestStop();
    // A question already on its way is answered by the event loop.
    while (!SavingThread->wait(10)) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// ---- Hand-off

bool ScanResults::SavingRefused()
{
    const GlobalApp& g = App();
    if (g.ListFillBusy || g.FileDataBusy || g.CheckStateBusy) return true;
    if (g.WorkerBusy() || ScanRunning() || (SavingThread && SavingThread->isRunning()) ||
        (SaveScanThread && SaveScanThread->isRunning())) {
        ShowSmallMessage(tr("Application Running !!\nPlease halt the current process to Exit."), 2);
        return true;
    }
    return false;
}

std::uint8_t ScanResults::WholeResultFor(std::uint64_t markedBytes)
{
    GlobalApp& g = App();
    if (g.DiscSourceFlag) return 0;
    QMutexLocker lock(&DriveListLock());
    const DriveNode* node = g.CurrentDrive;
    if (!node || !node->NodeRecord) return 0;
    switch (node->NodeType) {
    case NodeVolume: case NodeLostQuick: case NodeLostDeep: case NodeImageVolume: case NodeImagePartition:
    case NodeImageLostQuick: case NodeImageLostDeep: case NodeRaidVolume: case NodeRaidLostQuick:
    case NodeRaidLostDeep:
        break;
    default:
        return 0;
    }
    const auto fs = node->NodeRecord->FsCode;
    if (node->NodeRecord->FsSubtype != FsSubRaw && fs != 2 && fs != 3 && fs != 4) return 0;
    return markedBytes == g.FoundBytesTotal.load() ? 1 : 0;
}

QSet<std::uint32_t> ScanResults::CheckedRowIds() const
{
    QSet<std::uint32_t> ids;
    const FileListModel* m = FileList->Model();
    for (int row = 0; row < m->RowCount(); ++row) {
        const MyRightTreeWidgetItem& r = m->Row(row);
        if (r.check == Qt::Checked || r.check == Qt::PartiallyChecked) ids.insert(r.id);
    }
    return ids;
}

void ScanResults::OnRecover()
{
    OnSaveFiles();
}

void ScanResults::OnSaveFiles()
{
    AssertGuiThread();
    if (SavingRefused()) return;
    const int view = App().ResultView;
    if (view < 1 || view > 3 || qint64(ViewSelection.bytes) <= 0) {
        ShowMediumMessage(tr("No files selected."), tr("Select files/folders in the scan result, that you wish to recover."));
        return;
    }
    HandOffToSaving(ViewSelection.bytes, ViewSelection.files, false, -1);
}

void ScanResults::OnRecoverFilesOnRightClick()
{
    AssertGuiThread();
    // The first selected row in list order.
    int row = -1;
    if (QItemSelectionModel* selection = FileList->selectionModel()) {
        for (const QModelIndex& index : selection->selectedRows())
            if (row < 0 || index.row() < row) row = index.row();
    }
    if (row < 0) return;
    if (SavingRefused()) return;
    HandOffToSaving(0, 0, true, row);
}

void ScanResults::HandOffToSaving(std::uint64_t markedBytes, std::uint32_t markedFiles, bool rowChecked, int row)
{
    GlobalApp& g = App();
    if (!rowChecked) g.SaveWholeResult = WholeResultFor(markedBytes);

    QString destination;
    {
        QSavingMainWindow dialog(this);
        dialog.AdvancedSettingsButton->setEnabled(true);
        dialog.AdvancedSettingsButton->show();
        const int result = CurrentDestinationRunner() ? CurrentDestinationRunner()(dialog) : dialog.exec();
        if (result != QDialog::Accepted || !dialog.StartRecoveryButton->isChecked()) return;
        destination = dialog.DestinationLineEdit->text();
    }
    if (destination.isEmpty()) {
        ShowSmallMessage(tr("Choose a valid destination to save data."), 1);
        return;
    }
    if (rowChecked) {
        // The row the menu was opened on is saved with what is marked.
        FileListModel* m = FileList->Model();
        if (row >= m->RowCount()) return;
        m->setData(m->index(row, 0), int(Qt::Checked), Qt::CheckStateRole);
        const int view = g.ResultView;
        const bool known = view >= 1 && view <= 3;
        markedBytes = known ? ViewSelection.bytes : 0;
        markedFiles = known ? ViewSelection.files : 0;
        g.SaveWholeResult = WholeResultFor(markedBytes);
    }
    const DestinationCheckResult check = CheckDestinationForCurrentSource(destination, markedBytes);
    if (check.verdict != DestinationVerdict::Ok) {
        ShowSmallMessage(check.message, check.verdict == DestinationVerdict::OnSource ? 2 : 1);
        return;
    }
    g.CheckedIdSet = CheckedRowIds();

    std::uint32_t rootId = 0;
    {
        const FoundItemStore& store = g.Store();
        auto lock = store.ReadLock();
        const FoundItemRef* root = store.EntryCount() ? store.FoundItemListEntry(0) : nullptr;
        if (!root) return;
        rootId = root->Record().Id;
    }
    const SavingRequest request = SavingRequest::FromApplication(destination, rootId, markedFiles, savingAnswerer_);
    QString why;
    if (!SavingThread->StartSaving(request, &why)) ShowSmallMessage(why, 2);
}

// ---- Progress

void ScanResults::OnSavingProcessStart()
{
    if (SavingProgressDialog) SavingProgressDialog->deleteLater();
    lastSavingReport_.clear();
    lastSavingComplete_ = true;
    lastSavingGuessed_ = false;
    lastSavingRenamed_ = false;
    afterSaveBatches_ = 0;
    auto* dialog = new QSavingProgress(this);
    SavingProgressDialog = dialog;
    dialog->ResetForRun();
    RecoverButton->setEnabled(false);
    dialog->show();
}

void ScanResults::onSavingSetProgressMsg1(const QString& text)
{
    if (SavingProgressDialog) SavingProgressDialog->SetMsg1(text);
}

void ScanResults::onSavingSetProgressRange(quint64 files)
{
    if (SavingProgressDialog) SavingProgressDialog->SetMainRange(files);
}

void ScanResults::OnSavingProgress(const SavingProgress& progress)
{
    QSavingProgress* d = SavingProgressDialog;
    if (!d) return;
    d->SetMainValue(progress.filesDone);
    // The thread names the folder from the destination on ("#Root" first).
    d->SetMsg2(tr("Folder: ") + progress.folder);
    d->SetMsg3(progress.file.isEmpty() ? QString() : tr("File: ") + progress.file);
    // The per-file bar shows only for files large enough to take a while.
    const bool large = progress.fileBytes > 512000 && progress.fileBytesDone < progress.fileBytes;
    d->prgBarTemp->setVisible(large);
    if (large) {
        if (d->prgBarTemp->maximum() != 100) d->SetTempRange(100);
        d->SetTempValue(progress.fileBytesDone * 100 / progress.fileBytes);
    }
}

void ScanResults::OnSavingFinished(const SavingSummary& summary)
{
    // Files the user chose to skip were not saved either: they are named
    // too; so are files saved under another name.
    // Files written whole whose bytes were in part guessed are told apart
    // from files missing bytes.
    lastSavingComplete_ = summary.NothingMissing() && summary.skipped == 0;
    lastSavingGuessed_ = summary.guessed != 0;
    lastSavingRenamed_ = !summary.renamedItems.isEmpty();
    lastSavingReport_ = summary.Text();
}

void ScanResults::OnSavingProcessFinish()
{
    RecoverButton->setEnabled(true);
    if (SavingProgressDialog) {
        SavingProgressDialog->Finish();
        SavingProgressDialog->deleteLater();
        SavingProgressDialog = nullptr;
    }
    // Boxes follow the codes the save left: what was not saved stays marked.
    UnmarkAllAfterSave();
    // Sectors the scan could not read may have held folders or file
    // records: what lay below them is missing from the save, which is then
    // no clean success even when every marked file was written.
    const QString unreadable = UnreadableSectorsNote();
    const QString report = unreadable.isEmpty() ? lastSavingReport_ : lastSavingReport_ + u'\n' + unreadable;
    if (!lastSavingComplete_ && lastSavingGuessed_)
        ShowMediumMessage(
            tr("Some files were not saved completely, and some were written whole with guessed bytes."), report);
    else if (!lastSavingComplete_)
        ShowMediumMessage(tr("Some files were not saved completely."), report);
    else if (lastSavingGuessed_)
        ShowMediumMessage(tr("Some files were written whole, but with guessed bytes that may be another file's data."),
                          report);
    else if (!unreadable.isEmpty())
        ShowMediumMessage(tr("Files kept in sectors the scan could not read may be missing."), report);
    else if (lastSavingRenamed_)
        ShowMediumMessage(tr("Some files were saved under another name."), report);
}

// ---- Handled items

void ScanResults::OnSetCheckUNCHECKEDListAfterSave(const QList<SavingCheckChange>& changes)
{
    FileListModel* m = FileList->Model();
    if (m->RowCount() == 0 || changes.isEmpty()) return;
    QHash<std::uint32_t, int> rows;
    rows.reserve(m->RowCount());
    for (int r = 0; r < m->RowCount(); ++r) rows.insert(m->Row(r).id, r);
    for (const SavingCheckChange& c : changes) {
        const auto it = rows.constFind(c.id);
        if (it == rows.cend()) continue;
        const std::uint8_t box = m->Row(*it).check;
        if (box == Qt::Checked || box == Qt::PartiallyChecked) m->SetCheckState(*it, StateOfCode(c.code));
    }
}

void ScanResults::OnSetCheckUNCHECKEDDirAfterSave(const QList<SavingCheckChange>& changes)
{
    FolderTreeModel* model = FolderTree->Model();
    {
        const FoundItemStore& store = App().Store();
        auto lock = store.ReadLock();
        for (const SavingCheckChange& c : changes) {
            if (!c.folder) continue;
            const std::uint32_t storeNode = store.TreeNodeOfId(c.id);
            FolderTreeNode* node = storeNode == kNoTreeNode ? nullptr : model->NodeOfStoreNode(storeNode);
            if (!node) continue;
            const Qt::CheckState s = StateOfCode(c.code);
            node->check = std::uint8_t(s);
            node->mark = std::int8_t(s == Qt::Checked ? 1 : s == Qt::PartiallyChecked ? 2 : 0);
            model->NodeChanged(node);
        }
    }
    ++afterSaveBatches_;
    UpdateMarkedSummaryAfterSave();
}

void ScanResults::UpdateMarkedSummaryAfterSave()
{
    // The saving thread lowers the published totals as it saves.
    UpdateMarkedSummary();
}

// ---- Questions

void ScanResults::onFileExistAction(const QString& folder, const QString& name, const QString& proposal, void* answer)
{
    auto* clash = static_cast<SavingAnswerer::ClashAnswer*>(answer);
    if (savingAnswerer_->closing) return;
    FileExistDlg dialog(name, proposal, clash, SavingProgressDialog ? static_cast<QWidget*>(SavingProgressDialog) : this);
    dialog.FileNameValueLabel->setToolTip(folder.isEmpty() ? name : folder + u'/' + name);
    dialog.exec();
}

void ScanResults::onAbortSaving(const QString& fileName, int* answer)
{
    if (savingAnswerer_->closing) return;
    AbortSaving dialog(fileName, answer, SavingProgressDialog ? static_cast<QWidget*>(SavingProgressDialog) : this);
    dialog.exec();
}

void ScanResults::onErrorInfoMsg(int* action, int* forAll, const QString& message)
{
    if (savingAnswerer_->closing) return;
    QInfoDlg dialog(action, forAll, message, SavingProgressDialog ? static_cast<QWidget*>(SavingProgressDialog) : this);
    dialog.exec();
}
