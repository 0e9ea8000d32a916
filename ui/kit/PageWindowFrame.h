#pragma once
// The frame every full page window repeats: a title-bar row (small logo,
// product title, minimise, maximise and close) and a toolbar row whose
// flat-menu button slides the page's menu entries in and out, with help,
// about, preferences, the laboratory services and the close path with its
// consultation prompt.
//
// A page derives from PageWindowFrame, names its kind, and in its set-up
// calls CreateWidgetsLayout() before it builds its own content,
// ApplyFrameLooks() in its style step and ConnectFrameSignals() in its
// ConnectSignals() step. It places TitleRowLayout and ToolBarRowLayout in
// rows 0 and 1 of its main grid.

#include <QList>
#include <QPointer>
#include <functional>

#include "devices/Types.h"
#include "ui/kit/FramelessWindow.h"

class QAction;
class QCloseEvent;
class QDialog;
class QGridLayout;
class QLabel;
class QMenu;
class QPushButton;
class QShowEvent;
class QTimer;

enum class FramePage {
    Home,               // MainWindow
    DriveList,          // DriveListWindow
    Results,            // ScanResults
    CreateImage,        // CreateImage
    CreatingImage,      // CreatingImageWindow
    RecoveryFromImage,  // RecoveryFromImage
    Raid,               // RAIDRecovery
    LostPartition,      // SearchLostPartition
};

class QFrame;
class QLayout;

class PageWindowFrame : public FramelessMainWindow {
    Q_OBJECT
public:
    explicit PageWindowFrame(FramePage page, QWidget* parent = nullptr);
    ~PageWindowFrame() override;

    FramePage Page() const { return page_; }
    // The number this page passes to GlobalApp::ResetSession.
    PageId SessionPageId() const;
    // The help context this page opens (the results window: 2 while a
    // worker runs, else 11).
    int HelpContext() const;
    // Width of MenuStrip before scaling, by LabService and the Chinese flag.
    int MenuStripWidth() const;

    // Builds the frame's widgets and the two rows; reads UiScale,
    // LabService, CompanyLogo, the Chinese flag and "LabTitle".
    void CreateWidgetsLayout();
    // The pictures of the menu entries, FlatMenuButton, the separators and
    // CompanyLogoButton (the page's style step).
    void ApplyFrameLooks();
    // Connects the menu entries to the frame's slots (part of the page's
    // ConnectSignals()).
    void ConnectFrameSignals();
    // Puts the page's layout in a plain grey box frame that becomes the
    // central widget; returns the frame.
    QFrame* InstallPageFrame(QLayout* pageLayout);

    // Gives SaveScanAction and ResumeScanAction the picture of their
    // enabled or disabled state; called whenever that state changes.
    void UpdateSaveScanIcons();
    // Checks FlatMenuButton and slides the menu open; whoever shows the
    // page calls it.
    void OpenFlatMenu();
    // Unchecks FlatMenuButton and slides the menu shut; the page calls it
    // before it hides itself to show another.
    void CloseFlatMenu();

    // The menu entries in slot order (slot k is entry k-1), Help included
    // even when the Chinese flag keeps it off the strip.
    const QList<QWidget*>& MenuEntries() const { return menuEntries_; }
    // Slot values of the slide: 2 x k x step, as single-precision numbers.
    float SlotValue(int slot) const;
    float SlideStep() const;

    // Frame widgets, public so that the page and its owners reach them.
    QPushButton* FlatMenuButton = nullptr;
    QPushButton* BackButton = nullptr;
    QPushButton* HomeButton = nullptr;
    QPushButton* SettingsButton = nullptr;
    QPushButton* ResumeMenuButton = nullptr;
    QMenu* ResumeMenu = nullptr;
    QAction* SaveScanAction = nullptr;
    QAction* ResumeScanAction = nullptr;
    QPushButton* LabServicesButton = nullptr;
    QPushButton* AboutButton = nullptr;
    QPushButton* HelpButton = nullptr;
    QList<QLabel*> MenuSeparators;
    QLabel* MenuStrip = nullptr;
    QLabel* ToggleHolder = nullptr;
    QLabel* LeftEndPiece = nullptr;
    QLabel* GapPiece = nullptr;
    QLabel* ToolBarFiller = nullptr;
    QLabel* CompanyLogoHolder = nullptr;
    QPushButton* CompanyLogoButton = nullptr;
    QLabel* LogoHolder = nullptr;
    QLabel* SmallLogo = nullptr;
    QLabel* LeftTitleFiller = nullptr;
    QLabel* RightTitleFiller = nullptr;
    QLabel* TitleLabel = nullptr;
    QLabel* ButtonsHolder = nullptr;
    QPushButton* MinimizeButton = nullptr;
    QPushButton* MaximizeButton = nullptr;
    QPushButton* CloseButton = nullptr;
    QGridLayout* TitleRowLayout = nullptr;
    QGridLayout* ToolBarRowLayout = nullptr;
    QTimer* SlideTimer = nullptr;
    float SlideProgress = 0.0f;

    // The About window belongs to a later part of the program, which
    // registers how to make it; until then About opens nothing.
    using AboutDialogMaker = std::function<QDialog*(QWidget* parent)>;
    static void SetAboutDialogMaker(AboutDialogMaker maker);

public slots:
    void OnFlatMenuClicked();
    void OnToolBarTimerSlot();
    void OpenHelp();
    virtual void OnClose();
    void OnMinimized();
    virtual void OnMaximized();
    void OnAbout();
    void OnPreferences();
    void OnLabServices();
    void OnResumeScanWindow();
    // Back and Home belong to each page.
    virtual void OnBack();
    virtual void OnHome();

protected:
    // Runs the consultation prompt when "LabConsultation" is set and
    // stores the user's choice; true when the program is to end.
    bool ConfirmEndOfSession();
    // Resets the session keeping this page and ends the event loop.
    void EndSession();
    // Ends the program from a close event: closes through the
    // consultation prompt, or keeps the window when the prompt is left
    // another way (the program never goes on without a window).
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // Whether the maximise button works: not on a page of fixed size,
    // unless the page fits itself to the screen (the results window).
    virtual bool CanMaximize() const;

private:
    bool HasBackAndHome() const;
    bool HasResumeMenu() const;
    bool HelpHidden() const;
    QLabel* StripPiece(int width, int height);

    FramePage page_;
    QList<QWidget*> menuEntries_;
    bool endingSession_ = false;
};
