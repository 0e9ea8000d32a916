#pragma once
// The Add Header page of the preferences window. Its first tab adds a
// signature (learned from samples or typed in); its second lists the types
// whose average size can be edited (built-in types carved by a fixed size,
// and every user type) and changes that size or removes a user type.

#include <QWidget>
#include <cstdint>

class AddHeaderAdvancedWdgt;
class ManuallyAddHeaderWdgt;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTableWidget;
class QTableWidgetItem;

class AdvancePreference : public QWidget {
    Q_OBJECT
public:
    explicit AdvancePreference(QWidget* parent = nullptr);

    // Hands the add to the panel that is shown.
    bool AddHeader();
    // "I don't know how to add header" with a fresh learning panel.
    void ResetAddPanels();
    // Lists the editable rows of the loaded signature database.
    void FillHeaderTable();
    // Whether a row is listed on the Edit Header tab.
    static bool ListedForEditing(std::uint8_t typeId, std::uint8_t builtIn, std::uint32_t ownRow);

    QLabel* AddHeaderTopLabel = nullptr;
    QTabWidget* tabWidget = nullptr;
    QWidget* AddHeaderTab = nullptr;
    QRadioButton* DonotKnowRadioButton = nullptr;
    QRadioButton* KnowRadioButton = nullptr;
    QLabel* label_5 = nullptr;
    QFrame* frame = nullptr;
    QWidget* EditHeaderTab = nullptr;
    QLabel* label = nullptr;
    QTableWidget* tableWidget = nullptr;
    QLabel* NewSizeLabel = nullptr;
    QLineEdit* NewSizelineEdit = nullptr;
    QComboBox* NewSizeComboBox = nullptr;
    QPushButton* EditSizeButton = nullptr;
    QPushButton* RemoveButton = nullptr;
    ManuallyAddHeaderWdgt* ManualPanel = nullptr;
    AddHeaderAdvancedWdgt* LearningPanel = nullptr;
    int SelectedTypeId = 0;
    int SelectedRow = -1;

signals:
    void EditHeaderListSize(ulong size);

public slots:
    void AppendSizeInHeader(ulong size);
    void OnItemSelectionChanged(QTableWidgetItem* item);
    void OnEditSize();
    void OnRemoveHeaderListEntry();
    void OnShowDontKnowWidget();
    void OnShowKnowWidget();
    void OnTabWidgetClicked(int index);

private:
    void HideNewSizeWidgets();
};
