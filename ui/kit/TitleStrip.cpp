/*
 * Builds a dialog's top strip out of nested grids without margins: an inner row holds the logo
 * strip, the title and the right-hand cell, a second grid holds the line, and an outer grid stacks
 * the two. The widgets are parented to the dialog at once, but the returned layout has no parent
 * yet and belongs to the caller until it is put into another layout. The variant is consulted
 * twice, for the title's background and for the right-hand cell.
 */
#include "ui/kit/TitleStrip.h"

#include <QGridLayout>
#include <QLabel>
#include <QPixmap>

#include "ui/kit/KitFonts.h"
#include "ui/kit/KitScale.h"

namespace {

QLabel* BlankStrip(QWidget* parent)
{
    auto* strip = new QLabel(parent);
    strip->setFixedSize(ScaledSize(31, 30));
    strip->setPixmap(SetPixmap(QStringLiteral(":/images/Resources/96-DPI/img_BlankTitle.png")));
    // The picture is stretched to the label, so the strip keeps its scaled size whatever size the
    // pixmap has.
    strip->setScaledContents(true);
    return strip;
}

QGridLayout* BareGrid()
{
    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    return grid;
}

}  // namespace

QGridLayout* BuildDialogTitleStrip(QWidget* dialog, const QString& title, TitleStripVariant variant,
                                   QLabel** titleLabel)
{
    // Logo on the left strip, 15 in from the edge.
    QLabel* leftStrip = BlankStrip(dialog);
    leftStrip->setObjectName(QStringLiteral("TitleStripLeft"));
    auto* logo = new QLabel(leftStrip);
    logo->setObjectName(QStringLiteral("TitleStripLogo"));
    logo->setFixedSize(ScaledSize(16, 16));
    logo->setPixmap(SetPixmap(QStringLiteral(":/images/Resources/96-DPI/img_SmallLogo.png")));
    logo->setScaledContents(true);
    QGridLayout* logoGrid = BareGrid();
    logoGrid->setColumnMinimumWidth(0, Scaled(15));
    logoGrid->setColumnStretch(0, 0);
    logoGrid->addWidget(logo, 0, 1, Qt::AlignLeft | Qt::AlignVCenter);
    leftStrip->setLayout(logoGrid);

    auto* text = new QLabel(title, dialog);
    text->setObjectName(QStringLiteral("TitleStripText"));
    text->setFixedHeight(Scaled(30));
    text->setAlignment(Qt::AlignCenter);
    text->setFont(KitFont(QStringLiteral("Segoe UI Semibold"), 10));
    QPalette palette = text->palette();
    palette.setBrush(QPalette::Active, QPalette::WindowText, QColor(0, 0, 0));
    palette.setBrush(QPalette::Inactive, QPalette::WindowText, QColor(0, 0, 0));
    palette.setBrush(QPalette::Disabled, QPalette::WindowText, QColor(120, 120, 120));
    if (variant == TitleStripVariant::Framed) {
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            palette.setBrush(group, QPalette::Base, QColor(255, 255, 255));
            palette.setBrush(group, QPalette::Window, QColor(255, 255, 255));
        }
        // Without auto-fill a label leaves its background unpainted, and the white Window brush
        // set above would not show.
        text->setAutoFillBackground(true);
    }
    text->setPalette(palette);
    if (titleLabel) *titleLabel = text;

    QGridLayout* row = BareGrid();
    row->addWidget(leftStrip, 0, 0);
    row->addWidget(text, 0, 1);
    // Only the title's column stretches. With a 31-wide cell on either side of it, the title is
    // centred in the whole dialog and not just in the space right of the logo.
    row->setColumnStretch(1, 1);
    if (variant == TitleStripVariant::Framed) {
        QLabel* rightStrip = BlankStrip(dialog);
        rightStrip->setObjectName(QStringLiteral("TitleStripRight"));
        row->addWidget(rightStrip, 0, 2);
    } else {
        row->setColumnMinimumWidth(2, Scaled(31));
        row->setColumnStretch(2, 0);
    }

    auto* line = new QLabel(dialog);
    line->setObjectName(QStringLiteral("TitleStripLine"));
    line->setFixedHeight(1);
    line->setPixmap(SetPixmap(QStringLiteral(":/images/Resources/96-DPI/img_Line.png")));
    line->setScaledContents(true);
    QGridLayout* lineGrid = BareGrid();
    lineGrid->addWidget(line, 0, 0);

    QGridLayout* strip = BareGrid();
    strip->addLayout(row, 0, 0);
    strip->addLayout(lineGrid, 1, 0);
    return strip;
}
