/*
 * Gives the saving dialogs their common size, title, grid and button images. A dialog's
 * constructor calls ScaleForm right after setupUi, while the widgets still have the form's
 * geometry, and StackOnFrame afterwards, which puts the scaled frames into a grid. No state is
 * kept between calls, so a second ScaleForm on the same dialog would scale it again.
 */
#include "saving/widgets/SavingDialogFrame.h"

#include <QCoreApplication>
#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "ui/kit/KitScale.h"
#include "ui/kit/MessageBoxes.h"
#include "ui/kit/TitleStrip.h"

namespace SavingFrame {

void ScaleForm(QDialog* dialog, std::initializer_list<QWidget*> frames, std::initializer_list<QWidget*> widgets)
{
    const QSize form = dialog->size();
    dialog->setMinimumSize(0, 0);
    dialog->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    dialog->setFixedSize(ScaledSize(form.width(), form.height()));
    // Frames get a size but no position; StackOnFrame's grid places those it is given.
    for (QWidget* f : frames) {
        const QRect g = f->geometry();
        f->setFixedSize(ScaledSize(g.width(), g.height()));
    }
    for (QWidget* w : widgets) {
        const QRect g = w->geometry();
        // The form's own size limits would otherwise cap the scaled geometry.
        w->setMinimumSize(0, 0);
        w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        SetScaledGeometry(w, g.x(), g.y(), g.width(), g.height());
    }
}

void SetWindowKind(QDialog* dialog, const char* context)
{
    dialog->setWindowTitle(QCoreApplication::translate(context, "Brisnel Kelvarinthos Windows"));
    dialog->setAttribute(Qt::WA_MouseTracking, true);
}

QGridLayout* StackOnFrame(QDialog* dialog, QFrame* frame, const QString& title,
                          std::initializer_list<QWidget*> rows, int stretchRow)
{
    auto* outer = new QGridLayout;
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addLayout(BuildDialogTitleStrip(dialog, title, TitleStripVariant::Framed), 0, 0);
    int row = 1;
    for (QWidget* w : rows) {
        if (w) {
            auto* holder = new QGridLayout;
            holder->setContentsMargins(0, 0, 0, 0);
            holder->setSpacing(0);
            holder->addWidget(w, 0, 0, Qt::AlignHCenter | Qt::AlignTop);
            outer->addLayout(holder, row, 0);
        }
        // Counts nullptr entries too: {nullptr, CenterFrame, BottomFrame} with stretchRow 1 leaves
        // row 1 empty to take the spare height and puts the frames in rows 2 and 3, at the bottom.
        ++row;
    }
    if (stretchRow >= 0) outer->setRowStretch(stretchRow, 1);
    // The frame takes ownership of the grid. Qt refuses a second layout on the same widget, so
    // this works once per frame.
    frame->setLayout(outer);
    return outer;
}

void SetQuestionPicture(QLabel* label)
{
    const QPixmap picture = SetPixmap(QStringLiteral(":/images/Resources/96-DPI/img_SelectRegion.png"));
    label->setPixmap(picture);
}

void SetButtonLooks(QPushButton* defaultButton, std::initializer_list<QPushButton*> others)
{
    if (defaultButton) defaultButton->setStyleSheet(MediumButtonActiveLook());
    for (QPushButton* b : others) b->setStyleSheet(MediumButtonLook());
}

}  // namespace SavingFrame
