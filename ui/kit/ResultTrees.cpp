/*
 * Supplies the widgets of the results window: a folder tree and a file list, each over a model it
 * creates and owns, a header with a check box laid over it, and a splitter with painted handles.
 * Keys are refused while the shared application state reports work in progress; otherwise Qt
 * handles them first, and Space is then passed to the results window by method name. The file list
 * also gives one column the width the others leave, refitting it when the view or another column
 * is resized.
 */
#include "ui/kit/ResultTrees.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QCursor>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

#include "devices/GlobalApp.h"
#include "ui/kit/KitScale.h"

namespace {

// Hands Space to the results window, which knows the window only as an
// object.
void CallResultsWindow(const char* method)
{
    // The shared pointer is refreshed from the instance before each use. The direct connection
    // runs the method before this function returns, and the name must match an invokable method or
    // slot.
    GlobalApp& g = App();
    g.ResultsWindow = g.ResultsWindowInstance;
    if (g.ResultsWindow) QMetaObject::invokeMethod(g.ResultsWindow, method, Qt::DirectConnection);
}

QAction* RecoverActionOf(QObject* window)
{
    return window ? window->property("RecoverAction").value<QAction*>() : nullptr;
}

// The path of rows from the top of the tree down to NODE.
std::vector<int> PathOf(const FolderTreeNode* node)
{
    // The invisible root has no parent, so it ends the walk and adds no row. The second child of
    // the first top-level folder gives {0, 1}.
    std::vector<int> path;
    for (; node && node->parent; node = node->parent) path.push_back(node->row);
    std::reverse(path.begin(), path.end());
    return path;
}

}  // namespace

bool ResultListsBusy()
{
    const GlobalApp& g = App();
    return g.WorkerBusy() || g.ListFillBusy || g.FileDataBusy || g.CheckStateBusy;
}

// ---- MyLeftTreeWidget

MyLeftTreeWidget::MyLeftTreeWidget(QWidget* parent) : QTreeView(parent), model_(new FolderTreeModel(this))
{
    setModel(model_);
    setUniformRowHeights(true);
}

// The selection model lists indexes in no promised tree order, so the topmost folder is found by
// comparing row paths: {0} comes before {0, 3}, and that before {1}. Null when nothing is
// selected.
FolderTreeNode* MyLeftTreeWidget::FirstSelectedNode() const
{
    FolderTreeNode* first = nullptr;
    std::vector<int> firstPath;
    for (const QModelIndex& index : selectionModel()->selectedIndexes()) {
        // A selected row yields an index for each selected column; one per folder is enough.
        if (index.column() != 0) continue;
        FolderTreeNode* node = model_->NodeOf(index);
        std::vector<int> path = PathOf(node);
        if (!first || path < firstPath) {
            first = node;
            firstPath = std::move(path);
        }
    }
    return first;
}

void MyLeftTreeWidget::keyPressEvent(QKeyEvent* event)
{
    if (ResultListsBusy()) {
        event->ignore();
        return;
    }
    // The base class goes first, so the window's method sees the selection as the key left it.
    QTreeView::keyPressEvent(event);
    if (event->key() == Qt::Key_Space) CallResultsWindow("ShowSelectedFolderItem");
}

// ---- MyRightTreeWidget

MyRightTreeWidget::MyRightTreeWidget(QWidget* parent) : QTreeView(parent), model_(new FileListModel(this))
{
    setModel(model_);
    setUniformRowHeights(true);
}

// Reads just the top of each range, so a selection of many adjoining rows costs no more than one
// row. Gives -1 for an empty selection.
int MyRightTreeWidget::FirstSelectedRow() const
{
    int first = -1;
    for (const QItemSelectionRange& range : selectionModel()->selection())
        if (first < 0 || range.top() < first) first = range.top();
    return first;
}

bool MyRightTreeWidget::IsRowSelected(int row) const
{
    return selectionModel()->isSelected(model_->index(row, 0));
}

void MyRightTreeWidget::SetFillColumn(int column, int minimum)
{
    fillColumn_ = column;
    fillMinimum_ = minimum;
    // Qt's own stretching of the last section would compete with the filling column for the same
    // room.
    header()->setStretchLastSection(false);
    // A column the user widens or narrows takes its room from the filling
    // one.
    disconnect(fillConnection_);
    // Fitting resizes the filling column, which emits this signal again; skipping that section
    // keeps the fit from calling itself.
    fillConnection_ = connect(header(), &QHeaderView::sectionResized, this, [this](int section) {
        if (section != fillColumn_) FitFillColumn();
    });
    FitFillColumn();
}

void MyRightTreeWidget::resizeEvent(QResizeEvent* event)
{
    QTreeView::resizeEvent(event);
    FitFillColumn();
}

void MyRightTreeWidget::FitFillColumn()
{
    if (fillColumn_ < 0 || fillColumn_ >= model_->columnCount()) return;
    const QMargins margins = viewportMargins();
    // The scroll bar's width is set aside even while it is hidden, so its appearance covers no
    // column. With 800 pixels inside, no side margins, a 16-pixel bar and 500 pixels of other
    // columns, 284 remain; a minimum of 300 would win.
    int room = contentsRect().width() - margins.left() - margins.right() - verticalScrollBar()->sizeHint().width();
    for (int column = 0; column < model_->columnCount(); ++column)
        if (column != fillColumn_ && !isColumnHidden(column)) room -= columnWidth(column);
    setColumnWidth(fillColumn_, std::max(fillMinimum_, room));
}

void MyRightTreeWidget::keyPressEvent(QKeyEvent* event)
{
    if (ResultListsBusy()) {
        event->ignore();
        return;
    }
    QTreeView::keyPressEvent(event);
    if (event->key() == Qt::Key_Space) CallResultsWindow("ApplySelectedFileItem");
}

void MyRightTreeWidget::contextMenuEvent(QContextMenuEvent* event)
{
    GlobalApp& g = App();
    g.ResultsWindow = g.ResultsWindowInstance;
    QAction* recover = RecoverActionOf(g.ResultsWindow);
    const QModelIndex index = indexAt(event->pos());
    // The menu opens just for a row that is already selected, since the action is the window's own
    // and takes no row from here.
    if (!recover || !index.isValid() || !IsRowSelected(index.row())) return;
    QMenu menu(this);
    // Adding an existing action does not hand it over, so it outlives this local menu.
    menu.addAction(recover);
    menu.exec(QCursor::pos());
}

// ---- CustomHeader

CustomHeader::CustomHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent)
{
    selectAllBox = new QCheckBox(this);
    // Clicking the box leaves the keyboard focus where it was.
    selectAllBox->setFocusPolicy(Qt::NoFocus);
    selectAllBox->setStyleSheet(CheckBoxLook());
    // Just the indicator, over the first section, in the blanks its caption
    // starts with.
    selectAllBox->resize(selectAllBox->sizeHint());
    PlaceSelectAllBox();
}

QSize CustomHeader::sizeHint() const
{
    QSize hint = QHeaderView::sizeHint();
    hint.setHeight(std::max(hint.height(), selectAllBox->height() + 2 * Scaled(2)));
    return hint;
}

void CustomHeader::PlaceSelectAllBox()
{
    // Centred in the header's height, whatever the font and scale make it.
    selectAllBox->move(Scaled(8), std::max(0, (height() - selectAllBox->height()) / 2));
}

void CustomHeader::resizeEvent(QResizeEvent* event)
{
    QHeaderView::resizeEvent(event);
    PlaceSelectAllBox();
}

// ---- MacSplitter

MacSplitterHandle::MacSplitterHandle(Qt::Orientation orientation, QSplitter* parent)
    : QSplitterHandle(orientation, parent)
{
}

QSize MacSplitterHandle::sizeHint() const
{
    // A horizontal splitter sets its panes side by side, so its handle is a one-pixel upright
    // line; a vertical one gets three pixels more than the style's height.
    const QSize base = QSplitterHandle::sizeHint();
    if (orientation() == Qt::Horizontal) return QSize(1, base.height());
    return QSize(base.width(), base.height() + 3);
}

void MacSplitterHandle::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const int w = width();
    const int h = height();
    if (orientation() == Qt::Horizontal) {
        painter.setPen(QColor(192, 192, 192));
        painter.drawLine(0, 0, 0, h);
        return;
    }
    painter.setPen(QColor(192, 192, 192));
    painter.drawLine(0, 0, w, 0);
    painter.setPen(QColor(160, 160, 164));
    painter.drawLine(0, h - 1, w, h - 1);
    // For a height of 8, the edge lines take rows 0 and 7 and the gradient fills rows 1 to 6, as
    // the rectangle's corners are inclusive.
    QLinearGradient gradient(0, 0, 0, h - 3);
    gradient.setColorAt(0.0, QColor(252, 252, 252));
    gradient.setColorAt(1.0, QColor(223, 223, 223));
    painter.fillRect(QRect(QPoint(0, 1), QPoint(w - 1, h - 2)), gradient);
}

// QSplitter calls this whenever it needs a handle; the splitter, as parent, owns the result.
QSplitterHandle* MacSplitter::createHandle()
{
    return new MacSplitterHandle(orientation(), this);
}
