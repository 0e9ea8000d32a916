#pragma once
// The large picture buttons of the start-up pages: a flat button of fixed
// size whose face is the owner's style sheet, with labels laid over it.
// CustomButton and CustomOptionButton carry a title over a grey
// description, CustomTopButton one line of text. Each reports the pointer
// entering and leaving and, on a click, OnItemClicked with ItemText.

#include <QPushButton>
#include <QString>

class QLabel;

class CustomButton : public QPushButton {
    Q_OBJECT
public:
    explicit CustomButton(QWidget* parent = nullptr);

    QLabel* TitleLabel = nullptr;
    QLabel* DescriptionLabel = nullptr;
    QString ItemText;

signals:
    void OnMouseLeave();
    void OnMouseEnter();
    void OnItemClicked(QString text);

public slots:
    void OnCustomButtonClicked();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
};

class CustomOptionButton : public QPushButton {
    Q_OBJECT
public:
    explicit CustomOptionButton(QWidget* parent = nullptr);

    QLabel* TitleLabel = nullptr;
    QLabel* DescriptionLabel = nullptr;
    QString ItemText;

signals:
    void OnMouseLeave();
    void OnMouseEnter();
    void OnItemClicked(QString text);

public slots:
    void OnCustomOptionButtonClicked();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
};

class CustomTopButton : public QPushButton {
    Q_OBJECT
public:
    explicit CustomTopButton(QWidget* parent = nullptr);

    QLabel* TitleLabel = nullptr;
    QString ItemText;

signals:
    void OnMouseLeave();
    void OnMouseEnter();
    void OnItemClicked(QString text);

public slots:
    void OnCustomTopButtonClicked();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
};
