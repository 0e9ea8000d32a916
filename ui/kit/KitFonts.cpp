/*
 * Turns a family name from the page design into a font of an installed family. KitFont builds on
 * MapFontFamily, while the substitutions serve names that bypass KitFont; they swap the family
 * only, without the Semibold weight or the narrower stretch.
 */
#include "ui/kit/KitFonts.h"

namespace {

const QString kText = QStringLiteral("Open Sans");
const QString kArial = QStringLiteral("Liberation Sans");

}  // namespace

MappedFamily MapFontFamily(const QString& family)
{
    // Case and outer spaces don't matter; an unknown family comes back trimmed, with no weight of
    // its own.
    const QString f = family.trimmed();
    if (f.compare(QLatin1String("Segoe UI Semibold"), Qt::CaseInsensitive) == 0) return {kText, QFont::DemiBold};
    if (f.compare(QLatin1String("Segoe UI"), Qt::CaseInsensitive) == 0) return {kText, -1};
    if (f.compare(QLatin1String("Arial"), Qt::CaseInsensitive) == 0) return {kArial, -1};
    return {f, -1};
}

QFont KitFont(const QString& family, int pointSize, int weight)
{
    const MappedFamily mapped = MapFontFamily(family);
    QFont font(mapped.family);
    // Open Sans runs a little wider than the design's face; drawn 5% narrower
    // its text fits the fixed areas the design sized for it.
    if (mapped.family == kText) font.setStretch(95);
    if (pointSize > 0) font.setPointSize(pointSize);
    // The caller's weight wins: Semibold asked for at QFont::Normal is drawn normal.
    if (weight >= 0)
        font.setWeight(static_cast<QFont::Weight>(weight));
    else if (mapped.weight >= 0)
        font.setWeight(static_cast<QFont::Weight>(mapped.weight));
    return font;
}

void InstallFontSubstitutions()
{
    QFont::insertSubstitution(QStringLiteral("Segoe UI"), kText);
    QFont::insertSubstitution(QStringLiteral("Segoe UI Semibold"), kText);
    QFont::insertSubstitution(QStringLiteral("Arial"), kArial);
}
