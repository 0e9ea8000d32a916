// Recover on the results page: the refusals of the hand-off, the
// destination checks, which rows count as marked, real saves of a
// mkfs.fat image through the window compared with what mtools copies out,
// the save of a whole disc whose roots share a volume name, and a save
// after a scan that could not read a folder's sector.

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <QtTest>
#include <sys/mount.h>

#include "results/views/CheckStates.h"
#include "saving/thread/QSavingFilesThread.h"
#include "saving/widgets/QSavingProgress.h"
#include "saving/widgets/SavingDialogs.h"
#include "tests/results/window/ScanResultsTestSupport.h"
#include "ui/kit/NoticeDialogs.h"
#include "ui/kit/ResultTrees.h"

using namespace resultstest;

class HandoffCaller : public QObject {
    Q_OBJECT
public slots:
    void OnThisPage() {}
};

namespace {

bool Run(const QString& script)
{
    QProcess p;
    p.start(QStringLiteral("bash"), {QStringLiteral("-c"), QStringLiteral("set -e; export MTOOLS_SKIP_CHECK=1; ") + script});
    return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

FolderTreeNode* NodeByPath(FolderTreeModel* model, const QString& path)
{
    FolderTreeNode* node = model->Root()->children.empty() ? nullptr : model->Root()->children.front().get();
    if (!node || path.isEmpty()) return node;
    for (const QString& part : path.split(u'/')) {
        FolderTreeNode* next = nullptr;
        for (auto& c : node->children)
            if (c->name == part) next = c.get();
        if (!next) return nullptr;
        node = next;
    }
    return node;
}

// A tmpfs of its own at a temporary folder (root may mount one).
struct SmallFs {
    explicit SmallFs(const char* size)
    {
        ok = dir.isValid() && ::mount("tmpfs", QFile::encodeName(dir.path()).constData(), "tmpfs", 0, size) == 0;
    }
    ~SmallFs()
    {
        if (ok) ::umount2(QFile::encodeName(dir.path()).constData(), MNT_DETACH);
    }
    QTemporaryDir dir;
    bool ok = false;
};

// Answers every name-clash question of a save with Rename, noting it as
// "name>new name", notes whether the progress dialog was shown and every
// folder line (its second line) it showed.
class ClashAnswers : public QObject {
public:
    ClashAnswers()
    {
        timer_.setInterval(5);
        connect(&timer_, &QTimer::timeout, this, [this] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (auto* p = qobject_cast<QSavingProgress*>(top); p && p->isVisible() && !progressSeen) {
                    progressSeen = true;
                    connect(p->prgMsg2, &QTextEdit::textChanged, this, [this, p] {
                        if (!p->prgMsg2->toPlainText().isEmpty()) folderLines.insert(p->prgMsg2->toPlainText());
                    });
                }
                auto* d = qobject_cast<FileExistDlg*>(top);
                if (!d || !d->isVisible()) continue;
                asked << d->FileNameValueLabel->text() + u'>' + d->RenameToValueLabel->text();
                d->RenameBtn->click();
            }
        });
        timer_.start();
    }
    void Stop() { timer_.stop(); }
    QStringList asked;
    bool progressSeen = false;
    QSet<QString> folderLines;

private:
    QTimer timer_;
};

}  // namespace

class TestRecoverHandoff : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void refusalsStartNothing();
    void destinationOnTheSourceOrTooSmall();
    void wholeResultAndCheckedRows();
    void saveTwoFoldersWithAClash();
    void fullDestinationKeepsFailedFilesChecked();
    void longListsGoToAReportBesideTheSavedData();
    void contextMenuSavesTheSelectedRow();
    void wholeDiscAsksNoNameClashQuestion();
    void unreadableFolderSectorIsNoCleanSuccess();
    void guessedBytesAreToldApartFromMissingOnes_data();
    void guessedBytesAreToldApartFromMissingOnes();

private:
    ScanResults* ScanImage(const QString& image);
    ScanResults* ScanChosen();
    // Runs the destination dialog as a user choosing `folder` (empty:
    // Start Saving without a folder) and pressing Start Saving.
    void ChooseDestination(const QString& folder);
    bool WaitForSave(ScanResults* w);

    ScratchSettings* settings_ = nullptr;
    pagetest::MessageCatcher* messages_ = nullptr;
    HandoffCaller caller_;
    QTemporaryDir scratch_;
    QString image_;
    QString full_;
    std::unique_ptr<RealScanners> scanners_;
    int destinationRuns_ = 0;
};

void TestRecoverHandoff::initTestCase()
{
    settings_ = new ScratchSettings;
    QVERIFY(scratch_.isValid());
    image_ = scratch_.filePath(QStringLiteral("save.img"));
    full_ = scratch_.filePath(QStringLiteral("many.img"));
    // A: a small file and one of 700,000 bytes; B: a file and a folder
    // with one file; C and the root: files that are not marked.
    QVERIFY(Run(QStringLiteral(
                    "cd '%1'; truncate -s 16M save.img; mkfs.fat -F 16 -n SAVE save.img >/dev/null;"
                    "printf 'hello, A' > a.txt; head -c 700000 /dev/urandom > big.bin; head -c 3000 /dev/urandom > b1.bin;"
                    "printf 'deep file' > c.txt; head -c 5000 /dev/urandom > c.bin; printf root > r.txt;"
                    "mmd -i save.img ::A ::B ::B/Sub ::C;"
                    "mcopy -m -i save.img a.txt big.bin ::A/; mcopy -m -i save.img b1.bin ::B/;"
                    "mcopy -m -i save.img c.txt ::B/Sub/; mcopy -m -i save.img c.bin ::C/; mcopy -m -i save.img r.txt ::;"
                    // 300 files of 100 bytes: 30 KB marked, 300 pages on a tmpfs.
                    "truncate -s 16M many.img; mkfs.fat -F 16 -n MANY many.img >/dev/null; mkdir many;"
                    "for i in $(seq -w 1 300); do head -c 100 /dev/urandom > many/f$i.bin; done;"
                    "mmd -i many.img ::D; mcopy -i many.img many/* ::D/")
                    .arg(scratch_.path())));
}

void TestRecoverHandoff::cleanupTestCase()
{
    pagetest::ForgetMachine();
    delete settings_;
}

void TestRecoverHandoff::init()
{
    GlobalApp& g = App();
    g.UiScale = 1.0f;
    g.DiscSourceFlag = 0;
    g.SaveZipEnabled = 0;
    g.SaveZipMode = 0;
    g.SaveRecoveryOption = 1;
    g.SaveFilterList.clear();
    g.RecoveryCategoryFlags = {1, 0, 0, 0, 0, 0, 0, 0};
    g.BuildSelectedExtensionList();
    Services() = ServiceMakers{};
    RegisterResultsServices();
    messages_ = new pagetest::MessageCatcher;
    scanners_ = std::make_unique<RealScanners>();
    destinationRuns_ = 0;
}

void TestRecoverHandoff::cleanup()
{
    GlobalApp& g = App();
    ScanResults::SetDestinationRunner({});
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<MsgInfoDlg*>(w)) w->close();
    if (auto* w = qobject_cast<ScanResults*>(g.ResultsWindow)) {
        EndWatch watch(w);
        if (w->ScanRunning()) {
            g.RequestStop();
            WaitForEnd(w, watch);
        }
        w->TearDownPage();
        delete w;
    }
    g.ResultsWindow = nullptr;
    g.SetWorkerEnded();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    scanners_.reset();
    delete messages_;
    messages_ = nullptr;
    settings_->Clear();
    OpenInfoSettings()->clear();
    Services() = ServiceMakers{};
}

ScanResults* TestRecoverHandoff::ScanImage(const QString& image)
{
    pagetest::UseMachine(QStringLiteral("disk0=%1").arg(image));
    DriveNode* node = FirstVolume();
    if (!node) return nullptr;
    Choose(node);
    return ScanChosen();
}

// A new results window's scan of the chosen source, its end message
// closed; null when no window is made or its scan does not end.
ScanResults* TestRecoverHandoff::ScanChosen()
{
    auto* w = qobject_cast<ScanResults*>(RecreateResultsWindow(&caller_));
    if (!w) return nullptr;
    w->show();
    {
        EndWatch watch(w);
        w->StartScan();
        if (!WaitForEnd(w, watch)) return nullptr;
    }
    for (QWidget* top : QApplication::topLevelWidgets())
        if (qobject_cast<MsgInfoDlg*>(top)) top->close();
    return w;
}

void TestRecoverHandoff::ChooseDestination(const QString& folder)
{
    ScanResults::SetDestinationRunner([this, folder](QSavingMainWindow& d) {
        ++destinationRuns_;
        QSavingMainWindow::SetFolderChooser([folder](QWidget*) { return folder; });
        d.BrowseButton->click();
        QSavingMainWindow::SetFolderChooser({});
        d.StartRecoveryButton->setEnabled(true);
        d.StartRecoveryButton->click();
        return d.result();
    });
}

bool TestRecoverHandoff::WaitForSave(ScanResults* w)
{
    QElapsedTimer t;
    t.start();
    while (w->SavingThread->isRunning() || w->SavingProgressDialog || App().WorkerBusy()) {
        if (t.elapsed() > 60000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    QCoreApplication::processEvents();
    return true;
}

void TestRecoverHandoff::refusalsStartNothing()
{
    ScanResults* w = ScanImage(image_);
    QVERIFY(w);
    GlobalApp& g = App();
    FolderTreeModel* tree = w->FolderTree->Model();
    FolderTreeNode* top = NodeByPath(tree, QString());
    QVERIFY(top);
    QTemporaryDir out;

    // Nothing marked.
    ChooseDestination(out.path());
    tree->setData(tree->IndexOf(top), int(Qt::Unchecked), Qt::CheckStateRole);
    messages_->Clear();
    w->OnRecover();
    QTRY_COMPARE(messages_->Texts().size(), 1);
    QVERIFY(messages_->Last().startsWith(QStringLiteral("No files selected.")));
    QVERIFY(messages_->Last().contains(QStringLiteral("Select files/folders in the scan result, that you wish to recover.")));
    QCOMPARE(destinationRuns_, 0);
    tree->setData(tree->IndexOf(top), int(Qt::Checked), Qt::CheckStateRole);

    // A worker running.
    messages_->Clear();
    g.SetWorkerStarted();
    w->OnRecover();
    g.SetWorkerEnded();
    QTRY_COMPARE(messages_->Texts().size(), 1);
    QCOMPARE(messages_->Last(), QStringLiteral("Application Running !!\nPlease halt the current process to Exit."));
    QCOMPARE(destinationRuns_, 0);

    // Close, and a close by the window manager: nothing starts.
    messages_->Clear();
    const struct {
        bool closeButton;
    } ends[] = {{true}, {false}};
    for (const auto& e : ends) {
        ScanResults::SetDestinationRunner([&](QSavingMainWindow& d) {
            ++destinationRuns_;
            if (e.closeButton) {
                d.CloseButton->click();
                return d.result();
            }
            d.show();
            d.close();
            return d.result();
        });
        w->OnRecover();
        QVERIFY(!w->SavingThread->isRunning());
    }
    QCOMPARE(destinationRuns_, 2);
    // The destination dialogs do not stay behind.
    QCOMPARE(w->findChildren<QSavingMainWindow*>().size(), 0);

    // Start Saving with no folder.
    ChooseDestination(QString());
    w->OnRecover();
    QTRY_COMPARE(messages_->Texts().size(), 1);
    QCOMPARE(messages_->Last(), QStringLiteral("Choose a valid destination to save data."));
    QVERIFY(!w->SavingThread->isRunning());

    // The context menu with no selected row does nothing, checked rows or not.
    destinationRuns_ = 0;
    w->FileList->clearSelection();
    w->OnRecoverFilesOnRightClick();
    QCOMPARE(destinationRuns_, 0);
    QCOMPARE(messages_->Texts().size(), 1);
    QCOMPARE(QDir(out.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size(), 0);
}

void TestRecoverHandoff::destinationOnTheSourceOrTooSmall()
{
    ScanResults* w = ScanImage(image_);
    QVERIFY(w);
    // Too little room: a 64 KiB tmpfs for about 720 KB marked.
    SmallFs small("size=64k");
    if (!small.ok) QSKIP("this machine does not let the test mount a tmpfs");
    ChooseDestination(small.dir.path());
    messages_->Clear();
    w->OnRecover();
    QTRY_COMPARE(messages_->Texts().size(), 1);
    QCOMPARE(messages_->Last(), QStringLiteral("Not Enough Space Available"));
    QVERIFY(!w->SavingThread->isRunning());

    // The scanned image mounted through a loop device: a folder on it is
    // on the source.
    QTemporaryDir mountPoint;
    if (!Run(QStringLiteral("mount -o loop '%1' '%2'").arg(image_, mountPoint.path())))
        QSKIP("this machine has no loop devices for the test");
    ChooseDestination(mountPoint.path());
    messages_->Clear();
    w->OnRecover();
    QTRY_COMPARE(messages_->Texts().size(), 1);
    QCOMPARE(messages_->Last(),
             QStringLiteral("Source and destination volume are same. Please select another location as destination."));
    QVERIFY(!w->SavingThread->isRunning());
    QVERIFY(Run(QStringLiteral("umount '%1'").arg(mountPoint.path())));
}

void TestRecoverHandoff::wholeResultAndCheckedRows()
{
    ScanResults* w = ScanImage(image_);
    QVERIFY(w);
    GlobalApp& g = App();
    // Everything found is marked after the scan.
    QCOMPARE(w->ViewSelection.bytes, g.FoundBytesTotal.load());
    QCOMPARE(int(ScanResults::WholeResultFor(w->ViewSelection.bytes)), 1);
    QCOMPARE(int(ScanResults::WholeResultFor(w->ViewSelection.bytes - 1)), 0);
    g.DiscSourceFlag = 1;
    QCOMPARE(int(ScanResults::WholeResultFor(w->ViewSelection.bytes)), 0);
    g.DiscSourceFlag = 0;

    // The checked rows of folder A, one file unchecked.
    FolderTreeModel* tree = w->FolderTree->Model();
    w->OnRightTreeWidgetItemShow(tree->IndexOf(NodeByPath(tree, QStringLiteral("A"))));
    FileListModel* list = w->FileList->Model();
    QCOMPARE(list->RowCount(), 2);
    QSet<std::uint32_t> expected;
    for (int r = 0; r < list->RowCount(); ++r) {
        if (list->Text(r, FileListModel::NameColumn) == QLatin1String("a.txt"))
            list->setData(list->index(r, 0), int(Qt::Unchecked), Qt::CheckStateRole);
        else
            expected.insert(list->Text(r, FileListModel::IdColumn).toUInt());
    }
    QCOMPARE(expected.size(), 1);
    QCOMPARE(w->CheckedRowIds(), expected);
    QCOMPARE(int(ScanResults::WholeResultFor(w->ViewSelection.bytes)), 0);
}

void TestRecoverHandoff::saveTwoFoldersWithAClash()
{
    ScanResults* w = ScanImage(image_);
    QVERIFY(w);
    GlobalApp& g = App();
    FolderTreeModel* tree = w->FolderTree->Model();
    FolderTreeNode* top = NodeByPath(tree, QString());
    tree->setData(tree->IndexOf(top), int(Qt::Unchecked), Qt::CheckStateRole);
    for (const char* folder : {"A", "B"}) {
        FolderTreeNode* n = NodeByPath(tree, QString::fromLatin1(folder));
        QVERIFY(n);
        tree->setData(tree->IndexOf(n), int(Qt::Checked), Qt::CheckStateRole);
    }
    QCOMPARE(w->ViewSelection.files, 4u);

    // The destination already holds A/a.txt.
    QTemporaryDir dest;
    QVERIFY(QDir(dest.path()).mkpath(QStringLiteral("#Root/A")));
    {
        QFile old(dest.filePath(QStringLiteral("#Root/A/a.txt")));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    ClashAnswers answers;
    ChooseDestination(dest.path());
    w->OnRecover();
    QVERIFY(WaitForSave(w));
    answers.Stop();
    QCOMPARE(answers.asked, QStringList{QStringLiteral("a.txt>Copy1_a.txt")});
    QVERIFY(answers.progressSeen);
    // The folder line names the folder from the destination on, "#Root"
    // once.
    QVERIFY(!answers.folderLines.isEmpty());
    for (const QString& line : answers.folderLines)
        QVERIFY2(QRegularExpression(QStringLiteral("^Folder: #Root(/[AB](/Sub)?)?$")).match(line).hasMatch(),
                 qPrintable(line));

    // The saved tree equals what mtools copies of the two folders.
    QTemporaryDir copy;
    QVERIFY(Run(QStringLiteral("mcopy -s -m -i '%1' ::A ::B '%2/'").arg(image_, copy.path())));
    QMap<QString, QByteArray> expected = FilesUnder(copy.path());
    QCOMPARE(expected.size(), 4);
    expected.insert(QStringLiteral("A/Copy1_a.txt"), expected.value(QStringLiteral("A/a.txt")));
    expected.insert(QStringLiteral("A/a.txt"), QByteArray("old"));
    QCOMPARE(FilesUnder(dest.filePath(QStringLiteral("#Root"))), expected);
    QCOMPARE(QDir(dest.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{"#Root"});

    // The file saved under another name is named at the end.
    QTRY_COMPARE(messages_->Texts().size(), 1);
    const QString report = messages_->Last();
    QVERIFY2(report.startsWith(QStringLiteral("Some files were saved under another name.")), qPrintable(report));
    QVERIFY2(report.contains(QStringLiteral("4 files saved (1 under another name)")), qPrintable(report));
    QVERIFY2(report.contains(QStringLiteral("#Root/A/Copy1_a.txt: named \"a.txt\" on the medium")), qPrintable(report));
    // Saved files are unchecked; the boxes and totals follow.
    QCOMPARE(int(NodeByPath(tree, QStringLiteral("A"))->check), int(Qt::Unchecked));
    QCOMPARE(int(NodeByPath(tree, QStringLiteral("B/Sub"))->check), int(Qt::Unchecked));
    SelectionTotals recount;
    {
        auto lock = g.Store().ReadLock();
        recount = RecountSelection(g.Store(), 1);
    }
    QCOMPARE(recount.files, 0u);
    QCOMPARE((SelectionTotals{g.SelectedBytes.load(), g.SelectedFileCount.load(), g.SelectedEntryCount.load()}), recount);
    QVERIFY(w->SummaryLabel->text().contains(QStringLiteral("files found in")));
    QVERIFY(w->RecoverButton->isEnabled());
    QVERIFY(!w->SavingProgressDialog);
}

void TestRecoverHandoff::fullDestinationKeepsFailedFilesChecked()
{
    SmallFs small("size=1m");
    if (!small.ok) QSKIP("this machine does not let the test mount a tmpfs");
    ScanResults* w = ScanImage(full_);
    QVERIFY(w);
    GlobalApp& g = App();
    QCOMPARE(w->ViewSelection.files, 300u);
    ChooseDestination(small.dir.path());
    messages_->Clear();
    w->OnRecover();
    QVERIFY(WaitForSave(w));
    QTRY_COMPARE(messages_->Texts().size(), 1);
    const QString report = messages_->Last();
    QVERIFY2(report.startsWith(QStringLiteral("Some files were not saved completely.")), qPrintable(report));
    // What was written is unchecked, the rest stays checked and is named.
    const QStringList written = QDir(small.dir.filePath(QStringLiteral("#Root/D"))).entryList(QDir::Files);
    QVERIFY(written.size() > 10 && written.size() < 300);
    SelectionTotals recount;
    {
        auto lock = g.Store().ReadLock();
        recount = RecountSelection(g.Store(), 1);
    }
    QVERIFY(recount.files >= 300u - quint32(written.size()));
    QCOMPARE((SelectionTotals{g.SelectedBytes.load(), g.SelectedFileCount.load(), g.SelectedEntryCount.load()}), recount);
    QVERIFY2(report.contains(QStringLiteral("not saved")), qPrintable(report));
    // A file not written is named in the report and its row stays checked.
    FolderTreeModel* tree = w->FolderTree->Model();
    w->OnRightTreeWidgetItemShow(tree->IndexOf(NodeByPath(tree, QStringLiteral("D"))));
    FileListModel* list = w->FileList->Model();
    int checked = 0;
    for (int r = 0; r < list->RowCount(); ++r) {
        const QString name = list->Text(r, FileListModel::NameColumn);
        const bool saved = written.contains(name) &&
                           QFileInfo(small.dir.filePath(QStringLiteral("#Root/D/") + name)).size() == 100;
        QCOMPARE(list->Row(r).check == Qt::Checked, !saved);
        if (!saved) ++checked;
    }
    QVERIFY(checked > 0);
    QCOMPARE(int(NodeByPath(tree, QStringLiteral("D"))->check), int(Qt::PartiallyChecked));
    QVERIFY(w->RecoverButton->isEnabled());
}

void TestRecoverHandoff::longListsGoToAReportBesideTheSavedData()
{
    // Every name of D is taken by an earlier save; the user skips them all.
    QTemporaryDir dest;
    QVERIFY(Run(QStringLiteral("mkdir -p '%1/#Root/D'; cp '%2'/many/* '%1/#Root/D/'").arg(dest.path(), scratch_.path())));
    const QMap<QString, QByteArray> before = FilesUnder(dest.path());
    ScanResults* w = ScanImage(full_);
    QVERIFY(w);
    int asked = 0;
    QTimer answer;
    answer.setInterval(5);
    connect(&answer, &QTimer::timeout, this, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* d = qobject_cast<FileExistDlg*>(top);
            if (!d || !d->isVisible()) continue;
            ++asked;
            d->SkipAllBtn->click();
        }
    });
    answer.start();
    ChooseDestination(dest.path());
    messages_->Clear();
    w->OnRecover();
    QVERIFY(WaitForSave(w));
    answer.stop();
    QCOMPARE(asked, 1);
    QTRY_COMPARE(messages_->Texts().size(), 1);
    const QString message = messages_->Last();
    QVERIFY2(message.startsWith(QStringLiteral("Some files were not saved completely.")), qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("300 files skipped:")), qPrintable(message));
    // The message names 20 of them and the file that names them all.
    const QStringList lines = message.split(u'\n');
    QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^  #Root/D/f\\d{3}\\.bin: "))).size(), 20);
    const QString list = dest.filePath(QStringLiteral("Saving report.txt"));
    QVERIFY2(message.contains(QStringLiteral("280 more not shown here; the whole list is in ") + list), qPrintable(message));
    QFile whole(list);
    QVERIFY(whole.open(QIODevice::ReadOnly));
    const QStringList all = QString::fromUtf8(whole.readAll()).split(u'\n');
    QCOMPARE(all.filter(QRegularExpression(QStringLiteral("^  #Root/D/f\\d{3}\\.bin: a file of that name exists$"))).size(), 300);
    // Nothing else changed in the destination.
    QMap<QString, QByteArray> after = FilesUnder(dest.path());
    after.remove(QStringLiteral("Saving report.txt"));
    QCOMPARE(after, before);
}

void TestRecoverHandoff::contextMenuSavesTheSelectedRow()
{
    ScanResults* w = ScanImage(image_);
    QVERIFY(w);
    FolderTreeModel* tree = w->FolderTree->Model();
    tree->setData(tree->IndexOf(NodeByPath(tree, QString())), int(Qt::Unchecked), Qt::CheckStateRole);
    w->OnRightTreeWidgetItemShow(tree->IndexOf(NodeByPath(tree, QStringLiteral("C"))));
    FileListModel* list = w->FileList->Model();
    QCOMPARE(list->RowCount(), 1);
    QCOMPARE(list->Row(0).check, std::uint8_t(Qt::Unchecked));
    w->FileList->selectionModel()->select(list->index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QTemporaryDir dest;
    ChooseDestination(dest.path());
    w->OnRecoverFilesOnRightClick();
    QVERIFY(WaitForSave(w));
    QCOMPARE(destinationRuns_, 1);
    // The row was checked and saved, and nothing else.
    QTemporaryDir copy;
    QVERIFY(Run(QStringLiteral("mcopy -s -m -i '%1' ::C '%2/'").arg(image_, copy.path())));
    QCOMPARE(FilesUnder(dest.filePath(QStringLiteral("#Root"))), FilesUnder(copy.path()));
    QCOMPARE(list->Row(0).check, std::uint8_t(Qt::Unchecked));
    QVERIFY(messages_->Texts().isEmpty());
}

void TestRecoverHandoff::wholeDiscAsksNoNameClashQuestion()
{
    // xorriso's Rock Ridge and Joliet disc: its ISO 9660, Rock Ridge and
    // Joliet roots are all named JOLIETVOL on the disc.
    QString error;
    QVERIFY2(UseDiscImage(pagetest::Media("opt-joliet-boot.iso"), &error), qPrintable(error));
    ScanResults* w = ScanChosen();
    QVERIFY(w);
    const std::uint32_t found = App().FoundFileCount;
    QVERIFY(found > 0);

    QTemporaryDir dest;
    ClashAnswers answers;
    ChooseDestination(dest.path());
    w->OnRecover();
    QVERIFY(WaitForSave(w));
    answers.Stop();
    ForgetDiscImage();
    QCOMPARE(answers.asked, QStringList());

    // Each name space under a folder of its own, every file saved once.
    QDirIterator tracks(dest.path(), {QStringLiteral("Track 1")}, QDir::Dirs, QDirIterator::Subdirectories);
    QVERIFY(tracks.hasNext());
    const QDir track(tracks.next());
    QCOMPARE(track.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name),
             (QStringList{"Bootable Disc", "JOLIETVOL", "JOLIETVOL (Joliet)", "JOLIETVOL (Rock Ridge)"}));
    const QMap<QString, QByteArray> saved = FilesUnder(dest.path());
    QCOMPARE(std::uint32_t(saved.size()), found);
    for (const QString& path : saved.keys()) QVERIFY2(!path.contains(QLatin1String("/Copy")), qPrintable(path));
    const QString base = QDir(dest.path()).relativeFilePath(track.path()) + u'/';
    QCOMPARE(saved.value(base + QStringLiteral("JOLIETVOL/README.TXT")), QByteArray("optical test tree\n"));
    QCOMPARE(saved.value(base + QStringLiteral("JOLIETVOL (Rock Ridge)/readme.txt")), QByteArray("optical test tree\n"));
    QCOMPARE(saved.value(base + QStringLiteral("JOLIETVOL (Joliet)/readme.txt")), QByteArray("optical test tree\n"));
}

// The first sector of the file or folder at path (8.3 names, upper case,
// each folder before the last name held in its first cluster) of a FAT16
// image; 0 when it is not there. Folders are named as folders.
static std::uint64_t Fat16FirstSector(const QString& image, const QByteArrayList& path, bool folder)
{
    QFile f(image);
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QByteArray boot = f.read(512);
    if (boot.size() != 512) return 0;
    const auto u16 = [](const QByteArray& b, int at) { return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8; };
    const std::uint32_t perCluster = std::uint8_t(boot[13]);
    const std::uint32_t reserved = u16(boot, 14), fats = std::uint8_t(boot[16]), rootEntries = u16(boot, 17);
    const std::uint32_t fatSectors = u16(boot, 22);
    const std::uint64_t root = reserved + std::uint64_t(fats) * fatSectors;
    const std::uint64_t data = root + (rootEntries * 32 + 511) / 512;
    std::uint64_t at = root;
    qint64 bytes = qint64(rootEntries) * 32;
    for (qsizetype part = 0; part < path.size(); ++part) {
        if (!f.seek(qint64(at * 512))) return 0;
        const QByteArray entries = f.read(bytes);
        const QByteArray& name = path[part];
        const qsizetype dot = name.indexOf('.');
        const QByteArray padded =
            dot < 0 ? name.leftJustified(11, ' ') : name.left(dot).leftJustified(8, ' ') + name.mid(dot + 1).leftJustified(3, ' ');
        const bool wantFolder = folder || part + 1 < path.size();
        std::uint64_t next = 0;
        for (int e = 0; e + 32 <= entries.size() && !next; e += 32)
            if (entries.mid(e, 11) == padded && bool(std::uint8_t(entries[e + 11]) & 0x10) == wantFolder)
                next = data + std::uint64_t(u16(entries, e + 26) - 2) * perCluster;
        if (!next) return 0;
        at = next;
        bytes = qint64(perCluster) * 512;
    }
    return at;
}

void TestRecoverHandoff::unreadableFolderSectorIsNoCleanSuccess()
{
    // Folder B's sector fails: its file and subfolder are not found, and
    // everything that is found saves completely. The save still says that
    // what the unreadable sector held may be missing.
    const QString bad = scratch_.filePath(QStringLiteral("badfolder.img"));
    QVERIFY(QFile::copy(image_, bad));
    const std::uint64_t sector = Fat16FirstSector(bad, {"B"}, true);
    QVERIFY(sector > 0);
    pagetest::UseMachine(QStringLiteral("disk0=%1:bad=%2-%2").arg(bad).arg(sector));
    DriveNode* node = FirstVolume();
    QVERIFY(node);
    Choose(node);
    ScanResults* w = ScanChosen();
    QVERIFY(w);
    QVERIFY(App().FoundFileCount > 0);
    QTemporaryDir dest;
    ChooseDestination(dest.path());
    messages_->Clear();
    w->OnRecover();
    QVERIFY(WaitForSave(w));
    // What was found is saved as mtools copies it.
    QTemporaryDir copy;
    QVERIFY(Run(QStringLiteral("mcopy -s -m -i '%1' ::A ::C ::r.txt '%2/'").arg(bad, copy.path())));
    const QMap<QString, QByteArray> saved = FilesUnder(dest.filePath(QStringLiteral("#Root")));
    const QMap<QString, QByteArray> expected = FilesUnder(copy.path());
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) QCOMPARE(saved.value(it.key()), it.value());
    QVERIFY(!saved.contains(QStringLiteral("B/b1.bin")));
    QTRY_COMPARE(messages_->Texts().size(), 1);
    const QString message = messages_->Last();
    QVERIFY2(message.startsWith(QStringLiteral("Files kept in sectors the scan could not read may be missing.")),
             qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("1 sector could not be read.")), qPrintable(message));
}

void TestRecoverHandoff::guessedBytesAreToldApartFromMissingOnes_data()
{
    // The volume's chains are freed in both FATs; with BAD, a sector of
    // A/big.bin 100 KiB into it cannot be read.
    QTest::addColumn<bool>("bad");
    QTest::addColumn<QString>("heading");
    QTest::newRow("chains freed") << false
                                  << QStringLiteral("Some files were written whole, but with guessed bytes that may be "
                                                    "another file's data.");
    QTest::newRow("chains freed, a sector unreadable")
        << true << QStringLiteral("Some files were not saved completely, and some were written whole with guessed bytes.");
}

// A file whose chain is gone is read on where the volume no longer leads:
// every byte is written, some guessed, and the box says so in its heading
// and its list, apart from files that miss bytes; it does not say that
// such a file was not saved completely.
void TestRecoverHandoff::guessedBytesAreToldApartFromMissingOnes()
{
    QFETCH(bool, bad);
    QFETCH(QString, heading);
    const QString freed = scratch_.filePath(QStringLiteral("freed.img"));
    QFile::remove(freed);
    QVERIFY(QFile::copy(image_, freed));
    QVERIFY(Run(QStringLiteral("python3 - '%1' <<'EOF'\n"
                               "import struct, sys\n"
                               "with open(sys.argv[1], 'r+b') as f:\n"
                               "    b = f.read(512)\n"
                               "    bps, res, spf = struct.unpack_from('<H', b, 11)[0], struct.unpack_from('<H', b, 14)[0], struct.unpack_from('<H', b, 22)[0]\n"
                               "    for i in range(b[16]):\n"
                               "        f.seek((res + i * spf) * bps + 4)\n"
                               "        f.write(bytes(spf * bps - 4))\n"
                               "EOF")
                    .arg(freed)));
    const std::uint64_t big = Fat16FirstSector(freed, {"A", "BIG.BIN"}, false);
    QVERIFY(big > 0);
    const std::uint64_t badSector = big + 200;  // bytes 102400-102911 of big.bin
    pagetest::UseMachine(bad ? QStringLiteral("disk0=%1:bad=%2-%2").arg(freed).arg(badSector)
                             : QStringLiteral("disk0=%1").arg(freed));
    DriveNode* node = FirstVolume();
    QVERIFY(node);
    Choose(node);
    ScanResults* w = ScanChosen();
    QVERIFY(w);
    QTemporaryDir dest;
    ChooseDestination(dest.path());
    messages_->Clear();
    w->OnRecover();
    QVERIFY(WaitForSave(w));
    QTRY_COMPARE(messages_->Texts().size(), 1);
    const QString message = messages_->Last();
    QVERIFY2(message.startsWith(heading + u'\n'), qPrintable(message));
    const QStringList lines = message.split(u'\n');
    const QString guessedList = QStringLiteral(
        " written whole, with guessed bytes (read where the volume no longer leads; they may be another file's data):");
    QVERIFY2(lines.filter(QRegularExpression(QStringLiteral("^\\d+ files?") + QRegularExpression::escape(guessedList) + u'$'))
                     .size() == 1,
             qPrintable(message));
    // The guessed ranges are said as such, never as missing data.
    QVERIFY2(!message.contains(QStringLiteral("lost FAT link")), qPrintable(message));
    const QString bigLine = QStringLiteral("  #Root/A/big.bin: guessed at bytes 2048-699999");
    if (!bad) {
        QVERIFY2(lines.contains(bigLine), qPrintable(message));
        QVERIFY2(!message.contains(QStringLiteral("saved in part")), qPrintable(message));
        QVERIFY2(!message.contains(QStringLiteral("not saved completely")), qPrintable(message));
    } else {
        QVERIFY2(lines.contains(QStringLiteral("1 file saved in part:")), qPrintable(message));
        QVERIFY2(lines.contains(bigLine + QStringLiteral("; unreadable at bytes 102400-102911")), qPrintable(message));
    }
    // Every byte of the files read on was written: on this volume, laid
    // out in one run, the guess holds.
    QTemporaryDir copy;
    QVERIFY(Run(QStringLiteral("mcopy -s -m -i '%1' ::A ::B ::C ::r.txt '%2/'").arg(image_, copy.path())));
    const QMap<QString, QByteArray> saved = FilesUnder(dest.filePath(QStringLiteral("#Root")));
    const QMap<QString, QByteArray> expected = FilesUnder(copy.path());
    QCOMPARE(saved.keys(), expected.keys());
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        QByteArray want = it.value();
        if (bad && it.key() == QLatin1String("A/big.bin")) want.replace(102400, 512, QByteArray(512, '\0'));
        QVERIFY2(saved.value(it.key()) == want, qPrintable(it.key()));
    }
}

QTEST_MAIN(TestRecoverHandoff)
#include "tst_recover_handoff.moc"
