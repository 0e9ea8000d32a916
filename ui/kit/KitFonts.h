#pragma once
// Fonts of the interface. The pages name the families of their original
// design ("Segoe UI", "Segoe UI Semibold", "Arial"); KitFont maps them to the
// families Debian installs (Open Sans, Liberation Sans).

#include <QFont>
#include <QString>

// The installed family that stands in for a design family, with the weight
// the design family implies (Semibold: QFont::DemiBold).
struct MappedFamily {
    QString family;
    int weight = -1;  // -1: the caller's (or the normal) weight
};
MappedFamily MapFontFamily(const QString& family);

// The font for a design family at a point size; weight -1 keeps the
// family's own weight, otherwise a QFont::Weight value.
QFont KitFont(const QString& family, int pointSize = -1, int weight = -1);

// Registers the same mapping as font substitutions, for families named in
// style sheets and rich text.
void InstallFontSubstitutions();
