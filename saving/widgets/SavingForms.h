/*
 * Holds the widget pointers of each form, to be mixed into a dialog class by inheritance, so that
 * the dialog reaches its widgets as its own members. The namespace lets a form and its dialog
 * share a name, as Ui::AbortSaving and AbortSaving do. The pointers are null until setupUi has
 * run, and retranslateUi uses them unchecked, so it may only be called after that. The forms own
 * nothing: the widgets belong to the dialog passed to setupUi and are deleted with it.
 */
#pragma once
// The forms of the six saving dialogs, written in code the way the kit's
// forms are: each setupUi builds the widgets at their 96-DPI places (the
// dialog scales them afterwards) and retranslateUi sets their texts.

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTextEdit>

namespace Ui {

// The destination dialog.
class SavingDlg {
public:
    QFrame* frame = nullptr;
    QFrame* CenterFrame = nullptr;
    QLabel* DestinationLabel = nullptr;
    QLineEdit* DestinationLineEdit = nullptr;
    QPushButton* BrowseButton = nullptr;
    QLabel* ImageLabel = nullptr;
    QFrame* BottomFrame = nullptr;
    QPushButton* AdvancedSettingsButton = nullptr;
    // Checkable, as is CloseButton: both accept the dialog, and the checked state tells which was
    // clicked.
    QPushButton* StartRecoveryButton = nullptr;
    QPushButton* CloseButton = nullptr;

    void setupUi(QDialog* dialog);
    // Can be called again after a language change; it resets texts only and leaves the user's
    // input alone.
    void retranslateUi(QDialog* dialog);
};

// The advanced options.
class SavingSettingsDlg {
public:
    QFrame* frame = nullptr;
    QFrame* CenterFrame = nullptr;
    QLabel* MainLabel = nullptr;
    QTabWidget* AdvancedTabWidget = nullptr;
    // The pages sit at index 0, 1 and 2 of AdvancedTabWidget, in this order.
    QWidget* CompressionTab = nullptr;
    QWidget* RecoveryTab = nullptr;
    QWidget* AddFilterTab = nullptr;
    QCheckBox* CreateZipCheckBox = nullptr;
    QRadioButton* ZipIndividualRadioButton = nullptr;
    QRadioButton* ZipSingleRadionButton = nullptr;
    QRadioButton* ExcludeDeletedRadioButton = nullptr;
    // Checked by setupUi, as IncludeButton is; the zip choices start with none checked.
    QRadioButton* IncludeDeletedRadioButton = nullptr;
    QRadioButton* DeletedOnlyRadioButton = nullptr;
    QLabel* FilterBasisLabel = nullptr;
    QComboBox* AddFilterComboBox = nullptr;
    QPushButton* AddButton = nullptr;
    QListWidget* listWidget = nullptr;
    QPushButton* RemoveButton = nullptr;
    QPushButton* RemoveFileFilterButton = nullptr;
    QRadioButton* IncludeButton = nullptr;
    QRadioButton* ExcludeButton = nullptr;
    QFrame* BottomFrame = nullptr;
    QPushButton* OkButton = nullptr;
    QPushButton* CancelButton = nullptr;

    void setupUi(QDialog* dialog);
    void retranslateUi(QDialog* dialog);
};

// The progress of a save.
class SavingProgressDlg {
public:
    QFrame* frame = nullptr;
    QFrame* CenterFrame = nullptr;
    QLabel* PixmapLabel = nullptr;
    // The three message fields are text edits used as labels, with selection and scroll bars off.
    QTextEdit* prgMsg1 = nullptr;
    QProgressBar* prgBarMain = nullptr;
    QPushButton* stopBtn = nullptr;
    QTextEdit* prgMsg2 = nullptr;
    QProgressBar* prgBarTemp = nullptr;
    QTextEdit* prgMsg3 = nullptr;

    void setupUi(QDialog* dialog);
    void retranslateUi(QDialog* dialog);
};

// A stop asked for while a file is half written.
class AbortSaving {
public:
    QFrame* frame = nullptr;
    QFrame* CenterFrame = nullptr;
    QLabel* PixmapLabel = nullptr;
    QLabel* labelAbortMsg = nullptr;
    QPushButton* continueSaveBtn = nullptr;
    QPushButton* saveAbortBtn = nullptr;
    QPushButton* AbortNowBtn = nullptr;

    void setupUi(QDialog* dialog);
    void retranslateUi(QDialog* dialog);
};

// A name that exists in the destination.
class FileExistDlg {
public:
    QFrame* frame = nullptr;
    QFrame* CenterFrame = nullptr;
    QLabel* FileNameLabel = nullptr;
    QLabel* FileNameValueLabel = nullptr;
    QLabel* RenameToLabel = nullptr;
    // An editable line in spite of its name, so the user can change the text in it.
    QLineEdit* RenameToValueLabel = nullptr;
    QLabel* PixmapLabel = nullptr;
    QPushButton* SkipBtn = nullptr;
    QPushButton* RenameBtn = nullptr;
    QPushButton* OverBtn = nullptr;
    QPushButton* SkipAllBtn = nullptr;
    QPushButton* OverAllBtn = nullptr;
    QPushButton* RenAllBtn = nullptr;

    void setupUi(QDialog* dialog);
    void retranslateUi(QDialog* dialog);
};

// Unreadable sectors in a file being saved.
class QInfoDlg {
public:
    QFrame* frame = nullptr;
    QFrame* CenterFrame = nullptr;
    QLabel* PixmapLabel = nullptr;
    QLabel* label_Msg = nullptr;
    QPushButton* ContinueBtn = nullptr;
    QPushButton* IgnoreBtn = nullptr;
    // Its state is not tied to either button here; it has to be read when one is clicked.
    QCheckBox* CheckForAll = nullptr;

    void setupUi(QDialog* dialog);
    void retranslateUi(QDialog* dialog);
};

}  // namespace Ui
