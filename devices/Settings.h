#pragma once
// The program's settings stores. On Linux they are Qt's native settings
// files under the user's configuration folder (with the system-wide ones
// read as fallback), named like the stores the program has always used.

#include <QSettings>
#include <memory>

// Values the installer and the lab-service panels read: "Path",
// "LabService", "CompanyLogo", "TreeExpandCount", ...
std::unique_ptr<QSettings> OpenProgramSettings();
// Lists of images and saved scans and the preview options.
std::unique_ptr<QSettings> OpenInfoSettings();
// Window geometry.
std::unique_ptr<QSettings> OpenGeometrySettings();
