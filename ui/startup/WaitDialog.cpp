/*
 * Shows the splash window, loads the devices behind it and then opens the home window. Control
 * runs along timers and one thread: the fade-in ends by starting the loading thread, whose signal
 * starts the fade-out, whose last tick creates the home window. The splash object stays useful
 * after it is hidden, since it owns the device monitor and passes device changes on to the pages
 * that can take them. HomeWindowCreated keeps later loads from making a second home window.
 */
#include "ui/startup/WaitDialog.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QMovie>
#include <QMutexLocker>
#include <QTimer>

#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "devices/OpticalInfo.h"
#include "devices/Settings.h"
#include "ui/kit/KitFonts.h"
#include "ui/kit/KitScale.h"
#include "ui/pages/MainWindow.h"
#include "ui/startup/DeviceMonitor.h"

QWaitClass* WaitDialogInstance = nullptr;
bool HomeWindowCreated = false;

// ---- Device loading

QThreadDevicesLoad::QThreadDevicesLoad(QObject* parent) : QThread(parent) {}

// Ends a start delay early but not a load. With StartDelayMs at 0 a run that has not yet read it
// skips the wait, and the wake ends a wait already begun. A load in progress is finished, because
// the thread object must outlive its run().
QThreadDevicesLoad::~QThreadDevicesLoad()
{
    {
        QMutexLocker lock(&mutex_);
        StartDelayMs = 0;
    }
    condition_.wakeOne();
    wait();
}

void QThreadDevicesLoad::OnDriveLoad() {}

void QThreadDevicesLoad::run()
{
    // Held until run() returns, except during the delay, when the condition releases it so that
    // the destructor can get in.
    QMutexLocker lock(&mutex_);
    const int delay = StartDelayMs;
    if (delay > 0) condition_.wait(&mutex_, static_cast<unsigned long>(delay));
    {
        CCreateDiskDriveList builder;
        builder.BuildDriveList();
    }
    ReplaceOpticalInfo();
    // Emitted from the worker thread, so a receiver that touches widgets needs a queued
    // connection.
    emit OnLoadingDevices();
}

// ---- Form

void Ui::WaitDlg::setupUi(QDialog* dialog)
{
    if (dialog->objectName().isEmpty()) dialog->setObjectName(QStringLiteral("WaitDlg"));
    // Sizes and positions here are unscaled; the QWaitClass constructor adjusts them once the
    // scale is known.
    dialog->resize(500, 300);
    dialog->setMinimumSize(500, 300);
    dialog->setMaximumSize(500, 300);
    dialog->setWindowModality(Qt::ApplicationModal);
    QPalette palette = dialog->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setBrush(group, QPalette::Base, QColor(230, 230, 230));
        palette.setBrush(group, QPalette::Window, QColor(230, 230, 230));
    }
    dialog->setPalette(palette);

    SplashLabel = new QLabel(dialog);
    SplashLabel->setObjectName(QStringLiteral("SplashLabel"));
    SplashLabel->setGeometry(0, 0, 500, 300);
    SplashLabel->setFixedSize(500, 300);
    SplashLabel->setPixmap(QPixmap(QStringLiteral(":/images/Resources/96-DPI/img_PNG-Splash.png")));
    SplashLabel->setScaledContents(true);
    SplashLabel->setAlignment(Qt::AlignCenter);

    ProgressLabel = new QLabel(dialog);
    ProgressLabel->setObjectName(QStringLiteral("ProgressLabel"));
    ProgressLabel->setGeometry(195, 167, 284, 16);
    ProgressLabel->setFrameShape(QFrame::NoFrame);

    CopyrightLabel = new QLabel(dialog);
    CopyrightLabel->setObjectName(QStringLiteral("CopyrightLabel"));
    CopyrightLabel->setGeometry(25, 269, 361, 16);
    CopyrightLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    retranslateUi(dialog);
}

void Ui::WaitDlg::retranslateUi(QDialog* dialog)
{
    dialog->setWindowTitle(QCoreApplication::translate("WaitDlg", "Brisnel Kelvarinthos Windows"));
    SplashLabel->setText(QString());
    ProgressLabel->setText(QString());
    CopyrightLabel->setText(QString());
}

// ---- Splash window

QWaitClass::QWaitClass(QWidget* parent) : QDialog(parent)
{
    setupUi(this);
    WaitDialogInstance = this;

    // Set before anything is measured, because the sizes, fonts and pictures below depend on the
    // scale.
    App().UiScale = UiScaleForScreen(screen());

    // The form is written for 96 DPI.
    setFixedSize(ScaledSize(500, 300));
    SplashLabel->setFixedSize(ScaledSize(500, 300));
    ScaleFormGeometry(ProgressLabel);
    ScaleFormGeometry(CopyrightLabel);

    QString copyright = OpenProgramSettings()->value(QStringLiteral("CopyrightText")).toString();
    if (copyright.isEmpty()) copyright = tr("Copyright \u00A9 Varko Brisnel. All rights reserved.");
    CopyrightLabel->setText(copyright);
    CopyrightLabel->setFont(KitFont(QStringLiteral("Segoe UI"), 7));

    const QPixmap splash = SetPixmap(QStringLiteral(":/images/Resources/96-DPI/img_PNG-Splash.png"));
    // When the image set gives no picture, the one loaded by setupUi stays.
    if (!splash.isNull()) SplashLabel->setPixmap(splash);

    FadeInTimer = new QTimer(this);
    setWindowFlags(Qt::SplashScreen);
    FadeInLevel = 0.0f;
    setWindowOpacity(0.0);
    FadeInTimer->start(50);
    connect(FadeInTimer, &QTimer::timeout, this, &QWaitClass::OnTimerLoadSlot);
    // Queued, so that OnInitialize runs in the GUI thread, where it may touch the movie and the
    // timer.
    connect(&DevicesLoadThread, &QThreadDevicesLoad::OnLoadingDevices, this, &QWaitClass::OnInitialize,
            Qt::QueuedConnection);

    Devices = new DeviceMonitor(this);
    connect(Devices, &DeviceMonitor::DevicesArrived, this, &QWaitClass::OnDevicesArrived);
    connect(Devices, &DeviceMonitor::VolumesRemoved, this, &QWaitClass::OnVolumesRemoved);
    // The result is not needed: without udev the splash works the same and no device changes are
    // reported.
    Devices->Start();
}

QWaitClass::~QWaitClass()
{
    if (WaitDialogInstance == this) WaitDialogInstance = nullptr;
}

void QWaitClass::OnTimerLoadSlot()
{
    setWindowOpacity(FadeInLevel);
    // Opacity is capped at 1.0, so the window is opaque after about 10 ticks and then simply
    // stays. Reaching 4.0 takes about 40 ticks of 50 ms, some two seconds in all.
    FadeInLevel = FadeInLevel + 0.1f;
    if (FadeInLevel < 4.0f) return;

    // The animation of the image set, drawn to the size of the scale.
    const QString animation96 = QStringLiteral(":/images/Resources/96-DPI/img_Splash.gif");
    const QString set = SetImage(animation96);
    SplashMovie = new QMovie(set.isEmpty() ? animation96 : set, QByteArray(), this);
    // With no image set for this scale, the 96-DPI animation is stretched to the label instead.
    if (set.isEmpty())
        SplashMovie->setScaledSize(ProgressLabel->size());
    else
        FitMovieToScale(SplashMovie, animation96);
    ProgressLabel->setMovie(SplashMovie);
    SplashMovie->start();

    // The fade-out also counts past opaque: from 3.0 down to 1.0 nothing visible changes for about
    // a second, then the window fades in about half a second.
    FadeOutLevel = 3.0f;
    // Only made here; it starts in OnInitialize, when the devices are loaded.
    FadeOutTimer = new QTimer(this);
    FadeInTimer->stop();

    emit WidgetDisable();
    // The device load begins only now, so the animation is already running while it works.
    DevicesLoadThread.start(QThread::InheritPriority);
}

void QWaitClass::OnInitialize()
{
    if (SplashMovie) SplashMovie->stop();
    // The timer is null until the fade-in has ended, so a load that finishes earlier starts no
    // fade-out.
    if (FadeOutTimer) {
        FadeOutTimer->start(50);
        // This slot runs after every load, including those from GetDriveRefresh. The unique
        // connection keeps OnTimerSlot from being called several times per tick.
        connect(FadeOutTimer, &QTimer::timeout, this, &QWaitClass::OnTimerSlot, Qt::UniqueConnection);
    }
}

void QWaitClass::OnTimerSlot()
{
    setWindowOpacity(FadeOutLevel);
    FadeOutLevel = FadeOutLevel - 0.1f;
    if (FadeOutLevel > 0.0f) return;

    hide();
    // After a later refresh FadeOutLevel starts at 0, so the first tick already gets here; it
    // hides the splash and leaves the existing home window alone.
    if (!HomeWindowCreated) {
        auto* home = new MainWindow(nullptr);
        App().HomeWindow = home;
        home->SelectAllCategories();
        HomeWindowCreated = true;
        home->show();
        // After show: a window not yet shown has nothing to activate.
        home->raise();
        home->activateWindow();
        home->OpenFlatMenu();
        SetOption();
    }
    FadeOutLevel = 0.0f;
    FadeOutTimer->stop();
}

// Loads the devices again on the same thread. QThread::start does nothing while the thread is
// running, so a request during a load is not queued.
void QWaitClass::GetDriveRefresh()
{
    emit WidgetDisable();
    DevicesLoadThread.start(QThread::InheritPriority);
}

// Writes the starting values of the save options, once, when the home window has been made.
void QWaitClass::SetOption()
{
    GlobalApp& g = App();
    g.SaveZipEnabled = 0;
    g.SaveWholeResult = 0;
    g.SaveRecoveryOption = 1;
    g.SaveZipMode = 0;
}

// ---- Device changes

namespace {

// A page that was never made is null and counts as not on screen, as does a hidden one.
bool OnScreen(QObject* page)
{
    auto* window = qobject_cast<QWidget*>(page);
    return window && window->isVisible();
}

}  // namespace

bool QWaitClass::DriveListPageTakesChanges() const
{
    return OnScreen(App().DriveListPage);
}

// The page must be visible, with no worker running and no loaded volume list. After that
// LostVolumeScanSaved alone is enough; otherwise the drive list must hold no lost-volume node.
bool QWaitClass::LostPartitionPageTakesChanges() const
{
    const GlobalApp& g = App();
    if (!OnScreen(g.LostPartitionPage) || g.WorkerBusy() || g.LostVolumeListLoaded) return false;
    if (g.LostVolumeScanSaved) return true;
    // The walk needs the lock because QThreadDevicesLoad rebuilds the drive list on another
    // thread.
    QMutexLocker lock(&DriveListLock());
    for (const DriveNode* node = g.DriveList; node; node = node->NextNode)
        switch (node->NodeType) {
        case NodeLostQuick:
        case NodeLostDeep:
        case NodeImageLostQuick:
        case NodeImageLostDeep:
            // One such node decides: a list of a disk, a volume and a NodeLostQuick entry gives
            // false at the third node.
            return false;
        default:
            break;
        }
    return true;
}

bool QWaitClass::CreateImagePageTakesChanges() const
{
    return OnScreen(App().CreateImagePage);
}

// Each page is asked on its own, and pages that are not ready get no signal; the change is not
// kept for them.
void QWaitClass::OnDevicesArrived()
{
    if (DriveListPageTakesChanges()) emit DriveArrived_DriveListWindow_Page();
    if (LostPartitionPageTakesChanges()) emit DriveArrived_SearchPartition_page();
    if (CreateImagePageTakesChanges()) emit DriveArrived_CreateImage_page();
}

void QWaitClass::OnVolumesRemoved()
{
    if (DriveListPageTakesChanges()) emit DriveRemoved_DriveListWindow_Page();
    if (LostPartitionPageTakesChanges()) emit DriveRemoved_SearchPartition_page();
    if (CreateImagePageTakesChanges()) emit DriveRemoved_CreateImage_page();
}

// ---- Dragging

void QWaitClass::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) return;
    // Remembers where inside the window it was grabbed. Pressing at (500, 400) with the corner at
    // (460, 370) gives (40, 30); moving the pointer to (600, 450) then puts the corner at (560,
    // 420).
    DragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
    event->accept();
}

void QWaitClass::mouseMoveEvent(QMouseEvent* event)
{
    // A move event names no single button, so the held buttons are tested instead.
    if (!(event->buttons() & Qt::LeftButton)) return;
    move(event->globalPosition().toPoint() - DragOffset);
    event->accept();
}
