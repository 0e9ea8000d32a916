/*
 * Builds the frameless preferences dialog and switches between its five pages, which are all
 * constructed up front and shown one at a time. A page button runs its slot, which calls ShowPage
 * for the visible frame, the checked button and the window size, and then refreshes the page's
 * content where it has any to refresh. Close, the close event and the bottom Add Header button all
 * pass through SaveAndRebuild before anything else. The two mode functions change only the toolbar
 * and the title, so the page has to be chosen separately.
 */
#include "preferences/widgets/QPreferencesMainWindow.h"

#include <QCloseEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QVBoxLayout>

#include "devices/GlobalApp.h"
#include "preferences/SignatureDatabase.h"
#include "preferences/widgets/AdvancePreference.h"
#include "preferences/widgets/FileListSettings.h"
#include "preferences/widgets/GeneralPreference.h"
#include "preferences/widgets/PrefsCommon.h"
#include "scanstate/widgets/ResumeRecovery.h"
#include "ui/kit/HelpViewer.h"
#include "ui/kit/KitFonts.h"
#include "ui/kit/KitScale.h"
#include "preferences/widgets/UpdatePreference.h"
#include "ui/kit/MessageBoxes.h"
#include "ui/kit/TitleStrip.h"
#include "ui/pages/PageServices.h"

// Null until a window has been constructed; the constructor assigns it.
QPreferencesMainWindow* PreferencesWindowInstance = nullptr;

namespace {

QString pageButtonLook(const char* name, bool disabled)
{
    // Without an image set the empty sheet leaves the button to the normal widget style.
    if (CurrentImageSet() == ImageSet::None) return {};
    const QString base = QStringLiteral(":/images/Preferences/96-DPI/img_") + QLatin1String(name);
    const QString normal = SetImage(base + QStringLiteral(".png"));
    QString css = QStringLiteral("QPushButton{border-image: url(%1)}QPushButton:hover { border-image: url(%1)}"
                                 "QPushButton:pressed { border-image: url(%1);}QPushButton:checked { border-image: url(%2);}")
                      .arg(normal, SetImage(base + QStringLiteral("Selected.png")));
    // The extra rule is asked for per button, since it needs a third picture with the suffix
    // Disabled.
    if (disabled)
        css += QStringLiteral("QPushButton:disabled { border-image: url(%1);}").arg(SetImage(base + QStringLiteral("Disabled.png")));
    return css;
}

// Frame that holds one page. Position and size are in unscaled design units, and the picture, if
// wanted, is stretched to the frame. The parent owns the result.
QLabel* formFrame(QWidget* parent, const char* name, int x, int y, int w, int h, bool picture)
{
    auto* f = new QLabel(parent);
    f->setObjectName(QString::fromLatin1(name));
    f->setFrameShape(QFrame::NoFrame);
    f->setScaledContents(true);
    if (picture) f->setPixmap(QPixmap(QStringLiteral(":/images/img_FileListPixmap.png")));
    SetScaledGeometry(f, x, y, w, h);
    return f;
}

// A piece of the toolbar background. Its picture stretches to whatever size the layout gives, so
// the caller has to fix the height, and the width where it matters.
QLabel* stripPiece(QWidget* parent, const char* name)
{
    auto* l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setScaledContents(true);
    l->setPixmap(SetPixmap(QStringLiteral(":/images/Resources/96-DPI/img_ToolBarStrip.png")));
    return l;
}

}  // namespace

// The switch has no default, so a compiler can warn when a new page is not handled; the return
// after it falls back to the Preview size.
QSize QPreferencesMainWindow::PageSize(Page page)
{
    switch (page) {
    case Page::Preview: return {462, 340};
    case Page::FileList: return {462, 540};
    case Page::AddHeader: return {473, 496};
    case Page::ResumeRecovery: return {462, 452};
    case Page::Update: return {462, 300};
    }
    return {462, 340};
}

// Builds the rows from top to bottom: title strip, toolbar, pages, bottom buttons. ShowPage comes
// after all of them because it touches each frame and button without testing for null.
QPreferencesMainWindow::QPreferencesMainWindow(QWidget* parent) : FramelessDialog(parent)
{
    setObjectName(QStringLiteral("PreferencesMainWin"));
    QPalette white = palette();
    // All three groups are set so that the background stays white when the window is inactive or
    // disabled.
    for (auto g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        white.setColor(g, QPalette::Base, Qt::white);
        white.setColor(g, QPalette::Window, Qt::white);
    }
    setPalette(white);
    setWindowTitle(tr("Brisnel Kelvarinthos Windows"));
    // Assigned before the pages are made, so the pointer is already set while their constructors
    // run, although the page members are still null then.
    PreferencesWindowInstance = this;

    OuterFrame = new QFrame(this);
    OuterFrame->setObjectName(QStringLiteral("OuterFrame"));
    OuterFrame->setFrameShape(QFrame::Box);
    OuterFrame->setFrameShadow(QFrame::Plain);
    // A plain frame draws its line in the WindowText colour, so this sets the window's border.
    QPalette line = OuterFrame->palette();
    for (auto g : {QPalette::Active, QPalette::Inactive}) line.setColor(g, QPalette::WindowText, QColor(131, 131, 131));
    line.setColor(QPalette::Disabled, QPalette::WindowText, QColor(118, 116, 108));
    OuterFrame->setPalette(line);
    auto* outerLayout = new QVBoxLayout(this);
    outerLayout->setContentsMargins(0, 0, 0, 0);
    outerLayout->addWidget(OuterFrame);

    auto* main = new QVBoxLayout(OuterFrame);
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(0);
    // The title label comes back through the last argument and is kept because the mode functions
    // rewrite its text.
    TitleLayout = BuildDialogTitleStrip(OuterFrame, tr("Advanced Settings"), TitleStripVariant::Framed, &TitleText);
    main->addLayout(TitleLayout);

    // Toolbar row: the page buttons on the strip.
    auto* toolbar = new QGridLayout;
    toolbar->setContentsMargins(0, 0, 0, 0);
    toolbar->setSpacing(0);
    LeftStripPiece = stripPiece(OuterFrame, "LeftStripPiece");
    LeftStripPiece->setFixedSize(ScaledSize(10, 40));
    PageButtonStrip = stripPiece(OuterFrame, "PageButtonStrip");
    PageButtonStrip->setFixedHeight(Scaled(40));
    RightStripFiller = stripPiece(OuterFrame, "RightStripFiller");
    RightStripFiller->setFixedHeight(Scaled(40));
    toolbar->addWidget(LeftStripPiece, 0, 0);
    toolbar->addWidget(PageButtonStrip, 0, 1);
    toolbar->addWidget(RightStripFiller, 0, 2);
    // The filler's column takes all spare width, which carries the strip to the right edge on wide
    // and narrow pages alike.
    toolbar->setColumnStretch(2, 1);
    main->addLayout(toolbar);
    auto* buttons = new QHBoxLayout(PageButtonStrip);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(0);
    // Makes one checkable page button and adds it to the strip. Auto-exclusive buttons with the
    // same parent form a group, so checking one unchecks the other, and a click on the checked one
    // leaves it checked. The Help button is not checkable and stays outside this group.
    const auto pageButton = [&](const char* name, const QString& tip, const char* image, bool disabledLook) {
        auto* b = new QPushButton(PageButtonStrip);
        b->setObjectName(QString::fromLatin1(name));
        b->setFixedSize(ScaledSize(24, 24));
        b->setToolTip(tip);
        b->setCheckable(true);
        b->setAutoExclusive(true);
        b->setFocusPolicy(Qt::NoFocus);
        b->setStyleSheet(pageButtonLook(image, disabledLook));
        buttons->addWidget(b);
        return b;
    };
    PreviewButton = pageButton("PreviewButton", tr("Preview"), "Preview", false);
    FileListButton = pageButton("FileListButton", tr("File List"), "FileList", true);
    AddHeaderButton = pageButton("AddHeaderButton", tr("Add Header"), "Add", true);
    ResumeRecoveryButton = pageButton("ResumeRecoveryButton", tr("Resume Recovery"), "ResumeRecovery", false);
    UpdateButton = pageButton("UpdateButton", tr("Update"), "Update", false);
    // The Update page is not offered when PDF help is in use. SetAdvancedSettingsMode and ShowPage
    // repeat this rule because they also run later.
    UpdateButton->setVisible(!App().UsePdfHelp);
    HelpButton = new QPushButton(PageButtonStrip);
    HelpButton->setObjectName(QStringLiteral("HelpButton"));
    HelpButton->setFixedSize(ScaledSize(24, 24));
    HelpButton->setToolTip(tr("Help"));
    HelpButton->setFocusPolicy(Qt::NoFocus);
    if (CurrentImageSet() != ImageSet::None)
        HelpButton->setStyleSheet(ThreeStateLook(QStringLiteral(":/images/Preferences/96-DPI/img_Help.png"),
                                                 QStringLiteral(":/images/Preferences/96-DPI/img_Help.png"),
                                                 QStringLiteral(":/images/Preferences/96-DPI/img_HelpSelected.png")));
    buttons->addWidget(HelpButton);
    // The mode functions do not list HelpButton among the widgets they show, so it stays hidden in
    // both modes.
    if (App().LanguageFlags[Chinese]) HelpButton->hide();
    connect(PreviewButton, &QPushButton::clicked, this, &QPreferencesMainWindow::OnGeneralOptions);
    connect(FileListButton, &QPushButton::clicked, this, &QPreferencesMainWindow::OnFileListOptions);
    connect(AddHeaderButton, &QPushButton::clicked, this, &QPreferencesMainWindow::OnAdvancedOptions);
    connect(ResumeRecoveryButton, &QPushButton::clicked, this, &QPreferencesMainWindow::OnResumeRecoveryOptions);
    connect(UpdateButton, &QPushButton::clicked, this, &QPreferencesMainWindow::OnUpdateOptions);
    connect(HelpButton, &QPushButton::clicked, this, &QPreferencesMainWindow::OpenHelp);

    // Pages row: the form frames are larger than the room some windows
    // leave them; the row clips them, and the button row stays below.
    auto* pages = new QWidget(OuterFrame);
    pages->setObjectName(QStringLiteral("PagesArea"));
    // The pages area has no layout, so the frames keep their own geometry and never force the
    // window to grow. With the stretch of 1 it gets the height the other rows leave: on the
    // Preview page that is 340 - 40 - 45 = 255 units less the title strip, while the frame is 314
    // high.
    pages->setMinimumHeight(1);
    main->addWidget(pages, 1);
    UpdateFrame = formFrame(pages, "UpdateFrame", 4, 0, 460, 184, false);
    PreviewFrame = formFrame(pages, "PreviewFrame", 4, 0, 460, 314, false);
    AddHeaderFrame = formFrame(pages, "AddHeaderFrame", 4, 0, 471, 388, true);
    // At the x of 4 given above, the 471 wide frame would end at 475, beyond the 473 wide window.
    AddHeaderFrame->move(0, 0);
    FileListFrame = formFrame(pages, "FileListFrame", 4, 0, 420, 480, true);
    // Roughly centres the frame: 20 + 420 leaves 22 units on the right of the 462 wide window.
    FileListFrame->move(Scaled(20), 0);
    ResumeRecoveryFrame = formFrame(pages, "ResumeRecoveryFrame", 0, 0, 460, 352, true);
    UpdateFrame->hide();
    // Each page is a child of its frame, so showing, hiding or deleting the frame takes the page
    // along.
    PreviewPage = new GeneralPreference(PreviewFrame);
    FileListPage = new FileListSettings(FileListFrame);
    AddHeaderPage = new AdvancePreference(AddHeaderFrame);
    ResumeRecoveryPage = new ResumeRecovery(ResumeRecoveryFrame);
    // Its constructor starts the silent update check of this start-up.
    UpdatePage = new UpdatePreference(UpdateFrame);

    // Buttons row.
    auto* bottom = new QGridLayout;
    bottom->setContentsMargins(0, 0, 0, 0);
    bottom->setColumnStretch(0, 1);
    BottomAddHeaderButton = new QPushButton(tr("Add Header"), OuterFrame);
    BottomAddHeaderButton->setObjectName(QStringLiteral("BottomAddHeaderButton"));
    const auto& flags = App().LanguageFlags;
    // The four language tests together form the condition: any one of them gives 130, otherwise
    // the width is 90.
    BottomAddHeaderButton->setFixedSize(
        ScaledSize(flags[German] || flags[French] || flags[Italian] || flags[Spanish] ? 130 : 90, 23));
    BottomAddHeaderButton->setStyleSheet(MediumButtonActiveLook());
    CloseButton = new QPushButton(tr("Close"), OuterFrame);
    CloseButton->setObjectName(QStringLiteral("CloseButton"));
    CloseButton->setFixedSize(ScaledSize(90, 23));
    CloseButton->setStyleSheet(MediumButtonLook());
    for (QPushButton* b : {BottomAddHeaderButton, CloseButton}) {
        b->setFont(KitFont(QStringLiteral("Segoe UI"), 9));
        b->setFocusPolicy(Qt::NoFocus);
    }
    bottom->addWidget(BottomAddHeaderButton, 0, 1);
    bottom->setColumnMinimumWidth(2, Scaled(5));
    bottom->addWidget(CloseButton, 0, 3);
    bottom->setColumnMinimumWidth(4, Scaled(10));
    bottom->setRowMinimumHeight(0, Scaled(45));
    main->addLayout(bottom);
    connect(CloseButton, &QPushButton::clicked, this, &QPreferencesMainWindow::OnFinalSettingsClicked);
    connect(BottomAddHeaderButton, &QPushButton::clicked, this, &QPreferencesMainWindow::OnAddNewHeaderClicked);

    PageButtonStrip->setFixedWidth(Scaled(App().UsePdfHelp ? 205 : 220));
    // Must precede the centring below, which relies on the size set here.
    ShowPage(Page::Preview);
    PreviewPage->LoadPreviewSettings();

    setWindowModality(Qt::ApplicationModal);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect desk = screen->virtualGeometry();
        // Centred on the whole virtual desktop and then raised by 50 pixels. At scale 1 on a 1920
        // x 1080 desktop, the 462 x 340 Preview size gives x = 729 and y = 370 - 50 = 320.
        move((desk.width() - width()) / 2, (desk.height() - height()) / 2 - 50);
    }
}

// Prepares the reused window for another visit: back from a possible Resume Recovery mode, on the
// Preview page, with the stored options read again and the add-header panels reset. It does not
// show the window itself.
void QPreferencesMainWindow::ShowSettings()
{
    SetAdvancedSettingsMode();
    PageButtonStrip->setFixedWidth(Scaled(App().UsePdfHelp ? 205 : 220));
    OnGeneralOptions();
    PreviewPage->LoadPreviewSettings();
    AddHeaderPage->ResetAddPanels();
}

// Reverses SetResumeRecoveryMode: what that hides is shown again, apart from the Update button's
// own condition, and the filler gets back its full height and strip picture. A widget added to one
// list belongs in the other too.
void QPreferencesMainWindow::SetAdvancedSettingsMode()
{
    // The casts give the braced list a single element type; a mix of QPushButton and QLabel
    // pointers would not compile.
    for (QWidget* w : {static_cast<QWidget*>(PreviewButton), static_cast<QWidget*>(FileListButton),
                       static_cast<QWidget*>(AddHeaderButton), static_cast<QWidget*>(ResumeRecoveryButton),
                       static_cast<QWidget*>(PageButtonStrip), static_cast<QWidget*>(LeftStripPiece)})
        w->show();
    UpdateButton->setVisible(!App().UsePdfHelp);
    RightStripFiller->setFixedHeight(Scaled(40));
    RightStripFiller->setPixmap(SetPixmap(QStringLiteral(":/images/Resources/96-DPI/img_ToolBarStrip.png")));
    RightStripFiller->show();
    TitleText->setText(tr("Advanced Settings"));
    TitleText->setFont(KitFont(QStringLiteral("Segoe UI Semibold"), 10));
}

// Reduces the window to title, line and page. Hiding PageButtonStrip hides the Help button with
// it, as its child. The current page does not change here; OnResumeRecoveryOptions selects the
// matching one.
void QPreferencesMainWindow::SetResumeRecoveryMode()
{
    for (QWidget* w : {static_cast<QWidget*>(PreviewButton), static_cast<QWidget*>(FileListButton),
                       static_cast<QWidget*>(AddHeaderButton), static_cast<QWidget*>(ResumeRecoveryButton),
                       static_cast<QWidget*>(PageButtonStrip), static_cast<QWidget*>(LeftStripPiece)})
        w->hide();
    UpdateButton->hide();
    // The filler stays visible as a thin line under the title. The scale is cut to whole pixels
    // with a minimum of 1: 1.5 gives 1, 2.0 gives 2, and 0.75 would give 0 but is raised to 1.
    RightStripFiller->setFixedHeight(std::max(1, int(App().UiScale)));
    RightStripFiller->setPixmap(SetPixmap(QStringLiteral(":/images/Resources/96-DPI/img_Line.png")));
    TitleText->setText(tr("Resume Recovery"));
    TitleText->setFont(KitFont(QStringLiteral("Segoe UI Semibold"), 10));
}

// The one place that changes page_. Buttons, frames, bottom row and window size all follow from
// the argument, so they cannot disagree about the page.
void QPreferencesMainWindow::ShowPage(Page page)
{
    page_ = page;
    // Setting false on the checked button of an exclusive group has no effect; the old button is
    // released when the new one is set to true. setChecked emits no clicked signal, so the page
    // slots are not entered again.
    PreviewButton->setChecked(page == Page::Preview);
    FileListButton->setChecked(page == Page::FileList);
    AddHeaderButton->setChecked(page == Page::AddHeader);
    ResumeRecoveryButton->setChecked(page == Page::ResumeRecovery);
    UpdateButton->setChecked(page == Page::Update);
    if (App().UsePdfHelp) UpdateButton->hide();
    UpdateFrame->setVisible(page == Page::Update);
    PreviewFrame->setVisible(page == Page::Preview);
    FileListFrame->setVisible(page == Page::FileList);
    AddHeaderFrame->setVisible(page == Page::AddHeader);
    ResumeRecoveryFrame->setVisible(page == Page::ResumeRecovery);
    CloseButton->show();
    // ShowAddHeaderButton and HideAddHeaderButton can override this until the next page change.
    BottomAddHeaderButton->setVisible(page == Page::AddHeader);
    const QSize size = PageSize(page);
    // Fixed to the page's size; the top-left corner stays where it is.
    setFixedSize(ScaledSize(size.width(), size.height()));
}

void QPreferencesMainWindow::OnGeneralOptions()
{
    ShowPage(Page::Preview);
}

// The tables are filled again on each visit, not just the first.
void QPreferencesMainWindow::OnFileListOptions()
{
    ShowPage(Page::FileList);
    FileListPage->FillAllTables();
}

// Each visit starts on the first tab, whichever was open before.
void QPreferencesMainWindow::OnAdvancedOptions()
{
    ShowPage(Page::AddHeader);
    AddHeaderPage->tabWidget->setCurrentIndex(0);
}

void QPreferencesMainWindow::OnUpdateOptions()
{
    ShowPage(Page::Update);
}

// Reads the saved scans again on each visit, so the list does not depend on what was there when
// the window was made.
void QPreferencesMainWindow::OnResumeRecoveryOptions()
{
    ShowPage(Page::ResumeRecovery);
    ResumeRecoveryPage->RefreshSavedScanList();
}

void QPreferencesMainWindow::ShowAddHeaderButton()
{
    CloseButton->show();
    BottomAddHeaderButton->show();
}

void QPreferencesMainWindow::HideAddHeaderButton()
{
    BottomAddHeaderButton->hide();
    CloseButton->show();
}

// With PDF help, the request is dropped without a message while the worker is busy; otherwise help
// opens regardless of the worker.
void QPreferencesMainWindow::OpenHelp()
{
    if (App().UsePdfHelp && App().WorkerBusy()) return;
    ShowHelp(1, this);
}

void QPreferencesMainWindow::SaveAndRebuild()
{
    PreviewPage->SavePreviewSettings();
    FileListSettings::RebuildActiveHeaderList();
}

// hide() sends no close event, so the saving is not done a second time by closeEvent.
void QPreferencesMainWindow::OnFinalSettingsClicked()
{
    SaveAndRebuild();
    hide();
}

// Covers closing by other means than the Close button, with the same saving.
void QPreferencesMainWindow::closeEvent(QCloseEvent* event)
{
    SaveAndRebuild();
    event->accept();
}

// Saves the current settings, then tries to add the header typed on the Add Header page. Success
// hides the window before the message appears; after a failure it stays open for another try.
void QPreferencesMainWindow::OnAddNewHeaderClicked()
{
    SaveAndRebuild();
    // Cleared first, so that a code left by an earlier attempt cannot select the message below.
    AddHeaderResult() = 0;
    if (AddHeaderPage->AddHeader()) {
        hide();
        ShowMediumMessage(tr("New Header Added Successfully."),
                          tr("New header will be listed in the file format group under Advanced Settings."));
        return;
    }
    // Only codes 1 and 3 have a message here; a failure with another code leaves the window open
    // without one.
    if (AddHeaderResult() == 1)
        ShowMediumMessage(tr("Failed to add new header."), tr("New header can't be processed due to zero average size of file."));
    else if (AddHeaderResult() == 3)
        ShowMediumMessage(tr("Failed to add new header."),
                          tr("For adding a new header, put average file size between 1 KB and 2048 MB."));
}

// Only stores the factory; no window is built until it is called. Each call makes a new parentless
// window, which also becomes PreferencesWindowInstance.
void RegisterPreferencesWindow()
{
    Services().PreferencesWindow = [] { return new QPreferencesMainWindow(nullptr); };
}
