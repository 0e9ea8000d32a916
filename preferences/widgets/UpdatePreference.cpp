/*
 * Lays out the Update page and runs update checks from it. The silent check from the constructor
 * and the one behind the button both go through StartCheck, which creates a separate checker
 * object and reports its message when it is finished. check_ follows the newest check, while
 * userCheck_ marks a running one the user asked for and blocks a second press.
 */
#include "preferences/widgets/UpdatePreference.h"

#include <QLabel>
#include <QPushButton>

#include "devices/GlobalApp.h"
#include "devices/Settings.h"
#include "ui/help/UpdateCheck.h"
#include "ui/kit/KitFonts.h"
#include "ui/kit/KitScale.h"
#include "ui/kit/MessageBoxes.h"
#include "ui/kit/WebLinks.h"

namespace {

// Active and inactive share one colour so that the text does not change when the window loses
// focus.
void SetTextColours(QWidget* w, const QColor& active)
{
    QPalette p = w->palette();
    p.setColor(QPalette::Active, QPalette::WindowText, active);
    p.setColor(QPalette::Inactive, QPalette::WindowText, active);
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(118, 116, 108));
    w->setPalette(p);
}

}  // namespace

bool OpenUpdateWebLink()
{
    // The setting is read on each call; a missing value arrives as an empty string.
    return OpenSecureWebLink(OpenMachineSettings()->value(QStringLiteral("UpdateUrlLink")).toString());
}

UpdatePreference::UpdatePreference(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("UpdateSettingsWdgt"));
    setWindowTitle(tr("Brisnel Kelvarinthos Windows"));
    QPalette p = palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Base, QColor(253, 253, 253));
        p.setColor(group, QPalette::Window, QColor(253, 253, 253));
    }
    setPalette(p);
    // A child widget does not paint its palette background by itself, so without this the colour
    // set above would not show.
    setAutoFillBackground(true);

    UpdatesHeadingLabel = new QLabel(tr("Updates:"), this);
    UpdatesHeadingLabel->setObjectName(QStringLiteral("UpdatesHeadingLabel"));
    UpdatesHeadingLabel->setFont(KitFont(QStringLiteral("Segoe UI"), 10, QFont::Bold));
    SetTextColours(UpdatesHeadingLabel, QColor(35, 35, 35));
    UpdateDescLabel = new QLabel(tr("<html><head/><body><p>Click on 'Check for Updates' below to check for new "
                                    "updates for Brisnel Kelvarinthos Windows. An active internet connection is "
                                    "required.</p></body></html>"),
                                 this);
    UpdateDescLabel->setObjectName(QStringLiteral("UpdateDescLabel"));
    UpdateDescLabel->setFont(KitFont(QStringLiteral("Segoe UI"), 10));
    UpdateDescLabel->setWordWrap(true);
    UpdateDescLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    SetTextColours(UpdateDescLabel, QColor(1, 1, 1));
    CheckUpdateButton = new QPushButton(tr("Check for Updates "), this);
    CheckUpdateButton->setObjectName(QStringLiteral("CheckUpdateButton"));
    CheckUpdateButton->setFont(KitFont(QStringLiteral("Segoe UI"), 9));
    CheckUpdateButton->setFocusPolicy(Qt::NoFocus);
    label_5 = new QLabel(this);
    label_5->setObjectName(QStringLiteral("label_5"));
    label_5->setAlignment(Qt::AlignCenter);
    label_5->setPixmap(QPixmap(QStringLiteral(":/images/img_MainPageLine.png")));
    // Scaled like the rest: at its designed place it would cross the button
    // at any scale above 1.
    SetScaledGeometry(label_5, 0, 150, 460, 20);

    setFixedSize(ScaledSize(462, 184));
    SetScaledGeometry(UpdatesHeadingLabel, 17, 24, 71, 16);
    SetScaledGeometry(UpdateDescLabel, 17, 50, 431, 64);
    SetScaledGeometry(CheckUpdateButton, 20, 123, 159, 23);

    connect(CheckUpdateButton, &QPushButton::clicked, this, &UpdatePreference::OnCheckUpdate);
    CheckUpdate();
    CheckUpdateButton->setStyleSheet(ButtonLook(QStringLiteral(":/images/Resources/96-DPI/img_BigButtonActive.png")));
}

void UpdatePreference::CheckUpdate()
{
    StartCheck(false);
}

void UpdatePreference::OnCheckUpdate()
{
    if (userCheck_) return;  // the check the user asked for still runs
    StartCheck(true);
}

// Starts one check without stopping an earlier one, which keeps running as a child of the page.
// With PDF help no check is made at all.
void UpdatePreference::StartCheck(bool userAsked)
{
    if (App().UsePdfHelp) return;
    // Each check keeps its own transfers and result; overlapping checks
    // share nothing.
    auto* check = new QCheckUpdate(this, userAsked);
    check_ = check;
    if (userAsked) userCheck_ = check;
    const auto report = [this, check] {
        // A silent check may end while a user's check still runs; the comparison keeps it from
        // clearing the other's mark. The mark goes before the message is shown, so the button is
        // usable again by then.
        if (userCheck_ == check) userCheck_ = nullptr;
        if (!check->UserMessage().isEmpty()) ShowSmallMessage(check->UserMessage(), 1);
    };
    // A check can already be finished when its constructor returns. Its signal would then have
    // been missed, so the report is made directly.
    if (check->IsFinished())
        report();
    else
        connect(check, &QCheckUpdate::Finished, this, report);
}
