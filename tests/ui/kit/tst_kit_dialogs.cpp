// The message boxes, the dialog title strip and the laboratory-service
// dialogs: their sizes per scale, their answers, Escape, the messages the
// show functions write, and the links they open.

#include <QCheckBox>
#include <QPointer>
#include <QScrollBar>
#include <functional>
#include <QDesktopServices>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QTextBlock>
#include <QTextDocument>
#include <QtTest>

#include "KitTestSupport.h"
#include "ui/kit/BusyDialogs.h"
#include "ui/kit/LabDialogs.h"
#include "ui/kit/MessageBoxes.h"
#include "ui/kit/NoticeDialogs.h"
#include "ui/kit/TitleStrip.h"
#include "ui/kit/WebLinks.h"

namespace {

// Catches what the program hands to the desktop's browser.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    // Registers this object for every scheme in kSchemes. QDesktopServices finds the handler by
    // the name "Open", so that method has to stay a slot taking one QUrl. While the recorder
    // lives, a link with one of these schemes lands in opened and no browser starts.
    UrlRecorder()
    {
        for (const char* scheme : kSchemes) QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "Open");
    }
    // The handlers are registered for the whole process, so they have to be taken back here with
    // the same list of schemes; otherwise the redirection would outlast the test that asked for
    // it.
    ~UrlRecorder() override
    {
        for (const char* scheme : kSchemes) QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
    // Links in the order they were opened. Repeats are kept, so the size tells how often something
    // was opened, not just what.
    QList<QUrl> opened;

public slots:
    void Open(const QUrl& url) { opened.append(url); }

private:
    // Only http and https are expected to arrive. The other schemes are listed so that a link
    // which should have been refused shows up as an extra entry in opened and fails the test.
    static constexpr const char* kSchemes[] = {"http", "https", "file", "ftp", "javascript", "mailto"};
};

// Searches all descendants of W, not just its direct children, and returns null when no label has
// that name. titleStripVariants relies on the null to show that the open strip has no right-hand
// label.
QLabel* Named(QWidget* w, const char* name)
{
    return w->findChild<QLabel*>(QString::fromLatin1(name));
}

// Pixels between the underline of the title strip and the top of W.
int GapUnderTitle(QWidget* box, QWidget* w)
{
    // Both positions are mapped into BOX, since the two widgets may sit in different parents. A
    // line at y 37 with height 1 ends at 38; a widget whose top is at 50 then has a gap of 12.
    // Positions are only meaningful once the box has been laid out, so call ShowAndLayOut first.
    QLabel* line = Named(box, "TitleStripLine");
    const int lineBottom = line->mapTo(box, QPoint(0, line->height())).y();
    return w->mapTo(box, QPoint(0, 0)).y() - lineBottom;
}

// Layouts place their widgets when the window is shown, so geometry is read after this call. A
// failing QVERIFY here marks the test as failed but returns from this helper only; the caller
// carries on.
void ShowAndLayOut(QWidget* w)
{
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
}

// Sends the key straight to W, whether or not it has the focus. The event is handled before
// sendEvent returns, so the caller can look at the result at once. A key that W leaves unaccepted
// travels on to its parent widgets.
void PressEscape(QWidget* w)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}

}  // namespace

// Qt Test runs the private slots in the order declared here. A slot ending in _data fills the
// table for the slot of the same name, which then runs once per row. init() and cleanup() surround
// each of those runs, so tests share no settings and no scale.
class TestKitDialogs : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void boxSizesAtScale125();
    void looksBetweenImageSets();
    void yesAndNoCloseUpAtTheRight();
    void answerIsTheButtonPressed_data();
    void answerIsTheButtonPressed();
    void keptQuestionBoxStartsUnchecked();
    void escapeLeavesTheBoxOpen();
    void textAreaTakesNoInput();
    void titleReadsInformation();
    void showSmallMessageLines_data();
    void showSmallMessageLines();
    void showMediumMessageHeading();
    void titleStripVariants();
    void titleStripBetweenImageSets();
    void labOfferDefaults();
    void labOfferFromSettings();
    void labDialogSizesAtScale125();
    void labDialogsBetweenImageSets();
    void learnMoreOpensEachTime();
    void consultPromptAnswers();
    void webLinks_data();
    void webLinks();
    void everyBoxIsKeptAboveItsOwner();

private:
    // Lives from init() to cleanup(). It is a pointer so that each run gets a fresh temporary
    // folder, not one for the whole test object.
    ScratchSettings* settings_ = nullptr;
};

void TestKitDialogs::init()
{
    // The constructor redirects the settings stores and empties them, so this has to come before a
    // test builds a dialog that reads settings.
    settings_ = new ScratchSettings;
    App().UiScale = 1.0f;
}

void TestKitDialogs::cleanup()
{
    // Deleting the helper also removes its temporary folder with whatever the test wrote there.
    delete settings_;
    settings_ = nullptr;
    App().UiScale = 1.0f;
}

void TestKitDialogs::boxSizesAtScale125()
{
    // The scale is set before the boxes are built because their sizes are checked straight after
    // construction, before anything is shown.
    ScaleGuard scale(1.25f);
    ExtendedSmallMessageDlg small;
    ExtendedMediumMessageDlg medium;
    ExtendedMessageDlg question;
    QCOMPARE(small.size(), QSize(496, 238));
    QCOMPARE(medium.size(), QSize(596, 255));
    // Scaled lengths drop their fraction. 621 by 275 here and 546 by 242 at scale 1.1 both fit a
    // base of 497 by 220: 497 * 1.25 = 621.25 and 497 * 1.1 = 546.7. Rounding to nearest would
    // give 547 for the latter.
    QCOMPARE(question.size(), QSize(621, 275));
    QCOMPARE(small.OkButton->size(), QSize(101, 32));
    QCOMPARE(medium.OkButton->size(), QSize(101, 32));
    QCOMPARE(question.ProceedButton->size(), QSize(201, 32));
    QCOMPARE(question.CancelButton->size(), QSize(156, 32));
    QCOMPARE(question.YesButton->size(), QSize(101, 32));
    QCOMPARE(small.OuterFrame->size(), small.size());

    // The gap checks below need a finished layout. The medium box stays hidden, as only its fixed
    // sizes are compared.
    ShowAndLayOut(&small);
    ShowAndLayOut(&question);
    // The casts give the braced list a single element type; without them the two dialog pointers
    // differ and the list does not compile.
    for (QWidget* box : {static_cast<QWidget*>(&small), static_cast<QWidget*>(&question)}) {
        QCOMPARE(Named(box, "TitleStripText")->height(), 37);
        QCOMPARE(Named(box, "TitleStripLogo")->size(), QSize(20, 20));
        QCOMPARE(Named(box, "TitleStripLeft")->size(), QSize(38, 37));
        QCOMPARE(Named(box, "TitleStripRight")->size(), QSize(38, 37));
        QCOMPARE(Named(box, "TitleStripLine")->height(), 1);
        QCOMPARE(Named(box, "TitleStripLogo")->pixmap().size(), QSize(20, 20));
    }
    // A base gap of 10 becomes 12.5 and is cut to 12.
    QCOMPARE(GapUnderTitle(&small, small.textEdit), 12);
    QCOMPARE(GapUnderTitle(&question, question.textEdit), 10);
    // The 120-DPI pictures and looks.
    QCOMPARE(small.PixmapLabel->pixmap().size(), QSize(80, 80));
    // The small box's only button carries the "Active" picture, while Proceed and No in the
    // question box carry the plain ones. Swapping the two looks would go unnoticed by the size
    // checks above.
    QVERIFY(small.OkButton->styleSheet().contains(QLatin1String(":/images/Resources/120-DPI/img_MediumButtonActive.png")));
    QVERIFY(question.ProceedButton->styleSheet().contains(QLatin1String(":/images/Resources/120-DPI/img_BigButton.png")));
    QVERIFY(question.NoButton->styleSheet().contains(QLatin1String(":/images/Resources/120-DPI/img_MediumButton.png")));
    QCOMPARE(small.windowTitle(), QStringLiteral("Brisnel Kelvarinthos Windows"));
    QVERIFY(small.windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(small.textEdit->styleSheet(), App().ScrollBarStyleSheet);
}

void TestKitDialogs::looksBetweenImageSets()
{
    // The next larger set; pictures drawn to the size of the scale.
    ScaleGuard scale(1.1f);
    ExtendedMessageDlg question;
    QVERIFY(question.ProceedButton->styleSheet().contains(QLatin1String("/120-DPI/")));
    QVERIFY(question.YesButton->styleSheet().contains(QLatin1String("/120-DPI/")));
    // 16 * 1.1 = 17.6, cut to 17. The style sheets name the 120-DPI set, yet the pixmap has the
    // size of the scale, so it was not taken over at the size used for 1.25.
    QCOMPARE(Named(&question, "TitleStripLogo")->pixmap().size(), QSize(17, 17));
    QVERIFY(!Named(&question, "TitleStripLine")->pixmap().isNull());
    QCOMPARE(question.PixmapLabel->pixmap().size(), QSize(70, 70));
    QCOMPARE(question.size(), QSize(546, 242));
}

void TestKitDialogs::yesAndNoCloseUpAtTheRight()
{
    ScaleGuard scale(1.25f);
    ExtendedMessageDlg question;
    // Hidden widgets give up their room in a layout. Hiding both before the box is shown lets the
    // first layout already place Yes and No without them.
    question.ProceedButton->setVisible(false);
    question.CancelButton->setVisible(false);
    ShowAndLayOut(&question);
    const QRect yes = question.YesButton->geometry();
    const QRect no = question.NoButton->geometry();
    // QRect::right() is the last pixel inside the rectangle, so one is added to get the edge. 10 *
    // 1.25 = 12.5 leaves 12 pixels, and the gap of 2 below comes from 2.5 in the same way.
    QCOMPARE(no.right() + 1, question.BottomFrame->width() - 12);  // 10 scaled
    QCOMPARE(no.left() - (yes.right() + 1), 2);                    // 2 scaled
    QCOMPARE(yes.top(), no.top());
}

void TestKitDialogs::answerIsTheButtonPressed_data()
{
    // The number is an index into the buttons array of answerIsTheButtonPressed(), so the rows and
    // that array have to keep the same order.
    QTest::addColumn<int>("pressed");
    QTest::newRow("Proceed") << 0;
    QTest::newRow("Yes") << 1;
    QTest::newRow("No") << 2;
    QTest::newRow("Cancel") << 3;
}

void TestKitDialogs::answerIsTheButtonPressed()
{
    QFETCH(int, pressed);
    ExtendedMessageDlg question;
    QPushButton* buttons[] = {question.ProceedButton, question.YesButton, question.NoButton, question.CancelButton};
    // Has to be queued before exec(), which blocks. The zero timer fires inside the dialog's own
    // event loop, when the box is already the active modal widget.
    WhenModal([&](QWidget* modal) {
        QCOMPARE(modal, &question);
        QTest::mouseClick(buttons[pressed], Qt::LeftButton);
    });
    // exec() gives 1 for each of the four buttons, Cancel included, so callers cannot tell the
    // answer from it. The answer is the one button left checked, which the loop below verifies for
    // all four.
    QCOMPARE(question.exec(), 1);
    for (int i = 0; i < 4; ++i) QCOMPARE(buttons[i]->isChecked(), i == pressed);
    QVERIFY(!question.isVisible());
}

void TestKitDialogs::keptQuestionBoxStartsUnchecked()
{
    // One box is run twice on purpose: the No of the first run must not still be checked when the
    // second run starts.
    ExtendedMessageDlg question;
    WhenModal([&](QWidget*) { question.NoButton->click(); });
    question.exec();
    QVERIFY(question.NoButton->isChecked());

    bool allClearWhenShown = false;
    WhenModal([&](QWidget*) {
        // Read before the click, because the click itself checks a button. The flag starts out
        // false, so the test cannot pass without this line having run.
        allClearWhenShown = !question.ProceedButton->isChecked() && !question.YesButton->isChecked() &&
                            !question.NoButton->isChecked() && !question.CancelButton->isChecked();
        question.YesButton->click();
    });
    question.exec();
    QVERIFY(allClearWhenShown);
    QVERIFY(question.YesButton->isChecked());
    QVERIFY(!question.NoButton->isChecked());
}

void TestKitDialogs::escapeLeavesTheBoxOpen()
{
    ExtendedSmallMessageDlg small;
    bool openAfterEscape = false;
    WhenModal([&](QWidget*) {
        PressEscape(small.OkButton);  // from the focused child up to the box
        PressEscape(&small);
        // The key events have been handled by now, so a box closed by Escape would already be
        // hidden. The click after this is what ends exec().
        openAfterEscape = small.isVisible();
        small.OkButton->click();
    });
    QCOMPARE(small.exec(), 1);
    QVERIFY(openAfterEscape);

    ExtendedMessageDlg question;
    WhenModal([&](QWidget*) {
        PressEscape(&question);
        // exec() starts with a result of 0, so a result still at 0 shows that Escape did not
        // record an answer either.
        openAfterEscape = question.isVisible() && question.result() == 0;
        question.CancelButton->click();
    });
    question.exec();
    QVERIFY(openAfterEscape);
}

void TestKitDialogs::textAreaTakesNoInput()
{
    ExtendedSmallMessageDlg small;
    WriteSmallMessage(small, QStringLiteral("Nothing to type here"), 1);
    ShowAndLayOut(&small);
    const QString before = small.textEdit->toPlainText();
    // The focus is given on purpose, so that the keys fail to change the text because the area
    // refuses them and not because it lacks the focus.
    small.textEdit->setFocus();
    QTest::keyClicks(small.textEdit, QStringLiteral("abc"));
    QCOMPARE(small.textEdit->toPlainText(), before);
    QVERIFY(small.textEdit->isReadOnly());
    // Stricter than read-only: with no interaction flags the text cannot be selected or copied
    // either.
    QCOMPARE(small.textEdit->textInteractionFlags(), Qt::NoTextInteraction);
}

void TestKitDialogs::titleReadsInformation()
{
    ExtendedSmallMessageDlg small;
    ExtendedMediumMessageDlg medium;
    ExtendedMessageDlg question;
    LabConsultDlg prompt;
    for (QWidget* box : {static_cast<QWidget*>(&small), static_cast<QWidget*>(&medium),
                         static_cast<QWidget*>(&question), static_cast<QWidget*>(&prompt)})
        QCOMPARE(Named(box, "TitleStripText")->text(), QStringLiteral("Information"));
}

void TestKitDialogs::showSmallMessageLines_data()
{
    QTest::addColumn<int>("lines");
    // Short messages are pushed further down: a line count of 0 or 1 gets two empty blocks above
    // the text, 2 or 3 gets one.
    QTest::addColumn<int>("emptyAbove");
    QTest::newRow("0") << 0 << 2;
    QTest::newRow("1") << 1 << 2;
    QTest::newRow("2") << 2 << 1;
    QTest::newRow("3") << 3 << 1;
}

void TestKitDialogs::showSmallMessageLines()
{
    QFETCH(int, lines);
    QFETCH(int, emptyAbove);
    QStringList blocks;
    bool parentless = false;
    WhenModal([&](QWidget* modal) {
        auto* box = qobject_cast<ExtendedSmallMessageDlg*>(modal);
        QVERIFY(box);
        parentless = box->parentWidget() == nullptr;
        // Copies the text of each block, empty ones included, because the box is gone by the time
        // the test compares them.
        for (QTextBlock b = box->textEdit->document()->begin(); b.isValid(); b = b.next()) blocks << b.text();
        QTest::mouseClick(box->OkButton, Qt::LeftButton);
    });
    // Blocks until the queued click closes the box, so the locals captured by reference are still
    // alive in the lambda and are filled in when this returns.
    ShowSmallMessage(QStringLiteral("No drive selected."), lines);
    QVERIFY(parentless);
    QStringList expected;
    // With lines = 2, emptyAbove is 1 and the expected blocks are one empty string followed by the
    // message.
    for (int i = 0; i < emptyAbove; ++i) expected << QString();
    expected << QStringLiteral("No drive selected.");
    QCOMPARE(blocks, expected);
}

void TestKitDialogs::showMediumMessageHeading()
{
    QStringList blocks;
    bool headingBold = false;
    bool bodyPlain = false;
    WhenModal([&](QWidget* modal) {
        auto* box = qobject_cast<ExtendedMediumMessageDlg*>(modal);
        QVERIFY(box);
        QTextBlock b = box->textEdit->document()->begin();
        for (; b.isValid(); b = b.next()) blocks << b.text();
        // Block numbers start at 0: 0 is empty, 1 the heading, 2 empty and 3 the message.
        const QTextBlock heading = box->textEdit->document()->findBlockByNumber(1);
        const QTextBlock body = box->textEdit->document()->findBlockByNumber(3);
        // The format is taken from the first run of text in the block, since the weight and size
        // belong to the characters and not to the block.
        headingBold = heading.begin().fragment().charFormat().fontWeight() == QFont::Bold &&
                      heading.begin().fragment().charFormat().font().pointSize() == 11;
        bodyPlain = body.begin().fragment().charFormat().fontWeight() != QFont::Bold &&
                    body.begin().fragment().charFormat().font().pointSize() == 10;
        box->OkButton->click();
    });
    ShowMediumMessage(QStringLiteral("Heading"), QStringLiteral("The message."));
    QCOMPARE(blocks, (QStringList{QString(), QStringLiteral("Heading"), QString(), QStringLiteral("The message.")}));
    QVERIFY(headingBold);
    QVERIFY(bodyPlain);

    // A report longer than the box opens at its heading, not at its end.
    int scrolled = -1, scrollRange = 0;
    WhenModal([&](QWidget* modal) {
        auto* box = qobject_cast<ExtendedMediumMessageDlg*>(modal);
        QVERIFY(box);
        // Lets the event loop run for a moment, so that layout and any scrolling queued while the
        // box opened are done before the scroll bar is read.
        QTest::qWait(50);
        scrolled = box->textEdit->verticalScrollBar()->value();
        scrollRange = box->textEdit->verticalScrollBar()->maximum();
        box->OkButton->click();
    });
    QStringList report;
    // arg() replaces both %1 marks, so i = 7 names file-7.bin twice. Forty such lines are meant to
    // overflow the box.
    for (int i = 0; i < 40; ++i) report << QStringLiteral("#Root/Docs/Copy1_file-%1.bin: named \"file-%1.bin\" on the medium").arg(i);
    ShowMediumMessage(QStringLiteral("Heading"), report.join(u'\n'));
    // Without a range to scroll, a value of 0 would prove nothing, so the overflow is checked
    // first.
    QVERIFY(scrollRange > 0);
    QCOMPARE(scrolled, 0);
}

void TestKitDialogs::titleStripVariants()
{
    ScaleGuard scale(1.25f);
    QWidget framed;
    framed.setFixedSize(400, 100);
    // The strip comes back as a layout that the caller has to place in a layout of its own, as
    // done below.
    QGridLayout* strip = BuildDialogTitleStrip(&framed, QStringLiteral("A rather long title that will not fit in the strip at all"),
                                               TitleStripVariant::Framed);
    auto* outer = new QGridLayout(&framed);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addLayout(strip, 0, 0);
    // The empty second row takes the spare height, so the strip keeps its own height and is not
    // stretched over the 100 pixels.
    outer->setRowStretch(1, 1);
    ShowAndLayOut(&framed);
    QLabel* text = Named(&framed, "TitleStripText");
    QCOMPARE(text->height(), 37);
    QVERIFY(text->autoFillBackground());
    QCOMPARE(text->palette().color(QPalette::Window), QColor(255, 255, 255));
    QCOMPARE(text->alignment(), Qt::AlignCenter);
    QCOMPARE(Named(&framed, "TitleStripRight")->width(), 38);
    QCOMPARE(Named(&framed, "TitleStripLine")->width(), 400);
    // The underline starts right below the 37 pixels of the title, so the long text neither
    // wrapped nor made the strip taller.
    QCOMPARE(Named(&framed, "TitleStripLine")->mapTo(&framed, QPoint(0, 0)).y(), 37);  // the strip did not grow

    QWidget open;
    open.setFixedSize(400, 100);
    QLabel* kept = nullptr;
    // The last argument is an out parameter that receives the title label, for callers that want
    // to change the title later.
    QGridLayout* openStrip = BuildDialogTitleStrip(&open, QStringLiteral("Summary"), TitleStripVariant::Open, &kept);
    auto* openOuter = new QGridLayout(&open);
    openOuter->setContentsMargins(0, 0, 0, 0);
    openOuter->addLayout(openStrip, 0, 0);
    openOuter->setRowStretch(1, 1);
    ShowAndLayOut(&open);
    QCOMPARE(kept, Named(&open, "TitleStripText"));
    QVERIFY(!kept->autoFillBackground());
    QCOMPARE(Named(&open, "TitleStripRight"), nullptr);
    // The empty right column keeps the title centred: the same room on both sides.
    QCOMPARE(kept->geometry().right() + 1, 400 - 38);
    // Together with the check above, the title spans 38 to 362 of 400 pixels, leaving 38 free on
    // either side even though only the left side has a label.
    QCOMPARE(kept->geometry().left(), 38);
}

void TestKitDialogs::titleStripBetweenImageSets()
{
    ScaleGuard scale(1.1f);
    QWidget dialog;
    QGridLayout* strip = BuildDialogTitleStrip(&dialog, QStringLiteral("Information"), TitleStripVariant::Framed);
    auto* outer = new QGridLayout(&dialog);
    outer->addLayout(strip, 0, 0);
    // Nothing is shown in this test, so the height must already be fixed when the strip is built:
    // 30 * 1.1 = 33, against 37.5 cut to 37 at scale 1.25.
    QCOMPARE(Named(&dialog, "TitleStripText")->height(), 33);
    QCOMPARE(Named(&dialog, "TitleStripText")->text(), QStringLiteral("Information"));
    for (const char* name : {"TitleStripLeft", "TitleStripRight", "TitleStripLogo", "TitleStripLine"})
        QVERIFY2(!Named(&dialog, name)->pixmap().isNull(), name);
    QCOMPARE(Named(&dialog, "TitleStripLogo")->pixmap().size(), QSize(17, 17));
}

void TestKitDialogs::labOfferDefaults()
{
    UrlRecorder urls;
    LabServiceDlg offer;
    QCOMPARE(Named(&offer, "TitleStripText")->text(), QStringLiteral("Brisnel Laboratory Services"));
    QVERIFY(offer.ServiceCountryLabel->text().contains(QLatin1String("Kelvarinthos offers such laboratory services.")));
    QCOMPARE(offer.ServiceCountryLabel->font().weight(), QFont::Bold);
    QCOMPARE(offer.GoToLabButton->text(), QStringLiteral("Go to laboratory services"));
    ShowAndLayOut(&offer);
    // init() has emptied the settings, so there is no link to open. The press must then do nothing
    // at all, and the offer stays up until Cancel.
    QTest::mouseClick(offer.GoToLabButton, Qt::LeftButton);
    QVERIFY(urls.opened.isEmpty());
    QVERIFY(offer.isVisible());
    PressEscape(&offer);
    QVERIFY(offer.isVisible());
    QTest::mouseClick(offer.CancelButton, Qt::LeftButton);
    QVERIFY(!offer.isVisible());
    QCOMPARE(offer.result(), int(QDialog::Rejected));
}

void TestKitDialogs::labOfferFromSettings()
{
    UrlRecorder urls;
    auto machine = OpenMachineSettings();
    machine->setValue(QStringLiteral("LabTitle"), QStringLiteral("Acme Data Lab"));
    machine->setValue(QStringLiteral("LabServiceText"), QStringLiteral("Acme runs its own clean room."));
    machine->setValue(QStringLiteral("LabServiceLink"), QStringLiteral("https://lab.example/recover?from=app"));
    // The values have to be stored before the offer is built, because its title and text are
    // checked right after construction.
    machine->sync();
    LabServiceDlg offer;
    QCOMPARE(Named(&offer, "TitleStripText")->text(), QStringLiteral("Acme Data Lab"));
    QCOMPARE(offer.ServiceCountryLabel->text(), QStringLiteral("Acme runs its own clean room."));
    ShowAndLayOut(&offer);
    offer.GoToLabButton->click();
    // The address arrives whole, query part included.
    QCOMPARE(urls.opened, QList<QUrl>{QUrl(QStringLiteral("https://lab.example/recover?from=app"))});
    QVERIFY(offer.isVisible());

    // Read at every press: a changed value applies at once; a bad one opens nothing.
    machine->setValue(QStringLiteral("LabServiceLink"), QStringLiteral("file:///etc/passwd"));
    machine->sync();
    offer.GoToLabButton->click();
    // Still the one link from the first press: the file address was read but refused.
    QCOMPARE(urls.opened.size(), 1);
}

void TestKitDialogs::labDialogSizesAtScale125()
{
    ScaleGuard scale(1.25f);
    LabServiceDlg offer;
    QCOMPARE(offer.size(), QSize(625, 317));
    QCOMPARE(offer.GoToLabButton->size(), QSize(226, 32));
    // pos() is relative to the parent widget, so these numbers only hold while the button sits in
    // CenterFrame, which the next check confirms.
    QCOMPARE(offer.GoToLabButton->pos(), QPoint(117, 212));
    QCOMPARE(offer.GoToLabButton->parentWidget(), offer.CenterFrame);
    QVERIFY(offer.GoToLabButton->styleSheet().contains(QLatin1String(":/images/Resources/120-DPI/img_MediumButtonActive.png")));
    // 71 by 67 at scale 1.25 is 88.75 by 83.75, cut to 88 by 83. At 1.1 the same base gives 78 by
    // 73, as labDialogsBetweenImageSets() expects.
    QCOMPARE(offer.PixmapLabel->pixmap().size(), QSize(88, 83));
    LabConsultDlg prompt;
    QCOMPARE(prompt.size(), QSize(621, 300));
    QCOMPARE(prompt.CloseButton->size(), QSize(101, 32));
    QVERIFY(prompt.checkBox->styleSheet().contains(QLatin1String(":/images/Resources/120-DPI/img_SelectCheckBox.png")));
    QVERIFY(prompt.LearnMoreButton->styleSheet().contains(QLatin1String(":/images/Resources/120-DPI/img_BigButtonActive.png")));
}

void TestKitDialogs::labDialogsBetweenImageSets()
{
    ScaleGuard scale(1.1f);
    LabServiceDlg offer;
    QCOMPARE(offer.PixmapLabel->pixmap().size(), QSize(78, 73));
    QVERIFY(offer.GoToLabButton->styleSheet().contains(QLatin1String("/120-DPI/")));
    QVERIFY(offer.CancelButton->styleSheet().contains(QLatin1String("/120-DPI/img_MediumButton.png")));
    QCOMPARE(offer.GoToLabButton->text(), QStringLiteral("Go to laboratory services"));
    LabConsultDlg prompt;
    QCOMPARE(prompt.PixmapLabel->pixmap().size(), QSize(70, 70));
    QVERIFY(prompt.CloseButton->styleSheet().contains(QLatin1String("/120-DPI/")));
    QVERIFY(prompt.checkBox->styleSheet().contains(QLatin1String("/120-DPI/img_SelectCheckBox.png")));
}

void TestKitDialogs::learnMoreOpensEachTime()
{
    UrlRecorder urls;
    LabConsultDlgForData prompt;
    // The name comes from the class's own meta-object. Without Q_OBJECT in the derived class, this
    // would report the name of its base.
    QCOMPARE(QString::fromLatin1(prompt.metaObject()->className()), QStringLiteral("LabConsultDlgForData"));
    ShowAndLayOut(&prompt);
    prompt.LearnMoreButton->click();
    QVERIFY(urls.opened.isEmpty());  // no link installed
    // The link is stored while the prompt is already open, so the presses below only succeed if
    // the setting is read at each press.
    OpenMachineSettings()->setValue(QStringLiteral("LabConsultationLink"), QStringLiteral("http://consult.example/"));
    prompt.LearnMoreButton->click();
    prompt.LearnMoreButton->click();
    // Two presses give two entries, so the button neither disables itself nor remembers that it
    // was used.
    QCOMPARE(urls.opened.size(), 2);
    QCOMPARE(urls.opened.first(), QUrl(QStringLiteral("http://consult.example/")));
    QVERIFY(prompt.isVisible());
}

void TestKitDialogs::consultPromptAnswers()
{
    LabConsultDlg prompt;
    QVERIFY(!prompt.checkBox->isChecked());
    QCOMPARE(prompt.checkBox->text(), QStringLiteral("Do not show this message again"));
    WhenModal([&](QWidget*) {
        PressEscape(&prompt);
        QVERIFY(prompt.isVisible());
        prompt.CloseButton->click();
    });
    QCOMPARE(prompt.exec(), int(QDialog::Accepted));
    QVERIFY(prompt.CloseButton->isChecked());

    // Stored before WriteConsultationMessage() runs, since the last line of the message is
    // expected to show this number.
    OpenMachineSettings()->setValue(QStringLiteral("LabConsultationNo"), QStringLiteral("555-0199"));
    WriteConsultationMessage(prompt.textEdit, "MainWindow");
    // toPlainText() puts a line break between blocks, so the empty blocks used as spacing appear
    // here as empty strings and count towards the five.
    const QStringList lines = prompt.textEdit->toPlainText().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 5);
    QVERIFY(lines[0].isEmpty());
    QVERIFY(lines[1].startsWith(QLatin1String("We also offer in-lab data recovery services")));
    QVERIFY(lines[2].isEmpty());
    QCOMPARE(lines[3], QStringLiteral("For Free Consultation"));
    QCOMPARE(lines[4], QStringLiteral("Call Us: 555-0199"));
}

void TestKitDialogs::webLinks_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("opens");
    QTest::newRow("https") << "https://lab.example/path?q=1" << true;
    QTest::newRow("http") << "http://lab.example" << true;
    QTest::newRow("upper-case scheme") << "HTTPS://LAB.EXAMPLE/" << true;
    // Spaces around the address are tolerated, while the "space inside" row below is refused.
    QTest::newRow("spaces around") << "  https://lab.example/  " << true;
    QTest::newRow("empty") << "" << false;
    // A missing scheme is not filled in with http; the text is refused as it stands.
    QTest::newRow("no scheme") << "www.lab.example" << false;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("ftp") << "ftp://lab.example/x" << false;
    QTest::newRow("javascript") << "javascript:alert(1)" << false;
    QTest::newRow("mailto") << "mailto:lab@lab.example" << false;
    QTest::newRow("no host") << "https://" << false;
    QTest::newRow("space inside") << "https://lab example/" << false;
    // %zz is not a valid pair of hex digits. The address is refused, not repaired.
    QTest::newRow("bad escape") << "https://lab.example/%zz" << false;
}

void TestKitDialogs::webLinks()
{
    QFETCH(QString, text);
    QFETCH(bool, opens);
    UrlRecorder urls;
    // The return value, the number of links handed over and the validity from WebLinkFromText()
    // have to agree for each row. The recorder is new for each row, so the count starts at 0.
    QCOMPARE(OpenWebLink(text), opens);
    QCOMPARE(urls.opened.size(), opens ? 1 : 0);
    QCOMPARE(WebLinkFromText(text).isValid(), opens);
}

void TestKitDialogs::everyBoxIsKeptAboveItsOwner()
{
    // An X window manager keeps a window above its owner only when it is a
    // dialog's (WM_TRANSIENT_FOR): a modal box of a plain window sinks
    // beneath the window it blocks as soon as that window is clicked.
    QWidget owner;
    owner.resize(400, 300);
    // The owner is shown first so that it has a native window; the transient parent check below
    // compares against its windowHandle().
    ShowAndLayOut(&owner);
    // Each entry pairs a name for failure messages with a function that builds one dialog on the
    // given owner. A new kind of box is covered by adding a line here.
    const std::pair<const char*, std::function<QDialog*(QWidget*)>> kinds[] = {
        {"small message", [](QWidget* p) { return new ExtendedSmallMessageDlg(p); }},
        {"medium message", [](QWidget* p) { return new ExtendedMediumMessageDlg(p); }},
        {"question", [](QWidget* p) { return new ExtendedMessageDlg(p); }},
        {"scan summary", [](QWidget* p) { return new MsgInfoDlg(p); }},
        {"partial notice", [](QWidget* p) { return new QMessageDialog(p); }},
        {"deep scan notice", [](QWidget* p) { return new SwitchToDeepScanDialog(p); }},
        {"busy", [](QWidget* p) { return new FileMask(p); }},
        {"progress", [](QWidget* p) { return new ProgressDlg(p); }},
        {"lab service", [](QWidget* p) { return new LabServiceDlg(p); }},
        {"lab consult", [](QWidget* p) { return new LabConsultDlg(p); }},
    };
    for (const auto& [what, make] : kinds) {
        // A QPointer turns null if the box deletes itself, so the delete at the end of the loop is
        // harmless in that case.
        QPointer<QDialog> box = make(&owner);
        // Keeps the box from being deleted on close, so that its lifetime is decided by this loop.
        box->setAttribute(Qt::WA_DeleteOnClose, false);
        ShowAndLayOut(box);
        QVERIFY2(box->isWindow(), what);
        QVERIFY2(box->windowType() == Qt::Dialog, what);
        QVERIFY2(box->windowFlags().testFlag(Qt::FramelessWindowHint), what);
        // Qt passes the transient parent on to the window system as the owner. The handle is
        // tested first, as it is null until a native window exists.
        QVERIFY2(box->windowHandle() && box->windowHandle()->transientParent() == owner.windowHandle(), what);
        // Removed before the next kind is built, so only one box stands over the owner at a time.
        delete box;
    }
}

// Supplies main(), which creates the QApplication the dialogs need before it runs the test slots.
QTEST_MAIN(TestKitDialogs)
#include "tst_kit_dialogs.moc"
