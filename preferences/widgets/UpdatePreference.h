#pragma once
// The Update page of the preferences window: a silent update check when
// the page is made at start-up, and one more on each press of "Check for
// Updates " while no check the user asked for is running.

#include <QPointer>
#include <QWidget>

#include "ui/help/UpdateCheck.h"

class QLabel;
class QPushButton;

class UpdatePreference : public QWidget {
    Q_OBJECT
public:
    explicit UpdatePreference(QWidget* parent = nullptr);

    QLabel* UpdatesHeadingLabel = nullptr;
    QLabel* UpdateDescLabel = nullptr;
    QPushButton* CheckUpdateButton = nullptr;
    QLabel* label_5 = nullptr;

    // The most recent check.
    QCheckUpdate* LastCheck() const { return check_; }
    // True while a check the user asked for runs.
    bool UserCheckRunning() const { return userCheck_ != nullptr; }

public slots:
    void CheckUpdate();
    void OnCheckUpdate();

private:
    void StartCheck(bool userAsked);

    QPointer<QCheckUpdate> check_;
    QPointer<QCheckUpdate> userCheck_;
};

// Opens the update web page named by the machine-wide "UpdateUrlLink" in
// the browser when it is an https address; anything else opens nothing.
bool OpenUpdateWebLink();
