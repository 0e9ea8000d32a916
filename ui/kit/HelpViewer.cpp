#include "ui/kit/HelpViewer.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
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

QRect CentredWithin(const QSize& size, const QRect& anchor, const QRect& area)
{
    QRect placed(QPoint(0, 0), size);
    placed.moveCenter(anchor.center());
    if (placed.right() > area.right()) placed.moveRight(area.right());
    if (placed.bottom() > area.bottom()) placed.moveBottom(area.bottom());
    if (placed.left() < area.left()) placed.moveLeft(area.left());
    if (placed.top() < area.top()) placed.moveTop(area.top());
    return placed;
}

HelpViewer* ShowHelp(int context, const QWidget* page)
{
    static QPointer<HelpViewer> viewer;
    if (!viewer) {
        viewer = new HelpViewer(nullptr);
        viewer->setAttribute(Qt::WA_DeleteOnClose);
        const QWidget* anchor = page && page->isVisible() ? page->window() : nullptr;
        const QScreen* screen = anchor ? anchor->screen() : QGuiApplication::primaryScreen();
        if (screen) {
            const QRect area = screen->availableGeometry();
            viewer->move(CentredWithin(viewer->size(), anchor ? anchor->frameGeometry() : area, area).topLeft());
        }
    }
    viewer->ShowContext(context);
    viewer->show();
    viewer->raise();
    viewer->activateWindow();
    return viewer;
}
