#pragma once
// Check states of the found entries and the marked totals of a view.
//
// The check code of an entry (1 checked, 2 partly checked, 3 unchecked)
// lives in the entry itself, one byte per view; the boxes of the folder
// tree and the file list are drawn from those bytes. A change of one box
// is carried down to everything below a folder and up to every folder
// above it, by id through the store's indexes (no walk of the tree's
// items). The totals a view publishes are always a recount from the
// entries, so no sequence of checks, view switches or saves can count a
// file twice or make a total wrap.
//
// Every function here runs on the GUI thread while no scan adds entries
// (the window refuses check changes while a worker runs).

#include <cstdint>

class FoundItemRef;
class FoundItemStore;
struct FoundItemRecord;

struct SelectionTotals {
    std::uint64_t bytes = 0;
    std::uint32_t files = 0;
    std::uint32_t folders = 0;  // checked or partly checked folders
    bool operator==(const SelectionTotals&) const = default;
};

// The entry's code in view 1 (folder tree), 2 (file types) or 3 (deleted
// files).
std::uint8_t CheckCodeOf(const FoundItemRecord& record, int view);

// The marked totals of a view, counted from every entry the view shows:
// all entries in view 1, typed files in view 2 (its folders are not
// entries: MarkedFileTypeFolders counts them), the members of the
// deleted-files list in view 3.
SelectionTotals RecountSelection(const FoundItemStore& store, int view);

// Sets CODE on every entry with this id and on everything below them.
void SetSubtreeCheck(FoundItemStore& store, std::uint32_t id, std::uint8_t code, int view);
// Sets CODE on one entry, and on everything below it when it is a folder.
void SetEntryCheck(FoundItemStore& store, FoundItemRef& entry, std::uint8_t code, int view);
// Gives the folders with this id and every folder above them the code
// their children make: all checked 1, all unchecked 3, else 2 (in view 3
// only the children that are members of the deleted-files list count).
void UpdateAncestorChecks(FoundItemStore& store, std::uint32_t folderId, int view);
// Sets CODE on every entry of the store.
void SetAllChecks(FoundItemStore& store, std::uint8_t code, int view);
