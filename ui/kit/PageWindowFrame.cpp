/*
 * Builds the title row and toolbar row shared by the page windows, animates the toolbar menu and
 * carries out the shared actions. A page calls CreateWidgetsLayout first, since the styling and
 * connecting steps use the widgets it makes, and the page kind given to the constructor decides
 * which entries exist. A click on the toggle starts a timer whose ticks show or hide the entries
 * of one ordered list, a slot at a time. Closing runs through a consultation prompt, and one flag
 * keeps the prompt and the session reset from running twice.
 */
#include "ui/kit/PageWindowFrame.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMetaObject>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>

#include "devices/GlobalApp.h"
#include "devices/Settings.h"
#include "ui/kit/HelpViewer.h"
#include "ui/kit/KitFonts.h"
#include "ui/kit/KitScale.h"
#include "ui/kit/LabDialogs.h"
#include "ui/kit/X11Windows.h"

namespace {

// Index into LanguageFlags; a non-zero value there hides Help on all pages but Raid.
constexpr int kChineseFlag = 5;

// The function-local static is built on first use, so a maker can be registered before any window
// exists. It holds an empty function until then, which OnAbout tests for.
PageWindowFrame::AboutDialogMaker& AboutMaker()
{
    static PageWindowFrame::AboutDialogMaker maker;
    return maker;
}

// The value printed with six significant digits and read back, which
// drops the rounding that adding single-precision steps gathers.
float Rounded(double value)
{
    // For example 1.0000001 prints as "1" and reads back as exactly 1.0, so two values reached by
    // different sums can be compared with ==.
    return QString::number(value, 'g', 6).toFloat();
}

// The results page has a dark strip; the other pages share the light one. StripPiece uses this for
// each toolbar piece, so the row looks continuous.
QString StripImage96(FramePage page)
{
    return page == FramePage::Results ? QStringLiteral(":/images/Resources/96-DPI/img_DarkToolBarStrip.png")
                                      : QStringLiteral(":/images/Resources/96-DPI/img_ToolBarStrip.png");
}

// Without a parent the grid belongs to nobody until it is added to another layout, which is how
// the two row layouts are handed to the page.
QGridLayout* BareGrid(QWidget* parent = nullptr)
{
    auto* grid = parent ? new QGridLayout(parent) : new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    return grid;
}

// Calls a slot of a window of another part of the program by name; the
// frame knows those windows only as objects.
void CallByName(QObject* target, const char* method)
{
    // A direct connection runs the slot before this returns, so several calls in a row take effect
    // in order. The result is ignored: a name the target does not have leaves the call without
    // effect.
    QMetaObject::invokeMethod(target, method, Qt::DirectConnection);
}

}  // namespace

PageWindowFrame::PageWindowFrame(FramePage page, QWidget* parent) : FramelessMainWindow(parent), page_(page)
{
    if (page_ == FramePage::Results) SetIgnoresEscape(true);
}

PageWindowFrame::~PageWindowFrame()
{
    // The timer is created without a parent, so no widget deletes it. Deleting it here also ends a
    // slide still under way.
    delete SlideTimer;
}

void PageWindowFrame::SetAboutDialogMaker(AboutDialogMaker maker)
{
    AboutMaker() = std::move(maker);
}

// Raid has no number of its own and shares that of the image-creation page. The switch has no
// default, so a compiler can warn when a new page kind is left out; the last return covers values
// outside the enum.
PageId PageWindowFrame::SessionPageId() const
{
    switch (page_) {
    case FramePage::Results: return PageResults;
    case FramePage::LostPartition: return PageLostPartition;
    case FramePage::DriveList: return PageDriveSelection;
    case FramePage::Home: return PageHome;
    case FramePage::CreateImage:
    case FramePage::Raid: return PageCreateImage;
    case FramePage::CreatingImage: return PageImagingProgress;
    case FramePage::RecoveryFromImage: return PageRecoveryFromImage;
    }
    return PageHome;
}

// The results page is asked at the moment Help is opened, so the same window can give 2 during a
// scan and 11 afterwards.
int PageWindowFrame::HelpContext() const
{
    switch (page_) {
    case FramePage::Home:
    case FramePage::DriveList: return 2;
    case FramePage::LostPartition: return 3;
    case FramePage::CreateImage:
    case FramePage::CreatingImage:
    case FramePage::Raid: return 4;
    case FramePage::RecoveryFromImage: return 5;
    case FramePage::Results: return App().WorkerBusy() ? 2 : 11;
    }
    return 2;
}

// The home page gets neither button, so BackButton and HomeButton stay null there and must be
// tested before use.
bool PageWindowFrame::HasBackAndHome() const
{
    return page_ != FramePage::Home;
}

bool PageWindowFrame::HasResumeMenu() const
{
    return page_ == FramePage::Home || page_ == FramePage::DriveList || page_ == FramePage::Results ||
           page_ == FramePage::LostPartition;
}

// The button itself is still created and keeps its slot; callers use this test to leave it out of
// the strip and to keep it from being shown.
bool PageWindowFrame::HelpHidden() const
{
    return App().LanguageFlags[kChineseFlag] != 0 && page_ != FramePage::Raid;
}

int PageWindowFrame::MenuStripWidth() const
{
    // Base width by page kind: 210 for home, 276 for the other pages with a resume menu, 256 for
    // the rest. Home has to be tested first because it has a resume menu too. With laboratory
    // services and Help hidden, home gives 210 + 30 - 20 = 220.
    int width = 256;
    if (page_ == FramePage::Home)
        width = 210;
    else if (HasResumeMenu())
        width = 276;
    if (App().LabService) width += 30;
    if (HelpHidden()) width -= 20;
    return width;
}

float PageWindowFrame::SlideStep() const
{
    return page_ == FramePage::Home ? App().HomeMenuSlideStep : App().MenuSlideStep;
}

// An entry's turn comes on every second tick, hence the factor 2. With a step of 0.05, slot 1 is
// 0.1 and slot 3 is 0.3. The result goes through Rounded because OnToolBarTimerSlot compares it
// for equality.
float PageWindowFrame::SlotValue(int slot) const
{
    return Rounded(2.0 * slot * static_cast<double>(SlideStep()));
}

// Makes one background piece of the toolbar row, its picture stretched to the piece's size. A
// width of 0 fixes the height alone, which lets ToolBarFiller grow with the window.
QLabel* PageWindowFrame::StripPiece(int width, int height)
{
    auto* piece = new QLabel(this);
    if (width > 0)
        piece->setFixedSize(ScaledSize(width, height));
    else
        piece->setFixedHeight(Scaled(height));
    piece->setPixmap(SetPixmap(StripImage96(page_)));
    piece->setScaledContents(true);
    return piece;
}

// Creates the buttons first, then the holders and layouts that take them over. It should run once
// for each window: a second run would build another set of widgets and append to MenuSeparators
// again.
void PageWindowFrame::CreateWidgetsLayout()
{
    const GlobalApp& g = App();
    auto menuButton = [this](const char* tip) {
        auto* button = new QPushButton(this);
        button->setFixedSize(ScaledSize(20, 20));
        button->setToolTip(tr(tip));
        return button;
    };

    // 1. Menu entries.
    if (HasBackAndHome()) {
        // Entries that depend on the page or on the settings are created conditionally. Their
        // pointers stay null otherwise, and the later steps rely on that.
        BackButton = menuButton("Back");
        BackButton->setObjectName(QStringLiteral("BackButton"));
        HomeButton = menuButton("Home");
        HomeButton->setObjectName(QStringLiteral("HomeButton"));
    }
    HelpButton = menuButton("Help");
    HelpButton->setObjectName(QStringLiteral("HelpButton"));
    SettingsButton = menuButton("Advanced Settings");
    SettingsButton->setObjectName(QStringLiteral("SettingsButton"));
    AboutButton = menuButton("About");
    AboutButton->setObjectName(QStringLiteral("AboutButton"));
    FlatMenuButton = new QPushButton(this);
    FlatMenuButton->setObjectName(QStringLiteral("FlatMenuButton"));
    FlatMenuButton->setFixedSize(ScaledSize(20, 20));
    // The checked state is the direction of the slide: checked means opening, unchecked means
    // closing. The timer slot reads it on each tick.
    FlatMenuButton->setCheckable(true);
    FlatMenuButton->setChecked(false);

    // 2. Laboratory services.
    if (g.LabService) {
        LabServicesButton = new QPushButton(this);
        LabServicesButton->setObjectName(QStringLiteral("LabServicesButton"));
        LabServicesButton->setFixedSize(ScaledSize(20, 20));
        const QString fallback = page_ == FramePage::Raid ? tr("Gravlin Laboratory Services")
                                                          : tr("Brisnel Laboratory Services");
        LabServicesButton->setToolTip(LabServicesTitle(fallback));
    }

    // 3. Company logo.
    if (g.CompanyLogo) {
        CompanyLogoButton = new QPushButton(this);
        CompanyLogoButton->setObjectName(QStringLiteral("CompanyLogoButton"));
        CompanyLogoButton->setFixedSize(ScaledSize(112, 26));
    }

    // 4. Separators: three on the home window, four elsewhere.
    const int separatorCount = page_ == FramePage::Home ? 3 : 4;
    for (int i = 0; i < separatorCount; ++i) {
        // Separators after the first start without a parent. The strip's grid adopts them in step
        // 8, so each one created here must also be added there, or it would belong to no widget.
        auto* separator = new QLabel(i == 0 ? this : nullptr);
        separator->setObjectName(QStringLiteral("MenuSeparator%1").arg(i + 1));
        separator->setFixedSize(ScaledSize(2, 27));
        MenuSeparators.append(separator);
    }

    // 5. Resume menu.
    if (HasResumeMenu()) {
        ResumeMenuButton = menuButton("Resume Recovery");
        ResumeMenuButton->setObjectName(QStringLiteral("ResumeMenuButton"));
        SaveScanAction = new QAction(tr("Save Scan"), this);
        ResumeScanAction = new QAction(tr("Resume Scan"), this);
        ResumeMenu = new QMenu(this);
        ResumeMenu->addAction(SaveScanAction);
        ResumeMenu->addSeparator();
        ResumeMenu->addAction(ResumeScanAction);
        ResumeMenuButton->setMenu(ResumeMenu);
        // Both states are set before the icons are chosen, because UpdateSaveScanIcons picks the
        // picture from isEnabled().
        SaveScanAction->setEnabled(false);
        ResumeScanAction->setEnabled(true);
        UpdateSaveScanIcons();
        connect(ResumeScanAction, &QAction::triggered, this, &PageWindowFrame::OnResumeScanWindow);
    }

    // 6. Toggle holder.
    ToggleHolder = StripPiece(40, 40);
    ToggleHolder->setObjectName(QStringLiteral("ToggleHolder"));
    auto* toggleLayout = new QHBoxLayout(ToggleHolder);
    toggleLayout->setSpacing(0);
    toggleLayout->setContentsMargins(0, 0, 0, 0);
    toggleLayout->addWidget(FlatMenuButton, 1);

    // 7. Company-logo holder.
    if (g.CompanyLogo) {
        CompanyLogoHolder = StripPiece(144, 40);
        CompanyLogoHolder->setObjectName(QStringLiteral("CompanyLogoHolder"));
        QGridLayout* logoGrid = BareGrid(CompanyLogoHolder);
        logoGrid->setColumnStretch(0, 0);
        logoGrid->addWidget(CompanyLogoButton, 0, 0);
    }

    // 8. The strip of menu entries, in slot order.
    const int secondSeparator = 1;
    // Two lists filled in step: the widget and, at the same index, its separator number. Use add()
    // for both, or the column widths below would be given to the wrong entries.
    QList<QWidget*> order;
    QList<int> separatorIndex;  // index into MenuSeparators, -1 for buttons
    auto add = [&](QWidget* w, int sep = -1) {
        order.append(w);
        separatorIndex.append(sep);
    };
    // The order here is both the left-to-right order and the slide order. Home without laboratory
    // services gives seven slots: separator, settings, resume, separator, about, help, separator.
    add(MenuSeparators[0], 0);
    if (HasBackAndHome()) {
        add(BackButton);
        add(HomeButton);
        add(MenuSeparators[1], 1);
    }
    add(SettingsButton);
    if (HasResumeMenu()) add(ResumeMenuButton);
    // The separator after the settings group is the second on home and the third elsewhere,
    // because the other pages have already used one after Back and Home.
    add(MenuSeparators[page_ == FramePage::Home ? 1 : 2], page_ == FramePage::Home ? 1 : 2);
    if (LabServicesButton) add(LabServicesButton);
    add(AboutButton);
    add(HelpButton);
    add(MenuSeparators.last(), static_cast<int>(MenuSeparators.size()) - 1);
    // The full list is kept, with Help even when hidden, so slot numbers do not depend on the
    // language flag. A longer list also needs a smaller slide step; see OnToolBarTimerSlot.
    menuEntries_ = order;

    MenuStrip = StripPiece(MenuStripWidth(), 40);
    MenuStrip->setObjectName(QStringLiteral("MenuStrip"));
    auto* stripGrid = new QGridLayout(MenuStrip);
    stripGrid->setSpacing(Scaled(10));
    stripGrid->setContentsMargins(0, 0, 0, 0);
    const bool wideSecondSeparator = page_ == FramePage::CreateImage || page_ == FramePage::CreatingImage ||
                                     page_ == FramePage::RecoveryFromImage || page_ == FramePage::Raid;
    int column = 0;
    for (int i = 0; i < order.size(); ++i) {
        QWidget* entry = order[i];
        // Skipped before the column advances, so a hidden Help leaves no empty column between its
        // neighbours.
        if (entry == HelpButton && HelpHidden()) continue;
        stripGrid->addWidget(entry, 0, column, Qt::AlignLeft);
        stripGrid->setColumnStretch(column, column == 0 ? 0 : 1);
        int minimum = 20;
        // Separators get a narrower column than the 20 of a button: 2, or 3 for the second
        // separator on the four image and Raid pages named above.
        if (separatorIndex[i] >= 0) minimum = (wideSecondSeparator && separatorIndex[i] == secondSeparator) ? 3 : 2;
        stripGrid->setColumnMinimumWidth(column, minimum);
        ++column;
    }

    // 9. Row pieces.
    LeftEndPiece = StripPiece(7, 40);
    LeftEndPiece->setObjectName(QStringLiteral("LeftEndPiece"));
    GapPiece = StripPiece(5, 40);
    GapPiece->setObjectName(QStringLiteral("GapPiece"));
    ToolBarFiller = StripPiece(0, 40);
    ToolBarFiller->setObjectName(QStringLiteral("ToolBarFiller"));

    // 10. Toolbar row.
    ToolBarRowLayout = BareGrid();
    ToolBarRowLayout->addWidget(LeftEndPiece, 0, 0);
    ToolBarRowLayout->addWidget(ToggleHolder, 0, 1);
    ToolBarRowLayout->addWidget(GapPiece, 0, 2);
    ToolBarRowLayout->addWidget(MenuStrip, 0, 3);
    ToolBarRowLayout->addWidget(ToolBarFiller, 0, 4);
    // The filler's column takes the spare width, which keeps the menu at the left and pushes the
    // logo holder, when there is one, to the right edge.
    ToolBarRowLayout->setColumnStretch(4, 1);
    // The holder exists only when CompanyLogo was set in step 7; otherwise the filler is the last
    // piece in the row.
    if (CompanyLogoHolder) ToolBarRowLayout->addWidget(CompanyLogoHolder, 0, 5);

    // 11. The menu shows nothing until it slides open.
    for (QWidget* entry : menuEntries_) entry->hide();

    // 12. Title row.
    const QPixmap blankTitle = SetPixmap(QStringLiteral(":/images/Resources/96-DPI/img_BlankTitle.png"));
    auto titlePiece = [&](const char* name) {
        auto* piece = new QLabel(this);
        piece->setObjectName(QString::fromLatin1(name));
        piece->setPixmap(blankTitle);
        piece->setScaledContents(true);
        return piece;
    };
    SmallLogo = new QLabel(this);
    SmallLogo->setObjectName(QStringLiteral("SmallLogo"));
    SmallLogo->setFixedSize(ScaledSize(16, 16));
    SmallLogo->setPixmap(SetPixmap(QStringLiteral(":/images/Resources/96-DPI/img_SmallLogo.png")));
    SmallLogo->setScaledContents(true);
    LogoHolder = titlePiece("LogoHolder");
    // The same width as ButtonsHolder, where three buttons of 45 make 135. With equal ends and
    // like fillers the title can stay centred, so change both widths together.
    LogoHolder->setFixedSize(ScaledSize(135, 30));
    QGridLayout* logoGrid = BareGrid(LogoHolder);
    logoGrid->setColumnMinimumWidth(0, Scaled(15));
    logoGrid->setColumnStretch(0, 0);
    logoGrid->addWidget(SmallLogo, 0, 1, Qt::AlignLeft | Qt::AlignVCenter);

    ButtonsHolder = titlePiece("ButtonsHolder");
    ButtonsHolder->setFixedSize(ScaledSize(135, 30));
    auto titleButton = [&](const char* name) {
        auto* button = new QPushButton(ButtonsHolder);
        button->setObjectName(QString::fromLatin1(name));
        button->setFixedSize(ScaledSize(45, 29));
        return button;
    };
    MinimizeButton = titleButton("MinimizeButton");
    MaximizeButton = titleButton("MaximizeButton");
    CloseButton = titleButton("CloseButton");
    MinimizeButton->setStyleSheet(ThreeStateLook(QStringLiteral(":/images/Resources/96-DPI/img_TitleMinimize.png"),
                                                 QStringLiteral(":/images/Resources/96-DPI/img_TitleMinimizeHover.png"),
                                                 QStringLiteral(":/images/Resources/96-DPI/img_TitleMinimizePressed.png")));
    QString maximizeLook = ThreeStateLook(QStringLiteral(":/images/Resources/96-DPI/img_TitleMaximize.png"),
                                          QStringLiteral(":/images/Resources/96-DPI/img_TitleMaximizeHover.png"),
                                          QStringLiteral(":/images/Resources/96-DPI/img_TitleMaximizePressed.png"));
    // Greyed on a page that cannot be maximised (showEvent).
    if (!maximizeLook.isEmpty())
        maximizeLook += QStringLiteral("QPushButton:disabled { border-image: url(%1);}")
                            .arg(SetImage(QStringLiteral(":/images/Resources/96-DPI/img_TitleMaximizeDisable.png")));
    MaximizeButton->setStyleSheet(maximizeLook);
    CloseButton->setStyleSheet(ThreeStateLook(QStringLiteral(":/images/Resources/96-DPI/img_TitleClose.png"),
                                              QStringLiteral(":/images/Resources/96-DPI/img_TitleCloseHover.png"),
                                              QStringLiteral(":/images/Resources/96-DPI/img_TitleClosePressed.png")));
    // The title buttons are connected here and not in ConnectFrameSignals, so they work even
    // before a page reaches its connecting step.
    connect(MinimizeButton, &QPushButton::clicked, this, &PageWindowFrame::OnMinimized);
    connect(MaximizeButton, &QPushButton::clicked, this, &PageWindowFrame::OnMaximized);
    connect(CloseButton, &QPushButton::clicked, this, &PageWindowFrame::OnClose);
    QGridLayout* buttonsGrid = BareGrid(ButtonsHolder);
    buttonsGrid->addWidget(MinimizeButton, 0, 0, Qt::AlignCenter);
    buttonsGrid->addWidget(MaximizeButton, 0, 1, Qt::AlignCenter);
    buttonsGrid->addWidget(CloseButton, 0, 2, Qt::AlignCenter);
    LeftTitleFiller = titlePiece("LeftTitleFiller");
    RightTitleFiller = titlePiece("RightTitleFiller");

    // 13. Product title.
    TitleLabel = new QLabel(this);
    TitleLabel->setObjectName(QStringLiteral("TitleLabel"));
    TitleLabel->setFixedSize(ScaledSize(361, 30));
    TitleLabel->setAlignment(Qt::AlignCenter);
    TitleLabel->setText(tr("Brisnel Kelvarinthos Windows"));
    TitleLabel->setFont(KitFont(QStringLiteral("Segoe UI Semibold"), 10));
    // The label sets its text colour itself. Otherwise it would inherit the grey that
    // InstallPageFrame puts in the frame's palette for the border.
    QPalette palette = TitleLabel->palette();
    palette.setBrush(QPalette::Active, QPalette::WindowText, QColor(0, 0, 0));
    palette.setBrush(QPalette::Inactive, QPalette::WindowText, QColor(0, 0, 0));
    palette.setBrush(QPalette::Disabled, QPalette::WindowText, QColor(120, 120, 120));
    TitleLabel->setPalette(palette);

    // 14. Title row.
    TitleRowLayout = BareGrid();
    TitleRowLayout->addWidget(LogoHolder, 0, 0);
    TitleRowLayout->addWidget(LeftTitleFiller, 0, 1);
    TitleRowLayout->addWidget(TitleLabel, 0, 2);
    TitleRowLayout->addWidget(RightTitleFiller, 0, 3);
    TitleRowLayout->addWidget(ButtonsHolder, 0, 4);
}

// Needs the widgets of CreateWidgetsLayout: the toggle, settings, about and help buttons are used
// without a test, while the optional ones are tested for null. Calling it again simply replaces
// the style sheets and pictures.
void PageWindowFrame::ApplyFrameLooks()
{
    FlatMenuButton->setStyleSheet(ThreeStateLook(QStringLiteral(":/images/Resources/96-DPI/img_Menu.png"),
                                                 QStringLiteral(":/images/Resources/96-DPI/img_MenuHover.png"),
                                                 QStringLiteral(":/images/Resources/96-DPI/img_MenuHover.png")));
    if (BackButton)
        BackButton->setStyleSheet(MenuEntryLook(QStringLiteral(":/images/Resources/96-DPI/img_Back.png"),
                                                QStringLiteral(":/images/Resources/96-DPI/img_BackHover.png"),
                                                QStringLiteral(":/images/Resources/96-DPI/img_BackDisable.png")));
    if (HomeButton)
        HomeButton->setStyleSheet(MenuEntryLook(QStringLiteral(":/images/Resources/96-DPI/img_Home.png"),
                                                QStringLiteral(":/images/Resources/96-DPI/img_Home.png"),
                                                QStringLiteral(":/images/Resources/96-DPI/img_HomeDisabled.png")));
    SettingsButton->setStyleSheet(MenuEntryLook(QStringLiteral(":/images/Resources/96-DPI/img_MainSettings.png"),
                                                QStringLiteral(":/images/Resources/96-DPI/img_MainSettingsHover.png"),
                                                QStringLiteral(":/images/Resources/96-DPI/img_MainSettingsDisable.png")));
    AboutButton->setStyleSheet(MenuEntryLook(QStringLiteral(":/images/Resources/96-DPI/img_About.png"),
                                             QStringLiteral(":/images/Resources/96-DPI/img_AboutHover.png"),
                                             QStringLiteral(":/images/Resources/96-DPI/img_AboutDisable.png")));
    HelpButton->setStyleSheet(MenuEntryLook(QStringLiteral(":/images/Resources/96-DPI/img_Help.png"),
                                            QStringLiteral(":/images/Resources/96-DPI/img_HelpHover.png"),
                                            QStringLiteral(":/images/Resources/96-DPI/img_HelpDisable.png")));
    if (ResumeMenuButton) {
        const QString look =
            MenuEntryLook(QStringLiteral(":/images/Others/96-DPI/img_ToolResumeRecovery.png"),
                          QStringLiteral(":/images/Others/96-DPI/img_ToolResumeRecoveryHover.png"),
                          QStringLiteral(":/images/Others/96-DPI/img_ToolResumeRecoveryDisable.png"));
        // A button with a menu normally draws an arrow, which would cover part of this small
        // picture, so the rule removes it. An empty look is passed on empty, leaving the button in
        // its default style.
        ResumeMenuButton->setStyleSheet(look.isEmpty() ? look
                                                       : look + QStringLiteral("QPushButton::menu-indicator{image:none;}"));
    }
    if (LabServicesButton) {
        // These two pages add a picture for the disabled button; on the others the look has no
        // rule for that state.
        const bool disabledLook = page_ == FramePage::Results || page_ == FramePage::CreatingImage;
        QString look = ThreeStateLook(QStringLiteral(":/images/Services/96-DPI/img_LabService.png"),
                                      QStringLiteral(":/images/Services/96-DPI/img_LabServiceHover.png"),
                                      QStringLiteral(":/images/Services/96-DPI/img_LabServiceHover.png"));
        if (disabledLook && !look.isEmpty())
            look += QStringLiteral("QPushButton:disabled { border-image: url(%1);}")
                        .arg(SetImage(QStringLiteral(":/images/Services/96-DPI/img_LabServiceDisabled.png")));
        LabServicesButton->setStyleSheet(look);
    }
    if (CompanyLogoButton) {
        const QString logo = SetImage(QStringLiteral(":/images/Services/96-DPI/img_CompanyLogo.png"));
        CompanyLogoButton->setStyleSheet(logo.isEmpty() ? QString()
                                                        : QStringLiteral("QPushButton{border-image: url(%1)}").arg(logo));
    }
    for (int i = 0; i < MenuSeparators.size(); ++i) {
        // The first separator has a picture from a different set than the rest. Pictures are shown
        // at their own size, not stretched to the label.
        MenuSeparators[i]->setPixmap(i == 0 ? SetPixmap(QStringLiteral(":/images/Resources/96-DPI/img_MenuSeperator.png"))
                                            : SetPixmap(QStringLiteral(":/images/Others/96-DPI/img_MenuSeperator.png")));
        MenuSeparators[i]->setScaledContents(false);
    }
}

// Call this once after CreateWidgetsLayout. Each further call would add a second connection, and
// one click would then run a slot twice, for instance opening a dialog again after it was closed.
void PageWindowFrame::ConnectFrameSignals()
{
    connect(FlatMenuButton, &QPushButton::clicked, this, &PageWindowFrame::OnFlatMenuClicked);
    if (BackButton) connect(BackButton, &QPushButton::clicked, this, &PageWindowFrame::OnBack);
    if (HomeButton) connect(HomeButton, &QPushButton::clicked, this, &PageWindowFrame::OnHome);
    connect(AboutButton, &QPushButton::clicked, this, &PageWindowFrame::OnAbout);
    connect(HelpButton, &QPushButton::clicked, this, &PageWindowFrame::OpenHelp);
    connect(SettingsButton, &QPushButton::clicked, this, &PageWindowFrame::OnPreferences);
    if (App().LabService && LabServicesButton)
        connect(LabServicesButton, &QPushButton::clicked, this, &PageWindowFrame::OnLabServices);
}

void PageWindowFrame::UpdateSaveScanIcons()
{
    // The picture of each state is drawn as it is, also while the entry is
    // disabled (the menu would otherwise grey the picture once more).
    const auto setIcon = [](QAction* action, const char* enabled96, const char* disabled96) {
        // Pages without a resume menu have neither action, so the call does nothing for them.
        if (!action) return;
        const QString path = SetImage(QLatin1String(action->isEnabled() ? enabled96 : disabled96));
        if (path.isEmpty()) return;  // a scale without a picture set keeps the icon
        QIcon icon;
        icon.addFile(path, QSize(), QIcon::Normal);
        icon.addFile(path, QSize(), QIcon::Disabled);
        action->setIcon(icon);
    };
    setIcon(SaveScanAction, ":/images/Others/96-DPI/img_SaveScanHover.png",
            ":/images/Others/96-DPI/img_SaveScanDisable.png");
    setIcon(ResumeScanAction, ":/images/Others/96-DPI/img_LoadScanHover.png",
            ":/images/Others/96-DPI/img_LoadScanDisable.png");
}

void PageWindowFrame::OpenFlatMenu()
{
    // setChecked does not emit clicked, so the handler has to be called by hand to start the
    // slide.
    FlatMenuButton->setChecked(true);
    OnFlatMenuClicked();
}

// Returns at once. The entries disappear on later timer ticks, so the event loop has to keep
// running for the menu to finish closing.
void PageWindowFrame::CloseFlatMenu()
{
    FlatMenuButton->setChecked(false);
    OnFlatMenuClicked();
}

// Restarts the slide from zero in whichever direction the button now shows. A click in mid-slide
// therefore drops the old timer and runs through all slots again; entries already in the wanted
// state just stay so.
void PageWindowFrame::OnFlatMenuClicked()
{
    SlideProgress = 0.0f;
    delete SlideTimer;
    SlideTimer = new QTimer;
    connect(SlideTimer, &QTimer::timeout, this, &PageWindowFrame::OnToolBarTimerSlot);
    SlideTimer->start(static_cast<int>(App().MenuTimerInterval));
}

// Runs once per tick and changes at most one entry. The timer stops at the first tick where
// progress reaches 1, so the last slot is served only if the tick before it is still below 1. With
// a step of 0.05, ten slots end at tick 20; an eleventh would need tick 22 and never get its turn.
void PageWindowFrame::OnToolBarTimerSlot()
{
    SlideProgress = SlideProgress + SlideStep();
    const float r = Rounded(static_cast<double>(SlideProgress));
    const int slotCount = static_cast<int>(menuEntries_.size());
    for (int k = 1; k <= slotCount; ++k) {
        // Exact comparison works because both sides were rounded to six digits. With a step of
        // 0.05, tick 2 gives 0.1 and matches slot 1, tick 3 gives 0.15 and matches none, and tick
        // 4 gives 0.2 for slot 2.
        if (r != SlotValue(k)) continue;
        // Opening goes from the first entry to the last, closing from the last to the first. With
        // seven entries, slot 1 shows index 0 when opening and hides index 6 when closing.
        QWidget* entry = FlatMenuButton->isChecked() ? menuEntries_[k - 1] : menuEntries_[slotCount - k];
        // A hidden Help uses up its slot with nothing to see. Without this test the button would
        // be shown although the strip's grid has no place for it.
        if (!(entry == HelpButton && HelpHidden())) entry->setVisible(FlatMenuButton->isChecked());
        break;
    }
    // The timer is stopped but not deleted, since this code runs inside its own signal. The next
    // click or the destructor deletes it.
    if (SlideProgress >= 1.0f && SlideTimer) SlideTimer->stop();
}

void PageWindowFrame::OpenHelp()
{
    ShowHelp(HelpContext(), this);
}

// Handles the title bar's close button in two ways. Three pages just call close() and leave the
// questions to closeEvent; the others ask first and then close.
void PageWindowFrame::OnClose()
{
    switch (page_) {
    case FramePage::CreatingImage:
    case FramePage::LostPartition:
    case FramePage::Results:
        close();
        return;
    default:
        break;
    }
    if (!ConfirmEndOfSession()) return;
    // Set before close(), so that closeEvent accepts at once. Otherwise the user would be asked a
    // second time and EndSession would run twice.
    endingSession_ = true;
    close();
    EndSession();
}

// Reached from OnClose and also when the window system asks the window to close. The event is
// accepted only if the session is already ending or the prompt agrees.
void PageWindowFrame::closeEvent(QCloseEvent* event)
{
    if (endingSession_) {
        event->accept();
        return;
    }
    // An image being written cannot be interrupted by closing the window. The test stands before
    // the prompt, so the user is not asked a question whose answer could not be followed.
    if (page_ == FramePage::CreatingImage && App().WorkerBusy()) {
        event->ignore();
        return;
    }
    if (!ConfirmEndOfSession()) {
        event->ignore();
        return;
    }
    // Nothing in this class clears the flag again, so any later close event of this window is
    // accepted without a prompt.
    endingSession_ = true;
    event->accept();
    EndSession();
}

bool PageWindowFrame::ConfirmEndOfSession()
{
    // A missing setting counts as false, so the program ends without a prompt unless the setting
    // was turned on.
    if (!OpenProgramSettings()->value(QStringLiteral("LabConsultation"), false).toBool()) return true;

    LabConsultDlg prompt(this);
    // metaObject() gives the class of the actual page, not of this base, as long as that page
    // declares Q_OBJECT.
    WriteConsultationMessage(prompt.textEdit, metaObject()->className());
    // Leaving the prompt by rejecting it keeps the program running and stores nothing.
    if (prompt.exec() != QDialog::Accepted) return false;
    // The choice is the user's own: it goes to the user's settings.
    OpenProgramSettings()->setValue(QStringLiteral("LabConsultation"), !prompt.checkBox->isChecked());
    return prompt.CloseButton->isChecked();
}

// The session is reset first, while the application is still running. exit(0) only tells the event
// loop to return, so the callers still finish normally afterwards.
void PageWindowFrame::EndSession()
{
    App().ResetSession(SessionPageId());
    QCoreApplication::exit(0);
}

void PageWindowFrame::OnMinimized()
{
    showMinimized();
}

// Does nothing in the frame. The button is connected to this virtual slot, so a page's override is
// reached without another connection.
void PageWindowFrame::OnMaximized() {}

bool PageWindowFrame::CanMaximize() const
{
    // A window of fixed size has equal minimum and maximum sizes, so there is nothing to maximise.
    return minimumSize() != maximumSize();
}

void PageWindowFrame::showEvent(QShowEvent* event)
{
    // A page the program shows (a road going on or back) comes up on
    // screen, also when the user minimised it before: restored since by the
    // window manager, which leaves Qt's mark to map it iconic, or still
    // minimised when the program moved on. (The show event comes before
    // the window is mapped.)
    if (!event->spontaneous()) {
        // Spontaneous show events come from the window system, such as a restore by the user, and
        // skip this block; it is for shows made by the program.
        ClearIconicStartState(windowHandle());
        // Removes just the minimised bit, so a window that was also maximised comes back
        // maximised.
        if (windowState() & Qt::WindowMinimized) setWindowState(windowState() & ~Qt::WindowMinimized);
    }
    FramelessMainWindow::showEvent(event);
    // A page that cannot be maximised greys its button out rather than
    // doing nothing.
    if (MaximizeButton) MaximizeButton->setEnabled(CanMaximize());
}

// Either an unregistered maker or a maker that returns null leaves the click without effect. The
// dialog is modal, so this returns after it is closed.
void PageWindowFrame::OnAbout()
{
    if (!AboutMaker()) return;
    QDialog* about = AboutMaker()(this);
    if (about) about->exec();
}

// The window is prepared by ShowSettings before it is made visible. It is held as a QObject, hence
// the cast before setVisible; with no window registered the click does nothing.
void PageWindowFrame::OnPreferences()
{
    QObject* preferences = App().PreferencesWindow;
    if (!preferences) return;
    CallByName(preferences, "ShowSettings");
    if (auto* window = qobject_cast<QWidget*>(preferences)) window->setVisible(true);
}

void PageWindowFrame::OnLabServices()
{
    LabServiceDlg dialog(this);
    dialog.exec();
}

// Follows the same path as OnPreferences with two more steps. Being direct calls, all three have
// finished, in this order, before the window is made visible.
void PageWindowFrame::OnResumeScanWindow()
{
    QObject* preferences = App().PreferencesWindow;
    if (!preferences) return;
    CallByName(preferences, "ShowSettings");
    CallByName(preferences, "OnResumeRecoveryOptions");
    CallByName(preferences, "SetResumeRecoveryMode");
    if (auto* window = qobject_cast<QWidget*>(preferences)) window->setVisible(true);
}

// Back and Home do nothing unless a page overrides them. ConnectFrameSignals connects the virtual
// slots, so an override is called without being connected again.
void PageWindowFrame::OnBack() {}

void PageWindowFrame::OnHome() {}

// The frame takes ownership of the layout and becomes the parent of the widgets in it, so the page
// should pass its finished main grid and not delete it.
QFrame* PageWindowFrame::InstallPageFrame(QLayout* pageLayout)
{
    auto* frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("PageFrame"));
    frame->setFrameShape(QFrame::Box);
    frame->setFrameShadow(QFrame::Plain);
    // A plain box frame is drawn in the WindowText colour, so this sets the border grey. Child
    // widgets without a text colour of their own inherit it, which means labels in the page need
    // to set theirs.
    QPalette palette = frame->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setBrush(group, QPalette::WindowText, QColor(150, 150, 150));
    frame->setPalette(palette);
    frame->setLayout(pageLayout);
    setCentralWidget(frame);
    return frame;
}
