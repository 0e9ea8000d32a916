// The results window maximised and restored, after a quick scan of a FAT
// image made by mkfs.fat and mtools (with a deleted file and a deleted
// folder in its root): the maximise button works although the window has a
// fixed size; maximised, the window fills the work area and the folder
// tree, the file list and the preview all grow; restored, it is back at its
// normal geometry with the panes as they were; at both sizes the type, size
// and date columns hold their widest texts and captions whole and every
// shown column lies inside the list.
//
// The scale and fonts follow the screen's DPI: ctest runs this program at
// 96 DPI and again at 144 DPI (QT_FONT_DPI).

#include <QHeaderView>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QtTest>

#include "devices/Settings.h"
#include "tests/results/window/ScanResultsTestSupport.h"
#include "ui/kit/KitScale.h"
#include "ui/kit/ResultTrees.h"

using namespace resultstest;

class SizeCaller : public QObject {
    Q_OBJECT
public slots:
    void OnThisPage() {}
};

namespace {

// The cells of a column whose text does not fit the room the style gives
// it in the cell (the text it would draw elided), as "row: text".
QStringList CutCells(MyRightTreeWidget* list, int column)
{
    QStringList cut;
    QStyle* style = list->style();
    const int textMargin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1;
    FileListModel* model = list->Model();
    for (int row = 0; row < model->RowCount(); ++row) {
        QStyleOptionViewItem option;
        option.initFrom(list);
        option.widget = list;
        option.index = model->index(row, column);
        option.rect = QRect(0, 0, list->columnWidth(column), 20);
        option.font = model->RowFont();
        option.features = QStyleOptionViewItem::HasDisplay;
        option.text = model->Text(row, column);
        const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &option, list);
        if (QFontMetrics(option.font).horizontalAdvance(option.text) > textRect.width() - 2 * textMargin)
            cut << QStringLiteral("%1: %2").arg(row).arg(option.text);
    }
    return cut;
}

// What a check of the file list found wrong, empty when nothing.
QStringList ColumnFaults(ScanResults* w, bool fitsWhole)
{
    QStringList faults;
    MyRightTreeWidget* list = w->FileList;
    QHeaderView* header = list->header();
    int used = 0;
    for (int column = 0; column < FileListModel::kColumnCount; ++column) {
        if (list->isColumnHidden(column)) continue;
        const int width = list->columnWidth(column);
        used += width;
        if (column == FileListModel::NameColumn) continue;
        // Every text of the rows, and the caption.
        const QStringList cut = CutCells(list, column);
        if (!cut.isEmpty()) faults << QStringLiteral("column %1 cuts %2").arg(column).arg(cut.join(u','));
        if (header->sectionSizeHint(column) > width)
            faults << QStringLiteral("column %1: its caption needs %2 of %3").arg(column).arg(header->sectionSizeHint(column)).arg(width);
    }
    // Names keep room for a readable name; where the columns are wider than
    // the list, the list scrolls sideways to the last one.
    const int name = list->columnWidth(FileListModel::NameColumn);
    if (name < Scaled(200)) faults << QStringLiteral("the name column is %1 wide").arg(name);
    const int overflow = used - list->viewport()->width();
    if (overflow > 0 && list->horizontalScrollBar()->maximum() < overflow)
        faults << QStringLiteral("the columns take %1 of the list's %2 and the list scrolls %3")
                      .arg(used)
                      .arg(list->viewport()->width())
                      .arg(list->horizontalScrollBar()->maximum());
    if (fitsWhole && overflow > 0)
        faults << QStringLiteral("the columns take %1 of the list's %2").arg(used).arg(list->viewport()->width());
    return faults;
}

// The sizes a maximise changes.
struct PaneSizes {
    int tree = 0;
    QSize list;
    int preview = 0;
    int nameColumn = 0;
};

PaneSizes SizesOf(ScanResults* w)
{
    return {w->FolderTreeFrame->width(), w->FileList->size(), w->PreviewFrame->height(),
            w->FileList->columnWidth(FileListModel::NameColumn)};
}

}  // namespace

class TestResultsWindowSize : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void maximisedAndRestored();

private:
    ScratchSettings* settings_ = nullptr;
    pagetest::MessageCatcher* messages_ = nullptr;
    SizeCaller caller_;
    std::unique_ptr<RealScanners> scanners_;
};

void TestResultsWindowSize::init()
{
    settings_ = new ScratchSettings;
    ResetForResults();
    App().UiScale = UiScaleForScreen(QGuiApplication::primaryScreen());
    messages_ = new pagetest::MessageCatcher;
    scanners_ = std::make_unique<RealScanners>();
    pagetest::UseMachine(QStringLiteral("disk0=%1").arg(pagetest::Media("fat-scan12.img")));
}

void TestResultsWindowSize::cleanup()
{
    DeleteResultsWindow();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    scanners_.reset();
    App().Store().ClearResults();
    ForgetTestContext(messages_, settings_);
}

void TestResultsWindowSize::maximisedAndRestored()
{
    Choose(FirstVolume());
    auto* w = qobject_cast<ScanResults*>(RecreateResultsWindow(&caller_));
    QVERIFY(w);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    {
        EndWatch watch(w);
        w->StartScan();
        QVERIFY(WaitForEnd(w, watch) && watch.completed);
    }
    if (w->SummaryDialog) w->SummaryDialog->close();
    // The root lists the deleted file and folder the scan found; rows dated
    // in every month, at midnight and in the afternoon, go first.
    FileListModel* model = w->FileList->Model();
    QStringList kinds;
    for (int row = 0; row < model->RowCount(); ++row) kinds << model->Text(row, FileListModel::TypeColumn);
    QVERIFY2(kinds.contains(QStringLiteral("Deleted File")) && kinds.contains(QStringLiteral("Deleted Folder")),
             qPrintable(kinds.join(u',')));
    std::vector<MyRightTreeWidgetItem> dated;
    for (std::uint16_t month = 1; month <= 12; ++month) {
        SystemTime t{};
        t.wYear = 2024;
        t.wMonth = month;
        t.wDay = month == 1 ? 1 : 28;
        t.wHour = month == 1 ? 0 : 12;
        t.wMinute = month == 1 ? 0 : 58;
        MyRightTreeWidgetItem row;
        row.name = QStringLiteral("0 dated %1").arg(month, 2, 10, QLatin1Char('0'));
        row.kind = MyRightTreeWidgetItem::Kind::DeletedFile;
        row.created = row.modified = MyRightTreeWidgetItem::DateValue(t);
        row.size = (std::uint64_t(1) << 30) - 1;
        dated.push_back(row);
    }
    model->AppendRows(std::move(dated));
    QCOMPARE(model->Text(0, FileListModel::CreatedColumn), QStringLiteral("Jan 01, 2024 12:00 AM"));
    QCoreApplication::processEvents();

    const QRect normal = w->geometry();
    QCOMPARE(normal, App().ResultsRestoreGeometry);
    QStringList faults = ColumnFaults(w, false);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
    const PaneSizes before = SizesOf(w);

    // Maximised: the work area, and every pane grows.
    QVERIFY(w->MaximizeButton->isEnabled());
    QTest::mouseClick(w->MaximizeButton, Qt::LeftButton);
    QCoreApplication::processEvents();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QCOMPARE(w->geometry(), area);
    const PaneSizes grown = SizesOf(w);
    QVERIFY2(grown.tree > before.tree, qPrintable(QStringLiteral("tree %1 -> %2").arg(before.tree).arg(grown.tree)));
    QVERIFY(grown.list.width() > before.list.width());
    QVERIFY2(grown.list.height() > before.list.height(),
             qPrintable(QStringLiteral("list height %1 -> %2").arg(before.list.height()).arg(grown.list.height())));
    QVERIFY(grown.preview > before.preview);
    QVERIFY(grown.nameColumn > before.nameColumn);
    faults = ColumnFaults(w, true);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));

    // Restored: the normal geometry and the panes as they were.
    QTest::mouseClick(w->MaximizeButton, Qt::LeftButton);
    QCoreApplication::processEvents();
    QCOMPARE(w->geometry(), normal);
    const PaneSizes restored = SizesOf(w);
    QCOMPARE(restored.tree, before.tree);
    QCOMPARE(restored.list, before.list);
    QCOMPARE(restored.preview, before.preview);
    QCOMPARE(restored.nameColumn, before.nameColumn);
    faults = ColumnFaults(w, false);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
}

QTEST_MAIN(TestResultsWindowSize)
#include "tst_results_window_size.moc"
