// The search box and its finder: one search per Return, Find Next and the
// shortcuts, the busy flags, the "*." rule, the messages when nothing (more)
// matches, and the box's looks per scale.

#include <QShortcut>
#include <QtTest>

#include "KitTestSupport.h"
#include "ui/kit/MessageBoxes.h"
#include "ui/kit/SearchBox.h"

namespace {

// Found items by name; remembers what the finder revealed.
class FakeItems : public FindFile::Items {
public:
    // The list's order fixes the index the finder works with, so the numbers expected in the tests
    // are places in this list, counted from 0.
    explicit FakeItems(QStringList names) : names_(std::move(names)) {}
    std::size_t Count() const override { return std::size_t(names_.size()); }
    // INDEX must be below Count(), since nothing is checked here before the list is read.
    QString Name(std::size_t index) const override { return names_[qsizetype(index)]; }
    void Reveal(std::size_t index) override { revealed.append(int(index)); }

    // Indexes in the order they were revealed. Nothing clears the list, so a test that runs two
    // searches finds both results in it, one after the other.
    QList<int> revealed;

private:
    QStringList names_;
};

// Answers the next message box and keeps its text.
QString* AnswerNextMessage()
{
    // The string lives on the heap because the lambda fills it after this function has returned.
    // The caller owns it and keeps it in a unique_ptr. It stays empty if the expected box does not
    // come, and the comparison in the test then fails.
    auto* text = new QString;
    WhenModal([text](QWidget* modal) {
        if (auto* box = qobject_cast<ExtendedSmallMessageDlg*>(modal)) {
            *text = box->textEdit->toPlainText().trimmed();
            // The text is read before the click, because the click ends the box.
            box->OkButton->click();
        }
    });
    return text;
}

void Type(CustomSearchWidget& box, const QString& text)
{
    // setText() replaces the whole text and reports the change in one go, without key events, so
    // the box need not be shown or focused.
    box.EditLine->setText(text);
}

void PressReturn(CustomSearchWidget& box)
{
    // The key is sent straight to the line edit, which works on a box that was not shown.
    QTest::keyClick(box.EditLine, Qt::Key_Return);
}

}  // namespace

class TestKitSearch : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startsEmpty();
    void returnTwiceRunsOneSearch();
    void findNextAndShortcutGoOn();
    void changingTheTextStartsAgain();
    void findNextShortcutBeforeASearchDoesNothing();
    void findShortcutOnlyOnAnEmptyBox();
    void searchDuringListFillIsDropped();
    void shortcutsWaitForFileData();
    void emptyBoxStartsNothing();
    void searchText_data();
    void searchText();
    void noMatchShowsMessageAndEmpties();
    void matchesRunOutDuringFindNext();
    void clearButtonAndHint();
    void looksAtScale125();
    void looksBetweenImageSets();
    void shortcutsAreWired();

private:
    ScratchSettings* settings_ = nullptr;
};

void TestKitSearch::init()
{
    settings_ = new ScratchSettings;
    GlobalApp& g = App();
    g.UiScale = 1.0f;
    // The count and the busy flags are global and outlive a box, so a value left by one test would
    // change how the next test's box answers Return.
    g.SearchCount = 0;
    g.ListFillBusy = 0;
    g.FileDataBusy = 0;
}

void TestKitSearch::cleanup()
{
    delete settings_;
    settings_ = nullptr;
    init();
}

void TestKitSearch::startsEmpty()
{
    CustomSearchWidget box;
    // The box is not shown here, so isVisible() would be false for its children whatever their
    // state. isHidden() tells which of them are hidden in their own right.
    QVERIFY(!box.Hint->isHidden());
    QVERIFY(!box.FindButton->isHidden());
    QVERIFY(box.FindNextButton->isHidden());
    QVERIFY(box.ClearTextButton->isHidden());
    QCOMPARE(App().SearchCount, 0u);
    QCOMPARE(box.FindButton->toolTip(), QStringLiteral("Find"));
    QCOMPARE(box.FindNextButton->toolTip(), QStringLiteral("Find Next"));
    QCOMPARE(box.ClearTextButton->toolTip(), QStringLiteral("Clear"));
    // Pressing Find takes no focus away from the line edit, and the line edit is focused by a
    // click but not by Tab.
    QCOMPARE(box.FindButton->focusPolicy(), Qt::NoFocus);
    QCOMPARE(box.EditLine->focusPolicy(), Qt::ClickFocus);
    QVERIFY(!box.EditLine->hasFrame());
    // Qt delivers moves without a held button only to widgets that track the mouse, and the hint
    // relies on such moves to come back.
    QVERIFY(box.hasMouseTracking());
}

void TestKitSearch::returnTwiceRunsOneSearch()
{
    FakeItems items({QStringLiteral("a.jpg"), QStringLiteral("notes.txt"), QStringLiteral("b.JPG")});
    CustomSearchWidget box;
    // The finder is handed a pointer, so the items are declared before the box and are destroyed
    // after it.
    box.Finder.SetItems(&items);
    Type(box, QStringLiteral("jpg"));
    PressReturn(box);
    PressReturn(box);
    // "b.JPG" at 2 matches as well, so a second search or a step onward would have given {0, 2}.
    QCOMPARE(items.revealed, QList<int>({0}));
    QCOMPARE(App().SearchCount, 1u);
    QVERIFY(box.FindButton->isHidden());
    QVERIFY(!box.FindNextButton->isHidden());
}

void TestKitSearch::findNextAndShortcutGoOn()
{
    // The search ignores case: "JPG" matches 0, 2 and 3 and skips 1. Return reveals 0, the button
    // 2 and the shortcut's slot 3.
    FakeItems items({QStringLiteral("a.jpg"), QStringLiteral("notes.txt"), QStringLiteral("b.JPG"),
                     QStringLiteral("c.jpg")});
    CustomSearchWidget box;
    box.Finder.SetItems(&items);
    Type(box, QStringLiteral("JPG"));
    PressReturn(box);
    QTest::mouseClick(box.FindNextButton, Qt::LeftButton);
    QCOMPARE(App().SearchCount, 1u);  // Find Next does not count
    box.OnFindNextUsingShortcut();
    QCOMPARE(App().SearchCount, 2u);  // Ctrl+G does
    QCOMPARE(items.revealed, QList<int>({0, 2, 3}));
}

void TestKitSearch::changingTheTextStartsAgain()
{
    FakeItems items({QStringLiteral("alpha"), QStringLiteral("beta"), QStringLiteral("alphabet")});
    CustomSearchWidget box;
    box.Finder.SetItems(&items);
    Type(box, QStringLiteral("alpha"));
    PressReturn(box);
    box.OnFindNext();
    QCOMPARE(items.revealed, QList<int>({0, 2}));
    // "bet" is in "beta" at 1 and in "alphabet" at 2. The last hit was 2, so revealing 1 next
    // shows that the new search began at the front instead of going on from there.
    Type(box, QStringLiteral("bet"));
    QCOMPARE(App().SearchCount, 0u);
    QVERIFY(!box.FindButton->isHidden());
    QVERIFY(box.FindNextButton->isHidden());
    PressReturn(box);
    QCOMPARE(items.revealed, QList<int>({0, 2, 1}));
    QCOMPARE(App().SearchCount, 1u);
}

void TestKitSearch::findNextShortcutBeforeASearchDoesNothing()
{
    FakeItems items({QStringLiteral("a.jpg")});
    CustomSearchWidget box;
    box.Finder.SetItems(&items);
    Type(box, QStringLiteral("jpg"));
    // The text would match, but with SearchCount at 0 there is no search to go on with, so the
    // slot must leave the items alone.
    box.OnFindNextUsingShortcut();
    QVERIFY(items.revealed.isEmpty());
    QCOMPARE(App().SearchCount, 0u);
}

void TestKitSearch::findShortcutOnlyOnAnEmptyBox()
{
    FakeItems items({QStringLiteral("a.jpg"), QStringLiteral("b.jpg")});
    CustomSearchWidget box;
    box.Finder.SetItems(&items);
    box.show();
    // A widget has the focus only in an active window, so the hasFocus() check at the end depends
    // on this wait.
    QVERIFY(QTest::qWaitForWindowActive(&box));

    Type(box, QStringLiteral("jpg"));
    box.OnFindUsingShortcut();  // the box holds text
    QCOMPARE(box.EditLine->text(), QStringLiteral("jpg"));
    PressReturn(box);
    box.OnFindUsingShortcut();  // after a search
    QCOMPARE(box.EditLine->text(), QStringLiteral("jpg"));

    box.OnCustomLineEditClear();
    QVERIFY(box.EditLine->text().isEmpty());
    // The focus is dropped first, so that the last check can pass only if the shortcut's slot put
    // it back.
    box.EditLine->clearFocus();
    box.OnFindUsingShortcut();
    QVERIFY(box.Hint->isHidden());
    QVERIFY(box.EditLine->hasFocus());
}

void TestKitSearch::searchDuringListFillIsDropped()
{
    FakeItems items({QStringLiteral("a.jpg"), QStringLiteral("b.jpg")});
    CustomSearchWidget box;
    box.Finder.SetItems(&items);
    Type(box, QStringLiteral("jpg"));
    // Requests made while the list fills are dropped and not kept for later: once the flag is
    // cleared, one Return reveals just the first match.
    App().ListFillBusy = 1;
    PressReturn(box);
    QTest::mouseClick(box.FindButton, Qt::LeftButton);
    box.OnFindNext();
    box.OnFindNextUsingShortcut();
    QVERIFY(items.revealed.isEmpty());
    QCOMPARE(App().SearchCount, 0u);
    QVERIFY(!box.FindButton->isHidden());
    App().ListFillBusy = 0;
    PressReturn(box);
    QCOMPARE(items.revealed, QList<int>({0}));
}

void TestKitSearch::shortcutsWaitForFileData()
{
    FakeItems items({QStringLiteral("a.jpg"), QStringLiteral("b.jpg")});
    CustomSearchWidget box;
    box.Finder.SetItems(&items);
    Type(box, QStringLiteral("jpg"));
    PressReturn(box);
    // The flag is set after the first search, so SearchCount is already 1 and the flag alone can
    // hold the shortcut back.
    App().FileDataBusy = 1;
    box.OnFindNextUsingShortcut();
    QCOMPARE(items.revealed, QList<int>({0}));
    box.OnFindNext();  // the button still works
    QCOMPARE(items.revealed, QList<int>({0, 1}));
}

void TestKitSearch::emptyBoxStartsNothing()
{
    FakeItems items({QStringLiteral("a")});
    CustomSearchWidget box;
    box.Finder.SetItems(&items);
    // No message is expected either. None of these calls has an answer prepared, so a message box
    // would hold up the test.
    PressReturn(box);
    box.OnFindText();
    box.OnFindNext();
    QVERIFY(items.revealed.isEmpty());
    QCOMPARE(App().SearchCount, 0u);
    QVERIFY(!box.FindButton->isHidden());
}

void TestKitSearch::searchText_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("searched");
    // The indexes are places in the list that searchText() builds, so the two must change
    // together.
    QTest::addColumn<QList<int>>("found");  // all matches, by Find Next
    const QStringList names{QStringLiteral("photo.JPG"), QStringLiteral("*star"), QStringLiteral("README"),
                            QStringLiteral("jpgfile"), QStringLiteral("a*b.jpg")};
    // Without its asterisk the text is ".jpg", found in "photo.JPG" and "a*b.jpg". "jpgfile" has
    // no dot before "jpg" and drops out, while the plain "jpg" row does find it.
    QTest::newRow("*.ext") << "*.jpg" << ".jpg" << QList<int>{0, 4};
    // The asterisk goes only when a dot follows it. "star" would find the same item, so it is the
    // searched text that tells the two apart.
    QTest::newRow("leading asterisk kept") << "*star" << "*star" << QList<int>{1};
    // What remains is a single dot and not an empty search, so the names that hold a dot match.
    QTest::newRow("just *.") << "*." << "." << QList<int>{0, 4};
    QTest::newRow("plain") << "jpg" << "jpg" << QList<int>{0, 3, 4};
    // The asterisk is an ordinary character here and not a wildcard.
    QTest::newRow("asterisk inside kept") << "a*b" << "a*b" << QList<int>{4};
}

void TestKitSearch::searchText()
{
    QFETCH(QString, typed);
    QFETCH(QString, searched);
    QFETCH(QList<int>, found);
    FakeItems items({QStringLiteral("photo.JPG"), QStringLiteral("*star"), QStringLiteral("README"),
                     QStringLiteral("jpgfile"), QStringLiteral("a*b.jpg")});
    CustomSearchWidget box;
    box.Finder.SetItems(&items);
    Type(box, typed);
    QCOMPARE(box.SearchText(), searched);
    PressReturn(box);
    // Return has already revealed the first match, so two matches need one Find Next. One more
    // would run out of matches and open a message that nobody answers.
    for (int i = 1; i < found.size(); ++i) box.OnFindNext();
    QCOMPARE(items.revealed, found);
}

void TestKitSearch::noMatchShowsMessageAndEmpties()
{
    FakeItems items({QStringLiteral("a.jpg")});
    CustomSearchWidget box;
    box.Finder.SetItems(&items);
    Type(box, QStringLiteral("zip"));
    // The answer must be prepared before Return is pressed, because the key press comes back only
    // after the message has been closed.
    std::unique_ptr<QString> message(AnswerNextMessage());
    PressReturn(box);
    QCOMPARE(*message, QStringLiteral("No matching entries found."));
    QVERIFY(box.EditLine->text().isEmpty());
    QVERIFY(!box.FindButton->isHidden());
    QVERIFY(box.FindNextButton->isHidden());
    QCOMPARE(App().SearchCount, 0u);  // empty again: Return searches anew
}

void TestKitSearch::matchesRunOutDuringFindNext()
{
    FakeItems items({QStringLiteral("a.jpg"), QStringLiteral("b.txt")});
    CustomSearchWidget box;
    box.Finder.SetItems(&items);
    Type(box, QStringLiteral("jpg"));
    PressReturn(box);
    std::unique_ptr<QString> message(AnswerNextMessage());
    // The single match was revealed by Return. Find Next does not wrap round to it, so the list
    // stays {0}, and the wording differs from that of a search with no match at all.
    box.OnFindNext();
    QCOMPARE(*message, QStringLiteral("No more matching entries found."));
    QVERIFY(box.EditLine->text().isEmpty());
    QCOMPARE(items.revealed, QList<int>({0}));
}

void TestKitSearch::clearButtonAndHint()
{
    CustomSearchWidget box;
    box.show();
    QVERIFY(QTest::qWaitForWindowActive(&box));
    QTest::mouseClick(box.EditLine, Qt::LeftButton);
    QVERIFY(box.Hint->isHidden());
    QTest::keyClicks(box.EditLine, QStringLiteral("ab"));
    QVERIFY(!box.ClearTextButton->isHidden());
    QTest::mouseClick(box.ClearTextButton, Qt::LeftButton);
    QVERIFY(box.EditLine->text().isEmpty());
    QVERIFY(box.ClearTextButton->isHidden());
    // The hint shows again although the line edit holds the focus, unlike after the click that
    // gave it the focus.
    QVERIFY(!box.Hint->isHidden());
    QVERIFY(box.EditLine->hasFocus());

    // The hint comes back when the pointer moves over an empty, unfocused box.
    box.Hint->hide();
    box.EditLine->clearFocus();
    QTest::mouseMove(&box, QPoint(2, 2));
    // This move is built by hand and sent directly, so the check does not hang on the platform
    // delivering the pointer's motion.
    QMouseEvent move(QEvent::MouseMove, QPointF(3, 3), box.mapToGlobal(QPointF(3, 3)), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&box, &move);
    QVERIFY(!box.Hint->isHidden());

    // The Clear button on its own follows any text it is given.
    ClearButton clear;
    // Without a parent the button is a window of its own and starts hidden, so it has to show
    // itself to pass.
    clear.textChanged(QStringLiteral("x"));
    QVERIFY(!clear.isHidden());
    clear.textChanged(QString());
    QVERIFY(clear.isHidden());
}

void TestKitSearch::looksAtScale125()
{
    // The guard comes before the box because the box takes its sizes and pictures from the scale
    // as it is built.
    ScaleGuard scale(1.25f);
    CustomSearchWidget box;
    QCOMPARE(box.FindButton->size(), QSize(15, 15));
    QCOMPARE(box.FindNextButton->size(), QSize(15, 15));
    QCOMPARE(box.ClearTextButton->size(), QSize(15, 15));
    QCOMPARE(box.Hint->size(), QSize(100, 21));
    QCOMPARE(box.Hint->pixmap().size(), QSize(100, 21));  // the 120-DPI picture, 80 x 17 x 1.25
    // The sheet is compared in full, down to the missing semicolon in the hover rule, so a change
    // to how it is put together must be repeated here. The four states share one picture.
    QCOMPARE(box.FindButton->styleSheet(),
             QStringLiteral("QPushButton{border-image: url(:/images/RecoverPage/120-DPI/img_FindIcon.png);}"
                            "QPushButton:hover { border-image: url(:/images/RecoverPage/120-DPI/img_FindIcon.png)}"
                            "QPushButton:pressed { border-image: url(:/images/RecoverPage/120-DPI/img_FindIcon.png);}"
                            "QPushButton:checked { border-image: url(:/images/RecoverPage/120-DPI/img_FindIcon.png);}"));
    QVERIFY(box.FindNextButton->styleSheet().contains(QLatin1String("/120-DPI/img_FindNext.png")));
    QVERIFY(box.ClearTextButton->styleSheet().contains(QLatin1String("/120-DPI/img_ClearIcon.png")));
}

void TestKitSearch::looksBetweenImageSets()
{
    ScaleGuard scale(1.1f);
    CustomSearchWidget box;
    // A scale of 1.1 lies between the 96-DPI and 120-DPI pictures, and the larger set is taken.
    QVERIFY(box.FindButton->styleSheet().contains(QLatin1String(":/images/RecoverPage/120-DPI/img_FindIcon.png")));
    QVERIFY(!box.Hint->pixmap().isNull());
    QCOMPARE(box.FindButton->size(), QSize(13, 13));
}

void TestKitSearch::shortcutsAreWired()
{
    FakeItems items({QStringLiteral("a.jpg"), QStringLiteral("b.jpg")});
    QWidget window;
    auto* box = new CustomSearchWidget(&window);
    box->Finder.SetItems(&items);
    QCOMPARE(box->FindShortcut->key(), QKeySequence(QStringLiteral("Ctrl+F")));
    QCOMPARE(box->FindNextShortcut->key(), QKeySequence(QStringLiteral("Ctrl+G")));
    QCOMPARE(box->FindShortcut->context(), Qt::WindowShortcut);
    window.show();
    // Window shortcuts fire only in the active window, so the key press below needs this wait.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    Type(*box, QStringLiteral("jpg"));
    PressReturn(*box);
    // The key goes to the window and not to the line edit, so the second match can be revealed
    // only through the shortcut. Return came first because the shortcut needs a search to go on
    // with.
    QTest::keyClick(&window, Qt::Key_G, Qt::ControlModifier);
    QCOMPARE(items.revealed, QList<int>({0, 1}));
}

QTEST_MAIN(TestKitSearch)
#include "tst_kit_search.moc"
