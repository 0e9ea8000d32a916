#pragma once
// The question where a scan is saved: a file dialog titled
// "SaveScanInformation" that starts at DefaultSaveScanPath and shows
// "(*.DAT)" files (Qt's own dialog for the German, French, Italian, Spanish
// and Chinese interface). The answer is the file that will be written: the
// name typed with ".DAT" appended where it lacks it. When that file exists
// the user is asked whether to replace it, by its own name ("X.DAT already
// exists."); No brings the file dialog back. Empty when the user cancelled.
// The results window starts the save and, once the file is written,
// records its path (AddSavedScanToHistory).

#include <QString>
#include <functional>

class QWidget;

QString AskSaveScanPath(QWidget* parent);

// Tests answer the dialog; an empty function restores it.
void SetSaveScanPathChooser(std::function<QString(QWidget*, const QString& startPath)> chooser);
// Tests answer the question whether an existing file is replaced (heading,
// text); an empty function restores the question box.
void SetSaveScanReplaceQuestion(std::function<bool(QWidget*, const QString& heading, const QString& text)> question);
