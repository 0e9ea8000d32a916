#pragma once
// The panes of the results window: the folder tree on the left
// (MyLeftTreeWidget), the file list on the right (MyRightTreeWidget) with
// its select-all header (CustomHeader), and the thin splitter between them
// (MacSplitter).
//
// Both lists are views over the models of ResultModels.h, so that a list
// of hundreds of thousands of rows fills, sorts and scrolls quickly; the
// rows keep the columns the results window relies on. Every row of a list
// has the same height (uniform row heights), which keeps long lists quick
// to lay out.
//
// Keys. While a worker runs, a list is being filled, a preview reads file
// data or check states are being propagated, the lists leave every key
// press unhandled (it goes on to the parent window). Otherwise a key does
// what it does in any tree view (Space toggles the current row's box), and
// Space then hands the first selected row to the results window:
// ScanResults::ShowSelectedFolderItem (folder tree) or
// ScanResults::ApplySelectedFileItem (file list), called by name (so the
// window declares them as slots) on GlobalApp::ResultsWindow after it is set
// to ResultsWindowInstance.
//
// The file list's context menu holds the results window's "&Recover..."
// action, read from the window's property "RecoverAction" (a QAction*); it
// opens only on a selected row.

#include <QCheckBox>
#include <QHeaderView>
#include <QSplitter>
#include <QTreeView>

#include "ui/kit/ResultModels.h"

class QAction;

// True while any of the busy flags the lists obey is set.
bool ResultListsBusy();

class MyLeftTreeWidget : public QTreeView {
    Q_OBJECT
public:
    explicit MyLeftTreeWidget(QWidget* parent = nullptr);

    FolderTreeModel* Model() const { return model_; }
    // The first selected folder in tree order, or null.
    FolderTreeNode* FirstSelectedNode() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    FolderTreeModel* model_;
};

class MyRightTreeWidget : public QTreeView {
    Q_OBJECT
public:
    explicit MyRightTreeWidget(QWidget* parent = nullptr);

    FileListModel* Model() const { return model_; }
    // The first selected row in list order, or -1.
    int FirstSelectedRow() const;
    bool IsRowSelected(int row) const;

    // Gives COLUMN, whenever the list or another column is resized, the
    // width the other shown columns leave (room for a vertical scroll bar
    // kept, so that the last column is not cut when one appears), but never
    // less than MINIMUM. It fills the list in place of a stretching last
    // column.
    void SetFillColumn(int column, int minimum);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void FitFillColumn();

    FileListModel* model_;
    int fillColumn_ = -1;
    int fillMinimum_ = 0;
    QMetaObject::Connection fillConnection_;
};

// The file list's header with a select-all box over its first section.
// The results window connects the box's clicked(bool) and sets its state;
// the header never changes it.
class CustomHeader : public QHeaderView {
    Q_OBJECT
public:
    explicit CustomHeader(QWidget* parent = nullptr);

    QCheckBox* selectAllBox = nullptr;

    // At least as tall as the box with a little room above and below, so
    // that the box is never cut whatever the font.
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void PlaceSelectAllBox();
};

// A splitter handle drawn as a thin flat line (one pixel wide between
// panes side by side).
class MacSplitterHandle : public QSplitterHandle {
    Q_OBJECT
public:
    MacSplitterHandle(Qt::Orientation orientation, QSplitter* parent);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class MacSplitter : public QSplitter {
public:
    using QSplitter::QSplitter;

protected:
    QSplitterHandle* createHandle() override;
};
