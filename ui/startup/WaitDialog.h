#pragma once
// The splash window: the first window of the program. It sets the display
// scale (UiScale), fades in, builds the drive list and the optical-drive
// description on a worker thread while its animation runs, fades out and
// makes the home window. It then stays, hidden, for the whole run and turns
// device arrivals and removals into signals for whichever of the
// drive-selection, lost-partition and create-image pages is on screen.

#include <QDialog>
#include <QMutex>
#include <QPoint>
#include <QThread>
#include <QWaitCondition>
#include <atomic>

class DeviceMonitor;
class QLabel;
class QMovie;
class QTimer;

// The first device enumeration: the drive list and the optical drives.
class QThreadDevicesLoad : public QThread {
    Q_OBJECT
public:
    explicit QThreadDevicesLoad(QObject* parent = nullptr);
    // Waits for a running enumeration to finish.
    ~QThreadDevicesLoad() override;

    // The pause before the enumeration begins, while the splash shows.
    std::atomic<int> StartDelayMs{2000};

signals:
    void OnLoadingDevices();

public slots:
    void OnDriveLoad();

protected:
    void run() override;

private:
    QMutex mutex_;
    QWaitCondition condition_;
};

namespace Ui {

class WaitDlg {
public:
    QLabel* SplashLabel = nullptr;
    QLabel* ProgressLabel = nullptr;
    QLabel* CopyrightLabel = nullptr;
    void setupUi(QDialog* dialog);
    void retranslateUi(QDialog* dialog);
};

}  // namespace Ui

class QWaitClass : public QDialog, public Ui::WaitDlg {
    Q_OBJECT
public:
    explicit QWaitClass(QWidget* parent = nullptr);
    ~QWaitClass() override;

    QThreadDevicesLoad DevicesLoadThread;
    QMovie* SplashMovie = nullptr;
    QPoint DragOffset;
    QTimer* FadeOutTimer = nullptr;
    QTimer* FadeInTimer = nullptr;
    float FadeOutLevel = 0.0f;
    float FadeInLevel = 0.0f;
    DeviceMonitor* Devices = nullptr;

signals:
    void IntimateToRefreshDrives();
    void WidgetDisable();
    void DriveArrived_DriveListWindow_Page();
    void DriveArrived_SearchPartition_page();
    void DriveArrived_CreateImage_page();
    void DriveRemoved_DriveListWindow_Page();
    void DriveRemoved_SearchPartition_page();
    void DriveRemoved_CreateImage_page();

public slots:
    void OnInitialize();
    void OnTimerSlot();
    void OnTimerLoadSlot();
    void GetDriveRefresh();
    void SetOption();
    // Device changes, told by the device monitor: emit the arrival or the
    // removal signal of every page that is on screen and may refresh.
    void OnDevicesArrived();
    void OnVolumesRemoved();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    // The three pages that take device changes, in order: whether each
    // is on screen and may refresh now.
    bool DriveListPageTakesChanges() const;
    bool LostPartitionPageTakesChanges() const;
    bool CreateImagePageTakesChanges() const;
};

// The splash window (set by its constructor); the pages that refresh on
// device changes connect to its signals through it.
extern QWaitClass* WaitDialogInstance;
// Set once the splash has made the home window.
extern bool HomeWindowCreated;
