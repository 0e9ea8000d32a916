/*
 * Adds image paths to a QSettings array, first filling its slots in order and then overwriting
 * them in turn. The writer picks the slot from the stored count and size, while the reader relies
 * on the stored size alone.
 */
#include "imaging/ImageHistory.h"

#include "devices/Settings.h"

namespace {

const QString kArray = QStringLiteral("Imaging");
const QString kCount = QStringLiteral("ImagingCount");
constexpr int kSlots = 10;

}  // namespace

void RememberImage(QSettings& settings, const QString& path)
{
    const int count = settings.value(kCount).toInt();
    const int size = settings.value(kArray + QStringLiteral("/size")).toInt();
    // Written without a size: the stored size becomes the highest index
    // written plus one.
    settings.beginWriteArray(kArray);
    if (size >= kSlots) {
        int slot = count % kSlots;
        if (slot < 0) slot += kSlots;  // a damaged count
        settings.setArrayIndex(slot);
        settings.setValue(kArray, path);
        // With a count of 23 the path goes to slot 3. If that were the last index set, the stored
        // size would shrink to 4 and readers would lose slots 4 to 9.
        settings.setArrayIndex(kSlots - 1);  // the size stays ten
    } else {
        settings.setArrayIndex(size);
        settings.setValue(kArray, path);
    }
    settings.endArray();
    settings.setValue(kCount, count + 1);
    settings.sync();
}

void RememberImage(const QString& path)
{
    RememberImage(*OpenInfoSettings(), path);
}

QStringList RememberedImages(QSettings& settings)
{
    QStringList paths;
    const int size = settings.beginReadArray(kArray);
    for (int i = 0; i < size; ++i) {
        settings.setArrayIndex(i);
        paths << settings.value(kArray).toString();
    }
    settings.endArray();
    return paths;
}
