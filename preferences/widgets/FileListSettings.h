#pragma once
// The File List page of the preferences window: the file types that
// signature carving looks for, in five collapsible groups, one row per
// type with a tick. A tick lives in the row's Selected byte of the loaded
// signature rows (App().Headers()); closing the window rebuilds the active
// rows from them, so only ticked types are carved from the next scan on.
// The page never writes the signature database.

#include <QIcon>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <array>
#include <cstdint>
#include <vector>

class QCheckBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QTableWidget;
class QTableWidgetItem;
class QFrame;

class FileListSettings : public QWidget {
    Q_OBJECT
public:
    enum PageGroup { Photo, Document, Archive, Application, Text, GroupCount };

    explicit FileListSettings(QWidget* parent = nullptr);

    void FillAllTables();
    // Rebuilds the active signature rows from the ticks (under the list's
    // lock, so a scan that starts meanwhile copies whole lists only).
    static void RebuildActiveHeaderList();
    void FillGroupTable(PageGroup group);
    void UpdateGroupCheckBoxes();

    // The icon and the size-column text of a type id.
    static QIcon IconForFileType(std::uint8_t typeId);
    static QString IconPathForFileType(std::uint8_t typeId);
    static QString SizeTextForFileType(std::uint8_t typeId, std::uint32_t sizeKb);
    // Every picture file the icon table names (for the resource check).
    static QStringList FormatIconFiles();

    struct Group {
        QFrame* frame = nullptr;
        QLabel* title = nullptr;
        QPushButton* expand = nullptr;
        QCheckBox* check = nullptr;
        QTableWidget* table = nullptr;
        int clickedTypeId = 0;
        std::vector<std::uint8_t> recordGroups;
    };
    std::array<Group, GroupCount> Groups;

    QFrame* InformationFrame = nullptr;
    QLabel* FileListHeadingLabel = nullptr;
    QLabel* InformationLabel = nullptr;
    QScrollArea* GroupScrollArea = nullptr;
    QWidget* GroupContainer = nullptr;
    int GroupExpandStep = 0;
    int ContainerWidth = 0;
    int ContainerHeight = 0;

public slots:
    void OnPhotoButtonClicked() { OnGroupButtonClicked(Photo); }
    void OnArchiveButtonClicked() { OnGroupButtonClicked(Archive); }
    void OnDocumentButtonClicked() { OnGroupButtonClicked(Document); }
    void OnApplicationButtonClicked() { OnGroupButtonClicked(Application); }
    void OnTextButtonClicked() { OnGroupButtonClicked(Text); }
    void OnPhotoChecked(bool on) { OnGroupChecked(Photo, on); }
    void OnDocumentChecked(bool on) { OnGroupChecked(Document, on); }
    void OnArchiveChecked(bool on) { OnGroupChecked(Archive, on); }
    void OnApplicationChecked(bool on) { OnGroupChecked(Application, on); }
    void OnTextChecked(bool on) { OnGroupChecked(Text, on); }

private:
    void OnGroupButtonClicked(PageGroup group);
    void OnGroupChecked(PageGroup group, bool on);
    void OnItemClicked(PageGroup group, QTableWidgetItem* item);
    void OnCellClicked(PageGroup group, int row, int column);
    void UpdateGroupCheckBox(PageGroup group);
    void ResizeContainer();
    bool InGroup(PageGroup group, std::uint8_t recordGroup) const;
};
