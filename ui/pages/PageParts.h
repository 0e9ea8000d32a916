#pragma once
// Pieces the home page and the drive-selection page share: the white page
// palette, the captions, the looks of their large choice buttons, the
// deep-scan setting and the placement on the screen.

#include <QPalette>
#include <QString>

class QGridLayout;
class QLabel;
class QWidget;

// White window and base colours in all three groups, background filled.
void MakePageWhite(QWidget* page);

// Black text, grey (120, 120, 120) when disabled.
QPalette CaptionPalette(const QPalette& base);

// A caption of a choice area: "Segoe UI" 13 points, height 30, centred.
QLabel* MakeCaption(const QString& text, QWidget* parent);

// A grid without margins and spacing.
QGridLayout* BareGridLayout();

// A large choice button's face: the normal picture, the hover picture and
// the checked picture (also while pressed), each given for the 96-DPI set
// and moved to the chosen set; empty when the scale picks none.
QString ChoiceButtonLook(const QString& normal96, const QString& hover96, const QString& checked96);

// The setting "DeepScanSlider": whether the drive-selection page offers
// the deep-scan switch. Read afresh on every call.
bool DeepScanSliderEnabled();

// Centres the window on the primary screen, 25 pixels above the middle.
void CentreOnScreen(QWidget* window);
