/*
 * Lists the store's items as rows on stdout and collects the file records for the caller. Each
 * path is built from the folder tree by climbing parent links, and a cache shared over the whole
 * listing lets items in the same folder reuse the work.
 */
#include "tools/bkprobe/ScanListing.h"

#include <QHash>
#include <QString>
#include <cstdio>

#include "store/FoundItemStore.h"
#include "tools/bkprobe/Probe.h"

namespace probe {
namespace {

// The "/"-separated path of a folder-tree node from the scan root.
QString treePath(const FoundItemStore& store, std::uint32_t node, QHash<std::uint32_t, QString>& cache)
{
    if (node == store.RootTreeItem() || node == kNoTreeNode) return QString();
    if (auto it = cache.constFind(node); it != cache.constEnd()) return it.value();
    std::vector<std::uint32_t> chain;
    // Climbs until the root, a missing parent or a folder whose path is already cached.
    for (std::uint32_t n = node; n != kNoTreeNode && n != store.RootTreeItem(); n = store.TreeNodeParent(n)) {
        if (cache.contains(n)) break;
        chain.push_back(n);
        // More steps than there are nodes means the parent links form a loop; stopping here keeps
        // a damaged tree from hanging the listing.
        if (chain.size() > store.TreeNodeCount()) break;
    }
    // Runs from the topmost folder down, so a parent's path is cached before its child needs it:
    // for a/b/c, "a", then "a/b", then "a/b/c".
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const std::uint32_t parent = store.TreeNodeParent(*it);
        const QString prefix = (parent == kNoTreeNode || parent == store.RootTreeItem()) ? QString() : cache.value(parent);
        const FoundItemRef* ref = store.TreeNodeEntry(*it);
        const QString name = ref ? ref->NameText() : QString();
        cache.insert(*it, prefix.isEmpty() ? name : prefix + u'/' + name);
    }
    return cache.value(node);
}

}  // namespace

std::vector<FoundItemRecord> PrintFoundItems(const FoundItemStore& store)
{
    QHash<std::uint32_t, QString> paths;
    std::vector<FoundItemRecord> files;
    const std::size_t count = store.FoundItemListSize();
    // Entry 0 is the root, which gets no row.
    for (std::size_t i = 1; i < count; ++i) {
        const FoundItemRef* ref = store.FoundItemListEntry(i);
        if (!ref) continue;
        const FoundItemRecord& r = ref->Record();
        const bool folder = (r.Attributes & kAttrFolder) != 0;
        QString path;
        // A folder without a tree node of its own is placed by its parent id, as files are.
        const std::uint32_t own = folder ? ref->TreeNode() : kNoTreeNode;
        if (own != kNoTreeNode) {
            path = treePath(store, own, paths);
        } else {
            const std::uint32_t parentNode = store.TreeNodeOfId(r.ParentId);
            if (parentNode == kNoTreeNode) {
                // The parent is not in the tree, so its id stands in for the path: "?17/name".
                path = QStringLiteral("?%1/").arg(r.ParentId) + ref->NameText();
            } else {
                const QString prefix = treePath(store, parentNode, paths);
                path = prefix.isEmpty() ? ref->NameText() : prefix + u'/' + ref->NameText();
            }
        }
        printScanItem(folder, r.Flags & kFlagDeleted, r.Size, r.Id, path);
        if (!folder) files.push_back(r);
    }
    // Pushes the rows out before the caller goes on to print anything on stderr.
    std::fflush(stdout);
    return files;
}

}  // namespace probe
