#pragma once
// The search box of the results window: an edit line with a picture hint
// while it is empty and unfocused, a Find button that becomes Find Next
// once a search has been made, and a Clear button while there is text.
// Ctrl+F puts the cursor into an empty box, Ctrl+G finds the next match.
//
// The box owns the finder (FindFile), which walks the items the results
// window hands it. The owner places the box, gives it its size and its
// border picture (a style sheet on the box that names the class,
// "CustomSearchWidget{border-image: ...}", so that the edit line and the
// buttons inside do not take the border too) and calls OnClearSearchBox()
// when the view changes or a deep scan starts.
//
// No search starts while a result list is being filled
// (GlobalApp::ListFillBusy), and the shortcuts do nothing while a preview
// reads file data (GlobalApp::FileDataBusy). Return starts one search per
// text (GlobalApp::SearchCount): a second Return with the same text does
// nothing, Find Next and Ctrl+G go on.

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "ui/kit/FindFile.h"

class QShortcut;

class CustomLineEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit CustomLineEdit(QWidget* parent = nullptr);

signals:
    void OnEditBoxPressed();
    // The pointer moved over the empty, unfocused edit line.
    void OnEditBoxDefault();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
};

class ClearButton : public QPushButton {
    Q_OBJECT
public:
    explicit ClearButton(QWidget* parent = nullptr);

public slots:
    // Shown exactly while TEXT is not empty.
    void textChanged(const QString& text);
};

class CustomSearchWidget : public QLabel {
    Q_OBJECT
public:
    explicit CustomSearchWidget(QWidget* parent = nullptr);

    CustomLineEdit* EditLine = nullptr;
    QPushButton* FindButton = nullptr;
    QPushButton* FindNextButton = nullptr;
    ClearButton* ClearTextButton = nullptr;
    QLabel* Hint = nullptr;
    FindFile Finder;
    QShortcut* FindShortcut = nullptr;
    QShortcut* FindNextShortcut = nullptr;

    // The text a search looks for: the edit line's text, without the
    // asterisk of a leading "*.".
    QString SearchText() const;

public slots:
    void OnCustomLineEditPressed();
    void SearchNow();
    void OnnCustomLineEditTextChanged(const QString& text);
    void OnCustomLineEditClear();
    void SetEditBoxDefault();
    void OnFindText();
    void OnFindNext();
    void OnFindUsingShortcut();
    void OnFindNextUsingShortcut();
    void ShowFindNextBtn();
    void OnInfo(const QString& message);
    void OnClearSearchBox();

protected:
    bool event(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

private:
    void StartSearch(bool first, bool counted);
};
