/*
 * Fills the folder tree of one view with file categories and types from the store and keeps its
 * boxes in step with the found files. The files' check codes are what the boxes are derived from:
 * building the tree ends with a sync that works them out from the bottom up. A change goes the
 * other way: it writes the codes of the files under a node and leaves the boxes as they were, so a
 * sync has to follow before the boxes or the folder count are right.
 */
#include "results/views/FileTypeTree.h"

#include <QCoreApplication>
#include <QIcon>
#include <memory>
#include <vector>

#include "results/views/CheckStates.h"
#include "store/FoundItemStore.h"
#include "ui/kit/ResultModels.h"

namespace {

// The same number marks the nodes and picks the check code that is read and set, so these uses
// must stay together.
constexpr int kView = 2;

QString tr(const char* text)
{
    return QCoreApplication::translate("ScanResults", text);
}

// The state children make: all checked, all unchecked, or partly.
struct Tally {
    bool any = false, allChecked = true, allUnchecked = true;
    void add(Qt::CheckState s)
    {
        any = true;
        if (s != Qt::Checked) allChecked = false;
        if (s != Qt::Unchecked) allUnchecked = false;
    }
    Qt::CheckState state() const
    {
        // With nothing added the state is checked, so an empty type folder counts as checked in
        // its category. One checked and one unchecked child clear both flags and give partly
        // checked.
        if (!any) return Qt::Checked;
        return allChecked ? Qt::Checked : allUnchecked ? Qt::Unchecked : Qt::PartiallyChecked;
    }
};

void setBox(FolderTreeNode& n, Qt::CheckState s)
{
    // Qt numbers partly checked 1 and checked 2, while the mark has them the other way round: a
    // checked node gets check 2 and mark 1.
    n.check = std::uint8_t(s);
    n.mark = std::int8_t(s == Qt::Checked ? 1 : s == Qt::PartiallyChecked ? 2 : 0);
}

// The typed files of one type (folders under the type key are skipped).
template <typename F>
void forEachTypedFile(const FoundItemStore& store, FileTypeId type, F&& f)
{
    store.EntriesByTypeId().forEachValue(std::uint32_t(type), [&](FoundItemRef* e) {
        const FoundItemRecord& r = e->Record();
        if (r.FileType == type && !(r.Attributes & kAttrFolder)) f(*e);
        return true;
    });
}

}  // namespace

const std::array<FileCategoryId, 8>& FileTypeCategoryOrder()
{
    static const std::array<FileCategoryId, 8> order{kCategoryVideo,        kCategoryDocument, kCategoryText,
                                                     kCategoryArchive,      kCategoryApplications,
                                                     kCategoryMiscellaneous, kCategoryPhotos,  kCategoryAudio};
    return order;
}

QString FileCategoryName(FileCategoryId category)
{
    switch (category) {
    case kCategoryPhotos: return tr("Photos");
    case kCategoryAudio: return tr("Audio");
    case kCategoryVideo: return tr("Video");
    case kCategoryDocument: return tr("Document");
    case kCategoryText: return tr("Text");
    case kCategoryArchive: return tr("Archive");
    case kCategoryApplications: return tr("Applications");
    case kCategoryMiscellaneous: return tr("Miscellaneous");
    default: return {};
    }
}

void BuildFileTypeTree(FolderTreeModel& model, const FoundItemStore& store, const QString& rootName,
                       std::uint32_t rootId, const QIcon& folderIcon)
{
    model.Clear();
    const std::uint16_t icon = folderIcon.isNull() ? 0 : model.AddIcon(folderIcon);
    auto node = [&](const QString& name, std::uint32_t id, std::uint32_t parentId, int level) {
        auto n = std::make_unique<FolderTreeNode>();
        n->name = name;
        n->id = id;
        n->parentId = parentId;
        n->level = level;
        n->view = kView;
        n->icon = icon;
        setBox(*n, Qt::Checked);
        return n;
    };
    FolderTreeNode* root = model.AppendNode(model.Root(), node(rootName, rootId, 0, 0));
    auto lock = store.ReadLock();
    for (FileCategoryId category : FileTypeCategoryOrder()) {
        if (!store.CategorySet().contains(category)) continue;
        FolderTreeNode* c = model.AppendNode(root, node(FileCategoryName(category), std::uint32_t(category), rootId, 1));
        std::vector<std::unique_ptr<FolderTreeNode>> types;
        for (FileTypeId type : store.TypeIdsByCategory(category))
            types.push_back(node(store.FileTypes().FileTypeIdName(type), std::uint32_t(type), std::uint32_t(category), 2));
        model.AppendNodes(c, std::move(types));
    }
    // The sync takes the read lock itself, so this one is released first and not held twice by one
    // thread.
    lock.unlock();
    SyncFileTypeChecks(model, store);
}

void SyncFileTypeChecks(FolderTreeModel& model, const FoundItemStore& store)
{
    auto lock = store.ReadLock();
    for (auto& root : model.Root()->children) {
        Tally rootTally;
        for (auto& category : root->children) {
            Tally categoryTally;
            for (auto& type : category->children) {
                Tally typeTally;
                forEachTypedFile(store, FileTypeId(type->id), [&](const FoundItemRef& e) {
                    // A code other than checked counts as unchecked, so a partly checked type
                    // comes from a mix of files: two checked and one not give partly checked,
                    // which then passes up to category and root.
                    typeTally.add(CheckCodeOf(e.Record(), kView) == kChecked ? Qt::Checked : Qt::Unchecked);
                });
                setBox(*type, typeTally.state());
                categoryTally.add(typeTally.state());
            }
            setBox(*category, categoryTally.state());
            rootTally.add(categoryTally.state());
        }
        setBox(*root, rootTally.state());
    }
}

void SetFileTypeNodeCheck(FoundItemStore& store, const FolderTreeNode& node, std::uint8_t code)
{
    auto setType = [&](FileTypeId type) {
        forEachTypedFile(store, type, [&](FoundItemRef& e) { e.SetCheckCode(kView, code); });
    };
    // Only at level 2 is the id a file type; higher nodes hold other ids and pass the code down to
    // their children.
    if (node.level == 2) {
        setType(FileTypeId(node.id));
        return;
    }
    for (auto& child : node.children) SetFileTypeNodeCheck(store, *child, code);
}

std::uint32_t MarkedFileTypeFolders(const FolderTreeModel& model)
{
    std::uint32_t count = 0;
    std::vector<const FolderTreeNode*> pending;
    for (auto& c : model.Root()->children) pending.push_back(c.get());
    while (!pending.empty()) {
        const FolderTreeNode* n = pending.back();
        pending.pop_back();
        // Partly checked counts too: with one type checked and one unchecked in a single category,
        // the type, the category and the root give 3.
        if (n->check != Qt::Unchecked) ++count;
        for (auto& c : n->children) pending.push_back(c.get());
    }
    return count;
}
