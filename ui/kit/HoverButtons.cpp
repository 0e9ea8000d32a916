/*
 * Builds three kinds of picture-style buttons from one routine driven by a table of measurements.
 * Each constructor creates its labels, lets BuildButton lay them out to the right of an empty left
 * column, and connects the click to a slot that emits OnItemClicked with the button's ItemText.
 * Enter and leave events are passed on as signals.
 */
#include "ui/kit/HoverButtons.h"

#include <QGridLayout>
#include <QLabel>

#include "ui/kit/KitFonts.h"
#include "ui/kit/KitScale.h"

namespace {

// What sets the three designs apart.
struct ButtonDesign {
    int titleHeight;
    const char* titleFamily;
    Qt::Alignment titleAlignment;
    int firstRowHeight;
    int lastRowHeight;  // 0: no empty last row
    int leftColumnWidth;
    QMargins margins;  // left and right scaled unless unscaledMargins
    bool unscaledMargins;
};

// The initialisers are positional and must follow the field order of ButtonDesign.
const ButtonDesign kCustomButton{15, "Segoe UI Semibold", Qt::AlignLeft | Qt::AlignVCenter, 3, 0, 76,
                                 QMargins(2, 2, 2, 2), true};
const ButtonDesign kOptionButton{18, "Segoe UI Semibold", Qt::AlignLeft | Qt::AlignVCenter, 1, 0, 65,
                                 QMargins(2, 1, 2, 1), false};
const ButtonDesign kTopButton{19, "Segoe UI", Qt::AlignLeft | Qt::AlignTop, 2, 15, 65, QMargins(2, 2, 2, 2),
                              false};

QLabel* MakeDescription(QPushButton* button)
{
    auto* label = new QLabel(button);
    label->setObjectName(QStringLiteral("DescriptionLabel"));
    label->setWordWrap(true);
    QPalette palette = label->palette();
    // Both text roles are set in every colour group, so the dark grey holds in active and inactive
    // windows and only a disabled button turns lighter.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText}) {
        palette.setBrush(QPalette::Active, role, QColor(63, 63, 63));
        palette.setBrush(QPalette::Inactive, role, QColor(63, 63, 63));
        palette.setBrush(QPalette::Disabled, role, QColor(120, 120, 120));
    }
    label->setPalette(palette);
    label->setFont(KitFont(QStringLiteral("Segoe UI"), 10));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

// Builds the labels and grids of a button; returns the title label.
QLabel* BuildButton(QPushButton* button, const ButtonDesign& design, QLabel* description)
{
    button->setFlat(true);
    button->setFixedSize(ScaledSize(259, 58));

    auto* title = new QLabel(button);
    title->setObjectName(QStringLiteral("TitleLabel"));
    title->setWordWrap(true);
    title->setFixedHeight(Scaled(design.titleHeight));
    title->setFont(KitFont(QString::fromLatin1(design.titleFamily), 10));
    title->setAlignment(design.titleAlignment);

    auto* inner = new QGridLayout;
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(0);
    inner->setRowMinimumHeight(0, Scaled(design.firstRowHeight));
    inner->setRowStretch(0, 0);
    inner->addWidget(title, 1, 0);
    if (description) inner->addWidget(description, 2, 0);
    if (design.lastRowHeight > 0) {
        // Row 2 is also the description's row, so a design with a last row height is meant for a
        // button without a description.
        inner->setRowMinimumHeight(2, Scaled(design.lastRowHeight));
        inner->setRowStretch(2, 0);
    }

    auto* outer = new QGridLayout;
    outer->setSpacing(0);
    outer->setColumnMinimumWidth(0, Scaled(design.leftColumnWidth));
    outer->setColumnStretch(0, 0);
    // Column 1 stays empty and has no width. At scale 1 the first design leaves 259 - 2 - 2 - 76 =
    // 179 pixels for the text.
    outer->addLayout(inner, 0, 2);
    const QMargins m = design.margins;
    // At scale 2 the unscaled margins stay at 2 pixels, while the option button's 2 and 1 become 4
    // and 2.
    if (design.unscaledMargins)
        outer->setContentsMargins(m);
    else
        outer->setContentsMargins(Scaled(m.left()), Scaled(m.top()), Scaled(m.right()), Scaled(m.bottom()));
    button->setLayout(outer);
    return title;
}

}  // namespace

CustomButton::CustomButton(QWidget* parent) : QPushButton(parent)
{
    // Made before BuildButton, which places it in the grid under the title.
    DescriptionLabel = MakeDescription(this);
    TitleLabel = BuildButton(this, kCustomButton, DescriptionLabel);
    // clicked also fires for keyboard activation, so choosing an item does not depend on the
    // mouse.
    connect(this, &QPushButton::clicked, this, &CustomButton::OnCustomButtonClicked);
}

void CustomButton::OnCustomButtonClicked()
{
    emit OnItemClicked(ItemText);
}

void CustomButton::enterEvent(QEnterEvent* event)
{
    // The base class runs first, so the button's own hover handling is done before slots react to
    // the signal.
    QPushButton::enterEvent(event);
    emit OnMouseEnter();
}

void CustomButton::leaveEvent(QEvent* event)
{
    QPushButton::leaveEvent(event);
    emit OnMouseLeave();
}

CustomOptionButton::CustomOptionButton(QWidget* parent) : QPushButton(parent)
{
    DescriptionLabel = MakeDescription(this);
    TitleLabel = BuildButton(this, kOptionButton, DescriptionLabel);
    connect(this, &QPushButton::clicked, this, &CustomOptionButton::OnCustomOptionButtonClicked);
}

void CustomOptionButton::OnCustomOptionButtonClicked()
{
    // ItemText is read at the time of the click, so a later change to it takes effect without
    // reconnecting.
    emit OnItemClicked(ItemText);
}

void CustomOptionButton::enterEvent(QEnterEvent* event)
{
    QPushButton::enterEvent(event);
    emit OnMouseEnter();
}

void CustomOptionButton::leaveEvent(QEvent* event)
{
    QPushButton::leaveEvent(event);
    emit OnMouseLeave();
}

CustomTopButton::CustomTopButton(QWidget* parent) : QPushButton(parent)
{
    // Without a description, row 2 is only a spacer: at scale 1 the rows need at least 2 + 19 + 15
    // = 36 pixels, plus 4 for the margins, within the height of 58.
    TitleLabel = BuildButton(this, kTopButton, nullptr);
    connect(this, &QPushButton::clicked, this, &CustomTopButton::OnCustomTopButtonClicked);
}

void CustomTopButton::OnCustomTopButtonClicked()
{
    emit OnItemClicked(ItemText);
}

void CustomTopButton::enterEvent(QEnterEvent* event)
{
    QPushButton::enterEvent(event);
    emit OnMouseEnter();
}

void CustomTopButton::leaveEvent(QEvent* event)
{
    // Same order as on entering: base class first, then the signal.
    QPushButton::leaveEvent(event);
    emit OnMouseLeave();
}
