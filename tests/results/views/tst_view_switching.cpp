// The three views of the results page on real media: switching between
// them with each view's own totals and summary, the deleted-files list,
// Find / Find Next, the restart of a finished scan as a deep scan, and
// exFAT dates on the results page (scanned and loaded from a saved scan).

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "results/views/CheckStates.h"
#include "scanstate/widgets/SaveScanDialog.h"
#include "tests/results/window/ScanResultsTestSupport.h"
#include "ui/kit/BusyDialogs.h"
#include "ui/kit/NoticeDialogs.h"
#include "ui/kit/ResultTrees.h"
#include "ui/kit/SearchBox.h"

using namespace resultstest;

// The QObject handed to RecreateResultsWindow as the page's caller. TestViewSwitching keeps one
// instance for its whole run, so it outlives each results window that is given its address.
class SwitchCaller : public QObject {
    Q_OBJECT
public:
    int shown = 0;
public slots:
    void OnThisPage() { ++shown; }
};

namespace {

// Runs a bash script and reports success only if it ended by itself within 60 seconds with exit
// code 0. Because of set -e, a failing command in the semicolon-separated list stops the script
// there with an error code, so a half-built image is never taken for a good one. MTOOLS_SKIP_CHECK
// keeps mtools from rejecting images over their disk geometry.
bool Run(const QString& script)
{
    QProcess p;
    p.start(QStringLiteral("bash"), {QStringLiteral("-c"), QStringLiteral("set -e; export MTOOLS_SKIP_CHECK=1; ") + script});
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Returns what the program wrote to standard output and does not report failure: a tool that
// cannot start gives an empty string. Callers therefore have to check that their parsed result
// holds something before comparing against it, as both uses do.
QString Output(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Every folder of a tree as a path ("" for the top folder), in tree order.
QStringList TreePaths(const FolderTreeNode* root)
{
    QStringList out;
    struct Item {
        const FolderTreeNode* node;
        QString path;
    };
    // Used as a stack. Children are pushed in reverse, so the first child is popped first and its
    // whole subtree is listed before its next sibling: a top folder with A (holding B) and C gives
    // "", "A", "A/B", "C". The root node itself is a holder without a path of its own.
    std::vector<Item> pending;
    for (auto it = root->children.rbegin(); it != root->children.rend(); ++it) pending.push_back({it->get(), QString()});
    while (!pending.empty()) {
        // A copy, not a reference: pop_back and the push_back calls below would leave a reference
        // into the vector dangling.
        const Item item = pending.back();
        pending.pop_back();
        out << item.path;
        // The children of the top folder get their bare name, so paths carry no leading slash and
        // can be passed straight to NodeByPath.
        for (auto it = item.node->children.rbegin(); it != item.node->children.rend(); ++it)
            pending.push_back({it->get(), item.path.isEmpty() ? (*it)->name : item.path + u'/' + (*it)->name});
    }
    return out;
}

// The reverse of TreePaths: walks from the top folder one name at a time, matching case exactly.
// An empty path gives the top folder; an empty tree or a missing part gives nullptr. The node
// belongs to the tree on show, so look it up again after a view switch.
FolderTreeNode* NodeByPath(FolderTreeModel* model, const QString& path)
{
    FolderTreeNode* node = model->Root()->children.empty() ? nullptr : model->Root()->children.front().get();
    if (!node || path.isEmpty()) return node;
    for (const QString& part : path.split(u'/')) {
        FolderTreeNode* next = nullptr;
        // There is no break, so among siblings with the same name the last one wins.
        for (auto& c : node->children)
            if (c->name == part) next = c.get();
        if (!next) return nullptr;
        node = next;
    }
    return node;
}

// First row with exactly this name, or -1. The row number holds for the list as it is filled now
// and has to be looked up again after a refill.
int RowOf(FileListModel* m, const QString& name)
{
    for (int r = 0; r < m->RowCount(); ++r)
        if (m->Text(r, FileListModel::NameColumn) == name) return r;
    return -1;
}

// A deleted FAT entry loses the first letter of its short name.
int DeletedRowOf(FileListModel* m, const QString& name)
{
    // Compares from the second character on and ignores case, so "gone3.txt" matches a row whose
    // name ends in "ONE3.TXT" whatever its first character is. Names that differ just in their
    // first letter cannot be told apart this way, so the test image avoids them within a folder.
    for (int r = 0; r < m->RowCount(); ++r)
        if (m->Text(r, FileListModel::NameColumn).mid(1).compare(name.mid(1), Qt::CaseInsensitive) == 0) return r;
    return -1;
}

// Searches the store, not the list on show, so the current view and folder do not matter. The
// first match in store order is returned; use it with names that occur once in the image.
const FoundItemRef* EntryNamed(const QString& name)
{
    FoundItemStore& store = App().Store();
    for (std::uint32_t i = 0; i < store.EntryCount(); ++i)
        if (store.EntryAt(i)->NameText() == name) return store.EntryAt(i);
    return nullptr;
}

// The marked totals of the current view equal a recount from the store.
bool PublishedIsRecount(ScanResults* w)
{
    // Compares bytes and files for the view on show. SelectedEntryCount is not part of this check,
    // so tests that care about it compare it on their own.
    const SelectionTotals recount = RecountSelection(App().Store(), w->CurrentView());
    return App().SelectedBytes == recount.bytes && App().SelectedFileCount == recount.files;
}

}  // namespace

// QtTest runs the private slots in the order they are declared, with init and cleanup around each
// test and around each data row. The six rows of findTable therefore scan the image six times,
// each in a fresh window. Tests share the two images and the settings object, but no results.
class TestViewSwitching : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void switchingKeepsEachViewsTotals();
    void checksAcrossViewsCountOnce();
    void emptyDeletedList();
    void ntfsDeletedListAsSleuthKitLists();
    void findTable_data();
    void findTable();
    void findRevealsFoldersAndFiles();
    void deepScanRestart();
    void deepScanRefused();
    void exFatDatesScannedAndLoaded();

private:
    // Returns nullptr on failure instead of asserting, since QVERIFY leaves by a plain return and
    // cannot be used in a function with a result. The caller checks the pointer and does not own
    // the window; DropWindow deletes it.
    ScanResults* ScanImage(const QString& image);
    void DropWindow();

    ScratchSettings* settings_ = nullptr;
    pagetest::MessageCatcher* messages_ = nullptr;
    SwitchCaller caller_;
    QTemporaryDir scratch_;
    QString image_;
    QString clean_;
    // Owns the three scanners of one test as members. The global scanner pointers can point into
    // this object, so it must go after the window and its scan threads.
    std::unique_ptr<RealScanners> scanners_;
};

void TestViewSwitching::initTestCase()
{
    settings_ = new ScratchSettings;
    QVERIFY(scratch_.isValid());
    // The sizes 5000, 7000 and 9000 in the script are the ones switchingKeepsEachViewsTotals adds
    // up to 21000. D's two files are both copied before either is deleted, so the second cannot be
    // written over the first one's freed clusters. Changing a name, size or folder here changes
    // the expected values of several tests.
    image_ = scratch_.filePath(QStringLiteral("views.img"));
    clean_ = scratch_.filePath(QStringLiteral("clean.img"));
    // Root: report.doc, star*.txt is not possible on FAT, so a name with a
    // plus stands for a pattern character; A/B holds a deleted file, D two,
    // C none.
    QVERIFY(Run(QStringLiteral(
                    "cd '%1'; truncate -s 16M views.img; mkfs.fat -F 16 -n VIEWS views.img >/dev/null;"
                    "head -c 5000 /dev/urandom > d1; head -c 7000 /dev/urandom > d2; head -c 9000 /dev/urandom > d3;"
                    "printf hello > t;"
                    "mcopy -i views.img t ::report.doc; mcopy -i views.img t ::notes.txt;"
                    "mmd -i views.img ::A; mmd -i views.img ::A/B; mmd -i views.img ::C; mmd -i views.img ::D;"
                    "mcopy -i views.img t ::A/keep.txt; mcopy -i views.img t ::A/B/live.txt;"
                    "mcopy -i views.img d1 ::A/B/gone1.bin; mdel -i views.img ::A/B/gone1.bin;"
                    "mcopy -i views.img t ::C/photo.jpg;"
                    "mcopy -i views.img d2 ::D/gone2.jpg; mcopy -i views.img d3 ::D/gone3.txt;"
                    "mdel -i views.img ::D/gone2.jpg; mdel -i views.img ::D/gone3.txt;"
                    "truncate -s 16M clean.img; mkfs.fat -F 16 -n CLEAN clean.img >/dev/null;"
                    "mmd -i clean.img ::Only; mcopy -i clean.img t ::Only/a.txt")
                    .arg(scratch_.path())));
}

void TestViewSwitching::cleanupTestCase()
{
    pagetest::ForgetMachine();
    delete settings_;
}

void TestViewSwitching::init()
{
    // The global results state is reset first; then the test gets its own message catcher and
    // scanners, which cleanup releases again.
    ResetForResults();
    messages_ = new pagetest::MessageCatcher;
    scanners_ = std::make_unique<RealScanners>();
}

// Ends and deletes the current results window, if there is one. It may be called twice in a row:
// tests that need a second window call it themselves, and cleanup calls it again.
void TestViewSwitching::DropWindow()
{
    GlobalApp& g = App();
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<MsgInfoDlg*>(w)) w->close();
    if (auto* w = qobject_cast<ScanResults*>(g.ResultsWindow)) {
        // Set up before the stop is requested, so that an end which follows at once is still
        // noticed. A window must not be deleted while its scan threads are running.
        EndWatch watch(w);
        if (w->ScanRunning()) {
            g.RequestStop();
            WaitForEnd(w, watch);
        }
        w->TearDownPage();
        delete w;
    }
    g.ResultsWindow = nullptr;
    // Objects released with deleteLater would otherwise live on until control returns to an event
    // loop. Flushing them here keeps closed dialogs and parts of the old window out of the next
    // test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TestViewSwitching::cleanup()
{
    // Runs after failed tests too. A failed QVERIFY returns from the middle of a test, possibly
    // with ListFillBusy or DiscSourceFlag still 1, so both are put back here. The window goes
    // before scanners_, because a scan that is still running works with them.
    GlobalApp& g = App();
    DropWindow();
    g.DiscSourceFlag = 0;
    g.ListFillBusy = 0;
    scanners_.reset();
    delete messages_;
    messages_ = nullptr;
    settings_->Clear();
    OpenInfoSettings()->clear();
    Services() = ServiceMakers{};
}

ScanResults* TestViewSwitching::ScanImage(const QString& image)
{
    // Makes the image file disk0 of the simulated machine, then picks its first volume as the one
    // to scan. An image without a recognized volume ends here with nullptr.
    pagetest::UseMachine(QStringLiteral("disk0=%1").arg(image));
    DriveNode* node = FirstVolume();
    if (!node) return nullptr;
    Choose(node);
    auto* w = qobject_cast<ScanResults*>(RecreateResultsWindow(&caller_));
    if (!w) return nullptr;
    w->show();
    // The watch has to exist before StartScan, since a small image can be finished very quickly.
    EndWatch watch(w);
    w->StartScan();
    if (!WaitForEnd(w, watch)) return nullptr;
    // Message windows left open by the finished scan are closed so that they cannot get in the way
    // of the checks that follow.
    for (QWidget* t : QApplication::topLevelWidgets())
        if (qobject_cast<MsgInfoDlg*>(t)) t->close();
    return w;
}

// ---- Switching

void TestViewSwitching::switchingKeepsEachViewsTotals()
{
    // Goes through the views as 1, 2, 3, 1, 3 in one window and compares the totals and summary on
    // return with those seen before leaving. The single tree model is refilled by each switch, so
    // the pointer to it stays good while its nodes change.
    ScanResults* w = ScanImage(image_);
    QVERIFY(w);
    GlobalApp& g = App();
    FolderTreeModel* tree = w->FolderTree->Model();
    const QStringList folders = TreePaths(tree->Root());
    QVERIFY2(folders == (QStringList{"", "A", "A/B", "C", "D"}), qPrintable(folders.join(',')));
    const QString summary1 = w->SummaryLabel->text();
    QVERIFY2(summary1.startsWith(QStringLiteral("Marked ")) && summary1.endsWith(QStringLiteral("in 5 folder(s)")),
             qPrintable(summary1));

    // View 2: the file-type tree, its own folder count.
    w->FileTypeButton->click();
    QCOMPARE(g.ResultView, 2);
    QVERIFY(w->FileTypeButton->isChecked() && !w->TreeViewButton->isChecked());
    const QStringList types = TreePaths(tree->Root());
    QVERIFY2(types.contains(QStringLiteral("Photos/JPG")) || types.contains(QStringLiteral("Photos/JPEG")),
             qPrintable(types.join(',')));
    // Views are numbered from 1 but this array is indexed from 0, so view 2 is at index 1. The
    // count includes the top folder, as TreePaths lists it too.
    QCOMPARE(w->ViewFolderCounts[1], std::uint32_t(types.size()));
    // The file list shows one row per category of the root.
    QCOMPARE(w->FileList->Model()->RowCount(), int(tree->Root()->children.front()->children.size()));
    QVERIFY(w->SummaryLabel->text().endsWith(QStringLiteral("in %1 folder(s)").arg(types.size())));
    QVERIFY(PublishedIsRecount(w));

    // View 3: only the folders with deleted files and their ancestors.
    w->DeletedListButton->click();
    QCOMPARE(g.ResultView, 3);
    QVERIFY2(TreePaths(tree->Root()) == (QStringList{"", "A", "A/B", "D"}), qPrintable(TreePaths(tree->Root()).join(',')));
    QCOMPARE(w->DeletedListFileCount, 3u);
    // Taken from the sizes of gone1.bin, gone2.jpg and gone3.txt, whose directory entries still
    // hold them after deletion.
    QCOMPARE(w->DeletedListBytes, std::uint64_t(5000 + 7000 + 9000));
    QCOMPARE(g.SelectedFileCount.load(), 3u);
    QCOMPARE(g.SelectedBytes.load(), std::uint64_t(21000));
    // The four folders of this view: the top folder, A, A/B and D. C holds no deleted file and is
    // not counted; back in view 1 the value is 5.
    QCOMPARE(g.SelectedEntryCount.load(), 4u);
    QVERIFY(!w->FolderTreeNote->isVisible());
    // 21000 / 1024 is 20.5078. The expected text is 20.50 and not 20.51, so the size is cut after
    // two decimals, not rounded.
    QVERIFY2(w->SummaryLabel->text() == QStringLiteral("Marked 20.50 KB in 3 file(s) in 4 folder(s)"),
             qPrintable(w->SummaryLabel->text()));
    // The deleted view lists only members: D shows its two deleted files.
    w->OnRightTreeWidgetItemShow(tree->IndexOf(NodeByPath(tree, QStringLiteral("D"))));
    QCOMPARE(w->FileList->Model()->RowCount(), 2);

    // Unchecking one deleted file; pressing Deleted List again keeps it.
    const int row = DeletedRowOf(w->FileList->Model(), QStringLiteral("gone3.txt"));
    QVERIFY(row >= 0);
    // Sets the box through the model with CheckStateRole, the way a click on the check box reaches
    // it, so that the totals and the parent's state have to follow.
    QVERIFY(w->FileList->Model()->setData(w->FileList->Model()->index(row, 0), Qt::Unchecked, Qt::CheckStateRole));
    QCOMPARE(g.SelectedFileCount.load(), 2u);
    const QString summary3 = w->SummaryLabel->text();
    w->DeletedListButton->click();
    QCOMPARE(g.SelectedFileCount.load(), 2u);
    QCOMPARE(w->SummaryLabel->text(), summary3);
    // gone2.jpg is still marked and gone3.txt is not, which makes D partially checked. The row is
    // looked up again below because the list may have been refilled.
    QCOMPARE(int(NodeByPath(tree, QStringLiteral("D"))->check), int(Qt::PartiallyChecked));
    QCOMPARE(int(w->FileList->Model()->Row(DeletedRowOf(w->FileList->Model(), QStringLiteral("gone3.txt"))).check),
             int(Qt::Unchecked));

    // Back to view 1: all folders again, view 1's own count and summary.
    w->TreeViewButton->click();
    QCOMPARE(g.ResultView, 1);
    QCOMPARE(TreePaths(tree->Root()), folders);
    // gone3.txt is unchecked in view 3 at this point, yet view 1 shows its first summary
    // unchanged: each of the two views keeps its own marks for the same file.
    QCOMPARE(w->SummaryLabel->text(), summary1);
    QCOMPARE(g.SelectedEntryCount.load(), 5u);
    QVERIFY(PublishedIsRecount(w));
    // And view 3 once more: its unchecked file is still unchecked.
    w->DeletedListButton->click();
    QCOMPARE(g.SelectedFileCount.load(), 2u);
    QCOMPARE(w->SummaryLabel->text(), summary3);

    // A busy byte: the buttons snap back to the view on show.
    g.ListFillBusy = 1;
    // A click flips a checkable button before its handler can refuse the switch. Testing
    // ResultView alone would miss a button that stays pressed for a view that is not on show, so
    // the button states are checked as well.
    w->FileTypeButton->click();
    QCOMPARE(g.ResultView, 3);
    QVERIFY(!w->FileTypeButton->isChecked() && w->DeletedListButton->isChecked());
    w->TreeViewButton->click();
    QVERIFY(!w->TreeViewButton->isChecked());
    g.ListFillBusy = 0;
}

void TestViewSwitching::checksAcrossViewsCountOnce()
{
    ScanResults* w = ScanImage(image_);
    QVERIFY(w);
    GlobalApp& g = App();
    // The yardstick for the whole test: view 1's totals, recounted from the store before any box
    // is touched.
    const SelectionTotals all1 = RecountSelection(g.Store(), 1);
    // MarkAll in view 2 (the root unchecked and checked again).
    w->FileTypeButton->click();
    FolderTreeModel* tree = w->FolderTree->Model();
    const QModelIndex root = tree->IndexOf(tree->Root()->children.front().get());
    QVERIFY(tree->setData(root, Qt::Unchecked, Qt::CheckStateRole));
    QCOMPARE(g.SelectedFileCount.load(), 0u);
    QVERIFY(tree->setData(root, Qt::Checked, Qt::CheckStateRole));
    QVERIFY(PublishedIsRecount(w));
    QVERIFY(g.SelectedFileCount.load() > 0);
    // Back to view 1: uncheck a file of A, re-check A: nothing twice.
    w->TreeViewButton->click();
    QCOMPARE(g.SelectedFileCount.load(), all1.files);
    // Looked up after the switch back, since nodes of the file-type tree are of no use here. The
    // pointer is used just until the next switch.
    FolderTreeNode* a = NodeByPath(tree, QStringLiteral("A"));
    w->OnRightTreeWidgetItemShow(tree->IndexOf(a));
    FileListModel* m = w->FileList->Model();
    QVERIFY(m->setData(m->index(RowOf(m, QStringLiteral("keep.txt")), 0), Qt::Unchecked, Qt::CheckStateRole));
    QCOMPARE(g.SelectedFileCount.load(), all1.files - 1);
    QCOMPARE(int(a->check), int(Qt::PartiallyChecked));
    // A's other files are still marked, so checking A may add keep.txt alone: all1.files - 1 + 1.
    // Adding everything below A without regard to the existing marks would count live.txt twice.
    QVERIFY(tree->setData(tree->IndexOf(a), Qt::Checked, Qt::CheckStateRole));
    QCOMPARE(g.SelectedFileCount.load(), all1.files);
    QCOMPARE(g.SelectedBytes.load(), all1.bytes);
    QVERIFY(PublishedIsRecount(w));
    // A category row of view 2 carries its box to the tree.
    w->FileTypeButton->click();
    QVERIFY(m->RowCount() > 0);
    // Row 0 is a category of the top folder. The top can become partially checked only because
    // another category stays marked; in an image with files of a single category it would end up
    // unchecked.
    QVERIFY(m->setData(m->index(0, 0), Qt::Unchecked, Qt::CheckStateRole));
    QCOMPARE(int(tree->Root()->children.front()->check), int(Qt::PartiallyChecked));
    QVERIFY(PublishedIsRecount(w));
}

void TestViewSwitching::emptyDeletedList()
{
    // The clean image has one live file and no deletions, so view 3 has no rows at all, not even a
    // top folder. The note and the empty summary take their place, and both have to give way again
    // when view 1 returns.
    ScanResults* w = ScanImage(clean_);
    QVERIFY(w);
    w->DeletedListButton->click();
    QCOMPARE(App().ResultView, 3);
    QCOMPARE(w->FolderTree->Model()->rowCount(), 0);
    QCOMPARE(w->FileList->Model()->RowCount(), 0);
    QVERIFY(w->FolderTreeNote->isVisible());
    QCOMPARE(w->FolderTreeNote->text(), QStringLiteral("No deleted data found..."));
    QCOMPARE(w->SummaryLabel->text(), QString());
    // View 1 comes back whole.
    w->TreeViewButton->click();
    QVERIFY(!w->FolderTreeNote->isVisible());
    QCOMPARE(TreePaths(w->FolderTree->Model()->Root()), (QStringList{"", "Only"}));
}

void TestViewSwitching::ntfsDeletedListAsSleuthKitLists()
{
    const QString image = pagetest::Media("ntfs-mixed.img");
    ScanResults* w = ScanImage(image);
    QVERIFY(w);
    // The folders of the deleted files fls lists.
    QSet<QString> expected;
    // The flags ask fls to recurse (-r), print full paths (-p) and list deleted entries only (-d).
    for (const QString& line : Output(QStringLiteral("fls"), {QStringLiteral("-r"), QStringLiteral("-p"),
                                                              QStringLiteral("-d"), image})
                                   .split(u'\n')) {
        // Takes lines such as "r/r * 64-128-2:", a tab and "docs/a.txt", and captures the path.
        // Lines of type d/d do not match, so deleted folders are not counted as deleted files. The
        // part before the colon may hold more than digits, such as attribute numbers or a
        // "(realloc)" mark.
        static const QRegularExpression file(QStringLiteral("^[-r]/[-r] \\* \\d+[^:]*:\\t(.*)$"));
        const auto m = file.match(line);
        if (!m.hasMatch()) continue;
        const QString path = m.captured(1);
        // Drops the last part of the path: "a/b/c.txt" gives "a/b". A file in the top folder gives
        // "", the name TreePaths uses for that folder. The set keeps each folder once however many
        // deleted files it has.
        QString folder = path.contains(u'/') ? path.section(u'/', 0, -2) : QString();
        // Files whose folder record is gone: fls files them under
        // $OrphanFiles, this program under its lost folders.
        if (folder.startsWith(QStringLiteral("$OrphanFiles"))) folder = QStringLiteral("(orphans)");
        expected << folder;
    }
    QVERIFY(!expected.isEmpty());
    w->DeletedListButton->click();
    // The folders that hold member files directly.
    QSet<QString> holding;
    FolderTreeModel* tree = w->FolderTree->Model();
    FoundItemStore& store = App().Store();
    for (const QString& path : TreePaths(tree->Root())) {
        const FolderTreeNode* n = NodeByPath(tree, path);
        bool files = false;
        // The checks on ParentId and DeletedListMember leave only files that lie directly in this
        // folder and belong to the view. The lambda returns false after the first hit, since one
        // file is enough to decide.
        store.ChildrenByParentId().forEachValue(n->id, [&](FoundItemRef* e) {
            if (e->Record().ParentId == n->id && e->Record().DeletedListMember && !(e->Record().Attributes & kAttrFolder))
                files = true;
            return !files;
        });
        if (files) holding << path;
    }
    QSet<QString> compared;
    // The program may spread orphans over several lost folders while fls uses one, so they are
    // folded into the same "(orphans)" entry on both sides before the sets are compared.
    for (const QString& path : holding)
        compared << (path.startsWith(QStringLiteral("Lost Folder(s)/")) ? QStringLiteral("(orphans)") : path);
    QCOMPARE(compared, expected);
    // Every folder of the list is one of those or an ancestor of one.
    for (const QString& path : TreePaths(tree->Root())) {
        // The slash added to the path matters: without it "A" would pass as an ancestor of "AB/x".
        // The top folder has an empty path and is accepted as soon as one folder holds a file.
        bool ok = holding.contains(path);
        for (const QString& h : holding) ok = ok || path.isEmpty() || h.startsWith(path + u'/');
        QVERIFY2(ok, qPrintable(path));
    }
}

// ---- Find

void TestViewSwitching::findTable_data()
{
    // Supplies the rows for findTable, which QtTest pairs by the _data suffix. Each row names the
    // view to search in, the text to look for and the names one full pass must hit.
    QTest::addColumn<int>("view");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("hits");  // in order, one pass
    QTest::newRow("upper case") << 1 << "REPORT" << QStringList{"report.doc"};
    QTest::newRow("middle of a name") << 1 << "ort.d" << QStringList{"report.doc"};
    // The star is searched for literally. Treated as a wildcard it would hit every entry, so no
    // hit is expected.
    QTest::newRow("a lone star") << 1 << "*" << QStringList{};
    QTest::newRow("every .txt, once each") << 1 << ".txt"
                                           << QStringList{"notes.txt", "keep.txt", "live.txt", "gone3.txt"};
    QTest::newRow("typed file once in view 2") << 2 << "photo" << QStringList{"photo.jpg"};
    // The same text finds four files in view 1, but here the three live ones are not members of
    // the view and have to be passed over.
    QTest::newRow("view 3 members only") << 3 << ".txt" << QStringList{"gone3.txt"};
}

// The preview copy of a selected file holds the search until it ends.
static bool WaitForPreview(ScanResults* w)
{
    // Keeps events running in short slices while it polls, because blocking here would hold up
    // whatever the preview delivers through the event loop. After 30 seconds it gives up and
    // returns false, which the callers turn into a failure.
    QElapsedTimer t;
    t.start();
    while (w->PreviewExtracting() && t.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return !w->PreviewExtracting();
}

void TestViewSwitching::findTable()
{
    QFETCH(int, view);
    QFETCH(QString, text);
    QFETCH(QStringList, hits);
    ScanResults* w = ScanImage(image_);
    QVERIFY(w);
    if (view == 2) w->FileTypeButton->click();
    if (view == 3) w->DeletedListButton->click();
    QCOMPARE(App().ResultView, view);
    FindFile& finder = w->SearchBox->Finder;
    // InfoSignal marks the end of a search and ends the loop below. The spy is in place before
    // FindFirst because a text without hits, like the lone star, reports at once and the loop body
    // must then not run.
    QSignalSpy info(&finder, &FindFile::InfoSignal);
    QStringList found;
    QSet<const FoundItemRef*> seen;
    // Reads the current hit from the file list: the current row must be selected, carry an entry
    // and not have been seen before. Refusing a repeated entry turns a search that goes round in
    // circles into a failure instead of an endless loop.
    auto hit = [&] {
        FileListModel* m = w->FileList->Model();
        const QModelIndex at = w->FileList->currentIndex();
        if (!at.isValid() || !w->FileList->selectionModel()->isSelected(at)) return false;
        const FoundItemRef* e = m->Row(at.row()).entry;
        if (!e || seen.contains(e)) return false;
        seen.insert(e);
        found << e->NameText();
        return true;
    };
    // FindFirst is called directly and gets its text as an argument. The box is filled all the
    // same, so that the last check can show it being emptied when the search ends.
    w->SearchBox->EditLine->setText(text);
    finder.FindFirst(text);
    while (info.isEmpty()) {
        QVERIFY2(hit(), qPrintable(found.join(',')));
        QVERIFY(found.size() <= hits.size());
        // A found file is previewed; the search waits while its copy runs.
        QVERIFY(WaitForPreview(w));
        finder.FindNext(text);
    }
    // Deleted files lose their first letter on FAT: compare the tails.
    QStringList tails, wanted;
    // "gone3.txt" is compared as "one3.txt". Both lists are sorted because this step checks just
    // which files were found; their order is checked next against the store.
    for (const QString& f : found) tails << f.mid(1).toLower();
    for (const QString& h : hits) wanted << h.mid(1).toLower();
    tails.sort();
    wanted.sort();
    QVERIFY2(tails == wanted, qPrintable(found.join(',')));
    // The hits come in the order the store received them.
    QStringList order;
    FoundItemStore& store = App().Store();
    for (std::uint32_t i = 0; i < store.EntryCount(); ++i)
        if (seen.contains(store.EntryAt(i))) order << store.EntryAt(i)->NameText();
    QCOMPARE(found, order);
    QCOMPARE(info.size(), 1);
    // The text depends on whether the pass had a hit: the first wording is for a search that found
    // nothing, the second for one that ran out after at least one hit.
    QCOMPARE(info.first().first().toString(), hits.isEmpty() ? QStringLiteral("No matching entries found.")
                                                             : QStringLiteral("No more matching entries found."));
    QCOMPARE(w->SearchBox->EditLine->text(), QString());
}

void TestViewSwitching::findRevealsFoldersAndFiles()
{
    ScanResults* w = ScanImage(image_);
    QVERIFY(w);
    FolderTreeModel* tree = w->FolderTree->Model();
    FindFile& finder = w->SearchBox->Finder;
    // Counts the offer to continue the search, expected once after the first hit.
    QSignalSpy next(&finder, &FindFile::ShowFindNext);
    // A folder: selected, expanded, its contents listed, no row selected.
    finder.FindFirst(QStringLiteral("B"));
    // gone1.bin also contains a "b", so this relies on folder B being reached before its own
    // contents.
    QCOMPARE(next.size(), 1);
    FolderTreeNode* b = NodeByPath(tree, QStringLiteral("A/B"));
    QCOMPARE(tree->NodeOf(w->FolderTree->currentIndex()), b);
    // A has to be open, or the selected folder B would not be visible in the tree.
    QVERIFY(w->FolderTree->isExpanded(tree->IndexOf(b->parent)));
    QVERIFY(RowOf(w->FileList->Model(), QStringLiteral("live.txt")) >= 0);
    QVERIFY(w->FileList->selectionModel()->selectedRows().isEmpty());
    // A file: its folder and its own row.
    finder.FindFirst(QStringLiteral("keep"));
    QCOMPARE(tree->NodeOf(w->FolderTree->currentIndex()), NodeByPath(tree, QStringLiteral("A")));
    const QModelIndexList rows = w->FileList->selectionModel()->selectedRows();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(w->FileList->Model()->Text(rows.first().row(), FileListModel::NameColumn), QStringLiteral("keep.txt"));
    // The selected file's preview has to finish before the next search, which would otherwise be
    // held up.
    QVERIFY(WaitForPreview(w));
    // In the file-type view a file selects its type folder.
    w->FileTypeButton->click();
    finder.FindFirst(QStringLiteral("photo"));
    const FolderTreeNode* type = tree->NodeOf(w->FolderTree->currentIndex());
    // Level 2 is the type folder below its category, as in Photos/JPG. In this view a type
    // folder's id is the file type number stored in the records, which ties the selected folder to
    // the found file.
    QCOMPARE(type->level, 2);
    QCOMPARE(type->id, std::uint32_t(EntryNamed(QStringLiteral("photo.jpg"))->Record().FileType));
    QCOMPARE(w->FileList->selectionModel()->selectedRows().size(), 1);
}

// ---- Deep scan on a finished scan

void TestViewSwitching::deepScanRestart()
{
    // NTFS: the clearing's steps, then the deep scan in the same window.
    ScanResults* w = ScanImage(pagetest::Media("ntfs-mixed.img"));
    QVERIFY(w);
    QVERIFY(w->DeepScanButton->isVisible() && w->DeepScanButton->isEnabled());
    w->DeletedListButton->click();  // a view of its own before the restart
    const std::uint32_t n = App().Store().EntryCount();
    // With more than 100 entries the clearing passes at least 0, 50 and 100, so the steps of 50
    // are really exercised.
    QVERIFY(n > 100);
    QSignalSpy started(w, &ScanResults::CleanListStarted);
    QSignalSpy progress(w, &ScanResults::CleanListProgress);
    QSignalSpy finished(w, &ScanResults::CleanListFinished);
    QSignalSpy ntfs(&w->NtfsScanThread, &QThread::started);
    EndWatch watch(w);
    w->DeepScanButton->click();
    // Checked straight after the click without waiting: the old results are cleared before the
    // click returns, and only the scan itself runs on a thread.
    QCOMPARE(started.size(), 1);
    QCOMPARE(started.first().first().toUInt(), n);
    QList<quint32> values;
    for (const auto& args : progress) values << args.first().toUInt();
    QList<quint32> expected;
    // For n = 120 the full expected list is 0, 50, 100, 121, 122, 123, 4, 5, 6. The last three are
    // plain numbers and not offsets from n.
    for (quint32 i = 0; i < n; i += 50) expected << i;
    expected << n + 1 << n + 2 << n + 3 << 4 << 5 << 6;
    QCOMPARE(values, expected);
    QCOMPARE(finished.size(), 1);
    QVERIFY(!w->BusyDialog->isVisible());
    QTRY_COMPARE(ntfs.size(), 1);
    QVERIFY(App().DeepScanRunning());
    QVERIFY(WaitForEnd(w, watch, 180000));
    QVERIFY(App().Store().EntryCount() > 0);
    // The window was in view 3 before the restart; a deep scan starts over in view 1. Its button
    // is gone afterwards, since the deep scan has now been done.
    QCOMPARE(App().ResultView, 1);
    QVERIFY(w->FolderTree->Model()->rowCount() > 0);
    QVERIFY(!w->DeepScanButton->isVisible());
    DropWindow();

    // exFAT restarts on the exFAT worker.
    w = ScanImage(pagetest::Media("exfat-8m.img"));
    QVERIFY(w);
    QSignalSpy exfat(&w->ExFatScanThread, &QThread::started);
    QSignalSpy ntfs2(&w->NtfsScanThread, &QThread::started);
    EndWatch watch2(w);
    w->OnDeepScan();
    QTRY_COMPARE(exfat.size(), 1);
    // The restart has to choose its worker by the volume's file system, so the NTFS thread must
    // stay idle here.
    QCOMPARE(ntfs2.size(), 0);
    QVERIFY(WaitForEnd(w, watch2, 180000));
}

void TestViewSwitching::deepScanRefused()
{
    ScanResults* w = ScanImage(image_);
    QVERIFY(w);
    GlobalApp& g = App();
    const std::uint32_t n = g.Store().EntryCount();
    QSignalSpy started(w, &ScanResults::CleanListStarted);
    // While a fill or a find reveal runs (its busy byte), and on a disc.
    g.ListFillBusy = 1;
    w->OnDeepScan();
    g.ListFillBusy = 0;
    g.DiscSourceFlag = 1;
    w->OnDeepScan();
    g.DiscSourceFlag = 0;
    QCOMPARE(started.size(), 0);
    QCOMPARE(g.Store().EntryCount(), n);
    QVERIFY(!w->ScanRunning());
    QVERIFY(w->DeepScanButton->isEnabled());
    QVERIFY(w->FileList->Model()->RowCount() > 0);
}

// ---- exFAT dates

void TestViewSwitching::exFatDatesScannedAndLoaded()
{
    const QString image = pagetest::Media("exfat-8m.img");
    // What Sleuth Kit reads of the files of Documents/Reports: name -> mtime.
    QMap<QString, QDateTime> expected;
    for (const QString& line : Output(QStringLiteral("fls"), {QStringLiteral("-f"), QStringLiteral("exfat"),
                                                              QStringLiteral("-r"), QStringLiteral("-p"),
                                                              QStringLiteral("-l"), image})
                                   .split(u'\n')) {
        // Tab-separated columns of the long listing: 0 is the type and record number, 1 the path,
        // 2 the modification time and 6 the size.
        const QStringList cols = line.split(u'\t');
        if (cols.size() < 3 || !cols[0].startsWith(QStringLiteral("r/r"))) continue;
        // Exactly one slash keeps files lying directly in Documents; those in its subfolders are
        // left out, because check looks at the rows of that one folder.
        if (!cols[1].startsWith(QStringLiteral("Documents/")) || cols[1].count(u'/') != 1) continue;
        // The scanner lists no zero-length files.
        if (cols.size() < 7 || cols[6].toLongLong() == 0) continue;
        // The first 19 characters are the date, a space and the time; cutting there drops the time
        // zone text that follows and would not fit the format.
        expected[cols[1].section(u'/', 1)] = QDateTime::fromString(cols[2].left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    QVERIFY(expected.size() >= 4);
    // Returns a description of the first difference, or an empty string if everything agrees.
    // Returning it instead of asserting lets the second use put the global scanners back before
    // the test can fail.
    auto check = [&](ScanResults* w) {
        FolderTreeModel* tree = w->FolderTree->Model();
        FolderTreeNode* docs = NodeByPath(tree, QStringLiteral("Documents"));
        if (!docs) return QStringLiteral("no Documents folder");
        w->OnRightTreeWidgetItemShow(tree->IndexOf(docs));
        FileListModel* m = w->FileList->Model();
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            const int row = RowOf(m, it.key());
            if (row < 0) return QStringLiteral("no row ") + it.key();
            const QDateTime shown = MyRightTreeWidgetItem::DateTimeOf(m->Row(row).modified);
            if (shown != it.value())
                return it.key() + u' ' + shown.toString(Qt::ISODate) + QStringLiteral(" != ") + it.value().toString(Qt::ISODate);
            if (m->Text(row, FileListModel::ModifiedColumn) != MyRightTreeWidgetItem::DateText(m->Row(row).modified))
                return QStringLiteral("text ") + it.key();
        }
        return QString();
    };
    ScanResults* w = ScanImage(image);
    QVERIFY(w);
    QString fault = check(w);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));

    // Saved and loaded into a new window: the same dates.
    const QString path = scratch_.filePath(QStringLiteral("exfat.DAT"));
    // Answers the save path question in place of a file dialog, which would wait for a user. The
    // lambda refers to the local path, so it is removed again once the save has been reported.
    SetSaveScanPathChooser([&](QWidget*, const QString&) { return path; });
    w->SaveScanAction->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(messages_->Texts().contains(QStringLiteral("Scan information is saved successfully.\n") +
                                                         QDir::toNativeSeparators(path)),
                             20000);
    SetSaveScanPathChooser({});
    DropWindow();
    // With the window gone and the store emptied, the dates checked later can come only from the
    // saved file.
    App().Store().ClearResults();
    // A load replaces the scanners, as the home window's own are replaced.
    GlobalApp& g = App();
    // Created with new because a load replaces the objects behind these pointers. The usual ones
    // are members of scanners_ and must not be deleted one by one.
    g.FatScanner = new CDosPartition;
    g.NtfsScanner = new NTFileSys;
    g.ExFatScanner = new CexFAT;
    auto* loaded = qobject_cast<ScanResults*>(RecreateResultsWindow(&caller_));
    QVERIFY(loaded);
    loaded->show();
    bool ended = false;
    // Connected before the load starts so that its end cannot be missed. With the test object as
    // context the lambda runs on the test's own thread, so ended needs no locking.
    connect(loaded->SaveScanThread, &ThreadForSavingScanInfo::ShowRootChildItems, this, [&](bool) { ended = true; });
    QVERIFY(loaded->StartLoadSavedScan(path));
    QTRY_VERIFY_WITH_TIMEOUT(ended && !loaded->ScanRunning(), 30000);
    // The signal can arrive while the thread is still finishing. Waiting for it and then handling
    // the queued events lets the page settle before its rows are read.
    loaded->SaveScanThread->wait();
    QCoreApplication::processEvents();
    QCOMPARE(int(App().ResultsFromScanFile), 1);
    fault = check(loaded);
    DropWindow();
    // Deletes whatever the pointers hold after the load, and only once the window that used them
    // is gone. They then point at the members of scanners_ again, and the verdict comes last
    // because a failing QVERIFY would skip this restoring.
    for (QObject* scanner : {g.FatScanner, g.NtfsScanner, g.ExFatScanner}) delete scanner;
    g.FatScanner = &scanners_->fat;
    g.NtfsScanner = &scanners_->ntfs;
    g.ExFatScanner = &scanners_->exfat;
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

QTEST_MAIN(TestViewSwitching)
#include "tst_view_switching.moc"
