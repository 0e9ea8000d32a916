#pragma once
// What the store's adders ask of the results window.
//
// The adders run on a scanning thread; the folder tree, the status texts
// and the running preview belong to the results window on the GUI thread.
// The store describes what must happen through this interface and the
// window's implementation carries it over to the GUI thread (queued). Tree
// items are handed over in batches, in the order they were made, so the
// tree is always built on the GUI thread from what the store already holds.
// Until a results window sets its own sink, a null sink drops everything.

#include <QString>
#include <cstdint>
#include <vector>

struct FoundItemRecord;
class FoundItemRef;

// The icon a folder-tree item shows.
enum class TreeIcon : std::uint8_t {
    None,
    Folder,
    FolderDeleted,
    Session,
    Track,
    BootImage,
    Iso9660,
    Joliet,
    Udf,
    Hfs,
    AudioTrack,
};

// The resource path of a tree icon in the image set that fits the display
// scale (exactly 1: 96 DPI, exactly 1.25: 120 DPI, 1.5 or more: 144 DPI);
// empty when the icon is None or no set fits the scale.
QString TreeIconPath(TreeIcon icon, float uiScale);

constexpr std::uint32_t kNoTreeNode = 0xFFFFFFFFu;

// One change of the folder tree. Nodes are numbered from 0 in the order they
// were made; a node's parent always comes before it.
struct TreeChange {
    enum class Type : std::uint8_t { Add, Rename };
    Type type = Type::Add;
    TreeIcon icon = TreeIcon::None;
    bool sizeFirstColumn = false;  // an early item: size column 0 (690, then 700 x scale)
    std::uint32_t node = kNoTreeNode;
    std::uint32_t parentNode = kNoTreeNode;  // kNoTreeNode: a top-level item
    std::uint32_t id = 0;                    // column 1
    std::uint32_t parentId = 0;              // column 2
    QString name;                            // column 0
    const FoundItemRef* entry = nullptr;     // the handle the item shows (Add)
};

class ResultsSink {
public:
    virtual ~ResultsSink() = default;
    // Tree items to create or rename, oldest first.
    virtual void TreeChanged(std::vector<TreeChange> batch) = 0;
    // The scanning page's status label.
    virtual void SetStatusText(const QString& text) = 0;
    // The scanning page's phase label: a bold title above a body.
    virtual void SetPhaseMessage(const QString& title, const QString& body) = 0;
    // Open the folder with this id in the tree (through the expansion thread).
    virtual void ExpandTreeTo(std::uint32_t id) = 0;
    // Show a picture while the scan runs; the record stays valid until the
    // results are cleared. Kind: 1 FAT, 2 NTFS, 3 exFAT, 4 disc.
    virtual void StartPreview(const FoundItemRecord* record, int kind) = 0;
};

class NullResultsSink final : public ResultsSink {
public:
    void TreeChanged(std::vector<TreeChange>) override {}
    void SetStatusText(const QString&) override {}
    void SetPhaseMessage(const QString&, const QString&) override {}
    void ExpandTreeTo(std::uint32_t) override {}
    void StartPreview(const FoundItemRecord*, int) override {}
};
