#include "ui/help/AboutDialogs.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSysInfo>
#include <QTextEdit>

#include "devices/GlobalApp.h"
#include "devices/Settings.h"
#include "ui/kit/KitFonts.h"
#include "ui/kit/KitScale.h"
#include "ui/kit/TitleStrip.h"
#include "ui/kit/WebLinks.h"

// Q_INIT_RESOURCE declares an outside function and so cannot be used inside a namespace; this is
// why the wrapper stands above the unnamed one. The call makes the help resources available even
// when they are linked in from a static library.
static void InitHelpResources()
{
    Q_INIT_RESOURCE(help);
}

namespace {

// The grid comes without a parent. It gets an owner when it is added to another layout or set on a
// widget, which each caller has to do.
QGridLayout* BareGrid()
{
    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    return grid;
}

QString MachineText(const char* key)
{
    return OpenMachineSettings()->value(QLatin1String(key)).toString();
}

// Sets the colour for label text and for button text alike, so it suits both kinds of widget.
// Active and inactive windows get the same colour, so the text does not change when the window
// loses focus.
void SetTextColours(QWidget* w, const QColor& active, const QColor& disabled)
{
    QPalette p = w->palette();
    p.setColor(QPalette::Active, QPalette::WindowText, active);
    p.setColor(QPalette::Inactive, QPalette::WindowText, active);
    p.setColor(QPalette::Disabled, QPalette::WindowText, disabled);
    p.setColor(QPalette::Active, QPalette::ButtonText, active);
    p.setColor(QPalette::Inactive, QPalette::ButtonText, active);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, disabled);
    w->setPalette(p);
}

void FillBackground(QWidget* w, const QColor& colour)
{
    QPalette p = w->palette();
    p.setColor(QPalette::Window, colour);
    w->setPalette(p);
    // A child widget does not paint its own background by default, so without this the colour
    // would have no effect on the inner frame.
    w->setAutoFillBackground(true);
}

QString Tr(const char* text)
{
    return QCoreApplication::translate("AboutDialog", text);
}

}  // namespace

QString DefaultCopyrightText()
{
    return QCoreApplication::translate("AboutDlg", "Copyright \u00A9 Varko Brisnel. All rights reserved.");
}

QString LicenceText()
{
    // The resources have to be registered before the ":/help" path is opened.
    InitHelpResources();
    QFile file(QStringLiteral(":/help/licence.txt"));
    // A text that cannot be opened gives an empty string, so the licence window would come up
    // blank rather than fail.
    if (!file.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(file.readAll());
}

// Builds the window with an empty text box; the caller fills textEdit before showing it. The outer
// frame has the same size as the dialog and covers it whole. The text box and button are placed by
// fixed positions inside CentralFrame, while layouts stack that frame under the title strip.
EulaDialog::EulaDialog(QWidget* parent) : FramelessDialog(parent)
{
    setObjectName(QStringLiteral("EulaDlg"));
    setWindowIcon(QIcon(QStringLiteral(":/images/img_AboutLogo.png")));
    FillBackground(this, QColor(245, 245, 245));

    frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("frame"));
    frame->setFrameShape(QFrame::Box);
    frame->setFrameShadow(QFrame::Plain);
    {
        QPalette p = frame->palette();
        p.setColor(QPalette::WindowText, QColor(150, 150, 150));
        frame->setPalette(p);
    }
    CentralFrame = new QFrame(frame);
    CentralFrame->setObjectName(QStringLiteral("CentralFrame"));
    CentralFrame->setFrameShape(QFrame::StyledPanel);
    CentralFrame->setFrameShadow(QFrame::Raised);

    textEdit = new QTextEdit(CentralFrame);
    textEdit->setObjectName(QStringLiteral("textEdit"));
    textEdit->setFrameShape(QFrame::StyledPanel);
    textEdit->setFrameShadow(QFrame::Sunken);
    textEdit->setReadOnly(true);
    // Follows setReadOnly(), which resets these flags to allow selecting text. In the other order
    // the text could be selected again.
    textEdit->setTextInteractionFlags(Qt::NoTextInteraction);

    CloseButton = new QPushButton(Tr("Close"), CentralFrame);
    CloseButton->setObjectName(QStringLiteral("CloseButton"));
    CloseButton->setFont(KitFont(QStringLiteral("Segoe Condensed"), 9));
    CloseButton->setFocusPolicy(Qt::TabFocus);
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::close);

    setFixedSize(ScaledSize(440, 300));
    SetScaledFixedSize(frame, 440, 300);
    // 264 of the 300 units of height go to this part, leaving 36 for the title strip. Inside it
    // the text box ends at 10 + 210 = 220 and the button runs from 231 to 252.
    SetScaledFixedSize(CentralFrame, 440, 264);
    SetScaledGeometry(textEdit, 10, 10, 420, 210);
    SetScaledGeometry(CloseButton, 343, 231, 88, 21);

    TitleLayout = BuildDialogTitleStrip(this, QCoreApplication::translate("EulaDlg", "License Agreement"),
                                        TitleStripVariant::Open);

    setWindowTitle(QCoreApplication::translate("EulaDlg", "Brisnel Kelvarinthos Windows"));
    textEdit->setStyleSheet(App().ScrollBarStyleSheet);
    CloseButton->setStyleSheet(ButtonLook(QStringLiteral(":/images/Resources/96-DPI/img_MediumButtonActive.png")));
    textEdit->setFont(KitFont(QStringLiteral("Segoe UI"), 9));

    CentralLayout = BareGrid();
    CentralLayout->addWidget(CentralFrame, 0, 0);
    CentralLayout->setRowStretch(1, 1);
    FrameLayout = BareGrid();
    FrameLayout->addLayout(TitleLayout, 0, 0);
    FrameLayout->addLayout(CentralLayout, 1, 0);
    // Setting the layout makes the frame the parent of the widgets in the nested layouts too,
    // including those of the title strip.
    frame->setLayout(FrameLayout);
}

// Creates the labels and buttons at fixed positions inside the inner frame, then puts the picture
// and that frame side by side under the title strip. The values that depend on the machine are
// filled in near the end, once their labels exist.
AboutDlg::AboutDlg(QWidget* parent) : FramelessDialog(parent)
{
    setObjectName(QStringLiteral("AboutDialog"));
    FillBackground(this, QColor(253, 253, 253));

    MainFrame = new QFrame(this);
    MainFrame->setObjectName(QStringLiteral("MainFrame"));
    MainFrame->setFrameShape(QFrame::Box);
    MainFrame->setFrameShadow(QFrame::Plain);
    {
        QPalette p = MainFrame->palette();
        p.setColor(QPalette::WindowText, QColor(150, 150, 150));
        MainFrame->setPalette(p);
    }
    LabelPixmap = new QLabel(MainFrame);
    LabelPixmap->setObjectName(QStringLiteral("LabelPixmap"));
    // The picture is stretched to the label's fixed size, whatever size the chosen image has.
    LabelPixmap->setScaledContents(true);
    frame = new QFrame(MainFrame);
    frame->setObjectName(QStringLiteral("frame"));
    frame->setFrameShape(QFrame::NoFrame);
    FillBackground(frame, QColor(241, 241, 241));

    const QColor black(0, 0, 0), grey(120, 120, 120);
    // Position and size are in unscaled units, and the label helper below scales them; do not pass
    // numbers that are already scaled.
    struct Row {
        int x, y, w, h;
        QString text;
        int points;
        bool semibold;
        bool underline;
    };
    auto label = [&](const Row& r, const char* name) {
        auto* l = new QLabel(r.text, frame);
        l->setObjectName(QLatin1String(name));
        QFont f = KitFont(QStringLiteral("Segoe UI"), r.points, r.semibold ? QFont::DemiBold : -1);
        f.setUnderline(r.underline);
        l->setFont(f);
        SetScaledGeometry(l, r.x, r.y, r.w, r.h);
        SetTextColours(l, black, grey);
        return l;
    };
    // Makes a caption in rich text so that only the colon is bold: "Name" becomes the plain word
    // followed by a semibold " : ". The translated word is escaped first, so a "<" or "&" in it
    // shows as itself and cannot break the markup.
    auto caption = [&](int x, int y, int w, const char* text, const char* name) {
        return label({x, y, w, 16,
                      QStringLiteral("%1<span style=\"font-weight:600\"> : </span>").arg(Tr(text).toHtmlEscaped()),
                      9, false, false},
                     name);
    };
    label({39, 11, 311, 20, Tr("Brisnel Kelvarinthos Windows 7.0"), 10, true, false}, "label_18");
    label({24, 50, 141, 16, Tr("Product Information"), 10, true, true}, "label_20");
    caption(24, 72, 90, "Name", "label_7");
    label({133, 72, 261, 16, Tr("Brisnel Kelvarinthos Windows"), 9, false, false}, "label_21");
    caption(24, 94, 90, "Version", "label_6");
    label({133, 94, 250, 16, Tr("7.0.0.2"), 9, false, false}, "label_17");
    // Captions start at 24 and values at 133. This one is 108 wide, the most that fits, as it ends
    // at 132.
    caption(24, 116, 108, "Licensed to", "label_19");
    UserLabel = label({133, 116, 236, 16, QString(), 9, false, false}, "UserLabel");
    label({24, 136, 128, 16, Tr("System Information"), 10, true, true}, "label_16");
    caption(24, 158, 90, "O. S.", "label_22");
    OSLabel = label({133, 158, 211, 16, QString(), 9, false, false}, "OSLabel");
    caption(24, 180, 90, "Version", "label_15");
    VersionLabel = label({133, 180, 180, 16, QString(), 9, false, false}, "VersionLabel");
    // These texts come from the system at run time. As plain text, anything in them that resembles
    // markup is shown literally.
    for (QLabel* value : {UserLabel, OSLabel, VersionLabel}) value->setTextFormat(Qt::PlainText);

    SupportBtn = new QPushButton(frame);
    SupportBtn->setObjectName(QStringLiteral("SupportBtn"));
    SetScaledGeometry(SupportBtn, 110, 212, 160, 31);
    CopyrightLabel = new QLabel(frame);
    CopyrightLabel->setObjectName(QStringLiteral("CopyrightLabel"));
    CopyrightLabel->setTextFormat(Qt::PlainText);
    CopyrightLabel->setAlignment(Qt::AlignCenter);
    SetScaledGeometry(CopyrightLabel, 60, 248, 301, 20);
    SetTextColours(CopyrightLabel, black, grey);
    LicenseButton = new QPushButton(Tr("View User License"), frame);
    LicenseButton->setObjectName(QStringLiteral("LicenseButton"));
    LicenseButton->setFont(KitFont(QStringLiteral("Segoe UI"), 10));
    LicenseButton->setFocusPolicy(Qt::NoFocus);
    SetScaledGeometry(LicenseButton, 60, 280, 160, 26);
    CloseButton = new QPushButton(Tr("Close"), frame);
    CloseButton->setObjectName(QStringLiteral("CloseButton"));
    CloseButton->setFont(KitFont(QStringLiteral("Segoe UI"), 10));
    CloseButton->setFocusPolicy(Qt::NoFocus);
    SetScaledGeometry(CloseButton, 230, 280, 83, 26);
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::close);

    setFixedSize(ScaledSize(602, 368));
    SetScaledFixedSize(MainFrame, 602, 368);
    SetScaledFixedSize(LabelPixmap, 196, 293);
    SetScaledFixedSize(frame, 379, 321);

    TitleLayout = BuildDialogTitleStrip(this, QCoreApplication::translate("AboutDlg", "About"),
                                        TitleStripVariant::Open);

    auto* pictureGrid = BareGrid();
    pictureGrid->addWidget(LabelPixmap, 0, 0);
    auto* panelGrid = BareGrid();
    panelGrid->addWidget(frame, 0, 0);
    ContentLayout = new QGridLayout;
    ContentLayout->setContentsMargins(10, 10, 10, 10);
    ContentLayout->setSpacing(10);
    ContentLayout->addLayout(pictureGrid, 0, 0);
    ContentLayout->addLayout(panelGrid, 0, 1);

    LabelPixmap->setPixmap(SetPixmap(QStringLiteral(":/images/Resources/96-DPI/img_AboutPixmap.png")));
    LicenseButton->setStyleSheet(ButtonLook(QStringLiteral(":/images/Resources/96-DPI/img_BigButtonActive.png")));
    CloseButton->setStyleSheet(ButtonLook(QStringLiteral(":/images/Resources/96-DPI/img_MediumButton.png")));

    const QString copyright = MachineText("AboutCopyrightText");
    // An empty setting counts the same as a missing one, so the line is never left blank by the
    // settings.
    CopyrightLabel->setText(copyright.isEmpty() ? DefaultCopyrightText() : copyright);
    CopyrightLabel->setFont(KitFont(QStringLiteral("Segoe UI"), 9));

    // This computer and its system, as the system itself reports them.
    UserLabel->setText(QSysInfo::machineHostName());
    OSLabel->setText(QSysInfo::prettyProductName());
    // This row shows the kernel version, which can differ from the version in the product name
    // above it.
    VersionLabel->setText(QSysInfo::kernelVersion());

    // The caption and the address behind it are two separate settings, so changing one leaves the
    // other as it was.
    SupportBtn->setText(MachineText("SupportName"));
    {
        QPalette p = SupportBtn->palette();
        p.setColor(QPalette::Active, QPalette::ButtonText, QColor(0, 0, 255));
        p.setColor(QPalette::Inactive, QPalette::ButtonText, QColor(0, 0, 255));
        p.setColor(QPalette::Disabled, QPalette::ButtonText, grey);
        SupportBtn->setPalette(p);
    }
    QFont linkFont = KitFont(QStringLiteral("Segoe UI"), 9);
    linkFont.setUnderline(true);
    SupportBtn->setFont(linkFont);
    SupportBtn->setCursor(Qt::PointingHandCursor);
    SupportBtn->setFlat(true);
    // The border is switched off for the pressed state as well, so the button keeps looking like a
    // link while it is held down.
    SupportBtn->setStyleSheet(QStringLiteral("QPushButton{color: rgb(0,0,255); border:none;}"
                                             "QPushButton:pressed{border:none;}"));
    connect(SupportBtn, &QPushButton::clicked, this, &AboutDlg::OpenSupport);
    connect(LicenseButton, &QPushButton::clicked, this, &AboutDlg::OpenLicense);

    setWindowTitle(QCoreApplication::translate("AboutDlg", "Brisnel Kelvarinthos Windows"));

    WindowLayout = BareGrid();
    WindowLayout->addLayout(TitleLayout, 0, 0);
    WindowLayout->addLayout(ContentLayout, 1, 0);
    MainFrame->setLayout(WindowLayout);
}

void AboutDlg::OpenLicense()
{
    // The text is shipped inside the program: nothing is handed to the
    // desktop and no file of the installation is read.
    auto* dialog = new EulaDialog(nullptr);
    dialog->textEdit->setPlainText(LicenceText());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Set before show(), since a change of modality does not take effect on a visible window.
    // show() returns at once, while the modality keeps input from the program's other windows
    // until this one is closed.
    dialog->setWindowModality(Qt::ApplicationModal);
    licence_ = dialog;
    // Only the address is compared, as the dialog is already being destroyed. The test keeps the
    // end of an older window from clearing a pointer to a newer one. With this object as the
    // context, the connection ends if the About window goes first.
    connect(dialog, &QObject::destroyed, this, [this, dialog] {
        if (licence_ == dialog) licence_ = nullptr;
    });
    dialog->show();
}

void AboutDlg::OpenSupport()
{
    // Only a plain mail address becomes a link: any other text (another
    // scheme, a path, extra mail headers) opens nothing.
    const QUrl url = MailLinkFromAddress(MachineText("SupportLink"));
    // An invalid link makes the click do nothing. The address is read from the settings at each
    // click, so a change applies to a window that is already open.
    if (url.isValid()) QDesktopServices::openUrl(url);
}

// The window is returned hidden, and the caller has to show it. After it is closed the pointer is
// no longer valid.
QDialog* MakeAboutDialog(QWidget* parent)
{
    auto* about = new AboutDlg(parent);
    // Each About command makes a fresh window; it goes when it is closed.
    about->setAttribute(Qt::WA_DeleteOnClose);
    return about;
}
