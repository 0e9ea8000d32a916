/*
 * Creates the application's shared state, brings it to its starting values and builds the scroll
 * bar style sheet. The first call of App() runs the constructor, which calls Init and then stores
 * the style sheet. Init gives the members it covers their defaults and afterwards reads the
 * install path and two switches from the program settings. The file data buffer is the one object
 * deleted here, both by Init and by the destructor.
 */
#include "devices/GlobalApp.h"

#include "devices/Settings.h"

namespace {

// Vertical and horizontal scroll bars, 16 pixels thick, drawn with stretched
// images from the resource bundle; the page areas have no background.
QString scrollBarStyleSheet()
{
    const QString dir = QStringLiteral(":/images/Resources/ScrollBar/");
    // One block of rules per orientation. Track and handle images are shared by both; only the
    // arrow images differ, such as "UpHover.png" against "LeftHover.png".
    QString css;
    for (const char* o : {"vertical", "horizontal"}) {
        const bool v = QLatin1String(o) == QLatin1String("vertical");
        const QString orient = QLatin1String(o);
        const QString sub = v ? QStringLiteral("Up") : QStringLiteral("Left");
        const QString add = v ? QStringLiteral("Down") : QStringLiteral("Right");
        // %2 is the bar's thickness and %5 its length: width and height for a vertical bar,
        // swapped for a horizontal one. The margin in %3 keeps 16 pixels free at both ends, where
        // the arrow buttons sit. The first arg call fills %1 to %8 in one pass, and the second
        // fills the remaining %9.
        css += QStringLiteral(
                   "QScrollBar:%1 { %2: 16px; margin: %3; border-image: url(%4Track.png) 0 0 0 0 stretch stretch; }\n"
                   "QScrollBar::handle:%1 { border-image: url(%4Handle.png) 0 0 0 0 stretch stretch; min-%5: 20px; }\n"
                   "QScrollBar::handle:%1:hover { border-image: url(%4HandleHover.png) 0 0 0 0 stretch stretch; }\n"
                   "QScrollBar::handle:%1:pressed { border-image: url(%4HandlePressed.png) 0 0 0 0 stretch stretch; }\n"
                   "QScrollBar::sub-line:%1 { border-image: url(%4%6.png) 0 0 0 0 stretch stretch; %2: 16px; %5: 16px; subcontrol-position: %8; subcontrol-origin: margin; }\n"
                   "QScrollBar::sub-line:%1:hover { border-image: url(%4%6Hover.png) 0 0 0 0 stretch stretch; }\n"
                   "QScrollBar::sub-line:%1:pressed { border-image: url(%4%6Pressed.png) 0 0 0 0 stretch stretch; }\n"
                   "QScrollBar::add-line:%1 { border-image: url(%4%7.png) 0 0 0 0 stretch stretch; %2: 16px; %5: 16px; subcontrol-position: %9; subcontrol-origin: margin; }\n"
                   "QScrollBar::add-line:%1:hover { border-image: url(%4%7Hover.png) 0 0 0 0 stretch stretch; }\n"
                   "QScrollBar::add-line:%1:pressed { border-image: url(%4%7Pressed.png) 0 0 0 0 stretch stretch; }\n"
                   "QScrollBar::add-page:%1, QScrollBar::sub-page:%1 { background: none; }\n")
                   .arg(orient, v ? QStringLiteral("width") : QStringLiteral("height"),
                        v ? QStringLiteral("16px 0 16px 0") : QStringLiteral("0 16px 0 16px"), dir,
                        v ? QStringLiteral("height") : QStringLiteral("width"), sub, add,
                        v ? QStringLiteral("top") : QStringLiteral("left"))
                   .arg(v ? QStringLiteral("bottom") : QStringLiteral("right"));
    }
    return css;
}

}  // namespace

GlobalApp::GlobalApp()
{
    setObjectName(QStringLiteral("GlobalApp"));
    Init();
    ScrollBarStyleSheet = scrollBarStyleSheet();
}

GlobalApp::~GlobalApp()
{
    FreeFileDataBuffer();
}

// Members not named here, such as RecoveryCategoryFlags, ImagePath and the style sheet, keep their
// values if this runs again.
void GlobalApp::Init()
{
    // The window and scanner pointers are only forgotten, not deleted; their owners must release
    // the objects, or they leak.
    PreferencesWindow = DriveListPage = HomeWindow = nullptr;
    SelectedExtensionList.clear();
    ResultsWindow = CreateImagePage = nullptr;
    NtfsScanner = FatScanner = ExFatScanner = nullptr;
    SaveFilterList.clear();
    CdScanner = UdfScanner = HfsScanner = nullptr;
    OpticalInfo = nullptr;
    DiscSourceFlag = 0;
    LostPartitionPageInstance = ResumeRecoveryInstance = RaidRecoveryInstance = nullptr;
    RecoveryFromImageInstance = CreatingImageWindowInstance = CreateImagePageInstance = nullptr;
    // Harmless on the first run, as the member initialiser has already set the pointer to null.
    FreeFileDataBuffer();

    CurrentPhase = 2;

    // Goes through the paired setter so that no thread sees one of the two flags changed without
    // the other.
    SetWorkerEnded();
    SetScanRunning(false, false);
    ResultsFromScanFile = 0;
    ScanStateSaved = 0;
    SaveFilterMode = 0;
    LabService = 0;
    CompanyLogo = 0;
    ShowMediaPreviewNotice = 1;

    for (QString& s : ResultSummaryTexts) s = QString();

    UiScale = 1.0f;
    MenuSlideStep = 0.04f;
    MenuTimerInterval = 15;
    HomeMenuSlideStep = 0.05f;
    // -1 stands for no selection, as 0 could be a valid number.
    LostPartitionSelectedDisk = ImagingSelectedId = RaidSelectedDisk = -1;
    RangeNeedsLoad = 0;
    EightSectorUnits = 0;

    auto settings = OpenProgramSettings();
    // A missing entry leaves the path empty.
    InstallPath = settings->value(QStringLiteral("Path")).toString();

    SaveZipEnabled = 0;
    SaveWholeResult = 0;
    SaveRecoveryOption = 1;
    SaveZipMode = 0;

    // These replace the zeros set above; a missing entry counts as false.
    LabService = settings->value(QStringLiteral("LabService"), false).toBool() ? 1 : 0;
    CompanyLogo = settings->value(QStringLiteral("CompanyLogo"), false).toBool() ? 1 : 0;
}

void GlobalApp::FreeFileDataBuffer()
{
    delete FileDataBuffer;
    // Cleared so that a second call, such as the destructor's after Init, deletes nothing twice.
    FileDataBuffer = nullptr;
}

GlobalApp& App()
{
    // The language lets one thread construct this while others wait. Code reached from the
    // constructor must not call App(), since re-entering an unfinished initialisation is
    // undefined.
    static GlobalApp instance;
    return instance;
}
