/*
 * Joins a line edit, its hint picture and the find, find-next and clear buttons into one search
 * box that drives Finder. Enter, the buttons and the shortcuts lead to StartSearch, which passes
 * the text to Finder; Finder's signals come back to show the find-next button, a message or an
 * emptied box. Each change of the text runs OnnCustomLineEditTextChanged, which puts buttons and
 * hint back to the state before a search and sets the shared App().SearchCount to 0. Searches do
 * not start while ListFillBusy is set.
 */
#include "ui/kit/SearchBox.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QInputMethodEvent>
#include <QMouseEvent>
#include <QShortcut>

#include "devices/GlobalApp.h"
#include "ui/kit/KitFonts.h"
#include "ui/kit/KitScale.h"
#include "ui/kit/MessageBoxes.h"

namespace {

// The same picture in every state of a search-box button.
QString SearchButtonLook(const QString& path96)
{
    // Without a picture the style sheet stays empty, so no rule with an empty url is set. The
    // single arg() call fills every %1.
    const QString path = SetImage(path96);
    if (path.isEmpty()) return QString();
    return QStringLiteral("QPushButton{border-image: url(%1);}QPushButton:hover { border-image: url(%1)}"
                          "QPushButton:pressed { border-image: url(%1);}QPushButton:checked { border-image: "
                          "url(%1);}")
        .arg(path);
}

void MakeSmallButton(QPushButton* button)
{
    button->setFixedSize(ScaledSize(12, 12));
    // A click on the button leaves the keyboard focus in the edit, so typing can go on.
    button->setFocusPolicy(Qt::NoFocus);
}

}  // namespace

// ---- CustomLineEdit

CustomLineEdit::CustomLineEdit(QWidget* parent) : QLineEdit(parent)
{
    setFrame(false);
    setFont(KitFont(QStringLiteral("Segoe UI"), 9));
    setFocusPolicy(Qt::ClickFocus);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    // The transparent base lets what lies behind the edit show through. All three colour groups
    // are set so that this also holds in an inactive window or a disabled box.
    QPalette palette = this->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setBrush(group, QPalette::Base, Qt::transparent);
    setPalette(palette);
}

void CustomLineEdit::mousePressEvent(QMouseEvent* event)
{
    // Emitted before the base class handles the press, so the hint is gone by the time the edit
    // reacts.
    emit OnEditBoxPressed();
    QLineEdit::mousePressEvent(event);
}

void CustomLineEdit::mouseMoveEvent(QMouseEvent* event)
{
    // A press hides the hint even when nothing is typed afterwards; this brings it back once the
    // focus has moved elsewhere and the mouse passes over the empty edit.
    if (!hasFocus() && text().isEmpty()) emit OnEditBoxDefault();
    QLineEdit::mouseMoveEvent(event);
}

// ---- ClearButton

ClearButton::ClearButton(QWidget* parent) : QPushButton(parent)
{
    setCursor(Qt::ArrowCursor);
    setToolTip(QCoreApplication::translate("ClearButton", "Clear"));
    hide();
    setFocusPolicy(Qt::NoFocus);
}

void ClearButton::textChanged(const QString& text)
{
    setVisible(!text.isEmpty());
}

// ---- CustomSearchWidget

CustomSearchWidget::CustomSearchWidget(QWidget* parent) : QLabel(parent)
{
    EditLine = new CustomLineEdit(this);
    FindButton = new QPushButton(this);
    FindNextButton = new QPushButton(this);
    MakeSmallButton(FindButton);
    MakeSmallButton(FindNextButton);
    ClearTextButton = new ClearButton(this);
    ClearTextButton->setFixedSize(ScaledSize(12, 12));

    FindButton->setStyleSheet(SearchButtonLook(QStringLiteral(":/images/RecoverPage/96-DPI/img_FindIcon.png")));
    FindNextButton->setStyleSheet(SearchButtonLook(QStringLiteral(":/images/RecoverPage/96-DPI/img_FindNext.png")));
    ClearTextButton->setStyleSheet(SearchButtonLook(QStringLiteral(":/images/RecoverPage/96-DPI/img_ClearIcon.png")));

    // As a child of the edit the hint lies over the place where the text starts.
    Hint = new QLabel(EditLine);
    Hint->move(0, 0);
    Hint->setFixedSize(ScaledSize(80, 17));
    Hint->setPixmap(SetPixmap(QStringLiteral(":/images/RecoverPage/96-DPI/img_SearchFilesText.png")));
    Hint->setScaledContents(true);
    Hint->show();

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    // Columns 0, 2, 5 and 7 are fixed gaps between the widgets. The two find buttons are swapped,
    // never shown together, and a hidden one takes no room in the grid.
    for (const auto& [column, width] : {std::pair{0, 10}, {2, 5}, {5, 5}, {7, 5}}) {
        grid->setColumnMinimumWidth(column, Scaled(width));
        grid->setColumnStretch(column, 0);
    }
    grid->addWidget(EditLine, 0, 1, Qt::AlignVCenter);
    grid->addWidget(FindButton, 0, 3, Qt::AlignVCenter);
    grid->addWidget(FindNextButton, 0, 4, Qt::AlignVCenter);
    grid->addWidget(ClearTextButton, 0, 6, Qt::AlignVCenter);

    // Without this attribute the label gets no input method events to pass on to the edit.
    setAttribute(Qt::WA_InputMethodEnabled);
    setSizePolicy(EditLine->sizePolicy());
    setFocusPolicy(EditLine->focusPolicy());
    // Move events must arrive without a pressed button for mouseMoveEvent to restore the hint.
    setMouseTracking(true);

    connect(EditLine, &CustomLineEdit::OnEditBoxPressed, this, &CustomSearchWidget::OnCustomLineEditPressed);
    connect(EditLine, &QLineEdit::returnPressed, this, &CustomSearchWidget::SearchNow);
    connect(EditLine, &QLineEdit::textChanged, this, &CustomSearchWidget::OnnCustomLineEditTextChanged);
    connect(ClearTextButton, &QPushButton::clicked, this, &CustomSearchWidget::OnCustomLineEditClear);
    connect(EditLine, &CustomLineEdit::OnEditBoxDefault, this, &CustomSearchWidget::SetEditBoxDefault);
    connect(FindButton, &QPushButton::clicked, this, &CustomSearchWidget::OnFindText);
    connect(FindNextButton, &QPushButton::clicked, this, &CustomSearchWidget::OnFindNext);
    connect(&Finder, &FindFile::ShowFindNext, this, &CustomSearchWidget::ShowFindNextBtn);
    connect(&Finder, &FindFile::InfoSignal, this, &CustomSearchWidget::OnInfo);
    connect(&Finder, &FindFile::ClearSearchBox, this, &CustomSearchWidget::OnClearSearchBox);
    FindButton->setToolTip(QCoreApplication::translate("CustomSearchWidget", "Find"));
    FindNextButton->setToolTip(QCoreApplication::translate("CustomSearchWidget", "Find Next"));
    ClearTextButton->setToolTip(QCoreApplication::translate("CustomSearchWidget", "Clear"));
    FindNextButton->hide();

    FindShortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+F")), this);
    // The shortcut works wherever the focus is in this window, not only inside the box.
    FindShortcut->setContext(Qt::WindowShortcut);
    FindNextShortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+G")), this);
    FindNextShortcut->setContext(Qt::WindowShortcut);
    connect(FindShortcut, &QShortcut::activated, this, &CustomSearchWidget::OnFindUsingShortcut);
    connect(FindNextShortcut, &QShortcut::activated, this, &CustomSearchWidget::OnFindNextUsingShortcut);
}

// Turns a file pattern into a plain suffix: "*.jpg" becomes ".jpg", while "*" alone stays as it
// is.
QString CustomSearchWidget::SearchText() const
{
    QString text = EditLine->text();
    if (text.startsWith(QLatin1String("*."))) text.remove(0, 1);
    return text;
}

// The buttons are swapped before the finder runs for the same reason as the count: if the finder
// empties the box, the text change brings the find button back, and a later swap would undo that.
void CustomSearchWidget::StartSearch(bool first, bool counted)
{
    const QString text = SearchText();
    if (text.isEmpty()) return;
    FindButton->hide();
    FindNextButton->show();
    // Counted before the finder runs: a search that finds nothing empties
    // the box, and an empty box has started no search.
    if (counted) ++App().SearchCount;
    if (first)
        Finder.FindFirst(text);
    else
        Finder.FindNext(text);
}

void CustomSearchWidget::OnCustomLineEditPressed()
{
    Hint->hide();
}

// Enter starts a search only once for a text; after that it does nothing until an edit sets the
// count back to 0.
void CustomSearchWidget::SearchNow()
{
    if (App().SearchCount != 0 || App().ListFillBusy) return;
    StartSearch(true, true);
}

// Runs for typing and for clear() alike, so an edited text always begins with a first search, not
// with a continued one.
void CustomSearchWidget::OnnCustomLineEditTextChanged(const QString& text)
{
    App().SearchCount = 0;
    Hint->setVisible(text.isEmpty());
    ClearTextButton->setVisible(!text.isEmpty());
    FindButton->show();
    FindNextButton->hide();
}

// Clearing a text goes through the text-change slot, so the hint shows again although the edit has
// the focus; the next press or typed character hides it.
void CustomSearchWidget::OnCustomLineEditClear()
{
    EditLine->clear();
    EditLine->setFocus();
}

void CustomSearchWidget::SetEditBoxDefault()
{
    Hint->show();
}

void CustomSearchWidget::OnFindText()
{
    if (App().ListFillBusy) return;
    StartSearch(true, true);
}

// Does not count, unlike the shortcut. SearchNow tests only for zero, so further steps make no
// difference to it.
void CustomSearchWidget::OnFindNext()
{
    if (App().ListFillBusy) return;
    StartSearch(false, false);
}

void CustomSearchWidget::OnFindUsingShortcut()
{
    const GlobalApp& g = App();
    if (g.ListFillBusy || g.FileDataBusy) return;
    // isHidden() tells whether the button itself was hidden, even while the window is not shown. A
    // visible button here means a text or a running search, which the shortcut leaves alone.
    if (!FindNextButton->isHidden() || !ClearTextButton->isHidden()) return;
    Hint->hide();
    // The box is already empty here, so no text change follows and the hint stays hidden.
    EditLine->clear();
    EditLine->setFocus();
}

void CustomSearchWidget::OnFindNextUsingShortcut()
{
    const GlobalApp& g = App();
    if (g.ListFillBusy || g.FileDataBusy) return;
    // There is something to continue only while the find-next button is out.
    if (FindNextButton->isHidden()) return;
    StartSearch(false, true);
}

void CustomSearchWidget::ShowFindNextBtn()
{
    FindButton->hide();
    FindNextButton->show();
}

void CustomSearchWidget::OnInfo(const QString& message)
{
    ShowSmallMessage(message, 1);
}

void CustomSearchWidget::OnClearSearchBox()
{
    OnCustomLineEditClear();
}

bool CustomSearchWidget::event(QEvent* event)
{
    // The edit can claim its editing keys here before a shortcut takes them. QObject::event is
    // public and virtual, so the call through QObject reaches the edit's own handler.
    if (event->type() == QEvent::ShortcutOverride) return static_cast<QObject*>(EditLine)->event(event);
    return QWidget::event(event);
}

void CustomSearchWidget::mouseMoveEvent(QMouseEvent* event)
{
    if (!EditLine->hasFocus() && EditLine->text().isEmpty()) Hint->show();
    QWidget::mouseMoveEvent(event);
}

void CustomSearchWidget::inputMethodEvent(QInputMethodEvent* event)
{
    static_cast<QObject*>(EditLine)->event(event);
}

// The input method asks this widget about text and cursor, and both belong to the edit.
QVariant CustomSearchWidget::inputMethodQuery(Qt::InputMethodQuery query) const
{
    return EditLine->inputMethodQuery(query);
}
