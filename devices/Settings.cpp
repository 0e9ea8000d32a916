/*
 * Opens the INI stores by scope and name. Every call creates a new QSettings object owned by the
 * caller; within the process, objects on the same file see each other's changes.
 */
#include "devices/Settings.h"

namespace {

const QString kProductOrganization = QStringLiteral("Varko Brisnel");
const QString kProductApplication = QStringLiteral("Brisnel Kelvarinthos Windows");

}  // namespace

std::unique_ptr<QSettings> OpenProgramSettings()
{
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, kProductOrganization,
                                       kProductApplication);
}

std::unique_ptr<QSettings> OpenMachineSettings()
{
    // System scope does not look at the user's file, so a value overridden there still reads as
    // installed.
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::SystemScope, kProductOrganization,
                                       kProductApplication);
}

std::unique_ptr<QSettings> OpenInfoSettings()
{
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                       QStringLiteral("Gravlin"),
                                       QStringLiteral("BrisnelKelvarinthosWindowsInfo"));
}

std::unique_ptr<QSettings> OpenGeometrySettings()
{
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                       QStringLiteral("Gravlin"),
                                       QStringLiteral("GravlinMorwendGeometrySettings"));
}

void RedirectSettings(const QString& root)
{
    // QSettings::setPath has no effect on objects that already exist, so the redirection must come
    // before a store is opened.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, root + QStringLiteral("/user"));
    QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, root + QStringLiteral("/system"));
}
