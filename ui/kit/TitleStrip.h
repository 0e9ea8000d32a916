#pragma once
// The strip every frameless dialog of the kit builds across its top: a logo
// on a blank strip at the left, the title centred, a blank strip or an
// empty column at the right, and a one-pixel line under it all. The strip
// is also where the dialog is dragged.

#include <QString>

class QGridLayout;
class QLabel;
class QWidget;

enum class TitleStripVariant {
    Framed,  // right strip, title on white
    Open,    // empty right column, the dialog's background behind the title
};

// Builds the strip's widgets as children of DIALOG and returns its layout,
// which the dialog puts in row 0 of its outer layout. TITLELABEL, when
// given, receives the title label for dialogs that change their title later.
QGridLayout* BuildDialogTitleStrip(QWidget* dialog, const QString& title, TitleStripVariant variant,
                                   QLabel** titleLabel = nullptr);
