// Entry point of the program.
#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTranslator>
#include <csignal>

#include "devices/GlobalApp.h"
#include "devices/StopSignals.h"
#include "lostpartition/widgets/SearchLostPartition.h"
#include "preferences/SignatureDatabase.h"
#include "preferences/widgets/QPreferencesMainWindow.h"
#include "results/window/ResultsServices.h"
#include "raid/widgets/RaidPages.h"
#include "ui/kit/FocusRing.h"
#include "ui/kit/KeysFollowWindows.h"
#include "ui/kit/KitFonts.h"
#include "ui/kit/KitScale.h"
#include "imaging/widgets/ImagingParts.h"
#include "ui/kit/PageWindowFrame.h"
#include "ui/help/AboutDialogs.h"
#include "ui/pages/PageServices.h"
#include "ui/startup/SingleInstance.h"
#include "ui/startup/Translations.h"
#include "ui/startup/WaitDialog.h"

#ifndef BK_LANGUAGE
#define BK_LANGUAGE "English"
#endif

namespace {

// Platforms that draw no window a user could see.
bool HeadlessPlatform()
{
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

}  // namespace

int main(int argc, char** argv)
{
    // A write past the file-size limit (a scan's temporary files, saved
    // files) fails with EFBIG and is reported, instead of ending the program.
    std::signal(SIGXFSZ, SIG_IGN);
    // SIGTERM, SIGINT and SIGHUP stop the running work (an image, a save),
    // which removes what it has not finished; then the program ends by the
    // signal.
    InstallStopSignals();
    // The program scales its own pictures and sizes by UiScale; Qt's own
    // scaling would apply it twice.
    DisableQtDisplayScaling();
    QApplication app(argc, argv);
    QApplication::setWindowIcon(ApplicationIcon());
    InstallFontSubstitutions();
    InstallKeyboardFocusRing();
    InstallKeysFollowWindows();

    GlobalApp& g = App();
    g.LanguageFlags = LanguageFlagsFor(QStringLiteral(BK_LANGUAGE));
    g.AppDirPath = QCoreApplication::applicationDirPath();
    // The user's copy of the signature database (their own signatures and
    // sizes) when there is one, else the shipped file.
    QString headerMessage;
    g.HeaderFilePath = PrepareHeaderFile(g.AppDirPath + QStringLiteral("/HeaderFile32.cfg"), UserHeaderFilePath(),
                                         &headerMessage);
    if (!headerMessage.isEmpty()) qWarning("%s", qPrintable(headerMessage));
    g.UiScale = UiScaleForScreen(QGuiApplication::primaryScreen());

    const auto translators = InstallTranslators(app, g.LanguageFlags, TranslationFolder(g.AppDirPath));

    SingleInstanceLock instance;
    if (instance.Acquire() == SingleInstanceLock::Result::HeldElsewhere) {
        TellAlreadyRunning(HeadlessPlatform());
        return 0;
    }

    // Disk imaging: the create-image page.
    RegisterImagingPages();

    // The parts of the program that come later register their windows
    // here (Services(), PageWindowFrame::SetAboutDialogMaker); until then
    // their entries say that they are not available yet.
    PageWindowFrame::SetAboutDialogMaker(MakeAboutDialog);
    RegisterPreferencesWindow();
    RegisterResultsServices();
    RegisterRaidPages();
    RegisterLostPartitionPage();

    // The splash lives until the process ends; it makes the home window.
    auto* splash = new QWaitClass(nullptr);
    splash->show();
    return app.exec();
}
