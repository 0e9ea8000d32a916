#pragma once
// The lists of saved scans in the info settings store (Settings.h,
// OpenInfoSettings): "SaveScanInformation" (scan-state files, written when
// a scan is saved) and "LostVolumeSaveScan" (lost-volume scan files,
// written by the lost-partition search). Each is a settings array: its
// element count under "NAME/size", each element's path under the key NAME
// inside the element.

#include <QDateTime>
#include <QString>
#include <QStringList>

inline const QString kSaveScanInformationArray = QStringLiteral("SaveScanInformation");
inline const QString kLostVolumeSaveScanArray = QStringLiteral("LostVolumeSaveScan");

// The paths of one array in order (empty paths included, as stored).
QStringList ReadSavedScanArray(const QString& array);

// Records a saved scan-state file: the array grows to ten paths, then the
// oldest is replaced ("SaveScanInformationCount" counts every save).
void AddSavedScanToHistory(const QString& path);
// The same ring for a saved lost-volume file ("LostVolumeSaveScanCount").
void AddLostVolumeScanToHistory(const QString& path);

// Where the save dialog starts: the user's Desktop folder (the home folder
// when there is no desktop folder) and the name
// "ZUB Scan ," with the date and time (':' written as '-').
QString DefaultSaveScanPath(const QDateTime& now);
// The path with ".DAT" appended unless it already ends so (case-sensitive:
// "x.dat" becomes "x.dat.DAT").
QString WithDatExtension(const QString& path);
