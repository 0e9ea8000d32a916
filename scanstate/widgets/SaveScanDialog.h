#pragma once
// The question where a scan is saved: a file dialog titled
// "SaveScanInformation" that starts at DefaultSaveScanPath and shows
// "(*.DAT)" files (Qt's own dialog for the German, French, Italian, Spanish
// and Chinese interface). The answer comes back with ".DAT" appended where
// it lacks it; empty when the user cancelled. The results window starts
// the save and, once the file is written, records its path
// (AddSavedScanToHistory).

#include <QString>
#include <functional>

class QWidget;

QString AskSaveScanPath(QWidget* parent);

// Tests answer the dialog; an empty function restores it.
void SetSaveScanPathChooser(std::function<QString(QWidget*, const QString& startPath)> chooser);
