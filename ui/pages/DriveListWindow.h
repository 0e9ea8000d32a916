#pragma once
// The drive-selection page, "Select Location": the common locations
// (Desktop, My Documents, a chosen folder), the connected drives (one
// button per volume and per optical drive with a disc), the other tools
// (lost-partition search, disk images, RAID) and, when the setting
// "DeepScanSlider" is on, the deep-scan switch beside Scan. At most one
// choice is checked; Scan acts on it (OnScan).
//
// A volume whose file system the program does not read is offered as a
// raw volume: choosing it says that only files found by their signatures
// can be recovered, marks its record raw (read by the FAT scanner) and
// makes Scan start a deep scan. A volume that cannot be opened for reading
// is refused with the reason; an empty drive list says why it is empty.
//
// The page walks the drive list under DriveListLock() and keeps node ids,
// never node pointers, in its buttons. While its drive-list reload runs
// the drive buttons and Scan are disabled; the buttons are rebuilt when
// the reload has swapped the new list in.

#include <QString>
#include <cstdint>
#include <optional>

#include "devices/ReloadThread.h"
#include "ui/kit/PageWindowFrame.h"

class CustomDriveButton;
class CustomOptionButton;
class CustomTopButton;
class DeepScanSwitch;
class QDialog;
class QFrame;
class QGridLayout;
class QLabel;
class QListWidget;
class QPushButton;
struct CdDriveInfo;
struct DriveNode;
struct DriveRecord;

class DriveListWindow : public PageWindowFrame {
    Q_OBJECT
public:
    explicit DriveListWindow(QWidget* parent = nullptr);
    ~DriveListWindow() override;

    // Unchecks the six choice buttons and every drive button and clears
    // DiscSourceFlag.
    void ClearSelection();
    void UncheckDriveButtons();
    void HideDeepScanArea();
    // Empties the drive button list and fills it again from the drive list
    // and the optical drives.
    void FillDriveList();
    // The free bytes of a volume: measured on its mounted file system, else
    // what the drive list recorded; nullopt when unknown (not mounted).
    static std::optional<std::uint64_t> GetFreeSpace(const DriveRecord& volume);

    // The drive buttons in list order.
    QList<CustomDriveButton*> DriveButtons() const;
    // True while a drive-list reload of the page runs.
    bool ReloadRunning() const { return reloadActive_; }

    QLabel* HeadingLabel = nullptr;
    QLabel* CommonLocationCaption = nullptr;
    CustomTopButton* DesktopButton = nullptr;
    CustomTopButton* MyDocumentsButton = nullptr;
    CustomTopButton* ChooseLocationButton = nullptr;
    QLabel* ConnectedDrivesCaption = nullptr;
    QListWidget* DriveButtonList = nullptr;
    // Shown in the list's place when no drive button is listed: why.
    QLabel* DriveListNotice = nullptr;
    QLabel* OtherLocationsCaption = nullptr;
    CustomOptionButton* CannotFindDriveButton = nullptr;
    CustomOptionButton* RecoverFromDiskImagesButton = nullptr;
    CustomOptionButton* RaidRecoveryButton = nullptr;
    QPushButton* ScanButton = nullptr;
    QLabel* BottomLine = nullptr;
    QGridLayout* CommonLocationLayout = nullptr;
    QGridLayout* ConnectedDrivesLayout = nullptr;
    QGridLayout* OtherLocationsLayout = nullptr;
    QGridLayout* BottomLayout = nullptr;
    QGridLayout* HeadingLayout = nullptr;
    QGridLayout* PageLayout = nullptr;
    QFrame* PageFrame = nullptr;
    QString ChosenLocationPath;
    QThreadLoad DriveReloadThread;
    QDialog* ImageVeil = nullptr;
    QDialog* ImageChoicePopup = nullptr;
    QWidget* ImageRecoveryPage = nullptr;
    DeepScanSwitch* DeepScanSlider = nullptr;
    QLabel* DeepScanImageLabel = nullptr;
    QLabel* DeepScanCaption = nullptr;
    QFrame* DeepScanArea = nullptr;
    QGridLayout* DeepScanLayout = nullptr;

signals:
    void OnGoBack();

public slots:
    void OnThisPage();
    void OnBack() override;
    void OnHome() override;
    void ConnectSignals();
    void OnDriveRefreshingStart();
    void OnButtonItemClicked(QString id);
    void OnDriveRefresh();
    void OnDesktopButtonClicked();
    void OnMyDocumentsButtonCLicked();
    void OnChooseLocationButtonClicked();
    void OnCannotFindDriveButtonClicked();
    void OnRecoverFromDiskImagesButtonClicked();
    void OnRAIDRecoveryButtonClicked();
    void OnScan();
    void OnDriveRefreshingEnd();
    void OnSetSliderImage();
    void OnSetSliderInit();
    // The settings and saved-scan entries of the menu: they need the
    // preferences window, which says so when it does not exist yet.
    void OnPreferencesEntry();
    void OnResumeScanEntry();

private slots:
    void OnReloadLoaded();
    void OnReloadThreadFinished();

private:
    void BuildPage();
    void BuildDeepScanArea();
    void BuildBottomRow();
    void BuildCommonLocationArea();
    void BuildConnectedDrivesArea();
    void BuildOtherLocationsArea();
    void BuildHeadingAndGrid();
    void ApplyLooks();
    // The choice-button rule: after a click that checked KEEP, uncheck the
    // drive buttons and the five other choice buttons and reset the
    // deep-scan switch.
    void SelectChoice(QPushButton* keep);
    QList<QPushButton*> ChoiceButtons() const;
    void SetDriveChoiceEnabled(bool enabled);
    // After a raw volume, whose scan can only be deep, gives the deep-scan
    // switch back to the user, off.
    void ReleaseForcedDeepScan();
    // Reading needs administrator rights: for the whole list or one drive.
    static QString NeedsRightsText(bool wholeList);
    static QString EmptyDriveListText();
    void AddVolumeButton(DriveNode& node, const QString& look);
    void AddOpticalButton(const CdDriveInfo& drive, const QString& look);
    void PlaceButton(CustomDriveButton* button, const QString& look);
    void LeavePage();
    // Deletes the optical scanners of the last optical scan.
    static void FreeOpticalScanners();
    static void CloseVolumeHandle();
    // Opens the optical drive's device read-only into VolumeHandle; false
    // when it cannot be opened.
    static bool OpenOpticalDevice(const QString& devicePath);

    // OnScan's steps.
    bool LocateFolderSource(const QString& folder, bool allowOptical);
    bool SourceReadyToScan();
    void HandOverToImages();
    void StartScanOfChoice();

    bool reloadActive_ = false;
    bool reloadAgain_ = false;
};
