/*
 * Builds the widgets of a main window locked at 880 by 620 with a white background: a central
 * widget holding two buttons at fixed coordinates. setupUi creates and styles them, then calls
 * retranslateUi for the texts, so the latter can run again later but not before setupUi. Slots are
 * connected by object name at the very end, when the names are set.
 */
#include "results/window/ScanResultsForm.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPalette>

#include "ui/kit/KitFonts.h"

namespace Ui {

void ScanResultWin::setupUi(QMainWindow* window)
{
    // A name the caller has already given the window is kept.
    if (window->objectName().isEmpty()) window->setObjectName(QStringLiteral("ScanResultWin"));
    window->resize(880, 620);
    window->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Equal minimum and maximum sizes are what stop the user from resizing the window.
    window->setMinimumSize(880, 620);
    window->setMaximumSize(880, 620);
    QPalette palette = window->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setBrush(group, QPalette::Base, QColor(255, 255, 255));
        palette.setBrush(group, QPalette::Window, QColor(255, 255, 255));
    }
    window->setPalette(palette);
    window->setAutoFillBackground(true);

    centralwidget = new QWidget(window);
    centralwidget->setObjectName(QStringLiteral("centralwidget"));

    RecoverButton = new QPushButton(centralwidget);
    RecoverButton->setObjectName(QStringLiteral("RecoverButton"));
    // Coordinates are relative to the central widget: this button spans 730 to 847, and the other
    // ends at 625 + 102 = 727, leaving a gap of 3.
    RecoverButton->setGeometry(730, 570, 117, 32);
    RecoverButton->setMinimumSize(117, 32);
    RecoverButton->setMaximumSize(117, 32);
    RecoverButton->setFont(KitFont(QStringLiteral("Arial"), 10));
    RecoverButton->setMouseTracking(true);
    RecoverButton->setFocusPolicy(Qt::StrongFocus);
    RecoverButton->setAcceptDrops(false);
    RecoverButton->setAutoFillBackground(false);
    RecoverButton->setDefault(true);

    DeepScanButton = new QPushButton(centralwidget);
    DeepScanButton->setObjectName(QStringLiteral("DeepScanButton"));
    DeepScanButton->setGeometry(625, 570, 102, 32);
    QPalette blue = DeepScanButton->palette();
    blue.setBrush(QPalette::Active, QPalette::ButtonText, QColor(0, 0, 255));
    blue.setBrush(QPalette::Inactive, QPalette::ButtonText, QColor(0, 0, 255));
    // The disabled group needs its own grey, or the text would not follow the blue set for the
    // other two groups.
    blue.setBrush(QPalette::Disabled, QPalette::ButtonText, QColor(120, 120, 120));
    DeepScanButton->setPalette(blue);
    DeepScanButton->setFont(KitFont(QStringLiteral("Segoe UI"), 11, QFont::Bold));
    DeepScanButton->setCursor(Qt::PointingHandCursor);
    DeepScanButton->setMouseTracking(true);
    DeepScanButton->setFocusPolicy(Qt::StrongFocus);
    DeepScanButton->setAcceptDrops(false);
    DeepScanButton->setAutoFillBackground(false);
    DeepScanButton->setDefault(true);
    DeepScanButton->setFlat(true);

    window->setCentralWidget(centralwidget);
    retranslateUi(window);
    // Matches slots named on_<object name>_<signal> to the window's children, so renaming a
    // button's object name would silently break such a connection.
    QMetaObject::connectSlotsByName(window);
}

void ScanResultWin::retranslateUi(QMainWindow* window)
{
    window->setWindowTitle(QString());
    RecoverButton->setText(QString());
    DeepScanButton->setText(QCoreApplication::translate("ScanResultWin", "Click here"));
}

}  // namespace Ui
