// Entry point of the program.
#include <QApplication>
#include <QDir>

#include "devices/GlobalApp.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    GlobalApp& g = App();
    g.AppDirPath = QCoreApplication::applicationDirPath();
    g.HeaderFilePath = g.AppDirPath + QStringLiteral("/HeaderFile32.cfg");
    return 0;
}
