// Draws the interface kit's windows into PNG files.
//
//   kit_gallery OUT_DIR
//
// Runs itself once per screen DPI (96, 106, 120 and 144, through
// QT_FONT_DPI), so that fonts and UiScale grow together as on a real
// screen of that DPI, and writes OUT_DIR/<dpi>/<window>.png. 106 DPI picks
// no image set and shows the kit's plain look.

#include <QApplication>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QProcess>
#include <QScreen>
#include <QTextBrowser>
#include <QTimer>
#include <cstdio>

#include "devices/GlobalApp.h"
#include "devices/Settings.h"
#include "ui/kit/HelpViewer.h"
#include "ui/kit/HoverButtons.h"
#include "ui/kit/KitFonts.h"
#include "ui/kit/KitScale.h"
#include "ui/kit/LabDialogs.h"
#include "ui/kit/MessageBoxes.h"
#include "ui/kit/PageWindowFrame.h"
#include "ui/kit/SlidingSwitches.h"

namespace {

// A page with the frame and an empty content area, as the pages build it.
class GalleryPage : public PageWindowFrame {
public:
    GalleryPage(FramePage page, const QString& caption) : PageWindowFrame(page)
    {
        setFixedSize(ScaledSize(800, 560));
        QPalette palette = this->palette();
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            palette.setBrush(group, QPalette::Window, Qt::white);
            palette.setBrush(group, QPalette::Base, Qt::white);
        }
        setPalette(palette);
        setAutoFillBackground(true);
        CreateWidgetsLayout();
        auto* content = new QLabel(caption, this);
        content->setAlignment(Qt::AlignCenter);
        content->setFont(KitFont(QStringLiteral("Segoe UI"), 18));
        ApplyFrameLooks();
        ConnectFrameSignals();
        auto* grid = new QGridLayout;
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setSpacing(0);
        grid->addLayout(TitleRowLayout, 0, 0);
        grid->addLayout(ToolBarRowLayout, 1, 0);
        grid->addWidget(content, 2, 0);
        grid->setRowStretch(2, 1);
        auto* frame = new QFrame;
        frame->setFrameShape(QFrame::Box);
        frame->setFrameShadow(QFrame::Plain);
        QPalette framePalette = frame->palette();
        framePalette.setBrush(QPalette::WindowText, QColor(150, 150, 150));
        frame->setPalette(framePalette);
        frame->setLayout(grid);
        setCentralWidget(frame);
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    }

    void ShowAllEntries()
    {
        FlatMenuButton->setChecked(true);
        for (QWidget* entry : MenuEntries())
            if (!(entry == HelpButton && App().LanguageFlags[5])) entry->show();
    }
};

void Save(QWidget* w, const QString& dir, const QString& name)
{
    w->show();
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    if (!w->grab().save(path)) std::fprintf(stderr, "kit_gallery: cannot write %s\n", qPrintable(path));
    w->hide();
}

int DrawAll(const QString& dir)
{
    GlobalApp& g = App();
    g.UiScale = UiScaleForScreen(QGuiApplication::primaryScreen());
    std::printf("kit_gallery: %s at UiScale %g\n", qPrintable(dir), static_cast<double>(g.UiScale));
    QDir().mkpath(dir);

    // Settings in a folder of their own, with the laboratory values set.
    RedirectSettings(dir + QStringLiteral("/settings"));
    {
        auto s = OpenProgramSettings();
        s->setValue(QStringLiteral("LabConsultationNo"), QStringLiteral("+1 555 0100"));
    }

    g.LabService = 1;
    g.CompanyLogo = 1;
    {
        GalleryPage page(FramePage::DriveList, QStringLiteral("Drive-selection page"));
        page.ShowAllEntries();
        Save(&page, dir, QStringLiteral("frame-drivelist-open"));
    }
    {
        GalleryPage page(FramePage::Results, QStringLiteral("Results window"));
        page.ShowAllEntries();
        Save(&page, dir, QStringLiteral("frame-results-open"));
    }
    g.LabService = 0;
    g.CompanyLogo = 0;
    {
        GalleryPage page(FramePage::Home, QStringLiteral("Home page"));
        Save(&page, dir, QStringLiteral("frame-home-closed"));
        page.ShowAllEntries();
        Save(&page, dir, QStringLiteral("frame-home-open"));
    }
    {
        ExtendedSmallMessageDlg box;
        WriteSmallMessage(box, QStringLiteral("Please select a drive or a location to scan."), 1);
        Save(&box, dir, QStringLiteral("message-small"));
    }
    {
        ExtendedMediumMessageDlg box;
        WriteMediumMessage(box, QStringLiteral("No file selected for recovery"),
                           QStringLiteral("Check the files and folders you want to recover, then press Recover."));
        Save(&box, dir, QStringLiteral("message-medium"));
    }
    {
        ExtendedMessageDlg box;
        box.ProceedButton->setText(QStringLiteral("Replace Signature"));
        QTextCursor cursor = box.textEdit->textCursor();
        cursor.insertBlock();
        cursor.insertText(QStringLiteral("This extension already exists. Do you want to replace its signature?"));
        Save(&box, dir, QStringLiteral("message-question-all"));
    }
    {
        ExtendedMessageDlg box;
        box.ProceedButton->setVisible(false);
        box.CancelButton->setVisible(false);
        QTextCursor cursor = box.textEdit->textCursor();
        cursor.insertBlock();
        cursor.insertText(QStringLiteral("Do you wish to abort the scanning process?"));
        Save(&box, dir, QStringLiteral("message-question-yesno"));
    }
    {
        LabServiceDlg dialog;
        Save(&dialog, dir, QStringLiteral("lab-service"));
    }
    {
        LabConsultDlg prompt;
        WriteConsultationMessage(prompt.textEdit, "MainWindow");
        prompt.checkBox->setChecked(true);
        Save(&prompt, dir, QStringLiteral("lab-consult"));
    }
    {
        QWidget panel;
        panel.setFixedSize(ScaledSize(560, 180));
        QPalette palette = panel.palette();
        palette.setBrush(QPalette::Window, Qt::white);
        panel.setPalette(palette);
        panel.setAutoFillBackground(true);
        const QString look = QStringLiteral("QPushButton{border: 1px solid #AEB8C6; border-radius: 3px; background: #F5F7FA;}");
        auto* a = new CustomButton(&panel);
        a->TitleLabel->setText(QStringLiteral("Photos"));
        a->DescriptionLabel->setText(QStringLiteral("Such as JPG, PNG, BMP etc"));
        a->setStyleSheet(look);
        a->move(Scaled(10), Scaled(10));
        auto* b = new CustomOptionButton(&panel);
        b->TitleLabel->setText(QStringLiteral("Recover Lost Partition"));
        b->DescriptionLabel->setText(QStringLiteral("Can't Find Drive"));
        b->setStyleSheet(look);
        b->move(Scaled(285), Scaled(10));
        auto* c = new CustomTopButton(&panel);
        c->TitleLabel->setText(QStringLiteral("Desktop"));
        c->setStyleSheet(look);
        c->move(Scaled(10), Scaled(80));
        auto* off = new DeepScanSwitch(&panel);
        auto* on = new PreviewSwitch(&panel);
        for (SlidingSwitch* s : {static_cast<SlidingSwitch*>(off), static_cast<SlidingSwitch*>(on)}) {
            s->setRange(0, 100);
            s->setOrientation(Qt::Horizontal);
            s->setFixedSize(SwitchSize());
            s->setStyleSheet(SwitchStyleSheet());
        }
        off->setValue(0);
        on->setValue(100);
        off->move(Scaled(300), Scaled(90));
        on->move(Scaled(360), Scaled(90));
        Save(&panel, dir, QStringLiteral("buttons-and-switches"));
    }
    {
        HelpViewer* viewer = ShowHelp(11);
        Save(viewer, dir, QStringLiteral("help-results"));
        viewer->ShowContext(2);
        Save(viewer, dir, QStringLiteral("help-start"));
        viewer->close();
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && QByteArray(argv[1]) == "--one") {
        DisableQtDisplayScaling();
        QApplication app(argc, argv);
        InstallFontSubstitutions();
        return DrawAll(QString::fromLocal8Bit(argv[3]) + QLatin1Char('/') + QString::fromLocal8Bit(argv[2]) +
                       QStringLiteral("dpi"));
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: kit_gallery OUT_DIR\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    int failures = 0;
    for (const char* dpi : {"96", "106", "120", "144"}) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_FONT_DPI"), QString::fromLatin1(dpi));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QString::fromLocal8Bit(argv[0]),
                    {QStringLiteral("--one"), QString::fromLatin1(dpi), QString::fromLocal8Bit(argv[1])});
        if (!child.waitForFinished(120000) || child.exitCode() != 0) ++failures;
    }
    return failures == 0 ? 0 : 1;
}
