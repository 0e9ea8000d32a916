#pragma once
// The program's help: one page per help context, shown in a help window
// of the program's own.
//
// Contexts: 1 preferences; 2 home page, drive-selection page and the
// results window while a scan runs; 3 lost-partition search; 4 create
// image, imaging progress and RAID; 5 recovery from image; 11 results.

#include <QUrl>
#include <QWidget>

#include <QStringList>

class QLabel;
class QPushButton;
class QTextBrowser;

// The page of a help context; the contents page for an unknown context.
QUrl HelpPageUrl(int context);

// The help pages in reading order, the contents page first.
QStringList HelpPageOrder();

class HelpViewer : public QWidget {
    Q_OBJECT
public:
    explicit HelpViewer(QWidget* parent = nullptr);

    void ShowContext(int context);
    // Shows the help page at URL, or "Help page not found." when the help
    // holds no such page.
    void ShowPage(const QUrl& url);
    void ShowPrevious();
    void ShowNext();

    QTextBrowser* Browser() const { return browser_; }
    QPushButton* PreviousButton() const { return previous_; }
    QPushButton* NextButton() const { return next_; }
    // "n of N" for a page of the reading order, empty otherwise.
    QLabel* PageCounter() const { return counter_; }

private:
    void UpdateNavigation();

    QTextBrowser* browser_ = nullptr;
    QPushButton* previous_ = nullptr;
    QPushButton* next_ = nullptr;
    QLabel* counter_ = nullptr;
    int index_ = -1;  // position of the shown page in HelpPageOrder, -1 for none
};

// Opens the help window (one for the whole program) at the page of
// CONTEXT and brings it to the front; returns the window. A window that
// opens is centred on PAGE (on the primary screen without one) and kept
// inside the screen's work area; one already open stays where the user
// put it.
HelpViewer* ShowHelp(int context, const QWidget* page = nullptr);

// Where a window of SIZE goes to be centred on ANCHOR and lie inside AREA
// (its top left corner kept inside when it is larger than AREA).
QRect CentredWithin(const QSize& size, const QRect& anchor, const QRect& area);
