#pragma once
// The dialogs of a save, on the shared frame (SavingDialogFrame.h):
//   - QSavingMainWindow: where to save ("Recover"), with Advanced Settings;
//   - SavingSettingsWindow: the stored saving options (zip output, which
//     items, the extension filter), program-wide in GlobalApp;
//   - FileExistDlg, AbortSaving, QInfoDlg: the saving thread's three
//     questions (a name that exists, a stop inside a file, unreadable
//     sectors). Each writes its answer into variables its caller owns;
//     closed without a button, it writes nothing.
// The progress dialog is QSavingProgress.h.

#include <QString>
#include <QStringList>
#include <functional>

#include "saving/thread/SavingTypes.h"
#include "saving/widgets/SavingForms.h"
#include "ui/kit/FramelessWindow.h"

class QCloseEvent;

class QSavingMainWindow : public FramelessDialog, public Ui::SavingDlg {
    Q_OBJECT
public:
    explicit QSavingMainWindow(QWidget* parent = nullptr);

    // The folder chooser OnBrowsePath runs (tests answer it without a
    // window); an empty chooser restores the standard one.
    using FolderChooser = std::function<QString(QWidget* parent)>;
    static void SetFolderChooser(FolderChooser chooser);
    // How the options dialog is run (exec unless a test sets a runner).
    using SettingsRunner = std::function<void(class SavingSettingsWindow& settings)>;
    static void SetSettingsRunner(SettingsRunner runner);

public slots:
    void OnBrowsePath();
    void OnAdvanceSettings();
};

class SavingSettingsWindow : public FramelessDialog, public Ui::SavingSettingsDlg {
    Q_OBJECT
public:
    explicit SavingSettingsWindow(QWidget* parent = nullptr);

    // The stored options into the pages (the opener calls these three).
    void LoadZipOptions();
    void LoadRecoveryOption();
    void LoadFilterList();

    QStringList PresetFilters;
    QStringList FilterPatterns;  // the working list of the filter page
    int StoredFilterCount = 0;

public slots:
    void AddFilterFileToList();
    void RemoveFilterFileFromList();
    void SetCmbToolTip(const QString& text);
    void OnRemoveFilterAdded();
    void OnOk();
    void OnFilterCancel();
    void OnCreatedZipCheck(int state);

private:
    void InitFilterPresets();
};

class FileExistDlg : public FramelessDialog, public Ui::FileExistDlg {
    Q_OBJECT
public:
    // `name` exists; `proposal` is its first free "Copy<n>_" form.
    FileExistDlg(const QString& name, const QString& proposal, SavingAnswerer::ClashAnswer* answer,
                 QWidget* parent = nullptr);

public slots:
    void onSkipBtnClick();
    void onSkipAllBtnClick();
    void onRenameBtnClick();
    void onRenAllBtnClick();
    void onOverBtnClick();
    void onOverAllBtnClick();

private:
    void answer(SavingAnswerer::ClashChoice choice, int decision);
    SavingAnswerer::ClashAnswer* answer_;
};

class AbortSaving : public FramelessDialog, public Ui::AbortSaving {
    Q_OBJECT
public:
    AbortSaving(const QString& fileName, int* answer, QWidget* parent = nullptr);

public slots:
    void oncontinueSaveBtnClick();
    void onsaveAbortBtnClick();
    void onAbortNowBtnClick();

private:
    int* answer_;
};

class QInfoDlg : public FramelessDialog, public Ui::QInfoDlg {
    Q_OBJECT
public:
    QInfoDlg(int* action, int* forAll, const QString& message, QWidget* parent = nullptr);

public slots:
    void onContinueBtnClick();
    void onIgnoreBtnClick();

private:
    int* action_;
    int* forAll_;
};
