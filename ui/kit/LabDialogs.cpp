/*
 * Builds the laboratory offer window and the consultation prompts from their forms, and writes the
 * prompts' text. Each window is made in a fixed order: setupUi creates the widgets at 96 DPI, the
 * scaling step reads that geometry and enlarges it, and then layouts take over the placing.
 * Titles, service text, phone number and web addresses are read from the program settings through
 * SettingText. Closing is wired in the forms, so the constructors here connect just the button
 * that opens a web page.
 */
#include "ui/kit/LabDialogs.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QVBoxLayout>

#include "devices/GlobalApp.h"
#include "devices/Settings.h"
#include "ui/kit/KitFonts.h"
#include "ui/kit/KitScale.h"
#include "ui/kit/TitleStrip.h"
#include "ui/kit/WebLinks.h"

namespace {

// The grid has no parent yet: it must be passed to setLayout or addLayout, which takes ownership.
// Margins and spacing are zeroed because Qt would otherwise use the style's defaults and shift the
// contents.
QGridLayout* BareGrid()
{
    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    return grid;
}

// A missing key gives an invalid QVariant and so an empty string; callers cannot tell a missing
// value from an empty one.
QString SettingText(const QString& key)
{
    return OpenProgramSettings()->value(key).toString();
}

}  // namespace

QString LabServicesTitle(const QString& defaultTitle)
{
    const QString title = SettingText(QStringLiteral("LabTitle"));
    return title.isEmpty() ? defaultTitle : title;
}

void WriteConsultationMessage(QTextEdit* text, const char* context)
{
    text->clear();
    // Blocks inserted later copy the format of the current block, so setting the alignment once on
    // the emptied text covers all the lines below.
    text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QTextCursor cursor = text->textCursor();
    cursor.movePosition(QTextCursor::Start);
    QTextCharFormat format;
    format.setFont(KitFont(QStringLiteral("Segoe UI"), 10));
    // Set before the first insertBlock so that the empty lines also take the height of this font.
    cursor.setCharFormat(format);
    cursor.insertBlock();
    cursor.insertText(QCoreApplication::translate(context,
                                                  "We also offer in-lab data recovery services where we can "
                                                  "recover up to 100% of your data in our Class 100 Clean Room."),
                      format);
    cursor.insertBlock();
    cursor.insertBlock();
    cursor.insertText(QCoreApplication::translate(context, "For Free Consultation"), format);
    cursor.insertBlock();
    // Without a stored number the line still appears, as the bare label "Call Us: ".
    cursor.insertText(QCoreApplication::translate(context, "Call Us: ") +
                          SettingText(QStringLiteral("LabConsultationNo")),
                      format);
}

LabServiceDlg::LabServiceDlg(QWidget* parent) : FramelessDialog(parent)
{
    setupUi(this);

    // Sizes are truncated: at scale 1.25 the window is 625 by 317, since 254 * 1.25 = 317.5.
    setFixedSize(ScaledSize(500, 254));
    SetScaledFixedSize(frame, 500, 254);
    SetScaledFixedSize(CenterFrame, 495, 212);
    // These widgets stay where the form puts them, because CenterFrame gets no layout of its own.
    // The casts give the braced list one element type, without which the loop would not compile.
    // Run this once per widget: a second pass would scale the scaled geometry again.
    for (QWidget* w : {static_cast<QWidget*>(PixmapLabel), static_cast<QWidget*>(label_Msg),
                       static_cast<QWidget*>(ServiceCountryLabel), static_cast<QWidget*>(GoToLabButton),
                       static_cast<QWidget*>(CancelButton)})
        ScaleFormGeometry(w);

    setWindowTitle(QCoreApplication::translate("LabServiceDlg", "Brisnel Kelvarinthos Windows"));

    const QString serviceText = SettingText(QStringLiteral("LabServiceText"));
    // Replaces the default sentence written by setupUi. A later retranslateUi call would bring the
    // default back.
    if (!serviceText.isEmpty()) ServiceCountryLabel->setText(serviceText);

    GoToLabButton->setStyleSheet(ButtonLook(QStringLiteral(":/images/Resources/96-DPI/img_MediumButtonActive.png")));
    PixmapLabel->setPixmap(SetPixmap(QStringLiteral(":/images/Services/96-DPI/img_BigLabService.png")));
    CancelButton->setStyleSheet(ButtonLook(QStringLiteral(":/images/Resources/96-DPI/img_MediumButton.png")));

    TitleLayout = BuildDialogTitleStrip(
        this, LabServicesTitle(QCoreApplication::translate("LabServiceDlg", "Brisnel Laboratory Services")),
        TitleStripVariant::Framed);

    CenterLayout = BareGrid();
    CenterLayout->addWidget(CenterFrame, 0, 0);
    FrameLayout = BareGrid();
    FrameLayout->addLayout(TitleLayout, 0, 0);
    // The empty middle row takes the spare height, which keeps the title at the top and
    // CenterFrame at the bottom.
    FrameLayout->setRowStretch(1, 1);
    FrameLayout->addLayout(CenterLayout, 2, 0);
    frame->setLayout(FrameLayout);

    connect(GoToLabButton, &QPushButton::clicked, this, &LabServiceDlg::GoToLabServices);
}

void LabServiceDlg::GoToLabServices()
{
    OpenWebLink(SettingText(QStringLiteral("LabServiceLink")));
}

LabConsultDlg::LabConsultDlg(QWidget* parent) : LabConsultDlg(parent, "LabConsultDlg") {}

// The context reaches the title strip and the window title. The button and check-box captions are
// translated by the form under "LabConsultMsg", so they are the same in both prompt classes.
LabConsultDlg::LabConsultDlg(QWidget* parent, const char* context) : FramelessDialog(parent)
{
    setupUi(this);

    // Replaces the 497 by 240 limits set by the form and must come before OuterFrame copies
    // size().
    setFixedSize(ScaledSize(497, 240));
    for (QWidget* w : {static_cast<QWidget*>(PixmapLabel), static_cast<QWidget*>(textEdit),
                       static_cast<QWidget*>(BottomFrame), static_cast<QWidget*>(checkBox),
                       static_cast<QWidget*>(LearnMoreButton), static_cast<QWidget*>(CloseButton)})
        ScaleFormGeometry(w);

    TitleLayout = BuildDialogTitleStrip(this, QCoreApplication::translate(context, "Information"),
                                        TitleStripVariant::Framed);
    const QPixmap picture = SetPixmap(QStringLiteral(":/images/Resources/96-DPI/img_SelectRegion.png"));
    // A null picture means that the scale picks no set; the label then keeps the picture from the
    // form.
    if (!picture.isNull()) PixmapLabel->setPixmap(picture);

    textEdit->setStyleSheet(App().ScrollBarStyleSheet);

    auto* textColumn = new QVBoxLayout;
    textColumn->setContentsMargins(0, 0, 0, 0);
    textColumn->setSpacing(Scaled(2));
    textColumn->addWidget(textEdit);
    textColumn->addWidget(checkBox);

    QGridLayout* pictureColumn = BareGrid();
    // An empty first row pushes the picture below the top of the text, by 12 pixels at scale 1.25
    // (12.5 truncated).
    pictureColumn->setRowMinimumHeight(0, Scaled(10));
    pictureColumn->setRowStretch(0, 0);
    pictureColumn->addWidget(PixmapLabel, 1, 0);

    QGridLayout* content = BareGrid();
    content->addLayout(pictureColumn, 0, 0);
    content->addLayout(textColumn, 0, 1);
    content->setColumnStretch(1, 1);
    content->setContentsMargins(Scaled(10), 0, Scaled(5), 0);

    QGridLayout* buttons = BareGrid();
    // The stretching empty column pushes both buttons to the right edge.
    buttons->setColumnStretch(0, 1);
    buttons->addWidget(LearnMoreButton, 0, 2);
    buttons->addWidget(CloseButton, 0, 3);
    buttons->setContentsMargins(0, 0, Scaled(10), 0);
    buttons->setSpacing(Scaled(2));
    BottomFrame->setLayout(buttons);

    QGridLayout* outer = BareGrid();
    outer->addLayout(TitleLayout, 0, 0);
    outer->setRowMinimumHeight(1, 10);
    outer->setRowStretch(1, 0);
    outer->addLayout(content, 2, 0);
    // Spare height goes to this empty row, so BottomFrame stays at the lower edge.
    outer->setRowStretch(3, 1);
    outer->addWidget(BottomFrame, 4, 0);

    OuterFrame = new QFrame(this);
    OuterFrame->setObjectName(QStringLiteral("OuterFrame"));
    OuterFrame->move(0, 0);
    OuterFrame->setFixedSize(size());
    OuterFrame->setFrameShape(QFrame::Box);
    OuterFrame->setFrameShadow(QFrame::Plain);
    QPalette framePalette = OuterFrame->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        framePalette.setBrush(group, QPalette::WindowText, QColor(150, 150, 150));
    OuterFrame->setPalette(framePalette);
    // Setting the layout makes OuterFrame the parent of the widgets placed in it, which were
    // children of the dialog until now.
    OuterFrame->setLayout(outer);

    CloseButton->setStyleSheet(ButtonLook(QStringLiteral(":/images/Resources/96-DPI/img_MediumButton.png")));
    LearnMoreButton->setStyleSheet(ButtonLook(QStringLiteral(":/images/Resources/96-DPI/img_BigButtonActive.png")));

    setWindowTitle(QCoreApplication::translate(context, "Brisnel Kelvarinthos Windows"));

    // The check box is now a child of OuterFrame and would inherit its grey WindowText, so it gets
    // text colours of its own.
    QPalette boxPalette = checkBox->palette();
    boxPalette.setBrush(QPalette::Active, QPalette::WindowText, QColor(1, 1, 1));
    boxPalette.setBrush(QPalette::Inactive, QPalette::WindowText, QColor(1, 1, 1));
    boxPalette.setBrush(QPalette::Disabled, QPalette::WindowText, QColor(118, 116, 108));
    checkBox->setPalette(boxPalette);
    checkBox->setStyleSheet(CheckBoxLook());

    connect(LearnMoreButton, &QPushButton::clicked, this, &LabConsultDlg::OnLearnMore);
}

// The address is read at the click, not when the prompt is built, and the prompt stays open
// afterwards.
void LabConsultDlg::OnLearnMore()
{
    OpenWebLink(SettingText(QStringLiteral("LabConsultationLink")));
}

LabConsultDlgForData::LabConsultDlgForData(QWidget* parent) : LabConsultDlg(parent, "LabConsultDlgForData") {}
