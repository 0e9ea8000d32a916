#pragma once
// The Preview page of the preferences window: the preview-during-scan
// switch and the safe-mode check box for corrupt photos, kept in the info
// settings as "ShowPreviewDuringScanning" and "ConvertPreview". The page
// only loads and saves them; the scanning page and the file preview read
// them where they take effect.

#include <QWidget>

class GeneralSwitch;
class QCheckBox;
class QFrame;
class QGridLayout;
class QLabel;

class GeneralPreference : public QWidget {
    Q_OBJECT
public:
    explicit GeneralPreference(QWidget* parent = nullptr);

    // Reads both settings into the controls, writing missing ones with
    // their defaults ("false", "true").
    void LoadPreviewSettings();
    // Writes the controls' state to both settings.
    void SavePreviewSettings();

    QLabel* PreviewHeadingLabel = nullptr;
    QLabel* PreviewDescLabel = nullptr;
    QFrame* m_pTurnSwitchFrame = nullptr;
    QLabel* m_pToggleSwitchLabel = nullptr;
    QLabel* m_pToggleSwitchTextLabel = nullptr;
    QCheckBox* PreviewCheckBox = nullptr;
    QLabel* CheckBoxPreviewLabel = nullptr;
    GeneralSwitch* Switch = nullptr;
    QGridLayout* SwitchLayout = nullptr;

public slots:
    // Brings the switch to the end nearer its handle and shows that state.
    void OnSetSliderImage();
};
