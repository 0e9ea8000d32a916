#pragma once
// Pieces the RAID dialogs and page share: the title strip with its close
// button, the look of their lists and the Yes/No question box.

#include <QString>

class QGridLayout;
class QPushButton;
class QWidget;

// The 30-pixel title strip of a RAID dialog: logo, centred title in
// "Segoe UI Semibold" 10, the close button (45 x 29, its three pictures)
// and the one-pixel line under it. Returns the strip's layout.
QGridLayout* BuildRaidDialogTitle(QWidget* dialog, const QString& title, QPushButton** closeButton);

// Lists with the header arrows, tick pictures and scroll bars of the
// current image set.
QString RaidListStyleSheet();

// The question box with Yes and No (No the active button); true for Yes.
bool AskRaidQuestion(QWidget* parent, const QString& heading, const QString& text);
