// The saving dialogs on their own: the shared frame (scale, pictures,
// dragging, keys), the options dialog over its cases, the three questions'
// answers and the progress dialog's bars, lines and Stop.

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QtTest>
#include <fcntl.h>
#include <unistd.h>

#include "devices/GlobalApp.h"
#include "saving/thread/SavingTypes.h"
#include "saving/widgets/QSavingProgress.h"
#include "saving/widgets/SavingDialogs.h"
#include "saving/writers/SafeName.h"
#include "ui/kit/MessageBoxes.h"

namespace {

// Reads the texts shown in the widget, top to bottom, so a comparison checks both the content and
// the order of what the user sees.
QStringList Rows(const QListWidget* list)
{
    QStringList rows;
    for (int i = 0; i < list->count(); ++i) rows << list->item(i)->text();
    return rows;
}

// App() is one object for the whole process, so options stored by one test would reach the next.
// These values are what the first-use checks expect: zip off, recovery option 1 for "include
// deleted", no patterns and filter mode 0 for Include.
void ResetOptions()
{
    GlobalApp& g = App();
    g.SaveZipEnabled = 0;
    g.SaveZipMode = 0;
    g.SaveRecoveryOption = 1;
    g.SaveFilterList.clear();
    g.SaveFilterMode = 0;
}

// The options dialog as the destination dialog opens it.
struct Options {
    // The three loads fill the widgets from the fields of App() as they stand now. A test that
    // wants other starting values must set those fields before it creates an Options.
    explicit Options(QWidget* parent = nullptr) : dialog(parent)
    {
        dialog.LoadZipOptions();
        dialog.LoadRecoveryOption();
        dialog.LoadFilterList();
    }
    SavingSettingsWindow dialog;
};

// The event goes straight to w, with the point in w's own coordinates, whatever child lies under
// it. sendEvent returns after the handlers have run, so the caller can check their effect on the
// next line.
void Press(QWidget* w, QPoint at, Qt::MouseButton button)
{
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), QPointF(w->mapToGlobal(at)), button, button, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}

}  // namespace

// Qt Test runs the private slots in order of declaration and feeds each row of a _data slot to the
// test of the same name. The tests share the state in App(), which is why it is put back before
// each of them.
class TestSavingDialogs : public QObject {
    Q_OBJECT

private slots:
    // Runs before each data row as well as each test, so the scale set by one frameAtScale row
    // does not carry over to later dialogs.
    void init()
    {
        App().UiScale = 1.0f;
        // A failed check returns from its test at once. If that happens in progressDialog while
        // the worker is marked as started, this line clears the mark for the next test.
        App().SetWorkerEnded();
        ResetOptions();
    }

    void frameAtScale_data();
    void frameAtScale();
    void frameDragAndKeys();
    void optionsDialogCases();
    void clashDialog_data();
    void clashDialog();
    void clashProposalAndClose();
    void stopAndReadErrorDialogs();
    void progressDialog();
    void destinationDialog();
};

// The expected sizes are the sizes at 1.0 times the scale, with the fraction cut off, not rounded.
// At 1.75 the width is 475 * 1.75 = 831.25, so 831, and the button height is 26 * 1.75 = 45.5, so
// 45.
void TestSavingDialogs::frameAtScale_data()
{
    QTest::addColumn<float>("scale");
    QTest::addColumn<QSize>("dialog");
    QTest::addColumn<QRect>("rename");
    QTest::addColumn<int>("logo");
    QTest::addColumn<int>("strip");
    // Folder of the picture set expected at this scale. 1.5 matches 96 * 1.5 = 144 exactly, while
    // 1.75 works out at 168 and still expects the 144 set.
    QTest::addColumn<QString>("set");
    QTest::newRow("1.0") << 1.0f << QSize(475, 205) << QRect(176, 88, 86, 26) << 16 << 30 << "96-DPI";
    QTest::newRow("1.5") << 1.5f << QSize(712, 307) << QRect(264, 132, 129, 39) << 24 << 45 << "144-DPI";
    QTest::newRow("1.75") << 1.75f << QSize(831, 358) << QRect(308, 154, 150, 45) << 28 << 52 << "144-DPI";
    // Between two sets the kit draws the larger set down to the scale.
    QTest::newRow("1.1") << 1.1f << QSize(522, 225) << QRect(193, 96, 94, 28) << 17 << 33 << "120-DPI";
}

void TestSavingDialogs::frameAtScale()
{
    QFETCH(float, scale);
    QFETCH(QSize, dialog);
    QFETCH(QRect, rename);
    QFETCH(int, logo);
    QFETCH(int, strip);
    QFETCH(QString, set);
    // Set before the first dialog is built, so that all three dialogs below are laid out at the
    // row's scale.
    App().UiScale = scale;
    // The dialog gets the address of this answer, so the answer is declared first and outlives it.
    SavingAnswerer::ClashAnswer answer;
    FileExistDlg d(QStringLiteral("a.txt"), QStringLiteral("Copy1_a.txt"), &answer);
    d.show();
    QCOMPARE(d.size(), dialog);
    QCOMPARE(d.RenameBtn->geometry(), rename);
    const auto* logoLabel = d.findChild<QLabel*>(QStringLiteral("TitleStripLogo"));
    const auto* title = d.findChild<QLabel*>(QStringLiteral("TitleStripText"));
    const auto* line = d.findChild<QLabel*>(QStringLiteral("TitleStripLine"));
    // findChild gives null for a name that does not exist, so this check has to come before the
    // labels are used.
    QVERIFY(logoLabel && title && line);
    QCOMPARE(logoLabel->size(), QSize(logo, logo));
    QCOMPARE(title->height(), strip);
    QCOMPARE(title->text(), QStringLiteral("File Existing"));
    // The separator stays one pixel high at every scale in the table, unlike the strip above it.
    QCOMPARE(line->height(), 1);
    // The default button takes the active picture of the chosen set, the
    // others the plain one.
    QVERIFY(d.RenameBtn->styleSheet().contains(set + QStringLiteral("/img_MediumButtonActive.png")));
    QVERIFY(d.SkipBtn->styleSheet().contains(set + QStringLiteral("/img_MediumButton.png")));
    QVERIFY(!d.PixmapLabel->pixmap().isNull());
    QVERIFY(d.windowFlags() & Qt::FramelessWindowHint);
    // Every saving dialog scales its form the same way.
    QSavingProgress p;
    QCOMPARE(p.size(), dialog);
    // The cast cuts the fraction off as the form does: at 1.5 the 375 pixels become 562.5 and then
    // 562.
    QCOMPARE(p.prgMsg2->width(), int(375 * scale));
    QSavingMainWindow m;
    QCOMPARE(m.size(), QSize(int(503 * scale), int(212 * scale)));
}

void TestSavingDialogs::frameDragAndKeys()
{
    GlobalApp& g = App();
    // -1 is not an answer of any of the three buttons (0, 1 and 2), so a value stored by mistake
    // would show.
    int answer = -1;
    AbortSaving d(QStringLiteral("report.doc"), &answer);
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    // The flag belongs to the application, not to the dialog, so it is put in a known state before
    // the first press.
    g.TitleDragActive = false;
    // At scale 1.0 the title strip is 30 pixels high: y = 29 is its last row and y = 30 the first
    // row below it. A left press on the strip starts a drag, and one below it ends the drag.
    Press(&d, QPoint(200, 29), Qt::LeftButton);
    QVERIFY(g.TitleDragActive);
    Press(&d, QPoint(200, 29), Qt::RightButton);  // a right press changes nothing
    QVERIFY(g.TitleDragActive);
    Press(&d, QPoint(200, 30), Qt::LeftButton);
    QVERIFY(!g.TitleDragActive);
    // The earlier right press showed that the flag is not cleared. This one, on the strip with the
    // flag off, shows that it is not set either.
    Press(&d, QPoint(10, 5), Qt::RightButton);
    QVERIFY(!g.TitleDragActive);

    // Escape closes none of the six, and stores nothing.
    int action = 10, forAll = 0;
    SavingAnswerer::ClashAnswer clash;
    QSavingMainWindow destination;
    SavingSettingsWindow settings;
    FileExistDlg exists(QStringLiteral("a.txt"), QStringLiteral("Copy1_a.txt"), &clash);
    QInfoDlg info(&action, &forAll, QStringLiteral("Bad sector"));
    QSavingProgress progress;
    for (QDialog* dialog : std::initializer_list<QDialog*>{&destination, &settings, &d, &exists, &info, &progress}) {
        dialog->show();
        QTest::keyClick(dialog, Qt::Key_Escape);
        // Return is tried too, because a dialog with a default button would normally take it as a
        // click on that button.
        QTest::keyClick(dialog, Qt::Key_Return);
        // The message carries the object name, since the loop would otherwise not tell which
        // dialog had closed.
        QVERIFY2(dialog->isVisible(), qPrintable(dialog->objectName()));
    }
    QCOMPARE(answer, -1);
    QCOMPARE(action, 10);
    QCOMPARE(int(clash.choice), int(SavingAnswerer::ClashChoice::Dismissed));
    // The progress dialog ends only with its run.
    progress.close();
    QVERIFY(progress.isVisible());
    progress.Finish();
    QVERIFY(!progress.isVisible());
}

// The blocks build on each other and must keep their order. The filter stored by the first is
// reloaded by the second, and the zip and recovery values stored by the third are read by the
// fourth, still hold in the fifth and end up in the save request at the bottom.
void TestSavingDialogs::optionsDialogCases()
{
    GlobalApp& g = App();
    {
        // First use.
        Options o;
        SavingSettingsWindow& d = o.dialog;
        QVERIFY(!d.CreateZipCheckBox->isChecked());
        QVERIFY(!d.ZipIndividualRadioButton->isEnabled() && !d.ZipSingleRadionButton->isEnabled());
        QVERIFY(d.IncludeDeletedRadioButton->isChecked());
        QCOMPARE(d.listWidget->count(), 0);
        // Include is checked from filter mode 0 even while it is disabled, so the choice is
        // already made when the first pattern enables the two buttons.
        QVERIFY(d.IncludeButton->isChecked());
        QVERIFY(!d.IncludeButton->isEnabled() && !d.ExcludeButton->isEnabled());
        QCOMPARE(d.AddButton->text(), QStringLiteral("Add"));
        QVERIFY(!d.RemoveButton->isEnabled() && !d.RemoveFileFilterButton->isEnabled());
        QCOMPARE(d.AddFilterComboBox->currentIndex(), 0);
        QCOMPARE(d.AdvancedTabWidget->currentIndex(), 0);
        QCOMPARE(d.PresetFilters.size(), 8);

        // A preset added twice gives its patterns once.
        d.AddFilterComboBox->setCurrentIndex(5);
        d.AddButton->click();
        d.AddButton->click();
        QCOMPARE(Rows(d.listWidget), QStringList({"*.avi", "*.mp4", "*.wmv", "*.mov"}));
        QVERIFY(d.IncludeButton->isEnabled() && d.ExcludeButton->isEnabled() && d.RemoveButton->isEnabled());

        // Typed patterns: empty pieces dropped, spaces trimmed, case kept.
        d.AddFilterComboBox->setEditText(QStringLiteral("*.jpg, *.bmp,,*.JPG"));
        d.AddButton->click();
        QCOMPARE(Rows(d.listWidget), QStringList({"*.avi", "*.mp4", "*.wmv", "*.mov", "*.jpg", "*.bmp", "*.JPG"}));
        // Remove takes the current row only.
        d.listWidget->setCurrentRow(0);
        d.RemoveButton->click();
        QCOMPARE(d.FilterPatterns.first(), QStringLiteral("*.mp4"));
        QCOMPARE(d.FilterPatterns.size(), 6);

        d.ExcludeButton->setChecked(true);
        // OK is the step that copies the list and the mode into App(); Exclude is stored as 1.
        d.OkButton->click();
        QVERIFY(!d.isVisible());
        QCOMPARE(g.SaveFilterList, QStringList({"*.mp4", "*.wmv", "*.mov", "*.jpg", "*.bmp", "*.JPG"}));
        QCOMPARE(int(g.SaveFilterMode), 1);
        // With true as the last argument the list excludes: "notes.txt" matches no pattern and
        // passes, while "photo.jpg" and "scan.bmp" match one and are refused.
        QVERIFY(GlobalApp::ExtensionInList(QStringLiteral("notes.txt"), g.SaveFilterList, true));
        QVERIFY(!GlobalApp::ExtensionInList(QStringLiteral("photo.jpg"), g.SaveFilterList, true));
        QVERIFY(!GlobalApp::ExtensionInList(QStringLiteral("scan.bmp"), g.SaveFilterList, true));
    }
    {
        // Reloaded: the list, "Modify", Exclude checked.
        Options o;
        SavingSettingsWindow& d = o.dialog;
        QCOMPARE(Rows(d.listWidget), g.SaveFilterList);
        // The button reads "Modify" when the dialog opens on a stored list, and "Add" when it
        // opens on an empty one.
        QCOMPARE(d.AddButton->text(), QStringLiteral("Modify"));
        QVERIFY(d.ExcludeButton->isChecked() && d.ExcludeButton->isEnabled());
        QVERIFY(d.RemoveFileFilterButton->isEnabled());
        // Cancel after adding leaves the stored list alone.
        d.AddFilterComboBox->setEditText(QStringLiteral("*.zzz"));
        d.AddButton->click();
        d.CancelButton->click();
        QCOMPARE(g.SaveFilterList.size(), 6);
    }
    {
        // Zip to a single file, stored and shown again.
        Options o;
        SavingSettingsWindow& d = o.dialog;
        // Checking the box enables both modes and picks the individual one by itself, so there is
        // no state with zip on and no mode chosen.
        d.CreateZipCheckBox->setChecked(true);
        QVERIFY(d.ZipIndividualRadioButton->isChecked() && d.ZipSingleRadionButton->isEnabled());
        d.ZipSingleRadionButton->setChecked(true);
        QVERIFY(!d.ZipIndividualRadioButton->isChecked());
        d.DeletedOnlyRadioButton->setChecked(true);
        d.OkButton->click();
        QCOMPARE(int(g.SaveZipEnabled), 1);
        QCOMPARE(int(g.SaveZipMode), 1);
        // "Deleted only" is stored as 2, against the 1 that stood for "include deleted" at first
        // use.
        QCOMPARE(int(g.SaveRecoveryOption), 2);
    }
    {
        Options o;
        SavingSettingsWindow& d = o.dialog;
        QVERIFY(d.CreateZipCheckBox->isChecked() && d.ZipSingleRadionButton->isChecked());
        QVERIFY(d.DeletedOnlyRadioButton->isChecked());
        // Unchecking "Create Zip File" drops the single archive at once,
        // even when the dialog is then cancelled.
        d.CreateZipCheckBox->setChecked(false);
        QVERIFY(!d.ZipIndividualRadioButton->isChecked() && !d.ZipSingleRadionButton->isChecked());
        d.CancelButton->click();
        QCOMPARE(int(g.SaveZipEnabled), 1);
        QCOMPARE(int(g.SaveZipMode), 0);
    }
    {
        // Remove Filter empties the stored list and closes; the other
        // pages' changes are not stored.
        Options o;
        SavingSettingsWindow& d = o.dialog;
        d.show();
        d.CreateZipCheckBox->setChecked(false);
        d.ExcludeDeletedRadioButton->setChecked(true);
        d.RemoveFileFilterButton->click();
        QVERIFY(!d.isVisible());
        // The result is Rejected although the stored filter has just been emptied, so a caller
        // must not read Rejected as "nothing changed".
        QCOMPARE(d.result(), int(QDialog::Rejected));
        QVERIFY(g.SaveFilterList.isEmpty());
        QCOMPARE(int(g.SaveZipEnabled), 1);
        QCOMPARE(int(g.SaveRecoveryOption), 2);
    }
    {
        // A list emptied row by row and OK: no filter at all.
        g.SaveFilterList = QStringList({"*.doc"});
        g.SaveFilterMode = 0;
        Options o;
        SavingSettingsWindow& d = o.dialog;
        d.listWidget->setCurrentRow(0);
        d.RemoveButton->click();
        // Taking out the last row disables the buttons again, as they were before the first
        // pattern was added.
        QVERIFY(!d.IncludeButton->isEnabled() && !d.RemoveButton->isEnabled());
        d.OkButton->click();
        QVERIFY(g.SaveFilterList.isEmpty());
        // An empty list lets a name through even in include mode, where it could otherwise be read
        // as "nothing is included".
        QVERIFY(GlobalApp::ExtensionInList(QStringLiteral("photo.jpg"), g.SaveFilterList, false));
    }
    // The options are the application's: the next save request of any
    // results window takes them.
    g.SaveFilterList = QStringList({"*.jpg"});
    g.SaveFilterMode = 1;
    // The zip and recovery values were not set here but come from the blocks above: zip on and
    // recovery 2 from the single-file block, mode 0 from the box unchecked before Cancel.
    const SavingRequest r = SavingRequest::FromApplication(QStringLiteral("/tmp"), 1, 1, nullptr);
    QCOMPARE(r.filterList, g.SaveFilterList);
    QCOMPARE(int(r.filterMode), 1);
    QCOMPARE(r.zip, true);
    QCOMPARE(int(r.zipMode), 0);
    QCOMPARE(int(r.recoveryOption), 2);
}

void TestSavingDialogs::clashDialog_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("choice");
    QTest::addColumn<int>("decision");
    // A null string leaves the proposed name alone, while an empty one clears the field. "rename
    // emptied" needs that difference, so its "" must not become QString().
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("name");
    using C = SavingAnswerer::ClashChoice;
    QTest::newRow("skip") << "SkipBtn" << int(C::Skip) << 0 << QString() << "Copy1_a.txt";
    QTest::newRow("skip all") << "SkipAllBtn" << int(C::SkipAll) << 1 << QString() << "Copy1_a.txt";
    QTest::newRow("rename") << "RenameBtn" << int(C::Rename) << 2 << QString() << "Copy1_a.txt";
    QTest::newRow("rename edited") << "RenameBtn" << int(C::Rename) << 2 << "b.txt" << "b.txt";
    QTest::newRow("rename emptied") << "RenameBtn" << int(C::Rename) << 2 << "" << "";
    QTest::newRow("rename all") << "RenAllBtn" << int(C::RenameAll) << 3 << QString() << "Copy1_a.txt";
    QTest::newRow("overwrite") << "OverBtn" << int(C::Overwrite) << 4 << QString() << "Copy1_a.txt";
    QTest::newRow("overwrite all") << "OverAllBtn" << int(C::OverwriteAll) << 5 << QString() << "Copy1_a.txt";
}

void TestSavingDialogs::clashDialog()
{
    QFETCH(QString, button);
    QFETCH(int, choice);
    QFETCH(int, decision);
    QFETCH(QString, typed);
    QFETCH(QString, name);
    // All six flags start at 1, so the comparison below also shows that the dialog clears the
    // other five and does not just set its own.
    App().FileExistDecision = {1, 1, 1, 1, 1, 1};
    SavingAnswerer::ClashAnswer answer;
    FileExistDlg d(QStringLiteral("a.txt"), QStringLiteral("Copy1_a.txt"), &answer);
    d.show();
    QCOMPARE(d.FileNameValueLabel->text(), QStringLiteral("a.txt"));
    QCOMPARE(d.RenameToValueLabel->text(), QStringLiteral("Copy1_a.txt"));
    // isNull and not isEmpty: the row that clears the field has an empty text which must still be
    // typed in.
    if (!typed.isNull()) d.RenameToValueLabel->setText(typed);
    // The row gives the button's object name. A name that matches no child gives null here, so
    // renaming a button means changing the table as well.
    d.findChild<QPushButton*>(button)->click();
    QVERIFY(!d.isVisible());
    QCOMPARE(int(answer.choice), choice);
    QCOMPARE(answer.name, name);
    std::array<std::uint8_t, 6> expected{};
    // The decision is an index into the six flags: "overwrite" with 4 expects 0, 0, 0, 0, 1, 0.
    expected[std::size_t(decision)] = 1;
    QCOMPARE(App().FileExistDecision, expected);
}

void TestSavingDialogs::clashProposalAndClose()
{
    // The proposal is the saving thread's own: the first free number.
    QTemporaryDir dir;
    // The function takes an open directory, not a path. The descriptor stands for the directory
    // itself, so files created later are seen through it too.
    const int fd = ::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY);
    QVERIFY(fd >= 0);
    // In an empty directory the proposal is still Copy1_a.txt: the plain name is not offered even
    // when it is free.
    QCOMPARE(FirstFreeCopyName(fd, QStringLiteral("a.txt")), QStringLiteral("Copy1_a.txt"));
    for (const char* n : {"a.txt", "Copy1_a.txt", "Copy2_a.txt"}) {
        QFile f(dir.filePath(QString::fromLatin1(n)));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    // Copy1 and Copy2 are taken by now, so the count goes on to 3.
    const QString proposal = FirstFreeCopyName(fd, QStringLiteral("a.txt"));
    ::close(fd);
    QCOMPARE(proposal, QStringLiteral("Copy3_a.txt"));
    SavingAnswerer::ClashAnswer answer;
    FileExistDlg d(QStringLiteral("a.txt"), proposal, &answer);
    QCOMPARE(d.RenameToValueLabel->text(), QStringLiteral("Copy3_a.txt"));
    // Closed by the window manager: no button, the thread skips the file.
    d.show();
    // Dismissed is a choice of its own, so closing the window is not mistaken for a click on Skip.
    d.close();
    QCOMPARE(int(answer.choice), int(SavingAnswerer::ClashChoice::Dismissed));
}

void TestSavingDialogs::stopAndReadErrorDialogs()
{
    int answer = -1;
    {
        AbortSaving d(QStringLiteral("report.doc"), &answer);
        QCOMPARE(d.labelAbortMsg->text(),
                 QStringLiteral("report.doc  is not saved completely. Click appropriate button to proceed."));
        QVERIFY(d.labelAbortMsg->wordWrap());
        // Qt reads a single ampersand in a button text as the mark of a shortcut letter, so a
        // visible one has to be written twice.
        QCOMPARE(d.saveAbortBtn->text(), QStringLiteral("Save File && Abort"));
        // The doubled ampersand shows as one: the mnemonic form has no "&&".
        QCOMPARE(QKeySequence::mnemonic(d.saveAbortBtn->text()), QKeySequence());
    }
    const struct {
        const char* button;
        int answer;
    } stops[] = {{"continueSaveBtn", 0}, {"saveAbortBtn", 1}, {"AbortNowBtn", 2}};
    for (const auto& s : stops) {
        // Reset on each pass, or the answer of the previous button could hide one that stores
        // nothing.
        answer = -1;
        AbortSaving d(QStringLiteral("report.doc"), &answer);
        d.show();
        d.findChild<QPushButton*>(QString::fromLatin1(s.button))->click();
        QCOMPARE(answer, s.answer);
        QVERIFY(!d.isVisible());
    }

    const struct {
        const char* button;
        bool box;
        int action;
        int forAll;
    } errors[] = {{"ContinueBtn", false, 10, 0}, {"ContinueBtn", true, 11, 1}, {"IgnoreBtn", false, 20, 0},
                  {"IgnoreBtn", true, 21, 1}};
    for (const auto& e : errors) {
        // -7 is none of the expected values, so both variables must really be written by the
        // click.
        int action = -7, forAll = -7;
        QInfoDlg d(&action, &forAll, QStringLiteral("Cannot read sector 5\nof track 02\nFile: a.wav"));
        QCOMPARE(d.label_Msg->text(), QStringLiteral("Cannot read sector 5\nof track 02\nFile: a.wav"));
        QVERIFY(!d.CheckForAll->isChecked());
        d.show();
        d.CheckForAll->setChecked(e.box);
        d.findChild<QPushButton*>(QString::fromLatin1(e.button))->click();
        QCOMPARE(action, e.action);
        QCOMPARE(forAll, e.forAll);
        QVERIFY(!d.isVisible());
    }
}

void TestSavingDialogs::progressDialog()
{
    GlobalApp& g = App();
    QSavingProgress d;
    // isHidden tells that the bar itself was hidden. isVisible would be false for every child
    // here, as the dialog is not shown yet.
    QVERIFY(d.prgBarTemp->isHidden());
    QCOMPARE(d.windowModality(), Qt::ApplicationModal);
    // Second and third lines elide in the middle, the first is whole.
    const QString path = QStringLiteral("Folder: #Root/") + QString(60, u'a') + u'/' + QString(60, u'b') +
                         QStringLiteral("/end-of-path.txt");
    d.SetMsg1(path);
    d.SetMsg2(path);
    QCOMPARE(d.prgMsg1->toPlainText(), path);
    const QString shown = d.prgMsg2->toPlainText();
    // U+2026 is the single ellipsis character put in place of the cut middle; both ends of the
    // path must survive.
    QVERIFY(shown.contains(QChar(0x2026)));
    QVERIFY(shown.startsWith(QStringLiteral("Folder: #Root/a")));
    QVERIFY(shown.endsWith(QStringLiteral("end-of-path.txt")));
    QVERIFY(QFontMetrics(d.prgMsg2->font()).horizontalAdvance(shown) <= 375);

    // Steps past the maximum are ignored.
    d.SetTempRange(100);
    d.SetTempValue(95);
    // 95 + 10 = 105 is past 100, so the whole step is dropped and the bar stays at 95 instead of
    // filling up. The next step, 95 + 5, lands exactly on the maximum and counts.
    d.StepTemp(10);
    QCOMPARE(d.prgBarTemp->value(), 95);
    d.StepTemp(5);
    QCOMPARE(d.prgBarTemp->value(), 100);
    // A fresh bar steps from its reset value to 0.
    d.SetMainRange(3);
    // A reset QProgressBar stands one below its minimum, here at -1, so the first step brings it
    // to 0 and not to 1.
    d.StepMain();
    QCOMPARE(d.prgBarMain->value(), 0);
    // A range of 0 shows a busy bar.
    d.SetMainRange(0);
    QCOMPARE(d.prgBarMain->minimum(), 0);
    QCOMPARE(d.prgBarMain->maximum(), 0);

    // Stop (also Ctrl+S three times): No changes nothing, Yes asks
    // the saving thread to stop.
    int asked = 0;
    bool yes = false;
    bool asExpected = true;
    // The prompter stands in for running the question and presses a button itself, so the test
    // does not wait for a user. It keeps references to the locals above, so it has to be taken out
    // before they go.
    QSavingProgress::SetStopPrompter([&](ExtendedMessageDlg& q) -> int {
        ++asked;
        // The checks are collected in a flag because a QCOMPARE or QVERIFY returns without a
        // value, which a lambda returning int cannot do. isVisibleTo tells what would show if the
        // question were shown, which it is not.
        asExpected = asExpected &&
                     q.textEdit->toPlainText().contains(QStringLiteral("Do you wish to abort the recovery?")) &&
                     q.YesButton->isVisibleTo(&q) && !q.ProceedButton->isVisibleTo(&q);
        (yes ? q.YesButton : q.NoButton)->click();
        return q.result();
    });
    g.SetWorkerStarted();
    d.show();
    QApplication::setActiveWindow(&d);
    QVERIFY(QTest::qWaitForWindowActive(&d));
    // (The offscreen platform delivers no shortcuts; the walk under Xvfb
    // presses the keys.)
    QCOMPARE(d.stopBtn->shortcut(), QKeySequence(QStringLiteral("Ctrl+S, Ctrl+S, Ctrl+S")));
    d.stopBtn->click();
    QCOMPARE(asked, 1);
    QVERIFY(!g.AbortFlag());
    yes = true;
    d.stopBtn->click();
    QVERIFY(g.AbortFlag());
    // With the stop already requested the button still asks once more, which makes three
    // questions, and the flag stays set.
    d.stopBtn->click();
    QVERIFY(g.AbortFlag());
    QCOMPARE(asked, 3);
    QVERIFY(asExpected);
    QSavingProgress::SetStopPrompter({});
    g.SetWorkerEnded();
    d.Finish();
}

void TestSavingDialogs::destinationDialog()
{
    QString next = QStringLiteral("/srv/out");
    // The lambda holds a reference to next, so changing that string decides what the following
    // click on Browse returns.
    QSavingMainWindow::SetFolderChooser([&](QWidget*) { return next; });
    int opened = 0;
    // Takes the place of running the options dialog. A failed QCOMPARE inside returns from the
    // lambda only, and the test goes on after the click.
    QSavingMainWindow::SetSettingsRunner([&](SavingSettingsWindow& s) {
        ++opened;
        QCOMPARE(s.parentWidget()->objectName(), QStringLiteral("SavingDlg"));
        s.CreateZipCheckBox->setChecked(true);
        s.OkButton->click();
    });
    QSavingMainWindow d;
    QVERIFY(d.DestinationLineEdit->isReadOnly());
    QVERIFY(!d.StartRecoveryButton->isEnabled());
    d.BrowseButton->click();
    QCOMPARE(d.DestinationLineEdit->text(), next);
    QVERIFY(d.StartRecoveryButton->isEnabled());
    // A cancelled chooser empties the field and disables Start Saving.
    next.clear();
    d.BrowseButton->click();
    QVERIFY(d.DestinationLineEdit->text().isEmpty());
    QVERIFY(!d.StartRecoveryButton->isEnabled());
    d.AdvancedSettingsButton->click();
    d.AdvancedSettingsButton->click();
    QCOMPARE(opened, 2);
    QCOMPARE(int(App().SaveZipEnabled), 1);
    // The options dialogs are gone with their press.
    QCOMPARE(d.findChildren<SavingSettingsWindow*>().size(), 0);
    // Close ends the dialog accepted, Start Saving unchecked.
    d.show();
    d.CloseButton->click();
    // Accepted alone does not mean that saving should start; the unchecked Start Saving button is
    // what marks a plain Close.
    QCOMPARE(d.result(), int(QDialog::Accepted));
    QVERIFY(!d.StartRecoveryButton->isChecked());
    // The hooks are static and hold references to locals of this test, so they are cleared before
    // it returns.
    QSavingMainWindow::SetFolderChooser({});
    QSavingMainWindow::SetSettingsRunner({});
}

QTEST_MAIN(TestSavingDialogs)
#include "tst_saving_dialogs.moc"
