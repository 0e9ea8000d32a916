// The results page's three views (folder tree, file types, deleted files)
// and what works across them: the switch between the views with their own
// totals and summaries, the deleted-files list, the finder's walk over the
// found entries, and the restart of a finished scan as a deep scan.

#include <QCoreApplication>
#include <QHash>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <vector>

#include "devices/GlobalApp.h"
#include "results/views/CheckStates.h"
#include "results/views/FileTypeTree.h"
#include "results/window/ScanResults.h"
#include "scanners/common/ScannerBase.h"
#include "store/FoundItemStore.h"
#include "ui/kit/BusyDialogs.h"
#include "ui/kit/KitScale.h"
#include "ui/kit/ResultTrees.h"
#include "ui/kit/SearchBox.h"

namespace {

// The side-menu entries that a switch turns off and on again.
void setMenuEnabled(ScanResults* w, bool on)
{
    for (QPushButton* b : {w->AboutButton, w->SettingsButton, w->ResumeMenuButton, w->HomeButton, w->BackButton})
        if (b) b->setEnabled(on);
    if (w->LabServicesButton && App().LabService) w->LabServicesButton->setEnabled(on);
}

bool viewsBusy()
{
    const GlobalApp& g = App();
    return g.WorkerBusy() || g.FileDataBusy || g.ListFillBusy || g.CheckStateBusy;
}

std::uint32_t countNodes(const FolderTreeNode* root)
{
    std::uint32_t count = 0;
    std::vector<const FolderTreeNode*> pending{root};
    while (!pending.empty()) {
        const FolderTreeNode* n = pending.back();
        pending.pop_back();
        if (n != root) ++count;
        for (auto& c : n->children) pending.push_back(c.get());
    }
    return count;
}

QString foundText(std::uint32_t files, std::uint32_t folders, std::uint64_t bytes)
{
    return QString::number(files) + u' ' + ScanResults::tr("files found in") + u' ' + QString::number(folders) + u' ' +
           ScanResults::tr("folders") + QStringLiteral(". ") + QStringLiteral("\n") + GlobalApp::FormatSize(bytes) +
           u' ' + ScanResults::tr("of Data Recoverable.");
}

// Whether the finder looks at the entry in VIEW: every entry but an empty
// slot in the folder tree, typed files in the file-type view, members of
// the list in the deleted-files view.
bool findsInView(const FoundItemRecord& r, int view)
{
    if (r.Attributes == 0) return false;
    switch (view) {
    case 1: return r.Id != 0 || r.ParentId != 0;
    case 2: return r.Kind == kKindTyped && !(r.Attributes & kAttrFolder) && r.FileType != 0;
    case 3: return r.DeletedListMember != 0;
    default: return false;
    }
}

// The finder walks the store's entries in the order the store received
// them: a fixed order, each entry once per pass.
class StoreFindItems final : public FindFile::Items {
public:
    explicit StoreFindItems(ScanResults* window) : window_(window) {}

    std::size_t Count() const override
    {
        const FoundItemStore& store = App().Store();
        auto lock = store.ReadLock();
        return store.EntryCount();
    }

    QString Name(std::size_t index) const override
    {
        const FoundItemStore& store = App().Store();
        auto lock = store.ReadLock();
        if (index >= store.EntryCount()) return {};
        const FoundItemRef* e = store.EntryAt(std::uint32_t(index));
        if (!findsInView(e->Record(), window_->CurrentView())) return {};
        // At most the first 255 units of a name are compared.
        return QString(reinterpret_cast<const QChar*>(e->Name()), qsizetype(std::min<std::size_t>(e->NameLength(), 255)));
    }

    void Reveal(std::size_t index) override
    {
        const FoundItemRef* e = nullptr;
        {
            const FoundItemStore& store = App().Store();
            auto lock = store.ReadLock();
            if (index < store.EntryCount()) e = store.EntryAt(std::uint32_t(index));
        }
        if (e) window_->RevealFoundEntry(*e);
    }

private:
    ScanResults* window_;
};

}  // namespace

std::unique_ptr<FindFile::Items> ScanResults::MakeFindItems(ScanResults* window)
{
    return std::make_unique<StoreFindItems>(window);
}

// ---- Switching

int ScanResults::CurrentView() const
{
    const int v = App().ResultView;
    return v >= 1 && v <= 3 ? v : 1;
}

void ScanResults::SyncViewButtons()
{
    const int view = CurrentView();
    TreeViewButton->setChecked(view == 1);
    FileTypeButton->setChecked(view == 2);
    DeletedListButton->setChecked(view == 3);
}

void ScanResults::ShowView(int view)
{
    App().ResultView = view;
    if (ShownTreeView == view) return;
    FolderTreeModel* model = FolderTree->Model();
    ViewStashes[ShownTreeView - 1] = model->TakeContent();
    model->RestoreContent(std::move(ViewStashes[view - 1]));
    ViewStashes[view - 1] = FolderTreeContent{};
    ShownTreeView = view;
}

void ScanResults::ClearViewStashes()
{
    for (FolderTreeContent& stash : ViewStashes) stash = FolderTreeContent{};
    ShownTreeView = 1;
    for (QString& text : ViewFoundTexts) text.clear();
    for (std::uint32_t& count : ViewFolderCounts) count = 0;
    DeletedListBuilt = false;
    DeletedListBytes = 0;
    DeletedListFileCount = 0;
    ListedFolderId = 0;
    if (FolderTreeNote) FolderTreeNote->hide();
}

void ScanResults::OnNormalList()
{
    AssertGuiThread();
    if (viewsBusy() || CurrentView() == 1) {
        SyncViewButtons();
        return;
    }
    FolderTreeNote->hide();
    setMenuEnabled(this, false);
    ShowView(1);
    SyncViewButtons();
    FileList->show();
    FolderTreeModel* model = FolderTree->Model();
    if (!model->Root()->children.empty()) {
        FolderTreeNode* first = model->Root()->children.front().get();
        FillFileList(first->id);
        FolderTree->expand(model->IndexOf(first));
    }
    SyncCheckBoxes();
    PublishSelection();
    UpdateMarkedSummary();
    setMenuEnabled(this, true);
    RecoverButton->setEnabled(true);
    SearchBox->OnClearSearchBox();
}

void ScanResults::OnFileList()
{
    AssertGuiThread();
    if (viewsBusy() || CurrentView() == 2) {
        SyncViewButtons();
        return;
    }
    GlobalApp& g = App();
    FolderTreeNote->hide();
    setMenuEnabled(this, false);
    const bool firstVisit = ViewFoundTexts[1].isEmpty();
    // The root of the type tree is the folder tree's top folder.
    QString rootName;
    std::uint32_t rootId = 0;
    if (firstVisit) {
        const FolderTreeNode* top = nullptr;
        if (ShownTreeView == 1) {
            if (!FolderTree->Model()->Root()->children.empty()) top = FolderTree->Model()->Root()->children.front().get();
        } else if (ViewStashes[0].root && !ViewStashes[0].root->children.empty()) {
            top = ViewStashes[0].root->children.front().get();
        }
        if (top) {
            rootName = top->name;
            rootId = top->id;
        }
    }
    ShowView(2);
    SyncViewButtons();
    FileList->show();
    FolderTreeModel* model = FolderTree->Model();
    if (firstVisit) {
        BuildFileTypeTree(*model, g.Store(), rootName, rootId, QIcon());
        const std::uint16_t folderIcon = model->IconOf(TreeIcon::Folder);
        std::vector<FolderTreeNode*> pending{model->Root()};
        while (!pending.empty()) {
            FolderTreeNode* n = pending.back();
            pending.pop_back();
            if (n != model->Root()) n->icon = folderIcon;
            for (auto& c : n->children) pending.push_back(c.get());
        }
        // The view's totals: the typed files it shows.
        std::uint32_t files = 0;
        std::uint64_t bytes = 0;
        {
            FoundItemStore& store = g.Store();
            auto lock = store.ReadLock();
            for (std::uint32_t i = 0; i < store.EntryCount(); ++i) {
                const FoundItemRecord& r = store.EntryAt(i)->Record();
                if (r.Attributes == 0 || (r.Attributes & kAttrFolder) || r.Kind != kKindTyped) continue;
                ++files;
                bytes += r.Size;
            }
        }
        ViewFolderCounts[1] = countNodes(model->Root());
        ViewFoundTexts[1] = foundText(files, ViewFolderCounts[1], bytes);
    }
    if (!model->Root()->children.empty()) {
        FolderTreeNode* first = model->Root()->children.front().get();
        FolderTree->expand(model->IndexOf(first));
        FillOpenedFolderList(first);
    } else {
        FileList->Model()->Clear();
    }
    SyncCheckBoxes();
    PublishSelection();
    UpdateMarkedSummary();
    setMenuEnabled(this, true);
    RecoverButton->setEnabled(true);
    SearchBox->OnClearSearchBox();
}

void ScanResults::OnFilteredList()
{
    AssertGuiThread();
    // Pressed while its view is on show it changes nothing: the boxes stay
    // as the codes are.
    if (viewsBusy() || CurrentView() == 3) {
        SyncViewButtons();
        return;
    }
    FolderTreeNote->hide();
    setMenuEnabled(this, false);
    if (!DeletedListBuilt) {
        SummaryLabel->clear();
        BuildDeletedList();
    }
    ShowView(3);
    SyncViewButtons();
    FileList->show();
    FolderTreeModel* model = FolderTree->Model();
    if (!model->Root()->children.empty()) {
        FolderTreeNode* first = model->Root()->children.front().get();
        FillFileList(first->id);
        FolderTree->expand(model->IndexOf(first));
    } else {
        FileList->Model()->Clear();
    }
    if (ViewFolderCounts[2] == 0) FolderTreeNote->show();
    SyncCheckBoxes();
    PublishSelection();
    UpdateMarkedSummary();
    setMenuEnabled(this, true);
    RecoverButton->setEnabled(true);
    SearchBox->OnClearSearchBox();
}

// ---- The deleted-files list

void ScanResults::BuildDeletedList()
{
    AssertGuiThread();
    GlobalApp& g = App();
    // Busy for the whole build: the dialog is modal and nothing in the
    // window starts other work until the list stands.
    g.ListFillBusy = 1;
    if (!FilterBusyDialog) {
        FilterBusyDialog = new FileMask(this);
        FilterBusyDialog->setObjectName(QStringLiteral("FilterBusyDialog"));
        FilterBusyDialog->setWindowModality(Qt::ApplicationModal);
    }
    FileMask* busy = FilterBusyDialog;
    const auto step = [busy](const char* text) {
        busy->SearchLabel->setText(ScanResults::tr(text));
        if (busy->isVisible()) busy->repaint();
    };
    busy->StartBusyAnimation();
    busy->show();
    step("Creating fresh filter list...");

    // The folder-tree view is the source: it stays in its stash meanwhile.
    if (ShownTreeView == 1) {
        ViewStashes[0] = FolderTree->Model()->TakeContent();
        ShownTreeView = 0;
    }
    const FolderTreeContent& source = ViewStashes[0];

    FoundItemStore& store = g.Store();
    DeletedListBytes = 0;
    DeletedListFileCount = 0;
    QList<std::uint32_t>& parents = store.DeletedListParents2();
    parents.clear();
    store.DeletedListParents().clear();
    QSet<std::uint32_t> parentSet;
    {
        // One pass: the membership of an earlier build goes, the deleted
        // and carved files join and their folders are noted.
        const std::uint32_t count = store.EntryCount();
        busy->progressBar->reset();
        busy->progressBar->setMaximum(int(std::min<std::uint32_t>(count, INT32_MAX)));
        for (std::uint32_t i = 0; i < count; ++i) {
            FoundItemRef* e = store.EntryAt(i);
            e->SetDeletedListMember(0);
            const FoundItemRecord& r = e->Record();
            const bool qualifies = (r.Attributes & kAttrFile) && !(r.Attributes & kAttrFolder) &&
                                   (r.Flags & (kFlagDeleted | kFlagContiguous));
            if (!qualifies) continue;
            e->SetDeletedListMember(1);
            e->SetCheckCode(3, kChecked);
            DeletedListBytes += r.Size;
            ++DeletedListFileCount;
            store.DeletedListParents().insert(r.Id);
            parents.append(r.ParentId);
            parentSet.insert(r.ParentId);
        }
        busy->progressBar->setValue(busy->progressBar->maximum());
    }

    FolderTreeContent list;
    list.root = std::make_unique<FolderTreeNode>();
    if (!parents.isEmpty() && source.root) {
        step("Removing duplicate entries...");
        // The folders by id, first in tree order, in one walk.
        QHash<std::uint32_t, const FolderTreeNode*> byId;
        std::vector<const FolderTreeNode*> pending;
        for (auto it = source.root->children.rbegin(); it != source.root->children.rend(); ++it)
            pending.push_back(it->get());
        while (!pending.empty()) {
            const FolderTreeNode* n = pending.back();
            pending.pop_back();
            if (!byId.contains(n->id)) byId.insert(n->id, n);
            for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) pending.push_back(it->get());
        }
        step("Filtering files...");
        // Each parent and its ancestors are kept; a walk up stops at a
        // folder kept already, so every folder is visited once.
        QSet<const FolderTreeNode*> keep;
        for (std::uint32_t id : parentSet) {
            for (const FolderTreeNode* n = byId.value(id); n && n != source.root.get(); n = n->parent) {
                if (keep.contains(n)) break;
                keep.insert(n);
            }
        }
        step("Marking items...");
        // The kept folders copied in tree order, all checked.
        QHash<const FolderTreeNode*, FolderTreeNode*> copies;
        struct Pending {
            const FolderTreeNode* from;
            FolderTreeNode* to;
        };
        std::vector<Pending> todo{{source.root.get(), list.root.get()}};
        while (!todo.empty()) {
            const Pending p = todo.back();
            todo.pop_back();
            std::vector<Pending> next;
            for (auto& c : p.from->children) {
                if (!keep.contains(c.get())) continue;
                auto copy = std::make_unique<FolderTreeNode>();
                copy->entry = c->entry;
                copy->name = c->name;
                copy->id = c->id;
                copy->parentId = c->parentId;
                copy->level = c->level;
                copy->icon = c->icon;
                copy->check = Qt::Checked;
                copy->mark = 1;
                copy->view = 3;
                copy->parent = p.to;
                copy->row = int(p.to->children.size());
                FolderTreeNode* raw = copy.get();
                p.to->children.push_back(std::move(copy));
                copies.insert(c.get(), raw);
                next.push_back({c.get(), raw});
            }
            for (auto it = next.rbegin(); it != next.rend(); ++it) todo.push_back(*it);
        }
        list.storeNodes.assign(source.storeNodes.size(), nullptr);
        for (std::size_t i = 0; i < source.storeNodes.size(); ++i)
            if (source.storeNodes[i]) list.storeNodes[i] = copies.value(source.storeNodes[i], nullptr);
        step("Updating list...");
        // Every folder of the list is a member, checked.
        for (const FolderTreeNode* n : keep) {
            store.EntriesById().forEachValue(n->id, [&](FoundItemRef* e) {
                if (!(e->Record().Attributes & kAttrFolder)) return true;
                e->SetDeletedListMember(1);
                e->SetCheckCode(3, kChecked);
                store.DeletedListParents().insert(n->id);
                return true;
            });
        }
    }
    ViewFolderCounts[2] = countNodes(list.root.get());
    ViewFoundTexts[2] = DeletedListFileCount ? foundText(DeletedListFileCount, ViewFolderCounts[2], DeletedListBytes)
                                             : QString();
    ViewStashes[2] = std::move(list);
    DeletedListBuilt = true;
    if (ShownTreeView == 0) {
        FolderTree->Model()->RestoreContent(std::move(ViewStashes[0]));
        ViewStashes[0] = FolderTreeContent{};
        ShownTreeView = 1;
    }
    busy->StopBusyAnimation();
    busy->hide();
    g.ListFillBusy = 0;
}

// ---- Find

bool ScanResults::RevealFoundEntry(const FoundItemRef& entry)
{
    AssertGuiThread();
    if (viewsBusy()) return false;
    const int view = CurrentView();
    const FoundItemRecord& r = entry.Record();
    if (!findsInView(r, view)) return false;
    const bool folder = (r.Attributes & kAttrFolder) != 0;
    const std::uint32_t id = folder ? r.Id : view == 2 ? std::uint32_t(r.FileType) : r.ParentId;
    FolderTreeNode* node = ShownNodeOfId(id);
    if (!node) return false;
    FolderTreeModel* model = FolderTree->Model();
    FolderTree->clearSelection();
    const QModelIndex at = model->IndexOf(node);
    FolderTree->setCurrentIndex(at);
    for (FolderTreeNode* n = node; n && n != model->Root(); n = n->parent) FolderTree->expand(model->IndexOf(n));
    FolderTree->scrollTo(at);
    // The folder listing of a found item is not cut by "Stop showing items".
    if (view == 2) FillOpenedFolderList(node);
    else FillFileList(id, false);
    SyncCheckBoxes();
    FileList->clearSelection();
    if (!folder) {
        FileListModel* m = FileList->Model();
        for (int row = 0; row < m->RowCount(); ++row) {
            if (m->Row(row).entry != &entry) continue;
            const QModelIndex index = m->index(row, 0);
            FileList->setCurrentIndex(index);
            FileList->scrollTo(index);
            break;
        }
    }
    UpdateMarkedSummary();
    return true;
}

// ---- Deep scan on a finished scan

void ScanResults::ClearResultsForDeepScan()
{
    AssertGuiThread();
    GlobalApp& g = App();
    // Busy for the whole clearing, with no event processing inside: nothing
    // can walk what is being freed.
    g.CheckStateBusy = 1;
    FoundItemStore& store = g.Store();
    const std::uint32_t n = store.EntryCount();
    emit CleanListStarted(n);
    // The views let go of the entries first.
    FileList->Model()->Clear();
    FolderTree->Model()->Clear();
    ClearViewStashes();
    for (std::uint32_t i = 0; i < n; i += 50) emit CleanListProgress(i);
    store.ClearResults();
    QObject* scanners[3] = {g.FatScanner, g.ExFatScanner, g.NtfsScanner};
    for (int k = 0; k < 3; ++k) {
        if (auto* scanner = qobject_cast<ScannerBase*>(scanners[k])) scanner->FreeScanLists();
        emit CleanListProgress(n + 1 + std::uint32_t(k));
    }
    g.CheckStateBusy = 0;
}

void ScanResults::OnDeepScan()
{
    AssertGuiThread();
    GlobalApp& g = App();
    // A disc, and a result loaded from a scan-state file (its source is
    // not the current drive), are not scanned again.
    if (g.DiscSourceFlag || g.ResultsFromScanFile) return;
    // Refused while a scan, a fill, a find or a check change runs.
    if (ScanRunning() || viewsBusy()) return;
    DeepScanButton->setEnabled(false);
    ClearResultsForDeepScan();
    SetupDeepScanningPage();
    emit CleanListProgress(6);
    emit CleanListFinished();
    StartDeepScan();
}
