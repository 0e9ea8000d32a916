/*
 * Reads, counts and changes the check codes that the entries keep for each view. A changed box
 * takes two steps: SetEntryCheck carries the code down, then UpdateAncestorChecks, given the
 * parent's id, works out the folders above from their children. Neither calls the other or
 * recounts, so the caller runs them in that order and takes fresh totals from RecountSelection
 * afterwards.
 */
#include "results/views/CheckStates.h"

#include <QSet>
#include <vector>

#include "store/FoundItemStore.h"

std::uint8_t CheckCodeOf(const FoundItemRecord& record, int view)
{
    switch (view) {
    case 2: return record.CheckTypes;
    case 3: return record.CheckDeleted;
    // Every view number other than 2 and 3 reads the folder-tree code.
    default: return record.CheckTree;
    }
}

namespace {

bool IsFolder(const FoundItemRecord& r)
{
    return (r.Attributes & kAttrFolder) != 0;
}

// Whether the entry is shown in the view: the deleted-files view holds only
// the members of its list, the file-type view only typed files.
bool InView(const FoundItemRecord& r, int view)
{
    if (view == 3) return r.DeletedListMember != 0;
    if (view == 2) return !IsFolder(r) && r.Kind == kKindTyped;
    return true;
}

// The children of a folder id in the folder tree: the entries whose parent
// is the id (the same index also chains the file types' members).
template <typename F>
void forEachChild(const FoundItemStore& store, std::uint32_t id, F&& f)
{
    store.ChildrenByParentId().forEachValue(id, [&](FoundItemRef* child) {
        // The parent test drops the file types' members that share the index, and entries with no
        // attributes are passed over, as in the recount.
        if (child->Record().ParentId == id && child->Record().Attributes != 0) f(*child);
        return true;
    });
}

}  // namespace

SelectionTotals RecountSelection(const FoundItemStore& store, int view)
{
    SelectionTotals t;
    const std::uint32_t count = store.EntryCount();
    for (std::uint32_t i = 0; i < count; ++i) {
        const FoundItemRecord& r = store.EntryAt(i)->Record();
        if (r.Attributes == 0 || !InView(r, view)) continue;
        const std::uint8_t code = CheckCodeOf(r, view);
        if (IsFolder(r)) {
            // A partly checked folder with a checked file of 100 bytes and an unchecked one of 50
            // counts as 1 folder, 1 file and 100 bytes. In view 2 InView rejects folders, so this
            // count stays 0.
            if (code == kChecked || code == kPartlyChecked) ++t.folders;
        } else if (code == kChecked) {
            ++t.files;
            t.bytes += r.Size;
        }
    }
    return t;
}

void SetSubtreeCheck(FoundItemStore& store, std::uint32_t id, std::uint8_t code, int view)
{
    // Breadth first over folder ids; a folder id met twice (a damaged medium
    // can make a folder its own ancestor) is walked once.
    QSet<std::uint32_t> seen;
    std::vector<std::uint32_t> pending;
    // The loop below sets only children, so the starting id needs its own pass; several entries
    // can carry the same id.
    store.EntriesById().forEachValue(id, [&](FoundItemRef* e) {
        e->SetCheckCode(view, code);
        return true;
    });
    pending.push_back(id);
    seen.insert(id);
    while (!pending.empty()) {
        const std::uint32_t folder = pending.back();
        pending.pop_back();
        forEachChild(store, folder, [&](FoundItemRef& child) {
            // Set whether or not the view shows the child, and also for a folder already seen;
            // only the second walk is skipped.
            child.SetCheckCode(view, code);
            const std::uint32_t childId = child.Record().Id;
            if (IsFolder(child.Record()) && !seen.contains(childId)) {
                seen.insert(childId);
                pending.push_back(childId);
            }
        });
    }
}

void SetEntryCheck(FoundItemStore& store, FoundItemRef& entry, std::uint8_t code, int view)
{
    if (IsFolder(entry.Record())) SetSubtreeCheck(store, entry.Record().Id, code, view);
    else entry.SetCheckCode(view, code);
}

void UpdateAncestorChecks(FoundItemStore& store, std::uint32_t folderId, int view)
{
    QSet<std::uint32_t> seen;
    std::uint32_t id = folderId;
    // Climbs from the bottom, so each folder's new code is in place before its parent reads it. Id
    // 0 or a repeated id ends the climb.
    while (id != 0 && !seen.contains(id)) {
        seen.insert(id);
        bool any = false, allChecked = true, allUnchecked = true;
        forEachChild(store, id, [&](FoundItemRef& child) {
            if (view == 3 && !child.Record().DeletedListMember) return;
            any = true;
            const std::uint8_t c = CheckCodeOf(child.Record(), view);
            if (c != kChecked) allChecked = false;
            // A partly checked child clears both flags and makes the folder partly checked;
            // children 3 and 3 leave allUnchecked set and give 3.
            if (c == kChecked || c == kPartlyChecked) allUnchecked = false;
        });
        std::uint32_t parent = 0;
        store.EntriesById().forEachValue(id, [&](FoundItemRef* e) {
            if (!IsFolder(e->Record())) return true;
            // A folder without children that count keeps its code.
            if (any) e->SetCheckCode(view, allChecked ? kChecked : allUnchecked ? kUnchecked : kPartlyChecked);
            if (!parent) parent = e->Record().ParentId;
            return true;
        });
        id = parent;
    }
}

void SetAllChecks(FoundItemStore& store, std::uint8_t code, int view)
{
    const std::uint32_t count = store.EntryCount();
    for (std::uint32_t i = 0; i < count; ++i) store.EntryAt(i)->SetCheckCode(view, code);
}
