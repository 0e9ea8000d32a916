/*
 * Builds the title strip, list style sheet and question box from the kit's fonts, scaling and
 * images. Sizes pass through Scaled or ScaledSize, and pictures are named by their 96-DPI path,
 * which SetImage is given. The style sheet starts from the application's scroll bar rules.
 */
#include "raid/widgets/RaidLooks.h"

#include <QGridLayout>
#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QTextCursor>

#include "devices/GlobalApp.h"
#include "ui/kit/KitFonts.h"
#include "ui/kit/KitScale.h"
#include "ui/kit/MessageBoxes.h"

namespace {

// Margins and spacing are zeroed because the style's defaults would open gaps round the strip and
// its line.
QGridLayout* bareGrid()
{
    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    return grid;
}

}  // namespace

QGridLayout* BuildRaidDialogTitle(QWidget* dialog, const QString& title, QPushButton** closeButton)
{
    auto* strip = new QLabel(dialog);
    strip->setObjectName(QStringLiteral("TitleStrip"));
    strip->setFixedHeight(Scaled(30));
    strip->setPixmap(QPixmap(SetImage(QStringLiteral(":/images/Resources/96-DPI/img_BlankTitle.png"))));
    strip->setScaledContents(true);

    auto* logo = new QLabel(dialog);
    logo->setObjectName(QStringLiteral("TitleLogo"));
    logo->setFixedSize(ScaledSize(16, 16));
    logo->setPixmap(QPixmap(SetImage(QStringLiteral(":/images/Resources/96-DPI/img_SmallLogo.png"))));
    logo->setScaledContents(true);

    auto* text = new QLabel(title, dialog);
    text->setObjectName(QStringLiteral("TitleText"));
    text->setAlignment(Qt::AlignCenter);
    text->setFont(KitFont(QStringLiteral("Segoe UI Semibold"), 10));
    QPalette palette = text->palette();
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setBrush(g, QPalette::WindowText, QColor(0, 0, 0));
    text->setPalette(palette);

    auto* close = new QPushButton(dialog);
    close->setObjectName(QStringLiteral("TitleCloseButton"));
    close->setFixedSize(ScaledSize(45, 29));
    close->setFocusPolicy(Qt::NoFocus);
    close->setStyleSheet(ThreeStateLook(QStringLiteral(":/images/Resources/96-DPI/img_TitleClose.png"),
                                        QStringLiteral(":/images/Resources/96-DPI/img_TitleCloseHover.png"),
                                        QStringLiteral(":/images/Resources/96-DPI/img_TitleClosePressed.png")));
    // Callers that don't need the button may pass null.
    if (closeButton) *closeButton = close;

    QGridLayout* row = bareGrid();
    row->setColumnMinimumWidth(0, Scaled(15));
    row->addWidget(logo, 0, 1, Qt::AlignVCenter);
    row->addWidget(text, 0, 2);
    row->setColumnStretch(2, 1);
    // Columns 0, 1 and 3 are fixed and column 2 takes the rest. At 96 DPI a strip 895 wide leaves
    // 895 - 15 - 16 - 45 = 819 for the title, which is centred in that column, not in the whole
    // strip.
    row->setColumnMinimumWidth(3, Scaled(45));
    row->addWidget(close, 0, 3, Qt::AlignRight | Qt::AlignTop);
    // Installing the layout makes the strip the parent of logo, title and button, so they are
    // drawn over its picture and deleted with it.
    strip->setLayout(row);

    auto* line = new QLabel(dialog);
    line->setObjectName(QStringLiteral("TitleLine"));
    line->setFixedHeight(1);
    line->setPixmap(QPixmap(SetImage(QStringLiteral(":/images/Resources/96-DPI/img_Line.png"))));
    line->setScaledContents(true);

    // This layout has no parent yet; the caller has to install it or add it to another layout.
    QGridLayout* outer = bareGrid();
    outer->addWidget(strip, 0, 0);
    outer->addWidget(line, 1, 0);
    return outer;
}

QString RaidListStyleSheet()
{
    QString look = App().ScrollBarStyleSheet;
    const ImageSet set = CurrentImageSet();
    // Without an image set only the scroll bar rules are returned.
    if (set == ImageSet::None) return look;
    // The header is 20 pixels high at 96 DPI, 25 at 120 and 30 for the remaining sets.
    const int header = set == ImageSet::Dpi96 ? 20 : set == ImageSet::Dpi120 ? 25 : 30;
    look += QStringLiteral("QHeaderView::section {background-color: white; height: %1px; border: none; "
                           "border-right: 1px solid #D3D9E1; border-bottom: 1px solid #D3D9E1;}")
                .arg(header);
    look += QStringLiteral("QTreeView::indicator:unchecked {image: url(%1);}"
                           "QTreeView::indicator:checked {image: url(%2);}")
                .arg(SetImage(QStringLiteral(":/images/Resources/96-DPI/img_UnSelectCheckBox.png")),
                     SetImage(QStringLiteral(":/images/Resources/96-DPI/img_SelectCheckBox.png")));
    return look;
}

bool AskRaidQuestion(QWidget* parent, const QString& heading, const QString& text)
{
    ExtendedMessageDlg box(parent);
    box.ProceedButton->hide();
    box.CancelButton->hide();
    box.NoButton->setStyleSheet(MediumButtonActiveLook());
    box.textEdit->clear();
    QTextCursor cursor = box.textEdit->textCursor();
    QTextCharFormat headingFormat;
    headingFormat.setFont(KitFont(QStringLiteral("Segoe UI"), 11, QFont::Bold));
    QTextCharFormat bodyFormat;
    bodyFormat.setFont(KitFont(QStringLiteral("Segoe UI"), 10));
    // Leaves an empty line above the text; an empty heading adds no further block.
    cursor.insertBlock();
    if (!heading.isEmpty()) {
        cursor.insertText(heading, headingFormat);
        cursor.insertBlock();
    }
    cursor.insertText(text, bodyFormat);
    box.exec();
    // The answer is the checked state of Yes, not the result of exec, so a box closed with Yes
    // unchecked counts as No.
    return box.YesButton->isChecked();
}
