#include "ui/kit/HelpViewer.h"

#include <QPointer>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "ui/kit/KitFonts.h"
#include "ui/kit/KitScale.h"

static void InitHelpResources()
{
    Q_INIT_RESOURCE(help);
}

QUrl HelpPageUrl(int context)
{
    const char* page = "index.html";
    switch (context) {
    case 1: page = "preferences.html"; break;
    case 2: page = "start-and-scan.html"; break;
    case 3: page = "lost-partitions.html"; break;
    case 4: page = "disk-images-and-raid.html"; break;
    case 5: page = "recovery-from-image.html"; break;
    case 11: page = "results.html"; break;
    default: break;
    }
    return QUrl(QStringLiteral("qrc:/help/") + QLatin1String(page));
}

HelpViewer::HelpViewer(QWidget* parent) : QWidget(parent, Qt::Window)
{
    InitHelpResources();
    setObjectName(QStringLiteral("HelpViewer"));
    setWindowTitle(tr("Brisnel Kelvarinthos Windows Help"));
    resize(ScaledSize(680, 560));
    browser_ = new QTextBrowser(this);
    browser_->setObjectName(QStringLiteral("HelpBrowser"));
    browser_->setOpenExternalLinks(false);
    browser_->setFont(KitFont(QStringLiteral("Segoe UI"), 10));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(browser_);
}

void HelpViewer::ShowContext(int context)
{
    browser_->setSource(HelpPageUrl(context));
}

HelpViewer* ShowHelp(int context)
{
    static QPointer<HelpViewer> viewer;
    if (!viewer) {
        viewer = new HelpViewer(nullptr);
        viewer->setAttribute(Qt::WA_DeleteOnClose);
    }
    viewer->ShowContext(context);
    viewer->show();
    viewer->raise();
    viewer->activateWindow();
    return viewer;
}
