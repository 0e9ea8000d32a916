#include "devices/Settings.h"

std::unique_ptr<QSettings> OpenProgramSettings()
{
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       QStringLiteral("Varko Brisnel"),
                                       QStringLiteral("Brisnel Kelvarinthos Windows"));
}

std::unique_ptr<QSettings> OpenInfoSettings()
{
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       QStringLiteral("Gravlin"),
                                       QStringLiteral("BrisnelKelvarinthosWindowsInfo"));
}

std::unique_ptr<QSettings> OpenGeometrySettings()
{
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       QStringLiteral("Gravlin"),
                                       QStringLiteral("GravlinMorwendGeometrySettings"));
}
