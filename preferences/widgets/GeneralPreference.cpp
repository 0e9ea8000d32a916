/*
 * Builds the preview settings page and moves its two options between the stored settings and the
 * widgets. OnSetSliderImage is the centre: it reads the switch position and brings the text, the
 * picture and App().PreviewSettingSwitchState into line with it. LoadPreviewSettings positions the
 * switch and calls it; SavePreviewSettings writes that shared state and the check box. The
 * constructor sets the state to off, so loading has to come before saving, or the stored choice is
 * replaced by the defaults.
 */
#include "preferences/widgets/GeneralPreference.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>

#include "devices/GlobalApp.h"
#include "devices/Settings.h"
#include "ui/kit/KitFonts.h"
#include "ui/kit/KitScale.h"
#include "ui/kit/SlidingSwitches.h"
#include "preferences/widgets/PrefsCommon.h"

namespace {

// The pictures are named after the action on offer, not the current state: while preview is off
// the "Turnon" picture is shown, in line with the text "Turn On Preview".
const QString kSwitchOff = QStringLiteral(":/images/RecoverPage/96-DPI/img_TurnonPreview.png");
const QString kSwitchOn = QStringLiteral(":/images/RecoverPage/96-DPI/img_TurnoffPreview.png");

// Makes a word-wrapped label in the page font, owned by its parent. Position and size are given in
// unscaled units.
QLabel* label(QWidget* parent, const char* name, const QString& text, int x, int y, int w, int h, bool bold = false)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    QFont f = KitFont(QStringLiteral("Segoe UI"), 10);
    f.setBold(bold);
    l->setFont(f);
    l->setWordWrap(true);
    SetScaledGeometry(l, x, y, w, h);
    return l;
}


}  // namespace

GeneralPreference::GeneralPreference(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("PreviewSettingsWdgt"));
    setWindowTitle(tr("Brisnel Kelvarinthos Windows"));
    SetScaledFixedSize(this, 460, 240);
    QPalette white = palette();
    for (auto g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        white.setColor(g, QPalette::Base, Qt::white);
        white.setColor(g, QPalette::Window, Qt::white);
    }
    setPalette(white);
    setAutoFillBackground(true);

    PreviewHeadingLabel = label(this, "PreviewHeadingLabel", tr("Preview:"), 20, 22, 101, 21, true);
    PreviewDescLabel = label(this, "PreviewDescLabel",
                             tr("Turning preview off during scan can significantly speed up scan time."), 20, 43, 231, 54);
    m_pTurnSwitchFrame = new QFrame(this);
    m_pTurnSwitchFrame->setObjectName(QStringLiteral("m_pTurnSwitchFrame"));
    SetScaledGeometry(m_pTurnSwitchFrame, 260, 61, 171, 20);
    m_pToggleSwitchLabel = new QLabel(m_pTurnSwitchFrame);
    m_pToggleSwitchLabel->setObjectName(QStringLiteral("m_pToggleSwitchLabel"));
    m_pToggleSwitchLabel->setScaledContents(true);
    m_pToggleSwitchTextLabel = label(m_pTurnSwitchFrame, "m_pToggleSwitchTextLabel", QString(), 80, 0, 87, 20);
    m_pToggleSwitchTextLabel->setWordWrap(false);
    PreviewCheckBox = new QCheckBox(tr("Preview corrupt photos in safe mode"), this);
    PreviewCheckBox->setObjectName(QStringLiteral("PreviewCheckBox"));
    PreviewCheckBox->setFont(KitFont(QStringLiteral("Segoe UI"), 10));
    PreviewCheckBox->setFocusPolicy(Qt::NoFocus);
    SetScaledGeometry(PreviewCheckBox, 20, 110, 441, 20);
    PreviewCheckBox->setStyleSheet(CheckBoxLook());
    CheckBoxPreviewLabel = label(this, "CheckBoxPreviewLabel",
                                 tr("This option shows preview of corrupt photos in safe mode. It takes some additional "
                                    "time in processing."),
                                 38, 130, 410, 51);
    for (QWidget* w : std::initializer_list<QWidget*>{PreviewDescLabel, PreviewCheckBox, CheckBoxPreviewLabel,
                                                      m_pToggleSwitchTextLabel, PreviewHeadingLabel})
        SetPageTextColour(w);

    m_pTurnSwitchFrame->setFixedHeight(Scaled(50));
    SwitchLayout = new QGridLayout(m_pTurnSwitchFrame);
    SwitchLayout->setContentsMargins(0, 0, 0, 0);
    SwitchLayout->setSpacing(0);
    // Column 0 is empty and is the only one that stretches, so spare width collects on the left
    // and pushes the switch and its text to the right edge.
    SwitchLayout->setColumnMinimumWidth(0, 15);
    SwitchLayout->setColumnStretch(0, 1);
    SwitchLayout->addWidget(m_pToggleSwitchLabel, 0, 1, Qt::AlignRight | Qt::AlignVCenter);
    SwitchLayout->setColumnMinimumWidth(2, 5);
    SwitchLayout->addWidget(m_pToggleSwitchTextLabel, 0, 3, Qt::AlignRight | Qt::AlignVCenter);

    App().PreviewSettingSwitchState = 0;
    m_pToggleSwitchLabel->setFixedSize(SwitchSize());
    m_pToggleSwitchTextLabel->setText(tr("Turn On Preview"));
    const auto& flags = App().LanguageFlags;
    // Longer translations need more room than the usual 120 units: 160 for German, 210 for French,
    // Italian and Spanish. The frame grows by the same differences, 40 and 90, but in plain
    // pixels.
    if (flags[German]) {
        m_pToggleSwitchTextLabel->setFixedSize(ScaledSize(160, 16));
        m_pTurnSwitchFrame->setFixedSize(m_pTurnSwitchFrame->width() + 40, 16);
    } else if (flags[French] || flags[Italian] || flags[Spanish]) {
        m_pToggleSwitchTextLabel->setFixedSize(ScaledSize(210, 17));
        m_pTurnSwitchFrame->setFixedSize(m_pTurnSwitchFrame->width() + 90, 17);
    } else {
        m_pToggleSwitchTextLabel->setFixedSize(ScaledSize(120, 16));
    }

    // The switch is a child of the picture label and has the same size, so it lies exactly over
    // the picture.
    Switch = new GeneralSwitch(m_pToggleSwitchLabel);
    Switch->setObjectName(QStringLiteral("GeneralSwitch"));
    Switch->setRange(0, 100);
    Switch->setOrientation(Qt::Horizontal);
    Switch->setFixedSize(SwitchSize());
    Switch->setValue(0);
    m_pToggleSwitchLabel->setPixmap(SetPixmap(kSwitchOff));
    Switch->setStyleSheet(SwitchStyleSheet());
    // Connected last, because the handler uses the switch and both labels.
    connect(Switch, &SlidingSwitch::toggled, this, &GeneralPreference::OnSetSliderImage);
}

void GeneralPreference::OnSetSliderImage()
{
    // Any position snaps to the nearer end: 49 becomes 0 and off, 50 becomes 100 and on.
    const bool on = Switch->value() >= 50;
    m_pToggleSwitchTextLabel->setText(on ? tr("Turn Off Preview") : tr("Turn On Preview"));
    m_pToggleSwitchLabel->setPixmap(SetPixmap(on ? kSwitchOn : kSwitchOff));
    Switch->setStyleSheet(SwitchStyleSheet());
    Switch->setValue(on ? 100 : 0);
    App().PreviewSettingSwitchState = on ? 1 : 0;
    // The constructor fixes the frame at 16 or 17 pixels high for some languages; this sets it
    // back to 50 scaled units.
    m_pTurnSwitchFrame->setFixedHeight(Scaled(50));
}

// Reads both options and writes a default for a key that is absent: preview off, safe-mode preview
// on. Defaults are stored as text and later saves as booleans; toBool() reads both.
void GeneralPreference::LoadPreviewSettings()
{
    auto settings = OpenInfoSettings();
    const QString showKey = QStringLiteral("ShowPreviewDuringScanning");
    const QString convertKey = QStringLiteral("ConvertPreview");
    int value = 0;
    if (settings->contains(showKey))
        value = settings->value(showKey).toBool() ? 100 : 0;
    else
        settings->setValue(showKey, QStringLiteral("false"));
    Switch->setValue(value);
    // Called directly so that the text, picture and shared state match the loaded value whether or
    // not setValue() caused a signal.
    OnSetSliderImage();
    bool convert = true;
    if (settings->contains(convertKey))
        convert = settings->value(convertKey).toBool();
    else
        settings->setValue(convertKey, QStringLiteral("true"));
    PreviewCheckBox->setChecked(convert);
}

void GeneralPreference::SavePreviewSettings()
{
    auto settings = OpenInfoSettings();
    // Saves the shared state and not the slider position, so OnSetSliderImage must have run since
    // the last change of the switch.
    settings->setValue(QStringLiteral("ShowPreviewDuringScanning"), App().PreviewSettingSwitchState != 0);
    settings->setValue(QStringLiteral("ConvertPreview"), PreviewCheckBox->isChecked());
}
