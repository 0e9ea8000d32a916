#pragma once
// The left tree of the file-type view: one root for the scanned source,
// under it one folder per file category with found files, under each
// category one folder per file type seen in it (newest type first). The
// typed files themselves are listed only when a type folder is opened.
//
// Categories and type folders are not entries of the store: their boxes
// are drawn from the check codes of the typed files below them (the view's
// byte, CheckTypes), and checking one sets the codes of those files.

#include <QString>
#include <array>
#include <cstdint>

#include "store/FileTypes.h"

class FolderTreeModel;
struct FolderTreeNode;
class FoundItemStore;
class QIcon;

// The fixed order of the categories in the tree.
const std::array<FileCategoryId, 8>& FileTypeCategoryOrder();
// The translated name of a category; empty for an unknown id.
QString FileCategoryName(FileCategoryId category);

// Clears MODEL and builds the tree from the store's categories and types:
// the root with ROOTNAME and ROOTID (level 0), categories (level 1), type
// folders (level 2), each with the folder icon. Boxes from the entries.
void BuildFileTypeTree(FolderTreeModel& model, const FoundItemStore& store, const QString& rootName,
                       std::uint32_t rootId, const QIcon& folderIcon);
// Every box of the tree from the typed files' codes.
void SyncFileTypeChecks(FolderTreeModel& model, const FoundItemStore& store);
// Sets CODE on every typed file under the node (root, category or type).
void SetFileTypeNodeCheck(FoundItemStore& store, const FolderTreeNode& node, std::uint8_t code);
// Checked or partly checked categories and type folders, and the root.
std::uint32_t MarkedFileTypeFolders(const FolderTreeModel& model);
