#pragma once
// The preferences window: one frameless, application-modal dialog made once
// at start-up and shown again and again. In "Advanced Settings" mode it has
// page buttons for the Preview, File List, Add Header and Resume Recovery
// pages; in "Resume Recovery" mode (the pages' Resume entries) it shows
// only the saved scans. Closing it saves the preview options and rebuilds
// the active signature rows from the File List page's ticks.

#include <QPoint>

#include "ui/kit/FramelessWindow.h"

class AdvancePreference;
class FileListSettings;
class GeneralPreference;
class QFrame;
class QGridLayout;
class QLabel;
class QPushButton;
class ResumeRecovery;
class UpdatePreference;

class QPreferencesMainWindow : public FramelessDialog {
    Q_OBJECT
public:
    enum class Page { Preview, FileList, AddHeader, ResumeRecovery, Update };

    explicit QPreferencesMainWindow(QWidget* parent = nullptr);

    Q_INVOKABLE void ShowSettings();
    Q_INVOKABLE void SetAdvancedSettingsMode();
    Q_INVOKABLE void SetResumeRecoveryMode();
    void ShowAddHeaderButton();
    void HideAddHeaderButton();
    Page CurrentPage() const { return page_; }
    // The window size of a page, before scaling.
    static QSize PageSize(Page page);

    QLabel* UpdateFrame = nullptr;
    QLabel* PreviewFrame = nullptr;
    QLabel* AddHeaderFrame = nullptr;
    QLabel* FileListFrame = nullptr;
    QLabel* ResumeRecoveryFrame = nullptr;
    FileListSettings* FileListPage = nullptr;
    QPushButton* CloseButton = nullptr;
    QPushButton* PreviewButton = nullptr;
    QPushButton* FileListButton = nullptr;
    QPushButton* AddHeaderButton = nullptr;
    QPushButton* ResumeRecoveryButton = nullptr;
    QPushButton* UpdateButton = nullptr;
    QLabel* PageButtonStrip = nullptr;
    QLabel* LeftStripPiece = nullptr;
    QLabel* RightStripFiller = nullptr;
    QLabel* TitleText = nullptr;
    GeneralPreference* PreviewPage = nullptr;
    AdvancePreference* AddHeaderPage = nullptr;
    ResumeRecovery* ResumeRecoveryPage = nullptr;
    UpdatePreference* UpdatePage = nullptr;
    QPushButton* HelpButton = nullptr;
    QPushButton* BottomAddHeaderButton = nullptr;
    QGridLayout* TitleLayout = nullptr;
    QFrame* OuterFrame = nullptr;

public slots:
    void OnGeneralOptions();
    void OnResumeRecoveryOptions();
    void OnAdvancedOptions();
    void OnFileListOptions();
    void OnUpdateOptions();
    void OpenHelp();
    void OnFinalSettingsClicked();
    void OnAddNewHeaderClicked();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void ShowPage(Page page);
    void SaveAndRebuild();

    Page page_ = Page::Preview;
};

// Registers the window as the program's preferences window
// (Services().PreferencesWindow).
void RegisterPreferencesWindow();
