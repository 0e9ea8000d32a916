/*
 * Holds the widget pointers of two dialogs together with the code that creates them. Neither class
 * is a widget itself: setupUi fills the members, which are null until then, and calls
 * retranslateUi at its end. The widgets belong to their Qt parents, so the pointers dangle once
 * the dialog is destroyed.
 */
#pragma once
// Forms of the RAID build and process dialogs. Geometry is written for 96
// DPI; the dialogs scale it when they are built. Texts are translated in
// the form's context (its object name).

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>

namespace Ui {

// Call setupUi once per object; a second call would create a second set of widgets and overwrite
// these pointers.
class RAIDBuildDlg {
public:
    QFrame* frame = nullptr;
    QFrame* CentralFrame = nullptr;
    QTabWidget* RaidTabWidget = nullptr;
    // The three tab pages carry no controls; they only give the tab bar its entries.
    QWidget* RaidZeroTab = nullptr;
    QWidget* RaidFiveTab = nullptr;
    QWidget* RaidSixTab = nullptr;
    QFrame* BoundryFrame = nullptr;
    QLabel* Label1 = nullptr;
    QTreeWidget* SourceDiskTreeWidget = nullptr;
    QLabel* Label3 = nullptr;
    QTableWidget* MapTableWidget = nullptr;
    QPushButton* AddButton = nullptr;
    QPushButton* RemoveButton = nullptr;
    QLabel* Label2 = nullptr;
    QTreeWidget* DiskOrderDiskTreeWidget = nullptr;
    QPushButton* UpButton = nullptr;
    QPushButton* DownButton = nullptr;
    QCheckBox* DontKnowCheckBox = nullptr;
    QGroupBox* ParametersGroupBox = nullptr;
    QGroupBox* SectorGroupBox = nullptr;
    // Shown without a header, as are the block size and parity order lists.
    QTreeWidget* SectorTreeWidget = nullptr;
    QLabel* NotListedLabel = nullptr;
    QLineEdit* SectorLineEdit = nullptr;
    QPushButton* AddSectorButton = nullptr;
    QGroupBox* StripGroupBox = nullptr;
    QComboBox* SelectBlockSizeComboBox = nullptr;
    QLabel* SelectBlockSizeLabel = nullptr;
    QTreeWidget* SelectBlockSizeTreeWidget = nullptr;
    QGroupBox* RotationGroupBox = nullptr;
    QComboBox* ParityOrderComboBox = nullptr;
    QLabel* SelectParityOrderLabel = nullptr;
    QTreeWidget* SelectParityOrderTreeWidget = nullptr;
    QLabel* SelectParityRepLabel = nullptr;
    QComboBox* SelectParityRepComboxBox = nullptr;
    QLabel* Raid6TypeLabel = nullptr;
    QComboBox* Raid6ComboBox = nullptr;
    QPushButton* BuildRaidButton = nullptr;

    void setupUi(QDialog* dialog);
    void retranslateUi(QDialog* dialog);
};

class RAIDProcessDlg {
public:
    QFrame* frame = nullptr;
    QGroupBox* groupBox = nullptr;
    QTreeWidget* RAIDTreeWidget = nullptr;
    QGroupBox* ScanningGroupBox = nullptr;
    QLabel* SearchingLabel = nullptr;
    QProgressBar* progressBar = nullptr;
    QPushButton* StopButton = nullptr;
    // Shares its place in ScanningGroupBox with the label, bar and button of the running search.
    QLabel* SelectDescLabel = nullptr;
    QPushButton* ShowVolumeListButton = nullptr;
    QPushButton* CreateRAIDButton = nullptr;

    void setupUi(QDialog* dialog);
    // Needs the widgets from setupUi; changes texts only.
    void retranslateUi(QDialog* dialog);
};

}  // namespace Ui
