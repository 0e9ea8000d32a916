// The results page: the end of a scan, filling the file list, the boxes of
// both lists and the marked summary.

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QMovie>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>

#include "devices/GlobalApp.h"
#include "devices/Settings.h"
#include "devices/UnreadableSectors.h"
#include "results/views/FileTypeTree.h"
#include "results/window/ScanResults.h"
#include "store/FoundItemStore.h"
#include "ui/kit/KitFonts.h"
#include "ui/kit/KitScale.h"
#include "ui/kit/MessageBoxes.h"
#include "ui/kit/NoticeDialogs.h"
#include "ui/kit/ResultTrees.h"
#include "ui/kit/SearchBox.h"
#include "ui/kit/SlidingSwitches.h"

namespace {

// The side-menu entries a fill or the end of a scan turns off and on.
void setSideMenuEnabled(ScanResults* w, bool on)
{
    // An entry may be null, so each pointer is tested before use.
    for (QPushButton* b : {w->AboutButton, w->SettingsButton, w->ResumeMenuButton, w->HomeButton, w->BackButton})
        if (b) b->setEnabled(on);
    // Without App().LabService this button keeps the state it has, even when the other entries are
    // turned back on.
    if (w->LabServicesButton && App().LabService) w->LabServicesButton->setEnabled(on);
}

// Visits the nodes below root, but not root itself, with a stack of its own, so a deep folder tree
// costs no call depth. Children are pushed in order and taken from the back, so siblings come last
// first; f must not depend on list order. A node's children are read only after f has run on it.
void walkNodes(FolderTreeNode* root, const std::function<void(FolderTreeNode*)>& f)
{
    std::vector<FolderTreeNode*> pending{root};
    while (!pending.empty()) {
        FolderTreeNode* n = pending.back();
        pending.pop_back();
        if (n != root) f(n);
        for (auto& c : n->children) pending.push_back(c.get());
    }
}

}  // namespace

// An empty string means there is nothing to tell, and OnCompleteProcess tests for that. Results
// loaded from a scan file give no note, whatever the sector counter holds.
QString ScanResults::UnreadableSectorsNote()
{
    if (App().ResultsFromScanFile) return QString();
    const std::uint64_t count = ScanUnreadableSectors().Count();
    if (count == 0) return QString();
    return count == 1 ? QCoreApplication::translate("ScanResults", "1 sector could not be read.")
                      : QCoreApplication::translate("ScanResults", "%1 sectors could not be read.").arg(count);
}

// Hands out scanRefusal_ for a live scan only; for loaded results it is empty, as
// UnreadableSectorsNote is.
QString ScanResults::VolumeRefusalNote() const
{
    if (App().ResultsFromScanFile) return QString();
    return scanRefusal_;
}

// ---- End of the scan

void ScanResults::OnHideMacFileSysWidget(const QString& totals)
{
    // Turns the page from its scanning layout to its results layout. The order matters in two
    // places: the tree work is flushed before the folders are counted, and the selection is
    // published before the summary is written from it.
    AssertGuiThread();
    // FoundTotalsText and FolderItemCount below count the nodes in the tree model, so this has to
    // come before them.
    FlushTreeWork();
    ShowFitted(FilesFoundValue, totals);
    GlobalApp& g = App();
    FolderTree->setFocusPolicy(Qt::StrongFocus);
    FileList->setFocusPolicy(Qt::StrongFocus);
    FolderTree->header()->resizeSection(0, Scaled(700));
    // The text is kept because it is also stored as the found text of view 1 further down.
    FoundSummaryText = FoundTotalsText(true);
    g.CurrentPhase = 2;

    ShowFinishedProgress();

    ScanningHeaderLabel->hide();
    // The rows that centred the progress panel give the room to the list.
    PageGrid->setRowStretch(4, 0);
    PageGrid->setRowStretch(7, 0);
    PhaseMessageLabel->hide();
    // Spare width now goes to column 4 instead of column 0, so the switches between them move to
    // the left.
    SwitchBarGrid->setColumnStretch(0, 0);
    SwitchBarGrid->setColumnStretch(4, 1);
    SwitchBar->setFixedHeight(Scaled(50));
    ScanProgressTitle->setFont(KitFont(QStringLiteral("Segoe UI"), 13));
    PhaseLabel->setFont(KitFont(QStringLiteral("Segoe UI"), 12));
    SmallGraphLine->hide();

    for (QWidget* w : std::initializer_list<QWidget*>{FolderTreeFrame, FolderTree, TreeViewButton, FileTypeButton,
                                                      DeletedListButton, SwitchBar, PreviewFrame, FileList})
        w->show();
    for (QWidget* w : std::initializer_list<QWidget*>{SmallGraphFrame, GraphFrame, ScanProgressTitle, ProgressFrame,
                                                      StatusPanel})
        w->hide();

    // The preview is on from here.
    PreviewSwitchText->setText(tr("Turn Off Preview"));
    PreviewSwitchIcon->setPixmap(SetPixmap(QStringLiteral(":/images/RecoverPage/96-DPI/img_TurnoffPreview.png")));
    {
        // The slider is moved with its signals blocked, so no connected slot reacts to the change.
        // The state flag and the stored setting are therefore written directly below.
        const QSignalBlocker quiet(PreviewSwitchSlider);
        PreviewSwitchSlider->setValue(99);
    }
    g.ScanPreviewSwitchState = 1;
    OpenInfoSettings()->setValue(QStringLiteral("ShowPreviewDuringScanning"), true);

    SetPreviewFrameHeight(true);
    SearchBox->show();
    StopButton->hide();
    // Deep Scan is offered only when the scan at its end here is not itself a deep one; its
    // button, icon and text go together.
    const bool deep = g.DeepScanRunning();
    DeepScanButton->setVisible(!deep);
    DeepScanButton->setEnabled(!deep);
    DeepScanIcon->setVisible(!deep);
    DeepScanText->setVisible(!deep);
    RecoverButton->show();
    g.ResultView = 1;
    ShownTreeView = 1;
    // The per-view arrays count from 0 while views count from 1: slot 0 belongs to view 1, and
    // UpdateMarkedSummary reads slot view - 1.
    ViewFoundTexts[0] = FoundSummaryText;
    ViewFolderCounts[0] = std::uint32_t(FolderItemCount());
    for (QPushButton* b : {TreeViewButton, FileTypeButton, DeletedListButton}) b->setEnabled(true);
    SyncViewButtons();
    // Made once and kept by the window. The finder gets a plain pointer, so FindItems has to live
    // as long as the finder may use it.
    if (!FindItems) FindItems = MakeFindItems(this);
    SearchBox->Finder.SetItems(FindItems.get());
    // A loaded scan's dates are decoded by the file system it was made of.
    if (g.ResultsFromScanFile && SaveScanThread) {
        // A number other than 2, 3 or 4 leaves ResultsSource as it was. The fills pass this value
        // to FileRowOf for each row they make.
        switch (SaveScanThread->LastLoadFileSystem()) {
        case 2: ResultsSource = EntrySource::Fat; break;
        case 3: ResultsSource = EntrySource::ExFat; break;
        case 4: ResultsSource = EntrySource::Ntfs; break;
        default: break;
        }
    }
    // The last picture of a running preview goes: the pane shows its
    // click-to-preview image alone.
    PreviewPicture->hide();
    PreviewPlaceholder->setAlignment(Qt::AlignCenter);
    PreviewPlaceholder->setPixmap(SetPixmap(QStringLiteral(":/images/Resources/96-DPI/img_ClickToPreview.png")));
    PreviewPlaceholder->show();
    // UpdateMarkedSummary reads the global totals that PublishSelection writes, so the two calls
    // can't be swapped.
    PublishSelection();
    UpdateMarkedSummary();
}

// Leaves the tree with just its first top-level item open, current and in view. An empty tree has
// no valid first index and is left alone.
void ScanResults::OnExpandedTree()
{
    AssertGuiThread();
    FlushTreeWork();
    FolderTreeModel* model = FolderTree->Model();
    const QModelIndex first = model->index(0, 0);
    if (!first.isValid()) return;
    FolderTree->collapseAll();
    FolderTree->expand(first);
    FolderTree->setCurrentIndex(first);
    FolderTree->scrollTo(first);
}

// Ends the scan on the page: it lists the first folder if anything was found, gives the side menu
// back, then goes on to the completed or the aborted ending.
void ScanResults::ShowRootChild(bool completed)
{
    AssertGuiThread();
    // The scan is over: what it found (or that it found nothing) takes over
    // from a switch notice still waiting for its time.
    if (switchNoticeClose_.isActive()) CloseSwitchNotice();
    FlushTreeWork();
    if (ScanningMovie) ScanningMovie->stop();
    StopButton->setEnabled(false);
    GlobalApp& g = App();
    bool anyEntry;
    {
        // The lock covers the count alone. ShowRootChildren leads to FillFileList, which takes the
        // read lock itself and later runs the event loop, so the lock must be released before
        // that.
        auto lock = g.Store().ReadLock();
        anyEntry = g.Store().EntryCount() > 0;
    }
    // Entries in the store are not enough: without a row in the tree there is no folder to list.
    if (anyEntry && FolderTree->Model()->rowCount() > 0) {
        ShowRootChildren();
        RecoverButton->setEnabled(true);
        RecoverButton->show();
    } else {
        RecoverButton->setEnabled(true);
    }
    g.ResultView = 1;
    // A fill turns the menu on again by itself, but with nothing found no fill runs, so it is done
    // here for both cases.
    setSideMenuEnabled(this, true);
    if (completed) OnCompleteProcess();
    else OnAbortProcess();
}

// With an empty tree a small message is the whole ending; otherwise a summary dialog is shown.
// Either way the unreadable sectors are reported if there were some.
void ScanResults::OnCompleteProcess()
{
    AssertGuiThread();
    GlobalApp& g = App();
    const QString unreadable = UnreadableSectorsNote();
    if (FolderTree->Model()->rowCount() == 0) {
        // Why, when the scanner could not read the volume; then the
        // unreadable sectors, each on a line of its own.
        QString message = tr("No Data Found !");
        // With both notes present the message has three lines: "No Data Found !", the refusal,
        // then for instance "3 sectors could not be read." An empty note adds no blank line.
        for (const QString& note : {VolumeRefusalNote(), unreadable})
            if (!note.isEmpty()) message += u'\n' + note;
        ShowSmallMessage(message, 1, this);
        return;
    }
    // The window is the parent and so owns the dialog. It is opened with show(), which returns at
    // once, and SummaryDialog keeps the pointer for later.
    auto* dialog = new MsgInfoDlg(this);
    dialog->setObjectName(QStringLiteral("ScanSummaryDialog"));
    if (!g.ResultsFromScanFile) {
        dialog->DeepScanInfoLabel->setFont(KitFont(QStringLiteral("Segoe UI Semibold"), 10));
        if (g.DeepScanRunning()) {
            dialog->DeepScanInfoLabel->setText(tr("Deep Scan results will report all data found."));
            dialog->DeepScanInfoLabel->setAlignment(Qt::AlignCenter);
        } else {
            dialog->DeepScanInfoLabel->setText(
                tr("Did not find what you are looking for? Run 'Deep Scan' for a thorough scan."));
            dialog->DeepScanInfoLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        }
        dialog->DeepScanInfoLabel->setVisible(true);
    } else {
        dialog->DeepScanInfoLabel->clear();
    }
    dialog->setWindowModality(Qt::ApplicationModal);
    // Plain text keeps the '\n' joined in below as a line break; rich text would treat it as a
    // space.
    dialog->DataFoundLabel->setTextFormat(Qt::PlainText);
    ShowFitted(dialog->DataFoundLabel, FoundTotalsText(false));
    if (!unreadable.isEmpty()) {
        // A second line under the totals.
        QLabel* label = dialog->DataFoundLabel;
        // The label is used twice: the totals are saved as ShowFitted left them, the note goes
        // through ShowFitted on the same label, and the two results are then joined. The height is
        // doubled to hold both lines.
        const QString totals = label->text();
        ShowFitted(label, unreadable);
        label->setFixedHeight(label->height() * 2);
        label->setText(totals + u'\n' + label->text());
    }
    SummaryDialog = dialog;
    dialog->show();
}

// An aborted scan that found something stays on the page with its results. One that found nothing
// clears the preview, hides the page and signals the way back.
void ScanResults::OnAbortProcess()
{
    AssertGuiThread();
    OpenGeometrySettings()->setValue(QStringLiteral("geometry"), saveGeometry());
    const bool empty = FolderTree->Model()->rowCount() == 0;
    if (empty) PreviewPlaceholder->clear();
    ShowSmallMessage(tr("Scan aborted."), 1);
    if (!empty) return;
    // The page is left: what the preview made while the scan ran goes now,
    // not when the window is torn down for the next scan.
    ResetPreview(true);
    hide();
    // The signal depends on where the results came from: a loaded scan file goes back by
    // OnGoResultBack, a live scan by OnGoBack.
    if (App().ResultsFromScanFile) emit OnGoResultBack();
    else emit OnGoBack();
}

// ---- Totals and summary

int ScanResults::FolderItemCount() const
{
    // Counts the nodes the tree model holds at this moment, without its hidden root. This is a
    // full walk on each call, and the number follows whichever tree is loaded.
    int count = 0;
    walkNodes(FolderTree->Model()->Root(), [&](FolderTreeNode*) { ++count; });
    return count;
}

// Builds for instance "120 files found in 14 folders. " followed by the size and "of Data
// Recoverable."; with lineBreak the size starts a second line. Files and bytes come from the
// global counters, while folders are counted in the tree.
QString ScanResults::FoundTotalsText(bool lineBreak) const
{
    const GlobalApp& g = App();
    return QString::number(g.FoundFileCount.load()) + u' ' + tr("files found in") + u' ' +
           QString::number(FolderItemCount()) + u' ' + tr("folders") + QStringLiteral(". ") +
           (lineBreak ? QStringLiteral("\n") : QString()) + GlobalApp::FormatSize(g.FoundBytesTotal) + u' ' +
           tr("of Data Recoverable.");
}

// Recounts the marked items of the current view from the store and copies the result to the global
// totals. Call it after a change of marks and before UpdateMarkedSummary.
void ScanResults::PublishSelection()
{
    GlobalApp& g = App();
    const int view = CurrentView();
    {
        auto lock = g.Store().ReadLock();
        ViewSelection = RecountSelection(g.Store(), view);
    }
    // The folders of the file-type view are not entries: its tree's boxes.
    if (view == 2 && ShownTreeView == 2) ViewSelection.folders = MarkedFileTypeFolders(*FolderTree->Model());
    g.SelectedBytes = ViewSelection.bytes;
    g.SelectedFileCount = ViewSelection.files;
    // SelectedEntryCount receives the number of marked folders; UpdateMarkedSummary shows it in
    // front of "folder(s)".
    g.SelectedEntryCount = ViewSelection.folders;
}

void ScanResults::UpdateMarkedSummary()
{
    const GlobalApp& g = App();
    SummaryLabel->setTextFormat(Qt::PlainText);
    // Without marked files, or with marked files of 0 bytes in total, the line shows what was
    // found instead of what is marked.
    if (g.SelectedBytes == 0 || g.SelectedFileCount == 0) {
        const int view = CurrentView();
        // The stored text of view 1 is empty until OnHideMacFileSysWidget sets it, so until then
        // the totals are worked out afresh.
        SummaryLabel->setText(view == 1 && ViewFoundTexts[0].isEmpty() ? FoundTotalsText(true)
                                                                      : ViewFoundTexts[view - 1]);
        return;
    }
    // Three files in two folders read "Marked", the size, then "in 3 file(s) in 2 folder(s)". The
    // spaces belong to the pieces, so the translated parts must keep theirs.
    SummaryLabel->setText(tr("Marked ") + GlobalApp::FormatSize(g.SelectedBytes) + tr(" in") +
                          QStringLiteral(" %1 ").arg(g.SelectedFileCount.load()) + tr("file(s)") + tr(" in") +
                          QStringLiteral(" %1 ").arg(g.SelectedEntryCount.load()) + tr("folder(s)"));
}

// ---- Boxes

void ScanResults::SyncCheckBoxes()
{
    // Brings the boxes of the tree and the list in line with the marks in the store. The click
    // handlers also call it to refuse a click: the box has already changed on screen, and reading
    // the store again puts it back.
    const int view = CurrentView();
    FolderTreeModel* tree = FolderTree->Model();
    if (ShownTreeView == 2) {
        // Comes before the loop over the list, because category and type rows there copy the check
        // of their tree node. It also runs before this method takes the read lock.
        SyncFileTypeChecks(*tree, App().Store());
    }
    auto lock = App().Store().ReadLock();
    if (ShownTreeView != 2)
        walkNodes(tree->Root(), [&](FolderTreeNode* n) {
            // A node without an entry has no record to read, so its box stays as it is.
            if (!n->entry) return;
            const Qt::CheckState s = CheckStateOfCode(CheckCodeOf(n->entry->Record(), view));
            n->check = std::uint8_t(s);
            // The two fields number the states differently: Qt has PartiallyChecked as 1 and
            // Checked as 2, while mark has 1 for checked and 2 for partly checked.
            n->mark = std::int8_t(s == Qt::Checked ? 1 : s == Qt::PartiallyChecked ? 2 : 0);
        });
    FileListModel* m = FileList->Model();
    // Starts false for an empty list, so the header box is off when there is nothing to select.
    // One row that is unchecked or partly checked also turns it off.
    bool all = m->RowCount() > 0;
    for (int row = 0; row < m->RowCount(); ++row) {
        MyRightTreeWidgetItem& r = m->MutableRow(row);
        Qt::CheckState s;
        if (r.entry) {
            s = CheckStateOfCode(CheckCodeOf(r.entry->Record(), view));
        } else if (const FolderTreeNode* n = ShownTreeView == 2 ? tree->FindFirstById(r.id) : nullptr) {
            s = Qt::CheckState(n->check);  // a category or type row
        } else {
            // A row with neither an entry nor a tree node keeps its box and has no say in the
            // header box.
            continue;
        }
        r.check = r.mark = std::uint8_t(s);
        if (s != Qt::Checked) all = false;
    }
    FileListHeader->selectAllBox->setChecked(all);
    FolderTree->viewport()->update();
    FileList->viewport()->update();
}

// Clears no mark itself: it only shows and counts what the store holds, so the marks must have
// been changed there before this call.
void ScanResults::UnmarkAllAfterSave()
{
    SyncCheckBoxes();
    PublishSelection();
    UpdateMarkedSummary();
}

// Carries a click on a tree box into the store. The node already holds its new state on entry, and
// that state is what gets written.
void ScanResults::OnFolderCheckToggled(const QModelIndex& index)
{
    GlobalApp& g = App();
    FolderTreeNode* node = FolderTree->Model()->NodeOf(index);
    if (!node || node == FolderTree->Model()->Root()) return;
    // While other work runs the store is not touched; the sync takes the click back on screen.
    if (g.WorkerBusy() || g.ListFillBusy || g.CheckStateBusy) {
        SyncCheckBoxes();
        return;
    }
    // A partly checked state counts as checked, so only a plain unchecked box removes marks.
    const std::uint8_t code = node->check == Qt::Unchecked ? kUnchecked : kChecked;
    const int view = CurrentView();
    g.CheckStateBusy = 1;
    if (view == 2) {
        SetFileTypeNodeCheck(g.Store(), *node, code);
    } else {
        FoundItemStore& store = g.Store();
        std::uint32_t parent = node->parentId;
        // The subtree is written first, because the ancestors' states depend on their children.
        // For a node with an entry, the parent id in its record replaces the one kept in the node.
        SetSubtreeCheck(store, node->id, code, view);
        if (node->entry) parent = node->entry->Record().ParentId;
        UpdateAncestorChecks(store, parent, view);
    }
    g.CheckStateBusy = 0;
    SyncCheckBoxes();
    PublishSelection();
    UpdateMarkedSummary();
}

void ScanResults::OnFileCheckToggled(int row)
{
    GlobalApp& g = App();
    FileListModel* m = FileList->Model();
    if (row < 0 || row >= m->RowCount()) return;
    const MyRightTreeWidgetItem& r = m->Row(row);
    if (g.WorkerBusy() || g.ListFillBusy || g.CheckStateBusy) {
        SyncCheckBoxes();
        return;
    }
    // The row already carries the state after the click, as the tree node does in
    // OnFolderCheckToggled.
    const std::uint8_t code = r.check == Qt::Unchecked ? kUnchecked : kChecked;
    const int view = CurrentView();
    FoundItemStore& store = g.Store();
    if (!r.entry) {
        // A category or type row stands for its folder of the tree.
        const FolderTreeNode* node = ShownTreeView == 2 ? FolderTree->Model()->FindFirstById(r.id) : nullptr;
        // Returns before CheckStateBusy is set; leaving after that point would keep the flag on
        // and block later clicks.
        if (!node) return;
        g.CheckStateBusy = 1;
        SetFileTypeNodeCheck(store, *node, code);
    } else {
        g.CheckStateBusy = 1;
        // The row holds a pointer to const, while SetEntryCheck has to change the entry.
        auto* entry = const_cast<FoundItemRef*>(r.entry);
        SetEntryCheck(store, *entry, code, view);
        // The file-type view groups files by type and not by parent folder, so there is no folder
        // chain to update from here.
        if (view != 2) UpdateAncestorChecks(store, entry->Record().ParentId, view);
    }
    g.CheckStateBusy = 0;
    SyncCheckBoxes();
    PublishSelection();
    UpdateMarkedSummary();
}

void ScanResults::OnHeaderCheckBoxClicked(bool checked)
{
    GlobalApp& g = App();
    FileListModel* m = FileList->Model();
    // An empty list is refused too, and the sync then sets the header box back to unchecked.
    if (g.WorkerBusy() || g.ListFillBusy || g.CheckStateBusy || m->RowCount() == 0) {
        SyncCheckBoxes();
        return;
    }
    g.CheckStateBusy = 1;
    FoundItemStore& store = g.Store();
    const int view = CurrentView();
    const std::uint8_t code = checked ? kChecked : kUnchecked;
    for (int row = 0; row < m->RowCount(); ++row) {
        const MyRightTreeWidgetItem& r = m->Row(row);
        // Rows with an entry are marked through the store; category and type rows have none and
        // are looked up in the tree by id. A row whose node is not found is passed over.
        if (r.entry) {
            SetEntryCheck(store, *const_cast<FoundItemRef*>(r.entry), code, view);
        } else if (ShownTreeView == 2) {
            if (const FolderTreeNode* node = FolderTree->Model()->FindFirstById(r.id))
                SetFileTypeNodeCheck(store, *node, code);
        }
    }
    // The rows are the contents of ListedFolderId, so one update from that folder upwards after
    // the loop does for all of them.
    if (view != 2) UpdateAncestorChecks(store, ListedFolderId, view);
    g.CheckStateBusy = 0;
    SyncCheckBoxes();
    PublishSelection();
    UpdateMarkedSummary();
}

// ---- Filling the file list

namespace {

// The start of every fill: the list emptied, fonts and sizes set, busy.
void beginFill(ScanResults* w)
{
    GlobalApp& g = App();
    FileListModel* m = w->FileList->Model();
    m->SetRowFont(KitFont(QStringLiteral("Segoe UI"), 10));
    m->SetRowSizeHint(ScaledSize(18, 18));
    w->FileList->setIconSize(ScaledSize(16, 16));
    m->Clear();
    w->StopMediaPlayback();
    // From here to the end of finishFill, the box handlers and the folder openers turn clicks
    // away. Each beginFill therefore needs its finishFill, even when no rows were made, or the
    // page stays blocked.
    g.ListFillBusy = 1;
    setSideMenuEnabled(w, false);
}

// The rows go into the list in slices, in the list's order, with the event
// loop between them as often as showing the list allows; "Stop showing
// items" ends a stoppable fill and keeps what is in.
void finishFill(ScanResults* w, std::vector<MyRightTreeWidgetItem> rows, bool stoppable)
{
    GlobalApp& g = App();
    FileListModel* m = w->FileList->Model();
    // Cleared before the first slice, so a stop asked for during an earlier fill does not end this
    // one.
    g.StopListFill = 0;
    // Only a list longer than one slice gets the progress bar and the loading picture; a shorter
    // one goes in at once.
    const bool long_ = rows.size() > std::size_t(ScanResults::FillSliceRows);
    if (long_) {
        w->ItemStopButton->setVisible(stoppable);
        w->ItemFillProgress->show();
        w->ItemFillProgress->reset();
        // The bar takes an int, so a row count above INT32_MAX is capped before the conversion.
        w->ItemFillProgress->setMaximum(int(std::min<std::size_t>(rows.size(), INT32_MAX)));
        if (w->LoadingMovie) {
            w->PreviewPlaceholder->setMovie(w->LoadingMovie);
            w->LoadingMovie->start();
        }
    }
    // Worked out before the rows are moved into the model, since the vector can't be read for this
    // afterwards. An empty list gives false.
    bool allChecked = !rows.empty();
    for (const auto& r : rows)
        if (r.check != Qt::Checked) allChecked = false;
    m->Fill(std::move(rows), ScanResults::FillSliceRows, [&](std::size_t done) {
        w->ItemFillProgress->setValue(int(done));
        // Lets the window repaint and the stop button be pressed between slices. Other handlers
        // can run here as well, in the middle of the fill, which is why they test ListFillBusy.
        QCoreApplication::processEvents();
        // False ends the fill; when stoppable is false the stop flag has no effect.
        return !(stoppable && g.StopListFill);
    });
    if (long_) {
        w->ItemStopButton->hide();
        w->ItemFillProgress->hide();
        if (w->LoadingMovie) w->LoadingMovie->stop();
        w->PreviewPlaceholder->clear();
        w->PreviewPlaceholder->setAlignment(Qt::AlignCenter);
        w->PreviewPlaceholder->setPixmap(
            SetPixmap(QStringLiteral(":/images/Resources/96-DPI/img_ClickToPreview.png")));
    }
    w->FileList->scrollToTop();
    w->FileListHeader->selectAllBox->setChecked(allChecked);
    setSideMenuEnabled(w, true);
    w->RecoverButton->setEnabled(true);
    // Cleared last, when the list, the header box and the menu are all settled.
    g.ListFillBusy = 0;
}

// A row of the file-type view that stands for a category or a type folder.
MyRightTreeWidgetItem folderRowOf(const FolderTreeNode& node, std::uint16_t icon)
{
    // No entry is set on such a row. SyncCheckBoxes and the click handlers rely on that and find
    // its tree node by the id copied here.
    MyRightTreeWidgetItem row;
    row.name = node.name;
    row.id = node.id;
    row.parentId = node.parentId;
    row.kind = MyRightTreeWidgetItem::Kind::Folder;
    row.check = node.check;
    row.mark = node.check;
    row.icon = icon;
    return row;
}

}  // namespace

// Lists the direct children of one folder for the current view. In view 3 only entries marked as
// members of the deleted list get a row.
void ScanResults::FillFileList(std::uint32_t folderId, bool stoppable)
{
    AssertGuiThread();
    GlobalApp& g = App();
    const int view = CurrentView();
    FileListModel* m = FileList->Model();
    beginFill(this);
    // OnHeaderCheckBoxClicked later starts its ancestor update from this id.
    ListedFolderId = folderId;

    // The rows are made under the read lock in one pass.
    std::vector<MyRightTreeWidgetItem> rows;
    {
        // The block ends the read lock before finishFill, which runs the event loop and with it
        // handlers that may lock the store themselves.
        FoundItemStore& store = g.Store();
        auto lock = store.ReadLock();
        store.ChildrenByParentId().forEachValue(folderId, [&](FoundItemRef* e) {
            const FoundItemRecord& r = e->Record();
            // The record is checked again rather than relying on the index alone: an entry whose
            // parent id no longer matches, or whose attributes are 0, gets no row.
            if (r.ParentId != folderId || r.Attributes == 0) return true;
            if (view == 3 && !r.DeletedListMember) return true;
            MyRightTreeWidgetItem row = FileRowOf(*e, ResultsSource, view);
            // The view is built from pointer and length, so the name needs no terminating zero.
            row.icon = Icons.IconIndex(*m, QStringView(e->Name(), qsizetype(e->NameLength())), r.Attributes, r.Flags);
            rows.push_back(std::move(row));
            return true;
        });
    }
    finishFill(this, std::move(rows), stoppable);
}

// Lists the files of one type from the store's type index, wherever their folders are. Rows are
// made for view 2 regardless of the current view.
void ScanResults::FillTypeFileList(std::uint32_t typeId)
{
    AssertGuiThread();
    GlobalApp& g = App();
    FileListModel* m = FileList->Model();
    beginFill(this);
    ListedFolderId = typeId;
    std::vector<MyRightTreeWidgetItem> rows;
    {
        FoundItemStore& store = g.Store();
        auto lock = store.ReadLock();
        store.EntriesByTypeId().forEachValue(typeId, [&](FoundItemRef* e) {
            const FoundItemRecord& r = e->Record();
            // Folders are left out even if their type number matches, as are records with
            // attributes 0 or another type.
            if (std::uint32_t(r.FileType) != typeId || (r.Attributes & kAttrFolder) || r.Attributes == 0) return true;
            MyRightTreeWidgetItem row = FileRowOf(*e, ResultsSource, 2);
            row.icon = Icons.IconIndex(*m, QStringView(e->Name(), qsizetype(e->NameLength())), r.Attributes, r.Flags);
            rows.push_back(std::move(row));
            return true;
        });
    }
    finishFill(this, std::move(rows), true);
}

void ScanResults::FillCategoryRows(std::uint32_t rootId)
{
    AssertGuiThread();
    FileListModel* m = FileList->Model();
    beginFill(this);
    ListedFolderId = rootId;
    std::vector<MyRightTreeWidgetItem> rows;
    // One icon, asked for with an empty name and the folder attribute, serves all the rows.
    const std::uint16_t icon = Icons.IconIndex(*m, u"", kAttrFolder, 0);
    // If the id is unknown or is not a level 0 node, no rows are made, but finishFill still runs
    // and ends the busy state with an empty list.
    if (const FolderTreeNode* root = ShownNodeOfId(rootId); root && root->level == 0)
        for (auto& c : root->children) rows.push_back(folderRowOf(*c, icon));
    finishFill(this, std::move(rows), true);
}

void ScanResults::FillTypeFolderRows(std::uint32_t categoryId)
{
    AssertGuiThread();
    FileListModel* m = FileList->Model();
    beginFill(this);
    ListedFolderId = categoryId;
    std::vector<MyRightTreeWidgetItem> rows;
    const std::uint16_t icon = Icons.IconIndex(*m, u"", kAttrFolder, 0);
    // The same rule one level down: only a level 1 node has type folders to list, and anything
    // else gives an empty list.
    if (const FolderTreeNode* category = ShownNodeOfId(categoryId); category && category->level == 1)
        for (auto& t : category->children) rows.push_back(folderRowOf(*t, icon));
    finishFill(this, std::move(rows), true);
}

void ScanResults::FillOpenedFolderList(const FolderTreeNode* node)
{
    if (!node) return;
    if (CurrentView() != 2) {
        FillFileList(node->id);
        return;
    }
    // The level in the file-type tree decides what is listed: 0 gives the categories, 1 the types
    // of a category, 2 the files of a type. In other views a node is a folder and is listed by its
    // id.
    switch (node->level) {
    case 0: FillCategoryRows(node->id); break;
    case 1: FillTypeFolderRows(node->id); break;
    case 2: FillTypeFileList(node->id); break;
    default: break;
    }
}

// Finds the tree node for an id in the tree now shown. The result may be null, and callers test
// for it.
FolderTreeNode* ScanResults::ShownNodeOfId(std::uint32_t id) const
{
    FolderTreeModel* model = FolderTree->Model();
    if (ShownTreeView != 2) {
        std::uint32_t storeNode;
        {
            // Held only to turn the id into the store's node number; the search in the model runs
            // without it.
            auto lock = App().Store().ReadLock();
            storeNode = App().Store().TreeNodeOfId(id);
        }
        if (storeNode != kNoTreeNode)
            if (FolderTreeNode* n = model->NodeOfStoreNode(storeNode)) return n;
        // Items that the store made no tree node for (disc roots and
        // sessions): the first by id.
        return model->FindFirstById(id);
    }
    // The file-type tree: one root, eight categories and the types.
    return model->FindFirstById(id);
}

void ScanResults::ShowRootChildren()
{
    FolderTreeNode* root = FolderTree->Model()->Root();
    // Taking front() of an empty vector is undefined, so an empty tree leaves here.
    if (root->children.empty()) return;
    // The root: the first item whose parent id is 0, else the first item.
    FolderTreeNode* top = root->children.front().get();
    for (auto& c : root->children)
        if (c->parentId == 0) {
            top = c.get();
            break;
        }
    FillFileList(top->id);
}

void ScanResults::OnRightTreeWidgetItemShow(const QModelIndex& index)
{
    AssertGuiThread();
    GlobalApp& g = App();
    FolderTreeNode* node = FolderTree->Model()->NodeOf(index);
    if (!node || node == FolderTree->Model()->Root()) return;
    // A click that arrives during a fill, by way of its event loop, is dropped here; a second fill
    // inside the first would clear the list being filled.
    if (g.WorkerBusy() || g.ListFillBusy || g.FileDataBusy || g.CheckStateBusy) return;
    FillOpenedFolderList(node);
    // The rows are new, so their boxes and the header box are read again from the store or tree.
    SyncCheckBoxes();
    UpdateMarkedSummary();
}

void ScanResults::ShowSelectedFolderItem()
{
    // Goes through the click handler, so the same busy tests apply.
    if (FolderTreeNode* node = FolderTree->FirstSelectedNode())
        OnRightTreeWidgetItemShow(FolderTree->Model()->IndexOf(node));
}

void ScanResults::ApplySelectedFileItem()
{
    UpdateMarkedSummary();
}

// Opens a folder row of the file list: selects its node in the tree, then fills the list with its
// contents.
void ScanResults::OpenFolderContents(const QModelIndex& index)
{
    GlobalApp& g = App();
    if (g.WorkerBusy() || g.FileDataBusy || g.CheckStateBusy || g.ListFillBusy || !index.isValid()) return;
    const MyRightTreeWidgetItem& r = FileList->Model()->Row(index.row());
    if (!r.IsFolder()) return;
    // Copied out because the fill clears the list model, and r refers to a row inside it.
    const std::uint32_t id = r.id;
    // Done before the lookup, so an id without a node leaves the tree with nothing selected and
    // the list unchanged.
    FolderTree->clearSelection();
    FolderTreeNode* node = ShownNodeOfId(id);
    if (!node) return;
    const QModelIndex at = FolderTree->Model()->IndexOf(node);
    FolderTree->setCurrentIndex(at);
    FolderTree->scrollTo(at);
    FillOpenedFolderList(node);
    SyncCheckBoxes();
    UpdateMarkedSummary();
}
