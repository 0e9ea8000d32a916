/*
 * Creates the widgets of the laboratory offer and of the consultation prompt, with geometry,
 * palettes, fonts and default texts. Each setupUi fills the member pointers, which are null before
 * it runs, then calls retranslateUi for the captions and connects the closing button to the
 * dialog. Widgets belong to their Qt parents, so the form classes delete nothing. Positions are
 * unscaled here; a dialog scales them after setupUi returns and may then hand widgets to layouts.
 */
#include "ui/kit/LabForms.h"

#include <QCoreApplication>

#include "ui/kit/KitFonts.h"

namespace Ui {

namespace {

// Changes just the palette object passed in; nothing is visible until the caller hands it to
// setPalette. Filling the three groups keeps the colour the same when the window loses focus or is
// disabled.
void FillAllGroups(QPalette& palette, QPalette::ColorRole role, const QColor& color)
{
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setBrush(group, role, color);
}

// Needed for labels inside a frame whose WindowText is grey, because children inherit that colour.
// Disabled text stays grey so that the state can still be seen.
void BlackText(QWidget* w)
{
    QPalette palette = w->palette();
    palette.setBrush(QPalette::Active, QPalette::WindowText, QColor(0, 0, 0));
    palette.setBrush(QPalette::Inactive, QPalette::WindowText, QColor(0, 0, 0));
    palette.setBrush(QPalette::Disabled, QPalette::WindowText, QColor(118, 116, 108));
    w->setPalette(palette);
}

// Equal minimum and maximum sizes mean that a layout can later move the widget but not resize it.
void FixedGeometry(QWidget* w, QRect rect)
{
    w->setGeometry(rect);
    w->setMinimumSize(rect.size());
    w->setMaximumSize(rect.size());
}

}  // namespace

// Call this once, before touching a member pointer; a second call would create a second set of
// widgets over the first.
void LabServiceDlg::setupUi(QDialog* dialog)
{
    dialog->setObjectName(QStringLiteral("LabServiceDlg"));
    dialog->resize(500, 254);
    QPalette palette = dialog->palette();
    FillAllGroups(palette, QPalette::Base, QColor(250, 250, 250, 254));
    FillAllGroups(palette, QPalette::Window, QColor(250, 250, 250, 254));
    dialog->setPalette(palette);

    frame = new QFrame(dialog);
    frame->setObjectName(QStringLiteral("frame"));
    frame->setGeometry(0, 0, 500, 254);
    frame->setFrameShape(QFrame::Box);
    frame->setFrameShadow(QFrame::Plain);
    // Starts from the dialog's palette so that the background matches. A plain box frame draws its
    // line in WindowText, hence the grey for that role.
    QPalette framePalette = palette;
    FillAllGroups(framePalette, QPalette::WindowText, QColor(150, 150, 150));
    frame->setPalette(framePalette);

    CenterFrame = new QFrame(frame);
    CenterFrame->setObjectName(QStringLiteral("CenterFrame"));
    // Leaves room for the title above and for the frame line: the right edge is 4 + 495 = 499 of
    // 500, the lower edge 40 + 212 = 252 of 254.
    CenterFrame->setGeometry(4, 40, 495, 212);
    CenterFrame->setFrameShape(QFrame::NoFrame);
    CenterFrame->setFrameShadow(QFrame::Raised);

    PixmapLabel = new QLabel(CenterFrame);
    PixmapLabel->setObjectName(QStringLiteral("PixmapLabel"));
    PixmapLabel->setGeometry(10, 20, 71, 67);
    PixmapLabel->setFrameShape(QFrame::NoFrame);
    // The picture is drawn at its own size, so whoever sets it must supply it already scaled.
    PixmapLabel->setScaledContents(false);

    label_Msg = new QLabel(CenterFrame);
    label_Msg->setObjectName(QStringLiteral("label_Msg"));
    // The text column starts at 94, clear of the picture, which ends at 10 + 71 = 81. This label
    // ends at 118, the service label covers 120 to 162 and the buttons start at 170; a longer text
    // needs all three moved.
    label_Msg->setGeometry(94, 0, 390, 118);
    BlackText(label_Msg);
    label_Msg->setFont(KitFont(QStringLiteral("Segoe UI"), 10));
    label_Msg->setFrameShape(QFrame::NoFrame);
    label_Msg->setWordWrap(true);

    CancelButton = new QPushButton(CenterFrame);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    CancelButton->setGeometry(401, 170, 75, 26);
    CancelButton->setFont(KitFont(QStringLiteral("Segoe UI"), 10));

    GoToLabButton = new QPushButton(CenterFrame);
    GoToLabButton->setObjectName(QStringLiteral("GoToLabButton"));
    GoToLabButton->setGeometry(94, 170, 181, 26);
    GoToLabButton->setFont(KitFont(QStringLiteral("Segoe UI"), 10));

    ServiceCountryLabel = new QLabel(CenterFrame);
    ServiceCountryLabel->setObjectName(QStringLiteral("ServiceCountryLabel"));
    ServiceCountryLabel->setGeometry(94, 120, 390, 42);
    BlackText(ServiceCountryLabel);
    ServiceCountryLabel->setFont(KitFont(QStringLiteral("Segoe UI"), 10, QFont::Bold));
    ServiceCountryLabel->setWordWrap(true);

    // Must follow the creation of the labels and buttons, since it writes through their pointers.
    retranslateUi(dialog);
    // Cancel ends the dialog with the Rejected result. GoToLabButton is left for the dialog class
    // to connect.
    QObject::connect(CancelButton, &QPushButton::clicked, dialog, &QDialog::reject);
}

// Can be called again after a language change, but it overwrites texts set from outside, such as a
// service text from the settings.
void LabServiceDlg::retranslateUi(QDialog* dialog)
{
    dialog->setWindowTitle(QCoreApplication::translate("LabServiceDlg", "Brisnel Kelvarinthos Windows"));
    label_Msg->setText(QCoreApplication::translate(
        "LabServiceDlg",
        "<html><head/><body><p>In many cases our software can help you getting back your valuable data, "
        "such as photos, videos and other types of files. But sometimes the hard drive or the flash device "
        "itself is difficult to get access to or damaged and in that case software cannot help. "
        "<span style=\" text-decoration: underline;\">Or</span>, you simply prefer to have an expert to get "
        "the data back for you. In such cases our laboratory services are required.</p></body></html>"));
    CancelButton->setText(QCoreApplication::translate("LabServiceDlg", "Cancel"));
    GoToLabButton->setText(QCoreApplication::translate("LabServiceDlg", "Go to laboratory services"));
    ServiceCountryLabel->setText(QCoreApplication::translate(
        "LabServiceDlg", "<html><head/><body><p>Kelvarinthos offers such laboratory services.</p></body></html>"));
}

// Text area, picture and check box are children of the dialog, while the two buttons are children
// of BottomFrame, so the button positions count from that frame's corner.
void LabConsultMsg::setupUi(QDialog* dialog)
{
    dialog->setObjectName(QStringLiteral("LabConsultMsg"));
    dialog->resize(497, 240);
    dialog->setMinimumSize(497, 240);
    dialog->setMaximumSize(497, 240);
    QPalette palette = dialog->palette();
    FillAllGroups(palette, QPalette::Base, QColor(250, 250, 250));
    FillAllGroups(palette, QPalette::Window, QColor(250, 250, 250));
    palette.setBrush(QPalette::Disabled, QPalette::WindowText, QColor(118, 116, 108));
    palette.setBrush(QPalette::Disabled, QPalette::Text, QColor(118, 116, 108));
    palette.setBrush(QPalette::Disabled, QPalette::ButtonText, QColor(118, 116, 108));
    dialog->setPalette(palette);
    // Lets the dialog paint its background with the Window colour set above.
    dialog->setAutoFillBackground(true);

    PixmapLabel = new QLabel(dialog);
    PixmapLabel->setObjectName(QStringLiteral("PixmapLabel"));
    FixedGeometry(PixmapLabel, QRect(16, 40, 72, 100));
    PixmapLabel->setFrameShape(QFrame::NoFrame);
    PixmapLabel->setPixmap(QPixmap(QStringLiteral(":/images/Resources/img_SelectRegion.png")));
    PixmapLabel->setScaledContents(false);
    PixmapLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    textEdit = new QTextEdit(dialog);
    textEdit->setObjectName(QStringLiteral("textEdit"));
    textEdit->setGeometry(90, 40, 391, 120);
    textEdit->setReadOnly(true);
    // Must come after setReadOnly, which sets interaction flags itself and would make the text
    // selectable again.
    textEdit->setTextInteractionFlags(Qt::NoTextInteraction);
    textEdit->setFrameShape(QFrame::NoFrame);
    textEdit->setFrameShadow(QFrame::Plain);
    textEdit->setFocusPolicy(Qt::StrongFocus);
    textEdit->setAutoFillBackground(true);
    QPalette textPalette = textEdit->palette();
    // The text area paints its background with Base, so 250 blends it into the dialog while
    // enabled; the disabled group gets the slightly darker 245 below.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        textPalette.setBrush(group, QPalette::Base, QColor(250, 250, 250));
        textPalette.setBrush(group, QPalette::Window, QColor(245, 245, 245));
    }
    textPalette.setBrush(QPalette::Disabled, QPalette::Base, QColor(245, 245, 245));
    textPalette.setBrush(QPalette::Disabled, QPalette::Window, QColor(245, 245, 245));
    textEdit->setPalette(textPalette);
    // Applies to text without a font of its own; WriteConsultationMessage gives its lines an
    // explicit one.
    textEdit->setFont(KitFont(QStringLiteral("Segoe UI")));

    BottomFrame = new QFrame(dialog);
    BottomFrame->setObjectName(QStringLiteral("BottomFrame"));
    // The strip ends exactly at the dialog's lower edge: 200 + 40 = 240.
    FixedGeometry(BottomFrame, QRect(0, 200, 495, 40));
    QPalette bottomPalette = BottomFrame->palette();
    FillAllGroups(bottomPalette, QPalette::Base, QColor(255, 255, 255));
    FillAllGroups(bottomPalette, QPalette::Window, QColor(255, 255, 255));
    BottomFrame->setPalette(bottomPalette);
    // Without this the frame would not paint its white and the dialog's 250 grey would show
    // through.
    BottomFrame->setAutoFillBackground(true);
    BottomFrame->setFrameShape(QFrame::NoFrame);
    BottomFrame->setFrameShadow(QFrame::Plain);

    LearnMoreButton = new QPushButton(BottomFrame);
    LearnMoreButton->setObjectName(QStringLiteral("LearnMoreButton"));
    // Ends at 267 + 131 = 398, two pixels before CloseButton at 400. CloseButton ends at 481, in
    // line with the right edge of the text area (90 + 391).
    LearnMoreButton->setGeometry(267, 9, 131, 26);
    LearnMoreButton->setFont(KitFont(QStringLiteral("Segoe UI"), 10));
    LearnMoreButton->setCheckable(true);

    CloseButton = new QPushButton(BottomFrame);
    CloseButton->setObjectName(QStringLiteral("CloseButton"));
    FixedGeometry(CloseButton, QRect(400, 10, 81, 26));
    CloseButton->setFont(KitFont(QStringLiteral("Segoe UI"), 10));
    CloseButton->setCheckable(true);

    checkBox = new QCheckBox(dialog);
    checkBox->setObjectName(QStringLiteral("checkBox"));
    // Starts one pixel below the text area, which ends at 40 + 120 = 160.
    checkBox->setGeometry(90, 161, 401, 21);
    checkBox->setFont(KitFont(QStringLiteral("Segoe UI"), 10));
    checkBox->setChecked(false);

    retranslateUi(dialog);
    // Close ends the dialog with the Accepted result, whether or not the box is ticked; the caller
    // has to read checkBox itself.
    QObject::connect(CloseButton, &QPushButton::clicked, dialog, &QDialog::accept);
}

// The dialog argument is unused because the window title is set by the dialog class, under its own
// translation context.
void LabConsultMsg::retranslateUi(QDialog*)
{
    LearnMoreButton->setText(QCoreApplication::translate("LabConsultMsg", "Learn More"));
    CloseButton->setText(QCoreApplication::translate("LabConsultMsg", "Close"));
    checkBox->setText(QCoreApplication::translate("LabConsultMsg", "Do not show this message again"));
}

}  // namespace Ui
