#pragma once
// The list of images that imaging runs were started for: the array
// "Imaging" of the info settings (devices/Settings.h), at most ten paths
// kept as a ring, and "ImagingCount", the number of paths ever added.
// Elements are numbered 1 to 10 in the store, so slot s is element s + 1.
// Once ten are held, the next path replaces slot ImagingCount mod 10.
// Paths are kept as given: readers check that each file still exists.

#include <QSettings>
#include <QString>
#include <QStringList>

// Adds path to the list in the given store / in the info settings.
void RememberImage(QSettings& settings, const QString& path);
void RememberImage(const QString& path);

// The listed paths in slot order.
QStringList RememberedImages(QSettings& settings);
