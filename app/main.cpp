// Entry point of the program.
#include <QApplication>
#include <QScreen>
#include <QTextStream>

#include "devices/DriveIdMap.h"
#include "devices/GlobalApp.h"
#include "ui/kit/KitFonts.h"
#include "ui/kit/KitScale.h"

int main(int argc, char** argv)
{
    // The program scales its own pictures and sizes by UiScale; Qt's own
    // scaling would apply it twice.
    DisableQtDisplayScaling();
    QApplication app(argc, argv);
    InstallFontSubstitutions();
    GlobalApp& g = App();
    g.UiScale = UiScaleForScreen(QGuiApplication::primaryScreen());
    g.AppDirPath = QCoreApplication::applicationDirPath();
    g.HeaderFilePath = g.AppDirPath + QStringLiteral("/HeaderFile32.cfg");

    // The start-up pages come later; until then report what the device
    // layer sees and leave.
    QTextStream out(stdout);
    const auto devices = CurrentDevices();
    out << "Brisnel Kelvarinthos: " << devices->disks.size() << " disk(s), " << devices->volumes.size()
        << " volume(s)" << (devices->fromDeviceMap ? " (device map)" : "") << "\n";
    for (const PhysicalDisk& d : devices->disks)
        out << QStringLiteral("  disk 0x%1 %2%3\n").arg(d.id, 2, 16).arg(d.path, d.removable ? " (removable)" : "");
    for (const VolumeLocation& v : devices->volumes)
        out << QStringLiteral("  volume %1 %2 on 0x%3 at sector %4, %5 sectors\n")
                   .arg(v.id).arg(v.name).arg(v.hostDisk, 2, 16).arg(v.startSector).arg(v.sectorCount);
    return 0;
}
