#pragma once
// The found-item store: every file and folder a scan reports, in the order
// it arrived, each with a private copy of its record and its own name, and
// the indexes the result views, find, preview and saving use to go from an
// id to its entry and from a folder (or a file type) to its children.
//
// Memory. A large disk yields millions of entries, so nothing here is a
// node-per-value container. Each entry is one fixed-size handle in a chunked
// array (handles never move, so pointers to them stay valid until the
// results are cleared); names live in a pooled UTF-16 store; each index is
// a compact hash map from a key to the newest entry under it, and the older
// entries under the same key are chained through links inside the handles.
// Walking a chain gives the values under a key newest first.
//
// The list of entries (FoundItemList) and the handles are one and the same
// storage: a list element is the record as it was appended, and the handle
// made from it is that record plus the changes made later (check codes,
// counted marks, the deleted-list byte by the views; name and times by
// UpdateEntryName). The store keeps the appended values of those few bytes,
// so a scan-state file still receives the list elements.
//
// Threads. One thread at a time adds entries (a scanning worker or the
// loader of a scan-state file). Any other thread that reads the store while
// entries may be added holds ReadLock() for the duration of its reading.
// The folder tree is not built here: the adders describe the tree items to
// make and hand them to the results window in batches (ResultsSink).

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringView>
#include <QVariant>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "store/FileTypes.h"
#include "store/FlatIndex.h"
#include "store/FoundItemRecord.h"
#include "store/LargeBlock.h"
#include "store/ResultsSink.h"

class QIODevice;

// The handle of one found entry: its private record copy and its name.
class FoundItemRef {
public:
    const FoundItemRecord& Record() const { return record_; }
    // The name, NUL-terminated; never null.
    const char16_t* Name() const { return name_; }
    std::size_t NameLength() const { return name_[-1]; }
    QString NameText() const { return QString(reinterpret_cast<const QChar*>(name_), qsizetype(NameLength())); }
    // The folder-tree node of the entry, or kNoTreeNode.
    std::uint32_t TreeNode() const { return record_.TreeItem ? record_.TreeItem - 1 : kNoTreeNode; }

    // What the views keep in the copy.
    void SetCheckCode(int view, std::uint8_t code);  // view 1, 2 or 3
    void SetCountedIn(std::uint8_t view) { record_.CountedIn = view; }
    void SetDeletedListMember(std::uint8_t member) { record_.DeletedListMember = member; }

private:
    friend class FoundItemStore;
    FoundItemRef() = default;

    const char16_t* name_ = nullptr;  // preceded by its length
    FoundItemRecord record_;
    std::uint8_t indexFlags_ = 0;
    std::uint32_t parentLink_ = 0;  // ChildrenByParentId chain under the parent id
    std::uint32_t typeLink_ = 0;    // ChildrenByParentId chain under the file type
    std::uint32_t nextById_ = 0;    // EntriesById chain
};
static_assert(sizeof(FoundItemRef) == 128, "one handle is 128 bytes");

// A scan-state record-section entry read back.
struct ScanInfoEntry {
    FoundItemRecord record;
    QString name;
};
enum class ScanInfoRead { Entry, End, Truncated };

// What the root of a file-system scan is named after (the current source).
struct RootSource {
    int nodeType = -1;  // DriveNodeType; -1 when there is no current source
    QString volumeLabel;
    QString volumeRoot;
    QString displayName;  // image nodes: the stored display name
    bool hasDiskInfo = false;
    QString model;
    QString serial;
};
QString RootEntryName(const RootSource& source);

// The settings of the running preview and the tree expansion: missing or
// zero counts take their defaults (512 entries, every 10th second).
struct ScanSettings {
    int treeExpandCount = 512;
    std::uint32_t previewCount = 10;
    bool showPreviewDuringScanning = false;
};
// "TreeExpandCount" and "PreviewCount" from the program settings,
// "ShowPreviewDuringScanning" from the info settings.
ScanSettings ReadScanSettings();
struct DriveNode;
RootSource RootSourceOf(const DriveNode* node);
RootSource CurrentRootSource();  // App().CurrentDrive, read under the drive-list lock

class FoundItemStore {
public:
    FoundItemStore();
    ~FoundItemStore();
    FoundItemStore(const FoundItemStore&) = delete;
    FoundItemStore& operator=(const FoundItemStore&) = delete;

    // ---- Results window hooks
    void SetResultsSink(ResultsSink* sink);  // null: drop everything
    // Drops the sink when it is this one (a results window that goes).
    void ReleaseResultsSink(const ResultsSink* sink);
    // Hands the tree items made so far to the sink.
    void FlushTreeChanges();
    // Where AddRootEntry takes the current source from (by default
    // CurrentRootSource()).
    void SetRootSourceProvider(std::function<RootSource()> provider);

    std::shared_lock<std::shared_mutex> ReadLock() const { return std::shared_lock(lock_); }

    // ---- Adders (scan kinds: 1 FAT, 2 NTFS, 3 exFAT)
    void AddRootEntry(int kind);
    void AddRootEntry(int kind, const QString& name);
    // The record is the caller's and receives its check code and parent id.
    // The name is a UTF-16 buffer ended by a NUL within its first 255 units.
    void AddFoundEntry(FoundItemRecord& record, const char16_t* name, int kind);
    void UpdateEntryName(const FoundItemRecord* record, const char16_t* name);
    void CreateDiscRoot(const QString& name);
    // Disc items: kind 1 session, 101 track, 201 file-system root.
    void AddDiscItem(FoundItemRecord& record, std::uint8_t kind, std::uint8_t number, const char16_t* name);
    void AddDiscEntry(FoundItemRecord& record, const char16_t* name);

    // ---- Session
    // A results window prepares a scan: the list is abandoned, the scan
    // counters restart, the tree starts empty.
    void ResetScanSession();
    // Frees every entry, name and list element and empties the indexes
    // (DynamicTypeIds and the deleted-list sets stay).
    void ClearResults();
    // The end of the session: DynamicTypeIds, ParentIdById,
    // ChildrenByParentId, TypeIdList, TypeIdsByCategory and EntriesByTypeId
    // become empty; the entries stay.
    void ResetSessionIndexes();

    // The parent id (views 1 and 3) or the file type (view 2) of the entry
    // with this id whose attributes share a bit with the mask; 0 when none
    // or another view.
    std::uint32_t ParentIdOf(std::uint32_t id, std::uint8_t mask) const;
    std::uint32_t ParentIdOf(std::uint32_t id, std::uint8_t mask, int view) const;

    // ---- File types of this session
    FileTypeRegistry& FileTypes() { return fileTypes_; }
    const FileTypeRegistry& FileTypes() const { return fileTypes_; }
    FileTypeId FileTypeIdOf(QStringView name) { return fileTypes_.FileTypeIdOf(name); }

    // ---- Scan-information records
    // Writes the entries of the list element under the cursor where the
    // file stands (its end, for a file written in order) and moves the
    // cursor on (to -1 after the last element). False when a write failed.
    bool WriteScanInfoRecords(QIODevice& file);
    // The whole section, from the head; false on the first failed write.
    // A buffered file is flushed at the end, so a full disk shows here too
    // (a caller that makes the calls itself checks flush() or close()).
    bool WriteAllScanInfoRecords(QIODevice& file);
    std::int64_t ScanRecordCursor() const { return scanRecordCursor_; }
    void SetScanRecordCursor(std::int64_t position) { scanRecordCursor_ = position; }
    static ScanInfoRead ReadScanInfoEntry(QIODevice& file, ScanInfoEntry& entry);
    // Reads a section back into the store: the first entry makes the root,
    // every later entry with attributes goes to AddFoundEntry. Returns the
    // number of entries read; truncated tells whether the last one was cut.
    std::size_t LoadScanInfoRecords(QIODevice& file, int kind, bool* truncated = nullptr);

    // ---- Entries and the list
    std::uint32_t EntryCount() const { return itemCount_; }
    FoundItemRef* EntryAt(std::uint32_t index);
    const FoundItemRef* EntryAt(std::uint32_t index) const;
    // FoundItemList: the list elements in order, root first.
    std::size_t FoundItemListSize() const { return listActive_ ? itemCount_ - listStart_ : 0; }
    FoundItemRecord FoundItemListElement(std::size_t position) const;  // as appended
    const FoundItemRef* FoundItemListEntry(std::size_t position) const;  // its handle

    // ---- Indexes
    class EntriesByIdView {
    public:
        QList<FoundItemRef*> values(std::uint32_t id) const;
        FoundItemRef* value(std::uint32_t id) const;  // the newest, or null
        bool contains(std::uint32_t id) const;
        std::size_t count() const;  // all values
        template <typename F>
        void forEachValue(std::uint32_t id, F&& f) const;  // newest first; f returns false to stop
    private:
        friend class FoundItemStore;
        explicit EntriesByIdView(const FoundItemStore* s) : s_(s) {}
        const FoundItemStore* s_;
    };
    class ChildrenView {
    public:
        QList<FoundItemRef*> values(std::uint32_t key) const;
        bool contains(std::uint32_t key) const;
        template <typename F>
        void forEachValue(std::uint32_t key, F&& f) const;
    private:
        friend class FoundItemStore;
        ChildrenView(const FoundItemStore* s, bool typesOnly) : s_(s), typesOnly_(typesOnly) {}
        const FoundItemStore* s_;
        bool typesOnly_;
    };
    class ParentIdsView {
    public:
        QList<std::uint32_t> values(std::uint32_t id) const;
        bool contains(std::uint32_t id) const { return !values(id).isEmpty(); }
    private:
        friend class FoundItemStore;
        explicit ParentIdsView(const FoundItemStore* s) : s_(s) {}
        const FoundItemStore* s_;
    };
    class ParentByStartView {
    public:
        QList<std::uint32_t> values(std::uint64_t start) const;
        std::uint32_t value(std::uint64_t start) const;  // the newest, 0 when none
        bool contains(std::uint64_t start) const;
    private:
        friend class FoundItemStore;
        explicit ParentByStartView(const FoundItemStore* s) : s_(s) {}
        const FoundItemStore* s_;
    };

    EntriesByIdView EntriesById() const { return EntriesByIdView(this); }
    ChildrenView ChildrenByParentId() const { return ChildrenView(this, false); }
    ChildrenView EntriesByTypeId() const { return ChildrenView(this, true); }
    ParentIdsView ParentIdById() const { return ParentIdsView(this); }
    ParentByStartView ParentByStart() const { return ParentByStartView(this); }
    QList<FileTypeId> TypeIdsByCategory(FileCategoryId category) const;  // newest first
    const QSet<FileCategoryId>& CategorySet() const { return categorySet_; }
    const QList<FileTypeId>& TypeIdList() const { return typeIdList_; }
    QHash<QString, FileTypeId> DynamicTypeIds() const { return fileTypes_.DynamicTypeIds(); }
    // Kept by the views.
    QSet<std::uint32_t>& DeletedListParents() { return deletedListParents_; }
    QList<std::uint32_t>& DeletedListParents2() { return deletedListParents2_; }
    QHash<QString, QVariant>& ExtensionIconCache() { return extensionIconCache_; }

    // ---- Folder tree as the adders made it
    std::uint32_t RootTreeItem() const { return rootTreeItem_; }  // node, or kNoTreeNode
    std::uint32_t TreeNodeCount() const { return std::uint32_t(tree_.size()); }
    std::uint32_t TreeNodeParent(std::uint32_t node) const;
    const FoundItemRef* TreeNodeEntry(std::uint32_t node) const;
    std::uint32_t TreeNodeOfId(std::uint32_t id) const;  // the first node showing the id

    // ---- Counters
    std::uint32_t AppendedRecordCount() const { return appendedRecordCount_; }
    std::uint32_t LastSessionId() const { return lastSessionId_; }
    std::uint32_t LastTrackId() const { return lastTrackId_; }
    std::uint32_t LastDiscRootId() const { return lastDiscRootId_; }

    // ---- Settings of the running preview and the tree expansion
    // Read from the settings stores when a scan's root is made and again at
    // most once a second while entries are added.
    void RefreshScanSettings();
    // Where the settings come from (by default ReadScanSettings).
    void SetScanSettingsReader(std::function<ScanSettings()> reader);
    // The millisecond clock of the running preview (tests replace it).
    void SetClock(std::function<std::int64_t()> nowMs);

    // Bytes held by the store (entries, names, indexes, list, tree).
    std::size_t MemoryBytes() const;

private:
    struct Effects;
    struct TreeNodeInfo {
        std::uint32_t item;
        std::uint32_t parentNode;
    };
    class NamePool;

    FoundItemRef& item(std::uint32_t index) const;
    std::uint32_t newEntry(const FoundItemRecord& record, QStringView name);
    void setName(FoundItemRef& ref, QStringView name);
    std::uint32_t addTreeNode(std::uint32_t item, std::uint32_t parentNode, TreeIcon icon, bool sizeFirstColumn);
    std::uint32_t makePlaceholder(std::uint32_t parentId);
    void recordTyped(FoundItemRef& ref, QStringView name, FileCategoryId& category);
    void insertIndexes(std::uint32_t index);
    void insertChild(std::uint32_t key, std::uint32_t index, bool typeLink);
    void insertById(std::uint32_t index);
    void insertByStart(std::uint32_t index);
    void linkByStart(std::uint32_t index);
    void ensureStartIndex() const;
    void restartList(std::uint32_t rootIndex);
    void finishEntry(std::uint32_t index);
    void countFileAdded();
    void runningPreview(const FoundItemRef& ref, FileCategoryId category, int kind, Effects& fx);
    void maybeFlush(Effects& fx, bool force);
    void deliver(Effects& fx);
    void refreshSettingsIfStale();
    std::int64_t nowMs() const;

    mutable std::shared_mutex lock_;
    ResultsSink* sink_;
    std::function<RootSource()> rootSource_;

    // Entries
    std::vector<LargeBlock> chunks_;  // kEntriesPerChunk handles each
    std::uint32_t itemCount_ = 0;
    std::unique_ptr<NamePool> names_;
    // FoundItemList: every entry from the current root on, in order.
    std::uint32_t listStart_ = 0;
    bool listActive_ = false;
    // The few entries whose view bytes (91, 96, 97, 99, 100) were not the
    // usual ones when appended: 1, 1 for a typed file (else 0), 0, 0, 0.
    QHash<std::uint32_t, std::array<std::uint8_t, 5>> unusualAsAdded_;
    QHash<std::uint32_t, std::pair<std::uint64_t, std::uint64_t>> timesAsAdded_;
    std::int64_t scanRecordCursor_ = -1;

    // Index heads
    FlatIndex<std::uint32_t> byId_;
    FlatIndex<std::uint32_t> children_;
    // ParentByStart is read only when a FAT scan renames folders, so its
    // chains are built on first use and kept up from then on.
    mutable FlatIndex<std::uint64_t> byStart_;
    mutable std::vector<std::uint32_t> nextByStart_;
    mutable std::atomic<bool> startIndexBuilt_{false};
    mutable std::mutex startIndexMutex_;
    QHash<FileCategoryId, QList<FileTypeId>> typeIdsByCategory_;
    QSet<FileCategoryId> categorySet_;
    QList<FileTypeId> typeIdList_;
    QSet<FileTypeId> typeIdSeen_;
    QSet<std::uint32_t> deletedListParents_;
    QList<std::uint32_t> deletedListParents2_;
    QHash<QString, QVariant> extensionIconCache_;
    FileTypeRegistry fileTypes_;

    // Tree
    std::vector<TreeNodeInfo> tree_;
    FlatIndex<std::uint32_t> treeNodeById_;
    std::uint32_t rootTreeItem_ = kNoTreeNode;
    std::vector<TreeChange> pendingTree_;
    std::int64_t lastFlushMs_ = 0;
    std::uint32_t flushChecks_ = 0;

    // Counters
    std::uint32_t appendedRecordCount_ = 0;
    std::uint32_t lastSessionId_ = 1;
    std::uint32_t lastTrackId_ = 100;
    std::uint32_t lastDiscRootId_ = 200;

    // Running preview and expansion settings
    std::function<ScanSettings()> settingsReader_;
    int treeExpandCount_ = 512;
    std::uint32_t previewCount_ = 10;
    bool showPreview_ = false;
    std::int64_t settingsReadMs_ = 0;
    std::uint32_t addsSinceClockCheck_ = 0;
    bool previewClockRunning_ = false;
    std::int64_t previewClockStartMs_ = 0;
    std::function<std::int64_t()> clock_;
};

// ---- Chain walks

namespace found_item_store_detail {
constexpr std::uint32_t kEnd = 0xFFFFFFFFu;
}

template <typename F>
void FoundItemStore::EntriesByIdView::forEachValue(std::uint32_t id, F&& f) const
{
    for (std::uint32_t i = s_->byId_.find(id); i != found_item_store_detail::kEnd; i = s_->item(i).nextById_)
        if (!f(&s_->item(i))) return;
}

template <typename F>
void FoundItemStore::ChildrenView::forEachValue(std::uint32_t key, F&& f) const
{
    // A link is the entry's index times two, plus one for the file-type link.
    for (std::uint32_t link = s_->children_.find(key); link != found_item_store_detail::kEnd;) {
        FoundItemRef& ref = s_->item(link >> 1);
        const bool viaType = (link & 1) != 0;
        if ((viaType || !typesOnly_) && !f(&ref)) return;
        link = viaType ? ref.typeLink_ : ref.parentLink_;
    }
}
