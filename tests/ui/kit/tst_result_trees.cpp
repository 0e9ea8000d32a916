// The result trees: the file list's rows, columns and order (sizes as
// 64-bit numbers, dates by value, names without regard to case), rows
// added while sorted, the folder tree built from the store's tree changes,
// the busy flags and Space, the context menu, the header's box and the
// splitter.

#include <QAction>
#include <QMenu>
#include <QRandomGenerator>
#include <QtTest>

#include "KitTestSupport.h"
#include "store/FoundItemStore.h"
#include "ui/kit/KitFonts.h"
#include "ui/kit/KitScale.h"
#include "ui/kit/ResultTrees.h"

namespace {

using Row = MyRightTreeWidgetItem;

// Fields not set here keep the defaults of the row type, and later tests lean on them: a fresh row
// has check and mark at Qt::Checked and no dates.
Row Named(const QString& name, std::uint64_t size = 0, Row::Kind kind = Row::Kind::File, std::uint32_t id = 0)
{
    Row r;
    r.name = name;
    r.size = size;
    r.kind = kind;
    r.id = id;
    return r;
}

// The parts are narrowed to 16 bits with no range check, so an impossible date such as month 13 or
// 30 February reaches DateValue as given, which is what the date tests need.
SystemTime When(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    SystemTime t;
    t.wYear = std::uint16_t(year);
    t.wMonth = std::uint16_t(month);
    t.wDay = std::uint16_t(day);
    t.wHour = std::uint16_t(hour);
    t.wMinute = std::uint16_t(minute);
    t.wSecond = std::uint16_t(second);
    return t;
}

// Texts are read by view row, so the list shows the order after sorting and one comparison covers
// the order of the whole model.
QStringList Column(const FileListModel& m, int column)
{
    QStringList out;
    for (int r = 0; r < m.RowCount(); ++r) out << m.Text(r, column);
    return out;
}

// The results window as the lists see it: the two slots they call by name
// and the "&Recover..." action.
class FakeResultsWindow : public QObject {
    Q_OBJECT
    Q_PROPERTY(QAction* RecoverAction MEMBER RecoverAction)
public:
    // The action has the window as its parent and is freed with it. Being a MEMBER property as
    // well, it can be reached by name through the meta-object, with no need for the class's type.
    FakeResultsWindow() : RecoverAction(new QAction(QStringLiteral("&Recover..."), this)) {}
    QAction* RecoverAction;
    int folderCalls = 0;
    int fileCalls = 0;

public slots:
    void ShowSelectedFolderItem() { ++folderCalls; }
    void ApplySelectedFileItem() { ++fileCalls; }
};

// Tree changes are kept as the store sends them and the other calls do nothing, so a test can
// replay the changes into a model later, in batches of its own choosing.
struct NullSink : ResultsSink {
    std::vector<TreeChange> changes;
    void TreeChanged(std::vector<TreeChange> batch) override
    {
        // Batches are joined end to end in order of arrival. That order matters on replay, since a
        // change that adds a folder names its parent by node number and the parent must already be
        // there.
        for (TreeChange& c : batch) changes.push_back(std::move(c));
    }
    void SetStatusText(const QString&) override {}
    void SetPhaseMessage(const QString&, const QString&) override {}
    void ExpandTreeTo(std::uint32_t) override {}
    void StartPreview(const FoundItemRecord*, int) override {}
};

bool SendKey(QWidget* w, Qt::Key key)
{
    // Space carries its text as a real key press does; the other keys are sent with none.
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, key == Qt::Key_Space ? QStringLiteral(" ") : QString());
    QApplication::sendEvent(w, &press);
    // A key event starts out accepted, and a widget that does not want it calls ignore().
    // QApplication then offers it to the parent widgets, so false means that neither the widget
    // nor a parent took the key.
    return press.isAccepted();
}

}  // namespace

// Qt Test runs the private slots in the order declared here. A slot ending in _data fills the
// table for the slot of the same name without the ending, which then runs once per row, with
// init() before and cleanup() after each run.
class TestResultTrees : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void foldedComparisonMatchesFullLowerCase_data();
    void foldedComparisonMatchesFullLowerCase();
    void sizeOrderFolderThenGigabytes();
    void nameOrderIgnoresCase();
    void dateOrderByValue();
    void dateValuesAndTexts_data();
    void dateValuesAndTexts();
    void columnTexts();
    void rowsAddedWhileSortedTakeTheirPlaces_data();
    void rowsAddedWhileSortedTakeTheirPlaces();
    void fillGivesTheOrderOfOneStableSort_data();
    void fillGivesTheOrderOfOneStableSort();
    void fillStopsWhereTheCallerSays();
    void selectionFollowsRowsWhenSorted();
    void userCheckSignalsButCodeDoesNot();
    void namesFromTheStore();
    void folderTreeFromStoreChanges();
    void folderTreeRemovalAndStash();
    void deepFolderChainIsFreed();
    void firstSelectedFolderInTreeOrder();
    void busyFlagsLeaveKeysUnhandled_data();
    void busyFlagsLeaveKeysUnhandled();
    void spaceTogglesAndCallsTheWindow();
    void spaceWithoutSelection();
    void contextMenuOnSelectedRowsOnly();
    void headerBox_data();
    void headerBox();
    void splitterHandle();
};

// App() is shared by the whole process, so a scale, busy flag or window pointer left over from one
// test would change the next. One test also calls this halfway through, to end its busy state.
void TestResultTrees::init()
{
    GlobalApp& g = App();
    g.UiScale = 1.0f;
    g.SetWorkerEnded();
    g.ListFillBusy = 0;
    g.FileDataBusy = 0;
    g.CheckStateBusy = 0;
    // Tests store the address of a window that lives on their own stack, so both pointers have to
    // be cleared before anything can use them after that test.
    g.ResultsWindow = nullptr;
    g.ResultsWindowInstance = nullptr;
}

// Qt Test calls this even when a failed check has left the test function early, so the reset does
// not depend on a test reaching its last line.
void TestResultTrees::cleanup()
{
    init();
}

// Each pair takes a different path through the folding. The underscore (0x5F) lies between 'N'
// (0x4E) and 'n' (0x6E), so "_notes" comes before "Notes" when folding to lower case but after it
// when folding to upper case.
void TestResultTrees::foldedComparisonMatchesFullLowerCase_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::newRow("ascii") << "Report.DOC" << "report.doc";
    QTest::newRow("underscore before letters") << "_notes" << "Notes";
    QTest::newRow("prefix") << "ABC" << "abcd";
    QTest::newRow("latin-1") << QString::fromUtf8("Ärger") << QString::fromUtf8("ärger");
    // Lower-casing U+0130 gives two units, i and U+0307, so the text grows. The second unit,
    // U+0307, is then compared with 's' (0x73), and the dotted name comes after "istanbul".
    QTest::newRow("dotted I") << QString::fromUtf8("\u0130stanbul") << "istanbul";
    QTest::newRow("dotted I vs i with dot") << QString::fromUtf8("\u0130x") << QString::fromUtf8("i\u0307w");
    QTest::newRow("greek") << QString::fromUtf8("ΣΟΦΙΑ") << QString::fromUtf8("σοφια");
    QTest::newRow("cyrillic") << QString::fromUtf8("Фото") << QString::fromUtf8("фОТО1");
    // U+10400 and U+10428 are an upper and lower case pair outside the first plane, each stored as
    // two units. They fold only if the surrogates are taken together; after that 'a' against 'b'
    // decides.
    QTest::newRow("deseret (surrogates)") << QString::fromUtf8("\U00010400a") << QString::fromUtf8("\U00010428B");
    QTest::newRow("ascii then other") << QString::fromUtf8("IMG_É") << QString::fromUtf8("img_e");
    // Half a pair has no lower case and has to pass through unchanged, to be compared as the plain
    // unit 0xD800, which lies above 'a'.
    QTest::newRow("lone surrogate") << QString(QChar(0xD800)) + "A" << "a";
}

void TestResultTrees::foldedComparisonMatchesFullLowerCase()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    auto sign = [](int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; };
    // The reference is the slow way: lower-case both texts in full, then compare them unit by
    // unit. Signs alone are compared, because the size of the result carries no meaning.
    const int expected = sign(QStringView(a.toLower()).compare(QStringView(b.toLower()), Qt::CaseSensitive));
    QCOMPARE(sign(CompareFoldedNames(a, b)), expected);
    // Swapping the sides must flip the sign and a name must equal itself; a sort may misbehave if
    // its comparison breaks either rule.
    QCOMPARE(sign(CompareFoldedNames(b, a)), -expected);
    QCOMPARE(CompareFoldedNames(a, a), 0);
}

// The sizes are chosen to show any loss to 32 bits: 5 GiB (5368709120) would shrink to 1073741824,
// the same as 1 GiB, and 4 GiB + 1 would shrink to 1.
void TestResultTrees::sizeOrderFolderThenGigabytes()
{
    FileListModel m;
    const std::uint64_t gib = 1ull << 30;
    m.AppendRows({Named("five", 5 * gib), Named("folder", 123, Row::Kind::Folder), Named("one", gib),
                  Named("deleted folder", 0, Row::Kind::DeletedFolder), Named("4 GiB + 1", 4 * gib + 1)});
    m.sort(FileListModel::SizeColumn, Qt::AscendingOrder);
    // Folders count as size 0 whatever their size field holds, so the folder with 123 ties with
    // the deleted folder and the two stay in the order they were added.
    QCOMPARE(Column(m, 0), QStringList({"folder", "deleted folder", "one", "4 GiB + 1", "five"}));
    QCOMPARE(Column(m, 14), QStringList({"0", "0", "1073741824", "4294967297", "5368709120"}));
    // The size column shows dashes for both kinds of folder, while column 14 gives the number that
    // is sorted by, 0.
    QCOMPARE(Column(m, 4).mid(0, 2), QStringList({"--", "--"}));
    m.sort(FileListModel::BytesColumn, Qt::DescendingOrder);
    // Descending order leaves tied rows as they were: "folder" still stands before "deleted
    // folder". Turning the ascending list upside down would swap them.
    QCOMPARE(Column(m, 0), QStringList({"five", "4 GiB + 1", "one", "folder", "deleted folder"}));
    QVERIFY(Row().LessThan(Named("x", 1), FileListModel::SizeColumn));
    // The folder's 9 is ignored and counts as 0, so this is 0 against 0 and neither row is less.
    QVERIFY(!Named("dir", 9, Row::Kind::Folder).LessThan(Named("x", 0), FileListModel::SizeColumn));
}

void TestResultTrees::nameOrderIgnoresCase()
{
    FileListModel m;
    m.AppendRows({Named("b.txt"), Named("A.TXT"), Named("_first"), Named("a.txt"), Named("Zeta")});
    m.sort(FileListModel::NameColumn, Qt::AscendingOrder);
    // Equal names keep the order they came in.
    QCOMPARE(Column(m, 0), QStringList({"_first", "A.TXT", "a.txt", "b.txt", "Zeta"}));
    // With neither row less than the other the names are a tie, and the order of arrival decides
    // between them.
    QVERIFY(!Named("a.txt").LessThan(Named("A.TXT"), 0));
    QVERIFY(!Named("A.TXT").LessThan(Named("a.txt"), 0));
    QVERIFY(Named("_x").LessThan(Named("a"), 0));
    m.sort(FileListModel::NameColumn, Qt::DescendingOrder);
    // "A.TXT" stays ahead of "a.txt" here too, since a descending sort swaps the sides of the
    // comparison and does not reverse ties.
    QCOMPARE(Column(m, 0), QStringList({"Zeta", "b.txt", "A.TXT", "a.txt", "_first"}));
}

// By text these months would run Apr, Aug, Dec. By value they run the other way, 2018, 2019, 2020,
// so a sort on the displayed text cannot pass.
void TestResultTrees::dateOrderByValue()
{
    FileListModel m;
    Row april = Named("april"), august = Named("august"), december = Named("december"), none = Named("none");
    april.created = Row::DateValue(When(2020, 4, 5, 13, 2));
    august.created = Row::DateValue(When(2019, 8, 1));
    december.created = Row::DateValue(When(2018, 12, 31, 23, 59, 59));
    m.AppendRows({april, none, december, august});
    m.sort(FileListModel::CreatedColumn, Qt::AscendingOrder);
    // A row without a date comes before every dated row when ascending.
    QCOMPARE(Column(m, 0), QStringList({"none", "december", "august", "april"}));
    QCOMPARE(m.Text(0, FileListModel::CreatedColumn), QStringLiteral("--  "));
    QCOMPARE(m.Text(3, FileListModel::CreatedColumn), QStringLiteral("Apr 05, 2020 01:02 PM"));
    // The value column hands out a QDateTime where the text column gives a string; for a row
    // without a date it is an invalid QDateTime.
    QCOMPARE(m.data(m.index(3, FileListModel::CreatedValueColumn)).toDateTime(),
             QDateTime(QDate(2020, 4, 5), QTime(13, 2)));
    QVERIFY(!m.data(m.index(0, FileListModel::CreatedValueColumn)).toDateTime().isValid());
    // Same calendar second, different minute: ordered by value.
    Row early = Named("early"), late = Named("late");
    // The seconds are 59 against 0, so a comparison that let the seconds outrank the minutes would
    // put these the wrong way round. The text column and its value column must agree on the order.
    early.modified = Row::DateValue(When(2021, 1, 1, 0, 0, 59));
    late.modified = Row::DateValue(When(2021, 1, 1, 0, 1, 0));
    QVERIFY(early.LessThan(late, FileListModel::ModifiedColumn));
    QVERIFY(early.LessThan(late, FileListModel::ModifiedValueColumn));
}

void TestResultTrees::dateValuesAndTexts_data()
{
    QTest::addColumn<int>("year");
    QTest::addColumn<int>("month");
    QTest::addColumn<int>("day");
    QTest::addColumn<int>("hour");
    QTest::addColumn<int>("minute");
    QTest::addColumn<int>("second");
    QTest::addColumn<QString>("text");
    // Hour 0 is shown as 12 AM and hour 23 as 11 PM, and 2004 is a leap year, so 29 February is a
    // real date.
    QTest::newRow("morning") << 2004 << 2 << 29 << 0 << 5 << 0 << "Feb 29, 2004 12:05 AM";
    QTest::newRow("evening") << 1999 << 12 << 31 << 23 << 59 << 59 << "Dec 31, 1999 11:59 PM";
    // Year 1000 is the lowest accepted here. Year 999 and below, and any part out of range, give
    // the no-date value rather than being carried over into the next month, day or minute.
    QTest::newRow("first four-digit year") << 1000 << 1 << 1 << 0 << 0 << 0 << "Jan 01, 1000 12:00 AM";
    QTest::newRow("three-digit year") << 999 << 1 << 1 << 0 << 0 << 0 << "--  ";
    QTest::newRow("zero year") << 0 << 0 << 0 << 0 << 0 << 0 << "--  ";
    QTest::newRow("no 30 February") << 2020 << 2 << 30 << 0 << 0 << 0 << "--  ";
    QTest::newRow("month 13") << 2020 << 13 << 1 << 0 << 0 << 0 << "--  ";
    QTest::newRow("hour 24") << 2020 << 1 << 1 << 24 << 0 << 0 << "--  ";
    QTest::newRow("second 60") << 2020 << 1 << 1 << 0 << 0 << 60 << "--  ";
}

void TestResultTrees::dateValuesAndTexts()
{
    QFETCH(int, year);
    QFETCH(int, month);
    QFETCH(int, day);
    QFETCH(int, hour);
    QFETCH(int, minute);
    QFETCH(int, second);
    QFETCH(QString, text);
    const std::int64_t value = Row::DateValue(When(year, month, day, hour, minute, second));
    QCOMPARE(Row::DateText(value), text);
    // This holds in both directions: a refused date must be kNoDate, and a good date must not
    // share that value, or it would be shown as dashes.
    QCOMPARE(value == Row::kNoDate, text == QLatin1String("--  "));
}

void TestResultTrees::columnTexts()
{
    FileListModel m;
    // The id is above the signed 32-bit range and would print as -16 if it passed through an int.
    Row file = Named("photo.jpg", 1536, Row::Kind::DeletedFile, 4294967280u);
    file.parentId = 5;
    file.check = Qt::PartiallyChecked;
    file.mark = Qt::PartiallyChecked;
    Row folder = Named("Docs", 0, Row::Kind::Folder, 42);
    folder.check = Qt::Unchecked;
    folder.mark = Qt::Unchecked;
    m.AppendRows({file, folder});
    QCOMPARE(m.Text(0, 1), QStringLiteral("Deleted File"));
    QCOMPARE(m.Text(0, 2), QStringLiteral("4294967280"));
    QCOMPARE(m.Text(0, 3), QStringLiteral("5"));
    QCOMPARE(m.Text(0, 4), GlobalApp::FormatSize(1536));
    // The mark's text has its own numbering, not Qt's: 0 is unchecked, 1 checked and 2 partly
    // checked, while in Qt's enum partly checked is 1 and checked is 2. Writing the enum's number
    // as text would swap the two states.
    QCOMPARE(m.Text(0, 11), QStringLiteral("2"));
    QCOMPARE(m.Text(0, 14), QStringLiteral("1536"));
    QCOMPARE(m.Text(0, 5), QString());
    QCOMPARE(m.Text(1, 1), QStringLiteral("Folder"));
    QCOMPARE(m.Text(1, 4), QStringLiteral("--"));
    QCOMPARE(m.Text(1, 11), QStringLiteral("0"));
    QCOMPARE(m.Text(1, 14), QStringLiteral("0"));
    QCOMPARE(m.data(m.index(0, 0), Qt::CheckStateRole).toInt(), int(Qt::PartiallyChecked));
    QCOMPARE(m.data(m.index(0, 0), Qt::ToolTipRole).toString(), QStringLiteral("photo.jpg"));
    QCOMPARE(m.data(m.index(0, 3), Qt::FontRole).value<QFont>().pointSize(), 10);
    QCOMPARE(m.data(m.index(0, 3), Qt::SizeHintRole).toSize(), QSize(18, 18));
    // The comparison is exact, so rows are neither editable nor draggable; the check box is the
    // one thing a user can change in place.
    QCOMPARE(m.flags(m.index(0, 0)), Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    QCOMPARE(m.columnCount(), 15);
    QCOMPARE(m.FindRowById(42), 1);
    // An id that is not listed gives -1, so callers must test the result before using it as a row.
    QCOMPARE(m.FindRowById(7), -1);
    // The window writes its marks as text.
    QVERIFY(m.setData(m.index(1, 11), QStringLiteral("1")));
    // Text "1" is read back through the same numbering, so the row holds Qt::Checked, which is 2
    // in Qt's enum.
    QCOMPARE(m.Row(1).mark, std::uint8_t(Qt::Checked));
    // The model keeps the icon and returns a 16-bit number for it. Rows store that number, so many
    // rows can share one icon.
    const std::uint16_t icon = m.AddIcon(QIcon(QStringLiteral(":/images/Resources/96-DPI/img_Folder.png")));
    // The row is written directly here, and RowChanged has to follow the write, as no setData call
    // is there to announce it.
    m.MutableRow(1).icon = icon;
    m.RowChanged(1);
    QVERIFY(!m.data(m.index(1, 0), Qt::DecorationRole).value<QIcon>().isNull());
    // A row that was given no icon returns an empty variant, not a variant that holds an empty
    // icon.
    QVERIFY(m.data(m.index(0, 0), Qt::DecorationRole).isNull());
    m.setHeaderData(0, Qt::Horizontal, QStringLiteral("           File Name"));
    QCOMPARE(m.headerData(0, Qt::Horizontal).toString(), QStringLiteral("           File Name"));
}

// The batch sizes cover both ends, from 600 inserts of one row to a single batch of 600 rows.
void TestResultTrees::rowsAddedWhileSortedTakeTheirPlaces_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("ascending");
    QTest::addColumn<int>("batch");
    QTest::newRow("name up, batches of 37") << 0 << true << 37;
    QTest::newRow("name down, batches of 1") << 0 << false << 1;
    QTest::newRow("size up, one batch") << 4 << true << 600;
    QTest::newRow("date down, batches of 100") << 8 << false << 100;
    QTest::newRow("type up, batches of 250") << 1 << true << 250;
}

void TestResultTrees::rowsAddedWhileSortedTakeTheirPlaces()
{
    QFETCH(int, column);
    QFETCH(bool, ascending);
    QFETCH(int, batch);
    // The seed comes from the test's own data, so each data row gets the same rows on every run
    // and a failure can be repeated.
    QRandomGenerator random(column * 1000 + batch);
    std::vector<Row> all;
    for (int i = 0; i < 600; ++i) {
        // Few distinct keys, so equal keys are common.
        Row r = Named(QStringLiteral("%1name%2").arg(QChar(random.bounded(2) ? 'N' : 'n')).arg(random.bounded(20)),
                      random.bounded(30) * (1ull << 31), Row::Kind(random.bounded(4)), std::uint32_t(i));
        // About a third of the rows have no date and the rest share five dates, so sorting by date
        // meets long runs of ties.
        r.modified = random.bounded(3) == 0 ? Row::kNoDate : Row::DateValue(When(2000 + random.bounded(5), 1, 1));
        all.push_back(r);
    }
    FileListModel m;
    // Sorting the empty model sets the column and direction; the rows added later must then find
    // their places without another call to sort().
    m.sort(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    // The last batch may be short: with 37 a batch, 16 full batches make 592 rows and the last one
    // holds 8.
    for (std::size_t i = 0; i < all.size(); i += std::size_t(batch))
        m.AppendRows(std::vector<Row>(all.begin() + std::ptrdiff_t(i),
                                      all.begin() + std::ptrdiff_t(std::min(all.size(), i + std::size_t(batch)))));
    std::vector<Row> expected = all;
    // For descending order the sides are swapped instead of the result being negated or reversed.
    // Ties therefore keep their order of arrival in both directions, and the model has to match
    // that.
    std::stable_sort(expected.begin(), expected.end(), [&](const Row& a, const Row& b) {
        return ascending ? a.LessThan(b, column) : b.LessThan(a, column);
    });
    QCOMPARE(m.RowCount(), 600);
    // The id is the row's place in the arrival order, so a swap of two rows with equal keys is
    // caught as well.
    for (int r = 0; r < m.RowCount(); ++r) QCOMPARE(m.Row(r).id, expected[std::size_t(r)].id);
}

// listedBefore is the number of rows already in the list when the fill starts. The batch of 30000
// is larger than the whole fill, so that case runs with no split at all.
void TestResultTrees::fillGivesTheOrderOfOneStableSort_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("ascending");
    QTest::addColumn<int>("batch");
    QTest::addColumn<int>("listedBefore");
    QTest::newRow("name up, batches of 5000") << 0 << true << 5000 << 0;
    QTest::newRow("name down, batches of 7") << 0 << false << 7 << 0;
    QTest::newRow("name up, onto a listed folder") << 0 << true << 3000 << 500;
    QTest::newRow("type down, one batch") << 1 << false << 30000 << 0;
    QTest::newRow("id up, batches of 999") << 2 << true << 999 << 0;
    QTest::newRow("size up, batches of 5000") << 4 << true << 5000 << 0;
    QTest::newRow("size down, onto a listed folder") << 4 << false << 5000 << 700;
    QTest::newRow("creation date down, batches of 64") << 7 << false << 64 << 0;
    QTest::newRow("mark up, batches of 5000") << 11 << true << 5000 << 0;
}

void TestResultTrees::fillGivesTheOrderOfOneStableSort()
{
    // The order after a fill is the order of one stable sort of every row
    // as it came (the order rows added one batch at a time have always had):
    // long lists (sorted by packed keys, then by the rest of the texts),
    // names equal in their first eight or sixteen units, equal keys, case,
    // accents and characters outside the first plane.
    QFETCH(int, column);
    QFETCH(bool, ascending);
    QFETCH(int, batch);
    QFETCH(int, listedBefore);
    QRandomGenerator random(std::uint32_t(column * 7919 + batch + listedBefore));
    // The two long stems are equal once folded and share 30 units, so only the number after them
    // can separate such names. The short stem "a", the accented one and the one starting with a
    // surrogate pair mix in other key shapes.
    const QString stems[] = {QStringLiteral("Report "), QStringLiteral("report 2024 quarterly summary "),
                             QStringLiteral("IMG_"), QStringLiteral("Ärger "), QStringLiteral("\U0001F600 smile "),
                             QStringLiteral("a"), QStringLiteral("REPORT 2024 QUARTERLY SUMMARY ")};
    std::vector<Row> all;
    const int count = 12000 + listedBefore;
    for (int i = 0; i < count; ++i) {
        const QString& stem = stems[random.bounded(int(std::size(stems)))];
        // Ids are drawn from 5000 values for at least 12000 rows, so they repeat and cannot tell
        // rows apart, even when the id is the sorted column.
        Row r = Named(stem + QString::number(random.bounded(300)), random.bounded(40) * (1ull << 29),
                      Row::Kind(random.bounded(4)), std::uint32_t(random.bounded(5000)));
        r.created = random.bounded(4) == 0 ? Row::kNoDate : Row::DateValue(When(2000 + random.bounded(8), 1 + random.bounded(12), 1));
        r.mark = std::uint8_t(random.bounded(3));
        r.parentId = std::uint32_t(i);  // who is who, whatever the key
        all.push_back(r);
    }
    FileListModel m;
    m.sort(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    // These rows go in by the ordinary way and count as having come first, so on a tie they must
    // stay ahead of the filled rows. With listedBefore at 0 this adds an empty batch, which must
    // do no harm.
    m.AppendRows(std::vector<Row>(all.begin(), all.begin() + listedBefore));
    int calls = 0;
    // The callback counts its calls and returns true every time, so the fill is not cut short.
    const std::size_t added = m.Fill(std::vector<Row>(all.begin() + listedBefore, all.end()), std::size_t(batch),
                                     [&](std::size_t) { return ++calls > 0; });
    // Fill reports the rows it added itself, without those listed before.
    QCOMPARE(added, std::size_t(count - listedBefore));
    // The caller must get a turn if the rows need more than one batch; when they fit in one batch,
    // no call is required.
    QVERIFY(calls > 0 || count - listedBefore <= batch);
    std::vector<Row> expected = all;
    std::stable_sort(expected.begin(), expected.end(), [&](const Row& a, const Row& b) {
        return ascending ? a.LessThan(b, column) : b.LessThan(a, column);
    });
    QCOMPARE(m.RowCount(), count);
    // Row by row the check goes by parentId, which holds the arrival number, so ties in the wrong
    // order fail too. The message gives the first wrong row with both names.
    for (int r = 0; r < m.RowCount(); ++r)
        QVERIFY2(m.Row(r).parentId == expected[std::size_t(r)].parentId,
                 qPrintable(QStringLiteral("row %1: %2 where %3 belongs").arg(r).arg(m.Row(r).name, expected[std::size_t(r)].name)));
}

void TestResultTrees::fillStopsWhereTheCallerSays()
{
    // The caller's turn comes after the first batch; false ends the fill
    // there, and the rows in are the first of the order.
    FileListModel m;
    m.sort(0, Qt::AscendingOrder);
    std::vector<Row> rows;
    // The names come in backwards, n99 first and n00 last, with two digits so that text order
    // equals number order.
    for (int i = 0; i < 100; ++i) rows.push_back(Named(QStringLiteral("n%1").arg(99 - i, 2, 10, QLatin1Char('0'))));
    std::vector<std::size_t> seen;
    const std::size_t added = m.Fill(rows, 30, [&](std::size_t done) {
        seen.push_back(done);
        return false;
    });
    // The 30 rows that got in are n00 to n29, which were the last 30 given. The fill must
    // therefore order all its rows before it lists the first batch.
    QCOMPARE(added, std::size_t(30));
    QCOMPARE(seen, std::vector<std::size_t>{30});
    QCOMPARE(m.RowCount(), 30);
    QCOMPARE(m.Row(0).name, QStringLiteral("n00"));
    QCOMPARE(m.Row(29).name, QStringLiteral("n29"));
    // Without a caller's turn the fill runs to its end.
    m.Clear();
    // The input ended with n00, so n99 in the last row shows that Clear() drops the rows but keeps
    // the sort column and direction.
    QCOMPARE(m.Fill(rows, 30, {}), std::size_t(100));
    QCOMPARE(m.Row(99).name, QStringLiteral("n99"));
}

// The selection has to stay with the row's content and not with its number, both when rows are
// inserted above it and when the order is turned round.
void TestResultTrees::selectionFollowsRowsWhenSorted()
{
    MyRightTreeWidget list;
    FileListModel* m = list.Model();
    list.setSortingEnabled(true);
    list.sortByColumn(0, Qt::AscendingOrder);
    m->AppendRows({Named("m"), Named("c"), Named("x")});
    QCOMPARE(Column(*m, 0), QStringList({"c", "m", "x"}));
    list.selectionModel()->select(m->index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QCOMPARE(m->Row(list.FirstSelectedRow()).name, QStringLiteral("m"));
    m->AppendRows({Named("a"), Named("b"), Named("n")});
    QCOMPARE(Column(*m, 0), QStringList({"a", "b", "c", "m", "n", "x"}));
    // "m" was selected in row 1; "a" and "b" went in above it, so it is now row 3.
    QCOMPARE(list.FirstSelectedRow(), 3);
    QVERIFY(list.IsRowSelected(3));
    list.sortByColumn(0, Qt::DescendingOrder);
    QCOMPARE(m->Row(list.FirstSelectedRow()).name, QStringLiteral("m"));
    m->Clear();
    QCOMPARE(m->RowCount(), 0);
    // Clearing the model takes the selection with it, and -1 is the answer for no selection.
    QCOMPARE(list.FirstSelectedRow(), -1);
}

void TestResultTrees::userCheckSignalsButCodeDoesNot()
{
    FileListModel m;
    m.AppendRows({Named("a"), Named("b")});
    QSignalSpy toggled(&m, &FileListModel::CheckToggled);
    // SetCheckState is the way for code to set the box: it changes the row but sends no
    // CheckToggled, so a handler of that signal that sets other boxes does not set itself off
    // again.
    m.SetCheckState(1, Qt::Unchecked);
    QCOMPARE(toggled.size(), 0);
    QCOMPARE(m.Row(1).check, std::uint8_t(Qt::Unchecked));
    QCOMPARE(m.Row(1).mark, std::uint8_t(Qt::Checked));  // the mark is the window's
    // setData with CheckStateRole is the way a view reports a click, and it signals with the row
    // number as the first argument.
    QVERIFY(m.setData(m.index(0, 0), int(Qt::Unchecked), Qt::CheckStateRole));
    QCOMPARE(toggled.size(), 1);
    QCOMPARE(toggled.first().first().toInt(), 0);
    // Setting the state the row already has still returns true, but sends no second signal.
    QVERIFY(m.setData(m.index(0, 0), int(Qt::Unchecked), Qt::CheckStateRole));  // unchanged
    QCOMPARE(toggled.size(), 1);
}

void TestResultTrees::namesFromTheStore()
{
    // The sink is declared before the store, so it is destroyed after the store that holds its
    // address.
    NullSink sink;
    FoundItemStore store;
    store.SetResultsSink(&sink);
    store.SetScanSettingsReader([] { return ScanSettings(); });
    store.ResetScanSession();
    store.AddRootEntry(1, QStringLiteral("Data (E:)"));
    FoundItemRecord rec;
    rec.Id = 10;
    rec.ParentId = kFatRootId;
    rec.Attributes = kAttrFile;
    rec.Size = 77;
    store.AddFoundEntry(rec, u"Zebra.PNG", 1);
    FoundItemRecord rec2 = rec;
    rec2.Id = 11;
    store.AddFoundEntry(rec2, u"apple.png", 1);

    FileListModel m;
    // The rows below are given an entry but no name, so the model needs the store to look the
    // names up for display and for sorting.
    m.SetStore(&store);
    std::vector<Row> rows;
    for (std::uint32_t i = 0; i < store.EntryCount(); ++i) {
        const FoundItemRef* ref = store.EntryAt(i);
        if (!(ref->Record().Attributes & kAttrFile)) continue;
        Row r;
        // This is a pointer into the store, not a copy, so the store and its entries must outlive
        // the row.
        r.entry = ref;
        r.id = ref->Record().Id;
        r.size = ref->Record().Size;
        rows.push_back(r);
    }
    m.AppendRows(std::move(rows));
    m.sort(0, Qt::AscendingOrder);
    QCOMPARE(Column(m, 0), QStringList({"apple.png", "Zebra.PNG"}));
    QCOMPARE(m.Text(0, 2), QStringLiteral("11"));
    QCOMPARE(m.data(m.index(1, 0)).toString(), QStringLiteral("Zebra.PNG"));
    m.Clear();  // before the store lets its entries go
}

void TestResultTrees::folderTreeFromStoreChanges()
{
    NullSink sink;
    FoundItemStore store;
    store.SetResultsSink(&sink);
    store.SetScanSettingsReader([] { return ScanSettings(); });
    store.ResetScanSession();
    store.AddRootEntry(1, QStringLiteral("Data (E:)"));
    FoundItemRecord a;
    a.Id = 20;
    a.ParentId = kFatRootId;
    a.Attributes = kAttrFolder;
    store.AddFoundEntry(a, u"Photos", 1);
    // The copy keeps the folder attribute, and its parent becomes 20, the "Photos" folder, which
    // puts it one level deeper.
    FoundItemRecord b = a;
    b.Id = 21;
    b.ParentId = 20;
    store.AddFoundEntry(b, u"2024", 1);
    // Copied from the first folder and not from the second, so its parent is still the root.
    FoundItemRecord c = a;
    c.Id = 22;
    c.Flags = kFlagDeleted;
    store.AddFoundEntry(c, u"Old", 1);
    // The store may still be holding changes back, so they are flushed before the sink's list is
    // read. At least four must have come: the root and three folders.
    store.FlushTreeChanges();
    QVERIFY(sink.changes.size() >= 4);

    FolderTreeModel m;
    // Two halves, as two batches would come.
    const std::size_t half = sink.changes.size() / 2;
    // A folder in the second half may hang under one from the first, so the model has to remember
    // store nodes from one batch to the next.
    m.ApplyTreeChanges(std::vector<TreeChange>(sink.changes.begin(), sink.changes.begin() + std::ptrdiff_t(half)));
    m.ApplyTreeChanges(std::vector<TreeChange>(sink.changes.begin() + std::ptrdiff_t(half), sink.changes.end()));

    FolderTreeNode* root = m.FindFirstById(kFatRootId);
    QVERIFY(root);
    QCOMPARE(root->name, QStringLiteral("Data (E:)"));
    FolderTreeNode* photos = m.FindFirstById(20);
    FolderTreeNode* year = m.FindFirstById(21);
    FolderTreeNode* old = m.FindFirstById(22);
    QVERIFY(photos && year && old);
    QCOMPARE(photos->parent, root);
    QCOMPARE(year->parent, photos);
    QCOMPARE(old->parent, root);
    const QModelIndex yearIndex = m.IndexOf(year);
    QCOMPARE(m.data(yearIndex).toString(), QStringLiteral("2024"));
    QCOMPARE(m.data(yearIndex.siblingAtColumn(1)).toString(), QStringLiteral("21"));
    QCOMPARE(m.data(yearIndex.siblingAtColumn(2)).toString(), QStringLiteral("20"));
    QCOMPARE(m.data(yearIndex.siblingAtColumn(5)).toString(), QStringLiteral("1"));
    QCOMPARE(m.data(yearIndex.siblingAtColumn(6)).toString(), QString());
    QCOMPARE(m.data(yearIndex, Qt::CheckStateRole).toInt(), int(Qt::Checked));
    QCOMPARE(m.parent(yearIndex), m.IndexOf(photos));
    // The root has two children, "Photos" and "Old"; "2024" is counted under "Photos".
    QCOMPARE(m.rowCount(m.IndexOf(root)), 2);
    QVERIFY(!m.data(m.IndexOf(photos), Qt::DecorationRole).value<QIcon>().isNull());
    QCOMPARE(m.columnCount(), 9);

    // A rename through the store's change.
    TreeChange rename;
    rename.type = TreeChange::Type::Rename;
    // A change addresses a folder by the store's node number, not by the folder's id.
    // NodeOfStoreNode makes that step from number to tree node.
    rename.node = sink.changes[1].node;
    rename.name = QStringLiteral("Renamed");
    FolderTreeNode* renamed = m.NodeOfStoreNode(rename.node);
    QVERIFY(renamed);
    m.ApplyTreeChanges({rename});
    // The pointer was taken before the change and is still good after it: a rename alters the node
    // in place and does not replace it.
    QCOMPARE(renamed->name, QStringLiteral("Renamed"));

    // The views write their own columns as text.
    QVERIFY(m.setData(m.IndexOf(old, 6), QStringLiteral("3")));
    QVERIFY(m.setData(m.IndexOf(old, 7), QStringLiteral("12")));
    QCOMPARE(m.Text(old, 6), QStringLiteral("3"));
    // The text "12" is turned into a number and kept in the node's level field.
    QCOMPARE(old->level, 12);
    QSignalSpy toggled(&m, &FolderTreeModel::CheckToggled);
    QVERIFY(m.setData(m.IndexOf(old), int(Qt::Unchecked), Qt::CheckStateRole));
    QCOMPARE(toggled.size(), 1);
}

// Three ways of taking nodes out are tried in turn: one subtree, the whole content for a while,
// and all children of a node. After each, the lookups by store number and by id must agree with
// the tree.
void TestResultTrees::folderTreeRemovalAndStash()
{
    FolderTreeModel m;
    std::vector<TreeChange> changes;
    for (std::uint32_t n = 0; n < 6; ++n) {
        // A change left at its default type adds a folder, so node, parent, id and name are
        // enough.
        TreeChange c;
        c.node = n;
        c.parentNode = n == 0 ? kNoTreeNode : (n < 3 ? 0 : 1);  // 0: root; 1, 2 under it; 3..5 under 1
        c.id = 100 + n;
        c.name = QStringLiteral("f%1").arg(n);
        changes.push_back(c);
    }
    m.ApplyTreeChanges(changes);
    FolderTreeNode* one = m.NodeOfStoreNode(1);
    QCOMPARE(int(one->children.size()), 3);
    QCOMPARE(m.NodeOfStoreNode(2)->row, 1);

    // The pointer is not used again after this call; from here on the node is looked up by number,
    // which must give null.
    m.RemoveNode(one);
    QVERIFY(!m.NodeOfStoreNode(1));
    QVERIFY(!m.NodeOfStoreNode(4));  // its subtree went with it
    // Node 2 moved from row 1 to row 0 when its sibling went. Indexes are built from the stored
    // row, so siblings have to be renumbered on removal.
    QCOMPARE(m.NodeOfStoreNode(2)->row, 0);
    QVERIFY(!m.FindFirstById(104));

    // The content is moved out whole, lookups included, and leaves an empty model. Restoring it
    // must bring back both ways of finding a node.
    FolderTreeContent stash = m.TakeContent();
    QCOMPARE(m.rowCount(), 0);
    QVERIFY(!m.FindFirstById(100));
    m.RestoreContent(std::move(stash));
    QCOMPARE(m.FindFirstById(102), m.NodeOfStoreNode(2));

    m.RemoveChildren(m.NodeOfStoreNode(0));
    QVERIFY(!m.NodeOfStoreNode(2));
    QCOMPARE(m.rowCount(m.IndexOf(m.NodeOfStoreNode(0))), 0);
    // A change naming a parent that is gone lands at the top.
    TreeChange orphan;
    orphan.node = 9;
    // Node 2 went with RemoveChildren above, so its number no longer leads anywhere. The new
    // folder is put under Root(), the parent of the top-level rows, and is not dropped.
    orphan.parentNode = 2;
    orphan.id = 900;
    m.ApplyTreeChanges({orphan});
    QCOMPARE(m.FindFirstById(900)->parent, m.Root());
    m.Clear();
    QCOMPARE(m.rowCount(), 0);
    QVERIFY(!m.NodeOfStoreNode(0));
}

void TestResultTrees::deepFolderChainIsFreed()
{
    // A damaged volume can chain folders very deep; freeing them must not
    // recurse once per level.
    FolderTreeModel m;
    std::vector<TreeChange> chain;
    // Each folder has one child, so the tree is as deep as it has nodes. One nested call per level
    // would need 200000 stack frames.
    const std::uint32_t depth = 200000;
    for (std::uint32_t n = 0; n < depth; ++n) {
        TreeChange c;
        c.node = n;
        c.parentNode = n == 0 ? kNoTreeNode : n - 1;
        c.id = n + 1;
        chain.push_back(c);
    }
    m.ApplyTreeChanges(chain);
    // The deepest folder must hang under the one before it, so the whole depth is there when
    // Clear() runs.
    QCOMPARE(m.NodeOfStoreNode(depth - 1)->parent, m.NodeOfStoreNode(depth - 2));
    m.Clear();
    QCOMPARE(m.rowCount(), 0);
}

void TestResultTrees::firstSelectedFolderInTreeOrder()
{
    MyLeftTreeWidget tree;
    FolderTreeModel* m = tree.Model();
    tree.setSelectionMode(QAbstractItemView::ExtendedSelection);
    std::vector<TreeChange> changes;
    for (std::uint32_t n = 0; n < 5; ++n) {
        TreeChange c;
        c.node = n;
        // Nodes 1 and 4 go under 0, and nodes 2 and 3 under 1. Read from top to bottom, the tree
        // runs 0, 1, 2, 3, 4.
        c.parentNode = n == 0 ? kNoTreeNode : (n == 4 ? 0 : (n == 1 ? 0 : 1));  // 0 {1 {2, 3}, 4}
        c.id = n;
        changes.push_back(c);
    }
    m->ApplyTreeChanges(changes);
    QVERIFY(!tree.FirstSelectedNode());
    // The selection is made from the bottom up, so the order of selecting is the opposite of the
    // tree order. After 4 and then 3 the answer is 3, and adding 2 makes it 2.
    tree.selectionModel()->select(m->IndexOf(m->NodeOfStoreNode(4)), QItemSelectionModel::Select);
    tree.selectionModel()->select(m->IndexOf(m->NodeOfStoreNode(3)), QItemSelectionModel::Select);
    QCOMPARE(tree.FirstSelectedNode(), m->NodeOfStoreNode(3));
    tree.selectionModel()->select(m->IndexOf(m->NodeOfStoreNode(2)), QItemSelectionModel::Select);
    QCOMPARE(tree.FirstSelectedNode(), m->NodeOfStoreNode(2));
}

void TestResultTrees::busyFlagsLeaveKeysUnhandled_data()
{
    QTest::addColumn<int>("flag");
    QTest::newRow("worker") << 0;
    QTest::newRow("list fill") << 1;
    QTest::newRow("file data") << 2;
    QTest::newRow("check states") << 3;
}

void TestResultTrees::busyFlagsLeaveKeysUnhandled()
{
    QFETCH(int, flag);
    FakeResultsWindow window;
    App().ResultsWindowInstance = &window;
    // Both lists are children of this widget and are freed with it, so they need no delete.
    QWidget parent;
    auto* list = new MyRightTreeWidget(&parent);
    auto* tree = new MyLeftTreeWidget(&parent);
    list->Model()->AppendRows({Named("a"), Named("b")});
    TreeChange c;
    c.node = 0;
    tree->Model()->ApplyTreeChanges({c});
    // setCurrentIndex also selects the row, so the keys below have something to act on and only
    // the busy flag can hold them back.
    list->setCurrentIndex(list->Model()->index(0, 0));
    tree->setCurrentIndex(tree->Model()->index(0, 0));
    GlobalApp& g = App();
    switch (flag) {
    case 0: g.SetWorkerStarted(); break;
    case 1: g.ListFillBusy = 1; break;
    case 2: g.FileDataBusy = 1; break;
    default: g.CheckStateBusy = 1; break;
    }
    // Any one of the four flags is enough to make the lists busy, and each data row sets just one.
    QVERIFY(ResultListsBusy());
    QVERIFY(!SendKey(list, Qt::Key_Down));
    QVERIFY(!SendKey(list, Qt::Key_Space));
    QVERIFY(!SendKey(tree, Qt::Key_Space));
    QCOMPARE(list->currentIndex().row(), 0);
    QCOMPARE(list->Model()->Row(0).check, std::uint8_t(Qt::Checked));
    QCOMPARE(tree->Model()->NodeOfStoreNode(0)->check, std::uint8_t(Qt::Checked));
    QCOMPARE(window.fileCalls + window.folderCalls, 0);
    // The pointer is filled in when a list handles Space, so null here shows that the key was
    // turned away before that step.
    QVERIFY(!g.ResultsWindow);

    // This clears the busy flag, and the same Down key on the same list now works. It was the
    // flag, then, that held it back.
    init();
    QVERIFY(SendKey(list, Qt::Key_Down));
    QCOMPARE(list->currentIndex().row(), 1);
}

void TestResultTrees::spaceTogglesAndCallsTheWindow()
{
    FakeResultsWindow window;
    App().ResultsWindowInstance = &window;
    MyRightTreeWidget list;
    list.Model()->AppendRows({Named("a"), Named("b")});
    QSignalSpy toggled(list.Model(), &FileListModel::CheckToggled);
    list.setCurrentIndex(list.Model()->index(1, 0));
    QVERIFY(list.IsRowSelected(1));
    SendKey(&list, Qt::Key_Space);
    QCOMPARE(list.Model()->Row(1).check, std::uint8_t(Qt::Unchecked));
    QCOMPARE(toggled.size(), 1);
    QCOMPARE(window.fileCalls, 1);
    // init() left this null and the test set only ResultsWindowInstance, so the list itself copied
    // the pointer when it took the key.
    QCOMPARE(App().ResultsWindow, &window);

    MyLeftTreeWidget tree;
    TreeChange c;
    c.node = 0;
    tree.Model()->ApplyTreeChanges({c});
    tree.setCurrentIndex(tree.Model()->index(0, 0));
    SendKey(&tree, Qt::Key_Space);
    QCOMPARE(tree.Model()->NodeOfStoreNode(0)->check, std::uint8_t(Qt::Unchecked));
    QCOMPARE(window.folderCalls, 1);
    // Other keys do not call the window.
    SendKey(&tree, Qt::Key_Down);
    QCOMPARE(window.folderCalls, 1);
}

void TestResultTrees::spaceWithoutSelection()
{
    FakeResultsWindow window;
    App().ResultsWindowInstance = &window;
    MyRightTreeWidget list;
    list.Model()->AppendRows({Named("a"), Named("b")});
    // NoUpdate makes the row current without selecting it, a state that setCurrentIndex on the
    // view would not leave.
    list.selectionModel()->setCurrentIndex(list.Model()->index(0, 0), QItemSelectionModel::NoUpdate);
    QCOMPARE(list.FirstSelectedRow(), -1);
    SendKey(&list, Qt::Key_Space);
    // Space acts on the current row even when no row is selected, and the window's slot is still
    // called.
    QCOMPARE(list.Model()->Row(0).check, std::uint8_t(Qt::Unchecked));
    QCOMPARE(window.fileCalls, 1);
}

void TestResultTrees::contextMenuOnSelectedRowsOnly()
{
    FakeResultsWindow window;
    App().ResultsWindowInstance = &window;
    MyRightTreeWidget list;
    list.resize(400, 300);
    list.Model()->AppendRows({Named("a"), Named("b")});
    list.show();
    // Row positions and the viewport height are used below, so the list must be on screen and laid
    // out first.
    QVERIFY(QTest::qWaitForWindowExposed(&list));

    QStringList shown;
    auto openMenu = [&](QPoint at) {
        // The timer is started before the event is sent, because a menu run with its own event
        // loop holds up sendEvent until it closes. The timer then fires inside that loop, notes
        // the entries and closes the menu.
        QTimer::singleShot(0, [&] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                for (QAction* a : menu->actions()) shown << a->text();
                menu->close();
            }
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, list.viewport()->mapToGlobal(at));
        QApplication::sendEvent(list.viewport(), &event);
        // When no menu opens, the timer has not fired yet. Running it here, where it finds no
        // popup, keeps it from closing the menu of a later call.
        QApplication::processEvents();
    };
    const QPoint rowA = list.visualRect(list.Model()->index(0, 0)).center();
    openMenu(rowA);  // not selected
    QVERIFY(shown.isEmpty());
    openMenu(QPoint(10, list.viewport()->height() - 5));  // empty space
    QVERIFY(shown.isEmpty());
    list.selectionModel()->select(list.Model()->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    openMenu(rowA);
    // The one entry is the window's own RecoverAction, so the list reached the window through the
    // global pointer and the action by its property.
    QCOMPARE(shown, QStringList({"&Recover..."}));
    QCOMPARE(App().ResultsWindow, &window);
    QVERIFY(list.findChildren<QMenu*>().isEmpty());  // gone when closed
}

// The image folder is the first one large enough for the scale, with 144 as the top: 1.1 means
// 105.6 DPI and takes the 120 set, while 2.0 means 192 DPI and has to make do with 144.
void TestResultTrees::headerBox_data()
{
    QTest::addColumn<float>("scale");
    QTest::addColumn<QString>("folder");
    QTest::newRow("1.0") << 1.0f << "96-DPI";
    QTest::newRow("1.25") << 1.25f << "120-DPI";
    QTest::newRow("1.5") << 1.5f << "144-DPI";
    QTest::newRow("1.1") << 1.1f << "120-DPI";
    QTest::newRow("2.0") << 2.0f << "144-DPI";
}

void TestResultTrees::headerBox()
{
    QFETCH(float, scale);
    QFETCH(QString, folder);
    // The scale is set before the widgets are made, so that the box's style and sizes are worked
    // out for it.
    ScaleGuard guard(scale);
    MyRightTreeWidget list;
    auto* header = new CustomHeader;
    // The view takes ownership of the header, so it is not deleted here.
    list.setHeader(header);
    QCOMPARE(header->orientation(), Qt::Horizontal);
    // Without focus of its own, the box leaves the keyboard with the list when it is clicked.
    QCOMPARE(header->selectAllBox->focusPolicy(), Qt::NoFocus);
    QCOMPARE(header->selectAllBox->parentWidget(), header);
    QCOMPARE(header->selectAllBox->styleSheet(), CheckBoxLook());
    QVERIFY(header->selectAllBox->styleSheet().contains(
        QStringLiteral(":/images/Resources/%1/img_PartiallyCheckBox.png").arg(folder)));
    // Whole and centred in the header's height, however tall the font
    // makes it.
    list.Model()->setHeaderData(0, Qt::Horizontal, QStringLiteral("           File Name"));
    list.setFont(KitFont(QStringLiteral("Segoe UI"), 9));
    list.resize(ScaledSize(500, 200));
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    const QRect box = header->selectAllBox->geometry();
    QCOMPARE(box.x(), Scaled(8));
    QVERIFY2(box.top() >= 0 && box.bottom() < header->height(),
             qPrintable(QStringLiteral("box %1..%2 in a header %3 high").arg(box.top()).arg(box.bottom()).arg(header->height())));
    // The sum is twice the box's centre line. For a box 13 high at top 5 in a header 24 high it is
    // 5 + 17 + 1 = 23; the difference of 1 is the odd pixel that cannot be shared, so 1 is
    // allowed.
    QVERIFY(qAbs((box.top() + box.bottom() + 1) - header->height()) <= 1);
    // The header never changes the box itself.
    header->selectAllBox->setCheckState(Qt::PartiallyChecked);
    list.Model()->AppendRows({Named("x")});
    list.sortByColumn(0, Qt::AscendingOrder);
    QCOMPARE(header->selectAllBox->checkState(), Qt::PartiallyChecked);
}

void TestResultTrees::splitterHandle()
{
    MacSplitter splitter(Qt::Horizontal);
    auto* left = new QWidget;
    auto* right = new QWidget;
    splitter.addWidget(left);
    splitter.addWidget(right);
    splitter.setChildrenCollapsible(false);
    splitter.setStretchFactor(0, 0);
    splitter.setStretchFactor(1, 1);
    splitter.resize(400, 200);
    splitter.show();
    QVERIFY(QTest::qWaitForWindowExposed(&splitter));
    // Handle 0 belongs to the first widget and stays hidden; handle 1 is the one between the two
    // widgets.
    QSplitterHandle* handle = splitter.handle(1);
    QVERIFY(qobject_cast<MacSplitterHandle*>(handle));
    QCOMPARE(handle->width(), 1);
    // QRect::right() is the last column inside the widget, hence the extra 1. If left ends at 99
    // and right begins at 101, the gap is 101 - 99 - 1 = 1, the handle alone.
    QCOMPARE(right->geometry().left() - left->geometry().right() - 1, 1);
    const QImage image = handle->grab().toImage();
    QCOMPARE(image.pixelColor(0, handle->height() / 2), QColor(192, 192, 192));

    MacSplitter vertical(Qt::Vertical);
    vertical.addWidget(new QWidget);
    vertical.addWidget(new QWidget);
    vertical.resize(200, 300);
    vertical.show();
    QVERIFY(QTest::qWaitForWindowExposed(&vertical));
    QSplitterHandle* v = vertical.handle(1);
    // A plain Qt handle for the same splitter gives the style's own height, so the test states the
    // 3 extra pixels without fixing a number that differs between styles.
    QSplitterHandle plain(Qt::Vertical, &vertical);
    QCOMPARE(v->sizeHint().height(), plain.sizeHint().height() + 3);
    const QImage lines = v->grab().toImage();
    // The upright handle has a light line along its top edge and a darker one along its bottom
    // edge, so the first and last pixel rows are read.
    QCOMPARE(lines.pixelColor(v->width() / 2, 0), QColor(192, 192, 192));
    QCOMPARE(lines.pixelColor(v->width() / 2, v->height() - 1), QColor(160, 160, 164));
}

// This makes a main() with a QApplication, which the widgets need. The .moc file is included after
// it because classes with Q_OBJECT are declared in this .cpp and not in a header.
QTEST_MAIN(TestResultTrees)
#include "tst_result_trees.moc"
