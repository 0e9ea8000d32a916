// The results page: the end of a scan, filling the file list, the boxes of
// both lists and the marked summary.

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QMovie>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>

#include "devices/GlobalApp.h"
#include "devices/Settings.h"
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
    for (QPushButton* b : {w->AboutButton, w->SettingsButton, w->ResumeMenuButton, w->HomeButton, w->BackButton})
        if (b) b->setEnabled(on);
    if (w->LabServicesButton && App().LabService) w->LabServicesButton->setEnabled(on);
}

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

// ---- End of the scan

void ScanResults::OnHideMacFileSysWidget(const QString& totals)
{
    AssertGuiThread();
    FlushTreeWork();
    ShowFitted(FilesFoundValue, totals);
    GlobalApp& g = App();
    FolderTree->setFocusPolicy(Qt::StrongFocus);
    FileList->setFocusPolicy(Qt::StrongFocus);
    FolderTree->header()->resizeSection(0, Scaled(700));
    FoundSummaryText = FoundTotalsText(true);
    g.CurrentPhase = 2;

    ShowFinishedProgress();

    ScanningHeaderLabel->hide();
    if (MessageGrid) {
        MessageGrid->setRowStretch(4, 0);
        MessageGrid->setRowStretch(7, 0);
    }
    PhaseMessageLabel->hide();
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
        const QSignalBlocker quiet(PreviewSwitchSlider);
        PreviewSwitchSlider->setValue(99);
    }
    g.ScanPreviewSwitchState = 1;
    OpenInfoSettings()->setValue(QStringLiteral("ShowPreviewDuringScanning"), true);

    PreviewFrame->setMinimumHeight(0);
    PreviewFrame->setFixedHeight(Scaled(220));
    SearchBox->show();
    StopButton->hide();
    const bool deep = g.DeepScanRunning();
    DeepScanButton->setVisible(!deep);
    DeepScanButton->setEnabled(!deep);
    DeepScanIcon->setVisible(!deep);
    DeepScanText->setVisible(!deep);
    RecoverButton->show();
    g.ResultView = 1;
    for (QPushButton* b : {TreeViewButton, FileTypeButton, DeletedListButton}) b->setEnabled(true);
    TreeViewButton->setChecked(true);
    PreviewPlaceholder->setAlignment(Qt::AlignCenter);
    PreviewPlaceholder->setPixmap(SetPixmap(QStringLiteral(":/images/Resources/96-DPI/img_ClickToPreview.png")));
    PreviewPlaceholder->show();
    PublishSelection();
    UpdateMarkedSummary();
}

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

void ScanResults::ShowRootChild(bool completed)
{
    AssertGuiThread();
    FlushTreeWork();
    if (ScanningMovie) ScanningMovie->stop();
    StopButton->setEnabled(false);
    GlobalApp& g = App();
    bool anyEntry;
    {
        auto lock = g.Store().ReadLock();
        anyEntry = g.Store().EntryCount() > 0;
    }
    if (anyEntry && FolderTree->Model()->rowCount() > 0) {
        ShowRootChildren();
        RecoverButton->setEnabled(true);
        RecoverButton->show();
    } else {
        RecoverButton->setEnabled(true);
    }
    g.ResultView = 1;
    setSideMenuEnabled(this, true);
    if (completed) OnCompleteProcess();
    else OnAbortProcess();
}

void ScanResults::OnCompleteProcess()
{
    AssertGuiThread();
    GlobalApp& g = App();
    if (FolderTree->Model()->rowCount() == 0) {
        ShowSmallMessage(tr("No Data Found !"), 1);
        return;
    }
    auto* dialog = new MsgInfoDlg(nullptr);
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
    dialog->DataFoundLabel->setTextFormat(Qt::PlainText);
    ShowFitted(dialog->DataFoundLabel, FoundTotalsText(false));
    SummaryDialog = dialog;
    dialog->show();
}

void ScanResults::OnAbortProcess()
{
    AssertGuiThread();
    OpenGeometrySettings()->setValue(QStringLiteral("geometry"), saveGeometry());
    const bool empty = FolderTree->Model()->rowCount() == 0;
    if (empty) PreviewPlaceholder->clear();
    ShowSmallMessage(tr("Scan aborted."), 1);
    if (!empty) return;
    hide();
    if (App().ResultsFromScanFile) emit OnGoResultBack();
    else emit OnGoBack();
}

// ---- Totals and summary

int ScanResults::FolderItemCount() const
{
    int count = 0;
    walkNodes(FolderTree->Model()->Root(), [&](FolderTreeNode*) { ++count; });
    return count;
}

QString ScanResults::FoundTotalsText(bool lineBreak) const
{
    const GlobalApp& g = App();
    return QString::number(g.FoundFileCount.load()) + u' ' + tr("files found in") + u' ' +
           QString::number(FolderItemCount()) + u' ' + tr("folders") + QStringLiteral(". ") +
           (lineBreak ? QStringLiteral("\n") : QString()) + GlobalApp::FormatSize(g.FoundBytesTotal) + u' ' +
           tr("of Data Recoverable.");
}

void ScanResults::PublishSelection()
{
    GlobalApp& g = App();
    const int view = g.ResultView >= 1 && g.ResultView <= 3 ? g.ResultView : 1;
    {
        auto lock = g.Store().ReadLock();
        ViewSelection = RecountSelection(g.Store(), view);
    }
    g.SelectedBytes = ViewSelection.bytes;
    g.SelectedFileCount = ViewSelection.files;
    g.SelectedEntryCount = ViewSelection.folders;
}

void ScanResults::UpdateMarkedSummary()
{
    const GlobalApp& g = App();
    SummaryLabel->setTextFormat(Qt::PlainText);
    if (g.SelectedBytes == 0 || g.SelectedFileCount == 0) {
        SummaryLabel->setText(FoundTotalsText(true));
        return;
    }
    SummaryLabel->setText(tr("Marked ") + GlobalApp::FormatSize(g.SelectedBytes) + tr(" in") +
                          QStringLiteral(" %1 ").arg(g.SelectedFileCount.load()) + tr("file(s)") + tr(" in") +
                          QStringLiteral(" %1 ").arg(g.SelectedEntryCount.load()) + tr("folder(s)"));
}

// ---- Boxes

void ScanResults::SyncCheckBoxes()
{
    const int view = App().ResultView >= 1 && App().ResultView <= 3 ? App().ResultView : 1;
    auto lock = App().Store().ReadLock();
    walkNodes(FolderTree->Model()->Root(), [&](FolderTreeNode* n) {
        if (!n->entry) return;
        const Qt::CheckState s = CheckStateOfCode(CheckCodeOf(n->entry->Record(), view));
        n->check = std::uint8_t(s);
        n->mark = std::int8_t(s == Qt::Checked ? 1 : s == Qt::PartiallyChecked ? 2 : 0);
    });
    FileListModel* m = FileList->Model();
    bool all = m->RowCount() > 0;
    for (int row = 0; row < m->RowCount(); ++row) {
        MyRightTreeWidgetItem& r = m->MutableRow(row);
        if (!r.entry) continue;
        const Qt::CheckState s = CheckStateOfCode(CheckCodeOf(r.entry->Record(), view));
        r.check = r.mark = std::uint8_t(s);
        if (s != Qt::Checked) all = false;
    }
    FileListHeader->selectAllBox->setChecked(all);
    FolderTree->viewport()->update();
    FileList->viewport()->update();
}

void ScanResults::UnmarkAllAfterSave()
{
    SyncCheckBoxes();
    PublishSelection();
    UpdateMarkedSummary();
}

void ScanResults::OnFolderCheckToggled(const QModelIndex& index)
{
    GlobalApp& g = App();
    FolderTreeNode* node = FolderTree->Model()->NodeOf(index);
    if (!node || node == FolderTree->Model()->Root()) return;
    if (g.WorkerBusy() || g.ListFillBusy || g.CheckStateBusy) {
        SyncCheckBoxes();
        return;
    }
    const std::uint8_t code = node->check == Qt::Unchecked ? kUnchecked : kChecked;
    g.CheckStateBusy = 1;
    {
        FoundItemStore& store = g.Store();
        std::uint32_t parent = node->parentId;
        SetSubtreeCheck(store, node->id, code, 1);
        if (node->entry) parent = node->entry->Record().ParentId;
        UpdateAncestorChecks(store, parent, 1);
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
    if (!r.entry) return;
    if (g.WorkerBusy() || g.ListFillBusy || g.CheckStateBusy) {
        SyncCheckBoxes();
        return;
    }
    const std::uint8_t code = r.check == Qt::Unchecked ? kUnchecked : kChecked;
    g.CheckStateBusy = 1;
    FoundItemStore& store = g.Store();
    auto* entry = const_cast<FoundItemRef*>(r.entry);
    SetEntryCheck(store, *entry, code, 1);
    UpdateAncestorChecks(store, entry->Record().ParentId, 1);
    g.CheckStateBusy = 0;
    SyncCheckBoxes();
    PublishSelection();
    UpdateMarkedSummary();
}

void ScanResults::OnHeaderCheckBoxClicked(bool checked)
{
    GlobalApp& g = App();
    FileListModel* m = FileList->Model();
    if (g.WorkerBusy() || g.ListFillBusy || g.CheckStateBusy || m->RowCount() == 0) {
        SyncCheckBoxes();
        return;
    }
    g.CheckStateBusy = 1;
    FoundItemStore& store = g.Store();
    for (int row = 0; row < m->RowCount(); ++row)
        if (const FoundItemRef* e = m->Row(row).entry)
            SetEntryCheck(store, *const_cast<FoundItemRef*>(e), checked ? kChecked : kUnchecked, 1);
    UpdateAncestorChecks(store, ListedFolderId, 1);
    g.CheckStateBusy = 0;
    SyncCheckBoxes();
    PublishSelection();
    UpdateMarkedSummary();
}

// ---- Filling the file list

void ScanResults::FillFileList(std::uint32_t folderId)
{
    AssertGuiThread();
    GlobalApp& g = App();
    FileListModel* m = FileList->Model();
    m->SetRowFont(KitFont(QStringLiteral("Segoe UI"), 10));
    m->SetRowSizeHint(ScaledSize(18, 18));
    FileList->setIconSize(ScaledSize(16, 16));
    m->Clear();
    g.ListFillBusy = 1;
    ListedFolderId = folderId;
    setSideMenuEnabled(this, false);

    // The rows are made under the read lock in one pass and go into the
    // list in slices, with the event loop between them.
    std::vector<MyRightTreeWidgetItem> rows;
    {
        FoundItemStore& store = g.Store();
        auto lock = store.ReadLock();
        store.ChildrenByParentId().forEachValue(folderId, [&](FoundItemRef* e) {
            const FoundItemRecord& r = e->Record();
            if (r.ParentId != folderId || r.Attributes == 0) return true;
            MyRightTreeWidgetItem row = FileRowOf(*e, ResultsSource, 1);
            row.icon = Icons.IconIndex(*m, QStringView(e->Name(), qsizetype(e->NameLength())), r.Attributes, r.Flags);
            rows.push_back(std::move(row));
            return true;
        });
    }

    g.StopListFill = 0;
    const bool long_ = rows.size() > std::size_t(FillSliceRows);
    if (long_) {
        ItemStopButton->show();
        ItemFillProgress->show();
        ItemFillProgress->reset();
        ItemFillProgress->setMaximum(int(std::min<std::size_t>(rows.size(), INT32_MAX)));
        if (LoadingMovie) {
            PreviewPlaceholder->setMovie(LoadingMovie);
            LoadingMovie->start();
        }
    }
    bool allChecked = !rows.empty();
    for (const auto& r : rows)
        if (r.check != Qt::Checked) allChecked = false;
    std::size_t done = 0;
    while (done < rows.size()) {
        const std::size_t n = std::min<std::size_t>(FillSliceRows, rows.size() - done);
        std::vector<MyRightTreeWidgetItem> slice(std::make_move_iterator(rows.begin() + qsizetype(done)),
                                                 std::make_move_iterator(rows.begin() + qsizetype(done + n)));
        m->AppendRows(std::move(slice));
        done += n;
        if (long_ && done < rows.size()) {
            ItemFillProgress->setValue(int(done));
            QCoreApplication::processEvents();
            if (g.StopListFill) break;
        }
    }
    if (long_) {
        ItemStopButton->hide();
        ItemFillProgress->hide();
        if (LoadingMovie) LoadingMovie->stop();
        PreviewPlaceholder->clear();
        PreviewPlaceholder->setAlignment(Qt::AlignCenter);
        PreviewPlaceholder->setPixmap(SetPixmap(QStringLiteral(":/images/Resources/96-DPI/img_ClickToPreview.png")));
    }
    FileList->scrollToTop();
    FileListHeader->selectAllBox->setChecked(allChecked);
    setSideMenuEnabled(this, true);
    RecoverButton->setEnabled(true);
    g.ListFillBusy = 0;
}

void ScanResults::ShowRootChildren()
{
    FolderTreeNode* root = FolderTree->Model()->Root();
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
    if (g.WorkerBusy() || g.ListFillBusy || g.FileDataBusy || g.CheckStateBusy) return;
    FillFileList(node->id);
    UpdateMarkedSummary();
}

void ScanResults::ShowSelectedFolderItem()
{
    if (FolderTreeNode* node = FolderTree->FirstSelectedNode())
        OnRightTreeWidgetItemShow(FolderTree->Model()->IndexOf(node));
}

void ScanResults::ApplySelectedFileItem()
{
    UpdateMarkedSummary();
}

void ScanResults::OpenFolderContents(const QModelIndex& index)
{
    GlobalApp& g = App();
    if (g.WorkerBusy() || g.FileDataBusy || g.CheckStateBusy || g.ListFillBusy || !index.isValid()) return;
    const MyRightTreeWidgetItem& r = FileList->Model()->Row(index.row());
    if (!r.IsFolder()) return;
    const std::uint32_t id = r.id;
    FolderTree->clearSelection();
    std::uint32_t storeNode;
    {
        auto lock = g.Store().ReadLock();
        storeNode = g.Store().TreeNodeOfId(id);
    }
    FolderTreeNode* node = storeNode == kNoTreeNode ? nullptr : FolderTree->Model()->NodeOfStoreNode(storeNode);
    if (!node) return;
    const QModelIndex at = FolderTree->Model()->IndexOf(node);
    FolderTree->setCurrentIndex(at);
    FolderTree->scrollTo(at);
    FillFileList(id);
    UpdateMarkedSummary();
}
