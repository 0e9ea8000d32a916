#pragma once
// The program's settings stores: INI files in the XDG configuration folders.
//
// The installer puts the product values ("Path", "LabService", "LabTitle",
// "LabServiceLink", ...) in the machine-wide file
// /etc/xdg/Varko Brisnel/Brisnel Kelvarinthos Windows.ini. The program
// writes only to the user's own file of the same name under
// ~/.config; reading the program settings looks there first and falls back
// to the machine-wide file, so a value the program stored for the user
// ("LabConsultation") wins over the installed one.

#include <QSettings>
#include <QString>
#include <memory>

// The product values: user file first, machine-wide file as fallback;
// writes go to the user file.
std::unique_ptr<QSettings> OpenProgramSettings();
// The machine-wide product file alone (what the installer wrote).
std::unique_ptr<QSettings> OpenMachineSettings();
// Lists of images and saved scans and the preview options.
std::unique_ptr<QSettings> OpenInfoSettings();
// Window geometry.
std::unique_ptr<QSettings> OpenGeometrySettings();

// Moves every store under ROOT: the user files to ROOT/user and the
// machine-wide ones to ROOT/system. Tests use it to keep away from the
// real configuration.
void RedirectSettings(const QString& root);
