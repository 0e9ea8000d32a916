#pragma once
// The RAID recovery page: the virtual RAID disk and the volumes found on it,
// from the RAID nodes of the drive list. A volume is scanned in a new
// results window; the virtual disk goes to the lost-partition search. From
// here the user also starts a new reconstruction or lists the last results
// again. The process dialog makes a new page for every volume list it
// shows; RaidRecoveryInstance names the newest.
//
// While the page is up the sector layer reads the virtual disk (RaidMode);
// Back and Home switch that off and rebuild the drive list, which drops the
// RAID nodes.

#include "ui/kit/PageWindowFrame.h"

class ProgressDlg;
class QGridLayout;
class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

class RAIDRecovery : public PageWindowFrame {
    Q_OBJECT
public:
    explicit RAIDRecovery(QWidget* parent = nullptr);
    ~RAIDRecovery() override;

    void BuildPage();
    void CreateButtonBar();
    void CreateMainLayout();
    void FillRaidTree();
    void RefreshRaidTree();
    void RefreshDriveList();

    ProgressDlg* BusyDialog = nullptr;
    QLabel* LogoLabel = nullptr;
    QLabel* TitleTextLabel = nullptr;
    QLabel* DescriptionLabel = nullptr;
    QLabel* VLineLabel = nullptr;
    QLabel* HeadingLabel = nullptr;
    QTreeWidget* DiskTree = nullptr;
    QPushButton* ReconstructButton = nullptr;
    QPushButton* LoadReconstructedButton = nullptr;
    QPushButton* ScanButton = nullptr;
    QLabel* BottomLine = nullptr;
    QGridLayout* LeftLayout = nullptr;
    QGridLayout* HeadingLayout = nullptr;
    QGridLayout* TreeLayout = nullptr;
    QGridLayout* ButtonBarLayout = nullptr;
    QGridLayout* PageLayout = nullptr;

signals:
    void OnGoBack();

public slots:
    void OnThisPage();
    void OnBack() override;
    void OnHome() override;
    void ConnectSignals();
    void OnStartScan();
    void CreateWidgetsLayout();
    void CreateLeftRAIDRecoveryLayout();
    void CreatePageHeadingLayout();
    void CreateDiskLayout();
    void GetDiskForRAIDRecovery(QTreeWidgetItem* item, int column);
    void OnReconstructRAID();
    void OnLoadConstructedRAID();

private:
    // Back and Home: the drive list without RAID nodes, the RAID source off.
    void LeaveRaidSource();
};
