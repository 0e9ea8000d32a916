#pragma once
// The create-image page: the user picks a fixed disk, removable disk or
// volume from the tree, may narrow the sector range ("Advanced Settings",
// SelectRegionWidget), chooses the image file and starts imaging, which
// hands over to a new imaging-progress page (CreatingImageWindow).
//
// The tree is filled from the drive list (kinds 0, 4 and 1), grouped under
// "Removable Disk", "Local Disk" and "Physical Disk"; each row carries the
// node's id, never a pointer. The names rows show are written into the
// nodes too (NameImagingSources), so footers and file names agree.
//
// Before imaging starts the image's name is settled (".img" appended
// unless it ends so), then the destination is checked (ImageDestination.h)
// and an existing file is replaced only when the user says so.

#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>

#include "devices/ReloadThread.h"
#include "ui/kit/PageWindowFrame.h"
#include "ui/pages/PageServices.h"

class QGridLayout;
class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class SelectRegionWidget;

class CreateImage : public PageWindowFrame, public CreateImageService {
    Q_OBJECT
public:
    explicit CreateImage(QWidget* parent = nullptr);
    ~CreateImage() override;

    // Rebuilds the drive list on this thread and refills the tree.
    void RefreshDriveTree() override;
    // Fills the tree from the drive list; nothing is selected afterwards.
    void FillDiskTree();

    // What the page asks of the user; tests answer instead.
    using FileChooser = std::function<QString(QWidget* parent, const QString& caption, const QString& defaultPath)>;
    using Question = std::function<bool(QWidget* parent, const QString& heading, const QString& text)>;
    static void SetFileChooser(FileChooser chooser);
    static void SetQuestion(Question question);

    // The default file name for the selected source and a moment.
    QString DefaultImageName(const QDateTime& now) const;

    QTreeWidget* DiskTree = nullptr;
    QPushButton* StartImagingButton = nullptr;
    QPushButton* AdvancedSettingsButton = nullptr;
    QLabel* HeadingLabel = nullptr;
    SelectRegionWidget* RegionDialog = nullptr;
    QThreadLoad DriveReloadThread;
    // The imaging-progress page the last start opened.
    QPointer<QWidget> ProgressPage;

signals:
    void OnGoBack();

public slots:
    void OnThisPage();
    void OnBack() override;
    void OnHome() override;
    void OnDriveRefresh();
    void OnDriveRefreshingStart();
    void OnDriveRefreshingEnd();
    void GetDiskForCreateImage(QTreeWidgetItem* item, int column);
    void GetSectorOfDrive();
    void GetSectorOfLogicalVolume();
    void OnSelectRegionSettings();
    void OnStartImaging();
    void ConnectSignals();
    void OnPreferencesEntry();

private:
    void CreateLeftCreateImageLayout();
    void CreatePageHeadingLayout();
    void CreateDiskLayout();
    void CreateBottomBar();
    void LeavePage();
    void SetButtonsEnabled(bool start, bool settings);

    QGridLayout* leftLayout_ = nullptr;
    QGridLayout* headingLayout_ = nullptr;
    QGridLayout* diskLayout_ = nullptr;
    QGridLayout* bottomLayout_ = nullptr;
    QGridLayout* pageLayout_ = nullptr;
};
