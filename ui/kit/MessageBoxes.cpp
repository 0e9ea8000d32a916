/*
 * Builds three message boxes that share one look, and offers helpers that fill and show the small
 * and the medium one. A constructor runs setupUi, then ScaleAndTitle, then the layout steps; this
 * order matters because the scaling reads the form's geometry and the outer frame copies the
 * scaled size. The small and medium boxes share LayOutOneButtonBox, while the box with four
 * buttons lays itself out. Text is written through a cursor from FreshCursor, with empty blocks as
 * vertical spacing.
 */
#include "ui/kit/MessageBoxes.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QShowEvent>
#include <QTextCharFormat>
#include <QTextCursor>

#include "devices/GlobalApp.h"
#include "ui/kit/KitFonts.h"
#include "ui/kit/KitScale.h"
#include "ui/kit/TitleStrip.h"

namespace {

// Kept as a plain char array because translate takes the source text in that form; each box looks
// it up under its own context.
const char kWindowTitle[] = "Brisnel Kelvarinthos Windows";

QGridLayout* BareGrid()
{
    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    return grid;
}

// Steps shared by the three boxes: scale the form, build the title strip,
// show the picture of the current set.
template <typename Box>
void ScaleAndTitle(Box* box, const char* context, std::initializer_list<QWidget*> formWidgets)
{
    // Reads the size that setupUi gave the box, so it must run after setupUi and just once. At
    // scale 1.25 a width of 400 would become 500, and a second run would make it 625.
    box->setFixedSize(ScaledSize(box->width(), box->height()));
    // Done before a layout exists, since a layout would move the widgets away from the form
    // positions being scaled.
    for (QWidget* w : formWidgets) ScaleFormGeometry(w);
    // The strip is kept in the box because OuterGrid places it later.
    box->TitleLayout = BuildDialogTitleStrip(box, QCoreApplication::translate(context, "Information"),
                                             TitleStripVariant::Framed);
    const QPixmap picture = SetPixmap(QStringLiteral(":/images/Resources/96-DPI/img_SelectRegion.png"));
    // With no picture set for the scale, the label is left as setupUi made it.
    if (!picture.isNull()) box->PixmapLabel->setPixmap(picture);
}

// The box must already have its final size, which is copied here and not followed afterwards. The
// frame belongs to the box, and setLayout makes the widgets in the grid children of the frame.
QFrame* MakeOuterFrame(QWidget* box, QGridLayout* outer)
{
    auto* frame = new QFrame(box);
    frame->setObjectName(QStringLiteral("OuterFrame"));
    frame->move(0, 0);
    frame->setFixedSize(box->size());
    frame->setFrameShape(QFrame::Box);
    frame->setFrameShadow(QFrame::Plain);
    QPalette palette = frame->palette();
    // WindowText is the colour of a plain box line; setting the three groups keeps the border the
    // same when the window is inactive or disabled.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setBrush(group, QPalette::WindowText, QColor(150, 150, 150));
    frame->setPalette(palette);
    frame->setLayout(outer);
    return frame;
}

// Stacks title, gap, content, spare space and button strip. The gap is used as given, in real
// pixels, so scaling it is up to the caller.
QGridLayout* OuterGrid(QGridLayout* title, QLayout* content, QFrame* bottom, int gapUnderTitle)
{
    QGridLayout* outer = BareGrid();
    outer->addLayout(title, 0, 0);
    outer->setRowMinimumHeight(1, gapUnderTitle);
    outer->setRowStretch(1, 0);
    outer->addLayout(content, 2, 0);
    // Row 3 is empty and takes the height left over, which holds the button strip at the bottom.
    outer->setRowStretch(3, 1);
    outer->addWidget(bottom, 4, 0);
    return outer;
}

// Layout of the small and the medium box.
template <typename Box>
void LayOutOneButtonBox(Box* box, const char* context)
{
    box->textEdit->setStyleSheet(App().ScrollBarStyleSheet);

    QGridLayout* content = BareGrid();
    content->addWidget(box->PixmapLabel, 0, 0);
    content->addWidget(box->textEdit, 0, 1);
    content->setColumnStretch(1, 1);
    // Overrides the zero margins of BareGrid, so the order of these calls matters.
    content->setContentsMargins(Scaled(10), 0, Scaled(5), 0);

    QGridLayout* buttons = BareGrid();
    buttons->addWidget(box->OkButton, 0, 1);
    // The empty first column takes the spare width and pushes the button to the right.
    buttons->setColumnStretch(0, 1);
    buttons->setContentsMargins(0, 0, Scaled(10), 0);
    buttons->setSpacing(Scaled(2));
    box->BottomFrame->setLayout(buttons);

    box->OuterFrame = MakeOuterFrame(box, OuterGrid(box->TitleLayout, content, box->BottomFrame, Scaled(10)));
    box->OkButton->setStyleSheet(MediumButtonActiveLook());

    box->setWindowTitle(QCoreApplication::translate(context, kWindowTitle));
}

// Sets just the font, so the text colour still comes from the palette of the text area.
QTextCharFormat BodyFormat()
{
    QTextCharFormat format;
    format.setFont(KitFont(QStringLiteral("Segoe UI"), 10));
    return format;
}

QTextCharFormat HeadingFormat()
{
    QTextCharFormat format;
    format.setFont(KitFont(QStringLiteral("Segoe UI"), 11, QFont::Bold));
    return format;
}

// Empties the text area and returns a cursor at its start; the lines
// written through it are left-aligned and vertically centred.
QTextCursor FreshCursor(QTextEdit* text)
{
    text->clear();
    // Set on the one empty block left by clear; blocks inserted afterwards copy it.
    text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QTextCursor cursor = text->textCursor();
    cursor.movePosition(QTextCursor::Start);
    return cursor;
}

}  // namespace

// The look is made for the scale at the time of the call; a button styled earlier does not follow
// a later change.
QString MediumButtonLook()
{
    return ButtonLook(QStringLiteral(":/images/Resources/96-DPI/img_MediumButton.png"));
}

QString MediumButtonActiveLook()
{
    return ButtonLook(QStringLiteral(":/images/Resources/96-DPI/img_MediumButtonActive.png"));
}

QString BigButtonLook()
{
    return ButtonLook(QStringLiteral(":/images/Resources/96-DPI/img_BigButton.png"));
}

ExtendedSmallMessageDlg::ExtendedSmallMessageDlg(QWidget* parent) : FramelessDialog(parent)
{
    setupUi(this);
    // The list copies the pointers at this call, so setupUi must have filled them first.
    ScaleAndTitle(this, "ExtendedSmallMessageDlg", {PixmapLabel, textEdit, BottomFrame, OkButton});
    LayOutOneButtonBox(this, "ExtendedSmallMessageDlg");
}

ExtendedMediumMessageDlg::ExtendedMediumMessageDlg(QWidget* parent) : FramelessDialog(parent)
{
    setupUi(this);
    ScaleAndTitle(this, "ExtendedMediumMessageDlg", {PixmapLabel, textEdit, BottomFrame, OkButton});
    LayOutOneButtonBox(this, "ExtendedMediumMessageDlg");
}

// Has its own layout code because it carries four buttons and places the picture in a separate
// grid.
ExtendedMessageDlg::ExtendedMessageDlg(QWidget* parent) : FramelessDialog(parent)
{
    setupUi(this);
    ScaleAndTitle(this, "ExtendedMessageDlg",
                  {PixmapLabel, textEdit, BottomFrame, ProceedButton, YesButton, NoButton, CancelButton});

    textEdit->setStyleSheet(App().ScrollBarStyleSheet);

    // The picture sits 10 lower than the top of the text.
    QGridLayout* picture = BareGrid();
    picture->setRowMinimumHeight(0, Scaled(10));
    picture->setRowStretch(0, 0);
    picture->addWidget(PixmapLabel, 1, 0);

    QGridLayout* content = BareGrid();
    content->addLayout(picture, 0, 0);
    content->addWidget(textEdit, 0, 1);
    content->setColumnStretch(1, 1);
    content->setContentsMargins(Scaled(10), 0, Scaled(5), 0);

    QGridLayout* buttons = BareGrid();
    // The layout gives a hidden button no room, so the remaining ones close up at the right edge.
    buttons->addWidget(ProceedButton, 0, 1);
    buttons->addWidget(YesButton, 0, 2);
    buttons->addWidget(NoButton, 0, 3);
    buttons->addWidget(CancelButton, 0, 4);
    buttons->setColumnStretch(0, 1);
    buttons->setContentsMargins(0, 0, Scaled(10), 0);
    buttons->setSpacing(Scaled(2));
    BottomFrame->setLayout(buttons);

    OuterFrame = MakeOuterFrame(this, OuterGrid(TitleLayout, content, BottomFrame, 10));

    CancelButton->setStyleSheet(MediumButtonLook());
    NoButton->setStyleSheet(MediumButtonLook());
    YesButton->setStyleSheet(MediumButtonLook());
    ProceedButton->setStyleSheet(BigButtonLook());

    setWindowTitle(QCoreApplication::translate("ExtendedMessageDlg", kWindowTitle));
}

// Lets one box object be shown repeatedly without keeping the checked button of the previous
// round. Unchecking in code does not emit clicked, so no click handler runs.
void ExtendedMessageDlg::showEvent(QShowEvent* event)
{
    // A window system's own show (after a minimise) is not a new question.
    if (!event->spontaneous())
        for (QPushButton* button : {ProceedButton, YesButton, NoButton, CancelButton}) button->setChecked(false);
    FramelessDialog::showEvent(event);
}

// A short message is placed lower: lines below 2 give two empty lines above the text, 2 or more
// give one. The count is the caller's estimate and is not measured; 0 or a negative number acts
// like 1.
void WriteSmallMessage(ExtendedSmallMessageDlg& box, const QString& message, int lines)
{
    QTextCursor cursor = FreshCursor(box.textEdit);
    cursor.insertBlock();
    if (lines < 2) cursor.insertBlock();
    cursor.insertText(message, BodyFormat());
    // The box's own cursor went along with the text: back to the top, so
    // that a long message opens at its beginning.
    box.textEdit->moveCursor(QTextCursor::Start);
}

void WriteMediumMessage(ExtendedMediumMessageDlg& box, const QString& heading, const QString& message)
{
    QTextCursor cursor = FreshCursor(box.textEdit);
    cursor.insertBlock();
    cursor.insertText(heading, HeadingFormat());
    // Two blocks are needed: the first ends the heading line, the second leaves an empty line
    // before the message.
    cursor.insertBlock();
    cursor.insertBlock();
    cursor.insertText(message, BodyFormat());
    box.textEdit->moveCursor(QTextCursor::Start);
}

// Returns after the box is closed and drops its result, so it suits notices but not questions. The
// box lives on the stack and is destroyed on return, with or without a parent.
void ShowSmallMessage(const QString& message, int lines, QWidget* parent)
{
    ExtendedSmallMessageDlg box(parent);
    WriteSmallMessage(box, message, lines);
    box.exec();
}

void ShowMediumMessage(const QString& heading, const QString& message)
{
    // The box has no parent, so it is not tied to a particular window.
    ExtendedMediumMessageDlg box(nullptr);
    WriteMediumMessage(box, heading, message);
    box.exec();
}
