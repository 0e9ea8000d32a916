#pragma once
// The dialog in which the user assembles a RAID 0, 5 or 6 set: member disks
// from the machine's fixed disks put in member order (a placeholder for each
// failed member), each member's start sector, block size, parity order and
// repetition, or "Don't know..." for the start sector, block size and
// parity order, which turns the build into a search over the ticked
// values. The table under "RAID Parity Order Map" previews the layout.
//
// Build fills the RAID configuration (raid/RaidSetup.h), hides the dialog
// and opens RAIDProcessDialog. The dialog is frameless and dragged by its
// title strip; Escape and every other key are ignored, so only its buttons
// act.

#include <QItemDelegate>
#include <array>
#include <cstdint>
#include <memory>

#include "raid/RaidSetup.h"
#include "raid/widgets/RaidForms.h"
#include "ui/kit/FramelessWindow.h"

class QGridLayout;
class QTreeWidgetItem;

// Only a member's start sector (column 4) can be edited, as a number.
class EditorDelegate : public QItemDelegate {
    Q_OBJECT
public:
    explicit EditorDelegate(QObject* parent = nullptr) : QItemDelegate(parent) {}
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class RAIDBuildDialog : public FramelessDialog, public Ui::RAIDBuildDlg {
    Q_OBJECT
public:
    explicit RAIDBuildDialog(QWidget* parent = nullptr);
    ~RAIDBuildDialog() override;

    // Fills the available-disk list: the level's placeholders, then the
    // fixed disks of the drive list.
    void FillMemberDiskTable(int level);
    void FillRaidParameterLists();
    // Fills the RAID configuration from the dialog (preview: layout only).
    bool PrepareRaidConfig(bool forPreview);
    // Empties the preview and draws it again when there are enough members.
    void RefreshRaidLayoutPreview();
    void DrawRaidLayoutPreview(bool layoutNotGiven);
    // What the dialog holds, as the configuration filler reads it.
    RaidBuildInput CollectInput() const;

    QGridLayout* TitleLayout = nullptr;
    QGridLayout* CentralLayout = nullptr;
    QGridLayout* OuterLayout = nullptr;
    QPushButton* CloseButton = nullptr;
    std::uint8_t StartSectorUnknown = 0;
    std::uint8_t BlockSizeUnknown = 0;
    std::uint8_t ParityOrderUnknown = 0;
    std::uint8_t ParametersUnknown = 0;
    std::uint8_t ParameterMessageShown = 0;
    std::uint8_t ProcessMode = 0;
    std::uint8_t SelectedRaidLevel = 5;
    int PreviewColumnCount = 0;
    int PreviewRowCount = 0;

public slots:
    void OnBuildRaid();
    void OnTabWidgetClicked(int index);
    void OnComboParityorder(const QString& text);
    void OnComboBlocksize(const QString& text);
    void OneCmbParityRpt(const QString& text);
    void OnRaidSectorCheckBox(int state);
    void OnAddDrive();
    void OnRemoveDrive();
    void OnUpDisk();
    void OnDownDisk();
    void OnAddSector();
    void OnClose();

private:
    void CreateTitleBar();
    void InitConnections();
    void InitDiskLists();
    void CreateFrameLayout();
    void ApplyImages();
    // A row of either list: the font on its columns, centred columns 2 up.
    void DecorateRow(QTreeWidgetItem* item, int columns) const;
    QTreeWidgetItem* SelectedRow(QTreeWidget* tree, int* index = nullptr) const;

    // The configuration the preview draws (the application's stays as it is).
    std::unique_ptr<RaidState> previewState_;
};

// Whether the drive-selection page's build dialog may start a search of
// this many candidates (asks above kRaidCandidatesAskAbove).
bool ConfirmLargeRaidSearch(QWidget* parent, std::uint64_t candidates);
