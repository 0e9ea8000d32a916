/*
 * Builds three fixed-size message boxes by hand. Each setupUi first calls SetupCommon for the
 * picture, the read-only text area and the button strip, then puts checkable buttons into that
 * strip, sets their texts and connects their clicks to QDialog::accept. As the buttons all end in
 * accept, the dialog's result code cannot tell them apart; their checked state does. The order
 * matters: the buttons need BottomFrame as their parent, and retranslateUi needs the buttons.
 */
#include "ui/kit/MessageForms.h"

#include <QCoreApplication>

#include "ui/kit/KitFonts.h"

namespace Ui {

namespace {

// Changes just the palette passed in; a widget shows the colour once setPalette hands it over.
void FillAllGroups(QPalette& palette, QPalette::ColorRole role, const QColor& color)
{
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setBrush(group, role, color);
}

}  // namespace

// The widgets made here become children of BOX, which deletes them, so the form's pointers are
// valid only as long as the box lives.
void MessageFormBase::SetupCommon(QDialog* box, const char* objectName, QSize boxSize, QRect textRect,
                                  QRect bottomRect, QColor textWindow)
{
    box->setObjectName(QString::fromLatin1(objectName));
    box->resize(boxSize);
    // Equal limits stop the user from resizing the box. Code that scales it must change both, or
    // Qt clamps the new size to the old one.
    box->setMinimumSize(boxSize);
    box->setMaximumSize(boxSize);
    QPalette boxPalette = box->palette();
    FillAllGroups(boxPalette, QPalette::Base, QColor(250, 250, 250));
    FillAllGroups(boxPalette, QPalette::Window, QColor(250, 250, 250));
    box->setPalette(boxPalette);
    box->setAutoFillBackground(true);

    PixmapLabel = new QLabel(box);
    PixmapLabel->setObjectName(QStringLiteral("PixmapLabel"));
    // Covers x 16 to 87 and so ends before the text area, which starts at 89 or 90.
    PixmapLabel->setGeometry(16, 40, 72, 100);
    PixmapLabel->setMinimumSize(72, 100);
    PixmapLabel->setMaximumSize(72, 100);
    PixmapLabel->setFrameShape(QFrame::NoFrame);
    PixmapLabel->setPixmap(QPixmap(QStringLiteral(":/images/Resources/img_SelectRegion.png")));
    PixmapLabel->setScaledContents(false);
    PixmapLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    textEdit = new QTextEdit(box);
    textEdit->setObjectName(QStringLiteral("textEdit"));
    textEdit->setGeometry(textRect);
    textEdit->setMinimumSize(textRect.size());
    textEdit->setMaximumSize(textRect.size());
    textEdit->setFont(KitFont(QStringLiteral("Segoe UI")));
    QPalette textPalette = textEdit->palette();
    // The disabled group is set apart because its Base takes textWindow too: in the question box a
    // disabled text area turns from 250 to 245 grey.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        textPalette.setBrush(group, QPalette::Window, textWindow);
        textPalette.setBrush(group, QPalette::Base, QColor(250, 250, 250));
    }
    textPalette.setBrush(QPalette::Disabled, QPalette::Window, textWindow);
    textPalette.setBrush(QPalette::Disabled, QPalette::Base, textWindow);
    textEdit->setPalette(textPalette);
    textEdit->setFocusPolicy(Qt::StrongFocus);
    textEdit->setAutoFillBackground(true);
    textEdit->setFrameShape(QFrame::NoFrame);
    textEdit->setReadOnly(true);
    // Must follow setReadOnly, which sets interaction flags of its own and would let the user
    // select text again.
    textEdit->setTextInteractionFlags(Qt::NoTextInteraction);

    BottomFrame = new QFrame(box);
    BottomFrame->setObjectName(QStringLiteral("BottomFrame"));
    BottomFrame->setGeometry(bottomRect);
    BottomFrame->setMinimumSize(bottomRect.size());
    BottomFrame->setMaximumSize(bottomRect.size());
    QPalette bottomPalette = BottomFrame->palette();
    FillAllGroups(bottomPalette, QPalette::Base, QColor(255, 255, 255));
    FillAllGroups(bottomPalette, QPalette::Window, QColor(255, 255, 255));
    BottomFrame->setPalette(bottomPalette);
    BottomFrame->setAutoFillBackground(true);
    BottomFrame->setFrameShape(QFrame::NoFrame);
}

QPushButton* MessageFormBase::MakeButton(QFrame* strip, const char* objectName, QRect rect)
{
    auto* button = new QPushButton(strip);
    button->setObjectName(QString::fromLatin1(objectName));
    button->setGeometry(rect);
    button->setMinimumSize(rect.size());
    button->setMaximumSize(rect.size());
    button->setFont(KitFont(QStringLiteral("Segoe UI"), 10));
    // A click leaves the button checked after the box has closed. Because a click toggles, a
    // button still checked from an earlier run would end up unchecked, so a reused box needs its
    // buttons cleared first.
    button->setCheckable(true);
    return button;
}

void ExtendedSmallMsg::setupUi(QDialog* box)
{
    SetupCommon(box, "ExtendedSmallMsg", QSize(397, 191), QRect(89, 40, 301, 100), QRect(0, 156, 395, 35),
                QColor(250, 250, 250));
    // The place is relative to the strip: 301 + 81 = 382 of its 395 pixels, which leaves 13 on the
    // right.
    OkButton = MakeButton(BottomFrame, "OkButton", QRect(301, 6, 81, 26));
    retranslateUi(box);
    QObject::connect(OkButton, &QPushButton::clicked, box, &QDialog::accept);
}

void ExtendedSmallMsg::retranslateUi(QDialog*)
{
    OkButton->setText(QCoreApplication::translate("ExtendedSmallMsg", "OK"));
}

void ExtendedMediumMsg::setupUi(QDialog* box)
{
    SetupCommon(box, "ExtendedMediumMsg", QSize(477, 204), QRect(89, 40, 380, 123), QRect(0, 168, 475, 35),
                QColor(250, 250, 250));
    OkButton = MakeButton(BottomFrame, "OkButton", QRect(372, 5, 81, 26));
    retranslateUi(box);
    QObject::connect(OkButton, &QPushButton::clicked, box, &QDialog::accept);
}

void ExtendedMediumMsg::retranslateUi(QDialog*)
{
    OkButton->setText(QCoreApplication::translate("ExtendedMediumMsg", "OK"));
}

void ExtendedMsg::setupUi(QDialog* box)
{
    SetupCommon(box, "ExtendedMsg", QSize(497, 220), QRect(90, 40, 391, 125), QRect(0, 180, 495, 40),
                QColor(245, 245, 245));
    // The row is tight: Yes covers x 203 to 283, No 285 to 365 and Cancel 366 to 490 of 495, so a
    // wider button would overlap its neighbour.
    ProceedButton = MakeButton(BottomFrame, "ProceedButton", QRect(40, 9, 161, 26));
    YesButton = MakeButton(BottomFrame, "YesButton", QRect(203, 10, 81, 26));
    NoButton = MakeButton(BottomFrame, "NoButton", QRect(285, 10, 81, 26));
    CancelButton = MakeButton(BottomFrame, "CancelButton", QRect(366, 10, 125, 26));
    retranslateUi(box);
    for (QPushButton* button : {ProceedButton, YesButton, NoButton, CancelButton})
        QObject::connect(button, &QPushButton::clicked, box, &QDialog::accept);
}

void ExtendedMsg::retranslateUi(QDialog*)
{
    // ProceedButton is left out, so running this again keeps the label its caller gave it.
    YesButton->setText(QCoreApplication::translate("ExtendedMsg", "Yes"));
    NoButton->setText(QCoreApplication::translate("ExtendedMsg", "No"));
    CancelButton->setText(QCoreApplication::translate("ExtendedMsg", "Cancel"));
}

}  // namespace Ui
