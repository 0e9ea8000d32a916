#pragma once
// The data behind the result trees: the rows of the file list and the
// folders of the folder tree.
//
// A scan can find hundreds of thousands of items, so neither keeps a
// widget item per row. A file-list row is a small value that points at
// its found item in the store; a folder is a small node. The texts of the
// columns (the decimal ids, the size and date texts, the check marks) are
// made when a row is shown or asked for, so the column layout the results
// window relies on stays what it was:
//
//   file list, 15 columns: 0 name (check box, icon, tool tip), 1 type
//   text, 2 id, 3 parent id, 4 size text ("--" for folders), 5 and 6
//   unused, 7 creation date text, 8 modification date text ("--  " when
//   there is none), 9 and 10 unused, 11 check mark ("1", "2", "0"),
//   12 and 13 the two dates as date-time values, 14 size in bytes ("0" for
//   folders).
//
//   folder tree, 9 columns: 0 name (check box, icon), 1 id, 2 parent id,
//   5 check mark last applied, 6 view, 7 level; 3, 4 and 8 unused.
//
// Rows that show found items read their names from the store under its
// read lock; the results window empties the lists before the store's
// results are cleared.

#include <QAbstractItemModel>
#include <QDateTime>
#include <QFont>
#include <QIcon>
#include <QSize>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "devices/Types.h"
#include "store/ResultsSink.h"

class FoundItemRef;
class FoundItemStore;

// Compares two names the way the lists sort them: each mapped to lower case
// (the full Unicode mapping) and compared by UTF-16 code units. Negative,
// zero or positive.
int CompareFoldedNames(QStringView a, QStringView b);

// A tool tip that shows TEXT as it stands: a name read from a medium may
// hold tags or entities, which a tool tip would otherwise take for rich
// text.
QString PlainToolTip(const QString& text);

// ---- File list

// One row of the file list.
struct MyRightTreeWidgetItem {
    enum class Kind : std::uint8_t { File, DeletedFile, Folder, DeletedFolder };
    // A date value (see DateValue) for "no date".
    static constexpr std::int64_t kNoDate = INT64_MIN;

    const FoundItemRef* entry = nullptr;  // the found item shown, if any
    QString name;                         // column 0 when there is no entry
    std::uint64_t size = 0;               // columns 4 and 14
    std::int64_t created = kNoDate;       // columns 7 and 12
    std::int64_t modified = kNoDate;      // columns 8 and 13
    std::uint32_t id = 0;                 // column 2
    std::uint32_t parentId = 0;           // column 3
    Kind kind = Kind::File;               // column 1
    std::uint8_t check = Qt::Checked;     // column 0's box (a Qt::CheckState)
    std::uint8_t mark = Qt::Checked;      // column 11 (a Qt::CheckState)
    std::uint16_t icon = 0;               // FileListModel::AddIcon index; 0 none

    bool IsFolder() const { return kind == Kind::Folder || kind == Kind::DeletedFolder; }
    // The size the Size column sorts by: folders count as 0.
    std::uint64_t SortSize() const { return IsFolder() ? 0 : size; }
    // The name: the entry's, unless the row has its own. Read it under the
    // store's read lock while a scan may add entries.
    QStringView NameView() const;

    // True when this row sorts before OTHER by COLUMN: sizes as 64-bit
    // numbers (columns 4 and 14), dates by their values (7, 8, 12, 13),
    // every other column by its lower-cased text. Equal keys sort before
    // neither row.
    bool LessThan(const MyRightTreeWidgetItem& other, int column) const;

    // The value of a calendar time for the date columns: seconds counted
    // from the start of the Julian calendar's day 0, wall-clock time (no
    // time zone). kNoDate unless the year has four digits and the date and
    // time are valid.
    static std::int64_t DateValue(const SystemTime& time);
    // "MMM dd, yyyy hh:mm AP", or "--  " for kNoDate.
    static QString DateText(std::int64_t value);
    static QDateTime DateTimeOf(std::int64_t value);
    // "Folder", "Deleted Folder", "File" or "Deleted File", translated.
    static QString KindText(Kind kind);
    // "1" checked, "2" partly checked, "0" unchecked.
    static QString MarkText(std::uint8_t state);
};

class FileListModel : public QAbstractItemModel {
    Q_OBJECT
public:
    static constexpr int kColumnCount = 15;
    enum Column {
        NameColumn = 0,
        TypeColumn = 1,
        IdColumn = 2,
        ParentIdColumn = 3,
        SizeColumn = 4,
        CreatedColumn = 7,
        ModifiedColumn = 8,
        MarkColumn = 11,
        CreatedValueColumn = 12,
        ModifiedValueColumn = 13,
        BytesColumn = 14,
    };

    explicit FileListModel(QObject* parent = nullptr);

    // The store the rows' entries belong to (its read lock is taken while
    // names are read); App().Store() unless set.
    void SetStore(const FoundItemStore* store) { store_ = store; }

    // ---- Rows, in list order
    int RowCount() const { return int(order_.size()); }
    const MyRightTreeWidgetItem& Row(int row) const { return rows_[order_[std::size_t(row)]]; }
    // Adds rows. With sorting on they take their places in the sort order
    // at once: a batch that sorts after every row listed is added at the
    // end and costs what it adds; one that falls among them is merged in,
    // which moves the rows after its first place.
    void AppendRows(std::vector<MyRightTreeWidgetItem> rows);
    // Adds ROWS, BATCH rows at a time, in the list's sort order: their keys
    // are made and sorted once, so that every batch goes after the one
    // before it and costs what it adds. After a batch (not the last),
    // BETWEEN(rows added so far) runs when it is due: after the first
    // batch, and then once the batches since its last run have taken twice
    // as long as that run did, so that a view laying the whole list out
    // again in BETWEEN costs a bounded share of the fill, however long the
    // list. BETWEEN returns false to end the fill there. Returns the number
    // of rows added.
    std::size_t Fill(std::vector<MyRightTreeWidgetItem> rows, std::size_t batch,
                     const std::function<bool(std::size_t)>& between);
    void AppendRow(MyRightTreeWidgetItem row);
    // Removes every row.
    void Clear();
    // The text of a column as the window reads it.
    QString Text(int row, int column) const;
    // Changes a row's box or its mark from code (no CheckToggled).
    void SetCheckState(int row, Qt::CheckState state);
    void SetMark(int row, Qt::CheckState state);
    // Lets the caller change any other field of a row and shows the change.
    // A change of a sort key does not move the row.
    MyRightTreeWidgetItem& MutableRow(int row) { return rows_[order_[std::size_t(row)]]; }
    void RowChanged(int row);
    // The first row showing this id, or -1.
    int FindRowById(std::uint32_t id) const;

    // ---- Looks shared by every row
    // An icon for the rows' icon field; returns its index (from 1).
    std::uint16_t AddIcon(const QIcon& icon);
    void SetRowFont(const QFont& font) { rowFont_ = font; }
    const QFont& RowFont() const { return rowFont_; }
    void SetRowSizeHint(QSize size) { rowSizeHint_ = size; }
    // The text of the Size column (GlobalApp::FormatSize unless set).
    void SetSizeText(std::function<QString(std::uint64_t)> sizeText) { sizeText_ = std::move(sizeText); }
    QString SizeText(std::uint64_t bytes) const { return sizeText_(bytes); }

    int SortColumn() const { return sortColumn_; }
    Qt::SortOrder SortOrder() const { return sortOrder_; }

    // ---- QAbstractItemModel
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value,
                       int role = Qt::EditRole) override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

signals:
    // The user changed the box of a row (the window's check-changed
    // handler).
    void CheckToggled(int row);

private:
    // A row's sort key: a size or date value, or a text in lower case, kept
    // in sortText_ with its first eight units packed into hi and lo. The
    // keys are compared in one array and reach neither the rows nor the
    // store, which matters when a list of half a million rows is sorted.
    struct SortKey {
        std::uint64_t hi = 0;
        std::uint64_t lo = 0;
        std::uint32_t textAt = 0;
        std::uint32_t textLength = 0;
    };
    SortKey keyOf(const MyRightTreeWidgetItem& row);
    SortKey textKey(QStringView text);
    // True when key A sorts before key B (ascending).
    bool keyLess(const SortKey& a, const SortKey& b) const;
    // True when key A comes before key B in the list's order.
    bool keyBefore(const SortKey& a, const SortKey& b) const;
    void refreshKey(int row);
    QString text(const MyRightTreeWidgetItem& row, int column) const;
    // A new row's key with its place in rows_, and for a sort the next
    // eight units of its text packed as in the key.
    struct FreshRow {
        SortKey key;
        std::uint64_t nextHi = 0;
        std::uint64_t nextLo = 0;
        std::uint32_t index = 0;
    };
    // The key of ROW and what a sort needs beside it.
    FreshRow freshRow(const MyRightTreeWidgetItem& row, std::uint32_t index);
    // The keys of ROWS in the list's order, ROWS[i] taken as rows_ index
    // FIRSTINDEX + i; none while the list is not sorted.
    std::vector<FreshRow> sortedKeys(const std::vector<MyRightTreeWidgetItem>& rows, std::size_t firstIndex);
    // Units FROM to FROM + 3 of a text key's text, packed as in the key.
    std::uint64_t packedUnits(const SortKey& key, std::uint32_t from) const;
    // Puts rows into the list's order, stably.
    void sortFresh(std::vector<FreshRow>& rows) const;
    // A row with eight units of its text packed for a comparison.
    struct PackedRow {
        std::uint64_t hi = 0;
        std::uint64_t lo = 0;
        FreshRow row;
    };
    // Sorts rows whose texts agree in their first UNITS units by the rest
    // of their texts (the next eight packed in hi and lo), stably.
    void sortPackedRun(PackedRow* first, PackedRow* last, std::uint32_t units) const;
    // Adds ROWS, their keys in FRESH in the list's order (none while the
    // list is not sorted).
    void appendBatch(std::vector<MyRightTreeWidgetItem> rows, std::vector<FreshRow> fresh);
    // Merges the rows from OLDCOUNT on (just added, as they came) into the
    // sorted list.
    void mergeTail(std::size_t oldCount, std::vector<FreshRow> fresh);

    const FoundItemStore* store_ = nullptr;
    std::vector<MyRightTreeWidgetItem> rows_;  // as added
    std::vector<std::uint32_t> order_;         // list order: indexes into rows_
    std::vector<SortKey> keys_;                // list order, while sorted
    std::vector<char16_t> sortText_;           // the texts of text keys
    QString kindTexts_[4];                     // the type texts, once translated
    std::vector<QIcon> icons_;
    QString headers_[kColumnCount];
    QFont rowFont_;
    QSize rowSizeHint_;
    std::function<QString(std::uint64_t)> sizeText_;
    int sortColumn_ = -1;
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
};

// ---- Folder tree

struct FolderTreeNode {
    FolderTreeNode() = default;
    FolderTreeNode(const FolderTreeNode&) = delete;
    FolderTreeNode& operator=(const FolderTreeNode&) = delete;
    ~FolderTreeNode();  // frees the subtree without recursion

    // Nodes come from slabs of their own, handed back whole when the last
    // node of the process goes (see ResultModels.cpp).
    static void* operator new(std::size_t bytes);
    static void operator delete(void* p) noexcept;

    FolderTreeNode* parent = nullptr;
    std::vector<std::unique_ptr<FolderTreeNode>> children;
    const FoundItemRef* entry = nullptr;  // the found item shown, if any
    QString name;                         // column 0
    std::uint32_t id = 0;                 // column 1
    std::uint32_t parentId = 0;           // column 2
    int row = 0;                          // place among the parent's children
    std::int32_t level = -1;              // column 7; -1 not written
    std::uint16_t icon = 0;               // FolderTreeModel::AddIcon index; 0 none
    std::uint8_t check = Qt::Checked;     // column 0's box (a Qt::CheckState)
    std::int8_t mark = -1;                // column 5 (0, 1, 2); -1 not written
    std::int8_t view = -1;                // column 6 (1, 2, 3); -1 not written
};

// What a folder tree holds, taken out of it and put back whole.
struct FolderTreeContent {
    std::unique_ptr<FolderTreeNode> root;
    std::vector<FolderTreeNode*> storeNodes;
};

class FolderTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    static constexpr int kColumnCount = 9;

    explicit FolderTreeModel(QObject* parent = nullptr);
    ~FolderTreeModel() override;

    // The invisible root; its children are the top-level folders.
    FolderTreeNode* Root() const { return root_.get(); }
    FolderTreeNode* NodeOf(const QModelIndex& index) const;  // the root for an invalid index
    QModelIndex IndexOf(const FolderTreeNode* node, int column = 0) const;

    // Adds folders under PARENT (the root for the top level).
    FolderTreeNode* AppendNode(FolderTreeNode* parent, std::unique_ptr<FolderTreeNode> node);
    void AppendNodes(FolderTreeNode* parent, std::vector<std::unique_ptr<FolderTreeNode>> nodes);
    // The folders the store's adders describe: new ones are checked, show
    // their icon, name, id, parent id and the mark "1"; renames change the
    // name.
    void ApplyTreeChanges(const std::vector<TreeChange>& batch);
    // The folder made for the store's tree node, or null.
    FolderTreeNode* NodeOfStoreNode(std::uint32_t storeNode) const;

    void RemoveNode(FolderTreeNode* node);
    void RemoveChildren(FolderTreeNode* node);
    void Clear();
    FolderTreeContent TakeContent();
    void RestoreContent(FolderTreeContent content);

    // The first folder in tree order with this id (column 1), or null.
    FolderTreeNode* FindFirstById(std::uint32_t id) const;
    // Shows a change of a folder's fields.
    void NodeChanged(FolderTreeNode* node);
    QString Text(const FolderTreeNode* node, int column) const;

    std::uint16_t AddIcon(const QIcon& icon);
    std::uint16_t IconOf(TreeIcon icon);

    // ---- QAbstractItemModel
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

signals:
    // The user changed the box of a folder.
    void CheckToggled(const QModelIndex& index);

private:
    void forgetStoreNodes(const FolderTreeNode* removed);

    std::unique_ptr<FolderTreeNode> root_;
    std::vector<FolderTreeNode*> storeNodes_;
    std::vector<QIcon> icons_;
    std::uint16_t treeIcons_[16] = {};
};
