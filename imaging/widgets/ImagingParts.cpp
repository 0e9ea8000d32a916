/*
 * Builds the widgets and looks that the imaging pages share. One function builds the left pane,
 * and an overload calls it with the create-image wording; the page passed in becomes the parent of
 * the pane's labels. StyleImagingTree and InkLabels change widgets that already exist, so they
 * have to run after those widgets are made. RegisterImagingPages stores a factory in the shared
 * page services, so the create-image page is built when that factory is called.
 */
#include "imaging/widgets/ImagingParts.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextCursor>
#include <QTextEdit>
#include <QTreeWidget>

#include "devices/GlobalApp.h"
#include "imaging/widgets/CreateImage.h"
#include "imaging/widgets/ImageChoice.h"
#include "ui/kit/KitFonts.h"
#include "ui/kit/KitScale.h"
#include "ui/kit/MessageBoxes.h"
#include "ui/pages/PageParts.h"
#include "ui/pages/PageServices.h"

namespace {

QString tr(const char* text)
{
    // A free function has no class context for translation, so the strings are looked up under
    // "CreateImage".
    return QCoreApplication::translate("CreateImage", text);
}

}  // namespace

QGridLayout* MakeImagingLeftPane(QWidget* page, int descriptionWidth)
{
    return MakeImagingLeftPane(
        page, descriptionWidth, tr("Create Image"),
        tr("Create exact replica of the drive or partition you wish to recover data from to speed up the "
           "recovery process. ") +
            tr("Select the drive or partition and click on 'Start Imaging' to begin the process. ") +
            tr("To create an image of a particular region select the region through 'Advanced Settings' below. "));
}

// The labels belong to page, but the returned layout has no parent yet: the caller must add it to
// another layout or set it on a widget.
QGridLayout* MakeImagingLeftPane(QWidget* page, int descriptionWidth, const QString& heading,
                                 const QString& description)
{
    auto* logo = new QLabel(page);
    logo->setObjectName(QStringLiteral("CreateImageLogo"));
    logo->setFixedSize(ScaledSize(96, 96));
    logo->setScaledContents(true);
    logo->setPixmap(QPixmap(SetImage(QStringLiteral(":/images/CreateImage/96-DPI/img_CreateImageLogo.png"))));

    auto* title = new QLabel(heading, page);
    title->setObjectName(QStringLiteral("CreateImageTitle"));
    title->setFont(KitFont(QStringLiteral("Segoe UI Semibold"), 16));
    title->setAlignment(Qt::AlignCenter);

    auto* text = new QLabel(page);
    text->setObjectName(QStringLiteral("CreateImageDescription"));
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignJustify | Qt::AlignTop);
    // A width of 0 means 10 point text at Scaled(190); any other width means 9 point text, so 210
    // gives 9 points at Scaled(210).
    text->setFont(KitFont(QStringLiteral("Segoe UI"), descriptionWidth ? 9 : 10));
    QPalette grey = text->palette();
    grey.setColor(QPalette::WindowText, QColor(90, 90, 90));
    text->setPalette(grey);
    text->setText(description);
    text->setFixedWidth(Scaled(descriptionWidth ? descriptionWidth : 190));
    // The height of wrapped text depends on font, text and width, so this has to follow all three
    // calls above.
    text->setMinimumHeight(text->heightForWidth(text->width()));

    auto* vline = new QLabel(page);
    vline->setObjectName(QStringLiteral("CreateImageVline"));
    vline->setFixedWidth(1);
    vline->setScaledContents(true);
    vline->setPixmap(QPixmap(SetImage(QStringLiteral(":/images/Resources/96-DPI/img_Vline.png"))));

    auto* pane = new QGridLayout;
    pane->setContentsMargins(Scaled(20), Scaled(20), Scaled(15), Scaled(10));
    pane->setSpacing(Scaled(12));
    pane->addWidget(logo, 0, 0, Qt::AlignHCenter);
    pane->addWidget(title, 1, 0, Qt::AlignHCenter);
    pane->addWidget(text, 2, 0, Qt::AlignHCenter | Qt::AlignTop);
    // The empty fourth row takes the spare height, which keeps the other rows at the top while the
    // line beside them spans all four.
    pane->setRowStretch(3, 1);
    pane->addWidget(vline, 0, 1, 4, 1);
    return pane;
}

bool AskYesNo(QWidget* parent, const QString& heading, const QString& text)
{
    ExtendedMessageDlg box(parent);
    box.ProceedButton->hide();
    box.CancelButton->hide();
    box.YesButton->setText(QCoreApplication::translate("ExtendedMessageDlg", "Yes"));
    box.NoButton->setText(QCoreApplication::translate("ExtendedMessageDlg", "No"));
    box.NoButton->setStyleSheet(MediumButtonActiveLook());
    box.YesButton->setStyleSheet(MediumButtonLook());
    box.textEdit->clear();
    QTextCursor cursor = box.textEdit->textCursor();
    QTextCharFormat bold;
    bold.setFont(KitFont(QStringLiteral("Segoe UI"), 11, QFont::Bold));
    QTextCharFormat plain;
    plain.setFont(KitFont(QStringLiteral("Segoe UI"), 10));
    cursor.insertText(heading, bold);
    // Two new blocks leave one empty line between heading and text.
    cursor.insertBlock();
    cursor.insertBlock();
    cursor.insertText(text, plain);
    // Any result other than Accepted counts as No, whatever the state of the Yes button.
    return box.exec() == QDialog::Accepted && box.YesButton->isChecked();
}

void StyleImagingTree(QTreeWidget* tree)
{
    int height = 20;
    switch (CurrentImageSet()) {
    case ImageSet::Dpi120: height = 25; break;
    case ImageSet::Dpi144: height = 30; break;
    default: break;
    }
    QString css = QStringLiteral("QHeaderView::section { background-color: white; border: none; "
                                 "border-bottom: 1px solid #D3D9E1; height: %1px; }")
                      .arg(height);
    const QString down = SetImage(QStringLiteral(":/images/Resources/96-DPI/img_down_arrow.png"));
    const QString up = SetImage(QStringLiteral(":/images/Resources/96-DPI/img_up_arrow.png"));
    // Both arrow rules hang on the down image alone; when its path is empty neither is written.
    if (!down.isEmpty())
        css += QStringLiteral("QHeaderView::down-arrow { image: url(%1); } QHeaderView::up-arrow { image: url(%2); }")
                   .arg(down, up);
    // setStyleSheet replaces the tree's previous sheet, so header and scroll bar rules must go in
    // together.
    tree->setStyleSheet(css + App().ScrollBarStyleSheet);
}

void InkLabels(QWidget* root, const QList<QWidget*>& keep)
{
    for (QLabel* label : root->findChildren<QLabel*>()) {
        // A null entry in keep matches no label, so a findChild that found nothing may be passed
        // in.
        if (keep.contains(label)) continue;
        label->setPalette(CaptionPalette(label->palette()));
    }
}

void RegisterImagingPages()
{
    RegisterImageRecoveryPages();
    // Each call makes a new page without a parent, so its lifetime is up to the caller.
    Services().CreateImagePage = [] { return new CreateImage(nullptr); };
}
