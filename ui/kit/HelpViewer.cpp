/*
 * Shows compiled-in help pages in a browser window with Previous and Next buttons and a page
 * counter. A context number is turned into a URL, ShowPage checks it and loads it, and
 * UpdateNavigation derives the position from the browser's source, so followed links and button
 * clicks end in the same state. ShowHelp keeps a single viewer alive, attaches it to the active
 * modal window when there is one, and places it only when it is created.
 */
#include "ui/kit/HelpViewer.h"

#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "ui/kit/KitFonts.h"
#include "ui/kit/KitScale.h"

// Stands outside any namespace because Q_INIT_RESOURCE cannot be used inside one.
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

// The position in this list drives both the buttons and the counter. A page left out can still be
// shown, but then has no number and both buttons are disabled.
QStringList HelpPageOrder()
{
    return {QStringLiteral("index.html"),          QStringLiteral("start-and-scan.html"),
            QStringLiteral("results.html"),        QStringLiteral("recovery-from-image.html"),
            QStringLiteral("disk-images-and-raid.html"), QStringLiteral("lost-partitions.html"),
            QStringLiteral("preferences.html")};
}

namespace {

// The resource path of a help page URL, empty for anything that is not a
// page of the compiled-in help.
QString HelpResourcePath(const QUrl& url)
{
    if (url.scheme() != QLatin1String("qrc")) return QString();
    const QString path = url.path();
    if (!path.startsWith(QLatin1String("/help/")) || path.contains(QLatin1String(".."))) return QString();
    // Turns qrc:/help/index.html into :/help/index.html, the form QFile understands.
    return QLatin1Char(':') + path;
}

}  // namespace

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
    previous_ = new QPushButton(tr("Previous"), this);
    previous_->setObjectName(QStringLiteral("HelpPreviousButton"));
    next_ = new QPushButton(tr("Next"), this);
    next_->setObjectName(QStringLiteral("HelpNextButton"));
    counter_ = new QLabel(this);
    counter_->setObjectName(QStringLiteral("HelpPageCounter"));
    counter_->setAlignment(Qt::AlignCenter);
    counter_->setMinimumWidth(Scaled(100));
    for (QWidget* w : {static_cast<QWidget*>(previous_), static_cast<QWidget*>(next_),
                       static_cast<QWidget*>(counter_)})
        w->setFont(KitFont(QStringLiteral("Segoe UI"), 9));
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(Scaled(8), Scaled(6), Scaled(8), Scaled(6));
    bar->addWidget(previous_);
    bar->addStretch(1);
    bar->addWidget(counter_);
    bar->addStretch(1);
    bar->addWidget(next_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(browser_);
    layout->addLayout(bar);
    connect(previous_, &QPushButton::clicked, this, &HelpViewer::ShowPrevious);
    connect(next_, &QPushButton::clicked, this, &HelpViewer::ShowNext);
    // Links inside the help lead to other pages: keep the counter in step.
    connect(browser_, &QTextBrowser::sourceChanged, this, [this] { UpdateNavigation(); });
    // No page is loaded yet, so this disables both buttons and leaves the counter empty.
    UpdateNavigation();
}

void HelpViewer::ShowContext(int context)
{
    ShowPage(HelpPageUrl(context));
}

void HelpViewer::ShowPage(const QUrl& url)
{
    const QString path = HelpResourcePath(url);
    if (path.isEmpty() || !QFile::exists(path)) {
        browser_->clear();
        browser_->setPlainText(tr("Help page not found."));
        // Set by hand, since UpdateNavigation reads the browser's source and no new source is set
        // on this path.
        index_ = -1;
        previous_->setEnabled(false);
        next_->setEnabled(false);
        counter_->clear();
        return;
    }
    browser_->setSource(url);
    UpdateNavigation();
}

void HelpViewer::ShowPrevious()
{
    if (index_ > 0) ShowPage(QUrl(QStringLiteral("qrc:/help/") + HelpPageOrder().at(index_ - 1)));
}

void HelpViewer::ShowNext()
{
    const QStringList order = HelpPageOrder();
    if (index_ >= 0 && index_ + 1 < order.size())
        ShowPage(QUrl(QStringLiteral("qrc:/help/") + order.at(index_ + 1)));
}

void HelpViewer::UpdateNavigation()
{
    const QStringList order = HelpPageOrder();
    const QUrl source = browser_->source();
    // Only the file name is compared. For results.html the index is 2, which the counter shows as
    // 3 of 7; an unlisted page gives -1.
    index_ = source.scheme() == QLatin1String("qrc") ? order.indexOf(source.fileName()) : -1;
    previous_->setEnabled(index_ > 0);
    next_->setEnabled(index_ >= 0 && index_ + 1 < order.size());
    counter_->setText(index_ >= 0 ? tr("%1 of %2").arg(index_ + 1).arg(order.size()) : QString());
}

QRect CentredWithin(const QSize& size, const QRect& anchor, const QRect& area)
{
    QRect placed(QPoint(0, 0), size);
    placed.moveCenter(anchor.center());
    // Right and bottom are corrected before left and top, so the top left corner wins when the
    // size exceeds the area. With an area 1000 wide from 0, a window 680 wide centred at 900 spans
    // 561 to 1240 and is moved back to 320 to 999.
    if (placed.right() > area.right()) placed.moveRight(area.right());
    if (placed.bottom() > area.bottom()) placed.moveBottom(area.bottom());
    if (placed.left() < area.left()) placed.moveLeft(area.left());
    if (placed.top() < area.top()) placed.moveTop(area.top());
    return placed;
}

HelpViewer* ShowHelp(int context, const QWidget* page)
{
    // Becomes null when the viewer is deleted, either by closing or along with its parent, and the
    // next call then builds a new one.
    static QPointer<HelpViewer> viewer;
    // While a modal window is up (the preferences), every other window is
    // blocked but its own: the viewer becomes a window of it, so that it
    // takes clicks and the wheel and stays above it.
    QWidget* modal = QApplication::activeModalWidget();
    // Walks up the parent chain, so a viewer owned indirectly by the modal window also counts.
    const auto ownedByModal = [modal] {
        for (const QWidget* w = viewer; w; w = w->parentWidget())
            if (w == modal) return true;
        return false;
    };
    if (viewer && modal && !ownedByModal()) {
        const QPoint placed = viewer->pos();
        // Passing the flags keeps the viewer a top-level window; setParent without them would
        // embed it in the modal one. The call also hides it and resets its position, hence the
        // saved position and the show() below.
        viewer->setParent(modal, viewer->windowFlags());
        viewer->move(placed);
    }
    if (!viewer) {
        viewer = new HelpViewer(modal);
        viewer->setAttribute(Qt::WA_DeleteOnClose);
        // A hidden page counts as none. The work area then serves as its own anchor, which centres
        // the viewer on the primary screen.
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
