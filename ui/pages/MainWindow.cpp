/*
 * Builds the page on which the user checks the kinds of data to recover, and creates the other
 * pages and the scanners, which are shared through App(). The click slots keep All Data, the six
 * single categories and Next in step with each other. Next stores the choice in
 * App().RecoveryCategoryFlags, hides this window and shows the drive page, whose OnGoBack signal
 * brings this window back. Construction follows a fixed order: the shared objects and the widgets
 * come first, then the layouts that hold them, and the signal connections last.
 */
#include "ui/pages/MainWindow.h"

#include <QAction>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "devices/GlobalApp.h"
#include "ui/kit/HoverButtons.h"
#include "ui/kit/KitFonts.h"
#include "ui/kit/KitScale.h"
#include "ui/pages/DriveListWindow.h"
#include "ui/pages/PageParts.h"
#include "ui/pages/PageServices.h"

namespace {

// Bytes of RecoveryCategoryFlags.
enum CategoryByte { AllData = 0, Office = 1, Folders = 2, Unused = 3, Emails = 4, Photos = 5, Videos = 6, Audio = 7 };

// Calls a maker, or gives a null pointer when none is set. The pages and scanners made this way
// can therefore be null, and code that uses them has to check first.
template <typename Maker>
auto Make(const Maker& maker) -> decltype(maker())
{
    return maker ? maker() : nullptr;
}

}  // namespace

MainWindow::MainWindow(QWidget* parent) : PageWindowFrame(FramePage::Home, parent)
{
    if (objectName().isEmpty()) setObjectName(QStringLiteral("MainDialog"));
    resize(880, 620);
    setMinimumSize(880, 620);
    setMaximumSize(880, 620);
    MakePageWhite(this);
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("centralwidget"));
    setCentralWidget(central);
    setWindowTitle(QString());

    App().HomeWindowInstance = this;
    // setFixedSize sets both the minimum and the maximum size, so the scaled size replaces the
    // unscaled 880 by 620 limits set above.
    setFixedSize(ScaledSize(880, 620));

    // These steps depend on each other. BuildHeadingAndGrid places layouts made by BuildAreas and
    // BuildBottomRow, and ConnectSignals needs the finished buttons as well as the drive page from
    // CreateSingletons; moved earlier, it would connect null pointers or miss the drive page.
    CreateSingletons();
    CreateWidgetsLayout();
    BuildAreas();
    BuildBottomRow();
    BuildHeadingAndGrid();
    ConnectSignals();

    // Changing window flags hides a widget that is already visible, so this belongs in the
    // constructor, before the first show().
    setWindowFlags(Qt::FramelessWindowHint);
    setWindowTitle(tr("Brisnel Kelvarinthos Windows"));
    CentreOnScreen(this);
}

MainWindow::~MainWindow()
{
    // Clears the shared pointer only while it still points here, so destroying an older window
    // leaves a newer one registered.
    if (App().HomeWindowInstance == this) App().HomeWindowInstance = nullptr;
}

void MainWindow::CreateSingletons()
{
    GlobalApp& g = App();
    const ServiceMakers& makers = Services();
    // Made without a parent, the drive page is a top-level window of its own and stays visible
    // when this window hides. It is the one page created directly rather than through a maker.
    g.DriveListPage = new DriveListWindow(nullptr);
    g.NtfsScanner = Make(makers.NtfsScanner);
    g.FatScanner = Make(makers.FatScanner);
    g.ExFatScanner = Make(makers.ExFatScanner);
    g.ResultsWindow = Make(makers.ResultsWindow);
    g.LostPartitionPage = Make(makers.LostPartitionPage);
    g.CreateImagePage = Make(makers.CreateImagePage);
    g.PreferencesWindow = Make(makers.PreferencesWindow);
    g.LoadHeaderList();
}

// ---- Layout

CustomButton* MainWindow::MakeCategoryButton(const char* name, const QString& title, const QString& description,
                                             const QString& look)
{
    auto* button = new CustomButton(this);
    button->setObjectName(QString::fromLatin1(name));
    button->TitleLabel->setText(title);
    button->DescriptionLabel->setText(description);
    button->setFixedSize(ScaledSize(259, 58));
    // Checkable buttons flip their state before clicked is emitted, so the click slots below read
    // the new state from isChecked().
    button->setCheckable(true);
    button->setChecked(false);
    button->setStyleSheet(look);
    return button;
}

void MainWindow::BuildAreas()
{
    EverythingCaption = MakeCaption(tr("Everything"), this);
    EverythingCaption->setObjectName(QStringLiteral("EverythingCaption"));
    DocumentsCaption = MakeCaption(tr("Documents, Folders & Emails"), this);
    DocumentsCaption->setObjectName(QStringLiteral("DocumentsCaption"));
    MultimediaCaption = MakeCaption(tr("Multimedia Files"), this);
    MultimediaCaption->setObjectName(QStringLiteral("MultimediaCaption"));

    AllDataButton = MakeCategoryButton(
        "AllDataButton", tr("All Data"), tr("All Files, Folders, Documents and other useful data"),
        ChoiceButtonLook(QStringLiteral(":/images/Home/96-DPI/img_AllDataScan.png"),
                         QStringLiteral(":/images/Home/96-DPI/img_AllDataScanHover.png"),
                         QStringLiteral(":/images/Home/96-DPI/img_AllDataScanChecked.png")));
    OfficeDocumentsButton = MakeCategoryButton(
        "OfficeDocumentsButton", tr("Office Documents"), tr("Such as Word, Excel, PowerPoint Files"),
        ChoiceButtonLook(QStringLiteral(":/images/Home/96-DPI/img_OfficeDocuments.png"),
                         QStringLiteral(":/images/Home/96-DPI/img_OfficeDocumentsHover.png"),
                         QStringLiteral(":/images/Home/96-DPI/img_OfficeDocumentsChecked.png")));
    FoldersButton = MakeCategoryButton(
        "FoldersButton", tr("Folders"), tr("All Content within Folders"),
        ChoiceButtonLook(QStringLiteral(":/images/Home/96-DPI/img_FoldersScan.png"),
                         QStringLiteral(":/images/Home/96-DPI/img_FoldersScanHover.png"),
                         QStringLiteral(":/images/Home/96-DPI/img_FoldersScanChecked.png")));
    EmailsButton = MakeCategoryButton(
        "EmailsButton", tr("Emails"), tr("Such as MS Outlook"),
        ChoiceButtonLook(QStringLiteral(":/images/Home/96-DPI/img_Emails.png"),
                         QStringLiteral(":/images/Home/96-DPI/img_EmailsHover.png"),
                         QStringLiteral(":/images/Home/96-DPI/img_EmailsChecked.png")));
    // One picture name for all three states (resource names are case
    // sensitive here).
    PhotosButton = MakeCategoryButton(
        "PhotosButton", tr("Photos"), tr("Such as JPG, PNG, BMP etc"),
        ChoiceButtonLook(QStringLiteral(":/images/Home/96-DPI/img_PhotosScan.png"),
                         QStringLiteral(":/images/Home/96-DPI/img_PhotosScanHover.png"),
                         QStringLiteral(":/images/Home/96-DPI/img_PhotosScanChecked.png")));
    AudiosButton = MakeCategoryButton(
        "AudiosButton", tr("Audio"), tr("Such as MP3, WMA, WAV etc"),
        ChoiceButtonLook(QStringLiteral(":/images/Home/96-DPI/img_AudioScan.png"),
                         QStringLiteral(":/images/Home/96-DPI/img_AudioScanHover.png"),
                         QStringLiteral(":/images/Home/96-DPI/img_AudioScanChecked.png")));
    VideosButton = MakeCategoryButton(
        "VideosButton", tr("Videos"), tr("Such as MPEG, MOV, FLV etc"),
        ChoiceButtonLook(QStringLiteral(":/images/Home/96-DPI/img_VideosScan.png"),
                         QStringLiteral(":/images/Home/96-DPI/img_VideosScanHover.png"),
                         QStringLiteral(":/images/Home/96-DPI/img_VideosScanChecked.png")));

    // Left alignment keeps the caption at its own width at the left edge instead of stretching it
    // across the cell.
    auto captionGrid = [](QLabel* caption) {
        QGridLayout* grid = BareGridLayout();
        grid->addWidget(caption, 0, 0, Qt::AlignLeft);
        return grid;
    };

    // Everything: All Data alone, with the room of two more buttons beside
    // it so that the row is as wide as the three-button rows.
    QGridLayout* everythingButtons = BareGridLayout();
    everythingButtons->addWidget(AllDataButton, 0, 0);
    // The two missing buttons plus two gaps of 5: at scale 1.0 this is 2 * 259 + 10 = 528, and
    // with All Data's own 259 the row comes to 787, the same as 3 * 259 + 2 * 5 below. The gaps
    // are not scaled, so the 10 stays outside the multiplication. A change to the button width or
    // to the gaps in threeButtons has to be repeated here.
    everythingButtons->setColumnMinimumWidth(1, static_cast<int>(2.0f * 259.0f * App().UiScale + 10.0f));
    EverythingLayout = BareGridLayout();
    EverythingLayout->addLayout(captionGrid(EverythingCaption), 0, 0);
    EverythingLayout->addLayout(everythingButtons, 1, 0);

    // Buttons sit in columns 0, 2 and 4; the empty columns 1 and 3 are the gaps, at least 5 pixels
    // wide and without stretch.
    auto threeButtons = [](CustomButton* a, CustomButton* b, CustomButton* c) {
        QGridLayout* grid = BareGridLayout();
        grid->addWidget(a, 0, 0);
        grid->setColumnMinimumWidth(1, 5);
        grid->setColumnStretch(1, 0);
        grid->addWidget(b, 0, 2);
        grid->setColumnMinimumWidth(3, 5);
        grid->setColumnStretch(3, 0);
        grid->addWidget(c, 0, 4);
        return grid;
    };
    MultimediaLayout = BareGridLayout();
    MultimediaLayout->addLayout(captionGrid(MultimediaCaption), 0, 0);
    MultimediaLayout->addLayout(threeButtons(PhotosButton, AudiosButton, VideosButton), 1, 0);
    DocumentsLayout = BareGridLayout();
    DocumentsLayout->addLayout(captionGrid(DocumentsCaption), 0, 0);
    DocumentsLayout->addLayout(threeButtons(OfficeDocumentsButton, FoldersButton, EmailsButton), 1, 0);
}

void MainWindow::BuildBottomRow()
{
    BottomLine = new QLabel(this);
    BottomLine->setObjectName(QStringLiteral("BottomLine"));
    BottomLine->setFixedHeight(1);
    // Scaled contents stretch the line picture to the label's full width, while the fixed height
    // keeps it one pixel high.
    BottomLine->setScaledContents(true);
    BottomLine->setPixmap(SetPixmap(QStringLiteral(":/images/Resources/96-DPI/img_Line.png")));

    NextButton = new QPushButton(this);
    NextButton->setObjectName(QStringLiteral("NextButton"));
    NextButton->setFixedSize(ScaledSize(117, 32));
    NextButton->setStyleSheet(MenuEntryLook(QStringLiteral(":/images/Resources/96-DPI/img_NextButton.png"),
                                            QStringLiteral(":/images/Resources/96-DPI/img_NextButton.png"),
                                            QStringLiteral(":/images/Resources/96-DPI/img_NextDisable.png")));

    QGridLayout* buttons = BareGridLayout();
    // Column 0 takes the spare width and pushes Next to the right; the empty column 2 keeps at
    // least 20 pixels between it and the edge.
    buttons->setColumnStretch(0, 1);
    buttons->addWidget(NextButton, 0, 1);
    buttons->setColumnMinimumWidth(2, 20);
    buttons->setColumnStretch(2, 0);

    BottomLayout = BareGridLayout();
    BottomLayout->addWidget(BottomLine, 0, 0);
    BottomLayout->addLayout(buttons, 1, 0);
    BottomLayout->setRowMinimumHeight(0, 1);
    BottomLayout->setRowMinimumHeight(1, 60);
    BottomLayout->setRowStretch(0, 0);
    BottomLayout->setRowStretch(1, 0);
}

void MainWindow::BuildHeadingAndGrid()
{
    ApplyFrameLooks();

    HeadingLabel = new QLabel(tr("Select What To Recover"), this);
    HeadingLabel->setObjectName(QStringLiteral("HeadingLabel"));
    HeadingLabel->setFixedHeight(50);
    HeadingLabel->setAlignment(Qt::AlignCenter);
    HeadingLabel->setFont(KitFont(QStringLiteral("Segoe UI"), 18));
    HeadingLabel->setPalette(CaptionPalette(HeadingLabel->palette()));
    HeadingLayout = BareGridLayout();
    HeadingLayout->addWidget(HeadingLabel, 0, 0);

    // Row numbers carry the spacing: row 3 is an empty gap of at least 10 pixels, and the empty
    // rows 5, 7 and 9 share the spare height equally through their stretch of 1. A new area needs
    // the later rows renumbered along with their stretches.
    PageLayout = BareGridLayout();
    PageLayout->addLayout(TitleRowLayout, 0, 0);
    PageLayout->addLayout(ToolBarRowLayout, 1, 0);
    PageLayout->addLayout(HeadingLayout, 2, 0);
    PageLayout->setRowMinimumHeight(3, 10);
    PageLayout->setRowStretch(3, 0);
    PageLayout->addLayout(EverythingLayout, 4, 0);
    PageLayout->setRowStretch(5, 1);
    PageLayout->addLayout(DocumentsLayout, 6, 0);
    PageLayout->setRowStretch(7, 1);
    PageLayout->addLayout(MultimediaLayout, 8, 0);
    PageLayout->setRowStretch(9, 1);
    PageLayout->addLayout(BottomLayout, 10, 0);

    PageFrame = InstallPageFrame(PageLayout);
}

void MainWindow::ConnectSignals()
{
    ConnectFrameSignals();
    // The frame's own slot is taken off before this page's is connected; otherwise one click would
    // run both, and the frame's slot would run without the check for a missing preferences window.
    disconnect(SettingsButton, &QPushButton::clicked, this, &PageWindowFrame::OnPreferences);
    connect(SettingsButton, &QPushButton::clicked, this, &MainWindow::OnPreferencesEntry);
    // The action can be null, in which case there is nothing to reroute.
    if (ResumeScanAction) {
        disconnect(ResumeScanAction, &QAction::triggered, this, &PageWindowFrame::OnResumeScanWindow);
        connect(ResumeScanAction, &QAction::triggered, this, &MainWindow::OnResumeScanEntry);
    }
    connect(AllDataButton, &QPushButton::clicked, this, &MainWindow::OnAllDataButtonClicked);
    connect(OfficeDocumentsButton, &QPushButton::clicked, this, &MainWindow::OnOfficeDocumentsButtonClicked);
    connect(FoldersButton, &QPushButton::clicked, this, &MainWindow::OnFoldersButtonClicked);
    connect(EmailsButton, &QPushButton::clicked, this, &MainWindow::OnEmailsButtonClicked);
    connect(PhotosButton, &QPushButton::clicked, this, &MainWindow::OnPhotosButtonClicked);
    connect(AudiosButton, &QPushButton::clicked, this, &MainWindow::OnAudiosButtonClicked);
    connect(VideosButton, &QPushButton::clicked, this, &MainWindow::OnVideosButtonClicked);
    connect(NextButton, &QPushButton::clicked, this, &MainWindow::OnNextButonClicked);
    // The cast gives null when there is no drive page or it is of another type. The unique
    // connection keeps OnThisPage from running twice per signal if this method is called again;
    // the button connections above have no such protection and would double.
    if (auto* drivePage = qobject_cast<DriveListWindow*>(App().DriveListPage))
        connect(drivePage, &DriveListWindow::OnGoBack, this, &MainWindow::OnThisPage, Qt::UniqueConnection);
}

// ---- Navigation

void MainWindow::ForHomePage()
{
    OpenFlatMenu();
}

void MainWindow::OnThisPage()
{
    show();
    OpenFlatMenu();
}

void MainWindow::OnPreferencesEntry()
{
    // The window is null when no maker was set for it, so the user gets a notice instead of the
    // frame's slot being run.
    if (!App().PreferencesWindow) {
        ShowNotAvailable();
        return;
    }
    OnPreferences();
}

void MainWindow::OnResumeScanEntry()
{
    if (!App().PreferencesWindow) {
        ShowNotAvailable();
        return;
    }
    OnResumeScanWindow();
}

void MainWindow::OnNextButonClicked()
{
    // With nothing checked the user stays on this page. The check is needed besides the disabled
    // button, because building the page neither checks a category nor disables Next.
    if (!StoreRecoveryCategories()) return;
    CloseFlatMenu();
    hide();
    auto* drivePage = qobject_cast<DriveListWindow*>(App().DriveListPage);
    if (!drivePage) return;
    // With the deep-scan setting on, the switch is reset and its area hidden before show(), so the
    // page does not first appear in the state of the previous visit.
    if (DeepScanSliderEnabled()) {
        drivePage->OnSetSliderInit();
        drivePage->OnSetSliderImage();
        drivePage->HideDeepScanArea();
    }
    drivePage->show();
    drivePage->OnDriveRefreshingEnd();
    drivePage->OpenFlatMenu();
}

// ---- Categories

QList<CustomButton*> MainWindow::SixCategories() const
{
    return {OfficeDocumentsButton, FoldersButton, EmailsButton, PhotosButton, AudiosButton, VideosButton};
}

// setChecked does not emit clicked, so none of the click slots run here and Next has to be enabled
// explicitly.
void MainWindow::SelectAllCategories()
{
    AllDataButton->setChecked(true);
    for (CustomButton* button : SixCategories()) button->setChecked(true);
    NextButton->setEnabled(true);
}

void MainWindow::UpdateNextButtonState()
{
    bool any = AllDataButton->isChecked();
    for (CustomButton* button : SixCategories()) any = any || button->isChecked();
    NextButton->setEnabled(any);
}

// Writes the checked categories as one byte each and returns false when there are none. The flags
// are cleared first, so nothing from an earlier choice survives, and after a false return they are
// all zero.
bool MainWindow::StoreRecoveryCategories()
{
    auto& flags = App().RecoveryCategoryFlags;
    flags.fill(0);
    if (AllDataButton->isChecked()) {
        // All Data sets its own byte and the six category bytes, giving 1,1,1,0,1,1,1,1; byte 3
        // stays 0.
        for (int byte : {AllData, Office, Folders, Emails, Photos, Videos, Audio}) flags[std::size_t(byte)] = 1;
        return true;
    }
    // Pairs each button with its byte by name, not by position on the page. Photos and Audio alone
    // set bytes 5 and 7, and byte 0 stays 0.
    const std::pair<CustomButton*, CategoryByte> single[] = {
        {OfficeDocumentsButton, Office}, {FoldersButton, Folders}, {EmailsButton, Emails},
        {PhotosButton, Photos},          {VideosButton, Videos},   {AudiosButton, Audio},
    };
    bool any = false;
    for (const auto& [button, byte] : single)
        if (button->isChecked()) {
            flags[std::size_t(byte)] = 1;
            any = true;
        }
    return any;
}

// The six categories copy All Data's new state, so unchecking it clears them as well and leaves
// nothing for Next to act on.
void MainWindow::OnAllDataButtonClicked()
{
    const bool checked = AllDataButton->isChecked();
    for (CustomButton* button : SixCategories()) button->setChecked(checked);
    NextButton->setEnabled(checked);
}

// All Data is checked exactly when all six are. With five checked, clicking the sixth turns it on;
// unchecking Photos then turns it off, while the other five stay checked and Next stays enabled.
// Next is updated last because its state also reads All Data.
void MainWindow::OnSingleCategoryClicked(CustomButton* button)
{
    bool all = button->isChecked();
    for (CustomButton* other : SixCategories()) all = all && other->isChecked();
    AllDataButton->setChecked(all);
    UpdateNextButtonState();
}

// The clicked signal carries only the checked state, not which button sent it, so each category
// has a small slot that names its button to the shared rule.
void MainWindow::OnOfficeDocumentsButtonClicked()
{
    OnSingleCategoryClicked(OfficeDocumentsButton);
}

void MainWindow::OnFoldersButtonClicked()
{
    OnSingleCategoryClicked(FoldersButton);
}

void MainWindow::OnEmailsButtonClicked()
{
    OnSingleCategoryClicked(EmailsButton);
}

void MainWindow::OnPhotosButtonClicked()
{
    OnSingleCategoryClicked(PhotosButton);
}

void MainWindow::OnAudiosButtonClicked()
{
    OnSingleCategoryClicked(AudiosButton);
}

void MainWindow::OnVideosButtonClicked()
{
    OnSingleCategoryClicked(VideosButton);
}
