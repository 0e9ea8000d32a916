// The preferences window: its two modes and page sizes, Escape, closing
// (preview options saved, active signature rows rebuilt from the ticks),
// the File List page's groups and ticks, the type icons and size texts, the
// Add Header page's table, size edits and removal, and adding typed and
// learned signatures through the window with the messages it gives.
//
// With BK_SCREENSHOT_DIR set, every page is saved there at 1.0 and 1.25.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextBrowser>
#include <QTextEdit>
#include <QtTest>

#include "devices/GlobalApp.h"
#include "devices/Settings.h"
#include "preferences/SignatureDatabase.h"
#include "preferences/widgets/AddHeaderPanels.h"
#include "preferences/widgets/AdvancePreference.h"
#include "preferences/widgets/FileListSettings.h"
#include "preferences/widgets/GeneralPreference.h"
#include "preferences/widgets/QPreferencesMainWindow.h"
#include "preferences/widgets/UpdatePreference.h"
#include "scanners/raw/HeaderList.h"
#include "scanstate/widgets/ResumeRecovery.h"
#include "tests/ui/kit/KitTestSupport.h"
#include "ui/kit/HelpViewer.h"
#include "ui/kit/MessageBoxes.h"
#include "ui/kit/SlidingSwitches.h"

namespace {

QString builtDatabase()
{
    // The built database lies one folder above the test media, so BK_TEST_MEDIA must be set for
    // any test here to find it.
    return QDir(qEnvironmentVariable("BK_TEST_MEDIA")).absoluteFilePath(QStringLiteral("../HeaderFile32.cfg"));
}

// Does nothing without an output folder or a widget, so tests can call it freely in normal runs.
void shot(QWidget* w, const QString& name)
{
    const QString dir = qEnvironmentVariable("BK_SCREENSHOT_DIR");
    if (dir.isEmpty() || !w) return;
    QDir().mkpath(dir);
    w->grab().save(dir + QLatin1Char('/') + name);
}

// The help window on the screen, if any.
HelpViewer* shownHelp()
{
    // Searches all widgets, not only top-level ones, and skips hidden viewers, since a closed
    // viewer can exist until its deletion is processed.
    for (QWidget* w : QApplication::allWidgets())
        if (auto* viewer = qobject_cast<HelpViewer*>(w); viewer && viewer->isVisible()) return viewer;
    return nullptr;
}

// Answers every message box that opens and keeps its text.
class MessageCatcher : public QObject {
public:
    // Polls every 5 ms instead of waiting for a signal. A box that holds its caller in an event
    // loop of its own still lets this timer fire, so the click that opened it can return. Create
    // the catcher before the action that may open a box.
    MessageCatcher()
    {
        timer_.setInterval(5);
        connect(&timer_, &QTimer::timeout, this, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                // A box that was already answered may still exist as a hidden widget; without this
                // check its text would be recorded again.
                if (!w->isVisible()) continue;
                if (auto* m = qobject_cast<ExtendedMediumMessageDlg*>(w)) {
                    // The text is taken before the click, as the click may close the box.
                    // simplified() turns line breaks into single spaces, so tests can match
                    // phrases whatever the wrapping.
                    texts << m->textEdit->toPlainText().simplified();
                    m->OkButton->click();
                } else if (auto* s = qobject_cast<ExtendedSmallMessageDlg*>(w)) {
                    texts << s->textEdit->toPlainText().simplified();
                    s->OkButton->click();
                } else if (auto* q = qobject_cast<ExtendedMessageDlg*>(w)) {
                    texts << q->textEdit->toPlainText().simplified();
                    (keepExisting ? q->CancelButton : q->ProceedButton)->click();
                }
            }
        });
        timer_.start();
    }
    // Grows in the order the boxes appear. Tests wait for the count to rise and then look at the
    // last entry.
    QStringList texts;
    // Chooses the answer to a two-button question: true presses Cancel, which leaves the existing
    // file type alone, and false presses Proceed.
    bool keepExisting = true;

private:
    QTimer timer_;
};

}  // namespace

// Runs the real window against a scratch copy of the database. Since the header list is global and
// edits move its path to the user's copy, each test starts from freshDatabase(), and checks go
// through App() or the stored file.
class TestPreferencesWindow : public QObject {
    Q_OBJECT

    ScratchSettings settings_;
    QTemporaryDir dir_;
    QByteArray original_;

    // Brings back the state of a first start: no user copy, and the global list loaded from an
    // unedited shipped file. Both files are deleted first because a user copy would carry earlier
    // edits over and QFile::copy refuses to overwrite.
    void freshDatabase()
    {
        QFile::remove(UserHeaderFilePath());
        const QString shipped = dir_.filePath(QStringLiteral("HeaderFile32.cfg"));
        QFile::remove(shipped);
        QVERIFY(QFile::copy(builtDatabase(), shipped));
        // An earlier test may have left this pointing at the user's copy, so it is set back before
        // loading.
        App().HeaderFilePath = shipped;
        App().LoadHeaderList();
        QVERIFY(App().Headers().FileOrder.size() > 200);
    }

    // All samples share their first eight bytes and then repeat a letter of their own, so exactly
    // those eight can be learned. At 608 bytes each they are above the 256-byte minimum. A failed
    // open returns an empty list, which the caller's count check catches.
    QStringList writeSamples(const QString& ext, int n)
    {
        QStringList paths;
        for (int i = 0; i < n; ++i) {
            const QString p = dir_.filePath(QStringLiteral("sample%1.%2").arg(i).arg(ext));
            QFile f(p);
            if (!f.open(QIODevice::WriteOnly)) return {};
            f.write(QByteArray("QLRN\x09\x08\x07\x06", 8) + QByteArray(600, char('a' + i)));
            paths << p;
        }
        return paths;
    }

private slots:
    void initTestCase()
    {
        // Must come before init() first asks for the user's database path: from here on
        // QStandardPaths returns test locations, so the deletions do not touch real user data.
        QStandardPaths::setTestModeEnabled(true);
        original_ = [] {
            QFile f(builtDatabase());
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        QVERIFY(!original_.isEmpty());
    }

    // Qt Test calls this before every test function and every data row, so the first id given to a
    // user signature is 236 each time.
    void init() { freshDatabase(); }

    void modesSizesAndEscape()
    {
        QPreferencesMainWindow w;
        w.ShowSettings();
        w.OnResumeRecoveryOptions();
        // In this mode the window shows a single page, without page buttons or help.
        w.SetResumeRecoveryMode();
        w.show();
        QCOMPARE(w.size(), QSize(462, 452));
        QCOMPARE(w.TitleText->text(), QStringLiteral("Resume Recovery"));
        QVERIFY(!w.PreviewButton->isVisible() && !w.HelpButton->isVisible() && !w.PageButtonStrip->isVisible());
        QCOMPARE(w.RightStripFiller->height(), 1);
        QVERIFY(w.ResumeRecoveryPage->isVisible());
        shot(&w, QStringLiteral("prefs-resume-1.0.png"));

        w.ShowSettings();
        // The same window object is switched back to settings mode, which must bring back the
        // buttons, select the preview page and restore the smaller size.
        QCOMPARE(w.size(), QSize(462, 340));
        QCOMPARE(w.TitleText->text(), QStringLiteral("Advanced Settings"));
        QVERIFY(w.PreviewButton->isVisible() && w.PreviewButton->isChecked() && w.PreviewPage->isVisible());
        QVERIFY(w.UpdateButton->isVisible() && !w.UpdateButton->isChecked() && !w.UpdatePage->isVisible());
        QVERIFY(!w.BottomAddHeaderButton->isVisible());
        // Pages differ in size, and switching between them must resize the window without moving
        // its top left corner.
        const QPoint corner = w.pos();
        w.FileListButton->click();
        QCOMPARE(w.size(), QSize(462, 540));
        QCOMPARE(w.pos(), corner);
        w.AddHeaderButton->click();
        QCOMPARE(w.size(), QSize(473, 496));
        // The bottom button belongs to the first tab only. It has to follow the tab in both
        // directions, as the second tab edits existing rows.
        QVERIFY(w.BottomAddHeaderButton->isVisible());
        w.AddHeaderPage->tabWidget->setCurrentIndex(1);
        QVERIFY(!w.BottomAddHeaderButton->isVisible());
        w.AddHeaderPage->tabWidget->setCurrentIndex(0);
        QVERIFY(w.BottomAddHeaderButton->isVisible());

        // Escape must not dismiss the window, because closing is the step that saves options and
        // rebuilds the active rows.
        QTest::keyClick(&w, Qt::Key_Escape);
        QVERIFY(w.isVisible());
    }

    void closingSavesPreviewAndRebuildsActiveRows()
    {
        // Starts with no stored options, so the two values read next are the defaults that opening
        // the window writes.
        OpenInfoSettings()->clear();
        QPreferencesMainWindow w;
        w.ShowSettings();
        w.show();
        QCOMPARE(OpenInfoSettings()->value(QStringLiteral("ShowPreviewDuringScanning")).toString(), QStringLiteral("false"));
        QCOMPARE(OpenInfoSettings()->value(QStringLiteral("ConvertPreview")).toString(), QStringLiteral("true"));
        QVERIFY(w.PreviewPage->PreviewCheckBox->isChecked());
        // The label names the action a click performs, not the current state: "Turn On Preview" is
        // shown while previews are off.
        QCOMPARE(w.PreviewPage->m_pToggleSwitchTextLabel->text(), QStringLiteral("Turn On Preview"));
        QTest::mouseClick(w.PreviewPage->Switch, Qt::LeftButton);
        // Waits for the text, as the label need not change within the click itself.
        QTRY_COMPARE(w.PreviewPage->m_pToggleSwitchTextLabel->text(), QStringLiteral("Turn Off Preview"));
        w.PreviewPage->PreviewCheckBox->setChecked(false);
        // Flipping the switch does not touch the stored option yet; it is written when the window
        // closes.
        QVERIFY(!OpenInfoSettings()->value(QStringLiteral("ShowPreviewDuringScanning")).toBool());

        // Untick the Photo group: its rows drop out of matching at close.
        w.FileListButton->click();
        FileListSettings& list = *w.FileListPage;
        list.Groups[FileListSettings::Photo].check->click();
        QCOMPARE(list.Groups[FileListSettings::Photo].check->checkState(), Qt::Unchecked);
        // Counts the Photo rows scans would match at this moment, using the active copy and not
        // the ticks.
        const auto photoActive = [] {
            int n = 0;
            for (const HeaderRecord& r : App().Headers().ActiveCopy()) n += r.Group == GroupPhotos;
            return n;
        };
        // The group is already unticked here, yet its rows are still active. This shows that it is
        // the close that rebuilds them.
        QVERIFY(photoActive() > 0);
        w.close();
        QVERIFY(!w.isVisible());
        QCOMPARE(photoActive(), 0);
        QVERIFY(OpenInfoSettings()->value(QStringLiteral("ShowPreviewDuringScanning")).toBool());
        QVERIFY(!OpenInfoSettings()->value(QStringLiteral("ConvertPreview")).toBool());
    }

    // The heights are listed per scale and not calculated, as they are not a plain multiple: 224 *
    // 1.25 would be 280, but 276 is expected.
    void fileListGroupsAndTicks_data()
    {
        QTest::addColumn<float>("scale");
        QTest::addColumn<int>("collapsed");
        QTest::addColumn<int>("open");
        QTest::newRow("1.0") << 1.0f << 224 << 414;
        QTest::newRow("1.25") << 1.25f << 276 << 513;
    }
    void fileListGroupsAndTicks()
    {
        QFETCH(float, scale);
        QFETCH(int, collapsed);
        QFETCH(int, open);
        // Declared before the window, so the scale is in force while the window is built and is
        // restored only after it is destroyed.
        ScaleGuard guard(scale);
        QPreferencesMainWindow w;
        w.ShowSettings();
        w.show();
        w.OnFileListOptions();
        FileListSettings& list = *w.FileListPage;
        shot(&w, QStringLiteral("prefs-filelist-%1.png").arg(scale));
        // The Photo group starts expanded, so the container has its open height before anything is
        // clicked.
        QCOMPARE(list.GroupContainer->height(), open);
        QVERIFY(list.Groups[FileListSettings::Photo].table->isVisible());
        // Scaled sizes are cut to whole pixels: 419 * 1.25 = 523.75 gives 523.
        QCOMPARE(list.GroupScrollArea->height(), int(419 * scale));
        list.Groups[FileListSettings::Photo].expand->click();
        QCOMPARE(list.GroupContainer->height(), collapsed);
        list.Groups[FileListSettings::Document].expand->click();
        // Opening Archive must close Document. With both open the container would be taller than
        // the height for one open group.
        list.Groups[FileListSettings::Archive].expand->click();
        QCOMPARE(list.GroupContainer->height(), open);
        int visible = 0;
        for (const auto& g : list.Groups) visible += g.table->isVisible();
        QCOMPARE(visible, 1);
        QVERIFY(list.Groups[FileListSettings::Archive].table->isVisible());

        // Tri-state: untick one row, then tick it again.
        auto& archive = list.Groups[FileListSettings::Archive];
        QVERIFY(archive.table->rowCount() > 1);
        QCOMPARE(archive.check->checkState(), Qt::Checked);
        // Column 3 holds the type id as text. It links a table row to its record, here and in the
        // Edit Header table.
        const int id = archive.table->item(0, 3)->text().toInt();
        // Plays a user's click by hand. Setting the check state sends neither click signal, so
        // both are emitted for the page to react.
        const auto click = [&] {
            QTableWidgetItem* item = archive.table->item(0, 0);
            item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
            emit archive.table->itemClicked(item);
            emit archive.table->cellClicked(0, 0);
        };
        click();
        QCOMPARE(archive.check->checkState(), Qt::PartiallyChecked);
        // Reads the tick from the stored rows, not from the table. The result is -1 if no row has
        // the id, which fails either comparison.
        const auto selected = [&] {
            for (const HeaderRecord& r : App().Headers().FileOrder)
                if (r.TypeId == id) return int(r.Selected);
            return -1;
        };
        QCOMPARE(selected(), 0);
        // Rebuilds directly, without closing the window, to show that the unticked row drops out
        // of matching.
        FileListSettings::RebuildActiveHeaderList();
        for (const HeaderRecord& r : App().Headers().ActiveCopy()) QVERIFY(r.TypeId != id);
        click();
        QCOMPARE(archive.check->checkState(), Qt::Checked);
        QCOMPARE(selected(), 1);
        // A click in another column changes nothing.
        emit archive.table->cellClicked(0, 1);
        QCOMPARE(selected(), 1);
    }

    void iconsAndSizeTexts()
    {
        // 235 is the last id with an icon of its own in this check; 236, the first user id, gets
        // the general file icon.
        QVERIFY(FileListSettings::IconPathForFileType(235).endsWith(QStringLiteral("/img_ANI.png")));
        QCOMPARE(FileListSettings::IconPathForFileType(236), QStringLiteral(":/images/Resources/96-DPI/img_FileInfo.png"));
        // The counter is an int on purpose: an 8-bit one would wrap from 255 to 0 and the loop
        // would never end.
        for (int id = 0; id <= 255; ++id) {
            const QString path = FileListSettings::IconPathForFileType(std::uint8_t(id));
            QVERIFY2(QFile::exists(path), qPrintable(QString::number(id) + QLatin1Char(' ') + path));
        }
        for (float scale : {1.0f, 1.25f}) {
            ScaleGuard guard(scale);
            // The icon must hold one image made for the current scale: 48 pixels at 1.0 and 60 at
            // 1.25.
            const QList<QSize> sizes = FileListSettings::IconForFileType(14).availableSizes();
            QCOMPARE(sizes, QList<QSize>{QSize(int(48 * scale), int(48 * scale))});
        }
        // Type 19 shows fixed text whatever its size value, while its neighbour 20 shows the
        // number.
        QCOMPARE(FileListSettings::SizeTextForFileType(19, 500), QStringLiteral("Exact Size"));
        QCOMPARE(FileListSettings::SizeTextForFileType(20, 500), QStringLiteral("500"));
        QCOMPARE(FileListSettings::SizeTextForFileType(101, 0), QStringLiteral("0"));
        QCOMPARE(FileListSettings::SizeTextForFileType(250, 7), QStringLiteral("7"));
    }

    void addHeaderTableSizeAndRemove()
    {
        // Checks the rule by itself first; the table below must then agree by listing 40 and
        // leaving out 41.
        QCOMPARE(AdvancePreference::ListedForEditing(40, 1, 1), true);
        QCOMPARE(AdvancePreference::ListedForEditing(41, 1, 1), false);
        QCOMPARE(AdvancePreference::ListedForEditing(40, 1, 0), false);
        QCOMPARE(AdvancePreference::ListedForEditing(250, 0, 0), true);

        MessageCatcher messages;
        QPreferencesMainWindow w;
        w.ShowSettings();
        w.show();
        w.AddHeaderButton->click();
        AdvancePreference& page = *w.AddHeaderPage;
        page.tabWidget->setCurrentIndex(1);
        shot(&w, QStringLiteral("prefs-editheader-1.png"));
        // Looks a row up by its id, since table positions depend on which types are listed.
        // Returns -1 for a type that is not shown.
        const auto rowOf = [&](int id) {
            for (int r = 0; r < page.tableWidget->rowCount(); ++r)
                if (page.tableWidget->item(r, 3)->text().toInt() == id) return r;
            return -1;
        };
        QVERIFY(rowOf(40) >= 0);
        QCOMPARE(rowOf(41), -1);
        const int row = rowOf(70);
        QVERIFY(row >= 0);
        emit page.tableWidget->itemClicked(page.tableWidget->item(row, 0));
        // Selecting a built-in type allows a new size but not removal, matching the editor's
        // refusal to delete built-in rows.
        QVERIFY(page.EditSizeButton->isEnabled() && !page.RemoveButton->isEnabled());
        page.NewSizelineEdit->setText(QStringLiteral("2049"));
        // Index 1 selects MB and stays selected for the second try, so 2049 is over the limit and
        // 3 is stored as 3072 KB.
        page.NewSizeComboBox->setCurrentIndex(1);
        page.EditSizeButton->click();
        QTRY_COMPARE(messages.texts.size(), 1);
        QVERIFY(messages.texts.last().contains(QStringLiteral("between 1 KB and 2048 MB")));
        page.NewSizelineEdit->setText(QStringLiteral("3"));
        page.EditSizeButton->click();
        QCOMPARE(page.tableWidget->item(row, 2)->text(), QStringLiteral("3072"));
        // The first edit must move the program from the shipped file to the user's copy.
        QCOMPARE(App().HeaderFilePath, UserHeaderFilePath());
        // Loads the file afresh to prove that the size reached the disk and not just the table and
        // the list in memory.
        HeaderList stored;
        QVERIFY(stored.Load(UserHeaderFilePath()).ok());
        for (const HeaderRecord& r : stored.FileOrder)
            if (r.TypeId == 70) {
                QCOMPARE(r.SizeKb, 3072u);
                break;
            }
    }

    void typedSignatureThroughTheWindow()
    {
        MessageCatcher messages;
        QPreferencesMainWindow w;
        w.ShowSettings();
        w.show();
        w.AddHeaderButton->click();
        AdvancePreference& page = *w.AddHeaderPage;
        page.KnowRadioButton->click();
        ManuallyAddHeaderWdgt& m = *page.ManualPanel;
        QVERIFY(m.isVisible());
        shot(&w, QStringLiteral("prefs-manual-1.png"));
        // Submits the empty form first: the entry is refused, the result is 4 and the window stays
        // open for correction.
        w.BottomAddHeaderButton->click();
        QTRY_COMPARE(messages.texts, QStringList{QStringLiteral("Please fill all the entries")});
        QCOMPARE(AddHeaderResult(), 4u);
        QVERIFY(w.isVisible());
        m.SoftwareNameLineEdit->setText(QStringLiteral("Cam Pictures"));
        m.FileExtensionLineEdit->setText(QStringLiteral("cpx"));
        m.MaxFileSizeLineEdit->setText(QStringLiteral("512"));
        m.HeaderLineEdit->setText(QStringLiteral("01 ff 0c d1 f4 00 03 05"));
        m.AtOffsetLineEdit->setText(QStringLiteral("0"));
        // The group stored is one more than the combo box index, so index 5 becomes group 6.
        m.GroupComboBox->setCurrentIndex(5);
        w.BottomAddHeaderButton->click();
        QTRY_COMPARE(messages.texts.size(), 2);
        QVERIFY(messages.texts.last().startsWith(QStringLiteral("New Header Added Successfully.")));
        // A successful add closes the window, which is why the second half of the test shows it
        // again.
        QVERIFY(!w.isVisible());
        // This is a reference into the list, so it is read before the next edit, which could move
        // the rows.
        const HeaderRecord& added = App().Headers().FileOrder.back();
        QCOMPARE(int(added.TypeId), 236);
        QCOMPARE(int(added.Group), 6);
        QCOMPARE(int(added.SignatureLength), 8);
        QCOMPARE(added.TypeText, std::string("cpx"));
        // The new row is also the last active one, so it can be matched without a restart.
        QVERIFY(!App().Headers().ActiveCopy().empty() && App().Headers().ActiveCopy().back().TypeId == 236);

        // The same extension again: the user keeps the existing type.
        w.ShowSettings();
        w.show();
        w.AddHeaderButton->click();
        page.KnowRadioButton->click();
        m.SoftwareNameLineEdit->setText(QStringLiteral("Again"));
        // Differs from "cpx" in case and surrounding spaces, and must still count as the same
        // extension.
        m.FileExtensionLineEdit->setText(QStringLiteral(" CPX "));
        m.MaxFileSizeLineEdit->setText(QStringLiteral("5"));
        m.HeaderLineEdit->setText(QStringLiteral("4d 5a"));
        m.AtOffsetLineEdit->setText(QStringLiteral("0"));
        const std::size_t rows = App().Headers().FileOrder.size();
        w.BottomAddHeaderButton->click();
        QTRY_COMPARE(messages.texts.size(), 3);
        QVERIFY(messages.texts.last().startsWith(QStringLiteral("File extension already exists in the list.")));
        // The catcher pressed Cancel, so the result is 2, no row is added and the window stays
        // open.
        QCOMPARE(AddHeaderResult(), 2u);
        QCOMPARE(App().Headers().FileOrder.size(), rows);
        QVERIFY(w.isVisible());
    }

    void learnedSignatureThroughTheWindow()
    {
        MessageCatcher messages;
        QPreferencesMainWindow w;
        w.ShowSettings();
        w.show();
        w.AddHeaderButton->click();
        AddHeaderAdvancedWdgt& learn = *w.AddHeaderPage->LearningPanel;
        QVERIFY(learn.isVisible());
        const QStringList samples = writeSamples(QStringLiteral("qlr"), 10);
        QCOMPARE(samples.size(), 10);
        // Replaces the file dialog, which a test could not answer. Nine of the ten required
        // samples are handed over, so the first attempt reports one missing.
        AddHeaderAdvancedWdgt::SetFilesChooser([&](QWidget*) { return samples.mid(0, 9); });
        learn.AddButton->click();
        QCOMPARE(learn.listWidget->count(), 9);
        w.BottomAddHeaderButton->click();
        QTRY_COMPARE(messages.texts.size(), 1);
        QVERIFY(messages.texts.last().startsWith(QStringLiteral("1 more sample files required.")));
        // The same file again is refused with its message.
        AddHeaderAdvancedWdgt::SetFilesChooser([&](QWidget*) { return QStringList{samples[0], samples[9]}; });
        learn.AddButton->click();
        QTRY_COMPARE(messages.texts.size(), 2);
        QVERIFY(messages.texts.last().contains(QStringLiteral("already exist in the list")));
        // The repeated file is refused, but the new one chosen with it is still added, bringing
        // the list to the required ten.
        QCOMPARE(learn.listWidget->count(), 10);
        shot(&w, QStringLiteral("prefs-learn-1.png"));

        // The samples stay in the list through the refused sizes, so only the size text changes
        // between attempts.
        learn.lineEdit->setText(QStringLiteral("0"));
        w.BottomAddHeaderButton->click();
        QTRY_COMPARE(messages.texts.size(), 3);
        QVERIFY(messages.texts.last().contains(QStringLiteral("zero average size")));
        // In KB this is 2^32 + 1024, which would look like a valid 1024 if it were cut to 32 bits.
        learn.lineEdit->setText(QStringLiteral("4194305"));
        w.BottomAddHeaderButton->click();
        QTRY_COMPARE(messages.texts.size(), 4);
        QVERIFY(messages.texts.last().contains(QStringLiteral("between 1 KB and 2048 MB")));
        learn.lineEdit->setText(QStringLiteral("2"));
        w.BottomAddHeaderButton->click();
        QTRY_COMPARE(messages.texts.size(), 5);
        QVERIFY(messages.texts.last().startsWith(QStringLiteral("New Header Added Successfully.")));
        const HeaderRecord& added = App().Headers().FileOrder.back();
        // The description is built from the samples' extension, as this page has no name field to
        // fill in here. The size 2 was taken as MB, giving 2048 KB.
        QCOMPARE(added.Description, std::string("qlr Files"));
        QCOMPARE(added.SizeKb, 2048u);
        QCOMPARE(int(added.SignatureLength), 8);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(added.Signature.data()), 8), QByteArray("QLRN\x09\x08\x07\x06", 8));
        // The chooser is shared by all panels and captures the local sample list by reference, so
        // it must be cleared before this function returns.
        AddHeaderAdvancedWdgt::SetFilesChooser({});

        // Remove it again on the Edit Header tab.
        w.ShowSettings();
        w.show();
        w.AddHeaderButton->click();
        AdvancePreference& page = *w.AddHeaderPage;
        page.tabWidget->setCurrentIndex(1);
        // User rows come last in the table, so the added type is on the final row. Once it is
        // removed, the row count equals this index.
        const int last = page.tableWidget->rowCount() - 1;
        QCOMPARE(page.tableWidget->item(last, 3)->text(), QStringLiteral("236"));
        emit page.tableWidget->itemClicked(page.tableWidget->item(last, 0));
        QVERIFY(page.RemoveButton->isEnabled());
        page.RemoveButton->click();
        QCOMPARE(page.tableWidget->rowCount(), last);
        QFile copy(UserHeaderFilePath());
        QVERIFY(copy.open(QIODevice::ReadOnly));
        // Adding and then removing a type must leave the user's copy byte for byte equal to the
        // built database. This holds only because no ticks or sizes were changed in this test.
        QCOMPARE(copy.readAll(), original_);
    }

    void helpTakesInputAboveTheModalWindow_data()
    {
        QTest::addColumn<bool>("openedBefore");
        QTest::newRow("first help") << false;
        QTest::newRow("help already open from a page") << true;
    }

    void helpTakesInputAboveTheModalWindow()
    {
        // The preferences window blocks every other window while it is up;
        // the help it opens must still take the user's clicks.
        QFETCH(bool, openedBefore);
        // Closes a viewer left by an earlier test, then runs its pending deletion at once;
        // otherwise it could be mistaken for the one opened here.
        if (HelpViewer* left = shownHelp()) left->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!shownHelp());
        // In this case the viewer exists before the modal window, so showing it again must also
        // free it from that window's block.
        if (openedBefore) ShowHelp(11);
        QPreferencesMainWindow w;
        w.ShowSettings();
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Confirms the premise: without an active modal window the click below would get through
        // in any case.
        QCOMPARE(QApplication::activeModalWidget(), &w);
        QTest::mouseClick(w.HelpButton, Qt::LeftButton);
        HelpViewer* viewer = shownHelp();
        QVERIFY(viewer);
        QVERIFY(QTest::qWaitForWindowExposed(viewer));
        QCOMPARE(viewer->Browser()->source(), HelpPageUrl(1));
        // A click that comes from the window system, as the user's does:
        // a blocked window drops it.
        const QStringList order = HelpPageOrder();
        const qsizetype shown = order.indexOf(HelpPageUrl(1).fileName());
        // The page shown must have one before it, or the Previous button would have nowhere to go
        // and the click would prove nothing.
        QVERIFY(shown > 0);
        QPushButton* previous = viewer->PreviousButton();
        QVERIFY(previous->isEnabled());
        // The click goes to the native window and not to the button, so Qt applies its modal
        // blocking. The position therefore has to be mapped into the viewer's coordinates.
        QTest::mouseClick(viewer->windowHandle(), Qt::LeftButton, {},
                          previous->mapTo(viewer, previous->rect().center()));
        QCOMPARE(viewer->Browser()->source().fileName(), order.at(shown - 1));
        viewer->close();
        w.hide();
        // Finishes pending deletions now, so that the next data row starts without a viewer.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void screenshotsOfEveryPage()
    {
        // The pictures are the only output of this test, so it is skipped when there is nowhere to
        // save them.
        if (qEnvironmentVariable("BK_SCREENSHOT_DIR").isEmpty()) QSKIP("BK_SCREENSHOT_DIR not set");
        for (float scale : {1.0f, 1.25f}) {
            ScaleGuard guard(scale);
            // A new window is built for each scale, so all of its pages are laid out at that
            // scale. File names end in "1" or "1.25", as arg() drops the fraction of a whole
            // number.
            QPreferencesMainWindow w;
            w.ShowSettings();
            w.show();
            shot(&w, QStringLiteral("prefs-preview-%1.png").arg(scale));
            w.OnFileListOptions();
            shot(&w, QStringLiteral("prefs-filelist-%1.png").arg(scale));
            w.OnAdvancedOptions();
            shot(&w, QStringLiteral("prefs-addheader-%1.png").arg(scale));
            w.AddHeaderPage->tabWidget->setCurrentIndex(1);
            shot(&w, QStringLiteral("prefs-editheader-%1.png").arg(scale));
            w.OnResumeRecoveryOptions();
            shot(&w, QStringLiteral("prefs-resumepage-%1.png").arg(scale));
            w.hide();
        }
    }
};

// The class with Q_OBJECT is declared in a .cpp file, so its generated .moc code has to be
// included after it.
QTEST_MAIN(TestPreferencesWindow)
#include "tst_preferences_window.moc"
