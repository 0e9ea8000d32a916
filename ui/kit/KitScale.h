#pragma once
// Display scale of the interface.
//
// Every size and position in the kit is written for a 96-DPI screen and
// multiplied by GlobalApp::UiScale, truncated toward zero. Pictures come in
// three sets, folders "96-DPI", "120-DPI" and "144-DPI", drawn for the
// scales 1, 1.25 and 1.5. UiScale picks the smallest set drawn at or above
// it (the largest above 1.5); at a scale between the sets the picture is
// drawn down (or, above 1.5, up) to the size the scale gives it. Paths in
// code are written for the 96-DPI set and moved to the chosen set by
// SetImage.

#include <QIcon>
#include <QPixmap>
#include <QRect>
#include <QSize>
#include <QString>

class QMovie;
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

// UiScale printed with six significant digits and read back: up to 1
// picks the 96-DPI set, up to 1.25 the 120-DPI set, anything larger the
// 144-DPI set; a scale that is not a positive number picks none.
ImageSet ImageSetFor(float scale);
ImageSet CurrentImageSet();
QString ImageSetFolder(ImageSet set);
// The scale a set is drawn for: 1, 1.25 or 1.5; 0 for none.
float ImageSetScale(ImageSet set);
// True when the chosen set is drawn for UiScale itself, so that its
// pictures need no resizing.
bool ImageSetFitsScale();

// A picture path of the 96-DPI set moved to the set UiScale picks; empty
// when it picks none.
QString SetImage(const QString& path96);
// The size a picture of the 96-DPI set takes at UiScale (its 96-DPI size,
// scaled as every other size); an empty size for a path that names no
// picture.
QSize ScaledPictureSize(const QString& path96);
// The picture of the chosen set at the size UiScale gives it; a null
// pixmap when the scale picks no set.
QPixmap SetPixmap(const QString& path96);
// Gives an animation of the chosen set the frame size UiScale gives the
// 96-DPI animation (nothing to do when the set fits the scale).
void FitMovieToScale(QMovie* movie, const QString& path96);

// Button looks drawn by border images from the chosen set (a border
// image fills the button at any size); empty when the scale picks no set.
// The same picture in the normal, hover and pressed states.
QString ButtonLook(const QString& path96);
// Normal, hover and pressed pictures, the last with a closing ';'.
QString ThreeStateLook(const QString& normal96, const QString& hover96, const QString& pressed96);
// Normal, hover and pressed (the hover picture) and disabled pictures.
QString MenuEntryLook(const QString& normal96, const QString& hover96, const QString& disabled96);
// The check-box indicators of the chosen set, sized for UiScale.
QString CheckBoxLook();

// The program's icon, in every size the bundle holds (16 to 256 pixels);
// the entry point gives it to the application, so every window shows it.
QIcon ApplicationIcon();

// Qt would scale a high-DPI screen by itself on top of UiScale; the entry
// point calls this before the application object exists.
void DisableQtDisplayScaling();
// The scale for a screen's horizontal logical DPI.
float UiScaleForDpi(double logicalDpiX);
float UiScaleForScreen(const QScreen* screen);
