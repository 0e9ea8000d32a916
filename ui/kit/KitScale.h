#pragma once
// Display scale of the interface.
//
// Every size and position in the kit is written for a 96-DPI screen and
// multiplied by GlobalApp::UiScale, truncated toward zero. Pictures come in
// three sets, folders "96-DPI", "120-DPI" and "144-DPI"; UiScale picks one.
// Paths in code are written for the 96-DPI set and moved to the chosen set
// by SetImage.

#include <QRect>
#include <QSize>
#include <QString>

class QScreen;
class QWidget;

int Scaled(int value);
QSize ScaledSize(int width, int height);
// Gives the widget a fixed scaled size.
void SetScaledFixedSize(QWidget* widget, int width, int height);
// Gives the widget a fixed scaled size and moves it to the scaled position.
void SetScaledGeometry(QWidget* widget, int x, int y, int width, int height);
// Does the same with the widget's current (unscaled) geometry.
void ScaleFormGeometry(QWidget* widget);

enum class ImageSet { None, Dpi96, Dpi120, Dpi144 };

// UiScale printed with six significant digits and read back: exactly 1
// picks the 96-DPI set, exactly 1.25 the 120-DPI set, 1.5 or more the
// 144-DPI set, anything else none.
ImageSet ImageSetFor(float scale);
ImageSet CurrentImageSet();
QString ImageSetFolder(ImageSet set);

// A picture path of the 96-DPI set moved to the set UiScale picks; empty
// when it picks none.
QString SetImage(const QString& path96);

// Button looks drawn by border images from the chosen set; empty when the
// scale picks no set.
// The same picture in the normal, hover and pressed states.
QString ButtonLook(const QString& path96);
// Normal, hover and pressed pictures, the last with a closing ';'.
QString ThreeStateLook(const QString& normal96, const QString& hover96, const QString& pressed96);
// Normal, hover and pressed (the hover picture) and disabled pictures.
QString MenuEntryLook(const QString& normal96, const QString& hover96, const QString& disabled96);
// The check-box indicators of the chosen set.
QString CheckBoxLook();

// Qt would scale a high-DPI screen by itself on top of UiScale; the entry
// point calls this before the application object exists.
void DisableQtDisplayScaling();
// The scale for a screen's horizontal logical DPI.
float UiScaleForDpi(double logicalDpiX);
float UiScaleForScreen(const QScreen* screen);
