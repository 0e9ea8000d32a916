// The results page on real media: the end of a scan turns the window into
// the results page; folder by folder the file list equals what mtools lists
// of a FAT image (names, types, sizes, dates); boxes and totals follow a
// scripted table of checks; size texts; the icons of entries.

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <unistd.h>

#include "results/views/CheckStates.h"
#include "tests/support/ScriptedScanner.h"
#include "results/views/FileRows.h"
#include "results/views/FileTypeTree.h"
#include "tests/results/window/ScanResultsTestSupport.h"
#include "ui/kit/NoticeDialogs.h"
#include "ui/kit/ResultTrees.h"

using namespace resultstest;

// Drives the real results window through scans and checks what it then shows against independent
// sources. A FAT image is built once with mtools. Most tests then present an image as a disk, pick
// its first volume, recreate the window, start a scan under an EndWatch and read the folder and
// file models afterwards; others fill the entry store by hand and run no scan. The window, the
// scanners and the store are all reached through the global App(), so init() resets that state and
// cleanup() takes the window down before the next test or data row starts.
class Caller : public QObject {
    Q_OBJECT
public:
    int shown = 0;
public slots:
    // Counts how often the results window hands control back to the page that opened it.
    // endOfScriptedScans compares the count before and after a scan, because caller_ lives through
    // all tests and is not set back to zero.
    void OnThisPage() { ++shown; }
};

namespace {

// Runs a bash script and reports success only if it ends by itself within 60 seconds with exit
// code 0. The "set -e" prefix matters because the scripts are long chains joined by semicolons:
// without it a failing mcopy in the middle would go unnoticed and only the last command's code
// would count. MTOOLS_SKIP_CHECK keeps mtools from refusing an image over its geometry.
bool Run(const QString& script)
{
    QProcess p;
    p.start(QStringLiteral("bash"), {QStringLiteral("-c"), QStringLiteral("set -e; export MTOOLS_SKIP_CHECK=1; ") + script});
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Walks the tree from the first top item, one path part at a time, comparing names exactly. The
// top item's own name is not part of the path: an empty path returns that item, and "Docs/Inner
// Folder" goes top, Docs, Inner Folder. Returns null when the tree is empty or a part is missing.
// If siblings share a name, the last one is taken.
FolderTreeNode* NodeByPath(FolderTreeModel* model, const QString& path)
{
    FolderTreeNode* node = model->Root()->children.empty() ? nullptr : model->Root()->children.front().get();
    if (!node || path.isEmpty()) return node;
    for (const QString& part : path.split(u'/')) {
        FolderTreeNode* next = nullptr;
        // The loop has no early exit, so a later sibling with the same name replaces an earlier
        // match.
        for (auto& c : node->children)
            if (c->name == part) next = c.get();
        if (!next) return nullptr;
        node = next;
    }
    return node;
}

// The file list's rows by name.
QMap<QString, int> RowsByName(FileListModel* m)
{
    // The row numbers hold only until the list is sorted or filled again, so callers build the map
    // anew after each folder change.
    QMap<QString, int> rows;
    // A live entry wins over a deleted one of the same name.
    for (int r = 0; r < m->RowCount(); ++r) {
        const QString name = m->Text(r, FileListModel::NameColumn);
        const bool deleted = m->Text(r, FileListModel::TypeColumn).startsWith(QStringLiteral("Deleted"));
        // With a deleted row 2 and a live row 5 of one name, row 5 replaces row 2. With the live
        // row first, the deleted one finds the name taken and is skipped. Between two live rows
        // the later one stays.
        if (!rows.contains(name) || !deleted) rows[name] = r;
    }
    return rows;
}

}  // namespace

// Qt Test runs the private slots in the order they are declared: initTestCase() once, then init()
// and cleanup() around each test and around each row of a data-driven test, and cleanupTestCase()
// last. The slots ending in _data only supply rows to the test of the same name.
class TestResultViews : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void sizeTexts_data();
    void sizeTexts();
    void entryIcons();
    void endOfScanShowsTheResultsPage();
    void endOfScriptedScans_data();
    void endOfScriptedScans();
    void folderByFolderAsMtoolsListsIt();
    void deepScanShowsTheDeletedFile();
    void ntfsFolderByFolderAsSleuthKitListsIt();
    void checkStatesTable();
    void hostileNamesStayPlainText();
    void fileTypeTree();
    void stoppedFillKeepsItsRows();
    void sizesAndDatesSortByValue();
    void discRootShowsDriveAndLabel_data();
    void discRootShowsDriveAndLabel();

private:
    // Scans the image with a quick scan and returns the shown window, or null on failure. The
    // window belongs to App().ResultsWindow, from where cleanup() deletes it.
    ScanResults* ScanImage(const QString& image);

    // Made once in initTestCase() and deleted in cleanupTestCase(); cleanup() only empties it
    // between tests.
    ScratchSettings* settings_ = nullptr;
    // New for each test, so that a test which expects no message is not misled by one from an
    // earlier test.
    pagetest::MessageCatcher* messages_ = nullptr;
    Caller caller_;
    QTemporaryDir scratch_;
    // Path of the FAT image that initTestCase() builds. Several tests scan it and rely on its
    // exact content and sizes.
    QString image_;
    // Created anew in init() and released in cleanup() only after the window that may still be
    // scanning is gone.
    std::unique_ptr<RealScanners> scanners_;
};

void TestResultViews::initTestCase()
{
    settings_ = new ScratchSettings;
    QVERIFY(scratch_.isValid());
    // A temporary folder of this run only, so that what appears in it is
    // this program's doing.
    QVERIFY(QDir(scratch_.path()).mkpath(QStringLiteral("tmp")));
    // Set before the first use of QDir::tempPath() in this class; the comparison below proves that
    // Qt follows the variable. entryIcons and hostileNamesStayPlainText depend on it when they
    // compare the folder's content before and after.
    qputenv("TMPDIR", scratch_.filePath(QStringLiteral("tmp")).toLocal8Bit());
    QCOMPARE(QDir::tempPath(), scratch_.filePath(QStringLiteral("tmp")));
    image_ = scratch_.filePath(QStringLiteral("views.img"));
    // Root: two small files; Solo holds one 2,048-byte file; Docs a
    // folder in a folder and files of three types; a deleted file.
    const QString d = scratch_.path();
    // Other tests depend on these numbers. only.bin is 2,048 bytes, so it reads "2 KB". big.bin is
    // 1,048,575 bytes, one short of a mebibyte, and becomes the largest file in Docs. gone.bin is
    // 3,000 bytes and is the only file deleted. Ten live files remain: two in the root, one in
    // Solo, one in Inner Folder and six in Docs. The three pictures are copied as jpg, png, gif,
    // an order that fileTypeTree checks.
    QVERIFY(Run(QStringLiteral(
                    "cd '%1'; truncate -s 16M views.img; mkfs.fat -F 16 -n VIEWS views.img >/dev/null;"
                    "head -c 2048 /dev/urandom > only.bin; printf hello > a.txt; head -c 100 /dev/urandom > h.bin;"
                    "head -c 1048575 /dev/urandom > big.bin; head -c 3000 /dev/urandom > gone.bin;"
                    "mcopy -i views.img a.txt ::a.txt; mcopy -i views.img h.bin '::A long name.dat';"
                    "mmd -i views.img ::Solo; mcopy -i views.img only.bin ::Solo/only.bin;"
                    "mmd -i views.img ::Docs; mmd -i views.img '::Docs/Inner Folder';"
                    "mcopy -i views.img a.txt '::Docs/Inner Folder/inner.txt';"
                    "mcopy -i views.img h.bin ::Docs/x.jpg; mcopy -i views.img h.bin ::Docs/y.png;"
                    "mcopy -i views.img big.bin ::Docs/z.gif; mcopy -i views.img a.txt ::Docs/NOEXT;"
                    "mcopy -i views.img h.bin ::Docs/clip.mp4; mcopy -i views.img h.bin ::Docs/paper.pdf;"
                    "mcopy -i views.img gone.bin ::Docs/gone.bin; mdel -i views.img ::Docs/gone.bin")
                    .arg(d)));
}

void TestResultViews::cleanupTestCase()
{
    pagetest::ForgetMachine();
    delete settings_;
}

void TestResultViews::init()
{
    // Clears the global state first, so that the message catcher and the scanners made next start
    // from a fresh application.
    ResetForResults();
    messages_ = new pagetest::MessageCatcher;
    scanners_ = std::make_unique<RealScanners>();
}

// Runs after each test, passed or failed, so it must cope with a window in any state: none, idle,
// or still scanning after a check failed halfway.
void TestResultViews::cleanup()
{
    GlobalApp& g = App();
    // Summary dialogs are top-level windows of their own and are closed before the results window
    // goes.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<MsgInfoDlg*>(w)) w->close();
    if (auto* w = qobject_cast<ScanResults*>(g.ResultsWindow)) {
        // The watch is set up before the stop is requested, so the end of the scan cannot slip by
        // between the two. The window is torn down and deleted only after the scan has ended,
        // since a running scan still reports to it.
        EndWatch watch(w);
        if (w->ScanRunning()) {
            g.RequestStop();
            WaitForEnd(w, watch);
        }
        w->TearDownPage();
        delete w;
    }
    g.ResultsWindow = nullptr;
    // Objects given to deleteLater() are normally deleted when control returns to the event loop.
    // Sending these events by hand destroys them now, before the scanners and settings they might
    // use are taken away.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    scanners_.reset();
    delete messages_;
    messages_ = nullptr;
    settings_->Clear();
    OpenInfoSettings()->clear();
    // Puts back default service makers, so that a replacement installed during one test does not
    // reach the next.
    Services() = ServiceMakers{};
}

ScanResults* TestResultViews::ScanImage(const QString& image)
{
    pagetest::UseMachine(QStringLiteral("disk0=%1").arg(image));
    DriveNode* node = FirstVolume();
    // No volume was found on the image. The callers check the returned pointer, so this shows up
    // as a failed test.
    if (!node) return nullptr;
    Choose(node);
    auto* w = qobject_cast<ScanResults*>(RecreateResultsWindow(&caller_));
    if (!w) return nullptr;
    w->show();
    // The watch must exist before StartScan(), otherwise a scan of a small image could end
    // unobserved and the wait would run to its limit.
    EndWatch watch(w);
    w->StartScan();
    if (!WaitForEnd(w, watch)) return nullptr;
    return w;
}

// ---- Size texts and icons

void TestResultViews::sizeTexts_data()
{
    // The expected texts cut the digits after the second decimal instead of rounding: 100 / 1024 =
    // 0.0977 gives "0.09", 1048575 / 1024 = 1023.999 gives "1023.99", and 123456789012 bytes are
    // 114.978 GiB and give "114.97". Whole values carry no decimals, and 512 bytes read "0.5", not
    // "0.50".
    QTest::addColumn<quint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << quint64(0) << "0 KB";
    QTest::newRow("1") << quint64(1) << "0.00 KB";
    QTest::newRow("100") << quint64(100) << "0.09 KB";
    QTest::newRow("512") << quint64(512) << "0.5 KB";
    QTest::newRow("1024") << quint64(1024) << "1 KB";
    QTest::newRow("1048575") << quint64(1048575) << "1023.99 KB";
    QTest::newRow("1 MiB") << quint64(1048576) << "1 MB";
    QTest::newRow("1.5 MiB") << quint64(1572864) << "1.5 MB";
    // One byte below 2 GiB reads "2 GB" although cutting 1.999999999 would give 1.99. The row pins
    // this down as the expected text at that boundary.
    QTest::newRow("2 GiB - 1") << quint64(2147483647) << "2 GB";
    // A value just above a whole number keeps its zeros: 1.005 is cut to "1.00", while exactly 1
    // would read "1".
    QTest::newRow("1.005 GiB") << quint64(1079110533) << "1.00 GB";
    QTest::newRow("114.97 GB") << quint64(123456789012ull) << "114.97 GB";
}

void TestResultViews::sizeTexts()
{
    QFETCH(quint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(GlobalApp::FormatSize(bytes), text);
}

void TestResultViews::entryIcons()
{
    const QString temp = QDir::tempPath();
    // Taken before EntryIcons is created, so that files made by its constructor would show up in
    // the last comparison too.
    const QStringList before = QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    EntryIcons icons;
    const QImage folder = QImage(QStringLiteral(":/images/Resources/96-DPI/img_Folder.png"));
    QVERIFY(!folder.isNull());
    // Both images are converted to the same pixel format, so that the comparison is about the
    // pixels and not about how each image is stored.
    QCOMPARE(icons.EntryIcon(u"Pictures", kAttrFolder, 0).pixmap(16).toImage().convertToFormat(QImage::Format_ARGB32),
             folder.convertToFormat(QImage::Format_ARGB32));
    QVERIFY(!icons.EntryIcon(u"README", kAttrFile, 0).isNull());
    QVERIFY(!icons.EntryIcon(u"gone.jpg", kAttrFile, kFlagDeleted).isNull());
    QVERIFY(!icons.EntryIcon(u"Photo.JPG", kAttrFile, 0).isNull());
    QVERIFY(!icons.EntryIcon(u"x.jpg", kAttrFile, 0).isNull());
    // Cached icons are looked up under a made-up name, "1." plus the extension. Both spellings
    // must be found after Photo.JPG and x.jpg were asked for.
    QVERIFY(icons.HasCachedIcon(QStringLiteral("1.JPG")));
    QVERIFY(icons.HasCachedIcon(QStringLiteral("1.jpg")));
    // A deleted file never takes its type's icon.
    QVERIFY(!icons.HasCachedIcon(QStringLiteral("1.gif")));
    icons.EntryIcon(u"gone.gif", kAttrFile, kFlagDeleted);
    QVERIFY(!icons.HasCachedIcon(QStringLiteral("1.gif")));
    // Hostile extensions create nothing in the temporary folder.
    icons.EntryIcon(QString(QStringLiteral("x.") + QString(300, u'e')), kAttrFile, 0);
    icons.EntryIcon(u"a.<b>x</b>", kAttrFile, 0);
    icons.EntryIcon(u"..\\..\\evil.exe", kAttrFile, 0);
    icons.EntryIcon(u"track.wav", kAttrAudioTrack, 0);
    QCOMPARE(QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
}

// ---- End of the scan

void TestResultViews::endOfScanShowsTheResultsPage()
{
    // Starts from the idle state, so that what is checked below comes from this scan.
    App().SetScanRunning(false, false);
    ScanResults* w = ScanImage(image_);
    QVERIFY(w);
    // The results page.
    QVERIFY(w->FolderTree->isVisible());
    QVERIFY(w->FileList->isVisible());
    QVERIFY(!w->ProgressFrame->isVisible());
    QVERIFY(!w->StopButton->isVisible());
    QVERIFY(w->RecoverButton->isVisible() && w->RecoverButton->isEnabled());
    QVERIFY(w->DeepScanButton->isVisible() && w->DeepScanButton->isEnabled());
    // View 1 is the folder tree. The same number selects its set of checks in RecountSelection and
    // SetAllChecks, while the file type tree uses 2.
    QCOMPARE(App().ResultView, 1);
    QCOMPARE(OpenInfoSettings()->value(QStringLiteral("ShowPreviewDuringScanning")).toBool(), true);
    // The gauges and times show the finished scan.
    QCOMPARE(w->TimeLeftValue->text(), QStringLiteral("Completed"));
    QVERIFY(w->TimeElapsedValue->text() != QLatin1String("Calculating..."));
    // The root's content is listed: Solo, Docs and the two root files.
    const QMap<QString, int> rows = RowsByName(w->FileList->Model());
    for (const char* name : {"Solo", "Docs", "a.txt", "A long name.dat"})
        QVERIFY2(rows.contains(QLatin1String(name)), name);
    // The summary dialog with the Deep Scan hint.
    MsgInfoDlg* summary = w->SummaryDialog;
    // The dialog comes up by itself at the end of a scan that found files. Its text is compared
    // with the global file counter, so the test does not fix how many files the scanner reports.
    QVERIFY(summary && summary->isVisible());
    QVERIFY(summary->DeepScanInfoLabel->text().contains(QStringLiteral("Run 'Deep Scan'")));
    QVERIFY(summary->DataFoundLabel->text().startsWith(QString::number(App().FoundFileCount) +
                                                      QStringLiteral(" files found in ")));
    QVERIFY(messages_->Texts().isEmpty());
    summary->close();
}

void TestResultViews::endOfScriptedScans_data()
{
    // Each row is one way for a scan to end. A message and a summary hint exclude each other: a
    // scan that completes with files shows the summary, while one that finds nothing or is stopped
    // shows only the message. An empty text means that this dialog must not appear.
    QTest::addColumn<bool>("deep");
    QTest::addColumn<bool>("withFiles");
    QTest::addColumn<bool>("stopped");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("hint");
    QTest::newRow("quick, files") << false << true << false << "" << "Did not find what you are looking for? Run 'Deep Scan' for a thorough scan.";
    QTest::newRow("deep, files") << true << true << false << "" << "Deep Scan results will report all data found.";
    QTest::newRow("nothing found") << false << false << false << "No Data Found !" << "";
    QTest::newRow("stopped, files") << false << true << true << "Scan aborted." << "";
    QTest::newRow("stopped, nothing") << false << false << true << "Scan aborted." << "";
}

void TestResultViews::endOfScriptedScans()
{
    QFETCH(bool, deep);
    QFETCH(bool, withFiles);
    QFETCH(bool, stopped);
    QFETCH(QString, message);
    QFETCH(QString, hint);
    pagetest::UseMachine(QStringLiteral("disk0=%1").arg(image_));
    ScriptedScanner scanner;
    // Plays the scanner's part in one step: set the maximum, store one 2,048-byte file under the
    // root, then report full progress. The record and the two global counters are filled
    // separately, because the page's totals come from the counters and the script has to keep them
    // in line with the store.
    auto play = [withFiles, stopped](ScriptedScanner& s) {
        s.Maximum(10);
        if (withFiles) {
            App().Store().AddRootEntry(1);
            FoundItemRecord r;
            r.Attributes = kAttrFile;
            r.Id = 40;
            r.ParentId = kFatRootId;
            r.Size = 2048;
            App().Store().AddFoundEntry(r, u"found.bin", 1);
            App().FoundFileCount = 1;
            App().FoundBytesTotal = 2048;
        }
        s.Progress(10);
        if (stopped) {
            // The stop is requested after the file is stored and progress is at its maximum. The
            // scan therefore counts as aborted although all its work was reported, and the
            // "stopped, files" row still has its file to show.
            App().RequestStop();
            s.UntilStopped(2000);
        }
    };
    // Both scan kinds play the same step, so a row differs only in which start method is called.
    scanner.quickSteps = {play};
    scanner.deepSteps = {play};
    App().FatScanner = &scanner;
    Choose(FirstVolume());
    auto* w = qobject_cast<ScanResults*>(RecreateResultsWindow(&caller_));
    QVERIFY(w);
    w->show();
    const int shownBefore = caller_.shown;
    EndWatch watch(w);
    if (deep) w->StartDeepScan();
    else w->StartScan();
    // A copy the preview made while the scan ran.
    QString previewCopy;
    // CreateFile hands back an open descriptor and the path. Only the file's existence matters
    // here, so the descriptor is closed at once and the file stays on disk for the check at the
    // end.
    const int fd = w->PreviewFiles.CreateFile(40, QStringLiteral("found.bin"), &previewCopy);
    QVERIFY(fd >= 0);
    ::close(fd);
    QVERIFY(WaitForEnd(w, watch));
    QCOMPARE(watch.completed, !stopped);
    // The message may arrive after the scan has ended, so the comparison is retried while events
    // are processed. An expected silence is checked once.
    if (!message.isEmpty()) QTRY_COMPARE(messages_->Last(), message);
    else QVERIFY(messages_->Texts().isEmpty());
    MsgInfoDlg* summary = w->SummaryDialog;
    QCOMPARE(bool(summary), !hint.isEmpty());
    if (summary) {
        QCOMPARE(summary->DeepScanInfoLabel->text(), hint);
        QVERIFY(summary->DataFoundLabel->text().startsWith(QStringLiteral("1 files found in ")));
        summary->close();
    }
    // The Deep Scan offer after a quick scan only.
    if (withFiles) {
        QCOMPARE(w->DeepScanButton->isVisible(), !deep);
        QVERIFY(w->FileList->Model()->RowCount() == 1);
    }
    // A stop with nothing found leaves the page for the one that started it,
    // and takes the preview's copies with it.
    QCOMPARE(caller_.shown - shownBefore, stopped && !withFiles ? 1 : 0);
    QCOMPARE(w->isVisible(), !(stopped && !withFiles));
    QCOMPARE(QFileInfo::exists(previewCopy), !(stopped && !withFiles));
    // The scanner is a local object, so the global pointer is cleared before it goes out of scope.
    // The window is taken down here as well, and with ResultsWindow null cleanup() finds nothing
    // left to delete.
    App().FatScanner = nullptr;
    w->TearDownPage();
    delete w;
    App().ResultsWindow = nullptr;
}

void TestResultViews::folderByFolderAsMtoolsListsIt()
{
    ScanResults* w = ScanImage(image_);
    QVERIFY(w);
    const Listing listing = MtoolsListing(image_);
    // The image has four folders with content: the root, Solo, Docs and Docs/Inner Folder. A
    // smaller listing would mean that mtools' output was not read properly, and the loop below
    // would prove little.
    QVERIFY(listing.size() >= 4);
    FileListModel* m = w->FileList->Model();
    int deletedRows = 0;
    for (auto folder = listing.begin(); folder != listing.end(); ++folder) {
        FolderTreeNode* node = NodeByPath(w->FolderTree->Model(), folder.key());
        QVERIFY2(node, qPrintable(folder.key()));
        const QModelIndex at = w->FolderTree->Model()->IndexOf(node);
        QTest::mouseClick(w->FolderTree->viewport(), Qt::LeftButton, {}, w->FolderTree->visualRect(at).center());
        // The click goes through the real mouse path first. If it did not lead to this folder
        // being listed with rows, the slot is called directly, so the comparison does not depend
        // on where the item lies in the viewport.
        if (m->RowCount() == 0 || w->ListedFolderId != node->id) w->OnRightTreeWidgetItemShow(at);
        QCOMPARE(w->ListedFolderId, node->id);
        const QMap<QString, int> rows = RowsByName(m);
        for (auto item = folder->begin(); item != folder->end(); ++item) {
            QVERIFY2(rows.contains(item.key()), qPrintable(folder.key() + u'/' + item.key()));
            const int r = rows[item.key()];
            QCOMPARE(m->Text(r, FileListModel::TypeColumn), item->folder ? QStringLiteral("Folder") : QStringLiteral("File"));
            QCOMPARE(m->Text(r, FileListModel::SizeColumn),
                     item->folder ? QStringLiteral("--") : GlobalApp::FormatSize(quint64(item->size)));
            QCOMPARE(m->Text(r, FileListModel::BytesColumn), QString::number(item->size));
            // DOS times: mtools shows minutes.
            const QDateTime shown = m->data(m->index(r, FileListModel::ModifiedValueColumn)).toDateTime();
            QCOMPARE(shown.date(), item->modified.date());
            QCOMPARE(shown.time().hour(), item->modified.time().hour());
            QCOMPARE(shown.time().minute(), item->modified.time().minute());
            QVERIFY(!m->data(m->index(r, 0), Qt::DecorationRole).value<QIcon>().isNull());
            // Everything found starts out checked; checkStatesTable builds on the same starting
            // point.
            QCOMPARE(m->data(m->index(r, 0), Qt::CheckStateRole).toInt(), int(Qt::Checked));
        }
        // Rows beyond the listing are deleted entries only.
        for (auto it = rows.begin(); it != rows.end(); ++it)
            if (!folder->contains(it.key())) {
                QVERIFY2(m->Text(*it, FileListModel::TypeColumn).startsWith(QStringLiteral("Deleted")),
                         qPrintable(it.key()));
                ++deletedRows;
            }
    }
    // gone.bin in Docs is the only file the setup deletes, so the quick scan must list exactly one
    // extra row over all folders.
    QCOMPARE(deletedRows, 1);
    // Sizes sort as numbers: the 1 MiB file after the 100-byte ones.
    NodeByPath(w->FolderTree->Model(), QStringLiteral("Docs"));
    w->FillFileList(NodeByPath(w->FolderTree->Model(), QStringLiteral("Docs"))->id);
    m->sort(FileListModel::SizeColumn, Qt::AscendingOrder);
    // Sorted as text, "1023.99 KB" of z.gif would come before "2.92 KB" of the deleted 3,000-byte
    // gone.bin. Only a comparison of the byte values puts z.gif last.
    QCOMPARE(m->Text(m->RowCount() - 1, FileListModel::NameColumn), QStringLiteral("z.gif"));
}

void TestResultViews::deepScanShowsTheDeletedFile()
{
    pagetest::UseMachine(QStringLiteral("disk0=%1").arg(image_));
    Choose(FirstVolume());
    auto* w = qobject_cast<ScanResults*>(RecreateResultsWindow(&caller_));
    QVERIFY(w);
    EndWatch watch(w);
    w->StartDeepScan();
    // A deep scan gets an explicit limit of two minutes.
    QVERIFY(WaitForEnd(w, watch, 120000));
    FolderTreeNode* docs = NodeByPath(w->FolderTree->Model(), QStringLiteral("Docs"));
    QVERIFY(docs);
    w->OnRightTreeWidgetItemShow(w->FolderTree->Model()->IndexOf(docs));
    FileListModel* m = w->FileList->Model();
    QStringList deleted;
    for (int r = 0; r < m->RowCount(); ++r)
        if (m->Text(r, FileListModel::TypeColumn) == QLatin1String("Deleted File")) deleted << m->Text(r, 0);
    // mdel keeps the long name but the short name's first letter is lost.
    QVERIFY2(deleted.size() == 1 && deleted[0].endsWith(QStringLiteral("one.bin")), qPrintable(deleted.join(',')));
    // The row is found by name, turned into its id and back into a row, which also checks that
    // FindRowById agrees with the model. The size must survive deletion: 3,000 bytes.
    QCOMPARE(m->Text(m->FindRowById(m->Row(RowsByName(m).value(deleted[0])).id), FileListModel::SizeColumn),
             GlobalApp::FormatSize(3000));
}

void TestResultViews::ntfsFolderByFolderAsSleuthKitListsIt()
{
    const QString image = pagetest::Media("ntfs-mixed.img");
    QVERIFY2(QFileInfo::exists(image), qPrintable(image));
    QProcess fls;
    // Recursive, full paths, long format: one tab-separated line per entry, with type and metadata
    // address in field 0, path in field 1, modification time in field 2 and size in field 6.
    fls.start(QStringLiteral("fls"), {QStringLiteral("-r"), QStringLiteral("-p"), QStringLiteral("-l"), image});
    QVERIFY(fls.waitForFinished(60000));
    // folder path -> name -> (folder, size, modified)
    Listing expected;
    for (const QString& line : QString::fromUtf8(fls.readAllStandardOutput()).split(u'\n')) {
        const QStringList f = line.split(u'\t');
        if (f.size() < 7 || f[0].contains(u'*')) continue;  // deleted entries: not compared here
        const QString path = f[1];
        if (path.contains(u'$') || path.contains(u':')) continue;  // metadata files, streams
        Listed item;
        item.folder = f[0].startsWith(QStringLiteral("d/d"));
        item.size = item.folder ? 0 : f[6].toLongLong();
        // The first 19 characters are the date and time; the time zone behind them is cut off.
        item.modified = QDateTime::fromString(f[2].left(19), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        // For "r/r 64-128-2:" the part after the space is "64-128-2:" and its first piece, 64, is
        // the MFT record number. istat needs it later.
        item.inode = f[0].section(u' ', 1).section(u'-', 0, 0).toLongLong();
        // "a/b/c.txt" goes under folder "a/b" with name "c.txt". An entry without a slash goes
        // under the empty path, which NodeByPath resolves to the top item.
        expected[path.contains(u'/') ? path.section(u'/', 0, -2) : QString()][path.section(u'/', -1)] = item;
    }
    QVERIFY(expected.size() >= 3);
    ScanResults* w = ScanImage(image);
    QVERIFY(w);
    FileListModel* m = w->FileList->Model();
    int compared = 0;
    int staleIndexEntries = 0;
    for (auto folder = expected.begin(); folder != expected.end(); ++folder) {
        FolderTreeNode* node = NodeByPath(w->FolderTree->Model(), folder.key());
        QVERIFY2(node, qPrintable(folder.key()));
        w->OnRightTreeWidgetItemShow(w->FolderTree->Model()->IndexOf(node));
        const QMap<QString, int> rows = RowsByName(m);
        for (auto item = folder->begin(); item != folder->end(); ++item) {
            QVERIFY2(rows.contains(item.key()), qPrintable(folder.key() + u'/' + item.key()));
            const int r = rows[item.key()];
            const QString type = m->Text(r, FileListModel::TypeColumn);
            // fls did not mark this entry as deleted, yet the scanner did. istat decides: the
            // difference is accepted only if the record is not allocated. Sizes and times are
            // still compared for such a row.
            if (type == QLatin1String("Deleted File")) {
                // Listed by a stale index entry: its MFT record must be free.
                QProcess istat;
                istat.start(QStringLiteral("istat"), {image, QString::number(item->inode)});
                QVERIFY(istat.waitForFinished(30000));
                QVERIFY2(QString::fromUtf8(istat.readAllStandardOutput()).contains(QStringLiteral("Not Allocated")),
                         qPrintable(folder.key() + u'/' + item.key()));
                ++staleIndexEntries;
            } else {
                QVERIFY2(type == (item->folder ? QStringLiteral("Folder") : QStringLiteral("File")),
                         qPrintable(folder.key() + u'/' + item.key()));
            }
            QCOMPARE(m->Text(r, FileListModel::BytesColumn), QString::number(item->size));
            QCOMPARE(m->Text(r, FileListModel::SizeColumn),
                     item->folder ? QStringLiteral("--") : GlobalApp::FormatSize(quint64(item->size)));
            const QDateTime shown = m->data(m->index(r, FileListModel::ModifiedValueColumn)).toDateTime();
            const QString a = shown.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
            const QString b = item->modified.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
            // The NTFS scanner keeps no times for folders.
            if (!item->folder)
                QVERIFY2(a == b, qPrintable(folder.key() + u'/' + item.key() + u' ' + a + QStringLiteral(" vs ") + b));
            ++compared;
        }
    }
    QVERIFY(compared >= 10);
    // Keeps the exception from becoming the rule: with 10 entries compared, at most 4 may be
    // stale.
    QVERIFY(staleIndexEntries < compared / 2);
}

// Works through one sequence of box changes, each step starting from the state the last one left,
// so steps cannot be reordered. After most steps the published global totals are compared with a
// fresh count over the store, which catches totals that drift when they are kept up to date in
// small steps.
void TestResultViews::checkStatesTable()
{
    ScanResults* w = ScanImage(image_);
    QVERIFY(w);
    GlobalApp& g = App();
    FolderTreeModel* tree = w->FolderTree->Model();
    FileListModel* list = w->FileList->Model();
    FolderTreeNode* top = NodeByPath(tree, QString());
    FolderTreeNode* solo = NodeByPath(tree, QStringLiteral("Solo"));
    FolderTreeNode* docs = NodeByPath(tree, QStringLiteral("Docs"));
    QVERIFY(top && solo && docs);
    // Reads the three global counters that the page shows. They are kept up to date as boxes
    // change, whereas recount() goes through the store each time.
    auto published = [&] {
        return SelectionTotals{g.SelectedBytes.load(), g.SelectedFileCount.load(), g.SelectedEntryCount.load()};
    };
    auto recount = [&] { return RecountSelection(g.Store(), 1); };
    auto setBox = [&](FolderTreeNode* n, Qt::CheckState s) {
        tree->setData(tree->IndexOf(n), int(s), Qt::CheckStateRole);
    };
    // Lists the folder and returns the row of a name, or -1 if it is missing. It changes what the
    // file list shows, so rows obtained earlier are no longer valid.
    auto listRow = [&](FolderTreeNode* folder, const QString& name) {
        w->OnRightTreeWidgetItemShow(tree->IndexOf(folder));
        return RowsByName(list).value(name, -1);
    };
    const SelectionTotals all = recount();
    QCOMPARE(published(), all);
    QVERIFY(all.files >= 8);

    // Unchecking the only checked file unchecks its folder; its parents
    // are partly checked.
    int r = listRow(solo, QStringLiteral("only.bin"));
    QVERIFY(r >= 0);
    list->setData(list->index(r, 0), int(Qt::Unchecked), Qt::CheckStateRole);
    QCOMPARE(int(solo->check), int(Qt::Unchecked));
    QCOMPARE(int(top->check), int(Qt::PartiallyChecked));
    QCOMPARE(published(), recount());
    QCOMPARE(published().files, all.files - 1);
    // Solo's only file has 2,048 bytes, so exactly one file and that many bytes leave the totals.
    QCOMPARE(published().bytes, all.bytes - 2048);

    // Checking the top item marks the whole result.
    setBox(top, Qt::Checked);
    QCOMPARE(published(), all);
    QCOMPARE(int(solo->check), int(Qt::Checked));

    // Nothing but one 2,048-byte file in a folder under the top item.
    setBox(top, Qt::Unchecked);
    QCOMPARE(published(), (SelectionTotals{0, 0, 0}));
    QVERIFY(w->SummaryLabel->text().contains(QStringLiteral("files found in")));
    r = listRow(solo, QStringLiteral("only.bin"));
    list->setData(list->index(r, 0), int(Qt::Checked), Qt::CheckStateRole);
    QCOMPARE(published(), recount());
    // One checked file marks two folders, Solo and the top item above it, although the top item is
    // only partly checked.
    QCOMPARE(w->SummaryLabel->text(), QStringLiteral("Marked 2 KB in 1 file(s) in 2 folder(s)"));
    QCOMPARE(int(docs->check), int(Qt::Unchecked));

    // The header box checks the listed rows; unchecking a folder row
    // unchecks what is under it.
    w->OnRightTreeWidgetItemShow(tree->IndexOf(docs));
    // Acts on the rows listed at this moment, which is why Docs is shown first.
    w->OnHeaderCheckBoxClicked(true);
    QCOMPARE(int(docs->check), int(Qt::Checked));
    QCOMPARE(published(), recount());
    r = RowsByName(list).value(QStringLiteral("Inner Folder"), -1);
    QVERIFY(r >= 0);
    list->setData(list->index(r, 0), int(Qt::Unchecked), Qt::CheckStateRole);
    QCOMPARE(int(NodeByPath(tree, QStringLiteral("Docs/Inner Folder"))->check), int(Qt::Unchecked));
    QCOMPARE(int(docs->check), int(Qt::PartiallyChecked));
    QCOMPARE(published(), recount());

    // After a save everything is unmarked; checking again counts again.
    SetAllChecks(g.Store(), kUnchecked, 1);
    w->UnmarkAllAfterSave();
    QCOMPARE(published(), (SelectionTotals{0, 0, 0}));
    QCOMPARE(int(top->check), int(Qt::Unchecked));
    setBox(solo, Qt::Checked);
    // Bytes, files and folders: 2,048 in one file, with Solo and the top item as the two folders,
    // as in the label text earlier.
    QCOMPARE(published(), (SelectionTotals{2048, 1, 2}));
    QCOMPARE(published(), recount());
    // While a worker runs a box does not change the entries.
    g.SetWorkerStarted();
    setBox(top, Qt::Checked);
    g.SetWorkerEnded();
    // The refused change must leave no trace: the totals are still those of Solo alone, and the
    // top item shows partly checked instead of the requested state.
    QCOMPARE(published(), (SelectionTotals{2048, 1, 2}));
    QCOMPARE(int(top->check), int(Qt::PartiallyChecked));
}

void TestResultViews::hostileNamesStayPlainText()
{
    // The patch below swaps two bytes for two, 67 01 for 3C 00 and 66 01 for 3E 00, so nothing in
    // the image moves. The four backslashes in the source become two in the script and, inside
    // bash's double quotes, one, so Python reads a zero byte.
    const QString img = scratch_.filePath(QStringLiteral("hostile.img"));
    // mtools refuses "<" and ">" in names: the long name is written with
    // stand-ins and the image patched (UTF-16LE U+0167 and U+0166 become
    // "<" and ">"; the short name and its checksum stay as they are).
    QVERIFY(Run(QStringLiteral("cd '%1'; truncate -s 4M hostile.img; mkfs.fat -F 12 -n HOSTILE hostile.img >/dev/null;"
                               "printf x > x; mcopy -i hostile.img x '::\u0167b\u0166x\u0167b\u0166.txt';"
                               "mcopy -i hostile.img x '::&lt;i&gt;.txt';"
                               "python3 -c \"import sys; p='hostile.img'; d=open(p,'rb').read();"
                               "d=d.replace(bytes([0x67,1]),b'<\\\\0').replace(bytes([0x66,1]),b'>\\\\0');"
                               "open(p,'wb').write(d)\"")
                    .arg(scratch_.path())));
    const QStringList before = QDir(QDir::tempPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    ScanResults* w = ScanImage(img);
    QVERIFY(w);
    FileListModel* m = w->FileList->Model();
    const QMap<QString, int> rows = RowsByName(m);
    // This name already looks like escaped markup. It must be listed letter for letter and not
    // turned into "<i>.txt".
    QVERIFY2(rows.contains(QStringLiteral("&lt;i&gt;.txt")), qPrintable(rows.keys().join(u'|')));
    QVERIFY2(rows.contains(QStringLiteral("<b>x<b>.txt")), qPrintable(rows.keys().join(u'|')));
    for (auto it = rows.begin(); it != rows.end(); ++it) {
        // A tool tip shows the name as it stands, tags and entities included.
        const QString tip = m->data(m->index(*it, 0), Qt::ToolTipRole).toString();
        QTextDocument doc;
        doc.setHtml(tip);
        // Either form of tool tip is accepted. If Qt would treat the text as rich text, it is
        // rendered first and the visible result must equal the name; otherwise the tip itself
        // must.
        if (Qt::mightBeRichText(tip)) QCOMPARE(doc.toPlainText(), it.key());
        else QCOMPARE(tip, it.key());
    }
    QCOMPARE(w->SummaryLabel->textFormat(), Qt::PlainText);
    QCOMPARE(QDir(QDir::tempPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
}

void TestResultViews::fileTypeTree()
{
    ScanResults* w = ScanImage(image_);
    QVERIFY(w);
    FoundItemStore& store = App().Store();
    FolderTreeModel model;
    // Builds the tree into a separate model from the store the scan has filled, so the window's
    // own folder tree is not touched.
    BuildFileTypeTree(model, store, QStringLiteral("VIEWS"), 1, QIcon());
    QCOMPARE(model.rowCount(), 1);
    FolderTreeNode* root = model.Root()->children.front().get();
    QCOMPARE(root->name, QStringLiteral("VIEWS"));
    QStringList categories;
    for (auto& c : root->children) categories << c->name;
    // The fixed order, whatever the hash seed of this process.
    QVERIFY2(categories == (QStringList{"Video", "Document", "Text", "Miscellaneous", "Photos"}), qPrintable(categories.join(',')));
    // Photos is last in the order just checked, hence index 4. The type folders below it are
    // newest first, so children[0] is the GIF folder.
    FolderTreeNode* photos = root->children[4].get();
    QStringList types;
    for (auto& t : photos->children) types << t->name.toUpper();
    // Found as JPG, PNG, GIF: newest first.
    QCOMPARE(types.size(), 3);
    QVERIFY2(types[0].contains("GIF") && types[1].contains("PNG") && types[2].contains("JP"), qPrintable(types.join(',')));
    QCOMPARE(photos->level, 1);
    QCOMPARE(photos->children[0]->level, 2);
    QCOMPARE(photos->children[0]->parentId, std::uint32_t(kCategoryPhotos));

    // Unchecking the one GIF file: its type folder unchecked, the category
    // and the root partly checked.
    FoundItemRef* gif = nullptr;
    for (std::uint32_t i = 0; i < store.EntryCount(); ++i)
        if (store.EntryAt(i)->NameText() == QLatin1String("z.gif")) gif = store.EntryAt(i);
    QVERIFY(gif);
    // Changes the check of view 2 directly in the store. The nodes do not follow until
    // SyncFileTypeChecks reads the store again, so each change here is followed by that call.
    gif->SetCheckCode(2, kUnchecked);
    SyncFileTypeChecks(model, store);
    QCOMPARE(int(photos->children[0]->check), int(Qt::Unchecked));
    QCOMPARE(int(photos->check), int(Qt::PartiallyChecked));
    QCOMPARE(int(root->check), int(Qt::PartiallyChecked));
    // Counted with the GIF already unchecked, so checking the whole category must add exactly one
    // file.
    const SelectionTotals before = RecountSelection(store, 2);
    // Checking the category checks every typed file under it.
    SetFileTypeNodeCheck(store, *photos, kChecked);
    SyncFileTypeChecks(model, store);
    QCOMPARE(int(root->check), int(Qt::Checked));
    QCOMPARE(RecountSelection(store, 2).files, before.files + 1);
    // One for the root, then one for each category plus its type folders; Photos alone adds 1 + 3
    // = 4. With everything checked, each of these folders counts as marked.
    std::uint32_t nodes = 1;
    for (auto& c : root->children) nodes += 1 + std::uint32_t(c->children.size());
    QCOMPARE(MarkedFileTypeFolders(model), nodes);
    SetFileTypeNodeCheck(store, *root, kUnchecked);
    SyncFileTypeChecks(model, store);
    QCOMPARE(MarkedFileTypeFolders(model), 0u);
    QCOMPARE(RecountSelection(store, 2).files, 0u);
}

void TestResultViews::discRootShowsDriveAndLabel_data()
{
    // An empty root or nested text means that this part is not checked for the row.
    QTest::addColumn<QString>("image");
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("nested");
    QTest::newRow("xorriso ISO") << "opt-joliet-boot.iso" << "CD-ROM Drive-JOLIETVOL" << "";
    // hformat, hmkdir :Docs, :Docs:Inner, hcopy (hls -R lists Inner in Docs).
    QTest::newRow("HFS volume") << "opt-hfs-vol.img" << "" << "Docs/Inner";
}

void TestResultViews::discRootShowsDriveAndLabel()
{
    QFETCH(QString, image);
    QFETCH(QString, root);
    QFETCH(QString, nested);
    const QString path = pagetest::Media(image.toLatin1().constData());
    QVERIFY2(QFileInfo::exists(path), qPrintable(path));
    QString error;
    QVERIFY2(UseDiscImage(path, &error), qPrintable(error));
    auto* w = qobject_cast<ScanResults*>(RecreateResultsWindow(&caller_));
    QVERIFY(w);
    EndWatch watch(w);
    w->StartScan();
    QVERIFY(WaitForEnd(w, watch));
    FolderTreeNode* top = NodeByPath(w->FolderTree->Model(), QString());
    QVERIFY(top);
    QCOMPARE(w->FolderTree->Model()->rowCount(), 1);
    if (!root.isEmpty()) QCOMPARE(top->name, root);
    QVERIFY(top->icon != 0);
    if (!nested.isEmpty()) {
        // Each folder hangs under its own parent.
        std::vector<FolderTreeNode*> pending{top};
        FolderTreeNode* found = nullptr;
        const QString first = nested.section(u'/', 0, 0), second = nested.section(u'/', 1, 1);
        while (!pending.empty() && !found) {
            FolderTreeNode* n = pending.back();
            pending.pop_back();
            if (n->name == second) found = n;
            for (auto& c : n->children) pending.push_back(c.get());
        }
        QVERIFY2(found, qPrintable(nested));
        QCOMPARE(found->parent->name, first);
        // Docs must itself lie below the top item's level. Were it a second top item, its parent
        // would be the same hidden root as the parent of top.
        QVERIFY(found->parent->parent != nullptr && found->parent->parent != top->parent);
    }
    // The file list shows the root's content.
    QVERIFY(w->FileList->Model()->RowCount() > 0);
    // The scanner's lists are freed before the scanner is deleted, and the pointer is cleared so
    // that nothing later reaches the deleted object. The window stays for cleanup().
    if (auto* scanner = qobject_cast<ScannerBase*>(App().CdScanner)) scanner->FreeScanLists();
    delete App().CdScanner;
    App().CdScanner = nullptr;
    ForgetDiscImage();
}

void TestResultViews::stoppedFillKeepsItsRows()
{
    auto* w = qobject_cast<ScanResults*>(RecreateResultsWindow(&caller_));
    QVERIFY(w);
    FoundItemStore& store = App().Store();
    // The window is made the store's sink before any entry is added and is released at the end,
    // before cleanup() deletes it.
    store.SetResultsSink(w);
    store.AddRootEntry(2, QStringLiteral("Data (E:)"));
    // Three full slices and five more rows, so that the full fill also has to handle an incomplete
    // last slice, and a stopped fill clearly differs from a finished one.
    const std::uint32_t files = 3 * ScanResults::FillSliceRows + 5;
    for (std::uint32_t i = 0; i < files; ++i) {
        FoundItemRecord r;
        r.Id = 100 + i;
        r.ParentId = kNtfsRootId;
        r.Attributes = kAttrFile;
        r.Size = i;
        const QString name = QStringLiteral("f%1.bin").arg(i);
        store.AddFoundEntry(r, reinterpret_cast<const char16_t*>(name.utf16()), 2);
    }
    // A full fill lists every file.
    w->FillFileList(kNtfsRootId);
    QCOMPARE(w->FileList->Model()->RowCount(), int(files));
    // "Stop showing items" during the fill: the rows made so far stay.
    QTimer::singleShot(0, w, [w] { w->ItemStopButton->click(); });
    w->FillFileList(kNtfsRootId);
    QCOMPARE(w->FileList->Model()->RowCount(), ScanResults::FillSliceRows);
    QVERIFY(!App().ListFillBusy);
    // isHidden() asks about the button's own state. isVisible() would say little here, because
    // this test never calls show() on the window.
    QVERIFY(w->ItemStopButton->isHidden());
    QVERIFY(w->BackButton->isEnabled());
    store.ReleaseResultsSink(w);
}

void TestResultViews::sizesAndDatesSortByValue()
{
    auto* w = qobject_cast<ScanResults*>(RecreateResultsWindow(&caller_));
    QVERIFY(w);
    // No scan runs in this test to set the source, so it is set by hand to match the NTFS records
    // added below.
    w->ResultsSource = EntrySource::Ntfs;
    FoundItemStore& store = App().Store();
    store.SetResultsSink(w);
    store.AddRootEntry(2, QStringLiteral("Data (E:)"));
    // FILETIMEs: Jan 2019, Apr 2020, Dec 2018 (text order differs from value order).
    const struct {
        const char16_t* name;
        std::uint64_t size;
        // 5 GiB does not fit in 32 bits: cut to that width it would equal 1 GiB, so the size order
        // also shows that the full value is compared.
        std::uint64_t time;
    } files[] = {{u"five.bin", 5ull << 30, 131907744000000000ull},
                 {u"one.bin", 1ull << 30, 132301728000000000ull},
                 {u"small.bin", 100, 131880960000000000ull}};
    std::uint32_t id = 100;
    for (const auto& f : files) {
        FoundItemRecord r;
        r.Id = id++;
        r.ParentId = kNtfsRootId;
        r.Attributes = kAttrFile;
        r.Size = f.size;
        r.Origin = kOriginNtfsRecord;
        r.ModifiedTime = r.CreatedTime = f.time;
        store.AddFoundEntry(r, f.name, 2);
    }
    w->FillFileList(kNtfsRootId);
    FileListModel* m = w->FileList->Model();
    auto order = [m] {
        QStringList names;
        for (int r = 0; r < m->RowCount(); ++r) names << m->Text(r, 0);
        return names;
    };
    m->sort(FileListModel::SizeColumn, Qt::AscendingOrder);
    QCOMPARE(order(), (QStringList{"small.bin", "one.bin", "five.bin"}));
    QCOMPARE(m->Text(2, FileListModel::SizeColumn), QStringLiteral("5 GB"));
    m->sort(FileListModel::ModifiedColumn, Qt::AscendingOrder);
    // By date the order is Dec 2018, Jan 2019, Apr 2020. Sorted as text it would be Apr, Dec, Jan,
    // which puts one.bin first instead of last.
    QCOMPARE(order(), (QStringList{"small.bin", "five.bin", "one.bin"}));
    QVERIFY(m->Text(2, FileListModel::ModifiedColumn).startsWith(QStringLiteral("Apr ")));
    store.ReleaseResultsSink(w);
}

// Creates the QApplication that widgets need and runs the tests. The moc output is included below
// it because classes with Q_OBJECT are defined in this source file and not in a header.
QTEST_MAIN(TestResultViews)
#include "tst_result_views.moc"
