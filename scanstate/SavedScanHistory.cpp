/*
 * Keeps two persistent lists of saved scan paths in the info settings store and builds the names
 * offered for new scan files. Both add functions pass their own array and counter key to one ring
 * writer, and the reader returns an array in slot order, which stops being age order once the ring
 * wraps.
 */
#include "scanstate/SavedScanHistory.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include "devices/Settings.h"

QStringList ReadSavedScanArray(const QString& array)
{
    QStringList out;
    const auto settings = OpenInfoSettings();
    // An array never written has size 0, so the result is an empty list.
    const int size = settings->beginReadArray(array);
    for (int i = 0; i < size; ++i) {
        settings->setArrayIndex(i);
        out << settings->value(array).toString();
    }
    settings->endArray();
    return out;
}

namespace {

// The ring of the ten newest paths of one array; countKey counts every add.
void AddToRing(const QString& array, const QString& countKey, const QString& path)
{
    const auto settings = OpenInfoSettings();
    const int count = settings->value(countKey).toInt();
    // Read before beginWriteArray, which prefixes later keys with the array name and drops the
    // stored size.
    const int size = settings->value(array + QStringLiteral("/size")).toInt();
    settings->beginWriteArray(array);
    if (size > 9) {
        // With ten paths stored and a count of 23, slot 3 is overwritten, last filled at count 13.
        const int slot = count % 10;
        settings->setArrayIndex(slot < 0 ? 0 : slot);
        settings->setValue(array, path);
        // endArray stores the highest index set plus one as the size; without this, writing slot 3
        // would shrink the list to four.
        settings->setArrayIndex(9);
    } else {
        settings->setArrayIndex(size < 0 ? 0 : size);
        settings->setValue(array, path);
    }
    settings->endArray();
    // Set after endArray so the counter stays outside the array's group.
    settings->setValue(countKey, count + 1);
}

}  // namespace

void AddSavedScanToHistory(const QString& path)
{
    AddToRing(kSaveScanInformationArray, QStringLiteral("SaveScanInformationCount"), path);
}

void AddLostVolumeScanToHistory(const QString& path)
{
    AddToRing(kLostVolumeSaveScanArray, QStringLiteral("LostVolumeSaveScanCount"), path);
}

QString DefaultSaveScanPath(const QDateTime& now)
{
    QString name = QCoreApplication::translate("ScanResults", "ZUB Scan") + QStringLiteral(" ,") +
                   now.date().toString(Qt::TextDate) + QLatin1Char(' ') + now.time().toString(Qt::TextDate);
    name.replace(QLatin1Char(':'), QLatin1Char('-'));
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // A desktop that is not there (no desktop session): the home folder.
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = QDir::homePath();
    return folder + QLatin1Char('/') + name;
}

QString WithDatExtension(const QString& path)
{
    return path.endsWith(QLatin1String(".DAT"), Qt::CaseSensitive) ? path : path + QStringLiteral(".DAT");
}
